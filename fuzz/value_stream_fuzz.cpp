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
#include "value_round_trip.h"

namespace {

int DropPieces(void *, const uint8_t *) { return 1; }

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
            CheckRoundTrip(&ctx, &v, true);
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
