// Session error records: engine-layer operations answer 1/0 and record the
// cause here as a negative error number with its formatted text.
#pragma once

#include <initializer_list>

#include "core/base/engine.h"

#include "platform/text.h"

int32_t GetSessionError(EngineSession *session);
void SetSessionError(EngineSession *session, int32_t code, std::initializer_list<KvlFormatArg> args = {});
void SetSessionErrorWithPath(EngineSession *session, int32_t code, const FileSpec *spec);
void SetSessionErrorFirst(EngineSession *session, int32_t code, std::initializer_list<KvlFormatArg> args = {});
void ClearSessionError(EngineSession *session);
void ClearSessionMessages(EngineSession *session);
void SaveSessionErrors(EngineSession *session, SessionErrorBlock *out);
void RestoreSessionErrors(EngineSession *session, const SessionErrorBlock *in);
void SetSessionResultCode(EngineSession *session, int32_t code);
int32_t GetSessionResultCode(EngineMovie *movie);
// Shows a message under the player's error title with the arrow cursor.
void ShowPlayerErrorTitle(const char *message);

// Error numbers the engine records (string resource 65536 + code).
enum : int32_t {
    kErrPlayingMovie = -80,
    kErrMissingDecompressionAnnex = -90,
    kErrOldVersion = -111,
    kErrTooNew = -112,
    kErrNotAMovieFile = -113,
    kErrCannotOpenFile = -114,
    kErrFileOpenByOther = -115,
    kErrDiskRead = -116,
    kErrCorrupted = -117,
    kErrCorrupted2 = -118,
    kErrFontInfoMissing = -119,
    kErrDamaged = -120,
    kErrIllegalMember = -121,
    kErrOutOfMemory = -122,
    kErrOutOfMemoryLoading = -123,
    kErrOutOfMemorySaving = -124,
    kErrOutOfMemorySprite = -125,
    kErrCompiledScripts = -126,
};
