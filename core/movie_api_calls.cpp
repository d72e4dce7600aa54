// The movie and stage calls beside the numbered exports, and exports 215
// (the Annex cursor and the cursor call) and 392 (media-type capabilities).
#include "core/movie_api_calls.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/font_lookup.h"
#include "cast/member_import.h"
#include "cast/members.h"
#include "chunkfile/movie_chunks.h"
#include "core/base/context.h"
#include "core/movie.h"
#include "core/movie_ops.h"
#include "score/draw_pass.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/transitions.h"
#include "zem/annex/media_types.h"

#include "platform/filespec.h"
#include "platform/image_ops.h"
#include "platform/memory.h"
#include "platform/screen.h"
#include "platform/ui.h"

namespace {

// Shared by all movies. A later install replaces the earlier one, and installing null turns the
// import off again.
ImportFileWithFiltersProc g_importWithFilters = nullptr;

// Tested by the entry points below before they enter a MovieContextScope or read movie->record and
// movie->session.
bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }

// Reads movie->session untested, so the caller must have passed Usable first. Without a playback
// session the answer is false.
bool SafePlayer(EngineMovie *movie) {
    PlaybackSession *ps = movie->session->session;
    return ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0;
}

// The folder of the movie's file, as a path that ends without a separator.
bool MovieFolder(EngineMovie *movie, FileSpec *folder) {
    *folder = movie->record->spec;
    // On false, folder may still hold the copy of the movie's own file spec, so callers must not
    // use it then.
    return KvlFileSpecValid(folder) && KvlFileSpecFolderOf(folder);
}

// The stage keeps its window as a plain word, so the window is asked whether it is still live
// before it is handed out; otherwise the result is null.
KvlWindow *StageWindow(EngineMovie *movie) {
    auto *window = reinterpret_cast<KvlWindow *>(movie->stage.window);
    return window != nullptr && KvlWindowIsLive(window) ? window : nullptr;
}

// An Annex cursor object as the cursor records hold it: a component
// interface whose third method releases it and whose fourth makes it the
// window's cursor.
struct AnnexCursorView {
    // The order is the layout of the object's own method table. Only activate is called here, but
    // the slots before it fix its position, so none may be removed or moved.
    struct Methods {
        void *queryInterface;
        void *addRef;
        uint32_t (*release)(void *self);
        uint32_t (*activate)(void *self);
    };
    const Methods *methods;
};

} // namespace

void SetImportFileWithFiltersProc(ImportFileWithFiltersProc proc) { g_importWithFilters = proc; }

int32_t ApiImportFileWithFilters(EngineMovie *movie, ScorePlayer *player, intptr_t a1, intptr_t a2, intptr_t a3) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    // A null player means the movie's own. The choice and the readiness test come after the scope
    // is entered, so both run in the movie's context.
    ScorePlayer *p = player != nullptr ? player : ScorePlayerOfMovie(movie);
    if (!PlayerReady(p) || g_importWithFilters == nullptr) return 0;
    return g_importWithFilters(p, a1, a2, a3);
}

int32_t MovieRelativePathText(EngineMovie *movie, const FileSpec *spec, char *buffer, size_t size, int32_t *kind) {
    // Serves bad arguments as well as later failures, which is why it tests kind, buffer and size
    // itself before writing to them.
    const auto fail = [&]() {
        if (kind != nullptr) *kind = 2;
        if (buffer != nullptr && size != 0) std::memset(buffer, 0, size);
        return 0;
    };
    if (!Usable(movie) || spec == nullptr || buffer == nullptr || size == 0 || !KvlFileSpecValid(spec)) return fail();
    MovieContextScope scope(movie);
    const char *text = spec->path;
    int32_t location = static_cast<int32_t>(spec->kind);
    if (SafePlayer(movie)) {
        FileSpec folder{};
        if (!MovieFolder(movie, &folder)) return fail();
        // With the folder /a/b, n is 4. The path /a/b/c passes and gives "c"; /a/bc fails because
        // character 4 is not a slash, and /a/b/ fails because nothing follows the slash.
        const size_t n = strnlen(folder.path, sizeof folder.path);
        // Only what lies below the movie's folder is shown, and only as the
        // part below it.
        if (spec->kind != folder.kind || std::strncmp(spec->path, folder.path, n) != 0 || spec->path[n] != '/' ||
            spec->path[n + 1] == 0)
            return fail();
        text = spec->path + n + 1;
    }
    const size_t length = strnlen(text, sizeof spec->path);
    // The added 1 is the closing zero: a text of 9 characters needs a buffer of 10. A text that
    // does not fit fails as a whole and is not cut short.
    if (length + 1 > size) return fail();
    std::memcpy(buffer, text, length + 1);
    if (kind != nullptr) *kind = location;
    return 1;
}

int32_t GetMovieFilePath(EngineMovie *movie, char *path, size_t size) {
    if (path == nullptr || size == 0) return 0;
    if (!Usable(movie)) {
        path[0] = 0;
        return 0;
    }
    MovieContextScope scope(movie);
    if (!SafePlayer(movie)) return 1;
    // When n equals size the buffer holds no closing zero. That, an empty path and a leading slash
    // are refused before the movie's folder is looked up.
    const size_t n = strnlen(path, size);
    FileSpec spec{};
    bool ok = n != 0 && n < size && path[0] != '/' && MovieFolder(movie, &spec);
    char part[sizeof spec.path];
    // Each pass takes the text up to the next slash and steps over that slash. For "a//b" the
    // passes see "a", an empty stretch and "b"; the empty one is skipped, so doubled slashes add
    // no name. The first name refused ends the loop.
    for (size_t i = 0; ok && i < n;) {
        size_t j = i;
        while (j < n && path[j] != '/') ++j;
        if (j > i) {
            std::memcpy(part, path + i, j - i);
            part[j - i] = 0;
            ok = KvlFileSpecAppendName(&spec, part);
        }
        i = j + 1;
    }
    const size_t length = ok ? strnlen(spec.path, sizeof spec.path) : 0;
    // The full path replaces the shorter one in the same buffer, so size must leave room for the
    // movie's folder as well, not just for the text that came in.
    if (!ok || length + 1 > size) {
        std::memset(path, 0, size);
        return 0;
    }
    std::memcpy(path, spec.path, length + 1);
    return 1;
}

int32_t ApiConvertTextCharset(EngineMovie *movie, ScorePlayer *player, char *text, size_t length, int32_t toMac) {
    if (!Usable(movie) || text == nullptr) return 0;
    MovieContextScope scope(movie);
    // The font map is taken from the given player's record when it has one, though the context
    // entered is the movie's in either case.
    MovieRecord *record = player != nullptr && player->record != nullptr ? player->record : movie->record;
    return toMac ? ConvertTextToMac(record->fontMap, text, length) : ConvertTextFromMac(record->fontMap, text, length);
}

// A result of 1 says that the movie was usable, not that a notice was sent.
int32_t StartMoviePlayback(EngineMovie *movie) {
    if (!Usable(movie)) return 0;
    if (movie->openFlags & kMovieOpenPlayNotices) KvlWindowPlayNotice(StageWindow(movie), 4);
    return 1;
}

int32_t StopMoviePlayback(EngineMovie *movie) {
    if (!Usable(movie)) return 0;
    if (movie->openFlags & kMovieOpenPlayNotices) KvlWindowPlayNotice(StageWindow(movie), 2);
    // A palette set on the stage while it played and not shown yet.
    if (movie->stage.paletteSet != movie->stage.paletteShown) {
        MovieContextScope scope(movie);
        ApplyStagePaletteToWindow(ScorePlayerOfMovie(movie), &movie->stage);
    }
    return 1;
}

// ---- exports ------------------------------------------------------------------------------

extern "C" int32_t ApiMediaTypeAssetCaps(EngineMovie *movie, int32_t symbol, int32_t *caps) {
    if (!Usable(movie) || caps == nullptr) return 0;
    MovieContextScope scope(movie);
    // The query's own answer is never 0; built-in and unknown types keep
    // the caller's word.
    if (MediaTypeCapsProc query = GetMediaTypeCapsProc()) query(movie, symbol, caps);
    return 1;
}

extern "C" int32_t ApiDrawShapeMember(EngineMovie *movie, uint32_t member, void *port, const int32_t *rect) {
    if (!Usable(movie) || port == nullptr || rect == nullptr) return 0;
    MovieContextScope scope(movie);
    CastMember *shape = GetMemberByRef(movie->session, member);
    // The caller's rect must hold four words in the order of StageRect's fields.
    const StageRect area{rect[0], rect[1], rect[2], rect[3]};
    return DrawShapeMember(movie->record->player, nullptr, static_cast<KvlPort *>(port), shape, area);
}

// One movie at a time is the session's cursor holder. Mode 1 takes the cursor over for this movie,
// mode 0 lets it go, and other modes leave the holder alone; the cursor data is set in each of
// these cases.
extern "C" int32_t ApiSetAnnexCursor(EngineMovie *movie, const void *data, intptr_t second, int32_t mode) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    EngineSession *session = movie->session;
    StageContext *stage = movie->record->stage;
    if (mode == 1) {
        // Another movie's cursor is released before this one's is activated. The holder is cleared
        // at once, because this movie may have no Annex cursor to put in its place.
        if (session->annexCursorHolder != nullptr && session->annexCursorHolder != movie) {
            ReleaseAnnexCursor(session->annexCursorHolder);
            session->annexCursorHolder = nullptr;
        }
        // The data word is read as a cursor object only when the kind is 4. A movie that is
        // already the holder is not activated a second time.
        if (stage != nullptr && stage->stageCursor.kind == 4 && stage->stageCursor.data != 0 &&
            session->annexCursorHolder != movie) {
            auto *cursor = reinterpret_cast<AnnexCursorView *>(stage->stageCursor.data);
            if (cursor->methods != nullptr && cursor->methods->activate != nullptr) cursor->methods->activate(cursor);
            session->annexCursorHolder = movie;
        }
    } else if (mode == 0 && session->annexCursorHolder != nullptr) {
        // Releases the cursor of whichever movie holds it, which need not be the movie passed in.
        ReleaseAnnexCursor(session->annexCursorHolder);
        session->annexCursorHolder = nullptr;
    }
    return KvlSetCursorData(data, second);
}
