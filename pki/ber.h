// The toolkit's ASN.1 codec: a BER decoder and a DER encoder driven by
// templates, the canonical DER copy of received structures, element headers,
// the streaming decoder for messages, and UTCTime <-> seconds.
//
// A template is an array of rows. The first row describes the whole element;
// a constructed row that opens a level is followed by the rows of its
// members and a row of tag kBerEnd. A constructed row opens a level unless it
// has a hook or carries kBerWhole; other rows are leaves. A leaf with no
// decode hook stores the {pointer, length} of its whole encoding (a BerItem)
// in its slot, so that a caller can keep a sub-structure as DER.
//
// Slots: the caller's array of pointers to where each element goes; row slot
// index 0 means "no slot" (entry 0 is never used). A slot that holds
// kBerAbsent makes decoder and encoder skip its element.
//
// Results are 0 or a codec code: the header codes below, or the toolkit's
// low-level codes 518 (memory), 520 (bad template or value for encoding),
// 524 (bad encoding), 536 (caller's buffer too small), 537 (over 32767
// bytes). The codec keeps no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>

struct FileStreamCallbacks;

enum : int32_t {
    kBerBadLengthForm = 5, // header: a length form other than short, 80, 81, 82
    kBerInputShort = 6,    // header: the element runs past the input
    kBerNoRoom = 10,       // header output: the buffer is too small
};

// Special tags (low eight bits of a row) and row flags.
enum : uint32_t {
    kBerTagEncoded = 27, // encoder only: a piece already encoded, written unchanged
    kBerTagAny = 29,     // any element, taken whole
    kBerTagEnd = 30,     // end of the enclosing level's rows
    kBerOptional = 0x100,
    kBerRepeated = 0x200,  // SEQUENCE OF / SET OF: the row describes every member
    kBerStreaming = 0x400, // the value may arrive in pieces (a constructed string)
    kBerImplicit = 0x800,  // the row's tag replaces the underlying type's universal tag
    kBerSet = 0x1000,      // the underlying type is a SET: members sorted on output
    kBerHooked = 0x2000,   // contents go to the hook while they are read
    kBerWhole = 0x4000,    // a constructed leaf: kept whole, no member rows follow
};

// Deepest nesting of constructed elements the decoder follows; deeper input
// is refused as a bad encoding rather than risking the stack.
constexpr int kBerMaxDepth = 32;
// Longest structure the toolkit keeps or writes.
constexpr size_t kBerMaxEncoding = 32767;

struct BerItem {
    const uint8_t *data;
    size_t length;
};
struct BerBits {
    const uint8_t *data; // the bytes after the unused-bits count
    size_t length;
    uint32_t unusedBits;
};
// For the integer-into-buffer hook: right-aligned, zero-filled on the left.
struct BerIntBuffer {
    uint8_t *buffer;
    size_t size;
};

// What a decode hook receives. For a value handed over in pieces (streaming,
// or a constructed string) each call carries one piece; `piece` has
// kBerFirstPiece on the first and kBerLastPiece on the last (both when whole).
enum : uint32_t { kBerFirstPiece = 1, kBerLastPiece = 2 };
struct BerValue {
    uint8_t identifier; // first identifier octet as read
    const uint8_t *contents;
    size_t length;
    const uint8_t *element; // the whole encoding (null for a streamed piece)
    size_t elementLength;
    uint32_t piece;
};

// Encoders write through a sink: one operation, append.
struct BerSink {
    int32_t (*append)(BerSink *sink, const uint8_t *data, size_t length);
};

typedef int32_t (*BerDecodeHook)(void *slot, const BerValue *value);
// Writes the contents of `member` (0 unless the row is repeated); the encoder
// writes the header. kBerOmit leaves the element out; for a repeated row
// kBerNoMember ends the members. A tag-kBerTagAny row's hook writes the whole
// element.
typedef int32_t (*BerEncodeHook)(BerSink *out, const void *slot, uint32_t member);
enum : int32_t { kBerOmit = -1, kBerNoMember = -2 };

struct BerRow {
    uint32_t tagFlags;
    BerDecodeHook decode;
    BerEncodeHook encode;
    uint32_t slot;
};

extern uint8_t gBerAbsentMarker;
#define kBerAbsent (static_cast<void *>(&gBerAbsentMarker))

// Standard hooks. Slot types: unsigned integer, raw contents and object
// identifier BerItem; small and expected integer uint16_t; integer into a
// buffer BerIntBuffer; bit string BerBits; boolean int32_t; UTCTime uint32_t.
int32_t BerDecodeUnsigned(void *slot, const BerValue *value);
int32_t BerEncodeUnsigned(BerSink *out, const void *slot, uint32_t member);
int32_t BerDecodeSmallInt(void *slot, const BerValue *value);
int32_t BerEncodeSmallInt(BerSink *out, const void *slot, uint32_t member);
int32_t BerDecodeIntBuffer(void *slot, const BerValue *value);
int32_t BerDecodeExpectedInt(void *slot, const BerValue *value);
int32_t BerDecodeRaw(void *slot, const BerValue *value);
int32_t BerEncodeRaw(BerSink *out, const void *slot, uint32_t member);
int32_t BerDecodeBitString(void *slot, const BerValue *value);
int32_t BerEncodeBitString(BerSink *out, const void *slot, uint32_t member);
int32_t BerDecodeBoolean(void *slot, const BerValue *value);
int32_t BerEncodeBoolean(BerSink *out, const void *slot, uint32_t member);
int32_t BerDecodeUtcTime(void *slot, const BerValue *value);
int32_t BerEncodeUtcTime(BerSink *out, const void *slot, uint32_t member);
// Object identifiers are raw contents both ways.
#define BerDecodeOid BerDecodeRaw
#define BerEncodeOid BerEncodeRaw

// Decodes `data` as exactly one element described by the template. A failing
// decode leaves the slots partly filled.
int32_t BerDecode(const BerRow *rows, void *const *slots, const uint8_t *data, size_t length);
// Encodes the template's element from the slots in DER, through the sink.
int32_t BerEncode(const BerRow *rows, void *const *slots, BerSink *sink);
// The same into a block of its own (PkiAlloc) that replaces *der, whose old
// block is zeroed and freed; *der is left alone on failure.
int32_t BerEncodeReplacing(BerItem *der, const BerRow *rows, void *const *slots);
// The same, but only the element's contents reach the sink: for an encode
// hook that writes a member described by a template of its own.
int32_t BerEncodeContents(const BerRow *rows, void *const *slots, BerSink *sink);

// Decodes, then gives an owned copy in DER (PkiAlloc; free with
// PkiFreeZeroed): the input itself when it is DER already, else its DER
// re-encoding (definite lengths, SET members sorted, BIT STRING padding
// cleared). The slots are filled from the copy. 537 above 32767 bytes.
int32_t BerCanonicalCopy(BerItem *out, const BerRow *rows, void *const *slots, const uint8_t *data, size_t length);

// Element header of data[0 .. length). An indefinite length is followed to
// its end-of-contents octets to give the contents and total lengths.
struct BerHeader {
    const uint8_t *identifier;
    size_t identifierLength;
    size_t headerLength;
    const uint8_t *contents;
    size_t contentsLength;
    size_t totalLength;
    bool indefinite;
};
int32_t BerReadHeader(const uint8_t *data, size_t length, BerHeader *out);
// Writes identifier and length (shortest form), then the contents when given,
// into buffer[0 .. size); *written gets the byte count. kBerNoRoom when it
// does not fit, 520 for a contents length above 65535.
int32_t BerWriteHeader(uint8_t *buffer, size_t size, size_t *written, const uint8_t *identifier,
                       size_t identifierLength, size_t contentsLength, const uint8_t *contents);

// The three sinks. A piece list keeps each appended piece (at most 32767
// bytes each, else 537) as a BerItem pointing at the caller's bytes until the
// list is freed; the buffer sink copies into the caller's buffer (536 when it
// does not fit); the block sink copies the first append into one allocated
// block (520 on a second append).
struct BerPieceSink {
    BerSink sink;
    BerItem *pieces;
    uint32_t count;
    uint32_t capacity;
};
struct BerBufferSink {
    BerSink sink;
    uint8_t *buffer;
    size_t size;
    size_t used;
};
struct BerBlockSink {
    BerSink sink;
    uint8_t *block; // owned: free with PkiFreeZeroed
    size_t length;
};
void BerPieceSinkInit(BerPieceSink *s);
void BerPieceSinkFree(BerPieceSink *s);
void BerBufferSinkInit(BerBufferSink *s, uint8_t *buffer, size_t size);
void BerBlockSinkInit(BerBlockSink *s);

// UTCTime text (YYMMDDhhmm[ss](Z|+hhmm|-hhmm)) to seconds since 1970; 524
// for text that is malformed, out of range or outside 1970 to 2069.
int32_t BerUtcTimeToSeconds(const char *text, size_t length, uint32_t *seconds);
// Seconds to "YYMMDDhhmmssZ" (13 characters and a terminating zero); 520 for
// 2070 and later.
int32_t BerSecondsToUtcTime(uint32_t seconds, char text[14]);
// GeneralizedTime text as certificates carry it (YYYYMMDDhhmmssZ) to
// seconds since 1970; a time past what 32 bits count is taken as the last
// second they count. 524 for malformed text or a year before 1970.
int32_t BerGeneralizedTimeToSeconds(const char *text, size_t length, uint32_t *seconds);
// A validity or update time: UTCTime (tag 23) or GeneralizedTime (tag 24),
// for a row of tag kBerTagAny. The encoder writes UTCTime before 2050 and
// GeneralizedTime from then on, as certificates must.
int32_t BerDecodeCertificateTime(void *slot, const BerValue *value);
int32_t BerEncodeCertificateTime(BerSink *out, const void *slot, uint32_t member);

// Decodes one element read through the stream. Elements flagged kBerHooked
// or kBerStreaming hand their contents to their hooks in pieces as they
// arrive; every other element must fit the 32767-byte window.
int32_t BerDecodeStream(const BerRow *rows, void *const *slots, const FileStreamCallbacks *stream);
