// A movie opened from an http address on the test's own server reaching a
// local file, as an Annex asks before it reads one: refused when the host has
// no access hook, asked through the hook otherwise, and the answer remembered
// as its bits say (for the run, in the "SecPrefs" file of the preferences
// folder for later runs, or for everything). A "SecPrefs" file that allows
// every access lets every access through; a damaged one ends the search of
// its list and the question goes on to the hook.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "score/score_player.h"

#include "packages/test_server.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"
#include "tests/annex/annex_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr SnvWord kHostValue = 0x5eed;
// The movie comes in pieces, as over a real connection: the load waits for it
// through the engine's own net service.
constexpr size_t kPiece = 1024;

std::string g_prefsFolder;
int32_t PrefsFolder(FileSpec *out) { return SnvFileSpecFromPath(out, SNV_LOCATION_LOCAL, g_prefsFolder.c_str()); }

std::vector<uint8_t> MovieBytes() {
    FixtureMovie fixture;
    fixture.frames = 2;
    fixture.mediaBytes = 60000; // long enough to arrive over many idle turns
    return FixtureMovieBytes(fixture);
}

// One run of a player: a movie loaded from the address, the host's hook
// answering `answer` (or no hook), the preferences folder the test's own.
struct PlayerRun {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;

    PlayerRun(const std::string &address, bool hook, int32_t answer) {
        if (!hook) host.Withdraw(HR_ACCESS_HOOK);
        host.accessAnswer = answer;
        host.record.word[HR_PREFS_FOLDER] = reinterpret_cast<SnvWord>(&PrefsFolder);
        EXPECT_EQ(InitPlayer(&player, nullptr, host.record.word), 1);
        EXPECT_EQ(OpenSession(&session, &player, 0), 1);
        session.word[PS_HOST_VALUE] = kHostValue;
        EXPECT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        FileSpec spec{};
        EXPECT_EQ(SnvFileSpecFromPath(&spec, SNV_LOCATION_NETWORK, address.c_str()), 1);
        int32_t code = 0;
        char text[256] = {};
        // Asked again while the movie is still arriving, as a host's loop does.
        auto load = reinterpret_cast<decltype(&MovieInstanceLoad)>(SnvProcByOrdinal(88));
        int32_t loaded = 2;
        for (int passes = 0; loaded == 2 && passes < 100000; ++passes) {
            if (passes != 0) usleep(200);
            loaded = load(&instance, &spec, 0, &code, text, sizeof text, 0, kLoadNoWait);
        }
        EXPECT_EQ(loaded, 1) << text;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        EXPECT_EQ(ScorePlayerOfMovie(movie)->record->spec.kind, uint32_t{SNV_LOCATION_NETWORK});
        host.Clear();
    }
    ~PlayerRun() {
        MovieInstanceDispose(&instance, 0);
        CloseSession(&session);
        PlayerShutdown(&player);
    }
    // The file-access check an Annex asks before it reads a file for the movie.
    SnvResult Reach(const std::string &location) {
        MovieContextScope scope(movie);
        Iface<SnvFileAccessCheckMethods> check;
        EXPECT_EQ(MakePlayerInterface(SNV_IID_FILE_ACCESS_CHECK, &check), SNV_OK);
        return check.m()->check(check.self, location.c_str());
    }
    int Asked() const { return host.Count(HR_ACCESS_HOOK); }
};

class AccessFromTheNetwork : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("snv-access-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "prefs");
        g_prefsFolder = (dir / "prefs").string();
        local = (dir / "local.txt").string();
        other = (dir / "other.txt").string();
        std::ofstream(local) << "a local file";
        std::ofstream(other) << "another";
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string PrefsFile() const { return (dir / "prefs" / "SecPrefs").string(); }
    std::vector<uint8_t> PrefsBytes() const {
        std::ifstream in(PrefsFile(), std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
    void WritePrefs(const std::vector<uint8_t> &bytes) const {
        std::ofstream(PrefsFile(), std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        chmod(PrefsFile().c_str(), 0600);
    }

    fs::path dir;
    std::string local, other;
};

void PutBE32(std::vector<uint8_t> *b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
}
// A record of the list: its length with the NUL, the text, the NUL.
void PutRecord(std::vector<uint8_t> *b, const std::string &text) {
    PutBE32(b, static_cast<uint32_t>(text.size() + 1));
    b->insert(b->end(), text.begin(), text.end());
    b->push_back(0);
}

TEST_F(AccessFromTheNetwork, WithoutAHookALocalFileIsRefused) {
    packages::TestServer server({{"/movie.dir", MovieBytes()}}, kPiece);
    PlayerRun run(server.Url("/movie.dir"), false, 0);
    EXPECT_EQ(run.Reach(local), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(run.Reach("/etc/passwd"), SNV_E_BAD_ARGUMENT);
    // The movie's own kind of location is no question.
    EXPECT_EQ(run.Reach(server.Url("/linked.png")), SNV_OK);
    EXPECT_FALSE(fs::exists(PrefsFile()));
}

// Each answer of the hook, then a second access to the same file, one to
// another file, and a later run of the player whose hook refuses.
TEST_F(AccessFromTheNetwork, TheHooksAnswerIsRememberedAsItsBitsSay) {
    struct Row {
        const char *name;
        int32_t answer;
        SnvResult first;
        int askedAfterSame;  // the hook's calls once the same file was reached again
        int askedAfterOther; // ... and another file
        bool file;           // the "SecPrefs" file was written
        SnvResult nextRun;   // the same file in a later run
    };
    const Row rows[] = {
        {"Never", 0, SNV_E_BAD_ARGUMENT, 2, 3, false, SNV_E_BAD_ARGUMENT},
        {"Once", SNV_ACCESS_ALLOW, SNV_OK, 1, 2, false, SNV_E_BAD_ARGUMENT},
        {"AlwaysForThisMovie", SNV_ACCESS_ALLOW | SNV_ACCESS_REMEMBER, SNV_OK, 1, 1, true, SNV_OK},
        {"EverythingThisRun", SNV_ACCESS_ALLOW | SNV_ACCESS_ALLOW_RUN, SNV_OK, 1, 1, false, SNV_E_BAD_ARGUMENT},
        {"EverythingFromNowOn", SNV_ACCESS_ALLOW | SNV_ACCESS_STORE_ALLOW_ALL, SNV_OK, 1, 1, true, SNV_OK},
        {"RememberWithoutAllow", SNV_ACCESS_REMEMBER | SNV_ACCESS_STORE_ALLOW_ALL, SNV_E_BAD_ARGUMENT, 2, 3, false,
         SNV_E_BAD_ARGUMENT},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(PrefsFile());
        packages::TestServer server({{"/movie.dir", MovieBytes()}}, kPiece);
        const std::string address = server.Url("/movie.dir");
        {
            PlayerRun run(address, true, row.answer);
            EXPECT_EQ(run.Reach(local), row.first);
            ASSERT_EQ(run.Asked(), 1);
            EXPECT_EQ(run.host.calls[0].text, local);
            EXPECT_EQ(run.host.calls[0].args, (std::vector<intptr_t>{kHostValue}));
            EXPECT_EQ(run.Reach(local), row.first);
            EXPECT_EQ(run.Asked(), row.askedAfterSame);
            run.Reach(other);
            EXPECT_EQ(run.Asked(), row.askedAfterOther);
        }
        EXPECT_EQ(fs::exists(PrefsFile()), row.file);
        PlayerRun next(address, true, 0);
        EXPECT_EQ(next.Reach(local), row.nextRun);
        EXPECT_EQ(next.Asked(), row.nextRun == SNV_OK ? 0 : 1);
    }
}

// What the file holds after each remembering answer: the movie's location
// ignoring case, or the allow-every-access flag alone.
TEST_F(AccessFromTheNetwork, TheRememberedFileHoldsTheMoviesLocation) {
    packages::TestServer server({{"/movie.dir", MovieBytes()}, {"/other.dir", MovieBytes()}}, kPiece);
    const std::string address = server.Url("/movie.dir");
    {
        PlayerRun run(address, true, SNV_ACCESS_ALLOW | SNV_ACCESS_REMEMBER);
        EXPECT_EQ(run.Reach(local), SNV_OK);
    }
    std::vector<uint8_t> expected;
    PutBE32(&expected, 0);
    PutRecord(&expected, address);
    EXPECT_EQ(PrefsBytes(), expected);
    // The movie's location matches ignoring case; another movie's does not.
    std::string upper = address;
    for (char &c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::vector<uint8_t> shouted;
    PutBE32(&shouted, 0);
    PutRecord(&shouted, upper);
    WritePrefs(shouted);
    {
        PlayerRun run(address, false, 0);
        EXPECT_EQ(run.Reach(local), SNV_OK);
    }
    {
        PlayerRun run(server.Url("/other.dir"), false, 0);
        EXPECT_EQ(run.Reach(local), SNV_E_BAD_ARGUMENT);
    }

    fs::remove(PrefsFile());
    {
        PlayerRun run(address, true, SNV_ACCESS_ALLOW | SNV_ACCESS_STORE_ALLOW_ALL);
        EXPECT_EQ(run.Reach(local), SNV_OK);
    }
    EXPECT_EQ(PrefsBytes(), (std::vector<uint8_t>{0x7d, 0x41, 0xc0, 0x6a}));
}

TEST_F(AccessFromTheNetwork, AnAllowEveryAccessFileLetsEveryAccessThrough) {
    std::vector<uint8_t> bytes;
    PutBE32(&bytes, 0x7d41c06a);
    PutRecord(&bytes, "http://elsewhere.test/movie.dir");
    WritePrefs(bytes);
    packages::TestServer server({{"/movie.dir", MovieBytes()}}, kPiece);
    PlayerRun run(server.Url("/movie.dir"), true, 0);
    EXPECT_EQ(run.Reach(local), SNV_OK);
    EXPECT_EQ(run.Reach(other), SNV_OK);
    EXPECT_EQ(run.Reach("/etc/hostname"), SNV_OK);
    EXPECT_EQ(run.Asked(), 0);
    EXPECT_EQ(PrefsBytes(), bytes);
}

// The movie's record comes after a damaged one (or is damaged itself): the
// search of the list ends there and the hook (which refuses) is asked. A
// record before the damage is still found.
TEST_F(AccessFromTheNetwork, ADamagedFileEndsTheSearchOfItsList) {
    packages::TestServer server({{"/movie.dir", MovieBytes()}}, kPiece);
    const std::string address = server.Url("/movie.dir");
    struct Row {
        const char *name;
        std::vector<uint8_t> bytes;
        SnvResult answer;
    };
    std::vector<Row> rows;
    auto head = [] {
        std::vector<uint8_t> b;
        PutBE32(&b, 0);
        return b;
    };
    {
        std::vector<uint8_t> b = head();
        PutBE32(&b, 1);
        b.push_back(0);
        PutRecord(&b, address);
        rows.push_back({"LengthOne", b, SNV_E_BAD_ARGUMENT});
    }
    {
        std::vector<uint8_t> b = head();
        PutBE32(&b, 16385);
        b.insert(b.end(), 16384, 'x');
        b.push_back(0);
        PutRecord(&b, address);
        rows.push_back({"Length16385", b, SNV_E_BAD_ARGUMENT});
    }
    {
        std::vector<uint8_t> b = head();
        PutRecord(&b, address);
        b.resize(b.size() - 3);
        rows.push_back({"TruncatedRecord", b, SNV_E_BAD_ARGUMENT});
    }
    {
        std::vector<uint8_t> b = head();
        PutBE32(&b, 0x7fffffff);
        rows.push_back({"LengthPastTheEnd", b, SNV_E_BAD_ARGUMENT});
    }
    rows.push_back({"ShorterThanTheFlagWord", {0x7d, 0x41, 0xc0}, SNV_E_BAD_ARGUMENT});
    {
        std::vector<uint8_t> b = head();
        PutRecord(&b, address);
        PutBE32(&b, 1);
        rows.push_back({"DamageAfterTheRecord", b, SNV_OK});
    }
    {
        std::vector<uint8_t> b = head();
        PutRecord(&b, "http://a.test/x");
        PutRecord(&b, "http://b.test/y");
        PutRecord(&b, address);
        b.pop_back(); // its last byte stands as its NUL whatever it holds
        b.push_back('!');
        rows.push_back({"LastByteIsTheNul", b, SNV_OK});
    }
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        WritePrefs(row.bytes);
        PlayerRun run(address, true, 0);
        EXPECT_EQ(run.Reach(local), row.answer);
        EXPECT_EQ(run.Asked(), row.answer == SNV_OK ? 0 : 1);
    }
}

} // namespace
