/*
 * Runs a palette effect one step at a time. Start fills the record and leaves the window looking
 * as it did, each step draws one picture, and end shows the image and empties the record. A change
 * or fade blends frame contents captured at the start, while cycling draws the image again through
 * a shifted copy of its table. The record holds plain pointers, so window and image must outlive
 * the effect and keep their sizes, because the captured words are laid out by their shared rect.
 */
#include "platform/palette_effect.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx.h"

namespace {

KvlRect Shared(const KvlWindow *window, const KvlImage *image) {
    return KvlRect{0, 0, std::min(window->frame->width, image->width), std::min(window->frame->height, image->height)};
}

// The words of the window's frame over the rect, row by row.
void ReadFrame(KvlWindow *window, const KvlRect &r, std::vector<uint32_t> *out) {
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    // The buffer gets its full size before the pixels are opened, so if that fails the caller
    // still has w * h zero words to index.
    out->assign(static_cast<size_t>(w) * h, 0);
    KvlPixels px{};
    if (!KvlImageBeginPixels(window->frame, &px)) return;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(out->data() + static_cast<size_t>(y) * w, KvlPixelsRow(px, y + r.top), static_cast<size_t>(w) * 4);
    KvlImageEndPixels(window->frame);
}

void WriteFrame(KvlWindow *window, const KvlRect &r, const uint32_t *words) {
    int32_t w = r.right - r.left, h = r.bottom - r.top;
    KvlPixels px{};
    if (!KvlImageBeginPixels(window->frame, &px)) return;
    for (int32_t y = 0; y < h; ++y)
        std::memcpy(KvlPixelsRow(px, y + r.top), words + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
    KvlImageEndPixels(window->frame);
}

// Blends each 8-bit channel at k/n of the way from a to b and leaves the top byte 0. Half of n is
// added in the direction of the change because division truncates towards zero: 10 to 20 at 1/4
// gives 10 + (10 + 2) / 4 = 13, and 20 to 10 gives 17. n must not be 0.
uint32_t Lerp(uint32_t a, uint32_t b, int64_t k, int64_t n) {
    uint32_t out = 0;
    for (int32_t shift = 0; shift <= 16; shift += 8) {
        int64_t x = (a >> shift) & 255, y = (b >> shift) & 255;
        int64_t c = x + ((y - x) * k + (y >= x ? n / 2 : -(n / 2))) / n;
        out |= static_cast<uint32_t>(std::clamp<int64_t>(c, 0, 255)) << shift;
    }
    return out;
}

// A flag set for one side puts the target colour in place of that side's words, so a fade needs no
// buffer filled with the target.
void ShowBlend(KvlPaletteEffect *e, const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, bool aIsColour,
               bool bIsColour, int64_t k, int64_t n) {
    KvlRect r = Shared(e->window, e->image);
    std::vector<uint32_t> words(e->from.size());
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = Lerp(aIsColour ? e->target : a[i], bIsColour ? e->target : b[i], k, n);
    WriteFrame(e->window, r, words.data());
}

// Going back and forth, both end positions count once: four entries give 0 1 2 3 2 1, a length of
// 6. A range of one entry gives 1, which keeps the modulo in ShowCycled defined.
int32_t CycleLength(const KvlPaletteEffect *e) {
    int32_t n = e->last - e->first + 1;
    if (n < 2) return 1;
    return e->backAndForth ? 2 * (n - 1) : n;
}

// The image shown through its table with the cycled range shifted.
void ShowCycled(KvlPaletteEffect *e, int32_t position) {
    KvlImage *image = e->image;
    if (image->depth > 8 || image->colorTable == nullptr) return; // a deep image has no table to cycle
    int32_t n = e->last - e->first + 1;
    int32_t shift = position % CycleLength(e);
    // The way back mirrors the way out: with four entries, position 5 becomes 6 - 5 = 1.
    if (e->backAndForth && shift > n - 1) shift = 2 * (n - 1) - shift;
    KvlColorTable cycled = e->table;
    for (int32_t i = 0; i < n && e->first + i < cycled.count; ++i) {
        // Colours are read from the table saved at the start, so shifts don't add up from step to
        // step. With first 10, four entries and shift 1, entry 10 shows colour 11 and entry 13
        // wraps round to colour 10.
        int32_t from = e->first + (i + shift) % n;
        if (from < e->table.count) cycled.entries[e->first + i] = e->table.entries[from];
    }
    ++cycled.seed;
    KvlColorTable *own = image->colorTable;
    // The image points at a local table only during this call; its own pointer must be back before
    // the function returns.
    image->colorTable = &cycled;
    KvlWindowShowImage(e->window, image);
    image->colorTable = own;
    e->rotation = shift;
}

} // namespace

bool KvlWindowShowImage(KvlWindow *window, KvlImage *image) {
    if (window == nullptr || window->frame == nullptr || image == nullptr) return false;
    KvlRect all = Shared(window, image);
    return KvlWindowCopyRects(window, image, &all, 1);
}

bool KvlPaletteEffectStart(KvlPaletteEffect *e, KvlWindow *window, KvlImage *image, int32_t kind, int32_t steps,
                           uint32_t target, int32_t first, int32_t last, int32_t backAndForth, int32_t cycles) {
    if (e == nullptr) return false;
    *e = KvlPaletteEffect{};
    if (window == nullptr || window->frame == nullptr || image == nullptr) return false;
    if (kind != kKvlPaletteChange && kind != kKvlPaletteFade && kind != kKvlPaletteCycle) return false;
    e->window = window;
    e->image = image;
    e->kind = kind;
    e->target = target & 0xFFFFFF;
    KvlRect r = Shared(window, image);
    if (kind == kKvlPaletteCycle) {
        // The ends may come in either order.
        e->first = std::clamp(std::min(first, last), 0, 255);
        e->last = std::clamp(std::max(first, last), 0, 255);
        e->backAndForth = backAndForth != 0;
        e->cycles = cycles > 0 ? cycles : 1;
        if (image->colorTable != nullptr) e->table = *image->colorTable;
        e->steps = steps > 0 ? steps : 0;
        // Without a step count each step moves one position: 3 cycles back and forth over four
        // entries take 3 * 6 = 18 steps.
        e->total = steps > 0 ? steps : e->cycles * CycleLength(e);
    } else {
        e->steps = steps > 0 ? steps : 1;
        e->total = kind == kKvlPaletteFade ? 2 * e->steps : e->steps;
        ReadFrame(window, r, &e->from);
        // The image's own colours, as the window will show them at the end.
        std::vector<uint32_t> saved = e->from;
        // The image is drawn into the frame just to read its colours back as frame words; the
        // saved contents then go back, so the effect begins from the old picture.
        KvlWindowShowImage(window, image);
        ReadFrame(window, r, &e->to);
        WriteFrame(window, r, saved.data());
    }
    e->phase = 1;
    return true;
}

bool KvlPaletteEffectStep(KvlPaletteEffect *e) {
    if (e == nullptr || e->phase == 0 || e->step >= e->total) return false;
    ++e->step;
    switch (e->kind) {
    case kKvlPaletteChange: ShowBlend(e, e->from, e->to, false, false, e->step, e->steps); break;
    case kKvlPaletteFade:
        if (e->step <= e->steps) {
            // With steps 4, steps 1 to 4 go out and step 4 is wholly the target colour, marked by
            // phase 2. Steps 5 to 8 come back in with k from 1 to 4.
            ShowBlend(e, e->from, e->from, false, true, e->step, e->steps);
            if (e->step == e->steps) e->phase = 2;
        } else {
            e->phase = 1;
            ShowBlend(e, e->to, e->to, true, false, e->step - e->steps, e->steps);
        }
        break;
    case kKvlPaletteCycle: {
        // Spreads all cycles over the given steps, multiplying in 64 bits before dividing: step 3
        // of 12 with 2 cycles of length 6 is at position 3.
        int32_t position =
            e->steps > 0 ? static_cast<int32_t>(static_cast<int64_t>(e->step) * e->cycles * CycleLength(e) / e->steps)
                         : e->step;
        ShowCycled(e, position);
        break;
    }
    default: break;
    }
    bool more = e->step < e->total;
    if (!more && e->kind != kKvlPaletteFade) e->phase = 1;
    return more;
}

int32_t KvlPaletteEffectPhase(const KvlPaletteEffect *e) { return e != nullptr ? e->phase : 0; }

void KvlPaletteEffectEnd(KvlPaletteEffect *e) {
    if (e == nullptr || e->phase == 0) return;
    // Ending early jumps to this same final picture, since ShowCycled has already given the image
    // its own table back.
    KvlWindowShowImage(e->window, e->image);
    *e = KvlPaletteEffect{};
}
