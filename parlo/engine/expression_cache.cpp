/*
 * Keeps scripts already built from short expression texts, so that a repeated text can be answered
 * without building it again. A caller makes a key from the text, the current script context and
 * the lexer settings, looks it up, and on a miss hands over the script it built. Each key hash
 * leads to one slot in a table hanging off the engine state, and a newcomer there replaces the
 * older script.
 */
#include "parlo/engine/expression_cache.h"

#include <cstring>

#include "parlo/engine/lexer.h"

#include "platform/memory.h"

namespace {

enum : int32_t {
    kSlots = 32,
    // Longer texts are rarely asked for twice; shorter ones keep the
    // slots' texts small.
    kLongestText = 240,
};

struct KeptExpression {
    uint32_t hash;
    // Zeroed memory from the first allocation therefore reads as free slots.
    int32_t length; // 0: a free slot
    int32_t contextIndex;
    uint32_t settings;
    KvlHandle script;
    uint8_t text[kLongestText];
};

uint32_t HashOf(const ExpressionKey &key) {
    // Context and settings seed the FNV-1a hash, so equal texts under different settings usually
    // part early.
    uint32_t h = 2166136261u ^ static_cast<uint32_t>(key.contextIndex) ^ (key.settings << 8);
    for (int32_t i = 0; i < key.length; ++i) h = (h ^ key.text[i]) * 16777619u;
    return h;
}

} // namespace

struct ExpressionCache {
    KeptExpression slots[kSlots];
};

ExpressionKey ExpressionKeyOf(ExecContext *context, KvlHandle text) {
    LexerSettings lex = LexerSettingsOf(context);
    ExpressionKey key{};
    // Borrowed, not copied: the key is good only while the text's block stays in place.
    key.text = text != nullptr ? static_cast<const uint8_t *>(KvlHandleData(text)) : nullptr;
    size_t size = KvlGetHandleSize(text);
    // A text of 241 bytes gets -1, which lookup and keeping both refuse.
    key.length = size <= static_cast<size_t>(kLongestText) ? static_cast<int32_t>(size) : -1;
    key.contextIndex = context->currentIndex;
    key.settings = static_cast<uint32_t>(lex.decimalPoint & 0xFF) |
                   static_cast<uint32_t>(lex.continuation & 0xFF) << 8 |
                   static_cast<uint32_t>(lex.multibyte & 0xFF) << 16;
    return key;
}

KvlHandle FindKeptExpression(ScriptEngineState *state, const ExpressionKey &key) {
    ExpressionCache *cache = state != nullptr ? state->expressionCache : nullptr;
    if (cache == nullptr || key.length <= 0 || key.contextIndex < 0) return nullptr;
    const uint32_t hash = HashOf(key);
    const KeptExpression &slot = cache->slots[hash % kSlots];
    // Different keys can share a hash, so every part is compared.
    if (slot.length != key.length || slot.hash != hash || slot.contextIndex != key.contextIndex ||
        slot.settings != key.settings || std::memcmp(slot.text, key.text, static_cast<size_t>(key.length)) != 0)
        return nullptr;
    // The cache still owns this handle; replacing or forgetting the slot disposes it.
    return slot.script;
}

// Takes over the built script on every path, disposing it when it cannot be kept.
void KeepExpression(ScriptEngineState *state, const ExpressionKey &key, KvlHandle built) {
    if (built == nullptr) return;
    if (state == nullptr || key.length <= 0 || key.contextIndex < 0) {
        KvlDisposeHandle(built);
        return;
    }
    if (state->expressionCache == nullptr) {
        state->expressionCache = static_cast<ExpressionCache *>(KvlNewPtrClear(sizeof(ExpressionCache)));
        if (state->expressionCache == nullptr) {
            KvlDisposeHandle(built);
            return;
        }
    }
    const uint32_t hash = HashOf(key);
    // A hash of 70 lands in slot 6.
    KeptExpression &slot = state->expressionCache->slots[hash % kSlots];
    KvlDisposeHandle(slot.script);
    slot.hash = hash;
    slot.length = key.length;
    slot.contextIndex = key.contextIndex;
    slot.settings = key.settings;
    slot.script = built;
    std::memcpy(slot.text, key.text, static_cast<size_t>(key.length));
}

void ForgetKeptExpressions(ScriptEngineState *state, int32_t contextIndex) {
    ExpressionCache *cache = state != nullptr ? state->expressionCache : nullptr;
    if (cache == nullptr) return;
    for (KeptExpression &slot : cache->slots) {
        if (slot.length == 0 || (contextIndex >= 0 && slot.contextIndex != contextIndex)) continue;
        KvlDisposeHandle(slot.script);
        slot.script = nullptr;
        slot.length = 0;
    }
    // A negative index drops all contexts and the table itself; the next kept script allocates a
    // new one.
    if (contextIndex < 0) {
        KvlDisposePtr(cache);
        state->expressionCache = nullptr;
    }
}
