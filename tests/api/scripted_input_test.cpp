// The player's scripted input (--events): a movie written by the fixture
// writer, its scripts compiled and saved, played by snvplay with an events
// file. Its sprites print what reaches them (mouseDown, mouseUp,
// mouseEnter, mouseLeave, keyDown); a push button highlights while it is
// held; a moveable sprite is dragged; an editable field is typed into and
// read back; a click sends the movie to another frame. Every line printed
// and the frames written are checked, and a second run must give the same.
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "api/compiled_movie.h"
#include "snvplay_frames.h"
#include "support/movie_file_writer.h"

namespace {

// Runs the player from outside: a test writes an events file, passes it with a compiled movie to
// SnvplayOutput, and checks the exit status, the printed lines and sometimes the PNG frames
// against fixed values or another run. InputMovieFile supplies the main movie, built and compiled
// on first use; two window tests build small movies of their own. The tests share one scratch
// folder, so event files and frame folders carry different names. The window tests choose SDL's
// drivers through environment variables, which the player inherits, so these are unset again at
// the end.
std::string Folder() { return ScratchFolder("snv-events"); }

// The member's data is two bytes, 0 and the kind, so kind 1 is stored as 00 01. The source text
// travels beside the data, and CompileAndSave must be given the member's number before the script
// can run in the player.
FixtureMember Script(uint16_t number, const std::string &name, uint8_t kind, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, kind}};
    m.text = text;
    return m;
}

// Appends the low 16 bits, high byte first: 0x1234 becomes 12 34. Higher bits are dropped, so
// 0x12345 would be stored as 23 45.
void U16(FixtureBytes *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}

// A field's (32 bytes) or a push button's (34) stored record: no border,
// margin or shadow, a white background, the box size and the button kind.
FixtureBytes TextRecord(int width, int height, int buttonKind) {
    FixtureBytes b = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) U16(&b, 0xFFFF);
    for (int i = 0; i < 3; ++i) U16(&b, 0);
    // Height is stored before width, the reverse of the parameter order; swapping these two lines
    // would give a 16 by 40 button for TextRecord(40, 16, 1).
    U16(&b, static_cast<uint32_t>(height));
    U16(&b, static_cast<uint32_t>(width));
    U16(&b, 0);
    b.push_back(0);
    b.push_back(0);
    for (int i = 0; i < 3; ++i) U16(&b, 0);
    // Kind 0 stands for a field and ends the record at 32 bytes; another kind adds its two bytes,
    // which makes the 34 of a button.
    if (buttonKind != 0) U16(&b, static_cast<uint32_t>(buttonKind));
    return b;
}

constexpr uint32_t kStxt = FixtureTag('S', 'T', 'X', 'T');
// The pixel checks compare exact colours, and the drag checks tell box from stage by them, so
// kBlue and kGrey must stay different.
const Rgb kGrey{200, 200, 200}, kRed{255, 0, 0}, kBlue{0, 0, 255};
// Every point in kSession lies inside this 160 by 100 stage; a smaller stage would put the move to
// 150 90 outside it.
constexpr int kStageW = 160, kStageH = 100;

// Sprites: 1 a red box that reports the mouse; 2 a blue box, moveable;
// 3 a push button whose click goes to frame 9; 4 an editable field. The
// score has 10 frames at 10 per second; frame 10 prints the field's text.
FixtureMovie InputMovie() {
    FixtureMovie m = RgbStageMovie(10, kStageW, kStageH, kGrey, 4);
    // At ten frames per second a frame lasts 100 ms, which is the step between the times in
    // kSessionLines.
    m.tempos = {{1, -10, 10}};
    // Each handler prints its own sprite number, so a line shows which sprite was reached as well
    // as which event. The && operator joins with a space: a press at 16 17 on sprite 1 prints
    // "mouseDown 1 16 17".
    const std::string report = "property spriteNum\r"
                               "on mouseEnter me\r  put \"mouseEnter \" & spriteNum\rend\r"
                               "on mouseLeave me\r  put \"mouseLeave \" & spriteNum\rend\r"
                               "on mouseDown me\r  put \"mouseDown \" & spriteNum && the mouseH && the mouseV\rend\r"
                               "on mouseUp me\r  put \"mouseUp \" & spriteNum && the mouseH && the mouseV\rend\r";
    // Sprites show members 1 to 3 and the scripts are 10 to 14. The script numbers are repeated in
    // the behaviours and frame script below and in the list InputMovieFile compiles, so a
    // renumbering has to touch all of them.
    m.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        {2, 7, "Go", TextRecord(40, 16, 1), 0, {{kStxt, FixtureStxt("Go")}}},
        {3, 3, "Entry", TextRecord(60, 16, 0), 0, {{kStxt, FixtureStxt("")}}},
        Script(10, "Report", 1, report),
        Script(11, "Drag", 1,
               "property spriteNum\ron beginSprite me\r  set the moveableSprite of sprite spriteNum to TRUE\rend\r"
               "on mouseUp me\r  put \"dropped at\" && the locH of sprite spriteNum && the locV of sprite "
               "spriteNum\rend\r"),
        Script(12, "Button", 1,
               "on mouseDown me\r  put \"button down\"\rend\r"
               "on mouseUp me\r  put \"button up\"\r  go to frame 9\rend\r"),
        Script(13, "Field", 1,
               "property spriteNum\ron beginSprite me\r  set the editable of sprite spriteNum to TRUE\rend\r"
               "on keyDown me\r  put \"keyDown\" && QUOTE & the key & QUOTE && the keyCode\r  pass\rend\r"),
        Script(14, "Last", 1, "on enterFrame me\r  put \"text:\" && the text of member \"Entry\"\rend\r"),
    };
    // Here the box goes left, top, width, height: x 10 to 29 and y 10 to 29. The session's first
    // move to 5 5 therefore misses it, and the second to 15 15 enters it.
    FixtureSprite box = FixtureShapeSprite(1, 1, 10, 1, 10, 10, 20, 20, 0, kRed.r, kRed.g, kRed.b);
    box.behaviours = {{1, 10}};
    // The box starts at 60 10. Pressed at 65 15 it is held 5 pixels in from its corner both ways,
    // so a release at 85 25 leaves it at 80 20, the position its script prints.
    FixtureSprite drag = FixtureShapeSprite(2, 1, 10, 1, 60, 10, 20, 20, 0, kBlue.r, kBlue.g, kBlue.b);
    drag.behaviours = {{1, 11}};
    // A FixtureSprite written out directly takes top, left, height, width, unlike
    // FixtureShapeSprite above: this button covers x 10 to 49 and y 50 to 65, where the session
    // presses at 20 58.
    FixtureSprite button{3, 1, 10, 1, 2, 50, 10, 16, 40, 0};
    button.type = 16;
    button.behaviours = {{1, 12}};
    // Top 50, left 80, 16 high and 60 wide, so the click at 100 58 lands in the field and gives it
    // the keys that follow.
    FixtureSprite field{4, 1, 10, 1, 3, 50, 80, 16, 60, 0};
    field.type = 16;
    field.behaviours = {{1, 13}};
    m.sprites = {box, drag, button, field};
    // First and last frame, then the script's cast and member. Reading the field only in frame 10
    // leaves time for all the typing in frame 5 to have arrived.
    m.frameScripts = {{10, 10, {{1, 14}}}};
    return m;
}

// The path is kept in a static, so the movie is written and compiled once per test process and
// later callers share the same file. No test may change that file.
const std::string &InputMovieFile() {
    static std::string compiled;
    if (compiled.empty()) {
        const std::string source = Folder() + "/input.dir";
        EXPECT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(InputMovie())));
        // The list names the five scripts of InputMovie; a script added there must be added here
        // as well.
        EXPECT_TRUE(CompileAndSave(source, Folder() + "/input-compiled.dir", {10, 11, 12, 13, 14}));
        // Set even when a check above failed, since EXPECT does not leave the function: the
        // failure is reported once and later calls do not build again.
        compiled = Folder() + "/input-compiled.dir";
    }
    return compiled;
}

// The temporary stream is destroyed at the end of its statement, which flushes and closes the
// file, so the text is on disk before the path reaches the player. An older file of the same name
// is replaced.
std::string WriteEvents(const std::string &name, const std::string &text) {
    const std::string path = Folder() + "/" + name;
    std::ofstream(path) << text;
    return path;
}

// Each line is a frame number, an event and its arguments; text after # and blank lines count for
// nothing. Events of one frame arrive in line order after the frame is entered. "Hi!" makes three
// keyDown messages and Backspace then removes the "!", which leaves the "Hi" that frame 10 prints.
// The button is pressed in frame 6 and released in frame 7, so that one picture shows it held.
const char kSession[] = "# the mouse comes over the red box and clicks it, then leaves\n"
                        "1 move 5 5\n"
                        "2 move 15 15\n"
                        "3 click 16 17\n"
                        "3 move 150 90   # away from every sprite\n"
                        "\n"
                        "4 down 65 15\n"
                        "4 move 85 25\n"
                        "4 up 85 25\n"
                        "5 click 100 58\n"
                        "5 key \"Hi!\"\n"
                        "5 keyname Backspace\n"
                        "6 down 20 58\n"
                        "7 up 20 58\n";

// The frames entered: 1-7 of the score, then 9 (the button's go) and 10.
const std::vector<std::string> kSessionLines = {
    "frame 1 at 0 ms",          "frame 2 at 100 ms",        "-- \"mouseEnter 1\"",    "frame 3 at 200 ms",
    "-- \"mouseDown 1 16 17\"", "-- \"mouseUp 1 16 17\"",   "-- \"mouseLeave 1\"",    "frame 4 at 300 ms",
    "-- \"dropped at 80 20\"",  "frame 5 at 400 ms",        "-- \"keyDown \"H\" 4\"", "-- \"keyDown \"i\" 34\"",
    "-- \"keyDown \"!\" 18\"",  "-- \"keyDown \"\b\" 51\"", "frame 6 at 500 ms",      "-- \"button down\"",
    "frame 7 at 600 ms",        "-- \"button up\"",
    "frame 9 at 600 ms", // entered by the go, without waiting
    "frame 10 at 700 ms",       "-- \"text: Hi\"",
};

// Splits at each newline and drops it. Empty lines in the middle are kept, so an unexpected blank
// line in the output fails a comparison.
std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // A last line without a newline still counts, while text that ends in one adds no empty line:
    // "a\nb" and "a\nb\n" both give two lines.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Answers -1, -1, -1 for a picture that cannot be read or a point past its right or bottom edge.
// No real pixel has that value, so a comparison with an expected colour fails instead of reading
// outside the image.
Rgb At(const std::string &dir, int frame, int x, int y) {
    char name[32];
    // Pads the number to four digits to match the names the player writes: 3 gives
    // /frame-0003.png.
    std::snprintf(name, sizeof name, "/frame-%04d.png", frame);
    Image image;
    if (!ReadPng(dir + name, &image) || x >= image.width || y >= image.height) return Rgb{-1, -1, -1};
    return image.at(x, y);
}

TEST(ScriptedInput, MouseKeysDragButtonFieldAndGoArriveAsScripted) {
    const std::string events = WriteEvents("session.events", kSession);
    const std::string dir = Folder() + "/session";
    mkdir(dir.c_str(), 0755);
    int status = -1;
    // --frames counts frames entered, not score numbers: 1 to 7, then 9 and 10, make nine. The
    // paths are in single quotes for the shell, and the last argument adds standard error to the
    // captured text, so a stray message would also fail the line check.
    const std::string out = SnvplayOutput("'" + InputMovieFile() + "' --fixed-font --trace --frames 9 --events '" +
                                              events + "' --png '" + dir + "'",
                                          &status, true);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Lines(out), kSessionLines) << out;
    // The moveable box stands where it was dropped from frame 4 on; before,
    // where the score put it.
    EXPECT_EQ(At(dir, 3, 65, 15), kBlue);
    // Once dropped, the box covers x 80 to 99 and y 20 to 39, so the stage colour must show again
    // at its old place.
    EXPECT_EQ(At(dir, 4, 65, 15), kGrey);
    EXPECT_EQ(At(dir, 4, 85, 25), kBlue);
    EXPECT_EQ(At(dir, 5, 85, 25), kBlue);
    // The held button shows inverted in frame 6 only.
    const Rgb released = At(dir, 5, 12, 52), held = At(dir, 6, 12, 52);
    EXPECT_NE(released, held);
    // Pictures are numbered by frames shown. The go leaves score frame 7 before it is shown, so
    // picture 7 is that of score frame 9, where the button is up again.
    EXPECT_EQ(At(dir, 7, 12, 52), released);
}

TEST(ScriptedInput, TheSameEventsGiveTheSameFramesAndLines) {
    const std::string events = WriteEvents("again.events", kSession);
    std::vector<std::string> outs;
    // Both runs read the same events file but write to separate folders, so that the second cannot
    // overwrite the pictures it is compared with.
    for (const char *name : {"/again-1", "/again-2"}) {
        const std::string dir = Folder() + name;
        mkdir(dir.c_str(), 0755);
        int status = -1;
        outs.push_back(SnvplayOutput("'" + InputMovieFile() + "' --fixed-font --frames 9 --events '" + events +
                                         "' --png '" + dir + "'",
                                     &status));
        EXPECT_EQ(status, 0);
    }
    EXPECT_EQ(outs[0], outs[1]);
    for (int frame = 1; frame <= 9; ++frame) {
        char name[32];
        std::snprintf(name, sizeof name, "/frame-%04d.png", frame);
        // Eight frames are shown: the go leaves frame 7 without its end.
        Image a, b;
        const bool first = ReadPng(Folder() + "/again-1" + name, &a),
                   second = ReadPng(Folder() + "/again-2" + name, &b);
        // The loop goes one past the last picture on purpose: number 9 must be missing from both
        // runs, which pins the count at eight.
        EXPECT_EQ(first, frame <= 8) << frame;
        EXPECT_EQ(second, frame <= 8) << frame;
        EXPECT_TRUE(a.pixels == b.pixels) << "frame " << frame;
    }
}

TEST(ScriptedInput, QuitClosesTheStageAndStopsThePlayWithStopMovie) {
    // No --frames is given, so it is the quit that cuts the trace off after frame 2. The event
    // arrives once that frame is entered, which is why its line is still printed.
    const std::string events = WriteEvents("quit.events", "2 quit\n");
    int status = -1;
    const std::string out =
        SnvplayOutput("'" + InputMovieFile() + "' --trace --events '" + events + "'", &status, true);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"frame 1 at 0 ms", "frame 2 at 100 ms"})) << out;
}

struct BadEvents {
    // Serves both as the events file's name and as the test's suffix, so it must be unique and
    // hold only characters GoogleTest allows in a test name.
    const char *name;
    const char *text;
    // 2 when the events file cannot be parsed, 1 when it parses but the play ends with events
    // still waiting.
    int status;
    const char *message; // after "snvplay: FILE:"
};

const BadEvents kBadEvents[] = {
    {"UnknownEvent", "1 move 1 1\n2 jump 3 4\n", 2,
     "2: unknown event 'jump' (move, down, up, click, rightclick, key, keyname or quit)"},
    {"FrameZero", "0 click 1 1\n", 2, "1: '0' is not a frame number (1 or more)"},
    {"MissingPoint", "# a comment\n\n3 click 4\n", 2, "3: click needs the point X Y"},
    {"BadCoordinate", "1 move 1 x2\n", 2, "1: 'x2' is not a coordinate"},
    {"UnknownModifier", "1 click 1 1 alt\n", 2, "1: unknown modifier 'alt' (shift, option, command or control)"},
    {"UnknownKeyName", "1 keyname F1\n", 2,
     "1: unknown key name 'F1' (Return, Enter, Tab, Backspace, Delete, Escape, Left, Right, Up, Down, Home, End, "
     "PageUp, PageDown)"},
    {"OpenQuote", "1 key \"abc\n", 2, "1: the quoted text has no closing quote"},
    {"FrameNeverEntered", "1 move 1 1\n12 click 1 1\n14 key a\n", 1,
     "2: frame 12 was never entered (2 lines of events not delivered)"},
};

class BadEventsTest : public testing::TestWithParam<BadEvents> {};

TEST_P(BadEventsTest, IsReportedWithItsFileAndLine) {
    const BadEvents &c = GetParam();
    const std::string events = WriteEvents(std::string(c.name) + ".events", c.text);
    int status = -1;
    const std::string out =
        SnvplayOutput("'" + InputMovieFile() + "' --events '" + events + "' --frames 10", &status, true);
    EXPECT_EQ(status, c.status) << out;
    const std::string want = "snvplay: " + events + ":" + c.message;
    // Searched for rather than compared whole, because the row that does play also prints what the
    // movie's scripts put.
    EXPECT_NE(out.find(want), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(ScriptedInput, BadEventsTest, testing::ValuesIn(kBadEvents),
                         [](const testing::TestParamInfo<BadEvents> &info) { return std::string(info.param.name); });

TEST(ScriptedInput, EventsNeedAMovieAndAReadableFile) {
    int status = -1;
    // The events file is a good one, so the missing movie alone causes status 2.
    SnvplayOutput("--events " + WriteEvents("lonely.events", "1 quit\n"), &status);
    EXPECT_EQ(status, 2);
    const std::string out =
        SnvplayOutput("'" + InputMovieFile() + "' --events " + Folder() + "/missing.events", &status, true);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("missing.events: No such file or directory"), std::string::npos) << out;
}

// ---- the window -------------------------------------------------------------

// The same session in a window, under SDL's offscreen video driver and
// dummy audio driver: what the scripts print and every frame (read back
// from the window surface, also when each stage pixel is shown 3 x 3) are
// those of the headless run.
TEST(WindowInput, AWindowShowsWhatTheHeadlessRunDoes) {
    const std::string events = WriteEvents("window.events", kSession);
    const std::string common = "'" + InputMovieFile() + "' --fixed-font --trace --frames 9 --events '" + events + "'";
    const std::string headless = Folder() + "/window-headless";
    mkdir(headless.c_str(), 0755);
    int status = -1;
    // Standard error is left out here but captured in the window runs below, so their equality
    // with this text also shows that they wrote no error message.
    const std::string want = SnvplayOutput(common + " --png '" + headless + "'", &status);
    ASSERT_EQ(status, 0);
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char *scale : {"1", "3"}) {
        const std::string dir = Folder() + "/window-" + scale;
        mkdir(dir.c_str(), 0755);
        const std::string out =
            SnvplayOutput(common + " --window --scale " + scale + " --png '" + dir + "'", &status, true);
        EXPECT_EQ(status, 0) << out;
        EXPECT_EQ(out, want) << "scale " << scale;
        for (int frame = 1; frame <= 8; ++frame) {
            char name[32];
            std::snprintf(name, sizeof name, "/frame-%04d.png", frame);
            Image a, b;
            ASSERT_TRUE(ReadPng(headless + name, &a)) << frame;
            ASSERT_TRUE(ReadPng(dir + name, &b)) << "scale " << scale << " frame " << frame;
            // The sizes are compared too, since equal pixel lists could belong to different
            // shapes. At scale 3 the picture must still have the stage's own size, not three times
            // it.
            EXPECT_TRUE(a.width == b.width && a.height == b.height && a.pixels == b.pixels)
                << "scale " << scale << " frame " << frame;
        }
    }
    // Tests in the same process share the environment; left set, these values would reach the
    // players started later.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

TEST(WindowInput, WithoutAnAudioDeviceThePlayGoesOnSilentAfterOneLine) {
    const std::string events = WriteEvents("silent.events", "3 click 16 17\n");
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    int status = -1;
    const std::string out =
        SnvplayOutput("'" + InputMovieFile() + "' --window --frames 3 --events '" + events + "'", &status, true);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(status, 0) << out;
    // The play still ends with status 0 and the sound message comes before any script output. No
    // mouseEnter is expected, as the click has no move before it.
    EXPECT_EQ(Lines(out), (std::vector<std::string>{"snvplay: no sound: Audio target 'no-such-driver' not available",
                                                    "-- \"mouseDown 1 16 17\"", "-- \"mouseUp 1 16 17\""}))
        << out;
}

TEST(WindowInput, ARecordingOfAWindowNobodyTouchedHoldsNoEvents) {
    const std::string record = Folder() + "/nobody.events";
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    int status = -1;
    const std::string out =
        SnvplayOutput("'" + InputMovieFile() + "' --window --frames 3 --events '" +
                          WriteEvents("none.events", "# nothing\n") + "' --record-events '" + record + "'",
                      &status, true);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(status, 0) << out;
    std::ifstream in(record);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "# what the user did in the window, for snvplay --events\n");
}

TEST(WindowInput, WindowOptionsAreCheckedBeforeAnythingPlays) {
    int status = -1;
    std::string out = SnvplayOutput("'" + InputMovieFile() + "' --scale 2", &status, true);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("--scale and --record-events need --window"), std::string::npos) << out;
    // 0 is the first value below the accepted range of 1 to 16.
    out = SnvplayOutput("'" + InputMovieFile() + "' --window --scale 0", &status, true);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("--scale needs a whole number from 1 to 16, not '0'"), std::string::npos) << out;
    out = SnvplayOutput("'" + InputMovieFile() + "' --window --record-events " + Folder() + "/no/such/folder/x",
                        &status, true);
    EXPECT_EQ(status, 2);
    EXPECT_NE(out.find("cannot record the events"), std::string::npos) << out;
}

// The movie's alert reaches the user on standard error, headless and in a
// window (whose message box the offscreen driver cannot show: the run goes on).
TEST(WindowInput, AnAlertIsShownOnStandardError) {
    FixtureMovie m = RgbStageMovie(3, 40, 30, kGrey, 1);
    m.members = {
        {1, 1, "Ball", FixtureBytes(23, 0)},
        Script(10, "Alerting", 1, "on enterFrame me\r  alert \"Mind the\" && \"step\"\r  put \"after\"\rend\r")};
    m.sprites.clear();
    // The script is on frame 2 alone, so three frames of play give exactly one alert.
    m.frameScripts = {{2, 2, {{1, 10}}}};
    const std::string source = Folder() + "/alert.dir", compiled = Folder() + "/alert-compiled.dir";
    ASSERT_TRUE(WriteFixtureFile(source, FixtureMovieBytes(m)));
    ASSERT_TRUE(CompileAndSave(source, compiled, {10}));
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    for (const char *window : {"", " --window --events /dev/null"}) {
        int status = -1;
        const std::string out = SnvplayOutput("'" + compiled + "' --frames 3" + window, &status, true);
        EXPECT_EQ(status, 0) << out;
        // The "after" line shows that the handler goes on past the alert once it has been shown.
        EXPECT_EQ(Lines(out), (std::vector<std::string>{"snvplay: alert: Mind the step", "-- \"after\""})) << window;
    }
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
}

// A movie window a script opens plays beside the stage, headless in the
// engine's own window and with --window in a window of its own, alike.
TEST(WindowInput, AMovieWindowAScriptOpensPlaysInAWindowOfItsOwn) {
    FixtureMovie child = RgbStageMovie(3, 60, 40, kRed, 1);
    child.sprites.clear();
    child.members = {{1, 1, "Ball", FixtureBytes(23, 0)},
                     Script(10, "Child", 1, "on enterFrame me\r  put \"child\" && the frame\rend\r")};
    child.frameScripts = {{1, 3, {{1, 10}}}};
    ASSERT_TRUE(WriteFixtureFile(Folder() + "/child-source.dir", FixtureMovieBytes(child)));
    // The compiled file must be called child.dir and lie beside parent.dir, since the parent's
    // script opens it by that bare name.
    ASSERT_TRUE(CompileAndSave(Folder() + "/child-source.dir", Folder() + "/child.dir", {10}));
    FixtureMovie parent = RgbStageMovie(4, 40, 30, kGrey, 1);
    parent.sprites.clear();
    parent.members = {{1, 1, "Ball", FixtureBytes(23, 0)},
                      Script(10, "Opener", 1,
                             "on enterFrame me\r  if the frame = 2 then open window \"child.dir\"\r"
                             "  put \"stage\" && the frame\rend\r")};
    parent.frameScripts = {{1, 4, {{1, 10}}}};
    ASSERT_TRUE(WriteFixtureFile(Folder() + "/parent-source.dir", FixtureMovieBytes(parent)));
    ASSERT_TRUE(CompileAndSave(Folder() + "/parent-source.dir", Folder() + "/parent.dir", {10}));
    const std::string common =
        "'" + Folder() + "/parent.dir' --frames 4 --events '" + WriteEvents("none2.events", "") + "'";
    int status = -1;
    const std::string want = SnvplayOutput(common, &status, true);
    EXPECT_EQ(status, 0) << want;
    // The window's movie ticks along with the stage's, at its own tempo.
    EXPECT_EQ(Lines(want), (std::vector<std::string>{"-- \"stage 1\"", "-- \"stage 2\"", "-- \"child 1\"",
                                                     "-- \"child 2\"", "-- \"stage 3\"", "-- \"stage 4\""}))
        << want;
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    // Both runs capture standard error, so a message from only one of them breaks the equality
    // below.
    const std::string out = SnvplayOutput(common + " --window", &status, true);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SDL_AUDIODRIVER");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, want);
}

// A real X server without a display: the window is an X window there.
TEST(WindowInput, UnderXvfbTheWindowPlaysAsHeadless) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xvfb-run is not installed (Debian's xvfb)";
    const std::string events = WriteEvents("xvfb.events", kSession);
    const std::string common = "'" + InputMovieFile() + "' --fixed-font --frames 9 --events '" + events + "'";
    int status = -1;
    const std::string want = SnvplayOutput(common, &status);
    ASSERT_EQ(status, 0);
    // Under the leak checker, the display's message-bus client keeps a
    // buffer to the end of the process: that one leak is suppressed.
    const std::string leaks =
        std::string("LSAN_OPTIONS=print_suppressions=0:suppressions=") + SNV_SOURCE_DIR + "/tests/api/xvfb_lsan.supp ";
    // The variables stand before the command, so they apply to this run alone and need no
    // unsetenv. The -a option lets xvfb-run pick a free display number.
    const std::string command = leaks + "SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy xvfb-run -a " +
                                SnvplayCommand(common + " --window --scale 2") + " 2>&1";
    FILE *p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    const int s = pclose(p);
    // pclose gives a wait status, not an exit code; a player ended by a signal fails the first
    // half of the test.
    EXPECT_TRUE(WIFEXITED(s) && WEXITSTATUS(s) == 0) << out;
    EXPECT_EQ(out, want);
}

} // namespace
