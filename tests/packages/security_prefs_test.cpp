// Access decisions: the lists that remember earlier answers, the "SecPrefs"
// file and when it is believed, the host's question and its answer bits,
// and the refusals when nobody can be asked.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "zem/packages/security_prefs.h"

namespace fs = std::filesystem;

namespace {

struct HookLog {
    int32_t answer = 0;
    int calls = 0;
    std::string last;
    SecurityPrefs *reenter = nullptr; // asks again from inside the dialog
    int32_t inner = -1;
};
int32_t Hook(SnvWord word, const char *location) {
    HookLog *log = reinterpret_cast<HookLog *>(word);
    ++log->calls;
    log->last = location;
    if (log->reenter != nullptr) log->inner = SecurityAccessCheck(log->reenter, "file:/movie", "file:/other");
    return log->answer;
}

class SecurityPrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("snv-secprefs-" + std::to_string(getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        prefs.file = (dir / "SecPrefs").string();
    }
    void TearDown() override {
        SecPrefsDispose(&prefs);
        fs::remove_all(dir);
    }
    void Ask(int32_t answer) {
        log.answer = answer;
        prefs.hook = &Hook;
        prefs.sessionWord = reinterpret_cast<SnvWord>(&log);
    }
    // A preferences file of the given flag word and records, with its mode.
    void WriteFile(uint32_t flag, const std::vector<std::string> &records, mode_t mode = 0600, int32_t badLength = 0) {
        std::vector<uint8_t> b;
        auto put = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (24 - 8 * i)));
        };
        put(flag);
        if (badLength != 0) {
            put(static_cast<uint32_t>(badLength));
            b.insert(b.end(), 2, 'x');
        }
        for (const std::string &r : records) {
            put(static_cast<uint32_t>(r.size() + 1));
            b.insert(b.end(), r.begin(), r.end());
            b.push_back(0);
        }
        std::ofstream(prefs.file, std::ios::binary).write(reinterpret_cast<const char *>(b.data()), b.size());
        chmod(prefs.file.c_str(), mode);
    }
    std::vector<uint8_t> FileBytes() {
        std::ifstream in(prefs.file, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    fs::path dir;
    SecurityPrefs prefs;
    HookLog log;
};

TEST(StripUrlUserInfo, Cases) {
    struct Row {
        const char *in, *out;
    } rows[] = {
        {"http://user:secret@host.test/a/b", "http://host.test/a/b"},
        {"http://user@host.test", "http://host.test"},
        {"ftp:user@host/x", "ftp:host/x"},
        {"http://host.test/path@here", "http://host.test/path@here"},
        {"no colon @ here", "no colon @ here"},
        {"", ""},
    };
    for (const Row &r : rows) EXPECT_EQ(StripUrlUserInfo(r.in), r.out) << r.in;
}

TEST_F(SecurityPrefsTest, WithoutAHookWhatTheListsDoNotAllowIsRefused) {
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://elsewhere.test/x"), 0);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "", "http://elsewhere.test/x"), 0);
    EXPECT_EQ(SecurityAccessCheck(&prefs, nullptr, "http://elsewhere.test/x"), 0);
    EXPECT_FALSE(fs::exists(prefs.file));
}

TEST_F(SecurityPrefsTest, AllowEverythingFileOnlyWhenItIsTheUsersOwn) {
    struct Row {
        const char *name;
        mode_t mode;
        bool link;
        int32_t expected;
    } rows[] = {
        {"own file", 0600, false, 1},
        {"writable by the group", 0620, false, 0},
        {"writable by anyone", 0606, false, 0},
        {"reached through a link", 0600, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        SecPrefsDispose(&prefs);
        prefs.allowAllThisRun = false;
        prefs.file = (dir / "SecPrefs").string();
        fs::remove(dir / "SecPrefs");
        fs::remove(dir / "real");
        WriteFile(kSecPrefsAllowAll, {}, r.mode);
        if (r.link) {
            fs::rename(dir / "SecPrefs", dir / "real");
            fs::create_symlink(dir / "real", dir / "SecPrefs");
        }
        EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://elsewhere.test/x"), r.expected);
        EXPECT_EQ(prefs.allowAllThisRun, r.expected == 1);
    }
}

// The movie's own location is matched ignoring case (the session list, by
// contrast, matches the target exactly: see AllowOnceRemembersBForTheRunOnly).
TEST_F(SecurityPrefsTest, PersistentListMatchesIgnoringCaseAfterStripping) {
    WriteFile(0, {"http://Host.test/movie.dir"});
    struct Row {
        const char *a;
        int32_t expected;
    } rows[] = {
        {"http://Host.test/movie.dir", 1}, {"http://me:pw@Host.test/movie.dir", 1}, {"http://host.test/movie.dir", 1},
        {"HTTP://HOST.TEST/MOVIE.DIR", 1}, {"http://Host.test/movie.dir2", 0},      {"http://Host.test/movie.di", 0},
    };
    for (const Row &r : rows) EXPECT_EQ(SecurityAccessCheck(&prefs, r.a, "file:/x"), r.expected) << r.a;
}

TEST_F(SecurityPrefsTest, BadRecordLengthEndsTheSearch) {
    for (int32_t bad : {1, 16385}) {
        SCOPED_TRACE(bad);
        SecPrefsDispose(&prefs);
        WriteFile(0, {"file:/movie"}, 0600, bad);
        EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "file:/x"), 0);
    }
    SecPrefsDispose(&prefs);
    WriteFile(0, {"file:/movie"}, 0600, 2);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "file:/x"), 1);
}

TEST_F(SecurityPrefsTest, AllowOnceRemembersBForTheRunOnly) {
    Ask(kSecAnswerAllow);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://u:p@net.test/a"), 1);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.last, "http://net.test/a"); // the user never sees the password
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/a"), 1);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://NET.test/a"), 1);
    EXPECT_EQ(log.calls, 2); // another text: asked again
    EXPECT_FALSE(fs::exists(prefs.file));
    log.answer = 0;
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/b"), 0);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/b"), 0);
    EXPECT_EQ(log.calls, 4);
}

TEST_F(SecurityPrefsTest, RememberedAnswersSurviveTheRun) {
    Ask(kSecAnswerAllow | kSecAnswerRemember);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/a"), 1);
    EXPECT_EQ(FileBytes(), (std::vector<uint8_t>{0,   0,   0,   0,   0,   0,   0,   12,  'f', 'i',
                                                 'l', 'e', ':', '/', 'm', 'o', 'v', 'i', 'e', 0}));
    struct stat st;
    ASSERT_EQ(stat(prefs.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SecurityPrefs next;
    next.file = prefs.file;
    EXPECT_EQ(SecurityAccessCheck(&next, "file:/movie", "http://other.test/"), 1);
    EXPECT_EQ(SecurityAccessCheck(&next, "file:/elsewhere", "http://other.test/"), 0);
    SecPrefsDispose(&next);
}

TEST_F(SecurityPrefsTest, AllowAllBits) {
    Ask(kSecAnswerAllow | kSecAnswerStoreAllowAll);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/a"), 1);
    std::vector<uint8_t> bytes = FileBytes();
    ASSERT_EQ(bytes.size(), 4u); // only the flag word: A itself is not stored
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x7d, 0x41, 0xc0, 0x6a}));
    SecurityPrefs next;
    next.file = prefs.file;
    EXPECT_EQ(SecurityAccessCheck(&next, "file:/any", "file:/thing"), 1);
    EXPECT_TRUE(next.allowAllThisRun);
    SecPrefsDispose(&next);

    SecPrefsDispose(&prefs);
    fs::remove(prefs.file);
    log.calls = 0;
    Ask(kSecAnswerAllow | kSecAnswerAllowRun);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/a"), 1);
    EXPECT_TRUE(prefs.allowAllThisRun);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/z"), 1);
    EXPECT_EQ(log.calls, 1);
    EXPECT_FALSE(fs::exists(prefs.file));
}

TEST_F(SecurityPrefsTest, AQuestionDuringTheDialogIsRefused) {
    Ask(kSecAnswerAllow);
    log.reenter = &prefs;
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/a"), 1);
    EXPECT_EQ(log.inner, 0);
    EXPECT_EQ(log.calls, 1);
    EXPECT_FALSE(prefs.dialogOpen);
}

TEST_F(SecurityPrefsTest, AFailedSaveKeepsTheOldFile) {
    WriteFile(0, {"file:/old"});
    const std::vector<uint8_t> before = FileBytes();
    fs::create_directory(prefs.file + ".new"); // the temporary cannot be made
    Ask(kSecAnswerAllow | kSecAnswerRemember);
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/a"), 1);
    EXPECT_EQ(FileBytes(), before);
    // Still remembered in memory for the run.
    EXPECT_EQ(SecurityAccessCheck(&prefs, "file:/movie", "http://net.test/b"), 1);
    EXPECT_EQ(log.calls, 1);
}

TEST(SecPrefsAppend, RecordBounds) {
    KvlHandle list = nullptr;
    std::string longest(kSecPrefsMaxRecord - 1, 'a'), tooLong(kSecPrefsMaxRecord, 'a');
    EXPECT_EQ(SecPrefsAppend(&list, "", false), 0); // n = 1
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(SecPrefsAppend(&list, longest.c_str(), false), 1);
    size_t size = KvlGetHandleSize(list);
    EXPECT_EQ(size, 4u + 4u + kSecPrefsMaxRecord);
    EXPECT_EQ(SecPrefsAppend(&list, tooLong.c_str(), true), 0);
    EXPECT_EQ(KvlGetHandleSize(list), size);
    EXPECT_EQ(SecPrefsFind(list, longest.c_str(), nullptr, true), 1);
    EXPECT_EQ(SecPrefsFind(list, tooLong.c_str(), nullptr, true), 0);
    KvlDisposeHandle(list);
}

} // namespace
