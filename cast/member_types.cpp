// The script member handler and the opaque handler that keeps every other
// type's type record and media chunks byte for byte.
#include "cast/member_types.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/field_member.h"
#include "cast/film_loop_member.h"
#include "cast/media_members.h"
#include "cast/member_edit.h"
#include "cast/script_linked.h"
#include "cast/script_members.h"
#include "cast/shape_member.h"
#include "cast/sound_member_store.h"
#include "chunkfile/keytable.h"
#include "core/base/session_errors.h"
#include "parlo/values/symbols.h"

// Dispatches member messages by type: MemberProcOfType gives an installed handler, or else a
// built-in one, and types without one of their own go to OpaqueMemberProc. The opaque handler
// keeps the type record and the media chunks as raw handles in the member. Media put there by a
// take or a duplicate outranks the chunk of the same tag in the cast file, and file-backed copies
// can be dropped on unload and loaded again. The script handler shares the kept-record code but
// mirrors the record's first two bytes in its kind field. Both measure records through
// TypeRecordLength and StreamTypeRecordLength, which work out a length from the record's own
// fields when the stream gives none.
static_assert(sizeof(ScriptTypeData) <= kMemberTypeDataBytes, "script type data fits the slot");
static_assert(sizeof(OpaqueTypeData) <= kMemberTypeDataBytes, "opaque type data fits the slot");

// ---- the type record's length -------------------------------------------------------------

int64_t StreamTypeRecordLength(int32_t type, const uint8_t *p, size_t size) {
    // Works on bytes alone and moves no stream. UINT64_MAX stands for "cannot be told" all the way
    // through, so a read past the end, an unknown type and a damaged Annex length all end in the
    // one comparison at the bottom.
    auto be32 = [&](size_t at) -> uint64_t {
        return at + 4 > size ? UINT64_MAX
                             : uint64_t{p[at]} << 24 | uint64_t{p[at + 1]} << 16 | uint64_t{p[at + 2]} << 8 | p[at + 3];
    };
    // An Annex record: a named type, then its data, each after its length.
    auto annex = [&](size_t at) -> uint64_t {
        // Both lengths are big-endian. With a name length of 3 and a data length of 5 the result
        // is 8 + 3 + 5 = 16 bytes, the 8 being the two length words.
        const uint64_t n = be32(at);
        // Bounding n by size before it is used as an offset keeps the next position small enough
        // for be32 to range-check without wrapping.
        if (n == UINT64_MAX || n > size) return UINT64_MAX;
        const uint64_t m = be32(at + 4 + static_cast<size_t>(n));
        return m == UINT64_MAX ? UINT64_MAX : 8 + n + m;
    };
    // Starts as unknown, so a case that breaks out early because the data is too short needs no
    // error path of its own.
    uint64_t length = UINT64_MAX;
    switch (type) {
    case kMemberTypeBitmap:
    // The first byte is the high half of a 16-bit word, so its 0x80 is bit 15 of that word. Row
    // bytes stored as 80 1C give 28 bytes, and 00 1C gives 23.
    case kMemberTypeOle:
        // Row bytes bit 15: the depth and palette fields follow.
        if (size >= 2) length = (p[0] & 0x80) != 0 ? 28 : 23;
        break;
    case kMemberTypeFilmLoop:
    case kMemberTypeMovie: length = kFilmLoopRecordBytes; break;
    case kMemberTypeField: length = kTextRecordFieldBytes; break;
    case kMemberTypeButton: length = kTextRecordButtonBytes; break;
    case kMemberTypePalette:
    case kMemberTypePicture:
    case kMemberTypeSound: length = 0; break;
    case kMemberTypeShape: length = kShapeRecordBytes; break;
    case kMemberTypeVideo: length = kVideoRecordBytes; break;
    case kMemberTypeScript: length = 2; break;
    case kMemberTypeRichText: length = kRichTextRecordBytes; break;
    case kMemberTypeTransition:
        // A built-in transition (flags bit 1) has no Annex record after its own.
        if (size >= kTransitionRecordBytes) {
            // The flags are tested in byte 3 of the record. An unknown tail must not be added to
            // the fixed part, since UINT64_MAX plus anything would wrap to a small, plausible
            // length; hence the test on the next line.
            const uint64_t tail = (p[3] & 2) != 0 ? 0 : annex(kTransitionRecordBytes);
            if (tail != UINT64_MAX) length = kTransitionRecordBytes + tail;
        }
        break;
    case kMemberTypeAnnex: length = annex(0); break;
    default: break;
    }
    // The unknown marker is larger than any real size, so it fails here along with records that
    // run past the end.
    return length <= size ? static_cast<int64_t>(length) : kTypeRecordTooLong;
}

int64_t TypeRecordLength(KvlStream *stream, intptr_t count, int32_t type, bool *inStream) {
    // Cleared first, so every failure and every explicit count report false; it turns true once a
    // length has been measured from the record itself.
    if (inStream != nullptr) *inStream = false;
    if (stream == nullptr) return kTypeRecordStreamFault;
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // This must come before any size - at: the values are unsigned, and a position past the end
    // would give a huge remainder.
    if (at > size) return kTypeRecordStreamFault;
    if (count == kMemberRecordInStream) {
        // The record's own fields say how long it is: read what could hold
        // them and go back.
        uint8_t head[4096];
        // With 100 bytes left the window is 100, with 10000 left it is 4096. A short window means
        // the stream ends there, so no second look could help.
        const size_t n = size - at < sizeof head ? static_cast<size_t>(size - at) : sizeof head;
        // The seek back is part of the contract: on success the stream stands at the record's
        // start, and the caller still has to read the record.
        if (n > 0 && (KvlStreamRead(stream, head, n) != 0 || KvlStreamSeek(stream, at) != 0))
            return kTypeRecordStreamFault;
        int64_t length = StreamTypeRecordLength(type, head, n);
        // An Annex record longer than the window is measured from its lengths.
        if (length == kTypeRecordTooLong && n == sizeof head && size - at > n) {
            // The second look takes in the rest of the stream up to 64 MiB, because the data
            // length of an Annex record may itself lie beyond the first 4096 bytes. The cap bounds
            // the allocation.
            std::vector<uint8_t> all(static_cast<size_t>(std::min<uint64_t>(size - at, 1u << 26)));
            if (KvlStreamRead(stream, all.data(), all.size()) != 0 || KvlStreamSeek(stream, at) != 0)
                return kTypeRecordStreamFault;
            length = StreamTypeRecordLength(type, all.data(), all.size());
        }
        if (length < 0) return kTypeRecordTooLong;
        count = static_cast<intptr_t>(length);
        if (inStream != nullptr) *inStream = true;
    }
    // Explicit counts come here unchecked. Example: size 100 and position 90 leave 10 bytes, so a
    // count of 12 is refused. The sign is tested first because the cast would turn a negative
    // count into a huge one.
    if (count < 0 || static_cast<uint64_t>(count) > size - at) return kTypeRecordTooLong;
    return static_cast<int64_t>(count);
}

namespace {

constexpr int32_t kPropertyScriptKind = 33;
constexpr int32_t kScriptLinkedFileKind = 34;
// The largest record that is kept, 16 MiB. It is tighter than the 64 MiB look in TypeRecordLength,
// so an Annex record of 20 MiB can be measured there and is still refused by ReadKeptRecord.
constexpr uint32_t kMaxTypeRecord = 1u << 24;

// ---- the type record, kept as its bytes ------------------------------------------------------

// Reads the record: `count` bytes, or in a member stream a u32 count first.
int32_t ReadKeptRecord(CastMember *member, KvlStream *stream, intptr_t stored) {
    // The old record goes before anything is checked, so a failed read leaves the member with no
    // record, not with its previous one.
    KvlDisposeHandle(member->typeRecord);
    member->typeRecord = nullptr;
    if (stream == nullptr) return 0;
    // For a record in a member stream the length is measured and the stream put back, so the read
    // below takes in the whole record, its length fields included.
    int64_t count = TypeRecordLength(stream, stored, member->type);
    if (count < 0 || static_cast<uint64_t>(count) > kMaxTypeRecord) return 0;
    // An empty record succeeds and leaves the handle null, so code that uses typeRecord must allow
    // for null after a successful read.
    if (count == 0) return 1;
    KvlHandle h = KvlNewHandle(static_cast<size_t>(count));
    if (h == nullptr) return 0;
    if (KvlStreamRead(stream, KvlHandleData(h), static_cast<size_t>(count)) != 0) {
        KvlDisposeHandle(h);
        return 0;
    }
    member->typeRecord = h;
    return 1;
}

int32_t WriteKeptRecord(CastMember *member, KvlStream *stream, int32_t *outCount, intptr_t inStream) {
    // With a null stream this is a measuring pass: the count is filled in and nothing is written.
    // A second call with a stream then writes the same number of bytes.
    size_t n = KvlGetHandleSize(member->typeRecord);
    if (inStream == 1) {
        // A member stream holds the record in its own form only, which
        // delimits it; kept bytes of another form have no place there.
        const auto *p = n > 0 ? static_cast<const uint8_t *>(KvlHandleData(member->typeRecord)) : nullptr;
        // The record kept for an Annex transition is its Annex record.
        const int32_t form = member->type == kMemberTypeTransition ? kMemberTypeAnnex : member->type;
        // Eight zero bytes are the two length words of an Annex record, both 0, so a reader
        // measures 8 + 0 + 0 = 8 and stops at the right place.
        if (form == kMemberTypeAnnex && n == 0) {
            // No record kept: an Annex record of no type and no data.
            if (outCount) *outCount = 8;
            const uint8_t empty[8] = {};
            return stream == nullptr || KvlStreamWrite(stream, empty, sizeof empty) == 0 ? 1 : 0;
        }
        const int64_t length = StreamTypeRecordLength(form, p, n);
        // A record with a fixed form may hold more bytes than that form, and the surplus is left
        // out: six kept script bytes go into a member stream as two. An Annex record has to fill
        // its kept bytes exactly, or the write is refused.
        if (length < 0 || (form == kMemberTypeAnnex && static_cast<size_t>(length) != n)) return 0;
        n = static_cast<size_t>(length);
    }
    if (outCount) *outCount = static_cast<int32_t>(n);
    if (stream == nullptr) return 1;
    if (n == 0) return 1;
    return KvlStreamWrite(stream, KvlHandleData(member->typeRecord), n) == 0 ? 1 : 0;
}

int32_t DuplicateKeptRecord(CastMember *member) {
    if (member->typeRecord == nullptr) return 1;
    // On entry the handle is still the source member's, so it is overwritten and not disposed. On
    // failure the field becomes null, which keeps the copy from freeing the source's record later.
    member->typeRecord = KvlDuplicateHandle(member->typeRecord);
    return member->typeRecord != nullptr ? 1 : 0;
}

// ---- opaque media ----------------------------------------------------------------------------

OpaqueMedia *FindMedia(OpaqueTypeData *d, uint32_t tag) {
    // The pointer returned points into the list, so don't hold it across a call that adds or
    // removes entries.
    for (int32_t i = 0; i < KvlListCount(d->media); ++i) {
        auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i));
        if (e->tag == tag) return e;
    }
    return nullptr;
}

void FreeMedia(OpaqueTypeData *d, bool onlyFromFile) {
    // Runs from the end so that removing entry i does not shift the entries still to be visited.
    for (int32_t i = KvlListCount(d->media) - 1; i >= 0; --i) {
        auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i));
        // Entries without fromFile have no chunk to be read from again, so a drop for unloading
        // must leave them; their bytes would be lost.
        if (onlyFromFile && !e->fromFile) continue;
        KvlDisposeHandle(e->data);
        KvlListRemove(d->media, i);
    }
    if (!onlyFromFile || KvlListCount(d->media) == 0) {
        KvlListDispose(d->media);
        d->media = nullptr;
    }
}

// Keeps `data` (taking it over) as the media of the tag. 1 ok; on failure the caller still owns it.
int32_t PutMedia(OpaqueTypeData *d, uint32_t tag, KvlHandle data, int32_t fromFile) {
    // Replacing in place keeps each tag at one entry, which MediaEqual and ForEachMediaTag depend
    // on. The old bytes are freed and the origin flag follows the new ones.
    if (OpaqueMedia *e = FindMedia(d, tag)) {
        KvlDisposeHandle(e->data);
        e->data = data;
        e->fromFile = fromFile;
        return 1;
    }
    if (d->media == nullptr) d->media = KvlListNew(sizeof(OpaqueMedia));
    OpaqueMedia e{tag, fromFile, data};
    return d->media != nullptr && KvlListAppend(d->media, &e) ? 1 : 0;
}

// The tags of the member's chunks in its cast file, other than the generic one, in key order.
template <typename F> void ForEachFileTag(const CastMember *member, F f) {
    // A member without a file, or with an owner id below 1, gets a null table and therefore has no
    // file tags.
    ChunkFile *file = MemberChunkFile(member);
    KvlHandle table = file != nullptr && member->ownerId >= 1 ? ChunkFileKeyTable(file) : nullptr;
    // The table is sorted by owner, then tag (as signed words): the member's
    // keys start where the smallest tag of its owner would go.
    int32_t first = 0;
    // 0x80000000 is the smallest tag when tags compare as signed words. An exact match is not
    // expected; the useful result is `first`, the place where the owner's run of keys begins.
    KeyTableFind(table, member->ownerId, 0x80000000u, &first);
    for (int32_t i = first, count = KeyTableCount(table); i < count; ++i) {
        int32_t child = 0, owner = 0;
        uint32_t tag = 0;
        // Keys of one owner lie together, so the first key of another owner ends the run.
        if (!KeyTableEntryAt(table, i, &child, &owner, &tag) || owner != member->ownerId) break;
        // The generic media and the thumbnail are not the handler's own media, so they are passed
        // over here and stay out of loading, counting and listing.
        if (tag == kTagEdiM || tag == kTagThum) continue;
        f(tag);
    }
}

// Every tag the member has media for, in memory or in the file, each once.
template <typename F> void ForEachMediaTag(CastMember *member, F f) {
    // Tags in memory come first, then file tags that have no entry in memory. The callback must
    // not change the media list, because the first loop walks it by index.
    OpaqueTypeData *d = OpaqueDataOf(member);
    for (int32_t i = 0; i < KvlListCount(d->media); ++i)
        f(static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i))->tag);
    ForEachFileTag(member, [&](uint32_t tag) {
        if (FindMedia(d, tag) == nullptr) f(tag);
    });
}

int32_t LoadOpaque(CastMember *member) {
    OpaqueTypeData *d = OpaqueDataOf(member);
    ChunkFile *file = MemberChunkFile(member);
    int32_t ok = 1;
    ForEachFileTag(member, [&](uint32_t tag) {
        // The lambda cannot end the walk, so after a failure it returns at once for the remaining
        // tags. A tag already in memory is left alone, so loading does not overwrite newer media
        // with the file's.
        if (!ok || FindMedia(d, tag) != nullptr) return;
        KvlHandle h = ReadChunkByTag(file, tag, member->ownerId);
        // A chunk of zero length is a valid one: it gets an empty handle, so that its tag is kept,
        // instead of counting as a failed read.
        if (h == nullptr && ChunkSizeByTag(file, tag, member->ownerId) == 0) h = KvlNewHandle(0);
        if (h == nullptr || !PutMedia(d, tag, h, 1)) {
            KvlDisposeHandle(h);
            ok = 0;
        }
    });
    if (!ok) {
        // Drops everything that came from the file, including entries of an earlier load, and
        // keeps media that exists in memory alone.
        FreeMedia(d, true);
        ReportMemberError(member, kErrOutOfMemoryLoading);
    }
    return ok;
}

int32_t TakeChunk(CastMember *member, KvlStream *stream, uint32_t tag, intptr_t count) {
    if (stream == nullptr || count < 0) return 0;
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // The error is reported and `& 0` turns the result into 0, the failure code of the message,
    // whatever the report call returns. The same form is used below.
    if (at > size || static_cast<uint64_t>(count) > size - at) return ReportMemberError(member, kErrIllegalMember) & 0;
    KvlHandle h = KvlNewHandle(static_cast<size_t>(count));
    if (h == nullptr) return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
    if ((count > 0 && KvlStreamRead(stream, KvlHandleData(h), static_cast<size_t>(count)) != 0) ||
        !PutMedia(OpaqueDataOf(member), tag, h, 0)) {
        KvlDisposeHandle(h);
        return ReportMemberError(member, kErrIllegalMember) & 0;
    }
    return 1;
}

int32_t ProduceChunk(MemberMessage *m) {
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
    // Memory is asked first, since an entry there may be newer than the chunk in the file. As with
    // the type record, a null stream asks for the size alone.
    if (OpaqueMedia *e = FindMedia(OpaqueDataOf(member), tag)) {
        size_t n = KvlGetHandleSize(e->data);
        if (outCount) *outCount = static_cast<int32_t>(n);
        if (stream != nullptr && n > 0 && KvlStreamWrite(stream, KvlHandleData(e->data), n) != 0)
            return ReportMemberError(member, kErrOutOfMemorySaving) & 0;
        return 1;
    }
    ChunkFile *file = MemberChunkFile(member);
    // Having no chunk of this tag is not an error: the count is 0 and the call succeeds.
    if (file == nullptr || member->ownerId < 1 || FindChunkByTag(file, tag, member->ownerId) < 0) {
        if (outCount) *outCount = 0;
        return 1;
    }
    uint32_t n = ChunkSizeByTag(file, tag, member->ownerId);
    if (outCount) *outCount = static_cast<int32_t>(n);
    if (stream == nullptr || n == 0) return 1;
    // The chunk is copied straight through and freed again, so saving a member that is not loaded
    // does not leave its media in memory.
    KvlHandle h = ReadChunkByTag(file, tag, member->ownerId);
    int32_t ok = h != nullptr && KvlStreamWrite(stream, KvlHandleData(h), KvlGetHandleSize(h)) == 0;
    KvlDisposeHandle(h);
    return ok ? 1 : ReportMemberError(member, kErrOutOfMemorySaving) & 0;
}

int32_t DuplicateMedia(CastMember *member) {
    OpaqueTypeData *d = OpaqueDataOf(member);
    KvlList *source = d->media;
    // The list still belongs to the source member. It is detached first, so that PutMedia builds a
    // new list and the clean-up on failure frees the copies alone.
    d->media = nullptr;
    for (int32_t i = 0; i < KvlListCount(source); ++i) {
        auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(source, i));
        KvlHandle h = KvlDuplicateHandle(e->data);
        // A null copy counts as a failure when there was data to copy. Copies are marked as not
        // from the file, so an unload of the new member keeps them.
        if ((h == nullptr && e->data != nullptr) || !PutMedia(d, e->tag, h, 0)) {
            KvlDisposeHandle(h);
            FreeMedia(d, false);
            return 0;
        }
    }
    return 1;
}

int32_t MediaEqual(CastMember *a, CastMember *b) {
    if (KvlGetHandleSize(a->typeRecord) != KvlGetHandleSize(b->typeRecord) ||
        (a->typeRecord != nullptr &&
         std::memcmp(KvlHandleData(a->typeRecord), KvlHandleData(b->typeRecord), KvlGetHandleSize(a->typeRecord)) != 0))
        return 0;
    OpaqueTypeData *da = OpaqueDataOf(a), *db = OpaqueDataOf(b);
    // Equal counts, tags that occur once in each list, and a match for every tag of a together
    // prove that both hold the same set, in whatever order. The comparison covers media in memory
    // and does not look into the cast files.
    if (KvlListCount(da->media) != KvlListCount(db->media)) return 0;
    for (int32_t i = 0; i < KvlListCount(da->media); ++i) {
        auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(da->media, i));
        OpaqueMedia *f = FindMedia(db, e->tag);
        size_t n = KvlGetHandleSize(e->data);
        if (f == nullptr || KvlGetHandleSize(f->data) != n ||
            (n > 0 && std::memcmp(KvlHandleData(e->data), KvlHandleData(f->data), n) != 0))
            return 0;
    }
    return 1;
}

} // namespace

// This and OpaqueDataOf view the same bytes of the member, so the member's type must decide which
// one is used; writing through one changes what the other would read.
ScriptTypeData *ScriptDataOf(CastMember *member) { return reinterpret_cast<ScriptTypeData *>(member->typeData); }
OpaqueTypeData *OpaqueDataOf(CastMember *member) { return reinterpret_cast<OpaqueTypeData *>(member->typeData); }

namespace {
// Indexed by type number, which starts at 1, so slot 0 stays unused. Null means that no handler is
// installed.
MemberProc g_installedProcs[kMemberTypeLast + 1] = {};
} // namespace

MemberProc InstallMemberProc(int32_t type, MemberProc proc) {
    if (type < 1 || type > kMemberTypeLast) return nullptr;
    // The former handler is returned so that the caller can chain to it or put it back. It is null
    // when the built-in one was in use, and installing null brings the built-in one back.
    MemberProc old = g_installedProcs[type];
    g_installedProcs[type] = proc;
    return old;
}

MemberProc MemberProcOfType(int32_t type) {
    if (type < 1 || type > kMemberTypeLast) return nullptr;
    // Checked before the switch, so an installed handler replaces the built-in one completely for
    // its type.
    if (g_installedProcs[type] != nullptr) return g_installedProcs[type];
    switch (type) {
    case kMemberTypeScript: return ScriptMemberProc;
    case kMemberTypeSound: return SoundMemberProc;
    case kMemberTypeVideo: return VideoMemberProc;
    case kMemberTypeRichText: return RichTextMemberProc;
    case kMemberTypeOle: return OleMemberProc;
    case kMemberTypeTransition: return TransitionMemberProc;
    case kMemberTypeBitmap: return BitmapMemberProc;
    case kMemberTypePalette: return PaletteMemberProc;
    case kMemberTypePicture: return PictureMemberProc;
    case kMemberTypeFilmLoop: return FilmLoopMemberProc;
    case kMemberTypeMovie: return MovieMemberProc;
    case kMemberTypeShape: return ShapeMemberProc;
    case kMemberTypeField:
    case kMemberTypeButton: return TextMemberProc;
    default: return OpaqueMemberProc;
    }
}

int32_t OpaqueMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    OpaqueTypeData *d = OpaqueDataOf(member);
    switch (m->op) {
    // Most cases return 1 for success and 0 for failure; the meaning of arg depends on op, and
    // pointers and handles travel in it as integers.
    case kMemberOpErase:
        FreeMedia(d, false);
        KvlDisposeHandle(member->typeRecord);
        member->typeRecord = nullptr;
        return 1;
    case kMemberOpDuplicate:
        if (!DuplicateKeptRecord(member)) {
            // The copy's list pointer is still the source's at this point. Without clearing it,
            // erasing the failed copy would free the source's media.
            d->media = nullptr;
            return 0;
        }
        if (!DuplicateMedia(member)) {
            // DuplicateMedia has already left the copy without media; freeing the new record as
            // well means a failed copy owns nothing.
            KvlDisposeHandle(member->typeRecord);
            member->typeRecord = nullptr;
            return 0;
        }
        return 1;
    case kMemberOpLoad: return LoadOpaque(member);
    case kMemberOpTakeChunk:
        if (static_cast<uint32_t>(m->arg[2]) == kTagEdiM) return DefaultMemberProc(m);
        return TakeChunk(member, reinterpret_cast<KvlStream *>(m->arg[1]), static_cast<uint32_t>(m->arg[2]), m->arg[3]);
    case kMemberOpProduceChunk:
        if (static_cast<uint32_t>(m->arg[2]) == kTagEdiM) return DefaultMemberProc(m);
        return ProduceChunk(m);
    case kMemberOpUnload: FreeMedia(d, true); return 1;
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        if (total != nullptr) {
            // Sizes are added to the caller's total, not stored over it. With 100 bytes of media
            // in memory, 400 more in the file and a 20-byte record, kMemberOpMemoryNow adds 120
            // here and kMemberOpMemoryLoaded adds 520, before the default handler gets the
            // message.
            for (int32_t i = 0; i < KvlListCount(d->media); ++i)
                *total += static_cast<int64_t>(
                    KvlGetHandleSize(static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i))->data));
            if (m->op == kMemberOpMemoryLoaded) {
                ChunkFile *file = MemberChunkFile(member);
                ForEachFileTag(member, [&](uint32_t tag) {
                    if (FindMedia(d, tag) == nullptr) *total += ChunkSizeByTag(file, tag, member->ownerId);
                });
            }
            *total += static_cast<int64_t>(KvlGetHandleSize(member->typeRecord));
        }
        return DefaultMemberProc(m);
    }
    case kMemberOpReadTypeRecord: return ReadKeptRecord(member, reinterpret_cast<KvlStream *>(m->arg[0]), m->arg[2]);
    case kMemberOpWriteTypeRecord:
        return WriteKeptRecord(member, reinterpret_cast<KvlStream *>(m->arg[0]), reinterpret_cast<int32_t *>(m->arg[1]),
                               m->arg[2]);
    case kMemberOpCountMediaTags: {
        if ((member->attrFlags & kAttrLinked) != 0) return DefaultMemberProc(m);
        int32_t n = 0;
        // Uses the same walk as kMemberOpListMediaTags, so a count taken first agrees with the
        // list that follows as long as the member does not change in between.
        ForEachMediaTag(member, [&](uint32_t) { ++n; });
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = n;
        return 1;
    }
    case kMemberOpListMediaTags: {
        if ((member->attrFlags & kAttrLinked) != 0) return DefaultMemberProc(m);
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        int32_t ok = 1;
        ForEachMediaTag(member, [&](uint32_t tag) {
            if (ok && !AppendMediaTag(tags, count, tag)) ok = 0;
        });
        return ok;
    }
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        // The answer goes through arg[1]; the return value just says whether a comparison was
        // made, so 1 can go with an answer of "different".
        if (other == nullptr || m->arg[1] == 0) return 0;
        *reinterpret_cast<int32_t *>(m->arg[1]) = MediaEqual(member, other);
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
}

int32_t ScriptMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    ScriptTypeData *d = ScriptDataOf(member);
    switch (m->op) {
    case kMemberOpCreate: {
        int32_t ok = DefaultMemberProc(m);
        d->kind = kScriptKindMovie;
        return ok;
    }
    case kMemberOpErase:
        KvlDisposeHandle(member->typeRecord);
        member->typeRecord = nullptr;
        DiscardMemberScript(member);
        return 1;
    case kMemberOpDuplicate:
        // The copy's text is its own; its compiled script is made again.
        member->attrFlags &= ~kAttrLinked;
        d->linkedStamp = 0;
        // The pointer is still the source's compiled script, so it is dropped without being
        // discarded.
        member->script = nullptr;
        return DuplicateKeptRecord(member);
    case kMemberOpLoad: return LoadScriptMember(m->context, member);
    case kMemberOpUnload: return 1;
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: return DefaultMemberProc(m);
    case kMemberOpCallHandler: {
        // linkAs, with a path (a C string) or none.
        static const intptr_t linkAs = static_cast<intptr_t>(SymbolIdOfText("linkAs", 6));
        if (m->arg[0] != linkAs) return DefaultMemberProc(m);
        return LinkScriptMemberAs(m->context, member, reinterpret_cast<const char *>(m->arg[1]));
    }
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kScriptLinkedFileKind;
        return 1;
    case kMemberOpReadTypeRecord: {
        if (!ReadKeptRecord(member, reinterpret_cast<KvlStream *>(m->arg[0]), m->arg[2])) return 0;
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(member->typeRecord));
        // Bytes 00 03 give kind 3. A record of under two bytes leaves the kind as it was.
        if (KvlGetHandleSize(member->typeRecord) >= 2) d->kind = static_cast<uint32_t>(p[0] << 8 | p[1]);
        return 1;
    }
    case kMemberOpWriteTypeRecord: {
        // The stored record leads with the kind, as 16 bits.
        if (KvlGetHandleSize(member->typeRecord) < 2) {
            KvlHandle h = KvlNewHandleClear(2);
            if (h == nullptr) return 0;
            KvlDisposeHandle(member->typeRecord);
            member->typeRecord = h;
        }
        auto *p = static_cast<uint8_t *>(KvlHandleData(member->typeRecord));
        // The field is the current value and the kept bytes may be stale, so the kind is stamped
        // in before each write or measuring pass. Kind 0x0103 becomes 01 03, and bytes after the
        // first two stay as they were read.
        p[0] = static_cast<uint8_t>(d->kind >> 8);
        p[1] = static_cast<uint8_t>(d->kind);
        int32_t ok = WriteKeptRecord(member, reinterpret_cast<KvlStream *>(m->arg[0]),
                                     reinterpret_cast<int32_t *>(m->arg[1]), m->arg[2]);
        // Saving the member also writes its changed linked text file.
        if (ok && m->arg[0] != 0 && m->arg[2] != 1) WriteLinkedScriptFile(m->context, member);
        return ok;
    }
    case kMemberOpCountMediaTags:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 0;
        return DefaultMemberProc(m);
    case kMemberOpListMediaTags: return 1;
    case kMemberOpGetProperty: {
        auto *value = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (value != nullptr) {
            int32_t r = ScriptLinkGet(member, static_cast<int32_t>(m->arg[0]), value);
            // A negative result means the link code does not handle this property, and the search
            // goes on below; 0 or more is the final answer. kMemberOpSetProperty follows the same
            // rule.
            if (r >= 0) return r;
        }
        if (m->arg[0] != kPropertyScriptKind || value == nullptr) return DefaultMemberProc(m);
        value->word[0] = static_cast<SnvWord>(d->kind);
        return 1;
    }
    case kMemberOpSetProperty: {
        auto *value = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (value != nullptr) {
            int32_t r = ScriptLinkSet(m->context, member, static_cast<int32_t>(m->arg[0]), value);
            if (r >= 0) return r;
        }
        if (m->arg[0] != kPropertyScriptKind || value == nullptr) return DefaultMemberProc(m);
        auto kind = static_cast<intptr_t>(value->word[0]);
        // The type record has room for 16 bits. A kind of 0x10000 would be written as 0 and come
        // back different, so it is refused here.
        if (kind < 0 || kind > 0xFFFF) return 0;
        d->kind = static_cast<uint32_t>(kind);
        // The change is announced before compiling, while the member pointer is still good to use.
        MemberChanged(m->context, member, kChangeAttributes);
        // The kind decides what the text compiles to. Compiling may move
        // the slot, so nothing of the member is used after it.
        CompileMemberScript(member);
        return 1;
    }
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        if (other == nullptr || m->arg[1] == 0) return 0;
        *reinterpret_cast<int32_t *>(m->arg[1]) = ScriptDataOf(other)->kind == d->kind ? 1 : 0;
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
}
