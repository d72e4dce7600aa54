// RSA-1024 and RSA-2048 signature checks with e = 65537, ours beside
// OpenSSL's libcrypto on the same keys and signatures in the same run.
//
// Two pairs per key size:
// - verify: a sha1WithRSA signature over 64 bytes, ours through the toolkit's
//   objects (algorithm object made, set, VerifyInit, VerifyUpdate,
//   VerifyFinal, destroyed; the key object made once, as a caller that checks
//   many signatures with one key would), OpenSSL's through EVP_DigestVerify
//   on a parsed key;
// - raw: s^e mod n alone, ours through the RSA public-key method, OpenSSL's
//   through EVP_PKEY_verify_recover without padding.
// The summary prints verifies per second and our rate over OpenSSL's.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <string>
#include <vector>

#include "pki/ber.h"
#include "pki/chooser.h"
#include "pki/objects.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "bench_support.h"

namespace {

// Times signature checks against key sets that are generated once per key size and shared by the
// four benchmarks. OpenSSL makes the key and signs the data; the encoded public key then goes into
// our key object, and the bare modulus and exponent feed the raw benchmark. A custom reporter
// collects the lowest time per iteration under "function/bits" while the usual console table is
// printed. When the runs are over, main rebuilds those names from the kind and the key size, so
// renaming a benchmark means changing the strings there too.
struct KeySet {
    EVP_PKEY *pkey = nullptr;
    std::vector<uint8_t> spki, modulus, exponent, signature;
    std::vector<uint8_t> data = std::vector<uint8_t>(64, 0x5A);
    KeyObject *key = nullptr;
};

// Returns the number as big-endian bytes without leading zeros: the exponent 65537 becomes 01 00
// 01, and a 1024-bit modulus takes 128 bytes. OpenSSL allocates the BIGNUM because bn starts as
// null, so it is freed here. A missing parameter gives an empty vector.
std::vector<uint8_t> BnBytes(const EVP_PKEY *pkey, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1) return {};
    std::vector<uint8_t> out(BN_num_bytes(bn));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// Builds the set for a key size on first use and returns the same one afterwards; a non-null pkey
// marks it as built. References stay valid when another size is added, because std::map does not
// move its elements. The benchmarks call this before their loops, so key generation is not timed.
KeySet &Keys(int bits) {
    static std::map<int, KeySet> keys;
    KeySet &k = keys[bits];
    if (k.pkey != nullptr) return k;
    k.pkey = EVP_RSA_gen(static_cast<unsigned>(bits));
    // With a null pointer i2d_PUBKEY allocates the buffer itself, so it is copied into spki and
    // then released with OPENSSL_free.
    unsigned char *der = nullptr;
    int n = i2d_PUBKEY(k.pkey, &der);
    k.spki.assign(der, der + n);
    OPENSSL_free(der);
    k.modulus = BnBytes(k.pkey, "n");
    k.exponent = BnBytes(k.pkey, "e");
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    size_t sigLength = 0;
    EVP_DigestSignInit(md, nullptr, EVP_sha1(), nullptr, k.pkey);
    // The first call, with no output buffer, asks for the signature size; the second one signs.
    EVP_DigestSign(md, nullptr, &sigLength, k.data.data(), k.data.size());
    k.signature.resize(sigLength);
    EVP_DigestSign(md, k.signature.data(), &sigLength, k.data.data(), k.data.size());
    EVP_MD_CTX_free(md);
    KeyObjectNew(&k.key);
    // The item points into k.spki, which stays in the static map for the rest of the process.
    BerItem item{k.spki.data(), k.spki.size()};
    if (KeyObjectSetInfo(k.key, KeyInfoRsaPublicBer, &item) != 0) std::fprintf(stderr, "key refused\n");
    return k;
}

// Runs one complete check and returns 0 on success. The first non-zero status skips the remaining
// steps and is the one returned, while the algorithm object is destroyed on either path. The key
// object belongs to the key set and is left alone.
int32_t OurVerify(KeySet &k) {
    AlgorithmObject *alg = nullptr;
    int32_t status = AlgorithmObjectNew(&alg);
    if (status == 0) status = AlgorithmObjectSetInfo(alg, AlgInfoSha1RsaVerify, nullptr);
    if (status == 0) status = VerifyInit(alg, k.key, kEngineVerifyChooser, nullptr);
    if (status == 0) status = VerifyUpdate(alg, k.data.data(), static_cast<uint32_t>(k.data.size()), nullptr);
    if (status == 0)
        status = VerifyFinal(alg, k.signature.data(), static_cast<uint32_t>(k.signature.size()), nullptr, nullptr);
    AlgorithmObjectDestroy(&alg);
    return status;
}

void BM_OursVerify(benchmark::State &state) {
    KeySet &k = Keys(static_cast<int>(state.range(0)));
    // One check before the loop turns a failure into a reported error, so the timed loop need not
    // test the status.
    if (OurVerify(k) != 0) {
        state.SkipWithError("our verify failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(OurVerify(k));
    state.SetItemsProcessed(state.iterations());
}

void BM_OpensslVerify(benchmark::State &state) {
    KeySet &k = Keys(static_cast<int>(state.range(0)));
    EVP_MD_CTX *md = EVP_MD_CTX_new();
    for (auto _ : state) {
        // The context is reused, but a one-shot verify finishes its operation, so it is
        // initialised again for every signature. That setup is part of the measured time, as
        // creating the algorithm object is on our side.
        EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, k.pkey);
        int ok = EVP_DigestVerify(md, k.signature.data(), k.signature.size(), k.data.data(), k.data.size());
        if (ok != 1) {
            state.SkipWithError("openssl verify failed");
            break;
        }
        benchmark::DoNotOptimize(ok);
    }
    EVP_MD_CTX_free(md);
    state.SetItemsProcessed(state.iterations());
}

void BM_OursRaw(benchmark::State &state) {
    KeySet &k = Keys(static_cast<int>(state.range(0)));
    RsaPublicKey key{k.modulus.data(), static_cast<uint32_t>(k.modulus.size()), k.exponent.data(),
                     static_cast<uint32_t>(k.exponent.size())};
    // Drives the method table directly: ask for the context size, allocate that much, fetch the
    // destructor, then init. Init stays outside the loop, so an iteration measures the update
    // alone. The destructor has to run before the vector that holds the context goes away.
    const AlgorithmMethod &m = AlgorithmMethodRsaPublic;
    uint32_t size = 0;
    m.contextSize(&size, &key);
    std::vector<uint8_t> context(size);
    void (*destroy)(void *) = nullptr;
    m.setDestructor(&destroy);
    m.init(context.data(), &key, nullptr);
    std::vector<uint8_t> out(k.modulus.size());
    for (auto _ : state) {
        uint32_t n = 0;
        int status = m.update(context.data(), out.data(), &n, static_cast<uint32_t>(out.size()), k.signature.data(),
                              static_cast<uint32_t>(k.signature.size()), nullptr);
        // The result must fill the whole modulus length, 128 bytes for RSA-1024 and 256 for
        // RSA-2048; a shorter one counts as a failure.
        if (status != 0 || n != out.size()) {
            state.SkipWithError("our exponentiation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    destroy(context.data());
    state.SetItemsProcessed(state.iterations());
}

void BM_OpensslRaw(benchmark::State &state) {
    KeySet &k = Keys(static_cast<int>(state.range(0)));
    EVP_PKEY_CTX *ctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    EVP_PKEY_verify_recover_init(ctx);
    // Padding can be set only after the operation is initialised. Without padding the call returns
    // the bare result of the exponentiation, which matches what our raw method computes.
    EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_NO_PADDING);
    std::vector<uint8_t> out(k.modulus.size());
    for (auto _ : state) {
        // n is the buffer size on entry and the result size on return, so it is set again for each
        // call.
        size_t n = out.size();
        if (EVP_PKEY_verify_recover(ctx, out.data(), &n, k.signature.data(), k.signature.size()) != 1) {
            state.SkipWithError("openssl recover failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    EVP_PKEY_CTX_free(ctx);
    state.SetItemsProcessed(state.iterations());
}

// With ReportAggregatesOnly(false) the three repetitions reach the reporter one by one, which it
// needs to pick the best.
BENCHMARK(BM_OursVerify)->Arg(1024)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_OpensslVerify)->Arg(1024)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_OursRaw)->Arg(1024)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(false);
BENCHMARK(BM_OpensslRaw)->Arg(1024)->Arg(2048)->Repetitions(3)->ReportAggregatesOnly(false);

// Keeps the best time of each benchmark's repetitions.
class BestReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> best;
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            // Aggregates such as the standard deviation arrive here as runs too, and a tiny
            // deviation would otherwise pass for the best time.
            if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
            // Built from the function name and argument alone, for example "BM_OursRaw/2048". The
            // full run name also carries the repetition setting, which main's lookup does not
            // have.
            std::string name = r.run_name.function_name + "/" + r.run_name.args;
            // Processor time: on a shared machine the wall clock also counts
            // the turns other processes took (every run here is one thread).
            double t = r.GetAdjustedCPUTime() * 1e-9; // ns per iteration to seconds
            if (best.count(name) == 0 || t < best[name]) best[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    BestReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nRSA with e = 65537, best of the repetitions (per second; time ratio = our time / OpenSSL time)\n");
    for (const char *kind : {"Verify", "Raw"}) {
        for (const char *bits : {"1024", "2048"}) {
            std::string ours = std::string("BM_Ours") + kind + "/" + bits;
            std::string peer = std::string("BM_Openssl") + kind + "/" + bits;
            // Tested with count because operator[] would insert a zero time, and the rate would
            // divide by it. Filtered or failed benchmarks end up here.
            if (reporter.best.count(ours) == 0 || reporter.best.count(peer) == 0) {
                std::printf("  %-6s RSA-%s  n/a\n", kind, bits);
                continue;
            }
            // Rates are the inverse of the times: 0.00002 s per check prints as 50000/s. The ratio
            // below takes the times themselves.
            double a = 1.0 / reporter.best[ours], b = 1.0 / reporter.best[peer];
            std::printf("  %-6s RSA-%s  ours %10.0f/s  OpenSSL %10.0f/s  time ratio %.2f\n", kind, bits, a, b,
                        TimeRatio(reporter.best[ours], reporter.best[peer]));
        }
    }
    benchmark::Shutdown();
    return 0;
}
