// The stage buffer's draw pass: sprite changes add rects to the update list;
// composing the stage redraws the sprites over those rects into the
// offscreen, in draw order, and moves the rects to the dirty list; updating
// the stage copies the dirty rects (or the whole stage) to the window. The
// host's stage-drawing callbacks are called around every pass.
//
// Rects that a draw adds while a pass walks the list are not drawn in that
// walk: they are kept and merged into the next pass. The lists grow by
// doubling; when a list cannot grow, the whole stage is redrawn (or copied)
// instead of dropping a rect.
//
// A stage window word that is not zero names a window of the support
// library's window layer (KvlWindow); a word the layer did not make is never
// drawn into.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct ScorePlayer;
struct SpriteChannel;
struct KvlPort;

enum : int32_t {
    kUpdateListFirstCapacity = 100,
    kDirectListFirstCapacity = 10,
};

// ---- the offscreen and the stage's settings ---------------------------------------
// Makes a 1 x 1 offscreen (dropping an old one) with the movie's palette and
// colour table, its port, and the update list over it; takes the stage
// colour from the movie. Records -413 when memory is short (unless an error
// is recorded already). The whole stage is invalidated in every case.
int32_t CreateStageOffscreen(StageBuffer *stage);
// The offscreen takes the stage's size (1 x 1 when a side is 0 or when
// shrinking); the same size does nothing. On a change the update list is
// reset and the whole stage invalidated; -413 on failure.
int32_t ResizeStageBuffer(StageBuffer *stage, int32_t shrink);
// Stores the stage rect; a window larger than the new size has the bands it
// no longer covers invalidated.
void SetStageRect(StageBuffer *stage, int32_t width, int32_t height, int32_t left, int32_t top);
void SetStageWindow(StageBuffer *stage, SnvWord window);
// The stage colour {index or red, green, blue, RGB flag}: the update list
// keeps it, the offscreen's background follows for the session's main movie,
// the whole stage is invalidated and movie event 7 posted.
void SetStageColor(MovieRecord *record, StageBuffer *stage, const uint8_t colour[4]);
// The stage colour as 0xRRGGBB (palette indexes through the movie's table).
uint32_t StageColourRgb(const StageBuffer *stage);
// Frees the lists (the offscreen and the record are the stage buffer's).
void FreeStageLists(StageBuffer *stage);
// The depth of the screen that shows the stage (the main screen without a
// buffer); 8 when it cannot be told.
int32_t GetStageScreenDepth(const StageBuffer *stage);
// {depth, image word} of screen n; 0 when it cannot be had or is below 8
// (the depth given is then 8).
int32_t GetScreenDepthInfo(int32_t out[2], int32_t screen);

// ---- rect lists ---------------------------------------------------------------------
// Adds the rect, clipped to the list's bounds, merging it with the entries
// it overlaps (grown by the margin) unless a pass is walking the list.
int32_t AddUpdateRect(StageUpdateList *list, const StageRect &rect, int32_t margin);
void InvalidateStage(StageBuffer *stage);
// The host's invalidation: clipped to the stage, merged with the first dirty
// rect it meets within one pixel, else appended.
void AddStageDirtyRect(StageBuffer *stage, const StageRect &rect);
void DirtyRectsBounds(const StageBuffer *stage, StageRect *out);
// Channels drawn straight onto the window during the pass (each once).
void RegisterDirectSprite(StageBuffer *stage, SpriteChannel *channel);

// ---- the pass ------------------------------------------------------------------------
void ComposeStage(ScorePlayer *player, StageBuffer *stage);
int32_t DrawSprites(ScorePlayer *player, StageUpdateList *list);
void DrawSpritesInRect(ScorePlayer *player, int32_t start, StageUpdateList *list, const StageRect &rect);
void DrawSprite(ScorePlayer *player, KvlPort *port, SpriteChannel *channel, const StageRect &rect);
void UpdateStage(ScorePlayer *player, StageBuffer *stage);
void CopyWholeStage(ScorePlayer *player, StageBuffer *stage, const StageRect &rect, int32_t flag);
void RefreshStageWindow(ScorePlayer *player, StageBuffer *stage);
