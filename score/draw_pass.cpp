/*
 * Redraws the changed parts of the stage into an offscreen image and then brings the window up to
 * date from it. AddUpdateRect gathers the rects to redraw; ComposeStage has DrawSprites repaint
 * each of them, back to front, and moves them to the dirty list; UpdateStage copies the dirty
 * rects to the window and empties that list. Sprites that draw directly onto the window are only
 * registered during the pass and are drawn by UpdateStage after the copy. Where a list cannot
 * grow, a whole-stage flag usually stands in for the lost rect. CreateStageOffscreen or
 * ResizeStageBuffer must have made the offscreen before a pass can draw.
 */
#include "score/draw_pass.h"

#include <algorithm>
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/main_movie.h"
#include "core/base/session_errors.h"
#include "score/score_player.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"
#include "score/stage_buffer.h"
#include "score/transitions.h"
#include "score/video_sprites.h"

#include "platform/gfx.h"
#include "platform/memory.h"
#include "platform/screen.h"

namespace {

constexpr int32_t kEventStageColour = 7;

bool Empty(const StageRect &r) { return r.right <= r.left || r.bottom <= r.top; }

KvlRect ToKvl(const StageRect &r) { return KvlRect{r.left, r.top, r.right, r.bottom}; }

// Pins a sum to the 32-bit range, so that a rect at the very edge of it stays there when grown
// instead of wrapping to the other side.
int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

StageRect Grown(const StageRect &r, int32_t by) {
    return StageRect{Clamp32(int64_t{r.left} - by), Clamp32(int64_t{r.top} - by), Clamp32(int64_t{r.right} + by),
                     Clamp32(int64_t{r.bottom} + by)};
}

bool Clip(const StageRect &r, const StageRect &bounds, StageRect *out) {
    // The result is built in a local first, so out may point at r itself, as DrawSpritesInRect
    // does. When nothing is left, out keeps its old value.
    StageRect c{std::max(r.left, bounds.left), std::max(r.top, bounds.top), std::min(r.right, bounds.right),
                std::min(r.bottom, bounds.bottom)};
    if (Empty(c)) return false;
    *out = c;
    return true;
}

// Neither lies wholly to one side of the other.
bool Overlap(const StageRect &a, const StageRect &b) {
    // Rects that only touch do not count: 0..10 and 10..20 share an edge but no pixel. Callers
    // that want such neighbours merged grow one of them first.
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

StageRect Union(const StageRect &a, const StageRect &b) {
    // This is the bounding box of both, so it can cover area that lies in neither.
    return StageRect{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                     std::max(a.bottom, b.bottom)};
}

// Room for one more rect; the capacity doubles (from `first`). False when
// memory is short.
bool Reserve(StageRectList *list, int32_t more, int32_t first) {
    if (list->count + more <= list->capacity) return true;
    int64_t want = std::max<int64_t>(list->capacity, first);
    while (want < int64_t{list->count} + more) want *= 2;
    // Keeps the block's size in bytes within 32 bits.
    if (want > INT32_MAX / static_cast<int64_t>(sizeof(StageRect))) return false;
    auto *grown = static_cast<StageRect *>(KvlNewPtr(static_cast<size_t>(want) * sizeof(StageRect)));
    if (grown == nullptr) return false;
    if (list->count > 0) std::memcpy(grown, list->rects, static_cast<size_t>(list->count) * sizeof(StageRect));
    // The old block goes only after its rects are copied, so a failure above leaves the list whole
    // and usable.
    KvlDisposePtr(list->rects);
    list->rects = grown;
    list->capacity = static_cast<int32_t>(want);
    return true;
}

bool Append(StageRectList *list, const StageRect &r, int32_t first) {
    // On false the rect is not in the list, and the caller has to make up for it, for instance by
    // marking the whole stage.
    if (!Reserve(list, 1, first)) return false;
    list->rects[list->count++] = r;
    return true;
}

void FreeList(StageRectList *list) {
    KvlDisposePtr(list->rects);
    *list = StageRectList{};
}

HostPlayer *HostOf(const ScorePlayer *player) {
    EngineSession *es = player != nullptr ? player->session : nullptr;
    return es != nullptr ? SessionPlayer(es->session) : nullptr;
}

MovieInstance *InstanceOf(const StageBuffer *stage) {
    return stage != nullptr && stage->owner != nullptr ? stage->owner->instance : nullptr;
}

KvlWindow *WindowOf(const StageBuffer *stage) {
    if (stage == nullptr || stage->window == 0) return nullptr;
    auto *window = reinterpret_cast<KvlWindow *>(stage->window);
    // The window is held as a plain word, so whether it is still live is asked at each use;
    // callers take null as having no window to show on.
    return KvlWindowIsLive(window) ? window : nullptr;
}

void CallDrawRect(HostPlayer *hp, StageBuffer *stage, const StageRect &r, int32_t phase) {
    auto proc = HostProc<HostDrawRectProc>(hp, HR_DRAW_RECT);
    if (proc == nullptr) return;
    const int32_t words[4] = {r.left, r.top, r.right, r.bottom};
    // DrawSprites passes phase 1 just after a rect is repainted and phase 0 for the finished list
    // at the end of the pass.
    proc(InstanceOf(stage), stage->offscreen, words, phase);
}

void ResetUpdateList(StageUpdateList *list, int32_t neverDrawn) {
    // Only the counts are cleared; the arrays keep their capacity for the next rects.
    list->rects.count = 0;
    list->late.count = 0;
    list->pending = 0;
    list->drawn = 0;
    list->wholeRedraw = 0;
    list->depth = 0;
    list->neverDrawn = neverDrawn;
}

bool IsSessionMainMovie(const MovieRecord *record) {
    return record != nullptr && record->movie != nullptr && MovieIsSessionMain(record->movie);
}

// The channel's stage buffer: the one of the player that owns the stage.
StageBuffer *StageOfPlayer(ScorePlayer *player) {
    ScorePlayer *owner = GetStageOwnerPlayer(player);
    return owner != nullptr ? owner->stage : nullptr;
}

SpriteChannel *ChannelAt(ScorePlayer *player, int32_t index) { return PlayerChannel(player, index); }

bool Drawable(const SpriteChannel *c) { return c != nullptr && c->drawKind != 0 && !(c->displayFlags & kSpriteHidden); }

// A drawing state on a port clipped to a rect; put back at the end.
struct ClipState {
    KvlPort *port;
    KvlPortState saved{};
    bool open = false;
    ClipState(KvlPort *p, const StageRect &r) : port(p) {
        if (port == nullptr) return;
        KvlPortSave(port, &saved);
        KvlRect c;
        // The new clip is cut against the one already set, so nested states can only narrow the
        // area, which keeps a nested player inside its parent's rect. open stays false when no
        // area is left.
        open = KvlRectIntersect(saved.clip, ToKvl(r), &c);
        if (open) KvlPortSetClip(port, c);
    }
    ~ClipState() {
        // The state was saved for any port that is not null, so it is put back even when open is
        // false.
        if (port != nullptr) KvlPortRestore(port, &saved);
    }
};

// The redraw of one update rect.
void RedrawRect(ScorePlayer *player, StageUpdateList *list, const StageRect &rect, bool background) {
    StageRect r;
    if (!Clip(rect, list->bounds, &r)) return;
    ClipState state(list->port, r);
    if (!state.open) return;
    StageBuffer *stage = list->owner;
    // The topmost opaque sprite that covers the whole rect: nothing below it
    // needs drawing, and nothing is erased.
    const DrawOrderList &order = player->drawOrder;
    // The draw order runs from bottom to top, so the search starts at its end. A sprite whose
    // media is not ready cannot count as cover, because DrawSprite would paint a placeholder for
    // it.
    for (int32_t i = order.count - 1; i >= 0; --i) {
        SpriteChannel *c = ChannelAt(player, order.entries[i].channelIndex);
        if (!Drawable(c) || !(c->drawFlags & kSpriteDrawOpaqueCopy) || !(c->stateFlags & kSpriteMediaReady)) continue;
        const StageRect &b = c->boundingRect;
        if (b.left <= r.left && b.top <= r.top && b.right >= r.right && b.bottom >= r.bottom) {
            // The start is the channel index plus one, since 0 means drawing from the bottom:
            // channel index 4 is passed as 5.
            DrawSpritesInRect(player, c->channelIndex + 1, list, r);
            return;
        }
    }
    StageRect erase = r;
    if (background) {
        if (auto proc = HostProc<HostDrawBackgroundProc>(HostOf(player), HR_DRAW_BACKGROUND)) {
            const int32_t words[4] = {r.left, r.top, r.right, r.bottom};
            // The host answers with the area that is still to be filled with the stage colour. It
            // starts as the whole rect, so a host that leaves it alone gets the full fill, and an
            // empty answer skips the fill.
            int32_t out[4] = {r.left, r.top, r.right, r.bottom};
            proc(InstanceOf(stage), stage->offscreen, words, out);
            erase = StageRect{out[0], out[1], out[2], out[3]};
        }
    }
    StageRect e;
    if (Clip(erase, list->bounds, &e)) {
        KvlTransfer copy{};
        copy.mode = kKvlModeCopy;
        copy.level = 256;
        KvlFillRect(list->port, ToKvl(e), StageColourRgb(stage), copy);
    }
    DrawSpritesInRect(player, 0, list, r);
}

// The dirty rects in the stage's own coordinates handed to the window.
void CopyDirtyToWindow(StageBuffer *stage) {
    KvlWindow *window = WindowOf(stage);
    if (window == nullptr || stage->dirty.count == 0) return;
    static_assert(sizeof(KvlRect) == sizeof(StageRect), "rects cross as four words");
    KvlWindowCopyRects(window, stage->offscreen, reinterpret_cast<const KvlRect *>(stage->dirty.rects),
                       stage->dirty.count);
}

bool OverlapsDirty(const StageBuffer *stage, const StageRect &r) {
    for (int32_t i = 0; i < stage->dirty.count; ++i) {
        const StageRect &d = stage->dirty.rects[i];
        if (r.left < d.right && d.left < r.right && r.top < d.bottom && d.top < r.bottom) return true;
    }
    return false;
}

// Direct-to-stage sprites (video, Annex) are drawn onto the window by their
// own units; here the list of the pass is kept and emptied. After a pass
// that drew ("all"), a sprite is told it changed when a rect copied to the
// window meets it; otherwise it only draws again.
void RedrawDirectSprites(StageBuffer *stage, int32_t all) {
    for (int32_t i = 0; i < stage->directCount; ++i) {
        SpriteChannel *c = stage->direct[i];
        // The flag is tested again here because it may have changed since the sprite was
        // registered.
        if (c == nullptr || !(c->stateFlags & kSpriteDirectToStage)) continue;
        const int32_t changed = all && OverlapsDirty(stage, c->boundingRect) ? 1 : 0;
        DrawDirectSpriteOnWindow(c, changed);
    }
    stage->directCount = 0;
}

} // namespace

// ---- the offscreen and the stage's settings --------------------------------------------

int32_t CreateStageOffscreen(StageBuffer *stage) {
    if (stage == nullptr) return 0;
    EngineMovie *movie = stage->owner;
    // The port goes before the image it draws into, and both pointers are cleared so that the
    // early return below leaves no dead ones behind.
    KvlPortDispose(stage->update.port);
    stage->update.port = nullptr;
    KvlImageDispose(stage->offscreen);
    stage->offscreen = nullptr;
    const int32_t screen = KvlScreenAtPoint(stage->rect.left, stage->rect.top);
    KvlScreen shown{};
    if (KvlGetScreen(screen, &shown) && shown.depth < 8) {
        // Screens of fewer than 256 colours are not drawn on.
        if (movie != nullptr) SetSessionError(movie->session, kErrScreenDepth, {shown.depth});
        InvalidateStage(stage);
        return 0;
    }
    int32_t info[2] = {8, 0};
    GetScreenDepthInfo(info, screen);
    // The image starts at 1 by 1; ResizeStageBuffer gives it the stage's size.
    KvlImage *offscreen = KvlImageNew(1, 1, info[0]);
    KvlPort *port = offscreen != nullptr ? KvlPortNew(offscreen) : nullptr;
    bool ok = port != nullptr && Reserve(&stage->update.rects, kUpdateListFirstCapacity, kUpdateListFirstCapacity);
    if (!ok) {
        // An error already recorded for the session is kept rather than replaced by this one.
        if (movie != nullptr && GetSessionError(movie->session) == 0)
            SetSessionError(movie->session, kErrOffscreenMemory);
        KvlPortDispose(port);
        KvlImageDispose(offscreen);
        FreeList(&stage->update.rects);
    } else {
        if (movie != nullptr) KvlImageAttach(offscreen, movie->palette, movie->colorTable);
        stage->offscreen = offscreen;
        stage->update.owner = stage;
        stage->update.port = port;
        stage->update.bounds = StageRect{0, 0, 1, 1};
        uint8_t colour[4] = {0, 0, 0, 0};
        if (movie != nullptr && movie->record != nullptr) GetMovieStageColor(movie->record, colour);
        std::memcpy(stage->update.stageColour, colour, 4);
        // The colour may be a table index, which StageColourRgb looks up through stage->offscreen,
        // so both the offscreen and the colour bytes must be set before this.
        port->background = StageColourRgb(stage);
        ResetUpdateList(&stage->update, 1);
    }
    // This has to follow the reset above, which empties the list and clears pending.
    InvalidateStage(stage);
    return ok ? 1 : 0;
}

int32_t ResizeStageBuffer(StageBuffer *stage, int32_t shrink) {
    if (stage == nullptr) return 0;
    int32_t w = stage->rect.right - stage->rect.left, h = stage->rect.bottom - stage->rect.top;
    // An empty stage or a request to shrink keeps a 1 by 1 image rather than none.
    if (w <= 0 || h <= 0 || shrink) w = h = 1;
    // The call repeats itself once at most, because a successful creation leaves an offscreen in
    // place.
    if (stage->offscreen == nullptr) return CreateStageOffscreen(stage) ? ResizeStageBuffer(stage, shrink) : 0;
    if (stage->offscreen->width == w && stage->offscreen->height == h) return 1;
    if (!KvlImageResize(stage->offscreen, w, h)) {
        EngineMovie *movie = stage->owner;
        if (movie != nullptr) SetSessionError(movie->session, kErrOffscreenMemory);
        return 0;
    }
    if (stage->update.port != nullptr) KvlPortSetImage(stage->update.port, stage->offscreen);
    // The bounds must be set before InvalidateStage, which adds them as the rect to redraw. The
    // reset first drops rects that were clipped to the old size.
    stage->update.bounds = StageRect{0, 0, w, h};
    ResetUpdateList(&stage->update, 0);
    InvalidateStage(stage);
    return 1;
}

void SetStageRect(StageBuffer *stage, int32_t width, int32_t height, int32_t left, int32_t top) {
    if (stage == nullptr) return;
    if (KvlWindow *window = WindowOf(stage)) {
        const int32_t ww = window->frame != nullptr ? window->frame->width : 0;
        const int32_t wh = window->frame != nullptr ? window->frame->height : 0;
        // Marks the parts of the window that the stage no longer covers. With a 640 by 480 window
        // and a 500 by 400 stage these are the strip below row 400 and the strip right of column
        // 500.
        if (wh > height) KvlWindowInvalidate(window, KvlRect{0, std::max(height, 0), ww, wh});
        if (ww > width) KvlWindowInvalidate(window, KvlRect{std::max(width, 0), 0, ww, wh});
    }
    // Only the rect changes here; the offscreen follows when ResizeStageBuffer next reads it.
    stage->rect = StageRect{left, top, Clamp32(int64_t{left} + width), Clamp32(int64_t{top} + height)};
}

void SetStageWindow(StageBuffer *stage, SnvWord window) {
    if (stage != nullptr) stage->window = window;
}

void SetStageColor(MovieRecord *record, StageBuffer *stage, const uint8_t colour[4]) {
    if (stage == nullptr || colour == nullptr) return;
    // The bytes are stored first because StageColourRgb works from them.
    std::memcpy(stage->update.stageColour, colour, 4);
    const uint32_t rgb = StageColourRgb(stage);
    if (stage->update.port != nullptr && IsSessionMainMovie(record) && record->player != nullptr &&
        record->player->stage == stage)
        stage->update.port->background = rgb;
    AddUpdateRect(&stage->update, stage->update.bounds, 0);
    if (KvlWindow *window = WindowOf(stage)) KvlWindowSetBackground(window, rgb);
    if (record != nullptr && record->movie != nullptr) PostMovieEvent(record->movie, nullptr, kEventStageColour, 0, 0);
}

uint32_t StageColourRgb(const StageBuffer *stage) {
    if (stage == nullptr) return 0xFFFFFF;
    const uint8_t *c = stage->update.stageColour;
    // With a non-zero fourth byte the first three are the colour itself: 255, 128, 0 gives
    // 0xFF8000. Otherwise the first byte is an index into the offscreen's colour table, or into
    // the movie's when the offscreen has none.
    if (c[3] != 0) return (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
    const KvlColorTable *table = stage->offscreen != nullptr ? stage->offscreen->colorTable : nullptr;
    if (table == nullptr && stage->owner != nullptr) table = stage->owner->colorTable;
    return KvlColorTableRgb(table, c[0]);
}

void FreeStageLists(StageBuffer *stage) {
    if (stage == nullptr) return;
    KvlPortDispose(stage->update.port);
    FreeList(&stage->update.rects);
    FreeList(&stage->update.late);
    FreeList(&stage->dirty);
    KvlDisposePtr(stage->direct);
    // The bounds become empty with the rest, so AddUpdateRect turns rects away until they are set
    // again. The offscreen image is not released here.
    stage->update = StageUpdateList{};
    stage->direct = nullptr;
    stage->directCount = stage->directCapacity = 0;
}

int32_t GetStageScreenDepth(const StageBuffer *stage) {
    int32_t screen = stage != nullptr ? KvlScreenAtPoint(stage->rect.left, stage->rect.top) : 0;
    int32_t info[2] = {8, 0};
    GetScreenDepthInfo(info, screen);
    return info[0];
}

int32_t GetScreenDepthInfo(int32_t out[2], int32_t screen) {
    if (out == nullptr) return 0;
    KvlScreen s{};
    if (!KvlGetScreen(screen, &s) || s.depth < 8) {
        // On failure only out[0] is written, which is why callers set the second word beforehand.
        out[0] = 8;
        return 0;
    }
    out[0] = std::min(s.depth, 32);
    out[1] = screen;
    return 1;
}

// ---- rect lists ----------------------------------------------------------------------------

int32_t AddUpdateRect(StageUpdateList *list, const StageRect &rect, int32_t margin) {
    if (list == nullptr || Empty(rect)) return 0;
    StageRect r;
    if (!Clip(rect, list->bounds, &r)) return 0;
    list->pending = 1;
    if (list->depth > 0) {
        // A pass walks the list: the rect waits for the next one.
        if (!Append(&list->late, r, kUpdateListFirstCapacity)) list->wholeRedraw = 1;
        return 1;
    }
    StageRectList &a = list->rects;
    // The margin widens only the test, not what is stored. With margin 1, a rect spanning 10..20
    // is tested as 9..21, so it meets a neighbour at 0..10 and the two become 0..20.
    const StageRect grown = Grown(r, margin);
    int32_t first = -1;
    for (int32_t i = 0; i < a.count;) {
        if (!Overlap(a.rects[i], grown)) {
            ++i;
            continue;
        }
        if (first < 0) {
            first = i;
            // The first rect that is met takes in the new one and gathers the later ones met. The
            // test stays on the new rect, so a rect that meets only the enlarged union is left
            // separate.
            a.rects[i] = Union(a.rects[i], r);
            ++i;
            continue;
        }
        a.rects[first] = Union(a.rects[first], a.rects[i]);
        // The following rects slide down into place i, so i is not advanced and the one that moved
        // in is tested next.
        std::memmove(a.rects + i, a.rects + i + 1, static_cast<size_t>(a.count - i - 1) * sizeof(StageRect));
        --a.count;
    }
    if (first >= 0) return 1;
    // With the flag set, DrawSprites repaints the full bounds in place of the list.
    if (!Append(&a, r, kUpdateListFirstCapacity)) list->wholeRedraw = 1;
    return 1;
}

void InvalidateStage(StageBuffer *stage) {
    if (stage == nullptr) return;
    AddUpdateRect(&stage->update, stage->update.bounds, 0);
    // The rect above has the offscreen repainted; this flag makes UpdateStage copy the whole of it
    // instead of the single dirty rects.
    stage->wholeStageDirty = 1;
}

void AddStageDirtyRect(StageBuffer *stage, const StageRect &rect) {
    if (stage == nullptr) return;
    StageRect r;
    if (!Clip(rect, stage->update.bounds, &r)) return;
    // Growing by one merges rects that merely touch. The search stops at the first match, so dirty
    // rects may still overlap one another, which only copies some pixels twice.
    const StageRect grown = Grown(r, 1);
    for (int32_t i = 0; i < stage->dirty.count; ++i) {
        if (Overlap(stage->dirty.rects[i], grown)) {
            stage->dirty.rects[i] = Union(stage->dirty.rects[i], r);
            stage->update.drawn = 1;
            return;
        }
    }
    if (!Append(&stage->dirty, r, kUpdateListFirstCapacity)) stage->wholeStageDirty = 1;
    // Without this mark UpdateStage would not copy anything, as it looks at drawn before the dirty
    // list.
    stage->update.drawn = 1;
}

void DirtyRectsBounds(const StageBuffer *stage, StageRect *out) {
    if (out == nullptr) return;
    *out = StageRect{};
    if (stage == nullptr) return;
    bool any = false;
    for (int32_t i = 0; i < stage->dirty.count; ++i) {
        const StageRect &r = stage->dirty.rects[i];
        if (Empty(r)) continue;
        *out = any ? Union(*out, r) : r;
        any = true;
    }
    // With no dirty rect to go by, the answer is the whole stage.
    if (!any) *out = stage->update.bounds;
}

void RegisterDirectSprite(StageBuffer *stage, SpriteChannel *channel) {
    if (stage == nullptr || channel == nullptr) return;
    // A sprite that lies in several update rects is reached once for each, but is to be drawn on
    // the window once.
    for (int32_t i = 0; i < stage->directCount; ++i)
        if (stage->direct[i] == channel) return;
    if (stage->directCount == stage->directCapacity) {
        int32_t want = stage->directCapacity + kDirectListFirstCapacity;
        auto *grown = static_cast<SpriteChannel **>(KvlNewPtr(static_cast<size_t>(want) * sizeof(SpriteChannel *)));
        if (grown == nullptr) return;
        if (stage->directCount > 0)
            std::memcpy(grown, stage->direct, static_cast<size_t>(stage->directCount) * sizeof(SpriteChannel *));
        KvlDisposePtr(stage->direct);
        stage->direct = grown;
        stage->directCapacity = want;
    }
    // The list borrows the channel pointers; RedrawDirectSprites empties it after each update.
    stage->direct[stage->directCount++] = channel;
}

// ---- the pass ------------------------------------------------------------------------------

void ComposeStage(ScorePlayer *player, StageBuffer *stage) {
    if (player == nullptr || stage == nullptr || stage->offscreen == nullptr) return;
    StageUpdateList *list = &stage->update;
    ApplyComposePalette(player, stage);
    // A playing video shows the frame due now.
    RedrawDueVideoSprites(player);
    DrawSprites(player, list);
    // What was drawn now differs from the window.
    StageRectList &a = list->rects;
    if (a.count > 0) {
        // The rects are appended as they are, without merging. They include those of sprites with
        // trails, which DrawSprites added to the list.
        if (Reserve(&stage->dirty, a.count, kUpdateListFirstCapacity)) {
            std::memcpy(stage->dirty.rects + stage->dirty.count, a.rects,
                        static_cast<size_t>(a.count) * sizeof(StageRect));
            stage->dirty.count += a.count;
        } else {
            stage->wholeStageDirty = 1;
        }
    }
    a.count = 0;
    // Rects that arrived during the walk are the next pass's, merged as usual.
    StageRectList late = list->late;
    // The late list is detached before its rects are added. With depth back at 0 they go into the
    // main list, merged, and the array is handed back afterwards for reuse.
    list->late = StageRectList{};
    for (int32_t i = 0; i < late.count; ++i) AddUpdateRect(list, late.rects[i], 0);
    late.count = 0;
    if (list->late.rects == nullptr) list->late = late;
    else FreeList(&late);
}

int32_t DrawSprites(ScorePlayer *player, StageUpdateList *list) {
    if (player == nullptr || list == nullptr || list->port == nullptr) return 0;
    HostPlayer *hp = HostOf(player);
    StageBuffer *stage = list->owner;
    // The host hears of the beginning even when there is nothing to redraw.
    if (auto begin = HostProc<HostDrawBeginProc>(hp, HR_DRAW_BEGIN)) begin(InstanceOf(stage));
    if (!list->pending) return 0;
    if (list->wholeRedraw) {
        // A rect was lost to a failed growth: the whole stage stands in for it.
        list->rects.count = 0;
        list->wholeRedraw = 0;
        if (!Append(&list->rects, list->bounds, kUpdateListFirstCapacity)) return 0;
        if (stage != nullptr) stage->wholeStageDirty = 1;
    }
    const bool background = HostProc<HostDrawBackgroundProc>(hp, HR_DRAW_BACKGROUND) != nullptr;
    // While depth is above 0, AddUpdateRect puts new rects on the late list, so the array being
    // walked does not move or change under the loop.
    ++list->depth;
    // The walk covers the rects there were when it began; rects a draw adds
    // meanwhile go to the late list and are drawn by the next pass.
    const int32_t walk = list->rects.count;
    for (int32_t i = 0; i < walk; ++i) {
        const StageRect r = list->rects.rects[i];
        RedrawRect(player, list, r, background);
        CallDrawRect(hp, stage, r, 1);
    }
    // Sprites with trails paint again over what is there, with no erase.
    const DrawOrderList &order = player->drawOrder;
    const uint32_t trailsState = kSpriteActive | kSpritePrepared | kSpriteTrails;
    for (int32_t i = 0; i < order.count; ++i) {
        SpriteChannel *c = ChannelAt(player, order.entries[i].channelIndex);
        if (c == nullptr || c->drawKind == 0 || (c->stateFlags & trailsState) != trailsState) continue;
        // The sprite is painted in full, not just within the update rects, so its whole area is
        // added below to reach the window. It goes straight into rects because AddUpdateRect would
        // put it on the late list and cause another pass.
        DrawSprite(player, list->port, c, c->boundingRect);
        StageRect b;
        if (Clip(c->boundingRect, list->bounds, &b) && !Append(&list->rects, b, kUpdateListFirstCapacity) &&
            stage != nullptr)
            stage->wholeStageDirty = 1;
    }
    if (HostProc<HostDrawRectProc>(hp, HR_DRAW_RECT) != nullptr)
        for (int32_t i = 0; i < list->rects.count; ++i) CallDrawRect(hp, stage, list->rects.rects[i], 0);
    --list->depth;
    // Rects that came in during the walk keep the list pending, so the next pass does not return
    // early.
    list->pending = list->late.count > 0 || list->wholeRedraw ? 1 : 0;
    list->neverDrawn = 0;
    list->drawn = 1;
    return 1;
}

void DrawSpritesInRect(ScorePlayer *player, int32_t start, StageUpdateList *list, const StageRect &rect) {
    if (player == nullptr || list == nullptr) return;
    StageRect r = rect;
    // An empty clipRect stands for no clip at all.
    if (!Empty(player->clipRect) && !Clip(r, player->clipRect, &r)) return;
    ClipState state(list->port, r);
    if (!state.open) return;
    const DrawOrderList &order = player->drawOrder;
    // With a start given, channels are passed over until that one is met in the draw order; it and
    // those above it are drawn.
    bool started = start == 0;
    for (int32_t i = 0; i < order.count; ++i) {
        SpriteChannel *c = ChannelAt(player, order.entries[i].channelIndex);
        if (c == nullptr) continue;
        if (!started) {
            if (c->channelIndex + 1 != start) continue;
            started = true;
        }
        if (!Drawable(c)) continue;
        if (c->drawKind == kDrawKindFilmLoop || c->drawKind == kDrawKindMovie) {
            // A nested player draws only inside its clip: one clear of the
            // rect is passed over without a drawing state of its own.
            ScorePlayer *nested = NestedPlayerOf(c);
            if (nested != nullptr && (Empty(nested->clipRect) || Overlap(nested->clipRect, r)))
                DrawSpritesInRect(nested, 0, list, r);
            continue;
        }
        if (Overlap(c->boundingRect, r)) DrawSprite(player, list->port, c, r);
    }
}

void DrawSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *c, const StageRect &rect) {
    (void)rect;
    if (player == nullptr || port == nullptr || !Drawable(c)) return;
    // This is tested before the direct-to-stage case, so a direct sprite without its media still
    // shows a placeholder in the offscreen.
    if (!(c->stateFlags & kSpriteMediaReady)) {
        DrawSpritePlaceholder(player, port, c);
        return;
    }
    if ((c->drawKind == kDrawKindVideo || c->drawKind == kDrawKindAnnex) && (c->stateFlags & kSpriteDirectToStage)) {
        // The sprite goes on the list of the stage's owner, so one inside a nested player is still
        // reached by that stage's UpdateStage.
        RegisterDirectSprite(StageOfPlayer(player), c);
        return;
    }
    DrawSpriteOfKind(player, port, c);
}

void UpdateStage(ScorePlayer *player, StageBuffer *stage) {
    if (stage == nullptr) return;
    StageUpdateList *list = &stage->update;
    if (list->drawn) {
        if (!stage->wholeStageDirty) CopyDirtyToWindow(stage);
        else CopyWholeStage(player, stage, list->bounds, 0);
        list->drawn = 0;
        // This runs after the copy, so direct sprites end up above it, and before the dirty list
        // is emptied, because OverlapsDirty reads that list.
        RedrawDirectSprites(stage, 1);
        stage->wholeStageDirty = 0;
    } else {
        RedrawDirectSprites(stage, 0);
    }
    stage->dirty.count = 0;
}

void CopyWholeStage(ScorePlayer *player, StageBuffer *stage, const StageRect &rect, int32_t flag) {
    (void)flag; // the headless window copy has a single way of copying
    KvlWindow *window = WindowOf(stage);
    if (window == nullptr) return;
    KvlRegion *region = KvlRegionNewRect(ToKvl(rect));
    if (region == nullptr) return;
    if (player != nullptr && player->channels != nullptr)
        for (int32_t i = 0; i < player->channelRecords; ++i) {
            const SpriteChannel &c = player->channels[i];
            // The areas of active direct sprites are cut out, since the offscreen does not hold
            // their picture and copying there would paint over them.
            if ((c.stateFlags & (kSpriteActive | kSpriteDirectToStage)) == (kSpriteActive | kSpriteDirectToStage))
                KvlRegionSubtractRect(region, region, ToKvl(c.boundingRect));
        }
    KvlWindowCopyRegion(window, stage->offscreen, region);
    KvlRegionDispose(region);
}

void RefreshStageWindow(ScorePlayer *player, StageBuffer *stage) {
    KvlWindow *window = WindowOf(stage);
    if (window == nullptr) return;
    // Until a first pass has drawn, the offscreen holds no picture worth copying, so the window is
    // asked for a repaint instead.
    if (stage->update.neverDrawn) {
        KvlWindowRequestRepaint(window);
        return;
    }
    CopyWholeStage(player, stage, stage->update.bounds, 1);
    if (player != nullptr && player->channels != nullptr)
        for (int32_t i = 0; i < player->channelRecords; ++i) {
            SpriteChannel *c = &player->channels[i];
            // The copy left these areas out, so each such sprite draws itself again and is told
            // that it changed.
            if ((c->stateFlags & (kSpriteActive | kSpriteDirectToStage)) == (kSpriteActive | kSpriteDirectToStage))
                DrawDirectSpriteOnWindow(c, 1);
        }
}
