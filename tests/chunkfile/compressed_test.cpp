// The compressed container reader: round trips against plain twins, the
// version table, varints, malformed files, decompressor choice, the missing
// decompressor, progressive opening and the zlib exports.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/compressed.h"
#include "chunkfile/decompressors.h"
#include "chunkfile/result_codes.h"
#include "core/base/session_errors.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "compressed_fixture.h"
#include "platform/resources.h"
#include "platform/ui.h"
#include "snvapi.h"

// Outside a player the built-in decompressors are registered once for the
// whole test program, and the default decompressor is found as a first
// session open would.

namespace {
class DecompressorEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (DefaultCompressedDecompressor() != nullptr) return;
        RegisterBuiltinDecompressors();
        FindDefaultCompressedDecompressor();
    }
};
const auto *gDecompressorEnvironment = ::testing::AddGlobalTestEnvironment(new DecompressorEnvironment);
} // namespace

namespace {

ChunkFile *OpenBytes(const Bytes &bytes, int32_t *result, EngineSession *es, const char *name = "c.kbsm") {
    std::string path = TempPath(name);
    WriteFileBytes(path, bytes);
    FileSpec spec = LocalSpec(path);
    ChunkFile *f = ChunkFileOpen(es, 0, 0);
    *result = ChunkFileAttach(f, &spec, 0, 0);
    return f;
}

Bytes SequentialRead(ChunkFile *f, int32_t index, uint32_t piece) {
    Bytes out;
    if (ChunkReadBegin(f, index) != 0) return out;
    std::vector<uint8_t> buf(piece);
    for (;;) {
        uint32_t n = piece;
        if (ChunkReadBytes(f, buf.data(), &n) != 0 || n == 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    ChunkReadEnd(f);
    return out;
}

// Chunks of every kind of storage: zlib, null (more than one copy buffer),
// inline (the configuration and another), empty, and one of 100,000 bytes.
CompressedSpec MixedSpec(bool bigEndian, uint32_t form) {
    CompressedSpec s;
    s.bigEndian = bigEndian;
    s.form = form;
    s.chunks = {
        {3, FourCC('S', 'N', 'C', 'F'), PatternBytes(90, 1), kUseZlib, true},
        {4, FourCC('K', 'E', 'Y', '*'), PatternBytes(200, 2), kUseNull, true},
        {5, FourCC('B', 'I', 'T', 'D'), PatternBytes(5000, 3), kUseZlib},
        {6, FourCC('s', 'n', 'd', ' '), PatternBytes(40000, 4), kUseNull},
        {7, FourCC('S', 'T', 'X', 'T'), Bytes{}, kUseZlib},
        {8, FourCC('B', 'I', 'T', 'D'), PatternBytes(100000, 5), kUseZlib},
        {9, FourCC('P', 'I', 'C', 'T'), PatternBytes(1, 6), kUseNull},
    };
    return s;
}

TEST(Compressed, VarintTable) {
    struct Row {
        Bytes bytes;
        int32_t available;
        uint32_t value;
        int32_t remaining; // negative: malformed
    } rows[] = {
        {{0x81, 0x00}, 2, 128, 0},
        {{0x7F}, 1, 127, 0},
        {{0x7F, 0x55}, 2, 127, 1},
        {{0x80}, 1, 0, -1},
        {{}, 0, 0, -1},
        {{0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, 5, 0xFFFFFFFFu, 0},
        {{0x90, 0x80, 0x80, 0x80, 0x00}, 5, 0, -1}, // does not fit 32 bits
    };
    for (const Row &row : rows) {
        int32_t remaining = 0;
        const uint8_t *next = nullptr;
        uint32_t v = ReadVarint(row.bytes.data(), &next, row.available, &remaining);
        if (row.remaining < 0) {
            EXPECT_LT(remaining, 0);
        } else {
            EXPECT_EQ(v, row.value);
            EXPECT_EQ(remaining, row.remaining);
            EXPECT_EQ(next, row.bytes.data() + (row.available - row.remaining));
        }
    }
    // The builder's encoding reads back.
    for (uint32_t v : {0u, 1u, 127u, 128u, 16383u, 16384u, 0x0FFFFFFFu, 0xFFFFFFFFu}) {
        Bytes b = Varint(v);
        int32_t remaining = 0;
        EXPECT_EQ(ReadVarint(b.data(), nullptr, static_cast<int32_t>(b.size()), &remaining), v);
        EXPECT_EQ(remaining, 0);
    }
}

TEST(Compressed, EveryChunkReadsLikeItsPlainTwin) {
    for (bool be : {false, true}) {
        for (uint32_t form : {kFormKBSM, kFormKBSC}) {
            SCOPED_TRACE(std::string(be ? "big" : "little") + (form == kFormKBSM ? " movie" : " cast"));
            LoadSession s;
            CompressedSpec spec = MixedSpec(be, form);
            int32_t r = 0;
            ChunkFile *c = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
            ASSERT_EQ(r, 0);
            ChunkFile *p = OpenBytes(PlainTwin(spec).bytes, &r, &s.es, "twin.dir");
            ASSERT_EQ(r, 0);
            EXPECT_EQ(ChunkFileSwapFlag(c), be ? 1 : 0);
            EXPECT_EQ(CompressorCount(c), 3);
            for (const CompressedChunkSpec &ch : spec.chunks) {
                SCOPED_TRACE(ch.index);
                Bytes plain = ReadWhole(p, ch.index);
                ASSERT_EQ(plain, ch.body);
                uint32_t tag = 0, size = 0;
                EXPECT_EQ(GetChunkTagAndSize(c, ch.index, &tag, &size), 0);
                EXPECT_EQ(tag, ch.tag);
                EXPECT_EQ(size, ch.body.size());
                EXPECT_EQ(ReadWhole(c, ch.index), plain);
                EXPECT_EQ(SequentialRead(c, ch.index, 777), plain);
                EXPECT_EQ(SequentialRead(c, ch.index, 65536), plain);
                // Backward: read on, seek back near the start, read the rest.
                if (plain.size() > 3000) {
                    ASSERT_EQ(ChunkReadBegin(c, ch.index), 0);
                    Bytes got(3000);
                    uint32_t n = 3000;
                    ASSERT_EQ(ChunkReadBytes(c, got.data(), &n), 0);
                    EXPECT_EQ(n, 3000u);
                    ASSERT_EQ(ChunkReadSeek(c, 100), 0);
                    EXPECT_EQ(ChunkReadPos(c), 100u);
                    Bytes rest(plain.size() - 100 + 10);
                    uint32_t total = 0;
                    for (;;) {
                        uint32_t m = static_cast<uint32_t>(rest.size() - total);
                        if (m == 0 || ChunkReadBytes(c, rest.data() + total, &m) != 0 || m == 0) break;
                        total += m;
                    }
                    EXPECT_EQ(total, plain.size() - 100);
                    EXPECT_TRUE(std::equal(plain.begin() + 100, plain.end(), rest.begin()));
                    // Forward again from the middle.
                    ASSERT_EQ(ChunkReadSeek(c, 2500), 0);
                    n = 10;
                    ASSERT_EQ(ChunkReadBytes(c, got.data(), &n), 0);
                    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, plain.begin() + 2500));
                    ChunkReadEnd(c);
                }
            }
            CloseContainer(c);
            CloseContainer(p);
        }
    }
}

TEST(Compressed, InlineCopiesAreUsedOnceExceptTheConfiguration) {
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSM);
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(InlineChunkCount(f), 2);
    ASSERT_NE(InlineChunkData(f, 3), nullptr);
    ASSERT_NE(InlineChunkData(f, 4), nullptr);
    EXPECT_EQ(InlineChunkData(f, 5), nullptr);
    EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body);
    EXPECT_EQ(InlineChunkData(f, 4), nullptr);
    // From the data area now, the same bytes.
    EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body);
    EXPECT_EQ(ReadWhole(f, 3), spec.chunks[0].body);
    EXPECT_NE(InlineChunkData(f, 3), nullptr);
    // The fixed entries describe the map, not the inline block.
    uint32_t tag = 0, size = 0;
    EXPECT_EQ(GetChunkTagAndSize(f, 2, &tag, &size), 0);
    EXPECT_EQ(tag, kTagMmap);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GetChunkTagAndSize(f, 1, &tag, &size), 0);
    EXPECT_EQ(tag, kTagImap);
    CloseContainer(f);
}

TEST(Compressed, VersionTable) {
    struct Row {
        uint32_t version;
        int32_t expected;
    } rows[] = {{767, 207}, {768, 0}, {1024, 0}, {1025, 0}, {1281, 0}, {1300, 0}, {1535, 0}, {1536, 211}, {0x700, 211}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.version);
        LoadSession s;
        CompressedSpec spec = MixedSpec(false, kFormKBSM);
        spec.version = row.version;
        int32_t r = 0;
        ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
        EXPECT_EQ(r, row.expected);
        if (r == 0) {
            EXPECT_EQ(ReadWhole(f, 5), spec.chunks[2].body);
        }
        CloseContainer(f);
    }
}

// One row per way of lying; each answers its result code on open or on
// reading the chunk named.
TEST(Compressed, MalformedFilesGiveTheirResultCodes) {
    struct Row {
        const char *name;
        std::function<void(CompressedSpec &)> edit;
        int32_t open;
        int32_t chunk; // index read after a good open, -1 none
        int32_t read;  // result of that read (or the remembered component result)
        uint32_t zem;  // when non-zero: read gives the ring code of this component result
    };
    const Row rows[] = {
        {"map index equal to the slot count",
         [](CompressedSpec &s) {
             s.highest = 9;
             s.chunks[6].index = 10;
         },
         208, -1, 0, 0},
        {"one byte left over in the map", [](CompressedSpec &s) { s.editMap = [](Bytes &m) { m.push_back(0); }; }, 208,
         -1, 0, 0},
        {"map cut short", [](CompressedSpec &s) { s.editMap = [](Bytes &m) { m.resize(m.size() - 2); }; }, 208, -1, 0,
         0},
        {"map count 0", [](CompressedSpec &s) { s.mapCount = 0; }, 207, -1, 0, 0},
        {"map stored by no such compressor", [](CompressedSpec &s) { s.mapCompressor = 7; }, 208, -1, 0, 0},
        {"map inflated size lies bigger", [](CompressedSpec &s) { s.mapInflatedLie = 100000; }, 208, -1, 0, 0},
        {"map inflated size 0", [](CompressedSpec &s) { s.mapInflatedLie = 0; }, 208, -1, 0, 0},
        {"map inflated size lies smaller", [](CompressedSpec &s) { s.mapInflatedLie = 5; }, 210, -1, 0, 0},
        // A few bytes may not make the reader allocate gigabytes of map slots.
        {"map slots beyond what the file's size accounts for", [](CompressedSpec &s) { s.highest = 0x7FFFFFF0; }, 209,
         -1, 0, 0},
        {"empty inline block",
         [](CompressedSpec &s) {
             for (auto &c : s.chunks) c.inlined = false;
         },
         208, -1, 0, 0},
        {"bytes left after the inline block",
         [](CompressedSpec &s) { s.editInline = [](Bytes &b) { b.push_back(0x7F); }; }, 208, -1, 0, 0},
        {"inline chunk longer than the block",
         [](CompressedSpec &s) { s.editInline = [](Bytes &b) { b.resize(b.size() - 1); }; }, 208, -1, 0, 0},
        {"file shorter than its header says", [](CompressedSpec &s) { s.headerLengthLie = 10000000; }, 208, -1, 0, 0},
        {"compressor list count too big",
         [](CompressedSpec &s) {
             s.editList = [](Bytes &l) {
                 l[0] = 0x40;
                 l[1] = 0x40;
             };
         },
         -80, -1, 0, 0},
        {"Fver version varint runs out", [](CompressedSpec &s) { s.editFver = [](Bytes &b) { b = {0x8A}; }; }, 208, -1,
         0, 0},
        {"Fver counted bytes past the chunk",
         [](CompressedSpec &s) { s.editFver = [](Bytes &b) { b.resize(b.size() - 2); }; }, 208, -1, 0, 0},
        {"KBEI with a body", [](CompressedSpec &s) { s.kbeiBody = PatternBytes(33, 9); }, 0, 8, 0, 0},
        {"stored size lies past the file", [](CompressedSpec &s) { s.chunks[5].storedLie = 50000000; }, 0, 8, 208, 0},
        {"stored size cuts the zlib stream", [](CompressedSpec &s) { s.chunks[5].storedLie = 100; }, 0, 8, 0,
         static_cast<uint32_t>(Z_BUF_ERROR)},
        {"inflated size lies bigger", [](CompressedSpec &s) { s.chunks[2].inflatedLie = 5001; }, 0, 5, 208, 0},
        {"inflated size lies smaller", [](CompressedSpec &s) { s.chunks[2].inflatedLie = 4999; }, 0, 5, 210, 0},
        {"inflated size beyond any compression", [](CompressedSpec &s) { s.chunks[8 - 3].inflatedLie = 0x7FFFFFFF; }, 0,
         8, 208, 0},
        {"corrupt zlib stream", [](CompressedSpec &s) { s.chunks[2].storedOverride = Bytes(300, 0x55); }, 0, 5, 0,
         static_cast<uint32_t>(Z_DATA_ERROR)},
        // Found by the fuzzer: a zlib header that asks for a preset dictionary.
        {"zlib stream needing a dictionary",
         [](CompressedSpec &s) { s.chunks[2].storedOverride = {0x78, 0xBB, 0, 0, 0, 1, 0x55, 0x55}; }, 0, 5, 0,
         static_cast<uint32_t>(Z_DATA_ERROR)},
        {"null chunk stored short", [](CompressedSpec &s) { s.chunks[3].storedLie = 39999; }, 0, 6, 208, 0},
        {"chunk of no such compressor", [](CompressedSpec &s) { s.chunks[2].compressor = 9; }, 0, 5, 208, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LoadSession s;
        CompressedSpec spec = MixedSpec(row.name[0] == 'F', kFormKBSM);
        row.edit(spec);
        int32_t r = 0;
        size_t blocks = KvlBlocksInUse();
        ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
        EXPECT_EQ(r, row.open);
        if (r == 0 && row.chunk >= 0) {
            KvlHandle h = ReadChunk(f, row.chunk);
            int32_t got = ChunkFileGetResult(f);
            if (row.zem != 0) {
                EXPECT_EQ(ZemResultOfChunkError(got), row.zem) << got;
            } else {
                EXPECT_EQ(got, row.read);
            }
            EXPECT_EQ(h == nullptr, got != 0);
            KvlDisposeHandle(h);
            // The sequential read fails the same way, never with more bytes than the chunk.
            if (ChunkReadBegin(f, row.chunk) == 0) {
                Bytes buf(4096);
                uint32_t total = 0;
                for (int k = 0; k < 1000; ++k) {
                    uint32_t n = 4096;
                    if (ChunkReadBytes(f, buf.data(), &n) != 0 || n == 0) break;
                    total += n;
                }
                EXPECT_LE(total, GetChunkSize(f, row.chunk));
                ChunkReadEnd(f);
            }
        }
        CloseContainer(f);
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
}

// Files that claim more than their stored bytes seem to allow, yet are
// sound: each opens, and what is wrong in it shows only when that chunk is
// read. The reads run under a memory budget far below the claims, so a
// reader that allocated what the map says instead of what the decompressor
// makes would answer 209.
TEST(Compressed, LargeAndSparseClaimsOpen) {
    // Without the default font map text in the resources the font map
    // decompressor fails when it runs, which still shows that it was run.
    size_t fontSize = 0;
    const uint8_t *fontText = KvlDataResource(kDefaultFontMapResource, &fontSize);
    Bytes longFontMap = fontText ? Bytes(fontText, fontText + fontSize) : Bytes{};
    longFontMap.resize(200000, ' ');
    constexpr int32_t kFontMapRead = 1; // 0 with the text, else the remembered resource failure
    Bytes far = PatternBytes(700, 41);

    // Every entry of this map takes nine bytes: one-byte numbers and a tag.
    CompressedSpec tiny;
    tiny.chunks = {{3, FourCC('S', 'N', 'C', 'F'), PatternBytes(10, 42), kUseNull, true},
                   {4, FourCC('S', 'T', 'X', 'T'), PatternBytes(20, 43), kUseNull},
                   {5, FourCC('S', 'T', 'X', 'T'), PatternBytes(30, 44), kUseNull}};
    tiny.mapCompressor = kUseNull;
    tiny.inlineCompressor = kUseNull;

    struct Row {
        const char *name;
        std::function<void(CompressedSpec &)> edit;
        int32_t chunk;
        std::vector<int32_t> reads; // results of reading it whole, one after another
        const Bytes *body;          // what a good read gives (null: the chunk's body as built)
    };
    const Row rows[] = {
        {"font map far longer than its four stored bytes",
         [&](CompressedSpec &s) {
             s.chunks[6] = {9, FourCC('F', 'X', 'm', 'p'), longFontMap, kUseFontmap};
         },
         9,
         {kFontMapRead, kFontMapRead},
         &longFontMap},
        {"sparse map: 14 chunks, one at index 9000",
         [&](CompressedSpec &s) {
             for (int32_t i = 10; i < 16; ++i)
                 s.chunks.push_back({i, FourCC('S', 'T', 'X', 'T'), PatternBytes(30, i), kUseZlib});
             s.chunks.push_back({9000, FourCC('B', 'I', 'T', 'D'), far, kUseZlib});
         },
         9000,
         {0},
         &far},
        {"inline-only chunk without an offset",
         [](CompressedSpec &s) {
             s.chunks[1].offsetLie = 0xFFFFFFFFu;
             s.chunks[1].storedLie = 0;
         },
         4,
         {0, 208},
         nullptr},
        {"offset at 2 GiB", [](CompressedSpec &s) { s.chunks[2].offsetLie = 0x80000000u; }, 5, {208}, nullptr},
        {"zlib chunk claiming 2 GiB",
         [](CompressedSpec &s) { s.chunks[5].inflatedLie = 0x7FFFFFFF; },
         8,
         {208},
         nullptr},
        {"map claiming 2 GiB", [](CompressedSpec &s) { s.mapInflatedLie = 0x7FFFFFFF; }, -1, {}, nullptr},
        {"compressor number past any list",
         [](CompressedSpec &s) { s.chunks[2].compressor = 70000; },
         5,
         {208},
         nullptr},
        {"map of nine-byte entries", [&](CompressedSpec &s) { s = tiny; }, 5, {0}, nullptr},
    };
    KvlSetMemoryBudget(64u << 20);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        LoadSession s;
        CompressedSpec spec = MixedSpec(false, kFormKBSM);
        row.edit(spec);
        int32_t r = 0;
        size_t blocks = KvlBlocksInUse();
        ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
        // The map that lies about its size still fails, as it did, but
        // without allocating the lie.
        EXPECT_EQ(r, row.chunk < 0 ? 208 : 0);
        const Bytes *body = row.body;
        for (const CompressedChunkSpec &c : spec.chunks)
            if (body == nullptr && c.index == row.chunk) body = &c.body;
        for (int32_t want : row.reads) {
            KvlHandle h = ReadChunk(f, row.chunk);
            if (want == kFontMapRead) want = fontText != nullptr ? 0 : -1;
            if (want == -1) EXPECT_EQ(ZemResultOfChunkError(ChunkFileGetResult(f)), kZemNoResource);
            else EXPECT_EQ(ChunkFileGetResult(f), want);
            if (want == 0 && h != nullptr) {
                EXPECT_EQ(HandleBytes(h), *body);
            } else {
                EXPECT_EQ(h, nullptr);
            }
            KvlDisposeHandle(h);
        }
        // The sequential read agrees with the first whole read.
        if (row.reads.size() == 1 && row.reads[0] == 0) {
            EXPECT_EQ(SequentialRead(f, row.chunk, 1000), *body);
        }
        CloseContainer(f);
        EXPECT_EQ(KvlBlocksInUse(), blocks);
    }
    KvlSetMemoryBudget(0);
}

// A chunk's output grows while the decompressor writes; when the memory
// for that runs out the read answers 209, not the decompressor's own failure.
TEST(Compressed, OutputThatCannotGrowAnswers209) {
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSM);
    spec.chunks[5].inflatedLie = 0x7FFFFFFF; // chunk 8: 100,000 bytes of zlib data
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    // Room for the decompressor's buffers (sized from the stored stream), for
    // zlib's state and window, and for half the chunk's bytes, not for all.
    const uint32_t stored = GetChunkStoredSize(f, 8);
    KvlSetMemoryBudget(KvlBytesInUse() + ZiplibInputBytes(stored) + ZiplibWindowBytes(stored) + 48 * 1024 + 50000);
    KvlHandle h = ReadChunk(f, 8);
    int32_t got = ChunkFileGetResult(f);
    KvlSetMemoryBudget(0);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(got, 209);
    KvlDisposeHandle(h);
    CloseContainer(f);
}

TEST(Compressed, CompressorListLargerThanTwiceItsStoredSize) {
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSC);
    static std::string longName(5000, 'n');
    spec.compressors.push_back({kNullFormat, longName.c_str()});
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(CompressorCount(f), 4);
    EXPECT_EQ(ReadWhole(f, 6), spec.chunks[3].body);
    CloseContainer(f);
}

TEST(Compressed, UnknownCompressorGivesMinus80WithTheAlert) {
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSM);
    ZemGuid unknown = {{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0, 1, 2, 3, 4, 5, 6}};
    spec.compressors.push_back({unknown, "Mystery squeezer"});
    spec.chunks[4].compressor = 3;
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    KvlResetAlerts();
    ClearSessionError(&s.es);
    EXPECT_EQ(CheckCompressorsOf(f), -80);
    EXPECT_EQ(KvlAlertCount(), 1);
    EXPECT_STREQ(KvlLastAlertTitle(), "Mystery squeezer");
    EXPECT_STREQ(KvlLastAlertText(), "Missing Lumetra Decompression ANNEX");
    char text[256] = {};
    auto take = reinterpret_cast<int32_t (*)(EngineSession *, char *, int32_t)>(SnvProcByOrdinal(120));
    ASSERT_NE(take, nullptr);
    EXPECT_EQ(take(&s.es, text, sizeof text), -80);
    EXPECT_STREQ(text, "Error playing Scenova movie.");
    // The chunk itself cannot be read; the others can.
    EXPECT_EQ(ReadChunk(f, 7), nullptr);
    EXPECT_EQ(ChunkFileGetResult(f), -80);
    EXPECT_EQ(ReadWhole(f, 5), spec.chunks[2].body);
    CloseContainer(f);
}

// ---- decompressor choice ------------------------------------------------------------------

const ZemGuid kFastClass = {{0xF0, 0xF0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}};
const ZemGuid kSlowClass = {{0xF0, 0xF1, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}};
const ZemGuid kOddClass = {{0xF0, 0xF2, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}};
const ZemGuid kOpaqueClass = {{0xF0, 0xF3, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}};
const ZemGuid kOddInterface = {{0xEE, 0xEE, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}};
int gFastMade = 0;
int gOddMade = 0;

// A faster class for zlib is the engine's own ziplib under another id.
uint32_t FastCreate(const ZemGuid *iid, void **out) {
    ++gFastMade;
    return ZemCreateInstance(&kZiplibClass, iid, out);
}
uint32_t OddCreate(const ZemGuid *iid, void **out) {
    ++gOddMade;
    return ZemCreateInstance(&kZiplibClass, iid, out);
}

// A kind-2 class: recognised, never driven.
uint32_t OpaqueQuery(ZemDecompressor *, const ZemGuid *, void **out) {
    *out = nullptr;
    return kZemNotImplemented;
}
uint32_t OpaqueAddRef(ZemDecompressor *d) { return ++d->refCount; }
uint32_t OpaqueRelease(ZemDecompressor *d) {
    if (--d->refCount == 0) delete d;
    return 0;
}
// Only the first three slots of a kind-2 table are ever called.
const ZemDecompressorMethods kOpaqueMethods = {OpaqueQuery, OpaqueAddRef, OpaqueRelease, nullptr,
                                               nullptr,     nullptr,      nullptr};
uint32_t OpaqueCreate(const ZemGuid *, void **out) {
    *out = new ZemDecompressor{&kOpaqueMethods, nullptr, 1};
    return kZemOk;
}

void AddClass(const ZemGuid &cls, const ZemGuid &iid, ZemCreateInstanceProc create, int32_t speed,
              const ZemGuid &format) {
    ZemDictionary *d = nullptr;
    ASSERT_EQ(ZemRegistryAddEntry(&cls, &iid, create, &d), kZemOk);
    ASSERT_EQ(d->methods->set(d, kZemValueInteger, &speed, 4, "Speed"), kZemOk);
    ASSERT_EQ(d->methods->set(d, kZemValueBytes, format.bytes, 16, "Formats"), kZemOk);
}

TEST(Compressed, TheFastestClassForAFormatIsChosen) {
    gFastMade = gOddMade = 0;
    AddClass(kSlowClass, kDecompressorInterface, FastCreate, 1000, kZlibFormat); // equal: ziplib stays
    AddClass(kOddClass, kOddInterface, OddCreate, 5000, kZlibFormat);            // no decompressor interface
    AddClass(kFastClass, kDecompressorInterface, FastCreate, 2000, kZlibFormat);
    LoadSession s;
    CompressedSpec spec = MixedSpec(true, kFormKBSM);
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    const CompressorRecord *zlib = CompressorAt(f, kUseZlib);
    ASSERT_NE(zlib, nullptr);
    EXPECT_EQ(zlib->speed, 2000);
    EXPECT_EQ(zlib->kind, 0);
    EXPECT_EQ(gFastMade, 1);
    EXPECT_EQ(gOddMade, 0);
    EXPECT_EQ(CompressorAt(f, kUseNull)->speed, 0);
    EXPECT_EQ(CompressorAt(f, kUseFontmap)->kind, 1);
    EXPECT_EQ(ReadWhole(f, 8), spec.chunks[5].body);
    CloseContainer(f);
    ZemRegistryRemoveClass(&kSlowClass);
    ZemRegistryRemoveClass(&kOddClass);
    ZemRegistryRemoveClass(&kFastClass);
}

TEST(Compressed, KindTwoChunksReadAsZeros) {
    ZemGuid format = {{0xAB, 0xCD, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7}};
    AddClass(kOpaqueClass, kOpaqueDecompressorInterface, OpaqueCreate, 10, format);
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSM);
    spec.compressors.push_back({format, "opaque"});
    spec.chunks[2].compressor = 3;
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(CompressorAt(f, 3)->kind, 2);
    EXPECT_EQ(CheckCompressorsOf(f), 0);
    EXPECT_EQ(ReadWhole(f, 5), Bytes(5000, 0));
    EXPECT_EQ(SequentialRead(f, 5, 1000), Bytes(5000, 0));
    CloseContainer(f);
    ZemRegistryRemoveClass(&kOpaqueClass);
}

TEST(Compressed, RegistryEntriesOfTheBuiltinClasses) {
    struct Seen {
        int count = 0;
        char names[3][64] = {};
        int32_t speeds[3] = {};
        bool snvTypes = false;
    } seen;
    ZemRegistryEnumerate(
        [](ZemDictionary *d, const ZemGuid *cls, const ZemGuid *, void *data) -> uint32_t {
            auto *s = static_cast<Seen *>(data);
            if (!ZemSameGuid(cls, &kFontmapNullClass) && !ZemSameGuid(cls, &kZiplibClass)) return kZemOk;
            if (s->count < 3) {
                d->methods->get(d, kZemValueText, s->names[s->count], 64, "Name");
                d->methods->get(d, kZemValueInteger, &s->speeds[s->count], 4, "Speed");
            }
            uint32_t size = 0;
            if (d->methods->size(d, "SnvTypes", &size) == kZemOk) {
                uint8_t bytes[4];
                uint32_t fxmp = FourCC('F', 'X', 'm', 'p');
                s->snvTypes = size == 4 && d->methods->get(d, kZemValueBytes, bytes, 4, "SnvTypes") == kZemOk &&
                              std::memcmp(bytes, &fxmp, 4) == 0;
            }
            ++s->count;
            return kZemOk;
        },
        &seen);
    ASSERT_EQ(seen.count, 3);
    EXPECT_STREQ(seen.names[0], "Tervane Fontmap Decompressor");
    EXPECT_STREQ(seen.names[1], "Tervane null Decompressor");
    EXPECT_STREQ(seen.names[2], "Tervane ziplib decompressor");
    EXPECT_EQ(seen.speeds[2], 1000);
    EXPECT_EQ(seen.speeds[0], 0);
    EXPECT_TRUE(seen.snvTypes);
}

TEST(Compressed, FontmapChunkIsTheDefaultTextPadded) {
    size_t size = 0;
    const uint8_t *text = KvlDataResource(kDefaultFontMapResource, &size);
    ASSERT_NE(text, nullptr); // the default font map is compiled in
    ASSERT_GT(size, 0u);
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSM);
    Bytes expected(text, text + size);
    expected.insert(expected.end(), 40, ' ');
    spec.chunks[6] = {9, FourCC('F', 'X', 'm', 'p'), expected, kUseFontmap};
    int32_t r = 0;
    ChunkFile *f = OpenBytes(BuildCompressed(spec).bytes, &r, &s.es);
    ASSERT_EQ(r, 0);
    KvlHandle h = ReadChunk(f, 9);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(HandleBytes(h), expected);
    KvlDisposeHandle(h);
    CloseContainer(f);
}

TEST(Compressed, NullDecompressorCopiesInPiecesAndEnds) {
    KvlHandle in = HandleOf(PatternBytes(70000, 11));
    KvlHandle out = KvlNewHandle(70000);
    ZemStream *input = NewMemoryInputStream(in);
    ZemStream *output = NewHandleOutputStream(out, 0, 0);
    void *obj = nullptr;
    ASSERT_EQ(ZemCreateInstance(&kFontmapNullClass, &kDecompressorInterface, &obj), kZemOk);
    auto *d = static_cast<ZemDecompressor *>(obj);
    auto *m = static_cast<const ZemDecompressorMethods *>(d->methods);
    ASSERT_EQ(input->methods->open(input, 0, 0), kZemOk);
    ASSERT_EQ(output->methods->open(output, 2, 0), kZemOk);
    ASSERT_EQ(m->begin(d, input, &kNullFormat, output), kZemOk);
    int steps = 0;
    uint32_t r = kZemOk;
    while ((r = m->step(d, input, output)) == kZemOk && steps < 10) ++steps;
    EXPECT_EQ(r, kZemDecompressDone);
    EXPECT_EQ(m->finish(d, input, output), kZemOk);
    EXPECT_EQ(HandleBytes(out), HandleBytes(in));
    uint32_t written = 0;
    output->methods->size(output, &written);
    EXPECT_EQ(written, 70000u);
    static_cast<const ZemDecompressorMethods *>(d->methods)->release(d);
    input->methods->release(input);
    output->methods->release(output);
    KvlDisposeHandle(in);
    KvlDisposeHandle(out);
}

TEST(Compressed, ZiplibWritesItsLastWindowBeforeItEnds) {
    // More bytes than one window holds (the window is sized from the stored
    // stream, at most 256 KiB): the stream's end is reached with the window
    // holding the last of them, and one more step writes them.
    Bytes raw = PatternBytes(300000, 12);
    Bytes packed = ZlibCompress(raw);
    const uint32_t window = ZiplibWindowBytes(static_cast<uint32_t>(packed.size()));
    ASSERT_LT(window, raw.size());
    KvlHandle in = HandleOf(packed);
    KvlHandle out = KvlNewHandle(raw.size());
    ZemStream *input = NewMemoryInputStream(in);
    ZemStream *output = NewHandleOutputStream(out, 0, 0);
    void *obj = nullptr;
    ASSERT_EQ(ZemCreateInstance(&kZiplibClass, &kDecompressorInterface, &obj), kZemOk);
    auto *d = static_cast<ZemDecompressor *>(obj);
    auto *m = static_cast<const ZemDecompressorMethods *>(d->methods);
    input->methods->open(input, 0, 0);
    output->methods->open(output, 2, 0);
    ASSERT_EQ(m->begin(d, input, &kZlibFormat, output), kZemOk);
    uint32_t r = kZemOk;
    uint32_t lastWritten = 0;
    for (int k = 0; k < 50 && (r = m->step(d, input, output)) == kZemOk; ++k) {
        output->methods->size(output, &lastWritten);
    }
    EXPECT_EQ(r, kZemDecompressDone);
    // The step that met the stream's end left the last bytes in the window
    // (between one and a whole window of them); only the step that answers
    // the end has written them.
    EXPECT_EQ(lastWritten, (raw.size() - 1) / window * window);
    uint32_t written = 0;
    output->methods->size(output, &written);
    EXPECT_EQ(written, raw.size());
    EXPECT_EQ(m->finish(d, input, output), kZemOk);
    EXPECT_EQ(HandleBytes(out), raw);
    static_cast<const ZemDecompressorMethods *>(d->methods)->release(d);
    input->methods->release(input);
    output->methods->release(output);
    KvlDisposeHandle(in);
    KvlDisposeHandle(out);
}

// A chunk's output lends its memory, and ziplib inflates straight into it,
// in slices as large as the room: the handle starts small and grows up to
// the output's limit, and the step that writes the last bytes answers the
// end. A stream that inflates to more than the limit fails the
// way a write past the limit does, and leaves the handle at the limit.
TEST(Compressed, ZiplibInflatesStraightIntoAGrowingOutput) {
    const Bytes raw = PatternBytes(300000, 12);
    const Bytes packed = ZlibCompress(raw);
    const uint32_t window = ZiplibWindowBytes(static_cast<uint32_t>(packed.size()));
    ASSERT_LT(window, raw.size());
    const struct {
        size_t start, limit;
        uint32_t last;
        bool oneSlice; // every byte inflated by one step
    } rows[] = {
        {raw.size(), raw.size(), kZemDecompressDone, true}, // the handle is whole before the first step
        {1000, raw.size(), kZemDecompressDone, false},      // it grows as the room runs out
        {0, raw.size() - 1, kZemWriteBeyondRoom, false},    // one byte more than it may hold
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << "start " << row.start << ", limit " << row.limit);
        KvlHandle in = HandleOf(packed);
        KvlHandle out = KvlNewHandle(row.start);
        ZemStream *input = NewMemoryInputStream(in);
        ZemStream *output = NewChunkOutputStream(out, static_cast<uint32_t>(row.limit));
        void *obj = nullptr;
        ASSERT_EQ(ZemCreateInstance(&kZiplibClass, &kDecompressorInterface, &obj), kZemOk);
        auto *d = static_cast<ZemDecompressor *>(obj);
        auto *m = static_cast<const ZemDecompressorMethods *>(d->methods);
        input->methods->open(input, 0, 0);
        output->methods->open(output, 2, 0);
        ASSERT_EQ(m->begin(d, input, &kZlibFormat, output), kZemOk);
        uint32_t r = kZemOk, written = 0, largest = 0;
        int steps = 0, afterAll = 0;
        for (; steps < 50; ++steps) {
            r = m->step(d, input, output);
            uint32_t now = 0;
            output->methods->size(output, &now);
            EXPECT_LE(KvlGetHandleSize(out), row.limit);
            largest = std::max(largest, now - written);
            written = now;
            if (r != kZemOk) break;
            if (written == raw.size()) ++afterAll;
        }
        EXPECT_EQ(r, row.last);
        if (row.last == kZemDecompressDone) {
            EXPECT_EQ(afterAll, 0) << "the step that writes the last bytes answers the end";
            if (row.oneSlice) {
                EXPECT_EQ(largest, raw.size()) << "one step inflates the whole stream";
            }
            EXPECT_EQ(m->finish(d, input, output), kZemOk);
            EXPECT_EQ(HandleBytes(out), raw);
        } else {
            EXPECT_EQ(KvlGetHandleSize(out), row.limit);
            EXPECT_EQ(m->abort(d), kZemOk);
        }
        m->release(d);
        input->methods->release(input);
        output->methods->release(output);
        KvlDisposeHandle(in);
        KvlDisposeHandle(out);
    }
}

TEST(Compressed, ProgressiveFileOpensOnceEnoughHasArrived) {
    LoadSession s;
    CompressedSpec spec = MixedSpec(false, kFormKBSM);
    BuiltCompressed built = BuildCompressed(spec);
    std::string path = TempPath("progressive.kbsm");
    WriteFileBytes(path, built.bytes);
    FileSpec net = NetSpec(path);
    ChunkFile *f = ChunkFileOpen(&s.es, 0, 0);
    // Nothing useful yet, then the header chunks, then the first chunks.
    ZemNetSimulate(path.c_str(), 60, 0);
    EXPECT_EQ(ChunkFileAttach(f, &net, 0, 0), kChunkNotArrived);
    ZemNetSimulate(path.c_str(), static_cast<uint32_t>(built.dataBase) - 1, 0);
    EXPECT_EQ(ChunkFileOpenExisting(f, nullptr, 0), kChunkNotArrived);
    // The map is in; the inline block and the listed chunks are not.
    ZemNetSimulate(path.c_str(), static_cast<uint32_t>(built.dataBase) + 4, 0);
    EXPECT_EQ(ChunkFileOpenExisting(f, nullptr, 0), kChunkNotArrived);
    EXPECT_EQ(ChunkFileOpenState(f, nullptr), 2);
    uint32_t need = BytesNeededBeforePlay(f);
    EXPECT_GT(need, built.dataBase);
    EXPECT_LT(need, built.bytes.size());
    ZemNetSimulate(path.c_str(), need, 0);
    ASSERT_EQ(ChunkFileOpenExisting(f, nullptr, 0), 0);
    EXPECT_EQ(ReadWhole(f, 3), spec.chunks[0].body); // inline
    // The key table is among what must be there before play; it lies last.
    EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body);
    EXPECT_EQ(ReadWhole(f, 4), spec.chunks[1].body); // again, from the data area
    EXPECT_EQ(CompressedChunkAvailable(f, 5), 0);
    EXPECT_EQ(CompressedChunkAvailable(f, 8), 0);
    EXPECT_EQ(ReadChunk(f, 8), nullptr);
    EXPECT_EQ(ChunkFileGetResult(f), kChunkNotArrived);
    ZemNetSimulate(path.c_str(), static_cast<uint32_t>(built.bytes.size()), 0);
    EXPECT_EQ(ReadWhole(f, 8), spec.chunks[5].body);
    CloseContainer(f);
    ZemNetSimulateClear();
}

TEST(Compressed, InflateExportsForwardToZlib) {
    auto init = reinterpret_cast<int32_t (*)(void *)>(SnvProcByOrdinal(981));
    auto step = reinterpret_cast<int32_t (*)(void *, int32_t)>(SnvProcByOrdinal(982));
    auto end = reinterpret_cast<int32_t (*)(void *)>(SnvProcByOrdinal(983));
    ASSERT_NE(init, nullptr);
    ASSERT_NE(step, nullptr);
    ASSERT_NE(end, nullptr);
    Bytes raw = PatternBytes(20000, 13);
    Bytes packed = ZlibCompress(raw);
    Bytes out(raw.size());
    z_stream z{};
    ASSERT_EQ(init(&z), Z_OK);
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(step(&z, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(end(&z), Z_OK);
    EXPECT_EQ(out, raw);
    EXPECT_EQ(init(nullptr), Z_STREAM_ERROR);
}

// Writes the fuzz seeds (run with SNV_WRITE_COMPRESSED_SEEDS set to the folder).
TEST(Compressed, FuzzSeeds) {
    const char *dir = std::getenv("SNV_WRITE_COMPRESSED_SEEDS");
    if (dir == nullptr) GTEST_SKIP();
    auto write = [&](const char *name, CompressedSpec spec) {
        for (auto &c : spec.chunks)
            if (c.body.size() > 3000) c.body.resize(3000);
        WriteFileBytes(std::string(dir) + "/" + name, BuildCompressed(spec).bytes);
    };
    write("little_movie", MixedSpec(false, kFormKBSM));
    write("big_cast", MixedSpec(true, kFormKBSC));
    CompressedSpec nullMap = MixedSpec(false, kFormKBSM);
    nullMap.mapCompressor = kUseNull;
    nullMap.inlineCompressor = kUseNull;
    write("null_map", nullMap);
    CompressedSpec old = MixedSpec(true, kFormKBSM);
    old.version = 900;
    old.mapCompressor = kUseNull;
    write("old_version_null_map", old);

    // Described containers, whose list and map the target deflates itself:
    // flags, version, list, map, data area.
    auto describe = [&](const char *name, CompressedSpec spec) {
        for (auto &c : spec.chunks)
            if (c.body.size() > 3000) c.body.resize(3000);
        BuiltCompressed built = BuildCompressed(spec);
        uint8_t flags = static_cast<uint8_t>((spec.bigEndian ? 1 : 0) | (spec.form == kFormKBSC ? 2 : 0) |
                                             (spec.mapCompressor == kUseNull ? 4 : 0));
        Bytes out = {flags, static_cast<uint8_t>(spec.version), static_cast<uint8_t>(spec.version >> 8)};
        for (const Bytes *part : {&built.list, &built.map}) {
            out.push_back(static_cast<uint8_t>(part->size()));
            out.push_back(static_cast<uint8_t>(part->size() >> 8));
            out.insert(out.end(), part->begin(), part->end());
        }
        out.insert(out.end(), built.bytes.begin() + static_cast<std::ptrdiff_t>(built.dataBase), built.bytes.end());
        WriteFileBytes(std::string(dir) + "/" + name, out);
    };
    describe("described_big_cast", MixedSpec(true, kFormKBSC));
    CompressedSpec stored = MixedSpec(false, kFormKBSM);
    stored.inlineCompressor = kUseNull;
    for (auto &c : stored.chunks) c.compressor = kUseNull;
    stored.chunks[6] = {9, FourCC('F', 'X', 'm', 'p'), Bytes(60, ' '), kUseFontmap};
    describe("described_stored_movie", stored);
    stored.mapCompressor = kUseNull;
    stored.version = 1100;
    describe("described_stored_map", stored);
    CompressedSpec unknown = MixedSpec(false, kFormKBSM);
    unknown.compressors.push_back(
        {ZemGuid{{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0, 1, 2, 3, 4, 5, 6}}, "Mystery squeezer"});
    unknown.chunks[4].compressor = 3;
    describe("described_unknown_compressor", unknown);
}

} // namespace
