// The frame step's sounds: the sound channels answer the frame step's sound
// hooks (the frame's score sounds started, the sound and cue-point waits),
// with the mix brought up to the engine's clock before each answer.
#pragma once

// Installs the sound hooks into the frame step's table, keeping the others;
// sound hooks already installed (a stand-in's) are left as they are.
void InstallFrameSoundHooks(void);
