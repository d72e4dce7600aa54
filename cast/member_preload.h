// Loading a movie's members ahead of their use: a range of members in table
// order, the members of the score order list, and one member for a movie
// (made ready first when its media come from a linked or arriving file).
#pragma once

#include <cstdint>

#include "cast/annex_cast_load.h" // the cast load's preload of Annex members goes with these
#include "core/base/engine.h"

struct CastMember;

// 1 when the walk may go on (loaded, or its media cannot be had yet); 0 when
// the load failed.
int32_t PreloadMemberForMovie(ScorePlayer *player, CastMember *member, int32_t flags);
// Loads the members from `from` to `to` (movie-relative references) in
// table order; stops when the movie is asked to stop or a load fails. The
// movie-relative reference of the last member reached, 0 when none.
uint32_t PreloadMemberRange(MovieRecord *movie, uint32_t from, uint32_t to, int32_t flags);
// In table order from `from` to `to` (movie-relative references): without
// `unload`, every member is purged when unused; with it, a member in use is
// purged when it falls unused and one without uses is unloaded. The
// movie-relative reference of the last member reached, 0 when none.
uint32_t PurgeMembersUpTo(MovieRecord *movie, uint32_t from, uint32_t to, int32_t unload);
// The members of the score order list whose cast's preload mode is at least
// `mode`, in the list's order; a failed load ends the walk. Always 1.
int32_t PreloadScoreOrderMembers(MovieRecord *movie, int32_t mode);
