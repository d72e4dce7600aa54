// Sound channels for scripts: channels 1 to 32 (any other number means
// channel 1), playing a member or a file in one, stopping it, asking
// whether it is busy, and its volume, which `the volume of sound n` reads
// and sets.
#pragma once

#include <cstdint>
#include <string>

#include "parlo/engine/engine_state.h"

void NormalizeSoundChannel(int32_t *channel);

// Channel 0 puts the frame's sound channel under script control with the
// member; any other plays the member in the channel. 1 when it plays.
int32_t PlaySoundMemberInChannel(ExecContext *context, int32_t channel, uint32_t member);
// The file is found through the movie's linked-file search; always 0.
int32_t PlaySoundFileInChannel(ExecContext *context, int32_t channel, const char *path);
int32_t StopSoundChannel(ExecContext *context, int32_t channel);
int32_t IsSoundChannelBusy(ExecContext *context, int32_t channel); // 0 without a movie
// Levels 0..255; a set outside them takes the nearest.
int32_t GetSoundChannelVolume(ExecContext *context, int32_t channel);
void SetSoundChannelVolume(ExecContext *context, int32_t channel, int32_t volume);

// The sound devices: this platform mixes every channel into one output.
// A new list of their names; the current one's name; selecting one by
// name (null: the default). An unknown name selects nothing.
bool SoundDeviceList(ExecContext *context, ScriptValue *out);
std::string GetSoundDevice(ExecContext *context);
void SetSoundDevice(ExecContext *context, const char *name);

// Serves `the volume of sound n` for every movie's scripts.
void InstallSoundChannelServices(void);
