// Methods called on sprites, as the sprite object forwards them: the
// member-to-stage mappings, the field sprites' point-to-chunk methods, the
// video track methods of a sprite without a video, and the calls that go
// on to the sprite's behaviours. The rows call them through a small
// built-in of the test, spriteMethod(channel, #name, args...), which
// answers the method's answer or raises what its status maps to.
#include <cstdio>
#include <set>

#include "cast/script_members.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/sprite_methods.h"
#include "parlo/player/sprite_props.h"

#include "platform/pointer.h"
#include "platform/screen.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

void SpriteMethod(ExecContext *c) {
    ValueContext *v = &c->values;
    const int32_t count = BuiltinArgCount(v);
    int32_t channel = 0;
    if (count < 2 || !ValueToIntegerChecked(v, BuiltinArg(v, 1), &channel) || BuiltinArg(v, 2)->type != kValueSymbol) {
        if (v->state != kStateError) RaiseError(v, 11);
        return ReturnFromBuiltin(v, nullptr);
    }
    ScriptValue args[8];
    const int32_t n = count - 2 < 8 ? count - 2 : 8;
    for (int32_t i = 0; i < n; ++i) args[i] = *BuiltinArg(v, 3 + i);
    SpriteMethodCall call{static_cast<SymbolId>(ValueInt(*BuiltinArg(v, 2))), n, args, VoidValue()};
    const uint32_t status = CallSpriteMethod(c, channel, &call);
    if (status != 0 && v->state != kStateError) RaiseError(v, ZemResultToError(status));
    if (status != 0) ReleaseValue(v, call.result);
    ReturnFromBuiltin(v, status == 0 ? &call.result : nullptr);
}

const std::vector<BuiltinSpec> kMethodBuiltins = {{"spriteMethod", reinterpret_cast<void *>(&SpriteMethod), 0, "*"}};

// The stage movie, with the field "Title" ("one two, three" and a second
// line "four") shown by sprite 4 at (10, 90), 160 wide, and a behaviour on
// sprite 2 that answers `twice` and hears `note`.
FixtureMovie MethodsMovie() {
    FixtureMovie m = StageFixtureMovie();
    for (FixtureMember &member : m.members)
        if (member.number == 2) member.media = {{0x53545854, FixtureStxt("one two, three\rfour")}};
    FixtureMember behaviour{5, 11, "Twice", FixtureBytes{0, 1}};
    behaviour.text = "on twice me, n\r  return n * 2\rend\ron note me\r  put \"noted\"\rend\r";
    m.members.push_back(behaviour);
    FixtureSprite field{4, 1, 4, 1, 2, 90, 10, 40, 160, 0};
    field.type = 16;
    m.sprites.push_back(field);
    m.sprites[1].behaviours = {{1, 5}};
    return m;
}

const StageScriptCase kMethods[] = {
    // Sprite 2 shows the 30 x 20 box at 60..90, 10..30: a member point goes
    // to the sprite's place and back.
    {"MapMemberToStage", "on main\n  put spriteMethod(2, #mapMemberToStage, point(5, 5))\nend", "-- point(65, 15)\n",
     -1},
    {"MapStageToMember", "on main\n  put spriteMethod(2, #mapStageToMember, point(89, 29))\nend", "-- point(29, 19)\n",
     -1},
    {"MapAFarCorner", "on main\n  put spriteMethod(2, #mapMemberToStage, point(30, 20))\nend", "-- point(90, 30)\n",
     -1},
    {"MapOutsideTheMember", "on main\n  put spriteMethod(2, #mapMemberToStage, point(31, 5))\nend", "-- <Void>\n", -1},
    {"MapOutsideTheSprite", "on main\n  put spriteMethod(2, #mapStageToMember, point(59, 15))\nend", "-- <Void>\n", -1},
    // A moved sprite maps to where it is now.
    {"MapAMovedSprite",
     "on main\n  set the locH of sprite 2 to 100\n  put spriteMethod(2, #mapMemberToStage, point(0, 0))\nend",
     "-- point(100, 10)\n", -1},
    // Statuses: no such method (28), a wrong argument (22).
    {"MapWithoutAPoint", "on main\n  put spriteMethod(2, #mapMemberToStage, 5)\nend", "", 22},
    {"PointToCharOutsideTheField", "on main\n  put spriteMethod(4, #pointToChar, point(9, 95))\nend", "-- -1\n", -1},
    {"PointToCharOfAnotherKind", "on main\n  put spriteMethod(2, #pointToChar, point(65, 15))\nend", "", 28},
    {"VideoMethodsOfASpriteWithoutVideo", "on main\n  put spriteMethod(1, #trackCount)\nend", "", 28},
    {"ABehaviourAnswers", "on main\n  put spriteMethod(2, #twice, 21)\nend", "-- 42\n", -1},
    {"ABehaviourHears", "on main\n  put spriteMethod(2, #note)\nend", "-- \"noted\"\n-- <Void>\n", -1},
    {"NothingAnswers", "on main\n  put spriteMethod(2, #nothingHere)\nend", "", 28},
    {"ChannelZero", "on main\n  put spriteMethod(0, #twice, 1)\nend", "", 28},
    {"ChannelPastTheScore", "on main\n  put spriteMethod(5, #twice, 1)\nend", "", 28},
};

TEST(SpriteMethods, AnswerOrRaiseTheirError) {
    for (const StageScriptCase &row : kMethods) {
        StageMovie m;
        ASSERT_TRUE(m.Load(MethodsMovie(), kMethodBuiltins)) << row.name;
        const uint32_t ref = static_cast<uint32_t>(MovieCastLib(m.movie->record, 1)->number) | 5u << 16;
        ASSERT_EQ(CompileScriptMember(m.stage, ref), 1);
        // Played from frame 1 again, sprite 2 gets its behaviour.
        MovieInstancePlaySync(&m.instance, 1);
        MovieInstancePlay(&m.instance);
        m.Tick();
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// The field's characters under points across it: each answer names the
// chunk that holds the character under the point. "one two, three" then
// "four" on the second line; the numbers below are those of each
// character 1..20 (15 is the return; 20, past the end, is the last
// line's end), written out by hand.
TEST(SpriteMethods, PointsOfAFieldSpriteNameItsChunks) {
    StageMovie m;
    ASSERT_TRUE(m.Load(MethodsMovie(), kMethodBuiltins));
    //                          o  n  e  _  t  w  o  ,  _  t  h  r  e  e CR  f  o  u  r end
    const int32_t words[] = {0, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4};
    const int32_t items[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    const int32_t lines[] = {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    std::set<int32_t> seen;
    for (int32_t v = 92; v < 125; v += 6)
        for (int32_t h = 10; h <= 170; h += 3) {
            const std::string p = "point(" + std::to_string(h) + ", " + std::to_string(v) + ")";
            const std::string out =
                m.Run("on main\n  put spriteMethod(4, #pointToChar, " + p + ") && spriteMethod(4, #pointToWord, " + p +
                      ") && spriteMethod(4, #pointToItem, " + p + ") && spriteMethod(4, #pointToLine, " + p +
                      ") && spriteMethod(4, #pointToParagraph, " + p + ")\nend");
            int32_t c = 0, w = 0, i = 0, l = 0, para = 0;
            ASSERT_EQ(std::sscanf(out.c_str(), "-- \"%d %d %d %d %d\"", &c, &w, &i, &l, &para), 5) << out;
            if (c == -1) {
                EXPECT_EQ(w, -1) << p;
                continue;
            }
            ASSERT_GE(c, 1) << p;
            ASSERT_LE(c, 20) << p;
            seen.insert(c);
            EXPECT_EQ(w, words[c]) << p << " char " << c;
            EXPECT_EQ(i, items[c]) << p << " char " << c;
            EXPECT_EQ(l, lines[c]) << p << " char " << c;
            EXPECT_EQ(para, lines[c]) << p << " char " << c;
        }
    // The points reach the characters of both lines.
    EXPECT_GE(seen.size(), 15u);
    EXPECT_TRUE(seen.count(1) && seen.count(17)) << "first characters of both lines";
}

// The stage in a window with the mouse over it, as the host gives it.
struct MouseOverStage {
    KvlWindow *window = KvlWindowNew(0, 0, 160, 140);
    explicit MouseOverStage(StageMovie &m) {
        MovieInstanceSetStageWindow(&m.instance, reinterpret_cast<SnvWord>(window), 1, 0);
        KvlSetMouseWindow(reinterpret_cast<intptr_t>(window));
    }
    ~MouseOverStage() {
        KvlSetMouseWindow(0);
        KvlWindowDispose(window);
    }
};

// The chunks under the mouse are those under the same point of the field
// sprite: the mouse built-ins and the sprite's point methods must agree at
// every point, and reach characters of both lines.
TEST(SpriteMethods, TheMouseOverAFieldNamesItsChunks) {
    StageMovie m;
    ASSERT_TRUE(m.Load(MethodsMovie(), kMethodBuiltins));
    MouseOverStage over(m);
    ASSERT_NE(over.window, nullptr);
    std::set<int32_t> seen;
    for (int32_t v = 92; v < 125; v += 6)
        for (int32_t h = 10; h <= 170; h += 5) {
            const std::string p = "point(" + std::to_string(h) + ", " + std::to_string(v) + ")";
            KvlSetMousePosition(h, v);
            const std::string byMouse =
                m.Run("on main\n  put [mouseChar(), the mouseWord, the mouseItem, mouseLine()]\nend");
            const std::string byPoint =
                m.Run("on main\n  put [spriteMethod(4, #pointToChar, " + p + "), spriteMethod(4, #pointToWord, " + p +
                      "), spriteMethod(4, #pointToItem, " + p + "), spriteMethod(4, #pointToLine, " + p + ")]\nend");
            EXPECT_EQ(byMouse, byPoint) << p;
            int32_t c = 0;
            ASSERT_EQ(std::sscanf(byMouse.c_str(), "-- [%d,", &c), 1) << byMouse;
            if (c > 0) seen.insert(c);
        }
    EXPECT_GE(seen.size(), 15u);
    EXPECT_TRUE(seen.count(1) && seen.count(17)) << "first characters of both lines";
}

// The member under the mouse, as a number and as a member reference, and
// the character under the mouse as the member operations give it.
TEST(SpriteMethods, TheMemberUnderTheMouse) {
    StageMovie m;
    ASSERT_TRUE(m.Load(MethodsMovie(), kMethodBuiltins));
    MouseOverStage over(m);
    ASSERT_NE(over.window, nullptr);
    const struct {
        int32_t h, v;
        const char *output;
    } rows[] = {
        {12, 93, "-- 2\n-- 1\n-- \"Title\"\n"}, // the field's first character
        {60, 95, "-- 2\n-- 1\n-- \"Title\"\n"}, // further into the field's text
        {150, 50, "-- -1\n-- 1\n-- <Void>\n"},  // the bare stage
    };
    for (const auto &row : rows) {
        KvlSetMousePosition(row.h, row.v);
        const std::string out = m.Run("on main\n  put the mouseCast\n  x = the mouseMember\n"
                                      "  put voidp(x) or x = member(the mouseCast)\n"
                                      "  if voidp(x) then put x\n  else put x.name\nend");
        EXPECT_EQ(out, row.output) << row.h << "," << row.v;
        EXPECT_EQ(m.Error(), -1) << row.h << "," << row.v;
        uint32_t member = 0;
        int32_t channel = 0, offset = -1;
        ExecContext *context = m.stage->holder.context;
        const bool overField = GetFieldPositionUnderMouseForScript(context, &member, &channel, &offset) == 1;
        EXPECT_EQ(overField, row.v > 90) << row.h << "," << row.v;
        if (overField) {
            EXPECT_EQ(channel, 4);
            EXPECT_EQ(MemberRefMember(member), 2);
            if (row.h < 20) EXPECT_EQ(offset, 0);
            else EXPECT_GT(offset, 0) << row.h << "," << row.v;
        }
    }
    EXPECT_EQ(m.Run("on main\n  put mouseMember(1)\nend"), "");
    EXPECT_EQ(m.Error(), 20);
}

// The selection is the selected text of the field being edited.
const StageScriptCase kSelection[] = {
    {"NoFieldIsEdited", "on main\n  put the selection\nend", "-- \"\"\n", -1},
    {"TheSelectedCharacters",
     "on main\n  set the editable of sprite 4 to 1\n  set the keyboardFocusSprite to 4\n"
     "  set the selection of member \"Title\" to [4, 7]\n  put the selection\nend",
     "-- \"two\"\n", -1},
    {"AnEmptySelection",
     "on main\n  set the editable of sprite 4 to 1\n  set the keyboardFocusSprite to 4\n"
     "  set the selection of member \"Title\" to [3, 3]\n  put the selection\nend",
     "-- \"\"\n", -1},
    {"FocusGivenUp",
     "on main\n  set the editable of sprite 4 to 1\n  set the keyboardFocusSprite to 4\n"
     "  set the selection of member \"Title\" to [4, 7]\n  set the keyboardFocusSprite to -1\n"
     "  put the selection\nend",
     "-- \"\"\n", -1},
    {"TakesNoArgument", "on main\n  put selection(1)\nend", "", 20},
    // The focus itself, as the movie property reads and sets it.
    {"FocusOfAnEditableField",
     "on main\n  put the keyboardFocusSprite\n  set the keyboardFocusSprite to 4\n  put the keyboardFocusSprite\n"
     "  set the editable of sprite 4 to 1\n  set the keyboardFocusSprite to 4\n  put the keyboardFocusSprite\n"
     "  set the keyboardFocusSprite to 0\n  put the keyboardFocusSprite\nend",
     "-- -1\n-- -1\n-- 4\n-- 0\n", -1},
    {"FocusNeedsANumber", "on main\n  set the keyboardFocusSprite to \"4\"\nend", "", 7},
};

TEST(SpriteMethods, TheSelectionOfTheEditedField) {
    for (const StageScriptCase &row : kSelection) {
        StageMovie m;
        ASSERT_TRUE(m.Load(MethodsMovie(), kMethodBuiltins)) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

} // namespace
