// The component context and registry as the engine's session layer uses
// them: opening the registry once per player with its cache file, the
// registration bracket, the engine's own module entries and built-in classes,
// the Annex folders to scan, and the per-session component services.
//
// This is the part of the component layer that a session needs to open and
// close in order; Annex loading, the class table and the services proper are
// built on top of it.
#pragma once

#include <cstdint>

#include "core/base/component_objects.h"
#include "core/base/engine.h"
#include "zem/packages/access_check.h"

// The engine's allocator object (zem/component/zem_objects.h).
struct EngineAllocator;
EngineAllocator *NewEngineAllocator(void);
void EngineAllocatorAddRef(EngineAllocator *a);
int32_t EngineAllocatorRelease(EngineAllocator *a); // answers the count left
void *EngineAllocatorAlloc(EngineAllocator *a, size_t bytes);
void EngineAllocatorFree(EngineAllocator *a, void *block);

struct ZemContext;
ZemContext *GetZemContext(void); // null until a registry is open

// Registry lifetime, in the order a first session opens it.
uint32_t ZemRegistryOpen(const char *cachePath, EngineAllocator *allocator, const ZemGuid *engineClass, int32_t mode);
uint32_t ZemRegistryStart(void);
uint32_t BeginAnnexRegistration(ZemContext *context);
uint32_t EndAnnexRegistration(ZemContext *context);
bool AnnexRegistrationOpen(ZemContext *context);
uint32_t RegisterEngineModuleEntries(ZemContext *context);
uint32_t ZemContextStart(ZemContext *context);
uint32_t RegisterEngineBuiltinClasses(ZemContext *context);
uint32_t RegisterFileStreamClass(ZemContext *context);
// Remembers the folder and registers each Annex file in it ("*.so").
uint32_t ZemRegistryAddFolder(ZemContext *context, const FileSpec *folder);
// How registering one Annex file went; every outcome but the first skips
// the whole file and shows the registration's alert.
enum : int32_t {
    kAnnexFileLoaded = 0,
    kAnnexFileNotModule = 1,          // not a library (empty, truncated, not ELF)
    kAnnexFileNoEntries = 2,          // a library without the module entries, or a bad class list
    kAnnexFileRegistrationFailed = 3, // its Register entry failed
    kAnnexFileDuplicate = 4,          // one of its classes is registered already
};
// The download area: its own files and those of each package folder in it.
uint32_t ZemRegistryAddDownloadArea(ZemContext *context, const FileSpec *area);
int32_t ZemRegistryAddAnnexFile(const char *path);
void ReportSkippedAnnexFile(int32_t outcome, const char *path);
int32_t SkippedAnnexFileCount(void);
const char *LastSkippedAnnexFile(void);
// The default decompressor found at the end of registration, if any.
void FindDefaultDecompressor(ZemContext *context);
void ReleaseDefaultDecompressor(ZemContext *context);
void ZemRegistryStop(ZemContext *context);
void ZemContextStop(ZemContext *context);
// The registry is the process's. Each player's first session opens it (the
// first) or joins it (a later one, which then registers only the folders
// not scanned yet); each player that did closes it once, and only the last
// close empties it: until then the classes, Annexes, decompressors and the
// file-stream class stay for the players still up.
void ZemRegistryClose(ZemContext *context);
// True while one player holds the registry: its close is the one that ends it.
bool ZemRegistryLastHolder(const ZemContext *context);

// What a registry holds, for the engine's own walks and for tests.
struct ZemClassEntry {
    ZemGuid classId;
    char name[64];
};
int32_t ZemRegistryClassCount(ZemContext *context);
const ZemClassEntry *ZemRegistryClassAt(ZemContext *context, int32_t index);
int32_t ZemRegistryFolderCount(ZemContext *context);
const FileSpec *ZemRegistryFolderAt(ZemContext *context, int32_t index);
// The Annex files the registry loaded, each by the path it was loaded from.
int32_t ZemRegistryFileCount(ZemContext *context);
const FileSpec *ZemRegistryFileAt(ZemContext *context, int32_t index);
const char *ZemRegistryCachePath(ZemContext *context);
int32_t ZemRegistryOpenCount(void); // registries opened in this process

// Per-session component services.
struct ZemServices {
    EngineSession *session;
    int32_t firstSession;
    KvlList *notifications;
    struct ZemObject *lazyHelperA; // made on first use (zem/component/service_objects.h)
    struct ZemObject *lazyHelperB;
    struct MediaTypeRegistry *mediaTypes;              // built-in types, then the Annex asset types
    struct NotificationRegistry *notificationRegistry; // zem/component/notifications.h
};
struct MediaTypeRegistry *GetMediaTypeRegistry(EngineSession *session);
// Annex files installed while the engine runs: registered inside one
// bracket, then each file's start hooks run and its scripting classes and
// asset types join the session's. SNV_E_NO_INTERFACE without a registry.
uint32_t RegisterDownloadedAnnexes(EngineSession *session, const FileSpec *files, int32_t count);
int32_t ZemServicesHolder(EngineSession *session, int32_t firstSession);
void ZemServicesRelease(EngineSession *session, int32_t lastSession);

void NetServiceClose(EngineSession *session);
int32_t ServiceNetIdle(EngineSession *session, int32_t throttle, uint32_t *error);

// Package installs left in the download folder's "new" folder.
void CompletePendingAnnexInstalls(HostPlayer *player);
// Component notifications (zem/component/notifications.h delivers them). An observer
// (a test's) also sees each one sent: its type, its class id for
// SendNotificationById (null otherwise) and its data.
void SendNotification(EngineMovie *movie, int32_t type, const void *data);
// By the notification's class id; an id of no known type counts as type 10.
void SendNotificationById(EngineMovie *movie, const ZemGuid *id, const void *data);
// Delivers the queued notifications (member changes, the tick notice).
void FlushNotifications(EngineMovie *movie);
int32_t NotificationsSent(void);
int32_t NotificationFlushes(void);
using NotificationObserver = void (*)(EngineMovie *movie, int32_t type, const ZemGuid *id, const void *data);
void SetNotificationObserver(NotificationObserver observer);
