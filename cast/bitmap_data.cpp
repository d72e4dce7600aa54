// Stored forms of a bitmap member: BITD pixel data and the type record.
#include "cast/bitmap_data.h"

#include <bit>
#include <cstring>
#include <type_traits>

#include "core/base/byte_order.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Converts between stored pixel rows, which are big-endian and padded to 16 bits, and images with
// native pixel words in rows padded to 32 bits. Decoding checks the sizes first, then copies or
// unpacks row by row, or turns the stored block itself into the image when its rows need no
// padding. Encoding runs the same row conversion and then packs each byte plane. No flag tells
// packed from raw: a body is raw exactly when its size equals the raw size. The type record's
// reader and writer mirror each other, and word swaps go through one shared pair of procedures
// chosen at startup.
constexpr int32_t kDamaged = -118;
constexpr int32_t kTooLarge = -122;
constexpr int32_t kCannotSave = -124;

// Planes are the bytes of a pixel: a packed 32-bit row holds the first byte of every pixel, then
// every second byte, and so on. Indexed depths pack as one plane of whole bytes.
int32_t PlaneCount(int32_t depth) { return depth == 32 ? 4 : depth == 16 ? 2 : 1; }

// Decodes one run-coded plane of `count` bytes into dst[k * stride].
bool UnpackPlane(const uint8_t *data, size_t size, size_t *pos, uint8_t *dst, size_t count, size_t stride) {
    // A code byte below 128 is followed by code + 1 literal bytes, one above 128 by a single byte
    // to repeat 257 - code times. So 2 takes three literals and 254 repeats the next byte three
    // times.
    size_t filled = 0;
    while (filled < count) {
        if (*pos >= size) return false;
        uint8_t n = data[(*pos)++];
        // 128 produces nothing. The encoder appends it to change the length of a packed body, so
        // it has to be skipped here.
        if (n == 128) continue;
        if (n < 128) {
            size_t len = size_t(n) + 1;
            // Both limits are tested before copying: the run may not pass the end of the plane,
            // nor read past the data. The subtractions cannot wrap, since filled < count and *pos
            // <= size hold here.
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
    // *pos now stands at the first code of the next plane, from which the caller goes on.
    return true;
}

// The inverse of UnpackPlane: appends the codes for `count` bytes taken `stride` apart. Each call
// starts afresh, so no run crosses from one plane or row into the next, which the decoder relies
// on.
void PackPlane(const uint8_t *src, size_t count, size_t stride, std::vector<uint8_t> *out) {
    auto at = [&](size_t k) { return src[k * stride]; };
    size_t k = 0;
    while (k < count) {
        size_t run = 1;
        while (k + run < count && run < 128 && at(k + run) == at(k)) ++run;
        // A repeat costs two bytes, so a pair pays only at the very end of the plane; elsewhere it
        // stays in the literal stretch. A run of 3 is written as 254, and the longest, 128, as
        // 129, so code 128 is never produced here.
        if (run >= 3 || (run == 2 && k + run == count)) {
            out->push_back(uint8_t(257 - run));
            out->push_back(at(k));
            k += run;
            continue;
        }
        // Literal stretch up to the next run of three or more.
        size_t start = k, len = 0;
        // The first pass cannot break, because a run of three at k was already taken above. So len
        // is at least 1 and the len - 1 written below does not wrap.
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

// Bytes of a stored row, rounded up to a whole 16-bit word: 17 pixels of 1 bit give (17 + 15) &
// ~15 = 32 bits, or 4 bytes. An invalid depth or a negative width gives 0.
int32_t BitmapRowBytes(int32_t width, int32_t depth) {
    if (!BitmapDepthValid(depth) || width < 0) return 0;
    // Worked out in 64 bits, as width times depth can exceed 32 bits.
    int64_t bits = (int64_t(width) * depth + 15) & ~int64_t(15);
    return int32_t(bits / 8);
}

namespace {

// A stored row (BITD layout) into an image row, and back.
// Big-endian words of the stored form to native words and back.
inline uint16_t Swap16(uint16_t v) { return std::endian::native == std::endian::big ? v : __builtin_bswap16(v); }
inline uint32_t Swap32(uint32_t v) { return std::endian::native == std::endian::big ? v : __builtin_bswap32(v); }

// Sixteen bytes of big-endian words at a time: a word-by-word loop runs at
// a third of a copy's speed. Shifts of 16-byte vectors need nothing beyond
// the base instruction set.
typedef uint16_t Words16 __attribute__((vector_size(16)));
typedef uint32_t Words32 __attribute__((vector_size(16)));

Words16 SwapWords(Words16 v) { return (v << 8) | (v >> 8); }
Words32 SwapWords(Words32 v) { return (v << 24) | ((v & 0xFF00u) << 8) | ((v >> 8) & 0xFF00u) | (v >> 24); }

// `words` words of kSize bytes from src to dst (the same place or apart),
// each with its bytes reversed: whole 16-byte vectors, then word by word.
template <int kSize> void SwapRunPlain(const uint8_t *src, size_t words, uint8_t *dst) {
    using Words = std::conditional_t<kSize == 2, Words16, Words32>;
    constexpr size_t kLanes = 16 / kSize;
    size_t x = 0;
    if (std::endian::native == std::endian::little) {
        for (; x + kLanes <= words; x += kLanes) {
            Words v;
            // memcpy lets src and dst have any alignment. The whole vector is read before it is
            // written, so src and dst may be the same block.
            std::memcpy(&v, src + kSize * x, 16);
            v = SwapWords(v);
            std::memcpy(dst + kSize * x, &v, 16);
        }
    }
    for (; x < words; ++x) {
        if constexpr (kSize == 2) {
            uint16_t v;
            std::memcpy(&v, src + 2 * x, 2);
            v = Swap16(v);
            std::memcpy(dst + 2 * x, &v, 2);
        } else {
            uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            v = Swap32(v);
            std::memcpy(dst + 4 * x, &v, 4);
        }
    }
}

#if defined(__x86_64__) || defined(__i386__)
#define SNV_X86_SWAP 1

// A byte shuffle reverses the bytes of every word of a 32-byte vector in one
// step; four vectors a round keep the loads ahead of the stores.
template <int kSize> __attribute__((target("avx2"))) void SwapRunAvx2(const uint8_t *src, size_t words, uint8_t *dst) {
    // The 32-byte shuffle works on each 16-byte half by itself, so the index pattern is given
    // twice, with indices from 0 to 15 in both halves.
    const __m256i order = kSize == 2 ? _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1, 0, 3,
                                                        2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14)
                                     : _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 3, 2, 1,
                                                        0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    const size_t bytes = words * kSize;
    size_t at = 0;
    for (; at + 128 <= bytes; at += 128) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + at));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + at + 32));
        __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + at + 64));
        __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + at + 96));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + at), _mm256_shuffle_epi8(a, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + at + 32), _mm256_shuffle_epi8(b, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + at + 64), _mm256_shuffle_epi8(c, order));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + at + 96), _mm256_shuffle_epi8(d, order));
    }
    for (; at + 32 <= bytes; at += 32) {
        __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(src + at));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + at), _mm256_shuffle_epi8(a, order));
    }
    // Fewer than 32 bytes are left, and they go through the plain version. `at` is a multiple of
    // 32, so the rest starts on a word boundary.
    SwapRunPlain<kSize>(src + at, (bytes - at) / kSize, dst + at);
}
#endif

using SwapRunProc = void (*)(const uint8_t *, size_t, uint8_t *);

// The best path this processor can run. It is called while globals are initialized, hence the
// explicit __builtin_cpu_init before the feature is asked for.
int32_t BestSwapPath() {
#if defined(SNV_X86_SWAP)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return kBitmapSwapAvx2;
#endif
    return kBitmapSwapPlain;
}

struct SwapProcs {
    SwapRunProc words16, words32;
};

SwapProcs SwapProcsOf(int32_t path) {
#if defined(SNV_X86_SWAP)
    if (path == kBitmapSwapAvx2) return {SwapRunAvx2<2>, SwapRunAvx2<4>};
#endif
    (void)path;
    return {SwapRunPlain<2>, SwapRunPlain<4>};
}

// gSwap is built from this value, so this definition has to stay above it: globals of one source
// file are initialized in order of definition. BitmapSetSwapPath changes the two together.
int32_t gSwapPath = BestSwapPath();
SwapProcs gSwap = SwapProcsOf(gSwapPath);

// A stored row (BITD layout) into an image row, and back. Indexed rows are
// packed alike; 16- and 32-bit pixels become native words.
void StoredRowToImage(const uint8_t *src, int32_t storedBytes, int32_t width, int32_t depth, uint8_t *dst) {
    switch (depth) {
    // Counting words by width covers the whole stored row: at 16 and 32 bits a row is already a
    // multiple of 16 bits, so it has no stored padding.
    case 16: gSwap.words16(src, size_t(width), dst); break;
    case 32: gSwap.words32(src, size_t(width), dst); break;
    default: std::memcpy(dst, src, size_t(storedBytes)); break;
    }
}

void ImageRowToStored(const uint8_t *src, int32_t storedBytes, int32_t width, int32_t depth, uint8_t *dst) {
    // The swap is its own inverse.
    StoredRowToImage(src, storedBytes, width, depth, dst);
}

// Locked access to an image's rows for the length of a scope.
struct ImageRows {
    KvlImage *image;
    // Null when the pixels could not be locked; each user tests this before calling Row.
    uint8_t *base;
    explicit ImageRows(const KvlImage *im)
        : image(const_cast<KvlImage *>(im)), base(static_cast<uint8_t *>(KvlLockHandle(im->pixels))) {}
    ~ImageRows() { KvlUnlockHandle(image->pixels); }
    ImageRows(const ImageRows &) = delete;
    ImageRows &operator=(const ImageRows &) = delete;
    // Steps by the image's own rowBytes, which can be larger than the stored row's.
    uint8_t *Row(int32_t y) const { return base + size_t(y) * size_t(image->rowBytes); }
};

// The stored rows of an image, each made by `rowOf`, raw or packed.
template <typename RowOf>
int32_t EncodeRows(const KvlImage *image, int32_t depth, bool compressed, std::vector<uint8_t> *out, RowOf rowOf) {
    int32_t width = image->width, height = image->height;
    int32_t rowBytes = BitmapRowBytes(width, depth);
    if (rowBytes > kBitmapMaxRowBytes) return kCannotSave;
    size_t total = size_t(rowBytes) * size_t(height);
    ImageRows rows(image);
    if (rows.base == nullptr) return kCannotSave;
    std::vector<uint8_t> row(size_t(rowBytes), 0);
    // A raw body has a known size and is written straight into place. A packed one grows as
    // PackPlane appends, with `row` holding one converted row at a time.
    if (!compressed) out->resize(total);
    int32_t planes = PlaneCount(depth);
    // Plane p starts at byte p of the row and takes every planes-th byte. A 16-bit row of 10
    // pixels has 20 bytes, packed as two planes of 10.
    size_t planeLen = size_t(rowBytes) / size_t(planes);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t *dst = compressed ? row.data() : out->data() + size_t(y) * size_t(rowBytes);
        rowOf(rows.Row(y), rowBytes, width, dst);
        if (compressed)
            for (int32_t p = 0; p < planes; ++p) PackPlane(row.data() + p, planeLen, size_t(planes), out);
    }
    // A compressed body the size of the raw one would read back as raw.
    if (compressed && out->size() == total) out->push_back(128);
    return 0;
}

// Fills the image's rows from the BITD body; false for damaged packed data.
bool DecodeRows(const uint8_t *data, size_t size, bool compressed, KvlImage *image,
                void (*rowOf)(const uint8_t *, int32_t, int32_t, int32_t, uint8_t *), int32_t depth) {
    int32_t width = image->width, height = image->height;
    size_t rowBytes = size_t(BitmapRowBytes(width, depth));
    ImageRows rows(image);
    if (rows.base == nullptr) return false;
    // The image's rows end on 32 bits, the stored ones on 16: the rest of
    // each row is cleared here (the image is made uncleared).
    const size_t padding = size_t(image->rowBytes) - rowBytes;
    if (!compressed) {
        for (int32_t y = 0; y < height; ++y) {
            // Reads exactly height * rowBytes bytes. The caller may pass compressed as false only
            // when CheckBody found the size equal to that total.
            rowOf(data + size_t(y) * rowBytes, int32_t(rowBytes), width, depth, rows.Row(y));
            if (padding != 0) std::memset(rows.Row(y) + rowBytes, 0, padding);
        }
        return true;
    }
    int32_t planes = PlaneCount(depth);
    size_t planeLen = rowBytes / size_t(planes);
    std::vector<uint8_t> row(rowBytes);
    // One position runs through the whole body, since nothing marks where a row or plane begins.
    // Damage in one plane therefore ends the decode, leaving the image partly filled for the
    // caller to dispose of.
    size_t pos = 0;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t p = 0; p < planes; ++p)
            if (!UnpackPlane(data, size, &pos, row.data() + p, planeLen, size_t(planes))) return false;
        rowOf(row.data(), int32_t(rowBytes), width, depth, rows.Row(y));
        if (padding != 0) std::memset(rows.Row(y) + rowBytes, 0, padding);
    }
    return true;
}

// Checks a BITD body's size and sides before anything is allocated.
int32_t CheckBody(const uint8_t *data, size_t size, int32_t width, int32_t height, int32_t depth, bool *compressed,
                  size_t *total) {
    // The sides are bounded before they are multiplied, and a negative one is refused before it is
    // turned into size_t.
    if (!BitmapDepthValid(depth) || width < 0 || height < 0 || width > 0xFFFF || height > 0xFFFF) return kDamaged;
    if (size != 0 && data == nullptr) return kDamaged;
    size_t rowBytes = size_t(BitmapRowBytes(width, depth));
    *total = rowBytes * size_t(height);
    // The image's rows are padded to 32 bits: at most 2 bytes more a row.
    if (*total + 2 * size_t(height) > kBitmapMaxBytes) return kTooLarge;
    int32_t planes = PlaneCount(depth);
    // Used for the least size a packed body can have. An 8-bit row of 640 bytes needs at least 5
    // runs, or 10 bytes, so 480 such rows need 4800.
    size_t planeLen = rowBytes / size_t(planes);
    *compressed = size != *total;
    // Every 128 bytes of a plane cost at least two stored bytes; a chunk too
    // small for that is refused.
    if (*compressed && (planeLen + 127) / 128 * 2 * size_t(planes) * size_t(height) > size) return kDamaged;
    return 0;
}

} // namespace

// Decodes into a new image, which the caller owns. An image with a zero side answers 0 but leaves
// *out null, so success alone does not mean there is an image.
int32_t BitmapDecode(const uint8_t *data, size_t size, int32_t width, int32_t height, int32_t depth, KvlImage **out) {
    *out = nullptr;
    bool compressed = false;
    size_t total = 0;
    int32_t rc = CheckBody(data, size, width, height, depth, &compressed, &total);
    if (rc != 0 || total == 0) return rc;
    // Every byte of the image is written by the decode.
    KvlImage *image = KvlImageNewUncleared(width, height, depth);
    if (image == nullptr) return kTooLarge;
    if (!DecodeRows(data, size, compressed, image, StoredRowToImage, depth)) {
        KvlImageDispose(image);
        return kDamaged;
    }
    *out = image;
    return 0;
}

// Whether a body is raw and laid out just like the image's pixels apart from byte order. An 8-bit
// row of 6 pixels fails, as 6 bytes would need padding to 8; one of 8 pixels passes.
bool BitmapBodyFitsImage(size_t size, int32_t width, int32_t height, int32_t depth) {
    if (!BitmapDepthValid(depth) || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return false;
    const size_t rowBytes = size_t(BitmapRowBytes(width, depth));
    const size_t total = rowBytes * size_t(height);
    return rowBytes % 4 == 0 && size == total && total <= kBitmapMaxBytes;
}

// Converts in place, whole words only: 7 bytes at depth 16 convert 3 words and leave the last byte
// alone. A body converted in pieces must be cut on word boundaries. Indexed depths need no change.
void BitmapConvertStoredPiece(uint8_t *bytes, size_t count, int32_t depth) {
    if (bytes == nullptr) return;
    if (depth == 16) gSwap.words16(bytes, count / 2, bytes);
    else if (depth == 32) gSwap.words32(bytes, count / 4, bytes);
}

namespace {

// `converted` says the body's words were already swapped to native order. On success *body becomes
// null if the image took the block over; in every other case the handle stays with the caller.
int32_t DecodeBodyInPlace(KvlHandle *body, int32_t width, int32_t height, int32_t depth, bool converted,
                          KvlImage **out) {
    *out = nullptr;
    KvlHandle h = body != nullptr ? *body : nullptr;
    auto *data = h != nullptr ? static_cast<uint8_t *>(KvlHandleData(h)) : nullptr;
    const size_t size = KvlGetHandleSize(h);
    bool compressed = false;
    size_t total = 0;
    int32_t rc = CheckBody(data, size, width, height, depth, &compressed, &total);
    if (rc != 0 || total == 0) return rc;
    // Packed data, or rows that need padding, cannot serve as image pixels, so these go through a
    // normal decode into a second block.
    if (compressed || BitmapRowBytes(width, depth) % 4 != 0) {
        // The swap is its own inverse: the stored bytes come back.
        if (converted) BitmapConvertStoredPiece(data, size, depth);
        return BitmapDecode(data, size, width, height, depth, out);
    }
    KvlImage *image = KvlImageAdoptPixels(width, height, depth, h);
    // *body is cleared only after this test, so a failed adoption leaves the caller's handle in
    // place.
    if (image == nullptr) return kTooLarge;
    *body = nullptr;
    // Rows that fill 32 bits have no padding: the block is one run of words.
    if (!converted) BitmapConvertStoredPiece(static_cast<uint8_t *>(KvlHandleData(image->pixels)), total, depth);
    *out = image;
    return 0;
}

} // namespace

int32_t BitmapDecodeInPlace(KvlHandle *body, int32_t width, int32_t height, int32_t depth, KvlImage **out) {
    return DecodeBodyInPlace(body, width, height, depth, false, out);
}

int32_t BitmapDecodeConvertedInPlace(KvlHandle *body, int32_t width, int32_t height, int32_t depth, KvlImage **out) {
    return DecodeBodyInPlace(body, width, height, depth, true, out);
}

// The range test relies on path numbers rising with what they ask of the processor, up to the best
// one found.
bool BitmapSwapPathAvailable(int32_t path) {
    return path == kBitmapSwapPlain || (path > kBitmapSwapPlain && path <= BestSwapPath());
}

// Answers the path in use afterwards. A path this machine lacks changes nothing, so the caller can
// tell by comparing the answer with what it asked for.
int32_t BitmapSetSwapPath(int32_t path) {
    if (path == kBitmapSwapBest) path = BestSwapPath();
    if (BitmapSwapPathAvailable(path)) {
        gSwapPath = path;
        gSwap = SwapProcsOf(path);
    }
    return gSwapPath;
}

// A null image gives an empty body and counts as success; a depth that has no stored form is an
// error.
int32_t BitmapEncode(const KvlImage *image, bool compressed, std::vector<uint8_t> *out) {
    out->clear();
    if (image == nullptr) return 0;
    const int32_t depth = image->depth;
    if (!BitmapDepthValid(depth)) return kCannotSave;
    return EncodeRows(image, depth, compressed, out, [depth](const uint8_t *src, int32_t n, int32_t w, uint8_t *dst) {
        ImageRowToStored(src, n, w, depth, dst);
    });
}

// Saves the top byte of each 32-bit pixel as an 8-bit body of the same width and height. Unlike
// BitmapEncode, it refuses a null image.
int32_t BitmapEncodeAlpha(const KvlImage *image, bool compressed, std::vector<uint8_t> *out) {
    out->clear();
    if (image == nullptr || image->depth != 32) return kCannotSave;
    return EncodeRows(image, 8, compressed, out, [](const uint8_t *src, int32_t n, int32_t w, uint8_t *dst) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t v;
            std::memcpy(&v, src + 4 * x, 4);
            dst[x] = uint8_t(v >> 24);
        }
        // The stored row is rounded up to an even length: for width 5, n is 6 and the last byte is
        // cleared here.
        for (int32_t x = w; x < n; ++x) dst[x] = 0;
    });
}

// Puts an 8-bit plane back as the top byte of each pixel, the reverse of BitmapEncodeAlpha. Depths
// and sizes must match exactly, or the image is left untouched.
bool BitmapAttachAlpha(KvlImage *image, const KvlImage *plane) {
    if (image == nullptr || plane == nullptr || image->depth != 32 || plane->depth != 8 ||
        image->width != plane->width || image->height != plane->height)
        return false;
    ImageRows dst(image), src(plane);
    if (dst.base == nullptr || src.base == nullptr) return false;
    for (int32_t y = 0; y < image->height; ++y) {
        uint8_t *d = dst.Row(y);
        const uint8_t *s = src.Row(y);
        for (int32_t x = 0; x < image->width; ++x) {
            uint32_t v;
            std::memcpy(&v, d + 4 * x, 4);
            // The low 24 bits stay: pixel 0x00112233 with plane byte 0x80 becomes 0x80112233.
            v = (v & 0xFFFFFFu) | uint32_t(s[x]) << 24;
            std::memcpy(d + 4 * x, &v, 4);
        }
    }
    return true;
}

// Reads the big-endian record, whose layout depends on `version`. *out is written only on success,
// so a refused record leaves the caller's copy as it was.
bool ReadBitmapTypeRecord(const uint8_t *data, size_t size, uint32_t version, uint32_t generalFlags,
                          BitmapTypeRecord *out) {
    uint16_t rb, top, left, bottom, right, word, sv, sh, ry, rx;
    uint8_t threshold = 0, flags;
    if (!ReadBE16(data, size, 0, &rb) || !ReadBE16(data, size, 2, &top) || !ReadBE16(data, size, 4, &left) ||
        !ReadBE16(data, size, 6, &bottom) || !ReadBE16(data, size, 8, &right) || !ReadBE16(data, size, 12, &word) ||
        !ReadBE16(data, size, 14, &sv) || !ReadBE16(data, size, 16, &sh) || !ReadBE16(data, size, 18, &ry) ||
        !ReadBE16(data, size, 20, &rx) || !ReadU8(data, size, 22, &flags))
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
    // The registration point is stored in the same coordinates as the rectangle but kept relative
    // to its top left corner: top 10 and stored 60 give 50. The writer adds the corner back.
    r.regY = int16_t(ry) - r.top;
    r.regX = int16_t(rx) - r.left;
    if (version >= 0x700) {
        r.flags = flags;
    } else {
        // Before 0x700 only the low four bits of the flags byte count, and two more come from the
        // general flags. Flags 0xF3 with general flags 0x21 give 0x03 | 0x20 | 0x40 = 0x63.
        r.flags = uint8_t((flags & 0x0F) | (generalFlags & 1 ? 0x20 : 0) | (generalFlags & 0x20 ? 0x40 : 0));
    }
    int32_t storedMember = 0;
    // The top bit of the first word says that depth and palette follow. Without it, depth and
    // palette cast keep the values BitmapTypeRecord starts with. The row size in the other bits is
    // not used; it is recomputed from the rectangle.
    if (rb & 0x8000) {
        uint8_t depth;
        if (!ReadU8(data, size, 23, &depth)) return false;
        r.depth = int8_t(depth);
        size_t at = 24;
        // From 0x500 on the palette's cast comes before its member number, moving the member from
        // byte 24 to 26.
        if (version >= 0x500) {
            if (!ReadBE16(data, size, at, &r.paletteCast)) return false;
            at += 2;
        }
        uint16_t member;
        if (!ReadBE16(data, size, at, &member)) return false;
        storedMember = int16_t(member);
    }
    if (!BitmapDepthValid(r.depth)) return false;
    // What the writer cannot store is refused here: a member read from a
    // record must be one that can be saved again.
    if (r.right < r.left || BitmapRowBytes(r.right - r.left, r.depth) > kBitmapMaxRowBytes) return false;
    // Stored numbers below 1 move down by one, so stored 0 becomes -1 and stored -1 becomes -2,
    // while 5 stays 5. The writer moves them back up.
    r.paletteMember = storedMember < 1 ? storedMember - 1 : storedMember;
    *out = r;
    return true;
}

// Writes the layout that the reader expects for versions from 0x700 on, with the threshold at byte
// 10 and the flags byte in full.
bool WriteBitmapTypeRecord(const BitmapTypeRecord &r, std::vector<uint8_t> *out) {
    if (!BitmapDepthValid(r.depth)) return false;
    int32_t rowBytes = BitmapRowBytes(r.right - r.left, r.depth);
    if (r.right < r.left || rowBytes > kBitmapMaxRowBytes) return false;
    int32_t storedMember = r.paletteMember < 1 ? r.paletteMember + 1 : r.paletteMember;
    // Only a 1-bit bitmap with stored palette member 0 goes without the tail, making a record of
    // 23 bytes instead of 28.
    bool tail = !(r.depth == 1 && storedMember == 0);
    uint8_t b[28] = {};
    size_t n = tail ? 28 : 23;
    // Bit 15 is the tail mark, so the row size must fit in the 15 bits below it. Each write gets n
    // as its bound.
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
