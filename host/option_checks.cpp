// The command line's files and names, checked as they are read.
#include "host/option_checks.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A file's bytes, at most LIMIT + 1 of them; false with *why.
bool ReadSome(const char *path, size_t limit, std::vector<uint8_t> *bytes, std::string *why) {
    struct stat st {};
    if (stat(path, &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *why = std::strerror(EISDIR);
        return false;
    }
    // Tested before the file is opened, because opening a named pipe could wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        *why = "not a regular file";
        return false;
    }
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        *why = std::strerror(errno);
        return false;
    }
    // Asks for one byte beyond the limit, so that the caller can tell a file of exactly LIMIT
    // bytes from a longer one; the second resize keeps what was really read.
    bytes->resize(limit + 1);
    bytes->resize(std::fread(bytes->data(), 1, bytes->size(), f));
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) *why = std::strerror(EIO);
    return !failed;
}

} // namespace

// Looks at the outer form alone: size, encoding and total length. The fields inside the
// certificate are not examined.
bool CheckTrustRoot(const char *path, std::string *why) {
    // The engine reads at most 64 KB of a root: a certificate is far smaller.
    constexpr size_t kMaxRoot = 65536;
    std::vector<uint8_t> b;
    if (!ReadSome(path, kMaxRoot, &b, why)) return false;
    if (b.empty()) {
        *why = "the file is empty";
        return false;
    }
    if (b.size() > kMaxRoot) {
        *why = "the file is larger than a certificate (over 64 KB)";
        return false;
    }
    // Searched for before the DER test, so that a PEM file gets the advice to convert it, even
    // when other text comes before the armour.
    static const char kArmour[] = "-----BEGIN ";
    std::string text(b.begin(), b.end());
    if (text.find(kArmour) != std::string::npos) {
        *why = "it is PEM (text armour); the root is read as DER: convert it with "
               "'openssl x509 -in FILE -outform der -out FILE.der'";
        return false;
    }
    // DER: one SEQUENCE whose length covers the file exactly.
    size_t length = 0, header = 2;
    bool der = b.size() >= 2 && b[0] == 0x30;
    if (der && b[1] < 0x80) {
        length = b[1];
    } else if (der && b[1] >= 0x81 && b[1] <= 0x83) {
        // The low bits count the length bytes that follow. For 30 82 03 10, count is 2, header 4
        // and length 0x0310 = 784, so the file must have 788 bytes.
        size_t count = b[1] & 0x7F;
        header += count;
        der = b.size() >= header;
        for (size_t i = 0; der && i < count; ++i) length = length << 8 | b[2 + i];
    } else {
        der = false;
    }
    if (!der || header + length != b.size()) {
        *why = "it is not a DER certificate";
        return false;
    }
    return true;
}

bool CheckAnnexFolder(const char *path, std::string *why) {
    struct stat st {};
    if (path[0] == 0) {
        *why = "an empty name is no folder";
        return false;
    }
    if (stat(path, &st) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = std::strerror(ENOTDIR);
        return false;
    }
    // A folder needs read permission to be listed and execute permission to reach the files in it.
    if (access(path, R_OK | X_OK) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    return true;
}

// Gives back the spelling of the list, so "player" yields "Player"; the result is a string literal
// and must not be freed.
const char *KnownHostKind(const char *name) {
    for (const char *kind : {"Player", "Author", "Plugin"})
        if (strcasecmp(name, kind) == 0) return kind;
    return nullptr;
}
