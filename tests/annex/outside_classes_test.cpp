// The player's call into a component outside the engine, with it installed
// from a module of the test's own: the digital-video presence test takes
// the low byte of its class's answer, and answers 0 when no instance of the
// class can be made; every object it made is released.
#include <cstring>
#include <gtest/gtest.h>

#include "zem/component/zem_objects.h"
#include "zem/services/player_member_services.h"

#include "snvapi_annex.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

const SnvGuid kVideoClass = SNV_GUID(0xD2296482, 0x5969, 0x11D2, 0xB6, 0xE8, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE);
const SnvGuid kVideoIid = SNV_GUID(0xD2296481, 0x5969, 0x11D2, 0xB6, 0xE8, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE);

bool Same(const SnvGuid *a, const SnvGuid &b) { return std::memcmp(a, &b, sizeof b) == 0; }

// What the outside components answer and saw.
struct Outside {
    SnvResult presence = 0;
    int alive = 0;       // interface objects not yet released
    bool refuse = false; // no interface is given out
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

SnvResult Register(SnvRegistrar *, const char *, void *) { return SNV_OK; }

SnvResult Find(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid, void **out) {
    *out = nullptr;
    const void *methods = Same(classId, kVideoClass) && Same(iid, kVideoIid) ? &kVideo : nullptr;
    if (methods == nullptr || g_out.refuse) return SNV_E_NO_INTERFACE;
    auto *k =
        static_cast<OutsideInterface *>(owner->allocator->methods->alloc(owner->allocator, sizeof(OutsideInterface)));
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
    auto *r = static_cast<SnvClassListRecord *>(allocator->methods->alloc(allocator, 3 * sizeof(SnvClassListRecord)));
    *block = r;
    std::memset(r, 0, 3 * sizeof *r);
    r[0] = {kVideoClass, 1, SNV_IID_CLASS_RECORD, 1};
    r[1] = {kVideoClass, 1, kVideoIid, 1};
    return SNV_OK;
}

class OutsideClasses : public EngineMovieTest {
protected:
    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        g_out = Outside{};
        // Added to the registry the session opened, which stays open under it.
        AnnexModule module;
        ASSERT_EQ(AnnexModuleFromEntries(
                      "outside", Register, Find, Class, [] { return SNV_OK; }, List, &module),
                  kAnnexOpened);
        ASSERT_EQ(ZemRegistryAddModule(&module), 0u);
        AnnexModuleClose(&module);
    }
    void TearDown() override {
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
    g_out.refuse = true;
    g_out.presence = 1;
    EXPECT_EQ(QueryExternalFlag(), 0) << "no instance of the class could be made";
}

} // namespace
