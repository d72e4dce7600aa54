/*
 * Answers the messages sent to a shape member, whose whole state is one ShapeTypeData struct laid
 * over the member's type data slot. ShapeMemberProc dispatches on the operation: property requests
 * read or write the struct in place, while the record requests pass through a 17-byte big-endian
 * form. Colours are the uneven part: in memory a colour is either an index or RGB, but the record
 * has one index byte for it, so writing an RGB colour needs a palette to match against. Operations
 * with no case of their own go to DefaultMemberProc.
 */
#include "cast/shape_member.h"

#include <cstring>

#include "cast/member_edit.h"
#include "cast/member_types.h"
#include "cast/palette_data.h"
#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/player_record.h"
#include "core/base/session_errors.h"

#include "include/snvapi.h"
#include "platform/image.h"
#include "platform/stream.h"

// ShapeDataOf casts the slot straight to this struct, so a field added beyond the slot's size
// would make SetProperty and ReadRecord write past its end.
static_assert(sizeof(ShapeTypeData) <= kMemberTypeDataBytes, "shape type data fits the slot");

namespace {

enum : int32_t {
    kPropRect = 5,
    kPropShapeKind = 79,
    kPropLineDirection = 80,
    kPropLineSize = 81,
    kPropPattern = 82,
    kPropFilled = 83,
    kPropBackColour = 96,
    kPropForeColour = 106,
};

// Property messages carry the property number in arg[0] and the address of the value record in
// arg[1]. The address can be null, so both property functions test it before use.
SnvMemberValue *ValueOf(MemberMessage *m) { return reinterpret_cast<SnvMemberValue *>(m->arg[1]); }

// Colour records travel in the first four bytes of the value record.
void PutColour(SnvMemberValue *v, const ColourRecord &c) { std::memcpy(&v->word[0], c.bytes, 4); }
ColourRecord TakeColour(const SnvMemberValue *v) {
    ColourRecord c{};
    std::memcpy(c.bytes, &v->word[0], 4);
    return c;
}

// Going through intptr_t brings back the sign of a negative edge held in a word: -5 passes as -5,
// while 40000 is above 32767 and fails.
bool FitsI16(SnvWord w) {
    auto x = static_cast<int64_t>(static_cast<intptr_t>(w));
    return x >= INT16_MIN && x <= INT16_MAX;
}

// The index a colour record is stored as.
uint8_t StoredIndex(const ColourRecord &c, EngineMovie *movie) {
    // A zero fourth byte marks the index form, with the index in the first byte. ReadShapeRecord
    // builds its colours this way, so a loaded colour is written back unchanged without any
    // palette lookup.
    if (c.bytes[3] == 0) return c.bytes[0];
    if (movie != nullptr && movie->colorTable != nullptr) return RgbToIndex(movie, &c);
    PaletteColors system;
    // With no movie colour table to match against, the 8-bit system palette stands in. If that
    // can't be had either, index 0 is stored.
    if (!BuiltinPaletteColors(KvlSystemPaletteNumber(), 8, &system) || system.count <= 0) return 0;
    KvlColorTable table{};
    table.count = system.count;
    for (int32_t i = 0; i < system.count; ++i)
        table.entries[i] = {system.entries[i].red, system.entries[i].green, system.entries[i].blue};
    // The lookup takes 16-bit components. Multiplying by 257 spreads a byte over the full range: 0
    // stays 0, 128 becomes 32896 and 255 becomes 65535.
    const int32_t at =
        KvlColorTableNearest(&table, static_cast<uint16_t>(c.bytes[0] * 257), static_cast<uint16_t>(c.bytes[1] * 257),
                             static_cast<uint16_t>(c.bytes[2] * 257));
    return static_cast<uint8_t>(at < 0 ? 0 : at);
}

bool SameColour(const ColourRecord &a, const ColourRecord &b) { return std::memcmp(a.bytes, b.bytes, 4) == 0; }

// Returns 1 when the value record was filled and 0 when there is none to fill. The rect and colour
// cases clear the whole record first; the single-number cases set word[0] and leave the other
// words as they came.
int32_t GetProperty(MemberMessage *m) {
    const ShapeTypeData *d = ShapeDataOf(m->member);
    SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    switch (m->arg[0]) {
    case kPropRect:
        std::memset(v, 0, sizeof *v);
        v->word[0] = static_cast<SnvWord>(d->left);
        v->word[1] = static_cast<SnvWord>(d->top);
        v->word[2] = static_cast<SnvWord>(d->right);
        v->word[3] = static_cast<SnvWord>(d->bottom);
        return 1;
    case kPropShapeKind: v->word[0] = d->kind; return 1;
    case kPropLineDirection: v->word[0] = d->direction; return 1;
    // The struct keeps the size plus one, so a stored 3 is answered as 2. SetProperty does the
    // opposite step.
    case kPropLineSize: v->word[0] = static_cast<SnvWord>(int32_t{d->lineSize} - 1); return 1;
    case kPropPattern: v->word[0] = d->pattern; return 1;
    case kPropFilled: v->word[0] = static_cast<SnvWord>(d->filled); return 1;
    case kPropBackColour:
        std::memset(v, 0, sizeof *v);
        PutColour(v, d->back);
        return 1;
    case kPropForeColour:
        std::memset(v, 0, sizeof *v);
        PutColour(v, d->fore);
        return 1;
    default: return DefaultMemberProc(m);
    }
}

// Changes one property and announces it. A return of 0 from the checks here means nothing was
// stored and no change was sent.
int32_t SetProperty(MemberMessage *m) {
    ShapeTypeData *d = ShapeDataOf(m->member);
    const SnvMemberValue *v = ValueOf(m);
    if (v == nullptr) return 0;
    const auto x = static_cast<intptr_t>(v->word[0]);
    switch (m->arg[0]) {
    case kPropRect:
        // The stored record keeps 16-bit edges; a rect that does not fit is refused.
        for (int k = 0; k < 4; ++k)
            if (!FitsI16(v->word[k])) return 0;
        // All four edges have passed the range check before the first is stored, so a refused rect
        // leaves the old one whole.
        d->left = static_cast<int16_t>(static_cast<intptr_t>(v->word[0]));
        d->top = static_cast<int16_t>(static_cast<intptr_t>(v->word[1]));
        d->right = static_cast<int16_t>(static_cast<intptr_t>(v->word[2]));
        d->bottom = static_cast<int16_t>(static_cast<intptr_t>(v->word[3]));
        break;
    case kPropShapeKind: d->kind = static_cast<uint8_t>(x); break;
    case kPropLineDirection: d->direction = static_cast<uint8_t>(x); break;
    case kPropLineSize:
        // The limit is 254 because one is added before storing: 254 becomes 255, the largest value
        // the byte can hold.
        if (x < 0 || x > 254) return 0;
        d->lineSize = static_cast<uint8_t>(x + 1);
        break;
    case kPropPattern: d->pattern = static_cast<uint8_t>(x); break;
    case kPropFilled: d->filled = static_cast<int32_t>(x); break;
    case kPropBackColour: d->back = TakeColour(v); break;
    case kPropForeColour: d->fore = TakeColour(v); break;
    // Returning here skips the change notice below, which is meant for properties stored in this
    // struct.
    default: return DefaultMemberProc(m);
    }
    // Each shape property counts as both an attribute and a media change, since the type data is
    // the shape's only content.
    MemberChanged(m->context, m->member, kChangeAttributes | kChangeMedia);
    return 1;
}

// Reads the stored record from the stream in arg[0]. The struct is filled last, after the reads
// have succeeded, so a short or damaged record leaves the member's present data untouched.
int32_t ReadRecord(MemberMessage *m) {
    auto *s = reinterpret_cast<KvlStream *>(m->arg[0]);
    const int64_t length = TypeRecordLength(s, m->arg[2], m->member->type);
    // ReportMemberError is called for its effect; the "& 0" turns whatever it returns into the 0
    // that tells the sender of failure.
    if (length < static_cast<int64_t>(kShapeRecordBytes)) return ReportMemberError(m->member, kErrIllegalMember) & 0;
    uint8_t bytes[kShapeRecordBytes];
    if (KvlStreamRead(s, bytes, sizeof bytes) != 0) return ReportMemberError(m->member, kErrIllegalMember) & 0;
    // Bytes a later writer appended are passed over.
    for (int64_t rest = length - static_cast<int64_t>(kShapeRecordBytes); rest > 0;) {
        // The excess is read through a small buffer to leave the stream at the record's end. For a
        // length of 100, 83 bytes remain after the first 17 and go in steps of 64 and 19.
        uint8_t skip[64];
        const size_t n = rest > 64 ? 64 : static_cast<size_t>(rest);
        if (KvlStreamRead(s, skip, n) != 0) return ReportMemberError(m->member, kErrIllegalMember) & 0;
        rest -= static_cast<int64_t>(n);
    }
    ReadShapeRecord(bytes, ShapeDataOf(m->member));
    return 1;
}

int32_t WriteRecord(MemberMessage *m) {
    auto *s = reinterpret_cast<KvlStream *>(m->arg[0]);
    auto *outCount = reinterpret_cast<int32_t *>(m->arg[1]);
    // The count is given before the stream is looked at, so a sender can pass a null stream to
    // learn the size, 17, without writing.
    if (outCount != nullptr) *outCount = static_cast<int32_t>(kShapeRecordBytes);
    if (s == nullptr) return 1;
    uint8_t bytes[kShapeRecordBytes];
    // Without a player record the movie is null, and RGB colours are then matched against the
    // system palette.
    EngineMovie *movie = ScorePlayerRecord(m->context) != nullptr ? ScorePlayerRecord(m->context)->movie : nullptr;
    WriteShapeRecord(*ShapeDataOf(m->member), movie, bytes);
    return KvlStreamWrite(s, bytes, sizeof bytes) == 0 ? 1 : 0;
}

// The return value says whether the comparison could be made; the verdict itself goes through the
// pointer in arg[1]. A member of another type is a valid question with the answer "not the same".
int32_t Compare(MemberMessage *m) {
    auto *other = reinterpret_cast<CastMember *>(m->arg[0]);
    if (other == nullptr || m->arg[1] == 0) return 0;
    const ShapeTypeData *a = ShapeDataOf(m->member);
    int32_t same = 0;
    if (other->type == kMemberTypeShape) {
        const ShapeTypeData *b = ShapeDataOf(other);
        // Colours are compared by their four bytes, so an RGB colour and an index that would show
        // the same colour count as different.
        same = a->kind == b->kind && a->left == b->left && a->top == b->top && a->right == b->right &&
               a->bottom == b->bottom && a->pattern == b->pattern && SameColour(a->fore, b->fore) &&
               SameColour(a->back, b->back) && a->filled == b->filled && a->lineSize == b->lineSize &&
               a->direction == b->direction;
    }
    *reinterpret_cast<int32_t *>(m->arg[1]) = same;
    return 1;
}

} // namespace

ShapeTypeData *ShapeDataOf(CastMember *member) { return reinterpret_cast<ShapeTypeData *>(member->typeData); }

// The record orders its edges top, left, bottom, right, while the struct and property 5 use left,
// top, right, bottom. Offsets and fields must be paired by name here and in WriteShapeRecord.
void ReadShapeRecord(const uint8_t b[kShapeRecordBytes], ShapeTypeData *out) {
    ShapeTypeData d{};
    // Kind and pattern take a 16-bit word in the record but a byte in memory, so the low byte is
    // kept: 0x0004 reads as 4.
    d.kind = static_cast<uint8_t>(ReadBigU16(b + 0));
    d.top = static_cast<int16_t>(ReadBigU16(b + 2));
    d.left = static_cast<int16_t>(ReadBigU16(b + 4));
    d.bottom = static_cast<int16_t>(ReadBigU16(b + 6));
    d.right = static_cast<int16_t>(ReadBigU16(b + 8));
    d.pattern = static_cast<uint8_t>(ReadBigU16(b + 10));
    // The zero fourth byte makes this an index colour. A stored 200 becomes {200, 0, 0, 0}, which
    // StoredIndex later returns as 200.
    d.fore = ColourRecord{{b[12], 0, 0, 0}};
    d.back = ColourRecord{{b[13], 0, 0, 0}};
    // Read as signed, so that a stored 0xFF becomes -1, and WriteShapeRecord turns -1 back into
    // 0xFF.
    d.filled = static_cast<int8_t>(b[14]);
    d.lineSize = b[15];
    d.direction = b[16];
    *out = d;
}

void WriteShapeRecord(const ShapeTypeData &d, EngineMovie *movie, uint8_t b[kShapeRecordBytes]) {
    WriteBigU16(b + 0, d.kind);
    WriteBigU16(b + 2, static_cast<uint16_t>(d.top));
    WriteBigU16(b + 4, static_cast<uint16_t>(d.left));
    WriteBigU16(b + 6, static_cast<uint16_t>(d.bottom));
    WriteBigU16(b + 8, static_cast<uint16_t>(d.right));
    WriteBigU16(b + 10, d.pattern);
    b[12] = StoredIndex(d.fore, movie);
    b[13] = StoredIndex(d.back, movie);
    b[14] = static_cast<uint8_t>(static_cast<int8_t>(d.filled));
    b[15] = d.lineSize;
    b[16] = d.direction;
}

// A filled rectangle (kind 1) gives 2 and an unfilled one 12; a filled oval (kind 3) gives 4 and
// an unfilled one 14. A line ignores the filled field and gives 5 or 6 by its direction.
int32_t ShapeMemberSpriteType(const ShapeTypeData &d) {
    if (d.kind == kShapeKindLine) return d.direction;
    return d.filled != 0 ? d.kind + 1 : d.kind + 11;
}

int32_t ShapeMemberProc(MemberMessage *m) {
    CastMember *member = m->member;
    ShapeTypeData *d = ShapeDataOf(member);
    switch (m->op) {
    case kMemberOpCreate:
        // The slot is cleared before the two defaults are set, so the fields not named here start
        // at zero, which for the colours means index 0.
        std::memset(d, 0, sizeof *d);
        d->kind = kShapeKindRect;
        d->direction = kShapeLineDown;
        return DefaultMemberProc(m);
    case kMemberOpDuplicate:
    case kMemberOpLoad:
    case kMemberOpTakeChunk:
    case kMemberOpProduceChunk:
    case kMemberOpUnload:
    case kMemberOpCopyToClipboard:
    case kMemberOpPasteFromClipboard:
    // These succeed with no work: the struct holds no handles to copy or free, and there are no
    // media chunks to load, save or list.
    case kMemberOpListMediaTags: return 1;
    case kMemberOpMemoryNow:
        // The record alone: a shape has no media of its own.
        if (m->arg[0] != 0) *reinterpret_cast<int64_t *>(m->arg[0]) = 0;
        return DefaultMemberProc(m);
    case kMemberOpMemoryLoaded:
        // Nothing to load.
        if (m->arg[0] != 0) *reinterpret_cast<int64_t *>(m->arg[0]) = 0;
        return 1;
    case kMemberOpSpriteType:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = ShapeMemberSpriteType(*d);
        return 1;
    case kMemberOpReadTypeRecord: return ReadRecord(m);
    case kMemberOpWriteTypeRecord: return WriteRecord(m);
    case kMemberOpCountMediaTags:
        if (m->arg[0] != 0) *reinterpret_cast<int32_t *>(m->arg[0]) = 0;
        return 1;
    case kMemberOpGetProperty: return GetProperty(m);
    case kMemberOpSetProperty: return SetProperty(m);
    case kMemberOpCompareMedia: return Compare(m);
    default: return DefaultMemberProc(m);
    }
}
