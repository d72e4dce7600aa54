// Frame messages, behaviours and input routing, seen through what the
// scripts of a fixture movie `put`: the movie is written by the fixture
// writer with behaviour spans and script members, loaded into a movie
// instance, its scripts compiled, and played under the test clock with
// host events delivered through the exports.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cast/members.h"
#include "cast/script_members.h"
#include "core/script_session.h"
#include "movie_fixture.h"
#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"
#include "platform/clock.h"
#include "platform/pointer.h"
#include "core/tick_driver.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_spans.h"
#include "score/frame_buffer.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// ---- stand-ins of the player commands the scripts use -----------------------------------
// (the player-command unit is not part of the engine yet): `stopEvent`, a
// `go` that moves the playhead as a script's go does, and the frame number.
StageContext *g_stage = nullptr;
int32_t g_goTarget = 0;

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
        FileSpec spec{};
        SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str());
        int32_t code = 0;
        char text[256] = "";
        if (Ordinal<decltype(&MovieInstanceLoad)>(88)(&instance, &spec, 0, &code, text, sizeof text, 0, 0) != 1) {
            ADD_FAILURE() << "load: " << code << " " << text;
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
            const uint32_t ref = static_cast<uint32_t>(MovieCastLib(record, 1)->number) | static_cast<uint32_t>(m.number) << 16;
            if (Ordinal<decltype(&CompileScriptMember)>(890)(stage, ref) != 1) {
                CastMember *cm = GetMemberByRef(Engine(), ref);
                KvlHandle t = cm != nullptr ? GetMemberAttr(cm, 0) : nullptr;
                ADD_FAILURE() << "member " << m.number << " does not compile; member " << (cm != nullptr) << " type " << (cm ? cm->type : -1) << " text " << (t ? KvlGetHandleSize(t) : 0) << " errors " << host.Count(HR_SCRIPT_ERROR_REPORT);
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
        "A prepareFrame 1", "A enterFrame 1", "B enterFrame 1", "frame enterFrame -5", "frame idle -5",
        "A exitFrame 1", "frame exitFrame -5",
        // frame 2: the span goes on
        "A prepareFrame 1", "A enterFrame 1", "B enterFrame 1", "frame enterFrame -5", "frame idle -5",
        "A exitFrame 1", "frame exitFrame -5",
        // the span ends before frame 3 and the next one begins
        "A endSprite 1", "B endSprite 1", "A beginSprite 1",
        "A prepareFrame 1", "A enterFrame 1", "frame enterFrame -5", "frame idle -5", "A exitFrame 1",
        "frame exitFrame -5"};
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
    fixture.members[3] = Script(12, "Frame", 1, Lines({"on exitFrame me", "  put \"frame exitFrame\"", "  goBackOnce 2",
                                                        "end"}));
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
