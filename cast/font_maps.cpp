// Font maps, stored font tables and cast font tables.
#include "cast/font_maps.h"

#include <cstring>

#include "core/base/session_errors.h"

#include "platform/fonts.h"
#include "platform/resources.h"
#include "platform/text.h"

namespace {

// As a mapping's source font this name marks the fallback mapping of a platform; in the cast table
// it stands for the system's default font.
constexpr char kDefaultName[] = "_DEFAULT_";

bool SameNoCase(const std::string &a, const char *b) {
    return KvlCompareNoCase(a.data(), a.size(), b, std::strlen(b)) == 0;
}

// ---- the font map text -------------------------------------------------------------

// One line of the text, read left to right.
struct Line {
    // The line borrows the caller's text and `at` is its read position. A reader that fails may
    // leave `at` midway, so ParseLine gives up the whole line then.
    const uint8_t *p;
    size_t n, at = 0;

    // A comment ends the line just as its last byte does, so trailing comments need no treatment
    // of their own.
    bool End() const { return at >= n || IsCommentStart(); }
    bool IsCommentStart() const {
        if (at < n && p[at] == ';') return true;
        return at + 1 < n && p[at] == '-' && p[at + 1] == '-';
    }
    // Only looks ahead. ParseLine uses it to tell the two line forms apart, and Arrow does the
    // consuming.
    bool IsArrow() const { return at + 1 < n && p[at] == '=' && p[at + 1] == '>'; }
    void SkipBlanks() {
        while (at < n && (p[at] == ' ' || p[at] == '\t')) ++at;
    }
    bool Arrow() {
        SkipBlanks();
        if (!IsArrow()) return false;
        at += 2;
        SkipBlanks();
        return true;
    }
    // The text before the next colon, bounded by the platform field.
    bool Platform(std::string *out) {
        size_t start = at;
        while (at < n && p[at] != ':') ++at;
        // Without a colon there is no platform name, which is how plain text lines are dropped.
        if (at >= n) return false;
        out->assign(reinterpret_cast<const char *>(p + start), at - start);
        ++at;
        SkipBlanks();
        // At most 31 characters pass, which leaves room for the terminating zero in the 32-byte
        // field.
        return !out->empty() && out->size() < kPlatformNameField;
    }
    // A font token; quoted parts may hold blanks and the quotes are dropped.
    bool Font(std::string *out) {
        out->clear();
        while (at < n) {
            uint8_t c = p[at];
            // An unquoted token also stops at "=>" and at a comment, so a name holding a blank,
            // ";" or "--" must be quoted.
            if (c == ' ' || c == '\t' || IsArrow() || IsCommentStart()) break;
            if (c == '"' || c == '\'') {
                size_t close = at + 1;
                while (close < n && p[close] != c) ++close;
                if (close >= n) return false;
                // Quoted and bare parts join into one name: "New York"X in the text gives New
                // YorkX.
                out->append(reinterpret_cast<const char *>(p + at + 1), close - at - 1);
                at = close + 1;
            } else {
                out->push_back(static_cast<char>(c));
                ++at;
            }
        }
        return !out->empty() && out->size() < kFontNameField;
    }
    bool Word(const char *w) {
        size_t k = std::strlen(w);
        if (at + k > n || KvlCompareNoCase(reinterpret_cast<const char *>(p + at), k, w, k) != 0) return false;
        // The word must be followed by a blank or the line end, so a longer word that merely
        // begins with it does not match. Without a match the position stays, and the caller can
        // try another word.
        if (at + k < n && p[at + k] != ' ' && p[at + k] != '\t') return false;
        at += k;
        SkipBlanks();
        return true;
    }
    bool Number(uint32_t lo, uint32_t hi, uint32_t *out) {
        uint32_t v = 0;
        size_t start = at;
        while (at < n && p[at] >= '0' && p[at] <= '9') {
            v = v * 10 + (p[at] - '0');
            // Testing after each digit keeps `v` from overflowing: with a limit of 65535 it never
            // passes 655359.
            if (v > hi) return false;
            ++at;
        }
        *out = v;
        // Fails when there was no digit at all, as well as for a value below the range.
        return at > start && v >= lo;
    }
    // Pairs "a=>b" up to the line end or a comment.
    bool Pairs(uint32_t lo, uint32_t hi, std::vector<FontSizePair> *out) {
        SkipBlanks();
        // An empty list is valid. One bad pair fails the whole list, and the caller then drops the
        // line.
        while (!End()) {
            uint32_t a = 0, b = 0;
            if (!Number(lo, hi, &a) || !Arrow() || !Number(lo, hi, &b)) return false;
            out->push_back({static_cast<uint16_t>(a), static_cast<uint16_t>(b)});
            SkipBlanks();
        }
        return true;
    }
};

void CopyField(char *field, size_t size, const std::string &s) {
    // The zero fill also ends the string, since at most size - 1 bytes are copied over it.
    std::memset(field, 0, size);
    std::memcpy(field, s.data(), s.size() < size ? s.size() : size - 1);
}

// Reads one of two forms: "Mac:=>Win: 200=>180" recodes characters, and "Mac:Geneva=>Win:Arial
// 12=>14" maps a font, with an optional option word before the sizes. The map is changed only
// after the whole line has been read, so a bad line leaves nothing behind.
void ParseLine(FontMap *map, Line line) {
    std::string source, target;
    if (!line.Platform(&source)) return;
    if (line.IsArrow()) {
        if (!line.Arrow() || !line.Platform(&target)) return;
        std::vector<FontSizePair> pairs;
        if (!line.Pairs(128, 255, &pairs)) return;
        FontCharMap *cm = nullptr;
        // A platform pair has one recoding, so several lines can fill it together; for a code
        // named twice the later pair wins.
        for (FontCharMap &c : map->charMaps)
            if (SameNoCase(source, c.sourcePlatform) && SameNoCase(target, c.targetPlatform)) cm = &c;
        if (cm == nullptr) {
            map->charMaps.emplace_back();
            cm = &map->charMaps.back();
            CopyField(cm->sourcePlatform, sizeof cm->sourcePlatform, source);
            CopyField(cm->targetPlatform, sizeof cm->targetPlatform, target);
            // Starts as the identity, so codes that no pair names stay unchanged.
            for (int c = 0; c < 128; ++c) cm->codes[c] = static_cast<uint8_t>(128 + c);
        }
        // The table is indexed from code 128: the pair 200=>180 sets codes[72] to 180.
        for (const FontSizePair &pr : pairs) cm->codes[pr.from - 128] = static_cast<uint8_t>(pr.to);
        return;
    }
    FontMapping m;
    m.sourcePlatform = source;
    if (!line.Font(&m.sourceFont) || !line.Arrow() || !line.Platform(&target) || !line.Font(&m.targetFont)) return;
    line.SkipBlanks();
    char word[32];
    // The option words come from string resources. When neither matches, the option stays kMapAll
    // and the text is read on as size pairs.
    if (KvlLoadString(5401, word, sizeof word) && line.Word(word)) m.option = kMapNone;
    else if (KvlLoadString(5402, word, sizeof word) && line.Word(word)) m.option = kMapAll;
    if (!line.Pairs(1, 65535, &m.sizes)) return;
    // Font mappings to another platform are dropped here, while recodings are kept for any target.
    // The name is compared too because PlatformNumberOfName gives a number even for unknown names.
    if (PlatformNumberOfName(target.c_str()) != kCurrentPlatform ||
        !SameNoCase(target, PlatformNameOfNumber(kCurrentPlatform)))
        return;
    map->mappings.push_back(std::move(m));
}

bool IsAvailable(const std::string &name) { return FontIsAvailable(name.c_str()) != 0; }

FontAvailableFn gAvailable = nullptr;

// ---- stored bytes ----------------------------------------------------------------------

uint32_t BE32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
uint16_t BE16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put32(std::vector<uint8_t> *o, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) o->push_back(static_cast<uint8_t>(v >> s));
}
void Put16(std::vector<uint8_t> *o, uint32_t v) {
    o->push_back(static_cast<uint8_t>(v >> 8));
    o->push_back(static_cast<uint8_t>(v));
}

} // namespace

const char *PlatformNameOfNumber(int32_t number) {
    if (number == kPlatformMac) return "Mac";
    return "Win";
}

int32_t PlatformNumberOfName(const char *name) {
    if (name != nullptr && KvlCompareNoCaseC(name, "Win") == 0) return kPlatformWin;
    return kPlatformMac;
}

int32_t FontMapParse(FontMap *map, const uint8_t *text, size_t length) {
    // The old text is cleared before the new one is copied, so `text` must not point into this
    // map's own bytes.
    FontMapDispose(map);
    if (text == nullptr && length != 0) return 0;
    map->text.reserve(length + 2);
    map->text.push_back(0);
    // The whole input is kept, comments and unreadable lines included, so that FontMapText can
    // give it back unchanged.
    map->text.insert(map->text.end(), text, text + length);
    map->text.push_back(0);
    // Parsing ends at the first zero byte, although the copy above holds all `length` bytes.
    size_t end = 0;
    while (end < length && text[end] != 0) ++end;
    size_t at = 0;
    while (at < end) {
        size_t lineEnd = at;
        while (lineEnd < end && text[lineEnd] != '\r') ++lineEnd;
        Line line{text + at, lineEnd - at};
        line.SkipBlanks();
        static constexpr char kMarker[] = ";$!$:";
        // The marker begins with a semicolon and would pass for a comment, so it is tested before
        // End(). What follows it is parsed like an ordinary line.
        if (line.n - line.at >= 5 && std::memcmp(line.p + line.at, kMarker, 5) == 0) {
            line.at += 5;
            line.SkipBlanks();
            ParseLine(map, Line{line.p + line.at, line.n - line.at});
        } else if (!line.End()) {
            ParseLine(map, Line{line.p + line.at, line.n - line.at});
        }
        at = lineEnd + 1;
        // Lines end at a carriage return, and a line feed right after it belongs to the same
        // ending. A line feed alone does not end a line.
        if (at < end && text[at] == '\n') ++at;
    }
    return 1;
}

void FontMapDispose(FontMap *map) {
    map->mappings.clear();
    map->charMaps.clear();
    map->text.clear();
}

int32_t FontMapIsEmpty(const FontMap *map) {
    // Looks at the parsed tables only: a map whose text holds nothing but comments is empty here,
    // yet FontMapText still returns that text.
    return map == nullptr || (map->mappings.empty() && map->charMaps.empty());
}

std::vector<uint8_t> FontMapText(const FontMap *map) {
    // A parsed map has at least its two bounding zeros, so a shorter text means that nothing was
    // parsed.
    if (map->text.size() < 2) return {};
    return std::vector<uint8_t>(map->text.begin() + 1, map->text.end() - 1);
}

// The result points into the map and holds until the map is parsed again or disposed of.
const FontCharMap *FontMapFindCharMap(const FontMap *map, const char *source, const char *target) {
    if (map == nullptr) return nullptr;
    for (const FontCharMap &c : map->charMaps)
        if (KvlCompareNoCaseC(c.sourcePlatform, source) == 0 && KvlCompareNoCaseC(c.targetPlatform, target) == 0)
            return &c;
    return nullptr;
}

const FontMap *DefaultSessionFontMap(void) {
    // The map is built on the first call and never freed, so pointers to it stay valid for the
    // rest of the run.
    static const FontMap *map = [] {
        auto *m = new FontMap();
        size_t size = 0;
        const uint8_t *text = KvlDataResource(kSessionFontMapResource, &size);
        // A missing resource is passed as length 0, which parses to an empty map instead of
        // failing.
        FontMapParse(m, text, text ? size : 0);
        return m;
    }();
    return map;
}

void SetFontAvailableHook(FontAvailableFn fn) { gAvailable = fn; }

int32_t FontIsAvailable(const char *name) {
    if (gAvailable != nullptr) return gAvailable(name);
    return KvlFontFamilyAvailable(name);
}

const char *SystemDefaultFontName(void) { return kKvlDefaultFontName; }

// Picks the best mapping by level: 3 is the font itself with an available target, 2 the
// "_DEFAULT_" mapping with an available target, 1 the font itself with an unavailable target, 0
// none. With no mapping the name stays as it is.
int32_t MapFontName(const FontMap *map, const FontMap *defaults, const char *platform, char *name, size_t maximum,
                    int32_t *size, FontRecordExtras *extras) {
    // Returns before `extras` is touched, so the caller must pass it freshly initialised.
    if (FontMapIsEmpty(map) && FontMapIsEmpty(defaults)) return 1;
    const FontMapping *chosen = nullptr;
    int level = 0;
    const FontMap *passes[2] = {map, defaults};
    for (const FontMap *m : passes) {
        // The defaults are searched unless the movie's map reached level 3, so an exact default
        // mapping beats the movie's "_DEFAULT_" one.
        if (m == nullptr || level == 3) continue;
        for (const FontMapping &fm : m->mappings) {
            if (!SameNoCase(fm.sourcePlatform, platform)) continue;
            int candidate = 0;
            if (level < 2 && fm.sourceFont == kDefaultName && IsAvailable(fm.targetFont)) candidate = 2;
            else if (SameNoCase(fm.sourceFont, name)) candidate = IsAvailable(fm.targetFont) ? 3 : (level == 0 ? 1 : 0);
            // Only a higher level replaces the choice, so among equals the earlier mapping wins,
            // and the movie's map goes before the defaults.
            if (candidate == 0 || candidate <= level) continue;
            chosen = &fm;
            level = candidate;
            if (level == 3) break;
        }
    }
    int32_t option = kMapAll;
    std::vector<FontSizePair> sizes;
    if (chosen != nullptr) {
        // A "_DEFAULT_" mapping leaves the name of an available font alone, though its sizes and
        // option still apply.
        bool rename = level != 2 || !FontIsAvailable(name);
        if (rename && maximum > 0) KvlCopyText(name, maximum, chosen->targetFont.c_str());
        // With an unavailable target only the name is taken; sizes stay unmapped and the option
        // stays kMapAll.
        if (level != 1) {
            option = chosen->option;
            sizes = chosen->sizes;
        }
    }
    const FontCharMap *cm = nullptr;
    // The recoding is looked up in the movie's map alone, also when the chosen mapping came from
    // the defaults or there was none.
    if (option == kMapAll) cm = FontMapFindCharMap(map, platform, PlatformNameOfNumber(kCurrentPlatform));
    if (size != nullptr)
        for (const FontSizePair &p : sizes)
            if (p.from == *size) {
                *size = p.to;
                // Stopping here keeps pairs from chaining: with 9=>12 and 12=>14, size 9 becomes
                // 12 and not 14.
                break;
            }
    if (extras != nullptr) {
        // The extras are copies, so a font record does not depend on the mapping it came from.
        extras->sizes = sizes;
        extras->hasCharMap = cm != nullptr;
        if (cm != nullptr) extras->charMap = *cm;
    }
    return 1;
}

// ---- Fmap -------------------------------------------------------------------------------

int32_t ReadFmapBytes(const uint8_t *b, size_t length, int32_t fileVersion, FmapData *out) {
    // After an error `out` may hold the entries read so far, so callers must go by the result.
    out->clear();
    if (length > 0) {
        if (b == nullptr || length < 36) return kErrDamaged;
        uint32_t m = BE32(b), p = BE32(b + 4), n = BE32(b + 16), c = BE32(b + 20);
        // Here m is the size of the map part, p that of the name pool, n the used entries and c
        // the entry slots. The limit on c keeps c * 8 + 28 within 32 bits, and the sum is taken in
        // 64 bits. With c = 2, m is 44 and the slots fill bytes 36 to 51, right up to the pool at
        // 52.
        if (m == 0 || p == 0 || n < 1 || c < n || c > (UINT32_MAX - 28) / 8 || m != c * 8 + 28 ||
            uint64_t(p) + 8 + m != length)
            return kErrDamaged;
        const uint8_t *pool = b + 8 + m;
        for (uint32_t i = 0; i < n; ++i) {
            // An entry is a 32-bit pool offset, a 16-bit platform number and the 16-bit font
            // number; the pool offset leads to a 32-bit length and the name.
            const uint8_t *e = b + 36 + 8 * size_t(i);
            uint32_t offset = BE32(e);
            if (offset > p - 4) return kErrDamaged;
            uint32_t len = BE32(pool + offset);
            if (len < 1 || len > 63 || len > p - 4 - offset) return kErrDamaged;
            FmapEntry entry;
            entry.number = static_cast<int16_t>(BE16(e + 6));
            entry.platform = PlatformNameOfNumber(BE16(e + 4));
            entry.name.assign(reinterpret_cast<const char *>(pool + offset + 4), len);
            out->push_back(std::move(entry));
        }
    }
    // Older files get these Mac fonts even when the chunk is empty. They are appended last, so a
    // stored entry of the same number wins in FindFontByNumber.
    if (fileVersion < kFmapDefaultFontsBelowVersion) {
        static const struct {
            int16_t number;
            const char *name;
        } kOld[] = {{0, "Chicago"}, {1, "Geneva"}, {3, "Geneva"}, {4, "Monaco"}};
        for (const auto &f : kOld) out->push_back({f.number, "Mac", f.name});
    }
    return 0;
}

int32_t WriteFmapBytes(const FmapData &data, std::vector<uint8_t> *out) {
    out->clear();
    if (data.empty()) return 0;
    std::vector<uint8_t> names;
    std::vector<uint32_t> offsets;
    for (const FmapEntry &e : data) {
        // The names are checked before anything is written, so on failure `out` stays empty.
        if (e.name.empty() || e.name.size() > 63) return kErrDamaged;
        // Offsets count from the pool's start, where 18 bytes precede the names. "Arial" takes 4 +
        // 5 bytes and 3 of padding, so the first name lies at 18 and the next at 30.
        offsets.push_back(static_cast<uint32_t>(18 + names.size()));
        Put32(&names, static_cast<uint32_t>(e.name.size()));
        names.insert(names.end(), e.name.begin(), e.name.end());
        while (names.size() % 4 != 0) names.push_back(0);
    }
    uint32_t n = static_cast<uint32_t>(data.size());
    // These must agree with ReadFmapBytes, which demands 8 + m + p bytes in all: a table with just
    // "Arial" has m = 36, p = 30 and 74 bytes.
    uint32_t m = n * 8 + 28, p = static_cast<uint32_t>(18 + names.size());
    Put32(out, m);
    Put32(out, p);
    out->insert(out->end(), 8, 0);
    Put32(out, n);
    Put32(out, n);
    out->insert(out->end(), 12, 0);
    for (uint32_t i = 0; i < n; ++i) {
        Put32(out, offsets[i]);
        Put16(out, static_cast<uint32_t>(PlatformNumberOfName(data[i].platform.c_str())));
        Put16(out, static_cast<uint16_t>(data[i].number));
    }
    // These 8 zeros, the pool size twice and 2 more zeros are the 18 bytes that the offsets above
    // allow for.
    out->insert(out->end(), 8, 0);
    Put32(out, p);
    Put32(out, p);
    out->insert(out->end(), 2, 0);
    out->insert(out->end(), names.begin(), names.end());
    return 0;
}

std::vector<uint8_t> FmapDataToBytes(const FmapData &data) {
    std::vector<uint8_t> o;
    Put32(&o, static_cast<uint32_t>(data.size()));
    for (const FmapEntry &e : data) {
        Put16(&o, static_cast<uint16_t>(e.number));
        // Lengths are clipped to what FmapDataFromBytes accepts, 254 for the platform and 63 for
        // the name; a longer one would make it refuse the whole data.
        size_t pl = e.platform.size() < 255 ? e.platform.size() : 254;
        size_t nl = e.name.size() < kFontNameField ? e.name.size() : kFontNameField - 1;
        o.push_back(static_cast<uint8_t>(pl));
        o.insert(o.end(), e.platform.begin(), e.platform.begin() + static_cast<ptrdiff_t>(pl));
        o.push_back(static_cast<uint8_t>(nl));
        o.insert(o.end(), e.name.begin(), e.name.begin() + static_cast<ptrdiff_t>(nl));
    }
    return o;
}

int32_t FmapDataFromBytes(const uint8_t *b, size_t length, FmapData *out) {
    out->clear();
    if (b == nullptr || length < 4) return kErrDamaged;
    uint32_t count = BE32(b);
    size_t at = 4;
    for (uint32_t i = 0; i < count; ++i) {
        // `at` never passes `length`, so the subtraction cannot wrap, and a count that is too high
        // ends here once the bytes run out.
        if (length - at < 3) return kErrDamaged;
        FmapEntry e;
        e.number = static_cast<int16_t>(BE16(b + at));
        at += 2;
        size_t pl = b[at++];
        // The extra byte is the name's length, which is read right after the platform.
        if (pl == 255 || length - at < pl + 1) return kErrDamaged;
        e.platform.assign(reinterpret_cast<const char *>(b + at), pl);
        at += pl;
        size_t nl = b[at++];
        if (nl >= kFontNameField || length - at < nl) return kErrDamaged;
        e.name.assign(reinterpret_cast<const char *>(b + at), nl);
        at += nl;
        out->push_back(std::move(e));
    }
    // Bytes left over after the last entry count as damage too.
    return at == length ? 0 : kErrDamaged;
}

// ---- the cast font table -------------------------------------------------------------

int32_t BuildCastFontTable(FontNumberTable *table, const FmapData &data, const FontMap *map, const FontMap *defaults) {
    table->records.clear();
    // The table keeps only a pointer, so the map must outlive it or the table must be rebuilt.
    table->map = map;
    const char *current = PlatformNameOfNumber(kCurrentPlatform);
    for (const FmapEntry &e : data) {
        if (e.name.empty() || e.name.size() >= kFontNameField) {
            table->records.clear();
            return kErrDamaged;
        }
        CastFontRecord r;
        r.number = e.number;
        // Set from the stored platform, not from the mapped name: a Mac font mapped to Arial still
        // counts as a Mac font and is not found by name.
        r.currentPlatform = SameNoCase(e.platform, current);
        char name[kFontNameField];
        KvlCopyText(name, sizeof name, e.name.c_str());
        // No size is mapped here; the size pairs go into the record's extras for later use.
        MapFontName(map, defaults, e.platform.c_str(), name, sizeof name, nullptr, &r.extras);
        r.name = name;
        table->records.push_back(std::move(r));
    }
    return 0;
}

// The first record with the number wins. The pointer holds only until the table's records change,
// as AddFontEntry may move them.
const CastFontRecord *FindFontByNumber(const FontNumberTable *table, int32_t number) {
    for (const CastFontRecord &r : table->records)
        if (r.number == number) return &r;
    return nullptr;
}

const CastFontRecord *FindFontByName(const FontNumberTable *table, const char *name) {
    // Records hold real font names, so the placeholder is replaced before the search, matching
    // what AddFontEntry stores.
    if (std::strcmp(name, kDefaultName) == 0) name = SystemDefaultFontName();
    for (const CastFontRecord &r : table->records)
        if (r.currentPlatform && SameNoCase(r.name, name)) return &r;
    return nullptr;
}

int16_t NextFontNumber(const FontNumberTable *table) {
    if (table->records.empty()) return -32767;
    int32_t highest = table->records[0].number;
    for (const CastFontRecord &r : table->records)
        if (r.number > highest) highest = r.number;
    // Normally the next number is one above the highest, so 3 and 7 give 8. Only when 32767 is
    // taken is a gap searched for.
    if (highest < 32767) return static_cast<int16_t>(highest + 1);
    int32_t first = table->records[0].number;
    // The search starts just after the first record's number: with 10 and 32767 in the table it
    // gives 11.
    int32_t n = first == 32767 ? 32766 : first + 1;
    // The table holds at most as many records as there are numbers, so a free one is found
    // within one turn of the 16-bit range.
    for (int32_t tries = 0; tries < 65536; ++tries) {
        if (FindFontByNumber(table, static_cast<int16_t>(n)) == nullptr) break;
        // The cast takes 32768 to -32768, so the search goes on from the bottom of the range.
        n = static_cast<int16_t>(n + 1);
    }
    return static_cast<int16_t>(n);
}

int16_t AddFontEntry(FontNumberTable *table, const char *name) {
    // A style that names no font uses the default one: a nameless entry
    // could not be stored.
    if (name == nullptr || *name == 0) name = kDefaultName;
    if (const CastFontRecord *r = FindFontByName(table, name)) return r->number;
    CastFontRecord r;
    r.number = NextFontNumber(table);
    r.name = std::strcmp(name, kDefaultName) == 0 ? SystemDefaultFontName() : name;
    if (r.name.size() >= kFontNameField) r.name.resize(kFontNameField - 1);
    r.currentPlatform = true;
    // Marks the font as not yet in the cast's Fmap data; TakeAddedFonts looks for this flag.
    r.added = true;
    table->records.push_back(std::move(r));
    return table->records.back().number;
}

void TakeAddedFonts(FontNumberTable *table, FmapData *data) {
    for (CastFontRecord &r : table->records) {
        if (!r.added) continue;
        data->push_back({r.number, PlatformNameOfNumber(kCurrentPlatform), r.name});
        // Clearing the flag keeps a second save from appending the same font again.
        r.added = false;
    }
}
