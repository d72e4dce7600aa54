// Font lookup through fontconfig.
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include "platform/text.h"

namespace {

FcConfig *Config() {
    static FcConfig *config = FcInitLoadConfigAndFonts();
    return config;
}

} // namespace

int32_t KvlFontFamilyAvailable(const char *name) {
    if (name == nullptr || *name == 0 || Config() == nullptr) return 0;
    FcPattern *pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name));
    FcObjectSet *os = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet *set = FcFontList(Config(), pattern, os);
    int32_t found = set != nullptr && set->nfont > 0;
    if (set) FcFontSetDestroy(set);
    FcObjectSetDestroy(os);
    FcPatternDestroy(pattern);
    return found;
}
