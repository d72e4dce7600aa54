// The fuzz input served as the one local file a target opens by its path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/filespec.h"
#include "platform/stream.h"

struct FuzzInputFile {
    const char *path;
    const uint8_t *data;
    size_t size;
};

inline FuzzInputFile gFuzzInput;

// Opens the input for reading at its path; every other file is missing.
inline KvlStream *OpenFuzzInput(const FileSpec *spec, int32_t mode, int32_t *error, void *) {
    if (gFuzzInput.path != nullptr && std::strcmp(spec->path, gFuzzInput.path) == 0 && mode == kKvlStreamRead)
        return KvlStreamOnBuffer(gFuzzInput.data, gFuzzInput.size);
    *error = kKvlFileNotFound;
    return nullptr;
}
