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

// What a sound member offers to playing: the store fills it for a reference.
struct SoundMemberView {
    uint32_t ref;
    bool linked;
    SoundMedia *media;        // loaded media of a member that is not linked
    const char *linkedPath;   // the located file of a linked member, null when not found
    uint32_t *attributeFlags; // bit 4: the sound does not loop
    const char *name;         // the member's formatted name, for error texts
    uint16_t configVersion;   // of the member's movie
};
enum : uint32_t { kSoundAttrNoLoop = 0x10 };
// 1 and the view when the reference names a sound member of the movie, else
// 0. The media is loaded ("used") for a member that is not linked; the
// view's texts stay valid until the next call.
int32_t FindSoundMember(MovieRecord *record, ScorePlayer *player, uint32_t ref, SoundMemberView *out);
// The member moves to the head of its purge list.
void TouchSoundMember(MovieRecord *record, uint32_t ref);

// Sound member properties beyond the header's.
enum : int32_t {
    kSoundPropMedia = 66,    // four words: format code, samples, header, cue list
    kSoundPropCueList = 119, // a copy of the cue list
};
// The configuration versions from which sound members behave as now.
enum : int32_t {
    kSoundLinkedLoopVersion = 1410, // below: a linked sound never loops
};
