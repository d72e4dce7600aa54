// Fills a playing movie's sprite channels with arbitrary 48-byte records
// (and arbitrary records as the ones applied before), decodes them as a
// frame, and draws the frame into a small stage through the real draw pass:
// set-up, update rects, the walk in draw order, the copy to a window. Two
// bitmap members answer from a stand-in handler with a small image, so
// bitmap sprites draw too. Nothing may crash, read or write out of bounds,
// or change the stage's size, and the draw order stays sorted.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "cast/member_types.h"
#include "cast/members.h"
#include "core/movie.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_decode.h"
#include "score/sprite_kinds.h"
#include "score/sprite_setup.h"

#include "font_config.h"
#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "platform/clock.h"
#include "platform/screen.h"
#include "snvapi.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"

namespace {

constexpr int32_t kChannels = 8, kStageW = 24, kStageH = 16;

struct World : FixtureStage {
    KvlWindow *window = nullptr;
    bool ok = false;

    World() {
        // The bitmap members answer with one 5 x 4 image registered at (2, 1).
        g_standInImage = KvlImageNew(5, 4, 32);
        g_standInRegH = 2;
        g_standInRegV = 1;
        InstallMemberProc(kMemberTypeBitmap, StandInBitmap);
        // A one-frame movie of a small stage whose cast has bitmap members 1
        // and 4 (the others are a field and a palette).
        FixtureMovie m;
        m.frames = 1;
        m.channels = kChannels;
        m.stageBottom = kStageH;
        m.stageRight = kStageW;
        m.depth = 32;
        m.sprites.clear();
        m.members.push_back(m.members.front());
        m.members.back().number = 4;
        if (!Load(m, "draw-pass-fuzz")) return;
        window = KvlWindowNew(0, 0, kStageW, kStageH);
        movie->stage.window = reinterpret_cast<SnvWord>(window);
        ok = score->frames != nullptr && score->frames->current != nullptr && g_standInImage != nullptr &&
             score->channelRecords >= kChannels && movie->stage.offscreen != nullptr &&
             movie->stage.offscreen->width == kStageW;
    }
};

World &TheWorld() {
    static World world;
    return world;
}

using Bytes = FuzzBytes;

} // namespace

SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    if (!w.ok) return 0;
    Bytes in{data, size};
    ScorePlayer *p = w.score;
    ScoreFrameBuffer *fb = p->frames;
    StageBuffer *stage = &w.movie->stage;
    uint8_t *current = fb->current + kFirstSpriteOffset;
    uint8_t *applied = fb->applied + kFirstSpriteOffset;
    const size_t bytes = static_cast<size_t>(kChannels) * kScoreRecordSize;

    // Start from an empty stage: every channel released.
    std::memset(current, 0, bytes);
    p->allChannelsChanged = 1;
    UpdateSpritesFromFrame(p);
    ComposeStage(p, stage);
    UpdateStage(p, stage);

    // The fuzzed frame, twice: once as a whole, once against fuzzed applied records.
    auto *px = static_cast<uint8_t *>(KvlHandleData(g_standInImage->pixels));
    for (size_t i = 0; i < KvlGetHandleSize(g_standInImage->pixels); ++i) px[i] = in.U8();
    for (int32_t round = 0; round < 2; ++round) {
        for (size_t i = 0; i < bytes; ++i) current[i] = in.U8();
        if (round == 1)
            for (size_t i = 0; i < bytes; ++i) applied[i] = in.U8();
        for (int32_t c = 0; c < kChannels; ++c) {
            const uint8_t flags = in.U8();
            if (SpriteChannel *ch = PlayerChannel(p, c)) {
                ch->displayFlags = flags & 7;
                ch->zOrder = static_cast<int32_t>(in.U8() % 5);
                if (flags & 0x80) ch->stateFlags |= kSpriteGeometryChanged | kSpriteOneShotChange;
            }
        }
        p->allChannelsChanged = round == 0 ? 1 : 0;
        p->flags = (p->flags & ~kPlayerTrails) | (in.U8() & 1 ? uint32_t{kPlayerTrails} : 0u);
        UpdateSpritesFromFrame(p);
        // Host invalidations of any rect.
        for (int32_t k = in.U8() % 4; k > 0; --k) {
            StageRect r{static_cast<int8_t>(in.U8()), static_cast<int8_t>(in.U8()), static_cast<int8_t>(in.U8()),
                        static_cast<int8_t>(in.U8())};
            if (in.U8() & 1) AddStageDirtyRect(stage, r);
            else AddUpdateRect(&stage->update, r, in.U8() % 30);
        }
        ComposeStage(p, stage);
        UpdateStage(p, stage);
        Check(stage->offscreen->width == kStageW && stage->offscreen->height == kStageH);
        for (int32_t k = 0; k < 3; ++k) {
            ScorePlayer *hit = nullptr;
            int32_t channel = -1;
            FindTopSpriteAtPoint(p, static_cast<int8_t>(in.U8()), static_cast<int8_t>(in.U8()), &hit, &channel, 0x80FF);
            Check(channel >= -1 && channel < kChannels);
        }
        for (int32_t i = 1; i < p->drawOrder.count; ++i)
            Check(CompareDrawOrderKeys(p->drawOrder.entries[i - 1], p->drawOrder.entries[i]) < 0);
    }
    return 0;
}
