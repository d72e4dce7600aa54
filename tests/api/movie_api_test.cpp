// Engine movies and their stage contexts as a host meets them: the error
// exports, the per-tick service, the save, the file copy, network paths and
// the stage-context exports, through libsnvapi.so, snvapi.h and the ordinal
// lookup only.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

namespace {

// Opens an engine movie as a host would, calls exports on it by ordinal, and judges them by return
// values, by the error pending on the engine session and by the callbacks the test host records.
// The function type comes from the declaration named beside the ordinal, so the two must be
// changed together: the cast cannot catch a mismatch. Errors stay until taken and events stay
// queued until a tick, so call order within a test matters.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

constexpr uint32_t kNoNetService = 0x80041090u;

// GoogleTest builds a new fixture for each test, so no pending error or queued event carries over
// through these members. The host is declared before the movie, which is opened with the host's
// record, and so is destroyed after it.
class MovieApi : public ::testing::Test {
protected:
    TestHost host;
    HostMovie hostMovie;
    PlaybackSession &session = hostMovie.session;
    EngineMovie *movie = nullptr;
    StageContext *stage = nullptr;

    // A failed ASSERT here skips the test body but not TearDown, so Close also runs after an Open
    // that failed.
    void SetUp() override {
        ASSERT_TRUE(hostMovie.Open(host.record.word));
        movie = hostMovie.movie;
        stage = hostMovie.stage;
    }
    void TearDown() override { hostMovie.Close(); }
    EngineSession *Engine() { return reinterpret_cast<EngineSession *>(session.word[PS_ENGINE_SESSION]); }

    // Filling the buffer with a nonzero byte leaves no terminator in it, so an empty text shows
    // that the export wrote one itself even with no error pending.
    int32_t Peek(std::string *text) {
        char buffer[256];
        std::memset(buffer, 0x7E, sizeof buffer);
        int32_t code = Export<decltype(&PeekSessionError)>(119)(Engine(), buffer, sizeof buffer);
        *text = buffer;
        return code;
    }
};

// A movie without a file has nothing to save in place: the save fails
// visibly, and the failure is what export 119 shows without clearing and
// export 120 takes.
TEST_F(MovieApi, CurrentErrorIsReadTwiceThenTaken) {
    std::string text;
    EXPECT_EQ(Peek(&text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(Export<decltype(&ApiSaveMovie)>(121)(movie, nullptr, 1, 0), 0);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(Peek(&text), -450) << "round " << round;
        EXPECT_EQ(text, "Having trouble saving this movie.") << "round " << round;
    }
    char taken[256] = "x";
    EXPECT_EQ(Export<decltype(&TakeSessionError)>(120)(Engine(), taken, sizeof taken), -450);
    EXPECT_STREQ(taken, "Having trouble saving this movie.");
    EXPECT_EQ(Peek(&text), 0);
    EXPECT_EQ(text, "");
    // The buffer still holds the message from the first take, so the empty string below proves
    // that a take with nothing pending overwrites it.
    EXPECT_EQ(Export<decltype(&TakeSessionError)>(120)(Engine(), taken, sizeof taken), 0);
    EXPECT_STREQ(taken, "");
}

TEST_F(MovieApi, ErrorTextIsCutToTheBuffer) {
    EXPECT_EQ(Export<decltype(&ApiSaveMovie)>(121)(movie, nullptr, 0, 0), 0);
    // Seven bytes hold the six letters of "Having" and the terminator, so the cut has to count the
    // terminator within the size given.
    char small[7];
    std::memset(small, 0x7E, sizeof small);
    EXPECT_EQ(Export<decltype(&PeekSessionError)>(119)(Engine(), small, sizeof small), -450);
    EXPECT_STREQ(small, "Having");
    EXPECT_EQ(Export<decltype(&PeekSessionError)>(119)(nullptr, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

TEST_F(MovieApi, SessionAndHolderOfTheMovie) {
    EXPECT_EQ(Export<decltype(&ApiGetMovieSession)>(133)(movie), Engine());
    ExecContextHolder *holder = Export<decltype(&ApiGetMovieExecHolder)>(132)(movie);
    ASSERT_NE(holder, nullptr);
    // Three words: the engine state, the owner (this stage context), the execution context.
    auto *words = reinterpret_cast<void **>(holder);
    EXPECT_NE(words[0], nullptr);
    EXPECT_EQ(words[1], stage);
    EXPECT_NE(words[2], nullptr);
    EXPECT_EQ(Export<decltype(&ApiGetMovieSession)>(133)(nullptr), nullptr);
    EXPECT_EQ(Export<decltype(&ApiGetMovieExecHolder)>(132)(nullptr), nullptr);
}

TEST_F(MovieApi, TickDeliversQueuedMovieEventsOnce) {
    ASSERT_EQ(Export<decltype(&SendMovieEvent)>(108)(movie, 12, 77), 1);
    ASSERT_EQ(Export<decltype(&SendMovieEvent)>(108)(movie, 13, 78), 1);
    // Clearing after the posts drops whatever was recorded so far. Had posting called the host at
    // once, the two calls would be lost here and the count after the tick would be 0.
    host.Clear();
    auto tick = Export<decltype(&EngineServiceTick)>(107);
    tick(movie);
    ASSERT_EQ(host.Count(HR_MOVIE_EVENT), 2);
    std::vector<intptr_t> codes;
    for (const HostCall &c : host.calls)
        if (c.word == HR_MOVIE_EVENT) {
            EXPECT_EQ(c.args[0], reinterpret_cast<intptr_t>(movie));
            codes.push_back(c.args[2]);
            codes.push_back(c.args[3]);
        }
    EXPECT_EQ(codes, (std::vector<intptr_t>{12, 77, 13, 78}));
    host.Clear();
    tick(movie);
    EXPECT_EQ(host.Count(HR_MOVIE_EVENT), 0) << "a notice is delivered once";
    tick(nullptr);
}

MovieInstance *g_closeOnEvent = nullptr;
int g_eventsSeen = 0;
// A plain function has to find the instance through a global. Clearing it after the first dispose
// means a further event is only counted and the instance is not disposed twice.
void CloseMovieOnEvent(EngineMovie *, void *, int32_t, const intptr_t *) {
    ++g_eventsSeen;
    if (g_closeOnEvent != nullptr) Export<decltype(&MovieInstanceDispose)>(85)(g_closeOnEvent, 0);
    g_closeOnEvent = nullptr;
}

// A host that closes the movie from its movie-event callback ends the delivery.
TEST(MovieEvents, CallbackMayCloseTheMovie) {
    HostRecord record{};
    record.word[HR_MOVIE_EVENT] = reinterpret_cast<SnvWord>(&CloseMovieOnEvent);
    HostMovie h;
    ASSERT_TRUE(h.Open(record.word));
    HostMovie::Export<decltype(&SendMovieEvent)>(108)(h.movie, 12, 1);
    HostMovie::Export<decltype(&SendMovieEvent)>(108)(h.movie, 13, 2);
    // Armed after both posts, and the counter is reset, so an event delivered during Open could
    // neither close the movie early nor be counted. With two events queued, a count of 1 means the
    // second was dropped.
    g_closeOnEvent = &h.instance;
    g_eventsSeen = 0;
    HostMovie::Export<decltype(&EngineServiceTick)>(107)(h.movie);
    EXPECT_EQ(g_eventsSeen, 1);
    EXPECT_EQ(h.instance.word[MI_ENGINE_MOVIE], 0u);
    h.Close();
}

TEST_F(MovieApi, CopyNeedsAnOpenFile) {
    FileSpec target{};
    ASSERT_EQ(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, "/tmp/snv-movie-api-copy.dir"), 1);
    EXPECT_EQ(Export<decltype(&ApiCopyMovieFile)>(134)(movie, &target), 0);
    EXPECT_EQ(Export<decltype(&ApiCopyMovieFile)>(134)(movie, nullptr), 0);
    EXPECT_EQ(Export<decltype(&ApiCopyMovieFile)>(134)(nullptr, &target), 0);
}

TEST_F(MovieApi, NetPathsAreOpenedOnlyForNetworkLocationsThatFit) {
    auto open = Export<decltype(&ApiOpenPath)>(138);
    FileSpec local{};
    ASSERT_EQ(SnvFileSpecFromPath(&local, SNV_LOCATION_LOCAL, "/tmp/x.dir"), 1);
    EXPECT_EQ(open(movie, &local), nullptr);
    std::string text;
    EXPECT_EQ(Peek(&text), 0) << "a local path is simply not a net path";

    // A longer address would reach the stream cut to another address.
    std::string url = "http://example.invalid/" + std::string(240, 'a') + ".dir";
    // The address has 23 + 240 + 4 = 267 characters. The message puts 21 characters before it, so
    // the 255 kept end after the address's 234th character.
    FileSpec longNet{};
    ASSERT_EQ(SnvFileSpecFromPath(&longNet, SNV_LOCATION_NETWORK, url.c_str()), 1);
    EXPECT_EQ(open(movie, &longNet), nullptr);
    EXPECT_EQ(Peek(&text), -114);
    // The message names the address, as far as a message's 255 characters go.
    EXPECT_EQ(text, ("Unable to open file \"" + url).substr(0, 255));
    EXPECT_EQ(open(nullptr, &longNet), nullptr);
    FileSpec unterminated{};
    // The spec is filled by hand to get a path array with no terminator in it, which the export is
    // expected to refuse.
    unterminated.kind = SNV_LOCATION_NETWORK;
    std::memset(unterminated.path, 'a', sizeof unterminated.path);
    EXPECT_EQ(open(movie, &unterminated), nullptr);
    FileSpec empty{};
    empty.kind = SNV_LOCATION_NETWORK;
    EXPECT_EQ(open(movie, &empty), nullptr);
}

TEST_F(MovieApi, NetIdleTurnGivesItsErrorWord) {
    // This build has no net service object: the idle turn says so.
    EXPECT_EQ(Export<decltype(&ApiNetIdleTurn)>(139)(movie), kNoNetService);
    EXPECT_EQ(Export<decltype(&ApiNetIdleTurn)>(139)(nullptr), 0u);
}

TEST_F(MovieApi, PurgeOfAMovieWithoutFilePurgesNothing) {
    EXPECT_EQ(Export<decltype(&PurgeMemberForMovie)>(102)(4096, nullptr), 0);
}

TEST_F(MovieApi, StageContextExports) {
    auto setShown = Export<decltype(&SetStageCursorShown)>(67);
    auto getShown = Export<decltype(&GetStageCursorShown)>(68);
    EXPECT_EQ(getShown(stage), 1) << "a new stage shows the cursor";
    setShown(stage, 0);
    EXPECT_EQ(getShown(stage), 0);
    // A null stage has nowhere to keep the 1, and reading it answers 0, not the 1 that a new stage
    // starts with.
    setShown(nullptr, 1);
    EXPECT_EQ(getShown(nullptr), 0);
    EXPECT_EQ(Export<decltype(&StageFieldEditEnd)>(66)(stage, 1), 1);
    EXPECT_EQ(Export<decltype(&StageFieldEditEnd)>(66)(nullptr, 1), 0);
    HostEvent key{};
    key.word[HE_TYPE] = 11;
    key.word[HE_KEY_CODE] = 0x26;
    EXPECT_EQ(Export<decltype(&ApiRouteKeyUp)>(62)(stage, &key), 0);
    EXPECT_EQ(Export<decltype(&ApiMenuKeys)>(77)(stage, &key), 0);
    Export<decltype(&ApiRemoveUserMenus)>(167)(stage);
    Export<decltype(&ApiRemoveUserMenus)>(167)(nullptr);
    auto pause = Export<decltype(&ApiPauseTimeBookkeeping)>(801);
    pause(stage, 0);
    pause(stage, 1);
    pause(nullptr, 0);
}

} // namespace
