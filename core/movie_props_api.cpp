// The movie's numbered settings as hosts read and set them (exports 360,
// 361, 270), the stage colour (250, 251) and the tile table entries (390,
// 391). A get fills a record of six words and clears it when it fails; a
// set reads two words and clears them when it fails.
#include <cstring>
#include <new>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/castlib_props.h"
#include "cast/font_lookup.h"
#include "cast/script_members.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/config_record.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/indexed_list.h"
#include "core/movie.h"
#include "core/player.h"
#include "core/renderer3d.h"
#include "score/film_loop_data.h"
#include "score/score_player.h"
#include "score/sound_channels.h"

#include "snvapi.h"

namespace {

// A host's record must be at least this long in words, even for a property that uses only the
// first, because a failed call clears the full length.
enum : int32_t {
    kGetWords = 6,
    kSetWords = 2,
    kEventMovieChanged = 5,
    kMovieOwner = 1024,
    kFileInfoFlagsAt = 16, // header word 3 of the file-info list
    kOldWriterVersion = 1800,
};

// The renderer's stored value and the names the scripting side knows it by.
enum : int32_t {
    kSymOpenGL = 1320,
    kSymDirectX7 = 1322,
    kSymDirectX52 = 1323,
    kSymAuto = 1326,
    kSymSoftware = 1327,
};

// The two numberings do not run in the same order: stored 2 is symbol 1323 and stored 3 is symbol
// 1322, so neither can be computed from the other. A stored 0 or unknown value reads as auto.
int32_t RendererSymbol(uint32_t stored) {
    switch (stored) {
    case 1: return kSymOpenGL;
    case 2: return kSymDirectX52;
    case 3: return kSymDirectX7;
    case 4: return kSymSoftware;
    default: return kSymAuto;
    }
}
// The reverse of RendererSymbol. A symbol that is not in the list is stored as 0 and so reads back
// as auto; it is not reported as an error.
uint32_t RendererStored(intptr_t symbol) {
    switch (symbol) {
    case kSymOpenGL: return 1;
    case kSymDirectX52: return 2;
    case kSymDirectX7: return 3;
    case kSymSoftware: return 4;
    default: return 0;
    }
}

bool Usable(EngineMovie *movie) { return movie != nullptr && movie->record != nullptr && movie->session != nullptr; }
// The player's record is preferred to the movie's. The movie must have passed Usable, since its
// record is the fallback.
MovieRecord *RecordFor(EngineMovie *movie, ScorePlayer *player) {
    if (player != nullptr && player->record != nullptr) return player->record;
    return movie->record;
}

// The flags word occupies bytes 16 to 19, so a list shorter than 20 bytes, like a missing one,
// reads as having no flags set.
uint32_t FileInfoFlags(const FileInfo &info) {
    if (info.list == nullptr || KvlGetHandleSize(info.list) < kFileInfoFlagsAt + 4) return 0;
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t *>(KvlHandleData(info.list)) + kFileInfoFlagsAt, 4);
    return v;
}
// A movie without file info gets a new list here, even when the flag is only being cleared. A list
// too short to hold the word is refused and not extended.
bool SetFileInfoFlags(FileInfo &info, uint32_t v) {
    if (info.list == nullptr && !NewFileInfo(&info)) return false;
    if (KvlGetHandleSize(info.list) < kFileInfoFlagsAt + 4) return false;
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(info.list)) + kFileInfoFlagsAt, &v, 4);
    return true;
}

// The index is a position in the movie's cast table, not a cast library's number: the entry gives
// the library, and the library its script context. An index without an entry gives 0.
int32_t CastContextOfIndex(MovieRecord *record, int32_t index) {
    MovieCastEntry *e = GetMovieCastEntry(&record->castTable, index);
    if (e == nullptr) return 0;
    return CastLibScriptContext(GetCastLib(record->movie != nullptr ? record->movie->session : nullptr, e->castLib));
}

// Status bits of the movie's own file, as cast-library property 11 gives
// them for an external library's file.
int32_t MovieFileStatusBits(const MovieRecord *record) {
    // Bits 1 and 4 exclude each other, since the access word is looked at only when a file is
    // open. An open file with access 1 and config version 1700 gives 4 + 16 = 20. Version 0 does
    // not count as old.
    int32_t bits = 0;
    if (!record->fileOpen || record->fileRef.file == nullptr) bits |= 1;
    else if (record->fileRef.access == 1) bits |= 4;
    int32_t version = GetConfigVersion(&record->config);
    if (version != 0 && version < kOldWriterVersion) bits |= 16;
    return bits;
}

// {tag, id, mode, out}: the movie's chunk of the tag under owner id + 1024;
// mode 0 its size, any other mode a new handle with its bytes.
int32_t ReadMovieChunk(MovieRecord *record, SnvWord *words) {
    if (!record->fileOpen || record->fileRef.file == nullptr) return 0;
    auto tag = static_cast<uint32_t>(words[0]);
    auto id = static_cast<intptr_t>(words[1]);
    // The upper limit keeps the sum below from overflowing: id 0 gives owner 1024, and the largest
    // id allowed gives INT32_MAX.
    if (id < 0 || id > INT32_MAX - kMovieOwner) return 0;
    auto owner = static_cast<int32_t>(id + kMovieOwner);
    if (FindChunkByTag(record->fileRef.file, tag, owner) < 0) return 0;
    // Success writes only the fourth word, so the tag, id and mode come back to the host as they
    // were given.
    if (words[2] == 0) {
        uint32_t size = 0;
        GetChunkSizeByTag(&record->fileRef, tag, owner, &size);
        words[3] = size;
        return 1;
    }
    KvlHandle data = nullptr;
    if (ReadChunkThroughStream(record->fileRef.file, tag, owner, &data) != 0) return 0;
    // Nothing here keeps the handle; it is the caller's to dispose of.
    words[3] = reinterpret_cast<SnvWord>(data);
    return 1;
}

// The movie's font map text in a new handle; a movie that has read no map
// of its own has none to give.
EngineSession *SessionOf(MovieRecord *record) { return record->movie != nullptr ? record->movie->session : nullptr; }

KvlHandle FontMapText(MovieRecord *record) {
    if (record->fontMap == nullptr || SessionOf(record) == nullptr) return nullptr;
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = h != nullptr ? KvlStreamOnHandle(h, kKvlStreamWrite) : nullptr;
    uint32_t size = 0;
    const int32_t ok = s != nullptr ? WriteFontMapChunk(SessionOf(record), record->fontMap, s, &size) : 0;
    // The stream is closed before the handle is given out, and a close that fails counts as a
    // failed write, so a partly written text is not returned.
    const int32_t closed = s != nullptr ? KvlStreamClose(s) : -1;
    if (ok != 1 || closed != 0) {
        KvlDisposeHandle(h);
        return nullptr;
    }
    return h;
}

// {stream, length (0: to its end)}: the movie's font map read from it. A
// failed read leaves the map as it was.
int32_t LoadFontMapOf(MovieRecord *record, const SnvWord *words) {
    auto *stream = reinterpret_cast<KvlStream *>(words[0]);
    if (stream == nullptr || SessionOf(record) == nullptr || static_cast<intptr_t>(words[1]) < 0) return 0;
    FontMap *map = new (std::nothrow) FontMap;
    if (map == nullptr) return 0;
    if (LoadFontMapFromStream(SessionOf(record), map, stream, static_cast<size_t>(words[1])) != 1) {
        delete map;
        return 0;
    }
    // The record owns its font map. The old one is gone after this, so no pointer to it may be
    // kept across a set of property 15 or 16.
    delete record->fontMap;
    record->fontMap = map;
    return 1;
}

// The words are input as well as output: 6 takes its cast index from the first word, 27 its item
// number from the second, and 28 its whole request. A result of 0 makes GetMovieProp clear the
// record.
int32_t GetProp(MovieRecord *record, int32_t property, SnvWord *words) {
    // Clears all six words and then stores the value in the first. A value worked out from the
    // words is safe to pass, because arguments are evaluated before the clearing.
    const auto answer = [words](intptr_t v) {
        std::memset(words, 0, sizeof(SnvWord) * kGetWords);
        words[0] = static_cast<SnvWord>(v);
        return 1;
    };
    ConfigRecord &config = record->config;
    switch (property) {
    case 1: return answer(record->releaseLevel);
    case 2: return answer(record->castTable.count & 0xFFFF);
    case 3: return answer(record->fileInfo.optionA);
    case 4: return answer(record->activeCastLib & 0xFFFF);
    case 5: return answer(CastContextOfIndex(record, 1));
    // The index is cut to 16 bits, so 65537 asks for entry 1.
    case 6: return answer(CastContextOfIndex(record, static_cast<uint16_t>(words[0])));
    case 7: return answer(static_cast<intptr_t>(record->hostSetting));
    case 8: {
        // Properties 8, 15 and 27 hand the host a handle in the first word. A null handle is
        // reported as failure, so a success carries a real one.
        KvlHandle packed = PackScoreAsFilmLoop(record);
        return packed != nullptr ? answer(reinterpret_cast<intptr_t>(packed)) : 0;
    }
    case 9: return answer(config.streamingMode);
    case 10: return answer(config.option81);
    case 11: return answer(config.preloadFrames);
    case 12: return 1;
    case 13: return answer(FileInfoFlags(record->fileInfo) & 1);
    case 14: return answer(record->modified ? 1 : 0);
    case 15: {
        KvlHandle text = FontMapText(record);
        return text != nullptr ? answer(reinterpret_cast<intptr_t>(text)) : 0;
    }
    case 17: return answer(static_cast<intptr_t>(GetMovieDefaultPalette(record)));
    case 18: return answer(record->fileInfo.optionB);
    case 19:
    case 20: return answer(record->soundDisabled[property - 19]);
    case 21: return answer(record->noTransitions);
    case 22: return answer(record->noPaletteEffects);
    case 23: return answer(record->skipWaits);
    case 24: return answer(MovieFileStatusBits(record));
    case 25: return answer(config.allowBits);
    case 26: return answer(config.optionBits & 1);
    case 27: {
        // Fails when there is no list. The item number is in the second word, as it is for a set,
        // where the first word holds the source handle.
        if (record->fileInfo.list == nullptr) return 0;
        KvlHandle h = IndexedListItemToHandle(record->fileInfo.list, static_cast<uint16_t>(words[1]), true);
        return h != nullptr ? answer(reinterpret_cast<intptr_t>(h)) : 0;
    }
    case 28: return ReadMovieChunk(record, words);
    case 29: return answer(GetConfigField56(&config));
    case 30: return answer(record->useFastQuads);
    case 32: return answer(config.imageCompression);
    // A stored value above 100, which SetProp would not have stored, reads as 80.
    case 33: return answer(config.imageQuality > 100 ? 80 : config.imageQuality);
    case 34: return answer(record->fileInfo.optionC);
    case 35: return answer(record->fileInfo.editShortcutsEnabled);
    case 36: return answer(RendererSymbol(config.renderer3d));
    case 37: {
        // Property 36 gives the choice kept in the movie's config, while this one asks the
        // renderer side and fails when it has no answer.
        uint32_t active = 0;
        return Renderer3dGetActive(&active) ? answer(RendererSymbol(active)) : 0;
    }
    case 38: return Renderer3dTexts(words);
    case 39: return answer(0); // no component of that class is made by this engine
    default:                   // 16 and numbers that name nothing
        return 0;
    }
}

// Takes the words as const and only reports 1 or 0. SetMovieProp does what follows: the event and
// the modified mark on success, the clearing on failure.
int32_t SetProp(ScorePlayer *player, MovieRecord *record, int32_t property, const SnvWord *words) {
    const auto v = static_cast<intptr_t>(words[0]);
    const int32_t v32 = static_cast<int32_t>(v);
    ConfigRecord &config = record->config;
    switch (property) {
    case 3:
        // The file-info flag that is saved, and the word the bitmaps read.
        record->fileInfo.optionA = v32 != 0 ? 1 : 0;
        // The saved flag is cut to 0 or 1, but this word keeps the full value: after a set to 5
        // the mapping is 5, while a get of property 3 gives 1.
        record->paletteMapping = v32;
        return 1;
    case 4: record->activeCastLib = v32 & 0xFFFF; return 1;
    case 7: record->hostSetting = words[0]; return 1;
    case 8: return LoadFilmLoopDataAsScore(record, reinterpret_cast<KvlHandle>(words[0]));
    case 9: config.streamingMode = static_cast<uint8_t>(v32); return 1;
    case 10: config.option81 = static_cast<uint8_t>(v32); return 1;
    case 11: config.preloadFrames = static_cast<uint16_t>(v32); return 1;
    // Accepted without storing anything, yet as a success it still has SetMovieProp post the event
    // and mark the movie modified.
    case 12: return 1;
    case 13: {
        // The flags are read first so that only bit 0 changes and the others go back as they were.
        uint32_t bits = FileInfoFlags(record->fileInfo);
        return SetFileInfoFlags(record->fileInfo, v32 != 0 ? bits | 1 : bits & ~1u) ? 1 : 0;
    }
    case 14: record->modified = v32 != 0 ? 1 : 0; return 1;
    case 15:
    // Both numbers load the same way. They differ in SetMovieProp, which marks the movie modified
    // for 15 but not for 16, and in GetProp, which answers only 15.
    case 16: return LoadFontMapOf(record, words);
    case 17: SetMovieDefaultPalette(record, static_cast<uint32_t>(v)); return 1;
    case 18: record->fileInfo.optionB = v32 != 0 ? 1 : 0; return 1;
    case 19:
    case 20: {
        const int32_t n = property - 19;
        record->soundDisabled[n] = v32;
        // Disabling also zeroes the player's word for that sound and stops its channel; enabling
        // starts nothing here. Property 20 gives n = 1, and so soundDisabled[1], sound2 and
        // channel 2.
        if (v32 != 0) {
            if (player != nullptr) (n == 0 ? player->sound1 : player->sound2) = 0;
            SoundChannelStop(record, n + 1);
        }
        return 1;
    }
    case 21: record->noTransitions = v32; return 1;
    case 22: record->noPaletteEffects = v32; return 1;
    case 23: record->skipWaits = v32; return 1;
    case 25: config.allowBits = static_cast<uint8_t>(v32); return 1;
    case 26:
        config.optionBits = static_cast<uint8_t>(v32 != 0 ? config.optionBits | 1 : config.optionBits & ~1);
        return 1;
    case 27: {
        auto source = reinterpret_cast<KvlHandle>(words[0]);
        if (record->fileInfo.list == nullptr || source == nullptr) return 0;
        return IndexedListSetFromHandle(&record->fileInfo.list, static_cast<uint16_t>(words[1]), source) == 1 ? 1 : 0;
    }
    case 30: record->useFastQuads = v32; return 1;
    case 32:
        // The comparison has to come before the store, or it would find no difference. Both sides
        // are 8-bit values, so 256 counts as equal to a stored 0.
        if (config.imageCompression != static_cast<int8_t>(v32)) record->recompressOnSave = 1;
        config.imageCompression = static_cast<int8_t>(v32);
        return 1;
    // Anything outside 0 to 100 becomes 80: 101 and -1 are stored as 80, while 0 and 100 stay. The
    // test is made on the full value, before it is cut to a byte.
    case 33: config.imageQuality = static_cast<uint8_t>(v32 > 100 || v32 < 0 ? 80 : v32); return 1;
    case 34: record->fileInfo.optionC = v32 != 0 ? 1 : 0; return 1;
    case 35: record->fileInfo.editShortcutsEnabled = v32 != 0 ? 1 : 0; return 1;
    case 36:
        // Setting the value already stored succeeds and changes nothing. The
        // renderer component, when there is one, is told the choice.
        config.renderer3d = RendererStored(v);
        Renderer3dSetPreferred(config.renderer3d);
        return 1;
    default: // read-only numbers and the rest
        return 0;
    }
}

} // namespace

extern "C" int32_t GetMovieProp(EngineMovie *movie, ScorePlayer *player, int32_t property, SnvWord *record) {
    if (record == nullptr) return 0;
    int32_t ok = 0;
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        ok = GetProp(RecordFor(movie, player), property, record);
    }
    // The one place that clears after a failure. It also covers a movie that is not usable, so the
    // cases in GetProp can return 0 without tidying the words.
    if (!ok) std::memset(record, 0, sizeof(SnvWord) * kGetWords);
    return ok;
}

extern "C" int32_t SetMovieProp(EngineMovie *movie, ScorePlayer *player, int32_t property, SnvWord *record) {
    if (record == nullptr) return 0;
    int32_t ok = 0;
    if (Usable(movie)) {
        MovieContextScope scope(movie);
        MovieRecord *r = RecordFor(movie, player);
        // Without a player argument the record's own player is used, so that its sound words are
        // reset too. The event below still gets the argument as it came, null included.
        ok = SetProp(player != nullptr ? player : r->player, r, property, record);
        if (ok) {
            PostMovieEvent(movie, player, kEventMovieChanged, property, 0);
            // Property 14 sets the mark itself, so marking here would undo a set to 0. Properties
            // 4, 7 and 16 leave the mark as it was.
            if (property != 4 && property != 7 && property != 14 && property != 16) r->modified = 1;
        }
    }
    if (!ok) std::memset(record, 0, sizeof(SnvWord) * kSetWords);
    return ok;
}

extern "C" int32_t ApiGetMovieProp18(EngineMovie *movie) {
    // Needs the full six words although only the first is used, because GetMovieProp clears that
    // many.
    SnvWord words[kGetWords] = {};
    return GetMovieProp(movie, nullptr, 18, words) ? static_cast<int32_t>(words[0]) : 0;
}

extern "C" int32_t ApiSetStageColor(EngineMovie *movie, const uint8_t *colour) {
    if (!Usable(movie) || colour == nullptr) return 0;
    MovieContextScope scope(movie);
    SetMovieStageColor(movie->record, colour);
    // Sent with property 0, a number GetProp does not answer, so it cannot be taken for one of the
    // numbered settings.
    PostMovieEvent(movie, nullptr, kEventMovieChanged, 0, 0);
    return 1;
}

extern "C" int32_t ApiGetStageColor(EngineMovie *movie, uint8_t *colour) {
    if (colour == nullptr) return 0;
    // Cleared before the movie is tested, so a movie that is not usable gives four zero bytes. The
    // caller's buffer must hold at least four.
    std::memset(colour, 0, 4);
    if (!Usable(movie)) return 0;
    MovieContextScope scope(movie);
    GetMovieStageColor(movie->record, colour);
    return 1;
}

// Either output may be null, so the member and the rectangle can be asked for separately. The
// rectangle is written in the order left, top, right, bottom, the same order ApiSetQvtlEntry
// reads.
extern "C" int32_t ApiGetQvtlEntry(EngineMovie *movie, int32_t index, uint32_t *first, int32_t *four) {
    if (!Usable(movie) || index < 0 || index >= kTileCount) return 0;
    MovieContextScope scope(movie);
    const TileEntry &e = movie->record->tiles.entries[index];
    if (first != nullptr) *first = e.member;
    if (four != nullptr) {
        four[0] = e.left;
        four[1] = e.top;
        four[2] = e.right;
        four[3] = e.bottom;
    }
    return 1;
}

extern "C" int32_t ApiSetQvtlEntry(EngineMovie *movie, int32_t index, uint32_t first, const int32_t *four) {
    if (!Usable(movie) || index < 0 || index >= kTileCount || four == nullptr) return 0;
    MovieContextScope scope(movie);
    MovieRecord *r = movie->record;
    TileEntry &e = r->tiles.entries[index];
    e.member = first;
    e.left = four[0];
    e.top = four[1];
    e.right = four[2];
    e.bottom = four[3];
    // The count only grows: with 3 entries counted, writing index 5 makes it 6, while writing
    // index 1 leaves it at 3. Entries skipped over this way become part of the count with whatever
    // they held.
    if (r->tiles.count < index + 1) r->tiles.count = static_cast<int8_t>(index + 1);
    r->modified = 1;
    return 1;
}
