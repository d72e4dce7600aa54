// The cast records' lookups: libraries by number, member slots by number
// with the library's lookup cache, the container a member's chunks live in,
// and a member's name for messages.
#include "chunkfile/cast_records.h"

#include <cstdio>

#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"

#include "platform/list.h"

namespace {

CastMember *SlotAt(const CastLib *cast, int32_t i) {
    return static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
}

} // namespace

// n must lie below the list's count: with a count of 4, numbers 1 to 3 pass and 4 gives null.
CastLib *CastLibAt(EngineSession *session, int32_t n) {
    if (session == nullptr || n < 1 || n >= KvlListCount(session->castLibs)) return nullptr;
    return static_cast<CastLib *>(KvlListGetPtr(session->castLibs, n));
}

ChunkFile *CastLibChunkFile(const CastLib *cast) { return cast ? cast->container.file : nullptr; }

CastLib *GetCastLib(EngineSession *session, int32_t number) {
    if (session == nullptr || number < 1) return nullptr;
    // A hit returns the cached record without looking at the list, so code that removes or
    // renumbers a library has to clear this cache too.
    if (session->castLibCacheNumber == number && session->castLibCacheRecord != nullptr)
        return session->castLibCacheRecord;
    CastLib *cast = CastLibAt(session, number);
    // A record still numbered 0 is a description being built. It counts as not found and isn't
    // cached.
    if (cast == nullptr || cast->number == 0) return nullptr;
    session->castLibCacheNumber = number;
    session->castLibCacheRecord = cast;
    return cast;
}

CastLib *CastLibOfMember(const CastMember *member) {
    return member != nullptr ? GetCastLib(member->session, static_cast<int32_t>(member->ref & 0xFFFFu)) : nullptr;
}

int32_t CastLibFirstSlotMember(const CastLib *cast) {
    if (cast == nullptr || KvlListCount(cast->members) < 1) return 0;
    return MemberNumber(SlotAt(cast, 0));
}

int32_t CastLibLastSlotMember(const CastLib *cast) {
    if (cast == nullptr || KvlListCount(cast->members) < 1) return 0;
    return MemberNumber(SlotAt(cast, KvlListCount(cast->members) - 1));
}

// Skips slots of type kMemberTypeNone, which CastLibFirstSlotMember would count. With slots 3
// (empty), 4 and 7 this gives 4, the other 3.
int32_t CastLibFirstMember(const CastLib *cast) {
    for (int32_t i = 0; cast != nullptr && i < KvlListCount(cast->members); ++i)
        if (SlotAt(cast, i)->type != kMemberTypeNone) return MemberNumber(SlotAt(cast, i));
    return 0;
}

int32_t CastLibLastMember(const CastLib *cast) {
    for (int32_t i = cast != nullptr ? KvlListCount(cast->members) - 1 : -1; i >= 0; --i)
        if (SlotAt(cast, i)->type != kMemberTypeNone) return MemberNumber(SlotAt(cast, i));
    return 0;
}

// The cached slot is an address inside the member list and the index its place there. An
// insertion, removal or reallocation in that list can make both stale, so this has to run whenever
// the list changes.
void ResetMemberLookupCache(CastLib *cast) {
    if (cast == nullptr) return;
    cast->lookupSlot = nullptr;
    cast->lookupNumber = -1;
    cast->lookupIndex = -1;
}

int32_t MemberNumber(const CastMember *member) { return member ? MemberRefMember(member->ref) : 0; }

// Tries the cache, then the place the number would have if the slots were numbered without gaps,
// then a binary search. The last needs the slots sorted by member number. A hit by either search
// refills the cache; a miss leaves it as it was.
CastMember *LookupMemberSlot(CastLib *cast, int32_t number, int32_t *index) {
    if (index) *index = 0;
    int32_t count = cast != nullptr ? KvlListCount(cast->members) : 0;
    if (count == 0) return nullptr;
    if (cast->lookupSlot != nullptr && cast->lookupNumber == number) {
        if (index) *index = cast->lookupIndex;
        return cast->lookupSlot;
    }
    auto slotAt = [cast](int32_t i) { return static_cast<CastMember *>(KvlListItemAddress(cast->members, i)); };
    // With a first slot numbered 5, member 8 is expected at index 3. The number found there is
    // compared, because gaps in the numbering shift later slots down.
    int32_t direct = number - MemberNumber(slotAt(0));
    if (direct >= 0 && direct < count && MemberNumber(slotAt(direct)) == number) {
        cast->lookupNumber = number;
        cast->lookupSlot = slotAt(direct);
        cast->lookupIndex = direct;
        if (index) *index = direct;
        return cast->lookupSlot;
    }
    // Searches the half-open range lo to hi. For slots 1, 2, 5, 9 and number 6, mid 2 holds 5, so
    // lo becomes 3; mid 3 holds 9, so hi becomes 3. The search ends with index 3, where a slot for
    // 6 belongs.
    int32_t lo = 0, hi = count;
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        int32_t n = MemberNumber(slotAt(mid));
        if (n == number) {
            cast->lookupNumber = number;
            cast->lookupSlot = slotAt(mid);
            cast->lookupIndex = mid;
            if (index) *index = mid;
            return cast->lookupSlot;
        }
        if (n < number) lo = mid + 1;
        else hi = mid;
    }
    if (index) *index = lo;
    return nullptr;
}

// On a miss in an existing library the return value is the insertion place, so an index of 0 alone
// doesn't tell a hit from a miss; `found` or `slot` does. A library that doesn't exist also gives
// 0.
int32_t LookupMemberSlotByRef(EngineSession *session, uint32_t ref, int32_t *found, CastMember **slot) {
    if (found) *found = 0;
    if (slot) *slot = nullptr;
    int32_t index = 0;
    CastMember *m = LookupMemberSlot(GetCastLib(session, MemberRefCastLib(ref)), MemberRefMember(ref), &index);
    if (found) *found = m != nullptr ? 1 : 0;
    if (slot) *slot = m;
    return index;
}

CastMember *GetMemberByRef(EngineSession *session, uint32_t ref) {
    CastMember *slot = nullptr;
    LookupMemberSlotByRef(session, ref, nullptr, &slot);
    return slot;
}

// An unknown library number answers 0, the same as an internal library.
int32_t IsCastLibExternal(EngineSession *session, int32_t castLib) {
    CastLib *cast = GetCastLib(session, castLib);
    return cast != nullptr && !cast->internal ? 1 : 0;
}

ChunkFile *MemberChunkFile(const CastMember *member) {
    CastLib *cast = CastLibOfMember(member);
    if (cast == nullptr) return nullptr;
    // An internal library has its chunks in the movie's file, so its own container isn't
    // consulted, even when it has no movie.
    if (cast->internal) return cast->movie != nullptr ? cast->movie->fileRef.file : nullptr;
    return cast->container.file;
}

int32_t FindMemberChunk(const CastMember *member, uint32_t tag) {
    ChunkFile *f = MemberChunkFile(member);
    // A null member gives a null container, so the owner id is read from an existing member alone.
    if (f == nullptr || member->ownerId < 1) return -1;
    return FindChunkByTag(f, tag, member->ownerId);
}

int32_t MemberMediaLoaded(const CastMember *member) {
    if (member == nullptr) return 0;
    return member->type == kMemberTypeShape || (member->flags & kMemberLoaded) ? 1 : 0;
}

int32_t IsMemberLinked(const CastMember *member) {
    return member != nullptr && (member->attrFlags & kAttrLinked) ? 1 : 0;
}

const char *FormatMemberName(uint32_t ref, MovieRecord *movie, char *buffer) {
    static char shared[96];
    char *out = buffer != nullptr ? buffer : shared;
    // The member half is read as a signed 16-bit number, so 0xFFFF there prints as -1 and is
    // marked invalid, as 0 and 32001 are.
    int32_t number = MemberRefMember(ref);
    const char *suffix = number >= 1 && number <= kMaxMemberNumber ? "" : " (invalid)";
    if (movie != nullptr) {
        uint32_t movieRef = MemberRefToMovieRef(movie, ref);
        std::snprintf(out, 96, "member %ld of castLib %ld%s", static_cast<long>(number),
                      static_cast<long>(movieRef & 0xFFFFu), suffix);
    } else {
        std::snprintf(out, 96, "member %ld of PLAYER-CAST %ld%s", static_cast<long>(number),
                      static_cast<long>(MemberRefCastLib(ref)), suffix);
    }
    return out;
}
