// The member and cast-library exports through the ordinal table, on a movie
// opened as a host opens one: cast libraries made, renamed, found, removed
// (with the indexes after it moving down) and released; members made, used,
// compared, copied, cut, stored, moved and erased.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/testhost.h"

namespace {

// Exercises cast libraries and their members through the exports, reading each change back by a
// different call from the one that made it. The fixture opens a player, session and movie for each
// test, and its helpers pack the records and values that the property exports exchange. The
// cast-library test works on the movie as opened, while the member tests first load a file with an
// empty cast. The last test runs engine ticks and checks which slot events reach the host, so
// there the order of edits and ticks matters.
template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// The cast library sits in the low 16 bits and the member above it, so Ref(1, 2) is 0x00020001. A
// cast number over 65,535 would spill into the member part.
uint32_t Ref(uint32_t cast, uint32_t member) { return cast | member << 16; }

struct MemberApi : ::testing::Test {
    TestHost host;
    HostMovie m;
    // Exports that store and move members want a ready player: one with a
    // score and a stage. The movie is a file with an empty internal cast.
    void SetUp() override { ASSERT_TRUE(m.Open(host.record.word)); }
    // The fixture's default members and sprites are dropped so that slots 1 to 3 of cast 1 are
    // free for the tests. The assertions here end only this function, so callers must look at
    // HasFatalFailure themselves.
    void LoadEmptyMovie() {
        FixtureMovie fixture;
        fixture.members.clear();
        fixture.sprites.clear();
        const std::string path = ::testing::TempDir() + "member_api_movie.dir";
        ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
        ASSERT_EQ(m.Load(path), "");
    }
    void TearDown() override { m.Close(); }
    void *Engine() { return reinterpret_cast<void *>(m.session.word[PS_ENGINE_SESSION]); }

    std::string Info(int32_t index, int32_t selector, int32_t *ok = nullptr) {
        char buffer[64];
        // The record goes in as buffer address and capacity. For text selectors the second word
        // comes back as the length, which bounds the string made below.
        SnvWord record[2] = {reinterpret_cast<SnvWord>(buffer), sizeof buffer};
        int32_t r = Export<decltype(&GetCastLibInfo)>(351)(m.movie, nullptr, index, selector, record);
        if (ok != nullptr) *ok = r;
        // Selector 3 puts a number in the first word instead of using the buffer. It is returned
        // whatever the export answered, so a caller who cares about failure must pass ok.
        if (selector == 3) return std::to_string(record[0]);
        return r ? std::string(buffer, record[1]) : "<failed:" + std::to_string(record[1]) + ">";
    }
    int32_t Create(uint32_t ref, intptr_t type) {
        return Export<decltype(&ApiCreateMember)>(341)(m.movie, nullptr, ref, type, nullptr, 0, nullptr, 0, 0);
    }
    // Property 1 is the name, passed as a pointer to terminated text without a length. Name reads
    // the same property back, giving the buffer's size in the second word.
    int32_t SetName(uint32_t ref, const char *name) {
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(name);
        return Export<decltype(&SetMemberProp)>(293)(m.movie, nullptr, ref, 1, &v);
    }
    std::string Name(uint32_t ref) {
        char buffer[64];
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(buffer);
        v.word[1] = sizeof buffer;
        if (!Export<decltype(&GetMemberProp)>(294)(m.movie, nullptr, ref, 1, &v)) return "<none>";
        return buffer;
    }
    // Property 2 comes back as a number in the first word; -1 stands for an export that failed, as
    // it does for an empty slot.
    intptr_t Type(uint32_t ref) {
        SnvMemberValue v{};
        if (!Export<decltype(&GetMemberProp)>(294)(m.movie, nullptr, ref, 2, &v)) return -1;
        return static_cast<intptr_t>(v.word[0]);
    }
};

TEST_F(MemberApi, CastLibrariesOfTheMovieAndOfTheSession) {
    auto newCast = Export<decltype(&MovieNewCastLib)>(349);
    ASSERT_EQ(newCast(m.movie, "alpha", 0, nullptr), 1);
    ASSERT_EQ(newCast(m.movie, "beta", 0, nullptr), 2);
    ASSERT_EQ(newCast(m.movie, nullptr, 0, nullptr), 3) << "a default name";
    // The movie's index 2 is turned into the library's session number here, and the number is kept
    // to recognise the same library after its index has changed.
    int32_t beta = Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 2);
    ASSERT_GT(beta, 0);

    int32_t ok = 0;
    EXPECT_EQ(Info(1, 1), "alpha");
    EXPECT_EQ(Info(2, 1), "beta");
    EXPECT_EQ(Info(9, 1, &ok), "<failed:0>");
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(Info(2, 3), "0") << "preload mode";
    EXPECT_EQ(Info(1, 2), "") << "an internal cast of a movie without a file";

    char name[] = "delta";
    // The second word is the length of the new name, 5 for delta.
    SnvWord rename[2] = {reinterpret_cast<SnvWord>(name), 5};
    EXPECT_EQ(Export<decltype(&SetCastLibInfo)>(352)(m.movie, nullptr, 2, 1, rename), 1);
    EXPECT_EQ(Info(2, 1), "delta");
    SnvWord preload[2] = {2, 0};
    EXPECT_EQ(Export<decltype(&SetCastLibInfo)>(352)(m.movie, nullptr, 2, 3, preload), 1);
    EXPECT_EQ(Info(2, 3), "2");
    SnvWord attach[2] = {reinterpret_cast<SnvWord>(name), 0};
    EXPECT_EQ(Export<decltype(&SetCastLibInfo)>(352)(m.movie, nullptr, 2, 2, attach), 0) << "internal";
    EXPECT_EQ(attach[0], 0u) << "a refused set clears the record";

    auto find = Export<decltype(&ApiFindMovieCastByName)>(353);
    int32_t index = 0;
    EXPECT_EQ(find(m.movie, nullptr, "delta", &index), 1);
    EXPECT_EQ(index, 2);
    // The old name must stop matching once the library is renamed.
    EXPECT_EQ(find(m.movie, nullptr, "beta", &index), 0);

    // Removal: the entries after it move down one.
    int32_t gone = 1;
    // The index is passed by address and set to 0 on success.
    ASSERT_EQ(Export<decltype(&ApiRemoveMovieCast)>(350)(m.movie, &gone), 1);
    EXPECT_EQ(gone, 0);
    EXPECT_EQ(Info(1, 1), "delta");
    // The library that was index 2 now answers at index 1 with its old session number: removal
    // shifts indexes, not numbers.
    EXPECT_EQ(Export<decltype(&ApiGetMovieCastEntry)>(364)(m.movie, nullptr, 1), beta);
    EXPECT_EQ(find(m.movie, nullptr, "delta", &index), 1);
    EXPECT_EQ(index, 1);
    // From 1 the step goes to 2, the last of the two libraries left; the next step answers 0 and
    // leaves the index at 2.
    index = 1;
    EXPECT_EQ(Export<decltype(&NextCastLibIndex)>(355)(m.movie, nullptr, &index), 1);
    EXPECT_EQ(Export<decltype(&NextCastLibIndex)>(355)(m.movie, nullptr, &index), 0);
    EXPECT_EQ(index, 2) << "no index past the count";

    // Session libraries: opened without a file, walked and released.
    auto open = Export<decltype(&ApiOpenCastLib)>(344);
    int32_t own = open(static_cast<EngineSession *>(Engine()), 0, nullptr, 0);
    ASSERT_GT(own, 0);
    // The walk starts from 0, and the call that finds no further library sets it back to 0. At
    // least three are seen: the two left in the movie and the one just opened.
    int32_t walk = 0, seen = 0, sawOwn = 0;
    while (Export<decltype(&ApiNextUsedCastLib)>(354)(&m.session, &walk)) {
        ++seen;
        sawOwn |= walk == own;
    }
    EXPECT_EQ(walk, 0);
    EXPECT_GE(seen, 3);
    EXPECT_EQ(sawOwn, 1);
    EXPECT_EQ(Export<decltype(&ApiRemapCastLib)>(356)(&m.session, own), 1);
    EXPECT_EQ(Export<decltype(&ApiRemapCastLib)>(356)(&m.session, 999), 0);
    EXPECT_EQ(Export<decltype(&ApiCastLibLinksTo)>(357)(&m.session, own, beta), 0);
    // Asking for a slot does not put a member in it. Once Create fills slot 1, the same request
    // moves on to slot 2.
    uint32_t slot = Export<decltype(&AllocMemberSlot)>(277)(m.movie, Ref(static_cast<uint32_t>(own), 1));
    EXPECT_EQ(slot, Ref(static_cast<uint32_t>(own), 1)) << "an empty library's first slot";
    ASSERT_EQ(Create(slot, 6), 1);
    EXPECT_EQ(Export<decltype(&AllocMemberSlot)>(277)(m.movie, Ref(static_cast<uint32_t>(own), 1)),
              Ref(static_cast<uint32_t>(own), 2));
    // The release clears the variable it is given, so a copy is passed and own keeps the number
    // for the checks that it is no longer accepted.
    int32_t number = own;
    EXPECT_EQ(Export<decltype(&ApiReleaseCastLib)>(345)(static_cast<EngineSession *>(Engine()), &number), 1);
    EXPECT_EQ(number, 0);
    number = own;
    EXPECT_EQ(Export<decltype(&ApiReleaseCastLib)>(345)(static_cast<EngineSession *>(Engine()), &number), 0);
    EXPECT_EQ(Export<decltype(&ApiRemapCastLib)>(356)(&m.session, own), 0) << "released";

    auto symbol = Export<decltype(&ApiMemberTypeSymbol)>(213);
    // An unknown type such as 99 comes back unchanged, so an answer other than 1 shows that type 1
    // has a symbol of its own.
    EXPECT_NE(symbol(m.movie, 1), 1);
    EXPECT_NE(symbol(m.movie, 1), symbol(m.movie, 11));
    EXPECT_EQ(symbol(m.movie, 99), 99);
}

TEST_F(MemberApi, MembersThroughTheirWholeLife) {
    LoadEmptyMovie();
    // A failed assertion inside LoadEmptyMovie returns only from that helper; without this check
    // the test would go on without its cast.
    if (HasFatalFailure()) return;
    const uint32_t a = Ref(1, 1), b = Ref(1, 2), c = Ref(1, 3);
    ASSERT_EQ(Create(a, 1), 1);
    ASSERT_EQ(SetName(a, "one"), 1);
    EXPECT_EQ(Export<decltype(&ApiMemberChanged)>(206)(m.movie, nullptr, a, 1), 1);
    EXPECT_EQ(Export<decltype(&ApiMemberChanged)>(206)(m.movie, nullptr, b, 1), 0) << "absent";

    auto use = Export<decltype(&ApiUseMember)>(210);
    auto unuse = Export<decltype(&ApiUnuseMember)>(211);
    // Uses are counted: one use allows one unuse, and the second unuse answers 0.
    EXPECT_EQ(use(m.movie, nullptr, a), 1);
    EXPECT_EQ(unuse(m.movie, nullptr, a), 1);
    EXPECT_EQ(unuse(m.movie, nullptr, a), 0) << "no use left";
    EXPECT_EQ(use(m.movie, nullptr, b), 0);
    EXPECT_EQ(Export<decltype(&ApiLoadMember)>(393)(m.movie, a), 1);
    EXPECT_EQ(Export<decltype(&ApiLoadLinkedMedia)>(217)(m.movie, a), 1);
    EXPECT_EQ(Export<decltype(&ApiMemberPropBySymbol)>(214)(m.movie, nullptr, b, 0, 1, 0), -1);
    // The literal is unsigned, so where intptr_t has 64 bits it widens to a positive value and not
    // to a sign-extended one.
    EXPECT_EQ(Export<decltype(&ApiMemberPropBySymbol)>(214)(m.movie, nullptr, a, 0, 1, 0),
              static_cast<intptr_t>(0x800407D5u))
        << "a type that has no such property leaves the preset";
    intptr_t result = 7;
    EXPECT_EQ(Export<decltype(&ApiCallMemberHandler)>(220)(m.movie, a, nullptr, &result), 0);

    // Copying leaves the member in slot 1, and storing the copy in slot 2 gives an equal one.
    // Renaming slot 2 breaks the equality, so the name is part of the comparison.
    SnvHandle copy = Export<decltype(&ApiCopyMemberToTemp)>(273)(m.movie, nullptr, a);
    ASSERT_NE(copy, nullptr);
    ASSERT_EQ(Export<decltype(&ApiStoreMemberFromTemp)>(274)(m.movie, nullptr, b, copy, 0), 1);
    auto equal = Export<decltype(&ApiMembersEqual)>(209);
    EXPECT_EQ(equal(m.movie, a, b, 0), 1);
    ASSERT_EQ(SetName(b, "two"), 1);
    EXPECT_EQ(equal(m.movie, a, b, 0), 0);
    EXPECT_EQ(equal(m.movie, a, c, 0), 0) << "absent";

    // Unlike a copy, a cut empties its slot at once; the member lives on in the handle and
    // reappears in slot 3 with its name.
    SnvHandle cut = Export<decltype(&ApiCutMember)>(272)(m.movie, nullptr, b);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(Type(b), -1) << "the slot is empty: no member to ask";
    ASSERT_EQ(Export<decltype(&ApiStoreMemberFromTemp)>(274)(m.movie, nullptr, c, cut, 0), 1);
    EXPECT_EQ(Name(c), "two");
    EXPECT_EQ(Export<decltype(&ApiDisposeMemberTemp)>(275)(m.movie, nullptr, nullptr), 0);
    // This copy is not stored anywhere, so the test disposes of it directly.
    SnvHandle spare = Export<decltype(&ApiCopyMemberToTemp)>(273)(m.movie, nullptr, c);
    EXPECT_EQ(Export<decltype(&ApiDisposeMemberTemp)>(275)(m.movie, nullptr, spare), 1);

    // A move empties the source slot and carries the name along. Erasing the target works once;
    // the second try finds no member.
    ASSERT_EQ(Export<decltype(&ApiMoveMember)>(343)(m.movie, nullptr, c, Ref(1, 9), 0), 1);
    EXPECT_EQ(Name(Ref(1, 9)), "two");
    EXPECT_EQ(Type(c), -1);
    EXPECT_EQ(Export<decltype(&ApiEraseMember)>(271)(m.movie, nullptr, Ref(1, 9)), 1);
    EXPECT_EQ(Export<decltype(&ApiEraseMember)>(271)(m.movie, nullptr, Ref(1, 9)), 0);
    EXPECT_EQ(Name(a), "one");
}

TEST_F(MemberApi, EveryChangeOfASlotReachesTheHostAtTheNextTick) {
    LoadEmptyMovie();
    if (HasFatalFailure()) return;
    const uint32_t a = Ref(1, 1), b = Ref(1, 2), c = Ref(1, 3);
    // Old calls are cleared before the tick, so the result holds just the events of this one,
    // flattened into pairs of event code and member ref in the order they arrived.
    auto tick = [&]() {
        host.Clear();
        Export<decltype(&EngineServiceTick)>(107)(m.movie);
        std::vector<intptr_t> out;
        for (const HostCall &call : host.calls)
            if (call.word == HR_MOVIE_EVENT) {
                out.push_back(call.args[2]);
                out.push_back(call.args[3]);
            }
        return out;
    };
    auto ref = [](uint32_t r) { return static_cast<intptr_t>(r); };
    // Takes away whatever loading the movie left pending, so that the next tick reports the create
    // alone.
    tick();
    ASSERT_EQ(Create(a, 6), 1);
    // Creating sends 12, 13 and 10 for the slot, while the edits below send 12 and 13.
    EXPECT_EQ(tick(), (std::vector<intptr_t>{12, ref(a), 13, ref(a), 10, ref(a)})) << "create";
    SnvHandle copy = Export<decltype(&ApiCopyMemberToTemp)>(273)(m.movie, nullptr, a);
    ASSERT_EQ(Export<decltype(&ApiStoreMemberFromTemp)>(274)(m.movie, nullptr, b, copy, 0), 1);
    // Only slot 2 appears: taking a copy of slot 1 is not a change to it.
    EXPECT_EQ(tick(), (std::vector<intptr_t>{12, ref(b), 13, ref(b)})) << "copy and store";
    SnvHandle cut = Export<decltype(&ApiCutMember)>(272)(m.movie, nullptr, b);
    EXPECT_EQ(tick(), (std::vector<intptr_t>{12, ref(b), 13, ref(b)})) << "cut";
    ASSERT_EQ(Export<decltype(&ApiStoreMemberFromTemp)>(274)(m.movie, nullptr, c, cut, 0), 1);
    EXPECT_EQ(tick(), (std::vector<intptr_t>{12, ref(c), 13, ref(c)})) << "store";
    // Slot 2 was emptied by the cut, so it is free to receive the member. Both slots change, and
    // the source's pair of events comes before the target's.
    ASSERT_EQ(Export<decltype(&ApiMoveMember)>(343)(m.movie, nullptr, c, b, 0), 1);
    EXPECT_EQ(tick(), (std::vector<intptr_t>{12, ref(c), 13, ref(c), 12, ref(b), 13, ref(b)})) << "move";
    ASSERT_EQ(Export<decltype(&ApiEraseMember)>(271)(m.movie, nullptr, b), 1);
    EXPECT_EQ(tick(), (std::vector<intptr_t>{12, ref(b), 13, ref(b)})) << "erase";
}

} // namespace
