// Opening a container and reading every chunk into memory of its own,
// against plain read() doing the same job in the same run: the same file
// read in 1 MiB pieces (as many system calls as the reader makes), each
// chunk's body copied into a new block of its size (the same allocator and
// destinations) that is then freed, as the reader's caller frees its
// handle. The bare read() of the file into one buffer is printed beside it.
// Both at two layouts of about 100 MB: 10,000 chunks of 10 KiB (read through
// the stream's read-ahead window) and 100 chunks of 1 MiB (read straight into
// each chunk's memory). And opening alone at two data sizes with the same
// number of chunks, which must cost the same. Ratios are printed at the end
// (container / read(): 1 is as fast as the plain read).
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "zem/component/chunk_file_stream.h"

#include "bench_support.h"
#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

constexpr int32_t kChunks = 10000;

struct Body {
    uint64_t offset; // in the file
    uint32_t length;
};

struct Sample {
    std::string path;
    uint64_t bytes = 0;       // file size
    std::vector<Body> bodies; // every chunk's body, in file order
};

Sample gSmall, gLarge, gHuge;

// The layouts the reads are measured at: chunk size and count.
struct Layout {
    uint32_t chunkBytes;
    int32_t chunks;
    const char *name;
};
constexpr Layout kLayouts[] = {{10240, kChunks, "10,000 chunks of 10 KiB"}, {1u << 20, 100, "100 chunks of 1 MiB"}};
constexpr int kLayoutCount = 2;

// A container of `chunks` chunks of `chunkBytes` each, made once per size.
Sample &Container(uint32_t chunkBytes, int32_t chunks = kChunks) {
    Sample &s = chunkBytes <= 1024 ? gSmall : chunkBytes <= 10240 ? gLarge : gHuge;
    if (!s.path.empty()) return s;
    s.path = "/tmp/snv_container_bench_" + std::to_string(getpid()) + "_" + std::to_string(chunkBytes);
    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, s.path.c_str());
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, chunks + 8);
    ChunkFileAttach(f, &spec, 0, 1);
    KvlHandle h = KvlNewHandle(chunkBytes);
    auto *p = static_cast<uint8_t *>(KvlHandleData(h));
    for (uint32_t k = 0; k < chunkBytes; ++k) p[k] = static_cast<uint8_t>(k * 31);
    for (int32_t i = 0; i < chunks; ++i) WriteChunkFromHandle(f, NewMapEntry(f, FourCC('D', 'A', 'T', 'A')), h);
    KvlDisposeHandle(h);
    ChunkFileSave(f, 1850);
    ChunkFileDetach(f);
    ChunkFileClose(f);
    s.bytes = static_cast<uint64_t>(KvlFileSize(&spec));
    // Where the bodies lie, for the plain reader (it is told, not timed).
    ChunkFile *r = ChunkFileOpen(nullptr, 0, 0);
    if (ChunkFileAttach(r, &spec, 0, 0) == 0) {
        for (int32_t i = FindChunkFromStart(r, 0); i != 0 && i != -1; i = FindNextChunk(r, 0, i))
            s.bodies.push_back({static_cast<uint64_t>(GetChunkOffset(r, i)) + 8, EntryLength(r, i)});
        std::sort(s.bodies.begin(), s.bodies.end(), [](const Body &a, const Body &b) { return a.offset < b.offset; });
        ChunkFileDetach(r);
    }
    ChunkFileClose(r);
    return s;
}

// The best run of each is compared: the machine is shared, and a run that
// was interrupted says nothing about either reader.
struct Tally {
    double seconds = 0;
    double best = 0; // the fastest run
    uint64_t bytes = 0;
    uint64_t runs = 0;
    void Add(std::chrono::steady_clock::duration d, uint64_t n) {
        double run = std::chrono::duration<double>(d).count();
        seconds += run;
        if (best == 0 || run < best) best = run;
        bytes += n;
        ++runs;
    }
    double Rate() const { return best > 0 ? static_cast<double>(bytes) / static_cast<double>(runs) / best / 1e6 : 0; }
    double PerRun() const { return runs ? seconds / runs : 0; }
};

Tally gContainer[kLayoutCount], gPlain[kLayoutCount], gPlainBare[kLayoutCount], gOpenSmall, gOpenLarge;

void BM_ContainerReadAll(benchmark::State &state) {
    const Layout &layout = kLayouts[state.range(0)];
    Sample &s = Container(layout.chunkBytes, layout.chunks);
    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, s.path.c_str());
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ChunkFile *f = ChunkFileOpen(nullptr, 0, 0);
        if (ChunkFileAttach(f, &spec, 0, 0) != 0) state.SkipWithError("open failed");
        uint64_t got = 0;
        for (int32_t i = FindChunkFromStart(f, 0); i != 0 && i != -1; i = FindNextChunk(f, 0, i)) {
            KvlHandle h = ReadChunk(f, i);
            got += KvlGetHandleSize(h);
            benchmark::DoNotOptimize(KvlHandleData(h));
            KvlDisposeHandle(h);
        }
        ChunkFileDetach(f);
        ChunkFileClose(f);
        gContainer[state.range(0)].Add(std::chrono::steady_clock::now() - t0, s.bytes);
        if (got < uint64_t(layout.chunks) * layout.chunkBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

// The same job through read(): the file in 1 MiB pieces, each body copied
// (across a piece's end in two parts) into a new block of its size.
void BM_PlainRead(benchmark::State &state) {
    const Layout &layout = kLayouts[state.range(0)];
    Sample &s = Container(layout.chunkBytes, layout.chunks);
    if (s.bodies.size() != static_cast<size_t>(layout.chunks)) state.SkipWithError("bodies not found");
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int fd = ::open(s.path.c_str(), O_RDONLY);
        uint64_t total = 0, copied = 0;
        uint64_t pieceStart = 0, pieceEnd = 0;
        size_t next = 0;         // the next body to start
        uint8_t *open = nullptr; // the body being filled, and how much of it
        uint32_t filled = 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            pieceStart = pieceEnd;
            pieceEnd += static_cast<uint64_t>(n);
            total += static_cast<uint64_t>(n);
            for (;;) {
                if (open == nullptr) {
                    if (next == s.bodies.size() || s.bodies[next].offset >= pieceEnd) break;
                    open = static_cast<uint8_t *>(KvlNewPtr(s.bodies[next].length));
                    filled = 0;
                }
                const Body &b = s.bodies[next];
                uint64_t from = b.offset + filled;
                uint64_t take = std::min<uint64_t>(b.length - filled, pieceEnd - from);
                std::memcpy(open + filled, buffer.data() + (from - pieceStart), take);
                filled += static_cast<uint32_t>(take);
                if (filled < b.length) break;
                benchmark::DoNotOptimize(open);
                copied += b.length;
                KvlDisposePtr(open);
                open = nullptr;
                ++next;
            }
        }
        KvlDisposePtr(open);
        ::close(fd);
        gPlain[state.range(0)].Add(std::chrono::steady_clock::now() - t0, total);
        if (copied < uint64_t(layout.chunks) * layout.chunkBytes) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

// read() alone: the file into one buffer, nothing copied or allocated.
void BM_PlainReadBare(benchmark::State &state) {
    const Layout &layout = kLayouts[state.range(0)];
    Sample &s = Container(layout.chunkBytes, layout.chunks);
    std::vector<uint8_t> buffer(1 << 20);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int fd = ::open(s.path.c_str(), O_RDONLY);
        uint64_t total = 0;
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
            total += static_cast<uint64_t>(n);
            benchmark::DoNotOptimize(buffer.data());
        }
        ::close(fd);
        gPlainBare[state.range(0)].Add(std::chrono::steady_clock::now() - t0, total);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void BM_OpenOnly(benchmark::State &state) {
    const uint32_t chunkBytes = static_cast<uint32_t>(state.range(0));
    Sample &s = Container(chunkBytes);
    Tally &tally = chunkBytes <= 1024 ? gOpenSmall : gOpenLarge;
    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, s.path.c_str());
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ChunkFile *f = ChunkFileOpen(nullptr, 0, 0);
        if (ChunkFileAttach(f, &spec, 0, 0) != 0) state.SkipWithError("open failed");
        ChunkFileDetach(f);
        ChunkFileClose(f);
        tally.Add(std::chrono::steady_clock::now() - t0, s.bytes);
    }
    state.counters["file MB"] = static_cast<double>(s.bytes) / 1e6;
}

BENCHMARK(BM_ContainerReadAll)->DenseRange(0, kLayoutCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainRead)->DenseRange(0, kLayoutCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainReadBare)->DenseRange(0, kLayoutCount - 1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenOnly)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    InstallChunkComponentHooks(); // the containers open their files as a player's start-up lets them
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int k = 0; k < kLayoutCount; ++k) {
        const Tally &ours = gContainer[k], &plain = gPlain[k], &bare = gPlainBare[k];
        if (ours.runs == 0) continue;
        std::printf("%s, best runs: open + read every chunk %.0f MB/s", kLayouts[k].name, ours.Rate());
        if (plain.runs) std::printf(", read() into the same blocks %.0f MB/s", plain.Rate());
        if (bare.runs) std::printf(", bare read() into one buffer %.0f MB/s", bare.Rate());
        std::printf(" (goal: a time ratio of 1.25 or less)\n");
        if (plain.runs)
            PrintTimeRatio("open + read every chunk, per MB", 1.0 / ours.Rate(), 1.0 / plain.Rate(),
                           "read() into the same blocks");
        if (bare.runs)
            PrintTimeRatio("open + read every chunk, per MB", 1.0 / ours.Rate(), 1.0 / bare.Rate(),
                           "bare read() into one buffer");
    }
    if (gOpenSmall.runs && gOpenLarge.runs) {
        std::printf("open alone, %d chunks: %.2f ms for %.0f MB, %.2f ms for %.0f MB\n", kChunks,
                    gOpenSmall.PerRun() * 1e3, gOpenSmall.bytes / 1e6 / gOpenSmall.runs, gOpenLarge.PerRun() * 1e3,
                    gOpenLarge.bytes / 1e6 / gOpenLarge.runs);
        PrintTimeRatio("open alone, the larger file", gOpenLarge.PerRun(), gOpenSmall.PerRun(),
                       "ours: opening the smaller file");
    }
    for (Sample *s : {&gSmall, &gLarge, &gHuge})
        if (!s->path.empty()) unlink(s->path.c_str());
    return 0;
}
