// The player's calls into components outside the engine, with such
// components installed from a module of the test's own: the digital-video
// presence test takes the low byte of its class's answer, and a sound
// member's block is handed to the installed converter with the target,
// which then owns it (or refuses it, and the engine lets it go).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "cast/cast_table.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"
#include "platform/clipboard_sound.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "score/score_player.h"
#include "snvapi_annex.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"
#include "zem/engine_classes.h"
#include "zem/player_member_services.h"
#include "zem/zem_objects.h"

namespace {

const SnvGuid kVideoClass = SNV_GUID(0xD2296482, 0x5969, 0x11D2, 0xB6, 0xE8, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE);
const SnvGuid kVideoIid = SNV_GUID(0xD2296481, 0x5969, 0x11D2, 0xB6, 0xE8, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE);
const SnvGuid kConverterClass = SNV_GUID(0xF3C0E046, 0x33C0, 0x11CF, 0xB9, 0x6E, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);
const SnvGuid kConverterIid = SNV_GUID(0x0D191616, 0x421C, 0x11D0, 0x92, 0x0F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3);

bool Same(const SnvGuid *a, const SnvGuid &b) { return std::memcmp(a, &b, sizeof b) == 0; }

// What the outside components answer and saw.
struct Outside {
    SnvResult presence = 0;
    SnvResult takeAnswer = SNV_OK;
    int takes = 0;
    std::vector<intptr_t> words; // the arguments after the block
    void *target = nullptr;
    KvlHandle taken = nullptr;   // a block the converter took
    int alive = 0;               // interface objects not yet released
} g_out;

struct OutsideInterface {
    const void *methods;
    SnvInstance *owner;
    int32_t refCount;
};

SnvResult Query(void *self, const SnvGuid *iid, void **out) {
    SnvInstance *o = static_cast<OutsideInterface *>(self)->owner;
    return o->methods->queryInterface(o, iid, out);
}
uint32_t AddRef(void *self) { return static_cast<uint32_t>(++static_cast<OutsideInterface *>(self)->refCount); }
uint32_t Release(void *self) {
    auto *k = static_cast<OutsideInterface *>(self);
    const int32_t left = --k->refCount;
    if (left == 0) {
        SnvInstance *o = k->owner;
        o->allocator->methods->free(o->allocator, k);
        o->methods->release(o);
        --g_out.alive;
    }
    return static_cast<uint32_t>(left);
}

struct VideoMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*present)(void *self);
};
const VideoMethods kVideo = {Query, AddRef, Release, [](void *) { return g_out.presence; }};

struct ConverterMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*unused)(void *self);
    SnvResult (*take)(void *self, void *resource, int32_t a, int32_t b, intptr_t c, intptr_t d, void *target);
};
const ConverterMethods kConverter = {
    Query, AddRef, Release, [](void *) { return SNV_E_NOT_IMPLEMENTED; },
    [](void *, void *resource, int32_t a, int32_t b, intptr_t c, intptr_t d, void *target) -> SnvResult {
        ++g_out.takes;
        g_out.words = {a, b, c, d};
        g_out.target = target;
        if (g_out.takeAnswer == SNV_OK) g_out.taken = static_cast<KvlHandle>(resource);
        return g_out.takeAnswer;
    }};

SnvResult Register(SnvRegistrar *, const char *, void *) { return SNV_OK; }

SnvResult Find(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid, void **out) {
    *out = nullptr;
    const void *methods = Same(classId, kVideoClass) && Same(iid, kVideoIid)            ? static_cast<const void *>(&kVideo)
                          : Same(classId, kConverterClass) && Same(iid, kConverterIid) ? static_cast<const void *>(&kConverter)
                                                                                         : nullptr;
    if (methods == nullptr) return SNV_E_NO_INTERFACE;
    auto *k = static_cast<OutsideInterface *>(owner->allocator->methods->alloc(owner->allocator, sizeof(OutsideInterface)));
    *k = {methods, owner, 1};
    owner->methods->addRef(owner);
    ++g_out.alive;
    *out = k;
    return SNV_OK;
}

SnvResult Class(const SnvGuid *, uint32_t *size, SnvClassConstructor *ctor, SnvClassDestructor *dtor) {
    *size = 0;
    *ctor = nullptr;
    *dtor = nullptr;
    return SNV_OK;
}

SnvResult List(SnvAllocator *allocator, void **block) {
    auto *r = static_cast<SnvClassListRecord *>(allocator->methods->alloc(allocator, 5 * sizeof(SnvClassListRecord)));
    *block = r;
    std::memset(r, 0, 5 * sizeof *r);
    r[0] = {kVideoClass, 1, SNV_IID_CLASS_RECORD, 1};
    r[1] = {kVideoClass, 1, kVideoIid, 1};
    r[2] = {kConverterClass, 1, SNV_IID_CLASS_RECORD, 1};
    r[3] = {kConverterClass, 1, kConverterIid, 1};
    return SNV_OK;
}

class OutsideClasses : public EngineMovieTest {
protected:
    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        g_out = Outside{};
        OpenEngineRegistry();
        AnnexModule module;
        ASSERT_EQ(AnnexModuleFromEntries("outside", Register, Find, Class, [] { return SNV_OK; }, List, &module),
                  kAnnexOpened);
        ASSERT_EQ(ZemRegistryAddModule(&module), 0u);
        AnnexModuleClose(&module);
    }
    void TearDown() override {
        if (g_out.taken != nullptr) KvlDisposeHandle(g_out.taken);
        EXPECT_EQ(g_out.alive, 0) << "every outside object is released";
        EngineMovieTest::TearDown();
        ZemClassRegistryClose();
    }
};

TEST_F(OutsideClasses, ThePresenceTestTakesTheLowByteOfTheAnswer) {
    struct Row {
        SnvResult answer;
        uint8_t flag;
    } rows[] = {{0, 0}, {1, 1}, {0x201, 1}, {0x100, 0}, {0xFFFFFF7F, 0x7F}};
    for (const Row &r : rows) {
        g_out.presence = r.answer;
        EXPECT_EQ(QueryExternalFlag(), r.flag) << std::hex << r.answer;
    }
    ZemClassRegistryClose();
    EXPECT_EQ(QueryExternalFlag(), 0) << "no such class installed";
}

TEST_F(OutsideClasses, ASoundBlockGoesToTheConverterWithItsTarget) {
    ASSERT_EQ(AddMovieCast(movie->record, "Internal"), 1);
    const int32_t lib = GetCastLibByMovieIndex(movie->record, 1)->number;
    const uint32_t ref = static_cast<uint32_t>(lib) | 1u << 16;
    ASSERT_EQ(CreateMember(movie->record->player, movie->session, ref, kMemberTypeSound, nullptr, nullptr, 0, 0, 0,
                           nullptr),
              1);
    CastMember *member = GetMemberByRef(movie->session, ref);
    SoundMedia *media = SoundMediaOf(member);
    ASSERT_NE(media, nullptr);
    KvlSoundHeader h;
    KvlSoundHeaderMake(&h, 11025, 1, 8, 4);
    const uint8_t samples[4] = {9, 8, 7, 6};
    media->samples = KvlSoundReadSamples(h, samples, sizeof samples);
    media->header = KvlNewHandle(sizeof h);
    std::memcpy(KvlHandleData(media->header), &h, sizeof h);
    media->size = sizeof samples;
    member->flags |= kMemberLoaded;

    void *movieObject = nullptr;
    ASSERT_EQ(NewMovieObject(ScorePlayerOfMovie(movie), &movieObject), SNV_OK);
    Iface<SnvPlayerServicesMethods> services;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
    const int32_t pair[2] = {1, 1};
    int target = 0;
    uint32_t type = 0, size = 0;
    ASSERT_EQ(services.m()->soundResource(services.self, movieObject, pair, &target, &type, &size), SNV_OK);
    EXPECT_EQ(g_out.takes, 1);
    EXPECT_EQ(g_out.target, &target);
    EXPECT_EQ(g_out.words, (std::vector<intptr_t>{1, 1, 0, 0}));
    ASSERT_NE(g_out.taken, nullptr);
    EXPECT_EQ(KvlGetHandleSize(g_out.taken), size);
    // The block the converter owns now is the member's whole sound.
    KvlSoundParts parts;
    ASSERT_EQ(KvlSoundUnpack(static_cast<const uint8_t *>(KvlHandleData(g_out.taken)), KvlGetHandleSize(g_out.taken),
                             &parts),
              0);
    EXPECT_TRUE(parts.hasHeader);
    EXPECT_EQ(std::memcmp(parts.header.word, h.word, sizeof h.word), 0);
    ASSERT_NE(parts.samples, nullptr);
    ASSERT_EQ(KvlGetHandleSize(parts.samples), sizeof samples);
    EXPECT_EQ(std::memcmp(KvlHandleData(parts.samples), samples, sizeof samples), 0);
    KvlSoundPartsFree(&parts);
    // A converter that refuses leaves the block to the engine, which lets it go.
    g_out.takeAnswer = SNV_E_REFUSED;
    ASSERT_EQ(services.m()->soundResource(services.self, movieObject, pair, &target, &type, &size), SNV_OK);
    EXPECT_EQ(g_out.takes, 2);
    // No target: the converter is not asked.
    ASSERT_EQ(services.m()->soundResource(services.self, movieObject, pair, nullptr, &type, &size), SNV_OK);
    EXPECT_EQ(g_out.takes, 2);
    static_cast<SnvUnknown *>(movieObject)->methods->release(movieObject);
}

} // namespace
