// The frame buffer: stepping, seeking through snapshots, puppets and field
// masks, and the backup taken around a recording.
#include "score/frame_buffer.h"

#include <algorithm>
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/engine.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "core/base/session_errors.h"
#include "score/field_mask_marks.h"
#include "score/score_player.h"

namespace {
// Set through SetScoreRecordingFree; FreeRecording calls it only when it is set.
void (*g_freeRecording)(ScoreRecordingState *) = nullptr;

// Reads the high byte first: 0x01, 0x2C gives 300.
inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Snapshot entry layout.
enum : uint32_t {
    kSnapFrame = 0,
    kSnapBuffer = 4,
    // The buffer area has its full size in each entry, though only BufferBytes of it are filled,
    // so the offsets after it do not depend on the score's channel count.
    kSnapCursor = 4 + kScoreFullBufferSize,
    kSnapPalette = kSnapCursor + 4,
    kSnapTempo = kSnapPalette + 4,
};

// Follows slotCount, so it is 0 while there are no buffers.
uint32_t BufferBytes(const ScoreFrameBuffer *fb) { return static_cast<uint32_t>(fb->slotCount) * kScoreRecordSize; }

void FreeBuffers(ScoreFrameBuffer *fb) {
    uint8_t **all[] = {&fb->current, &fb->decode, &fb->applied, &fb->fieldMasks, &fb->puppetSave};
    for (uint8_t **b : all) {
        KvlDisposePtr(*b);
        *b = nullptr;
    }
    fb->slotCount = 0;
}

// Makes all five buffers or none. A count out of range becomes the maximum. Buffers that already
// have the right size are kept with their contents, so a caller that needs them empty must clear
// them, as RewindScoreFrameBuffer does for two of them.
bool MakeBuffers(ScoreFrameBuffer *fb, int32_t channels) {
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    int32_t slots = channels + kScoreSpecialChannels;
    if (fb->slotCount == slots && fb->current != nullptr) return true;
    FreeBuffers(fb);
    size_t size = static_cast<size_t>(slots) * kScoreRecordSize;
    uint8_t **all[] = {&fb->current, &fb->decode, &fb->applied, &fb->fieldMasks, &fb->puppetSave};
    for (uint8_t **b : all) {
        *b = static_cast<uint8_t *>(KvlNewPtrClear(size));
        if (*b == nullptr) {
            FreeBuffers(fb);
            return false;
        }
    }
    // Set only after the last allocation, so a nonzero slot count means that all five buffers
    // exist.
    fb->slotCount = slots;
    return true;
}

const uint8_t *FrameData(ScoreFrameBuffer *fb, uint32_t *length) { return ScoreFrameData(fb->score, length); }

// Positions of the frame data, read again whenever the list may have changed.
void ReadPositions(ScoreFrameBuffer *fb) {
    uint32_t length;
    const uint8_t *data = FrameData(fb, &length);
    fb->frameDataSize = data != nullptr ? length : 0;
    fb->firstRecord = data != nullptr ? kScoreHeaderSize : 0;
    fb->dataEnd = fb->frameDataSize;
    // A cursor outside the data, as after a shorter list came in, goes back to the first record;
    // one within it is left alone.
    if (fb->cursor < fb->firstRecord || fb->cursor > fb->dataEnd) fb->cursor = fb->firstRecord;
}

bool Recording(const ScoreFrameBuffer *fb) { return fb->recordingOn != 0; }

// The special channels the puppet mask names, copied whole.
void CopySpecialPuppets(ScoreFrameBuffer *fb, uint8_t *to, const uint8_t *from) {
    // The two tables are read by one index: each bit must stand at the same place as its slot.
    static const uint8_t bits[] = {kPuppetTempo, kPuppetTransition, kPuppetSound2, kPuppetSound1, kPuppetPalette};
    static const int32_t slots[] = {kSlotTempo, kSlotTransition, kSlotSound2, kSlotSound1, kSlotPalette};
    for (int k = 0; k < 5; ++k)
        if (fb->specialPuppets & bits[k])
            std::memcpy(to + kScoreRecordSize * slots[k], from + kScoreRecordSize * slots[k], kScoreRecordSize);
}

// Copies the records that puppets or field masks hold out of the current frame, before a step
// overwrites them. RestorePuppets puts them back, and uses the first and last channel noted here
// to walk no more channels than needed.
void SavePuppets(ScoreFrameBuffer *fb) {
    if (fb->current == nullptr) return;
    fb->puppetFirst = 0;
    // 0 to -1 is an empty range, so without held channels the restore loop does not run.
    fb->puppetLast = -1;
    bool any = false;
    int32_t channels = fb->slotCount - kScoreSpecialChannels;
    for (int32_t i = 0; i < channels; ++i) {
        if (!fb->puppet[i] && !fb->fieldMask[i]) continue;
        std::memcpy(SpriteRecordAt(fb->puppetSave, i + 1), SpriteRecordAt(fb->current, i + 1), kScoreRecordSize);
        if (!any) fb->puppetFirst = i;
        any = true;
        fb->puppetLast = i;
    }
    CopySpecialPuppets(fb, fb->puppetSave, fb->current);
}

// Must follow a SavePuppets with the same buffers: it trusts the saved range and records. A full
// puppet gets its whole record back, a channel with only a field mask just the masked bits.
void RestorePuppets(ScoreFrameBuffer *fb) {
    if (fb->current == nullptr) return;
    int32_t channels = fb->slotCount - kScoreSpecialChannels;
    for (int32_t i = fb->puppetFirst; i <= fb->puppetLast && i < channels; ++i) {
        uint8_t *now = SpriteRecordAt(fb->current, i + 1);
        const uint8_t *saved = SpriteRecordAt(fb->puppetSave, i + 1);
        if (fb->puppet[i]) {
            uint8_t span[4];
            // The span number stays the one the new frame brought, so the channel still tells
            // which span of the score it is in; DropStaleFieldMasks reads it.
            std::memcpy(span, now + kSpriteSpan, 4);
            std::memcpy(now, saved, kScoreRecordSize);
            std::memcpy(now + kSpriteSpan, span, 4);
        } else if (fb->fieldMask[i] && fb->releaseLevel >= kFieldMaskReleaseLevel) {
            // Mask bits that are 1 take the saved value and the rest the new one: new 0x12, saved
            // 0x34 and mask 0x0F give 0x14.
            const uint8_t *mask = SpriteRecordAt(fb->fieldMasks, i + 1);
            for (int32_t k = 0; k < kScoreRecordSize; ++k)
                now[k] = static_cast<uint8_t>((now[k] & ~mask[k]) | (saved[k] & mask[k]));
        }
    }
    CopySpecialPuppets(fb, fb->current, fb->puppetSave);
}

// The palette and tempo in force after a frame was read.
void TakeFrameSettings(ScoreFrameBuffer *fb) {
    // Moved on with each frame taken, so the two references differ only if this frame, or a later
    // setter, changed the palette.
    fb->previousPaletteRef = fb->paletteRef;
    ScoreMemberRef palette = ReadMemberRef(fb->current + kPaletteCast);
    // A reference with a zero cast or member names no palette, and the one in force carries on.
    if (palette.member != 0 && palette.cast != 0) fb->paletteRef = palette;
    // Other tempo codes leave the tempo as it is.
    if (static_cast<int8_t>(fb->current[kTempoCode]) == kTempoFps) fb->tempo = Be16(fb->current + kTempoValue);
}

// Both the cast library and the key must be nonzero. When this returns true the caller holds a
// table and must give it back through the provider's releaseTable.
bool MemberMapTable(ScoreFrameBuffer *fb, ScoreRemapTable *table) {
    if (fb->memberMapCastLib == 0 || fb->memberMapKey == 0) return false;
    const ScoreRemapProvider *p = GetScoreRemapProvider();
    return p != nullptr && p->getTable != nullptr && p->getTable(fb->session, nullptr, fb->memberMapCastLib, 4, table);
}

// Reads the next frame; the core of StepScoreFrame without puppets.
int32_t StepOnce(ScoreFrameBuffer *fb) {
    uint32_t bytes = BufferBytes(fb);
    // The frame number goes up even if nothing can be read; the loop in GoToScoreFrame needs this
    // to come to its end without buffers.
    fb->currentFrame += 1;
    uint32_t length;
    const uint8_t *data = FrameData(fb, &length);
    if (fb->current == nullptr) return 0;
    if (data == nullptr) {
        std::memset(fb->current, 0, bytes);
        std::memset(fb->decode, 0, bytes);
        TakeFrameSettings(fb);
        // A score without frame data counts as having one empty frame: the first step succeeds and
        // later ones fail, unless a recording is adding frames.
        return Recording(fb) || fb->currentFrame == 1 ? 1 : 0;
    }
    // Past the data the channels are emptied, but the frame settings are not taken, so the palette
    // and tempo last in force remain.
    if (fb->cursor >= fb->dataEnd) {
        std::memset(fb->current, 0, bytes);
        std::memset(fb->decode, 0, bytes);
        return Recording(fb) ? 1 : 0;
    }
    ScoreRemapTable table{};
    bool mapped = MemberMapTable(fb, &table);
    // A record holds only changes to the frame before it. When the current frame gets other
    // contents than the file's, the changes are applied in decode, which keeps the unmapped frame
    // for the next step.
    uint8_t *target = mapped || Recording(fb) ? fb->decode : fb->current;
    uint32_t next;
    int32_t r = ApplyFrameDelta(data, fb->cursor, fb->dataEnd, target, bytes, &next);
    if (r != kFrameDeltaOk) {
        // A damaged or zero-length record ends the frame data here.
        if (r == kFrameDeltaDamaged) SetSessionErrorFirst(fb->session, kErrDamaged);
        // Puts the cursor at the end so that later steps take the empty-frame path and do not read
        // the bad record again.
        fb->cursor = fb->dataEnd;
        std::memset(fb->current, 0, bytes);
        std::memset(fb->decode, 0, bytes);
        if (mapped) {
            const ScoreRemapProvider *p = GetScoreRemapProvider();
            if (p->releaseTable != nullptr) p->releaseTable(&table);
        }
        return Recording(fb) ? 1 : 0;
    }
    fb->cursor = next;
    if (target == fb->decode) {
        std::memcpy(fb->current, fb->decode, bytes);
        if (mapped) {
            // Only the copy is mapped. Mapping decode too would map references twice when the next
            // record leaves them unchanged.
            RemapChannelBufferRefs(fb->current, table, fb->slotCount - kScoreSpecialChannels);
            const ScoreRemapProvider *p = GetScoreRemapProvider();
            if (p->releaseTable != nullptr) p->releaseTable(&table);
        }
    }
    TakeFrameSettings(fb);
    return 1;
}

void DiscardSnapshots(ScoreFrameBuffer *fb) {
    fb->snapshots = HandleDispose(fb->snapshots);
    fb->snapshotCount = 0;
}

void FreeRecording(ScoreFrameBuffer *fb) {
    if (fb->recording != nullptr && g_freeRecording != nullptr) g_freeRecording(fb->recording);
    fb->recording = nullptr;
    fb->recordingOn = 0;
}
} // namespace

void SetScoreRecordingFree(void (*freeState)(ScoreRecordingState *state)) { g_freeRecording = freeState; }

// The caller gets the first reference and gives it up with ReleaseScoreFrameBuffer. If the channel
// buffers cannot be made the record is still returned, so other functions test current before they
// use it.
ScoreFrameBuffer *CreateScoreFrameBuffer(EngineSession *session, uint16_t initialTempo, ScorePlayer *owner) {
    ScoreFrameBuffer *fb = static_cast<ScoreFrameBuffer *>(KvlNewPtrClear(sizeof(ScoreFrameBuffer)));
    if (fb == nullptr) return nullptr;
    fb->refCount = 1;
    fb->session = session;
    fb->tempo = initialTempo;
    fb->initialTempo = initialTempo;
    fb->player = owner;
    fb->releaseLevel = kCurrentReleaseLevel;
    fb->puppetLast = -1;
    fb->channelCount = kScoreMaxChannels;
    MakeBuffers(fb, kScoreMaxChannels); // a failure leaves slot count 0
    return fb;
}

void RetainScoreFrameBuffer(ScoreFrameBuffer *fb) {
    if (fb != nullptr) fb->refCount += 1;
}

// Frees the buffers, recording, snapshots and score with the last reference; the player and the
// edit source are not owned and are left alone.
void ReleaseScoreFrameBuffer(ScoreFrameBuffer *fb) {
    if (fb == nullptr || --fb->refCount > 0) return;
    FreeBuffers(fb);
    FreeRecording(fb);
    DiscardSnapshots(fb);
    fb->score = HandleRelease(fb->score);
    KvlDisposePtr(fb);
}

// Takes over the caller's reference to the score, even when it returns 0: without a frame buffer
// the score is released, and after a failed allocation it stays attached. The buffer ends up at
// frame 0, so a caller that wants to keep its place must read the frame first and seek afterwards.
int32_t AttachScoreData(ScoreFrameBuffer *fb, ScoreData score, int32_t releaseLevel, bool buildSnapshots) {
    if (fb == nullptr) {
        HandleRelease(score);
        return 0;
    }
    // A recording over the old score cannot go on over another one.
    FreeRecording(fb);
    DiscardSnapshots(fb);
    // Attaching the handle that is already held must not release it, or the score would be gone
    // before it is used.
    if (fb->score != score) HandleRelease(fb->score);
    fb->score = score;
    fb->releaseLevel = releaseLevel != 0 ? releaseLevel : kCurrentReleaseLevel;
    ScoreHeader h{};
    int32_t channels = kScoreMaxChannels;
    fb->frameCount = 0;
    if (GetScoreHeader(score, &h)) {
        fb->frameCount = static_cast<int32_t>(h.frameCount > 0x7FFFFFFF ? 0x7FFFFFFF : h.frameCount);
        channels = ScoreHeaderChannels(h);
        if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    }
    fb->channelCount = channels;
    if (!MakeBuffers(fb, channels)) return 0;
    fb->cursor = 0;
    // Needed even when the buffers were kept, since they may still hold a frame of the old score,
    // over which the first record would be applied.
    RewindScoreFrameBuffer(fb);
    if (buildSnapshots) BuildScoreSnapshots(fb);
    return 1;
}

ScoreData GetScoreDataList(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->score : nullptr; }
int32_t GetScoreFrameCount(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->frameCount : 0; }
int32_t GetScoreCurrentFrame(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->currentFrame : 0; }
int32_t GetScoreChannelCount(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->channelCount : 0; }

int32_t SetScoreChannelCount(ScoreFrameBuffer *fb, int32_t channels) {
    if (fb == nullptr) return 0;
    if (channels < 1) channels = 1;
    if (channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    fb->channelCount = channels;
    uint32_t length;
    uint8_t *data = ScoreFrameData(fb->score, &length);
    if (data != nullptr) {
        // The count is also written into the frame data's header, high byte first, so that the
        // score itself carries it.
        data[18] = static_cast<uint8_t>(channels >> 8);
        data[19] = static_cast<uint8_t>(channels);
    }
    // A recording keeps its full-size buffers until it ends.
    if (!Recording(fb) && !MakeBuffers(fb, channels)) return 0;
    PostScoreEvent(fb, kScoreEventChannelCount);
    return 1;
}

int32_t GetScoreUsedChannelCount(ScoreFrameBuffer *fb) {
    if (fb == nullptr) return 0;
    uint32_t length;
    const uint8_t *data = ScoreFrameData(fb->score, &length);
    return ScoreUsedChannels(data, length);
}

// Zero for either value turns mapping off. The map takes effect with the next step; the frame
// already read is not mapped again.
void SetScoreMemberMap(ScoreFrameBuffer *fb, uint16_t castLib, int32_t key) {
    if (fb == nullptr) return;
    fb->memberMapCastLib = castLib;
    fb->memberMapKey = key;
}

void GetScoreMemberMap(ScoreFrameBuffer *fb, uint16_t *castLib, int32_t *key) {
    if (castLib != nullptr) *castLib = fb != nullptr ? fb->memberMapCastLib : 0;
    if (key != nullptr) *key = fb != nullptr ? fb->memberMapKey : 0;
}

void LockScoreData(ScoreFrameBuffer *fb) {
    if (fb == nullptr || fb->score == nullptr) return;
    // Only the outermost lock reads the positions, so nested locks leave the cursor and the data
    // end as the outer caller has them.
    if (fb->lockCount++ == 0) ReadPositions(fb);
}

void UnlockScoreData(ScoreFrameBuffer *fb) {
    if (fb != nullptr && fb->lockCount > 0) fb->lockCount -= 1;
}

// Hands out the buffers themselves, not copies. The pointers go stale when the buffers are remade,
// as by a change of channel count. The result counts sprite channels, without the special slots.
// Each call is paired with CloseFrameChannels.
int32_t OpenFrameChannels(ScoreFrameBuffer *fb, uint8_t **current, uint8_t **applied) {
    if (current != nullptr) *current = fb != nullptr ? fb->current : nullptr;
    if (applied != nullptr) *applied = fb != nullptr ? fb->applied : nullptr;
    if (fb == nullptr) return 0;
    fb->openCount += 1;
    return fb->slotCount > 0 ? fb->slotCount - kScoreSpecialChannels : 0;
}

void CloseFrameChannels(ScoreFrameBuffer *fb, uint8_t **current, uint8_t **applied) {
    if (current != nullptr) *current = nullptr;
    if (applied != nullptr) *applied = nullptr;
    if (fb != nullptr && fb->openCount > 0) fb->openCount -= 1;
}

// Goes to the state before frame 1. The tempo, puppet flags and field masks stay; GoToScoreFrame
// resets the tempo itself.
void RewindScoreFrameBuffer(ScoreFrameBuffer *fb) {
    if (fb == nullptr) return;
    if (fb->current != nullptr) {
        std::memset(fb->current, 0, BufferBytes(fb));
        std::memset(fb->decode, 0, BufferBytes(fb));
    }
    ReadPositions(fb);
    // ReadPositions keeps a cursor that is within range, so going to the start has to be set
    // outright.
    fb->cursor = fb->firstRecord;
    fb->currentFrame = 0;
    fb->paletteRef = ScoreMemberRef{0, 0};
}

int32_t StepScoreFrame(ScoreFrameBuffer *fb, bool keepPuppets) {
    if (fb == nullptr || fb->score == nullptr) return 0;
    LockScoreData(fb);
    bool puppets = keepPuppets && !Recording(fb);
    if (keepPuppets) fb->inStep = 1;
    // The save must come before the step, which overwrites the current frame, and the restore
    // after it.
    if (puppets) SavePuppets(fb);
    int32_t result = StepOnce(fb);
    if (puppets) RestorePuppets(fb);
    UnlockScoreData(fb);
    fb->inStep = 0;
    return result;
}

// Rewinds for a target behind the current frame, loads the nearest snapshot at or before the
// target, then steps the rest of the way. Puppets are saved once before all this and restored once
// at the end. The result is 0 if a step failed, but the frame number is still set to the target.
int32_t GoToScoreFrame(ScoreFrameBuffer *fb, int32_t frame, bool keepPuppets) {
    if (fb == nullptr || fb->score == nullptr) return 0;
    LockScoreData(fb);
    bool puppets = keepPuppets && !Recording(fb);
    if (keepPuppets) fb->inStep = 1;
    if (puppets) SavePuppets(fb);
    // Records can only be applied forwards, so an earlier frame is reached from the start or from
    // a snapshot.
    if (frame <= 0 || frame < fb->currentFrame) {
        RewindScoreFrameBuffer(fb);
        // Replaying from the start begins with the tempo play began with.
        fb->tempo = fb->initialTempo;
    }
    if (fb->snapshots != nullptr && fb->current != nullptr) {
        const uint8_t *base = static_cast<const uint8_t *>(KvlHandleData(fb->snapshots));
        uint32_t bytes = BufferBytes(fb);
        // Entries stand in rising frame order, so searching from the last finds the nearest one
        // first: with snapshots at 51 and 101, a seek to 120 loads 101 and steps 19 times.
        for (int32_t k = fb->snapshotCount - 1; k >= 0; --k) {
            const uint8_t *s = base + static_cast<size_t>(k) * kScoreSnapshotEntrySize;
            int32_t at = static_cast<int32_t>(ReadBigU32(s + kSnapFrame));
            if (at > frame) continue;
            // Both buffers are filled, because the next step may apply its changes to either one.
            std::memcpy(fb->decode, s + kSnapBuffer, bytes);
            std::memcpy(fb->current, s + kSnapBuffer, bytes);
            fb->currentFrame = at;
            fb->cursor = ReadBigU32(s + kSnapCursor);
            fb->paletteRef = ReadMemberRef(s + kSnapPalette);
            // The tempo in force goes with the frame, so a seek lands in the
            // same state as playing up to it.
            fb->tempo = Be16(s + kSnapTempo);
            break;
        }
    }
    int32_t result = 1;
    while (fb->currentFrame < frame) {
        if (!StepOnce(fb)) result = 0;
        // Past the last frame every further step reads the same empty frame:
        // the rest of the way is one jump (a far frame number costs nothing).
        uint32_t length = 0;
        if (!Recording(fb) && fb->currentFrame >= 1 && fb->current != nullptr &&
            (FrameData(fb, &length) == nullptr || fb->cursor >= fb->dataEnd) && fb->currentFrame < frame) {
            // The step that read the last frame left its contents in place; one more step empties
            // the channels before the jump. With 10 frames, a seek to 1000 steps to 10, then 11,
            // and jumps.
            if (!StepOnce(fb)) result = 0;
            fb->currentFrame = frame;
        }
    }
    if (puppets) RestorePuppets(fb);
    fb->currentFrame = frame;
    UnlockScoreData(fb);
    fb->inStep = 0;
    return result;
}

// Plays the whole score once and stores the state at intervals, then rewinds, so the caller must
// seek again to get back to its frame. Short scores get no snapshots and count as success.
int32_t BuildScoreSnapshots(ScoreFrameBuffer *fb) {
    if (fb == nullptr || fb->score == nullptr || fb->current == nullptr) return 0;
    DiscardSnapshots(fb);
    if (fb->frameCount < kScoreSnapshotMinFrames) return 1;
    LockScoreData(fb);
    RewindScoreFrameBuffer(fb);
    // Half the score or 50 frames, whichever is less: 60 frames give 30, so the first snapshot can
    // be taken after frame 31.
    int32_t frameThreshold = fb->frameCount / 2 < 50 ? fb->frameCount / 2 : 50;
    uint32_t byteThreshold = 0;
    uint32_t bytes = BufferBytes(fb);
    bool ok = true;
    int32_t count = 0;
    // A step past the data reads nothing; stop there even if the header
    // claims more frames.
    while (fb->currentFrame < fb->frameCount && fb->cursor < fb->dataEnd) {
        StepOnce(fb);
        // A snapshot needs both enough frames and enough bytes since the start, so stretches with
        // little data do not use up the limited number.
        if (count >= kScoreMaxSnapshots || fb->cursor < byteThreshold || fb->currentFrame <= frameThreshold) continue;
        KvlHandle grown =
            fb->snapshots == nullptr
                ? KvlNewHandleClear(kScoreSnapshotEntrySize)
                : (KvlSetHandleSize(fb->snapshots, static_cast<size_t>(count + 1) * kScoreSnapshotEntrySize)
                       ? fb->snapshots
                       : nullptr);
        // The old handle is still in fb->snapshots if growing it failed, and is disposed of below
        // with the entries already made.
        if (grown == nullptr) {
            ok = false;
            break;
        }
        fb->snapshots = grown;
        // The address is taken after the resize, which may move the block.
        uint8_t *s =
            static_cast<uint8_t *>(KvlHandleData(grown)) + static_cast<size_t>(count) * kScoreSnapshotEntrySize;
        std::memset(s, 0, kScoreSnapshotEntrySize);
        WriteBigU32(s + kSnapFrame, static_cast<uint32_t>(fb->currentFrame));
        std::memcpy(s + kSnapBuffer, fb->current, bytes);
        WriteBigU32(s + kSnapCursor, fb->cursor);
        WriteMemberRef(s + kSnapPalette, fb->paletteRef);
        s[kSnapTempo] = static_cast<uint8_t>(fb->tempo >> 8);
        s[kSnapTempo + 1] = static_cast<uint8_t>(fb->tempo);
        ++count;
        fb->snapshotCount = count;
        frameThreshold += 50;
        // Spreads the entries over the data in elevenths: with 11000 bytes, the second waits for
        // byte 1000. The product is made in 64 bits as it could overflow 32.
        byteThreshold = static_cast<uint32_t>((uint64_t{fb->frameDataSize} * static_cast<uint32_t>(count)) / 11);
    }
    if (!ok) DiscardSnapshots(fb);
    RewindScoreFrameBuffer(fb);
    UnlockScoreData(fb);
    return ok ? 1 : 0;
}

// Keeps the frame as it is now in applied, next to current in what OpenFrameChannels hands out, so
// a later step can be compared with it.
void SaveCurrentFrame(ScoreFrameBuffer *fb) {
    if (fb == nullptr || fb->current == nullptr) return;
    std::memcpy(fb->applied, fb->current, BufferBytes(fb));
    fb->savedFrame = fb->currentFrame;
}

void ClearCurrentChannels(ScoreFrameBuffer *fb) {
    if (fb != nullptr && fb->current != nullptr) std::memset(fb->current, 0, BufferBytes(fb));
}

ScoreMemberRef GetScorePaletteRef(ScoreFrameBuffer *fb, ScoreMemberRef *previous) {
    if (previous != nullptr) *previous = fb != nullptr ? fb->previousPaletteRef : ScoreMemberRef{0, 0};
    return fb != nullptr ? fb->paletteRef : ScoreMemberRef{0, 0};
}

// Unlike a palette read from a frame, a zero reference is taken as given.
void SetScorePaletteRef(ScoreFrameBuffer *fb, ScoreMemberRef ref) {
    if (fb == nullptr) return;
    fb->previousPaletteRef = fb->paletteRef;
    fb->paletteRef = ref;
}

uint16_t GetScoreTempo(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->tempo : 0; }

// Leaves initialTempo alone, so a backward seek without a snapshot starts again from the tempo
// given at creation. Tempos read from frames post no event.
void SetScoreTempo(ScoreFrameBuffer *fb, uint16_t fps) {
    if (fb == nullptr) return;
    fb->tempo = fps;
    PostScoreEvent(fb, kScoreEventTempo);
}

// Without a player, or a player with a movie record, the event is dropped.
void PostScoreEvent(ScoreFrameBuffer *fb, int32_t code) {
    if (fb == nullptr || fb->player == nullptr || fb->player->record == nullptr) return;
    PostMovieEvent(fb->player->record->movie, fb->player, code, 0, 0);
}

namespace {
// Checks against the fixed flag arrays only. The buffers may have fewer channels, so code that
// reaches into them also compares with the slot count.
bool ValidChannel(ScoreFrameBuffer *fb, int32_t index) {
    return fb != nullptr && index >= 0 && index < kScoreMaxChannels;
}
} // namespace

bool IsChannelPuppet(ScoreFrameBuffer *fb, int32_t index) { return ValidChannel(fb, index) && fb->puppet[index] != 0; }

void SetChannelPuppet(ScoreFrameBuffer *fb, int32_t index, bool on) {
    if (!ValidChannel(fb, index)) return;
    fb->puppet[index] = on ? 1 : 0;
    // Field masks go with the puppet flag; otherwise single fields would stay held after the
    // channel was given back to the score.
    if (!on) ClearChannelFieldMask(fb, index);
}

void ClearChannelFieldMask(ScoreFrameBuffer *fb, int32_t index) {
    if (!ValidChannel(fb, index)) return;
    if (fb->fieldMasks != nullptr && index < fb->slotCount - kScoreSpecialChannels)
        std::memset(SpriteRecordAt(fb->fieldMasks, index + 1), 0, kScoreRecordSize);
    fb->fieldMask[index] = 0;
}

void MarkChannelFieldPuppet(ScoreFrameBuffer *fb, int32_t index, int32_t recordOffset, int32_t count) {
    if (!ValidChannel(fb, index) || fb->fieldMasks == nullptr || index >= fb->slotCount - kScoreSpecialChannels) return;
    if (recordOffset < 0 || count <= 0 || recordOffset >= kScoreRecordSize) return;
    // A field that runs past the record is cut at its end: 4 bytes from the last offset mark 1. A
    // count of 2 therefore always fits when it is passed on.
    if (count > kScoreRecordSize - recordOffset) count = kScoreRecordSize - recordOffset;
    // Most fields are one 16-bit word (a loc, a size).
    if (count == 2) {
        MarkChannelWordPuppet(fb, index, recordOffset);
        return;
    }
    std::memset(SpriteRecordAt(fb->fieldMasks, index + 1) + recordOffset, 0xFF, static_cast<size_t>(count));
    fb->fieldMask[index] = 1;
}

// Holds single bits of one byte, adding to those already held, so the byte's other flags still
// follow the score.
void MarkChannelFlagPuppet(ScoreFrameBuffer *fb, int32_t index, int32_t recordOffset, uint8_t bits) {
    if (!ValidChannel(fb, index) || fb->fieldMasks == nullptr || index >= fb->slotCount - kScoreSpecialChannels) return;
    if (recordOffset < 0 || recordOffset >= kScoreRecordSize) return;
    SpriteRecordAt(fb->fieldMasks, index + 1)[recordOffset] |= bits;
    fb->fieldMask[index] = 1;
}

uint8_t GetSpecialPuppetMask(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->specialPuppets : 0; }
void SetSpecialPuppetBits(ScoreFrameBuffer *fb, uint8_t bits) {
    if (fb != nullptr) fb->specialPuppets |= bits;
}
void ClearSpecialPuppetBits(ScoreFrameBuffer *fb, uint8_t bits) {
    if (fb != nullptr) fb->specialPuppets &= static_cast<uint8_t>(~bits);
}

// Lets go of fields a script held once the score has moved on. A channel in a span loses its mask
// when the frame is outside that span: for frames 10 to 20, frame 20 keeps it and 21 drops it. A
// channel without a span loses it when a span of the score covers the frame, unless it is a full
// puppet. Without the span hooks no mask is dropped.
void DropStaleFieldMasks(ScoreFrameBuffer *fb, int32_t frame) {
    if (fb == nullptr || fb->current == nullptr) return;
    const ScoreSpanHooks *hooks = GetScoreSpanHooks();
    int32_t channels = fb->slotCount - kScoreSpecialChannels;
    for (int32_t i = 0; i < channels; ++i) {
        if (!fb->fieldMask[i]) continue;
        uint32_t span = ReadBigU32(SpriteRecordAt(fb->current, i + 1) + kSpriteSpan);
        if (span != 0) {
            int32_t start, end;
            if (hooks != nullptr && hooks->spanFrames != nullptr && hooks->spanFrames(fb->score, span, &start, &end) &&
                (frame > end || frame < start))
                ClearChannelFieldMask(fb, i);
        } else if (!fb->puppet[i] && hooks != nullptr && hooks->channelSpanCovers != nullptr &&
                   hooks->channelSpanCovers(fb->score, i, frame)) {
            ClearChannelFieldMask(fb, i);
        }
    }
}

// Returns a backup that takes over the old buffers and owns copies of the score and snapshots,
// while the live record goes on with new buffers at frame 0. The caller ends it with either
// RestoreScoreFrameBufferState or DiscardScoreFrameBufferState. It is refused during a recording.
ScoreFrameBuffer *SaveScoreFrameBufferState(ScoreFrameBuffer *fb) {
    if (fb == nullptr || Recording(fb)) return nullptr;
    ScoreFrameBuffer *backup = static_cast<ScoreFrameBuffer *>(KvlNewPtr(sizeof(ScoreFrameBuffer)));
    if (backup == nullptr) return nullptr;
    std::memcpy(backup, fb, sizeof(ScoreFrameBuffer));
    // The backup holds its own copies of the score and snapshots, so that
    // whatever the recording does to the live ones cannot reach it.
    backup->score = fb->score != nullptr ? KvlDuplicateHandle(fb->score) : nullptr;
    backup->snapshots = fb->snapshots != nullptr ? KvlDuplicateHandle(fb->snapshots) : nullptr;
    backup->recording = nullptr;
    bool ok = (fb->score == nullptr || backup->score != nullptr) &&
              (fb->snapshots == nullptr || backup->snapshots != nullptr);
    // The live record gets new empty buffers; the backup keeps the old ones.
    int32_t slots = fb->slotCount;
    // Both records point to the same buffers after the copy. These must be cleared before
    // MakeBuffers, which would otherwise free or reuse the backup's.
    fb->current = fb->decode = fb->applied = fb->fieldMasks = fb->puppetSave = nullptr;
    fb->slotCount = 0;
    if (ok && slots > 0) ok = MakeBuffers(fb, slots - kScoreSpecialChannels);
    if (!ok) {
        FreeBuffers(fb);
        HandleRelease(backup->score);
        KvlDisposeHandle(backup->snapshots);
        // The live handles go back into the backup before it is copied over fb; the duplicates it
        // held were just released.
        backup->score = fb->score;
        backup->snapshots = fb->snapshots;
        std::memcpy(fb, backup, sizeof(ScoreFrameBuffer));
        KvlDisposePtr(backup);
        return nullptr;
    }
    RewindScoreFrameBuffer(fb);
    return backup;
}

// Frees what the live record holds, then moves the backup's contents into it. If it is refused
// because a recording is on, the backup is not used up and still belongs to the caller.
void RestoreScoreFrameBufferState(ScoreFrameBuffer *fb, ScoreFrameBuffer *backup) {
    if (fb == nullptr || backup == nullptr || Recording(fb)) return;
    FreeBuffers(fb);
    HandleRelease(fb->score);
    KvlDisposeHandle(fb->snapshots);
    ScoreRecordingState *recording = fb->recording;
    // References and opens made or ended since the backup still count, so the live numbers outlast
    // the copy.
    int32_t refCount = fb->refCount, openCount = fb->openCount;
    std::memcpy(fb, backup, sizeof(ScoreFrameBuffer));
    fb->recording = recording;
    fb->refCount = refCount;
    fb->openCount = openCount;
    // Only the record is freed: its buffers, score and snapshots now belong to fb.
    KvlDisposePtr(backup);
}

// The other end of a backup: it owns its buffers and handles, so all of them are freed with it.
void DiscardScoreFrameBufferState(ScoreFrameBuffer *backup) {
    if (backup == nullptr) return;
    FreeBuffers(backup);
    HandleRelease(backup->score);
    KvlDisposeHandle(backup->snapshots);
    KvlDisposePtr(backup);
}

// Resizes like MakeBuffers but keeps the contents. Records that fit are copied and added ones are
// zero. The channel count of the score is not changed.
int32_t SizeScoreBuffers(ScoreFrameBuffer *fb, int32_t channels) {
    if (fb == nullptr) return 0;
    if (channels <= 0 || channels > kScoreMaxChannels) channels = kScoreMaxChannels;
    const int32_t slots = channels + kScoreSpecialChannels;
    if (fb->slotCount == slots && fb->current != nullptr) return 1;
    const size_t size = static_cast<size_t>(slots) * kScoreRecordSize;
    const size_t keep = std::min(size, static_cast<size_t>(BufferBytes(fb)));
    uint8_t **all[] = {&fb->current, &fb->decode, &fb->applied, &fb->fieldMasks, &fb->puppetSave};
    uint8_t *made[5] = {};
    // All new buffers are made and filled before an old one is freed, so a failed allocation
    // leaves the record as it was.
    for (int k = 0; k < 5; ++k) {
        made[k] = static_cast<uint8_t *>(KvlNewPtrClear(size));
        if (made[k] == nullptr) {
            for (uint8_t *m : made) KvlDisposePtr(m);
            return 0;
        }
        if (*all[k] != nullptr && keep > 0) std::memcpy(made[k], *all[k], keep);
    }
    for (int k = 0; k < 5; ++k) {
        KvlDisposePtr(*all[k]);
        *all[k] = made[k];
    }
    fb->slotCount = slots;
    return 1;
}

namespace {
// Null until SetPlayerScoreBufferLookup sets it, and PlayerScoreBuffer gives null until then.
ScoreFrameBuffer *(*g_playerBuffer)(ScorePlayer *) = nullptr;
} // namespace

void SetPlayerScoreBufferLookup(ScoreFrameBuffer *(*lookup)(ScorePlayer *player)) { g_playerBuffer = lookup; }
ScoreFrameBuffer *PlayerScoreBuffer(ScorePlayer *player) {
    return player != nullptr && g_playerBuffer != nullptr ? g_playerBuffer(player) : nullptr;
}

ScoreRecordingState *GetScoreRecordingState(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->recording : nullptr; }
void *GetScoreEditSource(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->editSource : nullptr; }
// The pointer is only stored: it is neither retained here nor freed with the buffer, so its owner
// must keep it alive or clear it.
void SetScoreEditSource(ScoreFrameBuffer *fb, void *source) {
    if (fb != nullptr) fb->editSource = source;
}
