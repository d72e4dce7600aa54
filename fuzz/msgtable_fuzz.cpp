// Parses arbitrary text as a scripting Annex's message table, as a class is
// made from a registry entry. Nothing may crash, hang or leak; the parse
// leaves no pending error behind; no more handlers are recorded than the
// text has lines; closing the class frees all it holds.
//
// Input: the message table's text, LF and NUL standing for the CR line end.
#include <cstdint>
#include <cstring>

#include "parlo/engine/annex_classes.h"
#include "parlo/engine/engine_state.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"

#include "fuzz_support.h"

namespace {

void Put(ExecContext *c) { ReturnFromBuiltin(&c->values, nullptr); }

const BuiltinSpec kBuiltins[] = {
    {"put", reinterpret_cast<void *>(&Put), 0, "-"},
};

// Counts the handler lines a table can hold: one per line at most.
int32_t LineCount(const uint8_t *data, size_t size) {
    int32_t lines = 1;
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\n' || data[i] == '\r' || data[i] == 0) ++lines;
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 1 << 16) return 0;
    // The built-in names are interned once per process, before any input is measured.
    if (!InternBuiltinNames()) return 0;
    FuzzEngine engine(kBuiltins, 1, 1000);
    KvlHandle h = NewAnnexClassFromText(engine.ctx, reinterpret_cast<const char *>(data), size, -1);
    if (h != nullptr) {
        Check(engine.ctx->values.errorNumber == 0);
        Check(engine.ctx->values.state != kStateError);
        Check(AnnexClassHandlerCount(h) >= 0 && AnnexClassHandlerCount(h) <= LineCount(data, size));
        Check(AnnexClassCount(engine.ctx) == 1);
        // The class goes with the engine: its tables and globals are released then.
        Check(ReleaseAnnexClassesOfFile(engine.ctx, -1) == 1);
        Check(AnnexClassCount(engine.ctx) == 0);
    }
    engine.Finish();
    return 0;
}
