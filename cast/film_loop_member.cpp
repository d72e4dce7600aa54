/*
 * Handles the messages sent to the two member types that nest a score: film loops, which keep a
 * score in a handle, and linked movies, which keep a whole movie record opened from another file.
 * FilmLoopMemberProc and MovieMemberProc switch on the op and share NestedTypeData along with the
 * property and type record code. Score bytes from a chunk, a property or the clipboard all end in
 * TakeFilmLoopScore, which reads them and swaps the result in. OpenLinkedMovie may be sent again
 * while a load is pending, with the not-ready flag and the movie handle carrying the state between
 * calls.
 */
#include "cast/film_loop_member.h"

#include <cstring>
#include <vector>

#include "cast/cast_links.h"
#include "cast/cast_movie_hooks.h"
#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/member_walks.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "core/base/player_record.h"
#include "core/base/record_list.h"
#include "core/base/session_errors.h"

#include "platform/clipboard.h"
#include "platform/filespec.h"
#include "platform/stream.h"

// NestedDataOf views the member's typeData bytes as this struct, so a struct larger than the slot
// would overrun whatever follows it in the member.
static_assert(sizeof(NestedTypeData) <= kMemberTypeDataBytes, "film-loop type data fits the slot");

namespace {

constexpr int32_t kFilmLoopSpriteType = 17;
constexpr int32_t kMovieSpriteType = 18;
// The one media request kind the film loop handler passes on; other kinds are refused with code 2.
constexpr int32_t kExportWholeMember = 5;
constexpr int32_t kDefaultMovieWidth = 640, kDefaultMovieHeight = 480;
// 64 MiB, that is 67,108,864 bytes. It is checked before a buffer is made for a chunk and again
// for bytes that reach TakeFilmLoopScore another way.
constexpr size_t kMaxScoreBytes = 64u << 20;

// Opens of linked movies that are under way (an open loads the child,
// whose preload may open its own linked movies).
int32_t g_opensUnderway = 0;

// Finds the movie whose cast table gives the score's references their meaning: the context's own
// record first, then the movie of the member's cast, then the first movie of the session. The
// result can be null, and RemapCastOf has a case for that.
MovieRecord *RecordOf(ScorePlayer *context, CastMember *member) {
    if (MovieRecord *own = context != nullptr ? ScorePlayerRecord(context) : nullptr) return own;
    CastLib *cast = CastLibOfMember(member);
    if (cast != nullptr && cast->movie != nullptr) return cast->movie;
    EngineSession *es = member->session;
    if (es == nullptr || KvlListCount(es->movies) < 1) return nullptr;
    auto *movie = static_cast<EngineMovie *>(KvlListGetPtr(es->movies, 0));
    return movie != nullptr ? movie->record : nullptr;
}

// The AND with 0 turns whatever the report returns into 0, so a handler can report an error and
// return failure in one expression.
int32_t Fail(CastMember *member, int32_t code) { return ReportMemberError(member, code) & 0; }

// The library whose movie cast entry the score's references are read and
// written with: the member's own cast when the movie lists it; else, with
// the remap flag, the movie's first cast (none at all: *found is false);
// else none (0: the references are taken as they are).
int32_t RemapCastOf(MovieRecord *movie, CastMember *member, int32_t remap, bool *found) {
    const int32_t own = MemberRefCastLib(member->ref);
    *found = true;
    // With no movie there is no cast table to look in, so the member's own library number stands.
    if (movie == nullptr) return own;
    // 0xFFFF is the lookup's answer for a cast the movie does not list.
    if (FindMovieCastIndex(movie, own, 0) != 0xFFFF) return own;
    if (!remap) return 0;
    MovieCastEntry *first = GetMovieCastEntry(&movie->castTable, 1);
    // A null entry with the remap flag set means the movie has no cast to remap to.
    // TakeFilmLoopScore then reports an illegal member, and ProduceScoreBytes returns null.
    if (first == nullptr) {
        *found = false;
        return 0;
    }
    return first->castLib;
}

// A film loop keeps its score as the movie's own score is kept, stored and
// in memory alike: member references name casts by their index in the
// movie's cast table. What the cast's stored data must know of other casts
// is that the loop names them: each cast the score uses is entered in the
// cast's link list, so that a save keeps those casts linked.
void EnterScoreCasts(CastMember *member, KvlHandle score) {
    CastLib *cast = CastLibOfMember(member);
    if (cast != nullptr && score != nullptr) MemberChanges()->enterScoreCasts(score, cast);
}

// The null left behind matters: a null score is how the loader, the walks and the chunk writer
// tell that the loop is not in memory.
void FreeScore(NestedTypeData *d) {
    KvlDisposeHandle(d->score);
    d->score = nullptr;
}

// Lengths are compared first, so the byte compare never runs past the shorter handle. Two empty
// handles count as equal without their data being touched.
bool SameHandleBytes(KvlHandle a, KvlHandle b) {
    size_t n = KvlGetHandleSize(a);
    if (n != KvlGetHandleSize(b)) return false;
    return n == 0 || std::memcmp(KvlHandleData(a), KvlHandleData(b), n) == 0;
}

// The score written as its chunk body into a new handle (file order).
KvlHandle ProduceScoreBytes(ScorePlayer *context, CastMember *member, int32_t remap) {
    NestedTypeData *d = NestedDataOf(member);
    // Null is returned both for a loop without a score and for a failed write; callers tell the
    // two apart by testing d->score afterwards.
    if (d->score == nullptr) return nullptr;
    MovieRecord *movie = RecordOf(context, member);
    bool found = true;
    int32_t castLib = RemapCastOf(movie, member, remap, &found);
    if (!found) return nullptr;
    return MemberChanges()->writeScore(member->session, d->score, movie, castLib);
}

// ---- ops ----------------------------------------------------------------------------------

int32_t TakeChunk(MemberMessage *m) {
    CastMember *member = m->member;
    // The score chunk is the one tag handled here; any other goes to the default handler.
    if (static_cast<uint32_t>(m->arg[2]) != kTagSCQV) return DefaultMemberProc(m);
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    intptr_t count = m->arg[3];
    if (stream == nullptr || count < 0) return 0;
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // Testing at > size first keeps size - at from wrapping round. With a stream of 100 bytes at
    // position 90, a count of 20 exceeds the 10 left and is refused before anything is allocated.
    if (at > size || static_cast<uint64_t>(count) > size - at || static_cast<uint64_t>(count) > kMaxScoreBytes)
        return Fail(member, kErrDamaged);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && KvlStreamRead(stream, bytes.data(), bytes.size()) != 0) return Fail(member, kErrDamaged);
    // A nonzero first argument asks for remapping, as it does in ProduceChunk.
    return TakeFilmLoopScore(m->context, member, bytes.data(), bytes.size(), m->arg[0] != 0 ? 1 : 0);
}

// Writes the score chunk by one of two paths: a loop that is not in memory has its stored chunk
// copied through unchanged, while a loaded one is written out from its score. The byte count is
// set before the write and a null stream skips the write, so a caller can ask for the size alone.
int32_t ProduceChunk(MemberMessage *m) {
    CastMember *member = m->member;
    if (static_cast<uint32_t>(m->arg[2]) != kTagSCQV) return DefaultMemberProc(m);
    if (member->type != kMemberTypeFilmLoop) return Fail(member, kErrIllegalMember);
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
    NestedTypeData *d = NestedDataOf(member);
    if (d->score == nullptr && FindMemberChunk(member, kTagSCQV) >= 0) {
        // Not in memory: the stored chunk goes out as it is.
        KvlHandle h = nullptr;
        uint32_t size = 0;
        if (ReadMemberChunk(member, kTagSCQV, &size, nullptr, &h) != 1) return Fail(member, kErrOutOfMemorySaving);
        size_t n = KvlGetHandleSize(h);
        if (outCount != nullptr) *outCount = static_cast<int32_t>(n);
        int32_t ok = stream == nullptr || n == 0 || KvlStreamWrite(stream, KvlHandleData(h), n) == 0;
        KvlDisposeHandle(h);
        return ok ? 1 : Fail(member, kErrOutOfMemorySaving);
    }
    EngineSession *es = member->session;
    // Clears any older error, so that the code read after a failed write belongs to this write.
    ClearSessionError(es);
    KvlHandle bytes = ProduceScoreBytes(m->context, member, m->arg[0] != 0 ? 1 : 0);
    if (bytes == nullptr) {
        // A loop with neither a score in memory nor a stored chunk is an empty chunk, not a
        // failure: count 0 and success.
        if (d->score == nullptr) {
            if (outCount != nullptr) *outCount = 0;
            return 1;
        }
        int32_t code = GetSessionError(es);
        // A missing code and the general memory code both become the memory error for saving; a
        // more specific code is passed on as it is.
        if (code == 0 || code == kErrOutOfMemory || code == kErrOutOfMemorySaving) code = kErrOutOfMemorySaving;
        return Fail(member, code);
    }
    size_t n = KvlGetHandleSize(bytes);
    if (outCount != nullptr) *outCount = static_cast<int32_t>(n);
    int32_t ok = stream == nullptr || n == 0 || KvlStreamWrite(stream, KvlHandleData(bytes), n) == 0;
    KvlDisposeHandle(bytes);
    return ok ? 1 : Fail(member, kErrOutOfMemorySaving);
}

// Brings the score in from the member's chunk. A score already in memory returns at once, so
// sending the load again neither reads the chunk twice nor replaces a changed score.
int32_t LoadFilmLoop(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    if (d->score != nullptr) return 1;
    KvlHandle h = nullptr;
    uint32_t size = 0;
    int32_t r = ReadMemberChunk(member, kTagSCQV, &size, nullptr, &h);
    // Result 2 means the chunk's data has not arrived. The member is marked not ready and no error
    // is reported, so the load can be tried again.
    if (r == 2) {
        member->flags |= kMemberNotReady;
        return 0;
    }
    if (r != 1 || h == nullptr) {
        KvlDisposeHandle(h);
        return 0;
    }
    // TakeFilmLoopScore copies the bytes, which is why the chunk handle can be disposed right
    // after.
    int32_t ok =
        TakeFilmLoopScore(m->context, member, static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), 1);
    KvlDisposeHandle(h);
    return ok && d->score != nullptr ? 1 : 0;
}

// Installs a score given in native order: the member keeps its own copy,
// read back through the score reader with remapping.
int32_t InstallScore(ScorePlayer *context, CastMember *member, KvlHandle given) {
    // A score handed in by a script or the host is checked as a list before
    // anything walks it; its frames then go through the score reader.
    if (given == nullptr || RecordListValidate(given) != 1) return Fail(member, kErrDamaged);
    // The list is turned back into chunk form so that it passes through the same reader as stored
    // data. The given handle is neither kept nor freed here and stays with the caller.
    KvlHandle body = MemberChanges()->scoreBody(given);
    if (body == nullptr) return Fail(member, kErrOutOfMemory);
    int32_t ok = TakeFilmLoopScore(context, member, static_cast<const uint8_t *>(KvlHandleData(body)),
                                   KvlGetHandleSize(body), 1);
    KvlDisposeHandle(body);
    // This score did not come through the load op, so the loaded flag is set here.
    if (ok) member->flags |= kMemberLoaded;
    return ok;
}

// Before a save the cast's link list is rebuilt from what its members
// name: the loop enters the casts its score uses. The references themselves
// are movie cast indexes and stay as they are.
int32_t Remap(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    // Both branches take one use of the member, through UseMember when the score is absent and by
    // hand when it is present, and the one UnuseMember below balances either. A loop that cannot
    // be used returns 1, so it does not count as a failure.
    if (d->score == nullptr && !UseMember(m->context, member)) return 1;
    else if (d->score != nullptr) ++member->useCount;
    EnterScoreCasts(member, d->score);
    MemberMediaChanged(m->context, member);
    UnuseMember(member);
    return 1;
}

// Readiness (op 28) and dependencies (op 32) through a walk of the score.
int32_t WalkOwnScore(MemberMessage *m, bool load) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    auto *ready = reinterpret_cast<int32_t *>(m->arg[0]);
    // Without a score there is nothing to walk: the readiness question is answered 0, while the
    // dependency question gets 1.
    if (d->score == nullptr) {
        if (load && ready != nullptr) *ready = 0;
        if (!load && m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = 1;
        return 1;
    }
    MovieRecord *movie = RecordOf(m->context, member);
    // Holds the member in use for the length of the walk, since the callbacks load and message
    // other members. Each path after this point must reach the UnuseMember at the end.
    if (!UseMember(m->context, member)) return 1;
    // The walk runs over a private copy, so a callback that leads to this member's score being
    // freed or replaced does not touch the handle being walked.
    KvlHandle copy = KvlDuplicateHandle(d->score);
    int32_t result = 0;
    if (load) {
        int32_t all = 1;
        WalkScoreMembersFrom(movie, &copy, member->ref, 1, [&](CastMember *used) {
            // One member that cannot be loaded makes the whole loop not ready; the callback then
            // returns 0 instead of 1 to the walk.
            if (!LoadMemberNow(m->context, used, 0)) {
                all = 0;
                return 0;
            }
            return 1;
        });
        if (ready != nullptr) *ready = all;
    } else {
        // What goes back to the sender is the walk's own result; the answers the members put in
        // `out` are not combined into it.
        result = WalkScoreMembersFrom(movie, &copy, member->ref, 1, [&](CastMember *used) {
            int32_t out = 1;
            SendMemberOp(used, m->context, kMemberOpQueue, 0, reinterpret_cast<intptr_t>(&out));
            return 1;
        });
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = result;
    }
    KvlDisposeHandle(copy);
    UnuseMember(member);
    return 1;
}

void PutRect(SnvMemberValue *v, const int32_t r[4]) {
    for (int i = 0; i < 4; ++i) v->word[i] = static_cast<SnvWord>(r[i]);
}

// Reads the properties both nested types share; MovieMemberProc handles its own two before coming
// here. A null value pointer or an unknown property goes to the default handler.
int32_t GetProperty(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (v == nullptr) return DefaultMemberProc(m);
    switch (m->arg[0]) {
    case kNestedPropRect: PutRect(v, d->rect); return 1;
    // The flag bit means "do not loop", so the property is its inverse. Crop below is likewise the
    // inverse of the scale bit.
    case kMemberPropLoop: v->word[0] = (d->flags & kNestedFlagNoLoop) ? 0 : 1; return 1;
    case kMemberPropCentre:
        // The centre is half the width and height, measured from the rect's own corner and not
        // from the origin: a rect of 100, 50, 300, 250 gives 100, 100.
        v->word[0] = (d->rect[2] - d->rect[0]) / 2;
        v->word[1] = (d->rect[3] - d->rect[1]) / 2;
        return 1;
    case kMemberPropCentreFlag: v->word[0] = (d->flags & kNestedFlagCentre) ? 1 : 0; return 1;
    case kMemberPropCrop: v->word[0] = (d->flags & kNestedFlagScale) ? 0 : 1; return 1;
    case kMemberPropSound: v->word[0] = (d->flags & kNestedFlagSound) ? 1 : 0; return 1;
    case kMemberPropScoreData: {
        KvlHandle bytes = ProduceScoreBytes(m->context, member, 1);
        // A loop without a score answers 0 and succeeds; a score that could not be written also
        // gives 0 but returns failure.
        if (bytes == nullptr) {
            v->word[0] = 0;
            return d->score == nullptr ? 1 : 0;
        }
        // Handed out in native order, owned by the caller.
        KvlHandle copy = MemberChanges()->readScore(member->session, bytes, false);
        v->word[0] = reinterpret_cast<SnvWord>(copy);
        return copy != nullptr ? 1 : 0;
    }
    default: return DefaultMemberProc(m);
    }
}

void SetBit(uint32_t *flags, uint32_t bit, bool on) {
    if (on) *flags |= bit;
    else *flags &= ~bit;
}

// Sets the shared properties. The plain ones leave the switch by break and are announced once
// below as an attribute change, while the score returns early because it announces a media change
// instead.
int32_t SetProperty(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (v == nullptr) return DefaultMemberProc(m);
    const bool on = v->word[0] != 0;
    switch (m->arg[0]) {
    case kNestedPropRect:
        for (int i = 0; i < 4; ++i) d->rect[i] = static_cast<int32_t>(v->word[i]);
        break;
    // Inverted as in GetProperty: turning looping on clears the bit.
    case kMemberPropLoop: SetBit(&d->flags, kNestedFlagNoLoop, !on); break;
    case kMemberPropCentreFlag: SetBit(&d->flags, kNestedFlagCentre, on); break;
    case kMemberPropCrop: SetBit(&d->flags, kNestedFlagScale, !on); break;
    case kMemberPropSound: SetBit(&d->flags, kNestedFlagSound, on); break;
    case kMemberPropScoreData: {
        auto given = reinterpret_cast<KvlHandle>(v->word[0]);
        // A linked movie has no score handle of its own to replace, so the property is refused for
        // it.
        if (given == nullptr || member->type != kMemberTypeFilmLoop) return 0;
        if (!InstallScore(m->context, member, given)) return 0;
        MemberChanged(m->context, member, kChangeMedia);
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
    MemberChanged(m->context, member, kChangeAttributes);
    return 1;
}

// Reads the stored type record for both types. The whole record is taken from the stream, and
// ReadNestedRecord then uses its leading bytes.
int32_t ReadRecord(MemberMessage *m) {
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[0]);
    int64_t count = TypeRecordLength(stream, m->arg[2], member->type);
    // A stream fault returns 0 with no error reported here, unlike a length that makes no sense,
    // which is reported as an illegal member.
    if (count == kTypeRecordStreamFault) return 0;
    // Bounds the allocation below, since the length may come from the stream.
    if (count < 0 || count > 4096) return Fail(member, kErrIllegalMember);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && KvlStreamRead(stream, bytes.data(), bytes.size()) != 0) return 0;
    if (!ReadNestedRecord(bytes.data(), bytes.size(), NestedDataOf(member))) return Fail(member, kErrIllegalMember);
    return 1;
}

int32_t WriteRecord(MemberMessage *m) {
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[0]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[1]);
    uint8_t bytes[kFilmLoopRecordBytes];
    WriteNestedRecord(*NestedDataOf(m->member), bytes);
    // The count is given before the stream is looked at, so a null stream serves as a size query.
    if (outCount != nullptr) *outCount = static_cast<int32_t>(sizeof bytes);
    if (stream == nullptr) return 1;
    return KvlStreamWrite(stream, bytes, sizeof bytes) == 0 ? 1 : 0;
}

// The block the first argument of a media export or import points to. The film loop handler looks
// at `kind` alone and leaves the rest to the default handler.
struct MediaRequest {
    intptr_t kind, format, data, word4, word5;
};

// Adds to the sender's running total instead of overwriting it, so the total must hold a value
// beforehand. The message then continues to the default handler.
int32_t Memory(MemberMessage *m, int64_t bytes) {
    auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
    if (total != nullptr) *total += bytes;
    return DefaultMemberProc(m);
}

// ---- linked movies ----------------------------------------------------------------------

void CloseLinkedMovie(CastMember *member) {
    NestedTypeData *d = NestedDataOf(member);
    // Sprites in the session's open movies that play this linked movie are released first, while
    // d->movie still points at a live record.
    if (d->movieHandle != nullptr && d->movie != nullptr && member->session != nullptr) {
        for (int32_t i = 0; i < KvlListCount(member->session->movies); ++i) {
            auto *movie = static_cast<EngineMovie *>(KvlListGetPtr(member->session->movies, i));
            if (movie == nullptr || movie->record == nullptr) continue;
            MemberChanges()->releaseSpritesPlaying(movie->record->player, d->movie);
        }
    }
    if (d->movieHandle != nullptr) {
        MovieRecord *record = static_cast<MovieRecord *>(KvlHandleData(d->movieHandle));
        // Its own player's sprites go before its casts do.
        MemberChanges()->releasePlayerSprites(record->player);
        // The record lives inside the locked handle, so it has to be disposed before the handle is
        // unlocked and freed.
        CastMovie()->disposeMovie(record);
        KvlUnlockHandle(d->movieHandle);
        KvlDisposeHandle(d->movieHandle);
    }
    // With both pointers cleared, a second close finds nothing to do. That happens when a failed
    // load has closed the movie and an unload or erase follows.
    d->movieHandle = nullptr;
    d->movie = nullptr;
    member->flags &= ~(kMemberLoaded | kMemberNotReady);
}

// Compares full paths byte for byte. A spec whose path cannot be produced counts as different from
// any other.
bool SameFile(const FileSpec &a, const FileSpec &b) {
    char pa[1024], pb[1024];
    return KvlFileSpecPath(&a, pa, sizeof pa, sizeof pa - 1) > 0 &&
           KvlFileSpecPath(&b, pb, sizeof pb, sizeof pb - 1) > 0 && std::strcmp(pa, pb) == 0;
}

// The session's preloaded record of the file when it has all been read and
// was preloaded for this engine movie (its stage context answers to this
// movie's instance); taken out of the list. Null otherwise.
KvlHandle TakeLoadedPreload(EngineSession *es, EngineMovie *engineMovie, const FileSpec *spec) {
    if (es == nullptr || engineMovie == nullptr) return nullptr;
    KvlHandle handle = CastMovie()->preloadedMovie(es, spec, 0);
    auto *record = handle != nullptr ? static_cast<MovieRecord *>(KvlHandleData(handle)) : nullptr;
    // The record must be completely read, idle, made for this engine movie and have a player. Any
    // other stays in the session's list and the file is opened in the ordinary way.
    if (record == nullptr || !record->loaded || record->loadInProgress || record->movie != engineMovie ||
        record->player == nullptr)
        return nullptr;
    // The last argument 1 removes the entry. From here the handle belongs to the caller, and
    // CloseLinkedMovie later frees it.
    CastMovie()->preloadedMovie(es, spec, 1);
    return handle;
}

// A loaded (or taken) linked movie is shown from its start: its stage
// context is fresh, its navigation pending, and the member takes its stage
// rect.
int32_t FinishLinkedOpen(CastMember *member, MovieRecord *record, const FileSpec *spec) {
    NestedTypeData *d = NestedDataOf(member);
    CastMovie()->showFromStart(record, spec);
    SetMovieNavFlag(record, 1);
    SetMovieNavPending(record, 1);
    // Replaces the rect from creation or the type record with the size of the stage that was
    // really opened.
    SetNestedRectToStage(d, record);
    return 1;
}

// The width and height of the stage the movie file asks for, read from the
// file without playing it; 640 x 480 when there is no file or it cannot be read.
template <typename T> void LinkedFileStageSize(CastMember *member, const FileSpec *spec, T *width, T *height) {
    *width = kDefaultMovieWidth;
    *height = kDefaultMovieHeight;
    // The defaults are already in place, so each early return here leaves 640 x 480.
    if (spec == nullptr || !KvlFileSpecValid(spec) || !KvlFileExists(spec)) return;
    int32_t w = 0, h = 0;
    if (!CastMovie()->fileStageSize(member->session, spec, &w, &h) || w <= 0 || h <= 0) return;
    *width = static_cast<T>(w);
    *height = static_cast<T>(h);
}

// Opens the linked file in stages: find the file, get a movie record (one read ahead or a new
// one), tie it to its parent, load it, then show it from its start. It returns 1 both when the
// movie is open and when its load is still pending; the not-ready flag tells the two apart.
int32_t OpenLinkedMovie(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    // Not ready with a handle present means an earlier call began the load. This call then skips
    // the search and the record set-up and goes straight back to loading.
    const bool pending = (member->flags & kMemberNotReady) != 0 && d->movieHandle != nullptr;
    if (d->movieHandle != nullptr && !pending) return 1;
    MovieRecord *parent = RecordOf(m->context, member);
    EngineMovie *engineMovie = parent != nullptr ? parent->movie : nullptr;
    EngineSession *es = member->session;
    FileSpec spec{};
    GetMemberLinkedFile(parent, member, &spec, 0);
    char path[261] = {};
    // The path is needed just for the error messages below.
    KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 1);
    // A movie that links itself, directly or through others, stops at the
    // nesting limit instead of opening without end.
    const int32_t depth = LinkedMovieDepth(parent) + 1;
    // Depth counts the links above this movie: a movie linked from the top one has depth 1, and
    // one linked from that has depth 2. The counter also limits opens nested inside one another's
    // loads. A pending open passed this test on its first call and is not tested again.
    if (!pending && (depth >= kNestingLimit || g_opensUnderway >= kNestingLimit)) {
        SetSessionError(es, kErrLinkedMovieTooDeep, {path});
        return 0;
    }
    bool fromPreload = false;
    if (!pending) {
        bool found = KvlFileSpecValid(&spec) && KvlFileExists(&spec);
        intptr_t hostWord = 0;
        if (found) {
            HostPlayer *hp = es != nullptr ? SessionPlayer(es->session) : nullptr;
            if (auto hook = HostProc<HostMovieFileHookProc>(hp, HR_MOVIE_FILE_HOOK)) {
                FileSpec supplied = spec;
                // The host's hook works on a copy, which replaces the spec only if the hook
                // returns nonzero and the copy is valid. Otherwise the file found above is used.
                if (hook(&spec, &supplied, &hostWord, 1, 0) != 0 && KvlFileSpecValid(&supplied)) spec = supplied;
            }
        } else {
            // The file is not where the member says, so a second lookup is tried in mode 2. The
            // path is then made anew, so that an error names the place tried last.
            found = GetMemberLinkedFile(parent, member, &spec, 2) && KvlFileExists(&spec);
            KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 1);
        }
        if (!found) {
            SetSessionError(es, kErrLinkedFileMissing, {path});
            return 0;
        }
        for (const MovieRecord *up = parent; up != nullptr; up = up->linkedParent)
            if (up->linkedDepth + 1 >= kNestingLimit && SameFile(up->spec, spec)) {
                SetSessionError(es, kErrLinkedMovieTooDeep, {path});
                return 0;
            }
        // A movie the session has read ahead for this file is taken as it is.
        if (KvlHandle handle = TakeLoadedPreload(es, engineMovie, &spec)) {
            d->movieHandle = handle;
            // The handle stays locked for as long as d->movie points into it; CloseLinkedMovie
            // unlocks it.
            d->movie = static_cast<MovieRecord *>(KvlLockHandle(handle));
            fromPreload = true;
        } else {
            d->movieHandle = KvlNewHandleClear(sizeof(MovieRecord));
            if (d->movieHandle == nullptr) {
                SetSessionError(es, kErrOutOfMemory);
                return 0;
            }
            d->movie = static_cast<MovieRecord *>(KvlLockHandle(d->movieHandle));
            // A record that was never opened is undone by hand here, since CloseLinkedMovie would
            // dispose it as an open movie. An error the open has set is kept, and the memory error
            // is the fallback.
            if (engineMovie == nullptr || !CastMovie()->openMovie(engineMovie, d->movie)) {
                KvlUnlockHandle(d->movieHandle);
                KvlDisposeHandle(d->movieHandle);
                d->movieHandle = nullptr;
                d->movie = nullptr;
                if (GetSessionError(es) == 0) SetSessionError(es, kErrOutOfMemory);
                return 0;
            }
            d->movie->spec = spec;
        }
        // These links must be in place before the load: linked movies inside this one are opened
        // during it and take their depth from linkedDepth.
        d->movie->linkedMovie = 1;
        d->movie->linkedDepth = depth;
        d->movie->linkedParent = parent;
        MemberChanges()->markChildPlayer(d->movie->player);
    }
    MovieRecord *record = d->movie;
    // A movie read ahead is already loaded, so it skips the load and the member preload below.
    if (fromPreload) {
        member->flags &= ~kMemberNotReady;
        return FinishLinkedOpen(member, record, &spec);
    }
    // The load can come back into this method for linked movies further down, and the counter is
    // what those calls see. Raise and drop stay tight around the call, so that no return path can
    // miss the drop.
    ++g_opensUnderway;
    const int32_t flags = spec.kind == SNV_LOCATION_NETWORK ? 3 : 2;
    int32_t r = LoadMovieWaiting(record->player, &spec, 0, 0, flags);
    --g_opensUnderway;
    // The record is kept and the member marked not ready. LinkedMovieRecord hides the movie until
    // a later load message finishes the job.
    if (r == kLoadPending) {
        member->flags |= kMemberNotReady;
        return 1;
    }
    member->flags &= ~kMemberNotReady;
    // The half-loaded movie is closed, so the next load message starts from the search again. A
    // more exact error from the loader is kept in preference to the general one.
    if (r != kLoadDone) {
        CloseLinkedMovie(member);
        if (GetSessionError(es) == 0) SetSessionErrorWithPath(es, kErrCannotOpenFile, &spec);
        return 0;
    }
    PreloadMovieMembers(record->player, 2);
    return FinishLinkedOpen(member, record, &spec);
}

int64_t LinkedSize(MemberMessage *m) { return LinkedFileSize(RecordOf(m->context, m->member), m->member); }

} // namespace

// Moves the stage to the origin and keeps its size: a stage of 100, 80, 740, 560 becomes 0, 0,
// 640, 480.
void SetNestedRectToStage(NestedTypeData *d, const MovieRecord *record) {
    StageRect stage{};
    GetMovieStageRect(record, &stage);
    d->rect[0] = 0;
    d->rect[1] = 0;
    d->rect[2] = stage.right - stage.left;
    d->rect[3] = stage.bottom - stage.top;
}

// A view into the member, not a copy: what is written through it changes the member at once.
NestedTypeData *NestedDataOf(CastMember *member) { return reinterpret_cast<NestedTypeData *>(member->typeData); }

// Reads the big-endian record: top, left, bottom, right as 16-bit words, then 32 flag bits and one
// word. A short record is refused before `d` is touched; extra bytes at the end are ignored.
bool ReadNestedRecord(const uint8_t *p, size_t size, NestedTypeData *d) {
    if (p == nullptr || size < kFilmLoopRecordBytes) return false;
    // The cast to int16_t restores the sign: bytes FF F6 make 0xFFF6, which is -10.
    auto s16 = [&](size_t at) { return static_cast<int16_t>(p[at] << 8 | p[at + 1]); };
    // The file puts top before left, while the rect in memory begins with left, hence the crossed
    // indexes. Bytes 00 0A 00 14 give top 10 in rect[1] and left 20 in rect[0].
    d->rect[1] = s16(0);
    d->rect[0] = s16(2);
    d->rect[3] = s16(4);
    d->rect[2] = s16(6);
    // The bytes are widened to unsigned first, as shifting a plain int left by 24 could run into
    // its sign bit.
    d->flags = static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 |
               static_cast<uint32_t>(p[10]) << 8 | p[11];
    // Kept as read so that WriteNestedRecord can give it back unchanged.
    d->storedWord = static_cast<uint16_t>(p[12] << 8 | p[13]);
    return true;
}

// The mirror of ReadNestedRecord; the two must keep the same order and offsets. It fills bytes 0
// to 13 of `out`.
void WriteNestedRecord(const NestedTypeData &d, uint8_t out[kFilmLoopRecordBytes]) {
    // Stores the low 16 bits, high byte first: 640 is 0x0280 and goes out as 02 80, and -10 goes
    // out as FF F6.
    auto put16 = [&](size_t at, int32_t v) {
        out[at] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> 8);
        out[at + 1] = static_cast<uint8_t>(v);
    };
    put16(0, d.rect[1]);
    put16(2, d.rect[0]);
    put16(4, d.rect[3]);
    put16(6, d.rect[2]);
    out[8] = static_cast<uint8_t>(d.flags >> 24);
    out[9] = static_cast<uint8_t>(d.flags >> 16);
    out[10] = static_cast<uint8_t>(d.flags >> 8);
    out[11] = static_cast<uint8_t>(d.flags);
    put16(12, d.storedWord);
}

// Reads chunk-form bytes into a new score and makes it the member's. The old score is freed only
// after the new one has been read and mapped, so a failure leaves the member as it was. The bytes
// are copied and stay with the caller.
int32_t TakeFilmLoopScore(ScorePlayer *context, CastMember *member, const uint8_t *bytes, size_t size, int32_t remap) {
    if (member == nullptr) return 0;
    if (member->type != kMemberTypeFilmLoop) return Fail(member, kErrIllegalMember);
    MovieRecord *movie = RecordOf(context, member);
    bool found = true;
    int32_t castLib = RemapCastOf(movie, member, remap, &found);
    if (!found) return Fail(member, kErrIllegalMember);
    if (size > kMaxScoreBytes) return Fail(member, kErrDamaged);
    KvlHandle body = KvlNewHandle(size);
    if (body == nullptr) return Fail(member, kErrOutOfMemoryLoading);
    if (size > 0) std::memcpy(KvlHandleData(body), bytes, size);
    // The score reader checks every length and offset of the bytes.
    KvlHandle score = MemberChanges()->readScore(member->session, body, castLib != 0);
    // The reader's own error is reported when it set one; otherwise the bytes are called damaged.
    if (score == nullptr)
        return Fail(member, GetSessionError(member->session) != 0 ? GetSessionError(member->session) : kErrDamaged);
    // Library 0 means the references are taken as they are, so neither the mapping nor the link
    // list applies.
    if (castLib != 0) {
        // Loops saved by earlier builds named their own cast by the link
        // index 0xFFFF and a cast they could not name by 0xFFFE, neither of
        // which is a movie cast index: the first is the loop's own cast,
        // the second names nothing.
        const uint16_t own = static_cast<uint16_t>(FindMovieCastIndex(movie, castLib, 0));
        // Without an index in the movie there is nothing to map the loop's own cast to, and the
        // step is skipped. If the mapping fails, the new score is dropped and the old one stays in
        // place.
        if (own != 0xFFFF && !MemberChanges()->mapOwnCast(score, own)) {
            KvlDisposeHandle(score);
            return Fail(member, kErrOutOfMemoryLoading);
        }
        // A cast the link list cannot take leaves the references as they
        // are: the loop still plays, a later save names what it can.
        EnterScoreCasts(member, score);
    }
    NestedTypeData *d = NestedDataOf(member);
    // Nothing from here on can fail, which makes this the point to let the old score go.
    FreeScore(d);
    d->score = score;
    d->channelCount = MemberChanges()->scoreChannels(score);
    return 1;
}

// Gives the linked movie once it can be used. During a pending load d->movie is already set but
// the record is incomplete, so null is returned.
MovieRecord *LinkedMovieRecord(CastMember *member) {
    if (member == nullptr || member->type != kMemberTypeMovie) return nullptr;
    NestedTypeData *d = NestedDataOf(member);
    if (d->movieHandle == nullptr || (member->flags & kMemberNotReady)) return nullptr;
    return d->movie;
}

int32_t LinkedMovieDepth(const MovieRecord *record) { return record != nullptr ? record->linkedDepth : 0; }

// Handles the messages of a film loop. Cases that return a value themselves have answered the
// message in full; those ending in DefaultMemberProc do their own share first and then pass it on.
int32_t FilmLoopMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    switch (m->op) {
    case kMemberOpCreate: {
        StageRect r{};
        MemberChanges()->stageRect(m->context, &r);
        d->rect[0] = r.left;
        d->rect[1] = r.top;
        d->rect[2] = r.right;
        d->rect[3] = r.bottom;
        d->flags = kFilmLoopNewFlags;
        // Stands until InstallScore puts in a score and its real channel count.
        d->channelCount = kNestedUnknownChannels;
        // A new loop starts with an empty score. If none can be made, creation still goes on and
        // the loop is left without one.
        if (member->type == kMemberTypeFilmLoop) {
            KvlHandle empty = MemberChanges()->newScore();
            if (empty != nullptr) {
                InstallScore(m->context, member, empty);
                KvlDisposeHandle(empty);
            }
        }
        return DefaultMemberProc(m);
    }
    case kMemberOpErase: FreeScore(d); return DefaultMemberProc(m);
    case kMemberOpDuplicate:
        // The duplicate's type data still holds the source's handle here. It is replaced by a copy
        // of the score, or by null if copying fails, so the two members never end up sharing one
        // handle.
        if (d->score == nullptr) return 1;
        d->score = KvlDuplicateHandle(d->score);
        return d->score != nullptr ? 1 : 0;
    case kMemberOpLoad: return LoadFilmLoop(m);
    case kMemberOpTakeChunk: return TakeChunk(m);
    case kMemberOpProduceChunk: return ProduceChunk(m);
    // After this the next load message reads the chunk again, because LoadFilmLoop goes by the
    // null score.
    case kMemberOpUnload:
        FreeScore(d);
        member->flags &= ~kMemberLoaded;
        return 1;
    case kMemberOpMemoryNow: return Memory(m, static_cast<int64_t>(KvlGetHandleSize(d->score)));
    // Gives the size in chunk form, not the size in memory that the op above reports. A loaded
    // score is written to a temporary handle to be measured; otherwise the stored chunk's size is
    // looked up.
    case kMemberOpMemoryLoaded: {
        uint32_t size = 0;
        if (d->score != nullptr) {
            KvlHandle bytes = ProduceScoreBytes(m->context, member, 0);
            size = static_cast<uint32_t>(KvlGetHandleSize(bytes));
            KvlDisposeHandle(bytes);
        } else {
            ChunkFile *file = MemberChunkFile(member);
            if (file != nullptr && member->ownerId >= 1) size = ChunkSizeByTag(file, kTagSCQV, member->ownerId);
        }
        if (m->arg[0] != 0) *reinterpret_cast<int64_t *>(m->arg[0]) += size;
        return 1;
    }
    case kMemberOpCopyToClipboard: {
        if (d->score == nullptr) return 0;
        // The score goes out in its memory form, which is why pasting turns it into chunk form
        // before reading it.
        return KvlClipboardPut(kFilmLoopClipFormat, KvlHandleData(d->score), KvlGetHandleSize(d->score)) ? 1 : 0;
    }
    case kMemberOpPasteFromClipboard: {
        std::vector<uint8_t> bytes;
        if (!KvlClipboardGet(kFilmLoopClipFormat, &bytes) || bytes.empty()) return 0;
        // The clipboard holds the list in memory order; it is taken only
        // when the score reader accepts its bytes.
        KvlHandle h = KvlNewHandle(bytes.size());
        if (h == nullptr) return 0;
        std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
        // The order matters: scoreBody walks the list, so the list has to be validated first.
        KvlHandle body = RecordListValidate(h) == 1 ? MemberChanges()->scoreBody(h) : nullptr;
        KvlDisposeHandle(h);
        if (body == nullptr) return 0;
        // Pasted without the remap flag: if the movie does not list the member's cast, the
        // references are taken as they are.
        int32_t ok = TakeFilmLoopScore(m->context, member, static_cast<const uint8_t *>(KvlHandleData(body)),
                                       KvlGetHandleSize(body), 0);
        KvlDisposeHandle(body);
        return ok;
    }
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 0;
        return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<intptr_t *>(m->arg[0]) = kFilmLoopSpriteType;
        return 1;
    case kMemberOpReadTypeRecord: return ReadRecord(m);
    case kMemberOpWriteTypeRecord: return WriteRecord(m);
    // The count here and the single tag appended in the next case must agree.
    case kMemberOpCountMediaTags:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 1;
        return DefaultMemberProc(m);
    case kMemberOpListMediaTags: {
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        if (count == nullptr || tags == nullptr || !AppendMediaTag(tags, count, kTagSCQV)) return 0;
        return DefaultMemberProc(m);
    }
    case kMemberOpRemapRefs: return Remap(m);
    case kMemberOpExportMedia:
    case kMemberOpImportMedia: {
        auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
        if (req == nullptr || req->kind != kExportWholeMember) {
            if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = 2;
            return 0;
        }
        return DefaultMemberProc(m);
    }
    case kMemberOpGetProperty: return GetProperty(m);
    case kMemberOpSetProperty: return SetProperty(m);
    case kMemberOpPrepare: return WalkOwnScore(m, true);
    // Compares the scores byte for byte in memory. The other member must also carry nested type
    // data, since its slot is read as such.
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        if (other == nullptr || m->arg[1] == 0) return 0;
        *reinterpret_cast<int32_t *>(m->arg[1]) = SameHandleBytes(d->score, NestedDataOf(other)->score) ? 1 : 0;
        return 1;
    }
    case kMemberOpQueue: return WalkOwnScore(m, false);
    default: return DefaultMemberProc(m);
    }
}

// Handles the messages of a linked movie. Its content stays in its own file, so it has no chunk of
// its own, and loading and unloading mean opening and closing that file.
int32_t MovieMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    NestedTypeData *d = NestedDataOf(member);
    switch (m->op) {
    case kMemberOpCreate:
        m->arg[3] = 1;
        d->flags = kFilmLoopNewFlags;
        d->rect[0] = d->rect[1] = 0;
        // A new member takes its size from the file's stage without opening the movie;
        // FinishLinkedOpen sets it again once the movie is open.
        LinkedFileStageSize(member, reinterpret_cast<const FileSpec *>(m->arg[2]), &d->rect[2], &d->rect[3]);
        return DefaultMemberProc(m);
    case kMemberOpErase: CloseLinkedMovie(member); return DefaultMemberProc(m);
    case kMemberOpDuplicate:
        // The copy opens its own movie on first use.
        member->flags &= ~(kMemberLoaded | kMemberNotReady);
        // The handle is cleared and not closed, because it still belongs to the member that was
        // copied.
        d->movieHandle = nullptr;
        d->movie = nullptr;
        d->score = nullptr;
        return 1;
    case kMemberOpLoad: return OpenLinkedMovie(m);
    // There is no score chunk to take or give, so both report success with nothing done.
    case kMemberOpTakeChunk:
    case kMemberOpProduceChunk: return 1;
    case kMemberOpUnload: CloseLinkedMovie(member); return 1;
    case kMemberOpMemoryNow:
        // The file's size counts towards memory in use only while a movie record is held; the next
        // op adds it in either case.
        if (d->movieHandle != nullptr) return Memory(m, LinkedSize(m));
        return DefaultMemberProc(m);
    case kMemberOpMemoryLoaded:
        if (m->arg[0] != 0) *reinterpret_cast<int64_t *>(m->arg[0]) += LinkedSize(m);
        return 1;
    case kMemberOpPasteFromClipboard:
        d->movieHandle = nullptr;
        d->movie = nullptr;
        return 1;
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kMovieFileKind;
        return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<intptr_t *>(m->arg[0]) = kMovieSpriteType;
        return 1;
    case kMemberOpReadTypeRecord: return ReadRecord(m);
    case kMemberOpWriteTypeRecord: return WriteRecord(m);
    case kMemberOpGetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (m->arg[0] == kMemberPropScriptsEnabled && v != nullptr) {
            v->word[0] = (d->flags & kNestedFlagScripts) ? 1 : 0;
            return 1;
        }
        // Sent past GetProperty, which would answer with a film loop's score. The remaining
        // properties are shared.
        if (m->arg[0] == kMemberPropScoreData) return DefaultMemberProc(m);
        return GetProperty(m);
    }
    case kMemberOpSetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (m->arg[0] == kMemberPropScriptsEnabled && v != nullptr) {
            SetBit(&d->flags, kNestedFlagScripts, v->word[0] != 0);
            MemberChanged(m->context, member, kChangeAttributes);
            return 1;
        }
        if (m->arg[0] == kMemberPropScoreData) return DefaultMemberProc(m);
        return SetProperty(m);
    }
    // Ready means that the members used in the linked movie's frames are loaded. A movie not yet
    // open answers 0, while an open one without score frames answers 1.
    case kMemberOpPrepare: {
        auto *ready = reinterpret_cast<int32_t *>(m->arg[0]);
        MovieRecord *record = LinkedMovieRecord(member);
        ScoreFrameBuffer *frames = record != nullptr ? MovieScoreFrames(record) : nullptr;
        int32_t all = 1;
        if (frames != nullptr && UseMember(m->context, member)) {
            // Starts at 1 and ends at the largest 32-bit value, so the range covers the whole
            // score whatever its length.
            WalkFrameRange(record, frames, 1, 1, 0x7FFFFFFF, [&](CastMember *used) {
                // Members are loaded through the linked movie's own player and not the sender's
                // context, as they belong to that movie.
                if (!LoadMemberNow(record->player, used, 0)) {
                    all = 0;
                    return 0;
                }
                return 1;
            });
            UnuseMember(member);
        } else if (record == nullptr) {
            all = 0;
        }
        if (ready != nullptr) *ready = all;
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
}
