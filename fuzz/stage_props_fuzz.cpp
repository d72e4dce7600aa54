// Drives a playing movie's sprite and member properties from scripts with
// arbitrary values: each input is read as a run of statements (set or get
// one property of a sprite channel, a member or a field, by its compiled
// form or by name), written as Parlo text and run in the movie's message
// window. Channels run from below 0 to past the score, members from 0 past
// the cast and into cast libraries the movie does not have; values are
// integers of any size, floats, texts, symbols, points, rects, lists and
// void. Statements also record into the score (beginRecording ..
// endRecording, the frame's channels), move the playhead (go, play, play
// done, markers, labels, a movie that is not there) and set the sprites'
// colour objects. Nothing may crash or read out of bounds, the score keeps
// its channel count, and after every statement the script context is free
// of a pending error. Each input ends any recording it left open and, when
// its frames outgrew the movie, gives the score back its first frames, so
// that one input does not make the next slow.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/member_methods.h"
#include "parlo/player/member_props.h"
#include "parlo/player/score_recording_commands.h"
#include "parlo/player/sprite_props.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"

#include "font_config.h"
#include "fuzz_check.h"
#include "platform/memory.h"
#include "script_text.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kChannels = 4;
constexpr int32_t kFrameLimit = 64;

// spriteProp(channel, #name [, value]) and memberProp(member, #name [, value])
// reach the properties by name, as the sprite and member objects do.
void ByName(ExecContext *c, bool sprite) {
    ValueContext *v = &c->values;
    const int32_t count = BuiltinArgCount(v);
    ScriptValue *target = BuiltinArg(v, 1), *name = BuiltinArg(v, 2);
    if (count < 2 || name->type != kValueSymbol) {
        RaiseError(v, 11);
        return ReturnFromBuiltin(v, nullptr);
    }
    const int32_t isSet = count >= 3 ? 1 : 0;
    ScriptValue value = isSet ? *BuiltinArg(v, 3) : IntegerValue(0);
    uint32_t status = 0;
    if (sprite) {
        int32_t channel = 0;
        if (!ValueToIntegerChecked(v, target, &channel)) return ReturnFromBuiltin(v, nullptr);
        status = GetSetSpriteProperty(c, channel, isSet, ValueInt(*name), &value);
    } else {
        uint32_t ref = 0;
        if (!ResolveScriptMemberRef(c, target, nullptr, &ref)) return ReturnFromBuiltin(v, nullptr);
        status = MemberPropForScript(c, ref, isSet, ValueInt(*name), &value);
    }
    if (status != 0 && v->state != kStateError) RaiseError(v, ZemResultToError(status));
    ReturnFromBuiltin(v, status == 0 && !isSet ? &value : nullptr);
}
void SpriteByName(ExecContext *c) { ByName(c, true); }
void MemberByName(ExecContext *c) { ByName(c, false); }

// memberCall(member, #method, args...) reaches the member methods.
void MemberMethod(ExecContext *c) {
    ValueContext *v = &c->values;
    const int32_t count = BuiltinArgCount(v);
    ScriptValue *name = BuiltinArg(v, 2);
    uint32_t ref = 0;
    if (count < 2 || name->type != kValueSymbol) {
        RaiseError(v, 11);
        return ReturnFromBuiltin(v, nullptr);
    }
    if (!ResolveScriptMemberRef(c, BuiltinArg(v, 1), nullptr, &ref)) return ReturnFromBuiltin(v, nullptr);
    ScriptValue result = VoidValue();
    const uint32_t status =
        CallMemberMethod(c, ref, ValueInt(*name), count > 2 ? BuiltinArg(v, 3) : nullptr, count - 2, &result);
    if (status != 0 && v->state != kStateError) RaiseError(v, ZemResultToError(status));
    ReturnFromBuiltin(v, status == 0 ? &result : nullptr);
}

struct World : FixtureStage {
    StageContext *stage = nullptr;
    KvlHandle firstScore = nullptr; // the score as loaded
    bool ok = false;
    World() {
        FixtureMovie m;
        m.frames = 3;
        m.channels = kChannels;
        m.stageBottom = 60;
        m.stageRight = 80;
        m.depth = 32;
        FixtureMember field{2, 3, "Title", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("one two")}}};
        FixtureMember shape{3, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}};
        FixtureMember script{4, 11, "Code", FixtureBytes{0, 3}};
        script.text = "on hello\r  return 1\rend\r";
        m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, field, shape, script};
        FixtureSprite ball{1, 1, 3, 1, 1, 20, 10, 16, 16, 0};
        FixtureSprite box = FixtureShapeSprite(2, 1, 3, 1, 30, 5, 30, 20, 0, 255, 0, 0);
        box.member = 3;
        FixtureSprite line = FixtureShapeSprite(3, 1, 3, 1, 5, 30, 20, 10, 0, 0, 0, 255);
        line.member = 3;
        line.type = 5;
        m.sprites = {ball, box, line};
        if (!Load(m, "stage-props-fuzz")) return;
        stage = movie->record->stage;
        static const BuiltinSpec kBuiltins[] = {
            {"spriteProp", reinterpret_cast<void *>(&SpriteByName), 0, "*"},
            {"memberProp", reinterpret_cast<void *>(&MemberByName), 0, "*"},
            {"memberCall", reinterpret_cast<void *>(&MemberMethod), 0, "*"},
        };
        ScoreFrameBuffer *fb = GetMovieScoreBuffer(movie, score);
        firstScore = fb != nullptr ? KvlDuplicateHandle(GetScoreDataList(fb)) : nullptr;
        ok = stage != nullptr && firstScore != nullptr &&
             RegisterBuiltins(&stage->scriptSession->engine, kBuiltins, 3) == 1 && score->channelCount == kChannels;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

const char *const kSpriteNames[] = {
    "type",      "backColor",  "bottom", "castNum",  "constraint", "cursor",     "foreColor", "height",
    "immediate", "ink",        "left",   "lineSize", "locH",       "locV",       "pattern",   "puppet",
    "right",     "stretch",    "top",    "trails",   "width",      "blend",      "scriptNum", "moveableSprite",
    "editable",  "scoreColor", "loc",    "rect",     "memberNum",  "castLibNum", "member",    "scriptInstanceList",
    "tweened"};
const char *const kNamedOnly[] = {"visible",    "visibility", "rotation",   "skew",       "flipH",
                                  "flipV",      "quad",       "locZ",       "blendLevel", "mediaReady",
                                  "startFrame", "endFrame",   "scriptList", "volume",     "movieRate",
                                  "movieTime",  "zork",       "color",      "bgColor"};
const char *const kRecording[] = {"beginRecording", "endRecording", "updateFrame", "insertFrame",
                                  "duplicateFrame", "deleteFrame",  "clearFrame"};
const char *const kFrameChannels[] = {"frameTempo",      "framePalette", "frameScript",
                                      "frameTransition", "frameSound1",  "frameSound2"};
const char *const kGoes[] = {"go to frame ",
                             "go ",
                             "play frame ",
                             "go to frame \"nowhere\" -- ",
                             "play done -- ",
                             "go loop -- ",
                             "go next -- ",
                             "go previous -- ",
                             "go to movie \"nowhere.dir\" -- ",
                             "go to frame 2 of movie \"nowhere.dir\" -- "};
const char *const kMemberNames[] = {
    "name",       "number",         "castLibNum",     "type",     "castType",      "width",         "height",
    "rect",       "regPoint",       "scriptText",     "modified", "loaded",        "purgePriority", "hilite",
    "mediaReady", "comments",       "linked",         "text",     "textSize",      "textFont",      "textStyle",
    "textHeight", "textAlign",      "boxType",        "border",   "margin",        "lineCount",     "wordWrap",
    "shapeType",  "lineSize",       "pattern",        "filled",   "lineDirection", "depth",         "scriptType",
    "useAlpha",   "trimWhiteSpace", "alphaThreshold", "zork"};
// The member half's later rows, and the member methods.
const char *const kMoreMemberNames[] = {
    "foreColor",     "backColor",        "color",        "bgColor",      "selection",      "picture",
    "palette",       "imageCompression", "imageQuality", "dither",       "centerRegPoint", "size",
    "fileName",      "thumbnail",        "creationDate", "modifiedDate", "modifiedBy",     "mediaFormat",
    "autohilite",    "frameRate",        "controller",   "video",        "duration",       "tracks",
    "cuePointNames", "scriptsEnabled",   "buttonType",   "pageHeight",   "scrollTop",      "autoTab",
    "editable",      "fontStyle",        "alignment"};
const char *const kMemberMethods[] = {"getPixel",      "setPixel",     "crop",         "lineHeight",   "linePosToLocV",
                                      "locVToLinePos", "charPosToLoc", "locToCharPos", "scrollByLine", "scrollByPage",
                                      "trackCount",    "trackType",    "zork"};
const char *const kCompiledMember[] = {"name",       "text",      "hilite",   "textStyle", "textFont",
                                       "textHeight", "textAlign", "textSize", "foreColor", "number"};

std::string OwnKinds(FuzzBytes &in, int kind) {
    if (kind == 8) return in.U8() & 1 ? "void" : "rgb(" + std::to_string(in.U8()) + ", 2, 3)";
    return "\"" + std::to_string(in.I32()) + "\"";
}
const ValueMix kValues{kSpriteNames, "", &OwnKinds};

std::string Value(FuzzBytes &in) { return FuzzValue(in, kValues); }

std::string Target(FuzzBytes &in) {
    switch (in.U8() % 4) {
    case 0: return std::to_string(static_cast<int8_t>(in.U8()) % 8);
    case 1: return std::to_string(in.I32());
    case 2: return "\"" + std::string(in.U8() & 1 ? "Box" : "Nobody") + "\"";
    default: return std::to_string(in.U8() % 6);
    }
}

// *mayFail is set for the forms of a compiled member property the compiler
// may refuse: a set of one that cannot be set, and a member given a
// negative number. Every other form compiles.
std::string Statement(FuzzBytes &in, bool *mayFail) {
    const std::string target = Target(in);
    const bool set = (in.U8() & 1) != 0;
    *mayFail = false;
    switch (in.U8() % 8) {
    case 5: return Pick(in, kRecording);
    case 6: {
        const std::string p = Pick(in, kFrameChannels);
        return set ? "set the " + p + " to " + Value(in) : "put the " + p;
    }
    case 7: return std::string(Pick(in, kGoes)) + target;
    case 0: {
        const std::string p = Pick(in, kSpriteNames);
        return set ? "set the " + p + " of sprite " + target + " to " + Value(in)
                   : "put the " + p + " of sprite " + target;
    }
    case 1: {
        const std::string p = in.U8() & 1 ? Pick(in, kSpriteNames) : Pick(in, kNamedOnly);
        return set ? "spriteProp(" + target + ", #" + p + ", " + Value(in) + ")"
                   : "put spriteProp(" + target + ", #" + p + ")";
    }
    case 2: {
        const uint8_t form = in.U8();
        if (form % 4 == 3) {
            std::string call = "put memberCall(" + target + ", #" + Pick(in, kMemberMethods);
            for (int k = in.U8() % 4; k > 0; --k) call += ", " + Value(in);
            return call + ")";
        }
        const std::string p = form % 4 == 2 ? Pick(in, kMoreMemberNames) : Pick(in, kMemberNames);
        return set ? "memberProp(" + target + ", #" + p + ", " + Value(in) + ")"
                   : "put memberProp(" + target + ", #" + p + ")";
    }
    case 3: {
        const std::string p = Pick(in, kCompiledMember);
        const std::string kind = in.U8() & 1 ? "member " : "field ";
        const std::string lib = in.U8() % 3 == 0 ? " of castLib " + std::to_string(in.U8() % 4) : "";
        // `member -5` reads as a variable named member less 5.
        *mayFail = set || (kind == "member " && target[0] == '-');
        return set ? "set the " + p + " of " + kind + target + lib + " to " + Value(in)
                   : "put the " + p + " of " + kind + target + lib;
    }
    default:
        return "put sprite " + target + (in.U8() & 1 ? " intersects " : " within ") + std::to_string(in.U8() % 7 - 1);
    }
}

} // namespace

// Text properties name fonts, and a field's text is laid out with the
// system's fonts: the font configuration is loaded first.
SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.ok); // a world that cannot be set up tests nothing
    FuzzBytes in{data, size};
    ExecContext *context = w.stage->holder.context;
    // Statements run here, not only compile: what one sets is read back.
    Check(RunFuzzStatements(w.stage, "gFuzzRan = 6 * 7"));
    Check(FuzzExpressionValue(w.stage, "gFuzzRan") == "42");
    for (int32_t n = 0; n < 12 && !in.Done(); ++n) {
        bool mayFail = false;
        const std::string text = Statement(in, &mayFail);
        // A statement this target writes to compile that does not is the
        // target's fault: it would test nothing.
        const bool ran = RunFuzzStatements(w.stage, text);
        Check(ran || mayFail);
        Check(context->values.state != kStateError);
        Check(IsScriptRecordingScore(context) || w.score->channelCount == kChannels);
    }
    CancelScoreRecording(context);
    Check(w.score->channelCount == kChannels);
    ScoreFrameBuffer *fb = GetMovieScoreBuffer(w.movie, w.score);
    if (fb != nullptr && GetScoreFrameCount(fb) > kFrameLimit) {
        Check(ReplaceEditingScore(fb, w.firstScore) == 1);
    }
    return 0;
}
