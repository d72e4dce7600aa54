// Sprite, sound-channel, window, cast-library, member and actor references
// as a movie's scripts hold them: text forms, comparisons, properties and
// methods forwarded to the movie, and the errors of wrong kinds, numbers
// and empty names. Each row runs in a fresh copy of the stage fixture (a
// bitmap "Ball" in channel 1, a shape "Box" in channel 2, a field "Title").
#include <algorithm>

#include "parlo/player/member_refs.h"
#include "parlo/player/sprite_refs.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Checks the reference objects in two ways: tables of short scripts compared by printed text and
// final error, and direct calls at the end for the fade arithmetic and for the services that turn
// references into plain numbers and back. RunRows gives each row its own movie, so windows,
// globals and moved members do not reach the next row, and it sets the main instance before the
// script runs because rows ask for the stage. In the tables -1 means no error. The tests after the
// tables load a movie themselves where they need one, and ValueServices also releases the
// references it obtains.
void RunRows(const StageScriptCase *rows, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const StageScriptCase &row = rows[i];
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        // As a player host does: the stage shows this instance.
        m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
        // The script has to run before Error is read below, since the number compared there is the
        // one this run leaves. Both are checked, so a row with an error also fixes what was
        // printed before it.
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// Making a sprite reference does not check the score: -3 and 0 print as they are, and sprite(40)
// fails with 55 only when a property is read. The number is cut to sixteen bits, so 65538, which
// is 65536 + 2, becomes sprite 2. Both names tried, even the empty one, give channel 1. Equality
// needs two references, so sprite(2) = 2 is false.
const StageScriptCase kSprites[] = {
    {"TextForm", "on main\n  put sprite(1)\n  put sprite(0)\n  put sprite(-3)\nend",
     "-- (sprite 1)\n-- (sprite 0)\n-- (sprite -3)\n", -1},
    {"AnyNameIsChannelOne", "on main\n  put sprite(\"Ball\")\n  put sprite(\"\")\nend",
     "-- (sprite 1)\n-- (sprite 1)\n", -1},
    {"WrongKind", "on main\n  put sprite(#one)\nend", "", 7},
    {"HugeNumberIsSixteenBits", "on main\n  put sprite(65538)\nend", "-- (sprite 2)\n", -1},
    {"SameChannelsAreEqual",
     "on main\n  put sprite(2) = sprite(2)\n  put sprite(2) = sprite(3)\n  put sprite(2) <> sprite(3)\nend",
     "-- 1\n-- 0\n-- 1\n", -1},
    {"NotEqualToItsNumber", "on main\n  put sprite(2) = 2\nend", "-- 0\n", -1},
    {"SortsByChannel", "on main\n  l = [sprite(3), sprite(1), sprite(2)]\n  sort l\n  put l\nend",
     "-- [(sprite 1), (sprite 2), (sprite 3)]\n", -1},
    {"SpriteNum", "on main\n  put sprite(3).spriteNum\nend", "-- 3\n", -1},
    {"SpriteNumCannotBeSet", "on main\n  sprite(3).spriteNum = 2\nend", "", 57},
    {"LocHReadAndWrite", "on main\n  sprite(1).locH = 55\n  put sprite(1).locH && the locH of sprite 1\nend",
     "-- \"55 55\"\n", -1},
    {"LocIsTheChannelsPoint",
     "on main\n  sprite(1).loc = point(12, 34)\n  put sprite(1).loc\n  put the locH of sprite 1 && the locV of sprite "
     "1\nend",
     "-- point(12, 34)\n-- \"12 34\"\n", -1},
    {"LocOfANonPointIsIgnored",
     "on main\n  sprite(1).loc = point(12, 34)\n  sprite(1).loc = 7\n  put sprite(1).loc\nend", "-- point(12, 34)\n",
     -1},
    {"RectIsTheChannelsRect", "on main\n  put sprite(2).rect = the rect of sprite 2\nend", "-- 1\n", -1},
    {"RectSetMovesTheSprite",
     "on main\n  sprite(2).rect = rect(5, 6, 25, 16)\n  put sprite(2).rect\n  put the rect of sprite 2\nend",
     "-- rect(5, 6, 25, 16)\n-- rect(5, 6, 25, 16)\n", -1},
    {"MemberIsAMemberObject", "on main\n  put sprite(1).member\n  put sprite(2).member\nend",
     "-- (member 1 of castLib 1)\n-- (member 3 of castLib 1)\n", -1},
    {"MemberSetByObjectNameAndNumber",
     "on main\n  sprite(1).member = member(\"Box\")\n  put sprite(1).member\n  sprite(1).member = \"Title\"\n"
     "  put sprite(1).member\n  sprite(1).member = 3\n  put sprite(1).member\nend",
     "-- (member 3 of castLib 1)\n-- (member 2 of castLib 1)\n-- (member 3 of castLib 1)\n", -1},
    {"MemberSetByAMissingName", "on main\n  sprite(1).member = \"nothing like it\"\nend", "", 36},
    {"MemberSetByAnotherKind", "on main\n  sprite(1).member = #box\nend", "", 16},
    {"CursorNumber", "on main\n  sprite(1).cursor = 200\n  put sprite(1).cursor\nend", "-- 200\n", -1},
    {"CursorOfAnotherKind", "on main\n  sprite(1).cursor = #arrow\nend", "", 64},
    {"CursorListOfANonNumber", "on main\n  sprite(1).cursor = [#arrow]\nend", "", 62},
    {"ScriptInstanceListStartsEmpty", "on main\n  put sprite(4).scriptInstanceList\nend", "-- []\n", -1},
    {"ScriptInstanceListOfANonList", "on main\n  sprite(1).scriptInstanceList = 5\nend", "", 13},
    {"OtherPropertiesGoToTheChannel",
     "on main\n  sprite(2).ink = 8\n  put sprite(2).ink && the ink of sprite 2\n  put sprite(2).blend\nend",
     "-- \"8 8\"\n-- 100\n", -1},
    {"IntersectsAndWithinAsTheOperators",
     "on main\n  put sprite(2).intersects(2)\n  put sprite(1).within(2) = (sprite 1 within sprite 2)\n"
     "  put sprite(2).intersects(sprite(3)) = (sprite 2 intersects sprite 3)\nend",
     "-- 1\n-- 1\n-- 1\n", -1},
    {"IntersectsWantsAnInteger", "on main\n  put sprite(1).intersects(\"two\")\nend", "", 7},
    {"ChannelOutsideTheScore", "on main\n  put sprite(40).locH\nend", "", 55},
    {"TellOfANameNoneHas", "on main\n  tell sprite(2) to nobodyHasThis()\nend", "", 4},
    {"HeldAfterTheHandler", "global g\non main\n  g = sprite(3)\n  put g\n  g = 0\nend", "-- (sprite 3)\n", -1},
};
// Several rows set a value through the object and read it with the older `the ... of sprite` form,
// which proves that both reach the same channel. Wrong values are not treated alike: a loc that is
// no point is dropped silently, a symbol as member gives 16, a member name that is not found gives
// 36, and a cursor gives 64 for a symbol but 62 for a list holding one. The count comes from the
// array, so a new row runs without further change.
TEST(ReferenceObjects, Sprites) { RunRows(kSprites, sizeof kSprites / sizeof kSprites[0]); }

// As with sprites, a number such as 40 is accepted when the reference is made. The volume is
// clamped to 0 to 255, so 300 reads back as 255 and -5 as 0. The kind counts in a comparison:
// sound(1) and sprite(1) hold the same number and are still unequal.
const StageScriptCase kSounds[] = {
    {"TextForm", "on main\n  put sound(2)\n  put sound(40)\nend", "-- (sound 2)\n-- (sound 40)\n", -1},
    {"WrongKind", "on main\n  put sound(\"one\")\nend", "", 7},
    {"Equality", "on main\n  put sound(1) = sound(1)\n  put sound(1) = sound(2)\n  put sound(1) = sprite(1)\nend",
     "-- 1\n-- 0\n-- 0\n", -1},
    {"VolumeClamped",
     "on main\n  sound(1).volume = 300\n  put sound(1).volume\n  sound(1).volume = -5\n  put sound(1).volume\n"
     "  sound(1).volume = 40\n  put the volume of sound 1\nend",
     "-- 255\n-- 0\n-- 40\n", -1},
    {"VolumeOfAText", "on main\n  sound(1).volume = \"loud\"\nend", "", 7},
    {"CuePointCannotBeSet", "on main\n  sound(1).mostRecentCuePoint = 3\nend", "", 57},
    {"FadeWithoutATime", "on main\n  sound(1).fadeOut()\n  sound(1).fadeIn(30)\n  put 1\nend", "-- 1\n", -1},
    {"FadeWithTooMany", "on main\n  sound(1).fadeIn(1, 2)\nend", "", 25},
    {"PlayFileWithoutAPath", "on main\n  sound(1).playFile()\nend", "", 25},
    {"PlayFileOfANumber", "on main\n  sound(1).playFile(5)\nend", "", 10},
    {"IsPastCuePointWithoutACue", "on main\n  put sound(1).isPastCuePoint()\nend", "", 25},
};
// The time of a fade may be left out, but a second argument gives 25, the same error as a playFile
// or isPastCuePoint that lacks its argument. An argument of the wrong kind has other numbers: 10
// for a playFile given a number, and 7 for a volume given text.
TEST(ReferenceObjects, SoundChannels) { RunRows(kSounds, sizeof kSounds / sizeof kSounds[0]); }

// Asking for a window by name makes it if there is none and adds it to the list, and names are
// compared without case, so "Tools" and "tools" give one object and a count of 1. Asking by number
// only looks: with three windows, window(5) gives 54. windowPresent(0) fails the same way with one
// window in the list, yet windowPresent(3) on an empty list simply answers 0. An empty name yields
// Void and no error.
const StageScriptCase kWindows[] = {
    {"TextForm", "on main\n  put window(\"Tools\")\n  put the stage\nend", "-- (window \"Tools\")\n-- (the stage)\n",
     -1},
    {"SameNameSameObject",
     "on main\n  a = window(\"Tools\")\n  b = window(\"tools\")\n  put a = b\n  put count(the windowList)\nend",
     "-- 1\n-- 1\n", -1},
    {"ByNumber",
     "on main\n  a = window(\"a\")\n  b = window(\"b\")\n  c = window(\"c\")\n  put window(2)\n  put windowPresent(2)\n"
     "  put windowPresent(\"c\")\n  put windowPresent(\"d\")\nend",
     "-- (window \"b\")\n-- 1\n-- 1\n-- 0\n", -1},
    {"NumberPastTheList",
     "on main\n  a = window(\"a\")\n  b = window(\"b\")\n  c = window(\"c\")\n  put window(5)\nend", "", 54},
    {"PresentPastTheList", "on main\n  a = window(\"a\")\n  put windowPresent(0)\nend", "", 54},
    {"PresentWithoutWindows", "on main\n  put windowPresent(3)\nend", "-- 0\n", -1},
    {"WrongKind", "on main\n  put window(#tools)\nend", "", 10},
    {"PresentWrongKind", "on main\n  put windowPresent([])\nend", "", 10},
    {"EmptyNameMakesNothing", "on main\n  put window(\"\")\nend", "-- <Void>\n", -1},
    {"TheStageIsOneObject", "on main\n  put (the stage) = (the stage)\n  put the windowList\nend", "-- 1\n-- []\n", -1},
    {"StageRectIsTheMovies", "on main\n  put (the stage).rect\nend", "-- rect(0, 0, 160, 120)\n", -1},
    {"NameSetAndFound",
     "on main\n  w = window(\"a\")\n  w.name = \"b\"\n  put windowPresent(\"b\") && windowPresent(\"a\")\nend",
     "-- \"1 0\"\n", -1},
    {"WindowListSetForgetsTheOthers",
     "on main\n  a = window(\"a\")\n  b = window(\"b\")\n  c = window(\"c\")\n  the windowList = [c, a, 7]\n"
     "  put the windowList\n  put windowPresent(\"b\")\nend",
     "-- [(window \"c\"), (window \"a\")]\n-- 0\n", -1},
    {"WindowListSetOfANonList", "on main\n  the windowList = 3\nend", "", 13},
    {"ForgetLeavesTheList", "on main\n  w = window(\"a\")\n  w.forget()\n  put count(the windowList)\nend", "-- 0\n",
     -1},
    {"ForgetClearsGlobals",
     "global g1, g2\non main\n  g1 = window(\"a\")\n  g2 = g1\n  g1.forget()\n  put g1\n  put g2\n  put count(the "
     "windowList)\nend",
     "-- <Void>\n-- <Void>\n-- 0\n", -1},
    {"SourceRectCannotBeSet", "on main\n  (the stage).sourceRect = rect(0, 0, 1, 1)\nend", "", 57},
    {"StageImage", "on main\n  put (the stage).image.width && (the stage).image.height\nend", "-- \"160 120\"\n", -1},
    // The stage's colour as a colour object; an RGB one is kept as the
    // palette entry nearest to it (the last entry, black, here).
    {"BgColorIsAColourObject",
     "on main\n  put (the stage).bgColor\n  (the stage).bgColor = rgb(1, 2, 3)\n  put (the stage).bgColor\n"
     "  put the stageColor\nend",
     "-- paletteIndex( 0 )\n-- rgb( 1, 2, 3 )\n-- 255\n", -1},
    {"BgColorOfANumberIsIgnored", "on main\n  (the stage).bgColor = 5\n  put (the stage).bgColor\nend",
     "-- paletteIndex( 0 )\n", -1},
    {"WindowTypeNumberOrMember",
     "on main\n  w = window(\"a\")\n  w.windowType = 4\n  put w.windowType\n  w.windowType = member(3)\n"
     "  put w.windowType\nend",
     "-- 4\n-- (member 3 of castLib 1)\n", -1},
    {"WindowTypeOfAText", "on main\n  w = window(\"a\")\n  w.windowType = \"round\"\nend", "", 7},
    {"TellTheStage", "on main\n  tell the stage to put 5\nend", "-- 5\n", -1},
    {"TheStageHasNoName", "on main\n  put (the stage).name\nend", "-- 0\n", -1},
    {"ActiveWindowIsTheStage", "on main\n  w = window(\"a\")\n  put the activeWindow\nend", "-- (the stage)\n", -1},
};
// Setting the windowList keeps the given order, drops what is no window and forgets those left
// out: [c, a, 7] becomes c and a, and b is gone. Forgetting a window also reaches the globals that
// hold it, so g1 and g2 both turn Void although forget was called through g1 alone. The stage is a
// window object too but does not appear in the windowList, and its name reads as 0.
TEST(ReferenceObjects, Windows) { RunRows(kWindows, sizeof kWindows / sizeof kWindows[0]); }

// Unlike a sprite reference, a cast library is looked up when the reference is made, and the
// fixture has just one. A number out of range, an unknown or empty name and even a symbol all end
// in 72. Floats are truncated towards zero first, so 1.9 finds library 1, while -1.5 becomes -1
// and fails.
const StageScriptCase kCastLibs[] = {
    {"TextFormAndNumber", "on main\n  put castLib(1)\n  put castLib(1).number\nend", "-- (castLib 1)\n-- 1\n", -1},
    {"NumberOutsideTheMovie", "on main\n  put castLib(2)\nend", "", 72},
    {"Zero", "on main\n  put castLib(0)\nend", "", 72},
    {"NameNoCastHas", "on main\n  put castLib(\"nothing\")\nend", "", 72},
    {"Symbol", "on main\n  put castLib(#internal)\nend", "", 72},
    {"HugeNumber", "on main\n  put castLib(2147483647)\nend", "", 72},
    {"EmptyName", "on main\n  put castLib(\"\")\nend", "", 72},
    {"NegativeFloat", "on main\n  put castLib(-1.5)\nend", "", 72},
    {"TruncatedFloat", "on main\n  put castLib(1.9)\nend", "-- (castLib 1)\n", -1},
    {"Equality", "on main\n  put castLib(1) = castLib(1)\n  put castLib(1) = member(1)\nend", "-- 1\n-- 0\n", -1},
    {"NumberCannotBeSet", "on main\n  castLib(1).number = 2\nend", "", 57},
    {"NameSetAndFound", "on main\n  castLib(1).name = \"Parts\"\n  put castLib(1).name\n  put castLib(\"parts\")\nend",
     "-- \"Parts\"\n-- (castLib 1)\n", -1},
    {"NameOfANumber", "on main\n  castLib(1).name = 3\nend", "", 10},
    {"PreloadMode", "on main\n  castLib(1).preloadMode = 2\n  put castLib(1).preloadMode\nend", "-- 2\n", -1},
};
// The name row sets "Parts" and finds the library again as "parts", so the lookup uses the current
// name and ignores case. The number is read-only and gives 57, while a name that is not text gives
// 10.
TEST(ReferenceObjects, CastLibraries) { RunRows(kCastLibs, sizeof kCastLibs / sizeof kCastLibs[0]); }

// A single number can carry the library in its high sixteen bits and the member in the low ones:
// 65539 is 65536 + 3, member 3 of library 1. The largest integer, 0x7FFFFFFF, splits into library
// 32767 and a low half of 0xFFFF, which prints as -1. The other way round, a member of library 1
// answers with its bare number, 5 and not 65541. A separate library argument is checked, so
// member(1, 2) gives 72.
const StageScriptCase kMembers[] = {
    {"TextForm", "on main\n  put member(3)\n  put member(\"Ball\")\n  put cast(2, 1)\nend",
     "-- (member 3 of castLib 1)\n-- (member 1 of castLib 1)\n-- (member 2 of castLib 1)\n", -1},
    {"PackedNumbers", "on main\n  put member(5).number\n  put member(3).memberNum && member(3).castLibNum\nend",
     "-- 5\n-- \"3 1\"\n", -1},
    {"PackedNumberNamesItsLibrary", "on main\n  put member(65539)\nend", "-- (member 3 of castLib 1)\n", -1},
    {"CastLibOutsideTheMovie", "on main\n  put member(1, 2)\nend", "", 72},
    {"TooManyArguments", "on main\n  put member(1, 1, 1)\nend", "", 25},
    {"WrongKind", "on main\n  put member(#ball)\nend", "", 36},
    {"EmptyName", "on main\n  put member(\"\")\n  put member(\"\").name\nend", "-- (member 0 of castLib 0)\n-- \"\"\n",
     -1},
    {"HugeNumber", "on main\n  put member(2147483647)\nend", "-- (member -1 of castLib 32767)\n", -1},
    {"PropertiesOfTheMember", "on main\n  put member(1).name\n  put member(\"Box\").type\nend",
     "-- \"Ball\"\n-- #shape\n", -1},
    {"NameSet", "on main\n  member(3).name = \"Crate\"\n  put member(\"Crate\")\nend", "-- (member 3 of castLib 1)\n",
     -1},
    {"EmptySlot",
     "on main\n  put member(9).name\n  put member(9).type\n  put member(9).width\n  member(9).name = \"x\"\n"
     "  put member(9).number\nend",
     "-- \"\"\n-- #empty\n-- <Void>\n-- 9\n", -1},
    {"EmptySlotPropertySet", "on main\n  member(9).purgePriority = 1\nend", "", 35},
    {"EmptySlotTypeSet", "on main\n  member(9).type = #bitmap\nend", "", 57},
    {"NumbersCannotBeSet", "on main\n  member(1).memberNum = 2\nend", "", 57},
    {"Equality", "on main\n  put member(1) = member(1)\n  put member(1) = member(2)\n  put member(1) = 1\nend",
     "-- 1\n-- 0\n-- 0\n", -1},
    {"SortsByLibraryThenNumber", "on main\n  l = [member(3), member(1), member(2)]\n  sort l\n  put l\nend",
     "-- [(member 1 of castLib 1), (member 2 of castLib 1), (member 3 of castLib 1)]\n", -1},
    // The fixture's bitmap keeps no pixels.
    {"ImageOfABitmapWithoutPixels", "on main\n  put member(1).image\nend", "", 123},
    {"MemberOfAMember", "on main\n  put member(\"Box\").member\nend", "-- (member 3 of castLib 1)\n", -1},
    {"FindEmpty", "on main\n  put member(1).findEmpty()\nend", "-- 4\n", -1},
    {"ScriptOfAMemberWithout", "on main\n  put script(1)\nend", "", 67},
    {"ScriptOfAMissingName", "on main\n  put script(\"nothing like it\")\nend", "", 67},
};
// A reference to an empty slot is valid, and what it does depends on the property. Reading gives
// an empty name, #empty as type and Void as width. Setting the name passes without an error, but
// purgePriority gives 35 and type gives 57. The fixture fills slots 1 to 3, so findEmpty answers
// 4.
TEST(ReferenceObjects, Members) { RunRows(kMembers, sizeof kMembers / sizeof kMembers[0]); }

// The member operations a member object runs itself, and the member-type
// methods it hands on.
const StageScriptCase kMemberOperations[] = {
    {"DuplicateIntoTheFirstFreeSlot", "on main\n  put member(\"Box\").duplicate()\n  put member(4).type\nend",
     "-- 4\n-- #shape\n", -1},
    {"MoveLeavesTheSlotEmpty",
     "on main\n  put member(2).move()\n  put member(2).type && member(4).name && member(4).type\nend",
     "-- 4\n-- \"empty Title field\"\n", -1},
    {"EraseEmptiesTheSlot", "on main\n  put member(2).erase()\n  put member(2).type\nend", "-- 0\n-- #empty\n", -1},
    {"EraseOfAMemberPastTheLastEndsQuietly", "on main\n  member(9).erase()\n  put 1\nend", "-- 1\n", -1},
    {"MoveToAMissingMember", "on main\n  put member(2).move(member(\"nothing like it\"))\nend", "", 35},
    {"PuppetTransitionOfABitmap", "on main\n  member(1).puppetTransition()\nend", "", 93},
    {"PuppetTransitionOfAMemberPastTheLast", "on main\n  member(9).puppetTransition()\nend", "", 35},
    {"CopyToClipboardOfAMemberPastTheLast", "on main\n  put member(9).copyToClipboard()\nend", "", 35},
    {"ImportWithoutAPathEndsQuietly", "on main\n  member(5).importFileInto()\n  put 1\nend", "-- 1\n", -1},
    {"ImportWithOptionsOfAnotherKindEndsQuietly", "on main\n  member(5).importFileInto(\"x.txt\", 5)\n  put 1\nend",
     "-- 1\n", -1},
    {"PreloadAndUnloadARange", "on main\n  member(1).preload(member(3))\n  member(1).unload()\n  put 1\nend", "-- 1\n",
     -1},
    {"FieldLineHeightPastTheText", "on main\n  put member(\"Title\").lineHeight(99)\nend", "-- 0\n", -1},
    {"FieldLineHeightOfTheFirstLine", "on main\n  put member(\"Title\").lineHeight(1) > 0\nend", "-- 1\n", -1},
};
// Without a target, duplicate and move take the first free slot, 4, and answer its number, and
// move leaves slot 2 empty. On the missing member 9, erase ends quietly, while puppetTransition
// and copyToClipboard give 35. An import without a path, or with options of the wrong kind, also
// ends without an error. The height of the first text line is only required to be above 0, so the
// row does not depend on an exact font measure.
TEST(ReferenceObjects, MemberOperations) {
    RunRows(kMemberOperations, sizeof kMemberOperations / sizeof kMemberOperations[0]);
}

// Each argument has its own error: none at all gives 25, a type that is no symbol 11, a symbol
// that names no member type 61, and a place that is neither member nor library 19. A given slot
// may lie past the last member, so slot 12 is filled although 4 is the first free one.
const StageScriptCase kNew[] = {
    {"FieldInTheNextFreeSlot", "on main\n  m = new(#field)\n  put m\n  put m.type\nend",
     "-- (member 4 of castLib 1)\n-- #field\n", -1},
    {"IntoAGivenSlot", "on main\n  m = new(#shape, member(12))\n  put m\n  put member(12).type\nend",
     "-- (member 12 of castLib 1)\n-- #shape\n", -1},
    {"IntoACastLibrary", "on main\n  put new(#bitmap, castLib(1))\nend", "-- (member 4 of castLib 1)\n", -1},
    {"NoArgument", "on main\n  put new()\nend", "", 25},
    {"TypeNotASymbol", "on main\n  put new(5)\nend", "", 11},
    {"PlaceOfAnotherKind", "on main\n  put new(#field, 7)\nend", "", 19},
    // A name that is no member type is the script's error (once a silent -1).
    {"NoSuchType", "on main\n  put new(#NoSuchType)\n  put 2\nend", "", 61},
};
// The expected text of the last row is empty even though its script has a second put, so the error
// must stop the handler and not merely be noted.
TEST(ReferenceObjects, NewMembers) { RunRows(kNew, sizeof kNew / sizeof kNew[0]); }

// The ink drops the 64 from 65 and reads back as 1, and it still reads 1 after trails and stretch
// are set. A stretch of 5 reads back as 1. The member is kept as a packed number without a check
// against the movie: 131077 is 2 * 65536 + 5, and castNum returns it whole although the fixture
// has no library 2.
const StageScriptCase kActors[] = {
    {"StartsAsTheDefaults", "on main\n  a = actor()\n  put a.width && a.foreColor && a.type && a.ink && a.member\nend",
     "-- \"100 255 16 0 1\"\n", -1},
    {"Properties",
     "on main\n  a = actor()\n  a.locH = 7\n  a.loc = point(3, 4)\n  put a.loc\n  a.ink = 65\n  put a.ink\n"
     "  a.trails = 1\n  a.stretch = 5\n  put a.trails && a.stretch && a.ink\n  a.member = 131077\n  put a.castNum\nend",
     "-- point(3, 4)\n-- 1\n-- \"1 1 1\"\n-- 131077\n", -1},
    {"ValueOfTheWrongKind", "on main\n  a = actor()\n  a.width = \"wide\"\nend", "", 7},
    {"GetaPropAndSetaProp", "on main\n  a = actor()\n  a.setaProp(#height, 12)\n  put a.getaProp(#height)\nend",
     "-- 12\n", -1},
    {"SetaPropWithTwoArguments", "on main\n  a = actor()\n  a.setaProp(#height)\nend", "", 23},
    {"MouseAndHit", "on main\n  a = actor()\n  put a.mouseUp() && a.hitTest(0, 0)\nend", "-- \"0 0\"\n", -1},
    {"UnknownProperty", "on main\n  a = actor()\n  put a.lineSize\nend", "", 55},
};
// The rows also show that setaProp reaches the same properties as the dot form, and that a
// property an actor does not have gives 55.
TEST(ReferenceObjects, Actors) { RunRows(kActors, sizeof kActors / sizeof kActors[0]); }

// An actor's text form holds its count and its handle, which differ from run to run.
TEST(ReferenceObjects, ActorTextForm) {
    StageMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    const std::string out = m.Run("on main\n  a = actor()\n  put a\nend");
    // Comparing rfind from position 0 with 0 tests for a prefix, so the match ends before the
    // handle.
    EXPECT_EQ(out.rfind("-- <actor 2 ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    // The newline that put adds is the last character, which leaves the closing bracket second to
    // last.
    EXPECT_EQ(out[out.size() - 2], '>');
}

} // namespace

namespace {

// What a fade without a time takes from the frame's tempo (15 ticks per
// frame of tempo), and how a fade is cut into the sound layer's steps.
TEST(ReferenceObjects, FadeSteps) {
    // The rows carry no names, so the volume and ticks printed with each failure identify them.
    // The expected fade lists the total ticks, the time between steps in milliseconds and the
    // level change per step.
    struct Row {
        int32_t volume, ticks;
        SoundFade fade;
    } const rows[] = {
        {255, 225, {225, 17, 257}},     // one tick a step, 1 level a step
        {255, 60, {60, 17, 4 * 257}},   // 255 / 60 = 4 levels a step
        {100, 600, {600, 6 * 17, 257}}, // a step each 6 ticks
        {0, 225, {225, 225 * 17, 257}}, // a volume of 0 counts as 1
        {255, 0, {1, 17, 255 * 257}},   // a time below 1 counts as 1
        {255, -40, {1, 17, 255 * 257}},
        {255, 2147483647, {2147483647, 8421504 * 17, 257}}, // a huge time stays in range
    };
    // A tick counts as 17 ms and a volume level as 257 units, which takes 255 to 65535. If the
    // volume is at least the time, a step comes each tick and covers volume / ticks levels,
    // rounded down. Otherwise a step covers one level and comes every ticks / volume ticks: 600 /
    // 100 gives 6 ticks, or 102 ms. The longest time gives 2147483647 / 255 = 8421504 ticks, and
    // that times 17 still fits in 32 bits.
    for (const Row &row : rows) {
        const SoundFade f = SoundFadeSteps(row.volume, row.ticks);
        // The ticks returned are the time after its lower limit is applied, so both 0 and -40 come
        // back as 1.
        EXPECT_EQ(f.ticks, row.fade.ticks) << row.volume << " " << row.ticks;
        EXPECT_EQ(f.intervalMs, row.fade.intervalMs) << row.volume << " " << row.ticks;
        EXPECT_EQ(f.levelStep, row.fade.levelStep) << row.volume << " " << row.ticks;
    }
}

// The value services that hand these references to plug-ins and back.
TEST(ReferenceObjects, ValueServices) {
    StageMovie m;
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    ExecContext *context = m.stage->holder.context;
    // The context belongs to the loaded movie, so m has to stay alive as long as v is used. The
    // movie also decides which cast libraries the services accept.
    ValueContext *v = &context->values;
    ScriptValue sprite = NullValue(), sound = NullValue(), member = NullValue(), lib = NullValue();
    // These four are asserted because the conversions below depend on the references they produce.
    ASSERT_EQ(ServiceSpriteChannelToValue(v, 7, &sprite), 0u);
    ASSERT_EQ(ServiceSoundChannelToValue(v, 3, &sound), 0u);
    // The library comes first in the pair, so this is member 3 of library 1.
    ASSERT_EQ(ServiceMemberRefToValue(v, ScriptMemberRef{1, 3}, &member), 0u);
    ASSERT_EQ(ServiceCastLibToValue(v, 1, &lib), 0u);
    uint16_t channel = 0, number = 0;
    uint32_t pair = 0;
    EXPECT_EQ(ServiceValueToSpriteChannel(v, &sprite, &channel), 0u);
    EXPECT_EQ(channel, 7);
    EXPECT_EQ(ServiceValueToSoundChannel(v, &sound, &channel), 0u);
    EXPECT_EQ(channel, 3);
    EXPECT_EQ(ServiceValueToMemberRef(v, &member, &pair), 0u);
    // The packed pair holds the library in the low half and the member in the high half, here 1 +
    // 3 * 65536 = 196609. That is the reverse of the number a script passes to member(), so the
    // two must not be mixed.
    EXPECT_EQ(pair, 1u | 3u << 16);
    EXPECT_EQ(ServiceValueToCastLib(v, &lib, &number), 0u);
    EXPECT_EQ(number, 1);
    // Each refuses the others, and a cast library the movie has not.
    EXPECT_EQ(ServiceValueToSpriteChannel(v, &sound, &channel), 0x80040BCBu);
    // Every converter has a refusal code of its own, so a caller can tell which kind was wanted. A
    // sprite and a sound reference are not interchangeable although both hold only a channel
    // number.
    EXPECT_EQ(ServiceValueToSoundChannel(v, &sprite, &channel), 0x80040BCDu);
    EXPECT_EQ(ServiceValueToMemberRef(v, &lib, &pair), 0x80040BB8u);
    EXPECT_EQ(ServiceValueToCastLib(v, &member, &number), 0x80040BCCu);
    // The value starts as a symbol so that the null type found after the failed call proves the
    // service overwrote it.
    ScriptValue none = SymbolValue(1);
    EXPECT_EQ(ServiceCastLibToValue(v, 2, &none), 0x80040001u);
    EXPECT_EQ(none.type, kValueNull);
    // Palettes: built-in ones by symbol, members as they are.
    ScriptMemberRef palette{};
    ScriptValue systemWin = SymbolValue(671), rainbow = SymbolValue(673), other = SymbolValue(88),
                text = IntegerValue(4);
    EXPECT_EQ(ServiceValueToPaletteRef(v, &systemWin, &palette), 0u);
    // The library 0xFFFF marks a built-in palette. Its id is negative and stored in an unsigned
    // sixteen-bit field, so it must be cast back to a signed type before it is compared.
    EXPECT_EQ(palette.castLib, 0xFFFF);
    EXPECT_EQ(static_cast<int16_t>(palette.member), -102);
    EXPECT_EQ(ServiceValueToPaletteRef(v, &rainbow, &palette), 0u);
    EXPECT_EQ(static_cast<int16_t>(palette.member), -2);
    // A symbol that names no palette and a value of the wrong kind, here an integer, are told
    // apart by their codes.
    EXPECT_EQ(ServiceValueToPaletteRef(v, &other, &palette), 0x80040001u);
    EXPECT_EQ(ServiceValueToPaletteRef(v, &text, &palette), 0x800407DAu);
    // A member reference passes through with its own number. Its kind is not checked here, as
    // member 3 of the fixture is a shape.
    EXPECT_EQ(ServiceValueToPaletteRef(v, &member, &palette), 0u);
    EXPECT_EQ(palette.member, 3);
    ScriptValue back = NullValue();
    // The way back turns the same pair into the symbol and not into a member reference, so 671
    // survives the round trip.
    EXPECT_EQ(ServiceMemberRefToValue(v, ScriptMemberRef{0xFFFF, static_cast<uint16_t>(-102)}, &back), 0u);
    EXPECT_EQ(back.type, kValueSymbol);
    EXPECT_EQ(ValueInt(back), 671);
    // These two helpers work without a context and map in opposite directions, from id to symbol
    // and from symbol to id.
    EXPECT_EQ(PaletteSymbolOfId(-50), 171);
    EXPECT_EQ(BuiltinPaletteIdOfSymbol(727), -9);
    // The references obtained from the services are released while the context they belong to
    // still exists.
    for (ScriptValue *held : {&sprite, &sound, &member, &lib}) ReleaseValue(v, *held);
    // The refusals above may have left an error number in the context, so it is cleared before the
    // movie goes away.
    v->errorNumber = 0;
}

} // namespace
