// Calls the cast and member services as a hostile Annex would: each input
// is a run of calls on a loaded movie's cast object and on member objects
// it hands out, every argument from the input (member numbers of any size,
// names, symbols that name nothing, values of several kinds, media
// descriptors of every type and format whose data is the input's bytes).
// The calls are the member and free-slot walks, the name lookups, the cast's
// and members' properties read and set, media taken and given (kept or
// released), handlers called and events sent, new, erased and duplicated
// members. Nothing may crash, read out of bounds or leak (LeakSanitizer's
// check: the engine's own block count changes with what the calls leave in
// the movie, its members' media and the name index of its cast); what a
// call hands out is released as an Annex would, and a refused call hands
// out nothing.
//
// Members 1 to 3 (a bitmap, a field, a shape) are the movie's; the calls
// make, erase and duplicate members only from slot 4 on, and each input
// erases what it made, so that one input does not change the next.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/context.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/value_interfaces.h"

#include "font_config.h"
#include "fuzz_check.h"
#include "platform/memory.h"
#include "script_text.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
void Release(void *object) {
    if (object != nullptr) Of<SnvUnknownMethods>(object)->release(object);
}

constexpr int32_t kFirstFree = 4, kLastMade = 12;

struct World : FixtureStage {
    void *cast = nullptr;
    bool ok = false;
    World() {
        FixtureMovie m;
        m.frames = 2;
        m.channels = 2;
        m.stageBottom = 30;
        m.stageRight = 40;
        m.depth = 32;
        FixtureMember field{2, 3, "Title", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("one two\rthree")}}};
        FixtureMember shape{3, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}};
        m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, field, shape};
        m.sprites = {FixtureSprite{1, 1, 2, 1, 1, 20, 10, 16, 16, 0}};
        if (!Load(m, "annex-services-fuzz")) return;
        MovieContextScope scope(movie);
        const ZemCastRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1};
        ok = NewCastObject(&ref, &cast) == SNV_OK && cast != nullptr;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

const char *const kNames[] = {
    "name",        "text",         "type",          "width",         "height",    "rect",          "regPoint",
    "number",      "memberNum",    "castLibNum",    "fileName",      "media",     "picture",       "depth",
    "palette",     "scriptText",   "memberCount",   "preloadMode",   "selection", "pathName",      "loaded",
    "modified",    "size",         "purgePriority", "hilite",        "foreColor", "mouseUp",       "startMovie",
    "zork",        "Ball",         "composite",     "editableMedia", "image",     "sound",         "score",
    "textStyles",  "scriptStyles", "zemHandle",     "zemTEStyles",   "macPict",   "macColorTable", "macSnd",
    "macTEStyles", "winDIB",       "winPalette",    "winWave"};
const char *const kTypes[] = {"bitmap",   "field", "shape",    "script", "sound",        "palette",
                              "filmLoop", "text",  "richText", "button", "digitalVideo", "transition",
                              "movie",    "ole",   "picture",  "",       "zork"};

struct Calls {
    FuzzBytes in;
    ValueContext *values = AnnexServiceContext();

    int32_t Number() {
        const uint8_t k = in.U8();
        if (k < 200) return static_cast<int32_t>(k % 16) - 2;
        return in.I32();
    }
    SnvSymbol Symbol() {
        const uint8_t k = in.U8();
        if (k < 230) {
            const char *name = kNames[k % (sizeof kNames / sizeof kNames[0])];
            return SymbolIdOfText(name, std::strlen(name));
        }
        return static_cast<SnvSymbol>(in.I32()); // a number that may name no symbol
    }
    std::string Text() {
        std::string t;
        for (int n = in.U8() % 12; n > 0; --n)
            t += static_cast<char>(in.U8() % 3 == 0 ? ' ' + in.U8() % 95 : "BallTitleBox"[in.U8() % 12]);
        return t;
    }
    // A value an Annex could make with the value services; the caller
    // releases it (Drop).
    SnvValue Value() {
        ScriptValue v = VoidValue();
        switch (in.U8() % 6) {
        case 0: v = IntegerValue(Number()); break;
        case 1: v = SymbolValue(Symbol()); break;
        case 2: ServiceMakeString(values, Text().c_str(), &v); break;
        case 3: v = IntegerValue(in.I32()); break;
        case 4: ServiceMakeString(values, "", &v); break;
        default: break;
        }
        SnvValue out;
        std::memcpy(&out, &v, sizeof out);
        return out;
    }
    void Drop(SnvValue *v) { ReleaseAndClearValue(values, reinterpret_cast<ScriptValue *>(v)); }
};

} // namespace

// Text members name fonts: the font configuration is loaded first.
SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.ok); // a world that cannot be set up tests nothing
    // An Annex is called with its movie current.
    MovieContextScope scope(w.movie);
    Calls c{FuzzBytes{data, size}};
    const auto *cast = Of<SnvCastServicesMethods>(w.cast);
    void *members[3] = {};
    for (int32_t step = 0; step < 24 && !c.in.Done(); ++step) {
        int32_t n = 0;
        SnvResult r = SNV_OK;
        void *&member = members[c.in.U8() % 3];
        switch (c.in.U8() % 16) {
        case 0: r = cast->firstMember(w.cast, &n); break;
        case 1: r = cast->nextMember(w.cast, c.Number(), &n); break;
        case 2: r = cast->lastMember(w.cast, &n); break;
        case 3: r = c.in.U8() & 1 ? cast->firstFreeSlot(w.cast, &n) : cast->lastFreeSlot(w.cast, &n); break;
        case 4: r = cast->nextFreeSlot(w.cast, c.Number(), &n); break;
        case 5: {
            const std::string name = c.Text();
            r = c.in.U8() & 1 ? cast->findMember(w.cast, name.c_str(), &n)
                              : cast->findMemberIn(w.cast, nullptr, name.c_str(), &n);
            break;
        }
        case 6: {
            Release(member);
            member = nullptr;
            r = cast->memberObject(w.cast, c.Number(), &member);
            Check((r == SNV_OK) == (member != nullptr));
            break;
        }
        case 7: {
            SnvValue v{};
            const SnvSymbol property = c.Symbol();
            if (c.in.U8() & 1) {
                r = cast->getProp(w.cast, property, &v);
            } else {
                v = c.Value();
                r = cast->setProp(w.cast, property, &v);
            }
            c.Drop(&v);
            break;
        }
        case 8:
            r = cast->newMember(w.cast, kFirstFree + c.in.U8() % (kLastMade - kFirstFree + 1),
                                kTypes[c.in.U8() % (sizeof kTypes / sizeof kTypes[0])]);
            break;
        case 9: r = cast->eraseMember(w.cast, kFirstFree + c.in.U8() % (kLastMade - kFirstFree + 1)); break;
        case 10:
            r = cast->duplicateMember(w.cast, c.Number(), c.in.U8() & 1 ? w.cast : nullptr,
                                      kFirstFree + c.in.U8() % (kLastMade - kFirstFree + 1));
            break;
        default: {
            if (member == nullptr) break;
            const auto *m = Of<SnvMemberServicesMethods>(member);
            switch (c.in.U8() % 6) {
            case 0: {
                SnvValue v{};
                const SnvSymbol property = c.Symbol();
                if (c.in.U8() & 1) {
                    r = m->getProp(member, property, &v);
                } else {
                    v = c.Value();
                    r = m->setProp(member, property, &v);
                }
                c.Drop(&v);
                break;
            }
            case 1: {
                SnvMediaDescriptor media{c.Symbol(), c.Symbol(), nullptr, {0, 0, 0}};
                r = m->getMedia(member, &media);
                if (r == SNV_OK) ReleaseMediaData(&media);
                else Check(media.data == nullptr);
                break;
            }
            case 2:
            case 3: {
                // Media the input's bytes: a header that says anything and data of any length.
                const size_t length = c.in.U8() % 2 ? c.in.U8() : 40 + 4 * c.in.U8();
                KvlHandle h = KvlNewHandleClear(length);
                if (h == nullptr) break;
                auto *b = static_cast<uint8_t *>(KvlHandleData(h));
                for (size_t i = 0; i < length && !c.in.Done(); ++i) b[i] = c.in.U8();
                SnvMediaDescriptor media{c.Symbol(), c.Symbol(), h, {0, 0, 0}};
                if (c.in.U8() & 1) {
                    r = m->setMedia(member, &media);
                    KvlDisposeHandle(h);
                } else {
                    r = m->setMediaAndRelease(member, &media);
                    // Taken when it was set; a refused block stays the caller's.
                    if (r == SNV_OK) Check(media.data == nullptr);
                    else KvlDisposeHandle(static_cast<KvlHandle>(media.data));
                }
                break;
            }
            case 4: {
                SnvValue args[3] = {};
                const int32_t count = c.in.U8() % 4;
                for (int32_t i = 0; i < count; ++i) args[i] = c.Value();
                SnvValue result{};
                uint8_t handled = 0;
                const SnvSymbol handler = c.Symbol();
                r = c.in.U8() & 1 ? m->callHandler(member, handler, count, args, &result)
                                  : m->sendEvent(member, handler, count, args, &result, &handled);
                c.Drop(&result);
                for (int32_t i = 0; i < count; ++i) c.Drop(&args[i]);
                break;
            }
            default: {
                void *access = nullptr;
                r = m->scoreAccess(member, &access);
                Check((r == SNV_OK) == (access != nullptr));
                Release(access);
                break;
            }
            }
        }
        }
        (void)r;
    }
    for (void *m : members) Release(m);
    for (int32_t slot = kFirstFree; slot <= kLastMade; ++slot) cast->eraseMember(w.cast, slot);
    return 0;
}
