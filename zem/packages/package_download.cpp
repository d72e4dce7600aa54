/*
 * Takes a movie from its required-Annex list to installed files. RequiredAnnexDownloadStep is
 * driven by movie->downloadState: it obtains the list, files a PackageInstallJob under the movie
 * in Jobs(), then runs DownloadPass with a PackageRoad whose callbacks MakeRoad points at the host
 * and the registry. The job holds the place reached, so a call that answered 2 is simply repeated.
 * A finished transfer goes through Settle, which checks, asks, installs and registers. Jobs are
 * found by the record's address, so FreeDownloadState has to run before a movie record goes away.
 */
#include "zem/packages/package_download.h"

#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <strings.h>
#include <unistd.h>

#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/base/host_folders.h"
#include "core/base/net_waits.h"
#include "core/base/session_errors.h"
#include "zem/component/class_registry.h"
#include "zem/component/registry.h"
#include "zem/component/service_objects.h"
#include "zem/packages/anxl_chunk.h"
#include "zem/packages/package_trust.h"
#include "zem/packages/required_annexes.h"
#include "zem/services/required_annex_services.h"

#include "platform/annex_modules.h"
#include "platform/download.h"
#include "platform/filespec.h"
#include "platform/ui.h"
#include "snvapi_packages.h"

// ---- locations -------------------------------------------------------------------------

const PackageLocationTable &BuiltinPackageLocations() {
    // With a count of 0 the rewriting loop has no turns, so the null rows pointer is not followed
    // and the empty prefixes are not compared with anything.
    static const PackageLocationTable table{nullptr, 0, {"", ""}, ""};
    return table;
}

// Compares the whole location with oldPrefix + name + name, row by row. With oldPrefix "a/" and a
// row named "Box", "a/BoxBox" becomes newPrefix + "BoxBox", while "a/Box" and "a/BoxBox/x" stay as
// they are. A null argument leaves the location alone.
void RewriteDownloadLocation(std::string *location, const PackageLocationTable &table, const char *oldPrefix,
                             const char *newPrefix) {
    if (location == nullptr || oldPrefix == nullptr || newPrefix == nullptr) return;
    const size_t oldLength = std::strlen(oldPrefix), newLength = std::strlen(newPrefix);
    for (size_t i = 0; i < table.count; ++i) {
        const std::string name = table.rows[i].name != nullptr ? table.rows[i].name : "";
        // Both forms are held to 399 characters, which is what DownloadPass's 400-byte buffer can
        // carry with its end mark. A row whose old form would be longer cannot match and is passed
        // over.
        if (oldLength + 2 * name.size() >= 400) continue;
        if (*location != oldPrefix + name + name) continue;
        const char *mark = table.rows[i].mark;
        // An emptied location makes DownloadPass skip the package. When the new form would reach
        // 400 characters the location keeps its old text, and the search still ends at this row.
        if (mark != nullptr && strcasecmp(mark, "skip") == 0) location->clear();
        else if (newLength + 2 * name.size() < 400) *location = newPrefix + name + name;
        return; // the first matching row ends the search
    }
}

// ---- the passes -------------------------------------------------------------------------

namespace {

// The line goes into the job's log first, so the log is the same whether or not the road has a
// notice callback.
void Note(PackageInstallJob *job, const PackageRoad &road, const std::string &line) {
    job->log.push_back(line);
    if (road.notice != nullptr) road.notice(road.context, line);
}

void Release(PackageInstallJob *job) {
    KvlDownloadClose(job->download);
    // A job can be released more than once: after its transfer, at the end of the step and again
    // when it is freed. Clearing the pointer keeps a later call from closing the same download
    // twice.
    job->download = nullptr;
}

// Whether the entry's files are all registered in the version it asks for.
// A registered file whose version is not known counts as satisfying it.
bool PackageNeeded(const PackageInstallJob &job, const PackageRoad &road) {
    // Answers true at the first file that is not registered or is older than the entry asks for,
    // without looking at the rest. Files are numbered from 1; one whose name cannot be read is
    // passed over and does not cause a download.
    for (int32_t n = 1; n <= job.files; ++n) {
        char name[400], version[400];
        if (GetFileItem(job.list, job.entry, n, kAnxlOwnPlatform, 1, name, sizeof name) != 0) continue;
        std::string installed;
        if (road.installed == nullptr || !road.installed(road.context, name, &installed)) return true;
        if (GetFileItem(job.list, job.entry, n, kAnxlOwnPlatform, 2, version, sizeof version) != 0 || version[0] == 0)
            continue;
        // With 2.1 asked for, a registered 2.0 gives true, while 2.1 or 3.0 lets the loop go on.
        // Under the engine RegisteredAnnex leaves the version empty, so there it is enough that
        // the file is registered.
        if (!installed.empty() && !VersionNotNewer(version, installed.c_str())) return true;
    }
    return false;
}

// The package has arrived whole: check it, ask, install.
void Settle(PackageInstallJob *job, const PackageRoad &road) {
    KvlStream *stream = KvlDownloadStream(job->download);
    PackageCheck check;
    // The outcome is left in check instead of being tested here: PackageInstallAllowed judges it
    // together with the host's answer from road.confirm, so a failed check and a host's refusal
    // both end in the same "refused" line.
    OpenPackage(stream, road.trust, &check);
    if (PackageInstallAllowed(check, road.confirm, road.confirmContext) == 0) {
        Note(job, road,
             "refused " + job->location + ": " + (check.reason.empty() ? "refused by the host" : check.reason));
        return;
    }
    PackageInstallResult result;
    // The area is made only for a package that is to be installed.
    std::error_code ignored;
    std::filesystem::create_directories(road.area, ignored);
    if (InstallPackageFiles(stream, check, road.area, road.installed, road.context, &result) != 0) {
        Note(job, road, "failed " + job->location + ": the files could not be written");
        return;
    }
    Note(job, road, "installed " + job->location);
    // Files put aside as pending are not in written. A package that left just pending or skipped
    // files therefore registers nothing and does not set job->installed, so it does not cause the
    // name service call at the end of the step.
    if (!result.written.empty()) {
        if (road.registerFiles != nullptr) road.registerFiles(road.context, result.written);
        job->installed = true;
    }
}

} // namespace

// Leaves the job object itself alive; FreeDownloadState deletes it and takes it out of Jobs().
// After this call the job must not go through DownloadPass again, because its list has been given
// up.
void ClearInstallJob(PackageInstallJob *job) {
    if (job == nullptr) return;
    Release(job);
    FreeRequiredAnnexList(&job->list);
}

// Each round of the loop either moves on to the next entry or returns. Whatever goes wrong with
// one package is noted in the log and the loop carries on, so a failed package does not hold back
// the ones after it.
int32_t DownloadPass(PackageInstallJob *job, const PackageRoad &road) {
    if (job == nullptr) return 0;
    for (;;) {
        // The counter starts at 0, and that first round does nothing but step to 1. With toFetch 2
        // the rounds are 0, 1 and 2, and the pass ends when the counter reaches 3.
        if (job->counter > job->toFetch) return 1;
        bool advance = job->counter == 0;
        // An entry of -1 means it has not been looked up for this counter yet. When a pass resumes
        // after answering 2, entry, files and download are still set, so the three blocks below
        // are skipped and it goes straight to the poll.
        if (!advance && job->entry < 0) {
            job->files = 0;
            job->entry = IndexOfNthToFetch(job->list, job->counter);
            advance = job->entry < 0;
        }
        // An entry with no files for this platform has nothing to install here and is skipped
        // before its location is even read.
        if (!advance && job->files < 1) {
            job->files = FileCountForPlatform(job->list, job->entry, kAnxlOwnPlatform);
            advance = job->files < 1;
        }
        if (!advance && job->download == nullptr) {
            if (!PackageNeeded(*job, road)) {
                advance = true;
            } else {
                char location[400];
                std::string where =
                    GetEntryText(job->list, job->entry, kAnxlTagLocation, location, sizeof location) == 0 ? location
                                                                                                          : "";
                const PackageLocationTable &table =
                    road.locations != nullptr ? *road.locations : BuiltinPackageLocations();
                // The older forms are tried in turn. The second is not tried once a "skip" row has
                // emptied the location, and an entry without a readable location ends up empty as
                // well, so both cases are passed over below.
                RewriteDownloadLocation(&where, table, table.older[0], table.current);
                if (!where.empty()) RewriteDownloadLocation(&where, table, table.older[1], table.current);
                if (where.empty()) {
                    advance = true;
                } else if (!road.haveRoot) {
                    // Nothing could pass the check: the package is not fetched at all.
                    Note(job, road,
                         "refused " + where + ": " + (road.noRoot.empty() ? "no trusted root" : road.noRoot));
                    advance = true;
                } else {
                    job->location = PackageLocationForPlatform(where);
                    std::string why;
                    job->download = KvlDownloadStart(job->location.c_str(), &why);
                    Note(job, road, "fetch " + job->location);
                    // A refused start leaves download null. Advancing here keeps the poll below
                    // from being reached without a download.
                    if (job->download == nullptr) {
                        Note(job, road, "failed " + job->location + ": " + why);
                        advance = true;
                    }
                }
            }
        }
        if (!advance) {
            int32_t state = KvlDownloadPoll(job->download);
            if (road.progress != nullptr)
                road.progress(road.context, state == kDownloadRunning ? "Downloading Annex Package File " +
                                                                            KvlDownloadProgressText(job->download)
                                                                      : std::string());
            // Nothing in the job is reset on this way out: counter, entry and download stay, which
            // is what lets the next call take up the same transfer.
            if (state == kDownloadRunning) return 2;
            if (state == kDownloadDone) Settle(job, road);
            else Note(job, road, "failed " + job->location + ": " + KvlDownloadWhy(job->download));
            // Settle reads the package from the download's own stream, so the download can be
            // closed only after it has returned.
            Release(job);
        }
        // Setting entry back to -1 makes the next round look up its own entry; the file count is
        // then cleared and counted afresh along with it.
        ++job->counter;
        job->entry = -1;
    }
}

// ---- the movie's list -------------------------------------------------------------------

namespace {
// The four letters packed with the first in the highest byte: 0x41, 0x4E, 0x58, 0x6C give
// 0x414E586C.
constexpr uint32_t kTagANXl = (uint32_t('A') << 24) | (uint32_t('N') << 16) | (uint32_t('X') << 8) | uint32_t('l');
}

// The list is null on each return except a successful parse that produced one, so a caller has to
// test it even after the answer 1. The error is set when the chunk cannot be read or parsed.
int32_t ReadRequiredAnnexChunk(ChunkFile *file, KvlHandle *list, int32_t *error, int32_t onlyWhenToFetch) {
    *list = nullptr;
    *error = 0;
    int32_t index = FindChunkByTag(file, kTagANXl, kMovieOwnerId);
    if (index < 0) return 1;
    // Asked before reading, so that a chunk still on its way gives 2, to be tried again, and not
    // the read error below.
    if (!ChunkAvailable(file, index)) return 2;
    KvlHandle bytes = ReadChunkByTag(file, kTagANXl, kMovieOwnerId);
    if (bytes == nullptr) {
        *error = kAnxlErrRead;
        return 0;
    }
    const uint32_t size = static_cast<uint32_t>(KvlGetHandleSize(bytes));
    // An empty chunk counts as a movie without a list, not as damage.
    if (size == 0) {
        KvlDisposeHandle(bytes);
        return 1;
    }
    KvlStream *stream = KvlStreamOnBuffer(KvlHandleData(bytes), size);
    int32_t ok = ParseRequiredAnnexChunk(stream, onlyWhenToFetch, size, list, error);
    // The stream was opened on the handle's data, so it is closed before the handle is disposed
    // of.
    if (stream != nullptr) KvlStreamClose(stream);
    KvlDisposeHandle(bytes);
    return ok != 0 ? 1 : 0;
}

// ---- under the engine ----------------------------------------------------------------------

namespace {

bool gConfirming = false; // the host's question is open: a second one is refused

// The job of each movie whose packages are being fetched (one thread).
std::map<const MovieRecord *, PackageInstallJob *> &Jobs() {
    // Made with new and not deleted, so the map is still usable by code that runs while static
    // objects are being destroyed at exit.
    static auto *jobs = new std::map<const MovieRecord *, PackageInstallJob *>();
    return *jobs;
}

PackageInstallJob *JobOf(const MovieRecord *movie) {
    auto found = Jobs().find(movie);
    return found != Jobs().end() ? found->second : nullptr;
}

// The context behind the road's callbacks, confirm included. It lives on the stack of one
// RequiredAnnexDownloadStep call and is built again for the next, so nothing may keep a pointer to
// it between steps.
struct EngineRoad {
    EngineSession *session;
    HostPlayer *player;
};

// The registered Annex file of this name. Files of this platform carry no
// version resource, so a registered file's version is not known ("").
bool RegisteredAnnex(void *, const std::string &name, std::string *version) {
    version->clear();
    for (int32_t i = 0; i < ZemRegistryModuleCount(); ++i) {
        const AnnexModule *m = ZemRegistryModuleAt(i);
        if (m == nullptr) continue;
        // The part after the last slash is compared, case included: a module at /x/y/Foo answers
        // to "Foo" but not to "foo" or "y/Foo".
        const char *slash = std::strrchr(m->path, '/');
        if (name == (slash != nullptr ? slash + 1 : m->path)) return true;
    }
    return false;
}

void RegisterInstalled(void *context, const std::vector<std::string> &paths) {
    auto *road = static_cast<EngineRoad *>(context);
    std::vector<FileSpec> specs;
    for (const std::string &p : paths) {
        FileSpec spec{};
        // A path that cannot be made into a file spec is left out, and the others are still
        // registered.
        if (KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, p.c_str())) specs.push_back(spec);
    }
    if (!specs.empty()) RegisterDownloadedAnnexes(road->session, specs.data(), static_cast<int32_t>(specs.size()));
}

// The host's question: the package's description, the signer's fields and
// why the package does not install without asking.
int32_t AskHost(void *context, const PackageCheck &check) {
    auto *road = static_cast<EngineRoad *>(context);
    auto hook = HostProc<HostPackageTrustProc>(road->player, HR_PACKAGE_TRUST);
    // With no hook there is nobody to ask, and the answer is no. The same goes for a question that
    // comes up while the host is still answering one.
    if (hook == nullptr || gConfirming) return 0;
    std::string texts[9];
    // The package's own fields go in first and the signer's are laid over places 1, 3, 5 and 6,
    // with the reason in 8. Of eight package fields, 0, 2, 4 and 7 therefore reach the host.
    for (size_t i = 0; i < check.info.size() && i < 8; ++i) texts[i] = check.info[i];
    texts[1] = check.signerName;
    texts[3] = check.signerUnit;
    texts[5] = check.issuerUnit;
    texts[6] = check.expires;
    texts[8] = check.reason;
    SnvPackageQuestion q{};
    // The question borrows these pointers from the local strings, so they are good only while the
    // hook runs.
    for (int i = 0; i < 9; ++i) q.text[i] = texts[i].c_str();
    q.packageError = check.result;
    q.signerError = static_cast<int32_t>(check.verdict);
    PlaybackSession *ps = road->session != nullptr ? road->session->session : nullptr;
    gConfirming = true;
    int32_t answer = hook(ps != nullptr ? ps->word[PS_HOST_VALUE] : 0, &q);
    gConfirming = false;
    return answer != 0 ? 1 : 0;
}

void TellHost(EngineRoad *road, const std::string &line) {
    auto hook = HostProc<HostPackageNoticeProc>(road->player, HR_PACKAGE_NOTICE);
    PlaybackSession *ps = road->session != nullptr ? road->session->session : nullptr;
    if (hook != nullptr) hook(ps != nullptr ? ps->word[PS_HOST_VALUE] : 0, line.c_str());
}

// False means there is no player or no usable download folder; the step then finishes without
// fetching. A missing root is not such a failure: the road is still made, and DownloadPass writes
// a refusal for each package it would have fetched.
bool MakeRoad(EngineSession *session, EngineRoad *engine, PackageRoad *road) {
    engine->session = session;
    engine->player = SessionPlayer(session != nullptr ? session->session : nullptr);
    const char *hostRoot = HostProc<const char *>(engine->player, HR_PACKAGE_TRUST_ROOT);
    std::string notice;
    road->haveRoot = PackageTrustFor(hostRoot, &road->trust, &notice);
    // Kept just for a root the host actually named. Otherwise noRoot stays empty and DownloadPass
    // gives "no trusted root" as the reason.
    if (!road->haveRoot && hostRoot != nullptr && hostRoot[0] != 0) road->noRoot = notice;
    // Certificates are judged by the real time, never by a player's simulated clock.
    road->trust.checkTime = static_cast<uint32_t>(std::time(nullptr));
    if (!notice.empty()) {
        KvlAlert("Annex packages", notice.c_str());
        TellHost(engine, notice);
    }
    FileSpec area{};
    char path[262];
    if (engine->player == nullptr || !GetDownloadFolder(engine->player, &area) ||
        KvlFileSpecPath(&area, path, sizeof path, 260) == 0)
        return false;
    road->area = path;
    road->confirm = AskHost;
    road->confirmContext = engine;
    road->installed = RegisteredAnnex;
    road->registerFiles = RegisterInstalled;
    road->notice = [](void *context, const std::string &line) { TellHost(static_cast<EngineRoad *>(context), line); };
    road->context = engine;
    return true;
}

} // namespace

// Reading the list and the first pass can happen in one call, since the first block falls through
// to the second. A finished movie returns 1 at once. A failure returns 0 a single time: the state
// is already finished, so the next call answers 1.
int32_t RequiredAnnexDownloadStep(EngineSession *session, MovieRecord *movie, int32_t allowDownload) {
    if (movie == nullptr) return 0;
    if (movie->downloadState == kDownloadStateReadList) {
        KvlHandle list = nullptr;
        int32_t error = 0;
        // A list an Annex gave the movie stands for the one its file holds.
        KvlHandle given = nullptr;
        // A given list that is null counts as read and empty, so the file's own chunk is not
        // consulted. A given list is copied because the job frees the list it holds.
        int32_t r = 1;
        if (MovieRequiredAnnexListGiven(movie, &given)) {
            if (given != nullptr && CopyRequiredAnnexList(given, &list, nullptr) != kAnxlOk) {
                r = 0;
                error = kAnxlErrMemory;
            }
        } else {
            r = ReadRequiredAnnexChunk(movie->fileRef.file, &list, &error);
        }
        // The state is still kDownloadStateReadList here, so the next call starts over and looks
        // for the chunk again.
        if (r == 2) return 2;
        if (r == 0) {
            SetSessionError(session, error);
            movie->downloadState = kDownloadStateFinished;
            return 0;
        }
        int32_t n = list != nullptr ? CountAnnexesToFetch(list) : 0;
        if (n > 0) {
            auto *job = new (std::nothrow) PackageInstallJob;
            if (job == nullptr) {
                FreeRequiredAnnexList(&list);
                SetSessionError(session, kAnxlErrMemory);
                movie->downloadState = kDownloadStateFinished;
                return 0;
            }
            job->list = list;
            job->toFetch = n;
            // The order matters: FreeDownloadState deletes the job filed under this movie and sets
            // the state back to reading the list. It has to come before the new job is filed and
            // before the state moves on to the pass.
            FreeDownloadState(movie);
            Jobs()[movie] = job;
            movie->downloadState = kDownloadStatePass;
        } else {
            FreeRequiredAnnexList(&list);
            movie->downloadState = kDownloadStateFinished;
        }
    }
    if (movie->downloadState == kDownloadStatePass) {
        PackageInstallJob *job = JobOf(movie);
        int32_t r = 1;
        // Without allowDownload r stays 1, so the step finishes with the list read and nothing
        // fetched.
        if (allowDownload && job != nullptr) {
            EngineRoad engine{};
            PackageRoad road;
            r = MakeRoad(session, &engine, &road) ? DownloadPass(job, road) : 1;
            // A load that may wait goes on until the packages have arrived.
            while (r == 2 && (movie->loadFlags & 1) == 0) {
                // An interrupt counts as finished, not failed. The transfer and the list are
                // dropped, but packages installed earlier in this job still reach the name service
                // call below.
                if ((session != nullptr && session->loadInterrupted) || NetWaitUserInterrupt(session)) {
                    ClearInstallJob(job);
                    r = 1;
                    break;
                }
                // DownloadPass answers 2 only while a transfer runs, so job->download is set here.
                KvlDownloadWait(job->download, 50);
                r = DownloadPass(job, road);
            }
        }
        if (r == 2) return 2;
        if (job != nullptr && job->error != 0) SetSessionError(session, job->error);
        // Once the passes are over, the name service hears that packages
        // were installed (an installed Annex may have brought names it serves).
        if (job != nullptr && job->installed && movie->movie != nullptr) {
            MovieContextScope scope(movie->movie);
            NameServiceCall();
        }
        movie->downloadState = kDownloadStateFinished;
        // Closes the transfer but leaves the job in Jobs() until FreeDownloadState.
        if (job != nullptr) Release(job);
    }
    return 1;
}

void FreeDownloadState(MovieRecord *movie) {
    if (movie == nullptr) return;
    if (PackageInstallJob *job = JobOf(movie)) {
        ClearInstallJob(job);
        delete job;
        Jobs().erase(movie);
    }
    // Back to the first state even when there was no job, so a later step reads the list again.
    movie->downloadState = kDownloadStateReadList;
}

namespace {

// Leaves *text untouched on failure, which is why the callers clear their field themselves.
bool RequiredText(KvlHandle list, int32_t n, int32_t tag, int32_t sub, std::string *text) {
    char buffer[1024];
    int32_t kind = 0;
    if (GetRequiredListValue(list, n, tag, sub, buffer, sizeof buffer, &kind) != kAnxlOk) return false;
    *text = buffer;
    return true;
}

} // namespace

std::vector<RequiredAnnexInfo> ListRequiredAnnexes(MovieRecord *movie) {
    std::vector<RequiredAnnexInfo> out;
    if (movie == nullptr) return out;
    // The list an Annex gave the movie, else the one its open file holds.
    KvlHandle list = nullptr;
    if (CopyMovieRequiredAnnexList(movie, &list, nullptr) != kAnxlOk || list == nullptr) return out;
    for (int32_t n = 0; n < RequiredAnnexCount(list); ++n) {
        uint8_t hidden = 0, fetch = 0, fileCount = 0;
        int32_t kind = 0;
        // An entry whose hidden flag cannot be read is left out just like a hidden one.
        if (GetRequiredListValue(list, n, 32, 0, &hidden, 1, &kind) != kAnxlOk || hidden != 0) continue;
        RequiredAnnexInfo info;
        if (!RequiredText(list, n, 6, kAnxlOwnPlatform, &info.name)) info.name.clear();
        // Three things have to hold: the fetch flag can be read, it is not zero, and a file count
        // exists for this platform. Otherwise the entry is listed with its name and neither
        // address nor files.
        info.hasFiles =
            GetRequiredListValue(list, n, kAnxlFetchFlag, 0, &fetch, 1, &kind) == kAnxlOk && fetch != 0 &&
            GetRequiredListValue(list, n, kAnxlSelectorFileCount, kAnxlOwnPlatform, &fileCount, 1, &kind) == kAnxlOk;
        if (info.hasFiles) {
            if (!RequiredText(list, n, kAnxlTagLocation, 0, &info.packageUrl)) info.packageUrl.clear();
            for (int32_t i = 0; i < fileCount; ++i) {
                RequiredAnnexFile file;
                // Name and version take alternate tags from 65: file 0 uses 65 and 66, file 1 uses
                // 67 and 68, file 2 uses 69 and 70. A file without a name is dropped; one without
                // a version is kept with an empty one.
                if (!RequiredText(list, n, 65 + 2 * i, kAnxlOwnPlatform, &file.name)) continue;
                if (RequiredText(list, n, 66 + 2 * i, kAnxlOwnPlatform, &file.version))
                    TrimVersionString(&file.version);
                else file.version.clear();
                info.files.push_back(std::move(file));
            }
        }
        out.push_back(std::move(info));
    }
    // The list is this function's own copy, and the entries hold strings of their own, so it can
    // go before they are returned.
    FreeRequiredAnnexList(&list);
    return out;
}
