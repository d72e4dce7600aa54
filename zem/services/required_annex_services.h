// The required-Annex list a movie holds once an Annex has given it one,
// and the interface through which authoring Annexes read and edit it. A
// movie an Annex has not touched answers the list stored in its file.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "snvapi_annex.h"

struct MovieRecord;

// A deep copy of the movie's list: the one an Annex gave it, else the one
// its file stores, else a new empty list. 0, kAnxlNullArgument,
// kAnxlNoMemory, or SNV_E_PENDING while the stored list has not arrived.
uint32_t CopyMovieRequiredAnnexList(MovieRecord *movie, KvlHandle *list, int32_t *count);
// Mode 0 only disposes of the list; otherwise the movie takes it (an empty
// list leaves the movie none), its package download starts again from the
// new list, and mode 1 marks the movie changed.
uint32_t ReplaceMovieRequiredAnnexList(MovieRecord *movie, KvlHandle list, int32_t mode);
// Whether an Annex has given the movie a list, and that list (null: none).
bool MovieRequiredAnnexListGiven(const MovieRecord *movie, KvlHandle *list);
// On unload.
void FreeMovieRequiredAnnexList(MovieRecord *movie);

extern const SnvRequiredAnnexesMethods kRequiredAnnexesTable;
