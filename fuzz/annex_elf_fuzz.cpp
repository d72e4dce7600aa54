// The check an Annex file passes before the loader maps it: any bytes give a
// verdict, and a verdict of "loadable" means every loadable segment and both
// header tables really lie inside the bytes.
#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>

#include "fuzz_check.h"
#include "platform/annex_elf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const AnnexElfVerdict verdict = AnnexElfCheckBytes(data, size);
    Check(verdict >= kAnnexElfLoadable && verdict <= kAnnexElfCutShort);
    if (verdict != kAnnexElfLoadable) return 0;
    ElfW(Ehdr) header;
    Check(size >= sizeof header);
    std::memcpy(&header, data, sizeof header);
    Check(header.e_type == ET_DYN);
    Check(header.e_phoff <= size && (size - header.e_phoff) / sizeof(ElfW(Phdr)) >= header.e_phnum);
    for (size_t i = 0; i < header.e_phnum && header.e_phnum != PN_XNUM; ++i) {
        ElfW(Phdr) segment;
        std::memcpy(&segment, data + header.e_phoff + i * sizeof segment, sizeof segment);
        if (segment.p_type == PT_LOAD) Check(segment.p_offset <= size && segment.p_filesz <= size - segment.p_offset);
    }
    return 0;
}
