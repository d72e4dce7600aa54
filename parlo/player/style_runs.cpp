/*
 * Keeps the text styles of a field as a table in a memory handle: a 16-bit count, then records of
 * fixed size, each holding from its start offset up to the start of the next. One layer reads,
 * writes, searches, splits and merges these records in native byte order. The member layer above
 * it fetches a table, swaps and clamps it, and for a change edits it, swaps it back and stores it.
 * Whoever gets a table from the member layer must dispose of it. Searching relies on ascending
 * starts, which the clamping on the way in provides.
 */
#include "parlo/player/style_runs.h"

#include <algorithm>
#include <cstring>

#include "cast/field_member.h"
#include "cast/font_maps.h"
#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/player/sprite_props.h"

#include "snvapi.h"

namespace {

constexpr int32_t kMemberPropStyleRuns = 38;
// The largest count the 16-bit word at the front of the table can hold.
constexpr int32_t kMaxRuns = 0xFFFF;

// The pointer is good only until the handle is resized; fetch it again after that.
uint8_t *Bytes(KvlHandle table) { return static_cast<uint8_t *>(KvlHandleData(table)); }

// Copies bytes instead of casting the pointer, because the records begin at byte 2 and their
// 32-bit start is therefore not aligned.
uint16_t Get16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void Put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
int32_t Get32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void Put32(uint8_t *p, int32_t v) { std::memcpy(p, &v, 4); }

uint16_t Swap16(uint16_t v) { return static_cast<uint16_t>(v >> 8 | v << 8); }
uint32_t Swap32(uint32_t v) { return v >> 24 | (v >> 8 & 0xFF00u) | (v << 8 & 0xFF0000u) | v << 24; }

// Changes the count word only. The handle's size is the caller's concern, and a count above
// kMaxRuns would lose its high bits.
void SetCount(KvlHandle table, int32_t count) { Put16(Bytes(table), static_cast<uint16_t>(count)); }

// The member of a reference in the movie of the running script.
CastMember *MemberOf(ExecContext *context, uint32_t ref, SpriteScope *scope) {
    // The scope is filled for the caller, which goes on to use its movie and player.
    if (!SpriteScopeOf(context, scope)) return nullptr;
    CastMember *m = GetMemberByRef(scope->movie->session, ref);
    return m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
}

int32_t ScriptTextLength(CastMember *member) {
    size_t n = 0;
    MemberAttrBytes(member, kAttrText, &n);
    // Offsets in the table are signed 32-bit, so a longer text is cut to their limit.
    return static_cast<int32_t>(std::min<size_t>(n, INT32_MAX));
}

} // namespace

// ---- the table -------------------------------------------------------------------------

int32_t StyleRunTableSize(int32_t count) { return count * kFieldStyleRunBytes + 2; }

// Trusts the stored count only as far as the handle's size bears it out. With 20-byte records a
// 50-byte table has room for (50 - 2) / 20 = 2 runs, so a stored 5 is read as 2.
int32_t StyleRunCount(KvlHandle table) {
    const size_t size = KvlGetHandleSize(table);
    if (table == nullptr || size < 2) return 0;
    const int32_t fits = static_cast<int32_t>(std::min<size_t>((size - 2) / kFieldStyleRunBytes, kMaxRuns));
    return std::min<int32_t>(Get16(Bytes(table)), fits);
}

// Clears the result first, so an index out of range leaves a run of zeros. GetRunStyle counts on
// this when no run is found.
bool ReadStyleRun(KvlHandle table, int32_t index, FieldStyleRun *out) {
    *out = FieldStyleRun{};
    if (index < 0 || index >= StyleRunCount(table)) return false;
    // The byte offsets below are shared with WriteStyleRun and SwapStyleRunTable; a change of
    // layout has to be made in all three.
    const uint8_t *p = Bytes(table) + 2 + index * kFieldStyleRunBytes;
    out->start = Get32(p);
    out->height = static_cast<int16_t>(Get16(p + 4));
    out->ascent = static_cast<int16_t>(Get16(p + 6));
    out->font = static_cast<int16_t>(Get16(p + 8));
    out->face = p[10];
    out->pad = p[11];
    out->size = static_cast<int16_t>(Get16(p + 12));
    out->red = Get16(p + 14);
    out->green = Get16(p + 16);
    out->blue = Get16(p + 18);
    return true;
}

// Writes only over runs the count already covers, so a new run needs the size and the count raised
// first.
bool WriteStyleRun(KvlHandle table, int32_t index, const FieldStyleRun &run) {
    if (index < 0 || index >= StyleRunCount(table)) return false;
    uint8_t *p = Bytes(table) + 2 + index * kFieldStyleRunBytes;
    Put32(p, run.start);
    Put16(p + 4, static_cast<uint16_t>(run.height));
    Put16(p + 6, static_cast<uint16_t>(run.ascent));
    Put16(p + 8, static_cast<uint16_t>(run.font));
    p[10] = run.face;
    p[11] = run.pad;
    Put16(p + 12, static_cast<uint16_t>(run.size));
    Put16(p + 14, run.red);
    Put16(p + 16, run.green);
    Put16(p + 18, run.blue);
    return true;
}

KvlHandle NewStyleRunTableFromStyle(const RunStyle &style, int16_t height, int16_t ascent) {
    KvlHandle table = KvlNewHandle(static_cast<size_t>(StyleRunTableSize(1)));
    if (table == nullptr) return nullptr;
    std::memset(Bytes(table), 0, static_cast<size_t>(StyleRunTableSize(1)));
    // Must come before the write, which refuses index 0 while the count is 0.
    SetCount(table, 1);
    FieldStyleRun run{0,         height,      ascent,    static_cast<int16_t>(style.font), style.face, 0, style.size,
                      style.red, style.green, style.blue};
    WriteStyleRun(table, 0, run);
    return table;
}

KvlHandle NewStyleRunTable(void) { return NewStyleRunTableFromStyle(RunStyle{0, 0, 12, 0, 0, 0}, 14, 10); }

// Swaps in place between native and stored byte order; toNative tells which way, as the table
// itself does not show which form it is in.
void SwapStyleRunTable(KvlHandle table, int32_t toNative) {
    const size_t size = KvlGetHandleSize(table);
    if (table == nullptr || size < 2) return;
    uint8_t *b = Bytes(table);
    // The count is read in the form the table is in before the swap.
    if (toNative) Put16(b, Swap16(Get16(b)));
    // The count must be native at this point: on the way in it was swapped above, on the way out
    // it is swapped below. Two runs read in the wrong order would be 0x0200, or 512.
    const int32_t count = StyleRunCount(table);
    if (!toNative) Put16(b, Swap16(Get16(b)));
    for (int32_t i = 0; i < count; ++i) {
        uint8_t *p = b + 2 + i * kFieldStyleRunBytes;
        Put32(p, static_cast<int32_t>(Swap32(static_cast<uint32_t>(Get32(p)))));
        // Bytes 10 and 11, the face and the pad, are single bytes and stay as they are.
        for (int32_t at : {4, 6, 8, 12, 14, 16, 18}) Put16(p + at, Swap16(Get16(p + at)));
    }
}

// Makes the starts ascending and keeps them within the text: with a length of 10, starts 3, 8, 5,
// 40 become 0, 8, 8, 10. False means the table has no run at all.
bool ClampStyleRuns(KvlHandle table, int32_t textLength) {
    const int32_t count = StyleRunCount(table);
    if (count < 1) return false;
    // Stores the count as limited by the table's size, so the two agree from here on.
    SetCount(table, count);
    int32_t previous = 0;
    for (int32_t i = 0; i < count; ++i) {
        FieldStyleRun run;
        ReadStyleRun(table, i, &run);
        // std::clamp needs a lower bound no greater than the upper; the max keeps that true even
        // for a negative length.
        int32_t start = i == 0 ? 0 : std::clamp(run.start, previous, std::max(textLength, previous));
        if (start != run.start) {
            run.start = start;
            WriteStyleRun(table, i, run);
        }
        previous = start;
    }
    return true;
}

// Answers -1 when the table is empty or its first run starts after the offset. Among runs with
// equal starts the last is found: starts 0, 5, 5, 9 and offset 5 give index 2.
int32_t FindStyleRun(KvlHandle table, int32_t offset) {
    const int32_t count = StyleRunCount(table);
    FieldStyleRun run;
    if (count == 0 || !ReadStyleRun(table, 0, &run) || run.start > offset) return -1;
    // Binary search for the last run whose start is at most offset.
    int32_t low = 0, high = count - 1;
    while (low < high) {
        // Rounds up so that low always advances. With low 2 and high 3 rounding down would give 2
        // again and the loop would not end.
        const int32_t mid = low + (high - low + 1) / 2;
        ReadStyleRun(table, mid, &run);
        if (run.start <= offset) low = mid;
        else high = mid - 1;
    }
    return low;
}

void GetRunStyle(KvlHandle table, int32_t offset, RunStyle *style, int16_t *height, int16_t *ascent) {
    FieldStyleRun run{};
    // An offset before every run looks up index -1, which reads as zeros. Each of the three
    // outputs may be null.
    ReadStyleRun(table, FindStyleRun(table, offset), &run);
    if (style != nullptr)
        *style = RunStyle{static_cast<uint16_t>(run.font), run.face, run.size, run.red, run.green, run.blue};
    if (height != nullptr) *height = run.height;
    if (ascent != nullptr) *ascent = run.ascent;
}

// Splits run index: the new run after it is a copy with its own start, so starts 0, 10 with a
// split of run 0 at 4 become 0, 4, 10. The start is not checked against its neighbours; the caller
// has to keep the order.
bool InsertStyleRun(KvlHandle table, int32_t index, int32_t start) {
    const int32_t count = StyleRunCount(table);
    if (index < 0 || index >= count || count >= kMaxRuns) return false;
    if (!KvlSetHandleSize(table, static_cast<size_t>(StyleRunTableSize(count + 1)))) return false;
    // Fetched after the resize, since growing the handle may move its data.
    uint8_t *b = Bytes(table);
    const int32_t from = 2 + (index + 1) * kFieldStyleRunBytes;
    std::memmove(b + from + kFieldStyleRunBytes, b + from,
                 static_cast<size_t>((count - index - 1) * kFieldStyleRunBytes));
    SetCount(table, count + 1);
    FieldStyleRun run;
    ReadStyleRun(table, index, &run);
    run.start = start;
    WriteStyleRun(table, index + 1, run);
    return true;
}

// Removes the run after index, not the run at index, which thereby extends over the removed one's
// text. For the last run it does nothing.
void DeleteStyleRun(KvlHandle table, int32_t index) {
    const int32_t count = StyleRunCount(table);
    if (index < 0 || index + 1 >= count) return;
    uint8_t *b = Bytes(table);
    const int32_t at = 2 + (index + 1) * kFieldStyleRunBytes;
    std::memmove(b + at, b + at + kFieldStyleRunBytes, static_cast<size_t>((count - index - 2) * kFieldStyleRunBytes));
    // The count drops before the handle shrinks, so the table reads correctly even if its size
    // stays as it was.
    SetCount(table, count - 1);
    KvlSetHandleSize(table, static_cast<size_t>(StyleRunTableSize(count - 1)));
}

void ApplyStyleToRun(FieldStyleRun *run, int32_t flags, const RunStyle &style) {
    if (flags & kStyleChangeSize) run->size = style.size;
    if (flags & kStyleChangeFont) run->font = static_cast<int16_t>(style.font);
    // A face of 0 clears all styles, while any other value adds its bits to those there: 1 with a
    // change of 2 becomes 3.
    if (flags & kStyleChangeFace) run->face = style.face == 0 ? 0 : static_cast<uint8_t>(run->face | style.face);
    if (flags & kStyleChangeColor) {
        run->red = style.red;
        run->green = style.green;
        run->blue = style.blue;
    }
}

// Styles the characters from..to, both included. One run at 0 with 3 to 6 is split at 3 and again
// at 7, giving starts 0, 3, 7, and only the middle run is changed.
bool ApplyStyleChange(KvlHandle table, int32_t from, int32_t to, int32_t flags, const RunStyle &style) {
    int32_t i = FindStyleRun(table, from);
    if (i < 0) return false;
    FieldStyleRun run;
    ReadStyleRun(table, i, &run);
    if (run.start < from) {
        if (!InsertStyleRun(table, i, from)) return false;
        // The split left the part before from in run i, so the range begins with the next one.
        ++i;
    }
    const int32_t j = FindStyleRun(table, to);
    FieldStyleRun next;
    // No split is needed when a run already starts right after the range. When j is the last run
    // the read fails and the split is made.
    if (!(ReadStyleRun(table, j + 1, &next) && next.start == to + 1)) {
        // A failure here leaves the first split in the table; ApplyFieldRangeStyle then does not
        // store it.
        if (!InsertStyleRun(table, j, to + 1)) return false;
    }
    for (int32_t k = i; k <= j; ++k) {
        ReadStyleRun(table, k, &run);
        ApplyStyleToRun(&run, flags, style);
        WriteStyleRun(table, k, run);
    }
    // A run equal to its successor in every byte, start included, absorbs it.
    int32_t k = std::max(i - 1, 0), end = std::min(j + 1, StyleRunCount(table) - 1);
    while (k < end) {
        const uint8_t *a = Bytes(table) + 2 + k * kFieldStyleRunBytes;
        if (std::memcmp(a, a + kFieldStyleRunBytes, kFieldStyleRunBytes) == 0) {
            DeleteStyleRun(table, k);
            // k stays where it is, so the run is compared with its new successor next.
            --end;
        } else {
            ++k;
        }
    }
    return true;
}

// ---- member operations ------------------------------------------------------------------

KvlHandle GetMemberStyleRunsForScript(ExecContext *context, uint32_t ref) {
    // Gives a table in native order that the caller must dispose of, or null when none could be
    // made. A missing member, a failed property or a table without runs all lead to the default
    // table.
    SpriteScope s;
    CastMember *m = MemberOf(context, ref, &s);
    if (m == nullptr) return NewStyleRunTable();
    SnvMemberValue value{};
    KvlHandle table = nullptr;
    if (GetMemberProp(s.movie, s.player, ref, kMemberPropStyleRuns, &value))
        table = reinterpret_cast<KvlHandle>(value.word[0]);
    if (table != nullptr) {
        SwapStyleRunTable(table, 1);
        // Has to follow the swap, because it compares starts as native numbers.
        if (ClampStyleRuns(table, ScriptTextLength(m))) return table;
        KvlDisposeHandle(table);
    }
    return NewStyleRunTable();
}

int32_t SetMemberStyleRunsForScript(ExecContext *context, uint32_t ref, KvlHandle table) {
    SpriteScope s;
    if (MemberOf(context, ref, &s) == nullptr) return 0;
    // Swaps the caller's own table, so after this call it can only be disposed of, not read or
    // edited further.
    SwapStyleRunTable(table, 0);
    SnvMemberValue value{};
    value.word[0] = reinterpret_cast<SnvWord>(table);
    return SetMemberProp(s.movie, s.player, ref, kMemberPropStyleRuns, &value);
}

void GetFieldRunStyle(ExecContext *context, uint32_t ref, RunStyle *style, int16_t *height, int16_t *ascent,
                      int32_t offset) {
    KvlHandle table = GetMemberStyleRunsForScript(context, ref);
    // Without a table everything is set to zero. The three outputs must not be null on this path,
    // though GetRunStyle would accept that.
    if (table == nullptr) {
        *style = RunStyle{};
        *height = *ascent = 0;
        return;
    }
    GetRunStyle(table, offset, style, height, ascent);
    KvlDisposeHandle(table);
}

int16_t GetFieldRunSize(ExecContext *context, uint32_t ref, int32_t offset) {
    RunStyle style;
    int16_t height, ascent;
    GetFieldRunStyle(context, ref, &style, &height, &ascent, offset);
    return style.size;
}

uint8_t GetFieldRunFace(ExecContext *context, uint32_t ref, int32_t offset) {
    RunStyle style;
    int16_t height, ascent;
    GetFieldRunStyle(context, ref, &style, &height, &ascent, offset);
    return style.face;
}

void GetFieldRunColor(ExecContext *context, uint32_t ref, int32_t offset, uint8_t colour[4]) {
    RunStyle style;
    int16_t height, ascent;
    GetFieldRunStyle(context, ref, &style, &height, &ascent, offset);
    // A height of -1 leaves the caller's colour untouched, so it should hold a usable value
    // beforehand.
    if (height == -1) return;
    // Components are 16-bit and the high byte is kept: 0x8080 gives 0x80.
    colour[0] = static_cast<uint8_t>(style.red >> 8);
    colour[1] = static_cast<uint8_t>(style.green >> 8);
    colour[2] = static_cast<uint8_t>(style.blue >> 8);
    colour[3] = 1;
}

void ApplyFieldRangeStyle(ExecContext *context, uint32_t ref, int32_t flags, const RunStyle &style, int32_t from,
                          int32_t to) {
    KvlHandle table = GetMemberStyleRunsForScript(context, ref);
    if (table == nullptr) return;
    if (ApplyStyleChange(table, from, to, flags, style)) SetMemberStyleRunsForScript(context, ref, table);
    // The table is disposed of here whether or not it was changed and stored.
    KvlDisposeHandle(table);
}

void SetFieldRangeSize(ExecContext *context, uint32_t ref, int32_t size, int32_t from, int32_t to) {
    RunStyle style{};
    // Kept in 16 bits, so a size of 70000 would become 4464.
    style.size = static_cast<int16_t>(size);
    ApplyFieldRangeStyle(context, ref, kStyleChangeSize, style, from, to);
}

void SetFieldRangeFace(ExecContext *context, uint32_t ref, int32_t face, int32_t from, int32_t to) {
    RunStyle style{};
    style.face = static_cast<uint8_t>(face);
    ApplyFieldRangeStyle(context, ref, kStyleChangeFace, style, from, to);
}

void SetFieldRangeColor(ExecContext *context, uint32_t ref, uint8_t colour[4], int32_t from, int32_t to) {
    SpriteScope s;
    if (MemberOf(context, ref, &s) == nullptr || !ApiConvertColour(s.movie, colour, 1)) return;
    RunStyle style{};
    // Doubles each byte to fill 16 bits, so 0xFF becomes 0xFFFF and 0x80 becomes 0x8080;
    // GetFieldRunColor gets the same byte back from the high half.
    style.red = static_cast<uint16_t>(colour[0] << 8 | colour[0]);
    style.green = static_cast<uint16_t>(colour[1] << 8 | colour[1]);
    style.blue = static_cast<uint16_t>(colour[2] << 8 | colour[2]);
    ApplyFieldRangeStyle(context, ref, kStyleChangeColor, style, from, to);
}

namespace {

FontNumberTable *FontTableOf(ExecContext *context, int32_t castLib) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || s.movie == nullptr || s.movie->record == nullptr) return nullptr;
    CastLib *cast = MovieCastLib(s.movie->record, castLib);
    return cast != nullptr ? CastLibFontTable(cast) : nullptr;
}

} // namespace

void GetFieldRunFontName(ExecContext *context, uint32_t ref, char *name, size_t size, int32_t offset, int32_t castLib) {
    if (name == nullptr || size == 0) return;
    RunStyle style{};
    int16_t height = 0, ascent = 0;
    GetFieldRunStyle(context, ref, &style, &height, &ascent, offset);
    const FontNumberTable *table = FontTableOf(context, castLib);
    // The table numbers its fonts as signed 16-bit values.
    const CastFontRecord *font = table != nullptr ? FindFontByNumber(table, static_cast<int16_t>(style.font)) : nullptr;
    const char *text = font != nullptr && !font->name.empty() && font->name != "_DEFAULT_" ? font->name.c_str()
                                                                                           : SystemDefaultFontName();
    // Cuts the name to leave room for the terminator: a buffer of 8 takes 7 characters.
    const size_t n = std::min(std::strlen(text), size - 1);
    std::memcpy(name, text, n);
    name[n] = 0;
}

void SetFieldRangeFont(ExecContext *context, uint32_t ref, const char *name, int32_t from, int32_t to,
                       int32_t castLib) {
    FontNumberTable *table = FontTableOf(context, castLib);
    if (name == nullptr || table == nullptr) return;
    RunStyle style{};
    // A run keeps only the font's number, so castLib must name the library whose table
    // GetFieldRunFontName will later search.
    style.font = static_cast<uint16_t>(AddFontEntry(table, name));
    ApplyFieldRangeStyle(context, ref, kStyleChangeFont, style, from, to);
}
