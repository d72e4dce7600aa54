// Sound members in the member store: the type handler of member type 6 over
// the stored forms of cast/sound_member.h, and the member lookup that the
// sound channels play members through.
#pragma once

#include <cstdint>

#include "cast/members.h"
#include "cast/sound_member.h"

int32_t SoundMemberProc(MemberMessage *message);

// The media fields of a sound member (its type data); null for another type.
SoundMedia *SoundMediaOf(CastMember *member);

// Makes the sound channels find sound members through the store (see
// SetSoundMemberLookup). Called once the player is up.
void InstallSoundMemberLookup(void);

// Sound member properties beyond the header's.
enum : int32_t {
    kSoundPropMedia = 66,    // four words: format code, samples, header, cue list
    kSoundPropCueList = 119, // a copy of the cue list
};
// The configuration versions from which sound members behave as now.
enum : int32_t {
    kSoundLinkedLoopVersion = 1410, // below: a linked sound never loops
};
