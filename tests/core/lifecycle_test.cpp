// Player and session start-up and shut-down: the record words a host sees,
// the one-time registry, the order of steps, and failure at every allocation.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/player.h"
#include "parlo/engine/script_session.h"
#include "zem/component/registry.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "support/testhost.h"

namespace {

// The address is cast to the type of the function declared in the headers, so the ordinal and the
// decltype at each use must name the same export; nothing here checks that they agree. EXPECT_NE
// is used because a fatal ASSERT cannot stand in a function that returns a value, so a missing
// ordinal is reported and null is still returned.
template <typename T> T Export(uint32_t ordinal) {
    void *p = SnvProcByOrdinal(ordinal);
    EXPECT_NE(p, nullptr) << ordinal;
    return reinterpret_cast<T>(p);
}

// These four lambdas look the export up at each use, which is why a call reads kInit()(...): the
// first brackets fetch the pointer, the second call it. Nothing is looked up while the program's
// statics are initialised.
const auto kInit = [] { return Export<decltype(&InitPlayer)>(80); };
const auto kShutdown = [] { return Export<decltype(&PlayerShutdown)>(81); };
const auto kOpen = [] { return Export<decltype(&OpenSession)>(82); };
const auto kClose = [] { return Export<decltype(&CloseSession)>(83); };

// Compares bytes, not fields, so padding and words without a name must be zero too.
bool AllZero(const void *p, size_t n) {
    auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

TEST(Lifecycle, RecordWordsThroughOneRun) {
    TestHost host;
    // Withdrawn before export 80 runs, because the player holds the host's words in its own
    // record, as the memcmp below shows.
    host.Withdraw(HR_ANNEX_FOLDER_PROVIDER);
    HostPlayer player;
    int module = 0;
    ASSERT_EQ(kInit()(&player, &module, host.record.word), 1);
    EXPECT_EQ(player.word[HP_INITIALISED], 1u);
    EXPECT_EQ(player.word[HP_MODULE], reinterpret_cast<SnvWord>(&module));
    EXPECT_EQ(player.word[HP_SESSION_OPENED], 0u);
    EXPECT_NE(player.word[HP_HOOKS], 0u);
    EXPECT_EQ(0, std::memcmp(&player.word[HP_HOST_RECORD], host.record.word, sizeof host.record));

    // The safe word follows bit 0x20 alone: 0x27 still gives 1 although other bits are set, and
    // 0x10 gives 0 because that bit goes to the script session's flagWord instead.
    struct Row {
        uint32_t flags;
        SnvWord safe;
    } rows[] = {{0x20, 1}, {0, 0}, {0x27, 1}, {0x10, 0}};
    for (const Row &r : rows) {
        PlaybackSession session;
        // The fill makes the record's old contents visibly wrong, so a zero word after the open
        // can only come from the open itself.
        std::memset(&session, 0xAB, sizeof session);
        ASSERT_EQ(kOpen()(&session, &player, r.flags), 1);
        EXPECT_EQ(session.word[PS_OPEN], 1u);
        EXPECT_EQ(session.word[PS_PLAYER], reinterpret_cast<SnvWord>(&player));
        EXPECT_NE(session.word[PS_ENGINE_SESSION], 0u);
        EXPECT_NE(session.word[PS_SCRIPT_SESSION], 0u);
        EXPECT_EQ(session.word[PS_OPEN_FLAGS], r.flags);
        EXPECT_EQ(session.word[PS_SAFE_PLAYER], r.safe);
        EXPECT_EQ(session.word[PS_MAIN_INSTANCE], 0u) << "the engine zeroes the record first";
        // Only the first pass changes this word from 0 to 1; closing a session does not take it
        // back, so the later passes find it set already.
        EXPECT_EQ(player.word[HP_SESSION_OPENED], 1u);
        auto *ss = SessionScript(&session);
        EXPECT_EQ(ss->flagWord, (r.flags & 0x10) ? 1 : 0);
        EXPECT_EQ(ss->self, ss);
        EXPECT_EQ(ss->session, &session);
        EXPECT_NE(ss->holder.context, nullptr);
        kClose()(&session);
        EXPECT_TRUE(AllZero(&session, sizeof session));
    }
    kShutdown()(&player);
    EXPECT_TRUE(AllZero(&player, sizeof player));
}

TEST(Lifecycle, SecondSessionDoesNotReopenTheRegistry) {
    TestHost host;
    host.OfferAnnexFolders({"/tmp/annexes-a", "/tmp/annexes-b", "/tmp/annexes-c"});
    HostPlayer player;
    ASSERT_EQ(kInit()(&player, nullptr, host.record.word), 1);
    // Read after export 80 and compared as a difference, so that neither the player's start nor
    // earlier tests in the same process count as an open made by these sessions.
    int32_t opens = ZemRegistryOpenCount();
    PlaybackSession first, second;
    ASSERT_EQ(kOpen()(&first, &player, 0), 1);
    EXPECT_EQ(ZemRegistryOpenCount(), opens + 1);
    ZemContext *zem = GetZemContext();
    ASSERT_NE(zem, nullptr);
    ASSERT_EQ(ZemRegistryFolderCount(zem), 3);
    EXPECT_STREQ(ZemRegistryFolderAt(zem, 2)->path, "/tmp/annexes-c");
    // The cache file lies beside folder 0.
    EXPECT_STREQ(ZemRegistryCachePath(zem), "/tmp/snvapi.mch");
    EXPECT_FALSE(AnnexRegistrationOpen(zem));
    // A snapshot of how often the host was asked for folders; the second open must leave it as it
    // is, while the first session is still open.
    int askedFolders = host.Count(HR_ANNEX_FOLDER_PROVIDER);

    ASSERT_EQ(kOpen()(&second, &player, 0), 1);
    EXPECT_EQ(ZemRegistryOpenCount(), opens + 1);
    EXPECT_EQ(ZemRegistryFolderCount(zem), 3);
    EXPECT_EQ(host.Count(HR_ANNEX_FOLDER_PROVIDER), askedFolders) << "no rescan of the Annex folders";
    kClose()(&second);
    kClose()(&first);
    kShutdown()(&player);
    // The context ends with the player's shut-down, so the zem pointer must not be used from here
    // on.
    EXPECT_EQ(GetZemContext(), nullptr);
}

TEST(Lifecycle, WithoutFolderProviderTheLibraryFolderAndItsAnnexesAreScanned) {
    TestHost host;
    host.Withdraw(HR_ANNEX_FOLDER_PROVIDER);
    HostPlayer player;
    ASSERT_EQ(kInit()(&player, nullptr, host.record.word), 1);
    PlaybackSession session;
    ASSERT_EQ(kOpen()(&session, &player, 0), 1);
    ZemContext *zem = GetZemContext();
    FileSpec lib;
    ASSERT_TRUE(KvlLibraryFolder(&lib));
    ASSERT_EQ(ZemRegistryFolderCount(zem), 2);
    EXPECT_STREQ(ZemRegistryFolderAt(zem, 0)->path, lib.path);
    EXPECT_EQ(std::string(ZemRegistryFolderAt(zem, 1)->path), std::string(lib.path) + "/annexes");
    // The expected path replaces the last component of the library folder: for a folder
    // "/opt/x/lib" it would be "/opt/x/snvapi.mch", the same rule that puts the file beside folder
    // 0 when the host names the folders.
    EXPECT_EQ(std::string(ZemRegistryCachePath(zem)),
              std::string(lib.path).substr(0, std::string(lib.path).rfind('/')) + "/snvapi.mch");
    kClose()(&session);
    kShutdown()(&player);
}

TEST(Lifecycle, ShutdownCallsNoneOfTheWordsItClears) {
    TestHost host;
    HostPlayer player;
    ASSERT_EQ(kInit()(&player, nullptr, host.record.word), 1);
    PlaybackSession session;
    ASSERT_EQ(kOpen()(&session, &player, 0), 1);
    kClose()(&session);
    // Drops the calls recorded during start, open and close, so the loop below judges only those
    // made by the shut-down. An empty list passes too.
    host.Clear();
    kShutdown()(&player);
    for (const HostCall &c : host.calls) EXPECT_FALSE(HostWordClearedAtShutdown(c.word)) << "word " << c.word;
}

TEST(Lifecycle, BadArgumentsAnswerFailure) {
    TestHost host;
    EXPECT_EQ(kInit()(nullptr, nullptr, host.record.word), 0);
    kShutdown()(nullptr);
    // The braces zero the player, so the open further down meets a record whose initialised word
    // is 0.
    HostPlayer player{};
    PlaybackSession session;
    EXPECT_EQ(kOpen()(nullptr, &player, 0), 0);
    EXPECT_EQ(kOpen()(&session, nullptr, 0), 0);
    EXPECT_TRUE(AllZero(&session, sizeof session));
    EXPECT_EQ(kOpen()(&session, &player, 0), 0) << "a player that was never initialised";
    EXPECT_TRUE(AllZero(&session, sizeof session));
    kClose()(nullptr);
    // The session was never opened and its words are zero; closing it has to return without harm,
    // and the same record is opened properly afterwards.
    kClose()(&session);
    // A player without a host record still starts: every callback is absent.
    ASSERT_EQ(kInit()(&player, nullptr, nullptr), 1);
    ASSERT_EQ(kOpen()(&session, &player, 0), 1);
    kClose()(&session);
    kShutdown()(&player);
}

// Every allocation of export 80 and then of export 82 is made to fail in turn:
// the host's records end zeroed, and after shut-down nothing is left allocated.
TEST(Lifecycle, FailureAtEveryAllocationLeavesNothingBehind) {
    TestHost host;
    host.OfferAnnexFolders({"/tmp/fa", "/tmp/fb"});
    // Taken once the host is set up, so blocks held for it belong to the baseline and each pass
    // must come back to exactly this number.
    size_t baseline = KvlBlocksInUse();
    int failuresSeen = 0;
    // The loop ends at the first n beyond the allocations made. If start and open made 40, n = 40
    // would still fail one and n = 41 would fail none and leave through the break; 10000 is only a
    // ceiling.
    for (uint64_t n = 1; n < 10000; ++n) {
        HostPlayer player;
        PlaybackSession session;
        uint64_t before = KvlAllocCount();
        KvlSetAllocFailAt(n);
        int32_t inited = kInit()(&player, nullptr, host.record.word);
        int32_t opened = inited ? kOpen()(&session, &player, 0x20) : 0;
        // Worked out before the close and shut-down, whose own allocations would otherwise be
        // counted. With 40 allocations and n = 41, 40 >= 41 is false and the run counts as
        // undisturbed.
        bool injected = KvlAllocCount() - before >= n;
        // Switched off before the checks and the tear-down, so that no failure is injected into
        // them.
        KvlSetAllocFailAt(0);
        if (!inited) {
            // No shut-down follows a failed start, so export 80 must have given back its blocks by
            // itself for the baseline check below to hold.
            EXPECT_TRUE(AllZero(&player, sizeof player)) << "allocation " << n;
        } else {
            if (!opened) {
                EXPECT_TRUE(AllZero(&session, sizeof session)) << "allocation " << n;
                // A registry that stayed open is known to the player, so that a
                // later session does not open it a second time.
                EXPECT_EQ(player.word[HP_SESSION_OPENED] != 0, GetZemContext() != nullptr) << "allocation " << n;
            } else {
                kClose()(&session);
            }
            kShutdown()(&player);
        }
        EXPECT_EQ(KvlBlocksInUse(), baseline) << "allocation " << n << " inited " << inited << " opened " << opened;
        if (!injected) {
            EXPECT_TRUE(inited && opened) << "a run without a failure succeeds";
            break;
        }
        // An allocation may fail and both calls still succeed, so only passes in which one of them
        // answered failure are counted. The final check on this count keeps the test from passing
        // when hardly any failure was reached.
        failuresSeen += !(inited && opened);
    }
    EXPECT_GT(failuresSeen, 5);
}

} // namespace
