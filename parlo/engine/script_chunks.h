// Compiled scripts in a movie or cast file: one context chunk ('Pctx' or
// 'PctX') listing the scripts, one name chunk ('Pnam') holding the context's
// name table and one script chunk ('Pscr') per script. Every stored field is
// big-endian and read or written one at a time through bounds-checked
// helpers; nothing stored is trusted. Files written before version 1280, and
// up to 2048, have older layouts and older bytecode that loading rewrites.
//
// Loading verifies each script with the interpreter's bytecode verifier
// before it can run; a script the verifier refuses is dropped from the
// context and its chunk deleted from the file, and the load counts it.
//
// Character sets: names and string literals are kept in the platform's set.
// This platform and the movies it plays share one set, so the conversion on
// loading and saving is the identity.
#pragma once

#include <cstdint>

#include "chunkfile/container.h"
#include "parlo/engine/compiled_script.h"

enum : uint32_t {
    kTagPctx = FourCC('P', 'c', 't', 'x'),
    kTagPctX = FourCC('P', 'c', 't', 'X'),
    kTagPnam = FourCC('P', 'n', 'a', 'm'),
    kTagPscr = FourCC('P', 's', 'c', 'r'),
};

enum : int32_t {
    kScriptChunkFormatError = -126, // a script chunk too short to hold its header
    kPctxHeaderSize = 96,
    kPctxOldHeaderSize = 82, // before version 1280
    kPctxEntrySize = 12,
    kPnamHeaderSize = 20,
    kPscrHeaderSize = 92,
    kPscrMinimumSize = 74,
    kHandlerRecordSize = 46,
    kOldHandlerRecordSize = 42, // version 2048 and older
};

// Entry flag of a context block entry: the script changed since it was saved.
enum : uint32_t { kEntryScriptChanged = 0x4 };

// What a load dropped. Filled by LoadCastScripts when given.
struct ScriptLoadReport {
    int32_t loaded;             // scripts that joined the context
    int32_t empty;              // dropped: decoded empty or marked as keeping text
    int32_t shared;             // entries naming a chunk an earlier entry names: left free
    int32_t refused;            // dropped: the bytecode verifier refused them
    int32_t firstRefusedNumber; // entry of the first refused script, -1 none
    char message[96];           // the verifier's reason for the first refusal
};

// ---- Decoders: each takes over and disposes the chunk's handle -----------------
// A new context block (a GrowArray of ContextScriptEntry with the script words
// cleared) sized for the stored entries. 0 or a chunk result code.
int32_t ReadContextChunk(KvlHandle chunk, KvlHandle *outBlock, int32_t fileVersion);
// The name data: a handle of names each stored as a length byte and its
// characters, in name-index order, and their count. A chunk shorter than 22
// bytes gives no names (null, 0). 0 or a chunk result code.
int32_t ReadNamesChunk(KvlHandle chunk, KvlHandle *outNames, int32_t *outCount);
// A new CompiledScript block (not verified, in no context, count 0), or null
// with 0 when the chunk holds an empty script. 0, -126 for a chunk shorter
// than 74 bytes, a chunk result code for fields outside the chunk, or the
// handle layer's memory error.
int32_t ReadScriptChunk(ExecContext *context, KvlHandle chunk, KvlHandle *outScript, int32_t fileVersion);
// Rewrites the bytecode of a handler from a file of version 2048 or older in
// place and gives its maximum stack depth. 1, or 0 when an operand runs past
// the code (the instructions before it are rewritten).
int32_t RewriteOldHandlerCode(uint8_t *code, int32_t length, int32_t *maxDepth, int32_t fileVersion);
// The stack effect of an opcode byte as read from a file of version 2048 or
// older; *popCount is the count remembered from the last count push.
int32_t OldStackEffect(uint8_t opcode, uint32_t operand, int32_t *popCount);

// ---- Encoders ----------------------------------------------------------------------
int32_t WriteContextChunk(KvlHandle block, KvlHandle *out);
int32_t WriteNamesChunk(KvlHandle names, int32_t count, KvlHandle *out);
int32_t WriteScriptChunk(ExecContext *context, KvlHandle script, KvlHandle *out);
// The names of a script context as WriteNamesChunk takes them.
int32_t ContextNames(ExecContext *context, int32_t contextIndex, KvlHandle *outNames, int32_t *outCount);

// ---- Contexts and files --------------------------------------------------------------
// Loads the scripts of a cast library from its file into a new script
// context; *outIndex is its index (-1 when none could be made). 0 or an error
// code; the report, when given, counts what was dropped.
int32_t LoadCastScripts(ExecContext *context, ChunkFile *file, int32_t castLibId, int32_t pctxId, int32_t *outIndex,
                        int32_t fileVersion, ScriptLoadReport *report = nullptr);
// LoadCastScripts with a 1-based context number, then the decimal-point and
// line-continuation characters of the running context for the file version.
int32_t LoadScriptContext(ExecContext *context, ChunkFile *file, int32_t castLibId, int32_t pctxId, int32_t *outNumber,
                          int32_t fileVersion, ScriptLoadReport *report = nullptr);
// Mode 1 writes only what changed; any other mode writes everything.
int32_t SaveScriptContext(ExecContext *context, int32_t number, ChunkFile *file, int32_t pctxId, int32_t mode);
int32_t AllocScriptContextChunks(ExecContext *context, int32_t number, ChunkFile *file, int32_t mode);
void ClearScriptContextChanged(ExecContext *context, int32_t number, int32_t mode, int32_t clearIds);

// The word at byte 20 of the context chunk, kept in the block as read.
int32_t ContextBlockCarriedWord(KvlHandle block);
void SetContextBlockCarriedWord(KvlHandle block, int32_t word);
