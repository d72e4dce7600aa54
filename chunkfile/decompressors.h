// The decompressor interfaces, and the engine's three built-in decompressors
// as two component classes of the in-library registry:
//   - the first class offers fontmap (tagged, kind 1), which turns the few
//     bytes stored for a font-map chunk into the engine's default font-map
//     text, and null (kind 0) for chunks stored as they are, with a seek;
//   - the second class offers ziplib (kind 0) for zlib streams, over the
//     system's zlib.
// Every decompressor runs the same protocol: begin, step until the step
// answers kZemDecompressDone, then finish (or abort to give up).
#pragma once

#include <cstdint>

#include "core/base/component_objects.h"

enum : uint32_t {
    kZemDecompressDone = 0x8004044Cu, // the step finished the data
    kZemNoResource = 0x80040008u,
};

extern const ZemGuid kDecompressorInterface;       // kind 0 {ACB3CCAC-0005-2954-0000-080007377A34}
extern const ZemGuid kTaggedDecompressorInterface; // kind 1 {ACB3CD28-0005-4666-0000-080007377A34}
extern const ZemGuid kOpaqueDecompressorInterface; // kind 2 {ACB3CCF3-0005-39F3-0000-080007377A34}
extern const ZemGuid kDecompressorSeekInterface;   // {BFB67FD0-C6F6-11D4-8910-0090277204FA}
extern const ZemGuid kRegistrationInterface;       // {AC3E7803-0002-8FE5-0000-080007160DC3}
extern const ZemGuid kFontmapNullClass;            // {5675A8E0-23ED-11D2-8FB7-006097414E5C}
extern const ZemGuid kZiplibClass;                 // {AC8EF885-000D-E676-0000-08000781D7C0}
extern const ZemGuid kZlibFormat;                  // {AC99E904-0070-0B36-0000-080007377A34}
extern const ZemGuid kNullFormat;                  // {AC99982E-005D-0D50-0000-080007377A34}
extern const ZemGuid kFontmapFormat;               // {8A4679A1-3720-11D0-9223-00A0C90868B1}

// An interface object of a decompressor: {method table, owner, count}.
struct ZemDecompressor {
    const void *methods;
    void *owner;
    uint32_t refCount;
};

// Kind 0.
struct ZemDecompressorMethods {
    uint32_t (*queryInterface)(ZemDecompressor *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemDecompressor *self);
    uint32_t (*release)(ZemDecompressor *self);
    uint32_t (*begin)(ZemDecompressor *self, ZemStream *input, const ZemGuid *format, ZemStream *output);
    uint32_t (*step)(ZemDecompressor *self, ZemStream *input, ZemStream *output);
    uint32_t (*finish)(ZemDecompressor *self, ZemStream *input, ZemStream *output);
    uint32_t (*abort)(ZemDecompressor *self);
};

// Kind 1: begin also gets the chunk's tag; the other slots are kind 0's.
struct ZemTaggedDecompressorMethods {
    uint32_t (*queryInterface)(ZemDecompressor *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemDecompressor *self);
    uint32_t (*release)(ZemDecompressor *self);
    uint32_t (*begin)(ZemDecompressor *self, ZemStream *input, const ZemGuid *format, uint32_t tag, ZemStream *output);
    uint32_t (*step)(ZemDecompressor *self, ZemStream *input, ZemStream *output);
    uint32_t (*finish)(ZemDecompressor *self, ZemStream *input, ZemStream *output);
    uint32_t (*abort)(ZemDecompressor *self);
};

// Moves a running decompression to an output position; *remainder is what
// the caller must still skip by reading.
struct ZemDecompressorSeekMethods {
    uint32_t (*queryInterface)(ZemDecompressor *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemDecompressor *self);
    uint32_t (*release)(ZemDecompressor *self);
    uint32_t (*seek)(ZemDecompressor *self, ZemStream *input, ZemStream *output, uint32_t position,
                     uint32_t *remainder);
};

// An output stream that lends its own memory: a decompressor may inflate
// straight into it rather than into a window of its own that it then writes
// out. The container's chunk outputs answer it (query with the interface id;
// the object holds a reference to its stream); other streams do not, and
// their decompressors write as before. Engine-internal: an Annex never sees it.
extern const ZemGuid kOutputRoomInterface;

struct ZemOutputRoom;
struct ZemOutputRoomMethods {
    uint32_t (*queryInterface)(ZemOutputRoom *self, const ZemGuid *iid, void **out);
    uint32_t (*addRef)(ZemOutputRoom *self);
    uint32_t (*release)(ZemOutputRoom *self);
    // Room at the write position: *size bytes (at least `want` when the
    // stream may hold that many more, else what it may still hold); null with
    // *size 0 when it may hold no more or memory ran out, and then the
    // decompressor writes through the stream so that the stream answers why.
    uint8_t *(*room)(ZemOutputRoom *self, uint32_t want, uint32_t *size);
    // The first `count` bytes of the room just given were written.
    void (*commit)(ZemOutputRoom *self, uint32_t count);
};

struct ZemOutputRoom {
    const ZemOutputRoomMethods *methods;
    void *owner;
    uint32_t refCount;
};

// The slices ziplib feeds zlib for a stored stream of `inputSize` bytes:
// its input buffer holds the stream whole up to 256 KiB (7,168 bytes at
// least), and its output window four times that, from 9,216 bytes up to
// 256 KiB. Inflating in small slices ends every slice on zlib's slow path;
// a window near the chunk's size does not. An output that lends its memory
// is inflated into straight, in slices as large as its room.
uint32_t ZiplibInputBytes(uint32_t inputSize);
uint32_t ZiplibWindowBytes(uint32_t inputSize);

// Writes the registry entries of both classes.
uint32_t RegisterBuiltinDecompressors(void);
// Interface objects of the two classes alive now; the module may unload at 0.
int32_t BuiltinDecompressorObjectsAlive(void);
uint32_t BuiltinDecompressorsCanUnload(void); // 0, or kZemInUse

// Data resource of the default font-map text that fontmap writes.
enum : uint32_t { kDefaultFontMapResource = 505 };
