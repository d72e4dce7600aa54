// The image methods that change or read pixels: copyPixels, draw, fill,
// floodFill, setPixel, getPixel and setAlpha. Every coordinate a script
// gives is checked before it reaches the pixels: rects are clipped to the
// image by the drawing layer or here, quads with a coordinate that is not a
// finite number are refused and the rest are clamped, and single pixels
// outside the image are not touched.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cast/bitmap_member.h"
#include "parlo/player/image_object.h"
#include "parlo/values/builtin_args.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/proplist.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "score/inks.h"

namespace {

// These symbols have fixed numbers and are compared directly; the other names are interned at run
// time by N().
enum : SymbolId { kSymLine = 35, kSymInteger = 149, kSymRectName = 188, kSymColor = 190 };
// The first is raised by copyPixels when it has fewer than three arguments after the image, the
// second by ImageRectArgs when a first point is not followed by another.
enum : int32_t { kErrThreeParams = 23, kErrPointExpected = 15 };

// Coordinates a quad is clamped to: far outside any image, and small enough
// that the drawing layer's arithmetic cannot overflow.
constexpr double kQuadLimit = 1 << 24;

// The initializer in N() fills these fields by position, so a new name has to go in at the same
// place in both lists.
struct Names {
    SymbolId copyPixels, draw, fill, floodFill, setPixel, getPixel, setAlpha, bgColor, ink, blend, blendLevel, dither,
        useFastQuads, maskImage, maskOffset, lineSize, shapeType, oval, roundRect;
};
// The names are interned on the first call and kept from then on; later calls only hand out the
// reference.
const Names &N() {
    static const Names names = {
        InternCName("copyPixels"),   InternCName("draw"),      InternCName("fill"),       InternCName("floodFill"),
        InternCName("setPixel"),     InternCName("getPixel"),  InternCName("setAlpha"),   InternCName("bgColor"),
        InternCName("ink"),          InternCName("blend"),     InternCName("blendLevel"), InternCName("dither"),
        InternCName("useFastQuads"), InternCName("maskImage"), InternCName("maskOffset"), InternCName("lineSize"),
        InternCName("shapeType"),    InternCName("oval"),      InternCName("roundRect"),
    };
    return names;
}

// A colour as a colour object holds it: {red or index, green, blue, kind}.
struct Colour {
    uint8_t w[4];
};
constexpr Colour kBlack{{0, 0, 0, kColorKindRgb}};
constexpr Colour kWhite{{255, 255, 255, kColorKindRgb}};

// Takes null, so the result of BuiltinArg can be passed straight in. On false *out is untouched,
// and callers count on that to keep their default colour.
bool ColourOf(const ScriptValue *v, Colour *out) {
    if (v == nullptr || !IsColorValue(v)) return false;
    std::memcpy(out->w, static_cast<ColorBlock *>(KvlHandleData(ValueHandle(*v)))->word, 4);
    return true;
}

// An image without its own table borrows the system palette at its depth, and deeper images use
// the 8-bit one, so that a palette index can still be turned into a colour on a 16 or 32-bit
// image.
const KvlColorTable *TableFor(const KvlImage *image) {
    if (image->colorTable != nullptr) return image->colorTable;
    return BuiltinPaletteTable(KvlSystemPaletteNumber(), image->depth <= 8 ? image->depth : 8);
}

// 0xRRGGBB of a colour; a palette index through the image's colours.
bool ColourRgb(const Colour &c, const KvlImage *image, uint32_t *out) {
    // The three bytes are packed with red highest: {255, 128, 0} becomes 0xFF8000.
    if (c.w[3] == kColorKindRgb) {
        *out = (uint32_t{c.w[0]} << 16) | (uint32_t{c.w[1]} << 8) | c.w[2];
        return true;
    }
    const KvlColorTable *t = TableFor(image);
    // An index past the end of the table has no colour, and the caller is told so instead of being
    // given black.
    if (t == nullptr || c.w[0] >= t->count) return false;
    *out = KvlColorTableRgb(t, c.w[0]);
    return true;
}

// The raw pixel value of a colour at the image's depth.
bool ColourRaw(const Colour &c, const KvlImage *image, uint32_t *out) {
    // Up to 8 bits the raw value is a palette index. A palette colour goes through as its number,
    // and an RGB colour is matched to the nearest entry after each byte is widened to 16 bits by
    // 257, so 255 becomes 65535 and 128 becomes 32896. The mask then cuts the index to the depth:
    // index 18 at 4 bits becomes 2.
    if (image->depth <= 8) {
        if (c.w[3] != kColorKindRgb) {
            *out = c.w[0];
        } else {
            const KvlColorTable *t = TableFor(image);
            *out = static_cast<uint32_t>(KvlColorTableNearest(t, static_cast<uint16_t>(c.w[0] * 257),
                                                              static_cast<uint16_t>(c.w[1] * 257),
                                                              static_cast<uint16_t>(c.w[2] * 257)));
        }
        *out &= (1u << image->depth) - 1;
        return true;
    }
    // Above 8 bits the colour goes through RGB first, so a palette index is resolved by the table
    // and can fail there.
    uint32_t rgb = 0;
    if (!ColourRgb(c, image, &rgb)) return false;
    *out = image->depth == 16 ? KvlRgbTo15(rgb) : rgb;
    return true;
}

// Turns an ink number into a drawing mode. A number without a case, such as 0 or 8 to 31, draws as
// a plain copy.
int32_t InkMode(int32_t ink) {
    switch (ink) {
    case 1: return kKvlModeTransparent;
    case 2: return kKvlModeReverse;
    case 3: return kKvlModeGhost;
    case 4: return kKvlModeNotCopy;
    case 5: return kKvlModeNotTransparent;
    case 6: return kKvlModeNotReverse;
    case 7: return kKvlModeNotGhost;
    case 32: return kKvlModeBlend;
    case 33: return kKvlModeAddPin;
    case 34: return kKvlModeAdd;
    case 35: return kKvlModeSubtractPin;
    case 36: return kKvlModeBackgroundTransparent;
    case 37: return kKvlModeLightest;
    case 38: return kKvlModeSubtract;
    case 39: return kKvlModeDarkest;
    case 40: return kKvlModeLighten;
    case 41: return kKvlModeDarken;
    default: return kKvlModeCopy;
    }
}

// Goes by way of the ink number, so each number in the table has to have its case in InkMode. An
// unknown symbol draws as a copy.
int32_t InkSymbolMode(SymbolId s) {
    static const struct {
        const char *name;
        int32_t ink;
    } kInks[] = {{"transparent", 1},    {"reverse", 2},    {"ghost", 3},        {"notCopy", 4},
                 {"notTransparent", 5}, {"notReverse", 6}, {"notGhost", 7},     {"blend", 32},
                 {"addPin", 33},        {"add", 34},       {"subtractPin", 35}, {"backgroundTransparent", 36},
                 {"lightest", 37},      {"subtract", 38},  {"darkest", 39},     {"lighten", 40},
                 {"darken", 41}};
    for (const auto &i : kInks)
        if (InternCName(i.name) == s) return InkMode(i.ink);
    return kKvlModeCopy;
}

// Moves the edges by name, because the script's record starts with top and the drawing rect with
// left. *out is written only on success.
bool RectArg(ValueContext *ctx, int32_t n, KvlRect *out) {
    ScriptValue *a = BuiltinArg(ctx, n);
    RectRecord r{};
    if (a == nullptr || !IsRectValue(a) || !ValueToRect(ctx, a, &r)) return false;
    *out = KvlRect{r.left, r.top, r.right, r.bottom};
    return true;
}

// Checks the type before converting, so a plain two-item list is not taken for a point. Fill,
// PixelArgs and ImageRectArgs use a false answer to try another form of the arguments.
bool PointArg(ValueContext *ctx, int32_t n, PointRecord *out) {
    ScriptValue *a = BuiltinArg(ctx, n);
    return a != nullptr && IsPointValue(a) && ValueToPoint(ctx, a, out);
}

// A list of four [x, y] pairs of finite numbers, clamped far outside any image.
bool QuadArg(ValueContext *ctx, int32_t n, KvlQuad *out) {
    ScriptValue *a = BuiltinArg(ctx, n);
    // Points and rects are turned down by type first, so that a rect, which also holds four
    // numbers, is not examined as a list of corners.
    if (a == nullptr || a->type != kValueObject || !IsLinearListKind(a) || IsPointValue(a) || IsRectValue(a))
        return false;
    KvlHandle list = ValueHandle(*a);
    if (ListCount(list) != 4) return false;
    bool ok = true;
    for (int32_t i = 0; i < 4 && ok; ++i) {
        ScriptValue pair = VoidValue();
        ListGetAt(ctx, list, i, &pair);
        // Each corner has to be a list of exactly two items before either is read.
        ok = pair.type == kValueObject && IsLinearListKind(&pair) && ListCount(ValueHandle(pair)) == 2;
        for (int32_t k = 0; k < 2 && ok; ++k) {
            ScriptValue e = VoidValue();
            ListGetAt(ctx, ValueHandle(pair), k, &e);
            double x = 0;
            // Infinity and NaN fail here and refuse the whole quad. A finite value is only pulled
            // in: 1e9 becomes 16777216.
            ok = e.type != kValueObject && ValueToFloat(ctx, &e, &x) && std::isfinite(x);
            ReleaseValue(ctx, e);
            x = std::clamp(x, -kQuadLimit, kQuadLimit);
            if (k == 0) out->p[i].x = x;
            else out->p[i].y = x;
        }
        ReleaseValue(ctx, pair);
    }
    // Corners read before a bad one have been written to *out already, so the quad may be used
    // only after a true answer.
    return ok;
}

// The argument as a property list, or null.
KvlHandle PropListArg(ValueContext *ctx, int32_t n) {
    // A missing argument and one of another type both give null, which ForEachEntry takes as no
    // entries. Options are therefore optional without a test in each method.
    ScriptValue *a = BuiltinArg(ctx, n);
    return a != nullptr && IsPropList(a) ? ValueHandle(*a) : nullptr;
}

// Each entry of a property list whose property is a symbol (a string is
// taken as the symbol of its text).
template <typename Fn> void ForEachEntry(ValueContext *ctx, KvlHandle list, Fn fn) {
    // Entries are visited in list order, so when a property comes twice the later one wins in
    // callers that store the value.
    if (list == nullptr) return;
    for (int32_t i = 0; i < PropListCount(list); ++i) {
        ScriptValue property = VoidValue(), value = VoidValue();
        PropListGetEntry(ctx, list, i, &property, &value);
        // A property that is neither symbol nor string keeps -1 and is passed over without an
        // error.
        SymbolId s = -1;
        if (property.type == kValueSymbol) {
            s = static_cast<SymbolId>(ValueInt(property));
        } else if (ValueIsString(property.type)) {
            size_t n = 0;
            const char *text = StringValueLock(&property, &n);
            s = InternName(text, n);
            StringValueUnlock(&property);
        }
        // The value is lent for the length of the call and released right after it, so fn has to
        // copy what it wants to keep.
        if (s >= 0) fn(s, &value);
        ReleaseValue(ctx, property);
        ReleaseValue(ctx, value);
    }
}

// Objects are refused before any conversion is tried, so an option given as a list or image leaves
// the caller's default in place.
bool IntegerOf(ValueContext *ctx, const ScriptValue *v, int32_t *out) {
    return v->type != kValueObject && ValueToInteger(ctx, v, out) != 0;
}

// A colour entry: a colour object, or an integer palette index from its low byte.
bool ColourEntry(ValueContext *ctx, const ScriptValue *v, Colour *out) {
    // A colour object is tried first, then an integer cut to its low byte: 300 becomes palette
    // index 44. Anything else answers false and changes nothing.
    if (ColourOf(v, out)) return true;
    int32_t n = 0;
    if (!IntegerOf(ctx, v, &n)) return false;
    *out = Colour{{static_cast<uint8_t>(n & 0xFF), 0, 0, kColorKindPalette}};
    return true;
}

// Pixels of an image held for one method: the reference and a port on it.
struct Held {
    KvlImage *image = nullptr;
    KvlPort *port = nullptr;
    // The port goes first because it was made on the image. Every early return of a method passes
    // through here, so methods never dispose of these two by hand.
    ~Held() {
        KvlPortDispose(port);
        KvlImageDispose(image);
    }
    // Meant for one call per object, since a second would overwrite references that were never let
    // go. A false answer may leave the image held without a port; the destructor clears that up.
    bool Take(ValueContext *ctx, KvlHandle h, bool withPort) {
        image = GetImagePixels(ctx, h);
        if (image == nullptr) return false;
        if (withPort && (port = KvlPortNew(image)) == nullptr) return false;
        return true;
    }
};

// ---- copyPixels -------------------------------------------------------------------------

int CopyPixels(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    const Names &n = N();
    // The count includes the image itself as argument 1, so four means source, destination and
    // source rect were all given.
    if (BuiltinArgCount(ctx) < 4) {
        RaiseError(ctx, kErrThreeParams);
        return 1;
    }
    KvlHandle source = nullptr;
    if (!IsImageValue(BuiltinArg(ctx, 2), &source)) return 1;
    KvlRect dstRect{}, srcRect{};
    KvlQuad quad{};
    // The destination is tried as a rect first and as a quad only if it is not one; rectForm later
    // picks the transfer call.
    const bool rectForm = RectArg(ctx, 3, &dstRect);
    if (!rectForm && !QuadArg(ctx, 3, &quad)) return 1;
    if (!RectArg(ctx, 4, &srcRect)) return 1;

    // The defaults draw a full-strength copy, black as foreground and white as background. Blend
    // runs from 0 to 256, where 256 means no blending.
    int32_t mode = kKvlModeCopy, blend = 256, dither = 0;
    Colour fore = kBlack, back = kWhite;
    int32_t maskDx = 0, maskDy = 0;
    KvlRegion *mask = nullptr;
    ForEachEntry(ctx, PropListArg(ctx, 5), [&](SymbolId s, const ScriptValue *v) {
        int32_t i = 0;
        if (s == kSymColor || s == n.bgColor) {
            Colour c{};
            if (ColourEntry(ctx, v, &c)) {
                (s == kSymColor ? fore : back) = c;
            }
        } else if (s == n.ink) {
            // A symbol goes through the name table and a number straight to its mode. Any other
            // value leaves the mode as it was.
            if (v->type == kValueSymbol) mode = InkSymbolMode(static_cast<SymbolId>(ValueInt(*v)));
            else if (IntegerOf(ctx, v, &i)) mode = InkMode(i);
        } else if (s == n.blend) {
            // Percent to 256ths, rounded: 50 gives (12800 + 50) / 100 = 128, and 100 gives 256.
            if (IntegerOf(ctx, v, &i)) blend = static_cast<int32_t>((int64_t{i} * 256 + 50) / 100);
        } else if (s == n.blendLevel) {
            // The same variable on a 0 to 255 scale: 128 gives (32768 + 128) / 255 = 129, and 255
            // gives 256. With both blend and blendLevel in the list, the later entry counts.
            if (IntegerOf(ctx, v, &i)) blend = static_cast<int32_t>((int64_t{i} * 256 + 128) / 255);
        } else if (s == n.dither) {
            if (IntegerOf(ctx, v, &i)) dither = i == 0 ? 0 : i == 1215 ? 2 : i == 1969 ? 3 : 1;
        } else if (s == n.useFastQuads) {
            // Quads are drawn one way only; the flag is read and kept out.
        } else if (s == n.maskImage) {
            KvlHandle m = nullptr;
            if (!IsImageValue(v, &m)) return;
            // A second maskImage entry replaces the first, so the region from the first is
            // disposed of before it is lost.
            KvlRegionDispose(mask);
            mask = nullptr;
            const ImageBlock *mb = static_cast<ImageBlock *>(KvlHandleData(m));
            // A mask object keeps a ready region, which is copied so that this call owns its own
            // and can dispose of it at the end in every case. An ordinary image has its region
            // made from its pixels.
            if (mb->mask != nullptr) {
                mask = KvlRegionNew();
                if (mask != nullptr) KvlRegionCopy(mask, mb->mask);
            } else if (KvlImage *pixels = GetImagePixels(ctx, m)) {
                mask = KvlMakeMask(pixels);
                KvlImageDispose(pixels);
            }
        } else if (s == n.maskOffset) {
            PointRecord p{};
            if (IsPointValue(v) && ValueToPoint(ctx, v, &p)) maskDx = p.h, maskDy = p.v;
        }
    });
    (void)dither; // every depth is drawn at full precision
    blend = std::clamp(blend, 0, 256);
    // Any blend below full replaces the chosen ink: add with a blend of 50 is drawn as a plain
    // blend at 128. Background transparency is the exception and has a blended mode of its own.
    if (blend < 256) mode = mode == kKvlModeBackgroundTransparent ? kKvlModeBlendTransparent : kKvlModeBlend;

    // The source is only read, so it is held without a port. The mask region is not covered by
    // Held and has to be disposed of by hand on each way out.
    Held src, dst;
    if (!src.Take(ctx, source, false) || !dst.Take(ctx, h, true)) {
        KvlRegionDispose(mask);
        return 1;
    }
    KvlTransfer t = KvlTransferOf(mode);
    t.level = blend;
    uint32_t rgb = 0;
    // Palette colours are looked up in the destination's table. A colour that cannot be resolved
    // leaves the value that KvlTransferOf put there.
    if (ColourRgb(fore, dst.image, &rgb)) t.fore = rgb;
    if (ColourRgb(back, dst.image, &rgb)) t.back = rgb;
    // Background transparency keys on the background colour; lighten and
    // darken take the background as the lighten colour and the foreground
    // as the darken colour, as sprite inks do.
    if (mode == kKvlModeBackgroundTransparent || mode == kKvlModeBlendTransparent) t.transparent = t.back;
    t.lighten = t.back;
    t.darken = t.fore;
    // A destination with alpha keeps its alpha bytes out of the transfer
    // unless the source brings its own.
    const bool keepAlpha = dst.image->depth == 32 && dst.image->alphaBits == 8 &&
                           !(src.image->depth == 32 && src.image->alphaBits == 8 && mask == nullptr);
    // Setting the alpha bits to 0 hides the alpha channel from the transfer. The count is put back
    // right after the drawing, and no return may be added in between or the image would stay
    // without its alpha. A masked copy takes this way even from a source that has alpha.
    if (keepAlpha) dst.image->alphaBits = 0;
    bool ok;
    KvlRect changed = dstRect;
    if (rectForm) {
        // Each rect is mapped with the image it belongs to, the destination with h and the source
        // with its own handle. The mapped destination is also what is reported as changed.
        ImageMapRect(ctx, h, &dstRect);
        ImageMapRect(ctx, source, &srcRect);
        changed = dstRect;
        ok = KvlTransferRect(dst.port, dstRect, src.image, srcRect, mask, maskDx, maskDy, t);
    } else {
        ImageMapQuad(ctx, h, &quad);
        ImageMapRect(ctx, source, &srcRect);
        ok = KvlTransferQuad(dst.port, quad, src.image, srcRect, mask, maskDx, maskDy, t);
        // The bounds are taken after the mapping, so the changed area covers the corners as they
        // were drawn.
        changed = KvlQuadBounds(quad);
    }
    if (keepAlpha) dst.image->alphaBits = 8;
    KvlRegionDispose(mask);
    *result = IntegerValue(ok ? 1 : 0);
    // Only a transfer that succeeded marks the image as changed; the script sees 1 or 0 either
    // way.
    if (ok) MarkImageChanged(ctx, h, &changed);
    return 1;
}

// ---- draw and fill ----------------------------------------------------------------------

int ShapeOf(SymbolId s, int32_t fallback) {
    // An unknown symbol answers the fallback. The callers pass their current shape, so a misspelt
    // shapeType changes nothing.
    const Names &n = N();
    if (s == kSymLine) return kKvlShapeLine;
    if (s == kSymRectName) return kKvlShapeRect;
    if (s == n.oval) return kKvlShapeOval;
    if (s == n.roundRect) return kKvlShapeRoundRect;
    return fallback;
}

// Takes the coordinates in any form ImageRectArgs knows, then a colour object if there is one,
// then a property list. Lines along an axis are filled as bands, slanted ones and the other shapes
// are framed, and a wrong argument ends the call with *result untouched.
int Draw(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    const Names &n = N();
    KvlRect r{};
    int32_t next = 0;
    if (!ImageRectArgs(ctx, 2, &r, &next)) return 1;
    Colour colour = kWhite;
    // The position moves on only when a colour object was there, so the property list may also
    // follow the coordinates directly.
    if (ColourOf(BuiltinArg(ctx, next), &colour)) ++next;
    int32_t lineSize = 1, shape = kKvlShapeLine;
    ForEachEntry(ctx, PropListArg(ctx, next), [&](SymbolId s, const ScriptValue *v) {
        // A #color entry overrides the colour given by position. Only colour objects count here;
        // an integer leaves the colour as it is.
        if (s == kSymColor) ColourOf(v, &colour);
        else if (s == n.lineSize) IntegerOf(ctx, v, &lineSize);
        else if (s == n.shapeType && v->type == kValueSymbol)
            shape = ShapeOf(static_cast<SymbolId>(ValueInt(*v)), shape);
    });
    // Both ends are swapped together so that a line keeps its slope: (10, 20) to (5, 3) becomes
    // (5, 3) to (10, 20). Left may still be greater than right, and that is what marks a line
    // rising to the right further down.
    if (r.top > r.bottom) {
        std::swap(r.left, r.right);
        std::swap(r.top, r.bottom);
    }
    ImageMapRect(ctx, h, &r);
    Held dst;
    if (!dst.Take(ctx, h, true)) return 1;
    uint32_t rgb = 0;
    if (!ColourRgb(colour, dst.image, &rgb)) return 1;
    KvlTransfer t = KvlTransferOf(kKvlModeCopy);
    t.fore = rgb;
    lineSize = std::clamp(lineSize, 0, 1 << 16);
    bool ok = false;
    if (shape == kKvlShapeLine) {
        // Tested on the mapped rect. A single point, equal in both directions, is neither vertical
        // nor horizontal and takes the slanted branch.
        const bool vertical = r.top != r.bottom && r.left == r.right;
        const bool horizontal = r.top == r.bottom && r.left != r.right;
        // The rect itself is widened so that the changed area covers the band too. A vertical line
        // at 10 with size 3 fills columns 10 to 12.
        if (vertical) r.right += lineSize;
        else if (horizontal) r.bottom += lineSize;
        if (vertical || horizontal) {
            // Straight lines cover the rect they were widened to.
            KvlRect band{std::min(r.left, r.right), r.top, std::max(r.left, r.right), r.bottom};
            // A line of size 0 draws nothing and answers 0.
            ok = lineSize > 0 && KvlFillRect(dst.port, band, rgb, t);
        } else {
            // A slanted line runs corner to corner, the pen below and right of it.
            const bool up = r.left > r.right;
            // The box has its left and right put in order, which loses the direction, so the slope
            // is passed on as the choice between the two line shapes. A line from (10, 0) to (0,
            // 10) has left greater than right and uses the rising one.
            KvlRect box{std::min(r.left, r.right), r.top, std::max(r.left, r.right), r.bottom};
            ok = KvlFrameShape(dst.port, up ? kKvlShapeLineUp : kKvlShapeLine, box, 12, lineSize, t);
        }
    } else {
        KvlRect box{std::min(r.left, r.right), r.top, std::max(r.left, r.right), r.bottom};
        ok = KvlFrameShape(dst.port, shape, box, 12, lineSize, t);
    }
    *result = IntegerValue(ok ? 1 : 0);
    if (ok) {
        // Left and right are put in order only now, since the drawing above still needed their
        // original order.
        if (r.left > r.right) std::swap(r.left, r.right);
        MarkImageChanged(ctx, h, &r);
    }
    return 1;
}

// Declared ahead because Fill hands its one-point form over to it.
int FloodFill(ValueContext *ctx, KvlHandle h, ScriptValue *result);

// Fills a rect or another closed shape, or passes on to FloodFill. Rects on images of less than 8
// bits are written pixel by pixel, and the rest goes through the port.
int Fill(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    const Names &n = N();
    PointRecord p{};
    // One point alone asks for a flood fill, and two points are the corners of a rect. FloodFill
    // reads the arguments again from 2, so nothing is passed on.
    if (PointArg(ctx, 2, &p) && !PointArg(ctx, 3, &p)) return FloodFill(ctx, h, result);
    KvlRect r{};
    int32_t next = 0;
    if (!ImageRectArgs(ctx, 2, &r, &next)) return 1;
    Colour colour = kWhite, back = kWhite;
    if (ColourOf(BuiltinArg(ctx, next), &colour)) ++next;
    int32_t lineSize = 0, shape = kKvlShapeRect;
    ForEachEntry(ctx, PropListArg(ctx, next), [&](SymbolId s, const ScriptValue *v) {
        if (s == kSymColor) ColourOf(v, &colour);
        else if (s == n.bgColor) ColourOf(v, &back);
        else if (s == n.lineSize) IntegerOf(ctx, v, &lineSize);
        else if (s == n.shapeType && v->type == kValueSymbol) {
            const SymbolId sym = static_cast<SymbolId>(ValueInt(*v));
            // A line has no inside to fill, so #line is ignored and the shape chosen before it
            // stays.
            if (sym != kSymLine) shape = ShapeOf(sym, shape);
        }
    });
    ImageMapRect(ctx, h, &r);
    Held dst;
    if (!dst.Take(ctx, h, true)) return 1;
    const KvlRect bounds{0, 0, dst.image->width, dst.image->height};
    // A rect is clipped here because the low-depth branch below writes pixels without any check of
    // its own. A rect wholly outside the image, like an empty shape, ends the call with no result
    // set.
    if (shape == kKvlShapeRect) {
        KvlRect clipped{};
        if (!KvlRectIntersect(r, bounds, &clipped)) return 1;
        r = clipped;
    } else if (KvlRectEmpty(r)) {
        return 1;
    }
    bool ok = false;
    // The raw value is written directly, so a palette index lands in the pixels as it is, without
    // a trip through RGB and back: index 5 at 4 bits is stored as 5.
    if (shape == kKvlShapeRect && dst.image->depth < 8) {
        uint32_t raw = 0;
        KvlPixels px{};
        // The colour is converted first. If that fails the pixels were never opened, and there is
        // nothing to end.
        if (!ColourRaw(colour, dst.image, &raw) || !KvlImageBeginPixels(dst.image, &px)) return 1;
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x) KvlPixelSet(px, x, y, raw);
        KvlImageEndPixels(dst.image);
        ok = true;
    } else {
        uint32_t rgb = 0;
        if (!ColourRgb(colour, dst.image, &rgb)) return 1;
        KvlTransfer t = KvlTransferOf(kKvlModeCopy);
        t.fore = rgb;
        const int32_t savedAlpha = dst.image->alphaBits;
        // As in copyPixels, the alpha bits are set to 0 so that the fill leaves the alpha bytes
        // out, and the saved count goes back straight after the drawing.
        dst.image->alphaBits = 0;
        if (shape == kKvlShapeRect) ok = KvlFillRect(dst.port, r, rgb, t);
        else ok = KvlFillShape(dst.port, shape, r, 12, nullptr, t);
        dst.image->alphaBits = savedAlpha;
    }
    *result = IntegerValue(ok ? 1 : 0);
    if (ok) MarkImageChanged(ctx, h, &r);
    return 1;
}

// ---- pixels -----------------------------------------------------------------------------

// The pixel of argument 2 (a point) or arguments 2 and 3; the next argument in *next.
bool PixelArgs(ValueContext *ctx, int32_t *x, int32_t *y, int32_t *next) {
    // `next` depends on the form: 3 after a point, 4 after two integers. Callers have to read any
    // further argument there.
    PointRecord p{};
    if (PointArg(ctx, 2, &p)) {
        *x = p.h, *y = p.v, *next = 3;
        return true;
    }
    uintptr_t a = 0, b = 0;
    if (!GetArgOfType(ctx, 2, kValueInteger, &a) || !GetArgOfType(ctx, 3, kValueInteger, &b)) return false;
    *x = static_cast<int32_t>(a), *y = static_cast<int32_t>(b), *next = 4;
    return true;
}

// The value argument of setPixel and floodFill: a colour object, else an
// integer raw value.
bool RawArg(ValueContext *ctx, int32_t n, const KvlImage *image, uint32_t *raw, bool *ok) {
    // There are two ways to fail: a false return means the argument was of the wrong kind, and *ok
    // turns false when a colour has no raw value in this image. The caller has to look at both.
    Colour c{};
    *ok = true;
    if (ColourOf(BuiltinArg(ctx, n), &c)) {
        *ok = ColourRaw(c, image, raw);
        return true;
    }
    uintptr_t v = 0;
    if (!GetArgOfType(ctx, n, kValueInteger, &v)) return false;
    *raw = static_cast<uint32_t>(v);
    return true;
}

// Width and height are themselves outside: in an image 10 wide, x runs from 0 to 9.
bool Inside(const KvlPixels &p, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < p.width && y < p.height; }

// A 4-connected scanline seed fill over segments {y, left, right, dy}. The
// segment stack grows as the region needs, so the fill always completes.
void SeedFill(const KvlPixels &p, int32_t x, int32_t y, uint32_t value) {
    if (!Inside(p, x, y)) return;
    // Colours are compared by their low 24 bits, so two 32-bit pixels that differ only in alpha
    // belong to the same region.
    const uint32_t old = KvlPixelGet(p, x, y) & 0xFFFFFFu;
    // The value is written once and read back, because a pixel of lower depth may hold something
    // other than what was asked for. `fresh` is what filled pixels will look like; the pixel is
    // then put back so that the fill starts on an unchanged region.
    KvlPixelSet(p, x, y, value);
    const uint32_t fresh = KvlPixelGet(p, x, y) & 0xFFFFFFu;
    KvlPixelSet(p, x, y, old);
    auto fillable = [&](int32_t px, int32_t py) {
        if (!Inside(p, px, py)) return false;
        const uint32_t v = KvlPixelGet(p, px, py) & 0xFFFFFFu;
        return v == old && v != fresh;
    };
    // When the fill colour reads the same as the old one, nothing is fillable and the fill ends
    // here. Otherwise filled pixels would go on matching the old colour and the loop could not
    // end.
    if (!fillable(x, y)) return;
    // A span of row y from left to right, both included, that says where to look next: in row y +
    // dy, between those columns.
    struct Segment {
        int32_t y, left, right, dy;
    };
    std::vector<Segment> stack;
    auto push = [&](int32_t sy, int32_t l, int32_t r, int32_t dy) {
        // Rows above or below the image never reach the stack.
        if (sy + dy >= 0 && sy + dy < p.height) stack.push_back({sy, l, r, dy});
    };
    // The second push is taken off first and looks at row y + 1 - 1, the seed's own row; the first
    // is left for the row beneath. For a seed in row 7 that means row 7, then downwards and
    // upwards from there. On the last row the first push is dropped and the second still works.
    push(y, x, x, 1);
    push(y + 1, x, x, -1);
    while (!stack.empty()) {
        const Segment s = stack.back();
        stack.pop_back();
        const int32_t row = s.y + s.dy, x1 = s.left, x2 = s.right;
        int32_t cx = x1;
        // Runs left from the parent span's left end. If that very pixel is blocked, cx has not
        // moved and `skip` sends the loop on to find a later start.
        while (fillable(cx, row)) {
            KvlPixelSet(p, cx, row, value);
            --cx;
        }
        int32_t l = 0;
        bool skip = cx >= x1;
        if (!skip) {
            l = cx + 1;
            // The run went further left than its parent, so the overhang has to look back at the
            // parent's row as well. With a parent of 10 to 20 and a run starting at 7, columns 7
            // to 9 are pushed in the opposite direction.
            if (l < x1) push(row, l, x1 - 1, -s.dy);
            cx = x1 + 1;
        }
        do {
            if (!skip) {
                // Runs to the right, past the parent's right end if the region allows it.
                while (fillable(cx, row)) {
                    KvlPixelSet(p, cx, row, value);
                    ++cx;
                }
                // The whole run goes on in the same direction, and any part beyond the parent's
                // right end also turns back, as on the left side.
                push(row, l, cx - 1, s.dy);
                if (cx > x2 + 1) push(row, x2 + 1, cx - 1, -s.dy);
            }
            skip = false;
            // Steps over blocked pixels to the next start beneath the parent span. One parent can
            // have several separate runs, and the loop ends once cx has passed x2.
            for (++cx; cx <= x2 && !fillable(cx, row); ++cx) {}
            l = cx;
        } while (cx <= x2);
    }
}

// floodFill and setPixel: the point, the image held for writing and the
// colour as that image's raw pixel; false once an argument is wrong.
bool PointAndColourArgs(ValueContext *ctx, KvlHandle h, int32_t *x, int32_t *y, Held *dst, uint32_t *raw) {
    int32_t next = 0;
    // The image is taken between the two arguments because the raw value of a colour depends on
    // its depth and colours. `dst` belongs to the caller, whose destructor lets go of it even
    // after a false answer.
    if (!PixelArgs(ctx, x, y, &next)) return false;
    if (!dst->Take(ctx, h, false)) return false;
    bool converted = true;
    return RawArg(ctx, next, dst->image, raw, &converted) && converted;
}

int FloodFill(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    int32_t x = 0, y = 0;
    Held dst;
    uint32_t raw = 0;
    if (!PointAndColourArgs(ctx, h, &x, &y, &dst, &raw)) return 1;
    // Only the seed is mapped; the fill itself works in the coordinates of the pixels.
    ImageMapPoint(ctx, h, &x, &y);
    KvlPixels px{};
    if (!KvlImageBeginPixels(dst.image, &px)) return 1;
    // A seed outside the image, or one already in the fill colour, changes no pixel, and the call
    // still answers 1.
    SeedFill(px, x, y, raw);
    KvlImageEndPixels(dst.image);
    // SeedFill does not say how far it went, so the whole image is marked.
    const KvlRect all{0, 0, dst.image->width, dst.image->height};
    MarkImageChanged(ctx, h, &all);
    *result = IntegerValue(1);
    return 1;
}

// One pixel of setPixel; a 32-bit pixel keeps its alpha byte.
void WritePixel(const KvlPixels &px, int32_t x, int32_t y, uint32_t raw) {
    if (px.depth != 32) {
        KvlPixelSet(px, x, y, raw);
        return;
    }
    // Works on the four bytes in place: a pixel 0x80112233 given 0xFF445566 becomes 0x80445566.
    // The copies through memcpy make no demand on the address's alignment.
    uint8_t *at = KvlPixelsRow(px, y) + 4 * static_cast<intptr_t>(x);
    uint32_t word;
    std::memcpy(&word, at, 4);
    word = (word & 0xFF000000u) | (raw & 0xFFFFFFu);
    std::memcpy(at, &word, 4);
}

int SetPixel(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    int32_t x = 0, y = 0;
    Held dst;
    uint32_t raw = 0;
    if (!PointAndColourArgs(ctx, h, &x, &y, &dst, &raw)) return 1;
    // No image reaches the last integer: a pixel there is outside, as any other is.
    if (x == INT32_MAX || y == INT32_MAX) return 1;
    // The pixel is treated as a rect of one by one, because the mapping may turn it into a block
    // of several pixels. It is kept at least one pixel wide and high when the mapping shrinks it.
    KvlRect r{x, y, x + 1, y + 1};
    ImageMapRect(ctx, h, &r);
    r.right = std::max(r.right, r.left + 1);
    r.bottom = std::max(r.bottom, r.top + 1);
    KvlPixels px{};
    if (!KvlImageBeginPixels(dst.image, &px)) return 1;
    bool ok = !KvlRectEmpty(r);
    for (int32_t py = r.top; py < r.bottom && ok; ++py) {
        for (int32_t pxl = r.left; pxl < r.right && ok; ++pxl) {
            // The mapped rect is not clipped, so each pixel is tested before it is written.
            ok = Inside(px, pxl, py);
            if (!ok) break;
            WritePixel(px, pxl, py, raw);
        }
    }
    KvlImageEndPixels(dst.image);
    if (!ok) return 1;
    MarkImageChanged(ctx, h, &r);
    *result = IntegerValue(1);
    return 1;
}

// What getPixel answers for a pixel inside the image: its raw value as an
// integer, or a colour object (a palette index up to 8 bits). False when the
// colour object cannot be made, with the error raised when `raise` is set.
bool PixelValue(ValueContext *ctx, const KvlPixels &px, int32_t x, int32_t y, bool integer, ScriptValue *out,
                bool raise = true) {
    // The raw value is what an integer answer gives, whatever the depth: an index up to 8 bits,
    // and the stored pixel above that.
    const uint32_t raw = KvlPixelGet(px, x, y);
    if (integer) {
        *out = IntegerValue(static_cast<int32_t>(raw));
        return true;
    }
    // Deeper pixels are turned into RGB first, so a 16-bit pixel answers a colour with full bytes.
    // Up to 8 bits the index is kept and the RGB value is not used.
    const uint32_t rgb = px.depth > 8 ? KvlPixelToRgb(px, raw) : 0;
    const Colour c = px.depth <= 8 ? Colour{{static_cast<uint8_t>(raw), 0, 0, kColorKindPalette}}
                                   : Colour{{static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8),
                                             static_cast<uint8_t>(rgb), kColorKindRgb}};
    KvlHandle made = NewColorValue(ctx, c.w);
    if (made == nullptr) {
        if (raise) RaiseError(ctx, kRuntimeErrorOutOfMemory);
        return false;
    }
    *out = ObjectValue(made);
    return true;
}

int GetPixel(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    int32_t x = 0, y = 0, next = 0;
    if (!PixelArgs(ctx, &x, &y, &next)) return 1;
    bool integer = false;
    // The argument after the coordinates may be left out but has to be a symbol when given.
    // #integer asks for the raw value, and any other symbol gives a colour object.
    if (next <= BuiltinArgCount(ctx)) {
        uintptr_t s = 0;
        if (!GetArgOfType(ctx, next, kValueSymbol, &s)) return 1;
        integer = static_cast<SymbolId>(s) == kSymInteger;
    }
    ImageMapPoint(ctx, h, &x, &y);
    Held src;
    if (!src.Take(ctx, h, false)) return 1;
    KvlPixels px{};
    if (!KvlImageBeginPixels(src.image, &px)) return 1;
    // A pixel outside ends the call without setting a result; the pixels were opened and have to
    // be ended first.
    if (!Inside(px, x, y)) {
        KvlImageEndPixels(src.image);
        return 1;
    }
    PixelValue(ctx, px, x, y, integer, result);
    KvlImageEndPixels(src.image);
    return 1;
}

// The pixel record of an image's pixels without a lock: the quick forms
// below run no code that could move or free them while they read.
bool PixelsOf(const KvlImage *image, KvlPixels *out) {
    // Nothing is opened, so there is no end call to match. The record holds only as long as the
    // image keeps its pixel block where it is.
    if (image->pixels == nullptr || image->pixels->data == nullptr) return false;
    *out = KvlPixels{};
    out->base = static_cast<uint8_t *>(image->pixels->data);
    out->rowBytes = image->rowBytes;
    out->width = image->width;
    out->height = image->height;
    out->depth = image->depth;
    out->colorTable = image->colorTable;
    return true;
}

// The result of a quick pixel call, delivered; answers 1. Plain: no
// argument after the image owns anything.
int Deliver(ValueContext *ctx, ScriptValue result, bool plain) {
    // The two shortcuts differ in what they let go of: the first is for calls whose other
    // arguments own nothing, the second for calls that hold an object such as a colour. If the
    // shortcut declines, the result is returned the ordinary way.
    if (!(plain ? ReturnResultDroppingObject(ctx, result) : ReturnResultDroppingHeldArgs(ctx, result)))
        ReturnFromBuiltin(ctx, &result);
    return 1;
}

// Replaces the alpha byte of every pixel of a 32-bit image, with one level for all or with the
// pixels of an 8-bit image of the same size. Any other depth or size ends the call with nothing
// changed and no result set.
int SetAlpha(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    if (BuiltinArgCount(ctx) < 2) return 1;
    Held dst;
    if (!dst.Take(ctx, h, false) || dst.image->depth != 32) return 1;
    KvlHandle other = nullptr;
    KvlImage *levels = nullptr;
    int32_t level = 0;
    if (IsImageValue(BuiltinArg(ctx, 2), &other)) {
        // This reference is not in a Held, so each way out from here on has to dispose of it.
        levels = GetImagePixels(ctx, other);
        if (levels == nullptr) return 1;
        if (levels->depth != 8 || levels->width != dst.image->width || levels->height != dst.image->height) {
            KvlImageDispose(levels);
            return 1;
        }
    } else if (!ValueToInteger(ctx, BuiltinArg(ctx, 2), &level)) {
        return 1;
    }
    KvlPixels d{}, s{};
    bool ok = KvlImageBeginPixels(dst.image, &d);
    if (ok && levels != nullptr) ok = KvlImageBeginPixels(levels, &s);
    if (ok) {
        // The level is limited and moved to the top byte: 300 counts as 255 and gives 0xFF000000.
        const uint32_t a = static_cast<uint32_t>(std::clamp(level, 0, 255)) << 24;
        for (int32_t y = 0; y < d.height; ++y) {
            uint8_t *row = KvlPixelsRow(d, y);
            const uint8_t *from = levels != nullptr ? KvlPixelsRow(s, y) : nullptr;
            for (int32_t x = 0; x < d.width; ++x) {
                uint32_t word;
                std::memcpy(&word, row + 4 * x, 4);
                // The colour bytes stay and only the top byte is new: 0xFF102030 at level 128
                // becomes 0x80102030.
                word = (word & 0xFFFFFFu) | (from != nullptr ? uint32_t{from[x]} << 24 : a);
                std::memcpy(row + 4 * x, &word, 4);
            }
        }
        if (levels != nullptr) KvlImageEndPixels(levels);
    }
    // Tests the base, not `ok`: when the destination was opened and the level image could not be,
    // `ok` is false but the destination still has to be ended.
    if (d.base != nullptr) KvlImageEndPixels(dst.image);
    KvlImageDispose(levels);
    *result = IntegerValue(ok ? 1 : 0);
    // Passes null where the other methods pass a rect, since every pixel was written.
    if (ok) MarkImageChanged(ctx, h, nullptr);
    return 1;
}

} // namespace

namespace {

// The common forms of getPixel and setPixel on the arguments of a call
// (args[0] the image): 1 with the call's result in *result (handed over),
// 0 for any other form (nothing read or changed), -1 when the colour object
// getPixel answers cannot be made (the error raised when `raise` is set).
__attribute__((noinline)) int PixelCall(ValueContext *ctx, ImageBlock *b, bool set, const ScriptValue *args,
                                        int32_t count, ScriptValue *result, bool raise) {
    // The count includes the image: getPixel has three or four arguments here, setPixel always
    // four. Points and all other forms answer 0 and are left to the full methods.
    if (count != 4 && (set || count != 3)) return 0;
    if (args[1].type != kValueInteger || args[2].type != kValueInteger) return 0;
    const int32_t x = ValueInt(args[1]), y = ValueInt(args[2]);
    KvlImage *pixels = b->pixels;
    KvlPixels px{};
    // The image pointer is read without a test, so the caller has to pass a block that has its
    // pixels.
    if (!PixelsOf(pixels, &px)) return 0;
    *result = IntegerValue(0);
    if (set) {
        uint32_t raw = 0;
        Colour c{};
        if (args[3].type == kValueInteger) {
            raw = static_cast<uint32_t>(args[3].data);
        } else if (!ColourOf(&args[3], &c)) {
            return 0;
        } else {
            // An RGB colour at depths up to 8 is the nearest index of the image's own colours.
            AttachFreeColorTable(ctx, b);
            // A colour that has no raw value still counts as a finished call, with the 0 set above
            // as its answer.
            if (!ColourRaw(c, pixels, &raw)) return 1;
        }
        // A pixel outside the image is not written, and the answer stays 0.
        if (Inside(px, x, y)) {
            WritePixel(px, x, y, raw);
            *result = IntegerValue(1);
        }
        return 1;
    }
    bool integer = false;
    if (count == 4) {
        if (args[3].type != kValueSymbol) return 0;
        integer = ValueInt(args[3]) == kSymInteger;
    }
    // Outside the image the answer is 0 for both the integer and the colour form, as no colour
    // object is made there.
    if (Inside(px, x, y) && !PixelValue(ctx, px, x, y, integer, result, raise)) return -1;
    return 1;
}

// The word of a 32-bit pixel given by integer coordinates (args 1 and 2),
// or null outside the image; false when the image has no pixel block.
__attribute__((always_inline)) inline bool Pixel32(const KvlImage *image, const ScriptValue *args, uint8_t **at) {
    const uint8_t *data = image->pixels != nullptr ? static_cast<const uint8_t *>(image->pixels->data) : nullptr;
    if (data == nullptr) return false;
    const int32_t x = ValueInt(args[1]), y = ValueInt(args[2]);
    *at = x < 0 || y < 0 || x >= image->width || y >= image->height
              ? nullptr
              : const_cast<uint8_t *>(data) + static_cast<intptr_t>(y) * image->rowBytes + 4 * static_cast<intptr_t>(x);
    return true;
}

// The quick bodies; an integer at 32 bits, the common case, is read or
// written in place: the pixel's low three bytes (its alpha byte kept on a
// write), 0 outside the image.
int QuickGetPixel(ValueContext *ctx, KvlHandle h, const ScriptValue *args, int32_t count, ScriptValue *result) {
    ImageBlock *b = static_cast<ImageBlock *>(KvlHandleData(h));
    // The quick bodies use the script's coordinates without ImageMapPoint, so an image that is
    // turned down here is left before anything is read.
    if (!IsQuickPixelImage(b)) return 0;
    uint8_t *at = nullptr;
    // Pixel32 stands last because it reads arguments 1 and 2 as integers, which the tests before
    // it have established.
    if (count == 4 && b->pixels->depth == 32 && args[1].type == kValueInteger && args[2].type == kValueInteger &&
        args[3].type == kValueSymbol && ValueInt(args[3]) == kSymInteger && Pixel32(b->pixels, args, &at)) {
        uint32_t word = 0;
        if (at != nullptr) std::memcpy(&word, at, 4);
        *result = IntegerValue(static_cast<int32_t>(word & 0xFFFFFFu));
        return 1;
    }
    // Only a finished call counts. A colour object that could not be made (-1) becomes 0, the same
    // answer as for a form not handled, and with `raise` false no error is raised for it here.
    return PixelCall(ctx, b, false, args, count, result, false) == 1;
}
int QuickSetPixel(ValueContext *ctx, KvlHandle h, const ScriptValue *args, int32_t count, ScriptValue *result) {
    ImageBlock *b = static_cast<ImageBlock *>(KvlHandleData(h));
    if (!IsQuickPixelImage(b)) return 0;
    uint8_t *at = nullptr;
    if (count == 4 && b->pixels->depth == 32 && args[1].type == kValueInteger && args[2].type == kValueInteger &&
        args[3].type == kValueInteger && Pixel32(b->pixels, args, &at)) {
        // A null address means outside the image: nothing is written and the answer is 0.
        if (at != nullptr) {
            uint32_t word;
            std::memcpy(&word, at, 4);
            word = (word & 0xFF000000u) | (static_cast<uint32_t>(args[3].data) & 0xFFFFFFu);
            std::memcpy(at, &word, 4);
        }
        *result = IntegerValue(at != nullptr ? 1 : 0);
        return 1;
    }
    return PixelCall(ctx, b, true, args, count, result, false) == 1;
}

} // namespace

// Answers 1 when the call was done and its result returned, 0 when the caller has to go the
// ordinary way. The message, the error state and the argument count are looked at before any pixel
// is.
int QuickPixelCall(ValueContext *ctx, ImageBlock *b, SymbolId message) {
    const Names &n = N();
    const bool set = message == n.setPixel;
    if (!set && message != n.getPixel) return 0;
    // With an error already pending nothing is read or written here.
    if (ctx->errorNumber != 0 || ctx->state == kStateError) return 0;
    const int32_t count = BuiltinArgCount(ctx);
    if (count < 3) return 0;
    // The arguments are read as one array with the image at place 0; when they cannot be had that
    // way the call is declined.
    const ScriptValue *args = BuiltinArgInline(ctx, 1);
    if (args == nullptr) return 0;
    ScriptValue result = IntegerValue(0);
    const int answer = PixelCall(ctx, b, set, args, count, &result, true);
    if (answer == 0) return 0;
    // The error was raised while the colour object was being made, so the call ends without a
    // value and still counts as handled.
    if (answer < 0) {
        ReturnFromBuiltin(ctx, nullptr);
        return 1;
    }
    // getPixel's arguments here are integers and a symbol, which own nothing. Only a setPixel
    // given a colour object has a reference to drop.
    return Deliver(ctx, result, !set || args[3].type == kValueInteger);
}

// Null for any other message tells the caller that there is no quick form.
QuickMethodFn ImageQuickMethod(SymbolId message) {
    const Names &n = N();
    if (message == n.getPixel) return QuickGetPixel;
    if (message == n.setPixel) return QuickSetPixel;
    return nullptr;
}

// Tries a rect, then two points, then four integers, and sets `next` to the argument after the
// form it found: with n = 2 that is 3, 4 or 6. The edges are not put in order, because Draw needs
// to know which end of a line came first.
int ImageRectArgs(ValueContext *ctx, int32_t n, KvlRect *rect, int32_t *next) {
    if (RectArg(ctx, n, rect)) {
        *next = n + 1;
        return 1;
    }
    PointRecord p{}, q{};
    if (PointArg(ctx, n, &p)) {
        // Once the first argument is a point the form is settled, so a wrong second one raises an
        // error and the integers are not tried. The error carries the offending value when there
        // is one.
        if (!PointArg(ctx, n + 1, &q)) {
            ScriptValue *b = BuiltinArg(ctx, n + 1);
            if (b != nullptr) RaiseErrorWithValue(ctx, kErrPointExpected, b->type, b->data);
            else RaiseError(ctx, kErrPointExpected);
            return 0;
        }
        *rect = KvlRect{p.h, p.v, q.h, q.v};
        *next = n + 2;
        return 1;
    }
    // The integers are taken as left, top, right, bottom, which is not the order of the script's
    // rect record.
    uintptr_t w[4];
    for (int32_t i = 0; i < 4; ++i)
        if (!GetArgOfType(ctx, n + i, kValueInteger, &w[i])) return 0;
    *rect = KvlRect{static_cast<int32_t>(w[0]), static_cast<int32_t>(w[1]), static_cast<int32_t>(w[2]),
                    static_cast<int32_t>(w[3])};
    *next = n + 4;
    return 1;
}

// Answers 0 only when the message is none of these methods. A method that refuses its arguments
// still answers 1 and leaves *result as the caller set it, so the caller's initial value is what a
// script gets then.
int CallImageDrawingMethod(ValueContext *ctx, KvlHandle h, SymbolId message, ScriptValue *result) {
    const Names &n = N();
    if (message == n.copyPixels) return CopyPixels(ctx, h, result);
    if (message == n.draw) return Draw(ctx, h, result);
    if (message == n.fill) return Fill(ctx, h, result);
    if (message == n.floodFill) return FloodFill(ctx, h, result);
    if (message == n.setPixel) return SetPixel(ctx, h, result);
    if (message == n.getPixel) return GetPixel(ctx, h, result);
    if (message == n.setAlpha) return SetAlpha(ctx, h, result);
    return 0;
}
