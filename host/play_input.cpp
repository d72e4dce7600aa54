/*
 * Joins a playing movie to its input, the scripted lines and the user's window, and shows the
 * stage in that window. Begin opens the window at the size of the stage image and points the sound
 * sink at it. FramesEntered and Wait then collect input and pass it to Deliver, which sets dirty_
 * to say the picture may be stale; Present clears that mark and repaints. The engine's plain
 * function callbacks find the window through the globals g_sound and g_windows. Finish closes the
 * recording and reports script lines left over.
 */
#include "host/play_input.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <thread>

#include "host/stage_window.h"

namespace {

::StageWindow *g_sound = nullptr;

// The sink is registered with a null context, so the window is found through g_sound instead.
void SoundBlock(void *, const int16_t *frames, size_t count) {
    if (g_sound != nullptr) g_sound->QueueSound(frames, count);
}

// The stage's pixels as 0x00RRGGBB words, from the engine's stage image.
bool StagePixels(EngineMovie *movie, std::vector<uint32_t> *pixels, int32_t *width, int32_t *height) {
    // The engine's function is fetched by ordinal and takes its type from the declaration, so the
    // pointer must be tested before the call.
    auto image = reinterpret_cast<decltype(&ApiGetStageImage)>(SnvProcByOrdinal(106));
    void *offscreen = nullptr;
    if (image == nullptr || movie == nullptr) return false;
    image(movie, &offscreen);
    if (offscreen == nullptr || !SnvImageSize(offscreen, width, height)) return false;
    pixels->resize(static_cast<size_t>(*width) * static_cast<size_t>(*height));
    return SnvImageToXRGB(offscreen, pixels->data(), pixels->size()) != 0;
}

} // namespace

PlayInput *g_windows = nullptr; // the input whose window hosts the movie windows

// The host record's window words, for the movie windows scripts open.
struct WindowHooks {
    // Looked up at each call, so the hooks can be handed out before Begin has opened the window.
    // Until then this is null and the hooks do nothing.
    static ::StageWindow *Shown() { return g_windows != nullptr ? g_windows->shown_.get() : nullptr; }
    static SnvWord Create(int32_t, const uint8_t *title, const int32_t *rect, SnvWord, uint32_t flags, int32_t) {
        ::StageWindow *w = Shown();
        if (w == nullptr || rect == nullptr) return 0;
        // The title carries its length in its first byte and needs no closing zero: the bytes 3,
        // 'F', 'o', 'o' make "Foo".
        const std::string name =
            title != nullptr ? std::string(reinterpret_cast<const char *>(title + 1), title[0]) : "";
        // The size is the difference of the two corners: a rect of 10, 20, 330, 260 asks for 320
        // by 240.
        return w->OpenMovieWindow(OutwardText(name, g_windows->charset_), rect[2] - rect[0], rect[3] - rect[1],
                                  (flags & 0x100) != 0);
    }
    static void Destroy(SnvWord window) {
        if (::StageWindow *w = Shown()) w->CloseMovieWindow(window);
    }
    // A window comes to the front when shown and goes when closed.
    static void Activated(SnvWord window, int32_t active) {
        if (::StageWindow *w = Shown()) w->ShowMovieWindow(window, active != 0);
    }
    static void Drawn(MovieInstance *instance, void *offscreen, const int32_t *, int32_t) {
        ::StageWindow *w = Shown();
        // The hook is given an instance, not a window, so the engine is asked which window word
        // belongs to that instance's movie.
        auto window = reinterpret_cast<decltype(&GetMovieStageWindow)>(SnvProcByOrdinal(54));
        SnvWord word = 0;
        if (w == nullptr || instance == nullptr || window == nullptr ||
            window(reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]), &word) == 0)
            return;
        // Drawing in anything but a movie window is passed over here; the stage is painted by
        // Present.
        if (w->IsMovieWindow(word)) w->MovieWindowDrawn(word, offscreen);
    }
};

PlayInput::PlayInput() = default;

void PlayInput::OfferWindowHooks(HostRecord &host) {
    // Without ShowWindow the host record keeps the words it had.
    if (!window_) return;
    g_windows = this;
    host.word[HR_CREATE_WINDOW] = reinterpret_cast<SnvWord>(&WindowHooks::Create);
    host.word[HR_DESTROY_WINDOW] = reinterpret_cast<SnvWord>(&WindowHooks::Destroy);
    host.word[HR_WINDOW_ACTIVATED] = reinterpret_cast<SnvWord>(&WindowHooks::Activated);
    host.word[HR_DRAW_RECT] = reinterpret_cast<SnvWord>(&WindowHooks::Drawn);
}

PlayInput::~PlayInput() {
    // The sink is taken off before shown_ is destroyed, which happens after this body, so that no
    // sound block is sent to a window that is gone.
    if (g_sound == shown_.get()) {
        SnvSoundSink(nullptr, nullptr);
        g_sound = nullptr;
    }
    if (record_ != nullptr) std::fclose(record_);
}

bool PlayInput::LoadEvents(const char *path, HostCharset charset, std::string *why) {
    // Kept even when there is no events file, since window titles, polled input and recorded lines
    // use it too.
    charset_ = charset;
    return path == nullptr || events_.Load(path, charset, why);
}

bool PlayInput::RecordTo(const char *path, std::string *why) {
    recordPath_ = path;
    record_ = std::fopen(path, "w");
    if (record_ == nullptr) {
        *why = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    std::fputs("# what the user did in the window, for snvplay --events\n", record_);
    return true;
}

void PlayInput::ShowAlertBox(const char *title, const char *text) {
    if (shown_ == nullptr) return;
    // A title of spaces alone counts as none: for "  " strspn gives 2, where the closing zero
    // stands.
    const bool titled = title != nullptr && title[strspn(title, " ")] != 0;
    shown_->Alert(titled ? title : "snvplay", text != nullptr ? text : "");
}

bool PlayInput::Begin(EngineMovie *movie, const char *name) {
    movie_ = movie;
    if (!window_) return true;
    int32_t width = 0, height = 0;
    if (!StagePixels(movie, &pixels_, &width, &height)) {
        std::fprintf(stderr, "snvplay: the engine gives no stage image to show\n");
        return false;
    }
    std::string title = name != nullptr ? name : "snvplay";
    const size_t slash = title.find_last_of('/');
    // Only the last part of a path is shown, "films/intro" as "intro". A name that ends in a slash
    // stays whole.
    if (slash != std::string::npos && slash + 1 < title.size()) title = title.substr(slash + 1);
    shown_ = std::make_unique<::StageWindow>();
    std::string why;
    if (!shown_->Open(title, width, height, scale_, &why)) {
        std::fprintf(stderr, "snvplay: %s\n", why.c_str());
        // The other methods take a null shown_ to mean there is no window, so one that failed to
        // open must not stay.
        shown_.reset();
        return false;
    }
    if (shown_->sound()) {
        g_sound = shown_.get();
        SnvSoundSink(&SoundBlock, nullptr);
    }
    shown_->Show(pixels_.data(), true, width, height, nullptr);
    return true;
}

// Zero means no limit on either side, so it must not win as the smaller number: stopAt 100 with a
// next line at 40 gives 40, and stopAt 100 with no line left gives 100.
int32_t PlayInput::HoldAt(long stopAt) const {
    long hold = stopAt > 0 && stopAt < INT32_MAX ? stopAt : 0;
    const long next = events_.NextFrame();
    if (next > 0 && (hold == 0 || next < hold)) hold = next;
    return static_cast<int32_t>(hold);
}

void PlayInput::Deliver(PlaybackSession *session, MovieInstance *stage, const ScriptedEvent &e, SnvWord window) {
    if (e.type == kScriptedWindowClose && window != kStageWindow) {
        // A movie window's close box closes that window only.
        DeliverHostEvent(session, stage, e, window, SnvClockMilliseconds());
        dirty_ = true;
        return;
    }
    if (e.type == kScriptedWindowClose) {
        // One close is enough: the window and the whole program may both say so.
        if (quit_) return;
        // Set before the event goes out. It drops later closes of the stage, keeps a second quit
        // out of the recording and ends the loop in Wait.
        quit_ = true;
    }
    DeliverHostEvent(session, stage, e, window, SnvClockMilliseconds());
    dirty_ = true;
}

void PlayInput::FramesEntered(PlaybackSession *session, MovieInstance *stage, long entered) {
    // Scripted events go ahead of the user's for the same frame entry.
    for (const ScriptedEvent &e : events_.Take(entered)) Deliver(session, stage, e);
    if (shown_ != nullptr) {
        TakeUserInput(session, stage, entered);
        // A tick that entered no new frame and brought no input costs no repaint. presented_
        // starts at -1, so the first call paints.
        if (entered != presented_ || dirty_) Present();
        presented_ = entered;
    }
}

void PlayInput::TakeUserInput(PlaybackSession *session, MovieInstance *stage, long entered) {
    std::vector<UserInput> inputs;
    shown_->Poll(charset_, &inputs);
    for (UserInput &in : inputs) {
        if (in.focus && in.window != 0) continue; // the stage's focus is the application's
        if (in.focus) {
            // The application comes to the front or goes behind.
            ScriptedEvent e;
            e.type = 22;
            e.keyCode = in.active ? 1 : 0;
            DeliverHostEvent(session, stage, e, kStageWindow, SnvClockMilliseconds());
            continue;
        }
        // The line is written before its events are delivered. Deliver sets quit_, so the first
        // quit is recorded and only repeats are left out.
        if (in.recorded && record_ != nullptr && !(in.line.kind == ScriptedKind::kQuit && quit_)) {
            // Input that comes before the first frame is entered is written for frame 1, because
            // HoldAt takes frame 0 to mean no line is waiting.
            in.line.frame = entered > 0 ? entered : 1;
            if (std::fprintf(record_, "%s\n", FormatScriptedLine(in.line, charset_).c_str()) < 0) recordFailed_ = true;
        }
        for (const ScriptedEvent &e : in.events) Deliver(session, stage, e, in.window != 0 ? in.window : kStageWindow);
    }
    int32_t cursor = 0;
    uint8_t record[68] = {};
    cursor = SnvCursorShown(record);
    shown_->ShowCursor(cursor, cursor == -100 ? record : nullptr);
}

void PlayInput::Present() {
    dirty_ = false;
    if (shown_ == nullptr) return;
    shown_->PresentMovieWindows();
    // Where the window's surface takes the stage's words as they are, they
    // are written there without a copy between.
    auto image = reinterpret_cast<decltype(&ApiGetStageImage)>(SnvProcByOrdinal(106));
    void *offscreen = nullptr;
    int32_t width = 0, height = 0;
    if (image != nullptr && movie_ != nullptr) image(movie_, &offscreen);
    if (offscreen != nullptr && SnvImageSize(offscreen, &width, &height)) {
        // A null answer means the surface cannot be written directly, and the stage then goes
        // through pixels_ and Show below.
        if (uint32_t *direct = shown_->DirectPixels(width, height)) {
            if (SnvImageToXRGB(offscreen, direct, static_cast<size_t>(width) * static_cast<size_t>(height)))
                shown_->Update();
            return;
        }
    }
    if (StagePixels(movie_, &pixels_, &width, &height)) shown_->Show(pixels_.data(), true, width, height, nullptr);
}

void PlayInput::Wait(PlaybackSession *session, MovieInstance *stage, long entered, uint32_t ms, bool realtime) {
    // The movies in windows a script opened play along with the stage's.
    auto idleWindows = reinterpret_cast<decltype(&IdleMovieWindows)>(SnvProcByOrdinal(64));
    // Starts at the largest value, so it shortens the wait only if the engine sets something
    // lower: ms 50 with a window wait of 20 becomes 20.
    uint32_t windowWait = 0xFFFFFFFFu;
    if (idleWindows != nullptr && session != nullptr) idleWindows(session, &windowWait);
    if (windowWait < ms) ms = windowWait;
    if (shown_ == nullptr) {
        // A real wait is cut to one second, so 5000 returns after about 1000 ms, while the
        // simulated clock moves on by the full amount.
        if (realtime) std::this_thread::sleep_for(std::chrono::milliseconds(ms > 1000 ? 1000 : ms));
        else SnvClockAdvance(ms);
        return;
    }
    TakeUserInput(session, stage, entered);
    if (dirty_) Present();
    if (!realtime) {
        SnvClockAdvance(ms);
        return;
    }
    // The user is heard while the movie waits, and what the input did is
    // shown at once.
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so input that wakes the loop early does not lengthen the wait.
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(ms > 1000 ? 1000 : ms);
    while (!quit_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        // The cast drops fractions, so less than a whole millisecond left ends the wait.
        if (left <= 0) break;
        shown_->WaitForInput(static_cast<uint32_t>(left));
        TakeUserInput(session, stage, entered);
        // dirty_ stays set here, and the next FramesEntered or Wait does the repaint.
        if (dirty_) break; // the movie's turn: input may have changed what it shows
    }
}

bool PlayInput::ShowAndReadBack(std::vector<uint8_t> *rgb, int32_t width, int32_t height) {
    if (shown_ == nullptr) return false;
    // The picture is copied because rgb is also where the read-back is written.
    const std::vector<uint8_t> stage = *rgb;
    return shown_->Show(stage.data(), false, width, height, rgb);
}

bool PlayInput::Finish() {
    bool ok = true;
    if (record_ != nullptr) {
        // Buffered lines may reach the disk only at the close, so its result counts as well as the
        // earlier writes.
        if (std::fclose(record_) != 0 || recordFailed_) {
            std::fprintf(stderr, "snvplay: %s: cannot write the recorded events: %s\n", recordPath_.c_str(),
                         std::strerror(errno != 0 ? errno : EIO));
            ok = false;
        }
        // Cleared so that the destructor does not close the file a second time.
        record_ = nullptr;
    }
    const ScriptedLine *first = events_.FirstLeft();
    if (first == nullptr) return ok;
    // Standard output is flushed first so that what the movie printed comes before this message.
    std::fflush(stdout);
    const size_t left = events_.Left();
    std::fprintf(stderr, "snvplay: %s:%zu: frame %ld was never entered (%zu line%s of events not delivered)\n",
                 events_.path().c_str(), first->line, first->frame, left, left == 1 ? "" : "s");
    return false;
}
