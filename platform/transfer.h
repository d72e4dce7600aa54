// Transfer modes: how a source pixel and the pixel under it combine. This is
// the one table of them; every drawing call of the layer goes through it at
// every depth. A mode works on 24-bit colours 0xRRGGBB: the source and the
// destination pixel are read as colours (through their colour tables at
// indexed depths), combined per component, and the result is written back in
// the destination's form (nearest colour at indexed depths, 5-5-5 at 16
// bits, the grey rule at 1 bit). A mode may also leave the pixel as it was.
//
// Per component, s the source, d the destination, 255 white:
#pragma once

#include <cstdint>

//  code name                   result
/* clang-format off */
#define KVL_TRANSFER_MODES(X)                                                                      \
    X(0, Copy)                  /* s                                                        */    \
    X(1, NotCopy)               /* 255 - s                                                  */    \
    X(2, BackgroundTransparent) /* s, but left where s is the transparent colour            */    \
    X(4, Transparent)           /* s, but left where s is white                             */    \
    X(5, NotTransparent)        /* 255 - s, but left where s is black                       */    \
    X(6, Reverse)               /* d xor (255 - s): black inverts, white leaves             */    \
    X(7, NotReverse)            /* d xor s: white inverts, black leaves                     */    \
    X(8, Ghost)                 /* d or (255 - s): black whitens, white leaves              */    \
    X(9, NotGhost)              /* d or s: white whitens, black leaves                      */    \
    X(10, Blend)                /* (s * level + d * (256 - level) + 128) >> 8               */    \
    X(12, BlendTransparent)     /* blend, but left where s is the transparent colour        */    \
    X(14, Add)                  /* (d + s) mod 256                                          */    \
    X(16, Subtract)             /* (d - s) mod 256                                          */    \
    X(18, AddPin)               /* min(d + s, 255)                                          */    \
    X(20, SubtractPin)          /* max(d - s, 0)                                            */    \
    X(22, Darkest)              /* min(d, s)                                                */    \
    X(24, Lightest)             /* max(d, s)                                                */    \
    X(26, Lighten)              /* max(d, s * L / 255), L the lighten colour                */    \
    X(28, Darken)               /* min(d, 255 - (255 - s) * (255 - D) / 255), D the darken colour */
/* clang-format on */

enum KvlTransferMode : int32_t {
#define KVL_MODE_ENUM(code, name) kKvlMode##name = code,
    KVL_TRANSFER_MODES(KVL_MODE_ENUM)
#undef KVL_MODE_ENUM
};

// What a drawing call combines with: the mode, the blend level of modes 10
// and 12 (0 leaves the destination, 256 is the source), the colours that a
// 1-bit source or a pattern is drawn in (set bits in fore, clear bits in
// back), the transparent colour of modes 2 and 12, and the colours of modes
// 26 and 28. Colours are 0xRRGGBB.
struct KvlTransfer {
    int32_t mode;
    int32_t level;
    uint32_t fore, back;
    uint32_t transparent;
    uint32_t lighten, darken;
};
// The mode with level 256, black on white, white transparent.
KvlTransfer KvlTransferOf(int32_t mode);

// Combines one source colour with one destination colour; false when the
// destination is to be left as it is. An unknown mode leaves every pixel.
typedef bool (*KvlCombineProc)(uint32_t s, uint32_t d, const KvlTransfer &t, uint32_t *out);
KvlCombineProc KvlTransferCombine(int32_t mode); // null for an unknown mode
bool KvlTransferModeKnown(int32_t mode);
const char *KvlTransferModeName(int32_t mode); // "" for an unknown mode
