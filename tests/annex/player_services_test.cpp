// The player object's services as an Annex reaches them: the system
// information query, the player's property table and properties, the
// player-level host and session words (and what a safe-player session
// keeps from an Annex), the session's movies and media types, the
// file-access check, and the colour-cube palette.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/annex/media_types.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"
#include "zem/services/player_services.h"

#include "platform/filespec.h"
#include "platform/resources.h"
#include "snvapi.h"
#include "tests/annex/annex_fixture.h"

namespace {

// Forwards to the fixture's maker and lets the out parameter decide Methods. Nothing at compile
// time ties iid to that method table, so each caller has to pair the two correctly.
template <typename Methods> SnvResult Make(const SnvGuid &iid, Iface<Methods> *out) {
    return MakePlayerInterface(iid, out);
}

// Read afresh on every HostKind call, so a test can change the host's answer while its session is
// open. The SystemInformationBySelector rows expect "Projector", so a test that changes it has to
// put that back.
std::string g_hostKind = "Projector";
// The size counts the terminator: with "Projector" and a size of 4, snprintf writes "Pro" and a
// zero byte.
void HostKind(char *buffer, int32_t size) {
    std::snprintf(buffer, static_cast<size_t>(size), "%s", g_hostKind.c_str());
}

class PlayerServices : public ::testing::Test {
protected:
    // The three records start zeroed, which lets TearDown tell from them how far Open got.
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    int32_t liveBefore = 0;

    // Builds player, session and movie in that order, each made from the one before. The ASSERT
    // macros return from Open alone, so after a failed step the movie pointer is still null and
    // TearDown skips the movie.
    void Open(uint32_t flags = 0, bool hostKind = true) {
        HostRecord host{};
        // When hostKind is false the word stays zero, and that is how a test gets a host without
        // the callback.
        if (hostKind) host.word[HR_HOST_KIND] = reinterpret_cast<SnvWord>(&HostKind);
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, flags), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ASSERT_NE(movie, nullptr);
        // Taken last, so interfaces that opening itself leaves alive are part of the baseline and
        // not counted against a test.
        liveBefore = LiveInterfaceCount();
    }
    // Undoes Open in reverse: the movie goes before its session, and the session before its
    // player. The two guards cover an Open that stopped half way.
    void TearDown() override {
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
    }
};

// One query and its expected outcome. The size is what the query is told, not the real length of
// the buffer, which is 32 in every row; the text is what the buffer must hold afterwards, also
// when the query fails.
struct InfoCase {
    const char *name;
    int32_t selector;
    uint32_t size;
    SnvResult result;
    const char *text;
};

// Selectors 0 and 10 stand just outside the accepted range. The two cut rows pass a size of 4,
// which leaves room for three characters and the terminator: "English" comes back as "Eng", still
// with SNV_OK. Selector 4 answers a path and is checked apart from the table, with a larger
// buffer.
const InfoCase kInfo[] = {
    {"SelectorZero", 0, 32, SNV_E_SELECTOR_RANGE, ""},
    {"SelectorTen", 10, 32, SNV_E_SELECTOR_RANGE, ""},
    {"HostKind", 1, 32, SNV_OK, "Projector"},
    {"HostKindCut", 1, 4, SNV_OK, "Pro"},
    {"NoInformationCallback", 2, 32, SNV_E_REFUSED, ""},
    {"Product", 5, 32, SNV_OK, "Scenova"},
    {"Version", 6, 32, SNV_OK, "8.5"},
    {"HostVersion", 7, 32, SNV_OK, "321"},
    {"SystemLanguage", 8, 32, SNV_OK, "English"},
    {"InterfaceLanguageCut", 9, 4, SNV_OK, "Eng"},
};

TEST_F(PlayerServices, SystemInformationBySelector) {
    Open();
    // Fixes the language before any query, since the rows for selectors 8 and 9 expect the word
    // "English".
    KvlSetSystemLanguage(0);
    // Declared before the interface, so it is destroyed after it and the session is still current
    // when the interface is released.
    SessionContextScope scope(&session);
    Iface<SnvSystemInfoMethods> info;
    ASSERT_EQ(Make(SNV_IID_SYSTEM_INFO, &info), SNV_OK);
    for (const InfoCase &row : kInfo) {
        char buffer[32];
        // The filler makes a write beyond the given size visible. The zero in the first byte lets
        // a query that fails without writing anything still compare equal to the empty text.
        std::memset(buffer, 'x', sizeof buffer);
        buffer[0] = 0;
        EXPECT_EQ(info.m()->query(info.self, row.selector, buffer, row.size), row.result) << row.name;
        EXPECT_STREQ(buffer, row.text) << row.name;
        // Nothing past the given size is touched.
        if (row.size < sizeof buffer) {
            EXPECT_EQ(buffer[row.size], 'x') << row.name;
        }
    }
    char path[300];
    // Only the leading slash is compared, because the rest of the path depends on the machine the
    // test runs on.
    ASSERT_EQ(info.m()->query(info.self, 4, path, sizeof path), SNV_OK);
    EXPECT_EQ(path[0], '/');
}

TEST_F(PlayerServices, HostKindWithoutTheCallbackIsRefused) {
    Open(0, false);
    SessionContextScope scope(&session);
    Iface<SnvSystemInfoMethods> info;
    ASSERT_EQ(Make(SNV_IID_SYSTEM_INFO, &info), SNV_OK);
    // The old text shows that a refused query empties the buffer instead of leaving it alone.
    char buffer[16] = "stale";
    EXPECT_EQ(info.m()->query(info.self, 1, buffer, sizeof buffer), SNV_E_REFUSED);
    EXPECT_STREQ(buffer, "");
}

TEST_F(PlayerServices, PlayerPropertiesAreReadOnlyAndLeaveNoError) {
    Open();
    // The script context is needed to read and release the strings the properties return, and to
    // see at the end whether a script error was left behind.
    ExecContext *context = SessionScript(&session)->holder.context;
    SessionContextScope scope(&session);
    Iface<SnvPlayerPropertiesMethods> props;
    ASSERT_EQ(Make(SNV_IID_PLAYER_PROPERTIES, &props), SNV_OK);
    // The table: four read-only string entries.
    KvlHandle table = PlayerPropertyTable();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(PropertyTableCount(table), 4);
    // The order matters: entry i of the table is compared with names[i].
    const char *names[] = {"name", "pathname", "folderName", "authorMode"};
    for (int32_t i = 0; i < 4; ++i) {
        const PropertyEntry *e = PropertyTableEntry(table, i);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->symbol, static_cast<uint32_t>(InternCName(names[i])));
        EXPECT_EQ(e->kind, static_cast<uint32_t>(InternCName("string")));
        EXPECT_EQ(e->settable, 0u);
    }
    // One past the last entry answers null, so a caller can stop on that.
    EXPECT_EQ(PropertyTableEntry(table, 4), nullptr);

    // Fetches one property and returns it as a C++ string. The reference that getProp hands out
    // belongs to the caller, so it is given back here once the characters have been copied.
    auto text = [&](const char *name) {
        SnvValue v{};
        EXPECT_EQ(props.m()->getProp(props.self, InternCName(name), &v), SNV_OK) << name;
        ScriptValue s;
        // The value services take the engine's own value type, so the interface's value is copied
        // over byte by byte.
        std::memcpy(&s, &v, sizeof s);
        EXPECT_TRUE(ValueIsString(s.type)) << name;
        char buffer[300] = "";
        if (ValueIsString(s.type)) {
            EXPECT_EQ(ServiceStringToBuffer(&context->values, &s, buffer, sizeof buffer), SNV_OK);
        }
        std::string out = buffer;
        ReleaseValue(&context->values, s);
        return out;
    };
    std::string name = text("name"), path = text("pathname"), folder = text("folderName");
    EXPECT_FALSE(name.empty());
    // The folder carries no slash at its end: a folder "/a/b" and a name "c" must give the
    // pathname "/a/b/c".
    EXPECT_EQ(path, folder + "/" + name);
    SnvValue v{};
    ASSERT_EQ(props.m()->getProp(props.self, InternCName("authorMode"), &v), SNV_OK);
    // Unlike the other three this property answers an integer, although the table lists its kind
    // as string. The host here says "Projector", so it is 0.
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger));
    EXPECT_EQ(v.data, 0u);
    // An unknown name and a write to a known one have separate result codes; the write is refused
    // whatever value is passed.
    EXPECT_EQ(props.m()->getProp(props.self, InternCName("nosuch"), &v), SNV_E_PROPERTY_NOT_HERE);
    EXPECT_EQ(props.m()->setProp(props.self, InternCName("name"), &v), SNV_E_PROPERTY_READ_ONLY);
    // The two refusals above are told through the result alone, and the script context keeps no
    // error from them.
    EXPECT_EQ(context->values.errorNumber, 0);
}

// The authorMode property tells an authoring host ("Author") from every other.
TEST_F(PlayerServices, AuthorModeIsTheHostsKind) {
    // Set before Open, so the host already answers "Author" while the player and the session are
    // being opened.
    g_hostKind = "Author";
    Open();
    ExecContext *context = SessionScript(&session)->holder.context;
    SessionContextScope scope(&session);
    Iface<SnvPlayerPropertiesMethods> props;
    ASSERT_EQ(Make(SNV_IID_PLAYER_PROPERTIES, &props), SNV_OK);
    SnvValue v{};
    ASSERT_EQ(props.m()->getProp(props.self, InternCName("authorMode"), &v), SNV_OK);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger));
    EXPECT_EQ(v.data, 1u);
    // Changed while the session is open: the property follows at once, so it asks the host at each
    // read. It also needs the whole word, as "Authoring" starts with "Author" and still gives 0.
    g_hostKind = "Authoring";
    ASSERT_EQ(props.m()->getProp(props.self, InternCName("authorMode"), &v), SNV_OK);
    EXPECT_EQ(v.data, 0u);
    EXPECT_EQ(context->values.errorNumber, 0);
    // The string is shared by the whole test program, and other tests count on the usual kind.
    g_hostKind = "Projector";
}

// A throttled net turn is skipped (answering 1, the net service not asked)
// while no more than the interval has passed since the last turn; the
// session's opening counts as one.
TEST_F(PlayerServices, ThrottledNetTurnsWaitTheirInterval) {
    Open();
    EngineSession *es = SessionEngine(&session);
    EXPECT_EQ(es->netIdleInterval, 255);
    uint32_t error = 0;
    // Asked right after the opening, so hardly any of the 255 units have passed and the turn is
    // skipped.
    EXPECT_EQ(ServiceNetIdle(es, 1, &error), 1);
    EXPECT_EQ(error, 0u);
    // Moves the last turn 1000 units into the past, well over the interval of 255, so the next
    // turn is due without the test having to sleep.
    es->lastNetIdle -= 1000;
    EXPECT_EQ(ServiceNetIdle(es, 1, &error), 0);
    EXPECT_EQ(error, kZemNoNetService); // nothing fetched: no net service
    error = 0;
    // The turn before this one failed for want of a net service but still counted as a turn, so
    // the interval runs anew and this call is skipped.
    EXPECT_EQ(ServiceNetIdle(es, 1, &error), 1);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(ServiceNetIdle(es, 0, &error), 0); // unthrottled: always a turn
    EXPECT_EQ(error, kZemNoNetService);
}

TEST_F(PlayerServices, MoviesAndMediaTypesOfTheSession) {
    Open();
    SessionContextScope scope(&session);
    Iface<SnvPlayerPropertiesMethods> props;
    ASSERT_EQ(Make(SNV_IID_PLAYER_PROPERTIES, &props), SNV_OK);
    int32_t count = -1;
    ASSERT_EQ(props.m()->movieCount(props.self, &count), SNV_OK);
    EXPECT_EQ(count, 1);
    // A pointer that is neither null nor valid, so that the null seen after the failing call
    // proves the call cleared it.
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(props.m()->movieAt(props.self, 2, &out), SNV_E_RANGE);
    EXPECT_EQ(out, nullptr);
    // Movies are numbered from 1. With one movie open, 0 and 2 are the nearest numbers on either
    // side that must be refused.
    EXPECT_EQ(props.m()->movieAt(props.self, 0, &out), SNV_E_RANGE);
    ASSERT_EQ(props.m()->movieAt(props.self, 1, &out), SNV_OK);
    ASSERT_NE(out, nullptr);
    // Its identity is the movie's score player.
    uintptr_t word = 0;
    // The first word of the owner's instance data holds the score player's address, which is
    // compared as a plain number.
    auto *identity = static_cast<SnvInterfaceObject *>(out);
    std::memcpy(&word, SNV_INSTANCE_DATA(identity->owner), sizeof word);
    EXPECT_EQ(word, reinterpret_cast<uintptr_t>(ScorePlayerOfMovie(movie)));
    // movieAt hands out a reference that the caller owns, so it has to be released here.
    static_cast<SnvUnknown *>(out)->methods->release(out);

    ASSERT_EQ(props.m()->mediaTypeCount(props.self, &count), SNV_OK);
    EXPECT_EQ(count, MediaTypeCount(GetMediaTypeRegistry(SessionEngine(&session))));
    // The builtin types are a lower bound only; the exact number is whatever the session's
    // registry holds.
    EXPECT_GE(count, kBuiltinMediaTypeCount);
    SnvSymbol first = 0;
    // Media types are numbered from 1 as well. The position gives a symbol, and the symbol in turn
    // gives the name.
    ASSERT_EQ(props.m()->mediaTypeAt(props.self, 1, &first), SNV_OK);
    char name[64];
    ASSERT_EQ(props.m()->mediaTypeName(props.self, first, name, sizeof name), SNV_OK);
    EXPECT_GT(std::strlen(name), 0u);
}

TEST_F(PlayerServices, HostAndSessionWords) {
    Open();
    SessionContextScope scope(&session);
    Iface<SnvPlayerServicesMethods> services;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
    const SnvPlayerServicesMethods *m = services.m();
    // Words 97 and 98 get different numbers, so a setter or getter that reached the neighbouring
    // word would show.
    EXPECT_EQ(m->setHostWord97(services.self, 11), SNV_OK);
    EXPECT_EQ(m->setHostWord98(services.self, 12), SNV_OK);
    EXPECT_EQ(player.word[97], 11);
    uintptr_t got = 0;
    ASSERT_EQ(m->getHostWord98(services.self, &got), SNV_OK);
    EXPECT_EQ(got, 12u);
    EXPECT_EQ(m->setHostWord(services.self, 5), SNV_OK);
    EXPECT_EQ(player.word[28], 5);
    // An ordinary session accepts this call; a session opened with SNV_OPEN_SAFE_PLAYER refuses
    // the same setter.
    EXPECT_EQ(m->setLocateHook(services.self, 0), SNV_OK);
    EXPECT_EQ(player.word[96], 0);
    // Restricted mode goes on, and stays on.
    EXPECT_EQ(m->setRestricted(services.self, 7), SNV_OK);
    // The value passed was 7 and the word holds 1, so what is stored is on or off and not the
    // argument.
    EXPECT_EQ(session.word[PS_RESTRICTED], 1);
    EXPECT_EQ(m->setRestricted(services.self, 0), SNV_E_REFUSED);
    EXPECT_EQ(session.word[PS_RESTRICTED], 1);
    // Both start at 5, so the zeros below must have been written by the call. The call succeeds
    // although the state is not known, which means known has to be read before connected says
    // anything.
    int32_t connected = 5, known = 5;
    EXPECT_EQ(m->connectionState(services.self, &connected, &known), SNV_OK);
    EXPECT_EQ(known, 0);
    EXPECT_EQ(connected, 0);
    // Without a chunk file: refused, the outs cleared.
    uint32_t tag = 9, size = 9;
    int32_t next = 9;
    EXPECT_EQ(m->chunkAt(services.self, nullptr, -1, &tag, &size, &next), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(tag, 0u);
    EXPECT_EQ(size, 0u);
    // The next position is cleared to -1, not 0, unlike the tag and the size.
    EXPECT_EQ(next, -1);
}

// A safe player's session keeps its host callbacks and its file checks.
TEST_F(PlayerServices, SafePlayerKeepsItsHooksAndChecks) {
    Open(SNV_OPEN_SAFE_PLAYER);
    SessionContextScope scope(&session);
    Iface<SnvPlayerServicesMethods> services;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
    const SnvPlayerServicesMethods *m = services.m();
    // Kept from before the refused calls, to show that a refusal leaves the player's words as they
    // were.
    const SnvWord kind = player.word[27], locate = player.word[96];
    EXPECT_EQ(m->setHostKindHook(services.self, 0x1234), SNV_E_REFUSED);
    EXPECT_EQ(m->setLocateHook(services.self, 0x1234), SNV_E_REFUSED);
    EXPECT_EQ(player.word[27], kind);
    EXPECT_EQ(player.word[96], locate);
    char out[64] = "stale";
    // Even the root directory is refused, and the buffer is emptied as with any other failure.
    EXPECT_EQ(m->locateFile(services.self, 0, "/", out, sizeof out), SNV_E_REFUSED);
    EXPECT_STREQ(out, "");
    Iface<SnvFileAccessCheckMethods> check;
    ASSERT_EQ(Make(SNV_IID_FILE_ACCESS_CHECK, &check), SNV_OK);
    // With no movie current the check answers the same code. Making the movie current leaves the
    // session's kind as the reason for this refusal.
    MovieContextScope movieScope(movie);
    EXPECT_EQ(check.m()->check(check.self, "/tmp"), SNV_E_BAD_ARGUMENT);
}

TEST_F(PlayerServices, LocateFileAndAccessCheck) {
    Open();
    Iface<SnvPlayerServicesMethods> services;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
    Iface<SnvFileAccessCheckMethods> check;
    ASSERT_EQ(Make(SNV_IID_FILE_ACCESS_CHECK, &check), SNV_OK);
    // No movie current: refused.
    EXPECT_EQ(check.m()->check(check.self, "/tmp"), SNV_E_BAD_ARGUMENT);
    // From here on the movie is current, and the very path refused a moment ago is accepted.
    MovieContextScope scope(movie);
    EXPECT_EQ(check.m()->check(check.self, "/tmp"), SNV_OK);
    EXPECT_EQ(check.m()->check(check.self, nullptr), SNV_E_BAD_ARGUMENT);
    // Used twice: first its old text must be cleared by the failing call, then it takes the cut
    // path.
    char out[8] = "stale";
    EXPECT_EQ(services.m()->locateFile(services.self, 0, "/no/such/file", out, sizeof out), SNV_E_FILE_NOT_FOUND);
    EXPECT_STREQ(out, "");
    // The found path, cut to the size given.
    const std::string sample = SampleAnnexPath();
    char whole[300];
    EXPECT_EQ(services.m()->locateFile(services.self, 0, sample.c_str(), whole, sizeof whole), SNV_OK);
    EXPECT_EQ(whole, sample);
    // The size of 4 again covers three characters and the terminator, and cutting the path is no
    // failure.
    EXPECT_EQ(services.m()->locateFile(services.self, 0, sample.c_str(), out, 4), SNV_OK);
    EXPECT_EQ(std::string(out), sample.substr(0, 3));
}

// The words nothing in the engine reads are not written: each slot
// answers "not implemented", and the player's and session's words are as
// they were.
TEST_F(PlayerServices, SettingsNothingReadsAreNotOffered) {
    Open();
    SessionContextScope scope(&session);
    Iface<SnvPlayerServicesMethods> services;
    ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
    const SnvPlayerServicesMethods *m = services.m();
    void *movieObject = nullptr;
    // A real movie object is passed to the stage slots so their answer cannot come from a missing
    // one; the null passed later gets the same answer.
    ASSERT_EQ(NewMovieObject(ScorePlayerOfMovie(movie), &movieObject), SNV_OK);
    // Copied after the movie object is made, so that anything its making changes is not blamed on
    // the setters.
    const HostPlayer playerBefore = player;
    const PlaybackSession sessionBefore = session;
    EXPECT_EQ(m->setHostSetting(services.self, 0x5A5A), SNV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(m->setSessionByte(services.self, 0, 1), SNV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(m->setStageByteA(services.self, movieObject, 1), SNV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(m->setStageByteB(services.self, movieObject, 1), SNV_E_NOT_IMPLEMENTED);
    EXPECT_EQ(m->setStageByteA(services.self, nullptr, 1), SNV_E_NOT_IMPLEMENTED);
    // Compares the whole word arrays, so a write to any word would be noticed, not just to an
    // expected one.
    EXPECT_EQ(std::memcmp(player.word, playerBefore.word, sizeof player.word), 0);
    EXPECT_EQ(std::memcmp(session.word, sessionBefore.word, sizeof session.word), 0);
    static_cast<SnvUnknown *>(movieObject)->methods->release(movieObject);
}

// A movie that came from the network reaches its own kind of location and
// no local file; a local movie reaches both.
TEST_F(PlayerServices, TheAccessCheckJudgesFromTheMoviesOwnFile) {
    Open();
    Iface<SnvFileAccessCheckMethods> check;
    ASSERT_EQ(Make(SNV_IID_FILE_ACCESS_CHECK, &check), SNV_OK);
    MovieRecord *record = ScorePlayerOfMovie(movie)->record;
    ASSERT_NE(record, nullptr);
    // The rows overwrite the movie's own file spec. It is put back at the end so that the movie is
    // disposed of with the spec it was opened with.
    const FileSpec kept = record->spec;
    MovieContextScope scope(movie);
    // One movie location with its kind, one location asked for, and the expected answer.
    struct Row {
        const char *movie;
        uint32_t kind;
        const char *location;
        SnvResult answer;
    };
    const Row rows[] = {
        {"/tmp/local.dir", SNV_LOCATION_LOCAL, "/tmp/linked.png", SNV_OK},
        {"/tmp/local.dir", SNV_LOCATION_LOCAL, "http://127.0.0.1:9/linked.png", SNV_OK},
        {"http://127.0.0.1:9/net.dir", SNV_LOCATION_NETWORK, "http://127.0.0.1:9/linked.png", SNV_OK},
        {"http://127.0.0.1:9/net.dir", SNV_LOCATION_NETWORK, "/tmp/linked.png", SNV_E_BAD_ARGUMENT},
        {"http://127.0.0.1:9/net.dir", SNV_LOCATION_NETWORK, "/etc/passwd", SNV_E_BAD_ARGUMENT},
    };
    for (const Row &row : rows) {
        // The spec changes under an interface made before the loop, so the check has to read the
        // movie's file at each call and may not remember it.
        ASSERT_TRUE(KvlFileSpecSet(&record->spec, row.kind, row.movie));
        EXPECT_EQ(check.m()->check(check.self, row.location), row.answer) << row.movie << " -> " << row.location;
    }
    record->spec = kept;
}

TEST_F(PlayerServices, InterfacesGoBackToTheirCount) {
    Open();
    {
        // The inner block ends the life of both interfaces before the last count is taken.
        Iface<SnvPlayerServicesMethods> services;
        ASSERT_EQ(Make(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
        Iface<SnvSystemInfoMethods> info;
        ASSERT_EQ(Make(SNV_IID_SYSTEM_INFO, &info), SNV_OK);
        // Makes sure the count moved at all; otherwise the final comparison would prove nothing.
        EXPECT_GT(LiveInterfaceCount(), liveBefore);
    }
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
}

TEST(ColorCube, EntriesInTheirOrder) {
    PaletteEntry16 p[256];
    // Filled with a pattern, because entry 0 is expected to be all zero and an entry that was
    // never written must not pass for it.
    std::memset(p, 0xAB, sizeof p);
    ColorCubePaletteNew(p);
    auto is = [&](int i, uint16_t r, uint16_t g, uint16_t b) {
        return p[i].red == r && p[i].green == g && p[i].blue == b;
    };
    // Each component has six levels, 51 * 256 apart, and an entry sits at 36 * red + 6 * green +
    // blue counted in levels. Level 5 in all three gives 180 + 30 + 5 = 215, and 5 * 51 * 256 is
    // 0xFF00.
    EXPECT_TRUE(is(0, 0, 0, 0));
    EXPECT_TRUE(is(1, 0, 0, 51 * 256));  // blue innermost
    EXPECT_TRUE(is(6, 0, 51 * 256, 0));  // then green
    EXPECT_TRUE(is(36, 51 * 256, 0, 0)); // red outermost
    EXPECT_TRUE(is(215, 0xFF00, 0xFF00, 0xFF00));
    // Greys in steps of 17 follow the cube. The step from 34 to 68 leaves out 51, a grey the cube
    // already holds.
    EXPECT_TRUE(is(216, 17 * 256, 17 * 256, 17 * 256));
    EXPECT_TRUE(is(217, 34 * 256, 34 * 256, 34 * 256));
    EXPECT_TRUE(is(218, 68 * 256, 68 * 256, 68 * 256));
    EXPECT_TRUE(is(225, 238 * 256, 238 * 256, 238 * 256));
    // The remaining 30 entries are all white.
    for (int i = 226; i < 256; ++i) EXPECT_TRUE(is(i, 0xFF00, 0xFF00, 0xFF00)) << i;
}

} // namespace
