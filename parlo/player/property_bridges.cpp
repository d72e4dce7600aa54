/*
 * Answers and sets the numbered `the`-properties of the engine, sprite and member classes, and
 * converts text styles and alignments between script words and numbers. InstallPropertyBridges
 * enters the three handlers in the property-class table; each is given a ThePropertyAccess and
 * either writes the answer to its value or applies that value. The member handler turns its
 * operands into a member, checks the kind, and then takes one of three routes: style runs of
 * script text, a range of a field's text, or the general member property by name. Errors are
 * raised on the value context, so several steps test errorNumber or state before going on.
 */
#include "parlo/player/property_bridges.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/field_member.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "core/base/engine.h"
#include "parlo/engine/chunks.h"
#include "parlo/engine/property_classes.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/member_props.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/menus_prefs.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/player/style_runs.h"
#include "parlo/player/window_list.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "score/sprite_setup.h"

#include "snvapi.h"
#include "snvapi_annex.h"

namespace {

// These ids must equal what LookUpName returns for the words. Bold to extend must stay
// consecutive, because TextToStyleBits takes the distance from kSymBold as the bit number.
enum : SymbolId {
    kSymPlain = 373,
    kSymBold = 374,
    kSymItalic = 375,
    kSymUnderline = 376,
    kSymOutline = 377,
    kSymShadow = 378,
    kSymCondense = 379,
    kSymExtend = 380,
};
// Returned, not raised: the caller turns this result into a script error.
enum : uint32_t { kNotAString = SNV_E_STRING_EXPECTED };
constexpr int32_t kErrTextStyle = 38;
// The range used when an access carries no chunk.
constexpr int32_t kFirstTextRange = 0, kWholeTextEnd = 32767;

// The index is the style bit, from bit 0 for bold to bit 6 for extend, so the order must match the
// symbol ids above.
const char *const kStyleWords[] = {"bold", "italic", "underline", "outline", "shadow", "condense", "extend"};

// The blank- and comma-separated words of a text.
std::vector<std::string> WordsOf(const ScriptValue *value) {
    size_t n = 0;
    const char *text = StringValuePeek(value, &n);
    std::vector<std::string> words;
    std::string word;
    // Runs one step past the end, where a blank stands in, so that the last word is pushed too. A
    // comma ends a word and is pushed as a word of its own: "bold, italic" gives "bold", "," and
    // "italic".
    for (size_t i = 0; i <= n; ++i) {
        const char c = i < n ? text[i] : ' ';
        if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(word);
            word.clear();
            if (c == ',') words.emplace_back(",");
        } else {
            word.push_back(c);
        }
    }
    return words;
}

// ---- class 8 -----------------------------------------------------------------------------------

// The per-frame hook each movie keeps: an old-style factory, not owned.
std::unordered_map<const StageContext *, uintptr_t> &PerFrameHooks() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static auto &hooks = *new std::unordered_map<const StageContext *, uintptr_t>;
    return hooks;
}

// Properties of the engine as a whole. The hook, number 1, can be set; a set of one of the counts
// returns without an error and changes nothing.
void EngineClass(ExecContext *context, ThePropertyAccess *access) {
    ValueContext *v = &context->values;
    PlayerScope scope = PlayerScopeOf(context);
    ScriptValue *value = access->value;
    switch (access->number) {
    case 1: {
        // With no hook for this stage the value is left as the caller passed it in.
        if (!access->isSet) {
            auto found = PerFrameHooks().find(scope.stage);
            if (found != PerFrameHooks().end() && found->second != 0) *value = MakeValue(kValueFactory, found->second);
            return;
        }
        // A factory replaces the hook of this stage, integer 0 removes it, and another integer
        // raises an error. Values of other types are ignored.
        if (value->type == kValueFactory) PerFrameHooks()[scope.stage] = value->data;
        else if (value->type == kValueInteger && ValueInt(*value) == 0) PerFrameHooks().erase(scope.stage);
        else if (value->type == kValueInteger) RaiseErrorWithValue(v, kErrObjectExpected, value->type, value->data);
        return;
    }
    case 2: {
        if (access->isSet) return;
        int32_t lib = 1;
        // Without a cast library operand the answer is for library 1.
        if (!access->noCastLib && access->operandCount > 0) {
            lib = CastLibNumberFromValue(context, access->operands[0]);
            if (v->errorNumber != 0) return;
            // The form without `of castLib` gives 0: the movie's first.
            if (lib == 0) lib = 1;
        }
        // A missing movie record, a negative number or an unknown library all end as a null cast,
        // which answers 0.
        CastLib *cast = scope.record != nullptr && lib > 0 ? MovieCastLib(scope.record, lib) : nullptr;
        *value = IntegerValue(cast != nullptr ? CastLibLastMember(cast) : 0);
        return;
    }
    case 3:
        if (!access->isSet) *value = IntegerValue(CountInstalledMenus(context));
        return;
    case 4:
        if (!access->isSet) *value = IntegerValue(scope.record != nullptr ? MovieCastLibTotal(scope.record) : 0);
        return;
    case 5:
        if (!access->isSet) *value = IntegerValue(WindowListCount(context));
        return;
    default: return;
    }
}

// ---- class 6 ------------------------------------------------------------------------------------

// The member of a sprite is a member object, as the sprite's reference
// answers it. The channel's other codes keep the sprite properties' own
// conversions (a loc or rect of another kind is refused there, and the
// behaviour list is the reference's alone).
SymbolId SpecialSpriteSymbol(int32_t code) { return code == kSpritePropMember ? kSymMember : -1; }

// The first operand is the sprite channel. For the member property it is converted and checked
// here; the other codes hand the raw operand to SpritePropertyForScript.
void SpriteClass(ExecContext *context, ThePropertyAccess *access) {
    ValueContext *v = &context->values;
    if (access->operandCount < 1) {
        RaiseError(v, kErrSpriteNumber);
        return;
    }
    const SymbolId special = SpecialSpriteSymbol(access->number);
    if (special < 0) {
        SpritePropertyForScript(context, access->isSet, access->number, access->operands[0], access->value);
        return;
    }
    int32_t channel = 0;
    if (!ValueToIntegerChecked(v, access->operands[0], &channel) || !CheckSpriteChannelOrZeroArg(context, channel))
        return;
    SpecialSpriteProperty(context, channel, access->isSet, special, access->value);
}

// ---- the member classes -------------------------------------------------------------------------

struct ClassRule {
    int32_t kind;      // the member type the class asks for, -1 any, -2 field or button, -3 one with script text
    int32_t missing;   // error when the member does not exist
    int32_t wrongKind; // error when it is of another kind
};

// Classes 9 and 10 fall to the default, which takes any kind. For class 14, a member that does not
// exist gives error 81 and one that is not a bitmap gives 82.
ClassRule RuleOf(int32_t cls) {
    switch (cls) {
    case 11:
    case 12: return {-2, 35, 37};
    case 13: return {kMemberTypeVideo, 79, 80};
    case 14: return {kMemberTypeBitmap, 81, 82};
    case 15: return {kMemberTypeSound, 83, 84};
    case 16: return {kMemberTypeButton, 85, 86};
    case 17: return {kMemberTypeShape, 87, 88};
    case 18: return {kMemberTypeMovie, 89, 90};
    case 19: return {kMemberTypeScript, 91, 92};
    case 20:
    case 21: return {-3, 35, 92};
    default: return {-1, 35, 35};
    }
}

// The order of the tests matters: a rule for any kind accepts even a null member, and the null
// test must come before the lines that read the member.
bool KindFits(const ClassRule &rule, const CastMember *m) {
    if (rule.kind == -1) return true;
    if (m == nullptr) return false;
    if (rule.kind == -2) return IsTextMemberType(m->type);
    // The script classes need text to work on: a script member left empty has none.
    if (rule.kind == -3) return MemberAttrLength(m, kAttrText) != 0;
    return m->type == rule.kind;
}

// The property number is the index, so entry 0 is a filler and the order is fixed: 5 is
// "textHeight", 17 is "foreColor". Numbers outside 1 to 19 give null.
const char *PropertyName(int32_t number) {
    static const char *const kNames[] = {nullptr,         "name",      "text",      "textStyle", "textFont",
                                         "textHeight",    "textAlign", "textSize",  "picture",   "hilite",
                                         "number",        "size",      "loop",      "duration",  "controller",
                                         "directToStage", "sound",     "foreColor", "backColor", "type"};
    return number >= 1 && number <= 19 ? kNames[number] : nullptr;
}

bool TextProperty(int32_t number) { return (number >= 3 && number <= 7) || number == 17; }
// Alignment, number 6, is a text property but not a ranged one, so it takes the general route even
// when a chunk is given.
bool RangedProperty(int32_t number) { return number == 3 || number == 4 || number == 5 || number == 7 || number == 17; }
// MemberClass treats 9 and 10, 11 and 12, and 20 and 21 as pairs; these are the halves that can be
// narrowed by a chunk.
bool ChunkClass(int32_t cls) { return cls == 10 || cls == 12 || cls == 21; }

// Turns a result code into a script error. Zero is success, and an error already raised is kept in
// place of the more general one made here.
void RaiseAnswer(ExecContext *context, uint32_t answer, const ScriptValue *offending) {
    ValueContext *v = &context->values;
    if (answer == 0 || v->state == kStateError) return;
    const int32_t error = ZemResultToError(answer);
    if (offending != nullptr) RaiseErrorWithValue(v, error, offending->type, offending->data);
    else RaiseError(v, error);
}

// The member's text (its script text for class 21) narrowed by the chunk:
// false when the member has none.
bool ChunkRangeOf(ExecContext *context, uint32_t engine, int32_t cls, const ChunkRanges *given, int32_t *from,
                  int32_t *to) {
    ValueContext *v = &context->values;
    ScriptValue text = IntegerValue(0);
    const uint32_t answer =
        MemberPropForScript(context, engine, 0, InternCName(cls == 21 ? "scriptText" : "text"), &text);
    if (answer != 0 || !ValueIsString(text.type)) {
        ReleaseValue(v, text);
        return false;
    }
    size_t n = 0;
    const char *bytes = StringValuePeek(&text, &n);
    // The bytes belong to the text value, so they are copied before it is released.
    std::string copy(bytes != nullptr ? bytes : "", n);
    ReleaseValue(v, text);
    // Narrowing takes a pointer it may write through, so it works on a copy and the caller's
    // ranges stay as they were.
    ChunkRanges ranges = *given;
    // Starts from the whole text, 0 to its size, and NarrowChunkRange moves the two bounds in
    // place. The end is exclusive.
    int32_t start = 0, end = static_cast<int32_t>(copy.size());
    NarrowChunkRange(context, &ranges, &start, &end, reinterpret_cast<const uint8_t *>(copy.c_str()), nullptr, nullptr);
    *from = start;
    *to = end;
    return true;
}

// A colour set by a script is a palette index, one byte: anything else is
// refused with error 7 and the value.
bool PaletteIndexOf(ValueContext *v, const ScriptValue *value, uint8_t colour[4]) {
    int32_t index = 0;
    if (!ValueToInteger(v, value, &index) || index < 0 || index > 255) {
        // A failed conversion may have raised its own error, which is then left standing.
        if (v->state != kStateError) RaiseErrorWithValue(v, kErrIntegerExpected, value->type, value->data);
        return false;
    }
    colour[0] = static_cast<uint8_t>(index);
    // A zero fourth byte marks the colour as a palette index; FieldRangeForm takes a nonzero one
    // as RGB and converts it.
    colour[1] = colour[2] = colour[3] = 0;
    return true;
}

// The run form: the style runs of a member's script text, read at the
// range's start and changed over the range. 1 when it served the access.
int RunForm(ExecContext *context, uint32_t engine, int32_t castLib, int32_t number, int32_t isSet, int32_t from,
            int32_t to, ScriptValue *value) {
    ValueContext *v = &context->values;
    // The setters below are given an inclusive last position: the range 4 to 9 becomes 4 to 8. An
    // empty range still covers the one position at its start.
    const int32_t last = to > from ? to - 1 : from;
    switch (number) {
    case 3:
        if (!isSet) {
            ScriptValue words = NullValue();
            if (StyleBitsToText(v, GetFieldRunFace(context, engine, from), &words) == 0) *value = words;
            return 1;
        } else {
            uint16_t bits = 0;
            const SnvResult r = TextToStyleBits(v, value, &bits);
            if (r != 0) {
                if (v->state != kStateError) RaiseErrorWithValue(v, ZemResultToError(r), value->type, value->data);
                return 1;
            }
            // An unknown style word also returns 0, but with an error raised and the bits still 0.
            // Without this test such a text would set the range to plain.
            if (v->errorNumber == 0) SetFieldRangeFace(context, engine, bits, from, last);
            return 1;
        }
    case 4:
        if (!isSet) {
            char name[262] = {};
            GetFieldRunFontName(context, engine, name, sizeof name, from, castLib);
            ScriptValue s = NullValue();
            if (MakeStringFromCString(v, name, &s)) *value = s;
            else RaiseError(v, kRuntimeErrorOutOfMemoryForString);
        } else if (CheckStringValue(v, value)) {
            size_t n = 0;
            const char *chars = StringValuePeek(value, &n);
            // The copy supplies the terminating null that c_str needs, since the peeked characters
            // come with a separate length.
            const std::string font(chars != nullptr ? chars : "", n);
            SetFieldRangeFont(context, engine, font.c_str(), from, last, castLib);
        }
        return 1;
    case 7:
        if (!isSet) {
            *value = IntegerValue(GetFieldRunSize(context, engine, from));
        } else {
            // A size of zero or less becomes 1.
            int32_t size = 0;
            // A run keeps its size in 16 bits: a larger one is the largest it holds.
            if (ValueToIntegerChecked(v, value, &size))
                SetFieldRangeSize(context, engine, std::clamp(size, 1, 0x7FFF), from, last);
        }
        return 1;
    case 17: {
        // This starting value matters to a get alone; on a set PaletteIndexOf fills all four bytes
        // before they are used.
        uint8_t colour[4] = {0, 0, 0, 1};
        if (!isSet) {
            GetFieldRunColor(context, engine, from, colour);
            if (!ApiConvertColour(PlayerScopeOf(context).movie, colour, 0)) {
                RaiseErrorWithValue(v, kErrValueOutOfRange, value->type, value->data);
                return 1;
            }
            *value = IntegerValue(colour[0]);
        } else if (PaletteIndexOf(v, value, colour)) {
            SetFieldRangeColor(context, engine, colour, from, last);
        }
        return 1;
    }
    // Text height, number 5, ends here for script text: 0 sends MemberClass on to the general
    // property by name.
    default: return 0;
    }
}

// Member-property numbers of a field's text the range form reads and sets.
enum : int32_t { kFieldFont = 103, kFieldSize = 104, kFieldFace = 105, kFieldColor = 106, kFieldLineHeight = 108 };

// The text properties of a field over a range of its text: a get reads
// the style at its start, a set changes the range. 1 when it served the
// access.
int FieldRangeForm(ExecContext *context, uint32_t engine, int32_t number, int32_t isSet, int32_t from, int32_t to,
                   ScriptValue *value) {
    ValueContext *v = &context->values;
    PlayerScope scope = PlayerScopeOf(context);
    // Without a movie nothing is served, and the caller tries the general route.
    if (scope.movie == nullptr) return 0;
    // The words change meaning with the call. A plain get passes the position in word 1 and finds
    // the answer in word 0; a set passes the value in word 0 and the range in words 1 and 2.
    SnvMemberValue mv{};
    // Declared outside the switch because on a font set word 0 points at its characters, which
    // must live until SetMemberProp below has run.
    std::string text;
    switch (number) {
    case 3:
        if (!isSet) {
            mv.word[1] = static_cast<SnvWord>(from);
            // A get the member refuses returns 0, so the general property is asked instead.
            if (!GetMemberProp(scope.movie, scope.player, engine, kFieldFace, &mv)) return 0;
            ScriptValue words = NullValue();
            if (StyleBitsToText(v, ScriptFaceOfEngine(static_cast<uint32_t>(mv.word[0])), &words) == 0) *value = words;
            else RaiseError(v, kRuntimeErrorOutOfMemory);
            return 1;
        } else {
            uint16_t bits = 0;
            const SnvResult r = TextToStyleBits(v, value, &bits);
            if (r != 0) {
                if (v->state != kStateError) RaiseErrorWithValue(v, kErrStringExpected, value->type, value->data);
                return 1;
            }
            if (v->errorNumber != 0) return 1;
            // Fields use the engine's own face bits, so a script style is translated on the way in
            // and back again on the way out.
            mv.word[0] = EngineFaceOfScript(bits);
        }
        break;
    case 4:
        if (!isSet) {
            char name[262] = {};
            // For the font name, word 0 is the buffer and word 1 its size, so the position moves
            // to word 2.
            mv.word[0] = reinterpret_cast<SnvWord>(name);
            mv.word[1] = sizeof name;
            mv.word[2] = static_cast<SnvWord>(from);
            if (!GetMemberProp(scope.movie, scope.player, engine, kFieldFont, &mv)) return 0;
            ScriptValue s = NullValue();
            if (MakeStringFromCString(v, name, &s)) *value = s;
            else RaiseError(v, kRuntimeErrorOutOfMemoryForString);
            return 1;
        } else {
            if (!CheckStringValue(v, value)) return 1;
            size_t n = 0;
            const char *chars = StringValuePeek(value, &n);
            text.assign(chars != nullptr ? chars : "", n);
            mv.word[0] = reinterpret_cast<SnvWord>(text.c_str());
        }
        break;
    case 5:
    case 7: {
        // Line height and font size are both plain integers and differ just in the property asked
        // and in the range of a set.
        const int32_t id = number == 5 ? kFieldLineHeight : kFieldSize;
        if (!isSet) {
            mv.word[1] = static_cast<SnvWord>(from);
            if (!GetMemberProp(scope.movie, scope.player, engine, id, &mv)) return 0;
            *value = IntegerValue(static_cast<int32_t>(static_cast<intptr_t>(mv.word[0])));
            return 1;
        }
        int32_t n = 0;
        if (!ValueToIntegerChecked(v, value, &n)) return 1;
        mv.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(n));
        // The line height is the whole field's.
        if (number == 5) from = 0, to = kWholeTextEnd;
        break;
    }
    case 17: {
        if (!isSet) {
            mv.word[1] = static_cast<SnvWord>(from);
            if (!GetMemberProp(scope.movie, scope.player, engine, kFieldColor, &mv)) return 0;
            uint8_t colour[4];
            const auto word = static_cast<uint32_t>(mv.word[0]);
            // The four colour bytes travel packed in one word. Copying memory keeps their order,
            // and the set below packs them the same way.
            std::memcpy(colour, &word, sizeof colour);
            // Scripts see a palette index: an RGB colour is matched in the movie's palette.
            if (colour[3] != 0 && !ApiConvertColour(scope.movie, colour, 0)) {
                RaiseErrorWithValue(v, kErrValueOutOfRange, value->type, value->data);
                return 1;
            }
            *value = IntegerValue(colour[0]);
            return 1;
        }
        uint8_t colour[4] = {0, 0, 0, 0};
        if (!PaletteIndexOf(v, value, colour)) return 1;
        uint32_t word = 0;
        std::memcpy(&word, colour, sizeof word);
        mv.word[0] = word;
        break;
    }
    default: return 0;
    }
    // Sets meet here with their value in word 0. Unlike in RunForm, the end is passed on as it is,
    // not as the last position.
    mv.word[1] = static_cast<SnvWord>(from);
    mv.word[2] = static_cast<SnvWord>(to);
    // A plain style skips the extra call, since the set below already writes 0. For a bold range
    // set to italic, the call is what removes the bold.
    if (number == 3 && mv.word[0] != 0) {
        // The field adds face bits to what the range has: the range is made
        // plain first, so that the style is the one given.
        SnvMemberValue plain = mv;
        plain.word[0] = 0;
        SetMemberProp(scope.movie, scope.player, engine, kFieldFace, &plain);
    }
    const int32_t id = number == 3    ? kFieldFace
                       : number == 4  ? kFieldFont
                       : number == 5  ? kFieldLineHeight
                       : number == 17 ? kFieldColor
                                      : kFieldSize;
    // A refused set raises its error and still returns 1, so that the general route does not try
    // the same set again.
    if (!SetMemberProp(scope.movie, scope.player, engine, id, &mv)) {
        RaiseError(v, kErrCannotSet);
        return 1;
    }
    // A colour change marks the member changed and returns before the sprite redraw that the other
    // properties ask for.
    if (number == 17) {
        MarkMemberChanged(context, engine);
        return 1;
    }
    RedrawSpritesUsingMember(scope.player, engine,
                             static_cast<uint32_t>(kRedrawOnlyArea) | static_cast<uint32_t>(kChangeMember));
    return 1;
}

// Serves the member classes, which differ in the kind they accept, their error codes and whether
// they take chunks. Operand 0 names the member and operand 1, when present, its cast library. The
// steps run in order: library, member, range check, kind check, and then the route for the
// property.
void MemberClass(ExecContext *context, ThePropertyAccess *access) {
    ValueContext *v = &context->values;
    const int32_t cls = access->cls, number = access->number;
    ScriptValue *value = access->value;
    if (access->operandCount < 1) {
        RaiseError(v, kErrMemberNotFound);
        return;
    }
    ScriptMemberRef pair{0, 0};
    const ClassRule rule = RuleOf(cls);
    const ScriptValue *memberOperand = access->operands[0];
    PlayerScope scope = PlayerScopeOf(context);
    const int32_t libs = scope.record != nullptr ? MovieCastLibTotal(scope.record) : 0;
    if (!access->noCastLib && access->operandCount > 1) {
        // A cast library the movie does not have names no member of it.
        const ScriptValue *lib = access->operands[1];
        // Stays 0 for a void or null operand, which means that no library was named.
        int32_t n = 0;
        if (ValueIsString(lib->type)) {
            size_t length = 0;
            const char *text = StringValuePeek(lib, &length);
            std::string name(text != nullptr ? text : "", length);
            MovieCastEntry *e = scope.record != nullptr ? FindMovieCastByName(scope.record, name.c_str()) : nullptr;
            // An unknown name becomes -1, so the range test below refuses it.
            n = e != nullptr ? e->index : -1;
        } else if (lib->type != kValueVoid && lib->type != kValueNull && !ValueToIntegerChecked(v, lib, &n)) {
            return;
        }
        // Zero passes, as no library named. In a movie with 3 cast libraries 0 to 3 are accepted,
        // while -1 and 4 raise the class's missing error.
        if (n < 0 || n > libs) {
            RaiseErrorWithValue(v, rule.missing, memberOperand->type, memberOperand->data);
            return;
        }
        pair.castLib = static_cast<uint16_t>(n);
    }
    // The number of a member is answered whether or not it exists.
    if ((cls == 9 || cls == 10) && number == 10) {
        // Setting the number is ignored without an error.
        if (access->isSet) return;
        ValueToMemberRef(context, memberOperand, LookUpAnyMemberName, &pair);
        // The conversion reports failure through the error number, so this must be tested before
        // the pair is used.
        if (v->errorNumber != 0) return;
        DefaultMemberCastLib(context, &pair);
        *value = IntegerValue(MemberRefFromPair(pair));
        return;
    }
    ValueToMemberRef(context, memberOperand, LookUpAnyMemberName, &pair);
    if (v->errorNumber != 0) return;
    // Must come before the range test, which refuses a pair whose cast library is still 0.
    DefaultMemberCastLib(context, &pair);
    // Any slot of a cast library of the movie, used or not, is a member's place.
    if (pair.castLib < 1 || pair.castLib > libs || static_cast<int16_t>(pair.member) < 1 ||
        static_cast<int16_t>(pair.member) > kMaxMemberNumber) {
        // The member number was read as signed 16 bits, so one from 32768 up counts as negative
        // and is refused here along with 0 and those above kMaxMemberNumber.
        RaiseErrorWithValue(v, rule.missing, memberOperand->type, memberOperand->data);
        return;
    }
    CastMember *m = MemberOfRef(context, pair);
    // Made from the pair and not from the member, so it also names an empty slot, as creating the
    // field below requires.
    uint32_t engine = ResolveMemberRef(context, pair);
    // A field reference to an empty slot makes it a field first.
    if ((cls == 11 || cls == 12) && m == nullptr && scope.movie != nullptr &&
        ApiCreateMember(scope.movie, scope.player, engine, kMemberTypeField, nullptr, 0, nullptr, 0, 0))
        m = MemberOfRef(context, pair);
    // Past the last member of its cast library there is no member to ask,
    // even for the classes that take any kind.
    CastLib *lib = scope.record != nullptr ? MovieCastLib(scope.record, pair.castLib) : nullptr;
    // An empty slot below the last member passes with a null member, which is why later lines test
    // for null. If the last member is 12, empty slot 7 goes on and slot 13 raises the missing
    // error.
    if (m == nullptr && rule.kind == -1 &&
        (lib == nullptr || static_cast<int16_t>(pair.member) > CastLibLastMember(lib))) {
        RaiseErrorWithValue(v, rule.missing, memberOperand->type, memberOperand->data);
        return;
    }
    if (!KindFits(rule, m)) {
        // The field classes give their wrong-kind error, 37, even for an empty slot, which they
        // reach when no field could be made there.
        RaiseErrorWithValue(v, m == nullptr && rule.kind != -2 ? rule.missing : rule.wrongKind, memberOperand->type,
                            memberOperand->data);
        return;
    }
    // Classes 9 and 10 accept any kind, so a text property can reach a member that is not a text
    // one. With the chunk class that is an error; otherwise the property is asked under another
    // name.
    if ((cls == 9 || cls == 10) && TextProperty(number) && !(m != nullptr && IsTextMemberType(m->type))) {
        if (cls == 10) {
            RaiseErrorWithValue(v, kErrNotAField, memberOperand->type, memberOperand->data);
            return;
        }
        // These names differ from PropertyName's: number 5 asks for "lineHeight" here and for
        // "textHeight" there.
        const char *name = number == 3   ? "fontStyle"
                           : number == 4 ? "font"
                           : number == 5 ? "lineHeight"
                           : number == 6 ? "alignment"
                           : number == 7 ? "fontSize"
                                         : "foreColor";
        RaiseAnswer(context, MemberPropForScript(context, engine, access->isSet, InternCName(name), value), nullptr);
        return;
    }
    if (number == 10) {
        // The bare number within the cast library, unlike classes 9 and 10 above, which answer the
        // whole reference.
        if (!access->isSet) *value = IntegerValue(static_cast<int16_t>(pair.member));
        return;
    }
    // Size, duration and type cannot be set; the attempt is ignored without an error.
    if (access->isSet && (number == 11 || number == 13 || number == 19)) return;
    const bool runs = cls == 20 || cls == 21;
    // Script text takes this route even without a chunk and then covers the whole text. Classes 10
    // and 12 need a chunk to come here.
    if ((runs || (ChunkClass(cls) && access->ranges != nullptr)) && RangedProperty(number)) {
        int32_t from = kFirstTextRange, to = kWholeTextEnd;
        if (ChunkClass(cls) && access->ranges != nullptr &&
            !ChunkRangeOf(context, engine, cls, access->ranges, &from, &to))
            return;
        // Script text keeps its styles in runs; a field's are the field's own.
        if (runs ? RunForm(context, engine, pair.castLib, number, access->isSet, from, to, value)
                 : FieldRangeForm(context, engine, number, access->isSet, from, to, value))
            return;
    } else if ((cls == 9 || cls == 11) && number == 3 && m != nullptr && IsTextMemberType(m->type)) {
        // The style of a whole field also uses the range form: a get reads it at the first
        // character, and a set replaces the old face bits.
        if (FieldRangeForm(context, engine, number, access->isSet, kFirstTextRange, kWholeTextEnd, value)) return;
    }
    const char *name = PropertyName(number);
    if (name == nullptr) {
        RaiseError(v, kErrPropertyNotFound);
        return;
    }
    // Reading the text is left to the general property; setting it is refused for members that are
    // not text members, scripts included.
    if (number == 2 && access->isSet && !(m != nullptr && IsTextMemberType(m->type))) {
        RaiseErrorWithValue(v, kErrNotAField, memberOperand->type, memberOperand->data);
        return;
    }
    RaiseAnswer(context, MemberPropForScript(context, engine, access->isSet, InternCName(name), value), nullptr);
}

} // namespace

// Adds up one bit for each style word: "bold,underline" gives 1 + 4 = 5. An unknown word raises
// error 38 yet returns 0 and leaves the output unwritten, so callers must test the error number as
// well.
SnvResult TextToStyleBits(ValueContext *ctx, const ScriptValue *value, uint16_t *out) {
    if (value == nullptr ||
        (value->type != kValueShortString && value->type != kValueString && value->type != kValueOldString))
        return kNotAString;
    uint32_t sum = 0;
    for (const std::string &word : WordsOf(value)) {
        if (word == ",") continue;
        const SymbolId s = LookUpName(word.data(), word.size());
        if (s == kSymPlain) {
            // Plain drops the styles before it but not those after: "bold,plain,italic" gives 2.
            sum = 0;
        } else if (s >= kSymBold && s <= kSymExtend) {
            sum += 1u << (s - kSymBold);
        } else {
            RaiseErrorWithValue(ctx, kErrTextStyle, value->type, value->data);
            return 0;
        }
    }
    *out = static_cast<uint16_t>(sum);
    return 0;
}

// The reverse of TextToStyleBits: 5 gives "bold,underline". Bits above the seventh are ignored,
// and with none of the seven set the text is "plain".
SnvResult StyleBitsToText(ValueContext *ctx, uint32_t bits, ScriptValue *out) {
    std::string text;
    for (int32_t i = 0; i < 7; ++i) {
        if ((bits & (1u << i)) == 0) continue;
        if (!text.empty()) text += ",";
        text += kStyleWords[i];
    }
    if (text.empty()) text = "plain";
    return MakeStringValue(ctx, text.data(), text.size(), out) ? 0 : SNV_E_OUT_OF_MEMORY;
}

// Looks at the first word alone: -1 is right, 1 is center, and another word gives 0, left, without
// an error.
SnvResult TextToAlignment(ValueContext *, const ScriptValue *value, int16_t *out) {
    if (value == nullptr || !ValueIsString(value->type)) return kNotAString;
    std::vector<std::string> words = WordsOf(value);
    const SymbolId first = words.empty() ? -1 : LookUpName(words[0].data(), words[0].size());
    *out = first == LookUpName("right", 5) ? -1 : first == LookUpName("center", 6) ? 1 : 0;
    return 0;
}

// Codes other than -1 and 1 answer "left".
SnvResult AlignmentToText(ValueContext *ctx, int32_t alignment, ScriptValue *out) {
    const char *text = alignment == -1 ? "right" : alignment == 1 ? "center" : "left";
    return MakeStringFromCString(ctx, text, out) ? 0 : SNV_E_OUT_OF_MEMORY;
}

void InstallPropertyBridges(void) {
    SetThePropertyClass(kPropClassEngine, EngineClass);
    SetThePropertyClass(kPropClassSprite, SpriteClass);
    // One handler takes the whole span of member classes and tells them apart by the class number
    // in the access.
    for (int32_t cls = kPropClassMember; cls <= kPropClassLast; ++cls) SetThePropertyClass(cls, MemberClass);
}
