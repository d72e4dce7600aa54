/*
 * Answers the messages sent to four kinds of cast member: rich text, OLE objects, transitions and
 * digital video. Each kind has one handler that switches on the message's operation and works on
 * the member's type data slot, which it views as its own struct. What a handler does not treat
 * itself goes on to the default handler, for OLE to the bitmap handler, and for transitions that
 * are not built in to the Annex handler. Message arguments are plain integers that each operation
 * casts to streams, counts or result pointers, with a return of 1 for success and 0 for failure.
 * Type records are stored big-endian by pairs of read and write functions that must mirror each
 * other byte for byte. Video members also reach the sprites that show them through a global table
 * of hooks.
 */
#include "cast/media_members.h"

#include <cstring>

#include "cast/bitmap_member.h"
#include "cast/member_change_hooks.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/picture_data.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/colour_record.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/gfx.h"
#include "platform/stream.h"
#include "platform/video.h"

// The type data of a member is a fixed block of bytes that each kind casts to its own struct, so a
// struct that outgrew the block would write over the member's other fields.
static_assert(sizeof(RichTextTypeData) <= kMemberTypeDataBytes, "rich text type data fits the slot");
static_assert(kTransitionFieldsOffset + sizeof(TransitionFields) <= kMemberTypeDataBytes, "transition fields fit");
// A transition member can hold Annex data and transition fields at once; if they overlapped, the
// Annex handler would overwrite the number, flags and duration.
static_assert(sizeof(OpaqueTypeData) <= kTransitionFieldsOffset, "the Annex fields come first");
static_assert(sizeof(VideoTypeData) <= kMemberTypeDataBytes, "video type data fits the slot");

namespace {

// A rendered rich text image: its width, height and depth words, then the
// coverage rows the blitter draws through.
constexpr size_t kRichTextImageHeader = 6;

// The kProp values are compared with arg[0] of the get and set messages, so they must stay equal
// to the numbers that callers send.
enum : int32_t {
    kLinkKindNetwork = 4,
    kErrSaving = -450,
    kErrVideoUnsupported = -438,
    kErrVideoMissing = -437,
    kPropRect = 5,
    kPropPicture = 15,
    kPropLoop = 45,
    kPropDuration = 46,
    kPropText = 47,
    kPropScrollTop = 48,
    kPropBoxHeight = 49,
    kPropCentre = 58,
    kPropVideo70 = 70,
    kPropVideo71 = 71,
    kPropSound = 72,
    kPropTransitionNumber = 75,
    kPropChangeArea = 76,
    kPropChunkSize = 77,
    kPropBuiltin = 78,
    kPropVideoFlags = 84,
    kPropVideoTopByte = 86,
    kPropTrackCount = 87,
    kPropInfoValue = 88,
    kPropTrackOfFirst = 89,
    kPropTrackType = 90,
    kPropTrackStart = 91,
    kPropTrackStop = 92,
    kPropVideoObject = 93,
    kPropBackColour = 96,
    kPropForeColour = 106,
    kPropVideoInfo = 119,
    kRichTextSpriteType = 20,
    kVideoSpriteType = 19,
    kVideoLinkedFileKind = 11,
    kRichTextMediaCount = 3,
    kOleMediaCount = 2,
    kOleClipboardFormat = 1006,
    kLineStep = 12,
    kMaxTransitionMs = 32000,
    kMaxChunkSize = 128,
    kExportPicture = 2,
    kExportText = 6,
    kPictureFormatPlain = 2,
    kPictureFormatPicture = 6,
};

// Get and set messages carry their value record in arg[1]. It may be null, so each getter and
// setter tests the result before using it.
SnvMemberValue *ValueOf(MemberMessage *m) { return reinterpret_cast<SnvMemberValue *>(m->arg[1]); }

// ---- fixed-size records through the type-record ops ------------------------------------------

// Reads `n` bytes of record from the stream: the stored count (or, in a
// member stream, a u32 count first) must be at least n; a longer record's
// rest is skipped. 1 ok.
int32_t ReadRecordBytes(KvlStream *s, intptr_t count, int32_t type, uint8_t *out, size_t n, int64_t *rest) {
    // The length has to be settled before the record is read, because in a member stream the count
    // stands in front of the data.
    int64_t length = TypeRecordLength(s, count, type);
    if (length < 0 || static_cast<uint64_t>(length) < n) return 0;
    if (KvlStreamRead(s, out, n) != 0) return 0;
    // What lies beyond the n bytes is reported for a caller that hands it on: a length of 10 with
    // n = 6 gives a rest of 4, which the transition handler passes to the Annex handler as its
    // count.
    if (rest != nullptr) *rest = length - static_cast<int64_t>(n);
    return 1;
}

int32_t WriteRecordBytes(KvlStream *s, const uint8_t *bytes, size_t n, int32_t *outCount, intptr_t) {
    // The count is set before the stream is looked at, so a null stream serves as a question for
    // the size alone and still succeeds.
    if (outCount != nullptr) *outCount = static_cast<int32_t>(n);
    if (s == nullptr) return 1;
    return KvlStreamWrite(s, bytes, n) == 0 ? 1 : 0;
}

void ClearValue(SnvMemberValue *v) {
    if (v != nullptr) std::memset(v, 0, sizeof *v);
}

void Changed(MemberMessage *m, uint32_t flags) { MemberChanged(m->context, m->member, flags); }

// Packs red, green and blue as 0xRRGGBB and leaves out the fourth byte: {255, 128, 0, 1} becomes
// 0xFF8000.
uint32_t RgbWord(const uint8_t c[4]) {
    return static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[2];
}

// Sizes are compared first, so memcmp runs only over a length both handles have, and two handles
// of size 0 are equal without their data being touched.
bool HandlesEqual(KvlHandle a, KvlHandle b) {
    size_t n = KvlGetHandleSize(a);
    if (n != KvlGetHandleSize(b)) return false;
    return n == 0 || std::memcmp(KvlHandleData(a), KvlHandleData(b), n) == 0;
}

// ---- rich text --------------------------------------------------------------------------------

void FreeRichText(RichTextTypeData *d) {
    KvlDisposeHandle(d->rte0);
    KvlDisposeHandle(d->rte1);
    KvlDisposeHandle(d->rte2);
    // The slots must go back to null: LoadRichText takes a handle in any of them as a sign that
    // the media are already in memory, and a later free would dispose the same handle again.
    d->rte0 = d->rte1 = d->rte2 = nullptr;
}

// Gives the address of the slot, so that the caller can replace the handle in it. Null means the
// tag is not a rich text one, which the chunk operations use to pass the message to the default
// handler.
KvlHandle *RichTextSlot(RichTextTypeData *d, uint32_t tag) {
    switch (tag) {
    case kTagRTE0: return &d->rte0;
    case kTagRTE1: return &d->rte1;
    case kTagRTE2: return &d->rte2;
    default: return nullptr;
    }
}

// Takes the chunk's bytes as the tag's handle (op 6 and the load).
int32_t TakeRichTextBytes(CastMember *member, uint32_t tag, KvlHandle bytes) {
    // This function takes over the handle in bytes: on every path it is either put in the slot or
    // disposed, so the caller must not use or dispose it afterwards, even on failure.
    RichTextTypeData *d = RichTextDataOf(member);
    KvlHandle *slot = RichTextSlot(d, tag);
    if (slot == nullptr) {
        KvlDisposeHandle(bytes);
        return 1; // not one of ours: nothing to keep
    }
    // The image size describes the handle about to be thrown away. Clearing it first means that an
    // empty or refused chunk leaves a size of 0, for which RenderRichTextImage draws nothing.
    if (tag == kTagRTE2) d->f.imageWidth = d->f.imageHeight = d->f.imageDepth = 0;
    KvlDisposeHandle(*slot);
    *slot = nullptr;
    size_t n = KvlGetHandleSize(bytes);
    // An empty chunk is no error; the slot just stays null.
    if (n == 0) {
        KvlDisposeHandle(bytes);
        return 1;
    }
    if (tag == kTagRTE2) {
        int32_t w = 0, h = 0, depth = 0;
        // The rows are checked once here, before the handle is kept, because RenderRichTextImage
        // later passes it to the drawing code without looking at them again.
        if (!CheckRichTextImage(static_cast<const uint8_t *>(KvlHandleData(bytes)), n, &w, &h, &depth)) {
            KvlDisposeHandle(bytes);
            // The & 0 turns the result into 0 whatever the report returns, so one statement both
            // records the error and fails the operation.
            return ReportMemberError(member, kErrIllegalMember) & 0;
        }
        // The size comes from the image's own header, as the type record does not store it.
        d->f.imageWidth = w;
        d->f.imageHeight = h;
        d->f.imageDepth = depth;
    }
    *slot = bytes;
    return 1;
}

int32_t TakeRichTextChunk(MemberMessage *m) {
    CastMember *member = m->member;
    // The type is checked before RichTextDataOf, which casts the type data without asking what
    // kind of member it belongs to.
    if (member->type != kMemberTypeRichText) return ReportMemberError(member, kErrIllegalMember) & 0;
    auto *s = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    intptr_t count = m->arg[3];
    // Foreign tags are sorted out before the stream is touched, so the default handler finds it at
    // the position the caller left it.
    if (RichTextSlot(RichTextDataOf(member), tag) == nullptr) return DefaultMemberProc(m);
    if (s == nullptr || count < 0) return ReportMemberError(member, kErrIllegalMember) & 0;
    uint64_t size = KvlStreamSize(s), at = KvlStreamTell(s);
    // With the position known to be inside the stream, the subtraction cannot wrap. At position 90
    // of 100 bytes a count of 20 is refused, since only 10 are left, and this happens before any
    // memory is asked for.
    if (at > size || static_cast<uint64_t>(count) > size - at) return ReportMemberError(member, kErrIllegalMember) & 0;
    KvlHandle h = KvlNewHandle(static_cast<size_t>(count));
    if (h == nullptr) return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
    // With a count of 0 the read is skipped and the empty handle goes on to TakeRichTextBytes,
    // which then clears the slot.
    if (count > 0 && KvlStreamRead(s, KvlHandleData(h), static_cast<size_t>(count)) != 0) {
        KvlDisposeHandle(h);
        return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
    }
    return TakeRichTextBytes(member, tag, h);
}

int32_t ProduceRichTextChunk(MemberMessage *m) {
    CastMember *member = m->member;
    auto *s = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
    KvlHandle *slot = RichTextSlot(RichTextDataOf(member), tag);
    if (slot == nullptr) return DefaultMemberProc(m);
    size_t n = KvlGetHandleSize(*slot);
    // The size is reported even when nothing is written, so a caller can pass a null stream to
    // learn it; a missing or empty part succeeds with a count of 0.
    if (outCount != nullptr) *outCount = static_cast<int32_t>(n);
    if (s == nullptr || n == 0) return 1;
    if (KvlStreamWrite(s, KvlHandleData(*slot), n) != 0) {
        SetSessionError(member->session, kErrSaving);
        return 0;
    }
    return 1;
}

int32_t LoadRichText(CastMember *member) {
    RichTextTypeData *d = RichTextDataOf(member);
    // One handle is enough to count as loaded. The chunks are then not read again, so changed
    // handles are not replaced by the stored ones.
    if (d->rte0 != nullptr || d->rte1 != nullptr || d->rte2 != nullptr) return 1;
    for (uint32_t tag : {kTagRTE0, kTagRTE1, kTagRTE2}) {
        // The order of the tags therefore matters: without an RTE0 chunk, RTE1 and RTE2 are not
        // read even if they are there.
        if (FindMemberChunk(member, tag) < 0) break; // a missing chunk ends the reading
        uint32_t size = 0;
        KvlHandle h = nullptr;
        // Parts read in earlier rounds are freed as well. If one stayed behind, the next call
        // would take the half-read member for a loaded one.
        if (ReadMemberChunk(member, tag, &size, nullptr, &h) != 1) {
            KvlDisposeHandle(h);
            FreeRichText(d);
            return 0;
        }
        // The handle needs no disposal here, since TakeRichTextBytes has already disposed it on
        // failure.
        if (!TakeRichTextBytes(member, tag, h)) {
            FreeRichText(d);
            return 0;
        }
    }
    // This is also reached when no chunk was found at all, so a rich text member without media
    // counts as loaded and is not an error.
    member->flags |= kMemberLoaded;
    return 1;
}

// Replaces each handle in the record with a copy of it. The old handles are not disposed, so the
// record must be one whose handles are shared with another member that still owns them.
int32_t DuplicateRichText(RichTextTypeData *d) {
    KvlHandle *slots[3] = {&d->rte0, &d->rte1, &d->rte2};
    KvlHandle copies[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        if (*slots[i] == nullptr) continue;
        copies[i] = KvlDuplicateHandle(*slots[i]);
        // All copies are made before any slot changes. If one fails, the finished copies are
        // disposed and the slots are only set to null, because the handles in them belong to the
        // other member.
        if (copies[i] == nullptr) {
            for (KvlHandle c : copies) KvlDisposeHandle(c);
            d->rte0 = d->rte1 = d->rte2 = nullptr;
            return 0;
        }
    }
    for (int32_t i = 0; i < 3; ++i) *slots[i] = copies[i];
    return 1;
}

// Height of the text: rectangles are held in memory as left, top, right, bottom, so the default
// {0, 0, 360, 20} gives 20. ScrollRichText takes its limit from it.
int32_t RichTextTextRange(const RichTextTypeData *d) { return d->f.textRect[3] - d->f.textRect[1]; }

// The rendered text as picture data, in a new handle; null when there is
// no image or it cannot be written. Rendered at the depth of the stage.
KvlHandle RichTextPicture(ScorePlayer *context, CastMember *member) {
    // The player may have no record, no movie or no offscreen stage image; the depth of the main
    // screen then stands in for the stage's.
    MovieRecord *record = ScorePlayerRecord(context);
    const KvlImage *stage = record != nullptr && record->movie != nullptr ? record->movie->stage.offscreen : nullptr;
    KvlImage *image = RenderRichTextImage(member, stage != nullptr ? stage->depth : KvlMainScreenDepth());
    if (image == nullptr) return nullptr;
    std::vector<uint8_t> bytes;
    // A colour table is passed only for images of 8 bits or less, whose pixels are indexes into
    // one; deeper pixels carry their colour themselves.
    const int32_t written =
        WritePictureData(image, image->depth <= 8 && stage != nullptr ? stage->colorTable : nullptr, &bytes);
    // The image is released before the result is judged, so a failed write does not leak it.
    KvlImageDispose(image);
    if (written != 0) return nullptr;
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h != nullptr && !bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    return h;
}

// arg[0] is the kind wanted and arg[2] an optional request array, with the format in entry 0 and
// the resulting handle in entry 1. arg[1] takes a status back: 0 for done, 2 for a kind not
// offered, 3 for a format not offered.
int32_t ExportRichText(MemberMessage *m) {
    RichTextTypeData *d = RichTextDataOf(m->member);
    intptr_t kind = m->arg[0];
    auto *request = reinterpret_cast<intptr_t *>(m->arg[2]);
    intptr_t format = request != nullptr ? request[0] : 0;
    if (kind == kExportText) {
        if (format != 0) {
            m->arg[1] = 3;
            return 0;
        }
        size_t n = KvlGetHandleSize(d->rte1);
        // One byte more than the text leaves room for a terminating zero: 5 bytes of text make a
        // handle of 6, and no text makes a handle of 1 that holds just the zero.
        KvlHandle copy = KvlNewHandle(n + 1);
        if (copy == nullptr) return ReportMemberError(m->member, kErrOutOfMemory) & 0;
        if (n > 0) std::memcpy(KvlHandleData(copy), KvlHandleData(d->rte1), n);
        static_cast<uint8_t *>(KvlHandleData(copy))[n] = 0;
        // The new handle passes to the caller through the request. Without a request nobody could
        // dispose it, so that is done here.
        if (request != nullptr) request[1] = reinterpret_cast<intptr_t>(copy);
        else KvlDisposeHandle(copy);
        m->arg[1] = 0;
        return 1;
    }
    if (kind == kExportPicture) {
        if (format != kPictureFormatPlain && format != kPictureFormatPicture) {
            m->arg[1] = 3;
            return 0;
        }
        KvlHandle picture = RichTextPicture(m->context, m->member);
        if (picture == nullptr) return 0;
        if (request != nullptr) {
            request[1] = reinterpret_cast<intptr_t>(picture);
            request[2] = 1;
            request[3] = 0;
        } else {
            KvlDisposeHandle(picture);
        }
        m->arg[1] = 0;
        return 1;
    }
    m->arg[1] = 2;
    return 0;
}

// Reads one property into the caller's value record and leaves properties it does not know to the
// default handler. Values that are handles are made anew for each call.
int32_t RichTextGet(MemberMessage *m) {
    RichTextTypeData *d = RichTextDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    switch (m->arg[0]) {
    // The rectangle is that of the rendered image, not the stored text rectangle: left and top
    // stay 0 from the clearing, and right and bottom are its width and height.
    case kPropRect:
        ClearValue(v);
        v->word[2] = static_cast<SnvWord>(d->f.imageWidth);
        v->word[3] = static_cast<SnvWord>(d->f.imageHeight);
        return 1;
    case kPropText:
        ClearValue(v);
        if (d->rte1 != nullptr) {
            // A duplicate is given out, so that what the receiver does with the handle cannot
            // change or free the member's own text.
            KvlHandle copy = KvlDuplicateHandle(d->rte1);
            if (copy == nullptr) return 0;
            v->word[0] = reinterpret_cast<SnvWord>(copy);
            v->word[1] = static_cast<SnvWord>(KvlGetHandleSize(copy));
        } else {
            // A member without text answers with an empty handle instead of null, and its length
            // in word 1 stays 0 from the clearing. A caller can treat it like any other text.
            KvlHandle empty = KvlNewHandle(0);
            if (empty == nullptr) return 0;
            v->word[0] = reinterpret_cast<SnvWord>(empty);
        }
        return 1;
    case kPropScrollTop: v->word[0] = static_cast<SnvWord>(d->f.scrollTop); return 1;
    case kPropBoxHeight: v->word[0] = static_cast<SnvWord>(d->f.boxHeight); return 1;
    case kPropBackColour: v->word[0] = RgbWord(d->f.back); return 1;
    case kPropForeColour: v->word[0] = RgbWord(d->f.fore); return 1;
    case kPropPicture: {
        ClearValue(v);
        KvlHandle picture = RichTextPicture(m->context, m->member);
        if (picture == nullptr) return 0;
        v->word[0] = reinterpret_cast<SnvWord>(picture);
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
}

int32_t RichTextSet(MemberMessage *m) {
    RichTextTypeData *d = RichTextDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    switch (m->arg[0]) {
    case kPropScrollTop:
        // The value is stored as given; the limits set by the text height are applied in
        // ScrollRichText.
        d->f.scrollTop = static_cast<int32_t>(static_cast<intptr_t>(v->word[0]));
        Changed(m, kChangeAttributes);
        return 1;
    case kPropText: Changed(m, kChangeAttributes); return 1;
    default: return DefaultMemberProc(m);
    }
}

int32_t RichTextCompare(MemberMessage *m) {
    auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
    // A return of 0 means that no comparison was made. Members that differ return 1 and get their
    // 0 through the pointer in arg[1].
    if (other == nullptr || m->arg[1] == 0) return 0;
    // Both records are read as rich text without a look at the types, so the caller must pass a
    // second rich text member.
    RichTextTypeData *a = RichTextDataOf(m->member), *b = RichTextDataOf(other);
    // Field by field (the record has padding that a copy need not keep); the
    // image size follows from the image data, compared below.
    const RichTextFields &x = a->f, &y = b->f;
    bool fields = std::memcmp(x.textRect, y.textRect, sizeof x.textRect) == 0 &&
                  std::memcmp(x.secondRect, y.secondRect, sizeof x.secondRect) == 0 && x.antiAlias == y.antiAlias &&
                  x.boxKind == y.boxKind && std::memcmp(x.fore, y.fore, 4) == 0 &&
                  std::memcmp(x.back, y.back, 4) == 0 && x.scrollTop == y.scrollTop && x.threshold == y.threshold &&
                  x.boxHeight == y.boxHeight;
    // The handles come last because comparing their bytes costs the most; a single differing field
    // already settles the answer.
    bool same =
        fields && HandlesEqual(a->rte0, b->rte0) && HandlesEqual(a->rte1, b->rte1) && HandlesEqual(a->rte2, b->rte2);
    *reinterpret_cast<int32_t *>(m->arg[1]) = same ? 1 : 0;
    return 1;
}

// ---- transitions -------------------------------------------------------------------------------

int32_t ForwardToAnnex(MemberMessage *m) {
    // There may be no handler registered for the Annex type, in which case the default one
    // answers.
    MemberProc annex = MemberProcOfType(kMemberTypeAnnex);
    return annex != nullptr ? annex(m) : DefaultMemberProc(m);
}

// Properties outside this list clear the value and return 0; unlike the rich text getter, this one
// does not ask the default handler.
int32_t TransitionGet(MemberMessage *m) {
    TransitionFields *t = TransitionDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    switch (m->arg[0]) {
    case kPropDuration: v->word[0] = static_cast<SnvWord>(t->duration); return 1;
    case kPropTransitionNumber: v->word[0] = t->number; return 1;
    // The flag says the opposite of the property: with kTransitionWholeStage set, change area
    // reads as 0. TransitionSet turns it round in the same way.
    case kPropChangeArea: v->word[0] = (t->flags & kTransitionWholeStage) ? 0 : 1; return 1;
    case kPropChunkSize: v->word[0] = t->chunkSize; return 1;
    case kPropBuiltin: v->word[0] = (t->flags & kTransitionBuiltin) ? 1 : 0; return 1;
    default: ClearValue(v); return 0;
    }
}

int32_t TransitionSet(MemberMessage *m) {
    TransitionFields *t = TransitionDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    // The word is taken as signed so that negative input can be recognised by the limits below.
    auto x = static_cast<intptr_t>(v->word[0]);
    switch (m->arg[0]) {
    case kPropDuration:
        // Limited to 0 to 32000 before narrowing, which fits an int16_t: -5 becomes 0 and 40000
        // becomes 32000.
        t->duration = static_cast<int16_t>(x < 0 ? 0 : x > intptr_t{kMaxTransitionMs} ? intptr_t{kMaxTransitionMs} : x);
        break;
    case kPropTransitionNumber: t->number = static_cast<uint8_t>(x); break;
    case kPropChangeArea:
        if (x != 0) t->flags &= static_cast<uint8_t>(~kTransitionWholeStage);
        else t->flags |= kTransitionWholeStage;
        break;
    case kPropChunkSize:
        // Kept from 1 to 128, so a chunk size is never 0 after a set: 0 becomes 1 and 200 becomes
        // 128.
        t->chunkSize = static_cast<uint8_t>(x < 1 ? 1 : x > intptr_t{kMaxChunkSize} ? intptr_t{kMaxChunkSize} : x);
        break;
    // The built-in flag ends up here too. It can be read but not set, since it decides which
    // handler the member's messages go to. No change notice is sent.
    default: ClearValue(v); return 0;
    }
    Changed(m, kChangeAttributes);
    return 1;
}

// ---- video ------------------------------------------------------------------------------------

VideoMemberSpriteHooks g_videoHooks{};

// Null when no hook is installed or there is no player. The video belongs to the sprite, so
// callers must not close it.
KvlVideo *SpriteVideo(ScorePlayer *player, CastMember *member) {
    return g_videoHooks.spriteVideo != nullptr && player != nullptr ? g_videoHooks.spriteVideo(player, member)
                                                                    : nullptr;
}

MovieRecord *RecordOf(MemberMessage *m) { return ScorePlayerRecord(m->context); }

void SetVideoRect(VideoTypeData *d, const KvlRect &r) {
    d->rect[0] = static_cast<int16_t>(r.left);
    d->rect[1] = static_cast<int16_t>(r.top);
    d->rect[2] = static_cast<int16_t>(r.right);
    d->rect[3] = static_cast<int16_t>(r.bottom);
}

// Sets up a new video member, taking the size from the file when one is named. arg[2] is that
// file's specification and may be null.
int32_t VideoCreate(MemberMessage *m) {
    CastMember *member = m->member;
    VideoTypeData *d = VideoDataOf(member);
    m->arg[3] = 1; // always linked
    auto *spec = reinterpret_cast<const FileSpec *>(m->arg[2]);
    // This size stays when there is no file, when the file does not open or when it reports an
    // empty picture.
    SetVideoRect(d, KvlRect{0, 0, 160, 120});
    d->flags = 0;
    if (spec != nullptr && KvlFileSpecValid(spec)) {
        d->flags = kVideoFlagsNew;
        char path[sizeof spec->path + 1];
        KvlFileSpecPath(spec, path, sizeof path, sizeof path - 1);
        KvlVideo *video = nullptr;
        // A file that will not open does not stop the creation; the member just keeps the size set
        // above and its data size is left alone.
        if (KvlVideoOpen(path, 0, &video) == kKvlVideoOk) {
            KvlVideoInfo info{};
            if (KvlVideoGetInfo(video, &info) && !KvlRectEmpty(info.natural)) SetVideoRect(d, info.natural);
            // The size field has 32 bits with a sign, so larger files are held at the highest
            // value: 3 GB is recorded as 0x7FFFFFFF.
            d->dataSize = static_cast<int32_t>(KvlFileSize(spec) > 0x7FFFFFFF ? 0x7FFFFFFF : KvlFileSize(spec));
            // The file was opened only to be measured; playing and later queries open it again.
            KvlVideoClose(video);
        }
    }
    return DefaultMemberProc(m);
}

// The video answering a property: a sprite's, or the linked file opened for
// the query (closed by the caller when *opened is set).
KvlVideo *VideoForQuery(MemberMessage *m, bool *opened) {
    *opened = false;
    // A sprite's open video is preferred, which saves opening the file. As opened stays false, the
    // caller leaves the sprite's video running.
    if (KvlVideo *v = SpriteVideo(m->context, m->member)) return v;
    KvlVideo *video = nullptr;
    VideoTypeData *d = VideoDataOf(m->member);
    uint32_t saved = d->flags;
    // OpenMemberVideoFile passes the member's flags on to the video layer, so they are changed for
    // the length of that call to open the file for a query.
    d->flags = (d->flags | kVideoFlagDirect) & ~kVideoFlagQuery;
    int32_t r = OpenMemberVideoFile(RecordOf(m), m->member, &video, nullptr, 0);
    // Put back before the result is tested, so that the member keeps its own flags whether or not
    // the file opened.
    d->flags = saved;
    if (r != kKvlVideoOk) return nullptr;
    *opened = true;
    return video;
}

// Answers from the stored record where it can and opens a video only for durations and tracks. For
// the track properties word 0 is input as well as output, so the value must not be cleared before
// they run.
int32_t VideoGet(MemberMessage *m) {
    VideoTypeData *d = VideoDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    switch (m->arg[0]) {
    case kPropRect:
        ClearValue(v);
        // The detour through intptr_t keeps the sign, so a left edge of -10 is still -10 when the
        // word is read as signed.
        for (int32_t i = 0; i < 4; ++i) v->word[i] = static_cast<SnvWord>(static_cast<intptr_t>(d->rect[i]));
        return 1;
    case kPropLoop: v->word[0] = (d->flags & kVideoFlagLoop) ? 1 : 0; return 1;
    case kPropVideo70: v->word[0] = (d->flags & kVideoFlagBit0) ? 1 : 0; return 1;
    // This bit is stored the other way round: a set bit reads as 0. VideoSet sets it when the
    // given value is 0, so that a value read and written back changes nothing.
    case kPropVideo71: v->word[0] = (d->flags & kVideoFlagBit1) ? 0 : 1; return 1;
    case kPropSound: v->word[0] = (d->flags & kVideoFlagSound) ? 1 : 0; return 1;
    case kPropVideoFlags: v->word[0] = d->flags; return 1;
    case kPropVideoTopByte: v->word[0] = d->flags >> 24; return 1;
    case kPropCentre:
        // Half the width and height, measured from the rectangle's own corner: {10, 10, 170, 130}
        // gives 80 and 60.
        v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>((d->rect[2] - d->rect[0]) / 2));
        v->word[1] = static_cast<SnvWord>(static_cast<intptr_t>((d->rect[3] - d->rect[1]) / 2));
        return 1;
    // With no sprite showing the member the word is 0, and the call still succeeds.
    case kPropVideoObject: v->word[0] = reinterpret_cast<SnvWord>(SpriteVideo(m->context, m->member)); return 1;
    case kPropDuration:
    case kPropTrackCount:
    case kPropInfoValue:
    case kPropVideoInfo:
    case kPropTrackOfFirst:
    case kPropTrackType:
    case kPropTrackStart:
    case kPropTrackStop: {
        bool opened = false;
        KvlVideo *video = VideoForQuery(m, &opened);
        KvlVideoInfo info{};
        // A file that cannot be found, opened or asked fails the query here; the shared end below
        // then clears the value.
        int32_t ok = video != nullptr && KvlVideoGetInfo(video, &info) ? 1 : 0;
        if (ok) {
            int32_t out = 0;
            switch (m->arg[0]) {
            case kPropDuration: v->word[0] = info.durationMs; break;
            case kPropTrackCount: v->word[0] = static_cast<SnvWord>(info.trackCount); break;
            case kPropInfoValue: v->word[0] = static_cast<SnvWord>(info.firstTrack); break;
            case kPropVideoInfo: {
                // The handle holds the bytes of KvlVideoInfo as they lie in memory, so the
                // receiver has to read them with the same struct.
                KvlHandle h = KvlNewHandle(sizeof info);
                if (h == nullptr) {
                    ok = 0;
                    // This leaves only the inner switch; the closing and clearing below still run.
                    break;
                }
                std::memcpy(KvlHandleData(h), &info, sizeof info);
                v->word[0] = reinterpret_cast<SnvWord>(h);
                break;
            }
            // The first track's number is put in word 0, where the case below expects the number
            // of the track to ask about.
            case kPropTrackOfFirst: v->word[0] = static_cast<SnvWord>(info.firstTrack); [[fallthrough]];
            case kPropTrackType:
                // The caller names the track in word 0. Type, start and stop go to words 1, 2 and
                // 3, so successive queries can gather all three in one value without overwriting
                // each other.
                ok = KvlVideoTrackQuery(video, static_cast<int32_t>(v->word[0]), 1, &out) ? 1 : 0;
                v->word[1] = static_cast<SnvWord>(out);
                break;
            case kPropTrackStart:
                ok = KvlVideoTrackQuery(video, static_cast<int32_t>(v->word[0]), 2, &out) ? 1 : 0;
                v->word[2] = static_cast<SnvWord>(out);
                break;
            case kPropTrackStop:
                ok = KvlVideoTrackQuery(video, static_cast<int32_t>(v->word[0]), 3, &out) ? 1 : 0;
                v->word[3] = static_cast<SnvWord>(out);
                break;
            default: break;
            }
        }
        // Only a video opened for this query is closed; a sprite's video must keep playing.
        if (opened) KvlVideoClose(video);
        if (!ok) ClearValue(v);
        return ok;
    }
    default: ClearValue(v); return 0;
    }
}

// Changes the stored rectangle or flags, then lets the sprites' hook have the new flags or sends a
// change notice.
int32_t VideoSet(MemberMessage *m) {
    VideoTypeData *d = VideoDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    auto x = static_cast<intptr_t>(v->word[0]);
    auto bit = [&](uint32_t b, bool on) { d->flags = on ? d->flags | b : d->flags & ~b; };
    bool flagsOnly = true;
    switch (m->arg[0]) {
    case kPropRect:
        for (int32_t i = 0; i < 4; ++i) d->rect[i] = static_cast<int16_t>(static_cast<intptr_t>(v->word[i]));
        // The hook below passes on flags and nothing else, so a new rectangle has to go through
        // the general change notice.
        flagsOnly = false;
        break;
    case kPropLoop: bit(kVideoFlagLoop, x != 0); break;
    case kPropVideo70: bit(kVideoFlagBit0, x != 0); break;
    case kPropVideo71: bit(kVideoFlagBit1, x == 0); break;
    case kPropSound: bit(kVideoFlagSound, x != 0); break;
    // Replaces all 32 bits, including those that the properties above set one by one.
    case kPropVideoFlags: d->flags = static_cast<uint32_t>(x); break;
    // Only the top byte changes: flags of 0x12000005 with a value of 0x34 become 0x34000005. Bits
    // of the value above the lowest eight are dropped.
    case kPropVideoTopByte: d->flags = (d->flags & 0x00FFFFFFu) | (static_cast<uint32_t>(x) & 0xFF) << 24; break;
    default: {
        // Another property with a sprite showing the member: no change notice.
        if (SpriteVideo(m->context, m->member) != nullptr) return 0;
        ClearValue(v);
        return 0;
    }
    }
    // Stays 0 for a rectangle, without a player or without a hook. The change notice is left out
    // only when the hook answers that it has passed the flags on.
    int32_t told = 0;
    if (flagsOnly && g_videoHooks.passFlags != nullptr && m->context != nullptr)
        told = g_videoHooks.passFlags(m->context, m->member, d->flags, m->arg[0] == kPropVideoTopByte);
    if (told == 0) Changed(m, kChangeAttributes);
    return 1;
}

} // namespace

// ---- rich text ------------------------------------------------------------------------------

RichTextTypeData *RichTextDataOf(CastMember *member) { return reinterpret_cast<RichTextTypeData *>(member->typeData); }

// Gives a new member a 360 by 20 box with black text on white. The memset supplies the black as
// well as the zero scroll position.
void RichTextDefaults(RichTextFields *f) {
    std::memset(f, 0, sizeof *f);
    const int16_t rect[4] = {0, 0, 360, 20};
    std::memcpy(f->textRect, rect, sizeof rect);
    std::memcpy(f->secondRect, rect, sizeof rect);
    f->antiAlias = 1;
    f->boxKind = kRichTextBoxAdjust;
    f->threshold = 12;
    f->boxHeight = 20;
    f->fore[3] = 1;
    f->back[0] = f->back[1] = f->back[2] = 255;
    f->back[3] = 1;
    // These three match the box above but are not part of the stored record; loading an image
    // replaces them with the values from its header.
    f->imageWidth = 360;
    f->imageHeight = 20;
    f->imageDepth = 4;
}

// The size must match exactly here, so a caller with a longer stored record first cuts it to the
// record length, as ReadRecordBytes does.
bool ReadRichTextRecord(const uint8_t *p, size_t size, RichTextFields *f) {
    if (p == nullptr || f == nullptr || size != kRichTextRecordBytes) return false;
    // Starting from the present fields keeps those that the record does not hold, such as the
    // image size.
    RichTextFields out = *f;
    auto rect = [&](const uint8_t *at, int16_t r[4]) {
        // stored top, left, bottom, right
        r[1] = static_cast<int16_t>(ReadBigU16(at));
        r[0] = static_cast<int16_t>(ReadBigU16(at + 2));
        r[3] = static_cast<int16_t>(ReadBigU16(at + 4));
        r[2] = static_cast<int16_t>(ReadBigU16(at + 6));
    };
    rect(p, out.textRect);
    rect(p + 8, out.secondRect);
    out.antiAlias = p[16];
    out.boxKind = p[17];
    // The cast to int16_t restores the sign: a stored 0xFFFF is read as -1, not 65535.
    out.scrollTop = static_cast<int16_t>(ReadBigU16(p + 18));
    out.threshold = static_cast<int16_t>(ReadBigU16(p + 20));
    out.boxHeight = static_cast<int16_t>(ReadBigU16(p + 22));
    // The text colour has one byte for each part after a byte at 24 that is not read; the writer
    // puts 0 there.
    out.fore[0] = p[25];
    out.fore[1] = p[26];
    out.fore[2] = p[27];
    out.fore[3] = 1;
    // The background has two bytes for each part and only the high one is used: a stored 0x80FF is
    // read as 0x80.
    out.back[0] = p[28];
    out.back[1] = p[30];
    out.back[2] = p[32];
    out.back[3] = 1;
    *f = out;
    return true;
}

// Mirrors ReadRichTextRecord: rectangles go out as top, left, bottom, right, and a change to an
// offset here needs the same change there.
void WriteRichTextRecord(const RichTextFields &f, uint8_t out[kRichTextRecordBytes]) {
    auto rect = [&](uint8_t *at, const int16_t r[4]) {
        WriteBigU16(at, static_cast<uint16_t>(r[1]));
        WriteBigU16(at + 2, static_cast<uint16_t>(r[0]));
        WriteBigU16(at + 4, static_cast<uint16_t>(r[3]));
        WriteBigU16(at + 6, static_cast<uint16_t>(r[2]));
    };
    rect(out, f.textRect);
    rect(out + 8, f.secondRect);
    out[16] = f.antiAlias;
    out[17] = f.boxKind;
    WriteBigU16(out + 18, static_cast<uint16_t>(f.scrollTop));
    WriteBigU16(out + 20, static_cast<uint16_t>(f.threshold));
    WriteBigU16(out + 22, static_cast<uint16_t>(f.boxHeight));
    out[24] = 0;
    out[25] = f.fore[0];
    out[26] = f.fore[1];
    out[27] = f.fore[2];
    // Each part is written twice to fill its 16 bits, so 0x80 is stored as 0x8080 and 255 as
    // 0xFFFF. The reader takes the first byte and gets the same colour back.
    for (int32_t i = 0; i < 3; ++i) out[28 + 2 * i] = out[29 + 2 * i] = f.back[i];
}

// Walks through all rows of a rendered image without drawing, to prove that each one ends inside
// the data. The results are written only on success, and each pointer may be null.
bool CheckRichTextImage(const uint8_t *data, size_t size, int32_t *width, int32_t *height, int32_t *depth) {
    if (data == nullptr || size < kRichTextImageHeader) return false;
    // The header words are signed, so a stored 0x8000 or more turns negative and is refused below.
    int32_t w = static_cast<int16_t>(ReadBigU16(data));
    int32_t h = static_cast<int16_t>(ReadBigU16(data + 2));
    int32_t dp = static_cast<int16_t>(ReadBigU16(data + 4));
    if (w < 0 || h < 0) return false;
    // Every row is a run of codes ending in 0, 0 inside the chunk.
    size_t at = kRichTextImageHeader;
    for (int32_t row = 0; row < h; ++row) {
        for (;;) {
            // The data ended in the middle of a row. An image of height 0 does not get here and
            // passes with its header alone.
            if (at >= size) return false;
            uint8_t code = data[at];
            // Codes 0 and 15 are followed by one more byte. Only the pair 0, 0 ends a row; 0 with
            // another second byte is an ordinary code. The row 0 5 3 0 0 is read as a two-byte
            // code, a one-byte code and the end.
            if (code == 0 || code == 15) {
                if (size - at < 2) return false;
                uint8_t n = data[at + 1];
                at += 2;
                if (code == 0 && n == 0) break;
            } else if (code == 31) {
                // This code takes four bytes in all, and they must be there before the position
                // moves past them.
                if (size - at < 4) return false;
                at += 4;
            } else {
                at += 1;
            }
        }
    }
    if (width != nullptr) *width = w;
    if (height != nullptr) *height = h;
    if (depth != nullptr) *depth = dp;
    return true;
}

// Draws the member's text into a new image that the caller has to dispose. Null means there is
// nothing to draw or that a step failed; no partly drawn image is returned.
KvlImage *RenderRichTextImage(CastMember *member, int32_t depth) {
    if (member == nullptr || member->type != kMemberTypeRichText) return nullptr;
    RichTextTypeData *d = RichTextDataOf(member);
    if (d->rte2 == nullptr || d->f.imageWidth <= 0 || d->f.imageHeight <= 0) return nullptr;
    KvlImage *image = KvlImageNew(d->f.imageWidth, d->f.imageHeight, depth);
    if (image == nullptr) return nullptr;
    // The port is needed only to fill the background. It is disposed before the text is drawn,
    // while the image lives on.
    KvlPort *port = KvlPortNew(image);
    if (port == nullptr) {
        KvlImageDispose(image);
        return nullptr;
    }
    KvlRect all{0, 0, d->f.imageWidth, d->f.imageHeight};
    // The background goes first because the coverage rows are then drawn over it in the text
    // colour.
    KvlFillRect(port, all, RgbWord(d->f.back), KvlTransfer{});
    KvlPortDispose(port);
    ColourRecord colour{d->f.fore[0], d->f.fore[1], d->f.fore[2], 1};
    if (!MemberChanges()->drawCoverage(image, all, d->rte2, colour)) {
        KvlImageDispose(image);
        return nullptr;
    }
    return image;
}

// Moves the scroll position by lines (mode 0), by boxes (1), to an end (2) or to a given place
// (5). Direction 1 means up; modes 2 and 5 ignore the amount or the direction respectively.
int32_t ScrollRichText(CastMember *member, int32_t mode, int32_t direction, int32_t amount) {
    if (member == nullptr || member->type != kMemberTypeRichText) return 0;
    RichTextTypeData *d = RichTextDataOf(member);
    int32_t range = RichTextTextRange(d);
    // Held in 64 bits so that a large amount times the line step or box height does not overflow
    // before the limits are applied.
    int64_t top = d->f.scrollTop;
    bool up = direction == 1;
    switch (mode) {
    // A line is 12 units, so 3 lines up from 100 lead to 64.
    case 0: top += (up ? -1 : 1) * static_cast<int64_t>(amount) * kLineStep; break;
    case 1: {
        int64_t step = static_cast<int64_t>(amount) * d->f.boxHeight;
        // One unit less than full boxes, so that a strip of the old view stays visible: with a box
        // of 20, one step moves 19 and two move 39. A step of 1 is left alone, or it would not
        // move at all.
        if (step > 1) step -= 1;
        top += up ? -step : step;
        break;
    }
    case 2: top = up ? 0 : range - 1; break;
    case 5: top = amount; break;
    // Unknown modes succeed without moving anything or asking for a redraw.
    default: return 1;
    }
    // The last position still shows one unit of text: a height of 20 allows 0 to 19. With an empty
    // text rectangle the only position is 0.
    int64_t last = range - 1 > 0 ? range - 1 : 0;
    if (top > last) top = last;
    if (top < 0) top = 0;
    d->f.scrollTop = static_cast<int32_t>(top);
    // Scrolling changes only the view, so a redraw is asked for and not the attribute change that
    // setting the property announces.
    MemberChanged(nullptr, member, kChangeRedrawOnly);
    return 1;
}

// Entry point for all rich text messages; the functions above do the longer operations, and
// unknown ones go to the default handler.
int32_t RichTextMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    RichTextTypeData *d = RichTextDataOf(member);
    switch (m->op) {
    case kMemberOpCreate:
        RichTextDefaults(&d->f);
        // The slots are set to null without disposing, because at creation the type data does not
        // hold handles yet.
        d->rte0 = d->rte1 = d->rte2 = nullptr;
        return DefaultMemberProc(m);
    case kMemberOpErase: FreeRichText(d); return 1;
    case kMemberOpDuplicate: return DuplicateRichText(d);
    case kMemberOpLoad: return LoadRichText(member);
    case kMemberOpTakeChunk: return TakeRichTextChunk(m);
    case kMemberOpProduceChunk: return ProduceRichTextChunk(m);
    case kMemberOpUnload:
        FreeRichText(d);
        // Without this the member would still pass for loaded although its handles are gone.
        member->flags &= ~kMemberLoaded;
        return 1;
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        if (total != nullptr) {
            for (uint32_t tag : {kTagRTE0, kTagRTE1, kTagRTE2}) {
                KvlHandle h = *RichTextSlot(d, tag);
                // Both operations count handles in memory. For a part that is absent, the second
                // adds the size of its stored chunk, so it tells what the member would need once
                // loaded.
                if (h != nullptr || m->op == kMemberOpMemoryNow) {
                    *total += static_cast<int64_t>(KvlGetHandleSize(h));
                } else if (ChunkFile *file = MemberChunkFile(member)) {
                    if (FindMemberChunk(member, tag) >= 0) *total += ChunkSizeByTag(file, tag, member->ownerId);
                }
            }
        }
        // The default handler adds to the same total, so the sum built here must be left in place.
        return DefaultMemberProc(m);
    }
    case kMemberOpCopyToClipboard:
    case kMemberOpPasteFromClipboard: return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kRichTextSpriteType;
        return 1;
    case kMemberOpReadTypeRecord: {
        uint8_t bytes[kRichTextRecordBytes];
        int64_t rest = 0;
        // The buffer has exactly the record's size, which ReadRichTextRecord insists on; a longer
        // stored record still passes the length test.
        if (!ReadRecordBytes(reinterpret_cast<KvlStream *>(m->arg[0]), m->arg[2], member->type, bytes, sizeof bytes,
                             &rest) ||
            !ReadRichTextRecord(bytes, sizeof bytes, &d->f))
            return ReportMemberError(member, kErrIllegalMember) & 0;
        return 1;
    }
    case kMemberOpWriteTypeRecord: {
        uint8_t bytes[kRichTextRecordBytes];
        WriteRichTextRecord(d->f, bytes);
        return WriteRecordBytes(reinterpret_cast<KvlStream *>(m->arg[0]), bytes, sizeof bytes,
                                reinterpret_cast<int32_t *>(m->arg[1]), m->arg[2]);
    }
    case kMemberOpCountMediaTags:
        // Must stay equal to the number of tags listed in the next case.
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kRichTextMediaCount;
        return 1;
    case kMemberOpListMediaTags: {
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        for (uint32_t tag : {kTagRTE0, kTagRTE1, kTagRTE2})
            if (!AppendMediaTag(tags, count, tag)) return 0;
        return DefaultMemberProc(m);
    }
    case kMemberOpExportMedia: return ExportRichText(m);
    // The same status that ExportRichText gives for a kind it does not offer.
    case kMemberOpImportMedia: m->arg[1] = 2; return 0;
    case kMemberOpGetProperty: return RichTextGet(m);
    case kMemberOpSetProperty: return RichTextSet(m);
    case kMemberOpScroll:
        // Media that are not in memory are loaded first, and a failed load ends the request with
        // the position unchanged.
        if (!MemberMediaLoaded(member) && !LoadRichText(member)) return 0;
        return ScrollRichText(member, static_cast<int32_t>(m->arg[0]), static_cast<int32_t>(m->arg[1]),
                              static_cast<int32_t>(m->arg[2]));
    case kMemberOpCompareMedia: return RichTextCompare(m);
    default: return DefaultMemberProc(m);
    }
}

// ---- OLE --------------------------------------------------------------------------------------

KvlHandle *OleDataOf(CastMember *member) { return &BitmapDataOf(member)->oleData; }

// An OLE member is a bitmap member with one more handle, kept in the bitmap's type data. This
// handler looks after that handle and its chunk and leaves the picture to the bitmap handler.
int32_t OleMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    KvlHandle *ole = OleDataOf(member);
    auto asBitmap = [&]() {
        // CallMemberProc chooses the handler by the member's type, so the type is changed for the
        // call. Without that the message would come straight back here and recurse without end.
        member->type = kMemberTypeBitmap;
        int32_t r = CallMemberProc(m);
        // The type must be restored before anything else sees the member, whatever the bitmap
        // handler returned.
        member->type = kMemberTypeOle;
        return r;
    };
    switch (m->op) {
    case kMemberOpErase:
    case kMemberOpUnload: {
        // Disposed and set to null before the bitmap handler runs, since that handler works on the
        // same type data and must not meet a handle already freed.
        KvlDisposeHandle(*ole);
        *ole = nullptr;
        return asBitmap();
    }
    case kMemberOpTakeChunk: {
        if (static_cast<uint32_t>(m->arg[2]) != kTagOLED) return asBitmap();
        auto *s = reinterpret_cast<KvlStream *>(m->arg[1]);
        intptr_t count = m->arg[3];
        // A null stream gives 0 for both values, so it is not asked for its size or position
        // before the test below refuses it.
        uint64_t size = s != nullptr ? KvlStreamSize(s) : 0, at = s != nullptr ? KvlStreamTell(s) : 0;
        if (s == nullptr || count < 0 || at > size || static_cast<uint64_t>(count) > size - at)
            return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
        KvlHandle h = KvlNewHandle(static_cast<size_t>(count));
        // The bytes are read into a new handle and the old one goes only after success, so a
        // failed read leaves the member's data as they were.
        if (h == nullptr || (count > 0 && KvlStreamRead(s, KvlHandleData(h), static_cast<size_t>(count)) != 0)) {
            KvlDisposeHandle(h);
            return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
        }
        KvlDisposeHandle(*ole);
        *ole = h;
        return 1;
    }
    case kMemberOpProduceChunk: {
        if (static_cast<uint32_t>(m->arg[2]) != kTagOLED) return asBitmap();
        auto *s = reinterpret_cast<KvlStream *>(m->arg[1]);
        auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
        // Missing data are an error here, while the rich text counterpart succeeds with a count of
        // 0. The tag list below therefore names the OLE chunk only when there is something behind
        // it.
        if (*ole == nullptr) return ReportMemberError(member, kErrIllegalMember) & 0;
        size_t n = KvlGetHandleSize(*ole);
        if (outCount != nullptr) *outCount = static_cast<int32_t>(n);
        if (s != nullptr && n > 0 && KvlStreamWrite(s, KvlHandleData(*ole), n) != 0) {
            SetSessionError(member->session, kErrSaving);
            return 0;
        }
        return 1;
    }
    case kMemberOpLoad: {
        // The picture is loaded first and its result returned at the end, unless reading the OLE
        // chunk fails.
        int32_t r = asBitmap();
        // Data already in memory are kept, and a member without an OLE chunk loads without an
        // error.
        if (*OleDataOf(member) == nullptr && FindMemberChunk(member, kTagOLED) >= 0) {
            uint32_t size = 0;
            KvlHandle h = nullptr;
            if (ReadMemberChunk(member, kTagOLED, &size, nullptr, &h) != 1) {
                KvlDisposeHandle(h);
                return ReportMemberError(member, kErrOutOfMemoryLoading) & 0;
            }
            *OleDataOf(member) = h;
        }
        return r;
    }
    case kMemberOpCountMediaTags: {
        int32_t r = asBitmap();
        // Replaces the count that the bitmap handler has just written, as the OLE chunk comes on
        // top of the picture.
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kOleMediaCount;
        return r;
    }
    case kMemberOpListMediaTags: {
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        if (!AppendMediaTag(tags, count, kTagBITD)) return 0;
        bool hasEdiM = false;
        // The pointer is taken after the append above, because a handle that grows may move its
        // data; it is not used after the later append.
        const auto *list = static_cast<const uint8_t *>(KvlHandleData(tags));
        // Each tag takes 4 bytes. The loop stops at the count or at the end of the handle,
        // whichever comes first: a count of 3 in a handle of 8 bytes reads 2 tags.
        for (int32_t i = 0; i < *count && static_cast<size_t>(i + 1) * 4 <= KvlGetHandleSize(tags); ++i) {
            uint32_t listed = 0;
            std::memcpy(&listed, list + 4 * i, 4);
            if (listed == kTagEdiM) hasEdiM = true;
        }
        // OLE data is listed only when there is some to write.
        const bool hasOle = *ole != nullptr || FindMemberChunk(member, kTagOLED) >= 0;
        // A list that already holds the EdiM tag gets no OLE tag.
        if (!hasEdiM && hasOle && !AppendMediaTag(tags, count, kTagOLED)) return 0;
        return DefaultMemberProc(m);
    }
    case kMemberOpCompareMedia: {
        // The bitmap handler compares the images and the OLE data; a bitmap
        // is never equal to an OLE member.
        int32_t r = asBitmap();
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        auto *equal = reinterpret_cast<int32_t *>(m->arg[1]);
        // The type is checked after the bitmap handler has answered, because that handler was told
        // both members are bitmaps as far as this one is concerned.
        if (r == 1 && other != nullptr && equal != nullptr && other->type != kMemberTypeOle) *equal = 0;
        return r;
    }
    case kMemberOpImportMedia: return 1;
    default: return asBitmap();
    }
}

// ---- transitions -----------------------------------------------------------------------------

TransitionFields *TransitionDataOf(CastMember *member) {
    // The fields lie behind the Annex fields in the same slot, so both handlers can work on one
    // member.
    return reinterpret_cast<TransitionFields *>(member->typeData + kTransitionFieldsOffset);
}

// A longer record is accepted here, unlike in ReadRichTextRecord. Four single bytes are followed
// by the duration as a signed big-endian word.
bool ReadTransitionRecord(const uint8_t *p, size_t size, TransitionFields *f) {
    if (p == nullptr || f == nullptr || size < kTransitionRecordBytes) return false;
    f->reserved = p[0];
    f->chunkSize = p[1];
    f->number = p[2];
    f->flags = p[3];
    f->duration = static_cast<int16_t>(ReadBigU16(p + 4));
    return true;
}

void WriteTransitionRecord(const TransitionFields &f, uint8_t out[kTransitionRecordBytes]) {
    out[0] = f.reserved;
    out[1] = f.chunkSize;
    out[2] = f.number;
    out[3] = f.flags;
    WriteBigU16(out + 4, static_cast<uint16_t>(f.duration));
}

// Serves built-in transitions and, for all others, acts as a front to the Annex handler: it keeps
// the common fields itself and forwards the rest.
int32_t TransitionMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    TransitionFields *t = TransitionDataOf(member);
    // Taken before the switch. Creating and reading can change the flag, but both cases return by
    // themselves, so the value is not out of date where it is used.
    const bool builtin = (t->flags & kTransitionBuiltin) != 0;
    switch (m->op) {
    case kMemberOpCreate:
        // Clears the built-in flag as well, so a member handed to the Annex handler below stays
        // with it for later messages.
        std::memset(t, 0, sizeof *t);
        // The type asked for may be 0, the transition type's number or its symbol; all three mean
        // a built-in transition.
        if (m->arg[0] != 0 && m->arg[0] != kMemberTypeTransition &&
            m->arg[0] != MemberTypeSymbol(kMemberTypeTransition))
            return ForwardToAnnex(m); // an Annex transition type
        t->number = 1;
        t->flags = kTransitionWholeStage | kTransitionBuiltin;
        return DefaultMemberProc(m);
    case kMemberOpReadTypeRecord: {
        auto *s = reinterpret_cast<KvlStream *>(m->arg[0]);
        uint8_t bytes[kTransitionRecordBytes];
        int64_t rest = 0;
        // In a member stream the Annex record's own lengths end it; it is
        // handed on with its length as any stored record is.
        intptr_t count = m->arg[2];
        if (!ReadRecordBytes(s, count, member->type, bytes, sizeof bytes, &rest))
            return ReportMemberError(member, kErrIllegalMember) & 0;
        ReadTransitionRecord(bytes, sizeof bytes, t);
        // The flag just read decides, not the one taken on entry, which describes the member
        // before its record was known.
        if (t->flags & kTransitionBuiltin) return 1;
        // The Annex handler gets only what follows this record: of 20 stored bytes, 6 belong here
        // and it is told 14.
        m->arg[2] = static_cast<intptr_t>(rest);
        return ForwardToAnnex(m);
    }
    case kMemberOpWriteTypeRecord: {
        uint8_t bytes[kTransitionRecordBytes];
        WriteTransitionRecord(*t, bytes);
        auto *s = reinterpret_cast<KvlStream *>(m->arg[0]);
        auto *outCount = reinterpret_cast<int32_t *>(m->arg[1]);
        int32_t mine = 0;
        // This record goes first and the Annex one after it, the order in which they are read
        // back.
        if (!WriteRecordBytes(s, bytes, sizeof bytes, &mine, m->arg[2])) return 0;
        if (builtin) {
            if (outCount != nullptr) *outCount = mine;
            return 1;
        }
        int32_t annex = 0;
        // The Annex handler reports its count through the same argument, so it is given a local
        // variable for the time of the call.
        m->arg[1] = reinterpret_cast<intptr_t>(&annex);
        int32_t r = ForwardToAnnex(m);
        m->arg[1] = reinterpret_cast<intptr_t>(outCount);
        // The caller needs the length of both records together: 6 here and 14 from the Annex
        // handler make 20. This also holds for a null stream, where only the size is asked.
        if (outCount != nullptr) *outCount = mine + annex;
        return r;
    }
    // The common fields are read and set here for Annex transitions too, before anything is
    // forwarded.
    case kMemberOpGetProperty: return TransitionGet(m);
    case kMemberOpSetProperty: return TransitionSet(m);
    default: break;
    }
    if (!builtin) return ForwardToAnnex(m);
    // A built-in transition is fully described by its type record. It has no media to load, copy
    // or free, so these operations succeed without doing anything.
    switch (m->op) {
    case kMemberOpDuplicate:
    case kMemberOpLoad:
    case kMemberOpTakeChunk:
    case kMemberOpProduceChunk:
    case kMemberOpUnload:
    case kMemberOpMemoryNow:
    case kMemberOpCopyToClipboard:
    case kMemberOpPasteFromClipboard:
    case kMemberOpListMediaTags:
    case kMemberOpErase: return 1;
    case kMemberOpMemoryLoaded:
    case kMemberOpCountMediaTags:
        // Only the tag count is written. For the memory question arg[0] is a running total, which
        // must not be reset.
        if (m->arg[0] != 0 && m->op == kMemberOpCountMediaTags) *reinterpret_cast<int32_t *>(m->arg[0]) = 0;
        return 1;
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        if (other == nullptr || m->arg[1] == 0) return 0;
        const TransitionFields *o = TransitionDataOf(other);
        // Compared field by field, flags included, so a built-in transition does not equal one
        // from the Annex.
        bool same = o->reserved == t->reserved && o->chunkSize == t->chunkSize && o->number == t->number &&
                    o->flags == t->flags && o->duration == t->duration;
        *reinterpret_cast<int32_t *>(m->arg[1]) = same ? 1 : 0;
        return 1;
    }
    default: return DefaultMemberProc(m);
    }
}

// ---- digital video --------------------------------------------------------------------------

VideoTypeData *VideoDataOf(CastMember *member) { return reinterpret_cast<VideoTypeData *>(member->typeData); }

// Fills the rectangle and flags only. The data size is not stored in the record and is found when
// the file is opened.
bool ReadVideoRecord(const uint8_t *p, size_t size, VideoTypeData *d) {
    if (p == nullptr || d == nullptr || size < kVideoRecordBytes) return false;
    // stored top, left, bottom, right
    d->rect[1] = static_cast<int16_t>(ReadBigU16(p));
    d->rect[0] = static_cast<int16_t>(ReadBigU16(p + 2));
    d->rect[3] = static_cast<int16_t>(ReadBigU16(p + 4));
    d->rect[2] = static_cast<int16_t>(ReadBigU16(p + 6));
    d->flags = ReadBigU32(p + 8);
    return true;
}

// Writes the layout that ReadVideoRecord expects, with top before left and bottom before right.
void WriteVideoRecord(const VideoTypeData &d, uint8_t out[kVideoRecordBytes]) {
    WriteBigU16(out, static_cast<uint16_t>(d.rect[1]));
    WriteBigU16(out + 2, static_cast<uint16_t>(d.rect[0]));
    WriteBigU16(out + 4, static_cast<uint16_t>(d.rect[3]));
    WriteBigU16(out + 6, static_cast<uint16_t>(d.rect[2]));
    WriteBigU32(out + 8, d.flags);
}

// The table is copied, so the caller's struct need not outlive the call. Null empties it, and the
// tests before each use then skip the hooks.
void SetVideoMemberSpriteHooks(const VideoMemberSpriteHooks *hooks) {
    g_videoHooks = hooks != nullptr ? *hooks : VideoMemberSpriteHooks{};
}

// Finds and opens the file behind a video member. The path is filled in even when the opening
// fails, so that the caller can still name the file. On success the caller owns the video in out.
int32_t OpenMemberVideoFile(MovieRecord *movie, CastMember *member, KvlVideo **out, char *path, size_t pathSize) {
    // Both results are reset before anything can fail, so an early return leaves a null video and
    // an empty path.
    if (out != nullptr) *out = nullptr;
    if (path != nullptr && pathSize > 0) path[0] = 0;
    if (member == nullptr || out == nullptr) return kKvlVideoMissing;
    FileSpec spec{};
    int32_t found = movie != nullptr ? GetMemberLinkedFile(movie, member, &spec, 1)
                                     : GetMemberLinkedFile(nullptr, member, &spec, 0);
    char text[sizeof spec.path + 1];
    text[0] = 0;
    if (KvlFileSpecValid(&spec)) KvlFileSpecPath(&spec, text, sizeof text, sizeof text - 1);
    if (path != nullptr && pathSize > 0) {
        std::strncpy(path, text, pathSize - 1);
        // strncpy writes no terminating zero when it has to cut the path, so the last byte is set
        // here.
        path[pathSize - 1] = 0;
    }
    if (!found || text[0] == 0) return kKvlVideoMissing;
    VideoTypeData *d = VideoDataOf(member);
    // A video streamed from the network plays from the stream's local copy.
    const bool network = IsMemberLinked(member) && member->linkKind == kLinkKindNetwork;
    char cache[sizeof spec.path + 1];
    // Without a local copy the video counts as missing, although the path already given to the
    // caller is that of the link.
    if (network && !MemberStreamCachePath(member, cache, sizeof cache)) return kKvlVideoMissing;
    // The flags are those in the member at this moment; VideoForQuery relies on that when it
    // changes them around the call.
    int32_t r = KvlVideoOpen(network ? cache : text, d->flags, out);
    if (r == kKvlVideoOk) {
        FileSpec local{};
        if (network) KvlFileSpecSet(&local, SNV_LOCATION_LOCAL, cache);
        // The size is that of the file really opened, the local copy for a network link. Unknown
        // sizes below 0 become 0, and very large ones stop at 0x7FFFFFFF.
        int64_t n = KvlFileSize(network ? &local : &spec);
        d->dataSize = n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(n < 0 ? 0 : n);
    }
    return r;
}

// Entry point for all video messages. The pictures and sound stay in the linked file, so the
// operations on stored media have nothing to do and just succeed.
int32_t VideoMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    VideoTypeData *d = VideoDataOf(member);
    switch (m->op) {
    case kMemberOpCreate: return VideoCreate(m);
    case kMemberOpDuplicate:
    case kMemberOpLoad:
    case kMemberOpTakeChunk:
    case kMemberOpProduceChunk:
    case kMemberOpCopyToClipboard:
    case kMemberOpPasteFromClipboard: return 1;
    case kMemberOpUnload:
        // Unloading means that the sprites close the videos they hold open for this member;
        // without a player or a hook there is nothing to close.
        if (g_videoHooks.closeSprites != nullptr && m->context != nullptr)
            g_videoHooks.closeSprites(m->context, member);
        return 1;
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        // The question for the loaded size counts the file in any case, the question for the
        // present size only when the member is loaded.
        if (total != nullptr && (m->op == kMemberOpMemoryLoaded || MemberMediaLoaded(member))) *total += d->dataSize;
        return DefaultMemberProc(m);
    }
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kVideoLinkedFileKind;
        return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kVideoSpriteType;
        return 1;
    case kMemberOpReadTypeRecord: {
        uint8_t bytes[kVideoRecordBytes];
        // The length of any rest is not asked for, as nothing follows the video fields that
        // another handler would need.
        if (!ReadRecordBytes(reinterpret_cast<KvlStream *>(m->arg[0]), m->arg[2], member->type, bytes, sizeof bytes,
                             nullptr) ||
            !ReadVideoRecord(bytes, sizeof bytes, d))
            return ReportMemberError(member, kErrIllegalMember) & 0;
        return 1;
    }
    case kMemberOpWriteTypeRecord: {
        uint8_t bytes[kVideoRecordBytes];
        WriteVideoRecord(*d, bytes);
        return WriteRecordBytes(reinterpret_cast<KvlStream *>(m->arg[0]), bytes, sizeof bytes,
                                reinterpret_cast<int32_t *>(m->arg[1]), m->arg[2]);
    }
    case kMemberOpGetProperty: return VideoGet(m);
    case kMemberOpSetProperty: return VideoSet(m);
    default: return DefaultMemberProc(m);
    }
}
