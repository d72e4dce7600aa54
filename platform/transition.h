// Transitions of the support layer: a window's content changes from what it
// shows to an offscreen image's content, chunk by chunk, in one of the
// families below. A request is filled by the caller (window, image, rect,
// family, variant, chunk size, duration) and started; the layer reports
// whether it runs, its chunk count and the time per chunk, and clears the
// running flag once the last chunk is drawn. Whatever way a transition ends
// (its last chunk, or an end before it), the rect of the window then holds
// exactly what a plain copy of the image would put there.
#pragma once

#include <cstdint>

#include "platform/image.h"
#include "platform/region.h"
#include "platform/screen.h"

// Families, as four-character codes (first character the most significant byte).
constexpr uint32_t KvlFourCC(const char (&s)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8 | static_cast<uint8_t>(s[3]);
}
enum : uint32_t {
    kKvlTransWipe = KvlFourCC("WIPE"),        // an edge sweeps across: variant a direction
    kKvlTransCentreOut = KvlFourCC("COUT"),   // from the centre out: 3 across, 12 up and down, 15 both
    kKvlTransEdgesIn = KvlFourCC("EDIN"),     // from the edges in, the same variants
    kKvlTransPush = KvlFourCC("PUSH"),        // the new content pushes the old out
    kKvlTransReveal = KvlFourCC("RVEL"),      // the old content slides away
    kKvlTransCover = KvlFourCC("COVR"),       // the new content slides in over the old
    kKvlTransDissolve = KvlFourCC("DISS"),    // 256 squares, 512 pixels fast, 768 patterns, 1024 pixels, 1280 bits
    kKvlTransBoxes = KvlFourCC("BOXY"),       // 64 boxes row by row, 128 column by column
    kKvlTransRandomLines = KvlFourCC("RLIN"), // 3 rows, 12 columns
    kKvlTransBlinds = KvlFourCC("BLND"),      // 3 across, 12 up and down
    kKvlTransChecker = KvlFourCC("CHEK"),
    kKvlTransStrips = KvlFourCC("BSTR"), // 1-8: strips on an edge, building along
    kKvlTransZoom = KvlFourCC("ZOOM"),   // 16 open, 32 close
};
// Direction bits of the sliding and sweeping families.
enum : int32_t { kKvlDirLeft = 1, kKvlDirRight = 2, kKvlDirUp = 4, kKvlDirDown = 8 };

struct KvlTransitionState;

struct KvlTransitionRequest {
    KvlWindow *window;
    int32_t zero[2];
    KvlImage *offscreen;
    KvlRect rect; // in the image's (and the window's) coordinates
    uint32_t family;
    int32_t variant;
    int32_t chunkSize; // 1..128 (0 counts as 1)
    uint32_t durationMs;
    // Reported by the layer.
    int32_t running;
    int32_t chunks;
    uint32_t chunkMs;
    int32_t chunksDrawn;
    KvlTransitionState *state; // the layer's own
};

// The families and variants this layer draws.
bool KvlTransitionKnown(uint32_t family, int32_t variant);
// True when started (running set, chunks and chunk time reported); false
// when refused (no window or image, an empty rect, an unknown family or
// variant, memory short) with the request left not running.
bool KvlTransitionStart(KvlTransitionRequest *request);
// Draws the next chunk while running; the running flag is cleared with the
// last one.
void KvlTransitionStep(KvlTransitionRequest *request);
// Ends the transition (the window's rect shows the image) and frees the
// layer's state. Harmless on a request that never started.
void KvlTransitionEnd(KvlTransitionRequest *request);
