// Field and button members: the STXT chunk read and written back byte for
// byte through the cast's font table, every way a damaged chunk is refused,
// the type records of both types, text replacement, selection, the caret,
// scrolling and the properties the sprites and scripts use.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/field_member.h"
#include "cast/font_lookup.h"
#include "cast/font_maps.h"
#include "cast/text_edit.h"

#include "member_world.h"
#include "platform/clipboard.h"
#include "platform/stream.h"
#include "text/text_fonts.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stores the low 16 bits, high byte first, and drops the rest, so 0x12345 would go out as 23 45.
void U16(Bytes *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
// Shifts by 24, 16, 8 and 0, which puts the high byte first: 12 becomes 00 00 00 0C.
void U32(Bytes *b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

// One style run in the order its fields are stored. On disk it takes 20 bytes: 4 for the start, 2
// each for line height, ascent and font, 1 each for face and pad, 2 for the size and 6 for the
// colour.
struct StyleRunSpec {
    uint32_t start;
    int16_t lineHeight, ascent;
    uint16_t font;
    uint8_t face, pad;
    uint16_t size;
    uint8_t r, g, b;
};

// The order of these calls fixes the offsets the tests poke at: the start is at 0, the font number
// at 8, the face at 10 and the size at 12.
void PutRun(Bytes *b, const StyleRunSpec &r) {
    U32(b, r.start);
    U16(b, static_cast<uint16_t>(r.lineHeight));
    U16(b, static_cast<uint16_t>(r.ascent));
    U16(b, r.font);
    b->push_back(r.face);
    b->push_back(r.pad);
    U16(b, r.size);
    // Multiplying by 257 repeats the 8-bit value in both bytes of the 16-bit component, so 0x34 is
    // stored as 0x3434. The chunk can only come back unchanged if the writer widens colours the
    // same way.
    U16(b, r.r * 257u);
    U16(b, r.g * 257u);
    U16(b, r.b * 257u);
}

// An STXT chunk as the writer makes it.
Bytes Stxt(const std::string &text, const std::vector<StyleRunSpec> &runs) {
    // The header is three 32-bit words: its own size, the text length and the style length. The
    // style length counts the 2-byte run count plus 20 per run, so "Hello" with one run gives 12 +
    // 5 + 22 = 39 bytes. With no runs the length is 0 and the count is left out too.
    Bytes b;
    U32(&b, 12);
    U32(&b, static_cast<uint32_t>(text.size()));
    U32(&b, runs.empty() ? 0 : static_cast<uint32_t>(2 + 20 * runs.size()));
    b.insert(b.end(), text.begin(), text.end());
    if (!runs.empty()) {
        U16(&b, static_cast<uint32_t>(runs.size()));
        for (const StyleRunSpec &r : runs) PutRun(&b, r);
    }
    return b;
}

// The lookup hook takes a plain function, which cannot carry a fixture with it, so the table of
// the running test is reached through this pointer. It is borrowed: SetUp points it at the
// fixture's own table and TearDown clears it.
FontNumberTable *g_table = nullptr;
FontNumberTable *TestTable(CastMember *) { return g_table; }

// Joins the fixed test fonts with the member world and adds a small font table that each member's
// lookup resolves to. FieldWith, Take and Produce send the same chunk messages the cast uses, so
// tests cover the member's handler and not only the parser.
class Fields : public textfonts::FixedFonts, public MemberWorld {
protected:
    FontNumberTable table;
    // This override hides the one in FixedFonts, so that one is called by hand, and first. The
    // hook is installed last, when g_table already points to a filled table.
    void SetUp() override {
        textfonts::FixedFonts::SetUp();
        // The numbers leave a gap on purpose for the tests: 7 is the highest, so the next font
        // added must get 8 and not 3.
        FmapData data = {{1, "Win", "Cell"}, {2, "Win", "Narrow"}, {7, "Win", "Wide"}};
        ASSERT_EQ(BuildCastFontTable(&table, data, nullptr, nullptr), 0);
        g_table = &table;
        SetMemberFontTableLookup(TestTable);
    }
    // Undoes SetUp in reverse. The hook goes before the pointer it reads, and both go before the
    // fixture's table is destroyed.
    void TearDown() override {
        SetMemberFontTableLookup(nullptr);
        g_table = nullptr;
        textfonts::FixedFonts::TearDown();
    }
    // A field (or button) member whose STXT is `stxt`; null when refused.
    CastMember *FieldWith(int32_t number, const Bytes &stxt, int32_t type = kMemberTypeField) {
        // Null also stands for a member that could not be created, so a test that must tell the
        // two apart calls Create and TakeWithCount itself.
        if (!Create(number, type)) return nullptr;
        CastMember *m = Member(number);
        // The rectangle runs left, top, right, bottom, so this puts the right edge at 100 before
        // the chunk is read.
        TextMemberDataOf(m)->rect[2] = 100;
        return Take(m, stxt) ? m : nullptr;
    }
    int32_t Take(CastMember *m, const Bytes &stxt);
    // Asks the member to write its STXT chunk into a growing handle and returns a copy of the
    // bytes. The handle belongs to this method, which frees it once the copy is made.
    Bytes Produce(CastMember *m) {
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        // Starts at -1, which no chunk size can equal, so a handler that never reports its byte
        // count fails the check at the end.
        int32_t count = -1;
        MemberMessage msg = MakeMemberMessage(m, &score, kMemberOpProduceChunk);
        msg.arg[0] = 1;
        msg.arg[1] = reinterpret_cast<intptr_t>(s);
        msg.arg[2] = kTagSTXT;
        msg.arg[3] = reinterpret_cast<intptr_t>(&count);
        EXPECT_EQ(CallMemberProc(&msg), 1);
        KvlStreamClose(s);
        // The data pointer is taken only after the stream is closed, because writing can resize
        // the handle and move its block.
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        Bytes out(p, p + KvlGetHandleSize(h));
        KvlDisposeHandle(h);
        EXPECT_EQ(count, static_cast<int32_t>(out.size()));
        return out;
    }
    std::string Text(CastMember *m) {
        TextLayout *l = TextMemberDataOf(m)->layout;
        return l == nullptr ? "<none>" : std::string(reinterpret_cast<const char *>(l->text.data()), l->length);
    }
};

// The byte count argument goes in arg4.
int32_t TakeWithCount(CastMember *m, ScorePlayer *score, const Bytes &stxt) {
    // The stream is closed before the return on both outcomes, so the bytes need to live only as
    // long as the call. The result is the handler's own: 1 when the chunk was taken, 0 when it was
    // refused.
    KvlStream *s = KvlStreamOnBuffer(stxt.data(), stxt.size());
    MemberMessage msg = MakeMemberMessage(m, score, kMemberOpTakeChunk);
    msg.arg[0] = 1;
    msg.arg[1] = reinterpret_cast<intptr_t>(s);
    msg.arg[2] = kTagSTXT;
    // When reading, the count is passed by value; when writing, as in Produce, the same slot holds
    // the address that receives it.
    msg.arg[3] = static_cast<intptr_t>(stxt.size());
    int32_t r = CallMemberProc(&msg);
    KvlStreamClose(s);
    return r;
}

// Defined outside the class because TakeWithCount is declared only after it.
int32_t Fields::Take(CastMember *m, const Bytes &stxt) { return TakeWithCount(m, &score, stxt); }

// Each case is read, checked as text and written again, and the output must equal the input in
// every byte. That covers values which do not show in the text, such as line heights, ascents and
// pad bytes.
TEST_F(Fields, StyledTextRoundTripsByteForByteThroughTheFontTable) {
    struct Case {
        const char *what;
        std::string text;
        std::vector<StyleRunSpec> runs;
    };
    // The extra bits are there to be kept: the second run of the second case sets 0x40 in its face
    // and 0x21 as its pad, and the third case uses face 0x80. A reader that masked either byte
    // would fail the comparison. The empty text shows that one run is allowed with no characters
    // under it.
    const Case cases[] = {
        {"one run", "Hello", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}}},
        {"three runs, faces, pad bits and colours",
         "Red, green and wide",
         {{0, 10, 8, 1, 0x01, 0, 12, 0xFF, 0, 0},
          {5, 4, 3, 2, 0x06 | 0x40, 0x21, 9, 0, 0x80, 0},
          {15, 18, 12, 7, 0x10 | 0x08, 0, 24, 0x12, 0x34, 0x56}}},
        {"text with line ends", "a\rb\rc", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}, {2, 10, 8, 2, 0x80, 0, 10, 1, 2, 3}}},
        {"empty text keeps its one style", "", {{0, 20, 12, 7, 0x02, 0, 14, 9, 9, 9}}},
    };
    int32_t number = 1;
    for (const Case &c : cases) {
        Bytes in = Stxt(c.text, c.runs);
        CastMember *m = Create(number, kMemberTypeField) ? Member(number) : nullptr;
        ASSERT_NE(m, nullptr) << c.what;
        ASSERT_EQ(TakeWithCount(m, &score, in), 1) << c.what;
        EXPECT_EQ(Text(m), c.text) << c.what;
        EXPECT_EQ(Produce(m), in) << c.what;
        ++number;
    }
}

// Runs start at 0 and 3, so offset 4 falls in the second one. Font numbers 1 and 2 must come out
// as the names the table gives them.
TEST_F(Fields, RunStylesComeFromTheFontTable) {
    Bytes in = Stxt("abcdef", {{0, 10, 8, 1, 0x01, 0, 12, 0xFF, 0, 0}, {3, 4, 3, 2, 0, 0, 9, 0, 0x80, 0}});
    CastMember *m = Create(1, kMemberTypeField) ? Member(1) : nullptr;
    ASSERT_EQ(TakeWithCount(m, &score, in), 1);
    TextLayout *l = TextMemberDataOf(m)->layout;
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(TextStyleAt(l, 0)->fontName, "Cell");
    EXPECT_EQ(TextStyleAt(l, 0)->red, 0xFF);
    EXPECT_EQ(TextStyleAt(l, 0)->face & kTextFaceBold, kTextFaceBold);
    EXPECT_STREQ(TextStyleAt(l, 4)->fontName, "Narrow");
    EXPECT_EQ(TextStyleAt(l, 4)->size, 9);
    EXPECT_EQ(TextStyleAt(l, 4)->green, 0x80);
    // A font the table lacks is entered when the text is written.
    TextStyleChange c{kStyleChangeFont, reinterpret_cast<uintptr_t>("Zero")};
    // Changes only the first two of the six characters. The layout holds the font by name, so a
    // number is needed for it only when the chunk is produced.
    ASSERT_TRUE(TextApplyStyleChange(l, 0, 2, &c, 1));
    Bytes out = Produce(m);
    const CastFontRecord *zero = FindFontByName(&table, "Zero");
    ASSERT_NE(zero, nullptr);
    EXPECT_TRUE(zero->added);
    EXPECT_EQ(zero->number, 8) << "one above the highest number";
    // Guards the two index reads below. The run count is not fixed here, since restyling part of a
    // run splits it, so only room for the first run is required.
    ASSERT_GE(out.size(), 12u + 6 + 2 + 20);
    // The offset is 12 for the header, 6 for the text, 2 for the run count and 8 into the run, so
    // the font number sits at bytes 28 and 29, high byte first.
    EXPECT_EQ(out[12 + 6 + 2 + 8], 0);
    EXPECT_EQ(out[12 + 6 + 2 + 9], 8) << "the first run names the new font";
}

// The header size word is 0 here and not 12, which is accepted only when all twelve bytes are zero
// and nothing follows; the damaged cases hold the 13-byte variant.
TEST_F(Fields, EmptyChunkAndEmptyFieldSave) {
    // Three zero words: an empty text in the default style.
    CastMember *m = FieldWith(1, Bytes(12, 0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(m), "");
    // Saving an empty text writes one run: count 1, style data 22 bytes.
    Bytes out = Produce(m);
    ASSERT_EQ(out.size(), 12u + 22);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 12), (Bytes{0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0, 22}));
    EXPECT_EQ(out[12], 0);
    EXPECT_EQ(out[13], 1);
    // A text with no runs takes the default style and saves one run.
    CastMember *plain = FieldWith(2, Stxt("plain", {}));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(Text(plain), "plain");
    // With no run there is no font number to look up, so the style carries this placeholder name
    // and not one from the table.
    EXPECT_STREQ(TextStyleAt(TextMemberDataOf(plain)->layout, 0)->fontName, "_DEFAULT_");
}

// The only run starts at 4, which leaves the first four characters without a style of their own.
// They are kept, and offset 0 takes the style of that first run.
TEST_F(Fields, TextBeforeTheFirstRunIsKept) {
    Bytes in = Stxt("keep this", {{4, 10, 8, 1, 0, 0, 12, 0, 0, 0}});
    CastMember *m = FieldWith(1, in);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(Text(m), "keep this");
    EXPECT_STREQ(TextStyleAt(TextMemberDataOf(m)->layout, 0)->fontName, "Cell");
}

// Every bad chunk is tried twice: on the parser alone, which must return the error and no layout,
// and through a member, which must refuse it, record the error in the session and keep its old
// layout.
TEST_F(Fields, DamagedChunksAreRefused) {
    // The chunk is 58 bytes: header at 0, text at 12, run count at 16, runs at 18 and 38. Its
    // style length, in bytes 8 to 11, is 2 + 2 * 20 = 42. The cases below edit it at these
    // offsets.
    Bytes good = Stxt("abcd", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}, {2, 10, 8, 2, 0, 0, 12, 0, 0, 0}});
    // Takes the chunk by value, so the good one stays as it was. It overwrites in place and never
    // grows the chunk, so the offset plus the new bytes must fit inside it.
    auto with = [](Bytes b, size_t at, std::initializer_list<uint8_t> v) {
        std::copy(v.begin(), v.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
        return b;
    };
    auto shorter = [](Bytes b, size_t n) {
        b.resize(b.size() - n);
        return b;
    };
    Bytes grown = good;
    grown.push_back(0);
    struct Case {
        const char *what;
        Bytes bytes;
    };
    Bytes noRunsButStyle = Stxt("ab", {});
    noRunsButStyle[11] = 2; // s = 2 and no count follows
    // An empty text may keep one run, but a second run has no characters to start at.
    Bytes twoRunsEmptyText = Stxt("", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}, {0, 10, 8, 1, 0, 0, 12, 0, 0, 0}});
    // The three sizes must add up to the chunk exactly: a text length of 5 asks for 12 + 5 + 42 =
    // 59 bytes of the 58 there. Cutting 41 bytes leaves 17, which agrees with a style length of 1,
    // so that case fails on the missing count and not on the sum. Offset 38 is the second run's
    // start: 9 lies past a text of 4, and clearing its low byte makes it 0 like the first. The
    // out-of-order chunk starts its runs at 0, 4 and 2.
    const Case cases[] = {
        {"shorter than the header", Bytes(11, 0)},
        {"header size not 12", with(good, 3, {13})},
        {"sizes longer than the chunk", with(good, 7, {5})},
        {"a byte past the sizes", grown},
        {"a byte short", shorter(good, 1)},
        {"style data shorter than its run count", with(good, 11, {21})},
        {"negative run count", with(good, 12 + 4, {0x80, 0x01})},
        {"run count past the style data", with(good, 12 + 4, {0, 3})},
        {"style data of one byte", with(shorter(good, 41), 11, {1})},
        {"style data without a count", noRunsButStyle},
        {"two runs over an empty text", twoRunsEmptyText},
        {"a run starting past the text", with(good, 12 + 4 + 2 + 20, {0, 0, 0, 9})},
        {"a run starting where the one before does", with(good, 12 + 4 + 2 + 20 + 3, {0})},
        {"runs out of order", with(Stxt("abcdef", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0},
                                                   {4, 10, 8, 1, 0, 0, 12, 0, 0, 0},
                                                   {2, 10, 8, 1, 0, 0, 12, 0, 0, 0}}),
                                   0, {0})},
        {"zero words with a tail", Bytes(13, 0)},
    };
    int32_t number = 1;
    for (const Case &c : cases) {
        TextLayout *layout = nullptr;
        EXPECT_EQ(ParseStyledText(c.bytes.data(), c.bytes.size(), textfonts::Params(100), &table, &layout),
                  kErrCorrupted)
            << c.what;
        // On failure there must be nothing left for the caller to dispose of.
        EXPECT_EQ(layout, nullptr) << c.what;
        ASSERT_TRUE(Create(number, kMemberTypeField));
        CastMember *m = Member(number);
        // Only the address is kept, so the later check shows that the layout was neither replaced
        // nor dropped.
        TextLayout *before = TextMemberDataOf(m)->layout;
        EXPECT_EQ(TakeWithCount(m, &score, c.bytes), 0) << c.what;
        EXPECT_EQ(GetSessionError(&es), kErrCorrupted) << c.what;
        EXPECT_EQ(TextMemberDataOf(m)->layout, before) << c.what << ": a failed read keeps the text it had";
        ++number;
    }
    // The unedited chunk must parse, or the refusals above would prove nothing about the edits. On
    // success the caller owns the layout and disposes of it.
    TextLayout *layout = nullptr;
    EXPECT_EQ(ParseStyledText(good.data(), good.size(), textfonts::Params(100), &table, &layout), 0);
    TextLayoutDispose(layout);
}

TEST_F(Fields, TypeRecordsOfFieldsAndButtons) {
    // The 32 bytes are big-endian. The rectangle is at offsets 14 to 21, and a button's record is
    // the same with a 2-byte kind after it.
    Bytes field = {2,    4,    3,    1,                        // border, margin, box shadow, frame kind
                   0xFF, 0xFF,                                 // alignment -1
                   0x12, 0x12, 0x34, 0x34, 0x56, 0x56, 0, 0,   // scroll top
                   0,    10,   0,    20,   0,    60,   0, 120, // top, left, bottom, right
                   0,    44,                                   // text height
                   2,    0x05, 0xAB, 0xCD,                     // text shadow, options, stored word 2
                   0,    0,    0,    0};
    ASSERT_TRUE(Create(1, kMemberTypeField));
    CastMember *m = Member(1);
    KvlStream *s = KvlStreamOnBuffer(field.data(), field.size());
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), 0x850,
                           static_cast<intptr_t>(field.size())),
              1);
    KvlStreamClose(s);
    TextMemberData *d = TextMemberDataOf(m);
    // Stored as top 10, left 20, bottom 60, right 120, but held as left, top, right, bottom.
    // Taking off the left and top gives 120 - 20 = 100 and 60 - 10 = 50.
    EXPECT_EQ(d->rect[0], 0);
    EXPECT_EQ(d->rect[1], 0);
    EXPECT_EQ(d->rect[2], 100) << "moved to the origin";
    EXPECT_EQ(d->rect[3], 50);
    EXPECT_EQ(d->alignment, -1);
    EXPECT_EQ(d->background[1], 0x34);
    EXPECT_EQ(d->textHeight, 44);
    EXPECT_EQ(d->storedWord2, 0xABCD);
    int32_t insets[4];
    GetTextMemberInsets(m, insets);
    // The order is left, top, right, bottom. Left is the border 2 plus the margin 4, and right and
    // bottom are each 3 more than left and top, the size of the box shadow.
    EXPECT_EQ(insets[0], 6);
    EXPECT_EQ(insets[1], 4);
    EXPECT_EQ(insets[2], 9);
    EXPECT_EQ(insets[3], 7);
    int32_t type = 0;
    SendMemberOp(m, &score, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type));
    EXPECT_EQ(type, kFieldSpriteType);

    // Written back at the origin.
    uint8_t out[kTextRecordButtonBytes];
    // The buffer has the size of the longer button record, so it serves both types, and the return
    // value tells how much of it was filled.
    ASSERT_EQ(WriteTextMemberRecord(*d, kMemberTypeField, out), static_cast<size_t>(kTextRecordFieldBytes));
    Bytes expect = field;
    // Reading dropped the original position, so the bytes differ from the input only here: top and
    // left become 0, bottom 50 and right 100.
    expect[14] = expect[15] = expect[16] = expect[17] = 0;
    expect[18] = 0, expect[19] = 50, expect[20] = 0, expect[21] = 100;
    EXPECT_EQ(Bytes(out, out + kTextRecordFieldBytes), expect);

    // Buttons: the kind decides the sprite type and the insets.
    struct Case {
        uint16_t kind;
        int32_t sprite, left, top;
    };
    // The shared part of the record is the same in all four, so the differences come from the kind
    // alone. Kind 7 falls back to the sprite type of kind 1 but gets no insets, and it is still
    // written back as 7.
    const Case kinds[] = {{1, 8, 2, 2}, {2, 9, 16, 1}, {3, 10, 16, 1}, {7, 8, 0, 0}};
    int32_t number = 2;
    for (const Case &c : kinds) {
        Bytes button = field;
        button.push_back(0);
        button.push_back(static_cast<uint8_t>(c.kind));
        ASSERT_TRUE(Create(number, kMemberTypeButton));
        CastMember *b = Member(number);
        KvlStream *bs = KvlStreamOnBuffer(button.data(), button.size());
        ASSERT_EQ(SendMemberOp(b, &score, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(bs), 0x850,
                               static_cast<intptr_t>(button.size())),
                  1);
        KvlStreamClose(bs);
        SendMemberOp(b, &score, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type));
        EXPECT_EQ(type, c.sprite) << c.kind;
        GetTextMemberInsets(b, insets);
        EXPECT_EQ(insets[0], c.left) << c.kind;
        EXPECT_EQ(insets[1], c.top) << c.kind;
        ASSERT_EQ(WriteTextMemberRecord(*TextMemberDataOf(b), kMemberTypeButton, out), size_t{kTextRecordButtonBytes});
        EXPECT_EQ(out[33], c.kind);
        ++number;
    }
    // A record shorter than its type's reads as far as it goes and is
    // written back at its own length.
    ASSERT_TRUE(Create(20, kMemberTypeButton));
    // Four bytes reach only the first fields. The button kind lies beyond the end and reads as 0.
    Bytes shortRecord = {3, 1, 0, 0};
    KvlStream *ss = KvlStreamOnBuffer(shortRecord.data(), shortRecord.size());
    ASSERT_EQ(SendMemberOp(Member(20), &score, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(ss), 0x850,
                           static_cast<intptr_t>(shortRecord.size())),
              1);
    KvlStreamClose(ss);
    EXPECT_EQ(TextMemberDataOf(Member(20))->border, 3);
    EXPECT_EQ(TextMemberDataOf(Member(20))->buttonKind, 0);
    KvlHandle back = KvlNewHandle(0);
    KvlStream *ws = KvlStreamOnHandle(back, kKvlStreamWrite);
    int32_t written = 0;
    ASSERT_EQ(SendMemberOp(Member(20), &score, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(ws),
                           reinterpret_cast<intptr_t>(&written), 0),
              1);
    KvlStreamClose(ws);
    // The member must remember how long its record was; writing the full button length would
    // change a file that was only opened and saved.
    EXPECT_EQ(written, 4);
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(KvlHandleData(back)),
                    static_cast<uint8_t *>(KvlHandleData(back)) + KvlGetHandleSize(back)),
              shortRecord);
    KvlDisposeHandle(back);
}

TEST_F(Fields, NewMembersTakeTheirTextAndDefaults) {
    KvlHandle text = KvlNewHandle(5);
    std::memcpy(KvlHandleData(text), "hello", 5);
    ASSERT_EQ(CreateMember(&score, &es, Ref(1), kMemberTypeButton, nullptr, text, 0, 0, 0, nullptr), 1);
    // Freed before the text is looked at, so the member has to hold its own copy.
    KvlDisposeHandle(text);
    CastMember *m = Member(1);
    EXPECT_EQ(Text(m), "hello");
    TextMemberData *d = TextMemberDataOf(m);
    EXPECT_EQ(d->buttonKind, kButtonKindPush);
    EXPECT_EQ(d->rect[2], 200);
    EXPECT_EQ(d->rect[3], 20);
    EXPECT_EQ(d->background[0], 0xFF);
    // The layout must wrap at the width of the default rectangle, 200.
    EXPECT_EQ(d->layout->params.width, 200);
}

TEST_F(Fields, ReplacingTextSelectionAndCaret) {
    CastMember *m =
        FieldWith(1, Stxt("hello world", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}, {6, 10, 8, 2, 0, 0, 12, 0, 0, 0}}));
    ASSERT_NE(m, nullptr);
    // Same text, with or without a terminator: nothing changes.
    EXPECT_EQ(SetFieldMemberText(&score, m, "hello world", 11), 0);
    EXPECT_EQ(SetFieldMemberText(&score, m, "hello world\0", 12), 0);
    EXPECT_EQ(SetFieldMemberText(&score, m, "bye", 3), 1);
    EXPECT_EQ(Text(m), "bye");
    // The old text had a second run in Narrow. Only the first run's style survives a full
    // replacement.
    EXPECT_STREQ(TextStyleAt(TextMemberDataOf(m)->layout, 0)->fontName, "Cell") << "the first run's style";

    struct Case {
        const char *what;
        int32_t start, end;
        const char *insert;
        const char *text;
        int32_t caret;
    };
    // The cases build on each other, so their order matters. The range is clamped to the text, and
    // the caret ends at the clamped start plus the inserted length: replacing 1 to 3 of ">bye"
    // with "ir" leaves it at 3, and 9 to 12 of "ire" becomes 3 to 3, so "!" leaves it at 4.
    const Case cases[] = {
        {"insert at the start", 0, 0, ">", ">bye", 1}, {"replace a range", 1, 3, "ir", ">ire", 3},
        {"delete", 0, 1, nullptr, "ire", 0},           {"append past the end", 9, 12, "!", "ire!", 4},
        {"replace everything", 0, 4, "", "", 0},       {"into the empty text", 0, 0, "new", "new", 3},
    };
    for (const Case &c : cases) {
        const auto *ins = reinterpret_cast<const uint8_t *>(c.insert);
        // A null insert means a plain deletion and is given length 0, since strlen must not be
        // called on null.
        ASSERT_EQ(ReplaceTextMemberRange(&score, m, ins, c.insert ? static_cast<int32_t>(std::strlen(c.insert)) : 0,
                                         c.start, c.end),
                  1)
            << c.what;
        EXPECT_EQ(Text(m), c.text) << c.what;
        EXPECT_EQ(GetTextMemberInsertPoint(m), c.caret) << c.what;
    }
    // Selections are clamped to the text.
    struct Sel {
        int32_t start, end, wantStart, wantEnd;
    };
    // The text is "new" by now, three characters long. Both ends are brought into 0 to 3 and an
    // end before its start is raised to it, so 2 to 1 becomes the caret position 2 to 2.
    for (const Sel &s : {Sel{-4, 2, 0, 2}, Sel{2, 1, 2, 2}, Sel{1, 99, 1, 3}, Sel{7, 9, 3, 3}}) {
        ASSERT_EQ(SetTextMemberSelection(&score, m, s.start, s.end), 1);
        EXPECT_EQ(TextMemberDataOf(m)->selStart, s.wantStart);
        EXPECT_EQ(TextMemberDataOf(m)->selEnd, s.wantEnd);
    }
    SetTextMemberSelection(&score, m, 0, 2);
    ASSERT_NE(TextMemberDataOf(m)->highlights, nullptr);
    EXPECT_EQ(TextMemberDataOf(m)->highlights->size(), 1u);
    EXPECT_EQ(SetTextMemberInsertPoint(&score, m, 50), 1);
    EXPECT_EQ(GetTextMemberInsertPoint(m), 3);
}

TEST_F(Fields, TextPropertiesAndHilite) {
    CastMember *m = FieldWith(1, Stxt("one two", {{0, 10, 8, 1, 0x01, 0, 12, 0, 0, 0}}));
    ASSERT_NE(m, nullptr);
    SnvMemberValue v{};
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, 47, reinterpret_cast<intptr_t>(&v), 1), 1);
    // The property hands over a handle that the caller must dispose of, with the length in word 1.
    // The comparison below reads it as a C string, so the data has to end in a zero.
    auto h = reinterpret_cast<KvlHandle>(v.word[0]);
    EXPECT_STREQ(static_cast<const char *>(KvlHandleData(h)), "one two");
    EXPECT_EQ(v.word[1], 7u);
    KvlDisposeHandle(h);

    KvlHandle text = KvlNewHandle(4);
    std::memcpy(KvlHandleData(text), "four", 4);
    v = SnvMemberValue{};
    v.word[0] = reinterpret_cast<SnvWord>(text);
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpSetProperty, 47, reinterpret_cast<intptr_t>(&v)), 1);
    // The caller still owns the handle after setting the property. Its size gives the text length,
    // as the four bytes carry no terminator.
    KvlDisposeHandle(text);
    EXPECT_EQ(Text(m), "four");
    EXPECT_NE(m->changeFlags & kChangeMedia, 0u);

    v = SnvMemberValue{};
    v.word[1] = 0;
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, 105, reinterpret_cast<intptr_t>(&v)), 1);
    // The bold run belonged to the old text; it still shows because replacing the text kept the
    // first run's style.
    EXPECT_EQ(v.word[0], 1u) << "bold";
    // Face bits: 8 and 16 trade places.
    v.word[0] = 8;
    v.word[1] = 0;
    v.word[2] = 2;
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpSetProperty, 105, reinterpret_cast<intptr_t>(&v)), 1);
    EXPECT_EQ(TextStyleAt(TextMemberDataOf(m)->layout, 0)->face & 0x10, 0x10);
    v = SnvMemberValue{};
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, 105, reinterpret_cast<intptr_t>(&v)), 1);
    // Reading swaps the bit back to 8. The 1 for bold is still there, so setting a face adds to
    // the bits and does not replace them.
    EXPECT_EQ(v.word[0], 1u | 8u);

    v = SnvMemberValue{};
    v.word[0] = 1;
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpSetProperty, 118, reinterpret_cast<intptr_t>(&v)), 1);
    EXPECT_NE(m->flags & kMemberHilite, 0u);
    // Cleared so that the 1 expected below can only come from the member.
    v.word[0] = 0;
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpGetProperty, 118, reinterpret_cast<intptr_t>(&v)), 1);
    EXPECT_EQ(v.word[0], 1u);

    // Frame kinds outside 0..3 are refused.
    v.word[0] = 4;
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpSetProperty, 99, reinterpret_cast<intptr_t>(&v)), 0);
    v.word[0] = 1;
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpSetProperty, 99, reinterpret_cast<intptr_t>(&v)), 1);

    // Export of the text and import of a new one.
    struct Request {
        intptr_t kind, format, data, w4, w5;
    } req{6, 0, 0, 0, 0};
    int32_t rc = -1;
    ASSERT_EQ(SendMemberOp(m, &score, kMemberOpExportMedia, reinterpret_cast<intptr_t>(&req),
                           reinterpret_cast<intptr_t>(&rc)),
              1);
    // On success the request's data word holds a new handle, which the caller disposes of. The
    // exported size is the bare text length, without a terminator.
    EXPECT_EQ(rc, 0);
    auto exported = reinterpret_cast<KvlHandle>(req.data);
    EXPECT_EQ(std::string(static_cast<const char *>(KvlHandleData(exported)), KvlGetHandleSize(exported)), "four");
    KvlDisposeHandle(exported);
    Request bad{6, 1, 0, 0, 0};
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpExportMedia, reinterpret_cast<intptr_t>(&bad),
                           reinterpret_cast<intptr_t>(&rc)),
              0);
    // The result code tells the refusals apart: 3 for a format other than 0 with the right kind, 2
    // for a kind that is not text.
    EXPECT_EQ(rc, 3);
    Request other{2, 0, 0, 0, 0};
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpExportMedia, reinterpret_cast<intptr_t>(&other),
                           reinterpret_cast<intptr_t>(&rc)),
              0);
    EXPECT_EQ(rc, 2);

    // Copy puts the text on the clipboard.
    KvlClipboardReset();
    // The clipboard was emptied just before, so the text found there must come from this copy, and
    // it is emptied again at the end so that nothing is left for later tests.
    EXPECT_EQ(SendMemberOp(m, &score, kMemberOpCopyToClipboard), 1);
    std::vector<uint8_t> clip;
    ASSERT_TRUE(KvlClipboardOpen());
    EXPECT_TRUE(KvlClipboardGet(kKvlClipText, &clip));
    KvlClipboardClose();
    EXPECT_EQ(std::string(clip.begin(), clip.end()), "four");
    KvlClipboardReset();
}

// A font a script names for a range is mapped from the scripts' platform
// through the font map of the movie playing.
TEST_F(Fields, ScriptFontNamesGoThroughTheMoviesFontMap) {
    CastMember *m = FieldWith(1, Stxt("one two", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}}));
    ASSERT_NE(m, nullptr);
    // Sends the font name as a pointer in word 0 and the character range in words 1 and 2, the way
    // a script's property change arrives.
    auto setFont = [&](const char *name, int32_t start, int32_t end) {
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(name);
        v.word[1] = static_cast<SnvWord>(start);
        v.word[2] = static_cast<SnvWord>(end);
        return SendMemberOp(m, &score, kMemberOpSetProperty, 103, reinterpret_cast<intptr_t>(&v));
    };
    // Without a movie map the name is taken as it is.
    ASSERT_EQ(setFont("Fancy", 0, 3), 1);
    EXPECT_STREQ(TextStyleAt(TextMemberDataOf(m)->layout, 0)->fontName, "Fancy");

    FontMap *map = new FontMap;
    // The target platform is filled in from the one the test runs on, so the rule applies wherever
    // it is built. The carriage return ends the line.
    const std::string text = std::string("parlo:Fancy => ") + PlatformNameOfNumber(kCurrentPlatform) + ":Wide\r";
    ASSERT_EQ(FontMapParse(map, reinterpret_cast<const uint8_t *>(text.data()), text.size()), 1);
    // The record only borrows the map; the test keeps ownership and takes it out again before
    // deleting it.
    record.fontMap = map;
    ASSERT_EQ(setFont("Fancy", 4, 7), 1);
    const TextLayout *layout = TextMemberDataOf(m)->layout;
    // The range 4 to 7 is the word "two". The style at 0 was set before the map existed and must
    // not be mapped afterwards.
    EXPECT_STREQ(TextStyleAt(layout, 4)->fontName, "Wide");
    EXPECT_STREQ(TextStyleAt(layout, 0)->fontName, "Fancy") << "only the range";
    // A name the map does not know passes through.
    ASSERT_EQ(setFont("Narrow", 4, 7), 1);
    EXPECT_STREQ(TextStyleAt(TextMemberDataOf(m)->layout, 4)->fontName, "Narrow");
    record.fontMap = nullptr;
    delete map;
}

TEST_F(Fields, CopiesCompareEqualAndOwnTheirText) {
    CastMember *m = FieldWith(1, Stxt("same", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}}));
    ASSERT_NE(m, nullptr);
    KvlHandle temp = CopyMemberToTemp(&score, &es, Ref(1));
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(StoreMemberFromTemp(&score, &es, Ref(2), temp, 0, 0), 1);
    CastMember *copy = Member(2);
    // A shared layout would let an edit of one member change the other.
    ASSERT_NE(TextMemberDataOf(copy)->layout, TextMemberDataOf(Member(1))->layout);
    int32_t same = 0;
    ASSERT_EQ(SendMemberOp(Member(1), &score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(copy),
                           reinterpret_cast<intptr_t>(&same)),
              1);
    EXPECT_EQ(same, 1);
    // The first compare left the flag at 1, so the 0 expected next has to be written by the second
    // call.
    SetFieldMemberText(&score, copy, "different", 9);
    ASSERT_EQ(SendMemberOp(Member(1), &score, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(copy),
                           reinterpret_cast<intptr_t>(&same)),
              1);
    EXPECT_EQ(same, 0);
    EXPECT_EQ(Text(Member(1)), "same");
}

TEST_F(Fields, InternalRecordRoundTrip) {
    CastMember *m =
        FieldWith(1, Stxt("two runs", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}, {4, 10, 8, 2, 0x02, 0, 9, 5, 6, 7}}));
    ASSERT_NE(m, nullptr);
    Bytes record;
    ASSERT_EQ(WriteTextLayoutRecord(TextMemberDataOf(m)->layout, &record), 1);
    // That is 384 bytes for this text and its two runs.
    EXPECT_EQ(record.size(), 8u + 40 + 2 * 168);
    size_t used = 0;
    TextLayout *back = ReadTextLayoutRecord(record.data(), record.size(), &used);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(used, record.size());
    // Both texts are laid out before they are compared, so a difference in how far each had been
    // laid out cannot count as a difference in content.
    TextEnsureLayout(nullptr, back);
    TextEnsureLayout(nullptr, TextMemberDataOf(m)->layout);
    EXPECT_EQ(TextLayoutsEqual(back, TextMemberDataOf(m)->layout), 1);
    TextLayoutDispose(back);
    // Cuts at 0, 37 and so on up to 370 all stop short of the 384 bytes, and each must give null
    // and not a partial layout. The used count may be left out.
    for (size_t cut = 0; cut < record.size(); cut += 37)
        EXPECT_EQ(ReadTextLayoutRecord(record.data(), cut, nullptr), nullptr) << cut;
}

TEST_F(Fields, ScrollingByLinesPagesAndEnds) {
    // Ten lines of 10 pixels in a box of 30 with a text height of 30.
    std::string text;
    // The last line gets no line end, since one would add an empty eleventh line.
    for (int i = 0; i < 10; ++i) text += std::string("l") + static_cast<char>('0' + i) + (i < 9 ? "\r" : "");
    CastMember *m = FieldWith(1, Stxt(text, {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}}));
    ASSERT_NE(m, nullptr);
    TextMemberData *d = TextMemberDataOf(m);
    d->rect[3] = 30;
    d->textHeight = 30;
    d->frameKind = kFrameKindScrolling;
    struct Step {
        int32_t kind, direction, amount, top;
    };
    // Each step starts from the scroll position the last one left. With three lines showing, a
    // page moves 3 - 1 = 2 lines, so 10 goes to 30. The furthest position is 100 - 30 = 70, and
    // nine lines up from 40 would be -50, which is held at 0.
    const Step steps[] = {
        {0, 0, 2, 20}, // two lines down
        {0, 1, 1, 10}, // one up
        {1, 0, 1, 30}, // a page down: three lines, less one
        {2, 0, 0, 70}, // to the end: last top - 1, lines 7 to 9 shown
        {1, 0, 1, 70}, // a page down on the last page stays
        {2, 1, 0, 0},  // to the start
        {3, 0, 4, 40}, // to line 4
        {0, 1, 9, 0},  // past the start
    };
    for (const Step &s : steps) {
        ASSERT_EQ(SendMemberOp(m, &score, kMemberOpScroll, s.kind, s.direction, s.amount), 1);
        EXPECT_EQ(d->scrollTop, s.top) << s.kind << " " << s.direction << " " << s.amount;
    }
}

TEST_F(Fields, FontsOfChangedFieldsGoIntoTheFontTable) {
    CastMember *m = FieldWith(1, Stxt("abc", {{0, 10, 8, 1, 0, 0, 12, 0, 0, 0}}));
    ASSERT_NE(m, nullptr);
    TextStyleChange c{kStyleChangeFont, reinterpret_cast<uintptr_t>("Zero")};
    // Goes straight to the layout, past the member, so the test sets and clears the change mark
    // itself below.
    ASSERT_TRUE(TextApplyStyleChange(TextMemberDataOf(m)->layout, 0, 1, &c, 1));
    FontNumberTable other;
    FmapData data = {{1, "Win", "Cell"}};
    ASSERT_EQ(BuildCastFontTable(&other, data, nullptr, nullptr), 0);
    // Only members marked as changed have their fonts collected, which is why the same call must
    // first do nothing and then add the font.
    m->changeFlags &= ~kChangeMedia;
    AddChangedTextMemberFonts(Cast(), &other);
    EXPECT_EQ(FindFontByName(&other, "Zero"), nullptr) << "an unchanged member adds nothing";
    m->changeFlags |= kChangeMedia;
    AddChangedTextMemberFonts(Cast(), &other);
    ASSERT_NE(FindFontByName(&other, "Zero"), nullptr);
    FmapData written = data;
    uint32_t size = 0;
    ASSERT_EQ(WriteFmapChunk(&es, &written, &other, nullptr, &size), 1);
    // The entry already in the data keeps its place and the new font is appended after it.
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[1].name, "Zero");
    // The cast-level writer collects the fonts itself.
    FmapData fresh = data;
    ASSERT_EQ(WriteFmapChunk(Cast(), &fresh, nullptr, nullptr, &size), 1);
    ASSERT_EQ(fresh.size(), 2u);
    EXPECT_EQ(fresh[1].name, "Zero");
    // Two fonts with four-letter names come to 36 + 16 + 18 + 8 + 8 = 86 bytes.
    EXPECT_EQ(size, 36u + 8 * 2 + 18 + 8 + 8);
}

} // namespace
