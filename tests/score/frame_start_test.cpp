// The start of a frame: a palette effect whose palette member's data is not
// there yet holds the frame at its start (the frame step stays in its first
// state, and the tick does not move the score) until the data is there.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "cast/cast_table.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "core/movie_fixture.h"
#include "score/frame_step.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "support/movie_file_writer.h"

namespace {

std::string Folder() {
    static std::string folder;
    if (folder.empty()) {
        char path[] = "/tmp/snv-framestart-XXXXXX";
        folder = mkdtemp(path);
    }
    return folder;
}

struct FolderCleanup : testing::Environment {
    void TearDown() override { std::system(("rm -rf '" + Folder() + "'").c_str()); }
};
testing::Environment *const g_cleanup = testing::AddGlobalTestEnvironment(new FolderCleanup);

TEST(FrameStart, AnEffectWhosePaletteMemberIsNotThereHoldsTheFrameAtItsStart) {
    // Member 2 stands for a palette whose data has not come: a linked member
    // whose file is not there (yet).
    const std::string later = Folder() + "/later.bmp";
    FixtureMovie m;
    m.frames = 3;
    m.channels = 1;
    m.tempos = {{1, -10, 10}};
    FixtureMember waiting{2, 1, "Later", FixtureBytes(23, 0), 1};
    waiting.linkedPath = later;
    m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, waiting};
    const std::string path = Folder() + "/held.dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(m)));

    MovieSession s;
    ASSERT_TRUE(s.Open());
    s.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&s.instance);
    FileSpec spec{};
    SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str());
    KvlTestClockOn(0);
    ASSERT_EQ(MovieInstanceLoad(&s.instance, &spec, 0, nullptr, nullptr, 0, 0, 0), 1);
    MovieInstancePlay(&s.instance);
    ScorePlayer *score = s.record->player;
    ASSERT_EQ(GetPlayerFrame(score), 1);
    ASSERT_TRUE(IsPlayerIdle(score));
    ASSERT_NE(GetMemberByMovieRef(s.record, 2u << 16 | 1), nullptr);
    auto turn = [&s] {
        uint32_t wait = 0;
        MovieInstanceTick(&s.instance, 0, &wait, nullptr, nullptr, 0);
        KvlTestClockAdvance(wait > 0 ? wait : 1);
    };
    // The effect the frame asks for names member 2.
    score->effect.kind = 1;
    score->effect.palette = 2u << 16 | 1;
    for (int32_t i = 0; i < 20; ++i) turn();
    EXPECT_EQ(GetPlayerFrame(score), 1) << "held at its start";
    EXPECT_TRUE(IsPlayerIdle(score));
    // The data comes: the frame goes on and the score moves.
    FILE *f = std::fopen(later.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("BM", f);
    std::fclose(f);
    // The file was looked for once and marked missing; it is found again
    // as a relink would find it.
    CastMember *member = GetMemberByMovieRef(s.record, 2u << 16 | 1);
    member->flags &= ~kMemberLinkMissing;
    ASSERT_EQ(EnsureMemberLoaded(s.record, member), 1);
    for (int32_t i = 0; i < 200 && GetPlayerFrame(score) == 1; ++i) turn();
    EXPECT_EQ(GetPlayerFrame(score), 2);
}

} // namespace
