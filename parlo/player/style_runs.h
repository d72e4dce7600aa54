// Style runs of a member's script text for scripts: the run table (a count
// and 20-byte runs, each the style from its start offset to the next run's)
// in its stored big-endian form and the native copy the operations work on,
// reading the style at a byte offset and applying a font, face, size or
// colour change to a byte range with the runs split at its ends and equal
// neighbours merged. The table comes from a file: every read checks it
// against its block and clamps the run starts to the text they describe.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/engine/engine_state.h"

#include "platform/memory.h"

struct RunStyle {
    uint16_t font;
    uint8_t face; // bold 1, italic 2, underline 4, outline 8, shadow 16, condense 32, extend 64
    int16_t size;
    uint16_t red, green, blue;
};

struct FieldStyleRun {
    int32_t start;
    int16_t height, ascent;
    int16_t font;
    uint8_t face, pad;
    int16_t size;
    uint16_t red, green, blue;
};

enum : int32_t {
    kFieldStyleRunBytes = 20,
    kStyleChangeFont = 1,
    kStyleChangeFace = 2,
    kStyleChangeSize = 4,
    kStyleChangeColor = 8,
};

int32_t StyleRunTableSize(int32_t count);
KvlHandle NewStyleRunTableFromStyle(const RunStyle &style, int16_t height, int16_t ascent); // null: no memory
KvlHandle NewStyleRunTable(void);
// Between the stored and the native form, in place; nothing for no table.
void SwapStyleRunTable(KvlHandle table, int32_t toNative);
// The runs the block really holds (the count word bounded by the size).
int32_t StyleRunCount(KvlHandle table);
bool ReadStyleRun(KvlHandle table, int32_t index, FieldStyleRun *out);
bool WriteStyleRun(KvlHandle table, int32_t index, const FieldStyleRun &run);
// A native table checked for use: its count cut to what the block holds,
// the first run starting at 0 and every start kept within 0..textLength and
// not before the one ahead of it. False for a table with no run.
bool ClampStyleRuns(KvlHandle table, int32_t textLength);

int32_t FindStyleRun(KvlHandle table, int32_t offset); // -1: none
void GetRunStyle(KvlHandle table, int32_t offset, RunStyle *style, int16_t *height, int16_t *ascent);
bool InsertStyleRun(KvlHandle table, int32_t index, int32_t start); // false: the table as it was
void DeleteStyleRun(KvlHandle table, int32_t index);
void ApplyStyleToRun(FieldStyleRun *run, int32_t flags, const RunStyle &style);
// Changes bytes from..to, both included; false when the table could not grow.
bool ApplyStyleChange(KvlHandle table, int32_t from, int32_t to, int32_t flags, const RunStyle &style);

// Member operations, on the engine's member reference.
KvlHandle GetMemberStyleRunsForScript(ExecContext *context, uint32_t member); // native, the caller's
int32_t SetMemberStyleRunsForScript(ExecContext *context, uint32_t member, KvlHandle table);
void GetFieldRunStyle(ExecContext *context, uint32_t member, RunStyle *style, int16_t *height, int16_t *ascent,
                      int32_t offset);
int16_t GetFieldRunSize(ExecContext *context, uint32_t member, int32_t offset);
uint8_t GetFieldRunFace(ExecContext *context, uint32_t member, int32_t offset);
// {red, green, blue high bytes, 1}; unchanged when the run's height is -1.
void GetFieldRunColor(ExecContext *context, uint32_t member, int32_t offset, uint8_t colour[4]);
void ApplyFieldRangeStyle(ExecContext *context, uint32_t member, int32_t flags, const RunStyle &style, int32_t from,
                          int32_t to);
void SetFieldRangeSize(ExecContext *context, uint32_t member, int32_t size, int32_t from, int32_t to);
void SetFieldRangeFace(ExecContext *context, uint32_t member, int32_t face, int32_t from, int32_t to);
// Font numbers are those of the font table of the cast library given (its
// movie-relative number); a font the table lacks reads as the system's
// default font, and a name it lacks is added to it.
void GetFieldRunFontName(ExecContext *context, uint32_t member, char *name, size_t size, int32_t offset,
                         int32_t castLib);
void SetFieldRangeFont(ExecContext *context, uint32_t member, const char *name, int32_t from, int32_t to,
                       int32_t castLib);
// The colour record {index or red, green, blue, RGB flag} made RGB through
// the movie's palette; nothing when it cannot be.
void SetFieldRangeColor(ExecContext *context, uint32_t member, uint8_t colour[4], int32_t from, int32_t to);
