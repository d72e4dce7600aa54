// The sound-file library (libsndfile), which reads and writes WAV and AIFF
// files and pulls in a codec library for every format it knows. It is
// opened when the first sound file is read or written (see lazy_library.h),
// so a run without sound files never loads it.
#pragma once

#include <sndfile.h>

/* clang-format off */
#define SNV_SNDFILE_FUNCTIONS(X)                                                                                       \
    X(sf_open)                                                                                                         \
    X(sf_open_virtual)                                                                                                 \
    X(sf_close)                                                                                                        \
    X(sf_command)                                                                                                      \
    X(sf_readf_int)                                                                                                    \
    X(sf_writef_short)
/* clang-format on */

struct SoundFileFunctions {
#define SNV_SNDFILE_SLOT(name) decltype(&::name) name;
    SNV_SNDFILE_FUNCTIONS(SNV_SNDFILE_SLOT)
#undef SNV_SNDFILE_SLOT
};

// The library's functions, or null when it cannot be loaded (the reason is
// KvlSoundLibraryError's, in platform/sound.h).
const SoundFileFunctions *SoundFileLibrary();
// The table, once SoundFileLibrary() has answered it (a file open through
// it is proof).
inline const SoundFileFunctions &Sf() { return *SoundFileLibrary(); }
