// A movie of a field, a push button, a check box, a radio button and a rich
// text member, written by the test fixture and played by snvplay with --png
// and the fixed-metric font: the frame must equal the stage computed here
// from the members' records (insets, shadow, border, boxes) and the font's
// cells. The rounded corners and the circles are drawn by the shape code;
// there the test only asks for one of the colours that can be there.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <png.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "snvplay_frames.h"
#include "support/movie_file_writer.h"

namespace {

std::string Folder() { return ScratchFolder("snv-text"); }

void U16(FixtureBytes *b, uint32_t v) {
    b->push_back(static_cast<uint8_t>(v >> 8));
    b->push_back(static_cast<uint8_t>(v));
}
void U32(FixtureBytes *b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b->push_back(static_cast<uint8_t>(v >> s));
}

const Rgb kStage{200, 200, 200}, kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kYellow{255, 255, 0},
    kBlue{0, 0, 255};
constexpr int kStageW = 112, kStageH = 72;
// The fixed-metric font: an 8-pixel advance, cells 7 wide over the 8 rows of
// the ascent, lines 10 high; the laid-out height of n lines is 10 n - 1.
constexpr int kAdvance = 8, kCellW = 7, kCellH = 8, kLine = 10;

// The stored record of a field (32 bytes) or button (34): box values, the
// background, the rect (top, left, bottom, right) and the button kind.
FixtureBytes TextRecord(int border, int margin, int shadow, Rgb back, int width, int height, int buttonKind) {
    FixtureBytes b = {
        static_cast<uint8_t>(border), static_cast<uint8_t>(margin), static_cast<uint8_t>(shadow), 0, 0, 0};
    U16(&b, static_cast<uint32_t>(back.r * 257));
    U16(&b, static_cast<uint32_t>(back.g * 257));
    U16(&b, static_cast<uint32_t>(back.b * 257));
    U16(&b, 0);
    U16(&b, 0);
    U16(&b, 0);
    U16(&b, static_cast<uint32_t>(height));
    U16(&b, static_cast<uint32_t>(width));
    U16(&b, 0); // text height: taken from the text
    b.push_back(0);
    b.push_back(0);
    U16(&b, 0);
    U16(&b, 0);
    U16(&b, 0);
    if (buttonKind != 0) U16(&b, static_cast<uint32_t>(buttonKind));
    return b;
}

// An STXT chunk of one style run in the colour.
FixtureBytes Stxt(const std::string &text, Rgb colour) {
    FixtureBytes b;
    U32(&b, 12);
    U32(&b, static_cast<uint32_t>(text.size()));
    U32(&b, 22);
    b.insert(b.end(), text.begin(), text.end());
    U16(&b, 1);
    U32(&b, 0);
    U16(&b, kLine);
    U16(&b, kCellH);
    U16(&b, 1);
    b.push_back(0);
    b.push_back(0);
    U16(&b, 12);
    U16(&b, static_cast<uint32_t>(colour.r * 257));
    U16(&b, static_cast<uint32_t>(colour.g * 257));
    U16(&b, static_cast<uint32_t>(colour.b * 257));
    return b;
}

constexpr uint32_t Tag(char a, char b, char c, char d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
           static_cast<uint32_t>(d);
}

// The rich text: a 20 x 6 coverage mask whose row r covers columns 2 + r to
// 6 + r fully, in blue on white.
constexpr int kRichW = 20, kRichH = 6;
bool RichCovered(int x, int y) { return x >= 2 + y && x < 7 + y; }
FixtureBytes RichMask() {
    FixtureBytes b;
    U16(&b, kRichW);
    U16(&b, kRichH);
    U16(&b, 32);
    for (int r = 0; r < kRichH; ++r) {
        b.insert(b.end(), {0, static_cast<uint8_t>(2 + r), 15, 5, 0, static_cast<uint8_t>(kRichW - 7 - r), 0, 0});
    }
    return b;
}
FixtureBytes RichRecord() {
    FixtureBytes b;
    for (int v : {0, 0, kRichH, kRichW, 0, 0, kRichH, kRichW}) U16(&b, static_cast<uint32_t>(v));
    b.insert(b.end(), {0, 0}); // anti-alias, box kind: adjust to fit
    U16(&b, 0);                // scroll top
    U16(&b, 0);                // threshold
    U16(&b, kRichH);           // box height
    b.insert(b.end(), {0, static_cast<uint8_t>(kBlue.r), static_cast<uint8_t>(kBlue.g), static_cast<uint8_t>(kBlue.b)});
    for (int c : {kWhite.r, kWhite.g, kWhite.b}) b.insert(b.end(), {static_cast<uint8_t>(c), static_cast<uint8_t>(c)});
    return b;
}

struct Placed {
    int member, left, top;
};
const Placed kField{1, 10, 8}, kPush{2, 62, 4}, kCheck{3, 62, 24}, kRadio{4, 62, 46}, kRich{5, 4, 40};

FixtureMovie TextMovie() {
    FixtureMovie m = RgbStageMovie(2, kStageW, kStageH, kStage, 6);
    m.members = {
        {1, 3, "Field", TextRecord(1, 2, 2, kYellow, 40, 20, 0), 0, {{Tag('S', 'T', 'X', 'T'), Stxt("AB C", kRed)}}},
        {2, 7, "Push", TextRecord(0, 0, 0, kWhite, 30, 20, 1), 0, {{Tag('S', 'T', 'X', 'T'), Stxt("OK", kBlack)}}},
        {3, 7, "Check", TextRecord(0, 0, 0, kWhite, 30, 20, 2), 0, {{Tag('S', 'T', 'X', 'T'), Stxt("X\rY", kBlack)}}},
        {4, 7, "Radio", TextRecord(0, 0, 0, kWhite, 30, 20, 3), 0, {{Tag('S', 'T', 'X', 'T'), Stxt("O\rP", kRed)}}},
        // The styled and plain forms come first; the sprite draws the third.
        {5,
         12,
         "Rich",
         RichRecord(),
         0,
         {{Tag('R', 'T', 'E', '0'), {0, 0}},
          {Tag('R', 'T', 'E', '1'), {'r', 'i', 'c', 'h'}},
          {Tag('R', 'T', 'E', '2'), RichMask()}}},
    };
    m.sprites.clear();
    int channel = 1;
    for (const Placed &p : {kField, kPush, kCheck, kRadio, kRich}) {
        FixtureSprite s{channel++,
                        1,
                        2,
                        1,
                        static_cast<uint16_t>(p.member),
                        static_cast<int16_t>(p.top),
                        static_cast<int16_t>(p.left),
                        20,
                        40,
                        0};
        s.type = 16; // the member decides
        s.ink = 0;
        m.sprites.push_back(s);
    }
    return m;
}

// What may stand at a pixel: one colour, or (on rounded corners and
// circles) any of a few.
struct Want {
    std::set<Rgb> allowed;
};

struct Expectation {
    int width = kStageW, height = kStageH;
    std::vector<Want> px = std::vector<Want>(static_cast<size_t>(kStageW * kStageH), Want{{kStage}});
    Want &at(int x, int y) { return px[static_cast<size_t>(y * width + x)]; }
    void Fill(int l, int t, int r, int b, Rgb c) {
        for (int y = std::max(t, 0); y < std::min(b, height); ++y)
            for (int x = std::max(l, 0); x < std::min(r, width); ++x) at(x, y) = Want{{c}};
    }
    void Frame(int l, int t, int r, int b, int pen, Rgb c) {
        Fill(l, t, r, t + pen, c);
        Fill(l, b - pen, r, b, c);
        Fill(l, t, l + pen, b, c);
        Fill(r - pen, t, r, b, c);
    }
    void Loose(int l, int t, int r, int b, std::set<Rgb> colours) {
        for (int y = t; y < b; ++y)
            for (int x = l; x < r; ++x) at(x, y) = Want{colours};
    }
    // Text in the fixed font from (x, y), clipped to the text rect.
    void Text(const std::string &text, int x, int y, int clipRight, int clipBottom, Rgb c) {
        int line = 0, col = 0;
        for (char ch : text) {
            if (ch == '\r') {
                ++line;
                col = 0;
                continue;
            }
            if (ch != ' ') {
                int l = x + col * kAdvance, t = y + line * kLine;
                Fill(l, t, std::min(l + kCellW, clipRight), std::min(t + kCellH, clipBottom), c);
            }
            ++col;
        }
    }
};

Expectation Expected() {
    Expectation e;
    {
        // Field: border 1, margin 2, box shadow 2, one line of text 9 high in
        // a text area 40 wide. Insets left 3, top 2, right 5, bottom 4.
        const int l = kField.left, t = kField.top, textH = kLine - 1, w = 40;
        const int right = l + w + 5 + 3, bottom = t + textH + 4 + 2;
        e.Fill(l + 2, t + 2, right, bottom, kBlack); // the shadow
        e.Fill(l, t, right - 2, bottom - 2, kYellow);
        e.Frame(l, t, right - 2, bottom - 2, 1, kBlack);
        e.Text("AB C", l + 3, t + 2, l + 3 + w, t + 2 + textH, kRed);
    }
    {
        // Push button: insets 2 all round; a rounded rect (corner 5) filled
        // white and framed black.
        const int l = kPush.left, t = kPush.top, w = 30, textH = kLine - 1;
        const int r = l + w + 4, b = t + textH + 4;
        e.Fill(l, t, r, b, kWhite);
        e.Frame(l, t, r, b, 1, kBlack);
        for (int cx : {l, r - 5})
            for (int cy : {t, b - 5}) e.Loose(cx, cy, cx + 5, cy + 5, {kBlack, kWhite, kStage});
        e.Text("OK", l + 2, t + 2, l + 2 + w, t + 2 + textH, kBlack);
    }
    {
        // Check box: a 12 x 12 box at (left, top + 2), white and framed; the
        // text at insets left 16, top 1; two lines, 19 high.
        const int l = kCheck.left, t = kCheck.top, textH = 2 * kLine - 1;
        e.Fill(l, t + 2, l + 12, t + 14, kWhite);
        e.Frame(l, t + 2, l + 12, t + 14, 1, kBlack);
        e.Text("X\rY", l + 16, t + 1, l + 16 + 30, t + 1 + textH, kBlack);
    }
    {
        // Radio button: a 12 x 12 circle outlined at (left, top + 2).
        const int l = kRadio.left, t = kRadio.top, textH = 2 * kLine - 1;
        e.Loose(l, t + 2, l + 12, t + 14, {kBlack, kStage});
        e.Text("O\rP", l + 16, t + 1, l + 16 + 30, t + 1 + textH, kRed);
    }
    // Rich text: its rect filled white, the mask in blue.
    for (int y = 0; y < kRichH; ++y)
        for (int x = 0; x < kRichW; ++x)
            e.at(kRich.left + x, kRich.top + y) = Want{{RichCovered(x, y) ? kBlue : kWhite}};
    return e;
}

TEST(TextSpritesMovie, FieldsButtonsAndRichTextRenderAsComputed) {
    const std::string movie = Folder() + "/text.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(TextMovie())));
    const std::string dir = Folder() + "/frames";
    mkdir(dir.c_str(), 0755);
    ASSERT_EQ(RunSnvplay(movie + " --fixed-font --frames 1 --png " + dir), 0);
    Image got;
    ASSERT_TRUE(ReadPng(dir + "/frame-0001.png", &got));
    ASSERT_EQ(got.width, kStageW);
    ASSERT_EQ(got.height, kStageH);
    Expectation want = Expected();
    int wrong = 0;
    std::string first;
    for (int y = 0; y < kStageH; ++y)
        for (int x = 0; x < kStageW; ++x) {
            const Rgb g = got.at(x, y);
            if (want.at(x, y).allowed.count(g) == 0 && wrong++ < 8) {
                const Rgb w = *want.at(x, y).allowed.begin();
                first += " (" + std::to_string(x) + "," + std::to_string(y) + ") " + std::to_string(g.r) + "," +
                         std::to_string(g.g) + "," + std::to_string(g.b) + " not " + std::to_string(w.r) + "," +
                         std::to_string(w.g) + "," + std::to_string(w.b);
            }
        }
    EXPECT_EQ(wrong, 0) << first;
    // The loose places are not left empty: the corner of the push button
    // has black on its edge and the radio circle is drawn.
    EXPECT_EQ(got.at(kPush.left + 10, kPush.top), kBlack);
    int circle = 0;
    for (int y = kRadio.top + 2; y < kRadio.top + 14; ++y)
        for (int x = kRadio.left; x < kRadio.left + 12; ++x) circle += got.at(x, y) == kBlack;
    EXPECT_GT(circle, 20) << "the radio button's circle";
    EXPECT_EQ(got.at(kRadio.left + 6, kRadio.top + 8), kStage) << "an unhilited radio button is not filled";
}

std::string FileText(const std::string &path) {
    std::string text;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// A run of the text movie with the system's fonts, the lookup file at
// `lookups` ("" for none): its frame, and whether the run loaded fontconfig
// (the dynamic loader's own account of what it opened).
struct FontRun {
    int status = -1;
    bool loadedFontconfig = false;
    std::string frame;
};
FontRun PlayWithLookups(const std::string &movie, const std::string &lookups, const std::string &name) {
    const std::string dir = Folder() + "/" + name;
    mkdir(dir.c_str(), 0755);
    const std::string log = Folder() + "/" + name + ".log";
    int s = std::system(("SNV_FONT_CACHE='" + lookups + "' LD_DEBUG=files " +
                         SnvplayCommand(movie + " -q --frames 1 --png " + dir) + " >/dev/null 2>'" + log + "'")
                            .c_str());
    FontRun r;
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    r.loadedFontconfig = FileText(log).find("file=libfontconfig") != std::string::npos;
    r.frame = FileText(dir + "/frame-0001.png");
    return r;
}

TEST(TextSpritesMovie, FontLookupsAreKeptBetweenRunsUntilTheFontsChange) {
    const std::string movie = Folder() + "/fonts.dir";
    ASSERT_TRUE(WriteFixtureFile(movie, FixtureMovieBytes(TextMovie())));
    const std::string lookups = Folder() + "/cache/font-lookups";
    const FontRun plain = PlayWithLookups(movie, "", "plain");
    ASSERT_EQ(plain.status, 0);
    ASSERT_FALSE(plain.frame.empty());
    EXPECT_TRUE(plain.loadedFontconfig);

    // The first run asks fontconfig and writes what it answered.
    const FontRun first = PlayWithLookups(movie, lookups, "first");
    EXPECT_EQ(first.status, 0);
    EXPECT_TRUE(first.loadedFontconfig);
    EXPECT_EQ(first.frame, plain.frame);
    const std::string written = FileText(lookups);
    EXPECT_NE(written.find("\nmatch\t"), std::string::npos) << written;
    EXPECT_NE(written.find(".ttf\t"), std::string::npos) << written;

    // The next finds every answer there: fontconfig is not loaded, and the
    // stage is the same to the byte.
    const FontRun second = PlayWithLookups(movie, lookups, "second");
    EXPECT_EQ(second.status, 0);
    EXPECT_FALSE(second.loadedFontconfig);
    EXPECT_EQ(second.frame, plain.frame);
    EXPECT_EQ(FileText(lookups), written);

    // A stamp that no longer matches (as when a font folder changes) makes
    // the file stale: fontconfig is asked again and the file stamped anew.
    std::string stale = written;
    size_t at = stale.find("\nstamp\t1\t");
    ASSERT_NE(at, std::string::npos);
    at += 9;
    stale.replace(at, stale.find('\t', at) - at, "1");
    ASSERT_TRUE(WriteFixtureFile(lookups, FixtureBytes(stale.begin(), stale.end())));
    const FontRun third = PlayWithLookups(movie, lookups, "third");
    EXPECT_EQ(third.status, 0);
    EXPECT_TRUE(third.loadedFontconfig);
    EXPECT_EQ(third.frame, plain.frame);
    EXPECT_EQ(FileText(lookups), written);

    // A damaged file is no answer either; the run plays and writes it whole.
    const std::string damaged = "scenova font lookups 1\nstamp\t1\tgarbage";
    ASSERT_TRUE(WriteFixtureFile(lookups, FixtureBytes(damaged.begin(), damaged.end())));
    const FontRun fourth = PlayWithLookups(movie, lookups, "fourth");
    EXPECT_EQ(fourth.status, 0);
    EXPECT_TRUE(fourth.loadedFontconfig);
    EXPECT_EQ(fourth.frame, plain.frame);
    EXPECT_EQ(FileText(lookups), written);
}

} // namespace
