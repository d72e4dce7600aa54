// Decoding BITD pixel data of a 1024 x 768 image at 8 and 32 bits, raw and
// compressed, into images of the graphics layer, beside memcpy of the raw
// bytes and zlib inflating the same bytes, in the same run. Figures are MB/s of decoded pixels; the ratios
// printed at the end are our time over the peer's.
#include <cstring>
#include <vector>
#include <zlib.h>

#include "cast/bitmap_data.h"

#include "bench_support.h"

namespace {

// Times four benchmarks on one generated image per depth and pairs them for a ratio table.
// TheImage builds the pixels on first use and keeps them raw, packed by BitmapEncode and deflated
// by zlib, so both sides of a pair work from identical pixels. Each benchmark fetches its image
// before its timed loop, then allocates and frees its output inside it. The main function hands
// kPairs to the shared runner, which looks up the recorded times by benchmark name.
constexpr int32_t kWidth = 1024, kHeight = 768;

// Flat areas, gradients and a noisy band: what drawn artwork tends to hold.
struct Image {
    int32_t depth;
    std::vector<uint8_t> raw, packed, deflated;
};

// Depth indexes the cache directly, so it must lie within 0 to 32, and whole-byte pixels need a
// multiple of 8. Images are never freed, so the returned reference stays valid for the whole run.
Image &TheImage(int32_t depth) {
    static Image *images[33] = {};
    if (images[depth]) return *images[depth];
    auto *im = new Image;
    std::vector<uint8_t> raw(size_t(BitmapRowBytes(kWidth, depth)) * kHeight);
    uint32_t seed = 1;
    size_t bpp = size_t(depth / 8);
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x) {
            // Rows are addressed end to end without padding, which relies on BitmapRowBytes
            // equalling kWidth * bpp.
            uint8_t *p = raw.data() + (size_t(y) * kWidth + x) * bpp;
            uint8_t v;
            // The top third is 16 flat columns, 64 pixels wide: x = 130 gives 130 / 64 * 16 = 32.
            if (y < kHeight / 3) v = uint8_t(x / 64 * 16);
            else if (y < 2 * kHeight / 3) v = uint8_t(x / 4);
            else v = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
            // At 32 bits the first byte stays 0 and the others step by 40, wrapping at 256: v =
            // 240 gives 0, 24, 64, 104.
            for (size_t k = 0; k < bpp; ++k) p[k] = k == 0 && bpp == 4 ? 0 : uint8_t(v + k * 40);
        }
    im->depth = depth;
    KvlImage *decoded = nullptr;
    BitmapDecode(raw.data(), raw.size(), kWidth, kHeight, depth, &decoded);
    // The encoder takes an image, not bytes, hence the decode just before.
    BitmapEncode(decoded, true, &im->packed);
    KvlImageDispose(decoded);
    uLongf n = compressBound(uLong(raw.size()));
    im->deflated.resize(n);
    compress2(im->deflated.data(), &n, raw.data(), uLong(raw.size()), 6);
    // compress2 replaced the worst-case bound in n with the actual length; trimming makes size()
    // the right input length for uncompress.
    im->deflated.resize(n);
    std::printf("depth %d: raw %zu bytes, ours packed %zu, zlib %zu\n", depth, raw.size(), im->packed.size(),
                im->deflated.size());
    im->raw = std::move(raw);
    images[depth] = im;
    return *im;
}

void BM_BitdRawDecode(benchmark::State &state) {
    Image &im = TheImage(int32_t(state.range(0)));
    const std::vector<uint8_t> &raw = im.raw;
    for (auto _ : state) {
        KvlImage *px = nullptr;
        if (BitmapDecode(raw.data(), raw.size(), kWidth, kHeight, im.depth, &px) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(px);
        KvlImageDispose(px);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}

void BM_Memcpy(benchmark::State &state) {
    Image &im = TheImage(int32_t(state.range(0)));
    const std::vector<uint8_t> &raw = im.raw;
    for (auto _ : state) {
        // The vector is zero-filled before the copy, so that cost is timed too.
        std::vector<uint8_t> out(raw.size());
        std::memcpy(out.data(), raw.data(), raw.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
}

void BM_BitdCompressedDecode(benchmark::State &state) {
    Image &im = TheImage(int32_t(state.range(0)));
    for (auto _ : state) {
        KvlImage *px = nullptr;
        if (BitmapDecode(im.packed.data(), im.packed.size(), kWidth, kHeight, im.depth, &px) != 0) {
            state.SkipWithError("decode failed");
            break;
        }
        benchmark::DoNotOptimize(px);
        KvlImageDispose(px);
    }
    // Counts decoded bytes, not packed ones, so the rate compares with zlib's.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(im.raw.size()));
}

void BM_ZlibInflate(benchmark::State &state) {
    Image &im = TheImage(int32_t(state.range(0)));
    size_t size = im.raw.size();
    for (auto _ : state) {
        std::vector<uint8_t> out(size);
        // Reset on each pass because uncompress overwrites n with the length it produced.
        uLongf n = uLongf(size);
        if (uncompress(out.data(), &n, im.deflated.data(), uLong(im.deflated.size())) != Z_OK) {
            state.SkipWithError("inflate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_BitdRawDecode)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BitdCompressedDecode)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibInflate)->Arg(8)->Arg(32)->Unit(benchmark::kMicrosecond);

// The first two names must match the registered function plus its Arg; an unmatched or failed
// benchmark yields time 0 and prints n/a.
const char *const kPairs[][4] = {
    {"BM_BitdRawDecode/8", "BM_Memcpy/8", "raw BITD 8-bit", "memcpy"},
    {"BM_BitdRawDecode/32", "BM_Memcpy/32", "raw BITD 32-bit", "memcpy"},
    {"BM_BitdCompressedDecode/8", "BM_ZlibInflate/8", "compressed BITD 8-bit", "zlib inflate"},
    {"BM_BitdCompressedDecode/32", "BM_ZlibInflate/32", "compressed BITD 32-bit", "zlib inflate"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Bitmap data", kPairs); }
