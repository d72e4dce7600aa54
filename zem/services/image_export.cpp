/*
 * Turns a drawing surface into a 64 x 64, 8-bit bitmap file on disk. ExportImageAsDibFile checks
 * the path and the access rule before it asks the image for its surface, scales that surface into
 * an offscreen image, has the result packed as the bytes of a DIB file and gives them to
 * WriteWhole. The offscreen only borrows the colour table, so the two are parted before they are
 * disposed. Later steps run only while the result is still SNV_OK, and one shared tail frees what
 * was made.
 */
#include "zem/services/image_export.h"

#include <cstdio>
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/dib_media.h"
#include "zem/annex/ink_blit.h"
#include "zem/component/registry.h"
#include "zem/services/player_services.h"

#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/memory.h"
#include "platform/save_target.h"

namespace {

constexpr int32_t kSide = 64;

bool MayWrite(const FileSpec *target) {
    PlaybackSession *session = nullptr;
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    if (session != nullptr && session->word[PS_SAFE_PLAYER] != 0) return false;
    FileSpec from{};
    // The movie's own file is the origin the access rule judges from. Without a player, a record
    // or a stored path, the root "/" takes its place, so the check still runs.
    if (player != nullptr && player->record != nullptr && player->record->spec.path[0] != 0)
        from = player->record->spec;
    else if (!KvlFileSpecSet(&from, SNV_LOCATION_LOCAL, "/")) return false;
    return SecurityAccessCheck(&from, target) != 0;
}

// The caller owns the table. Null means that it could not be made or could not be filled, and a
// half-made one is disposed here.
KvlColorTable *CubeTable() {
    PaletteEntry16 cube[256];
    ColorCubePaletteNew(cube);
    KvlColour colours[256];
    for (int i = 0; i < 256; ++i) colours[i] = {cube[i].red, cube[i].green, cube[i].blue};
    KvlColorTable *table = KvlColorTableNew(256);
    if (table != nullptr && !KvlColorTableSetEntries(table, colours, 256)) {
        KvlColorTableDispose(table);
        return nullptr;
    }
    return table;
}

// The image's surface drawn over the whole of the offscreen.
SnvResult Draw(void *surface, KvlImage *offscreen) {
    const auto *s = *static_cast<const SnvSurfaceMethods *const *>(surface);
    SnvGraphicDescriptor source{};
    SnvRectRecord bounds{};
    if (s->descriptor(surface, &source) != SNV_OK || s->bounds(surface, &bounds) != SNV_OK) return SNV_E_REFUSED;
    // Bounds come as {top, left, bottom, right}.
    const SnvRect from{bounds.left, bounds.top, bounds.right, bounds.bottom};
    // The sides are worked out in 64 bits because a difference of two 32-bit edges may not fit in
    // 32: -2000000000 to 2000000000 is 4000000000 wide. Empty and inverted bounds are refused
    // before the blit.
    if (int64_t{from.right} - from.left <= 0 || int64_t{from.bottom} - from.top <= 0) return SNV_E_REFUSED;
    SurfaceRecord port;
    if (BeginImageAccess(offscreen, &port) != SNV_OK) return SNV_E_REFUSED;
    const SnvRect to{0, 0, kSide, kSide};
    const InkBlitColours colours = DefaultInkBlitColours();
    // Width and height scale separately, so the shape is not kept: a 640 x 480 surface shrinks by
    // 10 across and by 7.5 down.
    const SnvResult r = InkBlit(&source, &port.descriptor, &from, &to, 0, &colours, nullptr, nullptr, 0);
    EndImageAccess(&port);
    return r;
}

// The bytes beside the target, then moved over it.
bool WriteWhole(const FileSpec *target, const uint8_t *bytes, size_t size) {
    FileSpec dest = *target;
    KvlSaveTarget written{};
    if (!KvlSaveTargetOfSpec(&dest, &written)) return false;
    FileSpec folder = dest, temp{};
    // The temporary file goes in the folder of the destination, taken after the save target has
    // been worked out from that same spec.
    if (!KvlFileSpecFolderOf(&folder) || !KvlUniqueTempFile(&folder, &temp)) return false;
    FILE *f = std::fopen(temp.path, "wb");
    if (f == nullptr) return false;
    const bool wrote = std::fwrite(bytes, 1, size, f) == size;
    // Buffered bytes may reach the disk only at the close, so a failed fclose counts as a failed
    // write and the commit is not tried.
    const bool closed = std::fclose(f) == 0;
    if (!wrote || !closed || KvlSaveTargetCommit(&written, temp.path) != 0) {
        std::remove(temp.path);
        return false;
    }
    return true;
}

} // namespace

SnvResult ExportImageAsDibFile(void *image, const char *path, int32_t *written) {
    if (written != nullptr) *written = 0;
    if (image == nullptr || path == nullptr) return SNV_E_BAD_ARGUMENT;
    FileSpec target;
    if (!KvlFileSpecSet(&target, SNV_LOCATION_LOCAL, path) || KvlFileSpecName(&target)[0] == 0)
        return SNV_E_BAD_ARGUMENT;
    if (!MayWrite(&target)) return SNV_E_REFUSED;
    static const SnvGuid kSurface = SNV_IID_SURFACE;
    void *surface = nullptr;
    auto *unknown = static_cast<SnvUnknown *>(image);
    if (unknown->methods->queryInterface(image, &kSurface, &surface) != SNV_OK || surface == nullptr)
        return SNV_E_BAD_ARGUMENT;
    KvlImage *offscreen = KvlImageNew(kSide, kSide, 8);
    KvlColorTable *table = CubeTable();
    SnvResult r = offscreen != nullptr && table != nullptr ? SNV_OK : SNV_E_OUT_OF_MEMORY;
    if (r == SNV_OK) {
        offscreen->colorTable = table;
        r = Draw(surface, offscreen);
    }
    // The reference from queryInterface is given back here whether or not the drawing worked;
    // nothing below uses the surface.
    static_cast<SnvUnknown *>(surface)->methods->release(surface);
    KvlHandle file = r == SNV_OK ? NewDibFileOfImage(offscreen, table) : nullptr;
    if (r == SNV_OK && file == nullptr) r = SNV_E_OUT_OF_MEMORY;
    if (r == SNV_OK) {
        const bool ok = WriteWhole(&target, static_cast<const uint8_t *>(KvlLockHandle(file)), KvlGetHandleSize(file));
        KvlUnlockHandle(file);
        if (ok) {
            KvlFileSetTypeCreator(&target, kImageExportFileType, 0);
            if (written != nullptr) *written = 1;
        } else {
            r = SNV_E_REFUSED;
        }
    }
    if (file != nullptr) KvlDisposeHandle(file);
    if (offscreen != nullptr) {
        // Detaching the table first keeps the image's disposal away from it, since it is disposed
        // by itself below.
        offscreen->colorTable = nullptr;
        KvlImageDispose(offscreen);
    }
    KvlColorTableDispose(table);
    return r;
}
