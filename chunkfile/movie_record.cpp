// The movie record's own accessors: each reads or writes the record and its
// configuration, nothing above it.
#include "chunkfile/movie_record.h"

#include <cstring>

#include "chunkfile/charset.h"
#include "chunkfile/config_record.h"
#include "core/base/byte_order.h"
#include "core/base/context.h"
#include "core/base/indexed_list.h"

#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/ui.h"

namespace {

// One poster serves the whole process, not one per movie or session; installing null takes it away
// again.
MovieEventPoster g_poster = nullptr;

} // namespace

void SetMovieEventPoster(MovieEventPoster poster) { g_poster = poster; }

int32_t PostMovieEvent(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t data0, intptr_t data1) {
    return g_poster != nullptr ? g_poster(movie, player, code, data0, data1) : 0;
}

// Reads the record directly, without the MovieContextScope that GetMovieRecordFlags enters; a null
// movie or one without a record gives null.
StageContext *MovieStageContextFast(EngineMovie *movie) {
    return movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
}

uint32_t GetMovieRecordFlags(EngineMovie *movie) {
    // The null checks come before the scope, so a scope is never entered for a missing movie.
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    return movie->record->flags;
}

MovieInstance *GetMovieInstanceOfMovie(EngineMovie *movie) {
    if (movie == nullptr) return nullptr;
    MovieContextScope scope(movie);
    return movie->instance;
}

void SetMovieNavFlag(MovieRecord *record, int32_t flag) {
    if (record == nullptr) return;
    record->navFlag = flag;
    // Clearing the flag also drops the pending byte. As SetMovieNavPending refuses to write while
    // the flag is 0, these two setters never leave a pending byte behind without its flag.
    if (flag == 0) record->navPending = 0;
}

int32_t GetMovieNavFlag(const MovieRecord *record) { return record != nullptr ? record->navFlag : 0; }

void SetMovieNavPending(MovieRecord *record, uint8_t pending) {
    if (record != nullptr && record->navFlag != 0) record->navPending = pending;
}

uint8_t MovieTextOptionByte(const MovieRecord *record) { return record != nullptr ? record->checkBoxType : 0; }

int32_t MoviePurgeAllowed(const MovieRecord *record) { return record != nullptr ? record->fileOpen : 0; }

// Reading consumes the flag: a second call answers 0 until something sets it again, so a caller
// must keep the answer if it needs it twice.
int32_t TakeMoviePendingFlag(EngineMovie *movie) {
    if (movie == nullptr) return 0;
    int32_t flag = movie->pendingFlag;
    movie->pendingFlag = 0;
    return flag;
}

uint32_t MemberRefToMovieRef(MovieRecord *record, uint32_t ref) {
    // The low 16 bits hold the cast library number, the high 16 bits the member. With ref
    // 0x00050003, cast is 3 and member is 0x00050000.
    uint32_t cast = ref & 0xFFFFu, member = ref & 0xFFFF0000u;
    if (cast == 0 || cast == kBuiltinPaletteCast) return ref;
    if (record != nullptr)
        for (int32_t i = 1; i <= record->castTable.count; ++i) {
            // Entries count from 1 and the first match wins. If entry 2 names library 3,
            // 0x00050003 becomes 0x00050002.
            MovieCastEntry *entry = GetMovieCastEntry(&record->castTable, i);
            if (entry != nullptr && entry->castLib == cast) return member | static_cast<uint32_t>(i);
        }
    // Reached also with a null record. Library 3 without an entry gives 16384 + 3 = 0x4003, so
    // 0x00050003 becomes 0x00054003; the mask keeps the sum from carrying into the member half.
    return member | ((16384 + cast) & 0xFFFFu);
}

void GetMovieStageColor(const MovieRecord *record, uint8_t color[4]) {
    if (record == nullptr) {
        std::memset(color, 0, 4);
        return;
    }
    ConfigGetStageColor(&record->config, color);
}

int32_t MovieColorDepth(const MovieRecord *record) { return record != nullptr ? record->config.stageDepth : 0; }

int32_t MovieConfigTempo(const MovieRecord *record) { return record != nullptr ? record->config.tempo : 0; }

// A null record yields an empty rectangle, so the caller's rect is always written unless it is
// null itself.
void GetMovieStageRect(const MovieRecord *record, StageRect *rect) {
    if (rect == nullptr) return;
    if (record == nullptr) {
        *rect = StageRect{};
        return;
    }
    *rect = StageRect{record->config.stageLeft, record->config.stageTop, record->config.stageRight,
                      record->config.stageBottom};
}

void SetMovieStageRect(MovieRecord *record, const StageRect *rect) {
    if (record == nullptr || rect == nullptr) return;
    // The configuration keeps 16-bit edges, so values outside -32768 to 32767 do not survive the
    // cast: 40000 ends up as -25536. The record's modified field is not touched here.
    record->config.stageTop = static_cast<int16_t>(rect->top);
    record->config.stageLeft = static_cast<int16_t>(rect->left);
    record->config.stageBottom = static_cast<int16_t>(rect->bottom);
    record->config.stageRight = static_cast<int16_t>(rect->right);
}

uint32_t GetMovieDefaultPalette(const MovieRecord *record) {
    return record != nullptr ? ConfigGetDefaultPalette(&record->config) : 0;
}

void SetMovieDefaultPalette(MovieRecord *record, uint32_t ref) {
    if (record != nullptr) ConfigSetDefaultPalette(&record->config, ref);
}

void InitMovieConfigDefaults(MovieRecord *record) {
    if (record == nullptr) return;
    // This is the overload that takes the configuration, not a recursive call.
    InitMovieConfigDefaults(&record->config, KvlMainScreenDepth(), KvlSystemPaletteNumber());
    // The release level is derived from the configuration, so it is computed again only after the
    // defaults are in place.
    record->releaseLevel = GetMovieReleaseLevel(&record->config);
}

int32_t MovieInfoWord4(const MovieRecord *record) {
    if (record == nullptr || record->fileInfo.list == nullptr) return 1;
    size_t length = 0;
    const uint8_t *item = IndexedListItemSpan(KvlHandleData(record->fileInfo.list), 4, &length);
    uint16_t word = 0;
    // The item must be exactly two bytes, read big-endian: 01 02 gives 258. A missing or
    // differently sized item answers 1, the same as a record without file info.
    if (item == nullptr || length != 2 || !ReadBE16(item, length, 0, &word)) return 1;
    return word;
}

void MovieSetMonitorDepth(MovieRecord *record) {
    // A movie may ask for a screen depth, and the request is kept; the
    // user's display is never switched on a movie's behalf.
    if (record == nullptr || record->movie == nullptr || record->movie->stage.window == 0) return;
    // A depth of 0 or below is no request and leaves an earlier one standing.
    if (record->config.monitorDepth >= 1) record->requestedScreenDepth = record->config.monitorDepth;
}

void SetSoundLayerFlag(EngineMovie *movie, int32_t flag) {
    if (movie == nullptr) return;
    // The sound layer call names no movie, so the scope has to be entered before it and last until
    // it returns.
    MovieContextScope scope(movie);
    KvlSetSoundLayerFlag(flag);
}

int32_t GetSoundLayerFlag(EngineMovie *movie) {
    if (movie == nullptr) return 0;
    MovieContextScope scope(movie);
    return KvlGetSoundLayerFlag();
}

const CharMap *MovieCharMap(const MovieRecord *movie) {
    return movie != nullptr && movie->charMap != nullptr ? movie->charMap : DefaultCharMap();
}

// The context borrows pointers into the record, among them its configuration and file
// specification, so it must not outlive the record. Each link is checked in turn: a null movie, or
// a record without an engine movie, still gives a usable context with those pointers null.
MovieChunkContext MovieChunkContextOf(MovieRecord *movie, EngineSession *session) {
    MovieChunkContext ctx{};
    ctx.session = session;
    ctx.movie = movie;
    ctx.engineMovie = movie != nullptr ? movie->movie : nullptr;
    ctx.instance = ctx.engineMovie != nullptr ? ctx.engineMovie->instance : nullptr;
    ctx.config = movie != nullptr ? &movie->config : nullptr;
    // A movie without a valid file path passes null here rather than an empty specification.
    ctx.movieSpec = movie != nullptr && KvlFileSpecValid(&movie->spec) ? &movie->spec : nullptr;
    // Texts of the file go through the recoding of the movie's font map.
    if (movie != nullptr) ctx.charMap = MovieCharMap(movie);
    return ctx;
}
