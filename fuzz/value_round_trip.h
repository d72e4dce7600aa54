// One value written alone to a value stream and read back: what the value
// stream fuzzers check every value they read against.
#pragma once

#include <cstdint>
#include <cstring>

#include "parlo/values/context.h"
#include "parlo/values/value_stream.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/stream.h"

// The bytes of one value written alone; null when it cannot be written.
inline KvlHandle WriteAlone(ValueContext *ctx, const ScriptValue *v) {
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

inline int32_t ReadAlone(ValueContext *ctx, KvlHandle bytes, ScriptValue *out) {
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

inline bool SameBytes(KvlHandle a, KvlHandle b) {
    size_t n = KvlGetHandleSize(a);
    return n == KvlGetHandleSize(b) && (n == 0 || std::memcmp(KvlHandleData(a), KvlHandleData(b), n) == 0);
}

// The value writes, reads back, and writes again; with `sameBytes` the
// second writing must be the very bytes of the first.
inline void CheckRoundTrip(ValueContext *ctx, const ScriptValue *v, bool sameBytes) {
    KvlHandle first = WriteAlone(ctx, v);
    if (first == nullptr) return; // too deep to write, or out of memory
    ScriptValue again;
    Check(ReadAlone(ctx, first, &again) == 0);
    KvlHandle second = WriteAlone(ctx, &again);
    Check(second != nullptr && KvlGetHandleSize(second) > 0);
    if (sameBytes) Check(SameBytes(first, second));
    ReleaseValue(ctx, again);
    KvlDisposeHandle(first);
    KvlDisposeHandle(second);
}
