/*
 * Answers an Annex's calls about the player: its properties, system information, chunk files and
 * key tables, movie state, media types, globals and file access. The slot functions find the movie
 * from a given object or from the current context, and the ends of the two unnamed-namespace
 * blocks feed the interface tables. Property reads go through a table that holds its handler,
 * built when first needed and kept in g_playerTable until FreePropertyTables. The safe-player word
 * of the current session is shared state that several slots consult before they act.
 */
#include "zem/services/player_services.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/members.h"
#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/result_codes.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/base/host_folders.h"
#include "core/base/script_clock.h"
#include "parlo/player/movie_props.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/media_types.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/packages/package_install.h"
#include "zem/packages/package_reader.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_props.h"
#include "zem/services/movie_objects.h"
#include "zem/services/movie_props.h"
#include "zem/services/player_member_services.h"
#include "zem/services/scripting_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/download.h"
#include "platform/filespec.h"
#include "platform/list.h"
#include "platform/text.h"

// ---- property tables ----------------------------------------------------------------------

namespace {

// The block: the array's header, the handler (a pointer-wide word) at byte
// 32, then the entries.
constexpr int32_t kTableHandlerOffset = 32;
// The entries start right after the handler, so the offset follows the pointer size: 32 + 8 = 40
// with 8-byte pointers. Code that reads the block has to use these constants, not a fixed number.
constexpr int32_t kTableDataOffset = kTableHandlerOffset + static_cast<int32_t>(sizeof(void *));
constexpr int32_t kTableMinimumSize = kTableDataOffset + static_cast<int32_t>(sizeof(PropertyEntry));

// Copies the pointer out bytewise, because the handle's data is a raw block and not a declared
// structure with a handler field.
PropertyHandlerFn TableHandler(KvlHandle table) {
    PropertyHandlerFn handler = nullptr;
    std::memcpy(&handler, static_cast<const uint8_t *>(KvlHandleData(table)) + kTableHandlerOffset, sizeof handler);
    return handler;
}

// Null means not yet built; RegisterPropertyTables and the property slots test it for that. It is
// set only once the table is filled.
KvlHandle g_playerTable = nullptr;

} // namespace

static_assert(kTableHandlerOffset + sizeof(PropertyHandlerFn) <= static_cast<size_t>(kTableDataOffset),
              "the handler word fits the header");

// On success the caller owns the table and frees it with PropertyTableFree. A null handler is
// accepted here, but reading or setting through such a table is then refused.
SnvResult PropertyTableNew(KvlHandle *table, PropertyHandlerFn handler) {
    if (table == nullptr) return SNV_E_BAD_ARGUMENT;
    *table = GrowArrayNew(kTableMinimumSize, kTableDataOffset, static_cast<int32_t>(sizeof(PropertyEntry)), 1);
    if (*table == nullptr) return SNV_E_OUT_OF_MEMORY;
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(*table)) + kTableHandlerOffset, &handler, sizeof handler);
    return SNV_OK;
}

// Any nonzero settable is stored as 1. The flag only describes the property: PropertyTableSet does
// not look at it, so a handler must refuse a write itself.
SnvResult PropertyTableAdd(KvlHandle table, SymbolId symbol, SymbolId kind, int32_t settable) {
    if (table == nullptr) return SNV_E_BAD_ARGUMENT;
    PropertyEntry e{static_cast<uint32_t>(symbol), static_cast<uint32_t>(kind), settable != 0 ? 1u : 0u};
    return GrowArrayAppend(table, &e) >= 0 ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

// Accepts null, so cleanup can run for a table that was never made.
SnvResult PropertyTableFree(KvlHandle table) {
    if (table != nullptr) KvlDisposeHandle(table);
    return SNV_OK;
}

// The entries are not searched; the symbol goes straight to the handler with 0 for a read. A
// handler can therefore answer a property that the table does not list.
SnvResult PropertyTableGet(KvlHandle table, void *object, SymbolId symbol, SnvValue *value) {
    if (table == nullptr || TableHandler(table) == nullptr) return SNV_E_BAD_ARGUMENT;
    return TableHandler(table)(symbol, 0, value, object);
}

// Takes the same route as a read, with 1 as the handler's second argument to mark a write.
SnvResult PropertyTableSet(KvlHandle table, void *object, SymbolId symbol, SnvValue *value) {
    if (table == nullptr || TableHandler(table) == nullptr) return SNV_E_BAD_ARGUMENT;
    return TableHandler(table)(symbol, 1, value, object);
}

// A null table counts as empty, which also makes PropertyTableEntry refuse each index for it.
int32_t PropertyTableCount(KvlHandle table) {
    return table != nullptr ? static_cast<int32_t>(GrowArrayCount(table)) : 0;
}

// Indexes run from 0 to count - 1. The result points into the table's own block, so it should not
// be kept across an append or a free.
const PropertyEntry *PropertyTableEntry(KvlHandle table, int32_t index) {
    if (index < 0 || index >= PropertyTableCount(table)) return nullptr;
    return static_cast<const PropertyEntry *>(GrowArrayAt(table, index));
}

SnvResult RegisterPropertyTables(void) {
    if (g_playerTable != nullptr) return SNV_OK;
    // Filled through a local handle and published only when complete, so a failure part way frees
    // the table and leaves the global null.
    KvlHandle table = nullptr;
    SnvResult r = PropertyTableNew(&table, PlayerPropertyHandler);
    if (r != SNV_OK) return r;
    const SymbolId string = InternCName("string");
    for (const char *name : {"name", "pathname", "folderName", "authorMode"}) {
        r = PropertyTableAdd(table, InternCName(name), string, 0);
        if (r != SNV_OK) {
            PropertyTableFree(table);
            return r;
        }
    }
    g_playerTable = table;
    // The movie and cast objects' tables.
    r = RegisterMoviePropertyTable();
    // Tried only when the movie table was registered, so the code returned belongs to the first
    // step that failed.
    if (r == SNV_OK) r = RegisterCastPropertyTable();
    return r;
}

void FreePropertyTables(void) {
    PropertyTableFree(g_playerTable);
    // Cleared after the free so that the next property call builds a new table and does not use
    // the disposed one.
    g_playerTable = nullptr;
    FreeMoviePropertyTable();
    FreeCastPropertyTable();
}

KvlHandle PlayerPropertyTable(void) { return g_playerTable; }

// ---- the player's properties ------------------------------------------------------------------

namespace {

// The engine library's file, its path cut to `chars` characters.
bool LibraryPath(char *out, size_t size, size_t chars, bool folder) {
    FileSpec spec;
    if (!KvlLibraryFile(&spec)) return false;
    // Replaces the file's spec by that of its folder in place, so the one path conversion below
    // serves both cases.
    if (folder && !KvlFileSpecFolderOf(&spec)) return false;
    KvlFileSpecPath(&spec, out, size, chars);
    return true;
}

// Turns C text into a script string in the Annex's value. It needs a service context, and the
// caller's value is written only after the string has been made.
SnvResult StringAnswer(const char *text, SnvValue *value) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // Lives until the function returns, so it covers the making of the string.
    ScriptErrorGuard guard(ctx);
    ScriptValue made = VoidValue();
    // The script value is later stored through a cast, so SnvValue and ScriptValue must keep the
    // same layout.
    if (ServiceMakeString(ctx, text, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    *reinterpret_cast<ScriptValue *>(value) = made;
    return SNV_OK;
}

} // namespace

// The one handler for the player's properties, reached through the table. The object argument is
// ignored, since the answers concern the engine library and its mode, not a movie. Each name is
// interned and compared as a symbol; a name that matches none ends in SNV_E_PROPERTY_NOT_HERE.
SnvResult PlayerPropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // Refusals are answered to the Annex by their codes; none stays behind
    // as a pending script error.
    if (isSet) return SNV_E_PROPERTY_READ_ONLY;
    // Room for 261 characters and the terminator, which is why each LibraryPath call below passes
    // 261.
    char path[262];
    if (symbol == InternCName("name")) {
        if (!LibraryPath(path, sizeof path, 261, false)) return SNV_E_REFUSED;
        // The name is what follows the last slash: "/opt/app/engine.so" gives "engine.so". A path
        // without a slash is used whole.
        const char *slash = std::strrchr(path, '/');
        char name[251];
        KvlCopyText(name, sizeof name, slash != nullptr ? slash + 1 : path);
        return StringAnswer(name, value);
    }
    if (symbol == InternCName("pathname")) {
        if (!LibraryPath(path, sizeof path, 261, false)) return SNV_E_REFUSED;
        return StringAnswer(path, value);
    }
    if (symbol == InternCName("folderName")) {
        if (!LibraryPath(path, sizeof path, 261, true)) return SNV_E_REFUSED;
        return StringAnswer(path, value);
    }
    if (symbol == InternCName("authorMode")) {
        *value = SnvValue{static_cast<uint32_t>(kValueInteger), IsAuthorMode() ? 1u : 0u};
        return SNV_OK;
    }
    // RegisterPropertyTables does not list this name, yet a read still works because the handler
    // is asked without a search of the entries.
    if (symbol == InternCName("soundDevice")) {
        // The one sound device there is.
        *value = SnvValue{static_cast<uint32_t>(kValueInteger), 0};
        return SNV_OK;
    }
    return SNV_E_PROPERTY_NOT_HERE;
}

// ---- system information ----------------------------------------------------------------------

SnvResult QuerySystemInfo(int32_t selector, char *buffer, uint32_t size) {
    // The selector is tested first, so one outside 1 to 9 gets its own code even when the buffer
    // is bad too. After that the buffer is emptied, and a refused selector leaves an empty text.
    if (selector < 1 || selector > 9) return SNV_E_SELECTOR_RANGE;
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    buffer[0] = 0;
    switch (selector) {
    case 1: {
        // The owner comes first and the current player is the fallback. With neither, kind stays
        // null and the call is refused.
        HostPlayer *player = CurrentOwner();
        if (player == nullptr) player = GetCurrentPlayer();
        using KindProc = void (*)(char *, int32_t);
        auto kind = player != nullptr ? HostProc<KindProc>(player, HR_HOST_KIND) : nullptr;
        if (kind == nullptr) return SNV_E_REFUSED;
        kind(buffer, static_cast<int32_t>(size));
        // The host's callback fills the buffer by its own rules, so the last byte is forced to
        // zero to keep the text terminated.
        buffer[size - 1] = 0;
        return SNV_OK;
    }
    case 2:
    case 3:
        // The host record offers no information callback.
        return SNV_E_REFUSED;
    case 4: {
        char path[262];
        if (!LibraryPath(path, sizeof path, 261, false)) return SNV_E_REFUSED;
        KvlCopyText(buffer, size, path);
        return SNV_OK;
    }
    // The range check and the cases above leave selectors 5 to 9 for this branch.
    default: {
        // Product, version, host version and the two languages, as the
        // environment list gives them.
        char text[262];
        // Fetched into a local buffer of fixed size and then copied by the Annex's size, which may
        // be smaller.
        if (!SystemInfoText(nullptr, selector, text, sizeof text)) return SNV_E_REFUSED;
        KvlCopyText(buffer, size, text);
        return SNV_OK;
    }
    }
}

// ---- the colour cube -------------------------------------------------------------------------

void ColorCubePaletteNew(PaletteEntry16 out[256]) {
    // Six levels per channel give 216 entries, with red changing slowest and blue fastest, so an
    // entry sits at 36r + 6g + b. Levels (51, 0, 255) are steps (1, 0, 5) and land at 41. Each
    // level is stored times 256, so 51 becomes 0x3300.
    static const uint16_t kLevels[6] = {0, 51, 102, 153, 204, 255};
    int32_t n = 0;
    for (uint16_t r : kLevels)
        for (uint16_t g : kLevels)
            for (uint16_t b : kLevels)
                out[n++] = {static_cast<uint16_t>(r * 256), static_cast<uint16_t>(g * 256),
                            static_cast<uint16_t>(b * 256)};
    // Adds the greys the cube lacks. Steps of 17 from 0 to 255 give 16 levels, of which the 6
    // multiples of 51 are already there, so 10 go to entries 216 to 225 and white fills 226 to
    // 255. The 16-bit counter lets 255 + 17 reach 272 and end the loop, where 8 bits would wrap.
    for (uint16_t level = 0; level <= 255; level = static_cast<uint16_t>(level + 17))
        if (level % 51 != 0)
            out[n++] = {static_cast<uint16_t>(level * 256), static_cast<uint16_t>(level * 256),
                        static_cast<uint16_t>(level * 256)};
    while (n < 256) out[n++] = {0xFF00, 0xFF00, 0xFF00};
}

// ---- the interfaces ----------------------------------------------------------------------

namespace {

// A playback session decides by its own player word, even when that word is 0; the current player
// is used only when there is no session.
HostPlayer *ServicePlayer() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    if (session != nullptr) return reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    return GetCurrentPlayer();
}

PlaybackSession *ServiceSession() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    return session;
}

// With no session there is no safe-player word to read, and the answer is false.
bool SafePlayerSession() {
    PlaybackSession *session = ServiceSession();
    return session != nullptr && session->word[PS_SAFE_PLAYER] != 0;
}

// The HostPlayer words the services write: words of the copied host record.
constexpr int kLocateHookWord = 96; // the host's locate-file callback
constexpr int kHostWord28 = 28;
constexpr int kHostKindWord = 27; // the host-kind query
constexpr int kHostWord97 = 97;
constexpr int kHostWord98 = 98;

// Writes only when there is both a player and a session, although ServicePlayer can find a player
// without one. The answer is SNV_OK either way, so the caller cannot tell whether the word was
// stored.
SnvResult SetPlayerWord(int word, uintptr_t value) {
    HostPlayer *player = ServicePlayer();
    if (player != nullptr && ServiceSession() != nullptr) player->word[word] = static_cast<SnvWord>(value);
    return SNV_OK;
}

// 8: a linked media file, looked for as the current movie looks for its
// own: where the path points, the host's locate callback, then by name in
// the movie's folder and search folders. The user is not asked from an
// Annex's call. Without a current movie only the path itself is tried.
SnvResult LocateFile(void *, int32_t kind, const char *path, char *out, uint32_t size) {
    if (path == nullptr || out == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    out[0] = 0;
    if (SafePlayerSession()) return SNV_E_REFUSED;
    FileSpec spec;
    // The path is always taken as a local location here, unlike CheckFileAccess, which works out
    // the kind from the text.
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return SNV_E_FILE_NOT_FOUND;
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EngineMovie *movie = player != nullptr && player->record != nullptr ? player->record->movie : nullptr;
    const bool found =
        movie != nullptr ? MovieFindLinkedFile(movie, nullptr, &spec, kind, 0) != 0 : KvlFileExists(&spec);
    if (!found) return SNV_E_FILE_NOT_FOUND;
    // The path is read back from the spec that was handed to the search, so a file found elsewhere
    // is reported where it was found. One byte is kept for the terminator.
    KvlFileSpecPath(&spec, out, size, size - 1);
    return SNV_OK;
}

// 10 and 17 put host callbacks in place: a safe-player session keeps the
// host's own (where file locating and the host kind decide what is allowed).
SnvResult SetLocateHook(void *, uintptr_t value) {
    if (SafePlayerSession()) return SNV_E_REFUSED;
    return SetPlayerWord(kLocateHookWord, value);
}
SnvResult SetHostKindHook(void *, uintptr_t value) {
    if (SafePlayerSession()) return SNV_E_REFUSED;
    return SetPlayerWord(kHostKindWord, value);
}
SnvResult SetHostWord28(void *, uintptr_t value) { return SetPlayerWord(kHostWord28, value); }
SnvResult SetHostWord97(void *, uintptr_t value) { return SetPlayerWord(kHostWord97, value); }
SnvResult SetHostWord98(void *, uintptr_t value) { return SetPlayerWord(kHostWord98, value); }
SnvResult GetHostWord98(void *, uintptr_t *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // Reading needs no session, unlike writing: the current player will do, and without a player
    // the value is 0.
    HostPlayer *player = ServicePlayer();
    *value = player != nullptr ? static_cast<uintptr_t>(player->word[kHostWord98]) : 0;
    return SNV_OK;
}

// 18: restricted mode is the host's to lift; an Annex may only turn it on.
SnvResult SetRestricted(void *, uint8_t flag) {
    PlaybackSession *session = ServiceSession();
    if (session == nullptr) return SNV_OK;
    // Only the change from on to off is refused. Clearing a flag that is already clear succeeds,
    // and so does setting it again.
    if (flag == 0 && session->word[PS_RESTRICTED] != 0) return SNV_E_REFUSED;
    session->word[PS_RESTRICTED] = flag != 0 ? 1 : 0;
    return SNV_OK;
}

// 20: this system cannot tell whether it is connected.
SnvResult ConnectionState(void *, int32_t *connected, int32_t *known) {
    // Known is 0 as well, which tells the caller that connected 0 is not to be read as being
    // offline.
    if (connected != nullptr) *connected = 0;
    if (known != nullptr) *known = 0;
    return SNV_OK;
}

// ---- chunk facts of a member -------------------------------------------------------------

// The identity of a cast object: the movie (0 the current one), the
// session, 0 and the cast index (movie-relative, or library + 16384).
const SnvGuid kCastIdentityIid = SNV_GUID(0xAC402120, 0x0002, 0x4F16, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
// Laid out to match the identity interface: get comes right after the common unknown slots and
// fills a ZemCastRef.
struct CastIdentityMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *self, void *out);
};

// Any failure to get the identity interface becomes SNV_E_BAD_ARGUMENT, while an error from get
// itself is passed on unchanged. The interface is released before returning in both outcomes of
// get.
SnvResult CastRefOfObject(void *object, ZemCastRef *out) {
    void *identity = nullptr;
    auto *unknown = static_cast<SnvUnknown *>(object);
    if (unknown->methods->queryInterface(object, &kCastIdentityIid, &identity) != SNV_OK || identity == nullptr)
        return SNV_E_BAD_ARGUMENT;
    const auto *m = *static_cast<const CastIdentityMethods *const *>(identity);
    const SnvResult r = m->get(identity, out);
    m->release(identity);
    return r;
}

// 3: a fact of the chunk file that holds a member (or of the movie) by
// selector. Words that are pointers need a buffer of a pointer's size.
SnvResult ChunkFacts(void *, int32_t selector, void *movieObject, void *castObject, const int32_t member[2],
                     void *buffer, uint32_t size) {
    if (buffer == nullptr) return SNV_E_BAD_ARGUMENT;
    ScorePlayer *player = nullptr;
    int32_t castIndex = 0;
    // A cast object takes precedence: when it is given, the movie object is not looked at. With a
    // movie object alone castIndex stays 0, which selects the movie's own file below.
    if (castObject != nullptr) {
        ZemCastRef ref{};
        SnvResult r = CastRefOfObject(castObject, &ref);
        if (r != SNV_OK) return r;
        player = reinterpret_cast<ScorePlayer *>(ref.movie);
        // An identity with movie 0 means the current movie, so the player is looked up now and may
        // still be missing.
        if (player == nullptr) FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        castIndex = static_cast<int32_t>(ref.cast & 0xFFFF);
        if (player == nullptr || player->record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    } else if (movieObject != nullptr) {
        SnvResult r = MovieOfObject(movieObject, &player);
        if (r != SNV_OK) return r;
    } else {
        return SNV_E_BAD_ARGUMENT;
    }
    MovieRecord *record = player->record;
    AnnexMovieGuard guard(player);
    // The cast's own file when it is an external library with one, else the movie's.
    ChunkFile *file = static_cast<ChunkFile *>(record->fileRef.file);
    if (castIndex > 0) {
        CastLib *lib = GetCastLibByMovieIndex(record, castIndex);
        // An internal library, or an external one that yields no chunk file, leaves the movie's
        // file in place.
        ChunkFile *own = lib != nullptr && !lib->internal ? CastLibChunkFile(lib) : nullptr;
        if (own != nullptr) file = own;
    }
    // The size must match a pointer exactly: with 8-byte pointers a 4-byte buffer is refused, so a
    // pointer is never cut.
    auto putWord = [&](uintptr_t word) -> SnvResult {
        if (size != sizeof word) return SNV_E_BAD_ARGUMENT;
        std::memcpy(buffer, &word, sizeof word);
        return SNV_OK;
    };
    // Selectors 23 and 27 to 29 are answered here without a member. 24 to 26 leave the switch for
    // the member lookup, and other numbers are refused before the member is considered.
    switch (selector) {
    case 23: {
        if (size != 4) return SNV_E_BAD_ARGUMENT;
        const int32_t swap = ChunkFileSwapFlag(file);
        std::memcpy(buffer, &swap, 4);
        return SNV_OK;
    }
    // The bare address is copied and no reference is added, so it is worth no more than the
    // lifetime of the engine's own object.
    case 27: return putWord(reinterpret_cast<uintptr_t>(file));
    case 28: return putWord(reinterpret_cast<uintptr_t>(GetScoreDataList(MovieScoreFrames(record))));
    case 29: return putWord(reinterpret_cast<uintptr_t>(player));
    case 24:
    case 25:
    case 26: break;
    default: return SNV_E_BAD_ARGUMENT;
    }
    if (member == nullptr) return SNV_E_BAD_ARGUMENT;
    // Cast in the low half, member in the high half: {1, 3} becomes 0x00030001. The shift drops
    // the upper 16 bits of the member number.
    const uint32_t movieRef = (static_cast<uint32_t>(member[0]) & 0xFFFF) | (static_cast<uint32_t>(member[1]) << 16);
    CastMember *m = GetMemberByMovieRef(record, movieRef);
    if (m == nullptr) return SNV_E_BAD_ARGUMENT;
    if (selector == 24) {
        if (size != 4) return SNV_E_BAD_ARGUMENT;
        std::memcpy(buffer, &m->ownerId, 4);
        return SNV_OK;
    }
    // The list of tags belongs to this function from here on and is disposed on each way out,
    // including the error return just below.
    KvlHandle tags = nullptr;
    const int32_t count = ListMemberMediaTags(m, 0, &tags);
    // A count of 0 with no handle is a valid empty list; a positive count without a handle is a
    // failure.
    if (count < 0 || (count > 0 && tags == nullptr)) {
        if (tags != nullptr) KvlDisposeHandle(tags);
        return SNV_E_OUT_OF_MEMORY;
    }
    SnvResult result = SNV_OK;
    // Needs 4 bytes for each tag, and at least 4 even when there are none: 3 tags need 12. The
    // product is taken in 64 bits so that a large count cannot wrap to a small size.
    if (size < 4 || static_cast<uint64_t>(size) < 4ull * static_cast<uint64_t>(count)) {
        result = SNV_E_BAD_ARGUMENT;
    } else {
        // The whole buffer is cleared first, so space beyond the tags reads as 0: 2 tags in 16
        // bytes leave the last 8 bytes zero.
        std::memset(buffer, 0, size);
        const auto *tag = count > 0 ? static_cast<const uint32_t *>(KvlHandleData(tags)) : nullptr;
        KvlHandle keys = ChunkFileKeyTable(file);
        for (int32_t i = 0; i < count; ++i) {
            uint32_t word = tag[i];
            // Selector 25 returns the tags themselves; 26 puts in place of each the index the key
            // table holds for this owner and tag. A member without an owner id, a file without a
            // key table and a tag not found all give -1.
            if (selector == 26) {
                int32_t index =
                    m->ownerId > 0 && keys != nullptr ? KeyTableFind(keys, m->ownerId, tag[i], nullptr) : -1;
                word = static_cast<uint32_t>(index < 0 ? -1 : index);
            }
            std::memcpy(static_cast<uint8_t *>(buffer) + 4 * i, &word, 4);
        }
    }
    if (tags != nullptr) KvlDisposeHandle(tags);
    return result;
}

// 7: the FILE chunk at the position of the source (a file stream on a
// package) into the destination (a local file object naming a file of the
// download area); the middle argument, reserved in the slot's declaration,
// is the offset the chunk must not reach.
SnvResult CopyPackageFile(void *, void *source, void *limit, void *destination) {
    // This slot answers in the package code's own numbers, so the null case uses
    // kPackageNullArgument and not one of the general argument codes.
    if (source == nullptr || destination == nullptr) return static_cast<SnvResult>(kPackageNullArgument);
    HostPlayer *player = ServicePlayer();
    FileSpec area{};
    char path[262] = {};
    // If the player, the folder or its path is missing, the text is made empty and the copy is
    // still called, which leaves the decision to the package code.
    if (player == nullptr || !GetDownloadFolder(player, &area) || KvlFileSpecPath(&area, path, sizeof path, 260) == 0)
        path[0] = 0;
    return static_cast<SnvResult>(PackageCopyFileForAnnex(static_cast<ZemStream *>(source),
                                                          reinterpret_cast<uintptr_t>(limit),
                                                          static_cast<ZemFileObject *>(destination), path));
}

// ---- chunk files -------------------------------------------------------------------------

// 4: chunk n's tag and size, and the next used chunk after it; n = -1 asks
// for the first used chunk (from index 3 on).
SnvResult ChunkAt(void *, void *file, int32_t index, uint32_t *tag, uint32_t *size, int32_t *next) {
    // The outputs get neutral values first, so a failed call leaves tag 0, size 0 and next -1.
    if (tag != nullptr) *tag = 0;
    if (size != nullptr) *size = 0;
    if (next != nullptr) *next = -1;
    auto *f = static_cast<ChunkFile *>(file);
    if (f == nullptr) return SNV_E_BAD_ARGUMENT;
    if (index == -1) {
        // In this form next is the only thing answered, so it is required here though it is
        // optional elsewhere. The search begins one before the first index, because it looks for
        // chunks after the one given.
        if (next == nullptr) return SNV_E_BAD_ARGUMENT;
        const int32_t first = FindNextChunk(f, 0, kFirstChunkIndex - 1);
        *next = first > 0 ? first : -1;
        return SNV_OK;
    }
    if (GetChunkTagAndSize(f, index, tag, size) != 0) return SNV_E_CHUNK_INDEX;
    if (next != nullptr) {
        // An end of the chunks is turned into -1. A loop must stop on it, since passing -1 back in
        // would begin again at the first chunk.
        const int32_t after = FindNextChunk(f, 0, index);
        *next = after > 0 ? after : -1;
    }
    return SNV_OK;
}

// 22: a copy of the file's key table (null when it has none).
SnvResult CopyKeyTable(void *, void *file, void **copy) {
    if (copy == nullptr) return SNV_E_BAD_ARGUMENT;
    *copy = nullptr;
    auto *f = static_cast<ChunkFile *>(file);
    if (f == nullptr) return SNV_E_BAD_ARGUMENT;
    KvlHandle table = ChunkFileKeyTable(f);
    // A file without a key table is no error: the call succeeds and the copy stays null, so the
    // Annex has to test the pointer.
    if (table == nullptr) return SNV_OK;
    // The Annex gets a duplicate of its own to change through slot 24, so the file's table is not
    // altered. It has to be given back through slot 23.
    KvlHandle made = DuplicateHandle(table);
    if (made == nullptr) return SNV_E_OUT_OF_MEMORY;
    *copy = made;
    return SNV_OK;
}

// 23: disposes a copy that 22 made and clears the Annex's pointer.
SnvResult DisposeKeyTable(void *, void **copy) {
    if (copy == nullptr) return SNV_E_BAD_ARGUMENT;
    if (*copy != nullptr) KvlDisposeHandle(static_cast<KvlHandle>(*copy));
    *copy = nullptr;
    return SNV_OK;
}

// The table's header must describe its bytes before it is searched or grown.
bool KeyTableSound(KvlHandle table) {
    if (table == nullptr) return false;
    const size_t n = KvlGetHandleSize(table);
    const int32_t count = KeyTableCount(table), capacity = KeyTableCapacity(table);
    // The header takes 12 bytes and each entry 12 more: a block of 60 bytes holds (60 - 12) / 12 =
    // 4, so a stated capacity of 5 fails. The size test has to come first, since the subtraction
    // is unsigned and would wrap for a shorter block.
    return n >= 12 && count >= 0 && capacity >= count && static_cast<size_t>(capacity) <= (n - 12) / 12;
}

// 24: the entries (owner, old tag) and (owner, new tag) go, then (child,
// owner, new tag) joins at its sorted place.
SnvResult RekeyChunk(void *, void *table, int32_t owner, int32_t child, uint32_t oldTag, uint32_t newTag) {
    auto *t = static_cast<KvlHandle>(table);
    if (!KeyTableSound(t)) return SNV_E_BAD_ARGUMENT;
    int32_t at = 0;
    // Each tag is looked up afresh, because removing an entry shifts those behind it and makes an
    // earlier position useless.
    for (uint32_t tag : {oldTag, newTag})
        if (KeyTableFind(t, owner, tag, &at) >= 0) KeyTableRemoveAt(t, at);
    // Called for the position it leaves in at, not for its answer: the entry was just removed, and
    // at is where the new one belongs in sorted order.
    KeyTableFind(t, owner, newTag, &at);
    const int32_t r = KeyTableInsert(t, at, child, owner, newTag);
    return r == 0 ? SNV_OK : ZemResultOfChunkError(r);
}

// 25: the table's bytes as a file of this engine stores them.
SnvResult KeyTableBytes(void *, void *table, void *buffer, uint32_t size) {
    // The same test of the header as before a change guards the read, which starts at the table's
    // first byte. The number of bytes written is not reported back.
    auto *t = static_cast<KvlHandle>(table);
    if (!KeyTableSound(t) || buffer == nullptr) return SNV_E_BAD_ARGUMENT;
    uint32_t written = 0;
    return KeyTableRead(t, 0, size, buffer, &written) == 0 ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

// ---- movies ------------------------------------------------------------------------------

// The movie of a movie object with its records; SNV_OK only when all are there.
struct GivenMovie {
    // Declared before result on purpose: members are initialised in this order, so player is set
    // to null first and MovieOfObject then fills it. With result declared first, the null would
    // overwrite the player just found.
    ScorePlayer *player = nullptr;
    EngineMovie *movie = nullptr;
    StageContext *stage = nullptr;
    SnvResult result;
    explicit GivenMovie(void *object) : result(MovieOfObject(object, &player)) {
        if (result != SNV_OK) return;
        movie = player->record->movie;
        // A null stage does not change the result, so users of this struct test it before touching
        // the clocks. Only the movie is required.
        stage = player->record->stage;
        if (movie == nullptr) result = SNV_E_NO_MOVIE_OPEN;
    }
};

// 13: the tempo scale; a low half of 128 also suspends the clock
// bookkeeping of the stage context, 256 resumes it.
SnvResult SetTempoScale(void *, void *object, int32_t scale) {
    GivenMovie given(object);
    if (given.result != SNV_OK) return given.result;
    AnnexMovieGuard guard(given.player);
    // The engine gets the whole scale; the tests below look at its low 16 bits only, so 0x00010080
    // also counts as 128.
    ApiSetTempoScale(given.movie, scale);
    if (given.stage != nullptr) {
        if ((scale & 0xFFFF) == 128) PauseTimeBookkeeping(given.stage, -2);
        else if ((scale & 0xFFFF) == 256) PauseTimeBookkeeping(given.stage, -1);
    }
    return SNV_OK;
}

// Gives the position of the word, ignoring case, or 3 for null and for a word not in the list.
// SetPlayState has no branch for 3, so an unknown state or command changes nothing and still
// returns SNV_OK.
int32_t WordOf(const char *text, const char *const (&words)[3]) {
    if (text == nullptr) return 3;
    for (int32_t i = 0; i < 3; ++i)
        if (KvlCompareNoCaseC(text, words[i]) == 0) return i;
    return 3;
}

// 14: from the state the Annex says the movie is in, by the command.
SnvResult SetPlayState(void *, void *object, const char *state, const char *command) {
    GivenMovie given(object);
    if (given.result != SNV_OK) return given.result;
    static const char *const kStates[3] = {"playing", "paused", "rewound"};
    static const char *const kCommands[3] = {"play", "pause", "rewind"};
    // The two lists run in parallel: 0 is playing or play, 1 paused or pause, 2 rewound or rewind.
    // The branches below compare these positions, so the lists cannot be reordered alone.
    const int32_t from = WordOf(state, kStates), to = WordOf(command, kCommands);
    MovieInstance *instance = given.movie->instance;
    AnnexMovieGuard guard(given.player);
    // Code 0 accompanies a pause and 1 goes with leaving the paused or rewound state. Without a
    // stage the movie's own state still changes.
    auto clocks = [&](int32_t code) {
        if (given.stage != nullptr) PauseTimeBookkeeping(given.stage, code);
    };
    // Playing again from the start: the movie goes to frame 1 at once and
    // plays on from there. It is not run to its end inside the Annex's call,
    // which would hold the engine for as long as the movie plays.
    auto playFromStart = [&]() {
        if (instance == nullptr) return;
        MovieInstancePlay(instance);
        ApiGoToMovieFrame(given.movie, 1, 0);
    };
    // The movie is paused before its clocks, and the resume below does the reverse: clocks first,
    // then the movie.
    if (from == 0 && to == 1) {
        ApiSetMoviePaused(given.movie, 1);
        clocks(0);
    } else if (from == 0 && to == 2) {
        if (instance != nullptr) {
            MovieInstanceStop(instance, 1);
            MovieInstanceRewind(instance);
        }
        // Rewinding a playing movie does not leave it stopped: after the stop and rewind it starts
        // again from frame 1.
        playFromStart();
    } else if (from == 1 && to == 0) {
        clocks(1);
        ApiSetMoviePaused(given.movie, 0);
    } else if (from == 1 && to == 2) {
        // The pause is lifted before the stop and rewind. Unlike the rewind of a playing movie,
        // this one does not start playback again.
        ApiSetMoviePaused(given.movie, 0);
        if (instance != nullptr) {
            MovieInstanceStop(instance, 1);
            MovieInstanceRewind(instance);
        }
        clocks(1);
    } else if (from == 2 && to == 0) {
        clocks(1);
        playFromStart();
    } else if (from == 2 && to == 1) {
        // A rewound movie is not playing, so there is nothing to pause but the clocks.
        clocks(0);
    }
    return SNV_OK;
}

// 15: the movie's loop flag.
SnvResult SetMovieLoop(void *, void *object, int32_t flag) {
    GivenMovie given(object);
    if (given.result != SNV_OK) return given.result;
    AnnexMovieGuard guard(given.player);
    // Any nonzero flag is passed on as 1.
    ApiSetMovieLoop(given.movie, flag != 0 ? 1 : 0);
    return SNV_OK;
}

// Fills a slot that has no implementation. The template arguments repeat the slot's own
// parameters, so the function's type fits the table entry; their values are ignored.
template <typename... A> SnvResult Refuse(void *, A...) { return SNV_E_NOT_IMPLEMENTED; }

} // namespace

// QuerySystemInfo has no interface argument, so a lambda without captures, which converts to a
// plain function pointer, drops it.
const SnvSystemInfoMethods kSystemInfoTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    [](void *, int32_t selector, char *buffer, uint32_t size) { return QuerySystemInfo(selector, buffer, size); },
};

// The position in this list is the slot number, with the shared functions in 0 to 2. An entry
// added or removed in the middle would shift each slot after it for the callers.
const SnvPlayerServicesMethods kPlayerServicesTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    ChunkFacts,                 // 3
    ChunkAt,                    // 4
    PlayerChunkStream,          // 5
    PlayerWriteMemberRecord,    // 6
    CopyPackageFile,            // 7
    LocateFile,                 // 8
    PlayerSoundResource,        // 9
    SetLocateHook,              // 10
    SetHostWord28,              // 11
    Refuse<uintptr_t>,          // 12
    SetTempoScale,              // 13
    SetPlayState,               // 14
    SetMovieLoop,               // 15
    Refuse<uintptr_t, uint8_t>, // 16
    SetHostKindHook,            // 17
    SetRestricted,              // 18
    PlayerDescribeMovieFile,    // 19
    ConnectionState,            // 20
    PlayerOpenSoundStream,      // 21
    CopyKeyTable,               // 22
    DisposeKeyTable,            // 23
    RekeyChunk,                 // 24
    KeyTableBytes,              // 25
    SetHostWord97,              // 26
    SetHostWord98,              // 27
    GetHostWord98,              // 28
    Refuse<void *, uint8_t>,    // 29
    Refuse<void *, uint8_t>,    // 30
};

namespace {

// The value starts as integer 0, so a failed read leaves something defined. The table is built
// here if nobody has done so yet, and any failure to build it is reported as SNV_E_OUT_OF_MEMORY.
SnvResult PropsGet(void *, SnvSymbol property, SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = SnvValue{static_cast<uint32_t>(kValueInteger), 0};
    if (g_playerTable == nullptr && RegisterPropertyTables() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableGet(g_playerTable, AnnexServiceContext(), property, value);
}
// The null test is left to the handler. As that handler refuses writes, a value that is given ends
// in SNV_E_PROPERTY_READ_ONLY.
SnvResult PropsSet(void *, SnvSymbol property, SnvValue *value) {
    if (g_playerTable == nullptr && RegisterPropertyTables() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableSet(g_playerTable, AnnexServiceContext(), property, value);
}

EngineSession *CurrentEngineSession() {
    EngineSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &session, nullptr, nullptr);
    return session;
}

SnvResult MovieCount(void *, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    EngineSession *session = CurrentEngineSession();
    *count = session != nullptr && session->movies != nullptr ? KvlListCount(session->movies) : 0;
    return SNV_OK;
}

// 6: the movie object of the current movie (null without one).
SnvResult CurrentMovieObject(void *, void **movie) {
    if (movie == nullptr) return SNV_E_BAD_ARGUMENT;
    *movie = nullptr;
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // Having no current movie is an error here, with the output already nulled, while MovieCount
    // treats the same situation as 0.
    if (player == nullptr) return SNV_E_NO_MOVIE;
    return KeptMovieObject(player, movie);
}

SnvResult MovieAt(void *, int32_t n, void **movie) {
    if (movie == nullptr) return SNV_E_BAD_ARGUMENT;
    *movie = nullptr;
    EngineSession *session = CurrentEngineSession();
    int32_t count = session != nullptr && session->movies != nullptr ? KvlListCount(session->movies) : 0;
    // Movies are numbered from 1: with 3 movies, 1 to 3 are accepted and 1 is list entry 0. A
    // missing session gives a count of 0, so this test also keeps the list access below from
    // running without one.
    if (n < 1 || n > count) return SNV_E_RANGE;
    auto *engineMovie = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, n - 1));
    return KeptMovieObject(ScorePlayerOfMovie(engineMovie), movie);
}

// Gives null when there is no session, and the three media slots pass that on to the registry
// functions unchanged.
const MediaTypeRegistry *CurrentMediaTypes() {
    EngineSession *session = CurrentEngineSession();
    return session != nullptr ? GetMediaTypeRegistry(session) : nullptr;
}

SnvResult MediaCount(void *, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    *count = MediaTypeCount(CurrentMediaTypes());
    return SNV_OK;
}
SnvResult MediaAt(void *, int32_t index, SnvSymbol *type) {
    if (type == nullptr) return SNV_E_BAD_ARGUMENT;
    *type = 0;
    SymbolId symbol = 0;
    SnvResult r = MediaTypeSymbolAt(CurrentMediaTypes(), index, &symbol);
    // The caller's symbol is set only on success; otherwise it keeps the 0 written above.
    if (r == SNV_OK) *type = symbol;
    return r;
}
SnvResult MediaName(void *, SnvSymbol type, char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    buffer[0] = 0;
    return MediaTypeDisplayName(CurrentMediaTypes(), type, buffer, size);
}

// Whether the current movie may reach the location (asked without a movie:
// never).
SnvResult CheckFileAccess(void *, const char *location) {
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (location == nullptr || player == nullptr) return SNV_E_BAD_ARGUMENT;
    FileSpec to{};
    if (!KvlFileSpecSet(&to, KvlLocationKindOfPath(location), location)) return SNV_E_BAD_ARGUMENT;
    // A location that may not be reached gets the same code as a malformed one, so the Annex
    // cannot tell the two apart.
    return AnnexMayReachFile(&to) ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

// ---- handlers and globals ------------------------------------------------------------------

SnvResult PropsCallHandler(void *, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *out) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // Arguments and result are passed through by cast without conversion, so this too depends on
    // SnvValue and ScriptValue having one layout.
    return PluginCallHandler(ctx, handler, argCount, reinterpret_cast<const ScriptValue *>(args),
                             reinterpret_cast<ScriptValue *>(out));
}
SnvResult PropsGetGlobal(void *, SnvSymbol name, SnvValue *value) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // Created before the lookup, so it is in place for the whole of it; the setter below does the
    // same.
    ScriptErrorGuard guard(ctx);
    return PluginGetGlobal(ctx, name, reinterpret_cast<ScriptValue *>(value));
}
SnvResult PropsSetGlobal(void *, SnvSymbol name, const SnvValue *value) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    return PluginSetGlobal(ctx, name, reinterpret_cast<const ScriptValue *>(value));
}

} // namespace

// Never from a safe player's session, whose movies reach no file by name;
// otherwise by the engine's access rule from the movie's own file (a movie
// that came from the network reaches no local file).
bool AnnexMayReachFile(const FileSpec *target) {
    if (target == nullptr || SafePlayerSession()) return false;
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    FileSpec from{};
    // A movie with no file path of its own, or no movie at all, is judged as if it sat at the
    // local root "/". If even that location cannot be set, access is denied.
    if (player != nullptr && player->record != nullptr && player->record->spec.path[0] != 0)
        from = player->record->spec;
    else if (!KvlFileSpecSet(&from, SNV_LOCATION_LOCAL, "/")) return false;
    return SecurityAccessCheck(&from, target) != 0;
}

// LocateFile serves two interfaces: slot 9 here and slot 8 of the player services. A change to it
// or to its parameters affects both.
const SnvPlayerPropertiesMethods kPlayerPropertiesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, PropsGet,   PropsSet, PropsCallHandler, CurrentMovieObject,
    MovieCount,           MovieAt,      LocateFile,    MediaCount, MediaAt,  MediaName,        PropsGetGlobal,
    PropsSetGlobal,
};

const SnvFileAccessCheckMethods kFileAccessCheckTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                         CheckFileAccess};
