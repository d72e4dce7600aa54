// Annex media members in a session with the sample media Annex (or with no
// Annex): a type no Annex supplies is reported once per movie and its
// members are saved as they came; a member made by a script gets an asset
// of its own; a file imported into a member, or read again for a linked
// one, becomes its media; members go through the clipboard with their own
// format beside the member's, and compare by what their assets keep.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_clipboard.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_types.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/movie.h"
#include "parlo/player/image_object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/sprite_kinds.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_members.h"
#include "zem/annex/annex_wrappers.h"
#include "zem/annex/file_types.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/value_interfaces.h"

#include "annex/annex_media_movie.h"
#include "api/snvplay_frames.h"
#include "platform/clipboard.h"
#include "platform/filespec.h"
#include "platform/ui.h"
#include "snvapi.h"
#include "snvapi_annex.h"
#include "support/movie_file_writer.h"

namespace {

using namespace annex_media;
using Bytes = std::vector<uint8_t>;

std::string g_annexFolder, g_secondFolder; // the second: none when empty
int32_t Folder(int32_t n, FileSpec *folder) {
    if (n == 1 && !g_secondFolder.empty())
        return SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_secondFolder.c_str());
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, g_annexFolder.c_str()) ? 1 : 0;
}

std::vector<std::string> g_alerts;
void Observe(void *, const char *, const char *text) { g_alerts.push_back(text != nullptr ? text : ""); }

FixtureMember AnnexMember(uint16_t number, const std::string &type, const Bytes &media) {
    FixtureMember m{number, 15, "m" + std::to_string(number), TypeRecord(type, Props(kWidth, kHeight, kMemberColour))};
    if (!media.empty()) m.media.push_back({FixtureTag('A', 'M', 'E', 'D'), media});
    return m;
}

Bytes ReadFileBytes(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    int ch;
    while ((ch = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(ch));
    std::fclose(f);
    return out;
}
bool WriteFileBytes(const std::string &path, const Bytes &bytes) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}
bool Contains(const Bytes &hay, const Bytes &needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}
Bytes Cat(Bytes a, const Bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class AnnexMembers : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    std::string scratch;
    bool open = false;

    void SetUp() override {
        char pattern[] = "/tmp/snv-annex-members-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        g_alerts.clear();
        KvlSetAlertObserver(Observe, nullptr);
        KvlClipboardReset();
    }
    void TearDown() override {
        Close();
        KvlSetAlertObserver(nullptr, nullptr);
        KvlClipboardReset();
        const std::string cmd = "rm -rf '" + scratch + "'";
        EXPECT_EQ(std::system(cmd.c_str()), 0);
    }
    void Open(bool withAnnex) { OpenIn(withAnnex ? std::string(SNV_ANNEX_DIR) : scratch); }
    // A session whose Annex folder is the one given (and a second one, when given).
    void OpenIn(const std::string &folder, const std::string &second = "") {
        g_annexFolder = folder;
        g_secondFolder = second;
        HostRecord host{};
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&Folder);
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, 0), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&instance);
        open = true;
    }
    void Close() {
        if (!open) return;
        MovieInstanceDispose(&instance, 0);
        CloseSession(&session);
        PlayerShutdown(&player);
        player = HostPlayer{};
        session = PlaybackSession{};
        instance = MovieInstance{};
        open = false;
    }
    void Load(const std::string &path) {
        FileSpec spec{};
        ASSERT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        int32_t code = 0;
        char text[256] = {};
        ASSERT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1) << text;
    }
    void Load(const FixtureMovie &movie, const std::string &name = "movie.dir") {
        const std::string path = scratch + "/" + name;
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(movie)));
        Load(path);
    }
    EngineMovie *Movie() { return reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]); }
    uint32_t Ref(int32_t n) {
        CastLib *cast = GetCastLibByMovieIndex(Movie()->record, 1);
        return static_cast<uint32_t>(cast != nullptr ? cast->number : 0) | static_cast<uint32_t>(n) << 16;
    }
    CastMember *Member(int32_t n) {
        CastMember *m = GetMemberByRef(Movie()->session, Ref(n));
        return m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
    }
    // The member's kept media of a tag, loaded first.
    Bytes Kept(int32_t n, uint32_t tag) {
        ApiLoadMember(Movie(), Ref(n));
        CastMember *m = Member(n);
        if (m == nullptr) return {0xEE};
        OpaqueTypeData *d = OpaqueDataOf(m);
        for (int32_t i = 0; i < KvlListCount(d->media); ++i) {
            auto *e = static_cast<OpaqueMedia *>(KvlListItemAddress(d->media, i));
            if (e->tag != tag) continue;
            const auto *p = static_cast<const uint8_t *>(KvlHandleData(e->data));
            return Bytes(p, p + KvlGetHandleSize(e->data));
        }
        return {};
    }
    Bytes Record(int32_t n) {
        CastMember *m = Member(n);
        if (m == nullptr || m->typeRecord == nullptr) return {};
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(m->typeRecord));
        return Bytes(p, p + KvlGetHandleSize(m->typeRecord));
    }
    int32_t Import(int32_t n, const std::string &path) {
        FileSpec spec{};
        EXPECT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        MemberMessage message = MakeMemberMessage(Member(n), Movie()->record->player, kMemberOpImport);
        message.arg[2] = reinterpret_cast<intptr_t>(&spec);
        return CallMemberProc(&message);
    }
};

constexpr uint32_t kAMED = 0x414D4544;

size_t Count(const std::vector<std::string> &texts, const std::string &part) {
    size_t n = 0;
    for (const std::string &t : texts) n += t.find(part) != std::string::npos ? 1 : 0;
    return n;
}

// Two members of one missing type and one of another: each type is named
// once. Saved, the members keep their record and media byte for byte, and
// a copy read again holds them still.
TEST_F(AnnexMembers, AMissingTypeIsReportedOnceAndItsMembersAreSavedAsTheyCame) {
    const Bytes media = {'o', 'p', 'a', 'q', 'u', 'e', ' ', 'm', 'e', 'd', 'i', 'a', 0, 1, 2};
    FixtureMovie movie = AnnexMovie(true);
    movie.members = {AnnexMember(1, "NoSuchMedia", media), AnnexMember(2, "NoSuchMedia", media),
                     AnnexMember(3, "OtherMissingMedia", Bytes{9, 8, 7, 6, 5, 4})};
    Open(true);
    Load(movie);
    EXPECT_EQ(Count(g_alerts, "(NoSuchMedia)"), 1u);
    EXPECT_EQ(Count(g_alerts, "(OtherMissingMedia)"), 1u);
    EXPECT_EQ(g_alerts.size(), 2u);
    EXPECT_EQ(AnnexMemberAsset(Member(1)), nullptr);
    EXPECT_EQ(Kept(1, kAMED), media);
    const std::string saved = scratch + "/saved.dir";
    FileSpec target{};
    ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, saved.c_str()));
    ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
    const Bytes file = ReadFileBytes(saved);
    EXPECT_TRUE(Contains(file, TypeRecord("NoSuchMedia", Props(kWidth, kHeight, kMemberColour))));
    EXPECT_TRUE(Contains(file, media));
    EXPECT_TRUE(Contains(file, Bytes{9, 8, 7, 6, 5, 4}));
    // A movie read again is a new movie: its missing types are named again.
    g_alerts.clear();
    Load(saved);
    EXPECT_EQ(g_alerts.size(), 2u);
    for (int32_t n : {1, 2}) {
        EXPECT_EQ(Record(n), TypeRecord("NoSuchMedia", Props(kWidth, kHeight, kMemberColour))) << n;
        EXPECT_EQ(Kept(n, kAMED), media) << n;
    }
    EXPECT_EQ(Kept(3, kAMED), (Bytes{9, 8, 7, 6, 5, 4}));
}

TEST_F(AnnexMembers, AMovieOfInstalledTypesReportsNothing) {
    Open(true);
    Load(AnnexMovie(true));
    EXPECT_TRUE(g_alerts.empty());
    EXPECT_NE(AnnexMemberAsset(Member(1)), nullptr);
}

// A member made by a script gets an asset of the type; what it keeps is the
// new asset's (the sample's 32 by 32 black swatch), and a saved copy reads
// back with the same record. A type nobody supplies makes no member.
TEST_F(AnnexMembers, ACreatedMemberGetsAnAssetOfItsOwn) {
    Open(true);
    Load(AnnexMovie(true));
    ASSERT_EQ(ApiCreateMember(Movie(), nullptr, Ref(5), InternCName("SampleMedia"), nullptr, 0, nullptr, 0, 0), 1);
    ASSERT_NE(Member(5), nullptr);
    EXPECT_EQ(Member(5)->type, kMemberTypeAnnex);
    EXPECT_NE(AnnexMemberAsset(Member(5)), nullptr);
    EXPECT_NE(AnnexMemberAsset(Member(5)), AnnexMemberAsset(Member(1)));
    const Bytes record = TypeRecord("SampleMedia", Props(32, 32, Rgb{0, 0, 0}));
    EXPECT_EQ(Record(5), record);
    EXPECT_EQ(AnnexMemberRect(Member(5)).right, 32);
    EXPECT_EQ(ApiCreateMember(Movie(), nullptr, Ref(6), InternCName("NoSuchMedia"), nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(Member(6), nullptr);

    const std::string saved = scratch + "/created.dir";
    FileSpec target{};
    ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, saved.c_str()));
    ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
    Load(saved);
    EXPECT_EQ(Record(5), record);
    EXPECT_NE(AnnexMemberAsset(Member(5)), nullptr);
}

// The sample's type is not marked safe for a safe player. A session that
// became a safe player's after its types were listed makes no asset of it:
// a new member of the type is refused, and a loaded one keeps its record
// with no asset, as when its Annex is missing.
TEST_F(AnnexMembers, ASafePlayersSessionMakesNoAssetOfAnUnsafeType) {
    Open(true);
    Load(AnnexMovie(true));
    ASSERT_NE(AnnexMemberAsset(Member(1)), nullptr);
    const Bytes record = Record(1);
    session.word[PS_SAFE_PLAYER] = 1;
    EXPECT_EQ(ApiCreateMember(Movie(), nullptr, Ref(5), InternCName("SampleMedia"), nullptr, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(Member(5), nullptr);
    Load(AnnexMovie(true), "again.dir");
    ASSERT_NE(Member(1), nullptr);
    EXPECT_EQ(AnnexMemberAsset(Member(1)), nullptr);
    EXPECT_EQ(Record(1), record);
}

// A file imported into a member is its asset's media from then on, and so
// what it keeps; a linked member's file is read again through the
// linked-file interface the asset is given.
TEST_F(AnnexMembers, AnImportedOrReloadedFileBecomesTheMedia) {
    Open(true);
    Load(AnnexMovie(true));
    const std::string first = scratch + "/first.smd", second = scratch + "/second.smd";
    ASSERT_TRUE(WriteFileBytes(first, {1, 2, 3}));
    ASSERT_TRUE(WriteFileBytes(second, {4, 5, 6}));
    EXPECT_EQ(Kept(1, kAMED), (Bytes{uint8_t(kMediaColour.r), uint8_t(kMediaColour.g), uint8_t(kMediaColour.b)}));
    ASSERT_EQ(Import(1, first), 1);
    EXPECT_EQ(Kept(1, kAMED), (Bytes{1, 2, 3}));
    EXPECT_EQ(Import(1, scratch + "/missing.smd"), 0);
    const std::string shortFile = scratch + "/short.smd";
    ASSERT_TRUE(WriteFileBytes(shortFile, {1}));
    EXPECT_EQ(Import(1, shortFile), 0) << "the asset refuses media shorter than its 3 bytes";
    EXPECT_EQ(Kept(1, kAMED), (Bytes{1, 2, 3})) << "a failed import changes nothing";

    CastMember *m = Member(1);
    m->attrFlags |= kAttrLinked;
    FileSpec spec{};
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, second.c_str()));
    ASSERT_EQ(SetMemberLinkedFile(m, &spec), 1);
    const SnvGuid iid = SNV_IID_MEMBER_LINKED_FILE;
    void *linked = nullptr;
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&kMediaAccessObjectClass), AsZemGuid(&iid), &linked), SNV_OK);
    *static_cast<ZemMemberRef *>(SNV_INSTANCE_DATA(InterfaceOwner(linked))) = ZemMemberRef{
        reinterpret_cast<uintptr_t>(Movie()->record->player), reinterpret_cast<uintptr_t>(Movie()->session), 1,
        static_cast<uint32_t>(MemberRefCastLib(Ref(1))), 1};
    const auto *l = *static_cast<const SnvMemberLinkedFileMethods *const *>(linked);
    EXPECT_EQ(l->reload(linked, 0), SNV_OK);
    l->release(linked);
    EXPECT_TRUE(IsMemberLinked(Member(1)));
    EXPECT_EQ(Kept(1, kAMED), (Bytes{4, 5, 6}));
}

// What the member's asset holds as its media, as it writes it.
Bytes AssetMedia(ScorePlayer *player, CastMember *m) {
    void *asset = AnnexMemberAsset(m);
    if (asset == nullptr) return {0xEE};
    KvlHandle h = KvlNewHandle(0);
    Bytes out;
    if (AnnexAssetSaveMedia(player, asset, h) == SNV_OK) {
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        out.assign(p, p + KvlGetHandleSize(h));
    }
    KvlDisposeHandle(h);
    return out;
}

// A linked member's media is its file's, read when it loads; a file that
// cannot be found leaves it loaded without media, one the asset refuses
// fails the load. The sample's type says its members may be linked.
TEST_F(AnnexMembers, ALinkedMembersMediaComesFromItsFile) {
    const std::string file = scratch + "/linked.smd", shortFile = scratch + "/short.smd";
    ASSERT_TRUE(WriteFileBytes(file, {10, 20, 30}));
    ASSERT_TRUE(WriteFileBytes(shortFile, {10}));
    FixtureMovie movie = AnnexMovie(false);
    const std::string paths[] = {file, scratch + "/gone.smd", shortFile};
    for (uint16_t n = 2; n <= 4; ++n) {
        FixtureMember linked = AnnexMember(n, "SampleMedia", {});
        linked.attrFlags = 1;
        linked.linkedPath = paths[n - 2];
        movie.members.push_back(linked);
    }
    Open(true);
    Load(movie);
    ScorePlayer *player = Movie()->record->player;
    EXPECT_EQ(ApiLoadMember(Movie(), Ref(2)), 1);
    EXPECT_EQ(AssetMedia(player, Member(2)), (Bytes{10, 20, 30}));
    EXPECT_EQ(ApiLoadMember(Movie(), Ref(3)), 1);
    EXPECT_EQ(AssetMedia(player, Member(3)), Bytes{});
    EXPECT_EQ(ApiLoadMember(Movie(), Ref(4)), 0);
    SnvMemberValue flags{};
    ASSERT_EQ(GetMemberProp(Movie(), nullptr, Ref(2), kMemberPropAssetFlags, &flags), 1);
    EXPECT_EQ(flags.word[0], static_cast<SnvWord>(SNV_ASSET_MAY_LINK | SNV_ASSET_TAKES_SIZE));
}

// The sample changes its own media when a script asks it to and tells the
// engine through its media-access object: what the member keeps follows,
// and a saved copy has the new media.
TEST_F(AnnexMembers, MediaTheAnnexChangesIsKeptAndSaved) {
    Open(true);
    Load(AnnexMovie(true));
    SnvAnnexCallRecord call{};
    call.handler = static_cast<int32_t>(InternCName("invert"));
    intptr_t result = -1;
    ASSERT_EQ(ApiCallMemberHandler(Movie(), Ref(1), &call, &result), 1);
    EXPECT_EQ(result, 0);
    const Bytes inverted = {uint8_t(255 - kMediaColour.r), uint8_t(255 - kMediaColour.g),
                            uint8_t(255 - kMediaColour.b)};
    EXPECT_EQ(Kept(1, kAMED), inverted);
    EXPECT_TRUE(Member(1)->changeFlags != 0) << "the member is marked changed";
    const std::string saved = scratch + "/inverted.dir";
    FileSpec target{};
    ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, saved.c_str()));
    ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
    Load(saved);
    EXPECT_EQ(Kept(1, kAMED), inverted);
    EXPECT_EQ(AssetMedia(Movie()->record->player, Member(1)), inverted);
}

// A property set through the asset changes what it keeps (the sample keeps
// its size with its props): the member keeps it too, is marked changed, and
// a saved copy reads back with it.
TEST_F(AnnexMembers, APropertySetThroughTheAssetIsKeptAndSaved) {
    Open(true);
    Load(AnnexMovie(true));
    Member(1)->changeFlags = 0;
    ScriptValue wider = IntegerValue(2 * kWidth);
    ASSERT_EQ(
        ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 1, InternCName("width"), reinterpret_cast<intptr_t>(&wider)),
        0);
    const Bytes record = TypeRecord("SampleMedia", Props(2 * kWidth, kHeight, kMemberColour));
    EXPECT_EQ(Record(1), record);
    EXPECT_NE(Member(1)->changeFlags, 0u) << "the member is marked changed";
    const std::string saved = scratch + "/wider.dir";
    FileSpec target{};
    ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, saved.c_str()));
    ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
    Load(saved);
    EXPECT_EQ(Record(1), record);
    // Set while the member is unloaded, the property leaves the media where
    // it is: loaded again, the asset has it.
    UnloadMember(Movie()->record->player, Member(1), 1);
    ASSERT_EQ(Member(1)->flags & kMemberLoaded, 0u);
    SnvMemberValue rect{};
    rect.word[2] = 3 * kWidth;
    rect.word[3] = kHeight;
    ASSERT_EQ(SetMemberProp(Movie(), nullptr, Ref(1), kMemberPropRect, &rect), 1);
    ScriptValue higher = IntegerValue(2 * kHeight);
    ASSERT_EQ(
        ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 1, InternCName("height"), reinterpret_cast<intptr_t>(&higher)),
        0);
    EXPECT_EQ(Record(1), TypeRecord("SampleMedia", Props(3 * kWidth, 2 * kHeight, kMemberColour)));
    ASSERT_EQ(ApiLoadMember(Movie(), Ref(1)), 1);
    EXPECT_EQ(AssetMedia(Movie()->record->player, Member(1)),
              (Bytes{uint8_t(kMediaColour.r), uint8_t(kMediaColour.g), uint8_t(kMediaColour.b)}));
    // A get changes nothing.
    Member(1)->changeFlags = 0;
    ScriptValue got = VoidValue();
    ASSERT_EQ(
        ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 0, InternCName("width"), reinterpret_cast<intptr_t>(&got)), 0);
    EXPECT_EQ(Member(1)->changeFlags, 0u);
}

// Copied, a member puts its record, media size and media as the Annex
// media format beside the member's own; pasted, with the member stream or
// from the record and that format alone, the copy has an asset of its own
// and compares equal, until its media changes. A damaged block pastes
// nothing.
TEST_F(AnnexMembers, TheClipboardCarriesTheMediaAndCopiesCompareByIt) {
    Open(true);
    Load(AnnexMovie(true));
    const Bytes media = {uint8_t(kMediaColour.r), uint8_t(kMediaColour.g), uint8_t(kMediaColour.b)};
    const Bytes record = TypeRecord("SampleMedia", Props(kWidth, kHeight, kMemberColour));
    ASSERT_EQ(ApiCopyMemberToClipboard(Movie(), nullptr, Ref(1)), 1);
    Bytes annex, memberRecord, stream;
    ASSERT_TRUE(KvlClipboardOpen());
    ASSERT_TRUE(KvlClipboardGet(kClipAnnexMedia, &annex));
    ASSERT_TRUE(KvlClipboardGet(kClipMemberRecord, &memberRecord));
    ASSERT_TRUE(KvlClipboardGet(kClipMemberStream, &stream));
    KvlClipboardClose();
    EXPECT_EQ(annex, Cat(Cat(record, {0, 0, 0, 3}), media));

    ASSERT_EQ(ApiPasteClipboardMembers(Movie(), nullptr, Ref(6)), 1);
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(6), 0), 1);
    ASSERT_NE(AnnexMemberAsset(Member(6)), nullptr);
    EXPECT_NE(AnnexMemberAsset(Member(6)), AnnexMemberAsset(Member(1)));

    auto pasteRecordAnd = [&](const Bytes &block, int32_t n) {
        KvlClipboardReset();
        EXPECT_TRUE(KvlClipboardOpen());
        EXPECT_TRUE(KvlClipboardPut(kClipMemberRecord, memberRecord.data(), memberRecord.size()));
        EXPECT_TRUE(KvlClipboardPut(kClipAnnexMedia, block.data(), block.size()));
        KvlClipboardClose();
        return ApiPasteClipboardMembers(Movie(), nullptr, Ref(n));
    };
    ASSERT_EQ(pasteRecordAnd(annex, 7), 1);
    EXPECT_EQ(Kept(7, kAMED), media);
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(7), 0), 1);
    const std::string other = scratch + "/other.smd";
    ASSERT_TRUE(WriteFileBytes(other, {7, 7, 7}));
    ASSERT_EQ(Import(7, other), 1);
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(7), 0), 0);

    struct Row {
        const char *name;
        Bytes block;
    } rows[] = {
        {"no media size", record},
        {"a media size past the end", Cat(record, {0, 0, 0, 9})},
        {"a name length past the end", Bytes{0, 0, 1, 0, 'S'}},
        {"a data length past the end", Bytes{0, 0, 0, 1, 'S', 0, 0, 0, 40, 1}},
        {"three bytes", Bytes{0, 0, 0}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pasteRecordAnd(row.block, 8), 0);
        EXPECT_EQ(Member(8), nullptr);
    }
}

// Whether two members hold the same, as the member handler answers it.
int32_t SameMedia(CastMember *a, CastMember *b, ScorePlayer *player) {
    int32_t same = -1;
    MemberMessage message = MakeMemberMessage(a, player, kMemberOpCompareMedia);
    message.arg[0] = reinterpret_cast<intptr_t>(b);
    message.arg[1] = reinterpret_cast<intptr_t>(&same);
    return CallMemberProc(&message) == 1 ? same : -1;
}

FixtureMovie CompareMovie() {
    FixtureMovie movie = AnnexMovie(false);
    const Bytes media = {uint8_t(kMediaColour.r), uint8_t(kMediaColour.g), uint8_t(kMediaColour.b)};
    FixtureMember otherColour{4, 15, "m4", TypeRecord("SampleMedia", Props(kWidth, kHeight, Rgb{1, 2, 3}))};
    otherColour.media.push_back({FixtureTag('A', 'M', 'E', 'D'), media});
    movie.members = {AnnexMember(1, "SampleMedia", media),     AnnexMember(2, "SampleMedia", media),
                     AnnexMember(3, "SampleMedia", {9, 9, 9}), otherColour,
                     AnnexMember(5, "SampleMedia", {}),        AnnexMember(6, "OtherMedia", media)};
    // Members alike but for their media share a name: the export compares names too.
    for (FixtureMember &m : movie.members) m.name = "swatch";
    return movie;
}

// With the Annex, its asset says whether two members are the same: what
// it holds decides, also where what the members keep is alike. Members of
// two types are never the same.
TEST_F(AnnexMembers, TheAssetSaysWhetherTwoMembersAreTheSame) {
    Open(true);
    Load(CompareMovie());
    ScorePlayer *player = Movie()->record->player;
    for (int32_t n = 1; n <= 5; ++n) ASSERT_EQ(ApiLoadMember(Movie(), Ref(n)), 1) << n;
    struct Row {
        int32_t a, b, same;
        const char *why;
    } rows[] = {
        {1, 2, 1, "the same record and media"},
        {1, 3, 0, "other media"},
        {1, 4, 0, "another colour"},
        {1, 5, 0, "one without media"},
        {5, 1, 0, "the other way round"},
        {1, 6, 0, "another media type"},
        {6, 1, 0, "a member without its Annex"},
        {1, 1, 1, "itself"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_EQ(SameMedia(Member(row.a), Member(row.b), player), row.same);
    }
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(2), 0), 1);
    EXPECT_EQ(AnnexAssetCompare(player, Member(1), Member(6)), 0);
    EXPECT_EQ(AnnexAssetCompare(player, Member(6), Member(6)), 0) << "no asset to ask";

    // The asset's own state, not the bytes kept: member 2 keeps what member
    // 1 keeps, but its asset now holds another width. (Set through the
    // member, the width would be kept too: the asset is set directly, as an
    // Annex changes its own state without telling.)
    SnvValue width{kValueInteger, 40};
    EXPECT_EQ(AnnexSetProp(player, AnnexMemberAsset(Member(2)), InternCName("width"), &width), SNV_OK);
    EXPECT_EQ(Record(2), Record(1));
    EXPECT_EQ(SameMedia(Member(1), Member(2), player), 0);
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(2), 0), 0);
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(3), 0), 0);
}

// Without the Annex the members compare by the record and media they keep.
TEST_F(AnnexMembers, WithoutTheAnnexMembersCompareByWhatTheyKeep) {
    Open(false);
    Load(CompareMovie());
    ScorePlayer *player = Movie()->record->player;
    for (int32_t n = 1; n <= 6; ++n) ApiLoadMember(Movie(), Ref(n));
    EXPECT_EQ(SameMedia(Member(1), Member(2), player), 1);
    EXPECT_EQ(SameMedia(Member(1), Member(3), player), 0);
    EXPECT_EQ(SameMedia(Member(1), Member(4), player), 0);
    EXPECT_EQ(SameMedia(Member(1), Member(6), player), 0);
    EXPECT_EQ(ApiMembersEqual(Movie(), Ref(1), Ref(2), 0), 1);
}

// A member's properties by name go to its asset first: what it answers is
// the answer, what it does not handle is left to the member's own table;
// an asset that does not answer `interface` is given out as itself.
TEST_F(AnnexMembers, PropertiesByNameAreTheAssets) {
    Open(true);
    Load(AnnexMovie(true));
    auto prop = [&](int32_t set, const char *name, ScriptValue *value) {
        return ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), set, InternCName(name),
                                     reinterpret_cast<intptr_t>(value));
    };
    ScriptValue v = VoidValue();
    ASSERT_EQ(prop(0, "width", &v), 0);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger));
    EXPECT_EQ(ValueInt(v), kWidth);
    v = IntegerValue(40);
    EXPECT_EQ(prop(1, "width", &v), 0);
    v = VoidValue();
    ASSERT_EQ(prop(0, "width", &v), 0);
    EXPECT_EQ(ValueInt(v), 40) << "the set reached the asset";
    v = IntegerValue(0);
    EXPECT_EQ(prop(1, "height", &v), static_cast<intptr_t>(SNV_E_BAD_ARGUMENT)) << "the asset's own refusal";
    v = VoidValue();
    EXPECT_EQ(prop(0, "colour", &v), static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE));
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueVoid));

    ASSERT_EQ(prop(0, "interface", &v), 0);
    {
        MovieContextScope scope(Movie());
        SnvUnknown *asset = nullptr;
        ASSERT_EQ(PluginValueToObjectRef(&v, &asset), SNV_OK);
        EXPECT_EQ(static_cast<void *>(asset), AnnexMemberAsset(Member(1)));
        asset->methods->release(asset);
        ReleaseAndClearValue(AnnexServiceContext(), &v);
    }

    // directToStage, which the sample does not take: not handled, and the
    // member's sprites ask for their redraws afterwards as before.
    ScorePlayer *player = Movie()->record->player;
    ASSERT_GT(player->channelCount, 0);
    player->channels[0].suppressInvalidation = 0;
    v = IntegerValue(1);
    EXPECT_EQ(prop(1, "directToStage", &v), static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE));
    EXPECT_EQ(player->channels[0].suppressInvalidation, 0u);
}

TEST_F(AnnexMembers, WithoutTheAnnexNoPropertyIsTheAssets) {
    Open(false);
    Load(AnnexMovie(true));
    ScriptValue v = VoidValue();
    EXPECT_EQ(ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 0, InternCName("width"), reinterpret_cast<intptr_t>(&v)),
              static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE));
    EXPECT_EQ(
        ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 0, InternCName("interface"), reinterpret_cast<intptr_t>(&v)),
        static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE));
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueVoid));
}

// The sample's asset takes a new size from a new rect: the member's rect
// and the size it keeps to save follow. Without the Annex a rect is not set.
TEST_F(AnnexMembers, ANewRectIsTheAssetsNewSize) {
    for (bool withAnnex : {true, false}) {
        SCOPED_TRACE(withAnnex ? "with the Annex" : "without");
        Open(withAnnex);
        Load(AnnexMovie(true));
        const Bytes before = Record(1);
        SnvMemberValue rect{};
        rect.word[0] = 0;
        rect.word[1] = 0;
        rect.word[2] = 40;
        rect.word[3] = 30;
        EXPECT_EQ(SetMemberProp(Movie(), nullptr, Ref(1), kMemberPropRect, &rect), withAnnex ? 1 : 0);
        SnvMemberValue got{};
        ASSERT_EQ(GetMemberProp(Movie(), nullptr, Ref(1), kMemberPropRect, &got), 1);
        if (withAnnex) {
            EXPECT_EQ(got.word[2] - got.word[0], 40u);
            EXPECT_EQ(got.word[3] - got.word[1], 30u);
            EXPECT_EQ(Record(1), TypeRecord("SampleMedia", Props(40, 30, kMemberColour)));
            rect.word[2] = 0; // no width: the asset refuses it, nothing changes
            EXPECT_EQ(SetMemberProp(Movie(), nullptr, Ref(1), kMemberPropRect, &rect), 0);
            EXPECT_EQ(Record(1), TypeRecord("SampleMedia", Props(40, 30, kMemberColour)));
        } else {
            EXPECT_EQ(Record(1), before);
        }
        Close();
    }
}

// snvplay's --save-as, with the Annex or without it: the copy read again
// holds the member's record and media byte for byte as they came.
TEST_F(AnnexMembers, AMovieSavedAsACopyKeepsItsMembersBytes) {
    const Bytes media = {uint8_t(kMediaColour.r), uint8_t(kMediaColour.g), uint8_t(kMediaColour.b)};
    const std::string original = scratch + "/original.dir";
    ASSERT_TRUE(WriteFixtureFile(original, FixtureMovieBytes(AnnexMovie(true))));
    for (bool withAnnex : {true, false}) {
        SCOPED_TRACE(withAnnex ? "saved with the Annex" : "saved without it");
        const std::string copy = scratch + (withAnnex ? "/with.dir" : "/without.dir");
        const std::string annexes = withAnnex ? std::string(" --annexes ") + SNV_ANNEX_DIR : std::string();
        ASSERT_EQ(RunSnvplay(original + annexes + " --save-as " + copy), 0);
        for (bool readWithAnnex : {true, false}) {
            Open(readWithAnnex);
            Load(copy);
            EXPECT_EQ(Record(1), TypeRecord("SampleMedia", Props(kWidth, kHeight, kMemberColour)));
            EXPECT_EQ(Kept(1, kAMED), media);
            EXPECT_EQ(AnnexMemberAsset(Member(1)) != nullptr, readWithAnnex);
            Close();
        }
    }
}

// A member's identifier is made when first asked for with `create`, then
// read back as it is; an all-zero one counts as none, and cleared it is gone.
TEST_F(AnnexMembers, AMembersIdentifierIsMadeOnceAndKept) {
    Open(false);
    Load(AnnexMovie(true));
    CastMember *m = Member(1);
    ASSERT_NE(m, nullptr);
    uint8_t id[16], again[16];
    std::memset(id, 0xEE, sizeof id);
    EXPECT_EQ(MemberUniqueId(m, id, false), 0);
    EXPECT_EQ(std::count(id, id + 16, 0), 16) << "none: all zero";
    ASSERT_EQ(MemberUniqueId(m, id, true), 1);
    EXPECT_LT(std::count(id, id + 16, 0), 16);
    EXPECT_EQ(id[7] >> 4, 1) << "a time-based identifier";
    ASSERT_EQ(MemberUniqueId(m, again, true), 1);
    EXPECT_EQ(CompareUniqueIds(id, again), 0) << "made once";
    EXPECT_EQ(MemberAttrLength(m, kAttrAnnexClassId), 16u);

    const uint8_t zero[16] = {};
    ASSERT_EQ(SetMemberAttr(m, kAttrAnnexClassId, zero, sizeof zero), 1);
    EXPECT_EQ(MemberUniqueId(m, again, false), 0);
    ASSERT_EQ(MemberUniqueId(m, again, true), 1);
    EXPECT_NE(CompareUniqueIds(id, again), 0) << "an all-zero one is replaced";
    ClearMemberUniqueId(m);
    EXPECT_EQ(MemberAttrLength(m, kAttrAnnexClassId), 0u);
    EXPECT_EQ(MemberUniqueId(m, again, false), 0);

    uint8_t a[16] = {}, b[16] = {};
    b[15] = 1;
    EXPECT_LT(CompareUniqueIds(a, b), 0);
    EXPECT_GT(CompareUniqueIds(b, a), 0);
    b[15] = 0;
    EXPECT_EQ(CompareUniqueIds(a, b), 0);
}

} // namespace

namespace {

// Whether an Annex member's media can be loaded now is also its Annex's to
// say: the sample's mediaReady, which a script sets to 0 for media still on
// its way. An asset that cannot be asked (no Annex, or a type that answers
// no properties) holds nothing back.
TEST_F(AnnexMembers, TheAnnexSaysWhetherItsMediaIsReady) {
    struct Case {
        const char *name;
        bool withAnnex;
        int32_t set; // -1: mediaReady is not set
        int32_t ready;
    };
    for (const Case &c :
         {Case{"ready as it is", true, -1, 1}, Case{"not yet", true, 0, 0}, Case{"ready again", true, 1, 1},
          Case{"any number but 0", true, 7, 1}, Case{"without the Annex", false, -1, 1}}) {
        SCOPED_TRACE(c.name);
        Open(c.withAnnex);
        Load(AnnexMovie(true));
        if (c.set >= 0) {
            if (c.set != 1) {
                ScriptValue v = IntegerValue(0);
                ASSERT_EQ(ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 1, InternCName("mediaReady"),
                                                reinterpret_cast<intptr_t>(&v)),
                          0);
            }
            ScriptValue v = IntegerValue(c.set);
            ASSERT_EQ(ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 1, InternCName("mediaReady"),
                                            reinterpret_cast<intptr_t>(&v)),
                      0);
        }
        CastMember *m = Member(1);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(AnnexMemberMediaReady(Movie()->record->player, m), c.ready);
        UnloadMember(Movie()->record->player, m, 1);
        ASSERT_EQ(m->flags & kMemberLoaded, 0u);
        EXPECT_EQ(EnsureMemberLoaded(Movie()->record, m), c.ready);
        {
            MovieContextScope scope(Movie());
            EXPECT_EQ(LoadMemberIfNeeded(Movie()->record->player, m), c.ready);
        }
        EXPECT_EQ((m->flags & kMemberLoaded) != 0, c.ready != 0) << "the load waits for the Annex";
        Close();
    }
    // A transition type's asset answers no properties: it is not asked.
    Open(true);
    Load(WipeMovie(100));
    CastMember *wipe = Member(2);
    ASSERT_NE(wipe, nullptr);
    EXPECT_EQ(AnnexMemberMediaReady(Movie()->record->player, wipe), 1);
}

} // namespace

namespace {

// Numbered properties an Annex member's asset answers: the asset itself
// with a reference the caller owns, the property interface, picture and
// image as the asset gives them. The sample gives no property interface,
// picture or image, so those are not answered; without the Annex none is
// (an asset that gives them: NumberedPropertiesGiveWhatTheAssetHolds).
TEST_F(AnnexMembers, NumberedPropertiesAreTheAssets) {
    struct Case {
        int32_t property;
        bool withAnnex;
        int32_t answered;
    };
    for (const Case &c :
         {Case{kMemberPropAsset, true, 1}, Case{kMemberPropAsset, false, 0}, Case{kMemberPropPropInterface, true, 0},
          Case{kMemberPropPropInterface, false, 0}, Case{kMemberPropPicture, true, 0},
          Case{kMemberPropPicture, false, 0}, Case{kMemberPropImage, true, 0}, Case{kMemberPropImage, false, 0}}) {
        SCOPED_TRACE(testing::Message() << "property " << c.property << (c.withAnnex ? " with" : " without")
                                        << " the Annex");
        Open(c.withAnnex);
        Load(AnnexMovie(true));
        SnvMemberValue got{};
        got.word[0] = 0x5A5A;
        EXPECT_EQ(GetMemberProp(Movie(), nullptr, Ref(1), c.property, &got), c.answered);
        if (c.answered != 0) {
            ASSERT_EQ(reinterpret_cast<void *>(got.word[0]), AnnexMemberAsset(Member(1)));
            // The reference is the caller's: let it go, and the member's
            // asset answers still.
            auto *asset = reinterpret_cast<SnvUnknown *>(got.word[0]);
            EXPECT_GE(asset->methods->release(asset), 1u);
            ScriptValue v = VoidValue();
            ASSERT_EQ(ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 0, InternCName("width"),
                                            reinterpret_cast<intptr_t>(&v)),
                      0);
            EXPECT_EQ(ValueInt(v), kWidth);
        }
        Close();
    }
}

} // namespace

namespace {

// The sample's type as a member stores it: its class id (first fields
// big-endian) and display name.
const Bytes kSampleClassId = {0x5C, 0x3A, 0x7E, 0x10, 0x2B, 0x4D, 0x4E, 0x6F,
                              0x90, 0x12, 0x5A, 0x4D, 0x45, 0x44, 0x49, 0x41};
const Bytes kSampleName = {'S', 'a', 'm', 'p', 'l', 'e', ' ', 'M', 'e', 'd', 'i', 'a', 0};
// A rect as stored: top, left, bottom, right, 32 bits big-endian each.
Bytes StoredRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    Bytes out;
    for (int32_t v : {top, left, bottom, right})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> shift));
    return out;
}
Bytes Field(CastMember *m, int32_t field) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(m, field, &n);
    return p != nullptr ? Bytes(p, p + n) : Bytes{};
}

// A member made with its Annex names its type by class id and display name
// and stores its default rect. Saved and read back without the Annex, it
// keeps all three byte for byte, takes its size from the stored rect and is
// reported by its display name; saved again so, it is unchanged.
TEST_F(AnnexMembers, AMemberStoresItsTypeAndRectForWhenItsAnnexIsMissing) {
    Open(true);
    Load(AnnexMovie(true));
    ASSERT_EQ(ApiCreateMember(Movie(), nullptr, Ref(5), InternCName("SampleMedia"), nullptr, 0, nullptr, 0, 0), 1);
    SnvMemberValue wide{};
    wide.word[2] = 40;
    wide.word[3] = 30;
    ASSERT_EQ(SetMemberProp(Movie(), nullptr, Ref(5), kMemberPropRect, &wide), 1);
    EXPECT_EQ(Field(Member(5), kAttrAnnexTypeClass), kSampleClassId);
    EXPECT_EQ(Field(Member(5), kAttrAnnexTypeName), kSampleName);
    EXPECT_EQ(Field(Member(5), kAttrAnnexRect), StoredRect(0, 0, 40, 30));
    SnvMemberValue id{};
    ASSERT_EQ(GetMemberProp(Movie(), nullptr, Ref(5), kMemberPropClassId, &id), 1);
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t *>(id.word), reinterpret_cast<const uint8_t *>(id.word) + 16),
              kSampleClassId);
    // The identifier of field 15 is another thing.
    uint8_t unique[16] = {};
    ASSERT_EQ(MemberUniqueId(Member(5), unique, true), 1);
    EXPECT_NE(Bytes(unique, unique + 16), kSampleClassId);

    std::string path = scratch + "/with.dir";
    for (const char *step : {"saved with the Annex", "saved again without it"}) {
        SCOPED_TRACE(step);
        FileSpec target{};
        ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, path.c_str()));
        ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
        Close();
        Open(false);
        g_alerts.clear();
        Load(path);
        ASSERT_NE(Member(5), nullptr);
        EXPECT_EQ(AnnexMemberAsset(Member(5)), nullptr);
        EXPECT_EQ(Field(Member(5), kAttrAnnexTypeClass), kSampleClassId);
        EXPECT_EQ(Field(Member(5), kAttrAnnexTypeName), kSampleName);
        EXPECT_EQ(Field(Member(5), kAttrAnnexRect), StoredRect(0, 0, 40, 30));
        const SnvRect r = AnnexMemberRect(Member(5));
        EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}), (std::vector<int32_t>{0, 0, 40, 30}));
        EXPECT_EQ(Count(g_alerts, "Sample Media"), 1u) << "named as its Annex names it";
        path = scratch + "/without.dir";
    }
}

// The rect of a member whose asset gives none and that stored none: 32 by
// 32 about the member's origin.
const std::vector<int32_t> kDefaultRect = {-16, -16, 16, 16};

// A member's rect property is its rect moved to the origin and its
// registration point the negated left and top of the rect, so that a
// sprite's loc is the member's origin.
void ExpectRectAndRegPoint(EngineMovie *movie, uint32_t ref, const std::vector<int32_t> &rect) {
    SnvMemberValue size{}, reg{};
    ASSERT_EQ(GetMemberProp(movie, nullptr, ref, kMemberPropRect, &size), 1);
    EXPECT_EQ((std::vector<intptr_t>{static_cast<intptr_t>(size.word[0]), static_cast<intptr_t>(size.word[1]),
                                     static_cast<intptr_t>(size.word[2]), static_cast<intptr_t>(size.word[3])}),
              (std::vector<intptr_t>{0, 0, rect[2] - rect[0], rect[3] - rect[1]}));
    ASSERT_EQ(GetMemberProp(movie, nullptr, ref, kMemberPropRegPoint, &reg), 1);
    EXPECT_EQ((std::vector<intptr_t>{static_cast<intptr_t>(reg.word[0]), static_cast<intptr_t>(reg.word[1])}),
              (std::vector<intptr_t>{-rect[0], -rect[1]}));
}

// Stored fields come from files: each is checked, and one of the wrong
// size or form is not taken.
TEST_F(AnnexMembers, StoredTypeAndRectFieldsAreChecked) {
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, Bytes>> fields;
        std::vector<int32_t> rect; // left, top, right, bottom
        const char *reportedAs;
        int32_t classIdAnswered;
    };
    const Bytes rect = StoredRect(-3, -4, 50, 60);
    const Bytes longName(80, 'x');
    const Bytes unterminated = {'L', 'o', 's', 't'};
    const std::vector<Case> cases = {
        {"none stored", {}, kDefaultRect, "(NoSuchMedia)", 0},
        {"all stored", {{9, kSampleClassId}, {10, {'L', 'o', 's', 't', 0}}, {12, rect}}, {-3, -4, 50, 60}, "Lost", 1},
        {"a rect too short", {{12, Bytes(rect.begin(), rect.end() - 1)}}, kDefaultRect, "(NoSuchMedia)", 0},
        {"a rect too long", {{12, Cat(rect, Bytes{0})}}, kDefaultRect, "(NoSuchMedia)", 0},
        {"a class id too short",
         {{9, Bytes(kSampleClassId.begin(), kSampleClassId.end() - 1)}},
         kDefaultRect,
         "(NoSuchMedia)",
         0},
        {"a class id too long", {{9, Cat(kSampleClassId, Bytes{0})}}, kDefaultRect, "(NoSuchMedia)", 0},
        {"a name with no end", {{10, unterminated}}, kDefaultRect, "(NoSuchMedia)", 0},
        {"a name too long", {{10, Cat(longName, Bytes{0})}}, kDefaultRect, "(NoSuchMedia)", 0},
        {"an empty name", {{10, Bytes{0}}}, kDefaultRect, "(NoSuchMedia)", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FixtureMovie movie = AnnexMovie(true, "NoSuchMedia");
        movie.members[0].fields = c.fields;
        Open(false);
        g_alerts.clear();
        Load(movie);
        ASSERT_NE(Member(1), nullptr);
        const SnvRect r = AnnexMemberRect(Member(1));
        EXPECT_EQ((std::vector<int32_t>{r.left, r.top, r.right, r.bottom}), c.rect);
        ExpectRectAndRegPoint(Movie(), Ref(1), c.rect);
        ASSERT_EQ(g_alerts.size(), 1u);
        EXPECT_NE(g_alerts[0].find(c.reportedAs), std::string::npos) << g_alerts[0];
        SnvMemberValue id{};
        EXPECT_EQ(GetMemberProp(Movie(), nullptr, Ref(1), kMemberPropClassId, &id), c.classIdAnswered);
        for (const auto &[field, bytes] : c.fields) EXPECT_EQ(Field(Member(1), field), bytes) << "kept as it came";
        Close();
    }
}

// With its Annex, a member read from a file names its type as the registry
// does where it stored no class id, or a short one; a name it stored stays.
TEST_F(AnnexMembers, AMemberReadWithItsAnnexNamesItsType) {
    struct Case {
        const char *name;
        std::vector<std::pair<int32_t, Bytes>> fields;
        Bytes classId, typeName;
    };
    const Bytes other = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const Bytes given = {'G', 'i', 'v', 'e', 'n', 0};
    for (const Case &c :
         {Case{"none stored", {}, kSampleClassId, kSampleName},
          Case{"a short class id", {{9, Bytes(other.begin(), other.end() - 2)}}, kSampleClassId, kSampleName},
          Case{"its own", {{9, other}, {10, given}}, other, given}}) {
        SCOPED_TRACE(c.name);
        FixtureMovie movie = AnnexMovie(true);
        movie.members[0].fields = c.fields;
        Open(true);
        Load(movie);
        ASSERT_NE(AnnexMemberAsset(Member(1)), nullptr);
        EXPECT_EQ(Field(Member(1), kAttrAnnexTypeClass), c.classId);
        EXPECT_EQ(Field(Member(1), kAttrAnnexTypeName), c.typeName);
        EXPECT_EQ(Field(Member(1), kAttrAnnexRect), StoredRect(0, 0, kWidth, kHeight));
        ExpectRectAndRegPoint(Movie(), Ref(1), {0, 0, kWidth, kHeight});
        Close();
    }
}

// The member properties an asset answers from what it holds, with the
// Kept Values fixture, whose asset keeps the picture and image it is given,
// offers a property interface (its `answer` is 42) and a rect off the
// member's origin. The picture comes as a handle of its own, the caller's,
// at every ask; the image as its pixels, which the member holds; the
// property interface with a reference the caller lets go. A value of
// another kind is no picture or image, and none is answered.
TEST_F(AnnexMembers, NumberedPropertiesGiveWhatTheAssetHolds) {
    OpenIn(SNV_ANNEX_MEDIA_FIXTURE_DIR);
    Load(AnnexMovie(false, "KeptValues"));
    ASSERT_NE(AnnexMemberAsset(Member(1)), nullptr);
    ValueContext *ctx = AnnexServiceContext();
    auto give = [&](const char *name, ScriptValue value) {
        return ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 1, InternCName(name),
                                     reinterpret_cast<intptr_t>(&value));
    };
    auto ask = [&](int32_t property, SnvMemberValue *got) {
        *got = SnvMemberValue{};
        return GetMemberProp(Movie(), nullptr, Ref(1), property, got);
    };
    ExpectRectAndRegPoint(Movie(), Ref(1), {-8, -4, 24, 12});

    SnvMemberValue got{};
    EXPECT_EQ(ask(kMemberPropPicture, &got), 0) << "none given yet";
    EXPECT_EQ(ask(kMemberPropImage, &got), 0) << "none given yet";

    const Bytes pictureBytes = {'p', 'i', 'c', 't', 0, 1, 2, 3};
    KvlHandle picture = KvlNewHandle(pictureBytes.size());
    ASSERT_NE(picture, nullptr);
    std::memcpy(KvlHandleData(picture), pictureBytes.data(), pictureBytes.size());
    ScriptValue pictureValue = MakeValue(kValuePicture, reinterpret_cast<uintptr_t>(picture));
    ASSERT_EQ(give("picture", pictureValue), 0);
    for (int n = 1; n <= 2; ++n) {
        SCOPED_TRACE(testing::Message() << "ask " << n);
        ASSERT_EQ(ask(kMemberPropPicture, &got), 1);
        auto h = reinterpret_cast<KvlHandle>(got.word[0]);
        ASSERT_NE(h, nullptr);
        EXPECT_NE(h, picture);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        EXPECT_EQ(Bytes(p, p + KvlGetHandleSize(h)), pictureBytes);
        KvlDisposeHandle(h);
    }
    ReleaseAndClearValue(ctx, &pictureValue);

    ScriptValue imageValue = VoidValue();
    ASSERT_EQ(NewImageObject(ctx, KvlImageNew(5, 3, 32), 0, nullptr, &imageValue), 1);
    ASSERT_EQ(give("image", imageValue), 0);
    ReleaseAndClearValue(ctx, &imageValue);
    ASSERT_EQ(ask(kMemberPropImage, &got), 1);
    const auto *pixels = reinterpret_cast<const KvlImage *>(got.word[0]);
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(pixels->width, 5);
    EXPECT_EQ(pixels->height, 3);
    EXPECT_EQ(pixels->depth, 32);

    ASSERT_EQ(ask(kMemberPropPropInterface, &got), 1);
    auto *props = reinterpret_cast<SnvUnknown *>(got.word[0]);
    ASSERT_NE(props, nullptr);
    EXPECT_NE(static_cast<void *>(props), AnnexMemberAsset(Member(1))) << "its own object, not the asset";
    {
        // Called as the engine calls it, in the movie's context.
        MovieContextScope scope(Movie());
        const auto *m = reinterpret_cast<const SnvPropertyReferenceMethods *>(props->methods);
        SnvValue me{}, answer{};
        ASSERT_EQ(m->getProp(props, &me, InternCName("answer"), 0, nullptr, &answer), SNV_OK);
        EXPECT_EQ(ValueInt(*reinterpret_cast<ScriptValue *>(&answer)), 42);
    }
    EXPECT_EQ(props->methods->release(props), 0u) << "the caller held the one reference";

    // Values of another kind.
    ASSERT_EQ(give("picture", IntegerValue(7)), 0);
    ASSERT_EQ(give("image", IntegerValue(7)), 0);
    EXPECT_EQ(ask(kMemberPropPicture, &got), 0);
    EXPECT_EQ(ask(kMemberPropImage, &got), 0);
}

// A known rect stays until the member is unloaded; then its asset is asked
// again, and what it says is stored.
TEST_F(AnnexMembers, AnUnloadedMemberAsksItsAssetForItsRectAgain) {
    Open(true);
    Load(AnnexMovie(true));
    ScriptValue wider = IntegerValue(2 * kWidth);
    ASSERT_EQ(
        ApiMemberPropBySymbol(Movie(), nullptr, Ref(1), 1, InternCName("width"), reinterpret_cast<intptr_t>(&wider)),
        0);
    ExpectRectAndRegPoint(Movie(), Ref(1), {0, 0, kWidth, kHeight});
    UnloadMember(Movie()->record->player, Member(1), 1);
    ASSERT_EQ(Member(1)->flags & kMemberLoaded, 0u);
    ExpectRectAndRegPoint(Movie(), Ref(1), {0, 0, 2 * kWidth, kHeight});
    EXPECT_EQ(Field(Member(1), kAttrAnnexRect), StoredRect(0, 0, 2 * kWidth, kHeight));
}

} // namespace

namespace {

// What an unloaded Annex member would take loaded counts its asset's
// memory besides what the member keeps (as any kept member counts it);
// without the Annex only what it keeps. In memory, a loaded member counts
// the same way, an unloaded one only what every member holds.
TEST_F(AnnexMembers, TheLoadedSizeCountsTheAssetsMemory) {
    for (bool withAnnex : {false, true}) {
        SCOPED_TRACE(withAnnex ? "with the Annex" : "without");
        Open(withAnnex);
        Load(AnnexMovie(true));
        CastMember *m = Member(1);
        ASSERT_NE(m, nullptr);
        uint32_t assetSize = 0;
        if (withAnnex) {
            ASSERT_EQ(AnnexAssetGetMemorySize(Movie()->record->player, AnnexMemberAsset(m), &assetSize), SNV_OK);
            ASSERT_GT(assetSize, 0u);
        }
        // What the member keeps as any kept member counts it, for an operation.
        auto keptSize = [m](int32_t op) {
            int64_t kept = 0;
            MemberMessage message = MakeMemberMessage(m, nullptr, op);
            message.arg[0] = reinterpret_cast<intptr_t>(&kept);
            EXPECT_EQ(OpaqueMemberProc(&message), 1);
            return kept;
        };
        // Loaded, its size in memory counts its asset too.
        ASSERT_NE(m->flags & kMemberLoaded, 0u);
        EXPECT_EQ(MemberMemorySize(m), keptSize(kMemberOpMemoryNow) + static_cast<int64_t>(assetSize));
        UnloadMember(Movie()->record->player, m, 1);
        const int64_t kept = keptSize(kMemberOpMemoryLoaded);
        ASSERT_GT(kept, 0);
        EXPECT_EQ(MemberLoadedSize(m), kept + static_cast<int64_t>(assetSize));
        // Unloaded, it holds what every member holds, and no more.
        int64_t plain = 0;
        MemberMessage message = MakeMemberMessage(m, nullptr, kMemberOpMemoryNow);
        message.arg[0] = reinterpret_cast<intptr_t>(&plain);
        ASSERT_EQ(DefaultMemberProc(&message), 1);
        EXPECT_EQ(MemberMemorySize(m), plain);
        Close();
    }
}

} // namespace

namespace {

// A linked Annex member's files are of the kind its type registered: the
// sample's media type reads "Sample Media File"s; its transition type
// registers none, and without the Annex no type is registered.
TEST_F(AnnexMembers, AMembersFileKindIsItsTypesRegistration) {
    struct Case {
        const char *name;
        bool withAnnex;
        int32_t member;
        const char *kind; // null: no registration
    };
    for (const Case &c : {Case{"media type", true, 1, "Sample Media File"}, Case{"transition type", true, 2, nullptr},
                          Case{"without the Annex", false, 1, nullptr}}) {
        SCOPED_TRACE(c.name);
        Open(c.withAnnex);
        Load(WipeMovie(100));
        ASSERT_NE(Member(c.member), nullptr);
        int32_t handle = 0x5A5A;
        ASSERT_EQ(SendMemberOp(Member(c.member), Movie()->record->player, kMemberOpLinkedFileKind,
                               reinterpret_cast<intptr_t>(&handle)),
                  1);
        if (c.kind == nullptr) {
            EXPECT_EQ(handle, -1);
        } else {
            ASSERT_GE(handle, 0);
            ASSERT_NE(FileTypeName(handle), nullptr);
            EXPECT_STREQ(FileTypeName(handle), c.kind);
        }
        Close();
    }
}

// ---- the older member kinds whose media Annex types took over -------------------------

// The Annex of the older kinds' types (the sample's code built a second
// time) lies in the media fixtures' folder, beside which the sample's is
// the session's first.

// A video member's 12-byte record: its rect (top, left, bottom, right) and flags.
Bytes VideoRecord(uint32_t flags) {
    Bytes b = {0, 0, 0, 0, 0, 120, 0, 160};
    PutBe32(b, flags);
    return b;
}

// A rich text member's 34-byte record: the text rect 0, 0, 40, 200 and a
// second rect, anti-alias 1, box kind 1 (scroll), scrollTop 5, threshold 14,
// box height 30, black on white.
Bytes RichTextRecord() {
    Bytes b = {0, 0, 0, 0, 0,  40, 0,  200, 0, 0, 0, 0,    0,    40,   0,    200,  1,
               1, 0, 5, 0, 14, 0,  30, 0,   0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return b;
}

// Its three chunks: styled text of `styledBytes` bytes, the plain text, and
// an empty rendered image (width, height and depth 0, 0, 1).
FixtureMember RichTextMember(uint16_t number, size_t styledBytes) {
    FixtureMember m{number, 12, "m" + std::to_string(number), RichTextRecord()};
    Bytes styled(styledBytes);
    for (size_t i = 0; i < styled.size(); ++i) styled[i] = static_cast<uint8_t>(i * 7 + number);
    m.media = {{FixtureTag('R', 'T', 'E', '0'), styled},
               {FixtureTag('R', 'T', 'E', '1'), {'h', 'e', 'l', 'l', 'o'}},
               {FixtureTag('R', 'T', 'E', '2'), {0, 0, 0, 0, 0, 1}}};
    return m;
}

// center, not crop, sound, not loop, directToStage, no controller, paused at
// start, video on, preload, and a fixed frame rate of 15 (bits 11 and 13,
// the rate in the top byte).
constexpr uint32_t kVideoFlags = 0x0F000000u | 0x2000 | 0x800 | 0x400 | 0x100 | 0x20 | 0x8 | 0x1;
constexpr size_t kLargeStyledText = 600, kSmallStyledText = 10;

// Members 1 and 2 video of a ".mov" and an ".AVI" file, 3 and 4 rich text
// with much and little styled text, 5 a stored member of the sample's
// "text" type (whose members load with their cast) and 6 one of
// "SampleMedia" (whose do not).
FixtureMovie OlderKindsMovie(const std::string &folder) {
    FixtureMovie movie = AnnexMovie(false);
    FixtureMember mov{1, 10, "m1", VideoRecord(kVideoFlags), 1};
    mov.linkedPath = folder + "/clip.mov";
    FixtureMember avi{2, 10, "m2", VideoRecord(0), 1};
    avi.linkedPath = folder + "/clip.AVI";
    FixtureMember text{5, 15, "m5", TypeRecord("text", Props(kWidth, kHeight, kMemberColour))};
    text.media = {{FixtureTag('A', 'M', 'E', 'D'), {1, 2, 3, 4, 5}}};
    movie.members = {mov,
                     avi,
                     RichTextMember(3, kLargeStyledText),
                     RichTextMember(4, kSmallStyledText),
                     text,
                     AnnexMember(6, "SampleMedia", {7, 8, 9})};
    movie.sprites = {};
    return movie;
}

// A property of a member by name, as its type answers it (void when it does not).
ScriptValue PropertyOf(ScorePlayer *player, CastMember *m, const char *name) {
    ScriptValue value = VoidValue();
    intptr_t result = static_cast<intptr_t>(SNV_E_PROPERTY_NOT_HERE);
    MemberMessage msg = MakeMemberMessage(m, player, kMemberOpPropertyBySymbol);
    msg.arg[1] = InternCName(name);
    msg.arg[2] = reinterpret_cast<intptr_t>(&value);
    msg.arg[3] = reinterpret_cast<intptr_t>(&result);
    CallMemberProc(&msg);
    return result == SNV_OK ? value : VoidValue();
}

std::string LinkedName(CastMember *m) {
    FileSpec spec{};
    if (m == nullptr || !IsMemberLinked(m) || !GetMemberLinkedFile(nullptr, m, &spec, 0)) return "";
    const char *name = KvlFileSpecName(&spec);
    return name != nullptr ? name : "";
}

// With the Annex, the ".mov" video and both rich text members become
// members of its types, with their names, their chunks' owner and their
// old settings as properties; the ".AVI" video stays. The stored "text"
// member's media were loaded with its cast, the "SampleMedia" member's
// were not.
TEST_F(AnnexMembers, OlderKindsBecomeMembersOfTheTypesAnAnnexSupplies) {
    const FixtureMovie movie = OlderKindsMovie(scratch);
    Open(false);
    Load(movie);
    int32_t owners[7] = {};
    for (int32_t n = 1; n <= 6; ++n) owners[n] = Member(n) != nullptr ? Member(n)->ownerId : -1;
    Close();
    g_alerts.clear(); // the missing types of the load without the Annex

    OpenIn(SNV_ANNEX_DIR, SNV_ANNEX_MEDIA_FIXTURE_DIR);
    Load(movie);
    ASSERT_TRUE(g_alerts.empty()) << g_alerts.front();
    EXPECT_TRUE(MemberMediaLoaded(Member(5))) << "a text member loads with its cast";
    EXPECT_FALSE(MemberMediaLoaded(Member(6))) << "a SampleMedia member waits for its first use";
    ScorePlayer *player = Movie()->record->player;
    struct Expect {
        int32_t number;
        int32_t type;
        const char *annexType; // null: not an Annex member
    };
    for (const Expect &e : {Expect{1, kMemberTypeAnnex, "quickTimeMedia"}, Expect{2, kMemberTypeVideo, nullptr},
                            Expect{3, kMemberTypeAnnex, "text"}, Expect{4, kMemberTypeAnnex, "text"},
                            Expect{5, kMemberTypeAnnex, "text"}}) {
        SCOPED_TRACE(e.number);
        CastMember *m = Member(e.number);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->type, e.type);
        EXPECT_EQ(m->ownerId, owners[e.number]);
        char name[32] = {};
        GetMemberName(m, name, sizeof name);
        EXPECT_EQ(std::string(name), "m" + std::to_string(e.number));
        if (e.annexType != nullptr) {
            EXPECT_EQ(AnnexMemberMediaType(m), InternCName(e.annexType));
            EXPECT_NE(AnnexMemberAsset(m), nullptr);
        }
    }
    EXPECT_EQ(LinkedName(Member(1)), "clip.mov");
    EXPECT_EQ(LinkedName(Member(2)), "clip.AVI");
    struct Prop {
        int32_t member;
        const char *name;
        ScriptValue value;
    };
    for (const Prop &p : {Prop{1, "center", IntegerValue(1)},
                          Prop{1, "crop", IntegerValue(1)},
                          Prop{1, "sound", IntegerValue(1)},
                          Prop{1, "loop", IntegerValue(0)},
                          Prop{1, "directToStage", IntegerValue(1)},
                          Prop{1, "controller", IntegerValue(0)},
                          Prop{1, "pausedAtStart", IntegerValue(1)},
                          Prop{1, "preload", IntegerValue(1)},
                          Prop{1, "video", IntegerValue(1)},
                          Prop{1, "frameRate", IntegerValue(15)},
                          Prop{3, "boxType", SymbolValue(InternCName("scroll"))},
                          Prop{3, "width", IntegerValue(200)},
                          Prop{3, "height", IntegerValue(30)},
                          Prop{3, "antialias", IntegerValue(1)},
                          Prop{3, "antiAliasThreshold", IntegerValue(14)},
                          Prop{3, "scrollTop", IntegerValue(5)},
                          Prop{3, "directToStage", IntegerValue(0)},
                          Prop{3, "editable", IntegerValue(0)},
                          Prop{3, "autoTab", IntegerValue(0)},
                          Prop{4, "boxType", SymbolValue(InternCName("scroll"))}}) {
        SCOPED_TRACE(std::to_string(p.member) + " " + p.name);
        const ScriptValue got = PropertyOf(player, Member(p.member), p.name);
        EXPECT_EQ(got.type, p.value.type);
        EXPECT_EQ(got.data, p.value.data);
    }
    // Much styled text is the new member's media; a little is none.
    ASSERT_EQ(Member(3)->type, kMemberTypeAnnex);
    ASSERT_EQ(Member(4)->type, kMemberTypeAnnex);
    Bytes styled = movie.members[2].media[0].body;
    EXPECT_EQ(Kept(3, kAMED), styled);
    EXPECT_EQ(Kept(4, kAMED), Bytes{});
}

// Saved with the Annex, the new members read back as they were made, the
// properties with them, and a text member made from rich text now loads
// with its cast.
TEST_F(AnnexMembers, ConvertedMembersAreSavedAsMembersOfTheirTypes) {
    OpenIn(SNV_ANNEX_DIR, SNV_ANNEX_MEDIA_FIXTURE_DIR);
    Load(OlderKindsMovie(scratch));
    const std::string saved = scratch + "/converted.dir";
    FileSpec target{};
    ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, saved.c_str()));
    ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
    Close();
    OpenIn(SNV_ANNEX_DIR, SNV_ANNEX_MEDIA_FIXTURE_DIR);
    Load(saved);
    ASSERT_EQ(Member(3)->type, kMemberTypeAnnex);
    EXPECT_TRUE(MemberMediaLoaded(Member(3)));
    ScorePlayer *player = Movie()->record->player;
    EXPECT_EQ(AnnexMemberMediaType(Member(1)), InternCName("quickTimeMedia"));
    EXPECT_EQ(LinkedName(Member(1)), "clip.mov");
    EXPECT_EQ(PropertyOf(player, Member(1), "frameRate").data, IntegerValue(15).data);
    const ScriptValue box = PropertyOf(player, Member(3), "boxType");
    EXPECT_EQ(box.type, static_cast<uint32_t>(kValueSymbol));
    EXPECT_EQ(box.data, SymbolValue(InternCName("scroll")).data);
    EXPECT_EQ(Kept(3, kAMED), OlderKindsMovie(scratch).members[2].media[0].body);
}

// Without the Annex, or in a safe player's session (the sample marks no
// type safe for it), nothing changes: the members keep their kinds, no
// Annex member is loaded ahead, and a save writes every member's record and
// chunks back byte for byte.
TEST_F(AnnexMembers, WithoutTheTypesOlderKindsStayAndSaveAsTheyCame) {
    const FixtureMovie movie = OlderKindsMovie(scratch);
    for (bool safe : {false, true}) {
        SCOPED_TRACE(safe ? "a safe player with the Annex" : "without the Annex");
        if (safe) OpenIn(SNV_ANNEX_DIR, SNV_ANNEX_MEDIA_FIXTURE_DIR);
        else Open(false);
        session.word[PS_SAFE_PLAYER] = safe ? 1 : 0;
        Load(movie);
        const int32_t types[] = {0, 10, 10, 12, 12, 15, 15};
        for (int32_t n = 1; n <= 6; ++n) {
            ASSERT_NE(Member(n), nullptr) << n;
            EXPECT_EQ(Member(n)->type, types[n]) << n;
        }
        EXPECT_FALSE(MemberMediaLoaded(Member(5)));
        const std::string saved = scratch + (safe ? "/safe.dir" : "/without.dir");
        FileSpec target{};
        ASSERT_TRUE(SnvFileSpecFromPath(&target, SNV_LOCATION_LOCAL, saved.c_str()));
        ASSERT_EQ(ApiSaveMovie(Movie(), &target, 0, 0), 1);
        const Bytes file = ReadFileBytes(saved);
        for (const FixtureChunkData &c : FixtureMovieChunks(movie)) {
            if (c.tag != FixtureTag('C', 'A', 'S', 't') && c.tag != FixtureTag('R', 'T', 'E', '0') &&
                c.tag != FixtureTag('R', 'T', 'E', '1') && c.tag != FixtureTag('A', 'M', 'E', 'D'))
                continue;
            EXPECT_TRUE(Contains(file, c.body)) << "chunk " << c.index << " of " << c.body.size() << " bytes";
        }
        Close();
    }
}

} // namespace
