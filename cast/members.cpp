// The member store: slots, the message to the type handlers and the
// default answers, lookup with its cache, iteration, naming, the attribute
// list, media tags and the chunk operations on a member's cast file.
#include "cast/members.h"

#include <cstdio>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"
#include "parlo/values/value.h"

#include "platform/filespec.h"

namespace {

constexpr uint32_t kAttrHeaderSize = 20;
constexpr uint32_t kPropertyRect = 5;
constexpr uint32_t kPropertyPicture = 15;
constexpr uint32_t kPropertyRegPoint = 58;
constexpr uint32_t kPropertyHilite = 118;
constexpr uint32_t kProperty121 = 121;

// Names of the types 1..14 as their symbols are spelled.
constexpr const char *kTypeSymbolNames[15] = {
    nullptr, "bitmap", "filmLoop",     "field",  "palette",  "picture", "sound",      "button",
    "shape", "movie",  "digitalVideo", "script", "richText", "ole",     "transition",
};

HostPlayer *PlayerOfSession(EngineSession *session) {
    return session != nullptr ? SessionPlayer(session->session) : nullptr;
}

bool IsLinked(const CastMember *m) { return (m->attrFlags & kAttrLinked) != 0; }

// Four properties have fixed zero answers for types that do not handle them. Any other goes to the
// host's getter, which needs both a context and an installed proc; without either the answer is 0.
// Any nonzero host answer is folded to 1.
int32_t DefaultGetProperty(MemberMessage *m) {
    auto property = static_cast<int32_t>(m->arg[0]);
    auto *value = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (value == nullptr) return 0;
    switch (property) {
    case kPropertyRect: // the empty rectangle
        std::memset(value->word, 0, 4 * sizeof value->word[0]);
        return 1;
    case kPropertyRegPoint: value->word[0] = value->word[1] = 0; return 1;
    case kPropertyHilite: value->word[0] = 0; return 1;
    case kProperty121: std::memset(value, 0, 16); return 1;
    default: {
        auto getter = HostProc<HostMemberPropProc>(PlayerOfSession(m->member->session), HR_MEMBER_PROP_GET);
        if (m->context == nullptr || getter == nullptr) return 0;
        return getter(m->context, m->member->ref, property, value) != 0 ? 1 : 0;
    }
    }
}

// Answers 1 only when the host's setter took the value. The picture property is refused before the
// host is asked.
int32_t DefaultSetProperty(MemberMessage *m) {
    auto property = static_cast<int32_t>(m->arg[0]);
    auto *value = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (value == nullptr) return 0;
    if (property == static_cast<int32_t>(kPropertyPicture)) {
        // Turning a picture into the member's bitmap belongs to the bitmap type.
        return 0;
    }
    // Nothing stored the value unless a host setter took it.
    auto setter = HostProc<HostMemberPropProc>(PlayerOfSession(m->member->session), HR_MEMBER_PROP_SET);
    if (m->context == nullptr || setter == nullptr) return 0;
    return setter(m->context, m->member->ref, property, value) != 0 ? 1 : 0;
}

uint32_t HandleBytes(KvlHandle h) { return static_cast<uint32_t>(KvlGetHandleSize(h)); }

} // namespace

// All arguments start at zero, which the handlers take as not given for their optional pointers.
MemberMessage MakeMemberMessage(CastMember *member, ScorePlayer *context, int32_t op) {
    MemberMessage m{};
    m.member = member;
    m.context = context;
    m.op = op;
    return m;
}

// Carries three arguments at most. An op that reads arg[3] or beyond, such as
// kMemberOpProduceChunk, needs a message built with MakeMemberMessage and filled by hand.
int32_t SendMemberOp(CastMember *member, ScorePlayer *context, int32_t op, intptr_t a1, intptr_t a2, intptr_t a3) {
    MemberMessage m = MakeMemberMessage(member, context, op);
    m.arg[0] = a1;
    m.arg[1] = a2;
    m.arg[2] = a3;
    return CallMemberProc(&m);
}

// The single way into a type's handler. A member whose type has no handler answers 0, just as an
// op does that the handler refuses.
int32_t CallMemberProc(MemberMessage *message) {
    if (message == nullptr || message->member == nullptr) return 0;
    MemberProc proc = MemberProcOfType(message->member->type);
    if (proc == nullptr) return 0;
    int32_t answer = proc(message);
    // This runs whatever the handler answered. The pointers are only dropped, not released,
    // because the source member still uses the objects behind them.
    if (message->op == kMemberOpDuplicate) {
        // A copy never shares its source's stream objects.
        message->member->linkStream = nullptr;
        message->member->linkStreamProps = nullptr;
    }
    return answer;
}

// The answers for ops that a type does not treat itself. 1 means done or nothing to do, 0 means
// failed or not supported, so a caller cannot tell a no-op from real work by the answer.
// ProduceMemberChunk also calls it directly, past the type's handler.
int32_t DefaultMemberProc(MemberMessage *m) {
    if (m == nullptr || m->member == nullptr) return 0;
    CastMember *member = m->member;
    switch (m->op) {
    case kMemberOpCreate: {
        auto *spec = reinterpret_cast<const FileSpec *>(m->arg[2]);
        // arg[3] set makes the new member a linked one. The flag is set even when no file is given
        // in arg[2].
        if (m->arg[3] != 0) {
            member->attrFlags |= kAttrLinked;
            if (spec != nullptr) SetMemberLinkedFile(member, spec);
        }
        if (spec != nullptr) {
            const char *name = KvlFileSpecName(spec);
            // A file name longer than 250 bytes is not cut but left out, and the creation still
            // succeeds.
            if (name != nullptr && std::strlen(name) <= 250) SetMemberName(member, name, nullptr);
        }
        // A linked member starts out unloaded, since its content is still in the linked file; a
        // member made in place has nothing to fetch.
        if (m->arg[3] != 0) member->flags &= ~kMemberLoaded;
        else member->flags |= kMemberLoaded;
        return 1;
    }
    case kMemberOpImport:
    case kMemberOpErase:
    case kMemberOpStored:
    case kMemberOpReadTypeRecord:
    case kMemberOpWriteTypeRecord:
    case kMemberOpRemapRefs:
    case kMemberOpFinishAnnex:
    case kMemberOpCastNotice:
    case kMemberOpQueue: return 1;
    case kMemberOpProduceChunk: {
        // For any other tag the answer is 1 with nothing written, and the size word in arg[3]
        // stays as the caller set it.
        if (static_cast<uint32_t>(m->arg[2]) != kTagEdiM) return 1;
        int64_t n = WriteMemberEdim(member, reinterpret_cast<KvlStream *>(m->arg[1]));
        if (n < 0) return 0;
        if (m->arg[3] != 0) *reinterpret_cast<int32_t *>(m->arg[3]) = static_cast<int32_t>(n);
        return 1;
    }
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        // Adds to the caller's total rather than setting it: 1000 bytes of media and 200 of
        // attributes add 1200 plus the size of the slot. The caller must clear the total first.
        if (total != nullptr)
            *total += static_cast<int64_t>(KvlGetHandleSize(member->media) + KvlGetHandleSize(member->attrs) +
                                           sizeof(CastMember));
        return 1;
    }
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 0;
        return 1;
    case kMemberOpCountMediaTags:
        // Only linked members get a count of 0 here. For the rest the caller's number is left
        // alone, so it must be set before the op is sent.
        if (IsLinked(member) && m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 0;
        return 1;
    case kMemberOpListMediaTags:
        if (IsLinked(member)) {
            auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
            auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
            // A zero tag ends the list, so clearing the first entry makes it empty for readers
            // that ignore the count.
            if (KvlGetHandleSize(tags) >= 4) std::memset(KvlHandleData(tags), 0, 4);
            if (count != nullptr) *count = 0;
        }
        return 1;
    case kMemberOpGetProperty: return DefaultGetProperty(m);
    case kMemberOpSetProperty: return DefaultSetProperty(m);
    case kMemberOpPrepare:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 1;
        return 1;
    case kMemberOpCompareMedia:
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = 1;
        return 1;
    default: // 3, 5, 6, 8, 11, 12, 13, 15, 20, 21, 23, 24, 27 and anything above 32
        return 0;
    }
}

intptr_t MemberTypeSymbol(intptr_t type) {
    // A type outside 1..14 comes back as the number itself, so type 15, which has no name in the
    // table, answers 15.
    if (type < 1 || type > 14) return type;
    const char *name = kTypeSymbolNames[type];
    return static_cast<intptr_t>(SymbolIdOfText(name, std::strlen(name)));
}

intptr_t MemberTypeFromSymbol(intptr_t symbol) {
    if (symbol <= 0) return symbol;
    // Compares against the symbol of each named type in turn. A symbol that names no type is
    // returned unchanged, so the caller must check that the result lies in 1..14.
    for (int32_t t = 1; t <= 14; ++t)
        if (MemberTypeSymbol(t) == symbol) return t;
    return symbol;
}

// ---- slots ----------------------------------------------------------------------------------

CastMember *InsertMemberSlot(CastLib *cast, int32_t number) {
    // LookupMemberSlot also reports where the missing number belongs, and inserting at that index
    // keeps the slots in order. The range tests stand before the lookup, and a number already in
    // use answers null.
    int32_t at = 0;
    if (cast == nullptr || cast->members == nullptr || number < 1 || number > kMaxMemberNumber ||
        LookupMemberSlot(cast, number, &at) != nullptr)
        return nullptr;
    CastMember slot{};
    slot.session = cast->session;
    slot.ref = MakeMemberRef(cast->number, number);
    // Done before the insertion, which shifts the slots behind the new one and would leave a
    // cached lookup pointing at the wrong member.
    ResetMemberLookupCache(cast);
    if (!KvlListInsert(cast->members, at, &slot)) return nullptr;
    // The slots after it moved: sprites find their members again.
    MemberChanges()->relinkSprites(cast->session);
    // The answer is the slot inside the list, not the local one. Slot pointers taken before the
    // insertion must be looked up again, and this one lasts only until the slots next move.
    return static_cast<CastMember *>(KvlListItemAddress(cast->members, at));
}

// ---- iteration ------------------------------------------------------------------------------

MemberIter *MemberIterNew(EngineSession *session, int32_t castLib) {
    CastLib *cast = GetCastLib(session, castLib);
    if (cast == nullptr || cast->members == nullptr) return nullptr;
    // Cleared memory puts next at 0, the first slot. The caller releases the iterator with
    // MemberIterDispose.
    auto *iter = static_cast<MemberIter *>(KvlNewPtrClear(sizeof(MemberIter)));
    if (iter != nullptr) iter->cast = cast;
    return iter;
}

CastMember *MemberIterNext(MemberIter *iter) {
    // The count is read again on each call, so slots added or removed during the iteration change
    // where it ends.
    if (iter == nullptr || iter->cast == nullptr || iter->next >= KvlListCount(iter->cast->members)) return nullptr;
    return static_cast<CastMember *>(KvlListItemAddress(iter->cast->members, iter->next++));
}

// Puts the iterator back on a known member after slots have moved. If the member now sits at index
// 4, the next MemberIterNext answers that same member and moves on to 5. A ref of another cast, or
// one with no slot, leaves the position alone.
void RefreshMemberIterator(MemberIter *iter, uint32_t ref) {
    if (iter == nullptr || iter->cast == nullptr || MemberRefCastLib(ref) != iter->cast->number) return;
    int32_t index = 0;
    if (LookupMemberSlot(iter->cast, MemberRefMember(ref), &index) != nullptr) iter->next = index;
}

void MemberIterDispose(MemberIter *iter) { KvlDisposePtr(iter); }

// ---- naming and errors ----------------------------------------------------------------------

const char *FormatMemberRefName(const CastMember *member, char *buffer) {
    return FormatMemberName(member != nullptr ? member->ref : 0, nullptr, buffer);
}

// The answer tells whether an error was recorded, not whether the member is in order: 1 for any
// member, 0 only for null.
int32_t ReportMemberError(CastMember *member, int32_t code) {
    if (member == nullptr) return 0;
    char name[96];
    CastLib *cast = CastLibOfMember(member);
    FormatMemberName(member->ref, cast != nullptr ? cast->movie : nullptr, name);
    SetSessionError(member->session, code, {name});
    return 1;
}

// ---- attributes -----------------------------------------------------------------------------

int32_t EnsureMemberAttrs(CastMember *member) {
    if (member == nullptr) return 0;
    if (member->attrs == nullptr) member->attrs = IndexedListNew(kAttrHeaderSize);
    return member->attrs != nullptr ? 1 : 0;
}

// The pointer leads into the member's own attribute list, so it must not be kept across a change
// to that list. A missing field and an empty one both answer null with length 0.
const uint8_t *MemberAttrBytes(const CastMember *member, int32_t field, size_t *length) {
    if (length) *length = 0;
    if (member == nullptr || member->attrs == nullptr) return nullptr;
    size_t n = 0;
    const uint8_t *p = IndexedListItemSpan(KvlHandleData(member->attrs), field, &n);
    if (p == nullptr || n == 0) return nullptr;
    if (length) *length = n;
    return p;
}

size_t MemberAttrLength(const CastMember *member, int32_t field) {
    size_t n = 0;
    MemberAttrBytes(member, field, &n);
    return n;
}

KvlHandle GetMemberAttr(const CastMember *member, int32_t field) {
    return member != nullptr && member->attrs != nullptr ? IndexedListItemToHandle(member->attrs, field, false)
                                                         : nullptr;
}

int32_t SetMemberAttr(CastMember *member, int32_t field, const void *bytes, size_t length) {
    // The limit lies below the largest int32_t, 0x7FFFFFFF, so the narrowing of length further
    // down cannot turn it negative.
    if (member == nullptr || length > 0x7FFFFFF0u) return 0;
    // Emptying a field of a member that has no list is already done; no list is created just to
    // hold nothing.
    if (length == 0 && member->attrs == nullptr) return 1;
    if (!EnsureMemberAttrs(member)) return 0;
    // The list is passed by address so that the call can replace the handle when the list changes
    // size.
    return IndexedListSetItem(&member->attrs, static_cast<int16_t>(field), bytes, static_cast<int32_t>(length));
}

// Answers the number of characters put in the buffer, cut to max - 1 to leave room for the NUL.
// Without a stored name the buffer holds an empty string and the answer is 0.
int32_t GetMemberMediaFormatName(const CastMember *member, int32_t max, char *buffer) {
    if (buffer == nullptr || max < 1) return 0;
    buffer[0] = '\0';
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(member, kAttrFormatName, &n);
    if (p == nullptr) return 0;
    // The older form: a length byte, the characters and a NUL.
    if (n >= 2 && static_cast<size_t>(p[0]) + 2 == n && p[n - 1] == 0) {
        // The bytes 3, A, B, C, 0 have n = 5, which equals 3 + 2, so the text starts at A and n
        // becomes 3.
        ++p;
        n -= 2;
    }
    if (n > static_cast<size_t>(max - 1)) n = static_cast<size_t>(max - 1);
    std::memcpy(buffer, p, n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

int32_t SetMemberMediaFormatName(CastMember *member, const char *text) {
    if (member == nullptr) return 0;
    size_t n = text != nullptr ? std::strlen(text) : 0;
    if (!SetMemberAttr(member, kAttrFormatName, text, n)) return 0;
    // Set only after the store succeeded, so a failed call does not mark the member as changed.
    member->changeFlags |= kChangeAttributes;
    return 1;
}

// ---- media tags -----------------------------------------------------------------------------

int32_t AppendMediaTag(KvlHandle tags, int32_t *count, uint32_t tag) {
    if (tags == nullptr || count == nullptr || *count < 0) return 0;
    // Room for the tags so far, the new one and the closing zero. With a count of 3 that is 20
    // bytes: the new tag goes to offset 12 and the zero to 16. The handle is only ever enlarged
    // here, and a failure leaves list and count unchanged.
    size_t need = (static_cast<size_t>(*count) + 2) * 4;
    if (KvlGetHandleSize(tags) < need && !KvlSetHandleSize(tags, need)) return 0;
    auto *p = static_cast<uint8_t *>(KvlHandleData(tags));
    std::memcpy(p + static_cast<size_t>(*count) * 4, &tag, 4);
    std::memset(p + static_cast<size_t>(*count + 1) * 4, 0, 4);
    ++*count;
    return 1;
}

// Answers the number of tags and hands the list to the caller, who disposes it even when the count
// is 0. On failure the list is null and the answer is 0.
int32_t ListMemberMediaTags(CastMember *member, int32_t withoutGeneric, KvlHandle *out) {
    if (out != nullptr) *out = nullptr;
    if (member == nullptr || out == nullptr) return 0;
    int32_t n = 0;
    SendMemberOp(member, nullptr, kMemberOpCountMediaTags, reinterpret_cast<intptr_t>(&n));
    // The handler's count only sets the starting size, held to 1..4096 against odd answers. A
    // count of 1 gives 8 bytes: one tag and the closing zero.
    if (n < 1) n = 1;
    if (n > 4096) n = 4096;
    KvlHandle tags = KvlNewHandleClear(static_cast<size_t>(n) * 4 + 4);
    if (tags == nullptr) return 0;
    int32_t count = 0;
    // The generic media comes first, and only if it exists in memory or in the cast file. Linked
    // members do not list it.
    if (!withoutGeneric && !IsLinked(member) && (member->media != nullptr || FindMemberChunk(member, kTagEdiM) >= 0))
        AppendMediaTag(tags, &count, kTagEdiM);
    // Count and list go to the handler with the generic tag already in them, so the handler has to
    // continue from the count it is given.
    MemberMessage m = MakeMemberMessage(member, nullptr, kMemberOpListMediaTags);
    m.arg[0] = reinterpret_cast<intptr_t>(&count);
    m.arg[1] = reinterpret_cast<intptr_t>(tags);
    CallMemberProc(&m);
    *out = tags;
    return count;
}

// ---- generic media --------------------------------------------------------------------------

KvlStream *OpenMemberMediaStream(CastMember *member) {
    if (member == nullptr) return nullptr;
    if (member->media != nullptr)
        return KvlStreamOnBuffer(KvlHandleData(member->media), KvlGetHandleSize(member->media));
    // The media read here stays in member->media, so a later call finds it in memory.
    LoadMemberEdimMedia(member);
    if (member->media == nullptr) return nullptr;
    return KvlStreamOnBuffer(KvlHandleData(member->media), KvlGetHandleSize(member->media));
}

// Media already in memory are kept as they are and count as success, so changes not yet written
// are not overwritten from the file.
int32_t LoadMemberEdimMedia(CastMember *member) {
    if (member == nullptr) return 0;
    if (member->media != nullptr) return 1;
    ChunkFile *f = MemberChunkFile(member);
    if (f == nullptr || member->ownerId < 1) return 0;
    KvlHandle h = ReadChunkByTag(f, kTagEdiM, member->ownerId);
    // The second tag is tried only for this type, and only when the generic chunk gave nothing.
    if (h == nullptr && member->type == kMemberTypeOle) h = ReadChunkByTag(f, 0x4F4C4544 /* OLED */, member->ownerId);
    member->media = h;
    return h != nullptr ? 1 : 0;
}

// Learns the size without loading: from memory when the media are held, otherwise from the chunk
// file.
uint32_t MemberMediaSize(const CastMember *member) {
    if (member == nullptr) return 0;
    if (member->media != nullptr) return HandleBytes(member->media);
    ChunkFile *f = MemberChunkFile(member);
    return f != nullptr && member->ownerId >= 1 ? ChunkSizeByTag(f, kTagEdiM, member->ownerId) : 0;
}

// Answers the bytes written, 0 when the member has no generic media, and -1 on failure. A null
// stream only measures. Media in memory win over the chunk in the file, because they may be newer.
int64_t WriteMemberEdim(CastMember *member, KvlStream *stream) {
    if (member == nullptr) return -1;
    if (member->media != nullptr) {
        size_t n = KvlGetHandleSize(member->media);
        if (stream != nullptr && n > 0 && KvlStreamWrite(stream, KvlHandleData(member->media), n) != 0) return -1;
        return static_cast<int64_t>(n);
    }
    ChunkFile *f = MemberChunkFile(member);
    if (f == nullptr || member->ownerId < 1 || FindChunkByTag(f, kTagEdiM, member->ownerId) < 0) return 0;
    if (stream == nullptr) return ChunkSizeByTag(f, kTagEdiM, member->ownerId);
    // Read into a temporary handle instead of member->media, so that writing a member does not
    // leave its media loaded.
    KvlHandle h = ReadChunkByTag(f, kTagEdiM, member->ownerId);
    if (h == nullptr) return -1;
    size_t n = KvlGetHandleSize(h);
    int32_t r = n > 0 ? KvlStreamWrite(stream, KvlHandleData(h), n) : 0;
    KvlDisposeHandle(h);
    return r == 0 ? static_cast<int64_t>(n) : -1;
}

// ---- chunks ---------------------------------------------------------------------------------

namespace {

// Answers 0 on failure, 1 when done and 2 when the chunk exists but has not arrived yet. A chunk
// that does not exist is also 1, with size 0 and a null handle, so callers must test the handle.
// The outputs are cleared first, so each early return leaves them defined.
int32_t ReadMemberChunkWith(CastMember *member, uint32_t tag, uint32_t *size, KvlStream **stream, KvlHandle *handle,
                            ChunkPieceProc piece, void *context) {
    if (size) *size = 0;
    if (stream) *stream = nullptr;
    if (handle) *handle = nullptr;
    if (member == nullptr) return 0;
    ChunkFile *f = MemberChunkFile(member);
    int32_t index = f != nullptr && member->ownerId >= 1 ? FindChunkByTag(f, tag, member->ownerId) : -1;
    if (index < 0) return 1;
    if (!ChunkAvailable(f, index)) return 2;
    uint32_t n = ChunkSizeByTag(f, tag, member->ownerId);
    if (size) *size = n;
    // Without a handle this is a size query. A stream cannot be had alone, because it reads from
    // the handle, which the caller must receive.
    if (handle == nullptr) return stream == nullptr ? 1 : 0;
    *handle = piece != nullptr ? ReadChunkInPieces(f, index, piece, context) : ReadChunkByTag(f, tag, member->ownerId);
    // A null handle is an error only for a chunk with bytes in it; an empty chunk may give none.
    if (*handle == nullptr && n != 0) {
        char name[96];
        FormatMemberRefName(member, name);
        SetSessionError(member->session, kErrCorrupted2, {name});
        return 0;
    }
    if (stream != nullptr && *handle != nullptr) {
        *stream = KvlStreamOnHandle(*handle, kKvlStreamRead);
        if (*stream == nullptr) {
            // The caller gets both stream and handle or neither, so nothing is left to release
            // after a failure.
            KvlDisposeHandle(*handle);
            *handle = nullptr;
            return 0;
        }
    }
    return 1;
}

} // namespace

int32_t ReadMemberChunk(CastMember *member, uint32_t tag, uint32_t *size, KvlStream **stream, KvlHandle *handle) {
    return ReadMemberChunkWith(member, tag, size, stream, handle, nullptr, nullptr);
}

int32_t ReadMemberChunkInPieces(CastMember *member, uint32_t tag, KvlHandle *handle, ChunkPieceProc piece,
                                void *context) {
    return ReadMemberChunkWith(member, tag, nullptr, nullptr, handle, piece, context);
}

int32_t ProduceMemberChunk(MovieRecord *movie, CastMember *member, uint32_t tag, KvlStream *stream, int32_t *size,
                           intptr_t *word, int32_t flag) {
    if (member == nullptr) return 0;
    // Errors left from earlier work must go first, because the final test reads the session error
    // to judge this call alone.
    ClearSessionError(member->session);
    MemberMessage m = MakeMemberMessage(member, movie != nullptr ? movie->player : nullptr, kMemberOpProduceChunk);
    m.arg[0] = flag;
    m.arg[1] = reinterpret_cast<intptr_t>(stream);
    m.arg[2] = static_cast<intptr_t>(tag);
    m.arg[3] = reinterpret_cast<intptr_t>(size);
    m.arg[4] = reinterpret_cast<intptr_t>(word);
    // The generic media is the same for every type and is written by one
    // writer: a handler with no media of its own (shapes, transitions,
    // videos) would write nothing for it, and the entry listed for it would
    // be empty.
    const int32_t r = tag == kTagEdiM ? DefaultMemberProc(&m) : CallMemberProc(&m);
    // A handler may answer 1 and still have set a session error; both have to be good for success.
    return r == 1 && GetSessionError(member->session) == 0 ? 1 : 0;
}

// Goes on after a failed deletion so that as many chunks as possible are removed, and answers 0 if
// one of the listed tags failed. A member with no file or no owner id has nothing to delete and
// answers 1.
int32_t DeleteMemberChunks(CastMember *member) {
    ChunkFile *f = MemberChunkFile(member);
    if (f == nullptr || member->ownerId < 1) return 1;
    int32_t ok = 1;
    KvlHandle tags = nullptr;
    int32_t count = ListMemberMediaTags(member, 0, &tags);
    for (int32_t i = 0; i < count; ++i) {
        uint32_t tag = 0;
        std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
        if (FindChunkByTag(f, tag, member->ownerId) >= 0 && DeleteChunkByTag(f, tag, member->ownerId) != 0) ok = 0;
    }
    KvlDisposeHandle(tags);
    // The thumbnail is looked for apart from the listed tags, and a failure to delete it does not
    // change the answer.
    if (FindChunkByTag(f, kTagThum, member->ownerId) >= 0) DeleteChunkByTag(f, kTagThum, member->ownerId);
    return ok;
}

// Drops the copy in memory and the chunk in the file. The kAttrThumbnail flag is left as it was,
// and member must not be null.
void RemoveMemberThumbnail(CastMember *member) {
    KvlDisposeHandle(member->thumbnail);
    member->thumbnail = nullptr;
    ChunkFile *f = MemberChunkFile(member);
    if (f != nullptr && member->ownerId >= 1 && FindChunkByTag(f, kTagThum, member->ownerId) >= 0)
        DeleteChunkByTag(f, kTagThum, member->ownerId);
}

// The caller owns the handle it gets: a duplicate of the one in memory, or a fresh read that is
// not kept in the member.
KvlHandle CopyMemberThumbnail(CastMember *member) {
    if (member == nullptr || !(member->attrFlags & kAttrThumbnail)) return nullptr;
    if (member->thumbnail != nullptr) return KvlDuplicateHandle(member->thumbnail);
    ChunkFile *f = MemberChunkFile(member);
    return f != nullptr && member->ownerId >= 1 ? ReadChunkByTag(f, kTagThum, member->ownerId) : nullptr;
}

int32_t SetMemberThumbnail(CastMember *member, KvlHandle picture) {
    if (member == nullptr || picture == nullptr) return 0;
    // Copied before the old thumbnail is disposed, so a failed copy leaves the member unchanged
    // and the picture may even be the member's current thumbnail. The caller keeps its own handle.
    KvlHandle copy = KvlDuplicateHandle(picture);
    if (copy == nullptr) return 0;
    KvlDisposeHandle(member->thumbnail);
    member->thumbnail = copy;
    member->attrFlags |= kAttrThumbnail;
    return 1;
}

// Having nothing to load counts as success; 0 means that the chunk is there but could not be read.
int32_t LoadMemberThumbnail(CastMember *member) {
    if (member == nullptr || member->thumbnail != nullptr || !(member->attrFlags & kAttrThumbnail)) return 1;
    ChunkFile *f = MemberChunkFile(member);
    if (f == nullptr || member->ownerId < 1 || FindChunkByTag(f, kTagThum, member->ownerId) < 0) return 1;
    member->thumbnail = ReadChunkByTag(f, kTagThum, member->ownerId);
    return member->thumbnail != nullptr ? 1 : 0;
}

int32_t MemberChunksReady(MovieRecord *, CastMember *member, int32_t *loading) {
    if (loading) *loading = 0;
    ChunkFile *f = MemberChunkFile(member);
    if (f == nullptr) return 1;
    KvlHandle tags = nullptr;
    int32_t count = ListMemberMediaTags(member, 0, &tags);
    int32_t ready = 1;
    for (int32_t i = 0; i < count && ready; ++i) {
        uint32_t tag = 0;
        std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
        int32_t index = FindChunkByTag(f, tag, member->ownerId);
        // A listed tag without a chunk in the file does not hold the member back, as there is
        // nothing to wait for.
        if (index < 0 || ChunkIsPreloaded(f, index)) continue;
        // The first chunk that is not preloaded settles the answer and ends the loop. Here loading
        // tells the two cases apart: 1 when the chunk has yet to arrive, 0 when it is available
        // but not preloaded.
        if (loading) *loading = ChunkAvailable(f, index) ? 0 : 1;
        ready = 0;
    }
    KvlDisposeHandle(tags);
    return ready;
}
