// What the fuzzers that drive a movie from script text share: input bytes
// read piece by piece, a name picked from a list, a random value written as
// Parlo text, and statements run as the stage's message window runs them.
//
// The value generator's byte-to-value mapping is what each target's corpus
// means: change what a byte picks and the corpus silently covers other
// paths. Its expressions are kept exactly as they were written in the
// targets, operand order included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/context.h"
#include "core/stage_context.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"

#include "platform/memory.h"

struct FuzzBytes {
    const uint8_t *data;
    size_t size, at = 0;
    // Past the end every byte reads 0, so any input ends in a whole statement.
    uint8_t U8() { return at < size ? data[at++] : 0; }
    int32_t I32() {
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) v = v << 8 | U8();
        return static_cast<int32_t>(v);
    }
    bool Done() const { return at >= size; }
};

template <size_t N> const char *Pick(FuzzBytes &in, const char *const (&names)[N]) { return names[in.U8() % N]; }

// Where the targets' values differ: the symbols they name, the characters
// their texts may not hold beside '"' and '\' (each written as '_'), and
// what their own two kinds, 8 and 9, write.
struct ValueMix {
    const char *const *symbols;
    size_t symbolCount;
    const char *banned;
    std::string (*own)(FuzzBytes &in, int kind);
    template <size_t N>
    ValueMix(const char *const (&names)[N], const char *bannedChars, std::string (*ownKinds)(FuzzBytes &, int))
        : symbols(names), symbolCount(N), banned(bannedChars), own(ownKinds) {}
};

// Integers of any size, floats, texts, symbols, points, rects and lists of
// these up to three deep, and the target's own kinds.
inline std::string FuzzValue(FuzzBytes &in, const ValueMix &mix, int depth = 0) {
    switch (in.U8() % 12) {
    case 0: return std::to_string(in.I32());
    case 1: return std::to_string(static_cast<int8_t>(in.U8()));
    case 2: return std::to_string(static_cast<int16_t>(in.I32())) + "." + std::to_string(in.U8());
    case 3: {
        std::string text = "\"";
        for (int k = in.U8() % 8; k > 0; --k) {
            const char c = static_cast<char>(' ' + in.U8() % 94);
            text += c == '"' || c == '\\' || std::strchr(mix.banned, c) != nullptr ? '_' : c;
        }
        return text + "\"";
    }
    case 4: return "#" + std::string(mix.symbols[in.U8() % mix.symbolCount]);
    case 5: return "point(" + std::to_string(static_cast<int16_t>(in.I32())) + ", " + std::to_string(in.I32()) + ")";
    case 6:
        return "rect(" + std::to_string(static_cast<int16_t>(in.I32())) + ", " +
               std::to_string(static_cast<int8_t>(in.U8())) + ", " + std::to_string(in.I32()) + ", " +
               std::to_string(static_cast<int8_t>(in.U8())) + ")";
    case 7: {
        if (depth > 2) return "[]";
        std::string list = "[";
        for (int k = in.U8() % 5; k > 0; --k) list += FuzzValue(in, mix, depth + 1) + (k > 1 ? ", " : "");
        return list + "]";
    }
    case 8: return mix.own(in, 8);
    case 9: return mix.own(in, 9);
    case 10: return std::to_string(in.U8() % 8);
    default: return "-" + std::to_string(in.U8());
    }
}

// Runs text as the message window runs statements: the whole text is the
// one handler of a message-window script (kind 0, whose new names are
// globals) in a script context of its own, run under the movie's context.
// False when the text did not compile (or there was no memory to compile it),
// so that a target sees whether what it wrote ran at all.
inline bool RunFuzzStatements(StageContext *stage, const std::string &text) {
    ExecContext *context = stage->holder.context;
    KvlHandle h = KvlNewHandle(text.size());
    if (h == nullptr) return false;
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    ContextFrame frame;
    PushMovieContext(&frame, stage->movie != nullptr ? ScorePlayerOfMovie(stage->movie) : nullptr);
    const int32_t slot = AddScriptContextSlot(context);
    KvlHandle script = slot != 0 ? CompileScriptText(context, slot, h, 0, 0) : nullptr;
    KvlDisposeHandle(h);
    if (script != nullptr) RunScriptEventHandler(context, script, 0);
    if (script != nullptr) DisposeCompiledScript(context, script);
    if (slot != 0) RemoveScriptContextSlot(context, slot);
    PopContext(&frame);
    return script != nullptr;
}

// The printed value of an expression evaluated in the stage's message
// window; empty when it did not compile or its run ended in an error.
inline std::string FuzzExpressionValue(StageContext *stage, const std::string &text) {
    KvlHandle h = KvlNewHandle(text.size());
    if (h == nullptr) return "";
    std::memcpy(KvlHandleData(h), text.data(), text.size());
    KvlHandle out = nullptr;
    std::string value;
    if (RunStageScriptTextResult(stage, h, &out) == 1 && out != nullptr)
        value.assign(static_cast<const char *>(KvlHandleData(out)),
                     strnlen(static_cast<const char *>(KvlHandleData(out)), KvlGetHandleSize(out)));
    KvlDisposeHandle(out);
    KvlDisposeHandle(h);
    return value;
}
