// The score exports: score lists, score editing handles and sprite spans as a
// host reads and edits them. Span calls take the editing handle first; API
// channel numbers run -5 (frame script) .. 0 (palette), 1..1000 the sprite
// channels, and are the span slot less 5.
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/context.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_spans.h"

#include "snvapi.h"

namespace {

constexpr int32_t kSlotOfChannel = 5; // slot = API channel + 5

// A null handle becomes a null list, which the span functions below are then given.
ScoreData ListOf(ScoreFrameBuffer *fb) { return fb != nullptr ? fb->score : nullptr; }
int32_t SlotOf(int32_t channel) { return channel + kSlotOfChannel; }

// Where the channel's {cast, member} sits in the channel buffer; -1 when the
// channel has none or lies outside the score's channels.
int32_t MemberOffset(ScoreFrameBuffer *fb, int32_t channel) {
    // The tempo channel, -4, has no case and falls through to the range test, which gives -1.
    switch (channel) {
    case -5: return kFrameScriptCast;
    case -3: return kTransitionLow;
    case -2: return kSound2Cast;
    case -1: return kSound1Cast;
    case 0: return kPaletteCast;
    default: break;
    }
    if (channel < 1 || channel > GetScoreChannelCount(fb)) return -1;
    // Channel 1 starts at kFirstSpriteOffset and channel 3 two records later; the 4 skips the head
    // of the record to its member reference.
    return kFirstSpriteOffset + kScoreRecordSize * (channel - 1) + 4;
}

bool HasBuffer(ScoreFrameBuffer *fb) { return fb != nullptr && fb->current != nullptr && fb->slotCount > 0; }

// An edit through a handle over a copy marks the movie it came from as changed.
template <typename R> R Edited(ScoreFrameBuffer *fb, R result) {
    // The edit has already run when this is reached, as it is evaluated as the argument. The movie
    // is marked whatever the result, even 0, while a handle without a source only passes the
    // result on.
    ScorePlayer *source = static_cast<ScorePlayer *>(GetScoreEditSource(fb));
    if (source != nullptr && source->record != nullptr) source->record->modified = 1;
    return result;
}

} // namespace

// ---- score lists and handles ----------------------------------------------------------

extern "C" SnvHandle ApiNewScore(void) { return NewScore(); }

// A missing list, a list without frame data and frame data of up to 20 bytes all count as empty;
// 21 bytes do not.
extern "C" int32_t IsScoreEmpty(SnvHandle list) {
    uint32_t length = 0;
    return list == nullptr || ScoreFrameData(list, &length) == nullptr || length < 21 ? 1 : 0;
}

// Takes the address of the caller's handle so that the variable is overwritten with what
// HandleRelease returns.
extern "C" void FreeScore(SnvHandle *list) {
    if (list == nullptr) return;
    *list = HandleRelease(*list);
}

extern "C" SnvHandle ApiGetScoreDataList(ScoreFrameBuffer *fb) { return GetScoreDataList(fb); }

// Edits go to a duplicate, so the caller keeps its list unchanged and still owns it. A null list
// starts a new score. Only a duplicated list is validated, and one that fails is released before
// null is returned.
extern "C" ScoreFrameBuffer *NewScoreEditing(SnvHandle list) {
    ScoreData copy = list != nullptr ? KvlDuplicateHandle(list) : NewScore();
    if (copy == nullptr || (list != nullptr && RecordListValidate(copy) == 0)) {
        HandleRelease(copy);
        return nullptr;
    }
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(nullptr, 0, nullptr);
    if (fb == nullptr) {
        HandleRelease(copy);
        return nullptr;
    }
    if (!AttachScoreData(fb, copy, 0, false)) { // the buffer owns the copy from here
        ReleaseScoreFrameBuffer(fb);
        return nullptr;
    }
    return fb;
}

extern "C" int32_t ScoreEditingFrameCount(ScoreFrameBuffer *fb) { return GetScoreFrameCount(fb); }
extern "C" int32_t ScoreEditingCurrentFrame(ScoreFrameBuffer *fb) { return GetScoreCurrentFrame(fb); }
extern "C" int32_t ScoreEditingChannelCount(ScoreFrameBuffer *fb) { return GetScoreChannelCount(fb); }

// Scans upward and gives to + 1 when nothing is found, because 0 and negative numbers are real
// channels. From -5 to 0 with only a member in -2, it passes -5, skips -4, passes -3 and returns
// -2; with no member at all it returns 1.
extern "C" int32_t FirstChannelWithMember(ScoreFrameBuffer *fb, int32_t from, int32_t to, uint32_t *ref) {
    if (ref != nullptr) *ref = 0;
    if (!HasBuffer(fb)) return to + 1;
    const int32_t last = GetScoreChannelCount(fb);
    for (int32_t channel = from; channel <= to; ++channel) {
        // Ends the scan early when the range goes past the score, but the answer for nothing found
        // is still to + 1.
        if (channel > last) break; // no channel above the score's own
        int32_t at = channel < -5 || channel == -4 ? -1 : MemberOffset(fb, channel);
        if (at < 0) continue;
        ScoreMemberRef m = ReadMemberRef(fb->current + at);
        if (m.member == 0) continue;
        // The cast goes in the low half and the member in the high half: cast 1, member 5 gives
        // 0x00050001. SetChannelMember takes the same form apart.
        if (ref != nullptr) *ref = m.cast | (static_cast<uint32_t>(m.member) << 16);
        return channel;
    }
    return to + 1;
}

// Writes into the handle's channel buffer and leaves the score list alone. The answer is 0 for a
// channel outside the score, and 1 for the tempo channel although nothing is written.
extern "C" int32_t SetChannelMember(ScoreFrameBuffer *fb, int32_t channel, uint32_t ref) {
    if (!HasBuffer(fb)) return 0;
    if (channel == -4) return 1; // the tempo has no member
    int32_t at = channel < -5 ? -1 : MemberOffset(fb, channel);
    if (at < 0) return 0;
    ScoreMemberRef m{static_cast<uint16_t>(ref), static_cast<uint16_t>(ref >> 16)};
    WriteMemberRef(fb->current + at, m);
    // The offset points 4 bytes into the sprite's record, so stepping back 4 reaches its first
    // byte.
    if (m.member == 0 && channel >= 1) fb->current[at - 4] = 0;                                   // sprite type
    // Clears the low five bits and keeps the upper three, so 0x65 becomes 0x60.
    if (m.member == 0 && channel == 0) fb->current[kPaletteSpeed] &= static_cast<uint8_t>(~0x1F); // speed
    return 1;
}

// ---- sprite spans -----------------------------------------------------------------------

extern "C" int32_t ScoreSpanCount(ScoreFrameBuffer *fb) { return SpanCount(ListOf(fb)); }
extern "C" int32_t ScoreSpanAtPosition(ScoreFrameBuffer *fb, int32_t position) {
    return static_cast<int32_t>(SpanAtPosition(ListOf(fb), position));
}
// The slot is read into a local so that it can be turned into an API channel: slot 8 is channel 3.
// On failure the channel is set to 0, which is also the palette's number, so the return value has
// to be tested.
extern "C" int32_t ScoreGetSpanInfo(ScoreFrameBuffer *fb, int32_t span, int32_t *start, int32_t *end,
                                    int32_t *channel) {
    int32_t slot = 0;
    int32_t ok = GetSpanInfo(ListOf(fb), static_cast<uint32_t>(span), start, end, &slot);
    if (channel) *channel = ok ? slot - kSlotOfChannel : 0;
    return ok;
}
// Returns the span found at the position even if reading its details fails; the result of that
// second call is not passed on.
extern "C" int32_t ScoreGetSpanAtPosition(ScoreFrameBuffer *fb, int32_t position, int32_t *start, int32_t *end,
                                          int32_t *channel) {
    uint32_t span = SpanAtPosition(ListOf(fb), position);
    ScoreGetSpanInfo(fb, static_cast<int32_t>(span), start, end, channel);
    return static_cast<int32_t>(span);
}
extern "C" int32_t ScoreFindSpanPosition(ScoreFrameBuffer *fb, int32_t span) {
    return FindSpanPosition(ListOf(fb), static_cast<uint32_t>(span));
}
// A number that is not a span gives 0 rather than a slot less 5. As 0 is also the palette channel,
// the answer alone does not tell the two apart.
extern "C" int32_t ScoreSpanChannel(ScoreFrameBuffer *fb, int32_t span) {
    return IsSpan(ListOf(fb), static_cast<uint32_t>(span))
               ? SpanSlot(ListOf(fb), static_cast<uint32_t>(span)) - kSlotOfChannel
               : 0;
}
extern "C" int32_t ScoreSpanStart(ScoreFrameBuffer *fb, int32_t span) { return SpanStart(ListOf(fb), span); }
extern "C" int32_t ScoreSpanEnd(ScoreFrameBuffer *fb, int32_t span) { return SpanEnd(ListOf(fb), span); }
// The range is checked against the largest channel number a score may have, not this score's own
// count. A refused channel returns before Edited, so the movie is not marked. Channel -5 becomes
// slot 0 and channel 1 slot 6.
extern "C" int32_t ScoreSpanNew(ScoreFrameBuffer *fb, int32_t channel, int32_t start) {
    if (channel < -5 || channel > kScoreMaxChannels) return 0;
    return Edited(fb, static_cast<int32_t>(SpanNew(ListOf(fb), SlotOf(channel), start)));
}
extern "C" int32_t ScoreSpanDelete(ScoreFrameBuffer *fb, int32_t span) {
    return Edited(fb, SpanDelete(ListOf(fb), span));
}
// Takes the channel along with the start, with the same range test as ScoreSpanNew ahead of the
// edit.
extern "C" int32_t ScoreSetSpanStart(ScoreFrameBuffer *fb, int32_t span, int32_t start, int32_t channel) {
    if (channel < -5 || channel > kScoreMaxChannels) return 0;
    return Edited(fb, SetSpanStart(ListOf(fb), static_cast<uint32_t>(span), start, SlotOf(channel)));
}
extern "C" int32_t ScoreSetSpanEnd(ScoreFrameBuffer *fb, int32_t span, int32_t end) {
    return Edited(fb, SetSpanEnd(ListOf(fb), static_cast<uint32_t>(span), end));
}
extern "C" void ScoreShiftSpansFrom(ScoreFrameBuffer *fb, int32_t frame, int32_t delta) {
    ShiftSpansFrom(ListOf(fb), frame, delta);
    // The shift has no result to wrap, so Edited is called with a dummy 0 just for marking the
    // movie.
    Edited(fb, 0);
}
// The source is only read from, so the mark goes to the movie behind the target handle.
extern "C" int32_t ScoreSpanCopy(ScoreFrameBuffer *source, int32_t span, ScoreFrameBuffer *target, int32_t targetSpan) {
    return Edited(target, SpanCopy(ListOf(source), static_cast<uint32_t>(span), ListOf(target),
                                   static_cast<uint32_t>(targetSpan)));
}
extern "C" int32_t ScoreSpanKeyframeCount(ScoreFrameBuffer *fb, int32_t span) {
    return SpanKeyframeCount(ListOf(fb), static_cast<uint32_t>(span));
}
extern "C" int32_t ScoreGetKeyframe(ScoreFrameBuffer *fb, int32_t span, int32_t k) {
    return GetKeyframe(ListOf(fb), static_cast<uint32_t>(span), k);
}
extern "C" int32_t ScoreAddKeyframe(ScoreFrameBuffer *fb, int32_t span, int32_t offset) {
    return Edited(fb, AddKeyframe(ListOf(fb), static_cast<uint32_t>(span), offset));
}
extern "C" int32_t ScoreDeleteKeyframe(ScoreFrameBuffer *fb, int32_t span, int32_t k) {
    return Edited(fb, DeleteKeyframe(ListOf(fb), static_cast<uint32_t>(span), k));
}
extern "C" int32_t ScoreClearKeyframes(ScoreFrameBuffer *fb, int32_t span) {
    return Edited(fb, ClearKeyframes(ListOf(fb), static_cast<uint32_t>(span)));
}
extern "C" int32_t ScoreMoveKeyframe(ScoreFrameBuffer *fb, int32_t span, int32_t k, int32_t offset) {
    return Edited(fb, MoveKeyframe(ListOf(fb), static_cast<uint32_t>(span), k, offset));
}
extern "C" int32_t ScoreGetSpanWordB(ScoreFrameBuffer *fb, int32_t span) {
    return GetSpanWordB(ListOf(fb), static_cast<uint32_t>(span));
}
extern "C" int32_t ScoreSetSpanWordB(ScoreFrameBuffer *fb, int32_t span, int32_t value) {
    return Edited(fb, SetSpanWordB(ListOf(fb), static_cast<uint32_t>(span), value));
}
extern "C" int32_t ScoreGetSpanTween(ScoreFrameBuffer *fb, int32_t span, int32_t *words) {
    // A null array is answered with 0 here and does not reach GetSpanTween.
    return words != nullptr ? GetSpanTween(ListOf(fb), static_cast<uint32_t>(span), words) : 0;
}
extern "C" int32_t ScoreSetSpanTween(ScoreFrameBuffer *fb, int32_t span, const int32_t *words) {
    return Edited(fb, SetSpanTween(ListOf(fb), static_cast<uint32_t>(span), words));
}
extern "C" int32_t ScoreSpanBehaviourCount(ScoreFrameBuffer *fb, int32_t span) {
    return SpanBehaviourCount(ListOf(fb), static_cast<uint32_t>(span));
}
extern "C" SnvHandle ScoreSpanBehaviourData(ScoreFrameBuffer *fb, int32_t span, int32_t n) {
    return GetSpanBehaviourData(ListOf(fb), static_cast<uint32_t>(span), n);
}
extern "C" uint32_t ScoreSpanBehaviourRef(ScoreFrameBuffer *fb, int32_t span, int32_t n) {
    // Starts at 0 and the lookup's own result is dropped, so a lookup that writes nothing is
    // answered with 0.
    uint32_t ref = 0;
    GetSpanBehaviourRef(ListOf(fb), static_cast<uint32_t>(span), n, &ref);
    return ref;
}
extern "C" int32_t ScoreClearSpanBehaviours(ScoreFrameBuffer *fb, int32_t span) {
    return Edited(fb, ClearSpanBehaviours(ListOf(fb), static_cast<uint32_t>(span)));
}
extern "C" int32_t ScoreSwapSpanBehaviours(ScoreFrameBuffer *fb, int32_t span, int32_t i, int32_t j) {
    return Edited(fb, SwapSpanBehaviours(ListOf(fb), static_cast<uint32_t>(span), i, j));
}
extern "C" int32_t ScoreDeleteSpanBehaviour(ScoreFrameBuffer *fb, int32_t span, int32_t n) {
    return Edited(fb, DeleteSpanBehaviour(ListOf(fb), static_cast<uint32_t>(span), n));
}
// Asks through the handle itself, not its list as the neighbouring calls do. The caller's record
// is written on failure too, from a local that starts zeroed, so it does not keep old values.
extern "C" int32_t ScoreSpanBehaviour(ScoreFrameBuffer *fb, int32_t span, int32_t n, SnvSpanBehaviour *out) {
    SpanBehaviour b{};
    int32_t ok = GetBufferSpanBehaviour(fb, static_cast<uint32_t>(span), n, &b);
    if (out != nullptr) *out = SnvSpanBehaviour{b.ref, b.data};
    return ok;
}
extern "C" int32_t ScoreAddSpanBehaviourDefault(ScoreFrameBuffer *fb, int32_t span, EngineMovie *movie, uint32_t ref) {
    // The scope lives until the function returns, so it covers both the edit and the marking of
    // the source movie.
    MovieContextScope scope(movie);
    return Edited(fb, AddSpanBehaviourDefault(ListOf(fb), static_cast<uint32_t>(span), movie, nullptr, ref));
}
// Unlike the calls that add or insert a behaviour, which pass null, this one hands on the caller's
// player as well as the movie.
extern "C" int32_t ScoreSpanSetMember(ScoreFrameBuffer *fb, int32_t span, int32_t n, EngineMovie *movie,
                                      ScorePlayer *player, uint32_t ref) {
    MovieContextScope scope(movie);
    return Edited(fb, SpanSetMember(ListOf(fb), static_cast<uint32_t>(span), n, movie, player, ref));
}
extern "C" int32_t ScoreSetSpanBehaviourData(ScoreFrameBuffer *fb, int32_t span, int32_t n, SnvHandle data) {
    return Edited(fb, SetSpanBehaviourDataHandle(ListOf(fb), static_cast<uint32_t>(span), n, data));
}
extern "C" int32_t ScoreInsertSpanBehaviour(ScoreFrameBuffer *fb, int32_t span, int32_t position, EngineMovie *movie,
                                            uint32_t ref) {
    // Held across the insertion in the same way as when a behaviour is added at its default place.
    MovieContextScope scope(movie);
    return Edited(fb, InsertSpanBehaviour(ListOf(fb), static_cast<uint32_t>(span), position, movie, nullptr, ref));
}
