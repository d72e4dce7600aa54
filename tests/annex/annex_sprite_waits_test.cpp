// What the frame step's waits and the sprite properties learn from an
// Annex sprite's actor: whether its media is still busy (its mediaBusy
// property), whether a cue point is past (its isPastCuePoint handler, given
// the sprite and the cue point), and its capability word. An actor that
// fails to answer never holds the frame step.
#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "cast/members.h"
#include "core/movie.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value.h"
#include "score/annex_sprite_events.h"
#include "score/annex_sprites.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"

#include "snvapi.h"
#include "snvapi_annex.h"
#include "tests/annex/engine_movie_fixture.h"

namespace {

// An actor whose answers the test sets: its mediaBusy value (or a failure)
// and what isPastCuePoint answers (or a failure); it notes the cue points
// and how many arguments it was given.
struct WaitActor {
    explicit WaitActor(const SnvSpriteActorMethods *table) : methods(table) {}
    const SnvSpriteActorMethods *methods;
    SnvValue busy{static_cast<uint32_t>(kValueInteger), 0};
    SnvResult busyAnswer = SNV_OK;
    SnvValue past{static_cast<uint32_t>(kValueInteger), 1};
    SnvResult pastAnswer = SNV_OK;
    std::vector<int32_t> cues;
    std::vector<int32_t> argCounts;
    std::vector<uint32_t> firstArgTypes;
};
WaitActor *W(void *self) { return static_cast<WaitActor *>(self); }

const SnvSpriteActorMethods kWaitActor = {
    [](void *, const SnvGuid *, void **out) -> SnvResult {
        *out = nullptr;
        return SNV_E_NO_INTERFACE;
    },
    [](void *) -> uint32_t { return 1; },
    [](void *) -> uint32_t { return 1; },
    [](void *self, SnvSymbol p, SnvValue *v) -> SnvResult {
        if (p != InternCName("mediaBusy")) return SNV_E_PROPERTY_NOT_HERE;
        *v = W(self)->busy;
        return W(self)->busyAnswer;
    },
    nullptr,
    [](void *self, SnvSymbol h, int32_t n, const SnvValue *args, SnvValue *result) -> SnvResult {
        if (h != InternCName("isPastCuePoint")) return SNV_E_HANDLER_UNDEFINED;
        W(self)->argCounts.push_back(n);
        if (n >= 1) W(self)->firstArgTypes.push_back(args[0].type);
        if (n >= 2) W(self)->cues.push_back(static_cast<int32_t>(args[1].data));
        *result = W(self)->past;
        return W(self)->pastAnswer;
    },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

class AnnexSpriteWaits : public EngineMovieTest {
protected:
    ScorePlayer *p = nullptr;
    WaitActor actor{&kWaitActor};
    SpriteChannel saved[2]{};
    void SetUp() override {
        EngineMovieTest::SetUp();
        if (HasFatalFailure()) return;
        p = movie->record->player;
        ASSERT_NE(p->channels, nullptr);
        ASSERT_GE(p->channelCount, 2);
        saved[0] = p->channels[0];
        saved[1] = p->channels[1];
        p->channels[0].drawKind = kDrawKindAnnex;
        p->channels[0].kindArea[0] = reinterpret_cast<SnvWord>(&actor);
    }
    void TearDown() override {
        if (p != nullptr && p->channels != nullptr) {
            p->channels[0] = saved[0];
            p->channels[1] = saved[1];
        }
        EngineMovieTest::TearDown();
    }
};

TEST_F(AnnexSpriteWaits, MediaIsDoneOnceTheActorSaysItIsNotBusy) {
    struct Row {
        SnvValue busy;
        SnvResult answer;
        int32_t done;
    } rows[] = {
        {{static_cast<uint32_t>(kValueInteger), 0}, SNV_OK, 1},
        {{static_cast<uint32_t>(kValueInteger), 3}, SNV_OK, 0},
        {{static_cast<uint32_t>(kValueInteger), 3}, SNV_E_PROPERTY_NOT_HERE, 1}, // a failure counts as done
        {{static_cast<uint32_t>(kValueSymbol), static_cast<SnvWord>(InternCName("busy"))}, SNV_OK, 1}, // no integer
    };
    for (const Row &r : rows) {
        actor.busy = r.busy;
        actor.busyAnswer = r.answer;
        EXPECT_EQ(AnnexSpriteMediaBusy(p, &p->channels[0]), r.done) << r.busy.data << " " << r.answer;
    }
    EXPECT_EQ(AnnexSpriteMediaBusy(p, &p->channels[1]), 1) << "no actor";
    EXPECT_EQ(AnnexSpriteMediaBusy(p, nullptr), 1);
}

TEST_F(AnnexSpriteWaits, ACuePointIsPastUnlessTheActorSaysNot) {
    struct Row {
        SnvValue answer;
        SnvResult result;
        int32_t past;
    } rows[] = {
        {{static_cast<uint32_t>(kValueInteger), 0}, SNV_OK, 0},
        {{static_cast<uint32_t>(kValueInteger), 1}, SNV_OK, 1},
        {{static_cast<uint32_t>(kValueInteger), 0}, SNV_E_BAD_ARGUMENT, 1}, // a failure counts as past
        {{static_cast<uint32_t>(kValueSymbol), static_cast<SnvWord>(InternCName("no"))}, SNV_OK, 1},
    };
    int32_t cue = 4;
    for (const Row &r : rows) {
        actor.past = r.answer;
        actor.pastAnswer = r.result;
        EXPECT_EQ(AnnexSpritePastCuePoint(p, 1, static_cast<uint16_t>(cue)), r.past) << cue;
        ++cue;
    }
    EXPECT_EQ(actor.cues, (std::vector<int32_t>{4, 5, 6, 7}));
    EXPECT_EQ(actor.argCounts, (std::vector<int32_t>{2, 2, 2, 2}));
    for (uint32_t type : actor.firstArgTypes) EXPECT_EQ(type, static_cast<uint32_t>(kValueObject)) << "the sprite";
    EXPECT_EQ(AnnexSpritePastCuePoint(p, 2, 1), 1) << "no actor";
}

// A handler call on the sprite succeeds only when the actor's code is 0; an
// actor without the method, or no actor at all, is a handler not defined,
// and any other failure is passed on as the actor gave it.
TEST_F(AnnexSpriteWaits, AHandlerCallAnswersTheActorsCode) {
    struct Row {
        int32_t channel;
        SnvResult actorAnswer;
        int32_t ok;
        SnvResult code;
    } rows[] = {
        {1, SNV_OK, 1, SNV_OK},
        {1, SNV_E_METHOD_UNDEFINED, 0, SNV_E_HANDLER_UNDEFINED},
        {1, SNV_E_BAD_ARGUMENT, 0, SNV_E_BAD_ARGUMENT},
        {2, SNV_OK, 0, SNV_E_HANDLER_UNDEFINED}, // no actor
    };
    for (const Row &r : rows) {
        actor.pastAnswer = r.actorAnswer;
        SnvAnnexCallRecord record{};
        record.handler = static_cast<int32_t>(InternCName("isPastCuePoint"));
        record.result = SnvValue{static_cast<uint32_t>(kValueVoid), 0};
        SnvResult code = 0x1234;
        EXPECT_EQ(CallAnnexSpriteHandler(p, &p->channels[r.channel - 1], &record, &code), r.ok)
            << std::hex << r.actorAnswer;
        EXPECT_EQ(code, r.code) << std::hex << r.actorAnswer;
    }
    EXPECT_EQ(actor.argCounts.size(), 3u) << "the channel without an actor calls nothing";
    SnvResult code = SNV_OK;
    EXPECT_EQ(CallAnnexSpriteHandler(p, &p->channels[0], nullptr, &code), 0);
    EXPECT_EQ(code, SNV_E_HANDLER_UNDEFINED);
}

TEST_F(AnnexSpriteWaits, TheCapabilityWordIsTheActorsState) {
    p->channels[0].kindArea[1] = 0x8000 | 0x4000 | 0x0204;
    EXPECT_EQ(AnnexSpriteStateWord(&p->channels[0]), 0xC204u);
    p->channels[0].kindArea[1] = 0x1FFFF;
    EXPECT_EQ(AnnexSpriteStateWord(&p->channels[0]), 0xFFFFu) << "16 bits";
    p->channels[1].drawKind = kDrawKindBitmap;
    p->channels[1].kindArea[1] = 0x204;
    EXPECT_EQ(AnnexSpriteStateWord(&p->channels[1]), 0u) << "another kind has none";
    // The geometry an Annex member allows is the word's bits 2-7.
    EXPECT_EQ(MemberGeometryCaps(1, kMemberTypeAnnex, 0x0204), uint32_t{kCapRotate});
}

} // namespace
