// Watching scripts run: the trace (every line reached printed to the message
// window under headers naming the movie, frame, script and handler when they
// change, every variable store printed with its value) and the debugger of
// an authoring host (told of every line, breakpoints, the call chain frame
// by frame with each frame's handler, source line and variables). Both ride
// on the interpreter's line hook and its stepping state; with both off the
// interpreter runs exactly as it does without this unit.
//
// Breakpoints replace the first code byte of a line with opcode 0x20; the
// replaced byte is kept here, in the engine, and never taken from the host.
// They take effect on the byte paths, which every run takes while the
// debugger or the trace is on.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// ---- Tracing ---------------------------------------------------------------------------
void SetTraceEnabled(ExecContext *context, int32_t on);
int32_t IsTraceEnabled(ExecContext *context);
// The `trace` property: the switch for every context of the engine.
void SetTraceForAllContexts(ExecContext *context, int32_t on);
// The line hook of both the trace and the debugger.
int32_t TraceCallChain(ExecContext *context, int32_t state, KvlHandle script, int32_t handler, int32_t line);
void InstallTracingStores(ExecContext *context);
void InstallPlainStores(ExecContext *context);

// ---- Debugging -------------------------------------------------------------------------
void SetScriptDebugging(ExecContext *context, int32_t on);
int32_t IsDebuggerLineHookOn(ExecContext *context);
int32_t CountFrames(ExecContext *context);
// name: a 256-byte length-prefixed buffer. Nothing is written for a missing frame.
void GetFrameHandlerName(ExecContext *context, int32_t n, uint8_t *name, int32_t *variableCount);
// name and valueText: 256-byte length-prefixed buffers; *textHandle (when
// given) receives the value's whole text, the caller's to dispose.
void GetFrameVariable(ExecContext *context, int32_t n, int32_t i, uint8_t *name, uint8_t *valueText,
                      KvlHandle *textHandle);
void GetFrameSourceLine(ExecContext *context, int32_t n, KvlHandle *script, int32_t *line, int32_t *lineEnd);
void HandlerNameAtLine(ExecContext *context, KvlHandle script, int32_t line, uint8_t *name, int32_t *lineOffset);
int32_t NextLineStart(KvlHandle script, int32_t line);
// Sets (set 1: *saved gets the replaced byte, -1 when the line has no code)
// or clears (set 0: the byte in *saved goes back, when it is 0 or more) a breakpoint.
void SetLineFirstByte(ExecContext *context, KvlHandle script, int32_t set, int32_t line, int32_t *saved);
// The bytes kept for a script's breakpoints go with the script.
void ForgetScriptBreakpoints(ExecContext *context, KvlHandle script);
void ReleaseBreakpoints(ScriptEngineState *state);

// ---- Source lines ----------------------------------------------------------------------
int32_t SourceLineOfFrame(const CallFrame *registers, int32_t adjust);
int32_t LineToCodePosition(KvlHandle script, int32_t line, int32_t *beyond);
// The registers of frame n (0 the running activation), or null.
const CallFrame *FrameRegisters(ExecContext *context, int32_t n, CallFrame *out);
int32_t FrameVariableCount(ExecContext *context, const CallFrame *registers);
// The text of a source line of a script (at most 260 characters) and the
// offset in the source where it ends; 0 when the script's source is unknown.
int32_t GetHandlerSourceLine(ExecContext *context, KvlHandle script, int32_t line, uint8_t *text, int32_t *lineEnd);

// Opcode 0x20 and the tracing stores, installed into the handler table.
void DebugStepOpcode(ExecContext *context, uint32_t operand);
void InstallDebugOpcodes(OpcodeFn *table);
