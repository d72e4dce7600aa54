// The bytecode interpreter loop: its two dispatchers (a fast inline switch
// and the 256-slot table of opcode handler functions, which must give the
// same results), the interpreter states and entry modes, and the guarded run
// that hosts use. Calls to compiled handlers never recurse natively: a call
// leaves a pending call and the loop enters it.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"

// Entry modes of RunBytecode besides the start modes 0 and 4.
enum : int32_t { kEnterPending = 2, kEnterResume = 7 };

// 1, or 0 when the run ended in the passed state.
int32_t RunBytecode(ExecContext *context, int32_t mode, KvlHandle script, int32_t handler);
int32_t RunHandlerGuarded(ExecContext *context, int32_t mode, KvlHandle script, int32_t handler, int32_t *finalState);

void FillOpcodeHandlerTable(ScriptEngineState *state);
void StepOneOpcode(ExecContext *context);
void CallOpcodeHandler(ExecContext *context, uint8_t opcode);
void RerunPendingOpcode(ExecContext *context);
void OpUndefined(ExecContext *context, uint32_t operand);

// Test and tool control: 1 makes every run step through the handler table
// instead of the fast dispatcher (the results must not differ); 0 goes back
// to the default path.
void SetTableDispatchOnly(int32_t on);
// The three paths, which must give the same results: the translated form of
// each handler (the default; setting SNV_PARLO_BYTE_LOOP=1 in the environment
// makes the byte loop the default), the byte loop over the stored bytecode,
// and the handler table one opcode at a time. Trace, step and line-hook runs
// always take the byte paths.
enum : int32_t { kPathTranslated = 0, kPathTable = 1, kPathBytes = 2 };
void SetExecutionPath(int32_t path);
int32_t ExecutionPath();

// The source line of the running activation's code position (1-based), -1
// when unknown. `before` 1 takes the instruction just executed.
int32_t CurrentSourceLine(ExecContext *context, int32_t before);
