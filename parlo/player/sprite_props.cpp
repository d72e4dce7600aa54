/*
 * Reads and sets sprite properties for scripts, by code, by name and through short fused forms. A
 * code or name resolves to a CodeRow, whose kind tells GetByCode and SetByCode how to convert
 * between a script's integer and the score's channel value; names without such a row are answered
 * by DispatchSpritePropertyBySymbol. The routes rest on a SpriteScope and a channel check, because
 * the stage's arrays are indexed by channel. A fused form that answers 0 has done nothing and
 * leaves the caller to take the whole way. InstallSpritePropertyServices hooks the routes into the
 * engine.
 */
#include "parlo/player/sprite_props.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/player/video_sprite_props.h"
#include "parlo/values/color_date.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "score/annex_sprites.h"
#include "score/event_routing.h"
#include "score/field_editing.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/score_recording.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_loc.h"
#include "score/sprite_setup.h"

#include "platform/clock.h"
#include "snvapi.h"

namespace {

constexpr int32_t kErrorOutOfMemory = 2;
constexpr int32_t kErrorWrongParamCount = 25;
constexpr int32_t kErrorMemberNotFound = 35;
constexpr int32_t kErrorSpriteNumber = 42;
constexpr int32_t kErrorNotVideoSprite = 52;
constexpr int32_t kErrorBehaviourInitializer = 110;
constexpr int32_t kErrorOperationDisabled = 113;

// Channel-property ids of the score's sprite channel record.
enum : int32_t {
    // sprite_methods.cpp keeps its own copies of the member, video and quad ids, which must stay
    // equal to the ones here.
    kChPuppet = 1,
    kChMember = 2,
    kChType = 4,
    kChSpan = 5,
    kChInk = 6,
    kChPattern = 7,
    kChBackColor = 8,
    kChForeColor = 9,
    kChLineSize = 10,
    kChRect = 11,
    kChLocH = 14,
    kChLocV = 15,
    kChWidth = 16,
    kChHeight = 17,
    kChLocZ = 18,
    kChStretch = 19,
    kChTrails = 20,
    kChVisible = 21,
    kChBlend = 22,
    kChMoveable = 23,
    kChEditable = 24,
    kChScoreColor = 25,
    kChVideo = 26,
    kChAnnex = 27,
    kChTweened = 29,
    kChRecordScript = 32,
    kChQuad = 33,
    kChRotation = 34,
    kChSkew = 35,
    kChFlipH = 36,
    kChFlipV = 37,
    kChMediaReady = 38,
};
constexpr int32_t kFrameScriptSpanProp = 8;
// The buffer handed to the channel calls. The quad, with eight 8-byte reals, fills it to the last
// byte.
constexpr int32_t kChannelValueBytes = 64;

// What each numbered code is: the channel property behind it, and how its
// value is converted. Codes not listed answer nothing.
enum CodeKind : uint8_t {
    kKindNone,
    kKindPlain,     // the word as stored
    kKindFlag,      // stored as value != 0
    kKindSecond,    // the second word of the channel value (locV, height)
    kKindColour,    // a colour record answered as a palette index
    kKindMember,    // a member reference, packed
    kKindEdge,      // one edge of the rectangle
    kKindStage,     // a word of the stage context (constraint, immediate)
    kKindBlend,     // percent over the stored byte
    kKindScriptNum, // the first behaviour's member
    kKindMemberNum,
    kKindCastLibNum,
    kKindVisible,
    kKindEditable,
    kKindLoc,
};

// The code doubles as an index into the table of CodeRowOf, so it must lie between 0 and
// kLastCode.
struct CodeRow {
    int32_t code;
    const char *name; // null: reached by the compiled form alone
    int32_t channelId;
    CodeKind kind;
};

/* clang-format off */
#define SPRITE_CODES(X)                                   \
    X(kSpritePropType, "type", kChType, kKindPlain)                     \
    X(kSpritePropBackColor, "backColor", kChBackColor, kKindColour)          \
    X(kSpritePropBottom, "bottom", kChRect, kKindEdge)                    \
    X(kSpritePropCastNum, "castNum", kChMember, kKindMember)               \
    X(kSpritePropConstraint, "constraint", 0, kKindStage)                     \
    X(kSpritePropForeColor, "foreColor", kChForeColor, kKindColour)          \
    X(kSpritePropHeight, "height", kChHeight, kKindSecond)                \
    X(kSpritePropImmediate, "immediate", 0, kKindStage)                      \
    X(kSpritePropInk, "ink", kChInk, kKindPlain)                      \
    X(kSpritePropLeft, "left", kChRect, kKindEdge)                     \
    X(kSpritePropLineSize, "lineSize", kChLineSize, kKindPlain)            \
    X(kSpritePropLocH, "locH", kChLocH, kKindLoc)                      \
    X(kSpritePropLocV, "locV", kChLocV, kKindLoc)                      \
    X(kSpritePropPattern, "pattern", kChPattern, kKindMember)             \
    X(kSpritePropPuppet, "puppet", kChPuppet, kKindFlag)                 \
    X(kSpritePropRight, "right", kChRect, kKindEdge)                    \
    X(kSpritePropStretch, "stretch", kChStretch, kKindFlag)               \
    X(kSpritePropTop, "top", kChRect, kKindEdge)                      \
    X(kSpritePropTrails, "trails", kChTrails, kKindFlag)                 \
    X(kSpritePropVisible, nullptr, kChVisible, kKindVisible)              \
    X(kSpritePropWidth, "width", kChWidth, kKindPlain)                  \
    X(kSpritePropBlend, "blend", kChBlend, kKindBlend)                  \
    X(kSpritePropScriptNum, "scriptNum", kChSpan, kKindScriptNum)           \
    X(kSpritePropMoveableSprite, "moveableSprite", kChMoveable, kKindFlag)       \
    X(kSpritePropEditable, "editable", kChEditable, kKindEditable)         \
    X(kSpritePropScoreColor, "scoreColor", kChScoreColor, kKindPlain)        \
    X(kSpritePropMemberNum, "memberNum", kChMember, kKindMemberNum)         \
    X(kSpritePropCastLibNum, "castLibNum", kChMember, kKindCastLibNum)       \
    X(kSpritePropTweened, "tweened", kChTweened, kKindFlag)
/* clang-format on */

const CodeRow kCodes[] = {
#define ROW(code, name, id, kind) {code, name, id, kind},
    SPRITE_CODES(ROW)
#undef ROW
        {kSpritePropType, "actor", kChType, kKindPlain},
};

// Sizes the table in CodeRowOf, so this must name the highest code in kCodes; a row with a higher
// one would be stored past the end of the table.
constexpr int32_t kLastCode = kSpritePropTweened;

// Scripts ask by code in their loops: the row of a code is one look-up.
const CodeRow *CodeRowOf(int32_t code) {
    static const CodeRow *rows[kLastCode + 1];
    static bool made = false;
    if (!made) {
        // The first row of a code wins. "type" and "actor" share a code, and the look-up keeps the
        // "type" row; the later one only adds a second name for the search by symbol.
        for (const CodeRow &row : kCodes)
            if (rows[row.code] == nullptr) rows[row.code] = &row;
        made = true;
    }
    return code >= 0 && code <= kLastCode ? rows[code] : nullptr;
}

// The names answered by name alone.
enum NamedProp : int32_t {
    // The order must match kNamedProps, which is indexed by these values. kNamedVolume to
    // kNamedCurrentTime must also stay together and in the order of kVideoProps, which is indexed
    // by the distance from kNamedVolume.
    kNamedVisible,
    kNamedRotation,
    kNamedSkew,
    kNamedFlipH,
    kNamedFlipV,
    kNamedQuad,
    kNamedLocZ,
    kNamedBlendLevel,
    kNamedMediaReady,
    kNamedStartFrame,
    kNamedEndFrame,
    kNamedScriptList,
    kNamedVolume,
    kNamedMovieRate,
    kNamedMovieTime,
    kNamedStartTime,
    kNamedStopTime,
    kNamedCuePoint,
    kNamedCurrentTime,
    kNamedColor,
    kNamedBgColor,
    kNamedCount,
};
const char *const kNamedProps[] = {
    "visible",    "rotation",           "skew",        "flipH",      "flipV",  "quad",      "locZ",      "blendLevel",
    "mediaReady", "startFrame",         "endFrame",    "scriptList", "volume", "movieRate", "movieTime", "startTime",
    "stopTime",   "mostRecentCuePoint", "currentTime", "color",      "bgColor"};
static_assert(sizeof kNamedProps / sizeof kNamedProps[0] == kNamedCount, "one name per named property");

int32_t NamedPropOf(SymbolId symbol) {
    // One slot more than there are names: the last holds "visibility", a second name for
    // kNamedVisible.
    static SymbolId ids[kNamedCount + 1];
    static bool made = false;
    if (!made) {
        for (int32_t i = 0; i < kNamedCount; ++i) ids[i] = InternCName(kNamedProps[i]);
        ids[kNamedCount] = InternCName("visibility");
        made = true;
    }
    if (symbol == ids[kNamedCount]) return kNamedVisible;
    for (int32_t i = 0; i < kNamedCount; ++i)
        if (ids[i] == symbol) return i;
    return -1;
}

const CodeRow *CodeRowOfSymbolScan(SymbolId symbol) {
    // A row without a name gets -1 here. CodeRowOfSymbol lets no negative symbol through, so such
    // a row cannot be found by name.
    static SymbolId ids[sizeof kCodes / sizeof kCodes[0]];
    static bool made = false;
    if (!made) {
        for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i)
            ids[i] = kCodes[i].name != nullptr ? InternCName(kCodes[i].name) : -1;
        made = true;
    }
    for (size_t i = 0; i < sizeof kCodes / sizeof kCodes[0]; ++i)
        if (ids[i] == symbol) return &kCodes[i];
    return nullptr;
}

// Scripts ask by name in their loops too: a symbol's row is kept in a small
// table by symbol (symbols and rows never change), the scan made once for each.
const CodeRow *CodeRowOfSymbol(SymbolId symbol) {
    struct Seen {
        SymbolId symbol; // -1 empty
        const CodeRow *row;
    };
    static Seen seen[64] = {};
    // Zeroed slots would claim to hold symbol 0, so each is marked empty with -1 before the first
    // look-up.
    static bool cleared = false;
    if (!cleared) {
        for (Seen &e : seen) e = {-1, nullptr};
        cleared = true;
    }
    // A negative symbol could equal the empty mark and be answered from a slot that was never
    // filled.
    if (symbol < 0) return nullptr;
    // Each symbol has one possible slot: 5 and 69 both fall on slot 5 and push each other out.
    // That costs another scan but gives no wrong row, since the symbol is compared. A null row is
    // kept as well, so a name that is not in kCodes does not bring on a scan each time.
    Seen &e = seen[static_cast<uint32_t>(symbol) % 64];
    if (e.symbol != symbol) e = {symbol, CodeRowOfSymbolScan(symbol)};
    return e.row;
}

// ---- the channel record ------------------------------------------------------------

struct ChannelValue {
    // Integers, reals and a pointer share these bytes, and copying them in and out with memcpy
    // keeps that legal. word(n) steps by 4 bytes and real(n) by 8, so real(1) covers words 2 and
    // 3.
    alignas(8) uint8_t bytes[kChannelValueBytes];
    int32_t word(int32_t n) const {
        int32_t v;
        std::memcpy(&v, bytes + 4 * n, 4);
        return v;
    }
    void setWord(int32_t n, int32_t v) { std::memcpy(bytes + 4 * n, &v, 4); }
    double real(int32_t n) const {
        double v;
        std::memcpy(&v, bytes + 8 * n, 8);
        return v;
    }
    void setReal(int32_t n, double v) { std::memcpy(bytes + 8 * n, &v, 8); }
    void *pointer() const {
        void *p;
        std::memcpy(&p, bytes, sizeof p);
        return p;
    }
};

// The channel call clears the whole value first.
bool ReadChannel(const SpriteScope &s, int32_t channel, int32_t id, ChannelValue *out) {
    return GetSpriteChannelProp(s.movie, s.player, channel, id, out->bytes) != 0;
}
bool WriteChannel(const SpriteScope &s, int32_t channel, int32_t id, const ChannelValue &value) {
    return SetSpriteChannelProp(s.movie, s.player, channel, id, value.bytes, 1) != 0;
}
// A read that fails also answers 0, so callers cannot tell it from a stored 0.
int32_t ReadWord(const SpriteScope &s, int32_t channel, int32_t id, int32_t n = 0) {
    ChannelValue v;
    return ReadChannel(s, channel, id, &v) ? v.word(n) : 0;
}
// The rest of the value goes out as zeros. That matters for ids such as kChLocV and kChHeight,
// whose number sits in word 1 while word 0 is left at 0.
bool WriteWord(const SpriteScope &s, int32_t channel, int32_t id, int32_t value, int32_t n = 0) {
    ChannelValue v;
    std::memset(v.bytes, 0, sizeof v.bytes);
    v.setWord(n, value);
    return WriteChannel(s, channel, id, v);
}

// Must hold before a channel indexes the stage's constraint, immediateClick or slots, none of
// which is checked again further on.
bool InChannels(const SpriteScope &s, int32_t channel) {
    return s.player != nullptr && channel >= 1 && channel <= s.player->channelCount;
}

// A movie without a score buffer counts as not recording. The answer decides whether scriptNum
// goes into the recording or to the live sprite, and whether a script list may be set at all.
bool Recording(const SpriteScope &s) {
    ScoreFrameBuffer *fb = GetMovieScoreBuffer(s.movie, s.player);
    return fb != nullptr && IsScoreRecording(fb);
}

// The member reference a channel shows, as the engine's MemberRef.
uint32_t ChannelMemberRef(const SpriteScope &s, int32_t channel) {
    return static_cast<uint32_t>(ReadWord(s, channel, kChMember));
}
// A channel with no member, a reference that leads nowhere and a member of type none all give
// null, so callers may read the type after one test.
CastMember *ChannelMember(const SpriteScope &s, int32_t channel) {
    uint32_t ref = ChannelMemberRef(s, channel);
    if (ref == 0 || s.movie == nullptr) return nullptr;
    CastMember *m = GetMemberByRef(s.movie->session, ref);
    return m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
}

int32_t SpanOfChannel(const SpriteScope &s, int32_t channel) { return ReadWord(s, channel, kChSpan); }

// The rectangle of the sprite as the channel record now stands, so that a
// script reads back at once what it has just set: {left, top, right, bottom}.
// The geometry is worked out from the channel's fields as the score's
// record form gives them.
bool ReadRect(const SpriteScope &s, int32_t channel, int32_t out[4]) {
    // A scratch record in the score's own byte layout, with the fields that are not filled left at
    // 0. The offsets below must agree with what SpriteRecordGeometry reads.
    uint8_t record[104] = {};
    const auto put32 = [&](int32_t at, int32_t v) { std::memcpy(record + at, &v, 4); };
    const auto putReal = [&](int32_t at, double v) { std::memcpy(record + at, &v, 8); };
    ChannelValue v;
    put32(0, ReadWord(s, channel, kChType));
    const uint32_t movieRef = MemberRefToMovieRef(s.movie->record, ChannelMemberRef(s, channel));
    const auto cast = static_cast<uint16_t>(movieRef & 0xFFFF), member = static_cast<uint16_t>(movieRef >> 16);
    std::memcpy(record + 4, &cast, 2);
    std::memcpy(record + 6, &member, 2);
    // The record holds the line size one higher than the channel property does, so 0 is written as
    // 1.
    record[12] = static_cast<uint8_t>(ReadWord(s, channel, kChLineSize) + 1);
    record[13] = static_cast<uint8_t>(ReadWord(s, channel, kChInk));
    put32(20, ReadWord(s, channel, kChStretch));
    put32(36, ReadWord(s, channel, kChLocH));
    // Vertical position and height sit in the second word of their channel values, while locH and
    // width sit in the first.
    put32(40, ReadWord(s, channel, kChLocV, 1));
    put32(44, ReadWord(s, channel, kChWidth));
    put32(48, ReadWord(s, channel, kChHeight, 1));
    // The result needs no test: a failed read leaves the value cleared, and the angle is then 0.
    ReadChannel(s, channel, kChRotation, &v);
    putReal(80, v.real(0));
    ReadChannel(s, channel, kChSkew, &v);
    putReal(88, v.real(0));
    put32(96, ReadWord(s, channel, kChFlipH));
    put32(100, ReadWord(s, channel, kChFlipV));
    int32_t size[2];
    double quad[8];
    if (SpriteRecordGeometry(s.movie, s.player, record, size, out, quad, 0)) return true;
    // When no geometry can be worked out, the rectangle stored in the channel itself is used; its
    // words already stand as left, top, right, bottom.
    if (!ReadChannel(s, channel, kChRect, &v)) return false;
    for (int32_t k = 0; k < 4; ++k) out[k] = v.word(k);
    return true;
}

// ---- conversions -------------------------------------------------------------------

int32_t BlendPercent(int32_t stored) { return 100 - (stored * 100 + 127) / 255; }
// In 64 bits: a script may give any integer, and only the low byte is kept.
int32_t BlendStored(int32_t percent) { return static_cast<int32_t>((25550 - int64_t{percent} * 255) / 100 & 0xFF); }

// Byte 3 is nonzero for an RGB colour, which has to be converted before byte 0 is a palette index.
// The conversion works on a copy, so the channel value read by the caller keeps its RGB.
int32_t ColourIndex(const SpriteScope &s, const ChannelValue &v) {
    uint8_t colour[4] = {v.bytes[0], v.bytes[1], v.bytes[2], v.bytes[3]};
    if (colour[3] != 0) ApiConvertColour(s.movie, colour, 0);
    return colour[0];
}

// The two types stand for the two diagonals of a line shape; ConstrainRect chooses between them.
bool LineShapeType(int32_t type) { return type == 5 || type == 6; }

// A stage coordinate of the channel's quad as a script's integer.
int32_t Coordinate(double x) {
    // Cuts the fraction off instead of rounding: 10.9 becomes 10 and -10.9 becomes -10. The clamp
    // keeps the cast within range, and a value that is not finite answers 0.
    if (!std::isfinite(x)) return 0;
    return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

// The channel must already have passed InChannels, since the stage's arrays are indexed with it
// directly. A kind that reads nothing falls through to the 0 at the end.
int32_t GetByCode(const SpriteScope &s, int32_t channel, const CodeRow &row) {
    switch (row.kind) {
    case kKindPlain:
    case kKindLoc:
        // kKindLoc covers both axes, and the vertical one is in word 1 of its value.
        if (row.channelId == kChLocV) return ReadWord(s, channel, kChLocV, 1);
        return ReadWord(s, channel, row.channelId);
    case kKindFlag: return ReadWord(s, channel, row.channelId) != 0 ? 1 : 0;
    case kKindSecond: return ReadWord(s, channel, row.channelId, 1);
    case kKindColour: {
        ChannelValue v;
        if (!ReadChannel(s, channel, row.channelId, &v)) return 0;
        return ColourIndex(s, v);
    }
    case kKindMember: {
        const auto ref = static_cast<uint32_t>(ReadWord(s, channel, row.channelId));
        // A channel without a member answers 0 and is not put through the conversion and packing.
        return ref == 0 ? 0 : PackMovieMemberRef(MemberRefToMovieRef(s.movie->record, ref));
    }
    case kKindMemberNum:
        // A movie reference keeps the member in its high half and the cast library in its low
        // half: 0x00070002 answers 7 here and 2 for castLibNum.
        return static_cast<int32_t>(MemberRefToMovieRef(s.movie->record, ChannelMemberRef(s, channel)) >> 16);
    case kKindCastLibNum: {
        uint32_t ref = ChannelMemberRef(s, channel);
        return ref == 0 ? 0 : static_cast<int32_t>(MemberRefToMovieRef(s.movie->record, ref) & 0xFFFF);
    }
    case kKindEdge: {
        int32_t r[4];
        if (!ReadRect(s, channel, r)) return 0;
        switch (row.code) {
        case kSpritePropLeft: return r[0];
        case kSpritePropTop: return r[1];
        case kSpritePropRight: return r[2];
        default: return r[3];
        }
    }
    case kKindStage:
        return row.code == kSpritePropConstraint ? s.stage->constraint[channel] : s.stage->immediateClick[channel];
    case kKindBlend: return BlendPercent(ReadWord(s, channel, kChBlend) & 0xFF);
    case kKindScriptNum: {
        // Behaviours belong to the sprite's span in the score, not to the channel. No span, no
        // score buffer or a span without behaviours all answer 0.
        const int32_t span = SpanOfChannel(s, channel);
        ScoreFrameBuffer *fb = GetMovieScoreBuffer(s.movie, s.player);
        SnvSpanBehaviour first{};
        if (span == 0 || fb == nullptr || !ScoreSpanBehaviour(fb, span, 0, &first)) return 0;
        return PackMovieMemberRef(first.ref);
    }
    case kKindVisible: return ReadWord(s, channel, kChVisible) != 0 ? 1 : 0;
    case kKindEditable: return ReadWord(s, channel, kChEditable) != 0 ? 1 : 0;
    case kKindNone: break;
    }
    return 0;
}

// Stores the rectangle normalised; a line shape takes the type of the
// diagonal the given rectangle draws.
bool ConstrainRect(const SpriteScope &s, int32_t channel, RectRecord rect) {
    // Remembers which way the rectangle was drawn before its edges are put in order. Left 80 and
    // right 20 are stored as 20 and 80, with flippedH true.
    const bool flippedH = rect.right < rect.left, flippedV = rect.bottom < rect.top;
    ChannelValue v;
    std::memset(v.bytes, 0, sizeof v.bytes);
    v.setWord(0, flippedH ? rect.right : rect.left);
    v.setWord(1, flippedV ? rect.bottom : rect.top);
    v.setWord(2, flippedH ? rect.left : rect.right);
    v.setWord(3, flippedV ? rect.top : rect.bottom);
    if (!WriteChannel(s, channel, kChRect, v)) return false;
    const int32_t type = ReadWord(s, channel, kChType);
    // One flip alone turns the diagonal over and gives type 6. No flip, or both at once, leaves
    // the line running the same way, type 5.
    if (LineShapeType(type)) WriteWord(s, channel, kChType, flippedH != flippedV ? 6 : 5);
    return true;
}

// Both axes, or (axis 0 h, 1 v) only the one a script set when no
// constraint can move the other.
bool SetLoc(const SpriteScope &s, int32_t channel, int32_t h, int32_t v, int32_t axis = -1) {
    ChannelValue value;
    // With no constraint only the named axis is written and the other is not touched.
    // SetSpriteLocAxis takes 1 for horizontal where axis uses 0, hence the swap.
    if (axis >= 0 && s.stage->constraint[channel] == 0)
        return SetSpriteLocAxis(s.movie, s.player, channel, axis == 0 ? 1 : 0, axis == 0 ? h : v) != 0;
    if (axis >= 0) {
        // The other axis as it stands, for the constraint to clamp too.
        if (axis == 0) v = ReadWord(s, channel, kChLocV, 1);
        else h = ReadWord(s, channel, kChLocH);
    }
    // The constraint may move both numbers, even when the script set only one, so from here on
    // both axes are written.
    ApplySpriteConstraint(s.stage, s.player, channel, &h, &v);
    std::memset(value.bytes, 0, sizeof value.bytes);
    // One value serves both writes: kChLocH takes word 0 and kChLocV takes word 1.
    value.setWord(0, h);
    value.setWord(1, v);
    return WriteChannel(s, channel, kChLocH, value) && WriteChannel(s, channel, kChLocV, value);
}

// The set of a code; answers 0 with the runtime error raised when refused.
int32_t SetByCode(ExecContext *context, const SpriteScope &s, int32_t channel, const CodeRow &row, int32_t value) {
    // A channel write that fails is not reported. An answer of 0 always goes with an error raised
    // here, so 1 means no more than that the script may carry on.
    switch (row.kind) {
    case kKindPlain: WriteWord(s, channel, row.channelId, value); return 1;
    // The value is passed for both axes, but SetLoc uses only the one named and takes the other
    // from the channel when a constraint needs it.
    case kKindLoc: SetLoc(s, channel, value, value, row.channelId == kChLocH ? 0 : 1); return 1;
    case kKindFlag: WriteWord(s, channel, row.channelId, value != 0 ? 1 : 0); return 1;
    case kKindSecond: WriteWord(s, channel, row.channelId, value, 1); return 1;
    case kKindColour: {
        ChannelValue v;
        std::memset(v.bytes, 0, sizeof v.bytes);
        // Byte 3 stays 0, so the colour is stored as a palette index even if the sprite had an RGB
        // colour. Only the low byte is kept: 300 becomes 44.
        v.bytes[0] = static_cast<uint8_t>(value);
        WriteChannel(s, channel, row.channelId, v);
        return 1;
    }
    case kKindMember: {
        // Only negative numbers are refused. 0 goes on, and UnpackMovieMemberRef makes it member 0
        // of library 1.
        if (value < 0) {
            RaiseError(&context->values, kErrorMemberNotFound);
            return 0;
        }
        const uint32_t ref = MovieRefToMemberRef(s.movie->record, UnpackMovieMemberRef(value));
        WriteWord(s, channel, row.channelId, static_cast<int32_t>(ref));
        return 1;
    }
    case kKindMemberNum: {
        // A channel that already shows a member keeps its library: with library 2, a value of 9
        // gives 0x00090002. An empty channel has no library to keep, so the value is read as a
        // packed reference and a plain 9 means member 9 of library 1.
        const uint32_t current = ChannelMemberRef(s, channel);
        uint32_t movieRef;
        if (current != 0)
            movieRef = (MemberRefToMovieRef(s.movie->record, current) & 0xFFFF) |
                       static_cast<uint32_t>(static_cast<uint16_t>(value)) << 16;
        else if (value < 0) {
            RaiseError(&context->values, kErrorMemberNotFound);
            return 0;
        } else movieRef = UnpackMovieMemberRef(value);
        WriteWord(s, channel, kChMember, static_cast<int32_t>(MovieRefToMemberRef(s.movie->record, movieRef)));
        return 1;
    }
    case kKindCastLibNum: {
        // Keeps the member number and changes the library under it: member 7 of library 2 set to 3
        // becomes 0x00070003, whatever member 7 of library 3 is.
        const uint32_t current = MemberRefToMovieRef(s.movie->record, ChannelMemberRef(s, channel));
        const uint32_t movieRef = (current & 0xFFFF0000u) | static_cast<uint16_t>(value);
        WriteWord(s, channel, kChMember, static_cast<int32_t>(MovieRefToMemberRef(s.movie->record, movieRef)));
        return 1;
    }
    case kKindEdge: {
        int32_t edges[4];
        // Without a rectangle there is no edge to move; the set is taken and has no effect.
        if (!ReadRect(s, channel, edges)) return 1;
        // ReadRect gives left, top, right, bottom while RectRecord is built as top, left, bottom,
        // right, so the indexes cross.
        RectRecord r{edges[1], edges[0], edges[3], edges[2]};
        // Only the named edge moves, so the sprite stretches and does not shift. An edge pushed
        // past its opposite is put in order by ConstrainRect: left set to 300 on a sprite from 50
        // to 250 leaves it from 250 to 300.
        switch (row.code) {
        case kSpritePropLeft: r.left = value; break;
        case kSpritePropTop: r.top = value; break;
        case kSpritePropRight: r.right = value; break;
        default: r.bottom = value; break;
        }
        ConstrainRect(s, channel, r);
        return 1;
    }
    case kKindStage:
        if (row.code == kSpritePropConstraint) {
            // 0 lifts the constraint. A channel outside the score is ignored and the old
            // constraint stays, so what is stored here is 0 or a real channel.
            if (value == 0 || InChannels(s, value)) s.stage->constraint[channel] = value;
        } else {
            s.stage->immediateClick[channel] = static_cast<uint8_t>(value != 0);
        }
        return 1;
    // The inverse of BlendPercent, rounded to the nearest: 50 percent gives (25550 - 12750) / 100
    // = 128 and 100 percent gives 0. A percent out of range wraps: 150 gives -127, which is kept
    // as 129.
    case kKindBlend: WriteWord(s, channel, kChBlend, BlendStored(value)); return 1;
    case kKindScriptNum: {
        // The recording takes the engine's reference, while AttachSpriteBehaviour takes the
        // movie's, so the second is converted back below.
        const uint32_t ref = MovieRefToMemberRef(s.movie->record, UnpackMovieMemberRef(value));
        if (Recording(s)) WriteWord(s, channel, kChRecordScript, static_cast<int32_t>(ref));
        else AttachSpriteBehaviour(s.stage, s.player, channel, MemberRefToMovieRef(s.movie->record, ref));
        return 1;
    }
    case kKindVisible: {
        const bool was = ReadWord(s, channel, kChVisible) != 0, now = value != 0;
        // The text focus is given up while the sprite is still visible, so that no editing goes on
        // in a sprite nobody can see.
        if (!now && s.stage->editingSprite == channel) ReleaseTextEditFocus(s.stage);
        WriteWord(s, channel, kChVisible, now ? 1 : 0);
        // Setting the state the sprite already has costs no redraw.
        if (was != now) RedrawSpriteChannel(s.movie, s.player, channel);
        return 1;
    }
    case kKindEditable:
        // The flag is stored before the focus moves. Making a sprite editable gives it the
        // keyboard at once; making it uneditable releases the focus only if this very channel is
        // being edited.
        WriteWord(s, channel, kChEditable, value != 0 ? 1 : 0);
        if (value != 0) SetKeyboardFocusSprite(s.stage, s.player, channel, 0, 2);
        else if (s.stage->editingSprite == channel) ReleaseTextEditFocus(s.stage);
        return 1;
    case kKindNone: break;
    }
    return 1;
}

// A set value as an integer: integers, floats rounded, numeric text.
bool LenientInteger(ValueContext *v, const ScriptValue *value, int32_t *out) {
    if (value->type == kValueInteger) {
        *out = ValueInt(*value);
        return true;
    }
    if (ValueIsFloat(value->type)) {
        double d = 0;
        // Range and finiteness are tested before the rounding, so the rounded number fits an
        // int32_t.
        if (!ValueToFloat(v, value, &d) || !std::isfinite(d) || d < -2147483648.0 || d > 2147483647.0) return false;
        *out = RoundHalfAway(d);
        return true;
    }
    if (ValueIsString(value->type)) {
        // Locking takes a value it may write to, so a copy of the const one is used. The
        // characters then go into a std::string, which supplies the terminating zero that strtoll
        // needs.
        ScriptValue copy = *value;
        size_t n = 0;
        const char *chars = StringValueLock(&copy, &n);
        std::string text(chars != nullptr ? chars : "", n);
        StringValueUnlock(&copy);
        char *end = nullptr;
        errno = 0;
        // Blanks may follow the number but nothing else may: "12 " gives 12, while "12px" and an
        // empty text are refused. errno was cleared above so that an overflow here can be told
        // from an old error.
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
        if (text.empty() || end == nullptr || *end != 0 || errno != 0 || parsed < INT32_MIN || parsed > INT32_MAX)
            return false;
        *out = static_cast<int32_t>(parsed);
        return true;
    }
    return false;
}

uint32_t RaiseStatus(ExecContext *context, uint32_t status) {
    // An error that already stands is not replaced. Only the four refusals are raised; the status
    // comes back unchanged in each case.
    if (context->values.state != kStateError) {
        if (status == kPropNotHere || status == kPropCannotSet || status == kPropNoInteger || status == kPropNoColor)
            RaiseError(&context->values, ZemResultToError(status));
    }
    return status;
}

// ---- behaviours --------------------------------------------------------------------

KvlHandle ChannelInstances(const SpriteScope &s, int32_t channel) {
    // These are the live behaviour objects of the channel, as against the span's stored
    // behaviours, which scriptList reads and SetSpriteScriptList replaces.
    SpriteScriptEntry *entry = SpriteScriptEntryOf(s.player, channel);
    return entry != nullptr ? entry->list : nullptr;
}

// The span's behaviours become the given members, each with its
// initializer text (none: empty parameters).
bool ReplaceSpanBehaviours(const SpriteScope &s, ScoreFrameBuffer *fb, int32_t span,
                           const std::vector<SnvSpanBehaviour> &behaviours, const std::vector<std::string> &texts) {
    // The old behaviours go before the first new one is inserted, so a failure further on leaves
    // the span with those added so far. Both vectors must be the same length, since texts is read
    // with the index of behaviours.
    if (!ScoreClearSpanBehaviours(fb, span)) return false;
    for (size_t i = 0; i < behaviours.size(); ++i) {
        const auto n = static_cast<int32_t>(i);
        if (!ScoreInsertSpanBehaviour(fb, span, n, s.movie, behaviours[i].ref)) return false;
        KvlHandle data = nullptr;
        if (!texts[i].empty()) {
            data = KvlNewHandle(texts[i].size());
            if (data == nullptr) return false;
            std::memcpy(KvlHandleData(data), texts[i].data(), texts[i].size());
        }
        const int32_t ok = ScoreSetSpanBehaviourData(fb, span, n, data);
        // The handle is this function's own and is disposed whether or not the score took the
        // data, so the result is looked at only afterwards.
        if (data != nullptr) KvlDisposeHandle(data);
        if (!ok) return false;
    }
    return true;
}

bool MakeFloat(ValueContext *v, double d, ScriptValue *out) {
    MakeFloatValue(v, d, out);
    return true;
}

} // namespace

// ---- scope and packing -------------------------------------------------------------

bool SpriteScopeOf(ExecContext *context, SpriteScope *out) {
    *out = SpriteScope{nullptr, nullptr, nullptr};
    // The scope was cleared above, so a caller that gets false holds three null pointers and none
    // left from an earlier call.
    StageContext *stage = StageOfContext(context);
    if (stage == nullptr || stage->movie == nullptr || stage->movie->record == nullptr) return false;
    ScorePlayer *player = stage->movie->record->player;
    if (player == nullptr) return false;
    *out = SpriteScope{stage, stage->movie, player};
    return true;
}

int32_t PackMovieMemberRef(uint32_t movieRef) {
    return MemberRefFromPair(
        ScriptMemberRef{static_cast<uint16_t>(movieRef & 0xFFFF), static_cast<uint16_t>(movieRef >> 16)});
}

uint32_t UnpackMovieMemberRef(int32_t packed) {
    const auto bits = static_cast<uint32_t>(packed);
    // A number without a library part means library 1: 9 gives 0x00090001, and 0x00020009 gives
    // 0x00090002.
    uint32_t cast = bits >> 16;
    if (cast == 0) cast = 1;
    return cast | (bits & 0xFFFF) << 16;
}

// ---- by code -----------------------------------------------------------------------

int32_t GetSpritePropertyById(ExecContext *context, int32_t channel, int32_t code, int32_t *out) {
    *out = 0;
    SpriteScope s;
    const CodeRow *row = CodeRowOf(code);
    // A channel or code that is not served returns 0 with *out already at 0; the return value is
    // what tells this from a property whose value is 0.
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel) || row == nullptr) return 0;
    *out = GetByCode(s, channel, *row);
    return 1;
}

int32_t SetSpritePropertyById(ExecContext *context, int32_t channel, int32_t code, int32_t value) {
    SpriteScope s;
    const CodeRow *row = CodeRowOf(code);
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel) || row == nullptr) return 0;
    return SetByCode(context, s, channel, *row, value);
}

// The same variable serves both ways: it is only read for a set and overwritten for a get.
int32_t DispatchSpriteProperty(ExecContext *context, int32_t channel, int32_t isSet, int32_t code, int32_t *inout) {
    return isSet ? SetSpritePropertyById(context, channel, code, *inout)
                 : GetSpritePropertyById(context, channel, code, inout);
}

// ---- geometry ----------------------------------------------------------------------

int32_t GetSpriteRect(ExecContext *context, int32_t channel, RectRecord *out) {
    *out = RectRecord{0, 0, 0, 0};
    SpriteScope s;
    int32_t r[4];
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel) || !ReadRect(s, channel, r)) return 0;
    *out = RectRecord{r[1], r[0], r[3], r[2]};
    return 1;
}

int32_t ConstrainSpriteToRect(ExecContext *context, int32_t channel, RectRecord rect) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    return ConstrainRect(s, channel, rect) ? 1 : 0;
}

int32_t GetSpriteLoc(ExecContext *context, int32_t channel, PointRecord *out) {
    *out = PointRecord{0, 0};
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    *out = PointRecord{ReadWord(s, channel, kChLocV, 1), ReadWord(s, channel, kChLocH)};
    return 1;
}

int32_t SetSpriteLoc(ExecContext *context, int32_t channel, PointRecord point) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    // No axis is named, so both numbers pass through the sprite's constraint and may come out
    // changed.
    return SetLoc(s, channel, point.h, point.v) ? 1 : 0;
}

namespace {

constexpr int32_t kInkMatte = 8;

// Two sprites are compared by the rectangles their channels now give, so
// that a script sees what it has just set; a bitmap drawn with the matte
// ink is compared by its matte, as the stage shows it.
int32_t RelateSprites(ExecContext *context, int32_t a, int32_t b, bool within) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, a) || !InChannels(s, b)) return 0;
    if (ReadWord(s, a, kChInk) == kInkMatte || ReadWord(s, b, kChInk) == kInkMatte)
        return (within ? ApiSpriteWithinSprite(s.movie, s.player, a, b) : ApiSpritesOverlap(s.movie, s.player, a, b)) !=
               0;
    int32_t ra[4], rb[4];
    if (!ReadRect(s, a, ra) || !ReadRect(s, b, rb)) return 0;
    // Edges may coincide, so a sprite lies within another of exactly the same rectangle.
    if (within) return ra[0] >= rb[0] && ra[1] >= rb[1] && ra[2] <= rb[2] && ra[3] <= rb[3] ? 1 : 0;
    // The comparisons are strict, so sprites that merely touch do not overlap: 0 to 10 and 10 to
    // 20 fail on 10 < 10.
    return ra[0] < rb[2] && rb[0] < ra[2] && ra[1] < rb[3] && rb[1] < ra[3] ? 1 : 0;
}

} // namespace

int32_t SpriteIntersects(ExecContext *context, int32_t a, int32_t b) { return RelateSprites(context, a, b, false); }
int32_t SpriteWithin(ExecContext *context, int32_t a, int32_t b) { return RelateSprites(context, a, b, true); }

int32_t IsDigitalVideoSprite(ExecContext *context, int32_t channel) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    CastMember *m = ChannelMember(s, channel);
    return m != nullptr && m->type == kMemberTypeVideo ? 1 : 0;
}

int32_t IsAnnexSprite(ExecContext *context, int32_t channel) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    CastMember *m = ChannelMember(s, channel);
    return m != nullptr && m->type == kMemberTypeAnnex ? 1 : 0;
}

void *GetAnnexSpriteValue(ExecContext *context, int32_t channel, ScorePlayer **movie) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel) || !IsAnnexSprite(context, channel)) return nullptr;
    // Despite its name, the parameter receives the score player. It is left untouched when null is
    // returned.
    if (movie != nullptr) *movie = s.player;
    // The player's array counts from 0 while channel counts from 1.
    return AnnexSpriteActor(&s.player->channels[channel - 1]);
}

// ---- by name -----------------------------------------------------------------------

int32_t MapSymbolToSpritePropId(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                                ScriptValue *value, uint32_t *status) {
    *status = kPropNotHere;
    const CodeRow *row = CodeRowOfSymbol(symbol);
    SpriteScope s;
    if (row == nullptr || !SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    *status = kPropAnswered;
    // From here on the name counts as known and the function returns 1 even when the value is
    // refused; the status carries the outcome.
    if (!isSet) {
        *value = IntegerValue(GetByCode(s, channel, *row));
        return 1;
    }
    int32_t n = 0;
    if (!LenientInteger(&context->values, value, &n)) {
        *status = kPropNoInteger;
        return 1;
    }
    // The result is not needed: SetByCode raises its own errors and the status stays
    // kPropAnswered.
    SetByCode(context, s, channel, *row, n);
    return 1;
}

int32_t SpriteBehaviorProperty(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                               ScriptValue *value) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return 0;
    KvlHandle list = ChannelInstances(s, channel);
    if (list == nullptr) return 0;
    // The stage names this sprite as the current one while its behaviours are asked, and the
    // caller's channel is put back at the end on success and on failure alike.
    const int32_t saved = s.stage->currentChannel;
    s.stage->currentChannel = channel;
    int32_t answered = 0;
    // The first behaviour that has the property answers and the later ones are not asked, for a
    // set as well as for a get. ListGetAt counts from 0, unlike HostListGetObjectAt, which the
    // message dispatch uses from 1.
    for (int32_t i = 0; i < ListCount(list) && !answered; ++i) {
        ScriptValue item;
        ListGetAt(&context->values, list, i, &item);
        KvlHandle object = nullptr;
        if (ValueToObjectHandle(&item, &object) && object != nullptr) {
            // Each object is offered a local copy, so the caller's value changes only once an
            // object has answered a get.
            ScriptValue answer = isSet ? *value : IntegerValue(0);
            if (ObjectPropertyAccess(context, object, isSet, symbol, &answer)) {
                answered = 1;
                if (!isSet) *value = answer;
            }
        }
        ReleaseValue(&context->values, item);
    }
    s.stage->currentChannel = saved;
    return answered;
}

int32_t DispatchSpritePropertyBySymbol(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                                       ScriptValue *value, uint32_t *status) {
    *status = kPropNotHere;
    const int32_t which = NamedPropOf(symbol);
    SpriteScope s;
    if (which < 0 || !SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    ValueContext *v = &context->values;
    *status = kPropAnswered;
    ChannelValue cv;
    std::memset(cv.bytes, 0, sizeof cv.bytes);
    switch (which) {
    // Served here because its row in kCodes has no name that CodeRowOfSymbol could find; the work
    // is still done through a row.
    case kNamedVisible: {
        const CodeRow *row = CodeRowOf(25);
        if (!isSet) {
            *value = IntegerValue(GetByCode(s, channel, *row));
            return 1;
        }
        int32_t n = 0;
        if (!LenientInteger(v, value, &n)) {
            *status = kPropNoInteger;
            return 1;
        }
        SetByCode(context, s, channel, *row, n);
        return 1;
    }
    case kNamedRotation:
    case kNamedSkew: {
        const int32_t id = which == kNamedRotation ? kChRotation : kChSkew;
        if (!isSet) {
            ReadChannel(s, channel, id, &cv);
            return MakeFloat(v, cv.real(0), value) ? 1 : 1;
        }
        double d = 0;
        // Infinity and NaN are refused with the same status as a value that is no number, so no
        // such angle reaches the channel by this way.
        if (!ValueToFloat(v, value, &d) || !std::isfinite(d)) {
            *status = kPropNoInteger;
            return 1;
        }
        cv.setReal(0, d);
        WriteChannel(s, channel, id, cv);
        return 1;
    }
    case kNamedFlipH:
    case kNamedFlipV:
    case kNamedLocZ: {
        const int32_t id = which == kNamedFlipH ? kChFlipH : which == kNamedFlipV ? kChFlipV : kChLocZ;
        if (!isSet) {
            *value = IntegerValue(ReadWord(s, channel, id));
            return 1;
        }
        int32_t n = 0;
        if (!LenientInteger(v, value, &n)) {
            *status = kPropNoInteger;
            return 1;
        }
        // Stored as given: the flips are not reduced to 0 or 1 the way SetByCode reduces its
        // flags.
        WriteWord(s, channel, id, n);
        return 1;
    }
    case kNamedBlendLevel: {
        if (!isSet) {
            *value = IntegerValue(255 - (ReadWord(s, channel, kChBlend) & 0xFF));
            return 1;
        }
        int32_t n = 0;
        if (!LenientInteger(v, value, &n)) {
            *status = kPropNoInteger;
            return 1;
        }
        // The level runs against the stored byte: level 255 is stored as 0 and level 0 as 255. The
        // subtraction in 64 bits cannot overflow, and the mask wraps what is out of range, so 256
        // is stored as 255.
        WriteWord(s, channel, kChBlend, static_cast<int32_t>((255 - int64_t{n}) & 0xFF));
        return 1;
    }
    case kNamedQuad: {
        if (!isSet) {
            ReadChannel(s, channel, kChQuad, &cv);
            KvlHandle list = NewList(v, 4);
            if (list == nullptr) {
                RaiseError(v, kErrorOutOfMemory);
                return 1;
            }
            for (int32_t k = 0; k < 4; ++k) {
                ScriptValue point;
                // The reals alternate, across at even places and down at odd ones, while
                // PointRecord takes the vertical number first.
                if (!MakePointValue(v, PointRecord{Coordinate(cv.real(2 * k + 1)), Coordinate(cv.real(2 * k))},
                                    &point) ||
                    !ListAppendValue(v, list, &point)) {
                    ReleaseValue(v, point);
                    ReleaseValue(v, kValueObject, reinterpret_cast<uintptr_t>(list));
                    RaiseError(v, kErrorOutOfMemory);
                    return 1;
                }
                ReleaseValue(v, point);
            }
            *value = ObjectValue(list);
            return 1;
        }
        KvlHandle list = nullptr;
        // The length is asked last, once the value is known to be a linear list with a handle.
        // Anything but exactly four entries is refused.
        if (value->type != kValueObject || !IsLinearListKind(value) || !ValueToObjectHandle(value, &list) ||
            ListCount(list) != 4) {
            *status = kPropNoInteger;
            return 1;
        }
        // All four points are collected before the single write below, so a bad last point leaves
        // the sprite's quad as it was.
        for (int32_t k = 0; k < 4; ++k) {
            ScriptValue item;
            ListGetAt(v, list, k, &item);
            PointRecord p{};
            const bool ok = ValueToPoint(v, &item, &p);
            ReleaseValue(v, item);
            if (!ok) {
                *status = kPropNoInteger;
                return 1;
            }
            cv.setReal(2 * k, p.h);
            cv.setReal(2 * k + 1, p.v);
        }
        WriteChannel(s, channel, kChQuad, cv);
        return 1;
    }
    case kNamedColor:
    case kNamedBgColor: {
        // The channel's colour record is the colour object's word: red (or
        // the palette index), green, blue, and a nonzero kind for RGB.
        const int32_t id = which == kNamedColor ? kChForeColor : kChBackColor;
        if (!isSet) {
            ReadChannel(s, channel, id, &cv);
            // For a palette colour only byte 0 means something; the other two are zeroed so that
            // nothing left in them shows up in the colour object.
            const uint8_t word[4] = {cv.bytes[0], cv.bytes[3] != 0 ? cv.bytes[1] : uint8_t{0},
                                     cv.bytes[3] != 0 ? cv.bytes[2] : uint8_t{0},
                                     cv.bytes[3] != 0 ? kColorKindRgb : kColorKindPalette};
            KvlHandle colour = NewColorValue(v, word);
            if (colour == nullptr) {
                RaiseError(v, kErrorOutOfMemory);
                return 1;
            }
            // The old content is released here, so the caller must pass a valid value even for a
            // get.
            ReleaseValue(v, *value);
            *value = ObjectValue(colour);
            return 1;
        }
        KvlHandle colour = nullptr;
        if (IsColorValue(value) && ValueToObjectHandle(value, &colour) && colour != nullptr) {
            const ColorBlock *block = static_cast<const ColorBlock *>(KvlHandleData(colour));
            // The channel only tells zero from nonzero in byte 3, so 1 is stored for RGB and not
            // the object's own kind number.
            const bool rgb = block->word[3] == kColorKindRgb;
            cv.bytes[0] = block->word[0];
            cv.bytes[1] = rgb ? block->word[1] : 0;
            cv.bytes[2] = rgb ? block->word[2] : 0;
            cv.bytes[3] = rgb ? 1 : 0;
        } else if (value->type == kValueInteger && ValueInt(*value) >= 0 && ValueInt(*value) <= 255) {
            // Bytes 1 to 3 are still 0 from the clearing at the top, which makes this a palette
            // index.
            cv.bytes[0] = static_cast<uint8_t>(ValueInt(*value));
        } else {
            *status = kPropNoColor;
            return 1;
        }
        WriteChannel(s, channel, id, cv);
        return 1;
    }
    case kNamedMediaReady:
        // A set is accepted without effect: the status stays kPropAnswered and no error is raised.
        if (!isSet) *value = IntegerValue(ReadWord(s, channel, kChMediaReady));
        return 1;
    case kNamedStartFrame:
    case kNamedEndFrame: {
        if (isSet) {
            *status = kPropCannotSet;
            return 1;
        }
        // The frames are those of the sprite's span. A channel without a span answers 0 and raises
        // nothing.
        const int32_t span = SpanOfChannel(s, channel);
        ScoreFrameBuffer *fb = GetMovieScoreBuffer(s.movie, s.player);
        int32_t frame = 0;
        if (span != 0 && fb != nullptr)
            frame = which == kNamedStartFrame ? ScoreSpanStart(fb, span) : ScoreSpanEnd(fb, span);
        *value = IntegerValue(frame);
        return 1;
    }
    case kNamedScriptList: {
        if (isSet) {
            *status = kPropCannotSet;
            return 1;
        }
        KvlHandle list = NewList(v, 0);
        if (list == nullptr) {
            RaiseError(v, kErrorOutOfMemory);
            return 1;
        }
        const int32_t span = SpanOfChannel(s, channel);
        ScoreFrameBuffer *fb = GetMovieScoreBuffer(s.movie, s.player);
        const int32_t count = span != 0 && fb != nullptr ? ScoreSpanBehaviourCount(fb, span) : 0;
        for (int32_t i = 0; i < count; ++i) {
            SnvSpanBehaviour b{};
            if (!ScoreSpanBehaviour(fb, span, i, &b)) continue;
            KvlHandle pair = NewList(v, 2);
            if (pair == nullptr) break;
            ScriptValue member = IntegerValue(PackMovieMemberRef(b.ref));
            // The second place of a pair stays the integer 0 when the behaviour has no initializer
            // text. SetSpriteScriptList reads that 0 as no text, so a list read here can be set
            // again.
            ScriptValue init = IntegerValue(0);
            KvlHandle data = ScoreSpanBehaviourData(fb, span, i);
            if (data != nullptr) {
                const size_t n = KvlGetHandleSize(data);
                const char *bytes = static_cast<const char *>(KvlHandleData(data));
                // Zero bytes at the end are padding and not text: five bytes holding "abc" and two
                // zeros become a string of three. Data that is all zeros leaves the 0 in place.
                size_t length = n;
                while (length > 0 && bytes[length - 1] == 0) --length;
                if (length > 0) MakeStringValue(v, bytes, length, &init);
                KvlDisposeHandle(data);
            }
            ListAppendValue(v, pair, &member);
            ListAppendValue(v, pair, &init);
            // Only init may hold a string that needs releasing; member is a plain integer.
            ReleaseValue(v, init);
            ScriptValue pairValue = ObjectValue(pair);
            ListAppendValue(v, list, &pairValue);
            ReleaseValue(v, pairValue);
        }
        *value = ObjectValue(list);
        return 1;
    }
    default: {
        // The video properties, through the channel's video (none: 0).
        if (which < kNamedVolume || which > kNamedCurrentTime) {
            *status = kPropNotHere;
            return 0;
        }
        ReadChannel(s, channel, kChVideo, &cv);
        static const VideoSpriteProp kVideoProps[] = {kVideoPropVolume,     kVideoPropRate,     kVideoPropMovieTime,
                                                      kVideoPropStartTime,  kVideoPropStopTime, kVideoPropCuePoint,
                                                      kVideoPropCurrentTime};
        // Safe only while the enum keeps the video names next to each other: kNamedMovieRate minus
        // kNamedVolume is 1, the place of kVideoPropRate.
        const VideoSpriteProp prop = kVideoProps[which - kNamedVolume];
        if (!VideoSpriteProperty(v, static_cast<KvlVideo *>(cv.pointer()), prop, isSet, value, KvlMilliseconds()))
            *status = kPropNoInteger;
        return 1;
    }
    }
}

uint32_t GetSetSpriteProperty(ExecContext *context, int32_t channel, int32_t isSet, SymbolId symbol,
                              ScriptValue *value) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return kPropNotHere;
    uint32_t status = kPropNotHere;
    // Channel 0 stands for the frame's script, which has a span of its own but is no sprite. It
    // answers startFrame and endFrame alone and must be dealt with before InChannels turns 0 away.
    if (channel == 0) {
        const int32_t which = NamedPropOf(symbol);
        if (which != kNamedStartFrame && which != kNamedEndFrame) return kPropNotHere;
        if (isSet) return kPropCannotSet;
        // The frame channels answer in two words.
        uint32_t words[2] = {0, 0};
        GetFrameChannelProp(s.movie, s.player, kFrameScriptSpanProp, words);
        const uint32_t span = words[0];
        ScoreFrameBuffer *fb = GetMovieScoreBuffer(s.movie, s.player);
        int32_t frame = 0;
        if (span != 0 && fb != nullptr)
            frame = which == kNamedStartFrame ? ScoreSpanStart(fb, static_cast<int32_t>(span))
                                              : ScoreSpanEnd(fb, static_cast<int32_t>(span));
        *value = IntegerValue(frame);
        return kPropAnswered;
    }
    if (!InChannels(s, channel)) return kPropNotHere;
    // The order decides who owns a name: the coded properties first, then an annex member's own,
    // then the behaviours, then the named ones. A behaviour's property called rotation therefore
    // hides the sprite's rotation, while one called locH is not reached from here.
    if (MapSymbolToSpritePropId(context, channel, isSet, symbol, value, &status)) return status;
    if (IsAnnexSprite(context, channel)) {
        ChannelValue cv;
        std::memset(cv.bytes, 0, sizeof cv.bytes);
        // The channel value carries no data of its own here but two words: the symbol asked for
        // and the address of the script's value.
        SnvWord words[2] = {static_cast<SnvWord>(symbol), reinterpret_cast<SnvWord>(value)};
        std::memcpy(cv.bytes, words, sizeof words);
        if (isSet ? WriteChannel(s, channel, kChAnnex, cv) : ReadChannel(s, channel, kChAnnex, &cv))
            return kPropAnswered;
    }
    // Also reached by an annex sprite whose member did not answer, so its behaviours still get
    // their turn.
    if (SpriteBehaviorProperty(context, channel, isSet, symbol, value)) return kPropAnswered;
    if (DispatchSpritePropertyBySymbol(context, channel, isSet, symbol, value, &status)) return status;
    return kPropNotHere;
}

// ---- the compiled form ---------------------------------------------------------------

namespace {

// The cursor of a sprite: a number, or a list of a bitmap member and
// optionally its mask, both packed member numbers. The get answers the
// number the channel was given (-100 for a member's cursor).
int32_t SpriteCursorProperty(ExecContext *context, const SpriteScope &s, int32_t channel, int32_t isSet,
                             ScriptValue *value) {
    ValueContext *v = &context->values;
    if (!isSet) {
        *value = IntegerValue(s.stage->slots[channel].cursor.number);
        return 1;
    }
    CursorSpec spec{0, 0, 0, 0, 0};
    KvlHandle list = nullptr;
    if (value->type == kValueObject && IsLinearListKind(value) && ValueToObjectHandle(value, &list)) {
        const int32_t count = ListCount(list);
        int32_t refs[2] = {0, 0};
        // One entry names the bitmap and a second one its mask; an empty list or a longer one is
        // refused before anything is set.
        if (count < 1 || count > 2) {
            RaiseStatus(context, kPropNoInteger);
            return 0;
        }
        for (int32_t i = 0; i < count; ++i)
            if (!ListElementToInteger(v, list, i, &refs[i], 0)) return 0;
        // The list holds packed movie numbers, while the cursor wants the engine's reference,
        // split into its library half and its member half.
        const uint32_t member = MovieRefToMemberRef(s.movie->record, UnpackMovieMemberRef(refs[0]));
        spec.number = kCursorSpecMember;
        spec.castLib = static_cast<uint16_t>(member & 0xFFFF);
        spec.member = static_cast<uint16_t>(member >> 16);
        // A mask number of 0 or less counts as no mask, and the two mask fields keep the 0 they
        // started with.
        if (count == 2 && refs[1] > 0) {
            const uint32_t mask = MovieRefToMemberRef(s.movie->record, UnpackMovieMemberRef(refs[1]));
            spec.maskCastLib = static_cast<uint16_t>(mask & 0xFFFF);
            spec.maskMember = static_cast<uint16_t>(mask >> 16);
        }
    } else if (!LenientInteger(v, value, &spec.number)) {
        RaiseStatus(context, kPropNoInteger);
        return 0;
    }
    SetSpriteCursor(s.stage, channel, &spec);
    return 1;
}

} // namespace

int32_t SpritePropertyForScript(ExecContext *context, int32_t isSet, int32_t code, const ScriptValue *channelValue,
                                ScriptValue *value) {
    ValueContext *v = &context->values;
    int32_t channel = 0;
    // A plain integer is by far the shortest way to a channel number; other kinds go through the
    // checked conversion, and a failure there ends the access.
    if (channelValue->type == kValueInteger) channel = ValueInt(*channelValue);
    else if (!ValueToIntegerChecked(v, channelValue, &channel)) return 0;
    SpriteScope s;
    // The loops that move sprites set locH and locV to integers: straight
    // to the channel when no constraint clamps it.
    if (isSet && (code == kSpritePropLocH || code == kSpritePropLocV) && value->type == kValueInteger &&
        SpriteScopeOf(context, &s) && InChannels(s, channel) && s.stage->constraint[channel] == 0) {
        // The same step SetLoc takes for a single axis without a constraint, reached without
        // looking up a row.
        SetSpriteLocAxis(s.movie, s.player, channel, code == kSpritePropLocH ? 1 : 0, ValueInt(*value));
        return 1;
    }
    if (!isSet && (code == kSpritePropLocH || code == kSpritePropLocV) && SpriteScopeOf(context, &s) &&
        InChannels(s, channel)) {
        int32_t n = 0;
        // A read needs no look at the constraint, which acts only when a position is set.
        GetSpriteLocAxis(s.movie, s.player, channel, code == kSpritePropLocH ? 1 : 0, &n);
        *value = IntegerValue(n);
        return 1;
    }
    // Scripts set sprites in their loops: a channel of the score goes
    // straight on, anything else to the shared check for its error. The
    // stage's channel 0 is taken and answers nothing.
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) {
        if (!CheckSpriteChannelOrZeroArg(context, channel)) return 0;
        // The shared check let the number through, but this score has no such channel, so the
        // error is raised here with the number as its value.
        if (channel != 0) {
            RaiseErrorWithValue(v, kErrorSpriteNumber, kValueInteger, static_cast<uint32_t>(channel));
            return 0;
        }
        if (!isSet) *value = IntegerValue(0);
        return 1;
    }
    // The digital-video codes need a digital-video sprite.
    if (code == kSpritePropMovieRate || code == kSpritePropMovieTime || code == kSpritePropStartTime ||
        code == kSpritePropStopTime || code == kSpritePropCurrentTime || code == kSpritePropMostRecentCuePoint) {
        if (!IsDigitalVideoSprite(context, channel) && !IsAnnexSprite(context, channel)) {
            RaiseErrorWithValue(v, kErrorNotVideoSprite, kValueInteger, static_cast<uint32_t>(channel));
            return 0;
        }
        if (!isSet) *value = IntegerValue(0);
        return 1;
    }
    if (code == kSpritePropCursor) return SpriteCursorProperty(context, s, channel, isSet, value);
    // loc and rect have their own value kinds.
    if (code == kSpritePropLoc || code == kSpritePropRect) {
        if (!isSet) {
            int ok;
            if (code == kSpritePropLoc) {
                PointRecord p{};
                GetSpriteLoc(context, channel, &p);
                ok = MakePointValue(v, p, value);
            } else {
                RectRecord r{};
                GetSpriteRect(context, channel, &r);
                ok = MakeRectValue(v, r, value);
            }
            // ok doubles as the answer: a value that could not be made raises the error and
            // returns 0.
            if (!ok) RaiseError(v, kErrorOutOfMemory);
            return ok;
        }
        if (code == kSpritePropLoc) {
            PointRecord p{};
            if (!ValueToPoint(v, value, &p)) {
                RaiseStatus(context, kPropNoInteger);
                return 0;
            }
            return SetSpriteLoc(context, channel, p);
        }
        RectRecord r{};
        if (!ValueToRect(v, value, &r)) {
            RaiseStatus(context, kPropNoInteger);
            return 0;
        }
        return ConstrainSpriteToRect(context, channel, RectRecord{r.top, r.left, r.bottom, r.right});
    }
    const CodeRow *row = CodeRowOf(code);
    if (!isSet) {
        *value = IntegerValue(row != nullptr ? GetByCode(s, channel, *row) : 0);
        return 1;
    }
    // The value is converted before the row is tested, so one that does not convert ends the set
    // even for a code that stores nothing.
    int32_t n = 0;
    if (!ValueToIntegerChecked(v, value, &n)) return 0;
    if (row == nullptr) return 1;
    return SetByCode(context, s, channel, *row, n);
}

// ---- the fused forms ---------------------------------------------------------------

namespace {

// The kinds whose set only stores (and redraws what it changed): no error,
// no script, no focus or behaviour change.
bool PlainSetKind(CodeKind kind) {
    switch (kind) {
    case kKindPlain:
    case kKindFlag:
    case kKindSecond:
    case kKindColour:
    case kKindBlend:
    case kKindStage:
    case kKindEdge: return true;
    // A kind that is not listed takes the whole way, so a new kind left out here costs speed and
    // changes no result.
    default: return false;
    }
}

// A row's integer read or store in a channel of the score, as GetByCode and
// SetByCode (through SetLoc for the two loc codes) make it.
int32_t FastRow(ExecContext *context, const SpriteScope &s, int32_t channel, const CodeRow &row, int32_t isSet,
                int32_t value, int32_t *out) {
    if (row.kind == kKindLoc) {
        const int32_t horizontal = row.channelId == kChLocH ? 1 : 0;
        if (!isSet) {
            GetSpriteLocAxis(s.movie, s.player, channel, horizontal, out);
            return 1;
        }
        // Under a constraint both axes have to be clamped together, which this short form does not
        // do; 0 sends the caller to the way that ends in SetLoc.
        if (s.stage->constraint[channel] != 0) return 0;
        SetSpriteLocAxis(s.movie, s.player, channel, horizontal, value);
        return 1;
    }
    if (!isSet) {
        *out = GetByCode(s, channel, row);
        return 1;
    }
    // The refused kinds may raise an error, attach a behaviour or move the focus, and so are left
    // to the caller's whole way.
    if (!PlainSetKind(row.kind)) return 0;
    return SetByCode(context, s, channel, row, value);
}

// locH and locV (codes 13 and 14), the loops' own: the scope's checks and
// the channel's axis with no call between them. A channel of the score
// that the frame cannot reach reads 0 and takes no set, as on the long way.
// The read and the set are apart so that each needs few registers.
__attribute__((always_inline)) inline ScorePlayer *FastLocPlayer(ExecContext *context, int32_t channel,
                                                                 StageContext **stageOut) {
    // The tests of SpriteScopeOf and InChannels written out in one place; a new condition there
    // belongs here too. Null also stands for a channel outside the score, and the callers then
    // answer 0.
    StageContext *stage = StageOfRunningContext(context);
    if (stage == nullptr) return nullptr;
    EngineMovie *movie = stage->movie;
    if (movie == nullptr || movie->record == nullptr) return nullptr;
    ScorePlayer *player = movie->record->player;
    if (player == nullptr || channel < 1 || channel > player->channelCount) return nullptr;
    *stageOut = stage;
    return player;
}

__attribute__((always_inline)) inline int32_t FastLocGetBody(ExecContext *context, int32_t channel, int32_t horizontal,
                                                             int32_t *out) {
    StageContext *stage = nullptr;
    ScorePlayer *player = FastLocPlayer(context, channel, &stage);
    if (player == nullptr) return 0;
    SpriteLocSlot slot;
    *out = FindSpriteLocSlot(stage->movie, player, channel, &slot)
               ? SpriteLocWord(slot.record, slot.sprite, horizontal != 0)
               : 0;
    return 1;
}

__attribute__((always_inline)) inline int32_t FastLocSetBody(ExecContext *context, int32_t channel, int32_t horizontal,
                                                             int32_t value) {
    StageContext *stage = nullptr;
    ScorePlayer *player = FastLocPlayer(context, channel, &stage);
    // Answers 0 with nothing stored, so a constrained sprite, or one whose channel is not in the
    // score, is left to the whole way.
    if (player == nullptr || stage->constraint[channel] != 0) return 0;
    SpriteLocSlot slot;
    if (!FindSpriteLocSlot(stage->movie, player, channel, &slot)) return 1;
    // A slot that cannot be stored to directly takes the full call. The comma makes the answer 1
    // whatever that call returns, since the set has been dealt with and must not be tried again.
    if (!SpriteLocSetIsPlain(slot)) return SetSpriteLocAxis(stage->movie, player, channel, horizontal, value), 1;
    SetPlainSpriteLoc(slot, horizontal != 0, value);
    return 1;
}

// Compiled copies shared by the routes by code and by name. LocHFastGet and its three companions
// take the body inline with the axis fixed.
__attribute__((noinline)) int32_t FastLocGet(ExecContext *context, int32_t channel, int32_t horizontal, int32_t *out) {
    return FastLocGetBody(context, channel, horizontal, out);
}
__attribute__((noinline)) int32_t FastLocSet(ExecContext *context, int32_t channel, int32_t horizontal, int32_t value) {
    return FastLocSetBody(context, channel, horizontal, value);
}

__attribute__((always_inline)) inline int32_t FastLoc(ExecContext *context, int32_t channel, int32_t horizontal,
                                                      int32_t isSet, int32_t value, int32_t *out) {
    return isSet ? FastLocSet(context, channel, horizontal, value) : FastLocGet(context, channel, horizontal, out);
}

// Interned by whichever of FastOtherName and SpriteLocAccessorsOfName runs first. Both are filled
// together, so a test of g_locHSymbol answers for the pair.
SymbolId g_locHSymbol = -1, g_locVSymbol = -1;

} // namespace

namespace {

// The codes past the two locs, out of line so that the locs' way stays short.
__attribute__((noinline)) int32_t FastOtherCode(ExecContext *context, int32_t channel, int32_t code, int32_t isSet,
                                                int32_t value, int32_t *out) {
    // The codes with value kinds or checks of their own go the whole way.
    if (code == kSpritePropCursor || code == kSpritePropMovieRate || code == kSpritePropMovieTime ||
        code == kSpritePropStartTime || code == kSpritePropStopTime || code == kSpritePropLoc ||
        code == kSpritePropRect || code == kSpritePropMember || code == kSpritePropCurrentTime ||
        code == kSpritePropMostRecentCuePoint)
        return 0;
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    const CodeRow *row = CodeRowOf(code);
    if (row == nullptr) {
        // Answers nothing, stores nothing.
        if (!isSet) *out = 0;
        return 1;
    }
    return FastRow(context, s, channel, *row, isSet, value, out);
}

__attribute__((noinline)) int32_t FastOtherName(ExecContext *context, int32_t channel, SymbolId symbol, int32_t isSet,
                                                int32_t value, int32_t *out) {
    // On the first call SpritePropertyFastByName could compare only with -1 and so sent even locH
    // here. Once the symbols are interned the comparison has to be made again.
    if (g_locHSymbol < 0) {
        g_locHSymbol = InternCName("locH");
        g_locVSymbol = InternCName("locV");
        if (symbol == g_locHSymbol || symbol == g_locVSymbol)
            return FastLoc(context, channel, symbol == g_locHSymbol ? 1 : 0, isSet, value, out);
    }
    const CodeRow *row = CodeRowOfSymbol(symbol);
    SpriteScope s;
    // 0 here means that the name is no coded property or the channel is not in the score; the
    // whole way then looks further or raises the error.
    if (row == nullptr || !SpriteScopeOf(context, &s) || !InChannels(s, channel)) return 0;
    return FastRow(context, s, channel, *row, isSet, value, out);
}

} // namespace

int32_t SpritePropertyFastByCode(ExecContext *context, int32_t channel, int32_t code, int32_t isSet, int32_t value,
                                 int32_t *out) {
    if (code == kSpritePropLocH || code == kSpritePropLocV)
        return FastLoc(context, channel, code == kSpritePropLocH ? 1 : 0, isSet, value, out);
    return FastOtherCode(context, channel, code, isSet, value, out);
}

int32_t SpritePropertyFastByName(ExecContext *context, int32_t channel, SymbolId symbol, int32_t isSet, int32_t value,
                                 int32_t *out) {
    if (symbol == g_locHSymbol || symbol == g_locVSymbol)
        return FastLoc(context, channel, symbol == g_locHSymbol ? 1 : 0, isSet, value, out);
    return FastOtherName(context, channel, symbol, isSet, value, out);
}

// One property's read and store for the loops' sprite reference forms, the
// axis fixed in each of the locs' own: each does what SpritePropertyFastByName
// does for that name.
namespace {

// The unnamed symbol is there only to fit SpriteRefGetFn; the axis is already decided by which
// function was chosen.
int32_t LocHFastGet(ExecContext *context, int32_t channel, SymbolId, int32_t *out) {
    return FastLocGetBody(context, channel, 1, out);
}
int32_t LocVFastGet(ExecContext *context, int32_t channel, SymbolId, int32_t *out) {
    return FastLocGetBody(context, channel, 0, out);
}
int32_t LocHFastSet(ExecContext *context, int32_t channel, SymbolId, int32_t value) {
    return FastLocSetBody(context, channel, 1, value);
}
int32_t LocVFastSet(ExecContext *context, int32_t channel, SymbolId, int32_t value) {
    return FastLocSetBody(context, channel, 0, value);
}

} // namespace

int32_t SpriteLocAccessorsOfName(SymbolId symbol, SpriteRefGetFn *get, SpriteRefSetFn *set) {
    if (g_locHSymbol < 0) {
        g_locHSymbol = InternCName("locH");
        g_locVSymbol = InternCName("locV");
    }
    // For other names both function pointers are left as they were, so the caller may use them
    // only after an answer of 1.
    if (symbol != g_locHSymbol && symbol != g_locVSymbol) return 0;
    *get = symbol == g_locHSymbol ? LocHFastGet : LocVFastGet;
    *set = symbol == g_locHSymbol ? LocHFastSet : LocVFastSet;
    return 1;
}

// ---- behaviour list ------------------------------------------------------------------

int32_t SetSpriteScriptList(ExecContext *context, int32_t channel, int32_t argCount, const ScriptValue *list) {
    ValueContext *v = &context->values;
    if (argCount != 2) {
        RaiseError(v, kErrorWrongParamCount);
        return 0;
    }
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || !InChannels(s, channel)) {
        RaiseError(v, kErrorSpriteNumber);
        return 0;
    }
    // Live behaviours cannot be replaced while the score is being recorded; during a recording
    // scriptNum is the property that reaches the recorded frame.
    if (Recording(s)) {
        RaiseError(v, kErrorOperationDisabled);
        return 0;
    }
    KvlHandle h = nullptr;
    if (list->type != kValueObject || !IsLinearListKind(list) || !ValueToObjectHandle(list, &h)) {
        RaiseError(v, kErrorBehaviourInitializer);
        return 0;
    }
    const int32_t span = SpanOfChannel(s, channel);
    ScoreFrameBuffer *fb = GetMovieScoreBuffer(s.movie, s.player);
    // Behaviours are stored with the span, so a channel without one has nowhere to keep them and
    // the set is refused.
    if (span == 0 || fb == nullptr) {
        RaiseError(v, kErrorBehaviourInitializer);
        return 0;
    }
    const int32_t count = ListCount(h);
    // An empty list is a valid request: it takes all behaviours off the span.
    if (count == 0) {
        ScoreClearSpanBehaviours(fb, span);
        s.movie->record->modified = 1;
        return 1;
    }
    // The whole list is read into these two before the score is touched, so a bad entry anywhere
    // in it leaves the sprite's behaviours as they were.
    std::vector<SnvSpanBehaviour> behaviours(static_cast<size_t>(count));
    std::vector<std::string> texts(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        ScriptValue item;
        ListGetAt(v, h, i, &item);
        KvlHandle pair = nullptr;
        bool ok = item.type == kValueObject && IsLinearListKind(&item) && ValueToObjectHandle(&item, &pair) &&
                  ListCount(pair) == 2;
        if (ok) {
            ScriptValue member, init;
            ListGetAt(v, pair, 0, &member);
            ListGetAt(v, pair, 1, &init);
            int32_t packed = 0;
            // The assignment inside the condition runs only for an integer, so ValueInt is not
            // asked of another kind. Zero and negative numbers name no member and are refused.
            ok = member.type == kValueInteger && (packed = ValueInt(member)) > 0;
            if (ok) behaviours[static_cast<size_t>(i)].ref = UnpackMovieMemberRef(packed);
            // A second entry that is not a string is accepted and simply means no initializer
            // text.
            if (ok && ValueIsString(init.type)) {
                size_t n = 0;
                const char *chars = StringValueLock(&init, &n);
                texts[static_cast<size_t>(i)].assign(chars != nullptr ? chars : "", n);
                StringValueUnlock(&init);
            }
            // Both parts are released before ok is acted on, so the early return below leaves
            // neither of them held.
            ReleaseValue(v, member);
            ReleaseValue(v, init);
        }
        ReleaseValue(v, item);
        if (!ok) {
            RaiseError(v, kErrorBehaviourInitializer);
            return 0;
        }
    }
    if (!ReplaceSpanBehaviours(s, fb, span, behaviours, texts)) {
        RaiseError(v, kErrorBehaviourInitializer);
        return 0;
    }
    s.movie->record->modified = 1;
    return 1;
}

// ---- keyboard focus ------------------------------------------------------------------

int32_t GetKeyboardFocusSpriteProp(ExecContext *context) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return -1;
    // The answers are a channel number for a sprite with the focus, 0 when editing is 1, the mark
    // left by a set to 0, and -1 for no focus at all.
    if (s.stage->focusState != 0 && s.stage->focusChannel > 0) return s.stage->focusChannel;
    return s.stage->editing == 1 ? 0 : -1;
}

void SetKeyboardFocusSpriteProp(ExecContext *context, int32_t channel) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return;
    // 0 and negative numbers both end a field edit in progress. They differ in what they leave
    // behind: 0 sets editing to 1 and reads back as 0, the others clear it.
    if (channel <= 0) {
        if (s.stage->focusState != 0) EndFieldEdit(s.stage);
        s.stage->editing = channel == 0 ? 1 : 0;
        return;
    }
    if (!InChannels(s, channel)) return;
    int32_t byRecord = 0;
    // A sprite that does not take the keyboard gives mode 0, and the focus then stays where it
    // was. Otherwise the mode is passed on to the call that moves the focus.
    const int32_t mode = SpriteTakesKeyboard(s.movie, s.player, channel, &byRecord);
    if (mode != 0 && SetKeyboardFocusSprite(s.stage, s.player, channel, 0, mode)) s.stage->editing = 2;
}

void RedrawKeyboardFocus(ExecContext *context) {
    SpriteScope s;
    // There is no separate drawing step: the focus is given once more to the channel that already
    // has it. Without a focused channel nothing happens.
    if (!SpriteScopeOf(context, &s) || s.stage->focusChannel <= 0) return;
    SetKeyboardFocusSprite(s.stage, s.player, s.stage->focusChannel, 0, 2);
}

// ---- the compiled forms ----------------------------------------------------------------

namespace {

void SpriteClassAccessor(ExecContext *context, ThePropertyAccess *access) {
    // access->number is the property's code and operand 0 the sprite, so an access without
    // operands has no sprite to name and raises the sprite-number error.
    if (access->operandCount < 1) {
        RaiseError(&context->values, kErrorSpriteNumber);
        return;
    }
    SpritePropertyForScript(context, access->isSet, access->number, access->operands[0], access->value);
}

void SpriteRelation(ExecContext *context, int32_t intersects, ScriptValue *left, ScriptValue *right, ScriptValue *out) {
    ValueContext *v = &context->values;
    int32_t a = 0, b = 0;
    if (!ValueToIntegerChecked(v, left, &a) || !ValueToIntegerChecked(v, right, &b)) return;
    SpriteScope s;
    // RelateSprites would quietly answer 0 for a channel outside the score, so the check is made
    // here first and turns it into an error. *out is written only when both channels are good.
    if (!SpriteScopeOf(context, &s) || !InChannels(s, a) || !InChannels(s, b)) {
        RaiseError(v, kErrorSpriteNumber);
        return;
    }
    *out = IntegerValue(intersects ? SpriteIntersects(context, a, b) : SpriteWithin(context, a, b));
}

} // namespace

void InstallSpritePropertyServices(void) {
    // Three hooks with separate duties: the accessor for the sprite class of properties, the short
    // ways for sprite references, and the test behind both sprite relations.
    SetThePropertyClass(kPropClassSprite, SpriteClassAccessor);
    InstallSpriteReferenceFastPaths();
    SetSpriteRelationTest(SpriteRelation);
}
