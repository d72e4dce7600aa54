#include "zem/component/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/base/component_notices.h"
#include "core/base/host_folders.h"
#include "score/annex_sprite_events.h"
#include "zem/annex/annex_members.h"
#include "zem/component/chunk_file_stream.h"
#include "zem/component/notifications.h"
#include "zem/component/service_objects.h"
#include "zem/packages/net_service.h"
#include "zem/packages/package_install.h"
#include "zem/services/media_formats.h"
#include "zem/services/net_download.h"
#include "zem/services/player_services.h"
#include "zem/services/scripting_services.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/list.h"
#include "platform/text.h"
// [compressed] built-in decompressor classes and the default decompressor
#include "cast/member_edit.h"
#include "chunkfile/compressed.h"
#include "core/base/context.h"
#include "parlo/engine/annex_classes.h"
#include "zem/annex/media_types.h"
#include "zem/component/class_registry.h"
#include "zem/component/zem_objects.h"

#include "platform/annex_modules.h"
#include "platform/resources.h"
#include "platform/ui.h"

struct ZemContext {
    char cachePath[262];
    EngineAllocator *allocator;
    ZemGuid engineClass;
    int32_t mode;
    bool started;
    bool contextStarted;
    int32_t bracketDepth;
    KvlList *classes; // ZemClassEntry
    KvlList *folders; // FileSpec
    bool haveDefaultDecompressor;
    KvlList *files;  // FileSpec of each Annex file registered, in the order registered
    int32_t holders; // players whose first session opened or joined the registry
};

namespace {

ZemContext *g_context = nullptr;
int32_t g_skippedFiles = 0;
char g_lastSkipped[262] = "";
int32_t g_opens = 0;
int32_t g_notifications = 0;
int32_t g_notificationFlushes = 0;
NotificationObserver g_notificationObserver = nullptr;

// Classes the engine registers itself: the file-stream class for local and
// network files (class ids of the file objects a SpecStream makes).
constexpr ZemGuid kLocalFileClass = {
    {0xD3, 0x94, 0xEB, 0x1A, 0x78, 0xEC, 0x11, 0xD0, 0x90, 0x37, 0x00, 0x05, 0x9A, 0x20, 0x19, 0x5A}};
constexpr ZemGuid kNetFileClass = {
    {0x41, 0xE3, 0xBA, 0x47, 0x21, 0x2E, 0x11, 0xD0, 0xBE, 0x97, 0x00, 0xAA, 0x00, 0xB4, 0xD3, 0x4D}};

uint32_t AddClass(ZemContext *c, const ZemGuid &id, const char *name) {
    ZemClassEntry e{};
    e.classId = id;
    KvlCopyText(e.name, sizeof e.name, name);
    return KvlListAppend(c->classes, &e) ? kZemOk : kZemOutOfMemory;
}

} // namespace

ZemContext *GetZemContext(void) { return g_context; }

uint32_t ZemRegistryOpen(const char *cachePath, EngineAllocator *allocator, const ZemGuid *engineClass, int32_t mode) {
    // One registry per process: a later player joins it and keeps it, with
    // everything registered in it, until the last player closes it.
    if (g_context != nullptr) {
        ++g_context->holders;
        return kZemOk;
    }
    auto *c = static_cast<ZemContext *>(KvlNewPtrClear(sizeof(ZemContext)));
    if (c == nullptr) return kZemOutOfMemory;
    c->classes = KvlListNew(sizeof(ZemClassEntry));
    c->folders = KvlListNew(sizeof(FileSpec));
    if (c->classes == nullptr || c->folders == nullptr) {
        KvlListDispose(c->classes);
        KvlListDispose(c->folders);
        KvlDisposePtr(c);
        return kZemOutOfMemory;
    }
    KvlCopyText(c->cachePath, sizeof c->cachePath, cachePath);
    c->allocator = allocator;
    EngineAllocatorAddRef(allocator);
    if (engineClass) c->engineClass = *engineClass;
    c->mode = mode;
    c->holders = 1;
    g_context = c;
    ++g_opens;
    return kZemOk;
}

uint32_t ZemRegistryStart(void) {
    if (g_context == nullptr) return kZemBadArgument;
    g_context->started = true;
    return kZemOk;
}

uint32_t BeginAnnexRegistration(ZemContext *c) {
    if (c == nullptr) return kZemBadArgument;
    ++c->bracketDepth;
    return kZemOk;
}

uint32_t EndAnnexRegistration(ZemContext *c) {
    if (c == nullptr || c->bracketDepth == 0) return kZemBadArgument;
    --c->bracketDepth;
    return kZemOk;
}

bool AnnexRegistrationOpen(ZemContext *c) { return c != nullptr && c->bracketDepth > 0; }

uint32_t RegisterEngineModuleEntries(ZemContext *c) {
    if (c == nullptr || c->bracketDepth == 0) return kZemBadArgument;
    uint32_t r = AddClass(c, c->engineClass, "engine");
    if (r != kZemOk) return r;
    // The engine's thirteen classes come in through the same module entries an Annex has.
    AnnexModule module;
    if (AnnexModuleFromEntries("", EngineModuleRegister, FindEngineInterface, FindEngineClass, EngineModuleCanUnload,
                               EngineModuleListClasses, &module) != kAnnexOpened)
        return kZemOutOfMemory;
    r = ZemRegistryAddModule(&module);
    AnnexModuleClose(&module);
    // The engine's classes are there once per process.
    if (r != kZemOk && r != SNV_E_DUPLICATE_CLASS) return r;
    // The file-stream component is the engine's second module.
    return AddFileStreamModule();
}

uint32_t ZemContextStart(ZemContext *c) {
    if (c == nullptr) return kZemBadArgument;
    c->contextStarted = true;
    return kZemOk;
}

uint32_t RegisterFileStreamClass(ZemContext *c) {
    if (c == nullptr) return kZemBadArgument;
    uint32_t r = AddClass(c, kLocalFileClass, "file stream");
    return r != kZemOk ? r : AddClass(c, kNetFileClass, "net file stream");
}

uint32_t RegisterEngineBuiltinClasses(ZemContext *c) {
    if (c == nullptr) return kZemBadArgument;
    uint32_t r = RegisterFileStreamClass(c);
    // [compressed] the decompressor classes go into the in-library class registry.
    if (r == kZemOk) r = RegisterBuiltinDecompressors();
    if (r == kZemOk) r = RegisterMediaFormatService();
    return r;
}

uint32_t ZemRegistryAddFolder(ZemContext *c, const FileSpec *folder) {
    if (c == nullptr || !KvlFileSpecValid(folder)) return kZemBadArgument;
    // A folder scanned once (by an earlier player) has its files registered.
    for (int32_t i = 0; i < KvlListCount(c->folders); ++i)
        if (std::strcmp(static_cast<const FileSpec *>(KvlListItemAddress(c->folders, i))->path, folder->path) == 0)
            return kZemOk;
    if (!KvlListAppend(c->folders, folder)) return kZemOutOfMemory;
    char path[262];
    KvlFileSpecPath(folder, path, sizeof path, 260);
    // A folder that cannot be read adds nothing; a file that is not an
    // Annex is skipped, with its alert, and the scan goes on.
    constexpr int32_t kMaxFiles = 1024;
    auto *files = static_cast<char(*)[262]>(KvlNewPtr(sizeof(char[262]) * kMaxFiles));
    if (files == nullptr) return kZemOutOfMemory;
    int32_t n = AnnexFolderFiles(path, files, kMaxFiles);
    for (int32_t i = 0; i < n; ++i) ZemRegistryAddAnnexFile(files[i]);
    KvlDisposePtr(files);
    return kZemOk;
}

uint32_t ZemRegistryAddDownloadArea(ZemContext *c, const FileSpec *area) {
    uint32_t r = ZemRegistryAddFolder(c, area);
    if (r != kZemOk) return r;
    // Each package has its folder two levels down (area / a / b); "new"
    // holds replacements that are not in place yet.
    char path[262];
    KvlFileSpecPath(area, path, sizeof path, 260);
    std::error_code ec;
    namespace fs = std::filesystem;
    std::vector<std::string> folders;
    for (fs::directory_iterator a(path, ec), end; !ec && a != end; a.increment(ec)) {
        if (a->is_symlink() || !a->is_directory() || a->path().filename() == "new") continue;
        std::error_code eb;
        for (fs::directory_iterator b(a->path(), eb); !eb && b != end; b.increment(eb))
            if (!b->is_symlink() && b->is_directory()) folders.push_back(b->path().string());
    }
    std::sort(folders.begin(), folders.end());
    for (const std::string &folder : folders) {
        FileSpec spec{};
        if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, folder.c_str())) continue;
        r = ZemRegistryAddFolder(c, &spec);
        if (r != kZemOk) return r;
    }
    return kZemOk;
}

namespace {

// The files the registry took, so that a list of installed Annexes names
// the files it really loaded (and the folder it loaded each from).
void NoteRegisteredAnnexFile(ZemContext *c, const char *path) {
    if (c == nullptr || path == nullptr) return;
    if (c->files == nullptr && (c->files = KvlListNew(sizeof(FileSpec))) == nullptr) return;
    FileSpec spec{};
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return;
    for (int32_t i = 0; i < KvlListCount(c->files); ++i)
        if (std::strcmp(static_cast<const FileSpec *>(KvlListItemAddress(c->files, i))->path, spec.path) == 0) return;
    KvlListAppend(c->files, &spec);
}

} // namespace

int32_t ZemRegistryAddAnnexFile(const char *path) {
    AnnexModule module;
    AnnexOpenResult opened = AnnexModuleOpen(path, &module);
    int32_t outcome = kAnnexFileLoaded;
    if (opened == kAnnexNotLoadable) outcome = kAnnexFileNotModule;
    else if (opened != kAnnexOpened) outcome = kAnnexFileNoEntries;
    else {
        uint32_t r = ZemRegistryAddModule(&module);
        if (r == SNV_E_DUPLICATE_CLASS) outcome = kAnnexFileDuplicate;
        else if (r != kZemOk) outcome = kAnnexFileRegistrationFailed;
        AnnexModuleClose(&module); // closes the library only when the registry did not take it
    }
    if (outcome != kAnnexFileLoaded) ReportSkippedAnnexFile(outcome, path);
    else NoteRegisteredAnnexFile(g_context, path);
    return outcome;
}

void ReportSkippedAnnexFile(int32_t outcome, const char *path) {
    ++g_skippedFiles;
    KvlCopyText(g_lastSkipped, sizeof g_lastSkipped, path != nullptr ? path : "");
    // Every file skipped is named, so that the user knows which to remove: a
    // duplicate in the form of its message that names one, every other skip
    // in the registration's internal error, the name put where the duplicate
    // form puts it.
    char title[256], text[256], named[600];
    KvlLoadString(1402, title, sizeof title);
    if (outcome == kAnnexFileDuplicate) {
        KvlLoadString(5201, text, sizeof text);
        std::snprintf(named, sizeof named, text, g_lastSkipped);
    } else {
        KvlLoadString(5208, text, sizeof text);
        size_t n = std::strlen(text);
        if (n > 0 && text[n - 1] == '.') text[--n] = 0;
        std::snprintf(named, sizeof named, "%s (%s).", text, g_lastSkipped);
    }
    KvlAlert(title, named);
}

int32_t SkippedAnnexFileCount(void) { return g_skippedFiles; }
const char *LastSkippedAnnexFile(void) { return g_lastSkipped; }

void FindDefaultDecompressor(ZemContext *c) {
    if (c == nullptr) return;
    // [compressed] the fastest zlib class of the registry inflates every Fcdr list.
    FindDefaultCompressedDecompressor();
    c->haveDefaultDecompressor = DefaultCompressedDecompressor() != nullptr;
}

void ReleaseDefaultDecompressor(ZemContext *c) {
    if (c) c->haveDefaultDecompressor = false;
    ReleaseDefaultCompressedDecompressor(); // [compressed]
}

void ZemRegistryStop(ZemContext *c) {
    if (c) c->started = false;
}

void ZemContextStop(ZemContext *c) {
    if (c) c->contextStarted = false;
}

bool ZemRegistryLastHolder(const ZemContext *c) { return c != nullptr && c->holders <= 1; }

void ZemRegistryClose(ZemContext *c) {
    if (c == nullptr) return;
    // The players still up keep the registry and all it holds.
    if (--c->holders > 0) return;
    // [compressed] the default decompressor and the in-library classes go with the registry.
    ReleaseDefaultCompressedDecompressor();
    ZemClassRegistryClose();
    KvlListDispose(c->classes);
    KvlListDispose(c->folders);
    KvlListDispose(c->files);
    EngineAllocatorRelease(c->allocator);
    if (g_context == c) g_context = nullptr;
    KvlDisposePtr(c);
}

int32_t ZemRegistryClassCount(ZemContext *c) { return c ? KvlListCount(c->classes) : 0; }
const ZemClassEntry *ZemRegistryClassAt(ZemContext *c, int32_t i) {
    return c ? static_cast<const ZemClassEntry *>(KvlListItemAddress(c->classes, i)) : nullptr;
}
int32_t ZemRegistryFolderCount(ZemContext *c) { return c ? KvlListCount(c->folders) : 0; }
const FileSpec *ZemRegistryFolderAt(ZemContext *c, int32_t i) {
    return c ? static_cast<const FileSpec *>(KvlListItemAddress(c->folders, i)) : nullptr;
}
int32_t ZemRegistryFileCount(ZemContext *c) { return c != nullptr && c->files != nullptr ? KvlListCount(c->files) : 0; }
const FileSpec *ZemRegistryFileAt(ZemContext *c, int32_t i) {
    return i >= 0 && i < ZemRegistryFileCount(c) ? static_cast<const FileSpec *>(KvlListItemAddress(c->files, i))
                                                 : nullptr;
}
const char *ZemRegistryCachePath(ZemContext *c) { return c ? c->cachePath : ""; }
int32_t ZemRegistryOpenCount(void) { return g_opens; }

namespace {

const SnvGuid kStartHook = SNV_GUID(0xAA3E3B1E, 0x4773, 0x11CF, 0x82, 0x4E, 0x00, 0x00, 0x94, 0x03, 0xC7, 0x0F);
const SnvGuid kEndHook = SNV_GUID(0xD74E09F4, 0x4773, 0x11CF, 0x82, 0x4E, 0x00, 0x00, 0x94, 0x03, 0xC7, 0x0F);

struct HookMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*run)(void *self);
};

// For an entry of the hook's interface: its instance, its slot 3, released.
// Every entry is visited whatever one answers.
void RunHookOfEntry(ZemDictionary *entry, const ZemGuid *iid, const SnvGuid *hook, const char *path) {
    if (std::memcmp(iid, hook, sizeof *hook) != 0) return;
    if (path != nullptr && std::strcmp(ZemRegistryEntryPath(entry), path) != 0) return;
    void *instance = nullptr;
    if (ZemCreateInstanceForEntry(entry, &instance) != SNV_OK || instance == nullptr) return;
    auto *m = *static_cast<const HookMethods *const *>(instance);
    m->run(instance);
    m->release(instance);
}

struct HookWalk {
    const SnvGuid *hook;
    const char *path;
};

void RunHooks(const SnvGuid *hook, const char *path) {
    HookWalk walk = {hook, path};
    ZemRegistryEnumerate(
        [](ZemDictionary *entry, const ZemGuid *, const ZemGuid *iid, void *data) -> uint32_t {
            auto *w = static_cast<HookWalk *>(data);
            RunHookOfEntry(entry, iid, w->hook, w->path);
            return SNV_OK;
        },
        &walk);
}

} // namespace

int32_t ZemServicesHolder(EngineSession *session, int32_t firstSession) {
    if (session == nullptr) return 0;
    // The property tables live from the first session to the player's end.
    if (firstSession && RegisterPropertyTables() != SNV_OK) return 0;
    // Annex media members are handled from now on (for the process: members
    // outlive their session's component services).
    if (firstSession) {
        InstallAnnexMemberProc(true);
        InstallAnnexSpriteHooks(true);
    }
    auto *z = static_cast<ZemServices *>(KvlNewPtrClear(sizeof(ZemServices)));
    if (z == nullptr) return 0;
    z->notifications = KvlListNew(sizeof(void *));
    if (z->notifications == nullptr) {
        KvlDisposePtr(z);
        return 0;
    }
    z->session = session;
    z->firstSession = firstSession;
    session->zemServices = z;
    NotificationRegistryNew(session); // a registry that could not be made leaves notifications undelivered
    if (firstSession) RunHooks(&kStartHook, nullptr);
    // The media types, then the scripting Annexes of the registry as the
    // session's Annex classes. A bad Annex type is skipped, never fatal.
    int32_t duplicate = 0;
    BuildMediaTypeRegistry(&z->mediaTypes, &duplicate);
    SetMediaTypeTransitionQuery([](EngineSession *s, intptr_t type) -> int32_t {
        return MediaTypeIsTransition(GetMediaTypeRegistry(s), static_cast<SymbolId>(type));
    });
    SetMediaTypeCapsProc([](EngineMovie *m, int32_t symbol, int32_t *caps) {
        MediaTypeAssetCaps(ScorePlayerOfMovie(m), GetMediaTypeRegistry(m->session), symbol, caps);
    });
    ExecContext *context = nullptr;
    FindCurrentContext(nullptr, nullptr, &context, nullptr, nullptr, nullptr, nullptr);
    if (context != nullptr) EnumerateScriptingAnnexes(context);
    // A throttled net turn waits a whole interval from the session's start.
    session->lastNetIdle = KvlMilliseconds();
    session->netIdleInterval = 255;
    return 1;
}

void ZemServicesRelease(EngineSession *session, int32_t lastSession) {
    if (session == nullptr) return;
    // Downloads of Annexes still attached end while the net service is there.
    EndNetDownloadsOf(session);
    if (lastSession) {
        RunHooks(&kEndHook, nullptr);
        FreePropertyTables();
    }
    ReleaseNetService(session);
    if (session->zemServices == nullptr) return;
    ReleaseLazyHelpers(session);
    NotificationRegistryFree(session);
    FreeMediaTypeRegistry(&session->zemServices->mediaTypes);
    KvlListDispose(session->zemServices->notifications);
    KvlDisposePtr(session->zemServices);
    session->zemServices = nullptr;
}

// ---- session hooks and Annexes installed while the engine runs ----------------------------

uint32_t RegisterDownloadedAnnexes(EngineSession *session, const FileSpec *files, int32_t count) {
    ZemContext *c = GetZemContext();
    if (c == nullptr || session == nullptr) return SNV_E_NO_INTERFACE;
    if (files == nullptr || count < 0) return SNV_E_BAD_ARGUMENT;
    uint32_t r = BeginAnnexRegistration(c);
    if (r != kZemOk) return r;
    std::vector<std::string> added;
    for (int32_t i = 0; i < count; ++i) {
        char path[262];
        if (!KvlFileSpecValid(&files[i]) || KvlFileSpecPath(&files[i], path, sizeof path, 260) == 0) continue;
        if (ZemRegistryAddAnnexFile(path) == kAnnexFileLoaded) added.push_back(path);
    }
    r = EndAnnexRegistration(c);
    if (r != kZemOk) return r;
    ExecContext *context = nullptr;
    FindCurrentContext(nullptr, nullptr, &context, nullptr, nullptr, nullptr, nullptr);
    for (const std::string &path : added) {
        RunHooks(&kStartHook, path.c_str());
        if (context != nullptr) RegisterScriptingAnnexesOfFile(context, path.c_str(), -1);
        AppendAnnexAssetTypesOfFile(GetMediaTypeRegistry(session), path.c_str());
    }
    return r;
}

MediaTypeRegistry *GetMediaTypeRegistry(EngineSession *session) {
    return session != nullptr && session->zemServices != nullptr ? session->zemServices->mediaTypes : nullptr;
}

void NetServiceClose(EngineSession *session) {
    ZemNetService *service = GetNetService(session);
    if (service == nullptr) return;
    uint32_t scratch = 0;
    service->methods->close(service, &scratch);
    service->methods->release(service);
}

int32_t ServiceNetIdle(EngineSession *session, int32_t throttle, uint32_t *error) {
    if (session == nullptr) return 0;
    uint32_t now = KvlMilliseconds();
    if (throttle && now - session->lastNetIdle <= static_cast<uint32_t>(session->netIdleInterval)) return 1;
    session->lastNetIdle = now;
    ZemNetService *service = GetNetService(session);
    // Without a net service object there is nothing to wait for.
    if (service == nullptr) {
        if (error) *error = kZemNoNetService;
        return 0;
    }
    uint32_t answer = service->methods->idle(service, error);
    service->methods->release(service);
    return static_cast<int32_t>(answer & 0xFF);
}

void CompletePendingAnnexInstalls(HostPlayer *player) {
    // Files that replace Annexes that were in use wait in the download
    // area's "new" folder until the player starts or shuts down.
    // The host's errno is its own: looking for the folders does not change it.
    const int savedErrno = errno;
    FileSpec area{}, annexes{};
    char areaPath[262], annexPath[262];
    if (GetDownloadFolder(player, &area) && KvlFileSpecPath(&area, areaPath, sizeof areaPath, 260) != 0 &&
        PluginFolder(player, &annexes, 0) && KvlFileSpecPath(&annexes, annexPath, sizeof annexPath, 260) != 0)
        CompletePendingAnnexInstalls(std::string(areaPath), std::string(annexPath));
    errno = savedErrno;
}

void SendNotification(EngineMovie *movie, int32_t type, const void *data) {
    if (type < 1 || type > 20) return;
    ++g_notifications;
    if (g_notificationObserver != nullptr) g_notificationObserver(movie, type, nullptr, data);
    PostNotification(movie, type, NotificationGuidOfType(type), data);
}

namespace {

// The layers below send their notices through the hook; a notice may be sent
// before any player starts, so the hook is in place as soon as the library is.
const bool kComponentNoticeHooksInstalled = [] {
    static const ComponentNoticeHooks kHooks = {SendNotification};
    SetComponentNoticeHooks(&kHooks);
    return true;
}();

} // namespace

void SendNotificationById(EngineMovie *movie, const ZemGuid *id, const void *data) {
    if (id == nullptr) return;
    ++g_notifications;
    const SnvGuid *guid = AsSnvGuid(id);
    const int32_t type = NotificationTypeOfGuid(guid);
    if (g_notificationObserver != nullptr) g_notificationObserver(movie, type, id, data);
    PostNotification(movie, type, guid, data);
}

void FlushNotifications(EngineMovie *movie) {
    ++g_notificationFlushes;
    FlushQueuedNotifications(movie);
}

int32_t NotificationsSent(void) { return g_notifications; }
int32_t NotificationFlushes(void) { return g_notificationFlushes; }
void SetNotificationObserver(NotificationObserver observer) { g_notificationObserver = observer; }
