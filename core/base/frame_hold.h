// Holding a movie on a frame it has entered: a host that plays a given
// number of frames (snvplay --frames) stops on the last one once it has been
// drawn and its enterFrame has run, before its exitFrame moves the playhead.
#pragma once

#include <cstdint>

struct StageContext;

// Counts one entry (the stage is about to send enterFrame).
void NoteFrameEntered(StageContext *stage);
// Whether the stage has entered the frame it is held at: its step then ends
// after the frame's idle, before the frame's end.
bool HoldsAtEnteredFrame(const StageContext *stage);
