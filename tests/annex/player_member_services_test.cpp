// The player services an Annex calls on a movie's chunks, members and
// files: a stream over one chunk, a member's stored record written to the
// Annex's stream, a sound member as a sound block and as a stream of its
// samples (which outlives the member's own media), and a movie file's
// description read without playing it; with the refusals of each.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/font_lookup.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"
#include "chunkfile/container.h"
#include "chunkfile/movie_chunks.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"

#include "platform/clipboard_sound.h"
#include "platform/filespec.h"
#include "platform/sound.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "tests/annex/annex_fixture.h"

namespace {

// Reads the method table from the object's first word. M has to be the table type of the interface
// the object was got through, since nothing checks it.
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
void Release(void *object) {
    if (object != nullptr) Of<SnvUnknownMethods>(object)->release(object);
}

// The process id keeps test runs going on side by side from using the same file. Within one
// process the names differ only by what.
std::string TempName(const char *what) {
    return "/tmp/snv-player-member-" + std::string(what) + "-" + std::to_string(getpid());
}

// Reads the whole of a stream opened for reading.
std::vector<uint8_t> ReadAll(void *stream) {
    const auto *s = Of<SnvStreamMethods>(stream);
    std::vector<uint8_t> bytes;
    // A stream that does not open gives an empty vector, which then fails the comparison with the
    // expected bytes.
    if (s->open(stream, SNV_STREAM_READ, 0) != SNV_OK) return bytes;
    uint8_t buffer[64];
    // A read past the end may answer the end of the data with what it got.
    for (;;) {
        uint32_t got = 0;
        const SnvResult r = s->read(stream, buffer, sizeof buffer, &got);
        // The bytes are taken before the answer is looked at, since the last read may bring both
        // data and an end. A count larger than the buffer is taken as 0, so the copy cannot run
        // past its 64 bytes.
        bytes.insert(bytes.end(), buffer, buffer + (got <= sizeof buffer ? got : 0));
        // An SNV_OK with no bytes also ends the loop, which would otherwise go on for ever.
        if (r != SNV_OK || got == 0) break;
    }
    // Only closes the stream; the reference stays with the caller, who releases it.
    s->close(stream);
    return bytes;
}

// Carries a player, a session, a movie instance and the two objects an Annex would use: the movie
// object and the player services. Open has to come first. Load is optional and puts a movie file
// written on the spot into the instance.
class PlayerMemberServices : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    void *movieObject = nullptr;
    Iface<SnvPlayerServicesMethods> services;
    const SnvPlayerServicesMethods *m = nullptr;
    // Paths that TearDown removes. A test that writes a file without File has to add its path
    // itself.
    std::vector<std::string> files;

    // The flags go to the session; two tests use them to open a safe player. An assertion that
    // fails here only leaves Open, so the tests ask for HasFatalFailure afterwards.
    void Open(uint32_t flags = 0) {
        HostRecord host{};
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, flags), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ASSERT_NE(movie, nullptr);
        ASSERT_EQ(NewMovieObject(ScorePlayerOfMovie(movie), &movieObject), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_PLAYER_SERVICES, &services), SNV_OK);
        // Kept for short calls. It is good only while services.self holds the object.
        m = services.m();
    }
    void Load(const FixtureMovie &fm) {
        const std::string path = TempName("movie") + ".dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fm)));
        FileSpec spec;
        ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
        int32_t code = 0;
        char text[256];
        ASSERT_EQ(MovieInstanceLoad(&instance, &spec, 0, &code, text, sizeof text, 0, 0), 1);
        // The name can go once the movie is loaded. On POSIX systems a file that is still open
        // stays readable after its name is removed, so later reads of its chunks are not
        // disturbed.
        unlink(path.c_str());
    }
    std::string File(const char *what, const std::vector<uint8_t> &bytes) {
        // The path is recorded and returned even if the file could not be made; the test then
        // fails through the EXPECT, as ASSERT cannot leave a function with a result.
        const std::string path = TempName(what);
        FILE *f = std::fopen(path.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f != nullptr) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        files.push_back(path);
        return path;
    }
    void TearDown() override {
        // The objects go first, because they stand for the movie and the player. Then come the
        // instance, the session and the player, in the reverse order of Open.
        Release(services.self);
        services.self = nullptr;
        Release(movieObject);
        // Open may have stopped before there was a movie or an open session, so both are checked
        // before they are closed.
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
        for (const std::string &f : files) unlink(f.c_str());
    }
};

// ---- a chunk as a stream -----------------------------------------------------------------

TEST_F(PlayerMemberServices, AChunkStreamReadsTheChunkItNames) {
    Open();
    if (HasFatalFailure()) return;
    FixtureMovie fm;
    FixtureMember stored{1, 15, "Stored", {0, 0, 0, 4, 'N', 'o', 'n', 'e', 0, 0, 0, 0}};
    // The one chunk the test looks for, with five bytes that appear nowhere else in the member.
    stored.media.push_back({FixtureTag('A', 'M', 'E', 'D'), {7, 8, 9, 10, 11}});
    fm.members = {stored};
    Load(fm);
    if (HasFatalFailure()) return;
    // The cast first, then the member, both counted from 1.
    const int32_t pair[2] = {1, 1};
    void *file = nullptr;
    // The first number selects what is asked for. As used here, 27 gives the file, 25 the tags of
    // the member's chunks and 26 their indexes in the file.
    ASSERT_EQ(m->chunkInfo(services.self, 27, movieObject, nullptr, pair, &file, sizeof file), SNV_OK);
    uint32_t tags[4] = {}, indices[4] = {};
    ASSERT_EQ(m->chunkInfo(services.self, 25, movieObject, nullptr, pair, tags, sizeof tags), SNV_OK);
    ASSERT_EQ(m->chunkInfo(services.self, 26, movieObject, nullptr, pair, indices, sizeof indices), SNV_OK);
    // Tags and indexes are two lists in the same order, so the position of the tag also picks the
    // index. The lists start as zeros, so an unused place does not match.
    int at = 0;
    while (at < 4 && tags[at] != FixtureTag('A', 'M', 'E', 'D')) ++at;
    ASSERT_LT(at, 4) << "the member's media chunk is listed";

    // The caller lends the memory the stream object lives in, so it has to stay in place until the
    // stream is released.
    SnvChunkStreamStorage storage;
    void *stream = nullptr;
    uint32_t tag = 0, size = 0;
    ASSERT_EQ(m->chunkStream(services.self, file, static_cast<int32_t>(indices[at]), &storage, &stream, &tag, &size),
              SNV_OK);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(tag, FixtureTag('A', 'M', 'E', 'D'));
    EXPECT_EQ(size, 5u);
    // The stream covers the five bytes of the chunk's content; its tag and size come through the
    // outs and are not part of the data.
    EXPECT_EQ(ReadAll(stream), (std::vector<uint8_t>{7, 8, 9, 10, 11}));
    Release(stream);

    // Refusals leave every out cleared.
    struct Case {
        const char *name;
        void *file;
        int32_t index;
        void *storage;
        SnvResult answer;
    } cases[] = {
        {"NoFile", nullptr, static_cast<int32_t>(indices[at]), &storage, SNV_E_BAD_ARGUMENT},
        {"NoStorage", file, static_cast<int32_t>(indices[at]), nullptr, SNV_E_BAD_ARGUMENT},
        {"StorageOffItsAlignment", file, static_cast<int32_t>(indices[at]), storage.bytes + 1, SNV_E_BAD_ARGUMENT},
        {"NegativeIndex", file, -1, &storage, SNV_E_CHUNK_INDEX},
        {"IndexPastTheMap", file, 1 << 20, &storage, SNV_E_CHUNK_INDEX},
    };
    // One byte past the start breaks the storage's alignment, and 1 << 20 is index 1048576, far
    // beyond the chunks of so small a file. The outs start non-zero, so the zeros expected below
    // have to come from the call.
    for (const Case &c : cases) {
        void *out = reinterpret_cast<void *>(1);
        uint32_t t = 1, n = 1;
        EXPECT_EQ(m->chunkStream(services.self, c.file, c.index, c.storage, &out, &t, &n), c.answer) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(t, 0u) << c.name;
        EXPECT_EQ(n, 0u) << c.name;
    }
}

// ---- a member's record -------------------------------------------------------------------

TEST_F(PlayerMemberServices, AMembersRecordIsWrittenToTheAnnexsStream) {
    Open();
    if (HasFatalFailure()) return;
    FixtureMovie fm;
    Load(fm);
    if (HasFatalFailure()) return;
    // The cast is in the lower 16 bits and the member in the upper: 1 and 2 make 0x20001, the same
    // member as the pair {1, 2} given to the service.
    CastMember *member = GetMemberByMovieRef(movie->record, 1u | 2u << 16);
    ASSERT_NE(member, nullptr);
    // The engine's own writer gives the expected bytes, so the test follows the record's layout
    // without spelling it out. They are copied, since the handle is disposed of right after.
    KvlHandle expected = WriteMemberRecord(member, MovieCharMap(movie->record), 1);
    ASSERT_NE(expected, nullptr);
    const auto *e = static_cast<const uint8_t *>(KvlHandleData(expected));
    const std::vector<uint8_t> want(e, e + KvlGetHandleSize(expected));
    KvlDisposeHandle(expected);

    // Starts empty and grows as the stream writes. The handle stays the test's own and is disposed
    // of once the stream is released.
    KvlHandle into = KvlNewHandle(0);
    void *stream = NewMemoryWriteStream(into);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(Of<SnvStreamMethods>(stream)->open(stream, SNV_STREAM_WRITE, 0), SNV_OK);
    const int32_t pair[2] = {1, 2};
    ASSERT_EQ(m->writeMemberRecord(services.self, movieObject, pair, stream), SNV_OK);
    // The address is taken after the writing, because a handle that grows may move its data.
    const auto *got = static_cast<const uint8_t *>(KvlHandleData(into));
    EXPECT_EQ(std::vector<uint8_t>(got, got + KvlGetHandleSize(into)), want);
    // Without this, two empty records would count as equal and the comparison above would prove
    // nothing.
    EXPECT_GT(want.size(), 0u);
    // A stream that takes nothing gives its own answer; no bytes are added.
    Of<SnvStreamMethods>(stream)->close(stream);
    // The stream's own error comes back unchanged, so a caller can tell it from a bad argument.
    EXPECT_EQ(m->writeMemberRecord(services.self, movieObject, pair, stream), SNV_E_STREAM_NOT_OPEN);
    EXPECT_EQ(KvlGetHandleSize(into), want.size());
    const int32_t missing[2] = {1, 77};
    // The stream is still closed here, yet the answer is a bad argument: the member is looked up
    // before the stream is written to. The same holds for the next two calls.
    EXPECT_EQ(m->writeMemberRecord(services.self, movieObject, missing, stream), SNV_E_BAD_ARGUMENT);
    // A real engine object that is not a movie object, so it is refused like a null one.
    EXPECT_EQ(m->writeMemberRecord(services.self, services.self, pair, stream), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->writeMemberRecord(services.self, movieObject, nullptr, stream), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->writeMemberRecord(services.self, movieObject, pair, nullptr), SNV_E_BAD_ARGUMENT);
    Release(stream);
    KvlDisposeHandle(into);
}

// ---- sound members -----------------------------------------------------------------------

class PlayerSoundServices : public PlayerMemberServices {
protected:
    // The number the session knows the cast by. It is not the movie's index, which is 1, so Ref
    // has to build on this one.
    int32_t castLib = 0;
    // Three frames of 2 bytes.
    const uint8_t samples[6] = {1, 2, 3, 4, 5, 6};

    // The cast goes in the lower 16 bits and the member in the upper: cast 1 and member 2 give
    // 0x20001.
    uint32_t Ref(int32_t n) const { return static_cast<uint32_t>(castLib) | static_cast<uint32_t>(n) << 16; }
    CastMember *Member(int32_t n) { return GetMemberByRef(movie->session, Ref(n)); }

    // Builds a cast with one sound and one field directly in memory, so no movie file is loaded.
    // The tests of this class do not call Open themselves.
    void SetUp() override {
        Open();
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddMovieCast(movie->record, "Internal"), 1);
        castLib = GetCastLibByMovieIndex(movie->record, 1)->number;
        // 1: three frames of 16-bit mono with two cue points; 2: a field.
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(1), kMemberTypeSound, nullptr, nullptr, 0, 0,
                               0, nullptr),
                  1);
        SoundMedia *media = SoundMediaOf(Member(1));
        ASSERT_NE(media, nullptr);
        KvlSoundHeader h;
        KvlSoundHeaderMake(&h, 22050, 1, 16, 3);
        // The member's media is put together piece by piece, in place of a load from a file:
        // samples, header, size and cue list have to describe the same three frames.
        media->samples = KvlSoundReadSamples(h, samples, sizeof samples);
        media->header = KvlNewHandle(sizeof h);
        std::memcpy(KvlHandleData(media->header), &h, sizeof h);
        media->size = sizeof samples;
        media->cues = KvlCueListNew(2);
        // Cue points at frames 1 and 2, both inside the three frames of the sound.
        KvlCueListSet(media->cues, 0, 1, "one", 3);
        KvlCueListSet(media->cues, 1, 2, "two", 3);
        // Tells the services that the media is there to be used. One test clears the flag again to
        // get a member without media.
        Member(1)->flags |= kMemberLoaded;
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, Ref(2), kMemberTypeField, nullptr, nullptr, 0, 0,
                               0, nullptr),
                  1);
    }
    const KvlSoundHeader &Header() { return *SoundMediaHeader(*SoundMediaOf(Member(1))); }
};

TEST_F(PlayerSoundServices, ASoundMemberBecomesOneSoundBlock) {
    std::vector<uint8_t> block;
    const SoundMedia *media = SoundMediaOf(Member(1));
    // The expected block is packed from the same header, cues and samples. Only its size is
    // compared, since the service hands no bytes back here.
    ASSERT_TRUE(KvlSoundPack(0, &Header(), media->cues, media->samples, &block));
    const int32_t pair[2] = {1, 1};
    // With and without a target: no converter class is installed here, so
    // the block is let go either way.
    for (void *target : {static_cast<void *>(nullptr), static_cast<void *>(&block)}) {
        uint32_t type = 0, size = 0;
        ASSERT_EQ(m->soundResource(services.self, movieObject, pair, target, &type, &size), SNV_OK);
        EXPECT_EQ(type, 0x736E6420u) << "'snd '";
        EXPECT_EQ(size, block.size());
    }
    // Both calls above took the member into use, so 0 shows that each gave it up again.
    EXPECT_EQ(Member(1)->useCount, 0u) << "the member's use is dropped again";
    struct Case {
        const char *name;
        void *movie;
        int32_t pair[2];
        SnvResult answer;
    } cases[] = {
        {"NotASound", movieObject, {1, 2}, SNV_E_BAD_ARGUMENT},
        {"NoSuchMember", movieObject, {1, 9}, SNV_E_BAD_ARGUMENT},
        {"NotAMovie", services.self, {1, 1}, SNV_E_BAD_ARGUMENT},
    };
    // Both outs start at 5, so the zeros prove that a refusal clears them.
    for (const Case &c : cases) {
        uint32_t type = 5, size = 5;
        EXPECT_EQ(m->soundResource(services.self, c.movie, c.pair, nullptr, &type, &size), c.answer) << c.name;
        EXPECT_EQ(type, 0u) << c.name;
        EXPECT_EQ(size, 0u) << c.name;
    }
}

TEST_F(PlayerSoundServices, ASoundStreamCarriesItsHeaderAndOutlivesTheMembersMedia) {
    const int32_t pair[2] = {1, 1};
    uint8_t header[SNV_RAW_SOUND_HEADER_BYTES];
    // Filled with a pattern because the header is larger than the words that are copied into it;
    // the zeros expected after them have to be written by the service.
    std::memset(header, 0xEE, sizeof header);
    void *stream = nullptr;
    void *aux = nullptr;
    ASSERT_EQ(m->openSoundStream(services.self, movieObject, pair, header, &stream, &aux), SNV_OK);
    ASSERT_NE(stream, nullptr);
    // The header's words as the raw-sound player reads them, no format id.
    const KvlSoundHeader &h = Header();
    for (int i = 0; i < kKvlSoundHeaderWords; ++i) {
        uint32_t w;
        // Copied out byte by byte, since a byte array need not be aligned for a 32-bit word.
        std::memcpy(&w, header + 4 * i, 4);
        EXPECT_EQ(w, h.word[i]) << i;
    }
    for (size_t i = kKvlSoundHeaderWords * 4; i < sizeof header; ++i) ASSERT_EQ(header[i], 0) << i;
    ASSERT_NE(aux, nullptr);
    EXPECT_EQ(KvlCueListCount(static_cast<KvlHandle>(aux)), 2u);
    EXPECT_NE(aux, SoundMediaOf(Member(1))->cues) << "a copy";
    // The second out is a copy of the member's cue list that belongs to the caller, who has to
    // dispose of it.
    KvlDisposeHandle(static_cast<KvlHandle>(aux));
    // The member's media goes; the Annex's stream still has its samples.
    SoundMediaFree(SoundMediaOf(Member(1)));
    // Goes together with the freed media, so that nothing takes the member for loaded. This also
    // makes it the member without media of the cases below.
    Member(1)->flags &= ~kMemberLoaded;
    EXPECT_EQ(ReadAll(stream), std::vector<uint8_t>(samples, samples + sizeof samples));
    Release(stream);
    // Nothing to stream: a member without media, a field, no member.
    struct Case {
        const char *name;
        int32_t pair[2];
        SnvResult answer;
    } cases[] = {{"NoMedia", {1, 1}, SNV_E_REFUSED},
                 {"NotASound", {1, 2}, SNV_E_BAD_ARGUMENT},
                 {"NoSuchMember", {1, 9}, SNV_E_BAD_ARGUMENT}};
    // No header is asked for here; null is allowed for it, as the linked sound below shows with a
    // call that succeeds.
    for (const Case &c : cases) {
        void *out = reinterpret_cast<void *>(1), *a = reinterpret_cast<void *>(1);
        EXPECT_EQ(m->openSoundStream(services.self, movieObject, c.pair, nullptr, &out, &a), c.answer) << c.name;
        EXPECT_EQ(out, nullptr) << c.name;
        EXPECT_EQ(a, nullptr) << c.name;
    }
}

TEST_F(PlayerSoundServices, ALinkedSoundStreamsItsFile) {
    // Begins like a WAV file but is not one. The bytes come back as they are, so the service does
    // not examine the file before streaming it.
    const std::vector<uint8_t> bytes = {'R', 'I', 'F', 'F', 0, 1, 2, 3};
    const std::string path = File("linked.wav", bytes);
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    // The member was also given samples in SetUp, but once it is linked the stream carries the
    // file's bytes and not those samples.
    Member(1)->attrFlags |= kAttrLinked;
    ASSERT_EQ(SetMemberLinkedFile(Member(1), &spec), 1);
    const int32_t pair[2] = {1, 1};
    // The second out starts non-null and has to come back null: a linked sound gives no cue list,
    // although SetUp stored two cue points.
    void *stream = nullptr, *aux = reinterpret_cast<void *>(1);
    ASSERT_EQ(m->openSoundStream(services.self, movieObject, pair, nullptr, &stream, &aux), SNV_OK);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(aux, nullptr);
    EXPECT_EQ(ReadAll(stream), bytes);
    Release(stream);
}

TEST_F(PlayerMemberServices, ASafePlayersLinkedSoundIsNotOpened) {
    Open(SNV_OPEN_SAFE_PLAYER);
    if (HasFatalFailure()) return;
    // The scope ends with the test's body, before TearDown closes the session it refers to.
    SessionContextScope scope(&session);
    ASSERT_EQ(AddMovieCast(movie->record, "Internal"), 1);
    const int32_t lib = GetCastLibByMovieIndex(movie->record, 1)->number;
    const uint32_t ref = static_cast<uint32_t>(lib) | 1u << 16;
    ASSERT_EQ(
        CreateMember(movie->record->player, movie->session, ref, kMemberTypeSound, nullptr, nullptr, 0, 0, 0, nullptr),
        1);
    // The file exists and can be read, so the refusal below comes from the safe player and not
    // from a file that could not be found.
    const std::string path = File("safe.wav", {1, 2, 3});
    FileSpec spec;
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    CastMember *member = GetMemberByRef(movie->session, ref);
    member->attrFlags |= kAttrLinked;
    ASSERT_EQ(SetMemberLinkedFile(member, &spec), 1);
    const int32_t pair[2] = {1, 1};
    void *stream = reinterpret_cast<void *>(1);
    EXPECT_EQ(m->openSoundStream(services.self, movieObject, pair, nullptr, &stream, nullptr), SNV_E_REFUSED);
    EXPECT_EQ(stream, nullptr);
}

// ---- a movie file's description ----------------------------------------------------------

TEST_F(PlayerMemberServices, AMovieFileIsDescribedWithoutPlayingIt) {
    Open();
    if (HasFatalFailure()) return;
    SessionContextScope scope(&session);
    FixtureMovie fm;
    // The four edges all differ, so two that were swapped would show. The service answers them as
    // left, top, right, bottom: 7, 5, 32, 24.
    fm.stageTop = 5;
    fm.stageLeft = 7;
    fm.stageBottom = 24;
    fm.stageRight = 32;
    fm.depth = 16;
    const std::string path = TempName("described") + ".dir";
    files.push_back(path);
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fm)));
    int32_t version = 0, rect[4] = {}, depth = 0;
    // Both texts start with old content, so the empty strings below prove that they are written
    // even when the movie has nothing to put there.
    char text1[SNV_MOVIE_TEXT_BYTES] = "stale", text2[SNV_MOVIE_TEXT_BYTES] = "stale";
    ASSERT_EQ(m->describeMovieFile(services.self, path.c_str(), &version, rect, &depth, text1, text2), SNV_OK);
    EXPECT_EQ(version, 0x850);
    EXPECT_EQ(rect[0], 7);
    EXPECT_EQ(rect[1], 5);
    EXPECT_EQ(rect[2], 32);
    EXPECT_EQ(rect[3], 24);
    EXPECT_EQ(depth, 16);
    EXPECT_STREQ(text1, "");
    EXPECT_STREQ(text2, "");
    // Every out is optional.
    ASSERT_EQ(m->describeMovieFile(services.self, path.c_str(), nullptr, nullptr, &depth, nullptr, nullptr), SNV_OK);
    EXPECT_EQ(depth, 16);
    // A file that cannot be read answers 0 with the outs cleared.
    const std::string broken = File("broken.dir", {'R', 'I', 'F', 'X', 1});
    // The first has the opening tag of a movie file but ends after five bytes, the second does not
    // exist and the third is no name at all. Each call answers SNV_OK, so a caller has to look at
    // the version: 0 means nothing was read.
    for (const char *p : {broken.c_str(), "/tmp/snv-no-such-movie.dir", static_cast<const char *>(nullptr)}) {
        // Set again on each pass, since the zeros from the pass before would hide an out that was
        // not cleared.
        version = depth = 9;
        rect[0] = 9;
        EXPECT_EQ(m->describeMovieFile(services.self, p, &version, rect, &depth, text1, nullptr), SNV_OK);
        EXPECT_EQ(version, 0);
        EXPECT_EQ(rect[0], 0);
        EXPECT_EQ(depth, 0);
    }
}

TEST_F(PlayerMemberServices, ASafePlayerReadsNoMovieFileByName) {
    Open(SNV_OPEN_SAFE_PLAYER);
    if (HasFatalFailure()) return;
    SessionContextScope scope(&session);
    const std::string path = TempName("safe") + ".dir";
    files.push_back(path);
    // A sound movie file of the kind the test above reads as version 0x850, so the 0 below can
    // only come from the safe player.
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(FixtureMovie{})));
    int32_t version = 9;
    ASSERT_EQ(m->describeMovieFile(services.self, path.c_str(), &version, nullptr, nullptr, nullptr, nullptr), SNV_OK);
    // The same answer as for a file that cannot be read: SNV_OK with version 0. The Annex is not
    // told that the safe player is the reason.
    EXPECT_EQ(version, 0);
}

} // namespace
