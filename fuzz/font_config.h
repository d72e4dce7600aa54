// Targets that draw text look fonts up once before their first input: the
// font configuration that lookup loads stays for the process, and a leak
// check after the first input would otherwise count it against that input.
#pragma once

#include "platform/fonts.h"

inline void LoadFontConfiguration() { KvlFontFamilyAvailable("Geneva"); }

#define SNV_FUZZ_FONTS_FIRST                                                                                          \
    extern "C" int LLVMFuzzerInitialize(int *, char ***) {                                                            \
        LoadFontConfiguration();                                                                                      \
        return 0;                                                                                                     \
    }
