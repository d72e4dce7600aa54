// Reads from local files: reads at and around the size from which they go
// straight into the reader's memory, reads that cross the end of the file,
// reads the system answers short or fails, and files cut shorter while open;
// through the component stream and through whole chunks of a container.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "chunkfile/result_codes.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

constexpr size_t kDirect = kZemDirectReadBytes;

// What the system's reads were asked for, and how they are to answer.
struct SystemReads {
    struct Call {
        const uint8_t *into;
        size_t count;
    };
    std::vector<Call> calls;
    size_t most = SIZE_MAX;         // a read brings at most this many bytes
    int interruptEvery = 0;         // every n-th call fails with EINTR first
    uint64_t failFrom = UINT64_MAX; // reads stop short here, and a read from here fails with EIO
    int count = 0;
};
SystemReads gReads;

ssize_t RecordedRead(int fd, void *buffer, size_t count, off_t offset) {
    ++gReads.count;
    if (gReads.interruptEvery != 0 && gReads.count % gReads.interruptEvery == 0) {
        errno = EINTR;
        return -1;
    }
    const uint64_t at = static_cast<uint64_t>(offset);
    if (at >= gReads.failFrom) {
        errno = EIO;
        return -1;
    }
    gReads.calls.push_back({static_cast<const uint8_t *>(buffer), count});
    count = std::min<uint64_t>({count, gReads.most, gReads.failFrom - at});
    return ::pread(fd, buffer, count, offset);
}

Bytes Pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + i / 509);
    return b;
}

class FileReads : public TempFileTest {
protected:
    void SetUp() override {
        TempFileTest::SetUp();
        gReads = SystemReads{};
        ZemSetPositionedRead(RecordedRead);
    }
    void TearDown() override {
        CloseStream();
        ZemSetPositionedRead(nullptr);
        TempFileTest::TearDown();
    }

    // A file of `bytes` opened for reading as a component stream.
    void Open(const Bytes &bytes) {
        contents = bytes;
        WriteFileBytes(path, contents);
        ASSERT_EQ(ZemCreateFileObject(&kZemLocalFileClass, &kZemFileObjectInterface, &file), kZemOk);
        Bytes name(1 + path.size() + 1, 0);
        name[0] = static_cast<uint8_t>(path.size());
        std::memcpy(name.data() + 1, path.data(), path.size());
        ASSERT_EQ(file->methods->setName(file, name.data()), kZemOk);
        ASSERT_EQ(file->methods->openStream(file, 0, &stream), kZemOk);
        ASSERT_EQ(stream->methods->open(stream, 0, 2), kZemOk);
    }
    void CloseStream() {
        if (stream != nullptr) stream->methods->release(stream);
        if (file != nullptr) file->methods->release(file);
        stream = nullptr;
        file = nullptr;
    }

    // Reads n bytes at `at`; checks that what came is the file's own bytes
    // there and that nothing past what came was written.
    uint32_t ReadAt(uint64_t at, size_t n, uint32_t *got) {
        EXPECT_EQ(stream->methods->seek(stream, static_cast<uint32_t>(at)), kZemOk);
        buffer.assign(n + 16, 0xA5);
        *got = 0;
        uint32_t r = stream->methods->read(stream, buffer.data(), static_cast<uint32_t>(n), got);
        EXPECT_LE(*got, n);
        for (size_t i = 0; i < *got; ++i)
            if (buffer[i] != contents[at + i]) {
                ADD_FAILURE() << "byte " << i << " of a read of " << n << " at " << at;
                break;
            }
        for (size_t i = *got; i < buffer.size(); ++i)
            if (buffer[i] != 0xA5) {
                ADD_FAILURE() << "byte " << i << " past the " << *got << " read was written";
                break;
            }
        uint32_t here = 0;
        EXPECT_EQ(stream->methods->tell(stream, &here), kZemOk);
        EXPECT_EQ(here, at + *got) << "the position moves by what was read";
        return r;
    }
    // Whether every system read since `from` went into the reader's buffer.
    bool AllStraightIntoTheBuffer(size_t from) const {
        for (size_t k = from; k < gReads.calls.size(); ++k) {
            const auto &c = gReads.calls[k];
            if (c.into < buffer.data() || c.into + c.count > buffer.data() + buffer.size()) return false;
        }
        return from < gReads.calls.size();
    }

    Bytes contents, buffer;
    ZemFileObject *file = nullptr;
    ZemStream *stream = nullptr;
};

// Reads below the size go through the window, reads at it and above go
// straight into the reader's memory, with the system's copy the only one;
// each hands out exactly the file's bytes, wherever the window happens to be.
TEST_F(FileReads, ReadsAroundTheDirectSizeHandOutTheFilesBytes) {
    Open(Pattern(5 * kDirect + 777));
    const struct {
        uint64_t at;
        size_t n;
        bool straight;
    } rows[] = {
        {0, kDirect - 1, false},
        {kDirect - 1, kDirect, true},
        {2 * kDirect - 1, kDirect + 1, true},
        {3 * kDirect, kDirect - 1, false},
        {3 * kDirect + 5, 1, false},
        {17, kDirect - 1, false},
        {4 * kDirect - 1, kDirect - 1, false},
        {1, 4 * kDirect, true},
        {4 * kDirect + 3, kDirect, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.n << " bytes at " << row.at);
        const size_t before = gReads.calls.size();
        uint32_t got = 0;
        EXPECT_EQ(ReadAt(row.at, row.n, &got), kZemOk);
        EXPECT_EQ(got, row.n);
        if (row.straight) {
            EXPECT_TRUE(AllStraightIntoTheBuffer(before)) << "a large read goes straight into the reader's memory";
            size_t asked = 0;
            for (size_t k = before; k < gReads.calls.size(); ++k) asked += gReads.calls[k].count;
            EXPECT_EQ(asked, row.n) << "and reads nothing else";
        } else {
            for (size_t k = before; k < gReads.calls.size(); ++k)
                EXPECT_FALSE(gReads.calls[k].into >= buffer.data() &&
                             gReads.calls[k].into < buffer.data() + buffer.size())
                    << "a small read is served from the window";
        }
    }
    // Small reads back to back cost one system read per window, not one each.
    const size_t before = gReads.calls.size();
    for (uint64_t at = 100; at + 1000 <= 100 + 200 * 1000; at += 1000) {
        uint32_t got = 0;
        ASSERT_EQ(ReadAt(at, 1000, &got), kZemOk);
    }
    EXPECT_EQ(gReads.calls.size() - before, 1u);
}

// A read that crosses the end of the file hands out what there is and
// answers the end of the data; at the end nothing more comes.
TEST_F(FileReads, AReadAcrossTheEndStopsAtTheEnd) {
    const size_t size = 3 * kDirect + 123;
    Open(Pattern(size));
    const struct {
        uint64_t at;
        size_t n;
    } rows[] = {
        {size - 100, kDirect + 1},
        {size - 100, kDirect},
        {size - 100, kDirect - 1},
        {size - 4, 10},
        {size - 1, 2},
        {size, 1},
        {size, kDirect},
        {0, size + 1},
        {kDirect - 1, size},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.n << " bytes at " << row.at);
        uint32_t got = 0;
        EXPECT_EQ(ReadAt(row.at, row.n, &got), kZemEndOfData);
        EXPECT_EQ(got, size - row.at);
    }
    uint32_t got = 0;
    EXPECT_EQ(ReadAt(size - 10, 10, &got), kZemOk) << "a read ending at the end is whole";
    EXPECT_EQ(got, 10u);
}

// The system may bring fewer bytes than asked, or be interrupted, before the
// end of the file: the read goes on until it has them all.
TEST_F(FileReads, ShortReadsFromTheSystemAreReadOn) {
    Open(Pattern(4 * kDirect + 9));
    gReads.most = 4093;
    gReads.interruptEvery = 3;
    const struct {
        uint64_t at;
        size_t n;
    } rows[] = {{0, kDirect - 1},           {kDirect - 1, 2},    {5, kDirect},
                {kDirect + 1, kDirect + 1}, {3 * kDirect, 4096}, {4 * kDirect - 7, kDirect}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.n << " bytes at " << row.at);
        uint32_t got = 0;
        const uint32_t expected = row.at + row.n <= contents.size() ? uint32_t{kZemOk} : uint32_t{kZemEndOfData};
        EXPECT_EQ(ReadAt(row.at, row.n, &got), expected);
        EXPECT_EQ(got, std::min<uint64_t>(row.n, contents.size() - row.at));
    }
    EXPECT_GT(gReads.calls.size(), 2 * kDirect / 4093) << "the system's reads were short";
}

// A failing system read answers the I/O error; what came before the failure
// is the file's, the position is past it, and the stream reads on once the
// system does.
TEST_F(FileReads, AFailingSystemReadAnswersAnIoError) {
    Open(Pattern(3 * kDirect));
    gReads.most = 8192;
    gReads.failFrom = kDirect + 100;
    for (size_t n : {kDirect - 1, kDirect, kDirect + 1}) {
        SCOPED_TRACE(::testing::Message() << n << " bytes");
        uint32_t got = 0;
        EXPECT_EQ(ReadAt(200, n, &got), kZemIoError);
        EXPECT_EQ(got, gReads.failFrom - 200);
    }
    gReads.failFrom = UINT64_MAX;
    uint32_t got = 0;
    EXPECT_EQ(ReadAt(200, kDirect + 1, &got), kZemOk);
    EXPECT_EQ(got, kDirect + 1);
}

// The file is cut shorter by someone else while the stream has it open: the
// stream still believes the old size, and its reads end where the file now
// does, whether they would have come from the window or straight.
TEST_F(FileReads, AFileCutShorterWhileOpenEndsWhereItNowEnds) {
    Open(Pattern(4 * kDirect));
    const size_t cut = kDirect + 300;
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
    const struct {
        uint64_t at;
        size_t n;
    } rows[] = {{cut - 10, 100}, {cut - 10, kDirect}, {cut, 1}, {2 * kDirect, kDirect - 1}, {2 * kDirect, kDirect + 1}};
    for (const auto &row : rows) {
        SCOPED_TRACE(::testing::Message() << row.n << " bytes at " << row.at);
        uint32_t got = 0;
        EXPECT_EQ(ReadAt(row.at, row.n, &got), kZemEndOfData);
        EXPECT_EQ(got, row.at < cut ? cut - row.at : 0);
    }
}

// Whole chunks whose bodies lie around the direct size read back exactly,
// also when the system reads short; a chunk that the file no longer holds
// whole answers the end of the data.
TEST_F(FileReads, ChunksAroundTheDirectSizeReadWhole) {
    std::vector<FixtureChunk> chunks;
    for (size_t n : {kDirect - 1, kDirect, kDirect + 1, size_t{10}, kDirect - 9, 2 * kDirect + 1})
        chunks.push_back({FourCC('B', 'O', 'D', 'Y'), Pattern(n)});
    BuiltContainer built = BuildContainer(true, chunks);
    WriteFileBytes(path, built.bytes);
    const FileSpec spec = LocalSpec(path);
    for (size_t most : {SIZE_MAX, size_t{5000}}) {
        SCOPED_TRACE(::testing::Message() << "system reads of at most " << most);
        gReads.most = most;
        int32_t r = -1;
        ChunkFile *f = OpenContainerFile(spec, &r);
        ASSERT_EQ(r, 0);
        for (size_t k = 0; k < chunks.size(); ++k)
            EXPECT_EQ(ReadWhole(f, 3 + static_cast<int32_t>(k)), chunks[k].body) << "chunk " << k;
        CloseContainer(f);
    }
    gReads.most = SIZE_MAX;
    int32_t r = -1;
    ChunkFile *f = OpenContainerFile(spec, &r);
    ASSERT_EQ(r, 0);
    // Cut inside the third chunk's body, after the container was opened.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(built.chunkOffsets[2] + 8 + kDirect / 2)), 0);
    EXPECT_EQ(ReadWhole(f, 3), chunks[0].body) << "a chunk before the cut is whole";
    for (int32_t index : {5, 6, 8}) {
        SCOPED_TRACE(::testing::Message() << "chunk " << index);
        EXPECT_EQ(ReadChunk(f, index), nullptr);
        EXPECT_EQ(f->lastResult, kChunkFileTooShort);
    }
    CloseContainer(f);
}

// What a piece reader was handed: where each piece began in the body, the
// bytes it held then; it turns every byte it is handed around, so that the
// chunk shows whether the changes were made where the body lies.
struct Pieces {
    std::vector<std::pair<size_t, Bytes>> seen;
    const uint8_t *start = nullptr;
    static void Take(void *context, uint8_t *bytes, size_t count) {
        auto *p = static_cast<Pieces *>(context);
        if (p->start == nullptr) p->start = bytes;
        p->seen.emplace_back(static_cast<size_t>(bytes - p->start), Bytes(bytes, bytes + count));
        for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(~bytes[i]);
    }
};

Bytes Inverted(Bytes b) {
    for (uint8_t &c : b) c = static_cast<uint8_t>(~c);
    return b;
}

// Each piece follows the one before; all but the last are a piece long and
// the last is shorter than two; together they are the body.
void ExpectPiecesCover(const Pieces &p, const Bytes &body) {
    Bytes joined;
    for (size_t k = 0; k < p.seen.size(); ++k) {
        EXPECT_EQ(p.seen[k].first, joined.size()) << "piece " << k << " starts where the one before ended";
        const size_t n = p.seen[k].second.size();
        if (k + 1 < p.seen.size()) EXPECT_EQ(n, size_t{kChunkPieceBytes}) << "piece " << k;
        else EXPECT_LT(n, size_t{2} * kChunkPieceBytes) << "the last piece";
        joined.insert(joined.end(), p.seen[k].second.begin(), p.seen[k].second.end());
    }
    EXPECT_EQ(joined, body);
}

TEST_F(FileReads, ChunksReadInPiecesHandEachPieceOverOnceInOrder) {
    const size_t piece = kChunkPieceBytes;
    std::vector<FixtureChunk> chunks;
    for (size_t n : {size_t{1}, size_t{10}, piece - 1, piece, piece + 3, 2 * piece - 1, 2 * piece, 3 * piece + 5})
        chunks.push_back({FourCC('B', 'O', 'D', 'Y'), Pattern(n)});
    BuiltContainer built = BuildContainer(true, chunks);
    WriteFileBytes(path, built.bytes);
    const FileSpec spec = LocalSpec(path);
    for (size_t most : {SIZE_MAX, size_t{5000}}) {
        SCOPED_TRACE(::testing::Message() << "system reads of at most " << most);
        gReads.most = most;
        int32_t r = -1;
        ChunkFile *f = OpenContainerFile(spec, &r);
        ASSERT_EQ(r, 0);
        for (size_t k = 0; k < chunks.size(); ++k) {
            SCOPED_TRACE(::testing::Message() << "a body of " << chunks[k].body.size());
            const size_t wanted = chunks[k].body.size();
            Pieces p;
            KvlHandle h = ReadChunkInPieces(f, 3 + static_cast<int32_t>(k), Pieces::Take, &p);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(f->lastResult, 0);
            EXPECT_EQ(p.start, static_cast<const uint8_t *>(KvlHandleData(h))) << "pieces are read into the chunk";
            EXPECT_EQ(p.seen.size(), wanted < 2 * piece ? 1u : wanted / piece);
            ExpectPiecesCover(p, chunks[k].body);
            const auto *d = static_cast<const uint8_t *>(KvlHandleData(h));
            EXPECT_EQ(Bytes(d, d + KvlGetHandleSize(h)), Inverted(chunks[k].body)) << "what the reader changed stays";
            KvlDisposeHandle(h);
            // The same chunk read whole afterwards is the file's again.
            EXPECT_EQ(ReadWhole(f, 3 + static_cast<int32_t>(k)), chunks[k].body);
        }
        CloseContainer(f);
    }
    gReads.most = SIZE_MAX;
    // A system read that fails inside the third piece of the last chunk: the
    // pieces before it were handed over, and the read answers the failure.
    {
        int32_t r = -1;
        ChunkFile *f = OpenContainerFile(spec, &r);
        ASSERT_EQ(r, 0);
        gReads.failFrom = built.chunkOffsets[7] + 8 + 2 * piece + 100;
        const size_t blocks = KvlBlocksInUse();
        Pieces p;
        EXPECT_EQ(ReadChunkInPieces(f, 10, Pieces::Take, &p), nullptr);
        EXPECT_NE(f->lastResult, 0);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "the half-read chunk is disposed";
        ASSERT_EQ(p.seen.size(), 2u);
        EXPECT_EQ(p.seen[1].second, Bytes(chunks[7].body.begin() + piece, chunks[7].body.begin() + 2 * piece));
        gReads.failFrom = UINT64_MAX;
        CloseContainer(f);
    }
    // A file cut inside a body after the container was opened, a piece past
    // the body's start: that chunk hands over its first piece and no more,
    // the chunk after it nothing; neither is read.
    int32_t r = -1;
    ChunkFile *f = OpenContainerFile(spec, &r);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(built.chunkOffsets[6] + 8 + piece)), 0);
    for (int32_t index : {9, 10}) {
        SCOPED_TRACE(::testing::Message() << "chunk " << index);
        Pieces p;
        EXPECT_EQ(ReadChunkInPieces(f, index, Pieces::Take, &p), nullptr);
        EXPECT_EQ(f->lastResult, kChunkFileTooShort);
        if (index == 9) {
            ASSERT_EQ(p.seen.size(), 1u);
            EXPECT_EQ(p.seen[0].second, Bytes(chunks[6].body.begin(), chunks[6].body.begin() + piece));
        } else {
            EXPECT_TRUE(p.seen.empty());
        }
    }
    Pieces p;
    KvlHandle h = ReadChunkInPieces(f, 8, Pieces::Take, &p);
    ASSERT_NE(h, nullptr) << "a chunk before the cut is whole";
    ExpectPiecesCover(p, chunks[5].body);
    KvlDisposeHandle(h);
    CloseContainer(f);
}

} // namespace
