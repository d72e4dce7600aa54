// The engine's network file streams at http addresses, read from a server of
// the test's own on 127.0.0.1: the bytes are readable as they arrive and
// reads past them answer "not arrived yet"; the size, the bytes arrived and
// the local cache file; streams of one address share one transfer; a body
// cut off half-way, a missing one and an interrupted transfer end in their
// failure instead of waiting for ever.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/packages/package_fixture.h"
#include "tests/packages/test_server.h"
#include "zem/file_stream.h"
#include "zem/net_fetch.h"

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
    uint32_t last = kZemOk;       // the answer that ended the reading
    bool sawNotArrived = false;   // a read answered "not arrived yet"
    bool sawSizePending = false;  // the size slot answered pending
    bool sawPartial = false;      // bytes available below the size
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
        bool cut;             // the server stops half-way and closes
        const char *path;     // what is asked for
        bool interrupt;       // the engine stops it once bytes came
        uint32_t failure;     // what the reads answer at the end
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

} // namespace
