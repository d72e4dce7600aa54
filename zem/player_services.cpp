/*
 * Serves Annexes with information about the player, its movies, media types, globals and files,
 * through method tables whose slots are called by position. Requests find their target by asking
 * for the current context on each call, so the answers depend on which movie is running. Property
 * requests go through a table block that carries its own handler; the player's table is built on
 * first use and kept in g_playerTable until FreePropertyTables. Several slots that touch files or
 * host callbacks first ask whether the session is a safe player's. Slots that are not offered
 * still exist and return a code, so that the positions hold.
 */
#include "zem/player_services.h"

#include <cstring>

#include "core/context.h"
#include "core/engine.h"
#include "core/player.h"
#include "parlo/player/movie_props.h"
#include "parlo/values/symbols.h"
#include "parlo/values/value_services.h"
#include "platform/filespec.h"
#include "platform/list.h"
#include "platform/text.h"
#include "zem/class_registry.h"
#include "zem/engine_classes.h"
#include "zem/media_types.h"
#include "zem/package_install.h"
#include "zem/package_reader.h"
#include "zem/registry.h"
#include "zem/value_interfaces.h"
#include "zem/zem_objects.h"

// ---- property tables ----------------------------------------------------------------------

namespace {

// The block: the array's header, the handler (a pointer-wide word) at byte
// 32, then the entries.
constexpr int32_t kTableHandlerOffset = 32;
// Follows the pointer size: 32 + 8 = 40 where pointers have 8 bytes.
constexpr int32_t kTableDataOffset = kTableHandlerOffset + static_cast<int32_t>(sizeof(void *));
// The smallest block has room for the header, the handler and one entry.
constexpr int32_t kTableMinimumSize = kTableDataOffset + static_cast<int32_t>(sizeof(PropertyEntry));

// Copied out byte by byte, which needs no alignment of the word inside the block. The table must
// not be null.
PropertyHandlerFn TableHandler(KvlHandle table) {
    PropertyHandlerFn handler = nullptr;
    std::memcpy(&handler, static_cast<const uint8_t *>(KvlHandleData(table)) + kTableHandlerOffset, sizeof handler);
    return handler;
}

// Shared by all callers. Null means not yet built or already freed, and the property slots then
// build it again.
KvlHandle g_playerTable = nullptr;

} // namespace

static_assert(kTableHandlerOffset + sizeof(PropertyHandlerFn) <= static_cast<size_t>(kTableDataOffset),
              "the handler word fits the header");

// The new table belongs to the caller, who releases it with PropertyTableFree. If memory runs out,
// *table is left null.
SnvResult PropertyTableNew(KvlHandle *table, PropertyHandlerFn handler) {
    if (table == nullptr) return SNV_E_BAD_ARGUMENT;
    *table = GrowArrayNew(kTableMinimumSize, kTableDataOffset, static_cast<int32_t>(sizeof(PropertyEntry)), 1);
    if (*table == nullptr) return SNV_E_OUT_OF_MEMORY;
    // Written into the space reserved ahead of the entries, so the handler travels with the table
    // and appending entries does not touch it.
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(*table)) + kTableHandlerOffset, &handler, sizeof handler);
    return SNV_OK;
}

// The entry only describes the property; neither kind nor settable is checked when a value is read
// or set. Any settable other than 0 is stored as 1.
SnvResult PropertyTableAdd(KvlHandle table, SymbolId symbol, SymbolId kind, int32_t settable) {
    if (table == nullptr) return SNV_E_BAD_ARGUMENT;
    PropertyEntry e{static_cast<uint32_t>(symbol), static_cast<uint32_t>(kind), settable != 0 ? 1u : 0u};
    return GrowArrayAppend(table, &e) >= 0 ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

SnvResult PropertyTableFree(KvlHandle table) {
    if (table != nullptr) KvlDisposeHandle(table);
    return SNV_OK;
}

// The symbol goes straight to the handler without a search of the entries. The handler alone
// decides what exists, which is how "soundDevice" gets an answer without being listed.
SnvResult PropertyTableGet(KvlHandle table, void *object, SymbolId symbol, SnvValue *value) {
    if (table == nullptr || TableHandler(table) == nullptr) return SNV_E_BAD_ARGUMENT;
    return TableHandler(table)(symbol, 0, value, object);
}

// The same handler serves both directions; the 1 tells it that this is a set.
SnvResult PropertyTableSet(KvlHandle table, void *object, SymbolId symbol, SnvValue *value) {
    if (table == nullptr || TableHandler(table) == nullptr) return SNV_E_BAD_ARGUMENT;
    return TableHandler(table)(symbol, 1, value, object);
}

// A null table counts as empty, which also makes PropertyTableEntry return null for it at any
// index.
int32_t PropertyTableCount(KvlHandle table) {
    return table != nullptr ? static_cast<int32_t>(GrowArrayCount(table)) : 0;
}

const PropertyEntry *PropertyTableEntry(KvlHandle table, int32_t index) {
    // Indexes start at 0: with 4 entries, 0 to 3 are valid, while -1 and 4 give null.
    if (index < 0 || index >= PropertyTableCount(table)) return nullptr;
    return static_cast<const PropertyEntry *>(GrowArrayAt(table, index));
}

SnvResult RegisterPropertyTables(void) {
    // A second call does nothing, so entries are never added twice.
    if (g_playerTable != nullptr) return SNV_OK;
    KvlHandle table = nullptr;
    SnvResult r = PropertyTableNew(&table, PlayerPropertyHandler);
    if (r != SNV_OK) return r;
    const SymbolId string = InternCName("string");
    for (const char *name : {"name", "pathname", "folderName", "authorMode"}) {
        // The last argument marks each of these properties as not settable.
        r = PropertyTableAdd(table, InternCName(name), string, 0);
        if (r != SNV_OK) {
            // The half-filled table is released here; the global is assigned only after all
            // entries are in, so nobody sees a partial table.
            PropertyTableFree(table);
            return r;
        }
    }
    g_playerTable = table;
    return SNV_OK;
}

void FreePropertyTables(void) {
    PropertyTableFree(g_playerTable);
    // Cleared so that the freed handle is not used again and a later registration starts over.
    g_playerTable = nullptr;
}

KvlHandle PlayerPropertyTable(void) { return g_playerTable; }

// ---- the player's properties ------------------------------------------------------------------

namespace {

// The engine library's file, its path cut to `chars` characters.
bool LibraryPath(char *out, size_t size, size_t chars, bool folder) {
    FileSpec spec;
    if (!KvlLibraryFile(&spec)) return false;
    // Turns the file into its folder before the path is made, for "folderName".
    if (folder && !KvlFileSpecFolderOf(&spec)) return false;
    KvlFileSpecPath(&spec, out, size, chars);
    return true;
}

SnvResult StringAnswer(const char *text, SnvValue *value) {
    // A string needs a value context to be made in, so without a current movie there is no answer.
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    ScriptErrorGuard guard(ctx);
    // The string is built in a local first, so the caller's value is not touched when making it
    // fails. The final store relies on SnvValue and ScriptValue sharing a layout.
    ScriptValue made = VoidValue();
    if (ServiceMakeString(ctx, text, &made) != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    *reinterpret_cast<ScriptValue *>(value) = made;
    return SNV_OK;
}

} // namespace

// The table's object is ignored, since these properties describe the engine library and not one
// movie.
SnvResult PlayerPropertyHandler(SymbolId symbol, int32_t isSet, SnvValue *value, void *) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // Refusals are answered to the Annex by their codes; none stays behind
    // as a pending script error.
    if (isSet) return SNV_E_PROPERTY_READ_ONLY;
    // Room for the 261 characters asked for below and the closing NUL.
    char path[262];
    if (symbol == InternCName("name")) {
        if (!LibraryPath(path, sizeof path, 261, false)) return SNV_E_REFUSED;
        // The name is what follows the last '/'; a path without one is used whole.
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
    if (symbol == InternCName("authorMode") || symbol == InternCName("soundDevice")) {
        // No authoring host is ever detected, and the one sound device is 0.
        *value = SnvValue{static_cast<uint32_t>(kValueInteger), 0};
        return SNV_OK;
    }
    // Reached only when reading a symbol that none of the tests above matched.
    return SNV_E_PROPERTY_NOT_HERE;
}

// ---- system information ----------------------------------------------------------------------

SnvResult QuerySystemInfo(int32_t selector, char *buffer, uint32_t size) {
    // The selector is checked before the buffer, so a bad selector gives its own code even with a
    // null buffer.
    if (selector < 1 || selector > 9) return SNV_E_SELECTOR_RANGE;
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    // From here on a refusal leaves an empty string, not the caller's old bytes.
    buffer[0] = 0;
    switch (selector) {
    case 1: {
        // The owner of the running code comes first; the current player stands in when there is
        // none.
        HostPlayer *player = CurrentOwner();
        if (player == nullptr) player = GetCurrentPlayer();
        using KindProc = void (*)(char *, int32_t);
        // The host may have left this callback out of its record, which is then a refusal and not
        // a call through null.
        auto kind = player != nullptr ? HostProc<KindProc>(player, HR_HOST_KIND) : nullptr;
        if (kind == nullptr) return SNV_E_REFUSED;
        kind(buffer, static_cast<int32_t>(size));
        // The callback is the host's code, so the end of the string is not left to it.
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
    // Selectors 5 to 9 come here, as the range test above has removed everything else.
    default: {
        // Product, version, host version and the two languages, as the
        // environment list gives them.
        char text[262];
        // The text is prepared in a local of fixed size and then copied, so the caller's buffer
        // may be smaller.
        if (!SystemInfoText(nullptr, selector, text, sizeof text)) return SNV_E_REFUSED;
        KvlCopyText(buffer, size, text);
        return SNV_OK;
    }
    }
}

// ---- the colour cube -------------------------------------------------------------------------

void ColorCubePaletteNew(PaletteEntry16 out[256]) {
    // Six levels for each of three channels give 216 colours, with blue changing fastest. The
    // index is 36r + 6g + b in level numbers: levels 1, 0, 2 land at 36 + 0 + 2 = 38 and hold
    // 13056, 0, 26112, that is 51, 0 and 102 times 256.
    static const uint16_t kLevels[6] = {0, 51, 102, 153, 204, 255};
    int32_t n = 0;
    for (uint16_t r : kLevels)
        for (uint16_t g : kLevels)
            for (uint16_t b : kLevels)
                out[n++] = {static_cast<uint16_t>(r * 256), static_cast<uint16_t>(g * 256),
                            static_cast<uint16_t>(b * 256)};
    // Steps of 17 give 16 greys, of which the 6 that are multiples of 51 are already in the cube.
    // The other 10 fill entries 216 to 225, and the last 30 entries become white. The counter is
    // 16 bits wide so that 255 + 17 = 272 ends the loop; in 8 bits it would wrap.
    for (uint16_t level = 0; level <= 255; level = static_cast<uint16_t>(level + 17))
        if (level % 51 != 0) out[n++] = {static_cast<uint16_t>(level * 256), static_cast<uint16_t>(level * 256),
                                         static_cast<uint16_t>(level * 256)};
    while (n < 256) out[n++] = {0xFF00, 0xFF00, 0xFF00};
}

// ---- the interfaces ----------------------------------------------------------------------

namespace {

SnvResult NotOfferedSlot(void *) { return SNV_E_NOT_IMPLEMENTED; }

// A running session names its own player, which may differ from the current one; the latter is
// used only when no session is found.
HostPlayer *ServicePlayer() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    if (session != nullptr) return reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    return GetCurrentPlayer();
}

// Null when nothing is running, so each caller tests the result before using it.
PlaybackSession *ServiceSession() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    return session;
}

// Without a session the answer is false, the same as for an ordinary session.
bool SafePlayerSession() {
    PlaybackSession *session = ServiceSession();
    return session != nullptr && session->word[PS_SAFE_PLAYER] != 0;
}

// The HostPlayer words the services write: words of the copied host record.
constexpr int kLocateHookWord = 96;  // the host's locate-file callback
// Like its neighbours, an index into the HostPlayer's words and not a byte offset.
constexpr int kHostWord28 = 28;
constexpr int kHostKindWord = 27;    // the host-kind query
constexpr int kHostWord97 = 97;
constexpr int kHostWord98 = 98;

SnvResult SetPlayerWord(int word, uintptr_t value) {
    HostPlayer *player = ServicePlayer();
    // Needs a real session: the fallback to the current player in ServicePlayer is not enough to
    // write. When nothing is written the caller still gets SNV_OK.
    if (player != nullptr && ServiceSession() != nullptr) player->word[word] = static_cast<SnvWord>(value);
    return SNV_OK;
}

// 8: the linked file's path for the kind. A safe-player session keeps its
// file checks: nothing is looked for there.
SnvResult LocateFile(void *, int32_t kind, const char *path, char *out, uint32_t size) {
    (void)kind;
    // The size test also protects the two uses below, out[0] and size - 1.
    if (path == nullptr || out == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    // Emptied before any refusal, so a caller that overlooks the code finds no stale path.
    out[0] = 0;
    if (SafePlayerSession()) return SNV_E_REFUSED;
    FileSpec spec;
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path) || !KvlFileExists(&spec)) return SNV_E_FILE_NOT_FOUND;
    // One character less than the buffer leaves room for the NUL.
    KvlFileSpecPath(&spec, out, size, size - 1);
    return SNV_OK;
}

// 10 and 17 put host callbacks in place: a safe-player session keeps the
// host's own (where file locating and the host kind decide what is allowed).
SnvResult SetLocateHook(void *, uintptr_t value) {
    // Tested before the write, so a refused call leaves the host's callback in place.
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
    // Reading works with the current player even when no session is found, unlike the setter; with
    // no player at all the value is 0.
    HostPlayer *player = ServicePlayer();
    *value = player != nullptr ? static_cast<uintptr_t>(player->word[kHostWord98]) : 0;
    return SNV_OK;
}

// 18: restricted mode is the host's to lift; an Annex may only turn it on.
SnvResult SetRestricted(void *, uint8_t flag) {
    PlaybackSession *session = ServiceSession();
    // With no session there is nothing to restrict, and the call counts as done.
    if (session == nullptr) return SNV_OK;
    // Only the change from on to off is refused. Sending 0 while the mode is off, or 1 at any
    // time, succeeds.
    if (flag == 0 && session->word[PS_RESTRICTED] != 0) return SNV_E_REFUSED;
    session->word[PS_RESTRICTED] = flag != 0 ? 1 : 0;
    return SNV_OK;
}

// 20: this system cannot tell whether it is connected.
SnvResult ConnectionState(void *, int32_t *connected, int32_t *known) {
    // Either pointer may be null. The 0 in known tells the caller that the 0 in connected is no
    // finding.
    if (connected != nullptr) *connected = 0;
    if (known != nullptr) *known = 0;
    return SNV_OK;
}

// 7: the FILE chunk at the position of the source (a file stream on a
// package) into the destination (a local file object naming a file of the
// download area); the middle argument, reserved in the slot's declaration,
// is the offset the chunk must not reach.
SnvResult CopyPackageFile(void *, void *source, void *limit, void *destination) {
    // The package reader's own error numbers are passed through as results here, not the usual
    // SNV_E codes.
    if (source == nullptr || destination == nullptr) return static_cast<SnvResult>(kPackageNullArgument);
    HostPlayer *player = ServicePlayer();
    FileSpec area{};
    char path[262] = {};
    // Without a player, a download folder or a path for it, the copy is still called but with an
    // empty area path, so the decision rests with PackageCopyFileForAnnex.
    if (player == nullptr || !GetDownloadFolder(player, &area) || KvlFileSpecPath(&area, path, sizeof path, 260) == 0)
        path[0] = 0;
    // The limit arrives in a pointer-wide slot but is a number, so it is converted and never
    // followed.
    return static_cast<SnvResult>(PackageCopyFileForAnnex(static_cast<ZemStream *>(source),
                                                          reinterpret_cast<uintptr_t>(limit),
                                                          static_cast<ZemFileObject *>(destination), path));
}

// The outputs are set even though the call is refused, so a caller looping over chunks gets no
// size and a next position of -1.
SnvResult ChunkAtNotOffered(void *, void *, int32_t, uint32_t *tag, uint32_t *size, int32_t *next) {
    if (tag != nullptr) *tag = 0;
    if (size != nullptr) *size = 0;
    if (next != nullptr) *next = -1;
    return SNV_E_NOT_IMPLEMENTED;
}

// One body for all refused slots. The type list gives each its exact signature, so the table needs
// no casts and a call passes its arguments as declared.
template <typename... A> SnvResult Refuse(void *, A...) { return SNV_E_NOT_IMPLEMENTED; }

} // namespace

// The lambda drops the object pointer, which the query does not need.
const SnvSystemInfoMethods kSystemInfoTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease,
    [](void *, int32_t selector, char *buffer, uint32_t size) { return QuerySystemInfo(selector, buffer, size); },
};

// Callers reach these methods by position, so a refused slot must stay in place with its argument
// types; removing one would shift all that follow. Counting starts at 0 with the three shared
// methods.
const SnvPlayerServicesMethods kPlayerServicesTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    Refuse<int32_t, void *, void *, const int32_t *, void *, uint32_t>,      // 3 chunk information
    ChunkAtNotOffered,                                                       // 4
    Refuse<void *, int32_t, void *, void **, uint32_t *, uint32_t *>,        // 5
    Refuse<void *, const int32_t *, void *>,                                 // 6
    CopyPackageFile,                                                         // 7
    LocateFile,                                                              // 8
    Refuse<void *, const int32_t *, void *, uint32_t *, uint32_t *>,         // 9
    SetLocateHook,                                                           // 10
    SetHostWord28,                                                           // 11
    Refuse<uintptr_t>,                                                       // 12
    Refuse<void *, int32_t>,                                                 // 13
    Refuse<void *, const char *, const char *>,                              // 14
    Refuse<void *, int32_t>,                                                 // 15
    Refuse<uintptr_t, uint8_t>,                                              // 16
    SetHostKindHook,                                                         // 17
    SetRestricted,                                                           // 18
    Refuse<const char *, int32_t *, int32_t *, int32_t *, char *, char *>,   // 19
    ConnectionState,                                                         // 20
    Refuse<void *, const int32_t *, void *, void **, void **>,               // 21
    Refuse<void *, void **>,                                                 // 22
    Refuse<void **>,                                                         // 23
    Refuse<void *, int32_t, int32_t, uint32_t, uint32_t>,                    // 24
    Refuse<void *, void *, uint32_t>,                                        // 25
    SetHostWord97,                                                           // 26
    SetHostWord98,                                                           // 27
    GetHostWord98,                                                           // 28
    Refuse<void *, uint8_t>,                                                 // 29
    Refuse<void *, uint8_t>,                                                 // 30
};

namespace {

// The value is set to integer 0 before anything can fail, so it is defined even when the property
// is refused.
SnvResult PropsGet(void *, SnvSymbol property, SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = SnvValue{static_cast<uint32_t>(kValueInteger), 0};
    // Built on demand, so no earlier registration call is required. Whatever the reason for a
    // failure, it is reported as out of memory.
    if (g_playerTable == nullptr && RegisterPropertyTables() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableGet(g_playerTable, AnnexServiceContext(), property, value);
}
// The player's handler refuses each set, so this slot serves to return the proper code: read-only,
// or bad argument for a null value.
SnvResult PropsSet(void *, SnvSymbol property, SnvValue *value) {
    if (g_playerTable == nullptr && RegisterPropertyTables() != SNV_OK) return SNV_E_OUT_OF_MEMORY;
    return PropertyTableSet(g_playerTable, AnnexServiceContext(), property, value);
}

// Takes the engine session, the fifth output of the context search; ServiceSession takes the
// playback session, the fourth.
EngineSession *CurrentEngineSession() {
    EngineSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &session, nullptr, nullptr);
    return session;
}

// No session or no movie list counts as 0 movies and is not an error.
SnvResult MovieCount(void *, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    EngineSession *session = CurrentEngineSession();
    *count = session != nullptr && session->movies != nullptr ? KvlListCount(session->movies) : 0;
    return SNV_OK;
}

SnvResult MovieAt(void *, int32_t n, void **movie) {
    if (movie == nullptr) return SNV_E_BAD_ARGUMENT;
    *movie = nullptr;
    EngineSession *session = CurrentEngineSession();
    int32_t count = session != nullptr && session->movies != nullptr ? KvlListCount(session->movies) : 0;
    // Movies are numbered from 1 and the list from 0: of 3 movies, n = 3 reads item 2, while 0 and
    // 4 are out of range. The count is 0 without a session, so this test also keeps the lines
    // below from using a null one.
    if (n < 1 || n > count) return SNV_E_RANGE;
    auto *engineMovie = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, n - 1));
    return NewMovieObject(ScorePlayerOfMovie(engineMovie), movie);
}

// Looked up afresh on each call, as the registry belongs to whichever engine session is current.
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
    // Found in a local first, so the caller's symbol stays 0 unless the search succeeds.
    SymbolId symbol = 0;
    SnvResult r = MediaTypeSymbolAt(CurrentMediaTypes(), index, &symbol);
    if (r == SNV_OK) *type = symbol;
    return r;
}
SnvResult MediaName(void *, SnvSymbol type, char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    // An empty name is in place before the search, whatever that returns.
    buffer[0] = 0;
    return MediaTypeDisplayName(CurrentMediaTypes(), type, buffer, size);
}

// The current movie may reach the location unless the session is a safe
// player's, whose movies reach no file by name.
SnvResult CheckFileAccess(void *, const char *location) {
    ScorePlayer *player = nullptr;
    FindCurrentContext(&player, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    // A null location, no running movie and a safe-player session share one code, so a caller
    // cannot tell them apart. The location's text is not examined.
    if (location == nullptr || player == nullptr || SafePlayerSession()) return SNV_E_BAD_ARGUMENT;
    return SNV_OK;
}

// ---- handlers and globals ------------------------------------------------------------------

SnvResult PropsCallHandler(void *, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *out) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // The casts view the caller's values in place, without converting them, so SnvValue and
    // ScriptValue must keep the same layout.
    return PluginCallHandler(ctx, handler, argCount, reinterpret_cast<const ScriptValue *>(args),
                             reinterpret_cast<ScriptValue *>(out));
}
SnvResult PropsGetGlobal(void *, SnvSymbol name, SnvValue *value) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // Created after the context test because it works on that context, and held until the return,
    // so it spans the whole read.
    ScriptErrorGuard guard(ctx);
    return PluginGetGlobal(ctx, name, reinterpret_cast<ScriptValue *>(value));
}
SnvResult PropsSetGlobal(void *, SnvSymbol name, const SnvValue *value) {
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // As for reading, the guard covers the complete assignment.
    ScriptErrorGuard guard(ctx);
    return PluginSetGlobal(ctx, name, reinterpret_cast<const ScriptValue *>(value));
}

} // namespace

// Order is the contract here too: the object's three shared methods come first, and slot 6 is held
// by a function that only refuses. LocateFile is the same function as slot 8 of the player
// services, with the same safe-player refusal.
const SnvPlayerPropertiesMethods kPlayerPropertiesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, PropsGet,   PropsSet, PropsCallHandler, NotOfferedSlot,
    MovieCount,           MovieAt,      LocateFile,    MediaCount, MediaAt,  MediaName,        PropsGetGlobal,
    PropsSetGlobal,
};

const SnvFileAccessCheckMethods kFileAccessCheckTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                         CheckFileAccess};
