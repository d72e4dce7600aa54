// Session services: the interrupt check, movie walks, colour records, and the
// movie-level exports of the session layer.
#include <cstring>
#include <gtest/gtest.h>

#include "core/base/context.h"
#include "core/movie.h"
#include "core/player.h"
#include "core/session_services.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/messages.h"
#include "parlo/values/symbols.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "platform/image.h"
#include "support/testhost.h"

namespace {

// A player with one open session, and a movie hand-linked into it.
struct Open {
    // The host is declared first, so it exists before the player that is given its record words,
    // and it is destroyed last.
    TestHost host;
    HostPlayer player;
    PlaybackSession session;
    EngineSession *es = nullptr;
    EngineMovie movie{};
    MovieRecord record{};
    ScorePlayer score{};
    StageContext stage{};
    MovieInstance instance{};

    // Each step needs the one before it: the player takes the host's words, the session the
    // player, and the engine session comes from the session. EXPECT is used because ASSERT cannot
    // return from a constructor.
    Open() {
        EXPECT_EQ(InitPlayer(&player, nullptr, host.record.word), 1);
        EXPECT_EQ(OpenSession(&session, &player, 0), 1);
        es = SessionEngine(&session);
        // The links run both ways between movie and record, and from the score back to the record,
        // so code given one of them can reach the others.
        movie.session = es;
        movie.record = &record;
        movie.instance = &instance;
        record.movie = &movie;
        record.player = &score;
        record.stage = &stage;
        score.record = &record;
        KvlListAppendPtr(es->movies, &movie);
    }
    // Teardown runs backwards: movie out of the list, then session, then player. Index 0 is the
    // fixture's movie, so a test that appends more must remove its own first.
    ~Open() {
        KvlListRemove(es->movies, 0); // the movie is the test's, not the engine's
        // SendMovieEvent queues into this list on the fixture's movie, so it is disposed of here.
        KvlListDispose(movie.events);
        CloseSession(&session);
        PlayerShutdown(&player);
    }
};

TEST(UserInterrupt, ThrottledTo51Milliseconds) {
    Open o;
    KvlTestClockOn(100000);
    o.host.eventPollAnswer = 0;
    CheckUserInterrupt(o.es); // start a fresh 51 ms window
    // 60 ms is past the window just started, so the next check does ask the host and opens the
    // window that the 50 and 1 ms steps below are measured against.
    KvlTestClockAdvance(60);
    o.host.Clear();
    EXPECT_EQ(CheckUserInterrupt(o.es), 0);
    EXPECT_EQ(o.host.Count(HR_EVENT_POLL), 1);
    // The host would now say yes, so a 0 at 50 ms proves it was not asked. One more millisecond
    // makes 51 and the answer comes through.
    o.host.eventPollAnswer = 1;
    KvlTestClockAdvance(50);
    EXPECT_EQ(CheckUserInterrupt(o.es), 0) << "within 51 ms nothing is looked at";
    EXPECT_EQ(o.host.Count(HR_EVENT_POLL), 1);
    KvlTestClockAdvance(1);
    EXPECT_EQ(CheckUserInterrupt(o.es), 1);
    EXPECT_EQ(o.host.Count(HR_EVENT_POLL), 2);
    KvlTestClockOff();
}

TEST(UserInterrupt, WaitingInputEventsCountAndStayQueued) {
    Open o;
    KvlTestClockOn(200000);
    ScriptSession *ss = SessionScript(&o.session);
    struct Row {
        // Event types 2, 3, 4 and 10 count as an interrupt; the others may wait in the queue
        // without causing one.
        SnvWord type;
        int32_t expected;
    } rows[] = {{2, 1}, {3, 1}, {4, 1}, {10, 1}, {1, 0}, {9, 0}, {11, 0}};
    for (const Row &r : rows) {
        // 100 ms is longer than the throttle window, so the queue is really looked at for each
        // row.
        KvlTestClockAdvance(100);
        PendingHostEvent e{};
        e.event.word[HE_TYPE] = r.type;
        // The check leaves events queued, so without this clear an earlier row's event would still
        // count.
        KvlListClear(ss->pendingEvents);
        ASSERT_TRUE(KvlListAppend(ss->pendingEvents, &e));
        EXPECT_EQ(CheckUserInterrupt(o.es), r.expected) << "event type " << r.type;
        EXPECT_EQ(KvlListCount(ss->pendingEvents), 1);
    }
    KvlTestClockOff();
}

TEST(MovieWalks, IteratorVisitsEveryMovieInOrder) {
    Open o;
    EngineMovie second{};
    second.session = o.es;
    MovieRecord secondRecord{};
    second.record = &secondRecord;
    KvlListAppendPtr(o.es->movies, &second);
    MovieIter *it = MovieIterNew(o.es);
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(MovieIterNext(it), &o.record);
    EXPECT_EQ(MovieIterNext(it), &secondRecord);
    EXPECT_EQ(MovieIterNext(it), nullptr);
    // An iterator at its end stays there and keeps answering null.
    EXPECT_EQ(MovieIterNext(it), nullptr);
    MovieIterDispose(&it);
    EXPECT_EQ(it, nullptr);
    // The first dispose set the pointer to null, and a second one must accept that.
    MovieIterDispose(&it);
    // The second movie is a local, so its pointer has to leave the session's list before the
    // session is closed.
    KvlListRemove(o.es->movies, 1);

    // Makes the next allocation fail; the setting outlasts the call, so it is put back to 0
    // afterwards.
    KvlSetAllocFailAt(1);
    EXPECT_EQ(MovieIterAlloc(&o.session), nullptr);
    KvlSetAllocFailAt(0);
}

TEST(MovieWalks, MainInstance) {
    Open o;
    EXPECT_EQ(MovieIsSessionMain(&o.movie), 0);
    // The movie counts as main when this session word holds the address of the movie's own
    // instance.
    o.session.word[PS_MAIN_INSTANCE] = reinterpret_cast<SnvWord>(&o.instance);
    EXPECT_EQ(MovieIsSessionMain(&o.movie), 1);
    EXPECT_EQ(MovieIsSessionMain(nullptr), 0);
}

TEST(ColourRecord, IndexAndRgbForms) {
    KvlColorTable table{};
    table.count = 256;
    for (int i = 0; i < 256; ++i) {
        // Multiplying by 257 repeats a byte in both halves of a 16-bit component: entry 5 is 250 *
        // 257 = 0xFAFA. The table runs from white at 0 to black at 255.
        auto c = static_cast<uint16_t>((255 - i) * 257);
        table.entries[i] = {c, c, c};
    }
    // The low bytes differ from the high ones to show that the high byte is taken without
    // rounding: 0x12FF gives 0x12, not 0x13.
    table.entries[7] = {0x12FF, 0x3400, 0x56AA};
    EngineMovie m{};
    m.colorTable = &table;
    uint8_t rgb[3];
    ColourRecord idx{{7, 0, 0, 0}};
    EXPECT_EQ(IndexToRgb(&m, &idx, rgb), 1);
    EXPECT_EQ(rgb[0], 0x12);
    EXPECT_EQ(rgb[1], 0x34);
    EXPECT_EQ(rgb[2], 0x56);
    // A fourth byte of 1 means the first three are the colour itself, so no movie or table is
    // needed; with 0 the first byte is a table index.
    ColourRecord direct{{9, 8, 7, 1}};
    EXPECT_EQ(IndexToRgb(nullptr, &direct, rgb), 1);
    EXPECT_EQ(rgb[0], 9);
    EXPECT_EQ(rgb[2], 7);
    EngineMovie none{};
    // The filler shows that a failed lookup writes black instead of leaving the buffer alone.
    rgb[0] = rgb[1] = rgb[2] = 0xEE;
    EXPECT_EQ(IndexToRgb(&none, &idx, rgb), 0);
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2], 0) << "failure gives black";

    EXPECT_EQ(RgbToIndex(&m, &idx), 7);
    ColourRecord grey{{250, 250, 250, 1}};
    EXPECT_EQ(RgbToIndex(&m, &grey), 5); // entry 5 is 250 * 257 in every component
}

TEST(SessionExports, MovieEventsAndThrottle) {
    Open o;
    // Sending only queues: the event is on the movie's list afterwards with its delivered flag
    // still 0.
    EXPECT_EQ(SendMovieEvent(&o.movie, 8, 1234), 1);
    ASSERT_EQ(KvlListCount(o.movie.events), 1);
    auto *e = static_cast<MovieEvent *>(KvlListItemAddress(o.movie.events, 0));
    EXPECT_EQ(e->movie, &o.movie);
    EXPECT_EQ(e->code, 8);
    EXPECT_EQ(e->data[0], 1234);
    EXPECT_EQ(e->delivered, 0);
    EXPECT_EQ(SendMovieEvent(nullptr, 8, 0), 0);

    // Nothing has set a throttle yet, so 255 is what an unset one reads.
    EXPECT_EQ(ApiGetNetThrottle(&o.movie), 255);
    EXPECT_EQ(ApiSetNetThrottle(&o.movie, 40), 1);
    EXPECT_EQ(ApiGetNetThrottle(&o.movie), 40);
    // A negative value is refused with 0, and the 40 set before it stays.
    EXPECT_EQ(ApiSetNetThrottle(&o.movie, -1), 0);
    EXPECT_EQ(ApiGetNetThrottle(&o.movie), 40);
    EXPECT_EQ(ApiGetCastLibFile(&o.movie, 1), nullptr);
    EXPECT_EQ(ApiGetCastLibFile(&o.movie, 0), nullptr);
    EXPECT_EQ(ContextTop(), nullptr) << "every export pops what it pushed";
}

struct SeenMessage {
    int calls = 0;
    int32_t channel = 0;
    SymbolId symbol = -1;
    ScriptValue args[4]{};
    std::string name;
};

// Copies what the checks need while the message is at hand. It counts on four arguments, the cue's
// name being the fourth.
void Observe(void *arg, ExecContext *, int32_t channel, const ScriptMessage *m) {
    auto *seen = static_cast<SeenMessage *>(arg);
    ++seen->calls;
    seen->channel = channel;
    seen->symbol = m->symbol;
    for (int i = 0; i < 4 && i < m->argCount; ++i) seen->args[i] = m->args[i];
    size_t n = 0;
    // The message is const, so the lock works on a copy of the value; the text is copied out
    // before the unlock.
    ScriptValue name = m->args[3];
    const char *text = StringValueLock(&name, &n);
    seen->name.assign(text ? text : "", n);
    StringValueUnlock(&name);
}

TEST(CuePoints, SoundChannelPassesItsSymbol) {
    Open o;
    // The stage needs an execution context for the message to be sent, and it is destroyed again
    // before the fixture closes the session.
    ASSERT_EQ(CreateExecContext(&o.stage.holder, &SessionScript(&o.session)->engine, &o.stage), 1);
    SeenMessage seen;
    SetMessageObserver(Observe, &seen);
    struct Row {
        int16_t channel;
        int32_t sentTo;
        uint32_t type;
        // A negative channel is sent to -5 and named by a symbol, 776 minus the channel: -1 gives
        // 777 and -8 gives 784. A positive channel gets the message itself, with its number as an
        // integer.
        uintptr_t data;
    } rows[] = {
        {-1, -5, kValueSymbol, 777},
        {-8, -5, kValueSymbol, 784},
        {12, 12, kValueInteger, 12},
    };
    for (const Row &r : rows) {
        CuePointNotice notice{r.channel, 42, "intro", &o.movie};
        seen.calls = 0;
        EXPECT_EQ(CuePointPassed(&notice), 1);
        ASSERT_EQ(seen.calls, 1);
        EXPECT_EQ(seen.channel, r.sentTo);
        EXPECT_EQ(seen.symbol, InternCName("cuePassed"));
        EXPECT_EQ(seen.args[0].type, kValueVoid);
        EXPECT_EQ(seen.args[1].type, r.type);
        EXPECT_EQ(seen.args[1].data, r.data);
        EXPECT_EQ(seen.args[2].type, kValueInteger);
        EXPECT_EQ(seen.args[2].data, 42u);
        EXPECT_EQ(seen.name, "intro");
    }
    size_t n = 0;
    const char *name = NameOfSymbol(777, &n);
    EXPECT_EQ(std::string(name ? name : "", n), "sound1");
    // Without a movie or its stage nothing is sent, and the answer is still 1.
    seen.calls = 0;
    CuePointNotice bare{-1, 1, "x", nullptr};
    EXPECT_EQ(CuePointPassed(&bare), 1);
    EXPECT_EQ(CuePointPassed(nullptr), 1);
    EXPECT_EQ(seen.calls, 0);
    // The observer holds the address of a local, so it must be removed before the test returns.
    SetMessageObserver(nullptr, nullptr);
    DestroyExecContext(&o.stage.holder);
}

} // namespace
