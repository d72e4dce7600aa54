/*
 * Converts bitmap blocks between the stored file form and the header-less form, and writes engine
 * images out as bitmap files. The two builders assemble the whole file in a byte vector, sharing
 * the little-endian writers and PutFileHeader, and copy it into a new handle at the end, so the
 * caller gets a complete file or null. Stripping works in place on the caller's block instead.
 * Sizes are checked before any byte is moved or copied, and totals are kept within 31 bits so that
 * they fit the 32-bit header fields.
 */
#include "zem/annex/dib_media.h"

#include <cstring>
#include <vector>

#include "platform/image.h"

SnvResult StripDibFileHeader(KvlHandle block) {
    if (block == nullptr) return SNV_E_BAD_ARGUMENT;
    const size_t size = KvlGetHandleSize(block);
    if (size < kDibFileHeaderBytes + kDibInfoHeaderBytes) return SNV_E_REFUSED;
    // The size test comes first: with at least 54 bytes, the four at offset 14 can be read and the
    // subtraction below cannot wrap.
    auto *bytes = static_cast<uint8_t *>(KvlHandleData(block));
    // The bitmap header's own size, little-endian, right after the file header.
    const uint32_t infoSize =
        uint32_t{bytes[14]} | uint32_t{bytes[15]} << 8 | uint32_t{bytes[16]} << 16 | uint32_t{bytes[17]} << 24;
    if (infoSize < kDibInfoHeaderBytes || infoSize > size - kDibFileHeaderBytes) return SNV_E_REFUSED;
    // The two ranges overlap, so this has to be memmove, and the bytes must move down before the
    // shrink cuts off the tail.
    std::memmove(bytes, bytes + kDibFileHeaderBytes, size - kDibFileHeaderBytes);
    return KvlSetHandleSize(block, size - kDibFileHeaderBytes) ? SNV_OK : SNV_E_REFUSED;
}

namespace {

void Put16(std::vector<uint8_t> &out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t> &out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t Le16(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

void PutFileHeader(std::vector<uint8_t> &out, uint32_t fileSize, uint32_t pixelOffset) {
    out.push_back('B');
    out.push_back('M');
    Put32(out, fileSize);
    Put32(out, 0);
    Put32(out, pixelOffset);
}

} // namespace

KvlHandle NewDibFileOfImage(KvlImage *image, const KvlColorTable *table) {
    if (image == nullptr || image->width <= 0 || image->height <= 0) return nullptr;
    KvlPixels px;
    if (!KvlImageBeginPixels(image, &px)) return nullptr;
    const bool indexed = image->depth <= 8;
    // The file gets 4 bits for a 2-bit image, so its table has 16 entries although the pixels use
    // only indexes 0 to 3.
    const uint32_t bits = indexed ? (image->depth == 2 ? 4u : static_cast<uint32_t>(image->depth)) : 32u;
    const uint32_t colours = indexed ? 1u << bits : 0u;
    // Rows are padded to whole 32-bit words: 5 pixels of 4 bits are 20 bits, (20 + 31) / 32 * 4 =
    // 4 bytes.
    const uint64_t stride = (uint64_t{static_cast<uint32_t>(image->width)} * bits + 31) / 32 * 4;
    const uint64_t pixelBytes = stride * static_cast<uint32_t>(image->height);
    // The pixels start after both headers and the table, so at 14 + 40 + 256 * 4 = 1078 for 8
    // bits.
    const uint64_t offset = kDibFileHeaderBytes + kDibInfoHeaderBytes + uint64_t{colours} * 4;
    if (offset + pixelBytes > 0x7FFFFFFF) {
        // Pixel access has begun by now, so each way out from here has to end it.
        KvlImageEndPixels(image);
        return nullptr;
    }
    std::vector<uint8_t> out;
    out.reserve(static_cast<size_t>(offset + pixelBytes));
    PutFileHeader(out, static_cast<uint32_t>(offset + pixelBytes), static_cast<uint32_t>(offset));
    Put32(out, kDibInfoHeaderBytes);
    Put32(out, static_cast<uint32_t>(image->width));
    Put32(out, static_cast<uint32_t>(image->height)); // positive: rows bottom up
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, 0); // no compression
    Put32(out, static_cast<uint32_t>(pixelBytes));
    Put32(out, 2835); // 72 dots per inch
    Put32(out, 2835);
    Put32(out, colours);
    Put32(out, 0);
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t r, g, b;
        if (table != nullptr && static_cast<int32_t>(i) < table->count) {
            r = static_cast<uint8_t>(table->entries[i].red >> 8);
            g = static_cast<uint8_t>(table->entries[i].green >> 8);
            b = static_cast<uint8_t>(table->entries[i].blue >> 8);
        } else {
            // A grey ramp from white at 0, as indexes read without a table.
            const uint32_t last = (1u << bits) - 1;
            // With one bit this gives 255 for index 0 and 0 for index 1.
            r = g = b = static_cast<uint8_t>(255 - i * 255 / (last != 0 ? last : 1));
        }
        // Table entries are stored blue, green, red and a zero byte.
        out.push_back(b);
        out.push_back(g);
        out.push_back(r);
        out.push_back(0);
    }
    // The last image row is written first, to agree with the positive height in the header.
    for (int32_t y = image->height - 1; y >= 0; --y) {
        const size_t start = out.size();
        for (int32_t x = 0; x < image->width; ++x) {
            const uint32_t v = KvlPixelGet(px, x, y);
            if (bits == 32) {
                const uint32_t rgb = KvlPixelToRgb(px, v);
                out.push_back(static_cast<uint8_t>(rgb));
                out.push_back(static_cast<uint8_t>(rgb >> 8));
                out.push_back(static_cast<uint8_t>(rgb >> 16));
                out.push_back(0);
            } else if (bits == 8) {
                out.push_back(static_cast<uint8_t>(v));
            } else {
                // Most significant bits first within each byte.
                const uint32_t perByte = 8 / bits, slot = static_cast<uint32_t>(x) % perByte;
                // The first pixel of each group opens a zeroed byte that the others are merged
                // into. With 4 bits, slot 0 shifts by 4 and slot 1 by 0; with 1 bit the shifts run
                // from 7 down to 0.
                if (slot == 0) out.push_back(0);
                out.back() = static_cast<uint8_t>(out.back() | (v & ((1u << bits) - 1)) << (8 - bits * (slot + 1)));
            }
        }
        // Zero bytes fill the row up to the stride: 5 pixels of 4 bits fill 3 bytes and get one
        // more.
        out.resize(start + static_cast<size_t>(stride), 0);
    }
    KvlImageEndPixels(image);
    KvlHandle h = KvlNewHandle(out.size());
    if (h != nullptr) std::memcpy(KvlHandleData(h), out.data(), out.size());
    return h;
}

KvlHandle DibFileOfPackedDib(const uint8_t *bytes, size_t size) {
    if (bytes == nullptr || size < kDibInfoHeaderBytes || size > 0x7FFFFFFF - kDibFileHeaderBytes) return nullptr;
    // The header's own length is read rather than assumed to be 40, since longer bitmap headers
    // exist and the colour table starts after them.
    const uint32_t headerSize = Le32(bytes);
    if (headerSize < kDibInfoHeaderBytes || headerSize > size) return nullptr;
    const uint32_t bits = Le16(bytes + 14), compression = Le32(bytes + 16), used = Le32(bytes + 32);
    uint64_t tableBytes = 0;
    if (bits <= 8) {
        // A used count of 0 means a full table, and a larger count than the depth allows is cut
        // down. At 8 bits, 0 gives 256 entries or 1024 bytes, 16 gives 64 bytes and 300 gives
        // 1024. A depth of 0 is sized like 1 bit.
        const uint32_t most = 1u << (bits > 0 ? bits : 1);
        tableBytes = uint64_t{used == 0 || used > most ? most : used} * 4;
    } else if ((compression == 3 || compression == 6) && headerSize == kDibInfoHeaderBytes) {
        tableBytes = compression == 6 ? 16 : 12; // the channel masks follow the header
    }
    const uint64_t offset = kDibFileHeaderBytes + uint64_t{headerSize} + tableBytes;
    // Both sides include the file header, so this compares the start of the pixels with the end of
    // the block. A start exactly at the end passes.
    if (offset > kDibFileHeaderBytes + uint64_t{size}) return nullptr;
    std::vector<uint8_t> out;
    out.reserve(kDibFileHeaderBytes + size);
    PutFileHeader(out, static_cast<uint32_t>(kDibFileHeaderBytes + size), static_cast<uint32_t>(offset));
    out.insert(out.end(), bytes, bytes + size);
    KvlHandle h = KvlNewHandle(out.size());
    if (h != nullptr) std::memcpy(KvlHandleData(h), out.data(), out.size());
    return h;
}
