// The road by which a movie's missing Annexes arrive: at movie start the
// movie's required-Annex list is read from its ANXl chunk, and each entry
// marked to be fetched whose files are not installed (or only in an older
// version) has its package downloaded, checked, confirmed and installed into
// the download area; the Annex files it wrote are registered at once.
//
// Nothing here waits. A step does what it can and answers 2 while data is
// still arriving; the load calls it again. The world is reached through a
// PackageRoad (trust, download area, the host's question, what is
// installed), so that the same passes run under the engine and under tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zem/packages/package_install.h"
#include "zem/packages/package_signature.h"

#include "platform/memory.h"

struct ChunkFile;
struct EngineSession;
struct MovieRecord;
struct KvlDownload;

// The maker's locations: rows {package name, mark} and three location
// prefixes, two older forms and the current one. A location that is
// old + N + N is rewritten to current + N + N, or emptied for a row marked
// "skip".
struct PackageLocationRow {
    const char *name;
    const char *mark;
};
struct PackageLocationTable {
    const PackageLocationRow *rows;
    size_t count;
    const char *older[2];
    const char *current;
};
// This build's table: no rows (the engine's maker has no package service of
// its own), so that locations are used as they are written.
const PackageLocationTable &BuiltinPackageLocations();
void RewriteDownloadLocation(std::string *location, const PackageLocationTable &table, const char *oldPrefix,
                             const char *newPrefix);

struct PackageRoad {
    PackageTrust trust;
    bool haveRoot = false; // without a root nothing is downloaded: it could only be refused
    std::string noRoot;    // why there is none, when the host named one that cannot serve
    std::string area;      // the download area
    const PackageLocationTable *locations = nullptr;
    PackageConfirmHook confirm = nullptr; // the host's question; null: refuse what is not silent
    void *confirmContext = nullptr;
    // The version of the registered Annex file of this name: false when none
    // is registered; an empty version when its version is not known.
    InstalledAnnexVersion installed = nullptr;
    // Told the files a package put in place, to register them.
    void (*registerFiles)(void *context, const std::vector<std::string> &paths) = nullptr;
    // Told the progress text while a package arrives, and "" once it ended.
    void (*progress)(void *context, const std::string &text) = nullptr;
    // Told each line of the job's log as it is added.
    void (*notice)(void *context, const std::string &line) = nullptr;
    void *context = nullptr;
};

enum : int32_t {
    kDownloadStateReadList = 0,
    kDownloadStatePass = 1,
    kDownloadStateFinished = 4,
};
enum : int32_t {
    kErrAnnexMissing = -454, // an Annex is required that does not exist or failed to initialise
};

struct PackageInstallJob {
    KvlHandle list = nullptr; // the movie's required-Annex list; the job owns it
    int32_t counter = 0;      // which entry to fetch is being worked on, from 1
    int32_t toFetch = 0;
    int32_t entry = -1; // list index of the current entry, -1 before it is looked up
    int32_t files = 0;  // this build's files of the current entry
    KvlDownload *download = nullptr;
    std::string location;
    bool installed = false; // at least one Annex file was written and registered
    int32_t error = 0;      // a session error the pass recorded (kErrAnnexMissing)
    // What happened to each package, for the host's trace and for tests:
    // "fetch LOCATION", "refused LOCATION: why", "installed LOCATION",
    // "failed LOCATION: why".
    std::vector<std::string> log;
};

// 2 call again, 1 all done, 0 failed (job->error set).
int32_t DownloadPass(PackageInstallJob *job, const PackageRoad &road);
// Releases the job's download and list.
void ClearInstallJob(PackageInstallJob *job);

// The movie's ANXl chunk: 2 not yet arrived, 1 read (*list null when the
// movie has none, or, with onlyWhenToFetch, nothing to fetch), 0 damaged
// (*error a session error).
int32_t ReadRequiredAnnexChunk(ChunkFile *file, KvlHandle *list, int32_t *error, int32_t onlyWhenToFetch = 1);

// One step of the movie's download at its start: 2 call again, 1 finished,
// 0 failed (the session error recorded). allowDownload 0 reads the list and
// fetches nothing.
int32_t RequiredAnnexDownloadStep(EngineSession *session, MovieRecord *movie, int32_t allowDownload);
// Drops the movie's download state (on unload).
void FreeDownloadState(MovieRecord *movie);
