// The player's access question on a terminal (a pseudo-terminal the test
// holds): the line it asks, the answers it reads into the engine's access
// bits, a location's control bytes kept off the terminal, and no question
// where there is no terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "host/access_prompt.h"

namespace {

struct Pty {
    int master = -1;
    std::string slave;
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0 && ptsname(master) != nullptr)
            slave = ptsname(master);
    }
    ~Pty() {
        if (master >= 0) close(master);
    }
    // What the terminal shows: everything written to it so far.
    std::string Shown() const {
        std::string out;
        char buffer[512];
        pollfd p{master, POLLIN, 0};
        while (poll(&p, 1, 100) > 0 && (p.revents & POLLIN) != 0) {
            ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            out.append(buffer, static_cast<size_t>(n));
        }
        return out;
    }
};

// The user's line is typed ahead: the terminal keeps it until the question reads it.
int32_t Ask(Pty &pty, const std::string &typed, const char *target = "/home/user/notes.txt") {
    EXPECT_EQ(write(pty.master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    return AskAccessOn(pty.slave.c_str(), "http://127.0.0.1:8000/movie.dir", target);
}

TEST(AccessPrompt, AnswersAreTheAccessBits) {
    struct Row {
        const char *typed;
        int32_t answer;
    } rows[] = {
        {"o\n", SNV_ACCESS_ALLOW},
        {"O\n", SNV_ACCESS_ALLOW},
        {"once\n", SNV_ACCESS_ALLOW},
        {"a\n", SNV_ACCESS_ALLOW | SNV_ACCESS_REMEMBER},
        {"  Always \n", SNV_ACCESS_ALLOW | SNV_ACCESS_REMEMBER},
        {"\n", 0},
        {"n\n", 0},
        {"N\n", 0},
        {"yes\n", 0},
        {"an\n", 0},
        {"oooooooooooooooooooooooo\n", 0},
    };
    for (const Row &row : rows) {
        Pty pty;
        ASSERT_FALSE(pty.slave.empty());
        EXPECT_EQ(Ask(pty, row.typed), row.answer) << row.typed;
    }
}

TEST(AccessPrompt, TheQuestionNamesTheMovieAndTheTarget) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    EXPECT_EQ(Ask(pty, "n\n"), 0);
    EXPECT_NE(pty.Shown().find("movie at http://127.0.0.1:8000/movie.dir wants to reach /home/user/notes.txt: "
                               "allow once, always for this movie, never? [o/a/N] "),
              std::string::npos);
}

TEST(AccessPrompt, ControlBytesOfALocationDoNotReachTheTerminal) {
    Pty pty;
    ASSERT_FALSE(pty.slave.empty());
    EXPECT_EQ(Ask(pty, "n\n", "/tmp/a\x1b]0;title\x07\x1b[2Jb"), 0);
    const std::string shown = pty.Shown();
    EXPECT_EQ(shown.find('\x1b'), std::string::npos);
    EXPECT_EQ(shown.find('\x07'), std::string::npos);
    EXPECT_NE(shown.find("wants to reach /tmp/a?]0;title??[2Jb: "), std::string::npos);
}

TEST(AccessPrompt, WithoutATerminalNothingIsAsked) {
    EXPECT_EQ(AskAccessOn("/dev/null", "http://h/m.dir", "/etc/passwd"), -1);
    EXPECT_EQ(AskAccessOn("/no/such/terminal", "http://h/m.dir", "/etc/passwd"), -1);
}

HostAccessHookProc OfferedHook() {
    HostRecord host{};
    OfferAccessPrompt(host, "http://h/m.dir", false);
    return reinterpret_cast<HostAccessHookProc>(host.word[HR_ACCESS_HOOK]);
}

// The player's own hook in a process without a controlling terminal (a new
// session of its own): the access is refused and the user told why, on
// standard error. The hook's answer and what it wrote come back to the test.
TEST(AccessPrompt, TheHookRefusesWithoutATerminal) {
    for (bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "--allow-access" : "no option");
        AllowAccessWithoutAsking(allow);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            setsid();
            dup2(out[1], STDERR_FILENO);
            _exit(OfferedHook()(0, "/home/user/notes.txt"));
        }
        close(out[1]);
        std::string said;
        char buffer[512];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
        close(out[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (allow) {
            EXPECT_EQ(WEXITSTATUS(status), SNV_ACCESS_ALLOW);
            EXPECT_EQ(said, "snvplay: movie at http://h/m.dir reaches /home/user/notes.txt (--allow-access)\n");
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(said, "snvplay: movie at http://h/m.dir was refused access to /home/user/notes.txt: there is no "
                            "terminal to ask (--allow-access allows it)\n");
        }
    }
    AllowAccessWithoutAsking(false);
}

} // namespace
