// Stored forms of a bitmap member: the type-specific record, the pixel data
// of a BITD chunk (raw and compressed) and the plain pixel buffer they decode
// into.
//
// Raw BITD: rows from top to bottom, each `rowBytes` long (rows padded to 16
// bits); depths below 8 pack pixels most significant bit first; 16-bit pixels
// are big-endian x1r5g5b5 words; 32-bit pixels are 4 bytes alpha, red, green,
// blue. A decoded bitmap is an image of the graphics layer (KvlImage): rows
// padded to 32 bits, indexed depths packed the same way, 16-bit pixels as
// native words (the spare top bit kept), 32-bit pixels as native words
// 0xAARRGGBB whose top byte is the stored alpha byte.
//
// Compressed BITD: row by row; within a row the bytes are split into planes
// (1 plane below 16 bits, the high and low bytes at 16, alpha/red/green/blue
// at 32), and each plane is run-coded on its own: a control byte n of 0..127
// is followed by n + 1 literal bytes, n of 129..255 by one byte repeated
// 257 - n times, and 128 is a no-op. A chunk is compressed exactly when its
// size differs from rowBytes x height; the writer pads with a no-op in the
// rare case its output would be that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/palette_colours.h"

#include "platform/image.h"

// Largest pixel buffer a decode will make; a bigger image gives -122.
constexpr size_t kBitmapMaxBytes = size_t(64) << 20;
// Stored row bytes have 14 bits.
constexpr int32_t kBitmapMaxRowBytes = 0x3FFF;

bool BitmapDepthValid(int32_t depth);
// ((width x depth + 15) rounded down to a multiple of 16) / 8; 0 for a bad
// depth or a negative width.
int32_t BitmapRowBytes(int32_t width, int32_t depth);

// Decodes a BITD body for the given size into a new image (the caller
// disposes it; null for an image without pixels, i.e. a side of 0). 0 on
// success; -118 for damaged data (bad depth, negative size, compressed data
// that ends early or runs past a row), -122 when the image would exceed
// kBitmapMaxBytes or cannot be allocated.
int32_t BitmapDecode(const uint8_t *data, size_t size, int32_t width, int32_t height, int32_t depth, KvlImage **out);
// The same for a body held in a handle. A raw body whose rows already end on
// 32 bits (every 32-bit body, and 16-bit ones of an even width; indexed ones
// whose rows fill 32 bits) is converted where it lies and becomes the
// image's pixel block: *body is then null. Any other body is decoded as
// above and stays the caller's.
int32_t BitmapDecodeInPlace(KvlHandle *body, int32_t width, int32_t height, int32_t depth, KvlImage **out);
// True when a BITD body of `size` bytes is raw and its rows already end on
// 32 bits (every 32-bit body, 16-bit ones of an even width, indexed ones
// whose rows fill 32 bits): such a body can become the image's pixel block.
bool BitmapBodyFitsImage(size_t size, int32_t width, int32_t height, int32_t depth);
// Turns a piece of a stored body into the image's order where it lies: the
// 16- and 32-bit words it holds whole have their bytes reversed, indexed
// bytes stay as they are. Pieces that start on word boundaries may be done
// one by one in any order; doing a piece twice gives its stored bytes back.
void BitmapConvertStoredPiece(uint8_t *bytes, size_t count, int32_t depth);
// BitmapDecodeInPlace for a body whose every piece went through
// BitmapConvertStoredPiece already: a body that fits the image is taken as
// it is; any other is turned back to its stored order and decoded as
// BitmapDecodeInPlace decodes it.
int32_t BitmapDecodeConvertedInPlace(KvlHandle *body, int32_t width, int32_t height, int32_t depth, KvlImage **out);

// The form the 16- and 32-bit word swaps of a decode and an encode run in:
// chosen once from what the processor has (AVX2, else 16-byte vectors of
// the base instruction set); both give the same bytes. Setting a path the
// processor lacks, or an unknown one, changes nothing; the answer is the
// path in effect. kBitmapSwapBest goes back to the processor's best.
enum : int32_t { kBitmapSwapBest = 0, kBitmapSwapPlain = 1, kBitmapSwapAvx2 = 2 };
int32_t BitmapSetSwapPath(int32_t path);
bool BitmapSwapPathAvailable(int32_t path);

// Encodes an image of depth 1, 2, 4, 8, 16 or 32 as a BITD body, raw or
// compressed; a null image encodes as an empty body. 0 on success; -124
// when the depth cannot be stored or the row bytes do not fit in 14 bits.
int32_t BitmapEncode(const KvlImage *image, bool compressed, std::vector<uint8_t> *out);
// Encodes an 8-bit plane (the alpha bytes of a 32-bit image, an ALFA
// chunk) from the image's top bytes; -124 when the image is not 32 bits deep.
int32_t BitmapEncodeAlpha(const KvlImage *image, bool compressed, std::vector<uint8_t> *out);
// Puts the bytes of an 8-bit image of the same size into the top bytes of a
// 32-bit image. False when the sizes or depths differ.
bool BitmapAttachAlpha(KvlImage *image, const KvlImage *plane);

// The bitmap type record (the type-specific tail of a member record).
// Registration is relative to the rect's top-left corner; the palette member
// is as read (a built-in palette -n as -n, the stored shift undone).
struct BitmapTypeRecord {
    int32_t top = 0, left = 0, bottom = 0, right = 0;
    uint8_t matteThreshold = 0;
    uint16_t storedWord = 0;
    int32_t storedV = 0, storedH = 0;
    int32_t regY = 0, regX = 0;
    uint8_t flags = 0;
    int32_t depth = 1;
    uint16_t paletteCast = 0xFFFF;
    int32_t paletteMember = -1;
};

// Reads a record of `size` bytes written by a file of `version`; for files
// before 0x700 `generalFlags` is the member's general flags word (flag bits 5
// and 6 come from its bits 0 and 5). False (-118 for the caller) when the
// record is too short for its fields or the depth is not valid.
bool ReadBitmapTypeRecord(const uint8_t *data, size_t size, uint32_t version, uint32_t generalFlags,
                          BitmapTypeRecord *out);
// Writes the version-0x700 form; the trailing depth and palette fields are
// left out for a depth-1 image with built-in palette -1. False when the
// depth is not valid or the row bytes do not fit.
bool WriteBitmapTypeRecord(const BitmapTypeRecord &record, std::vector<uint8_t> *out);
