// Drives a playing movie through the player's vocabulary from scripts with
// arbitrary arguments: system and movie properties by name (read, written,
// and both in loops, where the fast loop answers them), the player
// built-ins and the movie commands, each called with zero to four values of
// any kind. The movie is held on the second frame it enters, as snvplay
// holds it for --frames; each input may tick it, and it must stay there.
// Nothing may crash or read out of bounds, and after every statement the
// script context is free of a pending error. Commands that write files
// (saveMovie, printFrom, setPref, the trace log) are left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

struct World : FixtureStage {
    StageContext *stage = nullptr;
    bool ok = false;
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
        ok = stage != nullptr && MovieInstanceFramesEntered(&instance, kHoldAt) == kHoldAt;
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

// Texts hold no '/' or '.', so that no value reads as a path to a file.
std::string OwnKinds(FuzzBytes &, int kind) { return kind == 8 ? "void" : "\"Box\""; }
const ValueMix kValues{kSymbols, "/.", &OwnKinds};

std::string Value(FuzzBytes &in) { return FuzzValue(in, kValues); }

std::string Arguments(FuzzBytes &in) {
    std::string args;
    for (int k = in.U8() % 5; k > 0; --k) args += Value(in) + (k > 1 ? ", " : "");
    return args;
}

// *mayFail is set for the forms the compiler may refuse on purpose: a set
// of a property that cannot be set, a command whose first argument is a
// list (read as an index of the command's name), a `go` with nothing after
// it. Every other form compiles.
std::string Statement(FuzzBytes &in, bool *mayFail) {
    const bool set = (in.U8() & 1) != 0;
    *mayFail = false;
    switch (in.U8() % 6) {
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
    if (!w.ok) return 0;
    FuzzBytes in{data, size};
    ExecContext *context = w.stage->holder.context;
    if (in.U8() & 1) w.Tick(1 + in.U8() % 8);
    // Statements run here, not only compile: what one sets is read back.
    Check(RunFuzzStatements(w.stage, "gFuzzRan = 6 * 7"));
    Check(FuzzExpressionValue(w.stage, "gFuzzRan") == "42");
    for (int32_t n = 0; n < 12 && !in.Done(); ++n) {
        bool mayFail = false;
        const std::string text = Statement(in, &mayFail);
        // A statement this target writes to compile that does not is the
        // target's fault: it would test nothing.
        const bool ran = RunFuzzStatements(w.stage, text);
        if (!ran && !mayFail) std::fprintf(stderr, "player_commands_fuzz: did not compile: %s\n", text.c_str());
        Check(ran || mayFail);
        Check(context->values.state != kStateError);
        MovieInstanceTakeRequest(&w.instance);
    }
    Check(MovieInstanceFramesEntered(&w.instance, kHoldAt) <= kHoldAt + 1);
    return 0;
}
