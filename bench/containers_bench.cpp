// Id-hash-table lookups and growable-array appends beside std::unordered_map
// and std::vector on the same data in the same run. Each pair also runs in
// one benchmark that times both sides alternately and reports their time
// ratio (our time / the peer's; below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

#include "core/base/grow_array.h"
#include "core/base/handles.h"
#include "parlo/values/id_hash.h"

#include "bench_support.h"

namespace {

// Times the same lookups and the same appends on two container implementations, singly and
// interleaved. The keys and probes are built once from a fixed seed and shared by both fillers, so
// the two sides hold equal data and are probed in the same order. Lookup benchmarks fill their
// containers before the timed loop, while the append functions build and destroy theirs inside it.
// The sums and counts they return go to DoNotOptimize, which keeps the work from being optimised
// away.
constexpr int32_t kKeys = 4096;
constexpr int32_t kLookups = 1 << 16;
constexpr int32_t kAppends = 1 << 16;

// Symbol-like keys: small, dense-ish ids with gaps, looked up in random order.
struct KeyData {
    std::vector<int32_t> keys;
    std::vector<int32_t> probes;
    KeyData() {
        std::mt19937 rng(12345);
        // Key k falls in 3k to 3k + 2, so the keys rise strictly and none repeats: k = 5 gives 15,
        // 16 or 17, and k = 6 starts at 18.
        for (int32_t k = 0; k < kKeys; ++k) keys.push_back(k * 3 + static_cast<int32_t>(rng() % 3));
        // Probes are drawn from the keys themselves, so each lookup is a hit; LookupAllOurs and
        // LookupAllPeer dereference the result unchecked and depend on this.
        for (int32_t k = 0; k < kLookups; ++k) probes.push_back(keys[rng() % kKeys]);
    }
};
const KeyData &Keys() {
    static KeyData data;
    return data;
}

// The caller owns the returned handle and passes it to HandleDispose when done.
KvlHandle FilledTable() {
    KvlHandle t = IdHashNewSized(kKeys);
    for (int32_t k : Keys().keys) *IdHashLookup(t, k, true, nullptr) = IntegerValue(k);
    return t;
}

std::unordered_map<int32_t, ScriptValue> FilledMap() {
    std::unordered_map<int32_t, ScriptValue> m;
    m.reserve(kKeys);
    for (int32_t k : Keys().keys) m[k] = IntegerValue(k);
    return m;
}

uintptr_t LookupAllOurs(KvlHandle t) {
    uintptr_t sum = 0;
    for (int32_t k : Keys().probes) sum += IdHashLookup(t, k, false, nullptr)->data;
    return sum;
}

uintptr_t LookupAllPeer(const std::unordered_map<int32_t, ScriptValue> &m) {
    uintptr_t sum = 0;
    for (int32_t k : Keys().probes) sum += m.find(k)->second.data;
    return sum;
}

uint32_t AppendAllOurs() {
    KvlHandle a = GrowArrayNew(34, 30, 4, 0);
    for (int32_t k = 0; k < kAppends; ++k) GrowArrayAppend(a, &k);
    uint32_t n = GrowArrayCount(a);
    HandleDispose(a);
    return n;
}

size_t AppendAllPeer() {
    // Nothing is reserved, so the cost of regrowing while appending is part of the measured time.
    std::vector<int32_t> v;
    for (int32_t k = 0; k < kAppends; ++k) v.push_back(k);
    return v.size();
}

void BM_IdHashLookup(benchmark::State &state) {
    KvlHandle t = FilledTable();
    for (auto _ : state) benchmark::DoNotOptimize(LookupAllOurs(t));
    state.SetItemsProcessed(state.iterations() * kLookups);
    HandleDispose(t);
}

void BM_UnorderedMapLookup(benchmark::State &state) {
    auto m = FilledMap();
    for (auto _ : state) benchmark::DoNotOptimize(LookupAllPeer(m));
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_GrowArrayAppend(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppendAllOurs());
    state.SetItemsProcessed(state.iterations() * kAppends);
}

void BM_VectorPushBack(benchmark::State &state) {
    for (auto _ : state) benchmark::DoNotOptimize(AppendAllPeer());
    state.SetItemsProcessed(state.iterations() * kAppends);
}

// Times one run of each side per iteration, alternating, and reports both
// rates and the time ratio against the peer named.
template <typename Ours, typename Peer>
void Paired(benchmark::State &state, int64_t items, Ours ours, Peer peer, const char *peerName) {
    using Clock = std::chrono::steady_clock;
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(ours());
        // t1 ends our interval and starts the peer's, so the two neither overlap nor leave a gap.
        auto t1 = Clock::now();
        benchmark::DoNotOptimize(peer());
        auto t2 = Clock::now();
        oursSeconds += std::chrono::duration<double>(t1 - t0).count();
        peerSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    double n = static_cast<double>(state.iterations()) * static_cast<double>(items);
    // Both sides process items once per iteration, hence the 2, whereas the rates below divide one
    // side's total: 10 iterations of 65536 lookups give n = 655360 but 1310720 items processed.
    state.SetItemsProcessed(state.iterations() * items * 2);
    state.counters["ours_per_s"] = n / oursSeconds;
    state.counters["peer_per_s"] = n / peerSeconds;
    SetTimeRatioCounter(state, oursSeconds, peerSeconds, peerName);
}

void BM_LookupOursVsUnorderedMap(benchmark::State &state) {
    KvlHandle t = FilledTable();
    auto m = FilledMap();
    Paired(
        state, kLookups, [&] { return LookupAllOurs(t); }, [&] { return LookupAllPeer(m); }, "std::unordered_map");
    HandleDispose(t);
}

void BM_AppendOursVsVector(benchmark::State &state) {
    Paired(
        state, kAppends, [] { return AppendAllOurs(); }, [] { return AppendAllPeer(); }, "std::vector");
}

} // namespace

BENCHMARK(BM_IdHashLookup);
BENCHMARK(BM_UnorderedMapLookup);
BENCHMARK(BM_GrowArrayAppend);
BENCHMARK(BM_VectorPushBack);
BENCHMARK(BM_LookupOursVsUnorderedMap);
BENCHMARK(BM_AppendOursVsVector);

BENCHMARK_MAIN();
