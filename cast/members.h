// Member slots of a cast library and the message through which each member
// type's handler is reached.
//
// Only what the stored member records need is here: the slot with its type,
// reference, chunk owner id, purge priority, attribute list and flags, and
// the type-record operations (16 read, 17 write). Until a type's own handler
// exists its type record is kept as the bytes it was read as and written
// back unchanged, so a load and a save lose nothing.
#pragma once

#include <cstdint>

#include "cast/castlib.h"

enum : int32_t {
    kMemberTypeNone = 0,
    kMemberTypeLast = 15,
    kMemberOpReadTypeRecord = 16,  // arg1 stream, arg2 release level, arg3 byte count
    kMemberOpWriteTypeRecord = 17, // arg1 stream (null: size only), arg2 out byte count
};

struct CastMember {
    EngineSession *session;
    uint32_t ref;       // MemberRef: low half cast library number, high half member number
    int32_t type;       // 1..15, 0 empty slot
    int32_t ownerId;    // chunk index of the CASt record, owner of the media chunks; below 1 none
    int32_t purgeList;  // purge priority 0..3
    uint32_t flags;
    uint32_t changeFlags;
    int32_t pathStyle;  // of the file the member was read from
    KvlHandle attrs;    // the member attribute list (an IndexedList), null until needed
    uint32_t attrFlags; // attribute flags word of the stored info header
    uint32_t attrWordB; // the word after it, carried
    KvlHandle typeRecord; // the type record's bytes while the type has no handler of its own
};

struct MemberMessage {
    CastMember *member;
    ScorePlayer *context;
    int32_t op;
    intptr_t arg[6]; // arg1 .. arg6 at arg[0] .. arg[5]
};

// Hands the message to the handler of the member's type; 0 for no member or
// an unknown type. Handlers answer 1 handled or ok, 0 otherwise.
int32_t CallMemberProc(MemberMessage *message);
// What every handler falls back to.
int32_t DefaultMemberProc(MemberMessage *message);

// The slot for the member number, or null; the index of its place when absent.
CastMember *LookupMemberSlot(CastLib *cast, int32_t number, int32_t *index);
// Inserts a cleared slot at its sorted place; null when a slot for the number
// exists already or memory runs out.
CastMember *InsertMemberSlot(CastLib *cast, int32_t number);
// Frees what a member owns and clears it to an empty slot.
void DisposeMember(CastMember *member);
int32_t MemberNumber(const CastMember *member);
