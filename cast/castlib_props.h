// The numbered properties of a cast library as hosts read and set them, and
// the path text of a library's file that they and the cast-information
// exports share.
#pragma once

#include <cstddef>
#include <cstdint>

struct CastLib;

// The path of the library's file (an internal library: its movie's file)
// into the buffer, bounded by *size - 1 characters and a NUL; *size
// receives the length written. An empty text when there is none. 1, or 0
// for a null buffer or a size below 1.
int32_t CastLibFilePath(const CastLib *cast, char *buffer, intptr_t *size);

// The status bits of cast-library property 11: internal libraries 8;
// external ones 1 without an open file, 4 when the file is open read only,
// 2 when the host gave a file word for it, 16 when written before 1800.
int32_t CastLibStatusBits(const CastLib *cast);
