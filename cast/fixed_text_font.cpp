// The host call that makes every member text draw in one fixed-metric font,
// so that a host (and a test through it) gets frames that do not depend on
// the fonts installed on the machine.
#include "cast/text_layout.h"

#include "platform/fonts.h"
#include "snvapi.h"

namespace {

KvlFont *FixedFont(const char *, int32_t, int32_t) {
    static KvlFont *font = KvlFontOpenFixed(8, 8, 2, 0);
    return font;
}

} // namespace

extern "C" void SnvTextFontsFixed(int32_t on) { SetTextFontResolver(on ? FixedFont : nullptr); }
