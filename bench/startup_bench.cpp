// Start-up of the player on a movie of one field member, as a user runs it:
// `snvplay -q MOVIE --frames 1`, a whole process each time, counted in user
// instructions (the processor's own counter; where a virtual machine has
// none, one run under valgrind's callgrind) and timed. The field movie runs
// with the font lookup file of earlier runs (its own file, filled by a first
// run) and without any (SNV_FONT_CACHE empty: fontconfig's whole
// configuration is loaded). Beside them the same movie with a shape in the
// field's place: a run that draws no text and never opens the font
// libraries. The goal is 12 M instructions for the field movie; the ratios
// printed are each field run / the shape run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "bench_support.h"
#include "support/movie_file_writer.h"

namespace {

std::string gFolder;

std::string WriteMovie(bool field) {
    FixtureMovie m;
    m.frames = 2;
    m.channels = 1;
    m.stageRight = 320;
    m.stageBottom = 240;
    m.depth = 32;
    if (field) {
        m.members = {FixtureMember{1, 3, "Title", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("hello world")}}}};
        FixtureSprite text{1, 1, 2, 1, 1, 40, 20, 20, 160, 0};
        text.type = 16; // the member decides
        m.sprites = {text};
    } else {
        m.members = {FixtureMember{1, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}}};
        m.sprites = {FixtureShapeSprite(1, 1, 2, 1, 40, 20, 160, 20, 0, 255, 0, 0)};
    }
    const std::string path = gFolder + (field ? "/field.dir" : "/shape.dir");
    return WriteFixtureFile(path, FixtureMovieBytes(m)) ? path : std::string();
}

struct Figures {
    uint64_t instructions = 0; // the fewest of the runs; 0 when the counter is not there
    double seconds = 0;        // the fastest run
    bool ok = true;
};

// One run of the player; false when it did not exit with status 0.
bool RunOnce(const std::string &movie, const char *fontCache, uint64_t *instructions, double *seconds) {
    perf_event_attr attr{};
    attr.type = PERF_TYPE_HARDWARE;
    attr.size = sizeof(attr);
    attr.config = PERF_COUNT_HW_INSTRUCTIONS;
    attr.disabled = 1;
    attr.inherit = 1;
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    attr.enable_on_exec = 1;
    int go[2];
    if (pipe(go) != 0) return false;
    auto t0 = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
        char c;
        close(go[1]);
        if (read(go[0], &c, 1) != 1) _exit(126);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        setenv("SNV_FONT_CACHE", fontCache, 1);
        execl(SNV_SNVPLAY, SNV_SNVPLAY, "-q", movie.c_str(), "--frames", "1", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(go[0]);
    // The counter starts at the child's exec, so the fork's own work is not counted.
    int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, child, -1, -1, 0));
    if (write(go[1], "x", 1) != 1) return false;
    close(go[1]);
    int status = 0;
    waitpid(child, &status, 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *instructions = 0;
    if (fd >= 0) {
        uint64_t n = 0;
        if (read(fd, &n, sizeof n) == sizeof n) *instructions = n;
        close(fd);
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// User instructions of one run under callgrind; 0 when valgrind is not there.
uint64_t CallgrindInstructions(const std::string &movie, const char *fontCache) {
    std::string command = "SNV_FONT_CACHE='" + std::string(fontCache) +
                          "' valgrind --tool=callgrind --callgrind-out-file=/dev/null " SNV_SNVPLAY " -q '" + movie +
                          "' --frames 1 2>&1 >/dev/null";
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr) return 0;
    char line[512];
    uint64_t n = 0;
    while (std::fgets(line, sizeof line, p) != nullptr) {
        const char *at = std::strstr(line, "Collected : ");
        if (at != nullptr) n = std::strtoull(at + 12, nullptr, 10);
    }
    return pclose(p) == 0 ? n : 0;
}

Figures Measure(const std::string &movie, const char *fontCache, int runs) {
    Figures f;
    for (int i = 0; i < runs; ++i) {
        uint64_t n = 0;
        double s = 0;
        if (!RunOnce(movie, fontCache, &n, &s)) f.ok = false;
        if (n != 0 && (f.instructions == 0 || n < f.instructions)) f.instructions = n;
        if (f.seconds == 0 || s < f.seconds) f.seconds = s;
    }
    return f;
}

} // namespace

void Keep(Figures *best, const Figures &run) {
    best->ok &= run.ok;
    if (run.instructions && (!best->instructions || run.instructions < best->instructions))
        best->instructions = run.instructions;
    if (!best->seconds || run.seconds < best->seconds) best->seconds = run.seconds;
}

int main(int argc, char **argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    if (runs < 1) runs = 1;
    char pattern[] = "/tmp/snv-startup-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    gFolder = pattern;
    const std::string field = WriteMovie(true), shape = WriteMovie(false);
    const std::string lookups = gFolder + "/font-lookups";
    if (field.empty() || shape.empty()) return 1;
    // The first run of each fills what the system caches and the lookup
    // file; the figures are the best of the runs after it.
    Measure(field, lookups.c_str(), 1);
    Measure(field, "", 1);
    Measure(shape, "", 1);
    Figures cached{}, uncached{}, noText{};
    for (int i = 0; i < runs; ++i) {
        // Interleaved, so that all three see the same load on a shared machine.
        Keep(&cached, Measure(field, lookups.c_str(), 1));
        Keep(&uncached, Measure(field, "", 1));
        Keep(&noText, Measure(shape, "", 1));
    }
    const char *counted = "the processor's counter";
    if (!cached.instructions || !uncached.instructions || !noText.instructions) {
        cached.instructions = CallgrindInstructions(field, lookups.c_str());
        uncached.instructions = CallgrindInstructions(field, "");
        noText.instructions = CallgrindInstructions(shape, "");
        counted = "callgrind, one run each";
    }
    std::printf("snvplay -q MOVIE --frames 1, best of %d runs%s\n", runs,
                cached.ok && uncached.ok && noText.ok ? "" : " (a run FAILED: status not 0)");
    if (cached.instructions && uncached.instructions && noText.instructions) {
        std::printf("  instructions (%s): one field member %.1f M with the font lookup file (goal: 12 M or fewer),"
                    " %.1f M without it; one shape %.1f M\n",
                    counted, cached.instructions / 1e6, uncached.instructions / 1e6, noText.instructions / 1e6);
        PrintTimeRatio("field, lookup file, instructions", static_cast<double>(cached.instructions),
                       static_cast<double>(noText.instructions), "ours: the shape movie");
        PrintTimeRatio("field, no lookup file, instructions", static_cast<double>(uncached.instructions),
                       static_cast<double>(noText.instructions), "ours: the shape movie");
    } else {
        std::printf("  no instruction counter here (and no valgrind): times only\n");
    }
    std::printf("  wall time: one field member %.1f ms with the lookup file, %.1f ms without; one shape %.1f ms\n",
                cached.seconds * 1e3, uncached.seconds * 1e3, noText.seconds * 1e3);
    PrintTimeRatio("field, lookup file, wall time", cached.seconds, noText.seconds, "ours: the shape movie");
    PrintTimeRatio("field, no lookup file, wall time", uncached.seconds, noText.seconds, "ours: the shape movie");
    unlink(field.c_str());
    unlink(shape.c_str());
    unlink(lookups.c_str());
    rmdir(gFolder.c_str());
    return cached.ok && uncached.ok && noText.ok ? 0 : 1;
}
