// Scripts that write the score: beginRecording .. endRecording with
// updateFrame, insertFrame, duplicateFrame, deleteFrame and clearFrame in
// between, and the frame's own channels (the frameTempo, framePalette,
// frameScript, frameTransition, frameSound1 and frameSound2), which can be
// set only while a recording is open.
//
// The recording is the movie's own score buffer's: each command works on
// the frame the playhead is on, and updateFrame moves the playhead on to
// the next frame as it records, so a script that records several frames
// sees each one become current in turn.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

int32_t IsScriptRecordingScore(ExecContext *context);
// Each answers 1 when it did its work, 0 when no recording is open (or, for
// begin, when none could be opened); none of them raises an error.
int32_t BeginScoreRecording(ExecContext *context);
int32_t UpdateRecordedFrame(ExecContext *context);
int32_t DuplicateRecordedFrame(ExecContext *context);
int32_t InsertRecordedFrame(ExecContext *context);
int32_t DeleteRecordedFrame(ExecContext *context);
int32_t ClearRecordedFrame(ExecContext *context);
// Records what is still changed, commits the recording into the score,
// releases the puppets, ends the behaviours of the movie and marks its
// score changed.
int32_t EndScoreRecording(ExecContext *context);
// A recording a `go` to another movie leaves behind: dropped, the score as
// it was when it began.
void CancelScoreRecording(ExecContext *context);

// The frame-channel properties by name: 0 when the symbol is none of them;
// otherwise 1, the value got or set (a set outside a recording raises 57
// "Cannot set this property" with the symbol, a set of a value that is no
// integer raises 7).
int32_t FrameChannelProperty(ExecContext *context, int32_t isSet, SymbolId property, ScriptValue *value);

// What the engine core's export asks to end a recording: 1 while the
// stage's recording runs; the end commits the recorded frames and ends it.
int32_t StageRecordingInProgress(StageContext *stage);
void EndStageRecording(StageContext *stage);

// Registers the recording commands with the engine's built-ins.
int32_t RegisterScoreRecordingCommands(ScriptEngineState *state);
