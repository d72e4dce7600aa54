// The sprite and special-channel calls beside the numbered exports.
#include "score/sprite_api_calls.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "score/sprite_channels.h"
#include "score/sprite_decode.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"
#include "score/video_sprites.h"

#include "platform/sound.h"
#include "platform/video.h"

namespace {

// Carries out sprite and special-channel requests by resolving a movie, an optional player and a
// channel number to live score data, then reading it, editing it or passing the request on.
// ReadyChannel is the usual gate from a 1-based number to a channel record, and it refuses a
// player that is not ready. Puppeting writes straight into the current frame record of the
// player's frame buffer. Annex requests go through one hook table shared by all players, which
// must be installed before they can answer anything but their failure value.
const AnnexSpriteHooks *g_annex = nullptr;
constexpr int32_t kAnnexEventSoundState = 21;

// Deep enough for any nesting a movie can make; a cycle cannot hang the walk.
constexpr int32_t kMaxNesting = 64;

bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }

ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    return player != nullptr ? player : ScorePlayerOfMovie(movie);
}

// The channel's live sprite in a ready player, null for a bad channel.
SpriteChannel *ReadyChannel(ScorePlayer *player, int32_t channel) {
    // Accepts 1 up to and including channelCount, then shifts to the 0-based index: with 48
    // channels, 48 reaches index 47, while 0 and 49 give null.
    if (!PlayerReady(player) || channel < 1 || channel > player->channelCount) return nullptr;
    return PlayerChannel(player, channel - 1);
}

uint32_t ReadRef(const void *value) {
    uint32_t ref;
    // Copying the bytes lets the caller's value record sit at any alignment; a direct cast and
    // read would need an aligned one.
    std::memcpy(&ref, value, sizeof ref);
    return ref;
}
// The offset counts bytes, not 16-bit elements, and the value is read in the machine's own byte
// order, unlike the frame record, whose fields are stored high byte first.
int16_t Read16(const void *value, int32_t at) {
    int16_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(value) + at, sizeof v);
    return v;
}
uint8_t Read8(const void *value, int32_t at) { return static_cast<const uint8_t *>(value)[at]; }

// The frame's sound 2 slot names a sound member.
bool Sound2IsSound(ScorePlayer *player, const uint8_t *record) {
    // Joins two fields stored high byte first into one reference, with the member in the high half
    // and the cast in the low half. Cast bytes 00 02 and member bytes 00 05 give 0x00050002.
    const uint32_t stored = static_cast<uint32_t>(record[kSound2Cast] << 8 | record[kSound2Cast + 1]) |
                            static_cast<uint32_t>(record[kSound2Member] << 8 | record[kSound2Member + 1]) << 16;
    // A zero member half means the slot is empty, whatever its cast half holds, so no lookup is
    // made.
    if ((stored >> 16) == 0) return false;
    CastMember *m = GetMemberByMovieRef(player->record, stored);
    return m != nullptr && m->type == kMemberTypeSound;
}

bool AnnexChannel(ScorePlayer *player, int32_t channel) {
    SpriteChannel *c = ReadyChannel(player, channel);
    return c != nullptr && c->drawKind == kDrawKindAnnex;
}

// The last active channel of the player that shows a nested score.
SpriteChannel *LastNestedScoreChannel(ScorePlayer *player) {
    if (player == nullptr) return nullptr;
    // Searches from the top down, so the highest matching channel wins. The extra test for i >= 0
    // keeps a negative firstChannel from leading to a negative index.
    for (int32_t i = player->lastChannel; i >= player->firstChannel && i >= 0; --i) {
        SpriteChannel *c = PlayerChannel(player, i);
        // The nested player is tested here as well as the draw kind, so a caller can use
        // NestedPlayerOf on the result without checking for null again.
        if (c != nullptr && (c->drawKind == kDrawKindFilmLoop || c->drawKind == kDrawKindMovie) &&
            NestedPlayerOf(c) != nullptr)
            return c;
    }
    return nullptr;
}

int32_t TellVideos(EngineMovie *movie, ScorePlayer *player, int32_t notice) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (p == nullptr || p->channels == nullptr) return 0;
    for (int32_t i = p->firstChannel; i <= p->lastChannel && i >= 0; ++i) {
        SpriteChannel *c = PlayerChannel(p, i);
        // A missing record ends the walk with 0, but the videos on lower channels have already
        // been told by then.
        if (c == nullptr) return 0;
        if (c->drawKind != kDrawKindVideo) continue;
        KvlVideo *video = VideoOfSprite(c);
        // A video sprite that has no video at the moment is passed over and does not make the call
        // fail.
        if (video != nullptr) KvlVideoNotice(video, notice);
    }
    return 1;
}

} // namespace

// ---- special channels --------------------------------------------------------------------

int32_t PuppetFrameChannel(EngineMovie *movie, ScorePlayer *player, int32_t kind, const void *value) {
    if (!Usable(movie) || value == nullptr) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!PlayerReady(p)) return 0;
    ScoreFrameBuffer *fb = PlayerScoreBuffer(p);
    // The cases below write into this record directly, so without a current frame there is nothing
    // to puppet.
    if (fb == nullptr || fb->current == nullptr) return 0;
    uint8_t *r = fb->current;
    // The kind also decides how the value's bytes are read, so the caller must supply a record of
    // the layout that belongs to it; its size is not checked.
    switch (kind) {
    case kPuppetKindBuiltinTransition: {
        const int32_t number = Read8(value, 0);
        // The puppet is switched on for number 0 as well, unlike the member case below. Number 0
        // differs only in also marking the frame as edited.
        PuppetTransitionChannel(fb, 1);
        if (number == 0) p->frameEdited = 1;
        SetFrameBuiltinTransition(r, number, Read8(value, 1), Read8(value, 2), Read16(value, 4));
        break;
    }
    case kPuppetKindTransitionMember: {
        const uint32_t ref = ReadRef(value);
        // Only a reference with a member switches the puppet on. An empty one leaves the puppet
        // state alone and marks the frame as edited, but is still written to the frame below.
        if ((ref >> 16) != 0) PuppetTransitionChannel(fb, 1);
        else p->frameEdited = 1;
        SetFrameTransitionMember(r, p, ref);
        break;
    }
    case kPuppetKindPalette: {
        const uint32_t ref = ReadRef(value);
        // An empty reference switches the palette puppet off here, where the transition cases
        // never do. The palette is written and the frame marked as edited either way.
        PuppetPaletteChannel(fb, (ref >> 16) != 0 ? 1 : 0);
        SetFramePalette(r, p, ref, Read8(value, 4), Read16(value, 6));
        p->frameEdited = 1;
        break;
    }
    case kPuppetKindTempo:
        PuppetTempoChannel(fb, 1);
        SetFrameTempo(r, p, Read16(value, 0));
        break;
    case kPuppetKindSound1: {
        const uint32_t ref = ReadRef(value);
        if ((ref >> 16) != 0) {
            // One shared system channel playing the frame's second sound
            // keeps it: the puppet does not stop what plays.
            const int32_t stop = KvlSoundChannelCount() == 1 && Sound2IsSound(p, r) ? 0 : 1;
            PuppetSoundChannel(fb, p, 1, stop);
        } else {
            // An empty reference releases the channel: the puppet goes first, then sound channel
            // index 0 is updated and the player's remembered sound 1 is reset, before the empty
            // member is written to the frame.
            PuppetSoundChannel(fb, p, 0, 0);
            UpdateFrameSoundChannel(p->record, 0, p, 1u | 0xFFFFu << 16);
            p->sound1 = 0;
            p->frameEdited = 1;
        }
        SetFrameSound1Member(r, p, ref);
        break;
    }
    // An unknown kind, 5 among them, leaves before anything has been changed.
    default: return 0;
    }
    // While behaviours are being created the main channels are read from the frame again, which
    // must come after the switch so that the values just written are the ones read.
    if (p->inBehaviourCreation) ReadFrameMainChannels(p);
    return 1;
}

// ---- hit tests and sprite states ------------------------------------------------------

int32_t HitTestSprites(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, ScorePlayer **hitPlayer,
                       uint32_t eventMask, int32_t *channel) {
    // Both outputs are set before the first check, so every early return leaves a null player and
    // channel -1 rather than old values.
    if (hitPlayer != nullptr) *hitPlayer = nullptr;
    if (channel != nullptr) *channel = -1;
    if (!Usable(movie)) return -1;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!PlayerReady(p) || p->stage == nullptr) return -1;
    const StageRect &stage = p->stage->rect;
    // The point is measured from the stage's own top left corner, so it is compared with the width
    // and height. The far edges are outside: on a stage 640 wide, 639 can hit and 640 cannot.
    if (h < 0 || v < 0 || h >= stage.right - stage.left || v >= stage.bottom - stage.top) return -1;
    ScorePlayer *hit = nullptr;
    int32_t index = -1;
    if (!FindTopSpriteAtPoint(p, h, v, &hit, &index, eventMask)) return -1;
    if (hitPlayer != nullptr) *hitPlayer = hit;
    if (channel != nullptr) *channel = index;
    return index;
}

namespace {
int32_t TwoSprites(EngineMovie *movie, ScorePlayer *player, int32_t a, int32_t b, bool within) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    SpriteChannel *ca = ReadyChannel(p, a), *cb = ReadyChannel(p, b);
    if (ca == nullptr || cb == nullptr) return 0;
    // Only bitmaps bring a matte to the comparison; any other sprite passes null in its place. The
    // order of a and b matters for the within test, which asks about a inside b.
    const KvlRegion *ma = ca->drawKind == kDrawKindBitmap ? SpriteMatte(p, ca, 1) : nullptr;
    const KvlRegion *mb = cb->drawKind == kDrawKindBitmap ? SpriteMatte(p, cb, 1) : nullptr;
    return within ? SpriteWithinSprite(ca, ma, cb, mb) : SpritesIntersect(ca, ma, cb, mb);
}
} // namespace

int32_t ApiSpriteWithinSprite(EngineMovie *movie, ScorePlayer *player, int32_t a, int32_t b) {
    return TwoSprites(movie, player, a, b, true);
}

int32_t ApiSpritesOverlap(EngineMovie *movie, ScorePlayer *player, int32_t a, int32_t b) {
    return TwoSprites(movie, player, a, b, false);
}

int32_t SpriteIsMoveable(EngineMovie *movie, ScorePlayer *player, int32_t channel) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    SpriteChannel *c = ReadyChannel(PlayerFor(movie, player), channel);
    if (c == nullptr) return 0;
    // Both conditions must hold, so a hidden sprite answers 0 even with its moved flag set.
    return !(c->displayFlags & kSpriteHidden) && (c->eventFlags & kSpriteMoved) ? 1 : 0;
}

int32_t ApiSetSpriteHilite(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t on) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    SpriteChannel *c = ReadyChannel(PlayerFor(movie, player), channel);
    if (c == nullptr) return 0;
    SetSpriteHilite(c, on);
    return 1;
}

int32_t ApiChannelSpriteInfo(EngineMovie *movie, ScorePlayer *player, int32_t channel, uint32_t *member,
                             int32_t *checked) {
    if (member != nullptr) *member = 0;
    if (checked != nullptr) *checked = 0;
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    SpriteChannel *c = ReadyChannel(p, channel);
    if (c == nullptr) return 0;
    const int32_t type = GetChannelSpriteType(p, c);
    if (type != 9 && type != 10) return 0;
    // The checked state is read from the member, not the channel, so sprites that share a member
    // report the same one. If the member cannot be found the call still returns 1, with both
    // outputs left at 0.
    CastMember *m = ChannelMember(p, c);
    if (member != nullptr && m != nullptr) *member = m->ref;
    if (checked != nullptr && m != nullptr) *checked = (m->flags & 0x100) ? 1 : 0;
    return 1;
}

int32_t RedrawSpriteChannel(EngineMovie *movie, ScorePlayer *player, int32_t channel) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    // Checks the range itself instead of using ReadyChannel, so a redraw does not depend on the
    // player being ready.
    if (p == nullptr || channel < 1 || channel > p->channelCount) return 0;
    SpriteChannel *c = PlayerChannel(p, channel - 1);
    if (c == nullptr) return 0;
    RedrawSpriteIfActive(c);
    return 1;
}

// ---- Annex sprites --------------------------------------------------------------------

void SetAnnexSpriteHooks(const AnnexSpriteHooks *hooks) { g_annex = hooks; }
// Returns the installed pointer itself, not a copy, so the table has to stay alive for as long as
// it is installed. Null means that none is.
const AnnexSpriteHooks *GetAnnexSpriteHooks(void) { return g_annex; }

int32_t AnnexSpriteMessage(ScorePlayer *player, int32_t channel, int32_t code, intptr_t data) {
    // Each hook is tested as well as the table, so a table may leave entries null; such a request
    // then gives the same 0 as a channel without an Annex sprite.
    if (!AnnexChannel(player, channel) || g_annex == nullptr || g_annex->message == nullptr) return 0;
    return g_annex->message(player, channel, code, data);
}

void SetAnnexSpriteSoundState(ScorePlayer *player, SpriteChannel *channel, int32_t disabled) {
    if (player == nullptr || channel == nullptr || channel->drawKind != kDrawKindAnnex || player->channels == nullptr)
        return;
    // The index is the distance from the start of the player's array, so the channel must be an
    // element of that array. The message call counts from 1, so index 4 is sent as channel 5.
    const int32_t index = static_cast<int32_t>(channel - player->channels);
    if (index < 0 || index >= player->channelCount) return;
    AnnexSpriteMessage(player, index + 1, kAnnexEventSoundState, disabled == 0 ? 1 : 0);
}

int32_t ApiAnnexSpriteTakesEvent(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t event,
                                 int32_t *out) {
    if (out != nullptr) *out = 0;
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!AnnexChannel(p, channel) || g_annex == nullptr || g_annex->wantsEvent == nullptr) return 0;
    return g_annex->wantsEvent(p, channel, event, out);
}

int32_t NotifyAnnexSprites(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t argument) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (p == nullptr) return 0;
    return SendAnnexSpriteMessage(p, code, argument);
}

int32_t ApiMapSpritePoint(EngineMovie *movie, ScorePlayer *player, int32_t channel, int32_t point[2], uint32_t *code) {
    // Set before any check, so a call that never reaches the hook reports that there is no
    // instance.
    if (code != nullptr) *code = kAnnexNoInstance;
    if (!Usable(movie) || point == nullptr) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!AnnexChannel(p, channel) || g_annex == nullptr || g_annex->mapPoint == nullptr) return 0;
    int32_t found = 0;
    uint32_t answer = g_annex->mapPoint(p, channel, point, &found);
    // Folds the two failure codes into one, so callers need to test only for kAnnexNoInstance.
    // Other codes pass through unchanged, and only an answer of 0 makes the call return 1.
    if (answer == kAnnexPointNotMapped) answer = kAnnexNoInstance;
    if (code != nullptr) *code = answer;
    return answer == 0 ? 1 : 0;
}

void *ApiQueryAnnexSpriteInterface(EngineMovie *movie, ScorePlayer *player, int32_t channel, const void *interfaceId) {
    if (!Usable(movie) || interfaceId == nullptr) return nullptr;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    if (!AnnexChannel(p, channel) || g_annex == nullptr || g_annex->queryInterface == nullptr) return nullptr;
    return g_annex->queryInterface(p, channel, interfaceId);
}

// ---- the parent chain ------------------------------------------------------------------

int32_t FindParentChannel(EngineMovie *movie, ScorePlayer **player, int32_t *channel) {
    if (!Usable(movie) || player == nullptr || channel == nullptr) return 0;
    MovieContextScope scope(movie);
    ScorePlayer *nested = PlayerFor(movie, *player);
    // The search needs a recorded parent, and a player with windowOwner set is refused even if it
    // has one.
    if (nested == nullptr || nested->parent == nullptr || nested->windowOwner) return 0;
    SpriteChannel *own = ReadyChannel(nested, *channel);
    if (own == nullptr || own->drawKind == kDrawKindNone) return 0;
    ScorePlayer *parent = nested->parent;
    for (int32_t i = parent->firstChannel; i <= parent->lastChannel && i >= 0; ++i) {
        SpriteChannel *c = PlayerChannel(parent, i);
        if (c == nullptr || (c->drawKind != kDrawKindFilmLoop && c->drawKind != kDrawKindMovie)) continue;
        // Compares the player itself, not the member shown, so two film loops of the same member
        // are told apart by their own nested players.
        if (NestedPlayerOf(c) != nested) continue;
        *player = parent;
        *channel = i + 1;
        // This is the only path that changes the caller's player and channel; when nothing matches
        // they keep their values.
        return 1;
    }
    return 0;
}

// Here a null player gives null instead of standing for the movie's own, and the movie's own
// player has no parent to report.
ScorePlayer *GetParentPlayer(EngineMovie *movie, ScorePlayer *player) {
    if (!Usable(movie) || player == nullptr) return nullptr;
    MovieContextScope scope(movie);
    ScorePlayer *root = ScorePlayerOfMovie(movie);
    if (player == root) return nullptr;
    // The recorded parent is the quick answer; the walk below serves only a player that has none
    // set.
    if (player->parent != nullptr) return player->parent;
    // Walk down through the last nested score of each level.
    ScorePlayer *level = root;
    // Follows a single path downward. If the root's last nested score is A and A's is B, asking
    // for B returns A, while a player shown by an earlier channel of a level is not found and
    // gives null.
    for (int32_t depth = 0; level != nullptr && depth < kMaxNesting; ++depth) {
        SpriteChannel *c = LastNestedScoreChannel(level);
        if (c == nullptr) return nullptr;
        ScorePlayer *next = NestedPlayerOf(c);
        if (next == player) return level;
        level = next;
    }
    return nullptr;
}

ScorePlayer *MovieStageOwnerPlayer(EngineMovie *movie, ScorePlayer *player) {
    if (!Usable(movie)) return nullptr;
    MovieContextScope scope(movie);
    ScorePlayer *p = PlayerFor(movie, player);
    return p != nullptr ? GetStageOwnerPlayer(p) : nullptr;
}

int32_t MovieStageOwnerNested(EngineMovie *movie, ScorePlayer *player) {
    ScorePlayer *owner = MovieStageOwnerPlayer(movie, player);
    // Without a stage owner the answer is 0, the same as for an owner whose mark is 0, so the two
    // cannot be told apart here.
    return owner != nullptr ? owner->nestedMark : 0;
}

ScorePlayer *GetMovieScorePlayer(EngineMovie *movie) { return ScorePlayerOfMovie(movie); }

// ---- video sprites ----------------------------------------------------------------------

int32_t NotifyVideoSprites(EngineMovie *movie, ScorePlayer *player) {
    return TellVideos(movie, player, kKvlVideoNoticeResync);
}

int32_t NotifyVideoSpritesAlt(EngineMovie *movie, ScorePlayer *player) {
    return TellVideos(movie, player, kKvlVideoNoticeSetting);
}
