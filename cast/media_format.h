// A member's media format as a 16-bit code: its media format name (member
// attribute 16) through the support layer's media-format name service.
#pragma once

#include <cstdint>

struct CastMember;

// The code of the member's format name; 0 when it has none, or the service
// is missing or does not know the name.
uint32_t MemberMediaFormatCode(const CastMember *member);
// Stores the name the service gives for the code. Refused (0) for codes
// above 0xFFFF, for members whose foreign media are not in memory, and for
// codes the service does not know; code 0 clears the name.
int32_t SetMemberMediaFormatCode(CastMember *member, uint32_t code);
// The same for a member whose foreign media the caller has just taken in
// (a paste or an import), whether or not they are kept as a generic handle.
int32_t StoreMemberMediaFormatCode(CastMember *member, uint32_t code);
