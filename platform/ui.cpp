/*
 * Keeps the user-facing state of the headless platform in process globals: alerts, cursors,
 * installed callbacks, the keys held down and a few counters. Setters record what was asked and
 * getters hand it back, so a host or test can see what the engine did without a real display. The
 * cursor functions share one current cursor id, and KvlSetCursor is where it changes and is
 * counted. The globals are plain variables without locks, so calls from several threads must be
 * kept apart by the caller.
 */
#include "platform/ui.h"

#include <cfenv>
#include <cstring>
#include <sched.h>
#include <string>

#include "platform/sound.h"
#include "platform/text.h"
#include "platform/text_chars.h"

namespace {

struct UiState {
    KvlAlertObserver observer = nullptr;
    void *observerContext = nullptr;
    int32_t alerts = 0;
    // Null until the first alert. title and text are created together, so a test of title alone
    // stands for both.
    std::string *title = nullptr;
    std::string *text = nullptr;
    int32_t cursor = kKvlCursorArrow;
    int32_t cursorChanges = 0;
    // The caller's pointer, not a copy, so the data must outlive its use as the cursor. Null while
    // a custom cursor comes from customCursor instead.
    const void *cursorData = nullptr;
    uint8_t customCursor[kKvlCursorRecordBytes] = {};
    int32_t resourceCursor = 0;
    KvlSecurityProc security = nullptr;
    KvlCuePointProc cuePoint = nullptr;
    KvlPathListProc pathList = nullptr;
    int32_t soundLayer = 0;
    int32_t soundShutdowns = 0;
};

UiState g_ui;

} // namespace

bool KvlScreenBounds(int32_t index, KvlScreenRect *out) {
    if (index != 0 || out == nullptr) return false;
    *out = KvlScreenRect{0, 0, 1024, 768};
    return true;
}

void KvlSetAlertObserver(KvlAlertObserver observer, void *context) {
    g_ui.observer = observer;
    g_ui.observerContext = context;
}

int32_t KvlAlert(const char *title, const char *text) {
    // The strings are made on the first alert and then reused for the life of the process.
    if (g_ui.title == nullptr) {
        g_ui.title = new std::string();
        g_ui.text = new std::string();
    }
    *g_ui.title = title ? title : "";
    *g_ui.text = text ? text : "";
    ++g_ui.alerts;
    // The observer gets pointers into the stored strings. The next alert or a reset changes them,
    // so an observer that needs the words later must copy them.
    if (g_ui.observer) g_ui.observer(g_ui.observerContext, g_ui.title->c_str(), g_ui.text->c_str());
    return 1;
}

int32_t KvlAlertCount(void) { return g_ui.alerts; }
const char *KvlLastAlertTitle(void) { return g_ui.title ? g_ui.title->c_str() : ""; }
const char *KvlLastAlertText(void) { return g_ui.text ? g_ui.text->c_str() : ""; }
void KvlResetAlerts(void) {
    g_ui.alerts = 0;
    if (g_ui.title) {
        g_ui.title->clear();
        g_ui.text->clear();
    }
}

int32_t KvlGetCursor(void) { return g_ui.cursor; }
void KvlSetCursor(int32_t cursor) {
    g_ui.cursor = cursor;
    ++g_ui.cursorChanges;
}
void KvlSetCustomCursor(const uint8_t record[kKvlCursorRecordBytes]) {
    if (record == nullptr) return;
    std::memcpy(g_ui.customCursor, record, kKvlCursorRecordBytes);
    // Clearing the data pointer marks the copied record as the custom cursor. KvlCustomCursor and
    // KvlCursorData tell the two kinds apart by this pointer, as both use the same cursor id.
    g_ui.cursorData = nullptr;
    KvlSetCursor(kKvlCursorCustom);
}
const uint8_t *KvlCustomCursor(void) {
    return g_ui.cursor == kKvlCursorCustom && g_ui.cursorData == nullptr ? g_ui.customCursor : nullptr;
}
void KvlSetResourceCursor(int32_t id) {
    g_ui.resourceCursor = id;
    KvlSetCursor(kKvlCursorResource);
}
int32_t KvlResourceCursor(void) { return g_ui.cursor == kKvlCursorResource ? g_ui.resourceCursor : 0; }
int32_t KvlCursorChanges(void) { return g_ui.cursorChanges; }

int32_t KvlSetCursorData(const void *data, intptr_t second) {
    if (data == nullptr) {
        // Only these three built-in ids are taken in this form. With kKvlCursorCross (2), for
        // example, the call returns 0 and neither the cursor nor the change count moves.
        if (second != kKvlCursorArrow && second != kKvlCursorText && second != kKvlCursorBusy) return 0;
        KvlSetCursor(static_cast<int32_t>(second));
        g_ui.cursorData = nullptr;
        return 1;
    }
    KvlSetCursor(kKvlCursorCustom);
    g_ui.cursorData = data;
    return 1;
}

const void *KvlCursorData(void) { return g_ui.cursor == kKvlCursorCustom ? g_ui.cursorData : nullptr; }

void KvlSetSecurityCallback(KvlSecurityProc proc) { g_ui.security = proc; }
KvlSecurityProc KvlGetSecurityCallback(void) { return g_ui.security; }
void KvlSetCuePointCallback(KvlCuePointProc proc) { g_ui.cuePoint = proc; }
KvlCuePointProc KvlGetCuePointCallback(void) { return g_ui.cuePoint; }
void KvlSetPathListCallback(KvlPathListProc proc) { g_ui.pathList = proc; }
int32_t KvlPathListInstalled(void) { return g_ui.pathList != nullptr; }

void KvlSetSoundLayerFlag(int32_t on) { g_ui.soundLayer = on != 0; }
int32_t KvlGetSoundLayerFlag(void) { return g_ui.soundLayer; }
void KvlSoundShutdown(void) {
    ++g_ui.soundShutdowns;
    KvlSoundReset();
}
int32_t KvlSoundShutdownCount(void) { return g_ui.soundShutdowns; }

// This platform's character set is single-byte unless a host says otherwise.
static int32_t g_doubleByteInfo[3] = {0, 0, 0};

void KvlGetDoubleByteInfo(int32_t out[3]) {
    if (out) out[0] = g_doubleByteInfo[0], out[1] = g_doubleByteInfo[1], out[2] = g_doubleByteInfo[2];
}

void KvlSetDoubleByteInfo(const int32_t info[3]) {
    // A null info sets all three words back to zero, the single-byte setting.
    for (int i = 0; i < 3; ++i) g_doubleByteInfo[i] = info != nullptr ? info[i] : 0;
}

void KvlResetFloatingPoint(void) {
    // Clears the exception flags raised so far, then restores the rounding mode, which are two
    // separate parts of the floating-point state.
    std::feclearexcept(FE_ALL_EXCEPT);
    std::fesetround(FE_TONEAREST);
}

namespace {
uint8_t g_keysDown[128];
int32_t g_systemFlushes = 0;
int32_t g_yields = 0;
} // namespace

void KvlSetKeyDown(int32_t keyCode, int32_t down) {
    // Codes outside 0 to 127 are dropped here and read as up in KvlIsKeyDown, which keeps both
    // inside the table.
    if (keyCode >= 0 && keyCode < 128) g_keysDown[keyCode] = down != 0 ? 1 : 0;
}
int32_t KvlIsKeyDown(int32_t keyCode) { return keyCode >= 0 && keyCode < 128 ? g_keysDown[keyCode] : 0; }
void KvlFlushSystemEvents(void) { ++g_systemFlushes; }
int32_t KvlFlushSystemEventsCount(void) { return g_systemFlushes; }

void KvlYieldToSystem(void) {
    ++g_yields;
    sched_yield();
}
int32_t KvlYieldToSystemCount(void) { return g_yields; }
