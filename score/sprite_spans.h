// Sprite spans: runs of frames over which one channel slot shows one sprite,
// with keyframes, tween settings and attached behaviours. They live in the
// score list: item 1 is the index (count, then span numbers sorted by start
// frame and channel order); span s owns items s (the record), s + 1 (the
// behaviour entries) and s + 2 (kept empty). In memory every word is native;
// in the stored chunk big-endian.
//
// Span record words: 0 start, 1 end (-9 while open), 2 word A, 3 word B,
// 4 slot, 5-9 tween, 10 keyframe 0 (always 0), 11.. further keyframe
// offsets (ascending, -9 a free slot). Behaviour entry: u16 cast, u16
// member, u32 parameter item (0 none).
#pragma once

#include <cstdint>

#include "score/score_data.h"

struct EngineMovie;
struct ScorePlayer;
struct ScoreFrameBuffer;

enum : int32_t {
    kSpanOpenEnd = -9,
    kSpanFreeKeyframe = -9,
    kSpanRecordSize = 44,
    kSpanTweenWords = 5,
    kSpanDefaultTween = 0xFE1FD, // tween word 6's default
    kSpanIndexGrowth = 512,
    kSpanFirstNumber = 3,
    kSpanBehaviourEntry = 8,
};

struct SpanBehaviour {
    uint32_t ref;  // cast index in the low half, member in the high half
    uint32_t data; // item number of the parameter text, 0 none
};

// Ties of equal start frames: tempo, palette, transition, sound 1, sound 2,
// frame script, then sprite slots in order.
int32_t SpanChannelOrder(int32_t slot);

int32_t SpanCount(ScoreData list);
uint32_t SpanAtPosition(ScoreData list, int32_t position); // 0 outside 1..n
int32_t SpanIndexCapacity(ScoreData list);
int32_t SetSpanIndexCapacity(ScoreData list, int32_t entries);
int32_t FindSpanPosition(ScoreData list, uint32_t span); // 0 when absent
int32_t FindSpan(ScoreData list, int32_t firstFrame, int32_t lastFrame, int32_t highestSlot, int32_t lowestSlot);
uint32_t GetSpanAtPosition(ScoreData list, int32_t position, int32_t *start, int32_t *end, int32_t *slot);
// 1 when span names a span record of this list.
bool IsSpan(ScoreData list, uint32_t span);

uint32_t SpanNew(ScoreData list, int32_t slot, int32_t start);
int32_t SpanDelete(ScoreData list, uint32_t span);
int32_t RemoveSpanFromIndex(ScoreData list, uint32_t span);
int32_t SetSpanStart(ScoreData list, uint32_t span, int32_t start, int32_t slot);
int32_t SpanMove(ScoreData list, uint32_t span, int32_t start, int32_t slot);
int32_t SpanStart(ScoreData list, uint32_t span);
int32_t SpanEnd(ScoreData list, uint32_t span);
int32_t SpanSlot(ScoreData list, uint32_t span);
int32_t GetSpanInfo(ScoreData list, uint32_t span, int32_t *start, int32_t *end, int32_t *slot);
int32_t GetSpanWordB(ScoreData list, uint32_t span);
int32_t SetSpanWordB(ScoreData list, uint32_t span, int32_t value);
int32_t SetSpanEnd(ScoreData list, uint32_t span, int32_t end);
int32_t ShiftSpanStart(ScoreData list, uint32_t span, int32_t delta);
void ShiftSpansFrom(ScoreData list, int32_t frame, int32_t delta);
void CloseOpenSpans(ScoreData list, int32_t end);
int32_t LargestSpanEnd(ScoreData list);

int32_t SpanKeyframeCount(ScoreData list, uint32_t span);
int32_t GetKeyframe(ScoreData list, uint32_t span, int32_t k);
int32_t SetKeyframe(ScoreData list, uint32_t span, int32_t k, int32_t offset);
int32_t AddKeyframe(ScoreData list, uint32_t span, int32_t offset);
int32_t DeleteKeyframe(ScoreData list, uint32_t span, int32_t k);
int32_t ClearKeyframes(ScoreData list, uint32_t span);
int32_t MoveKeyframe(ScoreData list, uint32_t span, int32_t k, int32_t offset);

int32_t GetSpanTween(ScoreData list, uint32_t span, int32_t words[kSpanTweenWords]);
int32_t SetSpanTween(ScoreData list, uint32_t span, const int32_t *words); // null clears
int32_t ResetSpanTween(ScoreData list, uint32_t span);
void UpgradeSpanTweens(ScoreData list);

int32_t SpanBehaviourCount(ScoreData list, uint32_t span);
int32_t GetSpanBehaviour(ScoreData list, uint32_t span, int32_t n, SpanBehaviour *out);
int32_t GetSpanBehaviourRef(ScoreData list, uint32_t span, int32_t n, uint32_t *ref);
// A new handle with a copy of behaviour n's parameter text; null when none.
KvlHandle GetSpanBehaviourData(ScoreData list, uint32_t span, int32_t n);
int32_t AddSpanBehaviour(ScoreData list, uint32_t span, uint32_t ref, KvlHandle data);
int32_t InsertSpanBehaviourAt(ScoreData list, uint32_t span, int32_t position, uint32_t ref, KvlHandle data);
int32_t SetSpanBehaviourData(ScoreData list, uint32_t span, int32_t n, const void *bytes, int32_t size);
int32_t DeleteSpanBehaviour(ScoreData list, uint32_t span, int32_t n);
int32_t SwapSpanBehaviours(ScoreData list, uint32_t span, int32_t i, int32_t j);
int32_t ClearSpanBehaviours(ScoreData list, uint32_t span);
int32_t SpanCopy(ScoreData source, uint32_t span, ScoreData target, uint32_t targetSpan);

// A behaviour's default parameters: the text of the property list its script
// builds for a span's sprite channel (1..1000; special channels pass their
// slot less 5). Null when the script builds none. The behaviour unit installs
// the maker; without one a behaviour is attached with no parameters.
typedef KvlHandle (*SpanBehaviourDefaultsProc)(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t channel);
void SetSpanBehaviourDefaults(SpanBehaviourDefaultsProc maker); // null: none
KvlHandle SpanBehaviourDefaultData(ScoreData list, uint32_t span, EngineMovie *movie, ScorePlayer *player,
                                   uint32_t ref);
int32_t AddSpanBehaviourDefault(ScoreData list, uint32_t span, EngineMovie *movie, ScorePlayer *player, uint32_t ref);
// position == count appends; beyond it fails.
int32_t InsertSpanBehaviour(ScoreData list, uint32_t span, int32_t position, EngineMovie *movie, ScorePlayer *player,
                            uint32_t ref);
// Entry n takes ref and the new member's default parameters (its data item
// emptied when there are none); the same ref changes nothing.
int32_t SpanSetMember(ScoreData list, uint32_t span, int32_t n, EngineMovie *movie, ScorePlayer *player, uint32_t ref);
// Entry n's parameters from the handle's bytes (an empty or null handle empties them).
int32_t SetSpanBehaviourDataHandle(ScoreData list, uint32_t span, int32_t n, KvlHandle data);
// Behaviour n with its reference seen through the frame buffer's member map.
int32_t GetBufferSpanBehaviour(ScoreFrameBuffer *fb, uint32_t span, int32_t n, SpanBehaviour *out);

// Stored order. The reader checks every span it swaps: 0 when the index or a
// record is damaged (the list is then unusable and must be dropped).
int32_t SwapSpanTableFromFile(ScoreData list);
void PrepareSpanTableForWrite(ScoreData list); // into stored order, in place
// Mode 0 maps every behaviour's cast index through the table, mode 1
// resolves it in the table, mode 2 enters it into lib's link list (the
// table is not used). 1 when any behaviour was seen; a link that cannot be
// made answers 0.
int32_t RemapSpanMembers(ScoreData list, const ScoreRemapTable &table, int32_t mode, CastLib *lib = nullptr);

// Installs this unit into the score list's hooks.
void InstallSpanHooks(void);
