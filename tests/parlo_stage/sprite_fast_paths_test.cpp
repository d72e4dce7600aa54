// The loops' short ways to sprite properties: `the p of sprite n` read and
// set, `sprite(n).p` read and `sprite(n).p = v` set. Each row runs in a
// fresh copy of the stage fixture (a bitmap "Ball" in channel 1, a shape
// "Box" in channel 2, a line in channel 3, channel 4 empty) on every
// execution path: the translated handlers take the short ways, the opcode
// table and the byte loop never do, and all three must print the same lines
// and report the same error. Rows with an expected output check it too.
#include "parlo/engine/interp.h"
#include "parlo/engine/property_classes.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

struct PathRun {
    std::string output;
    int32_t error = -1;
};

// afterLoad, when given, runs once the movie is loaded (and the player has
// installed its short ways).
PathRun RunOn(int32_t path, const char *script, const FixtureMovie &movie, void (*afterLoad)() = nullptr) {
    PathRun out;
    StageMovie m;
    EXPECT_TRUE(m.Load(movie));
    if (afterLoad != nullptr) afterLoad();
    m.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&m.instance);
    const int32_t saved = ExecutionPath();
    SetExecutionPath(path);
    out.output = m.Run(script);
    SetExecutionPath(saved);
    out.error = m.Error();
    return out;
}

struct PathCase {
    const char *name;
    const char *script;
    const char *output; // null: whatever the opcode table prints
    int32_t error;      // checked with the output
};

void RunOnEveryPath(const PathCase *rows, size_t count, const FixtureMovie &movie = StageFixtureMovie()) {
    for (size_t i = 0; i < count; ++i) {
        const PathCase &row = rows[i];
        const PathRun table = RunOn(kPathTable, row.script, movie);
        const PathRun bytes = RunOn(kPathBytes, row.script, movie);
        const PathRun translated = RunOn(kPathTranslated, row.script, movie);
        if (row.output != nullptr) {
            EXPECT_EQ(table.output, row.output) << row.name;
            EXPECT_EQ(table.error, row.error) << row.name;
        }
        EXPECT_EQ(bytes.output, table.output) << row.name << " (byte loop)";
        EXPECT_EQ(bytes.error, table.error) << row.name << " (byte loop)";
        EXPECT_EQ(translated.output, table.output) << row.name << " (translated)";
        EXPECT_EQ(translated.error, table.error) << row.name << " (translated)";
    }
}

const PathCase kByCode[] = {
    {"LocHSetAndRead",
     "on main\n  repeat with i = 1 to 3\n    set the locH of sprite 1 to i * 10\n"
     "    put the locH of sprite 1\n  end repeat\nend",
     "-- 10\n-- 20\n-- 30\n", -1},
    {"LocVFromAVariableChannel",
     "on main\n  repeat with i = 1 to 3\n    set the locV of sprite i to 50 + i\n"
     "  end repeat\n  put the locV of sprite 1 && the locV of sprite 2 && the locV of sprite 3\nend",
     "-- \"51 52 53\"\n", -1},
    {"ReadIntoASum",
     "on main\n  s = 0\n  set the locH of sprite 2 to 7\n  repeat with i = 1 to 4\n"
     "    s = s + the locH of sprite 2\n  end repeat\n  put s\nend",
     "-- 28\n", -1},
    // Codes past the two locs: plain words, flags, edges.
    {"OtherIntegerRows",
     "on main\n  repeat with i = 1 to 2\n    set the ink of sprite 1 to 8 + i\n"
     "    set the trails of sprite 1 to i\n    set the width of sprite 2 to 10 * i\n"
     "    put the ink of sprite 1 && the trails of sprite 1 && the width of sprite 2\n"
     "    put the left of sprite 1 && the bottom of sprite 2\n  end repeat\nend",
     nullptr, -1},
    {"ChannelPastTheScore", "on main\n  repeat with i = 1 to 2\n    set the locH of sprite 9 to 5\n  end repeat\nend",
     "", 42},
    {"ReadPastTheScore", "on main\n  repeat with i = 1 to 2\n    put the locH of sprite 0\n  end repeat\nend", nullptr,
     -1},
    {"NegativeChannel", "on main\n  repeat with i = 1 to 2\n    put the locV of sprite -1\n  end repeat\nend", nullptr,
     -1},
    {"FloatValueIsRounded",
     "on main\n  repeat with i = 1 to 2\n    set the locH of sprite 1 to 2.6\n"
     "    put the locH of sprite 1\n  end repeat\nend",
     "-- 3\n-- 3\n", -1},
    {"TextValueIsRefused",
     "on main\n  repeat with i = 1 to 2\n    set the locH of sprite 1 to \"x\"\n  end repeat\nend", nullptr, -1},
    {"ChannelAsText", "on main\n  repeat with i = 1 to 2\n    put the locH of sprite \"1\"\n  end repeat\nend", nullptr,
     -1},
    // A constraint clamps the set: the short way leaves it to the full one.
    {"ConstraintClamps",
     "on main\n  set the constraint of sprite 2 to 1\n  repeat with i = 1 to 2\n"
     "    set the locH of sprite 2 to 500\n    put the locH of sprite 2 < 500\n  end repeat\nend",
     "-- 1\n-- 1\n", -1},
    // The member code answers a member object, never an integer.
    {"MemberCode", "on main\n  repeat with i = 1 to 2\n    put the member of sprite 1\n  end repeat\nend", nullptr, -1},
    {"MemberChangeIsSeen",
     "on main\n  repeat with i = 1 to 2\n    put the width of sprite 1\n"
     "    set the member of sprite 1 to member 3\n  end repeat\nend",
     nullptr, -1},
    // A quad the script placed moves with the loc.
    {"PlacedQuadMovesWithTheLoc",
     "on main\n  set the quad of sprite 1 to [point(0, 0), point(10, 0), point(10, 10), point(0, 10)]\n"
     "  repeat with i = 1 to 2\n    set the locH of sprite 1 to the locH of sprite 1 + 5\n"
     "    updateStage\n    put the quad of sprite 1\n  end repeat\nend",
     "-- [point(5, 0), point(15, 0), point(15, 10), point(5, 10)]\n"
     "-- [point(10, 0), point(20, 0), point(20, 10), point(10, 10)]\n",
     -1},
    {"PuppetReleasedTakesTheScoreBack",
     "on main\n  repeat with i = 1 to 2\n    set the locH of sprite 1 to 90 + i\n"
     "    put the locH of sprite 1\n    puppetSprite 1, FALSE\n"
     "    go to frame 2\n    updateStage\n    put the locH of sprite 1\n"
     "  end repeat\nend",
     nullptr, -1},
};

const PathCase kByReference[] = {
    {"ReadAndWriteInALoop",
     "on main\n  repeat with i = 1 to 3\n    sprite(1).locV = i + 5\n    put sprite(1).locV\n"
     "  end repeat\nend",
     "-- 6\n-- 7\n-- 8\n", -1},
    {"ValueFromAVariable",
     "on main\n  x = 7\n  repeat with i = 1 to 2\n    sprite(i).locH = x\n  end repeat\n"
     "  put sprite(1).locH && sprite(2).locH\nend",
     "-- \"7 7\"\n", -1},
    {"ValueAConstant",
     "on main\n  repeat with i = 1 to 2\n    sprite(2).locH = 33\n  end repeat\n  put sprite(2).locH\nend", "-- 33\n",
     -1},
    {"ValueOfTwoVariables",
     "on main\n  a = 3\n  b = 4\n  repeat with i = 1 to 2\n    sprite(1).locH = a * b + i\n"
     "    sprite(2).locH = a * b\n  end repeat\n  put sprite(1).locH && sprite(2).locH\nend",
     "-- \"14 12\"\n", -1},
    {"DivideByAZeroVariable",
     "on main\n  z = 0\n  repeat with i = 1 to 2\n    sprite(1).locH = i / z\n  end repeat\nend", nullptr, -1},
    {"ValueATextVariable",
     "on main\n  x = \"12\"\n  repeat with i = 1 to 2\n    sprite(1).locH = x\n  end repeat\n"
     "  put sprite(1).locH\nend",
     nullptr, -1},
    {"ValueAFloat",
     "on main\n  repeat with i = 1 to 2\n    sprite(1).locH = 2.4\n  end repeat\n  put sprite(1).locH\nend", "-- 2\n",
     -1},
    {"SpriteNumRead", "on main\n  repeat with i = 1 to 3\n    put sprite(i).spriteNum\n  end repeat\nend",
     "-- 1\n-- 2\n-- 3\n", -1},
    {"SpriteNumCannotBeSet", "on main\n  repeat with i = 1 to 2\n    sprite(3).spriteNum = 2\n  end repeat\nend", "",
     57},
    {"ChannelsPastTheScore", "on main\n  repeat with i = 1 to 2\n    sprite(9).locH = 5\n  end repeat\nend", nullptr,
     -1},
    {"ReadPastTheScore", "on main\n  repeat with i = 1 to 2\n    put sprite(9).locH\n  end repeat\nend", nullptr, -1},
    {"SixteenBitChannels",
     "on main\n  repeat with i = 1 to 2\n    sprite(65537).locH = 44 + i\n"
     "    put sprite(65537).locH && sprite(1).locH\n  end repeat\nend",
     "-- \"45 45\"\n-- \"46 46\"\n", -1},
    {"ChannelAsText",
     "on main\n  repeat with i = 1 to 2\n    sprite(\"Ball\").locH = 61\n    put sprite(\"Ball\").locH\n"
     "  end repeat\nend",
     "-- 61\n-- 61\n", -1},
    {"OtherRows",
     "on main\n  repeat with i = 1 to 2\n    sprite(1).ink = 30 + i\n    sprite(2).blend = 50\n"
     "    put sprite(1).ink && sprite(2).blend && sprite(1).right && sprite(1).castNum\n  end repeat\nend",
     nullptr, -1},
    {"NamedProperties",
     "on main\n  repeat with i = 1 to 2\n    put sprite(1).visible && sprite(1).rotation\n"
     "    put sprite(1).rect\n  end repeat\nend",
     nullptr, -1},
    {"MemberChangeIsSeen",
     "on main\n  repeat with i = 1 to 2\n    put sprite(1).width\n    sprite(1).member = member(3)\n"
     "  end repeat\nend",
     nullptr, -1},
    {"PlacedQuadMovesWithTheLoc",
     "on main\n  sprite(1).quad = [point(0, 0), point(10, 0), point(10, 10), point(0, 10)]\n"
     "  y = 0\n  repeat with i = 1 to 2\n    y = y - 3\n    sprite(1).locV = y\n"
     "    updateStage\n    put sprite(1).quad\n  end repeat\nend",
     "-- [point(0, -43), point(10, -43), point(10, -33), point(0, -33)]\n"
     "-- [point(0, -46), point(10, -46), point(10, -36), point(0, -36)]\n",
     -1},
    {"ConstraintClamps",
     "on main\n  sprite(2).constraint = 1\n  repeat with i = 1 to 2\n    sprite(2).locH = 500\n"
     "    put sprite(2).locH < 500\n  end repeat\nend",
     "-- 1\n-- 1\n", -1},
    // Calls of other names keep their own ways: a handler and another
    // built-in, read and set.
    {"OtherCalls",
     "on main\n  repeat with i = 1 to 2\n    put spot(i).locH\n    spot(i).locH = 9\n"
     "    put member(1).name\n    member(1).name = \"B\" & i\n  end repeat\n  put member(1).name\nend\n"
     "on spot n\n  return [#locH: n * 100]\nend",
     nullptr, -1},
    // An object first takes the call as a message.
    {"AnObjectFirst", "on main\n  o = [1, 2]\n  repeat with i = 1 to 2\n    put sprite(o).locH\n  end repeat\nend",
     nullptr, -1},
};

// The same movie with the score moving the ball 5 to the right and 2 down
// each frame: a loc the script set is the script's, and the frames after
// keep it while the score moves the other axis.
FixtureMovie MovingBallMovie() {
    FixtureMovie m = StageFixtureMovie();
    m.sprites[0].stepH = 5;
    m.sprites[0].stepV = 2;
    return m;
}

const PathCase kInAMovingScore[] = {
    {"TheScoreMovesTheBall",
     "on main\n  repeat with i = 1 to 3\n    go to frame i\n    updateStage\n"
     "    put the locH of sprite 1 && sprite(1).locV\n  end repeat\nend",
     "-- \"20 40\"\n-- \"25 42\"\n-- \"30 44\"\n", -1},
    {"SetByCodeOutlivesTheSteps",
     "on main\n  repeat with i = 1 to 3\n    set the locH of sprite 1 to 7\n    go to frame i + 1\n"
     "    updateStage\n    put the locH of sprite 1 && the locV of sprite 1\n  end repeat\nend",
     "-- \"7 42\"\n-- \"7 44\"\n-- \"7 46\"\n", -1},
    // (The first call of `sprite` binds the name; the loop's sets then all take the short way.)
    {"SetByReferenceOutlivesTheSteps",
     "on main\n  x = 90\n  y = sprite(2).locH\n  repeat with i = 1 to 3\n    sprite(1).locV = x\n    go to frame i + "
     "1\n"
     "    updateStage\n    put sprite(1).locH && sprite(1).locV\n  end repeat\nend",
     "-- \"25 90\"\n-- \"30 90\"\n-- \"35 90\"\n", -1},
};

// `sprite(k).p` and `sprite(x).p` with the channel pushed just before the
// call: the read and the set of the whole run in one step, and each of its
// ways out (the channel's variable changing kind, channels past the score,
// a value that is not an integer or that wraps, a refused set).
const PathCase kPushedChannel[] = {
    {"ChannelVariableChangesKind",
     "on main\n  c = 1\n  repeat with i = 1 to 4\n    put sprite(c).locH\n"
     "    sprite(c).locV = 50 + i\n    put sprite(c).locV\n    if i = 1 then c = 2.6\n"
     "    if i = 2 then c = \"Ball\"\n    if i = 3 then c = [1]\n  end repeat\nend",
     nullptr, -1},
    {"ChannelVariablePastTheScore",
     "on main\n  repeat with i = 2 to 6\n    sprite(i).locH = i * 3\n"
     "    put sprite(i).locH\n  end repeat\nend",
     nullptr, -1},
    {"WideThenNegativeChannelVariables",
     "on main\n  c = 65537\n  repeat with i = 1 to 3\n    sprite(c).locH = 70 + i\n"
     "    put sprite(c).locH && sprite(1).locH\n    c = c - 65538\n  end repeat\nend",
     nullptr, -1},
    {"ValueChangesKind",
     "on main\n  x = 5\n  repeat with i = 1 to 4\n    sprite(1).locH = x\n    put sprite(1).locH\n"
     "    if i = 1 then x = 7.6\n    if i = 2 then x = \"9\"\n    if i = 3 then x = VOID\n"
     "  end repeat\nend",
     nullptr, -1},
    {"ArithmeticThatWraps",
     "on main\n  a = -2147483647 - 1\n  b = -1\n  big = 70000\n  repeat with i = 1 to 2\n"
     "    sprite(1).locH = a / b\n    sprite(2).locH = a mod b\n    sprite(3).locH = big * big\n"
     "    sprite(1).locV = big + i\n    sprite(2).locV = i - big\n"
     "    put sprite(1).locH && sprite(2).locH && sprite(3).locH && sprite(1).locV && sprite(2).locV\n"
     "  end repeat\nend",
     nullptr, -1},
    {"ValuesOfEveryOperation",
     "on main\n  a = 17\n  b = 5\n  repeat with i = 1 to 2\n    sprite(1).locH = a * b\n"
     "    sprite(2).locH = a - i\n    sprite(3).locH = a / b\n    sprite(1).locV = a mod i\n"
     "    sprite(2).locV = b + a\n    sprite(3).locV = i\n"
     "    put sprite(1).locH && sprite(2).locH && sprite(3).locH && sprite(1).locV && sprite(2).locV && "
     "sprite(3).locV\n"
     "  end repeat\nend",
     "-- \"85 16 3 0 22 1\"\n-- \"85 15 3 1 22 2\"\n", -1},
    {"SpriteNumOfAVariableChannel",
     "on main\n  repeat with i = 1 to 2\n    put sprite(i).spriteNum\n    sprite(i).spriteNum = 3\n"
     "  end repeat\nend",
     "-- 1\n", 57},
    {"ConstraintOfAVariableChannel",
     "on main\n  c = 2\n  sprite(c).constraint = 1\n  repeat with i = 1 to 2\n"
     "    sprite(c).locH = 500\n    put sprite(c).locH < 500\n  end repeat\nend",
     "-- 1\n-- 1\n", -1},
};

// The ball's span ends at frame 2: from frame 3 channel 1 holds no sprite
// of the score, and the reads and sets through the same forms must say so
// as the long way does.
FixtureMovie ShortBallMovie() {
    FixtureMovie m = StageFixtureMovie();
    m.sprites[0].lastFrame = 2;
    return m;
}

const PathCase kSpriteThatGoesAway[] = {
    {"ReadAndSetPastItsSpan",
     "on main\n  repeat with i = 1 to 4\n    go to frame i\n    updateStage\n"
     "    put sprite(1).locH && sprite(1).member\n    sprite(1).locV = 30 + i\n"
     "    put sprite(1).locV\n  end repeat\nend",
     nullptr, -1},
    {"ReleasedPuppetPastItsSpan",
     "on main\n  sprite(1).locH = 90\n  repeat with i = 1 to 4\n    go to frame i\n"
     "    puppetSprite 1, FALSE\n    updateStage\n    put sprite(1).locH\n"
     "    sprite(1).locH = 90 + i\n  end repeat\nend",
     nullptr, -1},
};

TEST(SpriteFastPaths, ByCodeOnEveryPath) { RunOnEveryPath(kByCode, sizeof kByCode / sizeof kByCode[0]); }
TEST(SpriteFastPaths, ByReferenceOnEveryPath) {
    RunOnEveryPath(kByReference, sizeof kByReference / sizeof kByReference[0]);
}
TEST(SpriteFastPaths, PushedChannelsOnEveryPath) {
    RunOnEveryPath(kPushedChannel, sizeof kPushedChannel / sizeof kPushedChannel[0]);
}
TEST(SpriteFastPaths, ASpriteThatGoesAwayOnEveryPath) {
    RunOnEveryPath(kSpriteThatGoesAway, sizeof kSpriteThatGoesAway / sizeof kSpriteThatGoesAway[0], ShortBallMovie());
}
TEST(SpriteFastPaths, SetsAreTheScriptsWhileTheScoreMoves) {
    RunOnEveryPath(kInAMovingScore, sizeof kInAMovingScore / sizeof kInAMovingScore[0], MovingBallMovie());
}

// The deferred set's tail makes the reference the call would have made
// when the player's short store refuses the value (`spriteNum` cannot be
// set: error 57 through the reference). When that reference cannot be made
// (the memory ran out), the script stops at the set with error 2, as the call
// itself would have stopped it, and nothing after the set runs. The
// reference maker is swapped for one that always fails, on the translated
// path alone (the other paths make the reference through the call).
int MakeNoReference(ValueContext *, int32_t, ScriptValue *) { return 0; }
void InstallFailingReferenceMaker() {
    SpriteFastPaths failing = g_spriteFast;
    failing.makeRef = MakeNoReference;
    SetSpriteFastPaths(failing);
}

TEST(SpriteFastPaths, ReferenceThatCannotBeMadeStopsAtTheSet) {
    // The first set binds the name `sprite`, which a call finds bound once
    // it has been called, so that the loop's set takes the short way.
    const char *refused = "on main\n  sprite(1).locH = 5\n  repeat with i = 1 to 2\n    put i\n"
                          "    sprite(1).spriteNum = 2\n    put \"after\"\n  end repeat\nend";
    const char *stored = "on main\n  repeat with i = 1 to 2\n    sprite(1).locH = 40 + i\n  end repeat\n"
                         "  put sprite(1).locH\nend";
    const PathRun real = RunOn(kPathTranslated, refused, StageFixtureMovie());
    EXPECT_EQ(real.output, "-- 1\n");
    EXPECT_EQ(real.error, 57);
    const SpriteFastPaths saved = g_spriteFast;
    const PathRun run = RunOn(kPathTranslated, refused, StageFixtureMovie(), InstallFailingReferenceMaker);
    // An integer value the short store takes needs no reference.
    const PathRun kept = RunOn(kPathTranslated, stored, StageFixtureMovie(), InstallFailingReferenceMaker);
    SetSpriteFastPaths(saved);
    EXPECT_EQ(run.output, "-- 1\n");
    EXPECT_EQ(run.error, 2);
    EXPECT_EQ(kept.output, "-- 42\n");
    EXPECT_EQ(kept.error, -1);
}

} // namespace
