// System clocks, or the test clock when it is on.
#include "platform/clock.h"

#include <cstdio>
#include <dlfcn.h>
#include <time.h>
#include <unistd.h>

#include "platform/sound.h"

namespace {

bool g_testOn = false;
uint64_t g_testMs = 0;
constexpr uint32_t kTestSecondsBase = 1700000000u;

// The kernel's entry, looked up at the first reading: it answers as the
// library's does but for an error (a negative number, not -1 with errno),
// which the readers only tell from 0. Without one mapped (under an
// emulator, say) the library's entry stays.
std::atomic<KvlClockReadFn> g_systemClockRead{nullptr}; // the entry found, once looked for
int FirstClockRead(clockid_t id, timespec *ts) {
    // Its name and version on x86-64, and on 64-bit Arm.
    static const char *const kEntries[][2] = {{"__vdso_clock_gettime", "LINUX_2.6"},
                                              {"__kernel_clock_gettime", "LINUX_2.6.39"}};
    KvlClockReadFn found = &clock_gettime;
    if (void *vdso = dlopen("linux-vdso.so.1", RTLD_LAZY | RTLD_NOLOAD)) {
        for (const auto &entry : kEntries)
            if (void *fn = dlvsym(vdso, entry[0], entry[1]); fn != nullptr && found == &clock_gettime)
                found = reinterpret_cast<KvlClockReadFn>(fn);
        dlclose(vdso);
    }
    g_systemClockRead.store(found, std::memory_order_relaxed);
    if (!g_testOn) g_kvlClockRead.store(found, std::memory_order_relaxed);
    return found(id, ts);
}

// The entry while the test clock is on.
int TestClockRead(clockid_t, timespec *) { return -1; }

uint64_t MonotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

uint64_t NowMs() { return g_testOn ? g_testMs : MonotonicMs(); }

// Read from the kernel's last tick: no time-stamp counter, no fence.
uint64_t CoarseMonotonicMs() {
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return MonotonicMs();
    return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

} // namespace

std::atomic<KvlClockReadFn> g_kvlClockRead{&FirstClockRead};

// The 60 Hz tick needs no finer clock than the kernel's tick.
uint32_t KvlTickCount(void) { return KvlTickCountInline(); }
uint32_t KvlTickCountSlow(void) {
    if (g_testOn) return static_cast<uint32_t>(g_testMs * 60 / 1000);
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) == 0) return KvlTicksOfTime(ts);
    return static_cast<uint32_t>(MonotonicMs() * 60 / 1000);
}
uint32_t KvlMilliseconds(void) { return static_cast<uint32_t>(NowMs()); }
uint32_t KvlMillisecondsCoarse(void) { return static_cast<uint32_t>(g_testOn ? g_testMs : CoarseMonotonicMs()); }

uint32_t KvlSeconds(void) {
    if (g_testOn) return kTestSecondsBase + static_cast<uint32_t>(g_testMs / 1000);
    return static_cast<uint32_t>(time(nullptr));
}

uint32_t KvlProcessId(void) { return static_cast<uint32_t>(getpid()); }

namespace {

const char *const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char *const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

bool LocalNow(tm *out) {
    time_t now = static_cast<time_t>(KvlSeconds());
    return localtime_r(&now, out) != nullptr && out->tm_wday >= 0 && out->tm_wday < 7 && out->tm_mon >= 0 &&
           out->tm_mon < 12;
}

int32_t Finish(int n, char *out, size_t size) {
    if (n < 0 || size == 0) {
        if (size != 0) out[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < size ? n : static_cast<int32_t>(size - 1);
}

} // namespace

int32_t KvlDateText(int32_t style, char *out, size_t size) {
    tm t{};
    if (out == nullptr || !LocalNow(&t)) return Finish(-1, out, out == nullptr ? 0 : size);
    int year = t.tm_year + 1900;
    int n = style == 2   ? std::snprintf(out, size, "%s, %s %d, %d", kDayNames[t.tm_wday], kMonthNames[t.tm_mon],
                                         t.tm_mday, year)
            : style == 1 ? std::snprintf(out, size, "%.3s, %.3s %d, %d", kDayNames[t.tm_wday], kMonthNames[t.tm_mon],
                                         t.tm_mday, year)
                         : std::snprintf(out, size, "%d/%d/%02d", t.tm_mon + 1, t.tm_mday, year % 100);
    return Finish(n, out, size);
}

int32_t KvlTimeText(int32_t style, char *out, size_t size) {
    tm t{};
    if (out == nullptr || !LocalNow(&t)) return Finish(-1, out, out == nullptr ? 0 : size);
    int hour = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    const char *half = t.tm_hour < 12 ? "AM" : "PM";
    int n = style == 2 ? std::snprintf(out, size, "%d:%02d:%02d %s", hour, t.tm_min, t.tm_sec, half)
                       : std::snprintf(out, size, "%d:%02d %s", hour, t.tm_min, half);
    return Finish(n, out, size);
}

// Going from one clock to the other is no time passing: the sound mix
// starts following the new clock from where it is.
void KvlTestClockOn(uint64_t milliseconds) {
    g_testOn = true;
    g_testMs = milliseconds;
    g_kvlClockRead.store(&TestClockRead, std::memory_order_relaxed);
    KvlSoundClockRestart();
}
void KvlTestClockOff(void) {
    if (g_testOn) KvlSoundClockRestart();
    g_testOn = false;
    KvlClockReadFn found = g_systemClockRead.load(std::memory_order_relaxed);
    g_kvlClockRead.store(found != nullptr ? found : &FirstClockRead, std::memory_order_relaxed);
}
void KvlTestClockAdvance(uint64_t milliseconds) { g_testMs += milliseconds; }
bool KvlTestClockIsOn(void) { return g_testOn; }
