// The stored form of pictures (picture members' PICT chunk, and the picture
// data a bitmap exports and imports):
//
//   u16 version (1), i16 top, left, bottom, right (the frame),
//   u8 depth of the image (0: an empty picture), u8 flags (bit 0: the image's
//   alpha bytes are in use), u16 colour count (0..256), count x {u16 red,
//   green, blue}, then the image as a BITD body of the frame's size.
//
// All big-endian. The reader checks every field against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/image.h"

struct PictureData {
    int32_t left, top, right, bottom;
    KvlImage *image;      // null for an empty picture
    KvlColorTable *table; // the image's colours, or null
};

// 0 ok; -118 damaged or truncated; -122 too large or out of memory.
int32_t ReadPictureData(const uint8_t *data, size_t size, PictureData **out);
int32_t WritePicture(const PictureData *picture, std::vector<uint8_t> *out);
// The picture of an image with its colour table, framed at the origin. 0 ok, -124 failed.
int32_t WritePictureData(const KvlImage *image, const KvlColorTable *table, std::vector<uint8_t> *out);
// Reads picture data and hands over its image and colour table; an empty
// picture is refused (-118).
int32_t ReadPictureImage(const uint8_t *data, size_t size, KvlImage **image, KvlColorTable **table);
PictureData *DuplicatePictureData(const PictureData *picture);
bool PicturesEqual(const PictureData *a, const PictureData *b);
void DisposePictureData(PictureData *picture);
int64_t PictureDataBytes(const PictureData *picture);
