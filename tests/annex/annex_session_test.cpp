// Annexes in a player's session: the folders the host names are scanned
// when the first session opens, the session's scripting classes and media
// types are made from what came in, and an Annex file installed while the
// engine runs joins the running session through export 557.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "parlo/engine/annex_classes.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/media_types.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"

#include "snvapi.h"
#include "tests/annex/annex_fixture.h"

namespace {

std::string g_folder;

int32_t TheFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_folder.c_str()) ? 1 : 0;
}

class AnnexSession : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    std::string empty;

    void SetUp() override {
        char pattern[] = "/tmp/snv-session-annexes-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        empty = pattern;
    }
    void TearDown() override {
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
        std::string cmd = "rm -rf '" + empty + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    void Open(const std::string &folder, uint32_t flags = 0) {
        g_folder = folder;
        HostRecord host{};
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&TheFolder);
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, flags), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ASSERT_NE(movie, nullptr);
    }
    ExecContext *Context() { return SessionScript(&session)->holder.context; }
};

TEST_F(AnnexSession, FolderOfTheHostIsScannedAtTheFirstSession) {
    Open(SNV_ANNEX_DIR);
    EXPECT_EQ(AnnexClassCount(Context()), 1);
    // The sample media Annex's two types follow the built-in ones; the wipe
    // is a transition type.
    const MediaTypeRegistry *types = GetMediaTypeRegistry(SessionEngine(&session));
    ASSERT_EQ(MediaTypeCount(types), kBuiltinMediaTypeCount + 2);
    EXPECT_EQ(FindMediaType(types, InternCName("SampleMedia")), kBuiltinMediaTypeCount + 1);
    EXPECT_EQ(FindMediaType(types, InternCName("SampleWipe")), kBuiltinMediaTypeCount + 2);
    EXPECT_EQ(MediaTypeIsTransition(types, InternCName("SampleWipe")), 1);
    EXPECT_EQ(MediaTypeIsTransition(types, InternCName("SampleMedia")), 0);
}

// The exported caps query answers an Annex type's "assetCaps" and leaves
// the caller's word alone for built-in and unknown types; it succeeds for
// every type, though the lookup beneath it never answers success.
TEST_F(AnnexSession, AssetCapsOfTheSessionsTypes) {
    Open(SNV_ANNEX_DIR);
    auto caps = reinterpret_cast<int32_t (*)(EngineMovie *, int32_t, int32_t *)>(SnvProcByOrdinal(392));
    ASSERT_NE(caps, nullptr);
    struct Row {
        const char *type;
        int32_t expected; // from 77
    } rows[] = {
        {"SampleMedia", SNV_ASSET_MAY_LINK | SNV_ASSET_TAKES_SIZE},
        {"SampleWipe", 0},
        {"bitmap", 77},
        {"noSuchType", 77},
    };
    const MediaTypeRegistry *types = GetMediaTypeRegistry(SessionEngine(&session));
    for (const Row &row : rows) {
        int32_t word = 77;
        EXPECT_EQ(caps(movie, InternCName(row.type), &word), 1) << row.type;
        EXPECT_EQ(word, row.expected) << row.type;
        word = 77;
        EXPECT_EQ(MediaTypeAssetCaps(nullptr, types, InternCName(row.type), &word), SNV_E_NOT_OFFERED) << row.type;
        EXPECT_EQ(word, row.expected) << row.type;
    }
}

// An asset of an Annex type is made with its type's caps; built-in and
// unknown types make none. Once the session is a safe player's, a type
// not marked safe makes none either, though it was registered before.
TEST_F(AnnexSession, AssetsOfAnnexTypesOnly) {
    Open(SNV_ANNEX_DIR);
    ScorePlayer *player = ScorePlayerOfMovie(movie);
    const MediaTypeRegistry *types = GetMediaTypeRegistry(SessionEngine(&session));
    const int32_t liveBefore = LiveInterfaceCount();
    void *asset = nullptr;
    int32_t caps = 77;
    ASSERT_EQ(CreateAnnexAsset(player, types, InternCName("SampleMedia"), &asset, &caps), SNV_OK);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(caps, SNV_ASSET_MAY_LINK | SNV_ASSET_TAKES_SIZE);
    AnnexAssetRelease(player, asset);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
    for (const char *type : {"bitmap", "transition", "noSuchType"}) {
        asset = reinterpret_cast<void *>(1);
        caps = 77;
        EXPECT_EQ(CreateAnnexAsset(player, types, InternCName(type), &asset, &caps), SNV_E_NOT_OFFERED) << type;
        EXPECT_EQ(asset, nullptr) << type;
        EXPECT_EQ(caps, 77) << type;
    }
    session.word[PS_SAFE_PLAYER] = 1;
    asset = reinterpret_cast<void *>(1);
    EXPECT_EQ(CreateAnnexAsset(player, types, InternCName("SampleMedia"), &asset, &caps), SNV_E_NOT_IN_WEB_PLAYER);
    EXPECT_EQ(asset, nullptr);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
}

// The sample is not marked safe for the safe player: a safe player's
// session makes no class of it.
TEST_F(AnnexSession, SafePlayerUsesOnlyAnnexesMarkedSafe) {
    Open(SNV_ANNEX_DIR, SNV_OPEN_SAFE_PLAYER);
    EXPECT_EQ(AnnexClassCount(Context()), 0);
}

TEST_F(AnnexSession, InstalledFileJoinsTheRunningSession) {
    Open(empty);
    EXPECT_EQ(AnnexClassCount(Context()), 0);
    FileSpec files[2];
    ASSERT_TRUE(SnvFileSpecFromPath(&files[0], SNV_LOCATION_LOCAL, FixturePath("fixture_no_entries.so").c_str()));
    ASSERT_TRUE(SnvFileSpecFromPath(&files[1], SNV_LOCATION_LOCAL, SampleAnnexPath().c_str()));
    auto call = reinterpret_cast<uint32_t (*)(EngineMovie *, const FileSpec *, int32_t)>(SnvProcByOrdinal(557));
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call(movie, files, 2), 0u);
    EXPECT_EQ(AnnexClassCount(Context()), 1);
    // Registered once: the same file again is a duplicate and adds nothing.
    EXPECT_EQ(call(movie, &files[1], 1), 0u);
    EXPECT_EQ(AnnexClassCount(Context()), 1);
    EXPECT_EQ(call(nullptr, files, 1), 0x80040004u);
}

} // namespace
