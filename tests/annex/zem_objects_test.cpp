// The component object layer: the engine module's class list block, byte by
// byte against the class table written out here from the identifiers' text;
// interface objects and the reference counts they move; the module's lookup
// answers; the engine allocator; the result-code table.
#include <gtest/gtest.h>
#include <vector>

#include "zem/annex/annex_calls.h"
#include "zem/component/engine_classes.h"

#include "platform/image.h"
#include "platform/memory.h"
#include "tests/annex/annex_fixture.h"

namespace {

// One expected class: its identifier and the interfaces the module must list for it. The order of
// the interfaces counts, since the block is compared byte for byte, and the list is a vector
// because its length runs from 1 entry to 37.
struct ClassText {
    const char *classId;
    std::vector<const char *> interfaces;
};

// The thirteen classes in walk order, each with its interfaces in table order.
const ClassText kClasses[] = {
    {"{AC402000-0002-0B60-0000-0800072C6326}",
     {"{AB9D9921-7F02-2F99-487F-080007160DC3}", "{F345FD51-AF4F-11D4-A650-0001026DDE99}",
      "{ACC7E2B8-000A-B4D0-0000-080007160DC3}", "{CA015FDA-3D86-11D0-8125-00059A80E82F}",
      "{AC96CF89-0045-5879-0000-0040105023FB}", "{3F698780-32BE-11D0-8151-00AA005F3C08}",
      "{151A5780-32BD-11D0-8151-00AA005F3C08}", "{D9088160-32BF-11D0-8151-00AA005F3C08}",
      "{D9088161-32BF-11D0-8151-00AA005F3C08}", "{AC96CF98-0045-5C0B-0000-0040105023FB}",
      "{AC96CFC0-0045-6597-0000-0040105023FB}", "{C479AE20-41B2-11D0-96BF-00059A80E82F}",
      "{BA9FA4A5-363E-11D2-AA59-00A0C9091428}", "{F36721D0-11E7-11D2-9D18-00104B2797F3}",
      "{F67EACF0-11E7-11D2-9D18-00104B2797F3}", "{7A002B52-1BFE-11D2-912D-00A0C90587DB}",
      "{879CDB42-EBE0-11D1-B886-000502183E13}", "{CDD79185-DB4F-492F-A188-03EA05AEED47}",
      "{78EBD2F0-E30A-11D2-A6D4-00A0C9E73736}", "{AC401B78-0000-FA7D-0000-0800072C6326}",
      "{D974E0C4-5D88-11CF-BA41-0800079F016C}", "{94FB0514-CEFA-11D1-A01D-00059A206D9E}",
      "{A69814CC-0142-11D2-91EC-00059A206D9E}", "{7C29A966-4150-11D0-ADEF-00059A80E82F}",
      "{7E4BF271-D52B-11D1-B7AD-00A0C920A2EE}", "{B8BCA0D1-7388-11D2-9120-00A0C92E3A0F}",
      "{D9484A60-D855-11D3-A49F-009027765A07}", "{D9484A78-D855-11D3-A49F-009027765A07}",
      "{E2C3C376-FECB-11D0-817E-00050244307F}", "{2693C362-689F-11D0-A75E-00059A80E4FD}",
      "{0967EA38-C145-11D2-8444-00A024C656E1}", "{57A629DE-43FD-11D0-917B-00059A80E82F}",
      "{250CAB9E-9BB9-11D3-888E-0090277204FA}", "{7EADB796-3CDE-11D2-BBF1-00050275FF0B}",
      "{B14A0D22-A732-11D3-8C20-00104BED44B0}", "{705CCAC0-A393-11D4-A7A6-00A0C9E73736}",
      "{F367FFFF-11E7-11D2-9D18-00104B2797F3}"}},
    {"{AC402027-0002-1487-0000-0800072C6326}",
     {"{AC401B61-0000-F576-0000-0800072C6326}", "{5B0D82A7-3257-11D0-A222-00A02453444C}",
      "{4418DAB2-FEF7-11D2-8CDC-0005020E2E6D}", "{AC402089-0002-2B9D-0000-0800072C6326}",
      "{99CD6DF0-49E8-11D2-A66D-00A0C9E73736}"}},
    {"{AC401B0C-0000-E120-0000-0800072C6326}", {"{AC401B2A-0000-E888-0000-0800072C6326}"}},
    {"{AC5E8E2A-00FF-B917-0000-0800072C6326}",
     {"{AC5E8742-00FE-19A7-0000-0800072C6326}", "{AC5E8E55-00FF-C334-0000-0800072C6326}"}},
    {"{AC5E8E85-00FF-CE77-0000-0800072C6326}",
     {"{AC5E8765-00FE-21EC-0000-0800072C6326}", "{AC5E8EA2-00FF-D4F2-0000-0800072C6326}"}},
    {"{AC5E8ED9-00FF-E22C-0000-0800072C6326}",
     {"{AC5E8782-00FE-28B4-0000-0800072C6326}", "{AC5E8EF0-00FF-E73F-0000-0800072C6326}"}},
    {"{AC4020FE-0002-46B0-0000-0800072C6326}",
     {"{AC401AEC-0000-D9F8-0000-0800072C6326}", "{AC402120-0002-4F16-0000-0800072C6326}"}},
    {"{AC40213F-0002-5646-0000-0800072C6326}",
     {"{AC401AB5-0000-CD03-0000-0800072C6326}", "{AC40216A-0002-6071-0000-0800072C6326}"}},
    {"{AC736495-0012-E369-0000-080007F78FBF}",
     {"{AC734D52-005D-042A-0000-080007160DC3}", "{AC736495-0012-E36B-0000-080007F78FBF}"}},
    {"{AC402203-0002-840A-0000-0800072C6326}",
     {"{AC96CF3E-0045-4748-0000-0040105023FB}", "{AC96CF3F-0045-4748-0000-0040105023FB}",
      "{AC40221B-0002-89DD-0000-0800072C6326}"}},
    {"{AC431D28-0098-A584-0000-0800072C6326}",
     {"{AC96CF79-0045-551B-0000-0040105023FB}", "{AC431D45-0098-AC5A-0000-0800072C6326}"}},
    {"{ACC34C14-013A-1572-0000-080007FC20C1}",
     {"{ACC33D03-0136-8B39-0000-080007FC20C1}", "{5B0D82A6-3257-11D0-A222-00A02453444C}",
      "{ACC34C47-013A-2154-0000-080007FC20C1}", "{ACC33F91-0137-24E7-0000-080007FC20C1}",
      "{1C292400-1A7C-11D2-A718-00A0C98B9FF5}"}},
    {"{ACC34C7E-013A-2E5A-0000-080007FC20C1}",
     {"{ACC33D44-0136-9A83-0000-080007FC20C1}", "{ACC34CB4-013A-3AE0-0000-080007FC20C1}",
      "{ACC33FCA-0137-3251-0000-080007FC20C1}", "{6C711BF4-16E8-11D0-A046-00059A80E82F}"}},
};

// Adds one 40-byte record of the class list: class identifier (16), version (4), interface
// identifier (16), version (4). The bytes are laid down one field at a time, so the expected block
// does not lean on the padding or layout of an engine struct.
void AppendRecord(std::vector<uint8_t> &out, const SnvGuid &classId, const SnvGuid &iid) {
    const uint8_t one[4] = {1, 0, 0, 0}; // version 1 in the machine's order
    out.insert(out.end(), classId.bytes, classId.bytes + 16);
    out.insert(out.end(), one, one + 4);
    out.insert(out.end(), iid.bytes, iid.bytes + 16);
    out.insert(out.end(), one, one + 4);
}

// An allocator that keeps what it handed out, to be looked at.
struct RecordingAllocator {
    // Has to stay the first member: the record's address is passed off as an SnvAllocator, and
    // callers find the method table through the start of it.
    const SnvAllocatorMethods *methods;
    // Owned by the test, not by this record. A pointer handed out stays good when a later request
    // grows the outer vector, because moving an inner vector keeps its heap buffer.
    std::vector<std::vector<uint8_t>> *blocks;
    // Size of the latest request only; each call of alloc overwrites it.
    size_t lastSize;
};

// The result is the same address under another type, so the record must outlive each use of the
// pointer.
SnvAllocator *Recording(RecordingAllocator &a) { return reinterpret_cast<SnvAllocator *>(&a); }

// Entries are matched by position: query, add reference, release, alloc, free. Nothing is counted,
// and free does nothing, so a test can still read a block after the engine is done with it. The
// lambdas capture nothing, which is what lets them turn into plain function pointers.
const SnvAllocatorMethods kRecordingMethods = {
    [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        // Refuses each interface asked for and clears the caller's pointer, so a refusal cannot be
        // mistaken for an object.
        return SNV_E_NO_INTERFACE;
    },
    [](void *) -> uint32_t { return 1; },
    [](void *) -> uint32_t { return 1; },
    [](void *self, size_t size) -> void * {
        auto *a = static_cast<RecordingAllocator *>(self);
        // The 0xEE fill makes a byte the module forgets to write show up in the comparison. That
        // matters most for the closing zero record, which would pass unnoticed in memory that was
        // already clear.
        a->blocks->emplace_back(size, 0xEE);
        a->lastSize = size;
        return a->blocks->back().data();
    },
    [](void *, void *) {},
};

// Builds the whole block from kClasses first, then asks the module for its own and compares the
// two. A class contributes one record under the classRecord identifier, followed by one for each
// of its interfaces, so a class with 5 interfaces takes 6 records, or 240 bytes.
TEST(EngineModule, ClassListBlockIsByteExact) {
    std::vector<uint8_t> expected;
    size_t records = 0;
    const SnvGuid classRecord = GuidFromText("{00000001-0000-0000-C000-000000000046}");
    for (const ClassText &c : kClasses) {
        SnvGuid id = GuidFromText(c.classId);
        AppendRecord(expected, id, classRecord);
        ++records;
        for (const char *iid : c.interfaces) {
            AppendRecord(expected, id, GuidFromText(iid));
            ++records;
        }
    }
    // The list carries no count; it is closed by one record's worth of zero bytes.
    expected.insert(expected.end(), 40, 0);
    // Checks the test's own table before the engine is asked: 13 class records and the interfaces
    // per class, where 2u * 7u stands for the seven classes with two each. The sum is 82. A class
    // or interface added to kClasses needs this sum changed too.
    ASSERT_EQ(records, 13u + 37u + 5u + 1u + 2u * 7u + 3u + 5u + 4u);

    std::vector<std::vector<uint8_t>> blocks;
    RecordingAllocator allocator = {&kRecordingMethods, &blocks, 0};
    void *block = nullptr;
    ASSERT_EQ(EngineModuleListClasses(Recording(allocator), &block), SNV_OK);
    // The list must come from a single allocation. This is also what allows blocks[0] to be read
    // below, so it has to stop the test when it fails.
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(block, blocks[0].data());
    // With 82 records and the closing one, 83 * 40 gives a request of 3320 bytes, no more and no
    // less.
    EXPECT_EQ(allocator.lastSize, (records + 1) * 40);
    EXPECT_EQ(blocks[0], expected);
}

// A failed allocation must be reported as such and must leave the caller with a null pointer, not
// with whatever the variable held before.
TEST(EngineModule, ListClassesWithoutMemoryAnswersOutOfMemory) {
    // Works on a copy of the table, so the replaced alloc does not reach the tests that use
    // kRecordingMethods.
    SnvAllocatorMethods none = kRecordingMethods;
    none.alloc = [](void *, size_t) -> void * { return nullptr; };
    // The method pointer alone is enough of an allocator here: none of the functions in this table
    // look at the object they are called on.
    struct {
        const SnvAllocatorMethods *m;
    } allocator = {&none};
    // Starts as a non-null value, so the null checked afterwards can only have been stored by the
    // call.
    void *block = reinterpret_cast<void *>(1);
    EXPECT_EQ(EngineModuleListClasses(reinterpret_cast<SnvAllocator *>(&allocator), &block), SNV_E_OUT_OF_MEMORY);
    EXPECT_EQ(block, nullptr);
}

// One pair of identifiers with the answers expected from the two lookups. FindEngineInterface
// takes both identifiers, FindEngineClass only the class, so the same row can fail in one and
// succeed in the other.
struct LookupCase {
    const char *name;
    const char *classId;
    const char *iid;
    SnvResult findInterface;
    SnvResult findClass;
};

// The first row's class is in no table, and the two lookups refuse it with different codes. The
// second row's class is known, but the interface is listed under the first class of kClasses, so
// only the interface lookup refuses.
const LookupCase kLookups[] = {
    {"NotAnEngineClass", "{01234567-89AB-CDEF-0123-456789ABCDEF}", "{151A5780-32BD-11D0-8151-00AA005F3C08}",
     SNV_E_NO_INTERFACE, SNV_E_NOT_IMPLEMENTED},
    {"InterfaceOfAnotherClass", "{AC402027-0002-1487-0000-0800072C6326}", "{151A5780-32BD-11D0-8151-00AA005F3C08}",
     SNV_E_NO_INTERFACE, SNV_OK},
};

TEST(EngineModule, LookupAnswersTable) {
    for (const LookupCase &row : kLookups) {
        SnvGuid cls = GuidFromText(row.classId), iid = GuidFromText(row.iid);
        void *out = reinterpret_cast<void *>(1);
        // No owner is needed to be refused.
        EXPECT_EQ(FindEngineInterface(nullptr, &cls, &iid, &out), row.findInterface) << row.name;
        EXPECT_EQ(out, nullptr) << row.name;
        uint32_t size = 0;
        // The size and the two function pointers are passed because the call takes them; only the
        // result code is compared.
        SnvClassConstructor ctor = nullptr;
        SnvClassDestructor dtor = nullptr;
        EXPECT_EQ(FindEngineClass(&cls, &size, &ctor, &dtor), row.findClass) << row.name;
    }
}

// Runs each test between opening and closing the class registry, which ZemCreateInstance is used
// against. TearDown also runs when an ASSERT ends a test early, so the next one starts from a
// fresh opening.
class ZemObjects : public ::testing::Test {
protected:
    void SetUp() override { OpenEngineRegistry(); }
    void TearDown() override { ZemClassRegistryClose(); }
};

// Reads the count of the instance behind an interface object. The interface must still be alive,
// as the owner is reached through it; after its last release this may not be called.
intptr_t OwnerCount(void *iface) { return static_cast<SnvInterfaceObject *>(iface)->owner->refCount; }

// Follows two counts side by side: the interface object's own and its owner's. An interface object
// holds two references on the owner from its making, and each further addRef adds one to both. The
// owner therefore goes 2, 3 (addRef), 5 (second interface), 4 (release), 2 (second interface
// gone), and then goes away with the first.
TEST_F(ZemObjects, ReferenceCountsReturnToTheirStart) {
    // Live objects are compared with this starting figure, not with zero.
    const int32_t liveBefore = LiveInterfaceCount();
    SnvGuid player = GuidFromText("{AC402000-0002-0B60-0000-0800072C6326}");
    SnvGuid values = GuidFromText("{151A5780-32BD-11D0-8151-00AA005F3C08}");
    SnvGuid handles = GuidFromText("{AB9D9921-7F02-2F99-487F-080007160DC3}");
    void *first = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&values), &first), SNV_OK);
    ASSERT_NE(first, nullptr);
    auto *object = static_cast<SnvInterfaceObject *>(first);
    EXPECT_EQ(object->refCount, 1);
    // The maker's reference went: the interface's two remain.
    EXPECT_EQ(OwnerCount(first), 2);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore + 1);
    EXPECT_EQ(EngineModuleCanUnload(), SNV_E_OBJECTS_ALIVE);

    auto *unknown = static_cast<SnvUnknown *>(first);
    EXPECT_EQ(unknown->methods->addRef(first), 2u);
    EXPECT_EQ(OwnerCount(first), 3);
    // Another interface of the same instance, asked of this one: the instance answers.
    void *second = nullptr;
    ASSERT_EQ(unknown->methods->queryInterface(first, &handles, &second), SNV_OK);
    // A different interface object, yet the same owner: the query makes a new face on the
    // instance, not a new instance.
    ASSERT_NE(second, first);
    EXPECT_EQ(static_cast<SnvInterfaceObject *>(second)->owner, object->owner);
    EXPECT_EQ(OwnerCount(first), 5);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore + 2);

    EXPECT_EQ(unknown->methods->release(first), 1u);
    EXPECT_EQ(OwnerCount(first), 4);
    // The last release of the second interface gives back both of its references at once, taking
    // the owner from 4 to 2.
    static_cast<SnvUnknown *>(second)->methods->release(second);
    EXPECT_EQ(OwnerCount(first), 2);
    // From here on first points at a freed object, so the remaining checks read only module-wide
    // state.
    EXPECT_EQ(unknown->methods->release(first), 0u); // the instance goes with it
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
    EXPECT_EQ(EngineModuleCanUnload(), SNV_OK);
}

TEST_F(ZemObjects, IdentityInterfaceReadsWhatItWrote) {
    SnvGuid movie = GuidFromText("{AC402027-0002-1487-0000-0800072C6326}");
    SnvGuid identity = GuidFromText("{AC402089-0002-2B9D-0000-0800072C6326}");
    void *iface = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&movie), AsZemGuid(&identity), &iface), SNV_OK);
    // The slots as this interface lays them out: the shared ones first, then get and set. Calls go
    // by position, so the order of the members is the contract.
    struct IdentityTable {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *, void *);
        SnvResult (*set)(void *, const void *);
    };
    // An interface pointer leads to an object whose first word points at its method table, hence
    // the double indirection.
    auto *m = *static_cast<const IdentityTable *const *>(iface);
    // Any non-zero start will do: it shows that get really stored the zero.
    uintptr_t word = 7;
    ASSERT_EQ(m->get(iface, &word), SNV_OK);
    EXPECT_EQ(word, 0u); // the constructor cleared it
    uintptr_t set = 0x1234;
    ASSERT_EQ(m->set(iface, &set), SNV_OK);
    ASSERT_EQ(m->get(iface, &word), SNV_OK);
    EXPECT_EQ(word, 0x1234u);
    m->release(iface);
}

// Slot 5 of an image-access object's identity interface ends the access the
// object holds, as its going would: the pixels are unlocked, the image given
// back, and the surface names nothing. A surface over an access the object
// does not hold keeps it.
struct SurfaceIdentity {
    // The shared slots take positions 0 to 2, so get is 3, set is 4 and end is 5. Adding or moving
    // a member would send calls to the wrong function.
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *, void *);
    SnvResult (*set)(void *, const void *);
    SnvResult (*end)(void *, uintptr_t);
};

// Two halves over one image. In the first the surface holds the access itself, so ending it must
// undo one retain and one lock; in the second the caller holds the access, and the same call must
// leave it alone.
TEST_F(ZemObjects, EndingASurfacesAccessGivesItsImageBack) {
    const int32_t liveBefore = LiveInterfaceCount();
    KvlImage *image = KvlImageNew(4, 4, 32);
    ASSERT_NE(image, nullptr);
    // Retain and lock counts are noted before any surface exists; the later checks are all
    // relative to them.
    const int32_t retains = image->retains;
    const uint32_t locks = KvlHandleLockCount(image->pixels);
    void *surface = NewHoldingSurfaceObject(image);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(image->retains, retains + 1);
    EXPECT_EQ(KvlHandleLockCount(image->pixels), locks + 1);

    const SnvGuid identityIid = GuidFromText("{AC40221B-0002-89DD-0000-0800072C6326}");
    void *identity = nullptr;
    auto *unknown = static_cast<SnvUnknown *>(surface);
    ASSERT_EQ(unknown->methods->queryInterface(surface, &identityIid, &identity), SNV_OK);
    // Both method tables are fetched once and used again in the second half with new objects. That
    // relies on the tables outliving these objects and being the same for the next pair.
    auto *id = *static_cast<const SurfaceIdentity *const *>(identity);
    auto *surfaceMethods = *static_cast<const SnvSurfaceMethods *const *>(surface);
    SnvRectRecord bounds{};
    ASSERT_EQ(surfaceMethods->bounds(surface, &bounds), SNV_OK);
    // Shows the surface answering for the 4 by 4 image while the access is open, so the refusal
    // further down is known to come from ending it.
    EXPECT_EQ(bounds.bottom, 4);

    EXPECT_EQ(id->end(identity, 0), SNV_OK);
    EXPECT_EQ(image->retains, retains);
    EXPECT_EQ(KvlHandleLockCount(image->pixels), locks);
    EXPECT_EQ(surfaceMethods->bounds(surface, &bounds), SNV_E_REFUSED);
    // Seven words, filled with 0xAA beforehand so that the zeros found afterwards must have been
    // written by get.
    std::vector<uint8_t> record(7 * sizeof(uintptr_t), 0xAA);
    ASSERT_EQ(id->get(identity, record.data()), SNV_OK);
    EXPECT_EQ(record, std::vector<uint8_t>(record.size(), 0));
    EXPECT_EQ(id->end(identity, 0), SNV_OK); // nothing is left to end
    id->release(identity);
    ReleaseAnnexObject(surface);
    // Releasing a surface whose access has already ended must not give the image back a second
    // time; the counts stay at their starting values.
    EXPECT_EQ(image->retains, retains);
    EXPECT_EQ(KvlHandleLockCount(image->pixels), locks);

    // Over an access the caller holds: the caller ends it.
    SurfaceRecord outside{};
    ASSERT_EQ(BeginImageAccess(image, &outside), SNV_OK);
    surface = NewSurfaceObject(&outside);
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(static_cast<SnvUnknown *>(surface)->methods->queryInterface(surface, &identityIid, &identity), SNV_OK);
    // Answers SNV_OK although nothing is ended, so the result code alone does not tell the two
    // cases apart. The bounds and the lock count below do.
    EXPECT_EQ(id->end(identity, 0), SNV_OK);
    EXPECT_EQ(surfaceMethods->bounds(surface, &bounds), SNV_OK);
    EXPECT_EQ(KvlHandleLockCount(image->pixels), locks + 1);
    id->release(identity);
    ReleaseAnnexObject(surface);
    // The surface is released first and the caller's access ended after it, so the surface never
    // stands over pixels that are no longer locked.
    EXPECT_EQ(EndImageAccess(&outside), SNV_OK);
    EXPECT_EQ(KvlHandleLockCount(image->pixels), locks);
    KvlImageDispose(image);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
}

// Every interface the player object lists can be made, and its release
// leaves no interface object behind.
TEST_F(ZemObjects, EveryPlayerInterfaceIsMadeAndReleasedWithNothingLeft) {
    const ClassText &player = kClasses[0];
    // Ties the table written out here to the engine's own constant: both must say 37, or the loop
    // would miss an interface.
    ASSERT_EQ(player.interfaces.size(), static_cast<size_t>(kPlayerObjectInterfaceCount));
    const SnvGuid cls = GuidFromText(player.classId);
    for (const char *text : player.interfaces) {
        // Taken anew for each interface, so one that leaves an object behind is reported under its
        // own identifier and does not upset the rows after it.
        const int32_t liveBefore = LiveInterfaceCount();
        const SnvGuid iid = GuidFromText(text);
        void *out = nullptr;
        ASSERT_EQ(ZemCreateInstance(AsZemGuid(&cls), AsZemGuid(&iid), &out), SNV_OK) << text;
        ASSERT_NE(out, nullptr) << text;
        // Asks only for more than before, leaving open how many interface objects one request
        // makes. After the release the figure must match exactly.
        EXPECT_GT(LiveInterfaceCount(), liveBefore) << text;
        (*static_cast<const SnvUnknownMethods *const *>(out))->release(out);
        EXPECT_EQ(LiveInterfaceCount(), liveBefore) << text;
    }
}

// The allocator starts with one reference and a successful query adds the second, which is why two
// releases are needed and the last answers 0. A refused query must clear the out pointer and add
// nothing.
TEST(EngineAllocator, AnswersOnlyItsOwnInterface) {
    EngineAllocator *a = NewEngineAllocator();
    ASSERT_NE(a, nullptr);
    SnvAllocator *iface = EngineAllocatorInterface(a);
    SnvGuid own = GuidFromText("{3A698C20-39C3-101C-9A9F-0000C0DDAA4B}");
    SnvGuid other = GuidFromText("{151A5780-32BD-11D0-8151-00AA005F3C08}");
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(iface->methods->queryInterface(iface, &other, &out), SNV_E_NO_INTERFACE);
    EXPECT_EQ(out, nullptr);
    ASSERT_EQ(iface->methods->queryInterface(iface, &own, &out), SNV_OK);
    // The query hands back the very pointer it was asked through, not a separate interface object.
    EXPECT_EQ(out, iface);
    EXPECT_EQ(a->refCount, 2);
    void *block = iface->methods->alloc(iface, 100);
    ASSERT_NE(block, nullptr);
    // Writes the full 100 bytes, to show that the whole requested size is usable.
    std::memset(block, 1, 100);
    iface->methods->free(iface, block);
    iface->methods->free(iface, nullptr); // ignored
    EXPECT_EQ(iface->methods->release(iface), 1u);
    EXPECT_EQ(iface->methods->release(iface), 0u);
}

struct ResultRow {
    SnvResult code;
    const char *meaning;
};

// The last row is a code the table does not know. It must give an empty string and not null, which
// EXPECT_STREQ tells apart.
const ResultRow kResults[] = {
    {0x80040001u, "bad argument"},
    {0x80040003u, "interface objects still alive"},
    {0x80040004u, "no such interface or creator"},
    {0x80040016u, "class already registered"},
    {0x8004002Au, "dictionary key missing"},
    {0x800407E2u, "two parameters expected"},
    {0x80040BC9u, "handler not found"},
    {0x800412E0u, "data still pending"},
    {0x12345678u, ""},
};

TEST(ResultCodes, MeaningsByCode) {
    // The code is streamed in hexadecimal, so a failing row can be found in the table by its
    // written form.
    for (const ResultRow &row : kResults) EXPECT_STREQ(ZemResultMeaning(row.code), row.meaning) << std::hex << row.code;
}

} // namespace
