// The configuration record: a new movie's bytes through the movie container,
// the rules for older writers, versions, release levels, the packed values,
// and the chunk reader's refusals.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/castlib.h"
#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/config_record.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "core/base/session_errors.h"

#include "chunk_fixture.h"
#include "compressed_fixture.h"
#include "platform/memory.h"
#include "support/chunk_stream_counter.h"

namespace {

// A stored record with every byte distinct, so that a field read from the
// wrong offset or with the wrong width shows.
Bytes DistinctRecord(uint16_t fileVersion, uint16_t writerVersion) {
    // The result is always kConfigRecordSize bytes long; rows that need a short record build their
    // own bytes.
    Bytes b(kConfigRecordSize);
    // The values climb by one per byte, so offset 30 holds 0x2F and offset 72 holds 0x59. Expected
    // values in the tests below can be worked out from the offset alone.
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0x11 + i);
    // These three words are set after the fill because the readers act on them: the length, and
    // the two versions that choose which rules apply. All are big-endian.
    Put16(b, 0, 84, true);
    Put16(b, 2, fileVersion, true);
    Put16(b, 36, writerVersion, true);
    return b;
}

// Turning a record back into its disk bytes lets a test compare by disk offset, whatever the
// layout of the struct in memory.
Bytes StoredBytes(const ConfigRecord &c) {
    Bytes out(kConfigRecordSize);
    ConfigToBytes(&c, out.data());
    return out;
}

ConfigRecord Read(const Bytes &b) {
    ConfigRecord c;
    // EXPECT is used because gtest's ASSERT macros need a function that returns void. A failed
    // parse is reported here and the caller goes on with whatever the record holds.
    EXPECT_EQ(ConfigFromBytes(b.data(), b.size(), &c), 1);
    return c;
}

uint32_t Field(const Bytes &b, size_t at, int width) {
    uint32_t v = 0;
    // Joins the bytes high byte first, as the record stores them: 0x00, 0x54 at offset 0 with
    // width 2 gives 84. A width above 4 would push the first bytes out of the result.
    for (int k = 0; k < width; ++k) v = v << 8 | b[at + k];
    return v;
}

TEST(ConfigRecord, NewMovieRecordSavedThroughTheMovieContainer) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    std::string path = TempPath("new_movie_config.dir");
    // A file left by an earlier run would otherwise still be there. The result is ignored because
    // normally there is none.
    unlink(path.c_str());
    FileSpec spec = LocalSpec(path);
    int32_t r = -1;
    ChunkFile *w = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
    ASSERT_NE(w, nullptr);
    ConfigRecord config;
    // The two arguments come back below as the depth word at 28 and the palette halves at 76 and
    // 78.
    InitMovieConfigDefaults(&config, 32, WinSystemPaletteId());
    // The record goes through a full write, save and close before anything is read, so the checks
    // below see the file and not memory shared with the writer.
    ASSERT_EQ(WriteConfigChunk(w, kMovieOwnerId, &config), 0);
    ASSERT_EQ(SaveMovieContainer(w), 0);
    CloseMovieContainer(w);

    // Written out field by field: what a new movie's record holds on disk.
    Bytes expected(84, 0);
    // The buffer starts as zeros, so each byte not assigned here is expected to be zero on disk. A
    // default added to the record must be added here as well.
    expected[0] = 0x00, expected[1] = 0x54;                                             // record length 84
    expected[2] = 0x07, expected[3] = 0x3A;                                             // file version 1850
    expected[12] = 0x00, expected[13] = 0x01;                                           // first member 1, last 0
    expected[28] = 0x00, expected[29] = 0x20;                                           // the stage screen's depth
    expected[30] = 0xFD;                                                                // image compression -3
    expected[36] = 0x07, expected[37] = 0x3A;                                           // writer version 1850
    expected[53] = 80;                                                                  // image quality
    expected[54] = 0x00, expected[55] = 0x1E;                                           // tempo 30
    expected[56] = 0x00, expected[57] = 0x02;                                           // path style of a saved file
    expected[63] = 60;                                                                  // word 60 of a saved file
    // The check value is computed from the other fields, so a change to another default changes
    // these four bytes too.
    expected[64] = 0xAB, expected[65] = 0x9B, expected[66] = 0xC0, expected[67] = 0xC5; // check value
    expected[76] = 0xFF, expected[77] = 0xFF;                                           // built-in palette: cast half
    expected[78] = 0xFF, expected[79] = 0x9B; // system palette -102, stored one higher
    expected[80] = 1;                         // streaming mode
    expected[82] = 0x00, expected[83] = 0x01; // one preloaded frame

    ChunkFile *f = nullptr;
    ASSERT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), 0);
    KvlHandle stored = ReadMovieConfig(f, kMovieOwnerId);
    ASSERT_NE(stored, nullptr);
    Bytes got = HandleBytes(stored);
    // The handle belongs to this test once it has been read; its bytes are in got before it is
    // released.
    KvlDisposeHandle(stored);
    // A hard stop, since the loop below indexes got with the positions of expected.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "byte " << i;

    EngineSession es{};
    ContainerRef ref{&es, f, 1, 0};
    ConfigRecord back;
    int32_t compressed = 0;
    EXPECT_EQ(ReadConfigChunk(&es, &back, &ref, &spec, &compressed), 1);
    EXPECT_EQ(compressed, 0);
    // The comparison takes in the whole struct, check value included, so after the write the
    // caller's record must hold the same values that went to disk.
    EXPECT_EQ(std::memcmp(&back, &config, sizeof back), 0);
    // The stored member half is 0xFF9B, which is -101 as a signed word; the getter gives -102, the
    // number the defaults were given.
    EXPECT_EQ(ConfigGetDefaultPalette(&back), MakeMemberRef(0xFFFF, -102));
    EXPECT_EQ(GetMovieReleaseLevel(&back), 0x850);
    CloseMovieContainer(f);
    unlink(path.c_str());
}

TEST(ConfigRecord, CurrentRecordsRoundTripByteForByte) {
    // At these versions none of the rules for older writers applies. The bytes at 64 to 67 are
    // filler and no computed check value, yet they must come back unchanged, so neither direction
    // may reject or recompute them.
    for (uint16_t version : {1700, 1850, 1899}) {
        Bytes stored = DistinctRecord(version, version);
        EXPECT_EQ(StoredBytes(Read(stored)), stored) << version;
    }
}

// Fields that the rules for older writers replace, and what each row expects
// of them; fields not listed keep their stored bytes.
struct Expect {
    // Counted in bytes from the start of the stored record, not of the struct.
    size_t offset;
    int width;
    uint32_t value; // kStored: as stored
};
// All 32 bits set cannot be confused with the expected values in the table: the widest plain value
// there is 1024, and the palette row's 0xFFFF is only two bytes wide.
constexpr uint32_t kStored = 0xFFFFFFFFu;

struct LoadRuleRow {
    const char *what;
    uint16_t fileVersion;
    uint16_t writerVersion;
    // Wider than the 16-bit word it stands for, so that -1 stays apart from every word that can be
    // stored.
    int32_t word80; // -1: leave the distinct bytes
    std::vector<Expect> expect;
};

TEST(ConfigRecord, RulesForOlderWriters) {
    // Most rows come in pairs on the two sides of a limit, such as 1409 and 1410, so a comparison
    // that is off by one fails a row. Compression, renderer and the fields from 1224 depend on the
    // file version; the palette and the word at 80 depend on the writer version. Rules add up:
    // file 1223 also gets compression -2 and no renderer. In the row for writer 1117 the member
    // half is 0x5758 because the filler at 70 and 71 is 0x57, 0x58.
    const LoadRuleRow rows[] = {
        {"file 1223: the 1224 fields take their defaults; offset 24 is kept",
         1223,
         1850,
         -1,
         {{24, 2, kStored},
          {16, 1, 1},
          {17, 1, 0},
          {18, 1, 0},
          {19, 1, 0},
          {44, 4, 0},
          {48, 4, 0},
          {52, 1, 0},
          {53, 1, 80},
          {30, 1, 0xFE},
          {40, 4, 0},
          {72, 4, kStored}}},
        {"file 1222: offset 24 cleared", 1222, 1850, -1, {{24, 2, 0}, {16, 1, 1}}},
        {"file 1224: taken as stored",
         1224,
         1850,
         -1,
         {{24, 2, kStored},
          {16, 1, kStored},
          {17, 1, kStored},
          {18, 1, kStored},
          {19, 1, kStored},
          {44, 4, kStored},
          {48, 4, kStored},
          {52, 1, kStored},
          {53, 1, kStored},
          {30, 1, 0xFE},
          {40, 4, 0}}},
        {"file 1409: compression -2", 1409, 1850, -1, {{30, 1, 0xFE}}},
        {"file 1410: compression as stored", 1410, 1850, -1, {{30, 1, kStored}, {40, 4, 0}}},
        {"file 1699: no renderer", 1699, 1850, -1, {{40, 4, 0}}},
        {"file 1700: renderer as stored", 1700, 1850, -1, {{40, 4, kStored}}},
        {"file 1216: offset 72 is 1024", 1216, 1850, -1, {{72, 4, 1024}}},
        {"file 1217: offset 72 as stored", 1217, 1850, -1, {{72, 4, kStored}}},
        {"writer 1117: built-in palette from offset 70", 1850, 1117, -1, {{76, 2, 0xFFFF}, {78, 2, 0x5758}}},
        {"writer 1118: palette as stored", 1850, 1118, -1, {{76, 2, kStored}, {78, 2, kStored}}},
        {"writer 1400, old word 2", 1850, 1400, 2, {{80, 1, 0}, {81, 1, 1}}},
        {"writer 1400, old word 1", 1850, 1400, 1, {{80, 1, 0}, {81, 1, 0}}},
        {"writer 1400, any other old word", 1850, 1400, 7, {{80, 1, 1}, {81, 1, 0}}},
        {"writer 1401: two bytes", 1850, 1401, 2, {{80, 1, 0}, {81, 1, 2}}},
    };
    for (const LoadRuleRow &row : rows) {
        SCOPED_TRACE(row.what);
        Bytes stored = DistinctRecord(row.fileVersion, row.writerVersion);
        // An old word of 2 is stored as bytes 0, 2. Writer 1400 turns it into 0, 1, while writer
        // 1401 already means two separate bytes and keeps 0, 2.
        if (row.word80 >= 0) Put16(stored, 80, static_cast<uint16_t>(row.word80), true);
        Bytes got = StoredBytes(Read(stored));
        for (const Expect &e : row.expect) {
            // The stored bytes are taken after the word at 80 was patched, so a row marked kStored
            // would compare with the patched record.
            uint32_t want = e.value == kStored ? Field(stored, e.offset, e.width) : e.value;
            EXPECT_EQ(Field(got, e.offset, e.width), want) << "offset " << e.offset;
        }
        // Loading must leave both versions as they were. If a rule raised them, a record written
        // back and read again would fall under other rules.
        EXPECT_EQ(Field(got, 2, 2), row.fileVersion);
        EXPECT_EQ(Field(got, 36, 2), row.writerVersion);
        EXPECT_EQ(Field(got, 56, 2), Field(stored, 56, 2));
    }
}

TEST(ConfigRecord, VersionsAndReleaseLevels) {
    // The table holds the last version of one level and the first of the next, for example 1200
    // with 0x404 and 1201 with 0x500. Level 0x300 covers version 1028 alone.
    const struct {
        int32_t version;
        int32_t level;
    } levels[] = {{0, 0x200},    {1027, 0x200}, {1028, 0x300}, {1029, 0x310}, {1114, 0x310},
                  {1115, 0x400}, {1116, 0x400}, {1117, 0x404}, {1200, 0x404}, {1201, 0x500},
                  {1217, 0x500}, {1218, 0x600}, {1223, 0x600}, {1224, 0x700}, {1409, 0x700},
                  {1410, 0x800}, {1699, 0x800}, {1700, 0x850}, {1850, 0x850}, {1899, 0x850}};
    for (const auto &row : levels) EXPECT_EQ(ReleaseLevelOfVersion(row.version), row.level) << row.version;

    ConfigRecord c{};
    c.fileVersion = 1201;
    c.writerVersion = 0;
    EXPECT_EQ(GetConfigVersion(&c), 1201) << "a writer version of 0 takes the file version";
    EXPECT_EQ(GetMovieReleaseLevel(&c), 0x500);
    // Once the writer version is set it decides, even though the file version still says 1201.
    c.writerVersion = 1410;
    EXPECT_EQ(GetConfigVersion(&c), 1410);
    EXPECT_EQ(GetMovieReleaseLevel(&c), 0x800);
    // The word is signed: a getter that widened it without the sign would answer 65533.
    c.pathStyle = -3;
    EXPECT_EQ(GetConfigField56(&c), -3);
}

TEST(ConfigRecord, TooNewWriterIsRefusedWithThePath) {
    // 1899 is the last writer accepted. 0xFFFF shows that the version is compared as unsigned,
    // since as a signed word it would be -1 and pass for a very old writer.
    const struct {
        uint16_t writer;
        int32_t error;
    } rows[] = {{1899, 0}, {1900, kErrTooNew}, {0xFFFF, kErrTooNew}};
    FileSpec spec = LocalSpec("/movies/new.dir");
    for (const auto &row : rows) {
        EngineSession es{};
        Bytes stored = DistinctRecord(1850, row.writer);
        // The stream reads from the memory of stored, which therefore has to live until the stream
        // is closed.
        KvlStream *s = KvlStreamOnBuffer(stored.data(), stored.size());
        ConfigRecord c;
        // The call answers 1 even for a writer that is too new, and the refusal shows only in the
        // session error. ReadConfigChunk below answers 0 in that case.
        EXPECT_EQ(ReadConfig(&es, &c, s, &spec), 1);
        KvlStreamClose(s);
        EXPECT_EQ(GetSessionError(&es), row.error) << row.writer;
        if (row.error != 0) {
            EXPECT_NE(std::strstr(es.errors.current.text, "/movies/new.dir"), nullptr);
        }
    }
}

// A movie container holding the given movie-owned chunks.
ChunkFile *MovieWith(const std::string &path, const std::vector<std::pair<uint32_t, Bytes>> &chunks) {
    unlink(path.c_str());
    FileSpec spec = LocalSpec(path);
    int32_t r = 0;
    ChunkFile *w = CreateMovieContainer(nullptr, &spec, &r, 0, 0);
    // Chunks are written in the order given, so a test can put the tag that should lose in front.
    for (const auto &c : chunks)
        EXPECT_EQ(
            WriteChunkBytesByTag(w, c.first, kMovieOwnerId, c.second.data(), static_cast<uint32_t>(c.second.size())),
            0);
    EXPECT_EQ(SaveMovieContainer(w), 0);
    CloseMovieContainer(w);
    ChunkFile *f = nullptr;
    // If opening fails, the failure is recorded here and f may still be null, which is why the
    // caller asserts on it. The caller also closes the file.
    EXPECT_EQ(OpenMovieContainer(nullptr, &f, &spec, 0, 1, 0), 0);
    return f;
}

TEST(ConfigRecord, ChunkReaderTakesEitherTagAndRefusesDamage) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // The short record has 83 bytes, one fewer than a full one. The last column shows what is left
    // in the record after a refusal: 0 when it was missing or damaged, but 1850 when the writer
    // was too new, because by then the record had been read.
    const struct {
        const char *what;
        std::vector<std::pair<uint32_t, Bytes>> chunks;
        int32_t result;
        int32_t error;
        uint16_t fileVersion; // of the record read
    } rows[] = {
        {"SNCF", {{kTagSNCF, DistinctRecord(1850, 1850)}}, 1, 0, 1850},
        {"QVCF only, read as SNCF", {{kTagQVCF, DistinctRecord(1300, 1300)}}, 1, 0, 1300},
        {"SNCF wins over QVCF",
         {{kTagQVCF, DistinctRecord(1300, 1300)}, {kTagSNCF, DistinctRecord(1850, 1850)}},
         1,
         0,
         1850},
        {"neither", {{kTagQVLB, Bytes(4, 0)}}, 0, kErrChunkMissing, 0},
        {"a record cut short", {{kTagSNCF, Bytes(83, 1)}}, 0, kErrDamaged, 0},
        {"a writer too new", {{kTagSNCF, DistinctRecord(1850, 1900)}}, 0, kErrTooNew, 1850},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ChunkFile *f = MovieWith(TempPath("config_chunk.dir"), row.chunks);
        ASSERT_NE(f, nullptr);
        EngineSession es{};
        ContainerRef ref{&es, f, 1, 0};
        ConfigRecord c;
        // The bytes come through ref, so this name needs no file behind it.
        FileSpec spec = LocalSpec("m.dir");
        // The last argument may be null when the caller does not ask whether the container is
        // compressed.
        EXPECT_EQ(ReadConfigChunk(&es, &c, &ref, &spec, nullptr), row.result);
        EXPECT_EQ(GetSessionError(&es), row.error);
        EXPECT_EQ(c.fileVersion, row.fileVersion);
        if (row.error == kErrChunkMissing) {
            // With neither tag present the message names QVCF, the older tag, and not SNCF.
            EXPECT_NE(std::strstr(es.errors.current.text, "ChunkID='QVCF', ResourceID=0000"), nullptr)
                << es.errors.current.text;
        }
        CloseMovieContainer(f);
    }
}

TEST(ConfigRecord, CompressedContainerTakesTheWriterVersionAsFileVersion) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    // A little-endian key table: a 12-byte header and room for two 12-byte entries, of which only
    // the first is used. That entry ties the SNCF tag to chunk 4, the index given to the record
    // below.
    Bytes table(12 + 12 * 2, 0);
    Put16(table, 0, 12, false);
    Put16(table, 2, 12, false);
    Put32(table, 4, 2, false);
    Put32(table, 8, 1, false);
    Put32(table, 12, 4, false);
    Put32(table, 16, 1024, false);
    Put32(table, 20, kTagSNCF, false);
    CompressedSpec spec;
    // The bulk chunk in front gives the map entries behind it offsets of some size.
    spec.chunks = {{3, FourCC('B', 'I', 'T', 'D'), PatternBytes(5000, 3), kUseZlib},
                   {4, kTagSNCF, DistinctRecord(1300, 1700), kUseNull, true},
                   {5, kTagKeyTable, table, kUseNull, true}};
    std::string path = TempPath("config.kbsm");
    WriteFileBytes(path, BuildCompressed(spec).bytes);
    FileSpec file = LocalSpec(path);
    EngineSession es{};
    // The session is given its load state and queue before the file is opened on it, and they are
    // freed only after the file is closed.
    es.chunkLoadState = ChunkLoadStateNew();
    es.chunkLoadQueue = ChunkLoadQueueNew();
    ChunkFile *f = ChunkFileOpen(&es, 0, 0);
    ASSERT_EQ(ChunkFileAttach(f, &file, 0, 0), 0);
    // Without this a file taken for a plain container could run the test down the wrong path.
    ASSERT_TRUE(IsCompressedContainer(f));
    SetChunkFileKeyTable(f, KeyTableLoad(f, 5));
    ContainerRef ref{&es, f, 1, 0};
    ConfigRecord c;
    int32_t compressed = 0;
    EXPECT_EQ(ReadConfigChunk(&es, &c, &ref, &file, &compressed), 1);
    EXPECT_EQ(compressed, 1);
    EXPECT_EQ(c.fileVersion, 1700);
    EXPECT_EQ(c.writerVersion, 1700);
    // The table is disposed and the file's pointer to it cleared before the detach, so that the
    // file never holds a handle that is already gone.
    KvlDisposeHandle(ChunkFileKeyTable(f));
    SetChunkFileKeyTable(f, nullptr);
    ChunkFileDetach(f);
    ChunkFileClose(f);
    ChunkLoadQueueFree(es.chunkLoadQueue);
    ChunkLoadStateFree(es.chunkLoadState);
    unlink(path.c_str());
}

TEST(ConfigRecord, StageColourPacking) {
    // The first three bytes are scattered over the record, to offsets 27, 18 and 19, and the
    // fourth becomes the flag at 26.
    const struct {
        uint8_t in[4];
        uint8_t flag;   // byte 26 afterwards
        uint8_t out[4]; // read back
    } rows[] = {
        {{10, 20, 30, 1}, 1, {10, 20, 30, 1}},
        {{10, 20, 30, 0}, 0, {10, 20, 30, 0}},
        {{10, 20, 30, 2}, 0, {10, 20, 30, 0}}, // only exactly 1 sets the flag
    };
    for (const auto &row : rows) {
        ConfigRecord c{};
        EXPECT_EQ(ConfigSetStageColor(&c, row.in), 1);
        // In the third row the input flag is 2 and the stored one 0. The call can answer 0 only if
        // the flag is reduced to 0 or 1 before it is compared.
        EXPECT_EQ(ConfigSetStageColor(&c, row.in), 0) << "the same colour again changes nothing";
        Bytes b = StoredBytes(c);
        EXPECT_EQ(b[27], row.in[0]);
        EXPECT_EQ(b[18], row.in[1]);
        EXPECT_EQ(b[19], row.in[2]);
        EXPECT_EQ(b[26], row.flag);
        uint8_t got[4];
        ConfigGetStageColor(&c, got);
        EXPECT_EQ(std::memcmp(got, row.out, 4), 0);
    }
    ConfigRecord c{};
    // The two directions differ: the setter takes only 1 as set, while the getter takes any
    // non-zero byte from a stored record.
    c.stageColorFlag = 7;
    uint8_t got[4];
    ConfigGetStageColor(&c, got);
    EXPECT_EQ(got[3], 1) << "any non-zero byte 26 reads as 1";
}

TEST(ConfigRecord, DefaultPaletteHalves) {
    // Member numbers of 0 and below are stored one higher than they are handed out, so a stored 0
    // means -1 and a stored -101 means -102. Positive numbers pass unchanged.
    const struct {
        uint16_t cast, member; // stored at 76, 78
        uint32_t ref;          // handed out
    } rows[] = {
        {0xFFFF, static_cast<uint16_t>(-101), MakeMemberRef(0xFFFF, -102)},
        {0xFFFF, 0, MakeMemberRef(0xFFFF, -1)},
        {0, 5, MakeMemberRef(0xFFFF, 5)}, // a cast half below 1 is the built-in cast
        {2, 17, MakeMemberRef(2, 17)},
    };
    for (const auto &row : rows) {
        ConfigRecord c{};
        c.paletteCast = row.cast;
        c.paletteMember = row.member;
        EXPECT_EQ(ConfigGetDefaultPalette(&c), row.ref);
    }
    ConfigRecord c{};
    // The way in is the reverse: -9 is stored as -8, which the getter would lower to -9 again.
    ConfigSetDefaultPalette(&c, MakeMemberRef(0xFFFF, -9));
    EXPECT_EQ(static_cast<int16_t>(c.paletteMember), -8);
    ConfigSetDefaultPalette(&c, MakeMemberRef(3, 12));
    EXPECT_EQ(c.paletteCast, 3);
    EXPECT_EQ(c.paletteMember, 12);
}

TEST(ConfigRecord, CheckValueCoversEveryFieldButItself) {
    ConfigRecord a;
    InitMovieConfigDefaults(&a, 16, -102);
    uint32_t base = ConfigCheckValue(&a);
    ConfigRecord b = a;
    // The check value has to leave itself out, or storing it in the record would make it wrong at
    // once.
    b.checkValue = 12345;
    EXPECT_EQ(ConfigCheckValue(&b), base);
    // Starting again from a copy of a keeps the difference to a single field each time.
    b = a;
    b.preloadFrames = 2;
    EXPECT_NE(ConfigCheckValue(&b), base);
    b = a;
    b.stageTop = 1;
    EXPECT_NE(ConfigCheckValue(&b), base);
}

} // namespace
