// The frame buffer: the reference-counted record through which a score is
// stepped, sought and recorded. It owns the score list once attached, five
// channel buffers sized for the score's channel count, the snapshots that
// make a jump back cheap, and the puppet and field-mask state that survives a
// step. A null frame buffer is accepted everywhere and answers 0 or nothing.
//
// Positions in the frame data are kept as byte offsets, so the list may move
// between steps; the lock count nests as the list's lock does.
#pragma once

#include <cstdint>

#include "score/score_data.h"

struct EngineSession;
struct ScorePlayer;
struct ScoreRecordingState; // the recording unit's

enum : int32_t {
    kScoreEventTempo = 6,
    kScoreEventChannelCount = 15,

    // Special-channel puppet mask bits.
    kPuppetPalette = 0x01,
    kPuppetSound1 = 0x02,
    kPuppetSound2 = 0x04,
    kPuppetTransition = 0x08,
    kPuppetTempo = 0x10,

    kFieldMaskReleaseLevel = 0x600, // field masks are restored from this release level
    kCurrentReleaseLevel = 0x850,
};

struct ScoreFrameBuffer {
    int32_t refCount;
    int32_t openCount;
    EngineSession *session;
    uint16_t memberMapCastLib;
    int32_t memberMapKey;
    int32_t releaseLevel;
    ScoreData score;
    // Frame data positions, as offsets from the start of item 0.
    uint32_t lockCount;
    uint32_t frameDataSize;
    uint32_t firstRecord;
    uint32_t dataEnd;
    uint32_t cursor;
    int32_t frameCount;
    int32_t channelCount;
    int32_t slotCount; // channels + 6; 0 when the buffers are missing
    int32_t bufferLocks;
    int32_t snapshotCount;
    KvlHandle snapshots; // snapshotCount entries of kScoreSnapshotEntrySize bytes
    uint8_t *current;    // what every reader sees
    uint8_t *decode;
    uint8_t *applied; // last applied to the sprite channels / SaveCurrentFrame's copy
    uint8_t *fieldMasks;
    uint8_t *puppetSave;
    int32_t currentFrame;
    int32_t savedFrame;
    ScoreMemberRef paletteRef;
    ScoreMemberRef previousPaletteRef;
    uint16_t tempo;
    uint8_t specialPuppets;
    uint8_t inStep;
    uint8_t puppet[kScoreMaxChannels];
    uint8_t fieldMask[kScoreMaxChannels];
    int32_t puppetFirst;
    int32_t puppetLast;
    void *editSource;
    ScorePlayer *player;
    int32_t recordingOn;            // set by the recording unit while a recording runs
    ScoreRecordingState *recording; // owned; freed through the recording hook
    uint16_t initialTempo;          // the tempo before frame 1
};

// The recording unit's hook to free its state when a buffer is cleared or freed.
void SetScoreRecordingFree(void (*freeState)(ScoreRecordingState *state));

ScoreFrameBuffer *CreateScoreFrameBuffer(EngineSession *session, uint16_t initialTempo, ScorePlayer *owner);
void RetainScoreFrameBuffer(ScoreFrameBuffer *fb);
void ReleaseScoreFrameBuffer(ScoreFrameBuffer *fb);

// Adopts score (the buffer owns it from then on, also on failure). releaseLevel
// 0 means the current one. 1/0.
int32_t AttachScoreData(ScoreFrameBuffer *fb, ScoreData score, int32_t releaseLevel, bool buildSnapshots);
ScoreData GetScoreDataList(ScoreFrameBuffer *fb);
int32_t GetScoreFrameCount(ScoreFrameBuffer *fb);
int32_t GetScoreCurrentFrame(ScoreFrameBuffer *fb);
int32_t GetScoreChannelCount(ScoreFrameBuffer *fb);
int32_t SetScoreChannelCount(ScoreFrameBuffer *fb, int32_t channels);
int32_t GetScoreUsedChannelCount(ScoreFrameBuffer *fb);
void SetScoreMemberMap(ScoreFrameBuffer *fb, uint16_t castLib, int32_t key);
void GetScoreMemberMap(ScoreFrameBuffer *fb, uint16_t *castLib, int32_t *key);

void LockScoreData(ScoreFrameBuffer *fb);
void UnlockScoreData(ScoreFrameBuffer *fb);

int32_t OpenFrameChannels(ScoreFrameBuffer *fb, uint8_t **current, uint8_t **applied);
void CloseFrameChannels(ScoreFrameBuffer *fb, uint8_t **current, uint8_t **applied);

void RewindScoreFrameBuffer(ScoreFrameBuffer *fb);
int32_t StepScoreFrame(ScoreFrameBuffer *fb, bool keepPuppets);
int32_t GoToScoreFrame(ScoreFrameBuffer *fb, int32_t frame, bool keepPuppets);
int32_t BuildScoreSnapshots(ScoreFrameBuffer *fb);
void SaveCurrentFrame(ScoreFrameBuffer *fb);
void ClearCurrentChannels(ScoreFrameBuffer *fb);

ScoreMemberRef GetScorePaletteRef(ScoreFrameBuffer *fb, ScoreMemberRef *previous);
void SetScorePaletteRef(ScoreFrameBuffer *fb, ScoreMemberRef ref);
uint16_t GetScoreTempo(ScoreFrameBuffer *fb);
void SetScoreTempo(ScoreFrameBuffer *fb, uint16_t fps);
void PostScoreEvent(ScoreFrameBuffer *fb, int32_t code);

// Puppets. Sprite channel indexes are 0-based.
bool IsChannelPuppet(ScoreFrameBuffer *fb, int32_t index);
void SetChannelPuppet(ScoreFrameBuffer *fb, int32_t index, bool on);
void ClearChannelFieldMask(ScoreFrameBuffer *fb, int32_t index);
void MarkChannelFieldPuppet(ScoreFrameBuffer *fb, int32_t index, int32_t recordOffset, int32_t count);
void MarkChannelFlagPuppet(ScoreFrameBuffer *fb, int32_t index, int32_t recordOffset, uint8_t bits);
uint8_t GetSpecialPuppetMask(ScoreFrameBuffer *fb);
void SetSpecialPuppetBits(ScoreFrameBuffer *fb, uint8_t bits);
void ClearSpecialPuppetBits(ScoreFrameBuffer *fb, uint8_t bits);
void DropStaleFieldMasks(ScoreFrameBuffer *fb, int32_t frame);

// The backup owns copies of everything it holds (score list, snapshots,
// buffers); the recording unit restores or discards it.
ScoreFrameBuffer *SaveScoreFrameBufferState(ScoreFrameBuffer *fb);
void RestoreScoreFrameBufferState(ScoreFrameBuffer *fb, ScoreFrameBuffer *backup);
void DiscardScoreFrameBufferState(ScoreFrameBuffer *backup);

// Sizes the five buffers for the channel count, keeping what they hold (the
// header's channel count is not changed). 1/0.
int32_t SizeScoreBuffers(ScoreFrameBuffer *fb, int32_t channels);

// The frame buffer a score player plays; the player unit installs the lookup.
void SetPlayerScoreBufferLookup(ScoreFrameBuffer *(*lookup)(ScorePlayer *player)); // null: none
ScoreFrameBuffer *PlayerScoreBuffer(ScorePlayer *player);

ScoreRecordingState *GetScoreRecordingState(ScoreFrameBuffer *fb);
void *GetScoreEditSource(ScoreFrameBuffer *fb);
void SetScoreEditSource(ScoreFrameBuffer *fb, void *source);
