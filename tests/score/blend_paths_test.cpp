// The draw pass gives the same stage bytes whichever form of the 32-bit
// blend rows is in force (plain, SSE2, AVX2): overlapping copy-, matte- and
// blend-ink sprites of a bitmap whose width is no multiple of four or eight
// are drawn over the whole stage and then again inside small update rects
// that cut the sprites' rows at odd places, each form forced in turn. The
// stage colour lies 128 above some of the tile's reds, so that blends of the
// two fall on a half and a form that rounds otherwise shows.
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "score/draw_pass.h"
#include "score/score_player.h"

#include "platform/gfx.h"
#include "support/fixture_stage.h"

namespace {

constexpr int32_t kW = 96, kH = 64, kBitW = 13, kBitH = 11, kSprites = 45;

FixtureBytes Record() {
    const uint16_t rowBytes = kBitW * 4;
    return {static_cast<uint8_t>(0x80 | rowBytes >> 8),
            static_cast<uint8_t>(rowBytes),
            0,
            0,
            0,
            0,
            0,
            kBitH,
            0,
            kBitW,
            1,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            0,
            32,
            0xFF,
            0xFF,
            0,
            0};
}

// White at the border (left out by the matte), a white hole joined to the
// border at the top, colours elsewhere: as stored (alpha, red, green, blue)
// and as the stage holds them.
bool White(int32_t r, int32_t c) { return r == 0 || c == 0 || r == kBitH - 1 || c == kBitW - 1 || (c == 6 && r < 5); }
uint32_t TileRgb(int32_t r, int32_t c) {
    if (White(r, c)) return 0xFFFFFF;
    return static_cast<uint32_t>(17 * r) << 16 | static_cast<uint32_t>(19 * c) << 8 |
           static_cast<uint32_t>((r * c * 29 + 11) & 255);
}
FixtureBytes Pixels() {
    FixtureBytes px;
    for (int32_t r = 0; r < kBitH; ++r)
        for (int32_t c = 0; c < kBitW; ++c) {
            const uint32_t rgb = TileRgb(r, c);
            px.insert(px.end(),
                      {0, static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)});
        }
    return px;
}

FixtureMovie Movie() {
    FixtureMovie m;
    m.frames = 1;
    m.channels = kSprites;
    m.stageBottom = kH;
    m.stageRight = kW;
    m.depth = 32;
    // Red 128 above the tile's sixth row: a blend of the two ends on a half
    // that each form must round alike.
    m.stageColor[0] = 213;
    m.stageColor[1] = 90;
    m.stageColor[2] = 200;
    m.stageColor[3] = 1;
    m.members = {{1, 1, "Tile", Record(), 0, {{FixtureTag('B', 'I', 'T', 'D'), Pixels()}}}};
    m.sprites.clear();
    uint32_t seed = 77;
    for (int32_t i = 0; i < kSprites; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const auto h = static_cast<int16_t>((seed >> 8) % (kW - kBitW / 2) - 3);
        seed = seed * 1664525u + 1013904223u;
        const auto v = static_cast<int16_t>((seed >> 8) % (kH - kBitH / 2) - 3);
        FixtureSprite f{i + 1, 1, 1, 1, 1, v, h, kBitH, kBitW, 0};
        f.ink = i % 3 == 0 ? 0 : (i % 3 == 1 ? 8 : 32);
        f.blend = f.ink == 32 ? static_cast<uint8_t>(40 + 50 * (i % 4)) : 0;
        m.sprites.push_back(f);
    }
    return m;
}

std::vector<uint8_t> StageBytes(KvlImage *image) {
    KvlPixels p{};
    std::vector<uint8_t> out;
    if (!KvlImageBeginPixels(image, &p)) return out;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t *row = KvlPixelsRow(p, y);
        out.insert(out.end(), row, row + 4 * image->width);
    }
    KvlImageEndPixels(image);
    return out;
}

struct RestoreBlendPath {
    ~RestoreBlendPath() { KvlSetBlendPath(kKvlBlendBest); }
};

// The stage after a whole redraw, then after each of the update rects is
// drawn on its own over a stage cleared to zero bytes.
std::vector<std::vector<uint8_t>> Draw(FixtureStage &s) {
    std::vector<std::vector<uint8_t>> out;
    StageBuffer *stage = &s.movie->stage;
    InvalidateStage(stage);
    ComposeStage(s.score, stage);
    UpdateStage(s.score, stage);
    out.push_back(StageBytes(stage->offscreen));
    const StageRect rects[] = {{5, 3, 28, 19}, {31, 17, 32, 60}, {47, 0, 96, 7}, {10, 30, 73, 33}, {61, 41, 90, 63}};
    for (const StageRect &r : rects) {
        KvlPixels p{};
        if (KvlImageBeginPixels(stage->offscreen, &p)) {
            for (int32_t y = 0; y < stage->offscreen->height; ++y)
                std::memset(KvlPixelsRow(p, y), 0, 4 * static_cast<size_t>(stage->offscreen->width));
            KvlImageEndPixels(stage->offscreen);
        }
        AddUpdateRect(&stage->update, r, 0);
        ComposeStage(s.score, stage);
        UpdateStage(s.score, stage);
        out.push_back(StageBytes(stage->offscreen));
    }
    return out;
}

TEST(BlendPaths, TheDrawPassGivesTheSameBytesInEveryBlendPath) {
    RestoreBlendPath restore;
    FixtureStage s;
    ASSERT_TRUE(s.Load(Movie(), "blend-paths"));
    ASSERT_EQ(s.score->drawOrder.count, kSprites);
    ASSERT_EQ(KvlSetBlendPath(kKvlBlendPlain), kKvlBlendPlain);
    const std::vector<std::vector<uint8_t>> plain = Draw(s);
    ASSERT_EQ(plain.size(), 6u);
    // The pictures hold what the comparison needs: the stage colour, the
    // tile's own colours and blends of the two.
    const std::vector<uint8_t> &whole = plain[0];
    ASSERT_EQ(whole.size(), static_cast<size_t>(4 * kW * kH));
    std::set<uint32_t> tile;
    for (int32_t r = 0; r < kBitH; ++r)
        for (int32_t c = 0; c < kBitW; ++c) tile.insert(TileRgb(r, c));
    size_t stageColour = 0, blended = 0;
    for (size_t i = 0; i < whole.size(); i += 4) {
        uint32_t v;
        std::memcpy(&v, &whole[i], 4);
        if (v == 0xD55AC8u) ++stageColour;
        else if (tile.count(v) == 0) ++blended;
    }
    EXPECT_GT(stageColour, 0u);
    EXPECT_GT(blended, 0u) << "no blended pixel on the stage";
    for (size_t k = 1; k < plain.size(); ++k)
        EXPECT_NE(plain[k], std::vector<uint8_t>(whole.size(), 0)) << "rect " << k;

    const struct {
        int32_t path;
        const char *name;
    } paths[] = {{kKvlBlendSse2, "SSE2"}, {kKvlBlendAvx2, "AVX2"}};
    for (const auto &p : paths) {
        if (!KvlBlendPathAvailable(p.path)) continue;
        ASSERT_EQ(KvlSetBlendPath(p.path), p.path);
        const std::vector<std::vector<uint8_t>> got = Draw(s);
        ASSERT_EQ(got.size(), plain.size());
        for (size_t k = 0; k < got.size(); ++k) {
            size_t first = 0;
            while (first < got[k].size() && got[k][first] == plain[k][first]) ++first;
            EXPECT_EQ(first, plain[k].size()) << p.name << ", draw " << k << ": first differing pixel ("
                                              << first / 4 % kW << ", " << first / 4 / kW << ")";
        }
    }
}

} // namespace
