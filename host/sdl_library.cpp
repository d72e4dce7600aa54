/*
 * Fills gSdl with SDL2's functions, each looked up by its own name through one lazy set. SdlLoad
 * must answer true before a pointer in gSdl is called; SdlWhy explains a failure.
 */
#include "host/sdl_library.h"

#include <cstddef>
#include <iterator>

#include "library_sonames.h"
#include "platform/lazy_library.h"

namespace {

const char *const kSdlSonames[] = {SNV_SONAME_SDL2};

const KvlLazyFunction kSdlFunctions[] = {
#define SNV_SDL_ENTRY(name) {0, #name, offsetof(SdlFunctions, name)},
    SNV_SDL_FUNCTIONS(SNV_SDL_ENTRY)
#undef SNV_SDL_ENTRY
};

KvlLazySet gSdlSet = {kSdlSonames, std::size(kSdlSonames), kSdlFunctions, std::size(kSdlFunctions), &gSdl, 0, {}};

} // namespace

SdlFunctions gSdl{};

bool SdlLoad() { return KvlLazySetLoad(&gSdlSet); }

const char *SdlWhy() { return KvlLazySetWhy(&gSdlSet); }
