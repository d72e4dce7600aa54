// Feeds arbitrary bytes to the stored bitmap and palette readers. The first
// byte picks the reader: BITD pixel data (width, height and depth from the
// next five bytes), a CLUT chunk, a run-coded palette or a bitmap type
// record. Whatever a reader accepts is written again and must read back the
// same; a refused BITD must answer -118 or -122. Nothing may crash or read
// out of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/palette_data.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "bitmap_data_fuzz: check failed at line %d\n", line);
    std::abort();
}

const int32_t kDepths[8] = {1, 2, 4, 8, 16, 32, 3, 0};

void FuzzBitd(const uint8_t *data, size_t size) {
    if (size < 5) return;
    int32_t width = data[0] << 8 | data[1];
    int32_t height = data[2] << 8 | data[3];
    int32_t depth = kDepths[data[4] & 7];
    data += 5;
    size -= 5;
    BitmapPixels px;
    int32_t rc = BitmapDecode(data, size, width, height, depth, &px);
    if (rc != 0) {
        Check(rc == -118 || rc == -122);
        return;
    }
    Check(px.bytes.size() == size_t(px.rowBytes) * size_t(height));
    for (bool compressed : {false, true}) {
        std::vector<uint8_t> out;
        int32_t wrc = BitmapEncode(px, compressed, &out);
        if (px.rowBytes > kBitmapMaxRowBytes) {
            Check(wrc == -124);
            continue;
        }
        Check(wrc == 0);
        BitmapPixels again;
        Check(BitmapDecode(out.data(), out.size(), width, height, depth, &again) == 0);
        Check(again.bytes == px.bytes);
    }
    uint8_t rgb[3];
    if (width && height) Check(BitmapPixelRGB(px, nullptr, 0, width - 1, height - 1, rgb));
}

void FuzzClut(const uint8_t *data, size_t size) {
    PaletteColors c;
    ReadClut(data, size, &c);
    Check(c.count >= 0 && c.count <= 256 && size_t(c.count) * 6 <= size);
    std::vector<uint8_t> out;
    WriteClut(c, &out);
    Check(out.size() == size_t(c.count) * 6 && (out.empty() || std::memcmp(out.data(), data, out.size()) == 0));
}

void FuzzTypeRecord(const uint8_t *data, size_t size) {
    if (size < 1) return;
    uint32_t version = data[0] & 1 ? 0x700 : data[0] & 2 ? 0x500 : 0x400;
    BitmapTypeRecord r;
    if (!ReadBitmapTypeRecord(data + 1, size - 1, version, 0, &r)) return;
    std::vector<uint8_t> out;
    if (!WriteBitmapTypeRecord(r, &out)) return;
    BitmapTypeRecord again;
    Check(ReadBitmapTypeRecord(out.data(), out.size(), 0x700, 0, &again));
    std::vector<uint8_t> out2;
    Check(WriteBitmapTypeRecord(again, &out2) && out2 == out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] & 3) {
    case 0: FuzzBitd(data + 1, size - 1); break;
    case 1: FuzzClut(data + 1, size - 1); break;
    case 2: {
        PaletteColors c;
        DecodeRunCodedPalette(data + 1, size - 1, &c);
        Check(c.count == 256);
        break;
    }
    default: FuzzTypeRecord(data + 1, size - 1); break;
    }
    return 0;
}
