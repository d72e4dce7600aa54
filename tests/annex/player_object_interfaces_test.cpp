// Five of the player object's interfaces as an Annex reaches them: another
// movie opened in a movie's instance (at once, or prepared first and its
// saved state freed) and the path of the movie's file; the session's two
// service objects, the text services and the module and stage window;
// member objects by the engine's numbering and the pair back; a sprite's
// cursor; and a network download started, polled and finished against the
// engine's net service, a local server and the host's net-wait hook, with
// the interrupts and the endings a release or a session close force.
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "core/movie_fixture.h"
#include "core/preloaded_movies.h"
#include "core/stage_context.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/service_objects.h"
#include "zem/packages/net_fetch.h"
#include "zem/packages/net_service.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/clock.h"
#include "platform/image.h"
#include "snvapi.h"
#include "snvapi_annex.h"
#include "support/movie_file_writer.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"
#include "tests/packages/test_server.h"

namespace {

// Reads the method table through the object's first word, so it works only on objects that begin
// with their table pointer. Nothing checks that M is the right table, and a null object would be
// dereferenced.
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
// Takes null and answers 0, so teardown can pass a pointer that was never filled. Any table that
// begins with the three unknown slots will do, whatever follows them.
uint32_t Release(void *object) { return object != nullptr ? Of<SnvUnknownMethods>(object)->release(object) : 0; }
SnvSymbol Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }
// The size comparison has to come first: with a shorter text the unsigned subtraction would wrap
// to a huge offset and compare would throw.
bool EndsWith(const std::string &text, const std::string &end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// ---- the player object makes the five -------------------------------------------------------

TEST(PlayerObjectInterfaces, ThePlayerObjectMakesEachOfTheFive) {
    OpenEngineRegistry();
    // Counted after the registry is open, so anything that opening it brings to life is already in
    // the baseline.
    const int32_t liveBefore = LiveInterfaceCount();
    const SnvGuid iids[] = {SNV_IID_MOVIE_LOADING, SNV_IID_ENVIRONMENT, SNV_IID_MEMBER_OBJECTS, SNV_IID_SPRITE_CURSOR,
                            SNV_IID_NET_DOWNLOAD};
    for (const SnvGuid &iid : iids) {
        // Declared inside the loop so that each holder goes out of scope before the next is made.
        // The count after the loop relies on the holder giving up its reference there.
        Iface<SnvUnknownMethods> made;
        EXPECT_EQ(MakePlayerInterface(iid, &made), SNV_OK);
        EXPECT_NE(made.self, nullptr);
    }
    EXPECT_EQ(LiveInterfaceCount(), liveBefore) << "each went with its last reference";
    ZemClassRegistryClose();
}

// ---- movie loading -------------------------------------------------------------------------

// Two movies side by side: first.dir of ten frames, second.dir of six.
std::string MovieFolder() {
    // Built once for the process and shared by the tests that ask for it, so no test may change
    // the two files. The name is set before the files are written, so a failed write is reported
    // once and not tried again.
    static std::string folder;
    if (folder.empty()) {
        folder = TempFolder("snv-movie-loading");
        FixtureMovie first;
        EXPECT_TRUE(WriteFixtureFile(folder + "/first.dir", FixtureMovieBytes(first)));
        FixtureMovie second;
        // The frame count differs from first.dir's ten so that a test can tell the loaded movie by
        // its content as well as by its path.
        second.frames = 6;
        EXPECT_TRUE(WriteFixtureFile(folder + "/second.dir", FixtureMovieBytes(second)));
    }
    return folder;
}

// A session holding first.dir, with the loading interface and one reference to a movie object.
// Start reports failure by its result and asserts nothing itself, so a test has to check it before
// using the members.
struct LoadingSession : MovieSession {
    Iface<SnvMovieLoadingMethods> loading;
    void *movieObject = nullptr;
    bool Start() {
        if (!Open() || LoadFile(MovieFolder() + "/first.dir") != 1) return false;
        if (MakePlayerInterface(SNV_IID_MOVIE_LOADING, &loading) != SNV_OK) return false;
        return NewMovieObject(movie->record->player, &movieObject) == SNV_OK;
    }
    // This body runs before the base class is destroyed, so both references go while the session
    // still exists. Clearing self leaves the holder nothing to release a second time.
    ~LoadingSession() {
        Release(movieObject);
        if (loading.self != nullptr) loading.m()->release(loading.self);
        loading.self = nullptr;
    }
    const SnvMovieLoadingMethods *m() const { return loading.m(); }
    // The movie object of the movie the instance holds now.
    void *Current() {
        // The previous object is released before the new one is made, so a pointer copied from
        // movieObject earlier must not be used after this call. Path comes through here too and
        // has the same effect.
        Release(movieObject);
        movieObject = nullptr;
        EXPECT_EQ(NewMovieObject(movie->record->player, &movieObject), SNV_OK);
        return movieObject;
    }
    std::string Path() {
        char buffer[300] = {};
        EXPECT_EQ(m()->moviePath(loading.self, Current(), buffer, sizeof buffer), SNV_OK);
        return buffer;
    }
    // Once the scripts running now have returned, as the host's message
    // window leaves the movie: a pending switch is made then.
    void ScriptsReturn() {
        // Fetched by ordinal, as an outside host would reach it, with the type taken from the
        // engine's own declaration. The text it runs is just the number 0: what matters is that a
        // script has run and returned.
        auto run = reinterpret_cast<decltype(&MovieInstanceRunText)>(SnvProcByOrdinal(93));
        run(&instance, 1, "0", nullptr);
    }
    int32_t FrameCount() const { return GetPlayerFrameCount(movie->record->player); }
};

TEST(MovieLoading, OpenedAtOnceTheMovieChangesOnceScriptsReturn) {
    LoadingSession s;
    ASSERT_TRUE(s.Start());
    // Starts at 7, which is neither answer, so the check below shows that the call wrote it.
    uint8_t done = 7;
    // The null in the state position asks for the open in a single call. It reports done at once,
    // although the switch itself is still pending.
    EXPECT_EQ(s.m()->open(s.loading.self, s.movieObject, "second.dir", nullptr, 1, nullptr, &done), SNV_OK);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(EndsWith(s.Path(), "/first.dir")) << "not while scripts may run";
    s.ScriptsReturn();
    EXPECT_TRUE(EndsWith(s.Path(), "/second.dir"));
    // The frame count shows that second.dir's score is loaded and not merely its path recorded.
    EXPECT_EQ(s.FrameCount(), 6);
}

TEST(MovieLoading, APreparedOpenMakesItsStateThenUsesItUp) {
    LoadingSession s;
    ASSERT_TRUE(s.Start());
    void *state = nullptr;
    uint8_t done = 7;
    // Passing the address of a null state asks for the first of two phases: the call fills the
    // state and leaves done at 0. Calling again with that same state carries out the open.
    ASSERT_EQ(s.m()->open(s.loading.self, s.movieObject, "second.dir", nullptr, 1, &state, &done), SNV_OK);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(done, 0);
    // A pending switch would be made here, so the unchanged path afterwards proves that the first
    // phase scheduled none.
    s.ScriptsReturn();
    EXPECT_TRUE(EndsWith(s.Path(), "/first.dir")) << "the first phase opens nothing";
    // The second phase needs no path: the state names the file.
    ASSERT_EQ(s.m()->open(s.loading.self, s.Current(), nullptr, nullptr, 1, &state, &done), SNV_OK);
    // The second phase consumes the state and nulls the caller's pointer, so nothing is left to
    // pass to freeSavedState.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(done, 1);
    s.ScriptsReturn();
    EXPECT_TRUE(EndsWith(s.Path(), "/second.dir"));
    EXPECT_EQ(s.FrameCount(), 6);
}

TEST(MovieLoading, FreeingAStateUnloadsWhatWasPreloadedForIt) {
    LoadingSession s;
    ASSERT_TRUE(s.Start());
    void *state = nullptr;
    uint8_t done = 0;
    ASSERT_EQ(s.m()->open(s.loading.self, s.movieObject, "second.dir", nullptr, 1, &state, &done), SNV_OK);
    ASSERT_NE(state, nullptr);
    // The preload is looked up by file, so this full path has to name the same file that the
    // relative "second.dir" in the open resolves to.
    FileSpec second = LocalFileSpec(MovieFolder() + "/second.dir");
    // Read ahead meanwhile, as a movie that arrives over the network is.
    ASSERT_EQ(PreloadMovieRecord(s.movie, &second, 1, 1, 0, 0, 0, nullptr, 1), 1);
    // Makes sure the preload is present before the state is freed. Without this check, the later
    // answer of 0 would also fit a preload that never happened.
    ASSERT_NE(FindPreloadedMovie(s.Engine(), &second), 0);
    EXPECT_EQ(s.m()->freeSavedState(s.loading.self, &state), SNV_OK);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(FindPreloadedMovie(s.Engine(), &second), 0);
    // The first free nulled the pointer, and a null state is accepted. A null address for the
    // state is a different case and is refused on the next line.
    EXPECT_EQ(s.m()->freeSavedState(s.loading.self, &state), SNV_OK) << "nothing to free";
    EXPECT_EQ(s.m()->freeSavedState(s.loading.self, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_TRUE(EndsWith(s.Path(), "/first.dir"));
}

TEST(MovieLoading, RefusalsLeaveTheMovieAndNoState) {
    LoadingSession s;
    ASSERT_TRUE(s.Start());
    // The rows below keep pointers into these two strings, so both have to outlive the loop.
    const std::string tooLong(300, 'a');
    const std::string longLabel(300, 'b');
    // The movie pointers are copied once, when the table is built. Path must therefore not be
    // called inside the loop, since it would release the object that they name.
    struct Row {
        const char *name;
        void *movie;
        const char *path;
        const char *label;
        SnvResult answer;
    } rows[] = {
        {"AMissingFile", s.movieObject, "missing.dir", nullptr, SNV_E_REFUSED},
        {"APathTooLong", s.movieObject, tooLong.c_str(), nullptr, SNV_E_REFUSED},
        {"ALabelTooLong", s.movieObject, "second.dir", longLabel.c_str(), SNV_E_REFUSED},
        {"NoPathAndNoState", s.movieObject, nullptr, nullptr, SNV_E_REFUSED},
        {"NoMovieObject", nullptr, "second.dir", nullptr, SNV_E_BAD_ARGUMENT},
        {"NotAMovieObject", s.loading.self, "second.dir", nullptr, SNV_E_BAD_ARGUMENT},
    };
    // State and done are set afresh for each row, so one row's result cannot pass for another's.
    // Even when an argument is rejected outright, done goes from 7 to 0 and the state stays null.
    for (const Row &row : rows) {
        void *state = nullptr;
        uint8_t done = 7;
        EXPECT_EQ(s.m()->open(s.loading.self, row.movie, row.path, row.label, 1, &state, &done), row.answer)
            << row.name;
        EXPECT_EQ(state, nullptr) << row.name;
        EXPECT_EQ(done, 0) << row.name;
    }
    EXPECT_EQ(s.m()->fifth(s.loading.self), SNV_E_BAD_ARGUMENT);
    // Gives any switch left pending by a refused open its chance to happen, so the last check
    // covers delayed effects as well as immediate ones.
    s.ScriptsReturn();
    EXPECT_TRUE(EndsWith(s.Path(), "/first.dir"));
}

TEST(MovieLoading, ThePathOfTheMoviesFileInTheCallersBuffer) {
    LoadingSession s;
    ASSERT_TRUE(s.Start());
    const std::string path = MovieFolder() + "/first.dir";
    EXPECT_EQ(s.Path(), path);
    char small[8];
    // Filling with a visible character exposes a write past the given size. With size 5 the path
    // takes indexes 0 to 3 and the NUL index 4, so index 5 must still hold the x.
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(s.m()->moviePath(s.loading.self, s.movieObject, small, 5), SNV_OK);
    EXPECT_STREQ(small, path.substr(0, 4).c_str()) << "cut to the size, with its NUL";
    EXPECT_EQ(small[5], 'x') << "nothing past the size";
    // A size of 0 leaves no room even for the NUL, so it is refused and not treated as a cut to
    // nothing.
    EXPECT_EQ(s.m()->moviePath(s.loading.self, s.movieObject, small, 0), SNV_E_BAD_ARGUMENT);
    // Old text in the buffer shows that a refused call still empties it, so a caller that ignores
    // the result does not read a stale path.
    std::strcpy(small, "stale");
    EXPECT_EQ(s.m()->moviePath(s.loading.self, nullptr, small, sizeof small), SNV_E_BAD_ARGUMENT);
    EXPECT_STREQ(small, "");
}

// ---- environment ---------------------------------------------------------------------------

// A service object of an outside class, counted.
struct ServiceObject {
    // Has to stay the first member, because callers find the method table through the object's
    // first word.
    const SnvUnknownMethods *methods;
    int32_t refs;
};
uint32_t ServiceAddRef(void *self) { return static_cast<uint32_t>(++static_cast<ServiceObject *>(self)->refs); }
// Only counts down and frees nothing: the objects belong to the tests, which read the count after
// it has reached zero.
uint32_t ServiceRelease(void *self) { return static_cast<uint32_t>(--static_cast<ServiceObject *>(self)->refs); }
SnvResult ServiceQuery(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
const SnvUnknownMethods kServiceMethods = {ServiceQuery, ServiceAddRef, ServiceRelease};
ServiceObject g_serviceA{&kServiceMethods, 0};
// The registry's maker for the first service. It refuses other interfaces with a null out, and on
// success adds the reference that the caller then owns.
uint32_t MakeServiceA(const ZemGuid *iid, void **out) {
    *out = nullptr;
    if (!ZemSameGuid(iid, &kLazyHelperAInterface)) return kZemNotImplemented;
    ++g_serviceA.refs;
    *out = &g_serviceA;
    return kZemOk;
}

using Environment = EngineMovieTest;

TEST_F(Environment, TheSessionsServiceObjectsOrNone) {
    Iface<SnvEnvironmentMethods> env;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_ENVIRONMENT, &env), SNV_OK);
    // A non-null marker, so the null found after the failed call must have been written by it.
    void *object = reinterpret_cast<void *>(1);
    EXPECT_EQ(env.m()->firstService(env.self, &object), SNV_E_NO_MOVIE) << "no class provides it";
    EXPECT_EQ(object, nullptr);
    object = reinterpret_cast<void *>(1);
    EXPECT_EQ(env.m()->secondService(env.self, &object), SNV_E_NO_MOVIE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(env.m()->firstService(env.self, nullptr), SNV_E_BAD_ARGUMENT);

    g_serviceA.refs = 0;
    // Registered only after a request has already failed, so the success that follows also shows
    // that the earlier failure was not remembered.
    ASSERT_EQ(ZemRegistryAddEntry(&kLazyHelperAClass, &kLazyHelperAInterface, &MakeServiceA, nullptr), kZemOk);
    ASSERT_EQ(env.m()->firstService(env.self, &object), SNV_OK);
    EXPECT_EQ(object, &g_serviceA);
    void *again = nullptr;
    ASSERT_EQ(env.m()->firstService(env.self, &again), SNV_OK);
    EXPECT_EQ(again, object) << "made once for the session";
    // One reference comes from making the object and stays with the session, and each of the two
    // calls adds one for its caller: 1 + 2 = 3. The two releases below bring it back to 1.
    EXPECT_EQ(g_serviceA.refs, 3) << "the session's own, one for each handed out";
    Release(object);
    Release(again);
    EXPECT_EQ(g_serviceA.refs, 1);
    ZemRegistryRemoveClass(&kLazyHelperAClass);
    // Takes the fixture apart by hand, in the order context, movie instance, session, because the
    // reference count has to be read after the session closes. The fixture's fields are updated on
    // the way so that they do not describe things already gone.
    PopContext(&frame);
    pushed = false;
    MovieInstanceDispose(&instance, 0);
    movie = nullptr;
    CloseSession(&session);
    EXPECT_EQ(g_serviceA.refs, 0) << "the session let its own go";
}

int g_textServiceCalls = 0;
void CountTextService(void *, void *) { ++g_textServiceCalls; }

TEST_F(Environment, ThisSystemHasNoTextServices) {
    Iface<SnvEnvironmentMethods> env;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_ENVIRONMENT, &env), SNV_OK);
    // The current service is reported as 1 even though the listing below calls back for no service
    // at all.
    EXPECT_EQ(env.m()->currentTextService(env.self), 1u);
    g_textServiceCalls = 0;
    EXPECT_EQ(env.m()->textServices(env.self, CountTextService, nullptr), SNV_OK);
    EXPECT_EQ(g_textServiceCalls, 0);
    // With nothing to list the callback is not called, so leaving it out is accepted.
    EXPECT_EQ(env.m()->textServices(env.self, nullptr, nullptr), SNV_OK);
}

TEST_F(Environment, TheModuleAndTheCurrentMoviesStageWindow) {
    auto setWindow = reinterpret_cast<decltype(&MovieInstanceSetStageWindow)>(SnvProcByOrdinal(86));
    // The number need not be a real window: the test only checks that the same value comes back.
    setWindow(&instance, 0x5150, 1, 0);
    Iface<SnvEnvironmentMethods> env;
    ASSERT_EQ(MakePlayerInterface(SNV_IID_ENVIRONMENT, &env), SNV_OK);
    void *module = reinterpret_cast<void *>(1);
    uintptr_t window = 1;
    EXPECT_EQ(env.m()->handles(env.self, &module, &window), SNV_OK);
    EXPECT_EQ(module, EngineModuleHandle());
    EXPECT_EQ(window, 0x5150u);
    EXPECT_EQ(env.m()->handles(env.self, nullptr, &window), SNV_OK) << "either may be left out";
    EXPECT_EQ(env.m()->handles(env.self, &module, nullptr), SNV_OK);
    // Without a current movie there is no window.
    PopContext(&frame);
    pushed = false;
    {
        // Pushes a context that has a session but no movie. The window goes from the marker 1 to
        // 0, while the module, which does not depend on a movie, is still answered.
        SessionContextScope scope(&session);
        window = 1;
        EXPECT_EQ(env.m()->handles(env.self, &module, &window), SNV_OK);
        EXPECT_EQ(window, 0u);
        EXPECT_EQ(module, EngineModuleHandle());
    }
}

// ---- member objects ------------------------------------------------------------------------

class MemberObjects : public EngineMovieTest {
protected:
    Iface<SnvMemberObjectsMethods> objects;
    int32_t castLib = 0;
    void SetUp() override {
        EngineMovieTest::SetUp();
        // A fatal assertion inside the base SetUp returns only from that function, so without this
        // check the lines below would run on a movie that may not exist.
        if (HasFatalFailure()) return;
        // Two casts, so that the movie's index of the second differs from its number.
        ASSERT_EQ(AddMovieCast(movie->record, "One"), 1);
        ASSERT_EQ(AddMovieCast(movie->record, "Two"), 2);
        // Turns the movie's index 2 into the engine's library number, which is the number that the
        // member object interface takes and gives back.
        castLib = GetCastLibByMovieIndex(movie->record, 2)->number;
        AddFieldMembers(castLib, {{2, "two"}, {5, "five"}});
        if (HasFatalFailure()) return;
        ASSERT_EQ(MakePlayerInterface(SNV_IID_MEMBER_OBJECTS, &objects), SNV_OK);
    }
    void TearDown() override {
        // Released before the base teardown so that the interface does not outlive the session it
        // was made in.
        if (objects.self != nullptr) objects.m()->release(objects.self);
        objects.self = nullptr;
        EngineMovieTest::TearDown();
    }
    // Reads the name through the member object's own services, so it tests which member the object
    // reaches. The value received belongs to this function, which copies the text out before
    // releasing it.
    std::string Name(void *member) {
        SnvValue v{};
        EXPECT_EQ(Of<SnvMemberServicesMethods>(member)->getProp(member, Sym("name"), &v), SNV_OK);
        char text[64] = {};
        EXPECT_EQ(ServiceStringToBuffer(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&v), text, sizeof text),
                  SNV_OK);
        ReleaseAndClearValue(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&v));
        return text;
    }
};

// The one slot used after the unknown slots. It fills the caller's structure, which has to be a
// ZemMemberRef although the parameter is untyped.
struct MemberIdentityMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *self, void *out);
};

TEST_F(MemberObjects, AMemberObjectForAPairReachesThatMember) {
    // If the library number were also 2, an implementation that confused the two numberings would
    // pass.
    ASSERT_NE(castLib, 2) << "the fixture needs the two numberings to differ";
    const int32_t pair[2] = {castLib, 5};
    void *member = nullptr;
    ASSERT_EQ(objects.m()->memberObject(objects.self, pair, &member), SNV_OK);
    ASSERT_NE(member, nullptr);
    // Its identity: the current movie, this session, absolute, the pair.
    void *identity = nullptr;
    const SnvGuid identityIid = GuidFromText("{AC40216A-0002-6071-0000-0800072C6326}");
    ASSERT_EQ(Of<SnvUnknownMethods>(member)->queryInterface(member, &identityIid, &identity), SNV_OK);
    ZemMemberRef ref{};
    ASSERT_EQ(Of<MemberIdentityMethods>(identity)->get(identity, &ref), SNV_OK);
    Release(identity);
    EXPECT_EQ(ref.movie, 0u);
    EXPECT_EQ(ref.owner, reinterpret_cast<uintptr_t>(movie->session));
    EXPECT_EQ(ref.absolute, 1u);
    EXPECT_EQ(ref.cast, static_cast<uint32_t>(castLib));
    EXPECT_EQ(ref.member, 5u);
    EXPECT_EQ(Name(member), "five");
    // Its services set what the member holds.
    SnvValue name{};
    ASSERT_TRUE(MakeStringFromCString(AnnexServiceContext(), "cinq", reinterpret_cast<ScriptValue *>(&name)));
    EXPECT_EQ(Of<SnvMemberServicesMethods>(member)->setProp(member, Sym("name"), &name), SNV_OK);
    // Setting the property does not take over the caller's value, so the string is released here.
    // The stored name is then read from the engine directly, not through the object that set it.
    ReleaseAndClearValue(AnnexServiceContext(), reinterpret_cast<ScriptValue *>(&name));
    // The engine's packed form has the library in the low half and the member number in the high
    // half: library 3 with member 5 would give 0x50003. The shift binds tighter than the or, so no
    // parentheses are needed.
    const uint32_t engineRef = static_cast<uint32_t>(castLib) | 5u << 16;
    char stored[16] = {};
    GetMemberName(GetMemberByRef(movie->session, engineRef), stored, sizeof stored);
    EXPECT_STREQ(stored, "cinq");
    int32_t back[2] = {-1, -1};
    ASSERT_EQ(objects.m()->pairOf(objects.self, member, back), SNV_OK);
    EXPECT_EQ(back[0], castLib);
    EXPECT_EQ(back[1], 5);
    Release(member);
}

TEST_F(MemberObjects, ThePairOfAMovieRelativeMemberObjectIsInTheEngineNumbering) {
    // A cast object's member objects name the movie's cast index (2), not the library.
    void *member = nullptr;
    // The third field is 0 where an absolute reference has 1, so the 2 that follows is read as the
    // movie's cast index and not as a library number.
    const ZemCastRef cast{0, reinterpret_cast<uintptr_t>(movie->session), 0, 2};
    ASSERT_EQ(CastMemberObjectOf(&cast, 2, &member), SNV_OK);
    EXPECT_EQ(Name(member), "two");
    int32_t pair[2] = {-1, -1};
    ASSERT_EQ(objects.m()->pairOf(objects.self, member, pair), SNV_OK);
    // The object was made with index 2, and the pair comes back with the library number. The
    // conversion is therefore done by pairOf.
    EXPECT_EQ(pair[0], castLib);
    EXPECT_EQ(pair[1], 2);
    // Made again from the pair, it is the same member.
    void *again = nullptr;
    ASSERT_EQ(objects.m()->memberObject(objects.self, pair, &again), SNV_OK);
    EXPECT_EQ(Name(again), "two");
    Release(again);
    Release(member);
    // An index the movie has no cast for names no library.
    const ZemCastRef none{0, reinterpret_cast<uintptr_t>(movie->session), 0, 9};
    // Making the object succeeds even though the movie has no ninth cast. The index is first
    // resolved when the pair is asked for, and that is where the failure shows, with both numbers
    // cleared.
    ASSERT_EQ(CastMemberObjectOf(&none, 2, &member), SNV_OK);
    EXPECT_EQ(objects.m()->pairOf(objects.self, member, pair), SNV_E_NO_CAST);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    Release(member);
}

TEST_F(MemberObjects, NothingButAMemberObjectHasAPair) {
    void *movieObject = nullptr;
    ASSERT_EQ(NewMovieObject(movie->record->player, &movieObject), SNV_OK);
    int32_t pair[2] = {7, 7};
    // A movie object is a valid interface object of the wrong kind, so the answer is a missing
    // interface and not a bad argument. The pair is cleared in either case.
    EXPECT_EQ(objects.m()->pairOf(objects.self, movieObject, pair), SNV_E_NO_INTERFACE);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    Release(movieObject);
    // The call before left zeros, so the marker is put back. Otherwise the next check could not
    // tell a cleared pair from an untouched one.
    pair[0] = pair[1] = 7;
    EXPECT_EQ(objects.m()->pairOf(objects.self, nullptr, pair), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(pair[0], 0);
    EXPECT_EQ(pair[1], 0);
    EXPECT_EQ(objects.m()->pairOf(objects.self, objects.self, nullptr), SNV_E_BAD_ARGUMENT);
    void *member = reinterpret_cast<void *>(1);
    EXPECT_EQ(objects.m()->memberObject(objects.self, nullptr, &member), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(member, nullptr);
    EXPECT_EQ(objects.m()->memberObject(objects.self, pair, nullptr), SNV_E_BAD_ARGUMENT);
}

// ---- sprite cursor -------------------------------------------------------------------------

class SpriteCursor : public EngineMovieTest {
protected:
    Iface<SnvSpriteCursorMethods> cursors;
    int32_t castLib = 0;
    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddMovieCast(movie->record, "One"), 1);
        ASSERT_EQ(AddMovieCast(movie->record, "Two"), 2);
        castLib = GetCastLibByMovieIndex(movie->record, 2)->number;
        Bitmap(3);
        Bitmap(4);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_SPRITE_CURSOR, &cursors), SNV_OK);
    }
    void TearDown() override {
        if (cursors.self != nullptr) cursors.m()->release(cursors.self);
        cursors.self = nullptr;
        EngineMovieTest::TearDown();
    }
    // A 16 by 16 bitmap member of depth 1.
    void Bitmap(int32_t n) {
        const uint32_t ref = static_cast<uint32_t>(castLib) | static_cast<uint32_t>(n) << 16;
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, ref, kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0,
                               nullptr),
                  1);
        // The bitmap's data is filled in by hand since no file stands behind the member. The
        // image, depth and rectangle have to agree, and the loaded flag marks the data as present.
        CastMember *m = GetMemberByRef(movie->session, ref);
        BitmapTypeData *d = BitmapDataOf(m);
        d->image = KvlImageNew(16, 16, 1);
        d->depth = 1;
        d->right = d->bottom = 16;
        m->flags |= kMemberLoaded;
    }
    ExecContext *Context() const { return movie->record->stage->holder.context; }
    // The sprite's cursor property as a script reads it: a number, or the
    // packed members of a member cursor.
    std::vector<int32_t> Read(int32_t channel) {
        // An integer gives one entry and a list gives one for each element. Any other type leaves
        // the vector empty, which matches none of the expected readings.
        ScriptValue v = IntegerValue(0);
        EXPECT_NE(SpecialSpriteProperty(Context(), channel, 0, Sym("cursor"), &v), 0);
        std::vector<int32_t> out;
        if (v.type == static_cast<uint32_t>(kValueInteger)) {
            out.push_back(static_cast<int32_t>(v.data));
        } else if (KvlHandle list = ValueHandle(v)) {
            for (int32_t i = 0; i < ListCount(list); ++i) out.push_back(static_cast<int32_t>(ListValues(list)[i].data));
        }
        // Released against the same context that produced the value, and only after the numbers
        // have been copied out of the list.
        ReleaseAndClearValue(&Context()->values, &v);
        return out;
    }
    // The halves are the other way round from the engine's reference: here the cast is high and
    // the member low, so member 3 gives 0x20003.
    int32_t Packed(int32_t member) const { return 2 << 16 | member; } // scripts name the movie's second cast 2
};

TEST_F(SpriteCursor, WhatIsSetIsWhatTheSpriteReads) {
    const int32_t ball[2] = {castLib, 3}, mask[2] = {castLib | 0x70000, 4}; // the high half is not looked at
    // The rows run in order and build on each other: the default follows a number on channel 1,
    // and a number follows a member cursor on channel 2. This shows that an earlier cursor is
    // fully replaced. The own column is 0 only for the default, -1.
    struct Row {
        const char *name;
        int32_t channel, number;
        const int32_t *member, *mask;
        std::vector<int32_t> read;
        uint8_t own;
    } rows[] = {
        {"ANumber", 1, 4, nullptr, nullptr, {4}, 1},
        {"TheDefault", 1, -1, nullptr, nullptr, {-1}, 0},
        {"AMember", 2, 0, ball, nullptr, {Packed(3)}, 1},
        {"AMemberAndItsMask", 2, 0, ball, mask, {Packed(3), Packed(4)}, 1},
        {"ANumberAfterAMember", 2, 200, nullptr, nullptr, {200}, 1},
        {"AMaskAlone", 3, 2, nullptr, mask, {2}, 1}, // a mask without a member names no member cursor
    };
    for (const Row &row : rows) {
        EXPECT_EQ(cursors.m()->setCursor(cursors.self, row.channel, row.number, row.member, row.mask), SNV_OK)
            << row.name;
        EXPECT_EQ(Read(row.channel), row.read) << row.name;
        EXPECT_EQ(movie->record->stage->ownCursor[row.channel], row.own) << row.name;
    }
}

TEST_F(SpriteCursor, AMemberThatCannotBeACursorGivesTheArrow) {
    // No member 9 was created in this cast. The call still succeeds and the sprite ends up with
    // the default cursor, which does not count as its own.
    const int32_t missing[2] = {castLib, 9};
    EXPECT_EQ(cursors.m()->setCursor(cursors.self, 1, 0, missing, nullptr), SNV_OK);
    EXPECT_EQ(Read(1), std::vector<int32_t>{-1});
    EXPECT_EQ(movie->record->stage->ownCursor[1], 0);
}

TEST_F(SpriteCursor, TheStageAndChannelsOutsideTheScore) {
    EXPECT_EQ(cursors.m()->setCursor(cursors.self, 0, 3, nullptr, nullptr), SNV_OK);
    EXPECT_EQ(Read(0), std::vector<int32_t>{3}) << "channel 0 is the whole stage";
    // Channels beyond either end of the score are ignored and reported as success, so a caller
    // cannot learn from the result that nothing was set.
    EXPECT_EQ(cursors.m()->setCursor(cursors.self, 1001, 3, nullptr, nullptr), SNV_OK);
    EXPECT_EQ(cursors.m()->setCursor(cursors.self, -1, 3, nullptr, nullptr), SNV_OK);
    // Without a current movie nothing is set, and nothing fails.
    PopContext(&frame);
    pushed = false;
    EXPECT_EQ(cursors.m()->setCursor(cursors.self, 1, 4, nullptr, nullptr), SNV_OK);
    // The context is put back before the cursor is read. Channel 1 then still has its initial 0,
    // not the 4 that was passed while no movie was current.
    PushMovieContext(&frame, ScorePlayerOfMovie(movie));
    pushed = true;
    EXPECT_EQ(Read(1), std::vector<int32_t>{0});
}

// ---- net download --------------------------------------------------------------------------

// A net service of the test's: its idle turn answers what it is told.
struct FakeNet {
    // The engine is handed the address of this member, while the functions below ignore their self
    // argument and work on the one global. There can be only one such service at a time.
    ZemNetService service;
    int32_t refs = 0;
    int32_t idles = 0;
    uint32_t idleAnswer = 1;
} g_net;
uint32_t NetQuery(ZemNetService *, const ZemGuid *, void **out) {
    *out = nullptr;
    return kZemNotImplemented;
}
uint32_t NetAddRef(ZemNetService *) { return static_cast<uint32_t>(++g_net.refs); }
uint32_t NetRelease(ZemNetService *) { return static_cast<uint32_t>(--g_net.refs); }
uint32_t NetClose(ZemNetService *, uint32_t *) { return kZemOk; }
// Counts the turn whatever the answer is, so a test can compare the number of idle turns with the
// number of hook calls.
uint32_t NetIdle(ZemNetService *, uint32_t *) {
    ++g_net.idles;
    return g_net.idleAnswer;
}
// The empty braces leave what lies between release and close null, so this service suits only
// paths that do not call there.
const ZemNetServiceMethods kNetMethods = {NetQuery, NetAddRef, NetRelease, {}, NetClose, NetIdle};
uint32_t MakeNet(const ZemGuid *iid, void **out) {
    *out = nullptr;
    if (!ZemSameGuid(iid, &kNetServiceInterface)) return kZemNotImplemented;
    // Set each time the service is made, because the reset in SetUp assigns a fresh FakeNet and
    // wipes the pointer.
    g_net.service.methods = &kNetMethods;
    ++g_net.refs;
    *out = &g_net.service;
    return kZemOk;
}

// The Annex's callback interface, counted.
ServiceObject g_callback{&kServiceMethods, 0};

// A source that names itself, as a named stream does through slot 19.
struct Source {
    const SnvNamedStreamMethods *methods;
    std::string name;
};
// snprintf cuts the name to the caller's size and ends it with a NUL, so a short buffer is filled
// but not overrun.
SnvResult SourceName(void *self, char *buffer, uint32_t size) {
    std::snprintf(buffer, size, "%s", static_cast<Source *>(self)->name.c_str());
    return SNV_OK;
}
// The table starts with all its slots null and only the four that are needed are filled. The
// reference functions answer a constant 1 because the source is a member of the fixture and does
// not live by its count.
const SnvNamedStreamMethods kSourceMethods = [] {
    SnvNamedStreamMethods m{};
    m.queryInterface = ServiceQuery;
    m.addRef = [](void *) -> uint32_t { return 1; };
    m.release = [](void *) -> uint32_t { return 1; };
    m.name = SourceName;
    return m;
}();

// What the host's net-wait hook saw, and what it answers.
struct WaitCall {
    std::string path;
    void *stream;
    // Both the address and the value behind it are recorded: the address shows whether the calls
    // share one word, and the value shows whether it kept what the previous call wrote.
    intptr_t *hostWord;
    intptr_t hostValue;
};
struct HostWait {
    std::vector<WaitCall> calls;
    std::vector<int32_t> answers; // one per call; 0 once they run out
    int32_t lastError = 0;        // written through the error pointer when the stream is null
} g_wait;
int32_t WaitHook(const FileSpec *spec, void *stream, int32_t *error, intptr_t *hostWord) {
    // Chosen before the call is recorded, while the number of earlier calls is still this call's
    // index. With answers 1, 1, 0 the third call reads index 2 and answers 0. Recording first
    // would shift every answer by one.
    const int32_t answer = g_wait.calls.size() < g_wait.answers.size() ? g_wait.answers[g_wait.calls.size()] : 0;
    g_wait.calls.push_back({spec != nullptr ? spec->path : "", stream, hostWord, hostWord != nullptr ? *hostWord : -1});
    // Incremented after its value was recorded, so successive calls of one download see 0, 1, 2 if
    // the engine passes the same word and leaves it alone.
    if (hostWord != nullptr) ++*hostWord; // the host's own word, kept between calls
    // A null stream marks the last turn of a download, and only then is an error reported back.
    if (stream == nullptr && error != nullptr) *error = g_wait.lastError;
    return answer;
}
int32_t g_pollAnswer = 0;
int32_t PollHook(void) { return g_pollAnswer; }

class NetDownload : public EngineMovieTest {
protected:
    Iface<SnvNetDownloadMethods> download;
    Source source{&kSourceMethods, "http://127.0.0.1:1/movie.dir"};
    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        // These records are globals that outlive a test, so counts, answers and the recorded calls
        // are cleared before each one.
        g_net = FakeNet{};
        g_wait = HostWait{};
        g_callback.refs = 0;
        g_pollAnswer = 0;
        ASSERT_EQ(MakePlayerInterface(SNV_IID_NET_DOWNLOAD, &download), SNV_OK);
    }
    void TearDown() override {
        if (download.self != nullptr) download.m()->release(download.self);
        download.self = nullptr;
        EngineMovieTest::TearDown();
        // Done after the base teardown and for every test, including those that registered no
        // class. It keeps the test's net service from reaching a test that expects none.
        ZemRegistryRemoveClass(&kNetServiceClass);
        KvlTestClockOff();
    }
    // Left out of SetUp because some tests depend on this service being absent. It has to be
    // called before Start, which needs a net service to succeed.
    void OfferNetService() {
        ASSERT_EQ(ZemRegistryAddEntry(&kNetServiceClass, &kNetServiceInterface, &MakeNet, nullptr), kZemOk);
    }
    // The hook is stored as a plain word in the player's host record, so the compiler does not
    // check its signature. It has to match what the engine calls.
    void OfferWaitHook() { HostRecordOf(&player)->word[HR_WAIT_SERVICE] = reinterpret_cast<SnvWord>(&WaitHook); }
    const SnvNetDownloadMethods *m() const { return download.m(); }
    int32_t Start() { return m()->start(download.self, &g_callback, &source); }
    int32_t Poll() { return m()->poll(download.self); }
    SnvResult Finish(SnvResult r = SNV_OK) { return m()->finish(download.self, r); }
};

TEST_F(NetDownload, WithoutANetServiceNothingStartsAndTheReasonIsTheResult) {
    EXPECT_EQ(m()->third(download.self), SNV_OK);
    // Offered even though nothing can start, so that the empty call list below means the hook was
    // passed over and not merely missing.
    OfferWaitHook();
    EXPECT_EQ(Start(), 0);
    EXPECT_EQ(g_callback.refs, 0) << "nothing was kept";
    EXPECT_EQ(Poll(), 0);
    // Finish was given success, so it answers with the reason the start failed. A failure passed
    // in, as in the last line of the test, is returned in its place.
    EXPECT_EQ(Finish(), SNV_E_NO_NET_SERVICE);
    EXPECT_TRUE(g_wait.calls.empty()) << "a download not started has no last turn";
    EXPECT_EQ(Finish(0x80040123u), 0x80040123u) << "a result given is the answer";
}

TEST_F(NetDownload, TheEnginesNetServiceCarriesItWhileTheBytesArrive) {
    std::vector<uint8_t> body(60000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7);
    packages::TestServer server({{"/movie.dir", body}}, 2048);
    source.name = server.Url("/movie.dir");
    // The Annex's stream holds the transfer; the download is carried by it.
    std::string why;
    // Opened before Start. The test registers no net service of its own here, so the 1 from Start
    // has to come from the engine's.
    NetFetch *fetch = NetFetchOpen(source.name.c_str(), &why);
    ASSERT_NE(fetch, nullptr) << why;
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(g_callback.refs, 1) << "the callback is held while the download runs";
    int32_t polls = 0;
    // A time limit makes a stalled transfer fail the checks below instead of hanging the run. The
    // steady clock is not moved by changes to the system time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (Poll() != 0 && std::chrono::steady_clock::now() < until) ++polls;
    // The loop can also end on the time limit, so this check tells a finished transfer from one
    // that was given up on.
    EXPECT_EQ(NetFetchState(fetch), kNetFetchDone);
    EXPECT_EQ(NetFetchArrived(fetch, body.size()), body.size());
    EXPECT_EQ(Poll(), 0) << "over";
    EXPECT_EQ(Finish(), SNV_OK);
    EXPECT_EQ(g_callback.refs, 0);
    NetFetchRelease(fetch);
}

TEST_F(NetDownload, TheHostsHookDecidesWhetherItStillRuns) {
    OfferNetService();
    OfferWaitHook();
    // One answer for each of the first three polls. The fourth poll finds the download already
    // stopped and does not reach the hook, so only three calls are recorded.
    g_wait.answers = {1, 1, 0};
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(Poll(), 1);
    EXPECT_EQ(Poll(), 1);
    EXPECT_EQ(Poll(), 0);
    EXPECT_EQ(Poll(), 0) << "no turn once it has stopped";
    ASSERT_EQ(g_wait.calls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_wait.calls[i].path, source.name) << i;
        EXPECT_EQ(g_wait.calls[i].stream, &g_callback) << i;
        EXPECT_EQ(g_wait.calls[i].hostWord, g_wait.calls[0].hostWord) << "one word for the download";
        EXPECT_EQ(g_wait.calls[i].hostValue, static_cast<intptr_t>(i)) << "the host's word is kept";
    }
    // One more than the hook's three calls, so the idle turns do not depend on the hook being
    // called.
    EXPECT_EQ(g_net.idles, 4) << "each turn gives the net service its idle turn first";
    // The last turn names no callback; its error is the answer.
    g_wait.lastError = 0x0BAD;
    // Finish was passed success, yet the error written by the hook in the last turn becomes the
    // result. That turn is the fourth call, past the end of the listed answers.
    EXPECT_EQ(Finish(), 0x0BADu);
    ASSERT_EQ(g_wait.calls.size(), 4u);
    EXPECT_EQ(g_wait.calls[3].stream, nullptr);
    EXPECT_EQ(g_callback.refs, 0);
}

TEST_F(NetDownload, AnInterruptStopsItWithItsOwnResult) {
    OfferNetService();
    // Both rows use the same download object, so the second also shows that it can start again
    // after an interrupted run was finished.
    struct Row {
        const char *name;
        bool sessionFlag;
        int32_t poll;
    } rows[] = {{"TheSessionsInterruptFlag", true, 0}, {"TheUsersKeyOrClick", false, 1}};
    HostRecordOf(&player)->word[HR_EVENT_POLL] = reinterpret_cast<SnvWord>(&PollHook);
    // With the test clock on, time moves only when the test advances it. Whether the interrupt
    // check is due then does not depend on the speed of the machine.
    KvlTestClockOn(1000000);
    for (const Row &row : rows) {
        ASSERT_EQ(Start(), 1) << row.name;
        // In the second row this has real weight, because the first row set the flag to 1 and did
        // not clear it.
        EXPECT_EQ(movie->session->loadInterrupted, 0) << "a start clears the flag";
        KvlTestClockAdvance(100);
        g_pollAnswer = 0;
        EXPECT_EQ(Poll(), 1) << row.name << ": nothing interrupts yet";
        if (row.sessionFlag) movie->session->loadInterrupted = 1;
        g_pollAnswer = row.poll;
        KvlTestClockAdvance(100); // past the interrupt check's interval
        EXPECT_EQ(Poll(), 0) << row.name;
        EXPECT_EQ(Finish(), SNV_E_NET_INTERRUPTED) << row.name;
        EXPECT_EQ(g_callback.refs, 0) << row.name;
    }
    // Clears the flag directly, so that the teardown does not run in a session still marked as
    // interrupted.
    movie->session->loadInterrupted = 0;
}

TEST_F(NetDownload, AStartEndsTheDownloadStillAttached) {
    OfferNetService();
    OfferWaitHook();
    // Last turns use up answers too: the first poll, the first download's end, the second poll and
    // the second download's end make four.
    g_wait.answers = {1, 1, 1, 1};
    ServiceObject second{&kServiceMethods, 0};
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(Poll(), 1);
    // Starting over on the same object ends the first download before the second callback is held,
    // with no Finish from the caller. The null source is accepted.
    ASSERT_EQ(m()->start(download.self, &second, nullptr), 1);
    ASSERT_EQ(g_wait.calls.size(), 2u);
    EXPECT_EQ(g_wait.calls[1].stream, nullptr) << "the first one's last turn";
    EXPECT_EQ(g_callback.refs, 0);
    EXPECT_EQ(second.refs, 1);
    EXPECT_EQ(Poll(), 1);
    EXPECT_EQ(g_wait.calls.back().path, "") << "a download without a source has no location";
    // The hook's error stays 0 in this test, so the last turn leaves the success passed in as the
    // result.
    EXPECT_EQ(Finish(), SNV_OK);
    EXPECT_EQ(second.refs, 0);
}

TEST_F(NetDownload, AReleaseDuringADownloadEndsItFirst) {
    OfferNetService();
    OfferWaitHook();
    g_wait.answers = {1, 1};
    ASSERT_EQ(Start(), 1);
    EXPECT_EQ(Poll(), 1);
    // Taken while the download is running, so the drop by exactly one shows that ending it left no
    // other interface object behind.
    const int32_t liveBefore = LiveInterfaceCount();
    download.m()->release(download.self);
    // The only reference is gone, so the pointer is cleared to keep TearDown from releasing the
    // object again.
    download.self = nullptr;
    EXPECT_EQ(LiveInterfaceCount(), liveBefore - 1);
    ASSERT_EQ(g_wait.calls.size(), 2u);
    EXPECT_EQ(g_wait.calls[1].stream, nullptr) << "the last turn came before the object went";
    EXPECT_EQ(g_callback.refs, 0);
}

TEST_F(NetDownload, ASessionThatClosesEndsItsDownloads) {
    OfferNetService();
    OfferWaitHook();
    // No poll is made before the session closes, so the single hook call recorded below can only
    // be the last turn forced by the close.
    g_wait.answers = {1};
    ASSERT_EQ(Start(), 1);
    // The session is closed by hand while the download object is still held. The object outlives
    // its session here and is released only in TearDown.
    PopContext(&frame);
    pushed = false;
    MovieInstanceDispose(&instance, 0);
    movie = nullptr;
    CloseSession(&session);
    EXPECT_EQ(g_callback.refs, 0) << "ended when the session closed";
    ASSERT_EQ(g_wait.calls.size(), 1u);
    EXPECT_EQ(g_wait.calls[0].stream, nullptr);
    // Nothing is left that reaches the session.
    EXPECT_EQ(Poll(), 0);
    // The download has already ended, so Finish answers the success it was given and makes no
    // second last turn.
    EXPECT_EQ(Finish(), SNV_OK);
    EXPECT_EQ(g_wait.calls.size(), 1u);
}

} // namespace
