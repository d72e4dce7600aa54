// Movies and files at http addresses, served by the test's own server on
// 127.0.0.1 in small pieces: a movie loaded by address (export 88) plays the
// frames the same file plays locally, whether the load answers "still
// arriving" or waits; the open-and-wait of a network path ends ready with the
// whole file, or with the interrupt when the user stops it half-way; while
// such a file is fetched, and only then, the engine has a net service of its
// own whose idle turns move the transfer on.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/background_load.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/movie_load.h"
#include "core/base/session_errors.h"
#include "core/session_services.h"
#include "zem/component/file_stream.h"
#include "zem/component/registry.h"
#include "zem/packages/net_fetch.h"
#include "zem/packages/net_service.h"

#include "packages/test_server.h"
#include "play_fixture.h"
#include "support/movie_file_writer.h"

namespace {

std::string TempPath(const char *name) { return "/tmp/snv_net_movie_" + std::to_string(getpid()) + "_" + name; }

FixtureMovie TwelveFrames() {
    FixtureMovie fixture;
    fixture.mapFirst = true;
    fixture.frames = 12;
    fixture.mediaBytes = 60000;
    return fixture;
}

std::vector<int32_t> FramesPlayed(const PlayingMovie &m) {
    std::vector<int32_t> out;
    for (const Played &p : m.Ended()) out.push_back(p.frame);
    return out;
}

FileSpec AddressSpec(const std::string &address) {
    FileSpec spec{};
    EXPECT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_NETWORK, address.c_str()));
    return spec;
}

struct Session : PlayingMovie {
    bool OpenMain() {
        if (!Open()) return false;
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        score = record->player;
        return true;
    }
    void Play() {
        Ordinal<decltype(&MovieInstancePlay)>(96)(&instance);
        host.Clear();
    }
};

std::vector<int32_t> LocalFrames(const FixtureMovie &fixture) {
    Session m;
    EXPECT_TRUE(m.OpenMain());
    const std::string path = TempPath("local.dir");
    EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
    KvlTestClockOn(0);
    EXPECT_EQ(m.LoadFile(path), 1) << m.loadText;
    unlink(path.c_str());
    m.Play();
    m.PlayFrames(100);
    return FramesPlayed(m);
}

TEST(NetMovie, AMovieAtAnAddressPlaysTheFramesItPlaysLocally) {
    const FixtureMovie fixture = TwelveFrames();
    const std::vector<int32_t> local = LocalFrames(fixture);
    ASSERT_EQ(local.size(), 12u);
    const std::vector<uint8_t> bytes = FixtureMovieBytes(fixture);
    for (uint32_t flags : {static_cast<uint32_t>(kLoadNoWait), 0u}) {
        packages::TestServer server({{"/movie.dir", bytes}}, 1024);
        Session m;
        ASSERT_TRUE(m.OpenMain());
        const FileSpec spec = AddressSpec(server.Url("/movie.dir"));
        auto load = Ordinal<decltype(&MovieInstanceLoad)>(88);
        int32_t r = kLoadPending, passes = 0;
        for (; r == kLoadPending && passes < 200000; ++passes) {
            if (passes != 0) usleep(200);
            r = load(&m.instance, &spec, 0, &m.loadCode, m.loadText, sizeof m.loadText, 0, flags);
        }
        ASSERT_EQ(r, 1) << "flags " << flags << ": " << m.loadText;
        if (flags == kLoadNoWait) EXPECT_GT(passes, 1) << "it answered 'still arriving' first";
        else EXPECT_EQ(passes, 1) << "a waiting load waits";
        KvlTestClockOn(0);
        m.Play();
        m.PlayFrames(100);
        EXPECT_EQ(FramesPlayed(m), local) << "flags " << flags;
        EXPECT_EQ(server.Requests("/movie.dir"), 1);
    }
    EXPECT_EQ(NetFetchCount(), 0) << "the transfers go with the movies";
}

// A movie arriving slowly, loaded without its own preload, whose member's
// media chunk (60000 bytes, the file's last) is queued for background
// reading once it has come: with
// the session's step set to 5000 bytes and its mode asking for a turn
// after each frame step's first half, each turn of the playing movie reads
// one piece of that size; without the mode nothing is read.
TEST(NetMovie, TheBackgroundLoaderReadsTheStepItWasGivenEachTurn) {
    FixtureMovie fixture = TwelveFrames();
    fixture.frames = 3000;
    fixture.sprites.clear(); // nothing on the stage uses the member: only the loader reads it
    const std::vector<uint8_t> bytes = FixtureMovieBytes(fixture);
    for (uint16_t mode : {uint16_t{0}, uint16_t{1}}) {
        SCOPED_TRACE(mode);
        packages::TestServer server({{"/movie.dir", bytes}}, 1024);
        Session m;
        ASSERT_TRUE(m.OpenMain());
        const FileSpec spec = AddressSpec(server.Url("/movie.dir"));
        auto load = Ordinal<decltype(&MovieInstanceLoad)>(88);
        int32_t r = kLoadPending;
        for (int32_t passes = 0; r == kLoadPending && passes < 200000; ++passes) {
            if (passes != 0) usleep(200);
            r = load(&m.instance, &spec, 0, &m.loadCode, m.loadText, sizeof m.loadText, 0,
                     kLoadNoWait | kLoadNoPreload);
        }
        ASSERT_EQ(r, 1) << m.loadText;
        EngineSession *es = m.movie->session;
        SetChunkLoadStep(es, 5000);
        ChunkLoadSettings(es)->mode = mode;
        KvlTestClockOn(0);
        // Member 1 of the movie's first cast: its chunks are queued once its
        // media have come (before, a preload leaves it for its first use).
        // The turns of the movie not yet playing move the transfer on.
        auto preload = Ordinal<decltype(&ApiPreloadMemberRange)>(278);
        for (int32_t turn = 0; turn < 40000 && ChunkLoadQueueCount(es) == 0; ++turn) {
            preload(m.movie, nullptr, 1u << 16 | 1u, 1u << 16 | 1u, 1);
            if (ChunkLoadQueueCount(es) != 0) break;
            m.Turn();
            usleep(250);
        }
        ASSERT_EQ(ChunkLoadQueueCount(es), 1);
        m.Play();
        const ChunkLoadRequest request = es->chunkLoadQueue->entries[0];
        ASSERT_EQ(GetChunkSize(request.file, request.index), 60000u);
        ASSERT_EQ(ChunkAvailable(request.file, request.index), 1);
        std::vector<uint32_t> seen;
        for (int32_t turn = 0; turn < 100 && !ChunkIsPreloaded(request.file, request.index); ++turn) {
            const uint32_t before = es->chunkLoadState->loaded;
            ASSERT_NE(m.Turn(), 0);
            if (es->chunkLoadState->loaded != before) seen.push_back(es->chunkLoadState->loaded);
        }
        if (mode == 0) {
            EXPECT_TRUE(seen.empty());
            EXPECT_FALSE(ChunkIsPreloaded(request.file, request.index));
            EXPECT_EQ(ChunkLoadQueueCount(es), 1) << "still waiting for its turns";
            continue;
        }
        ASSERT_TRUE(ChunkIsPreloaded(request.file, request.index));
        // 5000, 10000, ... until the last piece completes the copy (and the
        // count starts again from 0).
        ASSERT_GE(seen.size(), 11u) << "a piece a turn";
        for (size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], 5000u * (i + 1)) << "turn " << i;
        EXPECT_TRUE(seen.back() == 0 || seen.back() == 60000u) << seen.back();
        EXPECT_EQ(ChunkLoadQueueCount(es), 0);
    }
}

TEST(NetMovie, AMissingMovieFailsWithItsReason) {
    packages::TestServer server({{"/movie.dir", {1, 2, 3}}}, 1024);
    Session m;
    ASSERT_TRUE(m.OpenMain());
    const FileSpec spec = AddressSpec(server.Url("/gone.dir"));
    int32_t r = Ordinal<decltype(&MovieInstanceLoad)>(88)(&m.instance, &spec, 0, &m.loadCode, m.loadText,
                                                          sizeof m.loadText, 0, 0);
    EXPECT_EQ(r, 0);
    EXPECT_NE(m.loadCode, 0);
    EXPECT_EQ(NetFetchCount(), 0);
}

// The user's interrupt, asked through the host's poll hook: it answers yes
// once half of the file has come.
std::string g_address;
uint64_t g_half = 0;
int32_t InterruptAtHalf(void) {
    std::string why;
    NetFetch *f = NetFetchOpen(g_address.c_str(), &why);
    uint64_t arrived = NetFetchArrived(f, UINT64_MAX);
    NetFetchRelease(f);
    return arrived >= g_half ? 1 : 0;
}

TEST(NetMovie, OpenAndWaitEndsReadyOrInterruptedHalfWay) {
    std::vector<uint8_t> body(300000);
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    packages::TestServer server({{"/media.bin", body}}, 1024);
    {
        Session m;
        ASSERT_TRUE(m.OpenMain());
        const FileSpec spec = AddressSpec(server.Url("/media.bin"));
        ZemStream *stream = nullptr;
        ASSERT_EQ(OpenPathWaiting(m.movie, &spec, &stream), 1);
        ASSERT_NE(stream, nullptr);
        uint32_t size = 0, available = 0;
        EXPECT_EQ(stream->methods->size(stream, &size), kZemOk);
        EXPECT_EQ(stream->methods->bytesAvailable(stream, &available), kZemOk);
        EXPECT_EQ(size, body.size());
        EXPECT_EQ(available, body.size());
        std::vector<uint8_t> read(body.size());
        uint32_t got = 0;
        EXPECT_EQ(stream->methods->read(stream, read.data(), static_cast<uint32_t>(read.size()), &got), kZemOk);
        EXPECT_EQ(read, body);
        stream->methods->release(stream);
    }
    {
        g_address = server.Url("/media.bin");
        g_half = body.size() / 2;
        Session m;
        m.host.record.word[HR_EVENT_POLL] = reinterpret_cast<SnvWord>(&InterruptAtHalf);
        ASSERT_TRUE(m.OpenMain());
        const FileSpec spec = AddressSpec(g_address);
        ZemStream *stream = reinterpret_cast<ZemStream *>(1);
        EXPECT_EQ(OpenPathWaiting(m.movie, &spec, &stream), 0);
        EXPECT_EQ(stream, nullptr);
        EXPECT_EQ(static_cast<uint32_t>(GetSessionResultCode(m.movie)), kZemNetInterrupted);
        EXPECT_EQ(NetFetchCount(), 0) << "the transfer stopped with its stream";
    }
    EXPECT_EQ(server.Requests("/media.bin"), 2);
}

TEST(NetMovie, TheEnginesOwnNetServiceIsThereOnlyWhileAFileIsFetched) {
    std::vector<uint8_t> body(100000, 0x5a);
    packages::TestServer server({{"/x.bin", body}}, 2048);
    Session m;
    ASSERT_TRUE(m.OpenMain());
    EngineSession *es = m.Engine();
    uint32_t error = 0;
    EXPECT_EQ(ServiceNetIdle(es, 0, &error), 0);
    EXPECT_EQ(error, kZemNoNetService) << "nothing fetched: no service";
    std::string why;
    NetFetch *f = NetFetchOpen(server.Url("/x.bin").c_str(), &why);
    ASSERT_NE(f, nullptr) << why;
    int turns = 0;
    error = 0;
    while (ServiceNetIdle(es, 0, &error) != 0 && turns < 20000) ++turns;
    EXPECT_EQ(error, 0u);
    EXPECT_GT(turns, 1) << "the turns answered 'more to come' while it ran";
    EXPECT_EQ(NetFetchState(f), kNetFetchDone) << "the idle turns alone brought it in";
    EXPECT_EQ(NetFetchArrived(f, 0), body.size());
    NetFetchRelease(f);
    error = 0;
    EXPECT_EQ(ServiceNetIdle(es, 0, &error), 0);
    EXPECT_EQ(error, kZemNoNetService);
}

} // namespace
