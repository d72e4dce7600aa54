// The stage in a window of its own (snvplay --window): the stage's pixels
// shown at an integer scale with sharp pixels, the user's mouse, wheel and
// keys turned into host events (and into --events lines for a recording),
// focus and close, the cursor the movie asks for, the mix played on the
// default audio device and alerts in a message box. SDL2 is loaded when the
// window is first opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/event_script.h"

// What the user did, as the engine is to get it and as a recording writes it.
struct UserInput {
    std::vector<ScriptedEvent> events;
    bool recorded = false; // has a line in the --events form
    ScriptedLine line;     // its frame is left for the caller
    bool focus = false;    // the window got (active) or lost the focus
    bool active = false;
    uintptr_t window = 0; // a movie window's word; 0: the stage
};

class StageWindow {
public:
    ~StageWindow();
    // Opens the window at width x height stage pixels times scale, titled,
    // and the audio device (one line on standard error and no sound when
    // there is none). False with *why when SDL or the window cannot be had.
    bool Open(const std::string &title, int32_t width, int32_t height, int32_t scale, std::string *why,
              bool sound = true);
    bool open() const { return window_ != nullptr; }
    // Shows the stage, top row first: RGB (3 bytes a pixel) or, quicker,
    // 32-bit words 0x00RRGGBB (xrgb); with readBack, the window's own
    // pixels at stage size come back in it as RGB, read from the window
    // surface.
    bool Show(const void *pixels, bool xrgb, int32_t width, int32_t height, std::vector<uint8_t> *readBack);
    // The window's own pixels when the stage can be written into them as
    // 0x00RRGGBB words, row after row (at scale 1 on a 32-bit window), else
    // null; Update() then shows them.
    uint32_t *DirectPixels(int32_t width, int32_t height);
    void Update();
    // The user's input since the last call, in order.
    void Poll(HostCharset charset, std::vector<UserInput> *out);
    // Waits at most ms milliseconds for the user to do something.
    void WaitForInput(uint32_t ms);
    // The cursor the engine shows (its number, and the record of a cursor
    // drawn by the movie).
    void ShowCursor(int32_t cursor, const uint8_t *record);
    // A message box over the window; false when SDL cannot show one.
    bool Alert(const char *title, const char *text);
    // Movie windows a script opens, each a window of its own named by the
    // word it answers (0 when it cannot be made); their pixels are the
    // offscreen image the engine last drew them in.
    uintptr_t OpenMovieWindow(const std::string &title, int32_t width, int32_t height, bool shown);
    void CloseMovieWindow(uintptr_t word);
    void ShowMovieWindow(uintptr_t word, bool shown);
    bool IsMovieWindow(uintptr_t word) const;
    void MovieWindowDrawn(uintptr_t word, const void *offscreen);
    void PresentMovieWindows();
    // Queues a block of the mix for the audio device.
    void QueueSound(const int16_t *frames, size_t count);
    bool sound() const { return audio_ != 0; }

private:
    void Close();
    struct SDL_Window *window_ = nullptr;
    uint32_t audio_ = 0;
    int32_t width_ = 0, height_ = 0, scale_ = 1;
    int32_t cursor_ = 0;
    uint8_t cursorRecord_[68] = {};
    struct SDL_Cursor *sdlCursor_ = nullptr;
    bool rightDown_ = false;
    struct MovieWindow {
        struct SDL_Window *window;
        uint32_t id;
        uintptr_t word;
        const void *offscreen;
        bool dirty;
    };
    std::vector<MovieWindow> movieWindows_;
    uintptr_t nextWord_ = 0x100; // the stage's word is 1
};
