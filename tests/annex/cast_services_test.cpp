// Cast and member services as an Annex reaches them through a cast object:
// member and free-slot walks, name lookups, the member objects it makes and
// their script properties, and what a media descriptor's release frees.
#include <array>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "core/stage_context.h"
#include "parlo/values/list.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// Calls a cast object's methods on a real engine movie and checks the answers, the outputs and
// what changed in the engine. The fixture adds an internal cast at movie index 1 with field
// members in slots 2, 5 and 9, and wraps it in a cast object that tests reach through C(). Objects
// are called through the method table their first word points to, which Of reads. Two numberings
// meet here: a cast object names its cast by movie index, while a member reference packs the
// library's own number in the low 16 bits and the slot above it. Tests release the objects and
// string or list values they receive.
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
// Accepts null, so TearDown also works when SetUp stopped before the cast object was made.
void Release(void *object) {
    if (object != nullptr) Of<SnvUnknownMethods>(object)->release(object);
}

class CastServices : public EngineMovieTest {
protected:
    void *cast = nullptr;
    int32_t castLib = 0;

    void SetUp() override {
        EngineMovieTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it is checked here
        // before the movie is used.
        if (HasFatalFailure()) return;
        ASSERT_EQ(AddMovieCast(movie->record, "Internal"), 1);
        CastLib *internal = GetCastLibByMovieIndex(movie->record, 1);
        ASSERT_NE(internal, nullptr);
        // Member references need the library's number, which is not assumed to equal its movie
        // index of 1.
        castLib = internal->number;
        // Members in slots 2, 5 and 9.
        for (auto [n, name] : {std::pair{2, "two"}, std::pair{5, "five"}, std::pair{9, "nine"}}) {
            // In library 1, for example, slot 5 gives the reference 0x00050001.
            const uint32_t ref = static_cast<uint32_t>(castLib) | static_cast<uint32_t>(n) << 16;
            ASSERT_EQ(CreateMember(movie->record->player, movie->session, ref, kMemberTypeField, nullptr, nullptr, 0, 0,
                                   0, nullptr),
                      1);
            ASSERT_EQ(SetMemberName(GetMemberByRef(movie->session, ref), name, nullptr), 1);
        }
        const ZemCastRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, 1};
        ASSERT_EQ(NewCastObject(&ref, &cast), SNV_OK);
    }
    void TearDown() override {
        // The cast object refers to the movie's session, so it is released before the base class
        // takes the movie down.
        Release(cast);
        EngineMovieTest::TearDown();
    }
    const SnvCastServicesMethods *C() const { return Of<SnvCastServicesMethods>(cast); }
};

TEST_F(CastServices, MemberAndFreeSlotWalks) {
    struct Row {
        const char *name;
        // The lambdas capture nothing, so each converts to this plain function pointer, and walks
        // with different arguments fit one table.
        SnvResult (*call)(const SnvCastServicesMethods *, void *, int32_t *);
        SnvResult result;
        int32_t n;
    } rows[] = {
        {"first", [](auto *c, void *s, int32_t *n) { return c->firstMember(s, n); }, SNV_OK, 2},
        {"next after 2", [](auto *c, void *s, int32_t *n) { return c->nextMember(s, 2, n); }, SNV_OK, 5},
        {"next after 3", [](auto *c, void *s, int32_t *n) { return c->nextMember(s, 3, n); }, SNV_OK, 5},
        {"next after the last", [](auto *c, void *s, int32_t *n) { return c->nextMember(s, 9, n); }, SNV_E_NO_MEMBER,
         0},
        {"last", [](auto *c, void *s, int32_t *n) { return c->lastMember(s, n); }, SNV_OK, 9},
        {"first free", [](auto *c, void *s, int32_t *n) { return c->firstFreeSlot(s, n); }, SNV_OK, 1},
        {"next free after 1", [](auto *c, void *s, int32_t *n) { return c->nextFreeSlot(s, 1, n); }, SNV_OK, 3},
        {"next free after 4", [](auto *c, void *s, int32_t *n) { return c->nextFreeSlot(s, 4, n); }, SNV_OK, 6},
        {"next free after the end", [](auto *c, void *s, int32_t *n) { return c->nextFreeSlot(s, 32000, n); },
         SNV_E_NO_MEMBER, 0},
        // Any number an Annex gives: past the slots there is nothing, however far.
        {"next free after the largest number",
         [](auto *c, void *s, int32_t *n) { return c->nextFreeSlot(s, INT32_MAX, n); }, SNV_E_NO_MEMBER, 0},
        {"next after the largest number", [](auto *c, void *s, int32_t *n) { return c->nextMember(s, INT32_MAX, n); },
         SNV_E_NO_MEMBER, 0},
        {"last free", [](auto *c, void *s, int32_t *n) { return c->lastFreeSlot(s, n); }, SNV_OK, 32000},
        {"by name", [](auto *c, void *s, int32_t *n) { return c->findMember(s, "five", n); }, SNV_OK, 5},
        {"by a name of none", [](auto *c, void *s, int32_t *n) { return c->findMember(s, "six", n); }, SNV_E_NO_MEMBER,
         0},
    };
    for (const Row &row : rows) {
        // Starting from -1 shows that a failing call writes 0 and does not leave the output as it
        // was.
        int32_t n = -1;
        EXPECT_EQ(row.call(C(), cast, &n), row.result) << row.name;
        EXPECT_EQ(n, row.n) << row.name;
    }
}

TEST_F(CastServices, ACastIndexWithoutACastIsRefused) {
    // No cast has movie index 77. Making the object still succeeds, because the cast is looked up
    // when a method is called; the failure shows there as SNV_E_NO_CAST.
    const ZemCastRef none{0, reinterpret_cast<uintptr_t>(movie->session), 0, 77};
    void *gone = nullptr;
    ASSERT_EQ(NewCastObject(&none, &gone), SNV_OK);
    int32_t n = -1;
    EXPECT_EQ(Of<SnvCastServicesMethods>(gone)->firstMember(gone, &n), SNV_E_NO_CAST);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Of<SnvCastServicesMethods>(gone)->findMember(gone, "two", &n), SNV_E_NO_CAST);
    Release(gone);
}

TEST_F(CastServices, MemberObjectsNameTheirMemberAndReadItsProperties) {
    // A pointer that is not null, so the null seen below proves that a refused call clears the
    // output. Valid slots run from 1 to 32000.
    void *member = reinterpret_cast<void *>(1);
    for (int32_t n : {0, 32001, -4}) {
        EXPECT_EQ(C()->memberObject(cast, n, &member), SNV_E_RANGE) << n;
        EXPECT_EQ(member, nullptr);
    }
    ASSERT_EQ(C()->memberObject(cast, 5, &member), SNV_OK);
    const SnvGuid identityIid = SNV_GUID(0xAC40216A, 0x0002, 0x6071, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    void *identity = nullptr;
    ASSERT_EQ(Of<SnvUnknownMethods>(member)->queryInterface(member, &identityIid, &identity), SNV_OK);
    // The table starts with the slots common to the interfaces, so get is the first method after
    // them. Their order must match the engine's table, since the call goes by position.
    struct IdentityTable {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *, void *);
    };
    ZemMemberRef ref{};
    ASSERT_EQ(Of<IdentityTable>(identity)->get(identity, &ref), SNV_OK);
    // The interface from queryInterface carries its own reference, apart from the member's, which
    // is released at the end of the test.
    Release(identity);
    // This is the movie index the cast object was made with, not the library number held in
    // castLib.
    EXPECT_EQ(ref.cast, 1u);
    EXPECT_EQ(ref.member, 5u);
    EXPECT_EQ(ref.absolute, 0u);
    // Slot 3 reads the member's name as a script would.
    const auto *m = Of<SnvMediaOwnerMethods>(member);
    SnvValue name{};
    ASSERT_EQ(m->getProp(member, SymbolIdOfText("name", 4), &name), SNV_OK);
    char text[16] = {};
    ValueContext *ctx = AnnexServiceContext();
    ASSERT_EQ(ServiceStringToBuffer(ctx, reinterpret_cast<ScriptValue *>(&name), text, sizeof text), SNV_OK);
    EXPECT_STREQ(text, "five");
    // The string was handed to the caller, so it is released here once its text has been copied
    // out.
    ReleaseAndClearValue(ctx, reinterpret_cast<ScriptValue *>(&name));
    Release(member);
}

TEST_F(CastServices, MediaReleaseFreesOnlyTheFormatsOfThisSystem) {
    KvlHandle h = KvlNewHandle(8);
    SnvMediaDescriptor media{};
    // A format the release refuses must leave the handle alone, so the same handle can be released
    // under the right format next.
    media.format = SymbolIdOfText("macPict", 7);
    media.data = h;
    EXPECT_EQ(ReleaseMediaData(&media), SNV_E_MEDIA_FORMAT);
    EXPECT_EQ(media.data, h) << "the data is kept";
    media.format = SymbolIdOfText("zemHandle", 9);
    EXPECT_EQ(ReleaseMediaData(&media), SNV_OK);
    // The pointer is cleared along with the release, which is what makes the second call below
    // harmless and not a double free.
    EXPECT_EQ(media.data, nullptr);
    EXPECT_EQ(ReleaseMediaData(&media), SNV_OK) << "nothing to release";
}

TEST_F(CastServices, PropertiesByName) {
    ValueContext *ctx = AnnexServiceContext();
    SnvValue v{};
    ASSERT_EQ(C()->getProp(cast, SymbolIdOfText("name", 4), &v), SNV_OK);
    char text[32] = {};
    ASSERT_EQ(ServiceStringToBuffer(ctx, reinterpret_cast<ScriptValue *>(&v), text, sizeof text), SNV_OK);
    EXPECT_STREQ(text, "Internal");
    ReleaseAndClearValue(ctx, reinterpret_cast<ScriptValue *>(&v));
    struct Row {
        // The count is of members, not of slots up to the last: slots 2, 5 and 9 give 3, with 2
        // and 9 as the ends.
        const char *property;
        int32_t integer;
    } rows[] = {{"memberCount", 3}, {"minMember", 2}, {"maxMember", 9}, {"preloadMode", 0}};
    for (const Row &r : rows) {
        ASSERT_EQ(C()->getProp(cast, SymbolIdOfText(r.property, std::strlen(r.property)), &v), SNV_OK) << r.property;
        EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger)) << r.property;
        EXPECT_EQ(static_cast<int32_t>(v.data), r.integer) << r.property;
    }
}

TEST_F(CastServices, PropertySetsAndTheirRefusals) {
    // Copies the bytes of a value without taking another reference. When the value is a string,
    // both copies share it and only one of them may be released.
    const auto value = [](ScriptValue s) {
        SnvValue out;
        std::memcpy(&out, &s, sizeof out);
        return out;
    };
    // The type is checked before the property's own rules: a symbol for memberCount is answered
    // with SNV_E_INTEGER_EXPECTED, and only an integer gets as far as SNV_E_PROPERTY_READ_ONLY.
    // For preloadMode, 3 and -1 fall outside the range and 2 is accepted.
    struct Row {
        const char *property;
        SnvValue value;
        SnvResult answer;
    } rows[] = {
        {"memberCount", value(IntegerValue(4)), SNV_E_PROPERTY_READ_ONLY},
        {"memberCount", value(SymbolValue(SymbolIdOfText("x", 1))), SNV_E_INTEGER_EXPECTED},
        {"preloadMode", value(IntegerValue(3)), SNV_E_RANGE},
        {"preloadMode", value(IntegerValue(-1)), SNV_E_RANGE},
        {"preloadMode", value(IntegerValue(2)), SNV_OK},
        {"name", value(IntegerValue(2)), SNV_E_STRING_EXPECTED},
        {"colourOfTheCast", value(IntegerValue(2)), SNV_E_PROPERTY_NOT_HERE},
    };
    // Cleared first, so that the 1 checked below can only come from the sets in this table.
    movie->record->modified = 0;
    for (const Row &r : rows)
        EXPECT_EQ(C()->setProp(cast, SymbolIdOfText(r.property, std::strlen(r.property)), &r.value), r.answer)
            << r.property;
    SnvValue v{};
    ASSERT_EQ(C()->getProp(cast, SymbolIdOfText("preloadMode", 11), &v), SNV_OK);
    EXPECT_EQ(static_cast<int32_t>(v.data), 2);
    EXPECT_EQ(movie->record->modified, 1) << "the preload mode is set as a script sets it, through the cast table";
    // A new name through a string value.
    ValueContext *ctx = AnnexServiceContext();
    ScriptValue name = VoidValue();
    ASSERT_EQ(ServiceMakeString(ctx, "Renamed", &name), SNV_OK);
    SnvValue named = value(name);
    ASSERT_EQ(C()->setProp(cast, SymbolIdOfText("name", 4), &named), SNV_OK);
    // The value named shares this string, so this one release covers both.
    ReleaseAndClearValue(ctx, &name);
    // The new name is looked up through the movie's own cast table, not read back from the object
    // that set it.
    EXPECT_NE(FindMovieCastByName(movie->record, "Renamed"), nullptr);
    // A property the cast does not have is named by the error value.
    ValueContext *movieValues = &movie->record->stage->holder.context->values;
    for (int32_t isSet : {0, 1}) {
        // Reset for each pass, otherwise the symbol left by the read would satisfy the check after
        // the set.
        movieValues->errorValue = VoidValue();
        SnvValue any = value(IntegerValue(1));
        const SymbolId unknown = SymbolIdOfText("colourOfTheCast", 15);
        EXPECT_EQ(isSet ? C()->setProp(cast, unknown, &any) : C()->getProp(cast, unknown, &any),
                  SNV_E_PROPERTY_NOT_HERE);
        EXPECT_EQ(movieValues->errorValue.type, static_cast<uint32_t>(kValueSymbol)) << isSet;
        EXPECT_EQ(static_cast<SymbolId>(movieValues->errorValue.data), unknown) << isSet;
    }
    // A cast that is gone.
    const ZemCastRef none{0, reinterpret_cast<uintptr_t>(movie->session), 0, 77};
    void *gone = nullptr;
    ASSERT_EQ(NewCastObject(&none, &gone), SNV_OK);
    EXPECT_EQ(Of<SnvCastServicesMethods>(gone)->getProp(gone, SymbolIdOfText("name", 4), &v), SNV_E_NO_CAST);
    Release(gone);
}

TEST_F(CastServices, MembersAreCreatedErasedAndDuplicated) {
    // Slot 0 is answered with SNV_E_NO_CAST here, while memberObject answers SNV_E_RANGE for it.
    // An unknown type name gets the same code as a slot past 32000.
    struct Row {
        int32_t slot;
        const char *type;
        SnvResult answer;
    } rows[] = {
        {3, "field", SNV_OK},
        {0, "field", SNV_E_NO_CAST},
        {32001, "field", SNV_E_RANGE},
        {4, "noSuchType", SNV_E_RANGE},
    };
    for (const Row &r : rows) EXPECT_EQ(C()->newMember(cast, r.slot, r.type), r.answer) << r.slot << " " << r.type;
    int32_t n = 0;
    ASSERT_EQ(C()->nextMember(cast, 2, &n), SNV_OK);
    // Before the table ran, the next member after 2 was 5; the successful first row put one in
    // slot 3.
    EXPECT_EQ(n, 3) << "the new member";

    EXPECT_EQ(C()->eraseMember(cast, 5), SNV_OK);
    EXPECT_EQ(C()->findMember(cast, "five", &n), SNV_E_NO_MEMBER);
    // Erasing slot 5 emptied it, so a second erase finds no member, the same answer as for slot 0.
    EXPECT_EQ(C()->eraseMember(cast, 5), SNV_E_NO_MEMBER) << "nothing left to erase";
    EXPECT_EQ(C()->eraseMember(cast, 0), SNV_E_NO_MEMBER);

    // Members are stored into slots only while the movie's player is ready, as a playing one is.
    movie->record->player->flags |= kPlayerReady;
    EXPECT_EQ(C()->duplicateMember(cast, 2, cast, 12), SNV_OK);
    ASSERT_EQ(C()->findMember(cast, "two", &n), SNV_OK);
    // The copy is fetched from the engine by reference, with slot 12 in the high 16 bits, to show
    // that it was stored in the slot asked for.
    CastMember *copy = GetMemberByRef(movie->session, static_cast<uint32_t>(castLib) | 12u << 16);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, kMemberTypeField);
    EXPECT_EQ(C()->duplicateMember(cast, 4, cast, 13), SNV_E_NO_MEMBER) << "an empty slot";
    // 65535 and above: the first free slot.
    EXPECT_EQ(C()->duplicateMember(cast, 2, cast, 70000), SNV_OK);
    // Slots 2 and 3 are taken by now, so the first free slot is 1 and the copy asked for at 70000
    // lands there.
    EXPECT_NE(GetMemberByRef(movie->session, static_cast<uint32_t>(castLib) | 1u << 16), nullptr);
    // Anything but a cast object is refused as the target.
    void *member = nullptr;
    // A valid engine object of another kind, so the refusal below is about its kind and not about
    // a null pointer.
    ASSERT_EQ(C()->memberObject(cast, 2, &member), SNV_OK);
    EXPECT_EQ(C()->duplicateMember(cast, 2, member, 14), SNV_E_BAD_ARGUMENT);
    Release(member);
}

TEST_F(CastServices, AnInternalCastIsSavedWithItsMovieNotAlone) {
    EXPECT_EQ(C()->save(cast, "/tmp/snv-cast-services-internal.cst"), SNV_E_SAVE_FAILED);
    // The refused save must not leave a file behind.
    EXPECT_EQ(access("/tmp/snv-cast-services-internal.cst", F_OK), -1);
    EXPECT_EQ(C()->save(cast, nullptr), SNV_E_BAD_ARGUMENT);
    // For a missing cast, SNV_E_NO_CAST comes back even though the path, the slot and the type
    // given below are all acceptable in themselves.
    const ZemCastRef none{0, reinterpret_cast<uintptr_t>(movie->session), 0, 77};
    void *gone = nullptr;
    ASSERT_EQ(NewCastObject(&none, &gone), SNV_OK);
    EXPECT_EQ(Of<SnvCastServicesMethods>(gone)->save(gone, "/tmp/x.cst"), SNV_E_NO_CAST);
    EXPECT_EQ(Of<SnvCastServicesMethods>(gone)->newMember(gone, 3, "field"), SNV_E_NO_CAST);
    EXPECT_EQ(Of<SnvCastServicesMethods>(gone)->eraseMember(gone, 2), SNV_E_NO_CAST);
    Release(gone);
}

TEST_F(CastServices, FindingAMemberWithAMovieGiven) {
    void *movieObject = nullptr, *notAMovie = nullptr;
    ASSERT_EQ(NewMovieObject(movie->record->player, &movieObject), SNV_OK);
    ASSERT_EQ(C()->memberObject(cast, 9, &notAMovie), SNV_OK);
    // A null movie is allowed and finds the member just as the movie's own object does. The last
    // row uses a name that exists, so only the wrong kind of object can cause its refusal.
    struct Row {
        void *movie;
        const char *name;
        SnvResult answer;
        int32_t n;
    } rows[] = {{nullptr, "nine", SNV_OK, 9},
                {movieObject, "nine", SNV_OK, 9},
                {movieObject, "ten", SNV_E_NO_MEMBER, 0},
                // Another kind of object is not read as a movie's.
                {notAMovie, "nine", SNV_E_BAD_ARGUMENT, 0}};
    for (const Row &r : rows) {
        int32_t n = -1;
        EXPECT_EQ(C()->findMemberIn(cast, r.movie, r.name, &n), r.answer) << r.name;
        EXPECT_EQ(n, r.n) << r.name;
    }
    Release(notAMovie);
    Release(movieObject);
}

TEST_F(CastServices, AFullCastHasNoFreeSlot) {
    for (int32_t n = 1; n <= kZemMemberSlots; ++n) {
        // The fixture has already filled these three slots. With the rest filled here, the cast
        // holds a member in each slot from 1 to kZemMemberSlots.
        if (n == 2 || n == 5 || n == 9) continue;
        const uint32_t ref = static_cast<uint32_t>(castLib) | static_cast<uint32_t>(n) << 16;
        ASSERT_EQ(CreateMember(movie->record->player, movie->session, ref, kMemberTypeShape, nullptr, nullptr, 0, 0, 0,
                               nullptr),
                  1)
            << n;
    }
    // Set to -1 so that the 0 below is seen to be written by the failing call.
    int32_t n = -1;
    EXPECT_EQ(C()->firstFreeSlot(cast, &n), SNV_E_NO_MEMBER);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(C()->lastFreeSlot(cast, &n), SNV_E_NO_MEMBER);
}

// The host's selection of each cast library, kept by the test by key.
struct KeyedSelection {
    // Stays at -1 until KeyedStart runs, which lets a test tell a handover of no ranges from one
    // that never began.
    int32_t startedKey = -1;
    std::vector<std::array<int32_t, 3>> given; // key, first, last
    std::vector<std::array<int32_t, 3>> stored;
};
// Global because the host callbacks are plain functions; tests that use it reset it first.
KeyedSelection g_keyed;
void KeyedStart(SnvWord, int32_t key) {
    g_keyed.startedKey = key;
    // A start begins a new handover, so ranges from an earlier one are dropped before KeyedPut
    // adds the new ones.
    g_keyed.given.clear();
}
void KeyedPut(SnvWord, int32_t key, int32_t a, int32_t b) { g_keyed.given.push_back({key, a, b}); }
// Keeps the stored order, so the index KeyedGet is given counts only the ranges of this key.
std::vector<std::array<int32_t, 3>> StoredFor(int32_t key) {
    std::vector<std::array<int32_t, 3>> mine;
    for (const auto &s : g_keyed.stored)
        if (s[0] == key) mine.push_back(s);
    return mine;
}
int32_t KeyedCount(SnvWord, int32_t key) { return static_cast<int32_t>(StoredFor(key).size()); }
// Index n counts from 0. Past the last range it returns 0 and leaves both outputs untouched.
int32_t KeyedGet(SnvWord, int32_t key, int32_t n, int32_t *a, int32_t *b) {
    const auto mine = StoredFor(key);
    if (n < 0 || n >= static_cast<int32_t>(mine.size())) return 0;
    *a = mine[n][1];
    *b = mine[n][2];
    return 1;
}

// Builds a list of integer lists as an Annex would pass it. Rows may have any length, so the tests
// can also make ones that are not pairs. The caller owns the result and releases it.
SnvValue Pairs(const std::vector<std::vector<int32_t>> &rows) {
    ValueContext *ctx = AnnexServiceContext();
    ScriptValue list = VoidValue();
    EXPECT_EQ(ServiceNewList(ctx, &list), SNV_OK);
    for (const auto &row : rows) {
        ScriptValue item = VoidValue();
        EXPECT_EQ(ServiceNewList(ctx, &item), SNV_OK);
        for (int32_t n : row) {
            const ScriptValue number = IntegerValue(n);
            EXPECT_EQ(ServiceListAppend(ctx, &item, &number), SNV_OK);
        }
        EXPECT_EQ(ServiceListAppend(ctx, &list, &item), SNV_OK);
        // Drops this function's hold on the inner list once it has been appended; the outer list
        // goes on using it.
        ReleaseAndClearValue(ctx, &item);
    }
    SnvValue out;
    std::memcpy(&out, &list, sizeof out);
    return out;
}

TEST_F(CastServices, TheSelectionIsTheHostsForEachLibrary) {
    HostRecord *host = HostRecordOf(&player);
    host->word[HR_LIST_HANDOVER_A] = reinterpret_cast<SnvWord>(&KeyedStart);
    host->word[HR_LIST_HANDOVER_B] = reinterpret_cast<SnvWord>(&KeyedPut);
    host->word[HR_RECT_LIST_A] = reinterpret_cast<SnvWord>(&KeyedCount);
    host->word[HR_RECT_LIST_B] = reinterpret_cast<SnvWord>(&KeyedGet);
    g_keyed = KeyedSelection{};
    // The middle entry belongs to another library's key, so the selection read below must be the
    // first and last entries only.
    g_keyed.stored = {{castLib, 2, 5}, {castLib + 50, 1, 1}, {castLib, 9, 9}};
    ValueContext *ctx = AnnexServiceContext();
    const SnvSymbol selection = SymbolIdOfText("selection", 9);
    SnvValue v{};
    ASSERT_EQ(C()->getProp(cast, selection, &v), SNV_OK);
    ScriptValue got = MakeValue(v.type, v.data);
    ASSERT_TRUE(IsLinearListKind(&got));
    std::vector<std::vector<int32_t>> rows;
    for (int32_t i = 0; i < ListCount(ValueHandle(got)); ++i) {
        // Refers into the list, so the numbers are copied out to rows before the list is released.
        const ScriptValue &item = ListValues(ValueHandle(got))[i];
        ASSERT_TRUE(IsLinearListKind(&item));
        std::vector<int32_t> row;
        for (int32_t k = 0; k < ListCount(ValueHandle(item)); ++k)
            row.push_back(ValueInt(ListValues(ValueHandle(item))[k]));
        rows.push_back(row);
    }
    EXPECT_EQ(rows, (std::vector<std::vector<int32_t>>{{2, 5}, {9, 9}})) << "only this library's selection";
    ReleaseAndClearValue(ctx, &got);

    // The whole list is checked before the host is called. In the second row {3, 4} is a good
    // pair, but {7} after it refuses the set, so the start callback is not called and nothing is
    // handed over.
    struct Row {
        std::vector<std::vector<int32_t>> pairs;
        SnvResult answer;
        int32_t startedKey;
        std::vector<std::array<int32_t, 3>> handed;
    } sets[] = {
        {{{3, 4}, {7, 8}}, SNV_OK, castLib, {{castLib, 3, 4}, {castLib, 7, 8}}},
        {{{3, 4}, {7}}, SNV_E_WRONG_TYPE, -1, {}}, // refused before the host hears of any
        {{{3, 4}, {7, 8, 9}}, SNV_E_WRONG_TYPE, -1, {}},
    };
    for (const Row &r : sets) {
        // Clears what an earlier row handed over, so a refused set cannot pass or fail on old
        // calls.
        g_keyed.startedKey = -1;
        g_keyed.given.clear();
        SnvValue list = Pairs(r.pairs);
        EXPECT_EQ(C()->setProp(cast, selection, &list), r.answer);
        EXPECT_EQ(g_keyed.startedKey, r.startedKey);
        EXPECT_EQ(g_keyed.given, r.handed);
        ReleaseAndClearValue(ctx, reinterpret_cast<ScriptValue *>(&list));
    }
    SnvValue number{};
    const ScriptValue four = IntegerValue(4);
    std::memcpy(&number, &four, sizeof number);
    EXPECT_EQ(C()->setProp(cast, selection, &number), SNV_E_WRONG_TYPE);
    // Without the host's callbacks the property still reads with SNV_OK and gives an empty list,
    // not an error.
    for (int w : {HR_LIST_HANDOVER_A, HR_LIST_HANDOVER_B, HR_RECT_LIST_A, HR_RECT_LIST_B}) host->word[w] = 0;
    ASSERT_EQ(C()->getProp(cast, selection, &v), SNV_OK);
    got = MakeValue(v.type, v.data);
    ASSERT_TRUE(IsLinearListKind(&got));
    EXPECT_EQ(ListCount(ValueHandle(got)), 0) << "a host without the callbacks selects nothing";
    ReleaseAndClearValue(ctx, &got);
}

TEST_F(CastServices, AnExternalCastTakesANewFileByItsPathname) {
    // The process number keeps test runs at the same time from writing each other's files.
    const std::string base = "/tmp/snv-cast-pathname-" + std::to_string(getpid());
    const std::string first = base + "-a.cst", second = base + "-b.cst";
    FixtureMovie parts;
    ASSERT_TRUE(WriteFixtureFile(first, FixtureCastBytes(parts)));
    // Gives the second file a member named Other, which the lookup after the change uses to tell
    // that this file's members are in place.
    parts.members = {{1, 3, "Other", {0, 0, 0, 0}}};
    ASSERT_TRUE(WriteFixtureFile(second, FixtureCastBytes(parts)));
    FileSpec spec{};
    ASSERT_TRUE(SnvFileSpecFromPath(&spec, SNV_LOCATION_LOCAL, first.c_str()));
    const int32_t index = MovieNewCastLib(movie, "Parts", 1, &spec);
    // The internal cast already holds index 1, so a new library must come after it.
    ASSERT_GT(index, 1);
    const ZemCastRef ref{0, reinterpret_cast<uintptr_t>(movie->session), 0, static_cast<uint32_t>(index)};
    void *external = nullptr;
    ASSERT_EQ(NewCastObject(&ref, &external), SNV_OK);
    const auto *E = Of<SnvCastServicesMethods>(external);
    ValueContext *ctx = AnnexServiceContext();
    const SnvSymbol pathname = SymbolIdOfText("pathname", 8);
    // Reads the property from the object as text and releases the string, so it can be called
    // before and after the change.
    const auto path = [&](void *object) {
        SnvValue v{};
        EXPECT_EQ(Of<SnvCastServicesMethods>(object)->getProp(object, pathname, &v), SNV_OK);
        char text[300] = {};
        EXPECT_EQ(ServiceStringToBuffer(ctx, reinterpret_cast<ScriptValue *>(&v), text, sizeof text), SNV_OK);
        ReleaseAndClearValue(ctx, reinterpret_cast<ScriptValue *>(&v));
        return std::string(text);
    };
    EXPECT_EQ(path(external), first);
    ScriptValue text = VoidValue();
    ASSERT_EQ(ServiceMakeString(ctx, second.c_str(), &text), SNV_OK);
    SnvValue given;
    std::memcpy(&given, &text, sizeof given);
    ASSERT_EQ(E->setProp(external, pathname, &given), SNV_OK);
    EXPECT_EQ(path(external), second);
    // Looked up again by index after the change, so the check does not rely on a pointer from
    // before it.
    CastLib *now = GetCastLibByMovieIndex(movie->record, index);
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now->modified, 1) << "the cast is marked changed";
    int32_t n = 0;
    EXPECT_EQ(E->findMember(external, "Other", &n), SNV_OK) << "the members are the new file's";
    // The internal cast has no file to change; a non-string is refused first.
    EXPECT_EQ(C()->setProp(cast, pathname, &given), SNV_E_REFUSED);
    // Released only now, because given shares this string and was still needed for the refused set
    // on the internal cast.
    ReleaseAndClearValue(ctx, &text);
    SnvValue number{};
    const ScriptValue four = IntegerValue(4);
    std::memcpy(&number, &four, sizeof number);
    EXPECT_EQ(E->setProp(external, pathname, &number), SNV_E_STRING_EXPECTED);
    Release(external);
    // The files go last, after the object that refers to the cast has been released.
    unlink(first.c_str());
    unlink(second.c_str());
}

} // namespace
