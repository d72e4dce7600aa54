// Score edits as an Annex makes them, from arbitrary bytes: each input
// drives one score-access object of a movie through its interface (new
// scores, edits of media an owner hands over, recording, frame moves,
// inserts, clears, deletes, writing back) and channel objects that get and
// set frame, sound and sprite properties by symbol with values of every
// kind, channel objects kept past the edit that made them included.
// Nothing may crash, read or write out of bounds, or leave an interface
// object alive.
//
// Input: a list of operations, one byte each, most followed by argument bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/base/context.h"
#include "core/movie.h"
#include "parlo/player/member_refs.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/value_services.h"
#include "zem/component/zem_objects.h"
#include "zem/services/score_access.h"
#include "zem/services/score_objects.h"
#include "zem/services/value_interfaces.h"

#include "fuzz_check.h"
#include "snvapi.h"

namespace {

struct Reader {
    const uint8_t *p, *end;
    bool More() const { return p < end; }
    uint8_t Byte() { return p < end ? *p++ : 0; }
    int32_t Int() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
        return static_cast<int32_t>(v);
    }
};

// The symbols the properties answer to, and some they do not.
const char *const kProps[] = {
    "tempo",
    "waitSeconds",
    "waitClick",
    "waitSound",
    "waitDigitalVideo",
    "palette",
    "paletteRef",
    "transition",
    "script",
    "paletteTransitionType",
    "paletteOverTime",
    "paletteSpeed",
    "paletteFrames",
    "member",
    "scoreColor",
    "scriptNum",
    "color",
    "bgColor",
    "foreColor",
    "backColor",
    "loc",
    "size",
    "ink",
    "blend",
    "trails",
    "stretch",
    "moveableSprite",
    "editableText",
    "tweened",
    "name",
    "fadeToBlack",
};
const char *const kSymbols[] = {"normal", "fadeToBlack", "fadeToWhite", "dissolve"};

SymbolId Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }

// A value of the kind the byte picks; the caller releases it.
ScriptValue MakeValue(ValueContext *ctx, Reader &in) {
    ScriptValue v = VoidValue();
    switch (in.Byte() % 8) {
    case 0: v = IntegerValue(in.Int()); break;
    case 1: v = IntegerValue(static_cast<int8_t>(in.Byte())); break;
    case 2: v = SymbolValue(Sym(kSymbols[in.Byte() % 4])); break;
    case 3: {
        const PointRecord p{in.Int(), in.Int()};
        ServiceMakePoint(ctx, &p, &v);
        break;
    }
    case 4: {
        const uint16_t cast = static_cast<uint16_t>(in.Byte() % 4), member = static_cast<uint16_t>(in.Byte());
        ServiceMemberRefToValue(ctx, ScriptMemberRef{cast, member}, &v);
        break;
    }
    case 5: {
        const uint8_t word[4] = {in.Byte(), in.Byte(), in.Byte(), static_cast<uint8_t>(in.Byte() & 1)};
        KvlHandle h = NewColorValue(ctx, word);
        if (h != nullptr) v = ObjectValue(h);
        break;
    }
    case 6: ServiceMakeString(ctx, "text", &v); break;
    default: break;
    }
    return v;
}

// A media owner that keeps whatever media it is given, starting with bytes
// of the input (a packed film loop, or not).
struct Owner {
    const SnvMediaOwnerMethods *methods;
    int32_t refs;
    KvlHandle media;
};
SnvResult OwnerQI(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
uint32_t OwnerAddRef(void *self) { return static_cast<uint32_t>(++static_cast<Owner *>(self)->refs); }
uint32_t OwnerRelease(void *self) { return static_cast<uint32_t>(--static_cast<Owner *>(self)->refs); }
SnvResult OwnerGetProp(void *, SnvSymbol, SnvValue *) { return SNV_E_PROPERTY_NOT_HERE; }
SnvResult OwnerSetProp(void *, SnvSymbol, const SnvValue *) { return SNV_E_PROPERTY_NOT_HERE; }
SnvResult OwnerGetMedia(void *self, SnvMediaDescriptor *media) {
    auto *o = static_cast<Owner *>(self);
    media->type = ScoreMediaTypeSymbol();
    media->format = ZemHandleFormatSymbol();
    media->data = o->media != nullptr ? KvlDuplicateHandle(o->media) : nullptr;
    return SNV_OK;
}
SnvResult OwnerSetMedia(void *self, const SnvMediaDescriptor *media) {
    auto *o = static_cast<Owner *>(self);
    if (o->media != nullptr) KvlDisposeHandle(o->media);
    o->media = media->data != nullptr ? KvlDuplicateHandle(static_cast<KvlHandle>(media->data)) : nullptr;
    return SNV_OK;
}
const SnvMediaOwnerMethods kOwnerMethods = {OwnerQI,      OwnerAddRef,   OwnerRelease, OwnerGetProp,
                                            OwnerSetProp, OwnerGetMedia, OwnerSetMedia};

struct World {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    World() {
        if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1) return;
        if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) return;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
    }
};

World &TheWorld() {
    static World w;
    return w;
}

template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
void Release(void *object) {
    if (object != nullptr) Of<SnvUnknownMethods>(object)->release(object);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return 0;
    World &w = TheWorld();
    if (w.movie == nullptr) return 0;
    Reader in{data, data + size};
    ContextFrame frame;
    PushMovieContext(&frame, ScorePlayerOfMovie(w.movie));
    ValueContext *ctx = AnnexServiceContext();
    const int32_t liveBefore = LiveInterfaceCount();

    // The owner's first media: a length byte's worth of input.
    Owner owner{&kOwnerMethods, 0, nullptr};
    const size_t mediaBytes = std::min<size_t>(in.Byte(), static_cast<size_t>(in.end - in.p));
    if (mediaBytes > 0) {
        owner.media = KvlNewHandle(mediaBytes);
        if (owner.media != nullptr) std::memcpy(KvlHandleData(owner.media), in.p, mediaBytes);
        in.p += mediaBytes;
    }

    void *access = nullptr;
    Check(NewScoreAccessObject(w.movie->record, w.movie->session, &owner, false, &access) == SNV_OK);
    const SnvScoreAccessMethods *a = Of<SnvScoreAccessMethods>(access);
    std::vector<void *> channels; // each with the kind it is: 0 frame, 1 sound, 2 sprite
    std::vector<int> kinds;
    int32_t n = 0;
    int steps = 0;
    while (in.More() && ++steps < 200) {
        const uint8_t op = in.Byte();
        switch (op % 20) {
        case 0: a->newScore(access); break;
        case 1: a->editMedia(access); break;
        case 2: a->writeMedia(access); break;
        case 3: a->beginRecording(access); break;
        case 4: a->endRecording(access); break;
        case 5: a->goToFrame(access, static_cast<int32_t>(in.Byte()) - 8); break;
        case 6: a->currentFrame(access, &n); break;
        case 7: a->frameCount(access, &n); break;
        case 8: a->updateFrame(access); break;
        case 9: a->insertFrame(access); break;
        case 10: a->clearFrame(access); break;
        case 11: a->deleteFrame(access); break;
        case 12: {
            void *c = nullptr;
            const int kind = in.Byte() % 3;
            const int32_t channel = kind == 1 ? in.Byte() % 4 : static_cast<int32_t>(in.Byte()) * 4 + in.Byte() % 4;
            const SnvResult r = kind == 0   ? a->frameChannel(access, &c)
                                : kind == 1 ? a->soundChannel(access, channel, &c)
                                            : a->spriteChannel(access, channel, &c);
            Check((r == SNV_OK) == (c != nullptr));
            if (c != nullptr) {
                channels.push_back(c);
                kinds.push_back(kind);
            }
            break;
        }
        case 13:
        case 14:
        case 15: {
            if (channels.empty()) break;
            void *c = channels[in.Byte() % channels.size()];
            const SymbolId p = Sym(kProps[in.Byte() % (sizeof kProps / sizeof kProps[0])]);
            const auto *m = Of<SnvScoreChannelMethods>(c);
            if (op % 20 == 13) {
                SnvValue v{};
                m->getProp(c, p, &v);
                ReleaseAndClearValue(ctx, reinterpret_cast<ScriptValue *>(&v));
            } else {
                ScriptValue v = MakeValue(ctx, in);
                m->setProp(c, p, reinterpret_cast<const SnvValue *>(&v));
                ReleaseAndClearValue(ctx, &v);
            }
            break;
        }
        case 16:
            if (!channels.empty()) {
                const size_t i = in.Byte() % channels.size();
                Release(channels[i]);
                channels.erase(channels.begin() + static_cast<std::ptrdiff_t>(i));
                kinds.erase(kinds.begin() + static_cast<std::ptrdiff_t>(i));
            }
            break;
        case 17: a->attachMedia(access, (in.Byte() & 1) ? &owner : nullptr); break;
        case 18: {
            // The access object goes first; its channels stay behind it.
            Release(access);
            // A refused open hands out nothing; a plain object is made then.
            if (NewScoreAccessObject(w.movie->record, w.movie->session, &owner, in.Byte() & 1, &access) != SNV_OK) {
                Check(access == nullptr);
                Check(NewScoreAccessObject(w.movie->record, w.movie->session, nullptr, false, &access) == SNV_OK);
            }
            a = Of<SnvScoreAccessMethods>(access);
            break;
        }
        default: a->insertFrame2(access); break;
        }
    }
    for (void *c : channels) Release(c);
    Release(access);
    Check(owner.refs == 0);
    if (owner.media != nullptr) KvlDisposeHandle(owner.media);
    PopContext(&frame);
    Check(LiveInterfaceCount() == liveBefore);
    return 0;
}
