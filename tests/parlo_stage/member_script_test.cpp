// Member properties, member methods and member operations as a movie's
// scripts see them. The rows reach them through small built-ins of the test:
// memberProp(m, #p) and setMemberProp(m, #p, v) by name, memberCall(m,
// #method, args...) for the methods, newMember(m, #type) and memberOp(#op,
// m, ...) for the operations. A failing answer is raised as the runtime
// error scripts get for it.
#include <cstdio>

#include "cast/script_members.h"
#include "parlo/player/member_methods.h"
#include "parlo/player/member_object_props.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/member_props.h"
#include "parlo/player/sprite_props.h"
#include "parlo/player/style_runs.h"
#include "parlo/values/list.h"

#include "platform/image.h"
#include "platform/video.h"
#include "support/video_writer.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Arguments are numbered from 1, and a number past the last one gives null. ArgCount and the
// optional third argument of newMember both depend on that null.
ScriptValue *ArgOf(ExecContext *c, int32_t n) { return BuiltinArg(&c->values, n); }
// Probes upward from argument 1 until ArgOf gives null, so the answer covers everything the script
// passed, the member and the method symbol included. MemberCall takes those two off again:
// memberCall(1, #getPixel, 3, 2) counts 4 here and leaves 2 for the method.
int32_t ArgCount(ExecContext *c) {
    int32_t n = 0;
    while (ArgOf(c, n + 1) != nullptr) ++n;
    return n;
}

// The common way out: every path through the built-ins below ends in exactly one call of this. A
// null value means the built-in answers with nothing, which is how the setter and the failing
// paths leave. The return to the script engine is made after an error was raised as well, so a
// handler must not return without coming through here.
void Finish(ExecContext *c, uint32_t status, ScriptValue *value) {
    // An error already pending is kept, so a more exact error raised deeper down is not replaced
    // by the one translated from the status. Otherwise the status becomes the number the rows
    // expect: the 0x800407D6 that StandInObjects answers for a set shows up as error 57 in the
    // Refused row.
    if (status != 0 && c->values.state != kStateError) RaiseError(&c->values, ZemResultToError(status));
    ReturnFromBuiltin(&c->values, value);
}

// Finds the movie through the sprite scope of the running context and answers null when there is
// no such scope. Only the operations that need the movie itself ask for it: a destination in a
// named cast library, and the frame's transition channel.
EngineMovie *MovieOf(ExecContext *c) {
    SpriteScope s;
    return SpriteScopeOf(c, &s) ? s.movie : nullptr;
}

// Resolves argument n to a member reference. When this answers false the callers finish with
// status 0 and no value, so they add no error of their own and whatever the resolver raised is
// what the script gets.
bool Ref(ExecContext *c, int32_t n, uint32_t *ref) { return ResolveScriptMemberRef(c, ArgOf(c, n), nullptr, ref) != 0; }

// Reads one property by symbol. The 0 passed after the reference asks for a read, where
// MemberPropSet passes 1 to the same function, so both directions go through one entry and share
// its checks and errors.
void MemberPropGet(ExecContext *c) {
    uint32_t ref = 0;
    if (!Ref(c, 1, &ref)) return Finish(c, 0, nullptr);
    ScriptValue value = IntegerValue(0);
    const uint32_t status = MemberPropForScript(c, ref, 0, ValueInt(*ArgOf(c, 2)), &value);
    // The value is handed on only for status 0. On a failure it may still be the integer 0 it
    // started as, and returning that would look like a real answer.
    Finish(c, status, status == 0 ? &value : nullptr);
}
// Writes one property and answers with no value, so rows call it as a statement. To see what was
// stored they read it back with memberProp, which is what MSET_GET writes out.
void MemberPropSet(ExecContext *c) {
    uint32_t ref = 0;
    if (!Ref(c, 1, &ref)) return Finish(c, 0, nullptr);
    // Works on a local copy of the value, because the shared entry takes a pointer it can also
    // write through when reading.
    ScriptValue value = *ArgOf(c, 3);
    Finish(c, MemberPropForScript(c, ref, 1, ValueInt(*ArgOf(c, 2)), &value), nullptr);
}
// Calls a member method by symbol. A method the member lacks and a missing or wrong argument come
// back as a status, which Finish raises: the rows expect 28 for an unknown method and 22 for
// linkAs without its path.
void MemberCall(ExecContext *c) {
    uint32_t ref = 0;
    if (!Ref(c, 1, &ref)) return Finish(c, 0, nullptr);
    // The member and the method symbol are not the method's own arguments. memberCall(1,
    // #getPixel, 3, 2) has four arguments, so count is 2 and the method's arguments start at
    // argument 3. With memberCall(10, #trackType) count is 0 and the method gets a null pointer
    // instead of the address of an argument that is not there.
    const int32_t count = ArgCount(c) - 2;
    ScriptValue result = VoidValue();
    const uint32_t status =
        CallMemberMethod(c, ref, ValueInt(*ArgOf(c, 2)), count > 0 ? ArgOf(c, 3) : nullptr, count, &result);
    // As with a property read, the result reaches the script only when the call succeeded. A
    // method that succeeds without setting it answers void, the value it was given at the start.
    Finish(c, status, status == 0 ? &result : nullptr);
}
// newMember(slot, #type) answers the result code (0 done).
void NewMember(ExecContext *c) {
    // The slot number goes through ValueToInteger and not through Ref, so that slots no member can
    // have, such as 0 or 32001, still reach NewMemberOfType and its own refusal can be tested.
    int32_t packed = 0;
    ValueToInteger(&c->values, ArgOf(c, 1), &packed);
    // The slot is named as given, without checks: a number alone is in cast
    // library 1, a third argument names another library by its engine number.
    uint32_t first = 0;
    // Resolves the plain number 1 just to learn which engine number the first cast library has.
    // The number is read off a real reference because the engine's numbering need not match the
    // one scripts use.
    ScriptValue one = IntegerValue(1);
    ResolveScriptMemberRef(c, &one, nullptr, &first);
    int32_t lib = MemberRefCastLib(first);
    // A third argument replaces the library found above and is not checked here. newMember(14,
    // #field, 0) and newMember(1, #field, 7) therefore arrive with libraries 0 and 7, and both
    // rows expect the same refusal from the engine.
    if (ArgOf(c, 3) != nullptr) ValueToInteger(&c->values, ArgOf(c, 3), &lib);
    const uint32_t ref = MakeMemberRef(static_cast<uint32_t>(lib), packed);
    // The result code is unsigned and is turned into a signed script integer, so failures print as
    // negative numbers: 0x800407D8 reads as -2147219496, the answer for a bad slot or type, and
    // 0x80040BC4 as -2147218492, the answer for a bad library.
    ScriptValue answer = IntegerValue(static_cast<int32_t>(NewMemberOfType(c, ref, ValueInt(*ArgOf(c, 2)))));
    // Status 0 is passed even when no member was made, because the code itself is the answer. That
    // is why the rows for bad slots expect printed output and error -1 rather than a raised error.
    Finish(c, 0, &answer);
}
// memberOp(#op, m [, destination | path]) answers the operation's integer.
void MemberOp(ExecContext *c) {
    // The operation is compared as a symbol id, which works because interning the same name gives
    // the same id.
    const SymbolId op = ValueInt(*ArgOf(c, 1));
    uint32_t ref = 0;
    // The member is resolved before the operation is looked at, so every operation needs a member
    // that resolves as argument 2, even those that make no use of it. That is why rows write
    // memberOp(#frameTransition, 1) and memberOp(#focus, 2, 4).
    if (!Ref(c, 2, &ref)) return Finish(c, 0, nullptr);
    const auto is = [op](const char *name) { return InternCName(name) == op; };
    // A destination of castLib * 65536 + member names another library.
    auto destination = [&]() -> uint32_t {
        // Turns argument 3 into a reference. For 2 * 65536 + 7 = 131079 the upper half picks
        // library 2 and the lower half member 7. A number up to 65535 stays whole and means a slot
        // in the source member's own library, which also lets 65535 through unchanged as the
        // request for the next free slot. An upper half that finds no library falls back to the
        // same form.
        int32_t n = 0;
        ValueToInteger(&c->values, ArgOf(c, 3), &n);
        // The upper half is the library's number as scripts count it within the movie. The
        // reference needs the engine's number, so the library is looked up and its number field
        // used in place of n >> 16.
        CastLib *lib = n > 0xFFFF ? MovieCastLib(MovieOf(c)->record, n >> 16) : nullptr;
        return lib != nullptr ? MakeMemberRef(lib->number, n & 0xFFFF) : MakeMemberRef(MemberRefCastLib(ref), n);
    };
    // Copies the text into a string of its own before the value is unlocked, since the pointer is
    // only to be used while the lock is held. A null pointer is read as empty text.
    auto text = [&](int32_t n) {
        ScriptValue v = *ArgOf(c, n);
        size_t length = 0;
        const char *p = StringValueLock(&v, &length);
        std::string s(p != nullptr ? p : "", length);
        StringValueUnlock(&v);
        return s;
    };
    // Stays 0 for an operation that has no result of its own, such as #focus, and for a symbol
    // that matches none of the branches. A misspelt operation in a row therefore answers 0 and
    // raises nothing.
    int32_t answer = 0;
    // The destination and text helpers are called only inside the branches that use them. #erase
    // or #findEmpty thus does not touch a third argument, which the script did not pass.
    if (is("move")) answer = MoveMemberTo(c, ref, destination());
    else if (is("duplicate")) answer = DuplicateMemberTo(c, ref, destination());
    else if (is("erase")) answer = EraseMemberForScript(c, ref);
    else if (is("findEmpty")) answer = FindEmptyMemberSlot(c, ref);
    else if (is("import")) answer = ImportFileIntoMemberForScript(c, ref, text(3).c_str(), 5);
    else if (is("copy")) answer = CopyMemberToClipboardForScript(c, ref);
    else if (is("paste")) answer = PasteClipboardToMember(c, ref);
    else if (is("puppetTransition")) answer = PuppetChannelWithMember(c, ref);
    else if (is("frameTransition")) {
        // The member number of the current frame's transition channel.
        uint32_t words[4] = {0, 0, 0, 0};
        // The channel's property comes back in an array of words, of which only the first is used.
        // It is a whole member reference, so the next line cuts it down to the member number:
        // after member 11 was made the puppet transition the row expects 11.
        GetFrameChannelProp(MovieOf(c), nullptr, 2, words);
        answer = MemberRefMember(words[0]);
    } else if (is("focus")) {
        // The keyboard focus to the channel given, as keyboardFocusSprite sets it.
        int32_t channel = 0;
        // The channel is argument 3 because argument 2 is always the member. In the SelectedText
        // row memberOp(#focus, 2, 4) names channel 4, where MemberFixtureMovie shows the field.
        ValueToInteger(&c->values, ArgOf(c, 3), &channel);
        SetKeyboardFocusSpriteProp(c, channel);
    } else if (is("selectedText")) {
        // Answers a string, so it leaves through its own Finish instead of falling through to the
        // integer at the end. The text belongs to the field that has the keyboard focus, not to
        // the member passed, which is why the row sets the focus first and expects an empty string
        // before that.
        std::string selected;
        ScriptValue out = VoidValue();
        GetFieldSelectedTextForScript(c, &selected);
        MakeStringValue(&c->values, selected.data(), selected.size(), &out);
        return Finish(c, 0, &out);
    } else if (is("selectRange")) {
        // The two ends are offsets between characters, counted from 0, with the second one not
        // included. In "hello world" the range 6 to 11 selects "world", and 3 to 3 selects
        // nothing.
        int32_t a = 0, b = 0;
        ValueToInteger(&c->values, ArgOf(c, 3), &a);
        ValueToInteger(&c->values, ArgOf(c, 4), &b);
        answer = SetFieldSelectionRangeForScript(c, ref, a, b);
    } else if (is("replace")) {
        // The range counts like that of #selectRange. Replacing 0 to 5 of "hello world" by "HELLO"
        // gives "HELLO world", and replacing 5 to 11 by an empty text then leaves "HELLO", so an
        // empty replacement deletes.
        int32_t a = 0, b = 0;
        ValueToInteger(&c->values, ArgOf(c, 3), &a);
        ValueToInteger(&c->values, ArgOf(c, 4), &b);
        // Held in a named string because the call takes a pointer and a length separately, and
        // both must come from the same text while it is still alive.
        const std::string with = text(5);
        answer = ReplaceFieldRangeForScript(c, ref, a, b, with.data(), with.size());
    }
    ScriptValue result = IntegerValue(answer);
    Finish(c, 0, &result);
}

// Given to Load by the tests in this file, which makes these names known to the movie's scripts. A
// test that loads a movie without the table cannot use memberProp and the others in its rows.
const std::vector<BuiltinSpec> kMemberBuiltins = {

    {"memberProp", reinterpret_cast<void *>(&MemberPropGet), 0, "*"},
    {"setMemberProp", reinterpret_cast<void *>(&MemberPropSet), 0, "*"},
    {"memberCall", reinterpret_cast<void *>(&MemberCall), 0, "*"},
    {"newMember", reinterpret_cast<void *>(&NewMember), 0, "*"},
    {"memberOp", reinterpret_cast<void *>(&MemberOp), 0, "*"},
};

// The stage movie with the field shown in channel 4.
FixtureMovie MemberFixtureMovie() {
    // Starts from the common stage movie, whose members 1 to 3 the rows rely on: the bitmap
    // "Ball", the field "Title" and the shape "Box". Slots from 4 on are free, so rows that make
    // members use higher numbers and the free-slot rows expect 4.
    FixtureMovie m = StageFixtureMovie();
    // Puts field member 2 on the stage in channel 4 with its box starting at (10, 60). The rows on
    // character places, line positions and the edited selection need the field to be shown, and
    // their expected points, such as point(10, 72) for the first character, are counted from this
    // corner. Moving the sprite changes those answers.
    FixtureSprite field{4, 1, 4, 1, 2, 60, 10, 40, 100, 0};
    field.type = 16;
    m.sprites.push_back(field);
    return m;
}

// With `image`, member 1 gets a blank 12 x 12 image of depth 8 before the row runs.
void RunRows(const StageScriptCase *rows, size_t count, bool image = false,
             const FixtureMovie &movie = MemberFixtureMovie()) {
    for (size_t i = 0; i < count; ++i) {
        const StageScriptCase &row = rows[i];
        // Each row gets a freshly loaded movie, so nothing a script changes reaches the next one.
        // One row can erase or move member 3 and the next still finds it in place, and rows can be
        // added or reordered freely.
        StageMovie m;
        // A failed load leaves RunRows at once and the remaining rows are not run. The checks on
        // output and error further down only record a failure and go on to the next row.
        ASSERT_TRUE(m.Load(movie, kMemberBuiltins)) << row.name;
        if (image) {
            // The fixture's own bitmap has depth 1, as the DepthReadOnly row shows. The pixel and
            // crop rows want a known, blank image they can draw into, so the member is given one
            // before the script starts.
            KvlImage *pixels = KvlImageNew(12, 12, 8);
            SnvMemberValue v{};
            // The image travels as a pointer stored in the first word of the general member value,
            // and the other words stay zero from the initialiser.
            v.word[0] = reinterpret_cast<SnvWord>(pixels);
            // Builds the reference by hand: the member number sits in the upper 16 bits and the
            // library's engine number in the lower ones, so library number 1 would give
            // 0x00010001. This is the reverse of the form scripts use, where the library is the
            // upper half, so the two must not be mixed up.
            const uint32_t ball = static_cast<uint32_t>(MovieCastLib(m.movie->record, 1)->number) | 1u << 16;
            ASSERT_EQ(SetMemberProp(m.movie, nullptr, ball, 57, &v), 1) << row.name;
            // This function's hold on the image ends here, before the script runs. What the row
            // then reads and draws on has to be the member's own.
            KvlImageDispose(pixels);
        }
        // Output is compared for failing rows too. What a script printed before its error still
        // counts: DepthReadOnly expects both the line "-- 1" and error 57.
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        // Read after Run, since it is that run's error. -1 stands for a run that raised none.
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// Writes two script lines, one that sets a property and one that prints what it reads back. The
// arguments are turned into text as they stand, so a value in quotes keeps its quotes in the
// script, and point(3, 4) counts as one argument because its comma is inside parentheses. Each use
// adds one line to the output the row expects.
#define MSET_GET(m, prop, value)                                                                                       \
    "  setMemberProp(" #m ", #" #prop ", " #value ")\n  put memberProp(" #m ", #" #prop ")\n"

// Properties of each member type that the first tables did not reach.
const StageScriptCase kTypeProps[] = {
    // Bitmaps.
    {"ImageCompression", "on main\n  put memberProp(1, #imageCompression)\nend", "-- #movieSetting\n", -1},
    {"ImageCompressionOtherSymbol", "on main\n  setMemberProp(1, #imageCompression, #zip)\nend", "", 61},
    {"ImageQualityTooHigh", "on main\n  setMemberProp(1, #imageQuality, 101)\nend", "", 61},
    {"ImageQualityNegative", "on main\n  setMemberProp(1, #imageQuality, -1)\nend", "", 61},
    {"Dither", "on main\n" MSET_GET(1, dither, 5) MSET_GET(1, dither, 0) "end", "-- 1\n-- 0\n", -1},
    {"UseAlpha", "on main\n" MSET_GET(1, useAlpha, 1) "end", "-- 1\n", -1},
    // The record keeps "keep white space": the property reads it inverted.
    {"TrimWhiteSpace", "on main\n" MSET_GET(1, trimWhiteSpace, 0) MSET_GET(1, trimWhiteSpace, 1) "end", "-- 0\n-- 1\n",
     -1},
    {"AlphaThresholdLowByte", "on main\n" MSET_GET(1, alphaThreshold, 300) "end", "-- 44\n", -1},
    {"CenterRegPoint", "on main\n" MSET_GET(1, centerRegPoint, 1) "  put memberProp(1, #regPoint)\nend",
     "-- 1\n-- point(0, 0)\n", -1},
    {"DepthReadOnly", "on main\n  put memberProp(1, #depth)\n  setMemberProp(1, #depth, 8)\nend", "-- 1\n", 57},
    {"PaletteBuiltIn", "on main\n  put memberProp(1, #palette)\n" MSET_GET(1, palette, -3) "end", "-- -1\n-- -3\n", -1},
    // A palette member must be a palette.
    {"PaletteNotAPalette", "on main\n  setMemberProp(1, #palette, 3)\nend", "", 61},
    {"PaletteHuge", "on main\n  setMemberProp(1, #palette, 2000000000)\nend", "", 61},
    {"PaletteUnknownBuiltIn", "on main\n  setMemberProp(1, #palette, -50)\n  put memberProp(1, #palette)\nend", "", 61},
    {"PictureNeedsAPicture", "on main\n  setMemberProp(1, #picture, 5)\nend", "", 18},
    // Fields and buttons.
    {"FieldForeColor", "on main\n" MSET_GET(2, foreColor, 6) "end", "-- 6\n", -1},
    {"FieldColorObject", "on main\n  setMemberProp(2, #color, rgb(10, 20, 30))\n  put memberProp(2, #color)\nend",
     "-- rgb( 10, 20, 30 )\n", -1},
    {"FieldColorNeedsAColor", "on main\n  setMemberProp(2, #color, 3)\nend", "", 105},
    {"FieldBgColor", "on main\n  setMemberProp(2, #bgColor, rgb(200, 100, 0))\n  put memberProp(2, #bgColor)\nend",
     "-- rgb( 200, 100, 0 )\n", -1},
    {"FieldSelectionOrdered", "on main\n  setMemberProp(2, #selection, [9, 4])\n  put memberProp(2, #selection)\nend",
     "-- [4, 9]\n", -1},
    // Anything but a list of two integers changes nothing.
    {"FieldSelectionIgnored",
     "on main\n  setMemberProp(2, #selection, [2, 3])\n  setMemberProp(2, #selection, [1, 2, 3])\n"
     "  setMemberProp(2, #selection, 7)\n  put memberProp(2, #selection)\nend",
     "-- [2, 3]\n", -1},
    {"FieldAutoTab", "on main\n" MSET_GET(2, autoTab, 1) "end", "-- 1\n", -1},
    {"FieldPageHeightReadOnly", "on main\n  setMemberProp(2, #pageHeight, 3)\nend", "", 57},
    {"ButtonTypeOfAField", "on main\n  put memberProp(2, #buttonType)\nend", "", 55},
    // Every member.
    {"Size", "on main\n  put memberProp(3, #size) > 0\nend", "-- 1\n", -1},
    {"SizeReadOnly", "on main\n  setMemberProp(3, #size, 1)\nend", "", 57},
    {"Loaded", "on main\n" MSET_GET(2, loaded, 1) "end", "-- 1\n", -1},
    {"ModifiedByNone", "on main\n  put memberProp(1, #modifiedBy)\nend", "-- \"\"\n", -1},
    {"ModifiedByReadOnly", "on main\n  setMemberProp(1, #modifiedBy, \"me\")\nend", "", 57},
    {"CreationDateNone", "on main\n  put memberProp(1, #creationDate)\nend", "-- <Null>\n", -1},
    {"ThumbnailNone", "on main\n  put memberProp(1, #thumbnail)\n  setMemberProp(1, #thumbnail, 0)\nend", "-- 0\n", -1},
    {"ThumbnailNeedsAPicture", "on main\n  setMemberProp(1, #thumbnail, \"x\")\nend", "", 121},
    {"FileNameOfAnUnlinkedMember", "on main\n  put memberProp(3, #fileName)\nend", "-- \"\"\n", -1},
    // Relinking an unlinked member imports the file: a missing file fails
    // with "the result" -1 and leaves the member as it was.
    {"FileNameMissingFile",
     "on main\n  setMemberProp(1, #fileName, \"/nonexistent/none.bmp\")\n  put the result\n  put memberProp(1, #name), "
     "memberProp(1, #type)\nend",
     "-- -1\n-- \"Ball\" #bitmap\n", -1},
    {"FileNameNeedsText", "on main\n  setMemberProp(1, #fileName, [])\n  put the result\nend", "", 10},
    {"CastTypeOfAShape", "on main\n  put memberProp(3, #castType), memberProp(3, #type)\nend", "-- #shape #shape\n",
     -1},
};

// Runs without the blank image, so member 1 is the fixture's own bitmap here. A value read back is
// not always the value set: an alpha threshold of 300 keeps its low byte, 300 - 256 = 44, a dither
// of 5 reads as 1, and a selection of [9, 4] comes back in order as [4, 9].
TEST(MemberScript, TypePropertiesRoundTripOrAnswerTheirError) {
    RunRows(kTypeProps, sizeof kTypeProps / sizeof kTypeProps[0]);
}

// Members made by the scripts themselves: digital video, sound, transition,
// script and film loop.
const StageScriptCase kNewMembers[] = {
    {"NewVideo", "on main\n  put newMember(10, #digitalVideo)\n  put memberProp(10, #type)\nend",
     "-- 0\n-- #digitalVideo\n", -1},
    {"VideoFlags",
     "on main\n  newMember(10, #digitalVideo)\n" MSET_GET(10, controller, 1) MSET_GET(10, directToStage, 1)
         MSET_GET(10, pausedAtStart, 1) MSET_GET(10, preload, 1) MSET_GET(10, controller, 0) "end",
     "-- 1\n-- 1\n-- 1\n-- 1\n-- 0\n", -1},
    // `video` is the "video off" bit read the other way round.
    {"VideoOff", "on main\n  newMember(10, #digitalVideo)\n" MSET_GET(10, video, 0) MSET_GET(10, video, 1) "end",
     "-- 0\n-- 1\n", -1},
    {"FrameRates",
     "on main\n  newMember(10, #digitalVideo)\n  put memberProp(10, #frameRate)\n" MSET_GET(10, frameRate, 15)
         MSET_GET(10, frameRate, -2) MSET_GET(10, frameRate, -1) MSET_GET(10, frameRate, 0) "end",
     "-- 0\n-- 15\n-- -2\n-- -1\n-- 0\n", -1},
    // A fixed rate keeps the other flags.
    {"FrameRateKeepsFlags",
     "on main\n  newMember(10, #digitalVideo)\n  setMemberProp(10, #controller, 1)\n  setMemberProp(10, #frameRate, "
     "30)\n"
     "  put memberProp(10, #controller), memberProp(10, #frameRate)\nend",
     "-- 1 30\n", -1},
    {"FrameRateOutOfRange", "on main\n  newMember(10, #digitalVideo)\n  setMemberProp(10, #frameRate, 2000000000)\nend",
     "", 61},
    {"FrameRateBelowMinusTwo", "on main\n  newMember(10, #digitalVideo)\n  setMemberProp(10, #frameRate, -3)\nend", "",
     61},
    {"VideoWithoutAFile",
     "on main\n  newMember(10, #digitalVideo)\n  put memberProp(10, #duration), memberProp(10, #tracks)\n"
     "  put memberProp(10, #cuePointNames), memberProp(10, #digitalVideoType)\nend",
     "-- 0 0\n-- [] #videoForWindows\n", -1},
    {"VideoDurationReadOnly", "on main\n  newMember(10, #digitalVideo)\n  setMemberProp(10, #duration, 5)\nend", "",
     57},
    {"VideoFilmLoopPart",
     "on main\n  newMember(10, #digitalVideo)\n" MSET_GET(10, loop, 1) MSET_GET(10, sound, 0) "end", "-- 1\n-- 0\n",
     -1},
    {"VideoTrackMethods",
     "on main\n  newMember(10, #digitalVideo)\n  put memberCall(10, #trackCount), memberCall(10, #trackType, 1)\n"
     "  put memberCall(10, #trackStartTime, 1)\nend",
     "-- 0 <Void>\n-- 0\n", -1},
    {"VideoTrackMethodNeedsTrack", "on main\n  newMember(10, #digitalVideo)\n  put memberCall(10, #trackType)\nend", "",
     22},
    {"TransitionDuration",
     "on main\n  newMember(11, #transition)\n" MSET_GET(11, duration, 500) MSET_GET(11, chunkSize, 4) "end",
     "-- 500\n-- 4\n", -1},
    {"ScriptType", "on main\n  newMember(12, #script)\n" MSET_GET(12, scriptType, #parent) "end", "-- #parent\n", -1},
    {"ScriptTypeOtherSymbol", "on main\n  newMember(12, #script)\n  setMemberProp(12, #scriptType, #oval)\nend", "",
     97},
    {"SoundLoop",
     "on main\n  newMember(13, #sound)\n" MSET_GET(13, loop, 0) "  put memberProp(13, #cuePointTimes)\nend",
     "-- 0\n-- []\n", -1},
    {"SoundFactsReadOnly", "on main\n  newMember(13, #sound)\n  setMemberProp(13, #sampleRate, 5)\nend", "", 57},
    // Creation: bad slots and types.
    {"NewMemberPastTheLimit", "on main\n  put newMember(32001, #field)\nend", "-- -2147219496\n", -1},
    {"NewMemberZero", "on main\n  put newMember(0, #field)\nend", "-- -2147219496\n", -1},
    {"NewMemberOfNoType", "on main\n  put newMember(14, #zork)\nend", "-- -2147219496\n", -1},
    {"NewMemberCastLibZero", "on main\n  put newMember(14, #field, 0)\nend", "-- -2147218492\n", -1},
    {"NewMemberMissingCastLib", "on main\n  put newMember(1, #field, 7)\nend", "-- -2147218492\n", -1},
};

// Every row makes the members it needs, since none are left from the row before. A row that calls
// newMember without put drops its result code, so a failed creation would only show in the
// property lines that follow it.
TEST(MemberScript, MembersMadeByScripts) { RunRows(kNewMembers, sizeof kNewMembers / sizeof kNewMembers[0]); }

// Moving, duplicating, erasing and the free-slot search.
const StageScriptCase kOperations[] = {
    {"Move", "on main\n  put memberOp(#move, 3, 20)\n  put memberProp(20, #name), memberProp(3, #type)\nend",
     "-- 20\n-- \"Box\" #empty\n", -1},
    // 65535 takes the first free slot from member 1: 4.
    {"MoveToNextFree", "on main\n  put memberOp(#move, 3, 65535)\n  put memberProp(4, #name)\nend",
     "-- 4\n-- \"Box\"\n", -1},
    {"MoveToMemberZero", "on main\n  put memberOp(#move, 3, 0)\n  put memberProp(3, #name)\nend", "-- -1\n-- \"Box\"\n",
     -1},
    {"MoveToItself", "on main\n  put memberOp(#move, 3, 3)\n  put memberProp(3, #name)\nend", "-- 3\n-- \"Box\"\n", -1},
    {"MovePastTheLimit", "on main\n  put memberOp(#move, 3, 40000)\nend", "-- -1\n", -1},
    {"Duplicate",
     "on main\n  put memberOp(#duplicate, 2, 9)\n  put memberProp(9, #text), memberProp(9, #name)\n"
     "  setMemberProp(9, #text, \"copy\")\n  put memberProp(2, #text)\nend",
     "-- 9\n-- \"hello world\" \"Title\"\n-- \"hello world\"\n", -1},
    {"DuplicateToNextFree", "on main\n  put memberOp(#duplicate, 1, 65535), memberProp(4, #type)\nend",
     "-- 4 #bitmap\n", -1},
    {"DuplicateOntoItself", "on main\n  put memberOp(#duplicate, 1, 1)\nend", "-- -1\n", -1},
    {"Erase", "on main\n  put memberOp(#erase, 3)\n  put memberProp(3, #type)\n  put memberOp(#erase, 3)\nend",
     "-- 0\n-- #empty\n-- -1\n", -1},
    {"FindEmpty", "on main\n  put memberOp(#findEmpty, 1), memberOp(#findEmpty, 7)\nend", "-- 4 7\n", -1},
    {"ImportMissingFile",
     "on main\n  put memberOp(#import, 8, \"/nonexistent/a.bmp\")\n  put memberProp(8, #type)\nend",
     "-- 0\n-- #empty\n", -1},
    {"ReplaceFieldRange",
     "on main\n  put memberOp(#replace, 2, 0, 5, \"HELLO\")\n  put memberProp(2, #text)\n"
     "  put memberOp(#replace, 2, 5, 11, \"\")\n  put memberProp(2, #text)\nend",
     "-- 1\n-- \"HELLO world\"\n-- 1\n-- \"HELLO\"\n", -1},
    {"ReplaceNotAField", "on main\n  put memberOp(#replace, 3, 0, 1, \"x\")\nend", "-- 0\n", -1},
    {"SelectRange", "on main\n  put memberOp(#selectRange, 2, 2, 4)\n  put memberProp(2, #selection)\nend",
     "-- 1\n-- [2, 4]\n", -1},
    // The selection of the field being edited, none while no field is.
    {"SelectedText",
     "on main\n  put memberOp(#selectedText, 2)\n  set the editable of sprite 4 to 1\n  updateStage\n"
     "  memberOp(#focus, 2, 4)\n  memberOp(#selectRange, 2, 6, 11)\n  put memberOp(#selectedText, 2)\n"
     "  memberOp(#selectRange, 2, 3, 3)\n  put memberOp(#selectedText, 2)\nend",
     "-- \"\"\n-- \"world\"\n-- \"\"\n", -1},
    {"PuppetTransition",
     "on main\n  newMember(11, #transition)\n  put memberOp(#frameTransition, 1)\n  put memberOp(#puppetTransition, "
     "11)\n"
     "  put memberOp(#frameTransition, 1)\n  put memberOp(#puppetTransition, 9)\nend",
     "-- 0\n-- 1\n-- 11\n-- 0\n", -1},
    {"CopyEmptySlot", "on main\n  put memberOp(#copy, 9)\nend", "-- 1\n", -1},

};

// Moving and duplicating answer the member number of the slot that was filled, and -1 when
// refused. Moving a member onto itself is allowed and answers its own number, while duplicating
// onto itself is refused. The Duplicate row also changes the copy's text and then reads the
// original, to show that the two do not share it.
TEST(MemberScript, Operations) { RunRows(kOperations, sizeof kOperations / sizeof kOperations[0]); }

// Member methods: bitmaps, field geometry and scrolling.
const StageScriptCase kMethods[] = {
    {"GetPixelBlank",
     "on main\n  put memberProp(1, #rect), memberProp(1, #depth)\n  put memberCall(1, #getPixel, 0, 0)\nend",
     "-- rect(0, 0, 12, 12) 8\n-- 0\n", -1},
    {"SetPixel",
     "on main\n  memberCall(1, #setPixel, 3, 2, 1)\n  put memberCall(1, #getPixel, 3, 2), memberCall(1, #getPixel, 2, "
     "2)\n"
     "  put memberProp(1, #modified)\nend",
     "-- 1 0\n-- 1\n", -1},
    // Outside the image nothing is read or written.
    {"PixelOutside",
     "on main\n  memberCall(1, #setPixel, -1, 500, 1)\n  put memberCall(1, #getPixel, -1, 500), memberCall(1, "
     "#getPixel, "
     "2147483647, -2147483648)\nend",
     "-- 0 0\n", -1},
    // Arguments count the member as the first: y is argument 3.
    {"GetPixelNeedsY", "on main\n  put memberCall(1, #getPixel, 1)\nend", "", 23},
    {"GetPixelNeedsIntegers", "on main\n  put memberCall(1, #getPixel, \"a\", 1)\nend", "", 7},
    {"Crop",
     "on main\n  memberCall(1, #setPixel, 5, 6, 1)\n  memberCall(1, #crop, rect(4, 4, 10, 12))\n"
     "  put memberProp(1, #rect)\n  put memberCall(1, #getPixel, 1, 2), memberCall(1, #getPixel, 0, 0)\nend",
     "-- rect(0, 0, 6, 8)\n-- 1 0\n", -1},
    // The rect is cut to the bitmap's own.
    {"CropPastTheEdge", "on main\n  memberCall(1, #crop, rect(-5, 3, 100, 100))\n  put memberProp(1, #rect)\nend",
     "-- rect(0, 0, 12, 9)\n", -1},
    {"CropNeedsARect", "on main\n  memberCall(1, #crop, 5)\nend", "", 14},
    // The image layer makes no image without pixels: a crop to nothing is
    // refused and the bitmap stays as it was.
    {"CropOutside",
     "on main\n  memberCall(1, #crop, rect(100, 100, 200, 200))\nend\non after\n  put memberProp(1, #width)\nend", "",
     97},
    {"UnknownMethod", "on main\n  memberCall(1, #zork)\nend", "", 28},
    {"ShapeHasNoMethods", "on main\n  memberCall(3, #getPixel, 0, 0)\nend", "", 28},
    {"FieldLineHeight", "on main\n  put memberCall(2, #lineHeight, 1) > 0, memberCall(2, #lineHeight, 9)\nend",
     "-- 1 0\n", -1},
    {"FieldLineHeightNeedsLine", "on main\n  put memberCall(2, #lineHeight)\nend", "", 22},
    // A character's place is its left edge on the line's baseline; the field
    // sprite's box starts at (10, 60).
    {"FieldCharPosToLoc",
     "on main\n  updateStage\n  put memberCall(2, #charPosToLoc, 1), memberCall(2, #charPosToLoc, 3)\n"
     "  put memberCall(2, #locToCharPos, memberCall(2, #charPosToLoc, 3) + point(1, -1))\n"
     "  put memberCall(2, #locToCharPos, memberCall(2, #charPosToLoc, 1) + point(1, -1))\nend",
     "-- point(10, 72) point(25, 72)\n-- 3\n-- 1\n", -1},
    {"FieldLocToCharPosNeedsPoint", "on main\n  put memberCall(2, #locToCharPos, 4)\nend", "", 15},
    {"FieldLinePosToLocV", "on main\n  updateStage\n  put memberCall(2, #linePosToLocV, 1)\nend", "-- 60\n", -1},
    {"FieldScrollHuge",
     "on main\n  memberCall(2, #scrollByLine, 2147483647)\n  memberCall(2, #scrollByPage, -2147483648)\n"
     "  put memberProp(2, #scrollTop)\nend",
     "-- 0\n", -1},
};

// The only table run with the blank 12 x 12 image. The Crop row draws at (5, 6) and crops to
// rect(4, 4, 10, 12): the result is 6 wide and 8 high, and the pixel is found at (5 - 4, 6 - 4) =
// (1, 2). In CropPastTheEdge the rect is first cut to the bitmap, which leaves the full width of
// 12 and a height of 12 - 3 = 9.
TEST(MemberScript, Methods) { RunRows(kMethods, sizeof kMethods / sizeof kMethods[0], true); }

} // namespace

namespace {

// The compiled chunk forms: a text property of a chunk of a field's text,
// and the style runs of a member's script text, whole or a chunk of it.
#define SCRIPT_MEMBER "  newMember(12, #script)\n  setMemberProp(12, #scriptText, \"on hello\" & RETURN & \"end\")\n"
// The field rows work on "hello world" in member 2. SCRIPT_MEMBER gives member 12 the text "on
// hello", a return and "end", so word 1 is "on", word 2 is "hello" and character 3 is the space
// between them. A row that styles one chunk also reads a place outside it, to show that the change
// stops at the chunk's end.
const StageScriptCase kChunkForms[] = {
    {"FieldWordSize",
     "on main\n  set the textSize of word 2 of field 2 to 18\n  put the textSize of word 2 of field 2, the textSize of "
     "word 1 "
     "of field 2\nend",
     "-- 18 12\n", -1},
    {"MemberCharsStyle",
     "on main\n  set the textStyle of char 1 to 3 of member 2 to \"bold\"\n  put the textStyle of char 2 of member 2, "
     "the textStyle of char 4 of member 2\nend",
     "-- \"bold\" \"plain\"\n", -1},
    {"FieldLineFont", "on main\n  put the textFont of line 1 of field 2 = the textFont of field 2\nend", "-- 1\n", -1},
    {"FieldChunkForeColor",
     "on main\n  set the foreColor of word 1 of field 2 to 6\n  put the foreColor of char 2 of field 2, the foreColor "
     "of "
     "word 2 of field 2\nend",
     "-- 6 255\n", -1},
    {"ChunkOfAShape", "on main\n  put the textSize of word 1 of member 3\nend", "", 37},
    {"LineHeightOfAChunkOfAShape", "on main\n  put the textHeight of word 1 of member 3\nend", "", 37},
    {"MediaReadyReadOnly", "on main\n  setMemberProp(3, #mediaReady, 0)\nend", "", 57},
    {"ChunkOfAnEmptySlot", "on main\n  put the textSize of word 1 of member 9\nend", "", 35},
    {"ChunkNeedsText", "on main\n  set the textStyle of word 1 of field 2 to 5\nend", "", 10},
    {"ScriptRunsDefault", "on main\n" SCRIPT_MEMBER "  put the textSize of script 12, the textStyle of script 12\nend",
     "-- 12 \"plain\"\n", -1},
    {"ScriptRunChunk",
     "on main\n" SCRIPT_MEMBER "  set the textSize of word 2 of script 12 to 24\n"
     "  put the textSize of word 1 of script 12, the textSize of word 2 of script 12\nend",
     "-- 12 24\n", -1},
    // A size past what a run holds is the largest it holds.
    {"ScriptRunSizeHuge",
     "on main\n" SCRIPT_MEMBER "  set the textSize of char 1 of script 12 to 2000000000\n"
     "  put the textSize of char 1 of script 12\nend",
     "-- 32767\n", -1},
    {"ScriptRunFace",
     "on main\n" SCRIPT_MEMBER "  set the textStyle of char 1 to 2 of script 12 to \"italic\"\n"
     "  put the textStyle of char 1 of script 12, the textStyle of char 3 of script 12\nend",
     "-- \"italic\" \"plain\"\n", -1},
    {"ScriptRunFont",
     "on main\n" SCRIPT_MEMBER "  set the textFont of word 1 of script 12 to \"Courier\"\n"
     "  put the textFont of char 1 of script 12, the textFont of word 2 of script 12 = \"Courier\"\nend",
     "-- \"Courier\" 0\n", -1},
    {"ScriptRunForeColor",
     "on main\n" SCRIPT_MEMBER "  set the foreColor of word 1 of script 12 to 6\n"
     "  put the foreColor of char 1 of script 12, the foreColor of word 2 of script 12\nend",
     "-- 6 255\n", -1},
    {"ScriptRunForeColorNotAByte", "on main\n" SCRIPT_MEMBER "  set the foreColor of script 12 to 300\nend", "", 7},
    {"ScriptRunsWithoutScriptText", "on main\n  put the textSize of script 3\nend", "", 92},
    {"ScriptRunsOfAnEmptyScript", "on main\n  newMember(12, #script)\n  put the textSize of script 12\nend", "", 92},
    {"ScriptRunsOfABitmapsScript",
     "on main\n  setMemberProp(1, #scriptText, \"on hello\" & RETURN & \"end\")\n  put the textSize of script 1\nend",
     "-- 12\n", -1},
};

// Here the chunk expressions are compiled from script syntax and do not go through memberProp, so
// the rows cover the compiler's forms along with the engine behind them. The test's built-ins
// mainly serve to prepare member 12.
TEST(MemberScript, ChunkForms) { RunRows(kChunkForms, sizeof kChunkForms / sizeof kChunkForms[0]); }

} // namespace

namespace {

// linkAs reaches the script member's own linking, which writes a file only
// when the host keeps linked scripts and its security check allows the
// file: this host does neither, so nothing is written or linked.
TEST(MemberScript, LinkAsWritesNothingTheHostDidNotAllow) {
    const std::string path = TempFolder("snv-link-as") + "/linked.ls";
    // The test ends by checking that this file does not exist, so a copy left by an earlier run
    // must go first or it would be taken for one written now.
    std::remove(path.c_str());
    StageMovie m;
    ASSERT_TRUE(m.Load(MemberFixtureMovie(), kMemberBuiltins));
    // Three steps in one script: linkAs with a path answers 0, the member still reads as not
    // linked, and linkAs without a path raises an error. The third put fails before it prints, so
    // only two lines of output are expected.
    const std::string script = "on main\n" SCRIPT_MEMBER "  put memberCall(12, #linkAs, \"" + path +
                               "\")\n  put memberProp(12, #linked)\n  put memberCall(12, #linkAs)\nend";
    EXPECT_EQ(m.Run(script), "-- 0\n-- 0\n");
    EXPECT_EQ(m.Error(), 22); // the path is argument 2
    FILE *f = std::fopen(path.c_str(), "rb");
    // Failing to open the file for reading is the proof that none was written. The check does not
    // end the test, so a file that did open is still closed below.
    EXPECT_EQ(f, nullptr);
    if (f != nullptr) std::fclose(f);
}

} // namespace

namespace {

// A video member imported from a real file answers its track methods from
// the file's streams: a video of three frames at 10 a second and a sound
// track.
TEST(MemberScript, VideoTracksAreTheFilesStreams) {
    const std::string path = TempFolder("snv-video-tracks") + "/tracks.avi";
    // Passing a tone gives the file its second stream. ANewVideoMemberTakesItsFileByName writes
    // the same frames without one.
    const VideoTone tone{22050, 1, 440.0, 0.5, 0.3};
    // One colour makes one frame, so three colours at 10 frames a second last 0.3 seconds. Scripts
    // read that as 300, for the member's duration and for the stop time of track 1. If the file
    // cannot be written, the library's own message is printed with the failure.
    ASSERT_TRUE(WriteSolidColourVideo(path, 8, 6, {0xFF0000, 0x00FF00, 0x0000FF}, 10, &tone)) << KvlVideoLibraryError();
    StageMovie m;
    ASSERT_TRUE(m.Load(MemberFixtureMovie(), kMemberBuiltins));
    const std::string script =
        "on main\n  put memberOp(#import, 10, \"" + path +
        "\")\n"
        "  put memberProp(10, #type), memberProp(10, #duration)\n"
        "  put memberCall(10, #trackCount)\n  put memberCall(10, #trackType, 1), memberCall(10, #trackType, 2)\n"
        "  put memberCall(10, #trackStartTime, 1), memberCall(10, #trackStopTime, 1)\n"
        "  put memberCall(10, #trackType, 3), memberCall(10, #trackStopTime, 0)\nend";
    // Tracks are numbered from 1: the video is track 1 and the sound track 2. Track 3 does not
    // exist and its type is void, while the stop time of track 0 is 0. Neither raises an error, so
    // the script runs to its end.
    EXPECT_EQ(m.Run(script), "-- 1\n-- #digitalVideo 300\n-- 2\n-- #video #sound\n-- 0 300\n-- <Void> 0\n");
    EXPECT_EQ(m.Error(), -1);
}

// A new, empty video member is given its file by name: it links to the file
// and reads its facts from it (it answered -43 while a member linked to no
// file yet had no kind of location to take a path in).
TEST(MemberScript, ANewVideoMemberTakesItsFileByName) {
    const std::string path = TempFolder("snv-video-file-name") + "/clip.avi";
    ASSERT_TRUE(WriteSolidColourVideo(path, 8, 6, {0xFF0000, 0x00FF00, 0x0000FF}, 10)) << KvlVideoLibraryError();
    StageMovie m;
    ASSERT_TRUE(m.Load(MemberFixtureMovie(), kMemberBuiltins));
    // The member starts with an empty file name. After the first set "the result" is 0, the name
    // reads back, the member is linked, and its duration of 300 comes from the file. The second
    // set names a file that does not exist and is still taken, with "the result" 0 again. An
    // unlinked bitmap given a missing file answers -1 instead, as the FileNameMissingFile row
    // shows.
    const std::string script = "on main\n  newMember(10, #digitalVideo)\n  put memberProp(10, #fileName)\n"
                               "  setMemberProp(10, #fileName, \"" +
                               path +
                               "\")\n  put the result\n"
                               "  put memberProp(10, #fileName) = \"" +
                               path +
                               "\", memberProp(10, #type), memberProp(10, #linked)\n"
                               "  put memberProp(10, #duration)\n"
                               "  setMemberProp(10, #fileName, \"" +
                               path +
                               ".gone\")\n  put the result\n"
                               "  put memberProp(10, #fileName) = \"" +
                               path + ".gone\"\nend";
    // A linked member is relinked without looking for the file (mode 0): a
    // name that is not there yet is taken too.
    EXPECT_EQ(m.Run(script), "-- \"\"\n-- 0\n-- 1 #digitalVideo 1\n-- 300\n-- 0\n-- 1\n");
    EXPECT_EQ(m.Error(), -1);
}

// Importing and relinking read real files: a plain text file becomes a field.
TEST(MemberScript, ImportAndRelinkReadTheFile) {
    const std::string folder = TempFolder("snv-member-import");
    const std::string path = folder + "/words.txt";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // No line end is written, and the file is opened in binary mode so that nothing is translated.
    // The field's text can then be compared with exactly these characters.
    std::fputs("from a file", f);
    // Closed before any script runs, so that the text has left the stream's buffer and the import
    // finds the whole file.
    std::fclose(f);
    // The scripts are strings built at run time, because the file's path is only known here. There
    // is no error column, since both rows must run without one.
    const struct {
        const char *name;
        std::string script;
        const char *output;
    } rows[] = {
        {"ImportIntoAnEmptySlot",
         "on main\n  put memberOp(#import, 8, \"" + path + "\")\n  put memberProp(8, #type), memberProp(8, #text)\nend",
         "-- 1\n-- #field \"from a file\"\n"},
        // The field is replaced by the file's, linked to it, and keeps its name.
        {"RelinkAnUnlinkedField",
         "on main\n  setMemberProp(2, #fileName, \"" + path +
             "\")\n  put the result\n"
             "  put memberProp(2, #text), memberProp(2, #name), memberProp(2, #linked)\n"
             "  put memberProp(2, #fileName) = \"" +
             path + "\"\nend",
         "-- 0\n-- \"from a file\" \"Title\" 1\n-- 1\n"},
    };
    // Each row loads its own movie, so the field relinked in the second row is the fixture's
    // "Title" and is not affected by the import in the first.
    for (const auto &row : rows) {
        StageMovie m;
        ASSERT_TRUE(m.Load(MemberFixtureMovie(), kMemberBuiltins)) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), -1) << row.name;
    }
}

} // namespace

namespace {

// The rows the tables above leave out, each set and read back or refused.
const StageScriptCase kMoreRows[] = {
    {"FieldFont", "on main\n" MSET_GET(2, textFont, "Courier") MSET_GET(2, font, "Times") "end",
     "-- \"Courier\"\n-- \"Times New Roman\"\n", -1},
    {"FieldLineHeight", "on main\n" MSET_GET(2, lineHeight, 20) "end", "-- 20\n", -1},
    {"FieldFontSizeAndStyle", "on main\n" MSET_GET(2, fontSize, 9) MSET_GET(2, fontStyle, "underline") "end",
     "-- 9\n-- \"underline\"\n", -1},
    {"FieldAlignment", "on main\n" MSET_GET(2, alignment, "right") "end", "-- \"right\"\n", -1},
    {"FieldBoxDropShadowAndEditable", "on main\n" MSET_GET(2, boxDropShadow, 2) MSET_GET(2, editable, 1) "end",
     "-- 2\n-- 1\n", -1},
    // Far scroll positions one after the other (a fuzz finding: their distance overflowed).
    {"FieldScrollTopFarBothWays",
     "on main\n" MSET_GET(2, scrollTop, 2147483647) MSET_GET(2, scrollTop, -2147483647) "end",
     "-- 2147483647\n-- -2147483647\n", -1},
    {"FieldScrollTop",
     "on main\n" MSET_GET(2, scrollTop, 0) "  put memberProp(2, #lineCount), memberProp(2, #pageHeight)\nend",
     "-- 0\n-- 1 14\n", -1},
    {"ButtonType",
     "on main\n  newMember(14, #button)\n" MSET_GET(14, buttonType, #checkBox) MSET_GET(14, buttonType, #oval) "end",
     "-- #checkBox\n-- <Void>\n", -1},
    {"ButtonHasNoBoxType", "on main\n  newMember(14, #button)\n  put memberProp(14, #boxType)\nend", "", 55},
    {"ShapeRegPoint", "on main\n  setMemberProp(3, #regPoint, point(1, 2))\nend", "", 57},
    {"BitmapRegPoint", "on main\n" MSET_GET(1, regPoint, point(3, 4)) "end", "-- point(3, 4)\n", -1},
    {"BitmapRegPointNeedsAPoint", "on main\n  setMemberProp(1, #regPoint, 3)\nend", "", 15},
    // A field drawn as a picture becomes the bitmap's image.
    {"PictureFromAField",
     "on main\n  setMemberProp(1, #picture, memberProp(2, #picture))\n  put memberProp(1, #width) > 0, memberProp(1, "
     "#type)\nend",
     "-- 1 #bitmap\n", -1},
    {"PictureMember",
     "on main\n  put newMember(17, #picture), memberProp(17, #picture)\n"
     "  setMemberProp(17, #picture, memberProp(2, #picture))\n  put memberProp(17, #width) > 0\n"
     "  put ilk(memberProp(17, #picture))\nend",
     "-- 0 0\n-- 1\n-- #picture\n", -1},
    {"FilmLoop",
     "on main\n  put newMember(15, #filmLoop)\n" MSET_GET(15, loop, 0) MSET_GET(15, sound, 1) MSET_GET(15, center, 1)
         MSET_GET(15, crop, 0) "end",
     "-- 0\n-- 0\n-- 1\n-- 1\n-- 0\n", -1},
    {"TransitionTypeAndArea",
     "on main\n  newMember(11, #transition)\n" MSET_GET(11, transitionType, 7) MSET_GET(11, changeArea, 0) "end",
     "-- 7\n-- 0\n", -1},
    {"RichText",
     "on main\n  put newMember(16, #richText)\n  put memberProp(16, #text), memberProp(16, #pageHeight)\n"
     "  setMemberProp(16, #text, \"ignored\")\n" MSET_GET(16, scrollTop, 0) "end",
     "-- 0\n-- \"\" 20\n-- 0\n", -1},
    {"RichTextPageHeightReadOnly", "on main\n  newMember(16, #richText)\n  setMemberProp(16, #pageHeight, 3)\nend", "",
     57},
    {"ScriptText",
     "on main\n  newMember(12, #script)\n" MSET_GET(12, scriptText,
                                                    "on x" & RETURN & "end") "  put memberProp(12, #linked)\nend",
     "-- \"on x\nend\"\n-- 0\n", -1},
    {"ScriptTextNeedsText", "on main\n  setMemberProp(3, #scriptText, 5)\nend", "", 10},
    {"MediaFacts",
     "on main\n  put memberProp(3, #mediaReady), memberProp(3, #mediaFormat), memberProp(3, #autohilite)\nend",
     "-- 1 0 0\n", -1},
    {"ModifiedDateAfterAChange",
     "on main\n  setMemberProp(3, #lineSize, 2)\n  put ilk(memberProp(3, #modifiedDate)), memberProp(3, "
     "#modified)\nend",
     "-- #date 1\n", -1},
    {"ModifiedSet", "on main\n  newMember(12, #script)\n" MSET_GET(12, modified, 0) MSET_GET(12, modified, 1) "end",
     "-- 1\n-- 1\n", -1},
    // A member's media is the whole member: set into another slot, it
    // makes the same member there.
    {"MediaCopiesTheMember",
     "on main\n  m = memberProp(2, #media)\n  put ilk(m), m.length > 0\n  setMemberProp(3, #media, m)\n"
     "  put memberProp(3, #type), memberProp(3, #text)\n  put memberProp(3, #media) = m\nend",
     "-- #media 1\n-- #field \"hello world\"\n-- 1\n", -1},
    {"MediaOfABitmapIntoAScript",
     "on main\n  newMember(12, #script)\n  setMemberProp(12, #media, memberProp(1, #media))\n"
     "  put memberProp(12, #type), memberProp(12, #width) = memberProp(1, #width)\nend",
     "-- #bitmap 1\n", -1},
    // Without a linked file or stored foreign media the two forms agree.
    {"CompressedMediaOfAField", "on main\n  put memberProp(2, #compressedMedia) = memberProp(2, #media)\nend", "-- 1\n",
     -1},
    {"MediaNeedsAMedia", "on main\n  setMemberProp(2, #media, \"x\")\nend", "", 121},
    // Bytes that are no member stream change nothing.
    {"MediaOfTheScoreIsNoMember", "on main\n  setMemberProp(2, #compressedMedia, the score)\nend", "", 121},
};

// Some rows fix an answer that differs from what was set, so they should not be read as plain
// round trips: setting modified to 0 still reads 1, the font "Times" reads back as "Times New
// Roman", and a button type of #oval reads as void. MediaCopiesTheMember turns the shape in slot 3
// into a field and then compares the media of both slots.
TEST(MemberScript, MoreRowsRoundTripOrAnswerTheirError) { RunRows(kMoreRows, sizeof kMoreRows / sizeof kMoreRows[0]); }

} // namespace

namespace {

// The object-valued properties go to the answerer their layer installs.
uint32_t StandInObjects(ExecContext *, uint32_t member, int32_t isSet, SymbolId symbol, ScriptValue *value) {
    // Refuses every set with the status that Finish turns into error 57, the one scripts get for a
    // read-only property. Reads are let through to the value built below.
    if (isSet) return 0x800407D6u;
    *value =
        IntegerValue(static_cast<int32_t>(MemberRefMember(member)) * 100 + (symbol == InternCName("image") ? 1 : 2));
    // Status 0 tells the caller that the value was filled in, so the number built above is what
    // the script prints.
    return 0;
}

TEST(MemberScript, ObjectPropertiesGoToTheirLayer) {
    const struct {
        const char *name;
        // Null stands for no object layer at all. The properties then answer error 55, as for a
        // property the member does not have, and this includes #media, which the rows of kMoreRows
        // can read with the normal answerer in place.
        MemberObjectPropFn answerer;
        const char *script, *output;
        int32_t error;
    } rows[] = {
        {"NoneInstalled", nullptr, "on main\n  put memberProp(1, #image)\nend", "", 55},
        {"BitmapImage", StandInObjects, "on main\n  put memberProp(1, #image), memberProp(1, #paletteRef)\nend",
         "-- 101 102\n", -1},
        {"EveryMembersMedia", StandInObjects, "on main\n  put memberProp(3, #media), memberProp(2, #member)\nend",
         "-- 302 202\n", -1},
        {"MediaOfTheLayer", nullptr, "on main\n  put ilk(memberProp(3, #media))\nend", "", 55},
        // Only bitmaps have an image here.
        {"ShapeImage", StandInObjects, "on main\n  put memberProp(3, #image)\nend", "", 55},
        {"Refused", StandInObjects, "on main\n  setMemberProp(1, #image, 0)\nend", "", 57},
    };
    for (const auto &row : rows) {
        StageMovie m;
        ASSERT_TRUE(m.Load(MemberFixtureMovie(), kMemberBuiltins)) << row.name;
        // The session installs the object layer's answerer; a stand-in replaces it.
        SetMemberObjectProperties(row.answerer);
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
    InstallMemberObjectProperties();
}

} // namespace

namespace {

// Members of a second, external cast library.
TEST(MemberScript, MembersOfAnotherCastLibrary) {
    const std::string castPath = TempFolder("snv-member-cast") + "/parts.cst";
    FixtureMovie cast; // Ball (a bitmap), Title (a field), Colours (a palette)
    // The cast file has to be on disk before a movie is loaded, because the movie only holds its
    // path. A failure ends the test here, as none of the rows could find the library's members.
    ASSERT_TRUE(WriteFixtureFile(castPath, FixtureCastBytes(cast)));
    FixtureMovie movie = MemberFixtureMovie();
    // The movie's own members are library 1 and this one becomes library 2, which is why the rows
    // write its members as 2 * 65536 + n. Member 2 therefore has the number 131072 + 2 = 131074.
    movie.externalCasts = {{"Parts", castPath}};
    // A bare destination stays in the source's library, so DuplicateIntoTheMovie writes 1 * 65536
    // + 20 to get from library 2 into the movie; a plain 20 would fill slot 20 of the external
    // cast. MoveOut goes the other way and answers 7, the member number alone without its library.
    // The cast holds three members, so its first free slot is 4.
    const StageScriptCase rows[] = {
        {"Props",
         "on main\n  put memberProp(2 * 65536 + 1, #name), memberProp(2 * 65536 + 3, #type)\n"
         "  put memberProp(2 * 65536 + 2, #number), memberProp(2 * 65536 + 2, #castLibNum)\nend",
         "-- \"Ball\" #palette\n-- 131074 2\n", -1},
        // An empty slot of the library has no name.
        {"EmptySlot", "on main\n  put memberProp(2 * 65536 + 9, #name), memberProp(2 * 65536 + 9, #type)\nend",
         "-- \"\" #empty\n", -1},
        {"DuplicateIntoTheMovie",
         "on main\n  put memberOp(#duplicate, 2 * 65536 + 1, 1 * 65536 + 20)\n  put memberProp(20, #name)\nend",
         "-- 20\n-- \"Ball\"\n", -1},
        {"MoveOut",
         "on main\n  put memberOp(#move, 3, 2 * 65536 + 7)\n  put memberProp(2 * 65536 + 7, #name), memberProp(3, "
         "#type)\nend",
         "-- 7\n-- \"Box\" #empty\n", -1},
        {"NextFreeOfThatLibrary", "on main\n  put memberOp(#findEmpty, 2 * 65536 + 1)\nend", "-- 4\n", -1},
    };
    // Passes the movie with the external cast in place of the default one. The image flag comes
    // before it in the parameters and so has to be given, and it stays off because no row here
    // reads pixels.
    RunRows(rows, sizeof rows / sizeof rows[0], false, movie);
}

} // namespace
