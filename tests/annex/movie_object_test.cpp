// The movie object as an Annex reaches it through the kit's tables: its
// properties by name (what each reads, what each refuses and whether the
// movie is marked modified), casts and members by name, frame labels,
// saving, the member-class walk, the view-rect mapping, the host's hooks
// and the opaque handles the movie hands out in place of addresses.
#include <array>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "chunkfile/config_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/player/member_refs.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/list.h"
#include "parlo/values/object.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_handles.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/packages/net_service.h"
#include "zem/services/movie_props.h"
#include "zem/services/player_services.h"
#include "zem/services/score_access.h"
#include "zem/services/value_interfaces.h"

#include "platform/image.h"
#include "platform/screen.h"
#include "snvapi.h"
#include "snvapi_annex.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// An interface pointer leads to an object whose first word points at its method table, so one read
// through it yields the table. The cast to M is unchecked: M has to be the table type of the
// interface the pointer was obtained for, and object must not be null.
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
// Null is accepted so that TearDown can run after a SetUp that stopped early. The answer is the
// count left after the release, which lets a test expect 0 when it held the last reference.
uint32_t Release(void *object) { return object != nullptr ? Of<SnvUnknownMethods>(object)->release(object) : 0; }
// The table has no call that just reads the count, so one reference is taken and given back, and
// the answer of the second call is the count as it stood. With 2 references, addRef makes 3 and
// release answers 2.
uint32_t RefCount(void *object) {
    Of<SnvUnknownMethods>(object)->addRef(object);
    return Of<SnvUnknownMethods>(object)->release(object);
}

SnvSymbol Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }
// The bytes are copied as they are, which relies on both value types sharing one layout. No
// reference is added: the result and the script value share whatever v refers to, so only one of
// the two may be released.
SnvValue FromScript(ScriptValue v) {
    SnvValue out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}
SnvValue Int(int32_t n) { return FromScript(IntegerValue(n)); }
SnvValue SymV(const char *name) { return FromScript(SymbolValue(Sym(name))); }

// The movie under test has one cast, "Internal", with fields at 2 and 5. The gaps matter: the
// first member is expected to be 2, and a class walk that starts at 3 or 4 has to reach 5.
class MovieObject : public EngineMovieTest {
protected:
    void *object = nullptr; // the second form of the services
    // The engine's number for the library, which is not the same thing as its index 1 in the
    // movie. Member references are built from it as castLib in the low 16 bits and the member
    // number above them.
    int32_t castLib = 0;

    // A fatal assertion inside the base SetUp or a helper returns from that function alone.
    // HasFatalFailure is therefore asked after each of them, before the code goes on to use a
    // movie that may not be there.
    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddMovieCast(movie->record, "Internal"), 1);
        castLib = GetCastLibByMovieIndex(movie->record, 1)->number;
        AddFieldMembers(castLib, {{2, "two"}, {5, "five"}});
        if (HasFatalFailure()) return;
        void *first = nullptr;
        ASSERT_EQ(NewMovieObject(movie->record->player, &first), SNV_OK);
        const SnvGuid iid = SNV_IID_MOVIE_SERVICES2;
        ASSERT_EQ(Of<SnvUnknownMethods>(first)->queryInterface(first, &iid, &object), SNV_OK);
        // The queried pointer carries a reference of its own, so the first one can go now.
        // TearDown then has a single pointer to release.
        Release(first);
    }
    // The object goes first, while the movie it works on still exists; the base fixture takes that
    // down afterwards.
    void TearDown() override {
        Release(object);
        EngineMovieTest::TearDown();
    }
    const SnvMovieServices2Methods *M() const { return Of<SnvMovieServices2Methods>(object); }
    // The caller owns the reference it gets and must Release it. On failure the pointer stays
    // null, and since the expectation here is not fatal, callers assert on the result before using
    // it.
    void *Interface(const SnvGuid &iid) {
        void *out = nullptr;
        EXPECT_EQ(Of<SnvUnknownMethods>(object)->queryInterface(object, &iid, &out), SNV_OK);
        return out;
    }
    // Takes the value over: after the text is copied out, v is released and cleared, so a test can
    // hand the same variable to the next getProp. Text is limited by the 300-byte buffer,
    // terminator included.
    std::string Text(SnvValue *v) {
        char text[300] = {};
        EXPECT_EQ(ServiceStringToBuffer(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(v), text, sizeof text),
                  SNV_OK);
        ReleaseAndClearValue(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(v));
        return text;
    }
};

TEST_F(MovieObject, PropertiesReadAsTheMovieHoldsThem) {
    // Cleared before the second cast is added, so the 0 expected for "modified" covers
    // AddMovieCast as well as the reads that follow.
    movie->record->modified = 0;
    ASSERT_EQ(AddMovieCast(movie->record, "Second"), 2);
    // castCount is 2 because "Second" joins the fixture's "Internal". The active library is
    // expected as its low 16 bits without a sign, so a stored -1 would have to read as 65535.
    struct Row {
        const char *property;
        int32_t integer;
    } rows[] = {
        {"castCount", 2},      {"modified", 0},
        {"lastChannel", 1000}, {"activeCastLib", movie->record->activeCastLib & 0xFFFF},
        {"tempo", 30},
    };
    for (const Row &r : rows) {
        SnvValue v{};
        ASSERT_EQ(M()->getProp(object, Sym(r.property), &v), SNV_OK) << r.property;
        EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger)) << r.property;
        EXPECT_EQ(static_cast<int32_t>(v.data), r.integer) << r.property;
    }
    SnvValue v{};
    // An unknown name has its own answer, distinct from the read-only and wrong-type refusals that
    // sets give.
    EXPECT_EQ(M()->getProp(object, Sym("noSuchMovieProperty"), &v), SNV_E_PROPERTY_NOT_HERE);
    EXPECT_EQ(movie->record->modified, 0) << "reading changes nothing";
}

TEST_F(MovieObject, SetsMarkTheMovieModifiedOnlyWhenTheyWork) {
    // The rows run in order on one movie, and what an accepted row stores stays for the read-back
    // further down. A quality of 101 shows that SNV_OK alone does not mean a change: it is
    // accepted, yet nothing is stored and the movie is not marked.
    struct Row {
        const char *property;
        SnvValue value;
        SnvResult answer;
        bool marks;
    } rows[] = {
        {"tempo", Int(0), SNV_E_RANGE, false},
        {"tempo", Int(1), SNV_OK, true},
        {"tempo", SymV("fast"), SNV_E_INTEGER_EXPECTED, false},
        {"castCount", Int(4), SNV_E_PROPERTY_READ_ONLY, false},
        {"castCount", SymV("four"), SNV_E_INTEGER_EXPECTED, false}, // converted before it is refused
        {"name", Int(3), SNV_E_STRING_EXPECTED, false},
        {"movieImageQuality", Int(101), SNV_OK, false}, // ignored
        {"movieImageQuality", Int(55), SNV_OK, true},
        {"movieImageCompression", SymV("jpeg"), SNV_OK, true},
        {"movieImageCompression", SymV("gif"), SNV_E_RANGE, false},
        {"movieImageCompression", Int(2), SNV_E_SYMBOL_EXPECTED, false},
        {"enableInkmodeLimitations", Int(7), SNV_OK, true},
        {"noSuchMovieProperty", Int(1), SNV_E_PROPERTY_NOT_HERE, false},
    };
    for (const Row &r : rows) {
        // Reset for each row, since a mark left by an earlier accepted set would hide a refused
        // one that marks, or an accepted one that does not.
        movie->record->modified = 0;
        EXPECT_EQ(M()->setProp(object, Sym(r.property), &r.value), r.answer) << r.property;
        EXPECT_EQ(movie->record->modified, r.marks ? 1 : 0) << r.property;
    }
    // These are the values that survived the refusals and the ignored set: the tempo is still 1
    // after the symbol was refused, and the quality is 55, not 101. The ink limitation was set
    // with 7 and reads 1, so it is kept as a flag.
    struct Back {
        const char *property;
        SnvValue want;
    } back[] = {
        {"tempo", Int(1)},
        {"movieImageQuality", Int(55)},
        {"movieImageCompression", SymV("jpeg")},
        {"enableInkmodeLimitations", Int(1)},
    };
    for (const Back &b : back) {
        SnvValue v{};
        ASSERT_EQ(M()->getProp(object, Sym(b.property), &v), SNV_OK) << b.property;
        EXPECT_EQ(v.type, b.want.type) << b.property;
        EXPECT_EQ(v.data, b.want.data) << b.property;
    }
}

TEST_F(MovieObject, TheStageColourAndTheSafeSession) {
    // 300 lies beyond a palette of 256 entries and is refused as out of range; 12 is a valid index
    // and reads back unchanged.
    const SnvValue tooBig = Int(300), twelve = Int(12);
    EXPECT_EQ(M()->setProp(object, Sym("stageColor"), &tooBig), SNV_E_RANGE);
    ASSERT_EQ(M()->setProp(object, Sym("stageColor"), &twelve), SNV_OK);
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("stageColor"), &v), SNV_OK);
    EXPECT_EQ(static_cast<int32_t>(v.data), 12);
    // An RGB stage colour reads as the nearest entry of the colour cube.
    PaletteEntry16 cube[256];
    ColorCubePaletteNew(cube);
    int32_t red = -1;
    // The cube's channels are 16 bits wide, so full red is 0xFF00 rather than 0xFF. The loop stops
    // at the first match, and red stays -1 if there is none, which the assertion after it catches
    // before the value is used as an expectation.
    for (int32_t i = 0; i < 256 && red < 0; ++i)
        if (cube[i].red == 0xFF00 && cube[i].green == 0 && cube[i].blue == 0) red = i;
    ASSERT_GE(red, 0);
    // The last byte, 1, marks the colour as RGB instead of a palette index. The channels are a
    // little off pure red, so the property has to search for the nearest entry; an exact
    // comparison would find none.
    const uint8_t nearlyRed[4] = {250, 3, 1, 1};
    SetMovieStageColor(movie->record, nearlyRed);
    ASSERT_EQ(M()->getProp(object, Sym("stageColor"), &v), SNV_OK);
    EXPECT_EQ(static_cast<int32_t>(v.data), red);

    // The order of the rows is the point, because the flag moves one way. Setting 0 is accepted
    // while the session is not yet safe, 1 turns it on, a second 0 is refused and leaves 1, and
    // repeating 1 is accepted.
    struct Row {
        SnvValue value;
        SnvResult answer;
        int32_t after;
    } rows[] = {{Int(0), SNV_OK, 0}, {Int(1), SNV_OK, 1}, {Int(0), SNV_E_PROPERTY_READ_ONLY, 1}, {Int(1), SNV_OK, 1}};
    for (const Row &r : rows) {
        EXPECT_EQ(M()->setProp(object, Sym("safePlayer"), &r.value), r.answer);
        ASSERT_EQ(M()->getProp(object, Sym("safePlayer"), &v), SNV_OK);
        EXPECT_EQ(static_cast<int32_t>(v.data), r.after) << "a safe session stays safe";
    }
}

TEST_F(MovieObject, ReadOnlyPropertiesConvertTheirValueFirst) {
    // Two rows for the same property show the order of the checks. A depth of 16 converts and then
    // meets the read-only refusal, while 40 fails the range check first. A caller therefore learns
    // of a bad value even where no value could have been stored.
    struct Row {
        const char *property;
        SnvValue value;
        SnvResult answer;
    } rows[] = {
        {"defaultColorDepth", Int(16), SNV_E_PROPERTY_READ_ONLY},
        {"defaultColorDepth", Int(40), SNV_E_RANGE},
        {"defaultStageRect", Int(4), SNV_E_RECT_EXPECTED},
        {"active3dRenderer", SymV("software"), SNV_E_PROPERTY_READ_ONLY},
        {"active3dRenderer", Int(1), SNV_E_SYMBOL_EXPECTED},
        {"frame", Int(3), 0x80040BC7u}, // the movie's player is not playing
        {"version", Int(3), SNV_E_PROPERTY_READ_ONLY},
    };
    for (const Row &r : rows) {
        movie->record->modified = 0;
        EXPECT_EQ(M()->setProp(object, Sym(r.property), &r.value), r.answer) << r.property;
        EXPECT_EQ(movie->record->modified, 0) << r.property;
    }
    // The preferred renderer can be set, unlike the active one in the rows above, and reads back
    // as the same symbol.
    const SnvValue software = SymV("software");
    ASSERT_EQ(M()->setProp(object, Sym("preferred3dRenderer"), &software), SNV_OK);
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("preferred3dRenderer"), &v), SNV_OK);
    EXPECT_EQ(v.data, software.data);
    ASSERT_EQ(M()->getProp(object, Sym("defaultStageRect"), &v), SNV_OK);
    RectRecord rect{};
    // The rectangle comes back as a value that has to be released after use, so it is unpacked
    // into a plain record first and dropped at the end of the test. Its far corner must match the
    // stage size in the movie's configuration.
    ASSERT_EQ(ServiceValueToRect(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&v), &rect), SNV_OK);
    EXPECT_EQ(rect.right, movie->record->config.stageRight);
    EXPECT_EQ(rect.bottom, movie->record->config.stageBottom);
    ReleaseAndClearValue(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&v));
}

TEST_F(MovieObject, TheCreatorsNameIsKeptInTheFileInformation) {
    ValueContext *ctx = AnnexServiceContext();
    ScriptValue name = VoidValue();
    ASSERT_EQ(ServiceMakeString(ctx, "Ada", &name), SNV_OK);
    // given shares the string that name refers to, without a second reference. Releasing name
    // further down therefore ends both, and given must not be used after that.
    SnvValue given = FromScript(name);
    // A new movie has no file information to keep it in.
    ASSERT_EQ(movie->record->fileInfo.list, nullptr);
    EXPECT_EQ(M()->setProp(object, Sym("createName"), &given), SNV_E_REFUSED);
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("createName"), &v), SNV_OK);
    EXPECT_EQ(Text(&v), "");
    // With an empty list in place the same set that was just refused succeeds. The movie's record
    // holds the list from here on, and the test does not dispose of it itself.
    movie->record->fileInfo.list = static_cast<KvlHandle>(IndexedListNew(20));
    ASSERT_NE(movie->record->fileInfo.list, nullptr);
    EXPECT_EQ(M()->setProp(object, Sym("createName"), &given), SNV_OK);
    // The test's own reference goes before the property is read back, so "Ada" can only come from
    // what the movie kept for itself.
    ReleaseAndClearValue(ctx, &name);
    ASSERT_EQ(M()->getProp(object, Sym("createName"), &v), SNV_OK);
    EXPECT_EQ(Text(&v), "Ada");
    // Reading the modifier's name after storing the creator's shows that the two do not share one
    // entry in the list.
    ASSERT_EQ(M()->getProp(object, Sym("modifyName"), &v), SNV_OK);
    EXPECT_EQ(Text(&v), "") << "another item";
    const SnvValue number = Int(5);
    EXPECT_EQ(M()->setProp(object, Sym("modifyName"), &number), SNV_E_STRING_EXPECTED);
    EXPECT_EQ(M()->setProp(object, Sym("movieAboutInfo"), &number), SNV_E_STRING_EXPECTED);
}

int g_changedNotices = 0;
// Other event codes may arrive during a tick and are left out of the count, so that the expected
// numbers depend on code 5 alone.
void CountMovieEvents(EngineMovie *, void *, int32_t code, const intptr_t *) {
    if (code == 5) ++g_changedNotices;
}

TEST_F(MovieObject, TheHostHearsOfSetsThatWorked) {
    // The host record keeps its callbacks as plain words, hence the cast. The word is put back to
    // 0 at the end so that the fixture's teardown does not call into this test's counter.
    HostRecordOf(&player)->word[HR_MOVIE_EVENT] = reinterpret_cast<SnvWord>(&CountMovieEvents);
    g_changedNotices = 0;
    const SnvValue bad = Int(0), good = Int(12);
    EXPECT_EQ(M()->setProp(object, Sym("tempo"), &bad), SNV_E_RANGE);
    // The count is read after a service tick both times, so the test holds whether the notice is
    // sent at once or with the tick. The tick here follows a refused set, which must leave nothing
    // waiting to be told.
    EngineServiceTick(movie);
    EXPECT_EQ(g_changedNotices, 0) << "a refused set tells nothing";
    ASSERT_EQ(M()->setProp(object, Sym("tempo"), &good), SNV_OK);
    EngineServiceTick(movie);
    EXPECT_EQ(g_changedNotices, 1);
    HostRecordOf(&player)->word[HR_MOVIE_EVENT] = 0;
}

TEST_F(MovieObject, TheTempoScaleFactorIsAFloat) {
    // The stored scale has 8 fraction bits and the property is its reciprocal. 128 is 128/256 =
    // 0.5 and reads as 2.0; setting 4 stores 256/4 = 64, which is 0x0040.
    movie->record->player->tempoScale = 128;
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("tempoScaleFactor"), &v), SNV_OK);
    double f = 0;
    ASSERT_EQ(ServiceValueToFloat(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&v), &f), SNV_OK);
    EXPECT_DOUBLE_EQ(f, 2.0);
    // An integer is passed on purpose: the property reads as a float but also takes a whole
    // number.
    const SnvValue quarter = FromScript(IntegerValue(4));
    ASSERT_EQ(M()->setProp(object, Sym("tempoScaleFactor"), &quarter), SNV_OK);
    EXPECT_EQ(movie->record->player->tempoScale, 0x0040) << "a factor of 4 stores a scale of 0.25";
}

TEST_F(MovieObject, TheMovieFileVersionAndNameAreStrings) {
    // The version is written out in hexadecimal without its leading zero: 0x0700 gives "700",
    // where a decimal reading would give "1792".
    movie->record->config.fileVersion = 0x0700;
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("movieFileVersion"), &v), SNV_OK);
    EXPECT_EQ(Text(&v), "700");
    ASSERT_EQ(M()->getProp(object, Sym("name"), &v), SNV_OK);
    EXPECT_EQ(Text(&v), "") << "a movie without a file has no name";
}

TEST_F(MovieObject, InstanceIsAnOpaqueHandleTheEngineChecks) {
    SnvValue a{}, b{};
    ASSERT_EQ(M()->getProp(object, Sym("instance"), &a), SNV_OK);
    ASSERT_EQ(M()->getProp(object, Sym("instance"), &b), SNV_OK);
    ASSERT_EQ(a.type, static_cast<uint32_t>(kValueInteger));
    const auto handle = static_cast<int32_t>(a.data);
    EXPECT_GT(handle, 0);
    EXPECT_EQ(a.data, b.data) << "the same movie, the same handle";
    // The handle must not be the low half of the movie's address either, since that would give an
    // Annex part of a pointer in a 32-bit integer.
    EXPECT_NE(static_cast<uintptr_t>(handle), reinterpret_cast<uintptr_t>(movie) & 0xFFFFFFFFu);
    EXPECT_EQ(AnnexHandleMovie(handle, movie->session), movie);
    // Looking up a handle means finding it among those handed out, so a number near a real one
    // gets null. The lookups that follow cover a missing session and a handle of the wrong kind.
    EXPECT_EQ(AnnexHandleMovie(handle + 1000, movie->session), nullptr) << "a forged handle names nothing";
    EXPECT_EQ(AnnexHandleMovie(handle, nullptr), nullptr);
    EXPECT_EQ(AnnexHandleNetService(handle, movie->session), nullptr) << "a movie's handle is no service's";
    // The movie is still alive here. Its handle stops resolving because the session's entries were
    // dropped, not because the movie went.
    ForgetAnnexHandles(movie->session);
    EXPECT_EQ(AnnexHandleMovie(handle, movie->session), nullptr);
    // Without a net service class the session has none to name.
    ASSERT_EQ(M()->getProp(object, Sym("urlAdmin"), &a), SNV_OK);
    EXPECT_EQ(a.data, 0u);
}

// A stand-in net service that counts its references.
struct CountedNet {
    ZemNetService service;
    int32_t refs = 0;
} g_countedNet;
// The service offers no further interfaces. The out pointer is cleared before the refusal, so a
// caller cannot take a stale value for an object.
uint32_t CountedNetQuery(ZemNetService *, const ZemGuid *, void **out) {
    *out = nullptr;
    return kZemNotImplemented;
}
uint32_t CountedNetAddRef(ZemNetService *) { return static_cast<uint32_t>(++g_countedNet.refs); }
uint32_t CountedNetRelease(ZemNetService *) { return static_cast<uint32_t>(--g_countedNet.refs); }
uint32_t CountedNetClose(ZemNetService *, uint32_t *) { return kZemOk; }
uint32_t CountedNetIdle(ZemNetService *, uint32_t *) { return 0; }
// The empty braces leave the member between release and close zeroed. Calls that go through it
// have no function here, so a test that needs them must fill it in first.
const ZemNetServiceMethods kCountedNetMethods = {CountedNetQuery, CountedNetAddRef, CountedNetRelease, {},
                                                 CountedNetClose, CountedNetIdle};
// The registry's way to make the service. The reference added here belongs to the caller, so a
// freshly made service stands at 1. The method table is filled in at the same time, which means
// the service cannot be used before it has been made this way.
uint32_t MakeCountedNet(const ZemGuid *iid, void **out) {
    *out = nullptr;
    if (!ZemSameGuid(iid, &kNetServiceInterface)) return kZemNotImplemented;
    g_countedNet.service.methods = &kCountedNetMethods;
    ++g_countedNet.refs;
    *out = &g_countedNet.service;
    return kZemOk;
}

// urlAdmin names the session's net service by a checked handle, and reading
// it leaves the service's references as they were.
TEST_F(MovieObject, UrlAdminNamesTheNetServiceAndAddsNoReference) {
    g_countedNet = CountedNet{};
    // The class has to be registered before urlAdmin is first read, because that read is what
    // makes the session obtain its service. With no class registered the property reads 0, as the
    // instance test expects.
    ASSERT_EQ(ZemRegistryAddEntry(&kNetServiceClass, &kNetServiceInterface, &MakeCountedNet, nullptr), kZemOk);
    SnvValue a{}, b{};
    ASSERT_EQ(M()->getProp(object, Sym("urlAdmin"), &a), SNV_OK);
    const int32_t held = g_countedNet.refs;
    EXPECT_EQ(held, 1) << "only the session's own reference";
    // A read that kept a reference would raise the count by one each time and keep the service
    // alive after the session let go of it.
    for (int i = 0; i < 3; ++i) ASSERT_EQ(M()->getProp(object, Sym("urlAdmin"), &b), SNV_OK);
    EXPECT_EQ(g_countedNet.refs, held);
    ASSERT_EQ(a.type, static_cast<uint32_t>(kValueInteger));
    const auto handle = static_cast<int32_t>(a.data);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(a.data, b.data);
    EXPECT_NE(static_cast<uintptr_t>(a.data), reinterpret_cast<uintptr_t>(&g_countedNet.service) & 0xFFFFFFFFu);
    EXPECT_EQ(AnnexHandleNetService(handle, movie->session), &g_countedNet.service);
    EXPECT_EQ(AnnexHandleMovie(handle, movie->session), nullptr) << "a service's handle is no movie's";
    EXPECT_EQ(M()->setProp(object, Sym("urlAdmin"), &a), SNV_E_PROPERTY_READ_ONLY);
    // The session drops its single reference here, so 0 shows that neither the reads nor the
    // handle lookups kept one. The class is unregistered afterwards, since other tests count on
    // there being none.
    ReleaseNetService(movie->session);
    EXPECT_EQ(g_countedNet.refs, 0);
    ZemRegistryRemoveClass(&kNetServiceClass);
}

TEST_F(MovieObject, CastsAndMembersByName) {
    // Compared with the count at the end, to show that neither the successful lookups nor the
    // refused ones leave a reference on the movie object.
    const uint32_t before = RefCount(object);
    // The out pointer starts as a non-null filler, so the null expected after a failure must have
    // been written by the call.
    void *cast = reinterpret_cast<void *>(1);
    EXPECT_EQ(M()->castByName(object, "nothing", &cast), SNV_E_NO_CAST);
    EXPECT_EQ(cast, nullptr);
    ASSERT_EQ(M()->castByName(object, "internal", &cast), SNV_OK) << "names compare without case";
    int32_t n = 0;
    EXPECT_EQ(Of<SnvCastServicesMethods>(cast)->firstMember(cast, &n), SNV_OK);
    EXPECT_EQ(n, 2);
    // An answer of 0 means the cast object had just the one reference handed to the test.
    EXPECT_EQ(Release(cast), 0u);

    struct Row {
        const char *cast, *member;
        SnvResult answer;
        int32_t n;
    } rows[] = {
        {"Internal", "five", SNV_OK, 5}, {"Internal", "six", SNV_E_NO_MEMBER, 0}, {"Other", "five", SNV_E_NO_CAST, 0}};
    for (const Row &r : rows) {
        // Starting from -1 tells a written 0 apart from a number left untouched: both kinds of
        // failure must set the answer to 0.
        n = -1;
        EXPECT_EQ(M()->findInCastByName(object, r.cast, r.member, &n), r.answer) << r.cast << "/" << r.member;
        EXPECT_EQ(n, r.n);
    }
    // The pair is the cast's index in the movie followed by the member number, so the first item
    // is 1 rather than castLib. A name that is not found sets both to 0, even though the previous
    // call left 1 and 5 there.
    int32_t pair[2] = {-1, -1};
    ASSERT_EQ(M()->findMember(object, "five", pair), SNV_OK);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 5);
    EXPECT_EQ(M()->findMember(object, "seven", pair), SNV_E_NO_MEMBER);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(RefCount(object), before);
}

// A cast is named by its index in the movie's table or, for a library the
// table may not list, by its engine number + 16384; members the same way.
TEST_F(MovieObject, CastsByIndexAndByEngineNumber) {
    // The refused rows guard the edges of both numberings. 16384 alone would be engine number 0,
    // and 2 is one past the movie's single cast. 0x10001 has 1 in its low 16 bits, so an index cut
    // to 16 bits would wrongly find the first cast.
    struct Row {
        int32_t index;
        SnvResult answer;
    } rows[] = {{1, SNV_OK},          {16384 + castLib, SNV_OK}, {0, SNV_E_RANGE},  {2, SNV_E_RANGE},
                {16384, SNV_E_RANGE}, {0xFFFF, SNV_E_RANGE},     {-1, SNV_E_RANGE}, {0x10001, SNV_E_RANGE}};
    for (const Row &r : rows) {
        void *cast = reinterpret_cast<void *>(1);
        EXPECT_EQ(M()->castAt(object, r.index, &cast), r.answer) << r.index;
        if (r.answer != SNV_OK) {
            EXPECT_EQ(cast, nullptr) << r.index;
            continue;
        }
        int32_t first = 0;
        EXPECT_EQ(Of<SnvCastServicesMethods>(cast)->firstMember(cast, &first), SNV_OK) << r.index;
        EXPECT_EQ(first, 2) << r.index;
        Release(cast);
    }
    // Either way of naming the cast reaches the same member 5. A member number of 32001 is refused
    // as out of range, the same answer that a cast index past the table gets.
    struct MemberRow {
        int32_t pair[2];
        SnvResult answer;
    } members[] = {{{1, 5}, SNV_OK}, {{16384 + castLib, 5}, SNV_OK}, {{2, 5}, SNV_E_RANGE}, {{1, 32001}, SNV_E_RANGE}};
    for (const MemberRow &r : members) {
        void *member = reinterpret_cast<void *>(1);
        EXPECT_EQ(M()->memberObject(object, r.pair, &member), r.answer) << r.pair[0] << "," << r.pair[1];
        if (r.answer != SNV_OK) {
            EXPECT_EQ(member, nullptr);
            continue;
        }
        SnvValue name{};
        ASSERT_EQ(Of<SnvMemberServicesMethods>(member)->getProp(member, Sym("name"), &name), SNV_OK);
        EXPECT_EQ(Text(&name), "five");
        Release(member);
    }
}

// The score as media: the type is checked before the format, and a set needs data.
TEST_F(MovieObject, ScoreMediaChecksTypeThenFormat) {
    const SnvSymbol score = ScoreMediaTypeSymbol(), handle = ZemHandleFormatSymbol(), other = Sym("winDIB");
    // The first row is wrong in both type and format and still answers for the type, which fixes
    // the order of the checks. Only with the score type does a wrong format get its own answer.
    struct Row {
        SnvSymbol type, format;
        SnvResult answer;
    } rows[] = {
        {other, other, SNV_E_MEDIA_TYPE}, {other, handle, SNV_E_MEDIA_TYPE}, {score, other, SNV_E_MEDIA_FORMAT}};
    KvlHandle bytes = KvlNewHandleClear(16);
    for (const Row &r : rows) {
        // The data pointer starts as a non-null filler. A refused get must clear it, or the caller
        // could dispose of something it was not given.
        SnvMediaDescriptor media{r.type, r.format, reinterpret_cast<void *>(1), {}};
        EXPECT_EQ(M()->getScoreMedia(object, &media), r.answer);
        EXPECT_EQ(media.data, nullptr) << "the out data is cleared first";
        media.data = bytes;
        EXPECT_EQ(M()->setScoreMedia(object, &media), r.answer);
        // This variant takes the data over when it succeeds. Here it is refused, so the handle
        // stays with the test, which uses the same one for each row and disposes of it once at the
        // end.
        EXPECT_EQ(M()->setScoreMediaAndRelease(object, &media), r.answer);
        EXPECT_EQ(media.data, bytes) << "a refused set keeps the caller's data";
    }
    SnvMediaDescriptor none{score, handle, nullptr, {}};
    EXPECT_EQ(M()->setScoreMedia(object, &none), SNV_E_NO_MEDIA);
    KvlDisposeHandle(bytes);
}

TEST_F(MovieObject, CastsAreAddedAndRemoved) {
    int32_t n = 0;
    ASSERT_EQ(M()->addCast(object, "Extra", &n), SNV_OK);
    // The new cast's index is answered through n: 2, because the fixture's cast already holds 1.
    EXPECT_EQ(n, 2);
    int32_t count = 0;
    ASSERT_EQ(M()->castCount(object, &count), SNV_OK);
    EXPECT_EQ(count, 2);
    void *cast = nullptr;
    ASSERT_EQ(M()->castByName(object, "Extra", &cast), SNV_OK);
    // The test's reference on the cast object goes before the cast itself is removed below.
    Release(cast);
    // Neither an index past the end nor 0 names a cast. Both refusals must leave the count alone,
    // and the removal that follows still finds "Extra" at 2.
    EXPECT_EQ(M()->removeCast(object, 7), SNV_E_NO_CAST);
    EXPECT_EQ(M()->removeCast(object, 0), SNV_E_NO_CAST);
    ASSERT_EQ(M()->removeCast(object, 2), SNV_OK);
    ASSERT_EQ(M()->castCount(object, &count), SNV_OK);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(M()->castByName(object, "Extra", &cast), SNV_E_NO_CAST);
}

TEST_F(MovieObject, FrameLabelsThroughTheSlots) {
    ASSERT_EQ(M()->setLabel(object, 5, "intro"), SNV_OK);
    int32_t frame = 0;
    ASSERT_EQ(M()->labelFrame(object, "intro", &frame), SNV_OK);
    EXPECT_EQ(frame, 5);
    // Filled beforehand so that the empty string expected after the failure shows the call
    // clearing the buffer. Eight bytes are enough for "intro" and its terminator, which take six.
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(M()->frameLabel(object, 3, buffer, sizeof buffer), SNV_E_NO_LABEL);
    EXPECT_STREQ(buffer, "");
    ASSERT_EQ(M()->frameLabel(object, 5, buffer, sizeof buffer), SNV_OK);
    EXPECT_STREQ(buffer, "intro");
    // Null in place of the text removes the label. The lookup by name then fails and resets the
    // frame number to 0.
    ASSERT_EQ(M()->setLabel(object, 5, nullptr), SNV_OK);
    EXPECT_EQ(M()->labelFrame(object, "intro", &frame), SNV_E_NO_LABEL);
    EXPECT_EQ(frame, 0);
}

TEST_F(MovieObject, MembersOfAnAnnexClassAreWalked) {
    const SnvGuid id = SNV_GUID(0x11223344, 0x5566, 0x7788, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF, 0x01);
    // The shift binds tighter than the bitwise or, so this is the library number in the low 16
    // bits and member 5 in the high ones.
    CastMember *five = GetMemberByRef(movie->session, static_cast<uint32_t>(castLib) | 5u << 16);
    ASSERT_EQ(SetMemberAttr(five, kAttrAnnexClassId, &id, sizeof id), 1);
    // The pair is both the starting point and the answer, so passing it back continues the walk.
    // Zeros start from the beginning, and when no further member has the class the member item is
    // set to 0.
    int32_t pair[2] = {0, 0};
    ASSERT_EQ(M()->nextMemberOfClass(object, &id, pair), SNV_OK);
    EXPECT_EQ(pair[0], 1);
    EXPECT_EQ(pair[1], 5);
    EXPECT_EQ(M()->nextMemberOfClass(object, &id, pair), SNV_E_BAD_ARGUMENT) << "no further member";
    EXPECT_EQ(pair[1], 0);
    // From a pair that names no member: the walk goes on after where it would stand.
    struct Row {
        int32_t from[2];
        SnvResult answer;
        int32_t member;
    } rows[] = {
        {{1, 3}, SNV_OK, 5}, {{1, 4}, SNV_OK, 5}, {{1, 5}, SNV_E_BAD_ARGUMENT, 0}, {{2, 1}, SNV_E_BAD_ARGUMENT, 0}};
    for (const Row &r : rows) {
        int32_t p[2] = {r.from[0], r.from[1]};
        EXPECT_EQ(M()->nextMemberOfClass(object, &id, p), r.answer) << r.from[1];
        EXPECT_EQ(p[1], r.member) << r.from[1];
    }
    SnvGuid got{};
    // Member 2 exists but was given no class, and 9 does not exist. Both get the same refusal, so
    // a caller cannot tell the two apart from the answer.
    const int32_t at5[2] = {1, 5}, at2[2] = {1, 2}, at9[2] = {1, 9};
    ASSERT_EQ(M()->memberClass(object, at5, &got), SNV_OK);
    EXPECT_EQ(std::memcmp(&got, &id, sizeof id), 0);
    EXPECT_EQ(M()->memberClass(object, at2, &got), SNV_E_REFUSED) << "a member without a class";
    EXPECT_EQ(M()->memberClass(object, at9, &got), SNV_E_REFUSED) << "no member";
}

TEST_F(MovieObject, SavingWritesTheFileOrAnswersTheSaveFailure) {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/snv-movie-object-XXXXXX";
    ASSERT_NE(mkdtemp(path), nullptr);
    const std::string file = std::string(path) + "/saved.dir";
    EXPECT_EQ(M()->save(object, file.c_str(), 0), SNV_OK);
    EXPECT_EQ(access(file.c_str(), R_OK), 0);
    const std::string missing = std::string(path) + "/no/such/folder/saved.dir";
    EXPECT_EQ(M()->save(object, missing.c_str(), 0), SNV_E_SAVE_FAILED);
    // The file has to go first, because rmdir removes only an empty directory. The checks above it
    // are not fatal, so the clean-up runs even when a save went wrong.
    std::remove(file.c_str());
    rmdir(path);
}

TEST_F(MovieObject, AHandlerNobodyHasIsNotFound) {
    // A value that is not empty to begin with, so the type 0 expected after the failure proves
    // that the call cleared it.
    SnvValue result = Int(9);
    EXPECT_EQ(M()->callHandler(object, Sym("noSuchHandlerAnywhere"), 0, nullptr, &result), SNV_E_HANDLER_NOT_FOUND);
    EXPECT_EQ(result.type, 0u) << "the out value is cleared";
    // Two arguments are announced but no array is given. That is refused as a bad argument rather
    // than as a missing handler, although no handler is set up under this name.
    EXPECT_EQ(M()->callHandler(object, Sym("x"), 2, nullptr, &result), SNV_E_BAD_ARGUMENT);
}

TEST_F(MovieObject, WithoutAHostCallbackPairsAreNotConverted) {
    const int32_t a[2] = {1, 2}, b[2] = {1, 5};
    EXPECT_EQ(M()->convertPairs(object, a, b), SNV_E_NO_HOST_HOOK);
}

TEST_F(MovieObject, ViewRectsMapPointsBothWays) {
    void *rects = Interface(SNV_IID_MOVIE_VIEW_RECTS);
    ASSERT_NE(rects, nullptr);
    const auto *v = Of<SnvMovieViewRectsMethods>(rects);
    // Before the player has view rectangles the call fails and must leave the point as it was,
    // since the caller's only copy is the one passed in.
    int32_t point[2] = {50, 50};
    EXPECT_EQ(v->toView(rects, point), SNV_E_BAD_ARGUMENT) << "no view";
    EXPECT_EQ(point[0], 50);
    // The source of 100 by 100 maps onto 200 by 50 placed at (10, 20). For (50, 50) that gives x =
    // 10 + 50 * 200 / 100 = 110 and y = 20 + 50 * 50 / 100 = 45. The way back is (110 - 10) * 100
    // / 200 = 50 and (45 - 20) * 100 / 50 = 50.
    const StageRect source{0, 0, 100, 100}, dest{10, 20, 210, 70};
    ASSERT_EQ(SetPlayerViewRects(movie->record->player, &source, &dest), 1);
    struct Row {
        bool forward;
        int32_t in[2], out[2];
    } rows[] = {
        {true, {50, 50}, {110, 45}},
        {true, {0, 0}, {10, 20}},
        {true, {100, 100}, {210, 70}},
        {false, {110, 45}, {50, 50}},
        {false, {10, 20}, {0, 0}},
        {true, {INT32_MAX, 0}, {INT32_MAX, 20}}, // far points stay in range
        {true, {INT32_MIN, 0}, {INT32_MIN, 20}},
    };
    for (const Row &r : rows) {
        // The mapping writes its result over the point it is given, so each row works on a copy
        // and keeps its input for the failure message. Doubling INT32_MAX would not fit in 32
        // bits; the result must stop at the limit instead of wrapping to the other side.
        int32_t p[2] = {r.in[0], r.in[1]};
        ASSERT_EQ(r.forward ? v->toView(rects, p) : v->fromView(rects, p), SNV_OK);
        EXPECT_EQ(p[0], r.out[0]) << r.in[0] << "," << r.in[1];
        EXPECT_EQ(p[1], r.out[1]) << r.in[0] << "," << r.in[1];
    }
    Release(rects);
}

TEST_F(MovieObject, StageAndWindowSurfacesAndTheCopyBetweenThem) {
    // The movie's own image is set aside and put back before the test disposes of its replacement,
    // so the fixture tears down the image it started with.
    KvlImage *own = movie->stage.offscreen;
    KvlImage *stage = KvlImageNew(20, 10, 32);
    KvlWindow *window = KvlWindowNew(0, 0, 20, 10);
    ASSERT_NE(stage, nullptr);
    ASSERT_NE(window, nullptr);
    movie->stage.offscreen = stage;
    void *surface = reinterpret_cast<void *>(1);
    const SnvRect all{0, 0, 20, 10};
    EXPECT_EQ(M()->windowImage(object, &surface), SNV_E_REFUSED) << "no window yet";
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(M()->copyStage(object, &all, &all), SNV_E_REFUSED);
    movie->stage.window = reinterpret_cast<SnvWord>(window);

    // A red pixel at (3, 2) of the stage reaches the window.
    KvlPixels px;
    ASSERT_TRUE(KvlImageBeginPixels(stage, &px));
    // The two images have the same size and both rectangles cover them whole, so the pixel must
    // arrive at the same place. Its right-hand neighbour is checked too, to show that the copy
    // does not smear or shift.
    KvlPixelSet(px, 3, 2, 0xFF0000);
    KvlImageEndPixels(stage);
    ASSERT_EQ(M()->copyStage(object, &all, &all), SNV_OK);
    ASSERT_TRUE(KvlImageBeginPixels(window->frame, &px));
    // The mask drops the top 8 bits of the 32-bit pixel, so the comparison is about colour alone.
    EXPECT_EQ(KvlPixelGet(px, 3, 2) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(KvlPixelGet(px, 4, 2) & 0xFFFFFF, 0u);
    KvlImageEndPixels(window->frame);

    ASSERT_EQ(M()->stageImage(object, &surface), SNV_OK);
    void *onWindow = nullptr;
    ASSERT_EQ(M()->windowImage(object, &onWindow), SNV_OK);
    // The surfaces outlive the images the movie lets go of.
    movie->stage.offscreen = own;
    movie->stage.window = 0;
    // The image goes while surface is still held. The bounds read next must still answer 20 by 10,
    // so a surface has to keep what it needs alive by itself.
    KvlImageDispose(stage);
    SnvRectRecord bounds{};
    ASSERT_EQ(Of<SnvSurfaceMethods>(surface)->bounds(surface, &bounds), SNV_OK);
    EXPECT_EQ(bounds.right, 20);
    EXPECT_EQ(bounds.bottom, 10);
    int32_t depth = 0;
    ASSERT_EQ(Of<SnvSurfaceMethods>(onWindow)->depth(onWindow, &depth), SNV_OK);
    EXPECT_EQ(depth, 32);
    EXPECT_EQ(Release(surface), 0u);
    EXPECT_EQ(Release(onWindow), 0u);
    // The window is disposed of last, after the surface made from it has been released and the
    // movie no longer points at it.
    KvlWindowDispose(window);
}

int g_entered = 0, g_left = 0;
uintptr_t *g_recordSeen = nullptr;
uintptr_t g_closedWith = 0;
void EnterHook() { ++g_entered; }
void LeaveHook() { ++g_left; }
// Remembers which record it was given and answers a recognisable number. The same number must turn
// up in the record's last word and then come back to the closing hook.
uintptr_t RecordHook(uintptr_t *record) {
    g_recordSeen = record;
    return 0xC0FFEE;
}
void RecordDoneHook(uintptr_t answer, uintptr_t *) { g_closedWith = answer; }

TEST_F(MovieObject, HostHooksAroundTheAnnexsOwnFrame) {
    void *hooks = Interface(SNV_IID_MOVIE_HOST_HOOKS);
    ASSERT_NE(hooks, nullptr);
    const auto *h = Of<SnvMovieHostHooksMethods>(hooks);
    HostPlayer *host = GetMovieHostRecord(movie->record);
    ASSERT_NE(host, nullptr);
    // Without hooks: the record's answer word is 0 and nothing else happens.
    uintptr_t record[4] = {1, 2, 3, 4};
    EXPECT_EQ(h->openRecord(hooks, record), SNV_OK);
    EXPECT_EQ(record[3], 0u);
    // Four consecutive words of the host record hold the hooks, in the order enter, leave, open
    // record, close record. They are cleared together at the end of the test.
    host->word[HP_HOST_RECORD + 15] = reinterpret_cast<SnvWord>(&EnterHook);
    host->word[HP_HOST_RECORD + 16] = reinterpret_cast<SnvWord>(&LeaveHook);
    host->word[HP_HOST_RECORD + 17] = reinterpret_cast<SnvWord>(&RecordHook);
    host->word[HP_HOST_RECORD + 18] = reinterpret_cast<SnvWord>(&RecordDoneHook);
    g_entered = g_left = 0;

    ContextFrame *top = ContextTop();
    SnvAnnexFrame frame{};
    EXPECT_EQ(h->enter(hooks, &frame), SNV_OK);
    EXPECT_EQ(g_entered, 1);
    // The top of the context stack is the caller's own frame, not a copy. The frame must therefore
    // stay in place until it has been popped, and its layout has to begin as a ContextFrame does.
    EXPECT_EQ(ContextTop(), reinterpret_cast<ContextFrame *>(&frame));
    ScorePlayer *current = nullptr;
    FindCurrentContext(&current, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // With the frame pushed, code that asks for the current context finds this movie's player.
    EXPECT_EQ(current, movie->record->player);
    // A frame that is not on top is left where it is.
    SnvAnnexFrame other{};
    // Leaving with a frame that was never pushed pops nothing, but the call still answers SNV_OK
    // and the host's leave hook still runs. That is why g_left ends at 2 after a single enter.
    EXPECT_EQ(h->leave(hooks, &other), SNV_OK);
    EXPECT_EQ(ContextTop(), reinterpret_cast<ContextFrame *>(&frame));
    EXPECT_EQ(h->leave(hooks, &frame), SNV_OK);
    EXPECT_EQ(ContextTop(), top);
    EXPECT_EQ(g_left, 2);

    EXPECT_EQ(h->openRecord(hooks, record), SNV_OK);
    EXPECT_EQ(g_recordSeen, record);
    EXPECT_EQ(record[3], 0xC0FFEEu);
    EXPECT_EQ(h->closeRecord(hooks, record), SNV_OK);
    EXPECT_EQ(g_closedWith, 0xC0FFEEu);
    for (int w = 15; w <= 18; ++w) host->word[HP_HOST_RECORD + w] = 0;
    Release(hooks);
}

TEST_F(MovieObject, AFrameLeftPushedGoesWithTheCallThatPushedIt) {
    void *hooks = Interface(SNV_IID_MOVIE_HOST_HOOKS);
    ASSERT_NE(hooks, nullptr);
    ContextFrame *top = ContextTop();
    // Declared outside the block on purpose: the frame is still linked into the context stack when
    // the guard's destructor runs, so its memory must outlive the guard.
    SnvAnnexFrame frame{};
    {
        // The guard stands for the span of one call. When the block ends it puts the context stack
        // back to where it was, which also takes off the frame that the Annex entered and did not
        // leave.
        AnnexMovieGuard call(movie->record->player); // the engine's call into an Annex
        ASSERT_EQ(Of<SnvMovieHostHooksMethods>(hooks)->enter(hooks, &frame), SNV_OK);
        EXPECT_EQ(ContextTop(), reinterpret_cast<ContextFrame *>(&frame));
    }
    EXPECT_EQ(ContextTop(), top);
    Release(hooks);
}

TEST_F(MovieObject, AMovieObjectWithoutAMovieAnswersNoMovie) {
    void *none = nullptr;
    // An object can be made without a player, and it still hands out its interfaces. The lack of a
    // movie shows in the answers of the individual calls, which must still clear their out values.
    ASSERT_EQ(NewMovieObject(nullptr, &none), SNV_OK);
    void *second = nullptr;
    const SnvGuid iid = SNV_IID_MOVIE_SERVICES2;
    ASSERT_EQ(Of<SnvUnknownMethods>(none)->queryInterface(none, &iid, &second), SNV_OK);
    const auto *m = Of<SnvMovieServices2Methods>(second);
    SnvValue v = Int(3);
    EXPECT_EQ(m->getProp(second, Sym("tempo"), &v), SNV_E_NO_MOVIE_OPEN);
    EXPECT_EQ(v.type, 0u);
    void *cast = reinterpret_cast<void *>(1);
    EXPECT_EQ(m->castByName(second, "Internal", &cast), SNV_E_NO_MOVIE_OPEN);
    EXPECT_EQ(cast, nullptr);
    int32_t pair[2] = {1, 1};
    EXPECT_EQ(m->findMember(second, "five", pair), SNV_E_NO_MOVIE_OPEN);
    EXPECT_EQ(m->save(second, "/tmp/x", 0), SNV_E_NO_MOVIE_OPEN);
    // Host hooks do nothing and answer 0 without a movie.
    void *hooks = nullptr;
    const SnvGuid hooksIid = SNV_IID_MOVIE_HOST_HOOKS;
    ASSERT_EQ(Of<SnvUnknownMethods>(none)->queryInterface(none, &hooksIid, &hooks), SNV_OK);
    ContextFrame *top = ContextTop();
    SnvAnnexFrame frame{};
    // SNV_OK here does not mean that a frame was pushed: the top of the stack has to be the same
    // as before.
    EXPECT_EQ(Of<SnvMovieHostHooksMethods>(hooks)->enter(hooks, &frame), SNV_OK);
    EXPECT_EQ(ContextTop(), top);
    // Each queried interface holds its own reference, so all three pointers are released, whatever
    // order they were obtained in.
    Release(hooks);
    Release(second);
    Release(none);
}

// The host's score selection, kept by the test as the host would keep it.
struct HostSelection {
    std::vector<std::array<int32_t, 4>> given;  // what sets handed over
    std::vector<std::array<int32_t, 3>> stored; // what a get reads
    int starts = 0;
};
HostSelection g_selection;
// Receiving this call means that a new selection replaces the old one, so what was handed over
// before is dropped. The items then follow one at a time through SelectionPut.
void SelectionStart(SnvWord) {
    ++g_selection.starts;
    g_selection.given.clear();
}
void SelectionPut(SnvWord, int32_t a, int32_t b, int32_t c, int32_t d) { g_selection.given.push_back({a, b, c, d}); }
int32_t SelectionCount(SnvWord) { return static_cast<int32_t>(g_selection.stored.size()); }
// An index outside the stored rows answers 0 and leaves the three out values unwritten. Each
// stored item has three numbers here, while a set hands over four.
int32_t SelectionGet(SnvWord, int32_t n, int32_t *a, int32_t *b, int32_t *c) {
    if (n < 0 || n >= static_cast<int32_t>(g_selection.stored.size())) return 0;
    *a = g_selection.stored[n][0];
    *b = g_selection.stored[n][1];
    *c = g_selection.stored[n][2];
    return 1;
}
int32_t g_stageFocus = 1;
int32_t StageFocus(SnvWord) { return g_stageFocus; }

// A list of lists of integers, as a script would make it.
SnvValue IntegerLists(const std::vector<std::vector<int32_t>> &rows) {
    ValueContext *ctx = AnnexServiceContext();
    ScriptValue list = VoidValue();
    EXPECT_EQ(ServiceNewList(ctx, &list), SNV_OK);
    for (const std::vector<int32_t> &row : rows) {
        ScriptValue item = VoidValue();
        EXPECT_EQ(ServiceNewList(ctx, &item), SNV_OK);
        for (int32_t n : row) {
            const ScriptValue number = IntegerValue(n);
            EXPECT_EQ(ServiceListAppend(ctx, &item, &number), SNV_OK);
        }
        EXPECT_EQ(ServiceListAppend(ctx, &list, &item), SNV_OK);
        // The row is dropped once it has been appended, so the outer list must hold its own
        // reference for the row to survive.
        ReleaseAndClearValue(ctx, &item);
    }
    // The list's single reference leaves with the returned bits, and the caller has to Drop the
    // result.
    return FromScript(list);
}
// Borrows the value and releases nothing. A value that is not a list gives no rows, while an item
// that is not a list gives an empty row, so the number of rows still matches the outer list.
std::vector<std::vector<int32_t>> ListRows(SnvValue v) {
    std::vector<std::vector<int32_t>> rows;
    const ScriptValue list = MakeValue(v.type, v.data);
    if (!IsLinearListKind(&list)) return rows;
    for (int32_t i = 0; i < ListCount(ValueHandle(list)); ++i) {
        const ScriptValue &item = ListValues(ValueHandle(list))[i];
        std::vector<int32_t> row;
        if (IsLinearListKind(&item))
            for (int32_t k = 0; k < ListCount(ValueHandle(item)); ++k)
                row.push_back(ValueInt(ListValues(ValueHandle(item))[k]));
        rows.push_back(row);
    }
    return rows;
}
// The returned value holds the new colour object, and the caller has to Drop it after use.
SnvValue Colour(uint8_t r, uint8_t g, uint8_t b) {
    const uint8_t word[4] = {r, g, b, kColorKindRgb};
    KvlHandle made = NewColorValue(AnnexServiceContext(), word);
    EXPECT_NE(made, nullptr);
    return FromScript(ObjectValue(made));
}
void Drop(SnvValue *v) { ReleaseAndClearValue(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(v)); }

TEST_F(MovieObject, PaletteColourGlintAndRemapSetsAndTheirRefusals) {
    const uint32_t fieldRef = static_cast<uint32_t>(castLib) | 2u << 16;
    SnvValue field{};
    {
        ScriptValue made = VoidValue();
        ASSERT_EQ(
            ServiceMemberRefToValue(AnnexServiceContext(), ScriptMemberRef{static_cast<uint16_t>(castLib), 2}, &made),
            SNV_OK);
        field = FromScript(made);
    }
    SnvValue red = Colour(200, 10, 20);
    // Each property is tried with a value of the wrong kind as well as a good one. The field
    // member is a special case: a member is an acceptable kind of value here, so its refusal is a
    // bad argument and not a wrong type.
    struct Row {
        const char *property;
        SnvValue value;
        SnvResult answer;
        bool marks;
    } rows[] = {
        {"defaultPalette", SymV("rainbow"), SNV_OK, true},
        {"defaultPalette", SymV("noSuchPalette"), SNV_E_BAD_ARGUMENT, false},
        {"defaultPalette", Int(3), SNV_E_SYMBOL_EXPECTED, false},
        {"defaultPalette", field, SNV_E_BAD_ARGUMENT, false}, // a member, but not a palette
        {"remapPalettes", Int(5), SNV_OK, true},
        {"remapPalettes", SymV("yes"), SNV_E_INTEGER_EXPECTED, false},
        {"enableGlintParlo", Int(0), SNV_OK, true},
        {"enableGlintParlo", SymV("off"), SNV_E_INTEGER_EXPECTED, false},
        {"bgStageColor", red, SNV_OK, true},
        {"bgStageColor", Int(4), SNV_E_COLOR_EXPECTED, false},
        {"okToQueryKeyboard", Int(1), SNV_E_PROPERTY_READ_ONLY, false},
        {"okToQueryKeyboard", SymV("yes"), SNV_E_INTEGER_EXPECTED, false},
    };
    for (const Row &r : rows) {
        movie->record->modified = 0;
        EXPECT_EQ(M()->setProp(object, Sym(r.property), &r.value), r.answer) << r.property;
        EXPECT_EQ(movie->record->modified, r.marks ? 1 : 0) << r.property;
    }
    // The values are dropped before anything is read back, so the palette and colour checked below
    // must come from the movie's own storage.
    Drop(&field);
    Drop(&red);
    ASSERT_NE(GetMemberByRef(movie->session, fieldRef), nullptr);

    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("defaultPalette"), &v), SNV_OK);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueSymbol));
    EXPECT_EQ(v.data, SymV("rainbow").data) << "the refused sets left the palette that was set";
    // A built-in palette is stored as a negative member number in a cast reserved for them;
    // "rainbow" is -2 there.
    EXPECT_EQ(GetMovieDefaultPalette(movie->record), MakeMemberRef(kBuiltinPaletteCast, -2));
    struct Back {
        const char *property;
        int32_t integer;
    } back[] = {{"remapPalettes", 1}, {"enableGlintParlo", 0}};
    // remapPalettes was set with 5 and reads 1, so it is reduced to a flag. The same holds for
    // enableGlintParlo, which is set with 7 next and stored as 1.
    for (const Back &b : back) {
        ASSERT_EQ(M()->getProp(object, Sym(b.property), &v), SNV_OK) << b.property;
        EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger)) << b.property;
        EXPECT_EQ(static_cast<int32_t>(v.data), b.integer) << b.property;
    }
    const SnvValue seven = Int(7);
    ASSERT_EQ(M()->setProp(object, Sym("enableGlintParlo"), &seven), SNV_OK);
    EXPECT_EQ(movie->record->stage->enableGlintParlo, 1);

    // The stage colour set as a colour reads back as one, and as the nearest index.
    uint8_t stored[4] = {};
    GetMovieStageColor(movie->record, stored);
    EXPECT_EQ(stored[0], 200);
    EXPECT_EQ(stored[1], 10);
    EXPECT_EQ(stored[2], 20);
    EXPECT_EQ(stored[3], 1);
    ASSERT_EQ(M()->getProp(object, Sym("bgStageColor"), &v), SNV_OK);
    const ScriptValue colour = MakeValue(v.type, v.data);
    ASSERT_TRUE(IsColorValue(&colour));
    // This points into the colour object itself, so the checks have to come before the value is
    // dropped.
    const uint8_t *word = static_cast<const ColorBlock *>(ValueHandle(colour)->data)->word;
    EXPECT_EQ(word[0], 200);
    EXPECT_EQ(word[1], 10);
    EXPECT_EQ(word[2], 20);
    EXPECT_EQ(word[3], kColorKindRgb);
    Drop(&v);
    const SnvValue twelve = Int(12);
    // Both properties work on one stored colour. Setting the index through stageColor replaces the
    // RGB colour, and bgStageColor then reads as a palette colour with 12 in its first byte.
    ASSERT_EQ(M()->setProp(object, Sym("stageColor"), &twelve), SNV_OK);
    ASSERT_EQ(M()->getProp(object, Sym("bgStageColor"), &v), SNV_OK);
    const ScriptValue index = MakeValue(v.type, v.data);
    ASSERT_TRUE(IsColorValue(&index));
    EXPECT_EQ(static_cast<const ColorBlock *>(ValueHandle(index)->data)->word[0], 12);
    EXPECT_EQ(static_cast<const ColorBlock *>(ValueHandle(index)->data)->word[3], kColorKindPalette);
    Drop(&v);
}

TEST_F(MovieObject, APaletteMemberBecomesTheDefaultPalette) {
    // Member 7 of the fixture's cast, a free number beside the fields at 2 and 5. The type given
    // at creation is what makes the set below succeed where the field was refused.
    const uint32_t ref = static_cast<uint32_t>(castLib) | 7u << 16;
    ASSERT_EQ(CreateMember(movie->record->player, movie->session, ref, kMemberTypePalette, nullptr, nullptr, 0, 0, 0,
                           nullptr),
              1);
    ScriptValue made = VoidValue();
    ASSERT_EQ(ServiceMemberRefToValue(AnnexServiceContext(), ScriptMemberRef{static_cast<uint16_t>(castLib), 7}, &made),
              SNV_OK);
    SnvValue palette = FromScript(made);
    movie->record->modified = 0;
    ASSERT_EQ(M()->setProp(object, Sym("defaultPalette"), &palette), SNV_OK);
    EXPECT_EQ(movie->record->modified, 1);
    Drop(&palette);
    // Kept movie-relative, as the movie's file keeps it: cast 1 of the movie, member 7.
    EXPECT_EQ(GetMovieDefaultPalette(movie->record), MakeMemberRef(1, 7));
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("defaultPalette"), &v), SNV_OK);
    uint32_t back = 0;
    ASSERT_EQ(ServiceValueToMemberRef(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&v), &back), SNV_OK);
    // The stored form names the cast by its place in the movie, but the reader gets the engine's
    // library number back, so the reference matches the one that was set.
    EXPECT_EQ(back, ref);
    Drop(&v);
}

TEST_F(MovieObject, TheScoreSelectionIsTheHosts) {
    g_selection = HostSelection{};
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("scoreSelection"), &v), SNV_OK);
    EXPECT_TRUE(ListRows(v).empty()) << "a host without the callbacks selects nothing";
    Drop(&v);
    SnvValue given = IntegerLists({{1, 2, 3, 4}});
    EXPECT_EQ(M()->setProp(object, Sym("scoreSelection"), &given), SNV_OK) << "nobody to tell is no failure";
    Drop(&given);

    HostRecord *host = HostRecordOf(&player);
    host->word[HR_SCORE_SELECTION_SET] = reinterpret_cast<SnvWord>(&SelectionStart);
    host->word[HR_SCORE_SELECTION_ITEM] = reinterpret_cast<SnvWord>(&SelectionPut);
    host->word[HR_SCORE_SELECTION_COUNT] = reinterpret_cast<SnvWord>(&SelectionCount);
    host->word[HR_SCORE_SELECTION_GET] = reinterpret_cast<SnvWord>(&SelectionGet);
    // The host supplies three numbers per item and the property lists four, with the first one
    // repeated: {2, 5, 9} reads as {2, 2, 5, 9}.
    g_selection.stored = {{2, 5, 9}, {7, 1, 3}};
    ASSERT_EQ(M()->getProp(object, Sym("scoreSelection"), &v), SNV_OK);
    EXPECT_EQ(ListRows(v), (std::vector<std::vector<int32_t>>{{2, 2, 5, 9}, {7, 7, 1, 3}}));
    Drop(&v);

    // An empty list is a real selection: the host is told to start once and gets no items. In the
    // last row the first item is well formed, yet starts stays 0, so the whole list has to be
    // checked before the host is called.
    struct Row {
        std::vector<std::vector<int32_t>> lists;
        SnvResult answer;
        int starts;
        std::vector<std::array<int32_t, 4>> handed;
    } rows[] = {
        {{{1, 2, 3, 4}, {5, 6, 7, 8}}, SNV_OK, 1, {{1, 2, 3, 4}, {5, 6, 7, 8}}},
        {{}, SNV_OK, 1, {}},
        {{{1, 2, 3, 4}, {5, 6}}, SNV_E_WRONG_TYPE, 0, {}}, // refused before the host hears of any
    };
    for (const Row &r : rows) {
        // The recorder is emptied by hand for each row, because a refused set does not call
        // SelectionStart and would leave the previous row's items to be compared.
        g_selection.starts = 0;
        g_selection.given.clear();
        movie->record->modified = 0;
        SnvValue list = IntegerLists(r.lists);
        EXPECT_EQ(M()->setProp(object, Sym("scoreSelection"), &list), r.answer) << r.lists.size();
        EXPECT_EQ(g_selection.starts, r.starts) << r.lists.size();
        EXPECT_EQ(g_selection.given, r.handed) << r.lists.size();
        EXPECT_EQ(movie->record->modified, r.answer == SNV_OK ? 1 : 0);
        Drop(&list);
    }
    const SnvValue number = Int(3);
    EXPECT_EQ(M()->setProp(object, Sym("scoreSelection"), &number), SNV_E_WRONG_TYPE);
    // Cleared so that the fixture's teardown finds a host without selection callbacks, as it was
    // when the test began.
    for (int w : {HR_SCORE_SELECTION_SET, HR_SCORE_SELECTION_ITEM, HR_SCORE_SELECTION_COUNT, HR_SCORE_SELECTION_GET})
        host->word[w] = 0;
}

TEST_F(MovieObject, TheKeyboardMayBeReadWhileTheStageHasTheFocus) {
    SnvValue v{};
    ASSERT_EQ(M()->getProp(object, Sym("okToQueryKeyboard"), &v), SNV_OK);
    EXPECT_EQ(static_cast<int32_t>(v.data), 1) << "a session that is not safe may always read it";
    // A safe session's stage window asks the host whether it has the focus.
    KvlWindow *window = KvlWindowNew(0, 0, 16, 16);
    ASSERT_NE(window, nullptr);
    const SnvWord oldWindow = movie->stage.window;
    movie->stage.window = reinterpret_cast<SnvWord>(window);
    // Written straight into the session and not through the safePlayer property, because that
    // property refuses to go back to 0 and the test restores the session at the end.
    session.word[PS_SAFE_PLAYER] = 1;
    HostRecordOf(&player)->word[HR_STAGE_FOCUS] = reinterpret_cast<SnvWord>(&StageFocus);
    // Both answers are tried, so the property has to follow the host each time and cannot hold on
    // to the first one.
    for (int32_t focus : {0, 1}) {
        g_stageFocus = focus;
        ASSERT_EQ(M()->getProp(object, Sym("okToQueryKeyboard"), &v), SNV_OK);
        EXPECT_EQ(static_cast<int32_t>(v.data), focus);
    }
    HostRecordOf(&player)->word[HR_STAGE_FOCUS] = 0;
    session.word[PS_SAFE_PLAYER] = 0;
    movie->stage.window = oldWindow;
    KvlWindowDispose(window);
}

// The handles a session's movies hand out go with each movie as it is
// disposed and with the session as it closes: a movie made later, even at
// a freed movie's address, never answers an old handle.
class AnnexHandles : public EngineMovieTest {
protected:
    // Reads the property from the player directly, with no movie object in between, so the same
    // helper serves movies that have none. A movie's first read is what creates its handle.
    int32_t InstanceHandle(EngineMovie *m) {
        SnvValue v{};
        EXPECT_EQ(MoviePropertyGet(ScorePlayerOfMovie(m), Sym("instance"), &v), SNV_OK);
        EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger));
        return static_cast<int32_t>(v.data);
    }
    // Makes another movie in the fixture's session. The expectation is not fatal, so callers check
    // the pointer for null. The instance record belongs to the caller and is what
    // MovieInstanceDispose needs later.
    EngineMovie *NewMovie(MovieInstance *made) {
        EXPECT_EQ(MovieInstanceCreate(made, &session, 0, 0, nullptr, nullptr, 0), 1);
        return reinterpret_cast<EngineMovie *>(made->word[MI_ENGINE_MOVIE]);
    }
};

TEST_F(AnnexHandles, GoWithTheirMovieAndWithTheirSession) {
    EngineSession *es = movie->session;
    // The counts below are absolute, so the session must start without handles.
    ASSERT_EQ(AnnexHandleCount(es), 0);
    const int32_t first = InstanceHandle(movie);
    ASSERT_GT(first, 0);
    EXPECT_EQ(AnnexHandleCount(es), 1);

    MovieInstance second{};
    EngineMovie *other = NewMovie(&second);
    ASSERT_NE(other, nullptr);
    const int32_t gone = InstanceHandle(other);
    EXPECT_NE(gone, first);
    EXPECT_EQ(AnnexHandleMovie(gone, es), other);
    EXPECT_EQ(AnnexHandleCount(es), 2);
    // The second movie's entry goes while the first movie's stays, which takes the count from 2 to
    // 1.
    MovieInstanceDispose(&second, 0);
    EXPECT_EQ(AnnexHandleCount(es), 1) << "the disposed movie's handle goes with it";
    EXPECT_EQ(AnnexHandleMovie(gone, es), nullptr);

    // The next movie is often made where the last one was freed.
    MovieInstance third{};
    EngineMovie *later = NewMovie(&third);
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(AnnexHandleMovie(gone, es), nullptr) << "an old handle names no new movie";
    const int32_t fresh = InstanceHandle(later);
    // The number is not reused either; otherwise an Annex still holding the old handle would reach
    // the new movie through it.
    EXPECT_NE(fresh, gone);
    EXPECT_EQ(AnnexHandleMovie(fresh, es), later);
    EXPECT_EQ(AnnexHandleMovie(first, es), movie) << "the movie left alone keeps its handle";
    EXPECT_EQ(AnnexHandleCount(es), 2);

    // Closing the session with its movies still open drops every handle.
    PopContext(&frame);
    // The test has done part of the fixture's teardown itself. Clearing the flag and the movie
    // pointer records that the frame is already popped and the movie is gone with its session. The
    // frame has to come off the stack before the session it belongs to closes.
    pushed = false;
    movie = nullptr;
    CloseSession(&session);
    EXPECT_EQ(AnnexHandleCount(es), 0);
}

// The remapPalettes flag an Annex sets is the movie's own: another movie,
// even one made at its address after it went, starts without it.
TEST_F(AnnexHandles, ARemapFlagGoesWithItsMovie) {
    // Reads the flag through the property, so the test checks what an Annex would see for each
    // movie.
    const auto remap = [](EngineMovie *m) {
        SnvValue v{};
        EXPECT_EQ(MoviePropertyGet(ScorePlayerOfMovie(m), Sym("remapPalettes"), &v), SNV_OK);
        return static_cast<int32_t>(v.data);
    };
    MovieInstance second{};
    EngineMovie *other = NewMovie(&second);
    ASSERT_NE(other, nullptr);
    SnvValue on = Int(1);
    // Set on the second movie alone. The fixture's movie, open in the same session, must still
    // read 0, so the flag cannot be one that the session shares.
    ASSERT_EQ(MoviePropertySet(ScorePlayerOfMovie(other), Sym("remapPalettes"), &on), SNV_OK);
    EXPECT_EQ(remap(other), 1);
    EXPECT_EQ(remap(movie), 0) << "another movie's flag";
    MovieInstanceDispose(&second, 0);
    MovieInstance third{};
    EngineMovie *later = NewMovie(&third);
    ASSERT_NE(later, nullptr);
    // A flag stored by address and not cleared on disposal would show up here as 1 whenever the
    // third movie lands where the second one was.
    EXPECT_EQ(remap(later), 0);
    MovieInstanceDispose(&third, 0);
}

} // namespace
