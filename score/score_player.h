// The score player: one score played on one stage. It owns the frame buffer
// the score is stepped through, the per-channel bookkeeping, the frame-step
// machine's state (frame_step.h runs it), and offers navigation, loop,
// pause, tempo scale, view rects and their mapping through nested players,
// stage placement, hit testing, the parent chain and the small helpers that
// movie loading shares with it.
//
// Each channel has its SpriteChannel record (score/sprite_setup.h sets them
// up, score/sprite_decode.h fills them from the frame) and stands in the
// player's draw order.
#pragma once

#include "chunkfile/movie_chunks.h"
#include "core/base/engine.h"
#include "score/sprite_channels.h"

struct ScoreFrameBuffer;
struct KvlStream;

enum : uint32_t {
    kPlayerSoundsOnJump = 0x1, // a frame's sounds start when it is read by a jump or refresh
    kPlayerLoop = 0x2,
    kPlayerPaused = 0x4,
    kPlayerReady = 0x8, // exactly when 0x10 and 0x20 are both set
    kPlayerHasScore = 0x10,
    kPlayerHasStage = 0x20,
    kPlayerTrails = 0x40,
};

// Go-to flags of GoToPlayerFrame, ReloadPlayerAtFrame and UpdatePlayerByFlags.
enum : int32_t {
    kGoApplyPalette = 0x400,
    kGoReadFrame = 0x800,
    kGoShowStage = 0x1000,
    kGoNoControlUpdate = 0x2000,
    kGoNoSounds = 0x4000,
};

enum : int32_t {
    kDrawKindLinkedMovie = kDrawKindMovie,
    kBehaviourEntrySize = 24,
    kNoScoreChannels = 1000,
};

// {done, start ms, duration ms}
struct StepTimer {
    uint32_t done;
    uint32_t start;
    uint32_t duration;
};

// The palette effect a frame asks for (kind 0 none, 1 palette change, 2 fade
// out and in, 3 colour cycling).
struct PaletteEffect {
    uint8_t fade;
    uint16_t firstColor, lastColor;
    int32_t cycles;
    uint32_t holdMs;
    int32_t fadeSteps;
    uint32_t cycleMs;
    int32_t speed;
    int16_t frames;
    int32_t kind;
    uint32_t palette;
    int32_t multiFrameRunning;
    int32_t multiFrameStartPending;
    int32_t backAndForth;
};

struct ScorePlayer {
    MovieRecord *record; // first: the context stack walks from here
    uint32_t flags;
    int32_t opened;      // set by the movie record that made it
    int32_t windowOwner; // owns a stage window (the main stage or a movie in a window)
    EngineSession *session;
    ScorePlayer *parent; // the sprite's player for a nested one
    StageBuffer *stage;
    ScoreFrameBuffer *frames;
    int32_t channelCount;
    uint8_t *drawKinds;         // one per channel
    uint8_t *behaviourEntries;  // (count + 1) entries of 20 bytes
    int32_t allChannelsChanged; // the next decode treats every channel as changed
    int32_t firstMoveable, firstEditable, firstAnnex, needsService;
    int32_t requestedFrame; // 0: the next one
    int32_t stepState, stepPhase;
    int32_t stepRunning, abort, hold;
    uint32_t transition;
    uint8_t frameState[8];
    uint32_t sound1, sound2;
    PaletteEffect effect;
    uint32_t frameStart;
    int32_t frameStartTaken;
    int16_t tempoCode;
    uint16_t tempoValue;
    int32_t waitChannel;
    uint32_t frameDuration, waitTime;
    uint32_t rounding; // 0..255
    int32_t savedState;
    uint16_t savedValue;
    int16_t savedCode;
    uint32_t frameScript;
    StepTimer durationTimer, waitTimer, effectTimer, budgetTimer;
    int32_t firstChannel, lastChannel; // 0-based; first > last means none
    FrameDurationTable durations;      // read from the movie's QVtc chunk
    int32_t viewOn;                    // the view rects below are in use
    StageRect viewSource, viewDest;
    uint16_t tempoScale; // 256 normal
    int32_t tempo;       // the movie's default tempo, 0 none
    int32_t inBehaviourCreation, restart, noNavigation;
    uint32_t spriteChanged[2];
    int32_t frameEdited;
    int32_t clickWaitStarted; // the current click wait has shown its cursor
    KvlHandle savedHandle;    // kept for the host (a copy of what it gave), freed with the player
    // Sprite channels: element n - 1 is channel n; the draw order sorts them.
    SpriteChannel *channels;
    int32_t channelRecords; // the length of the channel array
    DrawOrderList drawOrder;
    int32_t trailsSeen, trailsActive; // a decode met trails / some sprite keeps trails
    StageRect clipRect;               // a nested player's clip; empty: none
    // Nested players of film-loop and linked-movie sprites.
    int32_t childPlayer; // plays inside a sprite of its parent
    int32_t nestedMark;  // a linked movie's player: its behaviours run with it as the stage's player
    int32_t newPlayer;   // not stepped by its parent yet
    int32_t running;     // a linked movie that has had startMovie
    int32_t firstStep;   // raised during the first step
    int32_t started;
    int32_t optionWord;                 // the member's option bit, carried for the nested player
    struct ValueEngine *behaviourRoots; // the engine that reaches the behaviour lists as a root, null none
    void *movieObject; // the movie object Annexes are handed, made on first request; one reference held here
};

// ---- lifecycle ---------------------------------------------------------------

int32_t InitScorePlayer(ScorePlayer *player, MovieRecord *record);
int32_t AllocPlayerChannels(ScorePlayer *player);
int32_t AttachPlayerStage(ScorePlayer *player, StageBuffer *stage);
// The player takes the score (also on failure). Null detaches.
int32_t AttachPlayerScore(ScorePlayer *player, KvlHandle score, uint16_t tempo, bool snapshots);
// The player plays the frame buffer a load made (retained); 1/0.
int32_t AdoptPlayerFrames(ScorePlayer *player, ScoreFrameBuffer *frames);
// Tells the movie's stage context that the player goes and lets go of what
// the player holds; the block itself is the caller's to free. Never called
// while a frame step of the player runs (the tick defers a movie's dispose
// to the end of its step).
void DisposeScorePlayer(ScorePlayer *player);
void RemakePlayerChannels(ScorePlayer *player);
void ResetPlayerChannels(ScorePlayer *player);
void ClearPlayerChannels(ScorePlayer *player);
void EndPlayerBehaviours(ScorePlayer *player, int32_t nested);
bool PlayerReady(const ScorePlayer *player);

// ---- navigation (0 when the player is not ready) ----------------------------

int32_t GetPlayerFrame(const ScorePlayer *player);
int32_t GetPlayerFrameCount(const ScorePlayer *player);
void SetPlayerNextFrame(ScorePlayer *player, int32_t frame);
int32_t GetPlayerNextFrame(const ScorePlayer *player);
int32_t AdvancePlayerFrame(ScorePlayer *player);
int32_t StepPlayerToNextFrame(ScorePlayer *player);
int32_t StepPlayerScore(ScorePlayer *player);
int32_t SeekPlayerToFrame(ScorePlayer *player, int32_t frame);
int32_t GoToPlayerFrameNow(ScorePlayer *player, int32_t frame);
void ReadFrameIntoPlayer(ScorePlayer *player, int32_t withSounds);
void RefreshPlayerChannels(ScorePlayer *player);
int32_t GoToPlayerFrame(ScorePlayer *player, int32_t frame, int32_t flags);
int32_t ReloadPlayerAtFrame(ScorePlayer *player, int32_t flags, int32_t frame);
int32_t UpdatePlayerByFlags(ScorePlayer *player, int32_t flags);
// Whether the channels hold frame n (below 1: 1) just as the score gives it:
// the score stands on it, the channels were set up from it, nothing edited it
// since, and no channel is under script control.
int32_t PlayerHoldsFrame(const ScorePlayer *player, int32_t frame);
// The reload for a frame the channels hold: the frame step starts afresh and
// the frame is read again, but the sprites stay as they are set up, so no
// behaviour ends or begins and no linked movie stops or starts again.
// 0 (nothing done) when the channels do not hold the current frame.
int32_t RestartPlayerAtHeldFrame(ScorePlayer *player, int32_t flags);
void SetPlayerLoop(ScorePlayer *player, int32_t on);
int32_t GetPlayerLoop(const ScorePlayer *player);
void SetPlayerTempoScale(ScorePlayer *player, int32_t scale);
int32_t GetPlayerTempoScale(const ScorePlayer *player);
int32_t SetPlayerPaused(ScorePlayer *player, int32_t on);
int32_t IsMemberOnStage(ScorePlayer *player, uint32_t ref);

// ---- stage -------------------------------------------------------------------

void InvalidatePlayerStage(ScorePlayer *player);
void ComposeAndShowStage(ScorePlayer *player);
int32_t RefreshPlayerStage(ScorePlayer *player);
void UpdatePlayerStage(ScorePlayer *player, int32_t arg);
void UpdateSpriteControlsTree(ScorePlayer *player, int32_t arg);
void IdleVideoSprites(ScorePlayer *player);
int32_t SetPlayerStageRect(ScorePlayer *player, const StageRect *rect, int32_t moveWindow);
int32_t GetPlayerStageRect(const ScorePlayer *player, StageRect *rect);
int32_t GetPlayerMovieRect(const ScorePlayer *player, StageRect *rect);
int32_t PlaceStageOnScreens(ScorePlayer *player, int32_t moveWindow);
// The hit sprite's 0-based channel, -1 when none.
int32_t FindTopSpriteAtPoint(ScorePlayer *player, int32_t x, int32_t y, ScorePlayer **hitPlayer, int32_t *channel,
                             uint32_t flags);
// The hit sprite's channel from 1 and its member (0 for a shape), 0 when none.
int32_t FindMemberAtPoint(ScorePlayer *player, int32_t x, int32_t y, uint32_t *member, int32_t *channel);
int32_t SendAnnexSpriteMessage(ScorePlayer *player, int32_t code, intptr_t arg);
// The sound-disabled flag to every shown, active sprite of the player and
// its nested players (only Annex sprites act on it).
void PassSoundDisabledToSprites(ScorePlayer *player, int32_t disabled);
void GetPlayerFrameInfo(const ScorePlayer *player, int32_t out[5]);
uint32_t GetStagePaletteRef(ScorePlayer *player);
// The palette in force for the record's movie, as a movie-relative reference.
uint32_t MovieCurrentPaletteRef(MovieRecord *record);
// 1 when the record's navigation byte is set and its player is not paused.
int32_t MovieNavPending(const MovieRecord *record);

// ---- view rects --------------------------------------------------------------

// 1 and the two rects when the player has a view; 0 otherwise.
int32_t GetPlayerViewRects(const ScorePlayer *player, StageRect *source, StageRect *dest);
void CopyPlayerViewRects(const ScorePlayer *player, StageRect *source, StageRect *dest);
// Equal rects turn the view off. Answers 1 when the view changed.
int32_t SetPlayerViewRects(ScorePlayer *player, const StageRect *source, const StageRect *dest);
// From the nested player's coordinates towards the stage's: root first, or
// the player first (the Up forms).
void MapRectThroughViews(const ScorePlayer *player, StageRect *rect);
void MapRectUpThroughViews(const ScorePlayer *player, StageRect *rect);
void MapQuadThroughViews(const ScorePlayer *player, StagePoint quad[4]);
void MapQuadUpThroughViews(const ScorePlayer *player, StagePoint quad[4]);
void ScaleSizeThroughViews(const ScorePlayer *player, int32_t *width, int32_t *height);
// A stage point moved by the view offset of the stage context's current
// player and of each player it nests in; unchanged for a null context.
StagePoint StagePointToPlayer(const StageContext *stage, StagePoint point);

// ---- parent chain ------------------------------------------------------------

// Each slot of the stage context (the current player, the stage's owner,
// those under the mouse and the roll-over) that names the player names the
// movie's own player instead (the current one) or nothing.
void ForgetStagePlayer(StageContext *stage, ScorePlayer *player);

// The first player up the chain that owns a stage window, else the root.
ScorePlayer *GetStageOwnerPlayer(ScorePlayer *player);
ScorePlayer *GetRootPlayer(ScorePlayer *player);
int32_t IsMainStagePlayer(const ScorePlayer *player);
int32_t GetPlayerDepth(const ScorePlayer *player);
int32_t IsPlayerNavPending(const ScorePlayer *player);

// ---- helpers of movie loading --------------------------------------------------

// Status 0 -> 1; 3 -> -116, 7 -> -429 (naming the chunk), any other -> -122; 0.
int32_t ReportStatusAsSessionError(EngineSession *session, int32_t status, uint32_t tag, int32_t id);
// The whole stream copied into a new memory stream at position 0; the old
// stream is closed in every case. Null on failure.
KvlStream *CopyStreamToMemory(KvlStream **stream, uint32_t sizeHint);
