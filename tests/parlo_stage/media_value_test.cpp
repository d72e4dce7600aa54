// Media objects as scripts see them: made from stream records (a file of
// media values written here and read back with file().readValue()), their
// length, comparisons, text form and stream form; and the old factory
// kind's method table.
#include <regex>

#include "parlo/engine/builtins.h"
#include "parlo/values/factory_table.h"
#include "parlo/values/media_value.h"
#include "parlo/values/value_stream.h"

#include "platform/filespec.h"
#include "tests/parlo_stage/stage_fixture.h"

namespace {

// Writes each byte text as one media value into path.
void WriteMediaFile(ValueContext *ctx, const std::string &path, const std::vector<std::string> &media) {
    FileSpec spec{};
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    int32_t error = 0;
    KvlStream *out = KvlStreamOnFile(&spec, kKvlStreamWrite, &error);
    ASSERT_NE(out, nullptr);
    for (const std::string &bytes : media) {
        KvlHandle h = NewMediaValue(ctx, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        ASSERT_NE(h, nullptr);
        ValueStream vs;
        ASSERT_EQ(ValueStreamOpenWrite(ctx, out, 4, 16, &vs), 0);
        ScriptValue v = ObjectValue(h);
        EXPECT_EQ(WriteValue(&vs, &v), 0);
        ValueStreamClose(&vs);
        ReleaseValue(ctx, v);
    }
    EXPECT_EQ(KvlStreamClose(out), 0);
}

struct MediaCase {
    const char *name;
    const char *script; // m1, m2, ... are the media read in turn
    const char *output;
    int32_t error;
};

// The media every row reads: two equal, one differing in its last byte,
// one differing only in a byte a header would have hidden, one longer, and
// one empty.
const std::vector<std::string> kMedia = {
    std::string("abcdefghijklmnopqrstuvwxyz0123456789"),        std::string("abcdefghijklmnopqrstuvwxyz0123456789"),
    std::string("abcdefghijklmnopqrstuvwxyz012345678\x80", 36), std::string("Abcdefghijklmnopqrstuvwxyz0123456789"),
    std::string("abcdefghijklmnopqrstuvwxyz0123456789!"),       std::string()};

const char kPrelude[] = "on main\n  f = file(\"@\")\n  m1 = f.readValue()\n  m2 = f.readValue()\n  m3 = f.readValue()\n"
                        "  m4 = f.readValue()\n  m5 = f.readValue()\n  m6 = f.readValue()\n";

const MediaCase kRows[] = {
    {"IlkAndLength", "  put ilk(m1)\n  put m1.length\n  put m5.length\n  put m6.length\n",
     "-- #media\n-- 36\n-- 37\n-- 0\n", -1},
    {"LengthCannotBeSet", "  m1.length = 3\n", "", 57},
    {"EqualBytesAreEqual", "  put m1 = m2\n  put m1 = m1\n", "-- 1\n-- 1\n", -1},
    // Every byte counts, the first ones too.
    {"EveryByteCompares", "  put m1 = m3\n  put m1 = m4\n", "-- 0\n-- 0\n", -1},
    {"DifferentSizesDiffer", "  put m1 = m5\n  put m6 = m1\n  put m6 = m6\n", "-- 0\n-- 0\n-- 1\n", -1},
    // Sorting orders by size, then byte by byte as signed bytes: 'A' is
    // below 'a', and 0x80 below '9'.
    {"SortOrdersThem",
     "  l = [m5, m1, m3, m6, m4]\n  sort l\n  put [l[1] = m6, l[2] = m4, l[3] = m3, l[4] = m1, l[5] = m5]\n",
     "-- [1, 1, 1, 1, 1]\n", -1},
    {"NotEqualToAnotherKind", "  put m1 = 36\n  put m1 = \"abc\"\n", "-- 0\n-- 0\n", -1},
    {"StreamRoundTrip",
     "  g = file(\"@.copy\")\n  g.writeValue([m1, m1, m6])\n  g.close()\n  l = g.readValue()\n  put l[1] = m1\n"
     "  put l[1].length && l[3].length\n  put ilk(l[2])\n",
     "-- 1\n-- \"36 0\"\n-- #media\n", -1},
};

TEST(MediaValue, ScriptsCompareAndMoveMedia) {
    for (const MediaCase &row : kRows) {
        const std::string path = TempFolder("snv-media") + "/" + row.name + ".bin";
        std::remove((path + ".copy").c_str());
        StageMovie m;
        m.HostKind("Author");
        ASSERT_TRUE(m.Load(StageFixtureMovie())) << row.name;
        WriteMediaFile(&m.stage->holder.context->values, path, kMedia);
        std::string script = std::string(kPrelude) + row.script + "end";
        for (size_t at = script.find('@'); at != std::string::npos; at = script.find('@', at + path.size()))
            script.replace(at, 1, path);
        EXPECT_EQ(m.Run(script), row.output) << row.name;
        EXPECT_EQ(m.Error(), row.error) << row.name;
    }
}

TEST(MediaValue, TextFormNamesTheBlock) {
    const std::string path = TempFolder("snv-media") + "/text.bin";
    StageMovie m;
    m.HostKind("Author");
    ASSERT_TRUE(m.Load(StageFixtureMovie()));
    WriteMediaFile(&m.stage->holder.context->values, path, {"xyz"});
    const std::string out = m.Run("on main\n  put file(\"" + path + "\").readValue()\nend");
    EXPECT_TRUE(std::regex_match(out, std::regex("-- \\(media [0-9a-f]+\\)\n"))) << out;
}

TEST(MediaValue, StampedBlockKeepsItsBytes) {
    ValueEngine engine;
    ValueContext ctx;
    ASSERT_EQ(ValueEngineInit(&engine), 1);
    ASSERT_EQ(ValueContextInit(&ctx, &engine, 100), 1);
    const int32_t before = ctx.simpleCount;
    KvlHandle block = KvlNewHandle(kMediaHeaderSize + 3);
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(block)) + kMediaHeaderSize, "pqr", 3);
    StampMediaObject(&ctx, block);
    EXPECT_EQ(ctx.simpleCount, before + 1);
    ScriptValue v = ObjectValue(block);
    KvlHandle found = nullptr;
    ASSERT_TRUE(ValueToMediaBlock(&v, &found));
    EXPECT_EQ(found, block);
    size_t n = 0;
    const uint8_t *bytes = MediaBytes(block, &n);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes), n), "pqr");
    ScriptValue number = IntegerValue(3);
    EXPECT_FALSE(ValueToMediaBlock(&number, &found));
    ReleaseValue(&ctx, v);
    EXPECT_EQ(ctx.simpleCount, before);
    ValueContextRelease(&ctx);
    ValueEngineShutdown(&engine);
}

} // namespace

namespace {

// A block of the old factory kind answers its ilk, describes itself with
// its count and writes as void.
TEST(FactoryTable, DescribesAndDisposesItself) {
    ASSERT_EQ(InternBuiltinNames(), 1);
    ValueEngine engine;
    ValueContext ctx;
    ASSERT_EQ(ValueEngineInit(&engine), 1);
    ASSERT_EQ(ValueContextInit(&ctx, &engine, 100), 1);
    const int32_t before = ctx.simpleCount;
    KvlHandle h = NewSimpleObject(&ctx, &kFactoryMethods, kObjectHeaderSize);
    ASSERT_NE(h, nullptr);
    ScriptValue v = ObjectValue(h);
    EXPECT_EQ(ValueIlkSymbol(&ctx, &v), InternCName("void"));
    PascalBuffer out;
    PrintValueToBuffer(&ctx, &v, out);
    const std::string printed(reinterpret_cast<const char *>(out + 1), PascalLength(out));
    EXPECT_TRUE(std::regex_match(printed, std::regex("<factory 1 [0-9a-f]+>"))) << printed;
    ReleaseValue(&ctx, v);
    EXPECT_EQ(ctx.simpleCount, before);
    ValueContextRelease(&ctx);
    ValueEngineShutdown(&engine);
}

} // namespace
