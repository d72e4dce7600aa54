// The clipboard forms of bitmap, palette and picture media: a picture (an
// image with its colours, in the picture form of cast/picture_data.h) and a
// palette (its colours as CLUT entries). A member copies onto a clipboard
// its caller has opened and emptied, and pastes from one whether or not it
// is open.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/clipboard.h"

enum : uint32_t { kClipPalette = 0x434C5554 }; // 'CLUT'

// Puts the bytes under the format, opening the clipboard for the call when
// it is not open. True when they are on it.
bool PutMemberClip(uint32_t format, const std::vector<uint8_t> &bytes);
// The bytes of the format, opening the clipboard for the call when needed;
// false when it holds none.
bool GetMemberClip(uint32_t format, std::vector<uint8_t> *out);
