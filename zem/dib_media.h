// Media handed out as a device-independent bitmap block: the stored form
// carries a 14-byte file header, which the block handed to an Annex goes
// without. A block too short to hold the file header and the bitmap's own
// 40-byte header is refused and left as it was.
#pragma once

#include <cstdint>

#include "platform/memory.h"
#include "snvapi_annex.h"

enum : uint32_t { kDibFileHeaderBytes = 14, kDibInfoHeaderBytes = 40 };

// 0 with the file header removed (the rest moved down, the block shrunk);
// SNV_E_BAD_ARGUMENT for a null block; SNV_E_REFUSED for one shorter than
// its headers, or whose bitmap header claims more than the block holds.
SnvResult StripDibFileHeader(KvlHandle block);
