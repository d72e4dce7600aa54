// An Annex that keeps the instance it is told to forget: the instance stays
// a live object (its class still counts it) until the Annex lets it go, and
// is then destroyed without a second `forget`. The Annex here is a module
// of this program, made through the same entries a library has.
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/context.h"
#include "parlo/engine/annex_classes.h"
#include "parlo/values/object.h"

#include "tests/annex/annex_fixture.h"
#include "tests/parlo_script/script_fixture.h"

namespace {

const SnvGuid kKeeperClass = SNV_GUID(0x5C3A7E10, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x4B, 0x45, 0x45, 0x50, 0x00, 0x03);
const SnvGuid kScripting = SNV_IID_SCRIPTING_ANNEX;

// State shared by the Annex's entries and the tests. It is global because the entries are plain
// functions that are handed no test object; SetUp resets it, so no count or kept value carries
// over from one test to the next.
struct Keeper {
    bool keep = false;
    int forgets = 0;
    SnvValue kept{};
    void *values = nullptr; // IValueServices
} g_keeper;

// The method table pointer comes first because callers reach the methods by reading the interface
// pointer as a pointer to that table, as Values() does. The object starts with one reference and
// holds one on its owner until its own count reaches 0.
struct KeeperInterface {
    const SnvScriptingAnnexMethods *methods;
    SnvInstance *owner;
    int32_t refCount;
};

const SnvValueServicesMethods *Values() {
    return *static_cast<const SnvValueServicesMethods *const *>(g_keeper.values);
}

// Handler 0 is `forget`, the one handler in the message table KeeperRegister stores; its first
// argument is the instance.
SnvResult KeeperCall(void *, SnvAnnexCallRecord *record) {
    if (record->handler != 0) return SNV_E_HANDLER_UNDEFINED;
    ++g_keeper.forgets;
    if (g_keeper.keep) {
        g_keeper.kept = record->args[0];
        // Copying the value takes no reference. This call does, and it is what keeps the instance
        // alive after the script has dropped it.
        Values()->retainValue(g_keeper.values, &g_keeper.kept);
    }
    return SNV_OK;
}

const SnvScriptingAnnexMethods kKeeperMethods = {
    [](void *self, const SnvGuid *iid, void **out) -> SnvResult {
        SnvInstance *o = static_cast<KeeperInterface *>(self)->owner;
        return o->methods->queryInterface(o, iid, out);
    },
    [](void *self) -> uint32_t { return static_cast<uint32_t>(++static_cast<KeeperInterface *>(self)->refCount); },
    [](void *self) -> uint32_t {
        auto *k = static_cast<KeeperInterface *>(self);
        int32_t left = --k->refCount;
        if (left == 0) {
            // The owner is read out before the block is freed, and released last: its allocator
            // frees the block, and the release may end the owner.
            SnvInstance *o = k->owner;
            o->allocator->methods->free(o->allocator, k);
            o->methods->release(o);
        }
        return static_cast<uint32_t>(left);
    },
    KeeperCall,
};

SnvResult KeeperRegister(SnvRegistrar *registrar, const char *, void *) {
    SnvDictionary *entry = nullptr;
    SnvResult r = registrar->methods->entry(registrar, &kKeeperClass, &kScripting, &entry);
    if (r != SNV_OK) return r;
    static const char table[] = "annex Keeper\nforget object me\n";
    // The size counts the text's closing zero byte.
    return entry->methods->set(entry, SNV_DICT_TEXT, table, sizeof table, SNV_KEY_MSG_TABLE);
}

SnvResult KeeperFind(SnvInstance *owner, const SnvGuid *, const SnvGuid *iid, void **out) {
    *out = nullptr;
    if (std::memcmp(iid, &kScripting, sizeof kScripting) != 0) return SNV_E_NO_INTERFACE;
    auto *k =
        static_cast<KeeperInterface *>(owner->allocator->methods->alloc(owner->allocator, sizeof(KeeperInterface)));
    *k = {&kKeeperMethods, owner, 1};
    // Paired with the owner's release when the interface's count reaches 0.
    owner->methods->addRef(owner);
    *out = k;
    return SNV_OK;
}

// No size, constructor or destructor: the class keeps nothing in its instances, since its state is
// in g_keeper.
SnvResult KeeperClass(const SnvGuid *, uint32_t *size, SnvClassConstructor *ctor, SnvClassDestructor *dtor) {
    *size = 0;
    *ctor = nullptr;
    *dtor = nullptr;
    return SNV_OK;
}

SnvResult KeeperList(SnvAllocator *allocator, void **block) {
    auto *r = static_cast<SnvClassListRecord *>(allocator->methods->alloc(allocator, 3 * sizeof(SnvClassListRecord)));
    *block = r;
    // Three records are cleared and two filled, so the third stays all zero and marks the end of
    // the list.
    std::memset(r, 0, 3 * sizeof *r);
    r[0] = {kKeeperClass, 1, SNV_IID_CLASS_RECORD, 1};
    r[1] = {kKeeperClass, 1, kScripting, 1};
    return SNV_OK;
}

class AnnexForget : public ::testing::Test {
protected:
    ScriptEngine t;
    ContextFrame frame;
    void SetUp() override {
        g_keeper = Keeper{};
        // The engine's classes go in first, since the value services below are made from the
        // player class.
        OpenEngineRegistry();
        AnnexModule module;
        ASSERT_EQ(AnnexModuleFromEntries(
                      "keeper", KeeperRegister, KeeperFind, KeeperClass, [] { return SNV_OK; }, KeeperList, &module),
                  kAnnexOpened);
        ASSERT_EQ(ZemRegistryAddModule(&module), 0u);
        AnnexModuleClose(&module);
        ASSERT_TRUE(t.Start());
        PushScriptContext(&frame, t.ctx);
        SnvGuid player = SNV_CLASS_PLAYER, values = SNV_IID_VALUE_SERVICES;
        ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&values), &g_keeper.values), 0u);
        // Fills the annexList that Class() reads.
        ASSERT_EQ(EnumerateScriptingAnnexes(t.ctx), 0u);
    }
    // Undoes SetUp in reverse: the value services go while the context and engine still stand, and
    // the registry closes last.
    void TearDown() override {
        static_cast<SnvUnknown *>(g_keeper.values)->methods->release(g_keeper.values);
        PopContext(&frame);
        t.Stop();
        ZemClassRegistryClose();
    }
    // Index 0 is the Keeper, the one scripting Annex these tests register.
    KvlHandle Class() { return ValueHandle(ListValues(EngineOf(t.ctx)->annexList)[0]); }
    KvlHandle script = nullptr;
    // The objects alive once the script is compiled: what a run must leave.
    int32_t Prepare() {
        // Setting k to 0 drops the script's only reference to the new instance, which brings on
        // `forget` during the run.
        EXPECT_EQ(t.Compile("on main\n  k = new(annex(\"Keeper\"))\n  k = 0\nend", &script), 0);
        return t.ctx->values.collectableCount;
    }
    void RunMakeAndDrop() {
        ASSERT_NE(script, nullptr);
        ASSERT_TRUE(t.Run(script, "main"));
        EXPECT_TRUE(t.runtimeReports.empty());
    }
};

TEST_F(AnnexForget, AnInstanceNobodyKeepsGoesAtOnce) {
    const int32_t objects = Prepare();
    RunMakeAndDrop();
    EXPECT_EQ(g_keeper.forgets, 1);
    EXPECT_EQ(AnnexClassInstanceCount(Class()), 0);
    EXPECT_EQ(t.ctx->values.collectableCount, objects);
}

TEST_F(AnnexForget, AnInstanceTheAnnexKeepsStaysLive) {
    // Set before the run, because `forget` arrives inside it.
    g_keeper.keep = true;
    const int32_t objects = Prepare();
    RunMakeAndDrop();
    EXPECT_EQ(g_keeper.forgets, 1);
    ASSERT_EQ(g_keeper.kept.type, kValueObject);
    ScriptValue keptValue;
    // A bit copy takes no reference, so the count checked below is still the Annex's alone.
    std::memcpy(&keptValue, &g_keeper.kept, sizeof keptValue);
    KvlHandle instance = ValueHandle(keptValue);
    // Live: the Annex's reference is its one reference, and its class counts it.
    EXPECT_EQ(ObjectHeaderOf(instance)->refCount & ~kMarkBit, 1);
    EXPECT_EQ(ObjectMethods(instance), &kAnnexInstanceMethods);
    EXPECT_EQ(AnnexClassInstanceCount(Class()), 1);
    EXPECT_EQ(t.ctx->values.collectableCount, objects + 1);
    // Let go, it is destroyed without being told to forget again.
    Values()->releaseValue(g_keeper.values, &g_keeper.kept);
    // `keep` is still true, so a second `forget` would have made this 2.
    EXPECT_EQ(g_keeper.forgets, 1);
    EXPECT_EQ(AnnexClassInstanceCount(Class()), 0);
    EXPECT_EQ(t.ctx->values.collectableCount, objects);
}

} // namespace
