// Editing, hit testing and word boundaries of styled text.
#include "cast/text_edit.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "parlo/engine/engine_state.h"

#include "platform/text_chars.h"

// ---- styles and runs ---------------------------------------------------------------

int32_t TextStyleFindOrAdd(TextLayout *layout, const TextStyle *style) {
    if (style == nullptr) return -1;
    // The work is done on a copy with its name terminated and its font resolved, so that the
    // comparison below sees the style in the form in which the table stores it.
    TextStyle s = *style;
    s.fontName[kTextStyleFontName - 1] = 0;
    TextStyleResolveFont(&s);
    // A match gains one use, which the caller now holds: a run that takes the id keeps that use
    // until TextStyleDropUse gives it back. The search starts from the newest entry.
    for (size_t i = layout->styles.size(); i-- > 0;) {
        // The script steps the characters and face 2 marks a composition:
        // styles that differ in either are kept apart.
        const TextStyle &t = layout->styles[i];
        if (TextStyleSame(t, s) && t.script == s.script && t.face2 == s.face2) {
            ++layout->styles[i].useCount;
            return layout->styles[i].id;
        }
    }
    if (layout->lastStyleId == INT32_MAX) return -1;
    bool wasEmpty = layout->styles.empty();
    // Ids rise and new entries go to the back, so the table stays sorted by id. The binary
    // searches in TextStyleDropUse and TextSplitRunAt depend on that order.
    s.id = ++layout->lastStyleId;
    s.useCount = 1;
    layout->styles.push_back(s);
    // The first style in an empty table also becomes the default, so the two agree from the start.
    if (wasEmpty) layout->defaultStyle = s;
    return s.id;
}

void TextStyleDropUse(TextLayout *layout, int32_t id) {
    auto it = std::lower_bound(layout->styles.begin(), layout->styles.end(), id,
                               [](const TextStyle &s, int32_t v) { return s.id < v; });
    if (it == layout->styles.end() || it->id != id) return;
    // Another run still holds the style, so the entry stays.
    if (--it->useCount > 0) return;
    layout->styles.erase(it);
    // When one style is left, it becomes the default. When the last one goes, the default is not
    // touched, so an emptied text still knows the style it had and new typing can pick it up.
    if (layout->styles.size() == 1) layout->defaultStyle = layout->styles[0];
}

// Makes `offset` a run boundary without changing how the text looks. Splitting a run of start 0
// and length 10 at 4 gives 0-4 and 4-10 with the same style id. Offsets at or beyond either end of
// the text are boundaries already and do nothing.
void TextSplitRunAt(TextLayout *layout, int32_t offset) {
    if (offset <= 0 || offset >= layout->length) return;
    int32_t i = TextRunIndexAt(layout->runs, offset);
    if (i < 0) return;
    LayoutRun &run = layout->runs[static_cast<size_t>(i)];
    if (run.start >= offset) return; // already a run boundary
    // The tail is worked out before the run is shortened, because its length comes from the run's
    // old end.
    LayoutRun tail = {offset, run.start + run.length - offset, run.styleId};
    run.length = offset - run.start;
    auto st = std::lower_bound(layout->styles.begin(), layout->styles.end(), tail.styleId,
                               [](const TextStyle &s, int32_t v) { return s.id < v; });
    // Two runs now hold the style where one did, so it needs a second use. Without it, dropping
    // one half could erase a style that the other half still names.
    if (st != layout->styles.end() && st->id == tail.styleId) ++st->useCount;
    // The insertion may move the vector's storage, so `run` must not be used after this line.
    layout->runs.insert(layout->runs.begin() + i + 1, tail);
}

// Joins neighbours of equal style in place, with `w` marking the end of the runs kept so far.
// Lengths 4, 3 and 2 with style ids 1, 1 and 2 become lengths 7 and 2 with ids 1 and 2.
void TextMergeRuns(TextLayout *layout) {
    std::vector<LayoutRun> &runs = layout->runs;
    size_t w = 0;
    for (size_t r = 0; r < runs.size(); ++r) {
        if (w > 0 && runs[w - 1].styleId == runs[r].styleId) {
            runs[w - 1].length += runs[r].length;
            // The run joined in gives up its use. The kept run still holds one, so the style
            // itself stays in the table.
            TextStyleDropUse(layout, runs[r].styleId);
            continue;
        }
        runs[w++] = runs[r];
    }
    runs.resize(w);
}

// ---- editing -------------------------------------------------------------------------

namespace {

// Removes the runs covering [offset, offset + n) after splitting at both ends;
// answers the index where they were.
size_t RemoveCoveredRuns(TextLayout *layout, int32_t offset, int32_t n) {
    // After both splits every run lies wholly inside or wholly outside the range, so whole runs
    // can be erased. The runs behind the gap keep their old starts: TextDeleteCore moves them
    // down, while TextSetStyle fills the gap with a run of the same length.
    TextSplitRunAt(layout, offset);
    TextSplitRunAt(layout, offset + n);
    std::vector<LayoutRun> &runs = layout->runs;
    size_t first = static_cast<size_t>(
        std::lower_bound(runs.begin(), runs.end(), offset, [](const LayoutRun &r, int32_t o) { return r.start < o; }) -
        runs.begin());
    size_t last = first;
    while (last < runs.size() && runs[last].start < offset + n) ++last;
    // The ids are saved first because erasing the runs destroys them; the uses are given back once
    // no removed run names the styles any more.
    std::vector<int32_t> dropped;
    for (size_t i = first; i < last; ++i) dropped.push_back(runs[i].styleId);
    runs.erase(runs.begin() + static_cast<std::ptrdiff_t>(first), runs.begin() + static_cast<std::ptrdiff_t>(last));
    for (int32_t id : dropped) TextStyleDropUse(layout, id);
    return first;
}

} // namespace

int32_t TextAppendStyled(TextLayout *layout, const uint8_t *bytes, int32_t n, const TextStyle *style) {
    if (n == 0) return 1;
    // The last test is written as a subtraction so that the sum of the lengths cannot overflow.
    if (n < 0 || bytes == nullptr || style == nullptr || layout->length > INT32_MAX - n) return 0;
    TextStyle copy = *style; // the style may live in the table that grows
    int32_t id = TextStyleFindOrAdd(layout, &copy);
    if (id < 0) return 0;
    int32_t old = layout->length;
    // The text holds one NUL behind its `length` bytes. It is taken off before the new bytes go on
    // and put back after them.
    layout->text.pop_back();
    layout->text.insert(layout->text.end(), bytes, bytes + n);
    layout->text.push_back(0);
    layout->length = old + n;
    // The new bytes get a run of their own even when the run before has the same style. The run
    // takes over the use that TextStyleFindOrAdd counted.
    layout->runs.push_back({old, n, id});
    TextContentChanged(layout, old, n, 0, 0);
    return 1;
}

int32_t TextInsert(TextLayout *layout, const uint8_t *bytes, int32_t n, int32_t offset) {
    if (n < 1 || bytes == nullptr) return 0;
    // An empty text has no run to extend, so the bytes are appended in the style answered for
    // offset 0. That style is copied first, because appending changes the style table.
    if (layout->length == 0 || layout->runs.empty()) {
        if (layout->length != 0) return 0; // bytes without runs: not a layout this unit makes
        TextStyle style = *TextStyleAt(layout, 0);
        return TextAppendStyled(layout, bytes, n, &style);
    }
    if (layout->length > INT32_MAX - n) return 0;
    // An offset outside the text means its end, so such a call appends instead of failing.
    if (offset < 0 || offset >= layout->length) offset = layout->length;
    layout->text.insert(layout->text.begin() + offset, bytes, bytes + n);
    layout->length += n;
    // Inserted bytes join the run of the byte before them. With runs 0-5 and 5-10, three bytes put
    // in at 5 lengthen the first run to 0-8 and move the second to 8-13. At offset 0 the first run
    // takes them.
    int32_t holder = TextRunIndexAt(layout->runs, offset > 0 ? offset - 1 : 0);
    if (holder < 0) holder = 0;
    layout->runs[static_cast<size_t>(holder)].length += n;
    for (size_t i = static_cast<size_t>(holder) + 1; i < layout->runs.size(); ++i) layout->runs[i].start += n;
    TextContentChanged(layout, offset, n, 0, 0);
    return 1;
}

// Removes bytes and their runs without calling TextContentChanged; TextDelete adds that call, and
// any other caller has to see to the lines itself. A count beyond the end is cut to what is there,
// and deleting nothing succeeds.
int32_t TextDeleteCore(TextLayout *layout, int32_t offset, int32_t n) {
    if (offset < 0 || offset >= layout->length || n < 0) return 0;
    n = std::min(n, layout->length - offset);
    if (n == 0) return 1;
    size_t at = RemoveCoveredRuns(layout, offset, n);
    // Deleting 6 bytes at 2 from runs 0-4, 4-10 and 10-15 leaves 0-2, 8-10 and 10-15. The last two
    // move down by 6 to 2-4 and 4-9, which closes the gap.
    for (size_t i = at; i < layout->runs.size(); ++i) layout->runs[i].start -= n;
    layout->text.erase(layout->text.begin() + offset, layout->text.begin() + offset + n);
    layout->length -= n;
    // The runs on either side of the cut may now be neighbours of the same style.
    TextMergeRuns(layout);
    return 1;
}

int32_t TextDelete(TextLayout *layout, int32_t offset, int32_t n) {
    int32_t length = layout->length;
    if (!TextDeleteCore(layout, offset, n)) {
        TextClearLines(layout);
        return 0;
    }
    // The count comes from the change in length, since the core may have removed fewer bytes than
    // were asked for.
    int32_t removed = length - layout->length;
    if (removed > 0) TextContentChanged(layout, offset, -removed, 0, 0);
    return 1;
}

int32_t TextSetStyle(TextLayout *layout, const TextStyle *style, int32_t offset, int32_t n) {
    if (style == nullptr || offset < 0 || offset >= layout->length || n <= 0) return 0;
    n = std::min(n, layout->length - offset);
    TextStyle copy = *style;
    // The new style takes its use before the covered runs give up theirs. If the range already has
    // this style, the entry therefore survives with its id instead of being erased and added
    // again.
    int32_t id = TextStyleFindOrAdd(layout, &copy);
    if (id < 0) return 0;
    size_t at = RemoveCoveredRuns(layout, offset, n);
    // The single new run fills exactly the gap left by the removed ones, so the starts behind it
    // remain right. It is not merged with neighbours of the same style.
    layout->runs.insert(layout->runs.begin() + static_cast<std::ptrdiff_t>(at), {offset, n, id});
    TextContentChanged(layout, offset, n, 1, 0);
    return 1;
}

namespace {

// Applies one change record to a style. Depending on the code, `value` is a number, an on/off
// flag, or the address of a name or of three colour bytes; a zero address leaves the style as it
// was.
void ApplyStyleCode(TextStyle *s, const TextStyleChange &c) {
    switch (c.code) {
    case kStyleChangeFont:
        if (c.value != 0) {
            // A name is read up to its NUL, never past the field.
            const char *name = reinterpret_cast<const char *>(c.value);
            size_t len = strnlen(name, kTextStyleFontName - 1);
            std::memset(s->fontName, 0, kTextStyleFontName);
            std::memcpy(s->fontName, name, len);
        }
        break;
    case kStyleChangeSize: s->size = static_cast<int32_t>(c.value); break;
    case kStyleChangeColour:
        if (c.value != 0) {
            const uint8_t *rgb = reinterpret_cast<const uint8_t *>(c.value);
            s->red = rgb[0], s->green = rgb[1], s->blue = rgb[2];
        }
        break;
    case kStyleChangePlain:
        // A nonzero value clears all eight face bits at once; zero changes nothing, as there is no
        // earlier face to go back to.
        if (c.value != 0) s->face = 0;
        break;
    case kStyleChangeFace2: s->face2 = static_cast<uint8_t>(c.value != 0 ? (s->face2 | 1) : (s->face2 & ~1)); break;
    default:
        if (c.code >= kStyleChangeFaceFirst && c.code < kStyleChangeFaceFirst + 8) {
            // The eight codes from kStyleChangeFaceFirst map to the face bits in order: the third
            // one, at distance 2, sets or clears 1 << 2 = 4. The other bits are kept.
            uint8_t bit = static_cast<uint8_t>(1u << (c.code - kStyleChangeFaceFirst));
            s->face = static_cast<uint8_t>(c.value != 0 ? (s->face | bit) : (s->face & ~bit));
        }
        break;
    }
}

bool IsStyleCode(int32_t code) { return code >= 0 && code <= kStyleChangeFace2; }
bool IsLayoutCode(int32_t code) { return code >= kStyleChangeWidth && code <= kStyleChangeBackground; }

// Applies one record to the layout's parameters, which hold for the whole text and not for a
// range. The cases count from kStyleChangeWidth, so the order of those codes must match the order
// here.
void ApplyLayoutCode(TextLayoutParams *p, const TextStyleChange &c) {
    int32_t v = static_cast<int32_t>(c.value);
    switch (c.code - kStyleChangeWidth) {
    case 0: p->width = v; break;
    case 1: p->alignment = static_cast<int16_t>(v); break;
    case 2: p->multiLine = v; break;
    case 3: p->wordBreak = v; break;
    case 4: p->wrap = v; break;
    case 5: p->clipToHeight = v; break;
    case 6: p->transparent = v; break;
    case 7: p->fixedLineHeight = v; break;
    case 8:
        if (c.value != 0) {
            const uint8_t *rgb = reinterpret_cast<const uint8_t *>(c.value);
            // The three bytes are packed with red highest: 255, 128, 0 becomes 0xFF8000.
            p->background = rgb[0] << 16 | rgb[1] << 8 | rgb[2];
        }
        break;
    }
}

} // namespace

int32_t TextApplyStyleChange(TextLayout *layout, int32_t offset, int32_t n, const TextStyleChange *records,
                             int32_t count) {
    if (records == nullptr || count < 0) return 0;
    if (offset < 0) {
        // The part of the range before the text is cut off: offset -3 with 10 bytes becomes offset
        // 0 with 7.
        n = n + offset < 0 ? 0 : n + offset;
        offset = 0;
    }
    offset = std::min(offset, layout->length);
    n = std::clamp(n, 0, layout->length - offset);
    bool anyStyle = false, anyLayout = false;
    // Layout records take effect in this pass, whatever the range. Style records are only noticed
    // here, since they have to be applied to each style in the range separately.
    for (int32_t i = 0; i < count; ++i) {
        if (IsLayoutCode(records[i].code)) {
            ApplyLayoutCode(&layout->params, records[i]);
            anyLayout = true;
        }
        anyStyle = anyStyle || IsStyleCode(records[i].code);
    }
    // Lines broken for the old layout words are of no use.
    if (anyLayout) TextClearLines(layout);
    if (anyStyle) {
        // Records are applied in their given order, so a later one wins over an earlier one for
        // the same property. The font is resolved once, after all of them.
        auto apply = [&](TextStyle *s) {
            for (int32_t i = 0; i < count; ++i)
                if (IsStyleCode(records[i].code)) ApplyStyleCode(s, records[i]);
            TextStyleResolveFont(s);
        };
        // With an empty range no run can take the change, so it goes to the default style.
        if (n == 0) {
            apply(&layout->defaultStyle);
        } else {
            TextSplitRunAt(layout, offset);
            TextSplitRunAt(layout, offset + n);
            for (size_t i = 0; i < layout->runs.size(); ++i) {
                LayoutRun &run = layout->runs[i];
                // The two splits ensure that a run starting inside the range also ends inside it.
                if (run.start < offset || run.start >= offset + n) continue;
                // A copy is changed, not the table entry, because runs outside the range may share
                // that entry and because adding a style can move the table.
                TextStyle s = *TextStyleById(layout, run.styleId);
                apply(&s);
                int32_t id = TextStyleFindOrAdd(layout, &s);
                if (id < 0) return 0;
                int32_t old = run.styleId;
                run.styleId = id;
                // The old use is dropped after the new one is taken. When the records change
                // nothing, both ids are the same and the entry must not reach zero uses in
                // between.
                TextStyleDropUse(layout, old);
            }
            TextMergeRuns(layout);
        }
    }
    TextContentChanged(layout, offset, n, 1, 0);
    return 1;
}

int32_t TextCopyRangeInto(TextLayout *dest, const TextLayout *src, int32_t destOffset, int32_t srcOffset, int32_t n) {
    if (dest == src || srcOffset < 0 || srcOffset >= src->length || n < 1) return 0;
    n = std::min(n, src->length - srcOffset);
    if (dest->length > INT32_MAX - n) return 0;
    destOffset = std::clamp(destOffset, 0, dest->length);
    // The insertion point becomes a run boundary, so the pieces can go between two runs.
    TextSplitRunAt(dest, destOffset);
    // The source runs of the range, in the destination's table.
    std::vector<LayoutRun> pieces;
    for (int32_t o = srcOffset, end = srcOffset + n; o < end;) {
        const LayoutRun *run = TextRunAt(src, o);
        int32_t pieceEnd = run ? std::min(end, run->start + run->length) : end;
        // Guards the loop's progress: a run that ends at or before `o` would otherwise leave `o`
        // where it is for ever.
        if (pieceEnd <= o) pieceEnd = end;
        TextStyle s = run ? *TextStyleById(src, run->styleId) : src->defaultStyle;
        // Style ids belong to one layout, so the source style is looked up or added in the
        // destination's table and gets an id from there.
        int32_t id = TextStyleFindOrAdd(dest, &s);
        if (id < 0) return 0;
        // Starts are already in destination terms. Copying 6 bytes from offset 3 of runs 0-5 and
        // 5-10 to offset 10 gives pieces 10-12 and 12-16.
        pieces.push_back({destOffset + (o - srcOffset), pieceEnd - o, id});
        o = pieceEnd;
    }
    std::vector<LayoutRun> &runs = dest->runs;
    size_t at = static_cast<size_t>(std::lower_bound(runs.begin(), runs.end(), destOffset,
                                                     [](const LayoutRun &r, int32_t o) { return r.start < o; }) -
                                    runs.begin());
    // The old runs are moved before the pieces go in, since the pieces already have their final
    // starts and must not be shifted.
    for (size_t i = at; i < runs.size(); ++i) runs[i].start += n;
    runs.insert(runs.begin() + static_cast<std::ptrdiff_t>(at), pieces.begin(), pieces.end());
    dest->text.insert(dest->text.begin() + destOffset, src->text.begin() + srcOffset,
                      src->text.begin() + srcOffset + n);
    dest->length += n;
    // The first or last piece may match the style of the run it now touches.
    TextMergeRuns(dest);
    TextContentChanged(dest, destOffset, n, 0, 0);
    return 1;
}

TextLayout *TextLayoutCopy(const TextLayout *layout, int32_t offset, int32_t n) {
    TextLayout *copy = TextLayoutNew(nullptr, 0, &layout->defaultStyle, &layout->params);
    if (copy == nullptr) return nullptr;
    copy->scroll = layout->scroll;
    // With `n` below 1 the copy stays empty but keeps the parameters, scroll and default style. If
    // copying the range fails, the half-made layout is disposed of, so the caller gets all or
    // null.
    if (n >= 1 && !TextCopyRangeInto(copy, layout, 0, offset, n)) {
        TextLayoutDispose(copy);
        return nullptr;
    }
    return copy;
}

// ---- queries --------------------------------------------------------------------------

int32_t TextLength(const TextLayout *layout) { return layout == nullptr ? -1 : layout->length; }

int32_t TextCopyRange(const TextLayout *layout, int32_t offset, int32_t n, char *buffer, int32_t size) {
    if (buffer == nullptr || size < 1) return 0;
    int32_t count = 0;
    // One byte of the buffer is kept for the NUL. From a text of 10 bytes, asking for 5 at offset
    // 8 with a buffer of 20 gives 2. An offset outside the text gives an empty string.
    if (offset >= 0 && offset < layout->length && n > 0) count = std::min({n, size - 1, layout->length - offset});
    if (count > 0) std::memcpy(buffer, layout->text.data() + offset, static_cast<size_t>(count));
    buffer[count] = 0;
    return count;
}

KvlHandle TextGetCopy(const TextLayout *layout, int32_t terminate) {
    // The extra byte copied when `terminate` is set is the NUL that the text keeps behind its last
    // byte.
    size_t n = static_cast<size_t>(layout->length) + (terminate ? 1 : 0);
    KvlHandle h = KvlNewHandle(n);
    if (h == nullptr) return nullptr;
    if (n > 0) std::memcpy(KvlHandleData(h), layout->text.data(), n);
    return h;
}

const LayoutRun *TextRunAtOffset(const TextLayout *layout, int32_t offset) {
    if (layout->length <= 0) return nullptr;
    // Clamping makes the position behind the last byte answer the last run.
    return TextRunAt(layout, std::clamp(offset, 0, layout->length - 1));
}

int32_t TextStyleIdAt(const TextLayout *layout, int32_t offset) {
    const LayoutRun *run = TextRunAt(layout, offset);
    return run ? run->styleId : -1;
}

const TextStyle *TextStyleOfRunAt(const TextLayout *layout, int32_t runIndex) {
    // An index outside the runs, as in an empty text, answers the default style instead of null.
    if (runIndex < 0 || static_cast<size_t>(runIndex) >= layout->runs.size()) return &layout->defaultStyle;
    return TextStyleById(layout, layout->runs[static_cast<size_t>(runIndex)].styleId);
}

namespace {

bool SingleByteRun(const TextLayout *layout, const LayoutRun &run) {
    return DoubleByteText() == 0 || TextStyleById(layout, run.styleId)->script == kKvlScriptRoman;
}

} // namespace

// Counts the characters that begin before `offset`. Single-byte runs are counted in one step,
// others character by character. With three single-byte characters and then one of two bytes,
// offsets 4 and 5 both give 4, since an offset inside a character counts that character.
int32_t TextByteToCharIndex(const TextLayout *layout, int32_t offset) {
    offset = std::clamp(offset, 0, layout->length);
    if (DoubleByteText() == 0 || layout->runs.empty() || layout->styles.empty()) return offset;
    int32_t chars = 0, p = 0;
    while (p < offset) {
        const LayoutRun *run = TextRunAt(layout, p);
        if (run != nullptr && SingleByteRun(layout, *run)) {
            int32_t take = std::min(offset, run->start + run->length) - p;
            if (take > 0) {
                chars += take;
                p += take;
                continue;
            }
        }
        p += TextCharSizeAt(layout, p);
        ++chars;
    }
    return chars;
}

// Goes the other way from TextByteToCharIndex, with the same shortcut for single-byte runs. An
// index past the last character gives the length of the text.
int32_t TextCharToByteOffset(const TextLayout *layout, int32_t index) {
    if (index <= 0) return 0;
    if (DoubleByteText() == 0 || layout->runs.empty() || layout->styles.empty()) return std::min(index, layout->length);
    int32_t chars = 0, p = 0;
    while (p < layout->length && chars < index) {
        const LayoutRun *run = TextRunAt(layout, p);
        if (run != nullptr && SingleByteRun(layout, *run)) {
            int32_t take = std::min(index - chars, run->start + run->length - p);
            if (take > 0) {
                chars += take;
                p += take;
                continue;
            }
        }
        p += TextCharSizeAt(layout, p);
        ++chars;
    }
    // The last character step may reach past the text, so the result is held to its length.
    return std::min(p, layout->length);
}

// Compares the broken lines and their dirty flags as well as the text, so two layouts with equal
// text but different line state are unequal. Styles must match position by position and runs by
// id. Parameters, scroll and default style are not compared.
int32_t TextLayoutsEqual(const TextLayout *a, const TextLayout *b) {
    if (a->length != b->length || a->lines.size() != b->lines.size() || a->runs.size() != b->runs.size() ||
        a->styles.size() != b->styles.size())
        return 0;
    if (std::memcmp(a->text.data(), b->text.data(), static_cast<size_t>(a->length)) != 0) return 0;
    for (size_t i = 0; i < a->lines.size(); ++i) {
        const TextLine &x = a->lines[i], &y = b->lines[i];
        if (x.x != y.x || x.width != y.width || x.height != y.height || x.ascent != y.ascent || x.start != y.start ||
            x.visibleLength != y.visibleLength || x.length != y.length || x.dirty != y.dirty)
            return 0;
    }
    for (size_t i = 0; i < a->styles.size(); ++i)
        if (!TextStyleSame(a->styles[i], b->styles[i])) return 0;
    for (size_t i = 0; i < a->runs.size(); ++i) {
        const LayoutRun &x = a->runs[i], &y = b->runs[i];
        if (x.start != y.start || x.length != y.length || x.styleId != y.styleId) return 0;
    }
    return 1;
}

// ---- word boundaries ---------------------------------------------------------------------

namespace {

// Step of one character of `text` at p in the layout's script there.
uint32_t StepAt(const TextLayout *layout, const uint8_t *text, int32_t length, int32_t p, int32_t *size) {
    if (DoubleByteText() == 0 || layout->runs.empty() || layout->styles.empty()) {
        *size = 1;
        return text[p];
    }
    return KvlCharStep(TextScriptAt(layout, p), text + p, static_cast<size_t>(length - p), size);
}

// Whether a boundary falls before a character of class `cur` after one of
// class `prev` (0: the first character).
bool BoundaryBefore(int32_t prev, int32_t cur) {
    if (cur == kCharClassBlank || cur == kCharClassLineEnd) return true;
    // After class 1, 3 or a blank, only a class 1 character stays attached to what precedes it.
    // After kCharClassOther the break falls before class 1 or 3, so a stretch of kCharClassOther
    // holds together.
    switch (prev) {
    case 1:
    case 3:
    case kCharClassBlank: return cur != 1;
    case kCharClassOther: return cur == 1 || cur == 3;
    default: return false; // none, 2, line end
    }
}

} // namespace

int32_t TextWordScan(const TextLayout *layout, const uint8_t *text, int32_t start, int32_t n, int32_t *brk,
                     int32_t *visibleEnd) {
    int32_t length = layout->length;
    // `end` limits where characters may begin; the last one may reach past it.
    int32_t end = std::min(length, start + std::max(n, 0));
    int32_t prev = 0, found = 0, p = start;
    bool lineEnd = false;
    // Starts and classes of the characters before the break, to step back over.
    std::vector<std::pair<int32_t, int32_t>> chars;
    while (p < end) {
        int32_t size;
        int32_t cls = CharClassOf(StepAt(layout, text, length, p, &size));
        if (cls == kCharClassLineEnd) {
            chars.push_back({p, cls});
            // A line end belongs to the line it closes, so the break falls behind it and the scan
            // stops.
            found = p + size - start;
            lineEnd = true;
            break;
        }
        // Later boundaries replace earlier ones, so the last one in the range wins; zero at the
        // end means that there was none. One-byte characters of classes other, other, blank,
        // other, other give 2 and then 3, so the break is 3 and the visible end 2.
        if (BoundaryBefore(prev, cls)) found = p - start;
        chars.push_back({p, cls});
        prev = cls;
        p += size;
    }
    // The visible end: back over blanks and line ends before the break.
    size_t i = 0;
    while (i < chars.size() && chars[i].first < start + found) ++i;
    int32_t vis = found;
    while (i > 0 && (chars[i - 1].second == kCharClassBlank || chars[i - 1].second == kCharClassLineEnd)) {
        vis = chars[i - 1].first - start;
        --i;
    }
    *brk = found;
    *visibleEnd = vis;
    return lineEnd ? 1 : 0;
}

int32_t TextWordBounds(const TextLayout *layout, const uint8_t *text, int32_t start, int32_t n, int32_t *brk,
                       int32_t *visibleEnd) {
    return TextWordScan(layout, text, start, n, brk, visibleEnd);
}

void TextWordRangeAt(const TextLayout *layout, const uint8_t *text, int32_t length, int32_t start, int32_t fit,
                     int32_t *next, int32_t *lineLength) {
    // One byte beyond the fit is scanned too, so that a boundary exactly at the end of the fit is
    // found. If two characters fit and a blank follows, the break is at 2 and the whole word stays
    // on the line.
    int32_t scan = start + fit < length ? fit + 1 : fit;
    int32_t brk, vis;
    int32_t lineEnd = TextWordScan(layout, text, start, scan, &brk, &vis);
    // Without a break the text is cut at the fit, inside the word.
    if (brk > 0) {
        *next = brk;
        *lineLength = vis;
    } else {
        *next = fit;
        *lineLength = fit;
    }
    // The line is closed already; blanks behind a line end belong to the next line.
    if (lineEnd) return;
    // Blanks after the break are taken into this line's step but not into its visible length, so
    // the next line does not begin with them.
    while (start + *next < length) {
        int32_t size;
        if (CharClassOf(StepAt(layout, text, length, start + *next, &size)) != kCharClassBlank) break;
        *next += size;
    }
}

// Takes off at most one closing blank or line end. The walk goes forward from the start because
// characters differ in size and the last one cannot be found from the end.
int32_t TextTrimLastBlank(const TextLayout *layout, int32_t start, int32_t length) {
    if (length <= 0) return 0;
    int32_t p = start, last = start, end = std::min(start + length, layout->length);
    while (p < end) {
        last = p;
        p += TextCharSizeAt(layout, p);
    }
    int32_t size;
    int32_t cls = CharClassOf(TextCharAt(layout, last, &size));
    if (cls == kCharClassBlank || cls == kCharClassLineEnd) return last - start;
    return length;
}

// ---- hit testing and geometry ------------------------------------------------------------

namespace {

int32_t WidthOf(KvlPort *port, TextLayout *layout, int32_t start, int32_t n) {
    int32_t w = 0, h, a;
    if (n <= 0 || !TextMeasureRange(port, layout, start, n, &w, &h, &a)) return 0;
    return w;
}

// The lines that count: with multi-line off only the first.
size_t CountedLines(const TextLayout *layout) {
    size_t n = layout->lines.size();
    return layout->params.multiLine ? n : std::min<size_t>(n, 1);
}

// Binary search over the first `n` lines, which needs their starts in rising order. It answers -1
// when every line starts behind the offset.
int32_t LastLineAtOrBefore(const TextLayout *layout, size_t n, int32_t offset) {
    int32_t found = -1;
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (layout->lines[mid].start <= offset) {
            found = static_cast<int32_t>(mid);
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return found;
}

int64_t LineTop(const TextLayout *layout, size_t line) {
    int64_t sum = 0;
    for (size_t i = 0; i < line; ++i) sum += layout->lines[i].height;
    return sum;
}

int32_t Clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

} // namespace

int32_t TextLineOfOffset(KvlPort *port, TextLayout *layout, int32_t offset) {
    if (!TextEnsureLayout(port, layout) || offset < 0) return -1;
    size_t n = CountedLines(layout);
    int32_t i = LastLineAtOrBefore(layout, n, offset);
    if (i < 0) return -1;
    const TextLine &line = layout->lines[static_cast<size_t>(i)];
    // The end of a line is accepted too, which lets the end of the text belong to the last line.
    // Where another line follows, the search has already picked that one, as it starts at the same
    // offset.
    if (offset > line.start + line.length) return -1;
    return i;
}

int32_t TextLineOfCharIndex(KvlPort *port, TextLayout *layout, int32_t index) {
    return TextLineOfOffset(port, layout, TextCharToByteOffset(layout, index));
}

int32_t TextPointOfOffset(KvlPort *port, TextLayout *layout, int32_t offset, TextPoint *out) {
    if (offset < 0 || offset > layout->length) return 0;
    int32_t i = TextLineOfOffset(port, layout, offset);
    if (i < 0) return 0;
    const TextLine &line = layout->lines[static_cast<size_t>(i)];
    int32_t w = 0, h = 0, a = line.ascent;
    if (offset > line.start) {
        TextMeasureRange(port, layout, line.start, offset - line.start, &w, &h, &a);
    } else if (line.start < layout->length) {
        // At the start of a line the first character is measured just for its ascent, so its width
        // is thrown away again.
        TextMeasureRange(port, layout, line.start, TextCharSizeAt(layout, line.start), &w, &h, &a);
        w = 0;
    }
    out->h = w;
    out->v = Clamp32(LineTop(layout, static_cast<size_t>(i)) + a);
    return 1;
}

int32_t TextPointOfCharIndex(KvlPort *port, TextLayout *layout, int32_t index, TextPoint *out) {
    return TextPointOfOffset(port, layout, TextCharToByteOffset(layout, index), out);
}

int32_t TextHitTestCore(KvlPort *port, TextLayout *layout, int32_t x, int32_t y, int32_t *line, int32_t fixedLine,
                        int32_t strict, int32_t byLine) {
    *line = 0;
    if (!TextEnsureLayout(port, layout)) return strict ? -1 : 0;
    if (static_cast<int64_t>(layout->scroll) + y < 0) return strict ? -1 : 0;
    if (strict && (x < 0 || x > layout->params.width)) return -1;
    size_t n = CountedLines(layout), li = n;
    if (byLine) {
        li = static_cast<size_t>(std::clamp<int64_t>(fixedLine, 0, static_cast<int64_t>(n) - 1));
    } else {
        int64_t top = -static_cast<int64_t>(layout->scroll);
        for (size_t i = 0; i < n; ++i) {
            top += layout->lines[i].height;
            if (top > y) {
                li = i;
                break;
            }
        }
    }
    // A point below the last line gives the end of the text.
    if (li >= n) {
        *line = static_cast<int32_t>(n) - 1;
        return layout->length;
    }
    const TextLine &ln = layout->lines[li];
    int64_t off = ln.start;
    if (x >= ln.x) {
        // The closing blank or line end is left out, so a point far to the right lands before it
        // and not at the start of the next line.
        int32_t limit = TextTrimLastBlank(layout, ln.start, ln.length);
        int32_t dx = Clamp32(static_cast<int64_t>(x) - ln.x);
        int32_t fit = std::max(0, TextFitRange(port, layout, ln.start, limit, dx));
        if (strict && fit < limit) {
            int32_t size = TextCharSizeAt(layout, ln.start + fit);
            int32_t fw = WidthOf(port, layout, ln.start, fit), cw = WidthOf(port, layout, ln.start + fit, size);
            // Strict testing rounds to the nearer side of the character. If 20 pixels fit and the
            // next character is 8 wide, dx = 25 moves past it because 5 > 4, while dx = 24 stays
            // before it.
            if (static_cast<int64_t>(dx) - fw > cw / 2) fit += size;
        }
        off = static_cast<int64_t>(ln.start) + fit;
    }
    *line = static_cast<int32_t>(li);
    return static_cast<int32_t>(std::clamp<int64_t>(off, 0, layout->length));
}

int32_t TextHitTest(KvlPort *port, TextLayout *layout, int32_t x, int32_t y, int32_t *byteOffset, int32_t *line) {
    int32_t off = TextHitTestCore(port, layout, x, y, line, 0, 0, 0);
    *byteOffset = off;
    if (off < 0) return -1;
    return TextByteToCharIndex(layout, off);
}

int32_t TextHitTestEx(KvlPort *port, TextLayout *layout, int32_t x, int32_t y, int32_t *line, int32_t fixedLine,
                      int32_t byLine) {
    // Strict mode: a point outside the width gives -1, and the answer is a byte offset, where
    // TextHitTest gives a character index.
    return TextHitTestCore(port, layout, x, y, line, fixedLine, 1, byLine);
}

int32_t TextLineRectsOfRange(KvlPort *port, TextLayout *layout, int32_t offset, int32_t n, std::vector<KvlRect> *out,
                             int32_t fullWidth) {
    out->clear();
    if (!TextEnsureLayout(port, layout)) return 0;
    size_t count = CountedLines(layout);
    if (count == 0) return 0;
    int32_t length = layout->length, width = layout->params.width;
    offset = std::clamp(offset, 0, length);
    // A negative or too large count means up to the end of the text.
    if (n < 0 || n > length - offset) n = length - offset;
    // An offset in the empty line after a final line end counts as the end
    // of the line before it.
    size_t usable = count;
    if (usable > 1 && layout->lines[usable - 1].length == 0) --usable;
    auto top = [&](size_t i) { return -static_cast<int64_t>(layout->scroll) + LineTop(layout, i); };
    auto rect = [&](size_t i, int64_t l, int64_t r) {
        return KvlRect{Clamp32(l), Clamp32(top(i)), Clamp32(r), Clamp32(top(i) + layout->lines[i].height)};
    };
    if (offset >= length) {
        const TextLine &last = layout->lines[usable - 1];
        // Lines without any height have nothing to show.
        if (top(usable) - top(0) <= 0) return 0;
        int64_t left = static_cast<int64_t>(last.x) + last.width;
        // At the end of the text the answer is a bar one pixel wide behind the last line's
        // content.
        out->push_back(rect(usable - 1, left, left + 1));
        return 1;
    }
    int32_t end = offset + n;
    size_t f = static_cast<size_t>(std::max(0, LastLineAtOrBefore(layout, usable, offset)));
    // The last line is found from the range's last byte, so a range that ends just where a line
    // starts does not touch that line.
    size_t l = n > 0 ? static_cast<size_t>(std::max(0, LastLineAtOrBefore(layout, usable, end - 1))) : f;
    const TextLine &fl = layout->lines[f];
    int64_t firstL = static_cast<int64_t>(fl.x) + WidthOf(port, layout, fl.start, offset - fl.start);
    int64_t firstR = static_cast<int64_t>(fl.x) + fl.width;
    if (fullWidth) {
        if (offset == fl.start) firstL = 0;
        firstR = width;
    }
    const TextLine &ll = layout->lines[l];
    int64_t lastL = fullWidth ? 0 : ll.x;
    int64_t lastR = static_cast<int64_t>(ll.x) + WidthOf(port, layout, ll.start, end - ll.start);
    // A range that runs past the visible characters of its last line, into blanks or a line end,
    // is shown to the right edge.
    if (fullWidth && end > ll.start + ll.visibleLength) lastR = width;
    if (f == l) {
        int64_t left = std::max(firstL, lastL), right = std::min(firstR, lastR);
        // An empty range has equal edges and is widened to one pixel, which is the bar
        // TextCaretRect asks for.
        if (right <= left) right = left + 1;
        out->push_back(rect(f, left, right));
        return 1;
    }
    // For several lines the middle ones go out first, then the first and the last, so the
    // rectangles are not in order from top to bottom.
    for (size_t i = f + 1; i < l; ++i) {
        const TextLine &m = layout->lines[i];
        out->push_back(fullWidth ? rect(i, 0, width) : rect(i, m.x, static_cast<int64_t>(m.x) + m.width));
    }
    out->push_back(rect(f, firstL, firstR));
    out->push_back(rect(l, lastL, lastR));
    return static_cast<int32_t>(out->size());
}

int32_t TextCaretRect(KvlPort *port, TextLayout *layout, int32_t offset, KvlRect *out) {
    *out = {-1, -1, -1, -1};
    bool blank = layout->length == 0;
    if (blank) {
        // An empty text has no character to take a height from, so a space is put in for the
        // measuring and removed again before returning. The layout is therefore changed for a
        // moment, which is why it cannot be const.
        static const uint8_t space = ' ';
        if (!TextInsert(layout, &space, 1, 0)) return 0;
    }
    std::vector<KvlRect> rects;
    int32_t got = TextLineRectsOfRange(port, layout, offset, 0, &rects, 0);
    if (blank) TextDelete(layout, 0, 1);
    if (got < 1) return 0;
    KvlRect r = rects[0];
    if (r.right <= r.left) r.right = r.left + 1;
    int32_t width = layout->params.width;
    // A caret beyond the right edge is drawn in the last pixel column: with width 100 it becomes
    // 99 to 100.
    if (r.right > width) {
        r.left = width - 1;
        r.right = width;
    }
    *out = r;
    return 1;
}
