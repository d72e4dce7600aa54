// Reads arbitrary bytes as a value stream, value after value until the
// stream ends or fails. Every value read must print, write back, and read
// again to a value that writes the very same bytes; so must a list of it
// beside sprite, sound-channel and member references numbered from it,
// which write as void, and beside a file object (void) and a media
// object. When the engine goes away nothing may be left allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "parlo/player/file_object.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/context.h"
#include "parlo/values/list.h"
#include "parlo/values/media_value.h"
#include "parlo/values/object.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_stream.h"

#include "platform/memory.h"
#include "platform/stream.h"
#include "value_round_trip.h"

namespace {

int DropPieces(void *, const uint8_t *) { return 1; }

// The value's own number (an integer's, a colour's or date's integer form),
// else the running count: what the references beside it are numbered by.
int32_t NumberOf(ValueContext *ctx, const ScriptValue *v, int32_t fallback) {
    int32_t n = fallback;
    if (v->type == kValueInteger) n = ValueInt(*v);
    else if (v->type == kValueObject && ObjectMethods(ValueHandle(*v))->toInteger != nullptr)
        ObjectMethods(ValueHandle(*v))->toInteger(ctx, ValueHandle(*v), &n);
    return n;
}

// [v, sprite(n), sound(n), member of the pair n]: the references write as
// void, so the list must read back as [v', void, void, void] and write the
// same bytes again; each reference written alone is the void tag.
void CheckWithReferences(ValueContext *ctx, const ScriptValue *v, int32_t n) {
    KvlHandle list = NewListHandle(ctx);
    if (list == nullptr) return;
    ListAppendValue(ctx, list, v);
    ScriptValue refs[3] = {NullValue(), NullValue(), NullValue()};
    Check(NewSpriteRef(ctx, n, &refs[0]) == 1);
    Check(NewSoundChannelRef(ctx, n, &refs[1]) == 1);
    const auto bits = static_cast<uint32_t>(n);
    Check(NewMemberRefObject(ctx, ScriptMemberRef{static_cast<uint16_t>(bits >> 16), static_cast<uint16_t>(bits)},
                             &refs[2]) == 1);
    for (ScriptValue &r : refs) {
        PascalBuffer text;
        PrintValueToBuffer(ctx, &r, text);
        KvlHandle alone = WriteAlone(ctx, &r);
        Check(alone != nullptr && KvlGetHandleSize(alone) == 2);
        const auto *b = static_cast<const uint8_t *>(KvlHandleData(alone));
        Check(b[0] == 0x01 && b[1] == 0x02);
        KvlDisposeHandle(alone);
        ListAppendValue(ctx, list, &r);
        ReleaseValue(ctx, r);
    }
    ScriptValue whole = ObjectValue(list);
    CheckRoundTrip(ctx, &whole, true);
    ReleaseValue(ctx, whole);
}

// [v, a file object, the media of v's bytes]: the file object writes as
// void and the media as its own record, so the list reads back as
// [v', void, media of the same bytes] and writes the same bytes again.
void CheckWithFileAndMedia(ValueContext *ctx, const ScriptValue *v) {
    KvlHandle bytes = WriteAlone(ctx, v);
    if (bytes == nullptr) return;
    KvlHandle list = NewListHandle(ctx);
    KvlHandle file = NewSimpleObject(ctx, &kFileObjectMethods, sizeof(FileObjectBlock));
    KvlHandle media = NewMediaValue(ctx, static_cast<const uint8_t *>(KvlHandleData(bytes)), KvlGetHandleSize(bytes));
    KvlDisposeHandle(bytes);
    if (file != nullptr) static_cast<FileObjectBlock *>(KvlHandleData(file))->name = VoidValue();
    if (list != nullptr) ListAppendValue(ctx, list, v);
    for (KvlHandle h : {file, media}) {
        if (h == nullptr) continue;
        ScriptValue o = ObjectValue(h);
        PascalBuffer text;
        PrintValueToBuffer(ctx, &o, text);
        if (list != nullptr) ListAppendValue(ctx, list, &o);
        ReleaseValue(ctx, o);
    }
    if (list == nullptr) return;
    ScriptValue whole = ObjectValue(list);
    CheckRoundTrip(ctx, &whole, true);
    ReleaseValue(ctx, whole);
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
            CheckRoundTrip(&ctx, &v, true);
            CheckWithReferences(&ctx, &v, NumberOf(&ctx, &v, i));
            CheckWithFileAndMedia(&ctx, &v);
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
