// The type handlers of the member store. Script members have their own;
// every other type is kept opaque until its handler exists: its type record
// and its media chunks are held byte for byte and written back unchanged.
#pragma once

#include <cstdint>

#include "cast/members.h"

typedef int32_t (*MemberProc)(MemberMessage *);

struct KvlStream;
// The length of the type record at the stream's position, as a handler's
// record-reading op is given it: `count` bytes, or in a member stream
// (kMemberRecordInStream), where nothing stands in front of the record, the
// length of the record of the member type as its fields give it
// (StreamTypeRecordLength; *inStream set). -1 when the stream fails, -2 when
// the record would run past the stream's end or its type has no stream form.
enum : int64_t { kTypeRecordStreamFault = -1, kTypeRecordTooLong = -2 };
int64_t TypeRecordLength(KvlStream *stream, intptr_t count, int32_t type, bool *inStream = nullptr);
// The length of a type record of the member type at the start of the bytes,
// as a member stream lays it out: fixed for most types, read from the
// record's own fields for bitmaps (the tail flag), transitions (an Annex
// tail) and Annex media (two lengths); palettes, pictures and sounds have
// none. kTypeRecordTooLong when the bytes cannot hold it.
int64_t StreamTypeRecordLength(int32_t type, const uint8_t *bytes, size_t size);

// The handler of type 1..15, null for any other.
MemberProc MemberProcOfType(int32_t type);
// Puts a handler in place of the built-in one of type 1..15 (null puts the
// built-in one back); answers the handler it replaced, or null.
MemberProc InstallMemberProc(int32_t type, MemberProc proc);

int32_t ScriptMemberProc(MemberMessage *message);
int32_t OpaqueMemberProc(MemberMessage *message);

// Type data of a script member.
struct ScriptTypeData {
    uint32_t kind;         // 16 bits stored; new members 3
    uint32_t linkedFormat; // text format of a linked file
    uint32_t linkedStamp;  // modification time of the linked file its text came from, 0 none
};
enum : uint32_t { kScriptKindMovie = 3 };
ScriptTypeData *ScriptDataOf(CastMember *member);

// One media chunk an opaque member holds in memory.
struct OpaqueMedia {
    uint32_t tag;
    int32_t fromFile; // loaded from the cast file, so it may be dropped and read again
    KvlHandle data;
};
// Type data of an opaque member: its media held in memory.
struct OpaqueTypeData {
    KvlList *media; // OpaqueMedia records
};
OpaqueTypeData *OpaqueDataOf(CastMember *member);
