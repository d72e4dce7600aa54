// The palette member (type 4, a colour table in its CLUT chunk) and picture
// member (type 5, a picture in its PICT chunk) handlers, and the colour
// tables of palette references.
#include <cstring>
#include <vector>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/member_change_hooks.h"
#include "cast/member_clip_formats.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/palette_data.h"
#include "cast/picture_data.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "platform/image_ops.h"
#include "platform/stream.h"

// Answers member messages for two member types that keep their media in one chunk.
// PaletteMemberProc and PictureMemberProc handle what differs by type and pass the rest to
// ChunkMediaOp, which works through a ChunkMedia record of callbacks and itself falls back to
// DefaultMemberProc. Bytes from a chunk, stream or the clipboard go through the record's `take`,
// which decodes them and hands the result to SetTable or SetPicture. On the way out WriteClut or
// WritePicture encodes them again. The member's type data owns the decoded table or picture, so
// replacing it frees the old one.
static_assert(sizeof(PaletteTypeData) <= kMemberTypeDataBytes, "palette type data fits the slot");
static_assert(sizeof(PictureTypeData) <= kMemberTypeDataBytes, "picture type data fits the slot");

namespace {

// Property numbers, matched against arg[0] of the get and set property ops.
constexpr int32_t kPropRect = 5;
constexpr int32_t kPropPicture = 15;
constexpr int32_t kPropColorTable = 44;
constexpr int32_t kPaletteLinkedFileKind = 3;
constexpr int32_t kPictureSpriteType = 11;
// Added as the loaded size of a palette whatever its number of colours, so the answer needs no
// read of the chunk.
constexpr int32_t kPaletteMemoryLoaded = 2060;

// What arg[0] of the media export and import ops points to. `data` carries a KvlHandle: export
// stores a new one there, import reads the bytes of the one given and leaves it undisposed.
struct MediaRequest {
    intptr_t kind, format, data, word4, word5;
};

// Null means either no entries or no memory; callers cannot tell the two apart. The new table
// belongs to the caller.
KvlColorTable *TableFromColors(const PaletteColors &c) {
    if (c.count < 1) return nullptr;
    KvlColorTable *t = KvlColorTableNew(c.count);
    if (t == nullptr) return nullptr;
    for (int32_t i = 0; i < c.count; ++i) t->entries[i] = {c.entries[i].red, c.entries[i].green, c.entries[i].blue};
    ++t->seed;
    return t;
}

// A null table gives a count of 0, which the loop and WriteClut take as no colours. The count is
// not capped here, so the table must have no more entries than PaletteColors has room for.
void ColorsFromTable(const KvlColorTable *t, PaletteColors *c) {
    c->count = t != nullptr ? t->count : 0;
    for (int32_t i = 0; i < c->count; ++i) c->entries[i] = {t->entries[i].red, t->entries[i].green, t->entries[i].blue};
}

// Palettes and pictures have no type record of their own; whatever a file
// holds there is kept byte for byte.
int32_t KeptRecord(MemberMessage *m) { return OpaqueMemberProc(m); }
// The field is cleared after the dispose so that a later drop or duplicate finds no record instead
// of a stale handle.
void DropRecord(CastMember *member) {
    KvlDisposeHandle(member->typeRecord);
    member->typeRecord = nullptr;
}
// Runs on the copy, whose slot still holds the source's handle. That handle is replaced without
// being disposed, because the source goes on using it. No record counts as success.
int32_t DuplicateRecord(CastMember *member) {
    if (member->typeRecord == nullptr) return 1;
    member->typeRecord = KvlDuplicateHandle(member->typeRecord);
    return member->typeRecord != nullptr ? 1 : 0;
}

// Records the error and gives 0, so a handler can report and refuse in one return statement.
int32_t Fail(CastMember *member, int32_t code) {
    ReportMemberError(member, code);
    return 0;
}

// Reads `count` bytes of the stream into a vector; false when they are not there.
bool ReadStreamBytes(KvlStream *stream, intptr_t count, std::vector<uint8_t> *out) {
    // A null stream or a negative count is refused before the count is cast to an unsigned type,
    // where -1 would become a huge size.
    if (stream == nullptr || count < 0) return false;
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // The position is checked first because `size - at` is unsigned and would wrap if the position
    // were past the end. With 100 bytes and the position at 90, a count of 10 passes and 11 is
    // refused.
    if (at > size || static_cast<uint64_t>(count) > size - at) return false;
    out->resize(static_cast<size_t>(count));
    // A count of 0 succeeds without touching the stream; otherwise KvlStreamRead must answer 0.
    return count == 0 || KvlStreamRead(stream, out->data(), out->size()) == 0;
}

// Having no such chunk is a success with `out` empty, so callers must test for emptiness
// themselves. False means the chunk exists but was not read, which includes a chunk that has not
// yet arrived (ReadMemberChunk answers 2).
bool ReadOwnChunk(CastMember *member, uint32_t tag, std::vector<uint8_t> *out) {
    out->clear();
    if (FindMemberChunk(member, tag) < 0) return true;
    uint32_t size = 0;
    KvlHandle h = nullptr;
    if (ReadMemberChunk(member, tag, &size, nullptr, &h) != 1) return false;
    if (h != nullptr) {
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        // The bytes are copied out because the handle is this function's to free, two lines
        // further on.
        out->assign(p, p + KvlGetHandleSize(h));
    }
    KvlDisposeHandle(h);
    return true;
}

// Null when the handle cannot be made. An empty vector skips the copy, since its data pointer may
// be null; the caller owns the result.
KvlHandle HandleOf(const std::vector<uint8_t> &bytes) {
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h != nullptr && !bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    return h;
}

// The palette and picture handlers keep their media in one chunk each and
// answer most ops on it alike; this is what differs between the two.
struct ChunkMedia {
    uint32_t tag;                  // the media chunk
    int32_t type;                  // the member type that keeps it
    uint32_t clip;                 // the clipboard format of its bytes
    bool emptyLoadsNothing;        // a member with no chunk stored loads as nothing (else the load fails)
    bool (*present)(CastMember *); // the media is in memory
    bool (*take)(CastMember *, const std::vector<uint8_t> &); // stored bytes to media: false when they hold none
    void (*drop)(CastMember *);                               // lets go of the media in memory
    bool (*duplicate)(CastMember *);                          // the media made the copy's own: false when it cannot be
    int32_t (*media)(MemberMessage *, bool import);           // the media export or import's result code
};

// The ops both handlers answer the same way; the rest go to the default
// handler.
int32_t ChunkMediaOp(MemberMessage *m, const ChunkMedia &media) {
    CastMember *member = m->member;
    switch (m->op) {
    // Media and record are both freed here, as the type data and typeRecord are the owners of
    // them.
    case kMemberOpErase:
        media.drop(member);
        DropRecord(member);
        return 1;
    case kMemberOpReadTypeRecord:
    case kMemberOpWriteTypeRecord: return KeptRecord(m);
    // The record is made the copy's own first, and the media only if that worked; the op succeeds
    // when both did.
    case kMemberOpDuplicate: return DuplicateRecord(member) && media.duplicate(member) ? 1 : 0;
    case kMemberOpLoad: {
        // Media already in memory is kept and only the flag is set. Reading the chunk again would
        // overwrite changes made since the load, such as a colour table set through a property.
        if (media.present(member)) {
            member->flags |= kMemberLoaded;
            return 1;
        }
        std::vector<uint8_t> bytes;
        if (!ReadOwnChunk(member, media.tag, &bytes)) return Fail(member, kErrOutOfMemoryLoading);
        // Only palettes take this exit: a palette without stored colours loads successfully, holds
        // no table and does not get kMemberLoaded. A palette chunk of 1 to 5 bytes is not empty
        // but yields no entries, so it fails at `take` below.
        if (bytes.empty() && media.emptyLoadsNothing) return 1;
        if (!media.take(member, bytes)) return Fail(member, kErrOutOfMemoryLoading);
        return 1;
    }
    // arg[1] is the stream, arg[2] the chunk tag and arg[3] the byte count. Bytes are read from
    // the stream's current position, and the old media is replaced only after they have been read
    // and decoded.
    case kMemberOpTakeChunk: {
        if (static_cast<uint32_t>(m->arg[2]) != media.tag) return DefaultMemberProc(m);
        if (member->type != media.type) return Fail(member, kErrIllegalMember);
        std::vector<uint8_t> bytes;
        if (!ReadStreamBytes(reinterpret_cast<KvlStream *>(m->arg[1]), m->arg[3], &bytes) || !media.take(member, bytes))
            return Fail(member, kErrOutOfMemoryLoading);
        return 1;
    }
    case kMemberOpUnload:
        media.drop(member);
        // Dropping the media leaves the flags alone, so the loaded flag has to be cleared
        // separately.
        member->flags &= ~kMemberLoaded;
        return 1;
    // Missing clipboard data and undecodable bytes both answer 0, with no error recorded on the
    // member.
    case kMemberOpPasteFromClipboard: {
        std::vector<uint8_t> bytes;
        return GetMemberClip(media.clip, &bytes) && media.take(member, bytes) ? 1 : 0;
    }
    case kMemberOpCountMediaTags:
        // The count matches the single tag that the list op appends; the two must stay in step.
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 1;
        return 1;
    case kMemberOpListMediaTags:
        return AppendMediaTag(reinterpret_cast<KvlHandle>(m->arg[1]), reinterpret_cast<int32_t *>(m->arg[0]),
                              media.tag);
    case kMemberOpExportMedia:
    case kMemberOpImportMedia: {
        // The callback's codes run the other way from a handler's answer: 0 is success there and
        // becomes 1 here. The exact code goes out through arg[1] when the sender gave a place for
        // it.
        int32_t rc = media.media(m, m->op == kMemberOpImportMedia);
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = rc;
        return rc == 0 ? 1 : 0;
    }
    default: return DefaultMemberProc(m);
    }
}

// Takes the chunk rules of ReadClut: 14 bytes give two entries and the last 2 bytes are ignored,
// while fewer than 6 bytes give no entries and so a null table.
KvlColorTable *TableFromClut(const uint8_t *data, size_t size) {
    PaletteColors c;
    ReadClut(data, size, &c);
    return TableFromColors(c);
}

// Takes ownership of `table` and disposes the one held before, so it must not be passed the table
// the member already has. Null empties the member but does not clear kMemberLoaded; the unload
// case does that itself.
void SetTable(CastMember *member, KvlColorTable *table) {
    PaletteTypeData *d = PaletteDataOf(member);
    KvlColorTableDispose(d->table);
    d->table = table;
    if (table != nullptr) member->flags |= kMemberLoaded;
}

// Answers 0 for success or a code: 6 for no request or no data, 2 for a wrong kind, 3 for a wrong
// format, 5 when the handle or table cannot be made. Formats 3 and 7 are treated alike.
int32_t PaletteMedia(MemberMessage *m, bool import) {
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    if (req == nullptr) return 6;
    if (req->kind != 3) return 2;
    if (req->format != 3 && req->format != 7) return 3;
    PaletteTypeData *d = PaletteDataOf(m->member);
    if (!import) {
        // Export works from memory only and does not load the member, unlike the picture export.
        if (d->table == nullptr) return 6;
        PaletteColors c;
        ColorsFromTable(d->table, &c);
        std::vector<uint8_t> bytes;
        WriteClut(c, &bytes);
        KvlHandle h = HandleOf(bytes);
        if (h == nullptr) return 5;
        // The new handle passes to the requester and is not kept or freed here.
        req->data = reinterpret_cast<intptr_t>(h);
        return 0;
    }
    auto h = reinterpret_cast<KvlHandle>(req->data);
    if (h == nullptr) return 6;
    KvlColorTable *t = TableFromClut(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h));
    // The new table is built before SetTable runs, so a failed import leaves the old colours in
    // place. Code 5 also covers data too short for one entry.
    if (t == nullptr) return 5;
    SetTable(m->member, t);
    MemberChanged(m->context, m->member, kChangeMedia);
    return 0;
}

const ChunkMedia kPaletteMedia{
    kTagCLUT,
    kMemberTypePalette,
    kClipPalette,
    true, // no colours stored: nothing to load
    [](CastMember *member) { return PaletteDataOf(member)->table != nullptr; },
    [](CastMember *member, const std::vector<uint8_t> &bytes) {
        KvlColorTable *t = TableFromClut(bytes.data(), bytes.size());
        if (t == nullptr) return false;
        SetTable(member, t);
        return true;
    },
    [](CastMember *member) { SetTable(member, nullptr); },
    [](CastMember *member) {
        // The copy's slot still points at the source's table. It is overwritten without a dispose,
        // since freeing it would take the table from the source.
        PaletteTypeData *d = PaletteDataOf(member);
        if (d->table == nullptr) return true;
        d->table = KvlColorTableDuplicate(d->table);
        return d->table != nullptr;
    },
    PaletteMedia,
};

} // namespace

// The type data is raw bytes in the slot, read as a different struct for each type. The caller
// must know the member's type; the asserts at the top make sure the structs fit.
PaletteTypeData *PaletteDataOf(CastMember *member) { return reinterpret_cast<PaletteTypeData *>(member->typeData); }
PictureTypeData *PictureDataOf(CastMember *member) { return reinterpret_cast<PictureTypeData *>(member->typeData); }

// A reference into the built-in cast, or one with a negative number, is answered by the built-in
// tables; `depth` matters only for those. Otherwise the member must be a palette and is loaded on
// demand. The result is null when there is no such palette or the load brings no table. A member's
// table stays owned by the member and is freed when its colours are replaced, so callers should
// not keep the pointer.
const KvlColorTable *PaletteRefColorTable(ScorePlayer *context, EngineSession *session, uint32_t ref, int32_t depth) {
    int32_t number = MemberRefMember(ref);
    if (MemberRefCastLib(ref) == kBuiltinPaletteCast || number < 0) return BuiltinPaletteTable(number, depth);
    CastMember *palette = GetMemberByRef(session, ref);
    if (palette == nullptr || palette->type != kMemberTypePalette) return nullptr;
    if (PaletteDataOf(palette)->table == nullptr) LoadMemberIfNeeded(context, palette);
    return PaletteDataOf(palette)->table;
}

int32_t PaletteMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    PaletteTypeData *d = PaletteDataOf(member);
    switch (m->op) {
    case kMemberOpCreate: {
        // A table given in arg[1] is taken over, not copied, so the sender must not free it
        // afterwards.
        auto *table = reinterpret_cast<KvlColorTable *>(m->arg[1]);
        if (table == nullptr && m->context != nullptr) {
            // The colours of the built-in palette as this movie shows them
            // (a 16-colour movie repeats its 16), always 256 entries.
            PaletteColors colours;
            if (!MemberChanges()->paletteColours(m->context, MakeMemberRef(kBuiltinPaletteCast, -102), &colours) ||
                colours.count < 1)
                return 0;
            KvlColour entries[256];
            for (int32_t i = 0; i < 256; ++i) {
                // With 16 colours, entry 16 takes colour 0 again and entry 17 colour 1. The count
                // was checked to be at least 1 above, since the remainder by 0 is undefined.
                const BitmapRGB16 &c = colours.entries[i % colours.count];
                entries[i] = {c.red, c.green, c.blue};
            }
            table = KvlColorTableNew(256);
            if (table == nullptr) return 0;
            KvlColorTableSetEntries(table, entries, 256);
        }
        SetTable(member, table);
        // Needed for the case of no table and no context, where SetTable gets null and leaves the
        // flag unset.
        member->flags |= kMemberLoaded;
        return 1;
    }
    // arg[1] is the stream, arg[2] the tag and arg[3] an optional place for the size.
    case kMemberOpProduceChunk: {
        if (static_cast<uint32_t>(m->arg[2]) != kTagCLUT) return DefaultMemberProc(m);
        if (member->type != kMemberTypePalette) return Fail(member, kErrIllegalMember);
        std::vector<uint8_t> bytes;
        if (d->table == nullptr) {
            // Not in memory: the stored chunk goes out as it is (none: nothing to write).
            if (!ReadOwnChunk(member, kTagCLUT, &bytes)) return Fail(member, kErrOutOfMemorySaving);
        } else {
            PaletteColors c;
            ColorsFromTable(d->table, &c);
            WriteClut(c, &bytes);
        }
        // The size is given even without a stream, so a sender can measure the chunk without
        // writing it. A table of 256 colours gives 1536 bytes.
        if (m->arg[3] != 0) *reinterpret_cast<int32_t *>(m->arg[3]) = static_cast<int32_t>(bytes.size());
        auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
        if (stream != nullptr && KvlStreamWrite(stream, bytes.data(), bytes.size()) != 0)
            return Fail(member, kErrOutOfMemorySaving);
        return 1;
    }
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        // Adds to the sender's running total instead of setting it, and then lets the default
        // handler see the message too.
        if (total != nullptr)
            *total += m->op == kMemberOpMemoryLoaded ? kPaletteMemoryLoaded
                                                     : (d->table != nullptr ? int64_t(sizeof(KvlColorTable)) : 0);
        return DefaultMemberProc(m);
    }
    case kMemberOpCopyToClipboard: {
        if (d->table == nullptr) LoadMemberIfNeeded(m->context, member);
        if (d->table == nullptr) return 0;
        PaletteColors c;
        ColorsFromTable(d->table, &c);
        std::vector<uint8_t> bytes;
        WriteClut(c, &bytes);
        return PutMemberClip(kClipPalette, bytes) ? 1 : 0;
    }
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kPaletteLinkedFileKind;
        return 1;
    case kMemberOpGetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (m->arg[0] != kPropColorTable || v == nullptr) return DefaultMemberProc(m);
        if (d->table == nullptr) LoadMemberIfNeeded(m->context, member);
        // This is the member's own table, not a copy. It stops being valid when the table is
        // replaced or the member unloaded.
        v->word[0] = reinterpret_cast<SnvWord>(d->table);
        return d->table != nullptr ? 1 : 0;
    }
    case kMemberOpSetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (m->arg[0] != kPropColorTable || v == nullptr) return DefaultMemberProc(m);
        auto *given = reinterpret_cast<const KvlColorTable *>(v->word[0]);
        if (given == nullptr) return 0;
        // The copy is made before SetTable disposes the old table, so it is fine to pass back the
        // very table that the get op handed out. The caller keeps its own.
        KvlColorTable *t = KvlColorTableDuplicate(given);
        if (t == nullptr) return 0;
        SetTable(member, t);
        // Both notices go out after the new table is in place, so whoever answers them finds the
        // new colours.
        MemberChanges()->paletteChanged(m->context, member);
        MemberChanged(m->context, member, kChangeMedia);
        return 1;
    }
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        auto *equal = reinterpret_cast<int32_t *>(m->arg[1]);
        if (other == nullptr || equal == nullptr) return 0;
        // Only tables in memory are compared and nothing is loaded: two members without a table
        // are equal, one with and one without are not. The other member's type is not checked, so
        // it must be a palette as well.
        const KvlColorTable *a = d->table, *b = PaletteDataOf(other)->table;
        *equal = (a == nullptr && b == nullptr) ||
                         (a != nullptr && b != nullptr && a->count == b->count && KvlColorTablesEqual(a, b, a->count))
                     ? 1
                     : 0;
        return 1;
    }
    default: return ChunkMediaOp(m, kPaletteMedia);
    }
}

// ---- pictures -----------------------------------------------------------------------------------

namespace {

// The picture counterpart of SetTable, with the same rules: it takes ownership, frees the old
// picture and leaves kMemberLoaded set when given null.
void SetPicture(CastMember *member, PictureData *picture) {
    PictureTypeData *d = PictureDataOf(member);
    DisposePictureData(d->picture);
    d->picture = picture;
    if (picture != nullptr) member->flags |= kMemberLoaded;
}

// Uses the same result codes as PaletteMedia, except that 5 does not occur: a handle that cannot
// be made gives 6, and bytes that do not decode give 3.
int32_t PictureMedia(MemberMessage *m, bool import) {
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    if (req == nullptr) return 6;
    if (req->kind != 2) return 2;
    PictureTypeData *d = PictureDataOf(m->member);
    if (!import) {
        // Export accepts formats 2 and 6 and writes the same bytes for both; import further down
        // takes 2 only.
        if (req->format != 2 && req->format != 6) return 3;
        std::vector<uint8_t> bytes;
        if (d->picture == nullptr) LoadMemberIfNeeded(m->context, m->member);
        if (d->picture == nullptr || WritePicture(d->picture, &bytes) != 0) return 6;
        KvlHandle h = HandleOf(bytes);
        if (h == nullptr) return 6;
        req->data = reinterpret_cast<intptr_t>(h);
        return 0;
    }
    if (req->format != 2) return 3;
    auto h = reinterpret_cast<KvlHandle>(req->data);
    if (h == nullptr) return 6;
    PictureData *p = nullptr;
    // Decoding goes into a separate picture first, so bad data leaves the member's present picture
    // untouched.
    if (ReadPictureData(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &p) != 0) return 3;
    SetPicture(m->member, p);
    MemberChanged(m->context, m->member, kChangeMedia);
    return 0;
}

// Unlike palettes, an empty chunk does not end the load early; its zero bytes go on to `take`, and
// the load fails if they are refused there.
const ChunkMedia kPictureMedia{
    kTagPICT,
    kMemberTypePicture,
    kKvlClipPicture,
    false,
    [](CastMember *member) { return PictureDataOf(member)->picture != nullptr; },
    [](CastMember *member, const std::vector<uint8_t> &bytes) {
        PictureData *p = nullptr;
        if (ReadPictureData(bytes.data(), bytes.size(), &p) != 0) return false;
        SetPicture(member, p);
        return true;
    },
    [](CastMember *member) { SetPicture(member, nullptr); },
    [](CastMember *member) {
        PictureTypeData *d = PictureDataOf(member);
        if (d->picture == nullptr) return true;
        // As with palettes, the pointer replaced here is the source's and must not be disposed.
        d->picture = DuplicatePictureData(d->picture);
        return d->picture != nullptr;
    },
    PictureMedia,
};

} // namespace

int32_t PictureMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    PictureTypeData *d = PictureDataOf(member);
    switch (m->op) {
    case kMemberOpCreate:
        // The member takes over the picture in arg[1]; with null there it starts without one but
        // is still flagged loaded below.
        SetPicture(member, reinterpret_cast<PictureData *>(m->arg[1]));
        member->flags |= kMemberLoaded;
        return 1;
    case kMemberOpProduceChunk: {
        if (static_cast<uint32_t>(m->arg[2]) != kTagPICT) return DefaultMemberProc(m);
        if (member->type != kMemberTypePicture) return Fail(member, kErrIllegalMember);
        std::vector<uint8_t> bytes;
        // The chunk is encoded afresh from the decoded picture, and a failed encoding stops the op
        // before a size is reported or anything is written.
        if (d->picture != nullptr && WritePicture(d->picture, &bytes) != 0) return Fail(member, kErrOutOfMemoryLoading);
        if (m->arg[3] != 0) *reinterpret_cast<int32_t *>(m->arg[3]) = static_cast<int32_t>(bytes.size());
        auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
        if (stream != nullptr && !bytes.empty() && KvlStreamWrite(stream, bytes.data(), bytes.size()) != 0)
            return Fail(member, kErrOutOfMemoryLoading);
        return 1;
    }
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        if (total != nullptr) {
            if (m->op == kMemberOpMemoryNow) {
                *total += PictureDataBytes(d->picture);
            } else if (ChunkFile *file = MemberChunkFile(member);
                       file != nullptr && FindMemberChunk(member, kTagPICT) >= 0) {
                uint32_t size = 0;
                KvlHandle h = nullptr;
                // The whole chunk is read just to learn its size, and the handle is freed at once.
                // Only a finished read adds to the total; a chunk that failed or has not yet
                // arrived adds nothing.
                if (ReadMemberChunk(member, kTagPICT, &size, nullptr, &h) == 1) *total += size;
                KvlDisposeHandle(h);
            }
        }
        return DefaultMemberProc(m);
    }
    case kMemberOpCopyToClipboard: {
        if (d->picture == nullptr) LoadMemberIfNeeded(m->context, member);
        std::vector<uint8_t> bytes;
        if (d->picture == nullptr || WritePicture(d->picture, &bytes) != 0) return 0;
        return PutMemberClip(kKvlClipPicture, bytes) ? 1 : 0;
    }
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kPictureSpriteType;
        return 1;
    case kMemberOpGetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (v == nullptr) return 0;
        if (m->arg[0] == kPropRect) {
            // The rectangle comes from the decoded picture, so it may need a load. If that brings
            // no picture, the answer is still 1, with four zeros in the order left, top, right,
            // bottom.
            if (d->picture == nullptr) LoadMemberIfNeeded(m->context, member);
            const PictureData *p = d->picture;
            v->word[0] = static_cast<SnvWord>(static_cast<intptr_t>(p ? p->left : 0));
            v->word[1] = static_cast<SnvWord>(static_cast<intptr_t>(p ? p->top : 0));
            v->word[2] = static_cast<SnvWord>(static_cast<intptr_t>(p ? p->right : 0));
            v->word[3] = static_cast<SnvWord>(static_cast<intptr_t>(p ? p->bottom : 0));
            return 1;
        }
        if (m->arg[0] == kPropPicture) {
            // The property reuses the media export with a request of its own, kind 2 and format 2.
            // The message is copied so that arg[0] can point at that request without changing the
            // sender's message.
            MediaRequest req{2, 2, 0, 0, 0};
            MemberMessage e = *m;
            e.arg[0] = reinterpret_cast<intptr_t>(&req);
            UseMember(m->context, member);
            int32_t rc = PictureMedia(&e, false);
            // Ends the use begun before the export, and comes before the test of `rc` so that a
            // failed export ends it too.
            UnuseMember(member);
            if (rc != 0) return 0;
            // A newly made handle with the encoded picture, not the member's own data; the
            // receiver has to free it.
            v->word[0] = static_cast<SnvWord>(req.data);
            return 1;
        }
        return DefaultMemberProc(m);
    }
    case kMemberOpSetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (m->arg[0] != kPropPicture || v == nullptr) return DefaultMemberProc(m);
        // The handle's bytes are decoded into a new picture, and the handle itself is neither kept
        // nor freed. A null handle or undecodable bytes answer 0 and leave the old picture in
        // place.
        auto h = reinterpret_cast<KvlHandle>(v->word[0]);
        PictureData *p = nullptr;
        if (h == nullptr ||
            ReadPictureData(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h), &p) != 0)
            return 0;
        SetPicture(member, p);
        MemberChanged(m->context, member, kChangeMedia);
        return 1;
    }
    // Compares the pictures held in memory without loading either side. The other member must be a
    // picture member, since its type data is read as one unchecked.
    case kMemberOpCompareMedia: {
        auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
        auto *equal = reinterpret_cast<int32_t *>(m->arg[1]);
        if (other == nullptr || equal == nullptr) return 0;
        *equal = PicturesEqual(d->picture, PictureDataOf(other)->picture) ? 1 : 0;
        return 1;
    }
    default: return ChunkMediaOp(m, kPictureMedia);
    }
}
