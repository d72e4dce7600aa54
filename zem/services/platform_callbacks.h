// What the component services do for Annexes on this platform: drawing
// surfaces of the stage (its window and its image) and descriptors handed
// in from outside, their bounds and depths; modal dialogs over the stage
// and the host's notices around them; the module and window handles; and
// the helpers for Annex files (their extension, the platform's code in
// package lists, folder-name lengths, file versions). The stage window is
// the support layer's own (headless) window: its content is an image, so a
// surface on it is a bitmap like the stage image's.
#pragma once

#include <cstdint>

#include "zem/annex/annex_calls.h"

#include "snvapi.h"

struct EngineMovie;

enum : SnvResult {
    kGraphicKindRefused = 0x800407D4u,
    kGraphicNotOwnRecord = 0x800407EBu,
};
enum : intptr_t { kAccessStageWindow = 2, kAccessStageImage = 4, kAccessFromOutside = 16 };

SnvResult BeginStageWindowAccess(EngineMovie *movie, SurfaceRecord *access);
SnvResult BeginStageImageAccess(EngineMovie *movie, SurfaceRecord *access);
SnvResult EndStageAccess(SurfaceRecord *access);
SnvResult InitGraphicAccess(const SnvGraphicDescriptor *descriptor, SurfaceRecord *access);
SnvResult RefillGraphicAccess(SurfaceRecord *access, const SnvGraphicDescriptor *descriptor);
SnvResult CopyGraphicDescriptor(const SnvGraphicDescriptor *descriptor, SnvGraphicDescriptor *out);
// {top, left, bottom, right}; kinds 2 (a bitmap) and 7 (a support-layer
// image) on this platform.
SnvResult GetGraphicBounds(const SnvGraphicDescriptor *descriptor, SnvRectRecord *bounds);
SnvResult GetGraphicDepth(const SnvGraphicDescriptor *descriptor, int32_t *depth);

// No dialog can be shown without a window system: -1, as a dialog that
// could not be made answers.
intptr_t RunModalDialog(EngineMovie *movie, void *module, const char *name, void *procedure, intptr_t param);
// The host's notices around a dialog (its modal-open and modal-closed
// words), when it offers them; 0.
SnvResult CallHostPrepareDialog(HostPlayer *player, intptr_t argument);
SnvResult CallHostUnprepareDialog(HostPlayer *player, intptr_t argument);
// The host's window-handle service when it offers one, else the engine
// library's module handle and the stage window (null without a movie).
SnvResult GetHostWindowHandles(EngineMovie *movie, void **module, void **window);

int32_t MaxFolderNameLength(void);    // 30
const char *AnnexFileExtension(void); // ".so"
int32_t GetPlatformCode(void);        // this platform's code in package lists
// The file's version text; this platform keeps no version resources, so
// the buffer becomes empty.
SnvResult GetFileVersionString(const FileSpec *spec, char *buffer, uint32_t size);
// 1 when the name is longer than the extension and ends with it (case
// ignored).
int32_t IsAnnexFileName(const char *name);
