// The debugger exports: forwarders from a movie's stage context to the
// tracing and debugging operations of its execution context. Each checks
// what a host can get wrong (a null stage context, a script the engine does
// not hold, missing out pointers) and answers 0 instead.
#include "core/base/engine.h"
#include "core/stage_scripts.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/trace_debug.h"

// Fails with -1, unlike the other exports, whose failure answer is 0.
extern "C" int32_t ApiNextLineStart(StageContext *stage, SnvHandle script, int32_t line) {
    ExecContext *context = StageExec(stage);
    if (!KnownScript(context, script)) return -1;
    return NextLineStart(script, line);
}

extern "C" int32_t ApiSetLineFirstByte(StageContext *stage, SnvHandle script, int32_t set, int32_t line,
                                       int32_t *saved) {
    ExecContext *context = StageExec(stage);
    // The context has no null test of its own here; KnownScript is given both context and script
    // and must accept the pair before anything is changed.
    if (saved == nullptr || !KnownScript(context, script)) return 0;
    SetLineFirstByte(context, script, set, line, saved);
    return 1;
}

// A 1 says that the request was passed on. It does not tell whether a handler was found at that
// line.
extern "C" int32_t ApiHandlerNameAtLine(StageContext *stage, SnvHandle script, int32_t line, uint8_t *name,
                                        int32_t *lineOffset) {
    ExecContext *context = StageExec(stage);
    if (name == nullptr || !KnownScript(context, script)) return 0;
    HandlerNameAtLine(context, script, line, name, lineOffset);
    return 1;
}

// Needs an execution context and a name buffer. The frame number goes on unchanged, so an answer
// of 1 does not confirm that such a frame exists.
extern "C" int32_t ApiGetFrameHandlerName(StageContext *stage, int32_t frame, uint8_t *name, int32_t *variableCount) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr || name == nullptr) return 0;
    GetFrameHandlerName(context, frame, name, variableCount);
    return 1;
}

extern "C" int32_t ApiGetFrameVariable(StageContext *stage, int32_t frame, int32_t index, uint8_t *name,
                                       uint8_t *valueText, SnvHandle *text) {
    ExecContext *context = StageExec(stage);
    // Both text buffers are required before the lookup starts. On a 0 answer none of the out
    // parameters has been written.
    if (context == nullptr || name == nullptr || valueText == nullptr) return 0;
    GetFrameVariable(context, frame, index, name, valueText, text);
    return 1;
}

extern "C" int32_t ApiCountFrames(StageContext *stage, int32_t *count) {
    ExecContext *context = StageExec(stage);
    // Written only on success, so a caller must test the answer before reading the count.
    if (context == nullptr || count == nullptr) return 0;
    *count = CountFrames(context);
    return 1;
}

extern "C" int32_t ApiSetScriptDebugging(StageContext *stage, int32_t on) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr) return 0;
    // Any non-zero value is reduced to 1, so a host passing 5 or -1 switches debugging on just as
    // 1 does.
    SetScriptDebugging(context, on != 0 ? 1 : 0);
    return 1;
}

// The answer depends on the execution context alone: 0 when there is none, otherwise 1 once the
// lookup has run. The position itself comes back through the out pointers.
extern "C" int32_t ApiGetFrameSourceLine(StageContext *stage, int32_t frame, SnvHandle *script, int32_t *line,
                                         int32_t *lineEnd) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr) return 0;
    GetFrameSourceLine(context, frame, script, line, lineEnd);
    return 1;
}
