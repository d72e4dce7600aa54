// The host calls of a player that shows the movie to a user: the sound mix
// handed over as it is made, the cursor to show, the alerts to show.
#include <cstring>

#include "platform/sound.h"
#include "platform/sound_sink.h"
#include "platform/ui.h"
#include "snvapi_player.h"

extern "C" {

void SnvSoundSink(void (*sink)(void *user, const int16_t *frames, size_t count), void *user) {
    KvlSoundSetSink(sink, sink != nullptr ? user : nullptr);
}

int32_t SnvCursorShown(uint8_t *record) {
    const int32_t cursor = KvlGetCursor();
    if (cursor == kKvlCursorCustom) {
        const uint8_t *drawn = KvlCustomCursor();
        // A cursor handed over as data the engine cannot read is shown as the arrow.
        if (drawn == nullptr) return kKvlCursorArrow;
        if (record != nullptr) std::memcpy(record, drawn, kKvlCursorRecordBytes);
    }
    return cursor;
}

void SnvAlertObserve(void (*observer)(void *context, const char *title, const char *text), void *context) {
    KvlSetAlertObserver(observer, observer != nullptr ? context : nullptr);
}

}
