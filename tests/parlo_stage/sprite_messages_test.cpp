// Messages to sprites: sendSprite reaches every behaviour of the sprite
// until one stops the event, then (when none handled it) the member's
// script, the frame script and the movie scripts; sendAllSprites reaches
// every sprite, then the frame and movie scripts once when no sprite took
// it. Sends that nest through scripts stop with "Too many nested handler
// calls" once the native stack runs short. The behaviours' spans also give
// the sprite's startFrame, endFrame, scriptList and scriptNum.
#include <cstdlib>
#include <pthread.h>

#include "cast/script_members.h"
#include "core/base/engine.h"
#include "parlo/player/sprite_methods.h"
#include "parlo/player/sprite_props.h"

#include "snvapi.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

// spriteProp(channel, #name): the property by name.
void SpritePropOf(ExecContext *c) {
    int32_t channel = 0;
    ValueToInteger(&c->values, BuiltinArg(&c->values, 1), &channel);
    ScriptValue value = IntegerValue(0);
    const uint32_t status = GetSetSpriteProperty(c, channel, 0, ValueInt(*BuiltinArg(&c->values, 2)), &value);
    if (status != 0) RaiseError(&c->values, ZemResultToError(status));
    ReturnFromBuiltin(&c->values, status == 0 ? &value : nullptr);
}
void SetScriptListOf(ExecContext *c) {
    int32_t channel = 0;
    ValueToInteger(&c->values, BuiltinArg(&c->values, 1), &channel);
    const int32_t count = BuiltinArgCount(&c->values);
    ScriptValue list = count >= 2 ? *BuiltinArg(&c->values, 2) : VoidValue();
    SetSpriteScriptList(c, channel, count, &list);
    ReturnFromBuiltin(&c->values, nullptr);
}

const std::vector<BuiltinSpec> kMessageBuiltins = {
    {"spriteProp", reinterpret_cast<void *>(&SpritePropOf), 0, "*"},
    {"setScriptListOf", reinterpret_cast<void *>(&SetScriptListOf), 0, "*"},
};

FixtureMember ScoreScript(uint16_t number, const char *name, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, 1}};
    m.text = text;
    return m;
}

// Sprite 1 carries behaviours 4 and 5 (frames 1-3), sprite 2 behaviour 6;
// member 7 is a movie script.
FixtureMovie BehaviourMovie() {
    FixtureMovie m = StageFixtureMovie();
    m.members.push_back(
        ScoreScript(4, "First",
                    "on ping me\r  put \"first\" && the spriteNum of me\rend\r"
                    "on halt me\r  put \"first halts\"\r  stopEvent\rend\r"
                    "on answer me\r  return 4\rend\r"
                    "on deeper me, n\r  global gDepth\r  gDepth = n\r  sendSprite(1, #deeper, n + 1)\rend\r"));
    m.members.push_back(ScoreScript(5, "Second",
                                    "on ping me\r  put \"second\"\rend\r"
                                    "on halt me\r  put \"second hears\"\rend\r"
                                    "on answer me\r  return 5\rend\r"));
    m.members.push_back(ScoreScript(6, "Third", "on ping me\r  put \"third\"\rend\r"));
    FixtureMember movieScript{7, 11, "Movie", FixtureBytes{0, 3}};
    movieScript.text = "on nobody\r  put \"movie\"\rend\ron ping\r  put \"movie ping\"\rend\r";
    m.members.push_back(movieScript);
    m.sprites[0].lastFrame = 3;
    m.sprites[0].behaviours = {{1, 4, ""}, {1, 5, ""}};
    m.sprites[1].behaviours = {{1, 6, ""}};
    return m;
}

struct BehaviourStage : StageMovie {
    bool Start() {
        host.record.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&RecordScriptError);
        const std::string path = TempFolder("snv-stage") + "/behaviours.dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(BehaviourMovie())) || !Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        if (!RegisterBuiltins(&stage->scriptSession->engine, kMessageBuiltins.data(),
                              static_cast<int32_t>(kMessageBuiltins.size())))
            return false;
        const int32_t cast = MovieCastLib(movie->record, 1)->number;
        for (uint32_t member : {4u, 5u, 6u, 7u})
            if (CompileScriptMember(stage, static_cast<uint32_t>(cast) | member << 16) != 1) return false;
        // The file holds the scripts as text only: going to frame 1 again,
        // as a host starting the movie does, begins the spans' behaviours
        // now that there is something to run.
        MovieInstancePlaySync(&instance, 1);
        MovieInstancePlay(&instance);
        Tick();
        return true;
    }
};

TEST(SpriteMessages, ReachBehavioursMembersFrameAndMovieScripts) {
    const StageScriptCase rows[] = {
        {"EveryBehaviourHears", "on main\n  sendSprite(1, #ping)\nend", "-- \"first 1\"\n-- \"second\"\n", -1},
        {"StopEventEndsTheWalk", "on main\n  sendSprite(1, #halt)\nend", "-- \"first halts\"\n", -1},
        {"TheLastAnswerStays", "on main\n  put sendSprite(1, #answer)\nend", "-- 5\n", -1},
        {"OtherSprite", "on main\n  sendSprite(2, #ping)\nend", "-- \"third\"\n", -1},
        // Sprite 3 has no behaviour: the movie script takes it.
        {"NoBehaviourGoesOn", "on main\n  sendSprite(3, #ping)\nend", "-- \"movie ping\"\n", -1},
        {"AllSprites", "on main\n  sendAllSprites(#ping)\nend", "-- \"first 1\"\n-- \"second\"\n-- \"third\"\n", -1},
        {"AllSpritesNobodyThenMovieOnce", "on main\n  sendAllSprites(#nobody)\nend", "-- \"movie\"\n", -1},
        {"UnhandledAnswersVoid", "on main\n  put sendSprite(2, #answer)\nend", "-- <Void>\n", -1},
        // A sprite outside the score's: only the frame and movie scripts hear it.
        {"ChannelZero", "on main\n  sendSprite(0, #ping)\nend", "-- \"movie ping\"\n", -1},
        {"ChannelPastTheScore", "on main\n  sendSprite(5, #ping)\nend", "-- \"movie ping\"\n", -1},
        {"ChannelNotAnInteger", "on main\n  sendSprite(\"1\", #ping)\nend", "", 7},
        {"MessageNotASymbol", "on main\n  sendSprite(1, \"ping\")\nend", "", 11},
        {"AllSpritesMessageNotASymbol", "on main\n  sendAllSprites(3)\nend", "", 11},
        {"Recursion", "on main\n  sendSprite(1, #deeper, 1)\n  put \"after\"\nend", "", 112},
    };
    for (const StageScriptCase &row : rows) {
        BehaviourStage m;
        ASSERT_TRUE(m.Start()) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

TEST(SpriteMessages, SpansGiveFramesAndBehaviourLists) {
    const StageScriptCase rows[] = {
        {"ScriptNum", "on main\n  put the scriptNum of sprite 1, the scriptNum of sprite 3\nend", "-- 4 0\n", -1},
        {"SpanFrames", "on main\n  put spriteProp(1, #startFrame), spriteProp(1, #endFrame)\nend", "-- 1 3\n", -1},
        {"ScriptList", "on main\n  put spriteProp(1, #scriptList)\nend", "-- [[4, 0], [5, 0]]\n", -1},
        {"SetScriptList", "on main\n  setScriptListOf(1, [[6, \"[#a: 1]\"]])\n  put spriteProp(1, #scriptList)\nend",
         "-- [[6, \"[#a: 1]\"]]\n", -1},
        {"ClearScriptList", "on main\n  setScriptListOf(1, [])\n  put spriteProp(1, #scriptList)\nend", "-- []\n", -1},
        {"ScriptListOfBadShape", "on main\n  setScriptListOf(1, [6])\nend", "", 110},
        {"ScriptListOfNoList", "on main\n  setScriptListOf(1, 6)\nend", "", 110},
        {"ScriptListCount", "on main\n  setScriptListOf(1)\nend", "", 25},
    };
    for (const StageScriptCase &row : rows) {
        BehaviourStage m;
        ASSERT_TRUE(m.Start()) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

// How deep a send nests before it stops, and the error it stops with, run
// on a thread with the given stack (0: this thread).
struct Depth {
    int32_t depth = 0, error = 0;
    bool started = false;
};

void MeasureDepth(Depth *out) {
    BehaviourStage m;
    out->started = m.Start();
    if (!out->started) return;
    m.Run("on main\n  sendSprite(1, #deeper, 1)\nend");
    out->error = m.Error();
    const std::string shown = m.Run("on main\n  global gDepth\n  put gDepth\nend");
    out->depth = std::atoi(shown.c_str() + 3);
}

Depth DepthOnThread(size_t stackBytes) {
    Depth d;
    if (stackBytes == 0) {
        MeasureDepth(&d);
        return d;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    auto body = [](void *arg) -> void * {
        MeasureDepth(static_cast<Depth *>(arg));
        return nullptr;
    };
    if (pthread_create(&thread, &attr, body, &d) == 0) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    return d;
}

// The guard measures the stack the running thread really has: a thread
// with a small stack stops sooner, with the same error, and does not crash.
TEST(SpriteMessages, NestedSendsStopBeforeTheThreadsOwnStackRunsOut) {
    const Depth full = DepthOnThread(0);
    const Depth small = DepthOnThread(1u << 20);
    ASSERT_TRUE(full.started);
    ASSERT_TRUE(small.started);
    EXPECT_EQ(full.error, 112);
    EXPECT_EQ(small.error, 112);
    EXPECT_GT(small.depth, 1);
    EXPECT_LT(small.depth, full.depth);
}

} // namespace
