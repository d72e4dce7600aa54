// The ASN.1 codec: headers, template decoding and encoding, the standard
// hooks, the sinks, the canonical DER copy and UTCTime.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/ber.h"
#include "pki/file_callbacks.h"
#include "pki/glue.h"

#include "platform/memory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes into a fresh block sink and returns a copy of the bytes. The block is freed here, so
// callers own nothing but the vector, and the result code goes out through rc because failing
// cases are tested too. Rows name their slots by index; index 0 is used for rows that store
// nothing, which is why the slot arrays in these tests start with a null pointer.
Bytes Encode(const BerRow *rows, void *const *slots, int32_t *rc) {
    BerBlockSink sink;
    BerBlockSinkInit(&sink);
    *rc = BerEncode(rows, slots, &sink.sink);
    Bytes out(sink.block, sink.block + sink.length);
    PkiFreeZeroed(sink.block);
    return out;
}

// Copies the bytes an item points to. An item that is null with length zero gives an empty vector.
Bytes Item(const BerItem &i) { return Bytes(i.data, i.data + i.length); }

// ---- UTCTime ---------------------------------------------------------------

TEST(UtcTime, TextToSeconds) {
    // Two-digit years from 70 to 99 mean 1970 to 1999, and 00 to 69 mean 2000 to 2069. An offset
    // is subtracted to get UTC: 23:00 at -0100 is midnight of the next day. The range check comes
    // after that step, so 700101000000+0100 is refused while 700101010000+0100 gives exactly 0.
    struct Case {
        const char *text;
        int32_t rc;
        uint32_t seconds;
    } cases[] = {
        {"991231235959Z", 0, 946684799},
        {"000101000000Z", 0, 946684800},
        {"700101000000Z", 0, 0},
        {"0002290000Z", 0, 951782400}, // seconds left out; 2000 is a leap year
        {"0102290000Z", 524, 0},       // 2001 is not
        {"9602290000Z", 0, 825552000},
        {"691231235959Z", 0, 3155759999}, // the last second UTCTime can give
        {"691231235959-0100", 524, 0},    // one hour later is 2070
        {"700101000000+0100", 524, 0},    // before 1970
        {"700101010000+0100", 0, 0},
        {"991231230000-0100", 0, 946684800},
        {"000101003000+0045", 0, 946684800 - 15 * 60}, // the offset carries into the day and year before
        {"9912312359Z", 0, 946684740},
        {"991231235959", 524, 0},    // no zone
        {"991231235959Z0", 524, 0},  // text after the zone
        {"991231235959+01", 524, 0}, // short offset
        {"991231235959+2400", 524, 0},
        {"991231235959+0060", 524, 0},
        {"991331235959Z", 524, 0},
        {"991200235959Z", 524, 0},
        {"990431000000Z", 524, 0},
        {"991231245959Z", 524, 0},
        {"991231236059Z", 524, 0},
        {"991231235960Z", 524, 0},
        {"99123123595Z", 524, 0}, // one digit of seconds
        {"9912312a59Z", 524, 0},
        {"991231235959z", 524, 0},
        {"19991231235959Z", 524, 0}, // the GeneralizedTime form
        {"", 524, 0},
    };
    for (const Case &c : cases) {
        // The start value matches none of the expected results, so a call that returned 0 without
        // writing the seconds would be noticed, even in the case that expects 0.
        uint32_t s = 12345;
        EXPECT_EQ(BerUtcTimeToSeconds(c.text, std::strlen(c.text), &s), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(s, c.seconds) << c.text;
        }
    }
}

// GeneralizedTime, as certificates carry it from 2050 on: the same second
// as UTCTime where both can say it, the Gregorian calendar past 2099, and
// times past what 32-bit seconds count held at their last second.
TEST(GeneralizedTime, TextToSeconds) {
    // Returns the seconds directly so that two times can be subtracted in one expression; the
    // result code is handed out when the caller passes a place for it.
    auto seconds = [](const char *text, int32_t *rc = nullptr) {
        uint32_t s = 12345;
        int32_t r = BerGeneralizedTimeToSeconds(text, std::strlen(text), &s);
        if (rc != nullptr) *rc = r;
        return s;
    };
    uint32_t utc = 0;
    // 49 is read as 2049 and 70 as 1970, so both formats can name these seconds and must agree on
    // them.
    ASSERT_EQ(BerUtcTimeToSeconds("491231235959Z", 13, &utc), 0);
    EXPECT_EQ(seconds("20491231235959Z"), utc);
    ASSERT_EQ(BerUtcTimeToSeconds("700101000000Z", 13, &utc), 0);
    EXPECT_EQ(seconds("19700101000000Z"), utc);
    // From 28 February to 1 March is two days when there is a 29 February and one when there is
    // not. A plain rule of every fourth year would get 2100 wrong.
    EXPECT_EQ(seconds("20000301000000Z") - seconds("20000228000000Z"), 2u * 86400); // 2000 is a leap year
    EXPECT_EQ(seconds("21000301000000Z") - seconds("21000228000000Z"), 86400u);     // 2100 is not
    // This is second 4294967295, the largest 32-bit value. The next line checks that the second
    // before it is still counted exactly and not already held at the limit.
    EXPECT_EQ(seconds("21060207062815Z"), UINT32_MAX);
    EXPECT_EQ(seconds("21060207062815Z") - seconds("21060207062814Z"), 1u);
    // The first of these is one second past the limit and would wrap round to 0, turning a far
    // expiry into 1970. Holding at the maximum keeps such times later than the others.
    for (const char *past : {"21060207062816Z", "21350101000000Z", "99991231235959Z"})
        EXPECT_EQ(seconds(past), UINT32_MAX) << past;
    // This reader is stricter than the UTCTime one: seconds must be there and the zone must be Z,
    // so the offset +0100 is refused here. Fractions, times before 1970 and dates outside the
    // calendar are refused too.
    for (const char *bad :
         {"2049123123595Z", "20491231235959", "20491231235959.1Z", "20491231235959+0100", "19691231235959Z",
          "21000229000000Z", "20491331000000Z", "20491231240000Z", "2049123123595aZ", ""}) {
        int32_t rc = 0;
        seconds(bad, &rc);
        EXPECT_EQ(rc, 524) << bad;
    }
}

// A validity time is written as UTCTime before 2050 and as GeneralizedTime
// from then on, and reads back as the same second.
TEST(GeneralizedTime, ValidityTimesRoundTrip) {
    // The values sit on the edges: 2524607999 is the last second of 2049 and 2524608000 the first
    // of 2050, where the format changes. 3155760000 is the first second of 2070, which UTCTime
    // cannot express.
    for (uint32_t t : {0u, 2524607999u, 2524608000u, 3155760000u, UINT32_MAX}) {
        uint8_t buffer[32];
        BerBufferSink sink;
        BerBufferSinkInit(&sink, buffer, sizeof buffer);
        // The last argument is the member number that encode hooks get for repeated rows; a single
        // value is member 0.
        ASSERT_EQ(BerEncodeCertificateTime(&sink.sink, &t, 0), 0) << t;
        ASSERT_GE(sink.used, 2u);
        EXPECT_EQ(buffer[0], t < 2524608000u ? 0x17 : 0x18) << t;
        // The element has one tag byte and one length byte, so buffer[1] is the contents length
        // and the contents start at buffer + 2. The value built below relies on this.
        EXPECT_EQ(sink.used, size_t{2} + buffer[1]) << t;
        BerValue v{buffer[0], buffer + 2, buffer[1], buffer, sink.used, 0};
        // 1 is none of the times in the list, so a decoder that wrote nothing would fail the
        // comparison.
        uint32_t back = 1;
        ASSERT_EQ(BerDecodeCertificateTime(&back, &v), 0) << t;
        EXPECT_EQ(back, t);
    }
}

TEST(UtcTime, SecondsToText) {
    struct Case {
        uint32_t seconds;
        int32_t rc;
        const char *text;
    } cases[] = {
        {0, 0, "700101000000Z"},         {946684799, 0, "991231235959Z"},   {946684800, 0, "000101000000Z"},
        {951782400, 0, "000229000000Z"}, {3155759999u, 0, "691231235959Z"}, {3155760000u, 520, ""},
        {0xFFFFFFFFu, 520, ""},
    };
    // 3155760000 is the start of 2070. Its two-digit year 70 would read back as 1970, so the
    // writer refuses it with 520 and does not let the century get lost.
    for (const Case &c : cases) {
        // UTCTime with seconds and Z is 13 characters, and the array has one more for the
        // terminator that EXPECT_STREQ needs.
        char text[14] = {};
        EXPECT_EQ(BerSecondsToUtcTime(c.seconds, text), c.rc) << c.seconds;
        if (c.rc != 0) continue;
        EXPECT_STREQ(text, c.text);
        uint32_t back = 0;
        EXPECT_EQ(BerUtcTimeToSeconds(text, 13, &back), 0);
        EXPECT_EQ(back, c.seconds);
    }
    // Every day's start over the whole range reads back.
    for (uint32_t s = 0; s < 3155760000u; s += 86400 + 3599) {
        // The step is 89999 seconds, a day and 59:59, so the time of day moves as well: 00:00:00,
        // then 00:59:59, then 01:59:58. The last step stays below 2^32, so the loop counter cannot
        // wrap.
        char text[14];
        uint32_t back;
        ASSERT_EQ(BerSecondsToUtcTime(s, text), 0);
        ASSERT_EQ(BerUtcTimeToSeconds(text, 13, &back), 0) << text;
        ASSERT_EQ(back, s) << text;
    }
}

// ---- headers -----------------------------------------------------------------

TEST(BerHeader, LengthForms) {
    // Two failures are told apart: 5 for a length form that is not accepted, and 6 for input that
    // ends too early. Lengths longer than needed, such as 82 00 01, are accepted when reading. For
    // an indefinite length the reader looks for the matching end marker: 30 80 02 01 05 00 00 has
    // 3 contents bytes, and the total of 7 counts the header and the two marker bytes.
    struct Case {
        const char *name;
        Bytes bytes;
        int32_t rc;
        size_t header, contents, total;
    } cases[] = {
        {"short", {0x04, 0x02, 0xAA, 0xBB}, 0, 2, 2, 4},
        {"81", {0x04, 0x81, 0x01, 0xAA}, 0, 3, 1, 4},
        {"82", {0x04, 0x82, 0x00, 0x01, 0xAA}, 0, 4, 1, 5},
        {"83 refused", {0x04, 0x83, 0x00, 0x00, 0x01, 0xAA}, 5, 0, 0, 0},
        {"84 refused", {0x04, 0x84, 0, 0, 0, 1, 0xAA}, 5, 0, 0, 0},
        {"FF refused", {0x04, 0xFF}, 5, 0, 0, 0},
        {"indefinite primitive", {0x04, 0x80, 0x00, 0x00}, 5, 0, 0, 0},
        {"indefinite", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, 0, 2, 3, 7},
        {"indefinite nested", {0x30, 0x80, 0x30, 0x80, 0x00, 0x00, 0x00, 0x00}, 0, 2, 4, 8},
        {"indefinite unterminated", {0x30, 0x80, 0x02, 0x01, 0x05}, 6, 0, 0, 0},
        {"contents short", {0x04, 0x03, 0xAA}, 6, 0, 0, 0},
        {"81 short", {0x04, 0x81}, 6, 0, 0, 0},
        {"82 short", {0x04, 0x82, 0x01}, 6, 0, 0, 0},
        {"no length octet", {0x04}, 6, 0, 0, 0},
        {"empty", {}, 6, 0, 0, 0},
        {"high tag", {0x1F, 0x81, 0x01, 0x01, 0xAA}, 0, 4, 1, 5},
        {"high tag, no length octet", {0x1F, 0x81, 0x01}, 6, 0, 0, 0},
        {"high tag unterminated", {0x1F, 0x81, 0x81}, 6, 0, 0, 0},
    };
    for (const Case &c : cases) {
        BerHeader h{};
        EXPECT_EQ(BerReadHeader(c.bytes.data(), c.bytes.size(), &h), c.rc) << c.name;
        // The header fields are compared on success alone; for a refused header their values are
        // not part of the test.
        if (c.rc != 0) continue;
        EXPECT_EQ(h.headerLength, c.header) << c.name;
        EXPECT_EQ(h.contentsLength, c.contents) << c.name;
        EXPECT_EQ(h.totalLength, c.total) << c.name;
        // The contents pointer points into the input itself, so the header is usable just as long
        // as the bytes it was read from.
        EXPECT_EQ(h.contents, c.bytes.data() + c.header) << c.name;
    }
}

TEST(BerHeader, WritesShortestForm) {
    // The cases sit on both sides of each change of form: 127 is the last length in one byte, 128
    // needs 81 80, 256 needs 82 01 00, and 65535 is the largest that two length bytes can hold.
    // The identifier is given as bytes, so a tag of several bytes passes through as it is.
    struct Case {
        Bytes id;
        size_t length;
        Bytes header;
    } cases[] = {
        {{0x30}, 0, {0x30, 0x00}},
        {{0x30}, 127, {0x30, 0x7F}},
        {{0x30}, 128, {0x30, 0x81, 0x80}},
        {{0x30}, 255, {0x30, 0x81, 0xFF}},
        {{0x30}, 256, {0x30, 0x82, 0x01, 0x00}},
        {{0x30}, 65535, {0x30, 0x82, 0xFF, 0xFF}},
        {{0x9F, 0x81, 0x01}, 3, {0x9F, 0x81, 0x01, 0x03}},
    };
    for (const Case &c : cases) {
        uint8_t buffer[8];
        size_t written = 99;
        // With null contents the call writes the header alone, although the length in it speaks of
        // contents that follow. The buffer of 8 is thus enough even for a length of 65535.
        ASSERT_EQ(BerWriteHeader(buffer, sizeof buffer, &written, c.id.data(), c.id.size(), c.length, nullptr), 0);
        EXPECT_EQ(Bytes(buffer, buffer + written), c.header);
        // One byte too few is refused and nothing is claimed written.
        EXPECT_EQ(BerWriteHeader(buffer, written - 1, &written, c.id.data(), c.id.size(), c.length, nullptr),
                  kBerNoRoom);
        // The size written - 1 is worked out before the call, so the same variable can give the
        // size and receive the result, which must then be reset to 0.
        EXPECT_EQ(written, 0u);
    }
    uint8_t buffer[8];
    size_t written;
    const uint8_t id = 0x04, contents[3] = {1, 2, 3};
    // With contents given, the buffer must hold header and contents: 2 + 3 = 5 bytes. Four would
    // do for the header but not for the whole, and are refused.
    ASSERT_EQ(BerWriteHeader(buffer, 5, &written, &id, 1, 3, contents), 0);
    EXPECT_EQ(Bytes(buffer, buffer + written), (Bytes{0x04, 0x03, 1, 2, 3}));
    EXPECT_EQ(BerWriteHeader(buffer, 4, &written, &id, 1, 3, contents), kBerNoRoom);
    // 65536 would need three length bytes, which this codec does not use. That is a bad value,
    // 520, and not a lack of room, since the buffer is large enough.
    EXPECT_EQ(BerWriteHeader(buffer, 8, &written, &id, 1, 65536, nullptr), 520);
}

// ---- template decoding -----------------------------------------------------------

// Record ::= SEQUENCE { version [0] EXPLICIT INTEGER OPTIONAL, serial INTEGER,
//   flag BOOLEAN OPTIONAL, id [1] IMPLICIT OCTET STRING OPTIONAL,
//   extra ANY, items SEQUENCE OF INTEGER, names SET OF OCTET STRING }
// Slots: 1 version, 2 serial, 3 flag, 4 id, 5 extra, 6 items (together),
// 7 names (by a hook that counts).
int32_t CountMember(void *slot, const BerValue *) {
    // Called once for each name, so the int in the slot ends up as the number of members; the
    // value itself is ignored.
    ++*static_cast<int *>(slot);
    return 0;
}
// The encoder calls this with member numbers from 0 upwards until it returns kBerNoMember. It
// appends the contents alone; tag and length are put in front by the encoder, which also writes an
// empty name as 04 00.
int32_t WriteNames(BerSink *out, const void *slot, uint32_t member) {
    auto *names = static_cast<const std::vector<std::string> *>(slot);
    if (member >= names->size()) return kBerNoMember;
    const std::string &s = (*names)[member];
    return out->append(out, reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// The rows are the type written out flat. A constructed row opens a level and kBerTagEnd closes
// it. An explicit tag such as [0] is a level of its own around the INTEGER, while an implicit one
// such as [1] replaces the tag. Rows with a slot but no hook store bytes: slot 5 gets a whole
// element with its header, slot 6 the members of the list one after another.
const BerRow kRecord[] = {
    {0x30, nullptr, nullptr, 0},
    {0xA0 | kBerOptional, nullptr, nullptr, 0},
    {0x02, BerDecodeSmallInt, BerEncodeSmallInt, 1},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x02, BerDecodeUnsigned, BerEncodeUnsigned, 2},
    {0x01 | kBerOptional, BerDecodeBoolean, BerEncodeBoolean, 3},
    {0x81 | kBerOptional | kBerImplicit, BerDecodeRaw, BerEncodeRaw, 4},
    {kBerTagAny, nullptr, nullptr, 5},
    {0x30, nullptr, nullptr, 0},
    {0x02 | kBerRepeated, nullptr, nullptr, 6},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x31, nullptr, nullptr, 0},
    {0x04 | kBerRepeated, CountMember, WriteNames, 7},
    {kBerTagEnd, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// The slots array holds addresses of the fields beside it. A copy of this struct would still point
// into the original, so the tests use each object in place.
struct RecordSlots {
    uint16_t version = 0;
    BerItem serial{};
    int32_t flag = 0;
    BerItem id{};
    BerItem extra{};
    BerItem items{};
    int names = 0;
    void *slots[8] = {nullptr, &version, &serial, &flag, &id, &extra, &items, &names};
};

// The outer length 0x21 is 33 = 5 + 5 + 3 + 4 + 2 + 8 + 6, one term for each line below. Tests
// that change a line must change this byte as well.
const Bytes kRecordDer = {
    0x30, 0x21,                                     //
    0xA0, 0x03, 0x02, 0x01, 0x02,                   // version 2
    0x02, 0x03, 0x00, 0x00, 0x81,                   // serial with leading zeros
    0x01, 0x01, 0xFF,                               // flag
    0x81, 0x02, 0xAB, 0xCD,                         // [1] id
    0x05, 0x00,                                     // extra: NULL
    0x30, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02, // items 1, 2
    0x31, 0x04, 0x04, 0x00, 0x04, 0x00,             // two empty names
};

TEST(BerDecode, FillsSlots) {
    RecordSlots s;
    ASSERT_EQ(BerDecode(kRecord, s.slots, kRecordDer.data(), kRecordDer.size()), 0);
    EXPECT_EQ(s.version, 2);
    // The INTEGER came as 00 00 81. The hook drops the leading zeros, which carry the sign and not
    // the size, and leaves the magnitude.
    EXPECT_EQ(Item(s.serial), (Bytes{0x81}));
    EXPECT_EQ(s.flag, 1);
    EXPECT_EQ(Item(s.id), (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(Item(s.extra), (Bytes{0x05, 0x00}));
    // The header 30 06 of the list is not part of the item, in contrast to extra above, where 05
    // 00 is the header itself.
    EXPECT_EQ(Item(s.items), (Bytes{0x02, 0x01, 0x01, 0x02, 0x01, 0x02}));
    EXPECT_EQ(s.names, 2);
}

TEST(BerDecode, OptionalRowsMayBeMissing) {
    const Bytes der = {0x30, 0x0B, 0x02, 0x01, 0x07, 0x04, 0x01, 0x55, // extra is an OCTET STRING here
                       0x30, 0x00, 0x31, 0x00, 0x00};
    RecordSlots s;
    // 9 is a marker, here and in the second decode below: it is not in the input, so finding it
    // afterwards proves that the slot was not written.
    s.version = 9;
    // The extra zero byte after the SET is one byte too many.
    EXPECT_EQ(BerDecode(kRecord, s.slots, der.data(), der.size()), 524);
    // Without the last byte the contents are 10 bytes long, so the outer length is lowered from 0B
    // to 0A to match.
    Bytes fixed(der.begin(), der.end() - 1);
    fixed[1] = 0x0A;
    // A fresh set of slots is used so that nothing stored during the refused decode can be
    // mistaken for a result of this one.
    RecordSlots t;
    t.version = 9;
    ASSERT_EQ(BerDecode(kRecord, t.slots, fixed.data(), fixed.size()), 0);
    EXPECT_EQ(t.version, 9); // untouched: the element was not there
    EXPECT_EQ(Item(t.serial), (Bytes{0x07}));
    EXPECT_EQ(t.flag, 0);
    EXPECT_EQ(t.id.data, nullptr);
    EXPECT_EQ(Item(t.extra), (Bytes{0x04, 0x01, 0x55}));
    // The list is present but empty, so its row matched and gave zero bytes. This differs from id
    // above, whose element is missing and whose pointer stays null.
    EXPECT_EQ(t.items.length, 0u);
    EXPECT_EQ(t.names, 0);
}

TEST(BerDecode, Refusals) {
    // BerReadHeader tells a refused form (5) from short input (6), but the decoder reports the
    // cases here with the one code 524. In the overrun case an INTEGER claims 2 bytes while its
    // list has 1 left; the next byte, 31, exists in the input but belongs to the parent, so a
    // check against the end of the input alone would miss it.
    struct Case {
        const char *name;
        Bytes bytes;
    } cases[] = {
        {"serial missing", {0x30, 0x02, 0x05, 0x00}},
        {"negative serial", {0x30, 0x09, 0x02, 0x01, 0x80, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"empty serial", {0x30, 0x08, 0x02, 0x00, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"version beyond 16 bits",
         {0x30, 0x10, 0xA0, 0x05, 0x02, 0x03, 0x01, 0x00, 0x00, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"member of another type",
         {0x30, 0x0C, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x03, 0x04, 0x01, 0x00, 0x31, 0x00}},
        {"child overruns its parent",
         {0x30, 0x0C, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x03, 0x02, 0x02, 0x01, 0x31, 0x00}},
        {"trailing bytes after the element", {0x30, 0x09, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00, 0x00}},
        {"outer length short", {0x30, 0x0B, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"three-byte length", {0x30, 0x83, 0x00, 0x00, 0x0A, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"indefinite primitive", {0x30, 0x80, 0x02, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"indefinite without its end", {0x30, 0x80, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"wrong outer tag", {0x31, 0x0A, 0x02, 0x01, 0x01, 0x05, 0x00, 0x30, 0x00, 0x31, 0x00}},
        {"empty input", {}},
    };
    for (const Case &c : cases) {
        RecordSlots s;
        EXPECT_EQ(BerDecode(kRecord, s.slots, c.bytes.data(), c.bytes.size()), 524) << c.name;
    }
}

TEST(BerDecode, IndefiniteLengthsAreRead) {
    const Bytes ber = {0x30, 0x80, 0x02, 0x01, 0x07, 0x30, 0x80, 0x00, 0x00, // extra: an empty indefinite SEQUENCE
                       0x30, 0x80, 0x02, 0x01, 0x03, 0x00, 0x00, 0x31, 0x80, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The item for extra keeps the element as it was sent, with its 80 and its end marker. The
    // item for the list holds just the members, without the marker. In the SET, the first 00 after
    // 04 is the length of an empty name, and the two after it are the end marker.
    RecordSlots s;
    ASSERT_EQ(BerDecode(kRecord, s.slots, ber.data(), ber.size()), 0);
    EXPECT_EQ(Item(s.extra), (Bytes{0x30, 0x80, 0x00, 0x00}));
    EXPECT_EQ(Item(s.items), (Bytes{0x02, 0x01, 0x03}));
    EXPECT_EQ(s.names, 1);
}

// Deep nesting is refused before it can exhaust the stack; definite and
// indefinite forms alike.
Bytes Nested(int depth, bool indefinite) {
    // Starts with a NULL and wraps it in one more SEQUENCE each round, so depth counts the
    // SEQUENCEs and not the NULL.
    Bytes b = {0x05, 0x00};
    for (int i = 0; i < depth; ++i) {
        Bytes outer = {0x30};
        if (indefinite) {
            outer.push_back(0x80);
            outer.insert(outer.end(), b.begin(), b.end());
            outer.push_back(0);
            outer.push_back(0);
        } else {
            // Three bytes are enough for a header over at most 255 contents bytes. For more, the
            // write would be refused and set n to 0, which would drop the header, so the depths
            // asked for must keep the result within that size.
            uint8_t len[3];
            size_t n;
            uint8_t id = 0x30;
            BerWriteHeader(len, sizeof len, &n, &id, 1, b.size(), nullptr);
            outer.assign(len, len + n);
            outer.insert(outer.end(), b.begin(), b.end());
        }
        b = outer;
    }
    return b;
}

TEST(BerDecode, NestingDepthIsBounded) {
    const BerRow any[] = {{kBerTagAny, nullptr, nullptr, 1}};
    for (bool indefinite : {false, true}) {
        BerItem whole{};
        void *slots[] = {nullptr, &whole};
        // One input stays below the limit and one goes beyond it, both derived from kBerMaxDepth
        // so that the test follows the constant.
        Bytes ok = Nested(kBerMaxDepth - 1, indefinite), deep = Nested(kBerMaxDepth + 1, indefinite);
        BerHeader h;
        EXPECT_EQ(BerReadHeader(ok.data(), ok.size(), &h), 0);
        BerItem copy;
        ASSERT_EQ(BerCanonicalCopy(&copy, any, slots, ok.data(), ok.size()), 0) << indefinite;
        // Both forms must end up as the same DER, since the copy replaces indefinite lengths by
        // definite ones.
        EXPECT_EQ(Item(copy), Nested(kBerMaxDepth - 1, false));
        PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
        EXPECT_EQ(BerCanonicalCopy(&copy, any, slots, deep.data(), deep.size()), 524) << indefinite;
        // To find the end of an indefinite element the header reader must walk through the nested
        // ones, so it meets the depth limit itself. A definite header gives its length at once,
        // and the reader has no need to look inside.
        if (indefinite) {
            EXPECT_EQ(BerReadHeader(deep.data(), deep.size(), &h), 524);
        }
    }
}

// ---- hooks -------------------------------------------------------------------------

TEST(BerHooks, Integers) {
    // The same contents go through hooks that differ in what they can hold: a magnitude of free
    // length, 16 bits, and a buffer of 2 bytes. 01 00 00 is 65536, good for the first and too
    // large for the others. A set top bit means a negative number, and empty contents are no
    // INTEGER; both are refused throughout.
    struct Case {
        Bytes contents;
        int32_t unsignedRc;
        Bytes magnitude;
        int32_t smallRc;
        uint16_t small;
        int32_t bufferRc; // into a 2-byte buffer
        Bytes buffer;
    } cases[] = {
        {{0x00}, 0, {}, 0, 0, 0, {0, 0}},
        {{0x7F}, 0, {0x7F}, 0, 0x7F, 0, {0, 0x7F}},
        {{0x00, 0x80}, 0, {0x80}, 0, 0x80, 0, {0, 0x80}},
        {{0x00, 0x00, 0xFF, 0xFF}, 0, {0xFF, 0xFF}, 0, 0xFFFF, 0, {0xFF, 0xFF}},
        {{0x01, 0x00, 0x00}, 0, {0x01, 0x00, 0x00}, 524, 0, 524, {}},
        {{0x80}, 524, {}, 524, 0, 524, {}},
        {{0xFF, 0x01}, 524, {}, 524, 0, 524, {}},
        {{}, 524, {}, 524, 0, 524, {}},
    };
    for (const Case &c : cases) {
        // The value is built by hand without a decoder. It is complete in one call, so it is
        // marked as both the first and the last piece.
        BerValue v{0x02, c.contents.data(), c.contents.size(), nullptr, 0, kBerFirstPiece | kBerLastPiece};
        BerItem m{};
        EXPECT_EQ(BerDecodeUnsigned(&m, &v), c.unsignedRc);
        if (c.unsignedRc == 0) {
            EXPECT_EQ(Item(m), c.magnitude);
        }
        uint16_t small = 0;
        EXPECT_EQ(BerDecodeSmallInt(&small, &v), c.smallRc);
        if (c.smallRc == 0) {
            EXPECT_EQ(small, c.small);
            // For this hook the slot is an input: it holds the number that must be found, and a
            // different one makes the decode fail.
            EXPECT_EQ(BerDecodeExpectedInt(&small, &v), 0);
            // For 0xFFFF the sum wraps to 0 in 16 bits, which is still a different number, so the
            // check holds for that case too.
            uint16_t other = static_cast<uint16_t>(small + 1);
            EXPECT_EQ(BerDecodeExpectedInt(&other, &v), 524);
        }
        // Filled with EE to show that a short value is set to the right with zeros in front: 7F
        // must give 00 7F and not EE 7F.
        uint8_t buffer[2] = {0xEE, 0xEE};
        BerIntBuffer into{buffer, 2};
        EXPECT_EQ(BerDecodeIntBuffer(&into, &v), c.bufferRc);
        if (c.bufferRc == 0) {
            EXPECT_EQ(Bytes(buffer, buffer + 2), c.buffer);
        }
    }
}

TEST(BerHooks, EncodedIntegersAndBooleans) {
    const BerRow integer[] = {{0x02, BerDecodeUnsigned, BerEncodeUnsigned, 1}};
    // The hook takes a magnitude and writes the shortest INTEGER. Leading zeros are dropped, but
    // 80 gets one zero in front, as its top bit would make it negative. Zero needs one contents
    // byte, so an empty value and 00 00 both give 02 01 00.
    struct Case {
        Bytes value;
        Bytes der;
    } cases[] = {
        {{}, {0x02, 0x01, 0x00}},
        {{0x00, 0x00}, {0x02, 0x01, 0x00}},
        {{0x7F}, {0x02, 0x01, 0x7F}},
        {{0x80}, {0x02, 0x02, 0x00, 0x80}},
        {{0x00, 0x01, 0x02}, {0x02, 0x02, 0x01, 0x02}},
    };
    for (const Case &c : cases) {
        BerItem item{c.value.data(), c.value.size()};
        void *slots[] = {nullptr, &item};
        int32_t rc;
        EXPECT_EQ(Encode(integer, slots, &rc), c.der);
        EXPECT_EQ(rc, 0);
    }
    const BerRow small[] = {{0x02, BerDecodeSmallInt, BerEncodeSmallInt, 1}};
    for (auto [v, der] : {std::pair<uint16_t, Bytes>{0, {0x02, 0x01, 0x00}},
                          {2, {0x02, 0x01, 0x02}},
                          {0x8000, {0x02, 0x03, 0x00, 0x80, 0x00}}}) {
        // The binding is a copy of the pair, not a reference, so v can be passed through the slot
        // array as a plain pointer.
        void *slots[] = {nullptr, &v};
        int32_t rc;
        EXPECT_EQ(Encode(small, slots, &rc), der);
        EXPECT_EQ(rc, 0);
    }
    // TRUE is written as FF; FALSE is the default and is left out.
    const BerRow flags[] = {{0x30, nullptr, nullptr, 0},
                            {0x01 | kBerOptional, BerDecodeBoolean, BerEncodeBoolean, 1},
                            {kBerTagEnd, nullptr, nullptr, 0}};
    for (auto [flag, der] : {std::pair<int32_t, Bytes>{1, {0x30, 0x03, 0x01, 0x01, 0xFF}}, {0, {0x30, 0x00}}}) {
        void *slots[] = {nullptr, &flag};
        int32_t rc;
        EXPECT_EQ(Encode(flags, slots, &rc), der);
        EXPECT_EQ(rc, 0);
    }
    // Any nonzero byte reads as true.
    const Bytes ber = {0x30, 0x03, 0x01, 0x01, 0x01};
    // DER writes TRUE as FF, but BER allows other nonzero bytes, so 01 must be read as well. It is
    // stored as 1 and not as the byte found.
    int32_t flag = 0;
    void *slots[] = {nullptr, &flag};
    ASSERT_EQ(BerDecode(flags, slots, ber.data(), ber.size()), 0);
    EXPECT_EQ(flag, 1);
}

TEST(BerHooks, BitStrings) {
    // The first contents byte tells how many low bits of the last byte are unused, from 0 to 7. It
    // is not part of the data, so 00 AA gives a length of 1.
    struct Case {
        Bytes contents;
        int32_t rc;
        uint32_t unused;
        size_t length;
    } cases[] = {
        {{0x00}, 0, 0, 0},         {{0x00, 0xAA}, 0, 0, 1}, {{0x07, 0x80}, 0, 7, 1},
        {{0x08, 0x00}, 524, 0, 0}, {{0x01}, 524, 0, 0}, // unused bits with no byte to hold them
        {{}, 524, 0, 0},
    };
    for (const Case &c : cases) {
        BerValue v{0x03, c.contents.data(), c.contents.size(), nullptr, 0, kBerFirstPiece | kBerLastPiece};
        BerBits bits{};
        EXPECT_EQ(BerDecodeBitString(&bits, &v), c.rc);
        if (c.rc != 0) continue;
        EXPECT_EQ(bits.unusedBits, c.unused);
        EXPECT_EQ(bits.length, c.length);
        // The data points just behind the count byte in the contents, so it is a view and not a
        // copy.
        EXPECT_EQ(bits.data, c.contents.data() + 1);
    }
    const BerRow row[] = {{0x03, BerDecodeBitString, BerEncodeBitString, 1}};
    const uint8_t held[] = {0xAB, 0xFF};
    // The unused bits are cleared on writing: with 4 unused, FF becomes F0, and the caller's bytes
    // need no preparation. A count of 8, or unused bits in a string without bytes, is a bad value
    // and yields no output.
    struct Out {
        BerBits bits;
        int32_t rc;
        Bytes der;
    } outs[] = {
        {{held, 2, 4}, 0, {0x03, 0x03, 0x04, 0xAB, 0xF0}}, // padding written as zero
        {{held, 2, 0}, 0, {0x03, 0x03, 0x00, 0xAB, 0xFF}},
        {{held, 0, 0}, 0, {0x03, 0x01, 0x00}},
        {{held, 2, 8}, 520, {}},
        {{held, 0, 3}, 520, {}},
    };
    for (const Out &o : outs) {
        BerBits bits = o.bits;
        void *slots[] = {nullptr, &bits};
        int32_t rc;
        EXPECT_EQ(Encode(row, slots, &rc), o.der);
        EXPECT_EQ(rc, o.rc);
    }
}

// ---- encoding --------------------------------------------------------------------

TEST(BerEncode, SetOfMembersAreSorted) {
    // { 31 03 02 01 02, 31 03 02 01 01 } comes out with the second first.
    const BerRow setOf[] = {
        {0x31, nullptr, nullptr, 0}, {0x31 | kBerRepeated, nullptr, WriteNames, 1}, {kBerTagEnd, nullptr, nullptr, 0}};
    // The strings hold complete INTEGER elements, and the encoder puts 31 03 in front of each. The
    // encodings differ in the last byte alone, so the comparison has to go all the way to the end.
    std::vector<std::string> members = {std::string("\x02\x01\x02", 3), std::string("\x02\x01\x01", 3)};
    void *slots[] = {nullptr, &members};
    int32_t rc;
    EXPECT_EQ(Encode(setOf, slots, &rc),
              (Bytes{0x31, 0x0A, 0x31, 0x03, 0x02, 0x01, 0x01, 0x31, 0x03, 0x02, 0x01, 0x02}));
    EXPECT_EQ(rc, 0);
    // A prefix sorts before the longer string; an implicitly tagged SET OF is sorted too.
    const BerRow implicitSet[] = {{0xA1 | kBerImplicit | kBerSet, nullptr, nullptr, 0},
                                  {0x04 | kBerRepeated, nullptr, WriteNames, 1},
                                  {kBerTagEnd, nullptr, nullptr, 0}};
    // The sort looks at whole encodings with their length bytes, so "b" (04 01 62) comes before
    // "ab" (04 02 61 62), unlike in alphabetical order. The tag A1 does not show that the level is
    // a set, which is why the row carries kBerSet.
    members = {"ab", "a", "b", ""};
    EXPECT_EQ(Encode(implicitSet, slots, &rc),
              (Bytes{0xA1, 0x0C, 0x04, 0x00, 0x04, 0x01, 'a', 0x04, 0x01, 'b', 0x04, 0x02, 'a', 'b'}));
    EXPECT_EQ(rc, 0);
    // A SEQUENCE OF keeps its order.
    const BerRow seqOf[] = {
        {0x30, nullptr, nullptr, 0}, {0x04 | kBerRepeated, nullptr, WriteNames, 1}, {kBerTagEnd, nullptr, nullptr, 0}};
    // The names are given out of order so that a sort would be seen; the order of a SEQUENCE OF
    // has a meaning and must be kept.
    members = {"b", "a"};
    EXPECT_EQ(Encode(seqOf, slots, &rc), (Bytes{0x30, 0x06, 0x04, 0x01, 'b', 0x04, 0x01, 'a'}));
}

TEST(BerEncode, RoundTripsTheRecord) {
    RecordSlots s;
    ASSERT_EQ(BerDecode(kRecord, s.slots, kRecordDer.data(), kRecordDer.size()), 0);
    std::vector<std::string> names = {"", ""};
    // Slot 7 changes its type here: CountMember stored an int in it, while WriteNames reads a
    // vector of strings. The decoded count cannot be written back, so the two empty names are
    // supplied again.
    s.slots[7] = &names;
    int32_t rc;
    Bytes der = Encode(kRecord, s.slots, &rc);
    ASSERT_EQ(rc, 0);
    // The serial's leading zeros go: it is written in its shortest form.
    Bytes expected = kRecordDer;
    // Bytes 9 and 10 are the two zeros before 81. One goes and one stays to keep the number
    // positive, so the serial takes 2 bytes instead of 3 and the outer length falls from 0x21 to
    // 0x20.
    expected.erase(expected.begin() + 9);
    expected[1] = 0x20;
    expected[8] = 0x02;
    EXPECT_EQ(der, expected);
    // Absent slots and empty optional values leave their elements out.
    s.slots[1] = kBerAbsent;
    s.flag = 0;
    s.id = BerItem{nullptr, 0};
    der = Encode(kRecord, s.slots, &rc);
    ASSERT_EQ(rc, 0);
    RecordSlots back;
    // 77 must survive the decode, which shows that the version was really left out and not written
    // as 0.
    back.version = 77;
    ASSERT_EQ(BerDecode(kRecord, back.slots, der.data(), der.size()), 0);
    EXPECT_EQ(back.version, 77);
    EXPECT_EQ(back.flag, 0);
    EXPECT_EQ(back.id.data, nullptr);
    EXPECT_EQ(Item(back.serial), (Bytes{0x81}));
    // A required element with nothing to write is a bad value.
    s.extra = BerItem{nullptr, 0};
    // The bytes are of no interest here, only the code. The row for extra is not optional, so
    // leaving the element out would give a record that cannot be decoded.
    Encode(kRecord, s.slots, &rc);
    EXPECT_EQ(rc, 520);
}

TEST(BerEncode, LongLevelsUseTwoByteLengths) {
    const BerRow octets[] = {
        {0x30, nullptr, nullptr, 0}, {0x04, BerDecodeRaw, BerEncodeRaw, 1}, {kBerTagEnd, nullptr, nullptr, 0}};
    // 300 is 0x012C, and with its 4 header bytes the string takes 304 = 0x0130 bytes inside the
    // SEQUENCE, which makes 308 in total. Both levels therefore need the length form 82.
    Bytes big(300, 0x5A);
    BerItem item{big.data(), big.size()};
    void *slots[] = {nullptr, &item};
    int32_t rc;
    Bytes der = Encode(octets, slots, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(der.size(), 308u);
    EXPECT_EQ(Bytes(der.begin(), der.begin() + 8), (Bytes{0x30, 0x82, 0x01, 0x30, 0x04, 0x82, 0x01, 0x2C}));
    // 70000 is above 65535, the largest length that two bytes can hold, so encoding fails with
    // 520.
    Bytes huge(70000, 1);
    item = BerItem{huge.data(), huge.size()};
    Encode(octets, slots, &rc);
    EXPECT_EQ(rc, 520);
}

// ---- sinks ---------------------------------------------------------------------------

TEST(BerSinks, Limits) {
    const BerRow octets[] = {{0x04, BerDecodeRaw, BerEncodeRaw, 1}};
    Bytes data(40000, 7);
    // The slot holds the address of this item, so changing its length further down changes what
    // the next encode writes.
    BerItem item{data.data(), 100};
    void *slots[] = {nullptr, &item};

    // 100 contents bytes and a 2-byte header fill this buffer exactly. The sink is not reset for
    // the second encode, so that one finds no room left.
    uint8_t buffer[102];
    BerBufferSink fixed;
    BerBufferSinkInit(&fixed, buffer, sizeof buffer);
    EXPECT_EQ(BerEncode(octets, slots, &fixed.sink), 0);
    EXPECT_EQ(fixed.used, 102u);
    EXPECT_EQ(BerEncode(octets, slots, &fixed.sink), 536); // the buffer is full
    BerBufferSinkInit(&fixed, buffer, 101);
    EXPECT_EQ(BerEncode(octets, slots, &fixed.sink), 536);

    // A block sink takes one encoding; a second one is refused with 520 while the first stays in
    // the block, which the caller frees.
    BerBlockSink block;
    BerBlockSinkInit(&block);
    EXPECT_EQ(BerEncode(octets, slots, &block.sink), 0);
    EXPECT_EQ(block.length, 102u);
    EXPECT_EQ(BerEncode(octets, slots, &block.sink), 520); // already filled
    PkiFreeZeroed(block.block);

    BerPieceSink pieces;
    BerPieceSinkInit(&pieces);
    // Unlike the block sink, this one takes many encodings and keeps each as a piece of its own.
    // 25 pieces make the table grow from 10 to 20 to 30 entries.
    for (int i = 0; i < 25; ++i) ASSERT_EQ(BerEncode(octets, slots, &pieces.sink), 0);
    EXPECT_EQ(pieces.count, 25u);
    EXPECT_EQ(pieces.capacity, 30u); // grown ten entries at a time
    EXPECT_EQ(Item(pieces.pieces[24]).size(), 102u);
    // 32763 contents bytes and 4 header bytes make 32767, the largest piece allowed. One byte more
    // gives 537.
    item.length = 32767 - 4; // header of 4 bytes: exactly the limit
    EXPECT_EQ(BerEncode(octets, slots, &pieces.sink), 0);
    item.length = 32767 - 3;
    EXPECT_EQ(BerEncode(octets, slots, &pieces.sink), 537);
    BerPieceSinkFree(&pieces);
    EXPECT_EQ(pieces.count, 0u);
}

// ---- canonical copy ------------------------------------------------------------------

const BerRow kAnyRow[] = {{kBerTagAny, nullptr, nullptr, 1}};

TEST(BerCanonicalCopy, BerBecomesDer) {
    // Input that has a length not in shortest form, or padding bits that are set, is written anew,
    // and the SETs in it are sorted on the way. The indefinite 31 80 case therefore comes out
    // ordered. For the BIT STRING with 4 unused bits, FF becomes F0.
    struct Case {
        const char *name;
        Bytes in;
        Bytes der;
    } cases[] = {
        {"already DER", {0x30, 0x03, 0x02, 0x01, 0x05}, {0x30, 0x03, 0x02, 0x01, 0x05}},
        {"indefinite", {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00}, {0x30, 0x03, 0x02, 0x01, 0x05}},
        {"long form for a short length",
         {0x30, 0x81, 0x05, 0x02, 0x82, 0x00, 0x01, 0x05},
         {0x30, 0x03, 0x02, 0x01, 0x05}},
        {"set members out of order",
         {0x31, 0x80, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01, 0x00, 0x00},
         {0x31, 0x06, 0x02, 0x01, 0x01, 0x02, 0x01, 0x02}},
        {"bit string padding", {0x30, 0x80, 0x03, 0x02, 0x04, 0xFF, 0x00, 0x00}, {0x30, 0x04, 0x03, 0x02, 0x04, 0xF0}},
        {"padding alone is enough", {0x03, 0x02, 0x01, 0x01}, {0x03, 0x02, 0x01, 0x00}},
        {"high tag number kept",
         {0x3F, 0x81, 0x01, 0x80, 0x05, 0x00, 0x00, 0x00},
         {0x3F, 0x81, 0x01, 0x02, 0x05, 0x00}},
    };
    for (const Case &c : cases) {
        // The copy also runs the template, so this slot is filled as by a decode. It lets the test
        // see which buffer the items refer to.
        BerItem whole{};
        void *slots[] = {nullptr, &whole};
        BerItem copy{};
        ASSERT_EQ(BerCanonicalCopy(&copy, kAnyRow, slots, c.in.data(), c.in.size()), 0) << c.name;
        EXPECT_EQ(Item(copy), c.der) << c.name;
        EXPECT_NE(copy.data, c.in.data()) << c.name; // an owned copy
        // The slots point into the copy, not into the input.
        EXPECT_EQ(whole.data, copy.data) << c.name;
        EXPECT_EQ(whole.length, copy.length) << c.name;
        // The copy belongs to the caller. After this call the item in the slot points to freed
        // memory, so the slots must not be used longer than the copy.
        PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
    }
}

TEST(BerCanonicalCopy, UnsortedDerSetIsKeptAsSent) {
    // Lengths are all definite and shortest: the bytes are kept as they came,
    // so that a signature made over them still holds.
    const Bytes in = {0x31, 0x06, 0x02, 0x01, 0x02, 0x02, 0x01, 0x01};
    // The order of a SET alone does not cause a rewrite. The same two members under an indefinite
    // length come out sorted in the test above, because there the length had to be replaced.
    BerItem whole{};
    void *slots[] = {nullptr, &whole};
    BerItem copy;
    ASSERT_EQ(BerCanonicalCopy(&copy, kAnyRow, slots, in.data(), in.size()), 0);
    EXPECT_EQ(Item(copy), in);
    PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
}

TEST(BerCanonicalCopy, SizeLimit) {
    // Builds an OCTET STRING of n bytes with a two-byte length, or wraps it in a constructed
    // string of indefinite length. The sizes used need both length bytes, so the first form is
    // already DER and is copied unchanged.
    auto octets = [](size_t n, bool longForm) {
        Bytes b = {0x04, 0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        if (longForm) b = {0x24, 0x80, 0x04, 0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        b.resize(b.size() + n, 0x33);
        if (longForm) b.insert(b.end(), {0x00, 0x00});
        return b;
    };
    BerItem whole{};
    void *slots[] = {nullptr, &whole};
    BerItem copy;
    // The header takes 4 bytes, so the first input is exactly 32767 bytes long and the second one
    // byte longer.
    Bytes fits = octets(32767 - 4, false), over = octets(32767 - 3, false);
    ASSERT_EQ(BerCanonicalCopy(&copy, kAnyRow, slots, fits.data(), fits.size()), 0);
    EXPECT_EQ(copy.length, 32767u);
    PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
    EXPECT_EQ(BerCanonicalCopy(&copy, kAnyRow, slots, over.data(), over.size()), 537);
    EXPECT_EQ(copy.data, nullptr);
    // Re-encoded BER is measured after re-encoding.
    Bytes ber = octets(32767 - 8, true);
    ASSERT_EQ(BerCanonicalCopy(&copy, kAnyRow, slots, ber.data(), ber.size()), 0);
    EXPECT_EQ(copy.length, 32767u);
    PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
    ber = octets(32767 - 7, true);
    EXPECT_EQ(BerCanonicalCopy(&copy, kAnyRow, slots, ber.data(), ber.size()), 537);
}

TEST(BerCanonicalCopy, FailuresLeaveNothingBehind) {
    const Bytes in = {0x30, 0x80, 0x02, 0x01, 0x05, 0x00, 0x00};
    BerItem whole{};
    void *slots[] = {nullptr, &whole};
    // Taken before the loop so that one comparison at the end covers the failed runs and the
    // successful ones together.
    size_t before = KvlBytesInUse();
    for (uint64_t n = 1; n < 8; ++n) {
        // Makes the n-th allocation fail, so that the rounds break the copy at one point after
        // another. It is switched off straight after the call, before the checks below can
        // allocate.
        KvlSetAllocFailAt(n);
        BerItem copy{};
        int32_t rc = BerCanonicalCopy(&copy, kAnyRow, slots, in.data(), in.size());
        KvlSetAllocFailAt(0);
        // When the copy needs fewer than n allocations, none fails and the call succeeds. That
        // copy must be freed, or the final count would not match.
        if (rc == 0) {
            PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
            continue;
        }
        EXPECT_EQ(rc, 518);
        EXPECT_EQ(copy.data, nullptr);
    }
    EXPECT_EQ(KvlBytesInUse(), before);
}

// A constructed string in a row that takes pieces goes to the hook piece by piece.
struct Collected {
    // The text joins the contents of the pieces in the order they arrive, and flags keeps one
    // entry per call, so a test can see where the string was cut.
    std::string text;
    std::vector<uint32_t> flags;
};
int32_t Collect(void *slot, const BerValue *v) {
    auto *c = static_cast<Collected *>(slot);
    c->text.append(reinterpret_cast<const char *>(v->contents), v->length);
    // The piece flags are 1 for the first and 2 for the last piece. A string that comes in one
    // call has 3, a piece in the middle 0.
    c->flags.push_back(v->piece);
    return 0;
}

TEST(BerDecode, ConstructedStringsArriveInPieces) {
    const BerRow row[] = {{0x04 | kBerStreaming, Collect, nullptr, 1}};
    // A constructed string inside another is opened as well: its parts arrive as further pieces
    // and not as an element with a header. The final piece carries the last flag, so the decoder
    // has to see that nothing follows before it hands that piece over. An empty constructed string
    // still gives one call, with no bytes and both flags, so a hook can rely on seeing the end.
    struct Case {
        Bytes in;
        std::string text;
        std::vector<uint32_t> flags;
    } cases[] = {
        {{0x04, 0x02, 'a', 'b'}, "ab", {3}},
        {{0x24, 0x80, 0x04, 0x01, 'a', 0x04, 0x01, 'b', 0x04, 0x01, 'c', 0x00, 0x00}, "abc", {1, 0, 2}},
        {{0x24, 0x80, 0x04, 0x01, 'a', 0x04, 0x02, 'b', 'c', 0x00, 0x00}, "abc", {1, 2}},
        {{0x24, 0x08, 0x04, 0x01, 'a', 0x24, 0x03, 0x04, 0x01, 'b'}, "ab", {1, 2}},
        {{0x24, 0x00}, "", {3}},
    };
    for (const Case &c : cases) {
        Collected got;
        void *slots[] = {nullptr, &got};
        ASSERT_EQ(BerDecode(row, slots, c.in.data(), c.in.size()), 0);
        EXPECT_EQ(got.text, c.text);
        EXPECT_EQ(got.flags, c.flags);
    }
    // Without the streaming flag the constructed form is another tag.
    const BerRow plain[] = {{0x04, Collect, nullptr, 1}};
    Collected got;
    void *slots[] = {nullptr, &got};
    const Bytes pieces = {0x24, 0x03, 0x04, 0x01, 'a'};
    // The tag 24 differs from 04 by the constructed bit, and a row without the flag compares the
    // tag as it stands.
    EXPECT_EQ(BerDecode(plain, slots, pieces.data(), pieces.size()), 524);
}

} // namespace

// ---- streaming decode ------------------------------------------------------------

struct MemoryStream {
    // The bytes are borrowed, so the vector must outlive the stream. The position moves on with
    // each read, and the reads are counted so that a test can tell whether the input came in
    // portions.
    const Bytes *bytes;
    size_t at;
    int reads;
};
int ReadMemory(uint8_t *buffer, uint32_t *count, uint32_t max, void *stream) {
    auto *m = static_cast<MemoryStream *>(stream);
    ++m->reads;
    // The end of the input is reported by the code 280 and not by a count of zero; count is left
    // alone in that case.
    if (m->at >= m->bytes->size()) return 280;
    // The last portion may be shorter than the caller asked for, so the decoder has to go by the
    // count it gets back.
    size_t n = std::min<size_t>(max, m->bytes->size() - m->at);
    std::memcpy(buffer, m->bytes->data() + m->at, n);
    m->at += n;
    *count = static_cast<uint32_t>(n);
    return 0;
}

int32_t StreamDecode(const BerRow *rows, void *const *slots, const Bytes &in, int *reads = nullptr) {
    MemoryStream m{&in, 0, 0};
    // The callbacks start zeroed and just reading is filled in; decoding from a stream gets by
    // without the others.
    FileStreamCallbacks cb{};
    cb.readBytes = ReadMemory;
    cb.stream = &m;
    int32_t rc = BerDecodeStream(rows, slots, &cb);
    if (reads != nullptr) *reads = m.reads;
    return rc;
}

// Message ::= SEQUENCE { version INTEGER, content [0] EXPLICIT OCTET STRING
// (in pieces), trailer [1] (raw contents, in pieces), last INTEGER }
int32_t CollectLength(void *slot, const BerValue *v) {
    // Where the pieces are cut depends on the read window, so this hook does not record the cuts.
    // It stores the total length when the last piece arrives, which lets streamed and in-memory
    // results be compared.
    auto *c = static_cast<Collected *>(slot);
    for (size_t i = 0; i < v->length; ++i) c->text += static_cast<char>(v->contents[i]);
    if (v->piece & kBerLastPiece) c->flags.push_back(static_cast<uint32_t>(c->text.size()));
    return 0;
}
// The encode hooks are null because this template is just decoded. The row for [1] has kBerHooked:
// its contents go to the hook as raw bytes, with no rows to describe them, while the [0] level is
// opened and matched row by row.
const BerRow kMessage[] = {
    {0x30, nullptr, nullptr, 0},           {0x02, BerDecodeSmallInt, nullptr, 1},
    {0xA0, nullptr, nullptr, 0},           {0x04 | kBerStreaming, CollectLength, nullptr, 2},
    {kBerTagEnd, nullptr, nullptr, 0},     {0xA1 | kBerHooked | kBerOptional, CollectLength, nullptr, 3},
    {0x02, BerDecodeSmallInt, nullptr, 4}, {kBerTagEnd, nullptr, nullptr, 0},
};

// Writes the length in two bytes whatever its size, so n must not exceed 65535. Lengths below 256
// would not be DER, but the decoder reads them.
Bytes OctetPiece(size_t n, uint8_t fill) {
    Bytes b = {0x04, 0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    b.resize(b.size() + n, fill);
    return b;
}

TEST(BerDecodeStream, ContentLargerThanTheWindowPassesInPieces) {
    // Opens the SEQUENCE, the [0] level and the constructed string, each with an indefinite
    // length, and gives version 5. The decoder thus learns where a level ends from the markers
    // alone.
    Bytes in = {0x30, 0x80, 0x02, 0x01, 0x05, 0xA0, 0x80, 0x24, 0x80};
    for (int i = 0; i < 5; ++i) {
        Bytes piece = OctetPiece(30000, static_cast<uint8_t>('a' + i));
        in.insert(in.end(), piece.begin(), piece.end());
    }
    // Two end markers: the first closes the constructed string, the second the [0] level.
    in.insert(in.end(), {0x00, 0x00, 0x00, 0x00});
    // The raw trailer holds an indefinite element of its own.
    in.insert(in.end(), {0xA1, 0x80, 0x30, 0x80, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00});
    // The number 7 stands behind the large content, so it is read correctly only if the decoder is
    // at the right place after the pieces. The last two bytes close the outer SEQUENCE.
    in.insert(in.end(), {0x02, 0x01, 0x07, 0x00, 0x00});
    uint16_t version = 0, last = 0;
    Collected content, trailer;
    void *slots[] = {nullptr, &version, &content, &trailer, &last};
    int reads = 0;
    ASSERT_EQ(StreamDecode(kMessage, slots, in, &reads), 0);
    EXPECT_GE(reads, 5); // 150 KB through a 32 KB window
    EXPECT_EQ(version, 5);
    EXPECT_EQ(last, 7);
    ASSERT_EQ(content.text.size(), 150000u);
    // Checks the last byte of each 30000-byte part, which would differ if bytes were lost or
    // repeated where the window moves on.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(content.text[i * 30000 + 29999], 'a' + i);
    // One entry means that the last-piece flag came once, after all 150000 bytes, and not at the
    // end of each of the five strings.
    EXPECT_EQ(content.flags, (std::vector<uint32_t>{150000}));
    // The trailer keeps the end marker of the element inside it and loses its own. The decoder
    // must therefore follow the nesting and not stop at the first 00 00.
    EXPECT_EQ(trailer.text, std::string("\x30\x80\x05\x00\x00\x00", 6));

    // The same message in memory gives the same results.
    Collected content2, trailer2;
    // The pieces are collected anew, while version and last are shared with the first run, as they
    // are not compared again.
    void *slots2[] = {nullptr, &version, &content2, &trailer2, &last};
    ASSERT_EQ(BerDecode(kMessage, slots2, in.data(), in.size()), 0);
    EXPECT_EQ(content2.text, content.text);
    EXPECT_EQ(trailer2.text, trailer.text);
}

TEST(BerDecodeStream, Refusals) {
    uint16_t version = 0, last = 0;
    Collected content, trailer;
    void *slots[] = {nullptr, &version, &content, &trailer, &last};
    // The outer length 0C is 12 = 3 for the version + 6 for the content + 3 for the last number.
    // The optional [1] is left out. This must decode, so that the refusals below are due to what
    // each case changes.
    const Bytes good = {0x30, 0x0C, 0x02, 0x01, 0x05, 0xA0, 0x04, 0x04, 0x02, 'h', 'i', 0x02, 0x01, 0x07};
    ASSERT_EQ(StreamDecode(kMessage, slots, good), 0);
    EXPECT_EQ(content.text, "hi");
    struct Case {
        const char *name;
        Bytes in;
    } cases[] = {
        {"trailing byte",
         [&] {
             // The message itself is complete here, so the decoder has to ask the stream once more
             // to notice that something follows.
             Bytes b = good;
             b.push_back(0);
             return b;
         }()},
        {"cut short", Bytes(good.begin(), good.end() - 1)},
        {"child longer than its level",
         {0x30, 0x0C, 0x02, 0x01, 0x05, 0xA0, 0x04, 0x04, 0x03, 'h', 'i', 0x02, 0x01, 0x07}},
        {"last element missing", {0x30, 0x09, 0x02, 0x01, 0x05, 0xA0, 0x04, 0x04, 0x02, 'h', 'i'}},
        {"three-byte length", {0x30, 0x83, 0x00, 0x00, 0x0C}},
        {"empty", {}},
    };
    for (const Case &c : cases) {
        // New collectors for each case, as a hook may have received pieces before the decoder met
        // the error.
        Collected a, b;
        void *s[] = {nullptr, &version, &a, &b, &last};
        EXPECT_EQ(StreamDecode(kMessage, s, c.in), 524) << c.name;
    }
    // An element that takes no pieces must fit the window.
    const BerRow whole[] = {
        {0x30, nullptr, nullptr, 0}, {0x04, BerDecodeRaw, nullptr, 1}, {kBerTagEnd, nullptr, nullptr, 0}};
    // The SEQUENCE has an indefinite length, so it does not fail by its own size; what is too
    // large is the string of 40000 bytes inside it.
    Bytes big = {0x30, 0x80};
    Bytes piece = OctetPiece(40000, 1);
    big.insert(big.end(), piece.begin(), piece.end());
    big.insert(big.end(), {0x00, 0x00});
    BerItem item;
    void *s[] = {nullptr, &item};
    // BerDecodeRaw takes its value whole, so the element would have to be in the 32 KB window at
    // once. In memory the input is there in full, and the same bytes decode.
    EXPECT_EQ(StreamDecode(whole, s, big), 524);
    EXPECT_EQ(BerDecode(whole, s, big.data(), big.size()), 0);
}
