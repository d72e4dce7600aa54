// The stored score: a record list whose item 0 is the frame data (a 20-byte
// header and delta-coded frame records), item 1 the sprite-span index and
// items 2.. the spans. This unit owns the header, the 48-byte channel records
// of the current layout, the delta decode and encode of frames, the loaders
// that convert every older layout to the current one, the score chunk's load
// and save, and member-reference remapping.
//
// All channel-buffer bytes are big-endian, in memory as in the file: a frame
// record copies them verbatim, so decode and encode never swap.
//
// Sprite spans live in items 1.. and are another unit's business; the calls
// this unit makes into it go through ScoreSpanHooks (all optional). Remap
// tables and cast link lists belong to the cast libraries; this unit reaches
// them through ScoreRemapProvider.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/memory.h"

struct ChunkFile;
struct EngineSession;
struct MovieRecord;
struct CastLib;
struct KvlStream;

// The score list handle (a record list, header size 12, flags -3).
typedef KvlHandle ScoreData;

enum : int32_t {
    kScoreHeaderSize = 20,
    kScoreVersion = 13,
    kScoreRecordSize = 48,           // channel record of the current layout
    kScoreSpecialChannels = 6,       // slots 0..5
    kScoreMaxChannels = 1000,        // sprite channels
    kScoreChannelSlots = 1006,       // slots of a full buffer
    kScoreFullBufferSize = 48288,    // 48 * 1006
    kScoreEncodeReserve = 72460,     // the encoder keeps this much free ahead
    kScoreSnapshotEntrySize = 48304, // frame, buffer, cursor, palette ref, tempo
    kScoreMaxSnapshots = 10,
    kScoreSnapshotMinFrames = 50,
    kScoreListFlags = -3,
    kScoreSpanIndexRoom = 512, // index entries NewScore makes room for

    kScoreOldVersionString = 65425, // -111's text
};

// Special channel slots and the byte offsets of their fields in a channel
// buffer (all big-endian).
enum : int32_t {
    kSlotFrameScript = 0,
    kSlotTempo = 1,
    kSlotTransition = 2,
    kSlotSound2 = 3,
    kSlotSound1 = 4,
    kSlotPalette = 5,

    kFrameScriptCast = 0,
    kFrameScriptMember = 2,
    kFrameScriptSpan = 4,
    kFrameScriptColour = 8,
    kTempoSpan = 48,
    kTempoValue = 52,
    kTempoCode = 54,
    kTempoColour = 55,
    kTransitionLow = 96,
    kTransitionHigh = 98,
    kTransitionSpan = 100,
    kTransitionColour = 104,
    kSound2Cast = 144,
    kSound2Member = 146,
    kSound2Span = 148,
    kSound2Colour = 152,
    kSound1Cast = 192,
    kSound1Member = 194,
    kSound1Span = 196,
    kSound1Colour = 200,
    kPaletteCast = 240,
    kPaletteMember = 242,
    kPaletteSpeed = 244,
    kPaletteFlags = 245,
    kPaletteFirst = 246,
    kPaletteLast = 247,
    kPaletteFrames = 248,
    kPaletteCycles = 250,
    kPaletteHold = 253,
    kPaletteSpan = 256,

    kFirstSpriteOffset = 288,
};

// Tempo codes of the tempo channel.
enum : int32_t {
    kTempoFps = -10,
    kTempoWaitSeconds = -9,
    kTempoWaitClick = -8,
    kTempoWaitSound2 = -2,
    kTempoWaitSound1 = -1,
    kTempoNone = 0,
};

// Field offsets inside a 48-byte sprite channel record.
enum : int32_t {
    kSpriteType = 0,
    kSpriteInk = 1, // bits 0-5 ink, bit 6 trails, bit 7 stretch
    kSpriteForeColor = 2,
    kSpriteBackColor = 3,
    kSpriteCast = 4,
    kSpriteMember = 6,
    kSpriteSpan = 8,
    kSpriteLocV = 12,
    kSpriteLocH = 14,
    kSpriteHeight = 16,
    kSpriteWidth = 18,
    kSpriteFlags = 20, // bits 0-3 scoreColor, 4 fore RGB, 5 back RGB, 6 editable, 7 moveable
    kSpriteBlend = 21, // stored inverted
    kSpriteLine = 22,  // bits 0-3 lineSize + 1, 4 ink option, 5 flipH, 6 flipV, 7 tweened
    kSpriteForeGreen = 24,
    kSpriteBackGreen = 25,
    kSpriteForeBlue = 26,
    kSpriteBackBlue = 27,
    kSpriteRotation = 28, // x 100, signed
    kSpriteSkew = 32,     // x 100, signed
};

// The 20-byte header at the start of the frame data.
struct ScoreHeader {
    uint32_t totalLength;  // frame data bytes including the header
    uint32_t headerLength; // 20
    uint32_t frameCount;
    uint16_t version;
    uint16_t recordSize;   // 48; 24 for versions 5..11, 20 for 1..4
    uint16_t slots;        // 1006
    uint16_t channelCount; // as stored; see ScoreHeaderChannels
};

// A movie-relative member reference {cast index, member}.
struct ScoreMemberRef {
    uint16_t cast;
    uint16_t member;
};

// One sprite channel record, field by field.
struct SpriteChannelRecord {
    uint8_t type, ink, foreColor, backColor;
    ScoreMemberRef member;
    uint32_t span;
    int16_t locV, locH, height, width;
    uint8_t flags, blend, line;
    uint8_t foreGreen, backGreen, foreBlue, backBlue;
    int32_t rotation, skew;
};

// ---- header -------------------------------------------------------------------------

// false when fewer than 20 bytes are given.
bool ReadScoreHeader(const uint8_t *bytes, size_t size, ScoreHeader *out);
void WriteScoreHeader(const ScoreHeader &header, uint8_t *bytes); // 20 bytes
// The sprite channel count the header stands for: the stored count from
// version 13, else 120 (versions 8..12) or 48 (7 and lower).
int32_t ScoreHeaderChannels(const ScoreHeader &header);
bool IsValidBareHeader(const ScoreHeader &header);
// 48 * (n + 6), with n = 0 counting as 1,000.
int32_t ChannelBufferSize(int32_t channels);

// ---- channel records ----------------------------------------------------------------

inline uint8_t *SpriteRecordAt(uint8_t *buffer, int32_t channel) { // channel from 1
    return buffer + kFirstSpriteOffset + kScoreRecordSize * (channel - 1);
}
void ReadSpriteRecord(const uint8_t *record, SpriteChannelRecord *out);
void WriteSpriteRecord(const SpriteChannelRecord &in, uint8_t *record); // bytes 23, 36-47 zero
ScoreMemberRef ReadMemberRef(const uint8_t *at);
void WriteMemberRef(uint8_t *at, ScoreMemberRef ref);

// ---- score list ---------------------------------------------------------------------

ScoreData NewScore(void);
// Makes a score list around frame data. With a handle, its bytes become item
// 0 and the handle is disposed -- on success only: when null is answered the
// caller still owns frameData. Without one, item 0 is empty frame data.
ScoreData NewScoreList(KvlHandle frameData);
// A 72,460-byte handle holding only a version-13 header.
KvlHandle NewScoreData(int32_t recordSize, int32_t channels);
// Item 0's bytes and length (bounded by the item and by the header's total).
// Null when the list has no frame data of at least 20 bytes.
uint8_t *ScoreFrameData(ScoreData score, uint32_t *length);
bool GetScoreHeader(ScoreData score, ScoreHeader *out);
int32_t TrimScoreFrames(ScoreData score);

// ---- frames -------------------------------------------------------------------------

enum : int32_t {
    kFrameDeltaOk = 0,
    kFrameDeltaDamaged = -120, // an entry runs past its record or the frame data
    kFrameDeltaEnd = 1,        // a zero length word: the frame walk ends here
};
// Applies the frame record at data[pos] to buffer (bufferSize bytes). The
// record is bounded by its own length and by dataEnd; entries reaching past
// the buffer are clipped to it. *next receives the position after the record.
// No buffer: nothing happens and *next = pos.
int32_t ApplyFrameDelta(const uint8_t *data, uint32_t pos, uint32_t dataEnd, uint8_t *buffer, uint32_t bufferSize,
                        uint32_t *next);
// Counts frame records from offset 20 to the end; -1 when a record is damaged
// (a length word of 0 ends the count).
int32_t CountScoreFrames(const uint8_t *data, uint32_t length);
// The sprite channels any entry touches: the largest offset + count, in
// whole slots, less the six special ones (never below 0).
int32_t ScoreUsedChannels(const uint8_t *data, uint32_t length);

// Appends the frame `current` as the difference from `previous` to output
// (a handle whose first *total bytes are frame data). previous is never changed;
// keepPrevious is kept for callers that ask for it. 1/0.
int32_t EncodeFrame(KvlHandle output, uint32_t *total, uint32_t *frameCount, const uint8_t *current, uint8_t *previous,
                    int32_t channels, bool keepPrevious);
// The plain word difference of `bytes` bytes (no span marking), for any layout.
int32_t EncodeFrameBytes(KvlHandle output, uint32_t *total, uint32_t *frameCount, const uint8_t *current,
                         const uint8_t *previous, uint32_t bytes);
// The tempo byte of the 24-byte layout as the current tempo code and value.
void ConvertOldTempo(int8_t t, int8_t *code, uint16_t *value);
// Cuts output to total and writes total, frame count and version. 1/0.
int32_t FinishScoreData(KvlHandle output, uint32_t total, uint32_t frameCount, uint16_t version);

// ---- remapping and links ------------------------------------------------------------

// A cast-number remap table of a cast library, as the cast unit gives it.
struct ScoreRemapTable {
    void *context;
    uint16_t defaultCast;
    uint16_t (*mapCast)(void *context, uint16_t cast);  // RemapRecordCastNumber's mapping
    void (*resolveEntry)(void *context, uint16_t cast); // ResolveRemapEntry; may be null
};

// How the score reaches the cast libraries; unset members mean "not there".
struct ScoreRemapProvider {
    // The cast library's remap table in the given mode (3 on load, 4 for
    // member maps and saves); false when there is none.
    bool (*getTable)(EngineSession *session, MovieRecord *movie, int32_t castLib, int32_t mode, ScoreRemapTable *out);
    void (*releaseTable)(ScoreRemapTable *table);
    // Enters cast index into the library's link list. 1/0.
    int32_t (*linkCastIndex)(CastLib *lib, uint16_t castIndex);
};
void SetScoreRemapProvider(const ScoreRemapProvider *provider); // null: none
const ScoreRemapProvider *GetScoreRemapProvider(void);

// Remaps one reference in place: a member's cast is mapped (the default
// clears the member); a zero member's cast becomes the default.
void RemapScoreRef(const ScoreRemapTable &table, uint8_t *ref);
void RemapChannelBufferRefs(uint8_t *buffer, const ScoreRemapTable &table, int32_t channels);
// New frame data with every frame re-encoded through the table; null on failure.
KvlHandle ReencodeScoreFrames(const uint8_t *frameData, uint32_t length, const ScoreRemapTable &table);
int32_t RemapScoreMemberRefs(ScoreData score, const ScoreRemapTable &table);
int32_t RegisterScoreCastLinks(ScoreData score, CastLib *lib);
int32_t RemapLoadedScore(ScoreData score, EngineSession *session, MovieRecord *movie, int32_t castLib);

// ---- sprite-span hooks --------------------------------------------------------------

// Calls into the sprite-span unit. Every member may be null (then the step
// is skipped, or answers as noted).
struct ScoreSpanHooks {
    void (*swapToFile)(ScoreData score);
    void (*swapFromFile)(ScoreData score);
    void (*prepareForSave)(ScoreData score);
    // After a layout conversion to version 13 (from version `fromVersion`). 1/0; null counts as 1.
    int32_t (*convertLayout)(ScoreData score, int32_t fromVersion);
    int32_t (*remapRefs)(ScoreData score, const ScoreRemapTable *table); // null counts as 1
    int32_t (*remapLoaded)(ScoreData score, const ScoreRemapTable *table, int32_t pass);
    int32_t (*registerLinks)(ScoreData score, CastLib *lib); // null counts as 1
    int32_t (*largestSpanEnd)(ScoreData score);              // null: 0
    int32_t (*spanCount)(ScoreData score);                   // null: 0
    // Enters one slot (0..1005) of a converted frame into the spans; current
    // and previous are the slot's 48 bytes in the current layout in this
    // frame and the one before (the span number is written into current, a
    // type-0 sprite's member cleared in both), behaviour the script
    // reference that goes with it or {0,0}. 1/0; null counts as 1.
    int32_t (*recordSlotIntoSpan)(ScoreData score, int32_t frame, int32_t slot, uint8_t *current, uint8_t *previous,
                                  ScoreMemberRef behaviour);
    int32_t (*closeOpenSpans)(ScoreData score, int32_t lastFrame); // null counts as 1
    // Start and end frame of span `span`; false when there is none.
    bool (*spanFrames)(ScoreData score, uint32_t span, int32_t *start, int32_t *end);
    // true when some span of sprite channel (0-based) covers the frame.
    bool (*channelSpanCovers)(ScoreData score, int32_t channel, int32_t frame);
};
void SetScoreSpanHooks(const ScoreSpanHooks *hooks); // null: none
const ScoreSpanHooks *GetScoreSpanHooks(void);

// ---- loading and saving -------------------------------------------------------------

// Converts a stored score body (file order) into a current-layout score list.
// The body handle is consumed in every case. Null with the session error set
// (-111 for versions 8..10, -120 for damage, -122 for memory).
// castLibGiven: member numbers of the oldest layout take cast -1 instead of 1.
ScoreData ConvertScoreData(EngineSession *session, KvlHandle body, bool castLibGiven, const char *movieName);
ScoreData LoadScoreChunk(EngineSession *session, ChunkFile *file, int32_t chunkId, MovieRecord *movie, bool remap,
                         int32_t castLib /* 0: none */);
// Writes the score body to stream (none: nothing written, 1). *outLength gets
// the body's length. The score is left as it was.
int32_t SaveScoreChunk(EngineSession *session, ScoreData score, KvlStream *stream, uint32_t *outLength,
                       MovieRecord *movie, bool remap, int32_t castLib);
// The stored body of a score as a new handle (file order); null on failure.
KvlHandle ScoreBodyToFile(ScoreData score);
