// Sprite redraws after member changes.
#include "score/member_redraws.h"

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

namespace {

constexpr uint32_t kRedrawMedia = 0x20000, kRedrawAttributes = 0x10000;
constexpr uint32_t kChangeBitAttributes = 0x1, kChangeBitMedia = 0x2, kChangeBitRedrawOnly = 0x10;
constexpr uint32_t kResetSetupFlags = 0x30004;

template <typename Visit> void EachChannel(ScorePlayer *player, Visit visit) {
    if (player == nullptr || player->channels == nullptr) return;
    // lastChannel is inclusive but may exceed the records held: 12 with 8 records gives 7, and
    // with 0 records nothing is visited. The bound is taken once, so a visit must not shrink the
    // channel array.
    int32_t last = player->lastChannel < player->channelRecords ? player->lastChannel : player->channelRecords - 1;
    for (int32_t i = player->firstChannel < 0 ? 0 : player->firstChannel; i <= last; ++i) visit(&player->channels[i]);
}

// One visit for each movie's own player; nested players are left to the visitor. The count is read
// again on each pass, so the list may change length during a visit.
template <typename Visit> void EachSessionPlayer(EngineSession *session, Visit visit) {
    if (session == nullptr || session->movies == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(session->movies); ++i) {
        auto *movie = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, i));
        if (movie != nullptr && movie->record != nullptr && movie->record->player != nullptr)
            visit(movie->record->player);
    }
}

} // namespace

uint32_t MemberChangeRedrawFlags(uint32_t bits) {
    // Redraw-only takes precedence and gives both flags, 0x30000. Otherwise the bits map singly: 2
    // gives 0x20000, 1 gives 0x10000, 3 gives both, and 0 gives 0.
    if (bits & kChangeBitRedrawOnly) return kRedrawMedia | kRedrawAttributes;
    return ((bits & kChangeBitMedia) ? kRedrawMedia : 0) | ((bits & kChangeBitAttributes) ? kRedrawAttributes : 0);
}

void RedrawSessionSpritesUsingMember(EngineSession *session, uint32_t memberRef, uint32_t redrawFlags) {
    EachSessionPlayer(session, [&](ScorePlayer *p) { RedrawSpritesUsingMember(p, memberRef, redrawFlags); });
}

void NotifySpritesMemberChanged(ScorePlayer *player, CastMember *member, uint32_t changeBits) {
    if (member == nullptr) return;
    const uint32_t flags = MemberChangeRedrawFlags(changeBits);
    // The member's own session wins over the player's, as other movies of that session may show
    // the member too. Only without a session movie list does the redraw fall back to the one
    // player given.
    EngineSession *session = member->session != nullptr ? member->session
                             : player != nullptr        ? player->session
                                                        : nullptr;
    if (session != nullptr && session->movies != nullptr) RedrawSessionSpritesUsingMember(session, member->ref, flags);
    else if (player != nullptr) RedrawSpritesUsingMember(player, member->ref, flags);
}

void ResetSpritesShowingMember(ScorePlayer *player, int32_t castLib) {
    EachChannel(player, [&](SpriteChannel *c) {
        uint32_t ref = ChannelMemberRef(c);
        // The match is by cast library, not by single member: the low 16 bits of the resolved
        // reference are the library, so 0x00050002 matches castLib 2.
        if (ref != 0 && static_cast<int32_t>(MovieRefToMemberRef(player->record, ref) & 0xFFFFu) == castLib) {
            // The old area is marked while the channel still holds the old sprite. Clearing member
            // afterwards leaves the set-up no stale pointer to reuse.
            InvalidateSpriteIfDrawn(c);
            ReleaseSpriteChannel(player, c);
            c->member = nullptr;
            SetupSpriteChannel(player, c, kResetSetupFlags);
            RefreshSpriteArea(c, 0);
        }
        // Only film loops hold members of the same casts.
        if (c->drawKind == kDrawKindFilmLoop)
            if (ScorePlayer *nested = NestedPlayerOf(c)) ResetSpritesShowingMember(nested, castLib);
    });
}

void RefreshChannelMembers(ScorePlayer *player) {
    EachChannel(player, [&](SpriteChannel *c) {
        // Only a member found before can have moved.
        if (c->member != nullptr) {
            c->member = nullptr;
            ChannelMember(player, c);
        }
        // Outside the test above, so a nested player is refreshed even when its channel had no
        // member found.
        if (ScorePlayer *nested = NestedPlayerOf(c)) RefreshChannelMembers(nested);
    });
}

int32_t RelinkAllSpriteMembers(EngineSession *session) {
    if (session == nullptr) return 0;
    EachSessionPlayer(session, [](ScorePlayer *p) { RefreshChannelMembers(p); });
    return 1;
}
