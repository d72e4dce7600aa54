// go, play and play done, markers and labels, the movie commands and their
// safe-player and restricted refusals, from the message window of a
// ten-frame movie with labels "a" at frame 2, "b" at 5 and "c" at 8.
#include <gtest/gtest.h>
#include <string>

#include "platform/clock.h"
#include "platform/ui.h"
#include "tests/player/player_fixture.h"

namespace {

// Writes the fixture movie on the first call and hands back the same path afterwards. The file is
// written from the default FixtureMovie with no label set here; OpenLabelled adds the labels after
// each load. The path is stored before the write, so a failed write is reported once and later
// calls still return the path.
std::string LabelledMovie() {
    static std::string path;
    if (path.empty()) {
        path = PlayerTestFolder() + "/labelled.dir";
        FixtureMovie movie;
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
    }
    return path;
}

::testing::AssertionResult OpenLabelled(PlayerMovie &m, uint32_t flags = 0) {
    ::testing::AssertionResult opened = m.Open(LabelledMovie(), flags);
    // Hands the failure on with its message, so the caller's ASSERT_TRUE prints why the movie did
    // not open.
    if (!opened) return opened;
    // Export casts whatever the ordinal yields to the type asked for, so ordinal and declaration
    // must be changed together: a mismatch still compiles.
    auto add = PlayerMovie::Export<decltype(&AddFrameLabel)>(609);
    auto name = PlayerMovie::Export<decltype(&SetFrameLabelText)>(608);
    const struct {
        int32_t frame;
        const char *text;
    } labels[] = {{2, "a"}, {5, "b"}, {8, "c"}};
    for (const auto &l : labels) {
        // The label number that comes back counts from 1, so a value below 1 is a failure. The
        // same number then selects the label that gets its text.
        int32_t n = add(m.movie, nullptr, l.frame);
        // The last argument is the length of the text. It is 1 because the three labels are single
        // letters; a longer label would need its own length.
        if (n < 1 || name(m.movie, nullptr, n, l.text, 1) != 1)
            return ::testing::AssertionFailure() << "label " << l.text;
    }
    return ::testing::AssertionSuccess();
}

// Rows that must give the same result in a normal and a safe-player session. From frame 6 the
// label in force is "b" at 5, so loop goes to 5 and previous to 2. Before the first label loop
// goes forward to 2, and marker(-9) at frame 9 stops at 2 as well. A row with an error expects no
// output even where a put follows, since the error ends the script.
const PlayerRow kGoRows[] = {
    {"GoToANumber", "go to frame 3\nput the frame", "-- 3\n", -1},
    {"GoWithoutFrameKeyword", "go 6\nput the frame", "-- 6\n", -1},
    {"GoToAFloat", "go 4.9\nput the frame", "-- 4\n", -1},
    {"GoToALabel", "go to frame \"b\"\nput the frame", "-- 5\n", -1},
    {"GoToAMissingLabel", "go to frame \"zz\"\nput 1", "", 41},
    {"GoToAnotherSymbol", "go #x", "", 41},
    {"GoToAList", "x = [1]\ngo x", "", 41},
    {"GoNextMarker", "go 4\ngo next\nput the frame", "-- 5\n", -1},
    {"GoLoopMarker", "go 6\ngo loop\nput the frame", "-- 5\n", -1},
    {"GoPreviousMarker", "go 6\ngo previous\nput the frame", "-- 2\n", -1},
    {"GoLoopBeforeTheFirstLabel", "go 1\ngo loop\nput the frame", "-- 2\n", -1},
    {"MovieNameMustBeAString", "go 1, 5", "", 10},
    {"Markers", "go 1\nput marker(0)\ngo 9\nput marker(1)\nput marker(-1)\nput marker(-9)", "-- 2\n-- 8\n-- 5\n-- 2\n",
     -1},
    {"LabelsByName", "put label(\"c\")\nput label(\"nope\")", "-- 8\n-- 0\n", -1},
    {"LabelList", "put the labelList", "-- \"a\nb\nc\n\"\n", -1},
    {"MarkerList", "put the markerList", "-- [2: \"a\", 5: \"b\", 8: \"c\"]\n", -1},
    {"PlayWaitsForPlayDone", "play frame 5\nput 1", "", -1},
    {"PauseAndContinue", "pause\nput the pauseState\ncontinue\nput the pauseState", "-- 1\n-- 0\n", -1},
    {"GoCancelsAPause", "pause\ngo 3\nput the pauseState", "-- 0\n", -1},
    {"PuppetTempo", "puppetTempo 20\nput 1", "-- 1\n", -1},
    {"PuppetTempoNeedsItsTempo", "puppetTempo", "", 21},
    {"PuppetTransitionCodeZero", "puppetTransition 0\nput 1", "-- 1\n", -1},
    {"PuppetTransitionOfAMissingMember", "puppetTransition \"nope\"", "", 93},
    {"PuppetPaletteRelease", "puppetPalette 0\nput 1", "-- 1\n", -1},
    {"PuppetPaletteOfAMissingMember", "puppetPalette \"nope\"", "", 44},
    {"PuppetPaletteOfAList", "x = []\npuppetPalette x", "", 19},
    {"PuppetSoundOff", "puppetSound 0\nput 1", "-- 1\n", -1},
    {"PuppetSoundOfAMissingMember", "puppetSound \"nope\"", "", 45},
    {"PuppetSoundOfAList", "x = []\npuppetSound x", "", 19},
    {"PuppetSoundInAChannelOfAMissingMember", "puppetSound 1, \"nope\"", "", 45},
    {"PuppetSoundNeedsAnArgument", "puppetSound", "", 21},
    {"PuppetSpriteOfTheStage", "puppetSprite 0, 1\nput 1", "-- 1\n", -1},
    {"PuppetSpritePastTheChannels", "puppetSprite 9, 1", "", 42},
    {"ImmediateSpriteOfTheStage", "immediateSprite 0, 1", "", 42},
    {"DelayAndUpdateStage", "delay 10\nupdateStage\ndontPassEvent\nstopEvent\nput 1", "-- 1\n", -1},
    {"IgnoredCommandsLeaveTheStack", "openResFile \"x\"\ncloseResFile\nmoveableSprite 1\ndoEffects\nput 2", "-- 2\n",
     -1},
    {"AlertNeedsAString", "alert 5", "", 10},
    {"SendSpriteWithoutAHandler", "sendSprite 1, #nothingHere\nsendSprite 50, #nothingHere\nput 1", "-- 1\n", -1},
    {"SendSpriteNeedsAnInteger", "sendSprite \"x\", #m", "", 7},
    {"SendSpriteNeedsASymbol", "sendSprite 1, \"m\"", "", 11},
};

// mci and saveMovie are refused in a safe-player session (see the refusals).
const PlayerRow kNormalOnlyRows[] = {
    {"PreloadAndUnloadFrames", "preload 1, 3\nunload 1, 3\npreload\nunload 2\nput 1", "-- 1\n", -1},
    {"SaveMovieToANonString", "saveMovie 5\nput the result", "-- 0\n", -1},
    {"PreloadMovieNotFound", "preloadMovie \"nope.dir\"\nput the result", "-- 209\n", -1},
    {"PreloadAndUnloadMovie",
     "preloadMovie \"labelled.dir\"\nput the result\nunloadMovie \"labelled.dir\"\n"
     "put the result\nunloadMovie \"labelled.dir\"\nput the result",
     "-- 0\n-- 0\n-- 209\n", -1},
    {"PreloadMovieNeedsAName", "preloadMovie 3", "", 10},
    {"IdleLoads", "finishIdleLoad 0\ncancelIdleLoad 7\nput idleLoadDone(0)", "-- 1\n", -1},
    {"MciNeverReachesTheSystem", "mci \"play cdaudio\"\nput the result", "-- \"MCI Error: 263\"\n", -1},
    {"MciPartTooLong",
     "mci \"a;\" & \"x\" && \"12345678901234567890123456789012345678901234567890123456789012345678901234567890\""
     " && \"12345678901234567890123456789012345678901234567890123456789012345678901234567890\""
     " && \"12345678901234567890123456789012345678901234567890123456789012345678901234567890\""
     " && \"12345678901234567890123456789012345678901234567890123456789012345678901234567890\"\nput the result",
     "-- \"MCI Error: 268\"\n", -1},
};

// The label only names the session in failure messages; the flags go to PlayerMovie::Open, where
// 0x20 opens a safe-player session.
struct Session {
    const char *label;
    uint32_t flags;
};

// Runs the whole table once for each session. A row whose outcome depends on the session cannot
// stay in this table, since one expected result serves both.
TEST(Navigation, GoPlayAndTheCommands) {
    for (const Session &s : {Session{"normal", 0}, Session{"safe player", 0x20}}) {
        for (const PlayerRow &row : kGoRows) {
            // A new movie for each row, because rows move the playhead, pause the movie or leave a
            // play waiting, and the next row would start from that state.
            PlayerMovie m;
            ASSERT_TRUE(OpenLabelled(m, s.flags)) << s.label;
            m.Expect(row, s.label);
            // PlayerMovie has no destructor to do this: without Close the instance, session and
            // player would stay open when the next row opens its own.
            m.Close();
        }
    }
}

// Same pattern as the test above, in a session opened with flags 0. The preload rows name
// "labelled.dir" without a folder, so they depend on the file name LabelledMovie uses. The second
// unload in a row of the same movie gives 209, where the first gives 0.
TEST(Navigation, CommandsOfANormalSession) {
    for (const PlayerRow &row : kNormalOnlyRows) {
        PlayerMovie m;
        ASSERT_TRUE(OpenLabelled(m));
        m.Expect(row, "normal");
        m.Close();
    }
}

TEST(Navigation, PlayDoneReturnsWherePlayCameFrom) {
    PlayerMovie m;
    ASSERT_TRUE(OpenLabelled(m));
    // Each Expect compiles its text as a separate handler, but they share one movie, so playhead
    // and waiting plays carry over. This one stops at play with frame 3 as its place; the put
    // after it prints nothing yet, and n must survive until the return.
    m.Expect({"Play", "go 3\nn = 7\nplay frame \"c\"\nput \"after play\" && n", "", -1}, "normal");
    // Label "c" is at frame 8, so the playhead has moved although the handler that sent it there
    // is still waiting.
    m.Expect({"Played", "put the frame", "-- 8\n", -1}, "normal");
    // The handler that played goes on after its play, with its locals; the
    // one that said play done stops there.
    m.Expect({"PlayDone", "play done\nput \"after play done\"", "-- \"after play 7\"\n", -1}, "normal");
    // The return goes to the frame the play was said in, 3, which the go before it had set.
    m.Expect({"Returned", "put the frame", "-- 3\n", -1}, "normal");
    // With no place to return to, play done goes to frame 1.
    m.Expect({"PlayDoneAgain", "go 6\nplay done", "", -1}, "normal");
    m.Expect({"AtTheStart", "put the frame", "-- 1\n", -1}, "normal");
    m.Close();
}

// Plays inside one another come back in turn, each into its own handler.
TEST(Navigation, NestedPlaysResumeTheirHandlersInTurn) {
    PlayerMovie m;
    ASSERT_TRUE(OpenLabelled(m));
    // The outer play leaves from frame 2 and the inner one from 5, so the two places can be told
    // apart when they come back.
    m.Expect({"Outer", "go 2\nplay frame 5\nput \"outer back at\" && the frame", "", -1}, "normal");
    m.Expect({"Inner", "play frame 9\nput \"inner back at\" && the frame", "", -1}, "normal");
    // The resumed handler still reads frame 9, the one play done was said in. Only the next text
    // sees frame 5, so the handler runs on before the playhead is seen to return.
    m.Expect({"InnerDone", "play done", "-- \"inner back at 9\"\n", -1}, "normal");
    m.Expect({"AtFive", "put the frame", "-- 5\n", -1}, "normal");
    // The same order one level up: the outer handler prints 5, and the frame reads 2 afterwards.
    m.Expect({"OuterDone", "play done", "-- \"outer back at 5\"\n", -1}, "normal");
    m.Expect({"AtTwo", "put the frame", "-- 2\n", -1}, "normal");
    // Nothing is left waiting: one more play done goes to frame 1 and
    // resumes nobody.
    m.Expect({"Empty", "go 7\nplay done\nput 1", "", -1}, "normal");
    m.Expect({"AtOne", "put the frame", "-- 1\n", -1}, "normal");
    m.Close();
}

// A `do` runs its text in the same run: its play done resumes the waiting
// handler. Inside a tell the waiting handler cannot be resumed (the tell
// would stay open across frames): play done returns to the place, and the
// handler that said it stops.
TEST(Navigation, PlayDoneThroughDoAndInsideATell) {
    PlayerMovie m;
    ASSERT_TRUE(OpenLabelled(m));
    // Frame 4 is the place to return to, and "resumed" must appear only when a later text says
    // play done.
    m.Expect({"Play", "go 4\nplay frame 8\nput \"resumed\"", "", -1}, "normal");
    // Only "resumed" is printed: the text that ran the do stops as well, so its own put is never
    // reached.
    m.Expect({"DoneByDo", "do \"play done\"\nput \"own\"", "-- \"resumed\"\n", -1}, "normal");
    m.Expect({"Returned", "put the frame", "-- 4\n", -1}, "normal");
    m.Expect({"PlayAgain", "go 3\nplay frame 9\nput \"not resumed\"", "", -1}, "normal");
    // Neither "not resumed" nor "own" may appear, yet the next line finds the playhead back at
    // frame 3.
    m.Expect({"DoneInATell", "tell the stage to play done\nput \"own\"", "", -1}, "normal");
    m.Expect({"ReturnedAgain", "put the frame", "-- 3\n", -1}, "normal");
    m.Close();
}

// A handler waiting for its play return whose place is gone (play done
// inside a tell could not resume it; a save empties the ring) leaves the
// stack at the next tick; one whose place is still there stays and resumes.
TEST(Navigation, AWaitingHandlerWithoutItsPlaceGoesAtTheNextTick) {
    PlayerMovie m;
    ASSERT_TRUE(OpenLabelled(m));
    // Sets the instance playing before the first tick, since the test drives the movie through
    // MovieInstanceTick and not through scripts alone.
    PlayerMovie::Export<decltype(&MovieInstancePlay)>(96)(&m.instance);
    // The same execution context that PlayerMovie::Run uses, so its stack shows what the texts
    // below leave behind.
    ExecContext *context = PlayerMovie::Export<decltype(&GetMovieStageContext)>(118)(m.movie)->holder.context;
    // One step of the movie. The wait value is passed because the call takes it; the test does not
    // read it back.
    auto tick = [&m] {
        uint32_t wait = 0;
        PlayerMovie::Export<decltype(&MovieInstanceTick)>(97)(&m.instance, 0, &wait, nullptr, nullptr, 0);
    };
    tick();
    // The height of the value stack with no handler waiting, taken after one tick. The later
    // checks compare against it, so it must be read before the first play.
    const int32_t idle = context->values.stackTop;
    // A negative savedFrame goes with no waiting handler here. If one were already waiting, the
    // baseline above would be wrong, hence the ASSERT.
    ASSERT_LT(context->frame.savedFrame, 0);

    m.Expect({"Play", "go 3\nplay frame 9\nput \"not resumed\"", "", -1}, "tell");
    // The waiting handler keeps its values on the stack, so the stack stands higher than when
    // idle.
    EXPECT_GT(context->values.stackTop, idle);
    m.Expect({"DoneInATell", "tell the stage to play done", "", -1}, "tell");
    // Play done in the tell used up the place but left the handler on the stack; this tick is what
    // takes it off.
    tick();
    EXPECT_EQ(context->values.stackTop, idle);
    EXPECT_LT(context->frame.savedFrame, 0);

    const std::string saved = PlayerTestFolder() + "/waiting-saved.dir";
    m.Expect({"Play", "go 3\nplay frame 9\nput \"not resumed\"", "", -1}, "save");
    // Kept in a named string because a PlayerRow holds bare pointers: the text must live until
    // Expect has returned.
    const std::string save = "saveMovie \"" + saved + "\"";
    m.Expect({"Save", save.c_str(), "", -1}, "save");
    // After the save the handler has no place to return to, so one tick must bring the stack back
    // to idle, as in the tell case.
    tick();
    EXPECT_EQ(context->values.stackTop, idle);
    EXPECT_LT(context->frame.savedFrame, 0);

    // Still named: ticks leave it, and play done resumes it.
    m.Expect({"Play", "go 2\nplay frame 9\nput \"resumed\"", "", -1}, "named");
    // The place is still in the ring this time, so this height, not the idle one, must hold
    // through the two ticks that follow.
    const int32_t waiting = context->values.stackTop;
    tick();
    tick();
    EXPECT_EQ(context->values.stackTop, waiting);
    m.Expect({"PlayDone", "play done", "-- \"resumed\"\n", -1}, "named");
    tick();
    // Once the handler has resumed and finished, the stack is back at its first height, so the
    // three rounds leave nothing behind.
    EXPECT_EQ(context->values.stackTop, idle);
    m.Close();
}

// Fills the ring with 32 plays, has the next one refused, then unwinds all 32 to show that the
// refusal dropped or replaced no place.
TEST(Navigation, TheThirtyThirdPlayIsRefusedAndTheRingKept) {
    PlayerMovie m;
    ASSERT_TRUE(OpenLabelled(m));
    for (int32_t i = 1; i <= 32; ++i) {
        // The starting frames run through 1 to 9 and never equal the played frame 10: play 1
        // leaves from 2, play 9 from 1 and play 32 from 6. Neighbouring plays thus leave from
        // different frames, and a return in the wrong order shows.
        const std::string text = "go " + std::to_string(i % 9 + 1) + "\nplay frame 10";
        m.Expect({"Play", text.c_str(), "", -1}, "play " + std::to_string(i));
    }
    // The go to frame 4 still takes effect; then play raises 112, so the playhead stays at 4 and
    // the put is not reached.
    m.Expect({"PlayPastTheRing", "go 4\nplay frame 10\nput 0", "", 112}, "normal");
    m.Expect({"NotGone", "put the frame", "-- 4\n", -1}, "normal");
    // The newest place is still the 32nd play's; and all 32 come back in turn.
    for (int32_t i = 32; i >= 1; --i) {
        m.Expect({"PlayDone", "play done", "", -1}, "play done " + std::to_string(i));
        // The same formula as above, read backwards: i = 32 expects frame 6 and i = 31 frame 5.
        const std::string expected = "-- " + std::to_string(i % 9 + 1) + "\n";
        m.Expect({"Back", "put the frame", expected.c_str(), -1}, "play done " + std::to_string(i));
    }
    m.Close();
}

// The flags are given when the session opens; restricted is written into the session afterwards. A
// row may set both.
struct RefusalRow {
    PlayerRow row;
    uint32_t flags;
    int32_t restricted;
};
// Error 102 goes with the safe player and 113 with a restricted session; restart with both set
// reports 102. Opening a document in a normal session also gives 102, as the fixture's host record
// sets only its two output callbacks.
const RefusalRow kRefusals[] = {
    {{"RestartRefusedInSafePlayer", "restart\nput 1", "", 102}, 0x20, 0},
    {{"ShutDownRefusedInSafePlayer", "shutDown", "", 102}, 0x20, 0},
    {{"OpenRefusedInSafePlayer", "open \"editor\"", "", 102}, 0x20, 0},
    {{"MciRefusedInSafePlayer", "mci \"x\"", "", 102}, 0x20, 0},
    {{"OpenWithoutAHostService", "open \"doc\", \"editor\"\nput 1", "", 102}, 0, 0},
    {{"GoToAnotherMovieRefusedInSafePlayer", "go to frame 1 of movie \"other.dir\"", "", 102}, 0x20, 0},
    {{"QuitRefusedWhenRestricted", "quit", "", 113}, 0, 1},
    {{"HaltRefusedWhenRestricted", "halt", "", 113}, 0, 1},
    {{"TraceRefusedWhenRestricted", "trace", "", 113}, 0, 1},
    {{"AppMinimizeRefusedWhenRestricted", "appMinimize", "", 113}, 0, 1},
    {{"RestartRefusedInARestrictedSafePlayer", "restart", "", 102}, 0x20, 1},
    {{"SaveMovieRefusedInSafePlayer", "saveMovie", "", 102}, 0x20, 0},
    {{"UnloadMovieRefusedWhenRestricted", "unloadMovie \"x.dir\"", "", 113}, 0, 1},
};

TEST(Navigation, Refusals) {
    for (const RefusalRow &r : kRefusals) {
        PlayerMovie m;
        ASSERT_TRUE(OpenLabelled(m, r.flags));
        // Set directly in the session after loading, so the restriction applies to the script
        // under test and not to the opening of the movie.
        m.session.word[PS_RESTRICTED] = r.restricted;
        m.Expect(r.row, r.flags != 0 ? "safe player" : (r.restricted ? "restricted" : "normal"));
        m.Close();
    }
}

// Each command leaves a request number in the instance for the host to act on, and the script ends
// there: the put after it prints nothing.
TEST(Navigation, QuitAsksTheHostAndStopsTheScripts) {
    for (const char *command : {"quit", "halt", "restart", "shutDown"}) {
        PlayerMovie m;
        ASSERT_TRUE(OpenLabelled(m));
        // The joined string is a temporary, but it lives to the end of this full statement, so the
        // row's pointer is valid while Expect runs.
        m.Expect({command, (std::string(command) + "\nput 1").c_str(), "", -1}, command);
        const int32_t expected = std::string(command) == "halt"      ? 2
                                 : std::string(command) == "quit"    ? 3
                                 : std::string(command) == "restart" ? 4
                                                                     : 5;
        // Has to be read before Close, which disposes the instance.
        EXPECT_EQ(m.instance.word[MI_PENDING_REQUEST], expected) << command;
        m.Close();
    }
}

// Saves the labelled movie from a script, then loads the result as a new movie.
TEST(Navigation, SaveMovieWritesAFileThatLoads) {
    const std::string saved = PlayerTestFolder() + "/saved.dir";
    {
        // The inner block closes the first movie before the saved file is opened.
        PlayerMovie m;
        ASSERT_TRUE(OpenLabelled(m));
        const std::string text = "saveMovie \"" + saved + "\"\nput the result";
        m.Expect({"Save", text.c_str(), "-- 0\n", -1}, "normal");
        m.Close();
    }
    PlayerMovie again;
    // Uses Open and not OpenLabelled, which would add the labels again and hide a save that lost
    // them. Label "c" at frame 8 can only come from the file.
    ASSERT_TRUE(again.Open(saved));
    again.Expect({"Saved", "put the lastFrame\nput label(\"c\")", "-- 10\n-- 8\n", -1}, "the saved movie");
    again.Close();
}

TEST(Navigation, AlertShowsThePlayersBoxOnce) {
    PlayerMovie m;
    ASSERT_TRUE(OpenLabelled(m));
    // The alert count is kept outside the movie, so it is cleared first; the count of 1 below then
    // belongs to this alert alone.
    KvlResetAlerts();
    // The put shows that the script goes on after the alert. The two words are joined by return,
    // and the box text checked below has a line feed in that place.
    m.Expect({"Alert", "alert \"one\" & return & \"two\"\nput 1", "-- 1\n", -1}, "normal");
    EXPECT_EQ(KvlAlertCount(), 1);
    EXPECT_STREQ(KvlLastAlertText(), "one\ntwo");
    EXPECT_STREQ(KvlLastAlertTitle(), "    ");
    m.Close();
}

} // namespace
