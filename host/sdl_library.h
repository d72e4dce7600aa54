// SDL2 as the player's window reaches it: one table of functions, filled
// when --window is first used (see platform/lazy_library.h), so that a
// headless run never loads the library or what it pulls in.
#pragma once

#include <SDL.h>

/* clang-format off */
#define SNV_SDL_FUNCTIONS(X)        \
    X(SDL_Init)                     \
    X(SDL_Quit)                     \
    X(SDL_InitSubSystem)            \
    X(SDL_GetError)                 \
    X(SDL_SetHint)                  \
    X(SDL_CreateWindow)             \
    X(SDL_DestroyWindow)            \
    X(SDL_GetWindowID)              \
    X(SDL_ShowWindow)               \
    X(SDL_HideWindow)               \
    X(SDL_GetWindowSurface)         \
    X(SDL_UpdateWindowSurface)      \
    X(SDL_CreateRGBSurfaceWithFormatFrom) \
    X(SDL_CreateRGBSurfaceWithFormat) \
    X(SDL_FreeSurface)              \
    X(SDL_UpperBlit)                \
    X(SDL_UpperBlitScaled)          \
    X(SDL_ConvertPixels)            \
    X(SDL_PollEvent)                \
    X(SDL_WaitEventTimeout)         \
    X(SDL_GetModState)              \
    X(SDL_StartTextInput)           \
    X(SDL_ShowSimpleMessageBox)     \
    X(SDL_OpenAudioDevice)          \
    X(SDL_PauseAudioDevice)         \
    X(SDL_QueueAudio)               \
    X(SDL_GetQueuedAudioSize)       \
    X(SDL_CloseAudioDevice)         \
    X(SDL_CreateSystemCursor)       \
    X(SDL_CreateColorCursor)        \
    X(SDL_SetCursor)                \
    X(SDL_FreeCursor)               \
    X(SDL_ShowCursor)
/* clang-format on */

struct SdlFunctions {
#define SNV_SDL_POINTER(name) decltype(&::name) name;
    SNV_SDL_FUNCTIONS(SNV_SDL_POINTER)
#undef SNV_SDL_POINTER
};

extern SdlFunctions gSdl;

// Loads the library the first time: false, with the reason in SdlWhy() (it
// names the library), when it cannot be had.
bool SdlLoad();
const char *SdlWhy();
