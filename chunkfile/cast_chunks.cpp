// Per-cast chunk bodies: the member table (CAS*), member records (CASt), cast
// info (Cinf) and the stored cast links ('ccl '), and the in-place text
// conversion of list items they share with the movie-level bodies.
#include <cstring>

#include "chunkfile/body_io.h"
#include "chunkfile/cast_file_hooks.h"
#include "chunkfile/cast_library_hooks.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/text.h"

namespace {

// A current record opens with three 32-bit words: the type, the info length and the type record
// length. The info follows at offset 12 and the type record after it.
constexpr uint32_t kMemberHeaderSize = 12;
constexpr uint32_t kOldMemberHeaderSize = 6;
constexpr uint32_t kInfoHeaderSize = 20;
constexpr int32_t kInfoItems = 22;
constexpr uint32_t kCastInfoHeaderSize = 4;
constexpr uint32_t kCastLinkHeaderSize = 4;
// WriteCastInfo stores the folder in this item of the cast info list and ReadCastInfo takes it
// from there, so both must use the same index.
constexpr int32_t kCastInfoFolderItem = 3;
// One length byte and the 261 characters of kMaxStoredPath. A longer item is cut here when read,
// which at full length drops just the closing NUL.
constexpr size_t kCastInfoFolderMax = 262;
constexpr uint32_t kPurgeBits = 0x0C;
// Starting size of the handle a record is written into. WriteMemberRecord sets the handle to the
// length really written before handing it out.
constexpr size_t kRecordStreamStart = 4096;

// Items whose texts are stored in the Mac set: whole, or after their first byte.
constexpr int32_t kWholeTextItems[] = {0, 10, 19, 20};
constexpr int32_t kCountedTextItems[] = {1, 2, 3};

// The cast number is the low 16 bits of the member's ref. Number 5 with 2 in those bits gives
// "member 5 of castLib 2"; a number outside 1..32000 gets " (invalid)" after it.
void FormatMemberName(const CastMember *member, char *out, size_t size) {
    int32_t number = MemberNumber(member);
    int32_t cast = static_cast<int32_t>(member->ref & 0xFFFFu);
    KvlFormat(out, size, "member %ld of castLib %ld%s",
              {number, cast, number >= 1 && number <= 32000 ? "" : " (invalid)"});
}

// An error already recorded is kept and no name is made. The answer is 0 either way, so callers
// can return it as their own failure.
int32_t FailNamingMember(EngineSession *session, int32_t code, const CastMember *member) {
    if (GetSessionError(session) != 0) return 0;
    char name[96];
    FormatMemberName(member, name, sizeof name);
    SetSessionError(session, code, {name});
    return 0;
}

// Purge priority 0..3 and the attribute-flag bits 2 and 3 it is stored in.
uint32_t PurgeBitsOf(int32_t priority) {
    // The scale is reversed in storage: priority 1 becomes 3 << 2 = 0x0C and priority 3 becomes 1
    // << 2 = 0x04. Zero and values out of range store no bits.
    return priority >= 1 && priority <= 3 ? static_cast<uint32_t>(4 - priority) << 2 : 0;
}
// Inverse of PurgeBitsOf: flags with 0x0C give v = 3 and priority 1, and clear bits give 0 rather
// than 4.
int32_t PurgePriorityOf(uint32_t flags) {
    uint32_t v = (flags & kPurgeBits) >> 2;
    return v != 0 ? static_cast<int32_t>(4 - v) : 0;
}

// Direction 1 converts from the Mac set after a read, 0 to it before a write. The counted items
// skip their first byte, since converting the length byte as a character would spoil the count.
void ConvertAttributeTexts(const CharMap *map, KvlHandle list, int32_t direction) {
    for (int32_t item : kWholeTextItems) ConvertListItemText(map, list, item, direction, 0);
    for (int32_t item : kCountedTextItems) ConvertListItemText(map, list, item, direction, 1);
}

// Answers 0 when the block ends before at + 4, so a list too short for its header fails the header
// size test in ReadMemberInfo. The copy avoids an unaligned read.
uint32_t BlockWord(KvlHandle list, size_t at) {
    uint32_t v = 0;
    if (KvlGetHandleSize(list) >= at + 4) std::memcpy(&v, static_cast<const uint8_t *>(KvlHandleData(list)) + at, 4);
    return v;
}

// The attribute list as it is stored: header size 20, owner words {0, 0,
// flags, word B}, items 0..21 with every item the member lacks present and
// empty. Built directly, since an indexed list only grows by non-empty items.
KvlHandle BuildStoredAttributes(const CastMember *member) {
    size_t lengths[kInfoItems] = {};
    const uint8_t *spans[kInfoItems] = {};
    const void *block = KvlHandleData(member->attrs);
    int32_t have = IndexedListCount(member->attrs);
    size_t data = 0;
    // Items the member's list lacks keep length 0 and a null span, and items past index 21 are not
    // stored.
    for (int32_t i = 0; i < kInfoItems && i < have; ++i) {
        spans[i] = IndexedListItemSpan(block, i, &lengths[i]);
        data += lengths[i];
    }
    // The item count sits between the header and the offsets, so the 23 offsets start at 24 and
    // the item data at 24 + 92 = 116.
    size_t offsets = kInfoHeaderSize + 4;
    size_t size = offsets + 4 * (kInfoItems + 1) + data;
    KvlHandle h = HandleNew(size, true);
    if (h == nullptr) return nullptr;
    auto *b = static_cast<uint8_t *>(KvlHandleData(h));
    // The order fixes the byte positions: flags land at 12 and word B at 16, where ReadMemberInfo
    // looks for them. The purge bits are rebuilt from purgeList, so a changed priority replaces
    // the one that was loaded.
    uint32_t words[] = {kInfoHeaderSize,
                        0,
                        0,
                        (member->attrFlags & ~kPurgeBits) | PurgeBitsOf(member->purgeList),
                        member->attrWordB,
                        static_cast<uint32_t>(kInfoItems)};
    std::memcpy(b, words, sizeof words);
    uint32_t at = 0;
    uint8_t *area = b + offsets + 4 * (kInfoItems + 1);
    for (int32_t i = 0; i < kInfoItems; ++i) {
        // Each offset is the sum of the lengths before it. Lengths 5, 0, 3 give 0, 5, 5, 8, so an
        // empty item shows as two equal offsets.
        std::memcpy(b + offsets + 4 * i, &at, 4);
        if (lengths[i] != 0) std::memcpy(area + at, spans[i], lengths[i]);
        at += static_cast<uint32_t>(lengths[i]);
    }
    // The extra offset after the last item marks the end of the data; without it the length of
    // item 21 could not be worked out.
    std::memcpy(b + offsets + 4 * kInfoItems, &at, 4);
    return h;
}

// Reads the member's info from the stream into its attribute list.
int32_t ReadMemberInfo(CastMember *member, KvlStream *s, uint32_t length, const CastLoadContext *load) {
    // The old list goes first, so every failure below leaves the member with no attributes rather
    // than with those of an earlier load.
    KvlDisposeHandle(member->attrs);
    member->attrs = nullptr;
    // No info is a valid record: the member has no attribute list, and its flags, word B and purge
    // priority stay as they were.
    if (length == 0) return 1;
    KvlHandle list = IndexedListRead(s, length, 0);
    if (list == nullptr) return 0;
    // Flags at 12 and word B at 16 need a header of at least 20 bytes; with a shorter one those
    // reads would fall into the count or the offsets.
    if (BlockWord(list, 0) < kInfoHeaderSize) {
        KvlDisposeHandle(list);
        return 0;
    }
    member->attrFlags = BlockWord(list, 12);
    member->attrWordB = BlockWord(list, 16);
    member->purgeList = PurgePriorityOf(member->attrFlags);
    ConvertAttributeTexts(load != nullptr ? load->charMap : nullptr, list, 1);
    // The member takes ownership of the list here, after its texts have been converted.
    member->attrs = list;
    return 1;
}

// Sends the type-record read with the stream positioned at the record; the
// handler's answer. A record its handler refuses would load as a member
// with no type data, which cannot be saved again: the record fails.
int32_t ReadTypeRecord(CastMember *member, KvlStream *s, int32_t level, uint32_t length) {
    MemberMessage m{};
    m.member = member;
    m.op = kMemberOpReadTypeRecord;
    m.arg[0] = reinterpret_cast<intptr_t>(s);
    m.arg[1] = level;
    m.arg[2] = static_cast<intptr_t>(length);
    // Just an answer of exactly 1 counts as read; any other value makes ReadMemberRecord fail the
    // whole record.
    return CallCastMemberProc(&m) == 1 ? 1 : 0;
}

} // namespace

// Converts one item in place, so its length cannot change. Answers 0 for an index outside the list
// or a negative firstByte; an empty item counts as done.
int32_t ConvertListItemText(const CharMap *map, KvlHandle list, int32_t item, int32_t direction, int32_t firstByte) {
    if (item < 0 || item >= IndexedListCount(list) || firstByte < 0) return 0;
    size_t length = 0;
    // The span points into the list's block, so the handle stays locked until the conversion is
    // over.
    void *block = KvlLockHandle(list);
    auto *p = const_cast<uint8_t *>(IndexedListItemSpan(block, item, &length));
    // An item no longer than firstByte has no characters to convert: a counted text of one byte is
    // just its length.
    if (p != nullptr && length > static_cast<size_t>(firstByte)) {
        char *text = reinterpret_cast<char *>(p) + firstByte;
        size_t n = length - static_cast<size_t>(firstByte);
        if (direction) ConvertTextFromMac(map, text, n);
        else ConvertTextToMac(map, text, n);
    }
    KvlUnlockHandle(list);
    return p != nullptr || length == 0 ? 1 : 0;
}

// ---- member records -----------------------------------------------------------------------------

int32_t ReadMemberRecord(CastMember *member, ContainerRef *ref, int32_t chunkIndex, const CastLoadContext *load) {
    EngineSession *session = member->session;
    // The member remembers its chunk index even when the read fails. WriteCastTable puts this
    // index in the table and writes the record back to the same chunk.
    member->ownerId = chunkIndex;
    KvlHandle body = nullptr;
    if (OpenBodyChunkAt(session, ref != nullptr ? ref->file : nullptr, chunkIndex, kTagCASt, &body) != kBodyPresent)
        return 0;
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(body));
    const size_t size = KvlGetHandleSize(body);
    // Without a load context the record is taken to have the current layout, as 0x850 is above
    // kReleaseLevelNewLayouts.
    const int32_t level = load != nullptr ? load->releaseLevel : 0x850;
    KvlStream *s = KvlStreamOnBuffer(p, size);
    int32_t ok = s != nullptr ? 1 : 0;
    if (ok && level >= kReleaseLevelNewLayouts) {
        uint32_t type = 0, info = 0, record = 0;
        // The sum is made in 64 bits because an info length near 0xFFFFFFFF would wrap in 32 bits
        // and pass. Lengths 40 and 28 need 12 + 40 + 28 = 80 bytes; bytes beyond that are allowed.
        ok = ReadBE32(p, size, 0, &type) && ReadBE32(p, size, 4, &info) && ReadBE32(p, size, 8, &record) &&
             type <= static_cast<uint32_t>(kMemberTypeLast) && uint64_t{kMemberHeaderSize} + info + record <= size;
        if (ok) {
            member->type = static_cast<int32_t>(type);
            KvlStreamSeek(s, kMemberHeaderSize);
            ok = ReadMemberInfo(member, s, info, load);
        }
        // A member of type 0 has no type record to hand on, so no handler is called for it.
        if (ok && member->type != 0) {
            // The handler sees exactly its record's bytes.
            KvlStream *typed = KvlStreamOnBuffer(p + kMemberHeaderSize + info, record);
            ok = typed != nullptr ? 1 : 0;
            if (ok) ok = ReadTypeRecord(member, typed, level, record);
            KvlStreamClose(typed);
        }
    } else if (ok) {
        // Older records: {u16 R, u32 I, R bytes of type record led by the
        // type and a flag byte, I bytes of info}.
        uint16_t record = 0;
        uint32_t info = 0;
        // The test of record >= 2 has to come before p[6] is read: together with the size test it
        // proves that the type and flag bytes at 6 and 7 are inside the body.
        ok = ReadBE16(p, size, 0, &record) && ReadBE32(p, size, 2, &info) && record >= 2 &&
             uint64_t{kOldMemberHeaderSize} + record + info <= size && p[6] <= kMemberTypeLast;
        if (ok) {
            // In this layout the info comes after the type record, so the stream skips the record
            // first.
            KvlStreamSeek(s, kOldMemberHeaderSize + record);
            ok = ReadMemberInfo(member, s, info, load);
        }
        if (ok) {
            member->type = p[6];
            // This must follow ReadMemberInfo, which sets the whole flag word. The record's flag
            // byte replaces the low 8 bits: 0x1200 with byte 0x0C becomes 0x120C, and the purge
            // priority is worked out again as 1.
            member->attrFlags = (member->attrFlags & ~0xFFu) | p[7];
            member->purgeList = PurgePriorityOf(member->attrFlags);
            if (member->type != 0) {
                // The type and flag bytes are used up already, so the handler's record starts two
                // bytes in and is two bytes shorter.
                KvlStream *typed = KvlStreamOnBuffer(p + kOldMemberHeaderSize + 2, record - 2u);
                ok = typed != nullptr ? 1 : 0;
                if (ok) ok = ReadTypeRecord(member, typed, level, record - 2u);
                KvlStreamClose(typed);
            }
        }
    }
    // Both streams were opened on the body's bytes, so they are closed before the body is
    // disposed.
    KvlStreamClose(s);
    KvlDisposeHandle(body);
    // A failed record leaves an empty member of type 0. WriteCastTable passes over type 0, so such
    // a slot is not saved.
    if (!ok) {
        KvlDisposeHandle(member->attrs);
        member->attrs = nullptr;
        member->type = 0;
    }
    return ok;
}

// Answers a new handle that the caller must dispose, or null on failure. The type's own data come
// from its handler, which writes straight into the stream after the info.
KvlHandle WriteMemberRecord(CastMember *member, const CharMap *map, int32_t) {
    if (member == nullptr) return nullptr;
    KvlHandle h = HandleNew(kRecordStreamStart, false);
    if (h == nullptr) return nullptr;
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    if (s == nullptr) return HandleDispose(h);
    KvlStreamWriteU32(s, static_cast<uint32_t>(member->type));
    // The two lengths are not known yet; these zeros hold their place until the words at offsets 4
    // and 8 are filled in below.
    KvlStreamWriteU32(s, 0);
    KvlStreamWriteU32(s, 0);
    uint32_t info = 0;
    int32_t ok = 1;
    if (member->attrs != nullptr) {
        KvlHandle stored = BuildStoredAttributes(member);
        ok = stored != nullptr ? 1 : 0;
        if (ok) {
            // The conversion works on the stored copy, so the member's own texts keep the
            // character set they have in memory.
            ConvertAttributeTexts(map, stored, 0);
            info = IndexedListWrite(stored, s, 0);
            ok = info != 0 ? 1 : 0;
        }
        KvlDisposeHandle(stored);
    }
    int32_t record = 0;
    if (ok && member->type != 0) {
        MemberMessage m{};
        m.member = member;
        m.op = kMemberOpWriteTypeRecord;
        m.arg[0] = reinterpret_cast<intptr_t>(s);
        m.arg[1] = reinterpret_cast<intptr_t>(&record);
        ok = CallCastMemberProc(&m);
    }
    // The end has to be noted before the seek back to 4, as it gives both the type record length
    // and the final handle size.
    uint64_t end = KvlStreamTell(s);
    if (ok) {
        KvlStreamSeek(s, 4);
        KvlStreamWriteU32(s, info);
        // The length comes from the stream position, not from what the handler put in record. With
        // end 200 and info 120 it is 200 - 12 - 120 = 68.
        KvlStreamWriteU32(s, static_cast<uint32_t>(end - kMemberHeaderSize - info));
        // One check here covers the writes made before it as well as the patched header.
        ok = KvlStreamError(s) == 0 ? 1 : 0;
    }
    KvlStreamClose(s);
    if (!ok || !KvlSetHandleSize(h, static_cast<size_t>(end))) return HandleDispose(h);
    return h;
}

// ---- member tables ----------------------------------------------------------------------------------

int32_t ReadCastTable(EngineSession *session, CastLib *cast, ContainerRef *ref, const CastLoadContext *load) {
    if (cast == nullptr) return 0;
    ChunkFile *f = ref != nullptr ? ref->file : nullptr;
    KvlHandle table = nullptr;
    // Just a failed read stops here. When the chunk is missing the cast still gets a new member
    // list and counts as loaded.
    if (OpenBodyChunk(session, f, kTagCASStar, cast->ownerId, &table) == kBodyFailed) return 0;

    KvlList *members = KvlListNew(sizeof(CastMember));
    // The new list is made before the old members go, so running out of memory here leaves the
    // cast as it was.
    if (members == nullptr) {
        KvlDisposeHandle(table);
        return FailWith(session, kErrOutOfMemory);
    }
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        DisposeCastMember(static_cast<CastMember *>(KvlListItemAddress(cast->members, i)));
    KvlListDispose(cast->members);
    cast->members = members;
    cast->session = session;
    cast->loaded = 1;
    // The cache may still refer to members of the list just disposed.
    ResetMemberLookupCache(cast);

    const auto *p = static_cast<const uint8_t *>(KvlHandleData(table));
    const size_t size = KvlGetHandleSize(table);
    int32_t ok = size % 4 == 0 ? 1 : FailWith(session, kErrDamaged);
    // Entries carry no numbers: the first belongs to firstMember and each later one to the next
    // number. With firstMember 5, entries 0, 31, 0, 40 give member 6 from chunk 31 and member 8
    // from chunk 40.
    int32_t number = static_cast<int16_t>(cast->config.firstMember);
    if (number < 1) number = 1;
    for (size_t at = 0; ok && at < size; at += 4, ++number) {
        uint32_t index = 0;
        ReadBE32(p, size, at, &index);
        // A zero entry is a number without a member; the loop still counts it, so later members
        // keep their numbers.
        if (index == 0) continue;
        if (number > 32000 || index > INT32_MAX) {
            ok = FailWith(session, kErrDamaged);
            break;
        }
        CastMember *slot = InsertCastMemberSlot(cast, number);
        if (slot == nullptr) {
            if (LookupMemberSlot(cast, number, nullptr) == nullptr) {
                ok = FailWith(session, kErrOutOfMemory);
                break;
            }
            // A number listed twice keeps its first record; the rest of the table still loads.
            SetSessionErrorFirst(session, kErrDamaged);
            continue;
        }
        // Set before the record is read, because the type's handler is given this member while it
        // reads.
        slot->pathStyle = load != nullptr ? load->pathStyle : 0;
        if (!ReadMemberRecord(slot, ref, static_cast<int32_t>(index), load)) {
            // FailNamingMember keeps an earlier error, so the one the record reader left is
            // cleared to let the error naming the member be recorded. The loop then ends, and the
            // members already read stay in the cast.
            ClearSessionError(session);
            ok = FailNamingMember(session, kErrIllegalMember, slot);
        }
    }
    KvlDisposeHandle(table);
    return ok;
}

int32_t WriteCastTable(EngineSession *session, CastLib *cast, ContainerRef *ref, const CharMap *map) {
    ChunkFile *f = ref != nullptr ? ref->file : nullptr;
    if (cast == nullptr || f == nullptr) return 0;
    int32_t first = static_cast<int16_t>(cast->config.firstMember);
    int32_t last = static_cast<int16_t>(cast->config.lastMember);
    if (first < 1) first = 1;
    // Both ends count: members 3 to 7 make 5 entries, 20 bytes. A last number below the first
    // gives an empty table.
    int32_t count = last >= first ? last - first + 1 : 0;

    KvlHandle body = HandleNew(static_cast<size_t>(count) * 4, true);
    // The loop below fills just the entries of members it keeps, and ReadCastTable takes 0 as no
    // member, so the table must start zeroed.
    if (body == nullptr) return FailWith(session, kErrOutOfMemory);
    auto *b = static_cast<uint8_t *>(KvlHandleData(body));
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        int32_t n = MemberNumber(m);
        if (m->type == 0 || n < first || n > last) continue;
        if (m->ownerId < 1) {
            // A member new since the last save gets its record chunk now.
            int32_t index = NewMapEntry(f, kTagCASt);
            if (index < 0) {
                KvlDisposeHandle(body);
                return FailNamingMember(session, kErrCastRecordSave, m);
            }
            m->ownerId = index;
        }
        // Member 6 in a table starting at 3 goes to byte (6 - 3) * 4 = 12.
        WriteBE32(b, static_cast<size_t>(count) * 4, static_cast<size_t>(n - first) * 4,
                  static_cast<uint32_t>(m->ownerId));
    }
    DeleteChunkByTag(f, kTagCASStar, cast->ownerId);
    // A negative answer means no chunk could be had for the table and is turned into an error
    // code, so both kinds of failure end in the one test of r.
    int32_t r = GetOrAddChunkByTag(f, kTagCASStar, cast->ownerId) < 0
                    ? kChunkMapFull
                    : WriteChunkBytesByTag(f, kTagCASStar, cast->ownerId, b, static_cast<uint32_t>(count) * 4);
    KvlDisposeHandle(body);
    if (r != 0) return FailWith(session, kErrSaveTrouble);

    // The records are written in a second pass, when every member kept has its chunk index. The
    // skip test must match the first pass, or the table and the records would disagree.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        int32_t n = MemberNumber(m);
        if (m->type == 0 || n < first || n > last) continue;
        uint32_t tag = 0;
        KvlHandle record = WriteMemberRecord(m, map, 0);
        // The chunk must still carry the member record tag before it is overwritten, so a stale
        // index cannot replace a chunk of another kind.
        bool stored = record != nullptr && GetChunkTagAndSize(f, m->ownerId, &tag, nullptr) == 0 && tag == kTagCASt &&
                      WriteChunkFromHandle(f, m->ownerId, record) == 0;
        KvlDisposeHandle(record);
        if (!stored) return FailNamingMember(session, kErrCastRecordSave, m);
    }
    return 1;
}

// ---- cast info ------------------------------------------------------------------------------------

int32_t ReadCastInfo(EngineSession *session, CastLib *cast, ContainerRef *ref, MovieChunkContext *ctx) {
    if (cast == nullptr) return 0;
    KvlHandle body = nullptr;
    int32_t r = OpenBodyChunk(session, ref != nullptr ? ref->file : nullptr, kTagCinf, cast->ownerId, &body);
    // Cast info is optional: without the chunk the cast keeps the info and folder it has.
    if (r == kBodyMissing) return 1;
    if (r == kBodyFailed) return 0;
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(body), KvlGetHandleSize(body));
    KvlHandle list = s != nullptr ? IndexedListRead(s, static_cast<uint32_t>(KvlGetHandleSize(body)), 0) : nullptr;
    KvlStreamClose(s);
    KvlDisposeHandle(body);
    if (list == nullptr) return FailWith(session, MemoryFailed() ? kErrOutOfMemory : kErrDamaged);
    // The old info is given up just once the new list has been read, so a damaged chunk does not
    // lose it.
    KvlDisposeHandle(cast->castInfo);
    cast->castInfo = list;
    // Cleared before the folder is looked at, so each early return below leaves no folder instead
    // of one from an earlier load.
    KvlDisposeHandle(cast->recordedFolder);
    cast->recordedFolder = nullptr;

    size_t n = 0;
    const uint8_t *item = kCastInfoFolderItem < IndexedListCount(list)
                              ? IndexedListItemSpan(KvlHandleData(list), kCastInfoFolderItem, &n)
                              : nullptr;
    if (n > kCastInfoFolderMax) n = kCastInfoFolderMax;
    const uint8_t *chars = nullptr;
    size_t length = 0;
    CountedTextSpan(item, n, &chars, &length);
    FileSpec folder{};
    // An empty text or a path that makes no file specification is no failure; the info is loaded
    // and the cast has no recorded folder.
    if (length == 0 || !SpecFromStoredPath(&folder, chars, length, GetConfigField56(&cast->config))) return 1;
    // The folder is a path the file carries: only kept where the session lets it be followed.
    if (!MoviePathAllowed(ctx, &folder)) return 1;
    cast->recordedFolder = HandleNew(sizeof folder, false);
    if (cast->recordedFolder == nullptr) return FailWith(session, kErrOutOfMemory);
    std::memcpy(KvlHandleData(cast->recordedFolder), &folder, sizeof folder);
    return 1;
}

int32_t WriteCastInfo(CastLib *cast, KvlStream *stream, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    if (cast == nullptr) return 0;
    uint8_t text[2 + kMaxStoredPath + 1];
    // An internal cast stores this empty text, a zero length byte and a NUL, in place of a folder.
    size_t n = PutCountedText(text, "", 0, true);
    if (!cast->internal) {
        FileSpec folder{};
        // A missing or short file specification leaves folder zeroed, and the validity test below
        // decides what happens.
        if (KvlGetHandleSize(cast->fileSpec) >= sizeof folder)
            std::memcpy(&folder, KvlHandleData(cast->fileSpec), sizeof folder);
        char path[kMaxStoredPath + 1];
        // Without a folder to record there is nothing to write, and that is no failure.
        if (!KvlFileSpecValid(&folder) || !KvlFileSpecFolderOf(&folder)) return 1;
        size_t length = KvlFileSpecPath(&folder, path, sizeof path, kMaxStoredPath);
        if (length == 0) return 1;
        n = PutCountedText(text, path, length, true);
    }
    if (cast->castInfo == nullptr) {
        cast->castInfo = IndexedListNew(kCastInfoHeaderSize);
        if (cast->castInfo == nullptr) return 0;
    }
    // Just the folder item is replaced; other items loaded from the file are written back as they
    // were. The list is passed by address because setting an item may replace its handle.
    if (!IndexedListSetItem(&cast->castInfo, kCastInfoFolderItem, text, static_cast<int32_t>(n))) return 0;
    uint32_t written = IndexedListWrite(cast->castInfo, stream, 0);
    if (outLength) *outLength = written;
    return written != 0 && (stream == nullptr || KvlStreamError(stream) == 0) ? 1 : 0;
}

// ---- cast links ---------------------------------------------------------------------------------

int32_t ReadCastLinkChunk(EngineSession *session, CastLib *cast, ContainerRef *ref, int32_t releaseLevel) {
    if (cast == nullptr) return 0;
    // Files from before this level are not searched for stored links, and that counts as success.
    if (releaseLevel < kReleaseLevelNewLayouts) return 1;
    KvlHandle body = nullptr;
    int32_t r = OpenBodyChunk(session, ref != nullptr ? ref->file : nullptr, kTagCcl, cast->ownerId, &body);
    if (r == kBodyMissing) return 1;
    if (r == kBodyFailed) return 0;
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(body), KvlGetHandleSize(body));
    // Links are stored with 16-bit list words, unlike the cast info. WriteCastLinkChunk passes the
    // same flag, and the two must agree.
    KvlHandle list = s != nullptr
                         ? IndexedListRead(s, static_cast<uint32_t>(KvlGetHandleSize(body)), kIndexedListWordWidth16)
                         : nullptr;
    KvlStreamClose(s);
    KvlDisposeHandle(body);
    if (list == nullptr) return FailWith(session, MemoryFailed() ? kErrOutOfMemory : kErrDamaged);
    KvlDisposeHandle(cast->linkData);
    cast->linkData = list;
    return 1;
}

int32_t WriteCastLinkChunk(CastLib *cast, KvlStream *stream, uint32_t *outLength) {
    if (outLength) *outLength = 0;
    if (cast == nullptr) return 0;
    // Once relinked, the stored links are gone and the link list is what is saved.
    if (cast->linkData == nullptr && cast->linkList != nullptr) {
        // The list's writer answers the bytes written, so 0 is a failure here, as it is for the
        // stored links below.
        uint32_t n = WriteCastLinkList(cast->session, stream, cast->linkList, cast->movie, 0);
        if (outLength) *outLength = n;
        return n != 0 ? 1 : 0;
    }
    KvlHandle list = cast->linkData;
    KvlHandle empty = nullptr;
    if (list == nullptr) {
        // A cast that links to no other writes the empty list.
        empty = IndexedListNew(kCastLinkHeaderSize);
        if (empty == nullptr) return 0;
        list = empty;
    }
    uint32_t n = IndexedListWrite(list, stream, kIndexedListWordWidth16);
    // Just the temporary empty list is disposed; linkData still belongs to the cast.
    KvlDisposeHandle(empty);
    if (outLength) *outLength = n;
    return n != 0 && (stream == nullptr || KvlStreamError(stream) == 0) ? 1 : 0;
}
