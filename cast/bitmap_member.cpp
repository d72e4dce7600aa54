// The bitmap member handler: installing, loading, storing and comparing
// images, the type record, the palette reference and the bitmap properties.
#include "cast/bitmap_member.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cast/bitmap_data.h"
#include "cast/cast_links.h"
#include "cast/media_format.h"
#include "cast/media_members.h"
#include "cast/member_clip_formats.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/palette_data.h"
#include "cast/picture_data.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"
#include "parlo/values/value.h"

#include "platform/file_kinds.h"
#include "platform/filespec.h"
#include "platform/gfx.h"
#include "platform/image_import.h"
#include "platform/image_ops.h"
#include "platform/stream.h"

// Answers the messages sent to a bitmap cast member: BitmapMemberProc picks the operation, and the
// helpers work on one BitmapTypeData laid directly over the member's typeData bytes, which is why
// it must fit there. Pixels come from an installed image, a stored chunk, a linked file, a picture
// or the clipboard. An image that brings its own colour table has it matched to a palette, so that
// a reference can replace the table. The matte and mask are derived from the pixels and made on
// demand, so code that replaces the image drops them first. DropImage also clears the loaded flag,
// so it has to run before that flag is set.
static_assert(sizeof(BitmapTypeData) <= kMemberTypeDataBytes, "bitmap type data fits the member's slot");

namespace {

constexpr int32_t kErrDamagedMedia = -118;
constexpr int32_t kExportPictureKind = 2;
constexpr int32_t kExportMediaKind = 1;
constexpr int32_t kPictureFormat = 6;
constexpr int32_t kBitmapLinkedFileKind = 2;
constexpr int32_t kBitmapSpriteType = 1;

// These numbers arrive in arg[0] of the get and set messages. The rect, the colour table and the
// depth have no case in SetProperty, so setting them goes to the default handler.
enum : int32_t {
    kPropRect = 5,
    kPropPicture = 15,
    kPropCompression = 31,
    kPropQuality = 32,
    kPropColorTable = 44,
    kPropImage = 57,
    kPropRegPoint = 58,
    kPropCentred = 59,
    kPropStoredPoint = 60,
    kPropDepth = 61,
    kPropPalette = 62,
    kPropFlags = 63,
    kPropMatteThreshold = 64,
};

// The six flag bits property 63 hands over, in word order.
constexpr uint8_t kFlagWords[6] = {0x01, 0x02, 0x04, 0x08, 0x10, 0x80};

int32_t Width(const BitmapTypeData *d) { return d->right - d->left; }
int32_t Height(const BitmapTypeData *d) { return d->bottom - d->top; }

MovieRecord *RecordOf(ScorePlayer *context) { return ScorePlayerRecord(context); }

// A 24-bit screen counts as 32, since 24 is not among the depths a bitmap is stored at.
int32_t StageDepth() {
    int32_t depth = KvlMainScreenDepth();
    return depth == 24 ? 32 : depth;
}

// Cast and member both zero in the movie's config mean that no palette was chosen. The system
// palette then stands in, as it does when there is no movie record.
uint32_t MoviePaletteRef(ScorePlayer *context) {
    MovieRecord *record = RecordOf(context);
    if (record != nullptr && (record->config.paletteCast != 0 || record->config.paletteMember != 0))
        return GetMovieDefaultPalette(record);
    return MakeMemberRef(kBuiltinPaletteCast, KvlSystemPaletteNumber());
}

// What a matte or mask holds: its rects.
int64_t RegionBytes(const KvlRegion *region) {
    if (region == nullptr) return 0;
    const KvlRect *rects = nullptr;
    return int64_t{KvlRegionRects(region, &rects)} * int64_t(sizeof(KvlRect));
}

// The pointer must go back to null, because MakeMatte builds a matte only when none is held.
void DropMatte(BitmapTypeData *d) {
    KvlRegionDispose(d->matte);
    d->matte = nullptr;
}

// A null mask makes BitmapMaskRegion build a new one from the current pixels.
void DropMask(BitmapTypeData *d) {
    KvlRegionDispose(d->mask);
    d->mask = nullptr;
}

// Frees the image with its own colour table and matte, and clears the loaded flag. With `withMask`
// false the mask outlives the image, so BitmapMaskRegion can still hand it out without a load. The
// member's media and OLE data are left alone.
void DropImage(CastMember *member, bool withMask) {
    BitmapTypeData *d = BitmapDataOf(member);
    KvlImageDispose(d->image);
    d->image = nullptr;
    KvlColorTableDispose(d->ownTable);
    d->ownTable = nullptr;
    DropMatte(d);
    if (withMask) DropMask(d);
    member->flags &= ~kMemberLoaded;
}

// Only the count of alpha bits changes, not the pixels, so turning the flag off and on again
// brings the same alpha back. Images of other depths are not touched.
void ApplyAlphaSetting(BitmapTypeData *d) {
    if (d->image != nullptr && d->image->depth == 32) d->image->alphaBits = (d->flags & kBitmapUseAlpha) ? 8 : 0;
}

// Returns 0, the failure result of the message handlers, so that a handler can report and leave in
// one statement.
int32_t Fail(CastMember *member, int32_t code) {
    ReportMemberError(member, code);
    return 0;
}

// ---- palettes -------------------------------------------------------------------------------

// Tries the palette: a match stores the reference and drops the own table.
bool TryPaletteMatch(ScorePlayer *context, CastMember *member, uint32_t ref, bool *fetched) {
    BitmapTypeData *d = BitmapDataOf(member);
    // `fetched` tells a palette that has no table from one whose colours differ. MapPalette needs
    // the difference to know when to stop going through the built-in palettes.
    const KvlColorTable *candidate = PaletteRefColorTable(context, member->session, ref, d->depth);
    *fetched = candidate != nullptr;
    if (candidate == nullptr || d->ownTable == nullptr) return false;
    // Only entries that the depth can address count: at most 16 at depth 4 and 256 at depth 8 or
    // more, and no more than the own table holds.
    int32_t n = std::min(d->ownTable->count, 1 << std::min<int32_t>(d->depth, 8));
    if (!KvlColorTablesEqual(d->ownTable, candidate, n)) return false;
    BitmapSetPaletteRef(member, ref);
    KvlColorTableDispose(d->ownTable);
    d->ownTable = nullptr;
    return true;
}

// The palette members of one cast in slot order; true on a match.
bool MatchCastPalettes(ScorePlayer *context, CastMember *member, CastLib *cast) {
    if (cast == nullptr) return false;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *p = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        if (p->type != kMemberTypePalette) continue;
        // Remembered so that a palette loaded just for this comparison is purged afterwards, while
        // one that was in memory before stays there.
        const bool wasLoaded = (p->flags & kMemberLoaded) != 0;
        if (!UseMember(context, p)) continue;
        bool fetched = false;
        bool hit = TryPaletteMatch(context, member, p->ref, &fetched);
        // The result is held in `hit` so that the use is ended on a match as well. A match keeps
        // only the reference, so nothing points into the palette once it is released.
        UnuseMember(p);
        if (!wasLoaded) PurgeMemberIfUnused(context, p);
        if (hit) return true;
    }
    return false;
}

// Replaces the bitmap's own colour table by a palette reference. The present palette is tried
// first, then the built-in ones, the palettes of the bitmap's own cast and those of the movie's
// other casts; if none has the colours, a new palette member is made from the table. The own table
// is gone on return, whichever way it ended.
void MapPalette(ScorePlayer *context, CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    if (d->ownTable == nullptr) return;
    bool fetched = false;
    uint32_t current = BitmapPaletteLookup(member);
    if (current != 0 && TryPaletteMatch(context, member, current, &fetched)) return;
    static const int32_t kShallow[] = {-1};
    static const int32_t kFour[] = {-1, -2, -3, -4, -5, -6, -7, -8, -9, -101, -102};
    static const int32_t kOther[] = {-1, -2, -3, -4, -5, -6, -7, -8, -101, -102};
    // Depths 1 and 2 are tried against palette -1 alone. Depth 4 uses the same list as the deeper
    // ones with -9 added.
    const int32_t *list = d->depth <= 2 ? kShallow : d->depth == 4 ? kFour : kOther;
    size_t count = d->depth <= 2 ? 1 : d->depth == 4 ? std::size(kFour) : std::size(kOther);
    for (size_t i = 0; i < count; ++i) {
        if (TryPaletteMatch(context, member, MakeMemberRef(kBuiltinPaletteCast, list[i]), &fetched)) return;
        // A built-in palette that gives no table ends the walk through the list; one whose colours
        // merely differ does not.
        if (!fetched) break;
    }
    CastLib *own = CastLibOfMember(member);
    if (MatchCastPalettes(context, member, own)) return;
    MovieRecord *record = RecordOf(context);
    if (record != nullptr) {
        for (int32_t i = 1; i <= record->castTable.count; ++i) {
            const MovieCastEntry *e = GetMovieCastEntry(&record->castTable, i);
            // The bitmap's own cast was searched just above, so it is passed over here.
            if (e == nullptr || e->castLib == MemberRefCastLib(member->ref)) continue;
            if (MatchCastPalettes(context, member, GetCastLib(member->session, e->castLib))) return;
        }
    }
    // No palette has these colours: a new palette member holds them.
    KvlColorTable *table = d->ownTable;
    // Detached before the new member is made, because that member takes the table over. If the
    // bitmap still held the pointer, a later DropImage would free the palette's colours.
    d->ownTable = nullptr;
    // From the number after the bitmap's own: a bitmap being made does not hold its slot yet.
    const int32_t number = MemberRefMember(member->ref);
    // A bitmap at the highest member number has no number after it to search from, so no palette
    // member is made and the table is freed below.
    uint32_t ref = number < kMaxMemberNumber
                       ? FindFreeMemberNumber(member->session, MakeMemberRef(MemberRefCastLib(member->ref), number + 1))
                       : 0;
    if (ref != 0 && CreateMember(context, member->session, ref, kMemberTypePalette, nullptr,
                                 reinterpret_cast<KvlHandle>(table), 0, 0, 0, nullptr)) {
        BitmapSetPaletteRef(member, ref);
        return;
    }
    // No free number was found or the member could not be made. The table is freed and the bitmap
    // stays with the palette reference it had.
    KvlColorTableDispose(table);
}

// The depth has to be taken from the image first: MapPalette picks its list of built-in palettes
// by it and compares only as many colours as it allows. Without an image the depth stays as it
// was.
void SetDepth(ScorePlayer *context, CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    if (d->image != nullptr) d->depth = static_cast<uint8_t>(d->image->depth);
    MapPalette(context, member);
    ApplyAlphaSetting(d);
}

// An image converted to a depth and colour table: every pixel takes the
// nearest colour, or with `dither` its error is spread over its neighbours
// (indexed targets). Null on failure.
KvlImage *BuildImage(KvlImage *image, const KvlColorTable *from, int32_t depth, const KvlColorTable *to,
                     bool dither = false) {
    KvlImage *out = dither ? KvlImageConvertDithered(image, from, depth, const_cast<KvlColorTable *>(to))
                           : KvlImageConvert(image, from, depth, const_cast<KvlColorTable *>(to));
    // Only 32-bit pixels have room for an alpha byte, so a shallower result must not claim alpha
    // bits.
    if (out != nullptr && depth != 32) out->alphaBits = 0;
    return out;
}

// Does nothing unless the flag asks for a matte, none is held and an image is there, so it can be
// called after every load at no cost.
void MakeMatte(CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    if ((d->flags & kBitmapMakeMatte) == 0 || d->matte != nullptr || d->image == nullptr) return;
    // White is the key; the threshold widens it (1, the default, is white alone).
    const int32_t tolerance = d->matteThreshold > 0 ? d->matteThreshold - 1 : 0;
    d->matte = KvlMakeMatteKeyed(d->image, 0xFFFFFF, tolerance);
}

// ---- loading --------------------------------------------------------------------------------

bool ReadWholeFile(const char *path, std::vector<uint8_t> *out);

// The whole of a linked file, or an empty vector.
bool ReadLinkedFile(ScorePlayer *context, CastMember *member, std::vector<uint8_t> *out) {
    char path[4096];
    if (!MemberLinkedReadPath(RecordOf(context), member, path, sizeof path)) return false;
    return ReadWholeFile(path, out);
}

// A file's bytes (at most 256 MB).
bool ReadWholeFile(const char *path, std::vector<uint8_t> *out) {
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        // Tested before the append, so the buffer stays within the limit. `*out` is assigned only
        // at the end, and a failed read leaves the caller's vector as it was.
        if (bytes.size() + n > (size_t(256) << 20)) {
            std::fclose(f);
            return false;
        }
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(f);
    *out = std::move(bytes);
    return true;
}

// Reads a chunk of the member into a new handle, the caller's (null when it
// is empty or missing); false when it cannot be read.
bool ReadChunkHandle(CastMember *member, uint32_t tag, KvlHandle *out, bool *present) {
    uint32_t size = 0;
    *out = nullptr;
    *present = FindMemberChunk(member, tag) >= 0;
    // An absent chunk is not an error: the answer is true with a null handle, so callers have to
    // look at `present` as well as the result.
    if (!*present) return true;
    return ReadMemberChunk(member, tag, &size, nullptr, out) == 1;
}

// Reads a chunk of the member into bytes; false when it cannot be read.
bool ReadChunkBytes(CastMember *member, uint32_t tag, std::vector<uint8_t> *out, bool *present) {
    KvlHandle h = nullptr;
    out->clear();
    if (!ReadChunkHandle(member, tag, &h, present)) return false;
    // An empty chunk may come back as a null handle; `out` was cleared above and then simply stays
    // empty.
    if (h != nullptr) {
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        out->assign(p, p + KvlGetHandleSize(h));
    }
    KvlDisposeHandle(h);
    return true;
}

// BitmapReadChunk with the body's handle, when it is one: a BITD body whose
// rows can be the image's is decoded where it lies and taken (*body null);
// `converted` says its bytes are in the image's order already.
int32_t ReadBitmapBody(ScorePlayer *context, CastMember *member, const uint8_t *data, size_t size, KvlHandle *body,
                       bool converted, KvlImage *alphaPlane, uint32_t tag);

// Travels through the chunk reader to ConvertPiece. `done` stays false when no piece was handed
// over, so ReadPixelBody knows whether the bytes were really reordered.
struct PieceConversion {
    int32_t depth;
    bool done;
};

void ConvertPiece(void *context, uint8_t *bytes, size_t count) {
    auto *c = static_cast<PieceConversion *>(context);
    BitmapConvertStoredPiece(bytes, count, c->depth);
    c->done = true;
}

// The BITD chunk as ReadChunkHandle reads it. A raw body of 16- or 32-bit
// pixels that can be the image's block is turned into the image's order
// piece by piece as it is read, while each piece is in the cache
// (*converted then true).
bool ReadPixelBody(CastMember *member, const BitmapTypeData *d, KvlHandle *out, bool *present, bool *converted) {
    *converted = false;
    uint32_t size = 0;
    *out = nullptr;
    *present = FindMemberChunk(member, kTagBITD) >= 0;
    if (!*present) return true;
    // The first read passes no handle and asks only for the size, which decides whether the body
    // is raw and its rows fit. A 16-bit row of 4 pixels has 8 bytes and fits; one of 3 pixels has
    // 6 and does not. Depths of 8 and below have no words to swap and take the plain read.
    if ((d->depth == 16 || d->depth == 32) && ReadMemberChunk(member, kTagBITD, &size, nullptr, nullptr) == 1 &&
        BitmapBodyFitsImage(size, Width(d), Height(d), d->depth)) {
        PieceConversion c{d->depth, false};
        // `converted` must tell the truth about the bytes, because swapping the same words a
        // second time would put them back into stored order. It is therefore set only when a piece
        // was converted and a handle came back.
        const int32_t r = ReadMemberChunkInPieces(member, kTagBITD, out, ConvertPiece, &c);
        *converted = c.done && *out != nullptr;
        return r == 1;
    }
    return ReadMemberChunk(member, kTagBITD, &size, nullptr, out) == 1;
}

// Gathers the member's bytes from a linked file, the BITD chunk or its generic media, and leaves
// the decoding to ReadBitmapBody. The tag passed on tells the two forms apart: BITD for stored
// rows, 0 for an image file format.
int32_t LoadMedia(ScorePlayer *context, CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    // The pixels are already here, for instance after TakeChunk, which decodes but does not set
    // the loaded flag. Only the matte and the flag are missing then.
    if (d->image != nullptr) {
        MakeMatte(member);
        member->flags |= kMemberLoaded;
        return 1;
    }
    std::vector<uint8_t> bytes;
    // The stored chunk as read: its pixels become the image's where the
    // stored rows have the image's layout.
    KvlHandle body = nullptr;
    bool converted = false;
    KvlImage *alpha = nullptr;
    uint32_t tag = kTagBITD;
    if (IsMemberLinked(member)) {
        if (!ReadLinkedFile(context, member, &bytes)) return Fail(member, kErrOutOfMemoryLoading);
        tag = 0;
    } else {
        bool present = false;
        // The alpha plane is decoded before the pixels, because ReadBitmapBody attaches it as soon
        // as the 32-bit image exists.
        if (d->depth == 32 && BitmapAlphaStoredApart(context, member)) {
            KvlHandle plane = nullptr;
            if (ReadChunkHandle(member, kTagALFA, &plane, &present) && present &&
                BitmapDecodeInPlace(&plane, Width(d), Height(d), 8, &alpha) != 0)
                alpha = nullptr; // a damaged plane is dropped
            // The handle is null by now if its bytes became the plane's pixel block; otherwise the
            // stored body is still held here and has to go.
            KvlDisposeHandle(plane);
        }
        if (!ReadPixelBody(member, d, &body, &present, &converted)) {
            // The plane has not been handed to ReadBitmapBody yet, so this exit has to free it.
            KvlImageDispose(alpha);
            // A chunk the file cannot give whole has been reported as damaged.
            return GetSessionError(member->session) != 0 ? 0 : Fail(member, kErrOutOfMemoryLoading);
        }
        // An empty body is treated as none, so that the test below can turn to the generic media.
        if (body != nullptr && KvlGetHandleSize(body) == 0) {
            KvlDisposeHandle(body);
            body = nullptr;
        }
        if (present && body == nullptr) {
            // Foreign data kept as the member's generic media.
            if (LoadMemberEdimMedia(member) && member->media != nullptr) {
                const auto *p = static_cast<const uint8_t *>(KvlHandleData(member->media));
                bytes.assign(p, p + KvlGetHandleSize(member->media));
                // Tag 0 makes ReadBitmapBody import the bytes as an image file and not as stored
                // rows.
                tag = 0;
            }
        }
    }
    // The pointer leads into the handle or the vector, so both must stay alive until the decode
    // has returned.
    const auto *data = body != nullptr ? static_cast<const uint8_t *>(KvlHandleData(body)) : bytes.data();
    const size_t size = body != nullptr ? KvlGetHandleSize(body) : bytes.size();
    const int32_t ok =
        ReadBitmapBody(context, member, data, size, body != nullptr ? &body : nullptr, converted, alpha, tag);
    // The decode sets `body` to null when the image took its block. What is left here is a body
    // that was decoded into separate memory.
    KvlDisposeHandle(body);
    if (!ok) return 0;
    // Set only after the decode, since a failing one goes through DropImage, which clears the
    // flag.
    member->flags |= kMemberLoaded;
    return 1;
}

// ---- chunks ---------------------------------------------------------------------------------

int32_t TakeChunk(MemberMessage *m) {
    // Takes one chunk from a stream, with the stream, tag and byte count in arg[1] to arg[3]. An
    // ALFA chunk only adds alpha to an image that is already there, so it has to come after the
    // BITD chunk, which replaces the image.
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    intptr_t count = m->arg[3];
    if (tag != kTagBITD && tag != kTagALFA && tag != kTagEdiM) return DefaultMemberProc(m);
    if (stream == nullptr || count < 0) return 0;
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // The count is compared with what is left after the current position. At position 90 of 100, a
    // count of 20 fails because only 10 bytes remain. Subtracting, after the test that the
    // position is within the stream, keeps the sum from overflowing.
    if (at > size || static_cast<uint64_t>(count) > size - at) return Fail(member, kErrDamagedMedia);
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && KvlStreamRead(stream, bytes.data(), bytes.size()) != 0) return Fail(member, kErrDamagedMedia);
    BitmapTypeData *d = BitmapDataOf(member);
    if (tag == kTagALFA) {
        KvlImage *plane = nullptr;
        // The plane takes its size from the type record's rect. One that does not decode is
        // dropped and the image keeps the alpha it has; the chunk still counts as taken.
        if (BitmapDecode(bytes.data(), bytes.size(), Width(d), Height(d), 8, &plane) == 0 && d->image != nullptr)
            BitmapAttachAlpha(d->image, plane);
        KvlImageDispose(plane);
        return 1;
    }
    if (tag == kTagEdiM) {
        // The new handle is filled before the old media is freed, so running out of memory leaves
        // the old media in place.
        KvlHandle h = KvlNewHandle(bytes.size());
        if (h == nullptr) return Fail(member, kErrOutOfMemoryLoading);
        if (!bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
        KvlDisposeHandle(member->media);
        member->media = h;
    }
    DropImage(member, true);
    // The foreign bytes kept as media are decoded as well, with tag 0 so that they go through the
    // importer. The loaded flag is left clear here and set by the next load.
    return BitmapReadChunk(m->context, member, bytes.data(), bytes.size(), nullptr,
                           tag == kTagBITD ? uint32_t(kTagBITD) : 0u);
}

// With a null stream only the size is reported, through arg[3]. The bytes are made anew on each
// call, so measuring first and writing afterwards does the work twice.
int32_t ProduceChunk(MemberMessage *m) {
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[1]);
    auto tag = static_cast<uint32_t>(m->arg[2]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[3]);
    if (tag != kTagBITD && tag != kTagALFA) return DefaultMemberProc(m);
    std::vector<uint8_t> bytes;
    bool present = false;
    if (BitmapDataOf(member)->image == nullptr && FindMemberChunk(member, tag) >= 0) {
        // Not in memory: the stored chunk is written again as it is.
        if (!ReadChunkBytes(member, tag, &bytes, &present)) return Fail(member, kErrOutOfMemorySaving);
    } else {
        // This way is also taken when there is neither an image nor a stored chunk.
        // BitmapEncodeChunk then gives an empty BITD body and no error.
        int32_t rc = BitmapEncodeChunk(m->context, member, tag, &bytes);
        if (rc != 0) return Fail(member, rc);
    }
    if (outCount != nullptr) *outCount = static_cast<int32_t>(bytes.size());
    if (stream != nullptr && !bytes.empty() && KvlStreamWrite(stream, bytes.data(), bytes.size()) != 0)
        return Fail(member, kErrOutOfMemorySaving);
    return 1;
}

// ---- type record ----------------------------------------------------------------------------

int32_t ReadRecord(MemberMessage *m) {
    CastMember *member = m->member;
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[0]);
    auto version = static_cast<uint32_t>(m->arg[1]);
    bool inStream = false;
    int64_t count = TypeRecordLength(stream, m->arg[2], member->type, &inStream);
    // The length is checked before anything is allocated or read. A type record is far shorter
    // than 4096 bytes, so a greater length means the stream is not at a record.
    if (count < 0 || count > 4096) return 0;
    // A record that carries its own length in the stream is read in the 0x700 form, whatever
    // version the message named.
    if (inStream) version = 0x700;
    std::vector<uint8_t> bytes(static_cast<size_t>(count));
    if (count > 0 && KvlStreamRead(stream, bytes.data(), bytes.size()) != 0) return 0;
    BitmapTypeRecord r;
    if (!ReadBitmapTypeRecord(bytes.data(), bytes.size(), version, member->attrFlags, &r))
        return Fail(member, kErrDamagedMedia);
    BitmapTypeData *d = BitmapDataOf(member);
    d->left = r.left;
    d->top = r.top;
    d->right = r.right;
    d->bottom = r.bottom;
    d->matteThreshold = r.matteThreshold;
    d->storedWord = r.storedWord;
    d->storedV = static_cast<int16_t>(r.storedV);
    d->storedH = static_cast<int16_t>(r.storedH);
    d->regX = r.regX;
    d->regY = r.regY;
    d->flags = r.flags;
    d->depth = static_cast<uint8_t>(r.depth);
    d->paletteCast = r.paletteCast;
    // Numbers below 1 are held one higher in memory: -1 becomes 0 and -101 becomes -100, while 5
    // stays 5. BitmapPaletteLookup and RecordBytes take the shift away again.
    d->paletteMember = static_cast<int16_t>(r.paletteMember < 1 ? r.paletteMember + 1 : r.paletteMember);
    return 1;
}

// The counterpart of ReadRecord: a field added to one has to be added to the other, or it is lost
// when the member is saved.
bool RecordBytes(CastMember *member, std::vector<uint8_t> *out) {
    BitmapTypeData *d = BitmapDataOf(member);
    BitmapTypeRecord r;
    r.left = d->left;
    r.top = d->top;
    r.right = d->right;
    r.bottom = d->bottom;
    r.matteThreshold = d->matteThreshold;
    r.storedWord = d->storedWord;
    r.storedV = d->storedV;
    r.storedH = d->storedH;
    r.regX = d->regX;
    r.regY = d->regY;
    r.flags = d->flags;
    r.depth = d->depth;
    r.paletteCast = d->paletteCast;
    r.paletteMember = d->paletteMember < 1 ? d->paletteMember - 1 : d->paletteMember;
    return WriteBitmapTypeRecord(r, out);
}

// A null stream asks for the length alone, which goes out through arg[1].
int32_t WriteRecord(MemberMessage *m) {
    auto *stream = reinterpret_cast<KvlStream *>(m->arg[0]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[1]);
    std::vector<uint8_t> bytes;
    if (!RecordBytes(m->member, &bytes)) return Fail(m->member, kErrOutOfMemorySaving);
    if (outCount != nullptr) *outCount = static_cast<int32_t>(bytes.size());
    if (stream == nullptr) return 1;
    return KvlStreamWrite(stream, bytes.data(), bytes.size()) == 0 ? 1 : 0;
}

// ---- export and import ----------------------------------------------------------------------

struct MediaRequest {
    // The words are pointer-sized because `data` carries a handle and, on import, `word5` the
    // address of an ImportOptions. The low 16 bits of `word4` then hold the conversion mode.
    intptr_t kind, format, data, word4, word5;
};

// Gives 0 on success, 2 for another kind, 3 for another format and 6 when no picture could be
// made. On success `data` holds a new handle, which the requester has to free.
int32_t ExportMedia(MemberMessage *m) {
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    if (req == nullptr) return 0;
    CastMember *member = m->member;
    if (req->kind != kExportPictureKind) {
        req->data = 0;
        return 2;
    }
    if (req->format != kPictureFormat) {
        req->data = 0;
        return 3;
    }
    KvlHandle h = nullptr;
    {
        KvlImage *image = BitmapMemberImage(m->context, member);
        // Forced, so that the picture gets the bitmap's own colours and not those of the stage it
        // happens to be shown on.
        const KvlColorTable *table = BitmapDrawColorTable(m->context, member, 1);
        std::vector<uint8_t> bytes;
        if (image != nullptr && WritePictureData(image, table, &bytes) == 0) {
            h = KvlNewHandle(bytes.size());
            if (h != nullptr) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
        }
    }
    if (h == nullptr) return 6;
    req->data = reinterpret_cast<intptr_t>(h);
    req->word4 = 1;
    req->word5 = 0;
    return 0;
}

// The built-in palette a symbol names, 0 for none.
int32_t PaletteOfSymbol(intptr_t symbol) {
    char name[64];
    SymbolNameToCString(static_cast<SymbolId>(symbol), name, sizeof name);
    return BuiltinPaletteOfName(name);
}

// Read in mode 5 only. A palette symbol that is not zero takes precedence over `cast` and
// `member`, even when it names no built-in palette.
struct ImportOptions {
    int32_t depth;
    intptr_t paletteSymbol;
    int32_t cast, member, dither;
};

// Replaces the image with one decoded from a picture or from the bytes of an image file. Each
// failure gives 5, and the handle in the request stays the caller's.
int32_t ImportMedia(MemberMessage *m) {
    auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
    if (req == nullptr) return 5;
    CastMember *member = m->member;
    BitmapTypeData *d = BitmapDataOf(member);
    auto data = reinterpret_cast<KvlHandle>(req->data);
    if (data == nullptr) return 5;
    const auto *bytes = static_cast<const uint8_t *>(KvlHandleData(data));
    const size_t size = KvlGetHandleSize(data);
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    if (req->kind == kExportPictureKind && req->format == kPictureFormat) {
        if (ReadPictureImage(bytes, size, &image, &table) != 0) return 5;
    } else if (req->kind == kExportMediaKind) {
        // Decoded by the request's format code; a code that names no image
        // format leaves it to the kind of the bytes.
        int32_t format = req->format > 0 && req->format <= 0xFFFF
                             ? ImageFormatOfMediaCode(static_cast<uint32_t>(req->format))
                             : kKvlImageFormatUnknown;
        if (format == kKvlImageFormatUnknown) format = ImageFormatOfFile(bytes, size);
        if (KvlImportImageAs(format, bytes, size, &image, &table) != kKvlImportOk) return 5;
        // The member keeps a copy of the file's bytes as its media, next to the decoded image. The
        // image and table are still local at this point and have to be freed if the copy fails.
        KvlHandle copy = KvlDuplicateHandle(data);
        if (copy == nullptr) {
            KvlImageDispose(image);
            KvlColorTableDispose(table);
            return 5;
        }
        KvlDisposeHandle(member->media);
        member->media = copy;
    } else {
        return 5;
    }
    const int32_t mode = static_cast<int32_t>(req->word4 & 0xFFFF);
    auto *options = reinterpret_cast<const ImportOptions *>(req->word5);
    int32_t targetDepth = d->depth != 0 ? d->depth : image->depth;
    uint32_t palette = 0;
    bool convert = true;
    // Mode 1 keeps the pixels as decoded, 3 converts to the stage's depth and the movie's palette,
    // 4 refuses, and 5 follows the options, or acts like 1 without them. Any other mode converts
    // to the member's present depth.
    switch (mode) {
    case 1: convert = false; break;
    case 3:
        targetDepth = StageDepth();
        palette = MoviePaletteRef(m->context);
        break;
    case 4:
        KvlImageDispose(image);
        KvlColorTableDispose(table);
        return 5;
    case 5:
        if (options == nullptr) {
            convert = false;
            break;
        }
        targetDepth = options->depth;
        if (options->paletteSymbol != 0) {
            int32_t number = PaletteOfSymbol(options->paletteSymbol);
            if (number != 0) palette = MakeMemberRef(kBuiltinPaletteCast, number);
        } else if (options->member != 0) {
            palette = MakeMemberRef(options->cast, options->member);
        }
        // Above 8 bits there are no colour indices to map, so a 32-bit image asked for at 32 bits
        // is taken as it is.
        if (targetDepth > 8 && targetDepth == image->depth) convert = false;
        break;
    default: targetDepth = d->depth != 0 ? d->depth : image->depth; break;
    }
    // An equal depth is not enough to skip the conversion: an 8-bit image with its own table still
    // has to have its indices mapped to the target's colours.
    if (convert && BitmapDepthValid(targetDepth) && (targetDepth != image->depth || table != nullptr)) {
        const KvlColorTable *to = palette != 0 ? PaletteRefColorTable(m->context, member->session, palette, targetDepth)
                                               : BitmapDrawColorTable(m->context, member, 1);
        KvlImage *converted =
            BuildImage(image, table, targetDepth, to, mode == 5 && options != nullptr && options->dither != 0);
        KvlImageDispose(image);
        KvlColorTableDispose(table);
        // The converted pixels index the target palette, so the table that came with the file no
        // longer describes them.
        table = nullptr;
        if (converted == nullptr) return 5;
        image = converted;
    }
    // Set before SetDepth runs, since a table that is still there is matched against this palette
    // first, and a match elsewhere must be able to replace the reference.
    if (palette != 0 && MemberRefMember(palette) != 0) BitmapSetPaletteRef(member, palette);
    // Not before the conversion: BitmapDrawColorTable may have returned the member's own table as
    // the target, and this call frees it.
    DropImage(member, true);
    d->image = image;
    d->ownTable = table;
    d->left = d->top = 0;
    d->right = image->width;
    d->bottom = image->height;
    // The point is placed at the centre as fixed numbers, 50 for a width of 101, and no longer
    // follows the size as a centred one does.
    d->flags &= ~kBitmapCentred;
    d->regX = image->width / 2;
    d->regY = image->height / 2;
    if (image->alphaBits != 0) d->flags |= kBitmapUseAlpha;
    SetDepth(m->context, member);
    member->flags |= kMemberLoaded;
    MemberChanged(m->context, member, kChangeMedia);
    return 0;
}

// ---- properties -----------------------------------------------------------------------------

int32_t GetProperty(MemberMessage *m) {
    // Values go out in the words of an SnvMemberValue. The image and the colour table are handed
    // out as pointers that stay the member's, while the picture is a new handle for the asker to
    // free.
    CastMember *member = m->member;
    BitmapTypeData *d = BitmapDataOf(member);
    auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (v == nullptr) return 0;
    auto put = [v](int i, intptr_t x) { v->word[i] = static_cast<SnvWord>(x); };
    switch (static_cast<int32_t>(m->arg[0])) {
    case kPropRect:
        // The rect is moved to the origin: a left of 10 and a right of 50 come out as 0 and 40.
        put(0, 0);
        put(1, 0);
        put(2, Width(d));
        put(3, Height(d));
        return 1;
    case kPropPicture: {
        MemberMessage e = MakeMemberMessage(member, m->context, kMemberOpExportMedia);
        MediaRequest req{kExportPictureKind, kPictureFormat, 0, 0, 0};
        e.arg[0] = reinterpret_cast<intptr_t>(&req);
        // The use is held while the picture is made, and is ended before the result is looked at,
        // so the failing path releases it too.
        UseMember(m->context, member);
        int32_t rc = ExportMedia(&e);
        UnuseMember(member);
        if (rc != 0) return 0;
        put(0, req.data);
        return 1;
    }
    case kPropCompression:
    case kPropQuality: {
        int32_t mode, quality;
        BitmapCompression(member, &mode, &quality);
        put(0, m->arg[0] == kPropCompression ? mode : quality);
        return 1;
    }
    case kPropColorTable:
        put(0, reinterpret_cast<intptr_t>(
                   PaletteRefColorTable(m->context, member->session, BitmapPaletteLookup(member), d->depth)));
        return 1;
    case kPropImage: put(0, reinterpret_cast<intptr_t>(BitmapMemberImage(m->context, member))); return 1;
    case kPropRegPoint:
        if (d->flags & kBitmapCentred) {
            // While the centred flag is set, the point is worked out from the present size and
            // regX and regY are passed over, though they keep their values.
            put(0, Width(d) / 2);
            put(1, Height(d) / 2);
        } else {
            put(0, d->regX);
            put(1, d->regY);
        }
        return 1;
    case kPropCentred: put(0, (d->flags & kBitmapCentred) ? 1 : 0); return 1;
    case kPropStoredPoint:
        put(0, d->storedH);
        put(1, d->storedV);
        return 1;
    case kPropDepth: put(0, d->depth); return 1;
    case kPropPalette: put(0, static_cast<intptr_t>(BitmapPaletteLookup(member))); return 1;
    case kPropFlags:
        for (int i = 0; i < 6; ++i) put(i, (d->flags & kFlagWords[i]) ? 1 : 0);
        return 1;
    case kPropMatteThreshold: put(0, d->matteThreshold); return 1;
    default: return DefaultMemberProc(m);
    }
}

// A case that refuses its value returns 0 at once, before anyone is told of a change. Accepted
// values leave the switch and reach MemberChanged with the kinds of change gathered in `changed`.
int32_t SetProperty(MemberMessage *m) {
    CastMember *member = m->member;
    BitmapTypeData *d = BitmapDataOf(member);
    auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
    if (v == nullptr) return 0;
    auto word = [v](int i) { return static_cast<intptr_t>(v->word[i]); };
    uint32_t changed = kChangeAttributes;
    switch (static_cast<int32_t>(m->arg[0])) {
    case kPropPicture:
        // The picture replaces the image.
        if (!SetMemberPictureData(m->context, member, reinterpret_cast<KvlHandle>(word(0)), nullptr)) return 0;
        changed |= kChangeMedia;
        break;
    case kPropCompression:
    case kPropQuality: {
        // Compression can be set only for a member that stores its own pixels at more than 8 bits.
        if (IsMemberLinked(member) || d->depth <= 8) return 0;
        int32_t mode, quality;
        // Mode and quality share one attribute, so both are read and the one not being set is
        // written back unchanged.
        BitmapCompression(member, &mode, &quality);
        if (m->arg[0] == kPropCompression) {
            mode = static_cast<int32_t>(word(0));
            if (mode != kBitmapCompressionMovie && mode != kBitmapCompressionQuality &&
                mode != kBitmapCompressionStandard)
                return 0;
        } else {
            quality = static_cast<int32_t>(word(0));
            if ((quality < 0 || quality > 100) && quality != kBitmapQualityUnknown) return 0;
        }
        if (!SetBitmapCompression(member, mode, quality)) return 0;
        changed |= kChangeMedia;
        break;
    }
    case kPropImage: {
        auto *image = reinterpret_cast<KvlImage *>(word(0));
        if (image == nullptr || !BitmapDepthValid(image->depth)) return 0;
        // The caller keeps its image. The copy must exist before DropImage runs, because the image
        // passed in may be the member's own, which reading this property hands out.
        KvlImage *copy = KvlImageDuplicate(image);
        if (copy == nullptr) return 0;
        // The table pointer belongs to whoever set it on the source. BitmapMemberImage puts in the
        // member's own choice for indexed images.
        copy->colorTable = nullptr;
        DropImage(member, true);
        d->image = copy;
        d->left = d->top = 0;
        d->right = copy->width;
        d->bottom = copy->height;
        SetDepth(m->context, member);
        member->flags |= kMemberLoaded;
        changed |= kChangeMedia;
        break;
    }
    case kPropRegPoint:
        d->regX = static_cast<int32_t>(word(0));
        d->regY = static_cast<int32_t>(word(1));
        // Without this the new point would have no effect, since reading the point ignores regX
        // and regY while centring is on.
        d->flags &= ~kBitmapCentred;
        break;
    case kPropCentred:
        d->flags = static_cast<uint8_t>(word(0) != 0 ? d->flags | kBitmapCentred : d->flags & ~kBitmapCentred);
        break;
    case kPropStoredPoint:
        d->storedH = static_cast<int16_t>(word(0));
        d->storedV = static_cast<int16_t>(word(1));
        break;
    case kPropPalette:
        BitmapSetPaletteRef(member, static_cast<uint32_t>(word(0)));
        changed |= kChangeMedia;
        break;
    case kPropFlags:
        // All six words are taken, so a caller changing one flag has to pass the others as it read
        // them. Bits 0x20 and 0x40 are not in the table and keep their values.
        for (int i = 0; i < 6; ++i)
            d->flags = static_cast<uint8_t>(word(i) != 0 ? d->flags | kFlagWords[i] : d->flags & ~kFlagWords[i]);
        ApplyAlphaSetting(d);
        break;
    case kPropMatteThreshold:
        d->matteThreshold = static_cast<uint8_t>(word(0));
        // The matte was cut with the old threshold. It is made again by the next BitmapMatte call,
        // or by a load if the matte flag is set.
        DropMatte(d);
        break;
    default: return DefaultMemberProc(m);
    }
    MemberChanged(m->context, member, changed);
    return 1;
}

// On entry the copy's fields still hold the source's pointers. They are set aside and cleared
// first, so that a failure cannot leave two members owning the same image, table or OLE data.
int32_t Duplicate(CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    // Not copied, since both can be made again from the duplicated image.
    d->matte = nullptr;
    d->mask = nullptr;
    KvlImage *source = d->image;
    KvlColorTable *table = d->ownTable;
    d->image = nullptr;
    d->ownTable = nullptr;
    KvlHandle ole = d->oleData;
    d->oleData = nullptr;
    if (source != nullptr && (d->image = KvlImageDuplicate(source)) == nullptr) return 0;
    if (table != nullptr && (d->ownTable = KvlColorTableDuplicate(table)) == nullptr) {
        KvlImageDispose(d->image);
        d->image = nullptr;
        return 0;
    }
    // The last step to fail undoes the earlier ones, which leaves the copy with no objects of its
    // own.
    if (ole != nullptr && (d->oleData = KvlDuplicateHandle(ole)) == nullptr) {
        KvlImageDispose(d->image);
        d->image = nullptr;
        KvlColorTableDispose(d->ownTable);
        d->ownTable = nullptr;
        return 0;
    }
    return 1;
}

// The return value only says that the comparison took place; its outcome goes to arg[1]. The
// registration point and the matte threshold are not compared, and the images are taken as they
// are in memory, without loading either member.
int32_t CompareMedia(MemberMessage *m) {
    auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
    auto *equal = reinterpret_cast<int32_t *>(m->arg[1]);
    if (other == nullptr || equal == nullptr) return 0;
    BitmapTypeData *a = BitmapDataOf(m->member), *b = BitmapDataOf(other);
    const KvlHandle oa = a->oleData, ob = b->oleData;
    const size_t na = KvlGetHandleSize(oa);
    // Sizes are compared first, so the bytes are read only when both blocks have the same length
    // and are not empty.
    const bool oleSame =
        na == KvlGetHandleSize(ob) && (na == 0 || std::memcmp(KvlHandleData(oa), KvlHandleData(ob), na) == 0);
    *equal = BitmapRowBytesOf(a) == BitmapRowBytesOf(b) && a->depth == b->depth && a->left == b->left &&
                     a->top == b->top && a->right == b->right && a->bottom == b->bottom &&
                     a->paletteCast == b->paletteCast && a->paletteMember == b->paletteMember &&
                     (a->flags & kBitmapCentred) == (b->flags & kBitmapCentred) && oleSame &&
                     KvlImagesEqual(a->image, b->image)
                 ? 1
                 : 0;
    return 1;
}

// Op 11: the image with its draw colour table, as a picture.
int32_t CopyBitmap(ScorePlayer *context, CastMember *member) {
    KvlImage *image = BitmapMemberImage(context, member);
    if (image == nullptr) return 0;
    std::vector<uint8_t> bytes;
    // Pixels above 8 bits hold their colours themselves, so no table goes with them.
    const KvlColorTable *table = image->depth <= 8 ? BitmapDrawColorTable(context, member, 1) : nullptr;
    if (WritePictureData(image, table, &bytes) != 0) return 0;
    return PutMemberClip(kKvlClipPicture, bytes) ? 1 : 0;
}

// Op 12: the clipboard's picture becomes the image; its colours are matched
// to a palette unless the member is on a built-in one.
int32_t PasteBitmap(ScorePlayer *context, CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    DropImage(member, true);
    // A linked member takes no picture from the clipboard. Its image has just been dropped and the
    // loaded flag cleared, so the next use reads the file again.
    if (IsMemberLinked(member)) return 1;
    std::vector<uint8_t> bytes;
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    if (!GetMemberClip(kKvlClipPicture, &bytes) || ReadPictureImage(bytes.data(), bytes.size(), &image, &table) != 0)
        return 0;
    d->image = image;
    d->depth = static_cast<uint8_t>(image->depth);
    // The top-left corner stays and the size follows the picture: with left at 10, a picture 200
    // wide puts right at 210.
    d->right = d->left + image->width;
    d->bottom = d->top + image->height;
    // A stored number below 1 stands for a built-in palette. The bitmap then stays on that palette
    // and the table from the clipboard is thrown away.
    if (table != nullptr && image->depth <= 8 && d->paletteMember >= 1) {
        d->ownTable = table;
        MapPalette(context, member);
    } else {
        KvlColorTableDispose(table);
    }
    ApplyAlphaSetting(d);
    member->flags |= kMemberLoaded;
    return 1;
}

// Serves both the prepare and the queue message. A bitmap on a built-in palette, or whose
// reference leads to no palette member, has nothing to bring in and counts as done.
int32_t QueueDependencies(MemberMessage *m) {
    uint32_t ref = 0;
    if (!BitmapPaletteRef(m->member, &ref)) return 1;
    CastMember *palette = GetMemberByRef(m->member->session, ref);
    if (palette == nullptr || palette->type != kMemberTypePalette) return 1;
    // Preparing loads the palette at once, whereas queueing only asks for its chunks to be
    // fetched.
    if (m->op == kMemberOpPrepare) {
        EnsureMemberLoaded(RecordOf(m->context), palette);
        LoadMemberIfNeeded(m->context, palette);
        return 1;
    }
    // Queueing a member's chunks goes through the member store's queue.
    if ((palette->queueFlags & 0x4) == 0) {
        int32_t queued = PrefetchMemberChunks(palette);
        // Bit 0x4 marks a palette whose chunks are queued, so bitmaps sharing it do not queue it
        // again. In that case arg[1] is left as the caller set it.
        if (queued) palette->queueFlags |= 0x4;
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = queued;
    }
    return 1;
}

} // namespace

// ---- public -------------------------------------------------------------------------------------

BitmapTypeData *BitmapDataOf(CastMember *member) { return reinterpret_cast<BitmapTypeData *>(member->typeData); }

// Rows are padded to 16 bits: 5 pixels at depth 8 take 6 bytes.
int32_t BitmapRowBytesOf(const BitmapTypeData *d) { return BitmapRowBytes(d->right - d->left, d->depth); }

// Turns the two stored fields into a full member reference, or 0 when they lead nowhere. A stored
// number below 1 is a built-in palette held one too high, so 0 gives -1 and the cast field is not
// looked at. For other numbers the cast field is a code for none, a code for the bitmap's own
// cast, or an index into that cast's link list.
uint32_t BitmapPaletteLookup(CastMember *member) {
    BitmapTypeData *d = BitmapDataOf(member);
    int32_t number = d->paletteMember < 1 ? d->paletteMember - 1 : d->paletteMember;
    if (number < 0) return MakeMemberRef(kBuiltinPaletteCast, number);
    if (d->paletteCast == kLinkNone) return 0;
    int32_t castLib = 0;
    if (d->paletteCast == kLinkSelf) {
        castLib = MemberRefCastLib(member->ref);
    } else {
        CastLib *own = CastLibOfMember(member);
        castLib = own != nullptr ? CastLinkEntry(own->linkList, d->paletteCast) : 0;
    }
    return castLib != 0 ? MakeMemberRef(castLib, number) : 0;
}

// The inverse of BitmapPaletteLookup. A palette in the bitmap's own cast is stored under the self
// code, which does not depend on the cast's number; one in another cast is stored as an index into
// the own cast's links.
void BitmapSetPaletteRef(CastMember *member, uint32_t ref) {
    BitmapTypeData *d = BitmapDataOf(member);
    int32_t number = MemberRefMember(ref);
    int32_t castLib = MemberRefCastLib(ref);
    if (number < 0) {
        d->paletteCast = kBuiltinPaletteCast;
        d->paletteMember = static_cast<int16_t>(number + 1);
        return;
    }
    uint16_t castPart = kLinkNone;
    if (castLib == MemberRefCastLib(member->ref)) {
        castPart = kLinkSelf;
    } else if (CastLib *own = CastLibOfMember(member)) {
        castPart = CastLibLinkIndex(own, castLib);
    }
    d->paletteCast = castPart;
    // A cast that cannot be linked leaves the number 0, which the lookup reads as built-in palette
    // -1.
    d->paletteMember = castPart == kLinkNone ? 0 : static_cast<int16_t>(number);
}

// Answers 1 only for a palette that is a member of a cast. For built-in palettes and unresolved
// references it gives 0 and leaves `*ref` unchanged; `ref` may be null if only the answer matters.
int32_t BitmapPaletteRef(CastMember *member, uint32_t *ref) {
    uint32_t r = BitmapPaletteLookup(member);
    if (r == 0 || MemberRefMember(r) < 1 || MemberRefCastLib(r) < 1 || MemberRefCastLib(r) == kBuiltinPaletteCast)
        return 0;
    if (ref != nullptr) *ref = r;
    return 1;
}

// The table returned is borrowed and must not be freed; it may be the bitmap's own, the stage's or
// a palette's. With `force` the stage's table is not taken merely because the depths agree, which
// is what exporting, copying and encoding need.
const KvlColorTable *BitmapDrawColorTable(ScorePlayer *context, CastMember *member, int32_t force) {
    BitmapTypeData *d = BitmapDataOf(member);
    if (d->ownTable != nullptr) return d->ownTable;
    // The stage's own table serves a bitmap at the stage's depth, and an
    // 8-bit bitmap on the movie's palette, unless the bitmap asks for its
    // palette's table or the movie keeps palettes apart.
    MovieRecord *record = RecordOf(context);
    EngineMovie *movie = record != nullptr ? record->movie : nullptr;
    KvlImage *offscreen = movie != nullptr ? movie->stage.offscreen : nullptr;
    const KvlColorTable *stageTable = offscreen != nullptr ? offscreen->colorTable : nullptr;
    // `record` can be used here without a test of its own, because a stage table is only found by
    // way of a record.
    if (stageTable != nullptr && !force && !(d->flags & kBitmapUsePaletteTable) && record->paletteMapping == 0 &&
        record->noPaletteEffects == 0 && d->depth == offscreen->depth)
        return stageTable;
    uint32_t ref = BitmapPaletteLookup(member);
    if (ref == 0) return nullptr;
    // This holds with `force` too, since the stage's table stands for the movie's palette and the
    // bitmap is on that palette.
    if (stageTable != nullptr && d->depth == 8 && ref == MoviePaletteRef(context)) return stageTable;
    return PaletteRefColorTable(context, member->session, ref, d->depth);
}

// Loads the member if its image is not in memory. The image returned stays the member's and is
// gone after the next DropImage, so callers must not keep or free it.
KvlImage *BitmapMemberImage(ScorePlayer *context, CastMember *member) {
    if (member == nullptr || (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle)) return nullptr;
    BitmapTypeData *d = BitmapDataOf(member);
    if (d->image == nullptr && !LoadMemberIfNeeded(context, member)) return nullptr;
    // A load can succeed without giving an image, as for a bitmap with a side of 0.
    if (d->image == nullptr) return nullptr;
    // The table is chosen again on each call, because the palette or the stage may have changed
    // since the last one.
    if (d->image->depth <= 8)
        d->image->colorTable = const_cast<KvlColorTable *>(BitmapDrawColorTable(context, member, 0));
    return d->image;
}

// Setting the flag has a lasting effect: from now on each load makes the matte as well. The image
// is fetched first because MakeMatte does nothing without one. The region returned stays the
// member's.
KvlRegion *BitmapMatte(ScorePlayer *context, CastMember *member) {
    if (BitmapMemberImage(context, member) == nullptr) return nullptr;
    BitmapTypeData *d = BitmapDataOf(member);
    d->flags |= kBitmapMakeMatte;
    MakeMatte(member);
    return d->matte;
}

KvlRegion *BitmapMaskRegion(ScorePlayer *context, CastMember *member) {
    if (member == nullptr || (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle)) return nullptr;
    BitmapTypeData *d = BitmapDataOf(member);
    // A mask that survived an unload is returned without loading the pixels again.
    if (d->mask != nullptr) return d->mask;
    KvlImage *image = BitmapMemberImage(context, member);
    if (image == nullptr) return nullptr;
    d->mask = KvlMakeMask(image);
    return d->mask;
}

// To be called after drawing into the image directly: the matte and mask were cut from the old
// pixels and would otherwise go on being used.
void BitmapPixelsEdited(CastMember *member) {
    if (member == nullptr || (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle)) return;
    BitmapTypeData *d = BitmapDataOf(member);
    DropMatte(d);
    DropMask(d);
}

// The attribute holds the mode in its first byte and the quality in its second. A missing
// attribute, or one shorter than two bytes, gives the movie's mode and the default quality.
void BitmapCompression(const CastMember *member, int32_t *mode, int32_t *quality) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(member, kAttrCompression, &n);
    *mode = kBitmapCompressionMovie;
    *quality = kBitmapDefaultQuality;
    if (p != nullptr && n >= 2) {
        *mode = p[0];
        *quality = p[1];
    }
}

int32_t SetBitmapCompression(CastMember *member, int32_t mode, int32_t quality) {
    uint8_t b[4] = {static_cast<uint8_t>(mode), static_cast<uint8_t>(quality), 0, 0};
    return SetMemberAttr(member, kAttrCompression, b, 4);
}

// Says whether a 32-bit bitmap has its alpha in an ALFA chunk of its own. The quality mode does
// and the standard mode does not; the movie mode follows the image compression in the movie's
// config, and gives 0 when no movie is known.
int32_t BitmapAlphaStoredApart(ScorePlayer *context, CastMember *member) {
    int32_t mode, quality;
    BitmapCompression(member, &mode, &quality);
    if (mode == kBitmapCompressionQuality) return 1;
    MovieRecord *record = RecordOf(context);
    // Without a player the movie is found by way of the member's cast, so the answer does not
    // depend on having a context.
    if (record == nullptr && member->session != nullptr) {
        CastLib *cast = CastLibOfMember(member);
        record = cast != nullptr ? cast->movie : nullptr;
    }
    return mode == kBitmapCompressionMovie && record != nullptr &&
                   static_cast<uint8_t>(record->config.imageCompression) == kBitmapCompressionQuality
               ? 1
               : 0;
}

// Takes over `image` and `table`, on failure too, so the caller must not free them, and they must
// not be the member's own, which are freed on the way. Bit 1 of `installFlags` converts the image
// to the stage, bit 2 dithers that conversion, and bit 4 leaves the keep-colours flag off.
int32_t BitmapInstallImage(ScorePlayer *context, CastMember *member, const FileSpec *path, KvlImage *image,
                           KvlColorTable *table, int32_t linked, int32_t installFlags) {
    if (linked) {
        member->attrFlags |= kAttrLinked;
        if (path != nullptr) SetMemberLinkedFile(member, path);
    } else {
        member->attrFlags &= ~kAttrLinked;
    }
    if ((installFlags & 1) && image != nullptr) {
        int32_t depth = StageDepth();
        const KvlColorTable *target =
            depth <= 8 ? PaletteRefColorTable(context, member->session, MoviePaletteRef(context), depth) : nullptr;
        // An image with its own table is converted even at the stage's depth, so that its indices
        // fit the movie's palette. For a stage of 8 bits or less the conversion needs that
        // palette's table; without one the image stays as it came.
        if ((table != nullptr || image->depth != depth) && (depth > 8 || target != nullptr)) {
            KvlImage *converted = BuildImage(image, table, depth, target, (installFlags & 2) != 0);
            if (converted == nullptr) {
                KvlImageDispose(image);
                KvlColorTableDispose(table);
                return 0;
            }
            KvlImageDispose(image);
            KvlColorTableDispose(table);
            image = converted;
            table = nullptr;
        }
    }
    if (path != nullptr) {
        const char *name = KvlFileSpecName(path);
        // A file name of more than 250 bytes is not taken, and the member keeps the name it had.
        if (name != nullptr && std::strlen(name) <= 250) SetMemberName(member, name, nullptr);
    }
    BitmapTypeData *d = BitmapDataOf(member);
    DropImage(member, true);
    KvlDisposeHandle(d->oleData);
    d->oleData = nullptr;
    d->image = image;
    d->ownTable = table;
    member->type = kMemberTypeBitmap;
    // A starting point that has to be set before SetDepth: if the image brought a table,
    // MapPalette tries this palette first and replaces the reference when the colours are found
    // elsewhere.
    BitmapSetPaletteRef(member, MoviePaletteRef(context));
    d->matteThreshold = 1;
    d->left = d->top = 0;
    d->right = image != nullptr ? image->width : 0;
    d->bottom = image != nullptr ? image->height : 0;
    // With no image yet, the member gets the stage's depth and an empty rect.
    d->depth = static_cast<uint8_t>(image != nullptr ? image->depth : StageDepth());
    d->regX = d->right / 2;
    d->regY = d->bottom / 2;
    // An assignment, so flags from the previous image, the matte flag among them, do not carry
    // over.
    d->flags = kBitmapCentred;
    if (image != nullptr && image->alphaBits != 0) d->flags |= kBitmapUseAlpha;
    if ((installFlags & 4) == 0) d->flags |= kBitmapKeepColours;
    member->flags &= ~kMemberHilite;
    member->flags |= kMemberLoaded;
    SetDepth(context, member);
    int32_t mode = linked         ? kBitmapCompressionStandard
                   : d->depth > 8 ? kBitmapCompressionMovie
                                  : kBitmapCompressionStandard;
    int32_t quality = kBitmapDefaultQuality;
    // A linked JPEG file keeps its own compression: the quality it was written at.
    char native[4096];
    if (linked && path != nullptr && KvlFileSpecPath(path, native, sizeof native, sizeof native - 1) != 0 &&
        KvlFileKindOfPath(native) == kKvlFileKindJpeg) {
        std::vector<uint8_t> bytes;
        if (ReadWholeFile(native, &bytes)) {
            const int32_t q = KvlJpegQuality(bytes.data(), bytes.size());
            // A negative answer leaves the standard mode and default quality chosen above.
            // Anything above 100 is stored as the single value 252, which still fits the
            // attribute's byte.
            if (q >= 0) {
                mode = kBitmapCompressionQuality;
                quality = q > 100 ? 252 : q;
            }
        }
    }
    SetBitmapCompression(member, mode, quality);
    return 1;
}

namespace {

// Takes over `alphaPlane` and frees it on each path, whereas the body stays the caller's unless
// the decode sets it to null. On success the image is in place, but the loaded flag is left to the
// caller.
int32_t ReadBitmapBody(ScorePlayer *context, CastMember *member, const uint8_t *data, size_t size, KvlHandle *body,
                       bool converted, KvlImage *alphaPlane, uint32_t tag) {
    if (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle) {
        KvlImageDispose(alphaPlane);
        return Fail(member, kErrIllegalMember);
    }
    BitmapTypeData *d = BitmapDataOf(member);
    int32_t pending = kErrOutOfMemoryLoading;
    KvlImage *image = nullptr;
    bool ok = true;
    if (tag == kTagBITD) {
        // Loose bytes are copied out. A handle can give up its block, and `converted` picks the
        // decode that does not swap the words a second time.
        int32_t rc = body == nullptr ? BitmapDecode(data, size, Width(d), Height(d), d->depth, &image)
                     : converted     ? BitmapDecodeConvertedInPlace(body, Width(d), Height(d), d->depth, &image)
                                     : BitmapDecodeInPlace(body, Width(d), Height(d), d->depth, &image);
        if (rc != 0) {
            ok = false;
            pending = rc;
        }
    } else {
        KvlColorTable *own = nullptr;
        // A linked file decodes by its file's kind, generic media by the
        // member's format name (or, without one, by the kind of its bytes).
        int32_t format =
            IsMemberLinked(member) ? kKvlImageFormatUnknown : ImageFormatOfMediaCode(MemberMediaFormatCode(member));
        // Reached for linked files and for media whose format name gives no image format; the
        // bytes themselves then decide.
        if (format == kKvlImageFormatUnknown) format = ImageFormatOfFile(data, size);
        int32_t rc = KvlImportImageAs(format, data, size, &image, &own);
        if (rc != kKvlImportOk) {
            ok = false;
            pending = rc == kKvlImportDamaged || rc == kKvlImportTruncated ? kErrDamagedMedia
                      : rc == kKvlImportTooLarge                           ? kErrOutOfMemory
                                                                           : kErrOutOfMemoryLoading;
        } else {
            // The imported image decides the size and the corner stays: with top at 5, an image
            // 100 high puts bottom at 105.
            d->right = d->left + image->width;
            d->bottom = d->top + image->height;
            if (image->alphaBits != 0) d->flags |= kBitmapUseAlpha;
            const int32_t depth = d->depth != 0 ? d->depth : image->depth;
            // Fetched while the member still has its old table, which may be the very one
            // returned. It has to stay alive until the conversion below is done, so it is freed
            // only after that.
            const KvlColorTable *draw = BitmapDrawColorTable(context, member, 1);
            if (image->depth == depth && (own == nullptr || draw == nullptr)) {
                // Nothing to convert.
            } else if (image->depth == depth && KvlColorTablesEqual(own, draw, own->count)) {
                // The same colours in the same places mean that the indices already suit the draw
                // table, so the imported table is not needed.
                KvlColorTableDispose(own);
                own = nullptr;
            } else {
                KvlImage *converted = BuildImage(image, own, depth, draw, (d->flags & kBitmapDither) != 0);
                KvlImageDispose(image);
                KvlColorTableDispose(own);
                own = nullptr;
                image = converted;
                // `pending` still holds the out-of-memory code set at the start, which fits a
                // conversion that gave nothing.
                if (image == nullptr) ok = false;
            }
            KvlColorTableDispose(d->ownTable);
            // A table left over here has no counterpart to map to yet. SetDepth looks for a
            // palette with its colours further down.
            d->ownTable = own;
        }
    }
    if (ok && image == nullptr && Width(d) > 0 && Height(d) > 0) {
        // No data: an empty image of the depth.
        image = KvlImageNew(Width(d), Height(d), d->depth);
        ok = image != nullptr;
    }
    if (!ok) {
        KvlImageDispose(alphaPlane);
        DropImage(member, true);
        // An error already set on the session is the earlier cause, so it is not replaced by this
        // one.
        if (GetSessionError(member->session) == 0) ReportMemberError(member, pending);
        return 0;
    }
    KvlImageDispose(d->image);
    d->image = image;
    if (alphaPlane != nullptr) {
        BitmapAttachAlpha(image, alphaPlane);
        KvlImageDispose(alphaPlane);
    }
    // Stored rows were decoded at the record's depth and bring no colour table. Only an imported
    // image can change the depth or have a table to match.
    if (tag != kTagBITD) SetDepth(context, member);
    ApplyAlphaSetting(d);
    // Comes last because the matte is cut from the finished pixels.
    MakeMatte(member);
    return 1;
}

} // namespace

// Passing no handle means the bytes are only read and stay the caller's. The alpha plane is taken
// over all the same, and the loaded flag is not set.
int32_t BitmapReadChunk(ScorePlayer *context, CastMember *member, const uint8_t *data, size_t size,
                        KvlImage *alphaPlane, uint32_t tag) {
    return ReadBitmapBody(context, member, data, size, nullptr, false, alphaPlane, tag);
}

// Gives 0 or an error code, and leaves the reporting to the caller. An ALFA chunk is made for
// plain bitmaps only, a BITD chunk for OLE members as well.
int32_t BitmapEncodeChunk(ScorePlayer *context, CastMember *member, uint32_t tag, std::vector<uint8_t> *out) {
    BitmapTypeData *d = BitmapDataOf(member);
    if (tag == kTagALFA) {
        if (member->type != kMemberTypeBitmap) return kErrIllegalMember;
        return BitmapEncodeAlpha(d->image, true, out) == 0 ? 0 : kErrOutOfMemorySaving;
    }
    if (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle) return kErrIllegalMember;
    // No image: nothing to encode, and no colour table is needed for it (a
    // palette reference that does not resolve still saves).
    if (d->image == nullptr) {
        out->clear();
        return 0;
    }
    // The table is not used for the encoding itself. This refuses to save an image whose colours
    // cannot be resolved.
    if (BitmapDrawColorTable(context, member, 1) == nullptr) return kErrOutOfMemorySaving;
    return BitmapEncode(d->image, true, out) == 0 ? 0 : kErrOutOfMemorySaving;
}

// Sends each message to its helper, and any operation not listed to the default handler. In
// general 1 means done and 0 failed; finer results go out through the argument words.
int32_t BitmapMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    BitmapTypeData *d = BitmapDataOf(member);
    switch (m->op) {
    case kMemberOpCreate:
        return BitmapInstallImage(m->context, member, reinterpret_cast<const FileSpec *>(m->arg[2]),
                                  reinterpret_cast<KvlImage *>(m->arg[1]), reinterpret_cast<KvlColorTable *>(m->arg[4]),
                                  static_cast<int32_t>(m->arg[3]), static_cast<int32_t>(m->arg[5]));
    case kMemberOpErase:
        DropImage(member, true);
        KvlDisposeHandle(d->oleData);
        d->oleData = nullptr;
        return 1;
    case kMemberOpDuplicate: return Duplicate(member);
    case kMemberOpLoad: return LoadMedia(m->context, member);
    case kMemberOpTakeChunk: return TakeChunk(m);
    case kMemberOpProduceChunk: return ProduceChunk(m);
    // A value in arg[0] that is not zero frees the mask too; with zero it is kept for
    // BitmapMaskRegion.
    case kMemberOpUnload: DropImage(member, m->arg[0] != 0); return 1;
    case kMemberOpMemoryNow:
    case kMemberOpMemoryLoaded: {
        auto *total = reinterpret_cast<int64_t *>(m->arg[0]);
        if (total != nullptr) {
            // The first operation counts what is held now: regions, pixels, own table and OLE
            // data. The other estimates what a load would need, from the linked file's length or
            // from rows padded to 32 bits: 10 pixels at depth 8 count as 12 bytes a row. Both then
            // go on to the default handler.
            if (m->op == kMemberOpMemoryNow) {
                *total += RegionBytes(d->mask) + RegionBytes(d->matte) + KvlImageBytes(d->image) +
                          (d->ownTable != nullptr ? int64_t(sizeof(KvlColorTable)) : 0) +
                          static_cast<int64_t>(KvlGetHandleSize(d->oleData));
            } else if (IsMemberLinked(member)) {
                FileSpec spec{};
                char path[4096];
                if (GetMemberLinkedFile(RecordOf(m->context), member, &spec, 0) &&
                    KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 1) > 0) {
                    if (std::FILE *f = std::fopen(path, "rb")) {
                        std::fseek(f, 0, SEEK_END);
                        *total += std::ftell(f);
                        std::fclose(f);
                    }
                }
            } else {
                *total += static_cast<int64_t>((Width(d) * int64_t(d->depth) + 31) / 32 * 4) * Height(d);
            }
        }
        return DefaultMemberProc(m);
    }
    case kMemberOpCopyToClipboard: return CopyBitmap(m->context, member);
    case kMemberOpPasteFromClipboard: return PasteBitmap(m->context, member);
    case kMemberOpLinkedFileKind:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kBitmapLinkedFileKind;
        return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = kBitmapSpriteType;
        return 1;
    case kMemberOpReadTypeRecord: return ReadRecord(m);
    case kMemberOpWriteTypeRecord: return WriteRecord(m);
    case kMemberOpCountMediaTags:
        if (IsMemberLinked(member)) return DefaultMemberProc(m);
        // Two chunks, BITD and ALFA, when the alpha is stored apart, else one. The condition has
        // to match the one in the list operation, or the count and the tags would disagree.
        if (m->arg[0] != 0)
            *reinterpret_cast<int32_t *>(m->arg[0]) =
                d->depth == 32 && BitmapAlphaStoredApart(m->context, member) ? 2 : 1;
        return 1;
    case kMemberOpListMediaTags: {
        if (IsMemberLinked(member)) return DefaultMemberProc(m);
        auto *count = reinterpret_cast<int32_t *>(m->arg[0]);
        auto tags = reinterpret_cast<KvlHandle>(m->arg[1]);
        // BITD goes first because TakeChunk can add an ALFA chunk only to an image that exists
        // already.
        if (!AppendMediaTag(tags, count, kTagBITD)) return 0;
        if (d->depth == 32 && BitmapAlphaStoredApart(m->context, member) && !AppendMediaTag(tags, count, kTagALFA))
            return 0;
        return 1;
    }
    case kMemberOpRemapRefs: {
        // A built-in palette belongs to no cast, so moving members about does not affect it.
        if (d->paletteCast == kBuiltinPaletteCast && d->paletteMember < 1) return 1;
        auto *table = reinterpret_cast<const RemapTable *>(m->arg[0]);
        int32_t number = d->paletteMember;
        int32_t castLib = table != nullptr ? RemapLookup(table, static_cast<int16_t>(d->paletteCast)) : 0;
        // The self code is turned into a real cast number, because BitmapSetPaletteRef compares
        // numbers to decide how to store the link.
        if (castLib == kLinkSelf) castLib = MemberRefCastLib(member->ref);
        if (castLib == 0 || castLib == kLinkNone) {
            // The palette's cast has no place in the new arrangement. A stored member of 0 makes
            // the bitmap fall back to built-in palette -1.
            d->paletteCast = kLinkNone;
            d->paletteMember = 0;
            return 1;
        }
        BitmapSetPaletteRef(member, MakeMemberRef(castLib, number));
        return 1;
    }
    case kMemberOpExportMedia: {
        int32_t rc = ExportMedia(m);
        auto *req = reinterpret_cast<MediaRequest *>(m->arg[0]);
        // The detailed code goes to arg[1], while the message itself answers only 1 or 0.
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = rc;
        return req != nullptr && rc == 0 ? 1 : 0;
    }
    case kMemberOpImportMedia: {
        int32_t rc = ImportMedia(m);
        if (m->arg[1] != 0) *reinterpret_cast<int32_t *>(m->arg[1]) = rc;
        return rc == 0 ? 1 : 0;
    }
    case kMemberOpGetProperty: return GetProperty(m);
    case kMemberOpSetProperty: return SetProperty(m);
    case kMemberOpPrepare:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 1;
        return QueueDependencies(m);
    case kMemberOpCompareMedia: return CompareMedia(m);
    case kMemberOpQueue: return QueueDependencies(m);
    default: return DefaultMemberProc(m);
    }
}

// Makes the picture the member's image, converted to the stage's depth and palette; a member of
// another type becomes a bitmap. The picture handle stays the caller's. `offset` may be null, and
// otherwise receives the picture's left and top.
int32_t SetMemberPictureData(ScorePlayer *context, CastMember *member, KvlHandle picture, int32_t offset[2]) {
    if (member == nullptr || picture == nullptr) return 0;
    PictureData *p = nullptr;
    if (ReadPictureData(static_cast<const uint8_t *>(KvlHandleData(picture)), KvlGetHandleSize(picture), &p) != 0 ||
        p->image == nullptr) {
        DisposePictureData(p);
        return 0;
    }
    const int32_t depth = StageDepth();
    const KvlColorTable *target =
        depth <= 8 ? PaletteRefColorTable(context, member->session, MoviePaletteRef(context), depth) : nullptr;
    KvlImage *image = BuildImage(p->image, p->table, depth, target);
    if (offset != nullptr) {
        offset[0] = p->left;
        offset[1] = p->top;
    }
    DisposePictureData(p);
    if (image == nullptr) return 0;
    image->colorTable = nullptr;
    if (member->type != kMemberTypeBitmap && member->type != kMemberTypeOle) {
        // The member's old handler frees what its type data holds while the type is still the old
        // one. The bytes are then zeroed, because BitmapInstallImage would otherwise take them for
        // bitmap pointers and free them.
        SendMemberOp(member, context, kMemberOpErase);
        std::memset(member->typeData, 0, sizeof member->typeData);
        member->type = kMemberTypeBitmap;
    }
    // Installing always sets the bitmap type, so an OLE member has its type put back afterwards.
    const int32_t keepType = member->type;
    // The present linked state is passed on so that it does not change, and the null path leaves
    // the member's name alone. With install flags of 0 there is no conversion, and so no way for
    // the call to fail.
    BitmapInstallImage(context, member, nullptr, image, nullptr, IsMemberLinked(member), 0);
    member->type = keepType;
    MemberChanged(context, member, kChangeMedia);
    return 1;
}
