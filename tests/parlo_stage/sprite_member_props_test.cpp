// Sprite and member properties as a movie's scripts see them: every row sets
// a property and reads it back, or answers the property's error. The rows
// reach the properties by name through two small built-ins of the test
// (spriteProp and memberProp, with their set forms), as the sprite and
// member objects do, and through the compiled `the p of sprite n` form.
#include "parlo/player/member_props.h"
#include "parlo/player/sprite_props.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Arguments count from 1: the target (channel or member), then the property's symbol, then, for
// the set forms, the new value. The callers read through the returned pointer without testing it
// or the argument count, so a row has to pass every argument its built-in reads.
ScriptValue *ArgOf(ExecContext *c, int32_t n) { return BuiltinArg(&c->values, n); }

// Ends each of the four built-ins. A status other than 0 is turned into a script error, but only
// while the interpreter is not already in its error state, so an error raised deeper down keeps
// its own number instead of being replaced by the translated status. The return is made after a
// failure too, and a null value means that the built-in has no result to hand over.
void Finish(ExecContext *c, uint32_t status, ScriptValue *value) {
    if (status != 0 && c->values.state != kStateError) RaiseError(&c->values, ZemResultToError(status));
    ReturnFromBuiltin(&c->values, value);
}

// spriteProp(channel, #name) and setSpriteProp(channel, #name, value).
void SpritePropGet(ExecContext *c) {
    // The conversion's own result is not looked at, so starting from 0 gives the property call a
    // defined channel even if nothing is written here.
    int32_t channel = 0;
    ValueToInteger(&c->values, ArgOf(c, 1), &channel);
    // A get passes this in as the place for the answer. The integer 0 is only a valid starting
    // value, which a property of another kind replaces, as rotation does with a float.
    ScriptValue value = IntegerValue(0);
    // The fourth argument picks the direction, 0 to read and 1 to write, and the property is
    // identified by the integer inside the symbol. Its type is not checked here, so the rows must
    // write the name as a symbol such as #locH. An unknown symbol is the property code's to
    // refuse: #zork ends in error 55.
    const uint32_t status = GetSetSpriteProperty(c, channel, 0, ValueInt(*ArgOf(c, 2)), &value);
    // On failure null is returned rather than the starting 0, which could otherwise pass for a
    // real answer. Channel 0 shows the difference: #startFrame succeeds there and prints 0, while
    // #locH raises 55 and prints nothing.
    Finish(c, status, status == 0 ? &value : nullptr);
}
// Sets a property and answers nothing, so a row proves the set by reading the property back with
// spriteProp, or by the error it expects.
void SpritePropSet(ExecContext *c) {
    int32_t channel = 0;
    ValueToInteger(&c->values, ArgOf(c, 1), &channel);
    // The property call takes a pointer it may write through, so it gets a local copy and not the
    // argument's own slot. The value keeps the type the script gave it: for locH the text "12"
    // arrives as text and is accepted as 12 by the property code, while "abc" ends in error 7.
    ScriptValue value = *ArgOf(c, 3);
    Finish(c, GetSetSpriteProperty(c, channel, 1, ValueInt(*ArgOf(c, 2)), &value), nullptr);
}
// Works like the sprite getter, except that the first argument is resolved to a member reference
// before the property is looked at. It can be a number or a name: memberProp("Box", #number)
// prints 3.
void MemberPropGet(ExecContext *c) {
    uint32_t ref = 0;
    // Status 0 makes Finish raise nothing, so the error 35 expected for member 0, member 40000 or
    // the name "Nobody" has to be raised already when the resolver fails. An empty slot does
    // resolve: memberProp(9, #type) answers #empty.
    if (!ResolveScriptMemberRef(c, ArgOf(c, 1), nullptr, &ref)) return Finish(c, 0, nullptr);
    ScriptValue value = IntegerValue(0);
    const uint32_t status = MemberPropForScript(c, ref, 0, ValueInt(*ArgOf(c, 2)), &value);
    Finish(c, status, status == 0 ? &value : nullptr);
}
// The set form of memberProp. A target that does not resolve returns before the value is read, so
// a bad member is reported as 35 whatever property or value came with it.
void MemberPropSet(ExecContext *c) {
    uint32_t ref = 0;
    if (!ResolveScriptMemberRef(c, ArgOf(c, 1), nullptr, &ref)) return Finish(c, 0, nullptr);
    // Copied for the same reason as in the sprite setter, and again unconverted, so that the type
    // checks under test happen in the property code: the number 4 as a name gives error 10, and 7
    // as a rect gives 14.
    ScriptValue value = *ArgOf(c, 3);
    Finish(c, MemberPropForScript(c, ref, 1, ValueInt(*ArgOf(c, 2)), &value), nullptr);
}

// Binds the names used in the scripts to the functions above. The cast to void * drops the
// function's type, so the compiler cannot notice a changed signature: each entry has to stay a
// void function taking one ExecContext pointer. The names are also spelled inside the two row
// macros and must be changed there together.
const std::vector<BuiltinSpec> kPropBuiltins = {
    {"spriteProp", reinterpret_cast<void *>(&SpritePropGet), 0, "*"},
    {"setSpriteProp", reinterpret_cast<void *>(&SpritePropSet), 0, "*"},
    {"memberProp", reinterpret_cast<void *>(&MemberPropGet), 0, "*"},
    {"setMemberProp", reinterpret_cast<void *>(&MemberPropSet), 0, "*"},
};

// Runs a table row by row and compares both the printed lines and the final error, where -1 stands
// for a script that ended without one. Both are needed, because lines printed before an error
// still count: FieldRectTooWide expects its first rect line and then error 57. An empty output
// together with an error means that the script stopped before it printed anything.
void RunRows(const StageScriptCase *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const StageScriptCase &row = rows[i];
        // Made anew inside the loop, so a property set by one row cannot leak into the next. The
        // rows rely on this when they expect starting values, such as the name "Ball" or the right
        // edge 90 of sprite 2.
        StageMovie m;
        // A failed load leaves RunRows at once, and the remaining rows of that table do not run.
        // The checks below only record a mismatch and go on to the next row. The ASSERT form also
        // requires this function to return void.
        ASSERT_TRUE(m.Load(StageFixtureMovie(), kPropBuiltins)) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        // Has to come after Run, since the error belongs to the script that was just run.
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// Builds two script lines from its arguments' source text: SET_GET(1, locH, 40) gives
// setSpriteProp(1, #locH, 40) and then put spriteProp(1, #locH). Quotes are escaped by the
// stringizing, so "12" reaches the script as text. Commas are fine inside parentheses, as in
// rgb(10, 20, 30), but a bare list such as [1, 2] would be split into extra macro arguments. Both
// lines end in a newline, so uses can follow one another between "on main\n" and "end".
#define SET_GET(ch, prop, value)                                                                                       \
    "  setSpriteProp(" #ch ", #" #prop ", " #value ")\n  put spriteProp(" #ch ", #" #prop ")\n"

// Some expected values differ from those set. Puppet stores 5 as a flag and reads 1. For
// BlendLevelLowest the low byte is 0, so the stored form is 255: the level reads 0 and blend is
// 100 - (25500 + 127) / 255 = 0. Order matters in RectEdges: sprite 2 starts at 60..90, so left
// goes to 10 before right goes to 50. With right first, 60..50 would be reordered to 50..60 and
// the right edge would end at 60. A constraint of 9 is ignored without an error and the earlier 2
// stays.
const StageScriptCase kSpriteByName[] = {
    {"LocH", "on main\n" SET_GET(1, locH, 40) "end", "-- 40\n", -1},
    {"LocV", "on main\n" SET_GET(1, locV, -7) "end", "-- -7\n", -1},
    {"LocHFromNumericText", "on main\n" SET_GET(1, locH, "12") "end", "-- 12\n", -1},
    {"LocHFromOtherText", "on main\n  setSpriteProp(1, #locH, \"abc\")\nend", "", 7},
    {"Ink", "on main\n" SET_GET(2, ink, 8) "end", "-- 8\n", -1},
    {"Type", "on main\n" SET_GET(2, type, 3) "end", "-- 3\n", -1},
    {"Puppet", "on main\n" SET_GET(2, puppet, 5) "end", "-- 1\n", -1},
    {"Stretch", "on main\n" SET_GET(2, stretch, 1) "end", "-- 1\n", -1},
    {"Trails", "on main\n" SET_GET(2, trails, 1) "end", "-- 1\n", -1},
    {"Moveable", "on main\n" SET_GET(2, moveableSprite, 1) "end", "-- 1\n", -1},
    {"ScoreColor", "on main\n" SET_GET(2, scoreColor, 3) "end", "-- 3\n", -1},
    {"LineSize", "on main\n" SET_GET(2, lineSize, 3) "end", "-- 3\n", -1},
    {"ForeColor", "on main\n" SET_GET(2, foreColor, 5) "end", "-- 5\n", -1},
    {"BackColor", "on main\n" SET_GET(2, backColor, 250) "end", "-- 250\n", -1},
    {"Tweened", "on main\n" SET_GET(2, tweened, 0) "end", "-- 0\n", -1},
    {"BlendFull", "on main\n" SET_GET(2, blend, 100) "end", "-- 100\n", -1},
    {"BlendHalf", "on main\n" SET_GET(2, blend, 50) "end", "-- 50\n", -1},
    {"BlendNone", "on main\n" SET_GET(2, blend, 0) "end", "-- 0\n", -1},
    // Any integer is taken; only the low byte of the stored form is kept
    // (a fuzz find: the conversion overflowed).
    {"BlendHuge", "on main\n" SET_GET(2, blend, 2000000000) "end", "-- 100\n", -1},
    {"BlendLevelLowest", "on main\n" SET_GET(2, blendLevel, -2147483648) "  put spriteProp(2, #blend)\nend",
     "-- 0\n-- 0\n", -1},
    {"LineSizeHighest", "on main\n" SET_GET(2, lineSize, 2147483647) "end", "-- -1\n", -1},
    // 200 is stored as 55, which reads as blend 100 - (5500 + 127) / 255.
    {"BlendLevel", "on main\n" SET_GET(2, blendLevel, 200) "  put spriteProp(2, #blend)\nend", "-- 200\n-- 78\n", -1},
    {"Width", "on main\n" SET_GET(2, width, 44) "end", "-- 44\n", -1},
    {"Height", "on main\n" SET_GET(2, height, 26) "end", "-- 26\n", -1},
    {"RectEdges",
     "on main\n  setSpriteProp(2, #left, 10)\n  setSpriteProp(2, #top, 12)\n  setSpriteProp(2, #right, 50)\n"
     "  setSpriteProp(2, #bottom, 40)\n  put spriteProp(2, #left), spriteProp(2, #top), spriteProp(2, #right), "
     "spriteProp(2, #bottom)\nend",
     "-- 10 12 50 40\n", -1},
    // Edges given the wrong way round are stored in order.
    {"RectEdgesReversed",
     "on main\n  setSpriteProp(2, #right, 0)\n  put spriteProp(2, #left), spriteProp(2, #right)\nend", "-- 0 60\n", -1},
    // A line's type follows the diagonal its rectangle was given with.
    {"LineOneAxisReversed", "on main\n  setSpriteProp(3, #right, 0)\n  put spriteProp(3, #type)\nend", "-- 6\n", -1},
    // Two edges reversed one after the other: each set reverses one axis of
    // the stored, ordered rectangle.
    {"LineEdgesOneAtATime",
     "on main\n  setSpriteProp(3, #right, 0)\n  setSpriteProp(3, #bottom, 0)\n  put spriteProp(3, #type)\nend",
     "-- 6\n", -1},
    {"Constraint", "on main\n" SET_GET(1, constraint, 2) "end", "-- 2\n", -1},
    {"ConstraintPastTheChannels", "on main\n" SET_GET(1, constraint, 2) SET_GET(1, constraint, 9) "end", "-- 2\n-- 2\n",
     -1},
    // Constrained to sprite 2 (60..90, 10..30), a location is clamped into it.
    {"ConstrainedLoc", "on main\n  setSpriteProp(1, #constraint, 2)\n" SET_GET(1, locH, 500) SET_GET(1, locV, -3) "end",
     "-- 90\n-- 10\n", -1},
    {"CastNum", "on main\n" SET_GET(1, castNum, 2) "  put spriteProp(1, #memberNum), spriteProp(1, #castLibNum)\nend",
     "-- 2\n-- 2 1\n", -1},
    {"CastNumNegative", "on main\n  setSpriteProp(1, #castNum, -1)\nend", "", 35},
    {"MemberNum", "on main\n" SET_GET(1, memberNum, 3) "  put spriteProp(1, #castNum)\nend", "-- 3\n-- 3\n", -1},
    {"Visible", "on main\n" SET_GET(1, visible, 0) SET_GET(1, visibility, 1) "end", "-- 0\n-- 1\n", -1},
    {"Rotation", "on main\n" SET_GET(1, rotation, 45.5) "end", "-- 45.5000\n", -1},
    {"Skew", "on main\n" SET_GET(1, skew, -10) "end", "-- -10.0000\n", -1},
    {"FlipH", "on main\n" SET_GET(1, flipH, 1) "end", "-- 1\n", -1},
    {"FlipV", "on main\n" SET_GET(1, flipV, 1) "end", "-- 1\n", -1},
    {"LocZ", "on main\n" SET_GET(1, locZ, 7) "end", "-- 7\n", -1},
    {"SpanFramesWithoutSpan", "on main\n  put spriteProp(1, #startFrame), spriteProp(1, #endFrame)\nend", "-- 0 0\n",
     -1},
    {"StartFrameReadOnly", "on main\n  setSpriteProp(1, #startFrame, 2)\nend", "", 57},
    {"ScriptListEmpty", "on main\n  put spriteProp(1, #scriptList)\nend", "-- []\n", -1},
    {"ScriptListReadOnly", "on main\n  setSpriteProp(1, #scriptList, [])\nend", "", 57},
    {"VideoWithoutVideo", "on main\n  put spriteProp(1, #movieRate), spriteProp(1, #volume)\nend", "-- 0.0000 0\n", -1},
    // Colours as colour objects: an RGB colour, a palette index, and the
    // index that foreColor and backColor read of the same record.
    {"ColorRgb", "on main\n" SET_GET(2, color, rgb(10, 20, 30)) "end", "-- rgb( 10, 20, 30 )\n", -1},
    {"BgColorIndex", "on main\n" SET_GET(2, bgColor, paletteIndex(7)) "  put spriteProp(2, #backColor)\nend",
     "-- paletteIndex( 7 )\n-- 7\n", -1},
    {"ColorFromAnIndex",
     "on main\n  setSpriteProp(2, #color, 9)\n  put spriteProp(2, #color), spriteProp(2, #foreColor)\nend",
     "-- paletteIndex( 9 ) 9\n", -1},
    {"ForeColorReadsAsColor", "on main\n  setSpriteProp(2, #foreColor, 4)\n  put spriteProp(2, #color)\nend",
     "-- paletteIndex( 4 )\n", -1},
    {"ColorOfAText", "on main\n  setSpriteProp(2, #color, \"red\")\nend", "", 105},
    {"ColorOfAnIndexPastThePalette", "on main\n  setSpriteProp(2, #bgColor, 256)\nend", "", 105},
    {"UnknownProperty", "on main\n  put spriteProp(1, #zork)\nend", "", 55},
    {"ChannelZero", "on main\n  put spriteProp(0, #locH)\nend", "", 55},
    {"ChannelZeroSpan", "on main\n  put spriteProp(0, #startFrame)\nend", "-- 0\n", -1},
    {"ChannelPastTheScore", "on main\n  put spriteProp(5, #locH)\nend", "", 55},
};

// One test covers the whole table, and the row's name in the failure message tells which script
// went wrong. Here a channel past the score answers 55, the same error as an unknown property,
// whereas the compiled form of the same read answers 42.
TEST(SpriteProps, ByNameRoundTripOrAnswerTheirError) {
    // The count comes from the array itself, so a new row is run as soon as it is added to the
    // table.
    RunRows(kSpriteByName, sizeof kSpriteByName / sizeof kSpriteByName[0]);
}

// The member counterpart of SET_GET, with the same rules for commas and quotes. "bold,italic"
// stays one argument because its comma is inside a string literal, and a symbol value such as
// #oval is copied into the script with its sign.
#define MSET_GET(m, prop, value)                                                                                       \
    "  setMemberProp(" #m ", #" #prop ", " #value ")\n  put memberProp(" #m ", #" #prop ")\n"

// Member 1 is the bitmap "Ball", 2 the field "Title" and 3 the shape "Box". Several sets are
// adjusted rather than refused: purgePriority 5 reads 3, hilite 7 reads 1 and a field's boxType
// #oval falls back to #adjust. In FieldRectTooWide the width would be 1537 + 2147483648 =
// 2147485185, above the 32-bit limit of 2147483647. A number can carry the cast library above its
// low 16 bits: 5 * 65536 + 1 asks for member 1 of library 5, which the fixture lacks.
// FieldBoxTypeNeedsSymbol prints nothing because the error stops the script before its put.
const StageScriptCase kMemberByName[] = {
    {"Name", "on main\n  put memberProp(1, #name)\n" MSET_GET(1, name, "Round") "end", "-- \"Ball\"\n-- \"Round\"\n",
     -1},
    {"NameNeedsText", "on main\n  setMemberProp(1, #name, 4)\nend", "", 10},
    {"NumberAndCastLib", "on main\n  put memberProp(2, #number), memberProp(2, #castLibNum)\nend", "-- 2 1\n", -1},
    {"NumberReadOnly", "on main\n  setMemberProp(2, #number, 3)\nend", "", 57},
    {"Types",
     "on main\n  put memberProp(1, #type), memberProp(2, #type), memberProp(3, #type), memberProp(9, #type)\nend",
     "-- #bitmap #field #shape #empty\n", -1},
    {"CastTypeOfField", "on main\n  put memberProp(2, #castType)\nend", "-- #text\n", -1},
    {"Text", "on main\n  put memberProp(2, #text)\n" MSET_GET(2, text, "bye") "end", "-- \"hello world\"\n-- \"bye\"\n",
     -1},
    {"TextNeedsText", "on main\n  setMemberProp(2, #text, 5)\nend", "", 10},
    {"ShapeRect", "on main\n  put memberProp(3, #rect)\n  put memberProp(3, #width), memberProp(3, #height)\nend",
     "-- rect(0, 0, 30, 20)\n-- 30 20\n", -1},
    {"ShapeRectSet", "on main\n" MSET_GET(3, rect, rect(2, 4, 12, 24)) "end", "-- rect(2, 4, 12, 24)\n", -1},
    {"ShapeRectNeedsRect", "on main\n  setMemberProp(3, #rect, 7)\nend", "", 14},
    // A field's size that does not fit in a word is refused as a set the
    // field cannot take (a fuzz find: the width overflowed).
    {"FieldRectTooWide",
     "on main\n  put memberProp(2, #rect)\n  setMemberProp(2, #rect, rect(-2147483648, 0, 1537, 10))\nend",
     "-- rect(0, 0, 160, 14)\n", 57},
    {"WidthReadOnly", "on main\n  setMemberProp(3, #width, 7)\nend", "", 57},
    {"ShapeType", "on main\n  put memberProp(3, #shapeType)\n" MSET_GET(3, shapeType, #oval) "end",
     "-- #rect\n-- #oval\n", -1},
    {"ShapeLineSize", "on main\n" MSET_GET(3, lineSize, 3) "end", "-- 3\n", -1},
    {"ShapePattern", "on main\n" MSET_GET(3, pattern, 2) "end", "-- 2\n", -1},
    {"ShapeFilled", "on main\n" MSET_GET(3, filled, 0) "end", "-- 0\n", -1},
    // Only a line's direction can be set.
    {"LineDirectionOfARect", "on main\n  setMemberProp(3, #lineDirection, 1)\nend", "", 57},
    {"FieldBorder", "on main\n" MSET_GET(2, border, 2) "end", "-- 2\n", -1},
    {"FieldMargin", "on main\n" MSET_GET(2, margin, 4) "end", "-- 4\n", -1},
    {"FieldDropShadow", "on main\n" MSET_GET(2, dropShadow, 1) "end", "-- 1\n", -1},
    {"FieldBoxType", "on main\n" MSET_GET(2, boxType, #limit) MSET_GET(2, boxType, #oval) "end",
     "-- #limit\n-- #adjust\n", -1},
    {"FieldBoxTypeNeedsSymbol", "on main\n  setMemberProp(2, #boxType, 3)\n  put memberProp(2, #boxType)\nend", "", 11},
    {"FieldLineCountReadOnly", "on main\n  setMemberProp(2, #lineCount, 3)\nend", "", 57},
    {"FieldWordWrap", "on main\n" MSET_GET(2, wordWrap, 0) "end", "-- 0\n", -1},
    {"FieldTextSize", "on main\n" MSET_GET(2, textSize, 18) "end", "-- 18\n", -1},
    {"FieldTextStyle", "on main\n" MSET_GET(2, textStyle, "bold,italic") "end", "-- \"bold,italic\"\n", -1},
    {"FieldTextAlign", "on main\n" MSET_GET(2, textAlign, "center") "end", "-- \"center\"\n", -1},
    {"PurgePriority", "on main\n" MSET_GET(1, purgePriority, 1) MSET_GET(1, purgePriority, 5) "end", "-- 1\n-- 3\n",
     -1},
    {"Hilite", "on main\n" MSET_GET(2, hilite, 7) "end", "-- 1\n", -1},
    {"Comments", "on main\n" MSET_GET(1, comments, "round thing") "end", "-- \"round thing\"\n", -1},
    {"Unknown", "on main\n  put memberProp(1, #zork)\nend", "", 55},
    {"MemberZero", "on main\n  put memberProp(0, #name)\nend", "", 35},
    {"MemberPastTheLimit", "on main\n  put memberProp(40000, #name)\nend", "", 35},
    {"CastLibThatIsMissing", "on main\n  put memberProp(5 * 65536 + 1, #name)\nend", "", 35},
    {"ByName", "on main\n  put memberProp(\"Box\", #number)\nend", "-- 3\n", -1},
    {"ByMissingName", "on main\n  put memberProp(\"Nobody\", #number)\nend", "", 35},
};

// The expected errors separate the stages of a call: 35 when the member itself is not found, 55
// when the member exists but the property is unknown, 57 when the property does not take the set,
// and 10, 11 or 14 when the value has the wrong type.
TEST(MemberProps, ByNameRoundTripOrAnswerTheirError) {
    RunRows(kMemberByName, sizeof kMemberByName / sizeof kMemberByName[0]);
}

} // namespace

namespace {

// The compiled forms: `the p of sprite n` and `the p of member m` / `field f`.
const StageScriptCase kCompiledForms[] = {
    {"LocH", "on main\n  set the locH of sprite 1 to 40\n  put the locH of sprite 1\nend", "-- 40\n", -1},
    {"LocVAddsAfter", "on main\n  set the locV of sprite 1 to 9\n  put the locV of sprite 1 + 1\nend", "-- 10\n", -1},
    {"Blend", "on main\n  set the blend of sprite 2 to 50\n  put the blend of sprite 2\nend", "-- 50\n", -1},
    {"Ink", "on main\n  set the ink of sprite 2 to 36\n  put the ink of sprite 2\nend", "-- 36\n", -1},
    {"Edges",
     "on main\n  set the left of sprite 2 to 5\n  set the bottom of sprite 2 to 50\n  put the left of sprite 2, the "
     "top of "
     "sprite 2, the right of sprite 2, the bottom of sprite 2\nend",
     "-- 5 10 90 50\n", -1},
    {"Loc", "on main\n  set the loc of sprite 2 to point(5, 6)\n  put the loc of sprite 2\nend", "-- point(5, 6)\n",
     -1},
    {"LocNeedsAPoint", "on main\n  set the loc of sprite 2 to 5\nend", "", 7},
    {"Rect", "on main\n  set the rect of sprite 2 to rect(1, 2, 11, 22)\n  put the rect of sprite 2\nend",
     "-- rect(1, 2, 11, 22)\n", -1},
    {"RectOfALineBothAxesReversed",
     "on main\n  set the rect of sprite 3 to rect(50, 90, 10, 70)\n  put the type of sprite 3\nend", "-- 5\n", -1},
    {"RectOfALineOneAxisReversed",
     "on main\n  set the rect of sprite 3 to rect(50, 70, 10, 90)\n  put the type of sprite 3\nend", "-- 6\n", -1},
    {"CastNum",
     "on main\n  set the castNum of sprite 1 to 3\n  put the castNum of sprite 1, the memberNum of sprite 1\nend",
     "-- 3 3\n", -1},
    {"CastNumNegative", "on main\n  set the castNum of sprite 1 to -4\nend", "", 35},
    {"ForeColor", "on main\n  set the foreColor of sprite 2 to 12\n  put the foreColor of sprite 2\nend", "-- 12\n",
     -1},
    {"Constraint", "on main\n  set the constraint of sprite 1 to 3\n  put the constraint of sprite 1\nend", "-- 3\n",
     -1},
    {"AnsweredElsewhere", "on main\n  put the scriptInstanceList of sprite 1\nend", "-- 0\n", -1},
    {"CursorNumber", "on main\n  set the cursor of sprite 1 to 200\n  put the cursor of sprite 1\nend", "-- 200\n", -1},
    // A member that is no bitmap of depth 1 makes no cursor: the default one.
    {"CursorOfAShape", "on main\n  set the cursor of sprite 1 to [3]\n  put the cursor of sprite 1\nend", "-- -1\n",
     -1},
    {"CursorListTooLong", "on main\n  set the cursor of sprite 1 to [1, 2, 3]\nend", "", 7},
    // The compiled form wants an integer; by name numeric text is taken too.
    {"NumericText", "on main\n  set the locH of sprite 1 to \"31\"\nend", "", 7},
    {"Float", "on main\n  set the locH of sprite 1 to 31.6\n  put the locH of sprite 1\nend", "-- 32\n", -1},
    {"OtherText", "on main\n  set the locH of sprite 1 to \"left\"\nend", "", 7},
    // The stage's channel is taken and answers nothing.
    {"ChannelZero", "on main\n  set the locH of sprite 0 to 5\n  put the locH of sprite 0\nend", "-- 0\n", -1},
    {"ChannelPastTheScore", "on main\n  put the locH of sprite 5\nend", "", 42},
    {"SetChannelPastTheScore", "on main\n  set the locH of sprite 5 to 1\nend", "", 42},
    {"Apart", "on main\n  put sprite 2 intersects 3, sprite 3 within 2\nend", "-- 0 0\n", -1},
    {"Inside",
     "on main\n  set the rect of sprite 3 to rect(65, 15, 70, 20)\n  put sprite 2 intersects 3, sprite 3 within 2, "
     "sprite 2 within 3\nend",
     "-- 1 1 0\n", -1},
    {"RelationPastTheScore", "on main\n  put sprite 2 intersects 9\nend", "", 42},
    {"SoundVolume", "on main\n  set the volume of sound 2 to 100\n  put the volume of sound 2\nend", "-- 100\n", -1},
    // Channels outside 1..32 are channel 1.
    {"SoundChannelPast32",
     "on main\n  set the volume of sound 33 to 50\n  put the volume of sound 1, the volume of sound 0\nend",
     "-- 50 50\n", -1},
    {"SoundVolumeClamped", "on main\n  set the volume of sound 3 to 300\n  put the volume of sound 3\nend", "-- 255\n",
     -1},
    {"FieldText",
     "on main\n  put the text of field 2\n  set the text of field \"Title\" to \"new\"\n  put the text of field 2\nend",
     "-- \"hello world\"\n-- \"new\"\n", -1},
    {"FieldName", "on main\n  put the name of field 2\nend", "-- \"Title\"\n", -1},
    {"FieldHilite", "on main\n  set the hilite of field 2 to 1\n  put the hilite of field 2\nend", "-- 1\n", -1},
    {"MemberNumber", "on main\n  put the number of member 3, the number of member \"Box\"\nend", "-- 3 3\n", -1},
    {"MemberTextSize", "on main\n  set the textSize of member 2 to 18\n  put the textSize of member 2\nend", "-- 18\n",
     -1},
    // An empty slot named as a field becomes one.
    {"EmptySlotBecomesAField", "on main\n  put the text of field 7\n  put the number of member 7\nend",
     "-- \"\"\n-- 7\n", -1},
    {"NotAField", "on main\n  put the text of field 1\nend", "", 37},
    {"FieldZero", "on main\n  put the text of field 0\nend", "", 35},
    {"FieldOfAMissingCastLib", "on main\n  put the text of field 2 of castLib 3\nend", "", 35},
};

// These scripts use the language's own syntax and never call the four built-ins, although RunRows
// still loads them. The results are not interchangeable with the by-name table: the text "31" for
// locH is refused with 7 here, and channel 0 reads as 0 instead of failing. In Inside, sprite 3 is
// placed at 65..70, 15..20 within sprite 2's 60..90, 10..30, so the first two relations are 1 and
// the reverse one is 0. EmptySlotBecomesAField needs its puts in that order, since reading the
// text is what creates the field whose number is printed next.
TEST(StageProps, CompiledFormsRoundTripOrAnswerTheirError) {
    RunRows(kCompiledForms, sizeof kCompiledForms / sizeof kCompiledForms[0]);
}

} // namespace
