// The 'styl' clipboard block of copied text.
#include "cast/text_clipboard.h"

#include <algorithm>
#include <new>

#include "cast/font_lookup.h"
#include "cast/font_maps.h"

namespace {

// Packs the styles of a copied text range into a 'styl' block and unpacks such a block into spans.
// The writer clips each layout run to the range and converts its style to a stored run through the
// shared font table; the reader checks the run count and the order of the starts before it makes a
// span, then looks fonts up in the same table. Both build their result in the caller's vector,
// which they clear first.
constexpr size_t kCountBytes = 2;

uint32_t GetU16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t GetU32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

} // namespace

FontNumberTable *ClipboardFontTable(void) {
    // The table is made once and is not freed here. If that one allocation fails, the pointer
    // stays null for later calls too, and WriteClipboardStyles answers false.
    static FontNumberTable *table = new (std::nothrow) FontNumberTable{};
    return table;
}

bool WriteClipboardStyles(const TextLayout *layout, int32_t start, int32_t end, std::vector<uint8_t> *out) {
    out->clear();
    if (layout == nullptr || start < 0 || end > layout->length || end <= start) return false;
    FontNumberTable *table = ClipboardFontTable();
    if (table == nullptr) return false;
    try {
        // Two bytes are held for the run count, which is known only after the runs are written.
        out->push_back(0);
        out->push_back(0);
        uint32_t count = 0;
        auto put = [&](const TextStyle &style, int32_t at) {
            StoredStyleRun run;
            if (!TextStyleToRunRecord(table, style, &run)) return false;
            run.start = static_cast<uint32_t>(at);
            uint8_t bytes[kStyleRunBytes];
            StyleRunToBytes(run, bytes);
            out->insert(out->end(), bytes, bytes + kStyleRunBytes);
            ++count;
            return true;
        };
        for (const LayoutRun &r : layout->runs) {
            // The run is clipped to the range. Copying 5 to 15 over runs 0-10 and 10-30 gives 5-10
            // and 10-15, stored with starts 0 and 5.
            const int32_t from = std::max(r.start, start), to = std::min(r.start + r.length, end);
            if (to <= from) continue;
            const TextStyle *st = TextStyleById(layout, r.styleId);
            if (!put(st != nullptr ? *st : layout->defaultStyle, from - start)) return false;
            if (count == 0xFFFF) break; // the count is 16 bits; the last run then reaches the end
        }
        if (count == 0 && !put(layout->defaultStyle, 0)) return false;
        (*out)[0] = static_cast<uint8_t>(count >> 8);
        (*out)[1] = static_cast<uint8_t>(count);
    } catch (const std::bad_alloc &) {
        out->clear();
        return false;
    }
    return true;
}

bool ReadClipboardStyles(const uint8_t *data, size_t size, int32_t textLength, std::vector<ClipboardStyleSpan> *out) {
    out->clear();
    if (data == nullptr || size < kCountBytes || textLength < 0) return false;
    const size_t count = GetU16(data);
    // Dividing the bytes at hand, instead of multiplying the count, cannot overflow. With 20-byte
    // runs, a block of 42 bytes holds at most (42 - 2) / 20 = 2 runs.
    if (count > (size - kCountBytes) / kStyleRunBytes) return false;
    const uint8_t *runs = data + kCountBytes;
    uint32_t previous = 0;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t at = GetU32(runs + kStyleRunBytes * i);
        if (i > 0 && at < previous) return false;
        previous = at;
    }
    const FontNumberTable *table = ClipboardFontTable();
    try {
        for (size_t i = 0; i < count; ++i) {
            const uint32_t from = i == 0 ? 0 : GetU32(runs + kStyleRunBytes * i);
            if (from >= static_cast<uint32_t>(textLength)) break;
            uint32_t to = static_cast<uint32_t>(textLength);
            if (i + 1 < count) to = std::min(to, GetU32(runs + kStyleRunBytes * (i + 1)));
            // Two runs with the same start leave the earlier one empty, so it gives no span.
            if (to <= from) continue;
            StoredStyleRun run;
            StyleRunFromBytes(runs + kStyleRunBytes * i, &run);
            ClipboardStyleSpan span{static_cast<int32_t>(from), static_cast<int32_t>(to - from), TextStyleDefault()};
            LookupFontMap(table, run, &span.style, nullptr, 0);
            out->push_back(span);
        }
    } catch (const std::bad_alloc &) {
        out->clear();
        return false;
    }
    return true;
}
