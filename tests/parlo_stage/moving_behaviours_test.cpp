// A movie whose behaviour moves its sprite and swaps its member at the end
// of every frame: the frames drawn show the sprite where the script put it
// and as the member it gave it, and the lines the behaviour puts match,
// frame by frame.
#include "cast/script_members.h"

#include "tests/parlo_stage/stage_fixture.h"

namespace {

constexpr uint32_t kRed = 0xFF0000, kBlue = 0x0000FF;

// A 10 x 10 rectangle shape, filled or not.
FixtureBytes ShapeRecord(bool filled) {
    return FixtureBytes{0, 1, 0, 0, 0, 0, 0, 10, 0, 10, 0, 1, 0, 0, static_cast<uint8_t>(filled ? 1 : 0), 1, 0};
}

FixtureMovie MovingMovie() {
    FixtureMovie m;
    m.frames = 10;
    m.channels = 2;
    m.stageBottom = 40;
    m.stageRight = 160;
    m.depth = 32;
    m.stageColor[2] = 255;
    m.stageColor[3] = 1;
    FixtureMember mover{4, 11, "Mover", FixtureBytes{0, 1}};
    mover.text = "property spriteNum\r"
                 "on exitFrame me\r"
                 "  set the locH of sprite spriteNum to the locH of sprite spriteNum + 20\r"
                 "  if the castNum of sprite spriteNum = 3 then\r"
                 "    set the castNum of sprite spriteNum to 6\r"
                 "  else\r"
                 "    set the castNum of sprite spriteNum to 3\r"
                 "  end if\r"
                 "  put the locH of sprite spriteNum, the castNum of sprite spriteNum\r"
                 "end\r";
    m.members = {{3, 8, "Filled", ShapeRecord(true)}, mover, {6, 8, "Outline", ShapeRecord(false)}};
    m.firstMember = 3;
    FixtureSprite s = FixtureShapeSprite(1, 1, 10, 1, 10, 10, 10, 10, 0, 255, 0, 0);
    s.member = 3;
    s.line = 2; // a line one pixel wide, so that the outline shows
    s.behaviours = {{1, 4, ""}};
    m.sprites = {s};
    return m;
}

TEST(MovingBehaviours, FramesShowWhereTheScriptPutTheSpriteAndWhatItShows) {
    StageMovie m;
    ASSERT_TRUE(m.Load(MovingMovie()));
    const uint32_t ref = static_cast<uint32_t>(MovieCastLib(m.movie->record, 1)->number) | 4u << 16;
    ASSERT_EQ(CompileScriptMember(m.stage, ref), 1);
    MovieInstancePlaySync(&m.instance, 1);
    MovieInstancePlay(&m.instance);
    m.Tick();
    // Frame k shows the sprite with its left edge at 10 + 20 (k - 1), filled
    // in the odd frames; its exitFrame puts where it goes and what it shows.
    const struct {
        int32_t left;
        bool filled;
        const char *line;
    } frames[] = {{10, true, "-- 30 6\n"}, {30, false, "-- 50 3\n"}, {50, true, "-- 70 6\n"}, {70, false, "-- 90 3\n"}};
    for (const auto &f : frames) {
        EXPECT_EQ(m.Pixel(f.left, 10), kRed) << f.left;                        // the edge, in both members
        EXPECT_EQ(m.Pixel(f.left + 5, 15), f.filled ? kRed : kBlue) << f.left; // the inside
        EXPECT_EQ(m.Pixel(f.left - 5, 15), kBlue) << f.left;                   // where it was
        m.host.Clear();
        m.NextFrame();
        std::string out;
        for (const HostCall &c : m.host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        EXPECT_EQ(out, f.line) << f.left;
    }
    EXPECT_EQ(m.Error(), -1);
}

} // namespace
