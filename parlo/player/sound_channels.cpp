/*
 * Gives scripts their sound channels and the choice of output device. A channel call finds the
 * context's movie through MovieOf, folds the channel number into range and hands the work to the
 * score's sound calls; without a movie it answers zero or does nothing. Volume access from scripts
 * arrives through VolumeAccessor once InstallSoundChannelServices has registered it. The chosen
 * device is one index for the whole process, shared by all movies.
 */
#include "parlo/player/sound_channels.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "chunkfile/movie_record.h"
#include "core/base/component_notices.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/property_classes.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/player_args.h"
#include "parlo/values/list.h"
#include "score/sound_channels.h"
#include "score/sprite_api_calls.h"

#include "snvapi.h"

namespace {

constexpr int32_t kScriptSoundChannels = 32;

// The devices the platform offers, and the current one's index.
const char *const kSoundDevices[] = {"Mixed output"};
constexpr int32_t kSoundDeviceNotification = 15;
int32_t g_soundDevice = 0;

// Null as soon as one link from the stage to the movie's record is missing, so callers need a
// single test before they use the movie.
EngineMovie *MovieOf(ExecContext *context) {
    StageContext *stage = StageOfContext(context);
    return stage != nullptr && stage->movie != nullptr && stage->movie->record != nullptr ? stage->movie : nullptr;
}

// Operand 0 is the channel and the value is the level. A channel or level that does not convert
// ends the access with nothing read or set.
void VolumeAccessor(ExecContext *context, ThePropertyAccess *access) {
    ValueContext *v = &context->values;
    int32_t channel = 0;
    if (access->operandCount < 1 || !ValueToIntegerChecked(v, access->operands[0], &channel)) return;
    if (!access->isSet) {
        *access->value = IntegerValue(GetSoundChannelVolume(context, channel));
        return;
    }
    int32_t volume = 0;
    if (!ValueToIntegerChecked(v, access->value, &volume)) return;
    SetSoundChannelVolume(context, channel, volume);
}

} // namespace

// Folds instead of clamping: 33 and -4 both become 1, not the nearest end of the range.
void NormalizeSoundChannel(int32_t *channel) {
    if (*channel < 1 || *channel > kScriptSoundChannels) *channel = 1;
}

int32_t PlaySoundMemberInChannel(ExecContext *context, int32_t channel, uint32_t member) {
    EngineMovie *movie = MovieOf(context);
    if (movie == nullptr) return 0;
    // This test must stay ahead of the folding, which would turn 0 into channel 1.
    if (channel == 0) return PuppetFrameChannel(movie, nullptr, kPuppetKindSound1, &member);
    NormalizeSoundChannel(&channel);
    return ApiPlaySoundChannel(movie, member, channel);
}

int32_t PlaySoundFileInChannel(ExecContext *context, int32_t channel, const char *path) {
    EngineMovie *movie = MovieOf(context);
    if (movie == nullptr || path == nullptr) return 0;
    NormalizeSoundChannel(&channel);
    ApiPlaySoundFile(movie, nullptr, channel, path);
    return 0;
}

int32_t StopSoundChannel(ExecContext *context, int32_t channel) {
    EngineMovie *movie = MovieOf(context);
    NormalizeSoundChannel(&channel);
    return movie != nullptr ? ApiSoundChannelStop(movie, channel) : 0;
}

int32_t IsSoundChannelBusy(ExecContext *context, int32_t channel) {
    EngineMovie *movie = MovieOf(context);
    NormalizeSoundChannel(&channel);
    return movie != nullptr && ApiSoundChannelIsBusy(movie, nullptr, channel) != 0 ? 1 : 0;
}

int32_t GetSoundChannelVolume(ExecContext *context, int32_t channel) {
    EngineMovie *movie = MovieOf(context);
    NormalizeSoundChannel(&channel);
    // Only the low 16 bits of the score's answer reach the script.
    return movie != nullptr ? ApiGetSoundVolume(movie, channel) & 0xFFFF : 0;
}

void SetSoundChannelVolume(ExecContext *context, int32_t channel, int32_t volume) {
    EngineMovie *movie = MovieOf(context);
    NormalizeSoundChannel(&channel);
    // Both sides store volume * 257: a level past 255 would not fit them.
    if (movie != nullptr) ApiSetSoundVolume(movie, channel, std::clamp(volume, 0, 255));
}

void InstallSoundChannelServices(void) { SetThePropertyClass(kPropClassSound, VolumeAccessor); }

// On false the caller must neither use nor release *out: it is either untouched or already
// released here.
bool SoundDeviceList(ExecContext *context, ScriptValue *out) {
    ValueContext *v = &context->values;
    KvlHandle list = NewList(v, 0);
    if (list == nullptr) return false;
    *out = ObjectValue(list);
    for (const char *name : kSoundDevices) {
        ScriptValue text;
        if (!MakeStringValue(v, name, std::strlen(name), &text) || !ListAppendValue(v, list, &text)) {
            ReleaseValue(v, text);
            ReleaseValue(v, *out);
            return false;
        }
        ReleaseValue(v, text);
    }
    return true;
}

// The index is written only by SetSoundDevice, as 0 or as a matched position, so it stays inside
// kSoundDevices.
std::string GetSoundDevice(ExecContext *) { return kSoundDevices[g_soundDevice]; }

// Case does not matter in the match. An unknown name leaves the index as it was, yet the notice
// still goes out and names the device in force.
void SetSoundDevice(ExecContext *context, const char *name) {
    if (name == nullptr) {
        g_soundDevice = 0;
    } else {
        for (int32_t i = 0; i < static_cast<int32_t>(sizeof kSoundDevices / sizeof kSoundDevices[0]); ++i)
            if (strcasecmp(kSoundDevices[i], name) == 0) g_soundDevice = i;
    }
    // Components hear of the setting; the device's name stands for the device.
    PlayerScope scope = PlayerScopeOf(context);
    if (scope.movie != nullptr)
        SendComponentNotice(scope.movie, kSoundDeviceNotification, kSoundDevices[g_soundDevice]);
}
