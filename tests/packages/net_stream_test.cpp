// The engine's network file streams at http addresses, read from a server of
// the test's own on 127.0.0.1: the bytes are readable as they arrive and
// reads past them answer "not arrived yet"; the size, the bytes arrived and
// the local cache file; streams of one address share one transfer; a body
// cut off half-way, a missing one and an interrupted transfer end in their
// failure instead of waiting for ever. The file object's size of an address,
// and the address the server's redirects led to.
#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "chunkfile/spec_stream.h"
#include "zem/component/file_stream.h"
#include "zem/packages/net_fetch.h"

#include "platform/filespec.h"
#include "snvapi_packages.h"
#include "tests/packages/package_fixture.h"
#include "tests/packages/test_server.h"

namespace {

using namespace packages;

std::vector<uint8_t> Body(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
    return b;
}

// A read stream of the network file class on the address, opened.
ZemStream *OpenAddress(const std::string &address) {
    ZemFileObject *file = nullptr;
    EXPECT_EQ(ZemCreateFileObject(&kZemNetFileClass, &kZemFileObjectInterface, &file), kZemOk);
    if (file == nullptr) return nullptr;
    std::vector<uint8_t> name(1, static_cast<uint8_t>(address.size()));
    name.insert(name.end(), address.begin(), address.end());
    ZemStream *s = nullptr;
    EXPECT_EQ(file->methods->setName(file, name.data()), kZemOk);
    EXPECT_EQ(file->methods->openStream(file, 0, &s), kZemOk);
    file->methods->release(file);
    if (s != nullptr && s->methods->open(s, 0, 1) != kZemOk) {
        s->methods->release(s);
        return nullptr;
    }
    return s;
}

struct Reading {
    std::vector<uint8_t> bytes;
    uint32_t last = kZemOk;      // the answer that ended the reading
    bool sawNotArrived = false;  // a read answered "not arrived yet"
    bool sawSizePending = false; // the size slot answered pending
    bool sawPartial = false;     // bytes available below the size
    bool availableGrewOnly = true;
};

// Reads the stream in pieces of `piece` bytes from position 0 until it ends
// or fails (at most 20 seconds), waiting a millisecond after each "not yet".
Reading ReadAll(ZemStream *s, uint32_t piece) {
    Reading r;
    std::vector<uint8_t> buffer(piece);
    uint32_t available = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
        uint32_t size = 0, now = 0;
        if (s->methods->size(s, &size) == kZemNotArrived) r.sawSizePending = true;
        uint32_t a = s->methods->bytesAvailable(s, &now);
        if (a == kZemOk) {
            if (now < available) r.availableGrewOnly = false;
            available = now;
            if (size != 0 && now < size) r.sawPartial = true;
        }
        uint32_t got = 0;
        uint32_t rc = s->methods->read(s, buffer.data(), piece, &got);
        r.bytes.insert(r.bytes.end(), buffer.begin(), buffer.begin() + got);
        if (rc == kZemNotArrived) {
            r.sawNotArrived = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        if (rc != kZemOk) {
            r.last = rc;
            break;
        }
    }
    return r;
}

TEST(NetStream, ABodySentInPiecesIsReadAsItArrives) {
    const std::vector<uint8_t> body = Body(200000);
    TestServer server({{"/movie.dir", body}}, 2048);
    ZemStream *s = OpenAddress(server.Url("/movie.dir"));
    ASSERT_NE(s, nullptr);
    Reading r = ReadAll(s, 1000);
    EXPECT_EQ(r.last, kZemEndOfData);
    EXPECT_EQ(r.bytes, body);
    EXPECT_TRUE(r.sawNotArrived) << "the reads ran ahead of the server at least once";
    EXPECT_TRUE(r.sawPartial);
    EXPECT_TRUE(r.availableGrewOnly);
    uint32_t size = 0, available = 0;
    EXPECT_EQ(s->methods->size(s, &size), kZemOk);
    EXPECT_EQ(size, body.size());
    EXPECT_EQ(s->methods->bytesAvailable(s, &available), kZemOk);
    EXPECT_EQ(available, body.size());
    // Seeking back reads the same bytes again.
    uint8_t again[16] = {};
    uint32_t got = 0;
    ASSERT_EQ(s->methods->seek(s, 1234), kZemOk);
    ASSERT_EQ(s->methods->read(s, again, sizeof again, &got), kZemOk);
    EXPECT_EQ(std::vector<uint8_t>(again, again + got), std::vector<uint8_t>(body.begin() + 1234, body.begin() + 1250));
    // The whole file is in a local cache file of its own, named like the address.
    ZemDictionary *d = nullptr;
    ASSERT_EQ(s->methods->propertyDictionary(s, &d), kZemOk);
    char cache[300] = {};
    ASSERT_EQ(d->methods->get(d, 9, cache, sizeof cache, "ZIOKey_NetStreamCacheFile"), kZemOk);
    d->methods->release(d);
    EXPECT_EQ(std::string(cache).substr(std::string(cache).rfind('/')), "/movie.dir");
    EXPECT_EQ(ReadFile(cache), body);
    EXPECT_EQ(s->methods->write(s, "x", 1, &got), kZemPermission);
    s->methods->release(s);
    EXPECT_NE(access(cache, F_OK), 0) << "the cache file goes with the last stream";
    EXPECT_EQ(NetFetchCount(), 0);
    EXPECT_EQ(server.Requests("/movie.dir"), 1);
}

TEST(NetStream, StreamsOfOneAddressShareOneTransfer) {
    const std::vector<uint8_t> body = Body(50000);
    TestServer server({{"/a.dir", body}}, 4096);
    ZemStream *one = OpenAddress(server.Url("/a.dir"));
    ZemStream *two = OpenAddress(server.Url("/a.dir"));
    ASSERT_NE(one, nullptr);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(NetFetchCount(), 1);
    EXPECT_EQ(ReadAll(one, 777).bytes, body);
    EXPECT_EQ(ReadAll(two, 5000).bytes, body);
    one->methods->release(one);
    EXPECT_EQ(NetFetchCount(), 1) << "the second stream still holds it";
    two->methods->release(two);
    EXPECT_EQ(NetFetchCount(), 0);
    EXPECT_EQ(server.Requests("/a.dir"), 1);
}

// Transfers that end short: the reads past what came, the bytes-arrived
// slot and the cache file all answer the failure.
TEST(NetStream, ATransferThatEndsShortAnswersItsFailure) {
    struct Case {
        const char *what;
        bool cut;         // the server stops half-way and closes
        const char *path; // what is asked for
        bool interrupt;   // the engine stops it once bytes came
        uint32_t failure; // what the reads answer at the end
    };
    const Case cases[] = {
        {"cut off half-way", true, "/package", false, kZemIoError},
        {"not on the server", false, "/missing", false, kZemIoError},
        {"interrupted", false, "/package", true, kZemNetInterrupted},
    };
    const std::vector<uint8_t> body = Body(120000);
    for (const Case &c : cases) {
        TestServer server(body, 1024, c.cut);
        ZemStream *s = OpenAddress(server.Url(c.path));
        ASSERT_NE(s, nullptr) << c.what;
        Reading r;
        if (c.interrupt) {
            // Wait for some bytes, then stop the transfer as a user interrupt does.
            uint32_t available = 0;
            for (int i = 0; i < 20000 && available == 0; ++i) {
                s->methods->bytesAvailable(s, &available);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_GT(available, 0u) << c.what;
            uint32_t got = 0;
            std::vector<uint8_t> rest(body.size());
            ASSERT_EQ(s->methods->read(s, rest.data(), static_cast<uint32_t>(rest.size()), &got), kZemNotArrived);
            EXPECT_EQ(got, 0u) << "a read that cannot be whole takes nothing";
            // The stream's own transfer: the one fetch alive.
            ASSERT_EQ(NetFetchCount(), 1);
            std::string why;
            NetFetch *f = NetFetchOpen(server.Url(c.path).c_str(), &why);
            ASSERT_NE(f, nullptr) << why;
            NetFetchInterrupt(f);
            NetFetchRelease(f);
        }
        r = ReadAll(s, 4096);
        EXPECT_EQ(r.last, c.failure) << c.what;
        EXPECT_LT(r.bytes.size(), body.size()) << c.what;
        uint32_t available = 0;
        EXPECT_EQ(s->methods->bytesAvailable(s, &available), c.failure) << c.what;
        ZemDictionary *d = nullptr;
        ASSERT_EQ(s->methods->propertyDictionary(s, &d), kZemOk);
        char cache[300] = {};
        EXPECT_NE(d->methods->get(d, 9, cache, sizeof cache, "ZIOKey_NetStreamCacheFile"), kZemOk) << c.what;
        d->methods->release(d);
        s->methods->release(s);
        EXPECT_EQ(NetFetchCount(), 0) << c.what;
    }
}

// A failed transfer is not handed to the next reader: the address is asked for again.
TEST(NetStream, AnAddressThatFailedIsFetchedAgain) {
    const std::vector<uint8_t> body = Body(3000);
    TestServer server({{"/b.dir", body}}, 4096);
    ZemStream *gone = OpenAddress(server.Url("/nothing"));
    ASSERT_NE(gone, nullptr);
    EXPECT_EQ(ReadAll(gone, 100).last, kZemIoError);
    ZemStream *still = OpenAddress(server.Url("/nothing"));
    ASSERT_NE(still, nullptr);
    EXPECT_EQ(ReadAll(still, 100).last, kZemIoError);
    EXPECT_EQ(server.Requests("/nothing"), 2);
    gone->methods->release(gone);
    still->methods->release(still);
    EXPECT_EQ(NetFetchCount(), 0);
}

TEST(NetStream, OnlyHttpAddressesAreFetched) {
    EXPECT_TRUE(NetFetchServes("http://127.0.0.1/x"));
    EXPECT_TRUE(NetFetchServes("HTTPS://example.invalid/x"));
    for (const char *other : {"/tmp/x.dir", "file:///tmp/x.dir", "ftp://127.0.0.1/x", "httpx://a", "", "http:/x"})
        EXPECT_FALSE(NetFetchServes(other)) << other;
    EXPECT_FALSE(NetFetchServes(nullptr));
    std::string why;
    EXPECT_EQ(NetFetchOpen("ftp://127.0.0.1/x", &why), nullptr);
    EXPECT_FALSE(why.empty());
}

// A network file object named with the address, not opened.
ZemFileObject *AddressFile(const std::string &address) {
    ZemFileObject *file = nullptr;
    EXPECT_EQ(ZemCreateFileObject(&kZemNetFileClass, &kZemFileObjectInterface, &file), kZemOk);
    if (file == nullptr) return nullptr;
    std::vector<uint8_t> name(1, static_cast<uint8_t>(address.size()));
    name.insert(name.end(), address.begin(), address.end());
    EXPECT_EQ(file->methods->setName(file, name.data()), kZemOk);
    return file;
}

// The file object's size slot at an address: "not arrived yet" until the
// server has given the size (in its header, or by ending a body sent without
// one), then the size; a missing file answers its failure. The transfer it
// starts is the one a stream on the address reads, and goes with both.
TEST(NetStream, TheFileObjectGivesTheSizeOfAnAddressOnceItIsKnown) {
    struct Case {
        const char *what;
        const char *path;
        uint32_t end;  // the answer it settles on
        bool mustPend; // the size cannot be known before the last byte
    };
    const Case cases[] = {
        {"sized", "/sized.dir", kZemOk, false},
        {"sent without its length", "/unsized/a.dir", kZemOk, true},
        {"not on the server", "/missing.dir", kZemIoError, false},
    };
    const std::vector<uint8_t> body = Body(30000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TestServer server({{"/sized.dir", body}, {"/unsized/a.dir", body}}, 1024);
        ZemFileObject *file = AddressFile(server.Url(c.path));
        ASSERT_NE(file, nullptr);
        uint32_t size = 1, r = kZemNotArrived;
        bool pended = false;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (r == kZemNotArrived && std::chrono::steady_clock::now() < until) {
            size = 1;
            r = file->methods->size(file, &size);
            if (r == kZemNotArrived) {
                pended = true;
                EXPECT_EQ(size, 0u);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        EXPECT_EQ(r, c.end);
        EXPECT_EQ(size, c.end == kZemOk ? body.size() : 0u);
        if (c.mustPend) {
            EXPECT_TRUE(pended);
        }
        EXPECT_EQ(NetFetchCount(), 1) << "the object holds its transfer";
        ZemStream *s = nullptr;
        ASSERT_EQ(file->methods->openStream(file, 0, &s), kZemOk);
        if (c.end == kZemOk) {
            ASSERT_EQ(s->methods->open(s, 0, 1), kZemOk);
            EXPECT_EQ(ReadAll(s, 4096).bytes, body);
            EXPECT_EQ(NetFetchCount(), 1) << "the stream reads the same transfer";
            EXPECT_EQ(file->methods->size(file, &size), kZemOk) << "asked again";
            EXPECT_EQ(size, body.size());
        }
        file->methods->release(file);
        s->methods->release(s);
        EXPECT_EQ(NetFetchCount(), 0);
        EXPECT_EQ(server.Requests(c.path), 1);
    }
}

// A container's stream that is not open asks the file object for the size:
// it arrives as the container's "still arriving" (502), then the size.
TEST(NetStream, ASpecStreamNotOpenGetsTheSizeOfItsAddress) {
    const std::vector<uint8_t> body = Body(20000);
    TestServer server({{"/unsized/m.dir", body}}, 1024);
    FileSpec spec{};
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_NETWORK, server.Url("/unsized/m.dir").c_str()));
    SpecStream *ss = nullptr;
    ASSERT_EQ(SpecStreamCreate(&spec, &ss), 0);
    uint32_t size = 0;
    int32_t r = 502;
    bool pended = false;
    for (int i = 0; i < 20000 && r == 502; ++i) {
        r = SpecStreamGetSize(ss, &size);
        if (r == 502) {
            pended = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    EXPECT_TRUE(pended);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(size, body.size());
    SpecStreamDispose(ss);
    EXPECT_EQ(NetFetchCount(), 0);
}

// After the server's redirects the stream names the address its bytes came
// from ("tvkey-realurl"), and the container's stream takes it as its own
// file; a stream that was not redirected names none.
TEST(NetStream, AStreamNamesTheAddressItsRedirectsLedTo) {
    const std::vector<uint8_t> body = Body(9000);
    TestServer server({{"/new/movie.dir", body}}, 1024, {{"/old.dir", "/new/movie.dir"}});
    auto realAddress = [](ZemStream *s) {
        ZemDictionary *d = nullptr;
        EXPECT_EQ(s->methods->propertyDictionary(s, &d), kZemOk);
        char text[300] = {};
        uint32_t r = d != nullptr ? d->methods->get(d, 9, text, sizeof text, "tvkey-realurl") : kZemKeyMissing;
        if (d != nullptr) d->methods->release(d);
        return r == kZemOk ? std::string(text) : std::string("(none)");
    };
    ZemStream *moved = OpenAddress(server.Url("/old.dir"));
    ASSERT_NE(moved, nullptr);
    Reading r = ReadAll(moved, 1000);
    EXPECT_EQ(r.last, kZemEndOfData);
    EXPECT_EQ(r.bytes, body);
    EXPECT_EQ(realAddress(moved), server.Url("/new/movie.dir"));
    moved->methods->release(moved);

    ZemStream *direct = OpenAddress(server.Url("/new/movie.dir"));
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(ReadAll(direct, 1000).bytes, body);
    EXPECT_EQ(realAddress(direct), "(none)");
    direct->methods->release(direct);

    FileSpec spec{};
    ASSERT_TRUE(KvlFileSpecSet(&spec, SNV_LOCATION_NETWORK, server.Url("/old.dir").c_str()));
    SpecStream *ss = nullptr;
    ASSERT_EQ(SpecStreamCreate(&spec, &ss), 0);
    ASSERT_EQ(SpecStreamOpen(ss), 0);
    uint32_t available = 0;
    for (int i = 0; i < 20000 && available < body.size(); ++i) {
        SpecStreamAvailable(ss, &available);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(available, body.size());
    FileSpec real{};
    SpecStreamGetSpec(ss, &real);
    EXPECT_EQ(std::string(real.path), server.Url("/new/movie.dir"));
    EXPECT_EQ(real.kind, static_cast<uint32_t>(SNV_LOCATION_NETWORK));
    SpecStreamDispose(ss);
    EXPECT_EQ(server.Requests("/old.dir"), 2);
    EXPECT_EQ(server.Requests("/new/movie.dir"), 3);
    EXPECT_EQ(NetFetchCount(), 0);
}

// Why a transfer failed stays known for the address after its fetch has
// gone (for a host's error line), in the download library's words.
TEST(NetStream, TheReasonOfTheLastFailureOfAnAddressIsKept) {
    const std::vector<uint8_t> body = Body(2000);
    TestServer server({{"/here.dir", body}}, 4096);
    const std::string missing = server.Url("/missing.dir"), here = server.Url("/here.dir");
    ZemStream *s = OpenAddress(missing);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ReadAll(s, 100).last, kZemIoError);
    s->methods->release(s);
    std::string why;
    EXPECT_TRUE(NetFetchLastFailure(missing.c_str(), &why));
    EXPECT_EQ(why, "the server answered HTTP 404");
    char text[16] = {};
    EXPECT_EQ(SnvNetFailure(missing.c_str(), text, sizeof text), 1);
    EXPECT_EQ(std::string(text), why.substr(0, sizeof text - 1)) << "cut to the room given";
    EXPECT_FALSE(NetFetchLastFailure(here.c_str(), &why));
    EXPECT_TRUE(why.empty());
    EXPECT_EQ(SnvNetFailure(nullptr, text, sizeof text), 0);
}

// A port on 127.0.0.1 that was free a moment ago.
int FreePort() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0) close(s);
    return port;
}

bool Listening(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = s >= 0 && connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    return ok;
}

// An https server (openssl's own test server on 127.0.0.1) whose
// certificate nobody vouches for: the download component verifies its
// peers, so the transfer fails on the certificate and takes no byte.
TEST(NetStream, AnHttpsServerWhoseCertificateIsNotTrustedIsRefused) {
    ScratchFolder dir;
    dir.path = (std::filesystem::temp_directory_path() / ("snv-https-" + std::to_string(getpid()))).string();
    std::filesystem::remove_all(dir.path);
    std::filesystem::create_directories(dir.path);
    ASSERT_EQ(std::system(("cd '" + dir.path +
                           "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem "
                           "-out cert.pem -subj /CN=127.0.0.1 -days 2 >/dev/null 2>&1")
                              .c_str()),
              0);
    WriteFile(dir.path + "/body.bin", Body(5000));
    const int port = FreePort();
    ASSERT_GT(port, 0);
    const std::string accept = "127.0.0.1:" + std::to_string(port);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        if (chdir(dir.path.c_str()) == 0)
            execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", "cert.pem", "-key", "key.pem",
                   "-WWW", "-quiet", static_cast<char *>(nullptr));
        _exit(127);
    }
    bool up = false;
    for (int i = 0; i < 500 && !(up = Listening(port)); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (up) {
        const std::string address = "https://" + accept + "/body.bin";
        std::string why;
        NetFetch *f = NetFetchOpen(address.c_str(), &why);
        EXPECT_NE(f, nullptr) << why;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (f != nullptr && NetFetchState(f) == kNetFetchRunning && std::chrono::steady_clock::now() < until)
            NetFetchIdle(10);
        EXPECT_EQ(NetFetchState(f), kNetFetchFailed);
        EXPECT_EQ(NetFetchArrived(f, 0), 0u);
        const std::string reason = NetFetchWhy(f);
        EXPECT_NE(reason.find("certificate"), std::string::npos) << reason;
        NetFetchRelease(f);
        EXPECT_EQ(NetFetchCount(), 0);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    ASSERT_TRUE(up) << "openssl s_server did not start";
}

} // namespace
