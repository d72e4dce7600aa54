/*
 * Ties video playback to sprite channels, with all per-sprite state in the channel's kind-area
 * words and flags. A set-up opens and starts the video and computes the rectangles. The drawing
 * functions then fetch the frame due at the clock's time and record its index, and
 * RedrawDueVideoSprites compares against that index to decide what needs another draw. Sprites
 * flagged direct to stage skip the offscreen path and go to the window function. The hooks at the
 * end let the frame step and the video member reach these sprites through one shared channel
 * lookup.
 */
#include "score/video_sprites.h"

#include <cstring>

#include "cast/media_members.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"
#include "score/annex_sprite_events.h"
#include "score/draw_pass.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"

#include "platform/clock.h"
#include "platform/gfx.h"

namespace {

enum : int32_t {
    kLinkNetwork = 4,
    kStateFlagsVideo = 0x23, // active, prepared, placement needed
};

// Channel n (from 1) of the player's own channel array.
SpriteChannel *OwnChannel(ScorePlayer *player, int32_t channel) { return PlayerChannel(player, channel - 1); }

// One lookup serves all players. SetVideoChannelLookup turns null into OwnChannel, which maps
// channel 1 to array index 0.
PlayerChannelProc g_channel = OwnChannel;

void SetFrame(SpriteChannel *c, KvlImage *image) { c->kindArea[0] = reinterpret_cast<SnvWord>(image); }
// Kind-area word 2: the index (from 1) of the video frame the sprite last drew.
void SetDrawnIndex(SpriteChannel *c, KvlVideo *video) {
    // Stored plus one, so frame index 0 is kept as 1 and differs from a zero word.
    // RedrawDueVideoSprites must compare with the same offset.
    c->kindArea[2] = static_cast<SnvWord>(KvlVideoFrameIndex(video) + 1);
}
void SetVideo(SpriteChannel *c, KvlVideo *video) { c->kindArea[1] = reinterpret_cast<SnvWord>(video); }

SpriteChannel *ChannelOf(ScorePlayer *player, int32_t channel) {
    return g_channel != nullptr && player != nullptr ? g_channel(player, channel) : nullptr;
}

CastMember *MemberOf(SpriteChannel *c) { return c != nullptr ? c->member : nullptr; }

// Visits channels 1 to channelCount whose draw kind is video, including those with no open video,
// so each callback has to check VideoOfSprite itself where it needs one.
template <typename F> void ForEachVideoSprite(ScorePlayer *player, F f) {
    if (player == nullptr || g_channel == nullptr) return;
    for (int32_t n = 1; n <= player->channelCount; ++n) {
        SpriteChannel *c = g_channel(player, n);
        if (c != nullptr && c->drawKind == kDrawKindVideo) f(c);
    }
}

// Turns the graphics layer's last error into a session error. A failed draw does not overwrite an
// error the session already holds, unless the graphics layer itself reports a drawing failure. The
// graphics error is cleared at the end so that it is not charged to the next sprite drawn.
void RecordDrawError(SpriteChannel *channel, bool failed) {
    CastMember *member = MemberOf(channel);
    EngineSession *es = member != nullptr ? member->session : nullptr;
    if (es == nullptr) return;
    if (!((failed && GetSessionError(es) == 0) || KvlGfxDrawingFailed())) return;
    int32_t e = KvlGfxLastError();
    if (e == kKvlGfxErrMemory) SetSessionError(es, kErrOutOfMemorySprite);
    else if (e != 0) ReportMemberError(member, kErrBitmapComposite);
    KvlGfxClearError();
}

// ---- hooks ---------------------------------------------------------------------------------

int32_t MediaDone(ScorePlayer *player, int32_t channel) {
    SpriteChannel *c = ChannelOf(player, channel);
    if (c != nullptr && c->drawKind == kDrawKindAnnex) return AnnexSpriteMediaBusy(player, c);
    // A channel without a playable video counts as done, since a wait on it would have nothing to
    // end it.
    if (c == nullptr || c->drawKind != kDrawKindVideo) return 1;
    KvlVideo *video = VideoOfSprite(c);
    if (video == nullptr) return 1;
    // The video gets its idle turn at the present time before its state is read, so the answer is
    // not left over from an earlier turn.
    KvlVideoIdle(video, KvlMilliseconds());
    return VideoSpriteDone(c);
}

KvlVideo *SpriteVideoOfMember(ScorePlayer *player, CastMember *member) {
    KvlVideo *found = nullptr;
    // The search does not stop at the first match: when several active sprites show the member,
    // the one in the highest channel is returned.
    ForEachVideoSprite(player, [&](SpriteChannel *c) {
        if (c->member == member && (c->stateFlags & kSpriteActive) && VideoOfSprite(c) != nullptr)
            found = VideoOfSprite(c);
    });
    return found;
}

void CloseMemberSprites(ScorePlayer *player, CastMember *member) {
    ForEachVideoSprite(player, [&](SpriteChannel *c) {
        if (c->member == member) CloseVideoSprite(c);
    });
}

// Passes changed flags to each open video of the member and returns how many were told. With
// topByte set only the volume is sent, taken from bits 24 to 31: flags 0x80000000 give volume 128.
int32_t PassMemberFlags(ScorePlayer *player, CastMember *member, uint32_t flags, int32_t topByte) {
    int32_t told = 0;
    ForEachVideoSprite(player, [&](SpriteChannel *c) {
        KvlVideo *video = VideoOfSprite(c);
        if (c->member != member || video == nullptr) return;
        if (topByte) KvlVideoSetVolume(video, static_cast<int32_t>(flags >> 24));
        else KvlVideoSetFlags(video, flags);
        ++told;
    });
    return told;
}

} // namespace

KvlVideo *VideoOfSprite(const SpriteChannel *channel) {
    return channel != nullptr ? reinterpret_cast<KvlVideo *>(channel->kindArea[1]) : nullptr;
}

int32_t OpenMemberVideo(MovieRecord *record, CastMember *member, KvlVideo **out) {
    if (out != nullptr) *out = nullptr;
    // Wrong arguments return 0 with no error recorded; failures of the opening itself are recorded
    // in the member's session, if it has one.
    if (member == nullptr || out == nullptr) return 0;
    char path[sizeof(FileSpec{}.path) + 1];
    int32_t r = OpenMemberVideoFile(record, member, out, path, sizeof path);
    if (r == kKvlVideoOk) return 1;
    EngineSession *es = member->session;
    if (es != nullptr) {
        if (r == kKvlVideoNoMemory) SetSessionError(es, kErrOutOfMemory);
        else if (r == kKvlVideoNoLibrary) SetSessionError(es, kErrVideoNoLibrary, {path, KvlVideoLibraryError()});
        else SetSessionError(es, r == kKvlVideoMissing ? kErrVideoMissing : kErrVideoUnsupported, {path});
    }
    return 0;
}

int32_t PrepareVideoSprite(ScorePlayer *player, SpriteChannel *channel, uint32_t changeFlags) {
    if (player == nullptr || channel == nullptr) return 0;
    CastMember *member = MemberOf(channel);
    if (member == nullptr || member->type != kMemberTypeVideo) return 0;
    MovieRecord *record = player->record;
    // Releasing comes before the flags are set, because it clears the placement flag that this
    // set-up needs. With no video left in the channel, the code below opens a new one.
    if (changeFlags & (kVideoChangeRelease | kVideoChangeMember)) ReleaseVideoSprite(channel);
    channel->stateFlags |= kStateFlagsVideo;
    // The draw kind is set even when no video is opened yet, so ForEachVideoSprite already finds
    // the channel.
    channel->drawKind = kDrawKindVideo;
    // A video plays only once the movie has started.
    if (record == nullptr || record->navFlag == 0) return 1;
    VideoTypeData *d = VideoDataOf(member);
    if (VideoOfSprite(channel) == nullptr) {
        if (member->linkKind == kLinkNetwork && !LoadMemberNow(player, member, 0)) return 1; // tried again later
        KvlVideo *video = nullptr;
        if (!OpenMemberVideo(record, member, &video)) return 0;
        SetVideo(channel, video);
        KvlVideoStart(video, KvlMilliseconds());
    }
    KvlVideo *video = VideoOfSprite(channel);
    KvlVideoInfo info{};
    KvlVideoGetInfo(video, &info);
    // The flag is stored in the member's data, not the channel's, so it also holds for later
    // set-ups of other sprites of this member.
    if (!info.offscreenOk) d->flags |= kVideoFlagDirect;
    if (d->flags & kVideoFlagDirect) {
        channel->drawFlags &= ~kSpriteDrawOpaqueCopy;
        channel->stateFlags |= kSpriteDirectToStage;
    } else {
        channel->stateFlags &= ~kSpriteDirectToStage;
    }
    // Only order and visibility matter here; the bounds are not known yet. PlaceVideoSprite passes
    // the real rectangle later.
    KvlVideoPlace(video, KvlRect{}, channel->channelIndex, (channel->displayFlags & kSpriteHidden) ? 0 : 1);
    if ((d->flags & kVideoFlagVolume) && (d->flags & kVideoFlagVolumeToo))
        KvlVideoSetVolume(video, static_cast<int32_t>(d->flags >> 24));
    // The drawn size: the video's own, else the member's, else the score width.
    int32_t w = info.natural.right - info.natural.left, h = info.natural.bottom - info.natural.top;
    // A known natural size is copied into the member, where it serves as the fallback if a later
    // set-up gets no size from the video.
    if (w > 0 && h > 0) {
        d->rect[0] = static_cast<int16_t>(info.natural.left);
        d->rect[1] = static_cast<int16_t>(info.natural.top);
        d->rect[2] = static_cast<int16_t>(info.natural.right);
        d->rect[3] = static_cast<int16_t>(info.natural.bottom);
    } else {
        w = d->rect[2] - d->rect[0];
        h = d->rect[3] - d->rect[1];
        if (w <= 0 || h <= 0) {
            w = channel->width;
            h = 0;
        }
    }
    // Must be taken before the stretch below replaces w and h: the drawing functions use this
    // rectangle's size as the source size, while boundingRect gives the destination, and the
    // difference between them is the scaling.
    channel->memberRect = StageRect{channel->locH, channel->locV, channel->locH + w, channel->locV + h};
    if (channel->ink & kSpriteInkStretch) {
        w = channel->width;
        h = channel->height;
    }
    // The sprite is centred on its location: at 400,300 a 320 by 240 video spans 240,180 to
    // 560,420. Right and bottom are derived from left and top, so an odd size loses no pixel to
    // the halving.
    StageRect bounds{channel->locH - (w >> 1), channel->locV - (h >> 1), 0, 0};
    bounds.right = bounds.left + w;
    bounds.bottom = bounds.top + h;
    // Mapping comes before the bounds and quad are stored, so both are in mapped coordinates,
    // whereas drawnWidth and drawnHeight keep the unmapped size.
    MapRectUpThroughViews(player, &bounds);
    channel->boundingRect = bounds;
    channel->quad = KvlQuadOfRect(KvlRect{bounds.left, bounds.top, bounds.right, bounds.bottom});
    channel->plain = 1;
    channel->drawnWidth = w;
    channel->drawnHeight = h;
    return 1;
}

// May be called repeatedly: the video word is cleared, so a second call returns at once. The frame
// word is cleared with it so that no image of the closed video stays in the channel.
void CloseVideoSprite(SpriteChannel *channel) {
    KvlVideo *video = VideoOfSprite(channel);
    if (video == nullptr) return;
    KvlVideoStop(video);
    KvlVideoClose(video);
    SetVideo(channel, nullptr);
    SetFrame(channel, nullptr);
    channel->stateFlags |= kVideoStateClosed;
}

void ReleaseVideoSprite(SpriteChannel *channel) {
    if (channel == nullptr) return;
    if (VideoOfSprite(channel) != nullptr) CloseVideoSprite(channel);
    channel->stateFlags &= ~kSpriteVideoPlacement;
}

int32_t ReopenVideoSprite(ScorePlayer *player, SpriteChannel *channel) {
    ReleaseVideoSprite(channel);
    // The 1 contains neither of the change bits that cause a release; the call above has already
    // done that.
    return PrepareVideoSprite(player, channel, 1);
}

int32_t DrawVideoSprite(const SpriteDrawContext &ctx, SpriteChannel *channel) {
    if (channel == nullptr || (channel->stateFlags & kSpriteDirectToStage)) return 1;
    KvlVideo *video = VideoOfSprite(channel);
    if (video == nullptr || ctx.port == nullptr) return 1;
    KvlImage *frame = KvlVideoFrameAt(video, KvlMilliseconds());
    SetFrame(channel, frame);
    SetDrawnIndex(channel, video);
    if (frame == nullptr) return 1;
    const StageRect &b = channel->boundingRect;
    const StageRect &m = channel->memberRect;
    KvlRect src{0, 0, m.right - m.left, m.bottom - m.top};
    KvlRect dst{b.left, b.top, b.right, b.bottom};
    KvlPortState saved{};
    KvlPortSave(ctx.port, &saved);
    KvlRect clip{};
    // Drawing is confined to the part of the sprite inside the port's current clip. If nothing is
    // left, the transfer is skipped and counts as success.
    KvlRectIntersect(saved.clip, dst, &clip);
    KvlPortSetClip(ctx.port, clip);
    KvlTransfer t = KvlTransferOf(static_cast<int32_t>(channel->transferMode));
    // A blend level of 0 is taken as 256, so a channel with no level set is not drawn at level 0.
    t.level = static_cast<int32_t>(channel->blendLevel != 0 ? channel->blendLevel : 256);
    bool ok = KvlRectEmpty(clip) || KvlTransferRect(ctx.port, dst, frame, src, nullptr, 0, 0, t);
    KvlPortRestore(ctx.port, &saved);
    RecordDrawError(channel, !ok);
    return ok ? 1 : 0;
}

int32_t DrawVideoSpriteToWindow(KvlWindow *window, SpriteChannel *channel) {
    if (window == nullptr || channel == nullptr) return 0;
    KvlVideo *video = VideoOfSprite(channel);
    if (video == nullptr || !KvlVideoVisible(video)) return 1;
    KvlImage *frame = KvlVideoFrameAt(video, KvlMilliseconds());
    SetFrame(channel, frame);
    SetDrawnIndex(channel, video);
    if (frame == nullptr) return 1;
    const StageRect &b = channel->boundingRect;
    const StageRect &m = channel->memberRect;
    // The port covers the whole window frame and the transfer is a plain copy, so the channel's
    // ink and blend level have no effect on this path.
    KvlPort port{window->frame, {0, 0, window->frame->width, window->frame->height}, window->background};
    bool ok =
        KvlTransferRect(&port, KvlRect{b.left, b.top, b.right, b.bottom}, frame,
                        KvlRect{0, 0, m.right - m.left, m.bottom - m.top}, nullptr, 0, 0, KvlTransferOf(kKvlModeCopy));
    RecordDrawError(channel, !ok);
    return ok ? 1 : 0;
}

void IdleVideo(ScorePlayer *player, SpriteChannel *channel) {
    if (channel == nullptr) return;
    CastMember *member = MemberOf(channel);
    // Loading of a network member is asked for on each idle turn until its media is there. The
    // video itself is opened by a later set-up, not here.
    if (member != nullptr && !MemberMediaLoaded(member) && member->linkKind == kLinkNetwork)
        LoadMemberIfNeeded(player, member);
    KvlVideoIdle(VideoOfSprite(channel), KvlMilliseconds());
}

// Acts once per set-up: the flag is cleared here and raised again by PrepareVideoSprite, whose
// bounding rectangle it relies on.
void PlaceVideoSprite(SpriteChannel *channel) {
    if (channel == nullptr || !(channel->stateFlags & kSpriteVideoPlacement)) return;
    channel->stateFlags &= ~kSpriteVideoPlacement;
    const StageRect &b = channel->boundingRect;
    KvlVideoPlace(VideoOfSprite(channel), KvlRect{b.left, b.top, b.right, b.bottom}, channel->channelIndex,
                  (channel->displayFlags & kSpriteHidden) ? 0 : 1);
}

// A failed video counts as done too, so that a frame waiting for its end can go on.
int32_t VideoSpriteDone(const SpriteChannel *channel) {
    int32_t state = KvlVideoState(VideoOfSprite(channel));
    return state == kKvlVideoEnded || state == kKvlVideoFailed ? 1 : 0;
}

void RedrawDueVideoSprites(ScorePlayer *player) {
    ForEachVideoSprite(player, [&](SpriteChannel *c) {
        KvlVideo *video = VideoOfSprite(c);
        if (video == nullptr || !(c->stateFlags & kSpriteActive) || (c->displayFlags & kSpriteHidden)) return;
        KvlVideoIdle(video, KvlMilliseconds());
        // If frame index 11 was drawn last, the word holds 12; once the video reaches index 12 the
        // sum is 13 and the sprite is due. Only drawing updates the word, so the sprite stays due
        // until it has been drawn.
        if (static_cast<SnvWord>(KvlVideoFrameIndex(video) + 1) == c->kindArea[2]) return;
        if (c->stateFlags & kSpriteDirectToStage) RegisterDirectSprite(ChannelStage(c), c);
        else InvalidateSprite(c, 0);
    });
}

void SetVideoChannelLookup(PlayerChannelProc proc) { g_channel = proc != nullptr ? proc : OwnChannel; }

void IdlePlayerVideos(ScorePlayer *player) {
    ForEachVideoSprite(player, [&](SpriteChannel *c) { IdleVideo(player, c); });
}

void InstallVideoSpriteHooks(void) {
    // Starts from a copy of the hooks in force and replaces one entry, so hooks installed earlier
    // by other units are kept.
    FrameStepHooks hooks = *GetFrameStepHooks();
    hooks.spriteMediaDone = MediaDone;
    SetFrameStepHooks(&hooks);
    VideoMemberSpriteHooks member{SpriteVideoOfMember, CloseMemberSprites, PassMemberFlags};
    SetVideoMemberSpriteHooks(&member);
}
