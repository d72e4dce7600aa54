// A host that keeps its player, session and movie in an object of static
// storage and closes them from that object's destructor, after main has
// returned. The object is made before main, in the program's first unit, so
// at exit the runtime destroys it after every table the engine made on first
// use; linked with the engine's archive, it goes after every object of the
// engine. The close must need none of them. The exit status is the verdict
// (0 when everything opened and closed), and the last line of the output says
// the destructor finished. The program linked with the archive also asks the
// access question whose answer the player keeps until it shuts down.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "snvapi.h"

#ifdef SNV_HOST_SEES_INTERNALS
#include "zem/packages/access_check.h"
#endif

namespace {

// A preferences folder of the run's own, whose path is long enough that the
// copy the player keeps for its security preferences lives outside the
// string's own bytes.
char g_prefsFolder[SNV_FILESPEC_PATH_BYTES] = {};
int32_t PrefsFolder(FileSpec *out) {
    std::memset(out, 0, sizeof *out);
    out->kind = SNV_LOCATION_LOCAL;
    std::snprintf(out->path, sizeof out->path, "%s", g_prefsFolder);
    return 1;
}

[[noreturn]] void Fail(const char *what, int status) {
    std::fprintf(stderr, "static host: %s\n", what);
    std::_Exit(status);
}

struct StaticHost {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    bool playerUp = false, sessionUp = false, movieUp = false;

    StaticHost() { host.word[HR_PREFS_FOLDER] = reinterpret_cast<SnvWord>(&PrefsFolder); }

    void Start() {
        const char *tmp = std::getenv("TMPDIR");
        std::snprintf(g_prefsFolder, sizeof g_prefsFolder, "%s/preferences-of-a-host-that-closes-at-exit-XXXXXX",
                      tmp != nullptr && *tmp != 0 ? tmp : "/tmp");
        if (mkdtemp(g_prefsFolder) == nullptr) Fail("no preferences folder could be made", 2);
        playerUp = InitPlayer(&player, nullptr, host.word) == 1;
        if (!playerUp) Fail("the player did not start", 2);
        sessionUp = OpenSession(&session, &player, 0) == 1;
        if (!sessionUp) Fail("the session did not open", 2);
        movieUp = MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1;
        if (!movieUp) Fail("the movie was not made", 2);
#ifdef SNV_HOST_SEES_INTERNALS
        // A network movie reaching a local file, with no access hook: refused,
        // and the preferences' place is kept for the rest of the run.
        FileSpec from{}, to{};
        from.kind = SNV_LOCATION_NETWORK;
        std::snprintf(from.path, sizeof from.path, "%s", "http://example.invalid/movie");
        to.kind = SNV_LOCATION_LOCAL;
        std::snprintf(to.path, sizeof to.path, "%s", "/nonexistent/file");
        if (SecurityAccessCheck(&from, &to) != 0) Fail("a network movie reached a local file", 2);
#endif
    }

    ~StaticHost() {
        if (movieUp) MovieInstanceDispose(&instance, 1);
        if (sessionUp) CloseSession(&session);
        if (sessionUp && session.word[PS_OPEN] != 0) Fail("the session stayed open", 3);
        if (playerUp) PlayerShutdown(&player);
        if (g_prefsFolder[0] != 0) rmdir(g_prefsFolder);
        std::fputs("static host: closed\n", stdout);
    }
};

StaticHost g_host;

} // namespace

int main() {
    g_host.Start();
    return 0;
}
