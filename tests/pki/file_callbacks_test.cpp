/*
 * Checks the callbacks that InitFileStreamCallbacks fills in for reading and writing lines and
 * bytes and for rewinding, each called with the stream kept in the same structure. The streams lie
 * over a memory buffer or a growing handle, so no file on disk is needed. The cases cover line
 * splitting, short reads, end of input, a stream that has failed and the absence of a stream.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/file_callbacks.h"

#include "platform/stream.h"

namespace {

struct LineCase {
    const char *name;
    std::string bytes;
    // Room given to readLine, including the closing zero: with 3, at most two characters come back
    // per read.
    uint32_t size;
    // What successive reads give: a text, or "#280" for end of input.
    std::vector<std::string> reads;
    // Stream offset after the first read, which shows how many line-end bytes were consumed:
    // "AB\r\nC" gives 4, as both went with the line.
    uint64_t positionAfterFirst;
};

// In the last row the buffer fills before the line end is seen. The first read stops at offset 2,
// so the second finds the "\n" at once and returns an empty line.
const LineCase kLineCases[] = {
    {"crlf is one line end", std::string("AB\r\nC"), 10, {"AB", "C", "#280"}, 4},
    {"a full buffer ends the line", std::string("ABCD"), 3, {"AB", "CD", "#280"}, 2},
    {"lf alone", std::string("AB\nC"), 10, {"AB", "C", "#280"}, 3},
    {"lf cr is one line end too", std::string("AB\n\rC"), 10, {"AB", "C", "#280"}, 4},
    // Only one further line-end byte is taken with the line end.
    {"a blank line after a line is taken with it", std::string("AB\n\nC"), 10, {"AB", "C", "#280"}, 4},
    {"three line ends leave one empty line", std::string("AB\r\n\r\nC"), 10, {"AB", "", "C", "#280"}, 4},
    {"line end as the last byte", std::string("AB\r"), 10, {"AB", "#280"}, 3},
    {"no line end at all", std::string("XYZ"), 10, {"XYZ", "#280"}, 3},
    {"empty stream", std::string(), 10, {"#280"}, 0},
    {"a zero byte is data", std::string("A\0B\n", 4), 10, {std::string("A\0B", 3), "#280"}, 4},
    {"buffer full exactly at the line end", std::string("AB\nC"), 3, {"AB", "", "C", "#280"}, 2},
};

TEST(FileCallbacks, ReadLineTable) {
    for (const LineCase &c : kLineCases) {
        SCOPED_TRACE(c.name);
        KvlStream *s = KvlStreamOnBuffer(c.bytes.data(), c.bytes.size());
        FileStreamCallbacks f;
        InitFileStreamCallbacks(&f, s);
        for (size_t i = 0; i < c.reads.size(); ++i) {
            char buffer[16];
            // A non-zero fill makes the terminator check below meaningful: a zero after the text
            // must have been written by readLine.
            std::memset(buffer, 0x7F, sizeof buffer);
            int rc = f.readLine(buffer, c.size, f.stream);
            if (c.reads[i] == "#280") {
                EXPECT_EQ(rc, kPkiErrEndOfInput) << "read " << i;
            } else {
                ASSERT_EQ(rc, 0) << "read " << i;
                const std::string &want = c.reads[i];
                // Building the text from an explicit length compares bytes beyond an embedded
                // zero, as the "A\0B" row needs.
                EXPECT_EQ(std::string(buffer, want.size()), want) << "read " << i;
                EXPECT_EQ(buffer[want.size()], '\0') << "read " << i;
            }
            if (i == 0) {
                EXPECT_EQ(KvlStreamTell(s), c.positionAfterFirst);
            }
        }
        EXPECT_EQ(KvlStreamError(s), 0) << "reading to the end never fails the stream";
        KvlStreamClose(s);
    }
}

TEST(FileCallbacks, ReadBytesGivesWhatIsLeftThenEndOfInput) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    KvlStream *s = KvlStreamOnBuffer(bytes, sizeof bytes);
    FileStreamCallbacks f;
    InitFileStreamCallbacks(&f, s);
    uint8_t out[8] = {};
    uint32_t count = 99;
    EXPECT_EQ(f.readBytes(out, &count, 3, f.stream), 0);
    EXPECT_EQ(count, 3u);
    // Asking for 8 with 2 bytes left still succeeds and reports 2; end of input is returned only
    // when nothing at all is left.
    EXPECT_EQ(f.readBytes(out, &count, 8, f.stream), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(out[0], 4);
    EXPECT_EQ(out[1], 5);
    EXPECT_EQ(f.readBytes(out, &count, 8, f.stream), kPkiErrEndOfInput);
    EXPECT_EQ(count, 0u);
    // Rewinding works after end of input has been reported, and all five bytes can be read again.
    EXPECT_EQ(f.rewind(f.stream), 0);
    EXPECT_EQ(f.readBytes(out, &count, 8, f.stream), 0);
    EXPECT_EQ(count, 5u);
    KvlStreamClose(s);
}

TEST(FileCallbacks, WritesLinesAndBytes) {
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    FileStreamCallbacks f;
    InitFileStreamCallbacks(&f, s);
    EXPECT_EQ(f.writeLine("-----BEGIN", f.stream), 0);
    EXPECT_EQ(f.writeLine("", f.stream), 0);
    const uint8_t raw[] = {0, 0xFF, 'x'};
    EXPECT_EQ(f.writeBytes(raw, 3, f.stream), 0);
    // A null pointer is accepted when the length is 0.
    EXPECT_EQ(f.writeBytes(nullptr, 0, f.stream), 0);
    KvlStreamClose(s);
    const std::string want = std::string("-----BEGIN\n\n") + std::string("\0\xFFx", 3);
    // The handle outlives the closed stream, so it is inspected here and disposed of separately.
    // Its size is 15: ten characters, two line ends and three raw bytes.
    ASSERT_EQ(KvlGetHandleSize(h), want.size());
    EXPECT_EQ(std::string(static_cast<char *>(KvlHandleData(h)), want.size()), want);
    KvlDisposeHandle(h);
}

TEST(FileCallbacks, WriteFailureIsAnInputOutputError) {
    const uint8_t bytes[] = {1};
    KvlStream *s = KvlStreamOnBuffer(bytes, 1); // read-only
    FileStreamCallbacks f;
    InitFileStreamCallbacks(&f, s);
    const uint8_t raw[] = {9};
    EXPECT_EQ(f.writeBytes(raw, 1, f.stream), kPkiErrFile);
    // The stream keeps its first error: every later call reports it.
    uint32_t count = 0;
    uint8_t out[1];
    char line[4];
    EXPECT_EQ(f.readBytes(out, &count, 1, f.stream), kPkiErrFile);
    EXPECT_EQ(f.readLine(line, sizeof line, f.stream), kPkiErrFile);
    EXPECT_EQ(f.writeLine("x", f.stream), kPkiErrFile);
    EXPECT_EQ(f.rewind(f.stream), kPkiErrFile);
    KvlStreamClose(s);
}

TEST(FileCallbacks, WithoutAStreamInputEndsAndOutputSucceeds) {
    FileStreamCallbacks f;
    InitFileStreamCallbacks(&f, nullptr);
    EXPECT_EQ(f.stream, nullptr);
    EXPECT_EQ(f.reserved, nullptr);
    char line[8];
    uint8_t out[8];
    // Starts at a non-zero value so that the check below proves readBytes sets the count to 0 even
    // without a stream.
    uint32_t count = 7;
    EXPECT_EQ(f.readLine(line, sizeof line, f.stream), kPkiErrEndOfInput);
    EXPECT_EQ(f.readBytes(out, &count, sizeof out, f.stream), kPkiErrEndOfInput);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(f.writeLine("text", f.stream), 0);
    EXPECT_EQ(f.writeBytes(out, 8, f.stream), 0);
    EXPECT_EQ(f.rewind(f.stream), 0);
}

} // namespace
