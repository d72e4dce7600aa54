// Packing a member into a member stream and reading one back.
#include "cast/member_stream.h"

#include <cstring>

#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"

namespace {

// Bound on the entry count of a media list, kept by the reader and by the thumbnail append, so
// that a damaged count cannot drive a huge loop.
constexpr uint32_t kMaxEntries = 1u << 16;

ScorePlayer *PlayerOf(MovieRecord *movie) { return movie != nullptr ? movie->player : nullptr; }

// One media-list entry: the tag, a size patched after the data, the data.
bool WriteEntry(MovieRecord *movie, CastMember *member, KvlStream *s, uint32_t tag) {
    // The data's length is known only once the producer has run, so a zero holds its place. With
    // the entry at 100, the tag is at 100, the size at 104 and the data from 108; an end at 150
    // gives a size of 42.
    uint64_t at = KvlStreamTell(s);
    if (KvlStreamWriteU32(s, tag) != 0 || KvlStreamWriteU32(s, 0) != 0) return false;
    int32_t size = 0;
    if (!ProduceMemberChunk(movie, member, tag, s, &size, nullptr, 1)) return false;
    uint64_t end = KvlStreamTell(s);
    if (end < at + 8 || end - at - 8 > UINT32_MAX) return false;
    // The last seek returns to the end of the data; without it the next entry would overwrite this
    // one's.
    return KvlStreamSeek(s, at + 4) == 0 && KvlStreamWriteU32(s, static_cast<uint32_t>(end - at - 8)) == 0 &&
           KvlStreamSeek(s, end) == 0;
}

// The member's media: the generic media first when it has some, then the
// handler's own. The generic media travels with the member (a paste keeps
// it); a reader takes it as the member's own, whatever its type.
bool WriteMediaList(MovieRecord *movie, CastMember *member, KvlStream *s) {
    KvlHandle tags = nullptr;
    int32_t count = ListMemberMediaTags(member, 0, &tags);
    // The count goes out before the entries, so one entry that fails makes the whole list fail
    // rather than leave a count that is too high.
    bool ok = tags != nullptr && KvlStreamWriteU32(s, static_cast<uint32_t>(count)) == 0;
    for (int32_t i = 0; ok && i < count; ++i) {
        uint32_t tag = 0;
        std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
        ok = WriteEntry(movie, member, s, tag);
    }
    KvlDisposeHandle(tags);
    return ok;
}

// A linked bitmap's file, whole, as its generic media.
bool WriteLinkedFileEntry(MovieRecord *movie, CastMember *member, KvlStream *s) {
    FileSpec spec;
    // Mode 1 may ask the user where the file is; when it is not found the whole write fails.
    if (!GetMemberLinkedFile(movie, member, &spec, 1)) return false;
    int32_t error = 0;
    KvlStream *file = KvlStreamOnFile(&spec, kKvlStreamRead, &error);
    if (file == nullptr) return false;
    uint64_t size = KvlStreamSize(file);
    // Writes a complete one-entry list: count 1, the tag, the size, then the bytes. The size is
    // known beforehand here, so nothing is patched later, but it must fit in 32 bits.
    bool ok = size <= UINT32_MAX && KvlStreamWriteU32(s, 1) == 0 && KvlStreamWriteU32(s, kTagEdiM) == 0 &&
              KvlStreamWriteU32(s, static_cast<uint32_t>(size)) == 0;
    uint8_t buffer[4096];
    for (uint64_t done = 0; ok && done < size;) {
        // The file is copied in pieces of at most 4096 bytes: 10000 bytes go as 4096, 4096 and
        // 1808.
        size_t n = size - done < sizeof buffer ? static_cast<size_t>(size - done) : sizeof buffer;
        ok = KvlStreamRead(file, buffer, n) == 0 && KvlStreamWrite(s, buffer, n) == 0;
        done += n;
    }
    KvlStreamClose(file);
    return ok;
}

// The member's thumbnail goes after its media, as one more entry of the
// list whose count is at `countAt`: it travels wherever the member does.
bool AppendThumbnailEntry(CastMember *member, KvlStream *s, uint64_t countAt) {
    KvlHandle thumbnail = CopyMemberThumbnail(member);
    // Having no thumbnail is a success, and the list and its count stay as they were.
    if (thumbnail == nullptr) return true;
    const size_t size = KvlGetHandleSize(thumbnail);
    const uint64_t end = KvlStreamTell(s);
    // The count is already written, so it is read back and raised by one, say from 2 to 3, before
    // the entry goes at the old end. This needs a stream open for both reading and writing, and
    // `countAt` must be the exact place of the count.
    bool ok = size <= UINT32_MAX && KvlStreamSeek(s, countAt) == 0;
    const uint32_t count = ok ? KvlStreamReadU32(s) : 0;
    ok = ok && KvlStreamError(s) == 0 && count < kMaxEntries && KvlStreamSeek(s, countAt) == 0 &&
         KvlStreamWriteU32(s, count + 1) == 0 && KvlStreamSeek(s, end) == 0 && KvlStreamWriteU32(s, kTagThum) == 0 &&
         KvlStreamWriteU32(s, static_cast<uint32_t>(size)) == 0 &&
         (size == 0 || KvlStreamWrite(s, KvlHandleData(thumbnail), size) == 0);
    KvlDisposeHandle(thumbnail);
    return ok;
}

int32_t WholeMember(MovieRecord *movie, CastMember *member, int32_t embedLinked, KvlHandle *out) {
    // The block starts with a zeroed header, which is skipped here and by the parser. After it
    // come the type, the length of the format name, the name without a NUL, the type record made
    // by the member's handler, and then the script text or the media list.
    KvlHandle block = KvlNewHandleClear(kMemberStreamHeader);
    if (block == nullptr) return kStreamNoStream;
    KvlStream *s = KvlStreamOnHandle(block, kKvlStreamReadWrite);
    if (s == nullptr) {
        KvlDisposeHandle(block);
        return kStreamNoStream;
    }
    char format[256];
    int32_t n = GetMemberMediaFormatName(member, sizeof format, format);
    int32_t recordSize = 0;
    bool ok = KvlStreamSeek(s, kMemberStreamHeader) == 0 &&
              KvlStreamWriteU32(s, static_cast<uint32_t>(member->type)) == 0 &&
              KvlStreamWriteU32(s, static_cast<uint32_t>(n)) == 0 &&
              (n == 0 || KvlStreamWrite(s, format, static_cast<size_t>(n)) == 0) &&
              SendMemberOp(member, PlayerOf(movie), kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s),
                           reinterpret_cast<intptr_t>(&recordSize), 1) == 1;
    bool linked = IsMemberLinked(member) != 0;
    // Taken right after the type record, where each branch below except the script one puts its
    // entry count; the thumbnail append relies on that.
    const uint64_t countAt = KvlStreamTell(s);
    // Script text is written bare, with no count or length, so it must be the last thing in the
    // stream. That is why scripts get no thumbnail entry.
    if (ok && member->type == kMemberTypeScript) {
        size_t length = 0;
        const uint8_t *text = MemberAttrBytes(member, kAttrText, &length);
        ok = length == 0 || KvlStreamWrite(s, text, length) == 0;
    } else if (ok && member->type == kMemberTypeBitmap && linked && embedLinked &&
               !(member->changeFlags & kChangeMedia)) {
        // Only unchanged media may come from the linked file: after a change the file no longer
        // matches the member, and the branches below write the member's own media instead.
        ok = WriteLinkedFileEntry(movie, member, s);
    } else if (ok && member->type == kMemberTypeBitmap && embedLinked && !(member->changeFlags & kChangeMedia) &&
               FindMemberChunk(member, kTagEdiM) >= 0) {
        // Media in a foreign format goes as it is stored: its one entry.
        int32_t size = 0;
        KvlHandle edim = nullptr;
        uint32_t chunkSize = 0;
        // The chunk is read straight from storage and sent as the single entry, so the handler's
        // own forms of the picture are not written beside it.
        ok = ReadMemberChunk(member, kTagEdiM, &chunkSize, nullptr, &edim) == 1 && edim != nullptr;
        size = ok ? static_cast<int32_t>(KvlGetHandleSize(edim)) : 0;
        ok = ok && KvlStreamWriteU32(s, 1) == 0 && KvlStreamWriteU32(s, kTagEdiM) == 0 &&
             KvlStreamWriteU32(s, static_cast<uint32_t>(size)) == 0 &&
             (size == 0 || KvlStreamWrite(s, KvlHandleData(edim), static_cast<size_t>(size)) == 0);
        KvlDisposeHandle(edim);
    } else if (ok && member->type == kMemberTypeBitmap && linked) {
        // A linked bitmap that is changed, or is not to be embedded, sends just its handler's
        // bitmap data as one entry, not the full tag list.
        ok = KvlStreamWriteU32(s, 1) == 0 && WriteEntry(movie, member, s, kTagBITD);
    } else if (ok) {
        ok = WriteMediaList(movie, member, s);
    }
    if (ok && member->type != kMemberTypeScript) ok = AppendThumbnailEntry(member, s, countAt);
    ok = ok && KvlStreamError(s) == 0;
    // The stream works on the block, so it is closed before the block is either disposed of or
    // handed to the caller, who then owns it.
    KvlStreamClose(s);
    if (!ok) {
        KvlDisposeHandle(block);
        return kStreamFailed;
    }
    *out = block;
    return kStreamOk;
}

// ---- reading ------------------------------------------------------------------------------

bool ReadU32(KvlStream *s, uint32_t *v) {
    // The room is checked before reading, so a stream that ends early gives false and leaves `v`
    // untouched.
    if (KvlStreamSize(s) < KvlStreamTell(s) + 4) return false;
    *v = KvlStreamReadU32(s);
    return KvlStreamError(s) == 0;
}

uint64_t Remaining(KvlStream *s) {
    // A position at or past the end gives 0; a plain subtraction would wrap to a huge unsigned
    // number and let the length checks pass.
    uint64_t size = KvlStreamSize(s), at = KvlStreamTell(s);
    return at < size ? size - at : 0;
}

// Parses the whole stream into `m` (a temporary record); a result code.
int32_t ParseMember(MovieRecord *movie, CastMember *m, const uint8_t *bytes, size_t size) {
    KvlStream *s = KvlStreamOnBuffer(bytes, size);
    if (s == nullptr) return kStreamNoStream;
    uint32_t type = 0, n = 0;
    int32_t code = kStreamFailed;
    char format[256];
    // The name must be shorter than the buffer, 255 bytes at most, to leave room for the NUL added
    // below. The type is checked before it is stored, because the handler calls that follow are
    // chosen by it.
    bool ok = KvlStreamSeek(s, kMemberStreamHeader) == 0 && size >= kMemberStreamHeader && ReadU32(s, &type) &&
              type >= 1 && type <= static_cast<uint32_t>(kMemberTypeLast) && ReadU32(s, &n) && n < sizeof format &&
              n <= Remaining(s) && (n == 0 || KvlStreamRead(s, format, n) == 0);
    if (ok) {
        format[n] = '\0';
        m->type = static_cast<int32_t>(type);
        // The record may carry attributes copied from an existing member, so an empty name is set
        // explicitly to clear an inherited one.
        ok = (n == 0 ? SetMemberAttr(m, kAttrFormatName, nullptr, 0) : SetMemberMediaFormatName(m, format)) == 1;
    }
    int32_t level = movie != nullptr ? movie->releaseLevel : 0;
    // The handler reads its record from the current position and must leave the stream exactly
    // after it, since the script text or the entry count is taken from there.
    ok = ok && SendMemberOp(m, PlayerOf(movie), kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), level,
                            kMemberRecordInStream) == 1;
    if (ok && m->type == kMemberTypeScript) {
        // The text has no length of its own: all that remains after the type record belongs to it.
        auto length = static_cast<size_t>(Remaining(s));
        ok = length > 0 && SetMemberAttr(m, kAttrText, bytes + KvlStreamTell(s), length) == 1;
    } else if (ok) {
        uint32_t count = 0;
        // An entry takes at least 8 bytes for its tag and size, so a count of 3 with fewer than 24
        // bytes left is refused before the loop starts.
        ok = ReadU32(s, &count) && count <= kMaxEntries && uint64_t{count} * 8 <= Remaining(s);
        for (uint32_t i = 0; ok && i < count; ++i) {
            uint32_t tag = 0, length = 0;
            ok = ReadU32(s, &tag) && ReadU32(s, &length) && length <= Remaining(s);
            // An empty entry is passed over; the stream already stands at the next tag, so no seek
            // is needed.
            if (!ok || length == 0) continue;
            auto at = static_cast<size_t>(KvlStreamTell(s));
            if (tag == kTagThum) {
                KvlHandle thumbnail = KvlNewHandle(length);
                ok = thumbnail != nullptr;
                if (ok) std::memcpy(KvlHandleData(thumbnail), bytes + at, length);
                ok = ok && SetMemberThumbnail(m, thumbnail) == 1;
                KvlDisposeHandle(thumbnail);
            } else if (tag == kTagEdiM) {
                // Generic media is kept in the record itself and not passed to the type's handler.
                // The handle it replaces is disposed of first, so with two such entries the later
                // one stays.
                KvlHandle media = KvlNewHandle(length);
                ok = media != nullptr;
                if (ok) {
                    std::memcpy(KvlHandleData(media), bytes + at, length);
                    KvlDisposeHandle(m->media);
                    m->media = media;
                }
            } else {
                // The handler gets a stream over this entry's bytes alone, so its reading cannot
                // run on into the next entry.
                KvlStream *entry = KvlStreamOnBuffer(bytes + at, length);
                ok = entry != nullptr;
                if (ok) {
                    MemberMessage msg = MakeMemberMessage(m, PlayerOf(movie), kMemberOpTakeChunk);
                    msg.arg[0] = 1;
                    msg.arg[1] = reinterpret_cast<intptr_t>(entry);
                    msg.arg[2] = static_cast<intptr_t>(tag);
                    msg.arg[3] = static_cast<intptr_t>(length);
                    ok = CallMemberProc(&msg) == 1;
                }
                KvlStreamClose(entry);
            }
            // The next entry is found from the stored length, not from what was consumed: the
            // branches above read through `bytes` or a separate stream and leave `s` at the start
            // of the data.
            ok = ok && KvlStreamSeek(s, at + length) == 0;
        }
    }
    if (ok) code = kStreamOk;
    KvlStreamClose(s);
    return code;
}

// The type handlers take a request of five words {kind, format, data, two
// result words} and write their code into an int32_t; the export request is
// laid out otherwise, so it is copied across and back.
int32_t SendMediaRequest(CastMember *member, ScorePlayer *context, int32_t op, MemberExportRequest *request) {
    struct {
        intptr_t kind, format, data, word4, word5;
    } handlerRequest{static_cast<intptr_t>(request->kind), static_cast<intptr_t>(request->format),
                     reinterpret_cast<intptr_t>(request->data), request->results[0], request->results[1]};
    // This is the answer when the handler writes no code of its own, as for a kind it does not
    // know.
    int32_t result = kStreamKindUnsupported;
    SendMemberOp(member, context, op, reinterpret_cast<intptr_t>(&handlerRequest), reinterpret_cast<intptr_t>(&result));
    // Only an export hands a block back. After an import the request keeps the handle it came
    // with, whatever the handler did to its copy of the word.
    if (op == kMemberOpExportMedia) request->data = reinterpret_cast<KvlHandle>(handlerRequest.data);
    request->results[0] = handlerRequest.word4;
    request->results[1] = handlerRequest.word5;
    return result;
}

} // namespace

int32_t WriteMemberToStream(MovieRecord *movie, CastMember *member, MemberExportRequest *request, int32_t embedLinked) {
    if (request == nullptr) return kStreamFailed;
    // Cleared before any check, so a caller that gets an error finds null here and not an old
    // handle.
    request->data = nullptr;
    if (member == nullptr || member->type == kMemberTypeNone) return kStreamNoMember;
    ScorePlayer *context = PlayerOf(movie);
    // The use keeps the media in memory while it is packed, and each path from here on leads to
    // the matching release at the end; an early return in between would leave the member in use.
    if (!UseMember(context, member)) return kStreamFailed;
    int32_t code = kStreamOk;
    bool linked = IsMemberLinked(member) != 0;
    if (linked && member->type != kMemberTypeBitmap && member->type != kMemberTypeScript) {
        // Linked bitmaps and scripts go on to the branches below.
        code = kStreamNoData; // its media is its file's
    } else if (request->kind == 0 && request->format == 0) {
        code = WholeMember(movie, member, embedLinked, &request->data);
    } else if (request->kind == 1 && request->format == 0) {
        LoadMemberEdimMedia(member);
        if (member->media == nullptr) {
            code = kStreamNoData;
        } else {
            // The caller gets a duplicate, because the member keeps its own handle and may change
            // or unload it later.
            request->data = KvlDuplicateHandle(member->media);
            code = request->data != nullptr ? kStreamOk : kStreamFailed;
        }
    } else if (request->kind == 8 && request->format == 1) {
        // The style runs are kept in file order already.
        request->data = GetMemberTextStyleRuns(member);
        code = request->data != nullptr ? kStreamOk : kStreamNoData;
    } else {
        // Other combinations of kind and format go to the member's type handler, which may refuse
        // them.
        code = SendMediaRequest(member, context, kMemberOpExportMedia, request);
    }
    // A failed export may still have left a block in the request; it is disposed of here so that
    // data comes only with success.
    if (code != kStreamOk) {
        KvlDisposeHandle(request->data);
        request->data = nullptr;
    }
    // The slot may have moved while the handler worked.
    if (CastMember *again = GetMemberByRef(member->session, member->ref)) UnuseMember(again);
    return code;
}

int32_t ReadMemberFromStream(MovieRecord *movie, uint32_t ref, MemberExportRequest *request) {
    if (request == nullptr || request->data == nullptr) return kStreamNoData;
    EngineSession *session = movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
    ScorePlayer *context = PlayerOf(movie);
    CastMember *existing = GetMemberByRef(session, ref);
    // An empty slot counts as no member: a whole member can still be read into it, but the partial
    // kinds need something to apply to and fail.
    if (existing != nullptr && existing->type == kMemberTypeNone) existing = nullptr;
    if (request->kind == 8 && request->format == 1) {
        if (existing == nullptr) return kStreamFailed;
        if (!SetMemberTextStyleRuns(existing, request->data)) return kStreamFailed;
        // New style runs count as a script text change, and the loaded flag tells later uses that
        // what is in memory is current.
        MemberChanged(context, existing, kChangeScriptText);
        existing->flags |= kMemberLoaded;
        MemberMediaChanged(context, existing);
        return kStreamOk;
    }
    if (request->kind != 0) {
        if (existing == nullptr) return kStreamFailed;
        // Partial imports work directly on the stored member through its handler, without the
        // temporary record used for whole members.
        return SendMediaRequest(existing, context, kMemberOpImportMedia, request);
    }
    // The slot may be empty, but its cast must exist, as the finished record is stored there.
    if (session == nullptr || GetCastLib(session, MemberRefCastLib(ref)) == nullptr) return kStreamFailed;
    // Parsed into a record of its own: the slot changes only when all of it was read.
    KvlHandle h = NewMemberTemp(session, ref);
    MemberTemp *temp = MemberTempOf(h);
    if (temp == nullptr) return kStreamNoStream;
    CastMember *m = &temp->member;
    if (existing != nullptr) {
        // The member keeps its attributes, without its link.
        m->attrs = existing->attrs != nullptr ? KvlDuplicateHandle(existing->attrs) : nullptr;
        // Nor its thumbnail, a picture of the media being replaced: the
        // stream brings the new media's own when it has one.
        m->attrFlags = existing->attrFlags & ~(kAttrLinked | kAttrThumbnail);
        m->attrWordB = 0;
        // The new record keeps the purge priority of the member it replaces.
        m->purgeList = existing->purgeList;
        // A failed copy of the attributes ends the read here; going on would replace the member
        // with one that had lost them.
        if (existing->attrs != nullptr && m->attrs == nullptr) {
            DisposeMemberTemp(context, h);
            return kStreamFailed;
        }
    }
    size_t size = KvlGetHandleSize(request->data);
    KvlHandle copy = KvlDuplicateHandle(request->data); // the request's block may be the caller's to change
    int32_t code = copy != nullptr ? ParseMember(movie, m, static_cast<const uint8_t *>(KvlHandleData(copy)), size)
                                   : kStreamNoStream;
    KvlDisposeHandle(copy);
    if (code == kStreamOk) {
        // The media came with the stream and is already in the record, so it is marked loaded
        // before it is stored.
        m->flags |= kMemberLoaded;
        if (existing != nullptr) {
            m->hostData = existing->hostData;
            existing->hostData = 0;
        }
        if (!StoreMemberFromTemp(context, session, ref, h, 0, 1)) {
            code = kStreamFailed;
        } else {
            // A successful store takes over the temporary record. Clearing the handle keeps the
            // dispose below from freeing what the slot now holds; on failure the handle stays set
            // and the record is freed.
            h = nullptr;
            // The member is looked up again by reference, because pointers taken before the store
            // may no longer name the slot's record.
            if (CastMember *stored = GetMemberByRef(session, ref)) MemberMediaChanged(context, stored);
        }
    }
    DisposeMemberTemp(context, h);
    return code;
}

// Fills a record the caller already has, with no slot, session or change notice involved. After a
// failure the record may be partly filled, since the parser sets fields as it goes, so the caller
// should not use it as a member.
int32_t ReadMemberStreamInto(MovieRecord *movie, CastMember *record, const uint8_t *bytes, size_t size) {
    if (record == nullptr || bytes == nullptr) return kStreamNoData;
    return ParseMember(movie, record, bytes, size);
}
