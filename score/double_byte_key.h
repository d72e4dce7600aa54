// Joining the two key events of a double-byte character before a key
// reaches the field being edited.
#pragma once

#include <cstdint>

#include "snvapi.h"

struct StageContext;

// While a field is being edited (and the field editing's key handler is
// installed): a key-down whose one byte is the lead byte of a double-byte
// character in the system's script is kept and consumed (1); the next
// key-down's character becomes lead × 256 + its byte with a byte count of 2.
// Every other event goes to the key handler, whose answer is the result.
// 0 when no field is being edited. The caller's event is not changed.
int32_t CombineDoubleByteKey(StageContext *stage, const HostEvent *event);
// Drops a kept lead byte (the editing ended).
void ResetDoubleByteKey(void);
