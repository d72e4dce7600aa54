// What a user gives the player is not lost: the files a save writes (export
// 121 and snvplay --save-as) and the WAV of --wav follow links to their
// file, refuse what is not a regular file with one name, keep the old
// file's mode, and leave the old file when the run fails; a signal ends a
// run with its files whole; --save-as saves what the texts changed.
// And nothing fails in silence: a movie script that does not compile is
// told as the movie loads, an alert is a line on standard error, an empty
// movie name is a bad command line, and the counter on a terminal ends at
// the total with the rate of play.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <pty.h>
#include <signal.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host_movie.h"
#include "support/movie_file_writer.h"
#include "support/snvplay_run.h"
#include "support/testhost.h"

namespace {

struct Folder {
    std::string path;
    Folder() {
        char name[] = "/tmp/snv-player-files-XXXXXX";
        path = mkdtemp(name);
    }
    ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string At(const std::string &name) const { return path + "/" + name; }
};

std::string FileText(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

std::string Player(const std::string &args, int *status) { return SnvplayOutput(args, status, true); }

FixtureMember Script(uint16_t number, const std::string &name, uint8_t kind, const std::string &text) {
    FixtureMember m{number, 11, name, FixtureBytes{0, kind}};
    m.text = text;
    return m;
}

// What lies at a save's name before the save, and what the save must do.
enum class Lies { kLinkToFile, kDanglingLink, kFifo, kFolder, kDevice, kHardLinked, kPrivateFile };

struct SaveRow {
    const char *what;
    Lies lies;
    bool saved;          // the movie is written (to the file the name leads to)
    const char *refusal; // snvplay's words when it is not
};

const SaveRow kSaveRows[] = {
    {"a link is written through to its file", Lies::kLinkToFile, true, ""},
    {"a dangling link makes the file it names", Lies::kDanglingLink, true, ""},
    {"a FIFO is refused, not waited on", Lies::kFifo, false, "is a FIFO, not a regular file"},
    {"a folder is refused", Lies::kFolder, false, "is a folder"},
    {"a device is refused", Lies::kDevice, false, "is a device, not a regular file"},
    {"a file with another name is not split", Lies::kHardLinked, false, "has other hard links"},
    {"a file of mode 600 keeps it", Lies::kPrivateFile, true, ""},
};

// Makes what the row lies at NAME; the file a save should write is *written.
bool Prepare(const Folder &dir, Lies lies, const std::string &name, std::string *written) {
    *written = name;
    switch (lies) {
    case Lies::kLinkToFile:
        WriteText(dir.At("real.dir"), "old");
        *written = dir.At("real.dir");
        return symlink("real.dir", name.c_str()) == 0;
    case Lies::kDanglingLink: *written = dir.At("made.dir"); return symlink("made.dir", name.c_str()) == 0;
    case Lies::kFifo: return mkfifo(name.c_str(), 0644) == 0;
    case Lies::kFolder: return mkdir(name.c_str(), 0755) == 0;
    case Lies::kDevice: return mknod(name.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; // as /dev/null
    case Lies::kHardLinked: WriteText(name, "old"); return link(name.c_str(), dir.At("other-name.dir").c_str()) == 0;
    case Lies::kPrivateFile: WriteText(name, "old"); return chmod(name.c_str(), 0600) == 0;
    }
    return false;
}

// The row's outcome, the same for the engine's save and for snvplay's.
void CheckSaved(const Folder &dir, const SaveRow &row, const std::string &name, const std::string &written,
                const std::string &movieBytes) {
    struct stat st {};
    if (row.saved) {
        // The same movie, though the file keeps the folder it was saved in.
        std::string bytes = FileText(written);
        EXPECT_EQ(bytes.size(), movieBytes.size()) << row.what;
        EXPECT_EQ(bytes.substr(0, 12), movieBytes.substr(0, 12)) << row.what;
        if (row.lies == Lies::kLinkToFile || row.lies == Lies::kDanglingLink) {
            ASSERT_EQ(lstat(name.c_str(), &st), 0) << row.what;
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << row.what << ": the link stays a link";
        }
        if (row.lies == Lies::kPrivateFile) {
            ASSERT_EQ(stat(written.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << row.what;
        }
        return;
    }
    ASSERT_EQ(lstat(name.c_str(), &st), 0) << row.what;
    EXPECT_FALSE(S_ISREG(st.st_mode) && row.lies != Lies::kHardLinked) << row.what << ": not replaced by a file";
    if (row.lies == Lies::kHardLinked) {
        EXPECT_EQ(FileText(name), "old") << row.what;
        EXPECT_EQ(FileText(dir.At("other-name.dir")), "old") << row.what;
        EXPECT_EQ(st.st_nlink, 2u) << row.what;
    }
}

TEST(PlayerFiles, ASaveWritesThroughLinksAndRefusesWhatIsNoPlainFile) {
    const bool root = geteuid() == 0;
    Folder source;
    const std::string movie = source.At("movie.dir");
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(FixtureMovie{})));
    // What a save of the movie gives, to compare the rows' files with.
    int status = -1;
    Player(movie + " --save-as " + source.At("plain.dir"), &status);
    ASSERT_EQ(status, 0);
    const std::string bytes = FileText(source.At("plain.dir"));
    ASSERT_FALSE(bytes.empty());
    for (const SaveRow &row : kSaveRows) {
        if (row.lies == Lies::kDevice && !root) continue;
        // Through the export, as any host saves.
        {
            Folder dir;
            const std::string name = dir.At("out.dir");
            std::string written;
            ASSERT_TRUE(Prepare(dir, row.lies, name, &written)) << row.what;
            TestHost host;
            HostMovie m;
            ASSERT_TRUE(m.Open(host.record.word));
            ASSERT_EQ(m.Load(movie), "");
            FileSpec spec = LocalFileSpec(name);
            EXPECT_EQ(HostMovie::Export<decltype(&ApiSaveMovie)>(121)(m.movie, &spec, 0, 0), row.saved ? 1 : 0)
                << row.what;
            m.Close();
            CheckSaved(dir, row, name, written, bytes);
        }
        // Through snvplay: a refusal is one line, and status 1.
        {
            Folder dir;
            const std::string name = dir.At("out.dir");
            std::string written;
            ASSERT_TRUE(Prepare(dir, row.lies, name, &written)) << row.what;
            std::string out = Player("--save-as " + name + " " + movie, &status);
            if (row.saved) {
                EXPECT_EQ(out, "") << row.what;
                EXPECT_EQ(status, 0) << row.what;
            } else {
                EXPECT_EQ(out.rfind("snvplay: cannot save " + name + ": it " + row.refusal, 0), 0u) << row.what << "\n"
                                                                                                    << out;
                EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << row.what << "\n" << out;
                EXPECT_EQ(status, 1) << row.what;
            }
            CheckSaved(dir, row, name, written, bytes);
        }
    }
}

// The WAV is written beside its name and moved over it at the end: a load
// that fails leaves the file there was, and a name that is the movie or the
// --save-as target is a bad command line.
TEST(PlayerFiles, TheWavTakesItsPlaceOnlyWhenTheRunEnds) {
    Folder dir;
    const std::string movie = dir.At("movie.dir"), wav = dir.At("sound.wav");
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(FixtureMovie{})));
    const std::string movieBytes = FileText(movie);
    WriteText(wav, "an older recording");
    ASSERT_EQ(chmod(wav.c_str(), 0640), 0);
    int status = -1;
    Player(dir.At("missing.dir") + " --wav " + wav, &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(FileText(wav), "an older recording") << "a failed load leaves the WAV there was";
    const struct {
        const char *args;
        const char *says;
    } refused[] = {
        {"--wav @movie.dir", "--wav @movie.dir is the movie itself"},
        {"--wav @link.dir", "--wav @link.dir is the movie itself"},
        {"--save-as @copy.dir --wav @copy.dir", "--wav @copy.dir is the file --save-as writes"},
    };
    ASSERT_EQ(symlink("movie.dir", dir.At("link.dir").c_str()), 0);
    auto at = [&](std::string text) {
        for (size_t p; (p = text.find('@')) != std::string::npos;) text.replace(p, 1, dir.path + "/");
        return text;
    };
    for (const auto &row : refused) {
        std::string out = Player(movie + " --frames 2 " + at(row.args), &status);
        EXPECT_EQ(status, 2) << row.args;
        EXPECT_NE(out.find(at(row.says)), std::string::npos) << out;
        EXPECT_EQ(FileText(movie), movieBytes) << row.args << ": the movie is untouched";
    }
    EXPECT_NE(access(dir.At("copy.dir").c_str(), F_OK), 0);
    // A run that plays replaces it, with the old file's mode and nothing left beside it.
    Player(movie + " --frames 3 --wav " + wav, &status);
    EXPECT_EQ(status, 0);
    std::string recorded = FileText(wav);
    ASSERT_GE(recorded.size(), 44u);
    EXPECT_EQ(recorded.substr(0, 4), "RIFF");
    struct stat st {};
    ASSERT_EQ(stat(wav.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    FILE *ls = popen(("ls -A '" + dir.path + "'").c_str(), "r");
    char names[512] = {};
    size_t n = std::fread(names, 1, sizeof names - 1, ls);
    pclose(ls);
    EXPECT_EQ(std::string(names, n), "link.dir\nmovie.dir\nsound.wav\n");
}

uint32_t Le32(const std::string &b, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(b[at + 3])) << 24;
}

// SIGINT and SIGTERM end a looping movie between frames: the WAV's header
// counts the samples written, the trace's last line is whole, and the
// status is the one shells give a program the signal ended.
TEST(PlayerFiles, ASignalEndsTheRunWithItsFilesWhole) {
    Folder dir;
    FixtureMovie looping;
    looping.frames = 2;
    looping.members.push_back(Script(4, "Loop", 3, "on exitFrame\r  go to frame 1\rend\r"));
    const std::string movie = dir.At("loop.dir");
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(looping)));
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string wav = dir.At("loop.wav"), trace = dir.At("trace.txt");
        unlink(trace.c_str());
        unlink(wav.c_str());
        const std::string command = SnvplayCommand(movie + " --trace --wav " + wav) + " > " + trace + " 2>/dev/null";
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Once frames have been traced the movie is looping.
        for (int i = 0; i < 200 && FileText(trace).size() < 4096; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        kill(pid, signal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
        std::string lines = FileText(trace);
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal)
            << lines.size() << " bytes traced, the last: " << lines.substr(lines.size() > 60 ? lines.size() - 60 : 0);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), '\n') << "the last trace line is whole";
        std::string last = lines.substr(lines.rfind('\n', lines.size() - 2) + 1);
        EXPECT_EQ(last.rfind("frame ", 0), 0u) << last;
        EXPECT_NE(last.find(" ms\n"), std::string::npos) << last;
        std::string sound = FileText(wav);
        ASSERT_GE(sound.size(), 44u);
        EXPECT_EQ(Le32(sound, 4), sound.size() - 8) << "the RIFF size";
        EXPECT_EQ(Le32(sound, 40), sound.size() - 44) << "the data size";
        EXPECT_GT(sound.size(), 44u) << "what was heard until the signal is there";
    }
}

// With texts, --save-as saves once they have run: what they changed is in the file.
TEST(PlayerFiles, SaveAsSavesWhatTheTextsChanged) {
    Folder dir;
    const std::string movie = dir.At("movie.dir"), out = dir.At("out.dir");
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(FixtureMovie{})));
    int status = -1;
    EXPECT_EQ(Player(movie + " --save-as " + out + " --eval 'set the name of member 2 to \"Renamed\"'", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Player(out + " --eval 'put the name of member 2'", &status), "-- \"Renamed\"\n");
    EXPECT_EQ(status, 0);
}

// The player's texts and script files are the message window's, in no
// cast: a saveMovie from a text writes the movie --save-as writes after the
// same texts, and the cast counts only the movie's own members, before the
// save and after it.
TEST(PlayerFiles, ASaveFromATextWritesNoneOfThePlayersScripts) {
    Folder dir;
    const std::string movie = dir.At("movie.dir"), script = dir.At("triple.parlo");
    const std::string fromText = dir.At("from-text.dir"), saveAs = dir.At("save-as.dir");
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(FixtureMovie{})));
    WriteText(script, "on triple x\n  return x * 3\nend\n");
    const std::string texts = " --script " + script + " --eval 'on twice x\nreturn x * 2\nend'" +
                              " --eval 'put triple(twice(1))' --eval 'put the number of members of castLib 1'";
    int status = -1;
    EXPECT_EQ(Player(movie + texts + " --eval 'saveMovie \"" + fromText + "\"'", &status), "-- 6\n-- 3\n");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Player(movie + " --save-as " + saveAs + texts, &status), "-- 6\n-- 3\n");
    EXPECT_EQ(status, 0);
    const std::string saved = FileText(fromText);
    EXPECT_FALSE(saved.empty());
    EXPECT_TRUE(saved == FileText(saveAs)) << "the save from a text differs from --save-as's";
    EXPECT_EQ(Player(fromText + " --eval 'put the number of members of castLib 1' --eval 'put triple(1)'", &status),
              "-- 3\nsnvplay: runtime error 4: Handler not defined: #triple, in --eval text 2:1\n")
        << "the handlers of the run that saved are not in the movie";
    EXPECT_EQ(status, 1);
}

// A movie that saveMovie wrote from a text runs the texts of a later run as
// statements, as any movie does.
TEST(PlayerFiles, AMovieSavedFromATextStillRunsTexts) {
    Folder dir;
    const std::string movie = dir.At("movie.dir"), saved = dir.At("saved.dir");
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(FixtureMovie{})));
    int status = -1;
    EXPECT_EQ(Player(movie + " --eval 'saveMovie \"" + saved + "\"'", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Player(saved + " --eval 'put 1 + 1' --eval 'x = 3' --eval 'put x'", &status), "-- 2\n-- 3\n");
    EXPECT_EQ(status, 0);
}

// A movie script held as text: one that does not compile is one line naming
// the member and the line, and status 1, though the movie plays; one that
// compiles runs.
TEST(PlayerReports, AMovieScriptThatDoesNotCompileIsToldAsTheMovieLoads) {
    Folder dir;
    FixtureMovie movie;
    movie.frames = 2;
    movie.members.push_back(
        Script(4, "Broken", 3, "on startMovie\r  put \"started\"\rend\ron other\r  put (1 +\rend\r"));
    movie.members.push_back(Script(5, "Fine", 3, "on prepareMovie\r  put \"prepared\"\rend\r"));
    ASSERT_TRUE(WriteFixtureFile(dir.At("movie.dir"), FixtureMovieBytes(movie)));
    int status = -1;
    std::string out = Player(dir.At("movie.dir") + " --frames 2", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out, "snvplay: " + dir.At("movie.dir") +
                       ": compile error 38: Operand expected, member 4 of castLib 1 (\"Broken\"), line 5:   put (1 +?\n"
                       "-- \"prepared\"\n")
        << "one line, and the movie plays on";
}

TEST(PlayerReports, AnAlertOfTheMovieIsALineOnStandardError) {
    Folder dir;
    ASSERT_TRUE(WriteFixtureFile(dir.At("movie.dir"), FixtureMovieBytes(FixtureMovie{})));
    int status = -1;
    EXPECT_EQ(Player(dir.At("movie.dir") + " --eval 'go to movie \"gone.dir\"' --eval 'put 2'", &status),
              "snvplay: alert: Unable to open file \"gone.dir\".\n-- 2\n");
    EXPECT_EQ(status, 0) << "an alert is no failure of the run";
    EXPECT_EQ(Player("''", &status), "snvplay: the movie's name is an empty word\nTry 'snvplay --help'.\n");
    EXPECT_EQ(status, 2);
}

// The counter is written only to a terminal: standard error is one here.
TEST(PlayerReports, TheCounterOnATerminalEndsAtTheTotal) {
    Folder dir;
    FixtureMovie movie;
    movie.frames = 300;
    ASSERT_TRUE(WriteFixtureFile(dir.At("movie.dir"), FixtureMovieBytes(movie)));
    int terminal = -1;
    pid_t pid = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string command = SnvplayCommand(dir.At("movie.dir") + " --frames 250") + " > /dev/null";
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    std::string seen;
    char buffer[512];
    for (ssize_t n; (n = read(terminal, buffer, sizeof buffer)) > 0;) seen.append(buffer, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_NE(seen.find("\rsnvplay: 100 of 250 frames, "), std::string::npos) << seen;
    // The last count is the total: the frame the run stopped on was shown.
    EXPECT_NE(seen.find("\rsnvplay: 250 of 250 frames, 30.0 a second\r\n"), std::string::npos) << seen;
}

} // namespace
