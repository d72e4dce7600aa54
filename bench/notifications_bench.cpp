// Notification delivery: a frame-step notification sent 10,000 times to 100
// registered clients (nanoseconds per client reached), beside Lua 5.4
// calling 100 listener functions of a table for each of 10,000 events in
// the same run.
#include <benchmark/benchmark.h>
#include <chrono>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "zem/component/notifications.h"
#include "zem/component/registry.h"

#include "bench_support.h"
#include "snvapi.h"

namespace {

// The Lua chunk spells out this count and the next as literals, and both sides' times are divided
// by their product, so a change here must be made there too.
constexpr int32_t kListeners = 100;
constexpr int32_t kSends = 10000;

// The listeners are created inside the timed chunk, but 100 closures weigh little against
// 1,000,000 calls.
const char kLuaLoop[] = "local heard = 0\n"
                        "local listeners = {}\n"
                        "for i = 1, 100 do listeners[i] = function(guid, subject, refcon) heard = heard + 1 end end\n"
                        "for n = 1, 10000 do\n"
                        "  for i = 1, #listeners do listeners[i](n, nil, i) end\n"
                        "end\n"
                        "return heard";

// The method table pointer comes first, as in a COM object, and Notify casts the object pointer it
// receives back to this type.
struct Client {
    const SnvNotificationClientMethods *methods;
    int64_t heard;
};
SnvResult QI(void *, const SnvGuid *, void **out) {
    *out = nullptr;
    return SNV_E_NO_INTERFACE;
}
// The clients live in a static array, so references are not counted and a constant is answered.
uint32_t AddRef(void *) { return 1; }
uint32_t Release(void *) { return 1; }
// Does no more than count, so that the time measured is that of the delivery.
SnvResult Notify(void *self, const SnvGuid *, void *, uintptr_t) {
    ++static_cast<Client *>(self)->heard;
    return SNV_OK;
}
const SnvNotificationClientMethods kMethods = {QI, AddRef, Release, Notify};

template <typename F> double Seconds(F f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_NotifyHundredListeners(benchmark::State &state) {
    HostRecord host{};
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    // Each step builds on the one before, and the first failure stops the chain.
    if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1 ||
        MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) {
        state.SkipWithError("no session");
        return;
    }
    auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
    const SnvGuid frameStep = SNV_NOTIFY_FRAME_STEP;
    static Client clients[kListeners];
    // The array outlives a call of this function, so the counts are reset on every entry.
    for (Client &c : clients) {
        c = Client{&kMethods, 0};
        RegisterNotification(movie->session, &frameStep, &c, nullptr, 0);
    }
    Lua lua;
    const bool haveLua = lua.Load();
    double ours = 0, theirs = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        // Each side has its own stopwatch because both run in one iteration; the library's own
        // time covers the two together.
        ours += Seconds([&] {
            for (int32_t i = 0; i < kSends; ++i) SendNotification(movie, 7, movie);
        });
        if (haveLua) theirs += Seconds([&] { benchmark::DoNotOptimize(lua.Run(kLuaLoop)); });
        ++runs;
    }
    int64_t heard = 0;
    for (const Client &c : clients) heard += c.heard;
    // With 5 iterations the total must be 5 * 10,000 * 100 = 5,000,000.
    if (heard != runs * kSends * kListeners) state.SkipWithError("a client was not reached every time");
    const double deliveries = static_cast<double>(runs) * kSends * kListeners;
    // For example, 0.05 s over 5,000,000 deliveries gives 10 ns.
    state.counters["ns_per_listener"] = ours * 1e9 / deliveries;
    if (haveLua) {
        state.counters["lua_ns_per_listener"] = theirs * 1e9 / deliveries;
        state.counters["ratio_ours_to_lua"] = ours / theirs;
    }
    // The clients are withdrawn while the session still exists, then everything is closed in the
    // reverse order of opening.
    for (Client &c : clients) UnregisterNotification(movie->session, nullptr, &c, nullptr);
    MovieInstanceDispose(&instance, 0);
    CloseSession(&session);
    PlayerShutdown(&player);
}

} // namespace

BENCHMARK(BM_NotifyHundredListeners)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_MAIN();
