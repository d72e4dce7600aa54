// The user's side of a playing movie: the scripted input of --events, taken
// as the frames it names are entered, and with --window the stage shown in
// a window whose user's input is delivered as it comes (and written down
// with --record-events). The player's loop asks it where to hold (the next
// frame a line waits for), hands it each frame entered and lets it wait.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/scripted_input.h"
#include "snvapi.h"

class StageWindow;

class PlayInput {
public:
    PlayInput();
    ~PlayInput();
    // Reads the --events file (null: none); false with *why on a file that
    // cannot be read or a line that does not parse.
    bool LoadEvents(const char *path, HostCharset charset, std::string *why);
    // --record-events: the file the user's input in the window is written
    // to, made now (false with *why when it cannot be).
    bool RecordTo(const char *path, std::string *why);
    // --window and --scale: the stage is to be shown.
    void ShowWindow(int32_t scale) {
        window_ = true;
        scale_ = scale;
    }
    bool windowAsked() const { return window_; }
    bool events() const { return !events_.empty(); }
    // The word of the stage's window, in the events and the movie: a user's
    // input comes in a window, so with input the stage has one (the same
    // word headless and shown, so that both play alike); 0 without.
    SnvWord StageWindow() const { return events_.empty() && !window_ ? 0 : kStageWindow; }
    // With --window, the host record's words that make the movie windows
    // scripts open windows of their own and show what is drawn in them.
    void OfferWindowHooks(HostRecord &host);
    // An alert the player has written to standard error is also shown in a
    // message box over the window, when there is one.
    void ShowAlertBox(const char *title, const char *text);
    // Opens the window for the loaded movie, titled with its name; false
    // (the reason said on standard error) when it cannot be opened.
    bool Begin(EngineMovie *movie, const char *name);
    // The frame entry the movie should hold on before it is left: the
    // nearer of the next scripted line's frame and `stopAt` (0: none).
    int32_t HoldAt(long stopAt) const;
    // After a tick: the lines for the frames entered so far are delivered
    // to the stage, each event with the clock's time; a window shows the
    // stage.
    void FramesEntered(PlaybackSession *session, MovieInstance *stage, long entered);
    // The wait the movie asked for: in a window the user's input is
    // delivered meanwhile. Real time waits; a simulated clock is advanced.
    void Wait(PlaybackSession *session, MovieInstance *stage, long entered, uint32_t ms, bool realtime);
    // With a window: the stage (RGB) is shown and what the window shows
    // comes back in its place; false without a window or on failure.
    bool ShowAndReadBack(std::vector<uint8_t> *rgb, int32_t width, int32_t height);
    // At the end of the run: lines for frames never entered are reported in
    // one line on standard error; false when there were any, or when the
    // recording could not be written.
    bool Finish();

private:
    static constexpr SnvWord kStageWindow = 1;
    void Present();
    void TakeUserInput(PlaybackSession *session, MovieInstance *stage, long entered);
    void Deliver(PlaybackSession *session, MovieInstance *stage, const ScriptedEvent &e, SnvWord window = kStageWindow);
    friend struct WindowHooks;
    ScriptedInput events_;
    HostCharset charset_ = HostCharset::kNative;
    bool window_ = false;
    int32_t scale_ = 1;
    std::unique_ptr<::StageWindow> shown_;
    EngineMovie *movie_ = nullptr;
    std::vector<uint32_t> pixels_; // the stage as last shown, kept to spare an allocation a frame
    long presented_ = -1;          // the frame entry last shown
    bool dirty_ = false;           // input reached the movie since
    bool quit_ = false;            // the user closed the window
    FILE *record_ = nullptr;
    std::string recordPath_;
    bool recordFailed_ = false;
};
