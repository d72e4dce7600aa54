// Score recording: the session, the rule by which one slot of one frame is
// entered into the sprite spans, and the frame-range edits the paste uses.
#include "score/score_recording.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "score/frame_labels.h"
#include "score/score_player.h"
#include "score/sprite_spans.h"

namespace {

// Kept in a sprite's kSpriteLine byte. RecordSlotIntoSpan takes a clear bit as a request for a
// keyframe, so the bit is cleared on a span's first frame and set on a frame that merely repeats
// the one before.
constexpr uint8_t kTweenedBit = 0x80;
constexpr int32_t kRecordedVersion = 13;

inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool IsSprite(int32_t slot) { return slot >= kScoreSpecialChannels; }

// The 32-bit span number must stay clear of the slot's identity bytes. A tempo record has its
// identity at 4 and so its span number at 0, while scripts, transitions and sounds have the
// identity at 0 and the span number at 4.
int32_t SpanFieldOffset(int32_t slot) {
    switch (slot) {
    case kSlotTempo: return 0;
    case kSlotPalette: return 16;
    case kSlotFrameScript:
    case kSlotTransition:
    case kSlotSound2:
    case kSlotSound1: return 4;
    default: return kSpriteSpan;
    }
}

// Where the slot's identity sits in its record, and how many bytes a clear takes.
int32_t IdentityOffset(int32_t slot) { return slot == kSlotTempo || IsSprite(slot) ? 4 : 0; }

// Leaves the upper half of SlotIdentity at zero, which is the test RemoveSlotFromSpan uses for an
// emptied slot. The span number is not touched, as the removal still has to read it.
void ClearIdentity(uint8_t *record, int32_t slot) { std::memset(record + IdentityOffset(slot), 0, 4); }

// Still answers with the state after a failure, so that the session can be ended or committed.
// Operations that edit go through Live instead.
ScoreRecordingState *State(ScoreFrameBuffer *fb) {
    return fb != nullptr && fb->recordingOn && fb->recording != nullptr ? fb->recording : nullptr;
}

// The state while a recording runs and has not failed, over full buffers.
ScoreRecordingState *Live(ScoreFrameBuffer *fb) {
    // The slotCount test is what lets the loops below index the current buffer with any slot under
    // kScoreChannelSlots.
    ScoreRecordingState *s = State(fb);
    if (s == nullptr || s->failed || fb->current == nullptr || fb->slotCount < kScoreChannelSlots) return nullptr;
    return s;
}

// What an operation answers when nothing was done: 1 when no recording runs, 0 when it failed.
int32_t Idle(ScoreFrameBuffer *fb) { return State(fb) != nullptr ? 0 : 1; }

// A failure sticks for the rest of the session: Live gives null from here on, Idle turns that into
// 0, and EndRecording hands out no data, so CommitRecording puts the score back. The 0 lets
// callers return this call directly.
int32_t Failed(ScoreRecordingState *s) {
    s->failed = 1;
    return 0;
}

uint8_t *Slot(uint8_t *buffer, int32_t slot) { return buffer + SlotRecordOffset(slot); }

ScorePlayer *PlayerOf(ScoreFrameBuffer *fb) {
    if (fb == nullptr) return nullptr;
    return fb->player != nullptr ? fb->player : static_cast<ScorePlayer *>(fb->editSource);
}

// A changed flag that is cleared once the current frame is recorded.
constexpr uint8_t kChangedUntilRecorded = 2;

// changedCount is the number of non-zero flags, so it grows only on the first mark. Writing 1 over
// kChangedUntilRecorded is intended to count as well: a slot split again has further frames to
// follow.
void MarkChanged(ScoreRecordingState *s, int32_t slot) {
    if (!s->changed[slot]) s->changedCount += 1;
    s->changed[slot] = 1;
}

void ClearChanged(ScoreRecordingState *s, int32_t slot) {
    if (s->changed[slot]) {
        s->changed[slot] = 0;
        s->changedCount -= 1;
    }
}

// Whoever takes a handle out of the state must null its field first, as EndRecording does with
// data and CommitRecording with backup. Otherwise it would be disposed here while still in use.
void FreeState(ScoreRecordingState *s) {
    if (s == nullptr) return;
    KvlDisposeHandle(s->data);
    HandleRelease(s->backup);
    KvlDisposePtr(s->previous);
    KvlDisposePtr(s);
}

// The recording state goes with its frame buffer.
const bool kFreeInstalled = (SetScoreRecordingFree(FreeState), true);

// Sprite fields that make a frame differ from the one before for tweening.
bool SameSprite(const uint8_t *a, const uint8_t *b) {
    // Bytes 8 to 11 are left out and the top bit of byte 22 is masked, so two sprites that differ
    // only there count as the same.
    return std::memcmp(a, b, 8) == 0 && std::memcmp(a + 12, b + 12, 8) == 0 && a[20] == b[20] && a[21] == b[21] &&
           (a[22] & 0x7F) == (b[22] & 0x7F);
}

// ---- frame data walks ---------------------------------------------------------------

uint32_t FrameDataLength(KvlHandle data) {
    // The length stored at the front is used only as far as the handle really reaches, and a
    // stored value smaller than a header is ignored in favour of the handle size. A total of 5000
    // in a 5002-byte handle gives 5000, and a total of 6000 gives 5002.
    const size_t size = KvlGetHandleSize(data);
    if (size < kScoreHeaderSize) return 0;
    const uint32_t total = ReadBigU32(KvlHandleData(data));
    return static_cast<uint32_t>(std::min<size_t>(total < kScoreHeaderSize ? size : total, size));
}

// Byte offset of frame record `frame` (from 1); the end of the records for a
// frame past the last. *reached gets the frames passed on the way.
uint32_t FrameOffset(const uint8_t *data, uint32_t length, int32_t frame, int32_t *reached) {
    // Each record opens with its own big-endian length, which includes those two bytes. With
    // records of 2 and 10 bytes, frame 3 lies 12 bytes after the header and *reached is 2.
    uint32_t pos = kScoreHeaderSize;
    int32_t f = 1;
    while (f < frame && pos + 2 <= length) {
        const uint32_t rec = Be16(data + pos);
        // A length of 0 would keep the walk on the same spot, and one larger than what remains
        // would carry it out of the data, so either ends the walk.
        if (rec < 2 || rec > length - pos) break;
        pos += rec;
        ++f;
    }
    if (reached != nullptr) *reached = f - 1;
    return pos;
}

// One frame as the difference from `previous`, appended to out.
bool EncodeOne(std::vector<uint8_t> &out, const uint8_t *current, const uint8_t *previous) {
    // The frame is encoded into a scratch score and the bytes behind its header are copied out.
    // EncodeFrame gets a private copy of the previous frame, so the caller's buffer stays as it
    // was.
    KvlHandle h = NewScoreData(kScoreRecordSize, kScoreMaxChannels);
    if (h == nullptr) return false;
    uint32_t total = kScoreHeaderSize, count = 0;
    std::vector<uint8_t> prev(previous, previous + kScoreFullBufferSize);
    bool ok = EncodeFrame(h, &total, &count, current, prev.data(), kScoreMaxChannels, false) != 0;
    if (ok) {
        const uint8_t *d = static_cast<const uint8_t *>(KvlHandleData(h));
        out.insert(out.end(), d + kScoreHeaderSize, d + total);
    }
    KvlDisposeHandle(h);
    return ok;
}

// Frames are stored as differences, so only the first empty frame needs real content: the change
// from the last frame to all zeros. Each later one is a record that changes nothing. For n = 3 the
// block is one encoded record and two of two bytes.
bool AppendEmptyFramesTo(KvlHandle frames, int32_t n) {
    if (n <= 0) return true;
    const int32_t last = FrameDataCount(frames);
    if (last < 0) return false;
    std::vector<uint8_t> before(kScoreFullBufferSize), zero(kScoreFullBufferSize, 0);
    DecodeFramesUpTo(static_cast<const uint8_t *>(KvlHandleData(frames)), FrameDataLength(frames), last, before.data());
    std::vector<uint8_t> block;
    if (!EncodeOne(block, zero.data(), before.data())) return false;
    for (int32_t i = 1; i < n; ++i) {
        // The bytes 0 and 2 are a record length of 2, which covers just the length field itself.
        block.push_back(0);
        block.push_back(2);
    }
    return InsertFrameRecords(frames, last + 1, block.data(), static_cast<uint32_t>(block.size()), n) != 0;
}

// Item 0 of a score as a frame-data handle of its own (fresh empty data
// when the score has none).
KvlHandle FramesOf(ScoreData score) {
    // The caller owns the handle that comes back. Null means failure, while a score without frames
    // gives a handle holding just a header.
    KvlHandle frames = RecordListItemToHandle(score, 0);
    if (frames != nullptr && FrameDataLength(frames) >= kScoreHeaderSize) {
        KvlSetHandleSize(frames, FrameDataLength(frames)); // drops the item's padding
        // The edits below count frames by their records; so does the header from here on.
        const int32_t count = FrameDataCount(frames);
        if (count >= 0) WriteBigU32(static_cast<uint8_t *>(KvlHandleData(frames)) + 8, static_cast<uint32_t>(count));
        return frames;
    }
    KvlDisposeHandle(frames);
    uint32_t length = 0;
    if (ScoreFrameData(score, &length) != nullptr) return nullptr; // there are frames: the copy failed
    frames = NewScoreData(kScoreRecordSize, kScoreMaxChannels);
    // With the handle cut to the header, FrameDataLength cannot answer more than the header size,
    // so the walks find no records in it.
    if (frames != nullptr && !KvlSetHandleSize(frames, kScoreHeaderSize)) frames = HandleDispose(frames);
    return frames;
}

// The score list with new frame data, attached in place of the old one.
int32_t AttachFrames(ScoreFrameBuffer *fb, ScoreData copy, KvlHandle frames, bool trim) {
    // Takes over both handles: frames is disposed on either outcome, and copy is released on
    // failure or passed on to the frame buffer. Callers must use neither afterwards.
    bool ok =
        RecordListSet(copy, 0, KvlHandleData(frames), static_cast<int32_t>(FrameDataLength(frames))) == kRecordListOk;
    KvlDisposeHandle(frames);
    if (ok && trim) RecordListCompact(copy); // a failed compaction keeps the spare room
    if (!ok) {
        HandleRelease(copy);
        return 0;
    }
    return AttachScoreData(fb, copy, fb->releaseLevel, fb->snapshots != nullptr);
}

// Every span, in index order, as numbers: edits below move spans in the index.
std::vector<uint32_t> AllSpans(ScoreData list) {
    std::vector<uint32_t> spans;
    const int32_t n = SpanCount(list);
    for (int32_t p = 1; p <= n; ++p) spans.push_back(SpanAtPosition(list, p));
    return spans;
}

void LabelsMoved(ScoreFrameBuffer *fb) {
    ScorePlayer *player = PlayerOf(fb);
    if (player != nullptr && player->record != nullptr) player->record->modified = 1;
}

// The span's first frame can't be tweened, so the bit is cleared together with the naming. The end
// is left for the caller to set, and on failure the record keeps its old number.
uint32_t NewSpanNamed(ScoreData list, uint8_t *record, int32_t slot, int32_t frame) {
    uint32_t span = SpanNew(list, slot, frame);
    if (span == 0) return 0;
    SetSlotSpanNumber(record, slot, span);
    if (IsSprite(slot)) record[kSpriteLine] &= static_cast<uint8_t>(~kTweenedBit);
    return span;
}

// A reference whose upper 16 bits are zero stands for no behaviour and succeeds without attaching:
// 0x00010005 is attached, 0x00000005 is not.
int32_t AttachBehaviour(ScoreData list, uint32_t span, ScorePlayer *player, uint32_t behaviour) {
    return (behaviour >> 16) == 0 || AddSpanBehaviourDefault(list, span, nullptr, player, behaviour) ? 1 : 0;
}

// Flushes one marked slot with the given behaviour (the frame script's own
// reference for the frame script).
int32_t FlushSlot(ScoreFrameBuffer *fb, int32_t slot, uint32_t behaviour) {
    // Brings a marked slot's record and the spans into agreement. An emptied slot is taken out of
    // its span, a slot that names no span is entered into one, and a filled slot that already
    // names a span keeps it, except for the frame script, which is taken out and entered again.
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr || !s->marked[slot]) return 1;
    uint8_t *current = Slot(fb->current, slot);
    uint8_t *previous = Slot(s->previous, slot);
    if (slot == kSlotFrameScript) behaviour = SlotIdentity(current, slot);
    int32_t first = 1, second = 1;
    uint32_t span = SlotSpanNumber(current, slot);
    if (span != 0) {
        if (slot == kSlotFrameScript) {
            // A script that changes leaves its old span at this frame whatever it is now.
            uint8_t identity[4];
            std::memcpy(identity, current, 4);
            // RemoveSlotFromSpan leaves a slot alone while the upper half of its identity is
            // non-zero, so the script reference is blanked for the call and then put back.
            ClearIdentity(current, slot);
            first = RemoveSlotFromSpan(fb, slot);
            std::memcpy(current, identity, 4);
            // Read again because a removal writes 0 into the record. The 0 is what sends the
            // script on to RecordSlotIntoSpan below, whereas a number still standing means that
            // nothing was removed.
            span = SlotSpanNumber(current, slot);
        }
        // The local number is deliberately not refreshed after this call. A slot that has just
        // been emptied would otherwise be offered for recording again.
        if (span != 0) second = RemoveSlotFromSpan(fb, slot);
    }
    // The true at the end turns off the comparison with the previous frame, so a sprite that
    // continues a span with its tweened bit clear gets a keyframe here even if nothing about it
    // changed.
    if (span == 0)
        second = RecordSlotIntoSpan(fb->score, nullptr, PlayerOf(fb), current, previous, behaviour, slot,
                                    RecordedFrame(fb), true);
    // The mark goes even when a step failed. The callers pass the 0 on, and the session is then
    // marked as failed.
    s->marked[slot] = 0;
    s->markedCount -= 1;
    return first && second ? 1 : 0;
}

} // namespace

// ---- slots ------------------------------------------------------------------------------

int32_t RangeRelation(int32_t a0, int32_t a1, int32_t b0, int32_t b1) {
    // Both ranges include their ends. Against the single frame 10, the range 10-10 is equal, 10-20
    // starts inside, 1-10 ends inside and 1-20 covers it. The order of the tests matters: the last
    // answer is also given to a range lying wholly within the other, such as 6-7 in 5-9.
    if (a1 < b0 || a0 > b1) return kRangeDisjoint;
    if (a0 == b0 && a1 == b1) return kRangeEqual;
    if (a0 < b0 && a1 <= b1) return kRangeEndsInside;
    if (a0 < b0) return kRangeCovers;
    return kRangeStartsInside;
}

// The first two identity bytes form the low half and the next two the high half, so 00 05 00 01
// gives 0x00010005. For tempo the value is the low half and the code byte sits above it. Callers
// treat a zero high half as an empty slot.
uint32_t SlotIdentity(const uint8_t *record, int32_t slot) {
    if (slot == kSlotTempo) {
        const uint16_t value = Be16(record + 4);
        const uint8_t code = record[6];
        // A frame rate of zero counts as no tempo at all, so the slot reads as empty.
        if (static_cast<int8_t>(code) == kTempoFps && value == 0) return 0;
        return value | (static_cast<uint32_t>(code) << 16);
    }
    const uint8_t *ref = record + IdentityOffset(slot);
    return Be16(ref) | (static_cast<uint32_t>(Be16(ref + 2)) << 16);
}

uint32_t SlotSpanNumber(const uint8_t *record, int32_t slot) { return ReadBigU32(record + SpanFieldOffset(slot)); }
void SetSlotSpanNumber(uint8_t *record, int32_t slot, uint32_t span) {
    WriteBigU32(record + SpanFieldOffset(slot), span);
}

// Enters one frame of one slot: it either extends the span named by the previous frame's record or
// starts a new one. Both records belong to the caller and may be altered. 1 also covers the case
// where there was nothing to enter.
int32_t RecordSlotIntoSpan(ScoreData list, EngineMovie *context, ScorePlayer *player, uint8_t *current,
                           uint8_t *previous, uint32_t behaviour, int32_t slot, int32_t frame, bool compare) {
    if (list == nullptr || current == nullptr || previous == nullptr || slot < 0 || slot >= kScoreChannelSlots)
        return 0;
    const uint32_t now = SlotIdentity(current, slot), before = SlotIdentity(previous, slot);
    const uint32_t named = SlotSpanNumber(previous, slot);
    if (IsSprite(slot)) {
        // A sprite without a type loses its cast reference, in the previous record as well as the
        // current one, so leftovers don't stay in the buffers.
        if (current[kSpriteType] == 0) std::memset(current + kSpriteCast, 0, 4);
        if (previous[kSpriteType] == 0) std::memset(previous + kSpriteCast, 0, 4);
    }
    // An empty slot belongs to no span, so this succeeds and leaves the record's span number as it
    // is.
    if ((now >> 16) == 0) return 1;
    // The previous frame's span continues only when it is this slot's and
    // does not start later than this frame.
    int32_t start = 0, end = 0, spanSlot = -1;
    const bool continues = GetSpanInfo(list, named, &start, &end, &spanSlot) && spanSlot == slot && start <= frame;
    uint32_t first = 0;
    if (continues) GetSpanBehaviourRef(list, named, 0, &first);
    // A span holds one identity and one first behaviour, so a change in either ends the run.
    // `first` stays 0 for a span without behaviours, which matches a caller that passes 0.
    if (!continues || now != before || behaviour != first) {
        const uint32_t span = SpanNew(list, slot, frame);
        SetSlotSpanNumber(current, slot, span);
        // The record already holds 0 at this point. Only a lack of memory counts as a failure;
        // otherwise the slot goes on without a span.
        if (span == 0) return MemoryFailed() ? 0 : 1;
        if (IsSprite(slot)) {
            current[kSpriteLine] &= static_cast<uint8_t>(~kTweenedBit);
            ResetSpanTween(list, span);
        }
        // The new span covers just this frame. Recording the following frames moves its end along.
        int32_t result = SetSpanEnd(list, span, frame);
        if (result && (behaviour >> 16) != 0) result = AddSpanBehaviourDefault(list, span, context, player, behaviour);
        return result ? 1 : 0;
    }
    SetSlotSpanNumber(current, slot, named);
    // The span now ends at the recorded frame: 3-7 becomes 3-8 when frame 8 is entered.
    SetSpanEnd(list, named, frame);
    // A clear tweened bit asks for a keyframe, placed by its distance from the span's start: in a
    // span from 3, frame 8 is keyframe offset 5. A sprite with the bit set needs nothing more than
    // the longer span.
    if (IsSprite(slot) && !(current[kSpriteLine] & kTweenedBit)) {
        // The flag works the other way round from its name: only with `compare` false are the two
        // records compared, and an unchanged sprite is then marked as tweened instead of getting a
        // keyframe.
        if (!compare && SameSprite(current, previous)) {
            current[kSpriteLine] |= kTweenedBit;
            return 1;
        }
        return AddKeyframe(list, named, frame - start) >= 0 ? 1 : 0;
    }
    return 1;
}

// ---- the session ------------------------------------------------------------------------

bool IsScoreRecording(ScoreFrameBuffer *fb) { return State(fb) != nullptr; }

// fb->currentFrame counts in the score as it stands, while spans and labels have already moved
// with each inserted or deleted frame. The offset bridges the two: current frame 12 after two
// insertions is recorded frame 14. The sum is made in 64 bits and clamped so that it can't
// overflow.
int32_t RecordedFrame(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = State(fb);
    if (s == nullptr) return GetScoreCurrentFrame(fb);
    return static_cast<int32_t>(std::clamp<int64_t>(int64_t{fb->currentFrame} + s->frameOffset, INT32_MIN, INT32_MAX));
}

// Everything that can fail is done before the state is hung on the frame buffer, so a failure
// leaves no recording running. The backup is a copy of the whole score, because spans are edited
// in place during the session and CommitRecording may have to undo that.
int32_t StartRecordingState(ScoreFrameBuffer *fb) {
    if (fb == nullptr || fb->score == nullptr) return 0;
    if (State(fb) != nullptr) return 1;
    CancelRecording(fb); // anything a finished recording left
    ScoreRecordingState *s = static_cast<ScoreRecordingState *>(KvlNewPtrClear(sizeof(ScoreRecordingState)));
    if (s == nullptr) return 0;
    s->data = NewScoreData(kScoreRecordSize, kScoreMaxChannels);
    s->previous = static_cast<uint8_t *>(KvlNewPtrClear(kScoreFullBufferSize));
    s->backup = KvlDuplicateHandle(fb->score);
    if (s->data == nullptr || s->previous == nullptr || s->backup == nullptr ||
        !SizeScoreBuffers(fb, kScoreMaxChannels)) {
        FreeState(s);
        return 0;
    }
    s->startFrame = fb->currentFrame;
    s->size = kScoreHeaderSize;
    // The copy is a full frame buffer long, so it has to come after SizeScoreBuffers has made room
    // for kScoreMaxChannels.
    std::memcpy(fb->decode, fb->current, kScoreFullBufferSize);
    fb->recording = s;
    fb->recordingOn = 1;
    return 1;
}

// If a recording is already running it goes on unchanged, and the intoSpans given here has no
// effect on it.
int32_t StartScoreRecording(ScoreFrameBuffer *fb, bool intoSpans) {
    const bool was = State(fb) != nullptr;
    if (!StartRecordingState(fb)) return 0;
    if (was) return 1;
    ScoreRecordingState *s = fb->recording;
    s->intoSpans = intoSpans ? 1 : 0;
    // Without spans only frame data is gathered, and `previous` stays the zeroed buffer it was
    // allocated as.
    if (!intoSpans) return 1;
    std::memset(s->changed, 0, sizeof s->changed);
    std::memset(s->marked, 0, sizeof s->marked);
    s->changedCount = s->markedCount = 0;
    s->frameOffset = 0;
    s->clearPreviousOnce = 1;
    // The frame before is what the first recorded frame's spans continue.
    const int32_t frame = fb->currentFrame;
    // Goes back one frame to fetch its records for `previous`; the step after the copy moves
    // forward again. A recording from frame 12 reads frame 11, whose span numbers
    // RecordSlotIntoSpan then looks up.
    if (frame >= 1) GoToScoreFrame(fb, frame - 1, false);
    else RewindScoreFrameBuffer(fb);
    std::memcpy(s->previous, fb->current, kScoreFullBufferSize);
    StepScoreFrame(fb, false);
    return 1;
}

// Writes the current buffer as its difference from the frame recorded before it. A failure is only
// reported here; marking the session as failed is left to the caller.
int32_t AppendRecordedFrame(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    // The frame before the start served the spans; the recorded frames
    // themselves begin from an empty buffer.
    if (s->clearPreviousOnce) {
        std::memset(s->previous, 0, kScoreFullBufferSize);
        s->clearPreviousOnce = 0;
    }
    if (!EncodeFrame(s->data, &s->size, &s->frames, fb->current, s->previous, kScoreMaxChannels, false)) return 0;
    // `previous` must equal the frame just encoded, both because the next record is a difference
    // from it and because its span numbers are the ones the next frame may continue.
    std::memcpy(s->previous, fb->current, kScoreFullBufferSize);
    // Spans whose last frame this was have nothing more to write.
    for (int32_t slot = 0; slot < kScoreChannelSlots && s->changedCount > 0; ++slot)
        if (s->changed[slot] == kChangedUntilRecorded) ClearChanged(s, slot);
    return 1;
}

// Marked slots are flushed first, since flushing writes span numbers into the current buffer and
// those have to be part of the encoded frame. updatedCount doesn't move here; CountRecordedFrame
// does that.
int32_t ScoreUpdateRecordedFrame(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    if (s->intoSpans) {
        if (HasMarkedChannels(fb) && !FlushMarkedChannelsNow(fb)) return Failed(s);
        SaveCurrentFrame(fb);
    }
    return AppendRecordedFrame(fb) ? 1 : Failed(s);
}

// The step is taken even when the append fails, so the result speaks only for the movement. The
// failure is kept in the state and surfaces at the next operation or the commit. Marked slots are
// not flushed here.
int32_t StepWhileRecording(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s != nullptr) {
        if (!AppendRecordedFrame(fb)) Failed(s);
        s->updatedCount += 1;
    }
    return StepScoreFrame(fb, false);
}

// Marking a slot twice counts once, which keeps markedCount equal to the number of set marks that
// FlushSlot later takes off one by one.
void MarkChannelRecorded(ScoreFrameBuffer *fb, int32_t slot) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr || slot < 0 || slot >= kScoreChannelSlots || s->marked[slot]) return;
    s->marked[slot] = 1;
    s->markedCount += 1;
}

bool HasMarkedChannels(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = State(fb);
    return s != nullptr && s->markedCount > 0;
}

// Behaviour 0 means that a slot whose previous span carries a behaviour starts a new span instead
// of continuing it. The frame script is the exception, as FlushSlot uses its own reference. The
// first failure ends the loop.
int32_t FlushMarkedChannelsNow(ScoreFrameBuffer *fb) {
    if (Live(fb) == nullptr) return Idle(fb);
    for (int32_t slot = 0; slot < kScoreChannelSlots; ++slot)
        if (!FlushSlot(fb, slot, 0)) return 0;
    return 1;
}

// Once a span has been split, the score's later frames still name the old one. After a split of
// 1-20 at frame 10, each of the frames 11 to 20 gets the number of the span 11-20 when this runs
// on it, and the flag lapses once frame 20 is recorded. The answer is 1 when no slot is waiting.
int32_t ApplyPendingSpanNumbers(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return 1;
    const int32_t frame = RecordedFrame(fb);
    for (int32_t slot = 0; slot < kScoreChannelSlots && s->changedCount > 0; ++slot) {
        if (!s->changed[slot]) continue;
        uint8_t *record = Slot(fb->current, slot);
        const int32_t position = FindSpan(fb->score, frame, frame, slot, slot);
        const uint32_t span = position != 0 ? SpanAtPosition(fb->score, position) : 0;
        SetSlotSpanNumber(record, slot, span);
        // On its first frame a span's sprite has to be a key position, so a tweened bit decoded
        // from the score is dropped.
        if (span != 0 && IsSprite(slot) && SpanStart(fb->score, span) == frame)
            record[kSpriteLine] &= static_cast<uint8_t>(~kTweenedBit);
        // With no span left to follow there is nothing more to write. On the
        // span's last frame the flag stays until that frame is recorded:
        // cleared now, a commit without the last frame would keep the frame
        // with its old span number.
        if (span == 0) ClearChanged(s, slot);
        else if (SpanEnd(fb->score, span) == frame) s->changed[slot] = kChangedUntilRecorded;
    }
    return s->changedCount == 0 ? 1 : 0;
}

// Acts only on a slot that has been emptied but still names a span. At frame 10 the span 10-10 is
// deleted, 10-20 becomes 11-20, 1-10 becomes 1-9, and 1-20 is split into 1-9 and 11-20.
int32_t RemoveSlotFromSpan(ScoreFrameBuffer *fb, int32_t slot) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr || slot < 0 || slot >= kScoreChannelSlots) return 1;
    uint8_t *record = Slot(fb->current, slot);
    const uint32_t span = SlotSpanNumber(record, slot);
    if (span == 0 || (SlotIdentity(record, slot) >> 16) != 0) return 1;
    int32_t start = 0, end = 0;
    if (!GetSpanInfo(fb->score, span, &start, &end, nullptr)) return 1;
    const int32_t frame = RecordedFrame(fb);
    ScoreData list = fb->score;
    int32_t ok = 1;
    switch (RangeRelation(start, end, frame, frame)) {
    case kRangeEqual: ok = SpanDelete(list, span); break;
    case kRangeStartsInside: ok = ShiftSpanStart(list, span, 1); break;
    case kRangeEndsInside: ok = SetSpanEnd(list, span, frame - 1); break;
    case kRangeCovers: {
        // The frames behind the gap will still be decoded with the old span's number, so the slot
        // is flagged for ApplyPendingSpanNumbers to correct them as they come up.
        MarkChanged(s, slot);
        const uint32_t after = SpanNew(list, slot, frame + 1);
        // `end` was read before the old span was shortened, and it is what gives the second half
        // its true end.
        ok = after != 0 && SetSpanEnd(list, span, frame - 1) && SpanCopy(list, span, list, after) &&
             SetSpanEnd(list, after, end);
        break;
    }
    default: return 1;
    }
    // Not reached when the span is unknown or doesn't contain this frame. The number then stays,
    // and FlushSlot takes that as nothing having been removed.
    SetSlotSpanNumber(record, slot, 0);
    return ok ? 1 : 0;
}

// Gives one slot another behaviour on this frame alone. Frames of the same span before and after
// it keep theirs, so the span is divided wherever it reaches beyond this frame.
int32_t RecordChannelChange(ScoreFrameBuffer *fb, int32_t slot, uint32_t behaviour) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    if (slot < 0 || slot >= kScoreChannelSlots) return 0;
    // Has to come before the flush: after an earlier split the record may still name a span that
    // no longer covers this frame, and everything below works from that number.
    ApplyPendingSpanNumbers(fb);
    const int32_t flushed = FlushSlot(fb, slot, behaviour);
    ScoreData list = fb->score;
    uint8_t *record = Slot(fb->current, slot);
    const uint32_t span = SlotSpanNumber(record, slot);
    int32_t start = 0, end = 0;
    uint32_t first = 0;
    if (span == 0 || !GetSpanInfo(list, span, &start, &end, nullptr)) return flushed ? 1 : Failed(s);
    GetSpanBehaviourRef(list, span, 0, &first);
    // A slot that the flush has just entered with this behaviour stops here, as does one that
    // carried it all along.
    if (first == behaviour) return flushed ? 1 : Failed(s);
    const int32_t frame = RecordedFrame(fb);
    const uint32_t previousSpan = SlotSpanNumber(Slot(s->previous, slot), slot);
    ScorePlayer *player = PlayerOf(fb);
    uint32_t made = 0;
    bool ok = true;
    switch (RangeRelation(start, end, frame, frame)) {
    // No other frame shares this span, so its behaviours can be replaced in place.
    case kRangeEqual: ok = ClearSpanBehaviours(list, span) && AttachBehaviour(list, span, player, behaviour); break;
    case kRangeStartsInside: {
        uint32_t previousFirst = 0;
        int32_t ps = 0, pe = 0, pslot = -1;
        // Rather than start another span, the frame can join the one before it if that is in the
        // same slot, began earlier and has the wanted behaviour. With 1-9 carrying it and 10-20
        // not, a change at frame 10 gives 1-10 and 11-20.
        const bool merge = previousSpan != span && GetSpanInfo(list, previousSpan, &ps, &pe, &pslot) && pslot == slot &&
                           ps < frame &&
                           (GetSpanBehaviourRef(list, previousSpan, 0, &previousFirst), previousFirst == behaviour);
        if (merge) {
            ok = ShiftSpanStart(list, span, 1) && SetSpanEnd(list, previousSpan, frame);
            SetSlotSpanNumber(record, slot, previousSpan);
        } else {
            made = NewSpanNamed(list, record, slot, frame);
            ok = made != 0 && ShiftSpanStart(list, span, 1);
        }
        break;
    }
    case kRangeEndsInside:
        made = NewSpanNamed(list, record, slot, frame);
        ok = made != 0 && SetSpanEnd(list, span, frame - 1);
        break;
    // The frame lies in the middle, so three spans result: 1-20 changed at frame 10 becomes 1-9,
    // 10-10 and 11-20. The last one has a new number, which is why the slot is flagged for
    // renumbering.
    case kRangeCovers: {
        MarkChanged(s, slot);
        const uint32_t after = SpanNew(list, slot, frame + 1);
        ok = after != 0 && SpanCopy(list, span, list, after) && SetSpanEnd(list, after, end) &&
             SetSpanEnd(list, span, frame - 1);
        if (ok) {
            made = NewSpanNamed(list, record, slot, frame);
            ok = made != 0;
        }
        break;
    }
    default: return flushed ? 1 : Failed(s);
    }
    // The one-frame span takes over the old span's contents, and then its behaviours are swapped
    // for the wanted one. `made` is 0 where the old span was kept or the frame joined the previous
    // one, so those cases skip this.
    if (ok && made != 0)
        ok = SpanCopy(list, span, list, made) && SetSpanEnd(list, made, frame) && ClearSpanBehaviours(list, made) &&
             AttachBehaviour(list, made, player, behaviour);
    return ok && flushed ? 1 : Failed(s);
}

// Records the present frame and then opens a place behind it. With frame 10, a span 5-10 becomes
// 5-11, 11-15 becomes 12-16, and 1-9 stays.
int32_t InsertFrameWhileRecording(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    if (!ScoreUpdateRecordedFrame(fb)) return 0;
    const int32_t frame = RecordedFrame(fb);
    ScoreData list = fb->score;
    bool ok = true;
    std::vector<uint32_t> spans = AllSpans(list);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        int32_t start = 0, end = 0, slot = 0;
        // An end of INT32_MAX can't be raised by one, so such a span is left as it is.
        if (!GetSpanInfo(list, *it, &start, &end, &slot) || end == INT32_MAX) continue;
        // The edit stands before `&& ok` so that it runs even after an earlier failure. The
        // remaining spans are still moved, and the failure is reported once at the end.
        if (start > frame) ok = SetSpanStart(list, *it, start + 1, slot) && ok;
        if (end >= frame) ok = SetSpanEnd(list, *it, end + 1) && ok;
    }
    ShiftLabels(RecordingLabels(fb), frame, 1);
    LabelsMoved(fb);
    // The frame buffer's own position doesn't change, so only this offset makes later span edits
    // land on the new frame.
    s->frameOffset += 1;
    return ok ? 1 : Failed(s);
}

// Marks still waiting are dropped without being flushed, so the slots marked on this frame are not
// entered into spans.
int32_t DeleteFrameWhileRecording(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    std::memset(s->marked, 0, sizeof s->marked);
    s->markedCount = 0;
    // The frame that goes is the one before the recorded frame.
    const int32_t gone = RecordedFrame(fb) - 1;
    ScoreData list = fb->score;
    bool ok = true;
    std::vector<uint32_t> spans = AllSpans(list);
    for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
        int32_t start = 0, end = 0, slot = 0;
        // Spans that ended earlier are not affected. With frame 9 going, 9-9 is deleted, 5-12
        // becomes 5-11, 9-12 becomes 9-11 and 10-12 becomes 9-11. A start of INT32_MIN can't be
        // lowered, so that span is skipped.
        if (!GetSpanInfo(list, *it, &start, &end, &slot) || end < gone || start == INT32_MIN) continue;
        if (start == gone && end == gone) {
            ok = SpanDelete(list, *it) && ok;
            continue;
        }
        if (start > gone) ok = SetSpanStart(list, *it, start - 1, slot) && ok;
        ok = SetSpanEnd(list, *it, end - 1) && ok;
    }
    // The gone frame's labels go; those after it move back onto the frames
    // that now follow.
    FrameLabelList *labels = RecordingLabels(fb);
    DeleteLabels(labels, gone, gone);
    ShiftLabels(labels, gone, -1);
    LabelsMoved(fb);
    s->frameOffset -= 1;
    return ok ? 1 : Failed(s);
}

int32_t ClearFrameWhileRecording(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    bool ok = true;
    for (int32_t slot = 0; slot < kScoreChannelSlots; ++slot) {
        // The identity has to go first, because RemoveSlotFromSpan refuses a slot that still holds
        // something.
        ClearIdentity(Slot(fb->current, slot), slot);
        ok = RemoveSlotFromSpan(fb, slot) && ok;
    }
    // Only after the loop, since the removals read their span numbers from this buffer.
    std::memset(fb->current, 0, kScoreFullBufferSize);
    return ok ? 1 : Failed(s);
}

// Counts a frame without encoding it. The tally matters when CommitRecording is called with a
// count of -1.
int32_t CountRecordedFrame(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = Live(fb);
    if (s == nullptr) return Idle(fb);
    s->updatedCount += 1;
    return 1;
}

// Ends the session but doesn't undo span edits already made in the score. Putting the score back
// is up to CommitRecording, which takes the backup out before the state is freed here.
void CancelRecording(ScoreFrameBuffer *fb) {
    if (fb == nullptr) return;
    const bool had = fb->recording != nullptr;
    FreeState(fb->recording);
    fb->recording = nullptr;
    fb->recordingOn = 0;
    // Back to the score's own channel count (a failure keeps the larger buffers).
    if (had) SizeScoreBuffers(fb, fb->channelCount);
}

// The session is over after this call whatever the result, and the state must not be used again.
// The caller owns the handle returned; null means that the recording had failed, was not running
// or could not be finished.
KvlHandle EndRecording(ScoreFrameBuffer *fb, bool appendLast) {
    KvlHandle out = nullptr;
    ScoreRecordingState *s = State(fb);
    if (s != nullptr && !s->failed) {
        const bool ok = !appendLast || AppendRecordedFrame(fb);
        if (ok && FinishScoreData(s->data, s->size, s->frames, kRecordedVersion)) {
            out = s->data;
            // Taken out of the state so that CancelRecording doesn't dispose the handle being
            // returned.
            s->data = nullptr;
        }
    }
    CancelRecording(fb);
    return out;
}

namespace {

// A span split while recording leaves its later frames naming the old
// span until each is recorded; a commit that stops before the new span's
// end leaves them so. Each frame from `from` on whose slot names a span
// that does not cover it is given the span of its slot that does (0 none).
int32_t FollowSplitSpans(ScoreFrameBuffer *fb, const std::vector<int32_t> &slots, int32_t from, bool trim) {
    // Every frame is decoded and encoded again, because a span number corrected in one frame also
    // changes the difference stored for the next. The work is done on a copy of the score, which
    // is attached only if some number really changed.
    if (slots.empty() || fb->score == nullptr) return 1;
    ScoreData copy = KvlDuplicateHandle(fb->score);
    KvlHandle frames = copy != nullptr ? FramesOf(copy) : nullptr;
    ScoreHeader h{};
    const uint32_t length = FrameDataLength(frames);
    const uint8_t *data = frames != nullptr ? static_cast<const uint8_t *>(KvlHandleData(frames)) : nullptr;
    KvlHandle out = data != nullptr && ReadScoreHeader(data, length, &h)
                        ? NewScoreData(kScoreRecordSize, ScoreHeaderChannels(h))
                        : nullptr;
    bool ok = out != nullptr, changed = false;
    std::vector<uint8_t> decoded(kScoreFullBufferSize, 0), written(kScoreFullBufferSize, 0);
    uint32_t total = kScoreHeaderSize, count = 0, pos = kScoreHeaderSize;
    for (int32_t f = 1; ok && pos < length; ++f) {
        uint32_t next = pos;
        if (ApplyFrameDelta(data, pos, length, decoded.data(), kScoreFullBufferSize, &next) != kFrameDeltaOk) break;
        pos = next;
        // Corrections go into a separate buffer. `decoded` must keep the frame as stored, since
        // the next difference applies to that and not to the corrected one.
        std::vector<uint8_t> work = decoded;
        for (int32_t slot : slots) {
            if (f < from) break;
            uint8_t *record = Slot(work.data(), slot);
            const uint32_t named = SlotSpanNumber(record, slot);
            int32_t start = 0, end = 0, owner = 0;
            if (named == 0 ||
                (GetSpanInfo(copy, named, &start, &end, &owner) && owner == slot && start <= f && f <= end))
                continue;
            const int32_t position = FindSpan(copy, f, f, slot, slot);
            SetSlotSpanNumber(record, slot, position != 0 ? SpanAtPosition(copy, position) : 0);
            changed = true;
        }
        ok = EncodeFrame(out, &total, &count, work.data(), written.data(), kScoreMaxChannels, false) != 0;
        // `written` now holds the frame as it was encoded, with its corrections, and so is the
        // right base for the next difference.
        written.swap(work);
    }
    ok = ok && FinishScoreData(out, total, count, h.version);
    KvlDisposeHandle(frames);
    // When no number had to change, the score is left as it is and both copies are dropped; that
    // counts as success.
    if (!ok || !changed) {
        KvlDisposeHandle(out);
        HandleRelease(copy);
        return ok ? 1 : 0;
    }
    return AttachFrames(fb, copy, out, trim);
}

} // namespace

// Ends the session, pastes its frames at the start frame and corrects the span numbers behind
// splits. If any of these fails, the backup goes back in. Backup, start frame, count and flagged
// slots are all read first, because EndRecording frees the state that holds them.
int32_t CommitRecording(ScoreFrameBuffer *fb, bool appendLast, bool insert, bool trim, int32_t count) {
    ScoreRecordingState *s = State(fb);
    if (s == nullptr) return 1;
    ScoreData backup = s->backup;
    s->backup = nullptr;
    const int32_t start = s->startFrame, current = fb->currentFrame;
    // -1 means as many frames as were counted during the session, plus the last one if it is still
    // to be appended: three steps with appendLast give 4.
    if (count == -1) count = (appendLast ? 1 : 0) + s->updatedCount;
    const bool hadSnapshots = fb->snapshots != nullptr;
    std::vector<int32_t> split;
    for (int32_t slot = 0; slot < kScoreChannelSlots && s->changedCount > 0; ++slot)
        if (s->changed[slot]) split.push_back(slot);
    KvlHandle data = EndRecording(fb, appendLast);
    const int32_t ok = data != nullptr && PasteRecordedFrames(fb, start, count, data, insert, trim) &&
                       FollowSplitSpans(fb, split, start, trim);
    KvlDisposeHandle(data);
    if (!ok) {
        // Spans were edited as the recording went: the score goes back whole.
        AttachScoreData(fb, backup, fb->releaseLevel, hadSnapshots);
        GoToScoreFrame(fb, current, true);
        return 0;
    }
    HandleRelease(backup);
    GoToScoreFrame(fb, current, true);
    return 1;
}

int32_t ScoreBeginRecording(ScoreFrameBuffer *fb) { return StartScoreRecording(fb, true); }
int32_t ScoreDeleteFrame(ScoreFrameBuffer *fb) { return DeleteFrameWhileRecording(fb); }
int32_t ScoreFlushRecordedChannels(ScoreFrameBuffer *fb) { return ApplyPendingSpanNumbers(fb); }
int32_t ScoreHasRecordedChanges(ScoreFrameBuffer *fb) {
    ScoreRecordingState *s = State(fb);
    return s != nullptr && s->changedCount > 0 ? 1 : 0;
}

// While recording, this also commits: the frames counted so far replace those in the score, the
// present frame is not appended, and the result is the commit's.
int32_t ScoreReleasePuppets(ScoreFrameBuffer *fb) {
    if (fb == nullptr) return 0;
    ClearSpecialPuppetBits(fb, 0xFF);
    for (int32_t i = 0; i < kScoreMaxChannels; ++i) SetChannelPuppet(fb, i, false);
    int32_t result = 1;
    if (State(fb) != nullptr) {
        result = CommitRecording(fb, false, false, true, -1);
    } else if (fb->score != nullptr) {
        const int32_t frame = fb->currentFrame; // read the frame again without its puppets
        RewindScoreFrameBuffer(fb);
        GoToScoreFrame(fb, frame, false);
    }
    PostScoreEvent(fb, kScoreEventChannelCount);
    return result;
}

FrameLabelList *RecordingLabels(ScoreFrameBuffer *fb) {
    ScorePlayer *player = PlayerOf(fb);
    return player != nullptr && player->record != nullptr ? &player->record->labels : nullptr;
}

// ---- frame ranges ---------------------------------------------------------------------

int32_t FrameDataCount(KvlHandle data) {
    // 0 for data shorter than a header. Otherwise the records themselves are counted, not the
    // count in the header, and callers take a negative answer as damaged data.
    const uint32_t length = FrameDataLength(data);
    if (length < kScoreHeaderSize) return 0;
    return CountScoreFrames(static_cast<const uint8_t *>(KvlHandleData(data)), length);
}

void SetFrameDataTotal(KvlHandle data, uint32_t total) {
    if (KvlGetHandleSize(data) >= kScoreHeaderSize) WriteBigU32(KvlHandleData(data), total);
}

// The frame count is the big-endian number at offset 8. The sum is made in 64 bits and held
// between 0 and UINT32_MAX, so a count of 2 with a delta of -5 ends at 0 and does not wrap.
void AddFrameCount(KvlHandle data, int32_t delta) {
    if (KvlGetHandleSize(data) < kScoreHeaderSize) return;
    uint8_t *d = static_cast<uint8_t *>(KvlHandleData(data));
    const int64_t count = std::max<int64_t>(0, int64_t{ReadBigU32(d + 8)} + delta);
    WriteBigU32(d + 8, static_cast<uint32_t>(std::min<int64_t>(count, UINT32_MAX)));
}

// Cuts the records out without recoding what follows, so the next frame is still a difference from
// a frame that has gone. The caller has to replace that record, as PasteRecordedFrames does.
int32_t RemoveFrameRange(KvlHandle data, int32_t first, int32_t count) {
    const uint32_t length = FrameDataLength(data);
    if (length < kScoreHeaderSize || first < 1 || count < 0) return 0;
    uint8_t *d = static_cast<uint8_t *>(KvlHandleData(data));
    int32_t a = 0, b = 0;
    const uint32_t from = FrameOffset(d, length, first, &a);
    const uint32_t to =
        FrameOffset(d, length, static_cast<int32_t>(std::min<int64_t>(int64_t{first} + count, INT32_MAX)), &b);
    std::memmove(d + from, d + to, length - to);
    const uint32_t left = length - (to - from);
    KvlSetHandleSize(data, left); // shrinking keeps the handle
    SetFrameDataTotal(data, left);
    // Counts the frames actually passed, not those asked for: with 10 frames, removing 5 from
    // frame 8 gives a = 7 and b = 10, so 3 are taken off.
    AddFrameCount(data, -(b - a));
    return 1;
}

// Inserts ready-made records in front of frame `before`, or at the end if there are fewer frames.
// The block must fit its neighbours as differences, which isn't checked here.
int32_t InsertFrameRecords(KvlHandle data, int32_t before, const uint8_t *block, uint32_t bytes, int32_t frames) {
    const uint32_t length = FrameDataLength(data);
    if (length < kScoreHeaderSize || before < 1 || (bytes > 0 && block == nullptr) || frames < 0 ||
        bytes > UINT32_MAX - length)
        return 0;
    const uint32_t at = FrameOffset(static_cast<const uint8_t *>(KvlHandleData(data)), length, before, nullptr);
    if (!KvlSetHandleSize(data, length + bytes)) return 0;
    // The pointer is fetched only after the resize, which may move the handle's memory. The
    // position was kept as an offset and therefore still holds.
    uint8_t *d = static_cast<uint8_t *>(KvlHandleData(data));
    std::memmove(d + at + bytes, d + at, length - at);
    if (bytes > 0) std::memcpy(d + at, block, bytes);
    SetFrameDataTotal(data, length + bytes);
    AddFrameCount(data, frames);
    return 1;
}

KvlHandle StripScoreHeader(KvlHandle data) {
    const uint32_t length = FrameDataLength(data);
    if (length < kScoreHeaderSize) return nullptr;
    KvlHandle out = KvlNewHandle(length - kScoreHeaderSize);
    if (out != nullptr && length > kScoreHeaderSize)
        std::memcpy(KvlHandleData(out), static_cast<const uint8_t *>(KvlHandleData(data)) + kScoreHeaderSize,
                    length - kScoreHeaderSize);
    return out;
}

// Each record holds only changes, so a frame is rebuilt by applying all records from the first
// onwards. Frame 0 gives an empty buffer, a frame past the end gives the last one, and a damaged
// record leaves the state reached so far.
void DecodeFramesUpTo(const uint8_t *data, uint32_t length, int32_t frame, uint8_t *buffer) {
    std::memset(buffer, 0, kScoreFullBufferSize);
    if (data == nullptr) return;
    uint32_t pos = kScoreHeaderSize;
    for (int32_t f = 1; f <= frame && pos < length; ++f) {
        uint32_t next = pos;
        if (ApplyFrameDelta(data, pos, length, buffer, kScoreFullBufferSize, &next) != kFrameDeltaOk) break;
        pos = next;
    }
}

// Replaces `count` frames from `start` with the recorded ones, or puts them in between when
// `insert` is set. Work goes on in copies, so the frame buffer keeps its old score if a step fails
// before the attach.
int32_t PasteRecordedFrames(ScoreFrameBuffer *fb, int32_t start, int32_t count, KvlHandle recorded, bool insert,
                            bool trim) {
    if (fb == nullptr || fb->score == nullptr || FrameDataLength(recorded) < kScoreHeaderSize) return 0;
    if (start < 1) start = 1;
    ScoreData copy = KvlDuplicateHandle(fb->score);
    KvlHandle frames = copy != nullptr ? FramesOf(copy) : nullptr;
    int32_t n = frames != nullptr ? FrameDataCount(frames) : -1;
    const int32_t r = FrameDataCount(recorded);
    bool ok = frames != nullptr && n >= 0 && r >= 0;
    // Fills the gap when the paste begins beyond the end: with 5 frames and a start of 8, two
    // empty frames are added and n becomes 7.
    if (ok && start > n + 1) {
        ok = AppendEmptyFramesTo(frames, start - n - 1);
        n = start - 1;
    }
    if (ok && !(r == 0 && insert)) {
        const int64_t room = int64_t{n} - start + 1;
        // k is the number of old frames that go, at most those there are from `start` on: with 10
        // frames, a start of 8 and a count of 5, it is 3. Without a positive count, as many go as
        // were recorded.
        const int32_t k = insert ? 0 : static_cast<int32_t>(std::clamp<int64_t>(count > 0 ? count : r, 0, room));
        // The frame behind the replaced stretch is stored as a difference from a frame it will no
        // longer follow, so it has to be encoded anew against its new neighbour.
        const bool follow = int64_t{start} + k <= n;
        const uint8_t *score = static_cast<const uint8_t *>(KvlHandleData(frames));
        const uint32_t scoreLength = FrameDataLength(frames);
        const uint8_t *rec = static_cast<const uint8_t *>(KvlHandleData(recorded));
        const uint32_t recLength = FrameDataLength(recorded);
        std::vector<uint8_t> before(kScoreFullBufferSize), after(kScoreFullBufferSize), edge(kScoreFullBufferSize);
        // The neighbouring frames are decoded in full before anything is removed, as they can't be
        // rebuilt from the records afterwards.
        DecodeFramesUpTo(score, scoreLength, start - 1, before.data());
        if (follow) DecodeFramesUpTo(score, scoreLength, start + k, after.data());
        std::vector<uint8_t> block;
        if (r > 0) {
            // The first pasted frame follows the score's frame before it.
            DecodeFramesUpTo(rec, recLength, 1, edge.data());
            ok = EncodeOne(block, edge.data(), before.data());
            // Records 2 to r are taken over as they are, because their differences refer to
            // recorded frames that stay directly in front of them.
            const uint32_t second = FrameOffset(rec, recLength, 2, nullptr);
            const uint32_t end = FrameOffset(rec, recLength, r + 1, nullptr);
            block.insert(block.end(), rec + second, rec + end);
            if (ok && follow) {
                DecodeFramesUpTo(rec, recLength, r, edge.data());
                ok = EncodeOne(block, after.data(), edge.data());
            }
        } else if (follow) {
            // Nothing was recorded, so the stretch is simply cut out and the following frame now
            // builds on the one before `start`.
            ok = EncodeOne(block, after.data(), before.data());
        }
        const int32_t blockFrames = r + (follow ? 1 : 0);
        // The following frame goes first, while start + k is still its number; removing the
        // stretch before it would shift it down to `start`. Its recoded version returns as the
        // last record of the block.
        if (ok && follow) ok = RemoveFrameRange(frames, start + k, 1);
        if (ok && k > 0) ok = RemoveFrameRange(frames, start, k);
        if (ok) ok = InsertFrameRecords(frames, start, block.data(), static_cast<uint32_t>(block.size()), blockFrames);
    }
    if (!ok) {
        KvlDisposeHandle(frames);
        HandleRelease(copy);
        return 0;
    }
    return AttachFrames(fb, copy, frames, trim);
}

int32_t AppendEmptyFrames(ScoreFrameBuffer *fb, int32_t n) {
    if (fb == nullptr || fb->score == nullptr || n < 0) return 0;
    if (n == 0) return 1;
    ScoreData copy = KvlDuplicateHandle(fb->score);
    KvlHandle frames = copy != nullptr ? FramesOf(copy) : nullptr;
    if (frames == nullptr || !AppendEmptyFramesTo(frames, n)) {
        KvlDisposeHandle(frames);
        HandleRelease(copy);
        return 0;
    }
    return AttachFrames(fb, copy, frames, false);
}
