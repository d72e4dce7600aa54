// Methods called on sprites, as the sprite object forwards them: the
// member-to-stage mappings, the field sprites' point-to-chunk methods, the
// video track methods of a sprite without a video, and the calls that go
// on to the sprite's behaviours. The rows call them through a small
// built-in of the test, spriteMethod(channel, #name, args...), which
// answers the method's answer or raises what its status maps to.
#include "tests/parlo_stage/stage_fixture.h"

#include <cstdio>
#include <set>

#include "cast/script_members.h"
#include "parlo/player/sprite_methods.h"
#include "parlo/player/sprite_props.h"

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
    {"MapMemberToStage", "on main\n  put spriteMethod(2, #mapMemberToStage, point(5, 5))\nend", "-- point(65, 15)\n", -1},
    {"MapStageToMember", "on main\n  put spriteMethod(2, #mapStageToMember, point(89, 29))\nend", "-- point(29, 19)\n", -1},
    {"MapAFarCorner", "on main\n  put spriteMethod(2, #mapMemberToStage, point(30, 20))\nend", "-- point(90, 30)\n", -1},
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
            const std::string out = m.Run("on main\n  put spriteMethod(4, #pointToChar, " + p + ") && spriteMethod(4, #pointToWord, " +
                                          p + ") && spriteMethod(4, #pointToItem, " + p + ") && spriteMethod(4, #pointToLine, " +
                                          p + ") && spriteMethod(4, #pointToParagraph, " + p + ")\nend");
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

} // namespace
