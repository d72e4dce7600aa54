/*
 * Answers script method calls on cast members. The entry point finds the movie and the member,
 * packs them with the arguments into one record, and passes that to a function chosen by member
 * type. That function compares the method's symbol with the names it knows, checks the arguments,
 * and then reads or changes the member mostly through numbered engine properties. Unknown methods
 * get a code of their own, so a caller can tell them from a known method that failed. Pixel access
 * has to sit between a begin and an end call on the image, and member updates follow once the
 * pixels are closed again.
 */
#include "parlo/player/member_methods.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "cast/bitmap_member.h"
#include "cast/field_member.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/text_layout.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/system_props.h"
#include "parlo/values/geometry.h"
#include "parlo/values/symbols.h"
#include "score/sprite_setup.h"

#include "platform/image.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// kNoMovie also covers a crop that cannot get its image, its pixels or its place in the member.
constexpr uint32_t kNoMovie = SNV_E_DATE_EXPECTED, kNoInteger = SNV_E_INTEGER_EXPECTED, kNoPoint = SNV_E_POINT_EXPECTED,
                   kNoRect = SNV_E_RECT_EXPECTED;

// Engine member property ids.
enum : int32_t {
    kPRect = 5,
    kPLinked = 6,
    kPModified = 10,
    kPPictureChanged = 18,
    kPImage = 57,
    kPRegPoint = 58,
    kPCenterRegPoint = 59,
    kPTrackCount = 87,
    kPTrackType = 90,
    kPTrackStart = 91,
    kPTrackStop = 92,
    kPLocToChar = 114,
    kPLocVToLine = 115,
    kPCharToLoc = 116,
    kPLineToLocV = 117,
};

// ref and member stand for the same member: property calls take ref, calls on the record itself
// take member. args starts after the member, and argCount is 0 when args is null, so a count test
// also guards the pointer.
struct Call {
    ExecContext *context;
    SpriteScope s;
    CastMember *member;
    uint32_t ref;
    const ScriptValue *args;
    int32_t argCount;
    ScriptValue *result;
};

// Interning gives equal names equal ids, so comparing the ids is enough.
bool Is(SymbolId method, const char *name) { return InternCName(name) == method; }

// Argument n counts the member as argument 1.
uint32_t IntArg(const Call &c, int32_t n, int32_t *out) {
    // With n = 2 and no arguments the test is 0 >= 0, so the answer is kMemberMethodMissingArg +
    // 2.
    if (n - 2 >= c.argCount) return kMemberMethodMissingArg + static_cast<uint32_t>(n);
    const ScriptValue *v = &c.args[n - 2];
    if (v->type == kValueInteger) {
        *out = ValueInt(*v);
        return 0;
    }
    // A float goes through the value layer's conversion; other kinds, and a float that does not
    // convert, end in kNoInteger.
    if (ValueIsFloat(v->type) && ValueToInteger(&c.context->values, v, out)) return 0;
    return kNoInteger;
}

// Narrowing by way of the signed intptr_t keeps negative coordinates: a stored -5 reads back as
// -5.
int32_t Word(const SnvMemberValue &v, int i) { return static_cast<int32_t>(static_cast<intptr_t>(v.word[i])); }

// A geometry query of the engine with up to two words in, its words out.
bool Ask(const Call &c, int32_t id, int32_t a, int32_t b, SnvMemberValue *out) {
    *out = SnvMemberValue{};
    // The same words carry the question in and the answer out. After a failed query they can still
    // hold a and b, so callers test the return before reading them.
    out->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(a));
    out->word[1] = static_cast<SnvWord>(static_cast<intptr_t>(b));
    return GetMemberProp(c.s.movie, c.s.player, c.ref, id, out) != 0;
}

uint32_t FieldMethod(const Call &c, SymbolId method) {
    int32_t n = 0;
    uint32_t status = 0;
    SnvMemberValue v{};
    if (Is(method, "lineHeight")) {
        if ((status = IntArg(c, 2, &n)) != 0) return status;
        // The layout hangs off the member's data, so the member is loaded before it is read.
        LoadMemberIfNeeded(c.s.player, c.member);
        TextLayout *layout = TextMemberDataOf(c.member)->layout;
        // A missing layout counts as 0 lines, so any n gives 0. With 4 lines, n = 4 measures index
        // 3 and n = 5 gives 0.
        const int32_t lines = layout != nullptr ? TextLineCount(nullptr, layout) : 0;
        // Lines are counted from 1; past either end there is no line.
        *c.result = IntegerValue(n >= 1 && n <= lines ? TextLinesHeight(nullptr, layout, n - 1, 1) : 0);
        return 0;
    }
    if (Is(method, "linePosToLocV") || Is(method, "locVToLinePos") || Is(method, "charPosToLoc")) {
        if ((status = IntArg(c, 2, &n)) != 0) return status;
        const int32_t id = Is(method, "linePosToLocV")   ? kPLineToLocV
                           : Is(method, "locVToLinePos") ? kPLocVToLine
                                                         : kPCharToLoc;
        const bool ok = Ask(c, id, n, 0, &v);
        // The two line queries answer with one number, the character query with h in word 0 and v
        // in word 1. A query that fails gives 0 or the point (0, 0), not an error code.
        if (id != kPCharToLoc) {
            *c.result = IntegerValue(ok ? Word(v, 0) : 0);
            return 0;
        }
        PointRecord p{};
        p.h = ok ? Word(v, 0) : 0;
        p.v = ok ? Word(v, 1) : 0;
        return MakePointValue(&c.context->values, p, c.result) ? 0 : SNV_E_OUT_OF_MEMORY;
    }
    if (Is(method, "locToCharPos")) {
        if (c.argCount < 1) return kMemberMethodMissingArg + 2;
        PointRecord p{};
        if (!IsPointValue(&c.args[0]) || !ValueToPoint(&c.context->values, &c.args[0], &p)) return kNoPoint;
        *c.result = IntegerValue(Ask(c, kPLocToChar, p.h, p.v, &v) ? Word(v, 0) : 0);
        return 0;
    }
    if (Is(method, "scrollByLine") || Is(method, "scrollByPage")) {
        if ((status = IntArg(c, 2, &n)) != 0) return status;
        // The sign of n picks the direction. Whether the field scrolled is not reported: the
        // script gets void either way.
        ScrollFieldForScript(c.context, c.ref, Is(method, "scrollByPage") ? 1 : 0, n);
        *c.result = VoidValue();
        return 0;
    }
    return kMemberMethodNotHandled;
}

uint32_t VideoMethod(const Call &c, SymbolId method) {
    SnvMemberValue v{};
    if (Is(method, "trackCount")) {
        *c.result = IntegerValue(Ask(c, kPTrackCount, 0, 0, &v) ? Word(v, 0) : 0);
        return 0;
    }
    // 0 can mean "no match" because none of the track properties has that id.
    const int32_t id = Is(method, "trackType")        ? kPTrackType
                       : Is(method, "trackStartTime") ? kPTrackStart
                       : Is(method, "trackStopTime")  ? kPTrackStop
                                                      : 0;
    if (id == 0) return kMemberMethodNotHandled;
    int32_t track = 0;
    if (const uint32_t status = IntArg(c, 2, &track)) return status;
    // The track number goes in as word 0; the type comes back in word 1, the start in word 2 and
    // the stop in word 3.
    const bool ok = Ask(c, id, track, 0, &v);
    if (id != kPTrackType) {
        *c.result = IntegerValue(ok ? Word(v, id == kPTrackStart ? 2 : 3) : 0);
        return 0;
    }
    // A failed query passes 0, which has no symbol, so the script gets void.
    const SymbolId type = VideoTrackTypeSymbol(ok ? Word(v, 1) : 0);
    *c.result = type >= 0 ? SymbolValue(type) : VoidValue();
    return 0;
}

// The image is borrowed from the member: callers use it but do not dispose of it.
KvlImage *MemberImage(const Call &c) {
    SnvMemberValue v{};
    if (!GetMemberProp(c.s.movie, c.s.player, c.ref, kPImage, &v)) return nullptr;
    return reinterpret_cast<KvlImage *>(v.word[0]);
}

// Builds a new image from the part of the old one inside the given rectangle, stores it in the
// member, then moves the registration point to match. The old image is not used after the store,
// because the member then holds another picture.
uint32_t Crop(const Call &c) {
    if (c.argCount < 1) return kMemberMethodMissingArg + 2;
    RectRecord to{};
    if (!IsRectValue(&c.args[0]) || !ValueToRect(&c.context->values, &c.args[0], &to)) return kNoRect;
    KvlImage *old = MemberImage(c);
    SnvMemberValue rect{}, reg{};
    GetMemberProp(c.s.movie, c.s.player, c.ref, kPRect, &rect);
    GetMemberProp(c.s.movie, c.s.player, c.ref, kPRegPoint, &reg);
    if (old == nullptr) return kNoMovie;
    // The crop is clipped to the member's rectangle. For 0, 0, 100, 80 cropped to 10, 20, 200, 60
    // this leaves 10, 20, 100, 60, an image of 90 by 40.
    const int32_t left = std::max(to.left, Word(rect, 0)), top = std::max(to.top, Word(rect, 1));
    const int32_t right = std::min(to.right, Word(rect, 2)), bottom = std::min(to.bottom, Word(rect, 3));
    // The image layer makes no image without pixels: a crop to nothing is refused.
    if (right <= left || bottom <= top) return kNoMovie;
    KvlImage *image = KvlImageNew(right - left, bottom - top, old->depth);
    if (image == nullptr) return kNoMovie;
    // Pixel values are copied raw, so the new image needs the same colour description for them to
    // mean the same colours.
    image->colorTable = old->colorTable;
    image->palette = old->palette;
    image->alphaBits = old->alphaBits;
    KvlPixels from{}, into{};
    if (!KvlImageBeginPixels(old, &from)) {
        KvlImageDispose(image);
        return kNoMovie;
    }
    if (!KvlImageBeginPixels(image, &into)) {
        KvlImageEndPixels(old);
        KvlImageDispose(image);
        return kNoMovie;
    }
    // Offsets into the old image: in the example above dx is 10 and dy is 20, so new pixel 0, 0
    // comes from old pixel 10, 20.
    const int32_t dx = left - Word(rect, 0), dy = top - Word(rect, 1);
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) KvlPixelSet(into, x, y, KvlPixelGet(from, x + dx, y + dy));
    KvlImageEndPixels(image);
    KvlImageEndPixels(old);
    SnvMemberValue v{};
    SetMemberProp(c.s.movie, c.s.player, c.ref, kPLinked, &v); // a cropped bitmap is no longer its file
    v.word[0] = reinterpret_cast<SnvWord>(image);
    const bool stored = SetMemberProp(c.s.movie, c.s.player, c.ref, kPImage, &v) != 0;
    KvlImageDispose(image); // the member keeps its own copy
    if (!stored) return kNoMovie;
    SnvMemberValue clear{};
    SetMemberProp(c.s.movie, c.s.player, c.ref, kPPictureChanged, &clear);
    // The registration point stays on the same spot of the picture: 50, 40 becomes 40, 20 with the
    // offsets 10 and 20.
    SnvMemberValue point{};
    point.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(Word(reg, 0) - dx));
    point.word[1] = static_cast<SnvWord>(static_cast<intptr_t>(Word(reg, 1) - dy));
    SetMemberProp(c.s.movie, c.s.player, c.ref, kPRegPoint, &point);
    SnvMemberValue off{};
    SetMemberProp(c.s.movie, c.s.player, c.ref, kPCenterRegPoint, &off);
    MarkMemberChanged(c.context, c.ref);
    *c.result = VoidValue();
    return 0;
}

// A script member links itself to a file of the script's naming and writes
// its text there; a safe-player movie names no files.
uint32_t ScriptMethod(const Call &c, SymbolId method) {
    // In a safe player linkAs looks like an unknown method, not like a refused one.
    if (!Is(method, "linkAs") || IsSafePlayer(c.context)) return kMemberMethodNotHandled;
    if (c.argCount < 1) return kMemberMethodMissingArg + 2;
    if (!ValueIsString(c.args[0].type)) return SNV_E_STRING_EXPECTED;
    // Locking takes a value that is not const, so a copy is locked; the bytes move into a
    // std::string before the unlock.
    ScriptValue copy = c.args[0];
    size_t n = 0;
    const char *p = StringValueLock(&copy, &n);
    const std::string path(p != nullptr ? p : "", n);
    StringValueUnlock(&copy);
    // The path travels on as a C string, so "a.txt" followed by NUL and more text would be cut to
    // "a.txt" without this test.
    if (path.empty() || path.find('\0') != std::string::npos) return SNV_E_STRING_EXPECTED;
    const int32_t linked = SendMemberOp(c.member, c.s.player, kMemberOpCallHandler, static_cast<intptr_t>(method),
                                        reinterpret_cast<intptr_t>(path.c_str()));
    *c.result = IntegerValue(linked != 0 ? 1 : 0);
    return 0;
}

uint32_t BitmapMethod(const Call &c, SymbolId method) {
    if (Is(method, "crop")) return Crop(c);
    const bool get = Is(method, "getPixel");
    if (!get && !Is(method, "setPixel")) return kMemberMethodNotHandled;
    int32_t x = 0, y = 0, value = 0;
    uint32_t status = IntArg(c, 2, &x);
    if (status == 0) status = IntArg(c, 3, &y);
    if (status == 0 && !get) status = IntArg(c, 4, &value);
    if (status != 0) return status;
    KvlImage *image = MemberImage(c);
    SnvMemberValue rect{};
    GetMemberProp(c.s.movie, c.s.player, c.ref, kPRect, &rect);
    // Script points are in the member's rectangle, pixels count from 0: with a left edge of 10, x
    // = 12 is column 2.
    x -= Word(rect, 0);
    y -= Word(rect, 1);
    *c.result = get ? IntegerValue(0) : VoidValue();
    // A point outside the image reads 0 and takes nothing.
    if (image == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height) return 0;
    KvlPixels p{};
    // When the pixels cannot be opened, the result set above stands and the call still succeeds.
    if (!KvlImageBeginPixels(image, &p)) return 0;
    if (get) *c.result = IntegerValue(static_cast<int32_t>(KvlPixelGet(p, x, y)));
    else KvlPixelSet(p, x, y, static_cast<uint32_t>(value));
    KvlImageEndPixels(image);
    if (get) return 0;
    // From here on only setPixel remains: the edit is announced, the member is marked modified,
    // and sprites showing it are redrawn.
    BitmapPixelsEdited(c.member);
    SnvMemberValue modified{};
    modified.word[0] = 1;
    SetMemberProp(c.s.movie, c.s.player, c.ref, kPModified, &modified);
    RedrawSpritesUsingMember(c.s.player, c.ref, uint32_t{kRedrawOnlyArea} | kChangeMember);
    return 0;
}

} // namespace

uint32_t CallMemberMethod(ExecContext *context, uint32_t ref, SymbolId method, const ScriptValue *args,
                          int32_t argCount, ScriptValue *result) {
    *result = VoidValue();
    // A negative count, or a null args with any count, becomes 0 arguments.
    Call c{context, {}, nullptr, ref, args, args != nullptr ? std::max(argCount, 0) : 0, result};
    if (!SpriteScopeOf(context, &c.s) || c.s.movie == nullptr || c.s.movie->session == nullptr) return kNoMovie;
    c.member = GetMemberByRef(c.s.movie->session, ref);
    // An empty slot counts as kMemberTypeNone and so reaches the default answer.
    switch (c.member != nullptr ? c.member->type : kMemberTypeNone) {
    case kMemberTypeField:
    case kMemberTypeButton: return FieldMethod(c, method);
    case kMemberTypeBitmap: return BitmapMethod(c, method);
    case kMemberTypeVideo: return VideoMethod(c, method);
    case kMemberTypeScript: return ScriptMethod(c, method);
    default: return kMemberMethodNotHandled;
    }
}
