// The forwarders 554, 902, 558, 561, 562 and 4102, reached through the
// ordinal table: a text's symbol, a behaviour's isOKToAttach answer, the
// name service's call, the session's two helper objects made once and
// released with the session, and the end of a score recording through the
// seam the player commands fill.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "core/forwarder_exports.h"
#include "core/movie_fixture.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/player/score_recording_commands.h"
#include "parlo/values/symbols.h"
#include "zem/component/class_registry.h"
#include "zem/component/service_objects.h"
#include "zem/services/media_formats.h"

#include "support/movie_file_writer.h"

namespace {

template <typename T> T Ordinal(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

TEST(ForwarderExports, SymbolOfAText) {
    MovieSession m;
    ASSERT_TRUE(m.Open());
    auto symbolOf = Ordinal<decltype(&ApiSymbolFromText)>(554);
    int32_t symbol = 0;
    EXPECT_EQ(symbolOf(m.stage, "menuChoice", &symbol), 0u);
    EXPECT_EQ(symbol, InternCName("menuChoice"));
    int32_t again = 0;
    EXPECT_EQ(symbolOf(m.stage, "MENUCHOICE", &again), 0u); // names match without regard to case
    EXPECT_EQ(again, symbol);
    EXPECT_EQ(symbolOf(nullptr, "x", &symbol), 0x80040001u);
    EXPECT_EQ(symbol, -1);
    EXPECT_EQ(symbolOf(m.stage, nullptr, &symbol), 0x80040001u);
}

// A script instance of the text, compiled into a new context slot of the stage.
KvlHandle Instance(StageContext *stage, const std::string &text) {
    ExecContext *context = stage->holder.context;
    KvlHandle h = KvlNewHandle(text.size());
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    const int32_t slot = AddScriptContextSlot(context);
    KvlHandle script = slot != 0 ? CompileScriptText(context, slot, h, 2, 0) : nullptr;
    KvlDisposeHandle(h);
    return script != nullptr ? NewScriptObjectChecked(context, script) : nullptr;
}

TEST(ForwarderExports, ABehavioursAttachAnswer) {
    MovieSession m;
    ASSERT_TRUE(m.Open());
    auto ask = Ordinal<decltype(&ApiAskIsOkToAttach)>(902);
    const SymbolId graphic = InternCName("graphic"), script = InternCName("script");
    struct Row {
        const char *name, *text;
        int32_t value;
        SymbolId symbol;
        int32_t answer;
    };
    const Row rows[] = {
        {"its answer", "on isOKToAttach me, kind, n\r  return n * 2\rend\r", 3, graphic, 6},
        {"the symbol arrives", "on isOKToAttach me, kind, n\r  if kind = #graphic then return 5\r  return 7\rend\r", 0,
         graphic, 5},
        {"another symbol", "on isOKToAttach me, kind, n\r  if kind = #graphic then return 5\r  return 7\rend\r", 0,
         script, 7},
        {"no such handler", "on mouseUp me\r  x = 2\rend\r", 3, graphic, 1},
        {"no answer", "on isOKToAttach me, kind, n\r  x = n\rend\r", 3, graphic, 1},
        {"not an integer", "on isOKToAttach me, kind, n\r  return \"yes\"\rend\r", 3, graphic, 0},
    };
    ExecContext *context = m.stage->holder.context;
    for (const Row &r : rows) {
        KvlHandle behaviour = Instance(m.stage, r.text);
        ASSERT_NE(behaviour, nullptr) << r.name;
        EXPECT_EQ(ask(m.stage, behaviour, r.value, r.symbol), r.answer) << r.name;
        // The host's question leaves the context as it found it.
        EXPECT_EQ(context->values.errorNumber, 0) << r.name;
        EXPECT_EQ(context->values.state, 0) << r.name;
        ReleaseObjectHandle(context, behaviour);
    }
    EXPECT_EQ(ask(nullptr, nullptr, 0, graphic), 1);
    // Asked from the script side, a wrong answer is error 7.
    KvlHandle wrong = Instance(m.stage, rows[5].text);
    EXPECT_EQ(AskIsOkToAttach(context, wrong, 3, graphic), 0);
    EXPECT_EQ(context->values.errorNumber, 7);
    context->values.errorNumber = 0;
    context->values.state = 0;
    ReleaseObjectHandle(context, wrong);
}

// A stand-in component object: counts its slot-3 calls and its references.
struct StandIn {
    ZemObject object;
    int32_t refs = 1;
};
int g_firstCalls = 0, g_released = 0, g_made = 0;
StandIn *AsStandIn(ZemObject *o) { return reinterpret_cast<StandIn *>(o); }
uint32_t StandInQuery(ZemObject *, const ZemGuid *, void **) { return kZemNotImplemented; }
uint32_t StandInAddRef(ZemObject *o) { return static_cast<uint32_t>(++AsStandIn(o)->refs); }
uint32_t StandInRelease(ZemObject *o) {
    StandIn *s = AsStandIn(o);
    if (--s->refs > 0) return static_cast<uint32_t>(s->refs);
    ++g_released;
    delete s;
    return 0;
}
uint32_t StandInFirst(ZemObject *) {
    ++g_firstCalls;
    return 0;
}
const ZemObjectMethods kStandInMethods = {StandInQuery, StandInAddRef, StandInRelease, StandInFirst};
uint32_t MakeStandIn(const ZemGuid *, void **out) {
    ++g_made;
    auto *s = new StandIn{{&kStandInMethods}};
    *out = s;
    return kZemOk;
}

TEST(ForwarderExports, TheNameServiceCall) {
    MovieSession m;
    ASSERT_TRUE(m.Open());
    auto call = Ordinal<decltype(&ApiNameServiceCall)>(558);
    // This build's name service offers no such interface: the creation's answer.
    EXPECT_EQ(call(m.movie), kZemNotImplemented);
    // A class that offers it is made, called once in slot 3 and released.
    ZemRegistryRemoveClass(&kMediaFormatServiceClass);
    ZemDictionary *entry = nullptr;
    ASSERT_EQ(ZemRegistryAddEntry(&kMediaFormatServiceClass, &kNameServiceCallInterface, MakeStandIn, &entry), 0u);
    g_firstCalls = g_released = 0;
    EXPECT_EQ(call(m.movie), 0u);
    EXPECT_EQ(g_firstCalls, 1);
    EXPECT_EQ(g_released, 1);
    ZemRegistryRemoveClass(&kMediaFormatServiceClass);
    ASSERT_EQ(RegisterMediaFormatService(), 0u);
}

TEST(ForwarderExports, TheSessionsHelperObjectsAreMadeOnceAndGoWithTheSession) {
    g_made = g_released = 0;
    {
        MovieSession m;
        ASSERT_TRUE(m.Open());
        auto helperA = Ordinal<decltype(&ApiGetLazyHelperA)>(561);
        auto helperB = Ordinal<decltype(&ApiGetLazyHelperB)>(562);
        EXPECT_EQ(helperA(m.movie), nullptr); // no such class
        ZemDictionary *entry = nullptr;
        ASSERT_EQ(ZemRegistryAddEntry(&kLazyHelperAClass, &kLazyHelperAInterface, MakeStandIn, &entry), 0u);
        void *a = helperA(m.movie);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(helperA(m.movie), a);
        EXPECT_EQ(g_made, 1);
        EXPECT_EQ(helperB(m.movie), nullptr);
        EXPECT_EQ(helperA(nullptr), nullptr);
        ZemRegistryRemoveClass(&kLazyHelperAClass);
    }
    EXPECT_EQ(g_released, 1);
}

TEST(ForwarderExports, EndingAScoreRecording) {
    MovieSession m;
    ASSERT_TRUE(m.Open());
    FixtureMovie fixture;
    fixture.sprites = {{1, 1, 1 << 30, 1, 1, 40, 20, 32, 32, 0}};
    const std::string path = TempFolder("snv-forwarders") + "/recorded.dir";
    ASSERT_TRUE(WriteFixtureFile(path, FixtureMovieBytes(fixture)));
    ASSERT_EQ(m.LoadFile(path), 1);
    StageContext *stage = m.movie->record->stage;
    ASSERT_NE(stage, nullptr);
    ExecContext *context = stage->holder.context;
    ASSERT_NE(context, nullptr);
    auto end = Ordinal<decltype(&ApiEndScoreRecording)>(4102);
    EXPECT_EQ(end(stage), 0); // nothing records yet
    ASSERT_EQ(BeginScoreRecording(context), 1);
    ASSERT_EQ(IsScriptRecordingScore(context), 1);
    EXPECT_EQ(end(stage), 1); // the player commands' recording ends
    EXPECT_EQ(IsScriptRecordingScore(context), 0);
    EXPECT_EQ(end(stage), 0);
    EXPECT_EQ(end(nullptr), 0);
}

} // namespace
