// Editing a movie's frame labels: lookups by index, frame and name, and the
// edits that recording and the host make (add, rename, move, delete, shift).
//
// Frames and text offsets are 16-bit in the stored table, so no edit may make
// the text longer than 32,767 bytes or the count larger than 32,767.
// Label indexes are 1-based. Every call accepts a list with no handles
// (a movie without labels).
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunkfile/movie_chunks.h"

enum : int32_t {
    kLabelTextLimit = 32767,       // offsets are 16-bit
    kLabelRenameRefusedAt = 32001, // a rename is refused once the text is this long
    kLabelNameMax = 255,
};

// 1 when the handles hold count + 1 entries whose offsets run forward and
// stay within the text; what every operation assumes and a stored table must pass.
int32_t LabelsConsistent(const FrameLabelList *labels);

int32_t LabelCount(const FrameLabelList *labels);
int32_t LabelFrame(const FrameLabelList *labels, int32_t n); // 0 out of range
int32_t SetLabelFrameAt(FrameLabelList *labels, int32_t n, int32_t frame);
// Label n's text (may contain a comment after a carriage return); length 0 out of range.
const char *LabelText(const FrameLabelList *labels, int32_t n, int32_t *length);
// First label at or after the frame; count + 1 when none.
int32_t LabelIndexForFrame(const FrameLabelList *labels, int32_t frame);
// Frame of the first label whose name equals the text; 0 when none.
int32_t FindLabelFrame(const FrameLabelList *labels, const char *name);
// Index of the label at exactly that frame, searching from the last down; 0 when none.
int32_t LabelAtFrame(const FrameLabelList *labels, int32_t frame);

// The index of the label at that frame, a new empty label otherwise; -1 when
// out of memory, when the frame is outside 0..32767 or the table is full.
int32_t AddLabel(FrameLabelList *labels, int32_t frame);
// 1 when label n now holds the text; 0 (table unchanged) out of range, when
// the text already holds 32,001 bytes or more, when the result would pass
// 32,767 bytes, or out of memory.
int32_t SetLabelText(FrameLabelList *labels, int32_t n, const char *text, int32_t length);
// Removes the labels on frames first..last and their texts; 1 when any went.
int32_t DeleteLabels(FrameLabelList *labels, int32_t first, int32_t last);
// Every label at or after from moves by delta, never below from.
void ShiftLabels(FrameLabelList *labels, int32_t from, int32_t delta);
