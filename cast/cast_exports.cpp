// Exports over the movie cast table and cast links. Movie exports run in the
// movie's context; session exports in the session's.
#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"

#include "snvapi.h"

namespace {
MovieRecord *RecordOf(EngineMovie *movie) { return movie != nullptr ? movie->record : nullptr; }
} // namespace

extern "C" int32_t NextCastLibIndex(EngineMovie *movie, ScorePlayer *, int32_t *index) {
    MovieRecord *record = RecordOf(movie);
    if (record == nullptr || index == nullptr) return 0;
    MovieContextScope scope(movie);
    if (*index < 0 || *index + 1 > record->castTable.count) return 0;
    ++*index;
    return 1;
}

extern "C" int32_t ApiCastLibLinksTo(PlaybackSession *session, int32_t castLib, int32_t cast) {
    if (session == nullptr) return 0;
    SessionContextScope scope(session);
    return CastLibLinksTo(GetCastLib(SessionEngine(session), castLib), cast);
}

extern "C" uint32_t ApiMovieRefToMemberRef(EngineMovie *movie, ScorePlayer *, uint32_t *ref) {
    if (RecordOf(movie) == nullptr || ref == nullptr) return 0;
    MovieContextScope scope(movie);
    return MovieRefToMemberRef(RecordOf(movie), *ref);
}

extern "C" uint32_t ApiMemberRefToMovieRef(EngineMovie *movie, ScorePlayer *, uint32_t ref) {
    if (RecordOf(movie) == nullptr) return 0;
    MovieContextScope scope(movie);
    return MemberRefToMovieRef(RecordOf(movie), ref);
}

extern "C" int32_t ApiGetMovieCastEntry(EngineMovie *movie, ScorePlayer *, int32_t index) {
    if (RecordOf(movie) == nullptr) return 0;
    MovieContextScope scope(movie);
    MovieCastEntry *e = GetMovieCastEntry(&RecordOf(movie)->castTable, index);
    return e != nullptr ? e->castLib : 0;
}

extern "C" int32_t ApiFindMovieCastIndex(EngineMovie *movie, ScorePlayer *, int32_t start, int32_t castLib) {
    if (RecordOf(movie) == nullptr) return 0xFFFF;
    MovieContextScope scope(movie);
    return FindMovieCastIndex(RecordOf(movie), castLib, start) & 0xFFFF;
}
