// Frame-label edits over the movie's label table.
#include "score/frame_labels.h"

#include <algorithm>
#include <cstring>

#include "core/base/handles.h"

namespace {

// The table is a run of uint16 pairs, frame then text offset. It holds count + 1 pairs: the last
// is a sentinel whose offset closes the final label's text.
uint16_t *Entries(const FrameLabelList *labels) { return static_cast<uint16_t *>(KvlHandleData(labels->entries)); }
int32_t EntryFrame(const FrameLabelList *labels, int32_t i) { return static_cast<int16_t>(Entries(labels)[2 * i]); }
int32_t EntryOffset(const FrameLabelList *labels, int32_t i) { return Entries(labels)[2 * i + 1]; }
int32_t TextLength(const FrameLabelList *labels) { return static_cast<int32_t>(KvlGetHandleSize(labels->text)); }

// Gate for the public calls: a table that fails the check is treated as having no labels, so the
// code past it indexes entries and text without further bounds checks.
bool Usable(const FrameLabelList *labels) { return labels != nullptr && LabelsConsistent(labels); }

// Makes the handles of an empty table so that the first label can be added.
bool EnsureHandles(FrameLabelList *labels) {
    if (labels->entries != nullptr && labels->text != nullptr) return true;
    // One handle without the other is a half-built table, and it is refused rather than replaced.
    if (labels->entries != nullptr || labels->text != nullptr) return false;
    return LabelsNew(labels) == 1;
}

} // namespace

// Checks sizes and offsets only; frame order is not verified. Offsets that never fall and never
// pass the text length keep each label's length, next offset minus own, from going negative or
// overrunning the text.
int32_t LabelsConsistent(const FrameLabelList *labels) {
    if (labels == nullptr || labels->entries == nullptr || labels->text == nullptr || labels->count < 0) return 0;
    if (KvlGetHandleSize(labels->entries) < (static_cast<size_t>(labels->count) + 1) * 4) return 0;
    const int32_t textLength = TextLength(labels);
    if (textLength > kLabelTextLimit) return 0;
    int32_t previous = 0;
    // Runs to count inclusive so that the sentinel is checked too.
    for (int32_t i = 0; i <= labels->count; ++i) {
        int32_t offset = EntryOffset(labels, i);
        if (offset < previous || offset > textLength) return 0;
        previous = offset;
    }
    return 1;
}

int32_t LabelCount(const FrameLabelList *labels) { return Usable(labels) ? labels->count : 0; }

int32_t LabelFrame(const FrameLabelList *labels, int32_t n) {
    if (!Usable(labels) || n < 1 || n > labels->count) return 0;
    return EntryFrame(labels, n - 1);
}

// The label keeps its place in the table, so the caller must pick a frame that leaves the frames
// ascending; LabelIndexForFrame relies on that order.
int32_t SetLabelFrameAt(FrameLabelList *labels, int32_t n, int32_t frame) {
    if (!Usable(labels) || n < 1 || n > labels->count || frame < 0 || frame > kLabelTextLimit) return 0;
    Entries(labels)[2 * (n - 1)] = static_cast<uint16_t>(frame);
    return 1;
}

// The result points into the text handle and is not null-terminated, so use length; an edit to the
// texts can invalidate it.
const char *LabelText(const FrameLabelList *labels, int32_t n, int32_t *length) {
    *length = 0;
    if (!Usable(labels) || n < 1 || n > labels->count) return nullptr;
    *length = EntryOffset(labels, n) - EntryOffset(labels, n - 1);
    return static_cast<const char *>(KvlHandleData(labels->text)) + EntryOffset(labels, n - 1);
}

// Gives the 1-based place of the first label at or after frame, which is also where a new label
// belongs. With frames 5, 10, 20: 10 gives 2, 11 gives 3, and 25 gives 4, one past the end.
int32_t LabelIndexForFrame(const FrameLabelList *labels, int32_t frame) {
    if (!Usable(labels)) return 1;
    for (int32_t i = 0; i < labels->count; ++i)
        if (EntryFrame(labels, i) >= frame) return i + 1;
    return labels->count + 1;
}

int32_t FindLabelFrame(const FrameLabelList *labels, const char *name) {
    if (name == nullptr || !Usable(labels)) return 0;
    const size_t wanted = std::strlen(name);
    for (int32_t n = 1; n <= labels->count; ++n) {
        int32_t length = 0;
        const char *text = LabelText(labels, n, &length);
        // Only the text before the first carriage return counts as the name, cut at kLabelNameMax;
        // a longer search name therefore never matches.
        const char *end = static_cast<const char *>(std::memchr(text, '\r', static_cast<size_t>(length)));
        size_t nameLength = std::min<size_t>(end != nullptr ? static_cast<size_t>(end - text) : length, kLabelNameMax);
        if (nameLength == wanted && std::memcmp(text, name, wanted) == 0) return EntryFrame(labels, n - 1);
    }
    return 0;
}

int32_t LabelAtFrame(const FrameLabelList *labels, int32_t frame) {
    if (!Usable(labels)) return 0;
    // Searches from the end, so among labels sharing a frame the last one is returned.
    for (int32_t i = labels->count - 1; i >= 0; --i)
        if (EntryFrame(labels, i) == frame) return i + 1;
    return 0;
}

int32_t AddLabel(FrameLabelList *labels, int32_t frame) {
    if (labels == nullptr || frame < 0 || frame > kLabelTextLimit) return -1;
    if (!EnsureHandles(labels) || !LabelsConsistent(labels)) return -1;
    const int32_t i = LabelIndexForFrame(labels, frame);
    // A frame that already has a label gets no second one; the existing index is returned.
    if (i <= labels->count && EntryFrame(labels, i - 1) == frame) return i;
    if (labels->count >= kLabelTextLimit) return -1;
    const int32_t count = labels->count + 1;
    // Growing comes before any change, so a failed resize leaves the labels as they were. Adding 7
    // to frames 5, 10 gives i = 2 and count = 3; two entries, 10 and the sentinel, then move up.
    if (HandleResize(labels->entries, (static_cast<size_t>(count) + 1) * 4, kResizeExact) == nullptr) return -1;
    uint16_t *e = Entries(labels);
    // Entries i-1 .. old count (the sentinel included) move up one place.
    std::memmove(e + 2 * i, e + 2 * (i - 1), static_cast<size_t>(count - i + 1) * 4);
    e[2 * (i - 1)] = static_cast<uint16_t>(frame);
    e[2 * (i - 1) + 1] = e[2 * i + 1]; // the successor's offset: an empty text
    labels->count = static_cast<int16_t>(count);
    return i;
}

// Replaces the text in place and shifts what follows by delta. With offsets 0, 4, 9, giving label
// 1 six bytes makes delta 2: five tail bytes move from 4 to 6 and the offsets become 0, 6, 11. The
// new text must not lie inside the table's own text, which moves before the copy.
int32_t SetLabelText(FrameLabelList *labels, int32_t n, const char *text, int32_t length) {
    if (!Usable(labels) || n < 1 || n > labels->count || length < 0 || (text == nullptr && length > 0)) return 0;
    const int32_t oldLength = TextLength(labels);
    if (oldLength >= kLabelRenameRefusedAt) return 0;
    const int32_t start = EntryOffset(labels, n - 1), end = EntryOffset(labels, n);
    const int32_t delta = length - (end - start);
    const int32_t newLength = oldLength + delta;
    if (newLength > kLabelTextLimit) return 0;
    // Growth must precede the tail move, which needs the room; shrinking waits until after it, or
    // the tail's last bytes would be cut off.
    if (delta > 0 && HandleResize(labels->text, static_cast<size_t>(newLength), kResizeExact) == nullptr) return 0;
    char *bytes = static_cast<char *>(KvlHandleData(labels->text));
    std::memmove(bytes + start + length, bytes + end, static_cast<size_t>(oldLength - end));
    if (length > 0) std::memcpy(bytes + start, text, static_cast<size_t>(length));
    if (delta < 0) HandleResize(labels->text, static_cast<size_t>(newLength), kResizeExact);
    uint16_t *e = Entries(labels);
    for (int32_t i = n; i <= labels->count; ++i) e[2 * i + 1] = static_cast<uint16_t>(e[2 * i + 1] + delta);
    return 1;
}

int32_t DeleteLabels(FrameLabelList *labels, int32_t first, int32_t last) {
    if (!Usable(labels)) return 0;
    const int32_t i = LabelIndexForFrame(labels, first);
    int32_t j = LabelIndexForFrame(labels, last);
    // Without a label exactly at last, j is the first one beyond it, so step back. With frames 5,
    // 10, 20, deleting 6 to 15 gives i = 2 and j = 3, then 2; deleting 6 to 9 ends with j = 1,
    // below i, and nothing is removed.
    if (!(j <= labels->count && EntryFrame(labels, j - 1) == last)) --j;
    if (i > j) return 0;
    // Cut the texts of labels i..j, then their entries; later offsets move back by the cut.
    const int32_t textLength = TextLength(labels);
    const int32_t cutStart = EntryOffset(labels, i - 1), cutEnd = EntryOffset(labels, j);
    char *bytes = static_cast<char *>(KvlHandleData(labels->text));
    std::memmove(bytes + cutStart, bytes + cutEnd, static_cast<size_t>(textLength - cutEnd));
    HandleResize(labels->text, static_cast<size_t>(textLength - (cutEnd - cutStart)), kResizeExact);
    uint16_t *e = Entries(labels);
    const int32_t removed = j - i + 1;
    // Uses the old count, so the sentinel moves down with the surviving entries; count is lowered
    // only afterwards.
    std::memmove(e + 2 * (i - 1), e + 2 * j, static_cast<size_t>(labels->count - j + 1) * 4);
    labels->count = static_cast<int16_t>(labels->count - removed);
    for (int32_t k = i - 1; k <= labels->count; ++k)
        e[2 * k + 1] = static_cast<uint16_t>(e[2 * k + 1] - (cutEnd - cutStart));
    HandleResize(labels->entries, (static_cast<size_t>(labels->count) + 1) * 4, kResizeExact);
    return 1;
}

void ShiftLabels(FrameLabelList *labels, int32_t from, int32_t delta) {
    if (!Usable(labels)) return;
    uint16_t *e = Entries(labels);
    for (int32_t i = 0; i < labels->count; ++i) {
        int32_t frame = EntryFrame(labels, i);
        if (frame < from) continue;
        // The lower bound stops a negative delta from carrying labels past from into the untouched
        // ones. With from 10 and delta -3, 20 becomes 17, while 10 and 11 both end at 10; order
        // survives, but labels can come to share a frame.
        frame = std::clamp(frame + delta, from, static_cast<int32_t>(kLabelTextLimit));
        e[2 * i] = static_cast<uint16_t>(frame);
    }
}
