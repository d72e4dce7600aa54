/*
 * Draws and removes a trail of outlines between two sprites' rectangles on the stage's update
 * port. ZoomBoxBetweenSprites looks up both rectangles, then walks the sixteen entries of
 * ZoomBoxOrder and inverts the outline ZoomBoxOutline computes for each. The sign of an entry
 * needs no branch: a second inversion undoes the first, so the pixels end as they began.
 */
#include "parlo/player/zoom_box.h"

#include "core/base/engine.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_props.h"
#include "score/score_player.h"

#include "platform/gfx.h"
#include "platform/region.h"

RectRecord ZoomBoxOutline(const RectRecord &from, const RectRecord &to, int32_t k) {
    // The division truncates before the multiplication, so the steps are equal whole pixels: from
    // 0 to 100 each is 12, and outline 8 stands at 96.
    auto step = [k](int32_t a, int32_t b) { return a + static_cast<int32_t>((int64_t{b} - a) / 8 * k); };
    return RectRecord{step(from.top, to.top), step(from.left, to.left), step(from.bottom, to.bottom),
                      step(from.right, to.right)};
}

const int8_t *ZoomBoxOrder(void) {
    static const int8_t kOrder[16] = {1, 2, 3, 4, -1, 5, -2, 6, -3, 7, -4, 8, -5, -6, -7, -8};
    return kOrder;
}

namespace {

// Four inverted one-pixel lines along the rectangle's edges.
void InvertOutline(KvlPort *port, const RectRecord &r) {
    if (port == nullptr || r.right <= r.left || r.bottom <= r.top) return;
    KvlInvertRect(port, KvlRect{r.left, r.top, r.right, r.top + 1});
    if (r.bottom - 1 > r.top) KvlInvertRect(port, KvlRect{r.left, r.bottom - 1, r.right, r.bottom});
    if (r.bottom - 1 > r.top + 1) {
        // The sides skip the corner rows, which a second inversion would restore.
        KvlInvertRect(port, KvlRect{r.left, r.top + 1, r.left + 1, r.bottom - 1});
        if (r.right - 1 > r.left) KvlInvertRect(port, KvlRect{r.right - 1, r.top + 1, r.right, r.bottom - 1});
    }
}

} // namespace

void ZoomBoxBetweenSprites(ExecContext *context, int32_t from, int32_t to, int32_t delay) {
    (void)delay;
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.player == nullptr || scope.player->stage == nullptr) return;
    RectRecord a{}, b{};
    if (!GetSpriteRect(context, from, &a) || !GetSpriteRect(context, to, &b)) return;
    KvlPort *port = scope.player->stage->update.port;
    const int8_t *order = ZoomBoxOrder();
    for (int32_t i = 0; i < 16; ++i) InvertOutline(port, ZoomBoxOutline(a, b, order[i] < 0 ? -order[i] : order[i]));
}
