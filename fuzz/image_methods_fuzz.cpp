// Runs random sequences of image methods from scripts on small images of
// every depth, on a member's image and on the stage's: each input is read
// as a run of statements (make an image, copy between two with inks,
// blends, masks and quads, fill, draw, flood fill, set and get pixels, set
// alpha, crop, trim, make masks and mattes, store into a member), written
// as Parlo text and run as a playing movie's message window runs
// statements. Coordinates and sizes run far outside the images and quads
// may hold infinities.
// Nothing may crash or touch memory outside an image, and after every run
// the script context is free of a pending error.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_props.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "script_text.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

// storeImage(member, image) and memberImage(member), as member objects reach them.
void StoreImage(ExecContext *c) {
    ValueContext *v = &c->values;
    uint32_t ref = 0;
    if (BuiltinArgCount(v) < 2 || !ResolveScriptMemberRef(c, BuiltinArg(v, 1), nullptr, &ref))
        return ReturnFromBuiltin(v, nullptr);
    ScriptValue value = *BuiltinArg(v, 2);
    const uint32_t status = MemberImageProperty(v, ref, 1, &value);
    if (status != 0 && v->state != kStateError) RaiseError(v, ZemResultToError(status));
    ReturnFromBuiltin(v, nullptr);
}
void MemberImage(ExecContext *c) {
    ValueContext *v = &c->values;
    uint32_t ref = 0;
    if (BuiltinArgCount(v) < 1 || !ResolveScriptMemberRef(c, BuiltinArg(v, 1), nullptr, &ref))
        return ReturnFromBuiltin(v, nullptr);
    ScriptValue value = IntegerValue(0);
    const uint32_t status = MemberImageProperty(v, ref, 0, &value);
    if (status != 0 && v->state != kStateError) RaiseError(v, ZemResultToError(status));
    ReturnFromBuiltin(v, status == 0 ? &value : nullptr);
}

struct World : FixtureStage {
    StageContext *stage = nullptr;
    bool ok = false;
    World() {
        FixtureMovie m;
        m.frames = 3;
        m.channels = 2;
        m.stageBottom = 40;
        m.stageRight = 50;
        m.depth = 32;
        m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}};
        m.sprites = {FixtureSprite{1, 1, 3, 1, 1, 20, 10, 16, 16, 0}};
        if (!Load(m, "image-methods-fuzz")) return;
        stage = movie->record->stage;
        static const BuiltinSpec kBuiltins[] = {
            {"storeImage", reinterpret_cast<void *>(&StoreImage), 0, "*"},
            {"memberImage", reinterpret_cast<void *>(&MemberImage), 0, "*"},
        };
        ok = stage != nullptr && RegisterBuiltins(&stage->scriptSession->engine, kBuiltins, 2) == 1;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

const char *const kTargets[] = {"a", "b", "c", "(the stage).image", "memberImage(1)", "m"};
const char *const kDepths[] = {"1", "2", "4", "8", "16", "24", "32", "3", "0", "-8"};
const char *const kInks[] = {"#copy",
                             "#transparent",
                             "#reverse",
                             "#ghost",
                             "#notCopy",
                             "#blend",
                             "#addPin",
                             "#add",
                             "#subtractPin",
                             "#backgroundTransparent",
                             "#lightest",
                             "#subtract",
                             "#darkest",
                             "#lighten",
                             "#darken",
                             "36",
                             "32",
                             "41",
                             "9",
                             "#zork"};

// Mostly near the images, sometimes anywhere.
std::string Coord(FuzzBytes &in) {
    const uint8_t k = in.U8();
    if (k < 200) return std::to_string(static_cast<int32_t>(k % 30) - 8);
    if (k < 240) return std::to_string(in.I32());
    return std::to_string(static_cast<int16_t>(in.I32()));
}
std::string Real(FuzzBytes &in) {
    switch (in.U8() % 6) {
    case 0: return "1e300 * 1e300";
    case 1: return "-1e300 * 1e300";
    case 2: return std::to_string(static_cast<int16_t>(in.I32())) + ".5";
    default: return Coord(in) + ".25";
    }
}
std::string Colour(FuzzBytes &in) {
    switch (in.U8() % 4) {
    case 0:
        return "rgb(" + std::to_string(in.U8()) + ", " + std::to_string(in.U8()) + ", " + std::to_string(in.U8()) + ")";
    case 1: return "paletteIndex(" + std::to_string(in.U8()) + ")";
    case 2: return std::to_string(in.I32());
    default: return std::to_string(in.U8());
    }
}
std::string Rect(FuzzBytes &in) {
    return "rect(" + Coord(in) + ", " + Coord(in) + ", " + Coord(in) + ", " + Coord(in) + ")";
}
std::string Point(FuzzBytes &in) { return "point(" + Coord(in) + ", " + Coord(in) + ")"; }
std::string Quad(FuzzBytes &in) {
    std::string q = "[";
    for (int i = 0; i < 4; ++i) q += std::string(i ? ", " : "") + "[" + Real(in) + ", " + Real(in) + "]";
    return q + "]";
}
std::string Shape(FuzzBytes &in) {
    switch (in.U8() % 3) {
    case 0: return Rect(in);
    case 1: return Point(in) + ", " + Point(in);
    default: return Coord(in) + ", " + Coord(in) + ", " + Coord(in) + ", " + Coord(in);
    }
}
std::string Props(FuzzBytes &in) {
    std::string p = "[";
    for (int k = in.U8() % 5; k > 0; --k) {
        switch (in.U8() % 11) {
        case 0: p += "#ink: " + std::string(Pick(in, kInks)); break;
        case 1: p += "#blend: " + std::to_string(static_cast<int8_t>(in.U8())); break;
        case 2: p += "#blendLevel: " + std::to_string(in.I32()); break;
        case 3: p += "#color: " + Colour(in); break;
        case 4: p += "#bgColor: " + Colour(in); break;
        case 5: p += "#maskImage: " + std::string(Pick(in, kTargets)); break;
        case 6: p += "#maskOffset: " + Point(in); break;
        case 7: p += "#dither: " + std::to_string(in.U8() & 1 ? 1215 : in.U8()); break;
        case 8: p += "#lineSize: " + Coord(in); break;
        case 9: p += "#shapeType: " + std::string(in.U8() & 1 ? "#oval" : in.U8() & 1 ? "#roundRect" : "#line"); break;
        default: p += "\"ink\": " + std::to_string(in.U8() % 42); break;
        }
        if (k > 1) p += ", ";
    }
    return p == "[" ? "[:]" : p + "]";
}

std::string Statement(FuzzBytes &in) {
    const std::string t = Pick(in, kTargets);
    switch (in.U8() % 16) {
    case 0: {
        const char *name = in.U8() & 1 ? "a" : in.U8() & 1 ? "b" : "c";
        std::string extra = in.U8() % 3 == 0 ? ", " + std::to_string(in.U8() % 2 * 8) : "";
        if (in.U8() % 4 == 0) extra += ", #grayscale";
        return std::string(name) + " = image(" + std::to_string(in.U8() % 14) + ", " + std::to_string(in.U8() % 14) +
               ", " + Pick(in, kDepths) + extra + ")";
    }
    case 1:
        return "put " + t + ".copyPixels(" + Pick(in, kTargets) + ", " + (in.U8() & 1 ? Rect(in) : Quad(in)) + ", " +
               Rect(in) + (in.U8() & 1 ? ", " + Props(in) : "") + ")";
    case 2:
        return "put " + t + ".fill(" + Shape(in) + (in.U8() & 1 ? ", " + Colour(in) : "") +
               (in.U8() & 1 ? ", " + Props(in) : "") + ")";
    case 3:
        return "put " + t + ".draw(" + Shape(in) + (in.U8() & 1 ? ", " + Colour(in) : "") +
               (in.U8() & 1 ? ", " + Props(in) : "") + ")";
    case 4: return "put " + t + ".floodFill(" + Point(in) + ", " + Colour(in) + ")";
    case 5: return "put " + t + ".setPixel(" + Coord(in) + ", " + Coord(in) + ", " + Colour(in) + ")";
    case 6: return "put " + t + ".getPixel(" + Point(in) + (in.U8() & 1 ? ", #integer" : "") + ")";
    case 7: return "put " + t + ".setAlpha(" + (in.U8() & 1 ? std::string(Pick(in, kTargets)) : Coord(in)) + ")";
    case 8: return "c = " + t + ".crop(" + Shape(in) + ")";
    case 9: return "c = " + t + ".duplicate()";
    case 10: return "c = " + t + ".trimWhiteSpace()";
    case 11: return "m = " + t + (in.U8() & 1 ? ".createMask()" : ".createMatte(" + Coord(in) + ")");
    case 12: return "c = " + t + ".extractAlpha()";
    case 13: return "storeImage(1, " + t + ")";
    case 14: return "put " + t + ".width, " + t + ".height, " + t + ".depth, " + t + " = " + Pick(in, kTargets);
    default: return "put " + t + ".fill(" + Point(in) + ", " + Colour(in) + ")";
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.ok); // a world that cannot be set up tests nothing
    FuzzBytes in{data, size};
    ExecContext *context = w.stage->holder.context;
    // Each statement runs on its own, so that one that raises an error
    // leaves the next to run on the same images. Every statement written
    // here is one the compiler takes: one that does not is this target's
    // fault, and a target whose statements do not run tests nothing.
    const auto run = [&](const std::string &text) {
        Check(RunFuzzStatements(w.stage, text + "\r"));
        Check(context->values.state != kStateError);
    };
    run("a = image(8, 6, 32)\rb = image(5, 7, 8)\rc = image(3, 3, 1)\rm = 0");
    // The images were made: the statements ran, not only compiled.
    Check(FuzzExpressionValue(w.stage, "a.width * 100 + b.height * 10 + c.depth") == "871");
    for (int32_t n = 0; n < 16 && !in.Done(); ++n) run(Statement(in));
    // The images of this run are forgotten.
    run("a = 0\rb = 0\rc = 0\rm = 0");
    return 0;
}
