// The package check's digest and signature over a 50 MB package, ours
// (PackageDigest: the padded 4,096-byte blocks through SHA-1 with RSA)
// beside OpenSSL's libcrypto verifying a SHA-1 RSA signature over the same
// bytes in the same run. The package is signed by OpenSSL over the bytes
// the engine hashes, so both checks must answer "matches".
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <vector>

#include "zem/packages/package_reader.h"
#include "zem/packages/package_writer.h"

#include "bench_support.h"
#include "platform/stream.h"

namespace {

constexpr size_t kTotal = size_t{50} << 20;
constexpr uint32_t kStart = 100, kEnd = 228; // a 128-byte SIGN range in the first block

struct Fixture {
    std::vector<uint8_t> package, covered, signature, spki;
    EVP_PKEY *key = nullptr;
};

const Fixture &Data() {
    static Fixture *f = [] {
        auto *x = new Fixture;
        x->package = *NewPseudoRandomBytes(kTotal);
        x->key = EVP_RSA_gen(1024);
        unsigned char *der = nullptr;
        int n = i2d_PUBKEY(x->key, &der);
        x->spki.assign(der, der + n);
        OPENSSL_free(der);
        PackageSignedBytes(x->package, kStart, kEnd, &x->covered);
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        size_t length = 0;
        EVP_DigestSignInit(c, nullptr, EVP_sha1(), nullptr, x->key);
        EVP_DigestSign(c, nullptr, &length, x->covered.data(), x->covered.size());
        x->signature.resize(length);
        EVP_DigestSign(c, x->signature.data(), &length, x->covered.data(), x->covered.size());
        EVP_MD_CTX_free(c);
        return x;
    }();
    return *f;
}

void BM_PackageDigestOurs(benchmark::State &state) {
    const Fixture &f = Data();
    for (auto _ : state) {
        KvlStream *s = KvlStreamOnBuffer(f.package.data(), f.package.size());
        int32_t rc = PackageDigest(s, kStart, kEnd, f.signature.data(), static_cast<uint32_t>(f.signature.size()),
                                   f.spki.data(), static_cast<uint32_t>(f.spki.size()));
        KvlStreamClose(s);
        if (rc != 0) state.SkipWithError("the signature does not match");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_PackageDigestOpenssl(benchmark::State &state) {
    const Fixture &f = Data();
    for (auto _ : state) {
        EVP_MD_CTX *c = EVP_MD_CTX_new();
        EVP_DigestVerifyInit(c, nullptr, EVP_sha1(), nullptr, f.key);
        // The bytes the signature covers, 4,096 at a time as the engine feeds them.
        for (size_t at = 0; at < f.covered.size(); at += 4096) EVP_DigestVerifyUpdate(c, f.covered.data() + at, 4096);
        if (EVP_DigestVerifyFinal(c, f.signature.data(), f.signature.size()) != 1)
            state.SkipWithError("the signature does not match");
        EVP_MD_CTX_free(c);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

BENCHMARK(BM_PackageDigestOurs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackageDigestOpenssl)->Unit(benchmark::kMillisecond);

const char *const kPairs[][4] = {
    {"BM_PackageDigestOurs", "BM_PackageDigestOpenssl", "SHA-1 RSA check of a 50 MB package", "OpenSSL"},
};

} // namespace

int main(int argc, char **argv) { return RunBenchmarksWithRatios(argc, argv, "package digest", kPairs); }
