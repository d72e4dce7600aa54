// The support layer's user-facing and process-wide services, headless:
// alert boxes and cursors record what was asked (and pass it to an observer
// a host or test installs); the callbacks that the engine installs into the
// support library are kept here so they can be looked at and called.
#pragma once

#include <cstddef>
#include <cstdint>

#include "snvapi.h"

// ---- alerts ---------------------------------------------------------------
// There is no dialog here: an alert is recorded, handed to the observer when
// one is set, and answered as dismissed (1, the default button).
typedef void (*KvlAlertObserver)(void *context, const char *title, const char *text);
void KvlSetAlertObserver(KvlAlertObserver observer, void *context);
int32_t KvlAlert(const char *title, const char *text);
int32_t KvlAlertCount(void);
const char *KvlLastAlertTitle(void);
const char *KvlLastAlertText(void);
void KvlResetAlerts(void);

// ---- cursors ----------------------------------------------------------------
// The built-in cursors; a cursor made from a record or read from the
// library's resources shows as kKvlCursorCustom or kKvlCursorResource.
enum : int32_t {
    kKvlCursorArrow = 1,
    kKvlCursorCross = 2,
    kKvlCursorText = 3,
    kKvlCursorBusy = 4,
    kKvlCursorNone = 6,
    kKvlCursorThickCross = 7,
    kKvlCursorCustom = -100,
    kKvlCursorResource = -3,
};
int32_t KvlGetCursor(void);
void KvlSetCursor(int32_t cursor); // records the change and counts it
int32_t KvlCursorChanges(void);
// A cursor given as data: without data, `second` names a built-in cursor
// (1 only for one of the three); with data, a cursor the caller keeps is
// current (kKvlCursorCustom) until the next change. 1 when it took it.
int32_t KvlSetCursorData(const void *data, intptr_t second);
const void *KvlCursorData(void); // the data of a custom cursor, else null
// A cursor record of 68 bytes: 16 rows of 16 pixels (a big-endian word a
// row, the top bit leftmost), the mask in the same form, then the hot
// spot's vertical and horizontal offsets (big-endian 16 bits each).
enum : size_t { kKvlCursorRecordBytes = 68 };
void KvlSetCustomCursor(const uint8_t record[kKvlCursorRecordBytes]);
const uint8_t *KvlCustomCursor(void); // the record shown, null when none
// The cursor resource of that id from the library's resources.
void KvlSetResourceCursor(int32_t id);
int32_t KvlResourceCursor(void);

// ---- screens -----------------------------------------------------------------
// The headless display is one screen of 1024 x 768 at 0, 0.
struct KvlScreenRect {
    int32_t left, top, right, bottom;
};
// false when there is no screen of that index.
bool KvlScreenBounds(int32_t index, KvlScreenRect *out);

// ---- callbacks the engine installs into the support library -----------------
// Asked before a file or network location is read from another one.
typedef int32_t (*KvlSecurityProc)(const FileSpec *from, const FileSpec *to);
void KvlSetSecurityCallback(KvlSecurityProc proc);
KvlSecurityProc KvlGetSecurityCallback(void);

typedef int32_t (*KvlCuePointProc)(const CuePointNotice *notice);
void KvlSetCuePointCallback(KvlCuePointProc proc);
KvlCuePointProc KvlGetCuePointCallback(void);

// The search-path list callback; the query answers whether one is installed.
typedef int32_t (*KvlPathListProc)(int32_t n, FileSpec *out);
void KvlSetPathListCallback(KvlPathListProc proc);
int32_t KvlPathListInstalled(void);

void KvlSetSoundLayerFlag(int32_t on);
int32_t KvlGetSoundLayerFlag(void);
void KvlSoundShutdown(void); // stops every channel; counted for tests
int32_t KvlSoundShutdownCount(void);

// Double-byte character setting of the system: three words, the first the flag.
void KvlGetDoubleByteInfo(int32_t out[3]);

// Resets the floating-point unit to round-to-nearest with no traps.
void KvlResetFloatingPoint(void);

// Keyboard state as the host last reported it, by classic key code (0..127):
// the modifier tests read it. Hosts (and tests) set it.
void KvlSetKeyDown(int32_t keyCode, int32_t down);
int32_t KvlIsKeyDown(int32_t keyCode);
// Discards the system's queued input; this platform queues none, so it only counts.
void KvlFlushSystemEvents(void);
int32_t KvlFlushSystemEventsCount(void);
// Gives the rest of the system a turn in the middle of long work (inflating
// a large chunk): the engine runs on the host's one thread and is otherwise
// never interrupted. Counted, for the tests.
void KvlYieldToSystem(void);
int32_t KvlYieldToSystemCount(void);
