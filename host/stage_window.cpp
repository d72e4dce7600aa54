/*
 * Shows a stage and extra movie windows through SDL2, and turns what the user does in them into
 * events and recordable lines. Open has to succeed first, since it creates the stage window that
 * the other calls test for or build on. Pictures go out through Show, through DirectPixels
 * followed by Update, or through MovieWindowDrawn followed by PresentMovieWindows. Input comes
 * back through Poll. One whole-number scale is shared by both directions: sizes are multiplied by
 * it on the way out and mouse positions divided by it on the way in.
 */
#include "host/stage_window.h"

#include <cstdio>
#include <cstring>

#include "host/sdl_library.h"
#include "snvapi.h"

namespace {

// SDL's KMOD masks cover the left and right key together, so either Shift sets kScriptShift. Alt
// becomes Option and the GUI key becomes Command.
uint32_t Modifiers(uint16_t mod) {
    uint32_t m = 0;
    if (mod & KMOD_SHIFT) m |= kScriptShift;
    if (mod & KMOD_CTRL) m |= kScriptControl;
    if (mod & KMOD_ALT) m |= kScriptOption;
    if (mod & KMOD_GUI) m |= kScriptCommand;
    return m;
}

// The keys the --events form names, by SDL's key symbol.
const char *NamedKey(SDL_Keycode sym) {
    switch (sym) {
    case SDLK_RETURN: return "Return";
    case SDLK_KP_ENTER: return "Enter";
    case SDLK_TAB: return "Tab";
    case SDLK_BACKSPACE: return "Backspace";
    case SDLK_DELETE: return "Delete";
    case SDLK_ESCAPE: return "Escape";
    case SDLK_LEFT: return "Left";
    case SDLK_RIGHT: return "Right";
    case SDLK_UP: return "Up";
    case SDLK_DOWN: return "Down";
    case SDLK_HOME: return "Home";
    case SDLK_END: return "End";
    case SDLK_PAGEUP: return "PageUp";
    case SDLK_PAGEDOWN: return "PageDown";
    // A null name sends Poll on to its test for command characters; plain typing arrives
    // separately as SDL_TEXTINPUT.
    default: return nullptr;
    }
}

// KeyByName fills in the key code and character, so the name has to be one it knows: callers pass
// a NamedKey result or the wheel's "Up" and "Down".
ScriptedEvent KeyEvent(int32_t type, const char *name, uint32_t modifiers, int32_t x, int32_t y) {
    ScriptedEvent e;
    e.type = type;
    e.x = x;
    e.y = y;
    e.modifiers = modifiers;
    KeyByName(name, &e.keyCode, &e.character);
    return e;
}

} // namespace

StageWindow::~StageWindow() { Close(); }

// Returns false with the reason in *why, which must not be null, when SDL or the window fails.
// Missing sound is only reported on stderr: the window still opens and the result is true.
bool StageWindow::Open(const std::string &title, int32_t width, int32_t height, int32_t scale, std::string *why,
                       bool sound) {
    if (!SdlLoad()) {
        *why = std::string("the window needs SDL2: ") + SdlWhy();
        return false;
    }
    // The stage is drawn by the engine: the window's own surface is all it
    // needs, without a GPU context under it (which costs a second to start).
    gSdl.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // Ctrl-C comes as a quit event, so that the run ends as a close does.
    if (gSdl.SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        *why = std::string("cannot open a window: ") + gSdl.SDL_GetError();
        return false;
    }
    // Zero and negative values become 1, so a 0 by 0 stage at scale 2 opens a 2 by 2 window. Poll
    // and ShowCursor divide by scale_ and rely on it not being zero.
    width_ = width > 0 ? width : 1;
    height_ = height > 0 ? height : 1;
    scale_ = scale > 0 ? scale : 1;
    window_ = gSdl.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_ * scale_,
                                    height_ * scale_, SDL_WINDOW_SHOWN);
    // The surface is fetched now so that a display that cannot give one fails here and not at the
    // first Show. The error text is copied before Close, whose own SDL calls could replace it.
    if (window_ == nullptr || gSdl.SDL_GetWindowSurface(window_) == nullptr) {
        *why = std::string("cannot open a window: ") + gSdl.SDL_GetError();
        Close();
        return false;
    }
    // Typed characters reach Poll as SDL_TEXTINPUT events, which SDL sends only while text input
    // is on.
    gSdl.SDL_StartTextInput();
    if (!sound) return true;
    SDL_AudioSpec want{}, have{};
    // QueueSound counts on this layout: two channels of 16 bits make 4 bytes a frame, at 44100
    // frames a second. Change them together.
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    // Audio is started apart from video so that a machine without it still gets its window. The
    // last argument, 0, allows no change of format, so SDL converts for the device and `have`
    // needs no check. An id of 0 means no device.
    if (gSdl.SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) audio_ = gSdl.SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (audio_ == 0)
        std::fprintf(stderr, "snvplay: no sound: %s\n",
                     gSdl.SDL_GetError()[0] != 0 ? gSdl.SDL_GetError() : "no audio device");
    else gSdl.SDL_PauseAudioDevice(audio_, 0);
    return true;
}

// Returns the word by which the other movie window calls find this window, or 0 if the stage is
// not open or SDL fails. Sizes are in movie pixels and take the stage's scale.
uintptr_t StageWindow::OpenMovieWindow(const std::string &title, int32_t width, int32_t height, bool shown) {
    if (window_ == nullptr) return 0;
    SDL_Window *w = gSdl.SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          (width > 0 ? width : 1) * scale_, (height > 0 ? height : 1) * scale_,
                                          shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
    if (w == nullptr) return 0;
    // The entry starts with no picture and not dirty, so PresentMovieWindows passes it over until
    // MovieWindowDrawn names one.
    movieWindows_.push_back(MovieWindow{w, gSdl.SDL_GetWindowID(w), nextWord_++, nullptr, false});
    return movieWindows_.back().word;
}

void StageWindow::CloseMovieWindow(uintptr_t word) {
    for (size_t i = 0; i < movieWindows_.size(); ++i)
        if (movieWindows_[i].word == word) {
            gSdl.SDL_DestroyWindow(movieWindows_[i].window);
            // Erasing shifts the later entries down, so the loop is left at once. An unknown word
            // changes nothing.
            movieWindows_.erase(movieWindows_.begin() + static_cast<long>(i));
            return;
        }
}

void StageWindow::ShowMovieWindow(uintptr_t word, bool shown) {
    for (MovieWindow &m : movieWindows_)
        if (m.word == word) (shown ? gSdl.SDL_ShowWindow : gSdl.SDL_HideWindow)(m.window);
}

bool StageWindow::IsMovieWindow(uintptr_t word) const {
    for (const MovieWindow &m : movieWindows_)
        if (m.word == word) return true;
    return false;
}

// Only the pointer is kept, and the image is read at the next PresentMovieWindows, so it must stay
// alive until then. Several calls before that cost one redraw, with the last image.
void StageWindow::MovieWindowDrawn(uintptr_t word, const void *offscreen) {
    for (MovieWindow &m : movieWindows_)
        if (m.word == word) {
            m.offscreen = offscreen;
            m.dirty = true;
        }
}

void StageWindow::PresentMovieWindows() {
    std::vector<uint32_t> pixels;
    for (MovieWindow &m : movieWindows_) {
        if (!m.dirty || m.offscreen == nullptr) continue;
        // Cleared before the conversion, so a window whose image cannot be shown is not tried
        // again until it is next drawn.
        m.dirty = false;
        int32_t w = 0, h = 0;
        SDL_Surface *target = gSdl.SDL_GetWindowSurface(m.window);
        if (target == nullptr || !SnvImageSize(m.offscreen, &w, &h)) continue;
        pixels.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
        if (!SnvImageToXRGB(m.offscreen, pixels.data(), pixels.size())) continue;
        // The surface borrows the memory of `pixels` and does not copy it. It is freed before the
        // next window resizes that buffer.
        SDL_Surface *image =
            gSdl.SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), w, h, 32, w * 4, SDL_PIXELFORMAT_RGB888);
        if (image == nullptr) continue;
        // A 200 by 100 image at scale 2 covers 400 by 200 window pixels; SDL clips whatever runs
        // past the window.
        SDL_Rect to{0, 0, w * scale_, h * scale_};
        if ((scale_ == 1 ? gSdl.SDL_UpperBlit(image, nullptr, target, &to)
                         : gSdl.SDL_UpperBlitScaled(image, nullptr, target, &to)) == 0)
            gSdl.SDL_UpdateWindowSurface(m.window);
        gSdl.SDL_FreeSurface(image);
    }
}

// Can be called again, as the destructor does after an explicit Close: each handle is cleared once
// released. A null SDL_Quit means the library was not loaded, so there is nothing to release.
void StageWindow::Close() {
    if (gSdl.SDL_Quit == nullptr) return;
    for (MovieWindow &m : movieWindows_) gSdl.SDL_DestroyWindow(m.window);
    movieWindows_.clear();
    if (audio_ != 0) gSdl.SDL_CloseAudioDevice(audio_);
    audio_ = 0;
    if (sdlCursor_ != nullptr) gSdl.SDL_FreeCursor(sdlCursor_);
    sdlCursor_ = nullptr;
    if (window_ != nullptr) gSdl.SDL_DestroyWindow(window_);
    // SDL_Quit comes after the windows, audio device and cursor are released, and window_ is
    // cleared only afterwards because it decides whether to quit.
    if (window_ != nullptr) gSdl.SDL_Quit();
    window_ = nullptr;
}

// Takes rows without padding, 4 bytes a pixel for xrgb and 3 otherwise. With readBack it also
// returns what the window surface holds, as RGB bytes at stage size; on failure readBack is left
// as it was.
bool StageWindow::Show(const void *pixels, bool xrgb, int32_t width, int32_t height, std::vector<uint8_t> *readBack) {
    SDL_Surface *target = window_ != nullptr ? gSdl.SDL_GetWindowSurface(window_) : nullptr;
    if (target == nullptr || pixels == nullptr) return false;
    // SDL asks for a non-const pointer, but the stage is only the source of the blit and is not
    // written.
    SDL_Surface *stage = gSdl.SDL_CreateRGBSurfaceWithFormatFrom(const_cast<void *>(pixels), width, height,
                                                                 xrgb ? 32 : 24, width * (xrgb ? 4 : 3),
                                                                 xrgb ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB24);
    if (stage == nullptr) return false;
    SDL_Rect to{0, 0, width * scale_, height * scale_};
    // Scaling by a whole number without filtering keeps every pixel a sharp square.
    const int blitted = scale_ == 1 ? gSdl.SDL_UpperBlit(stage, nullptr, target, &to)
                                    : gSdl.SDL_UpperBlitScaled(stage, nullptr, target, &to);
    gSdl.SDL_FreeSurface(stage);
    if (blitted != 0 || gSdl.SDL_UpdateWindowSurface(window_) != 0) return false;
    if (readBack == nullptr) return true;
    // What the window shows, one sample per stage pixel.
    const int32_t w = target->w, h = target->h;
    // Converting the whole surface to RGB24 first lets the sampling loop ignore the window's own
    // pixel format.
    std::vector<uint8_t> shown(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    if (gSdl.SDL_ConvertPixels(w, h, target->format->format, target->pixels, target->pitch, SDL_PIXELFORMAT_RGB24,
                               shown.data(), w * 3) != 0)
        return false;
    // Stage pixels that fall outside the window stay zero, which reads as black.
    readBack->assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
    // Takes the top left pixel of each scaled square. At scale 2 in a window 640 wide, stage point
    // (3, 1) reads window pixel (6, 2), at byte (2 * 640 + 6) * 3 = 3858.
    for (int32_t y = 0; y < height && y * scale_ < h; ++y)
        for (int32_t x = 0; x < width && x * scale_ < w; ++x)
            std::memcpy(
                readBack->data() + (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3,
                shown.data() +
                    (static_cast<size_t>(y * scale_) * static_cast<size_t>(w) + static_cast<size_t>(x * scale_)) * 3,
                3);
    return true;
}

// Lends the window's own pixels so that the stage can be drawn without a copy, with Update to show
// it. This works only at scale 1, with equal sizes, 32-bit XRGB, unpadded rows and no locking;
// otherwise the result is null and Show is the way. SDL owns the memory, so don't free it.
uint32_t *StageWindow::DirectPixels(int32_t width, int32_t height) {
    SDL_Surface *target = window_ != nullptr ? gSdl.SDL_GetWindowSurface(window_) : nullptr;
    if (target == nullptr || scale_ != 1 || target->w != width || target->h != height ||
        target->format->format != SDL_PIXELFORMAT_RGB888 || target->pitch != width * 4 || SDL_MUSTLOCK(target))
        return nullptr;
    return static_cast<uint32_t *>(target->pixels);
}

void StageWindow::Update() {
    if (window_ != nullptr) gSdl.SDL_UpdateWindowSurface(window_);
}

// Empties SDL's queue and appends to *out without clearing it. In each input, `events` is what
// goes to the movie, while `line` and `recorded` say what a recording would hold.
void StageWindow::Poll(HostCharset charset, std::vector<UserInput> *out) {
    if (window_ == nullptr) return;
    SDL_Event e;
    const uint32_t stageId = gSdl.SDL_GetWindowID(window_);
    while (gSdl.SDL_PollEvent(&e) != 0) {
        UserInput in;
        // The window the event concerns: the stage, a movie window, or none
        // of the player's (its input is not the movie's).
        uint32_t id = stageId;
        switch (e.type) {
        case SDL_WINDOWEVENT: id = e.window.windowID; break;
        case SDL_MOUSEMOTION: id = e.motion.windowID; break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: id = e.button.windowID; break;
        case SDL_MOUSEWHEEL: id = e.wheel.windowID; break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: id = e.key.windowID; break;
        case SDL_TEXTINPUT: id = e.text.windowID; break;
        // Events that name no window, such as SDL_QUIT, keep the stage's id.
        default: break;
        }
        if (id != stageId) {
            bool known = false;
            for (const MovieWindow &m : movieWindows_)
                if (m.id == id) {
                    in.window = m.word;
                    known = true;
                }
            // An id of 0 means that SDL tied the event to no window, and it is treated as the
            // stage's.
            if (!known && id != 0) continue;
        }
        // This is the state at the time of polling. Key events carry their own modifiers and use
        // those instead.
        const uint32_t mods = Modifiers(static_cast<uint16_t>(gSdl.SDL_GetModState()));
        // Window pixels become stage pixels by whole division: at scale 2, 100 and 101 both give
        // 50. It also marks the input as recorded, so a caller that wants otherwise must reset
        // that afterwards.
        auto mouse = [&](int32_t type, ScriptedKind kind, int32_t px, int32_t py) {
            ScriptedEvent ev;
            ev.type = type;
            ev.x = px / scale_;
            ev.y = py / scale_;
            ev.modifiers = mods;
            in.events.push_back(ev);
            in.recorded = true;
            in.line.kind = kind;
            in.line.x = ev.x;
            in.line.y = ev.y;
            in.line.modifiers = mods;
        };
        switch (e.type) {
        case SDL_QUIT:
            in.recorded = true;
            in.line.kind = ScriptedKind::kQuit;
            in.events.push_back(ScriptedEvent{kScriptedWindowClose, 0, 0, 0, 0, 0});
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) {
                in.recorded = true;
                in.line.kind = ScriptedKind::kQuit;
                in.events.push_back(ScriptedEvent{kScriptedWindowClose, 0, 0, 0, 0, 0});
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED || e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                // Focus changes carry no events; this flag is what gets the input past the last
                // test of the loop.
                in.focus = true;
                in.active = e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED;
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                gSdl.SDL_UpdateWindowSurface(window_);
            }
            break;
        case SDL_MOUSEMOTION: mouse(kScriptedMouseMoved, ScriptedKind::kMove, e.motion.x, e.motion.y); break;
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) {
                mouse(kScriptedMouseDown, ScriptedKind::kDown, e.button.x, e.button.y);
            } else if (e.button.button == SDL_BUTTON_RIGHT) {
                // The form has the secondary click whole: it is written at its down.
                mouse(kScriptedRightDown, ScriptedKind::kRightClick, e.button.x, e.button.y);
                rightDown_ = true;
            }
            break;
        case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) {
                mouse(kScriptedMouseUp, ScriptedKind::kUp, e.button.x, e.button.y);
            } else if (e.button.button == SDL_BUTTON_RIGHT && rightDown_) {
                mouse(kScriptedRightUp, ScriptedKind::kRightClick, e.button.x, e.button.y);
                // The line written at the down already stands for the whole click, so recording
                // the release would make it two. rightDown_ lasts between polls, and a release
                // without a down is ignored.
                in.recorded = false;
                rightDown_ = false;
            }
            break;
        case SDL_MOUSEWHEEL: {
            // The wheel scrolls as the arrow keys do: a line a notch.
            if (e.wheel.y == 0) break;
            const char *name = e.wheel.y > 0 ? "Up" : "Down";
            const int notches = e.wheel.y > 0 ? e.wheel.y : -e.wheel.y;
            // Each notch is a key down and a key up, with at most ten notches taken from one
            // event.
            for (int i = 0; i < notches && i < 10; ++i)
                for (int32_t type : {kScriptedKeyDown, kScriptedKeyUp})
                    in.events.push_back(KeyEvent(type, name, mods, 0, 0));
            in.recorded = notches == 1;
            in.line.kind = ScriptedKind::kKeyName;
            in.line.text = name;
            in.line.modifiers = mods;
            if (notches > 1) {
                // Each notch its own line.
                for (int i = 0; i < notches && i < 10; ++i) {
                    UserInput one;
                    one.window = in.window;
                    // Set here because the `continue` below skips the check at the end of the loop
                    // that does this for other inputs.
                    one.recorded = in.window == 0;
                    one.line = in.line;
                    for (int32_t type : {kScriptedKeyDown, kScriptedKeyUp})
                        one.events.push_back(KeyEvent(type, name, mods, 0, 0));
                    out->push_back(one);
                }
                // The inputs are already in *out, so falling through would push the same notches
                // again in `in`.
                continue;
            }
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const uint32_t keyMods = Modifiers(e.key.keysym.mod);
            const int32_t type = e.type == SDL_KEYDOWN ? kScriptedKeyDown : kScriptedKeyUp;
            // Named keys are tested first, so Control with Left stays a named key with its
            // modifiers.
            if (const char *name = NamedKey(e.key.keysym.sym)) {
                in.events.push_back(KeyEvent(type, name, keyMods, 0, 0));
                // A held key repeats as further downs; each is a line.
                in.recorded = e.type == SDL_KEYDOWN;
                in.line.kind = ScriptedKind::kKeyName;
                in.line.text = name;
                in.line.modifiers = keyMods;
            } else if (e.type == SDL_KEYDOWN && (keyMods & (kScriptCommand | kScriptControl)) != 0 &&
                       e.key.keysym.sym >= 32 && e.key.keysym.sym < 127) {
                // A command key gives no text: the key's own character goes.
                ScriptedLine line;
                line.kind = ScriptedKind::kKey;
                line.text = std::string(1, static_cast<char>(e.key.keysym.sym));
                // The symbol is that of the key without Shift: Control, Shift and S give "s" with
                // Control alone.
                line.modifiers = keyMods & ~uint32_t{kScriptShift};
                int32_t x = 0, y = 0;
                // The events are expanded from the very line that is recorded, so the two agree.
                // The point is only a scratch value here.
                ExpandScriptedLine(line, &x, &y, &in.events);
                in.recorded = true;
                in.line = line;
            }
            break;
        }
        case SDL_TEXTINPUT: {
            std::string text, why;
            size_t line = 0;
            // SDL gives UTF-8, which is converted to the movie's charset, with kNative taken as
            // UTF-8. Text that cannot be converted leaves no events, so nothing is pushed.
            if (!InwardText(e.text.text, charset == HostCharset::kNative ? HostCharset::kUtf8 : charset, &text, &why,
                            &line) ||
                text.empty())
                break;
            in.line.kind = ScriptedKind::kKey;
            in.line.text = text;
            // Shift is already in the character: a capital arrives as "A", not as "a" with Shift.
            in.line.modifiers = mods & ~uint32_t{kScriptShift};
            int32_t x = 0, y = 0;
            ExpandScriptedLine(in.line, &x, &y, &in.events);
            in.recorded = true;
            break;
        }
        default: break;
        }
        // The recording form has stage points only: a movie window's input
        // is the user's, not the replay's.
        if (in.window != 0) in.recorded = false;
        // Input that led to nothing, such as a middle click, is dropped here.
        if (!in.events.empty() || in.focus) out->push_back(std::move(in));
    }
}

// Returns early when an event comes. The null pointer leaves that event in the queue for the next
// Poll.
void StageWindow::WaitForInput(uint32_t ms) {
    if (window_ != nullptr) gSdl.SDL_WaitEventTimeout(nullptr, static_cast<int>(ms));
}

// A cursor of -100 takes its shape from the 68-byte record: 32 bytes of image, 32 of mask, then
// the hot spot's row and column, all in big-endian 16-bit words.
void StageWindow::ShowCursor(int32_t cursor, const uint8_t *record) {
    if (window_ == nullptr) return;
    // Repeated calls stop here, so a cursor isn't rebuilt each time. For -100 the number alone is
    // not enough, as the record may have changed.
    if (cursor == cursor_ && (cursor != -100 || record == nullptr || std::memcmp(record, cursorRecord_, 68) == 0))
        return;
    cursor_ = cursor;
    if (record != nullptr) std::memcpy(cursorRecord_, record, 68);
    SDL_Cursor *next = nullptr;
    if (cursor == 6) {
        gSdl.SDL_ShowCursor(SDL_DISABLE);
        return;
    }
    gSdl.SDL_ShowCursor(SDL_ENABLE);
    if (cursor == -100 && record != nullptr) {
        // The movie's 16 x 16 cursor in colour, each pixel a square of the
        // window's scale: black where the image is set, white where only
        // the mask is, clear elsewhere.
        const int32_t side = 16 * scale_;
        SDL_Surface *s = gSdl.SDL_CreateRGBSurfaceWithFormat(0, side, side, 32, SDL_PIXELFORMAT_RGBA32);
        if (s != nullptr) {
            for (int32_t y = 0; y < side; ++y)
                for (int32_t x = 0; x < side; ++x) {
                    // At scale 2, x = 5 falls in column 2, which is bit 13 of the row's word,
                    // since the leftmost pixel is the top bit.
                    const int32_t r = y / scale_, c = x / scale_;
                    const uint16_t image = static_cast<uint16_t>(record[2 * r] << 8 | record[2 * r + 1]);
                    const uint16_t mask = static_cast<uint16_t>(record[32 + 2 * r] << 8 | record[32 + 2 * r + 1]);
                    const bool set = (image >> (15 - c) & 1) != 0, masked = (mask >> (15 - c) & 1) != 0;
                    // RGBA32 means the bytes lie in the order R, G, B, A on any machine, so they
                    // can be written one by one.
                    uint8_t *p = static_cast<uint8_t *>(s->pixels) + y * s->pitch + x * 4;
                    const uint8_t v = set ? 0 : 255;
                    p[0] = p[1] = p[2] = v;
                    p[3] = set || masked ? 255 : 0;
                }
            // Keeping four bits holds the hot spot within 0 to 15, inside the picture: 18 becomes
            // 2.
            const int hotV = (record[64] << 8 | record[65]) & 15, hotH = (record[66] << 8 | record[67]) & 15;
            next = gSdl.SDL_CreateColorCursor(s, hotH * scale_, hotV * scale_);
            gSdl.SDL_FreeSurface(s);
        }
    } else {
        SDL_SystemCursor system = SDL_SYSTEM_CURSOR_ARROW;
        if (cursor == 2 || cursor == 7) system = SDL_SYSTEM_CURSOR_CROSSHAIR;
        else if (cursor == 3) system = SDL_SYSTEM_CURSOR_IBEAM;
        else if (cursor == 4) system = SDL_SYSTEM_CURSOR_WAIT;
        next = gSdl.SDL_CreateSystemCursor(system);
    }
    if (next == nullptr) return;
    // The new cursor is set before the old one is freed, so the one in use is not the one
    // destroyed.
    gSdl.SDL_SetCursor(next);
    if (sdlCursor_ != nullptr) gSdl.SDL_FreeCursor(sdlCursor_);
    sdlCursor_ = next;
}

// Blocks until the user dismisses the box. True means that it was shown.
bool StageWindow::Alert(const char *title, const char *text) {
    if (window_ == nullptr) return false;
    return gSdl.SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, window_) == 0;
}

// `count` is in frames, not samples: 100 frames are 200 values, or 400 bytes. SDL copies them, so
// the caller may reuse the buffer on return.
void StageWindow::QueueSound(const int16_t *frames, size_t count) {
    if (audio_ == 0 || frames == nullptr) return;
    constexpr uint32_t kFrameBytes = 4, kLead = 44100 / 10 * kFrameBytes, kMost = 44100 * kFrameBytes;
    const uint32_t queued = gSdl.SDL_GetQueuedAudioSize(audio_);
    // A mix that runs ahead of the device (a simulated clock) is not heard
    // further than a second on; one that starts after a silence gets a
    // tenth of a second's lead, so that the device does not run dry between
    // the player's turns.
    if (queued > kMost) return;
    // Fewer than 256 frames, about 6 ms, counts as run dry. The lead is 4410 frames of 4 bytes,
    // 17640 bytes, exactly the size of `silence`; a longer lead needs a larger array.
    if (queued < kFrameBytes * 256) {
        static const int16_t silence[4410 * 2] = {};
        gSdl.SDL_QueueAudio(audio_, silence, kLead);
    }
    gSdl.SDL_QueueAudio(audio_, frames, static_cast<uint32_t>(count * kFrameBytes));
}
