// Draws arbitrary geometry through every drawing path into a small image:
// rect and quad copies with any mode, level, colours and mask, shapes, the
// coverage blitter with arbitrary mask bytes, and sprite channels with any
// ink, geometry and hit tests. Nothing may be written outside the image or
// outside the port's clip, and nothing may crash or hang.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "score/blitter.h"
#include "score/inks.h"
#include "score/sprite_channels.h"
#include "score/sprite_draw.h"

#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "platform/gfx.h"

namespace {

// The readers share one cursor, `at`, so the order of the calls below decides which input byte
// feeds which value. Adding, dropping or moving a read changes what a saved input does.
struct Bytes : FuzzBytes {
    // Mostly small coordinates, sometimes any 32-bit value.
    int32_t Coord() { return SmallOrAny(200, 48, -12); }
    double Real() { return SmallOrAnyReal<double>(); }
};

const int32_t kDepths[] = {1, 2, 4, 8, 16, 24, 32};

// Makes an image from depth, width and height bytes, then fills its pixel store with raw input.
// The bytes 3, 25 and 0 give 8 bits a pixel, 6 pixels wide (25 % 20 + 1) and 1 high. Returns null
// if the image can't be made, and the entry point then skips the drawing.
KvlImage *MakeImage(Bytes &in, KvlColorTable *table) {
    int32_t depth = kDepths[in.U8() % 7];
    int32_t w = 1 + static_cast<int32_t>(in.U8() % 20), h = 1 + static_cast<int32_t>(in.U8() % 20);
    KvlImage *image = KvlImageNew(w, h, depth);
    if (image == nullptr) return nullptr;
    // Only depths up to 8 get the colour table; 16, 24 and 32 are attached with none.
    KvlImageAttach(image, nullptr, depth <= 8 ? table : nullptr);
    uint8_t *p = static_cast<uint8_t *>(KvlHandleData(image->pixels));
    size_t n = KvlGetHandleSize(image->pixels);
    // The raw store is filled, not pixel by pixel, and filling stops where the input ends, so a
    // short input still gives a usable image.
    for (size_t i = 0; i < n && in.at < in.size; ++i) p[i] = static_cast<uint8_t>(in.U8());
    return image;
}

// Nothing orders the edges, so a rect may be empty, inverted or far outside the image. The braces
// make the four reads happen from left to right.
KvlRect Rect(Bytes &in) { return {in.Coord(), in.Coord(), in.Coord(), in.Coord()}; }

// The image bytes outside the clip must not change.
struct Guard {
    // Borrowed, so the image must outlive the guard.
    KvlImage *image;
    KvlRect clip;
    std::vector<uint32_t> before;
    // The picture is taken on construction, so a guard has to be made after the clip is known and
    // before the first draw.
    explicit Guard(KvlImage *i, const KvlRect &c) : image(i), clip(c) { before = Snapshot(); }
    // Reads one value a pixel, row by row from the top, whatever the depth. It opens and closes
    // the image's pixels itself, so callers don't hold them open around it.
    std::vector<uint32_t> Snapshot() const {
        std::vector<uint32_t> v;
        KvlPixels p{};
        if (!KvlImageBeginPixels(image, &p)) return v;
        for (int32_t y = 0; y < p.height; ++y)
            for (int32_t x = 0; x < p.width; ++x) v.push_back(KvlPixelGet(p, x, y));
        KvlImageEndPixels(image);
        return v;
    }
    // Takes a second snapshot and compares it with the first, pixel by pixel. Changes inside the
    // clip are not judged, only those outside it.
    void Verify() const {
        std::vector<uint32_t> after = Snapshot();
        Check(after.size() == before.size());
        for (int32_t y = 0; y < image->height; ++y)
            for (int32_t x = 0; x < image->width; ++x) {
                // Right and bottom are exclusive: a clip from 2 to 5 lets columns 2, 3 and 4
                // change. An inverted clip contains no pixel, so then the whole image must stay as
                // it was.
                bool inside = x >= clip.left && x < clip.right && y >= clip.top && y < clip.bottom;
                // The index follows the push order in Snapshot: in an image 20 wide, x 3 and y 2
                // is entry 43.
                size_t i = static_cast<size_t>(y) * static_cast<size_t>(image->width) + static_cast<size_t>(x);
                if (!inside) Check(after[i] == before[i]);
            }
    }
};

// Starts from the defaults of one of 21 modes, then overwrites the level and colours with input.
// The modulus has to follow the length of the table.
KvlTransfer Transfer(Bytes &in) {
    static const int32_t kModes[] = {0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 3, 99};
    KvlTransfer t = KvlTransferOf(kModes[in.U8() % 21]);
    // Gives -20 to 279, so levels below zero are tried too.
    t.level = static_cast<int32_t>(in.U16() % 300) - 20;
    t.fore = in.U32();
    t.back = in.U32();
    t.transparent = in.U32();
    t.lighten = in.U32();
    t.darken = in.U32();
    return t;
}

// Draws one operation through a port with an arbitrary clip and checks that nothing outside that
// clip changed. The source image also supplies the mask or matte and the tile.
void DrawCase(Bytes &in, KvlImage *dst, KvlImage *src) {
    KvlPort *port = KvlPortNew(dst);
    if (port == nullptr) return;
    KvlRect clip = Rect(in);
    KvlPortSetClip(port, clip);
    // The clip isn't cut to the image first; that does no harm, because the guard only visits
    // pixels the image has.
    Guard guard(dst, clip);
    KvlTransfer t = Transfer(in);
    KvlRegion *mask = nullptr;
    // An odd first byte makes a mask. Otherwise a second byte is read, and if that is even the
    // mask stays null, which the calls below then receive.
    if (in.U8() & 1) mask = KvlMakeMask(src);
    else if (in.U8() & 1) mask = KvlMakeMatte(src);
    switch (in.U8() % 8) {
    case 0: KvlTransferRect(port, Rect(in), src, Rect(in), mask, in.Coord(), in.Coord(), t); break;
    case 1: {
        KvlQuad q;
        for (KvlPointF &p : q.p) p = {in.Real(), in.Real()};
        KvlTransferQuad(port, q, src, Rect(in), mask, in.Coord(), in.Coord(), t);
        break;
    }
    case 2: {
        KvlPattern pat;
        for (uint8_t &r : pat.rows) r = static_cast<uint8_t>(in.U8());
        KvlFillShape(port, static_cast<int32_t>(in.U8() % 6), Rect(in), in.Coord(), in.U8() & 1 ? &pat : nullptr, t);
        break;
    }
    case 3:
        // The frame's thickness runs from -2 to 17, so zero and negative ones are tried.
        KvlFrameShape(port, static_cast<int32_t>(in.U8() % 6), Rect(in), in.Coord(),
                      static_cast<int32_t>(in.U8() % 20) - 2, t);
        break;
    case 4: KvlInvertShape(port, static_cast<int32_t>(in.U8() % 6), Rect(in), in.Coord()); break;
    case 5: KvlFillShapeTile(port, static_cast<int32_t>(in.U8() % 5), Rect(in), in.Coord(), src, Rect(in), t); break;
    case 6: KvlFillRect(port, Rect(in), in.U32(), t); break;
    default: KvlInvertRegion(port, mask); break;
    }
    // Compared before anything is released; the guard reads the image directly and doesn't need
    // the port.
    guard.Verify();
    KvlRegionDispose(mask);
    KvlPortDispose(port);
}

// Calls the coverage blitter directly, with no port and so no port clip. What may change is
// therefore worked out here as the destination rect cut to the image.
void BlitCase(Bytes &in, KvlImage *dst, KvlImage *src, const KvlInverseTable *inverse) {
    KvlPixels d{}, s{};
    if (!KvlImageBeginPixels(dst, &d)) return;
    KvlRect dstRect = Rect(in), srcRect = Rect(in);
    // The source's pixels are opened last, only if the input asks for them and the depth is 8.
    // `useSource` thus also records whether they must be closed again below.
    bool useSource = (in.U8() & 1) && src->depth == 8 && KvlImageBeginPixels(src, &s);
    if (in.U8() & 1) d.inverse = inverse;
    BlitterTransfer t{in.U8() & 1 ? 4u : 10u, in.U16() % 300, {{0, 0, 0, 0}}, {0, 0}};
    ColourRecord colour{{static_cast<uint8_t>(in.U8()), static_cast<uint8_t>(in.U8()), static_cast<uint8_t>(in.U8()),
                         static_cast<uint8_t>(in.U8() & 1)}};
    // The rest of the input is the coverage mask.
    const uint8_t *mask = in.data + in.at;
    // Nothing ties this size to the destination rect: the mask may be empty, too short or too
    // long. It points into the input itself and is not a copy.
    size_t maskSize = in.size - in.at;
    KvlRect clip{};
    KvlRectIntersect(dstRect, {0, 0, dst->width, dst->height}, &clip);
    // Closed here because the guard opens and closes the same image for its snapshot; the blit
    // then opens it afresh.
    KvlImageEndPixels(dst);
    Guard guard(dst, clip);
    KvlImageBeginPixels(dst, &d);
    if (in.U8() & 1) d.inverse = inverse;
    BlitCoverage(d, dstRect, useSource ? &s : nullptr, &srcRect, mask, maskSize, t, colour);
    KvlImageEndPixels(dst);
    if (useSource) KvlImageEndPixels(src);
    guard.Verify();
    // The mask took all that was left, so the cursor moves to the end.
    in.at = in.size;
}

// Builds two sprites from the input, draws both on a stage of their own, then uses the same two
// channels for the intersection, hit and draw order checks.
void SpriteCase(Bytes &in, KvlImage *matteSource) {
    SpriteChannel ch[2]{};
    SpriteMemberGeometry member[2]{};
    for (int i = 0; i < 2; ++i) {
        SpriteChannel &c = ch[i];
        c.ink = static_cast<uint8_t>(in.U8());
        c.blend = static_cast<uint8_t>(in.U8());
        c.lineByte = static_cast<uint8_t>(in.U8());
        c.scoreFlags = static_cast<uint8_t>(in.U8());
        c.locH = in.Coord();
        c.locV = in.Coord();
        c.width = in.Coord();
        c.height = in.Coord();
        // Half the time any 32-bit value, otherwise 0 to 65535; the skew is read the same way.
        c.rotation = in.U8() & 1 ? in.I32() : static_cast<int32_t>(in.U16());
        c.skew = in.U8() & 1 ? in.I32() : static_cast<int32_t>(in.U16());
        c.spriteType = static_cast<int32_t>(in.U8() % 23);
        // Derived from the type rather than read, so that the two agree.
        c.drawKind = DrawKindOfSpriteType(c.spriteType);
        c.channelIndex = i;
        c.zOrder = in.Coord();
        c.eventFlags = in.U8();
        c.displayFlags = in.U8() & 7;
        if (in.U8() & 1) {
            c.stateFlags |= kSpriteExplicitQuad;
            for (KvlPointF &p : c.explicitQuad.p) p = {in.Real(), in.Real()};
        }
        SpriteMemberGeometry &m = member[i];
        m.present = static_cast<int32_t>(in.U8() & 1);
        m.type = in.U8() % 16;
        m.width = in.Coord();
        m.height = in.Coord();
        m.regX = in.Coord();
        m.regY = in.Coord();
        m.caps = MemberGeometryCaps(m.present, m.type, in.U8());
        // Called once the channel and member are filled, since it works from both.
        ComputeSpriteGeometry(&c, &m, nullptr);
        InkContext ink{static_cast<int32_t>(in.U8() & 1), static_cast<int32_t>(in.U8() % 16),
                       static_cast<int32_t>(in.U8() % 40)};
        uint32_t flags = PrepareSpriteInk(&c, static_cast<int32_t>(in.U8() & 1), ink);
        // Only bits 0, 4 and 5 (0x31) may come back, and a blend level of 256 is still allowed.
        Check((flags & ~0x31u) == 0 && c.blendLevel <= 256);
        Check(KvlTransferModeKnown(static_cast<int32_t>(c.transferMode)));
        SpriteRectGeometry g{c.locH, c.locV, c.width, c.height, in.Real(), in.Real()};
        GeometryFromRect(&m, {in.Coord(), in.Coord(), in.Coord(), in.Coord()}, static_cast<int32_t>(in.U8() & 1),
                         static_cast<int32_t>(in.U8() & 1), &g);
    }
    // Both sprites drawn into a small stage, as a draw pass would.
    KvlImage *stage = KvlImageNew(16, 12, 32);
    // If the stage fails, the port stays null and the drawing is skipped, but the rest of the case
    // still runs.
    KvlPort *port = stage != nullptr ? KvlPortNew(stage) : nullptr;
    if (port != nullptr) {
        KvlPattern patterns[kBuiltinPatterns] = {};
        // Answers any tile index with the image passed as the context. Its rect starts at (-3,
        // -1), so the tile reaches beyond the image's top left.
        auto tile = [](void *context, int32_t, KvlImage **image, KvlRect *rect) {
            *image = static_cast<KvlImage *>(context);
            *rect = {-3, -1, (*image)->width, (*image)->height};
            return int32_t{1};
        };
        SpriteDrawContext ctx{port, nullptr, patterns, tile, matteSource};
        KvlRegion *region = in.U8() & 1 ? KvlMakeMask(matteSource) : nullptr;
        for (int i = 0; i < 2; ++i) {
            // Drawing a sprite may narrow the port's clip but has to put it back; the left and
            // right edges are compared after the three calls.
            KvlRect before = port->clip;
            DrawShapeWith(ctx, &ch[i], static_cast<int32_t>(in.U8() % 17), static_cast<int32_t>(in.U8() % 70));
            DrawShapeHiliteWith(ctx, &ch[i], static_cast<int32_t>(in.U8() % 17));
            DrawImageSprite(ctx, &ch[i], matteSource, Rect(in), region, in.Coord(), in.Coord());
            Check(port->clip.left == before.left && port->clip.right == before.right);
        }
        KvlRegionDispose(region);
    }
    KvlPortDispose(port);
    KvlImageDispose(stage);

    // Mattes only where a member box of modest size exists.
    KvlRegion *matte = KvlMakeMatte(matteSource);
    const KvlRegion *ma = nullptr, *mb = nullptr;
    // The edges are widened first, as their difference may not fit 32 bits: from -2000000000 to
    // 2000000000 is 4000000000. Inverted boxes count as small.
    auto small = [](const SpriteChannel &c) {
        return int64_t{c.memberRect.right} - c.memberRect.left <= 64 &&
               int64_t{c.memberRect.bottom} - c.memberRect.top <= 64;
    };
    if ((in.U8() & 1) && small(ch[0])) ma = matte;
    if ((in.U8() & 1) && small(ch[1])) mb = matte;
    int32_t meet = SpritesIntersect(&ch[0], ma, &ch[1], mb);
    int32_t within = SpriteWithinSprite(&ch[0], ma, &ch[1], mb);
    Check(meet == 0 || meet == 1);
    Check(within == 0 || within == 1);
    // Channels alternate 0, 1, 0, 1. The result is unused, so these calls only have to return.
    for (int k = 0; k < 4; ++k) {
        int32_t x = in.Coord(), y = in.Coord();
        HitTestSpriteAtPointWith(&ch[k & 1], matte, x, y, in.U16());
    }
    // Six steps on two channels: one may be added again with another depth, or removed when it
    // isn't listed.
    DrawOrderList order{};
    for (int k = 0; k < 6; ++k) {
        SpriteChannel &c = ch[k & 1];
        // With four depths, ties are common. The check below wants strictly rising keys, so equal
        // depths still need distinct keys and no channel may be listed twice.
        c.zOrder = static_cast<int32_t>(in.U8() % 4);
        if (in.U8() & 1) DrawOrderUpdate(&order, &c);
        else DrawOrderRemove(&order, &c);
        for (int32_t i = 1; i < order.count; ++i)
            Check(CompareDrawOrderKeys(order.entries[i - 1], order.entries[i]) < 0);
    }
    DrawOrderDispose(&order);
    KvlRegionDispose(matte);
}

} // namespace

// Builds the colour table, perhaps its inverse, and two images, then spends the remaining input on
// one of the three cases.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Bytes in{data, size};
    // One byte gives 1 to 256 entries.
    KvlColorTable *table = KvlColorTableNew(1 + static_cast<int32_t>(in.U8()));
    if (table == nullptr) return 0;
    // Sets only every 17th entry, at most 16 (0, 17, up to 255), to leave input for the images and
    // drawing.
    for (int32_t i = 0; i < table->count && in.at < in.size; i += 17)
        table->entries[i] = {static_cast<uint16_t>(in.U16()), static_cast<uint16_t>(in.U16()),
                             static_cast<uint16_t>(in.U16())};
    KvlInverseTable *inverse = in.U8() == 0x5A ? KvlInverseTableNew(table) : nullptr; // slow to make: seldom
    KvlImage *dst = MakeImage(in, table);
    KvlImage *src = MakeImage(in, table);
    if (dst != nullptr && src != nullptr) {
        switch (in.U8() % 3) {
        case 0: DrawCase(in, dst, src); break;
        case 1: BlitCase(in, dst, src, inverse); break;
        default: SpriteCase(in, src); break;
        }
    }
    // Images go before the table, which they may be attached to.
    KvlImageDispose(dst);
    KvlImageDispose(src);
    KvlInverseTableDispose(inverse);
    KvlColorTableDispose(table);
    return 0;
}
