/*
 * Turns a stored bitmap file into a bare bitmap in place, testing both headers before any byte
 * moves.
 */
#include "zem/dib_media.h"

#include <cstring>

SnvResult StripDibFileHeader(KvlHandle block) {
    if (block == nullptr) return SNV_E_BAD_ARGUMENT;
    const size_t size = KvlGetHandleSize(block);
    if (size < kDibFileHeaderBytes + kDibInfoHeaderBytes) return SNV_E_REFUSED;
    auto *bytes = static_cast<uint8_t *>(KvlHandleData(block));
    // The bitmap header's own size, little-endian, right after the file header.
    const uint32_t infoSize = uint32_t{bytes[14]} | uint32_t{bytes[15]} << 8 | uint32_t{bytes[16]} << 16 |
                              uint32_t{bytes[17]} << 24;
    // The subtraction cannot wrap, since size is at least 54 here.
    if (infoSize < kDibInfoHeaderBytes || infoSize > size - kDibFileHeaderBytes) return SNV_E_REFUSED;
    // The two ranges overlap, so memcpy would not do, and the move must come before the shrink
    // cuts off the tail.
    std::memmove(bytes, bytes + kDibFileHeaderBytes, size - kDibFileHeaderBytes);
    return KvlSetHandleSize(block, size - kDibFileHeaderBytes) ? SNV_OK : SNV_E_REFUSED;
}
