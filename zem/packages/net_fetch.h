// Network files at http and https addresses: the bytes of the engine's
// network file streams, fetched by the download component while the engine
// reads what has come.
//
// Every stream open on the same address shares one fetch, which lasts while
// a stream holds it. Nothing waits here: each question polls the transfer
// once and answers from what has arrived. The engine's own net service
// gives running fetches their idle turns (and a short wait on the network),
// so that the engine's wait loops end when the bytes are there.
#pragma once

#include <cstdint>
#include <string>

struct NetFetch;

enum : int32_t {
    kNetFetchRunning = 0,
    kNetFetchDone = 1,
    kNetFetchFailed = 2,
    kNetFetchInterrupted = 3,
};

// True for the addresses served here (http:// and https://, any case).
bool NetFetchServes(const char *path);
// The fetch of the address, started on first use, with a hold added; null
// with *why set when the download component refuses it.
NetFetch *NetFetchOpen(const char *address, std::string *why);
void NetFetchRelease(NetFetch *f);

// Bytes arrived; when fewer than `want` have come and the transfer runs, it
// is polled first.
uint64_t NetFetchArrived(NetFetch *f, uint64_t want);
// The whole size: true once known (from the server, or at the end).
bool NetFetchSize(NetFetch *f, uint64_t *size);
int32_t NetFetchState(NetFetch *f);
const char *NetFetchWhy(const NetFetch *f);
// The address the bytes come from after the server's redirects; "" while
// not known and when the server did not redirect.
const char *NetFetchRealAddress(NetFetch *f);
// Why the last transfer of the address ended without all its bytes, kept
// after its fetch has gone (for a host's error line); false when the last
// one did not fail or was never made. A few addresses are remembered.
bool NetFetchLastFailure(const char *address, std::string *why);
// Copies bytes [at, at + n) that have arrived; false past them.
bool NetFetchCopy(NetFetch *f, uint64_t at, void *buffer, size_t n);
// Stops the transfer; readers past what has arrived get the interrupt.
void NetFetchInterrupt(NetFetch *f);
// A local file holding all the bytes once every one has arrived, written on
// the first question and removed with the fetch; "" before that.
std::string NetFetchCacheFile(NetFetch *f);

// One idle turn for every running fetch, with a wait of at most ms
// milliseconds for more bytes; true while any was running at its start.
bool NetFetchIdle(int32_t ms);
// Fetches alive (held by a stream).
int32_t NetFetchCount(void);
