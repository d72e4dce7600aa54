// The ink blit as Annexes reach it: surfaces of an Annex's own (any header,
// rows that the header describes), engine images, any rects, inks, blends,
// colours, masks and corner transforms. Nothing may be written outside the
// destination's pixels (the rows' padding and a guard after them stay as
// they were), and nothing may crash or hang.
#include <cstdint>
#include <cstring>
#include <vector>

#include "zem/annex/annex_calls.h"
#include "zem/annex/ink_blit.h"

#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "platform/image.h"

namespace {

struct Bytes : FuzzBytes {
    int32_t Coord() { return SmallOrAny(220, 40, -8); }
    float Real() { return SmallOrAnyReal<float>(); }
};

constexpr uint8_t kGuard = 0xA5;

// A surface of the Annex's own: its header from the input (sometimes one
// that does not describe its rows), its rows allocated as the header says,
// padding and a guard after them.
struct OwnSurface {
    SnvBitmapHeader header{};
    std::vector<uint8_t> pixels;
    SnvGraphicDescriptor descriptor{};
    size_t used = 0;
    explicit OwnSurface(Bytes &in) {
        static const int32_t kDepths[] = {16, 24, 32, 8, 1, 0};
        header.size = in.U8() % 4 == 0 ? in.U8() : sizeof header;
        header.width = static_cast<int32_t>(in.U8() % 24) - 2;
        header.height = static_cast<int32_t>(in.U8() % 24) - 2;
        header.bitsPerPixel = kDepths[in.U8() % 6];
        const int32_t minimum =
            header.width > 0 && header.bitsPerPixel > 0 ? (header.width * header.bitsPerPixel + 7) / 8 : 0;
        header.rowBytes = minimum + static_cast<int32_t>(in.U8() % 8) - 2;
        header.alphaBits = in.U8() % 3 == 0 ? 8 : 0;
        const int64_t rows = header.height > 0 ? header.height : 0;
        const int64_t rowBytes = header.rowBytes > 0 ? header.rowBytes : 0;
        used = static_cast<size_t>(rows * rowBytes);
        pixels.assign(used + 64, kGuard);
        for (size_t i = 0; i < used; ++i) pixels[i] = static_cast<uint8_t>(in.U8());
        descriptor.kind = in.U8() % 8 == 0 ? SNV_GRAPHIC_WINDOW : SNV_GRAPHIC_BITMAP;
        descriptor.word1 = pixels.data();
        descriptor.handle = &header;
    }
    bool GuardKept() const {
        for (size_t i = used; i < pixels.size(); ++i)
            if (pixels[i] != kGuard) return false;
        return true;
    }
};

SnvRect Rect(Bytes &in) { return {in.Coord(), in.Coord(), in.Coord(), in.Coord()}; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in{data, size};
    KvlImage *stage = KvlImageNew(1 + static_cast<int32_t>(in.U8() % 24), 1 + static_cast<int32_t>(in.U8() % 24), 32);
    if (stage == nullptr) return 0;
    SurfaceRecord engine{};
    Check(BeginImageAccess(stage, &engine) == SNV_OK);
    const int32_t steps = 1 + static_cast<int32_t>(in.U8() % 6);
    for (int32_t step = 0; step < steps && in.at < in.size; ++step) {
        OwnSurface own(in), mask(in);
        const uint32_t roles = in.U8();
        // Source and destination: the Annex's own surface or the stage.
        const SnvGraphicDescriptor *source = roles & 1 ? &own.descriptor : &engine.descriptor;
        const SnvGraphicDescriptor *destination = roles & 2 ? &own.descriptor : &engine.descriptor;
        const SnvRect from = Rect(in), to = Rect(in);
        InkBlitColours colours = DefaultInkBlitColours();
        for (int i = 0; i < 4; ++i) colours.fore[i] = static_cast<uint8_t>(in.U8());
        for (int i = 0; i < 4; ++i) colours.back[i] = static_cast<uint8_t>(in.U8());
        colours.blendLevel = in.U8() % 4 == 0 ? in.U32() : in.U8();
        colours.blendFlag = in.U8() & 1;
        float transform[8];
        for (float &f : transform) f = in.Real();
        static const int32_t kInks[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 99, -1};
        const int32_t ink = kInks[in.U8() % (sizeof kInks / sizeof kInks[0])];
        const SnvResult r =
            InkBlit(source, destination, roles & 4 ? nullptr : &from, &to, ink, roles & 8 ? &colours : nullptr,
                    roles & 16 ? transform : nullptr, roles & 32 ? &mask.descriptor : nullptr, 0);
        Check(r == SNV_OK || r == SNV_E_REFUSED);
        Check(own.GuardKept());
        Check(mask.GuardKept());
    }
    EndImageAccess(&engine);
    KvlImageDispose(stage);
    return 0;
}
