// The player's and the certificate tool's readers of the text a user hands
// them: the character-set conversion of script files and --eval texts, and
// PEM armour with its base64 body. UTF-8 that converts comes back unchanged
// from the platform set; every platform byte converts to UTF-8 and back; a
// refusal names a line of the input and a reason; DER taken out of armour,
// armoured again under its label, comes out the same. The same bytes as a
// script file read from disk give the text its character set makes of them,
// a leading byte-order mark dropped and taken for UTF-8 where the set is
// UTF-8 or comes from the locale; a file that does not convert is refused
// with its path and line. Nothing may crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/scratch_file.h"
#include "host/charset.h"
#include "host/pem_text.h"

namespace {

std::string Armour(const std::string &label, const std::vector<uint8_t> &der) {
    static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "-----BEGIN " + label + "-----\n";
    size_t column = 0;
    for (size_t i = 0; i < der.size(); i += 3) {
        const size_t n = der.size() - i < 3 ? der.size() - i : 3;
        uint32_t bits = static_cast<uint32_t>(der[i]) << 16;
        if (n > 1) bits |= static_cast<uint32_t>(der[i + 1]) << 8;
        if (n > 2) bits |= der[i + 2];
        for (size_t k = 0; k < 4; ++k) out += k <= n ? kDigits[bits >> (18 - 6 * k) & 63] : '=';
        column += 4;
        if (column == 64) {
            out += '\n';
            column = 0;
        }
    }
    return out + "\n-----END " + label + "-----\n";
}

void CheckCharset(std::string_view text) {
    size_t lineCount = 1;
    for (char c : text) lineCount += c == '\n';
    std::string platform, why;
    size_t line = 0;
    if (Utf8ToPlatform(text, &platform, &why, &line)) {
        Check(PlatformToUtf8(platform) == text);
    } else {
        Check(!why.empty() && line >= 1 && line <= lineCount);
    }
    // Every byte of the platform set is a character.
    const std::string utf8 = PlatformToUtf8(text);
    std::string back;
    Check(Utf8ToPlatform(utf8, &back, &why, &line) && back == text);
    std::string in;
    Check(InwardText(text, HostCharset::kNative, &in, &why, &line) && in == text);
    Check(OutwardText(text, HostCharset::kNative) == text && OutwardText(text, HostCharset::kUtf8) == utf8);
}

void CheckArmour(const std::vector<uint8_t> &bytes) {
    std::vector<uint8_t> der;
    std::string label;
    if (!Unarmour(bytes, &der, &label)) return;
    Check(ArmourStart(bytes) != std::string::npos && label.find("-----") == std::string::npos);
    const std::string again = Armour(label, der);
    std::vector<uint8_t> der2;
    std::string label2;
    Check(Unarmour(std::vector<uint8_t>(again.begin(), again.end()), &der2, &label2));
    Check(der2 == der && label2 == label);
}

// The bytes as a script file, read under each character set, with the set
// given or taken from the locale.
void CheckScriptFile(std::string_view bytes) {
    static const std::string path = ScratchFilePath("snv-host-text-fuzz");
    Check(WriteScratchFile(path, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
    const bool marked = bytes.substr(0, 3) == "\xEF\xBB\xBF";
    for (HostCharset charset : {HostCharset::kNative, HostCharset::kUtf8}) {
        for (bool fromLocale : {false, true}) {
            std::string text = "stale", why;
            const bool read = ReadScriptFile(path.c_str(), charset, fromLocale, &text, &why);
            // What the reader must make of the bytes.
            const bool dropMark = marked && (fromLocale || charset == HostCharset::kUtf8);
            const std::string_view body = dropMark ? bytes.substr(3) : bytes;
            std::string want, reason;
            size_t line = 0;
            const bool converts = InwardText(body, dropMark ? HostCharset::kUtf8 : charset, &want, &reason, &line);
            Check(read == converts);
            if (read) Check(text == want);
            else Check(why == path + ":" + std::to_string(line) + ": " + reason);
        }
    }
    std::remove(path.c_str());
    // A file that is not there is refused by its path.
    std::string text, why;
    Check(!ReadScriptFile(path.c_str(), HostCharset::kUtf8, false, &text, &why) && why.rfind(path + ": ", 0) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    CheckCharset(std::string_view(reinterpret_cast<const char *>(data), size));
    CheckArmour(std::vector<uint8_t>(data, data + size));
    CheckScriptFile(std::string_view(reinterpret_cast<const char *>(data), size));
    return 0;
}
