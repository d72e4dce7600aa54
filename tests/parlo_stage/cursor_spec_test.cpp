// The one conversion of a script value to a cursor, as the `cursor`
// command and the sprites' cursor property both use it: numbers, member
// objects and lists of a member and its mask, with the members given in
// the engine's numbering; and what each caller does with it.
#include "cast/cast_table.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/list.h"
#include "score/sprite_cursor.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

// cursorSpec(v): [number, castLib, member, maskCastLib, maskMember] of v.
void CursorSpecBuiltin(ExecContext *c) {
    ValueContext *v = &c->values;
    CursorSpec spec{7, 7, 7, 7, 7};
    if (BuiltinArgCount(v) != 1 || !CursorSpecFromValue(c, BuiltinArg(v, 1), &spec))
        return ReturnFromBuiltin(v, nullptr);
    KvlHandle list = NewList(v, 5);
    for (int32_t word : {spec.number, int32_t{spec.castLib}, int32_t{spec.member}, int32_t{spec.maskCastLib},
                         int32_t{spec.maskMember}}) {
        ScriptValue n = IntegerValue(word);
        ListAppendValue(v, list, &n);
    }
    ScriptValue out = ObjectValue(list);
    ReturnFromBuiltin(v, &out); // the answer takes the list's one reference
}

const std::vector<BuiltinSpec> kSpecBuiltins = {{"cursorSpec", reinterpret_cast<void *>(&CursorSpecBuiltin), 0, "*"}};

// Scripts name the fixture's cast library 1 (the movie's first cast); the
// engine knows it as cast 2, and the cursor keeps the engine's number.
const StageScriptCase kSpecs[] = {
    {"ANumber", "on main\n  put cursorSpec(200)\nend", "-- [200, 0, 0, 0, 0]\n", -1},
    {"AFloatIsRounded", "on main\n  put cursorSpec(4.7)\nend", "-- [5, 0, 0, 0, 0]\n", -1},
    {"AMemberObject", "on main\n  put cursorSpec(member(\"Box\"))\nend", "-- [-100, 2, 3, 0, 0]\n", -1},
    {"AMemberNumberInAList", "on main\n  put cursorSpec([3])\nend", "-- [-100, 2, 3, 0, 0]\n", -1},
    {"AMemberAndItsMask", "on main\n  put cursorSpec([1, 65539])\nend", "-- [-100, 2, 1, 2, 3]\n", -1},
    {"AZeroMaskIsNone", "on main\n  put cursorSpec([1, 0])\nend", "-- [-100, 2, 1, 0, 0]\n", -1},
    {"AMaskOfAnotherKind", "on main\n  put cursorSpec([1, #x])\nend", "", 62},
    {"ASymbol", "on main\n  put cursorSpec(#arrow)\nend", "", 64},
    {"AListOfASymbol", "on main\n  put cursorSpec([#arrow])\nend", "", 62},
};

TEST(CursorSpec, ValuesBecomeCursors) {
    for (const StageScriptCase &row : kSpecs) {
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie(), kSpecBuiltins)) << row.name;
        ASSERT_EQ(MovieRefToMemberRef(m.record, 1u | 3u << 16), 2u | 3u << 16) << "the two numberings differ";
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// The command sets the stage's cursor (channel 0), the property the
// sprite's; a value that makes no cursor changes neither.
TEST(CursorSpec, TheCommandAndThePropertyAgree) {
    const struct {
        const char *value;
        int32_t number;
        int32_t error;
    } rows[] = {
        {"4", 4, -1}, {"[3]", kCursorSpecDefault, -1}, {"member(\"Box\")", kCursorSpecDefault, -1}, {"#arrow", 0, 64}};
    for (const auto &row : rows) {
        StageMovie m;
        ASSERT_TRUE(m.Load(StageFixtureMovie()));
        m.Run(std::string("on main\n  x = ") + row.value + "\n  cursor x\nend");
        EXPECT_EQ(m.Error(), row.error) << row.value;
        m.Run(std::string("on main\n  sprite(1).cursor = ") + row.value + "\nend");
        EXPECT_EQ(m.Error(), row.error) << row.value;
        EXPECT_EQ(m.stage->slots[0].cursor.number, row.number) << row.value;
        EXPECT_EQ(m.stage->slots[1].cursor.number, row.number) << row.value;
    }
}

} // namespace
