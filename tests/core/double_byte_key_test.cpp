// Double-byte key joining: a lead byte is kept and consumed, the next key
// carries both bytes, single-byte systems and non-editing stages pass keys
// through or not at all.
#include <gtest/gtest.h>
#include <vector>

#include "core/base/engine.h"
#include "score/double_byte_key.h"
#include "score/field_editing_hooks.h"

#include "platform/text_chars.h"

namespace {

struct Typed {
    SnvWord character, count;
};
std::vector<Typed> g_typed;

// Records what reaches the field and answers 7, which tells a key passed on from the 1 of a
// consumed lead byte and the 0 of no editing.
int32_t TypeKey(StageContext *, const HostEvent *e) {
    g_typed.push_back(Typed{e->word[HE_CHARACTER], e->word[HE_EXTRA]});
    return 7;
}

// Type 10 is a key-down, the only type that takes part in joining; the count starts at 1, for one
// byte.
HostEvent Key(uint8_t ch, SnvWord type = 10) {
    HostEvent e{};
    e.word[HE_TYPE] = type;
    e.word[HE_CHARACTER] = ch;
    e.word[HE_EXTRA] = 1;
    return e;
}

// The waiting lead byte, the hooks and the double-byte settings outlive a single call, so they are
// reset around each test; otherwise a lead byte left by one test could join the first key of the
// next.
struct DoubleByteKey : ::testing::Test {
    StageContext *stage = new StageContext{};
    void SetUp() override {
        g_typed.clear();
        ResetDoubleByteKey();
        FieldEditingHooks hooks{};
        hooks.typeKey = TypeKey;
        SetFieldEditingHooks(&hooks);
        // Marks a field as being edited; with 0 here, keys are not passed on.
        stage->focusState = 2;
    }
    void TearDown() override {
        SetFieldEditingHooks(nullptr);
        const int32_t single[3] = {0, 0, 0};
        KvlSetDoubleByteInfo(single);
        ResetDoubleByteKey();
        delete stage;
    }
};

TEST_F(DoubleByteKey, ALeadByteWaitsForItsTrailByte) {
    const int32_t japanese[3] = {1, 0, 1};
    KvlSetDoubleByteInfo(japanese);
    ASSERT_TRUE(KvlIsLeadByte(1, 0x82));
    HostEvent lead = Key(0x82), trail = Key(0xA0), plain = Key('a');
    EXPECT_EQ(CombineDoubleByteKey(stage, &lead), 1);
    EXPECT_TRUE(g_typed.empty()) << "the lead byte is consumed";
    EXPECT_EQ(CombineDoubleByteKey(stage, &trail), 7);
    ASSERT_EQ(g_typed.size(), 1u);
    // Lead 0x82 becomes the high byte and trail 0xA0 the low one, giving 0x82A0 with a count of 2.
    EXPECT_EQ(g_typed[0].character, SnvWord{0x82A0});
    EXPECT_EQ(g_typed[0].count, SnvWord{2});
    EXPECT_EQ(trail.word[HE_CHARACTER], SnvWord{0xA0}) << "the caller's event is not changed";
    // The pair is finished, so the next key must arrive alone with its count of 1.
    EXPECT_EQ(CombineDoubleByteKey(stage, &plain), 7);
    EXPECT_EQ(g_typed[1].character, SnvWord{'a'});
    EXPECT_EQ(g_typed[1].count, SnvWord{1});
}

TEST_F(DoubleByteKey, SingleByteSystemsAndOtherEventsPassThrough) {
    HostEvent high = Key(0x82), keyUp = Key(0x82, 11);
    // With no double-byte system set, 0x82 is an ordinary character and is typed at once.
    EXPECT_EQ(CombineDoubleByteKey(stage, &high), 7);
    const int32_t japanese[3] = {1, 0, 1};
    KvlSetDoubleByteInfo(japanese);
    EXPECT_EQ(CombineDoubleByteKey(stage, &keyUp), 7) << "only key-downs are joined";
    ASSERT_EQ(g_typed.size(), 2u);
    EXPECT_EQ(g_typed[0].character, SnvWord{0x82});
}

TEST_F(DoubleByteKey, NothingWithoutAFieldBeingEdited) {
    HostEvent k = Key('x');
    stage->focusState = 0;
    EXPECT_EQ(CombineDoubleByteKey(stage, &k), 0);
    stage->focusState = 2;
    // The field is in editing again, so this 0 comes from the missing hooks alone.
    SetFieldEditingHooks(nullptr);
    EXPECT_EQ(CombineDoubleByteKey(stage, &k), 0);
    EXPECT_TRUE(g_typed.empty());
}

} // namespace
