// Feeds arbitrary bytes to the stored bitmap and palette readers. The first
// byte picks the reader: BITD pixel data (width, height and depth from the
// next five bytes), a CLUT chunk, a run-coded palette or a bitmap type
// record; a first byte with its top bit set feeds picture data. Whatever a reader accepts is written again and must read back the
// same; a refused BITD must answer -118 or -122. Nothing may crash or read
// out of bounds.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/bitmap_data.h"
#include "cast/palette_data.h"
#include "cast/picture_data.h"

#include "platform/image_ops.h"
#include "platform/memory.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "bitmap_data_fuzz: check failed at line %d\n", line);
    std::abort();
}

const int32_t kDepths[8] = {1, 2, 4, 8, 16, 32, 3, 0};

// An image that disposes itself.
struct Image {
    KvlImage *p = nullptr;
    ~Image() { KvlImageDispose(p); }
};

void FuzzBitd(const uint8_t *data, size_t size) {
    if (size < 5) return;
    int32_t width = data[0] << 8 | data[1];
    int32_t height = data[2] << 8 | data[3];
    int32_t depth = kDepths[data[4] & 7];
    data += 5;
    size -= 5;
    size_t blocks = KvlBlocksInUse();
    {
        Image im;
        int32_t rc = BitmapDecode(data, size, width, height, depth, &im.p);
        if (rc != 0) {
            Check(rc == -118 || rc == -122);
            Check(im.p == nullptr);
        } else if (width == 0 || height == 0) {
            Check(im.p == nullptr);
        } else {
            Check(im.p != nullptr && im.p->width == width && im.p->height == height && im.p->depth == depth);
            for (bool compressed : {false, true}) {
                std::vector<uint8_t> out;
                int32_t wrc = BitmapEncode(im.p, compressed, &out);
                if (BitmapRowBytes(width, depth) > kBitmapMaxRowBytes) {
                    Check(wrc == -124);
                    continue;
                }
                Check(wrc == 0);
                Image again;
                Check(BitmapDecode(out.data(), out.size(), width, height, depth, &again.p) == 0);
                Check(KvlImagesEqual(im.p, again.p));
            }
            // The same body in a handle, turned into the image's order in
            // pieces as a piecewise read does, decodes to the same image.
            KvlHandle body = KvlNewHandle(size);
            Check(body != nullptr);
            auto *p = static_cast<uint8_t *>(KvlHandleData(body));
            if (size != 0) std::memcpy(p, data, size);
            const size_t piece = size == 0 ? 4 : 4 * (size_t(data[size - 1] & 15) + 1);
            for (size_t at = 0; at < size; at += piece)
                BitmapConvertStoredPiece(p + at, std::min(piece, size - at), depth);
            Image converted;
            Check(BitmapDecodeConvertedInPlace(&body, width, height, depth, &converted.p) == 0);
            Check((body == nullptr) == BitmapBodyFitsImage(size, width, height, depth));
            if (body != nullptr)
                Check(KvlGetHandleSize(body) == size && std::memcmp(KvlHandleData(body), data, size) == 0);
            KvlDisposeHandle(body);
            Check(KvlImagesEqual(im.p, converted.p));
            if (depth == 32) {
                std::vector<uint8_t> plane;
                Check(BitmapEncodeAlpha(im.p, true, &plane) == 0);
                Image alpha;
                Check(BitmapDecode(plane.data(), plane.size(), width, height, 8, &alpha.p) == 0);
                Check(BitmapAttachAlpha(im.p, alpha.p));
            }
        }
    }
    Check(KvlBlocksInUse() == blocks);
}

// Picture data: anything accepted writes back to the same picture.
void FuzzPicture(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    PictureData *p = nullptr;
    int32_t rc = ReadPictureData(data, size, &p);
    if (rc != 0) {
        Check(rc == -118 || rc == -122);
        Check(p == nullptr);
    } else {
        std::vector<uint8_t> out;
        int32_t wrc = WritePicture(p, &out);
        if (wrc == 0) {
            PictureData *again = nullptr;
            Check(ReadPictureData(out.data(), out.size(), &again) == 0);
            Check(PicturesEqual(p, again));
            DisposePictureData(again);
        } else {
            Check(wrc == -124 && p->image != nullptr &&
                  BitmapRowBytes(p->image->width, p->image->depth) > kBitmapMaxRowBytes);
        }
        DisposePictureData(p);
    }
    Check(KvlBlocksInUse() == blocks);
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
    if (data[0] & 0x80) {
        FuzzPicture(data + 1, size - 1);
        return 0;
    }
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
