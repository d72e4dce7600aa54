// The handle calls a host uses to build what exports take and read what they return.
#include "platform/clock.h"
#include "platform/memory.h"
#include "snvapi.h"

extern "C" {

SnvHandle SnvHandleNew(size_t size) { return KvlNewHandleClear(size); }
size_t SnvHandleSize(SnvHandle h) { return KvlGetHandleSize(h); }
void *SnvHandleLock(SnvHandle h) { return KvlLockHandle(h); }
void SnvHandleUnlock(SnvHandle h) { KvlUnlockHandle(h); }
void SnvHandleDispose(SnvHandle h) { KvlDisposeHandle(h); }

void SnvClockSimulate(int32_t on) {
    if (on) KvlTestClockOn(0);
    else KvlTestClockOff();
}
void SnvClockAdvance(uint32_t milliseconds) { KvlTestClockAdvance(milliseconds); }
uint32_t SnvClockMilliseconds(void) { return KvlMilliseconds(); }

}
