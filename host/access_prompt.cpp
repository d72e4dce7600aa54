/*
 * Puts a movie's access request to the user and turns the reply into the engine's access bits. The
 * engine calls AccessPrompt through the host record's hook; it allows at once when asking is
 * switched off, otherwise hands over to AskAccessOn, and refuses when no terminal answers. The
 * settings live in globals, because the hook is given only a word and the location.
 */
#include "host/access_prompt.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Borrowed, not copied: the string given to OfferAccessPrompt must outlive every call of the hook.
const char *g_movie = "";
bool g_quiet = false;
bool g_allowWithoutAsking = false;

// A location is the movie's to choose: control bytes would command the terminal.
std::string Shown(const char *text) {
    std::string out = text != nullptr ? text : "";
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return out;
}

bool WriteAll(int fd, const std::string &text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// One line from the terminal; a line longer than any answer the question
// offers reads as no answer.
std::string ReadLine(int fd) {
    std::string line;
    bool tooLong = false;
    char c = 0;
    // Reading byte by byte leaves whatever follows the line end in the terminal. An overlong line
    // is still consumed to its end, so its tail cannot answer a later question.
    while (read(fd, &c, 1) == 1 && c != '\n' && c != '\r') {
        if (line.size() < 16) line.push_back(c);
        else tooLong = true;
    }
    return tooLong ? std::string() : line;
}

int32_t AccessPrompt(SnvWord, const char *location) {
    const std::string target = Shown(location);
    if (g_allowWithoutAsking) {
        if (!g_quiet)
            std::fprintf(stderr, "snvplay: movie at %s reaches %s (--allow-access)\n", Shown(g_movie).c_str(),
                         target.c_str());
        return SNV_ACCESS_ALLOW;
    }
    // The raw strings go down because AskAccessOn filters them itself. A refusal comes back as 0
    // and is returned here; only -1, no terminal, falls through to the message.
    const int32_t answer = AskAccessOn("/dev/tty", g_movie, location);
    if (answer >= 0) return answer;
    std::fprintf(stderr,
                 "snvplay: movie at %s was refused access to %s: there is no terminal to ask "
                 "(--allow-access allows it)\n",
                 Shown(g_movie).c_str(), target.c_str());
    return 0;
}

} // namespace

void OfferAccessPrompt(HostRecord &host, const char *movie, bool quiet) {
    g_movie = movie != nullptr ? movie : "";
    g_quiet = quiet;
    host.word[HR_ACCESS_HOOK] = reinterpret_cast<SnvWord>(&AccessPrompt);
}

void AllowAccessWithoutAsking(bool allow) { g_allowWithoutAsking = allow; }

int32_t AskAccessOn(const char *ttyPath, const char *movie, const char *target) {
    const int fd = open(ttyPath, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (!isatty(fd)) {
        close(fd);
        return -1;
    }
    const std::string question = "movie at " + Shown(movie) + " wants to reach " + Shown(target) +
                                 ": allow once, always for this movie, never? [o/a/N] ";
    // Zero is the refusal, so a question that could not be written in full also refuses.
    int32_t answer = 0;
    if (WriteAll(fd, question)) {
        std::string word;
        for (char c : ReadLine(fd))
            if (!std::isspace(static_cast<unsigned char>(c)))
                word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        // Only a plain yes of either kind allows; whatever else is typed refuses.
        if (word == "o" || word == "once") answer = SNV_ACCESS_ALLOW;
        else if (word == "a" || word == "always") answer = SNV_ACCESS_ALLOW | SNV_ACCESS_REMEMBER;
    }
    close(fd);
    return answer;
}
