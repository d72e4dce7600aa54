// Feeds arbitrary clipboard contents to the member paste: the input's first
// four bytes (little-endian) give the length of the member record (format
// 1000), the rest is put as the member stream (format 1007) when the record
// length leaves any. The lengths 0xFFFFFFFF and 0xFFFFFFFE put the rest as a
// plain sound or a plain picture instead. A paste that is refused must leave nothing behind; one
// that succeeds gives a member that copies again. Nothing may crash, read
// out of bounds or leak.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_clipboard.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "score/score_player.h"

#include "cast_world.h"
#include "platform/clipboard.h"
#include "platform/memory.h"

namespace {

struct World {
    FuzzCastWorld base{3};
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    ClearSessionError(&w.base.es);
    if (size < 4) return 0;
    uint32_t split = uint32_t{data[0]} | uint32_t{data[1]} << 8 | uint32_t{data[2]} << 16 | uint32_t{data[3]} << 24;
    data += 4;
    size -= 4;
    // Two lengths no record has stand for plain data: a sound, a picture.
    const bool plainSound = split == 0xFFFFFFFFu, plainPicture = split == 0xFFFFFFFEu;
    if (split > size) split = static_cast<uint32_t>(size);
    const uint32_t slot = MakeMemberRef(w.base.cast, 2);
    size_t blocks = KvlBlocksInUse();
    KvlClipboardReset();
    Check(KvlClipboardOpen());
    if (plainSound || plainPicture) {
        Check(KvlClipboardPut(plainSound ? kKvlClipSound : kKvlClipPicture, data, size));
    } else {
        Check(KvlClipboardPut(kClipMemberRecord, data, split));
        if (split < size) Check(KvlClipboardPut(kClipMemberStream, data + split, size - split));
    }
    KvlClipboardClose();
    int32_t pasted = PasteClipboardMembers(&w.score, slot);
    Check(!KvlClipboardIsOpen());
    CastMember *m = GetMemberByRef(&w.base.es, slot);
    if (pasted == 1) {
        Check(m != nullptr && m->type >= 1 && m->type <= kMemberTypeLast);
        CopyMemberToClipboard(&w.score, slot);
        EraseMember(&w.score, &w.base.es, slot);
    } else {
        Check(m == nullptr || m->type == kMemberTypeNone);
    }
    KvlClipboardReset();
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
