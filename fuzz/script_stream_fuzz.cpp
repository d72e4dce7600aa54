// Reads arbitrary bytes as a value stream in a running script engine that
// holds two parent scripts (member references 0x10001 and 0x10002), so that
// script records find their scripts and instance records make children.
// Every value read must write back and read again, and write once more;
// when the engine goes away nothing may be left allocated. (A child's
// properties come back in its new table's order, so the bytes may differ.)
#include <cstdint>
#include <cstring>

#include "parlo/engine/compiled_script.h"
#include "parlo/engine/compiler.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

#include "fuzz_support.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "value_round_trip.h"

namespace {

const BuiltinSpec kBuiltins[] = {{"return", reinterpret_cast<void *>(&FuzzReturn), 0, "*"}};

const char *const kParents[] = {
    "property n, step\ron new me\r  n = 1\r  return me\rend\r",
    "property ancestor, name\ron new me\r  return me\rend\r",
};

KvlHandle Compile(ExecContext *ctx, const char *text, int32_t memberRef) {
    TextCursor cursor;
    InitTextCursorOnBuffer(&cursor, reinterpret_cast<const uint8_t *>(text), static_cast<int32_t>(std::strlen(text)));
    KvlHandle script = nullptr;
    Check(CompileScript(ctx, &cursor, kKwOn, 0, 0, 1, &script, nullptr) == 0);
    Check(script != nullptr);
    SetScriptMemberRef(ctx, script, memberRef);
    return script;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 16384) return 0;
    if (!InternBuiltinNames()) return 0;
    {
        FuzzEngine engine(kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]), 200);
        ExecContext *ctx = engine.ctx;
        ValueContext *v = &ctx->values;
        KvlHandle parents[2];
        for (int i = 0; i < 2; ++i) parents[i] = Compile(ctx, kParents[i], 0x10001 + i);
        KvlStream *s = KvlStreamOnBuffer(data, size);
        ValueStream vs;
        Check(ValueStreamOpenRead(v, s, 4, 16, &vs) == 0);
        KvlSetMemoryBudget(KvlBytesInUse() + (size_t{32} << 20));
        for (int32_t n = 0; n < 64; ++n) {
            ScriptValue value;
            int32_t r = ReadValue(&vs, &value);
            if (r != 0) {
                Check(value.type == kValueNull);
                break;
            }
            CheckRoundTrip(v, &value, false);
            ReleaseValue(v, value);
        }
        KvlSetMemoryBudget(0);
        ValueStreamClose(&vs);
        KvlStreamClose(s);
        (void)parents; // the engine's contexts hold them until it goes
        engine.Finish();
    }
    return 0;
}
