// Chunk expressions at run time: narrowing a text to char, word, item and
// line ranges, counting chunks, reading a chunk, putting text into, before
// or after a chunk of a container and deleting one, and the opcode bodies
// that do this (reading 0x17, put 0x59/0x5A/0x68/0x69, delete 0x5B/0x6A,
// container push 0x6D and the class-0 and class-1 `the` properties of
// 0x5C/0x5D).
//
// Field containers and the field text and hilite opcodes reach field
// members through the player side's hooks (FieldScriptHooks); without them
// they raise the runtime error for a missing cast member. The sprite
// relation opcodes need the stage and raise it too.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/engine/engine_state.h"

// Levels of a chunk range, innermost first, in the order the compiler pushes them.
enum : int32_t { kChunkChar = 0, kChunkWord = 1, kChunkItem = 2, kChunkLine = 3 };

// Kinds of CountChunks.
enum : int32_t { kCountChars = 1, kCountWords = 2, kCountItems = 3, kCountLines = 4 };

// A char-level first at or below this (down to kChunkLastMarker - 3) asks
// for the last char, word, item or line of the text.
constexpr int32_t kChunkLastMarker = -30000;

struct ChunkLevel {
    int32_t first; // 0: the level is not given
    int32_t last;
    int32_t found; // filled by narrowing: the chunk number the narrowing reached
};
struct ChunkRanges {
    ChunkLevel level[4]; // char, word, item, line
};

// Put modes in the high nibble of the put opcodes' operand; the low nibble
// is the container kind (variable kinds 0 to 5, 6 a field).
enum : int32_t { kPutInto = 0x10, kPutAfter = 0x20, kPutBefore = 0x30, kContainerField = 6 };

// Pops the eight range values below the accumulator (each turned into an
// integer). 1, or 0 with the conversion's runtime error and the stack unchanged.
int32_t PopChunkRanges(ExecContext *context, ChunkRanges *out);

// Narrows [*start, *end) of text to the chunk. outerStart/outerEnd receive the
// range as it was before the innermost given level narrowed it (either may be null).
void NarrowChunkRange(ExecContext *context, ChunkRanges *ranges, int32_t *start, int32_t *end, const uint8_t *text,
                      int32_t *outerStart, int32_t *outerEnd);
int32_t CountChunks(ExecContext *context, int32_t kind, const uint8_t *text, int32_t length);

// The chunk of a string value as a new string (*out); 1, or 0 with error 3.
int32_t CopyChunkText(ExecContext *context, ChunkRanges *ranges, ScriptValue *string, ScriptValue *out);

// modeKind as in the put opcodes; ranges null for a put without a chunk.
// The value is handed over. 1 on success, 0 with a runtime error.
int32_t PutIntoChunk(ExecContext *context, int32_t modeKind, ChunkRanges *ranges, int32_t index, ScriptValue value);
int32_t DeleteChunk(ExecContext *context, int32_t kind, ChunkRanges *ranges, int32_t index);
// The same on a value slot of the caller's (a field's text taken out).
int32_t PutIntoSlot(ExecContext *context, int32_t mode, ChunkRanges *ranges, ScriptValue *slot, ScriptValue value);
// `put ... after` or `before` a text that only the slot holds, with a text,
// done where the slot's text is: building a text piece by piece stays
// linear. 1 when done (the value released); 0 leaves both as they were, for
// the general put.
int32_t PutTextInPlace(ExecContext *context, int32_t mode, ScriptValue *slot, ScriptValue value);
int32_t DeleteInSlot(ExecContext *context, ChunkRanges *ranges, ScriptValue *slot);

// The slot of variable container (kind 0 to 5, index) of the running
// handler; null when there is none. With create, a missing variable is made
// (or the runtime error for an undefined one raised and null answered).
ScriptValue *VariableContainerSlot(ExecContext *context, int32_t kind, int32_t index, int create);

// Field and button members of the running movie, as the player side gives
// them: `member` is a member number or name, `castLib` a cast-library number
// (0: the movie's casts in turn). Each answers 0 when it raised an error.
struct FieldScriptHooks {
    // The text as a new string value (*out).
    int (*fieldText)(ExecContext *context, const ScriptValue *member, int32_t castLib, ScriptValue *out);
    // Replaces the text, which is shown from the next frame on.
    int (*setFieldText)(ExecContext *context, const ScriptValue *member, int32_t castLib, const uint8_t *text,
                        size_t length);
    // Selects bytes start..end of the field on the stage.
    int (*hiliteField)(ExecContext *context, const ScriptValue *member, int32_t castLib, int32_t start, int32_t end);
};
void SetFieldScriptHooks(const FieldScriptHooks *hooks); // copied; null removes them

// Installs the opcode bodies of this unit in the engine's handler table.
void InstallChunkOpcodes(OpcodeFn *table);

// The field hooks in force (never null; their entries may be).
const FieldScriptHooks *CurrentFieldScriptHooks();
