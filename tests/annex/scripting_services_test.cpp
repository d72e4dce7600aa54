// What an Annex reaches through the player object's scripting and host
// services, and the player services that take a movie object or a chunk
// file: the tokenizer on a reader the Annex holds, the host hooks handed
// on, file records and the file-access hook, the urlAdmin value, the
// movie's tempo, play state and loop, chunk enumeration and key tables.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "core/movie_ops.h"
#include "core/tick_driver.h"
#include "parlo/values/symbols.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/scripting_services.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "tests/annex/annex_fixture.h"

namespace {

// The type of `out` picks the method table, but nothing ties it to `iid`, so each caller must pair
// the right id with the right `Methods` type.
template <typename Methods> SnvResult Make(const SnvGuid &iid, Iface<Methods> *out) {
    return MakePlayerInterface(iid, out);
}

// What the host hooks were called with: {word, arguments...}.
std::vector<std::vector<uintptr_t>> g_hookCalls;
// Each hook returns the index of the host word that Open puts it in and records the same number
// first. A test can then tell which hook ran and that its result came back through the service
// unchanged.
SnvResult Hook70(uintptr_t a, uintptr_t b) {
    g_hookCalls.push_back({70, a, b});
    return 70;
}
SnvResult Hook71(uintptr_t a) {
    g_hookCalls.push_back({71, a});
    return 71;
}
SnvResult Hook72(uintptr_t a, uintptr_t b) {
    g_hookCalls.push_back({72, a, b});
    return 72;
}
SnvResult Hook73(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) {
    g_hookCalls.push_back({73, a, b, c, d});
    return 73;
}
SnvResult Hook74(uintptr_t a) {
    g_hookCalls.push_back({74, a});
    return 74;
}

// Three frames on a small stage.
FixtureMovie SmallMovie() {
    // No members are set here; a test that needs one adds it to the returned copy before writing
    // the file.
    FixtureMovie m;
    m.frames = 3;
    m.stageBottom = 24;
    m.stageRight = 32;
    m.depth = 32;
    m.channels = 2;
    return m;
}

// The fixture opens nothing by itself. Each test calls Open first because the session flags and
// the presence of host hooks differ between tests, and TearDown then takes down whatever Open got
// as far as making.
class AnnexServices : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    void *movieObject = nullptr;
    // Taken after the movie instance exists and just before the fixture's movie object is made, so
    // TearDown must reach the same number once that object is released. An interface that a test
    // leaves unreleased shows up there as a difference.
    int32_t liveBefore = 0;

    // This returns void because GoogleTest's ASSERT macros need that. A failed one leaves Open but
    // not the test that called it.
    void Open(uint32_t flags = 0, bool hooks = true) {
        // Zero-initialised, so with `hooks` false words 70 to 74 stay zero, which is the state
        // MissingHostHooksAnswerNotImplemented relies on.
        HostRecord host{};
        if (hooks) {
            host.word[70] = reinterpret_cast<SnvWord>(&Hook70);
            host.word[71] = reinterpret_cast<SnvWord>(&Hook71);
            host.word[72] = reinterpret_cast<SnvWord>(&Hook72);
            host.word[73] = reinterpret_cast<SnvWord>(&Hook73);
            host.word[74] = reinterpret_cast<SnvWord>(&Hook74);
        }
        // The record is a global shared by the tests of this process, so calls left by an earlier
        // test would spoil the comparison.
        g_hookCalls.clear();
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, flags), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ASSERT_NE(movie, nullptr);
        liveBefore = LiveInterfaceCount();
        // The object is made on the ScorePlayer belonging to `movie`, not on the EngineMovie
        // itself; tests that check identity compare against ScorePlayerOfMovie for the same
        // reason.
        ASSERT_EQ(NewMovieObject(ScorePlayerOfMovie(movie), &movieObject), SNV_OK);
    }
    // The order matters: the movie object goes first, then the interfaces are counted while the
    // instance is still alive, as it was when `liveBefore` was taken. After that the instance,
    // session and player go in the reverse of the order in which Open made them. The Iface locals
    // of the test body have already been destroyed by now.
    void TearDown() override {
        if (movieObject != nullptr) static_cast<SnvUnknown *>(movieObject)->methods->release(movieObject);
        movieObject = nullptr;
        EXPECT_EQ(LiveInterfaceCount(), liveBefore);
        // The hook outlives the interface it was installed through. Without this reset a refusal
        // of /tmp paths could reach later tests, which keep their movie files there.
        ResetAnnexFileAccessHook();
        // A non-null `movie` also stands for "the instance still needs disposing". A test that
        // disposes the instance itself must set it to null, as
        // CurrentMovieObjectOfThePlayerProperties does.
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        // The word is still zero if Open stopped before the session was opened, and then there is
        // nothing to close.
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
    }
};

// ---- the tokenizer ---------------------------------------------------------------------

TEST_F(AnnexServices, TokensOfATextInTheMoviesReading) {
    Open();
    Iface<SnvScriptingServicesMethods> s;
    ASSERT_EQ(Make(SNV_IID_SCRIPTING_SERVICES, &s), SNV_OK);
    const SnvScriptingServicesMethods *m = s.m();
    // The text has a double blank, a comment and a carriage return as its line end, so the reads
    // below cross each of these.
    static const char kText[] = "put  x + 12 -- a comment\rnext line";
    SnvTokenReader reader;
    ASSERT_EQ(m->readerOnBuffer(s.self, &reader, kText, static_cast<int32_t>(std::strlen(kText))), SNV_OK);
    // Reads one token and moves the reader on. The buffer starts as "stale" so that a call which
    // answers SNV_OK without writing a token fails the comparison.
    auto next = [&]() {
        char token[64] = "stale";
        int32_t kind = -1;
        EXPECT_EQ(m->readToken(s.self, movieObject, &reader, token, sizeof token, &kind), SNV_OK);
        return std::string(token);
    };
    EXPECT_EQ(next(), "put");
    EXPECT_EQ(next(), "x");
    EXPECT_EQ(next(), "+");
    EXPECT_EQ(next(), "12");
    // The rest of the line (the comment) is skipped.
    ASSERT_EQ(m->skipToEndOfLine(s.self, movieObject, &reader), SNV_OK);
    // After this the reader stands at the "n" of "next"; the comment and the line end are behind
    // it.
    ASSERT_EQ(m->skipBlanks(s.self, movieObject, &reader), SNV_OK);
    char name[8] = "stale";
    int32_t length = -1;
    ASSERT_EQ(m->scanIdentifier(s.self, movieObject, &reader, name, sizeof name, &length), SNV_OK);
    EXPECT_STREQ(name, "next");
    EXPECT_EQ(length, 4);
    int32_t atEnd = -1;
    // This takes no movie object, unlike the scanning calls. It gives 0 while "line" is still
    // unread and 1 once that token has been taken.
    ASSERT_EQ(m->atEnd(s.self, &reader, &atEnd), SNV_OK);
    EXPECT_EQ(atEnd, 0);
    EXPECT_EQ(next(), "line");
    ASSERT_EQ(m->atEnd(s.self, &reader, &atEnd), SNV_OK);
    EXPECT_EQ(atEnd, 1);
}

TEST_F(AnnexServices, ATokenIsCutToTheBufferAndAHandleTextIsRead) {
    Open();
    Iface<SnvScriptingServicesMethods> s;
    ASSERT_EQ(Make(SNV_IID_SCRIPTING_SERVICES, &s), SNV_OK);
    const SnvScriptingServicesMethods *m = s.m();
    static const char kText[] = "longidentifier short";
    // The handle gets the 20 characters and no terminator, so the end of the text can only come
    // from the size of the handle.
    KvlHandle text = KvlNewHandle(sizeof kText - 1);
    ASSERT_NE(text, nullptr);
    std::memcpy(KvlHandleData(text), kText, sizeof kText - 1);
    SnvTokenReader reader;
    ASSERT_EQ(m->readerOnHandle(s.self, &reader, text), SNV_OK);
    char token[8];
    // The fill makes a write beyond the given size visible: the call below is told 5 although the
    // array has 8 bytes.
    std::memset(token, 'x', sizeof token);
    int32_t kind = 0;
    // A size of 5 leaves room for four characters and the terminator, so "longidentifier" arrives
    // as "long".
    ASSERT_EQ(m->readToken(s.self, movieObject, &reader, token, 5, &kind), SNV_OK);
    EXPECT_STREQ(token, "long");
    EXPECT_EQ(token[5], 'x'); // nothing past the size given
    char name[4];
    int32_t length = 0;
    // The cut token was still consumed whole, so this scan finds "short" and not the remaining
    // "identifier". A size of 4 gives "sho", while `length` reports the full 5; comparing it with
    // the buffer size tells a caller that the name was cut.
    ASSERT_EQ(m->scanIdentifier(s.self, movieObject, &reader, name, sizeof name, &length), SNV_OK);
    EXPECT_STREQ(name, "sho");
    EXPECT_EQ(length, 5);
    // The test made the handle and disposes it, but only after the last scan through the reader
    // set on it.
    KvlDisposeHandle(text);
}

TEST_F(AnnexServices, ScansRefuseAMissingMovieOrADamagedReader) {
    Open();
    Iface<SnvScriptingServicesMethods> s;
    ASSERT_EQ(Make(SNV_IID_SCRIPTING_SERVICES, &s), SNV_OK);
    const SnvScriptingServicesMethods *m = s.m();
    SnvTokenReader reader;
    ASSERT_EQ(m->readerOnBuffer(s.self, &reader, "abc", 3), SNV_OK);
    char token[16] = "stale";
    // Non-zero beforehand, so the check for 0 proves that a refused call clears its outputs.
    int32_t kind = 9;
    // No movie, and an interface that is not a movie object's.
    EXPECT_EQ(m->readToken(s.self, nullptr, &reader, token, sizeof token, &kind), SNV_E_BAD_ARGUMENT);
    EXPECT_STREQ(token, "");
    EXPECT_EQ(kind, 0);
    // `s.self` is a live interface, only not a movie object's, so the refusal has to come from
    // checking what kind of object was passed and not just from a null test.
    EXPECT_EQ(m->skipBlanks(s.self, s.self, &reader), SNV_E_BAD_ARGUMENT);
    // A movie object whose movie is none.
    void *empty = nullptr;
    ASSERT_EQ(NewMovieObject(nullptr, &empty), SNV_OK);
    // The object itself is valid here, so the answer is that no movie is open, not that the
    // argument is bad.
    EXPECT_EQ(m->skipToEndOfLine(s.self, empty, &reader), SNV_E_NO_MOVIE_OPEN);
    // Without this release the count in TearDown would be one too high.
    static_cast<SnvUnknown *>(empty)->methods->release(empty);
    // A reader whose counts are damaged is not read.
    SnvTokenReader damaged = reader;
    // Every byte is overwritten on a copy, so the good reader stays usable for the last read of
    // this test.
    std::memset(&damaged, 0xFF, sizeof damaged);
    EXPECT_EQ(m->readToken(s.self, movieObject, &damaged, token, sizeof token, &kind), SNV_E_BAD_ARGUMENT);
    int32_t atEnd = 0;
    EXPECT_EQ(m->atEnd(s.self, nullptr, &atEnd), SNV_E_BAD_ARGUMENT);
    // A refused call reports the end as reached, so a loop that tests only `atEnd` still stops.
    EXPECT_EQ(atEnd, 1);
    // Both refusals must leave `reader` as it was. The final read still gets "abc" from the start,
    // which also shows that the refused scans above consumed nothing.
    EXPECT_EQ(m->readerOnBuffer(s.self, &reader, nullptr, 3), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->readerOnBuffer(s.self, &reader, "abc", -1), SNV_E_BAD_ARGUMENT);
    // The reader still reads once the movie is given.
    ASSERT_EQ(m->readToken(s.self, movieObject, &reader, token, sizeof token, &kind), SNV_OK);
    EXPECT_STREQ(token, "abc");
}

TEST_F(AnnexServices, HostHooksGetTheSlotsArguments) {
    Open();
    Iface<SnvScriptingServicesMethods> s;
    ASSERT_EQ(Make(SNV_IID_SCRIPTING_SERVICES, &s), SNV_OK);
    const SnvScriptingServicesMethods *m = s.m();
    // None of the hook slots takes a session, so the test makes its own session the current one
    // while it calls them.
    SessionContextScope scope(&session);
    // The slots are called out of numerical order and with the arguments 1 to 10 used once each,
    // so a slot wired to the wrong hook or a swapped argument changes the recorded list.
    EXPECT_EQ(m->hostHook74(s.self, 1), 74u);
    EXPECT_EQ(m->hostHook71(s.self, 2), 71u);
    EXPECT_EQ(m->hostHook72(s.self, 3, 4), 72u);
    EXPECT_EQ(m->hostHook73(s.self, 5, 6, 7, 8), 73u);
    EXPECT_EQ(m->hostHook70(s.self, 9, 10), 70u);
    const std::vector<std::vector<uintptr_t>> expected = {{74, 1}, {71, 2}, {72, 3, 4}, {73, 5, 6, 7, 8}, {70, 9, 10}};
    EXPECT_EQ(g_hookCalls, expected);
    // The reserved slots do not all answer alike: 13 and 14 report success, while 17 reports that
    // it is not implemented.
    EXPECT_EQ(m->reserved13(s.self), SNV_OK);
    EXPECT_EQ(m->reserved14(s.self), SNV_OK);
    EXPECT_EQ(m->reserved17(s.self), SNV_E_SERVICE_NOT_IMPLEMENTED);
}

TEST_F(AnnexServices, MissingHostHooksAnswerNotImplemented) {
    // The session is the usual one, but host words 70 to 74 are zero. Each slot must then answer
    // with an error instead of calling through an empty word.
    Open(0, false);
    Iface<SnvScriptingServicesMethods> s;
    ASSERT_EQ(Make(SNV_IID_SCRIPTING_SERVICES, &s), SNV_OK);
    const SnvScriptingServicesMethods *m = s.m();
    SessionContextScope scope(&session);
    EXPECT_EQ(m->hostHook74(s.self, 1), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(m->hostHook71(s.self, 1), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(m->hostHook72(s.self, 1, 2), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(m->hostHook73(s.self, 1, 2, 3, 4), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_EQ(m->hostHook70(s.self, 1, 2), SNV_E_SERVICE_NOT_IMPLEMENTED);
    EXPECT_TRUE(g_hookCalls.empty());
}

// ---- host services ---------------------------------------------------------------------

void SetSpecPath(uint8_t *spec, const char *path) {
    FileSpec f;
    ASSERT_TRUE(KvlFileSpecSet(&f, SNV_LOCATION_LOCAL, path));
    // The paths in the record are raw bytes that hold a whole FileSpec, so the spec is copied in
    // as bytes. The target must have room for sizeof(FileSpec).
    std::memcpy(spec, &f, sizeof f);
}

TEST_F(AnnexServices, FileRecordPathsByWhich) {
    Open();
    Iface<SnvHostServicesMethods> h;
    ASSERT_EQ(Make(SNV_IID_HOST_SERVICES, &h), SNV_OK);
    const SnvHostServicesMethods *m = h.m();
    SnvFileRecord record{};
    SetSpecPath(record.original, "/a/original");
    SetSpecPath(record.chosen, "/b/chosen");
    SetSpecPath(record.suggested, "/c/suggested");
    // The selector does not follow the order in which the paths were set above: 1 is the original,
    // 2 the suggested and 3 the chosen path. With 0 and 4 the call still answers SNV_OK but leaves
    // the buffer alone, so a caller must fill it beforehand to notice.
    struct Row {
        int32_t which;
        const char *path;
    } rows[] = {{1, "/a/original"}, {2, "/c/suggested"}, {3, "/b/chosen"}, {0, "untouched"}, {4, "untouched"}};
    for (const Row &row : rows) {
        // The call is given no buffer size. The caller has to provide these 262 bytes, enough for
        // 261 characters and the terminator.
        char path[262] = "untouched";
        EXPECT_EQ(m->getFileRecordPath(h.self, &record, row.which, path), SNV_OK);
        EXPECT_STREQ(path, row.path) << row.which;
    }
    // A spec whose path fills its bytes without a terminator is cut, not overread.
    std::memset(record.original + 8, 'p', 280);
    char path[262];
    EXPECT_EQ(m->getFileRecordPath(h.self, &record, 1, path), SNV_OK);
    // 280 bytes of "p" were written, and 262 minus the terminator leaves 261 of them.
    EXPECT_EQ(std::strlen(path), 261u);

    // Setting a path writes the chosen spec and raises `chosenFlag`. Setting null only lowers the
    // flag: the old path "/d/new" can still be read with selector 3, so the flag and not the path
    // tells whether a choice holds.
    ASSERT_EQ(m->setFileRecordPath(h.self, &record, "/d/new"), SNV_OK);
    EXPECT_EQ(record.chosenFlag, 1u);
    ASSERT_EQ(m->getFileRecordPath(h.self, &record, 3, path), SNV_OK);
    EXPECT_STREQ(path, "/d/new");
    ASSERT_EQ(m->setFileRecordPath(h.self, &record, nullptr), SNV_OK);
    EXPECT_EQ(record.chosenFlag, 0u);
    ASSERT_EQ(m->getFileRecordPath(h.self, &record, 3, path), SNV_OK);
    EXPECT_STREQ(path, "/d/new");
}

TEST_F(AnnexServices, LocateFileRecordFindsWhatIsThere) {
    Open();
    Iface<SnvHostServicesMethods> h;
    ASSERT_EQ(Make(SNV_IID_HOST_SERVICES, &h), SNV_OK);
    const SnvHostServicesMethods *m = h.m();
    SnvFileRecord record{};
    // The value 7 is neither answer, so the 0 below must have been written by the call. A file
    // that is not there is reported through `found`, not through the result.
    int32_t found = 7;
    ASSERT_EQ(m->locateFileRecord(h.self, &record, "/no/such/file", &found), SNV_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(record.chosenFlag, 0u);
    const std::string sample = SampleAnnexPath();
    ASSERT_EQ(m->locateFileRecord(h.self, &record, sample.c_str(), &found), SNV_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(record.chosenFlag, 1u);
    char path[262];
    ASSERT_EQ(m->getFileRecordPath(h.self, &record, 3, path), SNV_OK);
    EXPECT_EQ(path, sample);
    // Without a path the chosen one is where the search starts.
    record.chosenFlag = 0;
    // The flag was lowered just before, while the chosen spec still holds the sample path from the
    // previous search. The 1 below can therefore only come from this call.
    ASSERT_EQ(m->locateFileRecord(h.self, &record, nullptr, &found), SNV_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(record.chosenFlag, 1u);
}

TEST_F(AnnexServices, SafePlayerFileRecordsFindNothing) {
    Open(SNV_OPEN_SAFE_PLAYER);
    Iface<SnvHostServicesMethods> h;
    ASSERT_EQ(Make(SNV_IID_HOST_SERVICES, &h), SNV_OK);
    // Makes the session that was opened with the safe player flag the current one for the search.
    SessionContextScope scope(&session);
    SnvFileRecord record{};
    int32_t found = 7;
    const std::string sample = SampleAnnexPath();
    // This is the same sample file that LocateFileRecordFindsWhatIsThere does find. Under the safe
    // player flag the call still succeeds but reports nothing found and leaves the record without
    // a choice.
    ASSERT_EQ(h.m()->locateFileRecord(h.self, &record, sample.c_str(), &found), SNV_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(record.chosenFlag, 0u);
}

// Counts the calls to both hooks below; a test must set it to zero before using it.
int g_hookAsked = 0;
// Only the target decides, never the source. Five characters are compared, so "/tmp/x" is refused
// with 0 and "/home/x" gets a non-zero answer, which allows it.
uint8_t RefuseTmp(const void *, const void *to) {
    ++g_hookAsked;
    return std::strncmp(static_cast<const FileSpec *>(to)->path, "/tmp/", 5) == 0 ? 0 : 0x101; // low byte 1
}
uint8_t AllowAll(const void *, const void *) {
    ++g_hookAsked;
    return 1;
}

TEST_F(AnnexServices, AFileAccessHookRefusesMoreButNeverAllowsMore) {
    Open();
    Iface<SnvHostServicesMethods> h;
    ASSERT_EQ(Make(SNV_IID_HOST_SERVICES, &h), SNV_OK);
    FileSpec local, tmp, net;
    ASSERT_TRUE(KvlFileSpecSet(&local, SNV_LOCATION_LOCAL, "/home/x"));
    ASSERT_TRUE(KvlFileSpecSet(&tmp, SNV_LOCATION_LOCAL, "/tmp/x"));
    ASSERT_TRUE(KvlFileSpecSet(&net, SNV_LOCATION_NETWORK, "http://host/x"));
    g_hookAsked = 0;
    SnvFileAccessHook previous = nullptr;
    ASSERT_EQ(h.m()->setFileAccessHook(h.self, RefuseTmp, &previous), SNV_OK);
    // A function comes back even when no hook was installed, so an Annex can chain to the previous
    // hook without testing it for null.
    ASSERT_NE(previous, nullptr);
    // There was no hook before: the previous one answers false.
    EXPECT_EQ(previous(&local, &tmp), 0);
    EXPECT_EQ(SecurityAccessCheck(&local, &local), 1);
    EXPECT_EQ(SecurityAccessCheck(&local, &tmp), 0);
    // At least one question for each of the two checks above; a lower bound is used so that the
    // test does not depend on how often the engine asks.
    EXPECT_GE(g_hookAsked, 2);
    // An Annex that allows everything does not open what the engine refuses.
    ASSERT_EQ(h.m()->setFileAccessHook(h.self, AllowAll, &previous), SNV_OK);
    // The engine's own rule and the hook must both agree. From the network spec to the local one
    // the engine refuses, and the 1 from AllowAll does not change that; from local to /tmp the
    // engine agrees and the hook now does too.
    EXPECT_EQ(SecurityAccessCheck(&net, &local), 0);
    EXPECT_EQ(SecurityAccessCheck(&local, &tmp), 1);
    // The previous hook is now the first Annex's.
    EXPECT_EQ(previous(&local, &tmp), 0);
    // Together with the refusal just above, this shows that `previous` behaves as RefuseTmp did:
    // no for /tmp/x and yes for /home/x.
    EXPECT_EQ(previous(&local, &local), 1);
    // None installed: the engine's rule alone.
    ASSERT_EQ(h.m()->setFileAccessHook(h.self, nullptr, nullptr), SNV_OK);
    EXPECT_EQ(SecurityAccessCheck(&local, &tmp), 1);
}

// The hook is the Annex's code: closing the registry (which unloads the
// Annexes) takes it away.
TEST(AnnexFileAccessHook, GoesWithTheRegistry) {
    FileSpec local, tmp;
    ASSERT_TRUE(KvlFileSpecSet(&local, SNV_LOCATION_LOCAL, "/home/x"));
    ASSERT_TRUE(KvlFileSpecSet(&tmp, SNV_LOCATION_LOCAL, "/tmp/x"));
    // The slot is called straight from the table with a null object and without a player, which
    // works because the hook is not kept in the object.
    ASSERT_EQ(kHostServicesTable.setFileAccessHook(nullptr, RefuseTmp, nullptr), SNV_OK);
    EXPECT_EQ(SecurityAccessCheck(&local, &tmp), 0);
    // This test has no fixture, so no TearDown resets the hook. The close itself must remove it,
    // and the check after it shows that it did.
    ZemClassRegistryClose();
    EXPECT_EQ(SecurityAccessCheck(&local, &tmp), 1);
}

// An Annex's list of objects whose `urlAdmin` property is an integer.
struct FakeObject {
    // This must stay the first field: an interface pointer is read as pointing to a word that
    // holds the address of its method table.
    const void *methods;
    int32_t value;
    // Counts references so that the test can compare them afterwards. Nothing is freed at zero,
    // because the objects are locals of the test.
    int32_t refs;
    bool hasProperty;
};
// Borrowed from the `values` interface of UrlAdminValueOfObjectN and valid only while that test
// runs; no reference is taken for it.
void *g_values = nullptr; // the engine's value services, to make the value
SnvResult FakeQuery(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
uint32_t FakeAddRef(void *self) { return static_cast<uint32_t>(++static_cast<FakeObject *>(self)->refs); }
uint32_t FakeRelease(void *self) { return static_cast<uint32_t>(--static_cast<FakeObject *>(self)->refs); }
// Answers only for the `urlAdmin` symbol, and only if the object is marked as having it. The
// integer value is made by the engine's own value services, so the engine reads back a value of
// its own form.
SnvResult FakeGetProp(void *self, SnvSymbol property, SnvValue *value) {
    auto *o = static_cast<FakeObject *>(self);
    if (!o->hasProperty || property != static_cast<SnvSymbol>(InternCName("urlAdmin"))) return SNV_E_PROPERTY_NOT_HERE;
    auto *v = *static_cast<const SnvValueServicesMethods *const *>(g_values);
    return v->makeInteger(g_values, o->value, value);
}
// The slots are called by position, so `getProp` must come directly after the three slots of the
// unknown part, and the order in `kFakeObject` has to match.
struct FakeObjectMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);
};
const FakeObjectMethods kFakeObject = {FakeQuery, FakeAddRef, FakeRelease, FakeGetProp};

// Laid out like FakeObject with the method table first. The list borrows the array and does not
// own it.
struct FakeList {
    const void *methods;
    FakeObject *objects;
    int32_t count;
};
// Fills the slots that the test does not expect to be called, so that a call there gets an error
// and not a jump through null.
SnvResult FakeUnused(void *) { return SNV_E_NOT_IMPLEMENTED; }
// Positions start at 1: 2 gives objects[1], while 0 or anything above `count` gives SNV_E_RANGE
// and a null `out`. The object is handed out with a reference added, which the caller has to
// release.
SnvResult FakeObjectAt(void *self, int32_t n, void **out) {
    auto *l = static_cast<FakeList *>(self);
    *out = nullptr;
    if (n < 1 || n > l->count) return SNV_E_RANGE;
    FakeObject *o = &l->objects[n - 1];
    FakeAddRef(o);
    *out = o;
    return SNV_OK;
}
// The five fillers put `objectAt` in the ninth slot, after the three unknown slots. Adding or
// removing one would make the engine call a different function.
struct FakeListMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*unused[5])(void *self);
    SnvResult (*objectAt)(void *self, int32_t n, void **object);
};
// The list lives on the test's stack, so its references are not counted and a constant is enough.
uint32_t ListRef(void *) { return 1; }
const FakeListMethods kFakeList = {
    FakeQuery, ListRef, ListRef, {FakeUnused, FakeUnused, FakeUnused, FakeUnused, FakeUnused}, FakeObjectAt};

TEST_F(AnnexServices, UrlAdminValueOfObjectN) {
    Open();
    SessionContextScope scope(&session);
    Iface<SnvHostServicesMethods> h;
    ASSERT_EQ(Make(SNV_IID_HOST_SERVICES, &h), SNV_OK);
    Iface<SnvValueServicesMethods> values;
    ASSERT_EQ(Make(SNV_IID_VALUE_SERVICES, &values), SNV_OK);
    g_values = values.self;
    // The second object carries 7 but is marked as lacking the property, so a 7 in the output
    // would mean that the missing property was ignored.
    FakeObject objects[2] = {{&kFakeObject, 41, 1, true}, {&kFakeObject, 7, 1, false}};
    FakeList list{&kFakeList, objects, 2};
    // Only object 1 yields its value, 41. Object 2 lacks the property and positions 3 and 0 are
    // outside the list, yet all of these answer SNV_OK with 0. The -5 set before each call shows
    // that the 0 was really written.
    struct Row {
        int32_t n;
        int32_t out;
    } rows[] = {{1, 41}, {2, 0}, {3, 0}, {0, 0}};
    for (const Row &row : rows) {
        int32_t out = -5;
        EXPECT_EQ(h.m()->urlAdminValue(h.self, &list, values.self, row.n, &out), SNV_OK) << row.n;
        EXPECT_EQ(out, row.out) << row.n;
    }
    // Each object handed out was released again.
    EXPECT_EQ(objects[0].refs, 1);
    EXPECT_EQ(objects[1].refs, 1);
    int32_t out = -5;
    // A missing list is treated like a missing object: success with 0.
    EXPECT_EQ(h.m()->urlAdminValue(h.self, nullptr, values.self, 1, &out), SNV_OK);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(h.m()->exportImageDib(h.self, nullptr, "/tmp/x", &out), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(out, 0);
}

// ---- player services on movies and chunk files -----------------------------------------

// A linked file is looked for as the current movie looks for its own: a
// path that points nowhere is found by its name in the movie's folder.
TEST_F(AnnexServices, ALinkedFileIsFoundBesideTheMovie) {
    Open();
    // A writable array and not a string constant, since mkdtemp replaces the X characters in
    // place.
    char pattern[] = "/tmp/snv-annex-locate-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern, path = folder + "/movie.dir", media = folder + "/clip.snd";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(SmallMovie())));
    // Three arbitrary bytes are enough, because the test looks the file up by name and never plays
    // it.
    ASSERT_TRUE(WriteFixtureFile(media, std::vector<uint8_t>{1, 2, 3}));
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    int32_t code = 0;
    char text[256];
    ASSERT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1);
    Iface<SnvPlayerServicesMethods> p;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &p), SNV_OK);
    char out[300] = "stale";
    {
        // The braces limit how long the movie is current, so the calls after them run without a
        // current movie.
        MovieContextScope scope(movie);
        EXPECT_EQ(p.m()->locateFile(p.self, 0, "/no/such/folder/clip.snd", out, sizeof out), SNV_OK);
        EXPECT_EQ(std::string(out), media);
        // The name is not in the movie's folder either. The failure also empties the buffer, which
        // still held the path found just before.
        EXPECT_EQ(p.m()->locateFile(p.self, 0, "/no/such/folder/other.snd", out, sizeof out), SNV_E_FILE_NOT_FOUND);
        EXPECT_STREQ(out, "");
    }
    // Without a current movie only the path itself is tried.
    EXPECT_EQ(p.m()->locateFile(p.self, 0, "/no/such/folder/clip.snd", out, sizeof out), SNV_E_FILE_NOT_FOUND);
    EXPECT_EQ(p.m()->locateFile(p.self, 0, media.c_str(), out, sizeof out), SNV_OK);
    EXPECT_EQ(std::string(out), media);
    // Both files go first because rmdir removes only an empty folder.
    unlink(media.c_str());
    unlink(path.c_str());
    rmdir(folder.c_str());
}

TEST_F(AnnexServices, TempoLoopAndPlayStateOfAGivenMovie) {
    Open();
    // A movie loaded and playing: pausing needs one.
    const std::string path = "/tmp/snv-annex-play-state-" + std::to_string(getpid()) + ".dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(SmallMovie())));
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    int32_t code = 0;
    char text[256];
    ASSERT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1);
    // The file is needed only for the load, and removing it here keeps it from staying behind if a
    // later assertion ends the test.
    unlink(path.c_str());
    MovieInstancePlay(&instance);
    uint32_t wait = 0;
    // One tick after the play command, so that the movie is running before its play state is
    // changed.
    MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
    Iface<SnvPlayerServicesMethods> p;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &p), SNV_OK);
    const SnvPlayerServicesMethods *m = p.m();
    // The value replaces the old scale and does not multiply it: after 512, setting 256 reads back
    // as 256.
    ASSERT_EQ(m->setTempoScale(p.self, movieObject, 512), SNV_OK);
    EXPECT_EQ(ApiGetTempoScale(movie), 512);
    ASSERT_EQ(m->setTempoScale(p.self, movieObject, 256), SNV_OK);
    EXPECT_EQ(ApiGetTempoScale(movie), 256);
    // The loop setting is kept as a plain yes or no, so 5 reads back as 1.
    ASSERT_EQ(m->setMovieLoop(p.self, movieObject, 5), SNV_OK);
    EXPECT_EQ(ApiGetMovieLoop(movie), 1);
    ASSERT_EQ(m->setMovieLoop(p.self, movieObject, 0), SNV_OK);
    EXPECT_EQ(ApiGetMovieLoop(movie), 0);
    // Commands and states are compared ignoring case.
    ASSERT_EQ(m->setPlayState(p.self, movieObject, "Playing", "PAUSE"), SNV_OK);
    EXPECT_EQ(IsMoviePaused(movie), 1);
    // A pair that means nothing changes nothing.
    ASSERT_EQ(m->setPlayState(p.self, movieObject, "playing", "pause me"), SNV_OK);
    // The movie is paused at this point, so if the pair with a null state were taken as a play
    // command, the check below would read 0. Both calls answer SNV_OK, which means that the result
    // does not tell a caller whether the pair had an effect.
    ASSERT_EQ(m->setPlayState(p.self, movieObject, nullptr, "play"), SNV_OK);
    EXPECT_EQ(IsMoviePaused(movie), 1);
    // The first text names the state the movie is in and the second the command. Here they fit, so
    // the movie runs again.
    ASSERT_EQ(m->setPlayState(p.self, movieObject, "paused", "play"), SNV_OK);
    EXPECT_EQ(IsMoviePaused(movie), 0);
    // Not a movie object: refused, nothing changed.
    EXPECT_EQ(m->setMovieLoop(p.self, p.self, 1), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->setTempoScale(p.self, nullptr, 100), SNV_E_BAD_ARGUMENT);
    // The refused calls asked for a loop of 1 and a tempo scale of 100; the values from before are
    // still in place.
    EXPECT_EQ(ApiGetMovieLoop(movie), 0);
    EXPECT_EQ(ApiGetTempoScale(movie), 256);
}

TEST_F(AnnexServices, ChunkFactsOfAMemberAndItsMovie) {
    Open();
    FixtureMovie fm = SmallMovie();
    FixtureMember member{1, 15, "Stored", {0, 0, 0, 4, 'N', 'o', 'n', 'e', 0, 0, 0, 0}};
    // Gives the member a media chunk of its own, so that selectors 25 and 26 have something to
    // list.
    member.media.push_back({FixtureTag('A', 'M', 'E', 'D'), {1, 2, 3}});
    fm.members = {member};
    const std::string path = "/tmp/snv-annex-chunk-facts-" + std::to_string(getpid()) + ".dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fm)));
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    int32_t code = 0;
    char text[256];
    ASSERT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1);
    unlink(path.c_str());
    Iface<SnvPlayerServicesMethods> p;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &p), SNV_OK);
    const SnvPlayerServicesMethods *m = p.m();
    MovieRecord *record = movie->record;
    // Selector 27 must hand out this very pointer, so the test compares identity and not content.
    auto *file = static_cast<ChunkFile *>(record->fileRef.file);
    ASSERT_NE(file, nullptr);
    // Selects the member the question is about. The second number is the member: 1 is the one
    // built above, while the pair with 99 further down matches nothing and is refused.
    const int32_t pair[2] = {1, 1};
    void *word = nullptr;
    ASSERT_EQ(m->chunkInfo(p.self, 27, movieObject, nullptr, pair, &word, sizeof word), SNV_OK);
    EXPECT_EQ(word, file);
    ASSERT_EQ(m->chunkInfo(p.self, 29, movieObject, nullptr, nullptr, &word, sizeof word), SNV_OK);
    EXPECT_EQ(word, ScorePlayerOfMovie(movie));
    int32_t swap = -1;
    ASSERT_EQ(m->chunkInfo(p.self, 23, movieObject, nullptr, nullptr, &swap, 4), SNV_OK);
    EXPECT_EQ(swap, ChunkFileSwapFlag(file));
    int32_t owner = 0;
    ASSERT_EQ(m->chunkInfo(p.self, 24, movieObject, nullptr, pair, &owner, 4), SNV_OK);
    EXPECT_GT(owner, 0);
    // Every tag's chunk index names a chunk of that tag; the rest is zeroed.
    uint32_t tags[8], indices[8];
    // The fill is non-zero, so the zeros checked after the last tag must have been written by the
    // call.
    std::memset(tags, 0xEE, sizeof tags);
    ASSERT_EQ(m->chunkInfo(p.self, 25, movieObject, nullptr, pair, tags, sizeof tags), SNV_OK);
    ASSERT_EQ(m->chunkInfo(p.self, 26, movieObject, nullptr, pair, indices, sizeof indices), SNV_OK);
    int32_t found = 0;
    // The two arrays run in parallel, with tags[i] and indices[i] describing the same chunk, and a
    // zero tag ends the list. Looking each index up in the file checks one selector against the
    // other.
    for (int i = 0; i < 8 && tags[i] != 0; ++i) {
        ++found;
        uint32_t tag = 0, size = 0;
        ASSERT_EQ(GetChunkTagAndSize(file, static_cast<int32_t>(indices[i]), &tag, &size), 0) << i;
        EXPECT_EQ(tag, tags[i]) << i;
    }
    // The count also sets the smallest buffer that selector 25 accepts, at four bytes a tag. With
    // one tag that is 4 bytes, and the first refusal below offers 3.
    EXPECT_GE(found, 1);
    for (int i = found; i < 8; ++i) EXPECT_EQ(tags[i], 0u) << i;
    // Refusals: wrong sizes, no member, an unknown selector, nothing given.
    EXPECT_EQ(m->chunkInfo(p.self, 25, movieObject, nullptr, pair, tags, 4 * static_cast<uint32_t>(found) - 1),
              SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->chunkInfo(p.self, 27, movieObject, nullptr, nullptr, &word, 4), SNV_E_BAD_ARGUMENT);
    const int32_t none[2] = {1, 99};
    EXPECT_EQ(m->chunkInfo(p.self, 24, movieObject, nullptr, none, &owner, 4), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->chunkInfo(p.self, 24, movieObject, nullptr, nullptr, &owner, 4), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->chunkInfo(p.self, 30, movieObject, nullptr, pair, &owner, 4), SNV_E_BAD_ARGUMENT);
    // Selector 23 needs no member, so these two refusals come from the movie argument alone: once
    // null, once an interface that is not a movie object's.
    EXPECT_EQ(m->chunkInfo(p.self, 23, nullptr, nullptr, nullptr, &swap, 4), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->chunkInfo(p.self, 23, p.self, nullptr, nullptr, &swap, 4), SNV_E_BAD_ARGUMENT);
}

TEST_F(AnnexServices, CurrentMovieObjectOfThePlayerProperties) {
    Open();
    Iface<SnvPlayerPropertiesMethods> props;
    ASSERT_EQ(Make(SNV_IID_PLAYER_PROPERTIES, &props), SNV_OK);
    // The fixture's own movie object and `props` are already counted here, so the differences
    // below come only from the object that currentMovie hands out.
    const int32_t before = LiveInterfaceCount();
    void *out = reinterpret_cast<void *>(1);
    // No movie has been made current yet. The call must fail and also clear `out`, which was set
    // to a non-null value to prove it.
    EXPECT_EQ(props.m()->currentMovie(props.self, &out), SNV_E_NO_MOVIE);
    EXPECT_EQ(out, nullptr);
    MovieContextScope scope(movie);
    ASSERT_EQ(props.m()->currentMovie(props.self, &out), SNV_OK);
    ScorePlayer *given = nullptr;
    ASSERT_EQ(MovieOfObject(out, &given), SNV_OK);
    EXPECT_EQ(given, ScorePlayerOfMovie(movie));
    // The movie has one object: every request hands out the same, and the
    // movie keeps it until it goes.
    void *again = nullptr;
    ASSERT_EQ(props.m()->currentMovie(props.self, &again), SNV_OK);
    EXPECT_EQ(again, out);
    ASSERT_EQ(props.m()->movieAt(props.self, 1, &again), SNV_OK);
    EXPECT_EQ(again, out);
    // Each request added a reference, although the pointer is the same every time. These two
    // releases give back those of the second and third requests, and `out` keeps the first.
    static_cast<SnvUnknown *>(again)->methods->release(again);
    static_cast<SnvUnknown *>(again)->methods->release(again);
    // An Annex that keeps it past its movie finds no movie there.
    EXPECT_EQ(LiveInterfaceCount(), before + 1) << "one object for the movie, however often asked";
    MovieInstanceDispose(&instance, 0);
    // Tells TearDown that the instance is already disposed, so it is not disposed twice.
    movie = nullptr;
    SnvValue tempo{};
    // The object outlives its movie, so its methods can still be called, but they must report that
    // no movie is open.
    EXPECT_EQ(
        (*static_cast<const SnvMovieServicesMethods *const *>(out))->getProp(out, SymbolIdOfText("tempo", 5), &tempo),
        SNV_E_NO_MOVIE_OPEN);
    EXPECT_EQ(MovieOfObject(out, &given), SNV_E_NO_MOVIE_OPEN);
    EXPECT_EQ(LiveInterfaceCount(), before + 1) << "the Annex still holds it";
    static_cast<SnvUnknown *>(out)->methods->release(out);
    EXPECT_EQ(LiveInterfaceCount(), before) << "it goes with the Annex's last reference";
}

// Adds a chunk file that stands apart from the player. SetUp makes it before the test body calls
// Open, so it exists before there is a player and is passed to the services as a plain pointer.
class AnnexChunkServices : public AnnexServices {
protected:
    // The process id keeps test processes running side by side from writing to the same file.
    std::string path = "/tmp/snv-annex-services-" + std::to_string(getpid()) + ".dir";
    ChunkFile *file = nullptr;
    void SetUp() override {
        FileSpec spec;
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        // The file is opened first and then attached to the path, and TearDown undoes the two
        // steps in reverse.
        file = ChunkFileOpen(nullptr, kFormTQ93, 0);
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(ChunkFileAttach(file, &spec, 0, 1), 0);
    }
    // Overriding TearDown replaces the one in the base class, so it has to be called explicitly or
    // the player would never be shut down. The null check covers a SetUp that failed before the
    // file was opened.
    void TearDown() override {
        if (file != nullptr) {
            ChunkFileDetach(file);
            ChunkFileClose(file);
        }
        unlink(path.c_str());
        AnnexServices::TearDown();
    }
    // Reserves a map entry first, because the write needs its index, then writes the text as the
    // chunk's body and returns the index. The handle is only a carrier and is disposed here, so
    // the caller owns nothing.
    int32_t AddChunk(uint32_t tag, const char *body) {
        int32_t id = NewMapEntry(file, tag);
        EXPECT_GE(id, 0);
        // The terminator is left out, which is why "hello" later reports a size of 5.
        KvlHandle h = KvlNewHandle(std::strlen(body));
        std::memcpy(KvlHandleData(h), body, std::strlen(body));
        EXPECT_EQ(WriteChunkFromHandle(file, id, h), 0);
        KvlDisposeHandle(h);
        return id;
    }
};

TEST_F(AnnexChunkServices, ChunksOneAfterAnother) {
    Open();
    Iface<SnvPlayerServicesMethods> p;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &p), SNV_OK);
    const SnvPlayerServicesMethods *m = p.m();
    uint32_t tag = 9, size = 9;
    int32_t next = 9;
    // Index -1 needs the next-index pointer.
    EXPECT_EQ(m->chunkAt(p.self, file, -1, &tag, &size, nullptr), SNV_E_BAD_ARGUMENT);
    // A refused call still resets its outputs: the tag to 0 and the next index to -1, in place of
    // the 9s set above.
    EXPECT_EQ(m->chunkAt(p.self, nullptr, 3, &tag, &size, &next), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(next, -1);
    // Only the file's own chunks (below index 3): no first chunk.
    ASSERT_EQ(m->chunkAt(p.self, file, -1, &tag, &size, &next), SNV_OK);
    EXPECT_EQ(next, -1);
    const uint32_t kAbcd = FourCC('A', 'B', 'C', 'D'), kWxyz = FourCC('W', 'X', 'Y', 'Z');
    const int32_t a = AddChunk(kAbcd, "hello");
    const int32_t b = AddChunk(kWxyz, "hi");
    // Index -1 asks only for the start of the list, which comes back in `next`. A walk then goes
    // from -1 to `a`, from `a` to `b`, and ends when `next` is -1 again.
    ASSERT_EQ(m->chunkAt(p.self, file, -1, &tag, &size, &next), SNV_OK);
    EXPECT_EQ(next, a);
    ASSERT_EQ(m->chunkAt(p.self, file, a, &tag, &size, &next), SNV_OK);
    EXPECT_EQ(tag, kAbcd);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(next, b);
    ASSERT_EQ(m->chunkAt(p.self, file, b, &tag, &size, &next), SNV_OK);
    EXPECT_EQ(tag, kWxyz);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(next, -1);
    // Without the next pointer the tag and size still come.
    ASSERT_EQ(m->chunkAt(p.self, file, a, &tag, &size, nullptr), SNV_OK);
    EXPECT_EQ(tag, kAbcd);
    // Of the negative values only -1 has a meaning, so -2 is refused like an index far too large
    // or the one just past the last chunk.
    for (int32_t bad : {-2, 0x7FFFFFFF, b + 1}) {
        EXPECT_EQ(m->chunkAt(p.self, file, bad, &tag, &size, &next), SNV_E_CHUNK_INDEX) << bad;
        EXPECT_EQ(tag, 0u) << bad;
        EXPECT_EQ(next, -1) << bad;
    }
}

TEST_F(AnnexChunkServices, KeyTableCopiesAndRekeying) {
    Open();
    Iface<SnvPlayerServicesMethods> p;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &p), SNV_OK);
    const SnvPlayerServicesMethods *m = p.m();
    const uint32_t kA = FourCC('A', 'A', 'A', 'A'), kB = FourCC('B', 'B', 'B', 'B');
    KvlHandle own = KeyTableNew(2);
    ASSERT_NE(own, nullptr);
    // One entry at position 0: child 10 belongs to owner 5 under tag A. The capacity of 2 leaves
    // room for one more.
    ASSERT_EQ(KeyTableInsert(own, 0, 10, 5, kA), 0);
    SetChunkFileKeyTable(file, own);
    void *copy = reinterpret_cast<void *>(1);
    ASSERT_EQ(m->copyKeyTable(p.self, file, &copy), SNV_OK);
    ASSERT_NE(copy, nullptr);
    // The caller must get a separate handle, or the changes below would reach the table that the
    // file uses.
    ASSERT_NE(copy, own);
    auto *table = static_cast<KvlHandle>(copy);
    // Same old and new tag: the one entry is replaced by the new child.
    ASSERT_EQ(m->rekeyChunk(p.self, table, 5, 11, kA, kA), SNV_OK);
    // Child 10 was replaced by 11 for the same owner and tag, so the count stays at 1.
    ASSERT_EQ(KeyTableCount(table), 1);
    int32_t child = 0, owner = 0;
    uint32_t tag = 0;
    ASSERT_TRUE(KeyTableEntryAt(table, 0, &child, &owner, &tag));
    EXPECT_EQ(child, 11);
    EXPECT_EQ(owner, 5);
    EXPECT_EQ(tag, kA);
    // Old tag A goes, new tag B comes; an entry of another owner sorts before.
    ASSERT_EQ(m->rekeyChunk(p.self, table, 3, 20, kB, kB), SNV_OK);
    ASSERT_EQ(m->rekeyChunk(p.self, table, 5, 12, kA, kB), SNV_OK);
    // The first call found nothing to remove for owner 3 and simply added child 20. The second
    // removed child 11 under tag A and added child 12 under tag B, so the table went from one
    // entry to two, ordered by owner: 3 and then 5.
    ASSERT_EQ(KeyTableCount(table), 2);
    ASSERT_TRUE(KeyTableEntryAt(table, 0, &child, &owner, &tag));
    EXPECT_EQ(owner, 3);
    ASSERT_TRUE(KeyTableEntryAt(table, 1, &child, &owner, &tag));
    EXPECT_EQ(child, 12);
    EXPECT_EQ(tag, kB);
    // The file's own table is untouched.
    EXPECT_EQ(KeyTableCount(own), 1);
    // The bytes: header, capacity entries; refused when the buffer is short.
    std::vector<uint8_t> bytes(KvlGetHandleSize(table) + 4, 0xEE);
    // The buffer is four bytes longer than the table, and the last of them must keep its fill, so
    // only the table's own size is written.
    ASSERT_EQ(m->keyTableBytes(p.self, table, bytes.data(), static_cast<uint32_t>(bytes.size())), SNV_OK);
    EXPECT_EQ(std::memcmp(bytes.data(), KvlHandleData(table), KvlGetHandleSize(table)), 0);
    EXPECT_EQ(bytes.back(), 0xEE);
    EXPECT_EQ(m->keyTableBytes(p.self, table, bytes.data(), 12), SNV_E_BAD_ARGUMENT);
    // Takes the address of the caller's pointer and clears it, which is why the second call finds
    // null and still succeeds. `table` names the same handle and must not be used from here on.
    ASSERT_EQ(m->disposeKeyTable(p.self, &copy), SNV_OK);
    EXPECT_EQ(copy, nullptr);
    ASSERT_EQ(m->disposeKeyTable(p.self, &copy), SNV_OK);
    // The table is the test's: the file gives it back.
    SetChunkFileKeyTable(file, nullptr);
    // Only after the file has let go of the table, since the file itself is detached and closed
    // later, in TearDown.
    KvlDisposeHandle(own);
}

TEST_F(AnnexChunkServices, DamagedKeyTablesAreRefused) {
    Open();
    Iface<SnvPlayerServicesMethods> p;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &p), SNV_OK);
    const SnvPlayerServicesMethods *m = p.m();
    // A count past the capacity, and a capacity past the bytes.
    KvlHandle table = KeyTableNew(1);
    ASSERT_NE(table, nullptr);
    auto *b = static_cast<uint8_t *>(KvlHandleData(table));
    // The table has room for one entry, and this makes it claim five. Trusting that count would
    // read past the end of the handle.
    b[8] = 5;
    EXPECT_EQ(m->rekeyChunk(p.self, table, 1, 2, 3, 4), SNV_E_BAD_ARGUMENT);
    // The count is put right again before the capacity is damaged, so the next refusals can only
    // come from the capacity.
    b[8] = 0;
    b[4] = 200;
    EXPECT_EQ(m->rekeyChunk(p.self, table, 1, 2, 3, 4), SNV_E_BAD_ARGUMENT);
    uint8_t out[64];
    EXPECT_EQ(m->keyTableBytes(p.self, table, out, sizeof out), SNV_E_BAD_ARGUMENT);
    KvlDisposeHandle(table);
    // Four bytes cannot even hold the count, which was changed at byte 8 above, so the size has to
    // be checked before any field is read.
    KvlHandle tiny = KvlNewHandle(4);
    EXPECT_EQ(m->rekeyChunk(p.self, tiny, 1, 2, 3, 4), SNV_E_BAD_ARGUMENT);
    KvlDisposeHandle(tiny);
    void *copy = reinterpret_cast<void *>(1);
    EXPECT_EQ(m->copyKeyTable(p.self, nullptr, &copy), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(copy, nullptr);
    // A file without a key table hands out none.
    ASSERT_EQ(m->copyKeyTable(p.self, file, &copy), SNV_OK);
    // Success with null means that the file has no table, unlike the null file above, which is an
    // error. SetUp never gave this file one.
    EXPECT_EQ(copy, nullptr);
}

} // namespace
