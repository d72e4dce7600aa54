// Calls the player object's service tables as a hostile Annex would, with
// every argument from the input: the player's properties and movies, the
// movie object's services, the player services (chunk facts of the movie's
// file, a movie file described by path whose bytes are the input's, key
// tables), the sound channels (raw samples with the input's header and cue
// points, sound files on a stream), the image and vector services, the
// signed-data checks (certificates, signed messages and signatures of the
// input's bytes), the member, player, object and property reference
// services (a plug-in object of the harness's own wrapped as a value),
// the media, colour and date values, a member's DIB media read and given
// back, notices of member changes whose client calls the services again
// from within the notice, the media-access object an asset is handed for
// its member (its change state, sprite notices, linked media and every
// slot of its linked file, with named streams that lie), and the cast's
// own services (members made, copied and erased, handlers called, the
// cast saved into the harness's folder). Channel numbers, member pairs, cast
// numbers, counts, sizes and selectors are out of range as often as in it;
// values are of every kind, handed where another kind is wanted.
//
// What must hold: every call answers SNV_OK, 0 or 1 where the slot answers
// a number, or one of the engine's result codes; a refused conversion
// leaves no Parlo error pending; a slot that hands out an object or a value
// hands out nothing when it fails; the harness's plug-in object gets back
// every reference the engine took once its value is released; at the end
// of each input the movie holds what it held before (its members 1 to 3,
// its labels, its free channels), the harness's folder holds nothing a
// save left, and nothing leaks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/movie.h"
#include "parlo/values/context.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/value_interfaces.h"

#include "font_config.h"
#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "platform/memory.h"
#include "scratch_file.h"
#include "snvapi.h"
#include "snvapi_annex.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
void Release(void *object) {
    if (object != nullptr) Of<SnvUnknownMethods>(object)->release(object);
}

// An answer of the engine: success, a slot's 0 or 1, or one of its codes.
bool Answer(SnvResult r) { return r == SNV_OK || r == 1 || (r >> 16) == 0x8004u || r == 0x80004001u; }
#define CheckAnswer(r) Check(Answer(r))

void *PlayerInterface(const SnvGuid &iid) {
    const SnvGuid player = SNV_CLASS_PLAYER;
    void *out = nullptr;
    Check(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&iid), &out) == kZemOk && out != nullptr);
    return out;
}

// The plug-in object an Annex hands the engine as a value: its slots
// answer what the input chose, and it counts its references.
struct PlugIn {
    const SnvObjectReferenceMethods *methods;
    int32_t refs = 1;
    SnvResult answer = SNV_E_HANDLER_UNDEFINED;
};
PlugIn *AsPlugIn(void *self) { return static_cast<PlugIn *>(self); }
SnvResult PlugInQuery(void *self, const SnvGuid *iid, void **out) {
    static const SnvGuid kRef = SNV_IID_PROPERTY_REFERENCE;
    if (std::memcmp(iid, &kRef, sizeof kRef) == 0) {
        ++AsPlugIn(self)->refs;
        *out = self;
        return SNV_OK;
    }
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
const SnvObjectReferenceMethods kPlugInMethods = [] {
    SnvObjectReferenceMethods m{};
    m.queryInterface = PlugInQuery;
    m.addRef = [](void *self) -> uint32_t { return static_cast<uint32_t>(++AsPlugIn(self)->refs); };
    m.release = [](void *self) -> uint32_t { return static_cast<uint32_t>(--AsPlugIn(self)->refs); };
    m.count = [](void *self, SnvSymbol, int32_t *count) -> SnvResult {
        *count = 3;
        return AsPlugIn(self)->answer;
    };
    m.getProp = [](void *self, const SnvValue *, SnvSymbol, int32_t, const SnvValue *, SnvValue *) -> SnvResult {
        return AsPlugIn(self)->answer;
    };
    m.setProp = [](void *self, SnvSymbol, int32_t, const SnvValue *, const SnvValue *) -> SnvResult {
        return AsPlugIn(self)->answer;
    };
    m.getPropRef = [](void *self, const SnvValue *, SnvSymbol, int32_t, const SnvValue *, SnvValue *) -> SnvResult {
        return AsPlugIn(self)->answer;
    };
    m.getContents = [](void *self, const SnvValue *, SnvValue *) -> SnvResult { return AsPlugIn(self)->answer; };
    m.setContents = [](void *self, const SnvValue *) -> SnvResult { return AsPlugIn(self)->answer; };
    m.setContentsBefore = [](void *self, const SnvValue *) -> SnvResult { return AsPlugIn(self)->answer; };
    m.setContentsAfter = [](void *self, const SnvValue *) -> SnvResult { return AsPlugIn(self)->answer; };
    m.callFunction = [](void *self, SnvAnnexCallRecord *) -> SnvResult { return AsPlugIn(self)->answer; };
    m.text = [](void *self, SnvValue *) -> SnvResult { return AsPlugIn(self)->answer; };
    m.ilk = [](void *self, SnvSymbol *) -> SnvResult { return AsPlugIn(self)->answer; };
    return m;
}();

struct World : FixtureStage {
    bool ok = false;
    void *playerProps = nullptr, *playerServices = nullptr, *sound = nullptr, *images = nullptr, *vectors = nullptr,
         *signedData = nullptr, *playerRefs = nullptr, *memberRefs = nullptr, *objectRefs = nullptr,
         *propRefs = nullptr, *mediaValues = nullptr, *colors = nullptr, *dates = nullptr, *values = nullptr;
    void *movieObject = nullptr, *movieServices = nullptr, *movieServices2 = nullptr, *cast = nullptr;
    // Where the cast saves of an input go, emptied after each.
    std::string scratch;
    World() {
        FixtureMovie m;
        m.frames = 3;
        m.channels = 4;
        m.stageBottom = 30;
        m.stageRight = 40;
        m.depth = 32;
        FixtureMember field{2, 3, "Title", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("one two\rthree")}}};
        FixtureMember shape{3, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}};
        m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, field, shape};
        m.sprites = {FixtureSprite{1, 1, 2, 1, 1, 20, 10, 16, 16, 0}};
        if (!Load(m, "annex-tables-fuzz")) return;
        MovieContextScope scope(movie);
        playerProps = PlayerInterface(SNV_IID_PLAYER_PROPERTIES);
        playerServices = PlayerInterface(SNV_IID_PLAYER_SERVICES);
        sound = PlayerInterface(SNV_IID_SOUND_CHANNELS2);
        images = PlayerInterface(SNV_IID_IMAGE_SERVICES);
        vectors = PlayerInterface(SNV_IID_VECTOR_SERVICES);
        signedData = PlayerInterface(SNV_IID_SIGNED_DATA);
        playerRefs = PlayerInterface(SNV_IID_PLAYER_REF_SERVICES);
        memberRefs = PlayerInterface(SNV_IID_MEMBER_REF_SERVICES);
        objectRefs = PlayerInterface(SNV_IID_OBJECT_REF_SERVICES);
        propRefs = PlayerInterface(SNV_IID_ASSET_PROPREF_SERVICES);
        mediaValues = PlayerInterface(SNV_IID_MEDIA_VALUE_SERVICES);
        colors = PlayerInterface(SNV_IID_COLOR_SERVICES);
        dates = PlayerInterface(SNV_IID_DATE_SERVICES);
        values = PlayerInterface(SNV_IID_VALUE_SERVICES);
        const auto *pp = Of<SnvPlayerPropertiesMethods>(playerProps);
        if (pp->currentMovie(playerProps, &movieObject) != SNV_OK) return;
        const SnvGuid one = SNV_IID_MOVIE_SERVICES, two = SNV_IID_MOVIE_SERVICES2;
        const auto *unknown = Of<SnvUnknownMethods>(movieObject);
        ok = unknown->queryInterface(movieObject, &one, &movieServices) == SNV_OK &&
             unknown->queryInterface(movieObject, &two, &movieServices2) == SNV_OK &&
             Of<SnvMovieServicesMethods>(movieServices)->castAt(movieServices, 1, &cast) == SNV_OK;
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/snv-annex-tables-XXXXXX";
        std::vector<char> made(pattern.begin(), pattern.end());
        made.push_back('\0');
        if (ok && mkdtemp(made.data()) != nullptr) scratch = made.data();
        ok = ok && !scratch.empty();
    }
    ~World() {
        if (!scratch.empty()) rmdir(scratch.c_str());
    }
};

World &TheWorld() {
    static World world;
    return world;
}

const char *const kSymbols[] = {
    "name",          "type",       "width",      "height",    "rect",      "number",     "castLibNum",
    "fileName",      "media",      "picture",    "depth",     "palette",   "text",       "image",
    "composite",     "zemHandle",  "winDIB",     "macPict",   "winWave",   "sound",      "score",
    "frame",         "lastFrame",  "stageColor", "movieName", "moviePath", "pathName",   "environment",
    "soundDevice",   "authorMode", "folderName", "bitmap",    "field",     "shape",      "getPixel",
    "setPixel",      "duplicate",  "crop",       "fill",      "draw",      "copyPixels", "createMask",
    "extractAlpha",  "count",      "getAt",      "zork",      "",          "Ball",       "memberNum",
    "editableMedia", "spriteNum",  "locH",       "member",    "ilk",       "string",     "value",
};

struct Calls {
    World &w;
    FuzzBytes in;
    ValueContext *ctx = AnnexServiceContext();
    SnvValue pool[6] = {};
    PlugIn plugIn{&kPlugInMethods};
    std::vector<SnvSymbol> globals = {}; // set by the input

    int32_t Number() {
        const uint32_t k = in.U8();
        if (k < 190) return static_cast<int32_t>(k % 14) - 3;
        if (k < 230) return static_cast<int32_t>(in.U16()) - 32768;
        return in.I32();
    }
    uint32_t Size() {
        static const uint32_t kSizes[] = {0, 1, 2, 4, 8, 16, 64, 261, 262, 1024, 4096};
        return kSizes[in.U8() % (sizeof kSizes / sizeof kSizes[0])];
    }
    SnvSymbol Symbol() {
        const uint32_t k = in.U8();
        if (k < 235) {
            const char *name = kSymbols[k % (sizeof kSymbols / sizeof kSymbols[0])];
            return SymbolIdOfText(name, std::strlen(name));
        }
        return static_cast<SnvSymbol>(in.I32());
    }
    std::string Text() {
        std::string t;
        for (uint32_t n = in.U8() % 16; n > 0; --n)
            t += static_cast<char>(in.U8() % 4 == 0 ? 'a' + in.U8() % 26 : "BallTitleBox.dir/ "[in.U8() % 18]);
        return t;
    }
    SnvValue &Slot() { return pool[in.U8() % 6]; }
    void Drop(SnvValue *v) {
        Of<SnvValueServicesMethods>(w.values)->releaseValue(w.values, v);
        *v = SnvValue{};
    }
    void NoPendingError() { Check(ctx->errorNumber == 0 && ctx->state != kStateError); }
    // A new value of a kind the input picks (void when its maker refused).
    void Make(SnvValue *into) {
        Drop(into);
        SnvValue v{};
        SnvResult r = SNV_OK;
        const auto *vs = Of<SnvValueServicesMethods>(w.values);
        switch (in.U8() % 16) {
        case 0: r = vs->makeInteger(w.values, Number(), &v); break;
        case 1: r = vs->makeSymbol(w.values, Symbol(), &v); break;
        case 2: r = vs->makeString(w.values, Text().c_str(), &v); break;
        case 3: r = vs->makeFloat(w.values, in.SmallOrAnyReal<double>(), &v); break;
        case 4: {
            const SnvPointRecord p{Number(), Number()};
            r = vs->makePoint(w.values, &p, &v);
            break;
        }
        case 5: {
            // Four times a number of any size, wrapped as the engine's words wrap.
            const auto times4 = [](int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) * 4u); };
            const SnvRectRecord rect{Number(), Number(), times4(Number()), times4(Number())};
            r = vs->makeRect(w.values, &rect, &v);
            break;
        }
        case 6:
            r = Of<SnvImageServicesMethods>(w.images)->newImage(w.images, Number() & 63, Number() & 63,
                                                                "\x01\x02\x04\x08\x10\x20\x03\x00"[in.U8() % 8],
                                                                in.U8() % 3 == 0 ? 8 : 0, nullptr, &v);
            break;
        case 7: {
            const float xyz[3] = {in.SmallOrAnyReal<float>(), in.SmallOrAnyReal<float>(), in.SmallOrAnyReal<float>()};
            r = Of<SnvVectorServicesMethods>(w.vectors)->makeVector(w.vectors, xyz, &v);
            break;
        }
        case 8: {
            const SnvMemberRefRecord ref{Number(), Number()};
            r = Of<SnvPlayerRefServicesMethods>(w.playerRefs)->makeMember(w.playerRefs, &ref, &v);
            break;
        }
        case 9: r = Of<SnvPlayerRefServicesMethods>(w.playerRefs)->makeSprite(w.playerRefs, Number(), &v); break;
        case 10: r = Of<SnvPlayerRefServicesMethods>(w.playerRefs)->makeSound(w.playerRefs, Number(), &v); break;
        case 11: r = Of<SnvPlayerRefServicesMethods>(w.playerRefs)->makeCastLib(w.playerRefs, Number(), &v); break;
        case 12: r = Of<SnvColorServicesMethods>(w.colors)->makeColor(w.colors, in.U32(), &v); break;
        case 13: r = Of<SnvDateServicesMethods>(w.dates)->makeDate(w.dates, in.U32(), Number(), &v); break;
        case 14: r = Of<SnvObjectRefServicesMethods>(w.objectRefs)->makeValue(w.objectRefs, &plugIn, &v); break;
        default: break;
        }
        CheckAnswer(r);
        if (r != SNV_OK) Check(v.type == 0 || v.type == kValueVoid);
        NoPendingError();
        *into = v;
    }
    // A member pair of the movie, mostly a real one.
    void Pair(int32_t pair[2]) {
        pair[0] = in.U8() % 4 == 0 ? Number() : 1;
        pair[1] = in.U8() % 4 == 0 ? Number() : 1 + static_cast<int32_t>(in.U8() % 4);
    }
    void *MovieArg() { return in.U8() % 8 == 0 ? nullptr : w.movieObject; }
};

// ---- the tables ---------------------------------------------------------------------------

void PlayerProperties(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvPlayerPropertiesMethods>(w.playerProps);
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 9) {
    case 0: {
        SnvValue v{};
        r = m->getProp(w.playerProps, c.Symbol(), &v);
        c.Drop(&v);
        break;
    }
    case 1: r = m->setProp(w.playerProps, c.Symbol(), &c.Slot()); break;
    case 2: {
        SnvValue args[3] = {c.Slot(), c.Slot(), c.Slot()};
        SnvValue out{};
        r = m->callHandler(w.playerProps, c.Symbol(), static_cast<int32_t>(c.in.U8() % 4), args, &out);
        if (r != SNV_OK) Check(out.type == 0 || out.type == kValueVoid);
        c.Drop(&out);
        break;
    }
    case 3: {
        int32_t count = -1;
        r = m->movieCount(w.playerProps, &count);
        void *movie = nullptr;
        const SnvResult at = m->movieAt(w.playerProps, c.Number(), &movie);
        CheckAnswer(at);
        Check((at == SNV_OK) == (movie != nullptr));
        // One movie object for one movie.
        if (movie != nullptr) Check(movie == w.movieObject);
        Release(movie);
        break;
    }
    case 4: {
        int32_t count = 0;
        r = m->mediaTypeCount(w.playerProps, &count);
        SnvSymbol type = 0;
        const int32_t n = c.in.U8() % 2 ? c.Number() : 1 + static_cast<int32_t>(c.in.U8()) % (count + 2);
        const SnvResult at = m->mediaTypeAt(w.playerProps, n, &type);
        CheckAnswer(at);
        Check((at == SNV_OK) == (n >= 1 && n <= count));
        char name[300];
        const uint32_t size = c.Size();
        std::memset(name, 'x', sizeof name);
        CheckAnswer(m->mediaTypeName(w.playerProps, c.in.U8() % 2 ? type : c.Symbol(), name, size));
        if (size > 0) Check(std::memchr(name, 0, size) != nullptr || name[0] == 'x');
        break;
    }
    case 5: {
        char out[300];
        const uint32_t size = c.Size();
        r = m->locateFile(w.playerProps, c.Number(), c.Text().c_str(), out, size > 300 ? 300 : size);
        break;
    }
    case 6: {
        SnvValue v{};
        r = m->getGlobal(w.playerProps, c.Symbol(), &v);
        c.Drop(&v);
        break;
    }
    case 7: {
        // The global holds the value until the input ends.
        const SnvSymbol name = c.Symbol();
        r = m->setGlobal(w.playerProps, name, &c.Slot());
        if (r == SNV_OK) c.globals.push_back(name);
        break;
    }
    default: {
        void *movie = nullptr;
        r = m->currentMovie(w.playerProps, &movie);
        Check(r == SNV_OK && movie == w.movieObject);
        Release(movie);
        break;
    }
    }
    CheckAnswer(r);
}

void MovieServices(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvMovieServicesMethods>(w.movieServices);
    const auto *m2 = Of<SnvMovieServices2Methods>(w.movieServices2);
    void *self = w.movieServices;
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 13) {
    case 0: {
        SnvValue v{};
        r = m->getProp(self, c.Symbol(), &v);
        c.Drop(&v);
        break;
    }
    case 1: {
        // Only properties that leave the movie as it was for the next input.
        static const char *const kSafe[] = {"zork", "name", "frame", "stageColor", "number", "lastFrame", ""};
        const char *name = kSafe[c.in.U8() % (sizeof kSafe / sizeof kSafe[0])];
        r = m->setProp(self, SymbolIdOfText(name, std::strlen(name)), &c.Slot());
        break;
    }
    case 2: {
        int32_t count = 0;
        r = m->castCount(self, &count);
        void *cast = nullptr;
        const SnvResult at = m->castAt(self, c.Number(), &cast);
        CheckAnswer(at);
        Check((at == SNV_OK) == (cast != nullptr));
        Release(cast);
        break;
    }
    case 3: {
        void *cast = nullptr;
        r = m->castByName(self, c.Text().c_str(), &cast);
        Check((r == SNV_OK) == (cast != nullptr));
        Release(cast);
        break;
    }
    case 4: {
        int32_t n = 0;
        r = m->findInCastByName(self, c.Text().c_str(), c.Text().c_str(), &n);
        break;
    }
    case 5: {
        int32_t pair[2] = {0, 0};
        r = m->findMember(self, c.Text().c_str(), pair);
        break;
    }
    case 6: {
        int32_t pair[2];
        c.Pair(pair);
        void *member = nullptr;
        r = m->memberObject(self, pair, &member);
        Check((r == SNV_OK) == (member != nullptr));
        Release(member);
        break;
    }
    case 7: {
        int32_t frame = 0;
        r = m->labelFrame(self, c.Text().c_str(), &frame);
        break;
    }
    case 8: {
        char label[300];
        const uint32_t size = c.Size();
        r = m->frameLabel(self, c.Number(), label, size > 300 ? 300 : size);
        break;
    }
    case 9: {
        SnvValue args[2] = {c.Slot(), c.Slot()};
        SnvValue out{};
        uint8_t handled = 0;
        r = m->spriteEvent(self, c.Number(), c.Symbol(), static_cast<int32_t>(c.in.U8() % 3), args, &out, &handled);
        c.Drop(&out);
        break;
    }
    case 10: {
        int32_t pair[2] = {c.Number(), c.Number()};
        SnvGuid id{};
        for (auto &b : id.bytes) b = static_cast<uint8_t>(c.in.U8());
        r = c.in.U8() % 2 ? m2->nextMemberOfClass(w.movieServices2, &id, pair)
                          : m2->memberClass(w.movieServices2, pair, &id);
        break;
    }
    case 11: {
        SnvValue args[3] = {c.Slot(), c.Slot(), c.Slot()};
        SnvValue out{};
        r = m->callHandler(self, c.Symbol(), static_cast<int32_t>(c.in.U8() % 4), args, &out);
        c.Drop(&out);
        break;
    }
    default: {
        SnvMediaDescriptor media{c.Symbol(), c.Symbol(), nullptr, {0, 0, 0}};
        r = m->getScoreMedia(self, &media);
        if (r == SNV_OK) ReleaseMediaData(&media);
        else Check(media.data == nullptr);
        break;
    }
    }
    CheckAnswer(r);
}

void PlayerServices(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvPlayerServicesMethods>(w.playerServices);
    void *self = w.playerServices;
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 7) {
    case 0: {
        // Facts of the movie's chunk file by selector, into a buffer of any size.
        alignas(8) uint8_t buffer[512];
        int32_t pair[2];
        c.Pair(pair);
        const int32_t selector = c.in.U8() % 3 == 0 ? c.Number() : 23 + static_cast<int32_t>(c.in.U8() % 7);
        const uint32_t size = c.in.U8() % 2 ? static_cast<uint32_t>(sizeof(void *)) : c.Size() % 512;
        r = m->chunkInfo(self, selector, c.MovieArg(), nullptr, pair, buffer, size);
        if (r == SNV_OK && selector == 27 && size == sizeof(void *)) {
            void *file = nullptr;
            std::memcpy(&file, buffer, sizeof file);
            if (file == nullptr) break;
            // The chunks of that file by index, of any number.
            uint32_t tag = 0, bytes = 0;
            int32_t next = 0;
            CheckAnswer(m->chunkAt(self, file, c.Number(), &tag, &bytes, &next));
            SnvChunkStreamStorage storage{};
            void *stream = nullptr;
            const SnvResult s = m->chunkStream(self, file, c.Number(), &storage, &stream, &tag, &bytes);
            CheckAnswer(s);
            Check((s == SNV_OK) == (stream != nullptr));
            if (stream != nullptr) {
                const auto *sm = Of<SnvStreamMethods>(stream);
                if (sm->open(stream, SNV_STREAM_READ, 0) == SNV_OK) {
                    uint8_t some[64];
                    uint32_t got = 0;
                    CheckAnswer(sm->read(stream, some, c.Size() % 64, &got));
                    sm->close(stream);
                }
                Release(stream);
            }
            void *table = nullptr;
            const SnvResult k = m->copyKeyTable(self, file, &table);
            CheckAnswer(k);
            if (k == SNV_OK && table != nullptr) {
                CheckAnswer(m->rekeyChunk(self, table, c.Number(), c.Number(), c.in.U32(), c.in.U32()));
                uint8_t bytes2[256];
                CheckAnswer(m->keyTableBytes(self, table, bytes2, c.Size() % 256));
                CheckAnswer(m->disposeKeyTable(self, &table));
                Check(table == nullptr);
            }
        }
        break;
    }
    case 1: {
        // A movie file of the input's bytes, described without playing it.
        static const std::string path = ScratchFilePath("annex_tables_fuzz.dir");
        const std::vector<uint8_t> bytes = c.in.Take(c.in.U8() * 8);
        Check(WriteScratchFile(path, bytes.data(), bytes.size()));
        int32_t version = -1, rect[4] = {-1, -1, -1, -1}, depth = -1;
        char one[SNV_MOVIE_TEXT_BYTES], two[SNV_MOVIE_TEXT_BYTES];
        r = m->describeMovieFile(self, path.c_str(), &version, rect, &depth, one, two);
        if (r == SNV_OK) {
            Check(std::memchr(one, 0, sizeof one) != nullptr && std::memchr(two, 0, sizeof two) != nullptr);
        }
        std::remove(path.c_str());
        break;
    }
    case 2: {
        char out[300];
        const uint32_t size = c.Size();
        r = m->locateFile(self, c.Number(), c.Text().c_str(), out, size > 300 ? 300 : size);
        break;
    }
    case 3: {
        int32_t connected = -1, known = -1;
        r = m->connectionState(self, &connected, &known);
        break;
    }
    case 4: {
        int32_t pair[2];
        c.Pair(pair);
        uint8_t header[SNV_RAW_SOUND_HEADER_BYTES];
        void *stream = nullptr, *aux = nullptr;
        r = m->openSoundStream(self, c.MovieArg(), pair, header, &stream, &aux);
        Check((r == SNV_OK) == (stream != nullptr));
        Release(stream);
        if (aux != nullptr) KvlDisposeHandle(static_cast<KvlHandle>(aux));
        break;
    }
    case 5: {
        int32_t pair[2];
        c.Pair(pair);
        uint32_t type = 0, size = 0;
        r = m->soundResource(self, c.MovieArg(), pair, nullptr, &type, &size);
        break;
    }
    default: {
        // The tempo scale and the loop flag, set and put back.
        r = m->setTempoScale(self, c.MovieArg(), c.Number());
        CheckAnswer(m->setTempoScale(self, w.movieObject, 100));
        break;
    }
    }
    CheckAnswer(r);
}

void SoundChannels(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvSoundChannelsMethods>(w.sound);
    void *self = w.sound;
    int32_t count = 0;
    Check(m->count(self, &count) == SNV_OK && count > 0);
    const int32_t channel = c.in.U8() % 3 == 0 ? c.Number() : 1 + static_cast<int32_t>(c.in.U8()) % (count + 1);
    const bool inRange = channel >= 1 && channel <= count;
    void *movie = c.MovieArg();
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 8) {
    case 0: r = m->isFree(self, movie, channel); break;
    case 1: {
        int32_t found = -1;
        r = m->findFree(self, movie, &found);
        if (r == SNV_OK) Check(found >= 1 && found <= count);
        break;
    }
    case 2: {
        // A sound file of the input's bytes on a stream.
        const std::vector<uint8_t> bytes = c.in.Take(c.in.U8() * 4);
        void *stream = NewMemoryReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        Check(stream != nullptr);
        if (c.in.U8() % 4 != 0) Of<SnvStreamMethods>(stream)->open(stream, SNV_STREAM_READ, 0);
        static const char *const kFormats[] = {nullptr, "", "WAV", "AIFF", "zork"};
        r = m->playStream(self, movie, channel, stream, kFormats[c.in.U8() % 5], &c.Slot());
        Release(stream);
        break;
    }
    case 3: {
        // Raw samples with the input's header and cue points, of any count.
        std::vector<uint8_t> header = c.in.Take(SNV_RAW_SOUND_HEADER_BYTES);
        for (int i = 0; i < 4; ++i) {
            // Mostly words that make sense: frames, bytes a frame, rate, bits, channels.
            const uint32_t word = c.in.U8() % 16, value = c.in.U8() % 2 ? c.in.U8() : c.in.U32();
            std::memcpy(header.data() + 4 * word, &value, 4);
        }
        const std::vector<uint8_t> samples = c.in.Take(c.in.U8() * 4);
        void *stream = NewMemoryReadStream(samples.data(), static_cast<uint32_t>(samples.size()));
        Check(stream != nullptr);
        Of<SnvStreamMethods>(stream)->open(stream, SNV_STREAM_READ, 0);
        std::vector<SnvCuePoint> cues(c.in.U8() % 5);
        for (SnvCuePoint &cue : cues) {
            cue.time = c.in.U8() % 2 ? c.in.U32() : c.in.U8();
            for (char &ch : cue.name) ch = static_cast<char>(c.in.U8()); // not always ended
        }
        // A count the array holds, or none with no array, or a negative one.
        const int32_t cueCount =
            c.in.U8() % 4 == 0 ? -static_cast<int32_t>(c.in.U8()) : static_cast<int32_t>(cues.size());
        r = m->playRaw(self, movie, channel, stream, header.data(), cues.empty() ? nullptr : cues.data(), cueCount,
                       &c.Slot());
        Release(stream);
        break;
    }
    case 4: r = m->stop(self, movie, channel); break;
    case 5: r = m->setVolume(self, movie, channel, c.Number()); break;
    case 6: {
        int32_t status = -1;
        r = m->status(self, movie, channel, &status);
        if (r == SNV_OK) Check(status == 0 || status == 1);
        break;
    }
    default: r = m->pause(self, movie, channel, c.Number()); break;
    }
    CheckAnswer(r);
    // A channel outside 1..count is the range error, for every slot that takes one.
    if (!inRange && movie != nullptr && r != SNV_E_REFUSED)
        Check(r == SNV_E_CHANNEL_RANGE || r == SNV_OK || r == 0 || r == 1);
}

void Images(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvImageServicesMethods>(w.images);
    void *self = w.images;
    const SnvValue &image = c.Slot();
    SnvValue out{};
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 16) {
    case 0:
        r = m->copyPixels(self, &image, &c.Slot(), &c.Slot(), c.in.U8() % 2 ? nullptr : &c.Slot(),
                          c.in.U8() % 2 ? nullptr : &c.Slot());
        break;
    case 1: r = m->duplicate(self, &image, &out); break;
    case 2: r = m->crop(self, &image, &c.Slot(), &out); break;
    case 3: r = m->getPixel(self, &image, c.Number(), c.Number(), &out); break;
    case 4: r = m->setPixel(self, &image, c.Number(), c.Number(), &c.Slot()); break;
    case 5: {
        int32_t raw = 0;
        r = c.in.U8() % 2 ? m->getPixelRaw(self, &image, c.Number(), c.Number(), &raw)
                          : m->setPixelRaw(self, &image, c.Number(), c.Number(), c.in.I32());
        break;
    }
    case 6:
        r = c.in.U8() % 2 ? m->draw(self, &image, &c.Slot(), &c.Slot()) : m->fill(self, &image, &c.Slot(), &c.Slot());
        break;
    case 7: r = c.in.U8() % 2 ? m->createMatte(self, &image, &out) : m->createMask(self, &image, &out); break;
    case 8: r = m->trimWhiteSpace(self, &image, &out); break;
    case 9: r = m->setAlpha(self, &image, &c.Slot()); break;
    case 10: r = m->extractAlpha(self, &image, &out); break;
    case 11: {
        // Sizes past the engine's limits, depths that are none, palettes of any kind.
        const int32_t width = c.in.U8() % 4 == 0 ? c.Number() : static_cast<int32_t>(c.in.U8() % 40);
        const int32_t height = c.in.U8() % 4 == 0 ? c.Number() : static_cast<int32_t>(c.in.U8() % 40);
        r = m->newImage(self, width, height, c.Number(), c.Number(), c.in.U8() % 2 ? nullptr : &c.Slot(), &out);
        break;
    }
    case 12: {
        void *pixels = nullptr;
        r = m->lockPixels(self, &image, &pixels);
        if (r == SNV_OK) {
            SnvImageInfo info{};
            Check(m->info(self, &image, &info) == SNV_OK);
            // The whole of the pixels is there to be written while locked.
            if (pixels != nullptr && info.height > 0)
                std::memset(pixels, c.in.U8(), size_t(info.rowBytes) * info.height);
            Check(m->unlockPixels(self, &image) == SNV_OK);
        } else {
            Check(pixels == nullptr);
        }
        break;
    }
    case 13: {
        // An image file of the input's bytes on a stream.
        const std::vector<uint8_t> bytes = c.in.Take(c.in.U8() * 4);
        void *stream = NewMemoryReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
        Check(stream != nullptr);
        Of<SnvStreamMethods>(stream)->open(stream, SNV_STREAM_READ, 0);
        r = m->imageFromStream(self, stream, &out);
        Release(stream);
        break;
    }
    case 14: {
        SnvImageInfo info{};
        r = m->info(self, &image, &info);
        if (r == SNV_OK) Check(info.rowBytes >= (info.width * info.depth + 7) / 8);
        break;
    }
    default: r = c.in.U8() % 2 ? m->reserved21(self) : m->reserved22(self); break;
    }
    CheckAnswer(r);
    if (r != SNV_OK) Check(out.type == 0 || out.type == kValueVoid);
    c.NoPendingError();
    // A new image is kept for later calls.
    if (r == SNV_OK && out.type != 0) {
        SnvValue &into = c.Slot();
        c.Drop(&into);
        into = out;
    } else {
        c.Drop(&out);
    }
}

void Vectors(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvVectorServicesMethods>(w.vectors);
    void *self = w.vectors;
    const SnvValue &v = c.Slot();
    SnvResult r = SNV_OK;
    int32_t yes = -1;
    switch (c.in.U8() % 8) {
    case 0: {
        SnvVectorRecord record{1, 2, 3, 4};
        r = m->toRecord(self, &v, &record);
        Check(m->isVector(self, &v, &yes) == SNV_OK);
        Check((r == SNV_OK) == (yes == 1));
        if (r != SNV_OK) Check(r == SNV_E_VECTOR_EXPECTED);
        break;
    }
    case 1: {
        float *xyz = nullptr;
        r = m->lockVector(self, &v, &xyz);
        if (r == SNV_OK) {
            Check(xyz != nullptr);
            xyz[0] = xyz[1] = xyz[2] = 0.5f;
            Check(m->unlockVector(self, &v, &xyz) == SNV_OK && xyz == nullptr);
        }
        break;
    }
    case 2: {
        float *xyz = nullptr;
        r = m->unlockVector(self, &v, &xyz); // unlocked without a lock
        break;
    }
    case 3: {
        alignas(16) uint8_t buffer[256];
        r = m->transformToBuffer(self, &v, buffer);
        if (r != SNV_OK) Check(r == SNV_E_MATRIX_EXPECTED || r == SNV_E_BAD_ARGUMENT);
        break;
    }
    case 4: {
        SnvValue out{};
        r = m->makeTransform(self, &out);
        c.Drop(&out);
        break;
    }
    case 5: {
        void *t = nullptr;
        r = m->lockTransform(self, &v, &t);
        Check(r != SNV_OK);
        CheckAnswer(m->unlockTransform(self, &v));
        break;
    }
    case 6: r = m->isTransform(self, &v, &yes); break;
    default: r = m->isVector(self, &v, &yes); break;
    }
    CheckAnswer(r);
    c.NoPendingError();
}

void SignedData(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvSignedDataMethods>(w.signedData);
    void *self = w.signedData;
    int32_t result = -1;
    // DER bytes of the input's (a certificate, a signed message or a signature).
    const std::vector<uint8_t> der = c.in.Take(c.in.U8() % 2 ? c.in.U8() : c.in.U16() % 2048);
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 3) {
    case 0: {
        KvlHandle h = KvlNewHandle(der.size());
        if (h == nullptr) return;
        if (!der.empty()) std::memcpy(KvlHandleData(h), der.data(), der.size());
        SnvCertificateField field{};
        const int32_t index = c.in.U8() % 3 == 0 ? c.Number() : 1 + static_cast<int32_t>(c.in.U8() % 13);
        r = m->certificateField(self, c.in.U8() % 8 == 0 ? nullptr : h, index, &field, &result);
        Check(r == SNV_OK);
        Check(result == 0 || result == 274 || result == 999 || result == 528);
        if (result == 0) Check(field.produced == 1 && field.length <= sizeof field.data);
        KvlDisposeHandle(h);
        break;
    }
    case 1: {
        KvlHandle h = KvlNewHandle(der.size());
        if (h == nullptr) return;
        if (!der.empty()) std::memcpy(KvlHandleData(h), der.data(), der.size());
        void *signer = reinterpret_cast<void *>(1);
        r = m->verifySignedData(self, h, &signer, &result);
        Check(r == SNV_OK);
        Check(result == 0 || result == 324 || result == 274);
        Check((result == 0) == (signer != nullptr));
        if (signer != nullptr) KvlDisposeHandle(static_cast<KvlHandle>(signer));
        KvlDisposeHandle(h);
        break;
    }
    default: {
        // A package on a stream, its range and signature and key of the input's.
        const std::vector<uint8_t> package = c.in.Take(c.in.U8() * 8);
        void *stream = NewMemoryReadStream(package.data(), static_cast<uint32_t>(package.size()));
        Check(stream != nullptr);
        if (c.in.U8() % 4 != 0) Of<SnvStreamMethods>(stream)->open(stream, SNV_STREAM_READ, 0);
        const uint32_t range[2] = {c.in.U8() % 2 ? c.in.U8() : c.in.U32(), c.in.U8() % 2 ? c.in.U16() : c.in.U32()};
        SnvCertificateField key{};
        key.length = static_cast<uint32_t>(std::min<size_t>(der.size(), sizeof key.data));
        if (key.length != 0) std::memcpy(key.data, der.data(), key.length);
        if (c.in.U8() % 8 == 0) key.length = c.in.U32(); // a length past its bytes
        const std::vector<uint8_t> signature = c.in.Take(c.in.U8());
        r = m->packageDigest(self, stream, range, signature.data(), static_cast<uint32_t>(signature.size()), &key,
                             &result);
        Check(r == SNV_OK);
        Check(result != 0); // nothing the input makes is signed by anyone
        Release(stream);
        break;
    }
    }
    CheckAnswer(r);
}

void References(Calls &c) {
    World &w = c.w;
    const auto *pr = Of<SnvPlayerRefServicesMethods>(w.playerRefs);
    const auto *mr = Of<SnvMemberRefServicesMethods>(w.memberRefs);
    const auto *orf = Of<SnvObjectRefServicesMethods>(w.objectRefs);
    const auto *ap = Of<SnvAssetPropRefServicesMethods>(w.propRefs);
    const SnvValue &v = c.Slot();
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 9) {
    case 0: {
        SnvMemberRefRecord ref{-7, -7};
        r = c.in.U8() % 2 ? pr->toMemberRef(w.playerRefs, &v, &ref) : mr->toMemberRef(w.memberRefs, &v, &ref);
        if (r != SNV_OK) Check(ref.castLib == -7 && ref.member == -7); // left as it was
        break;
    }
    case 1: {
        int16_t n = -7;
        switch (c.in.U8() % 3) {
        case 0: r = pr->spriteToChannel(w.playerRefs, &v, &n); break;
        case 1: r = pr->castLibToNumber(w.playerRefs, &v, &n); break;
        default: r = pr->soundToChannel(w.playerRefs, &v, &n); break;
        }
        if (r != SNV_OK) Check(n == -7);
        break;
    }
    case 2: {
        SnvMediaDescriptor media{};
        KvlHandle h = KvlNewHandle(c.in.U8());
        r = mr->fillMedia(w.memberRefs, &media, c.Symbol(), c.Symbol(), h, c.in.U32(), c.in.U32());
        // Freed by its format, or refused with the data kept.
        const SnvResult freed = mr->releaseMedia(w.memberRefs, &media);
        CheckAnswer(freed);
        if (freed == SNV_OK) Check(media.data == nullptr);
        else KvlDisposeHandle(static_cast<KvlHandle>(media.data));
        break;
    }
    case 3: {
        void *access = nullptr;
        r = mr->newScoreAccess(w.memberRefs, &access);
        Check((r == SNV_OK) == (access != nullptr));
        Release(access);
        break;
    }
    case 4: {
        void *iface = reinterpret_cast<void *>(1);
        r = orf->valueToInterface(w.objectRefs, &v, &iface);
        if (r == SNV_OK) {
            Check(iface == &c.plugIn);
            Release(iface);
        } else {
            Check(r == SNV_E_OBJECTREF_EXPECTED && iface == nullptr);
        }
        int32_t yes = -1;
        Check(orf->isObjectRef(w.objectRefs, &v, &yes) == SNV_OK && yes == (r == SNV_OK ? 1 : 0));
        break;
    }
    case 5: {
        void *iface = reinterpret_cast<void *>(1);
        r = ap->valueToInterface(w.propRefs, &v, &iface);
        if (r == SNV_OK) Release(iface);
        else Check(iface == nullptr);
        break;
    }
    case 6: {
        // The plug-in's answers as its value is used by scripts' built-ins.
        c.plugIn.answer = c.in.U8() % 2 ? SNV_OK : static_cast<SnvResult>(0x80040000u | c.in.U16());
        SnvValue made{};
        r = ap->makeValue(w.propRefs, &c.plugIn, &made);
        c.Drop(&made);
        break;
    }
    case 7: {
        const auto *media = Of<SnvMediaValueServicesMethods>(w.mediaValues);
        void *block = reinterpret_cast<void *>(1);
        r = c.in.U8() % 2 ? media->mediaToBlock(w.mediaValues, &v, &block)
                          : media->pictureToHandle(w.mediaValues, &v, &block);
        if (r != SNV_OK) Check(block == reinterpret_cast<void *>(1) || block == nullptr);
        // A block of any size handed over; a refused one stays the caller's.
        KvlHandle h = KvlNewHandleClear(c.in.U8() % 40);
        SnvValue made{};
        const SnvResult taken =
            c.in.U8() % 2 ? media->makeMedia(w.mediaValues, h, &made) : media->makePicture(w.mediaValues, h, &made);
        CheckAnswer(taken);
        if (taken != SNV_OK) KvlDisposeHandle(h);
        c.Drop(&made);
        break;
    }
    default: {
        uint32_t color = 0;
        int64_t seconds = 0;
        int32_t index = 0;
        switch (c.in.U8() % 4) {
        case 0: r = Of<SnvColorServicesMethods>(w.colors)->toColor(w.colors, &v, &color); break;
        case 1: r = Of<SnvColorServicesMethods>(w.colors)->paletteIndexOf(w.colors, c.in.U32(), &index); break;
        case 2: r = Of<SnvColorServicesMethods>(w.colors)->colorOfIndex(w.colors, c.Number(), &color); break;
        default: r = Of<SnvDateServicesMethods>(w.dates)->toSeconds(w.dates, &v, &seconds); break;
        }
        break;
    }
    }
    CheckAnswer(r);
    c.NoPendingError();
}

// A member's picture as a DIB block read and given back: the same block
// reads back; a block of the input's with a header that lies is refused or
// taken, never read past its end.
void DibMedia(Calls &c) {
    World &w = c.w;
    const auto *m = Of<SnvMovieServicesMethods>(w.movieServices);
    const int32_t pair[2] = {1, 1};
    void *member = nullptr;
    if (m->memberObject(w.movieServices, pair, &member) != SNV_OK) return;
    const auto *ms = Of<SnvMemberServicesMethods>(member);
    const SnvSymbol image = SymbolIdOfText("image", 5), dib = SymbolIdOfText("winDIB", 6);
    SnvMediaDescriptor got{image, dib, nullptr, {0, 0, 0}};
    const SnvResult r = ms->getMedia(member, &got);
    CheckAnswer(r);
    if (r == SNV_OK && got.data != nullptr && c.in.U8() % 2) {
        // Given back as it came, it reads back the same.
        const KvlHandle before = static_cast<KvlHandle>(got.data);
        const std::string bytes(static_cast<const char *>(KvlHandleData(before)), KvlGetHandleSize(before));
        Check(ms->setMedia(member, &got) == SNV_OK);
        SnvMediaDescriptor again{image, dib, nullptr, {0, 0, 0}};
        Check(ms->getMedia(member, &again) == SNV_OK && again.data != nullptr);
        const KvlHandle after = static_cast<KvlHandle>(again.data);
        Check(std::string(static_cast<const char *>(KvlHandleData(after)), KvlGetHandleSize(after)) == bytes);
        ReleaseMediaData(&again);
    } else {
        // A block of the input's: a 40-byte header whose words say anything.
        std::vector<uint8_t> block(40 + c.in.U8() * 4);
        for (uint8_t &b : block) b = static_cast<uint8_t>(c.in.U8());
        const uint32_t words[] = {40, c.in.U8() % 2 ? c.in.U8() % 64 : c.in.U32(),
                                  c.in.U8() % 2 ? c.in.U8() % 64 : c.in.U32()};
        std::memcpy(block.data(), words, sizeof words);
        const uint16_t planes = 1, bits = "\x01\x04\x08\x10\x18\x20\x02\x00"[c.in.U8() % 8];
        std::memcpy(block.data() + 12, &planes, 2);
        std::memcpy(block.data() + 14, &bits, 2);
        KvlHandle h = KvlNewHandle(block.size());
        Check(h != nullptr);
        std::memcpy(KvlHandleData(h), block.data(), block.size());
        SnvMediaDescriptor give{image, dib, h, {0, 0, 0}};
        CheckAnswer(ms->setMedia(member, &give));
        KvlDisposeHandle(h);
    }
    if (r == SNV_OK) ReleaseMediaData(&got);
    Release(member);
}

// A client of member-change notices that calls the services again from
// within the notice: the member's name read and set, and itself unregistered.
struct Client {
    const SnvNotificationClientMethods *methods;
    int32_t refs = 0, calls = 0;
    Calls *calls_ = nullptr;
    bool unregister = false;
};
const SnvNotificationClientMethods kClientMethods = [] {
    SnvNotificationClientMethods m{};
    m.queryInterface = [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    };
    m.addRef = [](void *self) -> uint32_t { return static_cast<uint32_t>(++static_cast<Client *>(self)->refs); };
    m.release = [](void *self) -> uint32_t { return static_cast<uint32_t>(--static_cast<Client *>(self)->refs); };
    m.notify = [](void *self, const SnvGuid *, void *, uintptr_t) -> SnvResult {
        auto *client = static_cast<Client *>(self);
        if (++client->calls > 4) return SNV_OK; // a notice that causes notices ends somewhere
        Calls &c = *client->calls_;
        const auto *mr = Of<SnvMemberRefServicesMethods>(c.w.memberRefs);
        if (client->unregister) CheckAnswer(mr->unregisterClient(c.w.memberRefs, self, 1));
        // The movie's services from within the notice.
        MovieServices(c);
        return SNV_OK;
    };
    return m;
}();

void Notices(Calls &c) {
    World &w = c.w;
    const auto *mr = Of<SnvMemberRefServicesMethods>(w.memberRefs);
    Client client{&kClientMethods};
    client.calls_ = &c;
    client.unregister = c.in.U8() % 2;
    const int32_t kind = c.in.U8() % 4 == 0 ? c.Number() : 1;
    const SnvResult r = mr->registerClient(w.memberRefs, &client, kind, nullptr);
    CheckAnswer(r);
    if (kind != 1) Check(r == SNV_E_BAD_KIND);
    // A change to a member's name sends the notice.
    const int32_t pair[2] = {1, 1 + static_cast<int32_t>(c.in.U8() % 3)};
    void *member = nullptr;
    if (Of<SnvMovieServicesMethods>(w.movieServices)->memberObject(w.movieServices, pair, &member) == SNV_OK) {
        const auto *ms = Of<SnvMemberServicesMethods>(member);
        const SnvSymbol name = SymbolIdOfText("name", 4);
        SnvValue was{};
        if (ms->getProp(member, name, &was) == SNV_OK) {
            SnvValue other{};
            Of<SnvValueServicesMethods>(w.values)->makeString(w.values, c.Text().c_str(), &other);
            CheckAnswer(ms->setProp(member, name, &other));
            CheckAnswer(ms->setProp(member, name, &was));
            c.Drop(&other);
        }
        c.Drop(&was);
        Release(member);
    }
    CheckAnswer(mr->unregisterClient(w.memberRefs, &client, 1));
    Check(client.refs == 0); // every reference the engine took came back
}

// ---- a member's media access and the cast's own services --------------------------------

// Members the calls below make, relink and erase: slots past the movie's
// own, made and erased by each input, so that members 1 to 3 stay as they
// are for the next one.
constexpr int32_t kScratchFirst = 10, kScratchLast = 13;

// What the engine hands a path through: the target's slot 3.
struct PathTarget {
    const void *methods;
    int32_t calls = 0, kind = 0;
    std::string path;
};
struct PathTargetMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*open)(void *self, const char *path, int32_t kind, intptr_t a, intptr_t b);
};
const PathTargetMethods kPathTargetMethods = [] {
    PathTargetMethods m{};
    m.open = [](void *self, const char *path, int32_t kind, intptr_t, intptr_t) -> SnvResult {
        auto *t = static_cast<PathTarget *>(self);
        ++t->calls;
        t->kind = kind;
        t->path = path != nullptr ? path : "";
        return SNV_OK;
    };
    return m;
}();

// A named stream of the Annex's: its slot 19 writes the input's name as a
// hostile one would, filling the buffer to its end with no terminator
// when the name is that long, or failing, or missing altogether.
struct NamedStream {
    const SnvNamedStreamMethods *methods;
    std::string name;
    SnvResult answer = SNV_OK;
};
SnvResult StreamName(void *self, char *buffer, uint32_t size) {
    const auto *s = static_cast<NamedStream *>(self);
    const size_t n = s->name.size() < size ? s->name.size() : size;
    std::memcpy(buffer, s->name.data(), n);
    if (n < size) buffer[n] = '\0';
    return s->answer;
}
const SnvNamedStreamMethods kNamedStreamMethods = [] {
    SnvNamedStreamMethods m{};
    m.name = StreamName;
    return m;
}();
const SnvNamedStreamMethods kNamelessStreamMethods{};

// The member an engine reference names, as the engine holds it; null when
// its slot is empty.
CastMember *EngineMember(World &w, const ZemMemberRef &ref) {
    const uint32_t pair = (ref.cast & 0xFFFF) | (ref.member & 0xFFFF) << 16;
    const uint32_t engine = ref.absolute ? pair : MovieRefToMemberRef(w.movie->record, pair);
    CastMember *m = engine != 0 ? GetMemberByRef(w.movie->session, engine) : nullptr;
    return m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
}

// The media-access object an Annex asset is handed for its member, made
// here for a reference of the input's: a member of the movie or of a slot
// that is empty, movie-relative or absolute, in the cast or out of it. An
// Annex keeps its object after its member has gone, so each slot is called
// both ways, and answers what its table fixes for each.
void MediaAccess(Calls &c) {
    World &w = c.w;
    const uint32_t castLib =
        MemberRefCastLib(w.movie->record != nullptr ? MovieRefToMemberRef(w.movie->record, 1 | 1u << 16) : 0);
    ZemMemberRef ref{};
    ref.owner = reinterpret_cast<uintptr_t>(w.movie->session);
    ref.absolute = c.in.U8() % 3 == 0 ? 1 : 0;
    ref.cast = c.in.U8() % 6 == 0 ? static_cast<uint32_t>(c.Number()) : ref.absolute ? castLib : 1;
    static const int32_t kMembers[] = {1, 2, 3, kScratchFirst, kScratchFirst + 1, kScratchLast, 4, 0, 32000, 32001};
    ref.member =
        c.in.U8() % 8 == 0 ? static_cast<uint32_t>(c.Number()) : static_cast<uint32_t>(kMembers[c.in.U8() % 10]);
    static const SnvGuid kInterfaces[] = {SNV_IID_MEMBER_MEDIA_STATE, SNV_IID_MEMBER_MEDIA_STATE2, SNV_IID_MEDIA_MEMBER,
                                          SNV_IID_MEMBER_LINKED_FILE};
    const int which = c.in.U8() % 4;
    void *access = nullptr;
    Check(ZemCreateInstance(AsZemGuid(&kMediaAccessObjectClass), AsZemGuid(&kInterfaces[which]), &access) == SNV_OK &&
          access != nullptr);
    *static_cast<ZemMemberRef *>(SNV_INSTANCE_DATA(InterfaceOwner(access))) = ref;
    CastMember *member = EngineMember(w, ref);
    const bool exists = member != nullptr, linked = exists && IsMemberLinked(member);
    const bool scratch = exists && ref.member >= kScratchFirst && ref.member <= kScratchLast;
    SnvResult r = SNV_OK;
    if (which < 2) {
        const auto *s = Of<SnvMemberMediaStateMethods>(access);
        switch (c.in.U8() % (which == 1 ? 7 : 5)) {
        case 0: {
            uint32_t flags = 77;
            r = s->changeFlags(access, c.in.U8() % 16 == 0 ? nullptr : &flags);
            if (r == SNV_E_BAD_ARGUMENT) break;
            Check(r == (exists ? SNV_OK : SNV_E_RANGE));
            Check(flags <= 3 && (exists || flags == 0));
            break;
        }
        case 1: {
            const uint8_t bits = static_cast<uint8_t>(c.in.U8());
            r = s->setChanged(access, bits);
            Check(r == (exists ? SNV_OK : SNV_E_RANGE));
            if (exists && EngineMember(w, ref) != nullptr) {
                // The bits asked for are among those it answers now.
                uint32_t flags = 0;
                Check(s->changeFlags(access, &flags) == SNV_OK);
                Check((flags & (bits & 3u)) == (bits & 3u));
            }
            break;
        }
        case 2: r = s->notifySprites(access, c.Number(), c.Number()); break;
        case 3:
            // Only an Annex's member takes a change of its media.
            r = s->mediaChanged(access);
            if (!exists || member->type != kMemberTypeAnnex) Check(r == SNV_E_METHOD_UNDEFINED);
            break;
        case 4:
            r = s->setChanged(access, 0);
            Check(r == (exists ? SNV_OK : SNV_E_RANGE));
            break;
        case 5:
            r = s->loadLinkedMedia(access);
            if (!exists) Check(r == SNV_E_REFUSED);
            break;
        default:
            r = s->purgeIfUnused(access);
            Check(r == SNV_OK);
            break;
        }
    } else if (which == 2) {
        const auto *m = Of<SnvMediaMemberMethods>(access);
        switch (c.in.U8() % 3) {
        case 0: {
            int32_t pair[2] = {-1, -1};
            r = m->pair(access, c.in.U8() % 16 == 0 ? nullptr : pair);
            if (r == SNV_E_BAD_ARGUMENT) break;
            // A movie-relative reference is its own pair.
            if (!ref.absolute)
                Check(r == SNV_OK && pair[0] == static_cast<int32_t>(ref.cast & 0xFFFF) &&
                      pair[1] == static_cast<int32_t>(ref.member & 0xFFFF));
            break;
        }
        case 1: {
            SnvValue v{};
            const SnvSymbol property = c.Symbol();
            r = m->getProp(access, property, &v);
            if (r != SNV_OK) Check(v.type == 0 || v.type == kValueVoid);
            c.Drop(&v);
            break;
        }
        default: {
            SnvValue args[2] = {c.Slot(), c.Slot()};
            SnvValue out{};
            uint8_t handled = 7;
            const int32_t count = static_cast<int32_t>(c.in.U8() % 4) - 1;
            r = m->sendEvent(access, c.Symbol(), count, args, &out, &handled);
            if (count < 0) Check(r == SNV_E_BAD_ARGUMENT);
            else if (!exists) Check(r == SNV_E_NO_MEMBER);
            // The movie's members have no scripts: no handler runs.
            if (r == SNV_OK) Check(handled == 0);
            c.Drop(&out);
            break;
        }
        }
    } else {
        const auto *l = Of<SnvMemberLinkedFileMethods>(access);
        PathTarget target{&kPathTargetMethods, 0, 0, {}};
        NamedStream stream{&kNamedStreamMethods, c.Text(), c.in.U8() % 8 == 0 ? SNV_E_REFUSED : SNV_OK};
        if (c.in.U8() % 4 == 0) stream.name = w.scratch + "/" + stream.name;
        NamedStream nameless{&kNamelessStreamMethods, {}, SNV_OK};
        void *named = c.in.U8() % 8 == 0 ? static_cast<void *>(&nameless) : static_cast<void *>(&stream);
        switch (c.in.U8() % 10) {
        case 0:
            r = l->isLinked(access);
            Check(r == (linked ? 1u : 0u));
            break;
        case 1:
            r = l->openLinkedFile(access, c.in.U8() % 16 == 0 ? nullptr : &target);
            // A member that is not linked hands the target nothing.
            if (!linked) Check(r == SNV_E_BAD_ARGUMENT && target.calls == 0);
            if (target.calls != 0) Check(target.calls == 1 && target.kind == -1 && !target.path.empty());
            break;
        case 2: {
            const bool none = c.in.U8() % 16 == 0;
            r = l->openCacheOrLinkedFile(access, none ? nullptr : &target);
            if (none) Check(r == SNV_E_BAD_ARGUMENT);
            else if (!exists) Check(r == SNV_OK && target.calls == 0);
            else if (!linked) Check(r == SNV_E_BAD_ARGUMENT || target.calls == 1);
            if (target.calls != 0) Check(target.calls == 1 && (target.kind == -1 || target.kind == 2));
            break;
        }
        case 3:
            r = l->locate(access, named, c.Number(), c.in.U8() % 16 == 0 ? nullptr : &target);
            // The target hears of a path only when one was found, once.
            Check(target.calls <= 1);
            if (target.calls == 1) Check(r == SNV_OK && target.kind == -1);
            break;
        case 4:
            // Only the members an input made take another file.
            if (!scratch) break;
            r = l->relink(access, named);
            if (named == &nameless || stream.answer != SNV_OK || stream.name.empty()) Check(r == SNV_E_BAD_ARGUMENT);
            break;
        case 5:
            if (!scratch) break;
            r = l->reload(access, c.in.U8() % 4 == 0 ? c.Number() : 0);
            break;
        case 6: {
            void *linkedStream = reinterpret_cast<void *>(&target);
            r = l->linkedStream(access, &linkedStream);
            Check((r == SNV_OK) == (linkedStream != nullptr));
            if (!exists) Check(r == SNV_E_BAD_ARGUMENT);
            Release(linkedStream);
            break;
        }
        case 7:
            r = l->tenth(access);
            Check(r == (exists ? SNV_E_SERVICE_NOT_IMPLEMENTED : SNV_OK));
            break;
        case 8:
            r = l->setKindFlag(access, c.in.U8() % 2);
            Check(r == (exists ? SNV_OK : SNV_E_BAD_ARGUMENT));
            // The movie's own members keep their kind for the next input.
            if (exists && !scratch) Check(l->setKindFlag(access, 0) == SNV_OK);
            break;
        default:
            // Nothing is being erased while an Annex calls.
            r = l->erasing(access);
            Check(r == 0);
            break;
        }
    }
    CheckAnswer(r);
    c.NoPendingError();
    Release(access);
}

// The cast's services as an Annex calls them for its own members: members
// made in the scratch slots of a type it names, duplicated there from the
// movie's, erased, their handlers called; and the cast saved, to a path in
// the harness's folder, to none, or a new cast of the movie's added,
// saved and removed again. A save answers done or "could not save", and a
// file is there exactly when it answered done.
void CastServices(Calls &c) {
    World &w = c.w;
    const auto *cs = Of<SnvCastServicesMethods>(w.cast);
    const auto *m = Of<SnvMovieServicesMethods>(w.movieServices);
    static const char *const kTypes[] = {"bitmap", "field", "shape", "script", "sound", "text", "zork", ""};
    const int32_t slot = kScratchFirst + static_cast<int32_t>(c.in.U8() % (kScratchLast - kScratchFirst + 1));
    SnvResult r = SNV_OK;
    switch (c.in.U8() % 6) {
    case 0: {
        // A slot out of range as often as one of the scratch slots.
        int32_t at = c.in.U8() % 8 == 0 ? c.Number() : slot;
        if (at >= 1 && at <= kZemMemberSlots && (at < kScratchFirst || at > kScratchLast)) at = slot;
        r = cs->newMember(w.cast, at, kTypes[c.in.U8() % 8]);
        if (at < 1 || at > kZemMemberSlots) Check(r != SNV_OK);
        break;
    }
    case 1: {
        void *target = c.in.U8() % 4 == 0 ? static_cast<void *>(&c.plugIn) : w.cast;
        r = cs->duplicateMember(w.cast, 1 + static_cast<int32_t>(c.in.U8() % 4), target, slot);
        if (target != w.cast) Check(r == SNV_E_BAD_ARGUMENT);
        break;
    }
    case 2: {
        const int32_t n = c.in.U8() % 2 ? slot : c.Number();
        const bool there = n >= 1 && n <= kZemMemberSlots && [&] {
            void *member = nullptr;
            const bool made = cs->memberObject(w.cast, n, &member) == SNV_OK;
            Release(member);
            return made;
        }();
        if (n >= 1 && n <= 3) break; // the movie's own stay
        r = cs->eraseMember(w.cast, n);
        if (!there) Check(r == SNV_E_NO_MEMBER);
        break;
    }
    case 3: {
        void *member = nullptr;
        if (cs->memberObject(w.cast, c.in.U8() % 2 ? slot : 1 + static_cast<int32_t>(c.in.U8() % 3), &member) != SNV_OK)
            break;
        const auto *ms = Of<SnvMemberServicesMethods>(member);
        SnvValue args[3] = {c.Slot(), c.Slot(), c.Slot()};
        SnvValue out{};
        const int32_t count = static_cast<int32_t>(c.in.U8() % 5) - 1;
        const bool none = count > 0 && c.in.U8() % 16 == 0;
        r = ms->callHandler(member, c.Symbol(), count, none ? nullptr : args, &out);
        if (count < 0 || none) Check(r == SNV_E_BAD_ARGUMENT);
        c.Drop(&out);
        Release(member);
        break;
    }
    case 4:
        r = cs->save(w.cast, nullptr);
        Check(r == SNV_E_BAD_ARGUMENT);
        break;
    default: {
        // The movie's own cast, or one added to the movie for the save and
        // taken away again.
        int32_t n = 1;
        void *saving = w.cast;
        if (c.in.U8() % 2) {
            r = m->addCast(w.movieServices, c.Text().c_str(), &n);
            if (r != SNV_OK) break;
            Check(n > 1);
            saving = nullptr;
            Check(m->castAt(w.movieServices, n, &saving) == SNV_OK && saving != nullptr);
            const auto *as = Of<SnvCastServicesMethods>(saving);
            for (int32_t k = c.in.U8() % 3; k > 0; --k) CheckAnswer(as->newMember(saving, k, kTypes[c.in.U8() % 6]));
        }
        std::string leaf;
        for (char ch : c.Text())
            if (ch != '/' && ch != ' ' && ch != '.') leaf += ch;
        const std::string path = w.scratch + "/" + (leaf.empty() ? "cast" : leaf) + ".cst";
        r = Of<SnvCastServicesMethods>(saving)->save(saving, path.c_str());
        struct stat st {};
        const bool there = stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
        Check(r == SNV_OK || r == kZemSaveFailed);
        Check((r == SNV_OK) == there);
        if (saving != w.cast) {
            Release(saving);
            CheckAnswer(m->removeCast(w.movieServices, n));
        }
        std::remove(path.c_str());
        break;
    }
    }
    CheckAnswer(r);
    c.NoPendingError();
}

} // namespace

// Text members name fonts: the font configuration is loaded first.
SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.ok); // a world that cannot be set up tests nothing
    // An Annex is called with its movie current.
    MovieContextScope scope(w.movie);
    Calls c{w, FuzzBytes{data, size}};
    int32_t freeBefore[8];
    const auto *sound = Of<SnvSoundChannelsMethods>(w.sound);
    int32_t channels = 0;
    sound->count(w.sound, &channels);
    for (int32_t n = 1; n <= 8; ++n) freeBefore[n - 1] = n <= channels ? sound->isFree(w.sound, w.movieObject, n) : -1;
    for (int32_t step = 0; step < 32 && c.in.Left() > 0; ++step) {
        // The last bytes of the range reach the tables added last, so that
        // the earlier inputs keep what they meant.
        const uint8_t table = static_cast<uint8_t>(c.in.U8());
        if (table >= 250) {
            if (table % 2) MediaAccess(c);
            else CastServices(c);
            continue;
        }
        switch (table % 12) {
        case 0: c.Make(&c.Slot()); break;
        case 1: PlayerProperties(c); break;
        case 2: MovieServices(c); break;
        case 3: PlayerServices(c); break;
        case 4: SoundChannels(c); break;
        case 5: Images(c); break;
        case 6: Vectors(c); break;
        case 7: SignedData(c); break;
        case 8: References(c); break;
        case 9: DibMedia(c); break;
        case 10: Notices(c); break;
        default: {
            // A value held twice through the reference count: its first
            // holder lets it go, the second still reaches it, then lets go.
            SnvValue &v = c.Slot();
            SnvValue second = v;
            const auto *vs = Of<SnvValueServicesMethods>(w.values);
            CheckAnswer(vs->retainValue(w.values, &second));
            c.Drop(&v);
            int32_t type = -1;
            CheckAnswer(vs->valueType(w.values, &second, &type));
            c.Drop(&second);
            c.Make(&v);
            break;
        }
        }
    }
    for (SnvValue &v : c.pool) c.Drop(&v);
    // The members it made go (an image duplicated from a member's is a
    // member too, in the first free slot), and nothing it saved stays.
    const auto *cs = Of<SnvCastServicesMethods>(w.cast);
    for (int32_t made = 0; cs->nextMember(w.cast, 3, &made) == SNV_OK && made > 3;)
        Check(cs->eraseMember(w.cast, made) == SNV_OK);
    int32_t last = 0;
    Check(cs->lastMember(w.cast, &last) == SNV_OK && last == 3);
    Check(rmdir(w.scratch.c_str()) == 0 && mkdir(w.scratch.c_str(), 0700) == 0);
    // The sounds the input started end with it (with the values they notify).
    for (int32_t n = 1; n <= channels && n <= 8; ++n) {
        sound->stop(w.sound, w.movieObject, n);
        if (freeBefore[n - 1] == 1) Check(sound->isFree(w.sound, w.movieObject, n) == 1);
    }
    // And the globals it set.
    const SnvValue none{};
    for (SnvSymbol name : c.globals)
        Of<SnvPlayerPropertiesMethods>(w.playerProps)->setGlobal(w.playerProps, name, &none);
    // A refusal names its offending value in the script context's error
    // value, which holds it until the next: let go of it as the next would.
    ReleaseAndClearValue(c.ctx, &c.ctx->errorValue);
    Check(c.plugIn.refs == 1); // every reference the engine took came back
    return 0;
}
