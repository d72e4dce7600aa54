// The member store on a movie built in memory: slot lookup, naming, the
// default answers of the message protocol, create / erase / cut / copy /
// store / move with their movie events, attributes and the search by name.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "cast/cast_links.h"
#include "cast/member_types.h"
#include "core/base/indexed_list.h"
#include "parlo/values/symbols.h"
#include "score/cast_remap.h"
#include "score/score_data.h"

#include "member_world.h"

namespace {

using Events = std::vector<std::pair<int32_t, int32_t>>;

// An absent attribute and one stored with no bytes both come back as an empty string, so a test
// that must tell them apart has to look at MemberAttrLength or the pointer itself.
std::string Attr(const CastMember *m, int32_t field) {
    size_t n = 0;
    const uint8_t *p = MemberAttrBytes(m, field, &n);
    return p != nullptr ? std::string(reinterpret_cast<const char *>(p), n) : std::string();
}

// The buffer is larger than the 255 characters a long name is cut to in NamesAndFormatNames, so
// the cut seen there is not caused by this helper.
std::string Name(const CastMember *m) {
    char buffer[300];
    GetMemberName(m, buffer, sizeof buffer);
    return buffer;
}

TEST(MemberSlots, LookupInACastWithGapsFindsAndCachesEverySlot) {
    MemberWorld w;
    CastLib *cast = w.Cast();
    for (int32_t n : {3, 4, 9, 200, 32000}) ASSERT_NE(InsertMemberSlot(cast, n), nullptr) << n;
    EXPECT_EQ(InsertMemberSlot(cast, 4), nullptr) << "a slot exists already";
    EXPECT_EQ(InsertMemberSlot(cast, 0), nullptr);
    EXPECT_EQ(InsertMemberSlot(cast, 32001), nullptr);
    // On a miss the index is the place where the slot would be inserted, which is the position of
    // the first slot with a larger number. With slots 3, 4, 9, 200 and 32000, number 5 gives 2
    // (where 9 sits), 201 gives 4, and both 1 and -7 give 0.
    const struct {
        int32_t number;
        bool found;
        int32_t index;
    } rows[] = {{3, true, 0},  {4, true, 1},  {9, true, 2},    {200, true, 3}, {32000, true, 4},
                {1, false, 0}, {5, false, 2}, {201, false, 4}, {-7, false, 0}};
    for (const auto &row : rows) {
        // Starting from -1, which no row expects, shows that the lookup writes the index on a miss
        // as well as on a hit.
        int32_t index = -1;
        CastMember *m = LookupMemberSlot(cast, row.number, &index);
        EXPECT_EQ(m != nullptr, row.found) << row.number;
        EXPECT_EQ(index, row.index) << row.number;
        if (m != nullptr) {
            EXPECT_EQ(MemberNumber(m), row.number);
            EXPECT_EQ(cast->lookupSlot, m) << "a hit is cached";
            EXPECT_EQ(GetMemberByRef(&w.es, w.Ref(row.number)), m);
        }
    }
    // Member 3 does exist in w.cast, so the cast half of the reference is what makes this lookup
    // fail.
    EXPECT_EQ(GetMemberByRef(&w.es, MakeMemberRef(w.cast + 5, 3)), nullptr) << "no such cast";
    EXPECT_EQ(IsCastLibExternal(&w.es, w.cast), 0);

    MemberIter *iter = MemberIterNew(&w.es, w.cast);
    ASSERT_NE(iter, nullptr);
    int32_t seen = 0;
    while (MemberIterNext(iter) != nullptr) ++seen;
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(MemberIterNext(iter), nullptr) << "stays at the end";
    // Refreshing repositions an iterator that had already run out. The next step yields slot 200
    // itself and the one after it 32000, so the given reference is the next to be returned, not
    // the last one seen.
    RefreshMemberIterator(iter, w.Ref(200));
    ASSERT_NE(MemberIterNext(iter), nullptr);
    EXPECT_EQ(MemberNumber(MemberIterNext(iter)), 32000);
    MemberIterDispose(iter);
    EXPECT_EQ(MemberIterNew(&w.es, 99), nullptr);
}

TEST(MemberNames, FormattedWithTheMovieCastNumberAndTheInvalidSuffix) {
    MemberWorld w;
    char buffer[96];
    // No member has been created in this world, so the suffix depends on the number alone: 1, 7
    // and 32000 are plain although their slots are empty, while 0 and -3 are marked invalid. The
    // movie record decides between the castLib and PLAYER-CAST wording.
    const struct {
        int32_t member;
        bool withMovie;
        const char *text;
    } rows[] = {
        {1, true, "member 1 of castLib 1"},           {32000, true, "member 32000 of castLib 1"},
        {0, true, "member 0 of castLib 1 (invalid)"}, {-3, false, "member -3 of PLAYER-CAST 1 (invalid)"},
        {7, false, "member 7 of PLAYER-CAST 1"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(FormatMemberName(w.Ref(row.member), row.withMovie ? &w.record : nullptr, buffer), row.text);
    EXPECT_STREQ(FormatMemberName(w.Ref(2), nullptr, nullptr), "member 2 of PLAYER-CAST 1") << "a static buffer";

    ASSERT_EQ(w.Create(4, kMemberTypeSound), 1);
    // The report leaves both a code and a text in the session. The text names the member in its
    // castLib form, so the movie is found without being passed in.
    ASSERT_EQ(ReportMemberError(w.Member(4), kErrIllegalMember), 1);
    EXPECT_EQ(GetSessionError(&w.es), kErrIllegalMember);
    EXPECT_NE(std::string(w.es.errors.current.text).find("member 4 of castLib 1"), std::string::npos);
}

TEST(MemberProtocol, DefaultAnswers) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
    CastMember *m = w.Member(1);
    SnvMemberValue value;
    // Sends straight to DefaultMemberProc, so no type handler can answer first. The value is
    // filled with 0x5A before each call, so a zero byte afterwards proves that the procedure wrote
    // it and a non-zero one that it did not.
    auto send = [&](int32_t op, intptr_t a1, intptr_t a2) {
        std::memset(&value, 0x5A, sizeof value);
        MemberMessage msg = MakeMemberMessage(m, &w.score, op);
        msg.arg[0] = a1;
        msg.arg[1] = a2;
        return DefaultMemberProc(&msg);
    };
    EXPECT_EQ(send(kMemberOpGetProperty, 58, reinterpret_cast<intptr_t>(&value)), 1);
    EXPECT_EQ(value.word[0], 0u);
    EXPECT_EQ(value.word[1], 0u);
    EXPECT_EQ(send(kMemberOpGetProperty, 121, reinterpret_cast<intptr_t>(&value)), 1);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(reinterpret_cast<uint8_t *>(&value)[i], 0) << i;
    // Byte 16 still holds the 0x5A fill, which bounds the write for property 121 at bytes 0 to 15.
    EXPECT_NE(reinterpret_cast<uint8_t *>(&value)[16], 0) << "only 16 bytes";
    EXPECT_EQ(send(kMemberOpGetProperty, 77, reinterpret_cast<intptr_t>(&value)), 0) << "no host getter";
    EXPECT_EQ(send(kMemberOpSetProperty, 77, reinterpret_cast<intptr_t>(&value)), 0) << "nothing stored the value";
    // The 9 is neither answer expected below, so a handler that returned 1 without writing would
    // be noticed. The 0 it becomes then serves the same purpose for the prepare message.
    int32_t out = 9;
    EXPECT_EQ(send(kMemberOpLinkedFileKind, reinterpret_cast<intptr_t>(&out), 0), 1);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(send(kMemberOpPrepare, reinterpret_cast<intptr_t>(&out), 0), 1);
    EXPECT_EQ(out, 1);
    // These operations are sent with both arguments zero, so the default answers must not depend
    // on a pointer in either of them.
    for (int32_t op : {1, 2, 4, 16, 17, 22, 30, 31, 32}) EXPECT_EQ(send(op, 0, 0), 1) << op;
    for (int32_t op : {3, 5, 6, 8, 11, 12, 13, 15, 20, 21, 23, 24, 27, 33, 100}) EXPECT_EQ(send(op, 0, 0), 0) << op;

    MemberMessage none = MakeMemberMessage(nullptr, nullptr, kMemberOpLoad);
    EXPECT_EQ(CallMemberProc(&none), 0);
    // The type is overwritten in place to reach the range check in the dispatcher. It is put back
    // at the end of the test so that nothing run while the world is torn down meets a member of
    // type 16.
    m->type = 16;
    MemberMessage bad = MakeMemberMessage(m, nullptr, kMemberOpErase);
    EXPECT_EQ(CallMemberProc(&bad), 0) << "a type outside 1..15";
    m->type = kOpaqueTestType;
}

TEST(MemberProtocol, SetPropertyAnswersWhatTheHostSetterAnswers) {
    // Each answer gets a world of its own. Property 77 is the one DefaultAnswers sees refused when
    // no host setter is there, and here the message goes through CallMemberProc, so the host's
    // answer has to survive the whole dispatch.
    for (int32_t answer : {0, 1}) {
        MemberWorld w(true);
        w.host.setterAnswer = answer;
        ASSERT_EQ(w.Create(1, kOpaqueTestType), 1);
        SnvMemberValue value{};
        MemberMessage msg = MakeMemberMessage(w.Member(1), &w.score, kMemberOpSetProperty);
        msg.arg[0] = 77;
        msg.arg[1] = reinterpret_cast<intptr_t>(&value);
        EXPECT_EQ(CallMemberProc(&msg), answer);
    }
}

TEST(MemberProtocol, TypeSymbolsMapBothWays) {
    // The symbols exist once the built-in names are interned, so this must come before any
    // mapping. The release at the end keeps the process-wide table from reaching other tests.
    ASSERT_EQ(InternBuiltinNames(), 1);
    for (intptr_t type = 1; type <= 14; ++type) {
        intptr_t symbol = MemberTypeSymbol(type);
        // Symbols lie above 14, so a symbol can't be mistaken for a type number. That is what lets
        // MemberTypeSymbol hand back numbers it does not map, such as 0 or 15, unchanged.
        EXPECT_GT(symbol, 14) << type;
        EXPECT_EQ(MemberTypeFromSymbol(symbol), type);
    }
    for (intptr_t other : {0, 15, 16, 99999}) EXPECT_EQ(MemberTypeSymbol(other), other);
    EXPECT_NE(MemberTypeSymbol(1), MemberTypeSymbol(2));
    ReleaseProcessSymbolTable();
}

TEST(MemberLifecycle, EveryChangeOfASlotPostsItsEvents) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
    // Each pair is an event number and the member it concerns. Going by
    // ChangesMarkTheCastAndPostTheirNotice, 12 goes with changed media and 13 with changed
    // attributes; 10 is added by a create and does not appear for the store, move, cut or erase
    // below.
    EXPECT_EQ(w.Events(), (Events{{12, 1}, {13, 1}, {10, 1}}));
    EXPECT_EQ(w.Member(1)->changeFlags, kChangeAttributes | kChangeMedia) << "a new member's media is in memory";
    EXPECT_NE(MemberAttrLength(w.Member(1), kAttrCreated), 0u);
    EXPECT_EQ(w.Create(1, kMemberTypeBitmap), 0) << "the slot is taken";
    for (intptr_t type : {0, -1, 16}) EXPECT_EQ(w.Create(2, static_cast<int32_t>(type)), 0) << type;
    EXPECT_EQ(w.Create(32001, kMemberTypeSound), 0);
    EXPECT_EQ(w.Member(2), nullptr) << "a failed create leaves no slot";

    // The list is cleared before each step so that every comparison shows that step's events
    // alone.
    w.ClearEvents();
    KvlHandle copy = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(w.Events(), Events{}) << "copying changes nothing";
    // The store makes slot 5 itself, since nothing was created there. The test does not dispose of
    // the record after storing it, unlike the cut record below, which is never stored and goes to
    // DisposeMemberTemp.
    ASSERT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(5), copy, 1, 1), 1);
    EXPECT_EQ(w.Events(), (Events{{12, 5}, {13, 5}}));

    w.ClearEvents();
    ASSERT_EQ(MoveMember(&w.score, &w.es, w.Ref(5), w.Ref(7)), 1);
    // The source is reported before the destination. Slot 7 did not exist before the move, so the
    // move has to create it.
    EXPECT_EQ(w.Events(), (Events{{12, 5}, {13, 5}, {12, 7}, {13, 7}}));
    EXPECT_EQ(w.Member(5)->type, kMemberTypeNone) << "the old slot stays, empty";
    EXPECT_EQ(w.Member(7)->type, kMemberTypeBitmap);

    w.ClearEvents();
    KvlHandle cut = CutMember(&w.score, &w.es, w.Ref(7), 1);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(w.Events(), (Events{{12, 7}, {13, 7}}));
    EXPECT_EQ(w.Member(7)->type, kMemberTypeNone);
    DisposeMemberTemp(&w.score, cut);

    w.ClearEvents();
    EXPECT_EQ(EraseMember(&w.score, &w.es, w.Ref(1)), 1);
    EXPECT_EQ(w.Events(), (Events{{12, 1}, {13, 1}}));
    // The slot still exists after the first erase, but with no member in it, and erasing an empty
    // slot counts as a failure.
    EXPECT_EQ(EraseMember(&w.score, &w.es, w.Ref(1)), 0) << "nothing left to erase";
    EXPECT_EQ(w.Cast()->modified, 1);
}

// Both values lie far outside the built-in type numbers. Create takes them as media types, whereas
// it refuses 16 in the test above.
constexpr intptr_t kTransitionMediaType = 5001, kOtherMediaType = 5002;
int32_t StandInTransitionQuery(EngineSession *, intptr_t type) { return type == kTransitionMediaType ? 1 : 0; }

TEST(MemberLifecycle, AnAnnexMediaTypeMakesATransitionMemberWhenTheRegistrySaysSo) {
    MemberWorld w;
    struct Row {
        bool registry;
        intptr_t mediaType;
        int32_t type;
    };
    const Row rows[] = {
        {false, kTransitionMediaType, kMemberTypeAnnex}, // nothing tells transitions apart
        {true, kTransitionMediaType, kMemberTypeTransition},
        {true, kOtherMediaType, kMemberTypeAnnex},
    };
    int32_t number = 1;
    for (const Row &row : rows) {
        // The query is installed without reference to a session or movie, so it outlasts the
        // world. Each row sets or clears it explicitly, and the null at the end keeps it out of
        // later tests.
        SetMediaTypeTransitionQuery(row.registry ? &StandInTransitionQuery : nullptr);
        ASSERT_EQ(w.Create(number, static_cast<int32_t>(row.mediaType)), 1) << row.mediaType;
        EXPECT_EQ(w.Member(number)->type, row.type) << row.mediaType << (row.registry ? " with" : " without");
        ++number;
    }
    SetMediaTypeTransitionQuery(nullptr);
}

TEST(MemberLifecycle, StoringOverAMemberErasesItFirstAndHandsBackItsHostWord) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
    ASSERT_EQ(w.Create(2, kMemberTypeSound), 1);
    w.Member(2)->hostData = 77;
    KvlHandle copy = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
    ASSERT_NE(copy, nullptr);
    w.ClearEvents();
    ASSERT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(2), copy, 1, 1), 1);
    // The host's list holds the member number 2, not the host word 77 set above, and one entry
    // means the old occupant was disposed of exactly once.
    EXPECT_EQ(w.host.disposed, std::vector<int32_t>{2});
    EXPECT_EQ(w.Member(2)->type, kMemberTypeBitmap);
    // An erase and a store into an empty slot each post 12 and 13 elsewhere in these tests, which
    // would make four entries here. Both concern member 2, so one of each remains; the move above
    // keeps four because its two slots differ.
    EXPECT_EQ(w.Events(), (Events{{12, 2}, {13, 2}})) << "the erase and the store post the same notices";
    EXPECT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(3), nullptr, 1, 1), 0);
    // The block is a valid handle of zero bytes but no temporary record. The refusal has to come
    // before the erase, or the member in slot 2 would be lost to a store that then fails.
    KvlHandle stranger = KvlNewHandleClear(64);
    EXPECT_EQ(StoreMemberFromTemp(&w.score, &w.es, w.Ref(2), stranger, 1, 1), 0) << "not a temporary record";
    EXPECT_EQ(w.Member(2)->type, kMemberTypeBitmap) << "the occupant stays when the record is refused";
    KvlDisposeHandle(stranger);
}

TEST(MemberLifecycle, ACopyOwnsItsHandlesAndLosesTheAnnexClassId) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypePalette), 1);
    CastMember *source = w.Member(1);
    ASSERT_EQ(SetMemberName(source, "colours", nullptr), 1);
    const uint8_t id[16] = {1, 2, 3};
    ASSERT_EQ(SetMemberAttr(source, kAttrAnnexClassId, id, sizeof id), 1);
    source->media = KvlNewHandleClear(8);
    source->hostData = 5;
    KvlHandle h = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
    ASSERT_NE(h, nullptr);
    // This points into the temporary handle's own block, so it must not be used after
    // DisposeMemberTemp below.
    CastMember *copy = &MemberTempOf(h)->member;
    EXPECT_NE(copy->attrs, source->attrs);
    EXPECT_NE(copy->media, source->media);
    EXPECT_EQ(Name(copy), "colours");
    EXPECT_EQ(MemberAttrLength(copy, kAttrAnnexClassId), 0u);
    EXPECT_EQ(MemberAttrLength(source, kAttrAnnexClassId), 16u);
    // The source's word was 5. The changed value shows that the host was asked to make its own
    // copy of the word, not that the word was carried over with the record.
    EXPECT_EQ(copy->hostData, 6) << "the host copied its word";
    EXPECT_EQ(copy->ownerId, 0);
    EXPECT_EQ(source->useCount, 0u) << "the copy's use is dropped";
    DisposeMemberTemp(&w.score, h);
    // Reading the name after the copy is gone shows that disposing of the copy did not free the
    // source's attributes.
    EXPECT_EQ(Name(w.Member(1)), "colours");
}

TEST(MemberLifecycle, CopyUnderAllocationFailureRecordsOutOfMemoryAndLeaksNothing) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeBitmap), 1);
    ASSERT_EQ(SetMemberName(w.Member(1), "pic", nullptr), 1);
    w.Member(1)->media = KvlNewHandleClear(32);
    // Counted after the name and media are set, so the member's own blocks are part of the
    // baseline and a difference can come only from the copy.
    size_t before = KvlBlocksInUse();
    bool succeeded = false;
    // Each pass lets one more allocation through before the failure. If a copy took six
    // allocations, passes 1 to 6 would fail at a different point each and pass 7 would succeed and
    // end the loop; the limit of 100 stops it if no pass succeeds.
    for (uint64_t n = 1; n < 100 && !succeeded; ++n) {
        // Without this, an error left by the previous pass could satisfy the out-of-memory check
        // for a pass that recorded nothing.
        ClearSessionError(&w.es);
        KvlSetAllocFailAt(n);
        KvlHandle h = CopyMemberToTemp(&w.score, &w.es, w.Ref(1));
        // The injected failure is switched off right after the copy, so it can't hit the disposal
        // or the next pass's setup.
        KvlSetAllocFailAt(0);
        if (h == nullptr) {
            EXPECT_EQ(GetSessionError(&w.es), kErrOutOfMemory) << n;
        } else {
            succeeded = true;
            DisposeMemberTemp(&w.score, h);
        }
        // Holds for failed and successful passes alike: a failed copy must free whatever it had
        // built, and a successful one must be freed in full by DisposeMemberTemp.
        EXPECT_EQ(KvlBlocksInUse(), before) << "failure at allocation " << n;
    }
    EXPECT_TRUE(succeeded);
}

TEST(MemberAttributes, NamesAndFormatNames) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeSound), 1);
    CastMember *m = w.Member(1);
    std::string longName(300, 'n');
    ASSERT_EQ(SetMemberName(m, longName.c_str(), nullptr), 1);
    EXPECT_EQ(Name(m), std::string(255, 'n'));
    char format[64];
    const struct {
        // A std::string built with an explicit length keeps the closing NUL as a stored byte. The
        // counted form needs it: in the second row the first byte 4 plus 2 equals the 6 bytes
        // stored and the last byte is NUL, so the name is the 4 characters between. The other rows
        // fail one of those conditions and are read as they stand.
        std::string stored;
        const char *read;
    } rows[] = {
        {"WAVE", "WAVE"},
        {std::string("\4AIFF\0", 6), "AIFF"},   // the older counted form
        {std::string("\4AIFFx", 6), "\4AIFFx"}, // first byte + 2 is the length, but no NUL at the end
        {std::string("\1", 1), "\1"},
    };
    for (const auto &row : rows) {
        ASSERT_EQ(SetMemberAttr(m, kAttrFormatName, row.stored.data(), row.stored.size()), 1);
        GetMemberMediaFormatName(m, sizeof format, format);
        EXPECT_STREQ(format, row.read) << row.stored.size();
    }
    ASSERT_EQ(SetMemberMediaFormatName(m, "snd "), 1);
    EXPECT_EQ(Attr(m, kAttrFormatName), "snd ");
    // The size includes the terminator, so 3 leaves room for two characters of the four stored,
    // and the answer is the length copied, not the full length.
    EXPECT_EQ(GetMemberMediaFormatName(m, 3, format), 2) << "bounded by the buffer";
    EXPECT_STREQ(format, "sn");
}

TEST(MemberAttributes, SearchByNameUsesTheIndexAndTheBuiltinPalettes) {
    MemberWorld w;
    ASSERT_EQ(w.Create(3, kMemberTypePalette), 1);
    ASSERT_EQ(SetMemberName(w.Member(3), "VGA", nullptr), 1);
    ASSERT_EQ(w.Create(4, kMemberTypeBitmap), 1);
    ASSERT_EQ(SetMemberName(w.Member(4), "Logo", nullptr), 1);
    uint32_t ref = 0;
    // Member 3 is a palette with this very name, so the built-in one wins even over an exact match
    // in the movie. Asking with type -1, which accepts any type, finds the movie's own member
    // instead.
    EXPECT_EQ(FindMemberByNameInCasts(&w.record, 0, "VGA", kMemberTypePalette, &ref), 1);
    EXPECT_EQ(ref, MakeMemberRef(0xFFFF, -9)) << "the built-in palette comes first";
    EXPECT_EQ(FindMemberByNameInCasts(&w.record, 0, "VGA", -1, &ref), 1);
    EXPECT_EQ(ref, w.Ref(3)) << "other types do not consult the built-ins";
    // The stored name is "Logo", so the search ignores case.
    EXPECT_EQ(FindMemberByNameInCasts(&w.record, 0, "logo", kMemberTypeBitmap, &ref), 1);
    EXPECT_EQ(ref, w.Ref(4));
    EXPECT_EQ(FindMemberByNameInCasts(&w.record, 0, "Logo", kMemberTypeSound, &ref), 0);
    // A miss overwrites the reference, which held member 4 from the search before. Callers can't
    // rely on the old value surviving a failed search.
    EXPECT_EQ(ref, MakeMemberRef(1, 0));
    ASSERT_EQ(SetMemberName(w.Member(4), "Mark", nullptr), 1);
    EXPECT_EQ(FindMemberByNameInCasts(&w.record, 0, "Logo", -1, &ref), 0) << "renamed: the old name is gone";
    EXPECT_EQ(FindMemberByNameInCasts(&w.record, w.cast, "Mark", -1, &ref), 1);
    EXPECT_EQ(BuiltinPaletteOfName("System - Win"), -102);
    // Zero stands for no match, while the palette found above has a negative number.
    EXPECT_EQ(BuiltinPaletteOfName("Nothing"), 0);
}

TEST(MemberAttributes, ChangesMarkTheCastAndPostTheirNotice) {
    MemberWorld w;
    ASSERT_EQ(w.Create(1, kMemberTypeScript), 1);
    CastMember *m = w.Member(1);
    // Each row raises one flag by itself. Script text posts two events of its own, 4 and 14, and
    // neither 12 nor 13; a redraw-only change posts nothing and leaves no trace in changeFlags.
    const struct {
        uint32_t flags;
        Events events;
        uint32_t changeFlags;
    } rows[] = {
        {kChangeMedia, {{12, 1}}, kChangeMedia},
        {kChangeAttributes, {{13, 1}}, kChangeAttributes},
        {kChangeScriptText, {{4, 1}, {14, 1}}, kChangeScriptText},
        {kChangeOther, {}, kChangeOther},
        {kChangeRedrawOnly, {}, 0},
    };
    for (const auto &row : rows) {
        w.ClearEvents();
        // Creating the member has already set change flags and marked the cast, so both are reset
        // for each row; otherwise earlier marks would hide what this change did.
        m->changeFlags = 0;
        w.Cast()->modified = 0;
        uint32_t count = m->changeCount;
        ASSERT_EQ(MemberChanged(&w.score, m, row.flags), 1);
        EXPECT_EQ(w.Events(), row.events) << row.flags;
        EXPECT_EQ(m->changeFlags, row.changeFlags) << row.flags;
        // The mask is applied before the conditional, so this expects 0 for the other and
        // redraw-only rows and 1 for media, attributes and script text.
        EXPECT_EQ(w.Cast()->modified, row.flags & (kChangeOther | kChangeRedrawOnly) ? 0 : 1) << row.flags;
        // The count moves for a media change alone, and by one.
        EXPECT_EQ(m->changeCount, count + (row.flags == kChangeMedia ? 1 : 0));
    }
}

} // namespace

namespace {

TEST(ScoreRemap, TheScoreReachesTheCastLibrariesRemapTablesAndLinks) {
    MemberWorld w;
    ASSERT_EQ(AddMovieCast(&w.record, "spare"), 2);
    ASSERT_EQ(AddMovieCast(&w.record, "target"), 3);
    // The library's id is taken while the target is still at index 3. Removing cast 2 shifts it to
    // index 2 but leaves the id as it was, and the link made from that id must then map to 2.
    int32_t target = GetMovieCastEntry(&w.record.castTable, 3)->castLib;
    ASSERT_EQ(RemoveMovieCast(&w.record, 2), 1); // the target is movie cast 2 now
    CastLib *cast = w.Cast();
    if (cast->linkList == nullptr) cast->linkList = NewCastLinkList(w.cast);
    uint16_t link = CastLinkIndexOf(&cast->linkList, target);
    ASSERT_NE(link, 0xFFFE);

    InstallCastScoreRemap();
    const ScoreRemapProvider *p = GetScoreRemapProvider();
    ASSERT_NE(p, nullptr);
    ScoreRemapTable table{};
    ASSERT_TRUE(p->getTable(&w.es, &w.record, w.cast, kRemapLinksToMovie, &table));
    EXPECT_EQ(table.mapCast(table.context, link), 2) << "a stored link index names the movie's cast index";
    p->releaseTable(&table);
    // The release clears the context, so the table must not be used for mapping after it.
    EXPECT_EQ(table.context, nullptr);
    EXPECT_FALSE(p->getTable(&w.es, &w.record, 99, kRemapLinksToMovie, &table)) << "no such library";
    // A score names casts by movie cast index: the library at that index is
    // what the link list takes.
    ASSERT_EQ(AddMovieCast(&w.record, "other"), 3);
    // The new library takes index 3, which the target held before the removal, so an index
    // remembered from then would now name the wrong library.
    const int32_t other = GetMovieCastEntry(&w.record.castTable, 3)->castLib;
    int32_t before = CastLinkCount(cast->linkList);
    EXPECT_EQ(p->linkCastIndex(cast, 2), 1);
    EXPECT_EQ(CastLinkCount(cast->linkList), before) << "the target is linked already";
    EXPECT_EQ(p->linkCastIndex(cast, 3), 1);
    ASSERT_EQ(CastLinkCount(cast->linkList), before + 1);
    // A new link is appended, so the old count is its position. The entry holds the library's id,
    // not the index 3 that was passed in.
    EXPECT_EQ(CastLinkEntry(cast->linkList, before), other);
    // The movie has three casts at this point. Having nothing to link still counts as success, in
    // contrast to the null cast library below.
    EXPECT_EQ(p->linkCastIndex(cast, 7), 1) << "an index the movie does not have names nothing";
    EXPECT_EQ(CastLinkCount(cast->linkList), before + 1);
    EXPECT_EQ(p->linkCastIndex(nullptr, 7), 0);
    // Takes out the provider installed above so that it does not stay in place for later tests.
    SetScoreRemapProvider(nullptr);
}

TEST(PurgeLists, AStaleEntryIsCutOffAndTheOtherListsAreStillPurged) {
    MemberWorld w;
    for (int32_t n : {1, 2, 3}) {
        ASSERT_EQ(w.Create(n, kOpaqueTestType), 1);
        w.Member(n)->changeFlags = 0; // as if read from a file
    }
    // Moves member 3 to list 1 and leaves 1 and 2 on list 0, so the purge has a second list to go
    // on to.
    SetMemberPurgePriority(w.Member(3), 1);
    for (int32_t n : {1, 2, 3}) ASSERT_TRUE(w.Member(n)->flags & kMemberLoaded);
    // A list whose oldest entry names a member that is gone.
    w.es.purgeLists[0][1] = w.Ref(77);
    w.es.loadingMember = 1;
    EXPECT_EQ(PurgeOneMember(&w.es, &w.score), 0) << "nothing while a member loads";
    w.es.loadingMember = 0;
    EXPECT_EQ(PurgeOneMember(&w.es, &w.score), 1);
    EXPECT_FALSE(w.Member(3)->flags & kMemberLoaded) << "list 1 is purged after the stale list 0";
    // Both ends of list 0 are cleared together, so members 1 and 2 are still loaded but can no
    // longer be reached from it.
    EXPECT_EQ(w.es.purgeLists[0][0], 0u);
    EXPECT_EQ(w.es.purgeLists[0][1], 0u);
    // The unlinked members of list 0 go back when used again.
    for (int32_t n : {1, 2}) {
        UnloadMember(&w.score, w.Member(n), 1);
        ASSERT_EQ(UseMember(&w.score, w.Member(n)), 1);
        // Ends the use begun on the line above, so no use is outstanding when the purge comes.
        // Member 1 is brought back first, which makes it the older entry and the one the next
        // purge unloads.
        UnuseMember(w.Member(n));
    }
    EXPECT_EQ(PurgeOneMember(&w.es, &w.score), 1);
    EXPECT_FALSE(w.Member(1)->flags & kMemberLoaded);
    EXPECT_TRUE(w.Member(2)->flags & kMemberLoaded);
}

} // namespace

namespace {

TEST(PurgeLists, ARemovedCastLeavesNoEntryBehind) {
    MemberWorld w;
    ASSERT_EQ(AddMovieCast(&w.record, "second"), 2);
    int32_t second = GetMovieCastEntry(&w.record.castTable, 2)->castLib;
    // Loaded in turn: cast 1 member 1, cast 2 member 1, cast 1 member 2, all on list 0.
    ASSERT_EQ(w.Create(1, kMemberTypeSound), 1);
    // Both casts now have a member 1, so the list can tell the two apart only by the cast half of
    // their references.
    ASSERT_EQ(
        CreateMember(&w.score, &w.es, MakeMemberRef(second, 1), kMemberTypeSound, nullptr, nullptr, 0, 0, 0, nullptr),
        1);
    ASSERT_EQ(w.Create(2, kMemberTypeSound), 1);
    // The newest entry stands first, so the list runs: cast 1 member 2, the second cast's member
    // 1, cast 1 member 1. The removal takes out the middle entry, the case where both neighbours
    // need new links while the ends of the list stay as they are.
    ASSERT_EQ(RemoveMovieCast(&w.record, 2), 1);
    EXPECT_EQ(w.es.purgeLists[0][0], w.Ref(2));
    EXPECT_EQ(w.es.purgeLists[0][1], w.Ref(1));
    EXPECT_EQ(w.Member(2)->purgeNext, w.Ref(1)) << "relinked past the removed member";
    EXPECT_EQ(w.Member(1)->purgePrev, w.Ref(2));
}

} // namespace
