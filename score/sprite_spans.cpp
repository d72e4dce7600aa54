// Sprite spans over the score list. Every accessor checks the item it reads
// against its size, so a damaged stored table answers 0 instead of reading
// past its items.
#include "score/sprite_spans.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "core/base/byte_order.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "score/frame_buffer.h"
#include "score/score_recording.h"

namespace {

// Frames of a stored table may be anything: arithmetic on them saturates.
int32_t Sat(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Word positions in a span's record. Words from kWKey0 to the end of the item are keyframes, kept
// as offsets from the start frame; keyframe 0 is the start itself and holds 0. A span takes three
// neighbouring items: the record, its behaviour entries at span + 1 and one more at span + 2,
// which stays empty here. Item 1 is the index of the spans, sorted by start and channel order.
enum : int32_t { kWStart = 0, kWEnd = 1, kWA = 2, kWB = 3, kWSlot = 4, kWTween = 5, kWKey0 = 10 };

// The pointer leads straight into the list's item, so writes through it change the list. It must
// be fetched again after a call that adds, sets or resizes an item.
int32_t *Words(ScoreData list, int32_t item, int32_t *count) {
    *count = static_cast<int32_t>(RecordListItemSize(list, item) / 4);
    return static_cast<int32_t *>(RecordListItemPtr(list, item));
}

// The index words: [0] the count, then the span numbers; null when damaged.
uint32_t *Index(ScoreData list, int32_t *n) {
    int32_t words = 0;
    auto *w = reinterpret_cast<uint32_t *>(Words(list, 1, &words));
    *n = 0;
    // An item of 8 words has room for 7 span numbers after the count; a stored count of 8 marks
    // the table as damaged.
    if (w == nullptr || words < 1 || w[0] > static_cast<uint32_t>(words - 1)) return nullptr;
    *n = static_cast<int32_t>(w[0]);
    return w;
}

int32_t *Record(ScoreData list, uint32_t span, int32_t *words) {
    *words = 0;
    // All three items of the span must exist: in a list of 10 items, 7 is the highest number
    // accepted. The test goes by number and size, and does not ask whether the index lists the
    // span.
    if (list == nullptr || span < kSpanFirstNumber || span + 2 >= RecordListCount(list) + 0u) return nullptr;
    int32_t *w = Words(list, static_cast<int32_t>(span), words);
    return w != nullptr && *words >= kSpanRecordSize / 4 ? w : nullptr;
}

// (start, order) before (start2, order2)
bool Before(int32_t start, int32_t slot, int32_t start2, int32_t slot2) {
    return start < start2 || (start == start2 && SpanChannelOrder(slot) < SpanChannelOrder(slot2));
}

// First position (1-based) whose span starts later than (start, slot), or
// equally with a higher channel order: where a new entry goes.
int32_t InsertPosition(ScoreData list, const uint32_t *index, int32_t n, int32_t start, int32_t slot, uint32_t skip) {
    // A binary search over the sorted index that goes past equal keys. With starts 1, 5, 5, 9 on
    // one slot, a new start of 5 lands at position 4, after the two equal ones. The result n + 1
    // means the end.
    int32_t lo = 1, hi = n + 1;
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2;
        int32_t s = 0, e = 0, sl = 0;
        uint32_t span = index[mid];
        if (span != skip) GetSpanInfo(list, span, &s, &e, &sl);
        if (span != skip && Before(start, slot, s, sl)) hi = mid;
        else lo = mid + 1;
    }
    return lo;
}

// Two special uses matter in this file: null with size 0 empties an item but keeps its number, and
// an item number equal to the list's count appends.
bool SetItem(ScoreData list, int32_t item, const void *data, int32_t size) {
    return RecordListSet(list, item, data, size) == kRecordListOk;
}

// A span without behaviours succeeds with a count of 0; false means that the span itself is not
// valid.
bool Behaviours(ScoreData list, uint32_t span, uint8_t **entries, int32_t *count) {
    int32_t words = 0;
    if (Record(list, span, &words) == nullptr) return false;
    *entries = static_cast<uint8_t *>(RecordListItemPtr(list, static_cast<int32_t>(span + 1)));
    *count = static_cast<int32_t>(RecordListItemSize(list, static_cast<int32_t>(span + 1)) / kSpanBehaviourEntry);
    return true;
}

// An entry is 8 bytes: cast and member as 16-bit values, then the number of the parameter item.
// Cast 2 and member 5 become the reference 0x00050002. The bytes are copied one field at a time,
// so the entry need not be aligned.
SpanBehaviour EntryAt(const uint8_t *entries, int32_t n) {
    SpanBehaviour b;
    uint16_t cast, member;
    std::memcpy(&cast, entries + 8 * n, 2);
    std::memcpy(&member, entries + 8 * n + 2, 2);
    std::memcpy(&b.data, entries + 8 * n + 4, 4);
    b.ref = cast | (static_cast<uint32_t>(member) << 16);
    return b;
}

// The exact reverse of EntryAt; the reference is split back into its two halves.
void PutEntry(uint8_t *entries, int32_t n, SpanBehaviour b) {
    uint16_t cast = static_cast<uint16_t>(b.ref), member = static_cast<uint16_t>(b.ref >> 16);
    std::memcpy(entries + 8 * n, &cast, 2);
    std::memcpy(entries + 8 * n + 2, &member, 2);
    std::memcpy(entries + 8 * n + 4, &b.data, 4);
}

// A parameter item appended to the list; 0 when none or on failure.
uint32_t NewDataItem(ScoreData list, const void *bytes, int32_t size, bool *ok) {
    *ok = true;
    // Having no bytes is not a failure: 0 is returned with ok still true, and the entry then
    // simply has no parameter item. Callers must look at ok to tell this from a failed append.
    if (bytes == nullptr || size <= 0) return 0;
    int32_t item = static_cast<int32_t>(RecordListCount(list));
    *ok = SetItem(list, item, bytes, size);
    return *ok ? static_cast<uint32_t>(item) : 0;
}

// Guards against stored numbers that would let a behaviour overwrite structure. Span 12 owns items
// 12 to 14, so 13 is refused while 15 passes if the list reaches that far.
bool DataItemValid(ScoreData list, uint32_t item, uint32_t span) {
    // A parameter item never is one of the list's fixed items or the span's own.
    return item > 2 && item < RecordListCount(list) && (item < span || item > span + 2);
}

// The item is emptied and not taken out, because items are referred to by number and the numbers
// after it must not shift.
void EmptyDataItem(ScoreData list, uint32_t item, uint32_t span) {
    if (DataItemValid(list, item, span)) SetItem(list, static_cast<int32_t>(item), nullptr, 0);
}

// Reverses the bytes of 32-bit words in place; running it twice restores them.
void SwapWords(int32_t *w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) w[i] = static_cast<int32_t>(SwapU32(static_cast<uint32_t>(w[i])));
}

// Changes the byte order of the index, the records and the behaviour entries in one go. Parameter
// items are left as they are, since their content is not known here.
void SwapSpans(ScoreData list, bool toFile) {
    int32_t words = 0;
    auto *w = reinterpret_cast<uint32_t *>(Words(list, 1, &words));
    if (w == nullptr || words < 1) return;
    // The index is still in its old order during the walk. Towards the file it can be read
    // directly; from the file the count and the span numbers are swapped on the fly, and the
    // stored words change at the very end.
    uint32_t n = toFile ? w[0] : SwapU32(w[0]);
    if (n > static_cast<uint32_t>(words - 1)) n = 0; // damaged: no span is touched
    for (uint32_t p = 1; p <= n; ++p) {
        uint32_t span = toFile ? w[p] : SwapU32(w[p]);
        int32_t rw = 0;
        int32_t *r = Record(list, span, &rw);
        if (r != nullptr) SwapWords(r, rw);
        uint8_t *entries = nullptr;
        int32_t count = 0;
        if (r != nullptr && Behaviours(list, span, &entries, &count)) {
            for (int32_t i = 0; i < count; ++i) {
                uint8_t *e = entries + 8 * i;
                // The entry is swapped field by field. Swapping its first four bytes as one word
                // would exchange cast and member: 00 02 00 05 has to become 02 00 05 00, not 05 00
                // 02 00.
                std::swap(e[0], e[1]);
                std::swap(e[2], e[3]);
                std::swap(e[4], e[7]);
                std::swap(e[5], e[6]);
            }
        }
    }
    // On a damaged table n is 0, so the count word alone is swapped. A load then still shows the
    // impossible count to Index, which refuses the table.
    SwapWords(reinterpret_cast<int32_t *>(w), static_cast<int32_t>(n) + 1);
}

} // namespace

// Sorting rank of a slot among spans with the same start. The first six slots come in the order 1,
// 5, 2, 4, 3, 0 and the rest by number. Every slot has its own rank, so two slots never tie; the
// index depends on this order, and changing it would unsort stored tables.
int32_t SpanChannelOrder(int32_t slot) {
    switch (slot) {
    case 1: return 0;
    case 5: return 1;
    case 2: return 2;
    case 4: return 3;
    case 3: return 4;
    case 0: return 5;
    default: return slot;
    }
}

// A damaged index counts as 0 spans, which turns the loops over all spans into no-ops.
int32_t SpanCount(ScoreData list) {
    int32_t n = 0;
    return list != nullptr && Index(list, &n) != nullptr ? n : 0;
}

uint32_t SpanAtPosition(ScoreData list, int32_t position) {
    int32_t n = 0;
    uint32_t *index = list != nullptr ? Index(list, &n) : nullptr;
    // Positions count from 1 because word 0 holds the count. 0 is returned for "no span", which
    // Record refuses as a span number as well.
    return index != nullptr && position >= 1 && position <= n ? index[position] : 0;
}

// Measured in words with the count word included, so a capacity of 8 holds 7 spans.
int32_t SpanIndexCapacity(ScoreData list) {
    return list != nullptr ? static_cast<int32_t>(RecordListItemSize(list, 1) / 4) : 0;
}

int32_t SetSpanIndexCapacity(ScoreData list, int32_t entries) {
    // Shrinking is allowed down to the count word plus the spans now listed, so a resize cannot
    // cut off an entry.
    if (list == nullptr || entries < SpanCount(list) + 1) return 0;
    return RecordListResizeItem(list, 1, entries * 4) == kRecordListOk ? 1 : 0;
}

bool IsSpan(ScoreData list, uint32_t span) {
    int32_t words = 0;
    return Record(list, span, &words) != nullptr;
}

int32_t FindSpanPosition(ScoreData list, uint32_t span) {
    int32_t n = 0, start = 0, end = 0, slot = 0;
    uint32_t *index = list != nullptr ? Index(list, &n) : nullptr;
    // The key is read from the span's own record, so the record must still be intact and hold the
    // start and slot under which it was filed.
    if (index == nullptr || !GetSpanInfo(list, span, &start, &end, &slot)) return 0;
    // The first position not before (start, slot), then along the equal keys.
    int32_t lo = 1, hi = n + 1;
    // Several spans can share a key, so the search stops at the first of them and the next loop
    // steps along the equal ones until the number matches or a later key appears.
    while (lo < hi) {
        int32_t mid = (lo + hi) / 2, s = 0, e = 0, sl = 0;
        GetSpanInfo(list, index[mid], &s, &e, &sl);
        if (Before(s, sl, start, slot)) lo = mid + 1;
        else hi = mid;
    }
    for (int32_t p = lo; p <= n; ++p) {
        if (index[p] == span) return p;
        int32_t s = 0, e = 0, sl = 0;
        GetSpanInfo(list, index[p], &s, &e, &sl);
        if (Before(start, slot, s, sl)) break;
    }
    // A damaged index may be out of order: fall back to a walk.
    for (int32_t p = 1; p <= n; ++p)
        if (index[p] == span) return p;
    return 0;
}

// Answers the position, not the span number, of the first span that overlaps the frames and lies
// in the slot range. Note the order of the last two arguments: highest slot first.
int32_t FindSpan(ScoreData list, int32_t firstFrame, int32_t lastFrame, int32_t highestSlot, int32_t lowestSlot) {
    const int32_t n = SpanCount(list);
    for (int32_t p = 1; p <= n; ++p) {
        int32_t s = 0, e = 0, slot = 0;
        if (!GetSpanInfo(list, SpanAtPosition(list, p), &s, &e, &slot)) continue;
        // The index is sorted by start, so nothing further on can overlap. For frames 10 to 20 a
        // span 5 to 12 matches, and one starting at 21 ends the search.
        if (s > lastFrame) break;
        if (e >= firstFrame && slot >= lowestSlot && slot <= highestSlot) return p;
    }
    return 0;
}

uint32_t GetSpanAtPosition(ScoreData list, int32_t position, int32_t *start, int32_t *end, int32_t *slot) {
    uint32_t span = SpanAtPosition(list, position);
    // The number comes back with its record already checked; a listed span whose record is damaged
    // gives 0 just like a position out of range.
    if (span == 0 || !GetSpanInfo(list, span, start, end, slot)) return 0;
    return span;
}

uint32_t SpanNew(ScoreData list, int32_t slot, int32_t start) {
    if (list == nullptr || slot < 0 || slot >= kScoreChannelSlots) return 0;
    int32_t n = 0;
    if (Index(list, &n) == nullptr) return 0;
    // The count and n spans take n + 1 words and the new span needs one more. With a capacity of
    // 8, a list of 6 still has room and a list of 7 grows first.
    if (n + 1 >= SpanIndexCapacity(list) && !SetSpanIndexCapacity(list, SpanIndexCapacity(list) + kSpanIndexGrowth))
        return 0;
    // A new span goes behind the last item, so existing numbers stay valid; in a nearly empty list
    // the number is raised past the fixed items.
    uint32_t span = RecordListCount(list);
    if (span < kSpanFirstNumber) span = kSpanFirstNumber;
    int32_t record[kSpanRecordSize / 4] = {};
    record[kWStart] = start;
    // The span stays open until SetSpanEnd or CloseOpenSpans gives it a real end.
    record[kWEnd] = kSpanOpenEnd;
    record[kWSlot] = slot;
    if (!SetItem(list, static_cast<int32_t>(span), record, kSpanRecordSize) ||
        !SetItem(list, static_cast<int32_t>(span + 1), nullptr, 0) ||
        !SetItem(list, static_cast<int32_t>(span + 2), nullptr, 0)) {
        // Emptying the record makes Record refuse this number if one of the other two items could
        // not be made. The index has not been touched yet, so nothing refers to it.
        SetItem(list, static_cast<int32_t>(span), nullptr, 0);
        return 0;
    }
    // Adding items may have moved the index in memory, so it is fetched again before the insert.
    uint32_t *index = Index(list, &n);
    int32_t at = InsertPosition(list, index, n, start, slot, span);
    // Opens a gap for the new number. With n = 5 and at = 3, entries 3 to 5 move up one; at the
    // end, at = n + 1, nothing moves.
    std::memmove(index + at + 1, index + at, static_cast<size_t>(n - at + 1) * 4);
    index[at] = span;
    index[0] = static_cast<uint32_t>(n + 1);
    return span;
}

// Takes the span out of the index alone; its record and behaviours stay readable by number. With n
// = 5 and p = 2, three entries close up.
int32_t RemoveSpanFromIndex(ScoreData list, uint32_t span) {
    int32_t p = FindSpanPosition(list, span), n = 0;
    if (p == 0) return 0;
    uint32_t *index = Index(list, &n);
    std::memmove(index + p, index + p + 1, static_cast<size_t>(n - p) * 4);
    index[0] = static_cast<uint32_t>(n - 1);
    return 1;
}

int32_t SpanDelete(ScoreData list, uint32_t span) {
    if (!IsSpan(list, span)) return 0;
    // The order matters: the index search reads the record's key, and clearing the behaviours
    // needs a valid record, so the record is emptied last. A span that was not in the index is
    // still emptied, but the answer is 0.
    int32_t removed = RemoveSpanFromIndex(list, span);
    ClearSpanBehaviours(list, span);
    bool ok = SetItem(list, static_cast<int32_t>(span), nullptr, 0) &&
              SetItem(list, static_cast<int32_t>(span + 2), nullptr, 0);
    return ok && removed ? 1 : 0;
}

// Moves the index entry to where (start, slot) belongs and leaves the record's own start and slot
// alone. SetSpanStart is the call that changes both.
int32_t SpanMove(ScoreData list, uint32_t span, int32_t start, int32_t slot) {
    int32_t p = FindSpanPosition(list, span), n = 0;
    if (p == 0) return 0;
    uint32_t *index = Index(list, &n);
    std::memmove(index + p, index + p + 1, static_cast<size_t>(n - p) * 4);
    // After the entry is taken out n - 1 are left, so the search covers those; the count word
    // needs no change, as the same span goes back in.
    int32_t at = InsertPosition(list, index, n - 1, start, slot, span);
    std::memmove(index + at + 1, index + at, static_cast<size_t>(n - 1 - at + 1) * 4);
    index[at] = span;
    return 1;
}

int32_t SetSpanStart(ScoreData list, uint32_t span, int32_t start, int32_t slot) {
    int32_t words = 0;
    if (Record(list, span, &words) == nullptr || slot < 0 || slot >= kScoreChannelSlots) return 0;
    // Out of the index under its old key, back in under the new one.
    int32_t p = FindSpanPosition(list, span), n = 0;
    // The entry must leave the index before the record changes, since the search relies on the
    // stored key matching the position. A span that was not listed gets its new values but is not
    // added to the index.
    if (p != 0) {
        uint32_t *index = Index(list, &n);
        std::memmove(index + p, index + p + 1, static_cast<size_t>(n - p) * 4);
        index[0] = static_cast<uint32_t>(n - 1);
    }
    int32_t *r = Record(list, span, &words);
    // Keyframe 0 stands for the start frame itself. The other keyframes are offsets and so move
    // along with the start; ShiftSpanStart is the call that keeps them on their frames. The end
    // frame is not changed here.
    r[kWKey0] = 0;
    r[kWStart] = start;
    r[kWSlot] = slot;
    if (p != 0) {
        uint32_t *index = Index(list, &n);
        // n was just read again and no longer counts the span, so the search runs over the others;
        // the count goes back up once it is in place.
        int32_t at = InsertPosition(list, index, n, start, slot, span);
        std::memmove(index + at + 1, index + at, static_cast<size_t>(n - at + 1) * 4);
        index[at] = span;
        index[0] = static_cast<uint32_t>(n + 1);
    }
    return 1;
}

// Each output may be null. On a bad span those given are set to 0, so a caller that ignores the
// result still reads defined values.
int32_t GetSpanInfo(ScoreData list, uint32_t span, int32_t *start, int32_t *end, int32_t *slot) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    if (start) *start = r ? r[kWStart] : 0;
    if (end) *end = r ? r[kWEnd] : 0;
    if (slot) *slot = r ? r[kWSlot] : 0;
    return r != nullptr ? 1 : 0;
}

// This accessor and the two after it give 0 for a bad span, which can also be a real value; where
// the difference matters, check with IsSpan or GetSpanInfo.
int32_t SpanStart(ScoreData list, uint32_t span) {
    int32_t s = 0;
    GetSpanInfo(list, span, &s, nullptr, nullptr);
    return s;
}
int32_t SpanEnd(ScoreData list, uint32_t span) {
    int32_t e = 0;
    GetSpanInfo(list, span, nullptr, &e, nullptr);
    return e;
}
int32_t SpanSlot(ScoreData list, uint32_t span) {
    int32_t s = 0;
    GetSpanInfo(list, span, nullptr, nullptr, &s);
    return s;
}

int32_t GetSpanWordB(ScoreData list, uint32_t span) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    return r ? r[kWB] : 0;
}

int32_t SetSpanWordB(ScoreData list, uint32_t span, int32_t value) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    if (r == nullptr) return 0;
    r[kWB] = value;
    return 1;
}

int32_t SetSpanEnd(ScoreData list, uint32_t span, int32_t end) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    // An end before the start is refused; a span of a single frame, with end equal to start, is
    // allowed.
    if (r == nullptr || end < r[kWStart]) return 0;
    r[kWEnd] = end;
    // Keyframes beyond the new end are dropped by packing the remaining ones in place. Start 10
    // and end 20 leave room for offsets up to 10: of 5, 10 and 12 the last goes. Free places are
    // kept, and keyframe 0 is not tested.
    const int32_t room = Sat(int64_t{end} - r[kWStart]);
    int32_t keep = kWKey0 + 1;
    for (int32_t k = kWKey0 + 1; k < words; ++k)
        if (r[k] == kSpanFreeKeyframe || r[k] <= room) r[keep++] = r[k];
    if (keep < words) RecordListResizeItem(list, static_cast<int32_t>(span), keep * 4);
    return 1;
}

// Moves the start while the other keyframes stay on their frames, so their offsets change. The end
// frame stays where it is.
int32_t ShiftSpanStart(ScoreData list, uint32_t span, int32_t delta) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    if (r == nullptr) return 0;
    const int32_t oldStart = r[kWStart], newStart = Sat(int64_t{oldStart} + delta);
    // Runs from the back because a dropped keyframe pulls the later words down over its place, and
    // those have been dealt with already.
    for (int32_t k = words - 1; k > kWKey0; --k) {
        if (r[k] == kSpanFreeKeyframe) continue;
        int64_t absolute = int64_t{r[k]} + oldStart;
        // Start 10, delta 5, offsets 3 and 8: the frames are 13 and 18 and the new start is 15, so
        // the first is dropped and the second becomes 3. A keyframe landing exactly on the new
        // start is dropped too, since keyframe 0 stands there.
        if (absolute > newStart) {
            r[k] = Sat(absolute - newStart);
        } else {
            std::memmove(r + k, r + k + 1, static_cast<size_t>(words - k - 1) * 4);
            --words;
        }
    }
    RecordListResizeItem(list, static_cast<int32_t>(span), words * 4);
    // The record still holds the old start at this point, which SetSpanStart needs to find the
    // span in the index.
    return SetSpanStart(list, span, newStart, SpanSlot(list, span));
}

// Moves spans that begin at frame or later; one that began earlier keeps its end even if it
// reaches past frame. The index is not sorted again, so a negative delta must not carry a span
// back past those that stay.
void ShiftSpansFrom(ScoreData list, int32_t frame, int32_t delta) {
    const int32_t n = SpanCount(list);
    for (int32_t p = 1; p <= n; ++p) {
        int32_t words = 0;
        int32_t *r = Record(list, SpanAtPosition(list, p), &words);
        if (r == nullptr || r[kWStart] < frame) continue;
        r[kWStart] = Sat(int64_t{r[kWStart]} + delta);
        // The open-end marker is not a frame number and must stay exact, or CloseOpenSpans would
        // no longer recognise the span.
        if (r[kWEnd] != kSpanOpenEnd) r[kWEnd] = Sat(int64_t{r[kWEnd]} + delta);
    }
}

void CloseOpenSpans(ScoreData list, int32_t end) {
    const int32_t n = SpanCount(list);
    for (int32_t p = 1; p <= n; ++p) {
        int32_t words = 0;
        int32_t *r = Record(list, SpanAtPosition(list, p), &words);
        if (r != nullptr && r[kWEnd] == kSpanOpenEnd) r[kWEnd] = end;
    }
}

// An open span takes part with its marker value, so close the open spans first when a real last
// frame is wanted. The answer is 0 for an empty table.
int32_t LargestSpanEnd(ScoreData list) {
    int32_t largest = 0;
    const int32_t n = SpanCount(list);
    for (int32_t p = 1; p <= n; ++p) largest = std::max(largest, SpanEnd(list, SpanAtPosition(list, p)));
    return largest;
}

// ---- keyframes ----------------------------------------------------------------------

int32_t SpanKeyframeCount(ScoreData list, uint32_t span) {
    int32_t words = 0;
    return Record(list, span, &words) != nullptr ? words - kWKey0 : 0;
}

int32_t GetKeyframe(ScoreData list, uint32_t span, int32_t k) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    return r != nullptr && k >= 0 && kWKey0 + k < words ? r[kWKey0 + k] : 0;
}

int32_t SetKeyframe(ScoreData list, uint32_t span, int32_t k, int32_t offset) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    // Keyframe 0 cannot be set, as it has to stay 0. The order of the offsets is not checked here;
    // AddKeyframe and its search expect them to ascend.
    if (r == nullptr || k < 1 || kWKey0 + k >= words) return 0;
    r[kWKey0 + k] = offset;
    return 1;
}

// Answers the index of the keyframe at this offset, new or already there, or -1 on failure. An
// offset below 1 means the start, which exists already as keyframe 0.
int32_t AddKeyframe(ScoreData list, uint32_t span, int32_t offset) {
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    if (r == nullptr) return -1;
    if (offset < 1) return 0;
    int32_t k = kWKey0 + 1;
    for (; k < words; ++k) {
        // A free place met before a larger offset is filled without resizing the item. With
        // offsets 0, 4, 9, adding 6 stops at the 9, moves it up and returns 2; adding 4 returns 1
        // and changes nothing.
        if (r[k] == kSpanFreeKeyframe) {
            r[k] = offset;
            return k - kWKey0;
        }
        if (r[k] == offset) return k - kWKey0;
        if (r[k] > offset) break;
    }
    if (RecordListResizeItem(list, static_cast<int32_t>(span), (words + 1) * 4) != kRecordListOk) return -1;
    // The resize may move the record, and words now counts the added one; hence the words - 1 in
    // the move below.
    r = Record(list, span, &words);
    std::memmove(r + k + 1, r + k, static_cast<size_t>(words - 1 - k) * 4);
    r[k] = offset;
    return k - kWKey0;
}

int32_t DeleteKeyframe(ScoreData list, uint32_t span, int32_t k) {
    // -1 stands for "no keyframe" in the results of AddKeyframe and MoveKeyframe, so deleting it
    // counts as done.
    if (k == -1) return 1;
    int32_t words = 0;
    int32_t *r = Record(list, span, &words);
    const int32_t count = words - kWKey0;
    if (r == nullptr || k < 1 || k > count - 1) return 0;
    std::memmove(r + kWKey0 + k, r + kWKey0 + k + 1, static_cast<size_t>(count - k - 1) * 4);
    return RecordListResizeItem(list, static_cast<int32_t>(span), (words - 1) * 4) == kRecordListOk ? 1 : 0;
}

int32_t ClearKeyframes(ScoreData list, uint32_t span) {
    if (!IsSpan(list, span)) return 0;
    // Cuts the record back to the size SpanNew gives it; start, end, slot and tween settings lie
    // in front of the keyframes and survive.
    return RecordListResizeItem(list, static_cast<int32_t>(span), kSpanRecordSize) == kRecordListOk ? 1 : 0;
}

int32_t MoveKeyframe(ScoreData list, uint32_t span, int32_t k, int32_t offset) {
    if (k == -1 || !IsSpan(list, span)) return -1;
    // For keyframe 0 the argument is a distance by which to shift the start; for the others it is
    // the new offset from the start.
    if (k < 1) {
        ShiftSpanStart(list, span, offset);
        return 0;
    }
    const int32_t count = SpanKeyframeCount(list, span);
    if (k >= count || offset < 1 || GetKeyframe(list, span, k) == offset) return -1;
    if (k == count - 1) {
        // The last keyframe: when it sat on the end frame, the end follows it.
        int32_t start = SpanStart(list, span), end = SpanEnd(list, span);
        // Start 10, end 20 and a last keyframe at offset 10: moving it to 14 sets the end to 24.
        // Had it been at offset 8, the end would stay at 20. The difference is taken in 64 bits
        // because stored frames can be extreme.
        bool atEnd = GetKeyframe(list, span, k) == int64_t{end} - start;
        DeleteKeyframe(list, span, k);
        if (atEnd) {
            int32_t words = 0;
            // The record is fetched again, since the deletion has resized it.
            Record(list, span, &words)[kWEnd] = Sat(int64_t{start} + offset);
        }
    } else {
        DeleteKeyframe(list, span, k);
    }
    // Deleting and adding again keeps the offsets in order, so the index returned can differ from
    // k. Moving onto an offset already in use merges the two keyframes into one.
    return AddKeyframe(list, span, offset);
}

// ---- tween settings -------------------------------------------------------------------

int32_t GetSpanTween(ScoreData list, uint32_t span, int32_t words[kSpanTweenWords]) {
    int32_t n = 0;
    int32_t *r = Record(list, span, &n);
    // On a bad span the caller's array is left untouched, so it must not be read without checking
    // the result.
    if (r == nullptr) return 0;
    std::memcpy(words, r + kWTween, kSpanTweenWords * 4);
    return 1;
}

int32_t SetSpanTween(ScoreData list, uint32_t span, const int32_t *words) {
    int32_t n = 0;
    int32_t *r = Record(list, span, &n);
    if (r == nullptr) return 0;
    // Null means "clear": the tween words are set to zero.
    if (words != nullptr) std::memcpy(r + kWTween, words, kSpanTweenWords * 4);
    else std::memset(r + kWTween, 0, kSpanTweenWords * 4);
    return 1;
}

// Zeroes the tween words, then writes the default into the second one.
int32_t ResetSpanTween(ScoreData list, uint32_t span) {
    if (!SetSpanTween(list, span, nullptr)) return 0;
    int32_t n = 0;
    Record(list, span, &n)[kWTween + 1] = kSpanDefaultTween;
    return 1;
}

void UpgradeSpanTweens(ScoreData list) {
    const int32_t count = SpanCount(list);
    for (int32_t p = 1; p <= count; ++p) {
        int32_t n = 0;
        int32_t *r = Record(list, SpanAtPosition(list, p), &n);
        // Settings with bit 0 set get the two bits of 0x180 as well, so 0x1 becomes 0x181. Running
        // it a second time changes nothing.
        if (r != nullptr && (r[kWTween + 1] & 1)) r[kWTween + 1] |= 0x180;
    }
}

// ---- behaviours ------------------------------------------------------------------------

int32_t SpanBehaviourCount(ScoreData list, uint32_t span) {
    uint8_t *entries = nullptr;
    int32_t count = 0;
    return Behaviours(list, span, &entries, &count) ? count : 0;
}

// Behaviours are numbered from 0, unlike index positions. On failure the output is reset to an
// empty entry, which GetSpanBehaviourRef relies on.
int32_t GetSpanBehaviour(ScoreData list, uint32_t span, int32_t n, SpanBehaviour *out) {
    uint8_t *entries = nullptr;
    int32_t count = 0;
    if (!Behaviours(list, span, &entries, &count) || n < 0 || n >= count) {
        if (out) *out = SpanBehaviour{};
        return 0;
    }
    if (out) *out = EntryAt(entries, n);
    return 1;
}

int32_t GetSpanBehaviourRef(ScoreData list, uint32_t span, int32_t n, uint32_t *ref) {
    SpanBehaviour b;
    int32_t ok = GetSpanBehaviour(list, span, n, &b);
    if (ref) *ref = b.ref;
    return ok;
}

// Hands out a copy, so the handle stays good when the list changes; the caller disposes of it.
// Null covers a missing behaviour, no parameters and a failed allocation alike.
KvlHandle GetSpanBehaviourData(ScoreData list, uint32_t span, int32_t n) {
    SpanBehaviour b;
    if (!GetSpanBehaviour(list, span, n, &b) || !DataItemValid(list, b.data, span)) return nullptr;
    uint32_t size = RecordListItemSize(list, static_cast<int32_t>(b.data));
    if (size == 0) return nullptr;
    KvlHandle copy = HandleNew(size, false);
    if (copy != nullptr) std::memcpy(KvlHandleData(copy), RecordListItemPtr(list, static_cast<int32_t>(b.data)), size);
    return copy;
}

int32_t InsertSpanBehaviourAt(ScoreData list, uint32_t span, int32_t position, uint32_t ref, KvlHandle data) {
    uint8_t *entries = nullptr;
    int32_t count = 0;
    // A reference without a member number is no behaviour. A position equal to the count is
    // allowed and appends.
    if ((ref >> 16) == 0 || !Behaviours(list, span, &entries, &count) || position < 0 || position > count) return 0;
    bool ok = true;
    // The parameter item is made before the entry, so the entry can be written with its final item
    // number. If making room for the entry then fails, the item is emptied again and the
    // behaviours are unchanged.
    uint32_t item = NewDataItem(list, KvlHandleData(data), static_cast<int32_t>(KvlGetHandleSize(data)), &ok);
    if (!ok) return 0;
    if (RecordListResizeItem(list, static_cast<int32_t>(span + 1), (count + 1) * kSpanBehaviourEntry) !=
        kRecordListOk) {
        EmptyDataItem(list, item, span);
        return 0;
    }
    Behaviours(list, span, &entries, &count);
    // count already includes the new place: inserting at position 1 of three entries gives count 4
    // and moves two of them up.
    std::memmove(entries + 8 * (position + 1), entries + 8 * position, static_cast<size_t>(count - 1 - position) * 8);
    PutEntry(entries, position, SpanBehaviour{ref, item});
    return 1;
}

int32_t AddSpanBehaviour(ScoreData list, uint32_t span, uint32_t ref, KvlHandle data) {
    return InsertSpanBehaviourAt(list, span, SpanBehaviourCount(list, span), ref, data);
}

int32_t SetSpanBehaviourData(ScoreData list, uint32_t span, int32_t n, const void *bytes, int32_t size) {
    SpanBehaviour b;
    if (!GetSpanBehaviour(list, span, n, &b) || size < 0) return 0;
    // An entry that already has a parameter item keeps it and gets new content. Otherwise an item
    // is appended and its number is written into the entry.
    if (DataItemValid(list, b.data, span)) return SetItem(list, static_cast<int32_t>(b.data), bytes, size) ? 1 : 0;
    bool ok = true;
    uint32_t item = NewDataItem(list, bytes, size, &ok);
    if (!ok) return 0;
    uint8_t *entries = nullptr;
    int32_t count = 0;
    // Appending an item may move the entries, so their address is taken again before the write.
    Behaviours(list, span, &entries, &count);
    PutEntry(entries, n, SpanBehaviour{b.ref, item});
    return 1;
}

int32_t DeleteSpanBehaviour(ScoreData list, uint32_t span, int32_t n) {
    SpanBehaviour b;
    if (!GetSpanBehaviour(list, span, n, &b)) return 0;
    // The parameters go first, while the entry still holds the number of their item; afterwards
    // the later entries close up and the item shrinks by one entry.
    EmptyDataItem(list, b.data, span);
    uint8_t *entries = nullptr;
    int32_t count = 0;
    Behaviours(list, span, &entries, &count);
    std::memmove(entries + 8 * n, entries + 8 * (n + 1), static_cast<size_t>(count - n - 1) * 8);
    return RecordListResizeItem(list, static_cast<int32_t>(span + 1), (count - 1) * 8) == kRecordListOk ? 1 : 0;
}

int32_t SwapSpanBehaviours(ScoreData list, uint32_t span, int32_t i, int32_t j) {
    SpanBehaviour a, b;
    if (!GetSpanBehaviour(list, span, i, &a) || !GetSpanBehaviour(list, span, j, &b)) return 0;
    uint8_t *entries = nullptr;
    int32_t count = 0;
    Behaviours(list, span, &entries, &count);
    // Whole entries change places, parameter item numbers included, so the parameters follow their
    // behaviour without being copied.
    PutEntry(entries, i, b);
    PutEntry(entries, j, a);
    return 1;
}

int32_t ClearSpanBehaviours(ScoreData list, uint32_t span) {
    uint8_t *entries = nullptr;
    int32_t count = 0;
    if (!Behaviours(list, span, &entries, &count)) return 0;
    for (int32_t n = 0; n < count; ++n) {
        // Emptying an item can move the list's data, so the entries are located anew in each
        // round. They are emptied last, as they hold the numbers of the parameter items.
        Behaviours(list, span, &entries, &count);
        EmptyDataItem(list, EntryAt(entries, n).data, span);
    }
    return SetItem(list, static_cast<int32_t>(span + 1), nullptr, 0) ? 1 : 0;
}

// Copies the settings and behaviours, but not start, end, slot or keyframes, which stay the
// target's own. Behaviours are added after those the target already has, so clear them first if
// they should be replaced.
int32_t SpanCopy(ScoreData source, uint32_t span, ScoreData target, uint32_t targetSpan) {
    int32_t sw = 0, tw = 0;
    int32_t *s = Record(source, span, &sw);
    int32_t *t = Record(target, targetSpan, &tw);
    if (s == nullptr || t == nullptr || (source == target && span == targetSpan)) return 0;
    // The plain words are copied before any behaviour is added: with source and target in the same
    // list, adding one can leave both record pointers stale.
    t[kWA] = s[kWA];
    t[kWB] = s[kWB];
    std::memcpy(t + kWTween, s + kWTween, kSpanTweenWords * 4);
    const int32_t count = SpanBehaviourCount(source, span);
    for (int32_t n = 0; n < count; ++n) {
        SpanBehaviour b;
        GetSpanBehaviour(source, span, n, &b);
        KvlHandle data = GetSpanBehaviourData(source, span, n);
        int32_t ok = AddSpanBehaviour(target, targetSpan, b.ref, data);
        KvlDisposeHandle(data);
        // Stops at the first failure; what was copied up to then stays in the target.
        if (!ok) return 0;
    }
    return 1;
}

// ---- stored order and references ------------------------------------------------------

int32_t SwapSpanTableFromFile(ScoreData list) {
    if (list == nullptr) return 0;
    SwapSpans(list, false);
    int32_t n = 0;
    // The index is checked after the swap, so 0 tells the caller that the count does not fit the
    // stored item.
    return Index(list, &n) != nullptr ? 1 : 0;
}

void PrepareSpanTableForWrite(ScoreData list) {
    // Leaves the table in file order. The accessors in this file must not be used on it until it
    // has been swapped back.
    if (list != nullptr) SwapSpans(list, true);
}

namespace {
// -1 when a link could not be made, else whether any behaviour was seen.
int32_t RemapBehaviours(ScoreData list, const ScoreRemapTable &table, int32_t mode, CastLib *lib) {
    // Walks the behaviours of the listed spans in one of three modes: 0 rewrites the cast number
    // through the table, 1 lets the table resolve it without changing the entry, 2 asks the
    // provider to link the cast.
    int32_t seen = 0;
    const ScoreRemapProvider *provider = GetScoreRemapProvider();
    const int32_t n = SpanCount(list);
    for (int32_t p = 1; p <= n; ++p) {
        uint32_t span = SpanAtPosition(list, p);
        uint8_t *entries = nullptr;
        int32_t count = 0;
        if (!Behaviours(list, span, &entries, &count)) continue;
        for (int32_t i = 0; i < count; ++i) {
            SpanBehaviour b = EntryAt(entries, i);
            if ((b.ref >> 16) == 0) continue;
            seen = 1;
            uint16_t cast = static_cast<uint16_t>(b.ref);
            if (mode == 0 && table.mapCast != nullptr) {
                // The lower half alone is replaced: 0x00050002 with cast 2 mapped to 7 becomes
                // 0x00050007. The entry is written back with the same parameter item.
                b.ref = (b.ref & 0xFFFF0000u) | table.mapCast(table.context, cast);
                PutEntry(entries, i, b);
            } else if (mode == 1 && table.resolveEntry != nullptr) {
                table.resolveEntry(table.context, cast);
            } else if (mode == 2) {
                // The link list lives in the cast library; nothing here moves.
                if (provider == nullptr || provider->linkCastIndex == nullptr || !provider->linkCastIndex(lib, cast))
                    return -1;
            }
        }
    }
    return seen;
}
} // namespace

int32_t RemapSpanMembers(ScoreData list, const ScoreRemapTable &table, int32_t mode, CastLib *lib) {
    int32_t r = RemapBehaviours(list, table, mode, lib);
    // Folds "no behaviours" and "link failed" into 0. HookLinks has to tell the two apart and
    // calls RemapBehaviours directly.
    return r > 0 ? 1 : 0;
}

// ---- behaviours with their default parameters ----------------------------------------

namespace {
SpanBehaviourDefaultsProc g_defaults = nullptr;
} // namespace

// One maker serves the whole program. Until it is set, SpanBehaviourDefaultData answers null.
void SetSpanBehaviourDefaults(SpanBehaviourDefaultsProc maker) { g_defaults = maker; }

KvlHandle SpanBehaviourDefaultData(ScoreData list, uint32_t span, EngineMovie *movie, ScorePlayer *player,
                                   uint32_t ref) {
    if (g_defaults == nullptr || (ref >> 16) == 0 || !IsSpan(list, span)) return nullptr;
    // The maker gets a sprite channel number counted from 1: the first slot after the special
    // channels gives 1, and the special channels come out as 0 or less.
    return g_defaults(movie, player, ref, SpanSlot(list, span) - kScoreSpecialChannels + 1);
}

int32_t AddSpanBehaviourDefault(ScoreData list, uint32_t span, EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    return InsertSpanBehaviour(list, span, SpanBehaviourCount(list, span), movie, player, ref);
}

int32_t InsertSpanBehaviour(ScoreData list, uint32_t span, int32_t position, EngineMovie *movie, ScorePlayer *player,
                            uint32_t ref) {
    // Checked before the maker runs, so default parameters are not built for an insert that would
    // be refused.
    if ((ref >> 16) == 0 || !IsSpan(list, span) || position < 0 || position > SpanBehaviourCount(list, span)) return 0;
    KvlHandle data = SpanBehaviourDefaultData(list, span, movie, player, ref);
    int32_t ok = InsertSpanBehaviourAt(list, span, position, ref, data);
    // The list has stored its own copy of the bytes, so the handle is disposed of whether or not
    // the insert worked.
    KvlDisposeHandle(data);
    return ok;
}

int32_t SpanSetMember(ScoreData list, uint32_t span, int32_t n, EngineMovie *movie, ScorePlayer *player, uint32_t ref) {
    SpanBehaviour b;
    if (!GetSpanBehaviour(list, span, n, &b) || (ref >> 16) == 0) return 0;
    // Setting the same member again keeps the parameters as they were; a different member replaces
    // them with its defaults.
    if (b.ref == ref) return 1;
    KvlHandle data = SpanBehaviourDefaultData(list, span, movie, player, ref);
    // The parameters are replaced before the reference, so if this fails the entry still names its
    // old member.
    int32_t ok = SetSpanBehaviourDataHandle(list, span, n, data);
    KvlDisposeHandle(data);
    if (!ok) return 0;
    uint8_t *entries = nullptr;
    int32_t count = 0;
    Behaviours(list, span, &entries, &count);
    // The entry is read again because storing the parameters may have given it a new item number;
    // writing back the earlier copy would lose that.
    b = EntryAt(entries, n);
    b.ref = ref;
    PutEntry(entries, n, b);
    return 1;
}

int32_t SetSpanBehaviourDataHandle(ScoreData list, uint32_t span, int32_t n, KvlHandle data) {
    SpanBehaviour b;
    if (!GetSpanBehaviour(list, span, n, &b)) return 0;
    // An empty handle empties the parameter item, but the entry keeps its number, so later data
    // can go into the same item.
    if (KvlGetHandleSize(data) == 0) {
        EmptyDataItem(list, b.data, span);
        return 1;
    }
    // The handle may be an item's own copy, but never the list itself.
    return SetSpanBehaviourData(list, span, n, KvlHandleData(data), static_cast<int32_t>(KvlGetHandleSize(data)));
}

// Reads a behaviour as the frame buffer's user should see it, with the buffer's member map applied
// to the result. The stored entry is not changed.
int32_t GetBufferSpanBehaviour(ScoreFrameBuffer *fb, uint32_t span, int32_t n, SpanBehaviour *out) {
    if (fb == nullptr) {
        if (out) *out = SpanBehaviour{};
        return 0;
    }
    SpanBehaviour b;
    if (!GetSpanBehaviour(fb->score, span, n, &b)) {
        if (out) *out = b;
        return 0;
    }
    ScoreRemapTable table{};
    const ScoreRemapProvider *p = GetScoreRemapProvider();
    // Mapping needs both map fields set and a provider that hands out a table; without these the
    // reference is returned as stored, which still counts as success.
    if (fb->memberMapCastLib != 0 && fb->memberMapKey != 0 && p != nullptr && p->getTable != nullptr &&
        p->getTable(fb->session, nullptr, fb->memberMapCastLib, 4, &table)) {
        uint8_t ref[4];
        // RemapScoreRef works on the four-byte form of a reference, so the value is packed, mapped
        // and unpacked again.
        WriteMemberRef(ref, ScoreMemberRef{static_cast<uint16_t>(b.ref), static_cast<uint16_t>(b.ref >> 16)});
        RemapScoreRef(table, ref);
        ScoreMemberRef m = ReadMemberRef(ref);
        b.ref = m.cast | (static_cast<uint32_t>(m.member) << 16);
        // The table was obtained from the provider just above and is given back here, on the one
        // path that got it.
        if (p->releaseTable != nullptr) p->releaseTable(&table);
    }
    if (out) *out = b;
    return 1;
}

// ---- hooks into the score list ----------------------------------------------------------

namespace {

int32_t HookSpanCount(ScoreData score) { return SpanCount(score); }
int32_t HookLargestEnd(ScoreData score) { return LargestSpanEnd(score); }
int32_t HookClose(ScoreData score, int32_t last) {
    CloseOpenSpans(score, last);
    return 1;
}
int32_t HookRemap(ScoreData score, const ScoreRemapTable *table) {
    if (table != nullptr) RemapSpanMembers(score, *table, 0);
    return 1;
}
// After a load: first every cast index is resolved in the table (which may
// add links), then every one is mapped through it.
int32_t HookRemapLoaded(ScoreData score, const ScoreRemapTable *table, int32_t pass) {
    // Pass 1 resolves and any other pass maps, so the passes have to run in that order. The hook
    // reports success in either case.
    if (table != nullptr) RemapSpanMembers(score, *table, pass == 1 ? 1 : 0);
    return 1;
}
int32_t HookRecord(ScoreData score, int32_t frame, int32_t slot, uint8_t *current, uint8_t *previous,
                   ScoreMemberRef behaviour) {
    // Packs cast and member into the one-word form used throughout this file, member in the upper
    // half.
    const uint32_t ref = behaviour.cast | (static_cast<uint32_t>(behaviour.member) << 16);
    return RecordSlotIntoSpan(score, nullptr, nullptr, current, previous, ref, slot, frame, false);
}
int32_t HookLinks(ScoreData score, CastLib *lib) {
    // A score without behaviours has nothing to link and counts as success; a link that could not
    // be made is the one failure.
    return RemapBehaviours(score, ScoreRemapTable{}, 2, lib) >= 0 ? 1 : 0;
}
void HookToFile(ScoreData score) { PrepareSpanTableForWrite(score); }
void HookFromFile(ScoreData score) { SwapSpanTableFromFile(score); }
int32_t HookConvert(ScoreData score, int32_t fromVersion) {
    // Scores up to version 11 get their tween settings upgraded; newer ones are left as stored.
    if (fromVersion <= 11) UpgradeSpanTweens(score);
    return 1;
}
bool HookFrames(ScoreData score, uint32_t span, int32_t *start, int32_t *end) {
    return GetSpanInfo(score, span, start, end, nullptr) != 0;
}
bool HookCovers(ScoreData score, int32_t channel, int32_t frame) {
    // The channel is counted from 0 here, so channel 0 is the first slot after the special
    // channels. One slot and one frame are passed as both ends of their ranges.
    const int32_t slot = kScoreSpecialChannels + channel;
    return FindSpan(score, frame, frame, slot, slot) != 0;
}

} // namespace

void InstallSpanHooks(void) {
    // The order must follow the members of ScoreSpanHooks, and the null leaves one hook unset. The
    // table is static because its address is handed over and has to stay valid after this function
    // returns.
    static const ScoreSpanHooks hooks = {
        HookToFile,     HookFromFile,  nullptr,    HookConvert, HookRemap,  HookRemapLoaded, HookLinks,
        HookLargestEnd, HookSpanCount, HookRecord, HookClose,   HookFrames, HookCovers,
    };
    SetScoreSpanHooks(&hooks);
}

namespace {
// The score list reaches the spans through its hooks from the first load on.
const bool kSpanHooksInstalled = (InstallSpanHooks(), true);
} // namespace
