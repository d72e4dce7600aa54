// Feeds arbitrary bytes to the rich-text, transition and video member
// handlers: the first byte picks the type and the form (a record as stored
// in a cast file or in a member stream); the rest gives the type record and,
// for rich text, the three chunks RTE0, RTE1 and RTE2. What a handler takes
// must be written back as it was read (a record re-read from its writing
// gives the same fields, a chunk comes back byte for byte), a rich text with
// an image renders and scrolls, and nothing may crash, read out of bounds or
// leak.
#include <cstdint>
#include <cstring>
#include <vector>

#include "cast/media_members.h"
#include "core/base/byte_order.h"
#include "core/base/engine.h"

#include "fuzz_check.h"
#include "member_messages.h"
#include "platform/memory.h"
#include "platform/stream.h"

namespace {

int32_t ReadRecord(CastMember *m, const uint8_t *data, size_t size, intptr_t inStream) {
    KvlStream *s = KvlStreamOnBuffer(data, size);
    Check(s != nullptr);
    int32_t r = Send(m, kMemberOpReadTypeRecord, reinterpret_cast<intptr_t>(s), 0x850,
                     inStream ? intptr_t{kMemberRecordInStream} : static_cast<intptr_t>(size));
    KvlStreamClose(s);
    return r;
}

// A record read is written and read again into a second member; both write
// the same bytes.
void RecordRoundTrip(CastMember *m, CastMember *copy, intptr_t inStream) {
    KvlHandle first = WriteRecord(m, inStream);
    Check(ReadRecord(copy, static_cast<const uint8_t *>(KvlHandleData(first)), KvlGetHandleSize(first), inStream) == 1);
    KvlHandle second = WriteRecord(copy, inStream);
    Check(KvlGetHandleSize(first) == KvlGetHandleSize(second));
    Check(KvlGetHandleSize(first) == 0 ||
          std::memcmp(KvlHandleData(first), KvlHandleData(second), KvlGetHandleSize(first)) == 0);
    KvlDisposeHandle(first);
    KvlDisposeHandle(second);
}

void RichTextChunks(CastMember *m, Bytes in) {
    const uint32_t tags[3] = {kTagRTE0, kTagRTE1, kTagRTE2};
    std::vector<uint8_t> taken[3];
    bool accepted[3] = {};
    for (int32_t i = 0; i < 3; ++i) {
        size_t n = in.size;
        if (i < 2 && in.size >= 2) {
            n = ReadBigU16(in.data);
            in.Take(2);
        }
        n = n < in.size ? n : in.size;
        KvlStream *s = KvlStreamOnBuffer(in.data, n);
        Check(s != nullptr);
        accepted[i] =
            Send(m, kMemberOpTakeChunk, 1, reinterpret_cast<intptr_t>(s), tags[i], static_cast<intptr_t>(n)) == 1;
        KvlStreamClose(s);
        if (accepted[i]) taken[i].assign(in.data, in.data + n);
        if (i == 2 && accepted[i] && n > 0) {
            int32_t w = -1, h = -1;
            Check(CheckRichTextImage(in.data, n, &w, &h, nullptr));
            Check(RichTextDataOf(m)->f.imageWidth == w && RichTextDataOf(m)->f.imageHeight == h);
        }
        in.Take(n);
    }
    for (int32_t i = 0; i < 3; ++i) {
        if (!accepted[i]) continue;
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        int32_t count = -1;
        Check(Send(m, kMemberOpProduceChunk, 1, reinterpret_cast<intptr_t>(s), tags[i],
                   reinterpret_cast<intptr_t>(&count)) == 1);
        KvlStreamClose(s);
        Check(static_cast<size_t>(count) == taken[i].size() && KvlGetHandleSize(h) == taken[i].size());
        Check(taken[i].empty() || std::memcmp(KvlHandleData(h), taken[i].data(), taken[i].size()) == 0);
        KvlDisposeHandle(h);
    }
    RichTextTypeData *d = RichTextDataOf(m);
    if (d->rte2 != nullptr && static_cast<int64_t>(d->f.imageWidth) * d->f.imageHeight <= 1 << 20) {
        for (int32_t depth : {8, 32}) KvlImageDispose(RenderRichTextImage(m, depth));
    }
    for (int32_t mode : {0, 1, 2, 5}) {
        ScrollRichText(m, mode, mode & 1, d->f.scrollTop ^ 7);
        int32_t range = d->f.textRect[3] - d->f.textRect[1];
        Check(d->f.scrollTop >= 0 && d->f.scrollTop <= (range > 1 ? range - 1 : 0));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    size_t blocks = KvlBlocksInUse();
    static EngineSession session{};
    std::memset(&session, 0, sizeof session);
    const int32_t types[3] = {kMemberTypeRichText, kMemberTypeTransition, kMemberTypeVideo};
    const int32_t type = types[(data[0] & 0x7F) % 3];
    const intptr_t inStream = (data[0] & 0x80) ? 1 : 0;
    Bytes in{data + 1, size - 1};

    CastMember m{}, copy{};
    m.session = copy.session = &session;
    m.type = copy.type = type;
    m.ref = 0x00010001u;
    copy.ref = 0x00020001u;
    Send(&m, kMemberOpCreate, type);
    Send(&copy, kMemberOpCreate, type);

    size_t recordBytes = in.size;
    if (in.size >= 1) {
        recordBytes = in.data[0];
        in.Take(1);
        recordBytes = recordBytes < in.size ? recordBytes : in.size;
    }
    if (ReadRecord(&m, in.data, recordBytes, inStream) == 1) RecordRoundTrip(&m, &copy, inStream);
    in.Take(recordBytes);
    if (type == kMemberTypeRichText) RichTextChunks(&m, in);

    // Properties set from the input and read back.
    SnvMemberValue v{};
    for (int32_t property = 0, step = 1; property < 120 && in.size >= 2; property += step) {
        step = 1 + (in.data[0] & 15);
        std::memset(&v, 0, sizeof v);
        v.word[0] = static_cast<SnvWord>(static_cast<intptr_t>(static_cast<int16_t>(ReadBigU16(in.data))));
        in.Take(2);
        MemberMessage set = MakeMemberMessage(&m, nullptr, kMemberOpSetProperty);
        set.arg[0] = property;
        set.arg[1] = reinterpret_cast<intptr_t>(&v);
        int32_t stored = CallMemberProc(&set);
        if (type == kMemberTypeTransition && stored == 1) {
            const TransitionFields *t = TransitionDataOf(&m);
            if (property == 46) Check(t->duration >= 0 && t->duration <= 32000);
            if (property == 77) Check(t->chunkSize >= 1 && t->chunkSize <= 128);
        }
        MemberMessage get = MakeMemberMessage(&m, nullptr, kMemberOpGetProperty);
        get.arg[0] = property;
        get.arg[1] = reinterpret_cast<intptr_t>(&v);
        // These give the caller a new handle (15: the rich text's picture).
        if (CallMemberProc(&get) == 1 &&
            (property == 47 || property == 119 || (property == 15 && type == kMemberTypeRichText)))
            KvlDisposeHandle(reinterpret_cast<KvlHandle>(v.word[0]));
    }

    // A copy compares equal to its source, then both go.
    CastMember dup = m;
    dup.ref = 0x00030001u;
    dup.attrs = nullptr; // the attribute list is the store's to copy, not the handler's
    if (Send(&dup, kMemberOpDuplicate) == 1) {
        int32_t same = -1;
        Check(Send(&dup, kMemberOpCompareMedia, reinterpret_cast<intptr_t>(&m), reinterpret_cast<intptr_t>(&same)) ==
              1);
        Check(same == 1);
        DisposeMember(&dup);
    }
    DisposeMember(&m);
    DisposeMember(&copy);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
