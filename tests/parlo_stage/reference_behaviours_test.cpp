// Reference objects in a movie with behaviours and script members: methods
// a sprite reference does not answer itself reach the sprite's behaviours,
// `script` gives a member's script object, and the actorList is walked
// with stepFrame each frame until a handler takes the list away.
#include "cast/script_members.h"
#include "score/score_player.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

FixtureMember ScoreScript(uint16_t number, const char *name, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, 1}};
    m.text = text;
    return m;
}

// Sprite 1 carries behaviours 4 and 5; member 6 is a script whose children
// step with the frames.
FixtureMovie Movie() {
    FixtureMovie m = StageFixtureMovie();
    m.members.push_back(ScoreScript(4, "First",
                                    "on wave me, n\r  put \"first\" && n\rend\r"
                                    "on answer me\r  return 40\rend\r"));
    m.members.push_back(ScoreScript(5, "Second", "on wave me, n\r  put \"second\" && n\rend\r"));
    m.members.push_back(ScoreScript(6, "Stepper",
                                    "property tag\r"
                                    "on new me, t\r  tag = t\r  return me\rend\r"
                                    "on stepFrame me\r  put \"step\" && tag\r"
                                    "  if tag = \"takes\" then the actorList = [0, 0, 0]\r"
                                    "  if tag = \"fails\" then nosuchHandler()\rend\r"));
    m.members.push_back(ScoreScript(8, "Numbered",
                                    "property spriteNum\r"
                                    "on wave me, n\r  put \"numbered\" && spriteNum && n\rend\r"));
    FixtureMember movieScript{7, 11, "Movie", FixtureBytes{0, 3}};
    movieScript.text = "on told n\r  put \"told\" && n\rend\r";
    m.members.push_back(movieScript);
    m.sprites[0].lastFrame = 4;
    m.sprites[0].behaviours = {{1, 4, ""}, {1, 5, ""}};
    return m;
}

struct BehaviourStage : StageMovie {
    bool Start() {
        host.record.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&RecordScriptError);
        const std::string path = TempFolder("snv-stage") + "/reference-behaviours.dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(Movie())) || !Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        const int32_t cast = MovieCastLib(movie->record, 1)->number;
        for (uint32_t member : {4u, 5u, 6u, 7u, 8u})
            if (CompileScriptMember(stage, static_cast<uint32_t>(cast) | member << 16) != 1) return false;
        MovieInstancePlaySync(&instance, 1);
        MovieInstancePlay(&instance);
        Tick();
        return true;
    }
    // Plays on until the frame has changed `frames` times.
    std::string Step(int32_t frames) {
        host.Clear();
        ReportedErrors().clear();
        const int32_t start = GetPlayerFrame(movie->record->player);
        for (int32_t turn = 0; turn < 400 && GetPlayerFrame(movie->record->player) - start < frames; ++turn) Tick();
        std::string out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        return out;
    }
};

TEST(ReferenceBehaviours, SpriteMethodsAndScripts) {
    const StageScriptCase rows[] = {
        {"MethodReachesEveryBehaviour", "on main\n  sprite(1).wave(7)\nend", "-- \"first 7\"\n-- \"second 7\"\n", -1},
        {"MethodAnswer", "on main\n  put sprite(1).answer()\nend", "-- 40\n", -1},
        {"MethodNoBehaviourHas", "on main\n  sprite(1).nosuchMethod()\nend", "", 5},
        {"MethodOfASpriteWithoutBehaviours", "on main\n  sprite(2).wave(1)\nend", "", 5},
        {"TellReachesTheMovieScripts", "on main\n  tell sprite(2) to told(3)\nend", "-- \"told 3\"\n", -1},
        {"InstanceListGivenToAChannel",
         "on main\n  sprite(2).scriptInstanceList = [new(script \"Numbered\")]\n  sprite(2).wave(5)\n"
         "  sendSprite(2, #wave, 6)\n  put count(sprite(2).scriptInstanceList)\nend",
         "-- \"numbered 2 5\"\n-- \"numbered 2 6\"\n-- 1\n", -1},
        {"ScriptOfAMember", "on main\n  put script(\"Stepper\") = script(6)\n  put ilk(script(6))\nend",
         "-- 1\n-- #script\n", -1},
        {"ChildOfAScriptObject", "on main\n  c = new(script(\"Stepper\"), \"x\")\n  put c.tag\nend", "-- \"x\"\n", -1},
    };
    for (const StageScriptCase &row : rows) {
        BehaviourStage m;
        ASSERT_TRUE(m.Start()) << row.name;
        EXPECT_EQ(m.Run(row.script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

TEST(ReferenceBehaviours, ActorListSteppedEachFrame) {
    struct Row {
        const char *name;
        const char *setup;
        const char *steps; // what the next frame prints
    } const rows[] = {
        {"EveryObjectEachFrame", "the actorList = [new(script 6, \"a\"), new(script 6, \"b\")]",
         "-- \"step a\"\n-- \"step b\"\n"},
        // The handler that replaces the list ends the walk: the second
        // object of the old list hears nothing.
        {"ReplacedListEndsTheWalk", "the actorList = [new(script 6, \"takes\"), new(script 6, \"b\")]",
         "-- \"step takes\"\n"},
        {"FailingHandlerEndsTheWalk", "the actorList = [new(script 6, \"fails\"), new(script 6, \"b\")]",
         "-- \"step fails\"\n"},
        {"NonObjectsAreSkipped", "the actorList = [5, actor(), new(script 6, \"c\")]", "-- \"step c\"\n"},
    };
    for (const Row &row : rows) {
        BehaviourStage m;
        ASSERT_TRUE(m.Start()) << row.name;
        m.Run(std::string("on main\n  ") + row.setup + "\nend");
        EXPECT_EQ(m.Error(), -1) << row.name;
        // One frame's stepFrame has been sent once the frame after it has begun.
        EXPECT_EQ(m.Step(2), row.steps) << row.name;
    }
}

} // namespace
