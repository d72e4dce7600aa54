// The engine-movie exports as a host reaches them, by ordinal: a movie file
// loaded through the instance, the movie description for a loaded file and
// without one, navigation, pause and loop, the stage rects and settings.
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

#include "host_movie.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

// Calls the movie exports through the addresses that their ordinals give, each cast to the
// signature its declaration has, and checks return codes, output buffers and state read back. Each
// test makes its own ApiMovie, which opens a host movie and can load a generated file from /tmp.
// State builds up inside a test: a jump, a rect or a setting stays in force for the checks after
// it, so the order of calls matters.
template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << "export " << ordinal;
    return reinterpret_cast<T>(p);
}

// The process id keeps test runs in parallel from overwriting each other's files. Within one
// process the same name gives the same path.
std::string TempFile(const char *name) { return "/tmp/snv_api_" + std::to_string(getpid()) + "_" + name; }

// Copying the bytes lets a field be read at any offset without alignment or aliasing trouble. The
// caller keeps at + 4 within the buffer.
uint32_t U32(const uint8_t *d, size_t at) {
    uint32_t v;
    std::memcpy(&v, d + at, 4);
    return v;
}
int32_t I32(const uint8_t *d, size_t at) {
    int32_t v;
    std::memcpy(&v, d + at, 4);
    return v;
}

// The constructor body runs after the host member is built, and the destructor calls Close before
// that member goes away, so the record passed to Open is valid throughout.
struct ApiMovie : HostMovie {
    TestHost host;
    std::string path;
    ApiMovie() { EXPECT_TRUE(Open(host.record.word)); }
    ~ApiMovie() {
        Close();
        // Only the latest path is remembered, and it stays empty in tests that never load a file.
        if (!path.empty()) unlink(path.c_str());
    }
    int32_t Load(const FixtureMovie &movie, const char *name = "api.dir") {
        // Set before the write, so the destructor also removes a file that was only partly
        // written.
        path = TempFile(name);
        EXPECT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
        return LoadFile(path);
    }
};

TEST(EngineMovieApi, DescriptionOfALoadedFileAndOfNoFile) {
    ApiMovie m;
    auto describe = Export<decltype(&ApiGetMovieDescription)>(56);
    uint8_t d[856];
    // The filler makes any byte the export leaves untouched fail the zero checks below, so all 856
    // bytes must be written.
    std::memset(d, 0xAB, sizeof d);
    ASSERT_EQ(describe(m.movie, nullptr, d), 1);
    EXPECT_EQ(U32(d, 0), 0x850u) << "a new movie has the current release level";
    for (size_t i = 4; i < sizeof d; ++i) ASSERT_EQ(d[i], 0) << "byte " << i;

    FixtureMovie movie;
    movie.frames = 17;
    // A negative left edge shows whether the stored coordinate keeps its sign when widened to 32
    // bits.
    movie.stageLeft = -20;
    movie.stageTop = 10;
    movie.stageRight = 620;
    movie.stageBottom = 490;
    movie.depth = 16;
    ASSERT_EQ(m.Load(movie), 1) << m.loadText;
    EXPECT_EQ(m.loadCode, 0);
    // Filled again so that results of the first call cannot pass for those of the second.
    std::memset(d, 0xAB, sizeof d);
    ASSERT_EQ(describe(m.movie, nullptr, d), 1);
    EXPECT_EQ(U32(d, 0), 0x850u);
    EXPECT_EQ(U32(d, 4), 17u);
    for (size_t i = 8; i < 16; ++i) EXPECT_EQ(d[i], 0) << i;
    EXPECT_EQ(I32(d, 16), -20) << "sign-extended";
    EXPECT_EQ(I32(d, 20), 10);
    EXPECT_EQ(I32(d, 24), 620);
    EXPECT_EQ(I32(d, 28), 490);
    EXPECT_EQ(d[32], 0);
    EXPECT_EQ(d[33], 0);
    uint16_t depth;
    std::memcpy(&depth, d + 34, 2);
    EXPECT_EQ(depth, 16);
    FileSpec spec;
    std::memcpy(&spec, d + 36, sizeof spec);
    EXPECT_EQ(spec.kind, static_cast<uint32_t>(SNV_LOCATION_LOCAL));
    EXPECT_STREQ(spec.path, m.path.c_str());
    EXPECT_EQ(U32(d, 324), 0u);
    for (size_t i = 328; i < sizeof d; ++i) ASSERT_EQ(d[i], 0) << "byte " << i;

    // The file spec export agrees, and a failed load leaves no file open.
    FileSpec out;
    EXPECT_EQ(Export<decltype(&ApiGetMovieFileSpec)>(45)(m.movie, &out), 1);
    EXPECT_STREQ(out.path, m.path.c_str());
    // Removes any leftover of that name so the open must fail. LoadFile is called directly, so
    // path still names the first file and the destructor deletes it.
    std::string gone = TempFile("gone.dir");
    unlink(gone.c_str());
    EXPECT_EQ(m.LoadFile(gone), 0);
    EXPECT_EQ(m.loadCode, -114);
    EXPECT_EQ(std::string(m.loadText), "Unable to open file \"" + gone + "\".");
    // The struct still holds the earlier spec, so the zero bytes below show that the export clears
    // it as well as returning 0.
    EXPECT_EQ(Export<decltype(&ApiGetMovieFileSpec)>(45)(m.movie, &out), 0);
    for (size_t i = 0; i < sizeof out; ++i) ASSERT_EQ(reinterpret_cast<uint8_t *>(&out)[i], 0);
    std::memset(d, 0xAB, sizeof d);
    ASSERT_EQ(describe(m.movie, nullptr, d), 1);
    EXPECT_EQ(U32(d, 0), 0x850u) << "the release level stays without a file";
    for (size_t i = 4; i < sizeof d; ++i) ASSERT_EQ(d[i], 0) << "byte " << i;
}

TEST(EngineMovieApi, PauseLoopAndNavigation) {
    ApiMovie m;
    FixtureMovie movie;
    movie.frames = 8;
    ASSERT_EQ(m.Load(movie), 1) << m.loadText;
    auto pause = Export<decltype(&ApiSetMoviePaused)>(46);
    auto goTo = Export<decltype(&ApiGoToMovieFrame)>(49);
    auto frame = Export<decltype(&ApiGetCurrentFrame)>(58);
    auto navFlag = Export<decltype(&ApiGetNavFlag)>(142);
    EXPECT_EQ(Export<decltype(&ApiGetFrameCount)>(154)(m.movie, nullptr), 8);
    // The load ends on frame 1 and counts as the first navigation.
    EXPECT_EQ(frame(m.movie, nullptr), 1);
    EXPECT_EQ(navFlag(m.movie), 1);

    // Targets are clamped to 1 through one past the last frame: with 8 frames, 9 stays 9 and
    // 1000000 becomes 9, while 0 and -3 become 1. A clamped jump still returns 1. The last entry
    // leaves the movie on frame 3 for the reload check.
    const struct {
        int32_t to;
        int32_t expected;
    } jumps[] = {{5, 5}, {8, 8}, {9, 9}, {1000000, 9}, {0, 1}, {-3, 1}, {3, 3}};
    for (const auto &j : jumps) {
        EXPECT_EQ(goTo(m.movie, j.to, 0), 1);
        EXPECT_EQ(frame(m.movie, nullptr), j.expected) << "to " << j.to;
    }
    Export<decltype(&ApiReloadCurrentFrame)>(74)(m.movie, 0);
    EXPECT_EQ(frame(m.movie, nullptr), 3);
    // The movie stands on frame 3 here, so reading frame 1 afterwards shows that the call really
    // moved it.
    EXPECT_EQ(Export<decltype(&ApiGoToFrameWithFlags)>(152)(m.movie, 0x3400, 1), 1);
    EXPECT_EQ(frame(m.movie, nullptr), 1);

    auto setLoop = Export<decltype(&ApiSetMovieLoop)>(47);
    auto getLoop = Export<decltype(&ApiGetMovieLoop)>(156);
    EXPECT_EQ(getLoop(m.movie), 0);
    EXPECT_EQ(setLoop(m.movie, 1), 1);
    EXPECT_EQ(getLoop(m.movie), 1);
    EXPECT_EQ(setLoop(m.movie, 0), 1);
    EXPECT_EQ(getLoop(m.movie), 0);

    // Accepted because the load has already navigated; without a load the same call returns 0.
    EXPECT_EQ(pause(m.movie, 1), 1);
    EXPECT_EQ(pause(m.movie, 0), 1);
    EXPECT_EQ(Export<decltype(&ApiSetTempoScale)>(159)(m.movie, 512), 1);
    EXPECT_EQ(Export<decltype(&ApiSetTempoScale)>(159)(m.movie, 0), 1);
}

TEST(EngineMovieApi, PauseBeforeTheFirstNavigationDoesNothing) {
    ApiMovie m;
    EXPECT_EQ(Export<decltype(&ApiGetNavFlag)>(142)(m.movie), 0);
    EXPECT_EQ(Export<decltype(&ApiSetMoviePaused)>(46)(m.movie, 1), 0);
    EXPECT_EQ(Export<decltype(&ApiGetCurrentFrame)>(58)(m.movie, nullptr), 0) << "no score yet";
    EXPECT_EQ(Export<decltype(&ApiGetFrameCount)>(154)(m.movie, nullptr), 0);
}

TEST(EngineMovieApi, StageRectsAndSettingsRoundTrip) {
    ApiMovie m;
    ASSERT_EQ(m.Load(FixtureMovie{}), 1) << m.loadText;
    int32_t rect[4] = {};
    Export<decltype(&ApiGetConfigStageRect)>(164)(m.movie, rect);
    EXPECT_EQ(rect[2], 320);
    EXPECT_EQ(rect[3], 240);
    // The offset corner makes size differ from the right and bottom edges: the width is 700 - (-5)
    // = 705 and the height 500 - 6 = 494.
    const int32_t wide[4] = {-5, 6, 700, 500};
    Export<decltype(&ApiSetConfigStageRect)>(163)(m.movie, wide);
    Export<decltype(&ApiGetConfigStageRect)>(164)(m.movie, rect);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(wide, wide + 4));
    Export<decltype(&ApiPlaceStage)>(52)(m.movie, 1);
    Export<decltype(&ApiGetPlayerStageRect)>(51)(m.movie, rect);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), (std::vector<int32_t>{0, 0, 705, 494})) << "centred: at the origin";
    // Without centring the configured rect is taken as it stands, so its offset of -5, 6 returns.
    Export<decltype(&ApiPlaceStage)>(52)(m.movie, 0);
    Export<decltype(&ApiGetPlayerStageRect)>(51)(m.movie, rect);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(wide, wide + 4));
    const int32_t stage[4] = {1, 2, 3, 4};
    Export<decltype(&ApiSetPlayerStageRect)>(50)(m.movie, stage);
    Export<decltype(&ApiGetPlayerStageRect)>(51)(m.movie, rect);
    EXPECT_EQ(std::vector<int32_t>(rect, rect + 4), std::vector<int32_t>(stage, stage + 4));

    const int32_t src[4] = {0, 0, 100, 100}, dst[4] = {0, 0, 200, 200};
    int32_t s[4], d[4];
    // Nothing has been set yet, so the getter returns 0; s and d are uninitialised and must not be
    // read until it returns 1.
    EXPECT_EQ(Export<decltype(&ApiGetPlayerViewRects)>(184)(m.movie, nullptr, s, d), 0);
    Export<decltype(&ApiSetPlayerViewRects)>(183)(m.movie, nullptr, src, dst);
    EXPECT_EQ(Export<decltype(&ApiGetPlayerViewRects)>(184)(m.movie, nullptr, s, d), 1);
    EXPECT_EQ(d[2], 200);

    // Each pair holds a setter's ordinal and its getter's. Writing 1 and then 0 catches a getter
    // that returns a constant, and leaves the flag off.
    const struct { uint32_t set, get; } flags[] = {{53, 178}, {161, 162}};
    for (const auto &f : flags) {
        auto set = Export<void (*)(EngineMovie *, int32_t)>(f.set);
        auto get = Export<int32_t (*)(EngineMovie *)>(f.get);
        set(m.movie, 1);
        EXPECT_EQ(get(m.movie), 1) << f.set;
        set(m.movie, 0);
        EXPECT_EQ(get(m.movie), 0) << f.set;
    }
    Export<decltype(&ApiSetSoundDisabled)>(157)(m.movie, nullptr, 1);
    EXPECT_EQ(Export<decltype(&ApiGetSoundDisabled)>(158)(m.movie, nullptr), 1);
    Export<decltype(&ApiSetNavPending)>(136)(m.movie, 1);
    EXPECT_EQ(Export<decltype(&ApiGetCenterStage)>(176)(m.movie), 0);
    int32_t count = 0;
    // The player's sprite script table: one entry per channel and the frame script's.
    EXPECT_NE(Export<decltype(&ApiGetSpriteScriptTable)>(165)(m.movie, &count), nullptr);
    EXPECT_GT(count, 0);
    // Starts at 1 so that the 0 expected below can only come from the call.
    SnvWord window = 1;
    EXPECT_EQ(Export<decltype(&GetMovieStageWindow)>(54)(m.movie, &window), 1);
    EXPECT_EQ(window, 0u) << "headless";
    void *image = nullptr;
    EXPECT_EQ(Export<decltype(&ApiGetStageImage)>(106)(m.movie, &image), 1);
    EXPECT_NE(image, nullptr);
    EXPECT_EQ(Export<decltype(&ApiLoadAllCastLibs)>(135)(m.movie), 1);
}

TEST(EngineMovieApi, ColourRecordsConvertBetweenForms) {
    ApiMovie m;
    auto convert = Export<decltype(&ApiConvertColour)>(72);
    // Byte 3 tells the form: 0 for an index in byte 0, 1 for red, green and blue in bytes 0 to 2.
    // The third argument of convert is the form wanted.
    uint8_t index[4] = {0, 9, 9, 0};
    EXPECT_EQ(convert(m.movie, index, 0), 1);
    EXPECT_EQ(index[0], 0) << "already an index";
    EXPECT_EQ(convert(m.movie, index, 1), 1);
    EXPECT_EQ(index[3], 1);
    // Built from the colour that index 0 gave, so converting it back must find entry 0 again.
    uint8_t rgb[4] = {index[0], index[1], index[2], 1};
    EXPECT_EQ(convert(m.movie, rgb, 0), 1);
    EXPECT_EQ(rgb[0], 0) << "back to the entry it came from";
    EXPECT_EQ(rgb[3], 0);
    uint8_t same[4] = {10, 20, 30, 1};
    EXPECT_EQ(convert(m.movie, same, 1), 1);
    EXPECT_EQ(same[0], 10);
}

TEST(EngineMovieApi, BrowserCallbackWithoutANetServiceAnswersNothingDone) {
    ApiMovie m;
    auto *es = reinterpret_cast<EngineSession *>(m.session.word[PS_ENGINE_SESSION]);
    EXPECT_EQ(Export<decltype(&ApiBrowserCallback)>(57)(es, 0, 77), 0);
    // The value is stored in the session even though the call returns 0.
    EXPECT_EQ(m.session.word[PS_HOST_VALUE], 77u);
    EXPECT_EQ(Export<decltype(&ApiBrowserCallback)>(57)(es, 5, 77), 0);
}

} // namespace
