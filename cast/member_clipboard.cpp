// Copying members to the clipboard and pasting them back.
#include "cast/member_clipboard.h"

#include <cstring>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/field_member.h"
#include "cast/media_format.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_stream.h"
#include "cast/picture_data.h"
#include "cast/text_clipboard.h"
#include "cast/text_edit.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/base/indexed_list.h"
#include "core/base/player_record.h"

#include "platform/clipboard.h"
#include "platform/clipboard_sound.h"
#include "platform/filespec.h"
#include "platform/image.h"

namespace {

// The attribute list's stored header: size 20, then the owner words
// {script, 0, flags, script number}.
constexpr uint32_t kAttrHeader = 20;
// Byte offsets into that header of five 32-bit words: the size at 0, then 4, 8, 12 and 16, the
// last ending at 20, which is kAttrHeader. The word at 8 has no constant because nothing here
// touches it.
constexpr size_t kAttrScriptWord = 4, kAttrFlagsWord = 12, kAttrScriptNumberWord = 16;

// ---- little-endian block writing and reading --------------------------------------------

void PutU32(std::vector<uint8_t> *out, uint32_t v) {
    // Lowest byte first whatever the machine's own order: 0x434C5554 goes out as 54 55 4C 43.
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutU16(std::vector<uint8_t> *out, uint16_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}
// The bytes must not lie inside *out itself, since the insert may move its buffer. With n at 0 the
// pointer is not used and may be null.
void PutBytes(std::vector<uint8_t> *out, const void *bytes, size_t n) {
    if (n != 0) out->insert(out->end(), static_cast<const uint8_t *>(bytes), static_cast<const uint8_t *>(bytes) + n);
}
// A u32 length and the handle's bytes (a null handle: length 0).
bool PutSized(std::vector<uint8_t> *out, KvlHandle h) {
    size_t n = h != nullptr ? KvlGetHandleSize(h) : 0;
    // Refused before anything is written, as a size cut to 32 bits would make the reader take the
    // following bytes for the next field.
    if (n > UINT32_MAX) return false;
    PutU32(out, static_cast<uint32_t>(n));
    if (n != 0) PutBytes(out, KvlHandleData(h), n);
    return true;
}

// A cursor over a block it does not own. The offset at stays within n because each read tests
// Left() before moving, so the subtraction in Left() cannot wrap. A Span that fails may already
// have consumed its length, so a caller gives up at the first false.
struct Reader {
    const uint8_t *p;
    size_t n, at;
    size_t Left() const { return n - at; }
    bool U32(uint32_t *v) {
        if (Left() < 4) return false;
        *v = uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 | uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
        at += 4;
        return true;
    }
    bool U16(uint16_t *v) {
        if (Left() < 2) return false;
        *v = static_cast<uint16_t>(p[at] | p[at + 1] << 8);
        at += 2;
        return true;
    }
    // A u32 length and that many bytes, which must all be there.
    bool Span(const uint8_t **bytes, uint32_t *size) {
        uint32_t length = 0;
        // The length is compared with what remains after its own four bytes: with 10 bytes left
        // and a length of 7, only 6 remain and the read fails. Comparing this way also avoids a
        // sum that could overflow.
        if (!U32(&length) || length > Left()) return false;
        *bytes = length != 0 ? p + at : nullptr;
        *size = length;
        at += length;
        return true;
    }
};

// Reads in the machine's byte order, through memcpy because the offset need not be aligned for the
// pointer. A null or short handle gives 0, which also fails the callers' test against kAttrHeader,
// so one comparison covers a missing list and a stunted one.
uint32_t WordAt(KvlHandle h, size_t at) {
    uint32_t v = 0;
    if (h != nullptr && KvlGetHandleSize(h) >= at + 4)
        std::memcpy(&v, static_cast<uint8_t *>(KvlHandleData(h)) + at, 4);
    return v;
}
// A write that would not fit in the handle is dropped without notice, so callers test the list's
// header size first.
void SetWordAt(KvlHandle h, size_t at, uint32_t v) {
    if (h != nullptr && KvlGetHandleSize(h) >= at + 4)
        std::memcpy(static_cast<uint8_t *>(KvlHandleData(h)) + at, &v, 4);
}

HostPlayer *PlayerOfSession(EngineSession *session) {
    return session != nullptr ? SessionPlayer(session->session) : nullptr;
}

// ---- writing format 1000 -----------------------------------------------------------------

// The type record as the type stores it in a member record; its size goes
// in front of it.
bool PutTypeRecord(ScorePlayer *context, CastMember *member, std::vector<uint8_t> *out) {
    // The type writes to a handle of its own rather than to *out, because the length must precede
    // the bytes and is known only once they are written. The length is taken from the handle, not
    // from the size the type reports.
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = h != nullptr ? KvlStreamOnHandle(h, kKvlStreamReadWrite) : nullptr;
    int32_t size = 0;
    bool ok = s != nullptr && SendMemberOp(member, context, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s),
                                           reinterpret_cast<intptr_t>(&size), 0) == 1;
    // The close stands first in the expression so that it runs even after a failure, and a failed
    // close counts as a failed write.
    if (s != nullptr) ok = KvlStreamClose(s) == 0 && ok;
    ok = ok && PutSized(out, h);
    KvlDisposeHandle(h);
    return ok;
}

// The attribute list with its flags in the header and the script words 0.
bool PutAttributes(CastMember *member, std::vector<uint8_t> *out) {
    // A zero length tells the reader there are no attributes. A member with flags but no list does
    // not end here: it gets an empty list below, whose header carries the flags.
    if (member->attrs == nullptr && member->attrFlags == 0) {
        PutU32(out, 0);
        return true;
    }
    // Works on a duplicate, so the member's own list keeps its script words when they are cleared
    // for the clipboard.
    KvlHandle list = member->attrs != nullptr ? KvlDuplicateHandle(member->attrs) : IndexedListNew(kAttrHeader);
    if (list == nullptr || WordAt(list, 0) < kAttrHeader) {
        KvlDisposeHandle(list);
        return false;
    }
    SetWordAt(list, kAttrScriptWord, 0);
    // The current flags live in member->attrFlags, so they are put into the header, where
    // TempFromRecord picks them up again.
    SetWordAt(list, kAttrFlagsWord, member->attrFlags);
    SetWordAt(list, kAttrScriptNumberWord, 0);
    KvlHandle stored = KvlNewHandle(0);
    KvlStream *s = stored != nullptr ? KvlStreamOnHandle(stored, kKvlStreamReadWrite) : nullptr;
    bool ok = s != nullptr && IndexedListWrite(list, s, 0) != 0;
    if (s != nullptr) ok = KvlStreamClose(s) == 0 && ok;
    ok = ok && PutSized(out, stored);
    KvlDisposeHandle(stored);
    KvlDisposeHandle(list);
    return ok;
}

// Names the member's cast in one of two ways: a cast inside the movie by its index, an external
// one by its file path. When neither applies, both stay empty and the paste uses the library of
// the target slot. The cast's link list follows, with length 0 when there is none.
bool PutCastReference(ScorePlayer *context, CastMember *member, std::vector<uint8_t> *out) {
    MovieRecord *movie = ScorePlayerRecord(context);
    CastLib *cast = CastLibOfMember(member);
    uint16_t index = 0;
    char path[256] = {};
    if (cast != nullptr && cast->internal) {
        int32_t at = cast->movie == movie ? FindMovieCastIndex(movie, cast->number, 0) : 0xFFFF;
        // Index 0 means no index. An index of 3 is written as 3, while 0xFFFF, which also marks an
        // internal cast of a different movie, becomes 0.
        index = at >= 1 && at < 0xFFFF ? static_cast<uint16_t>(at) : 0;
    } else if (cast != nullptr && cast->fileSpec != nullptr && KvlGetHandleSize(cast->fileSpec) >= sizeof(FileSpec)) {
        const auto *spec = static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec));
        KvlFileSpecPath(spec, path, sizeof path, sizeof path - 1);
    }
    PutU16(out, index);
    size_t n = std::strlen(path);
    // A path of 12 characters is written as 12, the characters and a NUL. The buffer holds at most
    // 255 characters, and at that length the byte is 255, which tells the reader to search for the
    // NUL instead of trusting the count.
    out->push_back(static_cast<uint8_t>(n >= 255 ? 255 : n));
    PutBytes(out, path, n);
    out->push_back(0);
    if (cast == nullptr || cast->linkList == nullptr) {
        PutU32(out, 0);
        return true;
    }
    KvlHandle links = KvlNewHandle(0);
    KvlStream *s = links != nullptr ? KvlStreamOnHandle(links, kKvlStreamReadWrite) : nullptr;
    bool ok = s != nullptr && WriteCastLinks(member->session, s, cast->linkList, movie, 0) != 0;
    if (s != nullptr) ok = KvlStreamClose(s) == 0 && ok;
    ok = ok && PutSized(out, links);
    KvlDisposeHandle(links);
    return ok;
}

// Asks the host for the size, then has it write into space of that size. The same word goes to
// both calls, so the host can pass something from one to the other. If either callback is absent a
// zero length is written, which keeps the block readable; a negative size fails the copy.
bool PutHostData(CastMember *member, std::vector<uint8_t> *out) {
    HostPlayer *player = PlayerOfSession(member->session);
    auto size = HostProc<HostDataSizeProc>(player, HR_HOST_DATA_SIZE);
    auto write = HostProc<HostDataWriteProc>(player, HR_HOST_DATA_WRITE);
    if (size == nullptr || write == nullptr) {
        PutU32(out, 0);
        return true;
    }
    intptr_t word = 0;
    int32_t n = size(member->ref, member->hostData, &word);
    if (n < 0) return false;
    PutU32(out, static_cast<uint32_t>(n));
    // An offset rather than a pointer, because the resize may move the buffer.
    size_t at = out->size();
    out->resize(at + static_cast<size_t>(n));
    return n == 0 || write(member->ref, out->data() + at, member->hostData, n, &word) == 1;
}

// ---- reading format 1000 -----------------------------------------------------------------

// A temporary record for the slot from the parsed block: kind, attributes
// (script words cleared) and, when asked, the type record.
KvlHandle TempFromRecord(ScorePlayer *context, EngineSession *session, uint32_t ref, const ClipMemberRecord &r,
                         bool withTypeRecord) {
    KvlHandle h = NewMemberTemp(session, ref);
    MemberTemp *temp = MemberTempOf(h);
    if (temp == nullptr) return nullptr;
    CastMember *m = &temp->member;
    m->type = static_cast<int32_t>(r.type);
    m->purgeList = static_cast<int32_t>(r.purgeList);
    m->linkKind = static_cast<int32_t>(r.linkKind);
    bool ok = true;
    if (r.attrsSize != 0) {
        KvlStream *s = KvlStreamOnBuffer(r.attrs, r.attrsSize);
        m->attrs = s != nullptr ? IndexedListRead(s, r.attrsSize, 0) : nullptr;
        if (s != nullptr) KvlStreamClose(s);
        // The flags are taken from the header only once the list is known to have a full one; a
        // list that cannot be read, or is too short, fails the whole record.
        ok = m->attrs != nullptr && WordAt(m->attrs, 0) >= kAttrHeader;
        if (ok) {
            m->attrFlags = WordAt(m->attrs, kAttrFlagsWord);
            SetWordAt(m->attrs, kAttrScriptWord, 0);
            SetWordAt(m->attrs, kAttrScriptNumberWord, 0);
            // Names and texts were the other engine's: no name index entry travels.
        }
    }
    if (ok && withTypeRecord) {
        // An empty span comes from the parser as a null pointer, so the stream is given this
        // byte's address with a size of 0 instead.
        static const uint8_t none = 0;
        KvlStream *s = KvlStreamOnBuffer(r.typeRecord != nullptr ? r.typeRecord : &none, r.typeRecordSize);
        MovieRecord *movie = ScorePlayerRecord(context);
        ok = s != nullptr &&
             SendMemberOp(m, context, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s),
                          movie != nullptr ? movie->releaseLevel : 0, static_cast<intptr_t>(r.typeRecordSize)) == 1;
        if (s != nullptr) KvlStreamClose(s);
    }
    // The caller gets either a complete temporary record or null, not a half-filled one.
    if (!ok) {
        DisposeMemberTemp(context, h);
        return nullptr;
    }
    return h;
}

// Whether a cast-file path carried on the clipboard may be opened.
bool CastPathAllowed(MovieRecord *movie, EngineSession *session, const FileSpec *spec) {
    MovieChunkContext ctx = MovieChunkContextOf(movie, session);
    // Only an answer of 1 permits the path; any other result refuses it.
    return MoviePathAllowed(&ctx, spec) == 1;
}

// The cast the member came from, used while the paste runs, and the link
// list the record takes. 0 when the cast cannot be had.
int32_t ResolveCastReference(ScorePlayer *context, EngineSession *session, uint32_t ref, const ClipMemberRecord &r,
                             int32_t *used, KvlHandle *links) {
    // A non-zero index takes precedence over a path, and with neither the target's library is
    // used. On success the caller owes a ReleaseCastLib for *used when it is not 0, and owns
    // *links. On failure both are cleared and nothing is owed.
    MovieRecord *movie = ScorePlayerRecord(context);
    *used = 0;
    *links = nullptr;
    CastLib *cast = nullptr;
    if (r.castIndex != 0) {
        cast = GetCastLibByMovieIndex(movie, r.castIndex);
        // A numbered cast must be one inside this movie's file.
        if (cast == nullptr || !cast->internal || cast->movie != movie || !UseCastLib(session, cast->number)) return 0;
    } else if (r.castPath[0] != '\0') {
        FileSpec spec{};
        // The permission test comes before both the lookup and the open, so a refused path reaches
        // neither.
        if (movie == nullptr || !KvlFileSpecSet(&spec, 1, r.castPath) || !CastPathAllowed(movie, session, &spec))
            return 0;
        cast = UseCastLibByFile(session, &spec);
        // A cast found by its file needs no further UseCastLib here; one that has to be opened
        // first is marked as used explicitly.
        if (cast == nullptr) {
            int32_t index = OpenExternalCast(movie, &spec, 0);
            cast = index != 0 ? GetCastLibByMovieIndex(movie, index) : nullptr;
            if (cast == nullptr || !UseCastLib(session, cast->number)) return 0;
        }
    }
    if (cast != nullptr) *used = cast->number;
    // The library the links are built for: the resolved cast, or else the one in the target
    // reference. A record without a cast reference pasted into library 2 gets links for library 2.
    int32_t own = cast != nullptr ? cast->number : MemberRefCastLib(ref);
    if (r.linksSize == 0) {
        *links = NewCastLinkList(own);
    } else {
        KvlStream *s = KvlStreamOnBuffer(r.links, r.linksSize);
        *links = s != nullptr ? BuildCastLinks(session, s, r.linksSize, own, movie, 0) : nullptr;
        if (s != nullptr) KvlStreamClose(s);
    }
    if (*links == nullptr) {
        // The use is given back here because the caller returns at once on 0 and skips its own
        // clean-up.
        if (*used != 0) ReleaseCastLib(session, *used);
        *used = 0;
        return 0;
    }
    return 1;
}

// Makes a temporary member by one of two routes, first from the member stream, then from the type
// record and the type's own clipboard formats. The finishing steps are common to both, and
// StoreMemberFromTemp then puts the result in the slot. A block that does not parse, or whose cast
// cannot be had, ends the paste before any of this.
int32_t PasteMemberRecord(ScorePlayer *context, EngineSession *session, uint32_t ref,
                          const std::vector<uint8_t> &block) {
    ClipMemberRecord r{};
    if (!ParseClipMemberRecord(block.data(), block.size(), &r)) return 0;
    int32_t used = 0;
    KvlHandle links = nullptr;
    if (!ResolveCastReference(context, session, ref, r, &used, &links)) return 0;
    MovieRecord *movie = ScorePlayerRecord(context);
    KvlHandle h = TempFromRecord(context, session, ref, r, false);
    bool linked = h != nullptr && (MemberTempOf(h)->member.attrFlags & kAttrLinked) != 0;
    bool ok = false;
    std::vector<uint8_t> stream;
    // Matches what CopyMemberToClipboard does: it puts no stream on the clipboard for linked
    // members or film loops, so those go straight to the second route.
    if (h != nullptr && r.type != kMemberTypeFilmLoop && !linked && KvlClipboardGet(kClipMemberStream, &stream)) {
        CastMember *m = &MemberTempOf(h)->member;
        // The type is compared after the read, so a stream whose member is of another kind than
        // the record says is rejected and the second route is tried.
        ok = ReadMemberStreamInto(movie, m, stream.data(), stream.size()) == kStreamOk &&
             m->type == static_cast<int32_t>(r.type);
    }
    if (!ok) {
        // Without a usable member stream the type takes the record's type
        // record and its own clipboard formats; a member whose media live on
        // the clipboard needs them.
        DisposeMemberTemp(context, h);
        // Built afresh, since a failed stream read may have left parts of a member in the first
        // one. This time the type record is read too.
        h = TempFromRecord(context, session, ref, r, true);
        ok = h != nullptr;
        if (ok) {
            int32_t pasted = SendMemberOp(&MemberTempOf(h)->member, context, kMemberOpPasteFromClipboard);
            // A linked member passes even when its type pastes nothing, as it was copied without
            // its media being loaded.
            ok = pasted == 1 || linked;
        }
    }
    int32_t result = 0;
    if (ok) {
        MemberTemp *temp = MemberTempOf(h);
        // The temporary record's own list is freed before the resolved one takes its place.
        // Clearing links then hands over ownership, so the clean-up at the end does not free the
        // list a second time.
        DisposeCastLinkList(&temp->linkList);
        temp->linkList = links;
        links = nullptr;
        CastMember *m = &temp->member;
        if (r.hilite) m->flags |= kMemberHilite;
        // A member stream brought the thumbnail already; a member pasted
        // from its record finds it beside it, else it has none.
        if ((m->attrFlags & kAttrThumbnail) && m->thumbnail == nullptr) {
            std::vector<uint8_t> picture;
            KvlHandle thumbnail = KvlClipboardGet(kClipMemberThumbnail, &picture) && !picture.empty()
                                      ? KvlNewHandle(picture.size())
                                      : nullptr;
            if (thumbnail != nullptr) std::memcpy(KvlHandleData(thumbnail), picture.data(), picture.size());
            // The flag is dropped when no picture could be set, so that flag and thumbnail agree.
            if (thumbnail == nullptr || !SetMemberThumbnail(m, thumbnail)) m->attrFlags &= ~kAttrThumbnail;
            KvlDisposeHandle(thumbnail);
        }
        // Unlinked members have their media by now, and scripts count as loaded even when linked.
        // Other linked members stay unmarked.
        if (!linked || m->type == kMemberTypeScript) m->flags |= kMemberLoaded;
        auto read = HostProc<HostDataReadProc>(PlayerOfSession(session), HR_HOST_DATA_READ);
        // The parser has already refused sizes above INT32_MAX, so the conversion to a signed size
        // keeps its value.
        if (read != nullptr && r.hostDataSize != 0)
            m->hostData = read(r.hostData, static_cast<int32_t>(r.hostDataSize));
        if (StoreMemberFromTemp(context, session, ref, h, 1, 1)) {
            // The store has taken the temporary record, and clearing h keeps the clean-up below
            // from disposing of it.
            h = nullptr;
            result = 1;
        }
    }
    // Success and failure both end here. After a success h and links are already null; the cast's
    // use is given back last, once the store and the links no longer need it.
    DisposeMemberTemp(context, h);
    DisposeCastLinkList(&links);
    if (used != 0) ReleaseCastLib(session, used);
    return result;
}

// The style runs the clipboard holds beside its text, put on the new field's
// text. Runs that are missing or damaged leave the text in the field's
// default style, as a paste into a field does.
void ApplyClipboardStyles(ScorePlayer *context, CastMember *field) {
    if (field == nullptr || field->type != kMemberTypeField) return;
    TextLayout *layout = TextMemberDataOf(field)->layout;
    // Measured on the field as created, so the style runs are read against the text it really
    // holds. Empty text has nothing to style.
    const int32_t length = TextLength(layout);
    if (length <= 0) return;
    std::vector<uint8_t> block;
    std::vector<ClipboardStyleSpan> spans;
    if (!KvlClipboardGet(kKvlClipStyles, &block) || !ReadClipboardStyles(block.data(), block.size(), length, &spans))
        return;
    for (ClipboardStyleSpan &span : spans) {
        // No font pointer is passed on with a run; the layout receives the rest of the style with
        // a null one.
        span.style.font = nullptr;
        TextSetStyle(layout, &span.style, span.start, span.length);
    }
    // Done once after all runs are set, since a style can change the height of its lines.
    CacheFieldTextHeight(context, field);
}

// Plain text: a field member holding it, in the styles that came with it.
int32_t PasteText(ScorePlayer *context, EngineSession *session, uint32_t ref, const std::vector<uint8_t> &text) {
    // Allocated before the occupant is erased, so running out of memory leaves the old member in
    // place.
    KvlHandle h = KvlNewHandle(text.size());
    if (h == nullptr) return 0;
    if (!text.empty()) std::memcpy(KvlHandleData(h), text.data(), text.size());
    // The field takes the slot, as a pasted member does.
    if (CastMember *occupant = GetMemberByRef(session, ref); occupant != nullptr && occupant->type != kMemberTypeNone)
        EraseMember(context, session, ref);
    int32_t ok = CreateMember(context, session, ref, kMemberTypeField, nullptr, h, 0, 0, 0, nullptr);
    // Freed here whether or not the create worked: the text handle stays ours, unlike the media of
    // a sound or picture.
    KvlDisposeHandle(h);
    if (ok != 1) return 0;
    ApplyClipboardStyles(context, GetMemberByRef(session, ref));
    return 1;
}

// The slot for a member made from plain clipboard data: its occupant goes,
// as it does for a pasted member. False for a slot no member can take.
bool ClearSlotForPaste(ScorePlayer *context, EngineSession *session, uint32_t ref) {
    const int32_t n = MemberRefMember(ref);
    // Member numbers start at 1. A slot in range that is already empty is accepted as it stands.
    if (n < 1 || n > kMaxMemberNumber) return false;
    if (CastMember *occupant = GetMemberByRef(session, ref); occupant != nullptr && occupant->type != kMemberTypeNone)
        EraseMember(context, session, ref);
    return true;
}

// A plain sound: a new sound member of its samples, header and cue points,
// with the format code the clipboard gave. The create takes the media.
int32_t PasteSound(ScorePlayer *context, EngineSession *session, uint32_t ref, KvlSoundParts *parts) {
    // The header handle is made before the slot is cleared, so a failed allocation does not cost
    // the occupant. On these early returns the samples and cue points still belong to parts, and
    // the caller frees them.
    KvlHandle header = nullptr;
    if (parts->hasHeader) {
        header = KvlNewHandle(sizeof parts->header);
        if (header == nullptr) return 0;
        std::memcpy(KvlHandleData(header), &parts->header, sizeof parts->header);
    }
    if (!ClearSlotForPaste(context, session, ref)) {
        KvlDisposeHandle(header);
        return 0;
    }
    KvlHandle samples = parts->samples, cues = parts->cues;
    // Cleared before the create, which takes both handles; otherwise the caller's
    // KvlSoundPartsFree would free them again.
    parts->samples = parts->cues = nullptr;
    if (CreateMember(context, session, ref, kMemberTypeSound, nullptr, samples, 0, reinterpret_cast<intptr_t>(header),
                     reinterpret_cast<intptr_t>(cues), nullptr) != 1)
        return 0;
    CastMember *m = GetMemberByRef(session, ref);
    if (m == nullptr) return 0;
    StoreMemberMediaFormatCode(m, parts->formatCode);
    return 1;
}

// A plain picture: a new bitmap of its image, at the stage's depth (and on
// the movie's palette at 8 bits or less) as an imported image is.
int32_t PastePicture(ScorePlayer *context, EngineSession *session, uint32_t ref, KvlImage *image,
                     KvlColorTable *table) {
    // The image and its colours belong to this function from the moment it is called, so a slot
    // that cannot be used means disposing of both here.
    if (!ClearSlotForPaste(context, session, ref)) {
        KvlImageDispose(image);
        KvlColorTableDispose(table);
        return 0;
    }
    constexpr intptr_t kMatchStage = 1;
    // The create takes the image and its colours, also when it fails.
    return CreateMember(context, session, ref, kMemberTypeBitmap, nullptr, reinterpret_cast<KvlHandle>(image), 0,
                        reinterpret_cast<intptr_t>(table), kMatchStage, nullptr) == 1
               ? 1
               : 0;
}

// Plain clipboard data in the order they are tried: a sound, a picture, text.
// Data of a format that cannot be read counts as absent.
int32_t PastePlainData(ScorePlayer *context, EngineSession *session, uint32_t ref) {
    // Only data that cannot be read lets the next format have a turn. Once a sound or picture has
    // been unpacked, its paste decides the result, and a failure there does not fall back to text.
    std::vector<uint8_t> block;
    if (KvlClipboardGet(kKvlClipSound, &block)) {
        KvlSoundParts parts;
        if (KvlSoundUnpack(block.data(), block.size(), &parts) == 0 && parts.samples != nullptr) {
            const int32_t pasted = PasteSound(context, session, ref, &parts);
            KvlSoundPartsFree(&parts);
            return pasted;
        }
        KvlSoundPartsFree(&parts);
    }
    if (KvlClipboardGet(kKvlClipPicture, &block)) {
        KvlImage *image = nullptr;
        KvlColorTable *table = nullptr;
        // A read that reports success without an image counts as unreadable too. Whatever it did
        // leave behind is disposed of below before text is tried.
        if (ReadPictureImage(block.data(), block.size(), &image, &table) == 0 && image != nullptr)
            return PastePicture(context, session, ref, image, table);
        KvlImageDispose(image);
        KvlColorTableDispose(table);
    }
    if (KvlClipboardGet(kKvlClipText, &block)) return PasteText(context, session, ref, block);
    return 0;
}

} // namespace

// Reads the fields in the order WriteClipMemberRecord puts them. The spans in *out point into the
// given bytes and are not copied, so the block must outlive the record.
bool ParseClipMemberRecord(const uint8_t *bytes, size_t size, ClipMemberRecord *out) {
    if (bytes == nullptr || out == nullptr) return false;
    *out = ClipMemberRecord{};
    Reader in{bytes, size, 0};
    ClipMemberRecord &r = *out;
    if (!in.U32(&r.type) || !in.U32(&r.purgeList) || !in.U32(&r.linkKind) || !in.U32(&r.loaded) || !in.U32(&r.hilite))
        return false;
    // Turns down values the writer does not produce: a purge list above 3, or a loaded or hilite
    // word other than 0 and 1. Later code relies on this and casts the fields without testing them
    // again.
    if (r.type < 1 || r.type > static_cast<uint32_t>(kMemberTypeLast) || r.purgeList > 3 || r.loaded > 1 ||
        r.hilite > 1)
        return false;
    if (!in.Span(&r.typeRecord, &r.typeRecordSize) || !in.Span(&r.attrs, &r.attrsSize) || !in.U16(&r.castIndex))
        return false;
    if (in.Left() < 1) return false;
    size_t length = bytes[in.at++];
    // A length byte of 5 is used as it is. 255 means 255 or more, so the real length is the
    // distance to the first NUL, and a block without one is refused.
    if (length == 255) {
        const void *nul = std::memchr(bytes + in.at, 0, in.Left());
        if (nul == nullptr) return false;
        length = static_cast<size_t>(static_cast<const uint8_t *>(nul) - (bytes + in.at));
    }
    // The path, its NUL, and no path longer than this engine's paths.
    if (length >= sizeof r.castPath || in.Left() < length + 1 || bytes[in.at + length] != 0) return false;
    // A NUL inside the counted length is refused. With a count of 5 and the third byte NUL, the
    // path would be used as two characters while the cursor moved on by five.
    if (std::memchr(bytes + in.at, 0, length) != nullptr) return false;
    std::memcpy(r.castPath, bytes + in.at, length);
    r.castPath[length] = '\0';
    in.at += length + 1;
    if (!in.Span(&r.links, &r.linksSize) || !in.Span(&r.hostData, &r.hostDataSize)) return false;
    // The block must be used up exactly, so one stray byte at the end fails it. The size limit is
    // there because the host's read callback takes a signed 32-bit length.
    return in.Left() == 0 && r.hostDataSize <= INT32_MAX;
}

bool WriteClipMemberRecord(ScorePlayer *context, CastMember *member, std::vector<uint8_t> *out) {
    if (member == nullptr || out == nullptr || member->type == kMemberTypeNone) return false;
    out->clear();
    PutU32(out, static_cast<uint32_t>(member->type));
    // Values outside 0 to 3 are written as 0, since the parser would refuse the whole record for
    // them.
    PutU32(out, static_cast<uint32_t>(member->purgeList >= 0 && member->purgeList <= 3 ? member->purgeList : 0));
    PutU32(out, static_cast<uint32_t>(member->linkKind));
    PutU32(out, (member->flags & kMemberLoaded) ? 1 : 0);
    PutU32(out, (member->flags & kMemberHilite) ? 1 : 0);
    // The order of these calls is the format. The chain stops at the first failure, leaving an
    // incomplete block in *out that must not be used.
    return PutTypeRecord(context, member, out) && PutAttributes(member, out) &&
           PutCastReference(context, member, out) && PutHostData(member, out);
}

int32_t CopyMemberToClipboard(ScorePlayer *context, uint32_t ref) {
    EngineSession *session = MemberChanges()->playerSession(context);
    CastMember *member = GetMemberByRef(session, ref);
    if (member == nullptr || member->type == kMemberTypeNone) return 0;
    bool linked = IsMemberLinked(member) != 0;
    bool used = false;
    // A linked member is copied without being loaded. Any other is held in use until the end, so
    // its media stay available while the formats are written.
    if (!linked) {
        if (!UseMember(context, member)) return 0;
        used = true;
        // Looked up again, as loading may have moved the member in memory.
        member = GetMemberByRef(session, ref);
    }
    std::vector<uint8_t> record;
    // The record is complete before the clipboard is opened and emptied, so a member that cannot
    // be written leaves the previous contents alone.
    bool ok = member != nullptr && WriteClipMemberRecord(context, member, &record);
    // Kept apart from the branch below so that the clipboard is closed only if it was opened here.
    if (ok && !KvlClipboardOpen()) ok = false;
    else if (ok) {
        ok = KvlClipboardEmpty() && KvlClipboardPut(kClipMemberRecord, record.data(), record.size());
        // The type adds formats of its own; their absence fails nothing.
        if (ok) SendMemberOp(member, context, kMemberOpCopyToClipboard);
        if (ok) {
            KvlHandle thumbnail = CopyMemberThumbnail(member);
            if (thumbnail != nullptr)
                ok = KvlClipboardPut(kClipMemberThumbnail, KvlHandleData(thumbnail), KvlGetHandleSize(thumbnail));
            KvlDisposeHandle(thumbnail);
        }
        // Linked members and film loops get no stream, and PasteMemberRecord rebuilds them from
        // the record.
        if (ok && !linked && member->type != kMemberTypeFilmLoop) {
            MemberExportRequest request{};
            ok = WriteMemberToStream(ScorePlayerRecord(context), member, &request, 0) == kStreamOk &&
                 request.data != nullptr &&
                 KvlClipboardPut(kClipMemberStream, KvlHandleData(request.data), KvlGetHandleSize(request.data));
            KvlDisposeHandle(request.data);
        }
        KvlClipboardClose();
    }
    // Runs after a failure as well, to balance UseMember. The member is looked up once more
    // because the work above may have moved or removed it.
    if (used) {
        if (CastMember *again = GetMemberByRef(session, ref)) UnuseMember(again);
    }
    return ok ? 1 : 0;
}

int32_t PasteClipboardMembers(ScorePlayer *context, uint32_t ref) {
    EngineSession *session = MemberChanges()->playerSession(context);
    // The target library must exist before the clipboard is touched.
    if (session == nullptr || GetCastLib(session, MemberRefCastLib(ref)) == nullptr) return 0;
    // Opened once for the whole paste, so the separate reads of record, stream, thumbnail and
    // styles all see the same contents.
    if (!KvlClipboardOpen()) return 0;
    std::vector<uint8_t> block;
    int32_t result = 0;
    // When a member record is present it alone decides: a damaged one makes the paste fail rather
    // than fall back to plain data.
    if (KvlClipboardGet(kClipMemberRecord, &block)) {
        result = PasteMemberRecord(context, session, ref, block);
    } else {
        result = PastePlainData(context, session, ref);
    }
    KvlClipboardClose();
    return result;
}

// ---- exports ------------------------------------------------------------------------------

extern "C" int32_t ApiCopyMemberToClipboard(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    // A null player means the movie's own. Readiness is asked through the hooks, whose fallback
    // says no, so this returns 0 until the sprite unit has installed its own. The scope object
    // keeps the movie's context pushed until the return.
    if (movie == nullptr || movie->record == nullptr) return 0;
    ScorePlayer *p = player != nullptr ? player : movie->record->player;
    if (!MemberChanges()->playerReady(p)) return 0;
    MovieContextScope scope(movie);
    return CopyMemberToClipboard(p, ref);
}

extern "C" int32_t ApiPasteClipboardMembers(EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    if (movie == nullptr || movie->record == nullptr) return 0;
    ScorePlayer *p = player != nullptr ? player : movie->record->player;
    // Tested before the context is pushed, so a player that is not ready leaves both the context
    // and the clipboard untouched.
    if (!MemberChanges()->playerReady(p)) return 0;
    MovieContextScope scope(movie);
    return PasteClipboardMembers(p, ref);
}
