// Notifications as Annexes and the host meet them: registration keys and
// delivery tests per type, the member-change and tick queues gathered until
// the flush, re-entrant deliveries (clients that unregister themselves or
// others, or register, while a delivery walks their list), the subjects
// handed over, and the player object's notification services.
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "core/player.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/value.h"
#include "parlo/values/value_services.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/notifications.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/value_interfaces.h"

#include "platform/clock.h"
#include "snvapi.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

const SnvGuid kMember = SNV_NOTIFY_MEMBER_CHANGED, kFrame = SNV_NOTIFY_FRAME_STEP, kCue = SNV_NOTIFY_CUE_PASSED,
              kSound = SNV_NOTIFY_SOUND_DEVICE;
const SnvGuid kTick = SNV_GUID(0x03F13356, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F);
const SnvGuid kType20 = SNV_GUID(0x403A1C33, 0x02A8, 0x11D5, 0xA6, 0x05, 0x00, 0x01, 0x02, 0x75, 0xA8, 0x85);
// This and kOther differ in the last byte alone, so a comparison that stops short of the full
// identifier would deliver to the wrong client.
const SnvGuid kMine = SNV_GUID(0x12345678, 0x9ABC, 0xDEF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88);
const SnvGuid kOther = SNV_GUID(0x12345678, 0x9ABC, 0xDEF0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x99);

// Declared ahead because Hook takes a Client pointer and Client in turn holds a Hook.
struct Client;
using Hook = std::function<void(Client *self, const SnvGuid *guid, void *subject, uintptr_t refcon)>;

// A client as an Annex writes one: it counts its references and notes each call.
struct Client {
    // Must stay the first field: code that holds only a void pointer finds the method table
    // through the object's first word.
    const SnvNotificationClientMethods *methods;
    // Starts at 0, not 1, so the count equals the references taken by others; one registration
    // makes it 1, two make it 2.
    int32_t refs = 0;
    std::string name;
    std::vector<std::string> *log = nullptr;
    Hook hook;
    // The pointers are stored as received, with no reference taken, so two entries may point at
    // the same reused scratch object.
    std::vector<void *> subjects;
    std::vector<uintptr_t> refcons;
};
// Clears the output before refusing, so a caller never sees a stale pointer. Because it offers no
// interface, a Client can also serve as an invalid filter.
SnvResult ClientQI(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
uint32_t ClientAddRef(void *self) { return static_cast<uint32_t>(++static_cast<Client *>(self)->refs); }
// Reaching 0 does not delete the client; the fixture owns it, so a test can still read its count
// and records after it is unregistered.
uint32_t ClientRelease(void *self) { return static_cast<uint32_t>(--static_cast<Client *>(self)->refs); }
SnvResult ClientNotify(void *self, const SnvGuid *guid, void *subject, uintptr_t refcon) {
    auto *c = static_cast<Client *>(self);
    // The name is logged before the hook runs, so when a hook sends again, the outer call comes
    // before the nested ones in the log.
    if (c->log != nullptr) c->log->push_back(c->name);
    c->subjects.push_back(subject);
    c->refcons.push_back(refcon);
    // Runs last, after the call is recorded. The hook may unregister this very client, which is
    // harmless to the object since a release never frees it.
    if (c->hook) c->hook(c, guid, subject, refcon);
    return SNV_OK;
}
// The order is fixed by the interface: query, add reference, release, then notify.
const SnvNotificationClientMethods kClientMethods = {ClientQI, ClientAddRef, ClientRelease, ClientNotify};

class Notifications : public EngineMovieTest {
protected:
    std::vector<std::string> log;
    std::vector<Client *> clients;

    void SetUp() override {
        EngineMovieTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so without this
        // check the next line could use a movie that was never opened.
        if (HasFatalFailure()) return;
        ASSERT_NE(SessionNotifications(movie->session), nullptr);
    }
    // The base goes first because closing the session releases the remaining registrations.
    // Deleting the clients before that would leave the registry calling release on freed objects.
    void TearDown() override {
        EngineMovieTest::TearDown();
        // The registry's end released every reference it held.
        for (Client *c : clients) {
            EXPECT_EQ(c->refs, 0) << c->name;
            delete c;
        }
    }
    // The pointer stays valid until TearDown and carries no reference of its own. Callers must not
    // delete it.
    Client *NewClient(const char *name) {
        auto *c = new Client();
        c->methods = &kClientMethods;
        c->name = name;
        c->log = &log;
        clients.push_back(c);
        return c;
    }
    EngineSession *Es() const { return movie->session; }
    // What the filter points at depends on the identifier: a movie or member object, a channel
    // value, or an interval in milliseconds. Null means unfiltered, and refcon comes back
    // unchanged with each delivery.
    SnvResult Reg(Client *c, const SnvGuid &g, void *filter = nullptr, uintptr_t refcon = 0) {
        return RegisterNotification(Es(), &g, c, filter, refcon);
    }
    // Each name is followed by a space, the last one too, which is why the expected strings end in
    // one.
    std::string Log() const {
        std::string s;
        for (const std::string &n : log) s += n + " ";
        return s;
    }
};

// The first client's hook changes the list while a delivery is walking it. With "the next" as
// victim, the first send gives a c because b is gone before its turn, and the second send gives a
// c again.
TEST_F(Notifications, AClientThatUnregistersItselfOrAnotherDuringDelivery) {
    struct Row {
        const char *name;
        // Index into victims below: 0 is a, 1 is b and 2 is c.
        int victim; // which client the first one removes (0 itself)
        const char *expect;
    } rows[] = {{"itself", 0, "a b c a "}, {"the next", 1, "a c a c "}, {"the last", 2, "a b a b "}};
    for (const Row &row : rows) {
        log.clear();
        Client *a = NewClient("a"), *b = NewClient("b"), *c = NewClient("c");
        Client *victims[] = {a, b, c};
        Client *victim = victims[row.victim];
        // Limits the hook to one removal. In the "itself" row a is put back at the end and reached
        // again by the same walk, so without this flag it would re-register on each visit and the
        // walk would never finish.
        bool done = false;
        a->hook = [&](Client *self, const SnvGuid *, void *, uintptr_t) {
            if (done) return;
            done = true;
            EXPECT_EQ(UnregisterNotification(Es(), &kFrame, victim, nullptr), SNV_OK);
            if (victim == self) {
                EXPECT_EQ(Reg(a, kFrame), SNV_OK) << "back at the end of the list";
            }
        };
        ASSERT_EQ(Reg(a, kFrame), SNV_OK);
        ASSERT_EQ(Reg(b, kFrame), SNV_OK);
        ASSERT_EQ(Reg(c, kFrame), SNV_OK);
        SendNotification(movie, 7, movie);
        // This row sends once, since one walk already shows both halves: b and c are still reached
        // after a removes itself, and a is met again at the end.
        if (row.victim == 0) {
            EXPECT_EQ(Log(), "a b c a ") << row.name << ": the re-registered client is reached at the list's end";
        } else {
            SendNotification(movie, 7, movie);
            EXPECT_EQ(Log(), row.expect) << row.name;
        }
        // The hook holds references to done and victim, which end with this pass of the loop, so a
        // must be off the list before the next row sends.
        UnregisterNotification(Es(), nullptr, a, nullptr);
        UnregisterNotification(Es(), nullptr, b, nullptr);
        UnregisterNotification(Es(), nullptr, c, nullptr);
        EXPECT_EQ(a->refs + b->refs + c->refs, 0) << row.name;
    }
}

// The outer walk calls a, whose hook removes b and sends again. The inner walk calls a and c, then
// the outer one resumes at c, giving a a c c.
TEST_F(Notifications, NestedDeliveriesEachKeepTheirPlace) {
    // a sends the notification again once from inside its call and removes
    // b there; both walks go on without skipping c or repeating anyone.
    Client *a = NewClient("a"), *b = NewClient("b"), *c = NewClient("c");
    int depth = 0;
    a->hook = [&](Client *, const SnvGuid *, void *, uintptr_t) {
        // The first call sees 0 and goes on; the nested one sees 1 and returns. Without this the
        // send inside the hook would recurse without end.
        if (depth++ > 0) return;
        UnregisterNotification(Es(), &kFrame, b, nullptr);
        SendNotification(movie, 7, movie);
    };
    ASSERT_EQ(Reg(a, kFrame), SNV_OK);
    ASSERT_EQ(Reg(b, kFrame), SNV_OK);
    ASSERT_EQ(Reg(c, kFrame), SNV_OK);
    SendNotification(movie, 7, movie);
    EXPECT_EQ(Log(), "a a c c ");
    UnregisterNotification(Es(), nullptr, a, nullptr);
    UnregisterNotification(Es(), nullptr, c, nullptr);
}

TEST_F(Notifications, TwoRegistrationsAreTwoEntriesAndOneRemovalWithoutFilterTakesBoth) {
    Client *a = NewClient("a");
    ASSERT_EQ(Reg(a, kFrame, nullptr, 1), SNV_OK);
    // The same client and identifier again, told apart only by refcon, must add a second entry
    // rather than replace the first, so each holds its own reference.
    ASSERT_EQ(Reg(a, kFrame, nullptr, 2), SNV_OK);
    EXPECT_EQ(a->refs, 2);
    SendNotification(movie, 7, movie);
    EXPECT_EQ(a->refcons, (std::vector<uintptr_t>{1, 2}));
    EXPECT_EQ(UnregisterNotification(Es(), &kFrame, a, nullptr), SNV_OK);
    EXPECT_EQ(a->refs, 0);
    // 7 is the type number behind kFrame, the same one SendNotification takes.
    EXPECT_EQ(NotificationClientCount(Es(), 7), 0);
}

TEST_F(Notifications, UnregisteringWithNoIdentifierEmptiesEveryList) {
    Client *a = NewClient("a"), *keep = NewClient("keep");
    // The list mixes identifiers with a type number and kMine, which has none, so removal by null
    // identifier has to cover the lists of both sorts.
    const SnvGuid all[] = {kMember, kFrame, kTick, kCue, kSound, kMine, kType20};
    for (const SnvGuid &g : all) ASSERT_EQ(Reg(a, g), SNV_OK);
    ASSERT_EQ(Reg(keep, kType20), SNV_OK);
    EXPECT_EQ(a->refs, 7);
    EXPECT_EQ(UnregisterNotification(Es(), nullptr, a, nullptr), SNV_OK);
    EXPECT_EQ(a->refs, 0);
    EXPECT_EQ(NotificationClientCount(Es(), 20), 1) << "other clients stay";
    UnregisterNotification(Es(), nullptr, keep, nullptr);
}

TEST_F(Notifications, MemberChangesAreQueuedOnceAndDeliveredAtTheFlush) {
    Client *a = NewClient("a");
    ASSERT_EQ(Reg(a, kMember), SNV_OK);
    // A change packs the cast number in the low 16 bits and the member number in the high 16, so
    // cast 1, member 3 is 0x00030001 and cast 1, member 4 is 0x00040001.
    const uint32_t one = 1 | 3u << 16, two = 1 | 4u << 16;
    // Three sends hold two distinct changes, so the flush makes two calls, in the order the
    // changes were first queued.
    SendNotification(movie, 2, &one);
    SendNotification(movie, 2, &one);
    SendNotification(movie, 2, &two);
    EXPECT_TRUE(a->subjects.empty()) << "nothing before the tick";
    FlushNotifications(movie);
    ASSERT_EQ(a->subjects.size(), 2u) << "the same change twice is told once";
    FlushNotifications(movie);
    EXPECT_EQ(a->subjects.size(), 2u) << "the queue was emptied";
    // The subject is a member object whose identity is the change, in order.
    // (Both deliveries used the one scratch object, so the second is read.)
    ZemMemberRef ref{};
    void *identity = nullptr;
    const SnvGuid iid = SNV_GUID(0xAC40216A, 0x0002, 0x6071, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    auto *subject = static_cast<SnvUnknown *>(a->subjects[1]);
    ASSERT_NE(subject, nullptr);
    ASSERT_EQ(subject->methods->queryInterface(subject, &iid, &identity), SNV_OK);
    // Mirrors just the start of the interface's table: the three common slots and then get. The
    // order must match, as the call goes by position.
    struct IdentityTable {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *, void *);
    };
    // An interface pointer addresses an object whose first word is its table, hence the double
    // indirection.
    ASSERT_EQ((*static_cast<const IdentityTable *const *>(identity))->get(identity, &ref), SNV_OK);
    // Pairs with the reference queryInterface handed out; the subject itself is not released, as
    // the test was never given a reference to it.
    static_cast<SnvUnknown *>(identity)->methods->release(identity);
    // The movie is identified by the address of its ScorePlayer, not by its MovieRecord, so queued
    // changes are tied to the player's lifetime.
    EXPECT_EQ(ref.movie, reinterpret_cast<uintptr_t>(ScorePlayerOfMovie(movie)));
    EXPECT_EQ(ref.cast, 1u);
    EXPECT_EQ(ref.member, 4u);
    // A movie that goes away before the flush takes its changes with it.
    SendNotification(movie, 2, &one);
    // Cancelling goes by player and takes effect on the queue, so the flush that follows finds
    // nothing and the count of subjects stays at 2.
    CancelNotifications(Es(), ScorePlayerOfMovie(movie));
    FlushNotifications(movie);
    EXPECT_EQ(a->subjects.size(), 2u);
    UnregisterNotification(Es(), nullptr, a, nullptr);
}

// A movie record emptied for another movie (a new load, or a preloaded
// movie taking its place) takes its queued member changes with its player,
// so that a player made later at the same address never hears of them.
TEST_F(Notifications, ChangesQueuedUnderAPlayerGoWhenItIsDisposed) {
    Client *a = NewClient("a");
    ASSERT_EQ(Reg(a, kMember), SNV_OK);
    const uint32_t one = 1 | 3u << 16;
    SendNotification(movie, 2, &one);
    ASSERT_EQ(NotificationQueuedChanges(Es()), 1);
    // The pushed context belongs to the player about to be disposed, so it comes off first. The
    // flag is updated along with it to keep it true to whether frame is on the stack.
    PopContext(&frame);
    pushed = false;
    MovieDispose(movie->record, nullptr);
    // Checked before any flush, which proves that disposal itself emptied the queue.
    EXPECT_EQ(NotificationQueuedChanges(Es()), 0);
    ASSERT_EQ(MovieOpen(movie, movie->record, 1), 1) << "a new movie in the same record";
    // Work on the new movie needs a context naming its new player; the old one went with the pop
    // above.
    PushMovieContext(&frame, ScorePlayerOfMovie(movie));
    pushed = true;
    FlushNotifications(movie);
    EXPECT_TRUE(a->subjects.empty());
    UnregisterNotification(Es(), nullptr, a, nullptr);
}

TEST_F(Notifications, TheTickNoticeIsToldOncePerFlush) {
    Client *a = NewClient("a");
    ASSERT_EQ(Reg(a, kTick), SNV_OK);
    // The tick notice carries no data, so five sends before a flush are indistinguishable and fold
    // into a single call.
    for (int i = 0; i < 5; ++i) SendNotification(movie, 3, nullptr);
    EXPECT_EQ(a->subjects.size(), 0u);
    FlushNotifications(movie);
    EXPECT_EQ(a->subjects.size(), 1u);
    UnregisterNotification(Es(), nullptr, a, nullptr);
}

TEST_F(Notifications, FrameEventsByMovieFilter) {
    Client *any = NewClient("any"), *mine = NewClient("mine"), *elsewhere = NewClient("elsewhere");
    void *movieObject = nullptr, *otherObject = nullptr;
    ASSERT_EQ(NewMovieObject(ScorePlayerOfMovie(movie), &movieObject), SNV_OK);
    // The address of log merely serves as an identity different from the real player's. It is not
    // a ScorePlayer, so this relies on the object keeping the pointer without following it.
    ASSERT_EQ(NewMovieObject(reinterpret_cast<ScorePlayer *>(&log), &otherObject), SNV_OK);
    ASSERT_EQ(Reg(any, kFrame), SNV_OK);
    ASSERT_EQ(Reg(mine, kFrame, movieObject), SNV_OK);
    ASSERT_EQ(Reg(elsewhere, kFrame, otherObject), SNV_OK);
    // A filter with no identity interface is refused and nothing is kept.
    Client *notAMovie = NewClient("x");
    // The client passes itself as the filter, and ClientQI turns down the request for an identity.
    // The count of 0 below shows that the failed registration kept no reference.
    EXPECT_EQ(Reg(notAMovie, kFrame, notAMovie), SNV_E_BAD_ARGUMENT);
    EXPECT_EQ(notAMovie->refs, 0);
    SendNotification(movie, 7, movie);
    EXPECT_EQ(Log(), "any mine ");
    // Removal with a filter takes only the matching entry.
    ASSERT_EQ(Reg(mine, kFrame), SNV_OK);
    EXPECT_EQ(UnregisterNotification(Es(), &kFrame, mine, movieObject), SNV_OK);
    EXPECT_EQ(mine->refs, 1);
    static_cast<SnvUnknown *>(movieObject)->methods->release(movieObject);
    static_cast<SnvUnknown *>(otherObject)->methods->release(otherObject);
    for (Client *c : {any, mine, elsewhere}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

TEST_F(Notifications, CuePointsByChannelAndTheNoticeTheyCarry) {
    ValueContext *ctx = AnnexServiceContext();
    ASSERT_NE(ctx, nullptr);
    ScriptValue sprite3{}, sound2{};
    ASSERT_EQ(ServiceSpriteChannelToValue(ctx, 3, &sprite3), SNV_OK);
    ASSERT_EQ(ServiceSoundChannelToValue(ctx, 2, &sound2), SNV_OK);
    Client *all = NewClient("all"), *s3 = NewClient("s3"), *snd2 = NewClient("snd2");
    ASSERT_EQ(Reg(all, kCue), SNV_OK);
    ASSERT_EQ(Reg(s3, kCue, &sprite3), SNV_OK);
    ASSERT_EQ(Reg(snd2, kCue, &sound2), SNV_OK);
    // An integer value is not a channel, even though its number could be one, so it is refused as
    // a cue filter.
    ScriptValue notChannel = IntegerValue(5);
    Client *bad = NewClient("bad");
    EXPECT_EQ(Reg(bad, kCue, &notChannel), SNV_E_BAD_ARGUMENT);
    // Longer than the 32 bytes compared below, so the notice has to cut it.
    const char *longName = "a cue name of forty characters, exactly!";
    ASSERT_EQ(std::strlen(longName), 40u);
    std::vector<SnvCueNotice> seen;
    all->hook = [&](Client *, const SnvGuid *, void *subject, uintptr_t) {
        // The notice is copied during the call, so the checks below do not depend on the subject
        // outliving it.
        seen.push_back(*static_cast<SnvCueNotice *>(subject));
    };
    // The sign of the channel tells the kinds apart: 3 and 4 are sprite channels, and -2 is sound
    // channel 2. The first cue therefore reaches all and s3, the second all, and the third all and
    // snd2.
    CuePointNotice cues[] = {{3, 7, longName, movie}, {4, 8, "four", movie}, {-2, 9, "sound", movie}};
    for (const CuePointNotice &n : cues) SendNotification(movie, 9, &n);
    EXPECT_EQ(Log(), "all s3 all all snd2 ");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].number, 7u);
    // Compared as raw bytes because a name that fills the field leaves no room for a terminator,
    // and a string comparison would read past it.
    EXPECT_EQ(std::memcmp(seen[0].name, longName, 32), 0) << "the first 32 bytes, no terminator";
    EXPECT_STREQ(seen[1].name, "four");
    EXPECT_EQ(seen[0].channel.type, static_cast<uint32_t>(sprite3.type));
    ReleaseAndClearValue(ctx, &sprite3);
    ReleaseAndClearValue(ctx, &sound2);
    for (Client *c : {all, s3, snd2}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

TEST_F(Notifications, IdentifiersOfNoTypeReachExactlyTheirClients) {
    Client *mine = NewClient("mine"), *other = NewClient("other"), *sound = NewClient("sound");
    ASSERT_EQ(Reg(mine, kMine), SNV_OK);
    ASSERT_EQ(Reg(other, kOther), SNV_OK);
    ASSERT_EQ(Reg(sound, kSound), SNV_OK);
    // An Annex sends through the player object's services.
    void *services = nullptr;
    const SnvGuid playerClass = SNV_CLASS_PLAYER, iid = SNV_IID_NOTIFICATION_SERVICES;
    // The services come with a reference that the test owns and gives back by the release near the
    // end.
    ASSERT_EQ(ZemCreateInstance(AsZemGuid(&playerClass), AsZemGuid(&iid), &services), SNV_OK);
    const auto *m = *static_cast<const SnvNotificationServicesMethods *const *>(services);
    int data = 42;
    EXPECT_EQ(m->send(services, &kMine, &data), SNV_OK);
    EXPECT_EQ(Log(), "mine ");
    EXPECT_EQ(mine->subjects.back(), &data) << "the data as sent";
    // The engine's sound-device notice goes by its own identifier.
    SendNotification(movie, 15, "device");
    EXPECT_EQ(Log(), "mine sound ");
    // Registering and unregistering through the services.
    Client *viaServices = NewClient("via");
    // Added after other under the same identifier, so the next send reaches other first and then
    // via.
    EXPECT_EQ(m->registerClient(services, viaServices, &kOther, nullptr, 9), SNV_OK);
    EXPECT_EQ(m->send(services, &kOther, nullptr), SNV_OK);
    EXPECT_EQ(Log(), "mine sound other via ");
    EXPECT_EQ(viaServices->refcons.back(), 9u);
    EXPECT_EQ(m->unregisterClient(services, viaServices, nullptr, nullptr), SNV_OK);
    EXPECT_EQ(viaServices->refs, 0);
    static_cast<SnvUnknown *>(services)->methods->release(services);
    for (Client *c : {mine, other, sound}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

// From a clock of 10000 the sends fall at 10499, 10500, 10700 and 11400. The 500 ms client is due
// at 10500, after 500 ms, and at 11400, after 900 ms; at 10700 only 200 ms have passed. The
// unfiltered client is called on each send.
TEST_F(Notifications, IntervalClientsAreCalledOncePerIntervalWithTheTimeElapsed) {
    KvlTestClockOn(10000);
    const SnvGuid interval = SNV_NOTIFY_INTERVAL;
    Client *half = NewClient("half"), *every = NewClient("every");
    std::vector<uint32_t> elapsed;
    half->hook = [&](Client *, const SnvGuid *, void *subject, uintptr_t) {
        elapsed.push_back(*static_cast<const uint32_t *>(subject));
    };
    // Passed by address as the filter: for this identifier the filter is the interval itself, not
    // an object.
    uint32_t ms = 500;
    ASSERT_EQ(Reg(half, interval, &ms), SNV_OK);
    ASSERT_EQ(Reg(every, interval), SNV_OK);
    struct Step {
        uint32_t advance;
        const char *log; // the whole log after the send
    } steps[] = {{499, "every "},
                 {1, "every half every "},
                 {200, "every half every every "},
                 {700, "every half every every half every "}};
    for (const Step &s : steps) {
        KvlTestClockAdvance(s.advance);
        SendNotification(movie, 8, nullptr);
        EXPECT_EQ(Log(), s.log) << "after " << s.advance;
    }
    EXPECT_EQ(elapsed, (std::vector<uint32_t>{500, 900})) << "milliseconds since the client's last call";
    // Removal with a filter matches the interval.
    uint32_t other = 300;
    // A filter that matches no entry still answers SNV_OK, so the result does not tell whether
    // anything was removed; the reference count does.
    EXPECT_EQ(UnregisterNotification(Es(), &interval, half, &other), SNV_OK);
    EXPECT_EQ(half->refs, 1);
    EXPECT_EQ(UnregisterNotification(Es(), &interval, half, &ms), SNV_OK);
    EXPECT_EQ(half->refs, 0);
    UnregisterNotification(Es(), nullptr, every, nullptr);
    // The test clock is shared beyond this test, so it is switched back before the test ends.
    KvlTestClockOff();
}

TEST_F(Notifications, MemberFiltersAndTheMovieWideFilter) {
    // A member object of movie 0 hears of every member; one of a member of
    // this movie only of that member.
    const SnvGuid memberClass = SNV_GUID(0xAC40213F, 0x0002, 0x5646, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    const SnvGuid identityIid = SNV_GUID(0xAC40216A, 0x0002, 0x6071, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    struct IdentityTable {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *, void *);
        SnvResult (*set)(void *, const void *);
    };
    // Builds a member object and hands the caller its identity interface with one reference,
    // released after the checks. It uses EXPECT because a fatal assertion cannot be used in a
    // lambda that returns a value.
    const auto make = [&](ZemMemberRef ref) {
        void *object = nullptr;
        EXPECT_EQ(ZemCreateInstance(AsZemGuid(&memberClass), AsZemGuid(&identityIid), &object), SNV_OK);
        EXPECT_EQ((*static_cast<const IdentityTable *const *>(object))->set(object, &ref), SNV_OK);
        return object;
    };
    const uintptr_t player = reinterpret_cast<uintptr_t>(ScorePlayerOfMovie(movie));
    // A zero movie word makes the filter match any member, whatever the other fields would say.
    void *everyMember = make(ZemMemberRef{0, 0, 0, 0, 0});
    // Names the player, the session, cast 1 and member 4, so the change to member 3 passes this
    // client by and the log reads all, then all only4.
    void *four = make(ZemMemberRef{player, reinterpret_cast<uintptr_t>(Es()), 0, 1, 4});
    Client *all = NewClient("all"), *only4 = NewClient("only4");
    ASSERT_EQ(Reg(all, kMember, everyMember), SNV_OK);
    ASSERT_EQ(Reg(only4, kMember, four), SNV_OK);
    const uint32_t three = 1 | 3u << 16, fourPair = 1 | 4u << 16;
    SendNotification(movie, 2, &three);
    SendNotification(movie, 2, &fourPair);
    FlushNotifications(movie);
    EXPECT_EQ(Log(), "all all only4 ");
    static_cast<SnvUnknown *>(everyMember)->methods->release(everyMember);
    static_cast<SnvUnknown *>(four)->methods->release(four);
    for (Client *c : {all, only4}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

TEST_F(Notifications, ThePaletteSubjectIsAMemberValueForEachClient) {
    const SnvGuid palette = SNV_NOTIFY_STAGE_PALETTE;
    ValueContext *ctx = AnnexServiceContext();
    Client *a = NewClient("a"), *b = NewClient("b");
    std::vector<uint32_t> seen;
    // Turns the value back into the packed cast and member pair while the call is still running,
    // so what is compared does not depend on the value's later life.
    const auto read = [&](Client *, const SnvGuid *, void *subject, uintptr_t) {
        uint32_t ref = 0;
        ASSERT_NE(subject, nullptr);
        ASSERT_EQ(ServiceValueToMemberRef(ctx, static_cast<const ScriptValue *>(subject), &ref), SNV_OK);
        seen.push_back(ref);
    };
    a->hook = read;
    b->hook = read;
    ASSERT_EQ(Reg(a, palette), SNV_OK);
    ASSERT_EQ(Reg(b, palette), SNV_OK);
    const uint32_t pair = 1 | 6u << 16;
    // Arrives at once with no flush, unlike the member changes of type 2, although the data is
    // packed the same way.
    SendNotification(movie, 6, &pair);
    EXPECT_EQ(seen, (std::vector<uint32_t>{pair, pair}));
    EXPECT_NE(a->subjects[0], nullptr);
    for (Client *c : {a, b}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

// Movie events reach their notifications: 8 and 9 hand over the scratch
// movie object naming the movie, 15 (the score changed) no subject.
TEST_F(Notifications, MovieEventsHandOverTheMovie) {
    const SnvGuid opened = SNV_NOTIFY_MOVIE_OPENED, dropped = SNV_NOTIFY_MOVIE_DROPPED,
                  score = SNV_NOTIFY_SCORE_CHANGED;
    const SnvGuid identityIid = SNV_GUID(0xAC402089, 0x0002, 0x2B9D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    Client *o = NewClient("opened"), *d = NewClient("dropped"), *s = NewClient("score");
    std::vector<uintptr_t> movies;
    const auto read = [&](Client *, const SnvGuid *, void *subject, uintptr_t) {
        void *identity = nullptr;
        auto *object = static_cast<SnvUnknown *>(subject);
        ASSERT_NE(object, nullptr);
        ASSERT_EQ(object->methods->queryInterface(object, &identityIid, &identity), SNV_OK);
        struct IdentityTable {
            SNV_UNKNOWN_SLOTS;
            SnvResult (*get)(void *, void *);
        };
        // A movie's identity is a single word, the player's address, where a member's identity
        // fills a whole ZemMemberRef.
        uintptr_t word = 0;
        ASSERT_EQ((*static_cast<const IdentityTable *const *>(identity))->get(identity, &word), SNV_OK);
        static_cast<SnvUnknown *>(identity)->methods->release(identity);
        movies.push_back(word);
    };
    o->hook = read;
    d->hook = read;
    ASSERT_EQ(Reg(o, opened), SNV_OK);
    ASSERT_EQ(Reg(d, dropped), SNV_OK);
    ASSERT_EQ(Reg(s, score), SNV_OK);
    ScorePlayer *player = ScorePlayerOfMovie(movie);
    // These numbers are movie events, a separate numbering from SendNotification's types: there 8
    // is the interval notice, 9 the cue point and 15 the sound device.
    PostMovieEvent(movie, nullptr, 8, 0, 0);
    PostMovieEvent(movie, nullptr, 9, 0, 0);
    PostMovieEvent(movie, nullptr, 15, 0, 0);
    EXPECT_EQ(Log(), "opened dropped score ");
    const auto p = reinterpret_cast<uintptr_t>(player);
    EXPECT_EQ(movies, (std::vector<uintptr_t>{p, p}));
    ASSERT_EQ(s->subjects.size(), 1u);
    EXPECT_EQ(s->subjects[0], nullptr);
    for (Client *c : {o, d, s}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

// The host sends by identifier through export 556, under the movie's context.
TEST_F(Notifications, TheHostSendsByIdentifier) {
    // The local frame client hides the fixture's context of the same name within this test.
    Client *mine = NewClient("mine"), *other = NewClient("other"), *frame = NewClient("frame");
    ASSERT_EQ(Reg(mine, kMine), SNV_OK);
    ASSERT_EQ(Reg(other, kOther), SNV_OK);
    ASSERT_EQ(Reg(frame, kFrame), SNV_OK);
    MovieRecord *current = nullptr;
    mine->hook = [&](Client *, const SnvGuid *, void *, uintptr_t) {
        // Just the movie record is asked for; the other outputs are passed as null. It is read
        // inside the hook because the context of interest is the one in force during delivery.
        FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &current);
    };
    int data = 7;
    ApiSendNotification(movie, &kMine, &data);
    EXPECT_EQ(Log(), "mine ");
    EXPECT_EQ(mine->subjects.back(), &data) << "the data as sent";
    EXPECT_EQ(current, movie->record) << "delivered under the movie";
    ApiSendNotification(movie, &kFrame, movie);
    EXPECT_EQ(Log(), "mine frame ") << "a known identifier goes to its type's list";
    // A null identifier or a null movie makes the call do nothing, which the unchanged log below
    // confirms.
    ApiSendNotification(movie, nullptr, &data);
    ApiSendNotification(nullptr, &kMine, &data);
    EXPECT_EQ(Log(), "mine frame ");
    for (Client *c : {mine, other, frame}) UnregisterNotification(Es(), nullptr, c, nullptr);
}

TEST_F(Notifications, KindOperationsAndRefusals) {
    Client *a = NewClient("a");
    // Of the kinds tried here, 1 is accepted while 2 and 3 are refused with the same answer,
    // whether registering or unregistering.
    EXPECT_EQ(RegisterNotificationKind(Es(), 2, a, nullptr), SNV_E_BAD_KIND);
    EXPECT_EQ(RegisterNotificationKind(Es(), 1, a, nullptr), SNV_OK);
    // A registration by kind lands in the list of the type with the same number, so the ordinary
    // count sees it.
    EXPECT_EQ(NotificationClientCount(Es(), 1), 1);
    EXPECT_EQ(UnregisterNotificationKind(Es(), 3, a), SNV_E_BAD_KIND);
    EXPECT_EQ(UnregisterNotificationKind(Es(), 1, a), SNV_OK);
    EXPECT_EQ(a->refs, 0);
    EXPECT_EQ(RegisterNotification(nullptr, &kFrame, a, nullptr, 0), SNV_E_REFUSED);
    EXPECT_EQ(UnregisterNotification(nullptr, &kFrame, a, nullptr), SNV_E_REFUSED);
    // 10 is the answer for an identifier with no known type, and accordingly type 10 has no
    // identifier to give back below. Sends of type 15 still reach clients registered under kSound.
    EXPECT_EQ(NotificationTypeOfGuid(&kSound), 10) << "the sound-device identifier is not recognised";
    EXPECT_EQ(NotificationTypeOfGuid(&kTick), 3);
    EXPECT_EQ(NotificationGuidOfType(10), nullptr);
    EXPECT_EQ(NotificationGuidOfType(21), nullptr);
}

TEST_F(Notifications, ClientsStillRegisteredAreReleasedWithTheSession) {
    Client *a = NewClient("a");
    ASSERT_EQ(Reg(a, kFrame), SNV_OK);
    // One entry sits under a known type and the other under an identifier of no type, so closing
    // the session has to release both sorts. The test leaves them registered on purpose.
    ASSERT_EQ(Reg(a, kMine), SNV_OK);
    EXPECT_EQ(a->refs, 2);
    // TearDown closes the session and checks that both went.
}

} // namespace
