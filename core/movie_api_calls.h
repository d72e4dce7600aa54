// The movie and stage calls beside the numbered exports: importing through
// import filters, the paths a safe player may show or take, recoding texts
// and the stage window's play notices. Each runs under the movie's context.
// The import into a member, the linked file's search and the stage image
// are the player side's (parlo/player/movie_stage_calls.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/player/movie_stage_calls.h"

#include "snvapi.h"

struct ScorePlayer;
struct CastLib;
struct StageRect;
struct KvlImage;

// The import through the system's import filters, for a ready player: the
// import itself is the filter layer's, which installs it with
// SetImportFileWithFiltersProc and is given the player and the three
// arguments as they came. Without that layer, and for a movie or player
// that cannot import, 0.
typedef int32_t (*ImportFileWithFiltersProc)(ScorePlayer *player, intptr_t a1, intptr_t a2, intptr_t a3);
void SetImportFileWithFiltersProc(ImportFileWithFiltersProc proc);
int32_t ApiImportFileWithFilters(EngineMovie *movie, ScorePlayer *player, intptr_t a1, intptr_t a2, intptr_t a3);
// The text of a path as a script may see it: in a safe-player session the
// path below the movie's folder (a path outside it fails), otherwise the
// full path and its location kind. Failure gives kind 2 and a cleared
// buffer. 1/0.
int32_t MovieRelativePathText(EngineMovie *movie, const FileSpec *spec, char *buffer, size_t size, int32_t *kind);
// In a safe-player session the path in the buffer, taken name by name
// inside the movie's folder ("." and ".." refused, absolute paths refused),
// is written back whole (1), or the buffer is cleared (0). Otherwise 1 with
// the buffer as it was.
int32_t GetMovieFilePath(EngineMovie *movie, char *path, size_t size);
// The text recoded to (toMac nonzero) or from the stored character set
// through the movie's font map.
int32_t ApiConvertTextCharset(EngineMovie *movie, ScorePlayer *player, char *text, size_t length, int32_t toMac);

// The stage window is told that the movie starts or stops playing (when
// the movie was opened with flag 0x80); a stop shows a palette that was set
// on the stage but not yet on its window.
enum : uint16_t { kMovieOpenPlayNotices = 0x80 };
int32_t StartMoviePlayback(EngineMovie *movie);
int32_t StopMoviePlayback(EngineMovie *movie);
