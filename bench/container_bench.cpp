// Opening a container and reading every chunk, against a plain read() of the
// same file in the same run; and opening alone at two data sizes with the
// same number of chunks, which must cost the same. Ratios are printed at the
// end (container / read(): 1 is as fast as the plain read).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

constexpr int32_t kChunks = 10000;

struct Sample {
    std::string path;
    uint64_t bytes = 0; // file size
};

Sample gSmall, gLarge;

// A container of kChunks chunks of `chunkBytes` each, made once per size.
Sample &Container(uint32_t chunkBytes) {
    Sample &s = chunkBytes <= 1024 ? gSmall : gLarge;
    if (!s.path.empty()) return s;
    s.path = "/tmp/snv_container_bench_" + std::to_string(getpid()) + "_" + std::to_string(chunkBytes);
    FileSpec spec;
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, s.path.c_str());
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, kChunks + 8);
    ChunkFileAttach(f, &spec, 0, 1);
    KvlHandle h = KvlNewHandle(chunkBytes);
    auto *p = static_cast<uint8_t *>(KvlHandleData(h));
    for (uint32_t k = 0; k < chunkBytes; ++k) p[k] = static_cast<uint8_t>(k * 31);
    for (int32_t i = 0; i < kChunks; ++i) WriteChunkFromHandle(f, NewMapEntry(f, FourCC('D', 'A', 'T', 'A')), h);
    KvlDisposeHandle(h);
    ChunkFileSave(f, 1850);
    ChunkFileDetach(f);
    ChunkFileClose(f);
    s.bytes = static_cast<uint64_t>(KvlFileSize(&spec));
    return s;
}

struct Tally {
    double seconds = 0;
    uint64_t bytes = 0;
    uint64_t runs = 0;
    void Add(std::chrono::steady_clock::duration d, uint64_t n) {
        seconds += std::chrono::duration<double>(d).count();
        bytes += n;
        ++runs;
    }
    double Rate() const { return seconds > 0 ? bytes / seconds / 1e6 : 0; }
    double PerRun() const { return runs ? seconds / runs : 0; }
};

Tally gContainer, gPlain, gOpenSmall, gOpenLarge;

void BM_ContainerReadAll(benchmark::State &state) {
    Sample &s = Container(10240);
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
        gContainer.Add(std::chrono::steady_clock::now() - t0, s.bytes);
        if (got < uint64_t{kChunks} * 10240) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * s.bytes));
}

void BM_PlainRead(benchmark::State &state) {
    Sample &s = Container(10240);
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
        gPlain.Add(std::chrono::steady_clock::now() - t0, total);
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

BENCHMARK(BM_ContainerReadAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_OpenOnly)->Arg(1024)->Arg(10240)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gContainer.runs && gPlain.runs) {
        std::printf("open + read every chunk: %.0f MB/s, plain read(): %.0f MB/s (goal: a time ratio of 1.25 or less)\n",
                    gContainer.Rate(), gPlain.Rate());
        PrintTimeRatio("open + read every chunk, per MB", 1.0 / gContainer.Rate(), 1.0 / gPlain.Rate(), "plain read()");
    }
    if (gOpenSmall.runs && gOpenLarge.runs) {
        std::printf("open alone, %d chunks: %.2f ms for %.0f MB, %.2f ms for %.0f MB\n", kChunks,
                    gOpenSmall.PerRun() * 1e3, gOpenSmall.bytes / 1e6 / gOpenSmall.runs, gOpenLarge.PerRun() * 1e3,
                    gOpenLarge.bytes / 1e6 / gOpenLarge.runs);
        PrintTimeRatio("open alone, the larger file", gOpenLarge.PerRun(), gOpenSmall.PerRun(),
                       "ours: opening the smaller file");
    }
    for (Sample *s : {&gSmall, &gLarge})
        if (!s->path.empty()) unlink(s->path.c_str());
    return 0;
}
