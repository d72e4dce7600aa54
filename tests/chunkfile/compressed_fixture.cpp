/*
 * Builds a compressed container image in memory from a spec, and a plain container with the same
 * chunks to compare it with. BuildCompressed works from the inside out: the inline block, the data
 * area, the map that describes it, the compressor list, and then the joined file with its length
 * filled in. Offsets in the map count from the start of the data area, which the result gives as
 * dataBase. The spec's edit functions change a piece before it is compressed or measured, while
 * its lies replace single numbers and leave the stored bytes as they are.
 */
#include "compressed_fixture.h"

#include <algorithm>
#include <zlib.h>

#include "chunkfile/compressed.h"

#include "tests/support/varint_writer.h"

Bytes Varint(uint32_t v) {
    Bytes out;
    AppendVarint(out, v);
    return out;
}

Bytes ZlibCompress(const Bytes &raw, int level) {
    // compressBound gives the largest size the result can have; compress2 puts the real size in
    // its place, and the vector is cut to that.
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    Bytes out(size);
    compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), level);
    out.resize(size);
    return out;
}

Bytes PatternBytes(size_t n, uint32_t seed) {
    // Text-like bytes that compress, but not to nothing.
    Bytes out(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        // Unsigned arithmetic wraps, so a seed gives the same bytes on every run. The byte is
        // picked from bit 16 up because the low bits of such a generator repeat after a short
        // period. The text has 18 characters, so its closing zero is never picked.
        x = x * 1103515245u + 12345u;
        out[i] = static_cast<uint8_t>("abcdefgh ijklmnop\n"[(x >> 16) % 18]);
    }
    return out;
}

std::vector<ListedCompressor> DefaultCompressorList() {
    return {{kZlibFormat, "zlib"}, {kNullFormat, "null"}, {kFontmapFormat, "fontmap"}};
}

namespace {

void Append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

void AppendWord(Bytes &b, uint32_t v, bool be) {
    size_t at = b.size();
    b.resize(at + 4);
    Put32(b, at, v, be);
}

// The length is a varint here, not the four bytes of the plain container, and no pad byte follows
// an odd body.
void HeaderChunk(Bytes &b, uint32_t tag, const Bytes &body, bool be) {
    AppendWord(b, tag, be);
    Append(b, Varint(static_cast<uint32_t>(body.size())));
    Append(b, body);
}

// Whatever is not kUseZlib is stored unchanged.
Bytes Store(const Bytes &raw, int32_t compressor) {
    if (compressor == kUseZlib) return ZlibCompress(raw);
    return raw;
}

} // namespace

BuiltCompressed BuildCompressed(const CompressedSpec &spec) {
    const bool be = spec.bigEndian;
    BuiltCompressed out;

    // The inline block: {index, inflated bytes} for every inlined chunk.
    Bytes inlineBlock;
    for (const CompressedChunkSpec &c : spec.chunks) {
        if (!c.inlined) continue;
        // No length is written between index and body; the inflated size stands in the chunk's map
        // entry.
        Append(inlineBlock, Varint(static_cast<uint32_t>(c.index)));
        Append(inlineBlock, c.body);
    }
    if (spec.editInline) spec.editInline(inlineBlock);

    // The data area: the inline block as chunk 2, then every chunk.
    struct Placed {
        int32_t index;
        uint32_t tag;
        uint32_t offset;
        uint32_t stored;
        uint32_t inflated;
        int32_t compressor;
    };
    std::vector<Placed> placed;
    Bytes data;
    {
        Bytes stored = Store(inlineBlock, spec.inlineCompressor);
        // The inline block gets its entry even when no chunk is inlined, and it sits at offset 0.
        placed.push_back({2, FourCC('I', 'L', 'S', ' '), 0, static_cast<uint32_t>(stored.size()),
                          static_cast<uint32_t>(inlineBlock.size()), spec.inlineCompressor});
        Append(data, stored);
    }
    // Inlined chunks are placed here too, so they have a map entry and stored bytes of their own
    // besides their copy in the inline block.
    for (const CompressedChunkSpec &c : spec.chunks) {
        Bytes stored;
        // An override that is not empty wins over the compressor.
        if (!c.storedOverride.empty()) stored = c.storedOverride;
        else if (c.compressor == kUseFontmap) {
            // Only the body's length is stored, low byte first whatever the file's byte order: 300
            // becomes 2C 01 00 00.
            stored.resize(4);
            uint32_t n = static_cast<uint32_t>(c.body.size());
            for (int k = 0; k < 4; ++k) stored[k] = static_cast<uint8_t>(n >> (8 * k));
        } else stored = Store(c.body, c.compressor);
        Placed p{c.index,
                 c.tag,
                 static_cast<uint32_t>(data.size()),
                 static_cast<uint32_t>(stored.size()),
                 static_cast<uint32_t>(c.body.size()),
                 c.compressor};
        // A negative value means no lie. The offsets of later chunks come from the real data size,
        // so a lie affects only its own entry.
        if (c.storedLie >= 0) p.stored = static_cast<uint32_t>(c.storedLie);
        if (c.inflatedLie >= 0) p.inflated = static_cast<uint32_t>(c.inflatedLie);
        if (c.offsetLie >= 0) p.offset = static_cast<uint32_t>(c.offsetLie);
        placed.push_back(p);
        Append(data, stored);
    }

    // The map.
    int64_t highest = spec.highest;
    // Without a given value the largest index placed is used, which is at least 2 because of the
    // inline block.
    if (highest < 0)
        for (const Placed &p : placed) highest = std::max<int64_t>(highest, p.index);
    Bytes map;
    Append(map, Varint(spec.mapCount));
    Append(map, Varint(static_cast<uint32_t>(highest)));
    Append(map, Varint(static_cast<uint32_t>(placed.size())));
    for (const Placed &p : placed) {
        Append(map, Varint(static_cast<uint32_t>(p.index)));
        Append(map, Varint(p.offset));
        Append(map, Varint(p.stored));
        Append(map, Varint(p.inflated));
        Append(map, Varint(static_cast<uint32_t>(p.compressor)));
        // The tag is the only field of the entry with a fixed size and a byte order.
        AppendWord(map, p.tag, be);
    }
    if (spec.editMap) spec.editMap(map);
    out.map = map;

    // The compressor list: ids in the file's order field by field.
    Bytes list(2);
    Put16(list, 0, static_cast<uint16_t>(spec.compressors.size()), be);
    for (const ListedCompressor &c : spec.compressors) {
        Bytes id(c.format.bytes, c.format.bytes + 16);
        // A little-endian file has bytes 0 to 3 reversed and the pairs 4-5 and 6-7 swapped, while
        // 8 to 15 stay: 01 02 03 04 05 06 07 08 becomes 04 03 02 01 06 05 08 07.
        if (!be) {
            std::swap(id[0], id[3]);
            std::swap(id[1], id[2]);
            std::swap(id[4], id[5]);
            std::swap(id[6], id[7]);
        }
        Append(list, id);
    }
    // The names follow after all the ids, in the same order, each ended by a zero byte.
    for (const ListedCompressor &c : spec.compressors) {
        Append(list, Text(c.name));
        list.push_back(0);
    }
    if (spec.editList) spec.editList(list);
    out.list = list;

    Bytes fver = Varint(spec.version);
    // The fields build up with the version: 1024 has none of these, 1100 has the two varints, and
    // 1281 has the text as well.
    if (spec.version > 1024) {
        Append(fver, Varint(7));
        Append(fver, Varint(300));
    }
    if (spec.version >= 1281) {
        fver.push_back(3);
        Append(fver, Text("abc"));
    }
    if (spec.editFver) spec.editFver(fver);

    Bytes &b = out.bytes;
    AppendWord(b, kTagRIFX, be);
    // Holds the place of the length, which is written at the end.
    AppendWord(b, 0, be);
    AppendWord(b, spec.form, be);
    HeaderChunk(b, kTagFver, fver, be);
    HeaderChunk(b, kTagFcdr, ZlibCompress(list), be);
    Bytes qbmp = Varint(static_cast<uint32_t>(spec.mapCompressor));
    Append(qbmp, Varint(spec.mapInflatedLie >= 0 ? static_cast<uint32_t>(spec.mapInflatedLie)
                                                 : static_cast<uint32_t>(map.size())));
    // Measured before the map is added, so that qbmpBody points past the two varints to the first
    // stored byte of the map.
    size_t varints = qbmp.size();
    Append(qbmp, Store(map, spec.mapCompressor));
    AppendWord(b, kTagQBMP, be);
    Append(b, Varint(static_cast<uint32_t>(qbmp.size())));
    out.qbmpBody = b.size() + varints;
    Append(b, qbmp);
    HeaderChunk(b, kTagKBEI, spec.kbeiBody, be);
    out.dataBase = b.size();
    Append(b, data);
    uint32_t length = static_cast<uint32_t>(b.size() - 8);
    if (spec.headerLengthLie >= 0) length = static_cast<uint32_t>(spec.headerLengthLie);
    Put32(b, 4, length, be);
    return out;
}

BuiltContainer PlainTwin(const CompressedSpec &spec) {
    std::vector<CompressedChunkSpec> sorted = spec.chunks;
    // BuildContainer numbers its chunks from 3 in the order given. Sorted by index, they keep
    // their numbers in the twin as long as the spec's indexes run from 3 without gaps.
    std::sort(sorted.begin(), sorted.end(),
              [](const CompressedChunkSpec &a, const CompressedChunkSpec &b) { return a.index < b.index; });
    std::vector<FixtureChunk> chunks;
    for (const CompressedChunkSpec &c : sorted) chunks.push_back({c.tag, c.body});
    return BuildContainer(spec.bigEndian, chunks, 1850, 2, kFormTQ93);
}
