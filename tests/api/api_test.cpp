// The engine as a host meets it: libsnvapi.so, snvapi.h and the ordinal lookup only.
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <set>
#include <vector>

#include "snvapi.h"
#include "support/testhost.h"

namespace {

// Turns an ordinal into a typed function pointer. The cast checks nothing, so the number and the
// declaration named by the caller must belong together, and an ordinal without an export gives
// null, which must not be called.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// Looks at raw bytes, padding included, so it proves a record was cleared whole. A length of 0
// answers true.
bool AllZero(const void *p, size_t n) {
    auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// Compares the lookup with the header's list in both directions: a listed ordinal that does not
// resolve fails, and so does a resolving one that is not listed.
TEST(Ordinals, LookupAnswersExactlyTheTable) {
// SNV_ORDINALS applies this macro to each entry; keeping only the number and a comma turns the
// list into an initialiser.
#define SNV_ORDINAL_NUMBER(ordinal, name, ret, args) ordinal,
    const std::vector<uint32_t> table = {SNV_ORDINALS(SNV_ORDINAL_NUMBER)};
#undef SNV_ORDINAL_NUMBER
    // A set drops repeats, so a smaller size than the vector's means a number was used twice.
    std::set<uint32_t> unique(table.begin(), table.end());
    EXPECT_EQ(unique.size(), table.size()) << "an ordinal appears twice";
    std::set<uint32_t> resolved;
    // Runs past 65535, so an ordinal cut down to 16 bits would show up as an extra hit: 65536 + 80
    // would resolve like 80.
    for (uint32_t n = 0; n < 70000; ++n)
        if (SnvProcByOrdinal(n) != nullptr) resolved.insert(n);
    EXPECT_EQ(resolved, unique);
    EXPECT_EQ(SnvProcByOrdinal(0xFFFFFFFFu), nullptr);
    // Written out by hand because the comparison above takes its expectation from the header; an
    // entry dropped there would otherwise go unnoticed.
    for (uint32_t n :
         {35u, 36u, 37u, 38u, 39u, 59u, 73u, 80u, 81u, 82u, 83u, 103u, 108u, 109u, 112u, 113u, 120u, 218u, 219u})
        EXPECT_TRUE(resolved.count(n)) << "export " << n;
}

// Looks names up in the library's dynamic symbol table: the host-facing ones must be found and the
// internal ones must not.
TEST(Ordinals, OnlyExportsAndHostCallsAreVisible) {
    void *lib = dlopen(SNV_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_NE(dlsym(lib, "SnvProcByOrdinal"), nullptr);
    EXPECT_NE(dlsym(lib, "InitPlayer"), nullptr);
    EXPECT_NE(dlsym(lib, "SnvHandleNew"), nullptr);
    // The last name is in the mangled form of a C++ function taking an unsigned long; the others
    // are plain names, as C linkage would leave them.
    for (const char *internal : {"KvlNewHandle", "FindCurrentContext", "SetSessionError", "_Z16KvlNewHandleClearm"})
        EXPECT_EQ(dlsym(lib, internal), nullptr) << internal;
    dlclose(lib);
}

// Walks the order a host has to keep: init, open, close, shutdown. The player record is passed to
// open, so it must be initialised by then, and each record is expected to be all zero once its
// closing call returns.
TEST(HostLifecycle, InitOpenCloseShutdown) {
    TestHost host;
    auto init = Export<decltype(&InitPlayer)>(80);
    auto shutdown = Export<decltype(&PlayerShutdown)>(81);
    auto open = Export<decltype(&OpenSession)>(82);
    auto close = Export<decltype(&CloseSession)>(83);
    auto module = Export<decltype(&GetEngineModule)>(109);
    ASSERT_TRUE(init && shutdown && open && close && module);

    HostPlayer player;
    // Filled with junk, so that fields found zero later must have been cleared by init.
    std::memset(&player, 0x5A, sizeof player);
    // Only the address matters: it serves as a recognisable module handle that must come back
    // unchanged.
    int moduleToken = 0;
    ASSERT_EQ(init(&player, &moduleToken, host.record.word), 1);
    EXPECT_EQ(player.word[HP_INITIALISED], 1u);
    EXPECT_EQ(player.word[HP_MODULE], reinterpret_cast<SnvWord>(&moduleToken));
    EXPECT_EQ(module(), &moduleToken);
    EXPECT_EQ(player.word[1], 0u) << "the record is zeroed before it is filled";

    PlaybackSession session;
    ASSERT_EQ(open(&session, &player, SNV_OPEN_SAFE_PLAYER), 1);
    EXPECT_EQ(session.word[PS_OPEN], 1u);
    EXPECT_EQ(session.word[PS_SAFE_PLAYER], 1u);
    EXPECT_EQ(session.word[PS_OPEN_FLAGS], static_cast<SnvWord>(SNV_OPEN_SAFE_PLAYER));
    EXPECT_EQ(player.word[HP_SESSION_OPENED], 1u);

    auto take = Export<decltype(&TakeSessionError)>(120);
    // The junk must be replaced: with no error pending the call answers 0 and still writes an
    // empty string.
    char text[64] = "junk";
    EXPECT_EQ(take(reinterpret_cast<EngineSession *>(session.word[PS_ENGINE_SESSION]), text, sizeof text), 0);
    EXPECT_STREQ(text, "");

    close(&session);
    EXPECT_TRUE(AllZero(&session, sizeof session));
    shutdown(&player);
    EXPECT_TRUE(AllZero(&player, sizeof player));
}

// Checks the host's helper calls: a new handle is zeroed and reports its size, null handles are
// tolerated, and a path is refused when it is empty, null or 300 characters long.
TEST(HostCalls, HandlesAndFileSpecs) {
    SnvHandle h = SnvHandleNew(16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(SnvHandleSize(h), 16u);
    auto *p = static_cast<uint8_t *>(SnvHandleLock(h));
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(AllZero(p, 16));
    // The lock is given back before the handle is disposed of; p must not be used after this.
    SnvHandleUnlock(h);
    SnvHandleDispose(h);
    SnvHandleDispose(nullptr);
    EXPECT_EQ(SnvHandleSize(nullptr), 0u);
    EXPECT_EQ(SnvHandleLock(nullptr), nullptr);

    FileSpec spec;
    EXPECT_EQ(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, "/tmp/movie.dir"), 1);
    EXPECT_STREQ(spec.path, "/tmp/movie.dir");
    EXPECT_EQ(spec.kind, static_cast<uint32_t>(SNV_LOCATION_LOCAL));
    std::string tooLong(300, 'a');
    EXPECT_EQ(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, tooLong.c_str()), 0);
    EXPECT_EQ(SnvFileSpecFromPath(&spec, 9, "/tmp/x"), 0);
    EXPECT_EQ(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, ""), 0);
    EXPECT_EQ(SnvFileSpecFromPath(nullptr, SNV_LOCATION_LOCAL, "/tmp/x"), 0);
    EXPECT_EQ(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, nullptr), 0);
}

// Every export of this build given null or out-of-range arguments answers its
// failure value and does not crash.
TEST(BadArguments, EveryExportAnswersFailure) {
    char buffer[16];
    SnvHandle none = nullptr;
    // Counts of 0, 3 and 0xFFFFFFF0 are refused, while the 4 used further down is accepted.
    EXPECT_EQ(Export<decltype(&IndexedListNew)>(35)(0), nullptr);
    EXPECT_EQ(Export<decltype(&IndexedListNew)>(35)(3), nullptr);
    EXPECT_EQ(Export<decltype(&IndexedListNew)>(35)(0xFFFFFFF0u), nullptr);
    // Disposing of nothing counts as done: both a null pointer and a pointer to a null handle
    // answer 1.
    EXPECT_EQ(Export<decltype(&IndexedListDispose)>(36)(nullptr), 1);
    EXPECT_EQ(Export<decltype(&IndexedListDispose)>(36)(&none), 1);
    EXPECT_EQ(Export<decltype(&IndexedListSetItem)>(37)(nullptr, 0, "x", 1), 0);
    EXPECT_EQ(Export<decltype(&IndexedListSetItem)>(37)(&none, 0, "x", 1), 0);
    EXPECT_EQ(Export<decltype(&IndexedListGetItem)>(38)(nullptr, 0, buffer, sizeof buffer), 0);
    EXPECT_EQ(Export<decltype(&IndexedListCount)>(39)(nullptr), 0);
    // A real list, so that each refusal below is due to the one bad argument and not to a missing
    // list.
    SnvHandle list = Export<decltype(&IndexedListNew)>(35)(4);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(Export<decltype(&IndexedListSetItem)>(37)(&list, -1, "x", 1), 0);
    EXPECT_EQ(Export<decltype(&IndexedListSetItem)>(37)(&list, 0, nullptr, 5), 0);
    EXPECT_EQ(Export<decltype(&IndexedListSetItem)>(37)(&list, 0, "x", -3), 0);
    EXPECT_EQ(Export<decltype(&IndexedListGetItem)>(38)(list, -1, buffer, sizeof buffer), 0);
    EXPECT_EQ(Export<decltype(&IndexedListGetItem)>(38)(list, 0, nullptr, 4), 0);
    EXPECT_EQ(Export<decltype(&IndexedListGetItem)>(38)(list, 0, buffer, -4), 0);
    // Still 0: none of the refused writes may have left an item behind.
    EXPECT_EQ(Export<decltype(&IndexedListCount)>(39)(list), 0);
    EXPECT_EQ(Export<decltype(&IndexedListDispose)>(36)(&list), 1);
    // Dispose takes the handle's address so that it can clear the caller's copy.
    EXPECT_EQ(list, nullptr);

    EXPECT_EQ(Export<decltype(&GetEngineVersionText)>(59)(nullptr), 0);
    // The answer is the length of the text without its terminator: 3 for "8.5".
    EXPECT_EQ(Export<decltype(&GetEngineVersionText)>(59)(buffer), 3);
    EXPECT_STREQ(buffer, "8.5");
    EXPECT_EQ(Export<decltype(&ApiGetCastLibFile)>(73)(nullptr, 1), nullptr);
    EXPECT_EQ(Export<decltype(&InitPlayer)>(80)(nullptr, nullptr, nullptr), 0);
    Export<decltype(&PlayerShutdown)>(81)(nullptr);
    EXPECT_EQ(Export<decltype(&OpenSession)>(82)(nullptr, nullptr, 0), 0);
    Export<decltype(&CloseSession)>(83)(nullptr);
    // Unlike its neighbours, this one answers 1 for null.
    EXPECT_EQ(Export<decltype(&CuePointPassed)>(103)(nullptr), 1);
    EXPECT_EQ(Export<decltype(&SendMovieEvent)>(108)(nullptr, 8, 0), 0);
    EXPECT_EQ(Export<decltype(&EngineSessionNew)>(112)(nullptr), 0);
    Export<decltype(&EngineSessionDispose)>(113)(nullptr, 0);
    // An all-zero session, used both as one with no engine session to dispose of and, further
    // down, as one that was never opened.
    PlaybackSession empty{};
    Export<decltype(&EngineSessionDispose)>(113)(&empty, 0);
    EXPECT_EQ(Export<decltype(&TakeSessionError)>(120)(nullptr, buffer, sizeof buffer), 0);
    // The buffer still held the version text, so the empty string shows that it is cleared even
    // without a session.
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(Export<decltype(&ApiSetNetThrottle)>(218)(nullptr, 10), 0);
    EXPECT_EQ(Export<decltype(&ApiGetNetThrottle)>(219)(nullptr), 0);

    MovieInstance instance;
    // The junk fill shows that a refused create still clears the instance record, so MI_VALID
    // cannot be left looking set.
    std::memset(&instance, 0x5A, sizeof instance);
    EXPECT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(nullptr, nullptr, 0, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(&instance, nullptr, 0, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(instance.word[MI_VALID], 0u);
    EXPECT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(&instance, &empty, 0, 0, nullptr, nullptr, 0), 0)
        << "a session that is not open";
    EXPECT_TRUE(AllZero(&instance, sizeof instance));
    Export<decltype(&MovieInstanceDispose)>(85)(nullptr, 1);
    // Disposing of the record a failed create left behind must be harmless, so a host may do it
    // without checking first.
    Export<decltype(&MovieInstanceDispose)>(85)(&instance, 1);
    EXPECT_EQ(Export<decltype(&GetMovieStageContext)>(118)(nullptr), nullptr);
    SnvMemberValue value;
    std::memset(&value, 0x5A, sizeof value);
    // The shift binds tighter than the or, so the member argument is 0x10001: 1 in the low half
    // and 1 in the high half. A failed read must also clear the value it was given.
    EXPECT_EQ(Export<decltype(&GetMemberProp)>(294)(nullptr, nullptr, 1 | 1 << 16, 33, &value), 0);
    EXPECT_TRUE(AllZero(&value, sizeof value));
    EXPECT_EQ(Export<decltype(&GetMemberProp)>(294)(nullptr, nullptr, 1 | 1 << 16, 33, nullptr), 0);
    EXPECT_EQ(Export<decltype(&SetMemberProp)>(293)(nullptr, nullptr, 1 | 1 << 16, 33, &value), 0);
    EXPECT_EQ(Export<decltype(&ApiCreateMember)>(341)(nullptr, nullptr, 1 | 1 << 16, 11, nullptr, 0, nullptr, 0, 0), 0);
    // Returns nothing to compare; getting past the call is the test.
    Export<decltype(&ApiReleaseValue)>(4100)(nullptr, 3, 0);
}

} // namespace
