// Downloads from a server on 127.0.0.1 that answers every request with the
// input's response, sent in pieces with short pauses between them, and
// polls the transfer as the player does until it ends. The response is
// either the input's raw bytes or one put together from the input (a
// status, a length that may be true, too short or too long, chunked
// transfer, a redirect to this server, to a file location or to another
// scheme, then the body). With flag 4 the location itself comes from the
// input instead ("file:" forms and others), and no server is asked.
//
// Nothing may crash, leak or hang: every transfer ends (the user's
// interrupt after two seconds at the latest ends it); a refused start says
// why; a failed transfer says why; the bytes read through the stream are
// the bytes counted as arrived; a redirect never leaves http and https, so
// the secret file this process writes is never read through a redirect.
//
// Input: flags (bit 0 raw response, bit 1 stop the transfer half-way, bit
// 2 the location from the input), a byte that seeds the piece sizes, then
// the response (or the location).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "loopback_server.h"
#include "platform/download.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "scratch_file.h"

namespace {

constexpr const char *kSecret = "a secret of the local disk";

// The test's server, with a file of this process's own that no redirect may read.
struct Server : LoopbackServer {
    std::string secretPath;
    Server() {
        secretPath = ScratchFilePath("download_fuzz_secret");
        WriteScratchFile(secretPath, reinterpret_cast<const uint8_t *>(kSecret), std::strlen(kSecret));
    }
};

Server &TheServer() {
    static Server server;
    return server;
}

struct Input {
    const uint8_t *data;
    size_t size, at = 0;
    uint8_t U8() { return at < size ? data[at++] : 0; }
    std::string Rest() {
        std::string r(reinterpret_cast<const char *>(data + at), size - at);
        at = size;
        return r;
    }
};

// A response put together from the input.
std::string MadeResponse(Input &in, Server &server) {
    static const int kStatus[] = {200, 200, 200, 206, 204, 301, 302, 303, 307, 308, 404, 500, 100, 999};
    const uint8_t form = in.U8(), length = in.U8();
    const int status = kStatus[form % (sizeof kStatus / sizeof kStatus[0])];
    const std::string body = in.Rest();
    std::string head = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
    const char *const kLocations[] = {
        "/file", "/elsewhere",   "file://", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "http://127.0.0.1:1/",
        "",      "//127.0.0.1/x"};
    if (status >= 300 && status < 400) {
        std::string where = kLocations[(form >> 4) % (sizeof kLocations / sizeof kLocations[0])];
        if (where == "file://") where += server.secretPath;
        else if (where.rfind("/", 0) == 0 && where.rfind("//", 0) != 0) where = server.Url(where);
        head += "Location: " + where + "\r\n";
    }
    std::string framed = body;
    if (form & 8) {
        head += "Transfer-Encoding: chunked\r\n";
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", body.size());
        framed = (body.empty() ? "" : size + body + "\r\n") + "0\r\n\r\n";
    } else {
        switch (length % 4) {
        case 0: head += "Content-Length: " + std::to_string(body.size()) + "\r\n"; break;
        case 1: head += "Content-Length: " + std::to_string(body.size() / 2) + "\r\n"; break;
        case 2: head += "Content-Length: " + std::to_string(body.size() + 1 + length) + "\r\n"; break;
        default: break; // the end of the connection ends the body
        }
    }
    return head + "Connection: close\r\n\r\n" + framed;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Server &server = TheServer();
    Input in{data, size};
    const uint8_t flags = in.U8();
    const uint8_t seed = in.U8();
    std::string location = server.Url();
    if (flags & 4) {
        location = in.Rest();
        if (location.find('\0') != std::string::npos) return 0;
        // Only this process's own scratch files are opened from a file location.
        if (location.rfind("file:", 0) == 0) location = "file://" + server.secretPath + location.substr(5, 8);
        if (KvlPathIsNetAddress(location.c_str())) return 0; // the network beyond this server is not the input's
    } else {
        server.Set(flags & 1 ? in.Rest() : MadeResponse(in, server), seed);
    }

    const size_t blocks = KvlBlocksInUse();
    std::string why;
    KvlDownload *d = KvlDownloadStart(location.c_str(), &why);
    if (d == nullptr) {
        Check(!why.empty());
        Check(KvlBlocksInUse() == blocks);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    int32_t state = kDownloadRunning;
    bool interrupted = false;
    while ((state = KvlDownloadPoll(d)) == kDownloadRunning) {
        const auto spent = std::chrono::steady_clock::now() - start;
        if (!interrupted && (spent > std::chrono::seconds(2) || ((flags & 2) && KvlDownloadArrived(d) > 0))) {
            KvlDownloadInterrupt(d);
            interrupted = true;
        }
        Check(spent < std::chrono::seconds(10));
        Check(!KvlDownloadProgressText(d).empty());
        KvlDownloadWait(d, 5);
    }
    Check(state == kDownloadDone || state == kDownloadFailed || state == kDownloadInterrupted);
    if (state != kDownloadDone) Check(std::strlen(KvlDownloadWhy(d)) > 0);
    const std::string real = KvlDownloadRealLocation(d);
    Check(real.empty() || real.rfind("http://", 0) == 0 || real.rfind("https://", 0) == 0);
    const uint64_t arrived = KvlDownloadArrived(d);
    Check(arrived <= kDownloadMaxBytes);
    std::string bytes(arrived, '\0');
    KvlStream *s = KvlDownloadStream(d);
    Check(s != nullptr);
    KvlStreamSeek(s, 0);
    if (arrived > 0) Check(KvlStreamRead(s, bytes.data(), arrived) == 0);
    if (!(flags & 4)) {
        // The secret reaches no one through the server's redirects.
        std::lock_guard<std::mutex> hold(server.mutex);
        if (server.response.find(kSecret) == std::string::npos) Check(bytes.find(kSecret) == std::string::npos);
    }
    KvlDownloadClose(d);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
