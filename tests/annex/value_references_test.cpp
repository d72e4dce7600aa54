// The player object's dialog, member-reference, player-reference, media-
// value, colour and date interfaces as an Annex calls them: the player
// object makes each of the six; every slot's main path and its failure
// code, failures leaving no pending Parlo error and the out-parameter as it
// was; the dialog slots and the colour table's palette slots the very
// bodies of the script-value and print services, with and without the
// host's modal-dialog hooks and window-handle service; member, media,
// picture, colour and date values round-tripping; and the objects made
// coming back to the count they started from.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/player/member_refs.h"
#include "parlo/values/color_date.h"
#include "parlo/values/media_value.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "zem/component/notifications.h"
#include "zem/component/zem_objects.h"
#include "zem/services/score_objects.h"
#include "zem/services/value_interfaces.h"

#include "platform/screen.h"
#include "snvapi.h"
#include "tests/annex/annex_fixture.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// The length is passed without the terminator. Two lookups of the same text are expected to give
// one id, so the tests compare ids instead of strings.
SymbolId Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }
// The two value types share one layout, so this is the same value seen under the engine's type,
// not a copy. What is read or written through it is the caller's value.
ScriptValue *SV(SnvValue *v) { return reinterpret_cast<ScriptValue *>(v); }
// The bytes are copied and no reference is taken, so afterwards both values name the same object.
// Only one of the two may be released; the tests release the SnvValue and let the ScriptValue go.
SnvValue Snv(ScriptValue v) {
    SnvValue out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

// The host's hooks, noting what they were handed.
intptr_t g_opened = -1;
// Tells three outcomes apart: -1 when the hook was not called, -2 when it was handed a null
// pointer, and otherwise the word the pointer led to.
intptr_t g_closedSeen = -1;
// Lets a test tell whether handles came from the host's service or from the engine's fallback,
// which the handles alone would not prove.
int g_handleCalls = 0;
void Opened(intptr_t argument) { g_opened = argument; }
void Closed(intptr_t *argument) { g_closedSeen = argument != nullptr ? *argument : -2; }
// The two addresses are invented and are only compared, so nothing may dereference them. They
// differ from each other so that a swap of module and window would show.
void *const kHostModule = reinterpret_cast<void *>(0x1234);
void *const kHostWindow = reinterpret_cast<void *>(0x5678);
void Handles(void **module, void **window) {
    ++g_handleCalls;
    *module = kHostModule;
    *window = kHostWindow;
}

// A notification client as an Annex writes one: it counts its references.
struct Client {
    // This has to stay the first field: an interface pointer is a pointer to an object whose first
    // word is its method table, and the tests hand &client over as such a pointer.
    const SnvNotificationClientMethods *methods;
    // Starts at 0 instead of the usual 1, because the test's own hold is not counted. A balanced
    // registration therefore ends at exactly 0.
    int32_t refs;
};
// The entries are positional: query, add reference, release, notify. They capture nothing and so
// convert to plain function pointers. Release only counts down and frees nothing, since the client
// lives on the test's stack.
const SnvNotificationClientMethods kClientMethods = {
    [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        // The client offers no other interface, so registering it has to work with the pointer as
        // given. The out pointer is nulled first, as a failed query must leave it.
        return SNV_E_NO_INTERFACE;
    },
    [](void *self) -> uint32_t { return static_cast<uint32_t>(++static_cast<Client *>(self)->refs); },
    [](void *self) -> uint32_t { return static_cast<uint32_t>(--static_cast<Client *>(self)->refs); },
    [](void *, const SnvGuid *, void *, uintptr_t) -> SnvResult { return SNV_OK; },
};

// Holds one pointer to each of the six interfaces under test, plus the script-value and value
// services they are compared with and checked through. SetUp makes them on the engine movie of the
// base fixture and then notes the object count. A test is expected to release what it makes and
// find that count again, and TearDown gives the interfaces back before the base fixture goes.
class ValueReferences : public EngineMovieTest {
protected:
    Iface<SnvDialogServicesMethods> dialogs;
    Iface<SnvMemberRefServicesMethods> members;
    Iface<SnvPlayerRefServicesMethods> refs;
    Iface<SnvMediaValueServicesMethods> media;
    Iface<SnvColorServicesMethods> colors;
    Iface<SnvDateServicesMethods> dates;
    Iface<SnvScriptValueServicesMethods> script;
    Iface<SnvValueServicesMethods> values;
    KvlWindow *window = nullptr;
    // The baseline for the leak checks. A test that made values compares Ctx()->simpleCount with
    // it after releasing them.
    int32_t simpleAtStart = 0;

    void SetUp() override {
        EngineMovieTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the lines below would run with no engine or player behind them.
        if (HasFatalFailure()) return;
        ASSERT_EQ(MakePlayerInterface(SNV_IID_DIALOG_SERVICES, &dialogs), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_MEMBER_REF_SERVICES, &members), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_PLAYER_REF_SERVICES, &refs), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_MEDIA_VALUE_SERVICES, &media), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_COLOR_SERVICES, &colors), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_DATE_SERVICES, &dates), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_SCRIPT_VALUE_SERVICES, &script), SNV_OK);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_VALUE_SERVICES, &values), SNV_OK);
        ASSERT_NE(Ctx(), nullptr);
        // Read last, so that whatever objects were made by the setup itself belong to the baseline
        // and are not taken for a test's leak.
        simpleAtStart = Ctx()->simpleCount;
    }
    // GoogleTest runs this even when SetUp stopped half way, so the interfaces, the movie and the
    // window may each still be null here. The base TearDown comes last because the steps before it
    // use the player and the movie.
    void TearDown() override {
        // The list holds the addresses of the self pointers, not their values, so that each can be
        // nulled in place after its release.
        for (void **self : {&dialogs.self, &members.self, &refs.self, &media.self, &colors.self, &dates.self,
                            &script.self, &values.self}) {
            // The interfaces have different method tables, but each begins with the three slots of
            // SnvUnknown, so one cast serves to release them all.
            if (*self != nullptr) static_cast<SnvUnknown *>(*self)->methods->release(*self);
            *self = nullptr;
        }
        // The stage must let go of the window before it is disposed, or the base TearDown would
        // run with a movie that points at a dead window. The comparison leaves a stage window
        // alone that the test did not put there.
        if (movie != nullptr && window != nullptr && movie->stage.window == reinterpret_cast<SnvWord>(window))
            movie->stage.window = 0;
        KvlWindowDispose(window);
        // The host record belongs to the player, which is still there at this point. After the
        // base TearDown it could no longer be written.
        SetHostHooks(false);
        g_opened = g_closedSeen = -1;
        g_handleCalls = 0;
        EngineMovieTest::TearDown();
    }

    ValueContext *Ctx() const { return AnnexServiceContext(); }
    // The hooks are kept as plain words in the player's host record, where 0 stands for a host
    // that offers none. All three are switched together, so a test sees either the full set or
    // nothing.
    void SetHostHooks(bool on) {
        HostRecordOf(&player)->word[HR_MODAL_OPEN] = on ? reinterpret_cast<SnvWord>(&Opened) : 0;
        HostRecordOf(&player)->word[HR_MODAL_CLOSED] = on ? reinterpret_cast<SnvWord>(&Closed) : 0;
        HostRecordOf(&player)->word[HR_WINDOW_HANDLE_SERVICE] = on ? reinterpret_cast<SnvWord>(&Handles) : 0;
    }
    // Goes through the value services, as an Annex would. It expects instead of asserting, so a
    // failed release is reported and the test still goes on to its other clean-up.
    void Release(SnvValue *v) { EXPECT_EQ(values.m()->releaseValue(values.self, v), SNV_OK); }
    // No Parlo error is pending after a slot, failing or not.
    void ExpectNoPendingError(const char *what) {
        // Two traces are checked because an error could survive in either: the number that is kept
        // and the state the context is left in.
        EXPECT_EQ(Ctx()->errorNumber, 0) << what;
        EXPECT_NE(Ctx()->state, kStateError) << what;
    }
    // The offending value a failure kept goes, so that counts can be compared.
    void ForgetErrorValue() { ReleaseAndClearValue(Ctx(), &Ctx()->errorValue); }
    // The type starts at -1 so that a slot which fails without writing returns a known number and
    // not whatever was on the stack.
    int32_t Type(const SnvValue *v) {
        int32_t type = -1;
        EXPECT_EQ(values.m()->valueType(values.self, v, &type), SNV_OK);
        return type;
    }
};

// ---- the player object makes each of the six ----------------------------------------------------

struct Offered {
    // Only used to label failure messages.
    const char *name;
    SnvGuid iid;
};
const Offered kSix[] = {
    {"IDialogServices", SNV_IID_DIALOG_SERVICES},        {"IMemberRefServices", SNV_IID_MEMBER_REF_SERVICES},
    {"IPlayerRefServices", SNV_IID_PLAYER_REF_SERVICES}, {"IMediaValueServices", SNV_IID_MEDIA_VALUE_SERVICES},
    {"IColorServices", SNV_IID_COLOR_SERVICES},          {"IDateServices", SNV_IID_DATE_SERVICES},
};

// Uses no fixture: it works on the class registry alone, with no movie or session open, and so has
// to open and close the registry itself.
TEST(ValueReferenceInterfaces, ThePlayerObjectMakesEachOfTheSix) {
    OpenEngineRegistry();
    // Taken after the registry is opened, so that interfaces that opening may leave alive are not
    // counted against the loop.
    const int32_t liveBefore = LiveInterfaceCount();
    const SnvGuid player = SNV_CLASS_PLAYER;
    for (const Offered &row : kSix) {
        void *out = nullptr;
        ASSERT_EQ(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&row.iid), &out), SNV_OK) << row.name;
        ASSERT_NE(out, nullptr) << row.name;
        // Asked of itself, the instance answers the same interface again.
        void *again = nullptr;
        ASSERT_EQ(static_cast<SnvUnknown *>(out)->methods->queryInterface(out, &row.iid, &again), SNV_OK) << row.name;
        ASSERT_NE(again, nullptr) << row.name;
        // The query handed out a reference of its own, so each round owes two releases, this one
        // and the creator's. Leaving one out would raise the live count checked after the loop.
        static_cast<SnvUnknown *>(again)->methods->release(again);
        static_cast<SnvUnknown *>(out)->methods->release(out);
    }
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
    ZemClassRegistryClose();
}

// ---- dialogs -------------------------------------------------------------------------------------

TEST_F(ValueReferences, DialogSlotsAreTheScriptValueServicesSlots) {
    // Function addresses are compared, not results. Equal addresses mean one body serves both
    // interfaces, so a change to a dialog slot reaches the script-value services too, and the body
    // must work with either object as self.
    const SnvDialogServicesMethods *d = dialogs.m();
    const SnvScriptValueServicesMethods *s = script.m();
    EXPECT_EQ(d->runDialog, s->runDialog);
    EXPECT_EQ(d->moduleAndWindow, s->moduleAndWindow);
    EXPECT_EQ(d->runDialogParam, s->runDialogParam);
    EXPECT_EQ(d->dialogOpening, s->dialogOpening);
    EXPECT_EQ(d->dialogClosed, s->dialogClosed);
}

TEST_F(ValueReferences, DialogSlotsWithoutTheHostsHooks) {
    const SnvDialogServicesMethods *d = dialogs.m();
    // No window system: the answer of a dialog that could not be made.
    EXPECT_EQ(d->runDialog(dialogs.self, nullptr, "dlg", nullptr), 0xFFFFFFFFu);
    // The expected 0xFFFFFFFF is -1 read as an unsigned 32-bit number. The slot differs from
    // runDialog by the extra parameter, here 5, which makes no difference to the failure.
    EXPECT_EQ(d->runDialogParam(dialogs.self, nullptr, "dlg", nullptr, 5), 0xFFFFFFFFu);
    // Without the hooks the notices do nothing and answer 0.
    EXPECT_EQ(d->dialogOpening(dialogs.self), SNV_OK);
    EXPECT_EQ(d->dialogClosed(dialogs.self), SNV_OK);
    // Both notes still hold their starting -1, which shows that the OK answers came without a hook
    // being run.
    EXPECT_EQ(g_opened, -1);
    EXPECT_EQ(g_closedSeen, -1);
    // Without the window-handle service: the engine's module and the stage window.
    window = KvlWindowNew(0, 0, 4, 4);
    ASSERT_NE(window, nullptr);
    // The stage only borrows the window. The fixture's window field keeps it, and TearDown clears
    // this word before disposing of it.
    movie->stage.window = reinterpret_cast<SnvWord>(window);
    // Both start at 1, which is neither null nor a real handle, so a slot that answered OK without
    // writing would fail the comparisons below.
    void *module = reinterpret_cast<void *>(1), *win = reinterpret_cast<void *>(1);
    ASSERT_EQ(d->moduleAndWindow(dialogs.self, &module, &win), SNV_OK);
    EXPECT_EQ(module, EngineModuleHandle());
    EXPECT_EQ(win, static_cast<void *>(window));
    // Host hooks are off, so the two handles can only have come from the engine's own fallback.
    EXPECT_EQ(g_handleCalls, 0);
    // The script-value services' slots answer the same.
    module = win = nullptr;
    ASSERT_EQ(script.m()->moduleAndWindow(script.self, &module, &win), SNV_OK);
    EXPECT_EQ(module, EngineModuleHandle());
    EXPECT_EQ(win, static_cast<void *>(window));
    ExpectNoPendingError("dialogs");
}

TEST_F(ValueReferences, DialogSlotsCallTheHostsHooks) {
    // The hooks are set on the player's host record, not on an interface, so both rows below are
    // expected to reach the same ones.
    SetHostHooks(true);
    struct Slots {
        const char *name;
        SnvResult (*opening)(void *);
        SnvResult (*closed)(void *);
        SnvResult (*handles)(void *, void **, void **);
        void *self;
    };
    // Each row pairs the slots with the object they were taken from. The bodies are shared, so
    // what the second row adds is that they also work with the other object as self.
    const Slots both[] = {
        {"dialog services", dialogs.m()->dialogOpening, dialogs.m()->dialogClosed, dialogs.m()->moduleAndWindow,
         dialogs.self},
        {"script-value services", script.m()->dialogOpening, script.m()->dialogClosed, script.m()->moduleAndWindow,
         script.self},
    };
    for (const Slots &row : both) {
        // Reset for each row; otherwise the second would pass on what the first had left behind.
        g_opened = g_closedSeen = -1;
        EXPECT_EQ(row.opening(row.self), SNV_OK) << row.name;
        // The opening hook is handed 0 itself, while the closed hook below is handed the address
        // of a word holding 0. Had the hook not run, the note would still be -1.
        EXPECT_EQ(g_opened, 0) << row.name;
        EXPECT_EQ(row.closed(row.self), SNV_OK) << row.name;
        EXPECT_EQ(g_closedSeen, 0) << row.name << ": the hook gets the address of a 0 word";
        void *module = nullptr, *win = nullptr;
        ASSERT_EQ(row.handles(row.self, &module, &win), SNV_OK) << row.name;
        EXPECT_EQ(module, kHostModule) << row.name;
        EXPECT_EQ(win, kHostWindow) << row.name;
    }
    // One call for each of the two rows. The count starts from 0 because TearDown resets it after
    // each test.
    EXPECT_EQ(g_handleCalls, 2);
}

// ---- member references ---------------------------------------------------------------------------

// Slots 3 and 4 of the member-reference services and of the player-reference services.
struct MemberSlots {
    const char *name;
    // The two interfaces declare these slots alike, which lets one loop drive both. The self
    // pointer must come from the same interface as the functions beside it.
    SnvResult (*toMemberRef)(void *, const SnvValue *, SnvMemberRefRecord *);
    SnvResult (*makeMember)(void *, const SnvMemberRefRecord *, SnvValue *);
    void *self;
};

TEST_F(ValueReferences, MemberReferencesRoundTrip) {
    const MemberSlots both[] = {
        {"member references", members.m()->toMemberRef, members.m()->makeMember, members.self},
        {"player references", refs.m()->toMemberRef, refs.m()->makeMember, refs.self},
    };
    for (const MemberSlots &row : both) {
        const SnvMemberRefRecord given{2, 7};
        SnvValue v{};
        ASSERT_EQ(row.makeMember(row.self, &given, &v), SNV_OK) << row.name;
        // The type is asked of the value services, so the value is judged by another interface
        // than the one that made it.
        EXPECT_EQ(Type(&v), SNV_VT_MEMBER) << row.name;
        // Starts at zeros, unlike the 2 and 7 expected, so a conversion that wrote nothing cannot
        // pass.
        SnvMemberRefRecord back{0, 0};
        ASSERT_EQ(row.toMemberRef(row.self, &v, &back), SNV_OK) << row.name;
        EXPECT_EQ(back.castLib, 2) << row.name;
        EXPECT_EQ(back.member, 7) << row.name;
        Release(&v);
    }
    // Each half is sign-extended from 16 bits, and only the low 16 bits of
    // each word are kept.
    const SnvMemberRefRecord wide{0x10003, 40000};
    SnvValue v{};
    // The cast library 0x10003 keeps its low half 0x0003 and comes back as 3. The member 40000 is
    // 0x9C40, whose top bit is set, so as a signed 16-bit number it comes back as -25536. Neither
    // is refused: a caller gets a different reference and no failure code.
    ASSERT_EQ(members.m()->makeMember(members.self, &wide, &v), SNV_OK);
    SnvMemberRefRecord back{};
    ASSERT_EQ(members.m()->toMemberRef(members.self, &v, &back), SNV_OK);
    EXPECT_EQ(back.castLib, 3);
    EXPECT_EQ(back.member, 40000 - 65536);
    Release(&v);
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, MemberReferenceOfCastLibraryMinusOneIsRefused) {
    ScriptValue palette{};
    // The object is made directly, because makeMember turns cast library -1 into a symbol and
    // could not produce this value. 0xFFFF is -1 in 16 bits.
    ASSERT_TRUE(NewMemberRefObject(Ctx(), ScriptMemberRef{0xFFFF, 3}, &palette));
    // No reference is added here, so releasing v below gives up the only one and palette must not
    // be released as well.
    SnvValue v = Snv(palette);
    const MemberSlots both[] = {
        {"member references", members.m()->toMemberRef, members.m()->makeMember, members.self},
        {"player references", refs.m()->toMemberRef, refs.m()->makeMember, refs.self},
    };
    for (const MemberSlots &row : both) {
        // 11 and 12 appear nowhere else in the test, so finding them afterwards shows that the
        // slot did not write.
        SnvMemberRefRecord out{11, 12};
        EXPECT_EQ(row.toMemberRef(row.self, &v, &out), SNV_E_BAD_ARGUMENT) << row.name;
        EXPECT_EQ(out.castLib, 11) << row.name << ": the record is left as it was";
        EXPECT_EQ(out.member, 12) << row.name;
        ExpectNoPendingError(row.name);
    }
    Release(&v);
    // A reference with cast library -1 made into a value is the palette's symbol.
    const SnvMemberRefRecord rainbow{-1, -2};
    // A symbol carries its id in the data word and allocates no object, so made needs no release
    // for the count below to be right.
    SnvValue made{};
    ASSERT_EQ(members.m()->makeMember(members.self, &rainbow, &made), SNV_OK);
    EXPECT_EQ(made.type, static_cast<uint32_t>(kValueSymbol));
    EXPECT_EQ(static_cast<SymbolId>(made.data), Sym("rainbow"));
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, MemberReferenceOfAnotherValueIsRefused) {
    SnvValue number = Snv(IntegerValue(5));
    SnvMemberRefRecord out{11, 12};
    // The value is of the wrong kind, which has a code of its own. A member reference with cast
    // library -1 is instead answered with the general bad-argument code.
    EXPECT_EQ(members.m()->toMemberRef(members.self, &number, &out), SNV_E_MEMBER_EXPECTED);
    EXPECT_EQ(out.castLib, 11);
    EXPECT_EQ(refs.m()->toMemberRef(refs.self, &number, &out), SNV_E_MEMBER_EXPECTED);
    // A null value counts as "not a member" and not as a bad argument, whereas a null record, in
    // the next line, is a bad argument.
    EXPECT_EQ(members.m()->toMemberRef(members.self, nullptr, &out), SNV_E_MEMBER_EXPECTED);
    // The number is no member either, yet the answer is the bad-argument code, so the missing
    // record is noticed before the value's kind.
    EXPECT_EQ(members.m()->toMemberRef(members.self, &number, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(members.m()->makeMember(members.self, nullptr, &number), SNV_E_BAD_ARGUMENT);
    ExpectNoPendingError("not a member");
}

// ---- media descriptors, score access and notifications ---------------------------------------------

TEST_F(ValueReferences, MediaDescriptorsAreFilledAndReleased) {
    const SnvMemberRefServicesMethods *m = members.m();
    KvlHandle data = KvlNewHandle(16);
    ASSERT_NE(data, nullptr);
    SnvMediaDescriptor d;
    // Filling with 0x5A makes an unwritten field visible. In particular the 0 expected in pass[2]
    // can only be there because the slot wrote it.
    std::memset(&d, 0x5A, sizeof d);
    ASSERT_EQ(m->fillMedia(members.self, &d, Sym("image"), Sym("zemHandle"), data, 7, 9), SNV_OK);
    EXPECT_EQ(d.type, Sym("image"));
    EXPECT_EQ(d.format, Sym("zemHandle"));
    EXPECT_EQ(d.data, static_cast<void *>(data));
    EXPECT_EQ(d.pass[0], 7u);
    EXPECT_EQ(d.pass[1], 9u);
    EXPECT_EQ(d.pass[2], 0u) << "the last word is 0";
    // Releasing disposes of the handle, so the test must not dispose of data itself.
    EXPECT_EQ(m->releaseMedia(members.self, &d), SNV_OK);
    EXPECT_EQ(d.data, nullptr) << "the handle was disposed";
    // Works on the same descriptor again: the first release nulled its data pointer, which makes a
    // second one harmless instead of a double disposal.
    EXPECT_EQ(m->releaseMedia(members.self, &d), SNV_OK) << "a descriptor without data";
    // The mac formats are not this system's to free: refused, the data kept.
    KvlHandle pict = KvlNewHandle(4);
    ASSERT_EQ(m->fillMedia(members.self, &d, Sym("image"), Sym("macPict"), pict, 0, 0), SNV_OK);
    EXPECT_EQ(m->releaseMedia(members.self, &d), SNV_E_MEDIA_FORMAT);
    EXPECT_EQ(d.data, static_cast<void *>(pict));
    // The refused release left the handle with the caller, so the test has to dispose of it.
    KvlDisposeHandle(pict);
    EXPECT_EQ(m->fillMedia(members.self, nullptr, 0, 0, nullptr, 0, 0), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->releaseMedia(members.self, nullptr), SNV_E_BAD_ARGUMENT);
}

TEST_F(ValueReferences, ScoreAccessOfTheSessionWithNoMovie) {
    const int32_t liveBefore = LiveInterfaceCount();
    // A non-null start value, so that the slot has to be seen to write the pointer.
    void *access = reinterpret_cast<void *>(1);
    ASSERT_EQ(members.m()->newScoreAccess(members.self, &access), SNV_OK);
    ASSERT_NE(access, nullptr);
    // Goes from the interface pointer to the object that owns it and reads its instance data,
    // because the test wants the fields behind the interface and not only what its methods answer.
    const auto *d = static_cast<const ScoreAccessData *>(SNV_INSTANCE_DATA(InterfaceOwner(access)));
    EXPECT_EQ(d->session, movie->session);
    EXPECT_EQ(d->movie, nullptr);
    EXPECT_EQ(d->media.owner, nullptr);
    // An interface pointer leads to a word that holds the method table, hence the pointer to a
    // pointer and the extra dereference.
    const auto *a = *static_cast<const SnvScoreAccessMethods *const *>(access);
    // It is an IScoreAccess: an edit of a new score opens in it.
    EXPECT_EQ(a->newScore(access), SNV_OK);
    // Release answers the references left. 0 shows that the caller held the only one and that
    // opening an edit did not add another.
    EXPECT_EQ(a->release(access), 0u);
    EXPECT_EQ(LiveInterfaceCount(), liveBefore);
    EXPECT_EQ(members.m()->newScoreAccess(members.self, nullptr), SNV_E_BAD_ARGUMENT);
}

TEST_F(ValueReferences, NotificationClientsOfKindOne) {
    const SnvMemberRefServicesMethods *m = members.m();
    Client client{&kClientMethods, 0};
    // Clients may already be registered with the session, so the test looks at the difference and
    // not at an absolute count.
    const int32_t before = NotificationClientCount(movie->session, 1);
    ASSERT_EQ(m->registerClient(members.self, &client, 1, nullptr), SNV_OK);
    EXPECT_EQ(NotificationClientCount(movie->session, 1), before + 1);
    // Only "more than none" is asked, since how many references the registry takes is its own
    // affair. What matters is that they all come back on unregistering.
    EXPECT_GT(client.refs, 0) << "the registry holds the client";
    EXPECT_EQ(m->registerClient(members.self, &client, 2, nullptr), SNV_E_BAD_KIND);
    EXPECT_EQ(m->registerClient(members.self, nullptr, 1, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->unregisterClient(members.self, &client, 2), SNV_E_BAD_KIND);
    // The refused calls in between, with kind 2 or without a client, neither added a registration
    // nor removed the good one.
    EXPECT_EQ(NotificationClientCount(movie->session, 1), before + 1);
    ASSERT_EQ(m->unregisterClient(members.self, &client, 1), SNV_OK);
    EXPECT_EQ(NotificationClientCount(movie->session, 1), before);
    EXPECT_EQ(client.refs, 0) << "its references came back";
    // Without a session there is no registry to register with.
    ContextFrame none{};
    // The frame lives on this stack, so the pop has to come before the function returns and must
    // name the same frame.
    PushEmptyContext(&none);
    EXPECT_EQ(m->registerClient(members.self, &client, 1, nullptr), SNV_E_REFUSED);
    EXPECT_EQ(m->unregisterClient(members.self, &client, 1), SNV_E_REFUSED);
    PopContext(&none);
    // A refused registration must not keep a reference, or the registry would hold a client that
    // nobody can unregister.
    EXPECT_EQ(client.refs, 0);
}

// ---- player references ------------------------------------------------------------------------------

TEST_F(ValueReferences, SpriteCastLibAndSoundValuesRoundTrip) {
    // One number variable serves three conversions in turn, so the channels 7 and 3 and the
    // library 1 differ: a slot that wrote nothing would leave the previous number and fail.
    const SnvPlayerRefServicesMethods *m = refs.m();
    SnvValue v{};
    int16_t n = 0;
    ASSERT_EQ(m->makeSprite(refs.self, 7, &v), SNV_OK);
    EXPECT_EQ(Type(&v), SNV_VT_SPRITE);
    ASSERT_EQ(m->spriteToChannel(refs.self, &v, &n), SNV_OK);
    EXPECT_EQ(n, 7);
    Release(&v);
    ASSERT_EQ(m->makeSound(refs.self, 3, &v), SNV_OK);
    EXPECT_EQ(Type(&v), SNV_VT_SOUND);
    ASSERT_EQ(m->soundToChannel(refs.self, &v, &n), SNV_OK);
    EXPECT_EQ(n, 3);
    Release(&v);
    // The library has to exist in the movie, so number 1 is used; the failure test shows 999 being
    // refused.
    ASSERT_EQ(m->makeCastLib(refs.self, 1, &v), SNV_OK);
    EXPECT_EQ(Type(&v), SNV_VT_CASTLIB);
    ASSERT_EQ(m->castLibToNumber(refs.self, &v, &n), SNV_OK);
    EXPECT_EQ(n, 1);
    Release(&v);
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, PlayerReferenceFailures) {
    const SnvPlayerRefServicesMethods *m = refs.m();
    // A cast library the movie does not have: no value, out null.
    SnvValue v = Snv(IntegerValue(9));
    EXPECT_EQ(m->makeCastLib(refs.self, 999, &v), SNV_E_BAD_ARGUMENT);
    // This failure is unlike the others in that the out value is overwritten: it went in as the
    // integer 9 and comes back null. A caller must not keep the only copy of a value there.
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueNull));
    // Each conversion refuses the other kinds with its own code, the number untouched.
    SnvValue sprite{}, sound{};
    ASSERT_EQ(m->makeSprite(refs.self, 4, &sprite), SNV_OK);
    ASSERT_EQ(m->makeSound(refs.self, 2, &sound), SNV_OK);
    int16_t n = 99;
    // Each conversion is given a real reference of another kind, not a plain number, so the kinds
    // themselves have to be told apart.
    EXPECT_EQ(m->spriteToChannel(refs.self, &sound, &n), SNV_E_SPRITE_EXPECTED);
    EXPECT_EQ(m->castLibToNumber(refs.self, &sprite, &n), SNV_E_CASTLIB_EXPECTED);
    EXPECT_EQ(m->soundToChannel(refs.self, &sprite, &n), SNV_E_SOUND_EXPECTED);
    EXPECT_EQ(n, 99);
    // Here the value is right and only the out pointer is missing, so the code is the general one.
    EXPECT_EQ(m->spriteToChannel(refs.self, &sprite, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->makeSprite(refs.self, 1, nullptr), SNV_E_BAD_ARGUMENT);
    ExpectNoPendingError("references");
    Release(&sprite);
    Release(&sound);
    // Both values are released by now, but the context may still hold one of the refused ones as
    // its error value. Without this the count below could be too high.
    ForgetErrorValue();
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

// ---- media and picture values -----------------------------------------------------------------------

TEST_F(ValueReferences, MediaValuesRoundTripTheirBlock) {
    const SnvMediaValueServicesMethods *m = media.m();
    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    // The block is a header followed by the payload, so 5 bytes need SNV_MEDIA_BLOCK_HEADER + 5.
    // The bytes are written after the header, and the header itself is left alone by the test.
    KvlHandle block = KvlNewHandle(SNV_MEDIA_BLOCK_HEADER + sizeof bytes);
    ASSERT_NE(block, nullptr);
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(block)) + SNV_MEDIA_BLOCK_HEADER, bytes, sizeof bytes);
    SnvValue v{};
    ASSERT_EQ(m->makeMedia(media.self, block, &v), SNV_OK);
    EXPECT_EQ(Type(&v), SNV_VT_MEDIA);
    // The media value is one counted object, and making it hands the block over: from here on the
    // test must not dispose of the block itself.
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart + 1);
    void *back = nullptr;
    ASSERT_EQ(m->mediaToBlock(media.self, &v, &back), SNV_OK);
    // The very handle comes back, not a copy. It is only borrowed from the value, so it is neither
    // disposed of nor used after the release below.
    EXPECT_EQ(back, static_cast<void *>(block));
    size_t n = 0;
    // Read through the engine's own accessor, which has to skip the header and answer the length
    // of the payload alone, 5 here.
    const uint8_t *held = MediaBytes(block, &n);
    ASSERT_EQ(n, sizeof bytes);
    EXPECT_EQ(std::memcmp(held, bytes, n), 0);
    Release(&v); // the value owned the block: it goes with it
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, MediaValueFailures) {
    const SnvMediaValueServicesMethods *m = media.m();
    SnvValue number = Snv(IntegerValue(3));
    void *out = reinterpret_cast<void *>(1);
    EXPECT_EQ(m->mediaToBlock(media.self, &number, &out), SNV_E_MEDIA_EXPECTED);
    EXPECT_EQ(out, reinterpret_cast<void *>(1));
    ExpectNoPendingError("not media");
    // A block with no room for the header stays the caller's.
    KvlHandle small = KvlNewHandle(SNV_MEDIA_BLOCK_HEADER - 1);
    // An integer is put in so that the type check after the refusal can tell whether the out value
    // was touched.
    SnvValue v = Snv(IntegerValue(4));
    EXPECT_EQ(m->makeMedia(media.self, small, &v), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger));
    KvlDisposeHandle(small);
    // No block: the data word is cleared and the type left.
    v = Snv(VoidValue());
    // A null block is accepted and is no failure, so a caller who gets OK does not necessarily
    // hold a media value afterwards and should look at the type.
    EXPECT_EQ(m->makeMedia(media.self, nullptr, &v), SNV_OK);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueVoid));
    EXPECT_EQ(v.data, 0u);
    // The value is not media either, so the bad-argument code shows that the out pointer is looked
    // at first.
    EXPECT_EQ(m->mediaToBlock(media.self, &number, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->makeMedia(media.self, nullptr, nullptr), SNV_E_BAD_ARGUMENT);
}

TEST_F(ValueReferences, PictureValuesRoundTripTheirHandle) {
    const SnvMediaValueServicesMethods *m = media.m();
    KvlHandle picture = KvlNewHandleClear(32);
    ASSERT_NE(picture, nullptr);
    SnvValue v = Snv(VoidValue());
    ASSERT_EQ(m->makePicture(media.self, picture, &v), SNV_OK);
    EXPECT_EQ(Type(&v), SNV_VT_PICTURE);
    void *back = nullptr;
    ASSERT_EQ(m->pictureToHandle(media.self, &v, &back), SNV_OK);
    EXPECT_EQ(back, static_cast<void *>(picture));
    // Making the value passed the handle on to it, so there is no separate disposal, and back
    // points at nothing once this has run.
    Release(&v); // the picture's handle goes with the value
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueNull));
    // Not a picture; no handle.
    SnvValue number = Snv(IntegerValue(3));
    back = reinterpret_cast<void *>(1);
    EXPECT_EQ(m->pictureToHandle(media.self, &number, &back), SNV_E_PICTURE_EXPECTED);
    EXPECT_EQ(back, reinterpret_cast<void *>(1));
    ExpectNoPendingError("not a picture");
    v = Snv(VoidValue());
    // As with media, a null handle is answered with OK and leaves a value that is no picture.
    ASSERT_EQ(m->makePicture(media.self, nullptr, &v), SNV_OK);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueVoid)) << "the type word is left as it was";
    EXPECT_EQ(v.data, 0u);
}

// ---- colours ------------------------------------------------------------------------------------------

TEST_F(ValueReferences, ColorWordsRoundTrip) {
    const SnvColorServicesMethods *m = colors.m();
    // The word given and the word expected back, kept apart because the round trip normalises. In
    // 0x07030201 the top byte 7 is the kind and the bytes 01, 02, 03 from the low end are red,
    // green and blue; it returns with the kind of an ordinary RGB colour, so the two words differ.
    struct Row {
        uint32_t given, back;
    } rows[] = {
        {SNV_COLOR_RGB(255, 128, 0), SNV_COLOR_RGB(255, 128, 0)},
        {SNV_COLOR_INDEX(35), SNV_COLOR_INDEX(35)},
        {0x07030201u, SNV_COLOR_RGB(1, 2, 3)}, // any other nonzero kind is RGB
    };
    for (const Row &row : rows) {
        SnvValue v{};
        ASSERT_EQ(m->makeColor(colors.self, row.given, &v), SNV_OK);
        EXPECT_EQ(Type(&v), SNV_VT_COLOR);
        uint32_t word = 0;
        ASSERT_EQ(m->toColor(colors.self, &v, &word), SNV_OK);
        EXPECT_EQ(word, row.back) << std::hex << row.given;
        Release(&v);
    }
    // The colour object reads as scripts see it.
    SnvValue v{};
    ASSERT_EQ(m->makeColor(colors.self, SNV_COLOR_RGB(10, 20, 30), &v), SNV_OK);
    // Points straight into the memory behind the value's handle, so it is good only until the
    // release below.
    const auto *block = static_cast<const ColorBlock *>(KvlHandleData(ValueHandle(*SV(&v))));
    EXPECT_EQ(block->word[0], 10);
    EXPECT_EQ(block->word[1], 20);
    EXPECT_EQ(block->word[2], 30);
    // The kind sits in the fourth word, after red, green and blue, and tells an RGB colour from a
    // palette index.
    EXPECT_EQ(block->word[3], kColorKindRgb);
    Release(&v);
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, NonColorToSlotThreeLeavesNoPendingError) {
    SnvValue date{};
    ASSERT_EQ(dates.m()->makeDate(dates.self, 0, 0, &date), SNV_OK);
    SnvValue text{};
    ASSERT_EQ(values.m()->makeString(values.self, "red", &text), SNV_OK);
    // Two sorts of wrong value are tried, a date object and a string, since a check for colours
    // could go wrong in different ways for each.
    for (SnvValue *v : {&date, &text}) {
        uint32_t word = 0xABCDEFu;
        EXPECT_EQ(colors.m()->toColor(colors.self, v, &word), SNV_E_COLOR_EXPECTED);
        EXPECT_EQ(word, 0xABCDEFu);
        ExpectNoPendingError("not a colour");
    }
    EXPECT_EQ(colors.m()->toColor(colors.self, &date, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(colors.m()->makeColor(colors.self, 0, nullptr), SNV_E_BAD_ARGUMENT);
    Release(&date);
    Release(&text);
    // A refused value may be kept by the context after the test's own releases, so it is dropped
    // before the counts are compared.
    ForgetErrorValue();
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, PaletteSlotsAreThePrintServicesSlots) {
    Iface<PrintServicesMethods> print;
    ASSERT_EQ(MakePlayerInterface(GuidFromText("{3F698780-32BE-11D0-8151-00AA005F3C08}"), &print), SNV_OK);
    // Both other interfaces are compared with the colour services, so all three must share one
    // body for each palette slot.
    EXPECT_EQ(colors.m()->paletteIndexOf, print.m()->paletteIndexOf);
    EXPECT_EQ(colors.m()->colorOfIndex, print.m()->colorOfIndex);
    EXPECT_EQ(colors.m()->paletteIndexOf, script.m()->paletteIndexOf);
    EXPECT_EQ(colors.m()->colorOfIndex, script.m()->colorOfIndex);
    // Through the current movie's palette: an entry's colour finds an entry of that colour.
    uint32_t rgb = 0xDEADBEEFu, again = 0;
    ASSERT_EQ(colors.m()->colorOfIndex(colors.self, 255, &rgb), SNV_OK);
    // The slot answers OK even when it writes nothing, so only the changed word shows that entry
    // 255 exists.
    ASSERT_NE(rgb, 0xDEADBEEFu) << "the movie has a palette";
    int32_t index = -1;
    // The index found need not be 255: if two entries have the same colour, either may be
    // answered. That is why the colours are compared below and not the indices.
    ASSERT_EQ(colors.m()->paletteIndexOf(colors.self, rgb, &index), SNV_OK);
    ASSERT_GE(index, 0);
    ASSERT_EQ(colors.m()->colorOfIndex(colors.self, index, &again), SNV_OK);
    EXPECT_EQ(again, rgb);
    // An index outside the palette writes nothing.
    again = 0xDEADBEEFu;
    // OK does not mean that a colour was written. A caller has to preset the word, as here, to
    // notice an index with no entry.
    EXPECT_EQ(colors.m()->colorOfIndex(colors.self, 100000, &again), SNV_OK);
    EXPECT_EQ(again, 0xDEADBEEFu);
}

// ---- dates ---------------------------------------------------------------------------------------------

int64_t SecondsOf(const SnvDateServicesMethods *m, void *self, const SnvValue *v) {
    // The odd start value makes a conversion that writes nothing show up as a wrong count and not
    // as a plausible 0.
    int64_t s = -12345;
    EXPECT_EQ(m->toSeconds(self, v, &s), SNV_OK);
    return s;
}
// The pointer leads into the memory behind the value's handle, so it may be used only until the
// value is released.
const DateBlock *DateOfValue(SnvValue *v) { return static_cast<const DateBlock *>(KvlHandleData(ValueHandle(*SV(v)))); }

TEST_F(ValueReferences, DayPast24855RoundTripsThroughSeconds) {
    const SnvDateServicesMethods *m = dates.m();
    // Day 24856 at 0 seconds: beyond 32 bits of seconds.
    KvlHandle h = NewDateValue(Ctx(), 24856, 0);
    ASSERT_NE(h, nullptr);
    // Wraps the handle without another reference, so releasing date gives up the object made
    // above.
    SnvValue date = Snv(ObjectValue(h));
    // 24856 * 86400 is 2147558400, which is 74753 more than INT32_MAX. Multiplied in 32 bits it
    // would wrap to a negative count, so the product has to be formed in 64 bits.
    EXPECT_EQ(SecondsOf(m, dates.self, &date), 2147558400LL);
    Release(&date);
    const int64_t count = 2147558400LL;
    SnvValue made{};
    // The count travels as an unsigned low half and a signed high half. Here they are 0x80012400
    // and 0: the low half has its top bit set, so sign-extending it would turn the date into one
    // before 1970.
    ASSERT_EQ(m->makeDate(dates.self, static_cast<uint32_t>(count), static_cast<int32_t>(count >> 32), &made), SNV_OK);
    EXPECT_EQ(Type(&made), SNV_VT_DATE);
    EXPECT_EQ(DateOfValue(&made)->dayNumber, 24856);
    EXPECT_EQ(DateOfValue(&made)->seconds, 0);
    EXPECT_EQ(SecondsOf(m, dates.self, &made), count);
    Release(&made);
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, SecondsRoundTripThroughDates) {
    const SnvDateServicesMethods *m = dates.m();
    // The day is the count divided by 86400 and rounded down, and the seconds are what is left,
    // from 0 to 86399. For -1 that gives day -1 and second 86399; division that rounds towards
    // zero would give day 0 and second -1. The last two rows are the greatest and the smallest
    // count whose day still fits 32 bits.
    struct Row {
        int64_t count;
        int32_t day, seconds;
    } rows[] = {
        {0, 0, 0},
        {86399, 0, 86399},
        {86400, 1, 0},
        {-1, -1, 86399}, // the last second of 31 December 1969
        {-86400, -1, 0},
        {2147483647LL, 24855, 11647},
        {2147483648LL, 24855, 11648},
        {86400LL * 12345 + 1, 12345, 1},
        {86400LL * 24855 + 86399, 24855, 86399},
        {86400LL * 1000000 + 3600, 1000000, 3600},
        {-86400LL * 1000000 - 1, -1000001, 86399},
        {86400LL * INT32_MAX + 86399, INT32_MAX, 86399},
        {86400LL * INT32_MIN, INT32_MIN, 0},
    };
    for (const Row &row : rows) {
        SnvValue v{};
        // For negative counts the high half carries the sign: -1 is split into 0xFFFFFFFF and -1.
        ASSERT_EQ(m->makeDate(dates.self, static_cast<uint32_t>(row.count), static_cast<int32_t>(row.count >> 32), &v),
                  SNV_OK)
            << row.count;
        EXPECT_EQ(DateOfValue(&v)->dayNumber, row.day) << row.count;
        EXPECT_EQ(DateOfValue(&v)->seconds, row.seconds) << row.count;
        EXPECT_EQ(SecondsOf(m, dates.self, &v), row.count);
        Release(&v);
    }
    // Every second of a day far out comes back as itself.
    for (int64_t s = 0; s < 86400; s += 7) {
        // Steps of 7 seconds keep the loop to 12343 dates. The largest count is below 86400 *
        // 20001 = 1728086400, which fits the low half, so the high half can be passed as a plain
        // 0.
        const int64_t count = 86400LL * 20000 + s;
        SnvValue v{};
        ASSERT_EQ(m->makeDate(dates.self, static_cast<uint32_t>(count), 0, &v), SNV_OK);
        // Asserted, not expected, so that a wrong split stops the test at the first second and
        // does not fill the log with thousands of failures.
        ASSERT_EQ(DateOfValue(&v)->seconds, s);
        Release(&v);
    }
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

TEST_F(ValueReferences, DateFailures) {
    const SnvDateServicesMethods *m = dates.m();
    // A day that does not fit 32 bits.
    SnvValue v = Snv(IntegerValue(1));
    // The first second of day 2147483648, one day past the last that fits. INT32_MAX is widened
    // before 1 is added, since the sum would overflow in 32 bits.
    const int64_t far = 86400LL * (int64_t{INT32_MAX} + 1);
    EXPECT_EQ(m->makeDate(dates.self, static_cast<uint32_t>(far), static_cast<int32_t>(far >> 32), &v), SNV_E_RANGE);
    // The greatest signed 64-bit count, whose day is about 1.07 * 10^14. The range has to be
    // checked on the full quotient, before it is cut down to 32 bits.
    EXPECT_EQ(m->makeDate(dates.self, 0xFFFFFFFFu, INT32_MAX, &v), SNV_E_RANGE);
    EXPECT_EQ(v.type, static_cast<uint32_t>(kValueInteger)) << "the out value is left as it was";
    // Not a date.
    SnvValue color{};
    ASSERT_EQ(colors.m()->makeColor(colors.self, SNV_COLOR_RGB(1, 2, 3), &color), SNV_OK);
    int64_t s = 77;
    EXPECT_EQ(m->toSeconds(dates.self, &color, &s), SNV_E_DATE_EXPECTED);
    // v still holds the integer 1 that the refused makeDate calls left alone, so it serves as a
    // second value that is no date, beside the colour object.
    EXPECT_EQ(m->toSeconds(dates.self, &v, &s), SNV_E_DATE_EXPECTED);
    EXPECT_EQ(s, 77);
    ExpectNoPendingError("not a date");
    EXPECT_EQ(m->toSeconds(dates.self, &color, nullptr), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(m->makeDate(dates.self, 0, 0, nullptr), SNV_E_BAD_ARGUMENT);
    Release(&color);
    // The colour refused above may still be held as the error value although it was just released,
    // and would spoil the count.
    ForgetErrorValue();
    EXPECT_EQ(Ctx()->simpleCount, simpleAtStart);
}

// Without any current context the value slots answer that there is none.
TEST_F(ValueReferences, SlotsWithoutAContextAnswerNoMovie) {
    ContextFrame none{};
    // Hides the fixture's context from the slots without closing the movie. The interfaces made in
    // SetUp stay valid, so the answers below concern the missing context alone.
    PushEmptyContext(&none);
    SnvValue v{};
    EXPECT_EQ(colors.m()->makeColor(colors.self, 0, &v), SNV_E_NO_MOVIE);
    EXPECT_EQ(dates.m()->makeDate(dates.self, 0, 0, &v), SNV_E_NO_MOVIE);
    EXPECT_EQ(refs.m()->makeSprite(refs.self, 1, &v), SNV_E_NO_MOVIE);
    int16_t n = 0;
    // v is not a sprite, yet the answer is "no movie" and not "sprite expected": the context is
    // looked for before the value is examined. The media conversion below behaves the same.
    EXPECT_EQ(refs.m()->spriteToChannel(refs.self, &v, &n), SNV_E_NO_MOVIE);
    void *block = nullptr;
    EXPECT_EQ(media.m()->mediaToBlock(media.self, &v, &block), SNV_E_NO_MOVIE);
    // The fixture's context must be back before TearDown, which releases the interfaces and closes
    // the movie.
    PopContext(&none);
}

} // namespace
