// Image files written by the tests themselves: PNG through libpng, JPEG
// through libjpeg, BMP byte by byte. Pixels are given as 0xAARRGGBB words,
// rows top to bottom.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jpeglib.h>
#include <png.h>
#include <vector>

// Returns an empty vector when libpng reports a failure. argb must hold width x height words;
// without alpha the top byte of each is ignored.
inline std::vector<uint8_t> WritePngFile(int32_t width, int32_t height, const std::vector<uint32_t> &argb, bool alpha) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    const int channels = alpha ? 4 : 3;
    std::vector<uint8_t> rows;
    for (uint32_t v : argb) {
        rows.push_back(uint8_t(v >> 16));
        rows.push_back(uint8_t(v >> 8));
        rows.push_back(uint8_t(v));
        if (alpha) rows.push_back(uint8_t(v >> 24));
    }
    png_alloc_size_t size = 0;
    // With no buffer this call just works out the size needed. The second call encodes into a
    // buffer of that size and sets size to the bytes written.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, rows.data(), width * channels, nullptr)) return {};
    std::vector<uint8_t> out(size);
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, rows.data(), width * channels, nullptr)) return {};
    out.resize(size);
    return out;
}

// Quality and subsampling make the pixels approximate, so compare decoded values with a tolerance.
// The standard libjpeg error handler ends the process on a fatal error, so no failure is returned.
inline std::vector<uint8_t> WriteJpegFile(int32_t width, int32_t height, const std::vector<uint32_t> &argb, int quality,
                                          bool grey = false) {
    jpeg_compress_struct info;
    jpeg_error_mgr err;
    // Must be set before jpeg_create_compress, which already reports its errors through it.
    info.err = jpeg_std_error(&err);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the buffer itself and may replace it with a larger one as data grows. The
    // pointer and size are final after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = grey ? 1 : 3;
    info.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<uint8_t> row(size_t(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = argb[size_t(y) * width + x];
            if (grey) {
                // Grey takes the low byte of the word, so callers put the grey level there. The
                // row then uses a third of its space.
                row[x] = uint8_t(v);
            } else {
                row[3 * x] = uint8_t(v >> 16);
                row[3 * x + 1] = uint8_t(v >> 8);
                row[3 * x + 2] = uint8_t(v);
            }
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&info, &r, 1);
    }
    jpeg_finish_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    // The buffer came from malloc inside libjpeg, and destroying the compressor does not release
    // it.
    std::free(buffer);
    return out;
}

// Lowest byte first, for at most 4 bytes: 2835 is 0x0B13 and becomes 13 0B 00 00.
inline void PutLE(std::vector<uint8_t> &b, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A BMP file. Depth 24 or 32 (32 with an alpha bit-field header), or 1, 4
// or 8 with the palette given (colours as 0x00RRGGBB) and `argb` holding the
// indexes. Rows are stored bottom-up unless topDown.
inline std::vector<uint8_t> WriteBmpFile(int32_t width, int32_t height, int32_t depth,
                                         const std::vector<uint32_t> &argb, const std::vector<uint32_t> &palette = {},
                                         bool topDown = false) {
    const bool fields = depth == 32;
    // The four channel masks take 16 bytes and count as part of the header, hence 40 + 16 = 56.
    const uint32_t headerSize = fields ? 56 : 40;
    // Rows are padded to whole 32-bit units. Three pixels at depth 24 are 72 bits, and (72 + 31) /
    // 32 * 4 gives 12 bytes.
    const uint32_t stride = (uint32_t(width) * uint32_t(depth) + 31) / 32 * 4;
    const uint32_t paletteBytes = uint32_t(palette.size()) * 4;
    const uint32_t offset = 14 + headerSize + paletteBytes;
    std::vector<uint8_t> b;
    b.push_back('B');
    b.push_back('M');
    PutLE(b, offset + stride * uint32_t(height), 4);
    PutLE(b, 0, 4);
    PutLE(b, offset, 4);
    PutLE(b, headerSize, 4);
    PutLE(b, uint32_t(width), 4);
    // A negative height marks rows stored top to bottom; -2 is written as 0xFFFFFFFE.
    PutLE(b, topDown ? uint32_t(-height) : uint32_t(height), 4);
    PutLE(b, 1, 2);
    PutLE(b, uint32_t(depth), 2);
    PutLE(b, fields ? 3 : 0, 4);
    PutLE(b, stride * uint32_t(height), 4);
    PutLE(b, 2835, 4);
    PutLE(b, 2835, 4);
    PutLE(b, uint32_t(palette.size()), 4);
    PutLE(b, 0, 4);
    if (fields) {
        PutLE(b, 0x00FF0000, 4);
        PutLE(b, 0x0000FF00, 4);
        PutLE(b, 0x000000FF, 4);
        PutLE(b, 0xFF000000, 4);
    }
    for (uint32_t c : palette) PutLE(b, c & 0xFFFFFF, 4);
    for (int32_t row = 0; row < height; ++row) {
        // Stored bottom-up, the first row in the file is the last one of the image.
        int32_t y = topDown ? row : height - 1 - row;
        // Starting from zeros clears the padding and lets the packed depths build each byte with
        // |=.
        std::vector<uint8_t> r(stride, 0);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = argb[size_t(y) * width + x];
            switch (depth) {
            // On a little-endian host the word lands as blue, green, red, alpha, matching the
            // masks above.
            case 32: std::memcpy(&r[4 * size_t(x)], &v, 4); break;
            case 24:
                r[3 * size_t(x)] = uint8_t(v);
                r[3 * size_t(x) + 1] = uint8_t(v >> 8);
                r[3 * size_t(x) + 2] = uint8_t(v >> 16);
                break;
            default: {
                // Packed pixels fill a byte from its high bits down. At depth 4, x = 3 is bit 12:
                // byte 1, shift 8 - 4 - 4 = 0, the low half. An index must be below 2 to the power
                // of depth, or its extra bits run into the pixel on the left.
                int32_t bit = x * depth;
                r[size_t(bit / 8)] |= uint8_t(v << (8 - depth - bit % 8));
            }
            }
        }
        b.insert(b.end(), r.begin(), r.end());
    }
    return b;
}
