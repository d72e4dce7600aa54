// Giving a movie cast entry another cast file: the library it names is
// replaced by an external library of that file, the movie's casts are
// loaded again and the sprites showing the entry's members are set up anew.
#pragma once

#include <cstddef>
#include <cstdint>

struct MovieRecord;

// 1 attached; 0 when the entry is missing or internal, or the file cannot
// be found or loaded (the entry then keeps its old library).
int32_t AttachCastLibFile(MovieRecord *movie, int32_t index, const char *path, size_t length);
