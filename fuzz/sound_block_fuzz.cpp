// Feeds arbitrary bytes to the reader of sound blocks (the clipboard's
// sounds and the sound members' exports). Whatever is accepted is written
// again, and that block must read back to the same block. Nothing may crash
// or read out of bounds, and a refused block hands nothing out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/clipboard_sound.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "sound_block_fuzz: check failed at line %d\n", line);
    std::abort();
}

std::vector<uint8_t> Repack(const KvlSoundParts &p) {
    std::vector<uint8_t> out;
    Check(KvlSoundPack(p.formatCode, p.hasHeader ? &p.header : nullptr, p.cues, p.samples, &out));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    KvlSoundParts parts;
    int32_t r = KvlSoundUnpack(data, size, &parts);
    if (r != 0) {
        Check(parts.cues == nullptr && parts.samples == nullptr && !parts.hasHeader);
        return 0;
    }
    std::vector<uint8_t> once = Repack(parts);
    KvlSoundParts again;
    Check(KvlSoundUnpack(once.data(), once.size(), &again) == 0);
    Check(Repack(again) == once);
    Check(once.size() <= size); // names stop at their NUL; nothing grows
    KvlSoundPartsFree(&parts);
    KvlSoundPartsFree(&again);
    return 0;
}
