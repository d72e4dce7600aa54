// An image an Annex gives written as a small bitmap file: 64 x 64 pixels of
// 8 bits over the colour-cube palette, the image scaled into them.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

// The file type the written file is given.
enum : uint32_t { kImageExportFileType = 0x44494249 }; // 'DIBI'

// `image` is a drawing surface (any interface that answers for
// SNV_IID_SURFACE). The file is reached only as the current movie may reach
// it: never from a safe-player session, and by the engine's access rule
// from the movie's own file. It is written beside its place first and
// moved there whole, so a failed export leaves an existing file as it was.
// 0 with *written 1; SNV_E_BAD_ARGUMENT for a missing image or path, or an
// image that is no surface; SNV_E_REFUSED for a path that may not be
// reached, an image that cannot be drawn, or a file that cannot be written;
// SNV_E_OUT_OF_MEMORY.
SnvResult ExportImageAsDibFile(void *image, const char *path, int32_t *written);
