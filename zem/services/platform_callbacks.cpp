/*
 * Opens and closes access to a movie's stage surfaces, wraps graphics from outside in the same
 * record type, and answers questions about graphics, host windows and Annex file names. The
 * accessKind in a SurfaceRecord ties the surface calls together: the call that fills the record
 * settles it, and EndStageAccess and RefillGraphicAccess decide by it what they may do. The dialog
 * and window handle calls go to a procedure of the host player when it has one.
 */
#include "zem/services/platform_callbacks.h"

#include <cstdint>
#include <cstring>
#include <strings.h>

#include "core/base/context.h"
#include "core/base/engine.h"

#include "platform/image.h"
#include "platform/screen.h"

// ---- surfaces of the stage and from outside ------------------------------------------------

SnvResult BeginStageWindowAccess(EngineMovie *movie, SurfaceRecord *access) {
    if (access == nullptr) return SNV_E_BAD_ARGUMENT;
    *access = {};
    if (movie == nullptr) return SNV_E_REFUSED;
    MovieContextScope scope(movie);
    auto *window = reinterpret_cast<KvlWindow *>(movie->stage.window);
    // The liveness test stands before the read of the frame, so a window that is no longer live is
    // never dereferenced.
    if (window == nullptr || !KvlWindowIsLive(window) || window->frame == nullptr) return SNV_E_REFUSED;
    SnvResult r = BeginImageAccess(window->frame, access);
    // Marked only once access has begun; EndStageAccess turns this kind back into
    // kAccessStageImage before it calls EndImageAccess.
    if (r == SNV_OK) access->accessKind = kAccessStageWindow;
    return r;
}

SnvResult BeginStageImageAccess(EngineMovie *movie, SurfaceRecord *access) {
    if (access == nullptr) return SNV_E_BAD_ARGUMENT;
    *access = {};
    if (movie == nullptr) return SNV_E_REFUSED;
    MovieContextScope scope(movie);
    return BeginImageAccess(movie->stage.offscreen, access);
}

SnvResult EndStageAccess(SurfaceRecord *access) {
    if (access == nullptr) return SNV_E_BAD_ARGUMENT;
    // InitGraphicAccess began no image access, so there is nothing to end. The record keeps its
    // kind and can still be refilled.
    if (access->accessKind == kAccessFromOutside) return SNV_OK;
    if (access->accessKind == kAccessStageWindow) access->accessKind = kAccessStageImage; // the same kind of block
    else if (access->accessKind != kAccessStageImage) return SNV_E_REFUSED;
    return EndImageAccess(access);
}

namespace {

// Separates a known kind that a query cannot serve (SNV_E_REFUSED) from an unknown one
// (kGraphicKindRefused).
bool KindKnown(intptr_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 7; }

} // namespace

SnvResult InitGraphicAccess(const SnvGraphicDescriptor *descriptor, SurfaceRecord *access) {
    if (descriptor == nullptr || access == nullptr) return SNV_E_BAD_ARGUMENT;
    // Tested before the record is cleared, so a refused descriptor leaves the old contents in
    // place.
    if (!KindKnown(descriptor->kind)) return kGraphicKindRefused;
    *access = {};
    // The handle and word1 are copied as pointers, so the graphic behind them must outlive the
    // record.
    access->descriptor = *descriptor;
    access->accessKind = kAccessFromOutside;
    return SNV_OK;
}

SnvResult RefillGraphicAccess(SurfaceRecord *access, const SnvGraphicDescriptor *descriptor) {
    if (access == nullptr || descriptor == nullptr) return SNV_E_BAD_ARGUMENT;
    // Overwriting a stage record here would lose an access that still has to be ended.
    if (access->accessKind != kAccessFromOutside) return kGraphicNotOwnRecord;
    return InitGraphicAccess(descriptor, access);
}

SnvResult CopyGraphicDescriptor(const SnvGraphicDescriptor *descriptor, SnvGraphicDescriptor *out) {
    if (descriptor == nullptr || out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = *descriptor;
    return SNV_OK;
}

SnvResult GetGraphicBounds(const SnvGraphicDescriptor *descriptor, SnvRectRecord *bounds) {
    if (descriptor == nullptr || bounds == nullptr) return SNV_E_BAD_ARGUMENT;
    *bounds = {};
    // The kind decides which field holds the graphic: handle for a bitmap, word1 for an image.
    // Height comes before width in the result, so a bitmap 320 wide with a stored height of -240
    // gives {0, 0, 240, 320}.
    switch (descriptor->kind) {
    case SNV_GRAPHIC_BITMAP: {
        const auto *h = static_cast<const SnvBitmapHeader *>(descriptor->handle);
        if (h == nullptr) return SNV_E_REFUSED;
        // A top-down bitmap stores its height negated; the most negative
        // height has no positive counterpart and describes no bitmap.
        if (h->height == INT32_MIN) return SNV_E_REFUSED;
        *bounds = {0, 0, h->height < 0 ? -h->height : h->height, h->width};
        return SNV_OK;
    }
    case SNV_GRAPHIC_IMAGE: {
        const auto *image = static_cast<const KvlImage *>(descriptor->word1);
        if (image == nullptr) return SNV_E_REFUSED;
        *bounds = {0, 0, image->height, image->width};
        return SNV_OK;
    }
    default:
        // Windows and system bitmaps of another platform have no bounds here.
        return KindKnown(descriptor->kind) ? SNV_E_REFUSED : kGraphicKindRefused;
    }
}

SnvResult GetGraphicDepth(const SnvGraphicDescriptor *descriptor, int32_t *depth) {
    if (descriptor == nullptr || depth == nullptr) return SNV_E_BAD_ARGUMENT;
    *depth = 0;
    switch (descriptor->kind) {
    case SNV_GRAPHIC_BITMAP: {
        const auto *h = static_cast<const SnvBitmapHeader *>(descriptor->handle);
        if (h == nullptr) return SNV_E_REFUSED;
        *depth = h->bitsPerPixel;
        return SNV_OK;
    }
    case SNV_GRAPHIC_IMAGE: {
        const auto *image = static_cast<const KvlImage *>(descriptor->word1);
        if (image == nullptr) return SNV_E_REFUSED;
        *depth = image->depth;
        return SNV_OK;
    }
    // Answered without looking at the handle, although GetGraphicBounds refuses this kind.
    case SNV_GRAPHIC_WINDOW:
        *depth = 32; // the headless window's content
        return SNV_OK;
    default: return KindKnown(descriptor->kind) ? SNV_E_REFUSED : kGraphicKindRefused;
    }
}

// ---- dialogs and handles -----------------------------------------------------------------

intptr_t RunModalDialog(EngineMovie *, void *, const char *, void *, intptr_t) { return -1; }

SnvResult CallHostPrepareDialog(HostPlayer *player, intptr_t argument) {
    using Notice = void (*)(intptr_t);
    if (Notice notice = HostProc<Notice>(player, HR_MODAL_OPEN)) notice(argument);
    return SNV_OK;
}

SnvResult CallHostUnprepareDialog(HostPlayer *player, intptr_t argument) {
    using Notice = void (*)(intptr_t *);
    // The host gets the address of this call's own copy, so a value it writes there does not reach
    // the caller.
    if (Notice notice = HostProc<Notice>(player, HR_MODAL_CLOSED)) notice(&argument);
    return SNV_OK;
}

SnvResult GetHostWindowHandles(EngineMovie *movie, void **module, void **window) {
    if (module != nullptr) *module = nullptr;
    if (window != nullptr) *window = nullptr;
    HostPlayer *player = nullptr;
    if (movie != nullptr) {
        // The owner is asked for while the movie's context is in force; the scope ends with this
        // block, before the host is called.
        MovieContextScope scope(movie);
        player = CurrentOwner();
    }
    if (player == nullptr) player = GetCurrentPlayer();
    using Service = void (*)(void **, void **);
    // A host service answers for both handles alone, and gets the caller's pointers as they are,
    // null ones included.
    if (Service service = HostProc<Service>(player, HR_WINDOW_HANDLE_SERVICE)) {
        service(module, window);
        return SNV_OK;
    }
    // Without a service, the module comes from the engine and the window from the stage. A null
    // movie, or one without a record, leaves the window null and still answers SNV_OK.
    if (module != nullptr) *module = EngineModuleHandle();
    if (window != nullptr && movie != nullptr && movie->record != nullptr)
        *window = reinterpret_cast<void *>(movie->stage.window);
    return SNV_OK;
}

// ---- Annex files -----------------------------------------------------------------------------

int32_t MaxFolderNameLength(void) { return 30; }
const char *AnnexFileExtension(void) { return ".so"; }
int32_t GetPlatformCode(void) { return 5; }

SnvResult GetFileVersionString(const FileSpec *spec, char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    buffer[0] = 0;
    (void)spec;
    return SNV_OK;
}

int32_t IsAnnexFileName(const char *name) {
    if (name == nullptr) return 0;
    const size_t n = std::strlen(name), e = std::strlen(AnnexFileExtension());
    // The length test keeps the pointer inside the name and refuses a bare ".so". For "blur.SO", n
    // is 7 and e is 3, so the comparison starts at index 4 and matches whatever the case.
    return n > e && strcasecmp(name + n - e, AnnexFileExtension()) == 0 ? 1 : 0;
}
