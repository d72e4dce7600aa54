// Byte order: big-endian readers and writers over raw addresses, swaps, the
// record-by-record swap driven by a format string, and bounds-checked span
// readers and writers for parsing stored data.
//
// The engine runs little-endian and stored data is big-endian, so everything
// here that produces or reads stored data reverses bytes unconditionally.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t ReadBigU16(const void *address);
uint32_t ReadBigU32(const void *address);
void WriteBigU16(void *destination, uint16_t value);
void WriteBigU32(void *destination, uint32_t value);
// destination[k] = source[n - 1 - k]; the two must not overlap.
void CopyReversed(void *destination, const void *source, uint16_t n);

uint16_t SwapU16(uint16_t value);
uint32_t SwapU32(uint32_t value);

// Walks `format` once per record while bytes remain: '1' steps over a byte,
// '2' reverses a 16-bit word, '4' a 32-bit word; other characters do nothing.
// The position is never realigned to a record boundary, so the format must
// describe exactly one record of `recordSize` bytes. A word that would reach
// past `total` bytes is left alone and the walk stops.
void SwapByFormat(void *buffer, const char *format, int32_t recordSize, int32_t total);

// Span readers: false (and *out untouched) when the field does not lie wholly
// inside data[0 .. size).
bool ReadU8(const uint8_t *data, size_t size, size_t offset, uint8_t *out);
bool ReadBE16(const uint8_t *data, size_t size, size_t offset, uint16_t *out);
bool ReadBE32(const uint8_t *data, size_t size, size_t offset, uint32_t *out);
bool ReadLE16(const uint8_t *data, size_t size, size_t offset, uint16_t *out);
bool ReadLE32(const uint8_t *data, size_t size, size_t offset, uint32_t *out);

// Span writers: false (nothing written) when the field does not fit.
bool WriteU8(uint8_t *data, size_t size, size_t offset, uint8_t value);
bool WriteBE16(uint8_t *data, size_t size, size_t offset, uint16_t value);
bool WriteBE32(uint8_t *data, size_t size, size_t offset, uint32_t value);
bool WriteLE16(uint8_t *data, size_t size, size_t offset, uint16_t value);
bool WriteLE32(uint8_t *data, size_t size, size_t offset, uint32_t value);
