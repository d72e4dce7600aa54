// A file of this process's own in the temporary folder, for targets whose
// reader takes a path rather than bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

// TMPDIR (else /tmp) / stem.pid; made once per stem by the caller.
inline std::string ScratchFilePath(const char *stem) {
    const char *dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/" + stem + "." + std::to_string(getpid());
}

// Replaces the file's contents with the bytes; false when it cannot be written.
inline bool WriteScratchFile(const std::string &path, const uint8_t *data, size_t size) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}
