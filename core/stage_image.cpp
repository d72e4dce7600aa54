/*
 * Turns a movie's offscreen stage image into picture data in a new memory handle, which passes to
 * the caller. A 24-bit stage is first redrawn into a 32-bit copy; a failure at any step gives
 * null.
 */
#include <algorithm>
#include <vector>

#include "cast/picture_data.h"
#include "core/movie_ops.h"

#include "platform/gfx.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/pointer.h"
#include "platform/screen.h"

namespace {

// A 32-bit image is written when its pixel block holds every row.
bool WholeImage(const KvlImage *image) {
    // Both factors are widened before they are multiplied: 2560 bytes a row and 480 rows need a
    // block of at least 1228800 bytes.
    return image != nullptr && image->pixels != nullptr && image->width > 0 && image->height > 0 &&
           KvlGetHandleSize(image->pixels) >= static_cast<size_t>(image->rowBytes) * static_cast<size_t>(image->height);
}

} // namespace

KvlHandle StageImageToHandle(EngineMovie *movie) {
    if (movie == nullptr || movie->stage.offscreen == nullptr) return nullptr;
    KvlImage *image = movie->stage.offscreen;
    KvlImage *copy = nullptr;
    if (image->depth == 24) {
        copy = KvlImageNew(image->width, image->height, 32);
        if (copy == nullptr) return nullptr;
        copy->colorTable = image->colorTable;
        copy->palette = image->palette;
        KvlPort port{copy, {0, 0, image->width, image->height}, 0};
        const KvlRect all{0, 0, image->width, image->height};
        if (!KvlTransferRect(&port, all, image, all, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy))) {
            KvlImageDispose(copy);
            return nullptr;
        }
        // Only this branch sets copy, so the dispose after the writing frees the temporary image
        // and leaves the stage's own alone.
        image = copy;
    } else if (image->depth == 32 && !WholeImage(image)) {
        return nullptr;
    }
    std::vector<uint8_t> bytes;
    // The movie's colour table goes before the one the image carries.
    const KvlColorTable *table = movie->colorTable != nullptr ? movie->colorTable : image->colorTable;
    const int32_t result = WritePictureData(image, table, &bytes);
    KvlImageDispose(copy);
    if (result != 0 || bytes.empty()) return nullptr;
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h == nullptr) return nullptr;
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t *>(KvlHandleData(h)));
    return h;
}
