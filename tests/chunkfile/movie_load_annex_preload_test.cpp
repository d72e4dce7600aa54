// A movie arriving over time whose cast holds an Annex member of a type
// that loads its media with its cast: the load waits for that member's
// media chunk, the last one of the file, and has loaded it when it is done;
// a member of a type that does not ask for it is left to arrive after.
#include <gtest/gtest.h>
#include <string>

#include "cast/annex_cast_load.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_loading.h"
#include "chunkfile/movie_load.h"
#include "core/movie_fixture.h"
#include "zem/annex/annex_members.h"
#include "zem/component/file_stream.h"

#include "chunk_fixture.h"
#include "platform/clock.h"
#include "support/movie_file_writer.h"

namespace {

// The member is an Annex member (its type missing here, so it keeps what it
// stores) of a type the test says loads with its cast, or does not.
bool g_preloads = false;
const AnnexCastLoadHooks kTestHooks = {
    [](CastMember *member) { return g_preloads && member->type == kMemberTypeAnnex; },
    [](EngineSession *, int32_t) { return false; },
};

FixtureMovie MovieWithAnnexMember() {
    FixtureMovie movie;
    movie.mapFirst = true;
    movie.frames = 40;
    Bytes record = {0, 0, 0, 11, 'N', 'o', 'S', 'u', 'c', 'h', 'M', 'e', 'd', 'i', 'a', 0, 0, 0, 0};
    FixtureMember member{1, 15, "annex", record};
    Bytes media(20000);
    for (size_t i = 0; i < media.size(); ++i) media[i] = static_cast<uint8_t>(i * 13 + 1);
    member.media = {{FixtureTag('A', 'M', 'E', 'D'), media}};
    movie.members = {member};
    movie.sprites = {};
    return movie;
}

TEST(AnnexPreload, AnArrivingMovieWaitsForTheMediaOfMembersThatLoadWithTheirCast) {
    const FixtureMovie movie = MovieWithAnnexMember();
    const Bytes bytes = FixtureMovieBytes(movie);
    const uint32_t size = static_cast<uint32_t>(bytes.size());
    for (bool preloads : {true, false}) {
        SCOPED_TRACE(preloads ? "a type that loads with its cast" : "a type that does not");
        MovieSession s;
        ASSERT_TRUE(s.Open());
        // Installed by the session's first opening; the test's own stand in.
        SetAnnexCastLoadHooks(&kTestHooks);
        g_preloads = preloads;
        const std::string path = TempPath(preloads ? "preloads.dir" : "waits.dir");
        WriteFileBytes(path, bytes);
        KvlTestClockOn(1000);
        FileSpec net = NetSpec(path);
        ZemNetSimulate(path.c_str(), 0, 16);
        int32_t r = kLoadPending, passes = 0;
        while (r == kLoadPending && passes < 10000) {
            KvlTestClockAdvance(1);
            r = LoadMovie(s.record->player, &net, 0, 0, kLoadNoWait);
            ++passes;
        }
        ASSERT_EQ(r, kLoadDone) << s.Engine()->errors.current.text;
        CastLib *cast = GetCastLibByMovieIndex(s.record, 1);
        ASSERT_NE(cast, nullptr);
        CastMember *m = GetMemberByRef(s.Engine(), static_cast<uint32_t>(cast->number) | 1u << 16);
        ASSERT_NE(m, nullptr);
        const uint32_t arrived = ZemNetArrived(path.c_str(), size);
        if (preloads) {
            EXPECT_TRUE(MemberMediaChunksAvailable(m)) << arrived << " of " << size;
            EXPECT_TRUE(MemberMediaLoaded(m));
        } else {
            EXPECT_LT(arrived, size - 10000) << "the load waited for media no one asked for";
            EXPECT_FALSE(MemberMediaLoaded(m));
        }
        // The session's own hooks again.
        SetAnnexCastLoadHooks(nullptr);
        InstallAnnexMemberProc(false);
        InstallAnnexMemberProc(true);
        ZemNetSimulateClear();
        unlink(path.c_str());
    }
}

} // namespace
