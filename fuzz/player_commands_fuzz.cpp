// Drives a playing movie through the player's vocabulary from scripts with
// arbitrary arguments: system and movie properties by name (read, written,
// and both in loops, where the fast loop answers them), the player
// built-ins and the movie commands, each called with zero to four values of
// any kind. The movie is held on the second frame it enters, as snvplay
// holds it for --frames; each input may tick it, and it must stay there.
// Nothing may crash or read out of bounds, and after every statement the
// script context is free of a pending error. Commands that write files
// (saveMovie, printFrom, setPref, the trace log, a cast library's save)
// are left out.
//
// Statements also reach the cast libraries and members as objects (their
// properties read and set, their methods called, members made, copied,
// moved and erased) and the movie windows: a window named, given the
// window movie's file or a name that is no file, opened, closed, moved,
// its properties read and set, told to run a statement, and forgotten.
// The movie's own members 1 to 3 are only read; what changes members does
// so in the slots from 4 on, and each input erases them, forgets its
// windows and gives the cast library back its name and preload mode. The
// window movies play the host's turns between the statements and the end of
// the input, after which there is no window left to count or play. What
// the engine answers for a reference is checked where it is fixed: a
// member reference gives back its own numbers, a slot that is empty reads
// as type empty with no name, a cast library its number.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"

#include "font_config.h"
#include "fuzz_check.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "script_text.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kChannels = 4, kHoldAt = 2;

// The movie a window opens: one frame with a shape, in a file of the
// process's own that the statements name by its full path.
std::string WriteWindowMovie() {
    FixtureMovie m;
    m.frames = 2;
    m.channels = 2;
    m.stageBottom = 20;
    m.stageRight = 30;
    m.depth = 32;
    m.members = {FixtureMember{1, 8, "Dot", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1, 0, 0, 1, 1, 0}}};
    FixtureSprite dot = FixtureShapeSprite(1, 1, 2, 1, 2, 2, 8, 8, 0, 0, 0, 255);
    dot.member = 1;
    m.sprites = {dot};
    const char *tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/snv-player-commands-window-" + std::to_string(getpid()) + ".dir";
    return WriteFixtureFile(path, FixtureMovieBytes(m)) ? path : "";
}

struct World : FixtureStage {
    StageContext *stage = nullptr;
    bool ok = false;
    std::string windowMovie = WriteWindowMovie();
    // What the cast library's name and preload mode read as before any input.
    std::string castLibName, castLibPreload;
    ~World() {
        if (!windowMovie.empty()) std::remove(windowMovie.c_str());
    }
    World() {
        FixtureMovie m;
        m.frames = 4;
        m.channels = kChannels;
        m.stageBottom = 60;
        m.stageRight = 80;
        m.depth = 32;
        FixtureMember field{2, 3, "Title", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("one two\rthree")}}};
        FixtureMember shape{3, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}};
        m.members = {field, shape};
        FixtureSprite text{1, 1, 4, 1, 2, 2, 2, 20, 60, 0};
        text.type = 7; // a field sprite
        FixtureSprite box = FixtureShapeSprite(2, 1, 4, 1, 30, 5, 30, 20, 0, 255, 0, 0);
        box.member = 3;
        m.sprites = {text, box};
        if (!Load(m, "player-commands-fuzz")) return;
        stage = movie->record->stage;
        KvlTestClockOn(1000);
        MovieInstanceFramesEntered(&instance, kHoldAt);
        MovieInstancePlaySync(&instance, 1);
        MovieInstancePlay(&instance);
        Tick(400);
        ok = stage != nullptr && MovieInstanceFramesEntered(&instance, kHoldAt) == kHoldAt && !windowMovie.empty();
        if (!ok) return;
        castLibName = FuzzExpressionValue(stage, "castLib(1).name");
        castLibPreload = FuzzExpressionValue(stage, "castLib(1).preloadMode");
        ok = !castLibName.empty() && !castLibPreload.empty();
    }
    void Tick(int times) {
        for (int i = 0; i < times; ++i) {
            uint32_t wait = 0;
            int32_t code = 0;
            char text[256];
            if (MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text) == 0) return;
            KvlTestClockAdvance(wait > 0 ? wait : 1);
        }
    }
};

World &TheWorld() {
    static World world;
    return world;
}

const char *const kSystemNames[] = {"beepOn",
                                    "buttonStyle",
                                    "centerStage",
                                    "checkBoxAccess",
                                    "checkBoxType",
                                    "colorDepth",
                                    "colorQD",
                                    "exitLock",
                                    "fixStageSize",
                                    "doubleClick",
                                    "lastClick",
                                    "lastEvent",
                                    "keyCode",
                                    "lastKey",
                                    "lastRoll",
                                    "timeoutLapsed",
                                    "multisound",
                                    "pauseState",
                                    "quickTimePresent",
                                    "selEnd",
                                    "selStart",
                                    "soundEnabled",
                                    "soundLevel",
                                    "stageColor",
                                    "switchColorDepth",
                                    "timeoutKeydown",
                                    "timeoutLength",
                                    "timeoutMouse",
                                    "timeoutPlay",
                                    "timer",
                                    "videoForWindowsPresent",
                                    "netPresent",
                                    "safePlayer",
                                    "soundKeepDevice",
                                    "soundMixMedia",
                                    "milliseconds",
                                    "ticks"};
const char *const kMovieNames[] = {"lastFrame",
                                   "frameLabel",
                                   "framePalette",
                                   "frameTempo",
                                   "frameScript",
                                   "frameTransition",
                                   "frameSound1",
                                   "frameSound2",
                                   "preloadEventAbort",
                                   "updateMovieEnabled",
                                   "windowList",
                                   "moviePath",
                                   "movieName",
                                   "stage",
                                   "traceLoad",
                                   "preloadRam",
                                   "searchPaths",
                                   "searchCurrentFolder",
                                   "actorList",
                                   "cpuHogTicks",
                                   "idleLoadTag",
                                   "idleLoadPeriod",
                                   "idleLoadMode",
                                   "idleReadChunkSize",
                                   "idleHandlerPeriod",
                                   "score",
                                   "digitalVideoTimeScale",
                                   "paletteMapping",
                                   "updateLock",
                                   "activeWindow",
                                   "frontWindow",
                                   "desktopRectList",
                                   "scoreSelection",
                                   "keyPressed",
                                   "emulateMultibuttonMouse",
                                   "platform",
                                   "activeCastLib",
                                   "userName",
                                   "organizationName",
                                   "runMode",
                                   "productName",
                                   "productVersion",
                                   "alertHook",
                                   "currentSpriteNum",
                                   "applicationPath",
                                   "applicationName",
                                   "netThrottleTicks",
                                   "allowSaveLocal",
                                   "allowVolumeControl",
                                   "allowTransportControl",
                                   "allowZooming",
                                   "allowCustomCaching",
                                   "allowGraphicMenu",
                                   "keyboardFocusSprite",
                                   "bgStageColor",
                                   "mouseLoc",
                                   "soundDeviceList",
                                   "soundDevice",
                                   "movieCopyrightInfo",
                                   "movieAboutInfo",
                                   "annexList",
                                   "movieAnnexList",
                                   "environment",
                                   "lastChannel",
                                   "useFastQuads",
                                   "commandLine",
                                   "movieImageCompression",
                                   "movieImageQuality",
                                   "movieFileVersion",
                                   "editShortcutsEnabled",
                                   "inlineImeEnabled",
                                   "enableInkmodeLimitations",
                                   "disableImagingTransformation",
                                   "preferred3dRenderer",
                                   "active3dRenderer",
                                   "debugPlaybackEnabled",
                                   "enableGlintParlo",
                                   "zork"};
const char *const kFunctions[] = {"commandDown",
                                  "optionDown",
                                  "stillDown",
                                  "shiftDown",
                                  "controlDown",
                                  "mouseUp",
                                  "mouseDown",
                                  "clickOn",
                                  "frame",
                                  "key",
                                  "stageLeft",
                                  "stageRight",
                                  "stageTop",
                                  "stageBottom",
                                  "machineType",
                                  "mouseH",
                                  "mouseV",
                                  "selection",
                                  "movie",
                                  "pathname",
                                  "labelList",
                                  "markerlist",
                                  "pauseState",
                                  "mouseLine",
                                  "mouseItem",
                                  "mouseWord",
                                  "mouseChar",
                                  "mouseCast",
                                  "mouseMember",
                                  "colorQD",
                                  "doubleClick",
                                  "keyCode",
                                  "lastClick",
                                  "lastKey",
                                  "lastRoll",
                                  "lastEvent",
                                  "multisound",
                                  "quickTimePresent",
                                  "flushInputEvents",
                                  "marker",
                                  "label",
                                  "rollover",
                                  "frameReady",
                                  "soundBusy",
                                  "xFactoryList",
                                  "constrainH",
                                  "constrainV",
                                  "ramNeeded",
                                  "framesToHms",
                                  "hmsToFrames",
                                  "clickLoc",
                                  "movieFileSize",
                                  "movieFileFreeSize",
                                  "getNthFileNameInFolder",
                                  "videoForWindowsPresent",
                                  "rightMouseUp",
                                  "rightMouseDown",
                                  "externalParamCount",
                                  "externalParamName",
                                  "externalParamValue",
                                  "keyPressed",
                                  "file",
                                  "getPref",
                                  "idleLoadDone",
                                  "sound"};
const char *const kCommands[] = {"continue",
                                 "cursor",
                                 "delay",
                                 "installMenu",
                                 "pause",
                                 "spriteBox",
                                 "startTimer",
                                 "zoomBox",
                                 "dontPassEvent",
                                 "openResFile",
                                 "closeResFile",
                                 "updateStage",
                                 "immediateSprite",
                                 "puppetSprite",
                                 "puppetTempo",
                                 "puppetTransition",
                                 "puppetPalette",
                                 "puppetSound",
                                 "editableText",
                                 "alert",
                                 "moveableSprite",
                                 "preload",
                                 "preloadCast",
                                 "preloadMember",
                                 "sound",
                                 "go",
                                 "unload",
                                 "unloadCast",
                                 "unloadMember",
                                 "mci",
                                 "doEffects",
                                 "finishIdleLoad",
                                 "cancelIdleLoad",
                                 "preloadMovie",
                                 "unloadMovie",
                                 "stopEvent",
                                 "halt",
                                 "quit",
                                 "restart",
                                 "appMinimize"};
const char *const kSymbols[] = {"close", "fadeIn",   "fadeOut", "stop",  "playFile", "loop",
                                "next",  "previous", "zork",    "arrow", "timer",    "frame"};

const char *const kCastLibProperties[] = {"number", "name", "fileName", "preloadMode", "selection", "zork"};
const char *const kMemberProperties[] = {
    "name",   "number", "type",    "castType",      "memberNum",  "castLibNum", "width",    "height",   "rect",
    "text",   "loaded", "size",    "purgePriority", "fileName",   "regPoint",   "modified", "comments", "scriptText",
    "hilite", "media",  "picture", "linked",        "mediaReady", "castLib",    "zork"};
// Read as well as set, in the slots from 4 on.
const char *const kMemberSettable[] = {"name",   "text", "purgePriority", "regPoint", "comments",  "scriptText",
                                       "hilite", "rect", "number",        "type",     "memberNum", "media"};
const char *const kMemberMethods[] = {
    "findEmpty", "preload", "unload", "copyToClipboard", "puppetTransition", "count", "getProp", "getPropRef", "zork"};
const char *const kMemberTypes[] = {"field",   "shape",      "bitmap",   "script", "text", "sound",
                                    "palette", "transition", "filmLoop", "button", "zork"};
const char *const kWindowNames[] = {"w1", "w2", "Tools"};
const char *const kWindowProperties[] = {"visible", "title",    "titleVisible",  "modal",        "windowType",
                                         "rect",    "drawRect", "sourceRect",    "bgColor",      "fileName",
                                         "picture", "image",    "windowInFront", "windowBehind", "movie",
                                         "name",    "zork"};
const char *const kWindowMethods[] = {"open", "close", "moveToFront", "moveToBack", "zork"};

// Texts hold no '/' or '.', so that no value reads as a path to a file.
std::string OwnKinds(FuzzBytes &, int kind) { return kind == 8 ? "void" : "\"Box\""; }
const ValueMix kValues{kSymbols, "/.", &OwnKinds};

std::string Value(FuzzBytes &in) { return FuzzValue(in, kValues); }

std::string Arguments(FuzzBytes &in) {
    std::string args;
    for (int k = in.U8() % 5; k > 0; --k) args += Value(in) + (k > 1 ? ", " : "");
    return args;
}

// A member of the movie: one of its own (1 to 3, by number or name), an
// empty slot, one from 4 on that an input may have made, one of a cast
// library the movie does not have, or any value.
std::string MemberRef(FuzzBytes &in) {
    switch (in.U8() % 8) {
    case 0: return "member(" + std::to_string(1 + in.U8() % 3) + ")";
    case 1: return in.U8() % 2 ? "member(\"Title\")" : "member(\"Box\", 1)";
    case 2: return "member(" + std::to_string(in.U8() % 2 ? 0 : 32001) + ")";
    case 3: return "member(" + std::to_string(1 + in.U8() % 6) + ", " + std::to_string(in.U8() % 3) + ")";
    case 4: return "member(" + Value(in) + ")";
    default: return "member(" + std::to_string(4 + in.U8() % 6) + ")";
    }
}

// A member in the slots an input may change.
std::string ScratchRef(FuzzBytes &in) { return "member(" + std::to_string(4 + in.U8() % 6) + ", 1)"; }

// Statements on the cast libraries and members as objects. *mayFail as below.
std::string CastStatement(FuzzBytes &in, bool *mayFail) {
    switch (in.U8() % 9) {
    case 0: return "put castLib(" + Value(in) + ")." + Pick(in, kCastLibProperties);
    case 1: {
        // Only the properties each input gives back.
        const char *property = in.U8() % 2 ? "name" : "preloadMode";
        return "castLib(1)." + std::string(property) + " = " + Value(in);
    }
    case 2: return "put " + MemberRef(in) + "." + Pick(in, kMemberProperties);
    case 3: return ScratchRef(in) + "." + Pick(in, kMemberSettable) + " = " + Value(in);
    case 4: return "put " + MemberRef(in) + "." + Pick(in, kMemberMethods) + "(" + Arguments(in) + ")";
    case 5: {
        // Made, copied or moved into the slots from 4 on, and erased there.
        switch (in.U8() % 5) {
        case 0: return "put new(#" + std::string(Pick(in, kMemberTypes)) + ", " + ScratchRef(in) + ")";
        case 1: return "put " + MemberRef(in) + ".duplicate(" + ScratchRef(in) + ")";
        case 2: return "put " + ScratchRef(in) + ".move(" + ScratchRef(in) + ")";
        case 3: return "put " + ScratchRef(in) + ".erase()";
        default: return "put " + ScratchRef(in) + ".pasteClipboardInto()";
        }
    }
    case 6: {
        // Field chunks of a field member of the movie: read only.
        static const char *const kChunks[] = {"word", "line", "char", "item"};
        return "put member(2).count(#" + std::string(Pick(in, kChunks)) + ") && member(2).getProp(#" +
               Pick(in, kChunks) + ", " + Value(in) + ")";
    }
    case 7: {
        *mayFail = true;
        return "put the " + std::string(Pick(in, kMemberProperties)) + " of member " + std::to_string(in.U8() % 6) +
               " of castLib " + std::to_string(in.U8() % 3);
    }
    default: return "put the number of members of castLib " + std::to_string(in.U8() % 3);
    }
}

// Statements on the movie windows. windowMovie is the file of the movie a
// window may open.
std::string WindowStatement(FuzzBytes &in, const std::string &windowMovie, bool *mayFail) {
    const std::string w = std::string("window(\"") + Pick(in, kWindowNames) + "\")";
    switch (in.U8() % 8) {
    case 0: return w + ".fileName = " + (in.U8() % 4 ? "\"" + windowMovie + "\"" : Value(in));
    case 1: return "open " + w;
    case 2: return w + "." + Pick(in, kWindowMethods) + "(" + Arguments(in) + ")";
    case 3: return "put " + w + "." + Pick(in, kWindowProperties);
    case 4: {
        // Renaming one would lose it from the names the input forgets.
        std::string property = Pick(in, kWindowProperties);
        if (property == "name") property = "title";
        *mayFail = true;
        return "set the " + property + " of " + w + " to " + Value(in);
    }
    case 5: return "tell " + w + "\rput the frame && the stageRight\rend tell";
    case 6: return "close " + w;
    default: return "put the windowList && the activeWindow && the frontWindow";
    }
}

// *mayFail is set for the forms the compiler may refuse on purpose: a set
// of a property that cannot be set, a command whose first argument is a
// list (read as an index of the command's name), a `go` with nothing after
// it. Every other form compiles.
std::string Statement(FuzzBytes &in, const std::string &windowMovie, bool *mayFail) {
    const bool set = (in.U8() & 1) != 0;
    *mayFail = false;
    // The last bytes of the range pick the forms added last, so that the
    // earlier inputs keep what they meant.
    const uint8_t form = in.U8();
    if (form >= 240) return form % 2 ? CastStatement(in, mayFail) : WindowStatement(in, windowMovie, mayFail);
    switch (form % 6) {
    case 0: {
        const std::string p = Pick(in, kSystemNames);
        *mayFail = set;
        return set ? "set the " + p + " to " + Value(in) : "put the " + p;
    }
    case 1: {
        const std::string p = Pick(in, kMovieNames);
        *mayFail = set;
        return set ? "set the " + p + " to " + Value(in) : "put the " + p;
    }
    case 2: {
        // Loops run the fused forms of the fast loop.
        const std::string p = Pick(in, kSystemNames), v = Value(in);
        *mayFail = true;
        return "repeat with i = 1 to " + std::to_string(in.U8() % 4) + "\rset the " + p + " to " + v + "\rput the " +
               p + " + frame()\rend repeat";
    }
    case 3: return "put " + std::string(Pick(in, kFunctions)) + "(" + Arguments(in) + ")";
    case 4: {
        const std::string command = Pick(in, kCommands), args = Arguments(in);
        // `go` alone names no place to go to.
        *mayFail = (!args.empty() && args[0] == '[') || (args.empty() && command == std::string("go"));
        return command + " " + args;
    }
    default: return "put the " + std::string(Pick(in, kFunctions));
    }
}

} // namespace

// The field's text is laid out with the system's fonts once statements set
// and read it: the font configuration is loaded first.
SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.ok); // a world that cannot be set up tests nothing
    FuzzBytes in{data, size};
    ExecContext *context = w.stage->holder.context;
    if (in.U8() & 1) w.Tick(1 + in.U8() % 8);
    // Statements run here, not only compile: what one sets is read back.
    Check(RunFuzzStatements(w.stage, "gFuzzRan = 6 * 7"));
    Check(FuzzExpressionValue(w.stage, "gFuzzRan") == "42");
    for (int32_t n = 0; n < 12 && !in.Done(); ++n) {
        bool mayFail = false;
        const std::string text = Statement(in, w.windowMovie, &mayFail);
        // A statement this target writes to compile that does not is the
        // target's fault: it would test nothing.
        const bool ran = RunFuzzStatements(w.stage, text);
        if (!ran && !mayFail) std::fprintf(stderr, "player_commands_fuzz: did not compile: %s\n", text.c_str());
        Check(ran || mayFail);
        Check(context->values.state != kStateError);
        MovieInstanceTakeRequest(&w.instance);
    }
    // The host's turns: the movies of the windows play, as snvplay plays
    // them headless.
    for (int turn = 0; turn < 3; ++turn) {
        uint32_t wait = 0;
        Check(IdleMovieWindows(&w.session, &wait) >= 0);
        Check(context->values.state != kStateError);
    }
    // A member reference answers its own numbers whether or not a member is
    // there, and an empty slot reads as empty with no name: a number the
    // input's bytes pick, all of them read by now.
    uint32_t mix = static_cast<uint32_t>(size);
    for (size_t k = 0; k < size && k < 16; ++k) mix = mix * 31 + data[k];
    const int32_t number = 1 + static_cast<int32_t>(mix % 32000);
    const std::string ref = "member(" + std::to_string(number) + ", 1)";
    Check(FuzzExpressionValue(w.stage, ref + ".memberNum && " + ref + ".castLibNum") ==
          "\"" + std::to_string(number) + " 1\"");
    if (number > 40) Check(FuzzExpressionValue(w.stage, ref + ".type && " + ref + ".name") == "\"empty \"");
    Check(FuzzExpressionValue(w.stage, "castLib(1).number") == "1");
    // What the input made goes, its windows are forgotten, and the cast
    // library and the movie's own members are as they were.
    Check(RunFuzzStatements(w.stage, "repeat with i = 4 to 40\r  member(i, 1).erase()\rend repeat"));
    for (const char *name : kWindowNames)
        Check(RunFuzzStatements(w.stage, "forget window(\"" + std::string(name) + "\")"));
    Check(RunFuzzStatements(w.stage, "castLib(1).name = " + w.castLibName));
    Check(RunFuzzStatements(w.stage, "castLib(1).preloadMode = " + w.castLibPreload));
    Check(context->values.state != kStateError);
    MovieInstanceTakeRequest(&w.instance);
    // A window forgotten is gone from the list; the windows a set of the
    // list itself made go with a list set empty.
    const std::string windows = FuzzExpressionValue(w.stage, "the windowList");
    for (const char *name : kWindowNames)
        Check(windows.find("(window \"" + std::string(name) + "\")") == std::string::npos);
    Check(RunFuzzStatements(w.stage, "set the windowList to []"));
    Check(FuzzExpressionValue(w.stage, "the windowList") == "[]");
    // With every window gone the host has none to count or to play.
    uint32_t wait = 0;
    Check(CountMovieWindows(&w.session) == 0 && IdleMovieWindows(&w.session, &wait) == 0);
    Check(FuzzExpressionValue(w.stage, "member(2).type && member(2).name && "
                                       "member(3).type && member(3).name") == "\"field Title shape Box\"");
    Check(FuzzExpressionValue(w.stage, "member(4, 1).type") == "#empty");
    Check(MovieInstanceFramesEntered(&w.instance, kHoldAt) <= kHoldAt + 1);
    return 0;
}
