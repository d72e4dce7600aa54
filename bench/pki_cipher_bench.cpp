// DES-CBC, DES-EDE3-CBC and RC2-CBC encryption of 16 MiB fed in 4096-byte
// updates: ours through the toolkit's object interfaces beside OpenSSL's
// libcrypto (EVP, with its legacy provider for these ciphers) on the same
// buffer, key and IV in the same run. The summary prints the best of the
// repetitions as MiB per second, the time ratio (our time / OpenSSL's; below
// 1 means ours is faster), and whether both made the same ciphertext.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <string>
#include <vector>

#include "pki/chooser.h"
#include "pki/cipher.h"
#include "pki/objects.h"

#include "bench_support.h"

namespace {

// Registers two benchmarks for each row of the cipher table and times a complete encryption, from
// creating the cipher objects to destroying them. Both encryptors take the same row and plaintext
// and return the ciphertext, so a run yields a time and an output to compare. The timed wrapper
// keeps the fastest run of each side in a global map, under "ours " or "openssl " plus the cipher
// name. After the runs main looks the results up by those same strings, so the two spellings must
// stay alike.
constexpr size_t kTotal = size_t{16} << 20;
constexpr size_t kUpdate = 4096;

// Built on the first call and kept until the process ends. Run asks for it before its loop, so
// generating the bytes is not timed.
const std::vector<uint8_t> &Data() {
    static const std::vector<uint8_t> *d = NewPseudoRandomBytes(kTotal);
    return *d;
}

// One array serves the whole table through keyLength: des-cbc is given the first 8 bytes, rc2-cbc
// 16 and des-ede3-cbc all 24.
const uint8_t kKey[24] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1, 0x01, 0x23, 0x45, 0x67,
                          0x89, 0xab, 0xcd, 0xef, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
const uint8_t kIv[8] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18};

struct Cipher {
    const char *name;
    AlgorithmInfoAccessor info;
    KeyInfoAccessor form;
    uint32_t keyLength;
    const char *evp;
};
const Cipher kCiphers[] = {
    {"des-cbc", AlgInfoDesCbc, KeyInfoDesKey, 8, "DES-CBC"},
    {"des-ede3-cbc", AlgInfoDesEde3Cbc, KeyInfoDesEde3Key, 24, "DES-EDE3-CBC"},
    {"rc2-cbc", AlgInfoRc2Cbc, KeyInfoRc2Key, 16, "RC2-CBC"},
};

struct Best {
    double seconds = 0;
    std::vector<uint8_t> out;
};
std::map<std::string, Best> gBest;

std::vector<uint8_t> Ours(const Cipher &c, const uint8_t *p) {
    // 16 MiB is a whole number of 8-byte blocks, so block padding adds one full block; the extra 8
    // bytes hold it.
    std::vector<uint8_t> out(kTotal + 8);
    AlgorithmObject *alg = nullptr;
    KeyObject *key = nullptr;
    AlgorithmObjectNew(&alg);
    KeyObjectNew(&key);
    AlgorithmIdParameters parameters{};
    std::memcpy(parameters.iv, kIv, 8);
    CipherKey k{kKey, c.keyLength, 0};
    AlgorithmObjectSetInfo(alg, c.info, &parameters);
    KeyObjectSetInfo(key, c.form, &k);
    size_t at = 0;
    // A failed init leaves the offset at 0, so an empty vector is returned and the summary prints
    // NO for the row.
    if (EncryptInit(alg, key, kToolkitFullChooser, nullptr) == 0) {
        for (size_t i = 0; i < kTotal; i += kUpdate) {
            uint32_t n = 0;
            EncryptUpdate(alg, out.data() + at, &n, static_cast<uint32_t>(out.size() - at), p + i, kUpdate, nullptr,
                          nullptr);
            at += n;
        }
        uint32_t n = 0;
        EncryptFinal(alg, out.data() + at, &n, static_cast<uint32_t>(out.size() - at), nullptr, nullptr);
        at += n;
    }
    out.resize(at);
    AlgorithmObjectDestroy(&alg);
    KeyObjectDestroy(&key);
    return out;
}

std::vector<uint8_t> Theirs(const Cipher &c, const uint8_t *p) {
    std::vector<uint8_t> out(kTotal + 8);
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, c.evp, nullptr);
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    size_t at = 0;
    // The order matters: choose the cipher, set the key length, and only then pass the key, whose
    // bytes are read according to that length. A cipher that could not be fetched gives an empty
    // result.
    if (cipher != nullptr && EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(c.keyLength)) == 1 &&
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, kKey, kIv) == 1) {
        for (size_t i = 0; i < kTotal; i += kUpdate) {
            int n = 0;
            EVP_EncryptUpdate(ctx, out.data() + at, &n, p + i, kUpdate);
            at += static_cast<size_t>(n);
        }
        int n = 0;
        EVP_EncryptFinal_ex(ctx, out.data() + at, &n);
        at += static_cast<size_t>(n);
    }
    out.resize(at);
    EVP_CIPHER_CTX_free(ctx);
    EVP_CIPHER_free(cipher);
    return out;
}

template <bool Mine> void Run(benchmark::State &state, const Cipher *c) {
    const auto &d = Data();
    std::string name = std::string(Mine ? "ours " : "openssl ") + c->name;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        std::vector<uint8_t> out = Mine ? Ours(*c, d.data()) : Theirs(*c, d.data());
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Best &b = gBest[name];
        // Zero seconds marks an entry with no run yet. The clock has already been read, so moving
        // the ciphertext into the map costs no measured time.
        if (b.seconds == 0 || s < b.seconds) b = {s, std::move(out)};
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

} // namespace

int main(int argc, char **argv) {
    // Loading a provider explicitly stops OpenSSL from loading the default one by itself, so both
    // are named here; DES-EDE3-CBC comes from the default provider.
    OSSL_PROVIDER_load(nullptr, "legacy");
    OSSL_PROVIDER_load(nullptr, "default");
    for (const Cipher &c : kCiphers) {
        benchmark::RegisterBenchmark((std::string("ours/") + c.name).c_str(), Run<true>, &c)->Iterations(3);
        benchmark::RegisterBenchmark((std::string("openssl/") + c.name).c_str(), Run<false>, &c)->Iterations(3);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    PrintTimeRatioHeading("OpenSSL");
    std::printf("%-14s %12s %12s %10s %s\n", "cipher", "ours MiB/s", "openssl", "time ratio", "same output");
    for (const Cipher &c : kCiphers) {
        const Best &o = gBest[std::string("ours ") + c.name], &t = gBest[std::string("openssl ") + c.name];
        // A benchmark left out by a command-line filter has a fresh entry with zero seconds;
        // skipping the row avoids dividing by it.
        if (o.seconds == 0 || t.seconds == 0) continue;
        // The total is 16 MiB, so a best time of 0.08 s prints as 200 MiB/s.
        double mo = kTotal / 1048576.0 / o.seconds, mt = kTotal / 1048576.0 / t.seconds;
        std::printf("%-14s %12.1f %12.1f %10.2f %s\n", c.name, mo, mt, TimeRatio(o.seconds, t.seconds),
                    !t.out.empty() && o.out == t.out ? "yes" : "NO");
    }
    return 0;
}
