// Transitions and palettes of the stage. A frame's transition channel holds
// a built-in transition packed into 32 bits or a transition member's
// reference; the stage runs at most one transition at a time through the
// support layer's transition primitive, from what the window shows to the
// composed offscreen. Palettes: the palette set on the offscreen and the one
// shown in the window, the palette effects (change, fade, cycling), the
// colours of palette members and built-in palettes, and the movie's cache
// of colour tables.
//
// InstallTransitionHooks connects all this to the frame step.
#pragma once

#include <cstdint>

#include "cast/palette_data.h"
#include "score/score_player.h"

#include "platform/palette_effect.h"
#include "platform/transition.h"
#include "snvapi_annex.h"

// ---- transition codes --------------------------------------------------------------
enum : int32_t { kBuiltinTransitions = 52 };

inline bool IsBuiltinTransition(uint32_t value) { return (value & 0x80008000u) == 0x80008000u; }
uint32_t PackTransitionCode(int32_t number, int32_t duration, int32_t chunkSize, int32_t flags);
// Family and variant of built-in transition n (1..52); false outside.
bool BuiltinTransitionEntry(int32_t number, uint32_t *family, int32_t *variant);

// Built-in, or a member reference (member in the high half) whose member is
// a transition member.
bool IsTransitionValue(MovieRecord *record, uint32_t value);
// Built-in, or a member with its built-in flag: drawn by the engine (else an
// Annex transition).
bool IsEngineTransition(MovieRecord *record, uint32_t value);
bool TransitionCoversStage(MovieRecord *record, uint32_t value);
int32_t TransitionNumber(MovieRecord *record, uint32_t value);
int32_t TransitionChunkSize(MovieRecord *record, uint32_t value);
uint32_t TransitionDurationMs(MovieRecord *record, uint32_t value);

// ---- the stage's effects -------------------------------------------------------------
// A running Annex transition: its actor, the two images it is handed (the
// window's content and the offscreen), the parameters {chunk size,
// duration in ms, 1, elapsed ms, 0} and the changing rect.
struct AnnexTransition {
    ScorePlayer *player;
    StageBuffer *stage;
    uint32_t start;    // ms
    uint32_t nextStep; // elapsed ms
    void *actor;
    KvlImage *before, *after;
    uint32_t parameters[5];
    SnvRect rect;
    int32_t running, finished;
};
struct StageEffects {
    KvlTransitionRequest request;
    CastMember *member; // the transition member in use, held with a use
    uint32_t memberRef;
    AnnexTransition *annex;
    KvlPaletteEffect palette;
};
// The stage's record, made on first use; null when memory is short.
StageEffects *StageEffectsOf(StageBuffer *stage);
// Ends what runs and frees the record (the stage buffer's close calls it).
void DisposeStageEffects(StageBuffer *stage);

// How this unit reaches the stage's window and dirty rectangles, which the
// draw pass owns. Without hooks: no window (nothing can be shown, so no
// transition starts and the frame shows at once), no dirty rectangles (the
// whole stage changes), and the stage update is the score player's.
struct StageWindowHooks {
    KvlWindow *(*window)(StageBuffer *stage);
    // The union of the dirty rectangles; false when there are none.
    bool (*dirtyBounds)(StageBuffer *stage, KvlRect *out);
    void (*clearDirty)(StageBuffer *stage);
    void (*updateStage)(ScorePlayer *player, StageBuffer *stage);
};
void SetStageWindowHooks(const StageWindowHooks *hooks);

// ---- transitions ---------------------------------------------------------------------
// The chunk count of the started transition; 0 when none started (the frame
// is then shown without one).
int32_t StartTransition(ScorePlayer *player, uint32_t value);
int32_t StepTransition(StageBuffer *stage); // 1 while more steps remain
void EndTransition(StageBuffer *stage);
// The time per chunk of the running transition.
uint32_t TransitionChunkMs(StageBuffer *stage);

// ---- palettes ------------------------------------------------------------------------
int32_t SetOffscreenPalette(ScorePlayer *player, StageBuffer *stage, uint32_t ref);
// 1 when the window's palette changed (movie event 17 posted).
int32_t ChangeStagePalette(ScorePlayer *player, StageBuffer *stage, uint32_t ref);
void ApplyMoviePalette(ScorePlayer *player, StageBuffer *stage);
// What a compose of the main stage does first: the movie's palette in force
// goes to the stage; while the frame has a palette effect set or one runs,
// only to the offscreen (the effect shows it on the window).
void ApplyComposePalette(ScorePlayer *player, StageBuffer *stage);
void StartPaletteEffect(ScorePlayer *player, StageBuffer *stage, int32_t kind, uint32_t ref, int32_t steps,
                        int32_t first, int32_t last, int32_t backAndForth, int32_t cycles, uint8_t red, uint8_t green,
                        uint8_t blue);
int32_t StepPaletteEffect(ScorePlayer *player, StageBuffer *stage);
int32_t PaletteEffectPhase(StageBuffer *stage);
void ApplyStagePaletteToWindow(ScorePlayer *player, StageBuffer *stage);

// The colours of a palette reference (a movie member reference; a negative
// member names a built-in palette) at a depth. 1/0.
int32_t GetPaletteColors(ScorePlayer *player, uint32_t ref, PaletteColors *out, int32_t depth);
int32_t GetPaletteColorsForDepth(ScorePlayer *player, uint32_t ref, PaletteColors *out);
// A colour table of the palette for the depth (the movie keeps it in its
// cache; the caller does not free it). Null with -122 recorded when none.
KvlColorTable *GetPaletteColorTable(ScorePlayer *player, uint32_t ref, int32_t depth);
void FreePaletteTableCache(MovieRecord *record);
// Drops the cached tables of one palette (its colours changed).
void ForgetPaletteTables(MovieRecord *record, uint32_t ref);

// The colours of a palette member; the palette member unit may install its
// own. The default takes the member's colour table, read from its CLUT
// chunk when it is not in memory.
typedef bool (*PaletteMemberColorsProc)(ScorePlayer *player, CastMember *member, PaletteColors *out);
void SetPaletteMemberColorsProc(PaletteMemberColorsProc proc);

// Installs the transition and palette hooks of the frame step.
void InstallTransitionHooks(void);
