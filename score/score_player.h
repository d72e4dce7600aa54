// The score player as a movie record makes and disposes it: set-up, the
// stage it draws on, the start of its frame stepping, its view rects and the
// player that owns the stage window for it. Score data, channels and the
// frame-step machine grow from here.
#pragma once

#include "chunkfile/movie_chunks.h"
#include "core/engine.h"

enum : uint32_t {
    kPlayerPaused = 0x4,
    kPlayerReady = 0x8,
    kPlayerHasStage = 0x20,
};
struct ScorePlayer {
    MovieRecord *record; // first: the context stack walks from here
    uint32_t flags;
    int32_t opened; // set by the movie record that made it
    EngineSession *session;
    StageBuffer *stage;
    ScorePlayer *parent; // the sprite's player for a nested one
    int32_t tempo;       // default tempo of the frame buffer, 0 none
    int32_t tempoScale;  // 256 normal
    int32_t firstChannel, lastChannel;
    int32_t stepState, stepPhase, stepRunning;
    int32_t viewOn; // the view rects below are in use
    StageRect viewSource, viewDest;
    FrameDurationTable durations; // read from the movie's QVtc chunk
};


int32_t InitScorePlayer(ScorePlayer *player, MovieRecord *record);
// Tells the movie's stage context that the player goes and lets go of what
// the player holds; the block itself is the caller's to free.
void DisposeScorePlayer(ScorePlayer *player);
int32_t AttachPlayerStage(ScorePlayer *player, StageBuffer *stage);
void StartPlayerStepping(ScorePlayer *player);

// 1 and the two rects when the player has a view; 0 otherwise.
int32_t GetPlayerViewRects(const ScorePlayer *player, StageRect *source, StageRect *dest);
// Equal rects turn the view off. Answers 1 when the view changed.
int32_t SetPlayerViewRects(ScorePlayer *player, const StageRect *source, const StageRect *dest);

// The first player up the chain that has a stage, else the root.
ScorePlayer *GetStageOwnerPlayer(ScorePlayer *player);
