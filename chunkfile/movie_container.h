// The movie container: a chunk container of form TQ93 whose first chunk is
// the key table. Creating, opening (repeated while a network file is still
// arriving), completing, saving with pruning, and closing.
#pragma once

#include <cstdint>

#include "chunkfile/compressed_forms.h"
#include "chunkfile/keytable.h"

enum : uint32_t { kMovieContainerVersion = 1850 };

enum : int32_t {
    kMovieKeyTableMissing = 1,  // opened, but the key table is missing or unreadable
    kMovieCreateNoRecord = -41, // the ChunkFile record could not be made at creation
};

ChunkFile *CreateMovieContainer(EngineSession *owner, const FileSpec *spec, int32_t *result, int32_t unused,
                                int32_t append);
int32_t OpenMovieContainer(EngineSession *owner, ChunkFile **file, FileSpec *spec, int32_t unused, int32_t access,
                           uint32_t base);
int32_t MovieContainerComplete(ChunkFile *f);
KvlHandle ReadMovieConfig(ChunkFile *f, int32_t owner);
int32_t SaveMovieContainer(ChunkFile *f);
int32_t ReserveKeyTableSpace(ChunkFile *f);
int32_t CloseMovieContainer(ChunkFile *f);
int32_t MovieFileArrived(ChunkFile *f);
