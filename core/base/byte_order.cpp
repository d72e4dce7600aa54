/*
 * Converts between integers and stored bytes, mostly by shifting single bytes, so those readers
 * and writers need no alignment and do not depend on the host's byte order. The raw big-endian
 * functions trust their address; the span versions check the range first and then, for big-endian
 * fields, call the raw ones. The swaps reverse whatever they are given, so applying one twice
 * restores the value.
 */
#include "core/base/byte_order.h"

#include <cstring>

uint16_t ReadBigU16(const void *address) {
    const uint8_t *p = static_cast<const uint8_t *>(address);
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

uint32_t ReadBigU32(const void *address) {
    const uint8_t *p = static_cast<const uint8_t *>(address);
    // Widening before the shift matters: a top byte of 0x80 or more shifted by 24 as a signed int
    // would reach the sign bit. Bytes 12 34 56 78 give 0x12345678.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void WriteBigU16(void *destination, uint16_t value) {
    uint8_t *p = static_cast<uint8_t *>(destination);
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}

void WriteBigU32(void *destination, uint32_t value) {
    uint8_t *p = static_cast<uint8_t *>(destination);
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// Reversing in place would read bytes already overwritten: 1 2 3 4 would end as 4 3 3 4.
void CopyReversed(void *destination, const void *source, uint16_t n) {
    uint8_t *d = static_cast<uint8_t *>(destination);
    const uint8_t *s = static_cast<const uint8_t *>(source);
    for (uint32_t k = 0; k < n; ++k) d[k] = s[n - 1 - k];
}

uint16_t SwapU16(uint16_t value) { return static_cast<uint16_t>((value >> 8) | (value << 8)); }

// 0x12345678 becomes 0x78563412; the masks keep only the two middle bytes in their new places.
uint32_t SwapU32(uint32_t value) {
    return (value >> 24) | ((value >> 8) & 0xFF00u) | ((value << 8) & 0xFF0000u) | (value << 24);
}

void SwapByFormat(void *buffer, const char *format, int32_t recordSize, int32_t total) {
    if (buffer == nullptr || format == nullptr || recordSize <= 0 || total < 1) return;
    uint8_t *p = static_cast<uint8_t *>(buffer);
    size_t end = static_cast<size_t>(total);
    size_t pos = 0;
    // recordSize only sets the number of passes, while the format moves the position. With "22",
    // recordSize 4 and total 10 there are three passes; the third swaps bytes 8 and 9, then stops
    // at the end.
    for (int32_t remaining = total; remaining > 0; remaining -= recordSize) {
        for (const char *f = format; *f != '\0'; ++f) {
            size_t width = *f == '1' ? 1 : *f == '2' ? 2 : *f == '4' ? 4 : 0;
            if (width == 0) continue;
            if (pos + width > end) return;
            if (width == 2) {
                uint8_t t = p[pos];
                p[pos] = p[pos + 1];
                p[pos + 1] = t;
            } else if (width == 4) {
                uint32_t v;
                // Copied out and back because the word may lie at an unaligned address.
                std::memcpy(&v, p + pos, 4);
                v = SwapU32(v);
                std::memcpy(p + pos, &v, 4);
            }
            pos += width;
        }
    }
}

namespace {
// Written without offset + width, which could wrap for a huge offset. Testing offset <= size first
// keeps the subtraction from going below zero. Size 4, offset 3 and width 2 fail, since only 1
// byte is left.
bool Fits(size_t size, size_t offset, size_t width) { return offset <= size && width <= size - offset; }
} // namespace

bool ReadU8(const uint8_t *data, size_t size, size_t offset, uint8_t *out) {
    if (data == nullptr || !Fits(size, offset, 1)) return false;
    *out = data[offset];
    return true;
}

bool ReadBE16(const uint8_t *data, size_t size, size_t offset, uint16_t *out) {
    if (data == nullptr || !Fits(size, offset, 2)) return false;
    *out = ReadBigU16(data + offset);
    return true;
}

bool ReadBE32(const uint8_t *data, size_t size, size_t offset, uint32_t *out) {
    if (data == nullptr || !Fits(size, offset, 4)) return false;
    *out = ReadBigU32(data + offset);
    return true;
}

bool ReadLE16(const uint8_t *data, size_t size, size_t offset, uint16_t *out) {
    if (data == nullptr || !Fits(size, offset, 2)) return false;
    *out = static_cast<uint16_t>(data[offset] | (data[offset + 1] << 8));
    return true;
}

bool ReadLE32(const uint8_t *data, size_t size, size_t offset, uint32_t *out) {
    if (data == nullptr || !Fits(size, offset, 4)) return false;
    const uint8_t *p = data + offset;
    *out = p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
    return true;
}

bool WriteU8(uint8_t *data, size_t size, size_t offset, uint8_t value) {
    if (data == nullptr || !Fits(size, offset, 1)) return false;
    data[offset] = value;
    return true;
}

bool WriteBE16(uint8_t *data, size_t size, size_t offset, uint16_t value) {
    if (data == nullptr || !Fits(size, offset, 2)) return false;
    WriteBigU16(data + offset, value);
    return true;
}

bool WriteBE32(uint8_t *data, size_t size, size_t offset, uint32_t value) {
    if (data == nullptr || !Fits(size, offset, 4)) return false;
    WriteBigU32(data + offset, value);
    return true;
}

bool WriteLE16(uint8_t *data, size_t size, size_t offset, uint16_t value) {
    if (data == nullptr || !Fits(size, offset, 2)) return false;
    data[offset] = static_cast<uint8_t>(value);
    data[offset + 1] = static_cast<uint8_t>(value >> 8);
    return true;
}

bool WriteLE32(uint8_t *data, size_t size, size_t offset, uint32_t value) {
    if (data == nullptr || !Fits(size, offset, 4)) return false;
    // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
    for (int k = 0; k < 4; ++k) data[offset + k] = static_cast<uint8_t>(value >> (8 * k));
    return true;
}
