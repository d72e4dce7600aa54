/*
 * Brings members' media into memory ahead of use and drops it again over a range. One walk goes
 * through the cast table between two packed references, another follows the score order list, and
 * both load through the same one-member step, whose 0 ends the walk. Purging reuses the table walk
 * with a visitor that never stops it. A stop request on the movie is looked at before each load,
 * not during one.
 */
#include "cast/member_preload.h"

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/player_record.h"

#include "platform/list.h"

namespace {

bool StopAsked(const MovieRecord *movie) { return movie->stopRequested != 0; }

// The member number fills the high half and the cast index the low half: index 2, member 5 gives
// 0x00050002. Both are cut to 16 bits first, so a negative number cannot spill into the other
// half.
uint32_t MovieRef(int32_t index, int32_t member) {
    return static_cast<uint32_t>(static_cast<uint16_t>(member)) << 16 | static_cast<uint16_t>(index);
}

} // namespace

int32_t PreloadMemberForMovie(ScorePlayer *player, CastMember *member, int32_t flags) {
    if (ScorePlayerRecord(player) == nullptr || member == nullptr) return 0;
    MovieRecord *movie = ScorePlayerRecord(player);
    if (!EnsureMemberLoaded(movie, member)) {
        int32_t result = 0;
        // Media that cannot be had yet are left for their first use.
        if (!LoadLinkedMedia(movie, member, &result)) return 1;
    }
    // The flags arrive as the loader's `prefetch`, so a nonzero value only queues the chunks for
    // background reading.
    return LoadMemberNow(player, member, flags);
}

// Visits the members of the movie's casts in table order from `from` up to
// and including `to`: `visit` answers whether to go on. The movie-relative
// reference of the last member visited.
template <typename F> static uint32_t WalkMemberRange(MovieRecord *movie, uint32_t from, uint32_t to, F visit) {
    int32_t index = static_cast<int32_t>(from & 0xFFFFu), first = static_cast<int16_t>(from >> 16);
    // Halves below 1 are raised to 1, so a `from` of 0 starts at the first member of the first
    // cast.
    if (index < 1) index = 1;
    if (first < 1) first = 1;
    const int32_t toIndex = static_cast<int32_t>(to & 0xFFFFu), toMember = static_cast<int16_t>(to >> 16);
    uint32_t last = 0;
    // `first` holds for the starting cast only: from 0x00050002 the walk begins at member 5 of
    // cast 2, but at member 1 of cast 3.
    for (; index <= movie->castTable.count; ++index, first = 1) {
        CastLib *cast = GetCastLibByMovieIndex(movie, index);
        if (cast == nullptr || cast->members == nullptr) continue;
        for (int32_t k = 0; k < KvlListCount(cast->members); ++k) {
            auto *member = static_cast<CastMember *>(KvlListItemAddress(cast->members, k));
            if (member == nullptr || member->type == 0) continue;
            const int32_t number = MemberRefMember(member->ref);
            if (number < first) continue;
            // A refused member is not reported: the answer stays the member before it, or 0 when
            // the very first was refused.
            if (!visit(member)) return last;
            last = MovieRef(index, number);
            if (index > toIndex || (index == toIndex && number >= toMember)) return last;
        }
    }
    return last;
}

uint32_t PreloadMemberRange(MovieRecord *movie, uint32_t from, uint32_t to, int32_t flags) {
    if (movie == nullptr || movie->player == nullptr) return 0;
    return WalkMemberRange(movie, from, to, [&](CastMember *member) {
        return !StopAsked(movie) && PreloadMemberForMovie(movie->player, member, flags) != 0;
    });
}

uint32_t PurgeMembersUpTo(MovieRecord *movie, uint32_t from, uint32_t to, int32_t unload) {
    if (movie == nullptr || movie->player == nullptr) return 0;
    return WalkMemberRange(movie, from, to, [&](CastMember *member) {
        // Changed media are never dropped: they are saved or given up by the user.
        if (!unload || member->useCount > 0 || (member->changeFlags & kChangeMedia))
            PurgeMemberIfUnused(movie->player, member);
        else UnloadMember(movie->player, member, 0);
        return true;
    });
}

int32_t PreloadScoreOrderMembers(MovieRecord *movie, int32_t mode) {
    if (movie == nullptr || movie->scoreOrder.items == nullptr || movie->player == nullptr) return 1;
    for (int32_t i = 0; i < KvlListCount(movie->scoreOrder.items); ++i) {
        if (StopAsked(movie)) break;
        ScoreOrderEntry entry{};
        KvlListGet(movie->scoreOrder.items, i, &entry);
        MovieCastEntry *cast = GetMovieCastEntry(&movie->castTable, entry.castIndex);
        // A cast takes part when its own mode is at least the one asked for: with `mode` 2, casts
        // of mode 0 or 1 are passed over.
        if (cast == nullptr || cast->preloadMode < static_cast<uint32_t>(mode)) continue;
        CastMember *member = GetMemberByMovieRef(movie, MovieRef(entry.castIndex, entry.member));
        if (member == nullptr || member->type == 0) continue;
        if (!PreloadMemberForMovie(movie->player, member, 0)) break;
    }
    return 1;
}
