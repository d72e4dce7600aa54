// Decodes arbitrary bytes as a score chunk: as given, and wrapped as frame
// data of every stored layout (bare and in a score list). Whatever loads is
// attached to a frame buffer, stepped through every frame and sought at the
// frames the input names, and must leave nothing allocated.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/base/byte_order.h"
#include "core/base/engine.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"

#include "fuzz_check.h"
#include "platform/memory.h"

namespace {

KvlHandle Copy(const uint8_t *data, size_t size) {
    KvlHandle h = KvlNewHandle(size);
    if (h != nullptr && size > 0) std::memcpy(KvlHandleData(h), data, size);
    return h;
}

// Frame records after a header of the given version and record size.
KvlHandle FrameData(const uint8_t *frames, size_t size, uint16_t version, uint16_t recordSize, uint16_t channels) {
    KvlHandle h = KvlNewHandle(kScoreHeaderSize + size);
    if (h == nullptr) return nullptr;
    uint8_t *d = static_cast<uint8_t *>(KvlHandleData(h));
    ScoreHeader header{static_cast<uint32_t>(kScoreHeaderSize + size),
                       kScoreHeaderSize,
                       0xFFFFFFFFu,
                       version,
                       recordSize,
                       kScoreChannelSlots,
                       channels};
    WriteScoreHeader(header, d);
    if (size > 0) std::memcpy(d + kScoreHeaderSize, frames, size);
    return h;
}

// The list form in file order around frame data.
KvlHandle ListBody(KvlHandle frameData) {
    ScoreData list = NewScoreList(frameData);
    if (list == nullptr) {
        KvlDisposeHandle(frameData);
        return nullptr;
    }
    KvlHandle body = ScoreBodyToFile(list);
    HandleRelease(list);
    return body;
}

void Play(EngineSession *session, KvlHandle body, const uint8_t *seeks, size_t seekCount) {
    if (body == nullptr) return;
    ScoreData score = ConvertScoreData(session, body, seekCount % 2 == 1, "fuzz");
    if (score == nullptr) return;
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(session, 15, nullptr);
    Check(fb != nullptr);
    Check(AttachScoreData(fb, score, 0x700, true) == 1);
    int32_t frames = GetScoreFrameCount(fb);
    Check(fb->snapshotCount <= kScoreMaxSnapshots);
    SetChannelPuppet(fb, 0, true);
    MarkChannelFieldPuppet(fb, 1, 12, 4);
    SetSpecialPuppetBits(fb, kPuppetTempo);
    for (int32_t f = 1; f <= frames + 1; ++f) {
        StepScoreFrame(fb, f % 3 == 0);
        Check(GetScoreCurrentFrame(fb) == f);
    }
    for (size_t i = 0; i + 1 < seekCount && i < 16; i += 2) {
        int32_t target = (seeks[i] << 8 | seeks[i + 1]) % (frames + 2);
        GoToScoreFrame(fb, target, i % 4 == 0);
        Check(GetScoreCurrentFrame(fb) == target);
    }
    GetScoreUsedChannelCount(fb);
    // What loaded must save and load again.
    uint32_t length = 0;
    Check(SaveScoreChunk(session, score, nullptr, &length, nullptr, false, 0) == 1);
    KvlHandle again = ScoreBodyToFile(score);
    Check(again != nullptr && KvlGetHandleSize(again) == length);
    ScoreData reloaded = ConvertScoreData(session, again, false, "fuzz");
    Check(reloaded != nullptr);
    HandleRelease(reloaded);
    ReleaseScoreFrameBuffer(fb);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 2048) return 0;
    size_t blocks = KvlBlocksInUse();
    static EngineSession session{};
    session.errors = SessionErrorBlock{};
    const uint8_t *seeks = data;
    size_t seekCount = size < 16 ? size : 16;
    Play(&session, Copy(data, size), seeks, seekCount);
    struct Layout {
        uint16_t version, recordSize, channels;
    };
    static const Layout layouts[] = {{3, 20, 48},   {6, 24, 48},    {9, 24, 120}, {11, 24, 120},
                                     {12, 48, 120}, {13, 48, 1000}, {13, 48, 7}};
    for (const Layout &l : layouts) {
        if (l.version <= 7)
            Play(&session, FrameData(data, size, l.version, l.recordSize, l.channels), seeks, seekCount);
        Play(&session, ListBody(FrameData(data, size, l.version, l.recordSize, l.channels)), seeks, seekCount);
    }
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
