// Feeds arbitrary file contents to the import of media into a member. The
// first byte picks the name the file goes by (which decides plain text);
// the kind is told by the bytes that follow. An import that is refused
// leaves the slot empty; one that succeeds gives a member of a type the
// kind maps to. Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_import.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "score/score_player.h"

#include "cast_world.h"
#include "platform/memory.h"

namespace {

struct World {
    FuzzCastWorld base{2};
    ScorePlayer score{};
    World() {
        base.record.player = &score;
        score.record = &base.record;
        score.session = &base.es;
    }
};

World &TheWorld() {
    static World *w = new World();
    return *w;
}

const char *const kNames[] = {"/tmp/a.png", "/tmp/a.pal", "/tmp/a.wav", "/tmp/a.txt", "/tmp/a.bin"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    ClearSessionError(&w.base.es);
    if (size < 1) return 0;
    const char *name = kNames[data[0] % (sizeof kNames / sizeof kNames[0])];
    ++data;
    --size;
    const uint32_t slot = MakeMemberRef(w.base.cast, 2);
    size_t blocks = KvlBlocksInUse();
    int32_t imported = ImportBytesIntoMember(&w.score, slot, name, data, size, 0, (size & 1) ? 4 : 0);
    CastMember *m = GetMemberByRef(&w.base.es, slot);
    if (imported == 1) {
        Check(m != nullptr &&
              (m->type == kMemberTypeBitmap || m->type == kMemberTypePalette || m->type == kMemberTypeSound ||
               m->type == kMemberTypeField || m->type == kMemberTypeVideo || m->type == kMemberTypeMovie));
        EraseMember(&w.score, &w.base.es, slot);
    } else {
        Check(m == nullptr || m->type == kMemberTypeNone);
    }
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
