// The score's remapping through the cast unit: stored cast numbers in the
// score go through the cast libraries' remap tables and link lists.
#include "score/cast_remap.h"

#include "cast/cast_links.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "score/score_data.h"

namespace {

uint16_t MapCast(void *context, uint16_t cast) { return RemapLookup(static_cast<const RemapTable *>(context), cast); }

bool GetTable(EngineSession *session, MovieRecord *movie, int32_t castLib, int32_t mode, ScoreRemapTable *out) {
    if (out == nullptr) return false;
    *out = ScoreRemapTable{};
    RemapTable *table = CastLibRemapTable(GetCastLib(session, castLib), mode, movie);
    if (table == nullptr) return false;
    out->context = table;
    out->defaultCast = RemapDefault(table);
    out->mapCast = MapCast;
    return true;
}

void ReleaseTable(ScoreRemapTable *table) {
    if (table == nullptr) return;
    auto *remap = static_cast<RemapTable *>(table->context);
    ReleaseRemapTable(&remap);
    *table = ScoreRemapTable{};
}

// A score names casts by their index in the movie's cast table; the link
// list holds the library that index stands for. An index the movie does
// not have names nothing and enters nothing.
int32_t LinkCastIndex(CastLib *lib, uint16_t castIndex) {
    if (lib == nullptr) return 0;
    MovieRecord *movie = lib->movie;
    if (movie == nullptr && lib->session != nullptr && KvlListCount(lib->session->movies) > 0) {
        auto *first = static_cast<EngineMovie *>(KvlListGetPtr(lib->session->movies, 0));
        movie = first != nullptr ? first->record : nullptr;
    }
    MovieCastEntry *entry = movie != nullptr ? GetMovieCastEntry(&movie->castTable, castIndex) : nullptr;
    if (entry == nullptr || entry->castLib == 0) return 1;
    return CastLibLinkIndex(lib, entry->castLib) != 0xFFFE ? 1 : 0;
}

const ScoreRemapProvider kProvider = {GetTable, ReleaseTable, LinkCastIndex};

} // namespace

void InstallCastScoreRemap(void) { SetScoreRemapProvider(&kProvider); }
