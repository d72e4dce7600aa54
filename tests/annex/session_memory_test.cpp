// A session that loads, plays and disposes one movie after another keeps
// nothing of them: after a few movies to warm its caches up, the heap in
// use stays where it was, with an Annex member in the movie or without.
#include <gtest/gtest.h>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "core/movie.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"

namespace {

// A fixture movie is written to a temporary file, and one shared session then creates, loads,
// ticks and disposes instances of it over and over. Heap samples taken around a hundred such
// rounds are compared, first for a movie with no member record and then for one with. AnnexFolder
// reaches the player through a host record slot, so it has to be stored there before InitPlayer
// runs; it answers 1 only for index 0, and only if the path converts.
int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, SNV_ANNEX_DIR) ? 1 : 0;
}

FixtureMovie SmallMovie(bool annexMember) {
    FixtureMovie m;
    m.frames = 2;
    m.channels = 2;
    m.stageBottom = 24;
    m.stageRight = 32;
    m.depth = 32;
    if (annexMember) {
        FixtureBytes record;
        const std::string type = "SampleMedia";
        const uint8_t props[] = {0, 10, 0, 8, 200, 40, 10};
        // Writes the most significant byte first, so the type length 11 becomes 0, 0, 0, 11. The
        // finished record is 4 + 11 + 4 + 7 = 26 bytes.
        auto put32 = [&record](uint32_t v) {
            for (int shift = 24; shift >= 0; shift -= 8) record.push_back(static_cast<uint8_t>(v >> shift));
        };
        put32(static_cast<uint32_t>(type.size()));
        record.insert(record.end(), type.begin(), type.end());
        put32(sizeof props);
        record.insert(record.end(), props, props + sizeof props);
        m.members = {FixtureMember{1, 15, "Swatch", record}};
        FixtureSprite s{1, 1, 2, 1, 1, 2, 3, 10, 8, 1};
        s.type = 21;
        m.sprites = {s};
    }
    return m;
}

// Counts bytes in allocated chunks, so memory the allocator merely keeps from the system does not
// show up as growth.
size_t HeapInUse() { return mallinfo2().uordblks; }

// Returns void because the ASSERT macros leave the enclosing function with a plain return.
void PlayOnce(PlaybackSession *session, const FileSpec &spec) {
    MovieInstance instance{};
    ASSERT_EQ(MovieInstanceCreate(&instance, session, 0, 0, nullptr, nullptr, 0), 1);
    int32_t code = 0;
    char text[256];
    // Load takes a non-const spec, while the caller's spec is reused for every round.
    FileSpec copy = spec;
    ASSERT_EQ(MovieInstanceLoad(&instance, &copy, 0, &code, text, sizeof text, 0, 0), 1);
    MovieInstancePlay(&instance);
    for (int i = 0; i < 3; ++i) {
        uint32_t wait = 0;
        MovieInstanceTick(&instance, 0, &wait, &code, text, sizeof text);
        // Time moves only by this step, capped at 200: a wait of 500 advances 200, a wait of 16
        // advances 16.
        KvlTestClockAdvance(wait > 200 ? 200 : wait);
    }
    MovieInstanceDispose(&instance, 0);
}

TEST(SessionMemory, MoviesLoadedAndDisposedLeaveNothingBehind) {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
    ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
    ASSERT_EQ(OpenSession(&session, &player, 0), 1);
    KvlTestClockOn(0);
    for (bool annex : {false, true}) {
        const std::string path =
            "/tmp/snv-session-memory-" + std::to_string(getpid()) + (annex ? "-annex" : "") + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(SmallMovie(annex))));
        FileSpec spec{};
        ASSERT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        // Warmed up separately for each kind of movie, since the second kind may fill caches the
        // first never touched.
        for (int i = 0; i < 10; ++i) PlayOnce(&session, spec);
        const size_t before = HeapInUse();
        constexpr int kMovies = 100;
        for (int i = 0; i < kMovies; ++i) PlayOnce(&session, spec);
        // Both samples fall between complete rounds, when no instance is live. The difference is
        // taken only if the heap grew, as size_t would wrap otherwise. Division truncates: 6399
        // bytes over 100 movies gives 63 and passes, 6400 gives 64 and fails.
        const size_t after = HeapInUse();
        unlink(path.c_str());
        // A few bytes of slack for the allocator's own bookkeeping, far
        // below one movie's worth of anything.
        EXPECT_LT(after > before ? (after - before) / kMovies : 0, 64u)
            << (annex ? "with" : "without") << " an Annex member: " << before << " -> " << after;
    }
    CloseSession(&session);
    PlayerShutdown(&player);
    KvlTestClockOff();
}

} // namespace
