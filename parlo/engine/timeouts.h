// Timeout objects: named repeating timers that call a handler every period
// milliseconds of the scripting clock, with the arguments (target, timeout).
// A timeout runs while it is in the current movie's timeout list, which the
// player keeps (the engine reaches it through the getTimeOutList hook). The
// player's frame messages pass through the list too: before prepareMovie,
// startMovie, prepareFrame, exitFrame and stopMovie reach the scripts, the
// target of each timeout gets the message; the idle pass fires the due
// timeouts; and when the movie stops the timeouts that are not persistent
// leave the list.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/object.h"

extern const TypeMethodTable kTimeoutMethods;

// A new timeout of that name (a string, retained), period 0, next time 0,
// target void, handler #timeout, not persistent; in no list. It is linked
// into the references ring, so a pass frees it once nothing reachable holds
// it (a timeout may be its own target). Null (error 2 raised) when out of memory.
KvlHandle NewTimeoutObject(ExecContext *context, const ScriptValue *name);
bool IsTimeoutObject(KvlHandle h);

// The fields as scripts see them through the properties.
struct TimeoutState {
    int32_t period;   // 0: not running
    int32_t nextTime; // scripting clock, milliseconds
    SymbolId handler;
    int32_t persistent;
};
TimeoutState GetTimeoutState(KvlHandle h);

// The `timeout` built-in: timeout(n) is the n-th timeout of the list,
// timeout("name") the one of that name or a new one not yet in the list.
void BuiltinTimeout(ExecContext *context);

// The services over a timeout list (a linear list; anything else is left
// alone). Each walks the list from its last element to its first, holding a
// reference to it; the list may change while handlers run. While a walk
// runs, the collector reaches the list, the timeout visited and its target
// through it.
// The idle pass: each running timeout whose time has come calls its handler.
void TimeoutListFire(ExecContext *context, KvlHandle list);
// message goes to the target of each timeout whose target is an object.
void TimeoutListSendToTargets(ExecContext *context, KvlHandle list, SymbolId message);
// The movie stops: timeouts that are not persistent leave the list.
void TimeoutListPurgeTransient(ExecContext *context, KvlHandle list);

// The scripting interface's names for them.
void HostTimeoutListEvent(ExecContext *context, KvlHandle list, SymbolId message);
void HostTimeoutListIdle(ExecContext *context, KvlHandle list, int32_t unused);
void HostTimeoutListRelease(ExecContext *context, KvlHandle list);
