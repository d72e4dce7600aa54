// Reading every chunk of a 50 MB compressed container, beside zlib doing the
// same job in the same run: the same file read with read() in 1 MiB pieces
// (as many system calls as the reader makes), and each stored stream
// inflated straight into a new block of its size, which is then freed. The
// reader's figure includes opening, the chunk streams and the
// decompressor's window; the ratio is what the container costs over zlib.
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <zlib.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed.h"
#include "chunkfile/decompressors.h"
#include "zem/component/chunk_file_stream.h"

#include "../tests/chunkfile/chunk_fixture.cpp"
#include "../tests/chunkfile/compressed_fixture.cpp"
#include "bench_support.h"

namespace {

constexpr int kChunks = 200;
constexpr size_t kChunkBytes = 256 * 1024; // 200 x 256 KB: 50 MB inflated

struct Data {
    std::string path;
    std::vector<Bytes> stored;
    std::vector<size_t> storedAt; // where each stored stream lies in the file
    size_t fileBytes = 0;
    size_t inflated = 0;
};

Data &TheData() {
    static Data *d = [] {
        auto *data = new Data;
        CompressedSpec spec;
        spec.chunks.emplace_back(3, FourCC('S', 'N', 'C', 'F'), PatternBytes(64, 0), kUseZlib, true);
        for (int k = 0; k < kChunks; ++k) {
            Bytes body = PatternBytes(kChunkBytes, static_cast<uint32_t>(k + 1));
            data->stored.push_back(ZlibCompress(body));
            data->inflated += body.size();
            spec.chunks.emplace_back(4 + k, FourCC('B', 'I', 'T', 'D'), std::move(body), kUseZlib);
        }
        data->path = "/tmp/snv_compressed_bench_" + std::to_string(getpid()) + ".kbsm";
        Bytes file = BuildCompressed(spec).bytes;
        WriteFileBytes(data->path, file);
        data->fileBytes = file.size();
        // The plain reader is told where the streams are (not timed).
        size_t from = 0;
        for (const Bytes &stream : data->stored) {
            auto at =
                std::search(file.begin() + static_cast<std::ptrdiff_t>(from), file.end(), stream.begin(), stream.end());
            data->storedAt.push_back(static_cast<size_t>(at - file.begin()));
            from = at == file.end() ? from : static_cast<size_t>(at - file.begin()) + stream.size();
        }
        return data;
    }();
    return *d;
}

double gReaderSeconds = 0, gZlibSeconds = 0;

void Keep(double &best, double seconds) {
    if (best == 0 || seconds < best) best = seconds;
}

void BM_CompressedContainerReadAll(benchmark::State &state) {
    Data &d = TheData();
    if (DefaultCompressedDecompressor() == nullptr) {
        InstallChunkComponentHooks(); // as a player's start-up has them
        RegisterBuiltinDecompressors();
        FindDefaultCompressedDecompressor();
    }
    FileSpec spec = LocalSpec(d.path);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        ChunkFile *f = ChunkFileOpen(nullptr, 0, 0);
        if (ChunkFileAttach(f, &spec, 0, 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        size_t total = 0;
        for (int k = 0; k < kChunks; ++k) {
            KvlHandle h = ReadChunk(f, 4 + k);
            if (h == nullptr) {
                state.SkipWithError("read failed");
                break;
            }
            total += KvlGetHandleSize(h);
            KvlDisposeHandle(h);
        }
        ChunkFileClose(f);
        benchmark::DoNotOptimize(total);
        Keep(gReaderSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.inflated));
}

void BM_RawZlibInflate(benchmark::State &state) {
    Data &d = TheData();
    for (size_t at : d.storedAt)
        if (at >= d.fileBytes) state.SkipWithError("stored stream not found in the file");
    Bytes file(d.fileBytes);
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int fd = ::open(d.path.c_str(), O_RDONLY);
        size_t have = 0;
        ssize_t got;
        while (have < file.size() &&
               (got = ::read(fd, file.data() + have, std::min<size_t>(file.size() - have, 1 << 20))) > 0)
            have += static_cast<size_t>(got);
        ::close(fd);
        size_t total = 0;
        for (size_t k = 0; k < d.stored.size() && have == file.size(); ++k) {
            // Each chunk into a new block of its size, as a read makes one.
            auto *out = static_cast<Bytef *>(KvlNewPtr(kChunkBytes));
            uLongf n = kChunkBytes;
            int zr = uncompress(out, &n, file.data() + d.storedAt[k], static_cast<uLong>(d.stored[k].size()));
            benchmark::DoNotOptimize(out);
            KvlDisposePtr(out);
            if (zr != Z_OK) {
                state.SkipWithError("inflate failed");
                break;
            }
            total += n;
        }
        if (total != d.inflated) state.SkipWithError("short read");
        benchmark::DoNotOptimize(total);
        Keep(gZlibSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.inflated));
}

// zlib again, fed and drained in the decompressor's own slices (its input
// buffer and its output window, sized from the stored stream, the window
// copied to the chunk's buffer): what zlib itself costs at those sizes, so
// that the reader's own share can be told apart.
double gWindowSeconds = 0;

void BM_RawZlibInflateInWindows(benchmark::State &state) {
    Data &d = TheData();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        size_t total = 0;
        for (const Bytes &s : d.stored) {
            const size_t slice = ZiplibInputBytes(static_cast<uint32_t>(s.size()));
            Bytes window(ZiplibWindowBytes(static_cast<uint32_t>(s.size())));
            Bytes out(kChunkBytes);
            z_stream z{};
            inflateInit(&z);
            size_t fed = 0, put = 0;
            int zr = Z_OK;
            while (zr == Z_OK) {
                if (z.avail_in == 0 && fed < s.size()) {
                    size_t n = s.size() - fed < slice ? s.size() - fed : slice;
                    z.next_in = const_cast<Bytef *>(s.data() + fed);
                    z.avail_in = static_cast<uInt>(n);
                    fed += n;
                }
                z.next_out = window.data();
                z.avail_out = static_cast<uInt>(window.size());
                zr = inflate(&z, fed == s.size() ? Z_FINISH : Z_NO_FLUSH);
                size_t produced = window.size() - z.avail_out;
                if (put + produced > out.size()) break;
                std::memcpy(out.data() + put, window.data(), produced);
                put += produced;
                if (zr == Z_BUF_ERROR && z.avail_in == 0 && fed < s.size()) zr = Z_OK;
            }
            inflateEnd(&z);
            total += put;
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::DoNotOptimize(total);
        Keep(gWindowSeconds, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.inflated));
}

BENCHMARK(BM_CompressedContainerReadAll)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawZlibInflate)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_RawZlibInflateInWindows)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Data &d = TheData();
    if (gReaderSeconds > 0 && gZlibSeconds > 0) {
        double mb = static_cast<double>(d.inflated) / (1024.0 * 1024.0);
        std::printf("best of run: container %.1f MB/s, raw zlib %.1f MB/s\n", mb / gReaderSeconds, mb / gZlibSeconds);
        PrintTimeRatio("container read", gReaderSeconds, gZlibSeconds, "raw zlib");
        if (gWindowSeconds > 0) {
            std::printf("             zlib in the same windows %.1f MB/s\n", mb / gWindowSeconds);
            PrintTimeRatio("container read", gReaderSeconds, gWindowSeconds, "zlib in the same windows");
        }
    }
    std::remove(d.path.c_str());
    return 0;
}
