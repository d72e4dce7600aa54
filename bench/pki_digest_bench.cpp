// SHA-1 and MD5 over 256 MiB fed in 4096-byte updates, ours beside OpenSSL's
// libcrypto (EVP) on the same buffer in the same run. SHA-1 runs twice: on the
// processor's SHA instructions and on the portable code.
//
// Cycles per byte come from the time-stamp counter: on processors with an
// invariant TSC it ticks at the nominal frequency whatever the core's clock
// does, so the figure is "nominal cycles". The summary prints the best of the
// repetitions for each: MB/s (MiB per second), cycles per byte, and the time
// ratio (our time / OpenSSL's; below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <openssl/evp.h>
#include <string>
#include <vector>
#include <x86intrin.h>

#include "pki/digest.h"

#include "bench_support.h"

namespace {

constexpr size_t kTotal = size_t{256} << 20;
constexpr size_t kUpdate = 4096;

const std::vector<uint8_t> &Data() {
    static const std::vector<uint8_t> *d = NewPseudoRandomBytes(kTotal);
    return *d;
}

struct Best {
    double seconds = 0;
    double cycles = 0;
    std::string digest;
};
std::map<std::string, Best> gBest;

std::string Hex(const uint8_t *p, size_t n) {
    char s[3];
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(s, sizeof s, "%02x", p[i]);
        out += s;
    }
    return out;
}

// Runs body() once per iteration, timing each with the clock and the TSC.
template <typename Body> void Measure(benchmark::State &state, const char *name, Body body) {
    const auto &d = Data();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        uint64_t c0 = __rdtsc();
        std::string digest = body(d.data());
        uint64_t c1 = __rdtsc();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        Best &b = gBest[name];
        if (b.seconds == 0 || s < b.seconds) b = {s, static_cast<double>(c1 - c0), digest};
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

template <typename Ctx, void (*Init)(Ctx *), void (*Update)(Ctx *, const void *, size_t),
          void (*Final)(Ctx *, uint8_t *), size_t Out>
std::string Ours(const uint8_t *p) {
    Ctx c;
    Init(&c);
    for (size_t at = 0; at < kTotal; at += kUpdate) Update(&c, p + at, kUpdate);
    uint8_t out[20];
    Final(&c, out);
    return Hex(out, Out);
}

std::string Evp(const EVP_MD *md, const uint8_t *p) {
    EVP_MD_CTX *c = EVP_MD_CTX_new();
    EVP_DigestInit_ex(c, md, nullptr);
    for (size_t at = 0; at < kTotal; at += kUpdate) EVP_DigestUpdate(c, p + at, kUpdate);
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_DigestFinal_ex(c, out, &n);
    EVP_MD_CTX_free(c);
    return Hex(out, n);
}

void BM_Sha1_Ours_Hardware(benchmark::State &state) {
    if (!Sha1SelectPath(kSha1Hardware)) {
        state.SkipWithError("this processor has no SHA instructions");
        return;
    }
    Measure(state, "sha1 ours (SHA instructions)", Ours<Sha1Context, Sha1Init, Sha1Update, Sha1Final, 20>);
}

void BM_Sha1_Ours_Vector(benchmark::State &state) {
    if (!Sha1SelectPath(kSha1Vector)) {
        state.SkipWithError("this processor has no SSSE3 instructions");
        return;
    }
    Measure(state, "sha1 ours (vector schedule)", Ours<Sha1Context, Sha1Init, Sha1Update, Sha1Final, 20>);
    Sha1SelectPath(kSha1Hardware);
}

void BM_Sha1_Ours_Portable(benchmark::State &state) {
    Sha1SelectPath(kSha1Portable);
    Measure(state, "sha1 ours (portable)", Ours<Sha1Context, Sha1Init, Sha1Update, Sha1Final, 20>);
    Sha1SelectPath(kSha1Hardware);
}

void BM_Sha1_OpenSSL(benchmark::State &state) {
    Measure(state, "sha1 openssl", [](const uint8_t *p) { return Evp(EVP_sha1(), p); });
}

void BM_Md5_Ours(benchmark::State &state) {
    Measure(state, "md5 ours", Ours<Md5Context, Md5Init, Md5Update, Md5Final, 16>);
}

void BM_Md5_OpenSSL(benchmark::State &state) {
    Measure(state, "md5 openssl", [](const uint8_t *p) { return Evp(EVP_md5(), p); });
}

BENCHMARK(BM_Sha1_Ours_Hardware)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha1_Ours_Vector)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha1_Ours_Portable)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Sha1_OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Md5_Ours)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond)->Iterations(5);

void Line(const char *name, const char *peer) {
    auto it = gBest.find(name);
    if (it == gBest.end()) return;
    const Best &b = it->second;
    const double mb = static_cast<double>(kTotal) / (1024.0 * 1024.0);
    std::printf("  %-30s %8.1f MB/s  %6.2f cycles/byte", name, mb / b.seconds, b.cycles / static_cast<double>(kTotal));
    auto p = peer != nullptr ? gBest.find(peer) : gBest.end();
    if (p != gBest.end()) {
        std::printf("  time ratio %.3f (our time / OpenSSL time)", TimeRatio(b.seconds, p->second.seconds));
        if (p->second.digest != b.digest) std::printf("  DIGESTS DIFFER");
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\nbest of run, 256 MiB in 4096-byte updates (cycles are TSC ticks at the nominal frequency):\n");
    Line("sha1 ours (SHA instructions)", "sha1 openssl");
    Line("sha1 ours (vector schedule)", "sha1 openssl");
    Line("sha1 ours (portable)", "sha1 openssl");
    Line("sha1 openssl", nullptr);
    Line("md5 ours", "md5 openssl");
    Line("md5 openssl", nullptr);
    return 0;
}
