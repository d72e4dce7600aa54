// Parses arbitrary bytes as the font lookup file kept between runs. Nothing
// may crash or hang; a text that parses writes back to a text that parses to
// the same lookups, and one that does not leaves nothing behind.
//
// Input: the file's bytes.
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "platform/font_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    KvlFontLookups got;
    if (!KvlFontLookupsParse(text, &got)) {
        Check(got.stamps.empty() && got.families.empty() && got.matches.empty());
        return 0;
    }
    Check(!got.stamps.empty());
    KvlFontLookups back;
    Check(KvlFontLookupsParse(KvlFontLookupsFormat(got), &back));
    Check(back.stamps == got.stamps && back.families == got.families && back.matches == got.matches);
    return 0;
}
