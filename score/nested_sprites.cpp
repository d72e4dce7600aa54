/*
 * Plays film loops and linked movies as sprites by giving their channels score players of their
 * own. A set-up call finds the channel's member, builds a nested player when there is none or a
 * recreate change is asked for, makes its first step, and lets PlaceAndRefresh fit its view into
 * the sprite. StepNestedSprites then moves the nested players on after the parent's frame, and the
 * dispose calls free them. The channel's kind area carries the player, member reference and use
 * between these calls. A film loop plays on the parent's movie record, a linked movie on its own,
 * which is lent the nested player during a step.
 */
#include "score/nested_sprites.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/film_loop_member.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/sprite_setup.h"
#include "score/stage_routes.h"

#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

// Tested with a plain AND, so one of these bits is enough to throw the nested player away and
// build it again from its first frame.
constexpr uint32_t kChangeRecreate = 0x10000 | 0x20000 | 0x4;
// Contains 0x1000, the value of kChangeRefresh, so an inner set-up that receives that word passes
// the replace test too and refreshes the sprites one level further down.
constexpr uint32_t kChangeReplace = 0x1680;
constexpr uint32_t kChangeRefresh = 0x1000;

// Held by value; a null send selects the fallback hooks in Send.
NestedMovieMessageHooks g_messages = {};

// Film loops that show several film loops each grow a tree whose size the
// depth limit alone does not bound (three loops a level make 3^19 players
// at the twentieth): no more nested players than this live at once.
constexpr int32_t kMaxLiveNestedPlayers = 512;
// Raised only in NewNestedPlayer and lowered only in FreeNestedPlayer. A nested player freed by
// another path would stay counted, and enough of them would make every new one be refused.
int32_t g_liveNestedPlayers = 0;

// The word holds the pointer as an integer, so a zeroed kind area reads as no player.
ScorePlayer *NestedOf(const SpriteChannel *c) {
    return reinterpret_cast<ScorePlayer *>(c->kindArea[kKindNestedPlayer]);
}

// Returns the member use at most once, because the word is cleared afterwards. Without a member it
// looks up the reference stored at creation, not the channel's current one, which may already name
// another member.
void GiveBackUse(SpriteChannel *c, CastMember *member) {
    if (c->kindArea[kKindNestedUse] != 0) {
        if (member == nullptr && c->player != nullptr && c->player->record != nullptr)
            member = GetMemberByRef(
                c->player->session,
                MovieRefToMemberRef(c->player->record, static_cast<uint32_t>(c->kindArea[kKindNestedMemberRef])));
        UnuseMember(member);
    }
    c->kindArea[kKindNestedUse] = 0;
}

// Also takes half-built players from NewNestedPlayer's failure paths; null is accepted and leaves
// the count alone.
void FreeNestedPlayer(ScorePlayer *nested) {
    if (nested == nullptr) return;
    DisposeScorePlayer(nested);
    KvlDisposePtr(nested);
    --g_liveNestedPlayers;
}

// An installed send hook takes every message. The fallback always answers 1, so without that hook
// an exitFrame can't hold the nested movie on its frame.
int32_t Send(StageContext *stage, ScorePlayer *player, int32_t message) {
    if (g_messages.send != nullptr) return g_messages.send(stage, player, message);
    if (message == kNestedMsgPrepareFrame) {
        const FrameStepHooks *steps = GetFrameStepHooks();
        if (steps != nullptr && steps->prepareFrame != nullptr) steps->prepareFrame(player);
        return 1;
    }
    // These hooks receive only the stage, not the player. They can reach the nested player only
    // because LinkedPlayerScope has put it into the stage context beforehand.
    const StageRouteHooks *route = GetStageRouteHooks();
    if (route == nullptr || stage == nullptr) return 1;
    void (*hook)(StageContext *) = nullptr;
    switch (message) {
    case kNestedMsgPrepareMovie: hook = route->prepareMovie; break;
    case kNestedMsgStartMovie: hook = route->startMovie; break;
    case kNestedMsgEnterFrame: hook = route->enterFrame; break;
    case kNestedMsgExitFrame: hook = route->exitFrame; break;
    case kNestedMsgStopMovie: hook = route->stopMovie; break;
    default: break;
    }
    if (hook != nullptr) hook(stage);
    return 1;
}

// For the length of a step or a disposal the linked movie's record (and its
// stage context) play the nested player.
struct LinkedPlayerScope {
    MovieRecord *record;
    ScorePlayer *savedPlayer;
    ScorePlayer *savedStagePlayer;
    // Both old pointers are saved before either is replaced, since the same linked movie may have
    // its own player or be shown by several sprites.
    LinkedPlayerScope(MovieRecord *r, ScorePlayer *nested) : record(r) {
        savedPlayer = r->player;
        savedStagePlayer = r->stage != nullptr ? r->stage->player : nullptr;
        r->player = nested;
        if (r->stage != nullptr) r->stage->player = nested;
    }
    // Runs on every way out of the block, including the early return after a refused exitFrame, so
    // the linked movie never keeps the nested player past the step.
    ~LinkedPlayerScope() {
        record->player = savedPlayer;
        if (record->stage != nullptr) record->stage->player = savedStagePlayer;
    }
};

// Steps 2, 3, 5, 6 and 7 of both set-ups: geometry, views, flags, refresh.
int32_t PlaceAndRefresh(ScorePlayer *player, SpriteChannel *c, CastMember *member, uint32_t changes, int32_t drawKind) {
    ScorePlayer *nested = NestedOf(c);
    NestedTypeData *d = NestedDataOf(member);
    SpriteMemberGeometry g{};
    MemberGeometryOf(player, member, &g);
    const int32_t scaled = ComputeSpriteGeometry(c, &g, player);
    c->drawKind = drawKind;
    c->drawFlags &= ~kSpriteDrawOpaqueCopy;
    const int32_t w = d->rect[2] - d->rect[0], h = d->rect[3] - d->rect[1];
    const StageRect source{0, 0, w, h};
    const StageRect box = c->boundingRect; // in the player's own coordinates
    StageRect dest;
    // The view either stretches the member's rectangle over the whole box or keeps its own size,
    // centred or at the top left. Centred, a box from 100 that is 80 wide has its middle at 140; a
    // member 200 wide then runs from 40 to 240, and the clip rect limits it to the sprite.
    if (d->flags & kNestedFlagScale) {
        dest = box;
    } else if (d->flags & kNestedFlagCentre) {
        const int32_t bw = scaled ? c->width : w, bh = scaled ? c->height : h;
        const int32_t cx = box.left + bw / 2, cy = box.top + bh / 2;
        // The far edges add the full size to the near ones instead of adding half again, so an odd
        // width such as 5 stays 5.
        dest = StageRect{cx - w / 2, cy - h / 2, cx - w / 2 + w, cy - h / 2 + h};
    } else {
        dest = StageRect{box.left, box.top, box.left + w, box.top + h};
    }
    int32_t viewChanged = nested != nullptr ? PlaceNestedPlayer(c, &dest, &source) : 0;
    if (nested != nullptr) {
        if (d->flags & kNestedFlagSound) nested->flags |= kPlayerSoundsOnJump;
        else nested->flags &= ~kPlayerSoundsOnJump;
        // These settings are written on each set-up, not just at creation, so a changed member or
        // ink reaches a player that is kept.
        nested->optionWord = (d->flags & kNestedFlagOption) ? 1 : 0;
        if (c->ink & kSpriteInkTrails) nested->flags |= kPlayerTrails;
        else nested->flags &= ~kPlayerTrails;
        // A new view (a new player's first) is applied to the sprites at once.
        if ((viewChanged || (!(changes & kChangeRecreate) && (changes & kChangeReplace))) &&
            nested->channels != nullptr)
            for (int32_t i = 0; i < nested->channelRecords; ++i) {
                SpriteChannel *inner = &nested->channels[i];
                if (!(inner->stateFlags & kSpriteActive)) continue;
                SetupSpriteChannel(nested, inner, kChangeRefresh);
                RefreshSpriteArea(inner, 0);
            }
    }
    c->stateFlags |= kSpriteActive | kSpritePrepared;
    // Must come after PlaceNestedPlayer, which reads boundingRect in the player's own coordinates
    // and maps it itself. Storing the mapped rectangle earlier would map the clip twice.
    StageRect mapped = box;
    MapRectUpThroughViews(player, &mapped);
    c->boundingRect = mapped;
    return 1;
}

// A new nested player on the parent's stage, for the record; null on failure.
ScorePlayer *NewNestedPlayer(ScorePlayer *parent, MovieRecord *record) {
    if (g_liveNestedPlayers >= kMaxLiveNestedPlayers) return nullptr;
    auto *nested = static_cast<ScorePlayer *>(KvlNewPtrClear(sizeof(ScorePlayer)));
    if (nested == nullptr) return nullptr;
    // Counted before InitScorePlayer, so that FreeNestedPlayer balances the count when the
    // initialisation fails.
    ++g_liveNestedPlayers;
    if (!InitScorePlayer(nested, record)) {
        FreeNestedPlayer(nested);
        return nullptr;
    }
    nested->parent = parent;
    nested->childPlayer = 1;
    // The parent may itself be nested, so the stage is taken from the player that owns it.
    ScorePlayer *owner = GetStageOwnerPlayer(parent);
    if (!AttachPlayerStage(nested, owner != nullptr ? owner->stage : nullptr)) {
        FreeNestedPlayer(nested);
        return nullptr;
    }
    return nested;
}

// The kind-area word of a linked movie's sprite that holds the parent frame
// in which its set-up made the nested movie's first step (with its frame
// messages): that frame's step of the nested players does not step it, and
// send the messages, a second time.
constexpr int32_t kKindLinkedSetUpFrame = 4;

// Answers once and clears the mark. A set-up in parent frame 12 stores 12; the step in that frame
// finds 12, clears it and leaves the movie alone. If the parent then stays on frame 12, the word
// is 0 and the movie is stepped as usual. Zero means no mark.
bool LinkedSetUpInThisFrame(SpriteChannel *c, const ScorePlayer *parent) {
    const bool made =
        c->kindArea[kKindLinkedSetUpFrame] != 0 && c->kindArea[kKindLinkedSetUpFrame] == GetPlayerFrame(parent);
    c->kindArea[kKindLinkedSetUpFrame] = 0;
    return made;
}

} // namespace

void SetNestedMovieMessageHooks(const NestedMovieMessageHooks *hooks) {
    g_messages = hooks != nullptr ? *hooks : NestedMovieMessageHooks{};
}

// The clip is replaced on each call, but the answer is only that of SetPlayerViewRects, so it does
// not tell whether the clip moved.
int32_t PlaceNestedPlayer(SpriteChannel *c, const StageRect *dest, const StageRect *source) {
    ScorePlayer *nested = c != nullptr ? NestedOf(c) : nullptr;
    if (nested == nullptr || dest == nullptr || source == nullptr) return 0;
    StageRect clip = c->boundingRect;
    MapRectUpThroughViews(c->player, &clip);
    nested->clipRect = clip;
    return SetPlayerViewRects(nested, source, dest);
}

// ---- film loops ---------------------------------------------------------------------------

int32_t PrepareFilmLoopSprite(ScorePlayer *player, SpriteChannel *c, uint32_t changes) {
    if (player == nullptr || c == nullptr) return 0;
    CastMember *member = ChannelMember(player, c);
    // The depth test is what ends a film loop that contains itself: a player at depth 20 builds no
    // further level.
    if (member == nullptr || member->type != kMemberTypeFilmLoop || GetPlayerDepth(player) >= kNestedPlayerDepthLimit) {
        GiveBackUse(c, nullptr);
        return 0;
    }
    c->drawKind = kDrawKindFilmLoop;
    // Without a recreate bit an existing player is kept, so the loop carries on from its present
    // frame and only its placement is redone.
    if (NestedOf(c) == nullptr || (changes & kChangeRecreate)) {
        DisposeFilmLoopSprite(c);
        c->drawKind = kDrawKindFilmLoop;
        if (!UseMember(player, member)) return 0;
        c->kindArea[kKindNestedUse] = 1;
        NestedTypeData *d = NestedDataOf(member);
        // The film loop gets the parent's record, since its score belongs to a member of that
        // movie and not to a movie of its own.
        ScorePlayer *nested = d->score != nullptr ? NewNestedPlayer(player, player->record) : nullptr;
        // The player is given a duplicate, so several sprites can show one film loop without
        // sharing the member's score handle.
        KvlHandle copy = nested != nullptr ? KvlDuplicateHandle(d->score) : nullptr;
        if (copy == nullptr || !AttachPlayerScore(nested, copy, 0, false)) {
            FreeNestedPlayer(nested);
            // The member is passed in because the stored reference is still zero here: the
            // disposal above wiped it and it is written only after success.
            GiveBackUse(c, member);
            return 0;
        }
        SetScoreMemberMap(nested->frames, static_cast<uint16_t>(MemberRefCastLib(member->ref)), 0);
        c->kindArea[kKindNestedPlayer] = reinterpret_cast<SnvWord>(nested);
        c->kindArea[kKindNestedMemberRef] = static_cast<SnvWord>(c->memberRef);
        SetPlayerLoop(nested, (d->flags & kNestedFlagNoLoop) ? 0 : 1);
        // Raised only around the first step, which puts a frame into the new player before
        // PlaceAndRefresh sets up its sprites.
        nested->firstStep = 1;
        StepPlayerToNextFrame(nested);
        nested->firstStep = 0;
        nested->newPlayer = 0;
        nested->started = 1;
    }
    return PlaceAndRefresh(player, c, member, changes, kDrawKindFilmLoop);
}

void DisposeFilmLoopSprite(SpriteChannel *c) {
    if (c == nullptr) return;
    ScorePlayer *nested = NestedOf(c);
    // The use goes back first because its lookup needs the reference that the memset erases. The
    // sprites are invalidated while the nested player still exists.
    GiveBackUse(c, nullptr);
    if (nested != nullptr) InvalidatePlayerSprites(nested);
    FreeNestedPlayer(nested);
    std::memset(c->kindArea, 0, sizeof c->kindArea);
}

// ---- linked movies ------------------------------------------------------------------------

int32_t PrepareMovieSprite(ScorePlayer *player, SpriteChannel *c, uint32_t changes) {
    if (player == nullptr || c == nullptr) return 0;
    CastMember *member = ChannelMember(player, c);
    if (member == nullptr || member->type != kMemberTypeMovie || GetPlayerDepth(player) >= kNestedPlayerDepthLimit) {
        if (member != nullptr && member->type == kMemberTypeMovie) {
            // A movie that shows itself ends here: the host hears why.
            FileSpec spec{};
            char path[261] = {};
            GetMemberLinkedFile(player->record, member, &spec, 0);
            KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 1);
            SetSessionError(player->session, kErrLinkedMovieTooDeep, {path});
        }
        GiveBackUse(c, nullptr);
        return 0;
    }
    c->drawKind = kDrawKindMovie;
    if (NestedOf(c) == nullptr || (changes & kChangeRecreate)) {
        DisposeMovieSprite(c);
        c->drawKind = kDrawKindMovie;
        const int32_t used = UseMember(player, member);
        if (!used || LinkedMovieRecord(member) == nullptr) {
            // A movie still arriving (or whose load failed) shows nothing
            // but keeps its channel; the next set-up tries again.
            if (used) UnuseMember(member);
            // The use word is still 0 and no player is stored, so the channel is placed and marked
            // active without one, and the next set-up enters this branch again.
            return PlaceAndRefresh(player, c, member, changes, kDrawKindMovie);
        }
        c->kindArea[kKindNestedUse] = 1;
        MovieRecord *linked = LinkedMovieRecord(member);
        ScoreFrameBuffer *frames = MovieScoreFrames(linked);
        ScoreData score = frames != nullptr ? GetScoreDataList(frames) : nullptr;
        ScorePlayer *nested = score != nullptr ? NewNestedPlayer(player, linked) : nullptr;
        KvlHandle copy = nested != nullptr ? KvlDuplicateHandle(score) : nullptr;
        // The nested player owns its own frame buffer and channels; nothing
        // of the linked movie's own player is shared with it.
        const uint16_t tempo = frames != nullptr ? GetScoreTempo(frames) : 0;
        if (copy == nullptr || !AttachPlayerScore(nested, copy, tempo, false)) {
            FreeNestedPlayer(nested);
            GiveBackUse(c, member);
            return 0;
        }
        // Set after the attach, so the tempo of the linked movie's own player, if it has one,
        // replaces the one handed over with the score.
        if (linked->player != nullptr) nested->tempo = linked->player->tempo;
        nested->nestedMark = 1;
        // Left at 1, unlike in a film loop, because StepLinkedMovieSprite reads it to know that
        // prepareMovie and startMovie are still due.
        nested->newPlayer = 1;
        nested->started = 1;
        // Must be stored before the first step, which finds the nested player through this word.
        c->kindArea[kKindNestedPlayer] = reinterpret_cast<SnvWord>(nested);
        c->kindArea[kKindNestedMemberRef] = static_cast<SnvWord>(c->memberRef);
        SetPlayerLoop(nested, (NestedDataOf(member)->flags & kNestedFlagNoLoop) ? 0 : 1);
        nested->firstStep = 1;
        StepLinkedMovieSprite(player, c);
        nested->firstStep = 0;
        c->kindArea[kKindLinkedSetUpFrame] = static_cast<SnvWord>(GetPlayerFrame(player));
    }
    return PlaceAndRefresh(player, c, member, changes, kDrawKindMovie);
}

// With scripts enabled, the first step sends prepareMovie, moves on, then sends prepareFrame,
// startMovie and enterFrame. Later steps send exitFrame, move on, then send prepareFrame and
// enterFrame. Without the scripts flag only the frame advances. A member that is not ready leaves
// the player where it is.
void StepLinkedMovieSprite(ScorePlayer *player, SpriteChannel *c) {
    ScorePlayer *nested = NestedOf(c);
    CastMember *member = ChannelMember(player, c);
    MovieRecord *linked = LinkedMovieRecord(member);
    if (nested == nullptr || linked == nullptr || (member->flags & kMemberNotReady)) return;
    LinkedPlayerScope scope(linked, nested);
    if (!(NestedDataOf(member)->flags & kNestedFlagScripts)) {
        StepPlayerToNextFrame(nested);
        return;
    }
    StageContext *stage = linked->stage;
    const bool fresh = nested->newPlayer != 0;
    if (fresh) {
        nested->newPlayer = 0;
        // prepareMovie runs with frame 1 in the buffer. Going back to 0 afterwards lets the normal
        // step enter the first frame, and the test for frame 1 or above then sends no exitFrame
        // for a frame not yet entered.
        GoToScoreFrame(nested->frames, 1, true);
        SetMovieNavFlag(linked, 1);
        Send(stage, nested, kNestedMsgPrepareMovie);
        SetMovieNavPending(linked, 1);
        GoToScoreFrame(nested->frames, 0, true);
    }
    // An answer of 0 keeps the nested movie on its frame, and neither prepareFrame nor enterFrame
    // follows.
    if (GetScoreCurrentFrame(nested->frames) >= 1 && Send(stage, nested, kNestedMsgExitFrame) == 0) return;
    StepPlayerToNextFrame(nested);
    Send(stage, nested, kNestedMsgPrepareFrame);
    if (fresh) {
        Send(stage, nested, kNestedMsgStartMovie);
        // Remembers that startMovie was sent; DisposeMovieSprite sends stopMovie only when this is
        // set.
        nested->running = 1;
    }
    Send(stage, nested, kNestedMsgEnterFrame);
}

void DisposeMovieSprite(SpriteChannel *c) {
    if (c == nullptr) return;
    ScorePlayer *nested = NestedOf(c);
    ScorePlayer *player = c->player;
    CastMember *member = nullptr;
    if (player != nullptr && player->record != nullptr && c->kindArea[kKindNestedUse] != 0)
        member = GetMemberByRef(
            player->session,
            MovieRefToMemberRef(player->record, static_cast<uint32_t>(c->kindArea[kKindNestedMemberRef])));
    MovieRecord *linked = nested != nullptr ? nested->record : nullptr;
    if (nested != nullptr && linked != nullptr) {
        InvalidatePlayerSprites(nested);
        // stopMovie and the end of the behaviours need the nested player in place as the movie's
        // player. The scope closes after the player is freed and puts the saved pointers back over
        // those to the freed one.
        LinkedPlayerScope scope(linked, nested);
        if (nested->running) {
            Send(linked->stage, nested, kNestedMsgStopMovie);
            nested->running = 0;
        }
        EndPlayerBehaviours(nested, 1);
        RemakePlayerChannels(nested);
        // Done before the free, so the stage is told to drop the player while the pointer is still
        // valid.
        ForgetStagePlayer(linked->stage, nested);
        FreeNestedPlayer(nested);
    } else {
        FreeNestedPlayer(nested);
    }
    GiveBackUse(c, member);
    if (member != nullptr) TouchMemberPurgeList(member);
    // Clears words 0 to 3, and the next line word 4; words beyond these are left as they are.
    std::memset(c->kindArea, 0, 4 * sizeof c->kindArea[0]);
    c->kindArea[kKindLinkedSetUpFrame] = 0;
}

// ---- stepping -----------------------------------------------------------------------------

void StepNestedSprites(ScorePlayer *player) {
    if (player == nullptr || player->channels == nullptr || player->drawKinds == nullptr) return;
    for (int32_t i = 0; i < player->channelRecords && i < player->channelCount; ++i) {
        const uint8_t kind = player->drawKinds[i];
        if (kind != kDrawKindFilmLoop && kind != kDrawKindMovie) continue;
        SpriteChannel *c = &player->channels[i];
        // An inactive or hidden sprite is passed over, so its nested player keeps its frame until
        // it is shown again.
        if (!(c->stateFlags & kSpriteActive) || (c->displayFlags & kSpriteHidden)) continue;
        ScorePlayer *nested = NestedOf(c);
        if (nested == nullptr) continue;
        if (c->drawKind == kDrawKindFilmLoop) StepPlayerToNextFrame(nested);
        else if (!LinkedSetUpInThisFrame(c, player)) StepLinkedMovieSprite(player, c);
    }
}
