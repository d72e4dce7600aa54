// Downloads: the bytes of a location as they arrive, from HTTP and HTTPS
// servers (through libcurl, opened on first use) or from "file:" locations.
//
// Nothing here waits: each poll does what can be done now and says whether
// the transfer is still running. The bytes that have arrived are readable at
// once through a memory stream, so a reader can start before the end.
// Only the three schemes are accepted, and redirects stay on HTTP(S); HTTPS
// peers are verified. A transfer stops with an error past a size cap.
#pragma once

#include <cstdint>
#include <string>

#include "platform/memory.h"
#include "platform/stream.h"

enum : int32_t {
    kDownloadDone = 0,
    kDownloadRunning = 2,
    kDownloadFailed = -1,      // the transfer failed; the reason is in KvlDownloadWhy
    kDownloadInterrupted = -2, // the user stopped it
};

constexpr uint64_t kDownloadMaxBytes = 512ull << 20;

// An http or https address (any case): a location on the network, read
// through a stream as it arrives; it is never looked for on the disk.
bool KvlPathIsNetAddress(const char *path);
// The location kind of a stored path: network for an address, else local.
uint32_t KvlLocationKindOfPath(const char *path);

struct KvlDownload;

// Null with *why set when the location's scheme is not served or the
// library cannot be loaded.
KvlDownload *KvlDownloadStart(const char *location, std::string *why);
int32_t KvlDownloadPoll(KvlDownload *d);
// Waits at most ms milliseconds for more data (no wait for a file).
void KvlDownloadWait(KvlDownload *d, int32_t ms);
void KvlDownloadInterrupt(KvlDownload *d);
uint64_t KvlDownloadArrived(const KvlDownload *d);
// The whole size when the server said it, else 0.
uint64_t KvlDownloadSize(const KvlDownload *d);
// A read-only view of the bytes arrived so far; valid until the download is closed.
KvlStream *KvlDownloadStream(KvlDownload *d);
// "12 KB of 40 KB", or "12 KB" while the size is not known.
std::string KvlDownloadProgressText(const KvlDownload *d);
const char *KvlDownloadWhy(const KvlDownload *d);
// The location the bytes come from after the server's redirects; "" until
// the transfer has reached one, and for a location that was not redirected.
const char *KvlDownloadRealLocation(const KvlDownload *d);
void KvlDownloadClose(KvlDownload *d);
