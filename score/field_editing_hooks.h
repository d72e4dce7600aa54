// How the event routing reaches editable text sprites. The field editing
// unit installs these; until it does, no sprite takes the keyboard and
// routed events are never offered to a field.
#pragma once

#include <cstdint>

#include "snvapi.h"

struct StageContext;
struct ScorePlayer;

struct FieldEditingHooks {
    // Offers a host event to the focused field's current event handler
    // (caret, selection, drag select or word drag); 1 when it consumed it.
    int32_t (*offerEvent)(StageContext *stage, const HostEvent *event);
    // Types a key into the field being edited. It does not join double-byte
    // keys: the routing passes keys through CombineDoubleByteKey, which calls
    // this with the two bytes of a character already put together.
    int32_t (*typeKey)(StageContext *stage, const HostEvent *event);
    // Offers a text-input (composition) event to the field being edited.
    int32_t (*textInput)(StageContext *stage, const HostEvent *event);
    // 1 when the sprite of the channel takes the keyboard (an editable field).
    int32_t (*takesKeyboard)(ScorePlayer *player, int32_t channel);
    // Gives the keyboard focus to the channel's sprite (0 drops it).
    void (*setFocus)(StageContext *stage, ScorePlayer *player, int32_t channel);
    // Ends text editing; forced ends it even when the field would keep it.
    void (*endEdit)(StageContext *stage, int32_t forced);
    // Gives the focus with the choice of selecting the whole text and the
    // mode (2 a field or button, 3 an Annex sprite); 1 when it was taken.
    int32_t (*focusSprite)(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t selectAll, int32_t mode);
};
void SetFieldEditingHooks(const FieldEditingHooks *hooks); // copied; null removes them
const FieldEditingHooks *GetFieldEditingHooks(void);       // null when none installed
