// The frame-label exports: the movie's label table as a host reads and edits
// it. A player of 0 means the movie's own score player. Every edit that
// changes the table marks the movie modified and posts movie event 16.
#include <algorithm>
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "score/frame_labels.h"
#include "score/score_player.h"

#include "snvapi.h"

namespace {

enum : int32_t { kLabelsChangedEvent = 16 };

// The result points into the player's own record and is not a copy, so edits through it act on the
// movie directly. It is null when there is no player or the player has no record.
FrameLabelList *LabelsOf(EngineMovie *movie, ScorePlayer *player) {
    if (player == nullptr) player = ScorePlayerOfMovie(movie);
    if (player == nullptr || player->record == nullptr) return nullptr;
    return &player->record->labels;
}

// Call this only after an edit has succeeded. The player is looked up again so that the event
// carries the real player even when the caller passed null.
void LabelsChanged(EngineMovie *movie, ScorePlayer *player) {
    if (player == nullptr) player = ScorePlayerOfMovie(movie);
    if (player != nullptr && player->record != nullptr) player->record->modified = 1;
    if (movie != nullptr) PostMovieEvent(movie, player, kLabelsChangedEvent, 0, 0);
}

// Copies at most size - 1 bytes and a NUL; nothing at all for size 0.
void CopyText(char *buffer, int32_t size, const char *text, int32_t length) {
    if (buffer == nullptr || size <= 0) return;
    // One byte is kept for the NUL: a 10-byte label in a buffer of size 4 gives 3 bytes and the
    // terminator. The text is not read when the length is 0.
    int32_t n = std::min(length, size - 1);
    if (n > 0) std::memcpy(buffer, text, static_cast<size_t>(n));
    buffer[n] = 0;
}

} // namespace

extern "C" int32_t FrameLabelTable(EngineMovie *movie, ScorePlayer *player, int32_t *count, SnvHandle *entries,
                                   SnvHandle *text) {
    // The scope object lives until the function returns, so the lookup and all label work below
    // happen inside it. Every export here opens with one.
    MovieContextScope scope(movie);
    FrameLabelList *labels = LabelsOf(movie, player);
    const bool has = labels != nullptr && labels->entries != nullptr && labels->count > 0;
    if (count) *count = has ? labels->count : 0;
    // These are the table's own handles, so the caller must not dispose of them. Each output that
    // is given gets a value, null or 0 when there are no labels.
    if (entries) *entries = has ? labels->entries : nullptr;
    if (text) *text = has ? labels->text : nullptr;
    return has ? 1 : 0;
}

extern "C" int32_t StoreFrameLabelTable(EngineMovie *movie, ScorePlayer *player, int32_t count, SnvHandle entries,
                                        SnvHandle text) {
    MovieContextScope scope(movie);
    FrameLabelList *labels = LabelsOf(movie, player);
    // The count is checked before it is narrowed to 16 bits below.
    if (labels == nullptr || count < 0 || count > kLabelTextLimit) return 0;
    if (count == 0) {
        // The two handles passed in are not touched here and remain the caller's. The change is
        // announced even if the table was already empty.
        LabelsFree(labels);
    } else {
        // The table is taken only when it is whole; a refused one stays the caller's.
        FrameLabelList given{entries, text, static_cast<int16_t>(count)};
        if (!LabelsConsistent(&given)) return 0;
        // A host may edit the handles it got from FrameLabelTable and store them back, so a handle
        // that is already in place must not be disposed. Each is compared separately, as only one
        // may be new. After this the list owns both.
        if (labels->entries != entries) KvlDisposeHandle(labels->entries);
        if (labels->text != text) KvlDisposeHandle(labels->text);
        *labels = given;
    }
    LabelsChanged(movie, player);
    return 1;
}

extern "C" int32_t FindFrameLabel(EngineMovie *movie, ScorePlayer *player, const char *name) {
    MovieContextScope scope(movie);
    return FindLabelFrame(LabelsOf(movie, player), name);
}

extern "C" int32_t GetFrameLabelText(EngineMovie *movie, ScorePlayer *player, int32_t n, char *buffer, int32_t size) {
    MovieContextScope scope(movie);
    int32_t length = 0;
    const char *text = LabelText(LabelsOf(movie, player), n, &length);
    CopyText(buffer, size, text, length);
    // Returns what fits in the buffer, not the label's full length: 3 for a 10-byte label and size
    // 4. GetLabelTextAtFrame returns 10 in the same case.
    return size > 0 ? std::min(length, size - 1) : 0;
}

extern "C" int32_t GetLabelIndexForFrame(EngineMovie *movie, ScorePlayer *player, int32_t frame) {
    MovieContextScope scope(movie);
    return LabelIndexForFrame(LabelsOf(movie, player), frame);
}

extern "C" int32_t GetLabelTextAtFrame(EngineMovie *movie, ScorePlayer *player, int32_t frame, char *buffer,
                                       int32_t size) {
    MovieContextScope scope(movie);
    FrameLabelList *labels = LabelsOf(movie, player);
    int32_t n = LabelAtFrame(labels, frame);
    // Label number 0 means the frame has none. The -1 keeps that apart from a label whose text is
    // empty, which returns 0.
    if (n == 0) return -1;
    int32_t length = 0;
    const char *text = LabelText(labels, n, &length);
    CopyText(buffer, size, text, length);
    // The full length lets a caller notice a cut text, or ask for the length first with size 0.
    return length;
}

extern "C" int32_t DeleteFrameLabels(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last) {
    MovieContextScope scope(movie);
    // A refused edit returns before LabelsChanged, so the movie is not marked modified and no
    // event goes out.
    if (!DeleteLabels(LabelsOf(movie, player), first, last)) return 0;
    LabelsChanged(movie, player);
    return 1;
}

extern "C" int32_t SetFrameLabelText(EngineMovie *movie, ScorePlayer *player, int32_t n, const char *text,
                                     int32_t length) {
    MovieContextScope scope(movie);
    if (!SetLabelText(LabelsOf(movie, player), n, text, length)) return 0;
    LabelsChanged(movie, player);
    return 1;
}

extern "C" int32_t AddFrameLabel(EngineMovie *movie, ScorePlayer *player, int32_t frame) {
    MovieContextScope scope(movie);
    FrameLabelList *labels = LabelsOf(movie, player);
    // The count is taken before the call because a positive result alone does not prove that a
    // label was added. Only a changed count is announced, while the number is returned either way.
    const int32_t before = LabelCount(labels);
    int32_t n = AddLabel(labels, frame);
    if (n > 0 && LabelCount(labels) != before) LabelsChanged(movie, player);
    return n;
}

extern "C" int32_t GetFrameLabelCount(EngineMovie *movie, ScorePlayer *player) {
    MovieContextScope scope(movie);
    return LabelCount(LabelsOf(movie, player));
}

extern "C" int32_t GetLabelFrame(EngineMovie *movie, ScorePlayer *player, int32_t n) {
    MovieContextScope scope(movie);
    return LabelFrame(LabelsOf(movie, player), n);
}

extern "C" int32_t SetLabelFrame(EngineMovie *movie, ScorePlayer *player, int32_t n, int32_t frame) {
    MovieContextScope scope(movie);
    if (!SetLabelFrameAt(LabelsOf(movie, player), n, frame)) return 0;
    LabelsChanged(movie, player);
    return 1;
}
