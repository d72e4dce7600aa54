// Engine and context records of the value layer, engine-held roots and the
// native stack check.
#include "parlo/values/context.h"

#include <cstring>
#include <pthread.h>

#include "parlo/values/object.h"
#include "parlo/values/proplist.h"
#include "parlo/values/value_stream.h"

// Sets up and tears down the engine and context records, keeps an engine's root-holder callbacks
// in a growable array, and tells when the native stack runs short. Each context given an engine
// links itself at the head of that engine's list and unlinks itself on release. Initialise the
// engine before its contexts, because its memset clears the list head. Keep its record in memory
// until they are released, because the first context's back link points into it.
int ValueEngineInit(ValueEngine *engine) {
    std::memset(engine, 0, sizeof *engine);
    engine->floatPrecision = 4;
    engine->itemDelimiter = ',';
    // Lists and the value stream: `stats` builds its property list here, and
    // objects without a stream form write void.
    engine->newPropList = NewPropListOfIntegers;
    SetValueStreamVoidWriter(ValueStreamWriteVoid);
    // References first, then roots.
    if (!ObjectListInit(&engine->references)) return 0;
    // On failure the first list is undone, so a zero return leaves neither list held.
    if (!ObjectListInit(&engine->roots)) {
        ObjectListDispose(&engine->references);
        return 0;
    }
    return 1;
}

void ValueEngineShutdown(ValueEngine *engine) {
    ObjectListDispose(&engine->roots);
    ObjectListDispose(&engine->references);
    KvlDisposePtr(engine->holders);
    engine->holders = nullptr;
    engine->holderCount = engine->holderCapacity = 0;
}

int ValueContextInit(ValueContext *ctx, ValueEngine *engine, int32_t stackBytes) {
    std::memset(ctx, 0, sizeof *ctx);
    ctx->engine = engine;
    if (engine != nullptr) {
        ctx->backLink = &engine->contexts;
        ctx->next = engine->contexts;
        // The back link is the address of whichever pointer leads to this context, the engine's
        // head or the previous context's next, so a linked context must not move in memory.
        if (ctx->next != nullptr) ctx->next->backLink = &ctx->next;
        engine->contexts = ctx;
    }
    ctx->stackCapacity = stackBytes;
    // Out of memory leaves the stack null; the next push notices.
    ctx->stack = KvlNewHandleClear(static_cast<size_t>(stackBytes > 0 ? stackBytes : 0));
    ctx->accumulator = NullValue();
    ctx->decimalPoint = '.';
    ctx->result = VoidValue();
    ctx->errorValue = NullValue();
    // The context is already linked when this is 0, so it still needs ValueContextRelease.
    return ctx->stack != nullptr;
}

void ValueContextRelease(ValueContext *ctx) {
    if (ctx->stack != nullptr) {
        auto *slots = static_cast<ScriptValue *>(KvlHandleData(ctx->stack));
        // stackTop counts bytes, so the division gives the number of live values, which are
        // released from the top down.
        int32_t n = ctx->stackTop / static_cast<int32_t>(sizeof(ScriptValue));
        for (int32_t i = n - 1; i >= 0; --i) ReleaseValue(ctx, slots[i]);
    }
    ReleaseAndClearValue(ctx, &ctx->accumulator);
    ReleaseAndClearValue(ctx, &ctx->result);
    ReleaseAndClearValue(ctx, &ctx->errorValue);
    KvlDisposeHandle(ctx->stack);
    ctx->stack = nullptr;
    ctx->stackTop = 0;
    if (ctx->backLink != nullptr) {
        *ctx->backLink = ctx->next;
        if (ctx->next != nullptr) ctx->next->backLink = ctx->backLink;
    }
    ctx->next = nullptr;
    ctx->backLink = nullptr;
}

int AddRootHolder(ValueEngine *engine, RootHolderWalkFn walk, void *arg) {
    if (engine == nullptr || walk == nullptr) return 0;
    if (engine->holderCount == engine->holderCapacity) {
        // Capacity goes 0, 8, 16, 32. If allocation fails, the old array and count stay as they
        // were.
        int32_t capacity = engine->holderCapacity < 8 ? 8 : engine->holderCapacity * 2;
        auto *holders = static_cast<RootHolder *>(KvlNewPtr(static_cast<size_t>(capacity) * sizeof(RootHolder)));
        if (holders == nullptr) return 0;
        if (engine->holderCount != 0)
            std::memcpy(holders, engine->holders, static_cast<size_t>(engine->holderCount) * sizeof(RootHolder));
        KvlDisposePtr(engine->holders);
        engine->holders = holders;
        engine->holderCapacity = capacity;
    }
    engine->holders[engine->holderCount++] = RootHolder{walk, arg};
    return 1;
}

void RemoveRootHolder(ValueEngine *engine, RootHolderWalkFn walk, void *arg) {
    if (engine == nullptr) return;
    for (int32_t i = 0; i < engine->holderCount; ++i) {
        if (engine->holders[i].walk == walk && engine->holders[i].arg == arg) {
            // Closes the gap and keeps the order: removing index 1 of 4 moves 2 and 3 down. Only
            // the first match goes, so a pair added twice needs removing twice.
            for (int32_t j = i + 1; j < engine->holderCount; ++j) engine->holders[j - 1] = engine->holders[j];
            --engine->holderCount;
            return;
        }
    }
}

namespace {

// The lowest usable address of this thread's stack, found once per thread.
thread_local const char *t_stackLow = nullptr;
thread_local bool t_stackKnown = false;

void FindStackLimit() {
    // Set before the query, so a failed lookup isn't retried and this thread keeps getting 0 from
    // NativeStackLow.
    t_stackKnown = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return;
    void *address = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &address, &size) == 0) t_stackLow = static_cast<const char *>(address);
    pthread_attr_destroy(&attr);
}

} // namespace

int NativeStackLow() {
    if (!t_stackKnown) FindStackLimit();
    if (t_stackLow == nullptr) return 0;
    char here;
    const char *position = &here;
    // The stack grows down towards t_stackLow, so the difference is the bytes left: 89,999 answers
    // 1, 90,000 answers 0.
    return position - t_stackLow < 90000 ? 1 : 0;
}

// Call after ValueEngineInit, which zeroes both fields.
void SetMessageWindowSink(ValueEngine *engine, DescribeSinkFn sink, void *sinkArg) {
    engine->messageSink = sink;
    engine->messageSinkArg = sinkArg;
}
