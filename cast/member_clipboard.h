// Members on the clipboard. A copy puts two private formats: the member
// record (format 1000: the member's kind, its stored type record, its
// attributes, a reference to the cast it came from with that cast's link
// list, and the host's data for it) and, for members whose media travel
// with them, the member stream (format 1007); a member with a thumbnail
// also puts its picture (format 1008, for members pasted from their record
// alone: the member stream carries it too). A paste reads them back into
// a slot, in this engine or another one in the process; without them a
// plain sound, picture or text on the clipboard becomes a new member.
//
// Format 1000, every integer little-endian:
//   u32 type, u32 purge list, u32 link kind, u32 loaded (0/1), u32 hilite (0/1),
//   u32 T and T bytes: the type record as the type writes it into a member stream,
//   u32 L and L bytes: the attribute list in its stored form (L = 0: none),
//   u16 movie cast index (0: not one of the movie's own casts),
//   u8 path length (255: the path runs to its NUL), the path, a NUL
//       (empty for a cast inside a movie file),
//   u32 L2 and L2 bytes: the cast's link list as a 'ccl ' body (L2 = 0: none),
//   u32 S and S bytes of host data.
// Every length is checked against the bytes that follow it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "cast/members.h"

enum : uint32_t {
    kClipMemberRecord = 1000,
    kClipFilmLoopScore = 1003,
    kClipAnnexMedia = 1005,
    kClipOleData = 1006,
    kClipMemberStream = 1007,
    kClipMemberThumbnail = 1008, // the member's thumbnail picture, for members pasted from their record
};

// The parts of a format-1000 block, as spans into the block it was parsed from.
struct ClipMemberRecord {
    uint32_t type, purgeList, linkKind, loaded, hilite;
    const uint8_t *typeRecord;
    uint32_t typeRecordSize;
    const uint8_t *attrs;
    uint32_t attrsSize;
    uint16_t castIndex;
    char castPath[256]; // NUL-terminated; empty for a cast inside a movie file
    const uint8_t *links;
    uint32_t linksSize;
    const uint8_t *hostData;
    uint32_t hostDataSize;
};

// Parses a format-1000 block; false when it is malformed or truncated (the
// type outside 1..15, a purge list outside 0..3, a length past the end, a
// path longer than the block or than 255 characters, bytes left over).
bool ParseClipMemberRecord(const uint8_t *bytes, size_t size, ClipMemberRecord *out);
// Builds the format-1000 block of the member; false when a part cannot be
// written (the host's data callbacks failing among them).
bool WriteClipMemberRecord(ScorePlayer *context, CastMember *member, std::vector<uint8_t> *out);

// Copies the member to the clipboard: 1 copied. A member that cannot be
// loaded (linked members need not be) or a failed write fails the copy.
int32_t CopyMemberToClipboard(ScorePlayer *context, uint32_t ref);
// Pastes the clipboard into the slot `ref`: 1 pasted. The clipboard is
// always closed afterwards and nothing of a failed paste is left behind.
int32_t PasteClipboardMembers(ScorePlayer *context, uint32_t ref);
