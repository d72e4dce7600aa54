// The test movie writer against the engine's own readers: what it writes is
// a movie file they read without an error, in both byte orders and both map
// places.
#include <gtest/gtest.h>
#include <unistd.h>

#include "chunkfile/config_record.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "core/base/session_errors.h"
#include "score/score_data.h"

#include "chunk_fixture.h"
#include "movie_chunks_fixture.h"
#include "support/chunk_stream_counter.h"
#include "support/movie_file_writer.h"

namespace {

// Four passes, one for each pairing of byte order and map place. The calls follow the order their
// inputs need: the opened container gives the reference, the configuration goes into the chunk
// context, the cast list gives the library number, and only then can the cast table be read into
// that library.
TEST(MovieFileWriter, ReadersFindConfigurationCastListScoreAndMembers) {
    ASSERT_TRUE(ChunkStreamsAsAtStartUp());
    for (bool be : {false, true}) {
        for (bool mapFirst : {false, true}) {
            SCOPED_TRACE(std::string(be ? "big-endian" : "little-endian") + (mapFirst ? ", map first" : ""));
            FixtureMovie movie;
            movie.bigEndian = be;
            movie.mapFirst = mapFirst;
            movie.frames = 7;
            std::string path = TempPath("writer.dir");
            ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
            TestSession ts;
            FileSpec spec = LocalSpec(path);
            ChunkFile *f = nullptr;
            ASSERT_EQ(OpenMovieContainer(&ts.es, &f, &spec, 0, 1, 0), 0);
            ContainerRef ref{&ts.es, f, 1, 0};

            ConfigRecord config{};
            int32_t compressed = 0;
            ASSERT_EQ(ReadConfigChunk(&ts.es, &config, &ref, &spec, &compressed), 1);
            EXPECT_EQ(GetMovieReleaseLevel(&config), 0x850);
            EXPECT_EQ(config.stageRight, 320);
            EXPECT_EQ(config.tempo, 30);

            MovieCastTable casts{};
            MovieChunkContext ctx{&ts.es, nullptr, nullptr, nullptr, &config, nullptr, &spec, 0};
            MovieChunkTargets targets{&casts, nullptr, nullptr, nullptr, nullptr, nullptr};
            ASSERT_EQ(ReadMovieChunkByTag(&ctx, &targets, &ref, kTagTCsL), 1);
            ASSERT_EQ(casts.count, 1);
            CastLib *lib = GetCastLib(&ts.es, GetMovieCastEntry(&casts, 1)->castLib);
            ASSERT_NE(lib, nullptr);
            EXPECT_EQ(lib->ownerId, 1025);
            // The level given here is the 0x850 that the configuration check above has already
            // confirmed for this file.
            CastLoadContext load{nullptr, 0x850, 2, nullptr};
            ASSERT_EQ(ReadCastTable(&ts.es, lib, &ref, &load), 1);
            // The test sets no members of its own, so the range 1 to 3 comes from the members a
            // default fixture movie holds.
            EXPECT_EQ(CastLibFirstMember(lib), 1);
            EXPECT_EQ(CastLibLastMember(lib), 3);

            ScoreData score = LoadScoreChunk(&ts.es, f, FindChunkByTag(f, kTagQVSC, 1024), nullptr, false, 0);
            ASSERT_NE(score, nullptr) << ts.es.errors.current.text;
            uint32_t length = 0;
            const uint8_t *data = ScoreFrameData(score, &length);
            EXPECT_EQ(CountScoreFrames(data, length), 7);
            // The score handle belongs to the caller and is released here, apart from the cast
            // table and the container.
            KvlDisposeHandle(score);
            // Checked after the last read, so an error that a reader recorded while still
            // returning success fails the test too.
            EXPECT_EQ(GetSessionError(&ts.es), 0) << ts.es.errors.current.text;
            MovieCastTableFree(&casts, &ts.es);
            CloseMovieContainer(f);
            unlink(path.c_str());
        }
    }
}

} // namespace
