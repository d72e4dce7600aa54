// Opening a large movie and showing its first frame, against reading the
// file: a movie of 100 bitmaps of 512 x 512 x 32 (about 100 MB of raw
// pixels; one sprite shows the first) played as a user plays it,
// `snvplay -q MOVIE --frames 1`, a whole process each time, beside
// `cat MOVIE > /dev/null`. Beside them the same movie opened in a process of
// this program through the exports, as the player opens it (load flags 0,
// then the instance's preload) and with load flag 0x8 (no preload: members
// load when they are drawn). Each figure is the best of the runs, with the
// largest resident size of that kind of run beside the file's size. The goal
// is a time ratio of 3 or less against cat and a peak of 1.1 times the file.
//
// The movie is written under $TMPDIR (else /tmp) and removed at the end.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "platform/clock.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kMembers = 100, kSide = 512;

FixtureBytes BitmapRecord() {
    const uint16_t rowBytes = kSide * 4;
    FixtureBytes r = {static_cast<uint8_t>(0x80 | rowBytes >> 8),
                      static_cast<uint8_t>(rowBytes),
                      0,
                      0,
                      0,
                      0,
                      kSide >> 8,
                      kSide & 0xFF,
                      kSide >> 8,
                      kSide & 0xFF,
                      1};
    r.insert(r.end(), 12, 0);
    r.insert(r.end(), {32, 0xFF, 0xFF, 0, 0});
    return r;
}

std::string WriteMovie(const std::string &path) {
    FixtureMovie m;
    m.frames = 2;
    m.channels = 1;
    m.stageRight = 640;
    m.stageBottom = 480;
    m.depth = 32;
    m.members.clear();
    for (int32_t i = 0; i < kMembers; ++i) {
        FixtureBytes px(static_cast<size_t>(kSide) * kSide * 4);
        for (size_t k = 0; k < px.size(); ++k) px[k] = static_cast<uint8_t>(k * 7 + static_cast<size_t>(i));
        m.members.push_back({static_cast<uint16_t>(i + 1),
                             1,
                             "Bitmap " + std::to_string(i + 1),
                             BitmapRecord(),
                             0,
                             {{FixtureTag('B', 'I', 'T', 'D'), std::move(px)}}});
    }
    m.sprites = {{1, 1, 2, 1, 1, 0, 0, kSide, kSide, 0}};
    return WriteFixtureFile(path, FixtureMovieBytes(m)) ? path : std::string();
}

struct Figures {
    double seconds = 0; // the fastest run
    long peakKiB = 0;   // the largest resident size of any run
    bool ok = true;
};

// Runs `child` in a process of its own: its time and its peak resident size.
void RunChild(const std::function<int()> &child, Figures *f) {
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) _exit(child());
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) f->ok = false;
    if (f->seconds == 0 || s < f->seconds) f->seconds = s;
    if (usage.ru_maxrss > f->peakKiB) f->peakKiB = usage.ru_maxrss;
}

int Exec(const char *program, const std::string &movie, bool player) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    if (player) execl(program, program, "-q", movie.c_str(), "--frames", "1", static_cast<char *>(nullptr));
    else execlp(program, program, movie.c_str(), static_cast<char *>(nullptr));
    return 127;
}

// The movie opened through the exports with the load flags and its first
// frame entered, as snvplay does; with flag 0x8 the instance is not asked
// to preload either.
int OpenAndShow(const std::string &movie, uint32_t flags) {
    HostRecord record{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    if (InitPlayer(&player, nullptr, record.word) != 1 || OpenSession(&session, &player, 0) != 1) return 2;
    MovieInstanceCreate(&instance, &session, 1, 0, nullptr, nullptr, 0);
    session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
    SnvClockSimulate(1);
    FileSpec spec{};
    SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, movie.c_str());
    int32_t code = 0;
    char text[256] = {};
    if (MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, flags) != 1) return 3;
    if ((flags & 0x8) == 0) MovieInstancePreload(&instance, &code, text, sizeof text);
    MovieInstancePlaySync(&instance, 1);
    MovieInstancePlay(&instance);
    for (int tries = 0; tries < 10 && MovieInstanceFramesEntered(&instance, 1) < 1; ++tries) {
        uint32_t wait = 0;
        if (MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text) == 0) break;
    }
    return MovieInstanceFramesEntered(&instance, 1) >= 1 ? 0 : 4;
}

void Print(const char *what, const Figures &f, double fileMB) {
    std::printf("  %-44s %8.1f ms, peak %7.1f MB (%.2f x the file)%s\n", what, f.seconds * 1e3, f.peakKiB / 1024.0,
                f.peakKiB / 1024.0 / fileMB, f.ok ? "" : "  FAILED");
}

} // namespace

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    if (runs < 1) runs = 1;
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/snv-large-movie-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return 1;
    // Written by a process of its own: the runs below are forked from this
    // one, and a peak resident size counts what they shared with it.
    const std::string folder = pattern, movie = folder + "/large.dir";
    Figures written;
    RunChild([&] { return WriteMovie(movie).empty() ? 1 : 0; }, &written);
    if (!written.ok) return 1;
    struct stat st;
    stat(movie.c_str(), &st);
    const double fileMB = static_cast<double>(st.st_size) / (1024.0 * 1024.0);
    Figures player, cat, flags0, flags8;
    // Each kind once to fill the system's caches, then interleaved runs.
    for (int i = 0; i <= runs; ++i) {
        Figures *kinds[] = {&player, &cat, &flags0, &flags8};
        Figures warm;
        RunChild([&] { return Exec(SNV_SNVPLAY, movie, true); }, i == 0 ? &warm : kinds[0]);
        RunChild([&] { return Exec("cat", movie, false); }, i == 0 ? &warm : kinds[1]);
        RunChild([&] { return OpenAndShow(movie, 0); }, i == 0 ? &warm : kinds[2]);
        RunChild([&] { return OpenAndShow(movie, 0x8); }, i == 0 ? &warm : kinds[3]);
    }
    std::printf("A movie of %d bitmaps of %d x %d x 32 (%.1f MB), frame 1 shown, best of %d runs\n", kMembers, kSide,
                kSide, fileMB, runs);
    Print("snvplay -q MOVIE --frames 1", player, fileMB);
    Print("cat MOVIE > /dev/null", cat, fileMB);
    Print("exports, load flags 0 and the preload", flags0, fileMB);
    Print("exports, load flag 0x8 (no preload)", flags8, fileMB);
    std::printf("  (goal: snvplay at a time ratio of 3 or less against cat, a peak of 1.1 x the file or less)\n");
    PrintTimeRatio("snvplay --frames 1", player.seconds, cat.seconds, "cat");
    PrintTimeRatio("exports, load flags 0 and the preload", flags0.seconds, cat.seconds, "cat");
    PrintTimeRatio("exports, load flag 0x8", flags8.seconds, cat.seconds, "cat");
    if (std::getenv("SNV_KEEP_MOVIES") != nullptr) return 0;
    unlink(movie.c_str());
    rmdir(folder.c_str());
    return player.ok && cat.ok && flags0.ok && flags8.ok ? 0 : 1;
}
