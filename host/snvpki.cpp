// snvpki: asks the engine's certificate toolkit what it makes of files, so
// that a developer or a script can check it. Output is plain lines, one fact
// a line.
//
// Exit status: 0 success, 1 the work failed (an unreadable file, a check that
// did not pass), 2 bad command line.
#include <cstdio>
#include <cstring>

namespace {

// One subcommand: its name, the argument synopsis shown in the usage text,
// and its body, which receives the arguments after the name.
struct Command {
    const char *name;
    const char *synopsis;
    int (*run)(int argc, char **argv);
};


const Command kCommands[] = {
    {nullptr, nullptr, nullptr},
};

int Usage(FILE *to) {
    std::fputs("Usage: snvpki COMMAND [ARGUMENTS]\n"
               "\n"
               "Runs one operation of the engine's certificate toolkit and prints the\n"
               "result as plain lines.\n"
               "\n"
               "Commands:\n",
               to);
    for (const Command *c = kCommands; c->name != nullptr; ++c) std::fprintf(to, "  snvpki %s %s\n", c->name, c->synopsis);
    std::fputs("  snvpki --help\n"
               "\n"
               "Exit status: 0 on success, 1 when the operation fails, 2 on a bad\n"
               "command line.\n",
               to);
    return to == stdout ? 0 : 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
    if (argc >= 2) {
        for (const Command *c = kCommands; c->name != nullptr; ++c)
            if (std::strcmp(argv[1], c->name) == 0) return c->run(argc - 2, argv + 2);
        std::fprintf(stderr, "snvpki: unknown command \"%s\"\n", argv[1]);
    }
    return Usage(stderr);
}
