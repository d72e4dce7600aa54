// Feeds arbitrary bytes to the shape member handler: byte 0 picks the form
// of the type record (bit 0: as in a member stream) and its length, then
// come the record, property values set and read back, and a rect that the
// member is drawn into on a small image. A record read must write back to a
// record that reads to the same fields, the sprite type is 0 or a shape
// type, and nothing may crash, read or write out of bounds or leak.
#include <cstdint>
#include <cstring>

#include "cast/shape_member.h"
#include "core/base/byte_order.h"
#include "core/base/engine.h"
#include "score/sprite_channels.h"
#include "score/sprite_kinds.h"

#include "fuzz_check.h"
#include "member_messages.h"
#include "platform/gfx.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

int32_t ReadRecord(CastMember *m, const uint8_t *data, size_t size, intptr_t count) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    Check(s != nullptr);
    int32_t r = Send(m, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), 0x850, count);
    KvlStreamClose(s);
    return r;
}

// A line draws as its direction byte, any other kind as kind + 1 filled
// and kind + 11 not, whatever bytes the record held.
void CheckSpriteType(CastMember *m) {
    int32_t type = -1;
    Check(Send(m, kMemberOpSpriteType, reinterpret_cast<intptr_t>(&type)) == 1);
    const ShapeTypeData &d = *ShapeDataOf(m);
    Check(type == (d.kind == kShapeKindLine ? d.direction : d.kind + (d.filled != 0 ? 1 : 11)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t blocks = KvlBlocksInUse();
    static EngineSession session{};
    std::memset(&session, 0, sizeof session);
    const intptr_t inStream = data[0] & 1;
    const size_t wanted = data[0] >> 1;
    Bytes in{data + 1, size - 1};

    CastMember m{}, copy{};
    m.session = copy.session = &session;
    m.type = copy.type = kMemberTypeShape;
    m.ref = 0x00010001u;
    copy.ref = 0x00020001u;
    Send(&m, kMemberOpCreate, kMemberTypeShape);
    Send(&copy, kMemberOpCreate, kMemberTypeShape);

    const size_t recordBytes = wanted < in.size ? wanted : in.size;
    if (ReadRecord(&m, in.data, recordBytes, inStream ? intptr_t{kMemberRecordInStream} : intptr_t(recordBytes)) == 1) {
        KvlHandle first = WriteRecord(&m, inStream);
        const intptr_t again = inStream ? intptr_t{kMemberRecordInStream} : intptr_t(KvlGetHandleSize(first));
        Check(ReadRecord(&copy, static_cast<const uint8_t *>(KvlHandleData(first)), KvlGetHandleSize(first), again) ==
              1);
        int32_t same = -1;
        Check(Send(&m, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(&copy), reinterpret_cast<intptr_t>(&same)) ==
              1);
        Check(same == 1);
        KvlDisposeHandle(first);
    }
    in.Take(recordBytes);
    CheckSpriteType(&m);

    // Properties set from the input and read back.
    SnvMemberValue v{};
    const int32_t properties[] = {5, 79, 80, 81, 82, 83, 96, 106};
    for (int32_t property : properties) {
        if (in.size < 4) break;
        std::memset(&v, 0, sizeof v);
        for (int k = 0; k < 4; ++k)
            v.word[k] =
                static_cast<SnvWord>(static_cast<intptr_t>(static_cast<int16_t>(ReadBigU16(in.data + (k & 1) * 2))));
        if (property == 96 || property == 106) std::memcpy(&v.word[0], in.data, 4);
        in.Take(4);
        MemberMessage set = MakeMemberMessage(&m, nullptr, kMemberOpSetProperty);
        set.arg[0] = property;
        set.arg[1] = reinterpret_cast<intptr_t>(&v);
        const int32_t stored = CallMemberProc(&set);
        SnvMemberValue back{};
        MemberMessage get = MakeMemberMessage(&m, nullptr, kMemberOpGetProperty);
        get.arg[0] = property;
        get.arg[1] = reinterpret_cast<intptr_t>(&back);
        Check(CallMemberProc(&get) == 1);
        if (stored == 1 && property != 5 && property != 96 && property != 106 && property != 83)
            Check((back.word[0] & 0xFF) == (v.word[0] & 0xFF));
        CheckSpriteType(&m);
    }

    // Drawn into a small image at a rect from the input.
    if (in.size >= 8) {
        StageRect rect{static_cast<int16_t>(ReadBigU16(in.data)), static_cast<int16_t>(ReadBigU16(in.data + 2)),
                       static_cast<int16_t>(ReadBigU16(in.data + 4)), static_cast<int16_t>(ReadBigU16(in.data + 6))};
        in.Take(8);
        SpriteChannel like{};
        if (in.size >= 2) {
            like.ink = in.data[0];
            like.blend = in.data[1];
            in.Take(2);
        }
        KvlImage *image = KvlImageNew(24, 16, 32);
        Check(image != nullptr);
        KvlPort *port = KvlPortNew(image);
        Check(port != nullptr);
        DrawShapeMember(nullptr, &like, port, &m, rect);
        KvlPortDispose(port);
        KvlImageDispose(image);
    }

    DisposeMember(&m);
    DisposeMember(&copy);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
