// Shared libraries opened on first use. A large dependency that only some
// members or features need (the video decoders, the sound-file codecs) is
// not linked into the engine: its functions are looked up by name when the
// first caller needs them, from the library file the build compiled
// against (its soname, written by the build into the generated header
// "library_sonames.h"). A run that never needs the library never loads it.
//
// A set is tried once per process. When it cannot be loaded, every later
// call answers the same failure at once, and the reason names the library
// and what went wrong ("libavcodec.so.59: cannot open shared object file").
#pragma once

#include <cstddef>
#include <cstdint>

// One function of a set: which of the set's libraries holds it, its name,
// and where in the caller's table of pointers it goes.
struct KvlLazyFunction {
    uint8_t library;
    const char *name;
    size_t offset;
};

struct KvlLazySet {
    const char *const *sonames; // the set's libraries, opened in this order
    size_t libraryCount;
    const KvlLazyFunction *functions;
    size_t functionCount;
    void *table;   // receives every function at its offset
    int32_t state; // 0 not tried, 1 loaded, -1 failed
    char why[320];
};

// Loads the set when it has not been tried: true once every function is
// found. False leaves the table empty and the reason in set->why.
bool KvlLazySetLoad(KvlLazySet *set);
// The reason of a failed load ("" while none).
const char *KvlLazySetWhy(const KvlLazySet *set);
