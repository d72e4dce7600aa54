/*
 * Reads and writes cast member properties by name for scripts. MemberPropForScript gathers a
 * MemberScope, lets an Annex member answer first, then walks the kRows table twice, type rows
 * before the rows of every member, and RowProp either converts the value by the row's kind or
 * hands it to the row's own function. Values cross to the engine in the words of an SnvMemberValue
 * through GetProp and SetProp. The answer is a status code: 0 means handled, kNotHere lets the
 * search go on, and any other code ends it. ResolveScriptMemberRef makes the member reference the
 * rest works with. The state kept between calls is the object layer's answerer and the symbols of
 * the row names.
 */
#include "parlo/player/member_props.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cast/castlib.h"
#include "cast/field_member.h"
#include "cast/member_api.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "cast/text_layout.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/property_classes.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/style_runs.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "score/member_redraws.h"
#include "score/sprite_setup.h"

#include "platform/text.h"
#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// These are script errors, raised through RaiseError in the value context. They are separate from
// the status codes below, which are returned; some paths do both and some raise an error and still
// return 0.
constexpr int32_t kErrorOutOfMemory = 2;
constexpr int32_t kErrorStringExpected = 10;
constexpr int32_t kErrorMemberNotFound = 35;
constexpr int32_t kErrorCannotSet = 57;

// kNotHere is not a final refusal: MemberPropForScript takes it as "this row has no answer" and
// tries later rows. Return kCannotSet or another code when the search must stop at this row.
constexpr uint32_t kNotHere = SNV_E_PROPERTY_NOT_HERE, kCannotSet = SNV_E_PROPERTY_READ_ONLY,
                   kNoInteger = SNV_E_INTEGER_EXPECTED;
constexpr uint32_t kNotReady = SNV_E_PENDING, kNoMemory = SNV_E_OUT_OF_MEMORY, kBadValue = SNV_E_BAD_ARGUMENT;
constexpr uint32_t kBadScriptType = SNV_E_REFUSED;

// Engine member property ids.
enum : int32_t {
    kPName = 1,
    kPType = 2,
    kPPurged = 3,
    kPPurgePriority = 4,
    kPRect = 5,
    kPLinked = 6,
    kPFileName = 8,
    kPAutoHilite = 9,
    kPModified = 10,
    kPPicture = 15,
    kPPictureChanged = 18,
    kPMediaFormat = 19,
    kPThumbnail = 24,
    kPThumbnailFlag = 25,
    kPCreated = 27,
    kPModifiedDate = 28,
    kPModifiedBy = 29,
    kPComments = 30,
    kPCompression = 31,
    kPQuality = 32,
    kPScriptType = 33,
    kPScriptText = 37,
    kPLoop = 45,
    kPDuration = 46,
    kPText = 47,
    kPScrollTop = 48,
    kPPageHeight = 49,
    kPAnnexType = 50,
    kPScriptLinked = 56,
    kPImage = 57,
    kPRegPoint = 58,
    kPCenterRegPoint = 59,
    kPStoredPoint = 60,
    kPDepth = 61,
    kPPalette = 62,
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
    kPVideoFlags = 84,
    kPTrackCount = 87,
    kPTrackType = 90,
    kPTrackStart = 91,
    kPTrackStop = 92,
    kPAlign = 94,
    kPAutoTab = 95,
    kPBackColor = 96,
    kPBorder = 97,
    kPBoxDropShadow = 98,
    kPBoxType = 99,
    kPButtonType = 100,
    kPDropShadow = 101,
    kPEditable = 102,
    kPFont = 103,
    kPFontSize = 104,
    kPFace = 105,
    kPForeColor = 106,
    kPLineCount = 107,
    kPLineHeight = 108,
    kPMargin = 109,
    kPWordWrap = 111,
    kPHilite = 118,
    kPDataSize = 120,
};

// Bitmap compression as the engine stores it.
enum : int32_t { kCompressMovie = 251, kCompressJpeg = 253, kCompressStandard = 254 };

// Type masks: bit n for member type n.
constexpr uint32_t T(int32_t type) { return 1u << type; }
// Compared for equality in MemberPropForScript to tell the rows of every member from the type
// rows, not tested as a mask. A type row must therefore never add up to exactly this value.
constexpr uint32_t kAnyType = 0xFFFFu;
// Example: T(3) | T(7) is 8 + 128 = 136, so a row with this mask matches a field (3) and a button
// (7) and no other type.
constexpr uint32_t kText = T(3) | T(7);
constexpr uint32_t kField = T(3);
constexpr uint32_t kButton = T(7);
constexpr uint32_t kBitmap = T(1) | T(13);
constexpr uint32_t kFilmLoopPart = T(2) | T(9) | T(10);
constexpr uint32_t kVideo = T(10);
constexpr uint32_t kSound = T(6);

// Built once per call and passed to the row functions by reference. The member pointer is null for
// an empty slot; the only properties that reach a row in that state are the four that IdentityProp
// answers, and it does not touch the pointer.
struct MemberScope {
    SpriteScope s;
    CastMember *member;
    uint32_t ref;
    int32_t type;
};

struct PropRow;
// Contract of a row's function: on a set, value is the input; on a get, it is the output and
// arrives holding the caller's preset answer. A getter that returns 0 without writing value leaves
// that preset as the result.
typedef uint32_t (*PropFn)(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId symbol,
                           int32_t isSet, ScriptValue *value);

// How a row's value crosses between the script and the engine property.
enum PropKind : uint8_t {
    kInt,        // an integer both ways
    kFlag,       // get integer, set value != 0
    kGet,        // get integer; set refused
    kGet57,      // get integer; a set raises error 57 as well
    kGetZero,    // get integer, 0 when unreadable; set refused
    kGetFail,    // get integer, 0 when unreadable; a set is refused naming the property
    kGetZeroSet, // an integer both ways, 0 when unreadable
    kSymbols,    // a symbol table both ways (`names`)
    kLowByte,    // the low byte of an integer both ways
    kOptionWord, // word `word` of the bitmap option record as a flag
    kVideoBit,   // bit `word` of the digital-video flag word
    kSpecial,    // its own function
};

// Which of the last three fields counts depends on kind. RowProp calls fn without testing it, so a
// kSpecial row must give one, and a kSymbols row must give names to have any choices at all.
struct PropRow {
    const char *name;
    uint32_t types;
    int32_t id;
    PropKind kind;
    PropFn fn = nullptr;         // kSpecial
    const char *names = nullptr; // kSymbols: "value:name|value:name"
    uint32_t word = 0;           // kOptionWord: the word; kVideoBit: the bit
};

// Some properties read the words before they fill them: a buffer address and size for names, a
// track number for track facts. The caller therefore prepares out first instead of passing
// uncleared words.
bool GetProp(const MemberScope &m, int32_t id, SnvMemberValue *out) {
    return GetMemberProp(m.s.movie, m.s.player, m.ref, id, out) != 0;
}
bool SetProp(const MemberScope &m, int32_t id, SnvMemberValue *value) {
    return SetMemberProp(m.s.movie, m.s.player, m.ref, id, value) != 0;
}
// Narrows a pointer-sized word to its low 32 bits. Together with the sign extension in SetInt this
// keeps negative numbers: -1 is stored as all ones and comes back as -1.
int32_t Word(const SnvMemberValue &v, int i) { return static_cast<int32_t>(static_cast<intptr_t>(v.word[i])); }
// A failed read sets *out to 0, whatever the caller had put there. Getters that ignore the result
// rely on this to answer 0 for an unreadable property.
bool GetInt(const MemberScope &m, int32_t id, int32_t *out) {
    SnvMemberValue v{};
    const bool ok = GetProp(m, id, &v);
    *out = ok ? Word(v, 0) : 0;
    return ok;
}
bool SetInt(const MemberScope &m, int32_t id, int32_t n) {
    SnvMemberValue v{};
    v.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(n));
    return SetProp(m, id, &v);
}

// Integers and floats only. Strings, symbols, void and the rest are refused rather than converted,
// and *out is then left as it was.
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
    // Walks the "value:name|value:name" text entry by entry; atoi stops at the colon. For
    // "0:adjust|1:scroll|2:fixed" and n = 1, the first entry gives 0, p moves past the bar, the
    // second gives 1, and the six bytes between its colon and the next bar, "scroll", are
    // interned. Every entry needs a colon, as the length is measured from it.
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
// The reverse walk of ChoiceSymbol: compares the symbol of each name and gives the number in front
// of the colon, so #checkBox in the button table gives 2. An unlisted symbol gives -1, which
// RowProp treats differently by member type.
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

// A failure raises the out-of-memory script error here, so callers only add their status code and
// need not raise it again.
bool MakeText(ValueContext *v, const char *bytes, size_t n, ScriptValue *out) {
    if (MakeStringValue(v, bytes, n, out)) return true;
    RaiseError(v, kErrorOutOfMemory);
    return false;
}

// Works on a copy of the value because the lock takes a non-const pointer. Trailing zero bytes are
// cut off, while zeros inside the text stay. For a value that is no string, out is left untouched
// and the caller picks the refusal code.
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

// The position of a name is its bit in the script's style word: bold is 1, italic 2, underline 4,
// outline 8, shadow 16, condense 32, extend 64. EngineFaceOfScript and ScriptFaceOfEngine depend
// on this order, so moving a name changes its meaning there.
const char *const kFaceNames[] = {"bold", "italic", "underline", "outline", "shadow", "condense", "extend"};

// Joins the names of the set bits in table order with commas and no spaces: bits 5 give
// "bold,underline". No known bit set gives "plain".
bool StyleText(ValueContext *v, uint32_t bits, ScriptValue *out) {
    std::string text;
    for (int32_t i = 0; i < 7; ++i)
        if (bits & (1u << i)) text += std::string(text.empty() ? "" : ",") + kFaceNames[i];
    if (text.empty()) text = "plain";
    return MakeText(v, text.data(), text.size(), out);
}
// Looks for each style name anywhere in the text, ignoring case, so separators and order do not
// matter: "Italic, BOLD" gives 2 + 1 = 3. Words outside the table add nothing, which is how
// "plain" comes out as 0 and clears the style.
uint32_t TextToStyleBits(const std::string &text) {
    uint32_t bits = 0;
    for (int32_t i = 0; i < 7; ++i) {
        const size_t n = std::strlen(kFaceNames[i]);
        for (size_t at = 0; at + n <= text.size(); ++at)
            if (KvlCompareNoCase(text.data() + at, n, kFaceNames[i], n) == 0) bits |= 1u << i;
    }
    return bits;
}

// A read-only property refused with error 57 naming it, as well as by its answer.
uint32_t RefuseNamingItself(ExecContext *context, SymbolId symbol) {
    // The error carries the property's symbol as its value, so the script's message can name the
    // property; the returned code tells the calling layer the same refusal.
    RaiseErrorWithValue(&context->values, kErrorCannotSet, kValueSymbol, static_cast<uintptr_t>(symbol));
    return kCannotSet;
}

void RedrawMember(const MemberScope &m) {
    RedrawSpritesUsingMember(m.s.player, m.ref,
                             static_cast<uint32_t>(kRedrawOnlyArea) | static_cast<uint32_t>(kChangeMember));
}

// ---- fields and buttons ---------------------------------------------------------------------

uint32_t TextProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                  ScriptValue *value) {
    // Setters that leave the switch with break have filled mv and share the SetProp and redraw at
    // the end of the function. The other cases return from inside the switch and must do all their
    // own work.
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    switch (row.id) {
    case kPText: {
        if (!isSet) {
            mv.word[1] = 0;
            // The text comes back as a handle in word 0 and its length in word 1. A successful
            // read with no handle counts as no text.
            if (!GetProp(m, kPText, &mv) || mv.word[0] == 0) return kMemberNoText;
            auto h = reinterpret_cast<KvlHandle>(mv.word[0]);
            size_t n = static_cast<size_t>(mv.word[1]);
            // The reported length is limited to what the handle holds, so the copy cannot run past
            // the block: a length of 300 with a 256-byte handle copies 256 bytes.
            if (n > KvlGetHandleSize(h)) n = KvlGetHandleSize(h);
            const bool ok = MakeText(v, static_cast<const char *>(KvlHandleData(h)), n, value);
            // The handle belongs to this code after the read. It is disposed whether or not the
            // string could be made, and only after MakeText has finished with its bytes.
            KvlDisposeHandle(h);
            return ok ? 0u : uint32_t{kMemberNoText};
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        // Text goes through the field's own setter with an explicit length, not through SetProp
        // like the other text properties, so it has its own redraw below.
        if (!SetFieldMemberText(m.s.player, m.member, text.data(), text.size())) return kCannotSet;
        RedrawMember(m);
        return 0;
    }
    case kPFontSize:
    case kPLineHeight: {
        if (!isSet) {
            mv.word[1] = 0; // at offset 0
            if (!GetProp(m, row.id, &mv)) return kNotHere;
            *value = IntegerValue(Word(mv, 0));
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
        // The script's style bits are not the engine's, so they must be translated before they are
        // stored: "bold,outline" is 1 + 8 = 9 for the script and becomes 1 + 16 = 17. The getter
        // above translates back.
        mv.word[0] = EngineFaceOfScript(TextToStyleBits(text));
        mv.word[1] = 0;
        mv.word[2] = 32767;
        break;
    }
    case kPFont: {
        char name[262] = {};
        if (!isSet) {
            // On a read, word 0 is the address of the buffer to fill and word 1 its size. On the
            // set below, word 0 is the address of the name itself, so the string must live until
            // SetProp returns.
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
            // The engine keeps alignment by sign: negative is right, 0 left, positive center. An
            // unreadable alignment gives 0 from GetInt and so reads as "left".
            const char *name = kAlign[a < 0 ? 0 : a == 0 ? 1 : 2];
            return MakeText(v, name, std::strlen(name), value) ? 0 : kNotHere;
        }
        std::string text;
        if (!StringOf(value, &text)) return kMemberNoString;
        // Starts from left, so any text other than "right" or "center" sets left instead of being
        // refused.
        int32_t a = 0;
        if (KvlCompareNoCaseC(text.c_str(), "right") == 0) a = -1;
        if (KvlCompareNoCaseC(text.c_str(), "center") == 0) a = 1;
        mv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(a));
        break;
    }
    default: return kNotHere;
    }
    if (!SetProp(m, row.id, &mv)) return kCannotSet;
    RedrawMember(m);
    return 0;
}

// foreColor and backColor read palette indexes, color and bgColor colour
// objects; the engine keeps either form in a colour word {r or index, g, b, rgb}.
uint32_t ColourProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                    ScriptValue *value) {
    ValueContext *v = &context->values;
    // Four row names share this function, and the row's name alone decides the form: these two
    // exchange colour objects, foreColor and backColor exchange index numbers.
    const bool object = std::strcmp(row.name, "color") == 0 || std::strcmp(row.name, "bgColor") == 0;
    SnvMemberValue mv{};
    if (!isSet) {
        mv.word[1] = 0; // at offset 0
        if (!GetProp(m, row.id, &mv)) return kNotHere;
        uint8_t colour[4];
        const auto word = static_cast<uint32_t>(mv.word[0]);
        // The word is treated as four bytes in memory order, both here and in the set path below,
        // so the two directions agree on which byte is the index or red and which is the rgb mark.
        std::memcpy(colour, &word, 4);
        if (!object) {
            // An rgb colour has no index of its own, so it is converted in place first; after that
            // the first byte is the palette index the script expects.
            if (colour[3] != 0) ApiConvertColour(m.s.movie, colour, 0);
            *value = IntegerValue(colour[0]);
            return 0;
        }
        // The last byte changes meaning here: in the engine's word it is a plain rgb mark, in a
        // colour object it is the kind of colour. The set path makes the opposite change before
        // storing.
        colour[3] = colour[3] != 0 ? kColorKindRgb : kColorKindPalette;
        KvlHandle h = NewColorValue(v, colour);
        if (h == nullptr) return kNoMemory;
        *value = ObjectValue(h);
        return 0;
    }
    uint8_t colour[4] = {0, 0, 0, 0};
    if (object) {
        if (!IsColorValue(value)) return SNV_E_COLOR_EXPECTED;
        const auto *block = static_cast<const ColorBlock *>(KvlHandleData(reinterpret_cast<KvlHandle>(value->data)));
        std::memcpy(colour, block->word, 4);
        colour[3] = colour[3] == kColorKindRgb ? 1 : 0;
    } else {
        int32_t n = 0;
        if (!ToInteger(v, value, &n)) return kNoInteger;
        // Only the low byte of the number is kept: 255 stays 255, 256 becomes 0 and 300 becomes
        // 44. No range error is given.
        colour[0] = static_cast<uint8_t>(n);
    }
    uint32_t word;
    std::memcpy(&word, colour, 4);
    mv.word[0] = word;
    mv.word[1] = 0;
    mv.word[2] = 65535;
    if (!SetProp(m, row.id, &mv)) return kCannotSet;
    // Tells the stage that sprites showing this member may need updating; without it the new
    // colour would be stored but nothing here would ask for a redraw.
    MarkMemberChanged(context, m.ref);
    return 0;
}

uint32_t SelectionProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                       ScriptValue *value) {
    ValueContext *v = &context->values;
    if (!isSet) {
        int32_t start = 0, end = 0;
        // The result is not looked at: start and end begin at 0, so a field that reports nothing
        // answers [0, 0].
        GetFieldSelectionForScript(context, m.ref, &start, &end);
        KvlHandle list = NewList(v, 2);
        if (list == nullptr) return kNoMemory;
        *value = ObjectValue(list);
        // The list already sits in *value at this point, so if an append fails, the value still
        // holds it and it is not lost on the early return.
        const ScriptValue a = IntegerValue(start), b = IntegerValue(end);
        if (!ListAppendValue(v, list, &a) || !ListAppendValue(v, list, &b)) return kNoMemory;
        return 0;
    }
    // Only a list of two integers is taken; anything else changes nothing.
    if (!IsLinearListKind(value)) return 0;
    auto h = reinterpret_cast<KvlHandle>(value->data);
    int32_t a = 0, b = 0;
    // The count is tested first, so the two element reads touch only positions that exist. A list
    // of the wrong length or with an element that gives no integer is ignored and still answers 0.
    if (ListCount(h) != 2 || !ListElementToInteger(v, h, 0, &a, 1) || !ListElementToInteger(v, h, 1, &b, 1)) return 0;
    // The ends may be given in either order: [7, 3] selects 3 to 7.
    if (a > b) std::swap(a, b);
    SetFieldSelectionRangeForScript(context, m.ref, a, b);
    return 0;
}

// ---- shapes ---------------------------------------------------------------------------------

uint32_t LineDirectionProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                           ScriptValue *value) {
    // The engine's directions 5 and 6 are the script's 0 and 1. The stored direction is read
    // before a set as well, because a shape whose direction is neither 5 nor 6 must not be given
    // one.
    int32_t d = 0;
    const bool readable = GetInt(m, kPLineDirection, &d);
    if (!isSet) {
        *value = IntegerValue(d == 6 ? 1 : 0);
        // The whole condition is tested before the question mark: an unreadable direction answers
        // 0 with success, while a readable one other than 5 or 6 is reported as not here.
        return !readable || d == 5 || d == 6 ? 0 : kNotHere;
    }
    if (!readable) return kMemberNoMovie;
    int32_t n = 0;
    // Example: with 5 stored, setting 1 writes 6 and setting 2 is refused. The current direction
    // is checked first, so for a shape that has no such direction the given value is not even
    // converted.
    if ((d != 5 && d != 6) || !ToInteger(&context->values, value, &n) || (n != 0 && n != 1)) return kCannotSet;
    return SetInt(m, kPLineDirection, n == 0 ? 5 : 6) ? 0 : kCannotSet;
}

// ---- bitmaps and pictures -------------------------------------------------------------------

uint32_t PictureProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                     ScriptValue *value) {
    SnvMemberValue mv{};
    if (!isSet) {
        if (!GetProp(m, kPPicture, &mv) || mv.word[0] == 0) return 0; // none: the preset answer
        *value = MakeValue(kValuePicture, static_cast<uintptr_t>(mv.word[0]));
        return 0;
    }
    if (value->type != kValuePicture || value->data == 0) return SNV_E_PICTURE_EXPECTED;
    // A bitmap's stored registration record survives the new picture.
    SnvMemberValue stored{};
    const bool bitmap = (T(m.type) & kBitmap) != 0;
    // Must be read before the picture is set and written back after it; the other way round it
    // would save whatever registration the new picture brought with it.
    if (bitmap) GetProp(m, kPStoredPoint, &stored);
    mv.word[0] = static_cast<SnvWord>(value->data);
    if (!SetProp(m, kPPicture, &mv)) return kCannotSet;
    if (bitmap) SetProp(m, kPStoredPoint, &stored);
    SnvMemberValue clear{};
    // Writes zero to the picture-changed property after the new picture is stored, so the set ends
    // with that mark clear. It has to follow the picture set, which is the step that could raise
    // it.
    SetProp(m, kPPictureChanged, &clear);
    MarkMemberChanged(context, m.ref);
    return 0;
}

uint32_t PaletteProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                     ScriptValue *value) {
    SnvMemberValue mv{};
    if (!isSet) {
        if (!GetProp(m, kPPalette, &mv)) return kNotHere;
        // The palette is an engine member reference. Built-in palettes use a reserved cast number
        // and a negative member number, and every other palette is translated to the movie's own
        // numbering before it is packed for the script.
        const auto pair = static_cast<uint32_t>(mv.word[0]);
        // A built-in palette is its negative number.
        if (MemberRefCastLib(pair) == kBuiltinPaletteCast) *value = IntegerValue(MemberRefMember(pair));
        else *value = IntegerValue(PackMovieMemberRef(MemberRefToMovieRef(m.s.movie->record, pair)));
        return 0;
    }
    int32_t n = 0;
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    uint32_t pair = 0;
    if (n < 0) {
        // The built-in palettes are -1 to -9, -101 and -102.
        if (!(n >= -9 || n == -101 || n == -102)) return kMemberOutOfRange;
        // Example: -3 becomes member -3 of the reserved built-in cast, and the getter gives the
        // same -3 back. Numbers such as -10 or -100 fail the test above.
        pair = MakeMemberRef(kBuiltinPaletteCast, n);
    } else {
        uint32_t movieRef = UnpackMovieMemberRef(n);
        // The script's number follows the movie's cast numbering, so it is unpacked and translated
        // to the engine's reference before its type is checked. A member that exists but is no
        // palette is refused as out of range.
        pair = ApiMovieRefToMemberRef(m.s.movie, m.s.player, &movieRef);
        if (MemberRefMember(pair) < 1 || GetMemberTypeForScript(context, pair) != kMemberTypePalette)
            return kMemberOutOfRange;
    }
    mv.word[0] = pair;
    return SetProp(m, kPPalette, &mv) ? 0 : kCannotSet;
}

uint32_t OptionWordProp(ExecContext *context, const MemberScope &m, const PropRow &row, int32_t isSet,
                        ScriptValue *value) {
    SnvMemberValue mv{};
    // The option record is read for a set too: only one of its words is changed below and the
    // whole record is written back, so the bitmap's other options keep their values.
    if (!GetProp(m, kPBitmapOptions, &mv)) return kNotHere;
    const int32_t stored = Word(mv, static_cast<int>(row.word));
    const bool inverse = row.word == 5; // the record keeps "keep white space"
    if (!isSet) {
        *value = IntegerValue(inverse ? (stored == 0 ? 1 : 0) : stored);
        return 0;
    }
    int32_t n = 0;
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    // Everything is stored as 0 or 1: dither = 7 stores 1 in word 0, while trimWhiteSpace = 1
    // stores 0 in word 5 because that word has the opposite sense.
    mv.word[row.word] = static_cast<SnvWord>(inverse ? (n == 0 ? 1 : 0) : (n != 0 ? 1 : 0));
    return SetProp(m, kPBitmapOptions, &mv) ? 0 : kCannotSet;
}

uint32_t CompressionProp(ExecContext *, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                         ScriptValue *value) {
    if (!isSet) {
        // Any mode other than the jpeg and standard ones reads as #movieSetting, including the 0
        // left by a failed read.
        int32_t mode = 0;
        GetInt(m, kPCompression, &mode);
        *value = SymbolValue(InternCName(mode == kCompressJpeg       ? "jpeg"
                                         : mode == kCompressStandard ? "standard"
                                                                     : "movieSetting"));
        return 0;
    }
    // Only the three symbols are accepted. Strings with the same names and the engine's own
    // numbers are refused as out of range.
    if (value->type != kValueSymbol) return kMemberOutOfRange;
    const SymbolId s = ValueInt(*value);
    int32_t mode = 0;
    if (s == InternCName("movieSetting")) mode = kCompressMovie;
    else if (s == InternCName("standard")) mode = kCompressStandard;
    else if (s == InternCName("jpeg")) mode = kCompressJpeg;
    else return kMemberOutOfRange;
    return SetInt(m, kPCompression, mode) ? 0 : kCannotSet;
}

uint32_t QualityProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                     ScriptValue *value) {
    if (!isSet) {
        // A stored quality outside 0 to 100 reads as the symbol #void, not as a void value, so a
        // script has to compare it with the symbol. Such a quality cannot be set from here.
        int32_t q = -1;
        GetInt(m, kPQuality, &q);
        *value = q >= 0 && q <= 100 ? IntegerValue(q) : SymbolValue(InternCName("void"));
        return 0;
    }
    int32_t n = 0;
    if (!ToInteger(&context->values, value, &n) || n < 0 || n > 100) return kMemberOutOfRange;
    return SetInt(m, kPQuality, n) ? 0 : kCannotSet;
}

// ---- digital video --------------------------------------------------------------------------

uint32_t VideoBitProp(ExecContext *context, const MemberScope &m, const PropRow &row, int32_t isSet,
                      ScriptValue *value) {
    // `video` reads the "video off" bit the other way round.
    const bool inverse = row.word == kVideoOff;
    if (!isSet) {
        // The subtraction below relies on the flag being 0 or 1. With the "off" bit set, video
        // reads 1 - 1 = 0.
        const int32_t on = GetVideoFlagForScript(context, m.ref, row.word);
        *value = IntegerValue(inverse ? 1 - on : on);
        return 0;
    }
    int32_t n = 0;
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    // Example for the inverse row: video = 0 turns the "off" bit on, and video = 5 turns it off.
    // For the other rows any nonzero number turns the bit on.
    const int32_t on = inverse ? (n == 0 ? 1 : 0) : (n != 0 ? 1 : 0);
    return SetVideoFlagForScript(context, m.ref, row.word, on) ? 0 : kCannotSet;
}

uint32_t FrameRateProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                       ScriptValue *value) {
    if (!isSet) {
        *value = IntegerValue(GetVideoFrameRateForScript(context, m.ref));
        return 0;
    }
    int32_t n = 0;
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    // Limits are tested before the call, so a rate such as 256 or -3 is reported as out of range,
    // and kCannotSet is left for a rate the member itself refuses.
    if (n < -2 || n > 255) return kMemberOutOfRange;
    return SetVideoFrameRateForScript(context, m.ref, n) ? 0 : kCannotSet;
}

// Track facts of track 1 (start and stop times, the type).
uint32_t TrackProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId symbol, int32_t isSet,
                   ScriptValue *value) {
    if (isSet) return RefuseNamingItself(context, symbol);
    SnvMemberValue mv{};
    // Word 0 names the track on the way in; the same call returns the type in word 1, the start in
    // word 2 and the stop in word 3, which is what the choice of `at` below follows.
    mv.word[0] = 1;
    if (!GetProp(m, row.id, &mv)) return 0; // no file: the preset answer
    const int32_t at = row.id == kPTrackType ? 1 : row.id == kPTrackStart ? 2 : 3;
    const int32_t n = Word(mv, at);
    if (row.id != kPTrackType) {
        *value = IntegerValue(n);
        return 0;
    }
    // A track type without a symbol leaves the caller's preset answer in place and still counts as
    // handled.
    if (VideoTrackTypeSymbol(n) >= 0) *value = SymbolValue(VideoTrackTypeSymbol(n));
    return 0;
}

uint32_t VideoTypeProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId symbol, int32_t isSet,
                       ScriptValue *value) {
    if (isSet) return RefuseNamingItself(context, symbol);
    // The members that stay digital video after loading are the ".avi" ones;
    // every other kind of video file becomes an Annex member.
    size_t n = 0;
    const uint8_t *name = MemberAttrBytes(m.member, kAttrLinkName, &n);
    // The name comes as bytes with a length, so the last four are compared without relying on a
    // final zero: in "clip.AVI" the comparison starts at byte 4. The length test first keeps names
    // shorter than four bytes from reading before their start. A member without a file name is
    // answered as #videoForWindows below.
    const bool avi = n >= 4 && KvlCompareNoCase(reinterpret_cast<const char *>(name) + n - 4, 4, ".avi", 4) == 0;
    *value = SymbolValue(InternCName(avi || n == 0 ? "videoForWindows" : "quickTime"));
    return 0;
}

uint32_t CuePointsProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                       ScriptValue *value) {
    if (isSet) return kCannotSet;
    // One function serves both cue point rows; the row's name picks names or times.
    const bool names = std::strcmp(row.name, "cuePointNames") == 0;
    ScriptValue list = VoidValue();
    if (!GetCuePoints(context, m.ref, names ? 1 : 0, &list)) {
        // The failed call may have left a partly built list in the local value, so it is released
        // here. On success the list passes to the caller's value and must not be released.
        ReleaseValue(&context->values, list);
        return kNoMemory;
    }
    *value = list;
    return 0;
}

// ---- rich text ------------------------------------------------------------------------------

uint32_t RichTextProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                      ScriptValue *value) {
    if (isSet) return 0; // the text of rich text is its own; a set is ignored
    SnvMemberValue mv{};
    if (!GetProp(m, kPText, &mv) || mv.word[0] == 0) return kMemberNoText;
    auto h = reinterpret_cast<KvlHandle>(mv.word[0]);
    // Here the length is the size of the handle, unlike a field's text, where word 1 gives it.
    // That is why the trailing zero bytes have to be cut off below.
    size_t n = KvlGetHandleSize(h);
    const char *bytes = static_cast<const char *>(KvlHandleData(h));
    while (n > 0 && bytes[n - 1] == 0) --n;
    const bool ok = MakeText(&context->values, bytes, n, value);
    KvlDisposeHandle(h);
    return ok ? 0 : kNoMemory;
}

// ---- every member ---------------------------------------------------------------------------

uint32_t RegPointProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                      ScriptValue *value) {
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    // Shapes have a type row for this property as well as the row of every member. Reading gives
    // kNotHere at both, so the search ends unanswered; setting stops at the first with a refusal.
    if (m.type == kMemberTypeShape) return isSet ? kCannotSet : kNotHere;
    if (!isSet) {
        if (!GetProp(m, kPRegPoint, &mv)) return kNotHere;
        // The engine gives horizontal in word 0 and vertical in word 1, while PointRecord starts
        // with the vertical, hence the swap. A set writes the words back by field name in the
        // engine's order.
        const PointRecord p{Word(mv, 1), Word(mv, 0)};
        if (!MakePointValue(v, p, value)) RaiseError(v, kErrorOutOfMemory);
        return 0;
    }
    PointRecord p{};
    if (!IsPointValue(value) || !ValueToPoint(v, value, &p)) return kMemberNoPoint;
    mv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(p.h));
    mv.word[1] = static_cast<SnvWord>(static_cast<intptr_t>(p.v));
    return SetProp(m, kPRegPoint, &mv) ? 0 : kCannotSet;
}

uint32_t RectProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                  ScriptValue *value) {
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    const bool ok = m.member != nullptr && GetProp(m, kPRect, &mv);
    // The engine's words run left, top, right, bottom and RectRecord runs top, left, bottom,
    // right, so the indexes swap in pairs. After a failed read all four are 0, but the getter
    // checks ok before it uses them.
    const RectRecord r{Word(mv, 1), Word(mv, 0), Word(mv, 3), Word(mv, 2)};
    const bool isRect = std::strcmp(row.name, "rect") == 0;
    if (!isSet) {
        if (!ok) return kNotHere;
        if (isRect) {
            if (!MakeRectValue(v, r, value)) RaiseError(v, kErrorOutOfMemory);
            return 0;
        }
        *value = IntegerValue(std::strcmp(row.name, "width") == 0 ? r.right - r.left : r.bottom - r.top);
        return 0;
    }
    // Width and height are worked out from the rectangle and can only be read; a size is changed
    // by setting rect.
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

uint32_t NameProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                  ScriptValue *value) {
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    if (!isSet) {
        char text[262] = {};
        mv.word[0] = reinterpret_cast<SnvWord>(text);
        mv.word[1] = sizeof text;
        // A failed read is not reported: the zeroed buffer then yields an empty name.
        GetProp(m, kPName, &mv);
        return MakeText(v, text, std::strlen(text), value) ? 0 : kNotHere;
    }
    std::string text;
    if (!ValueIsString(value->type)) {
        // The error raised here, which carries the offending value, is the report; the answer
        // itself is 0, so the search does not go on to another row.
        RaiseErrorWithValue(v, kErrorStringExpected, value->type, value->data);
        return 0;
    }
    StringOf(value, &text);
    // Longer names are cut to 255 bytes without an error, so a script may read back a shorter name
    // than it set.
    if (text.size() > 255) text.resize(255);
    mv.word[0] = reinterpret_cast<SnvWord>(text.c_str());
    return SetProp(m, kPName, &mv) ? 0 : kCannotSet;
}

// number, castLibNum, type and castType: facts of the slot.
uint32_t IdentityProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                      ScriptValue *value) {
    if (isSet) return kCannotSet;
    // Scripts see the movie's numbering of casts, so the engine's reference is translated first.
    // The cast library is the low half, read below as a signed 16-bit number.
    const uint32_t movieRef = MemberRefToMovieRef(m.s.movie->record, m.ref);
    const std::string name = row.name;
    if (name == "number") *value = IntegerValue(PackMovieMemberRef(movieRef));
    else if (name == "castLibNum") *value = IntegerValue(static_cast<int16_t>(movieRef & 0xFFFF));
    else {
        // type and castType give the same symbol except for fields, which castType calls #text,
        // and rich text, which it calls #richText.
        SymbolId type = GetMemberTypeSymbolForScript(context, m.ref);
        if (name == "castType" && m.type == kMemberTypeField) type = InternCName("text");
        else if (name == "castType" && m.type == kMemberTypeRichText) type = InternCName("richText");
        *value = SymbolValue(type);
    }
    return 0;
}

uint32_t MediaReadyProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId symbol, int32_t isSet,
                        ScriptValue *value) {
    if (isSet) return RefuseNamingItself(context, symbol);
    int32_t size = 0;
    // Ready means that the member has a nonzero data size. A failed read leaves 0 and so answers
    // not ready. The same size decides when MemberPropForScript answers kNotReady.
    GetInt(m, kPDataSize, &size);
    *value = IntegerValue(size != 0 ? 1 : 0);
    return 0;
}

uint32_t SizeProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                  ScriptValue *value) {
    if (isSet) return kCannotSet;
    *value = IntegerValue(GetMemberSizeForScript(context, m.ref));
    return 0;
}

uint32_t ScriptTextProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                        ScriptValue *value) {
    ValueContext *v = &context->values;
    if (!isSet) {
        size_t n = 0;
        // Read straight from the member's attribute, without SetProp's counterpart; the row covers
        // every member type, so a member with no script text answers an empty string.
        const uint8_t *text = MemberAttrBytes(m.member, kAttrText, &n);
        while (n > 0 && text[n - 1] == 0) --n;
        return MakeText(v, reinterpret_cast<const char *>(text), n, value) ? 0 : kNotHere;
    }
    std::string text;
    if (!StringOf(value, &text)) return kMemberNoString;
    // Empty text is accepted but changes nothing: the old script stays in place and is not
    // compiled again.
    if (text.empty()) return 0;
    SnvMemberValue mv{};
    mv.word[0] = reinterpret_cast<SnvWord>(text.data());
    mv.word[1] = static_cast<SnvWord>(text.size());
    if (!SetProp(m, kPScriptText, &mv)) return kCannotSet;
    // Compiling has to come after the text is stored, since it is given only the member's
    // reference. The set answers 0 without looking at the outcome.
    CompileScriptMember(m.s.stage, m.ref);
    return 0;
}

uint32_t ModifiedProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                      ScriptValue *value) {
    int32_t n = 0;
    if (!isSet) {
        GetInt(m, kPModified, &n);
        *value = IntegerValue(n);
        return 0;
    }
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    // A script can mark a member as modified but not clear the mark: 0 and negative numbers are
    // taken without effect and without an error.
    if (n > 0) SetInt(m, kPModified, 1);
    return 0;
}

uint32_t LoadedProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                    ScriptValue *value) {
    if (!isSet) {
        *value = IntegerValue(GetMemberLoadedForScript(context, m.ref));
        return 0;
    }
    int32_t n = 0;
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    SetMemberLoadedForScript(context, m.ref, n);
    return 0;
}

// Engine purge priorities run the other way round.
int32_t ScriptPurgePriority(int32_t engine) { return engine == 1 ? 2 : engine == 2 ? 1 : engine == 3 ? 0 : 3; }
// Undoes ScriptPurgePriority for 0 to 3: script 1 becomes engine 2 and reads back as 1. Any number
// outside 0 to 2 becomes engine 0, so setting 7 reads back as 3.
int32_t EnginePurgePriority(int32_t script) { return script == 0 ? 3 : script == 1 ? 2 : script == 2 ? 1 : 0; }

uint32_t PurgePriorityProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                           ScriptValue *value) {
    int32_t n = 0;
    if (!isSet) {
        GetInt(m, kPPurgePriority, &n);
        *value = IntegerValue(ScriptPurgePriority(n));
        return 0;
    }
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    return SetInt(m, kPPurgePriority, EnginePurgePriority(n)) ? 0 : kCannotSet;
}

uint32_t HiliteProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                    ScriptValue *value) {
    int32_t n = 0;
    if (!isSet) {
        // Unlike the priority above, an unreadable hilite is not answered as 0: kNotHere tells the
        // caller that the member has no such property.
        if (!GetInt(m, kPHilite, &n)) return kNotHere;
        *value = IntegerValue(n);
        return 0;
    }
    if (!ToInteger(&context->values, value, &n)) return kNoInteger;
    return SetMemberHiliteForScript(context, m.ref, n != 0 ? 1 : 0) ? 0 : kCannotSet;
}

// Texts kept as handles: comments can be set, modifiedBy only read.
uint32_t TextHandleProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                        ScriptValue *value) {
    ValueContext *v = &context->values;
    SnvMemberValue mv{};
    if (!isSet) {
        // The two rows differ when nothing can be read: comments answer an empty string,
        // modifiedBy is reported as not here. A successful read with a null handle counts as empty
        // text for both.
        if (!GetProp(m, row.id, &mv))
            return row.id == kPModifiedBy ? kNotHere : MakeText(v, "", 0, value) ? 0 : kNoMemory;
        auto h = reinterpret_cast<KvlHandle>(mv.word[0]);
        size_t n = h != nullptr ? KvlGetHandleSize(h) : 0;
        const char *bytes = h != nullptr ? static_cast<const char *>(KvlHandleData(h)) : "";
        while (n > 0 && bytes[n - 1] == 0) --n;
        const bool ok = MakeText(v, bytes, n, value);
        // The handle from a read is owned here and disposed once the string has been made from it,
        // or has failed to be made.
        if (h != nullptr) KvlDisposeHandle(h);
        return ok ? 0 : kNotHere;
    }
    if (row.id == kPModifiedBy) return kCannotSet;
    std::string text;
    if (!StringOf(value, &text)) return kMemberNoString;
    // The handle is exactly as long as the text, with no final zero, so an empty text makes a
    // handle of size 0. It stays ours after the set and is disposed whether or not SetProp
    // succeeds.
    KvlHandle h = KvlNewHandle(text.size());
    if (h == nullptr) return kNoMemory;
    if (!text.empty()) std::memcpy(KvlHandleData(h), text.data(), text.size());
    mv.word[0] = reinterpret_cast<SnvWord>(h);
    const bool ok = SetProp(m, row.id, &mv);
    KvlDisposeHandle(h);
    return ok ? 0 : kCannotSet;
}

// Seconds of the stored date words (counted from 1 January 1904) as a date.
uint32_t DateProp(ExecContext *context, const MemberScope &m, const PropRow &row, SymbolId, int32_t isSet,
                  ScriptValue *value) {
    if (isSet) return kCannotSet;
    SnvMemberValue mv{};
    // A date word of 0 means no date and answers null, the same as a failed read, rather than the
    // first day of 1904.
    if (!GetProp(m, row.id, &mv) || mv.word[0] == 0) {
        *value = NullValue();
        return 0;
    }
    constexpr int64_t kDaysFrom1904To1970 = 24107;
    // Taken through an unsigned 32-bit number so that a value with the top bit set stays positive,
    // then widened before the arithmetic.
    const auto seconds = static_cast<int64_t>(static_cast<uint32_t>(mv.word[0]));
    // Days become relative to 1970 and the remainder is the time of day: 2082931205 seconds are
    // 24108 whole days and 5 seconds, which gives day 1 and second 5.
    const auto days = static_cast<int32_t>(seconds / kSecondsPerDay - kDaysFrom1904To1970);
    KvlHandle h = NewDateValue(&context->values, days, static_cast<int32_t>(seconds % kSecondsPerDay));
    if (h == nullptr) return kNoMemory;
    *value = ObjectValue(h);
    return 0;
}

uint32_t ThumbnailProp(ExecContext *, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                       ScriptValue *value) {
    SnvMemberValue mv{};
    if (!isSet) {
        // Without a thumbnail the caller's preset answer stays and the property still counts as
        // handled.
        if (GetProp(m, kPThumbnail, &mv) && mv.word[0] != 0)
            *value = MakeValue(kValuePicture, static_cast<uintptr_t>(mv.word[0]));
        return 0;
    }
    // The integer 0 switches the thumbnail off through its flag, without sending a picture. Any
    // other value has to be a picture with data.
    if (value->type == kValueInteger && ValueInt(*value) == 0) {
        SnvMemberValue off{};
        return SetProp(m, kPThumbnailFlag, &off) ? 0 : kCannotSet;
    }
    if (value->type != kValuePicture || value->data == 0) return kBadValue;
    mv.word[0] = static_cast<SnvWord>(value->data);
    return SetProp(m, kPThumbnail, &mv) ? 0 : kCannotSet;
}

uint32_t FileNameProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId, int32_t isSet,
                      ScriptValue *value) {
    ValueContext *v = &context->values;
    if (!isSet) {
        char path[1024] = {};
        SnvMemberValue mv{};
        mv.word[0] = reinterpret_cast<SnvWord>(path);
        mv.word[1] = sizeof path;
        GetProp(m, kPFileName, &mv);
        return MakeText(v, path, std::strlen(path), value) ? 0 : kNoMemory;
    }
    std::string path;
    int32_t answer = 0;
    // The integer 0 stands for "no new path" and passes null, which asks for an import from the
    // member's present file. It must be tested before the string case, which would refuse an
    // integer.
    if (value->type == kValueInteger && ValueInt(*value) == 0) {
        answer = SetMemberFileNameForScript(context, m.ref, nullptr);
    } else if (StringOf(value, &path)) {
        answer = SetMemberFileNameForScript(context, m.ref, path.c_str());
    } else {
        SetTheResult(context, IntegerValue(-1));
        return kMemberNoString;
    }
    // How the relinking went is put in the script's result (0, -1 or -43) and is not this
    // function's answer, which is 0 even after a failed import. A script has to look at the result
    // to notice a failure.
    SetTheResult(context, IntegerValue(answer));
    return 0;
}

// The properties whose values are objects made elsewhere (the member's
// image, its media, the member object itself, the palette as a reference):
// answered by the object layer when it has installed itself.
MemberObjectPropFn g_objectProps = nullptr;

uint32_t ObjectProp(ExecContext *context, const MemberScope &m, const PropRow &, SymbolId symbol, int32_t isSet,
                    ScriptValue *value) {
    // With no answerer installed the property is reported as not here, so the search goes on as if
    // the row did not exist.
    return g_objectProps != nullptr ? g_objectProps(context, m.ref, isSet, symbol, value) : kNotHere;
}

// The table: a member's own type rows first, then the rows of every member
// (kAnyType). Film-loop rows come before the movie and video rows, so that
// those types ask the film-loop part first.
const PropRow kRows[] = {
    // fields and buttons
    {"text", kText, kPText, kSpecial, TextProp},
    {"textSize", kText, kPFontSize, kSpecial, TextProp},
    {"fontSize", kText, kPFontSize, kSpecial, TextProp},
    {"textFont", kText, kPFont, kSpecial, TextProp},
    {"font", kText, kPFont, kSpecial, TextProp},
    {"textStyle", kText, kPFace, kSpecial, TextProp},
    {"fontStyle", kText, kPFace, kSpecial, TextProp},
    {"textHeight", kText, kPLineHeight, kSpecial, TextProp},
    {"lineHeight", kText, kPLineHeight, kSpecial, TextProp},
    {"textAlign", kText, kPAlign, kSpecial, TextProp},
    {"alignment", kText, kPAlign, kSpecial, TextProp},
    {"foreColor", kText, kPForeColor, kSpecial, ColourProp},
    {"backColor", kText, kPBackColor, kSpecial, ColourProp},
    {"color", kText, kPForeColor, kSpecial, ColourProp},
    {"bgColor", kText, kPBackColor, kSpecial, ColourProp},
    {"picture", kField, kPPicture, kSpecial, PictureProp},
    {"selection", kField, 0, kSpecial, SelectionProp},
    {"boxType", kField, kPBoxType, kSymbols, nullptr, "0:adjust|1:scroll|2:fixed|3:limit"},
    {"border", kField, kPBorder, kInt},
    {"margin", kField, kPMargin, kInt},
    {"dropShadow", kField, kPDropShadow, kInt},
    {"boxDropShadow", kField, kPBoxDropShadow, kInt},
    {"autoTab", kField, kPAutoTab, kGetZeroSet},
    {"editable", kField, kPEditable, kInt},
    {"lineCount", kField, kPLineCount, kGet57},
    {"pageHeight", kField, kPPageHeight, kGet57},
    {"scrollTop", kField, kPScrollTop, kInt},
    {"wordWrap", kField, kPWordWrap, kInt},
    {"buttonType", kButton, kPButtonType, kSymbols, nullptr, "1:pushButton|2:checkBox|3:radioButton"},
    // shapes
    {"shapeType", T(8), kPShapeType, kSymbols, nullptr, "1:rect|2:roundRect|3:oval|4:line"},
    {"lineSize", T(8), kPLineSize, kInt},
    {"pattern", T(8), kPPattern, kInt},
    {"filled", T(8), kPFilled, kInt},
    {"lineDirection", T(8), kPLineDirection, kSpecial, LineDirectionProp},
    {"regPoint", T(8), kPRegPoint, kSpecial, RegPointProp},
    // bitmaps and pictures
    {"picture", kBitmap | T(5), kPPicture, kSpecial, PictureProp},
    {"palette", kBitmap, kPPalette, kSpecial, PaletteProp},
    {"depth", kBitmap, kPDepth, kGet57},
    {"centerRegPoint", kBitmap, kPCenterRegPoint, kFlag},
    {"alphaThreshold", kBitmap, kPAlphaThreshold, kLowByte},
    {"useAlpha", kBitmap, kPBitmapOptions, kOptionWord, nullptr, nullptr, 4},
    {"dither", kBitmap, kPBitmapOptions, kOptionWord, nullptr, nullptr, 0},
    {"trimWhiteSpace", kBitmap, kPBitmapOptions, kOptionWord, nullptr, nullptr, 5},
    {"imageCompression", kBitmap, kPCompression, kSpecial, CompressionProp},
    {"imageQuality", kBitmap, kPQuality, kSpecial, QualityProp},
    {"image", kBitmap, kPImage, kSpecial, ObjectProp},
    {"paletteRef", kBitmap, kPPalette, kSpecial, ObjectProp},
    // film loops, linked movies and digital video
    {"sound", kFilmLoopPart, kPSound, kFlag},
    {"loop", kFilmLoopPart | kSound, kPLoop, kFlag},
    {"center", kFilmLoopPart, kPCenter, kInt},
    {"crop", kFilmLoopPart, kPCrop, kInt},
    {"scriptsEnabled", T(9), kPScriptsEnabled, kGetZeroSet},
    {"pausedAtStart", kVideo, kPVideoFlags, kVideoBit, nullptr, nullptr, kVideoPausedAtStart},
    {"preload", kVideo, kPVideoFlags, kVideoBit, nullptr, nullptr, kVideoPreload},
    {"controller", kVideo, kPVideoFlags, kVideoBit, nullptr, nullptr, kVideoController},
    {"directToStage", kVideo, kPVideoFlags, kVideoBit, nullptr, nullptr, kVideoDirectToStage},
    {"video", kVideo, kPVideoFlags, kVideoBit, nullptr, nullptr, kVideoOff},
    {"frameRate", kVideo, kPVideoFlags, kSpecial, FrameRateProp},
    {"duration", kVideo, kPDuration, kGetFail},
    {"startTime", kVideo, kPTrackStart, kSpecial, TrackProp},
    {"stopTime", kVideo, kPTrackStop, kSpecial, TrackProp},
    {"track", kVideo, kPTrackType, kSpecial, TrackProp},
    {"tracks", kVideo, kPTrackCount, kGetFail},
    {"digitalVideoType", kVideo, 0, kSpecial, VideoTypeProp},
    {"timeScale", kVideo, 0, kGetFail},
    {"cuePointNames", kVideo | kSound, 0, kSpecial, CuePointsProp},
    {"cuePointTimes", kVideo | kSound, 0, kSpecial, CuePointsProp},
    // sounds
    {"duration", kSound, kPDuration, kGetZero},
    {"sampleSize", kSound, kPSampleSize, kGetZero},
    {"sampleRate", kSound, kPSampleRate, kGetZero},
    {"channelCount", kSound, kPChannelCount, kGetZero},
    // scripts
    {"scriptType", T(11), kPScriptType, kSymbols, nullptr, "1:score|3:movie|7:parent"},
    {"linked", T(11), kPScriptLinked, kGet},
    // rich text
    {"picture", T(12), kPPicture, kSpecial, PictureProp},
    {"text", T(12), kPText, kSpecial, RichTextProp},
    {"pageHeight", T(12), kPPageHeight, kGetFail},
    {"scrollTop", T(12), kPScrollTop, kInt},
    // transitions
    {"duration", T(14), kPDuration, kInt},
    {"transitionType", T(14), kPTransitionType, kInt},
    {"changeArea", T(14), kPChangeArea, kInt},
    {"chunkSize", T(14), kPChunkSize, kInt},
    // every member
    {"name", kAnyType, kPName, kSpecial, NameProp},
    {"number", kAnyType, 0, kSpecial, IdentityProp},
    {"castLibNum", kAnyType, 0, kSpecial, IdentityProp},
    {"type", kAnyType, kPType, kSpecial, IdentityProp},
    {"castType", kAnyType, kPType, kSpecial, IdentityProp},
    {"width", kAnyType, kPRect, kSpecial, RectProp},
    {"height", kAnyType, kPRect, kSpecial, RectProp},
    {"rect", kAnyType, kPRect, kSpecial, RectProp},
    {"regPoint", kAnyType, kPRegPoint, kSpecial, RegPointProp},
    {"size", kAnyType, 0, kSpecial, SizeProp},
    {"fileName", kAnyType, kPFileName, kSpecial, FileNameProp},
    {"scriptText", kAnyType, kPScriptText, kSpecial, ScriptTextProp},
    {"modified", kAnyType, kPModified, kSpecial, ModifiedProp},
    {"loaded", kAnyType, kPPurged, kSpecial, LoadedProp},
    {"purgePriority", kAnyType, kPPurgePriority, kSpecial, PurgePriorityProp},
    {"hilite", kAnyType, kPHilite, kSpecial, HiliteProp},
    {"mediaReady", kAnyType, kPDataSize, kSpecial, MediaReadyProp},
    {"thumbnail", kAnyType, kPThumbnail, kSpecial, ThumbnailProp},
    {"mediaFormat", kAnyType, kPMediaFormat, kGet},
    {"autohilite", kAnyType, kPAutoHilite, kGet},
    {"creationDate", kAnyType, kPCreated, kSpecial, DateProp},
    {"modifiedDate", kAnyType, kPModifiedDate, kSpecial, DateProp},
    {"modifiedBy", kAnyType, kPModifiedBy, kSpecial, TextHandleProp},
    {"comments", kAnyType, kPComments, kSpecial, TextHandleProp},
    {"linked", kAnyType, kPLinked, kGet},
    {"member", kAnyType, 0, kSpecial, ObjectProp},
    {"media", kAnyType, 0, kSpecial, ObjectProp},
    {"compressedMedia", kAnyType, 0, kSpecial, ObjectProp},
};
// A name may have several rows, such as duration for video, sound and transitions, each with its
// own id and kind. Their type masks do not overlap, so at most one type row fits a given member.
constexpr size_t kRowCount = sizeof kRows / sizeof kRows[0];

// Interns the row names once, on the first call, so that the search compares numbers instead of
// strings. Index i here is index i of kRows; both use the same count, so adding a row needs no
// change here.
SymbolId RowSymbol(size_t i) {
    static SymbolId ids[kRowCount];
    static bool made = false;
    if (!made) {
        for (size_t k = 0; k < kRowCount; ++k) ids[k] = InternCName(kRows[k].name);
        made = true;
    }
    return ids[i];
}

// Carries one value for one row. The simple kinds are handled here from the row's data alone; the
// option word, video bit and special kinds go on to their functions.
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
        // A flag is brought to 0 or 1 before it is stored, so loop = 5 stores 1, while a kInt row
        // stores the number as given.
        return SetInt(m, row.id, row.kind == kFlag ? (n != 0 ? 1 : 0) : n) ? 0 : kCannotSet;
    case kGetZeroSet:
        if (!isSet) {
            // The failed read is ignored on purpose of the kind: GetInt leaves 0, and that is the
            // answer, where a kInt row would answer kNotHere.
            GetInt(m, row.id, &n);
            *value = IntegerValue(n);
            return 0;
        }
        if (!ToInteger(v, value, &n)) return kNoInteger;
        return SetInt(m, row.id, n) ? 0 : kCannotSet;
    case kGet:
    case kGet57:
    case kGetZero:
    case kGetFail:
        // All four read-only kinds end the search when set. kGet57 and kGetFail raise the script
        // error naming the property as well; kGet and kGetZero only return the refusal.
        if (isSet) return row.kind == kGet57 || row.kind == kGetFail ? RefuseNamingItself(context, symbol) : kCannotSet;
        // kGet and kGet57 pass an unreadable property on to later rows, while the two zero kinds
        // answer the 0 that GetInt left.
        if (!GetInt(m, row.id, &n) && row.kind != kGetZero && row.kind != kGetFail) return kNotHere;
        *value = IntegerValue(n);
        return 0;
    case kLowByte:
        if (!isSet) {
            GetInt(m, row.id, &n);
            *value = IntegerValue(n & 0xFF);
            return 0;
        }
        if (!ToInteger(v, value, &n)) return kNoInteger;
        // The byte is masked in both directions: 256 is stored as 0 and 300 as 44, with no range
        // error.
        return SetInt(m, row.id, n & 0xFF) ? 0 : kCannotSet;
    case kOptionWord: return OptionWordProp(context, m, row, isSet, value);
    case kVideoBit: return VideoBitProp(context, m, row, isSet, value);
    case kSymbols: {
        if (!isSet) {
            GetInt(m, row.id, &n);
            SymbolId s = ChoiceSymbol(row.names, n);
            // The stored number has no name in the table. A script member reports a bad type, a
            // shape answers the number itself as a symbol id, and fields and buttons answer void
            // with success.
            if (s < 0) {
                if (m.type == kMemberTypeScript) return kBadScriptType;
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
        // Scripts and shapes refuse a symbol outside their table. Fields and buttons go on and
        // write 0, which for boxType is the number of #adjust.
        if (number < 0) {
            if (m.type == kMemberTypeScript) return kBadScriptType;
            if (m.type == kMemberTypeShape) return kCannotSet;
            number = 0;
        }
        return SetInt(m, row.id, number) ? 0 : kCannotSet;
    }
    case kSpecial: return row.fn(context, m, row, symbol, isSet, value);
    }
    return kNotHere;
}

// An Annex member answers through its own asset, by symbol; its `image`
// is left to the image objects.
uint32_t AnnexProp(const MemberScope &m, int32_t isSet, SymbolId symbol, ScriptValue *value) {
    // The asset answers -1 for a property it does not know. That becomes kNotHere, so the rows of
    // every member get their turn; any other answer is passed on as the status code.
    const intptr_t answer =
        ApiMemberPropBySymbol(m.s.movie, m.s.player, m.ref, isSet, symbol, reinterpret_cast<intptr_t>(value));
    return answer == -1 ? kNotHere : static_cast<uint32_t>(answer);
}

} // namespace

// Bold, italic and underline keep their bits. Outline and shadow change places (8 to 16, 16 to 8),
// condense goes from 32 to 0x4000 and extend from 64 to 0x8000. Outline with extend is 72 for the
// script and 0x8010 for the engine. Bits outside the seven are dropped.
uint32_t EngineFaceOfScript(uint32_t bits) {
    return (bits & 7u) | (bits & 8u ? 16u : 0u) | (bits & 16u ? 8u : 0u) | (bits & 32u ? 0x4000u : 0u) |
           (bits & 64u ? 0x8000u : 0u);
}
// Undoes EngineFaceOfScript for the seven styles: 0x4001 gives 1 + 32 = 33, bold and condense. The
// two must be changed together, or a style read and set again would turn into another.
uint32_t ScriptFaceOfEngine(uint32_t bits) {
    return (bits & 7u) | (bits & 16u ? 8u : 0u) | (bits & 8u ? 16u : 0u) | (bits & 0x4000u ? 32u : 0u) |
           (bits & 0x8000u ? 64u : 0u);
}

// Entry point for reading and setting one member property. The caller presets value on a get,
// because several getters succeed without writing it. Returns 0 when handled, kMemberNoMovie
// without a movie and kNotHere when no row answers.
uint32_t MemberPropForScript(ExecContext *context, uint32_t ref, int32_t isSet, SymbolId symbol, ScriptValue *value) {
    MemberScope m{};
    if (!SpriteScopeOf(context, &m.s)) return kMemberNoMovie;
    m.ref = ref;
    m.member = GetMemberByRef(m.s.movie->session, ref);
    m.type = m.member != nullptr ? m.member->type : kMemberTypeNone;
    // An empty slot still has its number, its cast library and the type #empty.
    if (m.member == nullptr || m.type == kMemberTypeNone) {
        const auto is = [symbol](const char *name) { return InternCName(name) == symbol; };
        // Everything below may use m.member, so an empty slot is stopped here unless one of the
        // five names it supports is asked for. name is finished in this block; the other four go
        // on to the table.
        if (!is("number") && !is("castLibNum") && !is("type") && !is("castType") && !is("name")) return kNotHere;
        if (is("name")) {
            if (isSet) return kCannotSet;
            return MakeText(&context->values, "", 0, value) ? 0 : kNotHere;
        }
    }
    // A transition without the movie's transition flag is handled as an Annex member: its own
    // asset is asked first and the built-in transition rows are skipped.
    const bool annex =
        m.type == kMemberTypeAnnex || (m.type == kMemberTypeTransition && !MovieTransitionFlag(m.s.movie, ref));
    // An Annex member's image is the object layer's too.
    if (annex && m.member != nullptr && !isSet && symbol == InternCName("image") && g_objectProps != nullptr)
        return g_objectProps(context, ref, isSet, symbol, value);
    if (annex && m.member != nullptr) {
        // The asset comes before the table, so its own answer wins over a row of the same name,
        // and an error from it ends the search just as a success does.
        const uint32_t answer = AnnexProp(m, isSet, symbol, value);
        if (answer != kNotHere) return answer;
    }
    // The type's own properties come first, those of every member after.
    for (int32_t pass = annex ? 1 : 0; pass < 2; ++pass) {
        for (size_t i = 0; i < kRowCount; ++i) {
            const PropRow &row = kRows[i];
            if ((row.types == kAnyType) != (pass == 1) || RowSymbol(i) != symbol) continue;
            // Shifts by the member's type to test its bit in the row's mask; a film loop (2) fits
            // sound and loop but not the video rows.
            if (pass == 0 && (row.types & T(m.type)) == 0) continue;
            uint32_t answer = RowProp(context, m, row, symbol, isSet, value);
            // A field or button whose media has not arrived says so.
            int32_t size = 1;
            // Limited to type rows and real failures: a field's text that cannot be read because
            // its data size is still 0 answers kNotReady in place of kMemberNoText, so the caller
            // can tell "not yet" from "none". If the size cannot be read either, the first answer
            // stays.
            if (pass == 0 && IsTextMemberType(m.type) && answer != 0 && answer != kNotHere &&
                GetInt(m, kPDataSize, &size) && size == 0)
                answer = kNotReady;
            // Continues after kNotHere, so a type row that cannot answer gives way to a later row
            // of the same name, as for linked of a script member.
            if (answer != kNotHere) return answer;
        }
    }
    return kNotHere;
}

// Turns a script's member (name or number) and optional cast library into the engine's reference.
// Returns 1 with *out filled, or 0 with *out at 0. A wrong library, name or number raises the
// member-not-found error.
int32_t ResolveScriptMemberRef(ExecContext *context, const ScriptValue *member, const ScriptValue *castLib,
                               uint32_t *out) {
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
        // When the conversion fails nothing more is raised here, unlike the range test that
        // follows.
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
        // The member number is the high half of the reference, so a result with 0 there names no
        // member and is treated as not found.
        if (!FindMemberByNameInCasts(record, lib, name.c_str(), -1, &ref) || (ref >> 16) == 0) {
            RaiseError(v, kErrorMemberNotFound);
            return 0;
        }
        *out = ref;
        return 1;
    }
    int32_t packed = 0;
    if (!ValueToIntegerChecked(v, member, &packed)) return 0;
    // A packed number has the library in its high 16 bits and the member in the low 16: 131077 is
    // 2 * 65536 + 5, member 5 of library 2. A plain 5 has no library part and falls back to
    // library 1.
    int32_t number = packed & 0xFFFF;
    if (lib == 0) lib = packed >> 16 != 0 ? packed >> 16 : 1;
    else if (packed >> 16 != 0) number = -1; // a packed number names its own library
    // Negative numbers are ruled out before the library is looked up. Whether the slot holds a
    // member is not checked: an empty slot in range resolves, so that its number and #empty type
    // can be asked for. The reference is made from the library's own number, not from lib.
    CastLib *cast = packed < 0 ? nullptr : MovieCastLib(record, lib);
    if (cast == nullptr || number < 1 || number > kMaxMemberNumber) {
        RaiseError(v, kErrorMemberNotFound);
        return 0;
    }
    *out = MakeMemberRef(cast->number, number);
    return 1;
}

// Installs the answerer for every later call, whatever the context. Passing null takes it out
// again, and the properties that depend on it go back to kNotHere.
void SetMemberObjectProperties(MemberObjectPropFn answerer) { g_objectProps = answerer; }
