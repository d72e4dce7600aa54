// Stored forms of a bitmap member: BITD pixel data and the type record.
#include "cast/bitmap_data.h"

#include <cstring>

#include "core/byte_order.h"

namespace {

constexpr int32_t kDamaged = -118;
constexpr int32_t kTooLarge = -122;
constexpr int32_t kCannotSave = -124;

int32_t PlaneCount(int32_t depth) { return depth == 32 ? 4 : depth == 16 ? 2 : 1; }

// Decodes one run-coded plane of `count` bytes into dst[k * stride].
bool UnpackPlane(const uint8_t *data, size_t size, size_t *pos, uint8_t *dst, size_t count, size_t stride) {
    size_t filled = 0;
    while (filled < count) {
        if (*pos >= size) return false;
        uint8_t n = data[(*pos)++];
        if (n == 128) continue;
        if (n < 128) {
            size_t len = size_t(n) + 1;
            if (len > count - filled || len > size - *pos) return false;
            for (size_t k = 0; k < len; ++k) dst[(filled + k) * stride] = data[*pos + k];
            *pos += len;
            filled += len;
        } else {
            size_t len = 257 - size_t(n);
            if (len > count - filled || *pos >= size) return false;
            uint8_t v = data[(*pos)++];
            for (size_t k = 0; k < len; ++k) dst[(filled + k) * stride] = v;
            filled += len;
        }
    }
    return true;
}

void PackPlane(const uint8_t *src, size_t count, size_t stride, std::vector<uint8_t> *out) {
    auto at = [&](size_t k) { return src[k * stride]; };
    size_t k = 0;
    while (k < count) {
        size_t run = 1;
        while (k + run < count && run < 128 && at(k + run) == at(k)) ++run;
        if (run >= 3 || (run == 2 && k + run == count)) {
            out->push_back(uint8_t(257 - run));
            out->push_back(at(k));
            k += run;
            continue;
        }
        // Literal stretch up to the next run of three or more.
        size_t start = k, len = 0;
        while (k < count && len < 128) {
            if (k + 2 < count && at(k) == at(k + 1) && at(k) == at(k + 2)) break;
            ++k;
            ++len;
        }
        out->push_back(uint8_t(len - 1));
        for (size_t j = 0; j < len; ++j) out->push_back(at(start + j));
    }
}

} // namespace

bool BitmapDepthValid(int32_t depth) {
    return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16 || depth == 32;
}

int32_t BitmapRowBytes(int32_t width, int32_t depth) {
    if (!BitmapDepthValid(depth) || width < 0) return 0;
    int64_t bits = (int64_t(width) * depth + 15) & ~int64_t(15);
    return int32_t(bits / 8);
}

int32_t BitmapDecode(const uint8_t *data, size_t size, int32_t width, int32_t height, int32_t depth,
                     BitmapPixels *out) {
    if (!BitmapDepthValid(depth) || width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF)
        return kDamaged;
    if (size != 0 && data == nullptr) return kDamaged;
    size_t rowBytes = size_t(BitmapRowBytes(width, depth));
    size_t total = rowBytes * size_t(height);
    if (total > kBitmapMaxBytes) return kTooLarge;
    int32_t planes = PlaneCount(depth);
    size_t planeLen = rowBytes / size_t(planes);
    bool compressed = size != total;
    // Every 128 bytes of a plane cost at least two stored bytes; a chunk too
    // small for that is refused before anything is allocated.
    if (compressed && (planeLen + 127) / 128 * 2 * size_t(planes) * size_t(height) > size) return kDamaged;
    BitmapPixels px;
    px.width = width;
    px.height = height;
    px.depth = depth;
    px.rowBytes = int32_t(rowBytes);
    px.bytes.assign(total, 0);
    if (!compressed) {
        if (total) std::memcpy(px.bytes.data(), data, total);
    } else if (total != 0) {
        size_t pos = 0;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t *row = px.bytes.data() + size_t(y) * rowBytes;
            for (int32_t p = 0; p < planes; ++p)
                if (!UnpackPlane(data, size, &pos, row + p, planeLen, size_t(planes))) return kDamaged;
        }
    }
    *out = std::move(px);
    return 0;
}

int32_t BitmapEncode(const BitmapPixels &pixels, bool compressed, std::vector<uint8_t> *out) {
    if (!BitmapDepthValid(pixels.depth) || pixels.width < 0 || pixels.height < 0) return kCannotSave;
    int32_t rowBytes = BitmapRowBytes(pixels.width, pixels.depth);
    if (rowBytes > kBitmapMaxRowBytes || pixels.rowBytes != rowBytes) return kCannotSave;
    size_t total = size_t(rowBytes) * size_t(pixels.height);
    if (pixels.bytes.size() != total) return kCannotSave;
    out->clear();
    if (!compressed) {
        out->assign(pixels.bytes.begin(), pixels.bytes.end());
        return 0;
    }
    int32_t planes = PlaneCount(pixels.depth);
    size_t planeLen = size_t(rowBytes) / size_t(planes);
    for (int32_t y = 0; total != 0 && y < pixels.height; ++y) {
        const uint8_t *row = pixels.bytes.data() + size_t(y) * size_t(rowBytes);
        for (int32_t p = 0; p < planes; ++p) PackPlane(row + p, planeLen, size_t(planes), out);
    }
    // A compressed body the size of the raw one would read back as raw.
    if (out->size() == total) out->push_back(128);
    return 0;
}

bool BitmapPixelRGB(const BitmapPixels &pixels, const BitmapRGB16 *table, int32_t count, int32_t x, int32_t y,
                    uint8_t rgb[3]) {
    if (x < 0 || y < 0 || x >= pixels.width || y >= pixels.height) return false;
    const uint8_t *row = pixels.bytes.data() + size_t(y) * size_t(pixels.rowBytes);
    switch (pixels.depth) {
    case 16: {
        uint16_t w = uint16_t(row[2 * x] << 8 | row[2 * x + 1]);
        for (int c = 0; c < 3; ++c) {
            uint32_t v = (w >> (10 - 5 * c)) & 31;
            rgb[c] = uint8_t((v * 255 + 15) / 31);
        }
        return true;
    }
    case 32:
        rgb[0] = row[4 * x + 1];
        rgb[1] = row[4 * x + 2];
        rgb[2] = row[4 * x + 3];
        return true;
    default: {
        int32_t d = pixels.depth;
        int32_t bit = x * d;
        uint32_t index = (row[bit >> 3] >> (8 - d - (bit & 7))) & ((1u << d) - 1);
        if (table == nullptr || int32_t(index) >= count) {
            rgb[0] = rgb[1] = rgb[2] = 0;
        } else {
            rgb[0] = uint8_t(table[index].red >> 8);
            rgb[1] = uint8_t(table[index].green >> 8);
            rgb[2] = uint8_t(table[index].blue >> 8);
        }
        return true;
    }
    }
}

bool ReadBitmapTypeRecord(const uint8_t *data, size_t size, uint32_t version, uint32_t generalFlags,
                          BitmapTypeRecord *out) {
    uint16_t rb, top, left, bottom, right, word, sv, sh, ry, rx;
    uint8_t threshold = 0, flags;
    if (!ReadBE16(data, size, 0, &rb) || !ReadBE16(data, size, 2, &top) || !ReadBE16(data, size, 4, &left) ||
        !ReadBE16(data, size, 6, &bottom) || !ReadBE16(data, size, 8, &right) ||
        !ReadBE16(data, size, 12, &word) || !ReadBE16(data, size, 14, &sv) || !ReadBE16(data, size, 16, &sh) ||
        !ReadBE16(data, size, 18, &ry) || !ReadBE16(data, size, 20, &rx) || !ReadU8(data, size, 22, &flags))
        return false;
    if (version >= 0x700 && !ReadU8(data, size, 10, &threshold)) return false;
    BitmapTypeRecord r;
    r.top = int16_t(top);
    r.left = int16_t(left);
    r.bottom = int16_t(bottom);
    r.right = int16_t(right);
    r.matteThreshold = threshold;
    r.storedWord = word;
    r.storedV = int16_t(sv);
    r.storedH = int16_t(sh);
    r.regY = int16_t(ry) - r.top;
    r.regX = int16_t(rx) - r.left;
    if (version >= 0x700) {
        r.flags = flags;
    } else {
        r.flags = uint8_t((flags & 0x0F) | (generalFlags & 1 ? 0x20 : 0) | (generalFlags & 0x20 ? 0x40 : 0));
    }
    int32_t storedMember = 0;
    if (rb & 0x8000) {
        uint8_t depth;
        if (!ReadU8(data, size, 23, &depth)) return false;
        r.depth = int8_t(depth);
        size_t at = 24;
        if (version >= 0x500) {
            if (!ReadBE16(data, size, at, &r.paletteCast)) return false;
            at += 2;
        }
        uint16_t member;
        if (!ReadBE16(data, size, at, &member)) return false;
        storedMember = int16_t(member);
    }
    if (!BitmapDepthValid(r.depth)) return false;
    r.paletteMember = storedMember < 1 ? storedMember - 1 : storedMember;
    *out = r;
    return true;
}

bool WriteBitmapTypeRecord(const BitmapTypeRecord &r, std::vector<uint8_t> *out) {
    if (!BitmapDepthValid(r.depth)) return false;
    int32_t rowBytes = BitmapRowBytes(r.right - r.left, r.depth);
    if (r.right < r.left || rowBytes > kBitmapMaxRowBytes) return false;
    int32_t storedMember = r.paletteMember < 1 ? r.paletteMember + 1 : r.paletteMember;
    bool tail = !(r.depth == 1 && storedMember == 0);
    uint8_t b[28] = {};
    size_t n = tail ? 28 : 23;
    WriteBE16(b, n, 0, uint16_t(rowBytes | (tail ? 0x8000 : 0)));
    WriteBE16(b, n, 2, uint16_t(r.top));
    WriteBE16(b, n, 4, uint16_t(r.left));
    WriteBE16(b, n, 6, uint16_t(r.bottom));
    WriteBE16(b, n, 8, uint16_t(r.right));
    WriteU8(b, n, 10, r.matteThreshold);
    WriteBE16(b, n, 12, r.storedWord);
    WriteBE16(b, n, 14, uint16_t(r.storedV));
    WriteBE16(b, n, 16, uint16_t(r.storedH));
    WriteBE16(b, n, 18, uint16_t(r.regY + r.top));
    WriteBE16(b, n, 20, uint16_t(r.regX + r.left));
    WriteU8(b, n, 22, r.flags);
    if (tail) {
        WriteU8(b, n, 23, uint8_t(int8_t(r.depth)));
        WriteBE16(b, n, 24, r.paletteCast);
        WriteBE16(b, n, 26, uint16_t(storedMember));
    }
    out->assign(b, b + n);
    return true;
}
