/*
 * Checks one stream interface over three kinds of storage: a growable handle, a fixed buffer and a
 * file on disk. Each test writes or supplies bytes, reads them back and then steps past the end to
 * see how the failure is reported. Errors stay with the stream until they are cleared, so the
 * order of calls within a test matters.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "platform/filespec.h"
#include "platform/stream.h"

namespace {

TEST(Streams, TypedBigEndianRoundTripOverAHandle) {
    // The handle starts empty and grows with the writes, 1 + 2 + 4 = 7 bytes. It outlives both
    // streams and is disposed by the test.
    KvlHandle h = KvlNewHandle(0);
    KvlStream *w = KvlStreamOnHandle(h, kKvlStreamWrite);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(KvlStreamWriteU8(w, 0xAB), 0);
    EXPECT_EQ(KvlStreamWriteU16(w, 0x1234), 0);
    EXPECT_EQ(KvlStreamWriteU32(w, 0xDEADBEEF), 0);
    EXPECT_EQ(KvlStreamClose(w), 0);
    ASSERT_EQ(KvlGetHandleSize(h), 7u);
    const uint8_t expected[] = {0xAB, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF};
    EXPECT_EQ(0, std::memcmp(KvlHandleData(h), expected, 7));

    KvlStream *r = KvlStreamOnHandle(h, kKvlStreamRead);
    EXPECT_EQ(KvlStreamReadU8(r), 0xAB);
    EXPECT_EQ(KvlStreamReadU16(r), 0x1234);
    EXPECT_EQ(KvlStreamReadU32(r), 0xDEADBEEFu);
    EXPECT_EQ(KvlStreamError(r), 0);
    // Zero is also a legitimate value, so only the stream's error tells a failed read from a
    // stored 0.
    EXPECT_EQ(KvlStreamReadU16(r), 0) << "past the end";
    EXPECT_EQ(KvlStreamError(r), kKvlEofErr);
    EXPECT_EQ(KvlStreamSeek(r, 0), kKvlEofErr) << "the first error sticks";
    EXPECT_EQ(KvlStreamWriteU8(r, 1), kKvlEofErr);
    KvlStreamClearError(r);
    EXPECT_EQ(KvlStreamWriteU8(r, 1), kKvlPermission) << "a read stream does not write";
    // Closing returns the pending error, so a caller may make several calls and check once at the
    // end.
    EXPECT_EQ(KvlStreamClose(r), kKvlPermission);
    KvlDisposeHandle(h);
}

TEST(Streams, BufferStreamNeverReadsPastItsEnd) {
    const uint8_t bytes[] = {1, 2, 3};
    KvlStream *s = KvlStreamOnBuffer(bytes, sizeof bytes);
    uint8_t out[8] = {0};
    size_t got = 0;
    // A short read delivers what there is, 3 of the 8 bytes asked for, and reports the end as
    // well.
    EXPECT_EQ(KvlStreamReadSome(s, out, 8, &got), kKvlEofErr);
    EXPECT_EQ(got, 3u);
    EXPECT_EQ(out[2], 3);
    KvlStreamClose(s);
    // A fresh stream is needed because the end-of-data error above would stick and hide the result
    // of the seek.
    s = KvlStreamOnBuffer(bytes, sizeof bytes);
    EXPECT_EQ(KvlStreamSeek(s, 4), kKvlEofErr);
    KvlStreamClose(s);
    EXPECT_EQ(KvlStreamOnBuffer(nullptr, 5), nullptr);
    EXPECT_EQ(KvlStreamRead(nullptr, out, 1), kKvlParamErr);
}

TEST(Streams, FileStreamWritesAndReadsBack) {
    FileSpec spec;
    std::string path = testing::TempDir() + "snv_stream_test.bin";
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    int32_t err = 0;
    KvlStream *w = KvlStreamOnFile(&spec, kKvlStreamWrite, &err);
    ASSERT_NE(w, nullptr);
    KvlStreamWriteU32(w, 0x52494658); // "RIFX"
    KvlStreamWrite(w, "data", 4);
    EXPECT_EQ(KvlStreamClose(w), 0);
    EXPECT_EQ(KvlFileSize(&spec), 8);
    KvlStream *r = KvlStreamOnFile(&spec, kKvlStreamRead, &err);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(KvlStreamSize(r), 8u);
    EXPECT_EQ(KvlStreamReadU32(r), 0x52494658u);
    EXPECT_EQ(KvlStreamSeek(r, 9), kKvlEofErr);
    KvlStreamClose(r);
    EXPECT_EQ(KvlFileDelete(&spec), 0);
    // Opening has no stream to carry an error, so the reason comes back through the last argument.
    EXPECT_EQ(KvlStreamOnFile(&spec, kKvlStreamRead, &err), nullptr);
    EXPECT_EQ(err, kKvlFileNotFound);
}

} // namespace
