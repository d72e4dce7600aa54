// Every transfer mode at every source and destination depth against a
// computation written here from the modes' definitions: pixels are decoded
// to colours, combined component by component, and encoded back with a
// brute-force nearest-colour search. Where pixman has the same operator it is
// asked too (loaded at run time, as the benchmarks load their peers).
#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/gfx.h"

namespace {

// ---- the reference -------------------------------------------------------------

struct Rgb {
    // Red, green and blue, each 0 to 255 once split. They are ints so that sums and differences in
    // Reference may leave the byte range before a case folds or clamps them.
    int c[3];
};
Rgb Split(uint32_t v) { return {{int(v >> 16 & 255), int(v >> 8 & 255), int(v & 255)}}; }
// Nothing is masked here, so each component must already lie in 0 to 255 or it would spill into
// its neighbour. Every case in Reference keeps to that range.
uint32_t Join(const Rgb &x) { return uint32_t(x.c[0]) << 16 | uint32_t(x.c[1]) << 8 | uint32_t(x.c[2]); }

// Returns false where the destination is left alone.
bool Reference(int mode, uint32_t sv, uint32_t dv, const KvlTransfer &t, uint32_t *out) {
    Rgb s = Split(sv), d = Split(dv), r{}, L = Split(t.lighten), D = Split(t.darken);
    const bool white = sv == 0xFFFFFF, black = sv == 0, transparent = sv == (t.transparent & 0xFFFFFF);
    // The level counts in 256ths, so 256 is all source and 0 all destination; values outside are
    // pulled to the nearer end.
    int level = std::clamp(t.level, 0, 256);
    for (int i = 0; i < 3; ++i) {
        int a = s.c[i], b = d.c[i];
        switch (mode) {
        case 0:
        case 2:
        case 4: r.c[i] = a; break;
        case 1:
        case 5: r.c[i] = 255 - a; break;
        case 6: r.c[i] = b ^ (255 - a); break;
        case 7: r.c[i] = b ^ a; break;
        case 8: r.c[i] = b | (255 - a); break;
        case 9: r.c[i] = b | a; break;
        case 10:
        // The weights add up to 256 and the 128 rounds to nearest. With a = 255, b = 0 and level
        // 77 this is 19763 / 256 = 77; at level 256 it gives back a exactly.
        case 12: r.c[i] = (a * level + b * (256 - level) + 128) / 256; break;
        // Wraps where mode 18 pins: 128 + 128 gives 0 here and 255 there.
        case 14: r.c[i] = (a + b) % 256; break;
        // The 256 is added first because % keeps the sign of a negative dividend. With b = 16 and
        // a = 32 the result is 240.
        case 16: r.c[i] = (b - a + 256) % 256; break;
        case 18: r.c[i] = std::min(255, a + b); break;
        case 20: r.c[i] = std::max(0, b - a); break;
        case 22: r.c[i] = std::min(a, b); break;
        case 24: r.c[i] = std::max(a, b); break;
        // The source is scaled by the lighten colour before the larger is taken, so a source of
        // 255 under a lighten component of 128 counts as 128. A white lighten colour makes this
        // the same as mode 24.
        case 26: r.c[i] = std::max(b, a * L.c[i] / 255); break;
        // The mirror of mode 26: the darken colour lifts the source towards white before the
        // smaller is taken. A darken component of 64 turns a source of 0 into 64; a black darken
        // colour makes this the same as mode 22.
        case 28: r.c[i] = std::min(b, 255 - (255 - a) * (255 - D.c[i]) / 255); break;
        default: return false;
        }
    }
    // These tests look at the whole source colour, not at one component, so they stand outside the
    // loop. Returning here leaves *out unwritten, and the caller must then expect the old stored
    // value.
    if ((mode == 2 || mode == 12) && transparent) return false;
    if (mode == 4 && white) return false;
    if (mode == 5 && black) return false;
    if ((mode == 10 || mode == 12) && level == 0) return false;
    *out = Join(r);
    return true;
}

// A table whose first entry is white and last black, colours between.
KvlColorTable *TestTable(int count) {
    KvlColorTable *t = KvlColorTableNew(count);
    for (int i = 0; i < count; ++i) {
        // Multiplying by 257 spreads a byte over 16 bits (255 becomes 65535), and the shift by 8
        // in Decode gets the same byte back. The odd factors give a different value for each index
        // below 256, so the entries between the ends differ from one another.
        uint16_t r = uint16_t((i * 97 % 256) * 257), g = uint16_t((i * 53 % 256) * 257),
                 b = uint16_t((i * 31 % 256) * 257);
        // Index 0 would come out black from the formula; making it white and the last entry black
        // leaves both ends known to Values and to the transparent colour variants.
        if (i == 0) r = g = b = 65535;
        if (i == count - 1) r = g = b = 0;
        t->entries[i] = {r, g, b};
    }
    return t;
}

// Turns a stored value into 0xRRGGBB. The table is read only at the indexed depths 2, 4 and 8; at
// the others it is null.
uint32_t Decode(int depth, const KvlColorTable *table, uint32_t v) {
    switch (depth) {
    case 1: return v ? 0 : 0xFFFFFF;
    case 16: {
        // Repeats the top bits in the low ones so the range is filled: 31 becomes 255, 0 stays 0,
        // and 16 becomes 132. The shift by 3 in Encode undoes it exactly.
        auto w = [](uint32_t x) { return (x << 3) | (x >> 2); };
        return w(v >> 10 & 31) << 16 | w(v >> 5 & 31) << 8 | w(v & 31);
    }
    case 24:
    case 32: return v;
    default: {
        const KvlColour &c = table->entries[v];
        return uint32_t(c.red >> 8) << 16 | uint32_t(c.green >> 8) << 8 | uint32_t(c.blue >> 8);
    }
    }
}

// The inverse of Decode for colours the depth can hold, and the choice of the closest stored value
// for those it can't.
uint32_t Encode(int depth, const KvlColorTable *table, uint32_t rgb) {
    Rgb x = Split(rgb);
    switch (depth) {
    // Set means black. The components add up to at most 765, and a sum of 384 still counts as
    // dark, so 0x808080 becomes 1 and anything brighter in sum becomes 0.
    case 1: return x.c[0] + x.c[1] + x.c[2] < 385 ? 1 : 0;
    case 16: return uint32_t(x.c[0] >> 3) << 10 | uint32_t(x.c[1] >> 3) << 5 | uint32_t(x.c[2] >> 3);
    case 24:
    case 32: return rgb;
    default: {
        int best = 0;
        long long bestD = -1;
        // Bounded by both the table and the depth, so the index found always has an entry and fits
        // in a pixel.
        for (int i = 0; i < std::min(table->count, 1 << depth); ++i) {
            const KvlColour &c = table->entries[i];
            // Compared at 16 bits a component. One difference can reach 65535, whose square is too
            // large for an int, hence the long long.
            long long dr = c.red - x.c[0] * 257, dg = c.green - x.c[1] * 257, db = c.blue - x.c[2] * 257;
            long long dist = dr * dr + dg * dg + db * db;
            // The strict comparison keeps the lowest index when two entries are equally near.
            if (bestD < 0 || dist < bestD) {
                bestD = dist;
                best = i;
            }
        }
        return uint32_t(best);
    }
    }
}

// Stored values worth trying at a depth: both ends of the table (white and
// black), and a few between.
std::vector<uint32_t> Values(int depth) {
    // The first two values must stay white and black in that order at every depth, as the mode
    // test takes its transparent colour from positions 0 and 1.
    switch (depth) {
    case 1: return {0, 1};
    case 16: return {0x7FFF, 0, 0x4210, 0x7C00, 0x03E0, 0x1234};
    case 24:
    case 32: return {0xFFFFFF, 0x000000, 0x808080, 0x7F7F7F, 0xFF0000, 0x12F0A5, 0x010203};
    default: {
        uint32_t top = (1u << depth) - 1;
        // At depth 2 this is 0, 3, 1, 1: the repeated value only repeats a pixel.
        std::vector<uint32_t> v{0, top, 1, top / 2};
        if (depth == 8) v.insert(v.end(), {7, 100, 200});
        return v;
    }
    }
}

// A one-row image that owns its pixels and its table. The image is disposed before the table
// attached to it; pass it by reference, since a copy would dispose both again.
struct Image {
    KvlImage *image;
    KvlColorTable *table;
    explicit Image(int depth, int width) {
        table = depth > 1 && depth <= 8 ? TestTable(1 << depth) : nullptr;
        image = KvlImageNew(width, 1, depth);
        KvlImageAttach(image, nullptr, table);
    }
    ~Image() {
        KvlImageDispose(image);
        KvlColorTableDispose(table);
    }
    void Set(int x, uint32_t v) {
        // Each access opens and closes its own pair of calls, so no pixel access is still open
        // when a transfer runs on the image.
        KvlPixels p{};
        KvlImageBeginPixels(image, &p);
        KvlPixelSet(p, x, 0, v);
        KvlImageEndPixels(image);
    }
    uint32_t Get(int x) {
        KvlPixels p{};
        KvlImageBeginPixels(image, &p);
        uint32_t v = KvlPixelGet(p, x, 0);
        KvlImageEndPixels(image);
        return v;
    }
};

struct ModeCase {
    int mode;
    int level;
    const char *what;
};

// Modes with the settings that matter to them.
const ModeCase kModeCases[] = {
    {0, 256, "copy"},
    {1, 256, "not copy"},
    {2, 256, "background transparent"},
    {4, 256, "transparent"},
    {5, 256, "not transparent"},
    {6, 256, "reverse"},
    {7, 256, "not reverse"},
    {8, 256, "ghost"},
    {9, 256, "not ghost"},
    {10, 0, "blend 0"},
    {10, 128, "blend half"},
    {10, 256, "blend full"},
    {10, 77, "blend 30%"},
    {12, 128, "blend transparent"},
    {12, 0, "blend transparent 0"},
    {14, 256, "add"},
    {16, 256, "subtract"},
    {18, 256, "add pin"},
    {20, 256, "subtract pin"},
    {22, 256, "darkest"},
    {24, 256, "lightest"},
    {26, 256, "lighten"},
    {28, 256, "darken"},
};

const int kDepths[] = {1, 2, 4, 8, 16, 24, 32};

TEST(TransferModes, EveryModeAtEveryDepthMatchesItsDefinition) {
    for (const ModeCase &mc : kModeCases)
        for (int sd : kDepths)
            for (int dd : kDepths) {
                std::vector<uint32_t> sv = Values(sd), dv = Values(dd);
                // One pixel for each pair of source and destination values. Pixel i * dv.size() +
                // j holds pair (i, j), so with seven destination values pair (2, 3) sits at 17;
                // the check below uses the same formula.
                const int n = int(sv.size() * dv.size());
                Image src(sd, n), dst(dd, n);
                for (size_t i = 0; i < sv.size(); ++i)
                    for (size_t j = 0; j < dv.size(); ++j) {
                        src.Set(int(i * dv.size() + j), sv[i]);
                        dst.Set(int(i * dv.size() + j), dv[j]);
                    }
                // The transparent colour is the source's first or last entry
                // (white, black) in turn; fore and back colour a 1-bit source.
                for (int variant = 0; variant < 2; ++variant) {
                    // The transfer overwrites its destination, so each variant draws on a fresh
                    // copy while dst keeps the starting values.
                    Image out(dd, n);
                    for (int x = 0; x < n; ++x) out.Set(x, dst.Get(x));
                    KvlTransfer t = KvlTransferOf(mc.mode);
                    t.level = mc.level;
                    t.fore = variant ? 0x204080 : 0x000000;
                    t.back = variant ? 0xF0E0D0 : 0xFFFFFF;
                    t.transparent = Decode(sd, src.table, variant ? Values(sd)[1] : Values(sd)[0]);
                    // A 1-bit source is coloured by fore and back before modes are applied, so the
                    // transparent colour has to be one of those two, not the black or white that
                    // Decode gives.
                    if (sd == 1) t.transparent = variant ? t.fore : t.back;
                    // White and black are neutral for modes 26 and 28; the second variant uses
                    // colours that change the result in every component.
                    t.lighten = variant ? 0x80C0FF : 0xFFFFFF;
                    t.darken = variant ? 0x402010 : 0x000000;
                    KvlPort *port = KvlPortNew(out.image);
                    ASSERT_TRUE(KvlTransferRect(port, {0, 0, n, 1}, src.image, {0, 0, n, 1}, nullptr, 0, 0, t));
                    KvlPortDispose(port);
                    for (size_t i = 0; i < sv.size(); ++i)
                        for (size_t j = 0; j < dv.size(); ++j) {
                            int x = int(i * dv.size() + j);
                            uint32_t s = sd == 1 ? (sv[i] ? t.fore : t.back) : Decode(sd, src.table, sv[i]);
                            uint32_t d = Decode(dd, dst.table, dv[j]), r;
                            // r is set only when Reference returns true. Otherwise the pixel must
                            // keep its stored value, not just a colour close to it.
                            uint32_t want = Reference(mc.mode, s, d, t, &r) ? Encode(dd, dst.table, r) : dv[j];
                            ASSERT_EQ(out.Get(x), want) << mc.what << ", source depth " << sd << " value " << std::hex
                                                        << sv[i] << ", destination depth " << std::dec << dd
                                                        << " value " << std::hex << dv[j] << ", variant " << variant;
                        }
                }
            }
}

TEST(TransferModes, UnknownModesDrawNothingAndAreRefused) {
    Image src(32, 2), dst(32, 2);
    dst.Set(0, 0x123456);
    KvlPort *port = KvlPortNew(dst.image);
    // The modes share one destination, and its pixel is compared once after all the refused calls.
    for (int mode : {3, 11, 13, 30, -1}) {
        EXPECT_FALSE(KvlTransferModeKnown(mode));
        EXPECT_FALSE(KvlTransferRect(port, {0, 0, 2, 1}, src.image, {0, 0, 2, 1}, nullptr, 0, 0, KvlTransferOf(mode)));
        EXPECT_FALSE(KvlFillRect(port, {0, 0, 2, 1}, 0, KvlTransferOf(mode)));
    }
    EXPECT_EQ(dst.Get(0), 0x123456u);
    EXPECT_STREQ(KvlTransferModeName(kKvlModeAddPin), "AddPin");
    KvlPortDispose(port);
}

// ---- pixman where it has the operator ---------------------------------------------

struct Pixman {
    void *lib = dlopen("libpixman-1.so.0", RTLD_NOW);
    void *(*create)(uint32_t, int, int, uint32_t *, int) = nullptr;
    void (*composite)(int, void *, void *, void *, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                      int32_t) = nullptr;
    int (*unref)(void *) = nullptr;
    // Must return true before Run is called, because it fills in the function pointers Run uses. A
    // missing library or symbol gives false.
    bool Ready() {
        if (lib == nullptr) return false;
        create = reinterpret_cast<decltype(create)>(dlsym(lib, "pixman_image_create_bits"));
        composite = reinterpret_cast<decltype(composite)>(dlsym(lib, "pixman_image_composite32"));
        unref = reinterpret_cast<decltype(unref)>(dlsym(lib, "pixman_image_unref"));
        return create && composite && unref;
    }
    // dst = src op dst on opaque 32-bit pixels.
    void Run(int op, std::vector<uint32_t> &src, std::vector<uint32_t> &dst) {
        const uint32_t a8r8g8b8 = 0x20028888;
        int n = int(src.size());
        void *s = create(a8r8g8b8, n, 1, src.data(), n * 4), *d = create(a8r8g8b8, n, 1, dst.data(), n * 4);
        composite(op, s, nullptr, d, 0, 0, 0, 0, 0, 0, n, 1);
        unref(s);
        unref(d);
    }
};

TEST(TransferModes, ModesPixmanHasAgreeWithPixman) {
    Pixman pixman;
    if (!pixman.Ready()) GTEST_SKIP() << "libpixman-1.so.0 is not installed";
    const struct {
        int mode, op;
    } kPairs[] = {{kKvlModeCopy, 0x01 /* SRC */},
                  {kKvlModeAddPin, 0x0c /* ADD */},
                  {kKvlModeDarkest, 0x33 /* DARKEN */},
                  {kKvlModeLightest, 0x34 /* LIGHTEN */}};
    std::vector<uint32_t> colours{0xFFFFFF, 0x000000, 0x808080, 0xFF0000, 0x12F0A5, 0x7F8081, 0xC0C0C0, 0x010203};
    const int n = int(colours.size() * colours.size());
    for (const auto &pair : kPairs) {
        Image src(32, n), dst(32, n);
        std::vector<uint32_t> ps, pd;
        for (uint32_t a : colours)
            for (uint32_t b : colours) {
                // The size of ps before the push is the index of this pixel, so Set has to come
                // first; ps and pd grow together.
                src.Set(int(ps.size()), a);
                dst.Set(int(pd.size()), b);
                // Full alpha on both sides reduces pixman's operators to plain component
                // arithmetic: copy, pinned sum, minimum and maximum.
                ps.push_back(0xFF000000 | a);
                pd.push_back(0xFF000000 | b);
            }
        pixman.Run(pair.op, ps, pd);
        KvlPort *port = KvlPortNew(dst.image);
        ASSERT_TRUE(
            KvlTransferRect(port, {0, 0, n, 1}, src.image, {0, 0, n, 1}, nullptr, 0, 0, KvlTransferOf(pair.mode)));
        KvlPortDispose(port);
        // The alpha byte is masked off, as the 32-bit images here hold only 0xRRGGBB.
        for (int x = 0; x < n; ++x)
            ASSERT_EQ(dst.Get(x), pd[size_t(x)] & 0xFFFFFF) << KvlTransferModeName(pair.mode) << " pixel " << x;
    }
}

} // namespace
