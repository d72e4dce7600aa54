// Hands arbitrary text to the scripting operations a host runs on a context:
// evaluating a property-list text and a message-window text, assigning an
// expression to a global by name, compiling a script text of any kind, and
// applying a behaviour initializer to a variable table. Nothing may crash,
// hang, leak or leave the interpreter unbalanced, and every answer must be
// one the operation can give. Error texts are not looked at.
//
// Input: byte 0 gives the script kind (bits 0-2) and the keep-text bit (bit
// 3) for the compile, and the script context it names (bits 4-5: 1, 1, 0 or
// one that does not exist); the rest is the text, LF standing for the CR
// line end. The assignment takes the first line as the name and the rest as
// the expression.
#include <cstdint>
#include <cstring>
#include <vector>

#include "parlo/engine/builtins.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/id_hash.h"
#include "parlo/values/symbols.h"

#include "fuzz_support.h"

namespace {

const BuiltinSpec kBuiltins[] = {{"return", reinterpret_cast<void *>(&FuzzReturn), 0, "*"}};

KvlHandle HandleOf(const uint8_t *bytes, size_t n) {
    KvlHandle h = KvlNewHandle(n);
    Check(h != nullptr);
    if (n > 0) std::memcpy(KvlHandleData(h), bytes, n);
    return h;
}

// After every operation the interpreter is back at rest.
void Settle(ExecContext *ctx) {
    Check(ctx->values.stackTop == 0);
    Check(ctx->depth == 0);
    ctx->values.errorNumber = 0;
    ctx->values.state = 0;
    g_polls = 0;
}

void Inspect(ExecContext *ctx, KvlHandle script) {
    int32_t count = GetScriptHandlerCount(ctx, script);
    Check(count >= 0);
    for (int32_t i = 0; i < count && i < 8; ++i) {
        uint8_t name[256];
        std::memset(name, 0, sizeof name);
        int32_t start = -1, first = -1;
        GetScriptHandlerInfo(ctx, script, i, name, &start, &first);
        KvlHandle found = nullptr;
        int32_t handler = -1, line = -1;
        if (name[0] != 0 && FindHandlerByName(ctx, 1, name, &found, &handler, &line) == 1) Check(found != nullptr);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 8192) return 0;
    if (!InternBuiltinNames()) return 0;
    {
        FuzzEngine engine(kBuiltins, static_cast<int32_t>(sizeof kBuiltins / sizeof kBuiltins[0]), 2000);
        Check(RegisterLanguageBuiltins(&engine.state) == 1);
        engine.state.hooks.reportError = [](ExecContext *, int32_t, int32_t) {};
        engine.state.hooks.showErrorAlert = [](ExecContext *, KvlHandle, int32_t, const uint8_t *, const uint8_t *) {
            return 1;
        };
        ExecContext *ctx = engine.ctx;
        std::vector<uint8_t> text(data + 1, data + size);
        for (uint8_t &b : text)
            if (b == '\n') b = '\r';
        KvlHandle whole = HandleOf(text.data(), text.size());

        KvlHandle list = EvaluateText(ctx, whole);
        if (list != nullptr) {
            KvlHandle shown = ObjectToStringHandle(ctx, list);
            KvlDisposeHandle(shown);
            ReleaseObjectHandle(ctx, list);
        }
        Settle(ctx);

        KvlHandle shown = nullptr;
        int32_t r = EvaluateMessageText(ctx, whole, &shown);
        Check(r == 0 || r == 1);
        Check(r == 1 || shown == nullptr);
        KvlDisposeHandle(shown);
        Settle(ctx);

        // A global for the assignment to find.
        ScriptValue *slot = GlobalSlot(ctx, InternCName("gFuzz"), 1);
        Check(slot != nullptr);
        size_t cut = 0;
        while (cut < text.size() && text[cut] != '\r') ++cut;
        KvlHandle name = HandleOf(text.data(), cut);
        size_t rest = cut < text.size() ? cut + 1 : cut;
        KvlHandle expression = HandleOf(text.data() + rest, text.size() - rest);
        r = RunAssignmentText(ctx, name, expression);
        Check(r == 0 || r == 1);
        Settle(ctx);
        KvlDisposeHandle(name);
        KvlDisposeHandle(expression);

        const int32_t contexts[4] = {1, 1, 0, 9};
        const int32_t contextNumber = contexts[(data[0] >> 4) & 3];
        const int32_t kindWord = (data[0] & 7) | ((data[0] & 8) << 5);
        KvlHandle script = CompileScriptText(ctx, contextNumber, whole, kindWord, 3);
        Settle(ctx);
        if (script != nullptr) {
            Check(contextNumber == 1);
            Inspect(ctx, script);
            Settle(ctx);
            DisposeCompiledScript(ctx, script);
        }

        KvlHandle table = IdHashNewDefault();
        Check(table != nullptr);
        r = ApplyBehaviorInitializer(ctx, table, whole);
        Check(r == 0 || r == 1);
        Check(KvlGetHandleSize(whole) == text.size());
        Settle(ctx);
        ReleaseVariableTable(ctx, table);

        KvlDisposeHandle(whole);
        engine.Finish();
    }
    return 0;
}
