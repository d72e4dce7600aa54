// Attaching a cast file to a movie cast entry.
#include "cast/cast_attach.h"

#include <cstring>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/font_lookup.h"
#include "cast/member_change_hooks.h"
#include "chunkfile/body_io.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

namespace {

constexpr int32_t kAttachPathStyle = 2;
constexpr int32_t kMovieEventCastAttached = 25;

} // namespace

int32_t AttachCastLibFile(MovieRecord *movie, int32_t index, const char *path, size_t length) {
    EngineSession *session = movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
    MovieCastEntry *entry = movie != nullptr ? GetMovieCastEntry(&movie->castTable, index) : nullptr;
    CastLib *old = entry != nullptr ? GetCastLib(session, entry->castLib) : nullptr;
    if (session == nullptr || entry == nullptr || path == nullptr || length == 0 || (old != nullptr && old->internal))
        return 0;
    FileSpec spec{};
    if (!SpecFromStoredPath(&spec, reinterpret_cast<const uint8_t *>(path), length, kAttachPathStyle)) return 0;
    // The host's go-to-movie hook may supply the file; else it is looked for
    // (asking, with the not-found alert only outside a safe player).
    HostPlayer *host = SessionPlayer(session->session);
    auto hook = HostProc<HostMovieFileHookProc>(host, HR_MOVIE_FILE_HOOK);
    FileSpec asked = spec;
    intptr_t word = 0;
    bool hostFile = hook != nullptr && hook(&asked, &spec, &word, 1, 0) != 0;
    if (!hostFile) {
        MovieChunkContext ctx = MovieChunkContextOf(movie, session);
        const int32_t alert = session->session->word[PS_SAFE_PLAYER] == 0 ? 1 : 0;
        if (!LocateLinkedFile(&ctx, nullptr, &spec, kCastFileKind, 1, alert, 1)) return 0;
        // A safe player follows a script's path only where its check allows.
        if (!MoviePathAllowed(&ctx, &spec)) return 0;
    }
    const uint16_t oldNumber = entry->castLib;
    CastLib *cast = UseCastLibByFile(session, &spec);
    if (cast == nullptr) {
        cast = NewCastLibDesc(session, 1, &spec, movie);
        if (cast == nullptr) return 0;
        if (hostFile) cast->hostFileWord = word;
        if (LoadCastLibFile(cast, movie, movie->loadFlags) != 1) {
            ReleaseCastLib(session, cast->number);
            entry = GetMovieCastEntry(&movie->castTable, index);
            if (entry != nullptr) entry->castLib = oldNumber;
            return 0;
        }
    }
    entry = GetMovieCastEntry(&movie->castTable, index);
    if (entry == nullptr) return 0;
    entry->castLib = static_cast<uint16_t>(cast->number);
    // The movie's references through this entry name the new library now.
    InvalidateRemapCache(movie, index);
    MemberChanges()->relinkSprites(session);
    ClearCastFontTable(entry);
    LoadMovieCasts(movie, movie->loadFlags);
    MemberChanges()->resetCastSprites(movie->player, cast->number);
    if (oldNumber != 0) ReleaseCastLib(session, oldNumber);
    PostMovieEvent(movie->movie, nullptr, kMovieEventCastAttached, index, 0);
    return 1;
}
