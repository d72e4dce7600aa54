// Frame messages, behaviours and input routing, seen through what the
// scripts of a fixture movie `put`: the movie is written by the fixture
// writer with behaviour spans and script members, loaded into a movie
// instance, its scripts compiled, and played under the test clock with
// host events delivered through the exports.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "core/stage_context.h"
#include "core/tick_driver.h"
#include "core/timeout_list.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/timeouts.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/double_byte_key.h"
#include "score/field_editing.h"
#include "score/field_editing_hooks.h"
#include "score/frame_buffer.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_spans.h"

#include "movie_fixture.h"
#include "platform/clock.h"
#include "platform/pointer.h"
#include "platform/text_chars.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// ---- stand-ins of the player commands the scripts use -----------------------------------
// (the player-command unit is not part of the engine yet): `stopEvent`, a
// `go` that moves the playhead as a script's go does, and the frame number.
StageContext *g_stage = nullptr;

void BiStopEvent(ExecContext *c) {
    if (g_stage != nullptr) g_stage->stopEvent = 1;
    ReturnFromBuiltin(&c->values, nullptr);
}

bool g_goneBack = false;

// goBackOnce n: on frame n, the first time, go to frame n again.
void BiGoBackOnce(ExecContext *c) {
    uintptr_t frame = 0;
    if (GetArgOfType(&c->values, 1, kValueInteger, &frame) && g_stage != nullptr && !g_goneBack &&
        GetPlayerFrame(g_stage->movie->record->player) == static_cast<int32_t>(frame)) {
        g_goneBack = true;
        ScorePlayer *p = g_stage->movie->record->player;
        SetPlayerNextFrame(p, static_cast<int32_t>(frame));
        StepMovieRelease(g_stage->movie, nullptr);
        g_stage->goFlag = 1;
    }
    ReturnFromBuiltin(&c->values, nullptr);
}

const BuiltinSpec kStandIns[] = {
    {"stopEvent", reinterpret_cast<void *>(&BiStopEvent), 0, "-"},
    {"goBackOnce", reinterpret_cast<void *>(&BiGoBackOnce), 0, "*"},
};

std::string Lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\r";
    return out;
}

// A behaviour that puts "<tag> <message> <spriteNum>" for each message it takes.
std::string Behaviour(const std::string &tag, const std::vector<std::string> &messages, const std::string &extra = "") {
    std::vector<std::string> lines = {"property spriteNum"};
    for (const std::string &m : messages) {
        lines.push_back("on " + m + " me");
        lines.push_back("  put \"" + tag + " " + m + " \" & spriteNum");
        if (m == "mouseDown" && !extra.empty()) lines.push_back(extra);
        lines.push_back("end");
    }
    return Lines(lines);
}

FixtureMember Script(uint16_t number, const std::string &name, uint8_t kind, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, kind}};
    m.text = text;
    return m;
}

FixtureSprite Shape(int32_t channel, int32_t first, int32_t last, std::vector<FixtureBehaviour> behaviours) {
    FixtureSprite s{channel, first, last, 0, 0, 40, 20, 32, 32, 0};
    s.type = 2; // a rectangle: no member
    s.behaviours = std::move(behaviours);
    return s;
}

struct ScriptedMovie : MovieSession {
    std::string path;
    std::vector<uint16_t> scripts;

    ~ScriptedMovie() {
        g_stage = nullptr;
        // Taken down while the test clock still runs: the sound layer would
        // otherwise mix all the time up to the real clock's reading.
        MovieInstanceDispose(&instance, 0);
        if (!path.empty()) unlink(path.c_str());
    }

    bool Load(const FixtureMovie &fixture) {
        if (!Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        char name[] = "/tmp/snv-messages-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) return false;
        close(fd);
        path = name;
        if (!WriteFixtureFile(path, FixtureMovieBytes(fixture))) return false;
        KvlTestClockOn(0);
        KvlPointerReset();
        if (LoadFile(path) != 1) {
            ADD_FAILURE() << "load: " << loadCode << " " << loadText;
            return false;
        }
        stage = record->stage;
        g_stage = stage;
        ScriptSession *ss = stage->scriptSession;
        if (RegisterBuiltins(&ss->engine, kStandIns, 2) != 1) {
            ADD_FAILURE() << "stand-ins";
            return false;
        }
        for (const FixtureMember &m : fixture.members) {
            if (m.type != 11) continue;
            const uint32_t ref =
                static_cast<uint32_t>(MovieCastLib(record, 1)->number) | static_cast<uint32_t>(m.number) << 16;
            if (Ordinal<decltype(&CompileScriptMember)>(890)(stage, ref) != 1) {
                CastMember *cm = GetMemberByRef(Engine(), ref);
                KvlHandle t = cm != nullptr ? GetMemberAttr(cm, 0) : nullptr;
                ADD_FAILURE() << "member " << m.number << " does not compile; member " << (cm != nullptr) << " type "
                              << (cm ? cm->type : -1) << " text " << (t ? KvlGetHandleSize(t) : 0) << " errors "
                              << host.Count(HR_SCRIPT_ERROR_REPORT);
                return false;
            }
        }
        Ordinal<decltype(&MovieInstancePreload)>(90)(&instance, nullptr, nullptr, 0);
        host.Clear();
        // As a host starts a movie: prepareMovie, frame 1, startMovie, then play.
        Ordinal<decltype(&MovieInstancePlaySync)>(89)(&instance, 1);
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        return true;
    }

    int32_t Turn() {
        uint32_t wait = 0;
        int32_t r = Ordinal<decltype(&MovieInstanceTick)>(97)(&instance, 0, &wait, nullptr, nullptr, 0);
        KvlTestClockAdvance(wait > 0 ? wait : 1);
        return r;
    }

    // Turns until the frame has ended `frames` times (movie event 28).
    void PlayFrames(int32_t frames, int32_t maxTurns = 20000) {
        for (int32_t i = 0; i < maxTurns && Ended() < frames; ++i)
            if (Turn() == 0) break;
        Ordinal<decltype(&EngineServiceTick)>(107)(movie);
    }

    int32_t Ended() const {
        int32_t n = 0;
        for (const HostCall &c : host.calls)
            if (c.word == HR_MOVIE_EVENT && c.args[2] == 28) ++n;
        return n;
    }

    // The lines the scripts put, runs of the same line (idle) kept once.
    std::vector<std::string> Said(bool collapse = true) const {
        std::vector<std::string> out;
        for (const HostCall &c : host.calls) {
            if (c.word != HR_TEXT_OUTPUT) continue;
            std::string line = c.text;
            if (line.find_first_not_of(" \r\n") == std::string::npos) continue;
            if (line.rfind("-- ", 0) == 0) line = line.substr(3);
            if (!line.empty() && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
            if (line.empty()) continue;
            if (collapse && !out.empty() && out.back() == line) continue;
            out.push_back(line);
        }
        return out;
    }

    int32_t Deliver(int32_t type, int32_t x, int32_t y, int32_t key = 0, int32_t character = 0) {
        HostEvent e{};
        e.word[HE_TYPE] = static_cast<SnvWord>(type);
        e.word[HE_X] = static_cast<SnvWord>(x);
        e.word[HE_Y] = static_cast<SnvWord>(y);
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(key);
        e.word[HE_CHARACTER] = static_cast<SnvWord>(character);
        int32_t handled = 0;
        Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&instance, &e, &handled);
        return handled;
    }
};

// Frames 1-2: a sprite with behaviours A and B; frames 3-4: the same
// channel with behaviour A alone; a frame-script behaviour over every frame.
FixtureMovie MessageMovie() {
    FixtureMovie m;
    m.frames = 4;
    m.channels = 2;
    m.tempos = {{1, -10, 10}};
    m.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        Script(10, "A", 1, Behaviour("A", {"beginSprite", "endSprite", "prepareFrame", "enterFrame", "exitFrame"})),
        Script(11, "B", 1, Behaviour("B", {"beginSprite", "endSprite", "enterFrame"})),
        Script(12, "Frame", 1, Behaviour("frame", {"enterFrame", "exitFrame", "idle"})),
    };
    m.sprites = {Shape(1, 1, 2, {{1, 10}, {1, 11}}), Shape(1, 3, 4, {{1, 10}})};
    m.frameScripts = {{1, 4, {{1, 12}}}};
    return m;
}

TEST(FrameMessages, MessagesArriveInFrameOrderAcrossSpans) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(MessageMovie()));
    m.PlayFrames(3);
    const std::vector<std::string> said = m.Said();
    const std::vector<std::string> expected = {
        "A beginSprite 1", "B beginSprite 1",
        // frame 1
        "A prepareFrame 1", "A enterFrame 1", "B enterFrame 1", "frame enterFrame -5", "frame idle -5", "A exitFrame 1",
        "frame exitFrame -5",
        // frame 2: the span goes on
        "A prepareFrame 1", "A enterFrame 1", "B enterFrame 1", "frame enterFrame -5", "frame idle -5", "A exitFrame 1",
        "frame exitFrame -5",
        // the span ends before frame 3 and the next one begins
        "A endSprite 1", "B endSprite 1", "A beginSprite 1", "A prepareFrame 1", "A enterFrame 1",
        "frame enterFrame -5", "frame idle -5", "A exitFrame 1", "frame exitFrame -5"};
    ASSERT_GE(said.size(), expected.size()) << testing::PrintToString(said);
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + static_cast<long>(expected.size())), expected)
        << testing::PrintToString(said);
}

TEST(FrameMessages, OlderMoviesSendEnterFrameOnlyToScripts) {
    FixtureMovie fixture = MessageMovie();
    fixture.fileVersion = fixture.writerVersion = 1201; // release level 0x500
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    ASSERT_LT(m.stage->releaseLevel, 0x600);
    m.PlayFrames(1);
    const std::vector<std::string> said = m.Said();
    EXPECT_NE(std::find(said.begin(), said.end(), "A prepareFrame 1"), said.end()) << testing::PrintToString(said);
    EXPECT_EQ(std::find(said.begin(), said.end(), "A enterFrame 1"), said.end()) << testing::PrintToString(said);
    EXPECT_NE(std::find(said.begin(), said.end(), "frame enterFrame -5"), said.end()) << testing::PrintToString(said);
}

TEST(FrameMessages, GoDuringExitFrameSuppressesTheAdvanceAndTheEndOfBehaviours) {
    FixtureMovie fixture = MessageMovie();
    // The frame script goes back to frame 2 once, from frame 2's exitFrame.
    fixture.members[3] =
        Script(12, "Frame", 1, Lines({"on exitFrame me", "  put \"frame exitFrame\"", "  goBackOnce 2", "end"}));
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    g_goneBack = false;
    m.PlayFrames(4);
    const std::vector<std::string> said = m.Said(false);
    const auto ended = std::find(said.begin(), said.end(), "A endSprite 1");
    ASSERT_NE(ended, said.end()) << testing::PrintToString(said);
    // Frames 1, 2 and 2 again: three exitFrames before the span ends, and
    // the frame jumped to gets no enterFrame of its own.
    EXPECT_EQ(std::count(said.begin(), ended, "frame exitFrame"), 3) << testing::PrintToString(said);
    EXPECT_EQ(std::count(said.begin(), ended, "A prepareFrame 1"), 3) << testing::PrintToString(said);
    EXPECT_EQ(std::count(said.begin(), ended, "A enterFrame 1"), 2) << testing::PrintToString(said);
    EXPECT_TRUE(g_goneBack);
}

TEST(FrameMessages, BothBehavioursTakeMouseDownUnlessTheFirstStopsIt) {
    struct Case {
        const char *name;
        std::string firstExtra;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"both", "", {"A mouseDown 1", "B mouseDown 1"}},
        {"first stops it", "  stopEvent", {"A mouseDown 1"}},
    };
    for (const Case &c : cases) {
        FixtureMovie fixture;
        fixture.frames = 2;
        fixture.channels = 1;
        fixture.tempos = {{1, -8, 0}}; // wait for a click: the movie stays on frame 1
        fixture.members = {
            {1, 1, "Ball", FixtureBytes(23, 0)},
            Script(10, "A", 1, Behaviour("A", {"mouseDown", "mouseUp"}, c.firstExtra)),
            Script(11, "B", 1, Behaviour("B", {"mouseDown"})),
            Script(12, "Movie", 3, Lines({"on mouseDown", "  put \"movie mouseDown\"", "end"})),
        };
        fixture.sprites = {Shape(1, 1, 2, {{1, 10}, {1, 11}})};
        ScriptedMovie m;
        ASSERT_TRUE(m.Load(fixture)) << c.name;
        for (int i = 0; i < 5; ++i) m.Turn();
        m.host.Clear();
        m.Deliver(kEventMouseDown, 30, 50);
        EXPECT_EQ(m.Said(), c.expected) << c.name;
        m.host.Clear();
        m.Deliver(kEventMouseUp, 30, 50);
        EXPECT_EQ(m.Said(), std::vector<std::string>{"A mouseUp 1"}) << c.name;
        // A click outside every sprite goes to the movie script.
        m.host.Clear();
        m.Deliver(kEventMouseDown, 300, 200);
        m.Deliver(kEventMouseUp, 300, 200);
        EXPECT_EQ(m.Said(), std::vector<std::string>{"movie mouseDown"}) << c.name;
    }
}

} // namespace

namespace {

// Two clickable sprites side by side, a large sprite that holds a small
// moveable one, and a movie script that reports the clicks nobody took.
FixtureMovie RoutingMovie() {
    FixtureMovie m;
    m.frames = 2;
    m.channels = 4;
    m.tempos = {{1, -8, 0}}; // a wait for a click: events and idles meet frame 1
    const std::vector<std::string> mouse = {"mouseDown",  "mouseUp",    "mouseUpOutSide",
                                            "mouseEnter", "mouseLeave", "mouseWithin"};
    m.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        Script(10, "A", 1, Behaviour("A", mouse)),
        Script(11, "B", 1, Behaviour("B", mouse)),
        Script(12, "C", 1, Behaviour("C", {"mouseDown", "mouseUp"})),
        Script(
            13, "Movie", 3,
            Lines({"on mouseDown", "  put \"movie mouseDown\"", "end", "on mouseUp", "  put \"movie mouseUp\"", "end",
                   "on keyDown", "  put \"movie keyDown\"", "end", "on keyUp", "  put \"movie keyUp\"", "end"})),
    };
    FixtureSprite a = Shape(1, 1, 2, {{1, 10}});
    FixtureSprite b = Shape(2, 1, 2, {{1, 11}});
    b.locH = 100;
    FixtureSprite box = Shape(3, 1, 2, {});
    box.locH = 200;
    box.locV = 100;
    box.width = box.height = 80;
    FixtureSprite knob = Shape(4, 1, 2, {{1, 12}});
    knob.locH = 210;
    knob.locV = 110;
    knob.width = knob.height = 10;
    knob.flags = 0x80; // moveable
    m.sprites = {a, b, box, knob};
    for (FixtureSprite &s : m.sprites) s.stepH = 0;
    return m;
}

struct Routed : ScriptedMovie {
    bool Start() {
        if (!Load(RoutingMovie())) return false;
        for (int i = 0; i < 3; ++i) Turn();
        host.Clear();
        return true;
    }
    std::vector<std::string> Click(int32_t downX, int32_t downY, int32_t upX, int32_t upY) {
        host.Clear();
        Deliver(kEventMouseDown, downX, downY);
        Deliver(kEventMouseUp, upX, upY);
        return Said();
    }
};

TEST(EventRouting, MouseUpGoesByButtonStyle) {
    struct Case {
        const char *name;
        int32_t buttonStyle;
        int32_t upX, upY;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"up on the clicked sprite", 0, 30, 50, {"A mouseDown 1", "A mouseUp 1"}},
        {"list style: the sprite under the mouse takes the up",
         0,
         110,
         50,
         {"A mouseDown 1", "A mouseUpOutSide 1", "B mouseUp 2"}},
        {"dialog style: only the clicked sprite could take it",
         1,
         110,
         50,
         {"A mouseDown 1", "A mouseUpOutSide 1", "movie mouseUp"}},
        {"up on no sprite", 0, 5, 5, {"A mouseDown 1", "A mouseUpOutSide 1", "movie mouseUp"}},
        {"dialog style, up on the clicked sprite", 1, 31, 51, {"A mouseDown 1", "A mouseUp 1"}},
    };
    for (const Case &c : cases) {
        Routed m;
        ASSERT_TRUE(m.Start()) << c.name;
        m.stage->buttonStyle = c.buttonStyle;
        EXPECT_EQ(m.Click(30, 50, c.upX, c.upY), c.expected) << c.name;
    }
}

TEST(EventRouting, DragFollowsTheMouseInsideTheConstraint) {
    struct Case {
        const char *name;
        int32_t constraint;
        int32_t toX, toY;
        int32_t locH, locV;
        bool upOnSprite;
    };
    const Case cases[] = {
        {"free", 0, 240, 150, 235, 145, true},
        {"held inside the box (the up is then outside the sprite)", 3, 400, 10, 280, 100, false},
        {"inside the box anyway", 3, 230, 130, 225, 125, true},
    };
    for (const Case &c : cases) {
        Routed m;
        ASSERT_TRUE(m.Start()) << c.name;
        m.stage->constraint[4] = c.constraint;
        m.Deliver(kEventMouseDown, 215, 115);
        EXPECT_EQ(m.stage->dragging, 1) << c.name;
        m.Deliver(kEventMouseMoved, c.toX, c.toY);
        m.Deliver(kEventMouseUp, c.toX, c.toY);
        SpriteChannel &knob = m.record->player->channels[3];
        EXPECT_EQ(knob.locH, c.locH) << c.name;
        EXPECT_EQ(knob.locV, c.locV) << c.name;
        EXPECT_EQ(m.stage->dragging, 0) << c.name;
        EXPECT_EQ(m.Said(), (std::vector<std::string>{"C mouseDown 4", c.upOnSprite ? "C mouseUp 4" : "movie mouseUp"}))
            << c.name;
        // The frame's record does not put it back.
        m.Turn();
        EXPECT_EQ(knob.locH, c.locH) << c.name;
    }
}

TEST(EventRouting, RollOverEntersLeavesAndIsWithinOncePerFrame) {
    Routed m;
    ASSERT_TRUE(m.Start());
    KvlSetMousePosition(30, 50);
    for (int i = 0; i < 6; ++i) m.Turn();
    KvlSetMousePosition(110, 50);
    for (int i = 0; i < 3; ++i) m.Turn();
    KvlSetMousePosition(5, 5);
    for (int i = 0; i < 3; ++i) m.Turn();
    // The frame waits for a click all along: B's mouseWithin would come with the next frame.
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"A mouseEnter 1", "A mouseWithin 1", "A mouseLeave 1",
                                                       "B mouseEnter 2", "B mouseLeave 2"}));
}

TEST(EventRouting, KeysGoToTheMovieScriptsWithoutAFocus) {
    Routed m;
    ASSERT_TRUE(m.Start());
    m.Deliver(kEventKeyDown, 0, 0, 0, 'a');
    m.Deliver(kEventKeyUp, 0, 0, 0, 'a');
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"movie keyDown", "movie keyUp"}));
    EXPECT_EQ(m.stage->scriptSession->lastChar, 'a');
}

// While a field has the focus, the keys the host sends byte by byte reach
// the field's key handler joined: a double-byte lead byte and the byte after
// it arrive as one character of two bytes.
std::vector<std::pair<SnvWord, SnvWord>> g_fieldKeys;
int32_t RecordFieldKey(StageContext *, const HostEvent *e) {
    g_fieldKeys.emplace_back(e->word[HE_CHARACTER], e->word[HE_EXTRA]);
    return 1;
}

TEST(EventRouting, KeysForAFocusedFieldArriveJoinedIntoDoubleByteCharacters) {
    Routed m;
    ASSERT_TRUE(m.Start());
    const int32_t doubleByte[3] = {1, 0, kKvlScriptJapanese};
    KvlSetDoubleByteInfo(doubleByte);
    ResetDoubleByteKey();
    FieldEditingHooks hooks{};
    hooks.typeKey = RecordFieldKey;
    SetFieldEditingHooks(&hooks);
    g_fieldKeys.clear();
    m.stage->focusState = 2;
    m.stage->focusChannel = 1;
    for (SnvWord byte : {SnvWord{0x82}, SnvWord{0xA0}, SnvWord{'k'}}) {
        HostEvent e{};
        e.word[HE_TYPE] = kEventKeyDown;
        e.word[HE_CHARACTER] = byte;
        e.word[HE_EXTRA] = 1;
        int32_t handled = 0;
        Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&m.instance, &e, &handled);
    }
    m.stage->focusState = 0;
    m.stage->focusChannel = 0;
    const int32_t singleByte[3] = {0, 0, 0};
    KvlSetDoubleByteInfo(singleByte);
    InstallFieldEditing();
    EXPECT_EQ(g_fieldKeys, (std::vector<std::pair<SnvWord, SnvWord>>{{0x82A0, 2}, {'k', 1}}));
}

// Host events that arrive while a handler runs (the stand-in below delivers
// them from inside the handler) wait and arrive afterwards in their order.
MovieInstance *g_instance = nullptr;

void BiHostTypes(ExecContext *c) {
    const int32_t keys[] = {'x', 'y', 'z'};
    for (int32_t k : keys) {
        HostEvent e{};
        e.word[HE_TYPE] = kEventKeyDown;
        e.word[HE_CHARACTER] = static_cast<SnvWord>(k);
        int32_t handled = 0;
        MovieInstanceDeliverEvent(g_instance, &e, &handled);
    }
    ReturnFromBuiltin(&c->values, nullptr);
}

TEST(EventRouting, KeysSentWhileAScriptRunsArriveAfterwardsInOrder) {
    FixtureMovie fixture = RoutingMovie();
    fixture.members[4] = Script(13, "Movie", 3,
                                Lines({"on mouseDown", "  put \"down starts\"", "  hostTypes", "  put \"down ends\"",
                                       "end", "on keyDown", "  put \"key\"", "end"}));
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    static const BuiltinSpec kTypes[] = {{"hostTypes", reinterpret_cast<void *>(&BiHostTypes), 0, "-"}};
    ASSERT_EQ(RegisterBuiltins(&m.stage->scriptSession->engine, kTypes, 1), 1);
    ASSERT_EQ(Ordinal<decltype(&CompileScriptMember)>(890)(
                  m.stage, static_cast<uint32_t>(MovieCastLib(m.record, 1)->number) | 13u << 16),
              1);
    g_instance = &m.instance;
    m.Turn();
    m.host.Clear();
    m.Deliver(kEventMouseDown, 5, 5);
    m.Turn(); // the tick delivers what waited
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"down starts", "down ends", "key", "key", "key"}));
    EXPECT_EQ(m.stage->scriptSession->lastChar, 'z');
    g_instance = nullptr;
}

TEST(BehaviourParameters, ParameterDataPairsAndTheirErrors) {
    auto make = Ordinal<decltype(&MakeBehaviourParamData)>(69);
    const char *names[] = {"speed", "colour"};
    const char *values[] = {"3", nullptr};
    SnvHandle h = make(2, names, values);
    ASSERT_NE(h, nullptr);
    const std::string expected("speed\0003\0colour\0\0\0", 17);
    EXPECT_EQ(std::string(static_cast<const char *>(SnvHandleLock(h)), SnvHandleSize(h)), expected);
    SnvHandleUnlock(h);
    SnvHandleDispose(h);
    for (int32_t count : {0, -4}) {
        SnvHandle empty = make(count, nullptr, nullptr);
        ASSERT_NE(empty, nullptr);
        EXPECT_EQ(SnvHandleSize(empty), 1u);
        SnvHandleDispose(empty);
    }
}

} // namespace

namespace {

const char *const kSpeedBehaviour =
    "property spriteNum, speed\r"
    "on getPropertyDescriptionList me\r"
    "  return [#speed: [#default: 3, #format: #integer, #comment: \"Speed\"], #label: [#format: #string]]\r"
    "end\r"
    "on beginSprite me\r  put \"speed \" & speed & \" on \" & spriteNum\rend\r";

TEST(BehaviourParameters, SpansGiveTheirParametersToTheInstances) {
    FixtureMovie fixture = MessageMovie();
    fixture.members.push_back(Script(14, "Speed", 1, kSpeedBehaviour));
    fixture.sprites = {Shape(1, 1, 4, {{1, 14, "[#speed: 7]"}}), Shape(2, 1, 4, {{1, 14}})};
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    m.PlayFrames(1);
    const std::vector<std::string> said = m.Said();
    EXPECT_NE(std::find(said.begin(), said.end(), "speed 7 on 1"), said.end()) << testing::PrintToString(said);
    EXPECT_NE(std::find(said.begin(), said.end(), "speed  on 2"), said.end()) << testing::PrintToString(said);
}

TEST(BehaviourParameters, AttachingABehaviourWritesItsDefaults) {
    FixtureMovie fixture = MessageMovie();
    fixture.members.push_back(Script(14, "Speed", 1, kSpeedBehaviour));
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    ScoreFrameBuffer *fb = Ordinal<decltype(&ScoreOpenEditing)>(410)(m.movie, nullptr);
    ASSERT_NE(fb, nullptr);
    const int32_t span = Ordinal<decltype(&ScoreSpanAtPosition)>(436)(fb, 1);
    ASSERT_GT(span, 0);
    const uint32_t speed = 1u | 14u << 16, plain = 1u | 11u << 16;
    auto text = [&](int32_t n) {
        SnvHandle h = Ordinal<decltype(&ScoreSpanBehaviourData)>(432)(fb, span, n);
        std::string out =
            h != nullptr ? std::string(static_cast<const char *>(SnvHandleLock(h)), SnvHandleSize(h)) : "";
        if (h != nullptr) SnvHandleDispose(h);
        return out.substr(0, out.find('\0'));
    };
    const int32_t before = Ordinal<decltype(&ScoreSpanBehaviourCount)>(430)(fb, span);
    ASSERT_EQ(Ordinal<decltype(&ScoreAddSpanBehaviourDefault)>(448)(fb, span, m.movie, speed), 1);
    EXPECT_EQ(text(before), "[#speed: 3]");
    // Only properties with a default are written. Inserted in front: the same;
    // a script without a description has none.
    ASSERT_EQ(Ordinal<decltype(&ScoreInsertSpanBehaviour)>(459)(fb, span, 0, m.movie, speed), 1);
    EXPECT_EQ(text(0), "[#speed: 3]");
    ASSERT_EQ(Ordinal<decltype(&ScoreSpanSetMember)>(457)(fb, span, 0, m.movie, nullptr, plain), 1);
    EXPECT_EQ(text(0), "");
    EXPECT_EQ(Ordinal<decltype(&ScoreSpanBehaviourRef)>(446)(fb, span, 0), plain);
    Ordinal<decltype(&ScoreEndEditing)>(409)(&fb);
}

} // namespace

namespace {

void BiEndMyChannel(ExecContext *c) {
    if (g_stage != nullptr)
        EndChannelBehaviours(g_stage, g_stage->movie->record->player, g_stage->currentChannel, 0, 1);
    ReturnFromBuiltin(&c->values, nullptr);
}

TEST(SpriteBehaviours, NewIsSentFromReleaseLevelSixOn) {
    struct Case {
        uint16_t version;
        bool sendsNew;
    };
    for (const Case &c : {Case{1850, true}, Case{1218, true}, Case{1201, false}}) {
        FixtureMovie fixture = MessageMovie();
        fixture.fileVersion = fixture.writerVersion = c.version;
        fixture.members[1] =
            Script(10, "A", 1,
                   Lines({"property spriteNum", "on new me", "  put \"new \" & spriteNum", "  return me", "end",
                          "on beginSprite me", "  put \"begin \" & spriteNum", "end"}));
        ScriptedMovie m;
        ASSERT_TRUE(m.Load(fixture)) << c.version;
        m.PlayFrames(1);
        const std::vector<std::string> said = m.Said();
        // The spriteNum is set before new runs.
        const bool gotNew = std::find(said.begin(), said.end(), "new 1") != said.end();
        EXPECT_EQ(gotNew, c.sendsNew) << c.version << testing::PrintToString(said);
        EXPECT_NE(std::find(said.begin(), said.end(), "begin 1"), said.end()) << c.version;
    }
}

TEST(SpriteBehaviours, AChannelEndedFromItsOwnEndSpriteEndsOnce) {
    FixtureMovie fixture = MessageMovie();
    fixture.members[1] =
        Script(10, "A", 1,
               Lines({"property spriteNum", "on endSprite me", "  put \"end \" & spriteNum", "  endMyChannel", "end"}));
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    static const BuiltinSpec kEnd[] = {{"endMyChannel", reinterpret_cast<void *>(&BiEndMyChannel), 0, "-"}};
    ASSERT_EQ(RegisterBuiltins(&m.stage->scriptSession->engine, kEnd, 1), 1);
    ASSERT_EQ(Ordinal<decltype(&CompileScriptMember)>(890)(
                  m.stage, static_cast<uint32_t>(MovieCastLib(m.record, 1)->number) | 10u << 16),
              1);
    // The member was compiled again: the channel starts again with the new script.
    Ordinal<decltype(&MovieInstancePlaySync)>(89)(&m.instance, 1);
    m.host.Clear();
    ScorePlayer *p = m.record->player;
    ASSERT_NE(SpriteScriptEntryOf(p, 1)->list, nullptr);
    EndChannelBehaviours(m.stage, p, 1, 0, 1);
    EndChannelBehaviours(m.stage, p, 1, 0, 1);
    // Each instance of the channel once: A (which ends the channel again) and B.
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"end 1", "B endSprite 1"}));
    EXPECT_EQ(SpriteScriptEntryOf(p, 1)->list, nullptr);
}

} // namespace

namespace {

// A behaviour compiled again while its span plays: its channel lets go of
// the old script's instances, and the channel read next makes them of the
// new script, whose events (and only those) it then takes.
TEST(SpriteBehaviours, ABehaviourCompiledAgainTakesTheEventsOfItsNewScript) {
    Routed m;
    ASSERT_TRUE(m.Start());
    ScorePlayer *p = m.record->player;
    const uint32_t ref = static_cast<uint32_t>(MovieCastLib(m.record, 1)->number) | 11u << 16;
    CastMember *b = GetMemberByRef(m.Engine(), ref);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(m.Click(110, 50, 110, 50), (std::vector<std::string>{"B mouseDown 2", "B mouseUp 2"}));
    const std::string text = Behaviour("B2", {"mouseDown", "mouseEnter"});
    ASSERT_EQ(SetMemberAttr(b, kAttrText, text.data(), text.size()), 1);
    ASSERT_EQ(Ordinal<decltype(&CompileScriptMember)>(890)(m.stage, ref), 1);
    EXPECT_EQ(SpriteScriptEntryOf(p, 2)->list, nullptr) << "the old script's instances are gone";
    EXPECT_NE(SpriteScriptEntryOf(p, 1)->list, nullptr) << "another behaviour's are kept";
    // The next frame reads the channel again.
    m.Click(5, 5, 5, 5);
    for (int i = 0; i < 3; ++i) m.Turn();
    ASSERT_NE(SpriteScriptEntryOf(p, 2)->list, nullptr);
    b = GetMemberByRef(m.Engine(), ref);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SpriteScriptEntryOf(p, 2)->eventMask, CombinedEventMask(m.stage, SpriteScriptEntryOf(p, 2)->list));
    EXPECT_EQ(SpriteScriptEntryOf(p, 2)->eventMask, GetScriptEventMask(m.stage->holder.context, b->script));
    EXPECT_EQ(m.Click(110, 50, 110, 50), (std::vector<std::string>{"B2 mouseDown 2", "movie mouseUp"}));
}

TEST(SpriteBehaviours, ADisabledChannelPassesItsEventsOn) {
    Routed m;
    ASSERT_TRUE(m.Start());
    int32_t count = 0;
    ASSERT_NE(Ordinal<decltype(&ApiGetSpriteScriptTable)>(165)(m.movie, &count), nullptr);
    EXPECT_EQ(count, m.record->player->channelCount);
    ASSERT_EQ(Ordinal<decltype(&ApiSetSpriteScriptDisabled)>(166)(m.movie, 1, 1), 1);
    EXPECT_EQ(m.Click(30, 50, 30, 50), (std::vector<std::string>{"movie mouseDown", "movie mouseUp"}));
    Ordinal<decltype(&ApiSetSpriteScriptDisabled)>(166)(m.movie, 1, 0);
    EXPECT_EQ(m.Click(30, 50, 30, 50), (std::vector<std::string>{"A mouseDown 1", "A mouseUp 1"}));
}

} // namespace

// The movie's event scripts (set from its startMovie) are the primary
// handlers: each runs before the sprite or the script chain gets the event,
// and one that stops the event keeps it from them.
TEST(EventRouting, PrimaryEventHandlersRunFirstAndMayStopTheEvent) {
    FixtureMovie fixture = RoutingMovie();
    fixture.members[4] =
        Script(13, "Movie", 3,
               Lines({"on startMovie", "  set the mouseDownScript to \"put \" & QUOTE & \"primary down\" & QUOTE",
                      "  set the keyDownScript to \"put \" & QUOTE & \"primary key\" & QUOTE & RETURN & \"stopEvent\"",
                      "end", "on mouseDown", "  put \"movie mouseDown\"", "end", "on keyDown",
                      "  put \"movie keyDown\"", "end", "on keyUp", "  put \"movie keyUp\"", "end"}));
    Routed m;
    ASSERT_TRUE(m.Load(fixture));
    for (int i = 0; i < 3; ++i) m.Turn();
    EXPECT_EQ(m.Click(30, 50, 30, 50), (std::vector<std::string>{"primary down", "A mouseDown 1", "A mouseUp 1"}));
    EXPECT_EQ(m.Click(300, 200, 300, 200), (std::vector<std::string>{"primary down", "movie mouseDown"}));
    m.host.Clear();
    m.Deliver(kEventKeyDown, 0, 0, 0, 'a');
    m.Deliver(kEventKeyUp, 0, 0, 0, 'a');
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"primary key", "movie keyUp"}));
}

// A composition from the host's input method: while it runs, the keys the
// host sends are swallowed; each update sends made-up keys, and the
// committed text arrives as one key down per character.
TEST(EventRouting, TextInputSendsItsMadeUpKeySequence) {
    FixtureMovie fixture = RoutingMovie();
    fixture.members[4] =
        Script(13, "Movie", 3, Lines({"on keyDown", "  put \"keyDown\"", "end", "on keyUp", "  put \"keyUp\"", "end"}));
    Routed m;
    ASSERT_TRUE(m.Load(fixture));
    for (int i = 0; i < 3; ++i) m.Turn();
    SnvWord record[10] = {};
    auto input = [&](const char *committed, const char *composed) {
        record[0] = 1;
        record[8] = reinterpret_cast<SnvWord>(committed);
        record[9] = reinterpret_cast<SnvWord>(composed);
        HostEvent e{};
        e.word[HE_TYPE] = kEventTextInput;
        e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(record);
        int32_t handled = 0;
        Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&m.instance, &e, &handled);
    };
    m.host.Clear();
    input(nullptr, "k"); // a composition starts: a made-up key up
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"keyUp"}));
    m.host.Clear();
    m.Deliver(kEventKeyDown, 0, 0, 0, 'a'); // swallowed while it runs
    m.Deliver(kEventKeyUp, 0, 0, 0, 'a');
    EXPECT_TRUE(m.Said(false).empty());
    input(nullptr, "ka"); // still composing: a key down and up
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"keyDown", "keyUp"}));
    m.host.Clear();
    input("xy", nullptr); // committed: a key down, then one per character; the composition ends
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"keyDown", "keyDown", "keyDown"}));
    m.host.Clear();
    m.Deliver(kEventKeyDown, 0, 0, 0, 'b'); // keys reach the scripts again
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"keyDown"}));
    // A record of another kind sends nothing.
    m.host.Clear();
    record[0] = 2;
    HostEvent e{};
    e.word[HE_TYPE] = kEventTextInput;
    e.word[HE_EXTRA] = reinterpret_cast<SnvWord>(record);
    int32_t handled = 0;
    Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&m.instance, &e, &handled);
    EXPECT_TRUE(m.Said(false).empty());
}

// ---- the movie's timeout list ----------------------------------------------------------------

namespace {

FixtureMovie TimeoutMovie(const std::string &movieScript, const std::string &behaviour = "") {
    FixtureMovie m;
    m.frames = 12;
    m.channels = 2;
    m.tempos = {{1, -10, 10}};
    m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, Script(13, "Movie", 3, movieScript)};
    if (!behaviour.empty()) {
        m.members.push_back(Script(10, "A", 1, behaviour));
        m.sprites = {Shape(1, 1, 12, {{1, 10}})};
    }
    return m;
}

// A timeout made by a movie script fires from the idle pass each time its
// period has passed on the movie's clock, calling the movie script's handler.
TEST(TimeoutList, ATimeoutFiresEachPeriodFromTheIdlePass) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(TimeoutMovie(
        Lines({"global gBeats", "on startMovie", "  gBeats = 0", "  new(timeout(\"beat\"), 250, #beat)", "end",
               "on beat target, t", "  gBeats = gBeats + 1", "  put \"beat\" && gBeats && the milliSeconds", "end"}))));
    const uint32_t start = StageScriptMilliseconds(m.stage);
    m.PlayFrames(9);
    std::vector<uint32_t> times;
    for (const std::string &line : m.Said()) {
        unsigned n = 0, ms = 0;
        if (std::sscanf(line.c_str(), "beat %u %u", &n, &ms) == 2) {
            EXPECT_EQ(n, times.size() + 1) << line;
            times.push_back(ms);
        }
    }
    const uint32_t now = StageScriptMilliseconds(m.stage);
    ASSERT_GE(now - start, 800u);
    // One beat for each 250 ms that passed (the last may still wait for the
    // next idle pass), none early, none skipped.
    EXPECT_LE(times.size(), (now - start) / 250) << testing::PrintToString(m.Said());
    EXPECT_GE(times.size() + 1, (now - start) / 250) << testing::PrintToString(m.Said());
    for (size_t i = 0; i < times.size(); ++i) {
        EXPECT_GE(times[i] - start, 250u * (i + 1)) << i;
        EXPECT_LT(times[i] - start, 250u * (i + 2)) << i;
    }
}

// A behaviour that is its own timeout's target gets the frame messages first
// from the timeout list (with the timeout as second argument), then as a
// sprite. When the movie stops it gets stopMovie, and the timeouts that are
// not persistent leave the list.
TEST(TimeoutList, TargetsTakeTheFrameMessagesFirstAndTheStopPurgesTheList) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(
        TimeoutMovie(Lines({"on startMovie", "  t = new(timeout(\"keep\"), 0, #none)", "  t.persistent = 1", "end"}),
                     Lines({"property spriteNum", "on beginSprite me", "  timeout(\"mine\").new(0, #tick, me)", "end",
                            "on prepareFrame me, t", "  put \"A prepareFrame\" && objectp(t)", "end",
                            "on exitFrame me, t", "  put \"A exitFrame\" && objectp(t)", "end", "on stopMovie me, t",
                            "  put \"A stopMovie\" && t.name", "end"}))));
    m.PlayFrames(2);
    const std::vector<std::string> said = m.Said(false);
    const std::vector<std::string> frame = {"A prepareFrame 1", "A prepareFrame 0", "A exitFrame 1", "A exitFrame 0"};
    ASSERT_GE(said.size(), 2 * frame.size()) << testing::PrintToString(said);
    for (size_t i = 0; i < 2 * frame.size(); ++i) EXPECT_EQ(said[i], frame[i % frame.size()]) << i;
    KvlHandle list = StageTimeOutList(m.stage, false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ListCount(list), 2);
    m.host.Clear();
    SendStopMovie(m.stage);
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"A stopMovie mine"}));
    ASSERT_EQ(ListCount(list), 1);
    ScriptValue kept = VoidValue();
    ListGetAt(&m.stage->holder.context->values, list, 0, &kept);
    ASSERT_TRUE(kept.type == kValueObject && IsTimeoutObject(ValueHandle(kept)));
    EXPECT_EQ(GetTimeoutState(ValueHandle(kept)).persistent, 1);
    ReleaseValue(&m.stage->holder.context->values, kept);
}

// The stage holds its timeout list for the collector too: a pass run while
// the list's timeouts and their targets are held only by the list frees none
// of them.
TEST(TimeoutList, TheCollectorKeepsTheListAndWhatItsTimeoutsHold) {
    ScriptedMovie m;
    ASSERT_TRUE(
        m.Load(TimeoutMovie(Lines({"on startMovie", "  new(timeout(\"solo\"), 0, #none, [7, 8])", "end", "on exitFrame",
                                   "  put timeout(\"solo\").target && count(the timeOutList)", "end"}))));
    m.PlayFrames(1);
    ASSERT_NE(StageTimeOutList(m.stage, false), nullptr);
    CollectGarbage(&m.stage->holder.context->values);
    m.host.Clear();
    m.PlayFrames(1);
    const std::vector<std::string> said = m.Said();
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.front(), "[7, 8] 1");
}

// `the timeOutList` of a movie is the stage's list; set to 0 it is cleared
// and the next use makes a new empty one.
TEST(TimeoutList, TheMoviePropertyIsTheStagesList) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(TimeoutMovie(Lines(
        {"on startMovie", "  new(timeout(\"a\"), 0, #none)", "  put count(the timeOutList)", "  the timeOutList = 0",
         "  put count(the timeOutList)", "  new(timeout(\"b\"), 0, #none)", "  put string(the timeOutList)", "end"}))));
    EXPECT_EQ(m.Said(), (std::vector<std::string>{"1", "0", "[timeOut(\"b\")]"}));
    KvlHandle list = StageTimeOutList(m.stage, false);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(ListCount(list), 1);
}

} // namespace

// ---- holders the collector reaches -------------------------------------------

namespace {

// A movie with a movie script, an "Actor" script whose instances count the
// messages they get, and (when given) a behaviour on sprite 1.
FixtureMovie RootsMovie(const std::string &movieScript, const std::string &behaviour = "") {
    FixtureMovie m = TimeoutMovie(movieScript, behaviour);
    m.members.push_back(
        Script(14, "Actor", 1,
               Lines({"property n", "on bump me, tag", "  if integerp(n) then", "    n = n + 1", "  else", "    n = 1",
                      "  end if", "  put tag && n", "end", "on stepFrame me", "  bump(me, \"step\")", "end",
                      "on second me", "  bump(me, \"second\")", "end"})));
    return m;
}

// A new instance of the movie's member, one reference.
KvlHandle NewInstanceOf(ScriptedMovie &m, uint16_t number) {
    const uint32_t ref = static_cast<uint32_t>(MovieCastLib(m.record, 1)->number) | static_cast<uint32_t>(number) << 16;
    CastMember *member = GetMemberByRef(m.Engine(), ref);
    if (member == nullptr || member->script == nullptr) return nullptr;
    return NewScriptObjectChecked(m.stage->holder.context, member->script);
}

const std::string kSweepOnExit =
    Lines({"on exitFrame", "  s = sweep()", "  put \"freed\" && integerp(free(s))", "end"});

// The lines said, without the sweep's own.
std::vector<std::string> SaidButSweeps(const ScriptedMovie &m) {
    std::vector<std::string> said;
    for (const std::string &line : m.Said(false))
        if (line != "freed 1") said.push_back(line);
    return said;
}

// A child held only by the actor list outlives a collector pass a script
// starts, and goes on taking stepFrame.
TEST(CollectorRoots, TheActorListKeepsItsObjectsThroughAScriptSweep) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(RootsMovie(kSweepOnExit)));
    ExecContext *c = m.stage->holder.context;
    KvlHandle actor = NewInstanceOf(m, 14);
    KvlHandle list = HostNewList(c);
    ASSERT_TRUE(actor != nullptr && list != nullptr);
    HostListAppendObject(c, list, actor);
    ReleaseObjectHandle(c, actor);
    m.stage->actorList = list;
    m.host.Clear();
    m.PlayFrames(3);
    const std::vector<std::string> said = m.Said(false);
    EXPECT_GE(std::count(said.begin(), said.end(), "freed 1"), 2) << testing::PrintToString(said);
    EXPECT_EQ(SaidButSweeps(m), (std::vector<std::string>{"step 1", "step 2", "step 3"}));
}

// The stage's second object, held by nothing else, outlives the pass too
// and is still the same object when the stage lets go of it.
TEST(CollectorRoots, TheSecondObjectOutlivesAScriptSweep) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(RootsMovie(kSweepOnExit)));
    ExecContext *c = m.stage->holder.context;
    KvlHandle second = NewInstanceOf(m, 14);
    ASSERT_NE(second, nullptr);
    m.stage->secondObject = second;
    const auto bump = [&] {
        ScriptValue self = ObjectValue(second);
        ScriptValue result = VoidValue();
        int32_t error = 0;
        SendMessageToObject(c, second, InternCName("second"), 1, &self, &result, &error);
        ReleaseValue(&c->values, result);
        return error;
    };
    m.host.Clear();
    EXPECT_EQ(bump(), 0);
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"second 1"}));
    m.host.Clear();
    m.PlayFrames(2);
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"freed 1", "freed 1"}));
    m.host.Clear();
    EXPECT_EQ(bump(), 0);
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"second 2"}));
    EXPECT_EQ(m.stage->secondObject, second);
}

// A behaviour instance held only by its channel's list keeps its properties
// across passes started from the movie script.
TEST(CollectorRoots, ABehaviourListKeepsItsInstancesThroughAScriptSweep) {
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(RootsMovie(
        kSweepOnExit, Lines({"property spriteNum, n", "on exitFrame me", "  if integerp(n) then", "    n = n + 1",
                             "  else", "    n = 1", "  end if", "  put \"A\" && n", "end"}))));
    m.host.Clear();
    m.PlayFrames(3);
    const std::vector<std::string> all = m.Said(false);
    EXPECT_GE(std::count(all.begin(), all.end(), "freed 1"), 2) << testing::PrintToString(all);
    const std::vector<std::string> said = SaidButSweeps(m);
    ASSERT_GE(said.size(), 3u) << testing::PrintToString(all);
    EXPECT_EQ(said.front(), "A 1");
    for (size_t i = 1; i < said.size(); ++i) {
        const int before = std::atoi(said[i - 1].c_str() + 2), now = std::atoi(said[i].c_str() + 2);
        EXPECT_EQ(now, before + 1) << testing::PrintToString(said);
    }
}

// While endSprite goes to a channel's instances the entry has already let go
// of their list: a pass started by the first instance frees neither the list
// nor the instances still to come.
TEST(CollectorRoots, AnEndingChannelKeepsItsListThroughASweepInEndSprite) {
    FixtureMovie fixture = RootsMovie(Lines({"on startMovie", "end"}));
    fixture.members.push_back(
        Script(10, "A", 1, Lines({"on endSprite me", "  s = sweep()", "  put \"A\" && integerp(free(s))", "end"})));
    fixture.members.push_back(Script(
        11, "B", 1,
        Lines({"property n", "on beginSprite me", "  n = 5", "end", "on endSprite me", "  put \"B\" && n", "end"})));
    fixture.sprites = {Shape(1, 1, 2, {{1, 10}, {1, 11}})};
    ScriptedMovie m;
    ASSERT_TRUE(m.Load(fixture));
    m.host.Clear();
    m.PlayFrames(3);
    EXPECT_EQ(m.Said(false), (std::vector<std::string>{"A 1", "B 5"}));
}

} // namespace

namespace {

// Frame messages walk the channels in order: a channel whose behaviours take
// the message gets it there; one whose behaviours lack it is passed by, and
// its member's own script is offered the message instead; a channel whose
// scripts are disabled gets nothing.
TEST(FrameMessages, EachChannelTakesAFrameMessageByItsBehavioursMaskThenItsMemberScript) {
    auto bitmap = [](uint16_t number, const std::string &name) {
        FixtureMember m{number, 1, name, FixtureBytes(23, 0)};
        m.text = Lines({"on prepareFrame", "  put \"" + name + " prepareFrame\"", "end", "on enterFrame",
                        "  put \"" + name + " enterFrame\"", "end"});
        return m;
    };
    auto sprite = [](int32_t channel, uint16_t member, std::vector<FixtureBehaviour> behaviours) {
        FixtureSprite s{channel, 1, 2, 1, member, 40, static_cast<int16_t>(40 * channel), 32, 32, 0};
        s.behaviours = std::move(behaviours);
        return s;
    };
    struct Case {
        const char *name;
        bool disableThird;
        std::vector<std::string> expected; // one frame's lines
    };
    const Case cases[] = {
        {"all enabled",
         false,
         {"ball prepareFrame", "loud prepareFrame 2", "box prepareFrame", "box prepareFrame", "ball enterFrame",
          "loud enterFrame 2", "box enterFrame", "box enterFrame"}},
        {"third disabled",
         true,
         {"ball prepareFrame", "loud prepareFrame 2", "box prepareFrame", "ball enterFrame", "loud enterFrame 2",
          "box enterFrame"}},
    };
    for (const Case &c : cases) {
        FixtureMovie fixture;
        fixture.frames = 3;
        fixture.channels = 4;
        fixture.tempos = {{1, -10, 10}};
        fixture.members = {
            bitmap(1, "ball"),
            bitmap(2, "box"),
            Script(10, "Quiet", 1,
                   Lines({"property spriteNum, clicks", "on mouseDown me", "  clicks = clicks + 1", "end", "on bump me",
                          "  return clicks", "end"})),
            Script(11, "Loud", 1, Behaviour("loud", {"prepareFrame", "enterFrame"})),
        };
        // 1: no frame handler, the member's script speaks; 2: the behaviour
        // takes them, the member's script is not asked; 3: like 1; 4: the
        // member's script alone.
        fixture.sprites = {sprite(1, 1, {{1, 10, "[#clicks: 0]"}}), sprite(2, 1, {{1, 11}}), sprite(3, 2, {{1, 10}}),
                           sprite(4, 2, {})};
        ScriptedMovie m;
        ASSERT_TRUE(m.Load(fixture)) << c.name;
        // The bitmaps' own scripts, compiled from their text as a member's script is.
        for (uint16_t number : {1, 2}) {
            const uint32_t ref = static_cast<uint32_t>(MovieCastLib(m.record, 1)->number) | uint32_t{number} << 16;
            CastMember *member = GetMemberByRef(m.Engine(), ref);
            ASSERT_NE(member, nullptr);
            ExecContext *context = m.stage->holder.context;
            KvlHandle text = GetMemberAttr(member, 0);
            KvlHandle script = CompileScriptText(context, CastScriptContextOf(member), text, 1, 0);
            KvlDisposeHandle(text);
            ASSERT_NE(script, nullptr) << number;
            SetMemberCompiledScript(member, script, GetScriptNumber(context, script), 0);
        }
        if (c.disableThird) Ordinal<decltype(&ApiSetSpriteScriptDisabled)>(166)(m.movie, 3, 1);
        m.host.Clear();
        m.PlayFrames(2);
        std::vector<std::string> said = m.Said(false);
        const auto firstIdle = std::find(said.begin(), said.end(), "ball prepareFrame");
        ASSERT_NE(firstIdle, said.end()) << c.name << testing::PrintToString(said);
        said.erase(said.begin(), firstIdle);
        ASSERT_GE(said.size(), c.expected.size()) << c.name << testing::PrintToString(said);
        EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + static_cast<long>(c.expected.size())),
                  c.expected)
            << c.name << testing::PrintToString(said);
    }
}

} // namespace
