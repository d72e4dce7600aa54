// Feeds arbitrary bytes to the member-stream reader, into a slot that holds
// a member. A stream the reader refuses must leave that member exactly as it
// was; one it accepts is written again, read into a second slot and written
// once more, and both writes must give the same bytes. Nothing may crash,
// read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_stream.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "core/movie.h"

#include "cast_world.h"
#include "platform/memory.h"

namespace {

using World = FuzzCastWorld;

World &TheWorld() {
    static World *w = new World(2);
    return *w;
}

std::vector<uint8_t> Bytes(KvlHandle h) {
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return std::vector<uint8_t>(p, p + KvlGetHandleSize(h));
}

std::vector<uint8_t> Written(World &w, uint32_t ref) {
    MemberExportRequest request{};
    CastMember *m = GetMemberByRef(&w.es, ref);
    Check(m != nullptr);
    int32_t code = WriteMemberToStream(&w.record, m, &request, 0);
    Check(code == kStreamOk && request.data != nullptr);
    std::vector<uint8_t> out = Bytes(request.data);
    KvlDisposeHandle(request.data);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    ClearSessionError(&w.es);
    const uint32_t first = MakeMemberRef(w.cast, 1), second = MakeMemberRef(w.cast, 2);
    size_t blocks = KvlBlocksInUse();
    // The occupant: a named bitmap.
    Check(CreateMember(nullptr, &w.es, first, kMemberTypeBitmap, nullptr, nullptr, 0, 0, 0, nullptr) == 1);
    CastMember *occupant = GetMemberByRef(&w.es, first);
    Check(SetMemberName(occupant, "occupant", nullptr) == 1);
    std::vector<uint8_t> before = Written(w, first);

    KvlHandle input = KvlNewHandle(size);
    Check(input != nullptr);
    if (size > 0) std::memcpy(KvlHandleData(input), data, size);
    MemberExportRequest request{};
    request.data = input;
    int32_t code = ReadMemberFromStream(&w.record, first, &request);
    KvlDisposeHandle(input);
    if (code != kStreamOk) {
        Check(code == kStreamFailed || code == kStreamNoStream);
        Check(Written(w, first) == before);
    } else {
        std::vector<uint8_t> once = Written(w, first);
        KvlHandle again = KvlNewHandle(once.size());
        Check(again != nullptr);
        std::memcpy(KvlHandleData(again), once.data(), once.size());
        MemberExportRequest second_request{};
        second_request.data = again;
        Check(ReadMemberFromStream(&w.record, second, &second_request) == kStreamOk);
        KvlDisposeHandle(again);
        Check(Written(w, second) == once);
        EraseMember(nullptr, &w.es, second);
    }
    EraseMember(nullptr, &w.es, first);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
