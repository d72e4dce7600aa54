// Images in foreign file formats: PNG (through libpng), JPEG (through
// libjpeg) and BMP, told apart by their first bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/image.h"

enum : int32_t {
    kKvlImageFormatUnknown = 0,
    kKvlImageFormatPng = 1,
    kKvlImageFormatJpeg = 2,
    kKvlImageFormatBmp = 3,
};
// Status codes of an import.
enum : int32_t {
    kKvlImportOk = 0,
    kKvlImportNoMemory = 102,
    kKvlImportTooLarge = 103,  // more pixels than kKvlImportMaxBytes allows
    kKvlImportDamaged = 104,   // not a file of a known format, or a damaged one
    kKvlImportTruncated = 107, // the data ends before the image does
};
// Largest image an import makes, in bytes of pixels.
constexpr size_t kKvlImportMaxBytes = size_t(64) << 20;

int32_t KvlImageFormatOf(const uint8_t *data, size_t size);
// Decodes the file into a new image. Direct-colour files give a 32-bit image
// (alphaBits 8 when the file carries alpha); indexed BMP files keep their
// depth (1, 4 or 8) and give their colour table in *table (else null). The
// caller disposes both. On failure both are null.
int32_t KvlImportImage(const uint8_t *data, size_t size, KvlImage **image, KvlColorTable **table);
// The same for data whose format the caller already knows (kKvlImageFormat*):
// the bytes are decoded as that format only. An unknown format is damaged.
int32_t KvlImportImageAs(int32_t format, const uint8_t *data, size_t size, KvlImage **image, KvlColorTable **table);

// The quality (1..100) a JPEG file was written at, estimated from its
// luminance quantization table against the standard table that encoders
// scale by quality; -1 when the data is no JPEG file or has no such table.
int32_t KvlJpegQuality(const uint8_t *data, size_t size);
