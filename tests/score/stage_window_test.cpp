// The stage window in a played movie: a frame's transition runs on the
// window the host gave (nothing to install by hand), and the window's own
// events: a click that ends the score's wait, field editing switched off, a
// native control, a redraw asked by the window, the window of a movie shown
// in a window, a change of screens; events for another window are left to
// the rest of the event handling.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/session_errors.h"
#include "score/draw_pass.h"
#include "score/field_editing_hooks.h"
#include "score/stage_buffer.h"
#include "score/stage_window.h"
#include "score/transitions.h"

#include "../core/play_fixture.h"
#include "platform/screen.h"
#include "platform/ui.h"

namespace {

constexpr int32_t kW = 40, kH = 30;
constexpr size_t kFirstSprite = 288;

// Channel buffers of frames with one red rectangle that moves, and the
// transition (in its stored order: low half first) of each frame.
KvlHandle ScoreWithSprite(const std::vector<uint32_t> &transitions, int32_t channels = 2) {
    KvlHandle out = NewScoreData(48, channels);
    uint32_t total = 20, count = 0;
    const size_t size = static_cast<size_t>(ChannelBufferSize(channels));
    std::vector<uint8_t> prev(size, 0);
    for (size_t f = 0; f < transitions.size(); ++f) {
        std::vector<uint8_t> cur(size, 0);
        cur[kTempoCode] = static_cast<uint8_t>(-10);
        WriteBigU16(cur.data() + kTempoValue, 10);
        WriteBigU16(cur.data() + kTransitionLow, static_cast<uint16_t>(transitions[f]));
        WriteBigU16(cur.data() + kTransitionHigh, static_cast<uint16_t>(transitions[f] >> 16));
        uint8_t *s = cur.data() + kFirstSprite;
        s[0] = 2; // a filled rectangle
        WriteBigU16(s + 4, 1);
        WriteBigU16(s + 6, 1);                                  // solid
        WriteBigU16(s + 12, 5);                                 // top
        WriteBigU16(s + 14, static_cast<uint16_t>(2 + 20 * f)); // left
        WriteBigU16(s + 16, 20);                                // height
        WriteBigU16(s + 18, 16);                                // width
        s[20] = 0x10;                                           // the foreground colour is RGB
        s[2] = 250;                                             // red
        EncodeFrame(out, &total, &count, cur.data(), prev.data(), channels, false);
        prev = cur;
    }
    FinishScoreData(out, total, count, 13);
    return NewScoreList(out);
}

std::vector<uint32_t> Pixels(KvlImage *image) {
    std::vector<uint32_t> out;
    KvlPixels px{};
    EXPECT_TRUE(KvlImageBeginPixels(image, &px));
    for (int32_t y = 0; y < image->height; ++y)
        for (int32_t x = 0; x < image->width; ++x) out.push_back(KvlPixelToRgb(px, KvlPixelGet(px, x, y)));
    KvlImageEndPixels(image);
    return out;
}

// A movie playing the score above on a stage of kW x kH shown in a window.
struct WindowMovie : PlayingMovie {
    KvlWindow *window = nullptr;
    bool Begin(const std::vector<uint32_t> &transitions) {
        if (!Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        score = record->player;
        if (AttachPlayerScore(score, ScoreWithSprite(transitions), 0, false) != 1) return false;
        window = KvlWindowNew(0, 0, kW, kH);
        Ordinal<decltype(&MovieInstanceSetStageWindow)>(86)(&instance, reinterpret_cast<SnvWord>(window), 0, 0);
        const StageRect rect{0, 0, kW, kH};
        if (!SetPlayerStageRect(score, &rect, 0)) return false;
        KvlTestClockOn(0);
        Ordinal<decltype(&MovieInstanceRewind)>(95)(&instance);
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        host.Clear();
        return true;
    }
    ~WindowMovie() {
        Ordinal<decltype(&MovieInstanceSetStageWindow)>(86)(&instance, 0, 0, 0);
        KvlWindowDispose(window);
    }
    int32_t Deliver(int32_t type, SnvWord word6 = 0, SnvWord windowWord = ~SnvWord{0}) {
        HostEvent e{};
        e.word[HE_TYPE] = static_cast<SnvWord>(type);
        e.word[HE_WINDOW] = windowWord == ~SnvWord{0} ? reinterpret_cast<SnvWord>(window) : windowWord;
        e.word[HE_KEY_CODE] = word6;
        int32_t handled = -1;
        Ordinal<decltype(&MovieInstanceDeliverEvent)>(91)(&instance, &e, &handled);
        return handled;
    }
    int32_t MovieEvents(int32_t code) {
        Ordinal<decltype(&EngineServiceTick)>(107)(movie);
        int32_t n = 0;
        for (const HostCall &c : host.calls) n += c.word == HR_MOVIE_EVENT && c.args[2] == code ? 1 : 0;
        return n;
    }
};

// The stage of frame n (from 1): white, with the red rectangle at its place.
std::vector<uint32_t> FramePicture(int32_t n) {
    std::vector<uint32_t> out(static_cast<size_t>(kW * kH), 0xFFFFFF);
    const int32_t left = 2 + 20 * (n - 1);
    for (int32_t y = 5; y < 25; ++y)
        for (int32_t x = left; x < left + 16 && x < kW; ++x) out[static_cast<size_t>(y * kW + x)] = 0xFA0000;
    return out;
}

TEST(StageWindow, AFramesTransitionRunsOnTheWindowOfAPlayedMovie) {
    WindowMovie m;
    // Frame 2 wipes in over one second in chunks of 4 pixels, the whole stage.
    const uint32_t wipe = PackTransitionCode(1, 4, 4, 1);
    ASSERT_TRUE(m.Begin({0, wipe, 0}));
    ASSERT_NE(FramePicture(1), FramePicture(2));
    int32_t between = 0;
    uint32_t firstShown = 0, secondShown = 0;
    for (int32_t i = 0; i < 10000 && m.Ended().size() < 2; ++i) {
        m.Turn();
        const std::vector<uint32_t> now = Pixels(m.window->frame);
        if (now == FramePicture(1)) {
            if (firstShown == 0) firstShown = KvlMilliseconds() + 1;
        } else if (now == FramePicture(2)) {
            if (secondShown == 0) secondShown = KvlMilliseconds() + 1;
        } else if (firstShown != 0) {
            ++between;
        }
    }
    ASSERT_EQ(m.Ended().size(), 2u);
    ASSERT_NE(firstShown, 0u) << "frame 1 reached the window";
    ASSERT_NE(secondShown, 0u) << "and then frame 2";
    EXPECT_GE(between, 4) << "the wipe showed the two frames part by part";
    EXPECT_GE(secondShown - firstShown, 1000u) << "its chunks took the transition's second";
    EXPECT_EQ(Pixels(m.window->frame), Pixels(m.movie->stage.offscreen))
        << "it ends with the window equal to the offscreen";
}

TEST(StageWindow, AFrameWithoutATransitionReachesTheWindowAtTheStageUpdate) {
    WindowMovie m;
    ASSERT_TRUE(m.Begin({0, 0, 0}));
    m.PlayFrames(2);
    ASSERT_GE(m.Ended().size(), 2u);
    EXPECT_EQ(Pixels(m.window->frame), Pixels(m.movie->stage.offscreen));
}

int32_t g_endEdits = 0, g_endForced = -1;
void EndEdit(StageContext *, int32_t forced) {
    ++g_endEdits;
    g_endForced = forced;
}

TEST(StageWindow, AClickOrKeyEndsTheScoresWaitAndGoesOnToTheScripts) {
    WindowMovie m;
    ASSERT_TRUE(m.Begin({0, 0}));
    for (int32_t type : {2, 10}) {
        m.record->waitForClick = 1;
        m.movie->clicked = 0;
        KvlSetCursor(8);
        m.Deliver(type);
        EXPECT_EQ(m.record->waitForClick, 0) << type;
        EXPECT_EQ(KvlGetCursor(), kKvlCursorArrow) << type;
        EXPECT_EQ(m.movie->clicked, 1) << type;
    }
    // Not waiting: the cursor is left, the click is still noted.
    m.movie->clicked = 0;
    KvlSetCursor(2);
    m.Deliver(2);
    EXPECT_EQ(KvlGetCursor(), 2);
    EXPECT_EQ(m.movie->clicked, 1);
}

TEST(StageWindow, TheWindowsOwnEventsAreTakenHere) {
    WindowMovie m;
    ASSERT_TRUE(m.Begin({0, 0}));
    m.PlayFrames(1);
    StageContext *stage = m.record->stage;
    // Field editing: off ends what is being typed, forced; on does nothing more.
    FieldEditingHooks fields{};
    fields.endEdit = EndEdit;
    SetFieldEditingHooks(&fields);
    g_endEdits = 0;
    int32_t handled = -1;
    HostEvent e{};
    e.word[HE_WINDOW] = reinterpret_cast<SnvWord>(m.window);
    e.word[HE_TYPE] = kStageEventFieldEditing;
    e.word[HE_KEY_CODE] = 1;
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1);
    EXPECT_EQ(g_endEdits, 0);
    e.word[HE_KEY_CODE] = 0;
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1);
    EXPECT_EQ(g_endEdits, 1);
    EXPECT_EQ(g_endForced, 1);
    SetFieldEditingHooks(nullptr);
    // A native control and type 27 are taken; nothing else happens.
    for (int32_t type : {int32_t{kStageEventControl}, int32_t{kStageEventWindowOther}}) {
        e.word[HE_TYPE] = static_cast<SnvWord>(type);
        EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1) << type;
        EXPECT_EQ(handled, 1) << type;
    }
    // A redraw: the window is drawn anew from the offscreen.
    KvlPort port{m.window->frame, {0, 0, kW, kH}, 0};
    KvlTransfer copy = KvlTransferOf(kKvlModeCopy);
    KvlFillRect(&port, KvlRect{0, 0, kW, kH}, 0x123456, copy);
    ASSERT_NE(Pixels(m.window->frame), Pixels(m.movie->stage.offscreen));
    e.word[HE_TYPE] = kStageEventRedraw;
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(Pixels(m.window->frame), Pixels(m.movie->stage.offscreen));
    // Events of another window are not the stage's.
    e.word[HE_WINDOW] = 12345;
    for (int32_t type : {int32_t{2}, int32_t{kStageEventFieldEditing}, int32_t{kStageEventControl},
                         int32_t{kStageEventRedraw}, int32_t{kStageEventWindowOther}}) {
        e.word[HE_TYPE] = static_cast<SnvWord>(type);
        EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 0) << type;
        EXPECT_EQ(handled, 0) << type;
    }
    // Through export 91 a taken event answers as handled.
    EXPECT_EQ(m.Deliver(kStageEventWindowOther), 1);
}

int32_t g_inWindow = 0;
int32_t InWindow(StageContext *) { return g_inWindow; }

TEST(StageWindow, AMovieInAWindowHearsOfItsWindowComingUp) {
    WindowMovie m;
    ASSERT_TRUE(m.Begin({0, 0}));
    m.PlayFrames(1);
    StageContext *stage = m.record->stage;
    HostEvent e{};
    e.word[HE_TYPE] = kStageEventWindowShown;
    e.word[HE_WINDOW] = reinterpret_cast<SnvWord>(m.window);
    int32_t handled = -1;
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 0) << "not a movie in a window";
    SetStageInWindowQuery(InWindow);
    g_inWindow = 1;
    m.host.Clear();
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1);
    EXPECT_EQ(m.MovieEvents(32), 1) << "its own window";
    // Another window came up: the stage is composed and shown again.
    KvlPort port{m.window->frame, {0, 0, kW, kH}, 0};
    KvlFillRect(&port, KvlRect{0, 0, kW, kH}, 0x123456, KvlTransferOf(kKvlModeCopy));
    e.word[HE_WINDOW] = 999;
    m.host.Clear();
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1);
    EXPECT_EQ(m.MovieEvents(32), 0);
    EXPECT_EQ(Pixels(m.window->frame), Pixels(m.movie->stage.offscreen));
    g_inWindow = 0;
    SetStageInWindowQuery(nullptr);
}

TEST(StageWindow, AChangeOfScreensRedrawsTheStageAndShowsItsPaletteAgain) {
    WindowMovie m;
    ASSERT_TRUE(m.Begin({0, 0}));
    m.PlayFrames(1);
    StageContext *stage = m.record->stage;
    StageBuffer *buffer = &m.movie->stage;
    const uint32_t palette = MovieCurrentPaletteRef(m.record);
    buffer->paletteShown = buffer->paletteSet = 0x12345;
    HostEvent e{};
    e.word[HE_TYPE] = kStageEventScreens;
    e.word[HE_WINDOW] = 777; // another window: still the stage's business
    e.word[HE_KEY_CODE] = static_cast<SnvWord>(KvlScreenAtPoint(0, 0));
    int32_t handled = -1;
    m.host.Clear();
    EXPECT_EQ(StageWindowEvent(stage, &e, &handled), 1);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(buffer->paletteShown, palette) << "the movie's palette is shown again";
    EXPECT_EQ(m.MovieEvents(17), 1);
    ASSERT_NE(buffer->offscreen, nullptr);
    EXPECT_EQ(buffer->offscreen->width, kW) << "the stage keeps its size";
    EXPECT_EQ(buffer->offscreen->height, kH);
    EXPECT_EQ(buffer->dirty.count > 0 || buffer->wholeStageDirty, true) << "and is composed anew";
    UpdateStage(m.score, buffer);
    EXPECT_EQ(Pixels(m.window->frame), Pixels(buffer->offscreen));
}

TEST(StageWindow, AScreenOfFewerThan256ColoursGetsNoOffscreen) {
    WindowMovie m;
    ASSERT_TRUE(m.Begin({0, 0}));
    StageBuffer *buffer = &m.movie->stage;
    const KvlScreen shallow{0, 0, 640, 480, 4};
    ASSERT_TRUE(KvlSetScreens(&shallow, 1));
    ClearSessionError(m.Engine());
    EXPECT_EQ(CreateStageOffscreen(buffer), 0);
    EXPECT_EQ(buffer->offscreen, nullptr);
    EXPECT_EQ(GetSessionError(m.Engine()), -414);
    EXPECT_NE(std::string(m.Engine()->errors.current.text).find("4 bits per pixel"), std::string::npos)
        << m.Engine()->errors.current.text;
    KvlResetScreens();
    ClearSessionError(m.Engine());
    ASSERT_EQ(CreateStageOffscreen(buffer), 1) << "a deep enough screen has one again";
    EXPECT_EQ(buffer->offscreen->depth, 32);
    const StageRect rect{0, 0, kW, kH};
    EXPECT_EQ(SetPlayerStageRect(m.score, &rect, 0), 1);
}

} // namespace
