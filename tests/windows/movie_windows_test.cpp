// Movies in windows beside the stage: a main movie loaded from a fixture
// file opens a second fixture movie in a window; the window is made through
// the host's create-window callback (or the support layer's windows when
// the host offers none), its movie ticks through export 64 and export 78,
// host events reach it through export 63, and it goes with the main movie.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/castlib.h"
#include "cast/members.h"
#include "cast/picture_data.h"
#include "cast/script_members.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/movie_ops.h"
#include "core/movie_windows.h"
#include "core/stage_scripts.h"
#include "core/tick_driver.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/player_args.h"
#include "parlo/player/window_list.h"
#include "parlo/player/window_ref.h"
#include "parlo/values/geometry.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "platform/pointer.h"
#include "platform/ui.h"
#include "platform/windows.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

// Fetches an exported function by its number, so a test goes through the export table and not
// straight to the function. The cast checks nothing: the number and the function named in decltype
// at the call must belong together.
template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// ---- the host's window callbacks ----------------------------------------------------------
struct WindowCall {
    int word;
    SnvWord window;
    int32_t value; // kind (59), modal (66) or active (67)
    // The flags, the rect and the title are filled in by HostCreate alone. The other callbacks
    // leave them zero or empty.
    uint32_t flags;
    int32_t rect[4];
    std::string title;
};
// The callbacks are plain functions without a link to the running test, so they log into this
// global. SetUp empties it, and tests empty it again before a step whose calls they want to see
// alone.
std::vector<WindowCall> g_windowCalls;

// The host's side of making a window: checks the arguments the engine should pass, makes a
// support-layer window, logs the call and returns the window as a word. That word is what the
// engine then uses as the native window, and HostDestroy turns it back into the pointer.
SnvWord HostCreate(int32_t kind, const uint8_t *title, const int32_t *rect, SnvWord parent, uint32_t flags,
                   int32_t one) {
    EXPECT_EQ(parent, 0u);
    EXPECT_EQ(one, 1);
    // The window itself starts with an empty title. The title asked for is only logged, read as a
    // counted string with its length in the first byte.
    KvlWindow *w = KvlMovieWindowNew(kind, "", KvlRect{rect[0], rect[1], rect[2], rect[3]}, nullptr, flags);
    WindowCall c{HR_CREATE_WINDOW,
                 reinterpret_cast<SnvWord>(w),
                 kind,
                 flags,
                 {rect[0], rect[1], rect[2], rect[3]},
                 std::string(reinterpret_cast<const char *>(title + 1), title[0])};
    g_windowCalls.push_back(c);
    return reinterpret_cast<SnvWord>(w);
}
void HostDestroy(SnvWord window) {
    // Logged before the window is disposed. The logged word can be compared afterwards but no
    // longer followed as a pointer.
    g_windowCalls.push_back(WindowCall{HR_DESTROY_WINDOW, window, 0, 0, {}, {}});
    KvlWindowDispose(reinterpret_cast<KvlWindow *>(window));
}
void HostModal(SnvWord window, int32_t modal) {
    g_windowCalls.push_back(WindowCall{HR_MODAL_STATE, window, modal, 0, {}, {}});
}
void HostActivated(SnvWord window, int32_t active) {
    g_windowCalls.push_back(WindowCall{HR_WINDOW_ACTIVATED, window, active, 0, {}, {}});
}

// Returns copies, so a result stays usable after g_windowCalls is cleared, as when the opening
// test compares a destroyed window with the made one.
std::vector<WindowCall> CallsOf(int word) {
    std::vector<WindowCall> out;
    for (const WindowCall &c : g_windowCalls)
        if (c.word == word) out.push_back(c);
    return out;
}

// ---- fixture movies -----------------------------------------------------------------------------
std::string Lines(const std::vector<std::string> &lines) {
    std::string out;
    for (const std::string &l : lines) out += l + "\r";
    return out;
}

// A movie script that puts "<tag> <handler>" for each handler.
FixtureMember MovieScript(const std::string &tag, const std::vector<std::string> &handlers) {
    std::vector<std::string> lines;
    for (const std::string &h : handlers) {
        lines.push_back("on " + h);
        lines.push_back("  put \"" + tag + " " + h + "\"");
        lines.push_back("end");
    }
    // The first number, 10, is the member number. CompileScripts and the script owner test build
    // their references with it, so they must change together.
    FixtureMember m{10, 11, "Movie", FixtureBytes{0, 3}};
    m.text = Lines(lines);
    return m;
}

// A window movie with a 160 by 120 stage, a size the rect tests rely on. The frame count and fps
// set the expected frame sequence and waits. Its script answers each window event with a line
// starting with "w", which tells it from the main movie's "main".
FixtureMovie WindowMovie(int32_t fps, int32_t frames = 6) {
    FixtureMovie m;
    m.frames = frames;
    m.channels = 2;
    m.stageRight = 160;
    m.stageBottom = 120;
    m.tempos = {{1, -10, static_cast<uint16_t>(fps)}};
    m.sprites = {};
    m.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        MovieScript("w", {"activateWindow", "deactivateWindow", "closeWindow", "openWindow", "moveWindow",
                          "resizeWindow", "zoomWindow", "keyDown", "activateApplication", "deactivateApplication"})};
    return m;
}

// The fixture owns the host record, player, session and main instance as plain members. They refer
// to each other by address once Start has run, so they must stay where they are until TearDown has
// closed them.
struct Windows : ::testing::Test {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance main{};
    KvlWindow *stageWindow = nullptr;
    std::string folder;
    ScriptSession *ss = nullptr;
    StageContext *mainStage = nullptr;
    bool hostWindows = true;
    uint32_t openFlags = 0;

    void SetUp() override {
        g_windowCalls.clear();
        KvlResetAlerts();
        KvlPointerReset();
        // A writable array is needed because mkdtemp puts the real name in place of the X's. Each
        // test gets its own folder.
        char dir[] = "/tmp/snv-windows-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        folder = dir;
    }

    // Opens the player and session, loads the main movie (it does not tick
    // unless a test ticks it) and writes the window movies beside it.
    void Start(bool withHostWindows = true, uint32_t flags = 0) {
        hostWindows = withHostWindows;
        openFlags = flags;
        if (hostWindows) {
            // The callbacks have to be in the record before InitPlayer is called with it below.
            // With them withdrawn, the engine falls back on the support layer's windows, which
            // tests can inspect as KvlWindow without any logged calls.
            host.record.word[HR_CREATE_WINDOW] = reinterpret_cast<SnvWord>(&HostCreate);
            host.record.word[HR_DESTROY_WINDOW] = reinterpret_cast<SnvWord>(&HostDestroy);
            host.record.word[HR_MODAL_STATE] = reinterpret_cast<SnvWord>(&HostModal);
            host.record.word[HR_WINDOW_ACTIVATED] = reinterpret_cast<SnvWord>(&HostActivated);
        } else {
            for (int w : {HR_CREATE_WINDOW, HR_DESTROY_WINDOW, HR_MODAL_STATE, HR_WINDOW_ACTIVATED}) host.Withdraw(w);
        }
        host.Withdraw(HR_MOVIE_FILE_HOOK);
        ASSERT_EQ(InitPlayer(&player, nullptr, host.record.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, flags), 1);
        ASSERT_EQ(MovieInstanceCreate(&main, &session, 0, 0, nullptr, nullptr, 0), 1);
        // Tells the session which instance is the main movie. ClosingTheSessionClosesOpenWindows
        // sets this word to 0 before it closes the session ahead of the instance.
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&main);
        ss = SessionScript(&session);
        // From here time moves only by KvlTestClockAdvance, so frame changes and waits do not
        // depend on the machine's speed.
        KvlTestClockOn(0);

        FixtureMovie mainMovie;
        mainMovie.frames = 3;
        mainMovie.sprites = {};
        // The main movie handles keyDown and nothing else. A "main keyDown" line therefore shows
        // that a window passed a key on, and no other event can add a line from the main movie.
        mainMovie.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, MovieScript("main", {"keyDown"})};
        ASSERT_TRUE(WriteFixtureFile(folder + "/main.dir", FixtureMovieBytes(mainMovie)));
        ASSERT_TRUE(WriteFixtureFile(folder + "/win.dir", FixtureMovieBytes(WindowMovie(10))));
        ASSERT_TRUE(WriteFixtureFile(folder + "/fast.dir", FixtureMovieBytes(WindowMovie(60))));
        ASSERT_TRUE(WriteFixtureFile(folder + "/slow.dir", FixtureMovieBytes(WindowMovie(25))));
        FileSpec spec{};
        SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, (folder + "/main.dir").c_str());
        ASSERT_EQ(MovieInstanceLoad(&main, &spec, 0, nullptr, nullptr, 0, 0, 0), 1);
        mainStage = MainMovie()->record->stage;
        stageWindow = KvlWindowNew(0, 0, 320, 240);
        ASSERT_NE(stageWindow, nullptr);
        // The stage window is attached after the load. Windows made by the support layer later
        // become its children, and its copies counter shows whether anything was drawn on the
        // stage.
        MovieInstanceSetStageWindow(&main, reinterpret_cast<SnvWord>(stageWindow), 0, 0);
        CompileScripts(mainStage);
        // Drops what loading and compiling made the host record, so a test sees just the calls it
        // causes.
        host.Clear();
    }

    void TearDown() override {
        // Skips the closing when Start did not get as far as a working player, or when a test shut
        // everything down itself and reset player. Otherwise the order is the reverse of Start:
        // instance, session, player.
        if (player.word[HP_INITIALISED] != 0) {
            MovieInstanceDispose(&main, 0);
            CloseSession(&session);
            PlayerShutdown(&player);
        }
        // The stage window belongs to the fixture, so it is disposed here, after the movie that
        // draws in it.
        KvlWindowDispose(stageWindow);
        stageWindow = nullptr;
        KvlTestClockOff();
        // Some of these files exist in one test only; unlink just fails for the others and the
        // result is ignored. All must go, since rmdir removes only an empty folder.
        for (const char *name : {"main.dir", "win.dir", "fast.dir", "slow.dir", "other.dir"})
            unlink((folder + "/" + name).c_str());
        rmdir(folder.c_str());
    }

    EngineMovie *MainMovie() { return reinterpret_cast<EngineMovie *>(main.word[MI_ENGINE_MOVIE]); }

    static void CompileScripts(StageContext *stage) {
        MovieRecord *record = stage->movie->record;
        // A member reference holds the cast library's number in the low 16 bits and the member
        // number in the high ones. Library 1 and member 10 give 0xA0001. The shift binds tighter
        // than the |, so no brackets are needed.
        const uint32_t ref = static_cast<uint32_t>(MovieCastLib(record, 1)->number) | 10u << 16;
        ASSERT_EQ(Ordinal<decltype(&CompileScriptMember)>(890)(stage, ref), 1);
    }

    // Builds a counted string: a length byte and then the text, with no closing zero. One byte
    // holds the length, so the text can have at most 255 bytes. Callers pass data() of the
    // temporary, which lives until the end of that call's statement.
    static std::vector<uint8_t> Counted(const std::string &text) {
        std::vector<uint8_t> out(text.size() + 1);
        out[0] = static_cast<uint8_t>(text.size());
        std::memcpy(out.data() + 1, text.data(), text.size());
        return out;
    }

    // A window of the movie file, opened as a script's `open window` does,
    // with the window movie's scripts compiled.
    MovieWindow *OpenWindow(const std::string &file) {
        MovieWindow *w = MovieWindowNew(ss, Counted(file).data(), nullptr);
        EXPECT_NE(w, nullptr);
        if (w == nullptr) return nullptr;
        MovieWindowOpen(mainStage, w);
        // The scripts are compiled after the window has opened, and the host's log is then
        // cleared, so Said() starts empty for the test. If the file gave no movie, compiling is
        // skipped and the window is still returned.
        if (MovieWindowMovie(w) != nullptr) CompileScripts(MovieWindowMovie(w)->record->stage);
        host.Clear();
        return w;
    }

    int32_t Frame(EngineMovie *movie) { return GetPlayerFrame(movie->record->player); }

    // The lines the scripts put, in order.
    std::vector<std::string> Said() const {
        // Reduces each output line to its bare text: the "-- " prefix goes first, then line ends,
        // then the quotes. So "-- \"w keyDown\"\r" becomes w keyDown.
        std::vector<std::string> out;
        for (const HostCall &c : host.calls) {
            if (c.word != HR_TEXT_OUTPUT) continue;
            std::string line = c.text;
            if (line.rfind("-- ", 0) == 0) line = line.substr(3);
            while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
            // Quotes are removed only as a pair. The size check keeps a line that is a single
            // quote from counting as both its first and last character.
            if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
            if (!line.empty()) out.push_back(line);
        }
        return out;
    }

    // Sends one event through export 63. The result says whether a movie window took the event,
    // and handled is a separate answer. keyWord and charWord carry different things by type: width
    // and height for 14 and 15, the active state in keyWord for 18, and a key for 10.
    int32_t Dispatch(int32_t type, SnvWord window, int32_t keyWord = 0, int32_t charWord = 0,
                     int32_t *handled = nullptr) {
        HostEvent e{};
        e.word[HE_TYPE] = static_cast<SnvWord>(type);
        e.word[HE_WINDOW] = window;
        e.word[HE_KEY_CODE] = static_cast<SnvWord>(keyWord);
        e.word[HE_CHARACTER] = static_cast<SnvWord>(charWord);
        int32_t h = 0;
        int32_t r = Ordinal<decltype(&DispatchMovieWindowEvent)>(63)(&session, &e, &h);
        if (handled != nullptr) *handled = h;
        return r;
    }

    // Gives every window movie its turn through export 64 and returns the wait asked for. 0 means
    // at once, and 0xFFFFFFFF means that no window asked for a wait.
    uint32_t Idle() {
        uint32_t wait = 0;
        Ordinal<decltype(&IdleMovieWindows)>(64)(&session, &wait);
        return wait;
    }
};

TEST_F(Windows, OpeningMakesTheWindowThroughTheHostAndClosingDestroysIt) {
    Start();
    MovieWindow *w = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    ASSERT_NE(w, nullptr);
    // The window is counted from the moment its record is made, before it has a native window or a
    // movie.
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 1);
    MovieWindowOpen(mainStage, w);
    std::vector<WindowCall> made = CallsOf(HR_CREATE_WINDOW);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].value, 4);
    // 0xCFFF already contains 0x100, the visible bit, so the value is 0xCFFF. Written out, it says
    // that the window is made shown.
    EXPECT_EQ(made[0].flags, 0xCFFFu | 0x100u);
    EXPECT_EQ(made[0].title, "win.dir");
    // An unset window rect takes the window movie's stage rect.
    EXPECT_EQ(std::vector<int32_t>(made[0].rect, made[0].rect + 4), (std::vector<int32_t>{0, 0, 160, 120}));
    EXPECT_EQ(MovieWindowNativeOf(w), made[0].window);
    EXPECT_EQ(MovieWindowIsOpen(w), 1);
    EXPECT_EQ(MovieWindowMovie(w)->stage.window, made[0].window); // the movie draws in its own window
    std::vector<WindowCall> activated = CallsOf(HR_WINDOW_ACTIVATED);
    ASSERT_FALSE(activated.empty());
    EXPECT_EQ(activated.back().window, made[0].window);
    EXPECT_EQ(activated.back().value, 1);
    EXPECT_EQ(FrontMovieWindow(ss), made[0].window);

    g_windowCalls.clear();
    Ordinal<decltype(&CloseAllMovieWindows)>(944)(&session);
    std::vector<WindowCall> destroyed = CallsOf(HR_DESTROY_WINDOW);
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0].window, made[0].window);
    // Closing takes away the native window and the movie but keeps the record, which is why w can
    // still be read here. The count drops to 0 only after MovieWindowForget.
    EXPECT_EQ(MovieWindowIsOpen(w), 0);
    EXPECT_EQ(MovieWindowMovie(w), nullptr);
    MovieWindowForget(w);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
}

// Checks how a window's type becomes a native kind and style flags. Type -1 means no type is set,
// and titleVisible then chooses between kind 4 with 0xCFFF and kind 3 with 0xC9FF.
TEST_F(Windows, WindowTypesGiveTheirNativeKindAndFlags) {
    struct Case {
        int32_t type;
        int32_t titleVisible;
        int32_t kind;
        uint32_t flags;
    };
    const Case cases[] = {{-1, 1, 4, 0xCFFF}, {-1, 0, 3, 0xC9FF}, {0, 1, 4, 0xCFFF},  {1, 1, 3, 0xC9FF},
                          {2, 1, 1, 0xC9FF},  {3, 1, 2, 0xC9FF},  {4, 1, 4, 0xCDFF},  {5, 1, 4, 0xC9FF},
                          {8, 1, 4, 0xFFFF},  {12, 1, 4, 0xFDFF}, {16, 1, 6, 0xCDFF}, {49, 1, 5, 0xFFFF},
                          {7, 1, 4, 0xFFFF}};
    Start(false);
    for (const Case &c : cases) {
        MovieWindow *w = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
        ASSERT_NE(w, nullptr);
        // Both fields are set before the prepare call, because the native window is built from
        // them there.
        w->windowType = c.type;
        w->titleVisible = static_cast<uint32_t>(c.titleVisible);
        // Prepared without showing: the visible style bit is cleared.
        ASSERT_EQ(PrepareMovieWindow(mainStage, w, 0), 1) << c.type;
        auto *native = reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(w));
        ASSERT_TRUE(KvlWindowIsLive(native));
        EXPECT_EQ(native->kind, c.kind) << c.type;
        // For the first case this expects 0xCFFF without 0x100, which is 0xCEFF.
        EXPECT_EQ(native->styleFlags, c.flags & ~0x100u) << c.type;
        EXPECT_EQ(native->visible, 0) << c.type;
        // The support layer's window is the stage window's child.
        EXPECT_EQ(reinterpret_cast<SnvWord>(native->parent), MainMovie()->stage.window);
        // Nothing else holds the record, so forgetting it destroys the native window at once. That
        // lets every case start with no window left from the one before.
        MovieWindowForget(w);
        EXPECT_FALSE(KvlWindowIsLive(native));
    }
    // A type word naming a member makes a shaped window, whatever the type.
    MovieWindow *shaped = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    shaped->windowType = 1;
    // Member 1 sits in the high half, as in other member references. Type 1 alone would give kind
    // 3 and 0xC9FF, so kind 0 and 0xFFFF show that the member word wins.
    shaped->typeWord = 1u << 16;
    ASSERT_EQ(PrepareMovieWindow(mainStage, shaped, 1), 1);
    auto *native = reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(shaped));
    EXPECT_EQ(native->kind, 0);
    EXPECT_EQ(native->styleFlags, 0xFFFFu);
    EXPECT_EQ(native->visible, 1);
}

TEST_F(Windows, TitleVisibleRebuildsOnlyAWindowWithoutAType) {
    Start(false);
    MovieWindow *typed = OpenWindow("win.dir");
    MovieWindowSetType(mainStage, typed, 16, 0);
    // The native window is fetched after the type is set, since setting it rebuilds the window and
    // an earlier pointer would be stale.
    auto *native = reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(typed));
    ASSERT_TRUE(KvlWindowIsLive(native));
    EXPECT_EQ(native->kind, 6);
    EXPECT_EQ(native->styleFlags, 0xCDFFu | 0x100u); // rebuilt shown, as it was
    MovieWindowSetTitleVisible(mainStage, typed, 0);
    // For a typed window the call is ignored altogether: the native window is the same one, and
    // the property still reads 1.
    EXPECT_EQ(MovieWindowNativeOf(typed), reinterpret_cast<SnvWord>(native));
    EXPECT_EQ(MovieWindowGetTitleVisible(typed), 1);

    MovieWindow *plain = OpenWindow("slow.dir");
    EXPECT_EQ(reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(plain))->kind, 4);
    MovieWindowSetTitleVisible(mainStage, plain, 0);
    // Without a type, hiding the title means a new native window of kind 3, so the handle is read
    // again. It comes back visible because the old one was.
    auto *rebuilt = reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(plain));
    ASSERT_TRUE(KvlWindowIsLive(rebuilt));
    EXPECT_EQ(rebuilt->kind, 3);
    EXPECT_EQ(rebuilt->visible, 1);
}

TEST_F(Windows, IdleTicksTheWindowMovieOnItsOwn) {
    Start();
    // Taken before the window opens, so that the check at the end also covers drawing done while
    // opening.
    const int32_t stageCopies = stageWindow->copies;
    MovieWindow *w = OpenWindow("win.dir");
    EngineMovie *movie = MovieWindowMovie(w);
    ASSERT_NE(movie, nullptr);
    const int32_t mainFrame = Frame(MainMovie());
    int32_t last = Frame(movie);
    std::vector<int32_t> seen;
    // The limit of 400 passes makes a movie that stands still fail the comparison below and not
    // hang the test.
    for (int32_t i = 0; i < 400 && seen.size() < 8; ++i) {
        uint32_t wait = Idle();
        ASSERT_NE(wait, 0xFFFFFFFFu); // a playing window movie asks for its wait
        // The clock moves by just the wait asked for, but at least by 1, since a wait of 0 would
        // otherwise leave the time unchanged.
        KvlTestClockAdvance(wait > 0 ? wait : 1);
        // Only changes of frame are noted, so passes that come before a frame is due add nothing
        // to the list.
        if (Frame(movie) != last) seen.push_back(last = Frame(movie));
    }
    // Six frames at 10 per second, looping: the window plays on past its end.
    EXPECT_EQ(seen, (std::vector<int32_t>{2, 3, 4, 5, 6, 1, 2, 3}));
    // Export 64 serves the windows alone. The main movie has not moved, although the same clock
    // ran for it.
    EXPECT_EQ(Frame(MainMovie()), mainFrame);
    EXPECT_EQ(KvlAlertCount(), 0);
    // The window movie draws in its own window, never in the stage's.
    EXPECT_EQ(stageWindow->copies, stageCopies);
    EXPECT_GT(reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(w))->copies, 0);
}

TEST_F(Windows, TheBudgetTicksServeTheWindowsWithTheMainMovie) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    EngineMovie *movie = MovieWindowMovie(w);
    MovieInstancePlay(&main);
    const int32_t windowStart = Frame(movie);
    for (int32_t i = 0; i < 300; ++i) {
        uint32_t wait = 0;
        Ordinal<decltype(&MovieBudgetTicks)>(78)(&session, 0, &wait, 0, nullptr, nullptr, 0);
        // 0xFFFFFFFF is not a length of time but the sign that no wait was asked for, so it must
        // not be added to the clock.
        KvlTestClockAdvance(wait > 0 && wait != 0xFFFFFFFFu ? wait : 1);
    }
    EXPECT_NE(Frame(movie), windowStart);
    // A paused main movie leaves the windows alone unless the session asks.
    Ordinal<decltype(&ApiSetMoviePaused)>(46)(MainMovie(), 1);
    const int32_t held = Frame(movie);
    // 100 passes of 50 ms make 5 seconds, enough for about 50 frames at 10 per second. A frame
    // that is still the same was held back and not merely not yet due.
    for (int32_t i = 0; i < 100; ++i) {
        uint32_t wait = 0;
        Ordinal<decltype(&MovieBudgetTicks)>(78)(&session, 0, &wait, 0, nullptr, nullptr, 0);
        KvlTestClockAdvance(50);
    }
    EXPECT_EQ(Frame(movie), held);
    // The switch belongs to the session's engine state. With it on, the same loop moves the window
    // movie while the main movie stays paused.
    SessionEngine(&session)->serviceWindowsWhenPaused = 1;
    for (int32_t i = 0; i < 100; ++i) {
        uint32_t wait = 0;
        Ordinal<decltype(&MovieBudgetTicks)>(78)(&session, 0, &wait, 0, nullptr, nullptr, 0);
        KvlTestClockAdvance(50);
    }
    EXPECT_NE(Frame(movie), held);
}

TEST_F(Windows, TheSmallestWaitOfTwoWindowsIsTaken) {
    Start();
    MovieWindow *fast = OpenWindow("fast.dir");
    MovieWindow *slow = OpenWindow("slow.dir");
    ASSERT_NE(MovieWindowMovie(fast), nullptr);
    ASSERT_NE(MovieWindowMovie(slow), nullptr);
    uint32_t smallest = 0xFFFFFFFFu, largest = 0;
    for (int32_t i = 0; i < 200; ++i) {
        uint32_t wait = Idle();
        // A wait of 0 says nothing about the frame rate and is left out of the smallest. The
        // largest leaves out 0xFFFFFFFF for the same reason.
        if (wait > 0 && wait < smallest) smallest = wait;
        if (wait != 0xFFFFFFFFu && wait > largest) largest = wait;
        KvlTestClockAdvance(wait > 0 ? wait : 1);
    }
    // 60 frames a second asks at most 17 ms; 25 a second alone would ask 40.
    EXPECT_LE(smallest, 17u);
    // This is the stricter check. 1000 / 60 rounds up to 17, and one pass that returned only the
    // slow movie's wait could bring the largest up to 40.
    EXPECT_LE(largest, 17u);
}

TEST_F(Windows, ClicksActivateAWindowUnlessAModalOneIsUp) {
    Start();
    MovieWindow *a = OpenWindow("win.dir");
    MovieWindow *b = OpenWindow("slow.dir");
    const SnvWord na = MovieWindowNativeOf(a), nb = MovieWindowNativeOf(b);
    // The window opened last is in front, so the click on the first one has something to change.
    EXPECT_EQ(FrontMovieWindow(ss), nb);
    g_windowCalls.clear();
    EXPECT_EQ(Dispatch(2, na), 1);
    EXPECT_EQ(FrontMovieWindow(ss), na);
    EXPECT_EQ(a->active, 1u);
    EXPECT_EQ(b->active, 0u);
    ASSERT_FALSE(CallsOf(HR_WINDOW_ACTIVATED).empty());
    EXPECT_EQ(CallsOf(HR_WINDOW_ACTIVATED).back().window, na);

    // b becomes modal: it comes to the front and a click in a changes nothing.
    g_windowCalls.clear();
    // Making b modal also activates it, which takes the front place from a. The host hears of the
    // new state once, and the session keeps the native window in modalWindow.
    MovieWindowSetModal(b, 1);
    ASSERT_EQ(CallsOf(HR_MODAL_STATE).size(), 1u);
    EXPECT_EQ(CallsOf(HR_MODAL_STATE)[0].window, nb);
    EXPECT_EQ(CallsOf(HR_MODAL_STATE)[0].value, 1);
    EXPECT_EQ(ss->modalWindow, reinterpret_cast<void *>(nb));
    EXPECT_EQ(FrontMovieWindow(ss), nb);
    g_windowCalls.clear();
    // What the call returns is not checked. What counts is that the front window, the active flags
    // and the host's log stay as they were.
    Dispatch(2, na);
    EXPECT_EQ(FrontMovieWindow(ss), nb);
    EXPECT_EQ(a->active, 0u);
    EXPECT_TRUE(CallsOf(HR_WINDOW_ACTIVATED).empty());

    MovieWindowSetModal(b, 0);
    ASSERT_EQ(CallsOf(HR_MODAL_STATE).size(), 1u);
    EXPECT_EQ(CallsOf(HR_MODAL_STATE)[0].value, 0);
    EXPECT_EQ(ss->modalWindow, nullptr);
    // An event for a window that is no movie window is not taken.
    EXPECT_EQ(Dispatch(2, MainMovie()->stage.window + 1), 0);
}

TEST_F(Windows, WindowEventsReachTheWindowMoviesScripts) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    const SnvWord native = MovieWindowNativeOf(w);
    // The types in this test are 18 for activation with the state in the key word, 13 for a move,
    // 14 for a resize, 15 for a zoom and 12 for a close. The expected lines at the end follow that
    // order.
    Dispatch(18, native, 0);
    Dispatch(18, native, 1);
    Dispatch(13, native);
    Dispatch(14, native, 200, 150);
    int32_t r[4] = {0, 0, 0, 0};
    // A resize reaches the movie itself and not just its script: its stage rect takes the new
    // width and height. The rect is read here as left, top, right, bottom.
    ApiGetPlayerStageRect(MovieWindowMovie(w), r);
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{0, 0, 200, 150}));
    Dispatch(15, native, 100, 80);
    int32_t handled = 0;
    Dispatch(12, native, 0, 0, &handled);
    // The script handled the event and the window is closed all the same. Its closeWindow line is
    // in the output, so the handler ran while the movie was still there.
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(MovieWindowIsOpen(w), 0);
    EXPECT_EQ(Said(), (std::vector<std::string>{"w deactivateWindow", "w activateWindow", "w moveWindow",
                                                "w resizeWindow", "w zoomWindow", "w closeWindow"}));
}

TEST_F(Windows, KeysGoToTheActiveWindowAndWhatItLeavesToTheMainMovie) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    const SnvWord native = MovieWindowNativeOf(w);
    MovieInstancePlay(&main);
    int32_t handled = 0;
    EXPECT_EQ(Dispatch(10, native, 0, 'a', &handled), 1);
    // The main movie has a keyDown handler too and is playing, so the single line shows that a key
    // the window handles goes no further.
    EXPECT_EQ(Said(), (std::vector<std::string>{"w keyDown"}));

    // Without a keyDown handler of its own the window leaves the key to the main movie.
    host.Clear();
    // The record is made before other.dir exists. The file has to be there only when
    // MovieWindowOpen loads it.
    MovieWindow *quiet = MovieWindowNew(ss, Counted("other.dir").data(), nullptr);
    FixtureMovie other = WindowMovie(10);
    other.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, MovieScript("o", {"openWindow"})};
    ASSERT_TRUE(WriteFixtureFile(folder + "/other.dir", FixtureMovieBytes(other)));
    MovieWindowOpen(mainStage, quiet);
    CompileScripts(MovieWindowMovie(quiet)->record->stage);
    host.Clear();
    Dispatch(10, MovieWindowNativeOf(quiet), 0, 'b');
    EXPECT_EQ(Said(), (std::vector<std::string>{"main keyDown"}));

    // A key for a window that is not active is not taken at all.
    host.Clear();
    // Being inactive differs from having no handler: the key is not passed on to the main movie
    // either, and the call returns 0.
    Dispatch(18, MovieWindowNativeOf(quiet), 0); // deactivated
    EXPECT_EQ(Dispatch(10, MovieWindowNativeOf(quiet), 0, 'c'), 0);
    EXPECT_TRUE(Said().empty());
}

TEST_F(Windows, TheApplicationsActivationReachesTheWindowMovies) {
    Start();
    OpenWindow("win.dir");
    HostEvent e{};
    e.word[HE_TYPE] = 22;
    e.word[HE_KEY_CODE] = 0; // to the background
    int32_t handled = 0;
    // The event goes to the main instance and names no window. The engine passes it on to the
    // window movies, and the main movie has no handler that could add a line of its own.
    MovieInstanceDeliverEvent(&main, &e, &handled);
    e.word[HE_KEY_CODE] = 1;
    MovieInstanceDeliverEvent(&main, &e, &handled);
    EXPECT_EQ(Said(), (std::vector<std::string>{"w deactivateApplication", "w activateApplication"}));
}

TEST_F(Windows, TheOwnerOfAScriptIsFoundAmongTheWindowMovies) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    MovieRecord *record = MovieWindowMovie(w)->record;
    CastMember *member = GetMemberByRef(record->movie->session, MovieCastLib(record, 1)->number | 10u << 16);
    ASSERT_NE(member, nullptr);
    ASSERT_NE(member->script, nullptr);
    // 256 bytes hold the longest counted string: the length byte and 255 characters.
    uint8_t file[256], name[256];
    // The search starts from the main movie's stage, although the script belongs to the window's
    // movie, and returns both the file's name and the member's.
    ASSERT_EQ(FindScriptOwnerMovieInfo(mainStage, member->script, file, name), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(file + 1), file[0]), "win.dir");
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "Movie");
    EXPECT_EQ(ScriptNumberByMemberName(record->stage, "Movie", 0), member->script);
    // No member is called "nothing", so here the reference decides. The call before passes 0 for
    // it and finds the script by name alone.
    EXPECT_EQ(ScriptNumberByMemberName(record->stage, "nothing", MovieCastLib(record, 1)->number | 10u << 16),
              member->script);
    EXPECT_EQ(FindScriptOwnerMovieInfo(mainStage, nullptr, file, name), 0);
    // A failed search still writes the file name, as an empty string, so a caller does not read an
    // old one.
    EXPECT_EQ(file[0], 0);
}

TEST_F(Windows, ViewRectsColourAndTheHostsPollHook) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    int32_t r[4];
    MovieWindowGetDrawRect(mainStage, w, r);
    // The window properties give rects as top, left, bottom, right, so a movie 160 wide and 120
    // high reads {0, 0, 120, 160}.
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{0, 0, 120, 160}));
    MovieWindowGetViewRect(mainStage, w, r);
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>{0, 0, 120, 160}));
    const int32_t view[4] = {10, 20, 70, 100}; // top, left, bottom, right
    MovieWindowSetViewRect(mainStage, w, view);
    MovieWindowGetViewRect(mainStage, w, r);
    EXPECT_EQ(std::vector<int32_t>(r, r + 4), (std::vector<int32_t>(view, view + 4)));
    int32_t source[4], dest[4];
    // The two rects for drawing are in the order left, top, right, bottom. The view {10, 20, 70,
    // 100} therefore comes back as {20, 10, 100, 70}, and the source is the whole 160 by 120
    // stage.
    ASSERT_NE(MovieWindowViewRects(mainStage, w, source, dest), 0);
    EXPECT_EQ(std::vector<int32_t>(source, source + 4), (std::vector<int32_t>{0, 0, 160, 120}));
    EXPECT_EQ(std::vector<int32_t>(dest, dest + 4), (std::vector<int32_t>{20, 10, 100, 70}));

    const uint8_t red[4] = {255, 0, 0, 1};
    EXPECT_EQ(MovieWindowSetBgColor(mainStage, w, red), 1);
    uint8_t got[4];
    EXPECT_EQ(MovieWindowGetBgColor(mainStage, w, got), 1);
    EXPECT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(red, red + 4));
    const int32_t dirty[4] = {0, 0, 10, 10};
    EXPECT_EQ(MovieWindowAddDirtyRect(mainStage, w, dirty), 1);

    // The host's poll hook is asked only while no script runs.
    host.eventPollAnswer = 7;
    host.Clear();
    EXPECT_EQ(CallHostEventHook(ss), 7);
    EXPECT_EQ(host.Count(HR_EVENT_POLL), 1);
    SetScriptRunning(ss, 1);
    // The call returns 0 although the host would answer 7, and the count below stays at 1: the
    // host was not asked at all.
    EXPECT_EQ(CallHostEventHook(ss), 0);
    SetScriptRunning(ss, 0);
    EXPECT_EQ(host.Count(HR_EVENT_POLL), 1);
}

// Decides by the file to be opened alone and ignores the first file. Any path with "slow" in it is
// refused, so the test folder's name must not contain that word.
int32_t AllowAllButSlow(const FileSpec *, const FileSpec *to) {
    return std::string(to->path).find("slow") == std::string::npos ? 1 : 0;
}

TEST_F(Windows, ASafePlayerOpensOnlyTheWindowFilesTheSecurityCheckAllows) {
    Start();
    session.word[PS_SAFE_PLAYER] = 1;
    PlayerHooks *hooks = SessionEngine(&session)->hooks;
    // The hook is changed in the session's own table, so the old one is kept and put back, with
    // the safe player switch, before the fixture closes the session.
    auto saved = hooks->securityCheck;
    hooks->securityCheck = &AllowAllButSlow;
    MovieWindow *allowed = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    MovieWindowOpen(mainStage, allowed);
    EXPECT_EQ(MovieWindowIsOpen(allowed), 1);
    MovieWindow *refused = MovieWindowNew(ss, Counted("slow.dir").data(), nullptr);
    // A refused open forgets the window. The hold keeps the record alive so that its closed flag
    // can be read, and the release below gives it up.
    MovieWindowHold(refused);
    MovieWindowOpen(mainStage, refused);
    EXPECT_EQ(refused->closed, 1u);
    EXPECT_EQ(CallsOf(HR_CREATE_WINDOW).size(), 1u);
    MovieWindowRelease(refused);
    // Nor can a window that plays an allowed file switch to a refused one.
    EXPECT_EQ(MovieWindowOpenFile(mainStage, allowed, Counted("slow.dir").data()), 0);
    hooks->securityCheck = saved;
    session.word[PS_SAFE_PLAYER] = 0;
}

TEST_F(Windows, HidingAWindowThatWasNeverShownSendsNothing) {
    Start();
    MovieWindow *w = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    ASSERT_EQ(PrepareMovieWindow(mainStage, w, 0), 1);
    // Compiled before the first call, unlike in tests that use OpenWindow, so that even an early
    // event would show up in Said().
    CompileScripts(MovieWindowMovie(w)->record->stage);
    host.Clear();
    MovieWindowSetVisible(mainStage, w, 0);
    EXPECT_TRUE(Said().empty());
    MovieWindowSetVisible(mainStage, w, 1);
    MovieWindowSetVisible(mainStage, w, 0);
    // The earlier hide added nothing. The show gives openWindow, and hiding a shown window gives
    // two events, with deactivateWindow before closeWindow.
    EXPECT_EQ(Said(), (std::vector<std::string>{"w openWindow", "w deactivateWindow", "w closeWindow"}));
}

TEST_F(Windows, OrderFollowsActivationWithTheStageIncluded) {
    Start();
    // A window made with no file name is the record of the stage itself. It takes part in the
    // order like the others but stands for the main movie's window.
    MovieWindow *stage = MovieWindowNew(ss, nullptr, nullptr);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(MainStageWindowRecord(ss), stage);
    MovieWindow *a = OpenWindow("win.dir");
    MovieWindow *b = OpenWindow("slow.dir");
    const SnvWord na = MovieWindowNativeOf(a), nb = MovieWindowNativeOf(b);
    const SnvWord ns = MainMovie()->stage.window;
    ActivateMovieWindow(stage);
    EXPECT_EQ(FrontMovieWindow(ss), ns);
    // Activation order now: a, b, stage.
    EXPECT_EQ(NextMovieWindowInOrder(ss, na, 1), nb);
    EXPECT_EQ(NextMovieWindowInOrder(ss, nb, 1), ns);
    EXPECT_EQ(NextMovieWindowInOrder(ss, ns, 1), 0u);
    EXPECT_EQ(NextMovieWindowInOrder(ss, ns, 0), nb);
    EXPECT_EQ(NextMovieWindowInOrder(ss, na, 0), 0u);
    // Opening a window that is already open moves it to the front. The order becomes b, stage, a,
    // and after b closes the stage and a are neighbours.
    MovieWindowOpen(mainStage, a);
    EXPECT_EQ(FrontMovieWindow(ss), na);
    // A closed window drops out of the order.
    MovieWindowClose(mainStage, b);
    EXPECT_EQ(NextMovieWindowInOrder(ss, ns, 1), na);
    EXPECT_EQ(NextMovieWindowInOrder(ss, na, 0), ns);
}

TEST_F(Windows, ReopeningTheSameFileKeepsTheMovieAndAnotherReplacesIt) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    EngineMovie *movie = MovieWindowMovie(w);
    // Lets the movie run for a while, so that a reload of the same file would show as a different
    // frame and a cleared started flag.
    for (int32_t i = 0; i < 50; ++i) KvlTestClockAdvance(Idle());
    const int32_t frame = Frame(movie);
    const SnvWord native = MovieWindowNativeOf(w);
    EXPECT_EQ(MovieWindowOpenFile(mainStage, w, Counted("win.dir").data()), 1);
    EXPECT_EQ(Frame(movie), frame);
    EXPECT_EQ(w->started, 1u);

    EXPECT_EQ(MovieWindowOpenFile(mainStage, w, Counted("slow.dir").data()), 1);
    EXPECT_EQ(MovieWindowNativeOf(w), native); // the same window shows the new movie
    EXPECT_NE(std::string(MovieWindowMovie(w)->record->spec.path).find("slow.dir"), std::string::npos);
    // The new movie has not been started yet, whereas opening the same file again left the flag at
    // 1.
    EXPECT_EQ(w->started, 0u);
    uint8_t name[256];
    MovieWindowGetFileName(w, name);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "slow.dir");
    // A file that is not there changes nothing.
    EXPECT_EQ(MovieWindowOpenFile(mainStage, w, Counted("missing.dir").data()), 0);
    // movie was fetched before the switch to slow.dir and still matches. The EngineMovie stays the
    // same object while its record is exchanged, so code that keeps the pointer must read the
    // record anew.
    EXPECT_EQ(MovieWindowMovie(w), movie);
}

TEST_F(Windows, TheMainMoviesDisposeClosesItsWindows) {
    Start();
    MovieWindow *a = OpenWindow("win.dir");
    MovieWindow *b = OpenWindow("slow.dir");
    const SnvWord na = MovieWindowNativeOf(a), nb = MovieWindowNativeOf(b);
    for (int32_t i = 0; i < 20; ++i) KvlTestClockAdvance(Idle());
    g_windowCalls.clear();
    // Disposing the main movie destroys the windows in the order they were opened. The records
    // stay readable until the session closes, which the closed flags below rely on. TearDown
    // disposes the same instance again.
    Ordinal<decltype(&MovieInstanceDispose)>(85)(&main, 0);
    std::vector<WindowCall> destroyed = CallsOf(HR_DESTROY_WINDOW);
    ASSERT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(destroyed[0].window, na);
    EXPECT_EQ(destroyed[1].window, nb);
    EXPECT_EQ(a->closed, 1u);
    EXPECT_EQ(b->closed, 1u);
    // Nothing is left ticking.
    EXPECT_EQ(Ordinal<decltype(&IdleMovieWindows)>(64)(&session, nullptr), 0);
    // Closing the session frees the records (the sanitizer build checks).
}

TEST_F(Windows, ClosingTheSessionClosesOpenWindows) {
    Start(false);
    MovieWindow *w = OpenWindow("win.dir");
    auto *native = reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(w));
    ASSERT_TRUE(KvlWindowIsLive(native));
    for (int32_t i = 0; i < 20; ++i) KvlTestClockAdvance(Idle());
    session.word[PS_MAIN_INSTANCE] = 0; // the main movie stays while the session goes
    // The order is turned round on purpose: the session goes before the main instance, and closing
    // it must take the native window along.
    CloseSession(&session);
    EXPECT_FALSE(KvlWindowIsLive(native));
    MovieInstanceDispose(&main, 0);
    PlayerShutdown(&player);
    // A blank player reads as not initialised, so TearDown does not close everything a second
    // time.
    player = HostPlayer{};
}

TEST_F(Windows, ForgettingByFileTakesOnlyThatFilesWindows) {
    Start();
    MovieWindow *a = OpenWindow("win.dir");
    OpenWindow("slow.dir");
    (void)a;
    FileSpec spec{};
    // The file is given by its full path, while the window was made from the bare name. The match
    // is therefore made on the file and not on the text the script used.
    SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, (folder + "/slow.dir").c_str());
    Ordinal<decltype(&ForgetMovieWindowsByFile)>(65)(&session, &spec);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 1);
    EXPECT_EQ(CallsOf(HR_DESTROY_WINDOW).size(), 1u);
    // With no file given, every window is forgotten.
    Ordinal<decltype(&ForgetMovieWindowsByFile)>(65)(&session, nullptr);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
}

TEST_F(Windows, NoWindowsFlagRefusesThemAndTheHostPlacesFlagKeepsThemWhereTheHostPutThem) {
    // Under this flag preparing a window fails before the host is asked for one. The host does
    // offer its callbacks here, so the empty log shows that the flag stopped it.
    Start(true, SNV_OPEN_NO_WINDOW_SHOW);
    MovieWindow *w = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    // The failure forgets the window, so the test holds the record to read it afterwards. After
    // the release the count is 0.
    MovieWindowHold(w);
    EXPECT_EQ(PrepareMovieWindow(mainStage, w, 1), 0);
    EXPECT_TRUE(CallsOf(HR_CREATE_WINDOW).empty());
    EXPECT_EQ(w->closed, 1u); // the failed window was forgotten
    MovieWindowRelease(w);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
}

// The window is made at its rect either way; moving it afterwards is the
// engine's only when the host does not place windows.
void CheckPlacement(Windows &t, uint32_t flags) {
    // Without host callbacks the native window belongs to the support layer, so its position can
    // be read directly. flags is 0 or the host-places flag, and the checks below use it as a yes
    // or no.
    t.Start(false, flags);
    MovieWindow *w = MovieWindowNew(t.ss, Windows::Counted("win.dir").data(), nullptr);
    const int32_t rect[4] = {30, 40, 130, 240}; // top, left, bottom, right
    MovieWindowSetRect(t.mainStage, w, rect);
    MovieWindowOpen(t.mainStage, w);
    auto *native = reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(w));
    ASSERT_TRUE(KvlWindowIsLive(native));
    EXPECT_EQ(native->left, 40);
    EXPECT_EQ(native->top, 30);
    const int32_t moved[4] = {60, 70, 160, 270};
    MovieWindowSetRect(t.mainStage, w, moved);
    EXPECT_EQ(native->left, flags ? 40 : 70);
    int32_t got[4];
    MovieWindowGetRect(t.mainStage, w, got);
    // The rect read back is where the window really is. When the host places windows, the second
    // rect is not kept: 40 and 30 come back, not the 70 and 60 just set.
    EXPECT_EQ(got[1], flags ? 40 : 70);
    EXPECT_EQ(got[0], flags ? 30 : 60);
}

TEST_F(Windows, TheEngineMovesWindows) { CheckPlacement(*this, 0); }
TEST_F(Windows, TheHostPlacesWindowsWhenItSaysSo) { CheckPlacement(*this, SNV_OPEN_HOST_PLACES_WINDOWS); }

TEST_F(Windows, AFailedInstanceRaisesScriptError54) {
    Start();
    MovieWindow *w = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    MovieWindowHold(w);
    // The session's open word is set to 0 just for the one call and put back before the fixture
    // closes the session. The hold keeps the record alive through the failed prepare.
    const SnvWord open = session.word[PS_OPEN];
    session.word[PS_OPEN] = 0; // no new movie instance can be made in a closed session
    EXPECT_EQ(PrepareMovieWindow(mainStage, w, 1), 0);
    session.word[PS_OPEN] = open;
    // The error is left in the main movie's script context, where the script that opened the
    // window would meet it.
    EXPECT_EQ(StageExec(mainStage)->values.errorNumber, 54);
    MovieWindowRelease(w);
}

TEST_F(Windows, AWindowsTickErrorIsShownOnce) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    EngineSession *es = SessionEngine(&session);
    for (int32_t i = 0; i < 3; ++i) {
        // The same error is set before each of three passes, but only the first brings up an
        // alert. SetUp resets the count, so alerts from other tests do not add to it.
        SetSessionError(es, kErrCannotOpenFile, {});
        KvlTestClockAdvance(Idle() + 1);
    }
    EXPECT_EQ(KvlAlertCount(), 1);
    (void)w;
}

TEST_F(Windows, TheStageImageIsWrittenAsPictureData) {
    Start();
    MovieWindow *w = OpenWindow("win.dir");
    KvlHandle h = MovieWindowImage(mainStage, w);
    ASSERT_NE(h, nullptr);
    PictureData *picture = nullptr;
    // Reading the data back checks that it is well formed, with 0 meaning success. The picture and
    // the handle are separate objects, and the test disposes both.
    ASSERT_EQ(ReadPictureData(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &picture), 0);
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->image, nullptr);
    EXPECT_EQ(picture->image->width, 160);
    EXPECT_EQ(picture->image->height, 120);
    DisposePictureData(picture);
    KvlDisposeHandle(h);
    EXPECT_EQ(StageImageToHandle(nullptr), nullptr);
}

TEST_F(Windows, TheMousePointIsInTheStageWindowsCoordinates) {
    Start(false);
    EXPECT_EQ(GetStageMousePoint(MainMovie()).h, 0); // no window yet
    MovieWindow *a = MovieWindowNew(ss, Counted("win.dir").data(), nullptr);
    const int32_t rect[4] = {100, 200, 220, 360};
    MovieWindowSetRect(mainStage, a, rect);
    MovieWindowOpen(mainStage, a);
    MovieWindow *b = MovieWindowNew(ss, Counted("slow.dir").data(), nullptr);
    const int32_t other[4] = {10, 20, 130, 180};
    MovieWindowSetRect(mainStage, b, other);
    MovieWindowOpen(mainStage, b);
    KvlSetMousePosition(5, 7);
    // The mouse position counts from the corner of this window, not from the screen. a starts at
    // left 200 and top 100, b at left 20 and top 10. The point (5, 7) in a is therefore (185, 97)
    // seen from b.
    KvlSetMouseWindow(static_cast<intptr_t>(MovieWindowNativeOf(a)));
    StagePoint inA = GetStageMousePoint(MovieWindowMovie(a));
    EXPECT_EQ(inA.h, 5);
    EXPECT_EQ(inA.v, 7);
    StagePoint inB = GetStageMousePoint(MovieWindowMovie(b));
    EXPECT_EQ(inB.h, 5 + 200 - 20);
    EXPECT_EQ(inB.v, 7 + 100 - 10);
}

} // namespace

namespace {

// ---- the script's window objects ---------------------------------------------------------------
struct WindowObjects : Windows {
    // The value context of the main movie's stage. Script errors raised by the window calls are
    // read from its errorNumber.
    ValueContext *Values() { return &StageExec(mainStage)->values; }

    // Makes a script value for a window and its record without opening it. The caller owns one
    // reference and has to release it, while the window list holds another.
    ScriptValue Make(const std::string &file) {
        ScriptValue v = NullValue();
        EXPECT_EQ(NewWindowRef(Values(), ss, Counted(file).data(), &v), 1);
        return v;
    }
    // The 0 asks the property call to read, and Set passes 1 to write. A string, rect, list or
    // window returned here carries a reference for the caller to release; integers need none.
    ScriptValue Get(const ScriptValue &w, const char *property) {
        ScriptValue out = VoidValue();
        EXPECT_EQ(kWindowRefMethods.property(Values(), ValueHandle(w), 0, InternCName(property), &out), 1) << property;
        return out;
    }
    void Set(const ScriptValue &w, const char *property, ScriptValue value) {
        EXPECT_EQ(kWindowRefMethods.property(Values(), ValueHandle(w), 1, InternCName(property), &value), 1)
            << property;
    }
    // Releases the value it is given, so pass it a fresh result such as that of Get and not a
    // value that is used again.
    std::string Text(ScriptValue v) {
        uint8_t p[256] = {0};
        StringValueToPascal(&v, p);
        ReleaseValue(Values(), v);
        return std::string(reinterpret_cast<char *>(p + 1), p[0]);
    }
};

TEST_F(WindowObjects, PropertiesAndMethodsWorkTheWindow) {
    Start();
    ScriptValue w = Make("win.dir");
    MovieWindow *record = WindowRefRecord(&w);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(Text(Get(w, "title")), "win.dir");
    EXPECT_EQ(Text(Get(w, "name")), "win.dir");
    EXPECT_EQ(ValueInt(Get(w, "visible")), 0);
    // Setting visible to 1 is what opens the window: the host is asked for it now and not when the
    // object was made.
    Set(w, "visible", IntegerValue(1));
    EXPECT_EQ(CallsOf(HR_CREATE_WINDOW).size(), 1u);
    EXPECT_EQ(ValueInt(Get(w, "visible")), 1);
    ScriptValue title = NullValue();
    ASSERT_TRUE(MakeStringFromCString(Values(), "Tools", &title));
    Set(w, "title", title);
    // Set leaves the caller's reference alone, so the title string is released here once the
    // window has taken it.
    ReleaseValue(Values(), title);
    EXPECT_EQ(std::string(reinterpret_cast<KvlWindow *>(MovieWindowNativeOf(record))->title), "Tools");
    Set(w, "modal", IntegerValue(1));
    EXPECT_EQ(ss->modalWindow, reinterpret_cast<void *>(MovieWindowNativeOf(record)));
    Set(w, "modal", IntegerValue(0));
    ScriptValue rect = Get(w, "rect");
    RectRecord r{};
    ASSERT_TRUE(ValueToRect(Values(), &rect, &r));
    EXPECT_EQ(r.right - r.left, 160);
    EXPECT_EQ(r.bottom - r.top, 120);
    ReleaseValue(Values(), rect);
    // close hides it; forget drops the list's reference and, with the
    // caller's released too, the window goes.
    EXPECT_EQ(kWindowRefMethods.callMethod(Values(), ValueHandle(w), InternCName("close")), 1);
    EXPECT_EQ(MovieWindowIsOpen(record), 0);
    ForgetWindowValue(Values(), &w);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 1); // the caller still holds it
    // The last reference goes, and with it the record and the native window, which close had only
    // hidden.
    ReleaseValue(Values(), w);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
    EXPECT_EQ(CallsOf(HR_DESTROY_WINDOW).size(), 1u);
}

TEST_F(WindowObjects, WindowOrderPropertiesAreRefusedInASafePlayer) {
    Start();
    ScriptValue a = Make("win.dir"), b = Make("slow.dir");
    Set(a, "visible", IntegerValue(1));
    Set(b, "visible", IntegerValue(1));
    // b was shown last and so lies in front of a. Each answer is a new reference to an existing
    // window, so it is compared by its record and then released.
    ScriptValue front = Get(a, "windowInFront");
    EXPECT_EQ(WindowRefRecord(&front), WindowRefRecord(&b));
    ReleaseValue(Values(), front);
    ScriptValue behind = Get(b, "windowBehind");
    EXPECT_EQ(WindowRefRecord(&behind), WindowRefRecord(&a));
    ReleaseValue(Values(), behind);

    session.word[PS_SAFE_PLAYER] = 1;
    // The read still counts as answered, since Get expects 1. The refusal shows in error 102 and a
    // void value.
    ScriptValue refused = Get(a, "windowInFront");
    EXPECT_EQ(Values()->errorNumber, 102);
    EXPECT_EQ(refused.type, static_cast<uint32_t>(kValueVoid));
    session.word[PS_SAFE_PLAYER] = 0;
    ReleaseValue(Values(), a);
    ReleaseValue(Values(), b);
}

TEST_F(WindowObjects, ATellWorksInTheWindowMovieAndStartsIt) {
    Start();
    ScriptValue w = Make("win.dir");
    MovieWindow *record = WindowRefRecord(&w);
    ExecContext *context = StageExec(mainStage);
    ExecContextHolder *own = context->holder;
    // Starts a tell: the context's holder is switched to the window movie's stage, and the one it
    // had comes back as a plain number. That number must be given to tellEnd, which puts it back.
    // The movie is loaded and started even though the window was never shown.
    const uintptr_t saved = kWindowRefMethods.tellBegin(Values(), ValueHandle(w));
    ASSERT_NE(saved, 0u);
    EXPECT_EQ(saved, reinterpret_cast<uintptr_t>(own));
    EXPECT_EQ(context->holder, &MovieWindowMovie(record)->record->stage->holder);
    EXPECT_EQ(record->started, 1u);
    EXPECT_EQ(record->busy, 1u); // held while the tell runs
    // Sprite numbers are the told movie's while the tell runs.
    const int32_t mainChannels = 4, windowChannels = 2; // the fixtures' scores
    EXPECT_EQ(SpriteChannelCount(context), windowChannels);
    EXPECT_EQ(PlayerScopeOf(context).movie, MovieWindowMovie(record));
    // After this, sprite counts and the player scope are the main movie's again, and busy returns
    // to 0.
    kWindowRefMethods.tellEnd(Values(), ValueHandle(w), saved);
    EXPECT_EQ(context->holder, own);
    EXPECT_EQ(SpriteChannelCount(context), mainChannels);
    EXPECT_EQ(PlayerScopeOf(context).movie, MainMovie());
    EXPECT_EQ(record->busy, 0u);
    ReleaseValue(Values(), w);
}

TEST_F(WindowObjects, ForgetClearsTheGlobalsThatHoldTheWindow) {
    Start();
    ScriptValue w = Make("win.dir");
    Set(w, "visible", IntegerValue(1));
    ScriptEngineState *state = EngineOf(StageExec(mainStage));
    ASSERT_NE(state->globals, nullptr);
    const int32_t key = static_cast<int32_t>(InternCName("gToolWindow"));
    // The third argument asks for the slot to be made if the global does not exist yet. The later
    // lookup passes false, so it finds the slot only if forgetting left it in place.
    ScriptValue *slot = IdHashLookup(state->globals, key, true, nullptr);
    ASSERT_NE(slot, nullptr);
    *slot = w; // the global takes the caller's reference
    // w is not released afterwards, because its reference went to the global. Forgetting empties
    // the slot and drops that reference too, so nothing holds the window and it is destroyed.
    ForgetWindowValue(Values(), &w);
    slot = IdHashLookup(state->globals, key, false, nullptr);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->type, static_cast<uint32_t>(kValueVoid));
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
    EXPECT_EQ(CallsOf(HR_DESTROY_WINDOW).size(), 1u);
}

// Adds ways to set and read the windowList player property as a script would. The helpers release
// the lists they make or are given, but never the items passed in, which stay the caller's.
struct WindowListSets : WindowObjects {
    // Sets the windowList to a list of the given values (each retained by it).
    void SetList(std::vector<ScriptValue> items) {
        KvlHandle list = NewListHandle(Values());
        ASSERT_NE(list, nullptr);
        for (ScriptValue &item : items) ListAppendValue(Values(), list, &item);
        ScriptValue value = ObjectValue(list);
        EXPECT_EQ(WindowPlayerProperty(StageExec(mainStage), 1, InternCName("windowList"), &value), 1);
        ReleaseValue(Values(), value);
    }
    // The names of the windows in the list, in order.
    std::string Names() {
        ScriptValue value = VoidValue();
        EXPECT_EQ(WindowPlayerProperty(StageExec(mainStage), 0, InternCName("windowList"), &value), 1);
        std::string names;
        KvlHandle list = ValueHandle(value);
        for (int32_t i = 0; i < ListCount(list); ++i) {
            ScriptValue w = NullValue();
            // Each item fetched from the list brings a reference of its own, released after its
            // name has been read. The list is released last.
            ListGetAt(Values(), list, i, &w);
            names += (i > 0 ? "," : "") + Text(Get(w, "name"));
            ReleaseValue(Values(), w);
        }
        ReleaseValue(Values(), value);
        return names;
    }
    ScriptValue Name(const char *text) {
        ScriptValue s = NullValue();
        EXPECT_TRUE(MakeStringFromCString(Values(), text, &s));
        return s;
    }
};

TEST_F(WindowListSets, AListReplacesTheWindowListInItsOrder) {
    Start();
    ScriptValue a = Make("win.dir"), b = Make("slow.dir");
    MovieWindow *recordA = WindowRefRecord(&a);
    // Making a window object already puts it in the list, in the order of making.
    EXPECT_EQ(Names(), "win.dir,slow.dir");
    // a is not in the new list and so is forgotten, but the script's value keeps it alive. That is
    // why the next call can bring back the same record.
    SetList({b});
    EXPECT_EQ(Names(), "slow.dir");
    EXPECT_EQ(Values()->errorNumber, 0);
    // The script still holds a: given again, the same window comes back,
    // ahead of b as the list says.
    SetList({a, b});
    EXPECT_EQ(Names(), "win.dir,slow.dir");
    EXPECT_EQ(WindowRefRecord(&a), recordA);
    SetList({b, a});
    EXPECT_EQ(Names(), "slow.dir,win.dir");
    // A name is the window of that name: found, or made.
    ScriptValue slow = Name("SLOW.DIR"), fast = Name("fast.dir");
    // Names match without regard to case, so "SLOW.DIR" finds the window in use, while "fast.dir"
    // has none and gets a new one. The number 7 is skipped without an error.
    SetList({fast, slow, IntegerValue(7)});
    EXPECT_EQ(Names(), "fast.dir,slow.dir");
    EXPECT_EQ(Values()->errorNumber, 0);
    ReleaseValue(Values(), slow);
    ReleaseValue(Values(), fast);
    // Once the script lets go of a forgotten window, it is gone.
    ReleaseValue(Values(), a);
    // a was left out of the last list, so releasing it ends it. fast and slow remain.
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 2);
    SetList({});
    EXPECT_EQ(Names(), "");
    ReleaseValue(Values(), b);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
}

TEST_F(WindowListSets, AWindowWhoseRecordWentComesBackWithANewOne) {
    Start();
    ScriptValue w = Make("win.dir");
    MovieWindowForget(WindowRefRecord(&w));
    // The script's object outlives the record here: it is still a valid value but has no window
    // behind it.
    ASSERT_EQ(WindowRefRecord(&w), nullptr);
    EXPECT_EQ(Names(), "");
    // The object remembers its name and gets a new record for it, so the script's old value works
    // again.
    SetList({w});
    EXPECT_EQ(Names(), "win.dir");
    ASSERT_NE(WindowRefRecord(&w), nullptr);
    EXPECT_EQ(Text(Get(w, "title")), "win.dir");
    Set(w, "visible", IntegerValue(1));
    EXPECT_EQ(ValueInt(Get(w, "visible")), 1);
    // The stage is never in the list.
    ScriptValue stage = VoidValue();
    ASSERT_EQ(GetStageValue(StageExec(mainStage), &stage), 1);
    // The stage is left out silently, and w keeps its place in the list.
    SetList({stage, w});
    EXPECT_EQ(Names(), "win.dir");
    ReleaseValue(Values(), stage);
    // The list's reference goes first and the caller's next. Only after both is the count 0.
    ForgetWindowValue(Values(), &w);
    ReleaseValue(Values(), w);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);
}

TEST_F(WindowObjects, AWindowForgottenByTheEngineLeavesItsObjectEmpty) {
    Start();
    ScriptValue w = Make("win.dir");
    Set(w, "visible", IntegerValue(1));
    // Forgetting by file drops the list's reference but leaves the record to whoever holds the
    // object. MovieWindowForget below goes further and takes the record away from the object at
    // once.
    Ordinal<decltype(&ForgetMovieWindowsByFile)>(65)(&session, nullptr);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 1); // held by the caller's value
    ReleaseValue(Values(), w);
    EXPECT_EQ(Ordinal<decltype(&CountMovieWindows)>(169)(&session), 0);

    ScriptValue v = Make("slow.dir");
    MovieWindowForget(WindowRefRecord(&v));
    EXPECT_EQ(WindowRefRecord(&v), nullptr);
    ScriptValue out = VoidValue();
    // Called directly because Get expects a result of 1. An object without a record answers 0.
    EXPECT_EQ(kWindowRefMethods.property(Values(), ValueHandle(v), 0, InternCName("title"), &out), 0);
    ReleaseValue(Values(), v);
}

} // namespace
