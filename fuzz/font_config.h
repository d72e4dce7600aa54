// Targets that draw text look fonts up once before their first input: the
// font configuration that lookup loads stays for the process, and a leak
// check after the first input would otherwise count it against that input.
#pragma once

#include "platform/fonts.h"

// Both kinds of lookup: a family's presence, and a face matched and opened
// (the match fills fontconfig's default substitutions on its first use).
inline void LoadFontConfiguration() {
    KvlFontFamilyAvailable("Geneva");
    KvlFontClose(KvlFontOpen("Geneva", 12, 0));
}

// fontconfig's configuration parse loses one small block for good (it is
// unreachable once the configuration is built); it is the library's, made
// once per process, and is not counted as an input's leak. Its stack is
// known only by the library's name (fontconfig has no frame pointers), so
// the suppression names the library.
#define SNV_FUZZ_FONTS_FIRST                                                                                           \
    extern "C" const char *__lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }                         \
    extern "C" int LLVMFuzzerInitialize(int *, char ***) {                                                             \
        LoadFontConfiguration();                                                                                       \
        return 0;                                                                                                      \
    }
