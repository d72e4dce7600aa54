// Image objects: the record and its method table, the `image` built-in, the
// properties, the methods that make new images, equality, the text form,
// the member and window images, storing into members and Annex locking.
#include "parlo/player/image_object.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/members.h"
#include "core/base/engine.h"
#include "parlo/engine/builtins.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/movie_window_calls.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/formatter.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "parlo/values/vector.h"
#include "score/member_redraws.h"

#include "platform/image_import.h"
#include "platform/image_ops.h"
#include "platform/stream.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// These symbols have fixed ids and are compared directly; the names without one are interned at
// run time through N().
enum : SymbolId { kSymWidth = 72, kSymHeight = 73, kSymRectName = 188, kSymIlkName = 227, kSymDuplicate = 228 };

enum : int32_t {
    kErrOutOfMemory = 2,
    kErrHandlerNotDefined = 4,
    kErrThreeParams = 23,
    kErrCannotSet = 57,
};

// The functions below that answer a uint32_t status return these, with 0 for success. Errors meant
// for the script use the numbers above and go through RaiseError instead.
constexpr uint32_t kNotImage = SNV_E_IMAGE_EXPECTED, kRefused = SNV_E_DATE_EXPECTED, kNoMemory = SNV_E_OUT_OF_MEMORY,
                   kNoData = SNV_E_MEDIA_NOT_READY;

// Engine member property ids.
enum : int32_t {
    // The bitmap options value spans several words, and the code here touches only word 4, the
    // alpha flag. It is always read with MemberGet before it is written back, so that the other
    // words keep their values.
    kPModified = 10,
    kPEditorMedia = 18,
    kPColorTable = 44,
    kPImage = 57,
    kPPalette = 62,
    kPBitmapOptions = 63,
    kPDataSize = 120,
};
enum : int32_t { kMovieDefaultPalette = 17 };

struct Names {
    SymbolId image, mask, depth, paletteRef, useAlpha, crop, trimWhiteSpace, extractAlpha, createMask, createMatte;
};
// A function-local static, so the names are interned on the first call and not during program
// start-up. The initialisers are positional and must stay in the order of the fields of Names.
const Names &N() {
    static const Names names = {
        InternCName("image"),          InternCName("mask"),         InternCName("depth"),
        InternCName("paletteRef"),     InternCName("useAlpha"),     InternCName("crop"),
        InternCName("trimWhiteSpace"), InternCName("extractAlpha"), InternCName("createMask"),
        InternCName("createMatte"),
    };
    return names;
}

// The built-in palettes by name.
struct BuiltinPaletteName {
    const char *name;
    int32_t id;
};
// Searched in both directions: by name when a script gives a palette symbol, by id when a palette
// reference is turned back into a symbol.
const BuiltinPaletteName kBuiltinPalettes[] = {
    {"systemMac", -1}, {"rainbow", -2}, {"grayscale", -3}, {"pastels", -4},         {"vivid", -5},       {"ntsc", -6},
    {"metallic", -7},  {"web216", -8},  {"vga", -9},       {"systemWinDav4", -101}, {"systemWin", -102},
};

// The pointer is into the handle's data and carries no reference; CallMethodLocked keeps the
// handle locked and retained while a method works through it.
ImageBlock *Of(KvlHandle h) { return static_cast<ImageBlock *>(KvlHandleData(h)); }

// The cast is the reverse of BiImage, which passes &c->values, so it is valid only for a
// ValueContext that lies at the start of an ExecContext.
ExecContext *Exec(ValueContext *ctx) { return reinterpret_cast<ExecContext *>(ctx); }

// False for a null context as well as for one without a sprite scope; callers take that to mean
// there is no movie to ask and fall back or give up.
bool Scope(ValueContext *ctx, SpriteScope *s) { return ctx != nullptr && SpriteScopeOf(Exec(ctx), s); }

// The stage context that owns the running handler, or null when the context has no holder. The
// window calls are given it as their first argument.
StageContext *Caller(ValueContext *ctx) {
    ExecContext *c = Exec(ctx);
    return c != nullptr && c->holder != nullptr ? static_cast<StageContext *>(c->holder->owner) : nullptr;
}

// A member reference carries a nonzero high half, so a zero member field means the block is not
// tied to a member. A mask is ruled out of both kinds, since it has no pixels to fetch.
bool IsMemberImage(const ImageBlock *b) { return (b->member >> 16) != 0 && b->mask == nullptr; }
bool IsStageImage(const ImageBlock *b) { return b->stage != 0 && b->mask == nullptr; }
EngineMovie *RunningMovie(ValueContext *ctx) {
    SpriteScope s;
    return Scope(ctx, &s) ? s.movie : nullptr;
}

// Rows are padded up to whole 4-byte units. Ten pixels at depth 1 give (10 + 31) / 32 = 1 unit, 4
// bytes; five pixels at depth 8 give (40 + 31) / 32 = 2 units, 8 bytes. The product is taken in 64
// bits so that it cannot overflow before the division.
int32_t RowBytesFor(int32_t width, int32_t depth) {
    return static_cast<int32_t>(((int64_t{width} * depth + 31) / 32) * 4);
}

// ---- engine member properties ----------------------------------------------------------

bool MemberGet(ValueContext *ctx, uint32_t member, int32_t id, SnvMemberValue *out) {
    // The output is cleared once a scope is found, so words the property does not fill read as
    // zero. Without a scope it is left as the caller had it, and the answer is false.
    SpriteScope s;
    if (!Scope(ctx, &s)) return false;
    *out = SnvMemberValue{};
    return GetMemberProp(s.movie, s.player, member, id, out) != 0;
}
bool MemberSet(ValueContext *ctx, uint32_t member, int32_t id, SnvMemberValue *value) {
    SpriteScope s;
    if (!Scope(ctx, &s)) return false;
    return SetMemberProp(s.movie, s.player, member, id, value) != 0;
}

// The movie's palette as an engine reference.
uint32_t MoviePalette(ValueContext *ctx) {
    // The system palette stands in when there is no movie or it does not answer, so callers get a
    // usable reference in each case.
    SpriteScope s;
    if (!Scope(ctx, &s)) return BuiltinPaletteRefOf(KvlSystemPaletteNumber());
    SnvWord words[SNV_MEMBER_VALUE_WORDS] = {};
    if (!GetMovieProp(s.movie, s.player, kMovieDefaultPalette, words))
        return BuiltinPaletteRefOf(KvlSystemPaletteNumber());
    uint32_t ref = static_cast<uint32_t>(words[0]);
    // A high half of 0xFFFF marks a built-in palette, which means the same everywhere. Any other
    // reference is numbered as the movie sees it and has to be translated into a member reference.
    if ((ref >> 16) != 0xFFFFu) ApiMovieRefToMemberRef(s.movie, s.player, &ref);
    return ref;
}

// ---- window coordinates ------------------------------------------------------------------

// The drawing rectangle {left, top, right, bottom}.
KvlRect DrawRect(ValueContext *ctx, const ImageBlock *b) {
    // The window call fills top, left, bottom, right, while KvlRect wants left, top, right,
    // bottom, hence the swapped indexes.
    int32_t tlbr[4] = {0, 0, 0, 0};
    MovieWindows()->getDrawRect(Caller(ctx), b->window, tlbr);
    return KvlRect{tlbr[1], tlbr[0], tlbr[3], tlbr[2]};
}

// The player's disableImagingTransformation setting.
bool g_transformOff = false;
// One flag serves the whole player, so the context is not consulted;
// SetImagingTransformationDisabled changes it.
bool TransformOff(ValueContext *) { return g_transformOff; }

// The view rectangles a window image maps through, {left, top, right, bottom}.
bool ViewRects(ValueContext *ctx, const ImageBlock *b, KvlRect *from, KvlRect *to) {
    // False means no mapping applies and coordinates are to be used as they stand: for free and
    // member images, when the transformation is off, or when the view cannot be found. `from` is
    // in the coordinates scripts use and `to` in those of the pixels.
    if ((b->window == nullptr && !IsStageImage(b)) || TransformOff(ctx)) return false;
    int32_t source[4] = {0, 0, 0, 0}, dest[4] = {0, 0, 0, 0};
    if (IsStageImage(b)) {
        EngineMovie *movie = RunningMovie(ctx);
        if (movie == nullptr || !ApiGetPlayerViewRects(movie, nullptr, source, dest)) return false;
    } else if (!MovieWindows()->viewRects(Caller(ctx), b->window, source, dest)) {
        return false;
    }
    *from = KvlRect{source[0], source[1], source[2], source[3]};
    *to = KvlRect{dest[0], dest[1], dest[2], dest[3]};
    // An empty rectangle on either side would make the scale zero or undefined, so it counts as no
    // mapping.
    return !KvlRectEmpty(*from) && !KvlRectEmpty(*to);
}

// Carries x from the range from1..to1 over to from2..to2 in proportion. With 0..100 mapped to
// 10..210, x = 50 gives 10 + 50 * 200 / 100 = 110. A source range of no length gives from2, which
// avoids dividing by zero.
double MapAxis(double x, int32_t from1, int32_t to1, int32_t from2, int32_t to2) {
    // In doubles throughout: the sides of a rect given from far corners differ by more than
    // a 32-bit integer holds.
    const double span = static_cast<double>(to2) - from2, over = static_cast<double>(to1) - from1;
    return to1 == from1 ? from2 : from2 + (x - from1) * span / over;
}

// Converting a double that an int32_t cannot hold is undefined, so the value is limited first. The
// first test is written as a negation so that NaN, which fails every comparison, is caught there
// too. Values in range are cut toward zero: 7.9 becomes 7.
int32_t ClampToInt(double x) {
    if (!(x > -1e9)) return -1000000000;
    if (x > 1e9) return 1000000000;
    return static_cast<int32_t>(x);
}

// ---- making ------------------------------------------------------------------------------

void ReleaseLock(ImageBlock *b) {
    // Ends the lock whatever its count, which is why ImageUnlockForPlugin calls it only for the
    // last one. Pixel access is ended while the image is still held; the port and then the image
    // reference taken by ImageLockForPlugin go after it.
    if (b->lockCount == 0) return;
    if (b->lockedPixels != nullptr) KvlImageEndPixels(b->lockedPixels);
    b->access = KvlPixels{};
    KvlPortDispose(b->accessPort);
    b->accessPort = nullptr;
    KvlImageDispose(b->lockedPixels);
    b->lockedPixels = nullptr;
    b->lockCount = 0;
}

// Every image object starts here. The callers set only the fields of their own kind, so the code
// relies on NewSimpleObject giving a zeroed block: a stray member, window, stage or lockCount
// would change what kind of image it is taken for.
KvlHandle NewBlock(ValueContext *ctx) {
    // The initialiser of this static runs once, so the quick pixel methods are registered before
    // the first image object exists and not again for later ones.
    static const bool quickMethodsSet = (SetQuickMethods(&kImageMethods, ImageQuickMethod), true);
    (void)quickMethodsSet;
    KvlHandle h = NewSimpleObject(ctx, &kImageMethods, sizeof(ImageBlock));
    // A void value gives ImageDestroy something it can release in blocks that have no window.
    if (h != nullptr) Of(h)->windowObject = VoidValue();
    return h;
}

// Takes over the pixels. The colour table pointer is cleared because the callers lend the copy
// their source's table, which may go away with the source; AttachFreeColorTable supplies the
// object's own table on the next fetch.
int MakeFree(ValueContext *ctx, KvlImage *pixels, uint32_t palette, ScriptValue *out) {
    if (pixels == nullptr) return 0;
    pixels->colorTable = nullptr;
    pixels->palette = nullptr;
    return NewImageObject(ctx, pixels, palette, nullptr, out);
}

// The free-standing image's colour table at its depth, made once.
const KvlColorTable *FreeColorTable(ValueContext *ctx, ImageBlock *b, int32_t depth) {
    // Tries the table already made, then the movie's, then the built-in one, then the system
    // palette. The cached table is returned without comparing depths, which holds because the only
    // depth asked for is that of the block's own pixels.
    if (b->colorTable != nullptr) return b->colorTable;
    SpriteScope s;
    if (Scope(ctx, &s)) b->colorTable = static_cast<KvlColorTable *>(ApiPaletteColorTable(s.movie, b->palette, depth));
    if (b->colorTable == nullptr) {
        // Without a movie, a built-in palette is still known.
        const int32_t id = static_cast<int16_t>(b->palette & 0xFFFFu);
        const KvlColorTable *t = (b->palette >> 16) == 0xFFFFu ? BuiltinPaletteTable(id, depth) : nullptr;
        if (t == nullptr) t = BuiltinPaletteTable(KvlSystemPaletteNumber(), depth);
        // The built-in table is shared, and DropColorCaches disposes of whatever the block holds,
        // so the block must have a duplicate of its own.
        b->colorTable = t != nullptr ? KvlColorTableDuplicate(t) : nullptr;
    }
    return b->colorTable;
}

// The pixels only borrow the block's table, so their pointer is cleared before the table is
// disposed of. The next GetImagePixels builds a table again from b->palette.
void DropColorCaches(ImageBlock *b) {
    if (b->pixels != nullptr) b->pixels->colorTable = nullptr;
    KvlColorTableDispose(b->colorTable);
    b->colorTable = nullptr;
}

// ---- properties --------------------------------------------------------------------------

bool PaletteRefFromValue(const ScriptValue *value, uint32_t *out) {
    // Accepts only a symbol from the built-in table and leaves `out` alone otherwise. BuiltinImage
    // depends on the false answer to tell a palette argument from an alpha one.
    if (value->type != kValueSymbol) return false;
    const SymbolId s = static_cast<SymbolId>(ValueInt(*value));
    for (const BuiltinPaletteName &p : kBuiltinPalettes) {
        if (InternCName(p.name) == s) {
            *out = BuiltinPaletteRefOf(p.id);
            return true;
        }
    }
    return false;
}

// The low half of a built-in reference is a signed 16-bit id: 0xFFFFFFFD has the low half 0xFFFD,
// which is -3 and gives #grayscale. An id missing from the table gives #nothing.
void PaletteRefToValue(ValueContext *ctx, uint32_t ref, ScriptValue *out) {
    if ((ref >> 16) == 0xFFFFu) {
        const int32_t id = static_cast<int16_t>(ref & 0xFFFFu);
        for (const BuiltinPaletteName &p : kBuiltinPalettes) {
            if (p.id == id) {
                *out = SymbolValue(InternCName(p.name));
                return;
            }
        }
        *out = SymbolValue(InternCName("nothing"));
        return;
    }
    // A palette member: its packed number as the movie sees it.
    SpriteScope s;
    uint32_t movieRef = ref;
    if (Scope(ctx, &s)) movieRef = ApiMemberRefToMovieRef(s.movie, s.player, ref);
    // Members of library 1 are written as the bare number and others with the library in the high
    // half: member 5 is 5 in library 1 and 0x20005, or 131077, in library 2.
    const uint32_t lib = movieRef >> 16, number = movieRef & 0xFFFFu;
    *out = IntegerValue(static_cast<int32_t>((lib == 1 ? 0u : lib << 16) | number));
}

void CannotSet(ValueContext *ctx, SymbolId property) {
    RaiseErrorWithValue(ctx, kErrCannotSet, kValueSymbol, property);
}

// Answers 0 when the property is not handled here and 1 when it is, even if an error was raised on
// the way. Masks have no properties, and names it does not know are turned away before any pixels
// are fetched.
int ImageProperty(ValueContext *ctx, KvlHandle h, int isSet, SymbolId property, ScriptValue *value) {
    ImageBlock *b = Of(h);
    if (b->mask != nullptr) return 0;
    const Names &n = N();
    const bool known = property == kSymWidth || property == kSymHeight || property == kSymRectName ||
                       property == n.depth || property == n.paletteRef || property == n.useAlpha;
    if (!known) return 0;
    // This is a reference of our own, so each path below has to reach a KvlImageDispose before it
    // returns.
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return 0;
    int32_t width = pixels->width, height = pixels->height;
    // A window image measures itself by its drawing rectangle, in the coordinates scripts use, and
    // not by the buffer behind it, which may be of another size.
    if (b->window != nullptr) {
        const KvlRect r = DrawRect(ctx, b);
        width = r.right - r.left, height = r.bottom - r.top;
    }
    if (!isSet) {
        // Depth 24 is reported as 32, the depth that copies of such an image are made at. The rect
        // is built as top, left, bottom, right, so height comes before width.
        if (property == kSymWidth) *value = IntegerValue(width);
        else if (property == kSymHeight) *value = IntegerValue(height);
        else if (property == n.depth) *value = IntegerValue(pixels->depth == 24 ? 32 : pixels->depth);
        else if (property == n.useAlpha) *value = IntegerValue(pixels->alphaBits > 0 ? 1 : 0);
        else if (property == n.paletteRef) PaletteRefToValue(ctx, GetImagePaletteRef(ctx, h), value);
        else if (!MakeRectValue(ctx, RectRecord{0, 0, height, width}, value)) RaiseError(ctx, kErrOutOfMemory);
        KvlImageDispose(pixels);
        return 1;
    }
    if (property == n.paletteRef) {
        uint32_t ref = 0;
        // The palette of a window or of the stage belongs to the movie shown there, so it cannot
        // be set through the image.
        if (b->window != nullptr || IsStageImage(b)) {
            CannotSet(ctx, property);
        } else if (PaletteRefFromValue(value, &ref)) {
            // A member image keeps no palette of its own, so the change goes to the member. A free
            // image stores the reference and drops its colour table, which would otherwise still
            // hold the old colours; setting the same palette again keeps the table.
            if (IsMemberImage(b)) {
                SnvMemberValue mv{};
                mv.word[0] = static_cast<SnvWord>(ref);
                MemberSet(ctx, b->member, kPPalette, &mv);
            } else if (ref != b->palette) {
                b->palette = ref;
                DropColorCaches(b);
            }
        }
    } else if (property == n.useAlpha && pixels->depth == 32) {
        int32_t on = 0;
        if (ValueToIntegerChecked(ctx, value, &on)) {
            // The image is shared with its owner, so this lasts after our reference is gone. For a
            // member image the member's alpha option must agree as well, and it is written only if
            // it really changes, with both sides compared as booleans.
            pixels->alphaBits = on != 0 ? 8 : 0;
            SnvMemberValue mv{};
            if (IsMemberImage(b) && MemberGet(ctx, b->member, kPBitmapOptions, &mv) && (mv.word[4] != 0) != (on != 0)) {
                mv.word[4] = on != 0 ? 1 : 0;
                MemberSet(ctx, b->member, kPBitmapOptions, &mv);
            }
        }
    } else {
        // Reached for width, height, rect and depth, which are read-only, and for useAlpha at
        // depths other than 32, where pixels have no alpha byte.
        CannotSet(ctx, property);
    }
    KvlImageDispose(pixels);
    return 1;
}

// ---- methods that make images ----------------------------------------------------------

int Duplicate(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    // Like the other methods that make images, this answers 1 even when no image could be made;
    // the script then gets the integer 0 that CallMethodLocked put in the result.
    KvlImage *copy = CopyImagePixels(ctx, h);
    if (copy == nullptr) return 1;
    MakeFree(ctx, copy, GetImagePaletteRef(ctx, h), result);
    return 1;
}

// Two rectangles are kept side by side: `crop` in script coordinates, which sets the size of the
// new image, and `mapped` in pixel coordinates, which says where its pixels come from. They differ
// only when a view mapping applies.
int Crop(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    KvlRect crop{};
    int32_t next = 0;
    // Argument 1 is the image itself, so the rectangle starts at argument 2.
    if (!ImageRectArgs(ctx, 2, &crop, &next)) return 1;
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return 1;
    KvlRect mapped = crop;
    ImageMapRect(ctx, h, &mapped);
    const KvlRect bounds{0, 0, pixels->width, pixels->height};
    KvlRect inter{};
    if (!KvlRectIntersect(mapped, bounds, &inter)) {
        // No overlap leaves an empty crop, which fails the size test below, so no image is made.
        inter = crop = KvlRect{0, 0, 0, 0};
    } else if (std::memcmp(&inter, &mapped, sizeof inter) != 0) {
        // The crop rect shrinks in the same proportion as the mapped one.
        const auto map = [&](int32_t x, int32_t a1, int32_t b1, int32_t a2, int32_t b2) {
            return ClampToInt(MapAxis(x, a1, b1, a2, b2));
        };
        KvlRect c = crop;
        // Example: a crop of 0..100 maps to 0..200 in an image 150 wide, so inter.right is 150.
        // Mapped back, that is 0 + 150 * 100 / 200 = 75, and the result is 75 wide, filled from
        // pixel columns 0..150.
        c.left = map(inter.left, mapped.left, mapped.right, crop.left, crop.right);
        c.right = map(inter.right, mapped.left, mapped.right, crop.left, crop.right);
        c.top = map(inter.top, mapped.top, mapped.bottom, crop.top, crop.bottom);
        c.bottom = map(inter.bottom, mapped.top, mapped.bottom, crop.top, crop.bottom);
        crop = c;
    }
    // The sides are taken apart in 64 bits: a rect given from far corners has a width no
    // 32-bit image can have, and is refused as one too large to make.
    const int64_t w = int64_t{crop.right} - crop.left, hgt = int64_t{crop.bottom} - crop.top;
    const int32_t depth = pixels->depth == 24 ? 32 : pixels->depth;
    const bool fits = w > 0 && hgt > 0 && w <= INT32_MAX && hgt <= INT32_MAX;
    KvlImage *made = fits ? KvlImageNew(static_cast<int32_t>(w), static_cast<int32_t>(hgt), depth) : nullptr;
    if (made == nullptr) {
        KvlImageDispose(pixels);
        return 1;
    }
    made->alphaBits = pixels->alphaBits;
    // Lent for the transfer, so that indexed pixels mean the same colours on both sides. MakeFree
    // clears it again.
    made->colorTable = pixels->colorTable;
    KvlPort *port = KvlPortNew(made);
    bool ok = port != nullptr;
    if (ok) {
        KvlTransfer t = KvlTransferOf(kKvlModeCopy);
        const int32_t savedAlpha = pixels->alphaBits;
        pixels->alphaBits = 0; // copied as it is, alpha bytes and all
        ok = KvlTransferRect(port, KvlRect{0, 0, made->width, made->height}, pixels, inter, nullptr, 0, 0, t);
        // The source may be a member's or the stage's own image, so its alpha setting has to be
        // put back whether or not the transfer worked.
        pixels->alphaBits = savedAlpha;
        KvlPortDispose(port);
    }
    const uint32_t palette = GetImagePaletteRef(ctx, h);
    KvlImageDispose(pixels);
    if (!ok) {
        KvlImageDispose(made);
        return 1;
    }
    MakeFree(ctx, made, palette, result);
    return 1;
}

// Only the colour is compared; the mask drops the top byte, so a white pixel counts as white
// whatever its alpha.
bool IsWhite(const KvlPixels &p, int32_t x, int32_t y) {
    return (KvlPixelToRgb(p, KvlPixelGet(p, x, y)) & 0xFFFFFFu) == 0xFFFFFFu;
}

// Finds the smallest rectangle holding every pixel that is not white and copies it out. It works
// on a copy from CopyImagePixels, so a scaled window or stage image is trimmed at the size scripts
// see.
int TrimWhiteSpace(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    KvlImage *copy = CopyImagePixels(ctx, h);
    if (copy == nullptr) return 1;
    KvlPixels p{};
    if (!KvlImageBeginPixels(copy, &p)) {
        KvlImageDispose(copy);
        return 1;
    }
    // The bounds start inside out, so the first pixel that is not white sets all four. Right and
    // bottom are exclusive: a lone dark pixel at (3, 5) gives left 3, right 4, top 5, bottom 6, an
    // image of 1 by 1. If none is found they stay inside out, which the test below detects.
    int32_t left = copy->width, top = copy->height, right = 0, bottom = 0;
    for (int32_t y = 0; y < copy->height; ++y) {
        for (int32_t x = 0; x < copy->width; ++x) {
            if (IsWhite(p, x, y)) continue;
            left = std::min(left, x), right = std::max(right, x + 1);
            top = std::min(top, y), bottom = std::max(bottom, y + 1);
        }
    }
    KvlImageEndPixels(copy);
    const uint32_t palette = GetImagePaletteRef(ctx, h);
    if (right <= left || bottom <= top) {
        // Nothing but white: one white pixel is what is left.
        left = top = 0, right = bottom = 1;
    }
    KvlImage *made = KvlImageNew(right - left, bottom - top, copy->depth);
    KvlPort *port = made != nullptr ? KvlPortNew(made) : nullptr;
    bool ok = port != nullptr;
    if (ok) {
        made->alphaBits = copy->alphaBits;
        made->colorTable = copy->colorTable;
        const int32_t savedAlpha = copy->alphaBits;
        // With alpha bits set the transfer could blend; at zero the pixels are carried over
        // unchanged, alpha bytes included.
        copy->alphaBits = 0;
        ok = KvlTransferRect(port, KvlRect{0, 0, right - left, bottom - top}, copy, KvlRect{left, top, right, bottom},
                             nullptr, 0, 0, KvlTransferOf(kKvlModeCopy));
        copy->alphaBits = savedAlpha;
    }
    KvlPortDispose(port);
    KvlImageDispose(copy);
    if (!ok) {
        KvlImageDispose(made);
        return 1;
    }
    MakeFree(ctx, made, palette, result);
    return 1;
}

// The result is an 8-bit image in the grayscale palette, -3, where each pixel's index is the alpha
// value of the source pixel.
int ExtractAlpha(ValueContext *ctx, KvlHandle h, ScriptValue *result) {
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return 1;
    KvlImage *made = KvlImageNew(pixels->width, pixels->height, 8);
    KvlPixels s{}, d{};
    if (made != nullptr && KvlImageBeginPixels(pixels, &s)) {
        if (KvlImageBeginPixels(made, &d)) {
            for (int32_t y = 0; y < pixels->height; ++y) {
                const uint8_t *from = KvlPixelsRow(s, y);
                uint8_t *to = KvlPixelsRow(d, y);
                for (int32_t x = 0; x < pixels->width; ++x) {
                    // Pixels count as fully opaque when the image is not 32 bits deep or has its
                    // alpha switched off.
                    uint32_t a = 255;
                    if (pixels->depth == 32 && pixels->alphaBits > 0) {
                        uint32_t word;
                        // Copied byte by byte into a word, so the row needs no particular
                        // alignment. Alpha is the top byte: 0x80FF0000 gives 0x80, or 128.
                        std::memcpy(&word, from + 4 * x, 4);
                        a = word >> 24;
                    }
                    to[x] = static_cast<uint8_t>(a);
                }
            }
            KvlImageEndPixels(made);
        }
        KvlImageEndPixels(pixels);
    }
    KvlImageDispose(pixels);
    if (made != nullptr) MakeFree(ctx, made, BuiltinPaletteRefOf(-3), result);
    return 1;
}

// A mask object holds a region and no pixels, with palette 0; `matte` picks which of the two ways
// the region is made.
int MakeMaskObject(ValueContext *ctx, KvlHandle h, bool matte, ScriptValue *result) {
    int32_t threshold = 1;
    if (matte && BuiltinArgCount(ctx) >= 2) {
        int32_t n = 0;
        // Only the low 8 bits count. The tolerance passed on is one less and never below zero: the
        // default 1 gives 0, so only pure white is keyed out; 10 gives 9; both 0 and 256 give 0.
        if (ValueToInteger(ctx, BuiltinArg(ctx, 2), &n)) threshold = n & 0xFF;
    }
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return 1;
    // A matte keeps what is not white joined to the border; the threshold
    // is how far a component may lie from white and still count as white.
    KvlRegion *mask = matte ? KvlMakeMatteKeyed(pixels, 0xFFFFFFu, std::max(0, threshold - 1)) : KvlMakeMask(pixels);
    KvlImageDispose(pixels);
    if (mask == nullptr) return 1;
    NewImageObject(ctx, nullptr, 0, mask, result);
    return 1;
}

// Answers 1 if the message was handled. Argument 1 is the image, so a method's own arguments begin
// at 2.
int CallMethod(ValueContext *ctx, KvlHandle h, SymbolId message, ScriptValue *result) {
    const Names &n = N();
    ImageBlock *b = Of(h);
    // Comes before the mask test because masks answer it too. With a further argument it becomes a
    // question: ilk of an image with #image gives 1, with #mask gives 0.
    if (message == kSymIlkName) {
        const SymbolId own = b->mask != nullptr ? n.mask : n.image;
        if (BuiltinArgCount(ctx) >= 2) {
            const ScriptValue *s = BuiltinArg(ctx, 2);
            *result = IntegerValue(s->type == kValueSymbol && static_cast<SymbolId>(ValueInt(*s)) == own ? 1 : 0);
        } else {
            *result = SymbolValue(own);
        }
        return 1;
    }
    if (b->mask != nullptr) return 0;
    if (message == kSymDuplicate) return Duplicate(ctx, h, result);
    if (message == n.crop) return Crop(ctx, h, result);
    if (message == n.trimWhiteSpace) return TrimWhiteSpace(ctx, h, result);
    if (message == n.extractAlpha) return ExtractAlpha(ctx, h, result);
    if (message == n.createMask) return MakeMaskObject(ctx, h, false, result);
    if (message == n.createMatte) return MakeMaskObject(ctx, h, true, result);
    // Whatever is not known here goes to the drawing methods, whose answer also decides whether
    // the message counts as handled.
    return CallImageDrawingMethod(ctx, h, message, result);
}

// Every method but the quick pixel forms: the block locked for the call, the
// result delivered after it.
[[gnu::noinline]] int CallMethodLocked(ValueContext *ctx, KvlHandle h, SymbolId message) {
    // Argument 1 may hold the only reference.
    ScriptValue self = ObjectValue(h);
    RetainValue(ctx, &self);
    KvlLockHandle(h);
    // The default result: methods that cannot do their work leave it untouched.
    ScriptValue result = IntegerValue(0);
    const int handled = CallMethod(ctx, h, message, &result);
    KvlUnlockHandle(h);
    if (handled) {
        // After an error the result is released here, since it is not handed to the script and its
        // reference would otherwise be lost.
        if (ctx->errorNumber != 0) {
            ReleaseValue(ctx, result);
            ReturnFromBuiltin(ctx, nullptr);
        } else {
            ReturnFromBuiltin(ctx, &result);
        }
    }
    // This must come last: it may drop the final reference and destroy the block, so the handle
    // has to be unlocked already and not used afterwards.
    ReleaseValue(ctx, self);
    return handled;
}

int ImageCallMethod(ValueContext *ctx, KvlHandle h, SymbolId message) {
    ImageBlock *b = Of(h);
    // The short way for single pixels skips the retaining and locking. When it declines, the full
    // route takes the same message.
    if (IsQuickPixelImage(b) && QuickPixelCall(ctx, b, message)) return 1;
    return CallMethodLocked(ctx, h, message);
}

SymbolId ImageIlk(ValueContext *, KvlHandle h) { return Of(h)->mask != nullptr ? N().mask : N().image; }

void ImageDestroy(ValueContext *ctx, KvlHandle h) {
    // The order matters. The lock holds its own image reference and open pixel access, so it ends
    // first; DropColorCaches writes into b->pixels, so it has to run before they are disposed of;
    // the block itself goes last.
    ImageBlock *b = Of(h);
    ReleaseLock(b);
    DropColorCaches(b);
    KvlImageDispose(b->pixels);
    b->pixels = nullptr;
    KvlRegionDispose(b->mask);
    b->mask = nullptr;
    ReleaseAndClearValue(ctx, &b->windowObject);
    b->window = nullptr;
    DisposeSimpleObject(ctx, h);
}

void ImageDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    ImageBlock *b = Of(h);
    if (b->mask != nullptr) {
        // The number is the low 32 bits of the region's address, so it serves as a label and not
        // as a pointer.
        DescribeAppend(ctx, sink, arg, ListResourceText(2264, "<mask:%x>"),
                       {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(b->mask))});
        return;
    }
    // When the pixels cannot be fetched the pointer is null and the text shows 0.
    KvlImage *pixels = GetImagePixels(ctx, h);
    DescribeAppend(ctx, sink, arg, ListResourceText(2265, "<image:%x>"),
                   {static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pixels))});
    KvlImageDispose(pixels);
}

ScriptValue *LeftOperand(ValueContext *ctx) {
    // stackTop counts bytes, so the last value lies at index stackTop / sizeof(ScriptValue) - 1. A
    // stack with less than one value on it has no left operand.
    if (ctx->stackTop < static_cast<int32_t>(sizeof(ScriptValue))) return nullptr;
    return static_cast<ScriptValue *>(KvlHandleData(ctx->stack)) + (ctx->stackTop / sizeof(ScriptValue) - 1);
}

// The palettes are compared first because that needs no pixels: equal indexes under different
// palettes are different pictures. Masks are matched by kind alone.
bool ImagesEqual(ValueContext *ctx, KvlHandle a, KvlHandle b) {
    if (GetImagePaletteRef(ctx, a) != GetImagePaletteRef(ctx, b)) return false;
    const bool am = Of(a)->mask != nullptr, bm = Of(b)->mask != nullptr;
    if (am || bm) return am && bm;
    KvlImage *x = GetImagePixels(ctx, a), *y = GetImagePixels(ctx, b);
    // Two objects that stand for the same member can give the same image, in which case the pixels
    // need no comparing.
    const bool same = x != nullptr && y != nullptr && (x == y || KvlImagesEqual(x, y));
    KvlImageDispose(x);
    KvlImageDispose(y);
    return same;
}

int ImageBinaryOperator(ValueContext *ctx, KvlHandle, int32_t opcode) {
    // Only the equality test is handled. Answering 0 for anything else leaves the stack and the
    // accumulator as they were.
    if (opcode != 0x0F) return 0;
    ScriptValue *slot = LeftOperand(ctx);
    if (slot == nullptr) return 0;
    // The left operand is on top of the stack and the right one in the accumulator. Both are used
    // up here, but are released only after the comparison, since a release may destroy the image.
    // An operand that is not an image makes the answer 0.
    const ScriptValue left = *slot, right = ctx->accumulator;
    KvlHandle a = nullptr, b = nullptr;
    const bool equal = IsImageValue(&left, &a) && IsImageValue(&right, &b) && ImagesEqual(ctx, a, b);
    ReleaseValue(ctx, left);
    ReleaseValue(ctx, right);
    ctx->stackTop -= static_cast<int32_t>(sizeof(ScriptValue));
    ctx->accumulator = IntegerValue(equal ? 1 : 0);
    return 1;
}

// Gives the block whether or not it is locked; the caller has to look at lockCount.
ImageBlock *LockedBlock(const ScriptValue *value) {
    KvlHandle h = nullptr;
    return IsImageValue(value, &h) ? Of(h) : nullptr;
}

} // namespace

// ---- public ----------------------------------------------------------------------------------

bool ImageSizeAllowed(int32_t width, int32_t height, int32_t depth) {
    // Zero sides are allowed, negative ones are not. The sides are limited first so that
    // RowBytesFor sees only a width in range, and the total is multiplied in 64 bits because two
    // sides that pass on their own can still exceed 32 bits together.
    if (width < 0 || height < 0 || width > kImageMaxSide || height > kImageMaxSide) return false;
    const int32_t rowBytes = RowBytesFor(width, depth);
    return rowBytes <= kImageMaxRowBytes && int64_t{rowBytes} * height <= kImageMaxBytes;
}

int NewImageObject(ValueContext *ctx, KvlImage *pixels, uint32_t palette, KvlRegion *mask, ScriptValue *out) {
    // Takes over both the pixels and the mask, and disposes of them when no block can be made, so
    // a caller must not dispose of them again after a failure.
    KvlHandle h = NewBlock(ctx);
    if (h == nullptr) {
        KvlImageDispose(pixels);
        KvlRegionDispose(mask);
        return 0;
    }
    ImageBlock *b = Of(h);
    b->pixels = pixels;
    b->palette = palette;
    b->mask = mask;
    *out = ObjectValue(h);
    return 1;
}

// True for masks as well as images, since they share one method table; callers that need pixels
// must allow for a mask. The handle given out is not retained and lasts only as long as the value
// does.
bool IsImageValue(const ScriptValue *value, KvlHandle *out) {
    if (value == nullptr || value->type != kValueObject || !ObjectIsOfType(ValueHandle(*value), &kImageMethods))
        return false;
    if (out != nullptr) *out = ValueHandle(*value);
    return true;
}

// The object stores only the member reference. Its pixels are looked up anew at each use, so it
// shows later changes to the member.
int MakeImageRefValue(ValueContext *ctx, uint32_t member, ScriptValue *out) {
    KvlHandle h = NewBlock(ctx);
    if (h == nullptr) return 0;
    Of(h)->member = member;
    *out = ObjectValue(h);
    return 1;
}

int MakeWindowImageValue(ValueContext *ctx, const ScriptValue *windowObject, MovieWindow *window, ScriptValue *out) {
    KvlHandle h = NewBlock(ctx);
    if (h == nullptr) return 0;
    Of(h)->window = window;
    // The value is stored without being retained, and ImageDestroy releases it, so the caller must
    // hand over a reference of its own. On failure nothing has been taken.
    Of(h)->windowObject = *windowObject;
    *out = ObjectValue(h);
    return 1;
}

int MakeStageImageValue(ValueContext *ctx, ScriptValue *out) {
    KvlHandle h = NewBlock(ctx);
    if (h == nullptr) return 0;
    // Only this mark is stored; which stage is meant is decided at each use by the movie then
    // running.
    Of(h)->stage = 1;
    *out = ObjectValue(h);
    return 1;
}

KvlImage *GetFreeImagePixels(const ScriptValue *value) {
    // Gives pixels only for a free-standing image, which needs no context to reach. No colour
    // table is attached here, unlike in GetImagePixels; the caller has to dispose of the
    // reference.
    KvlHandle h = nullptr;
    if (!IsImageValue(value, &h)) return nullptr;
    ImageBlock *b = Of(h);
    if (b->mask != nullptr || b->window != nullptr || IsStageImage(b) || IsMemberImage(b)) return nullptr;
    return KvlImageRetain(b->pixels);
}

// The one place where the kinds of image are told apart to reach their pixels. The caller gets a
// reference to the live image, not a copy, so writing changes the original, and must dispose of
// it. Null means a mask, or that no movie or member answered.
KvlImage *GetImagePixels(ValueContext *ctx, KvlHandle h) {
    ImageBlock *b = Of(h);
    if (b->mask != nullptr) return nullptr;
    if (IsMemberImage(b)) {
        SnvMemberValue mv{};
        if (!MemberGet(ctx, b->member, kPImage, &mv)) return nullptr;
        return KvlImageRetain(reinterpret_cast<KvlImage *>(mv.word[0]));
    }
    if (b->window != nullptr) return KvlImageRetain(MovieWindows()->stageImage(Caller(ctx), b->window));
    if (IsStageImage(b)) {
        EngineMovie *movie = RunningMovie(ctx);
        // This call already gives a retained image, so no further reference is added as in the
        // cases above.
        return movie != nullptr ? ApiRetainStageImage(movie) : nullptr;
    }
    if (b->pixels == nullptr) return nullptr;
    AttachFreeColorTable(ctx, b);
    return KvlImageRetain(b->pixels);
}

void AttachFreeColorTable(ValueContext *ctx, ImageBlock *b) {
    // Only depths up to 8 hold indexes that need a table. The pixels merely borrow it: the block
    // stays the owner, and DropColorCaches ends the loan.
    if (b->pixels != nullptr && b->pixels->depth <= 8)
        b->pixels->colorTable = const_cast<KvlColorTable *>(FreeColorTable(ctx, b, b->pixels->depth));
}

// Answers 0 for a mask and for the stage without a movie. A member whose palette cannot be read is
// given the movie's.
uint32_t GetImagePaletteRef(ValueContext *ctx, KvlHandle h) {
    ImageBlock *b = Of(h);
    if (b->mask != nullptr) return 0;
    if (IsMemberImage(b)) {
        SnvMemberValue mv{};
        if (MemberGet(ctx, b->member, kPPalette, &mv)) return static_cast<uint32_t>(mv.word[0]);
        return MoviePalette(ctx);
    }
    if (b->window != nullptr) return MovieWindows()->movieWord(Caller(ctx), b->window);
    if (IsStageImage(b)) {
        EngineMovie *movie = RunningMovie(ctx);
        return movie != nullptr ? ApiGetStagePaletteWord(movie) : 0;
    }
    return b->palette;
}

bool GetImageSize(ValueContext *ctx, KvlHandle h, int32_t *width, int32_t *height) {
    ImageBlock *b = Of(h);
    // Fetched even for a window, whose size comes from elsewhere, so that a window without an
    // image answers false.
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return false;
    *width = pixels->width, *height = pixels->height;
    KvlImageDispose(pixels);
    if (b->window != nullptr) {
        const KvlRect r = DrawRect(ctx, b);
        *width = r.right - r.left, *height = r.bottom - r.top;
    }
    return true;
}

void ImageMapRect(ValueContext *ctx, KvlHandle h, KvlRect *rect) {
    // The rectangle is changed in place, or left as it is when no mapping applies, so callers can
    // call this for any kind of image.
    KvlRect from{}, to{};
    if (!ViewRects(ctx, Of(h), &from, &to)) return;
    rect->left = ClampToInt(MapAxis(rect->left, from.left, from.right, to.left, to.right));
    rect->right = ClampToInt(MapAxis(rect->right, from.left, from.right, to.left, to.right));
    rect->top = ClampToInt(MapAxis(rect->top, from.top, from.bottom, to.top, to.bottom));
    rect->bottom = ClampToInt(MapAxis(rect->bottom, from.top, from.bottom, to.top, to.bottom));
}

void ImageMapPoint(ValueContext *ctx, KvlHandle h, int32_t *x, int32_t *y) {
    KvlRect from{}, to{};
    if (!ViewRects(ctx, Of(h), &from, &to)) return;
    *x = ClampToInt(MapAxis(*x, from.left, from.right, to.left, to.right));
    *y = ClampToInt(MapAxis(*y, from.top, from.bottom, to.top, to.bottom));
}

void ImageMapQuad(ValueContext *ctx, KvlHandle h, KvlQuad *quad) {
    KvlRect from{}, to{};
    if (!ViewRects(ctx, Of(h), &from, &to)) return;
    // The corners stay in doubles, without the clamping or cutting to whole pixels that rects and
    // points go through.
    for (KvlPointF &p : quad->p) {
        p.x = MapAxis(p.x, from.left, from.right, to.left, to.right);
        p.y = MapAxis(p.y, from.top, from.bottom, to.top, to.bottom);
    }
}

// To be called after the pixels have been written. What follows depends on the kind: a member is
// marked and its sprites told, a window or the stage gets a dirty rectangle, and a free image
// needs nothing.
void MarkImageChanged(ValueContext *ctx, KvlHandle h, const KvlRect *rect) {
    ImageBlock *b = Of(h);
    if (IsMemberImage(b)) {
        SnvMemberValue mv{};
        mv.word[0] = 1;
        MemberSet(ctx, b->member, kPModified, &mv);
        SpriteScope s;
        if (Scope(ctx, &s)) {
            if (CastMember *m = GetMemberByRef(s.movie->session, b->member)) {
                BitmapPixelsEdited(m);
                NotifySpritesMemberChanged(s.player, m, kChangeMedia);
            }
        }
        // The member is reported as a whole; `rect` plays no part in this case.
        return;
    }
    if (b->window == nullptr && !IsStageImage(b)) return;
    KvlRect r{};
    // A null rectangle means the whole image, whose size fills in right and bottom while left and
    // top stay 0.
    if (rect != nullptr) r = *rect;
    else if (!GetImageSize(ctx, h, &r.right, &r.bottom)) return;
    if (KvlRectEmpty(r)) return;
    if (IsStageImage(b)) {
        EngineMovie *movie = RunningMovie(ctx);
        const StageRect dirty{r.left, r.top, r.right, r.bottom};
        if (movie != nullptr) ApiAddStageDirtyRect(movie, &dirty);
        return;
    }
    // The window call takes top, left, bottom, right, unlike the stage's left, top, right, bottom.
    const int32_t tlbr[4] = {r.top, r.left, r.bottom, r.right};
    MovieWindows()->addDirtyRect(Caller(ctx), b->window, tlbr);
}

// Gives an image the caller owns alone, at the size scripts see and never at depth 24. A plain
// duplicate is enough unless a view mapping applies or the depth has to go from 24 to 32.
KvlImage *CopyImagePixels(ValueContext *ctx, KvlHandle h) {
    ImageBlock *b = Of(h);
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return nullptr;
    KvlImage *copy = nullptr;
    KvlRect from{}, to{};
    const bool scaled = (b->window != nullptr || IsStageImage(b)) && ViewRects(ctx, b, &from, &to);
    if (scaled || pixels->depth == 24) {
        int32_t w = pixels->width, hgt = pixels->height;
        KvlRect source{0, 0, w, hgt};
        if (b->window != nullptr) {
            const KvlRect draw = DrawRect(ctx, b);
            w = draw.right - draw.left, hgt = draw.bottom - draw.top;
            // The copy has the size of the drawing rectangle, while the pixels are read from the
            // view's place in the buffer. With a drawing size of 100 by 100 and a view of 200 by
            // 200 pixels, the transfer halves the picture.
            source = scaled ? to : KvlRect{0, 0, w, hgt};
        } else if (scaled) {
            w = from.right - from.left, hgt = from.bottom - from.top;
            source = to;
        }
        copy = w > 0 && hgt > 0 ? KvlImageNew(w, hgt, pixels->depth == 24 ? 32 : pixels->depth) : nullptr;
        KvlPort *port = copy != nullptr ? KvlPortNew(copy) : nullptr;
        if (port != nullptr) {
            copy->alphaBits = pixels->alphaBits;
            copy->colorTable = pixels->colorTable;
            const int32_t savedAlpha = pixels->alphaBits;
            // Switched off for the transfer so that alpha bytes are copied as data, then restored,
            // since this image belongs to the window, stage or member.
            pixels->alphaBits = 0;
            KvlTransferRect(port, KvlRect{0, 0, w, hgt}, pixels, source, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy));
            pixels->alphaBits = savedAlpha;
            KvlPortDispose(port);
        } else {
            // Reached when either the image or its port could not be made; a copy without a port
            // cannot be filled and is given up.
            KvlImageDispose(copy);
            copy = nullptr;
        }
    } else {
        copy = KvlImageDuplicate(pixels);
    }
    KvlImageDispose(pixels);
    return copy;
}

uint32_t StoreImageInMember(ValueContext *ctx, const ScriptValue *value, uint32_t member) {
    KvlHandle h = nullptr;
    if (!IsImageValue(value, &h)) return kNotImage;
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return kNotImage;
    // Checked before the copy, so an oversized image is refused without allocating a second one.
    // The last test allows exactly kImageMaxRowBytes.
    const bool fits =
        pixels->width <= kImageMaxSide && pixels->height <= kImageMaxSide && pixels->rowBytes < kImageMaxRowBytes + 1;
    KvlImageDispose(pixels);
    if (!fits) return kRefused;
    KvlImage *copy = CopyImagePixels(ctx, h);
    if (copy == nullptr) return kNoMemory;
    // Palette and alpha are read before anything is stored, because the value may be an image of
    // this very member and would afterwards show the new state.
    const uint32_t palette = GetImagePaletteRef(ctx, h);
    const int32_t alpha = copy->alphaBits;
    SnvMemberValue mv{};
    mv.word[0] = reinterpret_cast<SnvWord>(copy);
    // The member keeps its own copy of what it is handed.
    const bool stored = MemberSet(ctx, member, kPImage, &mv);
    KvlImageDispose(copy);
    if (!stored) return kRefused;
    // Media an outside editor left goes: the image is the member's now.
    mv = SnvMemberValue{};
    MemberSet(ctx, member, kPEditorMedia, &mv);
    mv.word[0] = static_cast<SnvWord>(palette);
    // Zero means the image brings no palette of its own, and the member's is left alone.
    if (palette != 0 && !MemberSet(ctx, member, kPPalette, &mv)) return kRefused;
    if (MemberGet(ctx, member, kPBitmapOptions, &mv)) {
        mv.word[4] = alpha > 0 ? 1 : 0;
        MemberSet(ctx, member, kPBitmapOptions, &mv);
    }
    return 0;
}

// Reading gives an object that refers to the member, not a copy, so drawing into it changes the
// member. Writing stores a copy of the image given.
uint32_t MemberImageProperty(ValueContext *ctx, uint32_t member, int32_t isSet, ScriptValue *value) {
    if (isSet) return StoreImageInMember(ctx, value, member);
    SnvMemberValue mv{};
    // A size that is known to be zero ends the matter early. If the size cannot be read, the image
    // property below decides.
    if (MemberGet(ctx, member, kPDataSize, &mv) && mv.word[0] == 0) return kNoData;
    // A bitmap whose media holds no image has none to stand for either.
    mv = SnvMemberValue{};
    if (!MemberGet(ctx, member, kPImage, &mv) || mv.word[0] == 0) return kNoData;
    ScriptValue made = VoidValue();
    if (!MakeImageRefValue(ctx, member, &made)) return kNoMemory;
    *value = made;
    return 0;
}

// Locks nest. The first one fetches the pixels, opens access to them and keeps a reference until
// the last unlock; later ones raise the count and give the same base address.
uint32_t ImageLockForPlugin(ValueContext *ctx, const ScriptValue *value, void **pixels) {
    if (pixels != nullptr) *pixels = nullptr;
    KvlHandle h = nullptr;
    if (!IsImageValue(value, &h)) return kNotImage;
    ImageBlock *b = Of(h);
    if (b->lockCount == 0) {
        KvlImage *image = GetImagePixels(ctx, h);
        if (image == nullptr) return kRefused;
        KvlPort *port = KvlPortNew(image);
        if (port == nullptr || !KvlImageBeginPixels(image, &b->access)) {
            // Either step may have failed, so the port can be null here. The access record is
            // cleared so that no half-made state stays in the block, whose count is still 0.
            KvlPortDispose(port);
            KvlImageDispose(image);
            b->access = KvlPixels{};
            return kRefused;
        }
        b->lockedPixels = image;
        b->accessPort = port;
    }
    b->lockCount += 1;
    if (pixels != nullptr) *pixels = b->access.base;
    return 0;
}

uint32_t ImageUnlockForPlugin(ValueContext *, const ScriptValue *value) {
    KvlHandle h = nullptr;
    if (!IsImageValue(value, &h)) return kNotImage;
    ImageBlock *b = Of(h);
    // An unlock without a lock does nothing and still answers success, so the count cannot go
    // below zero.
    if (b->lockCount == 0) return 0;
    if (b->lockCount > 1) {
        b->lockCount -= 1;
        return 0;
    }
    ReleaseLock(b);
    return 0;
}

void *ImageLockedPixels(const ScriptValue *value) {
    ImageBlock *b = LockedBlock(value);
    // The access record means something only while a lock is held, so without one the answer is
    // null.
    return b != nullptr && b->lockCount > 0 ? b->access.base : nullptr;
}

// The stream stays open; closing it is the caller's job, as MakeImageFromFile does.
uint32_t MakeImageFromStream(ValueContext *ctx, KvlStream *stream, ScriptValue *out) {
    if (stream == nullptr) return kRefused;
    // The file's bytes, read to their end but never past what an import takes.
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t got = 0;
    // A short read at the end still hands over what it got.
    for (bool more = true; more && bytes.size() <= kKvlImportMaxBytes;) {
        more = KvlStreamReadSome(stream, chunk, sizeof chunk, &got) == 0 && got > 0;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    if (bytes.empty() || KvlImportImage(bytes.data(), bytes.size(), &image, &table) != kKvlImportOk) return kRefused;
    // The table that came with the file goes to the block instead, which will dispose of it.
    // FreeColorTable looks there first, so the palette reference of 0 is not consulted for such an
    // image.
    image->colorTable = nullptr;
    ScriptValue made = VoidValue();
    if (!NewImageObject(ctx, image, 0, nullptr, &made)) {
        // NewImageObject has already disposed of the image, so only the table is left to free.
        KvlColorTableDispose(table);
        return kNoMemory;
    }
    // An indexed file brings its own colours.
    Of(ValueHandle(made))->colorTable = table;
    *out = made;
    return 0;
}

uint32_t MakeImageFromFile(ValueContext *ctx, const FileSpec *file, ScriptValue *out) {
    int32_t error = 0;
    KvlStream *stream = file != nullptr ? KvlStreamOnFile(file, kKvlStreamRead, &error) : nullptr;
    if (stream == nullptr) return SNV_E_REFUSED;
    const uint32_t answer = MakeImageFromStream(ctx, stream, out);
    KvlStreamClose(stream);
    // Whatever went wrong with the file, the caller sees this one code.
    return answer != 0 ? SNV_E_REFUSED : 0;
}

uint32_t GetImageInfo(ValueContext *ctx, const ScriptValue *value, ImageInfoRecord *out) {
    KvlHandle h = nullptr;
    if (!IsImageValue(value, &h)) return kNotImage;
    KvlImage *pixels = GetImagePixels(ctx, h);
    if (pixels == nullptr) return kRefused;
    // `out` may be null, which makes the call a plain check. The numbers describe the pixels as
    // stored: a window image gives its buffer's size, and depth 24 stays 24, unlike in the script
    // properties.
    if (out != nullptr) {
        *out = ImageInfoRecord{static_cast<uint32_t>(pixels->width),     static_cast<uint32_t>(pixels->height),
                               static_cast<uint32_t>(pixels->rowBytes),  static_cast<uint32_t>(pixels->depth),
                               static_cast<uint32_t>(pixels->alphaBits), 0};
    }
    KvlImageDispose(pixels);
    return 0;
}

void BuiltinImage(ValueContext *ctx) {
    const int32_t count = BuiltinArgCount(ctx);
    if (count < 3) {
        const ScriptValue *a = BuiltinArg(ctx, 1);
        // A single sprite argument gets the error for an unknown handler; any other call with
        // fewer than three arguments is told that three are needed. The argument is looked at only
        // when the count is 1.
        const bool sprite = count == 1 && a->type == kValueObject && ObjectMethods(ValueHandle(*a)) != nullptr &&
                            ObjectMethods(ValueHandle(*a))->ilk(ctx, ValueHandle(*a)) == kSymSprite;
        RaiseError(ctx, sprite ? kErrHandlerNotDefined : kErrThreeParams);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    uintptr_t w = 0, hgt = 0;
    if (!GetArgOfType(ctx, 1, kValueInteger, &w) || !GetArgOfType(ctx, 2, kValueInteger, &hgt)) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    int32_t depth = 0;
    ValueToInteger(ctx, BuiltinArg(ctx, 3), &depth);
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(hgt);
    // Done before the depth is checked, so 24 is accepted and makes a 32-bit image.
    if (depth == 24) depth = 32;
    const bool depthKnown = depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
    if (!depthKnown || width < 0 || height < 0) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    uint32_t palette = 0;
    bool havePalette = false;
    int32_t alphaBits = 0;
    // The optional arguments are told apart by type and may come in either order: after the depth,
    // 8 and #rainbow set alpha and palette just as #rainbow and 8 do. If one kind is given twice
    // the last counts; other values are passed over.
    for (int32_t i = 4; i <= count; ++i) {
        const ScriptValue *a = BuiltinArg(ctx, i);
        uint32_t ref = 0;
        if (PaletteRefFromValue(a, &ref)) {
            palette = ref;
            havePalette = true;
        } else if (a->type == kValueInteger) {
            alphaBits = ValueInt(*a) > 0 ? 8 : 0;
        }
    }
    if (!havePalette) palette = MoviePalette(ctx);
    if (!ImageSizeAllowed(width, height, depth)) {
        // Refused before anything is allocated.
        RaiseError(ctx, kErrOutOfMemory);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    KvlImage *pixels = KvlImageNew(width, height, depth);
    if (pixels == nullptr) {
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // Alpha bits are set only at depth 32; at other depths the argument has no effect.
    if (depth == 32) pixels->alphaBits = alphaBits;
    // A new image is white.
    KvlPort *port = KvlPortNew(pixels);
    ScriptValue made = VoidValue();
    // From here the pixels belong to the object, or are gone if it could not be made, so the
    // failure path frees only the port.
    if (!MakeFree(ctx, pixels, palette, &made)) {
        KvlPortDispose(port);
        ReturnFromBuiltin(ctx, nullptr);
        return;
    }
    // Fetching through the object attaches its colour table, which an indexed image needs before
    // white can be matched to an index. The port is then given the image again, now with its
    // table.
    KvlImage *attached = GetImagePixels(ctx, ValueHandle(made));
    if (port != nullptr && attached != nullptr) {
        KvlPortSetImage(port, attached);
        const int32_t savedAlpha = attached->alphaBits;
        // Off during the fill, so that white is written as it is and not blended, then set back to
        // what the script asked for.
        attached->alphaBits = 0;
        KvlFillRect(port, KvlRect{0, 0, width, height}, 0xFFFFFFu, KvlTransferOf(kKvlModeCopy));
        attached->alphaBits = savedAlpha;
    }
    KvlImageDispose(attached);
    KvlPortDispose(port);
    ReturnFromBuiltin(ctx, &made);
}

// Takes effect at once for existing window and stage images too, since ViewRects reads the flag at
// each mapping.
void SetImagingTransformationDisabled(bool off) { g_transformOff = off; }

namespace {
// The engine calls built-ins with an ExecContext, while the image and vector code takes the
// ValueContext inside it; these three pass that part on.
void BiImage(ExecContext *c) { BuiltinImage(&c->values); }
void BiVector(ExecContext *c) { BuiltinVector(&c->values); }
void BiRandomVector(ExecContext *c) { BuiltinRandomVector(&c->values); }
} // namespace

int32_t RegisterImageBuiltins(ScriptEngineState *state) {
    // Gives the vector code the script engine's own random numbers before randomVector can be
    // called.
    SetVectorRandomSource(&ScriptRandomNumber);
    static const BuiltinSpec kBuiltins[] = {
        {"image", reinterpret_cast<void *>(&BiImage), 0, "x"},
        {"vector", reinterpret_cast<void *>(&BiVector), 0, "x"},
        {"randomVector", reinterpret_cast<void *>(&BiRandomVector), 0, "x"},
    };
    return RegisterBuiltins(state, kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]));
}

// The entries are positional and must follow the field order of TypeMethodTable. The table's
// address is also what IsImageValue checks an object against, so every image and mask object has
// to be made with this one instance.
const TypeMethodTable kImageMethods = {
    ImageIlk,        ImageCallMethod,  MethodNotHandled,        ImageDestroy,
    ImageDescribe,   MethodNoInteger,  ImageProperty,           MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, ImageBinaryOperator,     DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,       nullptr};
