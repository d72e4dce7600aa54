// snvplay: the stand-alone player. It reaches the engine only through
// snvapi.h and the ordinal lookup, as any host does.
//
// Exit status: 0 success, 1 the engine failed or a script error occurred,
// 2 bad command line, 128 + the signal when SIGINT or SIGTERM ended the run.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <iostream>
#include <png.h>
#include <sstream>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/access_prompt.h"
#include "host/charset.h"
#include "host/end_signals.h"
#include "host/error_place.h"
#include "host/option_checks.h"
#include "host/play_input.h"
#include "host/player_files.h"
#include "host/repl.h"
#include "snvapi.h"
#include "snvapi_packages.h"

namespace {

const char kUsage[] = "Usage: snvplay [options] [movie]\n"
                      "       snvplay [--script FILE]... (--eval TEXT | -)...\n"
                      "       snvplay [options] movie [--script FILE]... (--eval TEXT | -)...\n"
                      "\n"
                      "Plays a Scenova movie, headless: it plays until the movie ends (the last\n"
                      "frame of a score that does not loop) or --frames frames have been shown;\n"
                      "a looping movie without --frames plays until interrupted. The clock is\n"
                      "simulated unless --realtime is given: the movie's waits advance it at\n"
                      "once, so that a movie plays as fast as the machine allows and every run\n"
                      "shows the same frames. A movie that cannot be loaded gives one line on\n"
                      "standard error naming the file and the reason, and status 1. Without a\n"
                      "movie it brings the engine up and down again and reports each step.\n"
                      "The movie may be an http:// or https:// address: it is fetched and plays\n"
                      "as its bytes arrive.\n"
                      "What the movie's own scripts print (put) while it plays is written to\n"
                      "standard output as it comes; an error of its scripts is one line on\n"
                      "standard error (its number and text, the handler, the script member and\n"
                      "the line), play goes on, and the exit status is 1.\n"
                      "An alert (the alert command, a movie that cannot be found, an Annex file\n"
                      "that is skipped) is one line on standard error, 'snvplay: alert: TEXT';\n"
                      "it does not change the exit status. On a terminal a counter on standard\n"
                      "error shows the frames played (of how many, with --frames) and the rate.\n"
                      "SIGINT (Ctrl-C) or SIGTERM ends the run between two frames: the WAV and\n"
                      "the trace are finished whole and the status is 130 or 143.\n"
                      "\n"
                      "With --eval or -, it runs Parlo in a message window instead: each text is\n"
                      "evaluated in an empty movie and what the scripts print (put) is written\n"
                      "to standard output. Script errors go to standard error with their number\n"
                      "and where they are: a compile error by text and line (--eval text 2:1,\n"
                      "standard input:3, FILE:4), a runtime error by handler and line as well.\n"
                      "A name a text assigns at its top level (x = 5) is a global of the message\n"
                      "window from then on: the texts after it see it (put x). A text that\n"
                      "starts with 'on' defines handlers that the texts after it can call.\n"
                      "The texts and their handlers belong to no cast of the movie: a save\n"
                      "(saveMovie, --save-as) never writes them.\n"
                      "Given a movie too, the texts run in that movie's own message window once\n"
                      "the frames asked for with --frames (none by default) have played: they\n"
                      "see its globals and call its movie scripts' handlers (put the frame).\n"
                      "The movie stops on frame N of --frames N once that frame has been drawn\n"
                      "and its enterFrame has run, before its exitFrame: the texts see frame N.\n"
                      "\n"
                      "Options:\n"
                      "  -q, --quiet        report only errors; no progress on standard error\n"
                      "      --frames N     stop on the N-th frame entered, once it has been\n"
                      "                     drawn and its enterFrame has run (before it ends)\n"
                      "      --png DIR      write the stage of each frame shown, its sprites\n"
                      "                     drawn, as DIR/frame-0001.png, DIR/frame-0002.png, ...\n"
                      "                     (8-bit RGB, the stage's size); DIR must exist. Each\n"
                      "                     frame is written as it stood at its end; the frame\n"
                      "                     the run stopped on, after the texts (--eval, -) ran\n"
                      "      --wav FILE     write the sound heard during the run (every sound\n"
                      "                     channel and playing video mixed) to FILE as a\n"
                      "                     16-bit PCM stereo WAV; it is written beside FILE\n"
                      "                     and takes its place when the run ends (a run that\n"
                      "                     fails leaves FILE as it was); FILE may be neither\n"
                      "                     the movie nor the file --save-as writes\n"
                      "                     at 44,100 Hz; under the simulated clock a movie\n"
                      "                     always gives the same samples; it ends where play\n"
                      "                     stopped (with --frames N, as frame N was entered)\n"
                      "      --trace        print one line per frame shown on standard output:\n"
                      "                     'frame F at T ms', T the time since play began\n"
                      "      --realtime     wait as the movie's tempo asks instead of simulating\n"
                      "                     the clock\n"
                      "      --events FILE  give the movie the user's input written in FILE, one\n"
                      "                     event a line (see Scripted input below)\n"
                      "      --window       show the stage in a window titled with the movie's\n"
                      "                     name, play its sound on the default audio device (one\n"
                      "                     line and no sound when there is none) and give it the\n"
                      "                     user's mouse, wheel (as the Up and Down keys), keys,\n"
                      "                     focus and close; its cursor shows as the movie sets\n"
                      "                     it and an alert also shows in a message box. The\n"
                      "                     clock is real, but with --events it is simulated as\n"
                      "                     headless (--realtime makes it real); --png then\n"
                      "                     writes what the window shows. Closing the window or\n"
                      "                     Ctrl-C stops the movie as a close does. A movie\n"
                      "                     window a script opens is a window of its own\n"
                      "      --scale N      with --window, each stage pixel a square of N x N\n"
                      "                     (1 to 16)\n"
                      "      --record-events FILE  with --window, write what the user did in the\n"
                      "                     --events form, each line with the frame it came in,\n"
                      "                     so that the session replays headless\n"
                      "      --fixed-font   draw all member text in one fixed-metric font (each\n"
                      "                     character but the space a solid 7 x 8 cell on an\n"
                      "                     8-pixel advance, lines 10 high), so that frames do\n"
                      "                     not depend on the fonts installed\n"
                      "      --save-as OUT  once the movie has loaded, save it as OUT in the\n"
                      "                     current stored version (an older movie is rewritten;\n"
                      "                     OUT is replaced only once it has been written whole,\n"
                      "                     and keeps its mode); with texts (--eval, -) the save\n"
                      "                     comes after they have run, so that what they changed\n"
                      "                     is saved. A link is written through to its file; a\n"
                      "                     folder, a device, a FIFO or a file with other hard\n"
                      "                     links is refused (status 1). Without texts the movie\n"
                      "                     is then played only when --frames, --png, --wav or\n"
                      "                     --trace is given too\n"
                      "      --annexes DIR  look for Annexes in DIR too (repeatable); DIR must be\n"
                      "                     a folder that can be read\n"
                      "      --trust-root CERT  check the Annex packages a movie needs against\n"
                      "                     the root certificate CERT (DER) instead of the\n"
                      "                     build's; with neither, no package is fetched. A CERT\n"
                      "                     that is missing, a folder, PEM or no DER certificate\n"
                      "                     is a bad command line\n"
                      "      --accept-packages  install a package that verifies under the root\n"
                      "                     but is not signed by the publisher; without it such\n"
                      "                     a package is refused. A package whose chain is short\n"
                      "                     of the rule (revoked, expired, an issuer that is not\n"
                      "                     a CA) or whose check fails is never installed\n"
                      "      --allow-access  let a movie from an http address reach a local\n"
                      "                     file it asks for (allow once) without a question.\n"
                      "                     Without it the player asks on the terminal: o allows\n"
                      "                     once, a always for this movie (kept in the file\n"
                      "                     Prefs/SecPrefs beside the engine library; deleting\n"
                      "                     it forgets), anything else refuses; with no\n"
                      "                     terminal the access is refused\n"
                      "      --host-kind NAME  the kind of host the engine is told it runs in\n"
                      "                     (the runMode scripts read), in any case; another\n"
                      "                     name is a bad command line. Default: Player, a\n"
                      "                     stand-alone player. Author: an authoring host, whose\n"
                      "                     scripts may make file objects (file(\"name\")) and\n"
                      "                     are told of Annex registration problems. Plugin: a\n"
                      "                     web player (the version reads \"8.5 net\")\n"
                      "  -h, --help         show this help and exit\n"
                      "      --version      show the engine version and exit\n"
                      "      --eval TEXT    evaluate TEXT in the message window (repeatable)\n"
                      "  -                  evaluate standard input: each line, or a block\n"
                      "                     (on ... end, if ... then ... end if, repeat ...\n"
                      "                     end repeat, case ... end case) once it closes; on a\n"
                      "                     terminal a prompt ('> ', '... ' in a block) is shown\n"
                      "                     on standard error\n"
                      "      --script FILE  first compile FILE's handlers, so that the evaluated\n"
                      "                     texts can call them (repeatable); like the texts\n"
                      "                     they are the message window's, in no cast\n"
                      "      --charset SET  utf-8: the texts read (script files, --eval, standard\n"
                      "                     input) are UTF-8, converted to the engine's code\n"
                      "                     page 1252, and what is printed is converted back;\n"
                      "                     a character the code page has no place for is an\n"
                      "                     error. native: the bytes pass as they are.\n"
                      "                     Default: utf-8 when the locale (LC_ALL, LC_CTYPE,\n"
                      "                     LANG) is UTF-8, else native; a script file that\n"
                      "                     starts with a UTF-8 byte-order mark is then read as\n"
                      "                     UTF-8 either way.\n"
                      "      --             end of options: a word after it is the movie\n"
                      "\n"
                      "--eval=TEXT, --script=FILE and --charset=SET are the same as the two-word\n"
                      "forms.\n"
                      "\n"
                      "Scripted input (--events FILE): one event a line, '#' starts a comment,\n"
                      "blank lines are skipped:\n"
                      "  FRAME move X Y        the mouse moves to stage point (X, Y)\n"
                      "  FRAME down X Y        primary button down at (X, Y)\n"
                      "  FRAME up X Y          primary button up at (X, Y)\n"
                      "  FRAME click X Y       down then up at (X, Y)\n"
                      "  FRAME rightclick X Y  secondary button down then up\n"
                      "  FRAME key TEXT        each character of TEXT as key down then key up\n"
                      "                        (UTF-8 under --charset utf-8); TEXT is one word or\n"
                      "                        \"quoted\", with \\\" and \\\\ for a quote and a backslash\n"
                      "  FRAME keyname NAME    Return, Enter, Tab, Backspace, Delete, Escape, Left,\n"
                      "                        Right, Up, Down, Home, End, PageUp or PageDown\n"
                      "  FRAME quit            the user closes the stage window\n"
                      "FRAME is the number of the frame entered (as --trace counts them, from 1):\n"
                      "a line's events are delivered in file order once that frame has been\n"
                      "entered and drawn and before it is left, with the clock's time of that\n"
                      "frame and the modifiers named by the words shift, option, command and\n"
                      "control after the line's other words. The mouse stays where the last\n"
                      "event left it; keys are typed there. A line that does not parse is a bad\n"
                      "command line (status 2, naming the file and line); lines for frames the\n"
                      "run never enters are reported at the end in one line, and the status is 1.\n"
                      "\n"
                      "Examples: snvplay --eval 'put 1 + 2' prints -- 3\n"
                      "          snvplay movie.dir --frames 2 --eval 'put the frame' asks the movie\n"
                      "          snvplay movie.dir --frames 3 --trace prints three frame lines\n"
                      "\n"
                      "Exit status: 0 on success, 1 when the engine fails or a script error\n"
                      "(compile or runtime) occurred, 2 on a bad command line, 130 or 143 when\n"
                      "SIGINT or SIGTERM ended the run.\n";

bool g_quiet = false;
PlayInput g_input; // scripted input (--events)

// ---- Annex folders -------------------------------------------------------------
// With --annexes the player names the Annex folders: first the two the engine
// looks in by itself (the library's folder and its "annexes" folder), then
// each folder given.

std::vector<std::string> g_annexFolders;

bool SetFolder(FileSpec *folder, const std::string &path) {
    return SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, path.c_str()) != 0;
}

// The folders in the order the engine is given them, each once: a folder
// given that is one of the engine's own would load its Annexes twice, and
// every one of them would be a duplicate.
const std::vector<std::string> &AnnexFolderList() {
    static std::vector<std::string> list;
    if (!list.empty()) return list;
    Dl_info info{};
    std::string dir = ".";
    if (dladdr(reinterpret_cast<void *>(&SnvProcByOrdinal), &info) != 0 && info.dli_fname != nullptr) {
        std::string library = info.dli_fname;
        size_t slash = library.rfind('/');
        if (slash != std::string::npos) dir = library.substr(0, slash);
    }
    list = {dir, dir + "/annexes"};
    for (const std::string &given : g_annexFolders) {
        bool seen = false;
        for (const std::string &f : list) seen = seen || SameFileName(f.c_str(), given.c_str());
        if (!seen) list.push_back(given);
    }
    return list;
}

int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    if (n < 0 || folder == nullptr) return 0;
    const std::vector<std::string> &list = AnnexFolderList();
    return static_cast<size_t>(n) < list.size() && SetFolder(folder, list[static_cast<size_t>(n)]);
}

// ---- Annex packages --------------------------------------------------------------
// A movie that needs an Annex the player lacks names its package; the engine
// fetches it, checks it against the trusted root (--trust-root, else the
// build's) and installs it without a question only when the whole check
// passes. A package that verifies but does not pass whole is the player's
// question: headless, it is refused, unless the only fault is the signer's
// name and --accept-packages was given.

const char *g_trustRoot = nullptr;
bool g_acceptPackages = false;

void PackageNotice(SnvWord, const char *line) {
    if (line != nullptr && !g_quiet) std::fprintf(stderr, "snvplay: Annex package: %s\n", line);
}

int32_t PackageQuestion(SnvWord, const SnvPackageQuestion *q) {
    if (q == nullptr) return 0;
    const char *signer = q->text[1] != nullptr && q->text[1][0] != 0 ? q->text[1] : "(no name)";
    const char *why = q->text[8] != nullptr ? q->text[8] : "";
    // Only a question about the signer's name is the user's to wave through:
    // a chain short of the rule (revoked, expired, an issuer that is not a
    // CA) is refused whatever the options.
    if (g_acceptPackages && q->signerError == 0) {
        if (!g_quiet)
            std::fprintf(stderr, "snvplay: Annex package signed by %s accepted (--accept-packages): %s\n", signer, why);
        return 1;
    }
    std::fprintf(stderr, "snvplay: Annex package signed by %s refused: %s%s\n", signer, why,
                 q->signerError == 0 ? " (--accept-packages installs it)" : "");
    return 0;
}

void OfferAnnexFolders(HostRecord &host) {
    if (!g_annexFolders.empty()) host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
    host.word[HR_PACKAGE_TRUST] = reinterpret_cast<SnvWord>(&PackageQuestion);
    host.word[HR_PACKAGE_NOTICE] = reinterpret_cast<SnvWord>(&PackageNotice);
    if (g_trustRoot != nullptr) host.word[HR_PACKAGE_TRUST_ROOT] = reinterpret_cast<SnvWord>(g_trustRoot);
}

// ---- host kind -----------------------------------------------------------------
// The engine asks its host what kind of host it is. An authoring host
// ("Author") lets scripts do what only the author at the machine may (make
// file objects among them); a web player ("Plugin") plays as one. snvplay is
// a stand-alone player; --host-kind names another kind for a run.

const char *g_hostKind = "Player";

void HostKindText(char *buffer, int32_t size) {
    if (buffer != nullptr && size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", g_hostKind);
}

void OfferHostKind(HostRecord &host) { host.word[HR_HOST_KIND] = reinterpret_cast<SnvWord>(&HostKindText); }

// ---- text at the edge --------------------------------------------------------

HostCharset g_charset = HostCharset::kNative;
bool g_charsetFromLocale = true;
int g_inputErrors = 0; // texts the charset could not take

// What the engine gives the user, in the set the user reads.
std::string Outward(const char *text) { return OutwardText(text != nullptr ? text : "", g_charset); }

// A text for the engine; on failure says where (WHERE:LINE), and the text is skipped.
bool Inward(const std::string &in, const char *where, size_t lineNo, std::string *out) {
    std::string why;
    size_t line = 0;
    if (InwardText(in, g_charset, out, &why, &line)) return true;
    std::fflush(stdout);
    std::fprintf(stderr, "snvplay: %s:%zu: %s\n", where, lineNo != 0 ? lineNo : line, why.c_str());
    ++g_inputErrors;
    return false;
}

// A write to standard output that failed (a full disk, a closed descriptor) is an
// error of the run; the first failure's reason is kept for the report.
int g_outputErrno = 0;
bool OutputBroken() {
    if (!std::ferror(stdout)) return false;
    if (g_outputErrno == 0) g_outputErrno = errno != 0 ? errno : EIO;
    return true;
}

void Say(const char *format, const char *arg = "") {
    if (!g_quiet) {
        std::printf(format, arg);
        std::fputc('\n', stdout);
    }
}

template <typename T> T Ordinal(uint32_t n) {
    void *p = SnvProcByOrdinal(n);
    if (p == nullptr) {
        std::fprintf(stderr, "snvplay: the engine lacks export %u\n", n);
        std::exit(1);
    }
    return reinterpret_cast<T>(p);
}

void ObserveFrame();

// The engine's text output (the message window's puts, the trace log) comes
// in pieces, each line end as its own "\n": written as it comes, after the
// trace line of the frame it belongs to.
void TextOutput(const char *piece) {
    if (piece == nullptr) return;
    ObserveFrame();
    std::fputs(Outward(piece).c_str(), stdout);
}

// ---- playing a movie ---------------------------------------------------------------

// One piece of work of the message window, in command-line order.
struct Step {
    enum Kind { kEval, kStdin } kind;
    std::string text;
};

struct PlayOptions {
    const char *movie = nullptr;
    long frames = -1; // -1: until the movie ends
    const char *pngDir = nullptr;
    const char *wavFile = nullptr;
    bool trace = false;
    bool realtime = false;
    bool fixedFont = false;
    const char *saveAs = nullptr;
    bool play = true; // with --save-as: also play
    // Run in the movie's message window once the frames have played.
    const std::vector<const char *> *scripts = nullptr;
    const std::vector<Step> *steps = nullptr;
};

int RunInMovieWindow(PlaybackSession *session, MovieInstance *instance, const PlayOptions &options);

// A counted text of the engine, in the set the user reads.
std::string Pascal(const uint8_t *p) {
    return p != nullptr ? OutwardText(std::string_view(reinterpret_cast<const char *>(p + 1), p[0]), g_charset) : "";
}

struct PlayRun {
    const PlayOptions *options = nullptr;
    EngineMovie *movie = nullptr;
    long shown = 0;        // frames ended so far (movie event 28)
    long entered = 0;      // frames entered (drawn, enterFrame sent) so far
    uint64_t elapsed = 0;  // ms of play before the frame being told
    bool failed = false;   // a PNG could not be written
    bool progress = false; // standard error is a terminal and not quiet
    int scriptErrors = 0;  // errors of the movie's own scripts
    // The trace: a frame's line is printed when the frame is first seen as
    // the current one (before anything its scripts print), or, for an entry
    // that no one saw (a frame that went to itself), when it ends.
    bool playing = false;
    long traced = 0;         // frame entries whose line is printed
    long ended = 0;          // frame entries told ended (movie event 28)
    int32_t tracedFrame = 0; // the frame of the last line
    uint32_t start = 0;      // the clock when the first frame was entered
};
PlayRun g_run;

void TraceLine(int32_t frame) {
    const PlayOptions &o = *g_run.options;
    if (g_run.traced == 0) g_run.start = SnvClockMilliseconds();
    ++g_run.traced;
    g_run.tracedFrame = frame;
    if (o.frames >= 0 && g_run.traced > o.frames) return;
    std::printf("frame %ld at %lu ms\n", static_cast<long>(frame),
                static_cast<unsigned long>(SnvClockMilliseconds() - g_run.start));
}

// A frame other than the last traced one is a new entry. (The same frame
// again is an entry only once its predecessor's end is told: see above.)
void ObserveFrame() {
    if (!g_run.playing || g_run.options == nullptr || !g_run.options->trace) return;
    auto current = reinterpret_cast<decltype(&ApiGetCurrentFrame)>(SnvProcByOrdinal(58));
    int32_t frame = current != nullptr ? current(g_run.movie, nullptr) : 0;
    if (frame <= 0) return;
    if (frame != g_run.tracedFrame) TraceLine(frame);
}

bool g_inMovieWindow = false; // the playing movie's script errors go to the message window's report
int32_t ScriptError(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *message, const uint8_t *line,
                    const uint8_t *detail, int32_t number);

const char *MovieName() { return g_run.options != nullptr ? g_run.options->movie : "the movie"; }

// The member compiled as the movie loads, named in its compile errors ("" none).
std::string g_compilingMember;

// An error of the movie's own scripts while it plays: one line, and play
// goes on (the answer 1), as it would after the user closed an alert.
int32_t PlayScriptError(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *message, const uint8_t *line,
                        const uint8_t *detail, int32_t number) {
    if (g_inMovieWindow) return ScriptError(nullptr, 0, isRuntime, message, line, detail, number);
    ++g_run.scriptErrors;
    std::string text = Pascal(message), value = Pascal(detail), place = Pascal(line);
    std::fflush(stdout);
    if (isRuntime) {
        // The value is named unless the message ends with it already.
        bool named = !value.empty() && text.size() >= value.size() &&
                     text.compare(text.size() - value.size(), value.size(), value) == 0;
        if (!value.empty() && !named) text += ": " + value;
        std::fprintf(stderr, "snvplay: %s: runtime error %d: %s%s%s\n", MovieName(), number, text.c_str(),
                     place.empty() ? "" : ", in ", place.c_str());
    } else {
        // A compile error's detail is its line in the script's text.
        std::fprintf(stderr, "snvplay: %s: compile error %d: %s%s%s%s%s%s\n", MovieName(), number, text.c_str(),
                     g_compilingMember.c_str(), value.empty() ? "" : ", line ", value.c_str(),
                     place.empty() ? "" : ": ", place.c_str());
    }
    return 1;
}

bool WritePng(const char *path, const uint8_t *rgb, int32_t width, int32_t height) {
    FILE *f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = png != nullptr && info != nullptr;
    if (ok && setjmp(png_jmpbuf(png))) ok = false;
    if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                     PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < height; ++y)
            png_write_row(png, const_cast<png_bytep>(rgb + static_cast<size_t>(y) * 3 * static_cast<size_t>(width)));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png != nullptr ? &png : nullptr, info != nullptr ? &info : nullptr);
    if (std::fclose(f) != 0) ok = false;
    return ok;
}

// The stage as it is after the frame was drawn.
bool WriteStage(long number) {
    auto image = reinterpret_cast<decltype(&ApiGetStageImage)>(SnvProcByOrdinal(106));
    void *offscreen = nullptr;
    if (image != nullptr) image(g_run.movie, &offscreen);
    int32_t width = 0, height = 0;
    if (offscreen == nullptr || !SnvImageSize(offscreen, &width, &height)) {
        std::fprintf(stderr, "snvplay: %s: the engine gives no stage image to write\n", g_run.options->pngDir);
        return false;
    }
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    if (!SnvImageToRGB(offscreen, rgb.data(), rgb.size())) return false;
    // In a window the frame written is what the window shows.
    if (g_input.windowAsked() && !g_input.ShowAndReadBack(&rgb, width, height)) {
        std::fprintf(stderr, "snvplay: %s: cannot read the frame back from the window\n", g_run.options->pngDir);
        return false;
    }
    char path[4096];
    std::snprintf(path, sizeof path, "%s/frame-%04ld.png", g_run.options->pngDir, number);
    if (!WritePng(path, rgb.data(), width, height)) {
        std::fprintf(stderr, "snvplay: %s: cannot write the frame: %s\n", path,
                     std::strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}

// The counter on a terminal: the frames shown, of how many when --frames
// gives the total, and the rate of play in frames a second of the movie's time.
void ShowProgress(long frames, bool last) {
    const PlayOptions &o = *g_run.options;
    char total[48] = "", rate[48] = "";
    if (o.frames > 0) std::snprintf(total, sizeof total, " of %ld", o.frames);
    if (g_run.elapsed > 0)
        std::snprintf(rate, sizeof rate, ", %.1f a second",
                      static_cast<double>(g_run.shown) * 1000.0 / static_cast<double>(g_run.elapsed));
    std::fprintf(stderr, "\rsnvplay: %ld%s frames%s%s", frames, total, rate, last ? "\n" : "");
}

// Movie event 28 ends a frame with {frame, its duration}: the frame has been
// shown, and its stage is written as it stood at its end.
void PlayMovieEvent(EngineMovie *, void *player, int32_t code, const intptr_t *data) {
    if (player != nullptr || code != 28 || data == nullptr || g_run.failed) return;
    const PlayOptions &o = *g_run.options;
    if (o.frames >= 0 && g_run.shown >= o.frames) return;
    ++g_run.shown;
    if (o.trace && ++g_run.ended > g_run.traced) {
        // An entry no one saw (a frame that went to itself): its line comes
        // late rather than never, with the time the frames before it took.
        ++g_run.traced;
        g_run.tracedFrame = static_cast<int32_t>(data[0]);
        std::printf("frame %ld at %llu ms\n", static_cast<long>(data[0]),
                    static_cast<unsigned long long>(g_run.elapsed));
    }
    g_run.elapsed += static_cast<uint64_t>(data[1] > 0 ? data[1] : 0);
    if (o.pngDir != nullptr && !WriteStage(g_run.shown)) g_run.failed = true;
    if (g_run.progress && g_run.shown % 100 == 0) ShowProgress(g_run.shown, false);
}

// Saves the loaded movie as `out` through export 121; a relative name is
// taken in the current folder, as a user means it.
bool SaveMovieAs(PlaybackSession &session, EngineMovie *movie, const char *out) {
    std::string path = out;
    if (!path.empty() && path[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr) {
            std::fprintf(stderr, "snvplay: cannot save %s: %s\n", out, std::strerror(errno));
            return false;
        }
        path = std::string(cwd) + "/" + path;
    }
    FileSpec spec{};
    if (!SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str())) {
        std::fprintf(stderr, "snvplay: cannot save %s: the path is too long\n", out);
        return false;
    }
    if (Ordinal<decltype(&ApiSaveMovie)>(121)(movie, &spec, 0, 0) == 1) return true;
    char text[256] = {0};
    Ordinal<decltype(&TakeSessionError)>(120)(reinterpret_cast<EngineSession *>(session.word[PS_ENGINE_SESSION]), text,
                                              sizeof text);
    std::fprintf(stderr, "snvplay: cannot save %s: %s\n", out,
                 text[0] != 0 ? Outward(text).c_str() : "the engine gave no reason");
    return false;
}

// A script member the movie holds as text alone (saved without its compiled
// script, or one that did not compile when it was saved) is compiled as the
// movie loads: its compile error is then told, one line with the member and
// the line, and a script that compiles runs as its text says.
void CompileTextOnlyScripts(PlaybackSession &session, EngineMovie *movie) {
    StageContext *stage = Ordinal<decltype(&GetMovieStageContext)>(118)(movie);
    auto castEntry = Ordinal<decltype(&ApiGetMovieCastEntry)>(364);
    auto libProp = Ordinal<decltype(&GetCastLibProp)>(347);
    auto memberProp = Ordinal<decltype(&GetMemberProp)>(294);
    auto compile = Ordinal<decltype(&CompileScriptMember)>(890);
    // The movie's casts in its own order: its castLib numbers, as its scripts and errors name them.
    for (int32_t index = 1, lib; stage != nullptr && (lib = castEntry(movie, nullptr, index)) > 0; ++index) {
        SnvWord record[4] = {};
        if (libProp(&session, lib, 3, record) != 1) continue; // its last member
        const auto last = static_cast<uint32_t>(record[0]);
        for (uint32_t n = 1; n <= last && n < 32000; ++n) {
            const uint32_t ref = static_cast<uint32_t>(lib) | n << 16;
            SnvMemberValue v{};
            if (memberProp(movie, nullptr, ref, 2, &v) != 1 || v.word[0] != 11) continue; // a script member
            if (memberProp(movie, nullptr, ref, 36, &v) != 1 || v.word[0] != 0) continue; // compiled already
            char text[2];
            v = SnvMemberValue{};
            v.word[0] = reinterpret_cast<SnvWord>(text);
            v.word[1] = sizeof text;
            if (memberProp(movie, nullptr, ref, 37, &v) != 1 || text[0] == 0) continue; // no text to compile
            char name[256] = "";
            v = SnvMemberValue{};
            v.word[0] = reinterpret_cast<SnvWord>(name);
            v.word[1] = sizeof name;
            memberProp(movie, nullptr, ref, 1, &v);
            g_compilingMember = ", member " + std::to_string(n) + " of castLib " + std::to_string(index) +
                                (name[0] != 0 ? " (\"" + Outward(name) + "\")" : "");
            compile(stage, ref);
            g_compilingMember.clear();
        }
    }
}

// Why the system would not open PATH for reading, or "" when it would.
std::string SystemReason(const char *path) {
    struct stat st {};
    if (stat(path, &st) != 0) return std::strerror(errno);
    if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
    if (access(path, R_OK) != 0) return std::strerror(errno);
    return "";
}

int PlayMovie(const PlayOptions &options) {
    // A file that may not be written is told before anything plays.
    std::string why;
    if (options.saveAs != nullptr && !CheckWritableFile(options.saveAs, &why)) {
        std::fprintf(stderr, "snvplay: cannot save %s: it %s\n", options.saveAs, why.c_str());
        return 1;
    }
    if (options.wavFile != nullptr && !CheckWritableFile(options.wavFile, &why)) {
        std::fprintf(stderr, "snvplay: %s: cannot write the sound: it %s\n", options.wavFile, why.c_str());
        return 1;
    }
    HostRecord host{};
    host.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&TextOutput);
    host.word[HR_MOVIE_EVENT] = reinterpret_cast<SnvWord>(&PlayMovieEvent);
    host.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&PlayScriptError);
    OfferAnnexFolders(host);
    OfferHostKind(host);
    OfferAccessPrompt(host, options.movie, g_quiet);
    g_input.OfferWindowHooks(host);
    HostPlayer player;
    if (!Ordinal<decltype(&InitPlayer)>(80)(&player, nullptr, host.word)) {
        std::fprintf(stderr, "snvplay: the engine could not start its player\n");
        return 1;
    }
    PlaybackSession session;
    if (!Ordinal<decltype(&OpenSession)>(82)(&session, &player, 0)) {
        std::fprintf(stderr, "snvplay: the engine could not open a session\n");
        Ordinal<decltype(&PlayerShutdown)>(81)(&player);
        return 1;
    }
    int status = 0;
    int32_t code = 0;
    char text[256] = {0};
    MovieInstance instance{};
    if (Ordinal<decltype(&MovieInstanceCreate)>(84)(&instance, &session, g_input.StageWindow(), 0, &code, text,
                                                    sizeof text) != 1) {
        std::fprintf(stderr, "snvplay: the engine could not make a movie: error %d: %s\n", code, Outward(text).c_str());
        status = 1;
    } else {
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        g_run = PlayRun{};
        g_run.options = &options;
        g_run.movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        g_run.progress = !g_quiet && isatty(STDERR_FILENO);
        if (!options.realtime) SnvClockSimulate(1);
        if (options.fixedFont) SnvTextFontsFixed(1);
        // The sound is written beside its file and moved over it when the
        // run ends: a run that fails leaves the file there was.
        PendingFile wav;
        std::string wavWhy;
        if (options.wavFile != nullptr &&
            (!wav.Begin(options.wavFile, &wavWhy) || !SnvSoundOutputOpen(wav.TempPath()))) {
            if (wavWhy.empty()) wavWhy = std::strerror(errno != 0 ? errno : EIO);
            std::fprintf(stderr, "snvplay: %s: cannot write the sound: %s\n", options.wavFile, wavWhy.c_str());
            Ordinal<decltype(&MovieInstanceDispose)>(85)(&instance, 1);
            if (!options.realtime) SnvClockSimulate(0);
            Ordinal<decltype(&CloseSession)>(83)(&session);
            Ordinal<decltype(&PlayerShutdown)>(81)(&player);
            return 1;
        }
        FileSpec spec{};
        // An http or https address is a network location: the movie plays as its bytes arrive.
        const bool byAddress =
            strncasecmp(options.movie, "http://", 7) == 0 || strncasecmp(options.movie, "https://", 8) == 0;
        if (!SnvFileSpecFromPath(&spec, byAddress ? SNV_LOCATION_NETWORK : SNV_LOCATION_LOCAL, options.movie)) {
            std::fprintf(stderr, "snvplay: cannot load %s: the name is too long\n", options.movie);
            Ordinal<decltype(&MovieInstanceDispose)>(85)(&instance, 1);
            if (!options.realtime) SnvClockSimulate(0);
            Ordinal<decltype(&CloseSession)>(83)(&session);
            Ordinal<decltype(&PlayerShutdown)>(81)(&player);
            return 1;
        }
        // With texts to run the movie is saved once they have run, so that what they change is saved.
        const bool saveAfterTexts = options.steps != nullptr && !options.steps->empty();
        auto load = Ordinal<decltype(&MovieInstanceLoad)>(88);
        auto tick = Ordinal<decltype(&MovieInstanceTick)>(97);
        int32_t loaded = load(&instance, &spec, 0, &code, text, sizeof text, 0, 0);
        // A file that is still arriving is asked for again until it is there;
        // bytes from the network come in real time whatever the player's clock.
        for (long tries = 0; loaded == 2 && tries < 100000; ++tries) {
            if (options.realtime || byAddress) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            else SnvClockAdvance(10);
            loaded = load(&instance, &spec, 0, &code, text, sizeof text, 0, 0);
        }
        if (loaded == 1) {
            CompileTextOnlyScripts(session, g_run.movie);
            if (g_run.scriptErrors != 0) status = 1;
        }
        char netWhy[512] = {};
        if (loaded != 1 && byAddress && SnvNetFailure(options.movie, netWhy, sizeof netWhy) != 0 && netWhy[0] != 0) {
            // The engine's own text only repeats the address: the transfer's reason says what went wrong.
            std::fprintf(stderr, "snvplay: cannot load %s: %s\n", options.movie, Outward(netWhy).c_str());
            status = 1;
        } else if (loaded != 1) {
            // The engine's text for a file it cannot open only repeats the name: the system says why.
            std::string reason = byAddress ? std::string() : SystemReason(options.movie);
            std::fprintf(stderr, "snvplay: cannot load %s: %s\n", options.movie,
                         !reason.empty() ? reason.c_str()
                         : text[0] != 0  ? Outward(text).c_str()
                                         : "the engine gave no reason");
            status = 1;
        } else if (options.saveAs != nullptr && !saveAfterTexts && !SaveMovieAs(session, g_run.movie, options.saveAs)) {
            status = 1;
        } else if (options.play) {
            Ordinal<decltype(&MovieInstancePreload)>(90)(&instance, &code, text, sizeof text);
            // The movie starts on its first frame with prepareMovie and startMovie.
            g_run.playing = true;
            // The window opens before the first frame is entered, so that its
            // opening takes nothing from that frame's time on a real clock.
            if (!g_input.Begin(g_run.movie, options.movie)) g_run.failed = true;
            Ordinal<decltype(&MovieInstancePlaySync)>(89)(&instance, 1);
            // With --frames N the movie holds on the N-th frame it enters, once
            // that frame is drawn and its enterFrame has run: the texts then
            // see that frame, and its end (exitFrame, the move on) never comes.
            // Scripted input holds the movie the same way on each frame a line
            // names, until the line's events have been delivered.
            auto entered = Ordinal<decltype(&MovieInstanceFramesEntered)>(4141);
            g_run.entered = entered(&instance, g_input.HoldAt(options.frames));
            Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
            while (!g_run.failed && EndSignal() == 0 && (options.frames < 0 || g_run.entered < options.frames)) {
                uint32_t wait = 0;
                int32_t r = tick(&instance, 0, &wait, &code, text, sizeof text);
                g_run.entered = entered(&instance, g_input.HoldAt(options.frames));
                if (r == 0) break;
                ObserveFrame(); // a frame entered without a word printed
                g_input.FramesEntered(&session, &instance, g_run.entered);
                g_run.entered = entered(&instance, g_input.HoldAt(options.frames));
                if (Ordinal<decltype(&MovieInstanceTakeRequest)>(94)(&instance) != 0) break;
                if (options.frames >= 0 && g_run.entered >= options.frames) break;
                g_input.Wait(&session, &instance, g_run.entered, wait, options.realtime);
            }
            // What the last tick posted is told now.
            Ordinal<decltype(&EngineServiceTick)>(107)(g_run.movie);
            g_run.playing = false;
            // The frame held on has been shown though it has not ended.
            if (g_run.progress && g_run.shown >= 100)
                ShowProgress(std::max(g_run.shown, static_cast<long>(g_run.entered)), true);
            if (g_run.failed || g_run.scriptErrors != 0 || !g_input.Finish()) status = 1;
            if (saveAfterTexts && EndSignal() == 0 && RunInMovieWindow(&session, &instance, options) != 0) status = 1;
            if (saveAfterTexts && options.saveAs != nullptr && EndSignal() == 0 &&
                !SaveMovieAs(session, g_run.movie, options.saveAs))
                status = 1;
            // The frame the run stopped on has not ended: its stage is
            // written now, after the texts, so that it shows what they did.
            if (options.pngDir != nullptr && !g_run.failed && g_run.entered > g_run.shown &&
                (options.frames < 0 || g_run.shown < options.frames) && !WriteStage(g_run.shown + 1))
                status = 1;
        }
        // The sound ends where the run ends.
        if (options.wavFile != nullptr) {
            if (!SnvSoundOutputClose()) {
                std::fprintf(stderr, "snvplay: %s: cannot write the sound: %s\n", options.wavFile,
                             std::strerror(errno != 0 ? errno : EIO));
                status = 1;
            } else if (loaded == 1 && !wav.Commit(&wavWhy)) { // a movie that did not load leaves the file there was
                std::fprintf(stderr, "snvplay: %s: cannot write the sound: %s\n", options.wavFile, wavWhy.c_str());
                status = 1;
            }
        }
        Ordinal<decltype(&MovieInstanceDispose)>(85)(&instance, 1);
        if (!options.realtime) SnvClockSimulate(0);
    }
    Ordinal<decltype(&CloseSession)>(83)(&session);
    Ordinal<decltype(&PlayerShutdown)>(81)(&player);
    return status;
}

// Without a movie: the engine brought up and down again, each step reported.
int RunLifecycle(const char *movie) {
    auto initPlayer = Ordinal<decltype(&InitPlayer)>(80);
    auto shutdown = Ordinal<decltype(&PlayerShutdown)>(81);
    auto openSession = Ordinal<decltype(&OpenSession)>(82);
    auto closeSession = Ordinal<decltype(&CloseSession)>(83);
    auto takeError = Ordinal<decltype(&TakeSessionError)>(120);

    HostRecord host{};
    host.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&TextOutput);
    OfferAnnexFolders(host);
    OfferHostKind(host);
    HostPlayer player;
    if (!initPlayer(&player, nullptr, host.word)) {
        std::fprintf(stderr, "snvplay: the engine could not start its player\n");
        return 1;
    }
    Say("player initialised");

    PlaybackSession session;
    if (!openSession(&session, &player, 0)) {
        std::fprintf(stderr, "snvplay: the engine could not open a session\n");
        shutdown(&player);
        return 1;
    }
    Say("session opened (safe player: %s)", session.word[PS_SAFE_PLAYER] ? "yes" : "no");

    int status = 0;
    (void)movie;

    char text[256];
    int32_t code = takeError(reinterpret_cast<EngineSession *>(session.word[PS_ENGINE_SESSION]), text, sizeof text);
    if (code != 0) std::fprintf(stderr, "snvplay: engine error %d: %s\n", code, text);

    closeSession(&session);
    Say("session closed");
    shutdown(&player);
    Say("player shut down");
    return status;
}

// ---- the message window --------------------------------------------------------

int g_scriptErrors = 0;

struct ErrorReport {
    int32_t isRuntime, number;
    std::string message, line, detail;
};
// Where the text being compiled came from, for compile errors: a script
// file, "--eval" or "<stdin>", and what to add to the engine's line numbers.
std::string g_source;
int g_lineBase = 0;
// The player's members and what the user calls them, for runtime errors.
PlaceNames g_place;
// Handler names of script files that did not compile, with their file: a call
// of one of them is told so, rather than that no such handler exists.
std::vector<std::pair<std::string, std::string>> g_lostHandlers;

bool SameName(const std::string &a, const std::string &b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The handler names a script text declares: the word after `on` at the start of a line.
std::vector<std::string> DeclaredHandlers(const std::string &text) {
    std::vector<std::string> names;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\r')) {
        std::istringstream words(line);
        std::string on, name;
        if (words >> on >> name && SameName(on, "on")) names.push_back(name.substr(0, name.find('(')));
    }
    return names;
}

// A text that starts with `on` defines handlers; any other is statements.
bool DefinesHandlers(const std::string &text) {
    std::istringstream words(text);
    std::string first;
    return words >> first && SameName(first, "on");
}

// While a statement text is tried, its compile errors are held back: the text
// may still be an expression.
bool g_holdReports = false;
std::vector<ErrorReport> g_held;

void PrintReport(const ErrorReport &r) {
    ++g_scriptErrors;
    std::fflush(stdout);
    if (!r.isRuntime) {
        const std::string &message = r.message;
        int line = std::atoi(r.detail.c_str()) + g_lineBase;
        std::string where = line > 0 ? g_source + ":" + std::to_string(line) : g_source;
        std::fprintf(stderr, "snvplay: %s: compile error %d: %s\n", where.c_str(), r.number, message.c_str());
        if (!r.line.empty()) std::fprintf(stderr, "  in: %s\n", r.line.c_str());
        return;
    }
    // A symbol's detail is its name after '#'; a message may end in it already.
    std::string name = !r.detail.empty() && r.detail[0] == '#' ? r.detail.substr(1) : r.detail;
    if (r.number == 4)
        for (const auto &[handler, path] : g_lostHandlers)
            if (SameName(handler, name)) {
                std::fprintf(stderr, "snvplay: runtime error 4: %s: the script %s did not compile\n", name.c_str(),
                             path.c_str());
                return;
            }
    bool named = !name.empty() && r.message.size() >= name.size() &&
                 r.message.compare(r.message.size() - name.size(), name.size(), name) == 0;
    const std::string place = UserPlace(r.line, g_place);
    std::fprintf(stderr, "snvplay: runtime error %d: %s%s%s%s%s\n", r.number, r.message.c_str(),
                 r.detail.empty() || named ? "" : ": ", r.detail.empty() || named ? "" : r.detail.c_str(),
                 place.empty() ? "" : ", in ", place.c_str());
}

void WindowOutput(const char *text) {
    if (text != nullptr) std::fputs(Outward(text).c_str(), stdout);
}

int32_t ScriptError(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *message, const uint8_t *line,
                    const uint8_t *detail, int32_t number) {
    ErrorReport r{isRuntime, number, Pascal(message), Pascal(line), Pascal(detail)};
    if (g_holdReports && !isRuntime) g_held.push_back(r);
    else PrintReport(r);
    return 1; // go on with the next text
}

// Parlo ends lines with CR: LF and CRLF become CR.
std::string ParloLines(const std::string &in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') continue;
        out += in[i] == '\n' ? '\r' : in[i];
    }
    return out;
}

bool Blank(const std::string &s) { return s.find_first_not_of(" \t\r\n") == std::string::npos; }

class MessageWindow {
public:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    PlaybackSession *sessionIn = &session; // the session whose errors are read
    bool playerUp = false, sessionUp = false, movieUp = false;

    // The message window of a movie that plays: its texts run in that movie.
    void Attach(PlaybackSession *playing, MovieInstance *playingInstance) {
        sessionIn = playing;
        attached = playingInstance;
    }

    bool Open() {
        HostRecord host{};
        host.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&WindowOutput);
        host.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&ScriptError);
        OfferAnnexFolders(host);
        OfferHostKind(host);
        playerUp = Ordinal<decltype(&InitPlayer)>(80)(&player, nullptr, host.word) == 1;
        if (!playerUp) return Fail("the engine could not start its player");
        sessionUp = Ordinal<decltype(&OpenSession)>(82)(&session, &player, 0) == 1;
        if (!sessionUp) return Fail("the engine could not open a session");
        int32_t code = 0;
        char text[256] = "";
        movieUp = Ordinal<decltype(&MovieInstanceCreate)>(84)(&instance, &session, 0, 0, &code, text, sizeof text) == 1;
        if (!movieUp) {
            std::fprintf(stderr, "snvplay: the engine could not make a movie: error %d: %s\n", code, text);
            return false;
        }
        return true;
    }

    ~MessageWindow() {
        if (movieUp) Ordinal<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        if (sessionUp) Ordinal<decltype(&CloseSession)>(83)(&session);
        if (playerUp) Ordinal<decltype(&PlayerShutdown)>(81)(&player);
    }

    // The file's handlers become the message window's, for every text after
    // it; like the texts' own, they belong to no cast, so no save writes them.
    bool CompileScriptFile(const char *path) {
        std::string text, why;
        if (!ReadScriptFile(path, g_charset, g_charsetFromLocale, &text, &why)) {
            std::fprintf(stderr, "snvplay: %s\n", why.c_str());
            return false;
        }
        text = ParloLines(text);
        int errorsBefore = g_scriptErrors;
        g_source = path;
        g_lineBase = 0;
        if (AddHandlers(text, path, 0)) return true;
        if (Blank(text)) return true; // an empty file holds no handlers, and that is no error
        if (g_scriptErrors == errorsBefore) {
            std::fprintf(stderr, "snvplay: %s: the script did not compile\n", path);
            ++g_scriptErrors;
        }
        for (const std::string &name : DeclaredHandlers(text)) g_lostHandlers.emplace_back(name, path);
        return false;
    }

    // Evaluates one text as the message window does. A text that starts
    // with `on` defines handlers for the texts after it; any other runs as
    // statements (put 1 + 2), and one that does not compile as statements
    // is evaluated as an expression and its value printed. source and
    // firstLine say where the text came from, for errors.
    bool Evaluate(const std::string &line, const char *source, int firstLine) {
        const std::string text = ParloLines(line);
        g_source = source;
        g_lineBase = firstLine - 1;
        if (DefinesHandlers(text)) return AddHandlers(text, source, g_lineBase);
        g_place.evalSource = source;
        g_place.evalLineBase = g_lineBase;
        g_held.clear();
        g_holdReports = true;
        const int32_t compiled = SnvWindowText(Instance(), 0, text.c_str());
        g_holdReports = false;
        std::fflush(stdout);
        if (compiled == 1) {
            g_held.clear();
            return true;
        }
        std::string value;
        // A void value with compile errors held is no expression either.
        if (Run(text, &value) && !(value == "<Void>" && !g_held.empty())) {
            std::printf("-- %s\n", Outward(value.c_str()).c_str());
            return true;
        }
        for (const ErrorReport &r : g_held) PrintReport(r);
        if (g_held.empty()) {
            // No script error: the engine itself failed, and says why in its session error.
            char why[256] = "";
            auto *engine = reinterpret_cast<EngineSession *>(sessionIn->word[PS_ENGINE_SESSION]);
            int32_t code = Ordinal<decltype(&TakeSessionError)>(120)(engine, why, sizeof why);
            if (code != 0)
                std::fprintf(stderr, "snvplay: %s:%d: cannot evaluate: engine error %d: %s\n", source, firstLine, code,
                             why);
            else std::fprintf(stderr, "snvplay: %s:%d: cannot evaluate the text\n", source, firstLine);
            ++g_scriptErrors;
        }
        g_held.clear();
        return false;
    }

private:
    MovieInstance *attached = nullptr; // the playing movie's instance, when attached

    MovieInstance *Instance() { return attached != nullptr ? attached : &instance; }

    // Handlers of a text or file, named for runtime errors by where they were written.
    bool AddHandlers(const std::string &text, const std::string &source, int lineBase) {
        const bool compiled = SnvWindowText(Instance(), 1, text.c_str()) == 1;
        std::fflush(stdout);
        if (compiled)
            for (const std::string &name : DeclaredHandlers(text)) g_place.handlers.push_back({name, source, lineBase});
        return compiled;
    }

    // Runs a text through the message window's evaluation; its printed value into *value.
    bool Run(const std::string &text, std::string *value) {
        SnvHandle out = nullptr;
        int errorsBefore = g_scriptErrors;
        // The text runs with the instance's movie made current, so that its
        // handlers (and the window's) are found.
        int32_t ok = Ordinal<decltype(&MovieInstanceRunText)>(93)(Instance(), 1, text.c_str(), &out);
        if (ok && value != nullptr && out != nullptr) {
            const char *p = static_cast<const char *>(SnvHandleLock(out));
            size_t n = SnvHandleSize(out);
            value->assign(p, strnlen(p, n));
            SnvHandleUnlock(out);
        }
        SnvHandleDispose(out);
        std::fflush(stdout);
        return ok != 0 && (value == nullptr || g_scriptErrors == errorsBefore);
    }

    static bool Fail(const char *why) {
        std::fprintf(stderr, "snvplay: %s\n", why);
        return false;
    }
};

int RunSteps(MessageWindow &window, const std::vector<const char *> &scripts, const std::vector<Step> &steps);

int RunMessageWindow(const std::vector<const char *> &scripts, const std::vector<Step> &steps) {
    MessageWindow window;
    if (!window.Open()) return 1;
    return RunSteps(window, scripts, steps);
}

int RunInMovieWindow(PlaybackSession *session, MovieInstance *instance, const PlayOptions &options) {
    MessageWindow window;
    window.Attach(session, instance);
    g_inMovieWindow = true;
    int status = RunSteps(window, *options.scripts, *options.steps);
    g_inMovieWindow = false;
    return status;
}

int RunSteps(MessageWindow &window, const std::vector<const char *> &scripts, const std::vector<Step> &steps) {
    for (const char *path : scripts)
        if (!window.CompileScriptFile(path) && g_scriptErrors == 0) return 1;
    std::string text;
    int evals = 0;
    for (const Step &step : steps) {
        if (OutputBroken() || EndSignal() != 0) break;
        if (step.kind == Step::kEval) {
            // Each --eval text is known by its number among them.
            const std::string name = "--eval text " + std::to_string(++evals);
            if (Inward(step.text, name.c_str(), 0, &text)) window.Evaluate(text, name.c_str(), 1);
            continue;
        }
        // A block is read whole before it is compiled; on a terminal a
        // prompt asks for each line ("..." while a block is open).
        const bool prompt = isatty(STDIN_FILENO) != 0;
        BlockReader reader;
        std::string line, block;
        size_t first = 0;
        for (size_t lineNo = 1; !OutputBroken() && EndSignal() == 0; ++lineNo) {
            if (prompt) {
                std::fflush(stdout);
                std::fputs(reader.Open() ? "... " : "> ", stderr);
            }
            if (!std::getline(std::cin, line)) break;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!reader.Open() && Blank(line)) continue;
            if (reader.Take(line, lineNo, &block, &first) && Inward(block, "standard input", first, &text))
                window.Evaluate(text, "standard input", static_cast<int>(first));
        }
        if (prompt && EndSignal() == 0) std::fputc('\n', stderr);
        // A block the input left open is compiled as it is: its compile error says what is missing.
        if (EndSignal() == 0 && reader.Rest(&block, &first) && Inward(block, "standard input", first, &text))
            window.Evaluate(text, "standard input", static_cast<int>(first));
    }
    std::fflush(stdout);
    return g_scriptErrors != 0 || g_inputErrors != 0 ? 1 : 0;
}

// An option that takes a value, as "--name VALUE" or "--name=VALUE": the
// value, or null when A is not that option. *i moves past a separate value.
const char *OptionValue(const char *name, int argc, char **argv, int *i, bool *missing) {
    const char *a = argv[*i];
    size_t n = std::strlen(name);
    if (std::strncmp(a, name, n) != 0) return nullptr;
    if (a[n] == '=') return a + n + 1;
    if (a[n] != 0) return nullptr;
    if (*i + 1 >= argc) {
        *missing = true;
        return nullptr;
    }
    return argv[++*i];
}

int RunPlayer(int argc, char **argv) {
    const char *movie = nullptr;
    std::vector<const char *> scripts;
    std::vector<Step> steps;
    const char *charsetName = nullptr;
    const char *eventsFile = nullptr;
    const char *recordFile = nullptr;
    bool window = false;
    int32_t scale = 0;
    PlayOptions play;
    bool playOption = false;
    bool saveOption = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        bool missing = false;
        const char *value = nullptr;
        if (!optionsEnded && a[0] == '-' && a[1] == '-') {
            for (const char *name :
                 {"--eval", "--script", "--charset", "--frames", "--png", "--save-as", "--wav", "--annexes",
                  "--trust-root", "--host-kind", "--events", "--scale", "--record-events"}) {
                value = OptionValue(name, argc, argv, &i, &missing);
                if (missing) {
                    std::fprintf(stderr, "snvplay: %s needs an argument\nTry 'snvplay --help'.\n", name);
                    return 2;
                }
                if (value == nullptr) continue;
                // An unset variable in "--png $DIR" must not mean the root folder.
                if (value[0] == 0 &&
                    (std::strcmp(name, "--png") == 0 || std::strcmp(name, "--wav") == 0 ||
                     std::strcmp(name, "--save-as") == 0 || std::strcmp(name, "--script") == 0 ||
                     std::strcmp(name, "--events") == 0 || std::strcmp(name, "--record-events") == 0)) {
                    std::fprintf(stderr, "snvplay: %s needs a path, not an empty word\n", name);
                    return 2;
                }
                if (std::strcmp(name, "--eval") == 0) steps.push_back({Step::kEval, value});
                else if (std::strcmp(name, "--script") == 0) scripts.push_back(value);
                else if (std::strcmp(name, "--charset") == 0) charsetName = value;
                else if (std::strcmp(name, "--annexes") == 0 || std::strcmp(name, "--trust-root") == 0) {
                    const bool annexes = name[2] == 'a';
                    std::string why;
                    if (!(annexes ? CheckAnnexFolder(value, &why) : CheckTrustRoot(value, &why))) {
                        std::fprintf(stderr, "snvplay: %s '%s': %s\nTry 'snvplay --help'.\n", name, value, why.c_str());
                        return 2;
                    }
                    if (annexes) g_annexFolders.push_back(value);
                    else g_trustRoot = value;
                } else if (std::strcmp(name, "--host-kind") == 0) {
                    g_hostKind = KnownHostKind(value);
                    if (g_hostKind == nullptr) {
                        std::fprintf(stderr,
                                     "snvplay: --host-kind '%s' is no host kind: Player, Author or Plugin\nTry "
                                     "'snvplay --help'.\n",
                                     value);
                        return 2;
                    }
                } else if (std::strcmp(name, "--events") == 0) {
                    eventsFile = value;
                    playOption = true;
                } else if (std::strcmp(name, "--record-events") == 0) {
                    recordFile = value;
                } else if (std::strcmp(name, "--scale") == 0) {
                    char *end = nullptr;
                    errno = 0;
                    long n = std::strtol(value, &end, 10);
                    if (value[0] == 0 || *end != 0 || errno != 0 || n < 1 || n > 16) {
                        std::fprintf(
                            stderr,
                            "snvplay: --scale needs a whole number from 1 to 16, not '%s'\nTry 'snvplay --help'.\n",
                            value);
                        return 2;
                    }
                    scale = static_cast<int32_t>(n);
                } else if (std::strcmp(name, "--png") == 0) {
                    play.pngDir = value;
                    playOption = true;
                } else if (std::strcmp(name, "--save-as") == 0) {
                    play.saveAs = value;
                    saveOption = true;
                } else if (std::strcmp(name, "--wav") == 0) {
                    play.wavFile = value;
                    playOption = true;
                } else {
                    char *end = nullptr;
                    errno = 0;
                    long n = std::strtol(value, &end, 10);
                    if (value[0] == 0 || *end != 0 || errno != 0 || n < 0) {
                        std::fprintf(stderr,
                                     "snvplay: --frames needs a count of frames, not '%s'\nTry 'snvplay --help'.\n",
                                     value);
                        return 2;
                    }
                    play.frames = n;
                    playOption = true;
                }
                break;
            }
            if (value != nullptr) continue;
        }
        if (!optionsEnded && std::strcmp(a, "--") == 0) {
            optionsEnded = true;
            continue;
        }
        if (std::strcmp(a, "-") == 0) {
            steps.push_back({Step::kStdin, {}});
            continue;
        }
        if (optionsEnded) {
            // after "--" every word is the movie
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (std::strcmp(a, "--version") == 0) {
            auto version = Ordinal<decltype(&GetEngineVersionText)>(59);
            char text[8] = {0};
            version(text);
            std::printf("snvplay (Scenova engine %s)\n", text);
            return 0;
        } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
            g_quiet = true;
            continue;
        } else if (std::strcmp(a, "--trace") == 0) {
            play.trace = playOption = true;
            continue;
        } else if (std::strcmp(a, "--realtime") == 0) {
            play.realtime = playOption = true;
            continue;
        } else if (std::strcmp(a, "--window") == 0) {
            window = playOption = true;
            continue;
        } else if (std::strcmp(a, "--accept-packages") == 0) {
            g_acceptPackages = true;
            continue;
        } else if (std::strcmp(a, "--allow-access") == 0) {
            AllowAccessWithoutAsking(true);
            continue;
        } else if (std::strcmp(a, "--fixed-font") == 0) {
            play.fixedFont = playOption = true;
            continue;
        } else if (a[0] == '-' && a[1] != 0) {
            std::fprintf(stderr, "snvplay: unknown option '%s'\nTry 'snvplay --help'.\n", a);
            return 2;
        }
        if (movie != nullptr) {
            std::fprintf(stderr, "snvplay: only one movie may be given\nTry 'snvplay --help'.\n");
            return 2;
        }
        if (a[0] == 0) {
            std::fprintf(stderr, "snvplay: the movie's name is an empty word\nTry 'snvplay --help'.\n");
            return 2;
        }
        movie = a;
    }
    if (charsetName != nullptr) {
        if (!CharsetFromName(charsetName, &g_charset)) {
            std::fprintf(stderr, "snvplay: unknown character set '%s' (utf-8 or native)\nTry 'snvplay --help'.\n",
                         charsetName);
            return 2;
        }
        g_charsetFromLocale = false;
    } else {
        g_charset = CharsetFromLocale();
    }
    if (movie == nullptr && (playOption || saveOption)) {
        std::fprintf(stderr, "snvplay: --frames, --png, --wav, --trace, --realtime, --fixed-font, --events, --window "
                             "and --save-as need a movie\nTry 'snvplay --help'.\n");
        return 2;
    }
    if (movie != nullptr && play.wavFile != nullptr) {
        // The sound must not take the place of the movie or of the movie saved.
        const bool isMovie = SameFileName(play.wavFile, movie);
        if (isMovie || (play.saveAs != nullptr && SameFileName(play.wavFile, play.saveAs))) {
            std::fprintf(stderr, "snvplay: --wav %s is %s\nTry 'snvplay --help'.\n", play.wavFile,
                         isMovie ? "the movie itself" : "the file --save-as writes");
            return 2;
        }
    }
    if ((scale != 0 || recordFile != nullptr) && !window) {
        std::fprintf(stderr, "snvplay: --scale and --record-events need --window\nTry 'snvplay --help'.\n");
        return 2;
    }
    if (std::string why; !g_input.LoadEvents(eventsFile, g_charset, &why)) {
        std::fprintf(stderr, "snvplay: %s\nTry 'snvplay --help'.\n", why.c_str());
        return 2;
    }
    if (window) {
        g_input.ShowWindow(scale != 0 ? scale : 1);
        // A user at the window plays in real time; input from a file plays
        // on the simulated clock, as it does headless, unless asked.
        if (eventsFile == nullptr) play.realtime = true;
    }
    if (std::string why; recordFile != nullptr && movie != nullptr && !g_input.RecordTo(recordFile, &why)) {
        std::fprintf(stderr, "snvplay: cannot record the events: %s\n", why.c_str());
        return 2;
    }
    if (!steps.empty() || !scripts.empty()) {
        if (steps.empty()) {
            std::fprintf(stderr, "snvplay: --script needs --eval or - to call its handlers\nTry 'snvplay --help'.\n");
            return 2;
        }
        if (movie == nullptr) return RunMessageWindow(scripts, steps);
        // With a movie the texts run once the frames asked for have played.
        play.scripts = &scripts;
        play.steps = &steps;
        if (play.frames < 0) play.frames = 0;
    }
    if (movie != nullptr) {
        play.movie = movie;
        // Recording the sound means playing: a saved movie with --wav is played too.
        play.play = !saveOption || play.frames >= 0 || play.pngDir != nullptr || play.wavFile != nullptr ||
                    play.trace || eventsFile != nullptr || window;
        return PlayMovie(play);
    }
    return RunLifecycle(nullptr);
}

} // namespace

// An alert of the engine (the alert command, a movie it cannot find, an
// Annex file it skipped) is one line on standard error, and a message box
// over the window when the stage is shown in one.
static void ShowAlert(void *, const char *title, const char *text) {
    std::string line = Outward(text);
    for (char &c : line)
        if (c == '\r' || c == '\n') c = ' ';
    std::fflush(stdout);
    std::fprintf(stderr, "snvplay: alert: %s\n", line.c_str());
    g_input.ShowAlertBox(title, text);
}

int main(int argc, char **argv) {
    CatchEndSignals();
    SnvAlertObserve(&ShowAlert, nullptr);
    int status = RunPlayer(argc, argv);
    // A run a signal ended exits as one the signal ended, once its files are whole.
    if (EndSignal() != 0) status = 128 + EndSignal();
    if (std::fflush(stdout) != 0 || OutputBroken()) {
        if (g_outputErrno == 0) g_outputErrno = errno != 0 ? errno : EIO;
        std::fprintf(stderr, "snvplay: cannot write to standard output: %s\n", std::strerror(g_outputErrno));
        return 1;
    }
    return status;
}
