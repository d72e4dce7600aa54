// Member streams: one member with its type record and media packed into a
// memory block, and read back into a slot. The clipboard, Annexes' media
// access and the host's member export and import use them.
//
// Block (32-bit integers in the stream layer's order):
//   20 bytes reserved (zero), type, format-name length n, n characters,
//   the type record as the type's handler writes it into a stream (with
//   nothing in front of it: its own fields give its length), then for
//   scripts the text to the end, for all others a media list: count, then
//   count entries {tag, size, size bytes}: the generic media as 'ediM' when
//   the member has some, then the handler's own media (a bitmap written
//   with its media embedded carries a stored 'ediM' as its one entry), and
//   last the member's thumbnail picture as 'Thum' when it has one. A
//   reader takes an 'ediM' entry as the member's generic media and a
//   'Thum' entry as its thumbnail; a whole member read into an existing
//   slot keeps that member's attributes but not its old thumbnail.
#pragma once

#include <cstdint>

#include "cast/members.h"

// The export request: what to write or read, and the data handle.
struct MemberExportRequest {
    uint32_t kind;   // 0 whole member stream, 1 generic media, 8 style runs; others go to the handler
    uint32_t format; // 0, or 1 for the style runs
    KvlHandle data;  // out for writing (the caller owns it), in for reading
    intptr_t results[2];
};

enum : int32_t {
    kStreamOk = 0,
    kStreamFailed = 1,
    kStreamKindUnsupported = 2,
    kStreamFormatUnsupported = 3,
    kStreamNoStream = 5,
    kStreamNoData = 6,
    kStreamNoMember = 8,
};

enum : uint32_t { kMemberStreamHeader = 20 };

// Writes the member as the request asks; a result code. On failure the
// request's handle is null.
int32_t WriteMemberToStream(MovieRecord *movie, CastMember *member, MemberExportRequest *request, int32_t embedLinked);
// Reads the request's data into the slot `ref` (kind 0 replaces or makes the
// member, and only when the whole stream was read); a result code.
int32_t ReadMemberFromStream(MovieRecord *movie, uint32_t ref, MemberExportRequest *request);
// Parses a whole member stream (kind 0) into a record that is in no slot,
// such as a temporary record's member; the record's attributes stay and
// the stream's format name is set. A result code; on failure the record
// may hold part of what was read and is the caller's to dispose.
int32_t ReadMemberStreamInto(MovieRecord *movie, CastMember *record, const uint8_t *bytes, size_t size);
