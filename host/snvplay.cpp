// snvplay: the stand-alone player. It reaches the engine only through
// snvapi.h and the ordinal lookup, as any host does.
//
// Exit status: 0 success, 1 the engine failed, 2 bad command line.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "snvapi.h"

namespace {

const char kUsage[] =
    "Usage: snvplay [options] [movie]\n"
    "\n"
    "Plays a Scenova movie. Without a movie it brings the engine up and down\n"
    "again and reports each step.\n"
    "\n"
    "Options:\n"
    "  -q, --quiet    report only errors\n"
    "  -h, --help     show this help and exit\n"
    "      --version  show the engine version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the engine fails, 2 on a bad command line.\n";

bool g_quiet = false;

void Say(const char *format, const char *arg = "") {
    if (!g_quiet) {
        std::printf(format, arg);
        std::fputc('\n', stdout);
    }
}

template <typename T> T Ordinal(uint32_t n) {
    void *p = SnvProcByOrdinal(n);
    if (p == nullptr) {
        std::fprintf(stderr, "snvplay: the engine lacks export %u\n", n);
        std::exit(1);
    }
    return reinterpret_cast<T>(p);
}

void TextOutput(const char *line) { std::printf("engine: %s\n", line ? line : ""); }

int RunLifecycle(const char *movie) {
    auto initPlayer = Ordinal<decltype(&InitPlayer)>(80);
    auto shutdown = Ordinal<decltype(&PlayerShutdown)>(81);
    auto openSession = Ordinal<decltype(&OpenSession)>(82);
    auto closeSession = Ordinal<decltype(&CloseSession)>(83);
    auto takeError = Ordinal<decltype(&TakeSessionError)>(120);

    HostRecord host{};
    host.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&TextOutput);
    HostPlayer player;
    if (!initPlayer(&player, nullptr, host.word)) {
        std::fprintf(stderr, "snvplay: the engine could not start its player\n");
        return 1;
    }
    Say("player initialised");

    PlaybackSession session;
    if (!openSession(&session, &player, 0)) {
        std::fprintf(stderr, "snvplay: the engine could not open a session\n");
        shutdown(&player);
        return 1;
    }
    Say("session opened (safe player: %s)", session.word[PS_SAFE_PLAYER] ? "yes" : "no");

    int status = 0;
    if (movie != nullptr) {
        // Movie instances come with the movie loader; until then a movie
        // argument is refused clearly rather than ignored.
        std::fprintf(stderr, "snvplay: %s: this build cannot load movies yet\n", movie);
        status = 1;
    }

    char text[256];
    int32_t code = takeError(reinterpret_cast<EngineSession *>(session.word[PS_ENGINE_SESSION]), text, sizeof text);
    if (code != 0) std::fprintf(stderr, "snvplay: engine error %d: %s\n", code, text);

    closeSession(&session);
    Say("session closed");
    shutdown(&player);
    Say("player shut down");
    return status;
}

} // namespace

int main(int argc, char **argv) {
    const char *movie = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0) {
            auto version = Ordinal<decltype(&GetEngineVersionText)>(59);
            char text[8] = {0};
            version(text);
            std::printf("snvplay (Scenova engine %s)\n", text);
            return 0;
        }
        if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
            g_quiet = true;
            continue;
        }
        if (a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "snvplay: unknown option '%s'\nTry 'snvplay --help'.\n", a);
            return 2;
        }
        if (movie != nullptr) {
            std::fprintf(stderr, "snvplay: only one movie may be given\nTry 'snvplay --help'.\n");
            return 2;
        }
        movie = a;
    }
    return RunLifecycle(movie);
}
