/*
 * Shares downloads between readers by address and keeps the text of recent failures. NetFetchOpen
 * joins a running or finished fetch or starts a new one, and each successful open needs one
 * NetFetchRelease. A fetch's state moves on only when Poll asks the download, which happens inside
 * the calls that wait for data, interrupt, idle or want a cache file. The table of fetches and the
 * failure list are shared by the functions here without any locking.
 */
#include "zem/packages/net_fetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unistd.h>
#include <utility>
#include <vector>

#include "platform/download.h"
#include "platform/stream.h"
#include "snvapi_packages.h"

struct NetFetch {
    std::string address;
    KvlDownload *download = nullptr;
    // Readers still holding the fetch; the release that brings this to 0 deletes it.
    int32_t holds = 0;
    int32_t state = kNetFetchRunning;
    std::string why;
    // Both stay empty until a copy has been written in full, so NetFetchRelease removes only what
    // was made.
    std::string cacheFolder, cacheFile;
};

namespace {

std::map<std::string, NetFetch *> &Fetches() {
    // The table is never deleted, so it can still be used while static objects are destroyed at
    // exit.
    static auto *table = new std::map<std::string, NetFetch *>();
    return *table;
}

// The reasons of the last failed transfers, newest last.
constexpr size_t kFailuresKept = 8;
std::vector<std::pair<std::string, std::string>> &Failures() {
    static auto *list = new std::vector<std::pair<std::string, std::string>>();
    return *list;
}

// An address has at most one entry. Its old one goes first, so a repeated failure moves to the
// newest place without pushing out another address; a null why records a success and leaves none.
void NoteOutcome(const std::string &address, const std::string *why) {
    auto &list = Failures();
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->first == address) {
            list.erase(it);
            break;
        }
    if (why == nullptr) return;
    if (list.size() == kFailuresKept) list.erase(list.begin());
    list.emplace_back(address, *why);
}

void Poll(NetFetch *f) {
    // A fetch leaves the running state once and never returns to it, so its outcome is noted a
    // single time.
    if (f->state != kNetFetchRunning) return;
    switch (KvlDownloadPoll(f->download)) {
    case kDownloadRunning: return;
    case kDownloadDone: f->state = kNetFetchDone; break;
    case kDownloadInterrupted: f->state = kNetFetchInterrupted; break;
    default: f->state = kNetFetchFailed; break;
    }
    f->why = KvlDownloadWhy(f->download);
    NoteOutcome(f->address, f->state == kNetFetchDone ? nullptr : &f->why);
}

// The last part of the address's path, kept to plain characters, so that a
// reader that goes by the file's extension finds it.
std::string CacheName(const std::string &address) {
    // The query and fragment are cut before the last slash is looked for, since they may contain
    // slashes. A path ending in "/pic one.png?x=a/b" gives "picone.png".
    size_t end = address.find_first_of("?#");
    std::string path = address.substr(0, end);
    size_t slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string kept;
    for (char c : name)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
            c == '_')
            kept.push_back(c);
    // A name that is empty or starts with a dot gets a prefix, so ".." becomes "net.." and cannot
    // name the parent folder.
    if (kept.empty() || kept[0] == '.') kept = "net" + kept;
    // The end is kept when the name is too long, because the extension is there.
    return kept.size() > 100 ? kept.substr(kept.size() - 100) : kept;
}

bool WriteCache(NetFetch *f) {
    const char *tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/snv-net-XXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so folder holds the real name
    // afterwards.
    if (mkdtemp(folder.data()) == nullptr) return false;
    std::string file = folder + "/" + CacheName(f->address);
    FILE *out = std::fopen(file.c_str(), "wbx");
    bool ok = out != nullptr;
    KvlStream *view = KvlDownloadStream(f->download);
    uint64_t size = KvlDownloadArrived(f->download);
    if (ok && size != 0) {
        ok = KvlStreamSeek(view, 0) == 0;
        uint8_t buffer[65536];
        for (uint64_t at = 0; ok && at < size;) {
            size_t n = size - at < sizeof buffer ? static_cast<size_t>(size - at) : sizeof buffer;
            ok = KvlStreamRead(view, buffer, n) == 0 && std::fwrite(buffer, 1, n, out) == n;
            at += n;
        }
    }
    // Buffered bytes may be written only at the close, so a failure there counts as a failed copy.
    if (out != nullptr && std::fclose(out) != 0) ok = false;
    if (!ok) {
        std::remove(file.c_str());
        rmdir(folder.c_str());
        return false;
    }
    f->cacheFolder = folder;
    f->cacheFile = file;
    return true;
}

} // namespace

bool NetFetchServes(const char *path) { return KvlPathIsNetAddress(path); }

NetFetch *NetFetchOpen(const char *address, std::string *why) {
    why->clear();
    if (!NetFetchServes(address)) {
        *why = "not a network address";
        return nullptr;
    }
    auto &table = Fetches();
    auto it = table.find(address);
    // A fetch that failed is not handed to a new reader: the address is tried again.
    if (it != table.end() && (it->second->state == kNetFetchRunning || it->second->state == kNetFetchDone)) {
        // Sharing goes by the exact address text.
        ++it->second->holds;
        return it->second;
    }
    KvlDownload *d = KvlDownloadStart(address, why);
    if (d == nullptr) {
        NoteOutcome(address, why);
        return nullptr;
    }
    auto *f = new NetFetch;
    f->address = address;
    f->download = d;
    f->holds = 1;
    // The failed fetch stays with its readers, out of the table.
    if (it != table.end()) table.erase(it);
    table[address] = f;
    return f;
}

void NetFetchRelease(NetFetch *f) {
    if (f == nullptr || --f->holds > 0) return;
    auto &table = Fetches();
    auto it = table.find(f->address);
    // After a failure the address may already belong to a newer fetch, which must stay in the
    // table.
    if (it != table.end() && it->second == f) table.erase(it);
    KvlDownloadClose(f->download);
    // The file goes before its folder, as rmdir removes only an empty one.
    if (!f->cacheFile.empty()) std::remove(f->cacheFile.c_str());
    if (!f->cacheFolder.empty()) rmdir(f->cacheFolder.c_str());
    delete f;
}

uint64_t NetFetchArrived(NetFetch *f, uint64_t want) {
    if (f == nullptr) return 0;
    // The download is polled only when fewer bytes than wanted are there, so a satisfied call
    // leaves the state as it was.
    if (KvlDownloadArrived(f->download) < want) Poll(f);
    return KvlDownloadArrived(f->download);
}

bool NetFetchSize(NetFetch *f, uint64_t *size) {
    *size = 0;
    if (f == nullptr) return false;
    // Once done, the bytes that arrived are the size, even if none was announced. Before that an
    // announced size of 0 means unknown.
    if (f->state == kNetFetchDone) {
        *size = KvlDownloadArrived(f->download);
        return true;
    }
    *size = KvlDownloadSize(f->download);
    return *size != 0;
}

// This is the state at the last poll; asking for it does not poll.
int32_t NetFetchState(NetFetch *f) {
    if (f == nullptr) return kNetFetchFailed;
    return f->state;
}

const char *NetFetchWhy(const NetFetch *f) { return f != nullptr ? f->why.c_str() : ""; }

const char *NetFetchRealAddress(NetFetch *f) { return f != nullptr ? KvlDownloadRealLocation(f->download) : ""; }

bool NetFetchLastFailure(const char *address, std::string *why) {
    why->clear();
    if (address == nullptr) return false;
    for (const auto &entry : Failures())
        if (entry.first == address) {
            *why = entry.second;
            return true;
        }
    return false;
}

extern "C" int32_t SnvNetFailure(const char *address, char *why, size_t size) {
    std::string text;
    if (!NetFetchLastFailure(address, &text)) return 0;
    if (why != nullptr && size > 0) {
        // A reason that does not fit is cut: a size of 8 takes 7 characters and the NUL. The
        // result is 1 even when there is no buffer.
        size_t n = text.size() < size - 1 ? text.size() : size - 1;
        std::memcpy(why, text.data(), n);
        why[n] = 0;
    }
    return 1;
}

bool NetFetchCopy(NetFetch *f, uint64_t at, void *buffer, size_t n) {
    // Comparing n with what lies after at avoids forming at + n, which could overflow. With 100
    // bytes arrived, 20 bytes from 90 are refused because only 10 are left.
    if (f == nullptr || at > KvlDownloadArrived(f->download) || n > KvlDownloadArrived(f->download) - at) return false;
    if (n == 0) return true;
    KvlStream *view = KvlDownloadStream(f->download);
    return KvlStreamSeek(view, at) == 0 && KvlStreamRead(view, buffer, n) == 0;
}

void NetFetchInterrupt(NetFetch *f) {
    if (f == nullptr || f->state != kNetFetchRunning) return;
    KvlDownloadInterrupt(f->download);
    // Polling at once records the outcome without waiting for the next reader's call.
    Poll(f);
}

std::string NetFetchCacheFile(NetFetch *f) {
    if (f == nullptr) return "";
    Poll(f);
    // Every byte the server announced is there: the copy can be written
    // though the transfer has not yet been seen to end.
    uint64_t size = 0;
    const bool whole = f->state == kNetFetchDone || (f->state == kNetFetchRunning && NetFetchSize(f, &size) &&
                                                     KvlDownloadArrived(f->download) == size);
    if (!whole) return "";
    // The copy is written on the first call and reused later; after a failed write the next call
    // tries again. The file lasts until the last release.
    if (f->cacheFile.empty() && !WriteCache(f)) return "";
    return f->cacheFile;
}

bool NetFetchIdle(int32_t ms) {
    NetFetch *waitOn = nullptr;
    bool any = false;
    for (auto &entry : Fetches()) {
        NetFetch *f = entry.second;
        if (f->state != kNetFetchRunning) continue;
        any = true;
        Poll(f);
        // Every running fetch is polled, but the wait below is on the first one still running.
        if (f->state == kNetFetchRunning && waitOn == nullptr) waitOn = f;
    }
    if (waitOn != nullptr && ms > 0) {
        KvlDownloadWait(waitOn->download, ms);
        Poll(waitOn);
    }
    // The result tells whether a fetch was running on entry, so it is true even if the last one
    // ended during this call.
    return any;
}

// Ended fetches count while they are in the table; a failed one replaced by a new try does not,
// even if readers still hold it.
int32_t NetFetchCount(void) { return static_cast<int32_t>(Fetches().size()); }
