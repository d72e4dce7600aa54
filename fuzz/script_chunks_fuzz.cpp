// Feeds arbitrary bytes to the script-chunk readers. Nothing may crash, read
// outside a chunk, allocate without bound or leak; every script that loads
// has passed the verifier, runs, and survives being written and read back.
//
// Input: byte 0 picks the file version (bits 0-1: 1279, 2048, 2100, 1700) and
// the path (bit 2 clear: the bytes after byte 0 are one Pscr chunk; bit 2
// set: they are split at each 0xFF 0xFE pair into a Pctx chunk, a Pnam
// chunk and Pscr chunks, written to a container file as chunks 3, 4, 5 ...
// and loaded as a cast's scripts).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/chunk_io.h"
#include "chunkfile/container.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/interp.h"
#include "parlo/engine/script_chunks.h"
#include "parlo/engine/verifier.h"
#include "parlo/values/symbols.h"
#include "zem/component/chunk_file_stream.h"

#include "fuzz_support.h"
#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

const BuiltinSpec kBuiltins[] = {{"return", reinterpret_cast<void *>(&FuzzReturn), 0, "*"}};
const char *const kNames[] = {"return", "main", "x", "y", "mouseUp", "f", "count", "exitFrame"};
const int32_t kVersions[4] = {1279, 2048, 2100, 1700};

KvlHandle HandleOf(const uint8_t *bytes, size_t n) {
    KvlHandle h = KvlNewHandle(n);
    Check(h != nullptr);
    if (n > 0) std::memcpy(KvlHandleData(h), bytes, n);
    return h;
}

// A loaded script written out and read back at the current version must
// verify again against the same names.
void CheckRoundTrip(ExecContext *ctx, KvlHandle script, int32_t nameCount) {
    KvlHandle written = nullptr;
    Check(WriteScriptChunk(ctx, script, &written) == 0);
    KvlHandle again = nullptr;
    Check(ReadScriptChunk(ctx, written, &again, 2100) == 0);
    Check(again != nullptr);
    VerifyResult verdict{};
    Check(VerifyCompiledScript(again, nameCount, &verdict) == 1);
    Check(ScriptOf(again)->handlerCount == ScriptOf(script)->handlerCount);
    DiscardCompiledScript(ctx, again);
}

// Runs the first handlers. A valid script may loop or double a text without
// end: the user-abort poll stops loops and a memory budget stops growth.
void RunAll(ExecContext *ctx, KvlHandle script) {
    int32_t count = ScriptOf(script)->handlerCount;
    for (int32_t h = 0; h < count && h < 4; ++h) {
        g_polls = 0;
        KvlSetMemoryBudget(KvlBytesInUse() + (size_t{16} << 20));
        RunBytecode(ctx, 0, script, h);
        KvlSetMemoryBudget(0);
        Check(ctx->frame.savedFrame == -1);
        Check(ctx->values.stackTop == 0);
        Check(ctx->depth == 0);
        ctx->values.errorNumber = 0;
        ctx->values.state = 0;
    }
}

void OneChunk(ExecContext *ctx, const uint8_t *data, size_t size, int32_t version) {
    int32_t nameCount = NameTableCount(&ctx->current);
    KvlHandle script = nullptr;
    int32_t r = ReadScriptChunk(ctx, HandleOf(data, size), &script, version);
    if (size < 74) Check(r == kScriptChunkFormatError);
    if (r != 0) {
        Check(script == nullptr);
        return;
    }
    if (script == nullptr) return;
    VerifyResult verdict{};
    if (!VerifyCompiledScript(script, nameCount, &verdict) || (ScriptOf(script)->flags & kScriptKeepsText) != 0) {
        DiscardCompiledScript(ctx, script);
        return;
    }
    CheckRoundTrip(ctx, script, nameCount);
    ScriptOf(script)->flags &= ~uint32_t{kScriptTemporary};
    Check(InstallCompiledScript(ctx, script) >= 0);
    RunAll(ctx, script);
}

std::string TempFile() {
    static std::string path = "/tmp/script_chunks_fuzz_" + std::to_string(getpid()) + ".dir";
    return path;
}

void WholeLoad(ExecContext *ctx, const uint8_t *data, size_t size, int32_t version) {
    std::vector<std::vector<uint8_t>> parts(1);
    for (size_t i = 0; i < size; ++i) {
        if (i + 1 < size && data[i] == 0xFF && data[i + 1] == 0xFE) {
            if (parts.size() == 12) break;
            parts.emplace_back();
            ++i;
            continue;
        }
        parts.back().push_back(data[i]);
    }
    std::string path = TempFile();
    unlink(path.c_str());
    FileSpec spec;
    Check(KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str()));
    ChunkFile *f = ChunkFileOpen(nullptr, kFormTQ93, 0);
    Check(f != nullptr);
    Check(ChunkFileAttach(f, &spec, 0, 1) == 0);
    for (size_t k = 0; k < parts.size(); ++k) {
        uint32_t tag = k == 0 ? kTagPctx : k == 1 ? kTagPnam : kTagPscr;
        int32_t id = NewMapEntry(f, tag);
        Check(id == static_cast<int32_t>(3 + k));
        KvlHandle h = HandleOf(parts[k].data(), parts[k].size());
        Check(WriteChunkFromHandle(f, id, h) == 0);
        KvlDisposeHandle(h);
    }
    int32_t number = 0;
    ScriptLoadReport report{};
    int32_t r = LoadScriptContext(ctx, f, 7, 3, &number, version, &report);
    if (r == 0) {
        Check(number >= 1);
        ScriptContextEntry *entry = ScriptContextAt(EngineOf(ctx), number - 1);
        Check(entry != nullptr);
        KvlHandle block = entry->block;
        int32_t nameCount = NameTableCount(entry);
        int32_t live = 0, stored = 0;
        for (uint32_t i = 0; i < GrowArrayCount(block); ++i) {
            auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, static_cast<int32_t>(i)));
            if (e->script == nullptr) continue;
            ++live;
            // Temporary scripts are never stored.
            if ((ScriptOf(e->script)->flags & kScriptTemporary) == 0) ++stored;
            Check(ScriptOf(e->script)->scriptNumber == static_cast<int32_t>(i));
            CheckRoundTrip(ctx, e->script, nameCount);
        }
        Check(live == report.loaded);
        Check(BlockHeader(block)->liveScripts == live);
        SetCurrentContextSlot(ctx, number - 1);
        for (uint32_t i = 0; i < GrowArrayCount(block); ++i) {
            auto *e = static_cast<ContextScriptEntry *>(GrowArrayAt(block, static_cast<int32_t>(i)));
            if (e->script != nullptr) RunAll(ctx, e->script);
        }
        // Saving everything back must work and load again to the same scripts.
        int32_t alloc = AllocScriptContextChunks(ctx, number, f, 0);
        if (alloc != 0) std::fprintf(stderr, "alloc %d\n", alloc);
        Check(alloc == 0);
        int32_t pctx = NewMapEntry(f, kTagPctx);
        Check(pctx >= 0);
        Check(SaveScriptContext(ctx, number, f, pctx, 0) == 0);
        // Once the changes are cleared, mode 1 writes nothing (unless the
        // block asks to be saved with the movie).
        ClearScriptContextChanged(ctx, number, 0, 0);
        if ((BlockHeader(ScriptContextAt(EngineOf(ctx), number - 1)->block)->flags & kBlockSaveNeeded) == 0) {
            KvlHandle before = ReadChunk(f, pctx);
            Check(SaveScriptContext(ctx, number, f, pctx, 1) == 0);
            KvlHandle after = ReadChunk(f, pctx);
            Check(KvlGetHandleSize(before) == KvlGetHandleSize(after));
            Check(std::memcmp(KvlHandleData(before), KvlHandleData(after), KvlGetHandleSize(before)) == 0);
            KvlDisposeHandle(before);
            KvlDisposeHandle(after);
        }
        int32_t again = 0;
        ScriptLoadReport second{};
        int32_t reload = LoadScriptContext(ctx, f, 7, pctx, &again, 2100, &second);
        if (reload != 0 || second.loaded != stored)
            std::fprintf(stderr, "reload %d loaded %d stored %d refused %d empty %d %s\n", reload, second.loaded,
                         stored, second.refused, second.empty, second.message);
        Check(reload == 0);
        Check(second.loaded == stored);
        Check(second.refused == 0);
    }
    ChunkFileDetach(f);
    ChunkFileClose(f);
    unlink(path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    InstallChunkComponentHooks(); // the containers open their files as a player's start-up lets them
    if (!InternBuiltinNames()) return 0;
    for (const char *name : kNames) InternCName(name);
    {
        FuzzEngine engine(kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]), 200);
        ExecContext *ctx = engine.ctx;
        int32_t version = kVersions[data[0] & 3];
        if ((data[0] & 4) == 0) {
            for (const char *name : kNames) InternNameInContext(ctx, InternCName(name), 0);
            OneChunk(ctx, data + 1, size - 1, version);
        } else {
            WholeLoad(ctx, data + 1, size - 1, version);
        }
        engine.Finish();
    }
    return 0;
}
