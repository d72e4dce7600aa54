/*
 * Builds and answers queries on a table that maps a media type's symbol to its class, dictionary
 * and file-type registration. A build empties the old table, adds the built-in names, then walks
 * the component registry, where RegisterAnnexAssetType filters each entry and passes the good ones
 * to AddMediaType and RegisterFileTypesOf. Lookups go through FindMediaType, mostly by way of
 * EntryOf, and read further properties from the entry's dictionary on demand, so they need a built
 * table. Asset creation checks the safe-player mark again before it asks for the object. Two
 * process-wide flags link builds: whether duplicates are still reported, and whether one was met.
 */
#include "zem/annex/media_types.h"

#include <cstdio>
#include <cstring>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/values/symbols.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/file_types.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"

#include "platform/memory.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/ui.h"

const SnvGuid kAnnexAssetInterface =
    SNV_GUID(0xAC401E5C, 0x0001, 0xA855, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);

namespace {

// The built-in types in their order; the display name of index i is string 5099 + i.
const char *const kBuiltinNames[kBuiltinMediaTypeCount] = {
    "bitmap", "filmLoop", "field",        "palette", "picture",  "sound", "button",
    "shape",  "movie",    "digitalVideo", "script",  "richText", "ole",   "transition",
};

// Duplicate type symbols are reported during the first build of the process only.
bool g_reportDuplicateTypes = true;
// Kept outside the registry because the enumeration's data pointer carries only the registry. A
// build seeds it from the caller's value and copies it back at the end.
int32_t g_duplicateReported = 0;

// Makes room for one more entry, doubling from 16: the fourteen built-in types leave two free
// slots, and the seventeenth entry moves the table to 32. The move makes every MediaTypeEntry
// pointer taken earlier stale, while 1-based indexes stay good. On failure the old table is
// untouched.
bool Grow(MediaTypeRegistry *r) {
    if (r->count < r->capacity) return true;
    int32_t more = r->capacity == 0 ? 16 : r->capacity * 2;
    auto *grown = static_cast<MediaTypeEntry *>(KvlNewPtrClear(sizeof(MediaTypeEntry) * static_cast<size_t>(more)));
    if (grown == nullptr) return false;
    if (r->entries != nullptr) std::memcpy(grown, r->entries, sizeof(MediaTypeEntry) * static_cast<size_t>(r->count));
    KvlDisposePtr(r->entries);
    r->entries = grown;
    r->capacity = more;
    return true;
}

// 0, -1 (already there: not added) or out of memory.
int32_t AddMediaType(MediaTypeRegistry *r, ZemDictionary *dictionary, SymbolId symbol, const ZemGuid *classId) {
    // Looked up before Grow, so a duplicate never enlarges the table. Since the built-in types go
    // in first, an Annex type that reuses one of their symbols is the one turned away.
    if (FindMediaType(r, symbol) != 0) {
        if (IsAuthorMode() && g_reportDuplicateTypes) {
            char name[64] = {0};
            if (dictionary == nullptr ||
                dictionary->methods->get(dictionary, kZemValueText, name, sizeof name, SNV_KEY_DISPLAY_NAME) != SNV_OK)
                SymbolNameToCString(symbol, name, sizeof name);
            ReportRegistrationError(2, name, nullptr);
        }
        // Set whether or not the alert was shown, so the caller of a build learns of a duplicate
        // in later builds and outside authoring too.
        g_duplicateReported = 1;
        return -1;
    }
    if (!Grow(r)) {
        if (IsAuthorMode()) ReportRegistrationError(8, nullptr, nullptr);
        return static_cast<int32_t>(SNV_E_OUT_OF_MEMORY);
    }
    MediaTypeEntry &e = r->entries[r->count++];
    e.symbol = symbol;
    std::memset(&e.classId, 0, sizeof e.classId);
    if (classId != nullptr) e.classId = *classId;
    e.dictionary = dictionary;
    // -1 marks the entry as having no file type, which FreeMediaTypeRegistry relies on; zero would
    // count as a real handle there.
    e.importHandle = -1;
    return 0;
}

// The file types the new (last) entry reads, when its dictionary names
// them: the kind name, the extensions and the four-character types are all
// needed; the receptor identifier is zero when absent.
void RegisterFileTypesOf(MediaTypeRegistry *r, ZemDictionary *dictionary, SymbolId symbol) {
    // Room past the 256 bytes read for the zero word that ends the types.
    char name[256] = {0}, extensions[256] = {0}, types[256 + 4] = {0};
    ZemGuid receptor{};
    const auto get = dictionary->methods->get;
    // Any of the three missing leaves importHandle at -1: the media type stays registered, only
    // without files it can read.
    if (get(dictionary, kZemValueText, name, 256, SNV_KEY_FILE_KIND_NAME) != SNV_OK ||
        get(dictionary, kZemValueText, extensions, 256, SNV_KEY_FILE_EXTENSIONS) != SNV_OK ||
        get(dictionary, kZemValueText, types, 256, SNV_KEY_FILE_TYPES) != SNV_OK)
        return;
    if (get(dictionary, kZemValueBytes, &receptor, sizeof receptor, SNV_KEY_RECEPTORS) != SNV_OK)
        std::memset(&receptor, 0, sizeof receptor);
    name[255] = extensions[255] = 0;
    const size_t length = strnlen(types, 256);
    // Ends the list with a zero word on a four-byte boundary. A length of 5 rounds up to 8, and a
    // full 256 stays 256, so the word takes bytes 256 to 259, the four spare ones of the array.
    std::memset(types + ((length + 3) & ~size_t{3}), 0, 4);
    r->entries[r->count - 1].importHandle = FileTypeRegister(0, name, types, extensions, &receptor, 1, symbol);
}

// Called for each registry entry and interface. A type that fails a check is skipped with SNV_OK,
// so that one bad Annex does not become the result of the whole walk; only an error in reading the
// safe mark is passed back.
uint32_t RegisterAnnexAssetType(ZemDictionary *dictionary, const ZemGuid *classId, const ZemGuid *iid, void *data) {
    auto *r = static_cast<MediaTypeRegistry *>(data);
    if (std::memcmp(iid, &kAnnexAssetInterface, sizeof kAnnexAssetInterface) != 0) return SNV_OK;
    // Comes before the other checks, so a type not marked safe is left out silently, with no alert
    // about its symbol or actor type.
    if (CurrentSessionIsSafePlayer()) {
        int32_t safe = 0;
        uint32_t got = IsSafeForLumetra(dictionary, &safe);
        if (got != SNV_OK) return got;
        if (!safe) return SNV_OK;
    }
    bool author = IsAuthorMode();
    uint32_t size = 0;
    if (dictionary->methods->size(dictionary, SNV_KEY_SYMBOL, &size) != SNV_OK) {
        if (author) ReportRegistrationError(4, nullptr, nullptr);
        return SNV_OK;
    }
    char text[32] = {0};
    uint32_t got = dictionary->methods->get(dictionary, kZemValueText, text, sizeof text, SNV_KEY_SYMBOL);
    // The stored size counts the terminating zero: 2 to 31 characters.
    SymbolId symbol = -1;
    // A size of 32 means 31 characters and the zero, which just fills the buffer; 33 is refused.
    // AttachAsset in annex_members.cpp also refuses names over 31 bytes, so the two limits belong
    // together.
    if (got == SNV_OK && size >= 3 && size <= 32) symbol = InternName(text, strnlen(text, sizeof text - 1));
    if (symbol <= 0) {
        if (author) ReportRegistrationError(5, text, nullptr);
        return SNV_OK;
    }
    int32_t actorType = 0;
    got = dictionary->methods->get(dictionary, kZemValueInteger, &actorType, sizeof actorType, SNV_KEY_ACTOR_TYPE);
    // Value 2 is what MediaTypeIsTransition looks for later. Code 6 reports a value that could not
    // be read, code 7 one that is neither 1 nor 2.
    if (got != SNV_OK || (actorType != 1 && actorType != 2)) {
        if (author) ReportRegistrationError(got != SNV_OK ? 6 : 7, text, nullptr);
        return SNV_OK;
    }
    // Must succeed before the file types are registered: RegisterFileTypesOf writes its handle
    // into the last entry, which after a refused add would belong to another type.
    if (AddMediaType(r, dictionary, symbol, classId) != 0) return SNV_OK;
    RegisterFileTypesOf(r, dictionary, symbol);
    return SNV_OK;
}

// Null for an unknown symbol or a null registry. The pointer goes into the table itself, so it
// must not be kept across an append.
const MediaTypeEntry *EntryOf(const MediaTypeRegistry *r, SymbolId symbol) {
    int32_t i = FindMediaType(r, symbol);
    return i > 0 ? &r->entries[i - 1] : nullptr;
}

// An Annex type's "assetCaps": four raw bytes, or the 32-bit integer this
// system's Annexes store them as; 0 when the entry has none.
int32_t AssetCapsOf(const MediaTypeEntry *e) {
    // The entry must have a dictionary; callers turn built-in types away first. Both reads fill
    // the same four bytes, and the value is cleared again if neither succeeds.
    int32_t value = 0;
    const auto get = e->dictionary->methods->get;
    if (get(e->dictionary, kZemValueBytes, &value, sizeof value, SNV_KEY_ASSET_CAPS) != SNV_OK &&
        get(e->dictionary, kZemValueInteger, &value, sizeof value, SNV_KEY_ASSET_CAPS) != SNV_OK)
        value = 0;
    return value;
}

} // namespace

bool IsAuthorMode(void) {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    if (session == nullptr) return false;
    auto *player = reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    using HostKindProc = void (*)(char *, int32_t);
    // The host is asked on each call and nothing is cached, so the answer follows whichever
    // session is current.
    auto kind = HostProc<HostKindProc>(player, HR_HOST_KIND);
    if (kind == nullptr) return false;
    // The host names its kind; only an authoring host says exactly "Author".
    char name[101] = {0};
    // The host is told 100 while the buffer holds 101, and the last byte is then set to zero, so
    // the comparison always meets an end.
    kind(name, 100);
    name[100] = 0;
    return std::strcmp(name, "Author") == 0;
}

bool CurrentSessionIsSafePlayer(void) {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    return session != nullptr && session->word[PS_SAFE_PLAYER] != 0;
}

uint32_t IsSafeForLumetra(ZemDictionary *dictionary, int32_t *flag) {
    uint8_t safe = 0;
    // The flag is 0 on any failure. A missing key becomes SNV_OK, while other read errors are
    // returned, so callers can tell an unmarked entry from an unreadable one.
    uint32_t got = dictionary->methods->get(dictionary, kZemValueBoolean, &safe, 1, SNV_KEY_SAFE);
    *flag = got == SNV_OK && safe != 0 ? 1 : 0;
    return got == SNV_E_KEY_MISSING ? SNV_OK : got;
}

int32_t BuildMediaTypeRegistry(MediaTypeRegistry **registry, int32_t *duplicateReported) {
    if (registry == nullptr) return static_cast<int32_t>(SNV_E_BAD_ARGUMENT);
    g_duplicateReported = duplicateReported != nullptr ? *duplicateReported : 0;
    // Frees first, which also takes back the old file-type registrations before the same types
    // register again. If the allocation below fails, the caller is left with a null registry.
    FreeMediaTypeRegistry(registry);
    auto *r = static_cast<MediaTypeRegistry *>(KvlNewPtrClear(sizeof(MediaTypeRegistry)));
    if (r == nullptr) return 0;
    *registry = r;
    // The built-in types must come first: they take indexes 1 to 14, and AttachAsset in
    // annex_members.cpp treats an index up to kBuiltinMediaTypeCount as not an Annex type.
    for (int32_t i = 1; i <= kBuiltinMediaTypeCount; ++i) {
        SymbolId symbol = 0;
        BuiltinMediaTypeSymbol(i, &symbol);
        AddMediaType(r, nullptr, symbol, nullptr);
    }
    int32_t result = static_cast<int32_t>(ZemRegistryEnumerate(RegisterAnnexAssetType, r));
    if (duplicateReported != nullptr) *duplicateReported = g_duplicateReported;
    // Cleared only after the walk, so that duplicates met during this first build are still
    // reported.
    g_reportDuplicateTypes = false;
    return result;
}

bool MediaTypeFirstBuildPending(void) { return g_reportDuplicateTypes; }

namespace {
// What the enumeration callback needs, passed through its data pointer because a lambda used as a
// plain function pointer cannot capture.
struct FileTypes {
    MediaTypeRegistry *registry;
    const char *path;
};
} // namespace

int32_t AppendAnnexAssetTypesOfFile(MediaTypeRegistry *registry, const char *path) {
    if (registry == nullptr || path == nullptr) return static_cast<int32_t>(SNV_E_BAD_ARGUMENT);
    FileTypes walk = {registry, path};
    return static_cast<int32_t>(ZemRegistryEnumerate(
        [](ZemDictionary *entry, const ZemGuid *classId, const ZemGuid *iid, void *data) -> uint32_t {
            auto *w = static_cast<FileTypes *>(data);
            // An exact, case-sensitive comparison: the path must be spelled as the registry gives
            // it. Types of the file that are already in the table count as duplicates and are not
            // added twice.
            if (std::strcmp(ZemRegistryEntryPath(entry), w->path) != 0) return SNV_OK;
            return RegisterAnnexAssetType(entry, classId, iid, w->registry);
        },
        &walk));
}

void FreeMediaTypeRegistry(MediaTypeRegistry **registry) {
    if (registry == nullptr || *registry == nullptr) return;
    // Handles are given back while the entries still exist. The dictionaries are left alone, as
    // the table does not own them.
    for (int32_t i = 0; i < (*registry)->count; ++i)
        if ((*registry)->entries[i].importHandle >= 0) FileTypeUnregister((*registry)->entries[i].importHandle);
    KvlDisposePtr((*registry)->entries);
    KvlDisposePtr(*registry);
    *registry = nullptr;
}

// A linear search whose answer is one more than the array position, which frees 0 to mean not
// found.
int32_t FindMediaType(const MediaTypeRegistry *r, SymbolId symbol) {
    if (r == nullptr) return 0;
    for (int32_t i = 0; i < r->count; ++i)
        if (r->entries[i].symbol == symbol) return i + 1;
    return 0;
}

int32_t MediaTypeCount(const MediaTypeRegistry *r) { return r != nullptr ? r->count : 0; }

int32_t MediaTypeFileTypeHandle(const MediaTypeRegistry *r, SymbolId symbol) {
    const MediaTypeEntry *e = EntryOf(r, symbol);
    return e != nullptr ? e->importHandle : -1;
}

SnvResult MediaTypeSymbolAt(const MediaTypeRegistry *r, int32_t index, SymbolId *symbol) {
    if (r == nullptr || symbol == nullptr || index < 1 || index > r->count) return SNV_E_RANGE;
    *symbol = r->entries[index - 1].symbol;
    return SNV_OK;
}

int32_t MediaTypeIsTransition(const MediaTypeRegistry *r, SymbolId symbol) {
    const MediaTypeEntry *e = EntryOf(r, symbol);
    // The built-in "transition" type has no dictionary and so answers 0 here; only Annex types can
    // answer 1.
    if (e == nullptr || e->dictionary == nullptr) return 0;
    int32_t actorType = 0;
    if (e->dictionary->methods->get(e->dictionary, kZemValueInteger, &actorType, sizeof actorType,
                                    SNV_KEY_ACTOR_TYPE) != SNV_OK)
        return 0;
    return actorType == 2 ? 1 : 0;
}

SnvResult MediaTypeDisplayName(const MediaTypeRegistry *r, SymbolId symbol, char *buffer, uint32_t size) {
    const MediaTypeEntry *e = EntryOf(r, symbol);
    if (e == nullptr) return SNV_E_NOT_OFFERED;
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    if (e->dictionary != nullptr) {
        // Read into a buffer of the dictionary's own bound, then cut to the caller's.
        char name[256] = {0};
        SnvResult got =
            e->dictionary->methods->get(e->dictionary, kZemValueText, name, sizeof name, SNV_KEY_DISPLAY_NAME);
        if (got != SNV_OK)
            got = e->dictionary->methods->get(e->dictionary, kZemValueText, name, sizeof name, SNV_KEY_SYMBOL);
        // When both names fail to read, the caller still gets an empty, terminated text along with
        // the error code.
        KvlCopyText(buffer, size, got == SNV_OK ? name : "");
        return got;
    }
    int32_t index = 0;
    BuiltinMediaTypeIndex(symbol, &index);
    // The index is 1 to 14 here, as entries without a dictionary come from the built-in list:
    // "bitmap" reads string 5100 and "transition" 5113.
    const char *text = KvlStringResource(static_cast<uint32_t>(5099 + index));
    KvlCopyText(buffer, size, text != nullptr ? text : "");
    return text != nullptr ? SNV_OK : SNV_E_REFUSED;
}

SnvResult GetMediaTypeClassId(const MediaTypeRegistry *r, SymbolId symbol, void *buffer, uint32_t size) {
    const MediaTypeEntry *e = EntryOf(r, symbol);
    if (e == nullptr) return SNV_E_NOT_OFFERED;
    if (buffer == nullptr || size < 16) return SNV_E_BAD_ARGUMENT;
    // A built-in type succeeds too, and gives sixteen zero bytes.
    std::memcpy(buffer, &e->classId, 16);
    return SNV_OK;
}

namespace {
MediaTypeCapsProc g_capsProc = nullptr;
} // namespace

void SetMediaTypeCapsProc(MediaTypeCapsProc proc) { g_capsProc = proc; }
MediaTypeCapsProc GetMediaTypeCapsProc(void) { return g_capsProc; }

SnvResult MediaTypeAssetCaps(ScorePlayer *movie, const MediaTypeRegistry *r, SymbolId symbol, int32_t *caps) {
    AnnexMovieGuard guard(movie);
    const MediaTypeEntry *e = EntryOf(r, symbol);
    if (e == nullptr || e->dictionary == nullptr || caps == nullptr) return SNV_E_NOT_OFFERED;
    *caps = AssetCapsOf(e);
    return SNV_E_NOT_OFFERED;
}

namespace {
// Whether an asset of the entry's type may be made in the session: a safe
// player's session takes only types marked safe.
SnvResult MayCreateAsset(const MediaTypeEntry *e, PlaybackSession *session) {
    if (e == nullptr || e->dictionary == nullptr) return SNV_E_NOT_OFFERED;
    // The given session decides; the current one is asked only when none is given, as for a null
    // movie in CreateAnnexAsset.
    const bool safe = session != nullptr ? session->word[PS_SAFE_PLAYER] != 0 : CurrentSessionIsSafePlayer();
    if (safe) {
        int32_t marked = 0;
        // A mark that cannot be read refuses the asset just as a missing one does.
        if (IsSafeForLumetra(e->dictionary, &marked) != SNV_OK || !marked) return SNV_E_NOT_IN_WEB_PLAYER;
    }
    return SNV_OK;
}
} // namespace

bool AnnexMediaTypeSupplied(const MediaTypeRegistry *r, SymbolId symbol, PlaybackSession *session) {
    return MayCreateAsset(EntryOf(r, symbol), session) == SNV_OK;
}

SnvResult CreateAnnexAsset(ScorePlayer *movie, const MediaTypeRegistry *r, SymbolId symbol, void **asset,
                           int32_t *caps) {
    if (asset == nullptr || caps == nullptr) return SNV_E_BAD_ARGUMENT;
    *asset = nullptr;
    const MediaTypeEntry *e = EntryOf(r, symbol);
    const SnvResult allowed = MayCreateAsset(e, movie != nullptr ? SessionOfScorePlayer(movie) : nullptr);
    if (allowed != SNV_OK) return allowed;
    const SnvResult made = NewAnnexAsset(movie, reinterpret_cast<const SnvGuid *>(&e->classId), asset);
    // The caps are written only once an asset exists; on any other path the caller's value stays
    // as it was, while *asset is already null.
    if (made == SNV_OK && *asset != nullptr) *caps = AssetCapsOf(e);
    return made;
}

SnvResult BuiltinMediaTypeSymbol(int32_t index, SymbolId *symbol) {
    if (symbol == nullptr || index < 1 || index > kBuiltinMediaTypeCount) return SNV_E_RANGE;
    *symbol = InternCName(kBuiltinNames[index - 1]);
    return SNV_OK;
}

// Passing a null index just asks whether the symbol is built in. Otherwise *index is 0 when it is
// not.
SnvResult BuiltinMediaTypeIndex(SymbolId symbol, int32_t *index) {
    if (index != nullptr) *index = 0;
    for (int32_t i = 1; i <= kBuiltinMediaTypeCount; ++i)
        if (InternCName(kBuiltinNames[i - 1]) == symbol) {
            if (index != nullptr) *index = i;
            return SNV_OK;
        }
    return SNV_E_NOT_OFFERED;
}

// Does not check the host itself: callers in this file ask IsAuthorMode first. Code 1 picks string
// 5200 and code 8 string 5207.
void ReportRegistrationError(int32_t code, const char *name1, const char *name2) {
    char title[256], format[256], text[600];
    KvlLoadString(1402, title, sizeof title);
    KvlLoadString(static_cast<uint32_t>(5199 + code), format, sizeof format);
    // The string of a code must not take more names than its callers pass. A second name without a
    // first is ignored.
    if (name1 != nullptr && name2 != nullptr) std::snprintf(text, sizeof text, format, name1, name2);
    else if (name1 != nullptr) std::snprintf(text, sizeof text, format, name1);
    else KvlCopyText(text, sizeof text, format);
    // The alert is shown over the arrow whatever the engine was showing
    // (a busy cursor while a session opens), and that comes back after it.
    const int32_t previous = KvlGetCursor();
    KvlSetCursor(kKvlCursorArrow);
    KvlAlert(title, text);
    KvlSetCursor(previous);
}
