/*
 * Handles the events that concern a stage's window and answers what transitions ask about that
 * window. StageWindowEvent is the way in: it drops events meant for other windows, picks a handler
 * by type, and reports both consumption and the handler's answer. Handlers that redraw reach the
 * player through the stage's movie record and do without it when there is none. The transition
 * hooks share the dirty list of StageBuffer, which one reads for its bounds and another empties by
 * setting its count to zero.
 */
#include "score/stage_window.h"

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "score/draw_pass.h"
#include "score/field_editing_hooks.h"
#include "score/score_player.h"
#include "score/stage_buffer.h"
#include "score/text_sprites.h"
#include "score/transitions.h"

#include "platform/screen.h"
#include "platform/ui.h"

namespace {

constexpr int32_t kEventMouseDown = 2;
constexpr int32_t kEventKeyDown = 10;
constexpr int32_t kEventMovieWindowShown = 32; // the movie event of a movie window's own window
constexpr int32_t kAnnexResize = 20;

StageInWindowProc g_inWindow = nullptr;

// The stored window word can outlast the window it names, so it is checked before use. Callers get
// null alike for no stage, no window and a window that is no longer live.
KvlWindow *LiveWindow(StageBuffer *stage) {
    if (stage == nullptr || stage->window == 0) return nullptr;
    auto *window = reinterpret_cast<KvlWindow *>(stage->window);
    return KvlWindowIsLive(window) ? window : nullptr;
}

bool Empty(const StageRect &r) { return r.right <= r.left || r.bottom <= r.top; }

// ---- the transitions' view of the stage --------------------------------------------------

KvlWindow *HookWindow(StageBuffer *stage) { return LiveWindow(stage); }

// Gives the union of the nonempty dirty rectangles and writes *out only when there is one. For {0,
// 0, 10, 10} and {5, 5, 20, 8} the answer is {0, 0, 20, 10}.
bool HookDirtyBounds(StageBuffer *stage, KvlRect *out) {
    if (stage == nullptr || out == nullptr || stage->dirty.count == 0) return false;
    StageRect b{};
    bool any = false;
    for (int32_t i = 0; i < stage->dirty.count; ++i) {
        const StageRect &r = stage->dirty.rects[i];
        if (Empty(r)) continue;
        // The first nonempty rectangle starts the union; starting from the zeroed b would stretch
        // the result to the origin.
        if (!any) b = r;
        else
            b = StageRect{r.left < b.left ? r.left : b.left, r.top < b.top ? r.top : b.top,
                          r.right > b.right ? r.right : b.right, r.bottom > b.bottom ? r.bottom : b.bottom};
        any = true;
    }
    if (any) *out = KvlRect{b.left, b.top, b.right, b.bottom};
    return any;
}

// The transition brings the composed frame to the window: what differed
// from it no longer does.
void HookClearDirty(StageBuffer *stage) {
    if (stage != nullptr) stage->dirty.count = 0;
}

void HookUpdateStage(ScorePlayer *player, StageBuffer *stage) { UpdateStage(player, stage); }

// ---- the events -------------------------------------------------------------------------------

ScorePlayer *PlayerOfStage(StageContext *stage) {
    EngineMovie *movie = stage != nullptr ? stage->movie : nullptr;
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}

// A click or a key on the stage: it ends the score's wait for one.
void Clicked(StageContext *stage) {
    // The click is recorded in the movie even when no wait was pending; the cursor changes only
    // when a wait really ends.
    EngineMovie *movie = stage->movie;
    if (movie->record != nullptr && movie->record->waitForClick) {
        movie->record->waitForClick = 0;
        KvlSetCursor(kKvlCursorArrow); // the wait's cursor (or a busy one) goes
    }
    movie->clicked = 1;
}

int32_t FieldEditing(StageContext *stage, const HostEvent *event) {
    // Switching the editing off ends what is being typed; switching it on
    // lets the next click start editing again.
    if (event->word[HE_KEY_CODE] == 0) {
        const FieldEditingHooks *fields = GetFieldEditingHooks();
        if (fields != nullptr && fields->endEdit != nullptr) fields->endEdit(stage, 1);
    }
    return 1;
}

int32_t WindowShown(StageContext *stage, const HostEvent *event) {
    EngineMovie *movie = stage->movie;
    // Without the installed query, for a stage that is not in a window, or before an offscreen
    // exists, the event stays unconsumed.
    if (g_inWindow == nullptr || !g_inWindow(stage) || movie->stage.offscreen == nullptr) return 0;
    ScorePlayer *player = PlayerOfStage(stage);
    // The movie's own window only posts a movie event here. Another window coming up makes the
    // whole stage be composed and shown again.
    if (event->word[HE_WINDOW] == movie->stage.window) {
        PostMovieEvent(movie, nullptr, kEventMovieWindowShown, 0, 0);
    } else if (player != nullptr) {
        InvalidatePlayerStage(player);
        ComposeAndShowStage(player);
    }
    return 1;
}

int32_t ScreensChanged(StageContext *stage, const HostEvent *event) {
    EngineMovie *movie = stage->movie;
    StageBuffer *buffer = &movie->stage;
    ScorePlayer *player = PlayerOfStage(stage);
    if (buffer->offscreen != nullptr) {
        // The window's top left corner decides which screen counts; without a live window the
        // stage rect's corner stands in for it.
        KvlWindow *window = LiveWindow(buffer);
        const int32_t screen = window != nullptr ? KvlScreenAtPoint(window->left, window->top)
                                                 : KvlScreenAtPoint(buffer->rect.left, buffer->rect.top);
        // The second answer: the screen no longer has the offscreen's depth.
        int32_t depth[2] = {8, 0};
        GetScreenDepthInfo(depth, screen);
        const bool depthChanged = depth[0] != buffer->offscreen->depth;
        // The offscreen is left alone unless the event names this stage's screen or the depth
        // differs. A new offscreen has to exist before the resizes and the composing that follow
        // work on it.
        if (screen == static_cast<int32_t>(event->word[HE_KEY_CODE]) || depthChanged) {
            if (depthChanged) CreateStageOffscreen(buffer); // the offscreen takes the new screen's depth
            ResizeStageBuffer(buffer, 1);
            if (player != nullptr) SendAnnexSpriteMessage(player, kAnnexResize, 0);
            ResizeStageBuffer(buffer, 0);
            if (player != nullptr) SendAnnexSpriteMessage(player, kAnnexResize, 0);
            InvalidateStage(buffer);
            if (player != nullptr) ComposeStage(player, buffer);
        }
    }
    // The palette is forgotten and set again even when the offscreen was kept, because this part
    // stands outside the rebuild.
    ResetStagePalette(buffer);
    if (player != nullptr && movie->record != nullptr)
        ChangeStagePalette(player, buffer, MovieCurrentPaletteRef(movie->record));
    return 1;
}

} // namespace

int32_t StageWindowEvent(StageContext *stage, const HostEvent *event, int32_t *handled) {
    if (handled != nullptr) *handled = 0;
    if (stage == nullptr || event == nullptr || stage->movie == nullptr) return 0;
    EngineMovie *movie = stage->movie;
    const int32_t type = static_cast<int32_t>(event->word[HE_TYPE]);
    // These two types skip the window test: WindowShown compares the windows itself, and a change
    // of screens concerns the stage whichever window the event names.
    if (type != kStageEventWindowShown && type != kStageEventScreens && event->word[HE_WINDOW] != movie->stage.window)
        return 0;
    int32_t answer = 0;
    int32_t consumed = 0;
    switch (type) {
    case kEventMouseDown:
    case kEventKeyDown: Clicked(stage); break; // the event goes on to the stage's scripts
    case kStageEventFieldEditing: answer = consumed = FieldEditing(stage, event); break;
    case kStageEventControl: answer = consumed = RouteControlEvent(stage, event); break;
    case kStageEventRedraw: {
        ScorePlayer *player = PlayerOfStage(stage);
        // Without a player nothing is consumed, so the window refresh below runs only with a
        // player whose stage refresh answered nonzero.
        answer = consumed = player != nullptr ? RefreshPlayerStage(player) : 0;
        if (consumed) RefreshStageWindow(player, &movie->stage);
        break;
    }
    case kStageEventWindowShown: answer = consumed = WindowShown(stage, event); break;
    case kStageEventWindowOther: answer = consumed = 1; break;
    case kStageEventScreens: answer = consumed = ScreensChanged(stage, event); break;
    default: break;
    }
    if (handled != nullptr) *handled = answer;
    return consumed;
}

void SetStageInWindowQuery(StageInWindowProc proc) { g_inWindow = proc; }

void InstallStageWindowHooks(void) {
    StageWindowHooks hooks{HookWindow, HookDirtyBounds, HookClearDirty, HookUpdateStage};
    SetStageWindowHooks(&hooks);
}
