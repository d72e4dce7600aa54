#include "platform/image.h"

#include <cstring>

namespace {

bool DepthKnown(int32_t depth) {
    switch (depth) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
    }
}

// Row bytes rounded up to whole 32-bit words; 0 when the size cannot be held.
size_t PixelBytes(int32_t width, int32_t height, int32_t depth, int32_t *rowBytes) {
    if (width <= 0 || height <= 0 || !DepthKnown(depth)) return 0;
    uint64_t bits = static_cast<uint64_t>(width) * static_cast<uint64_t>(depth);
    uint64_t row = (bits + 31) / 32 * 4;
    uint64_t total = row * static_cast<uint64_t>(height);
    if (row > INT32_MAX || total > (uint64_t{1} << 31)) return 0;
    *rowBytes = static_cast<int32_t>(row);
    return static_cast<size_t>(total);
}

void GreyRamp(KvlColour *entries, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        uint16_t c = count == 1 ? 0 : static_cast<uint16_t>(65535 - static_cast<int64_t>(k) * 65535 / (count - 1));
        entries[k] = {c, c, c};
    }
}

} // namespace

KvlColorTable *KvlColorTableNew(int32_t count) {
    if (count < 1 || count > kKvlMaxColours) return nullptr;
    auto *t = static_cast<KvlColorTable *>(KvlNewPtrClear(sizeof(KvlColorTable)));
    if (t == nullptr) return nullptr;
    t->count = count;
    t->seed = 1;
    GreyRamp(t->entries, count);
    return t;
}

void KvlColorTableDispose(KvlColorTable *table) { KvlDisposePtr(table); }

bool KvlColorTableSetEntries(KvlColorTable *table, const KvlColour *colours, int32_t n) {
    if (table == nullptr || colours == nullptr || n < 0 || n > table->count) return false;
    std::memcpy(table->entries, colours, static_cast<size_t>(n) * sizeof(KvlColour));
    ++table->seed;
    return true;
}

KvlPalette *KvlPaletteNew(int32_t count) {
    if (count < 1 || count > kKvlMaxColours) return nullptr;
    auto *p = static_cast<KvlPalette *>(KvlNewPtrClear(sizeof(KvlPalette)));
    if (p == nullptr) return nullptr;
    p->count = count;
    GreyRamp(p->entries, count);
    return p;
}

void KvlPaletteDispose(KvlPalette *palette) { KvlDisposePtr(palette); }

KvlImage *KvlImageNew(int32_t width, int32_t height, int32_t depth) {
    int32_t rowBytes = 0;
    size_t bytes = PixelBytes(width, height, depth, &rowBytes);
    if (bytes == 0) return nullptr;
    auto *image = static_cast<KvlImage *>(KvlNewPtrClear(sizeof(KvlImage)));
    if (image == nullptr) return nullptr;
    image->pixels = KvlNewHandleClear(bytes);
    if (image->pixels == nullptr) {
        KvlDisposePtr(image);
        return nullptr;
    }
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->rowBytes = rowBytes;
    return image;
}

void KvlImageDispose(KvlImage *image) {
    if (image == nullptr) return;
    KvlDisposeHandle(image->pixels);
    KvlDisposePtr(image);
}

void KvlImageAttach(KvlImage *image, KvlPalette *palette, KvlColorTable *table) {
    if (image == nullptr) return;
    image->palette = palette;
    image->colorTable = table;
}

bool KvlImageResize(KvlImage *image, int32_t width, int32_t height) {
    if (image == nullptr) return false;
    int32_t rowBytes = 0;
    size_t bytes = PixelBytes(width, height, image->depth, &rowBytes);
    if (bytes == 0) return false;
    KvlHandle pixels = KvlNewHandleClear(bytes);
    if (pixels == nullptr) return false;
    KvlDisposeHandle(image->pixels);
    image->pixels = pixels;
    image->width = width;
    image->height = height;
    image->rowBytes = rowBytes;
    return true;
}

int32_t KvlMainScreenDepth(void) { return 32; }
int32_t KvlSystemPaletteNumber(void) { return -102; }
