// Loading and saving the score chunk, and the conversion of every older
// frame layout to the current one. Old layouts are converted a frame at a
// time: decode into a buffer of the old layout, move the fields, encode
// against the previous converted frame.
#include <cstring>
#include <vector>

#include "chunkfile/body_io.h"
#include "chunkfile/movie_chunks.h"
#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "core/base/session_errors.h"
#include "score/score_data.h"

namespace {
inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline void PutBe16(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Buffer sizes of the old layouts.
enum : uint32_t {
    // A front part for the frame's settings plus 48 sprites: 40 + 960 is 1000 bytes and 48 + 1152
    // is 1200. The version-11 layout has uniform 24-byte slots, six special ones and 120 sprites,
    // which makes 3024.
    kV4BufferSize = 40 + 20 * 48,
    kV7BufferSize = 48 + 24 * 48,
    kV11Channels = 120,
    kV11BufferSize = 24 * (6 + kV11Channels),
};

// Drives a per-frame conversion: decode each stored frame into `from`, let
// convert fill `to`, encode `to` against the previous result.
struct FrameConverter {
    // Callers set these two in braces and then call Begin and Run. Begin allocates by them, and
    // Run decodes and encodes by them.
    uint32_t fromSize, toSize;
    uint8_t *from = nullptr, *to = nullptr, *previous = nullptr;
    // End does not dispose of this handle, because Run returns it. A caller whose Begin failed has
    // to dispose of it after End.
    KvlHandle out = nullptr;
    // The running length starts behind the header, which is part of the finished data.
    uint32_t total = kScoreHeaderSize, count = 0;

    // The buffers come back cleared, so the first frame is decoded and encoded against an empty
    // one. On failure some of them may exist already, which is why callers still call End.
    bool Begin(int32_t recordSize, int32_t channels) {
        from = static_cast<uint8_t *>(KvlNewPtrClear(fromSize));
        to = static_cast<uint8_t *>(KvlNewPtrClear(toSize));
        previous = static_cast<uint8_t *>(KvlNewPtrClear(toSize));
        out = NewScoreData(recordSize, channels);
        return from != nullptr && to != nullptr && previous != nullptr && out != nullptr;
    }
    void End() {
        KvlDisposePtr(from);
        KvlDisposePtr(to);
        KvlDisposePtr(previous);
    }
    // The converted frames as finished frame data of `version`, or null.
    template <typename Convert>
    KvlHandle Run(const uint8_t *data, uint32_t length, uint16_t version, int32_t channelsForEncode, Convert convert) {
        bool ok = true;
        uint32_t pos = kScoreHeaderSize;
        int32_t frame = 0;
        while (ok && pos < length) {
            uint32_t next;
            // The source buffer is deliberately not cleared between rounds: each stored frame
            // holds just its changes, so it is applied on top of the one before.
            if (ApplyFrameDelta(data, pos, length, from, fromSize, &next) != kFrameDeltaOk) {
                ok = false;
                break;
            }
            pos = next;
            // Cleared for each frame, so fields that the old layout lacks come out as zero and
            // nothing carries over from the last frame.
            std::memset(to, 0, toSize);
            // Frames are counted from 1, the number that the span hooks receive.
            ok = convert(from, to, ++frame);
            if (!ok) break;
            // A channel count selects EncodeFrame for the current layout; 0 selects the plain
            // comparison for the intermediate layouts.
            if (channelsForEncode > 0)
                ok = EncodeFrame(out, &total, &count, to, previous, channelsForEncode, false) != 0;
            else ok = EncodeOld(to, previous);
            std::memcpy(previous, to, toSize);
        }
        ok = ok && FinishScoreData(out, total, count, version);
        // Run frees the buffers itself on success and on failure, so End must not be called again
        // after it.
        End();
        if (!ok) out = HandleDispose(out);
        return out;
    }
    // Old layouts have no span numbers: a plain word difference.
    bool EncodeOld(const uint8_t *current, const uint8_t *prev) {
        return EncodeFrameBytes(out, &total, &count, current, prev, toSize) != 0;
    }
};

// The oldest layout stores a bare member number, and this adds the cast half. Member 12 becomes
// {1, 12}, or {0xFFFF, 12} when a cast library was given. Member 0 stays an empty reference.
ScoreMemberRef OldRef(uint16_t member, bool castLibGiven) {
    if (member == 0) return ScoreMemberRef{0, 0};
    return ScoreMemberRef{static_cast<uint16_t>(castLibGiven ? 0xFFFF : 1), member};
}

// One frame of the 20-byte layout into the 24-byte one.
void ConvertV4Frame(const uint8_t *o, uint8_t *n, bool castLibGiven) {
    // These three are the script, sound 1 and sound 2, the order in which ConvertV7Frame picks
    // them up again.
    WriteMemberRef(n + 0, OldRef(Be16(o + 16), castLibGiven));
    WriteMemberRef(n + 4, OldRef(Be16(o + 6), castLibGiven));
    WriteMemberRef(n + 8, OldRef(Be16(o + 8), castLibGiven));
    // A zero here means no transition, and its four bytes then stay zero.
    if (o[5] != 0) {
        // Example: bytes 2, 3 and 5 holding 0x85, 0x04 and 0x02 give 0x82048105. The low word
        // 0x8105 is written first, at 12, and the high word 0x8204 follows at 14.
        uint32_t code = (uint32_t{static_cast<uint8_t>(o[5] | 0x80)} << 24) | (uint32_t{o[3]} << 16) |
                        (uint32_t{static_cast<uint8_t>((o[2] >> 7) | 0x80)} << 8) | (o[2] & 0x7F);
        PutBe16(n + 12, static_cast<uint16_t>(code));
        PutBe16(n + 14, static_cast<uint16_t>(code >> 16));
    }
    n[16] = o[13]; // tempo colour
    n[17] = o[14]; // sound 1
    n[18] = o[15]; // sound 2
    n[19] = o[18]; // script
    n[20] = o[19]; // transition
    // The tempo is still in its old one-byte form here; ConvertOldTempo decodes it in the next
    // step.
    n[21] = o[4];  // tempo byte
    WriteMemberRef(n + 24, OldRef(Be16(o + 20), castLibGiven));
    n[28] = o[25];
    n[29] = o[24];
    n[30] = o[22];
    n[31] = o[23];
    std::memcpy(n + 32, o + 26, 4); // frame count, cycles
    std::memcpy(n + 36, o + 30, 3);
    // Each sprite grows by four bytes because its two references gain a cast half. The old byte 0
    // is not carried over, and the new byte 23 stays zero.
    for (int i = 0; i < 48; ++i) {
        const uint8_t *s = o + 40 + 20 * i;
        uint8_t *d = n + 48 + 24 * i;
        d[0] = s[1];
        d[1] = s[5];
        WriteMemberRef(d + 2, OldRef(Be16(s + 6), castLibGiven));
        // The second reference is the sprite's behaviour, which ConvertV7ToV11 passes on to the
        // spans.
        WriteMemberRef(d + 6, OldRef(Be16(s + 16), castLibGiven));
        d[10] = s[2];
        d[11] = s[3];
        std::memcpy(d + 12, s + 8, 8);
        d[20] = s[18];
        d[21] = s[19];
        d[22] = s[4];
    }
}

} // namespace

// The tempo byte of the 24-byte layout as a tempo code and value.
void ConvertOldTempo(int8_t t, int8_t *code, uint16_t *value) {
    *code = 0;
    *value = 0;
    // The sign and range of the byte choose the meaning: 15 is 15 frames a second, -5 waits 5
    // seconds, and -100 gives code 21 with the value 65534. Bytes that match no branch, such as 0
    // or -125, leave code and value at zero.
    if (t > 0) {
        *code = kTempoFps;
        *value = static_cast<uint16_t>(t);
    } else if (t >= -71 && t <= -1) {
        *code = kTempoWaitSeconds;
        *value = static_cast<uint16_t>(-t);
    } else if (t >= -120 && t <= -72) {
        *code = static_cast<int8_t>(t + 121);
        *value = 65534;
    } else if (t == -121) {
        *code = kTempoWaitSound1;
        *value = 65534;
    } else if (t == -122) {
        *code = kTempoWaitSound2;
        *value = 65534;
    } else if (t == -128) {
        *code = kTempoWaitClick;
    }
}

namespace {
// One frame of the 24-byte layout into the version-11 layout.
void ConvertV7Frame(const uint8_t *o, uint8_t *n) {
    // The new layout gives every special channel a 24-byte slot: script at 0, tempo at 24,
    // transition at 48, sound 2 at 72, sound 1 at 96 and palette at 120, with the sprites from
    // 144. Colours sit at byte 8 of a slot, except for the tempo's at byte 7 and the palette's at
    // byte 4 or later.
    std::memcpy(n + 0, o + 0, 4); // script
    n[8] = o[19];
    int8_t code;
    uint16_t value;
    ConvertOldTempo(static_cast<int8_t>(o[21]), &code, &value);
    PutBe16(n + 24 + 4, value);
    n[24 + 6] = static_cast<uint8_t>(code);
    n[24 + 7] = o[16];
    std::memcpy(n + 48, o + 12, 4); // transition
    n[48 + 8] = o[20];
    // The two sounds change places: sound 1 comes first in the old layout and sound 2 in the new
    // one.
    std::memcpy(n + 72, o + 8, 4); // sound 2
    n[72 + 8] = o[18];
    std::memcpy(n + 96, o + 4, 4); // sound 1
    n[96 + 8] = o[17];
    std::memcpy(n + 120, o + 24, 4); // palette
    n[124] = o[28];
    n[125] = o[29];
    n[126] = o[30];
    n[127] = o[31];
    std::memcpy(n + 128, o + 32, 4);
    std::memcpy(n + 132, o + 36, 3);
    for (int i = 0; i < 48; ++i) {
        const uint8_t *s = o + 48 + 24 * i;
        uint8_t *d = n + 144 + 24 * i;
        d[0] = s[0];
        d[1] = s[1];
        // Only the first reference moves over. Bytes 8 to 11 are left zero for the span number,
        // and the behaviour at source byte 6 goes to the spans instead.
        std::memcpy(d + 4, s + 2, 4);
        d[2] = s[10];
        d[3] = s[11];
        std::memcpy(d + 12, s + 12, 8);
        d[20] = s[20];
        d[21] = s[21];
        d[22] = s[22];
    }
}

// One frame of the version-11 layout into the current one (120 channels).
void ConvertV11Frame(const uint8_t *o, uint8_t *n) {
    // Slots widen from 24 to 48 bytes, and their used front part is copied. The tempo slot ends
    // one byte earlier because its colour is at byte 7.
    for (int k = 0; k < 5; ++k) std::memcpy(n + 48 * k, o + 24 * k, k == kSlotTempo ? 8 : 9);
    std::memcpy(n + 240, o + 120, 16);
    for (uint32_t i = 0; i < kV11Channels; ++i) {
        const uint8_t *s = o + 144 + 24 * i;
        uint8_t *d = n + kFirstSpriteOffset + 48 * i;
        std::memcpy(d, s, 23);
        // These two bits mark the colours as RGB in the current layout. Clearing them makes a
        // converted colour read as its single byte.
        d[kSpriteFlags] &= 0xCF;
        // The bits for the two flips are cleared as well, while the tweened bit and the line size
        // are kept.
        d[kSpriteLine] &= 0x9F;
    }
}

// What entering a frame into the spans wrote into its current-layout
// buffer, carried back into the version-11 frame: the special channels'
// span numbers (the palette's has no place there), and each sprite's
// member, span number and tweened bit.
void KeepSpanFields(const uint8_t *current, uint8_t *n) {
    // The spans are entered in a current-layout buffer, but the version-11 frame is what gets
    // encoded. Without this copy the span numbers would be lost before the last conversion step.
    std::memcpy(n + 4, current + kFrameScriptSpan, 4);
    std::memcpy(n + 24, current + kTempoSpan, 4);
    std::memcpy(n + 48 + 4, current + kTransitionSpan, 4);
    std::memcpy(n + 72 + 4, current + kSound2Span, 4);
    std::memcpy(n + 96 + 4, current + kSound1Span, 4);
    for (uint32_t i = 0; i < kV11Channels; ++i) {
        const uint8_t *s = current + kFirstSpriteOffset + 48 * i;
        uint8_t *d = n + 144 + 24 * i;
        // Eight bytes cover the cast, the member and the span number, which lie side by side in
        // both layouts.
        std::memcpy(d + kSpriteCast, s + kSpriteCast, 8);
        d[kSpriteLine] = static_cast<uint8_t>((d[kSpriteLine] & 0x7F) | (s[kSpriteLine] & 0x80));
    }
}

KvlHandle ConvertV4ToV7(const uint8_t *data, uint32_t length, bool castLibGiven) {
    FrameConverter c{kV4BufferSize, kV7BufferSize};
    if (!c.Begin(24, 48)) {
        c.End();
        KvlDisposeHandle(c.out);
        return nullptr;
    }
    return c.Run(data, length, 7, 0, [&](const uint8_t *o, uint8_t *n, int32_t) {
        ConvertV4Frame(o, n, castLibGiven);
        return true;
    });
}

// Also enters every slot of every frame into the score's spans.
KvlHandle ConvertV7ToV11(const uint8_t *data, uint32_t length, ScoreData spans) {
    FrameConverter c{kV7BufferSize, kV11BufferSize};
    if (!c.Begin(24, kV11Channels)) {
        c.End();
        KvlDisposeHandle(c.out);
        return nullptr;
    }
    const ScoreSpanHooks *hooks = GetScoreSpanHooks();
    // One block holds the current and the previous frame in the current layout. Both start as
    // zeros, so the first frame is compared with an empty one.
    std::vector<uint8_t> buffers(2 * static_cast<size_t>(kScoreFullBufferSize), 0);
    uint8_t *current = buffers.data();
    uint8_t *previous = current + kScoreFullBufferSize;
    int32_t lastFrame = 0;
    KvlHandle out = c.Run(data, length, 11, 0, [&](const uint8_t *o, uint8_t *n, int32_t frame) {
        ConvertV7Frame(o, n);
        lastFrame = frame;
        // Without the hook the layout is still converted, but no spans are entered.
        if (hooks == nullptr || hooks->recordSlotIntoSpan == nullptr) return true;
        std::memset(current, 0, kScoreFullBufferSize);
        ConvertV11Frame(n, current);
        for (int32_t slot = 0; slot < kScoreChannelSlots; ++slot) {
            ScoreMemberRef behaviour{0, 0};
            // The script slot passes its own reference as the behaviour, and a sprite slot passes
            // the second reference of its old record. The old frame holds 48 sprites, so reading
            // for a higher slot would run past its buffer; those slots pass an empty reference.
            if (slot == kSlotFrameScript) behaviour = ReadMemberRef(current);
            else if (slot >= kScoreSpecialChannels && slot - kScoreSpecialChannels < 48)
                behaviour = ReadMemberRef(o + 48 + 24 * (slot - kScoreSpecialChannels) + 6);
            if (!hooks->recordSlotIntoSpan(spans, frame, slot, current + 48 * slot, previous + 48 * slot, behaviour))
                return false;
        }
        // Done after the loop, because the hook writes span fields into the slots while it runs.
        KeepSpanFields(current, n);
        std::memcpy(previous, current, kScoreFullBufferSize);
        return true;
    });
    // Spans still open after the last frame have to be closed there. If that fails, the converted
    // data is given up too.
    if (out != nullptr && hooks != nullptr && hooks->closeOpenSpans != nullptr &&
        !hooks->closeOpenSpans(spans, lastFrame))
        out = HandleDispose(out);
    return out;
}

KvlHandle ConvertV11ToV13(const uint8_t *data, uint32_t length) {
    FrameConverter c{kV11BufferSize, static_cast<uint32_t>(ChannelBufferSize(kV11Channels))};
    if (!c.Begin(kScoreRecordSize, kV11Channels)) {
        c.End();
        KvlDisposeHandle(c.out);
        return nullptr;
    }
    return c.Run(data, length, 13, kV11Channels, [&](const uint8_t *o, uint8_t *n, int32_t) {
        ConvertV11Frame(o, n);
        return true;
    });
}

// Takes over the data and disposes of it whether or not the list accepts it. Null counts as
// failure, so a converter's result can be passed in untested.
bool ReplaceItem0(ScoreData score, KvlHandle data) {
    if (data == nullptr) return false;
    bool ok =
        RecordListSet(score, 0, KvlHandleData(data), static_cast<int32_t>(KvlGetHandleSize(data))) == kRecordListOk;
    KvlDisposeHandle(data);
    return ok;
}

// Disposes of what the caller still holds and returns null, so an error path fits in one return. A
// code of 0 leaves an error that was set earlier in place.
ScoreData Fail(EngineSession *session, int32_t code, KvlHandle a, KvlHandle b = nullptr) {
    if (code != 0) SetSessionError(session, code);
    KvlDisposeHandle(a);
    if (b != a) KvlDisposeHandle(b);
    return nullptr;
}

// Converts item 0 of `score` from `version` (<= 11) to the current layout.
bool ConvertItem0(ScoreData score, int32_t version, bool castLibGiven) {
    // The conversions run as a chain, and a score enters at its own version: 4 goes through 7 and
    // 11 to 13, 7 goes through 11, and 11 takes the last step alone. Item 0 is replaced at the
    // end, once the chain has succeeded.
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    if (data == nullptr) return false;
    KvlHandle owned = nullptr;
    if (version <= 4) {
        owned = ConvertV4ToV7(data, length, castLibGiven);
        if (owned == nullptr) return false;
        version = 7;
    }
    if (version <= 7) {
        // The source must not move while spans are added to the list.
        KvlHandle copy = owned;
        // Data that came from the first step already has its own handle, so a copy is made just
        // for scores that start at this step.
        if (copy == nullptr) {
            copy = KvlNewHandle(length);
            if (copy == nullptr) return false;
            std::memcpy(KvlHandleData(copy), data, length);
        }
        KvlHandle v11 = ConvertV7ToV11(static_cast<uint8_t *>(KvlHandleData(copy)),
                                       static_cast<uint32_t>(KvlGetHandleSize(copy)), score);
        // This can be the same handle as owned, which is then stale until it is set again two
        // lines below. Nothing may use it in between.
        KvlDisposeHandle(copy);
        if (v11 == nullptr) return false;
        owned = v11;
    }
    // A version-11 score is read in place, which works because the last step adds nothing to the
    // list.
    const uint8_t *src = owned != nullptr ? static_cast<uint8_t *>(KvlHandleData(owned)) : data;
    uint32_t srcLength = owned != nullptr ? static_cast<uint32_t>(KvlGetHandleSize(owned)) : length;
    KvlHandle v13 = ConvertV11ToV13(src, srcLength);
    KvlDisposeHandle(owned);
    if (!ReplaceItem0(score, v13)) return false;
    const ScoreSpanHooks *hooks = GetScoreSpanHooks();
    // A missing hook counts as success. The version passed is the one the score came with, except
    // that 4 and below have become 7.
    return hooks == nullptr || hooks->convertLayout == nullptr || hooks->convertLayout(score, version) != 0;
}

// Recounts the frames of item 0 into its header; false when a record is damaged.
bool RecountFrames(ScoreData score, bool store) {
    uint32_t length;
    uint8_t *data = ScoreFrameData(score, &length);
    int32_t count = CountScoreFrames(data, length);
    if (count < 0) return false;
    // The header's count is replaced outright when asked for, and otherwise just lowered. With 18
    // frames present, a header saying 20 becomes 18, and one saying 12 is kept unless store is
    // set.
    if (store) WriteBigU32(data + 8, static_cast<uint32_t>(count));
    // A count beyond the records present would only step empty frames.
    else if (ReadBigU32(data + 8) > static_cast<uint32_t>(count)) WriteBigU32(data + 8, static_cast<uint32_t>(count));
    return true;
}
} // namespace

// Takes over the body: it is either returned, held by the returned score, or disposed of on
// failure. Two forms are accepted, bare frame data and a record list with the frame data as item
// 0, and both leave in the current layout.
ScoreData ConvertScoreData(EngineSession *session, KvlHandle body, bool castLibGiven, const char *movieName) {
    if (body == nullptr) return nullptr;
    uint32_t size = static_cast<uint32_t>(KvlGetHandleSize(body));
    const uint8_t *bytes = static_cast<const uint8_t *>(KvlHandleData(body));
    ScoreHeader h;
    if (ReadScoreHeader(bytes, size, &h) && IsValidBareHeader(h)) {
        // Bare frame data: only ever written by versions up to 7.
        if (h.version >= 8 || h.totalLength > size) return Fail(session, kErrDamaged, body);
        // Bytes behind the stated length are cut off, because the frame records are read to the
        // end of the item.
        if (h.totalLength < size && !KvlSetHandleSize(body, h.totalLength)) return Fail(session, kErrOutOfMemory, body);
        ScoreData score = NewScoreList(body);
        if (score == nullptr) return Fail(session, kErrOutOfMemory, body);
        // From here on the score holds the body, so failures dispose of the score alone.
        if (!RecountFrames(score, true)) return Fail(session, kErrDamaged, score);
        if (!ConvertItem0(score, h.version, castLibGiven)) return Fail(session, kErrDamaged, score);
        return score;
    }
    // The list's own structure has to be in memory order first, before its flags, its items or the
    // span hook can be used.
    if (RecordListSwapFromFile(body) == 0 || RecordListFlags(body) != kScoreListFlags)
        return Fail(session, kErrDamaged, body);
    const ScoreSpanHooks *hooks = GetScoreSpanHooks();
    if (hooks != nullptr && hooks->swapFromFile != nullptr) hooks->swapFromFile(body);
    if (!GetScoreHeader(body, &h) || h.headerLength != kScoreHeaderSize || h.version == 0 || h.version > 13 ||
        ScoreHeaderChannels(h) > kScoreMaxChannels)
        return Fail(session, kErrDamaged, body);
    if (h.version >= 8 && h.version <= 10) {
        // The error is set here because it carries the movie's name, and Fail is then given 0 so
        // that it does not replace it.
        SetSessionError(session, kErrOldVersion, {movieName != nullptr ? movieName : ""});
        return Fail(session, 0, body);
    }
    // Up to version 11 the count is rewritten from the records; for later versions the header's
    // smaller count is respected.
    if (!RecountFrames(body, h.version <= 11)) return Fail(session, kErrDamaged, body);
    if (h.version <= 11 && !ConvertItem0(body, h.version, castLibGiven)) return Fail(session, kErrDamaged, body);
    return body;
}

ScoreData LoadScoreChunk(EngineSession *session, ChunkFile *file, int32_t chunkId, MovieRecord *movie, bool remap,
                         int32_t castLib) {
    KvlHandle body = nullptr;
    if (OpenBodyChunkAt(session, file, chunkId, kTagQVSC, &body) != kBodyPresent) return nullptr;
    ScoreData score = ConvertScoreData(session, body, castLib != 0, "");
    // References are remapped after the conversion, when the score is in the current layout
    // whatever version was loaded.
    if (score != nullptr && remap) RemapLoadedScore(score, session, movie, castLib);
    return score;
}

namespace {
// Swaps score into file order, hands its bytes to emit, and swaps it back.
template <typename Emit> bool WithFileOrder(ScoreData score, Emit emit) {
    // The score is swapped in place and cannot be used as a score while emit runs. The hook swaps
    // the items' contents before the list is swapped, and the way back runs in the opposite order.
    const ScoreSpanHooks *hooks = GetScoreSpanHooks();
    if (hooks != nullptr && hooks->prepareForSave != nullptr) hooks->prepareForSave(score);
    if (hooks != nullptr && hooks->swapToFile != nullptr) hooks->swapToFile(score);
    if (RecordListSwapToFile(score) == 0) {
        // The list was not swapped, so only the hook's work has to be undone.
        if (hooks != nullptr && hooks->swapFromFile != nullptr) hooks->swapFromFile(score);
        return false;
    }
    bool ok = emit(static_cast<const uint8_t *>(KvlHandleData(score)), KvlGetHandleSize(score));
    // Runs whatever emit returned, so a failed write still leaves the score usable in memory.
    RecordListSwapFromFile(score);
    if (hooks != nullptr && hooks->swapFromFile != nullptr) hooks->swapFromFile(score);
    return ok;
}
} // namespace

KvlHandle ScoreBodyToFile(ScoreData score) {
    if (score == nullptr) return nullptr;
    KvlHandle out = nullptr;
    // The result can be ignored: out stays null when either the swap or the allocation fails. The
    // caller owns a handle that is returned.
    WithFileOrder(score, [&](const uint8_t *bytes, size_t n) {
        out = KvlNewHandle(n);
        if (out != nullptr) std::memcpy(KvlHandleData(out), bytes, n);
        return out != nullptr;
    });
    return out;
}

int32_t SaveScoreChunk(EngineSession *session, ScoreData score, KvlStream *stream, uint32_t *outLength,
                       MovieRecord *movie, bool remap, int32_t castLib) {
    if (outLength != nullptr) *outLength = 0;
    if (score == nullptr) return 0;
    ScoreData work = score;
    if (remap) {
        const ScoreRemapProvider *p = GetScoreRemapProvider();
        ScoreRemapTable table{};
        if (p != nullptr && p->getTable != nullptr && p->getTable(session, movie, castLib, 4, &table)) {
            // The remapping is done on a duplicate, so the score in memory keeps its own
            // references. Without a provider or a table the score itself is written.
            work = KvlDuplicateHandle(score);
            bool ok = work != nullptr && RemapScoreMemberRefs(work, table) != 0;
            // Released before the result is looked at, so the table is given back on both paths.
            if (p->releaseTable != nullptr) p->releaseTable(&table);
            if (!ok) {
                KvlDisposeHandle(work);
                SetSessionError(session, kErrOutOfMemorySaving);
                return 0;
            }
        }
    }
    int32_t streamError = 0;
    bool ok = WithFileOrder(work, [&](const uint8_t *bytes, size_t n) {
        if (outLength != nullptr) *outLength = static_cast<uint32_t>(n);
        // Without a stream nothing is written, and the call just reports the length the chunk
        // would have.
        if (stream == nullptr) return true;
        streamError = KvlStreamWrite(stream, bytes, n);
        return streamError == 0;
    });
    if (work != score) KvlDisposeHandle(work);
    // With no stream error the failure came from swapping the list, which is reported as damage.
    if (!ok) SetSessionError(session, streamError != 0 ? SaveErrorOfStream(streamError) : kErrDamaged);
    return ok ? 1 : 0;
}
