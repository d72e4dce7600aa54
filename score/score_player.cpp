/*
 * Plays a movie's score on a stage. A player joins a frame buffer to a stage buffer, and most work
 * waits until both are attached and the ready flag is up. Advancing or jumping moves the buffer to
 * a frame, posts the frame event for the session's main movie, reads the frame into the sprite
 * channels, and leaves composing and showing the stage to a separate step. Players nest through
 * their parent links, so hit tests, member searches, view mapping and sprite walks follow film
 * loops and linked movies down or the parent chain up. The channel arrays, their count and the
 * first-to-last range belong together and are remade when a score with another channel count
 * arrives.
 */
#include "score/score_player.h"

#include <cstring>

#include "cast/cast_table.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/main_movie.h"
#include "core/base/session_errors.h"
#include "score/annex_sprite_calls.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/movie_score_file.h"
#include "score/nested_sprites.h"
#include "score/player_frame_now.h"
#include "score/sound_channels.h"
#include "score/sprite_api_calls.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_decode.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"
#include "score/stage_buffer.h"
#include "score/video_sprites.h"

#include "platform/clock.h"
#include "platform/image.h"
#include "platform/stream.h"
#include "platform/ui.h"
#include "platform/video.h"

namespace {

// The scale a new player starts with, and the one SetPlayerTempoScale falls back to for zero or a
// negative value.
constexpr uint16_t kNormalTempoScale = 256;
// From this release level on, a restart asked for by the behaviours keeps the
// score on the current frame.
constexpr int32_t kRestartKeepsFrameLevel = 0x600;

// Codes handed to PostMovieEvent through PostPlayerEvent.
enum : int32_t {
    kEventLoop = 1,
    kEventFrameMoved = 3,
};

bool SameRect(const StageRect &a, const StageRect &b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The ready flag is derived from the score and stage flags, so this must run after either of them
// changes; otherwise PlayerReady would answer from the old state.
void UpdateReady(ScorePlayer *player) {
    const uint32_t both = kPlayerHasScore | kPlayerHasStage;
    if ((player->flags & both) == both) player->flags |= kPlayerReady;
    else player->flags &= ~kPlayerReady;
}

// Answers null at any missing link, so callers test one pointer instead of the whole path from
// player to record to movie.
EngineMovie *MovieOf(const ScorePlayer *player) {
    return player != nullptr && player->record != nullptr ? player->record->movie : nullptr;
}

// A player without a movie has nobody to tell, and the event is dropped silently.
void PostPlayerEvent(ScorePlayer *player, int32_t code) {
    EngineMovie *movie = MovieOf(player);
    if (movie == nullptr) return;
    // The main stage's own player is named 0 to the host.
    ScorePlayer *named = movie->record != nullptr && movie->record->player == player ? nullptr : player;
    PostMovieEvent(movie, named, code, 0, 0);
}

// Expects channelCount still to be the count the arrays were made for, because the behaviour lists
// are released by that number. The pointers are cleared afterwards, so a second call finds no
// lists to release.
void FreeChannelArrays(ScorePlayer *player) {
    // The behaviour lists go with the table, without messages.
    if (player->behaviourEntries != nullptr && player->record != nullptr)
        ReleaseChannelLists(player->record->stage, player, player->channelCount);
    ForgetBehaviourRoots(player);
    FreeSpriteChannels(player);
    KvlDisposePtr(player->drawKinds);
    KvlDisposePtr(player->behaviourEntries);
    player->drawKinds = nullptr;
    player->behaviourEntries = nullptr;
}

// Makes the two arrays for count channels; on failure none is left and the
// count is 0.
bool MakeChannelArrays(ScorePlayer *player, int32_t count) {
    // The old arrays go first, while channelCount still describes them; setting the new count
    // earlier would release the lists with the wrong length.
    FreeChannelArrays(player);
    if (count > 0) {
        player->drawKinds = static_cast<uint8_t *>(KvlNewPtrClear(static_cast<size_t>(count)));
        // The behaviour table has one entry more than there are channels: 150 channels take 151
        // entries. Both blocks start zeroed, so no channel has a draw kind yet.
        player->behaviourEntries =
            static_cast<uint8_t *>(KvlNewPtrClear(static_cast<size_t>(count + 1) * kBehaviourEntrySize));
    }
    // Set before the checks so that a failure below frees whatever was made with the matching
    // count.
    player->channelCount = count;
    if (count <= 0 || player->drawKinds == nullptr || player->behaviourEntries == nullptr ||
        !AllocSpriteChannels(player, count)) {
        FreeChannelArrays(player);
        player->channelCount = 0;
        player->firstChannel = 0;
        // First 0 and last -1 form an empty range, so loops from firstChannel to lastChannel do
        // nothing.
        player->lastChannel = -1;
        return false;
    }
    player->channelCount = count;
    return true;
}

// Walks the active range but also stops at channelCount, which is the length of drawKinds.
bool HasVideoSprites(const ScorePlayer *player) {
    if (player->drawKinds == nullptr) return false;
    for (int32_t i = player->firstChannel; i <= player->lastChannel && i < player->channelCount; ++i)
        if (player->drawKinds[i] == kDrawKindVideo) return true;
    return false;
}

// A view maps source onto destination: each coordinate is moved and scaled
// by the ratio of the two rects' extents (a source extent that is not
// positive counts as 1).
int32_t MapCoordinate(int32_t v, int32_t srcFrom, int32_t srcTo, int32_t dstFrom, int32_t dstTo) {
    // Widened before subtracting, since the distance between two 32-bit coordinates may not fit in
    // 32 bits.
    int64_t srcExtent = static_cast<int64_t>(srcTo) - srcFrom;
    if (srcExtent <= 0) srcExtent = 1;
    int64_t dstExtent = static_cast<int64_t>(dstTo) - dstFrom;
    // Multiplies before dividing to keep precision. With source 0..100 and destination 200..400,
    // 50 becomes 200 + 50 * 200 / 100 = 300. The division drops the fraction towards zero.
    int64_t mapped = dstFrom + (static_cast<int64_t>(v) - srcFrom) * dstExtent / srcExtent;
    if (mapped > INT32_MAX) mapped = INT32_MAX;
    if (mapped < INT32_MIN) mapped = INT32_MIN;
    return static_cast<int32_t>(mapped);
}

void MapPoint(const ScorePlayer *p, StagePoint *pt) {
    pt->h = MapCoordinate(pt->h, p->viewSource.left, p->viewSource.right, p->viewDest.left, p->viewDest.right);
    pt->v = MapCoordinate(pt->v, p->viewSource.top, p->viewSource.bottom, p->viewDest.top, p->viewDest.bottom);
}

// Maps the two corners separately, so the new width follows from the rounded corners. A
// destination that runs backwards, such as 100..0, gives a rect whose left lies beyond its right.
void MapRect(const ScorePlayer *p, StageRect *r) {
    StagePoint a{r->left, r->top}, b{r->right, r->bottom};
    MapPoint(p, &a);
    MapPoint(p, &b);
    *r = StageRect{a.h, a.v, b.h, b.v};
}

// The chain from the player up to the root, at most depth entries.
int32_t ChainOf(const ScorePlayer *player, const ScorePlayer **chain, int32_t room) {
    // Entry 0 is the player itself and the last entry is the root, or the ancestor at which the
    // room ran out. Callers count down from the end to begin at the root.
    int32_t n = 0;
    for (const ScorePlayer *p = player; p != nullptr && n < room; p = p->parent) chain[n++] = p;
    return n;
}

constexpr int32_t kMaxDepth = 64; // nested players deeper than this are not mapped further

// Window placement: the host's hook may take it; there is no native window
// to move in a headless build, so the support library's move is the stage
// rect alone.
void MoveStageWindow(ScorePlayer *player, const StageRect &rect) {
    EngineSession *es = player->session;
    HostPlayer *hp = es != nullptr ? SessionPlayer(es->session) : nullptr;
    // The hook is offered {left, top, right, bottom}; whatever it answers,
    // the stage rect already holds the new place.
    if (auto hook = HostProc<int32_t (*)(MovieInstance *, const int32_t *)>(hp, HR_WINDOW_PLACEMENT)) {
        EngineMovie *movie = MovieOf(player);
        const int32_t words[4] = {rect.left, rect.top, rect.right, rect.bottom};
        hook(movie != nullptr ? movie->instance : nullptr, words);
    }
}

// The frame buffer that score edits reach: the one the player plays, once
// it has a score.
ScoreFrameBuffer *PlayerFramesForEdits(ScorePlayer *player) {
    // The player also holds an empty buffer before a score is attached; the flag keeps edits from
    // reaching that one.
    return player != nullptr && (player->flags & kPlayerHasScore) ? player->frames : nullptr;
}
// The initialiser runs for its side effect: the lookup is registered during static initialisation
// and the comma expression then yields true.
const bool kEditLookupInstalled = (SetPlayerScoreBufferLookup(PlayerFramesForEdits), true);

} // namespace

namespace {

// A movie's load and save reach its player's score through these hooks.
// Movies are loaded without a player's start-up (tests, fuzz drivers), so
// the hooks are in place as soon as score players can be.
const bool kScoreFileHooksInstalled = [] {
    InstallScoreFileHooks();
    return true;
}();

} // namespace

// The gate for work that needs score and stage together. The buffer is tested as well as the flag,
// since callers go straight on to use player->frames.
bool PlayerReady(const ScorePlayer *player) {
    return player != nullptr && (player->flags & kPlayerReady) != 0 && player->frames != nullptr;
}

// ---- lifecycle ---------------------------------------------------------------

int32_t InitScorePlayer(ScorePlayer *player, MovieRecord *record) {
    // For a player that owns nothing yet: the fields are overwritten without freeing what they
    // held. Others, such as stage, parent and the channel arrays, are not touched and must already
    // hold valid values. The player gets an empty buffer and is not ready until a score and a
    // stage are attached.
    if (player == nullptr) return 0;
    player->record = record;
    player->flags = 0;
    player->session = record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
    player->frames = CreateScoreFrameBuffer(player->session, 0, player);
    player->tempo = 0;
    player->firstChannel = 0;
    player->lastChannel = -1;
    player->tempoScale = kNormalTempoScale;
    player->channelCount = kNoScoreChannels;
    return player->frames != nullptr ? 1 : 0;
}

// Makes arrays for the count already in the player, which InitScorePlayer sets to
// kNoScoreChannels. On failure MakeChannelArrays has left an empty range, so the player stays
// consistent.
int32_t AllocPlayerChannels(ScorePlayer *player) {
    if (player == nullptr) return 0;
    if (!MakeChannelArrays(player, player->channelCount)) return 0;
    player->firstChannel = 0;
    player->lastChannel = player->channelCount - 1;
    return 1;
}

// Null detaches the stage and takes the ready flag away. The previous stage is only forgotten
// here, not released.
int32_t AttachPlayerStage(ScorePlayer *player, StageBuffer *stage) {
    if (player == nullptr) return 0;
    player->stage = stage;
    if (stage != nullptr) player->flags |= kPlayerHasStage;
    else player->flags &= ~kPlayerHasStage;
    UpdateReady(player);
    return 1;
}

// Takes over the score handle, also when it fails. A null score detaches the present one and
// leaves an empty buffer. A failed attach likewise ends with a fresh empty buffer and no score
// flag, so the player is not ready but, memory permitting, still has frames.
int32_t AttachPlayerScore(ScorePlayer *player, KvlHandle score, uint16_t tempo, bool snapshots) {
    if (player == nullptr) {
        KvlDisposeHandle(score);
        return 0;
    }
    // Brings the player to idle while the old buffer is still in place, because that buffer is
    // released next.
    RunUntilIdle(player);
    ReleaseScoreFrameBuffer(player->frames);
    player->frames = nullptr;
    player->flags &= ~kPlayerHasScore;
    UpdateReady(player);
    if (score != nullptr) {
        int32_t level = player->record != nullptr ? player->record->releaseLevel : 0;
        player->frames = CreateScoreFrameBuffer(player->session, tempo, player);
        if (player->frames == nullptr || !AttachScoreData(player->frames, score, level, snapshots)) {
            // The handle is disposed here only when no buffer could be made; once AttachScoreData
            // has been called with it, this function no longer touches it.
            if (player->frames == nullptr) KvlDisposeHandle(score);
            ReleaseScoreFrameBuffer(player->frames);
            player->frames = CreateScoreFrameBuffer(player->session, tempo, player);
            // A damaged score has said what is wrong with it already.
            if (GetSessionError(player->session) == 0) SetSessionError(player->session, kErrOutOfMemory);
            return 0;
        }
    } else {
        player->frames = CreateScoreFrameBuffer(player->session, tempo, player);
        return player->frames != nullptr ? 1 : 0;
    }
    // The flag and the ready state must be set before ResetPlayerChannels, which returns at once
    // for a player that is not ready. Without a stage, the reset is therefore skipped.
    player->flags |= kPlayerHasScore;
    UpdateReady(player);
    ResetPlayerChannels(player);
    ReleaseAllPuppets(player);
    return 1;
}

// Makes the player play a buffer that others may hold too, sharing it by reference count instead
// of building one from a handle. Adopting the buffer it already plays changes nothing and
// succeeds.
int32_t AdoptPlayerFrames(ScorePlayer *player, ScoreFrameBuffer *frames) {
    if (player == nullptr || frames == nullptr) return 0;
    if (player->frames == frames && (player->flags & kPlayerHasScore)) return 1;
    RunUntilIdle(player);
    // Retained before the old one is released: both may be the same buffer when the score flag was
    // not set, and releasing first could drop its last reference.
    RetainScoreFrameBuffer(frames);
    ReleaseScoreFrameBuffer(player->frames);
    player->frames = frames;
    // The buffer's back pointer moves to the adopting player.
    frames->player = player;
    player->flags |= kPlayerHasScore;
    UpdateReady(player);
    ResetPlayerChannels(player);
    ReleaseAllPuppets(player);
    return 1;
}

// Unhooks the player from stage, sound and movie object first, then frees what it owns. The
// ScorePlayer itself is not freed, and its pointers and flags are cleared so that PlayerReady
// answers false afterwards.
void DisposeScorePlayer(ScorePlayer *player) {
    if (player == nullptr) return;
    MovieRecord *record = player->record;
    if (record != nullptr) ForgetStagePlayer(record->stage, player);
    ForgetPlayerSoundState(player);
    AnnexCalls().releaseMovieObject(player);
    // Releases the set-up sprite channels while the buffer still exists. It may also make new
    // arrays on the way; FreeChannelArrays below frees those.
    if (player->flags & kPlayerHasScore) RemakePlayerChannels(player);
    FrameDurationsFree(&player->durations);
    ReleaseScoreFrameBuffer(player->frames);
    player->frames = nullptr;
    KvlDisposeHandle(player->savedHandle);
    player->savedHandle = nullptr;
    FreeChannelArrays(player);
    player->channelCount = 0;
    player->firstChannel = 0;
    player->lastChannel = -1;
    player->stage = nullptr;
    // The ready flag is cleared together with the two it is derived from, so UpdateReady is not
    // needed.
    player->flags &= ~(kPlayerHasStage | kPlayerHasScore | kPlayerReady);
}

void RemakePlayerChannels(ScorePlayer *player) {
    if (player == nullptr) return;
    // Every set-up channel is released; the arrays follow the score's
    // channel count.
    if (player->channels != nullptr)
        for (int32_t i = 0; i < player->channelRecords; ++i) {
            if (player->channels[i].drawKind != 0) {
                InvalidateSpriteIfDrawn(&player->channels[i]);
                ReleaseSpriteChannel(player, &player->channels[i]);
            }
            // A member cached by a channel may belong to a cast the score no
            // longer has (a movie loaded again into the same player).
            player->channels[i].member = nullptr;
            player->channels[i].memberType = 0;
        }
    // Without frames, or with a buffer that has no slots, the default channel count is used.
    int32_t count = player->frames != nullptr && player->frames->slotCount > 0 ? GetScoreChannelCount(player->frames)
                                                                               : kNoScoreChannels;
    // The old arrays are freed for the count they were made for.
    if (count != player->channelCount || player->drawKinds == nullptr) {
        // On failure MakeChannelArrays has already emptied the range, and the lines below must not
        // widen it again.
        if (!MakeChannelArrays(player, count)) return;
    }
    player->firstChannel = 0;
    player->lastChannel = player->channelCount - 1;
    // The channels start over, so all of them count as changed for the next drawing.
    player->allChannelsChanged = 1;
}

// Takes the player back to the start of its score. Behaviours end first, while their lists and
// channels still exist; then the buffer is rewound, the channels are remade from it and stepping
// starts again.
void ResetPlayerChannels(ScorePlayer *player) {
    if (!PlayerReady(player)) return;
    EndPlayerBehaviours(player, 0);
    player->frameEdited = 0;
    RewindScoreFrameBuffer(player->frames);
    RemakePlayerChannels(player);
    StartPlayerStepping(player);
    // Cleared last, so that neither an old restart request nor one raised by the steps above sends
    // the next step to frame 1.
    player->restart = 0;
}

// Goes further than ResetPlayerChannels: it also clears the draw kinds, the stage palette, the
// frame state and the sprite-changed marks. It works for a player that is not ready as well, where
// the reset does nothing and the remake below releases the channels.
void ClearPlayerChannels(ScorePlayer *player) {
    if (player == nullptr) return;
    ResetPlayerChannels(player);
    // drawKinds has one byte per channel, so channelCount is its size in bytes.
    if (player->drawKinds != nullptr) std::memset(player->drawKinds, 0, static_cast<size_t>(player->channelCount));
    RemakePlayerChannels(player);
    player->firstMoveable = -1;
    player->firstEditable = -1;
    if (player->stage != nullptr) ResetStagePalette(player->stage);
    std::memset(player->frameState, 0, sizeof player->frameState);
    player->spriteChanged[0] = player->spriteChanged[1] = 0;
}

// Nested players finish before the player that shows them. The loop is bounded by channelRecords
// as well as channelCount, because it indexes both the channels and drawKinds.
void EndPlayerBehaviours(ScorePlayer *player, int32_t nested) {
    if (player == nullptr) return;
    // With nested, the film loops and linked movies on the stage end theirs first.
    if (nested && player->channels != nullptr && player->drawKinds != nullptr)
        for (int32_t i = player->firstChannel;
             i <= player->lastChannel && i < player->channelRecords && i < player->channelCount; ++i) {
            const uint8_t kind = player->drawKinds[i];
            if (kind != kDrawKindFilmLoop && kind != kDrawKindMovie) continue;
            ScorePlayer *child = NestedPlayerOf(&player->channels[i]);
            // The comparison stops a player that shows itself from recursing without end.
            if (child != nullptr && child != player) EndPlayerBehaviours(child, 1);
        }
    if (player->record == nullptr || player->behaviourEntries == nullptr) return;
    EndAllSpriteBehaviours(player->record->stage, player);
}

// ---- navigation ----------------------------------------------------------------

int32_t GetPlayerFrame(const ScorePlayer *player) { return PlayerFrameNow(player); }

// Counts 0 frames for a player that is not ready, which makes GetPlayerNextFrame and range checks
// fail naturally.
int32_t GetPlayerFrameCount(const ScorePlayer *player) {
    return PlayerReady(player) ? GetScoreFrameCount(player->frames) : 0;
}

// Only notes the request; AdvancePlayerFrame carries it out. 0 means no request, so passing 0
// cancels one. The number is not checked here, since SeekPlayerToFrame limits it.
void SetPlayerNextFrame(ScorePlayer *player, int32_t frame) {
    if (PlayerReady(player)) player->requestedFrame = frame;
}

// A pending request wins over the natural order. In a score of 10 frames, frame 4 is followed by
// 5, while after frame 10 the answer is 1 with looping on and 0 without.
int32_t GetPlayerNextFrame(const ScorePlayer *player) {
    if (!PlayerReady(player)) return 0;
    if (player->requestedFrame != 0) return player->requestedFrame;
    int32_t next = GetPlayerFrame(player) + 1;
    int32_t count = GetPlayerFrameCount(player);
    if (next > count) return (player->flags & kPlayerLoop) && count > 0 ? 1 : 0;
    return next;
}

// One tick of playback: it finishes pending work, stamps the start of the frame, clears the saved
// state, then either carries out a requested jump or steps on. It returns 1 when a frame was
// reached.
int32_t AdvancePlayerFrame(ScorePlayer *player) {
    if (!PlayerReady(player) || !player->stepRunning) return 0;
    if (!IsPlayerIdle(player)) RunUntilIdle(player);
    player->frameStart = KvlMilliseconds();
    player->frameStartTaken = 1;
    player->savedState = 0;
    player->savedValue = 0;
    player->savedCode = 0;
    PollFrameSoundChannels(player);
    if (player->requestedFrame != 0) {
        int32_t target = player->requestedFrame;
        // Cleared before the jump, so a request made while the jump runs survives for the next
        // advance.
        player->requestedFrame = 0;
        // A jump that lands elsewhere counts as not advanced. For example, a target of -3 is
        // raised to 1, which differs from -3, and the result is 0.
        return GoToPlayerFrameNow(player, target) == target ? 1 : 0;
    }
    return StepPlayerToNextFrame(player);
}

// Steps once and, when the score has run out, either wraps to the start or stays at the end. The
// channels are read only when a frame was found, so at the end the last picture remains.
int32_t StepPlayerToNextFrame(ScorePlayer *player) {
    if (!PlayerReady(player)) return 0;
    ScoreFrameBuffer *fb = player->frames;
    // The step is about to reach the frame after the current one, so that is the number the masks
    // are checked against.
    DropStaleFieldMasks(fb, GetScoreCurrentFrame(fb) + 1);
    int32_t read = StepPlayerScore(player);
    if (!read) {
        player->frameEdited = 0;
        if (player->flags & kPlayerLoop) {
            // Position 0 lies before the first frame, so the following step lands on frame 1. A
            // score without frames fails here a second time and the function returns 0.
            GoToScoreFrame(fb, 0, true);
            read = StepPlayerScore(player);
        } else {
            // Puts the buffer back on the last frame after it ran past it, so the next step runs
            // off the end in the same way instead of drifting further.
            GoToScoreFrame(fb, GetScoreFrameCount(fb), true);
        }
    }
    if (!read) return 0;
    // The channels must hold the new frame's sprites before the nested players among them are
    // stepped.
    ReadFrameIntoPlayer(player, 1);
    StepNestedSprites(player);
    return 1;
}

// Moves the buffer by one step without touching the channels. The result is 1 when the buffer ends
// on an existing frame and 0 when it ran past the end.
int32_t StepPlayerScore(ScorePlayer *player) {
    if (!PlayerReady(player)) return 0;
    ScoreFrameBuffer *fb = player->frames;
    int32_t result;
    // A marked nested player without a window of its own is kept on frame 1 at each step, unless
    // navigation is pending for it.
    if (!player->windowOwner && player->parent != nullptr && player->nestedMark && !IsPlayerNavPending(player)) {
        GoToScoreFrame(fb, 1, true);
        result = GetScoreCurrentFrame(fb) == 1 && GetScoreFrameCount(fb) >= 1 ? 1 : 0;
    } else if (player->restart) {
        // A restart works once: the flag is cleared and this step goes to frame 1 instead of the
        // next frame.
        player->restart = 0;
        GoToScoreFrame(fb, 1, true);
        result = GetScoreFrameCount(fb) >= 1 ? 1 : 0;
    } else {
        StepScoreFrame(fb, true);
        int32_t frame = GetScoreCurrentFrame(fb);
        result = frame >= 1 && frame <= GetScoreFrameCount(fb) ? 1 : 0;
    }
    // Posted also when the step ran past the end, but only for the session's main movie.
    if (MovieIsSessionMain(MovieOf(player))) PostPlayerEvent(player, kEventFrameMoved);
    return result;
}

// Jumps to a frame, reads it into the channels and returns the number the buffer ended on. That
// can differ from the one asked for, since the target is limited to the score and StepPlayerScore
// may choose frame 1 for a restart or a marked nested player.
int32_t SeekPlayerToFrame(ScorePlayer *player, int32_t frame) {
    if (!PlayerReady(player)) return 0;
    if (frame < 1) frame = 1;
    ScoreFrameBuffer *fb = player->frames;
    // Past the end every frame reads alike, as nothing; the buffer would
    // otherwise step through every frame number up to the one asked for.
    int32_t count = GetScoreFrameCount(fb);
    // In a score of 10 frames, a jump to 500 becomes a jump to 11, one past the end.
    if (frame > count + 1) frame = count + 1;
    // A restart asked for by the behaviours keeps the score where it is on a
    // jump to the current frame that nothing has edited; the frame is still
    // read again below.
    int32_t got;
    // The level is tested first, so older releases do not call TakeSpriteEventPending. The call
    // stands apart from the frame comparison below, so a newer release makes it whatever the
    // target is.
    const bool restartAsked = player->record != nullptr && player->record->releaseLevel >= kRestartKeepsFrameLevel &&
                              TakeSpriteEventPending(player->record->stage) != 0;
    if (restartAsked && frame == GetScoreCurrentFrame(fb) && !player->frameEdited) {
        got = frame >= 1 && frame <= count ? 1 : 0;
        if (MovieIsSessionMain(MovieOf(player))) PostPlayerEvent(player, kEventFrameMoved);
    } else {
        DropStaleFieldMasks(fb, frame);
        // Staying, going back or going to frame 1 ends the edited state; a jump forward keeps it.
        // From frame 7, a jump to 5 clears it and a jump to 9 does not.
        if (GetScoreCurrentFrame(fb) >= frame || frame == 1) player->frameEdited = 0;
        // Positions the buffer one frame before the target, because the step that follows moves on
        // by one: for frame 5 it goes to 4 and steps.
        GoToScoreFrame(fb, frame - 1, true);
        got = StepPlayerScore(player);
    }
    ReadFrameIntoPlayer(player, 1);
    EngineMovie *movie = MovieOf(player);
    // Only the movie's own top-level player, without looping and past the end, takes the
    // navigation flag away; a nested player or a looping one must not stop the movie.
    if (player->parent == nullptr && !(player->flags & kPlayerLoop) && !got && movie != nullptr &&
        movie->record == player->record)
        SetMovieNavFlag(player->record, 0);
    return GetScoreCurrentFrame(fb);
}

int32_t GoToPlayerFrameNow(ScorePlayer *player, int32_t frame) {
    // The film loops and linked movies on the stage go on playing, also when
    // the jump is to the frame the score is already on.
    const int32_t reached = SeekPlayerToFrame(player, frame);
    if (PlayerReady(player)) StepNestedSprites(player);
    return reached;
}

// The main channels are read first, then sounds, then sprites. Sounds start only when the caller
// allows them and the player has kPlayerSoundsOnJump set.
void ReadFrameIntoPlayer(ScorePlayer *player, int32_t withSounds) {
    if (!PlayerReady(player)) return;
    ReadFrameMainChannels(player);
    if (withSounds && (player->flags & kPlayerSoundsOnJump)) StartFrameSounds(player);
    UpdateSpritesFromFrame(player);
}

void RefreshPlayerChannels(ScorePlayer *player) { ReadFrameIntoPlayer(player, 1); }

// Jumps at once and leaves the same frame as the request, so the next advance plays that frame
// rather than the one after it. ReloadPlayerAtFrame, by contrast, clears the request.
int32_t GoToPlayerFrame(ScorePlayer *player, int32_t frame, int32_t flags) {
    if (!PlayerReady(player)) return 0;
    RunUntilIdle(player);
    SeekPlayerToFrame(player, frame);
    player->requestedFrame = frame < 1 ? 1 : frame;
    if (IsMainStagePlayer(player)) UpdatePlayerByFlags(player, kGoApplyPalette);
    // The stage is drawn only on request; kGoNoControlUpdate is passed on because it changes how
    // UpdatePlayerByFlags treats the sprite controls.
    if (flags & kGoShowStage) UpdatePlayerByFlags(player, kGoShowStage | (flags & kGoNoControlUpdate));
    return 1;
}

// A full restart at a frame: channels are remade, puppets released and the stage invalidated
// before the seek, so the frame is built from the score alone. With no request left, the next
// advance steps on from there.
int32_t ReloadPlayerAtFrame(ScorePlayer *player, int32_t flags, int32_t frame) {
    if (!PlayerReady(player)) return 0;
    ResetPlayerChannels(player);
    InvalidatePlayerStage(player);
    ReleaseAllPuppets(player);
    SeekPlayerToFrame(player, frame);
    player->requestedFrame = 0;
    if (flags & kGoApplyPalette) UpdatePlayerByFlags(player, kGoApplyPalette);
    if (flags & kGoShowStage) UpdatePlayerByFlags(player, kGoShowStage | (flags & kGoNoControlUpdate));
    return 1;
}

// Answers 1 only when the channels can be taken to show the score's frame unaltered: the buffer is
// on it, nothing is marked changed, edited or due to restart, and no channel or special channel is
// a puppet.
int32_t PlayerHoldsFrame(const ScorePlayer *player, int32_t frame) {
    if (!PlayerReady(player) || player->channels == nullptr) return 0;
    ScoreFrameBuffer *fb = player->frames;
    if (frame < 1) frame = 1;
    if (GetScoreCurrentFrame(fb) != frame || frame > GetScoreFrameCount(fb)) return 0;
    if (player->allChannelsChanged || player->frameEdited || player->restart) return 0;
    if (fb->specialPuppets != 0) return 0;
    // Limited to kScoreMaxChannels as well, so a larger channel count in the buffer does not run
    // the loop past that bound.
    const int32_t count = fb->channelCount < kScoreMaxChannels ? fb->channelCount : kScoreMaxChannels;
    for (int32_t i = 0; i < count; ++i)
        if (fb->puppet[i] != 0) return 0;
    return 1;
}

// The lighter counterpart of ReloadPlayerAtFrame: PlayerHoldsFrame must first confirm the frame,
// after which the channels are kept instead of remade. On 0 nothing has been changed, and the
// caller can choose the full reload.
int32_t RestartPlayerAtHeldFrame(ScorePlayer *player, int32_t flags) {
    if (!PlayerHoldsFrame(player, GetPlayerFrame(player))) return 0;
    const int32_t frame = GetPlayerFrame(player);
    StartPlayerStepping(player);
    InvalidatePlayerStage(player);
    SeekPlayerToFrame(player, frame);
    player->requestedFrame = 0;
    if (flags & kGoApplyPalette) UpdatePlayerByFlags(player, kGoApplyPalette);
    if (flags & kGoShowStage) UpdatePlayerByFlags(player, kGoShowStage | (flags & kGoNoControlUpdate));
    return 1;
}

// The order is fixed whatever the flags: palette, then reading the frame, then composing and
// showing, so the stage is drawn from what the earlier steps set.
int32_t UpdatePlayerByFlags(ScorePlayer *player, int32_t flags) {
    if (!PlayerReady(player)) return 0;
    // A nested player or one without a stage ignores the palette request and still carries out the
    // others.
    if ((flags & kGoApplyPalette) && IsMainStagePlayer(player) && player->stage != nullptr)
        ChangeFrameStagePalette(player, MovieCurrentPaletteRef(player->record));
    if (flags & kGoReadFrame) ReadFrameIntoPlayer(player, (flags & kGoNoSounds) ? 0 : 1);
    if (flags & kGoShowStage) {
        ComposeAndShowStage(player);
        // The flag is inverted here: kGoNoControlUpdate passes 0, its absence passes 1.
        UpdateSpriteControlsTree(player, (flags & kGoNoControlUpdate) ? 0 : 1);
    }
    return 1;
}

// The event goes out on each call, also when the setting stays the same.
void SetPlayerLoop(ScorePlayer *player, int32_t on) {
    if (player == nullptr) return;
    if (on) player->flags |= kPlayerLoop;
    else player->flags &= ~kPlayerLoop;
    PostPlayerEvent(player, kEventLoop);
}

int32_t GetPlayerLoop(const ScorePlayer *player) { return player != nullptr && (player->flags & kPlayerLoop) ? 1 : 0; }

void SetPlayerTempoScale(ScorePlayer *player, int32_t scale) {
    if (player == nullptr) return;
    // Zero and negative values become 256, and 70000 becomes 65535. Without the upper limit, the
    // 16-bit field would turn 65536 into 0.
    if (scale <= 0 || scale > 0xFFFF) scale = scale == 0 ? kNormalTempoScale : (scale < 0 ? kNormalTempoScale : 0xFFFF);
    player->tempoScale = static_cast<uint16_t>(scale);
}

int32_t GetPlayerTempoScale(const ScorePlayer *player) { return player != nullptr ? player->tempoScale : 0; }

// Returns 1 when the player is in the wanted state, including when it already was, and 0 only when
// it is not ready.
int32_t SetPlayerPaused(ScorePlayer *player, int32_t on) {
    if (!PlayerReady(player)) return 0;
    bool paused = (player->flags & kPlayerPaused) != 0;
    // Leaves early when nothing changes, so videos are not paused or resumed twice.
    if ((on != 0) == paused) return 1;
    if (on) RunUntilIdle(player);
    // The video sprites pause with the movie and go on from there when it resumes.
    if (player->channels != nullptr && HasVideoSprites(player)) {
        // One time is taken for all videos, so they stop and go on from the same moment.
        const uint32_t now = KvlMilliseconds();
        for (int32_t i = player->firstChannel;
             i <= player->lastChannel && i < player->channelRecords && i < player->channelCount; ++i) {
            if (player->drawKinds[i] != kDrawKindVideo) continue;
            KvlVideo *video = VideoOfSprite(&player->channels[i]);
            if (on) KvlVideoPause(video, now);
            else KvlVideoResume(video, now);
        }
    }
    if (on) player->flags |= kPlayerPaused;
    else player->flags &= ~kPlayerPaused;
    return 1;
}

// Searches the sprites in the draw order, then the scores of film loops and linked movies among
// them. Each player turns its channels' references into member references through its own record,
// so ref must be in that common form.
int32_t IsMemberOnStage(ScorePlayer *player, uint32_t ref) {
    if (!PlayerReady(player) || player->channels == nullptr) return 0;
    for (int32_t i = 0; i < player->drawOrder.count; ++i) {
        SpriteChannel *c = PlayerChannel(player, player->drawOrder.entries[i].channelIndex);
        if (c == nullptr || c->drawKind == 0) continue;
        if (ChannelMemberRef(c) != 0 && MovieRefToMemberRef(player->record, ChannelMemberRef(c)) == ref) return 1;
        // A film loop or linked movie also shows the members of its own score.
        if (c->drawKind == kDrawKindFilmLoop || c->drawKind == kDrawKindMovie) {
            ScorePlayer *child = NestedPlayerOf(c);
            if (child != nullptr && child != player && IsMemberOnStage(child, ref)) return 1;
        }
    }
    return 0;
}

// ---- stage ---------------------------------------------------------------------

void InvalidatePlayerStage(ScorePlayer *player) {
    if (player == nullptr || player->stage == nullptr) return;
    InvalidateStage(player->stage);
}

void ComposeAndShowStage(ScorePlayer *player) {
    if (player == nullptr || player->stage == nullptr) return;
    ComposeStage(player, player->stage);
    UpdateStage(player, player->stage);
}

// Returns 1 also when pending navigation has kept the stage from being drawn.
int32_t RefreshPlayerStage(ScorePlayer *player) {
    if (player == nullptr) return 0;
    if (!IsPlayerNavPending(player)) ComposeAndShowStage(player);
    return 1;
}

// Shows what was last composed without composing again, then brings the controls up to date.
void UpdatePlayerStage(ScorePlayer *player, int32_t arg) {
    if (player == nullptr) return;
    if (player->stage != nullptr) UpdateStage(player, player->stage);
    UpdateSpriteControlsTree(player, arg);
}

// Each shown, active sprite of the player and its nested players.
template <typename F> void ForEachShownSprite(ScorePlayer *player, F f) {
    if (player == nullptr || player->channels == nullptr) return;
    for (int32_t i = 0; i < player->channelRecords && i < player->channelCount; ++i) {
        SpriteChannel *c = &player->channels[i];
        // Nested sprites are visited before the sprite that holds them, and even when that sprite
        // is hidden or inactive, since the test on c comes afterwards.
        if (ScorePlayer *nested = NestedPlayerOf(c)) ForEachShownSprite(nested, f);
        if ((c->stateFlags & kSpriteActive) && !(c->displayFlags & kSpriteHidden)) f(c);
    }
}

// The walk crosses into nested players, so the callback uses c->player, the sprite's own player,
// rather than the one the walk started from.
void UpdateSpriteControlsTree(ScorePlayer *player, int32_t arg) {
    ForEachShownSprite(player, [&](SpriteChannel *c) {
        if (c->drawKind == kDrawKindText || c->drawKind == kDrawKindVideo || c->drawKind == kDrawKindRichText)
            UpdateSpriteControls(c->player, c, arg);
    });
}

void IdleVideoSprites(ScorePlayer *player) {
    ForEachShownSprite(player, [&](SpriteChannel *c) { IdleVideoSprite(c->player, c); });
}

// Places and resizes the stage. The new rect is set before the buffer is resized to it, so a
// failed resize returns 0 with the rect already changed and no message sent.
int32_t SetPlayerStageRect(ScorePlayer *player, const StageRect *rect, int32_t moveWindow) {
    if (player == nullptr || rect == nullptr || player->stage == nullptr) return 0;
    // Size and position are passed separately: {100, 50, 740, 530} gives 640 by 480 at 100, 50.
    SetStageRect(player->stage, rect->right - rect->left, rect->bottom - rect->top, rect->left, rect->top);
    if (!ResizeStageBuffer(player->stage, 0)) return 0;
    SendAnnexSpriteMessage(player, 20, 0);
    PlaybackSession *ps = player->session != nullptr ? player->session->session : nullptr;
    // Bit 0x2 of the session's open flags keeps the window where it is; the stage rect changes all
    // the same.
    bool fixedWindow = ps != nullptr && (Word(ps, PS_OPEN_FLAGS) & 0x2) != 0;
    if (moveWindow && !fixedWindow && player->stage->window != 0) MoveStageWindow(player, *rect);
    return 1;
}

// The output is emptied before the checks, so a failed call leaves a zero rect and not the
// caller's old values.
int32_t GetPlayerStageRect(const ScorePlayer *player, StageRect *rect) {
    if (rect == nullptr) return 0;
    *rect = StageRect{};
    if (!PlayerReady(player) || player->stage == nullptr) return 0;
    *rect = player->stage->rect;
    return 1;
}

int32_t GetPlayerMovieRect(const ScorePlayer *player, StageRect *rect) {
    if (rect == nullptr) return 0;
    *rect = StageRect{};
    if (!PlayerReady(player)) return 0;
    GetMovieStageRect(player->record, rect);
    return 1;
}

// Chooses the stage rect in steps, each able to override the one before: the present or the
// movie's own rect, centring on request, centring when it leaves the screens, and finally the
// origin.
int32_t PlaceStageOnScreens(ScorePlayer *player, int32_t moveWindow) {
    if (player == nullptr || player->stage == nullptr || player->record == nullptr) return 0;
    KvlScreenRect first{}, all{}, s{};
    if (!KvlScreenBounds(0, &first)) return 0;
    all = first;
    // Screens are numbered from 0 and the loop ends at the first number without one. The result is
    // the box around all screens, which may include corners that no screen covers.
    for (int32_t i = 1; KvlScreenBounds(i, &s); ++i) {
        if (s.left < all.left) all.left = s.left;
        if (s.top < all.top) all.top = s.top;
        if (s.right > all.right) all.right = s.right;
        if (s.bottom > all.bottom) all.bottom = s.bottom;
    }
    MovieRecord *record = player->record;
    StageRect rect = player->stage->rect;
    bool empty = rect.right <= rect.left || rect.bottom <= rect.top;
    // A stage of fixed size keeps its present rect, unless that is empty; otherwise the movie's
    // rect is taken.
    if (!record->fixStageSize || empty) GetMovieStageRect(record, &rect);
    const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
    auto centre = [&]() {
        // For a first screen of 1920 by 1080 and a stage of 640 by 480, left is (1920 - 640) / 2 =
        // 640 and top is (1080 - 480) / 2 = 300.
        rect.left = (first.right - first.left - w) / 2;
        rect.top = (first.bottom - first.top - h) / 2;
        rect.right = rect.left + w;
        rect.bottom = rect.top + h;
    };
    if (record->centerStage) centre();
    // One edge beyond the box is enough to centre the whole stage, so it is not just shifted back
    // inside.
    if (rect.left < all.left || rect.top < all.top || rect.right > all.right || rect.bottom > all.bottom) centre();
    if (record->flags & kMovieStageAtOrigin) rect = StageRect{0, 0, w, h};
    return SetPlayerStageRect(player, &rect, moveWindow);
}

// On a hit inside a film loop or linked movie, the nested player and its channel are reported, and
// the two outputs belong together. Channels count from 0 here, with -1 for none.
int32_t FindTopSpriteAtPoint(ScorePlayer *player, int32_t x, int32_t y, ScorePlayer **hitPlayer, int32_t *channel,
                             uint32_t flags) {
    if (channel != nullptr) *channel = -1;
    if (hitPlayer != nullptr) *hitPlayer = nullptr;
    if (!PlayerReady(player) || player->channels == nullptr) return 0;
    // Goes through the draw order backwards, because what is drawn last lies on top.
    for (int32_t i = player->drawOrder.count - 1; i >= 0; --i) {
        SpriteChannel *c = PlayerChannel(player, player->drawOrder.entries[i].channelIndex);
        if (c == nullptr || c->drawKind == 0) continue;
        ScorePlayer *nested = nullptr;
        int32_t nestedChannel = -1;
        uint32_t classes = HitTestSpriteAtPoint(player, c, x, y, &nested, &nestedChannel, flags);
        if (classes == 0) continue;
        if (hitPlayer != nullptr) *hitPlayer = nested != nullptr ? nested : player;
        if (channel != nullptr) *channel = nested != nullptr ? nestedChannel : c->channelIndex;
        return 1;
    }
    return 0;
}

// Unlike FindTopSpriteAtPoint, this counts channels from 1 and uses 0 for none: index 4 is
// reported as 5.
int32_t FindMemberAtPoint(ScorePlayer *player, int32_t x, int32_t y, uint32_t *member, int32_t *channel) {
    int32_t index = -1;
    ScorePlayer *hit = nullptr;
    if (member != nullptr) *member = 0;
    if (channel != nullptr) *channel = 0;
    if (!FindTopSpriteAtPoint(player, x, y, &hit, &index, 0x80FF)) return 0;
    if (channel != nullptr) *channel = index + 1;
    // The member of the hit sprite, as its own player's movie names it.
    const SpriteChannel *c = PlayerChannel(hit != nullptr ? hit : player, index);
    if (member != nullptr && c != nullptr) *member = ChannelMemberRef(c);
    return 1;
}

// Sends the message to active sprites only and returns 1 even when none received it.
int32_t SendAnnexSpriteMessage(ScorePlayer *player, int32_t code, intptr_t arg) {
    // Annex sprites take their messages through the Annex sprite unit; the
    // walk reaches those inside film loops and linked movies too.
    if (player == nullptr || player->channels == nullptr) return 1;
    for (int32_t i = 0; i < player->channelRecords && i < player->channelCount; ++i) {
        SpriteChannel *c = &player->channels[i];
        if (!(c->stateFlags & kSpriteActive)) continue;
        if (c->drawKind == kDrawKindFilmLoop || c->drawKind == kDrawKindMovie) {
            if (ScorePlayer *nested = NestedPlayerOf(c)) SendAnnexSpriteMessage(nested, code, arg);
        } else if (c->drawKind == kDrawKindAnnex) {
            // Channels are named to the Annex sprite unit from 1, so index 0 is sent as 1.
            AnnexSpriteMessage(player, i + 1, code, arg);
        }
    }
    return 1;
}

void PassSoundDisabledToSprites(ScorePlayer *player, int32_t disabled) {
    ForEachShownSprite(player, [&](SpriteChannel *c) { SetAnnexSpriteSoundState(c->player, c, disabled); });
}

// out must have room for five values. They are cleared first, so a player that is not ready
// reports zeros.
void GetPlayerFrameInfo(const ScorePlayer *player, int32_t out[5]) {
    if (out == nullptr) return;
    std::memset(out, 0, 5 * sizeof(int32_t));
    if (!PlayerReady(player)) return;
    out[0] = GetPlayerFrame(player);
    out[1] = static_cast<int32_t>(player->frameScript);
    out[2] = player->firstMoveable;
    out[3] = player->firstEditable;
    out[4] = player->needsService;
}

uint32_t GetStagePaletteRef(ScorePlayer *player) {
    if (player == nullptr || player->stage == nullptr) return 0;
    return MemberRefToMovieRef(player->record, player->stage->paletteShown);
}

uint32_t MovieCurrentPaletteRef(MovieRecord *record) {
    // The palette in force of the frames read so far when it names a
    // palette; else the movie's default palette when it names one, else the
    // system palette.
    if (record != nullptr && record->player != nullptr && record->player->frames != nullptr) {
        const ScoreMemberRef frame = GetScorePaletteRef(record->player->frames, nullptr);
        // Packs the member into the high 16 bits and the cast into the low 16: member 5 in cast 2
        // gives 0x00050002.
        const uint32_t inForce = static_cast<uint32_t>(frame.member) << 16 | frame.cast;
        if (frame.member != 0 && IsPaletteRef(record, inForce)) return inForce;
    }
    uint32_t ref = MakeMemberRef(kBuiltinPaletteCast, KvlSystemPaletteNumber());
    // A record whose two palette halves are both 0 names none.
    if (record != nullptr && (record->config.paletteCast != 0 || record->config.paletteMember != 0))
        ref = GetMovieDefaultPalette(record);
    // The default is held as a member reference and needs converting, while the frame's palette
    // above is already in the movie's form and is returned as it is.
    return MemberRefToMovieRef(record, ref);
}

// A pause hides the pending navigation without clearing it, so it counts again once the player
// resumes.
int32_t MovieNavPending(const MovieRecord *record) {
    if (record == nullptr || record->navPending == 0) return 0;
    return record->player != nullptr && (record->player->flags & kPlayerPaused) ? 0 : 1;
}

// ---- view rects ------------------------------------------------------------------

int32_t GetPlayerViewRects(const ScorePlayer *player, StageRect *source, StageRect *dest) {
    // With no view in force this returns 0 and leaves the outputs alone; CopyPlayerViewRects hands
    // out the stored rects regardless.
    if (player == nullptr || !player->viewOn) return 0;
    if (source != nullptr) *source = player->viewSource;
    if (dest != nullptr) *dest = player->viewDest;
    return 1;
}

void CopyPlayerViewRects(const ScorePlayer *player, StageRect *source, StageRect *dest) {
    if (player == nullptr) return;
    if (source != nullptr) *source = player->viewSource;
    if (dest != nullptr) *dest = player->viewDest;
}

// Returns 1 when the mapping has changed. Equal source and destination mean no mapping at all, so
// such a view is switched off and the mapping functions pass over it.
int32_t SetPlayerViewRects(ScorePlayer *player, const StageRect *source, const StageRect *dest) {
    if (player == nullptr || source == nullptr || dest == nullptr) return 0;
    int32_t on = SameRect(*source, *dest) ? 0 : 1;
    // The rects are compared only for a view that is on; replacing one identity view by another
    // changes nothing on screen.
    bool changed =
        on != player->viewOn || (on && (!SameRect(*source, player->viewSource) || !SameRect(*dest, player->viewDest)));
    player->viewOn = on;
    player->viewSource = *source;
    player->viewDest = *dest;
    // Every active channel is redrawn through the new view.
    if (changed) player->allChannelsChanged = 1;
    return changed ? 1 : 0;
}

// Applies the views from the root down to the player. The order matters: if the root doubles
// 0..100 to 0..200 and the child moves 0..100 to 10..110, 5 becomes 10 and then 20, while
// MapRectUpThroughViews gives 15 and then 30.
void MapRectThroughViews(const ScorePlayer *player, StageRect *rect) {
    if (rect == nullptr) return;
    const ScorePlayer *chain[kMaxDepth];
    int32_t n = ChainOf(player, chain, kMaxDepth);
    for (int32_t i = n - 1; i >= 0; --i)
        if (chain[i]->viewOn) MapRect(chain[i], rect);
}

// Starts with the player's own view and ends with the root's. It follows the parents without a
// depth limit, so the chain has to end in a player without a parent.
void MapRectUpThroughViews(const ScorePlayer *player, StageRect *rect) {
    if (rect == nullptr) return;
    for (const ScorePlayer *p = player; p != nullptr; p = p->parent)
        if (p->viewOn) MapRect(p, rect);
}

// The four corners are mapped one by one, in the same root-first order as MapRectThroughViews.
void MapQuadThroughViews(const ScorePlayer *player, StagePoint quad[4]) {
    if (quad == nullptr) return;
    const ScorePlayer *chain[kMaxDepth];
    int32_t n = ChainOf(player, chain, kMaxDepth);
    for (int32_t i = n - 1; i >= 0; --i)
        if (chain[i]->viewOn)
            for (int k = 0; k < 4; ++k) MapPoint(chain[i], &quad[k]);
}

void MapQuadUpThroughViews(const ScorePlayer *player, StagePoint quad[4]) {
    if (quad == nullptr) return;
    for (const ScorePlayer *p = player; p != nullptr; p = p->parent)
        if (p->viewOn)
            for (int k = 0; k < 4; ++k) MapPoint(p, &quad[k]);
}

// Uses only the ratio of the extents, not the positions: a width of 50 through a source 100 wide
// and a destination 150 wide becomes 75.
void ScaleSizeThroughViews(const ScorePlayer *player, int32_t *width, int32_t *height) {
    if (width == nullptr || height == nullptr) return;
    for (const ScorePlayer *p = player; p != nullptr; p = p->parent) {
        if (!p->viewOn) continue;
        int64_t sw = static_cast<int64_t>(p->viewSource.right) - p->viewSource.left;
        int64_t sh = static_cast<int64_t>(p->viewSource.bottom) - p->viewSource.top;
        int64_t dw = static_cast<int64_t>(p->viewDest.right) - p->viewDest.left;
        int64_t dh = static_cast<int64_t>(p->viewDest.bottom) - p->viewDest.top;
        if (sw <= 0) sw = 1;
        if (sh <= 0) sh = 1;
        // The result is limited and written back for each view, so the next parent scales the
        // already rounded size.
        int64_t w = *width * dw / sw, h = *height * dh / sh;
        *width = static_cast<int32_t>(w > INT32_MAX ? INT32_MAX : (w < INT32_MIN ? INT32_MIN : w));
        *height = static_cast<int32_t>(h > INT32_MAX ? INT32_MAX : (h < INT32_MIN ? INT32_MIN : h));
    }
}

// Takes back the shift between the top-left corners of each view from the stage's player upwards;
// the ratio of the extents plays no part. With source left 0 and destination left 20, 50 becomes
// 30.
StagePoint StagePointToPlayer(const StageContext *stage, StagePoint point) {
    if (stage == nullptr) return point;
    for (ScorePlayer *p = stage->player; p != nullptr; p = p->parent) {
        if (!p->viewOn) continue;
        point.h -= p->viewDest.left - p->viewSource.left;
        point.v -= p->viewDest.top - p->viewSource.top;
    }
    return point;
}

// ---- parent chain --------------------------------------------------------------------

void ForgetStagePlayer(StageContext *stage, ScorePlayer *player) {
    if (stage == nullptr || player == nullptr) return;
    ScorePlayer *own =
        stage->movie != nullptr && stage->movie->record != nullptr ? stage->movie->record->player : nullptr;
    // The stage falls back to the movie's own player, or to none when that is the one leaving. The
    // other three pointers are simply cleared, so the stage keeps no pointer to the player.
    if (stage->player == player) stage->player = own != player ? own : nullptr;
    if (stage->stageOwner == player) stage->stageOwner = nullptr;
    if (stage->mousePlayer == player) stage->mousePlayer = nullptr;
    if (stage->rollPlayer == player) stage->rollPlayer = nullptr;
}

ScorePlayer *GetStageOwnerPlayer(ScorePlayer *player) {
    ScorePlayer *p = player;
    while (p != nullptr && !p->windowOwner && p->stage == nullptr && p->parent != nullptr) p = p->parent;
    // A player that still has a parent here and owns no window stopped the climb because it has a
    // stage; the root is answered in its place.
    if (p != nullptr && !p->windowOwner && p->parent != nullptr) return GetRootPlayer(p);
    return p;
}

// The depth limit ends the climb after 64 parents, even if the links form a ring.
ScorePlayer *GetRootPlayer(ScorePlayer *player) {
    ScorePlayer *p = player;
    for (int32_t depth = 0; p != nullptr && p->parent != nullptr && depth < kMaxDepth; ++depth) p = p->parent;
    return p;
}

int32_t IsMainStagePlayer(const ScorePlayer *player) {
    // The player must not be null: MovieOf accepts that, but windowOwner is read below without a
    // test.
    EngineMovie *movie = MovieOf(player);
    return player->windowOwner && movie != nullptr && movie->record == player->record ? 1 : 0;
}

// Counts the player itself, so a root has depth 1; the count stops at 64.
int32_t GetPlayerDepth(const ScorePlayer *player) {
    int32_t depth = 0;
    for (const ScorePlayer *p = player; p != nullptr && depth < kMaxDepth; p = p->parent) ++depth;
    return depth;
}

// A player marked noNavigation never sees navigation as pending, whatever its record says.
int32_t IsPlayerNavPending(const ScorePlayer *player) {
    if (player == nullptr || player->record == nullptr) return 0;
    return MovieNavPending(player->record) && !player->noNavigation ? 1 : 0;
}

// ---- helpers of movie loading ------------------------------------------------------------

int32_t ReportStatusAsSessionError(EngineSession *session, int32_t status, uint32_t tag, int32_t id) {
    // Returns 1 for success and 0 once an error has been set, so callers can return the result
    // directly. Statuses other than 0, 3 and 7 are reported as lack of memory.
    if (status == 0) return 1;
    if (status == 3) {
        SetSessionError(session, kErrDiskRead);
    } else if (status == 7) {
        // Splits the tag into four characters, high byte first, with a closing zero: 0x41424344
        // reads ABCD.
        char name[5] = {static_cast<char>(tag >> 24), static_cast<char>(tag >> 16), static_cast<char>(tag >> 8),
                        static_cast<char>(tag), 0};
        SetSessionError(session, kErrChunkMissing, {name, id});
    } else {
        SetSessionError(session, kErrOutOfMemory);
    }
    return 0;
}

namespace {

// A memory stream that owns its handle: the handle goes with the stream.
struct OwnedMemory {
    // The memory that inner works on, so it must outlive inner.
    KvlHandle handle;
    KvlStream *inner;
};

// Passes the inner stream's result on and then clears its error, so a failure travels only in the
// return value and does not linger on the inner stream. Writing and seeking do the same.
int32_t OwnedRead(KvlStream *s, void *buffer, size_t n, size_t *got) {
    auto *m = static_cast<OwnedMemory *>(s->impl);
    int32_t r = KvlStreamReadSome(m->inner, buffer, n, got);
    KvlStreamClearError(m->inner);
    return r;
}
int32_t OwnedWrite(KvlStream *s, const void *bytes, size_t n) {
    auto *m = static_cast<OwnedMemory *>(s->impl);
    int32_t r = KvlStreamWrite(m->inner, bytes, n);
    KvlStreamClearError(m->inner);
    return r;
}
int32_t OwnedSeek(KvlStream *s, uint64_t position) {
    auto *m = static_cast<OwnedMemory *>(s->impl);
    int32_t r = KvlStreamSeek(m->inner, position);
    KvlStreamClearError(m->inner);
    return r;
}
uint64_t OwnedTell(KvlStream *s) { return KvlStreamTell(static_cast<OwnedMemory *>(s->impl)->inner); }
uint64_t OwnedSize(KvlStream *s) { return KvlStreamSize(static_cast<OwnedMemory *>(s->impl)->inner); }
// Closes the inner stream before disposing of the handle it works on, then frees the record. With
// impl cleared, a second close does nothing.
int32_t OwnedClose(KvlStream *s) {
    auto *m = static_cast<OwnedMemory *>(s->impl);
    if (m == nullptr) return 0;
    KvlStreamClose(m->inner);
    KvlDisposeHandle(m->handle);
    KvlDisposePtr(m);
    s->impl = nullptr;
    return 0;
}
// The entries are matched by position, so their order has to stay read, write, seek, tell, size,
// close.
const KvlStreamProcs kOwnedMemoryProcs = {OwnedRead, OwnedWrite, OwnedSeek, OwnedTell, OwnedSize, OwnedClose};

} // namespace

// Consumes the caller's stream: once it is not null, the caller's pointer is cleared and the
// stream closed, whether the copy succeeds or not. The copy starts at the stream's current
// position and comes back rewound as a readable and writable stream in memory.
KvlStream *CopyStreamToMemory(KvlStream **stream, uint32_t sizeHint) {
    if (stream == nullptr || *stream == nullptr) return nullptr;
    KvlStream *from = *stream;
    *stream = nullptr;
    uint64_t size = KvlStreamSize(from);
    uint64_t at = KvlStreamTell(from);
    uint64_t want = size > at ? size - at : 0;
    if (want == 0) want = sizeHint;
    auto *m = static_cast<OwnedMemory *>(KvlNewPtrClear(sizeof(OwnedMemory)));
    // Each allocation is tried only if the one before succeeded, so a single test of inner covers
    // all three.
    KvlHandle h = m != nullptr ? KvlNewHandle(0) : nullptr;
    KvlStream *inner = h != nullptr ? KvlStreamOnHandle(h, kKvlStreamReadWrite) : nullptr;
    bool ok = inner != nullptr && KvlStreamError(from) == 0;
    uint8_t chunk[8192];
    while (ok) {
        size_t got = 0;
        int32_t r = KvlStreamReadSome(from, chunk, sizeof chunk, &got);
        // Bytes are written before the end is tested, because the read that reports the end may
        // also have delivered data.
        if (got > 0 && KvlStreamWrite(inner, chunk, got) != 0) ok = false;
        // The copy ends at the end-of-file code or at a successful read of nothing; another error
        // code gives up the copy. With full reads, 10000 bytes take one chunk of 8192 and one of
        // 1808.
        if (r == kKvlEofErr || (r == 0 && got == 0)) break;
        if (r != 0) ok = false;
    }
    KvlStreamClose(from);
    KvlStream *out = nullptr;
    // Goes back to the start, since the writes left the position at the end of the copy.
    if (ok && KvlStreamSeek(inner, 0) == 0) {
        m->handle = h;
        m->inner = inner;
        out = KvlStreamNew(&kOwnedMemoryProcs, m, kKvlStreamReadWrite);
    }
    // No stream has taken over the pieces here, so they are freed one by one, with the inner
    // stream closed before its handle.
    if (out == nullptr) {
        if (inner != nullptr) KvlStreamClose(inner);
        KvlDisposeHandle(h);
        KvlDisposePtr(m);
    }
    return out;
}
