/*
 * Resolves the libsndfile functions by name into one shared table when first asked. Slots and
 * lookup entries both expand from SNV_SNDFILE_FUNCTIONS, so a function added there gets both;
 * callers receive the filled table or null.
 */
#include "platform/sound_library.h"

#include <cstddef>
#include <iterator>

#include "library_sonames.h"
#include "platform/lazy_library.h"
#include "platform/sound.h"

namespace {

SoundFileFunctions gSf{};
const char *const kSonames[] = {SNV_SONAME_SNDFILE};
const KvlLazyFunction kFunctions[] = {
#define SNV_SNDFILE_ENTRY(name) {0, #name, offsetof(SoundFileFunctions, name)},
    SNV_SNDFILE_FUNCTIONS(SNV_SNDFILE_ENTRY)
#undef SNV_SNDFILE_ENTRY
};
KvlLazySet gSet = {kSonames, std::size(kSonames), kFunctions, std::size(kFunctions), &gSf, 0, {}};

} // namespace

const SoundFileFunctions *SoundFileLibrary() { return KvlLazySetLoad(&gSet) ? &gSf : nullptr; }

const char *KvlSoundLibraryError() { return KvlLazySetWhy(&gSet); }
