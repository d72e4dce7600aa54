/*
 * Turns PNG, JPEG and BMP bytes held in memory into a KvlImage, and estimates the quality a JPEG
 * was written at. KvlImportImage picks the format from the first bytes and passes it to
 * KvlImportImageAs, which clears both results and hands the data to that format's decoder. Each
 * decoder checks the declared size against the cap before it makes the image, writes rows top
 * first into the locked pixel block, and stores its results just before it answers kKvlImportOk.
 * libjpeg errors come back by longjmp to the calling function's setjmp, which frees what exists.
 */
#include "platform/image_import.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <png.h>

namespace {

// The sides are tested before the product, which then cannot wrap: two sides of at most 2^31 - 1
// at 4 bytes a pixel stay below 2^64. The side limit also makes the callers' casts to int32_t
// lossless.
bool FitsCap(uint64_t width, uint64_t height, uint64_t bytesPerPixel) {
    return width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF &&
           width * height * bytesPerPixel <= kKvlImportMaxBytes;
}

uint32_t *Row32(KvlImage *image, uint8_t *base, int32_t y) {
    return reinterpret_cast<uint32_t *>(base + static_cast<size_t>(y) * static_cast<size_t>(image->rowBytes));
}

// ---- PNG ------------------------------------------------------------------------------------

int32_t ImportPng(const uint8_t *data, size_t size, KvlImage **out) {
    // libpng's simplified interface works in two steps: begin reads the header and fills in the
    // size and format, finish decodes into the caller's buffer. The record must be zeroed and
    // carry the version before the first step.
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        // Short input shows only in libpng's message text, so the text is what separates truncated
        // data from damaged data.
        const bool ended = std::strstr(png.message, "end of data") != nullptr;
        png_image_free(&png);
        return ended ? kKvlImportTruncated : kKvlImportDamaged;
    }
    // Taken now because png.format is overwritten below with the output layout, which has an alpha
    // channel whether or not the file has one.
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    if (!FitsCap(png.width, png.height, 4)) {
        png_image_free(&png);
        return kKvlImportTooLarge;
    }
    KvlImage *image = KvlImageNew(static_cast<int32_t>(png.width), static_cast<int32_t>(png.height), 32);
    if (image == nullptr) {
        png_image_free(&png);
        return kKvlImportNoMemory;
    }
    // Bytes blue, green, red, alpha: the native 0xAARRGGBB word on a little-endian machine.
    png.format = PNG_FORMAT_BGRA;
    auto *base = static_cast<uint8_t *>(KvlLockHandle(image->pixels));
    // libpng counts the stride in components, which are one byte each in this layout, so rowBytes
    // fits as it is; a positive stride puts the top row first.
    int ok = png_image_finish_read(&png, nullptr, base, image->rowBytes, nullptr);
    KvlUnlockHandle(image->pixels);
    const bool truncated = !ok && std::strstr(png.message, "end of data") != nullptr;
    png_image_free(&png);
    if (!ok) {
        KvlImageDispose(image);
        return truncated ? kKvlImportTruncated : kKvlImportDamaged;
    }
    image->alphaBits = alpha ? 8 : 0;
    *out = image;
    return kKvlImportOk;
}

// ---- JPEG -----------------------------------------------------------------------------------

struct JpegError {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
    // whole JpegError.
    jpeg_error_mgr mgr;
    jmp_buf jump;
    bool ended; // the data ended before the image: the file, or its data segment at a marker
};

// libjpeg requires that error_exit does not return, so control leaves by the jump. The function
// that called setjmp must still be running.
void JpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError *>(info->err)->jump, 1); }
void JpegMessage(j_common_ptr info, int level) {
    auto *e = reinterpret_cast<JpegError *>(info->err);
    // A segment that ends at a marker before the image is whole leaves the
    // decoder filling every row the frame declares from nothing, as the end
    // of the file does: both are data that ended early.
    const int code = info->err->msg_code;
    // Negative levels are warnings about corrupt data, after which the decoder carries on; trace
    // messages have levels from 0 up and are ignored.
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) e->ended = true;
}
void JpegQuiet(j_common_ptr) {}

// A cleared decompressor whose errors jump back through `err` and whose
// messages only note a premature end.
void QuietJpegErrors(jpeg_decompress_struct *info, JpegError *err) {
    std::memset(info, 0, sizeof *info);
    // jpeg_std_error fills in the whole handler table, so the replacements must come after it.
    // info keeps a pointer into err, which therefore has to live as long as info does.
    info->err = jpeg_std_error(&err->mgr);
    err->mgr.error_exit = JpegFail;
    err->mgr.emit_message = JpegMessage;
    err->mgr.output_message = JpegQuiet;
    err->ended = false;
}

int32_t ImportJpeg(const uint8_t *data, size_t size, KvlImage **out) {
    jpeg_decompress_struct info;
    JpegError err;
    QuietJpegErrors(&info, &err);
    // Both change between setjmp and a possible longjmp; without volatile their values after the
    // jump would be indeterminate.
    KvlImage *volatile image = nullptr;
    volatile int32_t failure = kKvlImportDamaged;
    // Shared exit for libjpeg errors and for the failed allocation below. When decoding fails with
    // an image made, that image is locked, because locking follows directly on making it. A
    // premature end noted earlier outranks the error that came after it.
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        if (image != nullptr) {
            KvlUnlockHandle(image->pixels);
            KvlImageDispose(image);
        }
        return err.ended ? kKvlImportTruncated : failure;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&info);
        return kKvlImportDamaged;
    }
    if (!FitsCap(info.image_width, info.image_height, 4)) {
        jpeg_destroy_decompress(&info);
        return kKvlImportTooLarge;
    }
    info.out_color_space = JCS_EXT_BGRX;
    // For a file of several scans this call reads through the data before it returns, so a
    // premature end can show before the first row is asked for.
    jpeg_start_decompress(&info);
    // Data that ends early makes the import a truncated one whatever comes
    // after, and the decoder would go on to fill every row the header
    // declares from nothing: it stops at the end, so that the work follows
    // the bytes given, not the size they claim.
    if (err.ended) {
        jpeg_abort_decompress(&info);
        jpeg_destroy_decompress(&info);
        return kKvlImportTruncated;
    }
    image = KvlImageNew(static_cast<int32_t>(info.output_width), static_cast<int32_t>(info.output_height), 32);
    if (image == nullptr) {
        failure = kKvlImportNoMemory;
        longjmp(err.jump, 1);
    }
    auto *base = static_cast<uint8_t *>(KvlLockHandle(image->pixels));
    while (info.output_scanline < info.output_height) {
        // Each row is decoded straight into its place in the image; output_scanline is the row
        // libjpeg delivers next.
        JSAMPROW row = base + static_cast<size_t>(info.output_scanline) * static_cast<size_t>(image->rowBytes);
        if (jpeg_read_scanlines(&info, &row, 1) != 1 || err.ended) break;
    }
    const bool ended = err.ended || info.output_scanline < info.output_height;
    // The X byte of each pixel is the unused alpha byte.
    for (int32_t y = 0; !ended && y < image->height; ++y) {
        uint32_t *row = Row32(image, base, y);
        for (int32_t x = 0; x < image->width; ++x) row[x] &= 0xFFFFFF;
    }
    KvlUnlockHandle(image->pixels);
    // Abort rather than finish, because jpeg_finish_decompress raises an error while rows are
    // still unread, and the loop may have stopped early.
    jpeg_abort_decompress(&info);
    jpeg_destroy_decompress(&info);
    if (ended) {
        KvlImageDispose(image);
        return kKvlImportTruncated;
    }
    *out = image;
    return kKvlImportOk;
}

// ---- BMP ------------------------------------------------------------------------------------

uint32_t LE16(const uint8_t *p) { return static_cast<uint32_t>(p[0] | p[1] << 8); }
// Each byte is widened before its shift, since a byte from 0x80 up shifted by 24 does not fit an
// int. Reading by bytes also works at unaligned addresses.
uint32_t LE32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The value of a masked field scaled to 8 bits; 255 for an empty mask.
uint32_t MaskedComponent(uint32_t value, uint32_t mask) {
    if (mask == 0) return 255;
    int shift = 0;
    while (((mask >> shift) & 1) == 0) ++shift;
    // With mask 0x7C00 the shift is 10 and m is 31, so value 0x4000 gives v = 16 and 16 * 255 / 31
    // = 131; a full field gives 255. The product is 64-bit because a field wider than 24 bits
    // could overflow 32.
    uint32_t m = mask >> shift, v = (value & mask) >> shift;
    return static_cast<uint32_t>(static_cast<uint64_t>(v) * 255 / m);
}

int32_t ImportBmp(const uint8_t *data, size_t size, KvlImage **outImage, KvlColorTable **outTable) {
    // 26 is the 14-byte file header plus the smallest info header, 12 bytes. The check also keeps
    // size - 14 below from wrapping.
    if (size < 26) return kKvlImportTruncated;
    const uint32_t pixelOffset = LE32(data + 10);
    const uint32_t headerSize = LE32(data + 14);
    if (headerSize < 12 || headerSize > size - 14) return headerSize < 12 ? kKvlImportDamaged : kKvlImportTruncated;
    const uint8_t *h = data + 14;
    int64_t width, height;
    uint32_t bpp, compression = 0, colours = 0;
    size_t paletteEntryBytes;
    // The 12-byte header has 16-bit sides and 3-byte colour entries; the longer ones have 32-bit
    // sides and 4-byte entries.
    if (headerSize == 12) {
        width = LE16(h + 4);
        height = static_cast<int16_t>(LE16(h + 6));
        bpp = LE16(h + 10);
        paletteEntryBytes = 3;
    } else {
        if (headerSize < 40) return kKvlImportDamaged;
        width = static_cast<int32_t>(LE32(h + 4));
        height = static_cast<int32_t>(LE32(h + 8));
        bpp = LE16(h + 14);
        compression = LE32(h + 16);
        colours = LE32(h + 32);
        paletteEntryBytes = 4;
    }
    // A negative height means the top row is stored first. The negation is done in 64 bits, so
    // -2147483648 becomes 2147483648, which FitsCap then turns down.
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0) return kKvlImportDamaged;
    // 0 plain, 3 bit fields (6 with an alpha mask).
    if (compression != 0 && compression != 3 && compression != 6) return kKvlImportDamaged;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return kKvlImportDamaged;
    if ((compression == 3 || compression == 6) && bpp != 16 && bpp != 32) return kKvlImportDamaged;
    const bool indexed = bpp <= 8;
    // Indexed images count as one byte a pixel even at 1 or 4 bits, so they may have 67,108,864
    // pixels against 16,777,216 for direct colour.
    if (!FitsCap(static_cast<uint64_t>(width), static_cast<uint64_t>(height), indexed ? 1 : 4))
        return kKvlImportTooLarge;

    uint32_t rMask = 0x00FF0000, gMask = 0x0000FF00, bMask = 0x000000FF, aMask = 0;
    if (bpp == 16) {
        rMask = 0x7C00;
        gMask = 0x03E0;
        bMask = 0x001F;
    }
    size_t afterHeader = 14 + headerSize;
    if (compression == 3 || compression == 6) {
        // A header of 52 bytes or more holds the colour masks itself, at offset 40. After a
        // shorter one they follow as separate words, and afterHeader steps over them.
        const bool inHeader = headerSize >= 52;
        const uint8_t *m = inHeader ? h + 40 : data + afterHeader;
        size_t need = compression == 6 ? 16 : 12;
        if (!inHeader) {
            if (size - afterHeader < need) return kKvlImportTruncated;
            afterHeader += need;
        }
        rMask = LE32(m);
        gMask = LE32(m + 4);
        bMask = LE32(m + 8);
        if (inHeader && headerSize < 56 && compression == 6) {
            // A 52-byte header holds three masks: the alpha mask follows it.
            if (size - afterHeader < 4) return kKvlImportTruncated;
            aMask = LE32(data + afterHeader);
            afterHeader += 4;
        } else if (compression == 6 || headerSize >= 56) {
            aMask = LE32(m + 12);
        }
    }

    KvlColorTable *table = nullptr;
    if (indexed) {
        uint32_t maxColours = 1u << bpp;
        // A count of 0 or one too large means a full table. With 4 bits and a count of 10, ten
        // entries are read but the table has 16, the last six black, so that any pixel value finds
        // an entry.
        uint32_t n = colours == 0 || colours > maxColours ? maxColours : colours;
        if (size - afterHeader < n * paletteEntryBytes) return kKvlImportTruncated;
        table = KvlColorTableNew(static_cast<int32_t>(maxColours));
        if (table == nullptr) return kKvlImportNoMemory;
        for (uint32_t i = 0; i < maxColours; ++i) table->entries[i] = {0, 0, 0};
        for (uint32_t i = 0; i < n; ++i) {
            const uint8_t *e = data + afterHeader + i * paletteEntryBytes;
            table->entries[i] = {static_cast<uint16_t>(e[2] * 257), static_cast<uint16_t>(e[1] * 257),
                                 static_cast<uint16_t>(e[0] * 257)};
        }
        // The entries were written directly, so the seed has to be moved here to keep its promise
        // of changing with them.
        ++table->seed;
    }

    // Stored rows are padded to 4 bytes: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, 12 bytes.
    const uint64_t stride = (static_cast<uint64_t>(width) * bpp + 31) / 32 * 4;
    // pixelOffset is compared first so that size - pixelOffset cannot wrap. Once this passes, the
    // row loop stays inside the data.
    if (pixelOffset > size || stride * static_cast<uint64_t>(height) > size - pixelOffset) {
        KvlColorTableDispose(table);
        return kKvlImportTruncated;
    }
    KvlImage *image = KvlImageNew(static_cast<int32_t>(width), static_cast<int32_t>(height),
                                  indexed ? static_cast<int32_t>(bpp) : 32);
    if (image == nullptr) {
        KvlColorTableDispose(table);
        return kKvlImportNoMemory;
    }
    auto *base = static_cast<uint8_t *>(KvlLockHandle(image->pixels));
    bool anyAlpha = false;
    for (int64_t y = 0; y < height; ++y) {
        // The image keeps its top row first, so for a bottom-up file of 10 rows y = 0 reads stored
        // row 9.
        const uint8_t *src = data + pixelOffset + (topDown ? y : height - 1 - y) * stride;
        uint8_t *dst = base + static_cast<size_t>(y) * static_cast<size_t>(image->rowBytes);
        if (indexed) {
            // Rows of indexes, most significant bits first, as the image keeps them.
            std::memcpy(dst, src, static_cast<size_t>((width * bpp + 7) / 8));
            continue;
        }
        auto *row = reinterpret_cast<uint32_t *>(dst);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t v;
            if (bpp == 24) {
                const uint8_t *p = src + 3 * x;
                row[x] = static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
                continue;
            }
            v = bpp == 16 ? LE16(src + 2 * x) : LE32(src + 4 * x);
            // The empty alpha mask is tested here because MaskedComponent would answer 255 for it,
            // and the unused top byte is to be 0.
            uint32_t a = aMask != 0 ? MaskedComponent(v, aMask) : 0;
            if (aMask != 0) anyAlpha = true;
            row[x] =
                a << 24 | MaskedComponent(v, rMask) << 16 | MaskedComponent(v, gMask) << 8 | MaskedComponent(v, bMask);
        }
    }
    KvlUnlockHandle(image->pixels);
    image->alphaBits = anyAlpha ? 8 : 0;
    *outImage = image;
    *outTable = table;
    return kKvlImportOk;
}

} // namespace

int32_t KvlImageFormatOf(const uint8_t *data, size_t size) {
    if (data == nullptr) return kKvlImageFormatUnknown;
    static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return kKvlImageFormatPng;
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return kKvlImageFormatJpeg;
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return kKvlImageFormatBmp;
    return kKvlImageFormatUnknown;
}

int32_t KvlImportImage(const uint8_t *data, size_t size, KvlImage **image, KvlColorTable **table) {
    return KvlImportImageAs(KvlImageFormatOf(data, size), data, size, image, table);
}

int32_t KvlImportImageAs(int32_t format, const uint8_t *data, size_t size, KvlImage **image, KvlColorTable **table) {
    *image = nullptr;
    *table = nullptr;
    if (data == nullptr) return kKvlImportDamaged;
    switch (format) {
    case kKvlImageFormatPng: return ImportPng(data, size, image);
    case kKvlImageFormatJpeg: return ImportJpeg(data, size, image);
    case kKvlImageFormatBmp: return ImportBmp(data, size, image, table);
    default: return kKvlImportDamaged;
    }
}

int32_t KvlJpegQuality(const uint8_t *data, size_t size) {
    if (data == nullptr || size < 3 || data[0] != 0xFF || data[1] != 0xD8) return -1;
    jpeg_decompress_struct info;
    JpegError err;
    QuietJpegErrors(&info, &err);
    if (setjmp(err.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    // Reading the header goes as far as the first scan, which is enough to load the quantization
    // tables; no pixels are decoded.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || info.quant_tbl_ptrs[0] == nullptr) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    // The luminance table against the standard one it was scaled from: the
    // scale factor s (in percent) gives the quality as the encoder's
    // quality-to-scale rule read backwards.
    static const uint16_t kStandard[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    const JQUANT_TBL *table = info.quant_tbl_ptrs[0];
    // Entries the encoder clamped (to 1 or 255) say nothing of the scale.
    double sum = 0;
    int32_t used = 0, ones = 0;
    for (int32_t i = 0; i < 64; ++i) {
        const uint32_t q = table->quantval[i];
        if (q <= 1) ++ones;
        if (q <= 1 || q >= 255) continue;
        sum += 100.0 * q / kStandard[i];
        ++used;
    }
    // table points into memory that info owns, so the decompressor is destroyed only after the
    // loop has read it.
    jpeg_destroy_decompress(&info);
    // With no entry to measure, 64 entries of at most 1 count as quality 100 and anything else as
    // 1.
    if (used == 0) return ones == 64 ? 100 : 1;
    const double scale = sum / used;
    // An entry of 8 against 16 gives scale 50 and quality (200 - 50) / 2 = 75; 32 against 16 gives
    // scale 200 and 5000 / 200 = 25. The two rules meet at scale 100, quality 50.
    double quality = scale <= 100.0 ? (200.0 - scale) / 2.0 : 5000.0 / scale;
    if (quality < 1.0) quality = 1.0;
    if (quality > 100.0) quality = 100.0;
    return static_cast<int32_t>(quality + 0.5);
}
