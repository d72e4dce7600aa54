// Ink preparation: a sprite's ink code, blend, colours and draw kind turned,
// once per set-up, into what its draw routine hands to the drawing layer: a
// transfer mode, a blend level, resolved colours, the transparent, lighten
// and darken colours and the draw flags the draw pass uses.
#pragma once

#include <cstdint>

#include "score/sprite_channels.h"

#include "platform/transfer.h"

// Ink codes (the script symbols of the ink property).
/* clang-format off */
#define SPRITE_INKS(X)                                                        \
    X(0, copy, kKvlModeCopy, 0)                                               \
    X(1, transparent, kKvlModeTransparent, 0)                                 \
    X(2, reverse, kKvlModeReverse, 0)                                         \
    X(3, ghost, kKvlModeGhost, 0)                                             \
    X(4, notCopy, kKvlModeNotCopy, 1)                                         \
    X(5, notTransparent, kKvlModeNotTransparent, 1)                           \
    X(6, notReverse, kKvlModeNotReverse, 1)                                   \
    X(7, notGhost, kKvlModeNotGhost, 1)                                       \
    X(8, matte, kKvlModeCopy, 1)                                              \
    X(9, mask, kKvlModeCopy, 1)       /* the mask member decides (below) */   \
    X(32, blend, kKvlModeBlend, 1)                                            \
    X(33, addPin, kKvlModeAddPin, 1)                                          \
    X(34, add, kKvlModeAdd, 1)                                                \
    X(35, subtractPin, kKvlModeSubtractPin, 1)                                \
    X(36, backgroundTransparent, kKvlModeBackgroundTransparent, 0)            \
    X(37, lightest, kKvlModeLightest, 1)                                      \
    X(38, subtract, kKvlModeSubtract, 1)                                      \
    X(39, darkest, kKvlModeDarkest, 1)                                        \
    X(40, lighten, kKvlModeLighten, 1)                                        \
    X(41, darken, kKvlModeDarken, 1)
/* clang-format on */

enum : int32_t {
#define SPRITE_INK_ENUM(code, name, mode, software) kInk_##name = code,
    SPRITE_INKS(SPRITE_INK_ENUM)
#undef SPRITE_INK_ENUM
};

// The transfer mode of an ink code and whether the table sends it through
// the software path; unlisted codes are copy on the software path.
int32_t InkTransferMode(int32_t ink);
bool InkTableSoftware(int32_t ink);
const char *InkName(int32_t ink); // "" for an unlisted code

// What the movie and the member around the sprite decide.
struct InkContext {
    int32_t olderRules;      // the movie's ink-rules setting
    int32_t maskMemberType;  // type of the member after the sprite's, 0 none
    int32_t maskMemberDepth; // its depth when it is a bitmap
};

// Fills the channel's ink results and draw flags and returns the draw flags.
// deepImage as the kind's set-up gives it.
uint32_t PrepareSpriteInk(SpriteChannel *channel, int32_t deepImage, const InkContext &context);

// The channel's ink results as the drawing layer takes them; palette
// indexes go through the table (black when it has no such entry).
KvlTransfer SpriteTransfer(const SpriteChannel *channel, const KvlColorTable *table);
uint32_t ColourRecordRgb(const ColourRecord &colour, const KvlColorTable *table);
