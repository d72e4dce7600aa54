// What scripts may ask of one local file or folder beyond reading and
// writing it: its locked state, whether it is shown, the space of its
// volume, and removing an empty folder.
//
// This platform keeps no locked flag of its own: a file is locked when its
// owner may not write it, and locking takes every write permission away
// (unlocking gives the owner's back). An item is invisible when its name
// starts with a dot.
#pragma once

#include <cstdint>

#include "snvapi.h"

// 1 locked, 0 not, -1 when the file cannot be looked at.
int32_t KvlFileLocked(const FileSpec *spec);
int32_t KvlFileSetLocked(const FileSpec *spec, bool locked); // 0 or a stream error code
bool KvlNameIsInvisible(const char *name);
// The volume's block size and free blocks (each clamped to 2^31 - 1).
bool KvlVolumeSpace(const FileSpec *spec, int32_t *blockSize, int32_t *freeBlocks);
int32_t KvlFolderDelete(const FileSpec *spec); // an empty folder; 0 or a stream error code
// The folder the system keeps temporary files in.
bool KvlTempFolder(FileSpec *out);
