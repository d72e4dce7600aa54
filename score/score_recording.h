// Recording a score frame by frame. While a recording runs, each frame the
// host or a script has finished (the frame buffer's current channels) is
// encoded into recorded frame data of its own; committing pastes those
// frames into the score where the recording began and re-encodes the frames
// at both seams. In span mode every channel that was marked as changed is
// also entered into the sprite spans as the recording goes.
//
// Slots are 0 frame script, 1 tempo, 2 transition, 3 sound 2, 4 sound 1,
// 5 palette, 6 + n - 1 sprite channel n. The recorded frame is the frame
// buffer's current frame plus the frames inserted less the frames deleted.
//
// Once an operation fails the recording is failed: every further operation
// does nothing, and ending or committing it leaves the score as it was when
// recording began (the recording keeps a copy of the score list for that).
#pragma once

#include <cstdint>

#include "score/frame_buffer.h"
#include "score/score_data.h"

struct FrameLabelList;
struct EngineMovie;
struct ScorePlayer;

struct ScoreRecordingState {
    KvlHandle data;    // recorded frame data: a header, then the recorded frame records
    ScoreData backup;  // the score list as it was when recording began
    uint8_t *previous; // the last recorded frame (a full channel buffer)
    int32_t startFrame;
    int32_t intoSpans;
    uint32_t frames;      // recorded frame count
    uint32_t size;        // recorded data bytes, header included
    int32_t changedCount; // slots whose span number still has to be written into later frames
    int32_t markedCount;  // slots changed in the current frame
    int32_t frameOffset;  // frames inserted less frames deleted
    int32_t clearPreviousOnce;
    int32_t updatedCount;
    int32_t failed;
    uint8_t changed[kScoreChannelSlots];
    uint8_t marked[kScoreChannelSlots];
};

// How a span [a0, a1] stands to a frame range [b0, b1].
enum : int32_t {
    kRangeDisjoint = 0,
    kRangeEqual = 1,
    kRangeStartsInside = 2,
    kRangeEndsInside = 3,
    kRangeCovers = 5,
};
int32_t RangeRelation(int32_t a0, int32_t a1, int32_t b0, int32_t b1);

// ---- slots of a channel buffer -----------------------------------------------------

// Byte offset of the slot's 48-byte record in a channel buffer.
inline int32_t SlotRecordOffset(int32_t slot) { return kScoreRecordSize * slot; }
// The slot's identity as cast | member << 16 (for the tempo: value | code << 16,
// with code -10 and value 0 counting as none). Empty when the high half is 0.
uint32_t SlotIdentity(const uint8_t *record, int32_t slot);
uint32_t SlotSpanNumber(const uint8_t *record, int32_t slot);
void SetSlotSpanNumber(uint8_t *record, int32_t slot, uint32_t span);

// Enters one slot of one frame into the spans. current and previous are the
// slot's 48-byte records (the span number is written into current);
// behaviour is the script that goes with the slot (0 none). With compare
// off an unchanged sprite is marked tweened rather than given a keyframe.
// context and player go to the behaviour's default parameters. 1/0.
int32_t RecordSlotIntoSpan(ScoreData list, EngineMovie *context, ScorePlayer *player, uint8_t *current,
                           uint8_t *previous, uint32_t behaviour, int32_t slot, int32_t frame, bool compare);

// ---- the recording session ---------------------------------------------------------

bool IsScoreRecording(ScoreFrameBuffer *fb);
int32_t RecordedFrame(ScoreFrameBuffer *fb);
int32_t StartScoreRecording(ScoreFrameBuffer *fb, bool intoSpans);
int32_t StartRecordingState(ScoreFrameBuffer *fb);
int32_t ScoreUpdateRecordedFrame(ScoreFrameBuffer *fb);
int32_t AppendRecordedFrame(ScoreFrameBuffer *fb);
int32_t StepWhileRecording(ScoreFrameBuffer *fb);
void MarkChannelRecorded(ScoreFrameBuffer *fb, int32_t slot);
bool HasMarkedChannels(ScoreFrameBuffer *fb);
int32_t FlushMarkedChannelsNow(ScoreFrameBuffer *fb);
int32_t ApplyPendingSpanNumbers(ScoreFrameBuffer *fb);
int32_t RecordChannelChange(ScoreFrameBuffer *fb, int32_t slot, uint32_t behaviour);
int32_t RemoveSlotFromSpan(ScoreFrameBuffer *fb, int32_t slot);
int32_t InsertFrameWhileRecording(ScoreFrameBuffer *fb);
int32_t DeleteFrameWhileRecording(ScoreFrameBuffer *fb);
int32_t ClearFrameWhileRecording(ScoreFrameBuffer *fb);
int32_t CountRecordedFrame(ScoreFrameBuffer *fb);
void CancelRecording(ScoreFrameBuffer *fb);
// The recorded frame data (the caller owns it), or null when not recording
// or failed. The recording is over in every case.
KvlHandle EndRecording(ScoreFrameBuffer *fb, bool appendLast);
// count -1: append last + the frames counted. insert: the recorded frames go
// in before the start frame instead of replacing frames. 1/0; on 0 the score
// is as it was when recording began.
int32_t CommitRecording(ScoreFrameBuffer *fb, bool appendLast, bool insert, bool trim, int32_t count);

// The calls of the property setters and the recording commands.
int32_t ScoreBeginRecording(ScoreFrameBuffer *fb);
int32_t ScoreDeleteFrame(ScoreFrameBuffer *fb);
int32_t ScoreReleasePuppets(ScoreFrameBuffer *fb);
int32_t ScoreFlushRecordedChannels(ScoreFrameBuffer *fb);
int32_t ScoreHasRecordedChanges(ScoreFrameBuffer *fb);

// ---- frame ranges of frame data (a handle: a header and frame records) ------------

int32_t FrameDataCount(KvlHandle data);
int32_t RemoveFrameRange(KvlHandle data, int32_t first, int32_t count);
int32_t InsertFrameRecords(KvlHandle data, int32_t before, const uint8_t *block, uint32_t bytes, int32_t frames);
void SetFrameDataTotal(KvlHandle data, uint32_t total);
void AddFrameCount(KvlHandle data, int32_t delta);
// The records without the header, as a new handle; null on failure.
KvlHandle StripScoreHeader(KvlHandle data);
// Decodes frames 1..frame into buffer (kScoreFullBufferSize bytes, zeroed first).
void DecodeFramesUpTo(const uint8_t *data, uint32_t length, int32_t frame, uint8_t *buffer);
int32_t PasteRecordedFrames(ScoreFrameBuffer *fb, int32_t start, int32_t count, KvlHandle recorded, bool insert,
                            bool trim);
int32_t AppendEmptyFrames(ScoreFrameBuffer *fb, int32_t n);

// The labels that recording moves: those of the movie the buffer plays or was copied from.
FrameLabelList *RecordingLabels(ScoreFrameBuffer *fb);
