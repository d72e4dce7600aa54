// Styled text: a 100 KB text in DejaVu Sans laid out at 400 pixels from
// scratch, beside the incremental relayout after a one-character edit; and
// drawing glyphs through the text layer beside FreeType rendering the same
// glyphs into the same kind of buffer.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>
#include <string>

#include "cast/text_edit.h"
#include "cast/text_layout.h"

#include "bench/bench_support.h"
#include "platform/fonts.h"

namespace {

// Both glyph benchmarks open this one file, so they draw from the same outlines.
constexpr char kFontFile[] = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// About 100 KB of paragraphs of words, in three styles taking turns.
TextLayout *HundredKilobytes() {
    static const char *const words[] = {"layout", "of",         "styled",   "text", "in",   "lines",
                                        "for",    "a",          "width",    "with", "runs", "fonts",
                                        "and",    "paragraphs", "breaking", "at",   "words"};
    std::string text;
    // A fixed seed gives the same text, and so the same line breaks, on every run.
    uint32_t seed = 7;
    while (text.size() < 100 * 1024) {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The picks below
        // use higher bits because the lowest bits of such a generator repeat quickly. From seed 7
        // the first step gives 3429651764, whose upper half 52332 leaves 6 modulo 17: the word
        // "for", followed by a space.
        seed = seed * 1103515245u + 12345u;
        text += words[(seed >> 16) % (sizeof words / sizeof *words)];
        // About one word in 23 ends a paragraph. The loop checks the size before adding, so the
        // text can pass 102,400 bytes by up to a word and its separator.
        text += ((seed >> 8) % 23 == 0) ? '\r' : ' ';
    }
    TextStyle plain = TextStyleDefault(), bold = TextStyleDefault(), big = TextStyleDefault();
    std::strcpy(plain.fontName, "DejaVu Sans");
    std::strcpy(bold.fontName, "DejaVu Sans");
    std::strcpy(big.fontName, "DejaVu Sans");
    bold.face = kTextFaceBold;
    big.size = 14;
    TextLayoutParams p{};
    p.width = 400, p.alignment = kTextAlignLeft, p.multiLine = 1, p.wordBreak = 1, p.wrap = 1, p.transparent = 1;
    // Made empty with the plain style; the text comes in below, piece by piece, each with its own
    // style. The caller owns the result and must dispose of it.
    TextLayout *t = TextLayoutNew(nullptr, 0, &plain, &p);
    const TextStyle *styles[] = {&plain, &bold, &big};
    for (size_t at = 0, i = 0; at < text.size(); ++i) {
        // Pieces run from 700 to 1,599 bytes: 700, 911, 1122, 1333, 1544, then 855 as the
        // remainder wraps. The minimum cuts the last piece to what is left. Lengths ignore word
        // ends, so a style can change inside a word.
        size_t n = std::min<size_t>(text.size() - at, 700 + (i * 211) % 900);
        TextAppendStyled(t, reinterpret_cast<const uint8_t *>(text.data() + at), static_cast<int32_t>(n),
                         styles[i % 3]);
        at += n;
    }
    return t;
}

void BM_FullLayout100K(benchmark::State &state) {
    TextLayout *t = HundredKilobytes();
    TextEnsureLayout(nullptr, t);
    for (auto _ : state) {
        // Dropping the lines makes the next call lay out the whole text again instead of keeping
        // the finished layout.
        TextClearLines(t);
        benchmark::DoNotOptimize(TextEnsureLayout(nullptr, t));
    }
    // Read before the layout is disposed of; it tells how many lines each timed pass had to make.
    state.counters["lines"] = static_cast<double>(t->lines.size());
    TextLayoutDispose(t);
}

// One character typed in the middle of the text and laid out; then taken
// away again (also laid out), so each iteration is two edits of one byte.
void BM_RelayoutAfterOneCharEdit(benchmark::State &state) {
    TextLayout *t = HundredKilobytes();
    // A full layout before timing gives the first edit existing lines to work from.
    TextEnsureLayout(nullptr, t);
    // Stays right for the whole run, since each iteration removes the byte it inserted and the
    // text returns to its first length.
    const int32_t at = t->length / 2;
    for (auto _ : state) {
        TextInsert(t, reinterpret_cast<const uint8_t *>("x"), 1, at);
        // Laying out between the two edits makes each one pay for its own relayout; otherwise the
        // insert and the delete would be settled together.
        TextEnsureLayout(nullptr, t);
        TextDelete(t, at, 1);
        benchmark::DoNotOptimize(TextEnsureLayout(nullptr, t));
    }
    TextLayoutDispose(t);
}

// The same as the edit above, but each edit laid out from scratch.
void BM_FullRelayoutAfterOneCharEdit(benchmark::State &state) {
    TextLayout *t = HundredKilobytes();
    TextEnsureLayout(nullptr, t);
    const int32_t at = t->length / 2;
    for (auto _ : state) {
        TextInsert(t, reinterpret_cast<const uint8_t *>("x"), 1, at);
        // Clearing the lines after each edit is the only difference from the incremental
        // benchmark, so their times can be divided directly.
        TextClearLines(t);
        TextEnsureLayout(nullptr, t);
        TextDelete(t, at, 1);
        TextClearLines(t);
        benchmark::DoNotOptimize(TextEnsureLayout(nullptr, t));
    }
    TextLayoutDispose(t);
}

const char kLine[] = "The quick brown fox jumps over the lazy dog, 0123456789 times.";
// The baseline at row 16 leaves 8 of the 24 rows, from 16 to 23, for what hangs below it.
constexpr int32_t kW = 512, kH = 24, kBaseline = 16;

// Our glyph drawing: a line of text through the layer's font into an 8-bit
// coverage buffer.
void BM_DrawGlyphs(benchmark::State &state) {
    KvlFont *font = KvlFontOpenFile(kFontFile, 12, 0);
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH);
    KvlPixelBuffer buffer = {pixels.data(), kW, kH, kW, 8};
    const size_t n = sizeof kLine - 1;
    for (auto _ : state) {
        // Each pass starts from an empty buffer, or coverage would build up from pass to pass. The
        // FreeType side clears its buffer too, so the cost falls on both.
        std::memset(pixels.data(), 0, pixels.size());
        KvlFontDraw(font, reinterpret_cast<const uint8_t *>(kLine), n, TextByteToUnicode, &buffer, 2, kBaseline, 0);
        // Makes the compiler treat the pixels as read, so the drawing cannot be dropped as unused.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    KvlFontClose(font);
}

// FreeType rendering the same glyphs, blended into the same kind of buffer.
void BM_FreeTypeGlyphs(benchmark::State &state) {
    FT_Library lib;
    FT_Face face;
    FT_Init_FreeType(&lib);
    FT_New_Face(lib, kFontFile, 0, &face);
    // A width of 0 means the same as the height, so this asks for 12 pixels both ways.
    FT_Set_Pixel_Sizes(face, 0, 12);
    std::vector<uint8_t> pixels(static_cast<size_t>(kW) * kH);
    const size_t n = sizeof kLine - 1;
    for (auto _ : state) {
        std::memset(pixels.data(), 0, pixels.size());
        int32_t pen = 2;
        for (size_t i = 0; i < n; ++i) {
            // Loads and renders the glyph anew for every character, with nothing kept by this
            // loop. The result sits in the face's single slot and is overwritten by the next load,
            // so it is blended at once.
            FT_Load_Char(face, static_cast<unsigned char>(kLine[i]), FT_LOAD_RENDER);
            FT_GlyphSlot g = face->glyph;
            for (unsigned r = 0; r < g->bitmap.rows; ++r)
                for (unsigned c = 0; c < g->bitmap.width; ++c) {
                    // bitmap_top counts upwards from the baseline while rows count downwards,
                    // hence the subtraction: a glyph with a top of 9 starts in row 7.
                    int32_t x = pen + g->bitmap_left + static_cast<int32_t>(c),
                            y = kBaseline - g->bitmap_top + static_cast<int32_t>(r);
                    if (x < 0 || y < 0 || x >= kW || y >= kH) continue;
                    // Rows are stepped by pitch, not width, because a bitmap row may be padded.
                    uint32_t cov = g->bitmap.buffer[r * g->bitmap.pitch + c];
                    uint8_t &d = pixels[static_cast<size_t>(y) * kW + x];
                    // Blends full coverage over what is there, with 127 added to round to nearest.
                    // Coverage 128 gives 128 on an empty pixel and 192 on one already at 128, so
                    // overlapping glyphs add up without passing 255.
                    d = static_cast<uint8_t>((255 * cov + d * (255 - cov) + 127) / 255);
                }
            // Advances are in 64ths of a pixel; adding 32 rounds to the nearest whole one, so 459
            // moves the pen 7 pixels and 480 moves it 8.
            pen += static_cast<int32_t>((g->advance.x + 32) >> 6);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
    FT_Done_Face(face);
    FT_Done_FreeType(lib);
}

// A styled line drawn through the whole layer: layout, runs, a 32-bit port.
void BM_DrawStyledLine(benchmark::State &state) {
    TextStyle s = TextStyleDefault();
    std::strcpy(s.fontName, "DejaVu Sans");
    TextLayoutParams p{};
    p.width = kW, p.alignment = kTextAlignLeft, p.multiLine = 1, p.wordBreak = 1, p.wrap = 1, p.transparent = 1;
    TextLayout *t = TextLayoutNew(kLine, 0, &s, &p);
    KvlImage *image = KvlImageNew(kW, kH, 32);
    KvlPort *port = KvlPortNew(image);
    const KvlTransfer copy = KvlTransferOf(kKvlModeCopy);
    for (auto _ : state) benchmark::DoNotOptimize(DrawTextLines(port, t, {2, 0}, kH, 0, &copy));
    // Counted in characters of the same line, so the rate can be read beside those of the two
    // glyph benchmarks.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * (sizeof kLine - 1)));
    // The port goes before the image it draws into.
    KvlPortDispose(port);
    KvlImageDispose(image);
    TextLayoutDispose(t);
}

BENCHMARK(BM_FullLayout100K)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayoutAfterOneCharEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FullRelayoutAfterOneCharEdit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawGlyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FreeTypeGlyphs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DrawStyledLine)->Unit(benchmark::kMicrosecond);

// Both rows share the FreeType peer. The relayout comparison is left to main, as its yardstick is
// our own full relayout.
const char *const kPairs[][4] = {
    {"BM_DrawGlyphs", "BM_FreeTypeGlyphs", "glyphs drawn", "FreeType's own rendering"},
    {"BM_DrawStyledLine", "BM_FreeTypeGlyphs", "styled line into a 32-bit port", "FreeType's own rendering"},
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter, "Text", kPairs, sizeof kPairs / sizeof *kPairs);
    // Times are looked up by benchmark name after the run has filled the reporter, so these
    // strings must follow any renaming of the functions.
    double incremental = reporter.Time("BM_RelayoutAfterOneCharEdit"),
           full = reporter.Time("BM_FullRelayoutAfterOneCharEdit");
    PrintTimeRatio("one-character edit, incremental relayout", incremental, full, "ours: a full relayout");
    benchmark::Shutdown();
    return 0;
}
