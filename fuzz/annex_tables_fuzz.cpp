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
// back, and notices of member changes whose client calls the services
// again from within the notice. Channel numbers, member pairs, cast
// numbers, counts, sizes and selectors are out of range as often as in it;
// values are of every kind, handed where another kind is wanted.
//
// What must hold: every call answers SNV_OK, 0 or 1 where the slot answers
// a number, or one of the engine's result codes; a refused conversion
// leaves no Parlo error pending; a slot that hands out an object or a value
// hands out nothing when it fails; the harness's plug-in object gets back
// every reference the engine took once its value is released; at the end
// of each input the movie holds what it held before (its members 1 to 3,
// its labels, its free channels), and nothing leaks.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/movie.h"
#include "parlo/values/context.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/class_registry.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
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
    void *movieObject = nullptr, *movieServices = nullptr, *movieServices2 = nullptr;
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
             unknown->queryInterface(movieObject, &two, &movieServices2) == SNV_OK;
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
            const SnvRectRecord rect{Number(), Number(), Number() * 4, Number() * 4};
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
        switch (c.in.U8() % 12) {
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
