// The stored score: header, channel records, delta decode and encode, list
// construction and trimming, member-reference remapping.
#include "score/score_data.h"

#include <cstring>

#include "core/base/byte_order.h"
#include "core/base/record_list.h"

namespace {
// Both pointers are borrowed and stay null until set. The setters keep the address, not a copy, so
// the struct handed in must outlive its use here. Functions below test the pointer and then the
// member they need, so a partly filled table is accepted. Passing null switches the hooks off
// again.
const ScoreRemapProvider *g_remap = nullptr;
const ScoreSpanHooks *g_spans = nullptr;

// Reads byte by byte, so p needs no alignment and the host's byte order doesn't matter: 0x01, 0xF4
// gives 500.
inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void PutBe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
} // namespace

void SetScoreRemapProvider(const ScoreRemapProvider *provider) { g_remap = provider; }
const ScoreRemapProvider *GetScoreRemapProvider(void) { return g_remap; }
void SetScoreSpanHooks(const ScoreSpanHooks *hooks) { g_spans = hooks; }
const ScoreSpanHooks *GetScoreSpanHooks(void) { return g_spans; }

// ---- header -------------------------------------------------------------------------

bool ReadScoreHeader(const uint8_t *bytes, size_t size, ScoreHeader *out) {
    // Only the size is tested here. The field values are taken as stored, so callers must bound
    // totalLength and the channel count themselves. On false, out is left untouched.
    if (bytes == nullptr || size < kScoreHeaderSize) return false;
    out->totalLength = ReadBigU32(bytes);
    out->headerLength = ReadBigU32(bytes + 4);
    out->frameCount = ReadBigU32(bytes + 8);
    out->version = Be16(bytes + 12);
    out->recordSize = Be16(bytes + 14);
    out->slots = Be16(bytes + 16);
    out->channelCount = Be16(bytes + 18);
    return true;
}

void WriteScoreHeader(const ScoreHeader &h, uint8_t *bytes) {
    WriteBigU32(bytes, h.totalLength);
    WriteBigU32(bytes + 4, h.headerLength);
    WriteBigU32(bytes + 8, h.frameCount);
    PutBe16(bytes + 12, h.version);
    PutBe16(bytes + 14, h.recordSize);
    PutBe16(bytes + 16, h.slots);
    PutBe16(bytes + 18, h.channelCount);
}

int32_t ScoreHeaderChannels(const ScoreHeader &h) {
    // The stored count is returned unchecked and may be 0 or above 1000. The callers that size
    // buffers turn such values into 1000 before they use them.
    if (h.version >= 13) return h.channelCount;
    return h.version >= 8 ? 120 : 48;
}

bool IsValidBareHeader(const ScoreHeader &h) {
    // The upper limit on the channel count only matters for version 13, because lower versions
    // yield a fixed 48 or 120. A version 13 header with a stored count of 0 is rejected here,
    // although the decoding functions would read it as 1000.
    int32_t channels = ScoreHeaderChannels(h);
    return h.totalLength >= kScoreHeaderSize && h.headerLength == kScoreHeaderSize && h.version <= 13 &&
           h.recordSize >= 20 && h.recordSize <= 48 && h.slots >= 50 && h.slots <= 1006 && channels >= 1 &&
           channels <= kScoreMaxChannels;
}

int32_t ChannelBufferSize(int32_t channels) {
    // Negative and too large counts also become the full 1000, so the result is at most 48288
    // bytes. 120 channels give 48 * 126 = 6048.
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    return kScoreRecordSize * (channels + kScoreSpecialChannels);
}

// ---- channel records ----------------------------------------------------------------

ScoreMemberRef ReadMemberRef(const uint8_t *at) { return ScoreMemberRef{Be16(at), Be16(at + 2)}; }
void WriteMemberRef(uint8_t *at, ScoreMemberRef ref) {
    PutBe16(at, ref.cast);
    PutBe16(at + 2, ref.member);
}

void ReadSpriteRecord(const uint8_t *r, SpriteChannelRecord *out) {
    out->type = r[kSpriteType];
    out->ink = r[kSpriteInk];
    out->foreColor = r[kSpriteForeColor];
    out->backColor = r[kSpriteBackColor];
    out->member = ReadMemberRef(r + kSpriteCast);
    out->span = ReadBigU32(r + kSpriteSpan);
    // Positions and sizes are signed words: a stored 0xFFF6 becomes -10. Without the cast through
    // int16_t it would read as 65526.
    out->locV = static_cast<int16_t>(Be16(r + kSpriteLocV));
    out->locH = static_cast<int16_t>(Be16(r + kSpriteLocH));
    out->height = static_cast<int16_t>(Be16(r + kSpriteHeight));
    out->width = static_cast<int16_t>(Be16(r + kSpriteWidth));
    out->flags = r[kSpriteFlags];
    out->blend = r[kSpriteBlend];
    out->line = r[kSpriteLine];
    out->foreGreen = r[kSpriteForeGreen];
    out->backGreen = r[kSpriteBackGreen];
    out->foreBlue = r[kSpriteForeBlue];
    out->backBlue = r[kSpriteBackBlue];
    out->rotation = static_cast<int32_t>(ReadBigU32(r + kSpriteRotation));
    out->skew = static_cast<int32_t>(ReadBigU32(r + kSpriteSkew));
}

void WriteSpriteRecord(const SpriteChannelRecord &in, uint8_t *r) {
    // Clears the bytes that no field covers. Reading a record and writing it back therefore drops
    // whatever the source held in bytes 23 and 36 to 47.
    std::memset(r, 0, kScoreRecordSize);
    r[kSpriteType] = in.type;
    r[kSpriteInk] = in.ink;
    r[kSpriteForeColor] = in.foreColor;
    r[kSpriteBackColor] = in.backColor;
    WriteMemberRef(r + kSpriteCast, in.member);
    WriteBigU32(r + kSpriteSpan, in.span);
    PutBe16(r + kSpriteLocV, static_cast<uint16_t>(in.locV));
    PutBe16(r + kSpriteLocH, static_cast<uint16_t>(in.locH));
    PutBe16(r + kSpriteHeight, static_cast<uint16_t>(in.height));
    PutBe16(r + kSpriteWidth, static_cast<uint16_t>(in.width));
    r[kSpriteFlags] = in.flags;
    r[kSpriteBlend] = in.blend;
    r[kSpriteLine] = in.line;
    r[kSpriteForeGreen] = in.foreGreen;
    r[kSpriteBackGreen] = in.backGreen;
    r[kSpriteForeBlue] = in.foreBlue;
    r[kSpriteBackBlue] = in.backBlue;
    WriteBigU32(r + kSpriteRotation, static_cast<uint32_t>(in.rotation));
    WriteBigU32(r + kSpriteSkew, static_cast<uint32_t>(in.skew));
}

// ---- score list ---------------------------------------------------------------------

KvlHandle NewScoreData(int32_t recordSize, int32_t channels) {
    // The handle is far larger than its 20 bytes of content, so the first frame can be encoded
    // without growing it. The header says 0 frames and 20 bytes until FinishScoreData writes the
    // real totals; meanwhile the encoder's caller tracks them in its own variables, with total
    // starting at 20.
    KvlHandle h = KvlNewHandleClear(kScoreEncodeReserve);
    if (h == nullptr) return nullptr;
    ScoreHeader header{kScoreHeaderSize,
                       kScoreHeaderSize,
                       0,
                       kScoreVersion,
                       static_cast<uint16_t>(recordSize),
                       kScoreChannelSlots,
                       static_cast<uint16_t>(channels)};
    WriteScoreHeader(header, static_cast<uint8_t *>(KvlHandleData(h)));
    return h;
}

ScoreData NewScoreList(KvlHandle frameData) {
    KvlHandle list = RecordListNew(12, 3, 256, kScoreListFlags);
    if (list == nullptr) return nullptr;
    uint8_t empty[kScoreHeaderSize];
    ScoreHeader header{kScoreHeaderSize,   kScoreHeaderSize, 0, kScoreVersion, kScoreRecordSize,
                       kScoreChannelSlots, kScoreMaxChannels};
    WriteScoreHeader(header, empty);
    const uint8_t zero[4] = {0, 0, 0, 0};
    bool ok;
    if (frameData != nullptr) {
        // Starts from the whole handle and narrows to the header's total only when that lies
        // between 20 and the handle size. A fresh NewScoreData handle of 72460 bytes is thus
        // stored as 20 bytes, while data with an implausible total is stored in full.
        uint32_t length = static_cast<uint32_t>(KvlGetHandleSize(frameData));
        ScoreHeader h;
        // Only the frame data's own length is stored: a handle made by the
        // encoder keeps spare room after it.
        if (ReadScoreHeader(static_cast<const uint8_t *>(KvlHandleData(frameData)), length, &h) &&
            h.totalLength >= kScoreHeaderSize && h.totalLength <= length)
            length = h.totalLength;
        ok = RecordListSet(list, 0, KvlHandleData(frameData), static_cast<int32_t>(length)) == kRecordListOk;
    } else {
        ok = RecordListSet(list, 0, empty, kScoreHeaderSize) == kRecordListOk;
    }
    // Item 1 starts as four zero bytes and item 2 as an empty item. The chain stops at the first
    // failure, and the list is then released as a whole.
    ok = ok && RecordListSet(list, 1, zero, 4) == kRecordListOk && RecordListSet(list, 2, nullptr, 0) == kRecordListOk;
    if (!ok) {
        HandleRelease(list);
        return nullptr; // the caller still owns frameData
    }
    // Disposed only after all three items are stored, because up to this point a failure must
    // leave the handle with the caller.
    if (frameData != nullptr) KvlDisposeHandle(frameData);
    return list;
}

ScoreData NewScore(void) { return NewScoreList(nullptr); }

uint8_t *ScoreFrameData(ScoreData score, uint32_t *length) {
    *length = 0;
    // The length is already 0 here, so a null result comes with a zero length. A non-null result
    // points into the list's own storage and has at least 20 bytes; fetch it again after anything
    // that resizes or replaces item 0.
    if (score == nullptr) return nullptr;
    uint8_t *data = static_cast<uint8_t *>(RecordListItemPtr(score, 0));
    uint32_t size = RecordListItemSize(score, 0);
    ScoreHeader h;
    if (data == nullptr || !ReadScoreHeader(data, size, &h)) return nullptr;
    *length = h.totalLength >= kScoreHeaderSize && h.totalLength <= size ? h.totalLength : size;
    return data;
}

bool GetScoreHeader(ScoreData score, ScoreHeader *out) {
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    return data != nullptr && ReadScoreHeader(data, length, out);
}

// ---- frames -------------------------------------------------------------------------

int32_t ApplyFrameDelta(const uint8_t *data, uint32_t pos, uint32_t dataEnd, uint8_t *buffer, uint32_t bufferSize,
                        uint32_t *next) {
    *next = pos;
    // Success without progress: a loop that advances by *next would spin forever on a null buffer,
    // so walkers must pass a real one.
    if (buffer == nullptr) return kFrameDeltaOk;
    // The order of the two tests matters: the subtraction is unsigned and would wrap if pos were
    // past dataEnd.
    if (pos > dataEnd || dataEnd - pos < 2) return kFrameDeltaDamaged;
    // The length word counts itself. The entries that follow are a byte count, a buffer offset and
    // that many bytes. For example 00 08 00 02 00 34 00 0F is an 8-byte record with one entry that
    // puts 00 0F at buffer offset 52; *next becomes pos + 8. Bytes no entry covers keep the
    // previous frame's values, so records must be applied in order to the same buffer.
    uint32_t length = Be16(data + pos);
    if (length == 0) return kFrameDeltaEnd;
    if (length < 2 || length > dataEnd - pos) return kFrameDeltaDamaged;
    uint32_t end = pos + length, at = pos + 2;
    while (at < end) {
        // Damage can be found after earlier entries were already copied. The buffer is then partly
        // updated while *next still equals pos, so the caller should discard the buffer.
        if (end - at < 4) return kFrameDeltaDamaged;
        uint32_t n = Be16(data + at), offset = Be16(data + at + 2);
        at += 4;
        if (n > end - at) return kFrameDeltaDamaged;
        if (offset < bufferSize) {
            // Clips the copy but not the advance below. With a 6048-byte buffer, an entry of 20
            // bytes at offset 6040 copies 8 bytes and still skips all 20, which keeps the next
            // entry aligned.
            uint32_t copy = n <= bufferSize - offset ? n : bufferSize - offset;
            std::memcpy(buffer + offset, data + at, copy);
        }
        at += n;
    }
    *next = end;
    return kFrameDeltaOk;
}

int32_t CountScoreFrames(const uint8_t *data, uint32_t length) {
    if (data == nullptr || length < kScoreHeaderSize) return -1;
    int32_t count = 0;
    uint32_t pos = kScoreHeaderSize;
    // The buffer must be non-null or ApplyFrameDelta would return without advancing. Its size is
    // passed as 0, so no byte is written to it.
    uint8_t none = 0;
    while (pos < length) {
        uint32_t next;
        // A one-byte buffer only checks the entries' bounds.
        int32_t r = ApplyFrameDelta(data, pos, length, &none, 0, &next);
        if (r != kFrameDeltaOk) return -1;
        pos = next;
        ++count;
    }
    return count;
}

int32_t ScoreUsedChannels(const uint8_t *data, uint32_t length) {
    if (data == nullptr || length < kScoreHeaderSize) return 0;
    uint32_t reach = 0, pos = kScoreHeaderSize;
    // A tolerant scan: a bad record length ends it and the reach found so far still counts,
    // whereas CountScoreFrames answers -1 for such data.
    while (pos + 2 <= length) {
        uint32_t rec = Be16(data + pos);
        if (rec < 2 || rec > length - pos) break;
        uint32_t at = pos + 2, end = pos + rec;
        while (end - at >= 4) {
            uint32_t n = Be16(data + at), offset = Be16(data + at + 2);
            at += 4;
            // Leaves only the inner loop. The rest of this record is ignored and the scan goes on
            // at the next one, since the record's own length was already checked.
            if (n > end - at) break;
            if (offset + n > reach) reach = offset + n;
            at += n;
        }
        pos = end;
    }
    // Rounds up to whole 48-byte slots. An entry of 4 bytes at offset 336 reaches 340, which is 8
    // slots, less the 6 special ones: 2 sprite channels. This assumes the current layout.
    int32_t slots = static_cast<int32_t>((reach + kScoreRecordSize - 1) / kScoreRecordSize);
    return slots > kScoreSpecialChannels ? slots - kScoreSpecialChannels : 0;
}

namespace {
// The word difference of `bytes` bytes. Slots flagged in `forced` (one byte
// per 48-byte slot, or null) count as differing in every word.
int32_t EncodeWords(KvlHandle output, uint32_t *total, uint32_t *frameCount, const uint8_t *current,
                    const uint8_t *previous, uint32_t bytes, const uint8_t *forced) {
    // Makes room before anything is written. The costliest pattern is every second word differing:
    // a full buffer of 48288 bytes then has 12072 runs of 6 bytes each, plus the length word, or
    // 72434 bytes, which fits in the reserve of 72460.
    size_t size = KvlGetHandleSize(output);
    if (size < *total || size - *total < static_cast<size_t>(kScoreEncodeReserve)) {
        if (!KvlSetHandleSize(output, size + kScoreEncodeReserve)) return 0;
    }
    // Taken after the resize, so it stays right if growing the handle moved its bytes.
    uint8_t *out = static_cast<uint8_t *>(KvlHandleData(output)) + *total;
    auto differs = [&](uint32_t off) {
        return current[off] != previous[off] || current[off + 1] != previous[off + 1] ||
               (forced != nullptr && forced[off / kScoreRecordSize] != 0);
    };
    // Leaves two bytes for the length word, which is known only once all runs are written. An
    // unchanged frame becomes a bare length word of 2 and still counts as a frame.
    uint32_t w = 2;
    uint32_t off = 0;
    while (off + 1 < bytes) {
        // Equal stretches are passed eight bytes at a time; an aligned block
        // of eight never straddles two 48-byte slots.
        if ((off & 7) == 0 && off + 8 <= bytes && std::memcmp(current + off, previous + off, 8) == 0 &&
            (forced == nullptr || forced[off / kScoreRecordSize] == 0)) {
            off += 8;
            continue;
        }
        if (!differs(off)) {
            off += 2;
            continue;
        }
        // A run extends over adjacent differing words and may cross slot borders. A forced slot
        // falls inside a single run: if sprite channel 1 is forced and its neighbours are equal,
        // the entry is 48 bytes at offset 288.
        uint32_t start = off;
        while (off + 1 < bytes && differs(off)) off += 2;
        uint32_t n = off - start;
        PutBe16(out + w, static_cast<uint16_t>(n));
        PutBe16(out + w + 2, static_cast<uint16_t>(start));
        std::memcpy(out + w + 4, current + start, n);
        w += 4 + n;
    }
    PutBe16(out, static_cast<uint16_t>(w));
    *total += w;
    *frameCount += 1;
    return 1;
}
} // namespace

int32_t EncodeFrameBytes(KvlHandle output, uint32_t *total, uint32_t *frameCount, const uint8_t *current,
                         const uint8_t *previous, uint32_t bytes) {
    if (output == nullptr || current == nullptr || previous == nullptr) return 0;
    // No slot is forced here, so only real differences are written and the bytes need not follow
    // the 48-byte layout.
    return EncodeWords(output, total, frameCount, current, previous, bytes, nullptr);
}

int32_t EncodeFrame(KvlHandle output, uint32_t *total, uint32_t *frameCount, const uint8_t *current, uint8_t *previous,
                    int32_t channels, bool keepPrevious) {
    (void)keepPrevious; // the previous buffer is never changed: forced records are flagged instead
    if (output == nullptr || current == nullptr || previous == nullptr) return 0;
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    // A sprite that enters another span is written whole. Flagging its slot
    // (rather than making the previous words differ by flipping bits) also
    // holds when a current word happens to equal the flipped one.
    uint8_t forced[kScoreChannelSlots] = {};
    for (int32_t c = 1; c <= channels; ++c) {
        const uint8_t *now = current + kFirstSpriteOffset + kScoreRecordSize * (c - 1);
        // Only a nonzero span that differs from the previous frame's forces the slot. A sprite
        // that leaves its span for none is coded by plain difference, and one that stays in its
        // span likewise.
        uint32_t span = ReadBigU32(now + kSpriteSpan);
        if (span != 0 && span != ReadBigU32(SpriteRecordAt(previous, c) + kSpriteSpan))
            forced[kScoreSpecialChannels + c - 1] = 1;
    }
    return EncodeWords(output, total, frameCount, current, previous, static_cast<uint32_t>(ChannelBufferSize(channels)),
                       forced);
}

int32_t FinishScoreData(KvlHandle output, uint32_t total, uint32_t frameCount, uint16_t version) {
    if (output == nullptr || total < kScoreHeaderSize || KvlGetHandleSize(output) < total) return 0;
    // Cuts off the encoder's spare room first, then fetches the data pointer. Only total, frame
    // count and version are rewritten; record size, slots and channel count stay as NewScoreData
    // set them.
    if (!KvlSetHandleSize(output, total)) return 0;
    uint8_t *d = static_cast<uint8_t *>(KvlHandleData(output));
    WriteBigU32(d, total);
    WriteBigU32(d + 8, frameCount);
    PutBe16(d + 12, version);
    return 1;
}

int32_t TrimScoreFrames(ScoreData score) {
    if (score == nullptr || g_spans == nullptr || g_spans->largestSpanEnd == nullptr) return 0;
    // The last frame any span reaches, as told by the hook. A negative answer skips the cutting,
    // and 0 keeps just the header.
    int32_t last = g_spans->largestSpanEnd(score);
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    int32_t trimmed = 0;
    if (data != nullptr && last >= 0) {
        uint32_t pos = kScoreHeaderSize;
        int32_t frame = 0;
        // Steps over whole records by their length words, without decoding. If the data ends or a
        // length is bad before that frame, the cut point is where the walk stopped and the frame
        // count is what was passed.
        while (frame < last && pos + 2 <= length) {
            uint32_t rec = Be16(data + pos);
            if (rec < 2 || rec > length - pos) break;
            pos += rec;
            ++frame;
        }
        // Fewer than 4 surplus bytes are left alone, so a single trailing unchanged frame, whose
        // record is 2 bytes, stays. pos can't pass length, so the subtraction doesn't wrap.
        if (length - pos >= 4 && RecordListResizeItem(score, 0, static_cast<int32_t>(pos)) == kRecordListOk) {
            // The resize may have moved the item, so its address is fetched again. Total and frame
            // count are then updated, as the header would otherwise still describe the frames cut
            // off.
            data = static_cast<uint8_t *>(RecordListItemPtr(score, 0));
            WriteBigU32(data, pos);
            WriteBigU32(data + 8, static_cast<uint32_t>(frame));
            trimmed = 1;
        }
    }
    RecordListCompact(score);
    return trimmed;
}

// ---- remapping and links ------------------------------------------------------------

void RemapScoreRef(const ScoreRemapTable &table, uint8_t *ref) {
    ScoreMemberRef r = ReadMemberRef(ref);
    // With a default cast of 0 and a table that sends 5 to 0, {5, 12} becomes {0, 0}, and so does
    // the already empty {5, 0}. Without mapCast the cast is kept but is still compared with the
    // default.
    if (r.member != 0) {
        r.cast = table.mapCast != nullptr ? table.mapCast(table.context, r.cast) : r.cast;
        if (r.cast == table.defaultCast) r.member = 0;
    } else {
        r.cast = table.defaultCast;
    }
    WriteMemberRef(ref, r);
}

namespace {
// When the top bit is set in both words, they don't hold a cast and member, so callers must not
// remap them or count them as a cast use.
bool IsBuiltinTransitionAt(const uint8_t *buffer) {
    return (Be16(buffer + kTransitionLow) & 0x8000) != 0 && (Be16(buffer + kTransitionHigh) & 0x8000) != 0;
}
bool IsBuiltinPaletteAt(const uint8_t *buffer) {
    return Be16(buffer + kPaletteCast) == 0xFFFF && static_cast<int16_t>(Be16(buffer + kPaletteMember)) < 0;
}
} // namespace

void RemapChannelBufferRefs(uint8_t *buffer, const ScoreRemapTable &table, int32_t channels) {
    if (buffer == nullptr) return;
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    // A frame script without a member keeps its stored cast, unlike the sound references below,
    // whose cast is set to the default when the member is 0.
    if (Be16(buffer + kFrameScriptMember) != 0) RemapScoreRef(table, buffer + kFrameScriptCast);
    if (!IsBuiltinTransitionAt(buffer)) RemapScoreRef(table, buffer + kTransitionLow);
    RemapScoreRef(table, buffer + kSound1Cast);
    RemapScoreRef(table, buffer + kSound2Cast);
    if (!IsBuiltinPaletteAt(buffer)) RemapScoreRef(table, buffer + kPaletteCast);
    for (int32_t c = 1; c <= channels; ++c) {
        uint8_t *r = SpriteRecordAt(buffer, c);
        if (r[kSpriteType] == 0) continue;
        RemapScoreRef(table, r + kSpriteCast);
        // A sprite left without a member is turned into an empty channel. This also hits a sprite
        // that had a type but member 0 before the remap. Its other bytes stay as they are.
        if (Be16(r + kSpriteMember) == 0) r[kSpriteType] = 0;
    }
}

namespace {
// Walks every frame of current-layout frame data, handing each decoded
// buffer to visit. false when a record is damaged or memory runs out.
template <typename Visit> bool WalkFrames(const uint8_t *data, uint32_t length, int32_t channels, Visit visit) {
    uint32_t size = static_cast<uint32_t>(ChannelBufferSize(channels));
    // Starts zeroed because the first record is a difference from an all-zero buffer. The same
    // buffer carries over from frame to frame, so visit must not change it and must copy what it
    // wants to keep. Frame numbers passed to visit start at 1.
    uint8_t *buffer = static_cast<uint8_t *>(KvlNewPtrClear(size));
    if (buffer == nullptr) return false;
    uint32_t pos = kScoreHeaderSize;
    bool ok = true;
    int32_t frame = 0;
    while (pos < length) {
        uint32_t next;
        if (ApplyFrameDelta(data, pos, length, buffer, size, &next) != kFrameDeltaOk) {
            ok = false;
            break;
        }
        pos = next;
        if (!visit(buffer, ++frame)) {
            ok = false;
            break;
        }
    }
    KvlDisposePtr(buffer);
    return ok;
}
} // namespace

KvlHandle ReencodeScoreFrames(const uint8_t *frameData, uint32_t length, const ScoreRemapTable &table) {
    ScoreHeader h;
    if (!ReadScoreHeader(frameData, length, &h)) return nullptr;
    int32_t channels = ScoreHeaderChannels(h);
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    KvlHandle out = NewScoreData(kScoreRecordSize, channels);
    uint32_t size = static_cast<uint32_t>(ChannelBufferSize(channels));
    // The encoder's first comparison must also be against zeros, to match how WalkFrames decodes
    // the result.
    uint8_t *previous = static_cast<uint8_t *>(KvlNewPtrClear(size));
    uint8_t *work = static_cast<uint8_t *>(KvlNewPtrClear(size));
    uint32_t total = kScoreHeaderSize, count = 0;
    bool ok = out != nullptr && previous != nullptr && work != nullptr &&
              WalkFrames(frameData, length, channels, [&](const uint8_t *decoded, int32_t) {
                  // Remaps a copy, since the decoded buffer is the base for the next record. If it
                  // were remapped in place, a table with 2 to 3 and 3 to 4 would turn an untouched
                  // cast 2 into 3 in one frame and 4 in the next.
                  std::memcpy(work, decoded, size);
                  RemapChannelBufferRefs(work, table, channels);
                  if (!EncodeFrame(out, &total, &count, work, previous, channels, false)) return false;
                  // The next difference is taken from the remapped frame, because that is what a
                  // reader of the new data will have in its buffer.
                  std::memcpy(previous, work, size);
                  return true;
              });
    // Keeps the source's version, so that ScoreHeaderChannels gives the result the channel count
    // it was encoded with.
    ok = ok && FinishScoreData(out, total, count, h.version);
    KvlDisposePtr(previous);
    KvlDisposePtr(work);
    if (!ok) {
        KvlDisposeHandle(out);
        return nullptr;
    }
    return out;
}

namespace {
// Item 0 replaced by a handle's bytes; the handle is disposed either way.
bool StoreFrameData(ScoreData score, KvlHandle data) {
    // Stores the handle's full size and doesn't look at the header's total, so callers cut the
    // spare room off beforehand.
    bool ok =
        RecordListSet(score, 0, KvlHandleData(data), static_cast<int32_t>(KvlGetHandleSize(data))) == kRecordListOk;
    KvlDisposeHandle(data);
    return ok;
}
} // namespace

int32_t RemapScoreMemberRefs(ScoreData score, const ScoreRemapTable &table) {
    if (score == nullptr) return 0;
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    // A score without frame data first gets an empty header as item 0, so that the re-encoding
    // below has something to read and the span hook still runs.
    if (data == nullptr) {
        KvlHandle fresh = NewScoreData(kScoreRecordSize, kScoreMaxChannels);
        if (fresh == nullptr || !KvlSetHandleSize(fresh, kScoreHeaderSize) || !StoreFrameData(score, fresh)) return 0;
        data = ScoreFrameData(score, &length);
    }
    // The new data is built in a separate handle, so item 0 is unchanged if re-encoding fails.
    // Once it is stored, a failing span hook doesn't undo it; the hook's result is simply passed
    // on.
    KvlHandle out = ReencodeScoreFrames(data, length, table);
    if (out == nullptr || !StoreFrameData(score, out)) return 0;
    if (g_spans != nullptr && g_spans->remapRefs != nullptr) return g_spans->remapRefs(score, &table);
    return 1;
}

namespace {
// Calls use(cast) for every cast index a frame's references name.
template <typename Use> void ForEachUsedCast(const uint8_t *buffer, int32_t channels, Use use) {
    // Repeats and zeros are passed on as they come, and empty sprite channels are included, so
    // each callback skips cast 0 itself and must cope with seeing the same cast many times.
    use(Be16(buffer + kFrameScriptCast));
    use(Be16(buffer + kSound1Cast));
    use(Be16(buffer + kSound2Cast));
    if (!IsBuiltinTransitionAt(buffer)) use(Be16(buffer + kTransitionLow));
    if (Be16(buffer + kPaletteCast) != 0xFFFF) use(Be16(buffer + kPaletteCast));
    for (int32_t c = 1; c <= channels; ++c) use(Be16(SpriteRecordAt(const_cast<uint8_t *>(buffer), c) + kSpriteCast));
}
} // namespace

int32_t RegisterScoreCastLinks(ScoreData score, CastLib *lib) {
    if (score == nullptr || g_remap == nullptr || g_remap->linkCastIndex == nullptr) return 0;
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    ScoreHeader h;
    if (data == nullptr || !ReadScoreHeader(data, length, &h)) return 0;
    int32_t channels = ScoreHeaderChannels(h);
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    bool failed = false;
    bool ok = WalkFrames(data, length, channels, [&](const uint8_t *buffer, int32_t) {
        ForEachUsedCast(buffer, channels, [&](uint16_t cast) {
            // The flag latches the first failure. The remaining references of this frame are still
            // tried, then the walk stops. Links entered before that aren't taken back here.
            if (cast != 0 && !g_remap->linkCastIndex(lib, cast)) failed = true;
        });
        return !failed;
    });
    if (!ok) return 0;
    if (g_spans != nullptr && g_spans->registerLinks != nullptr) return g_spans->registerLinks(score, lib);
    return 1;
}

int32_t RemapLoadedScore(ScoreData score, EngineSession *session, MovieRecord *movie, int32_t castLib) {
    ScoreRemapTable table{};
    // No table means there is nothing to remap, which counts as success. From here on a table is
    // held, so every path must reach the release at the end.
    if (score == nullptr || g_remap == nullptr || g_remap->getTable == nullptr ||
        !g_remap->getTable(session, movie, castLib, 3, &table))
        return 1;
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    ScoreHeader h;
    if (data != nullptr && ReadScoreHeader(data, length, &h)) {
        int32_t channels = ScoreHeaderChannels(h);
        if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
        // A full pass over the frames resolves each cast used before the first one is mapped. The
        // walk's result isn't checked here.
        if (table.resolveEntry != nullptr)
            WalkFrames(data, length, channels, [&](const uint8_t *buffer, int32_t) {
                ForEachUsedCast(buffer, channels, [&](uint16_t cast) {
                    if (cast != 0) table.resolveEntry(table.context, cast);
                });
                return true;
            });
        // Fetched again because the callbacks ran in between and the earlier pointer may no longer
        // hold.
        data = ScoreFrameData(score, &length);
        KvlHandle out = ReencodeScoreFrames(data, length, table);
        // The two span passes run only when the new frame data was stored, so spans aren't
        // remapped while the frames still carry the old casts. A failure up to here still ends in
        // a result of 1.
        if (out != nullptr && StoreFrameData(score, out) && g_spans != nullptr && g_spans->remapLoaded != nullptr) {
            g_spans->remapLoaded(score, &table, 1);
            g_spans->remapLoaded(score, &table, 2);
        }
    }
    if (g_remap->releaseTable != nullptr) g_remap->releaseTable(&table);
    return 1;
}
