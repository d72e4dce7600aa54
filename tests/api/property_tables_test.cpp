// The numbered property tables a host reads and sets through the ordinal
// table: member properties (293/294), cast-library properties (347/348),
// movie settings (360/361), sprite properties (373/374) and the special
// channels of the current frame (371/372), each with its refusals and the
// record a failure leaves behind.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

// A missing ordinal is recorded by EXPECT_NE and the run goes on, so the pointer returned may be
// null. The cast checks nothing either: the type given, here mostly decltype of an Api function,
// must be the signature that really sits at that ordinal.
template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

// The cast number fills the low 16 bits and the member number the high 16, as the shift binds
// tighter than the or. Ref(1, 3) is 0x00030001. The cast number must stay below 65536 or it would
// run into the member's bits.
uint32_t Ref(uint32_t cast, uint32_t member) { return cast | member << 16; }
// The first character lands in the top byte, so Tag('N', 'O', 'N', 'E') is 0x4E4F4E45. Each char
// goes through uint8_t first, because a negative char would otherwise be sign-extended over the
// bytes above it.
constexpr uint32_t Tag(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint8_t(d);
}

// Looks at raw bytes, so words beyond those a property uses, and any padding, count too. It proves
// a callee cleared the record only if the record was not zero before, which is why the tests call
// Fill first.
template <typename T> bool AllZero(const T &record) {
    const auto *b = reinterpret_cast<const uint8_t *>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        if (b[i] != 0) return false;
    return true;
}
// 0xAB is not zero in any byte, so a record that the callee left alone, even in part, fails
// AllZero. The type must be a plain record, since memset writes straight over it.
template <typename T> void Fill(T *record) { std::memset(record, 0xAB, sizeof *record); }

// A fixture movie loaded as a host loads one: a bitmap "Ball" (1), a field
// "Title" (2) and a palette "Colours" (3) in the internal cast; channel 1
// shows the bitmap at (20, 40), 32 x 32, from frame 1 on.
struct Loaded : ::testing::Test {
    // Declared before the movie because the movie is opened on this host's record; members are
    // destroyed in reverse order, so the host outlives it.
    TestHost host;
    HostMovie m;
    std::string path;
    // The order matters: the session is opened, Adjust changes the fixture, and only then are its
    // bytes written and loaded. A fatal failure here skips the test body, but TearDown still runs.
    // The process id in the file name keeps test processes that run at the same time from
    // overwriting each other's movie.
    void SetUp() override {
        ASSERT_TRUE(m.Open(host.record.word));
        FixtureMovie fixture;
        Adjust(&fixture);
        path = ::testing::TempDir() + "property_tables_" + std::to_string(getpid()) + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
        ASSERT_EQ(m.Load(path), "");
    }
    // The hook for derived fixtures: SetUp calls it once, before the movie's bytes are made, so
    // whatever it adds is in the file that gets loaded. The base leaves the standard fixture as it
    // is.
    virtual void Adjust(FixtureMovie *) {}
    // The movie is closed before its file is removed, so nothing is unlinked while the player
    // still has the movie loaded.
    void TearDown() override {
        m.Close();
        unlink(path.c_str());
    }
    // The session keeps the engine's pointer in one of its words, so this is meaningful only
    // between Open and Close. It serves the exports that take an engine instead of a movie.
    EngineSession *Engine() { return reinterpret_cast<EngineSession *>(m.session.word[PS_ENGINE_SESSION]); }
    // The engine-wide number of the movie's internal cast, and a member of it.
    int32_t Lib() { return Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1); }
    // Asks the engine for the library number each time, so the reference is engine-wide. That
    // differs from Ref(1, n), where 1 is the cast's index within the movie; the tests use both
    // forms, and some exports answer with one and some with the other.
    uint32_t M(uint32_t member) { return Ref(static_cast<uint32_t>(Lib()), member); }

    // The record carries input as well as output. For texts, word 0 is the caller's buffer and
    // word 1 its capacity, and for chunks word 0 is the tag, so the caller must prepare the words
    // that the property reads.
    int32_t GetMember(uint32_t ref, int32_t property, SnvMemberValue *v) {
        return Export<decltype(&GetMemberProp)>(294)(m.movie, nullptr, ref, property, v);
    }
    // Pointers and handles travel as plain words, which is why callers cast them. The record is a
    // local copy, so anything the set writes back into it is lost; a test that needs the answer
    // calls export 293 itself, as the relink test does.
    int32_t SetMember(uint32_t ref, int32_t property, SnvWord w0, SnvWord w1 = 0) {
        SnvMemberValue v{};
        v.word[0] = w0;
        v.word[1] = w1;
        return Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, ref, property, &v);
    }
    // Folds failure into the value -999, so it suits only properties that never hold that number.
    // The record goes in zeroed, so properties that need a buffer or a tag in it have to go
    // through GetMember.
    intptr_t MemberWord(uint32_t ref, int32_t property) {
        SnvMemberValue v{};
        if (!GetMember(ref, property, &v)) return -999;
        return static_cast<intptr_t>(v.word[0]);
    }
};

// ---- member properties ------------------------------------------------------------------

TEST_F(Loaded, MemberPropertiesThatEveryMemberHas) {
    const uint32_t ball = M(1), title = M(2), colours = M(3);
    struct Row {
        uint32_t ref;
        int32_t property;
        intptr_t value; // -999: the get fails
    };
    // The last rows are the failures: numbers 0, 50 and 123, then member 30, which the fixture
    // does not have, and cast 99, which does not exist. Property 2 is the member's type: 1 for the
    // bitmap, 3 for the field, 4 for the palette.
    const Row rows[] = {
        {ball, 2, 1},      {title, 2, 3},    {colours, 2, 4},  {ball, 6, 0},          {ball, 7, 0},  {ball, 9, 0},
        {colours, 9, 0},   {ball, 10, 0},    {ball, 11, 0},    {ball, 13, 0},         {ball, 23, 0}, {ball, 25, 0},
        {ball, 26, 0},     {ball, 27, 0},    {ball, 28, 0},    {colours, 33, 4},      {ball, 35, 0}, {ball, 0, -999},
        {ball, 123, -999}, {ball, 50, -999}, {M(30), 2, -999}, {Ref(99, 1), 2, -999},
    };
    for (const Row &row : rows) {
        SnvMemberValue v;
        // Filled again for each row, so a failed get has to clear the record itself; zeros left
        // from the row before would otherwise pass for cleared words.
        Fill(&v);
        int32_t ok = GetMember(row.ref, row.property, &v);
        if (row.value == -999) {
            EXPECT_EQ(ok, 0) << "property " << row.property;
            EXPECT_TRUE(AllZero(v)) << "a failed get clears all 24 bytes, property " << row.property;
        } else {
            EXPECT_EQ(ok, 1) << "property " << row.property;
            EXPECT_EQ(static_cast<intptr_t>(v.word[0]), row.value) << "property " << row.property;
        }
    }
    EXPECT_GT(MemberWord(ball, 21), 0) << "the chunk owner id of a member read from a file";
    // The script context of the member's library: made once, then the same.
    const intptr_t context = MemberWord(ball, 12);
    EXPECT_GT(context, 0);
    EXPECT_EQ(MemberWord(title, 12), context);
    EXPECT_EQ(MemberWord(ball, 14), 0);
    EXPECT_EQ(MemberWord(ball, 36), 0) << "no compiled script";
    EXPECT_EQ(MemberWord(ball, 120), 1) << "ready";
    // A chunk the member does not have: done, size 0, no handle.
    SnvMemberValue chunk{};
    // Words 0 and 1 are the request and words 2 and 3 the answer, size and handle. A chunk that is
    // absent still counts as success here, unlike cast-library property 12, where the same tag
    // makes the get fail.
    chunk.word[0] = Tag('N', 'O', 'N', 'E');
    chunk.word[1] = 1;
    ASSERT_EQ(GetMember(ball, 22, &chunk), 1);
    EXPECT_EQ(chunk.word[2], 0u);
    EXPECT_EQ(chunk.word[3], 0u);
    EXPECT_EQ(MemberWord(ball, 4) >= 0 && MemberWord(ball, 4) <= 3, true) << "a purge list";
}

TEST_F(Loaded, MemberNameAndItsBuffer) {
    const uint32_t ball = M(1);
    char buffer[8];
    SnvMemberValue v{};
    // Word 1 is the capacity on the way in and the length on the way out. A capacity of 4 leaves
    // room for three characters and the NUL, so "Ball" comes back as "Bal" with length 3. The
    // array is larger than the capacity stated, so only the stated number can cause the cut.
    v.word[0] = reinterpret_cast<SnvWord>(buffer);
    v.word[1] = 4;
    ASSERT_EQ(GetMember(ball, 1, &v), 1);
    EXPECT_STREQ(buffer, "Bal") << "three characters and a NUL";
    EXPECT_EQ(v.word[1], 3u);

    // The 400-byte buffer could hold all 300 characters, so a length of 255 shows that the name
    // was cut when it was set and not when it was read.
    std::string longName(300, 'n');
    ASSERT_EQ(SetMember(ball, 1, reinterpret_cast<SnvWord>(longName.c_str())), 1);
    char big[400];
    v.word[0] = reinterpret_cast<SnvWord>(big);
    // Has to be set again because the get before this one replaced the capacity with a length.
    v.word[1] = sizeof big;
    ASSERT_EQ(GetMember(ball, 1, &v), 1);
    EXPECT_EQ(v.word[1], 255u) << "a name keeps its first 255 characters";

    ASSERT_EQ(SetMember(ball, 1, reinterpret_cast<SnvWord>("")), 1);
    // This also turns the buffer pointer and the capacity into nonsense, so the get must notice
    // that there is no name before it writes through word 0.
    Fill(&v);
    EXPECT_EQ(GetMember(ball, 1, &v), 0) << "a member without a name";
    EXPECT_TRUE(AllZero(v));
}

TEST_F(Loaded, MemberPropertySetsAndRefusals) {
    const uint32_t ball = M(1), colours = M(3);
    // Numbers that cannot be set.
    for (int32_t property : {0, 2, 3, 50, 61, 123}) EXPECT_EQ(SetMember(ball, property, 1), 0) << property;
    // Plain words.
    EXPECT_EQ(SetMember(ball, 23, 0x1234), 1);
    EXPECT_EQ(MemberWord(ball, 23), 0x1234);
    EXPECT_EQ(SetMember(ball, 13, 7), 1);
    EXPECT_EQ(MemberWord(ball, 13), 7);
    EXPECT_EQ(SetMember(ball, 4, 2), 1);
    EXPECT_EQ(MemberWord(ball, 4), 2);
    // The change flags: 10 marks attributes and media, 11 the other changes.
    EXPECT_EQ(SetMember(ball, 11, 0), 1);
    // The 0 handed in is not what is read back: 11 then reads 8, and 10 below reads 1. A set of
    // these two numbers raises a flag, so neither can be used to clear it with 0.
    EXPECT_EQ(MemberWord(ball, 11), 8);
    EXPECT_EQ(SetMember(ball, 10, 0), 1);
    EXPECT_EQ(MemberWord(ball, 10), 1);
    // Bit 1 is for bitmaps only.
    EXPECT_EQ(SetMember(ball, 9, 1), 1);
    EXPECT_EQ(MemberWord(ball, 9), 1);
    EXPECT_EQ(SetMember(colours, 9, 1), 0);
    // A thumbnail that is not there: clearing it succeeds and changes nothing.
    EXPECT_EQ(SetMember(ball, 25, 0), 1);
    EXPECT_EQ(MemberWord(ball, 25), 0);
    EXPECT_EQ(SetMember(ball, 25, 1), 1);
    EXPECT_EQ(MemberWord(ball, 25), 1);
    // Linked: only clearing, and only on a linked member.
    EXPECT_EQ(SetMember(ball, 6, 0), 0);
    EXPECT_EQ(SetMember(ball, 6, 1), 0);
    // Attribute texts as handles: set, then read back as a new handle.
    for (int32_t property : {29, 30, 34, 41, 42, 43}) {
        SnvHandle h = SnvHandleNew(3);
        std::memcpy(SnvHandleLock(h), "abc", 3);
        SnvHandleUnlock(h);
        EXPECT_EQ(SetMember(ball, property, reinterpret_cast<SnvWord>(h)), 1) << property;
        // Disposed before the value is read back, so the get can only succeed if the member kept a
        // copy of its own. The handle that the get returns is a new one and belongs to the caller,
        // who disposes it below.
        SnvHandleDispose(h);
        SnvMemberValue v{};
        ASSERT_EQ(GetMember(ball, property, &v), 1) << property;
        auto back = reinterpret_cast<SnvHandle>(v.word[0]);
        ASSERT_NE(back, nullptr) << property;
        EXPECT_EQ(SnvHandleSize(back), 3u) << property;
        EXPECT_EQ(std::memcmp(SnvHandleLock(back), "abc", 3), 0) << property;
        SnvHandleDispose(back);
    }
    // The linked file of a member that is not linked is not there.
    char path[64];
    SnvMemberValue v{};
    // A real buffer with room is offered, so the failure comes from the member having no linked
    // file and not from a missing or short buffer.
    v.word[0] = reinterpret_cast<SnvWord>(path);
    v.word[1] = sizeof path;
    v.word[2] = 0;
    EXPECT_EQ(GetMember(ball, 8, &v), 0);
    EXPECT_TRUE(AllZero(v));
    // Relinking needs a linked member.
    EXPECT_EQ(SetMember(ball, 8, reinterpret_cast<SnvWord>("/tmp/x.png"), 0), 0);
}

TEST_F(Loaded, GenericMediaAndTheCodeOfItsFormat) {
    const uint32_t title = M(2);
    EXPECT_EQ(MemberWord(title, 19), 0) << "no format name";
    // The format code belongs to the generic media, so property 19 can be set only after property
    // 18 has given the member some. Swapping the two steps would make the first row below fail.
    EXPECT_EQ(SetMember(title, 19, 17), 0) << "no generic media to name";
    SnvHandle h = SnvHandleNew(3);
    std::memcpy(SnvHandleLock(h), "abc", 3);
    SnvHandleUnlock(h);
    // Ownership passes to the member with this set, so the handle must not be disposed here, in
    // contrast to the attribute texts, where the caller keeps its handle.
    ASSERT_EQ(SetMember(title, 18, reinterpret_cast<SnvWord>(h)), 1) << "the member takes the handle";
    struct Row {
        SnvWord code;
        int32_t set;    // the set's answer
        intptr_t after; // what a get gives then
    };
    // The rows depend on their order, as each starts from the name the row before left. 0x10000 is
    // a telling value: its low 16 bits are 0, so a set that merely cut the code to 16 bits would
    // clear the name and answer 1, where a refusal with 16 still stored is expected.
    const Row rows[] = {
        {17, 1, 17},      // a code the format service knows
        {16, 1, 16},      // another one replaces it
        {0x10000, 0, 16}, // above 16 bits: refused, the name stays
        {9999, 0, 16},    // a code the service does not know
        {0, 1, 0},        // 0 clears the name
    };
    for (const Row &row : rows) {
        EXPECT_EQ(SetMember(title, 19, row.code), row.set) << row.code;
        EXPECT_EQ(MemberWord(title, 19), row.after) << row.code;
    }
    EXPECT_EQ(MemberWord(title, 10), 1) << "the member counts as changed";
}

TEST_F(Loaded, SettingAScriptsKindCompilesItAgain) {
    // The fixture fills members 1 to 3 only, so 12 is a free place in which to create a member.
    const uint32_t script = M(12);
    ASSERT_EQ(Export<decltype(&ApiCreateMember)>(341)(m.movie, nullptr, script, 11, nullptr, 0, nullptr, 0, 0), 1);
    std::string text = "on ping\r  return 1\rend\r";
    SnvMemberValue v{};
    // Property 37 takes the text as pointer and length. Setting it only stores the source:
    // property 36 stays 0 until the kind is set, and that is the step that compiles.
    v.word[0] = reinterpret_cast<SnvWord>(text.data());
    v.word[1] = text.size();
    ASSERT_EQ(Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, script, 37, &v), 1);
    EXPECT_EQ(MemberWord(script, 36), 0) << "not compiled yet";
    ASSERT_EQ(SetMember(script, 33, 3), 1) << "a movie script";
    EXPECT_EQ(MemberWord(script, 33), 3);
    EXPECT_NE(MemberWord(script, 36), 0) << "compiled with its new kind";
    EXPECT_EQ(SetMember(script, 33, 0x10000), 0) << "a kind has 16 bits";
    // Clearing the compiled script first is what gives the last check its meaning. The kind is
    // already 3, so a set that skipped equal values would leave 36 at 0.
    ASSERT_EQ(SetMember(script, 36, 0), 1);
    ASSERT_EQ(SetMember(script, 33, 3), 1);
    EXPECT_NE(MemberWord(script, 36), 0) << "the same kind set again compiles too";
}

// A plain 24-bit BMP file of one colour.
std::string WriteBmp(const std::string &path, int32_t width, int32_t height) {
    // BMP rows are padded to a multiple of four bytes. Width 4 needs 12 bytes and stays at 12;
    // width 6 needs 18, which becomes (18 + 3) & ~3 = 20.
    const int32_t row = (width * 3 + 3) & ~3;
    // 54 is the 14-byte file header plus the 40-byte info header. The 4 x 3 image takes 54 + 36 =
    // 90 bytes and the 6 x 5 one 54 + 100 = 154. Zero filling also covers the row padding and the
    // header fields that are not set below.
    std::vector<uint8_t> b(54 + static_cast<size_t>(row * height), 0);
    // Writes the low byte first, as the format wants, whatever the byte order of the machine.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    b[26] = 1;
    b[28] = 24;
    // Pixels are stored blue, green, red, so the third byte of each is the red one. A positive
    // height means the bottom row comes first, which makes no difference in an image of one
    // colour.
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) b[54 + size_t(y * row + x * 3) + 2] = 0xFF; // red
    FILE *f = std::fopen(path.c_str(), "wb");
    // An empty string stands for failure, which the caller checks before it uses either path.
    if (f == nullptr) return "";
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return path;
}

TEST_F(Loaded, RelinkingALinkedBitmapTakesTheNewFile) {
    const std::string first = WriteBmp(::testing::TempDir() + "relink_a_" + std::to_string(getpid()) + ".bmp", 4, 3);
    const std::string second = WriteBmp(::testing::TempDir() + "relink_b_" + std::to_string(getpid()) + ".bmp", 6, 5);
    ASSERT_FALSE(first.empty() || second.empty());
    FileSpec spec{};
    spec.kind = SNV_LOCATION_LOCAL;
    // The copy stops one byte short of the array, and the record began zeroed, so the path is
    // terminated even if it had to be cut.
    std::strncpy(spec.path, first.c_str(), sizeof spec.path - 1);
    const uint32_t linked = M(14);
    ASSERT_EQ(Export<decltype(&ApiCreateMember)>(341)(m.movie, nullptr, linked, 1, &spec, 1, nullptr, 0, 0), 1);
    auto linkedPath = [&]() {
        char buffer[600];
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(buffer);
        v.word[1] = sizeof buffer;
        if (!GetMember(linked, 8, &v)) return std::string("<none>");
        return std::string(buffer, v.word[1]);
    };
    // Property 5 answers with a rectangle whose word 0 is the left edge and word 2 the right. A
    // failed get gives -1, which no row expects.
    auto width = [&]() {
        SnvMemberValue v{};
        if (!GetMember(linked, 5, &v)) return -1;
        return static_cast<int32_t>(v.word[2]) - static_cast<int32_t>(v.word[0]);
    };
    // Calls the export directly because the set also answers through the record: word 2 becomes 1
    // if the file was found and 0 if not. It starts as 0xAB, so a set that never wrote it would
    // match neither.
    auto relink = [&](const std::string &path, SnvWord mode, SnvWord *result) {
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(path.c_str());
        v.word[1] = mode;
        v.word[2] = 0xAB;
        const int32_t r = Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, linked, 8, &v);
        *result = v.word[2];
        return r;
    };
    EXPECT_EQ(linkedPath(), first);
    // This is the only explicit load in the test. The widths after each relink must therefore be
    // those of the new file without another load being requested.
    EXPECT_EQ(Export<decltype(&ApiLoadMember)>(393)(m.movie, linked), 1);
    EXPECT_EQ(width(), 4);
    struct Row {
        const char *what;
        std::string path;
        SnvWord mode;
        int32_t answer;
        SnvWord found;
        std::string after;
        int32_t width; // of the loaded image after the set
    };
    const std::string missing = ::testing::TempDir() + "relink_missing.bmp";
    // The order counts: the missing file comes second so that the path and the width of the first
    // row must survive the refusal. The two images differ in width, 4 against 6, so the width
    // tells which file the member shows.
    const Row rows[] = {
        {"mode 0 takes the path as given", second, 0, 1, 1, second, 6},
        {"a file the search cannot find", missing, 2, 0, 0, second, 6},
        {"a located file", first, 2, 1, 1, first, 4},
    };
    for (const Row &row : rows) {
        SnvWord found = 0;
        EXPECT_EQ(relink(row.path, row.mode, &found), row.answer) << row.what;
        EXPECT_EQ(found, row.found) << row.what;
        EXPECT_EQ(linkedPath(), row.after) << row.what;
        EXPECT_EQ(width(), row.width) << row.what;
    }
    // A file that is not where the path says goes through the same search
    // as any missing linked file: the host is asked to locate it.
    host.Clear();
    SnvWord found = 0;
    EXPECT_EQ(relink(missing, 2, &found), 0);
    EXPECT_GE(host.Count(HR_LOCATE_FILE), 1);
    EXPECT_EQ(Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, M(1), 8, nullptr), 0);
    EXPECT_EQ(relink(second, 0, &found), 1);
    unlink(first.c_str());
    unlink(second.c_str());
}

TEST_F(Loaded, FlagsOfTheAttributeListWithoutAList) {
    // A member made now has no attribute list: 39 and 40 answer 1 with the
    // record cleared.
    ASSERT_EQ(Export<decltype(&ApiCreateMember)>(341)(m.movie, nullptr, M(10), 8, nullptr, 0, nullptr, 0, 0), 1);
    for (int32_t property : {39, 40}) {
        SnvMemberValue v;
        Fill(&v);
        EXPECT_EQ(GetMember(M(10), property, &v), 1) << property;
        EXPECT_TRUE(AllZero(v)) << property;
    }
    // The set succeeds on a member that had no attribute list and the value reads back, so a host
    // need not create anything beforehand.
    EXPECT_EQ(SetMember(M(10), 40, 1), 1);
    EXPECT_EQ(MemberWord(M(10), 40), 1);
}

TEST_F(Loaded, MemberExportsBesideTheProperties) {
    const uint32_t ball = M(1);
    EngineSession *engine = Engine();
    EXPECT_GE(Export<decltype(&ApiMemberMemorySize)>(340)(engine, ball), 0);
    // A member that does not exist, a library that does not exist and a null engine are all
    // reported as size 0, so a host cannot tell them from a member that takes no memory.
    EXPECT_EQ(Export<decltype(&ApiMemberMemorySize)>(340)(engine, M(30)), 0);
    EXPECT_EQ(Export<decltype(&ApiMemberMemorySize)>(340)(nullptr, ball), 0);
    EXPECT_EQ(Export<decltype(&ApiMemberLoadedSize)>(291)(engine, Ref(9, 1)), 0);
    EXPECT_EQ(Export<decltype(&ApiMemberLoadedSize)>(291)(nullptr, ball), 0);

    // The info text: field 0 of the attribute list, without a terminator.
    auto info = Export<decltype(&ApiGetMemberInfoItem)>(297);
    EXPECT_EQ(info(m.movie, nullptr, ball), nullptr) << "an empty text";
    SnvMemberValue text{};
    text.word[0] = reinterpret_cast<SnvWord>("hello");
    // The text goes in as five bytes without its NUL, and the handle that comes back has exactly
    // that size. The string must be built from pointer and size, since no terminator follows the
    // text.
    text.word[1] = 5;
    ASSERT_EQ(Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, ball, 37, &text), 1);
    SnvHandle h = info(m.movie, nullptr, ball);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(SnvHandleLock(h)), SnvHandleSize(h)), "hello");
    SnvHandleDispose(h);
    EXPECT_EQ(info(m.movie, nullptr, M(30)), nullptr);
    EXPECT_EQ(info(nullptr, nullptr, ball), nullptr);

    // The name search: found, and not found giving cast 1, member 0.
    auto find = Export<decltype(&MovieFindMemberByName)>(312);
    uint32_t out = 0;
    EXPECT_EQ(find(m.movie, nullptr, 0, "Title", -1, &out), 1);
    EXPECT_EQ(out, M(2));
    // 77 is neither a valid answer nor the fallback, so it shows that a failed search writes its
    // result too. The fallback Ref(1, 0) equals 1.
    out = 77;
    EXPECT_EQ(find(m.movie, nullptr, 0, "Nobody", -1, &out), 0);
    EXPECT_EQ(out, Ref(1, 0));
    out = 77;
    EXPECT_EQ(find(nullptr, nullptr, 0, "Title", -1, &out), 0);
    EXPECT_EQ(out, Ref(1, 0));
    EXPECT_EQ(find(m.movie, nullptr, 0, nullptr, -1, nullptr), 0);

    // Range preload reaches the last member of the range.
    auto preload = Export<decltype(&ApiPreloadMemberRange)>(278);
    // The answer is the last reference reached, in the same movie-relative form as the request;
    // without a movie it is 0, which is no member.
    EXPECT_EQ(preload(m.movie, nullptr, Ref(1, 1), Ref(1, 3), 0), Ref(1, 3)) << "movie-relative references";
    EXPECT_EQ(preload(nullptr, nullptr, M(1), M(3), 0), 0u);
}

// ---- cast-library properties --------------------------------------------------------------

struct CastLibRecord {
    // A get uses all four words, for input and for the answer. The sets below pass arrays of only
    // two words, so the two kinds of record are not interchangeable.
    SnvWord word[4];
};

TEST_F(Loaded, CastLibraryPropertyTable) {
    auto get = Export<decltype(&GetCastLibProp)>(347);
    auto set = Export<decltype(&SetCastLibProp)>(348);
    // The cast-library exports take the session and an engine-wide library number, where the
    // member and movie tables take the movie.
    PlaybackSession *session = &m.session;
    struct Row {
        int32_t property;
        intptr_t value; // -999: fails
    };
    // The rows that fail lie just outside the table on either side: -1 and 0 below it, 14 above
    // its last number, 13.
    const Row rows[] = {{1, 0x850}, {2, 1850}, {3, 3},    {7, 1},     {8, 1},    {10, 0},
                        {11, 8},    {13, 0},   {0, -999}, {14, -999}, {-1, -999}};
    for (const Row &row : rows) {
        CastLibRecord r;
        Fill(&r);
        int32_t ok = get(session, Lib(), row.property, r.word);
        if (row.value == -999) {
            EXPECT_EQ(ok, 0) << row.property;
            EXPECT_TRUE(AllZero(r)) << row.property;
        } else {
            EXPECT_EQ(ok, 1) << row.property;
            EXPECT_EQ(static_cast<intptr_t>(r.word[0]), row.value) << row.property;
        }
    }
    // The script context is made on the first request and kept.
    CastLibRecord r{};
    ASSERT_EQ(get(session, Lib(), 4, r.word), 1);
    const SnvWord context = r.word[0];
    EXPECT_NE(context, 0u);
    ASSERT_EQ(get(session, Lib(), 4, r.word), 1);
    EXPECT_EQ(r.word[0], context);

    // The path of an internal library is its movie's.
    char buffer[512];
    r = CastLibRecord{{reinterpret_cast<SnvWord>(buffer), sizeof buffer, 0, 0}};
    ASSERT_EQ(get(session, Lib(), 9, r.word), 1);
    // The buffer is compared as a C string while word 1 must equal path.size(), so the length
    // returned leaves out the terminator that the buffer does have.
    EXPECT_EQ(std::string(buffer), path);
    EXPECT_EQ(r.word[1], path.size());

    // The cast's member table under the library's owner id: its size, then its bytes.
    r = CastLibRecord{{Tag('C', 'A', 'S', '*'), 0, 0, 0}};
    ASSERT_EQ(get(session, Lib(), 12, r.word), 1);
    const SnvWord size = r.word[3];
    EXPECT_GT(size, 0u);
    // Word 2 chooses the kind of answer, and word 3 carries it: with 0 it is the chunk's size,
    // with 1 a handle to its bytes that the caller must dispose. The two calls must agree on the
    // size.
    r = CastLibRecord{{Tag('C', 'A', 'S', '*'), 0, 1, 0}};
    ASSERT_EQ(get(session, Lib(), 12, r.word), 1);
    auto chunk = reinterpret_cast<SnvHandle>(r.word[3]);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(SnvHandleSize(chunk), size);
    SnvHandleDispose(chunk);
    r = CastLibRecord{{Tag('N', 'O', 'N', 'E'), 0, 0, 0}};
    EXPECT_EQ(get(session, Lib(), 12, r.word), 0);
    EXPECT_TRUE(AllZero(r));

    // Sets: the host word, an item of the cast information, the modified flag.
    SnvWord w[2] = {0x55, 0};
    ASSERT_EQ(set(session, Lib(), 5, w), 1);
    ASSERT_EQ(get(session, Lib(), 5, r.word), 1);
    EXPECT_EQ(r.word[0], 0x55u);
    SnvHandle item = SnvHandleNew(4);
    std::memcpy(SnvHandleLock(item), "cinf", 4);
    SnvHandleUnlock(item);
    w[0] = reinterpret_cast<SnvWord>(item);
    w[1] = 2;
    ASSERT_EQ(set(session, Lib(), 6, w), 1);
    // Disposed before the item is read back, so the library must hold its own copy. For this
    // property word 0 is the handle and word 1 the item number, in the set and in the get alike.
    SnvHandleDispose(item);
    r = CastLibRecord{{0, 2, 0, 0}};
    ASSERT_EQ(get(session, Lib(), 6, r.word), 1);
    auto back = reinterpret_cast<SnvHandle>(r.word[0]);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(static_cast<const char *>(SnvHandleLock(back)), SnvHandleSize(back)), "cinf");
    SnvHandleDispose(back);
    r = CastLibRecord{{0, 9, 0, 0}};
    EXPECT_EQ(get(session, Lib(), 6, r.word), 0) << "no such item";
    // The 0 is deliberate: the flag reads 1 afterwards, so the set marks the library modified
    // whatever value it is given, and export 216 is what takes the mark away.
    w[0] = 0;
    ASSERT_EQ(set(session, Lib(), 10, w), 1);
    ASSERT_EQ(get(session, Lib(), 10, r.word), 1);
    EXPECT_EQ(r.word[0], 1u);
    // Export 216 clears it again.
    EXPECT_EQ(Export<decltype(&ApiClearCastLibModified)>(216)(m.movie, Lib()), 1);
    ASSERT_EQ(get(session, Lib(), 10, r.word), 1);
    EXPECT_EQ(r.word[0], 0u);
    // Read-only numbers refuse a set and clear the record.
    for (int32_t property : {1, 2, 3, 4, 7, 8, 9, 11, 12, 13, 0, 99}) {
        // Fresh nonzero words for each number, so that the refusal has to clear both of them
        // itself.
        SnvWord s[2] = {1, 1};
        EXPECT_EQ(set(session, Lib(), property, s), 0) << property;
        EXPECT_EQ(s[0] | s[1], 0u) << property;
    }
    // An external library made without a file has no open file.
    int32_t number = Export<decltype(&ApiOpenCastLib)>(344)(Engine(), 0, nullptr, 0);
    ASSERT_GT(number, 0);
    ASSERT_NE(number, Lib());
    ASSERT_EQ(get(session, number, 8, r.word), 1);
    EXPECT_EQ(r.word[0], 0u);
    ASSERT_EQ(get(session, number, 11, r.word), 1);
    // Only the lowest bit is checked, the one that stands for a library with no open file. For the
    // internal library above, whose file is open, the value was 8, with that bit clear.
    EXPECT_EQ(r.word[0] & 1u, 1u);
    // Takes the address of the number, not the number. The library made here is released before
    // the test ends, so it does not outlast the checks.
    EXPECT_EQ(Export<decltype(&ApiReleaseCastLib)>(345)(Engine(), &number), 1);
    // Bad arguments.
    Fill(&r);
    EXPECT_EQ(get(session, 77, 1, r.word), 0);
    EXPECT_TRUE(AllZero(r));
    EXPECT_EQ(get(nullptr, 1, 1, r.word), 0);
    EXPECT_EQ(get(session, Lib(), 1, nullptr), 0);
    EXPECT_EQ(set(nullptr, 1, 5, w), 0);
    EXPECT_EQ(set(session, Lib(), 5, nullptr), 0);
    EXPECT_EQ(Export<decltype(&ApiClearCastLibModified)>(216)(nullptr, 1), 0);
}

// ---- movie settings -----------------------------------------------------------------------

struct MovieRecordOut {
    // All six words belong to the record, as a failed get is expected to clear every one; a
    // shorter array passed to export 360 could be overrun.
    SnvWord word[6];
};

TEST_F(Loaded, MoviePropertyTable) {
    auto get = Export<decltype(&GetMovieProp)>(360);
    auto set = Export<decltype(&SetMovieProp)>(361);
    // Keeps only word 0 and turns a failed get into -999, so it suits the plain settings. The
    // renderer goes through it too, while file-info items and chunks need the whole record.
    auto value = [&](int32_t property) -> intptr_t {
        MovieRecordOut r{};
        if (!get(m.movie, nullptr, property, r.word)) return -999;
        return static_cast<intptr_t>(r.word[0]);
    };
    // Word 1 is fixed at 0, so a setting that needs a second word, such as the item number of
    // property 27, has to call the export directly.
    auto put = [&](int32_t property, SnvWord v) {
        SnvWord w[2] = {v, 0};
        return set(m.movie, nullptr, property, w);
    };
    EXPECT_EQ(value(1), 0x850);
    EXPECT_EQ(value(2), 1);
    EXPECT_NE(value(5), 0);
    EXPECT_EQ(value(5), value(5)) << "made once";
    EXPECT_EQ(value(24) & 1, 0) << "the movie's file is open";
    EXPECT_EQ(value(12), 0);

    // Settings stored and read back; each set but 4, 7, 14 and 16 marks the movie modified.
    struct Row {
        int32_t property;
        SnvWord stored;
        intptr_t read;
        bool marksModified;
    };
    // The last two rows set property 33 twice: 200 reads back as 80, while 55 comes back
    // unchanged, so the stored value is limited and the set still answers 1.
    const Row rows[] = {
        {3, 1, 1, true},      {4, 2, 2, false}, {7, 0x77, 0x77, false}, {9, 1, 1, true},    {10, 1, 1, true},
        {11, 300, 300, true}, {13, 1, 1, true}, {18, 1, 1, true},       {19, 0, 0, true},   {21, 1, 1, true},
        {22, 1, 1, true},     {23, 1, 1, true}, {25, 0x21, 0x21, true}, {26, 1, 1, true},   {30, 1, 1, true},
        {34, 1, 1, true},     {35, 0, 0, true}, {33, 200, 80, true},    {33, 55, 55, true},
    };
    for (const Row &row : rows) {
        // Property 14 is the modified flag. It is cleared before each row, so a 1 afterwards comes
        // from that row's set and not from an earlier one. The flag's own set must not raise it,
        // or the rows marked false would fail.
        ASSERT_EQ(put(14, 0), 1);
        ASSERT_EQ(put(row.property, row.stored), 1) << row.property;
        EXPECT_EQ(value(row.property), row.read) << row.property;
        EXPECT_EQ(value(14), row.marksModified ? 1 : 0) << row.property;
    }
    ASSERT_EQ(put(13, 0), 1);
    EXPECT_EQ(value(13), 0);
    // The default palette, and a sound channel switched off.
    ASSERT_EQ(put(17, static_cast<SnvWord>(Ref(1, 3))), 1);
    EXPECT_EQ(value(17), static_cast<intptr_t>(Ref(1, 3)));
    ASSERT_EQ(put(19, 1), 1);
    EXPECT_EQ(value(19), 1);
    ASSERT_EQ(put(19, 0), 1);

    // The renderer: names in, names out; an unknown name stores auto.
    EXPECT_EQ(put(36, 1323), 1);
    EXPECT_EQ(value(36), 1323);
    EXPECT_EQ(put(36, 1323), 1) << "the value already stored";
    // An unknown code is accepted, not refused: the set answers 1, and 1326 is read in place of
    // 4242. As 1323 was stored just before, the change must come from this call.
    EXPECT_EQ(put(36, 4242), 1);
    EXPECT_EQ(value(36), 1326);
    EXPECT_EQ(put(36, 1327), 1);
    EXPECT_EQ(value(36), 1327);

    // An item of the file-info list, read back NUL-terminated.
    MovieRecordOut r{};
    SnvHandle h = SnvHandleNew(3);
    std::memcpy(SnvHandleLock(h), "xyz", 3);
    SnvHandleUnlock(h);
    SnvWord w[2] = {reinterpret_cast<SnvWord>(h), 7};
    // The read-back runs only if the set is accepted; a refusal is not counted as a failure. The
    // caller still owns the handle in both cases, so it is disposed after the block.
    if (set(m.movie, nullptr, 27, w) == 1) {
        r.word[1] = 7;
        ASSERT_EQ(get(m.movie, nullptr, 27, r.word), 1);
        auto back = reinterpret_cast<SnvHandle>(r.word[0]);
        ASSERT_NE(back, nullptr);
        // Three bytes were stored and four come back, because the get adds a NUL. That makes the
        // string comparison below valid, though the size is no longer the length of the text.
        EXPECT_EQ(SnvHandleSize(back), 4u);
        EXPECT_STREQ(static_cast<const char *>(SnvHandleLock(back)), "xyz");
        SnvHandleDispose(back);
    }
    SnvHandleDispose(h);

    // The score chunk under the movie's owner: its size.
    r = MovieRecordOut{{Tag('Q', 'V', 'S', 'C'), 0, 0, 0, 0, 0}};
    // As with the cast table, word 2 left at 0 asks for the size alone, so no handle comes back to
    // be disposed.
    ASSERT_EQ(get(m.movie, nullptr, 28, r.word), 1);
    EXPECT_GT(r.word[3], 0u);

    // Export 270 reads option flag B.
    ASSERT_EQ(put(18, 1), 1);
    EXPECT_EQ(Export<decltype(&ApiGetMovieProp18)>(270)(m.movie), 1);
    ASSERT_EQ(put(18, 0), 1);
    EXPECT_EQ(Export<decltype(&ApiGetMovieProp18)>(270)(m.movie), 0);
    EXPECT_EQ(Export<decltype(&ApiGetMovieProp18)>(270)(nullptr), 0);

    // Refusals: read-only numbers, numbers outside the table; the records cleared.
    for (int32_t property : {1, 2, 5, 6, 24, 28, 29, 31, 37, 38, 39, 40, 0, -3}) {
        SnvWord s[2] = {1, 1};
        EXPECT_EQ(set(m.movie, nullptr, property, s), 0) << property;
        EXPECT_EQ(s[0] | s[1], 0u) << property;
    }
    for (int32_t property : {0, 31, 40, 1000, -1}) {
        Fill(&r);
        EXPECT_EQ(get(m.movie, nullptr, property, r.word), 0) << property;
        EXPECT_TRUE(AllZero(r)) << property;
    }
    Fill(&r);
    EXPECT_EQ(get(nullptr, nullptr, 1, r.word), 0);
    EXPECT_TRUE(AllZero(r));
    EXPECT_EQ(get(m.movie, nullptr, 1, nullptr), 0);
    EXPECT_EQ(set(m.movie, nullptr, 3, nullptr), 0);
}

TEST_F(Loaded, StageColourAndTileEntries) {
    const uint8_t colour[4] = {10, 20, 30, 1};
    ASSERT_EQ(Export<decltype(&ApiSetStageColor)>(250)(m.movie, colour), 1);
    uint8_t out[4];
    ASSERT_EQ(Export<decltype(&ApiGetStageColor)>(251)(m.movie, out), 1);
    EXPECT_EQ(std::memcmp(out, colour, 4), 0);
    EXPECT_EQ(Export<decltype(&ApiSetStageColor)>(250)(nullptr, colour), 0);
    EXPECT_EQ(Export<decltype(&ApiSetStageColor)>(250)(m.movie, nullptr), 0);
    // Overwritten first because the array still holds the colour read before; the zeros checked
    // below must come from the failed call.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(Export<decltype(&ApiGetStageColor)>(251)(nullptr, out), 0);
    EXPECT_EQ(out[0] | out[1] | out[2] | out[3], 0);

    auto getTile = Export<decltype(&ApiGetQvtlEntry)>(390);
    auto setTile = Export<decltype(&ApiSetQvtlEntry)>(391);
    const int32_t rect[4] = {1, 2, 33, 44};
    ASSERT_EQ(setTile(m.movie, 5, M(1), rect), 1);
    uint32_t member = 0;
    int32_t back[4] = {};
    ASSERT_EQ(getTile(m.movie, 5, &member, back), 1);
    EXPECT_EQ(member, M(1));
    EXPECT_EQ(std::memcmp(back, rect, sizeof rect), 0);
    // Six words, the same size as MovieRecordOut, since the export may write the whole record
    // although only word 0 is looked at.
    SnvWord modified[6] = {};
    ASSERT_EQ(Export<decltype(&GetMovieProp)>(360)(m.movie, nullptr, 14, modified), 1);
    EXPECT_EQ(modified[0], 1u);
    // Index 5 was accepted above and 8 is refused, as are a negative index and one far beyond the
    // table. Both directions refuse the same numbers.
    for (int32_t index : {-1, 8, 1000}) {
        EXPECT_EQ(setTile(m.movie, index, 0, rect), 0) << index;
        EXPECT_EQ(getTile(m.movie, index, &member, back), 0) << index;
    }
    EXPECT_EQ(setTile(m.movie, 0, 0, nullptr), 0);
    EXPECT_EQ(getTile(nullptr, 0, &member, back), 0);
}

// ---- sprites and the current frame ---------------------------------------------------------

struct SpriteValue {
    // Sprite properties come back as integers, doubles or four colour bytes in the same space.
    // Word(1) reads bytes 4 to 7 and Double(0) bytes 0 to 7; memcpy is used because a byte array
    // need not be aligned for either type.
    uint8_t bytes[64];
    int32_t Word(int n) const {
        int32_t v;
        std::memcpy(&v, bytes + 4 * n, 4);
        return v;
    }
    double Double(int n) const {
        double v;
        std::memcpy(&v, bytes + 8 * n, 8);
        return v;
    }
};

// Adds a second sprite through the Adjust hook and wraps the channel exports. Channel 1 then holds
// a bitmap with a member, channel 2 a shape without one, and channel 3 is empty but still inside
// the frame; the tests rely on all three.
struct Sprites : Loaded {
    // Channel 2 adds a rectangle shape, 20 wide and 30 high at (100, 100).
    void Adjust(FixtureMovie *movie) override {
        // The height comes before the width in this list: 30, then 20. At (100, 100) that gives
        // the rectangle (100, 100) to (120, 130) that the hit tests expect.
        FixtureSprite shape{2, 1, 1 << 30, 0, 0, 100, 100, 30, 20, 0};
        shape.type = 2;
        shape.ink = 0x80;
        movie->sprites.push_back(shape);
    }
    int32_t Get(int32_t channel, int32_t property, SpriteValue *v) {
        // Filled inside the helper, so after a failed get the tests can check that all 64 bytes
        // were cleared.
        std::memset(v, 0xAB, sizeof *v);
        return Export<decltype(&GetSpriteChannelProp)>(374)(m.movie, nullptr, channel, property, v->bytes);
    }
    int32_t Word(int32_t channel, int32_t property, int n = 0) {
        SpriteValue v;
        if (!Get(channel, property, &v)) return -999;
        return v.Word(n);
    }
    // Most properties take their value from word 0. Those that are the second half of a pair take
    // it from word 1: 15, the vertical position, and 17, the height.
    int32_t Set(int32_t channel, int32_t property, int32_t w0, int32_t w1 = 0, int32_t control = 0) {
        int32_t value[4] = {w0, w1, 0, 0};
        return Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, channel, property, value, control);
    }
    // The export takes an untyped value, so the caller must know which properties hold a double.
    // Sending one of the angles through Set would hand over integer bits to be read as a double.
    int32_t SetDouble(int32_t channel, int32_t property, double d) {
        return Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, channel, property, &d, 0);
    }
};

TEST_F(Sprites, SpriteRecordPropertiesReadAndSet) {
    ASSERT_EQ(Word(1, 2), static_cast<int32_t>(M(1))) << "the bitmap's MemberRef";
    EXPECT_EQ(Word(1, 7), static_cast<int32_t>(M(1)));
    EXPECT_EQ(Word(1, 3), static_cast<int32_t>(Ref(1, 1))) << "stored movie-relative: cast index 1";
    EXPECT_EQ(Word(1, 4), 1);
    EXPECT_EQ(Word(1, 14), 20);
    // Positions keep their place in the pair: 14 answers the horizontal one, 20, in word 0, and 15
    // the vertical one, 40, in word 1.
    EXPECT_EQ(Word(1, 15, 1), 40);
    EXPECT_EQ(Word(1, 21), 1) << "visible";
    EXPECT_EQ(Word(1, 40), 63) << "a bitmap can be rotated, skewed and given a quad";
    EXPECT_EQ(Word(1, 38), 1) << "its member is ready";
    for (int32_t property : {26, 30, 31, 41})
        EXPECT_EQ(Word(1, property), 0) << "not a video or nested sprite, " << property;
    EXPECT_EQ(Word(2, 38), -999) << "a shape has no member";

    // Words and flag bits: set, read back.
    struct Row {
        int32_t property;
        int32_t value;
        int32_t read;
        int word;
    };
    // Property 6 keeps only six bits: 0x7F is accepted but reads back as 0x3F. The rows change
    // channel 1 for good, among others its type to 8, so the checks after the loop start from this
    // state and not from the file's.
    const Row rows[] = {
        {6, 8, 8, 0},  {6, 0x7F, 0x3F, 0}, {10, 3, 3, 0}, {14, 100, 100, 0}, {15, 0, 77, 1},
        {19, 1, 1, 0}, {20, 1, 1, 0},      {20, 0, 0, 0}, {22, 128, 128, 0}, {23, 1, 1, 0},
        {24, 1, 1, 0}, {25, 5, 5, 0},      {29, 1, 1, 0}, {36, 1, 1, 0},     {37, 1, 1, 0},
        {18, 9, 9, 0}, {4, 8, 8, 0},       {1, 1, 1, 0},  {1, 0, 0, 0},
    };
    for (const Row &row : rows) {
        int32_t w1 = row.property == 15 ? 77 : 0;
        ASSERT_EQ(Set(1, row.property, row.value, w1), 1) << row.property;
        EXPECT_EQ(Word(1, row.property, row.word), row.read) << row.property;
    }
    // The size setters set the stretch bit too.
    ASSERT_EQ(Set(1, 19, 0), 1);
    ASSERT_EQ(Set(1, 16, 50), 1);
    EXPECT_EQ(Word(1, 19), 1);
    ASSERT_EQ(Set(1, 19, 0), 1);
    ASSERT_EQ(Set(1, 17, 0, 60), 1);
    EXPECT_EQ(Word(1, 19), 1);
    EXPECT_EQ(Word(1, 16), 50);
    EXPECT_EQ(Word(1, 17, 1), 60);
    // Colours: {index or red, green, blue, RGB flag}.
    const uint8_t rgb[4] = {200, 100, 50, 1};
    // Passed as raw bytes because Set would spread the values over four integers. The last byte
    // says how to read the rest: 1 for red, green and blue, 0 for a palette index in the first
    // byte.
    ASSERT_EQ(Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, 1, 9, rgb, 0), 1);
    SpriteValue v;
    ASSERT_EQ(Get(1, 9, &v), 1);
    EXPECT_EQ(std::memcmp(v.bytes, rgb, 4), 0);
    const uint8_t index[4] = {35, 0, 0, 0};
    ASSERT_EQ(Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, 1, 8, index, 0), 1);
    ASSERT_EQ(Get(1, 8, &v), 1);
    EXPECT_EQ(std::memcmp(v.bytes, index, 4), 0);
    // Angles in degrees, kept in hundredths.
    ASSERT_EQ(SetDouble(1, 34, 45.5), 1);
    ASSERT_EQ(Get(1, 34, &v), 1);
    EXPECT_DOUBLE_EQ(v.Double(0), 45.5);
    ASSERT_EQ(SetDouble(1, 35, -12.25), 1);
    ASSERT_EQ(Get(1, 35, &v), 1);
    EXPECT_DOUBLE_EQ(v.Double(0), -12.25);
    EXPECT_EQ(SetDouble(1, 34, NAN), 0);
    // The member: a sprite record that becomes the palette's.
    ASSERT_EQ(Set(1, 2, static_cast<int32_t>(M(3))), 1);
    EXPECT_EQ(Word(1, 2), static_cast<int32_t>(M(3)));
    EXPECT_EQ(Word(1, 4), 16) << "the type follows the member";
    ASSERT_EQ(Set(1, 7, static_cast<int32_t>(M(1))), 1);
    EXPECT_EQ(Word(1, 7), static_cast<int32_t>(M(1)));
    EXPECT_EQ(Word(1, 4), 16) << "7 leaves the type";
    // An empty record given a member becomes a member sprite.
    ASSERT_EQ(Set(3, 2, static_cast<int32_t>(M(1))), 1);
    EXPECT_EQ(Word(3, 4), 16);
    EXPECT_EQ(Word(3, 9) & 0xFF, 0xFF) << "with no colours the fore colour is black";

    // Numbers a setter refuses, and numbers a getter refuses.
    for (int32_t property : {3, 5, 12, 13, 26, 28, 30, 31, 38, 0, 99, -1})
        EXPECT_EQ(Set(1, property, 1), 0) << property;
    for (int32_t property : {32, 39, 0, 99, -1}) {
        EXPECT_EQ(Get(1, property, &v), 0) << property;
        for (uint8_t b : v.bytes) ASSERT_EQ(b, 0) << property;
    }
    // Channels outside the frame and a movie that is not there.
    for (int32_t channel : {0, -1, 5, 1001}) {
        // Channel 5 is within the 1 to 1000 that export 377 reports but outside this movie's
        // frame, so being in that range is not enough for a get or a set to succeed.
        EXPECT_EQ(Get(channel, 4, &v), 0) << channel;
        for (uint8_t b : v.bytes) ASSERT_EQ(b, 0) << channel;
        EXPECT_EQ(Set(channel, 4, 1), 0) << channel;
    }
    EXPECT_EQ(Export<decltype(&GetSpriteChannelProp)>(374)(nullptr, nullptr, 1, 4, v.bytes), 0);
    EXPECT_EQ(Export<decltype(&GetSpriteChannelProp)>(374)(m.movie, nullptr, 1, 4, nullptr), 0);
    EXPECT_EQ(Export<decltype(&SetSpriteChannelProp)>(373)(m.movie, nullptr, 1, 4, nullptr, 0), 0);
}

TEST_F(Sprites, VisibilityPostsAnEventOnlyWhenItChanges) {
    // Ticks the engine once and counts, among the calls the host then received, the movie events
    // with 30 and 1 in their third and fourth arguments. The calls are cleared first, so only this
    // tick counts, and the size check keeps shorter calls from being read past their end.
    auto events = [&]() {
        host.Clear();
        Export<decltype(&EngineServiceTick)>(107)(m.movie);
        int n = 0;
        for (const HostCall &c : host.calls)
            if (c.word == HR_MOVIE_EVENT && c.args.size() > 3 && c.args[2] == 30 && c.args[3] == 1) ++n;
        return n;
    };
    // The count is thrown away on purpose: this tick delivers whatever loading the movie left
    // waiting, so that the next count holds only what the set causes.
    events();
    ASSERT_EQ(Set(1, 21, 1), 1);
    EXPECT_EQ(events(), 0) << "already visible";
    ASSERT_EQ(Set(1, 21, 0), 1);
    EXPECT_EQ(events(), 1);
    EXPECT_EQ(Word(1, 21), 0);
}

TEST_F(Sprites, RangeMemberAndHitTests) {
    int32_t first = 0, last = 0;
    auto range = Export<decltype(&GetSpriteChannelRange)>(377);
    // Succeeds even without a movie, since the limits are the same whatever is loaded and do not
    // describe a particular frame.
    EXPECT_EQ(range(nullptr, nullptr, &first, &last), 1);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 1000);

    uint32_t ref = 0;
    int32_t type = 0;
    auto read = Export<decltype(&ApiReadSpriteChannel)>(208);
    ASSERT_EQ(read(m.movie, nullptr, 1, &ref, &type), 1);
    EXPECT_EQ(ref, M(1));
    EXPECT_EQ(type, 1);
    EXPECT_EQ(read(m.movie, nullptr, 3, &ref, &type), 0) << "an empty record";
    EXPECT_EQ(read(m.movie, nullptr, 0, &ref, &type), 0);
    EXPECT_EQ(read(nullptr, nullptr, 1, &ref, &type), 0);

    // The shape covers (100, 100) .. (120, 130).
    SpriteValue v;
    ASSERT_EQ(Get(2, 11, &v), 1);
    const int32_t left = v.Word(0), top = v.Word(1), right = v.Word(2), bottom = v.Word(3);
    // Checked with ASSERT because the points below are built from these edges; an empty or
    // inverted rectangle would make the results meaningless.
    ASSERT_LT(left, right);
    ASSERT_LT(top, bottom);
    auto inRect = Export<decltype(&ApiPointInSpriteRect)>(382);
    EXPECT_EQ(left, 100);
    EXPECT_EQ(top, 100);
    EXPECT_EQ(right, 120);
    EXPECT_EQ(bottom, 130);
    // The left and top edges belong to the rectangle, the right and bottom ones do not: (100, 100)
    // is inside and (120, 130) is outside, so sprites that touch do not share a point.
    EXPECT_EQ(inRect(m.movie, nullptr, left, top, 2), 1);
    EXPECT_EQ(inRect(m.movie, nullptr, right, bottom, 2), 0);
    EXPECT_EQ(inRect(m.movie, nullptr, left, top, 3), 0) << "an empty channel";
    EXPECT_EQ(inRect(m.movie, nullptr, -1, top, 2), 0) << "off the stage";
    EXPECT_EQ(inRect(nullptr, nullptr, left, top, 2), 0);
    auto hit = Export<decltype(&ApiHitTestSprite)>(383);
    EXPECT_EQ(hit(m.movie, nullptr, left + 1, top + 1, 2), 1);
    EXPECT_EQ(hit(m.movie, nullptr, right + 5, top + 1, 2), 0);
    EXPECT_EQ(hit(m.movie, nullptr, left + 1, top + 1, 0), 0);
    EXPECT_EQ(hit(nullptr, nullptr, left + 1, top + 1, 2), 0);
}

TEST_F(Sprites, SpecialChannelsOfTheFrame) {
    auto set = Export<decltype(&SetFrameChannelProp)>(371);
    auto get = Export<decltype(&GetFrameChannelProp)>(372);
    // One word more than the export may write. The third word shows below whether a call wrote
    // past the caller's two-word record.
    uint32_t out[3] = {0xAB, 0xAB, 0xAB};
    ASSERT_EQ(get(m.movie, nullptr, 4, out), 1);
    EXPECT_EQ(out[0], 30u) << "the movie's tempo";
    EXPECT_EQ(out[1], 0u);
    ASSERT_EQ(set(m.movie, nullptr, 4, 12), 1);
    ASSERT_EQ(get(m.movie, nullptr, 4, out), 1);
    EXPECT_EQ(out[0], 12u);
    // Property 5 only sets the tempo: its value is read back through 4, and a get of 5 is among
    // the refusals below.
    ASSERT_EQ(set(m.movie, nullptr, 5, 20), 1);
    ASSERT_EQ(get(m.movie, nullptr, 4, out), 1);
    EXPECT_EQ(out[0], 20u);
    for (int32_t property : {6, 7, 2}) {
        ASSERT_EQ(set(m.movie, nullptr, property, M(2)), 1) << property;
        ASSERT_EQ(get(m.movie, nullptr, property, out), 1) << property;
        EXPECT_EQ(out[0], M(2)) << property;
    }
    // Properties 9 and 8 are another pair split by direction: 9 can be set but not read, 8 read
    // but not set. Setting 9 does not make 8 answer anything but 0 here.
    ASSERT_EQ(set(m.movie, nullptr, 9, M(2)), 1);
    ASSERT_EQ(get(m.movie, nullptr, 8, out), 1);
    EXPECT_EQ(out[0], 0u) << "no span";
    // Refusals clear exactly the caller's two words.
    for (int32_t property : {0, 1, 5, 9, 10, -1}) {
        // Reset for each number, because the refusal before has just cleared the first two words.
        out[0] = out[1] = out[2] = 0xAB;
        EXPECT_EQ(get(m.movie, nullptr, property, out), 0) << property;
        EXPECT_EQ(out[0] | out[1], 0u) << property;
        EXPECT_EQ(out[2], 0xABu) << "beyond the record, property " << property;
    }
    for (int32_t property : {0, 1, 8, 10}) EXPECT_EQ(set(m.movie, nullptr, property, 1), 0) << property;
    EXPECT_EQ(set(nullptr, nullptr, 4, 1), 0);
    EXPECT_EQ(get(nullptr, nullptr, 4, out), 0);
    EXPECT_EQ(get(m.movie, nullptr, 4, nullptr), 0);
}

} // namespace
