/*
 * Animates the change of a window rect from its present pixels to those of an offscreen image.
 * KvlTransitionStart copies both into a KvlTransitionState, builds a reveal order for the families
 * that need one and works out the chunk count. KvlTransitionStep then draws one chunk per call
 * into the window's frame, and KvlTransitionEnd draws the final content if it is not yet shown and
 * lets go of the state. Chunks are composed from the two copies, so the offscreen image is not
 * read again after the start.
 */
#include "platform/transition.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/gfx.h"

namespace {

enum : int32_t {
    kMaxChunks = 4096,
    kRankRange = 65536,
    kBlindBand = 16,
    kCheckerCell = 16,
    kStripWidth = 16,
    kBoxCell = 16,
};

} // namespace

// What a running transition keeps: the rect's old and new content as
// 0x00RRGGBB words, and the reveal order of the families that reveal
// pixels, cells or lines in an order of their own.
struct KvlTransitionState {
    // Clipped to both the offscreen image and the window's frame, and used as the same coordinates
    // in both.
    KvlRect rect{};
    int32_t w = 0, h = 0;
    // Left uninitialised when made: every word is written before it is read.
    std::unique_ptr<uint32_t[]> before, after;
    // The families that reveal pixels in an order of their own: the pixels
    // sorted by reveal rank, and where each rank's pixels start in that list.
    std::unique_ptr<uint32_t[]> order;
    // Pixels of rank v lie in order from rankStart[v] up to, but not including, rankStart[v + 1].
    std::vector<uint32_t> rankStart; // kRankRange + 1 entries
    std::unique_ptr<uint16_t[]> ranks;
    size_t capacity = 0; // pixels the buffers hold
    // The last chunk composed. The ranked families draw from here on, and KvlTransitionEnd reads
    // it to tell whether the final content is showing.
    int32_t shownChunk = 0;
};

namespace {

// The buffers of the last transition that ended, kept for the next one: a
// stage's transitions are all of one size, and fresh buffers cost their
// first-touch page faults every time.
KvlTransitionState *g_spare = nullptr;

// Buffers for n pixels (kept when they are large enough).
void Reserve(KvlTransitionState *s, size_t n) {
    if (s->capacity >= n) return;
    s->before.reset(new uint32_t[n]);
    s->after.reset(new uint32_t[n]);
    s->order.reset(new uint32_t[n]);
    s->ranks.reset(new uint16_t[n]);
    s->capacity = n;
}

// Scatters the bits of a key so that neighbouring cells get unrelated ranks. It keeps no state, so
// the same rect size and variant repeat the same pattern.
uint32_t Mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

bool IsDirection(int32_t v) {
    // One horizontal and/or one vertical direction.
    if (v <= 0 || v > 15) return false;
    // Refuses opposite directions together: 5 takes one bit from each pair and passes, 3 holds
    // both bits of the first pair and fails.
    return (v & 3) != 3 && (v & 12) != 12;
}

// Gives the cell side in pixels. KvlTransitionKnown refuses a variant that gets 0, which keeps
// MakeRanks from dividing by zero.
int32_t DissolveCell(int32_t variant) {
    switch (variant) {
    case 256: return 8;  // squares
    case 512: return 1;  // pixels, fast
    case 768: return 4;  // patterns
    case 1024: return 1; // pixels
    case 1280: return 2; // bits
    default: return 0;
    }
}

// How far the transition reaches, for the chunk count: chunks are chunk-size
// units of it.
int32_t Extent(const KvlTransitionRequest &r, int32_t w, int32_t h) {
    switch (r.family) {
    case kKvlTransWipe:
    case kKvlTransPush:
    case kKvlTransReveal:
    case kKvlTransCover: {
        int32_t e = 0;
        if (r.variant & (kKvlDirLeft | kKvlDirRight)) e = std::max(e, w);
        if (r.variant & (kKvlDirUp | kKvlDirDown)) e = std::max(e, h);
        return e;
    }
    case kKvlTransCentreOut:
    case kKvlTransEdgesIn:
    case kKvlTransZoom: return (std::max(w, h) + 1) / 2;
    case kKvlTransBlinds: return kBlindBand;
    case kKvlTransChecker: return 2 * kCheckerCell;
    // Doubled because the strips start one after another: the last begins near the halfway point
    // and needs as long again to fill.
    case kKvlTransStrips: return 2 * ((r.variant <= 4 ? h : w));
    case kKvlTransDissolve: return r.variant == 512 ? 32 : 64;
    case kKvlTransBoxes: return 64;
    case kKvlTransRandomLines: return 64;
    default: return 1;
    }
}

void ReadWindow(KvlTransitionState *s, KvlWindow *window) {
    KvlPixels px{};
    const size_t n = static_cast<size_t>(s->w) * s->h;
    // An unreadable frame does not stop the transition: the old content is then taken to be white.
    if (!KvlImageBeginPixels(window->frame, &px)) {
        std::fill(s->before.get(), s->before.get() + n, 0xFFFFFFu);
        return;
    }
    for (int32_t y = 0; y < s->h; ++y) {
        const auto *row = reinterpret_cast<const uint32_t *>(KvlPixelsRow(px, s->rect.top + y)) + s->rect.left;
        std::memcpy(s->before.get() + static_cast<size_t>(y) * s->w, row, static_cast<size_t>(s->w) * 4);
    }
    KvlImageEndPixels(window->frame);
}

bool ReadImage(KvlTransitionState *s, KvlImage *image) {
    KvlPixels px{};
    if (image->depth == 32) {
        // Already the window's form: the rows are taken as they are.
        if (!KvlImageBeginPixels(image, &px)) return false;
        for (int32_t y = 0; y < s->h; ++y)
            std::memcpy(s->after.get() + static_cast<size_t>(y) * s->w,
                        reinterpret_cast<const uint32_t *>(KvlPixelsRow(px, s->rect.top + y)) + s->rect.left,
                        static_cast<size_t>(s->w) * 4);
        KvlImageEndPixels(image);
        return true;
    }
    // Other depths are converted first, by a plain copy into a temporary 32-bit image. It has the
    // size of the rect, so its rows are read from 0 rather than from rect.top.
    KvlImage *deep = KvlImageNew(s->w, s->h, 32);
    if (deep == nullptr) return false;
    KvlPort port{deep, {0, 0, s->w, s->h}, 0xFFFFFF};
    bool ok =
        KvlTransferRect(&port, KvlRect{0, 0, s->w, s->h}, image, s->rect, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy));
    if (ok && KvlImageBeginPixels(deep, &px)) {
        for (int32_t y = 0; y < s->h; ++y)
            std::memcpy(s->after.get() + static_cast<size_t>(y) * s->w, KvlPixelsRow(px, y),
                        static_cast<size_t>(s->w) * 4);
        KvlImageEndPixels(deep);
    } else {
        ok = false;
    }
    KvlImageDispose(deep);
    return ok;
}

// Reveal ranks 0..65535: a pixel shows the new content once the threshold
// passes its rank.
void MakeRanks(KvlTransitionState *s, const KvlTransitionRequest &r) {
    const int32_t w = s->w, h = s->h;
    const size_t count = static_cast<size_t>(w) * h;
    uint16_t *ranks = s->ranks.get();
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            uint32_t rank = 0;
            switch (r.family) {
            case kKvlTransDissolve: {
                int32_t cell = DissolveCell(r.variant);
                // Pixels of one cell share a key and so appear together; with cell 8, x 17 and x
                // 23 both fall in column 2.
                uint32_t key =
                    static_cast<uint32_t>(x / cell) * 0x9E3779B1u ^ static_cast<uint32_t>(y / cell) * 0x85EBCA77u;
                // Patterns key on the place within the cell instead, so one 4 by 4 pattern repeats
                // over the rect: x 5, y 2 gives 1 + 4 * 2 = 9.
                if (r.variant == 768) key = static_cast<uint32_t>((x % cell) + cell * (y % cell)) * 0x27D4EB2Fu;
                // Adding the variant gives 512 and 1024 different orders although both use cells
                // of one pixel.
                rank = Mix(key + static_cast<uint32_t>(r.variant)) & 0xFFFF;
                break;
            }
            case kKvlTransRandomLines:
                rank = Mix(static_cast<uint32_t>(r.variant == 3 ? y : x) + 0x51u) & 0xFFFF;
                break;
            case kKvlTransBoxes: {
                int32_t cx = x / kBoxCell, cy = y / kBoxCell;
                int32_t across = (w + kBoxCell - 1) / kBoxCell, down = (h + kBoxCell - 1) / kBoxCell;
                // Cells are numbered along rows for variant 64 and down columns otherwise. A 64 by
                // 32 rect has 4 by 2 cells, so pixel (20, 18) is cell 5 by rows and 3 by columns.
                int64_t order =
                    r.variant == 64 ? static_cast<int64_t>(cy) * across + cx : static_cast<int64_t>(cx) * down + cy;
                int64_t cells = static_cast<int64_t>(across) * down;
                // Spreads the cells evenly over the ranks: cell 5 of 8 gets 40960. The number
                // stays below the cell count, so the result fits 16 bits.
                rank = static_cast<uint32_t>(order * kRankRange / std::max<int64_t>(cells, 1));
                break;
            }
            default: break;
            }
            ranks[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(rank);
        }
    }
    // A counting sort by rank: each chunk then draws only the pixels it reveals.
    s->rankStart.assign(kRankRange + 1, 0);
    // Counting one place up makes the running sum yield starts. Ranks 2, 0, 2 give starts 0, 1, 1,
    // 3: pixel 1 goes first, then pixels 0 and 2.
    for (size_t i = 0; i < count; ++i) ++s->rankStart[static_cast<size_t>(ranks[i]) + 1];
    for (size_t i = 1; i < s->rankStart.size(); ++i) s->rankStart[i] += s->rankStart[i - 1];
    // A moving copy of the starts; rankStart itself must stay intact for Compose.
    std::vector<uint32_t> next(s->rankStart.begin(), s->rankStart.end() - 1);
    for (size_t i = 0; i < count; ++i) s->order[next[ranks[i]]++] = static_cast<uint32_t>(i);
}

// Whether the pixel shows new content at progress k / n, for the families
// that show either the old or the new pixel in place.
bool ShowsNew(const KvlTransitionRequest &r, const KvlTransitionState &s, int32_t x, int32_t y, int64_t k, int64_t n) {
    // Progress is compared by cross-multiplying in 64 bits, which avoids rounding: x * n < k * w
    // stands for x / w < k / n. With w 100 and 3 of 10 chunks, columns 0 to 29 are new.
    const int64_t w = s.w, h = s.h;
    switch (r.family) {
    case kKvlTransWipe: {
        bool in = true;
        if (r.variant & kKvlDirRight) in = in && x * n < k * w;
        if (r.variant & kKvlDirLeft) in = in && (w - 1 - x) * n < k * w;
        if (r.variant & kKvlDirDown) in = in && y * n < k * h;
        if (r.variant & kKvlDirUp) in = in && (h - 1 - y) * n < k * h;
        return in;
    }
    case kKvlTransCentreOut:
    case kKvlTransEdgesIn: {
        // Distance from the centre line(s), in units of the half size.
        bool in = true;
        // Doubled so that the centre can lie between two pixels: a width of 4 gives -3, -1, 1, 3.
        int64_t dx2 = 2 * x + 1 - w, dy2 = 2 * y + 1 - h;
        if (dx2 < 0) dx2 = -dx2;
        if (dy2 < 0) dy2 = -dy2;
        bool across = (r.variant & 3) != 0, upDown = (r.variant & 12) != 0;
        if (r.family == kKvlTransCentreOut) {
            if (across) in = in && dx2 * n < k * w;
            if (upDown) in = in && dy2 * n < k * h;
            return in;
        }
        // Either axis is enough here, so with both set a box of old content shrinks; centre-out
        // needs both and grows a box of new.
        bool out = false;
        if (across) out = out || dx2 * n >= (n - k) * w;
        if (upDown) out = out || dy2 * n >= (n - k) * h;
        return out;
    }
    case kKvlTransBlinds: {
        int64_t at = r.variant == 3 ? y % kBlindBand : x % kBlindBand;
        return at * n < k * kBlindBand;
    }
    case kKvlTransChecker: {
        int64_t parity = ((x / kCheckerCell) + (y / kCheckerCell)) & 1;
        // The two halves of the board fill in turn. At 1 of 4 chunks even cells show 8 rows and
        // odd ones none; at 3 of 4 even cells are full and odd ones show 8.
        int64_t rows = std::clamp<int64_t>(2 * k * kCheckerCell / n - parity * kCheckerCell, 0, kCheckerCell);
        return (y % kCheckerCell) < rows;
    }
    case kKvlTransStrips: {
        // Strips of kStripWidth along one edge, each building along the
        // other axis, each starting a little after the one before.
        bool vertical = r.variant <= 4;
        int64_t strips = ((vertical ? w : h) + kStripWidth - 1) / kStripWidth;
        int64_t index = (vertical ? x : y) / kStripWidth;
        bool reverseOrder = vertical ? (r.variant == 2 || r.variant == 4) : (r.variant == 6 || r.variant == 8);
        bool reverseGrowth = vertical ? r.variant >= 3 : r.variant >= 7;
        if (reverseOrder) index = strips - 1 - index;
        int64_t length = vertical ? h : w;
        int64_t along = vertical ? y : x;
        if (reverseGrowth) along = length - 1 - along;
        // Progress of this strip: 2k/n - index/strips, in 0..1.
        int64_t num = 2 * k * strips - index * n, den = n * strips;
        // With 4 strips at 5 of 10 chunks, strip 2 has 20 / 40 and shows half its length; from 1
        // upwards the strip is full.
        return num > 0 && along * den < num * length;
    }
    default: return true;
    }
}

void Compose(const KvlTransitionRequest &r, KvlTransitionState *s, int64_t k, int64_t n) {
    KvlWindow *window = r.window;
    KvlPixels px{};
    // Leaves shownChunk as it was, so ranks missed now are drawn with the next chunk that
    // succeeds.
    if (!KvlImageBeginPixels(window->frame, &px)) return;
    const int32_t w = s->w, h = s->h;
    auto row = [&](int32_t y) {
        return reinterpret_cast<uint32_t *>(KvlPixelsRow(px, s->rect.top + y)) + s->rect.left;
    };
    const uint32_t *before = s->before.get(), *after = s->after.get();
    // The last chunk is a straight copy whatever the family, so rounding in the steps before
    // cannot leave old pixels behind.
    if (k >= n) {
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(row(y), after + static_cast<size_t>(y) * w, static_cast<size_t>(w) * 4);
        s->shownChunk = static_cast<int32_t>(n);
        KvlImageEndPixels(window->frame);
        return;
    }
    switch (r.family) {
    case kKvlTransDissolve:
    case kKvlTransRandomLines:
    case kKvlTransBoxes: {
        // Pixels are only ever revealed: draw those whose rank the threshold passed since the last chunk.
        const uint32_t lo = static_cast<uint32_t>(static_cast<int64_t>(s->shownChunk) * kRankRange / n);
        // Ranks from lo up to but not including hi are new. With 8 chunks, going from 2 to 3
        // covers 16384 to 24575.
        const uint32_t hi = static_cast<uint32_t>(k * kRankRange / n);
        if (hi <= lo) break;
        const uint32_t *order = s->order.get();
        const intptr_t step = KvlPixelsRowStep(px) / 4;
        uint32_t *origin = row(0);
        for (uint32_t i = s->rankStart[lo], stop = s->rankStart[hi]; i < stop; ++i) {
            uint32_t at = order[i];
            uint32_t y = at / static_cast<uint32_t>(w), x = at - y * static_cast<uint32_t>(w);
            origin[static_cast<intptr_t>(y) * step + x] = after[at];
        }
        break;
    }
    case kKvlTransPush:
    case kKvlTransCover:
    case kKvlTransReveal: {
        const int32_t dx = (r.variant & kKvlDirRight) ? 1 : (r.variant & kKvlDirLeft) ? -1 : 0;
        const int32_t dy = (r.variant & kKvlDirDown) ? 1 : (r.variant & kKvlDirUp) ? -1 : 0;
        // With width 100 at 1 of 4 chunks, moving right puts the new content at -75 and the old at
        // 25, so the two meet without a gap.
        const int32_t offX = static_cast<int32_t>(k * w / n), offY = static_cast<int32_t>(k * h / n);
        // The new content's origin slides in from the side it comes from;
        // the old content's moves out the same way.
        const int32_t newX = dx > 0 ? offX - w : dx < 0 ? w - offX : 0;
        const int32_t newY = dy > 0 ? offY - h : dy < 0 ? h - offY : 0;
        const int32_t oldX = dx * offX, oldY = dy * offY;
        for (int32_t y = 0; y < h; ++y) {
            uint32_t *out = row(y);
            for (int32_t x = 0; x < w; ++x) {
                uint32_t c;
                int32_t nx = x - newX, ny = y - newY, ox = x - oldX, oy = y - oldY;
                bool inNew = nx >= 0 && nx < w && ny >= 0 && ny < h;
                bool inOld = ox >= 0 && ox < w && oy >= 0 && oy < h;
                if (r.family == kKvlTransCover) {
                    c = inNew ? after[static_cast<size_t>(ny) * w + nx] : before[static_cast<size_t>(y) * w + x];
                } else if (r.family == kKvlTransReveal) {
                    c = inOld ? before[static_cast<size_t>(oy) * w + ox] : after[static_cast<size_t>(y) * w + x];
                } else {
                    // On a diagonal push two corners belong to neither picture; they show the new
                    // content in its final place.
                    c = inNew   ? after[static_cast<size_t>(ny) * w + nx]
                        : inOld ? before[static_cast<size_t>(oy) * w + ox]
                                : after[static_cast<size_t>(y) * w + x];
                }
                out[x] = c;
            }
        }
        break;
    }
    case kKvlTransZoom: {
        // Open: the new content grows from the centre, scaled into the box;
        // close: the old content shrinks into it, the new around it.
        const bool open = r.variant == 16;
        const int64_t frac = open ? k : n - k;
        // The box can round down to nothing when frac is small; no pixel is then inside it, so the
        // divisions by bw and bh are not reached.
        const int32_t bw = static_cast<int32_t>(frac * w / n), bh = static_cast<int32_t>(frac * h / n);
        const int32_t bx = (w - bw) / 2, by = (h - bh) / 2;
        const uint32_t *inside = open ? after : before, *outside = open ? before : after;
        for (int32_t y = 0; y < h; ++y) {
            uint32_t *out = row(y);
            for (int32_t x = 0; x < w; ++x) {
                bool in = x >= bx && x < bx + bw && y >= by && y < by + bh;
                if (in) {
                    int32_t sx = static_cast<int32_t>(static_cast<int64_t>(x - bx) * w / bw);
                    int32_t sy = static_cast<int32_t>(static_cast<int64_t>(y - by) * h / bh);
                    out[x] = inside[static_cast<size_t>(sy) * w + sx];
                } else {
                    out[x] = outside[static_cast<size_t>(y) * w + x];
                }
            }
        }
        break;
    }
    default:
        for (int32_t y = 0; y < h; ++y) {
            uint32_t *out = row(y);
            const size_t base = static_cast<size_t>(y) * w;
            for (int32_t x = 0; x < w; ++x) out[x] = ShowsNew(r, *s, x, y, k, n) ? after[base + x] : before[base + x];
        }
        break;
    }
    s->shownChunk = static_cast<int32_t>(k);
    KvlImageEndPixels(window->frame);
}

} // namespace

bool KvlTransitionKnown(uint32_t family, int32_t variant) {
    switch (family) {
    case kKvlTransWipe:
    case kKvlTransPush:
    case kKvlTransReveal:
    case kKvlTransCover: return IsDirection(variant);
    case kKvlTransCentreOut:
    case kKvlTransEdgesIn: return variant == 3 || variant == 12 || variant == 15;
    case kKvlTransDissolve: return DissolveCell(variant) != 0;
    case kKvlTransBoxes: return variant == 64 || variant == 128;
    case kKvlTransRandomLines:
    case kKvlTransBlinds: return variant == 3 || variant == 12;
    case kKvlTransChecker: return variant == 0;
    case kKvlTransStrips: return variant >= 1 && variant <= 8;
    case kKvlTransZoom: return variant == 16 || variant == 32;
    default: return false;
    }
}

bool KvlTransitionStart(KvlTransitionRequest *r) {
    if (r == nullptr) return false;
    // Must come before the fields are reset: the end compares shownChunk with r->chunks, and a
    // zero there would skip its final draw. It reads r->state, which must therefore be null or
    // left by an earlier start.
    KvlTransitionEnd(r);
    r->running = 0;
    r->chunks = 0;
    r->chunkMs = 0;
    r->chunksDrawn = 0;
    if (r->window == nullptr || r->window->frame == nullptr || r->offscreen == nullptr) return false;
    if (!KvlTransitionKnown(r->family, r->variant)) return false;
    KvlRect rect{};
    if (!KvlRectIntersect(r->rect, KvlRect{0, 0, r->offscreen->width, r->offscreen->height}, &rect) ||
        !KvlRectIntersect(rect, KvlRect{0, 0, r->window->frame->width, r->window->frame->height}, &rect))
        return false;
    KvlTransitionState *s = g_spare;
    // Taken out of the spare slot, so that two transitions running at once do not share buffers.
    g_spare = nullptr;
    if (s == nullptr) s = new (std::nothrow) KvlTransitionState;
    if (s == nullptr) return false;
    try {
        s->rect = rect;
        s->w = rect.right - rect.left;
        s->h = rect.bottom - rect.top;
        s->shownChunk = 0;
        Reserve(s, static_cast<size_t>(s->w) * s->h);
        ReadWindow(s, r->window);
        if (!ReadImage(s, r->offscreen)) {
            delete s;
            return false;
        }
        if (r->family == kKvlTransDissolve || r->family == kKvlTransRandomLines || r->family == kKvlTransBoxes)
            MakeRanks(s, *r);
    } catch (const std::bad_alloc &) {
        delete s;
        return false;
    }
    int32_t chunk = std::clamp(r->chunkSize, 1, 128);
    int32_t extent = Extent(*r, s->w, s->h);
    // The ranked families round down: reach 64 with chunk size 3 gives 128 / 4 = 32 chunks. The
    // others round up so that a remainder gets its chunk: 100 by 16 gives 7.
    int32_t chunks = r->family == kKvlTransDissolve || r->family == kKvlTransBoxes || r->family == kKvlTransRandomLines
                         ? std::max(1, extent * 2 / (chunk + 1))
                         : (extent + chunk - 1) / chunk;
    r->chunks = std::clamp(chunks, 1, static_cast<int32_t>(kMaxChunks));
    // Whole milliseconds: 1000 over 64 chunks gives 15, so the run comes to 960, and more chunks
    // than milliseconds give 0.
    r->chunkMs = r->durationMs / static_cast<uint32_t>(r->chunks);
    r->state = s;
    r->running = 1;
    return true;
}

// Pacing is left to the caller, which has chunkMs to go by. After the last chunk running drops to
// 0, but the state stays attached until KvlTransitionEnd.
void KvlTransitionStep(KvlTransitionRequest *r) {
    if (r == nullptr || !r->running || r->state == nullptr) return;
    ++r->chunksDrawn;
    Compose(*r, r->state, r->chunksDrawn, r->chunks);
    if (r->chunksDrawn >= r->chunks) r->running = 0;
}

void KvlTransitionEnd(KvlTransitionRequest *r) {
    if (r == nullptr || r->state == nullptr) return;
    // A transition cut short jumps to its final picture, unless the window or its frame is gone.
    if (r->window != nullptr && r->window->frame != nullptr && r->state->shownChunk < r->chunks)
        Compose(*r, r->state, r->chunks, r->chunks);
    // If a spare is already waiting, this state is freed instead.
    if (g_spare == nullptr) g_spare = r->state;
    else delete r->state;
    r->state = nullptr;
    r->running = 0;
}
