/*
 * Runs the transitions that bring a new frame to the stage window and the palette changes and
 * effects that go with them. A transition value, packed code or member, is resolved to a family
 * and variant or to an Annex actor, then started, stepped and ended by the frame step through the
 * hooks installed at the bottom. The state lives in a StageEffects record per stage, which holds
 * at most one transition and one palette effect. Two palette refs steer the colours: paletteSet is
 * what the offscreen's table holds, paletteShown what the window was last given. Colour tables
 * made for drawing are cached per movie record.
 */
#include "score/transitions.h"

#include <cstring>
#include <new>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/media_members.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "score/annex_sprite_calls.h"
#include "score/frame_step.h"
#include "score/stage_buffer.h"

#include "platform/clock.h"
#include "platform/screen.h"

namespace {

enum : int32_t {
    kEventPalette = 17,
    // A packed transition code counts its duration in quarters of a second, so a byte of 4 means
    // 1000 ms and the longest, 255, means 63750 ms.
    kMsPerQuarter = 250,
    // The palette GetPaletteColorTable falls back to when the one asked for gives no table.
    kSystemPalette = -102,
    kTagCLUT = 0x434C5554, // 'CLUT'
};

// What the platform needs to draw a numbered transition. The same variant number means different
// things in different families, so the two fields are only useful together.
struct BuiltinEntry {
    uint32_t family;
    int32_t variant;
};

// Entry n - 1 for transition number n.
constexpr BuiltinEntry kBuiltins[kBuiltinTransitions] = {
    {kKvlTransWipe, 2},       {kKvlTransWipe, 1},        {kKvlTransWipe, 8},        {kKvlTransWipe, 4},
    {kKvlTransCentreOut, 3},  {kKvlTransEdgesIn, 3},     {kKvlTransCentreOut, 12},  {kKvlTransEdgesIn, 12},
    {kKvlTransCentreOut, 15}, {kKvlTransEdgesIn, 15},    {kKvlTransPush, 1},        {kKvlTransPush, 2},
    {kKvlTransPush, 8},       {kKvlTransPush, 4},        {kKvlTransReveal, 4},      {kKvlTransReveal, 6},
    {kKvlTransReveal, 2},     {kKvlTransReveal, 10},     {kKvlTransReveal, 8},      {kKvlTransReveal, 9},
    {kKvlTransReveal, 1},     {kKvlTransReveal, 5},      {kKvlTransDissolve, 512},  {kKvlTransBoxes, 128},
    {kKvlTransBoxes, 64},     {kKvlTransDissolve, 1280}, {kKvlTransRandomLines, 3}, {kKvlTransRandomLines, 12},
    {kKvlTransCover, 8},      {kKvlTransCover, 9},       {kKvlTransCover, 10},      {kKvlTransCover, 1},
    {kKvlTransCover, 2},      {kKvlTransCover, 4},       {kKvlTransCover, 5},       {kKvlTransCover, 6},
    {kKvlTransBlinds, 3},     {kKvlTransChecker, 0},     {kKvlTransStrips, 7},      {kKvlTransStrips, 8},
    {kKvlTransStrips, 1},     {kKvlTransStrips, 2},      {kKvlTransStrips, 3},      {kKvlTransStrips, 4},
    {kKvlTransStrips, 5},     {kKvlTransStrips, 6},      {kKvlTransZoom, 16},       {kKvlTransZoom, 32},
    {kKvlTransBlinds, 12},    {kKvlTransDissolve, 1024}, {kKvlTransDissolve, 256},  {kKvlTransDissolve, 768},
};

// One set of hooks for all stages. Each starts null and is tested before use, so the code here
// also runs with no window layer installed.
StageWindowHooks g_stage{};
PaletteMemberColorsProc g_paletteColors = nullptr;

// Null for a null player or one without a record, so callers can pass the result on without
// testing the steps between.
EngineMovie *MovieOf(const ScorePlayer *player) {
    return player != nullptr && player->record != nullptr ? player->record->movie : nullptr;
}

KvlWindow *WindowOf(StageBuffer *stage) {
    return g_stage.window != nullptr && stage != nullptr ? g_stage.window(stage) : nullptr;
}

// Brings the new frame to the window without a transition; this is the way out when a transition
// can't be started.
void UpdateStageNow(ScorePlayer *player, StageBuffer *stage) {
    if (g_stage.updateStage != nullptr) g_stage.updateStage(player, stage);
    else UpdatePlayerStage(player, 1);
}

// Resolves a value that names a cast member. Packed codes, values with nothing in the upper 16
// bits and members of another type all give null, so the callers need no type test of their own.
CastMember *TransitionMember(MovieRecord *record, uint32_t value) {
    if (IsBuiltinTransition(value) || (value >> 16) == 0 || record == nullptr) return nullptr;
    CastMember *m = GetMemberByMovieRef(record, value);
    return m != nullptr && m->type == kMemberTypeTransition ? m : nullptr;
}

bool NoPaletteEffects(const ScorePlayer *player) {
    return player != nullptr && player->record != nullptr && player->record->noPaletteEffects != 0;
}

bool StageIndexed(const StageBuffer *stage) {
    return stage != nullptr && stage->offscreen != nullptr && stage->offscreen->depth <= 8;
}

// Looks at the platform request alone. An Annex transition keeps its state in effects->annex and
// doesn't count here.
bool TransitionRunning(StageBuffer *stage) {
    return stage != nullptr && stage->effects != nullptr && stage->effects->request.state != nullptr;
}

// The player to name in a movie event: null when it is the movie's own main player, otherwise the
// player itself.
ScorePlayer *EventPlayer(ScorePlayer *player) {
    EngineMovie *movie = MovieOf(player);
    return movie != nullptr && movie->record != nullptr && movie->record->player == player ? nullptr : player;
}

// The window shows the offscreen's colours: for an indexed stage the window
// is drawn again through the offscreen's table (unless a transition is
// bringing the new frame, which will show them when it ends).
void WindowTakesOffscreenColours(StageBuffer *stage) {
    if (!StageIndexed(stage) || TransitionRunning(stage)) return;
    KvlWindowShowImage(WindowOf(stage), stage->offscreen);
}

// ---- the colour-table cache ----------------------------------------------------------------

} // namespace

// Owns the tables it holds; they live until ForgetPaletteTables or FreePaletteTableCache disposes
// them. The key is ref and depth together, so one palette used at depths 4 and 8 has two entries.
struct PaletteTableCache {
    struct Entry {
        KvlColorTable *table;
        uint32_t ref;
        int32_t depth;
    };
    std::vector<Entry> entries;
};

namespace {

// Used while no other proc is installed. It returns false when the member gives no colours at all,
// which GetPaletteColors turns into a failure.
bool DefaultPaletteMemberColors(ScorePlayer *player, CastMember *member, PaletteColors *out) {
    (void)player;
    // The table in memory (which may have been set since the member was
    // stored), else the CLUT chunk, in memory or in its file.
    if (const KvlColorTable *table = PaletteDataOf(member)->table) {
        // PaletteColors has room for 256 entries, so a longer table is cut.
        out->count = table->count < 256 ? table->count : 256;
        for (int32_t i = 0; i < out->count; ++i)
            out->entries[i] = {table->entries[i].red, table->entries[i].green, table->entries[i].blue};
        return out->count > 0;
    }
    uint32_t size = 0;
    KvlHandle h = nullptr;
    int32_t r = ReadMemberChunk(member, kTagCLUT, &size, nullptr, &h);
    // The handle is this function's to dispose on both ways out, since ReadClut fills the caller's
    // colours from its bytes.
    if (r != 1 || h == nullptr) {
        KvlDisposeHandle(h);
        return false;
    }
    ReadClut(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), out);
    KvlDisposeHandle(h);
    return out->count > 0;
}

// The size comes from the depth and not from the palette: depth 4 gives 16 entries and takes the
// first 16 colours of a 256-colour palette. When the palette is shorter, the rest stay as the new
// table had them. The caller owns the result.
KvlColorTable *MakeTable(const PaletteColors &colours, int32_t depth) {
    int32_t n = 1 << depth;
    KvlColorTable *table = KvlColorTableNew(n);
    if (table == nullptr) return nullptr;
    for (int32_t i = 0; i < n && i < colours.count; ++i)
        table->entries[i] = KvlColour{colours.entries[i].red, colours.entries[i].green, colours.entries[i].blue};
    ++table->seed;
    return table;
}

int32_t StageScreenDepth() { return KvlMainScreenDepth(); }

// Finds or makes the table for a palette at a depth. The caller must have checked that the player
// has a record. The table returned belongs to the record, as a grey ramp or through the cache, so
// callers must not dispose it.
KvlColorTable *LookUpTable(ScorePlayer *player, uint32_t ref, int32_t depth) {
    MovieRecord *record = player->record;
    int32_t member = MemberRefMember(ref);
    if (member >= 0) {
        CastMember *m = GetMemberByMovieRef(record, ref);
        // A ref that names no palette member is replaced by the palette the stage has now. That
        // one may be built in, so member is worked out again before the test below.
        if (m == nullptr || m->type != kMemberTypePalette) {
            ref = player->stage != nullptr ? player->stage->paletteSet : 0;
            member = MemberRefMember(ref);
        }
    }
    if (member < 0) {
        // Built-in palettes at depths 1 and 2 all come down to the same grey ramps, kept on the
        // record and outside the cache. A palette member at these depths goes on to the cache with
        // its own colours.
        if (depth == 1 || depth == 2) {
            MakeGreyRampTables(record);
            return depth == 1 ? record->grey2 : record->grey4;
        }
    }
    if (ref == 0) return nullptr;
    if (record->paletteCache == nullptr) record->paletteCache = new (std::nothrow) PaletteTableCache;
    if (record->paletteCache == nullptr) return nullptr;
    for (const auto &e : record->paletteCache->entries)
        if (e.ref == ref && e.depth == depth) return e.table;
    PaletteColors colours;
    if (!GetPaletteColors(player, ref, &colours, depth)) return nullptr;
    KvlColorTable *table = MakeTable(colours, depth);
    if (table == nullptr) return nullptr;
    try {
        record->paletteCache->entries.push_back({table, ref, depth});
    } catch (const std::bad_alloc &) {
        // The cache did not take the table, so nothing else would dispose it.
        KvlColorTableDispose(table);
        return nullptr;
    }
    return table;
}

// ---- Annex transitions ---------------------------------------------------------------------

// An Annex transition is drawn by the transition actor its member's asset
// makes: started once with the window's content (the frame shown) and the
// offscreen (the frame to come), stepped at least 5 ms apart until it
// reports its end or has run 30 s, then finished and released.
enum : uint32_t { kAnnexStepMs = 5, kAnnexLongestMs = 30000 };

// The window the transition was started on may have gone (or been
// resized) since: its old content is then not drawn on again.
bool AnnexWindowStill(AnnexTransition *t) {
    KvlWindow *window = WindowOf(t->stage);
    return window != nullptr && window->frame == t->before && t->stage->offscreen == t->after;
}

// Ends the transition and frees its record, whether it ran, failed to start or lost its window.
// The actor is told to finish only if it was running and both images are still the ones it started
// with; it is released in any case.
void EndAnnexTransition(StageEffects *fx) {
    AnnexTransition *t = fx->annex;
    if (t == nullptr) return;
    // Detached before the calls into the actor, so that an EndTransition reached from them doesn't
    // finish and delete the same record twice.
    fx->annex = nullptr;
    if (t->running && AnnexWindowStill(t)) {
        t->parameters[3] = KvlMilliseconds() - t->start;
        AnnexCalls().transitionFinish(t->actor, t->before, t->after, &t->rect, t->parameters);
    }
    if (t->actor != nullptr) AnnexCalls().assetRelease(t->player, t->actor);
    delete t;
}

// Returns the number of chunks to begin with, or 0 when the actor could not be made or refused to
// start. The member is already in use and noted in the stage's record by then, which lets
// EndTransition clean up after a failure at any point here.
int32_t StartAnnexTransition(ScorePlayer *player, StageBuffer *stage, CastMember *member, const KvlRect &rect) {
    StageEffects *fx = stage->effects;
    KvlWindow *window = WindowOf(stage);
    auto *t = new (std::nothrow) AnnexTransition{};
    bool started = false;
    if (t != nullptr) {
        // Hooked in before anything can fail, so that EndTransition finds the record and releases
        // whatever part of it was made.
        fx->annex = t;
        t->player = player;
        t->stage = stage;
        void *asset = AnnexCalls().memberAsset(member);
        if (asset != nullptr && window != nullptr && window->frame != nullptr && stage->offscreen != nullptr &&
            AnnexCalls().newSpriteActor(player, asset, &t->actor) == 0 && t->actor != nullptr) {
            const TransitionFields *f = TransitionDataOf(member);
            t->before = window->frame;
            t->after = stage->offscreen;
            t->parameters[0] = f->chunkSize;
            t->parameters[1] = f->duration > 0 ? static_cast<uint32_t>(f->duration) : 0;
            t->parameters[2] = 1;
            t->rect = SnvRect{rect.left, rect.top, rect.right, rect.bottom};
            started = AnnexCalls().transitionStart(t->actor, t->before, t->after, &t->rect, t->parameters) == 0;
        }
    }
    // The new frame still has to appear, so it is shown at once. With running still 0,
    // EndTransition releases the actor without calling its finish.
    if (!started) {
        UpdateStageNow(player, stage);
        EndTransition(stage);
        return 0;
    }
    t->start = KvlMilliseconds();
    t->running = 1;
    // One chunk to begin with: the frame step steps it until it ends.
    return 1;
}

// Returns 1 while the frame step should go on calling and 0 once the transition is over. Nothing
// is disposed here; that waits for EndTransition.
int32_t StepAnnexTransition(AnnexTransition *t) {
    if (t->finished) return 0;
    const uint32_t elapsed = KvlMilliseconds() - t->start;
    t->parameters[3] = elapsed;
    // Too early for a step, but still running. nextStep begins at 0, so the first call steps at
    // once; a step at 12 ms puts the next one at 17 ms or later.
    if (elapsed < t->nextStep) return 1;
    t->nextStep = elapsed + kAnnexStepMs;
    if (elapsed > kAnnexLongestMs || !AnnexWindowStill(t)) {
        t->finished = 1;
        return 0;
    }
    int32_t done = 0;
    if (AnnexCalls().transitionStep(t->actor, t->before, t->after, &t->rect, t->parameters, &done) != 0) {
        t->finished = 1;
        return 0;
    }
    // The step that reports the end has drawn, so it still counts as 1; the next call returns 0.
    if (done != 0) t->finished = 1;
    return 1;
}

// ---- the frame step's hooks ----------------------------------------------------------------

int32_t HookStart(ScorePlayer *p, uint32_t value) { return StartTransition(p, value); }
uint32_t HookChunkMs(ScorePlayer *p) { return TransitionChunkMs(p->stage); }
int32_t HookChunk(ScorePlayer *p) { return StepTransition(p->stage); }
void HookEnd(ScorePlayer *p) { EndTransition(p->stage); }
int32_t HookCovers(ScorePlayer *p, uint32_t value) { return TransitionCoversStage(p->record, value) ? 1 : 0; }
// The fade value goes in as red, green and blue alike, so the fade colour is a grey: 0 gives black
// and 255 gives 0xFFFFFF.
void HookStartEffect(ScorePlayer *p, int32_t kind, uint32_t palette, int32_t steps) {
    const PaletteEffect &e = p->effect;
    StartPaletteEffect(p, p->stage, kind, palette, steps, e.firstColor, e.lastColor, e.backAndForth, e.cycles, e.fade,
                       e.fade, e.fade);
}
int32_t HookStepEffect(ScorePlayer *p) { return StepPaletteEffect(p, p->stage); }
int32_t HookFadeAtMiddle(ScorePlayer *p) { return PaletteEffectPhase(p->stage) == 2 ? 1 : 0; }
int32_t HookChangePalette(ScorePlayer *p, uint32_t ref) { return ChangeStagePalette(p, p->stage, ref); }
void HookApplyPalette(ScorePlayer *p) { ApplyStagePaletteToWindow(p, p->stage); }

} // namespace

// ---- transition codes ------------------------------------------------------------------------

uint32_t PackTransitionCode(int32_t number, int32_t duration, int32_t chunkSize, int32_t flags) {
    return (static_cast<uint32_t>(number | 0x80) & 0xFF) << 24 | (static_cast<uint32_t>(chunkSize) & 0xFF) << 16 |
           (static_cast<uint32_t>(flags | 0x80) & 0xFF) << 8 | (static_cast<uint32_t>(duration) & 0xFF);
}

// Transition numbers count from 1, so number 11 reads entry 10, a push with variant 1. Either out
// pointer may be null, and neither is written when the number is out of range.
bool BuiltinTransitionEntry(int32_t number, uint32_t *family, int32_t *variant) {
    if (number < 1 || number > kBuiltinTransitions) return false;
    if (family != nullptr) *family = kBuiltins[number - 1].family;
    if (variant != nullptr) *variant = kBuiltins[number - 1].variant;
    return true;
}

bool IsTransitionValue(MovieRecord *record, uint32_t value) {
    return IsBuiltinTransition(value) || TransitionMember(record, value) != nullptr;
}

// True when the platform draws the transition itself. A member can ask for that too: with its
// built-in flag set, its number is looked up in the same table as a packed code's.
bool IsEngineTransition(MovieRecord *record, uint32_t value) {
    if (IsBuiltinTransition(value)) return true;
    CastMember *m = TransitionMember(record, value);
    return m != nullptr && (TransitionDataOf(m)->flags & kTransitionBuiltin) != 0;
}

bool TransitionCoversStage(MovieRecord *record, uint32_t value) {
    // The lowest bit of the flags byte, which sits at bit 8 of the packed code.
    if (IsBuiltinTransition(value)) return (value & 0x100) != 0;
    CastMember *m = TransitionMember(record, value);
    return m != nullptr && (TransitionDataOf(m)->flags & kTransitionWholeStage) != 0;
}

int32_t TransitionNumber(MovieRecord *record, uint32_t value) {
    if (IsBuiltinTransition(value)) return static_cast<int32_t>((value >> 24) & 0x7F);
    CastMember *m = TransitionMember(record, value);
    return m != nullptr ? TransitionDataOf(m)->number : 0;
}

int32_t TransitionChunkSize(MovieRecord *record, uint32_t value) {
    if (IsBuiltinTransition(value)) return static_cast<int32_t>((value >> 16) & 0xFF);
    CastMember *m = TransitionMember(record, value);
    return m != nullptr ? TransitionDataOf(m)->chunkSize : 0;
}

// A member stores milliseconds, a packed code quarters of a second. A negative member duration
// counts as 0.
uint32_t TransitionDurationMs(MovieRecord *record, uint32_t value) {
    if (IsBuiltinTransition(value)) return (value & 0xFF) * kMsPerQuarter;
    CastMember *m = TransitionMember(record, value);
    int32_t d = m != nullptr ? TransitionDataOf(m)->duration : 0;
    return d > 0 ? static_cast<uint32_t>(d) : 0;
}

// ---- the stage's record ----------------------------------------------------------------------

StageEffects *StageEffectsOf(StageBuffer *stage) {
    if (stage == nullptr) return nullptr;
    if (stage->effects == nullptr) stage->effects = new (std::nothrow) StageEffects{};
    return stage->effects;
}

void DisposeStageEffects(StageBuffer *stage) {
    if (stage == nullptr || stage->effects == nullptr) return;
    // Has to come before the delete: the actor and the member in use are reached only through this
    // record.
    EndTransition(stage);
    KvlPaletteEffectEnd(&stage->effects->palette);
    delete stage->effects;
    stage->effects = nullptr;
}

// The hooks are copied, so the caller's struct need not outlive the call. Null puts the empty set
// back.
void SetStageWindowHooks(const StageWindowHooks *hooks) { g_stage = hooks != nullptr ? *hooks : StageWindowHooks{}; }

// ---- transitions -----------------------------------------------------------------------------

int32_t StartTransition(ScorePlayer *player, uint32_t value) {
    if (player == nullptr || player->stage == nullptr) return 0;
    StageBuffer *stage = player->stage;
    EndTransition(stage);
    StageEffects *fx = StageEffectsOf(stage);
    if (fx == nullptr) return 0;
    MovieRecord *record = player->record;
    CastMember *member = nullptr;
    if (!IsBuiltinTransition(value)) {
        member = TransitionMember(record, value);
        // Paired with the UnuseMember in EndTransition; the member is noted in the record straight
        // after, before any later step can fail.
        if (member == nullptr || !UseMember(player, member)) return 0;
        fx->member = member;
        fx->memberRef = value;
    }
    const int32_t w = stage->offscreen != nullptr ? stage->offscreen->width : 0;
    const int32_t h = stage->offscreen != nullptr ? stage->offscreen->height : 0;
    // The whole offscreen is the default. Only a transition that doesn't cover the stage is
    // narrowed to the changed area, and an empty changed area leaves the whole in place.
    KvlRect rect{0, 0, w, h};
    if (!TransitionCoversStage(record, value) && g_stage.dirtyBounds != nullptr) {
        KvlRect dirty{};
        if (g_stage.dirtyBounds(stage, &dirty) && !KvlRectEmpty(dirty)) rect = dirty;
    }
    // Decided after the rect, which both kinds need. A packed code never gets past this line into
    // the Annex branch, so member is set there.
    if (!IsEngineTransition(record, value)) return StartAnnexTransition(player, stage, member, rect);
    int32_t number = TransitionNumber(record, value);
    uint32_t family = 0;
    int32_t variant = 0;
    if (!BuiltinTransitionEntry(number, &family, &variant)) return 0;
    KvlTransitionRequest &r = fx->request;
    r = KvlTransitionRequest{};
    r.window = WindowOf(stage);
    r.offscreen = stage->offscreen;
    r.rect = rect;
    r.family = family;
    r.variant = variant;
    r.chunkSize = TransitionChunkSize(record, value) & 0xFF;
    r.durationMs = TransitionDurationMs(record, value);
    // When the platform refuses, the frame is shown at once and the 0 tells the frame step there
    // is nothing to step.
    if (!KvlTransitionStart(&r)) {
        UpdateStageNow(player, stage);
        return 0;
    }
    // The transition itself carries the changed area to the window. This is done only after a
    // successful start, since the fallback above still needs the area.
    if (g_stage.clearDirty != nullptr) g_stage.clearDirty(stage);
    // At least 1, because 0 would read as not started.
    return r.chunks > 0 ? r.chunks : 1;
}

// The running test comes before the step, so the call that draws the last chunk still returns 1
// and the one after it returns 0.
int32_t StepTransition(StageBuffer *stage) {
    if (stage == nullptr || stage->effects == nullptr) return 0;
    if (stage->effects->annex != nullptr) return StepAnnexTransition(stage->effects->annex);
    KvlTransitionRequest &r = stage->effects->request;
    if (!r.running) return 0;
    KvlTransitionStep(&r);
    return 1;
}

// May be called at any time, also with nothing running or twice in a row. The actor or platform
// request is ended before the member is let go, as it may still draw from the member's data.
void EndTransition(StageBuffer *stage) {
    if (stage == nullptr || stage->effects == nullptr) return;
    StageEffects *fx = stage->effects;
    if (fx->annex != nullptr) EndAnnexTransition(fx);
    else KvlTransitionEnd(&fx->request);
    if (fx->member != nullptr) {
        UnuseMember(fx->member);
        fx->member = nullptr;
        fx->memberRef = 0;
    }
}

// The wait between steps: fixed for an Annex transition, otherwise the value in the platform
// request, and 0 for a stage without a record.
uint32_t TransitionChunkMs(StageBuffer *stage) {
    if (stage != nullptr && stage->effects != nullptr && stage->effects->annex != nullptr) return kAnnexStepMs;
    return stage != nullptr && stage->effects != nullptr ? stage->effects->request.chunkMs : 0;
}

// ---- palettes ------------------------------------------------------------------------------

int32_t SetOffscreenPalette(ScorePlayer *player, StageBuffer *stage, uint32_t ref) {
    if (player == nullptr || stage == nullptr || (ref >> 16) == 0 || ref == stage->paletteSet) return 0;
    PaletteColors colours;
    if (!GetPaletteColorsForDepth(player, ref, &colours)) return 0;
    if (stage->offscreen != nullptr && stage->offscreen->colorTable != nullptr) {
        KvlColorTable *table = stage->offscreen->colorTable;
        // The shorter of the two limits the copy; entries beyond it keep their old colours.
        int32_t n = colours.count < table->count ? colours.count : table->count;
        for (int32_t i = 0; i < n; ++i)
            table->entries[i] = KvlColour{colours.entries[i].red, colours.entries[i].green, colours.entries[i].blue};
        ++table->seed;
    }
    stage->paletteSet = ref;
    // Drawn pixels change colour on a deep screen: the stage is drawn again.
    if (IsMainStagePlayer(player) && WindowOf(stage) != nullptr && StageScreenDepth() > 8)
        InvalidatePlayerStage(player);
    return 1;
}

// Takes the palette to offscreen and window in one step and posts the palette event. Returns 1
// when the shown palette changed. The offscreen goes first because the window is redrawn through
// its table.
int32_t ChangeStagePalette(ScorePlayer *player, StageBuffer *stage, uint32_t ref) {
    if (player == nullptr || stage == nullptr) return 0;
    SetOffscreenPalette(player, stage, ref);
    // Tested against the shown palette, not the set one: the offscreen may have had these colours
    // for a while, during an effect, with the window still to follow.
    if (ref == stage->paletteShown) return 0;
    WindowTakesOffscreenColours(stage);
    PostMovieEvent(MovieOf(player), EventPlayer(player), kEventPalette, static_cast<intptr_t>(ref), 0);
    stage->paletteShown = ref;
    return 1;
}

void ApplyMoviePalette(ScorePlayer *player, StageBuffer *stage) {
    if (player == nullptr) return;
    ChangeStagePalette(player, stage, MovieCurrentPaletteRef(player->record));
}

// Called for the main stage's player before sprites are drawn; other players leave the stage's
// colours alone.
void ApplyComposePalette(ScorePlayer *player, StageBuffer *stage) {
    if (player == nullptr || stage == nullptr || player->record == nullptr || !IsMainStagePlayer(player)) return;
    const uint32_t ref = MovieCurrentPaletteRef(player->record);
    const PaletteEffect &e = player->effect;
    const bool effect = e.kind != 0 || e.multiFrameRunning ||
                        (stage->effects != nullptr && KvlPaletteEffectPhase(&stage->effects->palette) != 0);
    // A palette effect brings the colours to the window itself: the
    // offscreen alone takes them, so that sprites draw in the new colours.
    if (effect) SetOffscreenPalette(player, stage, ref);
    else ChangeStagePalette(player, stage, ref);
}

// Kinds 1 to 3 are taken, and nothing starts when the movie has palette effects turned off. A
// running effect is ended first. The colour range, direction and cycle count serve cycling only,
// the fade colour only the other kinds.
void StartPaletteEffect(ScorePlayer *player, StageBuffer *stage, int32_t kind, uint32_t ref, int32_t steps,
                        int32_t first, int32_t last, int32_t backAndForth, int32_t cycles, uint8_t red, uint8_t green,
                        uint8_t blue) {
    if (player == nullptr || stage == nullptr || kind < 1 || kind > 3 || NoPaletteEffects(player)) return;
    StageEffects *fx = StageEffectsOf(stage);
    if (fx == nullptr) return;
    KvlPaletteEffectEnd(&fx->palette);
    const uint32_t colour = static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 | blue;
    if (kind == kKvlPaletteCycle) {
        // A palette not shown yet is changed to in one step first.
        if (ref != stage->paletteShown) ChangeStagePalette(player, stage, ref);
        KvlPaletteEffectStart(&fx->palette, WindowOf(stage), stage->offscreen, kind, steps, 0, first, last,
                              backAndForth, cycles);
        return;
    }
    // The other kinds start from colours the window still shows, so only the offscreen takes the
    // new palette here. paletteShown follows in ApplyStagePaletteToWindow.
    SetOffscreenPalette(player, stage, ref);
    KvlPaletteEffectStart(&fx->palette, WindowOf(stage), stage->offscreen, kind, steps, colour, 0, 0, 0, 0);
    // A change that runs beside a transition leaves the window to it: the
    // transition shows the new colours as it draws the new frame.
    if (kind == kKvlPaletteChange && (!StageIndexed(stage) || TransitionRunning(stage))) fx->palette.from.clear();
}

int32_t StepPaletteEffect(ScorePlayer *player, StageBuffer *stage) {
    if (stage == nullptr || stage->effects == nullptr || NoPaletteEffects(player)) return 0;
    KvlPaletteEffect &e = stage->effects->palette;
    // With a total of 4 and the count at 0, four calls return 1, 1, 1 and 0, so the effect takes
    // as many steps as a drawn one would be given.
    if (e.kind == kKvlPaletteChange && e.from.empty() && e.phase != 0) {
        // Counted without drawing (see StartPaletteEffect).
        if (e.step >= e.total) return 0;
        ++e.step;
        return e.step < e.total ? 1 : 0;
    }
    return KvlPaletteEffectStep(&e) ? 1 : 0;
}

int32_t PaletteEffectPhase(StageBuffer *stage) {
    return stage != nullptr && stage->effects != nullptr ? KvlPaletteEffectPhase(&stage->effects->palette) : 0;
}

// Settles the window on the offscreen's palette when an effect is over or was never run.
// Afterwards shown and set are equal, and no effect is left running unless palette effects are
// turned off.
void ApplyStagePaletteToWindow(ScorePlayer *player, StageBuffer *stage) {
    if (stage == nullptr) return;
    bool running = stage->effects != nullptr && stage->effects->palette.phase != 0;
    if (NoPaletteEffects(player) || !running) {
        if (stage->paletteShown != stage->paletteSet) WindowTakesOffscreenColours(stage);
    } else {
        KvlPaletteEffect &e = stage->effects->palette;
        if (e.kind == kKvlPaletteChange && e.from.empty()) {
            // Cleared without the platform's end call, since this effect never drew. The window
            // then takes the colours here, unless a transition is still bringing them.
            e = KvlPaletteEffect{};
            WindowTakesOffscreenColours(stage);
        } else if (!TransitionRunning(stage)) {
            KvlPaletteEffectEnd(&e);
        } else {
            // A transition is using the window, so the effect is dropped without its end call.
            e = KvlPaletteEffect{};
        }
    }
    stage->paletteShown = stage->paletteSet;
}

// Fills out with the colours of a palette member or a built-in palette and returns 1, or 0 on
// failure. The depth matters only for built-in palettes; a member gives its own colours at any
// depth. out is emptied first, so it holds nothing from an earlier call.
int32_t GetPaletteColors(ScorePlayer *player, uint32_t ref, PaletteColors *out, int32_t depth) {
    if (out == nullptr) return 0;
    *out = PaletteColors{};
    int32_t member = MemberRefMember(ref);
    if (member >= 0) {
        if (player == nullptr || player->record == nullptr) return 0;
        CastMember *m = GetMemberByMovieRef(player->record, ref);
        // The member is in use only while its colours are read, and is let go before the result is
        // looked at, so a failed read doesn't keep it.
        if (m == nullptr || m->type != kMemberTypePalette || !UseMember(player, m)) return 0;
        PaletteMemberColorsProc proc = g_paletteColors != nullptr ? g_paletteColors : DefaultPaletteMemberColors;
        bool ok = proc(player, m, out);
        UnuseMember(m);
        if (!ok) return 0;
        if (out->count > 256) out->count = 256;
    } else if (depth == 1) {
        out->count = 2;
        out->entries[0] = {65535, 65535, 65535};
        out->entries[1] = {0, 0, 0};
    } else if (depth == 2) {
        out->count = 4;
        // White to black in even thirds of 65535: 43690 is two thirds and 21845 one third.
        const uint16_t greys[4] = {65535, 43690, 21845, 0};
        for (int32_t i = 0; i < 4; ++i) out->entries[i] = {greys[i], greys[i], greys[i]};
    } else if (!BuiltinPaletteColors(member, depth == 4 ? 4 : 8, out)) {
        return 0;
    }
    if (StageScreenDepth() >= 8 && out->count > 0 && out->count <= 16) {
        PaletteColors full = *out;
        // A 16-colour palette repeats through all 256 entries, so the low four bits of a pixel
        // choose its colour: entry 35 gets colour 3.
        for (int32_t i = 0; i < 256; ++i) full.entries[i] = out->entries[i % 16];
        full.count = 256;
        *out = full;
    }
    return 1;
}

// Picks the depth from the movie's requested screen depth or, without a setting handled here, from
// the main screen, limited to 8. A 32-bit screen therefore gives 8 and a 4-bit one gives 4.
int32_t GetPaletteColorsForDepth(ScorePlayer *player, uint32_t ref, PaletteColors *out) {
    int32_t setting = player != nullptr && player->record != nullptr ? player->record->requestedScreenDepth : 0;
    int32_t depth;
    if (setting == 1 || setting == 8) depth = 8;
    else if (setting == 4) depth = 4;
    else depth = StageScreenDepth() < 8 ? StageScreenDepth() : 8;
    return GetPaletteColors(player, ref, out, depth);
}

// Returns a table owned by the movie record, which stays valid until its palette is forgotten or
// the cache is freed. Depths outside 1 to 8 count as 8.
KvlColorTable *GetPaletteColorTable(ScorePlayer *player, uint32_t ref, int32_t depth) {
    if (player == nullptr || player->record == nullptr) return nullptr;
    EngineSession *es = player->session;
    SessionErrorBlock saved{};
    if (es != nullptr) SaveSessionErrors(es, &saved);
    if (depth < 1 || depth > 8) depth = 8;
    KvlColorTable *table = LookUpTable(player, ref, depth);
    if (table == nullptr) {
        // The errors of the failed first try are undone, as the system palette stands in for it.
        // The session gets an error only if that fails too.
        if (es != nullptr) RestoreSessionErrors(es, &saved);
        table = LookUpTable(player, MakeMemberRef(kBuiltinPaletteCast, kSystemPalette), depth);
        if (table == nullptr && es != nullptr) SetSessionError(es, kErrOutOfMemory);
    }
    return table;
}

void FreePaletteTableCache(MovieRecord *record) {
    if (record == nullptr || record->paletteCache == nullptr) return;
    for (auto &e : record->paletteCache->entries) KvlColorTableDispose(e.table);
    delete record->paletteCache;
    record->paletteCache = nullptr;
}

// Drops a palette's tables at every depth, so that the next request builds them from the current
// colours. Pointers handed out earlier for this ref are no longer valid.
void ForgetPaletteTables(MovieRecord *record, uint32_t ref) {
    if (record == nullptr || record->paletteCache == nullptr) return;
    auto &entries = record->paletteCache->entries;
    // Runs from the end, so an erase moves only entries that were already looked at.
    for (size_t i = entries.size(); i-- > 0;) {
        if (entries[i].ref != ref) continue;
        KvlColorTableDispose(entries[i].table);
        entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Tables already cached keep the colours they were made with; the new proc is asked only when a
// palette is read again.
void SetPaletteMemberColorsProc(PaletteMemberColorsProc proc) { g_paletteColors = proc; }

void InstallTransitionHooks(void) {
    // Starts from a copy of the hooks in place, so entries not set here stay as they were.
    FrameStepHooks hooks = *GetFrameStepHooks();
    hooks.startTransition = HookStart;
    hooks.transitionChunkMs = HookChunkMs;
    hooks.drawTransitionChunk = HookChunk;
    hooks.endTransition = HookEnd;
    hooks.transitionCoversStage = HookCovers;
    hooks.startPaletteEffect = HookStartEffect;
    hooks.stepPaletteEffect = HookStepEffect;
    hooks.fadeAtMiddle = HookFadeAtMiddle;
    hooks.changeStagePalette = HookChangePalette;
    hooks.applyPaletteToWindow = HookApplyPalette;
    SetFrameStepHooks(&hooks);
}
