// Reads arbitrary bytes as a value stream in a session that has the sample
// scripting Annex loaded, so that Annex class records (kind 14 with a class
// name) and Annex instance records are read as the loaded class and new
// instances of it. Every value read must print, write back and read again
// to a value that writes the very same bytes. When the values are gone no
// Annex instance and no interface object may be left alive.
#include <cstdint>
#include <cstring>

#include "core/base/engine.h"
#include "parlo/engine/annex_classes.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/context.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "parlo/values/value_stream.h"
#include "zem/component/zem_objects.h"

#include "fuzz_check.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "snvapi.h"
#include "value_round_trip.h"

namespace {

int32_t AnnexFolder(int32_t n, FileSpec *folder) {
    return n == 0 && SnvFileSpecFromPath(folder, SNV_LOCATION_LOCAL, SNV_ANNEX_DIR) ? 1 : 0;
}

int DropPieces(void *, const uint8_t *) { return 1; }

// The player and its one session, which every input shares.
struct World {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    ValueContext *values = nullptr;
    KvlHandle sample = nullptr; // the loaded class, which the stream names
    World() {
        host.word[HR_ANNEX_FOLDER_PROVIDER] = reinterpret_cast<SnvWord>(&AnnexFolder);
        if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1) return;
        ExecContext *context = SessionScript(&session)->holder.context;
        if (context == nullptr) return;
        values = &context->values;
        SetMessageWindowSink(values->engine, DropPieces, nullptr);
        ScriptValue name = NullValue();
        if (ServiceMakeString(values, "Sample", &name) != SNV_OK) return;
        ScriptValue found = NullValue();
        if (FindStreamAnnexClass(values, &name, &found) == 1) {
            sample = ValueHandle(found);
            // The class stays loaded for the session; the reference is dropped.
            ReleaseValue(values, found);
        }
        ReleaseValue(values, name);
    }
};

World &TheWorld() {
    static World w;
    return w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    Check(w.values != nullptr && w.sample != nullptr);
    ValueContext *ctx = w.values;
    const int32_t instancesBefore = AnnexClassInstanceCount(w.sample);
    const int32_t liveBefore = LiveInterfaceCount();
    KvlStream *in = KvlStreamOnBuffer(data, size);
    ValueStream vs;
    Check(ValueStreamOpenRead(ctx, in, 4, 16, &vs) == 0);
    for (int i = 0; i < 64; ++i) {
        ScriptValue v;
        if (ReadValue(&vs, &v) != 0) {
            Check(v.type == kValueNull);
            break;
        }
        PascalBuffer text;
        PrintValueToBuffer(ctx, &v, text);
        CheckRoundTrip(ctx, &v, true);
        ReleaseValue(ctx, v);
    }
    ValueStreamClose(&vs);
    KvlStreamClose(in);
    // Lists that hold themselves (and the instances in them) are the
    // collector's, as in a movie.
    CollectGarbage(ctx);
    Check(AnnexClassInstanceCount(w.sample) == instancesBefore);
    Check(LiveInterfaceCount() == liveBefore);
    return 0;
}
