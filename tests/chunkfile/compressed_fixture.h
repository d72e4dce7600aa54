// Builds compressed containers (KBSM, KBSC) byte by byte for the tests, the
// fuzz seeds and the benchmark: the RIFX header, the header chunks with
// their base-128 lengths ("Fver", "Fcdr", QBMP, KBEI), a compressor list
// inflated by zlib, a map stored by any compressor of the list, chunks
// stored by zlib or as they are, and the inline block in chunk 2.
//
// Every field can be made to lie, so that the readers' checks can be shown
// to hold.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "zem/component/registry.h"

#include "chunk_fixture.h"

Bytes Varint(uint32_t v);
Bytes ZlibCompress(const Bytes &raw, int level = 6);
Bytes PatternBytes(size_t n, uint32_t seed);

// Compressors of the default list, by index.
enum : int32_t { kUseZlib = 0, kUseNull = 1, kUseFontmap = 2 };

struct ListedCompressor {
    ZemGuid format;
    const char *name;
};
std::vector<ListedCompressor> DefaultCompressorList(); // zlib, null, fontmap

struct CompressedChunkSpec {
    CompressedChunkSpec(int32_t i, uint32_t t, Bytes b, int32_t c = 0, bool in = false)
        : index(i), tag(t), body(std::move(b)), compressor(c), inlined(in) {}
    int32_t index;
    uint32_t tag;
    Bytes body; // the chunk's inflated bytes
    int32_t compressor = kUseZlib;
    bool inlined = false;     // also carried in the inline block
    int64_t storedLie = -1;   // stored size written to the map instead of the real one
    int64_t inflatedLie = -1; // inflated size written to the map instead of the real one
    int64_t offsetLie = -1;   // offset written to the map instead of the real one
    Bytes storedOverride;     // stored bytes written instead of the compressed body
};

struct CompressedSpec {
    bool bigEndian = false;
    uint32_t form = kFormKBSM;
    uint32_t version = 1300;
    std::vector<ListedCompressor> compressors = DefaultCompressorList();
    std::vector<CompressedChunkSpec> chunks;
    uint32_t mapCount = 1;
    int64_t highest = -1; // -1: the highest index used
    int32_t mapCompressor = kUseZlib;
    int32_t inlineCompressor = kUseZlib;
    Bytes kbeiBody;                          // KBEI's body (empty: length 0)
    std::function<void(Bytes &)> editMap;    // changes the inflated map before it is stored
    std::function<void(Bytes &)> editList;   // changes the inflated compressor list
    std::function<void(Bytes &)> editFver;   // changes the Fver body
    std::function<void(Bytes &)> editInline; // changes the inflated inline block
    int64_t mapInflatedLie = -1;
    int64_t headerLengthLie = -1;
};

struct BuiltCompressed {
    Bytes bytes;
    size_t qbmpBody = 0; // offset of QBMP's body
    size_t dataBase = 0;
    Bytes map;  // the inflated map as stored
    Bytes list; // the inflated compressor list as stored
};

BuiltCompressed BuildCompressed(const CompressedSpec &spec);

// The same chunks (index >= 3, in index order) as a plain container.
BuiltContainer PlainTwin(const CompressedSpec &spec);
