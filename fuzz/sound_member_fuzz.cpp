// Feeds arbitrary chunks to a sound member through its type handler, as a
// member stream or a cast file's load hands them over: each piece of the
// input is {tag selector, 16-bit length, bytes} and goes in through the
// take-chunk operation. Then the member answers its properties, writes its
// chunks out (which, read into a second member, must be written out the
// same again),
// is copied, measured, played in a channel for a while under a moving
// clock and unloaded. Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cast/members.h"
#include "cast/sound_member.h"
#include "cast/sound_member_store.h"
#include "score/sound_channels.h"

#include "member_messages.h"
#include "platform/clock.h"
#include "platform/memory.h"
#include "platform/sound.h"
#include "platform/stream.h"

namespace {

int32_t Take(CastMember *member, uint32_t tag, const uint8_t *data, size_t size) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    int32_t ok = Send(member, kMemberOpTakeChunk, 1, reinterpret_cast<intptr_t>(s), tag, intptr_t(size));
    KvlStreamClose(s);
    return ok;
}

std::vector<uint8_t> Produce(CastMember *member, uint32_t tag) {
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
    int32_t count = -1;
    Check(Send(member, kMemberOpProduceChunk, 0, reinterpret_cast<intptr_t>(s), tag,
               reinterpret_cast<intptr_t>(&count)) == 1);
    KvlStreamClose(s);
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    std::vector<uint8_t> out(p, p + KvlGetHandleSize(h));
    KvlDisposeHandle(h);
    Check(count == int32_t(out.size()));
    return out;
}

void Free(CastMember *member) {
    Send(member, kMemberOpErase);
    KvlDisposeHandle(member->attrs);
    member->attrs = nullptr;
}

CastMember NewSound() {
    CastMember m{};
    m.type = kMemberTypeSound;
    m.flags = kMemberLoaded; // what comes in is the media; nothing is read from a file
    return m;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    CastMember member = NewSound();
    const uint8_t *p = data;
    size_t left = size;
    while (left >= 3) {
        uint32_t tag = kSoundMediaTags[p[0] % 5];
        size_t n = size_t(p[1]) << 8 | p[2];
        p += 3;
        left -= 3;
        if (n > left) n = left;
        Take(&member, tag, p, n);
        p += n;
        left -= n;
    }

    SnvMemberValue value{};
    for (int32_t property : {45, 46, 67, 68, 69}) {
        Check(Send(&member, kMemberOpGetProperty, property, reinterpret_cast<intptr_t>(&value)) == 1);
        if (property == 46) Check(int64_t(value.word[0]) >= 0);
    }
    if (Send(&member, kMemberOpGetProperty, kSoundPropCueList, reinterpret_cast<intptr_t>(&value)))
        KvlDisposeHandle(reinterpret_cast<KvlHandle>(value.word[0]));
    if (Send(&member, kMemberOpGetProperty, kSoundPropMedia, reinterpret_cast<intptr_t>(&value)))
        for (int i = 1; i <= 3; ++i) KvlDisposeHandle(reinterpret_cast<KvlHandle>(value.word[i]));

    // Written out and read into another member, the media writes out the same again.
    SoundMedia *media = SoundMediaOf(&member);
    const KvlSoundHeader *h = SoundMediaHeader(*media);
    if (h != nullptr && !KvlSoundHeaderIsCompressed(*h)) {
        CastMember again = NewSound();
        std::vector<std::vector<uint8_t>> first;
        for (uint32_t tag : {kSoundTagCupt, kSoundTagSndH, kSoundTagSndS}) {
            first.push_back(Produce(&member, tag));
            if (!first.back().empty()) Check(Take(&again, tag, first.back().data(), first.back().size()) == 1);
        }
        size_t i = 0;
        for (uint32_t tag : {kSoundTagCupt, kSoundTagSndH, kSoundTagSndS}) Check(Produce(&again, tag) == first[i++]);
        Free(&again);
    } else {
        for (uint32_t tag : kSoundMediaTags) Produce(&member, tag);
    }

    CastMember copy = member;
    copy.attrs = nullptr;
    if (Send(&copy, kMemberOpDuplicate)) {
        int32_t equal = 0;
        Check(Send(&member, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(&copy),
                   reinterpret_cast<intptr_t>(&equal)) == 1);
        Check(equal == 1);
        Free(&copy);
    }
    int64_t bytes = 0;
    Send(&member, kMemberOpMemoryNow, reinterpret_cast<intptr_t>(&bytes));
    Send(&member, kMemberOpMemoryLoaded, reinterpret_cast<intptr_t>(&bytes));

    // Played under a clock that moves, as frames play it.
    KvlTestClockOn(0);
    KvlSoundReset();
    SoundMemberView view{};
    view.media = media;
    view.attributeFlags = &member.attrFlags;
    view.configVersion = size != 0 ? uint16_t(data[0]) << 4 : 0;
    KvlSoundClearError();
    if (PlaySoundMemberFromMedia(nullptr, nullptr, view, 0)) {
        for (int step = 0; step < 4; ++step) {
            KvlTestClockAdvance(7);
            KvlSoundFollowClock();
            KvlSoundIsPastCuePoint(0, step + 1);
        }
        KvlSoundBreakLoop(0);
        KvlTestClockAdvance(20);
        KvlSoundFollowClock();
    }
    KvlSoundReset();
    KvlTestClockOff();

    Check(Send(&member, kMemberOpUnload) == 1);
    Check((member.flags & kMemberLoaded) == 0);
    Check(SoundMediaOf(&member)->samples == nullptr);
    Free(&member);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
