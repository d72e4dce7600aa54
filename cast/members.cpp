#include "cast/members.h"

#include <cstring>

namespace {

// Every member type reads and writes its type record through here until the
// type has a handler of its own: the record is kept as its bytes, so a load
// followed by a save gives it back unchanged.
int32_t StoredRecordMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    switch (m->op) {
    case 2: // erase
        KvlDisposeHandle(member->typeRecord);
        member->typeRecord = nullptr;
        return 1;
    case 3: { // the copy shares the source's handles until it duplicates them
        if (member->typeRecord == nullptr) return 1;
        KvlHandle copy = KvlDuplicateHandle(member->typeRecord);
        member->typeRecord = copy;
        return copy != nullptr ? 1 : 0;
    }
    case kMemberOpReadTypeRecord: {
        auto *stream = reinterpret_cast<KvlStream *>(m->arg[0]);
        intptr_t count = m->arg[2];
        KvlDisposeHandle(member->typeRecord);
        member->typeRecord = nullptr;
        if (stream == nullptr || count < 0) return 0;
        if (count == 0) return 1;
        uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
        if (at > size || size - at < static_cast<uint64_t>(count)) return 0;
        KvlHandle h = KvlNewHandle(static_cast<size_t>(count));
        if (h == nullptr) return 0;
        if (KvlStreamRead(stream, KvlHandleData(h), static_cast<size_t>(count)) != 0) {
            KvlDisposeHandle(h);
            return 0;
        }
        member->typeRecord = h;
        return 1;
    }
    case kMemberOpWriteTypeRecord: {
        auto *stream = reinterpret_cast<KvlStream *>(m->arg[0]);
        auto *outCount = reinterpret_cast<int32_t *>(m->arg[1]);
        size_t n = KvlGetHandleSize(member->typeRecord);
        if (outCount) *outCount = static_cast<int32_t>(n);
        if (stream == nullptr || n == 0) return 1;
        return KvlStreamWrite(stream, KvlHandleData(member->typeRecord), n) == 0 ? 1 : 0;
    }
    default:
        return DefaultMemberProc(m);
    }
}

typedef int32_t (*MemberProc)(MemberMessage *);

// Handler of each member type 1..15.
constexpr MemberProc kMemberProcs[kMemberTypeLast + 1] = {
    nullptr,
    StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc,
    StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc,
    StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc,
    StoredRecordMemberProc, StoredRecordMemberProc, StoredRecordMemberProc,
};

} // namespace

int32_t CallMemberProc(MemberMessage *message) {
    if (message == nullptr || message->member == nullptr) return 0;
    int32_t type = message->member->type;
    if (type < 1 || type > kMemberTypeLast) return 0;
    return kMemberProcs[type](message);
}

int32_t DefaultMemberProc(MemberMessage *) { return 0; }

int32_t MemberNumber(const CastMember *member) { return member ? static_cast<int16_t>(member->ref >> 16) : 0; }

CastMember *LookupMemberSlot(CastLib *cast, int32_t number, int32_t *index) {
    if (index) *index = 0;
    if (cast == nullptr || cast->members == nullptr) return nullptr;
    int32_t lo = 0, hi = KvlListCount(cast->members);
    while (lo < hi) {
        int32_t mid = lo + (hi - lo) / 2;
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, mid));
        int32_t n = MemberNumber(m);
        if (n == number) {
            if (index) *index = mid;
            cast->lookupNumber = number;
            cast->lookupIndex = mid;
            return m;
        }
        if (n < number)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (index) *index = lo;
    return nullptr;
}

CastMember *InsertMemberSlot(CastLib *cast, int32_t number) {
    int32_t at = 0;
    if (cast == nullptr || cast->members == nullptr || LookupMemberSlot(cast, number, &at) != nullptr) return nullptr;
    CastMember slot{};
    slot.session = cast->session;
    slot.ref = static_cast<uint32_t>(static_cast<uint16_t>(number)) << 16 | static_cast<uint16_t>(cast->number);
    if (!KvlListInsert(cast->members, at, &slot)) return nullptr;
    ResetMemberLookupCache(cast);
    return static_cast<CastMember *>(KvlListItemAddress(cast->members, at));
}

void DisposeMember(CastMember *member) {
    if (member == nullptr) return;
    KvlDisposeHandle(member->attrs);
    KvlDisposeHandle(member->typeRecord);
    EngineSession *session = member->session;
    uint32_t ref = member->ref;
    std::memset(member, 0, sizeof *member);
    member->session = session;
    member->ref = ref;
}
