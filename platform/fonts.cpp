// Font lookup through fontconfig, glyphs through FreeType.
#include "platform/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fontconfig/fontconfig.h>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "library_sonames.h"
#include "platform/font_cache.h"
#include "platform/lazy_library.h"

// One font of either of two kinds, told apart by face. With a face, metrics and advances come from
// FreeType; without one they come from the numbers stored here, and FreeType is never called for
// it.
struct KvlFont {
    FT_Face face = nullptr; // null for a fixed font
    // The path handed to FreeType. It stays empty for a fixed font, which is what KvlFontFile then
    // answers.
    std::string file;
    // The face bits given at opening. DrawGlyphs reads the underline bit from here, so a font
    // opened underlined is underlined in plain draws too.
    int32_t face_bits = 0;
    // A fixed font's metrics; its advances are the cell width, or the table.
    int32_t cell = 0, ascent = 0, descent = 0, leading = 0;
    // Chooses between widths and cell in FixedAdvance. A separate flag is needed because a table
    // may hold zeros.
    bool hasWidths = false;
    uint8_t widths[256] = {};
    // Advances of an outline font, measured once per byte for the map last used.
    KvlCharToUnicode advanceMap = nullptr;
    // Whether advance[c] has been measured under advanceMap. A separate flag lets a measured
    // advance of 0 count as known.
    bool advanceKnown[256] = {};
    int32_t advance[256] = {};
};

namespace {

// FreeType and fontconfig are opened on first use (see lazy_library.h): a
// run that draws no text never loads them, and a run whose lookups are all
// in the lookup file (font_cache.h) never loads fontconfig.
/* clang-format off */
#define SNV_FREETYPE_FUNCTIONS(X) \
    X(FT_Done_Face) \
    X(FT_Get_Char_Index) \
    X(FT_Init_FreeType) \
    X(FT_Load_Glyph) \
    X(FT_MulFix) \
    X(FT_New_Face) \
    X(FT_Set_Pixel_Sizes)
/* clang-format on */
/* clang-format off */
#define SNV_FONTCONFIG_FUNCTIONS(X) \
    X(FcConfigDestroy) \
    X(FcConfigGetConfigFiles) \
    X(FcConfigGetFontDirs) \
    X(FcConfigSubstitute) \
    X(FcDefaultSubstitute) \
    X(FcFontList) \
    X(FcFontMatch) \
    X(FcFontSetDestroy) \
    X(FcInitLoadConfigAndFonts) \
    X(FcObjectSetBuild) \
    X(FcObjectSetDestroy) \
    X(FcPatternAddDouble) \
    X(FcPatternAddInteger) \
    X(FcPatternAddString) \
    X(FcPatternCreate) \
    X(FcPatternDestroy) \
    X(FcPatternGetInteger) \
    X(FcPatternGetString) \
    X(FcStrListDone) \
    X(FcStrListNext)
/* clang-format on */

struct FontFunctions {
// The slot's type is taken from the library's own header, so a call through gFt is checked like a
// direct call. The :: is needed because the member has the same name as the function.
#define SNV_FONT_SLOT(name) decltype(&::name) name;
    SNV_FREETYPE_FUNCTIONS(SNV_FONT_SLOT)
    SNV_FONTCONFIG_FUNCTIONS(SNV_FONT_SLOT)
#undef SNV_FONT_SLOT
};

// One table serves both libraries. Its slots are null until the matching set is loaded, so
// fontconfig calls must come after Config() has answered non-null, and FreeType calls after
// Library() has.
FontFunctions gFt{};
// Pairs a symbol's name with the place of its slot in FontFunctions. Slots and entries grow from
// the same list, so a function added to the list gets both.
#define SNV_FONT_ENTRY(name) {0, #name, offsetof(FontFunctions, name)},
const KvlLazyFunction kFreeTypeFunctions[] = {SNV_FREETYPE_FUNCTIONS(SNV_FONT_ENTRY)};
const KvlLazyFunction kFontConfigFunctions[] = {SNV_FONTCONFIG_FUNCTIONS(SNV_FONT_ENTRY)};
#undef SNV_FONT_ENTRY
const char *const kFreeTypeSoname[] = {SNV_SONAME_FREETYPE};
const char *const kFontConfigSoname[] = {SNV_SONAME_FONTCONFIG};
KvlLazySet gFreeTypeSet = {kFreeTypeSoname, 1, kFreeTypeFunctions, std::size(kFreeTypeFunctions), &gFt, 0, {}};
KvlLazySet gFontConfigSet = {kFontConfigSoname, 1, kFontConfigFunctions, std::size(kFontConfigFunctions), &gFt, 0, {}};

std::mutex gLock; // FreeType's library object is not safe across threads
// Made on first use by Library() and kept for the rest of the run, since open faces depend on it.
FT_Library gLibrary = nullptr;

// Null until Config() has loaded it, when loading failed, and again after the exit handler has
// run.
FcConfig *gConfig = nullptr;

// The configuration is given back at exit: fontconfig keeps blocks only it can
// reach, which leak checkers would otherwise report.
FcConfig *Config() {
    // The static initializer runs once, so a failed load is not tried again: later calls go on
    // answering null.
    static bool made = [] {
        if (!KvlLazySetLoad(&gFontConfigSet)) return false;
        gConfig = gFt.FcInitLoadConfigAndFonts();
        std::atexit([] {
            // Clearing the pointer makes a lookup that comes after this handler see no
            // configuration instead of a destroyed one. Answers already held in gSaved can still
            // be given then.
            if (gConfig != nullptr) gFt.FcConfigDestroy(gConfig);
            gConfig = nullptr;
        });
        return true;
    }();
    (void)made;
    return gConfig;
}

// The shared FreeType object, or null when the library could not be loaded or started. The caller
// must hold gLock, because the first call writes gLibrary. Unlike Config(), a failure is not
// remembered, so the next call tries again.
FT_Library Library() {
    if (gLibrary == nullptr && !KvlLazySetLoad(&gFreeTypeSet)) return nullptr;
    if (gLibrary == nullptr && gFt.FT_Init_FreeType(&gLibrary) != 0) gLibrary = nullptr;
    return gLibrary;
}

// ---- the lookups of earlier runs ----------------------------------------------------
// Answers come from the lookup file while its stamps hold; what it lacks is
// asked of fontconfig and written back. Everything here runs under gLock.

struct SavedLookups {
    // Set even when the read fails, so the file is looked at once in a run.
    bool read = false;    // the file has been looked at
    bool current = false; // data holds answers that are good now, stamps and all
    // Empty when no file is to be kept. Answers are then still remembered in data, but for this
    // run alone.
    std::string path;
    KvlFontLookups data;
};
// Never destroyed: a host may still open a font from a static destructor of
// its own, after this unit's statics would have gone.
SavedLookups &gSaved = *new SavedLookups;

// A run that points fontconfig at a configuration of its own keeps no file:
// its answers are not the ones the stamps describe.
bool ConfiguredByEnvironment() {
    return std::getenv("FONTCONFIG_FILE") != nullptr || std::getenv("FONTCONFIG_PATH") != nullptr ||
           std::getenv("FONTCONFIG_SYSROOT") != nullptr;
}

// Gives the remembered answers, reading the file on the first call. Stale data is dropped whole,
// since an answer from an old configuration could name a font file that is gone.
SavedLookups &Saved() {
    if (!gSaved.read) {
        gSaved.read = true;
        gSaved.path = ConfiguredByEnvironment() ? std::string() : KvlFontLookupsPath();
        gSaved.current = KvlFontLookupsRead(gSaved.path, &gSaved.data) && KvlFontStampsCurrent(gSaved.data.stamps);
        if (!gSaved.current) gSaved.data = KvlFontLookups{};
    }
    return gSaved;
}

// Copies a fontconfig string list into paths and releases the list. With withFolder the parent
// folder is added too, because a new file beside a known one changes the folder and not the file:
// "/etc/fonts/fonts.conf" also adds "/etc/fonts". A file directly under the root adds no folder.
void AddStamps(FcStrList *list, bool withFolder, std::vector<std::string> *paths) {
    if (list == nullptr) return;
    while (FcChar8 *p = gFt.FcStrListNext(list)) {
        std::string path = reinterpret_cast<const char *>(p);
        paths->push_back(path);
        size_t slash = path.rfind('/');
        if (withFolder && slash != std::string::npos && slash != 0) paths->push_back(path.substr(0, slash));
    }
    gFt.FcStrListDone(list);
}

// What the configuration just loaded rests on: its files and their
// folders, its font folders, and the user's own places (which may not
// exist yet: making one changes the answers too).
std::vector<KvlFontStamp> ConfigStamps(FcConfig *config) {
    std::vector<std::string> paths;
    AddStamps(gFt.FcConfigGetConfigFiles(config), true, &paths);
    AddStamps(gFt.FcConfigGetFontDirs(config), false, &paths);
    const char *home = std::getenv("HOME");
    const char *configHome = std::getenv("XDG_CONFIG_HOME"), *dataHome = std::getenv("XDG_DATA_HOME");
    if (home != nullptr && home[0] == '/') {
        paths.push_back(std::string(home) + "/.fonts.conf");
        paths.push_back(std::string(home) + "/.fonts");
        // The default place counts only when the variable does not give an absolute path. A
        // relative value is treated as unset, here and in the two lines after this block.
        if (configHome == nullptr || configHome[0] != '/') paths.push_back(std::string(home) + "/.config/fontconfig");
        if (dataHome == nullptr || dataHome[0] != '/') paths.push_back(std::string(home) + "/.local/share/fonts");
    }
    if (configHome != nullptr && configHome[0] == '/') paths.push_back(std::string(configHome) + "/fontconfig");
    if (dataHome != nullptr && dataHome[0] == '/') paths.push_back(std::string(dataHome) + "/fonts");
    // Several configuration files share a folder, so the list repeats paths. Sorting brings equal
    // ones together, which std::unique needs.
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    std::vector<KvlFontStamp> stamps;
    for (const std::string &p : paths) stamps.push_back(KvlFontStampOf(p));
    return stamps;
}

// After fontconfig answered: the file, stamped afresh when it was stale,
// holds the answer from now on.
void SaveAnswers() {
    SavedLookups &s = Saved();
    if (s.path.empty() || Config() == nullptr) return;
    if (!s.current) {
        // The answers gathered in this run are set aside and put back under fresh stamps. They
        // came from the configuration now loaded, so they belong with those stamps.
        KvlFontLookups kept = std::move(s.data);
        s.data = KvlFontLookups{};
        s.data.stamps = ConfigStamps(Config());
        s.data.families = std::move(kept.families);
        s.data.matches = std::move(kept.matches);
        // Without stamps nothing could later show the file to be stale, so it is not written.
        s.current = !s.data.stamps.empty();
    }
    if (s.current) KvlFontLookupsWrite(s.path, s.data);
}

// Rounds a 26.6 fixed-point length up to whole pixels: 64 is one pixel and gives 1, 65 gives (65 +
// 63) >> 6 = 2.
int32_t Ceil26(FT_Pos v) { return static_cast<int32_t>((v + 63) >> 6); }

// The file fontconfig picks for a family that it has.
bool MatchFile(const char *family, int32_t size, int32_t face, std::string *file, int *index) {
    FcPattern *p = gFt.FcPatternCreate();
    gFt.FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8 *>(family));
    gFt.FcPatternAddDouble(p, FC_PIXEL_SIZE, size);
    gFt.FcPatternAddInteger(p, FC_WEIGHT, (face & kKvlFaceBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    gFt.FcPatternAddInteger(p, FC_SLANT, (face & kKvlFaceItalic) ? FC_SLANT_OBLIQUE : FC_SLANT_ROMAN);
    // The configuration's rules are applied first, then the defaults for what is still unset.
    // FcFontMatch expects a pattern that has been through both.
    gFt.FcConfigSubstitute(Config(), p, FcMatchPattern);
    gFt.FcDefaultSubstitute(p);
    FcResult result;
    FcPattern *m = gFt.FcFontMatch(Config(), p, &result);
    bool ok = false;
    FcChar8 *path = nullptr;
    // The path belongs to the matched pattern, so it is copied into file before that pattern is
    // destroyed.
    if (m != nullptr && gFt.FcPatternGetString(m, FC_FILE, 0, &path) == FcResultMatch) {
        *file = reinterpret_cast<const char *>(path);
        // A match that names no face index means the first face of its file.
        if (gFt.FcPatternGetInteger(m, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
        ok = true;
    }
    if (m) gFt.FcPatternDestroy(m);
    gFt.FcPatternDestroy(p);
    return ok;
}

// Loads and renders the glyph of one byte; false when the font has no glyph.
bool LoadGlyph(KvlFont *font, uint8_t c, KvlCharToUnicode map, bool render) {
    // Without a map the byte is its own character code.
    uint32_t u = map != nullptr ? map(c) : c;
    FT_UInt index = gFt.FT_Get_Char_Index(font->face, u);
    return gFt.FT_Load_Glyph(font->face, index, render ? FT_LOAD_RENDER : FT_LOAD_DEFAULT) == 0;
}

// Mixes src over dst by cov/255, rounded. Coverage 255 gives src exactly and 0 gives dst; 255 over
// 0 at 128 gives (32640 + 127) / 255 = 128.
uint8_t Blend8(uint32_t src, uint32_t dst, uint32_t cov) {
    return static_cast<uint8_t>((src * cov + dst * (255 - cov) + 127) / 255);
}

// Blends coverage into the buffer at (x, y) in the colour.
void Put(KvlPixelBuffer *b, int32_t x, int32_t y, uint32_t cov, uint32_t colour) {
    // This clips every glyph and underline pixel, so callers may pass positions far outside the
    // buffer.
    if (cov == 0 || x < 0 || y < 0 || x >= b->width || y >= b->height) return;
    uint8_t *row = static_cast<uint8_t *>(b->pixels) + static_cast<ptrdiff_t>(y) * b->rowBytes;
    if (b->depth == 8) {
        // A coverage buffer ignores the colour and gathers coverage: 128 laid over 128 becomes
        // 192, never more than 255.
        row[x] = Blend8(255, row[x], cov);
        return;
    }
    uint32_t d;
    // Copied through memcpy because nothing here requires the caller's rows to be aligned for
    // 32-bit access.
    std::memcpy(&d, row + 4 * x, 4);
    // The top byte is blended towards 255, so text drawn on a transparent buffer makes it opaque
    // where the glyphs are. The colour's own top byte is not used.
    uint32_t out = static_cast<uint32_t>(Blend8(255, d >> 24, cov)) << 24;
    for (int s = 0; s < 24; s += 8) out |= static_cast<uint32_t>(Blend8((colour >> s) & 255, (d >> s) & 255, cov)) << s;
    std::memcpy(row + 4 * x, &out, 4);
}

// The table wins when there is one, and its entry for byte 0 then counts. Otherwise byte 0 has no
// width and the rest take the cell width.
int32_t FixedAdvance(const KvlFont *font, uint8_t c) {
    if (font->hasWidths) return font->widths[c];
    return c == 0 ? 0 : font->cell;
}

// The advance of one byte in whole pixels. For an outline font the first request loads the glyph
// and later ones read the table. The call may overwrite the glyph slot, so it must come before a
// glyph is loaded for drawing.
int32_t Advance(KvlFont *font, uint8_t c, KvlCharToUnicode map) {
    if (font->face == nullptr) return FixedAdvance(font, c);
    // Another map can give the same byte another character, so all measured advances are dropped.
    // Alternating between two maps measures again at each switch.
    if (font->advanceMap != map) {
        font->advanceMap = map;
        for (bool &known : font->advanceKnown) known = false;
    }
    if (!font->advanceKnown[c]) {
        // Rounded to the nearest pixel: 544, which is 8.5 pixels, gives (544 + 32) >> 6 = 9. A
        // glyph that fails to load counts as 0 and is not tried again for this map.
        font->advance[c] =
            LoadGlyph(font, c, map, false) ? static_cast<int32_t>((font->face->glyph->advance.x + 32) >> 6) : 0;
        font->advanceKnown[c] = true;
    }
    return font->advance[c];
}

} // namespace

namespace {

// Asks the remembered answers first and fontconfig second; the caller holds gLock. Missing
// families are remembered as well, so an unknown name costs one query. When fontconfig cannot be
// loaded the answer is false but is not recorded.
bool FamilyAvailable(const char *name) {
    SavedLookups &saved = Saved();
    auto known = saved.data.families.find(name);
    if (known != saved.data.families.end()) return known->second;
    if (Config() == nullptr) return false;
    FcPattern *pattern = gFt.FcPatternCreate();
    gFt.FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name));
    // The null ends the variable argument list.
    FcObjectSet *os = gFt.FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *set = gFt.FcFontList(Config(), pattern, os);
    int32_t found = set != nullptr && set->nfont > 0;
    if (set) gFt.FcFontSetDestroy(set);
    gFt.FcObjectSetDestroy(os);
    gFt.FcPatternDestroy(pattern);
    saved.data.families[name] = found != 0;
    SaveAnswers();
    return found != 0;
}

// The file and face index for a family, size and face, remembered like the families are. A failed
// match is stored too, with found false. On false, file and index are left as they were.
bool MatchedFile(const char *family, int32_t size, int32_t face, std::string *file, int *index) {
    SavedLookups &saved = Saved();
    const std::string key = KvlFontMatchKey(family, size, face);
    auto known = saved.data.matches.find(key);
    if (known == saved.data.matches.end()) {
        if (Config() == nullptr) return false;
        KvlFontMatch m;
        m.found = MatchFile(family, size, face, &m.file, &m.index);
        // emplace gives back the stored entry, so the lines below read a new answer and a
        // remembered one the same way.
        known = saved.data.matches.emplace(key, m).first;
        SaveAnswers();
    }
    if (!known->second.found) return false;
    *file = known->second.file;
    *index = known->second.index;
    return true;
}

} // namespace

// The lock is taken here because FamilyAvailable and all it calls expect it to be held.
int32_t KvlFontFamilyAvailable(const char *name) {
    if (name == nullptr || *name == 0) return 0;
    std::lock_guard<std::mutex> hold(gLock);
    return FamilyAvailable(name) ? 1 : 0;
}

KvlFont *KvlFontOpen(const char *name, int32_t size, int32_t face) {
    std::string file;
    int index = 0;
    {
        // The lock must end with this block: KvlFontOpenFile takes the same mutex, which is not
        // recursive, and would wait for itself.
        std::lock_guard<std::mutex> hold(gLock);
        // The default family is not tested in its turn. On a system without it, MatchedFile gives
        // whatever font fontconfig finds nearest.
        if (name == nullptr || *name == 0 || !FamilyAvailable(name)) name = kKvlDefaultFontName;
        if (!MatchedFile(name, size, face, &file, &index)) return nullptr;
    }
    KvlFont *font = KvlFontOpenFile(file.c_str(), size, face);
    // KvlFontOpenFile loads face 0 of a file, so a match that names another face would have given
    // the wrong font.
    if (font != nullptr && index != 0) {
        KvlFontClose(font);
        return nullptr; // collections are not used by any family we resolve
    }
    return font;
}

// Loads face 0 of the file at a pixel size from 1 to 1000. The face bits are stored but choose
// nothing here; for bold or italic the caller passes a file that is.
KvlFont *KvlFontOpenFile(const char *path, int32_t size, int32_t face) {
    if (path == nullptr || size < 1 || size > 1000) return nullptr;
    std::lock_guard<std::mutex> hold(gLock);
    if (Library() == nullptr) return nullptr;
    FT_Face f = nullptr;
    if (gFt.FT_New_Face(gLibrary, path, 0, &f) != 0) return nullptr;
    // A width of 0 means the same as the height. On failure the face is released here, as no
    // KvlFont owns it yet.
    if (gFt.FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(size)) != 0) {
        gFt.FT_Done_Face(f);
        return nullptr;
    }
    auto *font = new KvlFont();
    font->face = f;
    font->file = path;
    font->face_bits = face;
    return font;
}

// Needs neither library nor lock, so it works where no font can be loaded. The cell is at least 1
// wide and the ascent at least 1.
KvlFont *KvlFontOpenFixed(int32_t cellWidth, int32_t ascent, int32_t descent, int32_t leading) {
    if (cellWidth < 1 || ascent < 1 || descent < 0 || leading < 0) return nullptr;
    auto *font = new KvlFont();
    font->cell = cellWidth;
    font->ascent = ascent;
    font->descent = descent;
    font->leading = leading;
    return font;
}

KvlFont *KvlFontOpenFixedWidths(const uint8_t widths[256], int32_t ascent, int32_t descent, int32_t leading) {
    if (widths == nullptr || ascent < 1 || descent < 0 || leading < 0) return nullptr;
    auto *font = new KvlFont();
    font->hasWidths = true;
    // The table is copied, so the caller's array need not outlive the call.
    for (int i = 0; i < 256; ++i) font->widths[i] = widths[i];
    font->ascent = ascent;
    font->descent = descent;
    font->leading = leading;
    return font;
}

// Releases the face under the lock, since that changes the shared library object, and then the
// font. Null is accepted.
void KvlFontClose(KvlFont *font) {
    if (font == nullptr) return;
    if (font->face != nullptr) {
        std::lock_guard<std::mutex> hold(gLock);
        gFt.FT_Done_Face(font->face);
    }
    delete font;
}

// The pointer belongs to the font and ends with KvlFontClose.
const char *KvlFontFile(const KvlFont *font) { return font->file.c_str(); }

// Rounds an outline font's metrics outwards so that no row of a line is cut. FreeType's descender
// is negative below the baseline, hence the minus. With ascender 950, descender -230 and height
// 1300 the result is ascent 15, descent 4, height 19, and leading 21 - 19 = 2.
void KvlFontGetMetrics(const KvlFont *font, KvlFontMetrics *out) {
    if (font->face == nullptr) {
        *out = {font->ascent, font->descent, font->leading, font->ascent + font->descent};
        return;
    }
    const FT_Size_Metrics &m = font->face->size->metrics;
    out->ascent = Ceil26(m.ascender);
    out->descent = Ceil26(-m.descender);
    out->height = out->ascent + out->descent;
    int32_t line = Ceil26(m.height);
    out->leading = line > out->height ? line - out->height : 0;
}

int32_t KvlFontCharWidth(KvlFont *font, uint8_t c, KvlCharToUnicode map) { return Advance(font, c, map); }

namespace {

constexpr int32_t kDrawnFaces =
    kKvlFaceUnderline | kKvlFaceOutline | kKvlFaceShadow | kKvlFaceCondense | kKvlFaceExtend;

// What the drawn face bits add to each character's advance.
int32_t StyleAdvance(int32_t style) {
    int32_t extra = 0;
    if (style & kKvlFaceShadow) extra += 2;
    else if (style & kKvlFaceOutline) extra += 1;
    if (style & kKvlFaceExtend) extra += 1;
    if (style & kKvlFaceCondense) extra -= 1;
    return extra;
}

// Stops at 0, so condensing a byte of no width cannot move the pen backwards.
int32_t StyledAdvance(KvlFont *font, uint8_t c, KvlCharToUnicode map, int32_t extra) {
    const int32_t a = Advance(font, c, map);
    return a + extra > 0 ? a + extra : 0;
}

// The glyphs of a run and its underline, as coverage in the buffer; the pen's end.
int32_t DrawGlyphs(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, KvlPixelBuffer *buffer,
                   int32_t x, int32_t y, uint32_t colour, int32_t style) {
    const int32_t extra = StyleAdvance(style);
    int32_t pen = x;
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = text[i];
        if (font->face == nullptr) {
            int32_t w = FixedAdvance(font, c);
            // The cell stands on the baseline and rises by the ascent. Its last column stays
            // empty, which keeps neighbouring cells apart.
            if (c != 0 && c != ' ')
                for (int32_t yy = y - font->ascent; yy < y; ++yy)
                    for (int32_t xx = pen; xx < pen + w - 1; ++xx) Put(buffer, xx, yy, 255, colour);
            pen += std::max(0, w + extra);
            continue;
        }
        // Taken before the glyph is loaded, as measuring may put an unrendered glyph in the same
        // slot.
        const int32_t advance = StyledAdvance(font, c, map, extra);
        if (!LoadGlyph(font, c, map, true)) {
            pen += advance;
            continue;
        }
        FT_GlyphSlot g = font->face->glyph;
        const FT_Bitmap &bm = g->bitmap;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY)
            for (unsigned r = 0; r < bm.rows; ++r)
                for (unsigned col = 0; col < bm.width; ++col)
                    Put(buffer, pen + g->bitmap_left + static_cast<int32_t>(col),
                        y - g->bitmap_top + static_cast<int32_t>(r),
                        bm.buffer[static_cast<ptrdiff_t>(r) * bm.pitch + col], colour);
        pen += advance;
    }
    // Drawn once for the whole run, from the start to the pen's end, so it also passes under
    // spaces. The font's own underline bit counts as well as the style's.
    if ((style | font->face_bits) & kKvlFaceUnderline) {
        int32_t uy = y + 1;
        if (font->face != nullptr)
            uy = y - static_cast<int32_t>(
                         gFt.FT_MulFix(font->face->underline_position, font->face->size->metrics.y_scale) >> 6);
        for (int32_t xx = x; xx < pen; ++xx) Put(buffer, xx, uy, 255, colour);
    }
    return pen;
}

} // namespace

// Widths are summed again because StyledAdvance stops each one at 0; adding n times extra to the
// plain width could come out smaller than what is drawn. Height, descent and leading ignore the
// ring and the shadow.
KvlTextSize KvlFontMeasureStyled(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, int32_t style) {
    KvlTextSize s = KvlFontMeasure(font, text, n, map);
    const int32_t extra = StyleAdvance(style);
    if (extra == 0) return s;
    s.width = 0;
    for (size_t i = 0; i < n; ++i) s.width += StyledAdvance(font, text[i], map, extra);
    return s;
}

int32_t KvlFontDrawStyled(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, KvlPixelBuffer *buffer,
                          int32_t x, int32_t y, uint32_t colour, int32_t style) {
    if (font == nullptr || buffer == nullptr || buffer->pixels == nullptr ||
        (buffer->depth != 8 && buffer->depth != 32))
        return 0;
    // Bold and italic have already chosen the file, so those bits are dropped here.
    style &= kDrawnFaces;
    if (!(style & (kKvlFaceOutline | kKvlFaceShadow)))
        return DrawGlyphs(font, text, n, map, buffer, x, y, colour, style) - x;
    // Hollow glyphs: the shape's coverage first, then the ring round it (the
    // shape grown by a pixel each way, less the shape), with the shadow's
    // grown shape dropped a pixel right and down beside it.
    const int32_t w = buffer->width, h = buffer->height;
    std::vector<uint8_t> shape(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    KvlPixelBuffer plain = {shape.data(), w, h, w, 8};
    // The style is passed on for its wider advances. An underline goes into the shape too and so
    // becomes hollow like the glyphs. The colour is 0 because a depth 8 buffer does not use it.
    const int32_t pen = DrawGlyphs(font, text, n, map, &plain, x, y, 0, style);
    auto at = [&](int32_t xx, int32_t yy) -> uint32_t {
        return xx < 0 || yy < 0 || xx >= w || yy >= h
                   ? 0
                   : shape[static_cast<size_t>(yy) * static_cast<size_t>(w) + static_cast<size_t>(xx)];
    };
    // The greatest coverage among a pixel and its eight neighbours; places outside the buffer
    // count as 0.
    auto grown = [&](int32_t xx, int32_t yy) {
        uint32_t m = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx) m = std::max(m, at(xx + dx, yy + dy));
        return m;
    };
    for (int32_t yy = 0; yy < h; ++yy)
        for (int32_t xx = 0; xx < w; ++xx) {
            uint32_t outer = grown(xx, yy);
            // Looking one pixel up and left moves the grown shape one pixel down and right.
            if (style & kKvlFaceShadow) outer = std::max(outer, grown(xx - 1, yy - 1));
            const uint32_t inner = at(xx, yy);
            // Deep inside a glyph both are 255 and nothing is drawn. Just outside they are 255 and
            // 0, a full ring pixel; at an edge pixel of coverage 128 the ring gets 127.
            if (outer > inner) Put(buffer, xx, yy, outer - inner, colour);
        }
    return pen - x;
}

// Sums the same advances the drawing uses, so the width equals what KvlFontDraw answers for a
// drawable buffer. An empty run has width 0 but still the font's height.
KvlTextSize KvlFontMeasure(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map) {
    KvlFontMetrics m;
    KvlFontGetMetrics(font, &m);
    KvlTextSize s = {0, m.height, m.descent, m.leading};
    for (size_t i = 0; i < n; ++i) s.width += Advance(font, text[i], map);
    return s;
}

int32_t KvlFontDraw(KvlFont *font, const uint8_t *text, size_t n, KvlCharToUnicode map, KvlPixelBuffer *buffer,
                    int32_t x, int32_t y, uint32_t colour) {
    if (buffer == nullptr || buffer->pixels == nullptr || (buffer->depth != 8 && buffer->depth != 32)) return 0;
    return DrawGlyphs(font, text, n, map, buffer, x, y, colour, 0) - x;
}

// A fontconfig failure is reported first, and FreeType's only when there is none.
const char *KvlFontLibraryError() {
    const char *why = KvlLazySetWhy(&gFontConfigSet);
    return why[0] != 0 ? why : KvlLazySetWhy(&gFreeTypeSet);
}
