// Feeds arbitrary bytes to the foreign image import (PNG, JPEG and BMP, told
// apart by their first bytes, and each format forced on the same bytes, as a
// member's format name does) and to the JPEG quality reader. An accepted
// file must give an image of a stored depth whose size fits the import cap,
// and a refusal one of the import's codes; a quality is -1 or 1..100;
// nothing may crash, read out of bounds or stay allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/image_import.h"
#include "platform/memory.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "image_import_fuzz: check failed at line %d\n", line);
    std::abort();
}

void Import(const uint8_t *data, size_t size, int32_t format);

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    Import(data, size, -1);
    // The first byte picks a format to force on the rest.
    if (size >= 1) Import(data + 1, size - 1, 1 + data[0] % 3);
    const int32_t quality = KvlJpegQuality(data, size);
    Check(quality == -1 || (quality >= 1 && quality <= 100));
    Check(KvlBlocksInUse() == blocks);
    return 0;
}

namespace {

// -1: by the first bytes.
void Import(const uint8_t *data, size_t size, int32_t format) {
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    int32_t rc =
        format < 0 ? KvlImportImage(data, size, &image, &table) : KvlImportImageAs(format, data, size, &image, &table);
    if (rc == kKvlImportOk) {
        Check(image != nullptr && image->width > 0 && image->height > 0);
        Check(image->depth == 1 || image->depth == 4 || image->depth == 8 || image->depth == 32);
        Check(size_t(image->rowBytes) * size_t(image->height) <= kKvlImportMaxBytes + 4 * size_t(image->height));
        Check((table != nullptr) == (image->depth <= 8));
        // Every pixel can be read.
        KvlPixels px;
        Check(KvlImageBeginPixels(image, &px));
        px.colorTable = table;
        uint32_t sum = 0;
        for (int32_t y = 0; y < image->height; y += 1 + image->height / 8)
            for (int32_t x = 0; x < image->width; x += 1 + image->width / 8)
                sum += KvlPixelToRgb(px, KvlPixelGet(px, x, y));
        KvlImageEndPixels(image);
        (void)sum;
    } else {
        Check(rc == kKvlImportNoMemory || rc == kKvlImportTooLarge || rc == kKvlImportDamaged ||
              rc == kKvlImportTruncated);
        Check(image == nullptr && table == nullptr);
    }
    KvlImageDispose(image);
    KvlColorTableDispose(table);
}

} // namespace
