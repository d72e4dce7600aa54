/*
 * Answers font, palette and sound-channel calls that arrive with a movie object. The interface
 * functions at the end turn that object into its score player and pass the call on; they keep no
 * state of their own. Font calls then find the font table of a cast entry, building it if needed,
 * and palette and colour calls read the built-in palettes or the stage's colour table, both under
 * an AnnexMovieGuard. Sound calls go straight to the Annex sound-channel functions. A movie
 * argument that is no movie object becomes a null score player, which the font and colour code
 * here checks for.
 */
#include "zem/services/player_media_services.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/font_lookup.h"
#include "cast/members.h"
#include "cast/palette_data.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "parlo/player/member_refs.h"
#include "score/score_player.h"
#include "score/stage_buffer.h"
#include "score/transitions.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_sound_channels.h"
#include "zem/component/zem_objects.h"

#include "platform/fonts.h"
#include "platform/image.h"
#include "platform/memory.h"

namespace {

MovieRecord *RecordOf(ScorePlayer *movie) { return movie != nullptr ? movie->record : nullptr; }

// The cast entry's font table, built on first use; null without the entry.
bool CastEntryTable(ScorePlayer *movie, int32_t castIndex, FontNumberTable **table) {
    // Cast indexes count from 1, so with three casts 1 to 3 are accepted and 0 or 4 fail. On
    // false, *table is left untouched, which lets a caller try again with another index.
    MovieRecord *record = RecordOf(movie);
    if (record == nullptr || castIndex < 1 || castIndex > record->castTable.count) return false;
    MovieCastEntry *entry = GetMovieCastEntry(&record->castTable, castIndex);
    if (entry == nullptr) return false;
    // Must run before the check below: only after it does a null table mean that the cast stored
    // no fonts.
    BuildMovieCastFontTable(record, entry);
    // A cast that stored no fonts gets an empty table, which the names an
    // Annex asks for then join.
    if (CastFontTableOf(entry) == nullptr && record->movie != nullptr)
        CastFontTable(record->movie->session, entry, FmapData{}, record->fontMap);
    *table = CastFontTableOf(entry);
    return true;
}

// Copies a text into a buffer of `size` bytes, cut to fit, always ended.
void CopyBounded(char *out, uint32_t size, const char *text) {
    if (out == nullptr || size == 0) return;
    // One byte is kept for the NUL: with size 4, "Arial" becomes "Ari". strnlen also stops at the
    // limit, so a long text is not read past it.
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
}

// Palette ids of the built-in palettes, in the interface's order.
constexpr int32_t kBuiltinPaletteIds[kBuiltinPaletteCount] = {-102, -101, -1, -2, -3, -4, -5, -6, -7, -8, -9};

// The offscreen stage image's own colour table comes first; the movie's table stands in when there
// is no stage, no image or no table on it. May return null, which both colour conversions check.
const KvlColorTable *StageColorTable(ScorePlayer *movie) {
    if (movie == nullptr) return nullptr;
    if (movie->stage != nullptr && movie->stage->offscreen != nullptr && movie->stage->offscreen->colorTable != nullptr)
        return movie->stage->offscreen->colorTable;
    MovieRecord *record = RecordOf(movie);
    return record != nullptr && record->movie != nullptr ? record->movie->colorTable : nullptr;
}

} // namespace

ScorePlayer *ScorePlayerOfMovieObject(void *movie) {
    if (movie == nullptr) return nullptr;
    // Only a movie object answers its identity interface; its one word is the score player.
    static const SnvGuid kMovieIdentity =
        SNV_GUID(0xAC402089, 0x0002, 0x2B9D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    struct IdentityMethods {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *self, void *out);
    };
    auto *unknown = static_cast<SnvUnknown *>(movie);
    void *identity = nullptr;
    // The object's own queryInterface decides whether it is a movie, so the pointer must at least
    // be an object with a method table; a foreign object is turned away by its answer.
    if (unknown->methods == nullptr || unknown->methods->queryInterface(movie, &kMovieIdentity, &identity) != SNV_OK ||
        identity == nullptr)
        return nullptr;
    // Starts at 0 and is set back to 0 when get fails, so a failed call cannot leave a
    // half-written word to be returned as a pointer.
    uintptr_t word = 0;
    const auto *t = *static_cast<const IdentityMethods *const *>(identity);
    if (t->get(identity, &word) != SNV_OK) word = 0;
    // Balances the reference queryInterface gave. The score player returned below carries no
    // reference of its own, so the caller must not release it or keep it beyond the movie's life.
    t->release(identity);
    return reinterpret_cast<ScorePlayer *>(word);
}

// ---- font maps ------------------------------------------------------------------------------

SnvResult FontMapNameToNumber(ScorePlayer *movie, const char *name, int32_t *number, int32_t castIndex) {
    if (name == nullptr || number == nullptr) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(movie);
    FontNumberTable *table = nullptr;
    if (!CastEntryTable(movie, castIndex, &table)) return SNV_E_OUT_OF_MEMORY;
    // The number comes from the same conversion that stores text styles: a default style is given
    // the wanted name, turned into a style run, and the run's font number is read back. The name
    // is cut to the style's name field.
    TextStyle style = TextStyleDefault();
    CopyBounded(style.fontName, kTextStyleFontName, name);
    StoredStyleRun run{};
    // The number is written only after this succeeds, so on failure *number keeps the caller's
    // value.
    if (!TextStyleToRunRecord(table, style, &run)) return SNV_E_OUT_OF_MEMORY;
    *number = run.fontNumber;
    return SNV_OK;
}

SnvResult FontMapNumberToName(ScorePlayer *movie, int32_t number, char *buffer, uint32_t size, int32_t castIndex) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    // Emptied before anything can fail, so the caller gets a valid empty string along with an
    // error code.
    buffer[0] = 0;
    AnnexMovieGuard guard(movie);
    FontNumberTable *table = nullptr;
    if (!CastEntryTable(movie, castIndex, &table)) return SNV_E_OUT_OF_MEMORY;
    StoredStyleRun run{};
    // The reverse trip: a style run is made up around the number and looked up in the table. A run
    // holds 16 bits, so 65537 is looked up as 1. The size of 12 only completes the run; nothing
    // but the name is taken from the resulting style.
    run.fontNumber = static_cast<uint16_t>(number);
    run.size = 12;
    TextStyle style{};
    LookupFontMap(table, run, &style, nullptr, 0);
    CopyBounded(buffer, size, style.fontName);
    return SNV_OK;
}

SnvResult CastFontNumber(ScorePlayer *movie, int32_t castIndex, const char *name, int32_t *number, char *text,
                         uint32_t textLength) {
    // Every failure here, null arguments included, gives the one code SNV_E_OUT_OF_MEMORY, and
    // CastFontName does the same; the two functions above tell bad arguments apart.
    if (name == nullptr || number == nullptr) return SNV_E_OUT_OF_MEMORY;
    AnnexMovieGuard guard(movie);
    FontNumberTable *table = nullptr;
    // An index without a cast entry falls back to cast 1, so only a movie that lacks a usable
    // first cast fails. The FontMap functions above have no such fallback.
    if (!CastEntryTable(movie, castIndex, &table) && !CastEntryTable(movie, 1, &table)) return SNV_E_OUT_OF_MEMORY;
    if (!GetCastFontNumber(table, name, 0, number, text, textLength)) return SNV_E_OUT_OF_MEMORY;
    // As a style run stores it, and as the other font map hands it out.
    *number &= 0xFFFF;
    return SNV_OK;
}

SnvResult CastFontName(ScorePlayer *movie, int32_t castIndex, int32_t number, int32_t *fontSize, char *name,
                       uint32_t size, char *text, uint32_t textLength) {
    if (name == nullptr || size == 0) return SNV_E_OUT_OF_MEMORY;
    name[0] = 0;
    AnnexMovieGuard guard(movie);
    FontNumberTable *table = nullptr;
    if (!CastEntryTable(movie, castIndex, &table) && !CastEntryTable(movie, 1, &table)) return SNV_E_OUT_OF_MEMORY;
    if (!GetCastFontName(table, number, fontSize, name, size, text, textLength)) return SNV_E_OUT_OF_MEMORY;
    // The table's placeholder name means nothing outside it, so the platform's default font name
    // is given in its place.
    if (std::strcmp(name, "_DEFAULT_") == 0) CopyBounded(name, size, kKvlDefaultFontName);
    return SNV_OK;
}

// ---- palettes ----------------------------------------------------------------------------------

SnvResult BuiltinPaletteSymbol(int32_t index, SnvSymbol *symbol) {
    if (symbol == nullptr) return SNV_E_BAD_ARGUMENT;
    *symbol = 0;
    // The index is a position in kBuiltinPaletteIds, not a palette id: 0 stands for id -102, 2 for
    // -1 and 10 for -9. The bounds check protects the array read below.
    if (index < 0 || index >= kBuiltinPaletteCount) return SNV_E_BAD_ARGUMENT;
    *symbol = PaletteSymbolOfId(kBuiltinPaletteIds[index]);
    return SNV_OK;
}

SnvResult BuiltinPaletteColorsHandle(ScorePlayer *movie, SnvSymbol symbol, void **palette) {
    if (palette == nullptr) return SNV_E_BAD_ARGUMENT;
    *palette = nullptr;
    // The symbol is turned back into an id, which must be one of the table's; a symbol that gives
    // another id is refused before the movie is touched.
    const int32_t id = BuiltinPaletteIdOfSymbol(static_cast<SymbolId>(symbol));
    bool builtin = false;
    for (int32_t known : kBuiltinPaletteIds) builtin = builtin || known == id;
    if (!builtin) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(movie);
    PaletteColors colours;
    if (!GetPaletteColorsForDepth(movie, MakeMemberRef(kBuiltinPaletteCast, id), &colours)) return SNV_E_BAD_ARGUMENT;
    // Cleared on allocation: the loop writes neither the fourth byte of an entry nor entries
    // beyond colours.count, and these must read as 0. The handle passes to the caller, who
    // disposes it.
    KvlHandle h = KvlNewHandleClear(256 * 4);
    if (h == nullptr) return SNV_E_BAD_ARGUMENT;
    auto *bytes = static_cast<uint8_t *>(KvlHandleData(h));
    // Colour components are 16 bits wide and the handle takes the high byte, so 0xABCD is stored
    // as 0xAB. The limit of 256 keeps a larger palette inside the handle.
    for (int32_t i = 0; i < colours.count && i < 256; ++i) {
        bytes[i * 4 + 0] = static_cast<uint8_t>(colours.entries[i].red >> 8);
        bytes[i * 4 + 1] = static_cast<uint8_t>(colours.entries[i].green >> 8);
        bytes[i * 4 + 2] = static_cast<uint8_t>(colours.entries[i].blue >> 8);
    }
    *palette = h;
    return SNV_OK;
}

SnvResult RGBToPaletteIndex(ScorePlayer *movie, uint32_t rgb, int32_t *index) {
    // A null pointer or a missing colour table is no error here: the call answers SNV_OK and
    // writes nothing, so a caller should set *index beforehand.
    if (index == nullptr) return SNV_OK;
    AnnexMovieGuard guard(movie);
    const KvlColorTable *table = StageColorTable(movie);
    if (table == nullptr) return SNV_OK;
    // Times 257 spreads 8 bits over the full 16-bit range: 0xFF becomes 0xFFFF and 0x80 becomes
    // 0x8080. A plain shift by 8 would make white 0xFF00 and skew the nearest match.
    const auto c = [rgb](int shift) { return static_cast<uint16_t>(((rgb >> shift) & 0xFF) * 257); };
    *index = KvlColorTableNearest(table, c(16), c(8), c(0));
    return SNV_OK;
}

SnvResult PaletteIndexToRGB(ScorePlayer *movie, int32_t index, uint32_t *rgb) {
    if (rgb == nullptr) return SNV_OK;
    AnnexMovieGuard guard(movie);
    const KvlColorTable *table = StageColorTable(movie);
    if (table == nullptr || index < 0 || index >= table->count) return SNV_OK;
    // The high bytes are packed back together, so red 0xFFFF, green 0x8080 and blue 0 give
    // 0x00FF8000.
    const KvlColour &e = table->entries[index];
    *rgb = (uint32_t{e.red} >> 8) << 16 | (uint32_t{e.green} >> 8) << 8 | (uint32_t{e.blue} >> 8);
    return SNV_OK;
}

// ---- the interfaces -----------------------------------------------------------------------------

namespace {

// Runs on each interface call that takes a movie, so a score player is not remembered between
// calls.
ScorePlayer *M(void *movie) { return ScorePlayerOfMovieObject(movie); }

SnvResult FmNameToNumber(void *, void *movie, const char *name, int32_t *number, int32_t castIndex) {
    return FontMapNameToNumber(M(movie), name, number, castIndex);
}
SnvResult FmNumberToName(void *, void *movie, int32_t number, char *buffer, uint32_t size, int32_t castIndex) {
    return FontMapNumberToName(M(movie), number, buffer, size, castIndex);
}
SnvResult CfmNumber(void *, void *movie, int32_t castIndex, const char *name, int32_t *number, char *text,
                    uint32_t textLength) {
    return CastFontNumber(M(movie), castIndex, name, number, text, textLength);
}
SnvResult CfmName(void *, void *movie, int32_t castIndex, int32_t number, int32_t *fontSize, char *name, uint32_t size,
                  char *text, uint32_t textLength) {
    return CastFontName(M(movie), castIndex, number, fontSize, name, size, text, textLength);
}

int32_t BpCount(void *) { return kBuiltinPaletteCount; }
SnvResult BpSymbol(void *, int32_t index, SnvSymbol *symbol) { return BuiltinPaletteSymbol(index, symbol); }
SnvResult BpColors(void *, void *movie, SnvSymbol symbol, void **palette) {
    return BuiltinPaletteColorsHandle(M(movie), symbol, palette);
}

SnvResult ScCount(void *, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    *count = AnnexSoundChannelCount();
    return SNV_OK;
}
SnvResult ScIsFree(void *, void *movie, int32_t channel) {
    // Whether the channel is free travels in the result value itself, as there is no out parameter
    // for it.
    return static_cast<SnvResult>(AnnexSoundChannelIsFree(M(movie), channel));
}
SnvResult ScFindFree(void *, void *movie, int32_t *channel) { return AnnexFindFreeSoundChannel(M(movie), channel); }
SnvResult ScPlayStream(void *, void *movie, int32_t channel, void *stream, const char *formatName,
                       const SnvValue *target) {
    return AnnexPlaySoundStream(M(movie), channel, stream, formatName, target);
}
SnvResult ScPlayRaw(void *, void *movie, int32_t channel, void *stream, const uint8_t *header, const SnvCuePoint *cues,
                    int32_t cueCount, const SnvValue *target) {
    // The cast below reads the Annex's cue points as the engine's own; a size change in only one
    // of the two structures stops the build here.
    static_assert(sizeof(SnvCuePoint) == sizeof(AnnexCuePoint), "one cue-point layout");
    return AnnexPlayRawSoundTo(M(movie), channel, stream, header, reinterpret_cast<const AnnexCuePoint *>(cues),
                               cueCount, target);
}
SnvResult ScStop(void *, void *movie, int32_t channel) { return AnnexStopChannelSound(M(movie), channel); }
SnvResult ScVolume(void *, void *movie, int32_t channel, int32_t volume) {
    return AnnexSetChannelSoundVolume(M(movie), channel, volume);
}
SnvResult ScStatus(void *, void *movie, int32_t channel, int32_t *status) {
    return AnnexSoundChannelStatus(M(movie), channel, status);
}
SnvResult ScPause(void *, void *movie, int32_t channel, int32_t pause) {
    return AnnexPauseSoundChannel(M(movie), channel, pause);
}

} // namespace

const SnvFontMapMethods kFontMapTable = {SharedQueryInterface, SharedAddRef, SharedRelease, FmNameToNumber,
                                         FmNumberToName};
const SnvCastFontMapMethods kCastFontMapTable = {SharedQueryInterface, SharedAddRef, SharedRelease, CfmNumber, CfmName};
const SnvBuiltinPalettesMethods kBuiltinPalettesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, BpCount, BpSymbol, BpColors};
// Entries are matched to slots by position. ScIsFree and ScStop have the same signature, so
// swapping them would still compile and a query would then stop the sound.
const SnvSoundChannelsMethods kSoundChannelsTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, ScCount,  ScIsFree, ScFindFree,
    ScPlayStream,         ScPlayRaw,    ScStop,        ScVolume, ScStatus, ScPause,
};
