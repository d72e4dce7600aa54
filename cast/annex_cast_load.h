// What a cast's load does for Annex media members: the members whose type
// wants its media at hand from the start are loaded as their cast finishes
// (once their chunks have arrived), and the two older member kinds whose
// media Annex types took over, digital video of a file that is not ".avi"
// and rich text, become members of those types ("quickTimeMedia", "text")
// when an Annex of the session supplies them. Without such an Annex they
// stay as they were stored, so that they play and save unchanged.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct CastLib;
struct CastMember;

// What the cast load and the members' properties ask of the Annex host,
// which installs it with its component services. Without it no member asks to be preloaded, no type
// is supplied, no member keeps a media type and every media is ready.
struct AnnexCastLoadHooks {
    // Whether the Annex member's type loads its media with its cast: bit 0
    // of the asset flags its type gave when its asset was made (0 while
    // its Annex is missing).
    bool (*wantsPreload)(CastMember *member);
    // Whether an Annex supplies the media type (a symbol) and may make a
    // member of it in this session (a safe player's session takes only
    // types marked safe).
    bool (*typeSupplied)(EngineSession *session, int32_t mediaType);
    // The media type symbol an Annex member (or an Annex transition) keeps,
    // its Annex there or not; 0 for any other member.
    int32_t (*mediaType)(CastMember *member);
    // Whether the member's Annex calls its media usable now (nonzero yes):
    // only an Annex that says "not yet" holds a load back.
    int32_t (*mediaReady)(ScorePlayer *context, CastMember *member);
};
void SetAnnexCastLoadHooks(const AnnexCastLoadHooks *hooks); // null removes them

// The two questions above, answered as a session without the host would
// where the hook is missing (0; ready).
int32_t AnnexMemberTypeKept(CastMember *member);
bool AnnexMediaSaysReady(ScorePlayer *context, CastMember *member);

// Whether every preloading Annex member of the library has the media chunks
// of its cast file at hand (none is still to arrive).
bool AnnexMembersReady(CastLib *cast);
// Each preloading Annex member is used once and let go, which leaves its
// media loaded; a use that fails ends the walk. 1 when every use succeeded.
int32_t PreloadAnnexMembers(ScorePlayer *player, CastLib *cast);

// The conversions. Each answers 1 when every member it took on became a
// member of the Annex type (or there was none, or no Annex supplies the
// type); a failure records -121 with the member's name unless an error is
// recorded already, and answers 0.
int32_t ConvertVideoMembers(ScorePlayer *player, CastLib *cast);
int32_t ConvertRichTextMembers(ScorePlayer *player, CastLib *cast);

// Whether a linked file name keeps a video member a video member: the four
// characters from its last '.' are ".avi", in any case.
bool VideoFileStaysVideo(const char *fileName);
// The old video flags' frame rate as the Annex type takes it: 0 normal, -1
// as fast as possible, -2 (bits 11 and 12), or the fixed rate in the top byte.
int32_t VideoFlagsFrameRate(uint32_t flags);
