// The member exports of the host interface beside those of
// member_exports.cpp: sizes, the info text, the name search, range preload,
// and the calls without a number (member_api.h).
#include "cast/member_api.h"

#include <climits>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_preload.h"
#include "cast/member_stream.h"
#include "cast/member_walks.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/player_record.h"

#include "snvapi.h"

namespace {

// Each movie call below tests this before it opens the context scope, because the code after that
// reads movie->record and movie->session without further checks.
bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }
// The caller's player wins. The fallback reads movie->record, so the movie must have passed Usable
// first, and the record's player is returned without a null test.
ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    if (player != nullptr) return player;
    return movie->record->player;
}
// A player that has a record decides the record, even when it differs from movie->record; the
// context scope is still opened on the movie that was passed in. ScorePlayerRecord is also called
// for a null player.
MovieRecord *RecordFor(EngineMovie *movie, ScorePlayer *player) {
    if (ScorePlayerRecord(player) != nullptr) return ScorePlayerRecord(player);
    return movie->record;
}
// An entry of type none is treated like a missing member, so callers need only one null test.
CastMember *Member(EngineSession *session, uint32_t ref) {
    CastMember *m = GetMemberByRef(session, ref);
    return m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
}
// Sizes are computed in 64 bits but returned in 32. Clamping keeps a large one from wrapping to a
// negative: 3000000000 comes back as 2147483647, and -5 as 0.
int32_t Clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : v < 0 ? 0 : static_cast<int32_t>(v); }

} // namespace

// Loading comes first, so the prepare op is sent only to a member that loaded. A null movie is
// allowed here and sends the op with a null player.
int32_t EnsureMemberReady(MovieRecord *movie, CastMember *member) {
    if (member == nullptr || !EnsureMemberLoaded(movie, member)) return 0;
    // Starts at 1 so that a handler which ignores the op leaves the member ready; one that refuses
    // writes 0 through the pointer. The op's own return value is not used, and the pointer is good
    // only during the call.
    int32_t ready = 1;
    SendMemberOp(member, movie != nullptr ? movie->player : nullptr, kMemberOpPrepare,
                 reinterpret_cast<intptr_t>(&ready));
    return ready != 0 ? 1 : 0;
}

// An unusable movie does not fail the lookup; it runs without a context scope being opened for it.
intptr_t ApiMemberTypeFromSymbol(EngineMovie *movie, intptr_t symbol) {
    if (!Usable(movie)) return MemberTypeFromSymbol(symbol);
    MovieContextScope scope(movie);
    return MemberTypeFromSymbol(symbol);
}

// The channel is cleared before the movie is tested, so the early return also leaves 0 there.
uint32_t ApiFindMemberAtPoint(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, int32_t *channel) {
    if (channel != nullptr) *channel = 0;
    if (!Usable(movie)) return kNoMemberAtPoint;
    MovieContextScope scope(movie);
    return MemberChanges()->memberAtPoint(PlayerFor(movie, player), h, v, channel);
}

// The hook takes a reference relative to the movie record, so the member reference is converted
// first.
int32_t MovieTransitionFlag(EngineMovie *movie, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return MemberChanges()->isEngineTransition(movie->record, MemberRefToMovieRef(movie->record, ref)) ? 1 : 0;
}

// An unusable movie, a null request and an empty member all give the same code. The member is
// looked up in the movie's session, while the record may be the player's.
int32_t ApiWriteMemberToStream(EngineMovie *movie, ScorePlayer *player, uint32_t ref, MemberExportRequest *request,
                               int32_t option) {
    if (!Usable(movie) || request == nullptr) return kStreamNoMember;
    MovieContextScope scope(movie);
    CastMember *m = Member(movie->session, ref);
    if (m == nullptr) return kStreamNoMember;
    return WriteMemberToStream(RecordFor(movie, player), m, request, option);
}

// Unlike the write call, this does not look the member up first: the bare reference is handed on,
// so an empty place is not refused here.
int32_t ApiReadMemberFromStream(EngineMovie *movie, ScorePlayer *player, uint32_t ref, MemberExportRequest *request) {
    if (!Usable(movie) || request == nullptr) return kStreamFailed;
    MovieContextScope scope(movie);
    return ReadMemberFromStream(RecordFor(movie, player), ref, request);
}

// Takes no player, so only the player of the movie's own record is asked.
int32_t MovieMemberOnStage(EngineMovie *movie, uint32_t ref) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return MemberChanges()->memberOnStage(movie->record->player, ref);
}

// ---- numbered exports --------------------------------------------------------------------

extern "C" int32_t ApiMemberMemorySize(EngineSession *session, uint32_t ref) {
    // The scope is opened on the inner session, so both levels must be present. A result of 0 can
    // also mean that there is no such member.
    if (session == nullptr || session->session == nullptr) return 0;
    SessionContextScope scope(session->session);
    CastMember *m = Member(session, ref);
    return m != nullptr ? Clamp32(MemberMemorySize(m)) : 0;
}

extern "C" int32_t ApiMemberLoadedSize(EngineSession *session, uint32_t ref) {
    if (session == nullptr || session->session == nullptr) return 0;
    SessionContextScope scope(session->session);
    CastMember *m = Member(session, ref);
    return m != nullptr ? Clamp32(MemberLoadedSize(m)) : 0;
}

// The player argument is ignored; the member is found through the movie's session alone.
extern "C" SnvHandle ApiGetMemberInfoItem(EngineMovie *movie, ScorePlayer *, uint32_t ref) {
    if (!Usable(movie)) return nullptr;
    MovieContextScope scope(movie);
    CastMember *m = Member(movie->session, ref);
    return m != nullptr ? GetMemberAttr(m, kAttrText) : nullptr;
}

extern "C" int32_t MovieFindMemberByName(EngineMovie *movie, ScorePlayer *player, int32_t castLib, const char *name,
                                         int32_t type, uint32_t *out) {
    int32_t found = 0;
    uint32_t ref = MakeMemberRef(1, 0);
    if (Usable(movie) && name != nullptr) {
        MovieContextScope scope(movie);
        found = FindMemberByNameInCasts(RecordFor(movie, player), castLib, name, type, &ref);
    }
    // Written on every path when the caller gave a pointer. A failed search stores the default
    // reference again, whatever the search may have left in ref.
    if (out != nullptr) *out = found ? ref : MakeMemberRef(1, 0);
    return found;
}

extern "C" uint32_t ApiPreloadMemberRange(EngineMovie *movie, ScorePlayer *player, uint32_t from, uint32_t to,
                                          int32_t flags) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return PreloadMemberRange(RecordFor(movie, player), from, to, flags);
}

extern "C" uint32_t ApiPurgeMembersUpTo(EngineMovie *movie, ScorePlayer *player, uint32_t from, uint32_t to,
                                        int32_t unload) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return PurgeMembersUpTo(RecordFor(movie, player), from, to, unload);
}

// ---- frame ranges -------------------------------------------------------------------------

int32_t ApiPreloadFrameRange(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last, int32_t option) {
    (void)option; // how the caller wants the preload paced is its own affair
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    // The callee needs somewhere to put its error, but the value is dropped; callers see only the
    // return value.
    int32_t error = 0;
    return PreloadFrameRange(RecordFor(movie, player), first, last, &error);
}

int32_t ApiUnloadFrameRange(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return UnloadFrameRange(RecordFor(movie, player), first, last);
}

// Returned in full 64 bits, without the clamp used for single members.
int64_t ApiFrameRangeMemorySize(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    return FrameRangeMemorySize(RecordFor(movie, player), first, last);
}

int32_t ApiPreloadFramesChecked(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last) {
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    int32_t error = 0;
    // Callers cannot choose the two zero arguments, and the error is dropped here as well.
    return PreloadFrameRangeChecked(RecordFor(movie, player), first, last, 0, 0, &error);
}
