// The player object's vector and image interfaces as an Annex calls them:
// vectors made, read and locked; transforms told and copied through their
// own interface; every image method reached with its arguments and its
// effect on the pixels; pixel locks; image facts; images read from a
// stream and from a file an Annex names, with the file refused as a script
// would be refused it. No failure leaves a Parlo error pending.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/player/image_object.h"
#include "parlo/values/list.h"
#include "parlo/values/proplist.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/file_stream.h"
#include "zem/services/value_interfaces.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// Two tests expect this result where an image object or a readable stream is there but gives no
// pixels: facts asked of a mask object, and stream bytes that hold no whole picture. A value that
// is no image object at all gets SNV_E_IMAGE_EXPECTED instead, so the two must not be exchanged.
constexpr SnvResult kNoImageThere = 0x800407D2u;

// Each test gets its own engine movie and three interfaces made by the player object. Values a
// test makes go through Keep into one list, which TearDown releases while the session is still
// open. The helpers report with EXPECT, because ASSERT cannot be used in a function that returns a
// value; a helper that fails still hands back what it has.
class ImageServices : public EngineMovieTest {
protected:
    Iface<SnvImageServicesMethods> images;
    Iface<SnvVectorServicesMethods> vectors;
    Iface<SnvValueServicesMethods> values;
    // An entry is a plain copy of the value's type and data word, so it stands for the same
    // reference as the test's own variable. A value put here must not also be released by hand.
    std::vector<SnvValue> held; // released at the end

    void SetUp() override {
        EngineMovieTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone. Without this check
        // the lines below would ask for interfaces with no movie open.
        if (HasFatalFailure()) return;
        ASSERT_EQ(MakePlayerInterface(SNV_IID_IMAGE_SERVICES, &images), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_VECTOR_SERVICES, &vectors), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_VALUE_SERVICES, &values), SNV_OK);
        // The helpers and tests read fields through Ctx() without a check of their own, so a
        // missing context has to stop the test here.
        ASSERT_NE(Ctx(), nullptr);
    }
    void TearDown() override {
        // The values go before the base TearDown closes the session and shuts the player down.
        // When SetUp failed, no test body ran and the list is empty, so the values interface is
        // not touched.
        for (SnvValue &v : held) values.m()->releaseValue(values.self, &v);
        held.clear();
        EngineMovieTest::TearDown();
    }
    ValueContext *Ctx() const { return AnnexServiceContext(); }
    const SnvImageServicesMethods *I() const { return images.m(); }
    const SnvVectorServicesMethods *Vec() const { return vectors.m(); }
    // Call it once for each reference: a value kept twice would be released twice. Void and
    // integer results may be kept as well, which lets a test keep an answer before it knows
    // whether the call made an object.
    SnvValue Keep(SnvValue v) {
        held.push_back(v);
        return v;
    }
    // An error shows in two places, the number and the context's state, and both are checked. A
    // slot that cleared only one of them would leave the next script call looking as if it had
    // failed.
    void ExpectNoPendingError(const char *what) {
        EXPECT_EQ(Ctx()->errorNumber, 0) << what;
        EXPECT_NE(Ctx()->state, kStateError) << what;
    }
    // A new white image through the constructor slot.
    SnvValue NewImage(int32_t width, int32_t height, int32_t depth, int32_t alpha = 0) {
        SnvValue out{};
        // The slot after alpha is the optional palette, and null leaves it out. If the call fails,
        // the value still goes through Keep in whatever state the call left it.
        EXPECT_EQ(I()->newImage(images.self, width, height, depth, alpha, nullptr, &out), SNV_OK);
        return Keep(out);
    }
    SnvImageInfo Info(const SnvValue &image) {
        SnvImageInfo info{};
        EXPECT_EQ(I()->info(images.self, &image, &info), SNV_OK);
        return info;
    }
    int32_t Raw(const SnvValue &image, int32_t x, int32_t y) {
        // The start value of -1 tells a slot that wrote nothing from a real 0, which is both black
        // at 32 bits and the answer for a point outside the image.
        int32_t raw = -1;
        EXPECT_EQ(I()->getPixelRaw(images.self, &image, x, y, &raw), SNV_OK);
        return raw;
    }
    // The value is in the image's own pixel format: 0xRRGGBB at 32 bits, three five-bit fields at
    // 16 bits, a palette index at 8 bits.
    void SetRaw(const SnvValue &image, int32_t x, int32_t y, int32_t value) {
        EXPECT_EQ(I()->setPixelRaw(images.self, &image, x, y, value), SNV_OK);
    }
    SnvValue Rect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        // The record is filled as top, left, bottom, right, while this helper takes left, top,
        // right, bottom. Rect(2, 1, 6, 4) becomes {1, 2, 4, 6}, an area 4 wide and 3 high.
        SnvRectRecord r{top, left, bottom, right};
        SnvValue out{};
        EXPECT_EQ(values.m()->makeRect(values.self, &r, &out), SNV_OK);
        return Keep(out);
    }
    // A list of the four corners [x, y] of a rect, clockwise from its top left.
    SnvValue Quad(int32_t left, int32_t top, int32_t right, int32_t bottom) {
        ValueContext *ctx = Ctx();
        KvlHandle list = NewListHandle(ctx);
        // Quad(4, 0, 8, 3) gives [4, 0], [8, 0], [8, 3], [4, 3]. The order matters to copyPixels,
        // which matches these corners to those of the source rect; another order would turn or
        // mirror the picture.
        const int32_t corners[4][2] = {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
        for (const auto &corner : corners) {
            KvlHandle pair = NewListHandle(ctx);
            for (int32_t c : corner) {
                const ScriptValue n = IntegerValue(c);
                ListAppendValue(ctx, pair, &n);
            }
            const ScriptValue p = ObjectValue(pair);
            ListAppendValue(ctx, list, &p);
            // The reference that came from making the pair is given up here, once the pair is in
            // the outer list. The outer list's own reference is not given up: it travels in the
            // returned value and goes in TearDown.
            ReleaseObjectBlock(ctx, pair);
        }
        return Keep(SnvValue{kValueObject, reinterpret_cast<uintptr_t>(list)});
    }
    // A colour value: the colour getPixel gives for a pixel set to it.
    SnvValue Colour(int32_t rgb) {
        // The colour is made by a round trip: the number is written raw into a 1 x 1 image at 32
        // bits and read back through getPixel, which answers with a colour value. The probe image
        // stays in the held list until the end.
        SnvValue probe = NewImage(1, 1, 32);
        SetRaw(probe, 0, 0, rgb);
        SnvValue out{};
        EXPECT_EQ(I()->getPixel(images.self, &probe, 0, 0, &out), SNV_OK);
        return Keep(out);
    }
    // The data word is a handle only for object values; for an integer or a symbol this cast would
    // give a meaningless pointer.
    static KvlHandle Handle(const SnvValue &v) { return reinterpret_cast<KvlHandle>(v.data); }
    static bool IsMask(const SnvValue &v) {
        KvlHandle h = nullptr;
        // The cast relies on SnvValue and ScriptValue having the same layout, as do the other
        // casts between them in these tests.
        const ScriptValue *s = reinterpret_cast<const ScriptValue *>(&v);
        return IsImageValue(s, &h) && static_cast<ImageBlock *>(KvlHandleData(h))->mask != nullptr;
    }
    // Nothing is checked here, so a test asserts IsMask first; for an ordinary image the mask
    // field is null.
    static const KvlRegion *MaskOf(const SnvValue &v) {
        return static_cast<ImageBlock *>(KvlHandleData(Handle(v)))->mask;
    }
};

// ---- the player object ------------------------------------------------------------------

TEST_F(ImageServices, ThePlayerObjectMakesBothInterfaces) {
    // The ids are written out as text, so this test holds the player object to the ids themselves,
    // whatever the header's constants say.
    for (const char *iid : {"{D9484A78-D855-11D3-A49F-009027765A07}", "{F367FFFF-11E7-11D2-9D18-00104B2797F3}"}) {
        const SnvGuid player = SNV_CLASS_PLAYER, id = GuidFromText(iid);
        void *made = nullptr;
        EXPECT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&id), &made), SNV_OK) << iid;
        ASSERT_NE(made, nullptr) << iid;
        // An object's first word is its method table, which is why any interface pointer can be
        // read as SnvUnknown to release it. The creation gave one reference, and this returns it.
        static_cast<SnvUnknown *>(made)->methods->release(made);
    }
}

// ---- vectors -----------------------------------------------------------------------------

TEST_F(ImageServices, VectorsAreMadeReadAndLocked) {
    // All these numbers, and the 7.0 written later, are exact in binary, so the comparisons can
    // ask for equality with no tolerance.
    const float xyz[3] = {1.5f, -2.0f, 3.25f};
    SnvValue v{};
    ASSERT_EQ(Vec()->makeVector(vectors.self, xyz, &v), SNV_OK);
    Keep(v);
    int32_t type = -1;
    ASSERT_EQ(values.m()->valueType(values.self, &v, &type), SNV_OK);
    EXPECT_EQ(type, SNV_VT_VECTOR);
    int32_t yes = -1;
    ASSERT_EQ(Vec()->isVector(vectors.self, &v, &yes), SNV_OK);
    EXPECT_EQ(yes, 1);
    SnvVectorRecord r{};
    ASSERT_EQ(Vec()->toRecord(vectors.self, &v, &r), SNV_OK);
    EXPECT_EQ(r.x, 1.5f);
    EXPECT_EQ(r.y, -2.0f);
    EXPECT_EQ(r.z, 3.25f);
    EXPECT_EQ(r.w, 1.0f) << "w is 1.0 as in every vector Parlo makes";

    // Locked, the block holds still and the Annex writes through the pointer.
    float *floats = nullptr;
    // The count is compared with what it was before, not with zero, so the test does not depend on
    // whether the block already carries locks.
    const uint32_t locksBefore = KvlHandleLockCount(Handle(v));
    ASSERT_EQ(Vec()->lockVector(vectors.self, &v, &floats), SNV_OK);
    ASSERT_NE(floats, nullptr);
    EXPECT_EQ(KvlHandleLockCount(Handle(v)), locksBefore + 1);
    EXPECT_EQ(floats[0], 1.5f);
    floats[1] = 7.0f;
    // Unlocking takes the address of the pointer and clears it, so that the caller is not left
    // with an address into a block that may move again.
    ASSERT_EQ(Vec()->unlockVector(vectors.self, &v, &floats), SNV_OK);
    EXPECT_EQ(floats, nullptr);
    EXPECT_EQ(KvlHandleLockCount(Handle(v)), locksBefore);
    // Reading the record afresh shows that the write through the pointer reached the vector itself
    // and not a copy made for the lock.
    ASSERT_EQ(Vec()->toRecord(vectors.self, &v, &r), SNV_OK);
    EXPECT_EQ(r.y, 7.0f);
}

TEST_F(ImageServices, WhatIsNoVectorIsRefusedWithoutAPendingError) {
    SnvValue text{};
    ASSERT_EQ(values.m()->makeString(values.self, "vector(1, 2, 3)", &text), SNV_OK);
    Keep(text);
    // The four cover different ways to be wrong: a plain number, text that reads like a vector but
    // is not evaluated, an object of another kind, and void. The image matters most, since it
    // shares kValueObject with real vectors, so a check of the value's type alone would let it
    // through.
    const SnvValue notVectors[] = {{kValueInteger, 4}, text, NewImage(2, 2, 8), {kValueVoid, 0}};
    for (const SnvValue &value : notVectors) {
        SnvVectorRecord r{9, 9, 9, 9};
        EXPECT_EQ(Vec()->toRecord(vectors.self, &value, &r), SNV_E_VECTOR_EXPECTED);
        EXPECT_EQ(r.x, 9.0f) << "the record is left as it was";
        // The pointer starts as a real address, so finding it null after the refused lock proves
        // that the slot cleared it.
        float *floats = reinterpret_cast<float *>(&r);
        EXPECT_EQ(Vec()->lockVector(vectors.self, &value, &floats), SNV_E_VECTOR_EXPECTED);
        EXPECT_EQ(floats, nullptr);
        EXPECT_EQ(Vec()->unlockVector(vectors.self, &value, &floats), SNV_E_VECTOR_EXPECTED);
        int32_t yes = -1;
        // Asking whether something is a vector is no error for any value: the call succeeds and
        // the answer is 0. Only the slots that need a vector refuse.
        EXPECT_EQ(Vec()->isVector(vectors.self, &value, &yes), SNV_OK);
        EXPECT_EQ(yes, 0);
        ExpectNoPendingError("not a vector");
    }
}

// An Annex object that is a transform when asked: its transform interface
// is a second record, counted with the object.
struct FakeObject;
// A caller finds the method table in the first word of the pointer it holds. The object's own
// first word is already taken by its main table, so the second interface needs a record of its
// own, with a way back to the owner.
struct FakeTransformRecord {
    const SnvTransformMethods *methods;
    FakeObject *owner;
};
// The count starts at 0 and making a value of the object takes it to 1. Nothing is freed at 0,
// because the test keeps these objects on its stack and reads the counters afterwards.
struct FakeObject {
    const SnvObjectReferenceMethods *methods;
    int32_t refs;
    bool transform;
    int32_t copies;
    FakeTransformRecord asTransform;
};
FakeObject *ObjectOf(void *self) { return static_cast<FakeObject *>(self); }
// A transform method receives the address of the inner record, not of the object. Going through
// ObjectOf there would read the record's fields as the object's.
FakeObject *OwnerOf(void *self) { return static_cast<FakeTransformRecord *>(self)->owner; }
// It answers to the transform id alone, and only when the flag is set. A successful answer adds a
// reference that the asker has to release, which is what the count checks in the test rely on.
SnvResult ObjectQuery(void *self, const SnvGuid *iid, void **out) {
    const SnvGuid transform = SNV_IID_TRANSFORM;
    *out = nullptr;
    FakeObject *o = ObjectOf(self);
    if (!o->transform || std::memcmp(iid, &transform, sizeof transform) != 0) return SNV_E_NO_INTERFACE;
    ++o->refs;
    *out = &o->asTransform;
    return SNV_OK;
}
uint32_t ObjectAddRef(void *self) { return static_cast<uint32_t>(++ObjectOf(self)->refs); }
uint32_t ObjectRelease(void *self) { return static_cast<uint32_t>(--ObjectOf(self)->refs); }
// The three base methods of the inner interface go to the owner, so both interfaces answer the
// same questions and share one count.
SnvResult TransformQuery(void *self, const SnvGuid *iid, void **out) { return ObjectQuery(OwnerOf(self), iid, out); }
uint32_t TransformAddRef(void *self) { return ObjectAddRef(OwnerOf(self)); }
uint32_t TransformRelease(void *self) { return ObjectRelease(OwnerOf(self)); }
// It writes sixteen floats, 64 bytes, so the buffer must have that much room. The first float is
// 1, which the test uses as the sign that a copy was made.
SnvResult TransformToBuffer(void *self, void *buffer) {
    ++OwnerOf(self)->copies;
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    std::memcpy(buffer, identity, sizeof identity);
    return SNV_OK;
}
// The table is zeroed and only three slots are filled, so this object can be counted and queried
// but not called. Anything that used another slot would go through a null pointer.
SnvObjectReferenceMethods ObjectTable() {
    SnvObjectReferenceMethods m{};
    m.queryInterface = ObjectQuery;
    m.addRef = ObjectAddRef;
    m.release = ObjectRelease;
    return m;
}
const SnvObjectReferenceMethods kObjectTable = ObjectTable();
const SnvTransformMethods kTransformTable = {TransformQuery, TransformAddRef, TransformRelease, nullptr,
                                             nullptr,        nullptr,         nullptr,          TransformToBuffer};

TEST_F(ImageServices, TransformsAreToldAndCopiedThroughTheirOwnInterface) {
    Iface<SnvObjectRefServicesMethods> refs;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_OBJECT_REF_SERVICES, &refs), SNV_OK);
    FakeObject transform{&kObjectTable, 0, true, 0, {}}, plain{&kObjectTable, 0, false, 0, {}};
    // The record needs the object's address, so it is filled after the object exists. The plain
    // object gets a working record too; only its flag keeps it from being a transform, so the two
    // differ in the answer to the query and in nothing else.
    transform.asTransform = {&kTransformTable, &transform};
    plain.asTransform = {&kTransformTable, &plain};
    SnvValue t{}, p{};
    // These two values are not kept in the held list: the objects live on this function's stack
    // and would be gone by the time TearDown released them. They are released by hand at the end
    // instead.
    ASSERT_EQ(refs.m()->makeValue(refs.self, &transform, &t), SNV_OK);
    ASSERT_EQ(refs.m()->makeValue(refs.self, &plain, &p), SNV_OK);
    const float xyz[3] = {1, 2, 3};
    SnvValue v{};
    ASSERT_EQ(Vec()->makeVector(vectors.self, xyz, &v), SNV_OK);
    Keep(v);

    struct Row {
        const char *name;
        SnvValue value;
        int32_t isTransform;
        SnvResult copy;
    } rows[] = {
        {"transform", t, 1, SNV_OK},
        {"plain object", p, 0, SNV_E_MATRIX_EXPECTED},
        {"vector", v, 0, SNV_E_MATRIX_EXPECTED},
        {"integer", {kValueInteger, 3}, 0, SNV_E_MATRIX_EXPECTED},
    };
    for (const Row &row : rows) {
        int32_t yes = -1;
        EXPECT_EQ(Vec()->isTransform(vectors.self, &row.value, &yes), SNV_OK) << row.name;
        EXPECT_EQ(yes, row.isTransform) << row.name;
        // The buffer starts as zeros, so a first float of 0 after a refused copy shows that
        // nothing was written.
        float buffer[16] = {};
        EXPECT_EQ(Vec()->transformToBuffer(vectors.self, &row.value, buffer), row.copy) << row.name;
        EXPECT_EQ(buffer[0], row.copy == SNV_OK ? 1.0f : 0.0f) << row.name;
        ExpectNoPendingError(row.name);
    }
    // Four rows ask whether the value is a transform and four ask for a copy, yet the object's
    // copy method ran once: the question is settled by the interface query alone.
    EXPECT_EQ(transform.copies, 1);
    EXPECT_EQ(transform.refs, 1) << "every interface asked for went back: only the value's reference is left";
    EXPECT_EQ(plain.refs, 1);

    // The engine makes no transform, and locks none.
    SnvValue made{kValueInteger, 5};
    // The call succeeds but hands out void, so a caller has to look at the value as well as the
    // result.
    EXPECT_EQ(Vec()->makeTransform(vectors.self, &made), SNV_OK);
    EXPECT_EQ(made.type, static_cast<uint32_t>(kValueVoid));
    void *locked = &made;
    // This is the same value that was told to be a transform and was copied above. The lock is
    // refused for it all the same, so the copy is the way to its numbers.
    EXPECT_EQ(Vec()->lockTransform(vectors.self, &t, &locked), SNV_E_MATRIX_EXPECTED);
    EXPECT_EQ(locked, nullptr);
    EXPECT_EQ(Vec()->unlockTransform(vectors.self, &t), SNV_E_MATRIX_EXPECTED);

    values.m()->releaseValue(values.self, &t);
    values.m()->releaseValue(values.self, &p);
    EXPECT_EQ(transform.refs, 0);
    EXPECT_EQ(plain.refs, 0);
}

// ---- the image methods ------------------------------------------------------------------

struct ConstructorCase {
    const char *name;
    int32_t width, height, depth, alpha;
    bool image;
    // The depth and alpha that the image reports afterwards, which need not be those asked for: a
    // depth of 24 gives 32.
    uint32_t depthMade, alphaMade;
};

// The columns are width, height, depth and alpha as asked, then whether an image results, then the
// depth and alpha it reports. The last two rows each have one bad argument, an unknown depth of 3
// and a negative width.
const ConstructorCase kConstructors[] = {
    {"Plain", 8, 6, 8, 0, true, 8, 0},           {"ThirtyTwo", 3, 5, 32, 0, true, 32, 0},
    {"WithAlpha", 4, 4, 32, 8, true, 32, 8},     {"TwentyFourIsThirtyTwo", 2, 2, 24, 0, true, 32, 0},
    {"SixteenBits", 5, 1, 16, 0, true, 16, 0},   {"DepthUnknown", 4, 4, 3, 0, false, 0, 0},
    {"NegativeWidth", -1, 4, 8, 0, false, 0, 0},
};

TEST_F(ImageServices, TheConstructorMakesImagesOfItsSizeAndDepth) {
    for (const ConstructorCase &row : kConstructors) {
        // The value starts as an integer, so void afterwards shows that the slot wrote its answer
        // for a refused size or depth too.
        SnvValue out{kValueInteger, 1};
        // The result is SNV_OK in every row, the bad ones included: the constructor tells of bad
        // arguments by a void value, not by a failure code.
        ASSERT_EQ(I()->newImage(images.self, row.width, row.height, row.depth, row.alpha, nullptr, &out), SNV_OK)
            << row.name;
        Keep(out);
        SnvImageInfo info{};
        EXPECT_EQ(I()->info(images.self, &out, &info), row.image ? SNV_OK : SNV_E_IMAGE_EXPECTED) << row.name;
        if (!row.image) {
            EXPECT_EQ(out.type, static_cast<uint32_t>(kValueVoid)) << row.name;
            continue;
        }
        EXPECT_EQ(info.width, static_cast<uint32_t>(row.width)) << row.name;
        EXPECT_EQ(info.height, static_cast<uint32_t>(row.height)) << row.name;
        EXPECT_EQ(info.depth, row.depthMade) << row.name;
        EXPECT_EQ(info.alphaBits, row.alphaMade) << row.name;
        // This is a lower bound, as rows may be padded. For the image 5 pixels wide at 16 bits it
        // is (5 * 16 + 7) / 8 = 10 bytes.
        EXPECT_GE(info.rowBytes, (info.width * info.depth + 7) / 8) << row.name;
    }
    // The optional fifth value is the palette.
    SnvValue gray{kValueSymbol, static_cast<uintptr_t>(InternCName("grayscale"))}, out{};
    ASSERT_EQ(I()->newImage(images.self, 2, 2, 8, 0, &gray, &out), SNV_OK);
    Keep(out);
    KvlHandle h = nullptr;
    ASSERT_TRUE(IsImageValue(reinterpret_cast<ScriptValue *>(&out), &h));
    // The symbol given as the palette must lead to the same reference as the built-in palette
    // numbered -3, so the argument was used and not merely accepted.
    EXPECT_EQ(GetImagePaletteRef(Ctx(), h), BuiltinPaletteRefOf(-3));
}

TEST_F(ImageServices, PixelsRoundTripAsColoursAndAsRawValues) {
    struct Row {
        const char *name;
        int32_t depth;
        int32_t raw;
    } rows[] = {{"ThirtyTwo", 32, 0x123456}, {"Sixteen", 16, (4 << 10) | (9 << 5) | 17}, {"Eight", 8, 35}};
    for (const Row &row : rows) {
        SnvValue image = NewImage(4, 4, row.depth);
        // The column and row differ on purpose of the check below: a slot that swapped them would
        // write to (2, 1), which is read next. The 16-bit row packs its fields as 4 * 1024 + 9 *
        // 32 + 17 = 4401.
        SetRaw(image, 1, 2, row.raw);
        EXPECT_EQ(Raw(image, 1, 2), row.raw) << row.name;
        EXPECT_NE(Raw(image, 2, 1), row.raw) << row.name << ": only the pixel named";
        // The colour of that pixel, written elsewhere, is the same pixel value.
        SnvValue colour{};
        ASSERT_EQ(I()->getPixel(images.self, &image, 1, 2, &colour), SNV_OK) << row.name;
        Keep(colour);
        int32_t type = -1;
        values.m()->valueType(values.self, &colour, &type);
        EXPECT_EQ(type, SNV_VT_COLOR) << row.name;
        // Going from pixel to colour and back must give the very same number at each depth, so the
        // 16-bit fields have to survive being widened and the 8-bit colour has to find its index
        // again.
        ASSERT_EQ(I()->setPixel(images.self, &image, 3, 3, &colour), SNV_OK) << row.name;
        EXPECT_EQ(Raw(image, 3, 3), row.raw) << row.name;
    }
    // Outside the image nothing is read: the answer is the integer 0.
    SnvValue image = NewImage(2, 2, 32);
    EXPECT_EQ(Raw(image, 5, 5), 0);
    SnvValue outside{};
    ASSERT_EQ(I()->getPixel(images.self, &image, -1, 0, &outside), SNV_OK);
    EXPECT_EQ(outside.type, static_cast<uint32_t>(kValueInteger));
}

TEST_F(ImageServices, DuplicateAndCropMakeNewImages) {
    SnvValue image = NewImage(8, 6, 32);
    // Pixel (i, i) gets 0x010203 times i + 1, so each pixel of the diagonal has a colour of its
    // own; (2, 2) holds 0x030609. The crops below can then be placed by a single pixel.
    for (int32_t i = 0; i < 6; ++i) SetRaw(image, i, i, 0x010203 * (i + 1));
    SnvValue copy{};
    ASSERT_EQ(I()->duplicate(images.self, &image, &copy), SNV_OK);
    Keep(copy);
    ASSERT_NE(copy.data, image.data);
    const SnvImageInfo a = Info(image), b = Info(copy);
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    // The comparison below runs over whole rows with a single length, so it makes sense only if
    // both images have the same row size. With 32-bit pixels the length is at least 8 * 4 * 6 =
    // 192 bytes.
    ASSERT_EQ(a.rowBytes, b.rowBytes);
    void *pa = nullptr, *pb = nullptr;
    ASSERT_EQ(I()->lockPixels(images.self, &image, &pa), SNV_OK);
    ASSERT_EQ(I()->lockPixels(images.self, &copy, &pb), SNV_OK);
    // Both addresses come from locks and are used before the unlocks that follow; after those they
    // may not be relied on.
    EXPECT_EQ(std::memcmp(pa, pb, static_cast<size_t>(a.rowBytes) * a.height), 0) << "the copy's pixels are the same";
    EXPECT_NE(pa, pb) << "and its own";
    EXPECT_EQ(I()->unlockPixels(images.self, &image), SNV_OK);
    EXPECT_EQ(I()->unlockPixels(images.self, &copy), SNV_OK);

    SnvValue rect = Rect(2, 1, 6, 4), cropped{};
    ASSERT_EQ(I()->crop(images.self, &image, &rect, &cropped), SNV_OK);
    Keep(cropped);
    const SnvImageInfo c = Info(cropped);
    EXPECT_EQ(c.width, 4u);
    EXPECT_EQ(c.height, 3u);
    // The crop starts at (2, 1), so its pixel (0, 1) is the image's (0 + 2, 1 + 1), a point on the
    // coloured diagonal. A crop that mixed up the rect's left and top would show white here.
    EXPECT_EQ(Raw(cropped, 0, 1), Raw(image, 2, 2)) << "the crop's corner is the rect's";
    // Part outside: only the part inside.
    SnvValue over = Rect(-5, -5, 5, 5), corner{};
    ASSERT_EQ(I()->crop(images.self, &image, &over, &corner), SNV_OK);
    Keep(corner);
    // The rect from -5 to 5 meets the 8 x 6 image in columns 0 to 4, hence a width of 5, and the
    // new corner is the image's own first pixel.
    EXPECT_EQ(Info(corner).width, 5u);
    EXPECT_EQ(Raw(corner, 0, 0), 0x010203);
}

TEST_F(ImageServices, FillDrawAndCopyPixelsChangeThePixels) {
    const SnvValue red = Colour(0xFF0000), blue = Colour(0x0000FF);
    SnvValue image = NewImage(8, 6, 32);
    SnvValue area = Rect(1, 1, 4, 3);
    ASSERT_EQ(I()->fill(images.self, &image, &area, &red), SNV_OK);
    EXPECT_EQ(Raw(image, 1, 1), 0xFF0000);
    // Rect(1, 1, 4, 3) covers columns 1 to 3 and rows 1 to 2, so (3, 2) is the last pixel inside
    // it and (4, 3) the first beyond its corner.
    EXPECT_EQ(Raw(image, 3, 2), 0xFF0000);
    EXPECT_EQ(Raw(image, 4, 3), 0xFFFFFF) << "the rect's far edges are outside it";

    // A line along row 5 from x 0 to 7.
    SnvValue line = Rect(0, 5, 7, 5);
    // The rect has no height, with top and bottom both 5, and would enclose no pixel for fill. For
    // draw its corners are the ends of a line, so row 5 is painted.
    ASSERT_EQ(I()->draw(images.self, &image, &line, &blue), SNV_OK);
    EXPECT_EQ(Raw(image, 3, 5), 0x0000FF);
    EXPECT_EQ(Raw(image, 3, 4), 0xFFFFFF);

    // The red block copied to the right half.
    SnvValue target = NewImage(8, 6, 32);
    SnvValue to = Rect(4, 0, 8, 3), from = Rect(0, 0, 4, 3);
    // The target comes first, then the source image, the target area and the source area. Both
    // areas are 4 x 3, so nothing is scaled and source (1, 1) lands on (5, 1). Target (4, 0) takes
    // source (0, 0), which is white, and (1, 1) lies outside the area.
    ASSERT_EQ(I()->copyPixels(images.self, &target, &image, &to, &from, nullptr), SNV_OK);
    EXPECT_EQ(Raw(target, 5, 1), 0xFF0000);
    EXPECT_EQ(Raw(target, 4, 0), 0xFFFFFF);
    EXPECT_EQ(Raw(target, 1, 1), 0xFFFFFF);
    // With a property list: a blend of 0 leaves the target as it was.
    SnvValue other = NewImage(8, 6, 32);
    const SymbolId blend = InternCName("blend");
    const int32_t zero = 0;
    SnvValue props{};
    // This makes the property list [#blend: 0] from parallel arrays of names and integers with a
    // count of 1.
    ASSERT_EQ(NewPropListOfIntegers(Ctx(), &blend, &zero, 1, reinterpret_cast<ScriptValue *>(&props)), 1);
    Keep(props);
    ASSERT_EQ(I()->copyPixels(images.self, &other, &image, &to, &from, &props), SNV_OK);
    EXPECT_EQ(Raw(other, 5, 1), 0xFFFFFF);
    // The destination a quad: four [x, y] corners.
    SnvValue quad = Quad(4, 0, 8, 3);
    SnvValue third = NewImage(8, 6, 32);
    // The corners are those of the plain rect used above, so the quad has to give the same red
    // pixel at (5, 1).
    ASSERT_EQ(I()->copyPixels(images.self, &third, &image, &quad, &from, nullptr), SNV_OK);
    EXPECT_EQ(Raw(third, 5, 1), 0xFF0000);
    ExpectNoPendingError("drawing");
}

TEST_F(ImageServices, MasksMattesTrimAndAlpha) {
    // A ring around a white centre.
    SnvValue ring = NewImage(5, 5, 32);
    for (int32_t x = 1; x <= 3; ++x)
        for (int32_t y = 1; y <= 3; ++y)
            if (x != 2 || y != 2) SetRaw(ring, x, y, 0x000000);
    SnvValue mask{}, matte{};
    ASSERT_EQ(I()->createMask(images.self, &ring, &mask), SNV_OK);
    Keep(mask);
    ASSERT_EQ(I()->createMatte(images.self, &ring, &matte), SNV_OK);
    Keep(matte);
    // These stop the test if no mask was made, since MaskOf reads the block without looking.
    ASSERT_TRUE(IsMask(mask));
    ASSERT_TRUE(IsMask(matte));
    EXPECT_TRUE(KvlRegionContainsPoint(MaskOf(mask), 1, 1));
    EXPECT_FALSE(KvlRegionContainsPoint(MaskOf(mask), 2, 2)) << "the mask leaves out every white pixel";
    EXPECT_TRUE(KvlRegionContainsPoint(MaskOf(matte), 2, 2)) << "the matte keeps white the ring encloses";
    // The corner is white like the centre, but it is joined to the image's edge, so the matte
    // leaves it out while keeping the enclosed centre.
    EXPECT_FALSE(KvlRegionContainsPoint(MaskOf(matte), 0, 0));
    SnvImageInfo info{};
    EXPECT_EQ(I()->info(images.self, &mask, &info), kNoImageThere) << "a mask object has no pixels";

    SnvValue trimmed{};
    ASSERT_EQ(I()->trimWhiteSpace(images.self, &ring, &trimmed), SNV_OK);
    Keep(trimmed);
    // The black pixels span columns and rows 1 to 3, so 5 x 5 shrinks to 3 x 3, and the new (0, 0)
    // is the ring's (1, 1).
    EXPECT_EQ(Info(trimmed).width, 3u);
    EXPECT_EQ(Info(trimmed).height, 3u);
    EXPECT_EQ(Raw(trimmed, 0, 0), 0x000000);

    // A level for every pixel, then that alpha taken out as an 8-bit image.
    SnvValue image = NewImage(3, 2, 32, 8);
    SnvValue level{kValueInteger, 128};
    ASSERT_EQ(I()->setAlpha(images.self, &image, &level), SNV_OK);
    void *pixels = nullptr;
    ASSERT_EQ(I()->lockPixels(images.self, &image, &pixels), SNV_OK);
    uint32_t word = 0;
    // The bytes are copied into a word because the lock gives an untyped address. Read as a 32-bit
    // number, the pixel has its alpha in the top eight bits.
    std::memcpy(&word, pixels, 4);
    EXPECT_EQ(word >> 24, 128u);
    EXPECT_EQ(I()->unlockPixels(images.self, &image), SNV_OK);
    SnvValue alpha{};
    ASSERT_EQ(I()->extractAlpha(images.self, &image, &alpha), SNV_OK);
    Keep(alpha);
    EXPECT_EQ(Info(alpha).depth, 8u);
    // The extracted image has the level itself as its raw 8-bit value. Pixel (2, 1) is the last of
    // the 3 x 2 image, so the level reached further than the first pixel checked above.
    EXPECT_EQ(Raw(alpha, 2, 1), 128);
}

// An Annex object that answers every message by writing down its name and
// arguments: handed to an image slot as the image, it shows the call the
// slot makes. Its answer is the integer 77.
struct Recorder {
    const SnvObjectReferenceMethods *methods;
    int32_t refs;
    std::string log;
};
// Integers appear in decimal and symbols with a leading #. Any object is shown as me, which is
// enough here because the receiver is the only object value that the slots are given.
std::string Shown(const SnvValue &v) {
    if (v.type == kValueInteger) return std::to_string(static_cast<int32_t>(v.data));
    if (v.type == kValueSymbol) {
        char name[64] = {};
        PluginSymbolTextToBuffer(static_cast<SymbolId>(v.data), name, sizeof name);
        return std::string("#") + name;
    }
    return v.type == kValueObject ? "me" : "?";
}
// The first argument in the record is the receiver itself, so a call with no other arguments is
// logged as duplicate(me). The log is assigned and not added to, so it shows the last call only.
SnvResult RecordCall(void *self, SnvAnnexCallRecord *record) {
    auto *r = static_cast<Recorder *>(self);
    char name[64] = {};
    PluginSymbolTextToBuffer(record->handler, name, sizeof name);
    r->log = std::string(name) + "(";
    for (int32_t i = 0; i < record->argCount; ++i) r->log += (i ? ", " : "") + Shown(record->args[i]);
    r->log += ")";
    // Every call gets an answer, also for methods whose slot hands nothing out, so such a slot has
    // a result to drop.
    record->result = SnvValue{kValueInteger, 77};
    return SNV_OK;
}
SnvObjectReferenceMethods RecorderTable() {
    SnvObjectReferenceMethods m{};
    // Every query is refused, so the only thing left to do with this object is to send it a
    // message, and that goes through callFunction.
    m.queryInterface = [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    };
    m.addRef = [](void *self) { return static_cast<uint32_t>(++static_cast<Recorder *>(self)->refs); };
    m.release = [](void *self) { return static_cast<uint32_t>(--static_cast<Recorder *>(self)->refs); };
    m.callFunction = RecordCall;
    return m;
}
const SnvObjectReferenceMethods kRecorderTable = RecorderTable();

struct MethodSlotCase {
    const char *slot;
    // The lambdas in the table capture nothing and so turn into plain function pointers. Each
    // calls one slot with fixed arguments and passes on its result.
    SnvResult (*call)(const SnvImageServicesMethods *m, void *self, const SnvValue *image, SnvValue *out);
    const char *log; // the call the receiver saw
    bool resultOut;  // the slot hands the answer out
};

// Values the slots pass on as they are: symbols, to be seen in the log.
SnvValue Named(const char *name) { return SnvValue{kValueSymbol, static_cast<uintptr_t>(InternCName(name))}; }

// The expected texts record three conventions. A null optional argument is left out of the call,
// so copyPixels has four or five arguments; the raw getPixel is the same method with #integer
// added; and the raw setPixel passes its number as an integer, 0x123456 being 1193046.
const MethodSlotCase kMethodSlots[] = {
    {"3 copyPixels",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue a = Named("src"), b = Named("dest"), c = Named("from");
         return m->copyPixels(s, i, &a, &b, &c, nullptr);
     },
     "copyPixels(me, #src, #dest, #from)", false},
    {"3 copyPixels with a property list",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue a = Named("src"), b = Named("dest"), c = Named("from"), d = Named("props");
         return m->copyPixels(s, i, &a, &b, &c, &d);
     },
     "copyPixels(me, #src, #dest, #from, #props)", false},
    {"4 duplicate", [](auto *m, void *s, const SnvValue *i, SnvValue *o) { return m->duplicate(s, i, o); },
     "duplicate(me)", true},
    {"5 crop",
     [](auto *m, void *s, const SnvValue *i, SnvValue *o) {
         const SnvValue r = Named("rect");
         return m->crop(s, i, &r, o);
     },
     "crop(me, #rect)", true},
    {"6 getPixel", [](auto *m, void *s, const SnvValue *i, SnvValue *o) { return m->getPixel(s, i, 3, -4, o); },
     "getPixel(me, 3, -4)", true},
    {"7 setPixel",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue c = Named("colour");
         return m->setPixel(s, i, 3, 4, &c);
     },
     "setPixel(me, 3, 4, #colour)", false},
    {"8 getPixel as a number",
     [](auto *m, void *s, const SnvValue *i, SnvValue *o) {
         int32_t n = 0;
         // The slot hands out a bare number, which is wrapped in a value here so that the common
         // check for 77 covers this row too.
         const SnvResult r = m->getPixelRaw(s, i, 3, 4, &n);
         *o = SnvValue{kValueInteger, static_cast<uintptr_t>(n)};
         return r;
     },
     "getPixel(me, 3, 4, #integer)", true},
    {"9 setPixel of a number",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) { return m->setPixelRaw(s, i, 3, 4, 0x123456); },
     "setPixel(me, 3, 4, 1193046)", false},
    {"10 draw",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue a = Named("rect"), b = Named("colour");
         return m->draw(s, i, &a, &b);
     },
     "draw(me, #rect, #colour)", false},
    {"10 draw of one value",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue a = Named("rect");
         return m->draw(s, i, &a, nullptr);
     },
     "draw(me, #rect)", false},
    {"11 fill",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue a = Named("rect"), b = Named("props");
         return m->fill(s, i, &a, &b);
     },
     "fill(me, #rect, #props)", false},
    {"12 createMatte", [](auto *m, void *s, const SnvValue *i, SnvValue *o) { return m->createMatte(s, i, o); },
     "createMatte(me)", true},
    {"13 createMask", [](auto *m, void *s, const SnvValue *i, SnvValue *o) { return m->createMask(s, i, o); },
     "createMask(me)", true},
    {"14 trimWhiteSpace", [](auto *m, void *s, const SnvValue *i, SnvValue *o) { return m->trimWhiteSpace(s, i, o); },
     "trimWhiteSpace(me)", true},
    {"15 setAlpha",
     [](auto *m, void *s, const SnvValue *i, SnvValue *) {
         const SnvValue level{kValueInteger, 128};
         return m->setAlpha(s, i, &level);
     },
     "setAlpha(me, 128)", false},
    {"16 extractAlpha", [](auto *m, void *s, const SnvValue *i, SnvValue *o) { return m->extractAlpha(s, i, o); },
     "extractAlpha(me)", true},
};

TEST_F(ImageServices, EachMethodSlotCallsItsMethodWithTheImageFirst) {
    Iface<SnvObjectRefServicesMethods> refs;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_OBJECT_REF_SERVICES, &refs), SNV_OK);
    Recorder recorder{&kRecorderTable, 0, ""};
    SnvValue receiver{};
    // Making the value takes the recorder's count from 0 to 1. It is released by hand below,
    // because the recorder does not outlive this function.
    ASSERT_EQ(refs.m()->makeValue(refs.self, &recorder, &receiver), SNV_OK);
    // Arguments for a call pass over the script stack, so each slot has to bring the top back to
    // this mark; a slot that left one behind would disturb whatever runs next.
    const int32_t top = Ctx()->stackTop;
    for (const MethodSlotCase &row : kMethodSlots) {
        // With the log emptied first, a slot that makes no call leaves it blank and fails its row,
        // where the text of the row before could have hidden that.
        recorder.log.clear();
        SnvValue out{kValueVoid, 0};
        EXPECT_EQ(row.call(I(), images.self, &receiver, &out), SNV_OK) << row.slot;
        EXPECT_EQ(recorder.log, row.log) << row.slot;
        if (row.resultOut) {
            EXPECT_EQ(out.type, static_cast<uint32_t>(kValueInteger)) << row.slot;
            EXPECT_EQ(static_cast<int32_t>(out.data), 77) << row.slot;
        }
        EXPECT_EQ(Ctx()->stackTop, top) << row.slot;
        ExpectNoPendingError(row.slot);
    }
    values.m()->releaseValue(values.self, &receiver);
    EXPECT_EQ(recorder.refs, 0) << "every argument list let the receiver go again";
}

// Every method slot reaches its method by name: given no receiver that
// answers it, nothing does; a method that ends in an error answers as a
// failed call. Neither leaves an error pending or the stack changed.
TEST_F(ImageServices, MethodCallsFailAsCallsDo) {
    SnvValue notImage{kValueInteger, 7}, out{kValueInteger, 1};
    const int32_t top = Ctx()->stackTop;
    // Only the image answers createMask; the language's own duplicate
    // refuses an integer.
    EXPECT_EQ(I()->createMask(images.self, &notImage, &out), SNV_E_HANDLER_NOT_FOUND);
    // The value held an integer before the call, so void here means that a failed call clears its
    // answer and does not leave an old one to be taken for a result.
    EXPECT_EQ(out.type, static_cast<uint32_t>(kValueVoid));
    out = SnvValue{kValueInteger, 1};
    // The result differs from the one above because a method was found this time and then raised
    // an error: a missing handler and a failing one are told apart.
    EXPECT_EQ(I()->duplicate(images.self, &notImage, &out), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(out.type, static_cast<uint32_t>(kValueVoid));
    SnvValue image = NewImage(2, 2, 32), source = NewImage(2, 2, 32), rect = Rect(0, 0, 2, 2);
    SnvValue symbol{kValueSymbol, static_cast<uintptr_t>(InternCName("integer"))};
    int32_t raw = -5;
    // A good call between the failing ones shows that the interface still works after an error.
    EXPECT_EQ(I()->getPixelRaw(images.self, &image, 0, 0, &raw), SNV_OK);
    EXPECT_EQ(I()->getPixel(images.self, nullptr, 0, 0, &out), SNV_E_BAD_ARGUMENT);
    // Only the last argument of copyPixels is optional. A null before it is refused and does not
    // shorten the argument list.
    EXPECT_EQ(I()->copyPixels(images.self, &image, &source, &rect, nullptr, nullptr), SNV_E_BAD_ARGUMENT)
        << "the source rect is needed";
    EXPECT_EQ(I()->crop(images.self, &image, &symbol, &out), SNV_E_BAD_ARGUMENT) << "crop of a symbol raises";
    EXPECT_EQ(Ctx()->stackTop, top);
    ExpectNoPendingError("failed calls");
    EXPECT_EQ(I()->reserved21(images.self), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(I()->reserved22(images.self), SNV_E_SERVICE_NOT_IMPLEMENTED);
}

// ---- locks and facts ---------------------------------------------------------------------

TEST_F(ImageServices, LocksNestAndTheAnnexWritesThePixels) {
    SnvValue image = NewImage(4, 3, 32);
    const SnvImageInfo info = Info(image);
    void *first = nullptr, *second = nullptr;
    ASSERT_EQ(I()->lockPixels(images.self, &image, &first), SNV_OK);
    ASSERT_EQ(I()->lockPixels(images.self, &image, &second), SNV_OK);
    ASSERT_NE(first, nullptr);
    // A second lock adds to the count and gives the same address, so a caller may lock an image
    // that is already locked further up.
    EXPECT_EQ(first, second);
    // Row 2, pixel 3.
    const uint32_t green = 0x00FF00;
    // The offset is two whole rows plus three pixels of 4 bytes each. The row size comes from the
    // image's facts, since 4 pixels * 4 bytes would miss any padding. Rows lie top down from the
    // locked address, as the read at (3, 2) confirms.
    std::memcpy(static_cast<uint8_t *>(first) + 2 * info.rowBytes + 3 * 4, &green, 4);
    EXPECT_EQ(I()->unlockPixels(images.self, &image), SNV_OK);
    EXPECT_EQ(ImageLockedPixels(reinterpret_cast<ScriptValue *>(&image)), first) << "one lock is still held";
    EXPECT_EQ(I()->unlockPixels(images.self, &image), SNV_OK);
    EXPECT_EQ(ImageLockedPixels(reinterpret_cast<ScriptValue *>(&image)), nullptr);
    EXPECT_EQ(I()->unlockPixels(images.self, &image), SNV_OK) << "an unlock too many does nothing";
    EXPECT_EQ(Raw(image, 3, 2), 0x00FF00);
}

TEST_F(ImageServices, WhatIsNoImageHasNoFactsAndNoLock) {
    const float xyz[3] = {1, 2, 3};
    SnvValue v{};
    ASSERT_EQ(Vec()->makeVector(vectors.self, xyz, &v), SNV_OK);
    Keep(v);
    // The vector is an object value like an image, so it tests the check on the kind of object;
    // the integer and void fail on the type alone.
    const SnvValue notImages[] = {{kValueInteger, 3}, {kValueVoid, 0}, v};
    for (const SnvValue &value : notImages) {
        // Each field starts with a number of its own, so a refused call that wrote to the record
        // would show in the width.
        SnvImageInfo info{11, 12, 13, 14, 15, 16};
        EXPECT_EQ(I()->info(images.self, &value, &info), SNV_E_IMAGE_EXPECTED);
        EXPECT_EQ(info.width, 11u) << "nothing written";
        void *pixels = &info;
        EXPECT_EQ(I()->lockPixels(images.self, &value, &pixels), SNV_E_IMAGE_EXPECTED);
        EXPECT_EQ(pixels, nullptr);
        EXPECT_EQ(I()->unlockPixels(images.self, &value), SNV_E_IMAGE_EXPECTED);
    }
    // With the value and the record both null, the answer is still that an image was expected: the
    // value is judged before the record is used.
    EXPECT_EQ(I()->info(images.self, nullptr, nullptr), SNV_E_IMAGE_EXPECTED);
    ExpectNoPendingError("not an image");
}

// ---- images from streams and files ----------------------------------------------------------

// A 3 x 2 24-bit bitmap file, rows bottom-up: the top row red, green, blue;
// the bottom row white, black, grey.
std::vector<uint8_t> SmallBitmapFile() {
    // Three pixels of 3 bytes make 9, and bitmap rows are padded to a multiple of 4, hence 12. The
    // pixels start after a 14-byte file header and a 40-byte info header, so the file has 54 + 24
    // = 78 bytes.
    const uint32_t rowBytes = 12, pixelBytes = rowBytes * 2, size = 54 + pixelBytes;
    std::vector<uint8_t> b(size, 0);
    // Fields in a bitmap file are little-endian; writing them byte by byte gives the same file on
    // any machine.
    auto put16 = [&](size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; };
    auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xFFFF), put16(at + 2, v >> 16); };
    b[0] = 'B', b[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, 3);
    // A positive height means that the rows are stored bottom up, which is why the bottom row is
    // copied to offset 54 and the top row follows at 66.
    put32(22, 2);
    put16(26, 1);
    put16(28, 24);
    put32(34, pixelBytes);
    const uint8_t bottom[] = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80};
    const uint8_t top[] = {0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0}; // blue, green, red bytes
    std::memcpy(&b[54], bottom, sizeof bottom);
    // Nine bytes are copied into a row of 12; the three bytes of padding remain zero from the
    // vector's construction.
    std::memcpy(&b[54 + rowBytes], top, sizeof top);
    return b;
}

// The stream is opened for reading before it is handed out. The caller checks for null and gives
// the stream back with ReleaseAnnexObject.
void *OpenReadStream(const std::vector<uint8_t> &bytes) {
    void *s = NewMemoryReadStream(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (s != nullptr) (*static_cast<const SnvStreamMethods *const *>(s))->open(s, SNV_STREAM_READ, 0);
    return s;
}

// A stream that says it read more than it was asked for.
struct LyingStream {
    const SnvStreamMethods *methods;
    // It starts at 1 for the test's own hold, so a count of 1 after a call means that every
    // reference taken was given back.
    int32_t refs;
};
SnvStreamMethods LyingTable() {
    SnvStreamMethods m{};
    m.addRef = [](void *self) { return static_cast<uint32_t>(++static_cast<LyingStream *>(self)->refs); };
    m.release = [](void *self) { return static_cast<uint32_t>(--static_cast<LyingStream *>(self)->refs); };
    m.read = [](void *, void *buffer, uint32_t count, uint32_t *actual) -> SnvResult {
        // One real byte is written so that the buffer begins like a bitmap, while the reported
        // count is 100000 more than was asked for: 100016 for a request of 16. A reader that
        // trusted it would run far past its buffer.
        if (count > 0) static_cast<uint8_t *>(buffer)[0] = 'B';
        *actual = count + 100000;
        return SNV_OK;
    };
    m.seek = [](void *, uint32_t) -> SnvResult { return SNV_OK; };
    m.position = [](void *, uint32_t *p) -> SnvResult { return *p = 0, SNV_OK; };
    m.size = [](void *, uint32_t *n) -> SnvResult { return *n = 0, SNV_OK; };
    return m;
}
const SnvStreamMethods kLyingTable = LyingTable();

TEST_F(ImageServices, ImagesFromAStream) {
    const std::vector<uint8_t> file = SmallBitmapFile();
    void *stream = OpenReadStream(file);
    ASSERT_NE(stream, nullptr);
    SnvValue image{};
    ASSERT_EQ(I()->imageFromStream(images.self, stream, &image), SNV_OK);
    Keep(image);
    // The stream is released before the image is looked at, so the image must hold its own pixels
    // and not read from the stream later.
    ReleaseAnnexObject(stream);
    const SnvImageInfo info = Info(image);
    EXPECT_EQ(info.width, 3u);
    EXPECT_EQ(info.height, 2u);
    EXPECT_EQ(info.depth, 32u);
    // The top row is the second one in the file, so red at (0, 0) shows that the rows were turned
    // over. The mask compares only the colour bits.
    EXPECT_EQ(Raw(image, 0, 0) & 0xFFFFFF, 0xFF0000);
    EXPECT_EQ(Raw(image, 2, 0) & 0xFFFFFF, 0x0000FF);
    EXPECT_EQ(Raw(image, 2, 1) & 0xFFFFFF, 0x808080);

    // CutShort keeps the first 60 bytes, which is both headers and 6 of the 24 pixel bytes, so the
    // headers look right and the pixels run out. Each row must clear the answer to void.
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        SnvResult result;
    } rows[] = {
        {"NoImage", std::vector<uint8_t>(64, 'x'), kNoImageThere},
        {"Empty", {}, kNoImageThere},
        {"CutShort", std::vector<uint8_t>(file.begin(), file.begin() + 60), kNoImageThere},
    };
    for (const Row &row : rows) {
        void *s = OpenReadStream(row.bytes);
        ASSERT_NE(s, nullptr) << row.name;
        SnvValue out{kValueInteger, 1};
        EXPECT_EQ(I()->imageFromStream(images.self, s, &out), row.result) << row.name;
        EXPECT_EQ(out.type, static_cast<uint32_t>(kValueVoid)) << row.name;
        ReleaseAnnexObject(s);
    }
    SnvValue out{};
    EXPECT_EQ(I()->imageFromStream(images.self, nullptr, &out), SNV_E_REFUSED) << "no stream to wrap";
    LyingStream liar{&kLyingTable, 1};
    EXPECT_EQ(I()->imageFromStream(images.self, &liar, &out), kNoImageThere)
        << "a count past the buffer is not believed";
    // The stream was only borrowed: whatever the service took while reading, it returned, although
    // the read failed.
    EXPECT_EQ(liar.refs, 1);
    // The view the stream is read through never counts more than it asked for.
    KvlStream *view = AnnexStreamReadView(&liar);
    ASSERT_NE(view, nullptr);
    uint8_t buffer[16];
    // The start value is greater than the buffer, so a view that failed without setting the count
    // would not pass the check below.
    size_t got = 99;
    EXPECT_NE(KvlStreamReadSome(view, buffer, sizeof buffer, &got), 0);
    EXPECT_LE(got, sizeof buffer);
    KvlStreamClose(view);
    // Closing the view gives back what it took on the stream and leaves the test's own reference.
    EXPECT_EQ(liar.refs, 1);
    ExpectNoPendingError("streams");
}

// A named stream whose name is the test's.
struct NameSource {
    const SnvNamedStreamMethods *methods;
    std::string name;
    bool terminate;
};
// Only the name slot is filled. The service must therefore take the file's name from this object
// and open the file itself; a call to another slot would go through a null pointer.
SnvNamedStreamMethods NameTable() {
    SnvNamedStreamMethods m{};
    m.name = [](void *self, char *buffer, uint32_t size) -> SnvResult {
        auto *s = static_cast<NameSource *>(self);
        if (!s->terminate) {
            std::memset(buffer, 'a', size); // fills all it was given, no NUL
            return SNV_OK;
        }
        // A name too long for the buffer is cut to size - 1 characters and still ends in a NUL,
        // unlike the branch above.
        std::snprintf(buffer, size, "%s", s->name.c_str());
        return SNV_OK;
    };
    return m;
}
const SnvNamedStreamMethods kNameTable = NameTable();

TEST_F(ImageServices, ImagesFromAFileTheAnnexNames) {
    char folder[] = "/tmp/snv_image_services_XXXXXX";
    // mkdtemp writes the final name over the six X characters, so the name has to be a writable
    // array, and the path can be built only after this call.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/small.bmp";
    const std::vector<uint8_t> file = SmallBitmapFile();
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);

    // The results fall into two groups. A proper name that leads to no readable file is refused,
    // while a name that is empty, too long or without a NUL is a bad argument. LongerThanAllowed
    // is one character over the limit, because of the slash before the letters.
    struct Row {
        const char *name;
        std::string path;
        bool terminate;
        SnvResult result;
    } rows[] = {
        {"Found", path, true, SNV_OK},
        {"Missing", std::string(folder) + "/none.bmp", true, SNV_E_REFUSED},
        {"Folder", folder, true, SNV_E_REFUSED},
        {"EmptyName", "", true, SNV_E_BAD_ARGUMENT},
        {"LongerThanAllowed", "/" + std::string(SNV_IMAGE_FILE_NAME_MAX, 'n'), true, SNV_E_BAD_ARGUMENT},
        {"LongerThanAPath", "/" + std::string(400, 'n'), true, SNV_E_BAD_ARGUMENT},
        {"NoNulInTheRoom", "", false, SNV_E_BAD_ARGUMENT},
    };
    for (const Row &row : rows) {
        NameSource source{&kNameTable, row.path, row.terminate};
        SnvValue out{kValueInteger, 1};
        EXPECT_EQ(I()->imageFromFile(images.self, &source, &out), row.result) << row.name;
        Keep(out);
        if (row.result == SNV_OK) {
            EXPECT_EQ(Info(out).width, 3u) << row.name;
            // Pixel (1, 0) is the middle of the top row, green in the file, so this row shows real
            // contents and not just an image of the right size.
            EXPECT_EQ(Raw(out, 1, 0) & 0xFFFFFF, 0x00FF00) << row.name;
        } else {
            EXPECT_EQ(out.type, static_cast<uint32_t>(kValueVoid)) << row.name;
        }
    }
    SnvValue out{};
    EXPECT_EQ(I()->imageFromFile(images.self, nullptr, &out), SNV_E_BAD_ARGUMENT);

    // Refused as the movie would be refused the file: from a movie that came
    // from the network, and in a safe player's session.
    NameSource source{&kNameTable, path, true};
    MovieRecord *record = ScorePlayerOfMovie(movie)->record;
    ASSERT_NE(record, nullptr);
    // The record belongs to the running movie, so its own location is saved and put back before
    // the next check. Each refusal then has a single cause, and the rest of the test works with
    // the movie as it was.
    const FileSpec kept = record->spec;
    ASSERT_TRUE(KvlFileSpecSet(&record->spec, SNV_LOCATION_NETWORK, "http://127.0.0.1:9/net.dir"));
    EXPECT_EQ(I()->imageFromFile(images.self, &source, &out), SNV_E_REFUSED);
    record->spec = kept;
    session.word[PS_SAFE_PLAYER] = 1;
    EXPECT_EQ(I()->imageFromFile(images.self, &source, &out), SNV_E_REFUSED);
    session.word[PS_SAFE_PLAYER] = 0;
    // The same source succeeds once both conditions are lifted, which shows that the refusals came
    // from them and not from the name or the file.
    EXPECT_EQ(I()->imageFromFile(images.self, &source, &out), SNV_OK);
    Keep(out);
    ExpectNoPendingError("files");
    // The file goes first, since rmdir removes only an empty folder.
    std::remove(path.c_str());
    rmdir(folder);
}

} // namespace
