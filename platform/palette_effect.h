// Palette effects of the support layer on a window that shows an offscreen
// image: a change from the colours the window shows to the image's colour
// table in a number of steps, a fade to a colour and back in to the image's
// colours, and the cycling of a range of the image's colour table. A window
// of this layer is 32 bits deep, so an effect redraws the window's content
// from the image for each step; cycling changes what an indexed image shows
// and leaves a deep image's pixels alone.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image.h"
#include "platform/screen.h"

enum : int32_t { kKvlPaletteChange = 1, kKvlPaletteFade = 2, kKvlPaletteCycle = 3 };

struct KvlPaletteEffect {
    KvlWindow *window = nullptr;
    KvlImage *image = nullptr;
    int32_t kind = 0;
    int32_t steps = 0;   // of a change; of one half of a fade; of the whole cycling (0: by the cycle count)
    int32_t step = 0;    // steps taken
    int32_t total = 0;   // steps the effect takes in all
    uint32_t target = 0; // 0xRRGGBB the fade goes to
    int32_t first = 0, last = 0, backAndForth = 0, cycles = 0;
    int32_t phase = 0;              // 1 running, 2 a fade at its middle (fully faded), 0 none
    std::vector<uint32_t> from, to; // the window's colours at the start, and the image's
    KvlColorTable table{};          // the image's table as the cycling started
    int32_t rotation = 0;           // current shift of the cycled range
};

// Starts an effect: kinds 1 and 2 over `steps` steps (a fade takes that many
// out and as many back in), kind 3 over the cycle count (or `steps` steps
// when not 0). False (nothing started) for a missing window or image or an
// unknown kind.
bool KvlPaletteEffectStart(KvlPaletteEffect *e, KvlWindow *window, KvlImage *image, int32_t kind, int32_t steps,
                           uint32_t target, int32_t first, int32_t last, int32_t backAndForth, int32_t cycles);
// One step; true while steps remain after it.
bool KvlPaletteEffectStep(KvlPaletteEffect *e);
int32_t KvlPaletteEffectPhase(const KvlPaletteEffect *e);
// Ends the effect with its final colours: the window shows the image
// through its colour table (a cycled table is put back as it was).
void KvlPaletteEffectEnd(KvlPaletteEffect *e);
// The window's rect of the image copied as it is (the image's colours shown).
bool KvlWindowShowImage(KvlWindow *window, KvlImage *image);
