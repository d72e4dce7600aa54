// snvpki: asks the engine's certificate toolkit what it makes of files, so
// that a developer or a script can check it. Output is plain lines, one fact
// a line.
//
// Exit status: 0 success, 1 the work failed (an unreadable file, a check that
// did not pass), 2 bad command line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pki/digest.h"

namespace {

// One subcommand: its name, the argument synopsis shown in the usage text,
// and its body, which receives the arguments after the name.
struct Command {
    const char *name;
    const char *synopsis;
    int (*run)(int argc, char **argv);
};

int Usage(FILE *to);

void PrintHex(const uint8_t *p, size_t n) {
    for (size_t i = 0; i < n; ++i) std::printf("%02x", p[i]);
    std::printf("\n");
}

// digest md2|md5|sha1 FILE: the lowercase hex digest of the file's bytes.
int RunDigest(int argc, char **argv) {
    if (argc != 2) return Usage(stderr);
    const char *name = argv[0];
    int which = std::strcmp(name, "md2") == 0 ? 2 : std::strcmp(name, "md5") == 0 ? 5 : std::strcmp(name, "sha1") == 0 ? 1 : 0;
    if (which == 0) {
        std::fprintf(stderr, "snvpki: unknown digest \"%s\" (md2, md5 or sha1)\n", name);
        return 2;
    }
    FILE *f = std::fopen(argv[1], "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "snvpki: cannot read %s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    Md2Context md2;
    Md5Context md5;
    Sha1Context sha1;
    Md2Init(&md2);
    Md5Init(&md5);
    Sha1Init(&sha1);
    static uint8_t buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) {
        if (which == 2) Md2Update(&md2, buffer, n);
        if (which == 5) Md5Update(&md5, buffer, n);
        if (which == 1) Sha1Update(&sha1, buffer, n);
    }
    const bool failed = std::ferror(f) != 0;
    const int err = errno;
    std::fclose(f);
    if (failed) {
        std::fprintf(stderr, "snvpki: cannot read %s: %s\n", argv[1], std::strerror(err));
        return 1;
    }
    uint8_t out[kSha1Size];
    if (which == 2) Md2Final(&md2, out);
    if (which == 5) Md5Final(&md5, out);
    if (which == 1) Sha1Final(&sha1, out);
    PrintHex(out, which == 1 ? kSha1Size : kMd5Size);
    return 0;
}

const Command kCommands[] = {
    {"digest", "md2|md5|sha1 FILE   print the file's digest in hex", RunDigest},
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
