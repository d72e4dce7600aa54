/*
 * Fetches a file, http or https location into one growing memory handle, a step at a time, without
 * a thread of its own. Start checks the scheme and prepares one of two sources, a file descriptor
 * or a curl transfer; each Poll then moves some bytes through Append and reports the state, and
 * Wait can sleep between polls. The result is read through a stream opened on the same handle at
 * the start. Once the state leaves running it stays put, and Close releases everything. Curl is
 * loaded at run time, by the first network download, so its functions are called through a table.
 */
#include "platform/download.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <curl/curl.h>
#include <fcntl.h>
#include <iterator>
#include <mutex>
#include <unistd.h>

#include "download_config.h"
#include "platform/lazy_library.h"
#include "snvapi.h"

namespace {

/* clang-format off */
#define SNV_CURL_FUNCTIONS(X) \
    X(curl_global_init)       \
    X(curl_easy_init)         \
    X(curl_easy_setopt)       \
    X(curl_easy_getinfo)      \
    X(curl_easy_cleanup)      \
    X(curl_easy_strerror)     \
    X(curl_multi_init)        \
    X(curl_multi_add_handle)  \
    X(curl_multi_remove_handle) \
    X(curl_multi_perform)     \
    X(curl_multi_info_read)   \
    X(curl_multi_wait)        \
    X(curl_multi_cleanup)
/* clang-format on */

struct CurlFunctions {
// One pointer per listed function, with the type curl's header declares. The leading :: names the
// global function, not the member being declared.
#define SNV_CURL_SLOT(name) decltype(&::name) name;
    SNV_CURL_FUNCTIONS(SNV_CURL_SLOT)
#undef SNV_CURL_SLOT
};

// The slots are null until LoadCurl succeeds, so no call may go through them before that.
CurlFunctions gCurl{};
const char *const kCurlSonames[] = {SNV_SONAME_CURL};
// Built from the same list as the struct, so each name is paired with the offset of its own slot.
// A new curl function needs only a line in that list.
const KvlLazyFunction kCurlFunctions[] = {
#define SNV_CURL_ENTRY(name) {0, #name, offsetof(CurlFunctions, name)},
    SNV_CURL_FUNCTIONS(SNV_CURL_ENTRY)
#undef SNV_CURL_ENTRY
};
KvlLazySet gCurlSet = {kCurlSonames, std::size(kCurlSonames), kCurlFunctions, std::size(kCurlFunctions), &gCurl, 0, {}};
std::mutex gCurlInit;
bool gCurlReady = false;

// The lock covers the load and the global start, so two first downloads cannot both run them.
// Ready is set only after both succeed; after a failure the next download tries again.
bool LoadCurl(std::string *why) {
    std::lock_guard<std::mutex> hold(gCurlInit);
    if (gCurlReady) return true;
    if (!KvlLazySetLoad(&gCurlSet)) {
        *why = KvlLazySetWhy(&gCurlSet);
        return false;
    }
    if (gCurl.curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        *why = "the download library did not start";
        return false;
    }
    gCurlReady = true;
    return true;
}

bool StartsWith(const char *text, const char *prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

} // namespace

struct KvlDownload {
    KvlHandle bytes = nullptr;
    // Reads the bytes in the handle above, so it must be closed before that handle is disposed.
    KvlStream *view = nullptr;
    // 0 while the total is unknown; the progress text then shows only what has arrived.
    uint64_t size = 0;
    std::string why;
    std::string location, realLocation;
    // Curl writes here during a transfer, so it has to outlive the easy handle. An empty first
    // byte means curl gave no text.
    char curlError[CURL_ERROR_SIZE] = {};
    int32_t state = kDownloadRunning;
    // Only a request: the next Poll turns it into the interrupted state.
    bool interrupt = false;
    // One of the two sources.
    CURL *easy = nullptr;
    CURLM *multi = nullptr;
    // -1 when the source is not a file, because 0 is a valid descriptor.
    int fd = -1;
};

namespace {

bool Append(KvlDownload *d, const void *data, size_t n) {
    size_t old = KvlGetHandleSize(d->bytes);
    // Checked for every piece, since a server need not announce a length; the handle never grows
    // past the limit.
    if (old + n > kDownloadMaxBytes) {
        d->why = "the download is larger than the engine takes";
        return false;
    }
    if (!KvlSetHandleSize(d->bytes, old + n)) {
        d->why = "out of memory";
        return false;
    }
    // The data pointer is fetched after the resize, as growing may move the block.
    std::memcpy(static_cast<uint8_t *>(KvlHandleData(d->bytes)) + old, data, n);
    return true;
}

size_t WriteCallback(char *data, size_t size, size_t count, void *context) {
    auto *d = static_cast<KvlDownload *>(context);
    // Taking fewer bytes than offered makes curl end the transfer with a write error. A reason
    // Append has set is kept, because Poll fills in only an empty one.
    if (d->interrupt) return 0;
    return Append(d, data, size * count) ? size * count : 0;
}

// "file:///path", "file://localhost/path" or "file:/path": the path, else "".
std::string FilePath(const char *location) {
    const char *p = location + 5;
    if (std::strncmp(p, "//localhost/", 12) == 0) p += 11;
    else if (std::strncmp(p, "///", 3) == 0) p += 2;
    else if (std::strncmp(p, "//", 2) == 0) return "";
    if (*p != '/') return "";
    std::string path;
    for (; *p != 0; ++p) {
        if (*p == '%' && std::isxdigit(static_cast<unsigned char>(p[1])) &&
            std::isxdigit(static_cast<unsigned char>(p[2]))) {
            char hex[3] = {p[1], p[2], 0};
            char c = static_cast<char>(std::strtol(hex, nullptr, 16));
            // A zero byte would end the path early at open(), which would then name a different
            // file.
            if (c == 0) return "";
            path.push_back(c);
            p += 2;
        } else {
            path.push_back(*p);
        }
    }
    return path;
}

// The unit changes only at ten of the next one, so at least two digits remain: 10239 stays "10239
// bytes", 10240 becomes "10 KB" and 10485760 becomes "10 MB". Divisions round down.
std::string Amount(uint64_t n) {
    if (n < 10240) return std::to_string(n) + " bytes";
    if (n < (10ull << 20)) return std::to_string(n / 1024) + " KB";
    return std::to_string(n >> 20) + " MB";
}

} // namespace

bool KvlPathIsNetAddress(const char *path) {
    return path != nullptr && (StartsWith(path, "http://") || StartsWith(path, "https://"));
}

uint32_t KvlLocationKindOfPath(const char *path) {
    return KvlPathIsNetAddress(path) ? uint32_t{SNV_LOCATION_NETWORK} : uint32_t{SNV_LOCATION_LOCAL};
}

// Answers null with the reason in *why, or a download the caller must close. No content is fetched
// yet; that takes Poll. From the allocation on, each failure goes through KvlDownloadClose, which
// copes with a half-built download.
KvlDownload *KvlDownloadStart(const char *location, std::string *why) {
    why->clear();
    if (location == nullptr) {
        *why = "no location";
        return nullptr;
    }
    const bool file = StartsWith(location, "file:");
    if (!file && !StartsWith(location, "http://") && !StartsWith(location, "https://")) {
        *why = "only http, https and file locations are downloaded";
        return nullptr;
    }
    auto *d = new KvlDownload;
    d->bytes = KvlNewHandle(0);
    d->view = d->bytes != nullptr ? KvlStreamOnHandle(d->bytes, kKvlStreamRead) : nullptr;
    if (d->view == nullptr) {
        *why = "out of memory";
        KvlDownloadClose(d);
        return nullptr;
    }
    if (file) {
        std::string path = FilePath(location);
        d->fd = path.empty() ? -1 : open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (d->fd < 0) {
            *why = std::string("cannot open ") + location + ": " +
                   (path.empty() ? "not a local path" : std::strerror(errno));
            KvlDownloadClose(d);
            return nullptr;
        }
        // Seeking to the end gives the size; seeking back makes the first read start at byte 0. If
        // the end cannot be found, the size stays 0, meaning unknown.
        off_t end = lseek(d->fd, 0, SEEK_END);
        lseek(d->fd, 0, SEEK_SET);
        if (end > 0) d->size = static_cast<uint64_t>(end);
        return d;
    }
    if (!LoadCurl(why)) {
        KvlDownloadClose(d);
        return nullptr;
    }
    d->easy = gCurl.curl_easy_init();
    d->multi = gCurl.curl_multi_init();
    if (d->easy == nullptr || d->multi == nullptr) {
        *why = "the download library could not make a transfer";
        KvlDownloadClose(d);
        return nullptr;
    }
    d->location = location;
    gCurl.curl_easy_setopt(d->easy, CURLOPT_URL, location);
    gCurl.curl_easy_setopt(d->easy, CURLOPT_ERRORBUFFER, d->curlError);
    // The same two schemes hold for the first address and for redirects, so a server cannot
    // redirect the transfer to a local file.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_PROTOCOLS_STR, "http,https");
    gCurl.curl_easy_setopt(d->easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    gCurl.curl_easy_setopt(d->easy, CURLOPT_FOLLOWLOCATION, 1L);
    gCurl.curl_easy_setopt(d->easy, CURLOPT_MAXREDIRS, 5L);
    // Turns a status of 400 or more into a failure; otherwise the server's error page would be
    // stored as the content.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_FAILONERROR, 1L);
    // Keeps curl from using signals for its timeouts, which would affect the whole process.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_NOSIGNAL, 1L);
    gCurl.curl_easy_setopt(d->easy, CURLOPT_CONNECTTIMEOUT, 30L);
    // A server that stops sending ends the transfer instead of holding it open.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    gCurl.curl_easy_setopt(d->easy, CURLOPT_LOW_SPEED_TIME, 60L);
    // Refuses a file early when its announced length is too large; Append enforces the same limit
    // on the bytes that arrive.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kDownloadMaxBytes));
    // Large reads: fewer calls and copies for a package of many megabytes.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
    gCurl.curl_easy_setopt(d->easy, CURLOPT_WRITEFUNCTION, WriteCallback);
    // The callback gets this pointer back as its context, so d must stay at this address until the
    // easy handle is gone.
    gCurl.curl_easy_setopt(d->easy, CURLOPT_WRITEDATA, d);
    if (gCurl.curl_multi_add_handle(d->multi, d->easy) != CURLM_OK) {
        *why = "the download library could not start the transfer";
        KvlDownloadClose(d);
        return nullptr;
    }
    return d;
}

namespace {

// The address curl has reached after redirects, kept when it is another.
void NoteRealLocation(KvlDownload *d) {
    // The text belongs to curl, so it is copied when kept.
    char *url = nullptr;
    if (gCurl.curl_easy_getinfo(d->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr) return;
    // A redirect to another scheme is refused before anything is read from
    // it: the bytes never come from there.
    if (d->location != url && KvlPathIsNetAddress(url)) d->realLocation = url;
}

// Why a transfer failed, in curl's words: the server's status for an HTTP
// error, else curl's own account of it (which names the host and port of a
// connection that failed), else the text of its code.
std::string FailureText(KvlDownload *d, CURLcode code) {
    long status = 0;
    if (code == CURLE_HTTP_RETURNED_ERROR &&
        gCurl.curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status >= 400)
        return "the server answered HTTP " + std::to_string(status);
    // Filled by curl through CURLOPT_ERRORBUFFER; it says more than the fixed text for the code.
    if (d->curlError[0] != 0) return d->curlError;
    return gCurl.curl_easy_strerror(code);
}

} // namespace

// One step of the transfer, to be called until the answer is no longer running. A finished state
// is answered again without touching the source.
int32_t KvlDownloadPoll(KvlDownload *d) {
    if (d == nullptr) return kDownloadFailed;
    if (d->state != kDownloadRunning) return d->state;
    if (d->interrupt) {
        d->why = "interrupted";
        return d->state = kDownloadInterrupted;
    }
    // One block per call keeps each step short. With full reads, a 200000-byte file takes three of
    // 65536 bytes and one of 3392; the fifth reads 0 bytes and reports done.
    if (d->fd >= 0) {
        uint8_t buffer[65536];
        ssize_t n = read(d->fd, buffer, sizeof buffer);
        if (n < 0) {
            d->why = std::strerror(errno);
            return d->state = kDownloadFailed;
        }
        if (n == 0) return d->state = kDownloadDone;
        if (!Append(d, buffer, static_cast<size_t>(n))) return d->state = kDownloadFailed;
        return kDownloadRunning;
    }
    int running = 0;
    // Moves whatever is ready without waiting; WriteCallback runs inside this call.
    if (gCurl.curl_multi_perform(d->multi, &running) != CURLM_OK) {
        d->why = "the download library failed";
        return d->state = kDownloadFailed;
    }
    curl_off_t length = -1;
    // Curl reports -1 for an unknown length, which must not become a huge unsigned size.
    if (gCurl.curl_easy_getinfo(d->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
        d->size = static_cast<uint64_t>(length);
    NoteRealLocation(d);
    int left = 0;
    while (CURLMsg *m = gCurl.curl_multi_info_read(d->multi, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        NoteRealLocation(d);
        if (m->data.result == CURLE_OK) return d->state = kDownloadDone;
        // A reason already set by Append, such as the size limit, says more than curl's plain
        // write error, so it stays.
        if (d->why.empty()) d->why = FailureText(d, m->data.result);
        return d->state = kDownloadFailed;
    }
    return running != 0 ? kDownloadRunning : (d->state = kDownloadDone);
}

// Sleeps until the transfer has something to do or ms milliseconds have passed, but takes no bytes
// itself; Poll must follow. A file download returns at once, having no multi handle.
void KvlDownloadWait(KvlDownload *d, int32_t ms) {
    if (d == nullptr || d->multi == nullptr || d->state != kDownloadRunning) return;
    int ready = 0;
    gCurl.curl_multi_wait(d->multi, nullptr, 0, ms, &ready);
}

void KvlDownloadInterrupt(KvlDownload *d) {
    if (d != nullptr) d->interrupt = true;
}
// The handle's size is the count of bytes arrived, so no separate counter can disagree with it.
uint64_t KvlDownloadArrived(const KvlDownload *d) { return d != nullptr ? KvlGetHandleSize(d->bytes) : 0; }
uint64_t KvlDownloadSize(const KvlDownload *d) { return d != nullptr ? d->size : 0; }
// The stream stays the download's: KvlDownloadClose closes it, and it must not be used after that.
KvlStream *KvlDownloadStream(KvlDownload *d) { return d != nullptr ? d->view : nullptr; }
const char *KvlDownloadWhy(const KvlDownload *d) { return d != nullptr ? d->why.c_str() : ""; }
const char *KvlDownloadRealLocation(const KvlDownload *d) { return d != nullptr ? d->realLocation.c_str() : ""; }

std::string KvlDownloadProgressText(const KvlDownload *d) {
    if (d == nullptr) return "";
    std::string text = Amount(KvlDownloadArrived(d));
    if (d->size != 0) text += " of " + Amount(d->size);
    return text;
}

void KvlDownloadClose(KvlDownload *d) {
    if (d == nullptr) return;
    // The easy handle leaves the multi handle before either is cleaned up, the order curl asks
    // for. Both are null if curl was not loaded, so the empty slots are not called.
    if (d->multi != nullptr && d->easy != nullptr) gCurl.curl_multi_remove_handle(d->multi, d->easy);
    if (d->easy != nullptr) gCurl.curl_easy_cleanup(d->easy);
    if (d->multi != nullptr) gCurl.curl_multi_cleanup(d->multi);
    if (d->fd >= 0) close(d->fd);
    if (d->view != nullptr) KvlStreamClose(d->view);
    KvlDisposeHandle(d->bytes);
    delete d;
}
