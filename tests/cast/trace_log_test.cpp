// The trace log: what a member load or purge writes at each level, to the
// host's text output and to the log file.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "parlo/player/trace_log.h"

#include "member_world.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/ui.h"

namespace {

// Holds each piece of text exactly as the host output received it, one entry per call. It is
// global because the output is a plain function pointer with no context to carry a place to write
// to.
std::vector<std::string> g_lines;

void Output(const char *line) { g_lines.emplace_back(line); }

// For checks that care about the text but not about how it was divided into calls.
std::string Joined() {
    std::string all;
    for (const std::string &piece : g_lines) all += piece;
    return all;
}

// Binary mode keeps CR LF pairs as they are in the file. A file that cannot be opened reads as an
// empty string.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

FileSpec Spec(const std::string &path) {
    FileSpec spec{};
    EXPECT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    return spec;
}

class TraceLog : public ::testing::Test {
protected:
    MemberWorld w;
    std::string dir;

    void SetUp() override {
        g_lines.clear();
        // The log finds the host's output through the player's record, where the function is
        // stored as a word. The log's own settings outlive a test, so SetUp closes the log,
        // forgets its file and drops to level 0, and TearDown does the same.
        HostRecordOf(&w.player)->word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&Output);
        TraceLogClose();
        TraceLogSetFile(nullptr);
        TraceLogSetLevel(0);
        // The process id and the test's name keep the folders of tests running side by side apart.
        dir = ::testing::TempDir() + "tracelog." + std::to_string(getpid()) + "." +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        mkdir(dir.c_str(), 0700);
    }
    void TearDown() override {
        TraceLogClose();
        TraceLogSetFile(nullptr);
        TraceLogSetLevel(0);
        std::remove((dir + "/log.txt").c_str());
        // This removes the folder only if it is empty, so a test that creates anything besides
        // log.txt has to delete it itself.
        rmdir(dir.c_str());
    }
    CastMember *Named(int32_t n, const char *name) {
        EXPECT_EQ(w.Create(n, kOpaqueTestType), 1);
        CastMember *m = w.Member(n);
        if (name != nullptr) {
            EXPECT_EQ(SetMemberName(m, name, nullptr), 1);
        }
        m->changeFlags = 0; // as if read from a file, so it may be purged
        return m;
    }
};

TEST_F(TraceLog, LevelOneWritesTheHeaderOnceThenOneLinePerMemberEvent) {
    CastMember *boom = Named(1, "boom");
    CastMember *plain = Named(2, nullptr);
    ASSERT_TRUE(boom->flags & kMemberLoaded);
    // The level goes up only after both members exist, so the purge below is the first event
    // logged and brings the header with it.
    TraceLogSetLevel(1);

    UnloadMember(&w.score, boom, 1);
    // The checks below index the first five pieces and build a range from the sixth on, so a
    // shorter list must stop the test here.
    ASSERT_GE(g_lines.size(), 6u);
    EXPECT_EQ(g_lines[0], "\n");
    EXPECT_EQ(g_lines[1].rfind("Scenova TraceLog output started: ", 0), 0u) << g_lines[1];
    EXPECT_EQ(g_lines[2], "\n");
    EXPECT_EQ(g_lines[3], std::string(33, '-'));
    EXPECT_EQ(g_lines[4], "\n");
    // The header takes five pieces: a line break, the title, a break, 33 dashes and a break. The
    // event follows in four, with the name as a piece of its own.
    std::vector<std::string> member(g_lines.begin() + 5, g_lines.end());
    EXPECT_EQ(member,
              (std::vector<std::string>{"member 1 of castLib 1 ", "(\"boom\") ", "was purged from memory.", "\n"}));

    g_lines.clear();
    // Only the load is logged. Giving the member back adds no line, as the joined text shows.
    ASSERT_EQ(UseMember(&w.score, boom), 1);
    UnuseMember(boom);
    EXPECT_EQ(Joined(), "member 1 of castLib 1 (\"boom\") was loaded into memory.\n") << "no second header";

    g_lines.clear();
    UnloadMember(&w.score, plain, 1);
    UnloadMember(&w.score, plain, 1);
    EXPECT_EQ(Joined(), "member 2 of castLib 1 was purged from memory.\n")
        << "a member without a name has no parentheses; unloading what is not loaded is not a purge";

    g_lines.clear();
    TraceLogSetLevel(0);
    UseMember(&w.score, plain);
    UnuseMember(plain);
    EXPECT_TRUE(g_lines.empty()) << "level 0 writes nothing";
}

TEST_F(TraceLog, SwitchingOnWritesAFreshHeaderButRaisingTheLevelDoesNot) {
    // Counts the pieces that begin with the header's title, whatever follows the title.
    auto headers = [] {
        int n = 0;
        for (const std::string &l : g_lines) n += l.rfind("Scenova TraceLog output started: ", 0) == 0;
        return n;
    };
    TraceLogSetLevel(1);
    // A score without a member is enough to get the header written. With neither, as at the end of
    // the test, nothing comes out.
    TraceLogMemberEvent(&w.score, nullptr, kTraceMemberLoaded);
    EXPECT_EQ(headers(), 1);
    TraceLogSetLevel(2);
    TraceLogMemberEvent(&w.score, nullptr, kTraceMemberLoaded);
    EXPECT_EQ(headers(), 1) << "1 to 2 keeps the header";
    TraceLogSetLevel(0);
    TraceLogSetLevel(2);
    TraceLogMemberEvent(&w.score, nullptr, kTraceMemberLoaded);
    EXPECT_EQ(headers(), 2) << "0 to 2 writes it again";
    TraceLogMemberEvent(nullptr, nullptr, kTraceMemberLoaded);
    EXPECT_EQ(headers(), 2) << "neither player nor member: nothing";
}

TEST_F(TraceLog, TheMovieLineNamesTheFileWithoutItsLastExtensionAndTracksFreeMemory) {
    // Only the last extension is dropped, so intro.old.mov shows as intro.old. A dot that starts
    // the name does not begin an extension, so .hidden stays whole.
    struct Row {
        const char *path, *shown;
    } rows[] = {{"/movies/intro.old.mov", "intro.old"}, {"/movies/intro", "intro"}, {"/movies/.hidden", ".hidden"}};
    KvlTestClockOn(5000);
    TraceLogSetLevel(2);
    bool first = true;
    for (const Row &row : rows) {
        w.record.spec = Spec(row.path);
        g_lines.clear();
        TraceLogMemberEvent(&w.score, nullptr, kTraceMemberLoaded);
        std::string all = Joined();
        std::string movie = "Movie \"" + std::string(row.shown) + "\" is on frame ";
        EXPECT_NE(all.find(movie), std::string::npos) << all;
        // The first event has no earlier free memory figure to compare with, so its figure ends
        // the line. Later ones add how it changed, here not at all.
        EXPECT_NE(all.find(first ? ")." : ", unchanged)."), std::string::npos) << all;
        first = false;
    }
    g_lines.clear();
    // The clock was set to 5000 before the earlier events and moves on by 250 here, which is the
    // time since the last event that the line must show.
    KvlTestClockAdvance(250);
    TraceLogMemberEvent(&w.score, nullptr, kTraceMemberLoaded);
    EXPECT_NE(Joined().find("msec (250 msec later)."), std::string::npos) << Joined();
    KvlTestClockOff();
}

TEST_F(TraceLog, LevelTwoReportsWhereTheMemberCameFrom) {
    CastMember *boom = Named(1, "boom");
    w.record.spec = Spec("/movies/show.dir");
    TraceLogSetLevel(2);
    UnloadMember(&w.score, boom, 1);
    std::string all = Joined();
    // This line gives the full path with its extension, unlike the line about the movie's frame,
    // which shows a shortened name.
    EXPECT_NE(all.find("member 1 of castLib 1 (\"boom\") was purged from memory.\n"
                       "Member is in movie \"/movies/show.dir\" \n"
                       "File seek info: Seeked between files!  \n\n"),
              std::string::npos)
        << all;
}

TEST_F(TraceLog, TextSplitsAtEveryKindOfLineBreakInTheFileAndAtTheHost) {
    const std::string path = dir + "/log.txt";
    FileSpec spec = Spec(path);
    ApiSetTraceLogFile(&spec);
    // Level 0 does not hold back text written directly. CR LF counts as one break and a lone CR as
    // another, and c stays an open line because no break follows it.
    ApiTraceLogWrite(&w.player, "a\r\nb\rc");
    EXPECT_EQ(g_lines, (std::vector<std::string>{"a", "\n", "b", "\n", "c"}));
    // The leading break ends the line that c left open, so the file gets c and d on separate
    // lines. The file is read while the log is still open, so the text must already have reached
    // it.
    ApiTraceLogWrite(&w.player, "\nd\n");
    EXPECT_EQ(ReadFile(path), "a\r\nb\r\nc\r\nd\r\n") << "appended, CR LF line ends";
    FileSpec got{};
    ApiGetTraceLogFile(&got);
    EXPECT_STREQ(got.path, path.c_str());
}

TEST_F(TraceLog, AFileThatCannotBeOpenedIsTriedOncePerSetting) {
    const std::string sub = dir + "/later";
    const std::string path = sub + "/log.txt";
    FileSpec spec = Spec(path);
    ApiSetTraceLogFile(&spec);
    ApiTraceLogWrite(&w.player, "one\n");
    EXPECT_EQ(g_lines, (std::vector<std::string>{"one", "\n"})) << "the host still gets the lines";
    // The folder now exists, so opening would succeed if it were tried. That no file appears shows
    // that the earlier failure is remembered.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    ApiTraceLogWrite(&w.player, "two\n");
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "not tried again";
    // Setting the file again, even to the same path, allows a new try. The lines written in
    // between are not made up for: the file holds only the third.
    ApiSetTraceLogFile(&spec);
    ApiTraceLogWrite(&w.player, "three\n");
    EXPECT_EQ(ReadFile(path), "three\r\n");
    TraceLogClose();
    std::remove(path.c_str());
    rmdir(sub.c_str());
}

TEST_F(TraceLog, TheCallersMemoryErrorSurvives) {
    const std::string path = dir + "/log.txt";
    FileSpec spec = Spec(path);
    ApiSetTraceLogFile(&spec);
    TraceLogSetLevel(2);
    // Stands for an error the caller has yet to look at. Opening the file and writing the header
    // must leave it in place, and the last check shows that this work really took place.
    KvlSetMemError(-108);
    ApiTraceLogWrite(&w.player, "opens the file\n");
    EXPECT_EQ(KvlMemError(), -108);
    TraceLogMemberEvent(&w.score, nullptr, kTraceMemberLoaded);
    EXPECT_EQ(KvlMemError(), -108);
    KvlSetMemError(0);
    EXPECT_NE(ReadFile(path).find("Scenova TraceLog output started: "), std::string::npos);
}

} // namespace

namespace {

// The answer the security callback gives, and how often it was asked. A plain function has no
// other way to share them with the test.
int32_t g_allow = 0;
int32_t g_asked = 0;
int32_t Security(const FileSpec *, const FileSpec *) {
    ++g_asked;
    return g_allow;
}

TEST_F(TraceLog, ASafePlayerNamesALogFileOnlyWhereTheSecurityCheckAllows) {
    FileSpec spec = Spec(dir + "/log.txt"), now{};
    // The callback is not part of the world built for each test, so the earlier one is kept and
    // put back at the end.
    KvlSecurityProc before = KvlGetSecurityCallback();
    w.ps.word[PS_SAFE_PLAYER] = 1;
    KvlSetSecurityCallback(nullptr);
    EXPECT_EQ(TraceLogSetFileFor(&w.record, &spec), 0) << "no check: refused";
    TraceLogGetFile(&now);
    // A refusal leaves no file set, just as SetUp left it.
    EXPECT_STREQ(now.path, "");
    KvlSetSecurityCallback(&Security);
    g_allow = 0;
    g_asked = 0;
    EXPECT_EQ(TraceLogSetFileFor(&w.record, &spec), 0);
    EXPECT_EQ(g_asked, 1);
    g_allow = 1;
    EXPECT_EQ(TraceLogSetFileFor(&w.record, &spec), 1);
    TraceLogGetFile(&now);
    EXPECT_STREQ(now.path, spec.path);
    // Outside a safe player the file is taken without asking.
    w.ps.word[PS_SAFE_PLAYER] = 0;
    // The count starts again so that the zero below covers both calls, the one that clears the
    // file with null and the one that sets it.
    g_asked = 0;
    EXPECT_EQ(TraceLogSetFileFor(&w.record, nullptr), 1);
    EXPECT_EQ(TraceLogSetFileFor(&w.record, &spec), 1);
    EXPECT_EQ(g_asked, 0);
    KvlSetSecurityCallback(before);
}

} // namespace
