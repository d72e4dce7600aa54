// The support layer's file kinds: what a media file is, told by its first
// bytes (and, for plain text, by its name), the member type each kind
// becomes when it is imported, and the reader of palette files.
//
// Kinds: 2 picture, 3 palette, 4 sound, 8 GIF image, 11 digital video,
// 12 PNG image, 13 JPEG image, 14 BMP image, 16 plain text, 21 movie,
// 22 cast file, 34 script text; 0 unknown.
#pragma once

#include <cstddef>
#include <cstdint>

struct KvlColorTable;

enum : int32_t {
    kKvlFileKindUnknown = 0,
    kKvlFileKindPicture = 2,
    kKvlFileKindPalette = 3,
    kKvlFileKindSound = 4,
    kKvlFileKindGif = 8,
    kKvlFileKindVideo = 11,
    kKvlFileKindPng = 12,
    kKvlFileKindJpeg = 13,
    kKvlFileKindBmp = 14,
    kKvlFileKindText = 16,
    kKvlFileKindMovie = 21,
    kKvlFileKindCast = 22,
    kKvlFileKindScriptText = 34,
};

// The kind of a file from its first bytes (at least 12 when the file has
// them) and its name (null: by the bytes alone).
int32_t KvlFileKindOf(const uint8_t *head, size_t size, const char *name);
// The kind of the file at the path (0 when it cannot be read).
int32_t KvlFileKindOfPath(const char *path);
// The member type registered for a kind that has no type of its own in
// the member store (plain text: a field), 0 for none.
int32_t KvlFileKindMemberType(int32_t kind);
// A short name of the kind's media format ("PNG", "WAVE", ...), "" for none.
const char *KvlFileKindFormatName(const uint8_t *head, size_t size, int32_t kind);

// Reads a palette file (a RIFF "PAL " form: a "data" chunk of version
// 0x0300, a colour count 1..256 and that many {red, green, blue, flags}
// entries, little-endian). Null for anything else.
KvlColorTable *KvlReadPaletteFile(const uint8_t *data, size_t size);
