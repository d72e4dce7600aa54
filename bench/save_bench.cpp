// Saving a movie of 100 MB in 10,000 chunks (5,000 members, each a member
// record and a 20,000-byte media chunk), beside copying the same file the
// way cp does it, with 64 KiB reads and writes, in the same run. A save as
// a new file copies every member's chunks into a new container; a save in
// place copies the file and writes what changed. The ratios are printed at
// the end: time ours / copy, so that 1.43 or less is at least 0.7 of the
// copy's speed.
//
// Both sides replace targets of the same kind: each save and each copy
// writes over a file of the same size that it wrote two rounds before (the
// save by putting its new file in its place, the copy by truncating it), so
// both pay the file system's freeing of the old blocks. The test host
// records every callback it gets; what a save added to that record is
// dropped between rounds, outside the timing, as a real host keeps nothing.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/movie.h"

#include "bench_support.h"
#include "platform/filespec.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

constexpr int32_t kMembers = 5000;
constexpr uint32_t kMediaBytes = 20000;

std::string Path(const char *name) { return "/tmp/snv_save_bench_" + std::to_string(getpid()) + "_" + name; }

FileSpec Spec(const std::string &path) {
    FileSpec s{};
    KvlFileSpecSet(&s, SNV_LOCATION_LOCAL, path.c_str());
    return s;
}

// One session with the movie loaded, for the whole run.
struct World {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    MovieRecord *record = nullptr;
    std::string files[4] = {Path("a.dir"), Path("b.dir"), Path("copy_a.dir"), Path("copy_b.dir")};
    uint64_t bytes = 0;
    int next = 1;
    int nextCopy = 0;
    bool ok = false;
    World() {
        FixtureMovie movie;
        movie.members.clear();
        for (int32_t n = 1; n <= kMembers; ++n)
            movie.members.push_back({static_cast<uint16_t>(n), 1, "m" + std::to_string(n), FixtureBytes(23, 0)});
        movie.mediaBytes = kMediaBytes;
        movie.mediaForEveryMember = true;
        if (!WriteFixtureFile(files[0], FixtureMovieBytes(movie))) return;
        FileSpec spec = Spec(files[0]);
        bytes = static_cast<uint64_t>(KvlFileSize(&spec));
        if (InitPlayer(&player, nullptr, host.record.word) != 1 || OpenSession(&session, &player, 0) != 1 ||
            MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1)
            return;
        record = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE])->record;
        ok = LoadMovieWaiting(record->player, &spec, 0, 0, 0) == kLoadDone;
    }
    ~World() {
        MovieInstanceDispose(&instance, 0);
        CloseSession(&session);
        PlayerShutdown(&player);
        for (const std::string &f : files) unlink(f.c_str());
    }
    // The copy's two files are gone before a save is timed, so that their
    // write-back does not fall into the save's time.
    void DropCopies() {
        unlink(files[2].c_str());
        unlink(files[3].c_str());
    }
    // The movie moves between two files, so each save writes a file anew.
    bool SaveAs() {
        FileSpec target = Spec(files[next]);
        next = 1 - next;
        return SaveMovieFile(record, nullptr, &target, 0) == 1;
    }
};

World &TheWorld() {
    static World *world = new World;
    return *world;
}

void BM_SaveAsNewFile(benchmark::State &state) {
    World &w = TheWorld();
    if (!w.ok) {
        state.SkipWithError("the movie did not load");
        return;
    }
    w.DropCopies();
    for (auto _ : state) {
        if (!w.SaveAs()) state.SkipWithError("the save failed");
        state.PauseTiming();
        w.host.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
}

void BM_SaveInPlace(benchmark::State &state) {
    World &w = TheWorld();
    if (!w.ok) {
        state.SkipWithError("the movie did not load");
        return;
    }
    w.DropCopies();
    for (auto _ : state) {
        if (SaveMovieFile(w.record, nullptr, nullptr, 0) != 1) state.SkipWithError("the save failed");
        state.PauseTiming();
        w.host.Clear();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
}

// What cp does: 64 KiB reads and writes into a file it truncates. Like the
// save as a new file, it takes turns between two targets.
void BM_CopyFile64K(benchmark::State &state) {
    World &w = TheWorld();
    std::vector<char> buffer(65536);
    for (auto _ : state) {
        std::string from = w.record != nullptr ? w.record->spec.path : w.files[0];
        int in = open(from.c_str(), O_RDONLY);
        int out = open(w.files[2 + w.nextCopy].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        w.nextCopy = 1 - w.nextCopy;
        ssize_t n = 0;
        while (in >= 0 && out >= 0 && (n = read(in, buffer.data(), buffer.size())) > 0)
            if (write(out, buffer.data(), static_cast<size_t>(n)) != n) break;
        if (in >= 0) close(in);
        if (out >= 0) close(out);
        if (n != 0) state.SkipWithError("the copy failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * w.bytes));
}

BENCHMARK(BM_CopyFile64K)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveAsNewFile)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_SaveInPlace)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const char *const kPairs[][4] = {
    {"BM_SaveAsNewFile/min_time:2.000", "BM_CopyFile64K/min_time:2.000", "save as a new file", "a cp-style copy"},
    {"BM_SaveInPlace/min_time:2.000", "BM_CopyFile64K/min_time:2.000", "save in place", "a cp-style copy"},
};

} // namespace

int main(int argc, char **argv) {
    return RunBenchmarksWithRatios(argc, argv, "Saving (goal: 1.43 or less, at least 0.7 of the copy's speed)", kPairs);
}
