// Media handed out as a device-independent bitmap block: the stored form
// carries a 14-byte file header, which the block handed to an Annex goes
// without. A block too short to hold the file header and the bitmap's own
// 40-byte header is refused and left as it was. Beside it: an image written
// as such a file, and a block an Annex gives turned back into one.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "snvapi_annex.h"

enum : uint32_t { kDibFileHeaderBytes = 14, kDibInfoHeaderBytes = 40 };

// 0 with the file header removed (the rest moved down, the block shrunk);
// SNV_E_BAD_ARGUMENT for a null block; SNV_E_REFUSED for one shorter than
// its headers, or whose bitmap header claims more than the block holds.
SnvResult StripDibFileHeader(KvlHandle block);

struct KvlImage;
struct KvlColorTable;

// The image as a bitmap file (file header, 40-byte bitmap header, colour
// table, rows bottom up): depths up to 8 keep their indexes (2 bits are
// widened to 4) and the colour table (a grey ramp without one), deeper
// images are written as 32-bit pixels. Null when memory is short or the
// image has no pixels.
KvlHandle NewDibFileOfImage(KvlImage *image, const KvlColorTable *table);

// A block without its file header (as an Annex gives one) with a file
// header put back in front: a new handle; null for a block shorter than its
// bitmap header, a header that claims more than the block holds, or one
// whose colour table or pixels would lie past the block's end.
KvlHandle DibFileOfPackedDib(const uint8_t *bytes, size_t size);
