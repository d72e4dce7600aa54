// Whole-image operations of the graphics layer: duplicates, comparison and
// conversion between depths and colour tables.
#pragma once

#include <cstdint>

#include "platform/image.h"

// A copy of the image (pixels, alpha setting and attachments); null when
// memory is short or the image is null.
KvlImage *KvlImageDuplicate(const KvlImage *image);
// Same size, depth, alpha setting and pixel values (only the bits a pixel
// of the depth holds are compared; padding is ignored).
bool KvlImagesEqual(const KvlImage *a, const KvlImage *b);
KvlColorTable *KvlColorTableDuplicate(const KvlColorTable *table);
// The first `count` entries (colour words only) of both tables agree; false
// when either table holds fewer.
bool KvlColorTablesEqual(const KvlColorTable *a, const KvlColorTable *b, int32_t count);
// A new image of `depth` (1, 2, 4, 8, 16 or 32) with each pixel's colour
// (read through `source`'s colour table `from`, or its attached one when null)
// mapped to the nearest colour the target can hold (through `to` at depths
// up to 8). The new image has `to` attached. A 32-bit target keeps the
// source's alpha bytes when the source has them. Null when memory is short.
KvlImage *KvlImageConvert(const KvlImage *source, const KvlColorTable *from, int32_t depth, KvlColorTable *to);
// The same with the dither option: at depths up to 8 each pixel's error
// against the colour it gets is spread to the pixels not yet done (right
// 7/16, below-left 3/16, below 5/16, below-right 1/16), so that areas keep
// their average colour; deeper targets are converted as above.
KvlImage *KvlImageConvertDithered(const KvlImage *source, const KvlColorTable *from, int32_t depth, KvlColorTable *to);
// Bytes an image holds: row bytes x height.
int64_t KvlImageBytes(const KvlImage *image);
