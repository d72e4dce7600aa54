// Reads arbitrary bytes as a value stream, value after value until the
// stream ends or fails. Every value read must print, write back, and read
// again to a value that writes the very same bytes; when the engine goes
// away nothing may be left allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "parlo/values/context.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

int DropPieces(void *, const uint8_t *) { return 1; }

// The bytes of one value written alone; null when it cannot be written.
KvlHandle WriteAlone(ValueContext *ctx, const ScriptValue *v) {
    KvlHandle bytes = KvlNewHandle(0);
    if (bytes == nullptr) return nullptr;
    KvlStream *s = KvlStreamOnHandle(bytes, kKvlStreamWrite);
    ValueStream vs;
    int32_t r = s != nullptr ? ValueStreamOpenWrite(ctx, s, 4, 16, &vs) : 1;
    if (r == 0) {
        r = WriteValue(&vs, v);
        ValueStreamClose(&vs);
    }
    if (s != nullptr) KvlStreamClose(s);
    if (r != 0) {
        KvlDisposeHandle(bytes);
        return nullptr;
    }
    return bytes;
}

int32_t ReadAlone(ValueContext *ctx, KvlHandle bytes, ScriptValue *out) {
    KvlStream *s = KvlStreamOnBuffer(KvlHandleData(bytes), KvlGetHandleSize(bytes));
    ValueStream vs;
    int32_t r = ValueStreamOpenRead(ctx, s, 4, 16, &vs);
    if (r == 0) {
        r = ReadValue(&vs, out);
        ValueStreamClose(&vs);
    }
    KvlStreamClose(s);
    return r;
}

bool SameBytes(KvlHandle a, KvlHandle b) {
    size_t n = KvlGetHandleSize(a);
    return n == KvlGetHandleSize(b) && (n == 0 || std::memcmp(KvlHandleData(a), KvlHandleData(b), n) == 0);
}

void CheckRoundTrip(ValueContext *ctx, const ScriptValue *v) {
    KvlHandle first = WriteAlone(ctx, v);
    if (first == nullptr) return; // too deep to write, or out of memory
    ScriptValue again;
    Check(ReadAlone(ctx, first, &again) == 0);
    KvlHandle second = WriteAlone(ctx, &again);
    Check(second != nullptr && SameBytes(first, second));
    ReleaseValue(ctx, again);
    KvlDisposeHandle(first);
    KvlDisposeHandle(second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool named = InternBuiltinNames() == 1;
    Check(named);
    size_t blocksBefore = KvlBlocksInUse();
    {
        ValueEngine engine;
        ValueContext ctx;
        Check(ValueEngineInit(&engine) == 1);
        Check(ValueContextInit(&ctx, &engine, 4000) == 1);
        SetMessageWindowSink(&engine, DropPieces, nullptr);

        KvlStream *in = KvlStreamOnBuffer(data, size);
        ValueStream vs;
        Check(ValueStreamOpenRead(&ctx, in, 4, 16, &vs) == 0);
        for (int i = 0; i < 64; ++i) {
            ScriptValue v;
            int32_t r = ReadValue(&vs, &v);
            if (r != 0) {
                Check(v.type == kValueNull);
                break;
            }
            PascalBuffer text;
            PrintValueToBuffer(&ctx, &v, text);
            CheckRoundTrip(&ctx, &v);
            ReleaseValue(&ctx, v);
        }
        ValueStreamClose(&vs);
        KvlStreamClose(in);

        // Lists that hold themselves are left to the collector, as in a movie.
        CollectGarbage(&ctx);
        Check(ObjectListCount(&engine.references) == 0);
        ValueContextRelease(&ctx);
        ValueEngineShutdown(&engine);
    }
    Check(KvlBlocksInUse() == blocksBefore);
    return 0;
}
