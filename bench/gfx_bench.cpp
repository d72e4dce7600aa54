// The drawing layer's inks on a 640 x 480 x 32 image beside their peers:
// copy against memcpy of the same bytes, and a 50% blend against pixman's
// OVER with a solid mask on the same pixels (pixman loaded at run time).
#include <cstring>
#include <dlfcn.h>
#include <vector>

#include "bench_support.h"
#include "platform/gfx.h"

namespace {

// Measures whole-frame transfers between two 32-bit images. Each benchmark makes its own Frame,
// whose constructor fills source and destination with fixed patterns, so our transfers and their
// peers start from identical pixels. Our side goes through KvlTransferRect and the port over dst;
// memcpy and pixman work directly on the pixel memory of the same kind of Frame. The pairs listed
// at the end are compared by main after separate runs.
constexpr int kW = 640, kH = 480;

struct Frame {
    KvlImage *src = KvlImageNew(kW, kH, 32), *dst = KvlImageNew(kW, kH, 32);
    // Declared after dst because it is made over that image; the destructor likewise disposes of
    // the port before the images.
    KvlPort *port = KvlPortNew(dst);
    Frame() {
        auto *s = static_cast<uint32_t *>(KvlHandleData(src->pixels));
        auto *d = static_cast<uint32_t *>(KvlHandleData(dst->pixels));
        for (int i = 0; i < kW * kH; ++i) {
            // The product wraps modulo 2^32 and the mask clears the unused top byte: i = 1 gives
            // 0x3779B1. The loop treats the image as one run of pixels, which requires rows of
            // exactly 2560 bytes.
            s[i] = uint32_t(i * 2654435761u) & 0xFFFFFF;
            d[i] = uint32_t(i * 40503u) & 0xFFFFFF;
        }
    }
    ~Frame() {
        KvlPortDispose(port);
        KvlImageDispose(src);
        KvlImageDispose(dst);
    }
};

void BM_CopyInk(benchmark::State &state) {
    Frame f;
    KvlTransfer t = KvlTransferOf(kKvlModeCopy);
    for (auto _ : state) {
        KvlTransferRect(f.port, {0, 0, kW, kH}, f.src, {0, 0, kW, kH}, nullptr, 0, 0, t);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_MemcpyFrame(benchmark::State &state) {
    Frame f;
    for (auto _ : state) {
        // The size comes from rowBytes, so whole rows are copied; src and dst have equal
        // dimensions and depth.
        std::memcpy(KvlHandleData(f.dst->pixels), KvlHandleData(f.src->pixels), size_t(f.src->rowBytes) * kH);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kW * kH * 4);
}

void BM_BlendInk(benchmark::State &state) {
    Frame f;
    KvlTransfer t = KvlTransferOf(kKvlModeBlend);
    // The same weight as the 0x8080 mask alpha on the pixman side, since 0x8080 / 0xFFFF equals
    // 128 / 255.
    t.level = 128;
    for (auto _ : state) {
        KvlTransferRect(f.port, {0, 0, kW, kH}, f.src, {0, 0, kW, kH}, nullptr, 0, 0, t);
        benchmark::ClobberMemory();
    }
}

struct Pixman {
    void *lib = dlopen("libpixman-1.so.0", RTLD_NOW);
    struct Colour {
        uint16_t red, green, blue, alpha;
    };
    void *(*create)(uint32_t, int, int, uint32_t *, int) =
        lib ? reinterpret_cast<void *(*)(uint32_t, int, int, uint32_t *, int)>(dlsym(lib, "pixman_image_create_bits"))
            : nullptr;
    void *(*solid)(const Colour *) =
        lib ? reinterpret_cast<void *(*)(const Colour *)>(dlsym(lib, "pixman_image_create_solid_fill")) : nullptr;
    void (*composite)(int, void *, void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t) =
        lib ? reinterpret_cast<void (*)(int, void *, void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t,
                                        int32_t, int32_t, int32_t)>(dlsym(lib, "pixman_image_composite32"))
            : nullptr;
    int (*unref)(void *) = lib ? reinterpret_cast<int (*)(void *)>(dlsym(lib, "pixman_image_unref")) : nullptr;
    bool Ready() const { return create && solid && composite && unref; }
};

void BM_PixmanOverSolidMask(benchmark::State &state) {
    Pixman p;
    if (!p.Ready()) {
        state.SkipWithError("libpixman-1.so.0 is not installed");
        return;
    }
    Frame f;
    const uint32_t x8r8g8b8 = 0x20020888;
    void *src = p.create(x8r8g8b8, kW, kH, static_cast<uint32_t *>(KvlHandleData(f.src->pixels)), f.src->rowBytes);
    void *dst = p.create(x8r8g8b8, kW, kH, static_cast<uint32_t *>(KvlHandleData(f.dst->pixels)), f.dst->rowBytes);
    Pixman::Colour half{0, 0, 0, 0x8080};
    void *mask = p.solid(&half);
    // The destination is not refilled between iterations, so each pass blends onto the previous
    // result; BM_BlendInk runs the same way.
    for (auto _ : state) {
        p.composite(3 /* OVER */, src, mask, dst, 0, 0, 0, 0, 0, 0, kW, kH);
        benchmark::ClobberMemory();
    }
    // The images borrow the pixels of f, so they are released before f is destroyed on return.
    p.unref(mask);
    p.unref(src);
    p.unref(dst);
}

BENCHMARK(BM_CopyInk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlendInk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PixmanOverSolidMask)->Unit(benchmark::kMicrosecond);

const char *const kPairs[][4] = {
    {"BM_CopyInk", "BM_MemcpyFrame", "copy ink 640x480x32", "memcpy"},
    {"BM_BlendInk", "BM_PixmanOverSolidMask", "blend 50%", "pixman OVER solid mask"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "Inks", kPairs); }
