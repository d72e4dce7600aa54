// Linked members whose file is on the network: the member's stream while the
// bytes arrive (the support clock drives the arrival), failures of the
// stream, and paths a safe-player session's security check refuses.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/cast_links.h"
#include "cast/media_members.h"
#include "core/base/engine.h"
#include "zem/component/file_stream.h"

#include "member_world.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/video.h"
#include "snvapi.h"
#include "support/video_writer.h"

namespace {

// The cast is unchecked: T must match the real signature of the procedure behind the ordinal,
// parameter for parameter, or the call goes wrong with no compile error.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// Goes through the exported procedure, ordinal 294, instead of sending the member a message, so
// the tests cover the same entry an outside caller uses. The tests expect 1 when the property was
// read and 0 when the member refuses it.
int32_t GetProp(MemberWorld &w, int32_t number, int32_t property, SnvMemberValue *value) {
    return Export<int32_t (*)(EngineMovie *, ScorePlayer *, uint32_t, int32_t, SnvMemberValue *)>(294)(
        &w.movie, &w.score, w.Ref(number), property, value);
}
// The counterpart of GetProp through ordinal 293. The value is only read here, which is why the
// signature takes it as const.
int32_t SetProp(MemberWorld &w, int32_t number, int32_t property, SnvMemberValue *value) {
    return Export<int32_t (*)(EngineMovie *, ScorePlayer *, uint32_t, int32_t, const SnvMemberValue *)>(293)(
        &w.movie, &w.score, w.Ref(number), property, value);
}

// Byte i is i * 7 + 3 cut to eight bits: 3, 10, 17, and at i = 37 the sum 262 wraps to 6. As 7 is
// odd, the pattern repeats only after 256 bytes, so lost or shifted bytes show up in a comparison.
// The stream is closed when the function returns, so the caller finds the file complete.
std::string WriteTemp(const char *name, size_t size) {
    std::string path = std::string(::testing::TempDir()) + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i * 7 + 3));
    return path;
}

// Uses the stream buffer iterator, which does not skip white space, so the bytes come back exactly
// as stored. A file that cannot be opened gives an empty vector.
std::vector<uint8_t> FileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

FileSpec Spec(uint32_t kind, const std::string &path) {
    FileSpec s{};
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_TRUE(KvlFileSpecSet(&s, kind, path.c_str()));
    return s;
}

// Every test here runs on the test clock, and leaves no arrival settings behind.
struct NetClock {
    // Time starts at 10000 and then moves when a test calls KvlTestClockAdvance, so the number of
    // bytes that have arrived is exact at each step.
    NetClock() { KvlTestClockOn(10000); }
    // Runs even when an ASSERT leaves the test early, so neither a simulated arrival nor a
    // replaced stream factory reaches the next test. The tests declare the NetClock before the
    // MemberWorld, so the world is torn down first, while the test clock is still on.
    ~NetClock() {
        ZemNetSimulateClear();
        ZemSetLocalStreamFactory(nullptr, nullptr);
        KvlTestClockOff();
    }
};

int32_t CreateLinked(MemberWorld &w, int32_t number, int32_t type, const FileSpec &file) {
    return CreateMember(&w.score, &w.es, w.Ref(number), type, &file, nullptr, 1, 0, 0, nullptr);
}

// Seeks to the start before reading, since the stream may stand anywhere. The result is cut to the
// count actually read, so a short read shows as a difference in length.
std::vector<uint8_t> ReadAll(ZemStream *s) {
    uint32_t size = 0;
    EXPECT_EQ(s->methods->size(s, &size), kZemOk);
    std::vector<uint8_t> bytes(size);
    uint32_t got = 0;
    EXPECT_EQ(s->methods->seek(s, 0), kZemOk);
    EXPECT_EQ(s->methods->read(s, bytes.data(), size, &got), kZemOk);
    bytes.resize(got);
    return bytes;
}

TEST(LinkedNetMedia, MemberStaysPendingUntilItsFileHasArrivedThenLoads) {
    // A sound asks only that every byte has arrived; a digital video also wants
    // the stream to name its local copy.
    for (int32_t type : {kMemberTypeSound, kMemberTypeVideo}) {
        SCOPED_TRACE(type);
        NetClock clock;
        // Counted before the member exists, so the check at the end compares against streams that
        // were already there.
        int32_t alive = ZemFileStreamObjectsAlive();
        std::string path = WriteTemp("linked_arrives.bin", 4000);
        ZemNetSimulate(path.c_str(), 1000, 1); // 1000 bytes now, one more each millisecond
        {
            // The world has a block of its own so that it is destroyed, and its member with it,
            // before the stream count is compared.
            MemberWorld w;
            ASSERT_EQ(CreateLinked(w, 1, type, Spec(SNV_LOCATION_NETWORK, path)), 1);
            CastMember *m = w.Member(1);
            ASSERT_EQ(MemberLinkKind(&w.record, m), SNV_LOCATION_NETWORK);

            // The first use finds no stream yet: it starts the download and returns at once with
            // 0, leaving the member unloaded.
            EXPECT_EQ(UseMember(&w.score, m), 0) << "not there yet";
            EXPECT_EQ(m->flags & kMemberLoaded, 0u);
            EXPECT_NE(m->linkStream, nullptr) << "its download has started";
            int32_t result = 0;
            EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), 0);
            EXPECT_EQ(result, kLoadResultPending);
            // 1000 bytes at the start and 2000 more after 2000 ms make 3000, still 1000 short.
            KvlTestClockAdvance(2000);
            EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), 0) << "3000 of 4000 bytes";
            EXPECT_EQ(result, kLoadResultPending);
            // Pending is not a failure. Were the missing mark set here, later loads would give up
            // although the bytes are still arriving.
            EXPECT_EQ(m->flags & kMemberLinkMissing, 0u);

            // The last 1000 ms bring the count to exactly 4000, the full size, and the same call
            // that reported pending now succeeds.
            KvlTestClockAdvance(1000);
            EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), 1);
            EXPECT_EQ(UseMember(&w.score, m), 1);
            EXPECT_NE(m->flags & kMemberLoaded, 0u);
            EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), 1) << "a loaded member is ready";

            // Property 16 hands out the member's stream with a reference of its own.
            SnvMemberValue value{};
            ASSERT_EQ(GetProp(w, 1, 16, &value), 1);
            auto *s = reinterpret_cast<ZemStream *>(value.word[0]);
            ASSERT_EQ(s, m->linkStream);
            EXPECT_EQ(ReadAll(s), FileBytes(path));
            // Gives back the reference that the property call added. Without this the stream would
            // outlive the member and the count after the block would not return to its old value.
            s->methods->release(s);
        }
        EXPECT_EQ(ZemFileStreamObjectsAlive(), alive) << "disposing the member releases its stream";
        std::remove(path.c_str());
    }
}

TEST(LinkedNetMedia, ANetworkVideoOpensFromTheLocalCopyItsStreamNamesOnceAllOfItHasArrived) {
    NetClock clock;
    const std::string path = std::string(::testing::TempDir()) + "net_video.avi";
    ASSERT_TRUE(WriteSolidColourVideo(path, 8, 6, {0xFF0000, 0x00FF00, 0x0000FF}, 10));
    // The writer decides how large the file gets, so the arrival is planned from the real size.
    // The check that follows makes sure half of it is a meaningful part.
    const size_t size = FileBytes(path).size();
    ASSERT_GT(size, 100u);
    ZemNetSimulate(path.c_str(), static_cast<uint32_t>(size / 2), 1); // half now, a byte each millisecond
    {
        MemberWorld w;
        ASSERT_EQ(CreateLinked(w, 1, kMemberTypeVideo, Spec(SNV_LOCATION_NETWORK, path)), 1);
        CastMember *m = w.Member(1);
        KvlVideo *video = nullptr;
        // No stream exists at this point, as nothing has used the member yet. The open reports the
        // file as missing and leaves the video pointer null.
        EXPECT_EQ(OpenMemberVideoFile(&w.record, m, &video, nullptr, 0), kKvlVideoMissing)
            << "no local copy before the stream has one";
        EXPECT_EQ(video, nullptr);
        EXPECT_EQ(UseMember(&w.score, m), 0);
        EXPECT_EQ(OpenMemberVideoFile(&w.record, m, &video, nullptr, 0), kKvlVideoMissing) << "half of it has arrived";
        // With one byte each millisecond, advancing by the whole size more than covers the half
        // still due. For a file of 1000 bytes, 500 are there at the start and the other 500 need
        // 500 ms.
        KvlTestClockAdvance(static_cast<uint32_t>(size));
        int32_t result = 0;
        // The load has to report ready before the open can succeed, since only a complete stream
        // names a local copy.
        ASSERT_EQ(LoadLinkedMedia(&w.record, m, &result), 1);
        ASSERT_EQ(OpenMemberVideoFile(&w.record, m, &video, nullptr, 0), kKvlVideoOk);
        KvlVideoInfo info{};
        ASSERT_TRUE(KvlVideoGetInfo(video, &info));
        EXPECT_EQ(info.natural.right - info.natural.left, 8);
        EXPECT_EQ(VideoDataOf(m)->dataSize, static_cast<int32_t>(size)) << "the size of the local copy";
        // The test closes the video itself, before the member goes and the file is removed.
        KvlVideoClose(video);
    }
    std::remove(path.c_str());
}

// A stream whose size query fails once it has been asked for data.
struct BrokenStream {
    ZemStream base;
    // Size and bytesAvailable share one signature, so this one function fails both.
    static uint32_t Fail(ZemStream *, uint32_t *) { return kZemIoError; }
    static uint32_t AddRef(ZemStream *s) { return ++s->refCount; }
    // Only counts down and never deletes, because the object lives on the test's stack. The count
    // can therefore still be read after the member has let go.
    static uint32_t Release(ZemStream *s) { return --s->refCount; }
    static uint32_t Mode(ZemStream *, int32_t *, int32_t *) { return kZemOk; }
    // Entries that the constructor does not fill stay null, so code under test must not reach read
    // or seek. The base points at this table inside the same object, so a BrokenStream must not be
    // copied.
    ZemStreamMethods methods{};
    BrokenStream() {
        methods.addRef = AddRef;
        methods.release = Release;
        methods.mode = Mode;
        methods.size = Fail;
        methods.bytesAvailable = Fail;
        base.methods = &methods;
        base.refCount = 1;
    }
};

// Stands in as the stream factory for a file that exists but will not open: it returns no stream
// and reports an I/O error.
KvlStream *NoStreams(const FileSpec *, int32_t, int32_t *error, void *) {
    *error = kKvlIoErr;
    return nullptr;
}

TEST(LinkedNetMedia, StreamThatFailsEndsWithTheBadStreamCodeAndIsNotRetried) {
    enum Failure { kNoFile, kOpenFails, kStreamBreaks };
    for (Failure failure : {kNoFile, kOpenFails, kStreamBreaks}) {
        SCOPED_TRACE(failure);
        NetClock clock;
        int32_t alive = ZemFileStreamObjectsAlive();
        std::string path = WriteTemp("linked_fails.bin", 300);
        // The file goes before the member is created, and creation still succeeds: a link is not
        // checked until it is loaded.
        if (failure == kNoFile) std::remove(path.c_str());
        MemberWorld w;
        ASSERT_EQ(CreateLinked(w, 2, kMemberTypeSound, Spec(SNV_LOCATION_NETWORK, path)), 1);
        CastMember *m = w.Member(2);
        // Declared after the world, so it is destroyed first. The member must have dropped its
        // pointer by then, which the null linkStream below confirms.
        BrokenStream broken;
        if (failure == kOpenFails) ZemSetLocalStreamFactory(NoStreams, nullptr);
        if (failure == kStreamBreaks) {
            // The count goes from 1, the test's own reference, to 2. In the other two cases the
            // broken stream is never handed over and stays at 1 throughout.
            ASSERT_EQ(SetMemberLinkedStream(&w.record, m, &broken.base), 1);
            EXPECT_EQ(broken.base.refCount, 2u) << "the member keeps a reference";
        }
        int32_t result = 0;
        EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), 0);
        EXPECT_EQ(result, kLoadResultBadStream);
        EXPECT_NE(m->flags & kMemberLinkMissing, 0u);
        EXPECT_EQ(m->linkStream, nullptr);
        EXPECT_EQ(broken.base.refCount, 1u) << "its reference is given back";
        EXPECT_EQ(UseMember(&w.score, m), 0);
        // With the usual factory back, the kOpenFails file could now be opened. That the next load
        // still ends with the same code shows that the member's mark decides, not a new attempt.
        ZemSetLocalStreamFactory(nullptr, nullptr);
        EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), 0) << "marked until its file is set again";
        EXPECT_EQ(result, kLoadResultBadStream);
        // Checked while the world is still alive, so a failed member must have released its stream
        // already and not merely at disposal.
        EXPECT_EQ(ZemFileStreamObjectsAlive(), alive);
        std::remove(path.c_str());
    }
}

// Answers each poll with 1, as if the user were interrupting.
int32_t PollInterrupts() { return 1; }

TEST(LinkedNetMedia, WaitEndsWhenTheUserInterrupts) {
    NetClock clock;
    std::string path = WriteTemp("linked_interrupted.bin", 500);
    // Only 10 of the 500 bytes are there and the rate is 0, so the clock alone does not complete
    // the file.
    ZemNetSimulate(path.c_str(), 10, 0);
    MemberWorld w;
    HostRecordOf(&w.player)->word[HR_EVENT_POLL] = reinterpret_cast<SnvWord>(&PollInterrupts);
    ASSERT_EQ(CreateLinked(w, 1, kMemberTypeSound, Spec(SNV_LOCATION_NETWORK, path)), 1);
    KvlTestClockAdvance(100); // past the interrupt check's own throttle
    int32_t result = 0;
    EXPECT_EQ(LoadLinkedMedia(&w.record, w.Member(1), &result), 0);
    EXPECT_EQ(result, kLoadResultInterrupted);
    // Unlike a broken stream, an interrupted wait leaves the member unmarked.
    EXPECT_EQ(w.Member(1)->flags & kMemberLinkMissing, 0u) << "the file is not to blame";
    std::remove(path.c_str());
}

TEST(LinkedNetMedia, StreamPropertyOnlyForNetworkLinkedMembers) {
    NetClock clock;
    std::string path = WriteTemp("linked_local.bin", 20);
    MemberWorld w;
    // Member 1 is linked, but to a local file, and member 2 has no link. Property 16 must be
    // refused for both, on reading and on setting.
    ASSERT_EQ(CreateLinked(w, 1, kMemberTypeSound, Spec(SNV_LOCATION_LOCAL, path)), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeSound), 1);
    BrokenStream other;
    SnvMemberValue value{};
    value.word[0] = reinterpret_cast<SnvWord>(&other.base);
    for (int32_t n : {1, 2}) {
        EXPECT_EQ(GetProp(w, n, 16, &value), 0) << n;
        EXPECT_EQ(SetProp(w, n, 16, &value), 0) << n;
    }
    // A refused set must not have taken a reference, so the count is still the one the stream
    // began with.
    EXPECT_EQ(other.base.refCount, 1u);
    std::remove(path.c_str());
}

// ---- safe-player sessions -------------------------------------------------------------------

std::vector<std::string> gChecked;
// Check's answer, and gChecked its record, are globals because the hook is a plain function with
// no context argument to carry them.
int32_t gAllow = 0;
int32_t Check(const FileSpec *, const FileSpec *to) {
    gChecked.push_back(to->path);
    return gAllow;
}

TEST(SafePlayerPaths, LinkedFilesOpenOnlyWhereTheSecurityCheckAllows) {
    // The last row has a check that would refuse, yet the file opens, because a session that is
    // not a safe player does not consult it.
    const struct {
        bool safe;
        int32_t allow;
        bool opens;
    } rows[] = {{true, 0, false}, {true, 1, true}, {false, 0, true}};
    for (const auto &row : rows) {
        for (uint32_t kind : {static_cast<uint32_t>(SNV_LOCATION_LOCAL), static_cast<uint32_t>(SNV_LOCATION_NETWORK)}) {
            SCOPED_TRACE(testing::Message() << row.safe << row.allow << " kind " << kind);
            NetClock clock;
            std::string path = WriteTemp("linked_safe.bin", 64);
            std::string moviePath = WriteTemp("safe_movie.dir", 8);
            MemberWorld w;
            // The session keeps a pointer to this local, which is destroyed before the world. It
            // is therefore detached at the end of the loop body.
            PlayerHooks hooks{};
            hooks.securityCheck = Check;
            w.es.hooks = &hooks;
            w.ps.word[PS_SAFE_PLAYER] = row.safe ? 1 : 0;
            w.record.spec = Spec(SNV_LOCATION_LOCAL, moviePath);
            // Cleared before the member is created, so the first entry belongs to this row and not
            // to the one before.
            gChecked.clear();
            gAllow = row.allow;
            // Creating the link succeeds even for a refused path; the refusal shows when the file
            // is needed.
            ASSERT_EQ(CreateLinked(w, 1, kMemberTypeSound, Spec(kind, path)), 1);
            CastMember *m = w.Member(1);
            int32_t result = 0;
            // A local file needs no wait; it is refused where it is opened.
            EXPECT_EQ(LoadLinkedMedia(&w.record, m, &result), row.opens || kind == SNV_LOCATION_LOCAL ? 1 : 0);
            EXPECT_EQ(UseMember(&w.score, m), row.opens ? 1 : 0);
            EXPECT_EQ(LinkedFileSize(&w.record, m), row.opens ? 64 : 0);
            if (!row.opens) {
                // A local load reported 1 above, so only the network case has a failure code to
                // check here.
                if (kind == SNV_LOCATION_NETWORK) {
                    EXPECT_EQ(result, kLoadResultBadStream);
                }
                EXPECT_NE(m->flags & kMemberLinkMissing, 0u);
                EXPECT_EQ(m->linkStream, nullptr) << "no stream was made on a refused path";
            }
            if (row.safe) {
                ASSERT_FALSE(gChecked.empty());
                EXPECT_EQ(gChecked[0], path);
            } else {
                EXPECT_TRUE(gChecked.empty()) << "only a safe player asks";
            }
            // Must come before the hooks object leaves scope, or the world's teardown would run
            // with a dangling pointer.
            w.es.hooks = nullptr;
            std::remove(path.c_str());
            std::remove(moviePath.c_str());
        }
    }
}

TEST(SafePlayerPaths, CastLinkToARefusedPathIsNoLink) {
    NetClock clock;
    std::string castPath = WriteTemp("safe_linked.cst", 16);
    std::string moviePath = WriteTemp("safe_movie.dir", 8);
    MemberWorld w;
    PlayerHooks hooks{};
    hooks.securityCheck = Check;
    w.es.hooks = &hooks;
    w.ps.word[PS_SAFE_PLAYER] = 1;
    w.record.spec = Spec(SNV_LOCATION_LOCAL, moviePath);
    gChecked.clear();
    gAllow = 0;
    // The link item is two zero bytes, one byte with the path's length, the path and a closing
    // NUL. The length has a single byte, so the path may be at most 255 characters.
    std::vector<uint8_t> item = {0, 0, static_cast<uint8_t>(castPath.size())};
    item.insert(item.end(), castPath.begin(), castPath.end());
    item.push_back(0);
    // Counted before the call, so the comparison shows whether resolving the link added a library.
    int32_t libraries = KvlListCount(w.es.castLibs);
    EXPECT_EQ(ResolveCastLink(&w.es, item.data(), item.size(), &w.record, w.Cast(), 0, 0), 0);
    EXPECT_EQ(KvlListCount(w.es.castLibs), libraries) << "no library was opened";
    ASSERT_FALSE(gChecked.empty());
    EXPECT_EQ(gChecked.back(), castPath);
    w.es.hooks = nullptr;
    std::remove(castPath.c_str());
    std::remove(moviePath.c_str());
}

} // namespace
