// Fonts of style runs through cast font tables, and the movie's font map.
#include "cast/font_lookup.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/field_member.h"
#include "chunkfile/charset.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "platform/text_chars.h"

namespace {

// Turns stored style runs into text styles and back through a cast's font number table, and
// recodes text with the character maps that go with its fonts. Run bytes become a StoredStyleRun,
// whose font number finds a record that supplies the name, the size mapping and an optional
// character map; the reverse path enters the style's font name in the table and stores the number
// it gets. The tables hang on a movie's cast entries and are built from the cast's font data, the
// movie's font map and a default map shared by the process. Load the movie's font map before
// building the tables, since they take it as input.
const char kDefaultName[] = "_DEFAULT_";

uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t *p) {
    // The first byte is widened before the shift because a shift of 24 on a promoted int could run
    // into its sign bit.
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}
void Put16(uint8_t *p, uint16_t v) { p[0] = static_cast<uint8_t>(v >> 8), p[1] = static_cast<uint8_t>(v); }
void Put32(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24), p[1] = static_cast<uint8_t>(v >> 16), p[2] = static_cast<uint8_t>(v >> 8),
    p[3] = static_cast<uint8_t>(v);
}

// Stored face bits to style bits and back; see the header for the spare bits.
enum : uint8_t { kStored20 = 0x20, kStyle80 = 0x80, kStored80 = 0x80, kStyle20 = 0x20 };
enum : uint8_t { kPadStyle20 = 0x20, kPadFace2 = 0x01 };

// Bits 0x5F keep their place, while stored 0x20 moves to style 0x80, style 0x20 comes from the pad
// byte and stored 0x80 goes to face2. A stored face of 0x21 with pad 0 thus gives style face 0x81.
// Pad bits with no meaning here are kept in spare, so that FaceToRun can write them back.
void FaceFromRun(const StoredStyleRun &run, TextStyle *s) {
    uint8_t same = run.face & 0x5F; // 1, 2, 4, 8, 16, 64
    s->face =
        static_cast<uint8_t>(same | ((run.face & kStored20) ? kStyle80 : 0) | ((run.pad & kPadStyle20) ? kStyle20 : 0));
    s->face2 = static_cast<uint8_t>(((run.face & kStored80) ? kTextFaceKeep80 : 0) | ((run.pad & kPadFace2) ? 1 : 0));
    s->spare = static_cast<uint8_t>(run.pad & ~(kPadStyle20 | kPadFace2));
}

// Exact inverse of FaceFromRun: style face 0x81 gives 0x01 from the mask plus stored 0x20, which
// is 0x21 again. A bit moved in one of the two must be moved in the other, or runs change when
// they are read and written back.
void FaceToRun(const TextStyle &s, StoredStyleRun *run) {
    run->face = static_cast<uint8_t>((s.face & 0x5F) | ((s.face & kStyle80) ? kStored20 : 0) |
                                     ((s.face2 & kTextFaceKeep80) ? kStored80 : 0));
    // The two pad bits that carry style are masked out of spare first, so a stale spare value
    // cannot switch them on.
    run->pad = static_cast<uint8_t>((s.spare & ~(kPadStyle20 | kPadFace2)) | ((s.face & kStyle20) ? kPadStyle20 : 0) |
                                    ((s.face2 & 1) ? kPadFace2 : 0));
}

int32_t MappedSize(const FontRecordExtras *extras, int32_t size) {
    // Zero becomes 12 before the search, so a pair that maps from 12 applies to a run without a
    // size too. The first matching pair wins, and a size with no pair stays as it is.
    if (size == 0) size = 12;
    if (extras != nullptr)
        for (const FontSizePair &p : extras->sizes)
            if (p.from == size) return p.to;
    return size;
}

// Cuts the name to maximum - 1 bytes and always ends it with a zero; with a maximum of 0 nothing
// is written, not even the zero.
void CopyName(char *out, size_t maximum, const std::string &name) {
    if (maximum == 0) return;
    size_t n = std::min(name.size(), maximum - 1);
    std::memcpy(out, name.data(), n);
    out[n] = 0;
}

// The movie's own map takes precedence; the process default is searched only when the movie has no
// map or its map lacks this pair of platforms.
const FontCharMap *MapBetween(const FontMap *movieMap, const char *from, const char *to) {
    const FontCharMap *m = movieMap != nullptr ? FontMapFindCharMap(movieMap, from, to) : nullptr;
    if (m == nullptr) m = FontMapFindCharMap(DefaultSessionFontMap(), from, to);
    return m;
}

} // namespace

// Fields are big-endian at fixed offsets, 20 bytes in all, and StyleRunToBytes must use the same
// layout. Line height and ascent are signed: bytes FF FF read as -1.
void StyleRunFromBytes(const uint8_t in[kStyleRunBytes], StoredStyleRun *out) {
    out->start = Get32(in);
    out->lineHeight = static_cast<int16_t>(Get16(in + 4));
    out->ascent = static_cast<int16_t>(Get16(in + 6));
    out->fontNumber = Get16(in + 8);
    out->face = in[10];
    out->pad = in[11];
    out->size = Get16(in + 12);
    out->red = Get16(in + 14);
    out->green = Get16(in + 16);
    out->blue = Get16(in + 18);
}

void StyleRunToBytes(const StoredStyleRun &run, uint8_t out[kStyleRunBytes]) {
    Put32(out, run.start);
    Put16(out + 4, static_cast<uint16_t>(run.lineHeight));
    Put16(out + 6, static_cast<uint16_t>(run.ascent));
    Put16(out + 8, run.fontNumber);
    out[10] = run.face;
    out[11] = run.pad;
    Put16(out + 12, run.size);
    Put16(out + 14, run.red);
    Put16(out + 16, run.green);
    Put16(out + 18, run.blue);
}

// ---- the movie's font map --------------------------------------------------------------

int32_t ReadFontMapChunk(EngineSession *session, FontMap *map, MovieRecord *movie) {
    // The result is dropped on purpose; the call is made for its effect of filling the session
    // hooks' default map.
    SessionDefaultFontMap(session); // read before the movie's own map
    ChunkFile *file = movie != nullptr ? movie->fileRef.file : nullptr;
    int32_t index = FindChunkByTag(file, kFontMapChunkTag, kMovieOwnerId);
    // A movie without the chunk is no error: the result is 1 and the map stays as the caller
    // passed it.
    if (index < 0) return 1;
    // 2 means the chunk exists but its data is not there yet. Nothing has been read and no error
    // is set, so the caller can try again later.
    if (!ChunkAvailable(file, index)) return 2;
    KvlHandle h = ReadChunkByTag(file, kFontMapChunkTag, kMovieOwnerId);
    if (h == nullptr) {
        SetSessionError(session, kErrDiskRead);
        return 0;
    }
    // The parser reads straight from the handle's memory, so the handle may be disposed of only
    // after it returns.
    FontMapParse(map, static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    return 1;
}

int32_t LoadFontMapFromStream(EngineSession *session, FontMap *map, KvlStream *stream, size_t length) {
    // The old map is dropped before any check, so it is gone even when the load fails.
    FontMapDispose(map);
    if (stream == nullptr) {
        SetSessionError(session, kErrDiskRead);
        return 0;
    }
    // A length from a script is not trusted: more than the stream holds is a
    // text that cannot be read, found out before any memory is taken for it.
    uint64_t size = KvlStreamSize(stream), at = KvlStreamTell(stream);
    // The test keeps the unsigned subtraction from wrapping when the position is past the end.
    // With a size of 100 and a position of 40, rest is 60: a length of 0 then reads 60 bytes, and
    // a length of 61 is refused.
    size_t rest = size > at ? static_cast<size_t>(size - at) : 0;
    if (length == 0) length = rest;
    if (length > rest) {
        SetSessionError(session, kErrDiskRead);
        return 0;
    }
    std::vector<uint8_t> bytes(length);
    if (length > 0 && KvlStreamRead(stream, bytes.data(), length) != 0) {
        SetSessionError(session, kErrDiskRead);
        return 0;
    }
    FontMapParse(map, bytes.data(), bytes.size());
    return 1;
}

int32_t WriteFontMapChunk(EngineSession *session, const FontMap *map, KvlStream *stream, uint32_t *size) {
    std::vector<uint8_t> bytes = map != nullptr ? FontMapText(map) : std::vector<uint8_t>{};
    // The size is reported before the stream is looked at, so a call with a null stream only
    // measures the text. A null map measures 0 and writes nothing.
    if (size != nullptr) *size = static_cast<uint32_t>(bytes.size());
    if (stream == nullptr || bytes.empty()) return 1;
    if (KvlStreamWrite(stream, bytes.data(), bytes.size()) != 0) {
        SetSessionError(session, kErrOutOfMemoryLoading);
        return 0;
    }
    return 1;
}

// ---- a cast's font table ------------------------------------------------------------------

int32_t ReadFmapChunk(EngineSession *session, ChunkFile *file, int32_t owner, int32_t fileVersion, FmapData *out) {
    out->clear();
    KvlHandle h =
        FindChunkByTag(file, kFmapChunkTag, owner) >= 0 ? ReadChunkByTag(file, kFmapChunkTag, owner) : nullptr;
    const uint8_t *bytes = h != nullptr ? static_cast<const uint8_t *>(KvlHandleData(h)) : nullptr;
    // Without a handle the parser gets a null pointer and length 0, and its code decides whether
    // that counts as a failure.
    int32_t code = ReadFmapBytes(bytes, h != nullptr ? KvlGetHandleSize(h) : 0, fileVersion, out);
    KvlDisposeHandle(h);
    if (code != 0) {
        // Clearing again keeps a partly parsed table from reaching the caller.
        out->clear();
        SetSessionError(session, code);
        return 0;
    }
    return 1;
}

int32_t WriteFmapChunk(EngineSession *session, FmapData *data, FontNumberTable *table, KvlStream *stream,
                       uint32_t *size) {
    // Declared at function level because table may point to it until the end of the function.
    FontNumberTable temporary;
    if (table == nullptr) {
        int32_t code = BuildCastFontTable(&temporary, *data, nullptr, DefaultSessionFontMap());
        if (code != 0) {
            SetSessionError(session, code);
            return 0;
        }
        table = &temporary;
    }
    // The bytes are made from data, not from table, so fonts added to the table have to be moved
    // into data before WriteFmapBytes runs. The caller's data is changed by this.
    TakeAddedFonts(table, data);
    std::vector<uint8_t> bytes;
    int32_t code = WriteFmapBytes(*data, &bytes);
    if (code != 0) {
        SetSessionError(session, code);
        return 0;
    }
    if (size != nullptr) *size = static_cast<uint32_t>(bytes.size());
    if (stream == nullptr || bytes.empty()) return 1;
    if (KvlStreamWrite(stream, bytes.data(), bytes.size()) != 0) {
        SetSessionError(session, kErrOutOfMemory);
        return 0;
    }
    return 1;
}

int32_t WriteFmapChunk(CastLib *cast, FmapData *data, FontNumberTable *table, KvlStream *stream, uint32_t *size) {
    if (cast == nullptr) return 0;
    FontNumberTable temporary;
    // The table is built here rather than in the session overload because the text members' fonts
    // must be added to it before writing. The overload then receives a table that is not null and
    // skips its own build.
    if (table == nullptr) {
        int32_t code = BuildCastFontTable(&temporary, *data, nullptr, DefaultSessionFontMap());
        if (code != 0) {
            SetSessionError(cast->session, code);
            return 0;
        }
        table = &temporary;
    }
    AddChangedTextMemberFonts(cast, table);
    return WriteFmapChunk(cast->session, data, table, stream, size);
}

// ---- runs and styles --------------------------------------------------------------------

int32_t LookupFontMap(const FontNumberTable *table, const StoredStyleRun &run, TextStyle *out, char *text,
                      size_t length) {
    *out = TextStyleDefault();
    // The number is searched as a signed 16-bit value, so a stored 0xFFFF looks for font -1.
    const CastFontRecord *rec =
        table != nullptr ? FindFontByNumber(table, static_cast<int16_t>(run.fontNumber)) : nullptr;
    CopyName(out->fontName, kTextStyleFontName, rec != nullptr ? rec->name : std::string(kDefaultName));
    // The stored size goes through the record's size pairs; without a record only the rule that 0
    // means 12 applies.
    out->size = MappedSize(rec != nullptr ? &rec->extras : nullptr, run.size);
    // Recodes the caller's text in place, so passing the same text twice would map it twice. The
    // flag in the font number turns recoding off for this run.
    if (rec != nullptr && rec->extras.hasCharMap && text != nullptr && !(run.fontNumber & kFontNumberNoCharMap))
        ApplyCharMap(&rec->extras.charMap, text, length);
    out->lineHeight = run.lineHeight;
    out->ascent = run.ascent;
    // Stored colours have 16 bits per channel and the style keeps the high byte: 0x80FF becomes
    // 0x80.
    out->red = static_cast<uint8_t>(run.red >> 8);
    out->green = static_cast<uint8_t>(run.green >> 8);
    out->blue = static_cast<uint8_t>(run.blue >> 8);
    FaceFromRun(run, out);
    // Comes last because the name, size and face have to be in the style before its font is
    // resolved.
    TextStyleResolveFont(out);
    return 1;
}

int32_t TextStyleToRunRecord(FontNumberTable *table, const TextStyle &style, StoredStyleRun *out) {
    *out = StoredStyleRun{};
    // With no table there is no number to give, so the result is a default run of size 12 and the
    // style is not used.
    if (table == nullptr) {
        out->size = 12;
        return 1;
    }
    char name[kTextStyleFontName];
    std::memcpy(name, style.fontName, kTextStyleFontName);
    // The copy takes the whole array, so the last byte is forced to zero in case the style's name
    // fills it.
    name[kTextStyleFontName - 1] = 0;
    out->fontNumber = static_cast<uint16_t>(AddFontEntry(table, name));
    out->size = static_cast<uint16_t>(style.size);
    out->lineHeight = static_cast<int16_t>(style.lineHeight);
    out->ascent = static_cast<int16_t>(style.ascent);
    // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF becomes
    // 0xFFFF. LookupFontMap's shift by 8 then gives back the same byte.
    out->red = static_cast<uint16_t>(style.red * 257);
    out->green = static_cast<uint16_t>(style.green * 257);
    out->blue = static_cast<uint16_t>(style.blue * 257);
    FaceToRun(style, out);
    return 1;
}

// Enters the name in the table if needed and hands back its number, recoding the text in place
// when that font has a character map. The unnamed parameter is ignored. A null name or number
// pointer gives 0 with no error set; a null table gives number 1 and leaves the text alone.
int32_t GetCastFontNumber(FontNumberTable *table, const char *name, int32_t, int32_t *number, char *text,
                          size_t length) {
    if (name == nullptr || number == nullptr) return 0;
    if (table == nullptr) {
        *number = 1;
        return 1;
    }
    char bounded[kTextStyleFontName] = {};
    // The array starts zeroed and one byte fewer than its size is copied at most, so a longer name
    // is cut but still terminated.
    std::memcpy(bounded, name, strnlen(name, kTextStyleFontName - 1));
    *number = AddFontEntry(table, bounded);
    const CastFontRecord *rec = FindFontByNumber(table, *number);
    if (rec != nullptr && rec->extras.hasCharMap && text != nullptr) ApplyCharMap(&rec->extras.charMap, text, length);
    return 1;
}

int32_t GetCastFontName(const FontNumberTable *table, int32_t number, int32_t *size, char *name, size_t maximum,
                        char *text, size_t length) {
    if (name == nullptr || maximum == 0) return 0;
    const CastFontRecord *rec = table != nullptr ? FindFontByNumber(table, static_cast<int16_t>(number)) : nullptr;
    CopyName(name, maximum, rec != nullptr ? rec->name : std::string(kDefaultName));
    // In and out: the caller passes the stored size and gets the mapped one, so an incoming 0
    // normally comes back as 12.
    if (size != nullptr) *size = MappedSize(rec != nullptr ? &rec->extras : nullptr, *size);
    if (rec != nullptr && rec->extras.hasCharMap && text != nullptr && !(number & kFontNumberNoCharMap))
        ApplyCharMap(&rec->extras.charMap, text, length);
    return 1;
}

// ---- recoding ------------------------------------------------------------------------------

void ApplyCharMap(const FontCharMap *map, char *text, size_t length) {
    if (map == nullptr || text == nullptr || length < 1) return;
    int32_t script = KvlSystemTextScript();
    if (script != kKvlScriptRoman) return; // texts of other scripts are not recoded
    // The codes array holds only 128..255, indexed from 128, so the range is clamped whatever the
    // map says. A map of 0..300 is applied as 128..255.
    uint32_t low = std::max<uint32_t>(map->low, 128), high = std::min<uint32_t>(map->high, 255);
    auto *p = reinterpret_cast<uint8_t *>(text);
    for (size_t i = 0; i < length;) {
        int32_t size;
        uint32_t code = KvlCharStep(script, p + i, length - i, &size);
        // Only single-byte characters are replaced, each by one byte, so the text keeps its
        // length. Code 142 takes entry 14.
        if (size == 1 && code >= low && code <= high) p[i] = map->codes[code - 128];
        i += static_cast<size_t>(size);
    }
}

int32_t ConvertTextFromMac(const FontMap *movieMap, char *text, size_t length) {
    const FontCharMap *m =
        MapBetween(movieMap, PlatformNameOfNumber(kPlatformMac), PlatformNameOfNumber(kCurrentPlatform));
    // 0 tells the caller that no map was found and the text is unchanged; it is not recorded as a
    // session error. ConvertTextToMac returns 1 in the same case.
    if (m == nullptr) return 0;
    ApplyCharMap(m, text, length);
    return 1;
}

int32_t ConvertTextToMac(const FontMap *movieMap, char *text, size_t length) {
    if (kCurrentPlatform == kPlatformMac) return 1;
    const FontCharMap *m =
        MapBetween(movieMap, PlatformNameOfNumber(kCurrentPlatform), PlatformNameOfNumber(kPlatformMac));
    if (m != nullptr) ApplyCharMap(m, text, length);
    return 1;
}

// ---- the cast font tables of a movie's cast entries ---------------------------------------

FontNumberTable *CastFontTableOf(const MovieCastEntry *holder) {
    return holder != nullptr ? static_cast<FontNumberTable *>(holder->fontTable[0]) : nullptr;
}

// Slot 0 is owned by the entry and deleted here; slot 1 only borrows the font map and is just
// reset. Pointers obtained earlier from CastFontTableOf are dead after this call.
void ClearCastFontTable(MovieCastEntry *holder) {
    if (holder == nullptr) return;
    delete static_cast<FontNumberTable *>(holder->fontTable[0]);
    holder->fontTable[0] = holder->fontTable[1] = nullptr;
}

int32_t CastFontTable(EngineSession *session, MovieCastEntry *holder, const FmapData &data, const FontMap *map) {
    if (holder == nullptr) return 0;
    // The old table goes first, so a failure below leaves the entry with no table rather than an
    // outdated one.
    ClearCastFontTable(holder);
    auto *table = new (std::nothrow) FontNumberTable;
    if (table == nullptr) {
        SetSessionError(session, kErrOutOfMemory);
        return 0;
    }
    int32_t code = BuildCastFontTable(table, data, map, SessionDefaultFontMap(session));
    if (code != 0) {
        delete table;
        SetSessionError(session, code);
        return 0;
    }
    holder->fontTable[0] = table;
    // Borrowed, not copied: the map has to outlive any use of this slot. The cast is there because
    // the slot's type is not const.
    holder->fontTable[1] = const_cast<FontMap *>(map);
    return 1;
}

// Entries count from 1. The search ends at the first entry for the cast, and the result is still
// null if that entry has no table yet.
FontNumberTable *MovieCastFontTable(MovieRecord *movie, int32_t castLib) {
    if (movie == nullptr) return nullptr;
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
        if (e != nullptr && e->castLib == castLib) return CastFontTableOf(e);
    }
    return nullptr;
}

// False covers a null handle, an empty one and data that does not parse; out should be used only
// after true.
bool CastLibFmapData(KvlHandle handle, FmapData *out) {
    out->clear();
    if (handle == nullptr || KvlGetHandleSize(handle) == 0) return false;
    return FmapDataFromBytes(static_cast<const uint8_t *>(KvlHandleData(handle)), KvlGetHandleSize(handle), out) == 0;
}

int32_t BuildMovieCastFontTable(MovieRecord *movie, MovieCastEntry *entry) {
    // A table that exists is kept, so after a change to the font data or the movie's map, call
    // ClearCastFontTable first or the old table stays.
    if (movie == nullptr || entry == nullptr || CastFontTableOf(entry) != nullptr) return 1;
    EngineSession *session = movie->movie != nullptr ? movie->movie->session : nullptr;
    CastLib *lib = GetCastLib(session, entry->castLib);
    FmapData data;
    // A cast without usable font data counts as done: the result is 1 and the entry stays without
    // a table. 0 comes only from a failed build in CastFontTable.
    if (lib == nullptr || !CastLibFmapData(lib->fontTable, &data)) return 1;
    return CastFontTable(session, entry, data, movie->fontMap);
}

const FontMap *SessionDefaultFontMap(EngineSession *session) {
    PlayerHooks *hooks = session != nullptr ? session->hooks : nullptr;
    // The resource's map is parsed once for the process; each session's
    // hooks name it from its first use on.
    if (hooks == nullptr) return DefaultSessionFontMap();
    if (hooks->defaultFontMap == nullptr) hooks->defaultFontMap = DefaultSessionFontMap();
    return hooks->defaultFontMap;
}

// Derives the movie's character map from its font map, so it has to run again whenever the font
// map changes. 0 means a null movie or no memory.
int32_t UpdateMovieCharMap(MovieRecord *movie) {
    if (movie == nullptr) return 0;
    const FontCharMap *own = movie->fontMap != nullptr
                                 ? FontMapFindCharMap(movie->fontMap, PlatformNameOfNumber(kPlatformMac),
                                                      PlatformNameOfNumber(kCurrentPlatform))
                                 : nullptr;
    // When the movie's map has no Mac entry for this platform, a map left from before is freed, so
    // that charMap is null exactly when the movie brings no codes of its own.
    if (own == nullptr) {
        KvlDisposePtr(movie->charMap);
        movie->charMap = nullptr;
        return 1;
    }
    if (movie->charMap == nullptr) movie->charMap = static_cast<CharMap *>(KvlNewPtrClear(sizeof(CharMap)));
    if (movie->charMap == nullptr) return 0;
    // The map's codes cover its range; the rest of 128..255 keeps its code.
    uint8_t codes[128];
    for (int32_t c = 128; c < 256; ++c) {
        // Each code starts from the default map's entry and is replaced only inside the movie
        // map's range. With a range of 130..140, code 129 takes fromMac[129] and code 130 takes
        // codes[2].
        uint8_t to = DefaultCharMap()->fromMac[c];
        if (static_cast<uint32_t>(c) >= own->low && static_cast<uint32_t>(c) <= own->high) to = own->codes[c - 128];
        codes[c - 128] = to;
    }
    CharMapFromCodes(movie->charMap, codes);
    return 1;
}

// The two maps come from different allocators, so one is deleted and the other goes through
// KvlDisposePtr. Both pointers are reset, so later code sees a movie without maps.
void FreeMovieFontMap(MovieRecord *movie) {
    if (movie == nullptr) return;
    delete movie->fontMap;
    movie->fontMap = nullptr;
    KvlDisposePtr(movie->charMap);
    movie->charMap = nullptr;
}
