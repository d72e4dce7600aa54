// What the member-handler fuzzers share: input bytes taken piece by piece,
// a member message sent with its arguments, and a type record written out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cast/members.h"

#include "fuzz_check.h"
#include "platform/memory.h"
#include "platform/stream.h"

struct Bytes {
    const uint8_t *data;
    size_t size;
    size_t Take(size_t n) {
        n = n < size ? n : size;
        data += n;
        size -= n;
        return n;
    }
};

inline int32_t Send(CastMember *m, int32_t op, intptr_t a1 = 0, intptr_t a2 = 0, intptr_t a3 = 0, intptr_t a4 = 0) {
    MemberMessage msg = MakeMemberMessage(m, nullptr, op);
    msg.arg[0] = a1;
    msg.arg[1] = a2;
    msg.arg[2] = a3;
    msg.arg[3] = a4;
    return CallMemberProc(&msg);
}

// The type record written by op 17 (in the given form) into a new handle;
// the count it gives must be the bytes written.
inline KvlHandle WriteRecord(CastMember *m, intptr_t inStream) {
    KvlHandle h = KvlNewHandle(0);
    Check(h != nullptr);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
    Check(s != nullptr);
    int32_t count = -1;
    Check(Send(m, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s), reinterpret_cast<intptr_t>(&count),
               inStream) == 1);
    Check(KvlStreamClose(s) == 0);
    Check(count >= 0 && static_cast<size_t>(count) == KvlGetHandleSize(h));
    return h;
}
