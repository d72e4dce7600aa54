// Feeds arbitrary bytes to the font map readers: the first byte picks the
// stored font table, the font map text or the kept Fmap data. Whatever is
// accepted is written again and must read back the same; a refused table
// must answer -120. Nothing may crash or read out of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cast/font_maps.h"
#include "core/base/session_errors.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "font_maps_fuzz: check failed at line %d\n", line);
    std::abort();
}

bool Same(const FmapData &a, const FmapData &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].number != b[i].number || a[i].platform != b[i].platform || a[i].name != b[i].name) return false;
    return true;
}

int32_t NoFonts(const char *) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    SetFontAvailableHook(NoFonts);
    const uint8_t *body = data + 1;
    size_t n = size - 1;
    switch (data[0] % 3) {
    case 0: {
        FmapData fm;
        int32_t version = (data[0] & 0x80) ? 1791 : 1792;
        int32_t r = ReadFmapBytes(body, n, version, &fm);
        if (r != 0) {
            Check(r == kErrDamaged);
            break;
        }
        std::vector<uint8_t> out;
        Check(WriteFmapBytes(fm, &out) == 0);
        FmapData again;
        Check(ReadFmapBytes(out.data(), out.size(), 1792, &again) == 0 && Same(fm, again));
        FontNumberTable table;
        Check(BuildCastFontTable(&table, fm, nullptr, DefaultSessionFontMap()) == 0);
        int16_t added = AddFontEntry(&table, "Fuzz Sans");
        Check(FindFontByNumber(&table, added) != nullptr);
        break;
    }
    case 1: {
        FontMap map;
        Check(FontMapParse(&map, body, n) == 1);
        std::vector<uint8_t> text = FontMapText(&map);
        Check(text.size() == n && std::equal(text.begin(), text.end(), body));
        for (const FontMapping &m : map.mappings)
            Check(!m.sourceFont.empty() && m.sourceFont.size() < kFontNameField &&
                  m.targetFont.size() < kFontNameField);
        char name[kFontNameField] = "Times";
        int32_t pt = 14;
        FontRecordExtras extras;
        Check(MapFontName(&map, nullptr, "Mac", name, sizeof name, &pt, &extras) == 1);
        break;
    }
    default: {
        FmapData fm;
        if (FmapDataFromBytes(body, n, &fm) != 0) break;
        std::vector<uint8_t> out = FmapDataToBytes(fm);
        Check(out.size() == n && std::equal(out.begin(), out.end(), body));
        break;
    }
    }
    return 0;
}
