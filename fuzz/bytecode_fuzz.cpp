// Feeds arbitrary bytes to the bytecode verifier as the code of one or two
// handlers and runs whatever it accepts, on the translated handlers, the
// byte loop or the handler table. Nothing may crash, read outside a table or the
// stack, or leak; a run always ends with the context as it began.
//
// Input: byte 0 argument and local counts (low and high nibble), byte 1 the
// path (bit 0 the table, else bit 1 the byte loop, else the translated form; bit 2 makes the
// script the factory "x"), then the first handler's code; a byte 0xFF 0xFF pair ends
// it and starts the second handler's code.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/factories.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/values/symbols.h"

#include "fuzz_support.h"
#include "platform/memory.h"

namespace {

void Seven(ExecContext *c) { ReturnFromBuiltinTyped(&c->values, kValueInteger, 7); }
intptr_t Multiply(ExecContext *, const uintptr_t *w) {
    return static_cast<int32_t>(static_cast<uint32_t>(w[0]) * static_cast<uint32_t>(w[1]));
}

const BuiltinSpec kBuiltins[] = {
    {"return", reinterpret_cast<void *>(&FuzzReturn), 0, "*"},
    {"seven", reinterpret_cast<void *>(&Seven), 0, "x0"},
    {"multiplyTwo", reinterpret_cast<void *>(&Multiply), 0, "d2dd"},
};
const char *const kNames[] = {"return", "seven", "multiplyTwo", "count", "getAt", "x", "y", "f"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3 || size > 4096) return 0;
    if (!InternBuiltinNames()) return 0;
    for (const char *name : kNames) InternCName(name);
    {
        FuzzEngine engine(kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]), 2000);
        ExecContext *ctx = engine.ctx;
        int32_t names[8];
        for (int i = 0; i < 8; ++i) names[i] = InternNameInContext(ctx, InternCName(kNames[i]), 0);

        const uint8_t *code = data + 2;
        size_t rest = size - 2;
        size_t split = rest;
        for (size_t i = 0; i + 1 < rest; ++i)
            if (code[i] == 0xFF && code[i + 1] == 0xFF) {
                split = i;
                break;
            }
        HandlerImage handlers[2]{};
        int32_t handlerCount = split < rest ? 2 : 1;
        for (int32_t h = 0; h < handlerCount; ++h) {
            HandlerImage &image = handlers[h];
            image.nameIndex = names[7 - h];
            image.eventIndex = -1;
            image.code = h == 0 ? code : code + split + 2;
            image.codeLength = static_cast<int32_t>(h == 0 ? split : rest - split - 2);
            image.argNames = names;
            image.argCount = (data[0] & 0x0F) % 8;
            image.localNames = names;
            image.localCount = (data[0] >> 4) % 8;
            image.globalNames = names;
            image.globalCount = 0;
        }
        LiteralImage literals[3] = {{kValueInteger, 12, nullptr, 0, 0},
                                    {kValueOldString, 0, "text", 4, 0},
                                    {kValueOldFloat, 0, nullptr, 0, 0.25}};
        ScriptImage script{};
        // Bit 2 of byte 1 makes the script the factory "x", which code reaches through 0x58.
        bool factory = (data[1] & 4) != 0;
        script.flags = kScriptMovie | (factory ? kScriptFactory : 0u);
        script.memberRef = 1;
        script.factoryNameIndex = -1;
        script.handlers = handlers;
        script.handlerCount = handlerCount;
        script.literals = literals;
        script.literalCount = 3;
        KvlHandle built = nullptr;
        VerifyResult result;
        if (BuildCompiledScript(ctx, &script, &built, &result)) {
            Check(InstallCompiledScript(ctx, built) >= 0);
            if (factory) {
                ScriptContextEntry *entry = ScriptContextAt(&engine.state, ScriptOf(built)->contextIndex);
                Check(BindFactoryScript(ctx, entry->factoryTable, built, InternCName("x")) == 1);
            }
            SetExecutionPath((data[1] & 1) != 0 ? kPathTable : (data[1] & 2) != 0 ? kPathBytes : kPathTranslated);
            g_polls = 0;
            // The poll bound stops loops, a memory budget a text or list
            // doubled past all reason within them.
            KvlSetMemoryBudget(KvlBytesInUse() + (size_t{64} << 20));
            RunBytecode(ctx, 0, built, 0);
            KvlSetMemoryBudget(0);
            SetExecutionPath(kPathTranslated);
            Check(ctx->frame.savedFrame == -1);
            Check(ctx->values.stackTop == 0);
            Check(ctx->depth == 0);
        } else {
            Check(result.ok == 0 && result.message[0] != '\0');
        }
        engine.Finish();
    }
    return 0;
}
