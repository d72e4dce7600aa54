// The engine's network files, fetched from a server on 127.0.0.1 whose
// answer the input decides: the status, the framing (a true length, one too
// short or too long, chunked, none), a redirect first, the body, how it is
// cut into pieces and the pause between them; or the raw bytes of the whole
// answer. Three ways in, by the first byte:
//  - streams: one or two network file streams of the address read in
//    pieces of the input's sizes, sought back and read again, their size
//    and bytes arrived asked, the file object's size asked first, the
//    transfer stopped half-way;
//  - a movie at the address (the body a movie file), loaded as a host loads
//    one, waiting or answering "still arriving";
//  - a path opened and waited for in a movie, and the player object's net
//    download started, polled and finished on it.
//
// What must hold: every transfer ends (within ten seconds); a read answers
// bytes, the end, "not arrived yet" (taking nothing), or the failure's own
// code (the interrupt only when the transfer was stopped); the bytes arrived
// never shrink; a transfer that succeeds gives exactly the body served (its
// announced length's worth), one the server must fail (an error status, a
// body shorter than its length) fails; the local copy of a whole file holds
// those bytes, lies in a folder of its own in the temporary area, and goes
// with the last stream; a movie at the address loads when and only when the
// same bytes load from a local file; nothing is left held, allocated or
// written outside the temporary area.
//
// Input: the way (bits 0-1: streams, movie, open-and-wait, streams) and its
// flags (bit 2 the raw answer, 3 a redirect first, 4 stop the transfer, load
// without waiting, or the net download; 5 a second stream, 6 the size
// first), then 69 bytes of choices (the piece seed, pause, form, length and
// name of the answer, then the way's own: piece sizes), then the body.
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "zem/component/class_registry.h"
#include "zem/component/file_stream.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/packages/net_fetch.h"

#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "loopback_server.h"
#include "platform/download.h"
#include "platform/memory.h"
#include "scratch_file.h"
#include "scratch_tree.h"
#include "snvapi.h"
#include "snvapi_annex.h"
#include "support/fixture_stage.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"

namespace {

namespace fs = std::filesystem;
template <typename M> const M *Of(void *object) { return *static_cast<const M *const *>(object); }
using Clock = std::chrono::steady_clock;

// The temporary area every local copy must lie in, and a file beside it
// that nothing may touch.
struct Area {
    fs::path root, temp, outside;
    Area() {
        char made[] = "/tmp/snv-net-fetch-fuzz-XXXXXX";
        Check(mkdtemp(made) != nullptr);
        root = made;
        temp = root / "temp";
        outside = root / "outside";
        ResetScratchFolder(root, outside);
        fs::create_directories(temp);
        setenv("TMPDIR", temp.c_str(), 1);
    }
};

Area &TheArea() {
    static Area area;
    return area;
}

// Requests for /old/... are sent on to /new/... (the rest of the path kept).
struct Server : LoopbackServer {
    std::string Answer(const std::string &request) override {
        if (request.rfind("GET /old/", 0) != 0) return response;
        const size_t end = request.find(' ', 4);
        const std::string rest = request.substr(8, end == std::string::npos ? std::string::npos : end - 8);
        return "HTTP/1.1 302 Found\r\nLocation: " + Url("/new" + rest) + "\r\nContent-Length: 0\r\n\r\n";
    }
};

Server &TheServer() {
    static Server server;
    return server;
}

// A movie instance in a session of its own, which the movie and open-and-wait
// ways load into and wait in.
struct World : FixtureStage {
    bool ok = false;
    World() {
        FixtureMovie m;
        m.frames = 2;
        m.stageRight = 16;
        m.stageBottom = 16;
        bytes = FixtureMovieBytes(m);
        ok = Load(m, "net-fetch-fuzz");
    }
    std::vector<uint8_t> bytes; // the movie loaded first
    EngineMovie *Movie() { return reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]); }
};

World &TheWorld() {
    static World world;
    return world;
}

// What the server was told to send, and what the client must make of it.
struct Served {
    std::string address; // what is asked for
    std::string real;    // where a redirect leads, "" for none
    std::string body;    // the bytes a success gives
    bool mustSucceed = false, mustFail = false;
    bool errorStatus = false; // the server answered an error
    bool plain = true;        // the address is asked for as written
};

// Path names: plain, with folders and dots that would climb out of a
// folder, odd characters, none at all.
const char *const kNames[] = {"/movie.dir", "/a/b/c.cst",  "/../../x",   "/..",           "/.hidden",      "/",
                              "/q?x=1#f",   "/%2e%2e%2fx", "/x/../../y", "/sp%20ace.dir", "/%C3%A9t%C3%A9"};

// A path the client asks for as it is written: no dot segments, query or escapes.
bool Plain(const std::string &path) {
    if (path.find("/.") != std::string::npos) return false;
    for (char c : path)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '_' || c == '-'))
            return false;
    return true;
}

Served Serve(FuzzBytes &in, bool raw, bool redirect, const std::string &body) {
    Server &server = TheServer();
    static const int kStatus[] = {200, 200, 200, 206, 404, 500, 204, 410};
    const uint32_t seed = in.U8(), pause = in.U8() % 8 * 250, form = in.U8(), length = in.U8(), name = in.U8();
    Served s;
    const std::string path = kNames[name % (sizeof kNames / sizeof kNames[0])];
    s.address = server.Url((redirect ? "/old" : "") + path);
    s.plain = Plain(path);
    if (redirect) s.real = server.Url("/new" + path);
    std::string answer;
    if (raw) {
        answer = body;
    } else {
        const int status = kStatus[form % (sizeof kStatus / sizeof kStatus[0])];
        std::string head = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n", framed = body;
        bool whole = true;
        s.body = body;
        if (form & 8) {
            head += "Transfer-Encoding: chunked\r\n";
            framed.clear();
            // The body in chunks of the input's sizes.
            for (size_t at = 0; at < body.size();) {
                const size_t n = std::min<size_t>(body.size() - at, 1 + (length * 37 + at) % 5000);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", n);
                framed += size + body.substr(at, n) + "\r\n";
                at += n;
            }
            framed += "0\r\n\r\n";
        } else {
            switch (length % 4) {
            case 0: head += "Content-Length: " + std::to_string(body.size()) + "\r\n"; break;
            case 1:
                // The client stops at the length it was given.
                head += "Content-Length: " + std::to_string(body.size() / 2) + "\r\n";
                s.body = body.substr(0, body.size() / 2);
                break;
            case 2:
                head += "Content-Length: " + std::to_string(body.size() + 1 + length) + "\r\n";
                whole = false;
                break;
            default: break; // the end of the connection ends the body
            }
        }
        s.mustSucceed = (status == 200 || status == 206) && whole;
        s.mustFail = status >= 400 || !whole;
        s.errorStatus = status >= 400;
        answer = head + "Connection: close\r\n\r\n" + framed;
    }
    {
        std::lock_guard<std::mutex> hold(server.mutex);
        server.response = answer;
        server.seed = seed;
        server.pauseUs = pause;
    }
    return s;
}

ZemFileObject *AddressFile(const std::string &address) {
    ZemFileObject *file = nullptr;
    if (ZemCreateFileObject(&kZemNetFileClass, &kZemFileObjectInterface, &file) != kZemOk) return nullptr;
    Check(address.size() < 256);
    const std::string name = std::string(1, static_cast<char>(address.size())) + address; // its length first
    Check(file->methods->setName(file, reinterpret_cast<const uint8_t *>(name.data())) == kZemOk);
    return file;
}

bool Late(Clock::time_point start) {
    const auto spent = Clock::now() - start;
    Check(spent < std::chrono::seconds(10)); // every transfer ends
    return spent > std::chrono::seconds(3);
}

// The local copy of the stream's whole file, "" when there is none.
std::string CacheFile(ZemStream *s) {
    ZemDictionary *d = nullptr;
    Check(s->methods->propertyDictionary(s, &d) == kZemOk && d != nullptr);
    char cache[300] = {};
    const uint32_t r = d->methods->get(d, 9, cache, sizeof cache, "ZIOKey_NetStreamCacheFile");
    d->methods->release(d);
    return r == kZemOk ? std::string(cache) : std::string();
}

std::string FileBytes(const std::string &path) {
    std::string bytes;
    if (FILE *f = std::fopen(path.c_str(), "rb")) {
        char b[4096];
        size_t n;
        while ((n = std::fread(b, 1, sizeof b, f)) > 0) bytes.append(b, n);
        std::fclose(f);
    }
    return bytes;
}

// The code a transfer that ended short may answer.
bool FailureCode(uint32_t r, bool interrupted) { return r == kZemIoError || (interrupted && r == kZemNetInterrupted); }

// Reads the stream from 0 to its end in pieces of the input's sizes; the
// bytes read, and the answer that ended the reading.
struct Reading {
    std::string bytes;
    uint32_t last = kZemOk;
};

Reading ReadAll(ZemStream *s, FuzzBytes &in, bool interrupt, const std::string &address, bool *interrupted) {
    static const uint32_t kPieces[] = {1, 7, 100, 1000, 4096, 65536, 3};
    Reading r;
    uint32_t available = 0;
    std::vector<char> buffer(65536);
    const auto start = Clock::now();
    for (int step = 0;; ++step) {
        if (interrupt && !*interrupted && (available > 0 || Late(start))) {
            // The user's stop, as the engine's wait loops make it.
            std::string why;
            NetFetch *f = NetFetchOpen(address.c_str(), &why);
            Check(f != nullptr);
            NetFetchInterrupt(f);
            NetFetchRelease(f);
            *interrupted = true;
        }
        uint32_t now = 0;
        const uint32_t a = s->methods->bytesAvailable(s, &now);
        Check(a == kZemOk || a == kZemNotArrived || FailureCode(a, *interrupted));
        if (a == kZemOk) {
            Check(now >= available); // what has come stays
            available = now;
        }
        uint32_t size = 0;
        const uint32_t z = s->methods->size(s, &size);
        Check(z == kZemOk || z == kZemNotArrived || FailureCode(z, *interrupted));
        if (z != kZemOk) Check(size == 0);
        const uint32_t piece = kPieces[in.U8() % (sizeof kPieces / sizeof kPieces[0])];
        uint32_t got = 0;
        const uint32_t rc = s->methods->read(s, buffer.data(), piece, &got);
        Check(got <= piece);
        r.bytes.append(buffer.data(), got);
        if (rc == kZemNotArrived) {
            Check(got == 0); // a read that cannot be whole takes nothing
            Late(start);
            NetFetchIdle(2); // the engine's net service's turn, with a short wait
            continue;
        }
        if (rc == kZemOk) {
            Check(got == piece);
            // Now and then back a little, and the same bytes again.
            if (step % 5 == 4 && !r.bytes.empty()) {
                const uint32_t back = std::min<uint32_t>(static_cast<uint32_t>(r.bytes.size()), 1 + in.U8() * 13);
                const uint32_t at = static_cast<uint32_t>(r.bytes.size()) - back;
                Check(s->methods->seek(s, at) == kZemOk);
                uint32_t again = 0;
                const uint32_t rr = s->methods->read(s, buffer.data(), back, &again);
                Check(rr == kZemOk && again == back);
                Check(std::memcmp(buffer.data(), r.bytes.data() + at, back) == 0);
            }
            continue;
        }
        r.last = rc;
        Check(rc == kZemEndOfData || FailureCode(rc, *interrupted));
        return r;
    }
}

ZemStream *OpenStream(ZemFileObject *file) {
    ZemStream *s = nullptr;
    Check(file->methods->openStream(file, 0, &s) == kZemOk && s != nullptr);
    Check(s->methods->open(s, 1, 1) == kZemPermission); // only read
    if (s->methods->open(s, 0, 1) != kZemOk) {
        s->methods->release(s);
        return nullptr;
    }
    return s;
}

void CheckCopy(ZemStream *s, const Reading &r, std::vector<std::string> *copies) {
    const std::string cache = CacheFile(s);
    if (r.last != kZemEndOfData) {
        Check(cache.empty()); // no copy of what did not all come
        return;
    }
    Check(!cache.empty()); // every byte is there: so is the copy
    Check(InsideArea(cache, TheArea().temp));
    Check(fs::path(cache).parent_path() != TheArea().temp); // a folder of its own
    Check(FileBytes(cache) == r.bytes);
    copies->push_back(cache);
}

void Streams(FuzzBytes &in, uint32_t flags, const std::string &body) {
    const bool interrupt = flags & 0x10, second = flags & 0x20, sizeFirst = flags & 0x40;
    const Served served = Serve(in, flags & 4, flags & 8, body);
    ZemFileObject *file = AddressFile(served.address);
    Check(file != nullptr);
    if (sizeFirst) {
        // The file object's size slot: "not arrived yet" until the server gave it.
        const auto start = Clock::now();
        uint32_t size = 1, r = kZemNotArrived;
        while ((r = file->methods->size(file, &size)) == kZemNotArrived) {
            Check(size == 0);
            if (Late(start)) break;
            NetFetchIdle(2);
        }
        Check(r == kZemOk || r == kZemNotArrived || r == kZemIoError);
        if (r == kZemOk && served.mustSucceed) Check(size == served.body.size());
    }
    ZemStream *one = OpenStream(file);
    ZemStream *two = second ? OpenStream(file) : nullptr;
    file->methods->release(file);
    Check(one != nullptr && (!second || two != nullptr));
    Check(NetFetchCount() == 1); // streams of one address share its transfer
    bool interrupted = false;
    std::vector<std::string> copies;
    const Reading first = ReadAll(one, in, interrupt, served.address, &interrupted);
    CheckCopy(one, first, &copies);
    if (first.last == kZemEndOfData) {
        Check(!served.mustFail);
        Check(first.bytes.size() <= kDownloadMaxBytes);
        if (served.mustSucceed) Check(first.bytes == served.body);
        // The address the redirect led to.
        ZemDictionary *d = nullptr;
        Check(one->methods->propertyDictionary(one, &d) == kZemOk);
        char real[300] = {};
        const uint32_t rr = d->methods->get(d, 9, real, sizeof real, "tvkey-realurl");
        d->methods->release(d);
        if (served.plain && !served.real.empty() && !(flags & 4)) Check(rr == kZemOk && served.real == real);
        if (served.plain && served.real.empty()) Check(rr != kZemOk);
    } else {
        Check(!served.mustSucceed || interrupted);
    }
    if (two != nullptr) {
        // The second stream reads the same transfer to the same end; a
        // transfer that failed is not handed on, so it may have made its own.
        const Reading other = ReadAll(two, in, false, served.address, &interrupted);
        if (first.last == kZemEndOfData) Check(other.last == first.last && other.bytes == first.bytes);
        CheckCopy(two, other, &copies);
        two->methods->release(two);
    }
    one->methods->release(one);
    Check(NetFetchCount() == 0);
    for (const std::string &copy : copies) Check(access(copy.c_str(), F_OK) != 0); // gone with the last stream
}

int32_t LoadByAddress(World &w, const std::string &address, uint32_t loadFlags, int32_t *code) {
    FileSpec spec{};
    Check(SnvFileSpecFromPath(&spec, SNV_LOCATION_NETWORK, address.c_str()));
    auto load = reinterpret_cast<decltype(&MovieInstanceLoad)>(SnvProcByOrdinal(88));
    char text[256];
    const auto start = Clock::now();
    int32_t r = kLoadPending;
    for (int32_t pass = 0; r == kLoadPending; ++pass) {
        if (pass != 0) {
            Late(start);
            usleep(100);
        }
        *code = 0;
        r = load(&w.instance, &spec, 0, code, text, sizeof text, 0, loadFlags);
    }
    return r;
}

void Movie(FuzzBytes &in, uint32_t flags, const std::string &body) {
    World &w = TheWorld();
    Check(w.ok);
    const Served served = Serve(in, false, flags & 8, body);
    const uint32_t loadFlags = flags & 0x10 ? uint32_t{kLoadNoWait} : 0u;
    int32_t code = 0;
    const int32_t net = LoadByAddress(w, served.address, loadFlags, &code);
    Check(net == 0 || net == 1);
    if (net == 0) Check(code != 0);
    // (A body cut short may still hold every chunk the movie needs.)
    if (served.errorStatus) Check(net == 0);
    Check(NetFetchCount() <= 1); // the movie's file, while the movie holds it
    static const std::string path = ScratchFilePath("net_fetch_fuzz.dir");
    char text[256];
    if (served.mustSucceed) {
        // The same bytes from a local file load as they did from the address.
        Check(WriteScratchFile(path, reinterpret_cast<const uint8_t *>(served.body.data()), served.body.size()));
        const int32_t local = LoadLocalMovie(&w.instance, path, loadFlags, &code, text, sizeof text);
        Check(local == net);
    }
    // The next input starts from a local movie, which holds no transfer.
    Check(WriteScratchFile(path, w.bytes.data(), w.bytes.size()));
    Check(LoadLocalMovie(&w.instance, path, 0, &code, text, sizeof text) == 1);
    std::remove(path.c_str());
}

// A callback interface of the Annex's, counting its references.
struct Callback {
    const SnvUnknownMethods *methods;
    int32_t refs;
};
SnvResult CallbackQuery(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
const SnvUnknownMethods kCallbackMethods = {
    CallbackQuery, [](void *self) -> uint32_t { return ++static_cast<Callback *>(self)->refs; },
    [](void *self) -> uint32_t { return --static_cast<Callback *>(self)->refs; }};

// A source that names the address, as a named stream does.
struct Source {
    const SnvNamedStreamMethods *methods;
    std::string name;
};
const SnvNamedStreamMethods kSourceMethods = [] {
    SnvNamedStreamMethods m{};
    m.queryInterface = CallbackQuery;
    m.addRef = [](void *) -> uint32_t { return 1; };
    m.release = [](void *) -> uint32_t { return 1; };
    m.name = [](void *self, char *buffer, uint32_t size) -> SnvResult {
        std::snprintf(buffer, size, "%s", static_cast<Source *>(self)->name.c_str());
        return SNV_OK;
    };
    return m;
}();

void OpenAndWait(FuzzBytes &in, uint32_t flags, const std::string &body) {
    World &w = TheWorld();
    Check(w.ok);
    EngineMovie *movie = w.Movie();
    Check(movie != nullptr);
    MovieContextScope scope(movie);
    const Served served = Serve(in, flags & 4, flags & 8, body);
    const bool download = flags & 0x10;
    void *netDownload = nullptr;
    Callback callback{&kCallbackMethods, 0};
    Source source{&kSourceMethods, served.address};
    std::string why;
    NetFetch *held = nullptr;
    if (download) {
        const SnvGuid player = SNV_CLASS_PLAYER, iid = SNV_IID_NET_DOWNLOAD;
        Check(ZemCreateInstance(AsZemGuid(&player), AsZemGuid(&iid), &netDownload) == kZemOk && netDownload != nullptr);
        // The Annex's stream holds the transfer; the download is carried by the engine's net service.
        held = NetFetchOpen(served.address.c_str(), &why);
        Check(held != nullptr);
        const auto *m = *static_cast<const SnvNetDownloadMethods *const *>(netDownload);
        // Started while the transfer runs (the net service has turns to give).
        const int32_t started = m->start(netDownload, &callback, &source);
        Check(started == 0 || started == 1);
        Check(callback.refs == started);
        const auto start = Clock::now();
        for (int32_t polls = in.U8() % 4 == 0 ? 3 : 1 << 30; polls > 0 && m->poll(netDownload) != 0; --polls)
            Late(start);
        const SnvResult r = m->finish(netDownload, SNV_OK);
        Check(r == SNV_OK || r == SNV_E_NET_INTERRUPTED);
        Check(callback.refs == 0); // let go when it finished
        Check(m->poll(netDownload) == 0);
    }
    FileSpec spec{};
    Check(SnvFileSpecFromPath(&spec, SNV_LOCATION_NETWORK, served.address.c_str()));
    SetSessionResultCode(movie->session, 0);
    ZemStream *stream = reinterpret_cast<ZemStream *>(1);
    const int32_t r = OpenPathWaiting(movie, &spec, &stream);
    Check(r == 0 || r == 1 || r == 2);
    Check((r != 0) == (stream != nullptr));
    if (r == 0) {
        const uint32_t code = static_cast<uint32_t>(GetSessionResultCode(movie));
        Check(code == kZemIoError || code == kZemNetInterrupted || code == 0); // 0: the address was refused
        Check(!served.mustSucceed);
    }
    if (served.mustSucceed) Check(r == 1);
    if (r == 1) {
        Check(!served.mustFail);
        uint32_t size = 0, available = 0;
        Check(stream->methods->size(stream, &size) == kZemOk);
        Check(stream->methods->bytesAvailable(stream, &available) == kZemOk && available == size);
        std::string bytes(size, '\0');
        uint32_t got = 0;
        if (size != 0) Check(stream->methods->read(stream, bytes.data(), size, &got) == kZemOk && got == size);
        if (served.mustSucceed) Check(bytes == served.body);
    }
    if (stream != nullptr) stream->methods->release(stream);
    NetFetchRelease(held);
    if (netDownload != nullptr) Of<SnvUnknownMethods>(netDownload)->release(netDownload);
    Check(NetFetchCount() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Area &area = TheArea();
    TheServer();
    TheWorld();
    const size_t blocks = KvlBlocksInUse();
    FuzzBytes in{data, size};
    const uint32_t flags = in.U8();
    // The body: the input after the choices (the first 64 bytes of it).
    const size_t choices = std::min<size_t>(in.Left(), 5 + 64);
    FuzzBytes head{data + in.at, choices};
    const std::string body(reinterpret_cast<const char *>(data + in.at + choices), in.Left() - choices);
    switch (flags & 3) {
    case 1: Movie(head, flags, body); break;
    case 2: OpenAndWait(head, flags, body); break;
    default: Streams(head, flags, body); break;
    }
    Check(NetFetchCount() == 0);
    Check(Tree(area.temp).empty()); // every local copy went with its transfer
    Check(FileBytes((area.outside / "victim").string()) == "untouched");
    if ((flags & 3) == 0 || (flags & 3) == 3) Check(KvlBlocksInUse() == blocks);
    return 0;
}
