// Movie instances, script members and the scripting exports, as a host meets
// them: libsnvapi.so, snvapi.h and the ordinal lookup only.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "snvapi.h"

namespace {

template <typename T> T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

struct ScriptError {
    int32_t isRuntime;
    int32_t number;
    std::string message;
};

// What the engine handed to the host: the message window and the script errors.
struct Outputs {
    std::string window;
    std::vector<ScriptError> errors;
};
Outputs *g_out = nullptr;

void TextOutput(const char *text) {
    if (g_out != nullptr && text != nullptr) g_out->window += text;
}

int32_t ScriptErrorReport(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *message, const uint8_t *,
                          const uint8_t *, int32_t number) {
    if (g_out != nullptr)
        g_out->errors.push_back({isRuntime, number, std::string(reinterpret_cast<const char *>(message + 1), message[0])});
    return 1;
}

constexpr uint32_t kScriptType = 11;
constexpr int32_t kMovieScriptKind = 3;
enum : int32_t { kPropContext = 12, kPropKind = 33, kPropNumber = 35, kPropScript = 36, kPropText = 37, kPropError = 39 };

uint32_t Ref(uint32_t cast, uint32_t member) { return cast | member << 16; }

// A player, a session and one movie instance, made and taken down through the exports.
class MovieFixture : public ::testing::Test {
protected:
    Outputs out;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    StageContext *stage = nullptr;

    void SetUp() override {
        g_out = &out;
        HostRecord host{};
        host.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&TextOutput);
        host.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&ScriptErrorReport);
        ASSERT_EQ(Export<decltype(&InitPlayer)>(80)(&player, nullptr, host.word), 1);
        ASSERT_EQ(Export<decltype(&OpenSession)>(82)(&session, &player, 0), 1);
        ASSERT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        stage = Export<decltype(&GetMovieStageContext)>(118)(movie);
        ASSERT_NE(stage, nullptr);
    }

    void TearDown() override {
        Export<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        Export<decltype(&CloseSession)>(83)(&session);
        Export<decltype(&PlayerShutdown)>(81)(&player);
        g_out = nullptr;
    }

    int32_t Set(uint32_t ref, int32_t prop, SnvWord w0, SnvWord w1 = 0) {
        SnvMemberValue v{};
        v.word[0] = w0;
        v.word[1] = w1;
        return Export<decltype(&SetMemberProp)>(293)(movie, nullptr, ref, prop, &v);
    }
    int32_t Get(uint32_t ref, int32_t prop, SnvWord *w0) {
        SnvMemberValue v;
        std::memset(&v, 0x5A, sizeof v);
        int32_t ok = Export<decltype(&GetMemberProp)>(294)(movie, nullptr, ref, prop, &v);
        if (!ok) {
            for (SnvWord w : v.word) EXPECT_EQ(w, 0u) << "a failed get clears the record";
        }
        *w0 = v.word[0];
        return ok;
    }
    std::string GetText(uint32_t ref) {
        char buffer[512];
        SnvMemberValue v{};
        v.word[0] = reinterpret_cast<SnvWord>(buffer);
        v.word[1] = sizeof buffer;
        if (!Export<decltype(&GetMemberProp)>(294)(movie, nullptr, ref, kPropText, &v)) return "<failed>";
        EXPECT_EQ(std::strlen(buffer), v.word[1]);
        return buffer;
    }
    // A script member in slot n of cast 1 with the text, of the given kind.
    uint32_t ScriptMember(uint32_t n, const std::string &text, int32_t kind = kMovieScriptKind) {
        uint32_t ref = Ref(1, n);
        EXPECT_EQ(Export<decltype(&ApiCreateMember)>(341)(movie, nullptr, ref, kScriptType, nullptr, 0, nullptr, 0, 0), 1);
        EXPECT_EQ(Set(ref, kPropText, reinterpret_cast<SnvWord>(text.data()), text.size()), 1);
        EXPECT_EQ(Set(ref, kPropKind, static_cast<SnvWord>(kind)), 1);
        return ref;
    }
};

TEST_F(MovieFixture, InstanceCreateFillsTheEngineWordsAndDisposeZeroesOnlyThem) {
    EXPECT_EQ(instance.word[MI_VALID], 1u);
    EXPECT_EQ(instance.word[MI_SESSION], reinterpret_cast<SnvWord>(&session));
    EXPECT_NE(movie, nullptr);
    EXPECT_EQ(instance.word[MI_PLAY_STATE], 0u);
    EXPECT_EQ(Export<decltype(&GetMovieStageContext)>(118)(movie), stage) << "one stage context per movie";

    MovieInstance second;
    std::memset(&second, 0x77, sizeof second);
    ASSERT_EQ(Export<decltype(&MovieInstanceCreate)>(84)(&second, &session, 0, 0, nullptr, nullptr, 0), 1);
    EXPECT_NE(second.word[MI_ENGINE_MOVIE], instance.word[MI_ENGINE_MOVIE]);
    EXPECT_EQ(second.word[1], 0u) << "the whole record is zeroed first";
    for (int w = 15; w < MI_WORD_COUNT; ++w) second.word[w] = 0x1234 + w;
    Export<decltype(&MovieInstanceDispose)>(85)(&second, 0);
    for (int w = 0; w < 15; ++w) EXPECT_EQ(second.word[w], 0u) << "word " << w;
    for (int w = 15; w < MI_WORD_COUNT; ++w) EXPECT_EQ(second.word[w], static_cast<SnvWord>(0x1234 + w)) << "word " << w;
    Export<decltype(&MovieInstanceDispose)>(85)(&second, 0); // a disposed instance is only zeroed again
}

TEST_F(MovieFixture, MemberPropertiesOfAScriptMember) {
    uint32_t ref = Ref(1, 5);
    SnvWord w = 0;
    EXPECT_EQ(Get(ref, kPropKind, &w), 0) << "no member yet";
    ASSERT_EQ(Export<decltype(&ApiCreateMember)>(341)(movie, nullptr, ref, kScriptType, nullptr, 0, nullptr, 0, 0), 1);
    EXPECT_EQ(Export<decltype(&ApiCreateMember)>(341)(movie, nullptr, ref, kScriptType, nullptr, 0, nullptr, 0, 0), 0)
        << "the slot is taken";
    ASSERT_EQ(Get(ref, kPropKind, &w), 1);
    EXPECT_EQ(w, static_cast<SnvWord>(kMovieScriptKind)) << "a new script member is a movie script";
    ASSERT_EQ(Get(ref, kPropContext, &w), 1);
    EXPECT_GE(w, 1u) << "the cast has a script context";
    EXPECT_EQ(GetText(ref), "");

    const std::string text = "on a\rend";
    EXPECT_EQ(Set(ref, kPropText, reinterpret_cast<SnvWord>(text.data()), text.size()), 1);
    EXPECT_EQ(GetText(ref), text);
    char small[4];
    SnvMemberValue v{};
    v.word[0] = reinterpret_cast<SnvWord>(small);
    v.word[1] = sizeof small;
    ASSERT_EQ(Export<decltype(&GetMemberProp)>(294)(movie, nullptr, ref, kPropText, &v), 1);
    EXPECT_STREQ(small, "on ");
    EXPECT_EQ(v.word[1], 3u) << "size - 1 characters and a NUL";

    struct Row {
        int32_t prop;
        SnvWord value;
        int32_t ok;
    } rows[] = {
        {kPropKind, 6, 1},       {kPropKind, 0x10000, 0},  {kPropNumber, 4, 1},       {kPropError, 1, 1},
        {kPropError, 2, 0},      {kPropScript, 0, 1},      {kPropScript, 0x1000, 0},  {kPropContext, 3, 0},
        {0, 0, 0},               {1, 0, 0},                {34, 0, 0},                {38, 0, 0},
        {-1, 0, 0},              {1000, 0, 0},
    };
    for (const Row &r : rows) {
        EXPECT_EQ(Set(ref, r.prop, r.value), r.ok) << "set " << r.prop << " = " << r.value;
        if (r.ok && r.prop != kPropScript) {
            ASSERT_EQ(Get(ref, r.prop, &w), 1);
            EXPECT_EQ(w, r.value);
        }
    }
    for (int32_t prop : {0, 1, 2, 13, 34, 38, 40, -5})
        EXPECT_EQ(Get(ref, prop, &w), 0) << "get " << prop;
    EXPECT_EQ(Set(ref, kPropText, 0, 3), 0) << "a length without characters";
    EXPECT_EQ(Set(ref, kPropText, 0, 0), 1) << "the empty text";
    EXPECT_EQ(GetText(ref), "");
}

TEST_F(MovieFixture, CreateMemberRefusesWhatIsNotAnEmptyScriptMember) {
    auto create = Export<decltype(&ApiCreateMember)>(341);
    FileSpec spec{};
    struct Row {
        uint32_t ref;
        intptr_t type;
        const FileSpec *file;
        int32_t linked;
    } rows[] = {
        {Ref(1, 1), 1, nullptr, 0},      // a bitmap
        {Ref(1, 1), 0, nullptr, 0},      {Ref(1, 1), 12, nullptr, 0}, {Ref(1, 1), -11, nullptr, 0},
        {Ref(1, 1), kScriptType, &spec, 0}, // linked members need the member store
        {Ref(1, 1), kScriptType, nullptr, 1},
        {Ref(1, 0), kScriptType, nullptr, 0},     // member 0
        {Ref(1, 32001), kScriptType, nullptr, 0}, // past the last member number
        {Ref(0, 1), kScriptType, nullptr, 0},     // cast library 0
        {Ref(9, 1), kScriptType, nullptr, 0},     // no such cast library
    };
    for (const Row &r : rows)
        EXPECT_EQ(create(movie, nullptr, r.ref, r.type, r.file, r.linked, nullptr, 0, 0), 0)
            << "ref " << r.ref << " type " << r.type;
    EXPECT_EQ(create(movie, nullptr, Ref(1, 32000), kScriptType, nullptr, 0, nullptr, 0, 0), 1);
}

} // namespace
