#include "parlo/player/member_props.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "cast/castlib.h"
#include "cast/field_member.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/config_record.h"
#include "core/engine.h"
#include "core/movie.h"
#include "parlo/engine/property_classes.h"
#include "parlo/player/image_object.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/geometry.h"
#include "parlo/values/symbols.h"
#include "platform/text.h"
#include "score/member_redraws.h"
#include "score/sprite_setup.h"
#include "snvapi.h"

namespace {

constexpr int32_t kErrorOutOfMemory = 2;
constexpr int32_t kErrorStringExpected = 10;
constexpr int32_t kErrorMemberNotFound = 35;
constexpr int32_t kErrorCannotSet = 57;

constexpr uint32_t kNotHere = 0x800407D5u, kCannotSet = 0x800407D6u, kNoInteger = 0x800407D9u;

// Engine member property ids.
enum : int32_t {
    kPName = 1,
    kPType = 2,
    kPPurged = 3,
    kPPurgePriority = 4,
    kPRect = 5,
    kPLinked = 6,
    kPAutoHilite = 9,
    kPModified = 10,
    kPMediaFormat = 19,
    kPComments = 30,
    kPScriptType = 33,
    kPScriptText = 37,
    kPLoop = 45,
    kPDuration = 46,
    kPText = 47,
    kPScrollTop = 48,
    kPPageHeight = 49,
    kPScriptLinked = 56,
    kPRegPoint = 58,
    kPCenterRegPoint = 59,
    kPDepth = 61,
    kPBitmapOptions = 63,
    kPAlphaThreshold = 64,
    kPChannelCount = 67,
    kPSampleRate = 68,
    kPSampleSize = 69,
    kPCenter = 70,
    kPCrop = 71,
    kPSound = 72,
    kPScriptsEnabled = 74,
    kPTransitionType = 75,
    kPChangeArea = 76,
    kPChunkSize = 77,
    kPShapeType = 79,
    kPLineDirection = 80,
    kPLineSize = 81,
    kPPattern = 82,
    kPFilled = 83,
    kPAlign = 94,
    kPAutoTab = 95,
    kPBorder = 97,
    kPBoxDropShadow = 98,
    kPBoxType = 99,
    kPButtonType = 100,
    kPDropShadow = 101,
    kPEditable = 102,
    kPFont = 103,
    kPFontSize = 104,
    kPFace = 105,
    kPLineCount = 107,
    kPLineHeight = 108,
    kPMargin = 109,
    kPWordWrap = 111,
    kPHilite = 118,
    kPDataSize = 120,
};

// Type masks: bit n for member type n.
constexpr uint32_t T(int32_t type) { return 1u << type; }
constexpr uint32_t kAnyType = 0xFFFFu;
constexpr uint32_t kText = T(3) | T(7);
constexpr uint32_t kField = T(3);
constexpr uint32_t kButton = T(7);
constexpr uint32_t kBitmap = T(1) | T(13);
constexpr uint32_t kFilmLoopPart = T(2) | T(9) | T(10);

enum PropKind : uint8_t {
    kInt,       // an integer both ways
    kFlag,      // get integer, set value != 0
    kGet,       // get integer; set refused
    kGet57,     // get integer; a set raises error 57 as well
    kGetZero,   // get integer, 0 when unreadable; set refused
    kSymbols,   // a symbol table both ways
    kSpecial,   // its own code below
};

// A symbol of a numbered choice; `names` is "value:name|value:name".
struct PropRow {
    const char *name;
    uint32_t types;
    int32_t id;
    PropKind kind;
    const char *names;
};

#define MEMBER_PROPS(X)                                                              \
    /* fields and buttons */                                                         \
    X("text", kText, kPText, kSpecial, nullptr)                                      \
    X("textSize", kText, kPFontSize, kSpecial, nullptr)                              \
    X("fontSize", kText, kPFontSize, kSpecial, nullptr)                              \
    X("textFont", kText, kPFont, kSpecial, nullptr)                                  \
    X("font", kText, kPFont, kSpecial, nullptr)                                      \
    X("textStyle", kText, kPFace, kSpecial, nullptr)                                 \
    X("fontStyle", kText, kPFace, kSpecial, nullptr)                                 \
    X("textHeight", kText, kPLineHeight, kSpecial, nullptr)                          \
    X("lineHeight", kText, kPLineHeight, kSpecial, nullptr)                          \
    X("textAlign", kText, kPAlign, kSpecial, nullptr)                                \
    X("alignment", kText, kPAlign, kSpecial, nullptr)                                \
    X("boxType", kField, kPBoxType, kSymbols, "0:adjust|1:scroll|2:fixed|3:limit")   \
    X("border", kField, kPBorder, kInt, nullptr)                                     \
    X("margin", kField, kPMargin, kInt, nullptr)                                     \
    X("dropShadow", kField, kPDropShadow, kInt, nullptr)                             \
    X("boxDropShadow", kField, kPBoxDropShadow, kInt, nullptr)                       \
    X("autoTab", kField, kPAutoTab, kInt, nullptr)                                   \
    X("editable", kField, kPEditable, kInt, nullptr)                                 \
    X("lineCount", kField, kPLineCount, kGet57, nullptr)                             \
    X("pageHeight", kField, kPPageHeight, kGet57, nullptr)                           \
    X("scrollTop", kField, kPScrollTop, kInt, nullptr)                               \
    X("wordWrap", kField, kPWordWrap, kInt, nullptr)                                 \
    X("buttonType", kButton, kPButtonType, kSymbols, "1:pushButton|2:checkBox|3:radioButton") \
    /* shapes */                                                                     \
    X("shapeType", T(8), kPShapeType, kSymbols, "1:rect|2:roundRect|3:oval|4:line")  \
    X("lineSize", T(8), kPLineSize, kInt, nullptr)                                   \
    X("pattern", T(8), kPPattern, kInt, nullptr)                                     \
    X("filled", T(8), kPFilled, kInt, nullptr)                                       \
    X("lineDirection", T(8), kPLineDirection, kSpecial, nullptr)                     \
    X("regPoint", T(8), kPRegPoint, kSpecial, nullptr)                               \
    /* bitmaps */                                                                    \
    X("depth", kBitmap, kPDepth, kGet57, nullptr)                                    \
    X("centerRegPoint", kBitmap, kPCenterRegPoint, kFlag, nullptr)                   \
    X("alphaThreshold", kBitmap, kPAlphaThreshold, kSpecial, nullptr)                \
    X("useAlpha", kBitmap, kPBitmapOptions, kSpecial, nullptr)                       \
    X("dither", kBitmap, kPBitmapOptions, kSpecial, nullptr)                         \
    X("trimWhiteSpace", kBitmap, kPBitmapOptions, kSpecial, nullptr)                 \
    X("image", kBitmap, 57, kSpecial, nullptr)                                       \
    /* film loops, linked movies and digital video */                                \
    X("sound", kFilmLoopPart, kPSound, kFlag, nullptr)                               \
    X("loop", kFilmLoopPart | T(6), kPLoop, kFlag, nullptr)                          \
    X("center", kFilmLoopPart, kPCenter, kInt, nullptr)                              \
    X("crop", kFilmLoopPart, kPCrop, kInt, nullptr)                                  \
    X("scriptsEnabled", T(9), kPScriptsEnabled, kInt, nullptr)                       \
    /* sounds */                                                                     \
    X("duration", T(6) | T(14), kPDuration, kGetZero, nullptr)                       \
    X("sampleSize", T(6), kPSampleSize, kGetZero, nullptr)                           \
    X("sampleRate", T(6), kPSampleRate, kGetZero, nullptr)                           \
    X("channelCount", T(6), kPChannelCount, kGetZero, nullptr)                       \
    /* scripts */                                                                    \
    X("scriptType", T(11), kPScriptType, kSymbols, "1:score|3:movie|7:parent")       \
    X("linked", T(11), kPScriptLinked, kGet, nullptr)                                \
    /* transitions */                                                                \
    X("transitionType", T(14), kPTransitionType, kInt, nullptr)                      \
    X("changeArea", T(14), kPChangeArea, kInt, nullptr)                              \
    X("chunkSize", T(14), kPChunkSize, kInt, nullptr)                                \
    /* every member */                                                               \
    X("name", kAnyType, kPName, kSpecial, nullptr)                                   \
    X("number", kAnyType, 0, kSpecial, nullptr)                                      \
    X("castLibNum", kAnyType, 0, kSpecial, nullptr)                                  \
    X("type", kAnyType, kPType, kSpecial, nullptr)                                   \
    X("castType", kAnyType, kPType, kSpecial, nullptr)                               \
    X("width", kAnyType, kPRect, kSpecial, nullptr)                                  \
    X("height", kAnyType, kPRect, kSpecial, nullptr)                                 \
    X("rect", kAnyType, kPRect, kSpecial, nullptr)                                   \
    X("regPoint", kAnyType, kPRegPoint, kSpecial, nullptr)                           \
    X("scriptText", kAnyType, kPScriptText, kSpecial, nullptr)                       \
    X("modified", kAnyType, kPModified, kSpecial, nullptr)                           \
    X("loaded", kAnyType, kPPurged, kSpecial, nullptr)                               \
    X("purgePriority", kAnyType, kPPurgePriority, kSpecial, nullptr)                 \
    X("hilite", kAnyType, kPHilite, kFlag, nullptr)                                  \
    X("mediaReady", kAnyType, kPDataSize, kSpecial, nullptr)                         \
    X("mediaFormat", kAnyType, kPMediaFormat, kGet, nullptr)                         \
    X("autohilite", kAnyType, kPAutoHilite, kGet, nullptr)                           \
    X("comments", kAnyType, kPComments, kSpecial, nullptr)                           \
    X("linked", kAnyType, kPLinked, kGet, nullptr)

const PropRow kRows[] = {
#define ROW(name, types, id, kind, names) {name, types, id, kind, names},
    MEMBER_PROPS(ROW)
#undef ROW
};
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

SymbolId RowSymbol(size_t i) {
    static SymbolId ids[kRowCount];
    static bool made = false;
    if (!made) {
        for (size_t k = 0; k < kRowCount; ++k) ids[k] = InternCName(kRows[k].name);
        made = true;
    }
    return ids[i];
}

struct MemberScope {
    SpriteScope s;
    CastMember *member;
    uint32_t ref;
    int32_t type;
};

// The value record is the caller's: some properties take their buffer or
// offset in it.
bool GetProp(const MemberScope &m, int32_t id, SnvMemberValue *out) {
    return GetMemberProp(m.s.movie, m.s.player, m.ref, id, out) != 0;
}
bool SetProp(const MemberScope &m, int32_t id, SnvMemberValue *value) {
    return SetMemberProp(m.s.movie, m.s.player, m.ref, id, value) != 0;
}
bool GetInt(const MemberScope &m, int32_t id, int32_t *out) {
    SnvMemberValue v{};
    const bool ok = GetProp(m, id, &v);
    *out = ok ? static_cast<int32_t>(static_cast<intptr_t>(v.word[0])) : 0;
    return ok;
}
bool SetInt(const MemberScope &m, int32_t id, int32_t n) {
    SnvMemberValue v{};
    v.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(n));
    return SetProp(m, id, &v);
}

bool ToInteger(ValueContext *v, const ScriptValue *value, int32_t *out) {
    if (value->type == kValueInteger) {
        *out = ValueInt(*value);
        return true;
    }
    if (ValueIsFloat(value->type)) return ValueToInteger(v, value, out) != 0;
    return false;
}

// The name of a numbered choice, or -1 when the table has none for n.
SymbolId ChoiceSymbol(const char *names, int32_t n) {
    const char *p = names;
    while (p != nullptr && *p != 0) {
        const char *colon = std::strchr(p, ':');
        const char *bar = std::strchr(p, '|');
        const size_t length = bar != nullptr ? static_cast<size_t>(bar - colon - 1) : std::strlen(colon + 1);
        if (std::atoi(p) == n) return InternName(colon + 1, length);
        p = bar != nullptr ? bar + 1 : nullptr;
    }
    return -1;
}
int32_t ChoiceNumber(const char *names, SymbolId symbol) {
    const char *p = names;
    while (p != nullptr && *p != 0) {
        const char *colon = std::strchr(p, ':');
        const char *bar = std::strchr(p, '|');
        const size_t length = bar != nullptr ? static_cast<size_t>(bar - colon - 1) : std::strlen(colon + 1);
        if (LookUpName(colon + 1, length) == symbol) return std::atoi(p);
        p = bar != nullptr ? bar + 1 : nullptr;
    }
    return -1;
}

const char *TypeSymbolName(int32_t type) {
    static const char *const kNames[] = {"empty",   "bitmap", "filmLoop",     "field",  "palette", "picture",
                                         "sound",   "button", "shape",        "movie",  "digitalVideo",
                                         "script",  "richText", "ole",        "transition"};
    return type >= 0 && type <= 14 ? kNames[type] : "empty";
}

bool MakeText(ValueContext *v, const char *bytes, size_t n, ScriptValue *out) {
    if (MakeStringValue(v, bytes, n, out)) return true;
    RaiseError(v, kErrorOutOfMemory);
    return false;
}

bool StringOf(const ScriptValue *value, std::string *out) {
    if (!ValueIsString(value->type)) return false;
    ScriptValue copy = *value;
    size_t n = 0;
    const char *chars = StringValueLock(&copy, &n);
    out->assign(chars != nullptr ? chars : "", n);
    StringValueUnlock(&copy);
    while (!out->empty() && out->back() == 0) out->pop_back();
    return true;
}

// Script style bits and the engine's: outline and shadow trade places,
// condense and extend sit high in the engine's word.
uint32_t EngineFaceOfScript(uint32_t bits) {
    return (bits & 7u) | (bits & 8u ? 16u : 0u) | (bits & 16u ? 8u : 0u) | (bits & 32u ? 0x4000u : 0u) |
           (bits & 64u ? 0x8000u : 0u);
}
uint32_t ScriptFaceOfEngine(uint32_t bits) {
    return (bits & 7u) | (bits & 16u ? 8u : 0u) | (bits & 8u ? 16u : 0u) | (bits & 0x4000u ? 32u : 0u) |
           (bits & 0x8000u ? 64u : 0u);
}

const char *const kFaceNames[] = {"bold", "italic", "underline", "outline", "shadow", "condense", "extend"};

bool StyleText(ValueContext *v, uint32_t bits, ScriptValue *out) {
    std::string text;
    for (int32_t i = 0; i < 7; ++i)
        if (bits & (1u << i)) text += std::string(text.empty() ? "" : ",") + kFaceNames[i];
    if (text.empty()) text = "plain";
    return MakeText(v, text.data(), text.size(), out);
}
uint32_t TextToStyleBits(const std::string &text) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < 7; ++i) {
        const size_t n = std::strlen(kFaceNames[i]);
        for (size_t at = 0; at + n <= text.size(); ++at)
            if (KvlCompareNoCase(text.data() + at, n, kFaceNames[i], n) == 0) bits |= 1u << i;
    }
    return bits;
}

uint32_t TextProp(ExecContext *context, const MemberScope &m, const PropRow &row, int32_t isSet, ScriptValue *value) {
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    switch (row.id) {
    case kPText: {
        if (!isSet) {
            mv.word[1] = 0;
            if (!GetProp(m, kPText, &mv) || mv.word[0] == 0) return kMemberNoText;
            auto h = reinterpret_cast<KvlHandle>(mv.word[0]);
            size_t n = static_cast<size_t>(mv.word[1]);
            if (n > KvlGetHandleSize(h)) n = KvlGetHandleSize(h);
            const bool ok = MakeText(v, static_cast<const char *>(KvlHandleData(h)), n, value);
            KvlDisposeHandle(h);
            return ok ? 0u : uint32_t{kMemberNoText};
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        if (!SetFieldMemberText(m.s.player, m.member, text.data(), text.size())) return kCannotSet;
        RedrawSpritesUsingMember(m.s.player, m.ref, static_cast<uint32_t>(kRedrawOnlyArea) | static_cast<uint32_t>(kChangeMember));
        return 0;
    }
    case kPFontSize:
    case kPLineHeight: {
        if (!isSet) {
            mv.word[1] = 0; // at offset 0
            if (!GetProp(m, row.id, &mv)) return kNotHere;
            *value = IntegerValue(static_cast<int32_t>(static_cast<intptr_t>(mv.word[0])));
            return 0;
        }
        int32_t n = 0;
        if (!ToInteger(v, value, &n)) return kNoInteger;
        mv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(n));
        mv.word[1] = 0;
        mv.word[2] = 32767;
        break;
    }
    case kPFace: {
        if (!isSet) {
            mv.word[1] = 0;
            if (!GetProp(m, kPFace, &mv)) return kNotHere;
            return StyleText(v, ScriptFaceOfEngine(static_cast<uint32_t>(mv.word[0])), value) ? 0 : kNotHere;
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        mv.word[0] = EngineFaceOfScript(TextToStyleBits(text));
        mv.word[1] = 0;
        mv.word[2] = 32767;
        break;
    }
    case kPFont: {
        char name[262] = {};
        if (!isSet) {
            mv.word[0] = reinterpret_cast<SnvWord>(name);
            mv.word[1] = sizeof name;
            mv.word[2] = 0;
            if (!GetProp(m, kPFont, &mv)) return kNotHere;
            return MakeText(v, name, std::strlen(name), value) ? 0 : kNotHere;
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        mv.word[0] = reinterpret_cast<SnvWord>(text.c_str());
        mv.word[1] = 0;
        mv.word[2] = 32767;
        return SetProp(m, kPFont, &mv) ? 0 : kCannotSet;
    }
    case kPAlign: {
        static const char *const kAlign[] = {"right", "left", "center"};
        if (!isSet) {
            int32_t a = 0;
            GetInt(m, kPAlign, &a);
            const char *name = kAlign[a < 0 ? 0 : a == 0 ? 1 : 2];
            return MakeText(v, name, std::strlen(name), value) ? 0 : kNotHere;
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        int32_t a = 0;
        if (KvlCompareNoCaseC(text.c_str(), "right") == 0) a = -1;
        if (KvlCompareNoCaseC(text.c_str(), "center") == 0) a = 1;
        mv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(a));
        break;
    }
    default:
        return kNotHere;
    }
    if (!SetProp(m, row.id, &mv)) return kCannotSet;
    RedrawSpritesUsingMember(m.s.player, m.ref, static_cast<uint32_t>(kRedrawOnlyArea) | static_cast<uint32_t>(kChangeMember));
    return 0;
}

uint32_t RectProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId symbol, int32_t isSet,
                  ScriptValue *value) {
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    const bool ok = m.member != nullptr && GetProp(m, kPRect, &mv);
    const RectRecord r{static_cast<int32_t>(static_cast<intptr_t>(mv.word[1])), static_cast<int32_t>(static_cast<intptr_t>(mv.word[0])),
                       static_cast<int32_t>(static_cast<intptr_t>(mv.word[3])), static_cast<int32_t>(static_cast<intptr_t>(mv.word[2]))};
    const bool isRect = std::strcmp(row.name, "rect") == 0;
    (void)symbol;
    if (!isSet) {
        if (!ok) return kNotHere;
        if (isRect) {
            if (!MakeRectValue(v, r, value)) RaiseError(v, kErrorOutOfMemory);
            return 0;
        }
        *value = IntegerValue(std::strcmp(row.name, "width") == 0 ? r.right - r.left : r.bottom - r.top);
        return 0;
    }
    if (!isRect) return kCannotSet;
    RectRecord to{};
    if (!IsRectValue(value) || !ValueToRect(v, value, &to)) return kMemberNoRect;
    SnvMemberValue nv{};
    nv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(to.left));
    nv.word[1] = static_cast<SnvWord>(static_cast<intptr_t>(to.top));
    nv.word[2] = static_cast<SnvWord>(static_cast<intptr_t>(to.right));
    nv.word[3] = static_cast<SnvWord>(static_cast<intptr_t>(to.bottom));
    return SetProp(m, kPRect, &nv) ? 0 : kCannotSet;
}

// Engine purge priorities run the other way round.
int32_t ScriptPurgePriority(int32_t engine) { return engine == 1 ? 2 : engine == 2 ? 1 : engine == 3 ? 0 : 3; }
int32_t EnginePurgePriority(int32_t script) { return script == 0 ? 3 : script == 1 ? 2 : script == 2 ? 1 : 0; }

uint32_t SpecialProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId symbol, int32_t isSet,
                     ScriptValue *value) {
    ValueContext *v = &context->values;
    const std::string name = row.name;
    SnvMemberValue mv{};
    if (name == "text" || name == "textSize" || name == "fontSize" || name == "textFont" || name == "font" ||
        name == "textStyle" || name == "fontStyle" || name == "textHeight" || name == "lineHeight" ||
        name == "textAlign" || name == "alignment") {
        const uint32_t answer = TextProp(context, m, row, isSet, value);
        int32_t size = 1;
        if (answer != 0 && answer != kNotHere && GetInt(m, kPDataSize, &size) && size == 0) return 0x800412E0u;
        return answer;
    }
    if (name == "lineDirection") {
        int32_t d = 0;
        const bool readable = GetInt(m, kPLineDirection, &d);
        if (!isSet) {
            *value = IntegerValue(d == 6 ? 1 : 0);
            return !readable || d == 5 || d == 6 ? 0 : kNotHere;
        }
        if (!readable) return kMemberNoMovie;
        int32_t n = 0;
        if ((d != 5 && d != 6) || !ToInteger(v, value, &n) || (n != 0 && n != 1)) return kCannotSet;
        return SetInt(m, kPLineDirection, n == 0 ? 5 : 6) ? 0 : kCannotSet;
    }
    if (name == "regPoint") {
        if (m.type == kMemberTypeShape) return isSet ? kCannotSet : kNotHere;
        if (!isSet) {
            if (!GetProp(m, kPRegPoint, &mv)) return kNotHere;
            const PointRecord p{static_cast<int32_t>(static_cast<intptr_t>(mv.word[1])), static_cast<int32_t>(static_cast<intptr_t>(mv.word[0]))};
            if (!MakePointValue(v, p, value)) RaiseError(v, kErrorOutOfMemory);
            return 0;
        }
        PointRecord p{};
        if (!IsPointValue(value) || !ValueToPoint(v, value, &p)) return kMemberNoPoint;
        mv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(p.h));
        mv.word[1] = static_cast<SnvWord>(static_cast<intptr_t>(p.v));
        return SetProp(m, kPRegPoint, &mv) ? 0 : kCannotSet;
    }
    if (name == "alphaThreshold") {
        if (!isSet) {
            int32_t t = 0;
            GetInt(m, kPAlphaThreshold, &t);
            *value = IntegerValue(t & 0xFF);
            return 0;
        }
        int32_t n = 0;
        if (!ToInteger(v, value, &n)) return kNoInteger;
        return SetInt(m, kPAlphaThreshold, n & 0xFF) ? 0 : kCannotSet;
    }
    if (name == "useAlpha" || name == "dither" || name == "trimWhiteSpace") {
        const int32_t word = name == "dither" ? 0 : name == "useAlpha" ? 4 : 5;
        if (!GetProp(m, kPBitmapOptions, &mv)) return kNotHere;
        const auto stored = static_cast<int32_t>(static_cast<intptr_t>(mv.word[word]));
        if (!isSet) {
            *value = IntegerValue(word == 5 ? (stored == 0 ? 1 : 0) : stored);
            return 0;
        }
        int32_t n = 0;
        if (!ToInteger(v, value, &n)) return kNoInteger;
        mv.word[word] = static_cast<SnvWord>(word == 5 ? (n == 0 ? 1 : 0) : (n != 0 ? 1 : 0));
        return SetProp(m, kPBitmapOptions, &mv) ? 0 : kCannotSet;
    }
    if (name == "image") return MemberImageProperty(v, m.ref, isSet, value);
    if (name == "name") {
        if (!isSet) {
            char text[262] = {};
            mv.word[0] = reinterpret_cast<SnvWord>(text);
            mv.word[1] = sizeof text;
            GetProp(m, kPName, &mv);
            return MakeText(v, text, std::strlen(text), value) ? 0 : kNotHere;
        }
        std::string text;
        if (!ValueIsString(value->type)) {
            RaiseErrorWithValue(v, kErrorStringExpected, value->type, value->data);
            return 0;
        }
        StringOf(value, &text);
        if (text.size() > 255) text.resize(255);
        mv.word[0] = reinterpret_cast<SnvWord>(text.c_str());
        return SetProp(m, kPName, &mv) ? 0 : kCannotSet;
    }
    if (isSet && (name == "number" || name == "castLibNum" || name == "type" || name == "castType" ||
                  name == "mediaReady"))
        return kCannotSet;
    const uint32_t movieRef = MemberRefToMovieRef(m.s.movie->record, m.ref);
    if (name == "number") {
        *value = IntegerValue(PackMovieMemberRef(movieRef));
        return 0;
    }
    if (name == "castLibNum") {
        *value = IntegerValue(static_cast<int16_t>(movieRef & 0xFFFF));
        return 0;
    }
    if (name == "type" || name == "castType") {
        const char *type = TypeSymbolName(m.type);
        if (name == "castType" && m.type == kMemberTypeField) type = "text";
        if (name == "castType" && m.type == kMemberTypeRichText) type = "richText";
        *value = SymbolValue(InternCName(type));
        return 0;
    }
    if (name == "width" || name == "height" || name == "rect") return RectProp(context, m, row, symbol, isSet, value);
    if (name == "mediaReady") {
        int32_t size = 0;
        GetInt(m, kPDataSize, &size);
        *value = IntegerValue(size != 0 ? 1 : 0);
        return 0;
    }
    if (name == "scriptText") {
        if (!isSet) {
            size_t n = 0;
            const uint8_t *text = MemberAttrBytes(m.member, kAttrText, &n);
            while (n > 0 && text[n - 1] == 0) --n;
            return MakeText(v, reinterpret_cast<const char *>(text), n, value) ? 0 : kNotHere;
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        if (text.empty()) return 0;
        mv.word[0] = reinterpret_cast<SnvWord>(text.data());
        mv.word[1] = static_cast<SnvWord>(text.size());
        if (!SetProp(m, kPScriptText, &mv)) return kCannotSet;
        CompileScriptMember(m.s.stage, m.ref);
        return 0;
    }
    if (name == "modified") {
        int32_t n = 0;
        if (!isSet) {
            GetInt(m, kPModified, &n);
            *value = IntegerValue(n);
            return 0;
        }
        if (!ToInteger(v, value, &n)) return kNoInteger;
        if (n > 0) SetInt(m, kPModified, 1);
        return 0;
    }
    if (name == "loaded") {
        int32_t purged = 1;
        if (!isSet) {
            GetInt(m, kPPurged, &purged);
            *value = IntegerValue(purged == 0 ? 1 : 0);
            return 0;
        }
        return kCannotSet;
    }
    if (name == "purgePriority") {
        int32_t n = 0;
        if (!isSet) {
            GetInt(m, kPPurgePriority, &n);
            *value = IntegerValue(ScriptPurgePriority(n));
            return 0;
        }
        if (!ToInteger(v, value, &n)) return kNoInteger;
        return SetInt(m, kPPurgePriority, EnginePurgePriority(n)) ? 0 : kCannotSet;
    }
    if (name == "comments") {
        if (!isSet) {
            KvlHandle h = GetProp(m, kPComments, &mv) ? reinterpret_cast<KvlHandle>(mv.word[0]) : nullptr;
            size_t n = h != nullptr ? KvlGetHandleSize(h) : 0;
            const char *bytes = h != nullptr ? static_cast<const char *>(KvlHandleData(h)) : "";
            while (n > 0 && bytes[n - 1] == 0) --n;
            const bool ok = MakeText(v, bytes, n, value);
            if (h != nullptr) KvlDisposeHandle(h);
            return ok ? 0 : kNotHere;
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        KvlHandle h = KvlNewHandle(text.size());
        if (h == nullptr) return 0x80040002u;
        if (!text.empty()) std::memcpy(KvlHandleData(h), text.data(), text.size());
        mv.word[0] = reinterpret_cast<SnvWord>(h);
        const bool ok = SetProp(m, kPComments, &mv);
        KvlDisposeHandle(h);
        return ok ? 0 : kCannotSet;
    }
    return kNotHere;
}

uint32_t RowProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId symbol, int32_t isSet,
                 ScriptValue *value) {
    ValueContext *v = &context->values;
    int32_t n = 0;
    switch (row.kind) {
    case kInt:
    case kFlag:
        if (!isSet) {
            if (!GetInt(m, row.id, &n)) return kNotHere;
            *value = IntegerValue(n);
            return 0;
        }
        if (!ToInteger(v, value, &n)) return kNoInteger;
        return SetInt(m, row.id, row.kind == kFlag ? (n != 0 ? 1 : 0) : n) ? 0 : kCannotSet;
    case kGet:
    case kGet57:
    case kGetZero:
        if (isSet) {
            if (row.kind == kGet57) RaiseErrorWithValue(v, kErrorCannotSet, kValueSymbol, static_cast<uintptr_t>(symbol));
            return kCannotSet;
        }
        if (!GetInt(m, row.id, &n) && row.kind != kGetZero) return kNotHere;
        *value = IntegerValue(n);
        return 0;
    case kSymbols: {
        if (!isSet) {
            GetInt(m, row.id, &n);
            SymbolId s = ChoiceSymbol(row.names, n);
            if (s < 0) {
                if (m.type == kMemberTypeScript) return 0x80040014u;
                if (m.type == kMemberTypeShape) s = n; // the symbol of that id
                else {
                    *value = VoidValue();
                    return 0;
                }
            }
            *value = SymbolValue(s);
            return 0;
        }
        if (value->type != kValueSymbol) return m.type == kMemberTypeField ? kMemberNoSymbol : kCannotSet;
        int32_t number = ChoiceNumber(row.names, ValueInt(*value));
        if (number < 0) {
            if (m.type == kMemberTypeScript) return 0x80040014u;
            if (m.type == kMemberTypeShape) return kCannotSet;
            number = 0;
        }
        return SetInt(m, row.id, number) ? 0 : kCannotSet;
    }
    case kSpecial:
        return SpecialProp(context, m, row, symbol, isSet, value);
    }
    return kNotHere;
}

} // namespace

uint32_t MemberPropForScript(ExecContext *context, uint32_t ref, int32_t isSet, SymbolId symbol, ScriptValue *value) {
    MemberScope m{};
    if (!SpriteScopeOf(context, &m.s)) return kMemberNoMovie;
    m.ref = ref;
    m.member = GetMemberByRef(m.s.movie->session, ref);
    m.type = m.member != nullptr ? m.member->type : kMemberTypeNone;
    // An empty slot still has its number, its cast library and the type #empty.
    if (m.member == nullptr || m.type == kMemberTypeNone) {
        const auto is = [symbol](const char *name) { return InternCName(name) == symbol; };
        if (!is("number") && !is("castLibNum") && !is("type") && !is("castType") && !is("name")) return kNotHere;
        if (is("name")) {
            if (isSet) return kCannotSet;
            return MakeText(&context->values, "", 0, value) ? 0 : kNotHere;
        }
    }
    // The type's own properties come first, those of every member after.
    for (int32_t pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < kRowCount; ++i) {
            const PropRow &row = kRows[i];
            if ((row.types == kAnyType) != (pass == 1) || RowSymbol(i) != symbol) continue;
            if (pass == 0 && (row.types & T(m.type)) == 0) continue;
            const uint32_t answer = RowProp(context, m, row, symbol, isSet, value);
            if (answer != kNotHere) return answer;
        }
    }
    return kNotHere;
}

int32_t ResolveScriptMemberRef(ExecContext *context, const ScriptValue *member, const ScriptValue *castLib, uint32_t *out) {
    ValueContext *v = &context->values;
    *out = 0;
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) {
        RaiseError(v, kErrorMemberNotFound);
        return 0;
    }
    MovieRecord *record = s.movie->record;
    int32_t lib = 0;
    if (castLib != nullptr && castLib->type != kValueVoid && castLib->type != kValueNull) {
        if (!ValueToIntegerChecked(v, castLib, &lib)) return 0;
        // 0 is the form without `of castLib`.
        if (lib < 0 || (lib > 0 && MovieCastLib(record, lib) == nullptr)) {
            RaiseError(v, kErrorMemberNotFound);
            return 0;
        }
    }
    if (ValueIsString(member->type)) {
        std::string name;
        StringOf(member, &name);
        uint32_t ref = 0;
        if (!FindMemberByNameInCasts(record, lib, name.c_str(), -1, &ref) || (ref >> 16) == 0) {
            RaiseError(v, kErrorMemberNotFound);
            return 0;
        }
        *out = ref;
        return 1;
    }
    int32_t packed = 0;
    if (!ValueToIntegerChecked(v, member, &packed)) return 0;
    int32_t number = packed & 0xFFFF;
    if (lib == 0) lib = packed >> 16 != 0 ? packed >> 16 : 1;
    else if (packed >> 16 != 0) number = -1; // a packed number names its own library
    CastLib *cast = packed < 0 ? nullptr : MovieCastLib(record, lib);
    if (cast == nullptr || number < 1 || number > kMaxMemberNumber) {
        RaiseError(v, kErrorMemberNotFound);
        return 0;
    }
    *out = MakeMemberRef(cast->number, number);
    return 1;
}

int32_t MemberPropertyForScript(ExecContext *context, int32_t isSet, int32_t propertyClass, int32_t number,
                                const ScriptValue *member, const ScriptValue *castLib, ScriptValue *value) {
    ValueContext *v = &context->values;
    const char *name = nullptr;
    switch (number) {
    case 1: name = "name"; break;
    case 2: name = "text"; break;
    case 3: name = "textStyle"; break;
    case 4: name = "textFont"; break;
    case 5: name = "textHeight"; break;
    case 6: name = "textAlign"; break;
    case 7: name = "textSize"; break;
    case 9: name = "hilite"; break;
    case 10: name = "number"; break;
    case 17: name = "foreColor"; break;
    default: break;
    }
    uint32_t ref = 0;
    if (!ResolveScriptMemberRef(context, member, castLib, &ref)) return 0;
    if (name == nullptr) {
        RaiseError(v, ZemResultToError(kNotHere));
        return 0;
    }
    SpriteScope s;
    SpriteScopeOf(context, &s);
    CastMember *m = GetMemberByRef(s.movie->session, ref);
    // A field reference to an empty slot makes it a field first.
    if (propertyClass == 11 && (m == nullptr || m->type == kMemberTypeNone) &&
        ApiCreateMember(s.movie, s.player, ref, static_cast<intptr_t>(kMemberTypeField), nullptr, 0, nullptr, 0, 0))
        m = GetMemberByRef(s.movie->session, ref);
    if (propertyClass == 11 && (m == nullptr || !IsTextMemberType(m->type))) {
        RaiseError(v, 37);
        return 0;
    }
    if (!isSet) *value = IntegerValue(0);
    const uint32_t answer = MemberPropForScript(context, ref, isSet, InternCName(name), value);
    if (answer != 0) {
        if (v->state != kStateError) RaiseError(v, ZemResultToError(answer));
        return 0;
    }
    return v->state != kStateError ? 1 : 0;
}

namespace {

void MemberClassAccessor(ExecContext *context, ThePropertyAccess *access) {
    const ScriptValue *castLib = access->operandCount > 1 ? access->operands[1] : nullptr;
    MemberPropertyForScript(context, access->isSet, access->cls, access->number, access->operands[0], castLib,
                            access->value);
}

} // namespace

void InstallMemberPropertyServices(void) {
    SetThePropertyClass(kPropClassMember, MemberClassAccessor);
    SetThePropertyClass(kPropClassField, MemberClassAccessor);
}
