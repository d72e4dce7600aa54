// Member calls of the host interface that are not numbered exports: the
// same context rules as the numbered ones (the movie's context pushed and
// popped around the work), for the units that reach members through the
// host's view of them.
#pragma once

#include <cstdint>

#include "core/base/engine.h"

struct MemberExportRequest;

intptr_t ApiMemberTypeFromSymbol(EngineMovie *movie, intptr_t symbol);
// The MemberRef the topmost sprite at the stage point shows, with its
// 1-based channel; cast library 0 and member 0xFFFF when the point is off
// the stage, nothing is hit or the player is not ready.
uint32_t ApiFindMemberAtPoint(EngineMovie *movie, ScorePlayer *player, int32_t h, int32_t v, int32_t *channel);
// Whether the member is a transition the engine draws itself.
int32_t MovieTransitionFlag(EngineMovie *movie, uint32_t ref);
// A result code of the member stream; kStreamNoMember when it is absent.
int32_t ApiWriteMemberToStream(EngineMovie *movie, ScorePlayer *player, uint32_t ref, MemberExportRequest *request,
                               int32_t option);
int32_t ApiReadMemberFromStream(EngineMovie *movie, ScorePlayer *player, uint32_t ref, MemberExportRequest *request);
// Whether a sprite of the current frame (nested players included) shows the member.
int32_t MovieMemberOnStage(EngineMovie *movie, uint32_t ref);

struct CastMember;
// The member loaded, then asked to prepare what it depends on (op 28): the
// readiness its handler gives (1 unless it says otherwise); 0 when the load
// failed.
int32_t EnsureMemberReady(MovieRecord *movie, CastMember *member);

// The members the frames first..last use, nested film loops and linked
// movies included: loaded (the last frame done), purged when unused (the
// last frame done), measured (bytes), and loaded with each member's load
// checked (1 when every member loaded).
int32_t ApiPreloadFrameRange(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last, int32_t option);
int32_t ApiUnloadFrameRange(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last);
int64_t ApiFrameRangeMemorySize(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last);
int32_t ApiPreloadFramesChecked(EngineMovie *movie, ScorePlayer *player, int32_t first, int32_t last);
