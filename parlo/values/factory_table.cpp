/*
 * Supplies a method table whose describe slot prints a reference count and an address, whose ilk
 * is one fixed symbol, and whose remaining slots are shared handlers declared elsewhere, or null.
 */
#include "parlo/values/factory_table.h"

#include "parlo/values/formatter.h"

namespace {

constexpr SymbolId kSymVoidName = 126;

SymbolId FactoryIlk(ValueContext *, KvlHandle) { return kSymVoidName; }

void FactoryDescribe(ValueContext *ctx, KvlHandle h, DescribeSinkFn sink, void *arg) {
    // The mark bit shares a word with the count, so it is masked off; otherwise an object
    // described while marked would show a wrong count.
    DescribeAppend(ctx, sink, arg, "<factory %ld %lx>",
                   {static_cast<long>(ObjectHeaderOf(h)->refCount & ~kMarkBit),
                    static_cast<unsigned long>(reinterpret_cast<uintptr_t>(h))});
}

} // namespace

const TypeMethodTable kFactoryMethods = {
    FactoryIlk,      MethodNotHandled, MethodNotHandled,        DisposeSimpleObject,
    FactoryDescribe, MethodNoInteger,  MethodNoProperty,        MethodNoTellBegin,
    MethodNoTellEnd, MethodNotHandled, MethodNoOperator,        DotPropertyByProperty,
    MethodNoRelink,  MethodNoMark,     MethodNoReleaseContents, SweepReleaseObjectBlock,
    WriteVoid,       nullptr};
