// Drives the score editing calls with random frame, label and channel numbers.
// The first byte picks the mode:
//   0: a label table taken from the input (count, entries, text) as a host
//      would hand it over, then a run of edits;
//   1: a stored span table (the index item and span items, file order) read
//      into a score list, then a run of span edits;
//   2: span edits on a new score;
//   3: recording on a frame buffer: frames and spans recorded, frames
//      inserted, deleted and cleared, channels and settings written through
//      the editing calls, commits and cancels, with allocations made to
//      fail now and then;
//   else: a run of label edits on a table that starts empty.
// After every edit the table must still be whole, and lookups must stay
// within it.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "score/frame_buffer.h"
#include "score/frame_labels.h"
#include "score/score_recording.h"
#include "score/sprite_spans.h"

#include "fuzz/fuzz_support.h"
#include "snvapi.h"

namespace {

struct Reader {
    const uint8_t *p;
    size_t n;
    bool More() const { return n > 0; }
    uint8_t U8() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int32_t I16() { return static_cast<int16_t>(U8() | (U8() << 8)); }
};

void RunLabelEdits(FrameLabelList *labels, Reader &in) {
    char buffer[64];
    int steps = 0;
    while (in.More() && ++steps < 200) {
        const uint8_t op = in.U8() % 9;
        const int32_t a = in.I16(), b = in.I16();
        switch (op) {
        case 0: AddLabel(labels, a); break;
        case 1: {
            int32_t length = in.U8() % 48;
            char text[48];
            for (int32_t i = 0; i < length; ++i) text[i] = static_cast<char>(in.U8() % 3 == 0 ? '\r' : 'a' + i % 26);
            SetLabelText(labels, a % 40, text, length);
            break;
        }
        case 2: DeleteLabels(labels, a, b); break;
        case 3: ShiftLabels(labels, a, b); break;
        case 4: SetLabelFrameAt(labels, a % 40, b); break;
        case 5: {
            int32_t length = 0;
            const char *text = LabelText(labels, a % 40, &length);
            if (text != nullptr) {
                int32_t copy = length < 63 ? length : 63;
                std::memcpy(buffer, text, static_cast<size_t>(copy));
                buffer[copy] = 0;
                FindLabelFrame(labels, buffer);
            }
            break;
        }
        case 6: Check(LabelAtFrame(labels, a) <= LabelCount(labels)); break;
        case 7: Check(LabelIndexForFrame(labels, a) <= LabelCount(labels) + 1); break;
        default: LabelFrame(labels, a); break;
        }
        if (labels->entries != nullptr) Check(LabelsConsistent(labels) == 1);
    }
}

// fresh: the list was made here, so every span was made by the edits.
void RunSpanEdits(ScoreData list, Reader &in, bool fresh) {
    int steps = 0;
    while (in.More() && ++steps < 200) {
        const uint8_t op = in.U8() % 12;
        const int32_t a = in.I16(), b = in.I16();
        const uint32_t span = static_cast<uint32_t>(in.U8());
        switch (op) {
        case 0: SpanNew(list, a & 0x3FF, b); break;
        case 1: SpanDelete(list, span); break;
        case 2: SetSpanStart(list, span, a, b & 0x3FF); break;
        case 3: SetSpanEnd(list, span, a); break;
        case 4: AddKeyframe(list, span, a); break;
        case 5: MoveKeyframe(list, span, a % 8, b); break;
        case 6: DeleteKeyframe(list, span, a % 8); break;
        case 7: ShiftSpanStart(list, span, a % 64); break;
        case 8:
            AddSpanBehaviour(list, span, static_cast<uint32_t>(a) | (static_cast<uint32_t>(b) << 16), nullptr);
            break;
        case 9: SwapSpanBehaviours(list, span, a % 4, b % 4); break;
        case 10: SpanCopy(list, span, list, static_cast<uint32_t>(in.U8())); break;
        default: ShiftSpansFrom(list, a, b % 16); break;
        }
        const int32_t n = SpanCount(list);
        for (int32_t p = 1; p <= n; ++p) {
            uint32_t s = SpanAtPosition(list, p);
            // A stored record may carry anything in keyframe 0; a span made here starts with 0.
            if (fresh) Check(!IsSpan(list, s) || GetKeyframe(list, s, 0) == 0);
            Check(SpanKeyframeCount(list, s) >= 0);
        }
        FindSpan(list, a, b, 1005, 0);
    }
}

// Items 1.. of a score list from the input: each {u16 length, bytes}.
ScoreData StoredSpanTable(Reader &in) {
    ScoreData list = NewScore();
    for (int32_t item = 1; item < 12 && in.More(); ++item) {
        int32_t length = in.U8() % 96;
        uint8_t bytes[96];
        for (int32_t i = 0; i < length; ++i) bytes[i] = in.U8();
        RecordListSet(list, item, bytes, length);
    }
    SwapSpanTableFromFile(list);
    return list;
}

// The frame data of the buffer's score is whole and counted by its header.
void CheckScore(ScoreFrameBuffer *fb) {
    Check(RecordListValidate(fb->score) == 1);
    uint32_t length = 0;
    const uint8_t *data = ScoreFrameData(fb->score, &length);
    if (data == nullptr) return;
    Check(CountScoreFrames(data, length) == GetScoreFrameCount(fb));
}

void RunRecording(Reader &in) {
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 0, nullptr);
    if (fb == nullptr || !AttachScoreData(fb, NewScore(), 0, false)) {
        ReleaseScoreFrameBuffer(fb);
        return;
    }
    uint8_t record[104];
    int steps = 0;
    while (in.More() && ++steps < 120) {
        const uint8_t op = in.U8() % 20;
        const uint8_t a = in.U8(), b = in.U8();
        const int32_t frame = a % 24;
        const int32_t slot = b < 200 ? b % 12 : (b * 4) % kScoreChannelSlots;
        switch (op) {
        case 0: ScoreBeginRecording(fb); break;
        case 1: StartScoreRecording(fb, false); break;
        case 2:
            if (fb->current != nullptr && slot < fb->slotCount) {
                uint8_t *rec = fb->current + SlotRecordOffset(slot);
                for (int k = 0; k < 4; ++k) rec[in.U8() % kScoreRecordSize] = in.U8();
                MarkChannelRecorded(fb, slot);
            }
            break;
        case 3:
            ScoreUpdateRecordedFrame(fb);
            StepScoreFrame(fb, true);
            ScoreFlushRecordedChannels(fb);
            CountRecordedFrame(fb);
            break;
        case 4: InsertFrameWhileRecording(fb); break;
        case 5:
            StepScoreFrame(fb, true);
            ScoreFlushRecordedChannels(fb);
            ScoreDeleteFrame(fb);
            CountRecordedFrame(fb);
            break;
        case 6: ClearFrameWhileRecording(fb); break;
        case 7:
            RecordChannelChange(fb, slot, static_cast<uint32_t>(a % 4) | (static_cast<uint32_t>(b % 3) << 16));
            break;
        case 8: CommitRecording(fb, a & 1, a & 2, a & 4, b % 4 - 1); break;
        case 9: ScoreReleasePuppets(fb); break;
        case 10: CancelRecording(fb); break;
        case 11: ScoreGoToFrame(fb, frame, b & 1); break;
        case 12:
            // Far frames only while nothing records: a recording steps through every one.
            GoToScoreFrame(fb, a >= 250 && !IsScoreRecording(fb) ? 100000 + a : frame, b & 1);
            break;
        case 13:
            for (uint8_t &byte : record) byte = in.U8();
            ScoreSetSpriteChannel(fb, frame, 1 + b % 4, record, a & 1);
            break;
        case 14: ScoreGetSpriteChannel(fb, frame, b % 6, record); break;
        case 15:
            for (int i = 0; i < 80; ++i) record[i] = in.U8();
            ScoreSetFrameSettings(fb, frame, record, a & 1);
            break;
        case 16: ScoreGetFrameSettings(fb, frame, record); break;
        case 17: StepWhileRecording(fb); break;
        case 18: AppendEmptyFrames(fb, a % 8); break;
        default: KvlSetAllocFailAt(1 + a % 64); break;
        }
        CheckScore(fb);
    }
    KvlSetAllocFailAt(0);
    if (IsScoreRecording(fb)) CommitRecording(fb, true, false, true, -1);
    CheckScore(fb);
    Check(!IsScoreRecording(fb));
    ReleaseScoreFrameBuffer(fb);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Reader in{data, size};
    const uint8_t mode = in.U8();
    if (mode == 1 || mode == 2) {
        ScoreData list = mode == 1 ? StoredSpanTable(in) : NewScore();
        RunSpanEdits(list, in, mode == 2);
        PrepareSpanTableForWrite(list);
        SwapSpanTableFromFile(list);
        Check(RecordListValidate(list) == 1);
        HandleRelease(list);
        return 0;
    }
    if (mode == 3) {
        RunRecording(in);
        return 0;
    }
    FrameLabelList labels{};
    if (mode == 0) {
        int32_t count = in.U8() % 32;
        size_t entryBytes = (static_cast<size_t>(count) + 1) * 4;
        KvlHandle entries = HandleNew(entryBytes, true);
        auto *e = static_cast<uint16_t *>(KvlHandleData(entries));
        for (size_t i = 0; i < entryBytes / 2; ++i) e[i] = static_cast<uint16_t>(in.U8() | (in.U8() << 8));
        size_t textLength = in.U8();
        KvlHandle text = HandleNew(textLength, true);
        FrameLabelList given{entries, text, static_cast<int16_t>(count)};
        if (LabelsConsistent(&given)) {
            labels = given;
        } else {
            KvlDisposeHandle(entries);
            KvlDisposeHandle(text);
        }
    }
    RunLabelEdits(&labels, in);
    LabelsFree(&labels);
    return 0;
}
