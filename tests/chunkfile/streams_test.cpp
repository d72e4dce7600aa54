// Result-code mappings, SpecStream, the file-object classes and ChunkStream.
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/result_codes.h"
#include "chunkfile/spec_stream.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "chunk_test_fixture.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

// Each row gives a 32-bit stream result and the container result expected for it. The mapping
// cannot be turned back, since 0x80040053 and 0x80040056 both give -36. The last three rows take
// the fallback instead of the table: 0x800407D5 keeps its low half 0x07D5, which is 2005, and
// 0x8004FFD4 keeps 0xFFD4, which as a signed 16-bit number is -44.
TEST(ResultCodes, StreamResultsMapToContainerResults) {
    const struct {
        uint32_t zem;
        int32_t result;
    } rows[] = {
        {0, 0},
        {0x80040001u, -50},
        {0x80040002u, -108},
        {0x80040003u, 504},
        {0x80040004u, 505},
        {0x80040005u, 506},
        {0x80040006u, -43},
        {0x80040007u, 507},
        {0x80040008u, 508},
        {0x80040009u, 509},
        {0x8004000Au, 510},
        {0x80040050u, -38},
        {0x80040051u, -49},
        {0x80040053u, -36},
        {0x80040054u, -39},
        {0x80040055u, -54},
        {0x80040056u, -36},
        {0x80040384u, -59},
        {0x80040386u, -48},
        {0x80040387u, -34},
        {0x80040388u, -47},
        {0x80040389u, -37},
        {0x800412D0u, -45},
        {0x800412E0u, 502},
        {0x800412E1u, 503},
        {0x800412E4u, 511},
        // Not in the table: the low 16 bits as a signed number.
        {0x800407D5u, 2005},
        {0x8004FFD4u, -44},
        {0x00000007u, 7},
    };
    // std::hex only affects the message, so that a failing row shows its input as it is written in
    // the table.
    for (const auto &r : rows) EXPECT_EQ(MapStreamResult(r.zem), r.result) << std::hex << r.zem;
}

// Results with a fixed chunk error translate both ways. Any other failure used here is given the
// next code from 10000 up, and a ring remembers which result that code stands for, so the
// expectations depend on the exact number and order of the calls.
TEST(ResultCodes, ChunkErrorsAndTheirRing) {
    // The ring is shared state that outlives a test. Without this reset, codes handed out earlier
    // would shift the first one away from 10000. The reset at the end does the same service for
    // whatever runs next.
    ResetChunkErrorRing();
    EXPECT_EQ(ZemResultToChunkError(0), 0);
    EXPECT_EQ(ZemResultToChunkError(0x80040058u), 210);
    EXPECT_EQ(ZemResultToChunkError(0x80040054u), 206);
    // The low half 0xFFFE read as a signed 16-bit number is -2. Like the mapped results above,
    // this takes no code from the ring, as the first code below is still 10000.
    EXPECT_EQ(ZemResultToChunkError(0x0000FFFEu), -2);
    EXPECT_EQ(ZemResultOfChunkError(0), 0u);
    EXPECT_EQ(ZemResultOfChunkError(206), 0x80040054u);
    EXPECT_EQ(ZemResultOfChunkError(502), 502u);
    EXPECT_EQ(ZemResultOfChunkError(10600), 10600u) << "from 10512 on a code stands for itself";
    // Seventeen results are one more than the ring remembers. The last one pushes out the first,
    // so codes[0] answers the general 0x800403EF while codes[1] to codes[16] can still be turned
    // back.
    int32_t codes[17];
    for (uint32_t k = 0; k < 17; ++k) codes[k] = ZemResultToChunkError(0x80041000u + k);
    EXPECT_EQ(codes[0], 10000);
    EXPECT_EQ(codes[16], 10016);
    EXPECT_EQ(ZemResultOfChunkError(codes[0]), 0x800403EFu) << "pushed out of the ring";
    EXPECT_EQ(ZemResultOfChunkError(codes[1]), 0x80041001u);
    EXPECT_EQ(ZemResultOfChunkError(codes[16]), 0x80041010u);
    EXPECT_EQ(ZemResultOfChunkError(10400), 0x800403EFu) << "never handed out";
    // Codes wrap at 512 handouts.
    for (int k = 17; k < 512; ++k) ZemResultToChunkError(0x80042000u);
    // The loop adds 495 handouts to the 17 before it, which makes 512, so this call starts again
    // at 10000. That count needs a repeated result to take a new code each time, because the loop
    // passes the same one throughout. The reused code then stands for its newest result.
    EXPECT_EQ(ZemResultToChunkError(0x80043333u), 10000);
    EXPECT_EQ(ZemResultOfChunkError(10000), 0x80043333u);
    ResetChunkErrorRing();
}

// ClampBitDepth changes the depth in place, and its answer does not simply say whether the value
// was kept: 33 is lowered to 32 and still answers 1, while 7 and -5 are raised to 8 and answer 0.
TEST(ResultCodes, SmallSharedFunctions) {
    const struct {
        int32_t in, out, answer;
    } rows[] = {{1, 8, 0}, {7, 8, 0}, {8, 8, 1}, {16, 16, 1}, {32, 32, 1}, {33, 32, 1}, {-5, 8, 0}};
    for (const auto &r : rows) {
        int32_t d = r.in;
        EXPECT_EQ(ClampBitDepth(&d), r.answer) << r.in;
        EXPECT_EQ(d, r.out) << r.in;
    }
    EXPECT_EQ(WinSystemPaletteId(), -102);
    EXPECT_EQ(ConstOne(), 1);
}

// The body is empty because path comes from TempFileTest. Several tests count on no file being
// there when they start, and they make it themselves.
class Streams : public TempFileTest {};

// One stream is taken through its whole life, so the steps build on each other: a failed open,
// calls on the closed stream, creation, then reads and writes whose positions follow from the step
// before.
TEST_F(Streams, SpecStreamModesAndClosedStreams) {
    SpecStream *s = nullptr;
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(SpecStreamCreate(&spec, &s), 0);
    // Access 1 and 2 have modes of their own, 3 and the larger values tried share mode 1, and zero
    // or less gives -1. The last row leaves the stream in mode -1 for the open that follows.
    const struct { int32_t access, mode; } rows[] = {{1, 0}, {2, 2}, {3, 1}, {4, 1}, {9, 1}, {0, -1}, {-3, -1}};
    for (const auto &r : rows) {
        SpecStreamSetMode(s, r.access);
        EXPECT_EQ(s->mode, r.mode) << "access " << r.access;
    }
    uint8_t b[4];
    uint32_t n = 0;
    EXPECT_EQ(SpecStreamOpen(s), -43) << "a missing file is not made by opening it";
    EXPECT_EQ(SpecStreamRead(s, b, 4), kChunkStreamNotOpen);
    EXPECT_EQ(SpecStreamWrite(s, b, 4), kChunkStreamNotOpen);
    EXPECT_EQ(SpecStreamSeek(s, 0), kChunkStreamNotOpen);
    EXPECT_EQ(SpecStreamAvailable(s, &n), kChunkStreamNotOpen);
    EXPECT_EQ(SpecStreamClose(s), kChunkStreamNotOpen);
    // Tell returns the position itself and not a result code, so a closed stream answers -1 here
    // instead of kChunkStreamNotOpen.
    EXPECT_EQ(SpecStreamTell(s), -1);
    EXPECT_EQ(SpecStreamIsOpen(s), 0);
    EXPECT_EQ(SpecStreamOpen(nullptr), -43);
    EXPECT_EQ(SpecStreamCreateFile(nullptr), -43);
    EXPECT_EQ(SpecStreamCreateFile(s), 0);
    EXPECT_EQ(SpecStreamIsOpen(s), 1);
    // The new file is empty, so seeking to 10 has to lengthen it to 10 bytes. The write that
    // follows starts there and brings the size to 14.
    EXPECT_EQ(SpecStreamSeekExtend(s, 10), 0);
    uint32_t size = 0;
    EXPECT_EQ(SpecStreamGetSize(s, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(SpecStreamWrite(s, "abcd", 4), 0);
    EXPECT_EQ(SpecStreamSeek(s, 10), 0);
    EXPECT_EQ(SpecStreamPeek(s, b, 4), 0);
    EXPECT_EQ(SpecStreamTell(s), 10);
    EXPECT_EQ(SpecStreamRead(s, b, 4), 0);
    EXPECT_EQ(std::memcmp(b, "abcd", 4), 0);
    EXPECT_EQ(SpecStreamRead(s, b, 1), -39) << "reads are all or nothing";
    // Six back from 14 is 8, which also shows that the refused one-byte read did not move the
    // position.
    EXPECT_EQ(SpecStreamSkip(s, -6), 0);
    EXPECT_EQ(SpecStreamTell(s), 8);
    EXPECT_EQ(SpecStreamSetSize(s, 12), 0);
    EXPECT_EQ(SpecStreamGetSize(s, &size), 0);
    EXPECT_EQ(size, 12u) << "streams shrink as well as grow";
    FileSpec out;
    SpecStreamGetSpec(s, &out);
    EXPECT_TRUE(KvlFileSpecEqual(&out, &spec));
    ZemStream *z = nullptr;
    // AddRef hands out the component stream beneath with a reference the caller must release. The
    // release answers 1 because the SpecStream still holds its own reference.
    EXPECT_EQ(SpecStreamAddRef(s, &z), 0);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->methods->release(z), 1u);
    EXPECT_EQ(SpecStreamClose(s), 0);
    SpecStreamDispose(s);
}

TEST_F(Streams, ReadOnlyFilesOpenForReading) {
    WriteFileBytes(path, Text("data"));
    chmod(path.c_str(), 0444);
    SpecStream *s = nullptr;
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(SpecStreamCreate(&spec, &s), 0);
    EXPECT_EQ(SpecStreamOpen(s), 0);
    uint8_t b[4];
    EXPECT_EQ(SpecStreamRead(s, b, 4), 0);
    // Permission bits do not stop root, whose open may get write access after all, so the refused
    // write is only expected for other users.
    if (geteuid() != 0) {
        EXPECT_EQ(SpecStreamWrite(s, "x", 1), -54);
    }
    SpecStreamDispose(s);
}

// Chunk bodies copied between two local files the way a save copies them: a
// header, the body, the header again with its length. Whatever the copies
// take from what was read ahead, the target holds exactly the source's
// bodies, a body the source changed after it was read ahead arrives as
// changed, and a copy over bytes already gathered replaces them.
TEST_F(Streams, SmallCopiesBetweenFilesKeepEveryByte) {
    // Each chunk is an 8-byte header and a 20000-byte body, so the 160 chunks make about 3.2 MB,
    // and chunk k starts at k * 20008 in the source.
    constexpr uint32_t kBody = 20000, kChunks = 160, kStride = kBody + 8;
    Bytes source(kChunks * kStride);
    // i * 7 alone would repeat every 256 bytes. Adding i / 251 stretches the pattern to 32128
    // bytes, and no two of the 160 bodies start at the same point of it, so a body taken from the
    // wrong chunk shows up.
    for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + i / 251);
    const std::string from = path + ".source";
    WriteFileBytes(from, source);
    FileSpec sourceSpec = LocalSpec(from), targetSpec = LocalSpec(path);
    SpecStream *in = nullptr, *out = nullptr;
    ASSERT_EQ(SpecStreamCreate(&sourceSpec, &in), 0);
    ASSERT_EQ(SpecStreamOpen(in), 0);
    ASSERT_EQ(SpecStreamCreate(&targetSpec, &out), 0);
    ASSERT_EQ(SpecStreamCreateFile(out), 0);

    // The target starts after a 100-byte table; chunk k goes to 100 + k * kStride.
    Bytes expected(100 + kChunks * kStride, 0);
    const uint8_t changed[4] = {0xDE, 0xAD, 0xBE, 0xEF};
    for (uint32_t k = 0; k < kChunks; ++k) {
        const uint32_t at = 100 + k * kStride, src = k * kStride;
        const uint8_t blank[8] = {0};
        // For chunk 0 this leaves the first 100 bytes of the target unwritten. The model in
        // expected holds zeros there, so bytes gained by extending must read as zero.
        ASSERT_EQ(SpecStreamSeekExtend(out, at), 0);
        ASSERT_EQ(SpecStreamWrite(out, blank, 8), 0);
        if (k == 40) {
            // The source changes a body that the copies before read ahead.
            ASSERT_EQ(SpecStreamSeek(in, src + 8 + 100), 0);
            ASSERT_EQ(SpecStreamWrite(in, changed, 4), 0);
            // The model of the source gets the same change before expected is filled from it.
            // Stale bytes from the read-ahead would therefore differ at offset 100 of the body of
            // chunk 40.
            std::memcpy(source.data() + src + 8 + 100, changed, 4);
        }
        ASSERT_EQ(SpecStreamCopyRange(out, at + 8, in, src + 8, kBody), 0) << "chunk " << k;
        // The last two bytes, 0x4E20, are 20000, the body's length. The chunk number fits its
        // single byte because k stays below 160.
        const uint8_t header[8] = {'B', 'O', 'D', 'Y', static_cast<uint8_t>(k), 0, 0x4E, 0x20};
        ASSERT_EQ(SpecStreamSeek(out, at), 0);
        ASSERT_EQ(SpecStreamWrite(out, header, 8), 0);
        std::memcpy(expected.data() + at, header, 8);
        std::memcpy(expected.data() + at + 8, source.data() + src + 8, kBody);
    }
    // A body copied again over an earlier one that is still gathered, and one
    // over a body long handed to the file.
    const uint32_t last = 100 + (kChunks - 1) * kStride + 8;
    // The first target, 3181380, is the body of chunk 159, copied last, and it now receives the
    // body of chunk 0. The second, 108, lies at the front of the file.
    for (uint32_t over : {last, 100u + 8u}) {
        ASSERT_EQ(SpecStreamCopyRange(out, over, in, 8, kBody), 0);
        std::memcpy(expected.data() + over, source.data() + 8, kBody);
    }
    // Gathered bytes may still be in memory, so the target is closed before the file is read back
    // by other means.
    EXPECT_EQ(SpecStreamClose(out), 0);
    SpecStreamDispose(out);
    SpecStreamDispose(in);
    const Bytes written = ReadFileBytes(path);
    ASSERT_EQ(written.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_EQ(written[i], expected[i]) << "byte " << i << " of chunk " << (i < 100 ? -1 : int((i - 100) / kStride));
    unlink(from.c_str());
}

TEST_F(Streams, TransferBufferHalvesWhenMemoryIsShort) {
    SpecStream *s = nullptr;
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(SpecStreamCreate(&spec, &s), 0);
    KvlHandle h = nullptr;
    uint32_t size = 0;
    // The next allocation fails, so the first try at 32768 bytes is refused and half of it, 16384,
    // is granted. Only that one allocation fails: the second call gets the full size without any
    // reset.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(SpecStreamAllocBuffer(s, &h, &size), 0);
    EXPECT_EQ(size, 16384u);
    SpecStreamFreeBuffer(s);
    EXPECT_EQ(SpecStreamAllocBuffer(s, &h, &size), 0);
    EXPECT_EQ(size, 32768u);
    SpecStreamDispose(s);
}

// Network files: bytes arrive over time; reads past them answer "not arrived".
TEST_F(Streams, NetworkStreamsArriveOverTime) {
    Bytes data(1000);
    for (size_t k = 0; k < data.size(); ++k) data[k] = static_cast<uint8_t>(k);
    WriteFileBytes(path, data);
    // Arrival depends on time, so the test clock takes the place of the real one and the byte
    // counts below come out exact.
    KvlTestClockOn(5000);
    // 100 bytes are there at once and 2 more come with each unit of the clock. After an advance of
    // 50 that makes 100 + 50 * 2 = 200.
    ZemNetSimulate(path.c_str(), 100, 2);
    SpecStream *s = nullptr;
    FileSpec spec = NetSpec(path);
    ASSERT_EQ(SpecStreamCreate(&spec, &s), 0);
    ASSERT_EQ(SpecStreamOpen(s), 0) << "opened for reading after the write open is refused";
    uint32_t arrived = 0, size = 0;
    EXPECT_EQ(SpecStreamAvailable(s, &arrived), 0);
    EXPECT_EQ(arrived, 100u);
    EXPECT_EQ(SpecStreamGetSize(s, &size), 0);
    EXPECT_EQ(size, 1000u);
    uint8_t b[200];
    EXPECT_EQ(SpecStreamRead(s, b, 100), 0);
    EXPECT_EQ(SpecStreamRead(s, b, 1), kChunkNotArrived);
    EXPECT_EQ(SpecStreamTell(s), 100) << "a read that found nothing leaves the position";
    KvlTestClockAdvance(50);
    EXPECT_EQ(SpecStreamAvailable(s, &arrived), 0);
    EXPECT_EQ(arrived, 200u);
    EXPECT_EQ(SpecStreamRead(s, b, 100), 0);
    // data[k] is k, so 100 is the first byte after the earlier read. The read that found nothing
    // has not used up a byte.
    EXPECT_EQ(b[0], 100);
    EXPECT_EQ(SpecStreamWrite(s, "x", 1), -54);
    KvlTestClockAdvance(10000);
    EXPECT_EQ(SpecStreamAvailable(s, &arrived), 0);
    EXPECT_EQ(arrived, 1000u) << "never more than the file";
    EXPECT_EQ(SpecStreamSeek(s, 990), 0);
    // 990 + 20 passes the size of 1000. While data was still coming a read too far gave
    // kChunkNotArrived, but with the whole file there the same overrun is an end of file.
    EXPECT_EQ(SpecStreamRead(s, b, 20), -39) << "past the end of a complete file is the end";
    SpecStreamDispose(s);
}

TEST_F(Streams, NetworkStreamsTellTheRealAddress) {
    WriteFileBytes(path, Text("x"));
    ZemNetSimulateAddress(path.c_str(), "/elsewhere/real.dir");
    SpecStream *s = nullptr;
    FileSpec spec = NetSpec(path);
    ASSERT_EQ(SpecStreamCreate(&spec, &s), 0);
    FileSpec out;
    SpecStreamGetSpec(s, &out);
    EXPECT_STREQ(out.path, path.c_str()) << "not open yet: the stream's own specification";
    ASSERT_EQ(SpecStreamOpen(s), 0);
    SpecStreamGetSpec(s, &out);
    EXPECT_STREQ(out.path, "/elsewhere/real.dir");
    EXPECT_EQ(out.kind, static_cast<uint32_t>(SNV_LOCATION_NETWORK));
    // The real address has also replaced the stream's own specification, not just the copy handed
    // to the caller.
    EXPECT_STREQ(s->spec.path, "/elsewhere/real.dir");
    SpecStreamDispose(s);
}

TEST_F(Streams, FileObjectsAreCountedComponents) {
    ZemFileObject *f = nullptr;
    // Creation takes a class and then an interface. An interface in the place of the class is a
    // bad argument, while a known class asked for an interface it lacks gives kZemNoSuchInterface.
    EXPECT_EQ(ZemCreateFileObject(&kZemFileObjectInterface, &kZemFileObjectInterface, &f), kZemBadArgument);
    EXPECT_EQ(ZemCreateFileObject(&kZemLocalFileClass, &kZemStreamInterface, &f), kZemNoSuchInterface);
    ASSERT_EQ(ZemCreateFileObject(&kZemLocalFileClass, &kZemFileObjectInterface, &f), kZemOk);
    void *again = nullptr;
    EXPECT_EQ(f->methods->queryInterface(f, &kZemFileObjectInterface, &again), kZemOk);
    EXPECT_EQ(again, f);
    // A successful query returns the same object with one more reference, which is why the test
    // releases f twice at the end. The failed query below clears its output and adds none.
    EXPECT_EQ(f->refCount, 2u);
    EXPECT_EQ(f->methods->queryInterface(f, &kZemStreamInterface, &again), kZemNoSuchInterface);
    EXPECT_EQ(again, nullptr);
    ZemStream *s = nullptr;
    EXPECT_EQ(f->methods->openStream(f, 0, &s), kZemBadArgument) << "no name yet";
    uint8_t name[300] = {0};
    // The name is a length byte followed by the characters, so the path may have at most 255 of
    // them.
    name[0] = static_cast<uint8_t>(path.size());
    std::memcpy(name + 1, path.c_str(), path.size());
    EXPECT_EQ(f->methods->setName(f, name), kZemOk);
    uint32_t size = 7;
    EXPECT_EQ(f->methods->size(f, &size), kZemFileNotFound);
    EXPECT_EQ(f->methods->createFile(f), kZemOk);
    EXPECT_EQ(f->methods->size(f, &size), kZemOk);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(f->methods->openStream(f, 0, &s), kZemOk);
    EXPECT_EQ(s->methods->open(s, 1, 2), kZemOk);
    uint32_t put = 0, got = 0, pos = 0;
    EXPECT_EQ(s->methods->write(s, "abc", 3, &put), kZemOk);
    EXPECT_EQ(put, 3u);
    EXPECT_EQ(s->methods->seek(s, 0), kZemOk);
    char b[8];
    // At this level a short read delivers what there is: 8 bytes are asked for, 3 arrive, and the
    // result still reports the end. SpecStreamRead, by contrast, is all or nothing.
    EXPECT_EQ(s->methods->read(s, b, 8, &got), kZemEndOfData);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(s->methods->read(s, b, 1, &got), kZemEndOfData) << "errors are not sticky";
    EXPECT_EQ(s->methods->tell(s, &pos), kZemOk);
    EXPECT_EQ(pos, 3u);
    int32_t mode = 0, access = 0;
    EXPECT_EQ(s->methods->mode(s, &mode, &access), kZemOk);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(access, 2);
    EXPECT_EQ(s->methods->release(s), 0u);
    EXPECT_EQ(f->methods->release(f), 1u);
    EXPECT_EQ(f->methods->release(f), 0u);
}

// ---- ChunkStream --------------------------------------------------------------------------

TEST_F(Streams, MemoryRecordsArePatchedAndFound) {
    KvlHandle buffer = KvlNewHandle(0);
    ChunkStream cs;
    ChunkStreamInitWrite(&cs, buffer, 0);
    // A size of -1 means not known yet. The length field is filled in by ChunkStreamEndRecord, so
    // each begun record has to be ended before the buffer is read.
    EXPECT_EQ(ChunkStreamBeginRecord(&cs, FourCC('O', 'N', 'E', ' '), -1), 0);
    EXPECT_EQ(ChunkStreamWrite(&cs, "hello", 5), 0);
    EXPECT_EQ(ChunkStreamWritePos(&cs), 5);
    // Positions count from the record's contents and not from its header, so 0 is the "h" of
    // "hello". The record ends with the write position at 1 and still gets length 5, so going back
    // to patch a byte does not cut it short.
    EXPECT_EQ(ChunkStreamSeekWrite(&cs, 0), 0);
    EXPECT_EQ(ChunkStreamWrite(&cs, "J", 1), 0);
    EXPECT_EQ(ChunkStreamEndRecord(&cs), 0);
    EXPECT_EQ(ChunkStreamBeginRecord(&cs, FourCC('T', 'W', 'O', ' '), 3), 0);
    EXPECT_EQ(ChunkStreamWrite(&cs, "abc", 3), 0);
    EXPECT_EQ(ChunkStreamEndRecord(&cs), 0);
    Bytes b = HandleBytes(buffer);
    // Each record is an 8-byte header and its contents, with no padding after the odd length 5: 13
    // + 11 = 24 bytes.
    ASSERT_EQ(b.size(), 8u + 5 + 8 + 3);
    EXPECT_EQ(Get32(b, 0, true), FourCC('O', 'N', 'E', ' '));
    EXPECT_EQ(Get32(b, 4, true), 5u) << "the unknown size is patched to the real length";
    EXPECT_EQ(std::memcmp(b.data() + 8, "Jello", 5), 0);

    ChunkStream rd;
    ChunkStreamInitRead(&rd, buffer, 0, 0, static_cast<uint32_t>(b.size()));
    int32_t off = 0, len = 0;
    EXPECT_EQ(FindStreamRecord(&rd, FourCC('T', 'W', 'O', ' '), &off, &len), 0);
    // The offset found is that of the contents: 13 bytes of the first record and 8 of the second's
    // header give 21.
    EXPECT_EQ(off, 8 + 5 + 8);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(FindStreamRecord(&rd, FourCC('N', 'O', 'N', 'E'), &off, &len), -1);
    EXPECT_EQ(off, -1);
    EXPECT_EQ(len, -1);
    EXPECT_EQ(ChunkStreamRecordSize(&rd, FourCC('O', 'N', 'E', ' ')), 5);
    EXPECT_EQ(ChunkStreamOpenRecord(&rd, FourCC('O', 'N', 'E', ' ')), 0);
    char out[16];
    // The count goes in as the room available and comes back as the bytes delivered. Asking for 16
    // from a 5-byte record is no error, so callers must look at the count.
    uint32_t n = sizeof out;
    EXPECT_EQ(ChunkStreamRead(&rd, out, &n), 0);
    EXPECT_EQ(n, 5u) << "never more than the record";
    EXPECT_EQ(ChunkStreamReadPos(&rd), 5);
    // A record whose length runs past the area is not handed out.
    Put32(b, 4, 1000, true);
    KvlHandle bad = HandleOf(b);
    ChunkStreamInitRead(&rd, bad, 0, 0, static_cast<uint32_t>(b.size()));
    EXPECT_EQ(FindStreamRecord(&rd, FourCC('O', 'N', 'E', ' '), &off, &len), -1);
    // This record is itself unharmed, but the search reaches it by the length of the one before,
    // and 1000 leads out of the 24-byte area.
    EXPECT_EQ(FindStreamRecord(&rd, FourCC('T', 'W', 'O', ' '), &off, &len), -1);
    KvlDisposeHandle(bad);
    KvlDisposeHandle(buffer);

    ChunkStream none;
    // A stream with nothing behind it accepts these calls with result 0, and the read sets the
    // count to 0 to show that nothing came.
    std::memset(&none, 0, sizeof none);
    n = 4;
    EXPECT_EQ(ChunkStreamRead(&none, out, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(ChunkStreamBeginRecord(&none, 1, 1), 0);
}

TEST_F(Streams, ChunkStreamOverAFileAndAComponentStream) {
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 0);
    FileSpec spec = LocalSpec(path);
    ASSERT_EQ(ChunkFileAttach(f, &spec, 0, 1), 0);
    int32_t i = NewMapEntry(f, FourCC('D', 'A', 'T', 'A'));
    ChunkStream cs;
    ChunkStreamOnChunkFile(&cs, f, 77);
    EXPECT_EQ(cs.callerWord, 77);
    // Over a chunk file the record is named by its map index, where the memory stream above used a
    // tag.
    EXPECT_EQ(ChunkStreamBeginRecord(&cs, static_cast<uint32_t>(i), -1), 0);
    EXPECT_EQ(ChunkStreamWrite(&cs, "record", 6), 0);
    EXPECT_EQ(ChunkStreamEndRecord(&cs), 0);
    EXPECT_EQ(ChunkStreamRecordSize(&cs, static_cast<uint32_t>(i)), 6);
    EXPECT_EQ(ChunkStreamOpenRecord(&cs, static_cast<uint32_t>(i)), 0);
    EXPECT_EQ(ChunkStreamSeekRead(&cs, 2), 0);
    char out[8];
    uint32_t n = 8;
    EXPECT_EQ(ChunkStreamRead(&cs, out, &n), 0);
    // Reading starts at 2 within the 6-byte record, so 4 of the 8 bytes asked for are left,
    // "cord".
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(out, "cord", 4), 0);
    EXPECT_EQ(ChunkStreamCloseRecord(&cs), 0);

    ZemStream *z = nullptr;
    // This takes a reference on the container's own stream, so z is released below before the file
    // is detached and closed.
    SpecStreamAddRef(ChunkFileStreamOf(f), &z);
    ChunkStream zs;
    ChunkStreamOnStream(&zs, z);
    EXPECT_EQ(ChunkStreamSeekRead(&zs, 0), 0);
    n = 4;
    EXPECT_EQ(ChunkStreamRead(&zs, out, &n), 0);
    EXPECT_EQ(n, 4u);
    // On a component stream, position 0 is the start of the whole file, so the first bytes are the
    // container's own tag, RIFX in little-endian order.
    EXPECT_EQ(std::memcmp(out, "XFIR", 4), 0);
    EXPECT_EQ(ChunkStreamReadPos(&zs), 4);
    EXPECT_EQ(ChunkStreamRecordSize(&zs, 0), static_cast<int32_t>(ChunkFileEnd(f)));
    EXPECT_EQ(ChunkStreamSeekRead(&zs, 1u << 30), 0) << "a stream open for writing may seek past its end";
    n = 4;
    // Here running out of data is an error, 206, unlike a read that reaches the end of a record,
    // which answers 0 with a smaller count.
    EXPECT_EQ(ChunkStreamRead(&zs, out, &n), 206) << "the end of the data";
    z->methods->release(z);
    ChunkFileDetach(f);
    ChunkFileClose(f);
}

} // namespace
