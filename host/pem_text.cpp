// PEM armour: finding it and decoding its base64 body.
#include "host/pem_text.h"

// The three letter and digit ranges follow one another in value: A to Z give 0 to 25, a to z 26 to
// 51, 0 to 9 52 to 61.
int Base64Value(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

size_t ArmourStart(const std::vector<uint8_t> &bytes) {
    if (!bytes.empty() && bytes[0] == 0x30) return std::string::npos;
    std::string s(bytes.begin(), bytes.end());
    for (size_t at = s.find("-----BEGIN "); at != std::string::npos; at = s.find("-----BEGIN ", at + 1))
        if (at == 0 || s[at - 1] == '\n' || s[at - 1] == '\r') return at;
    return std::string::npos;
}

bool Unarmour(const std::vector<uint8_t> &text, std::vector<uint8_t> *der, std::string *label) {
    std::string s(text.begin(), text.end());
    size_t begin = ArmourStart(text);
    if (begin == std::string::npos) return false;
    size_t bodyStart = s.find('\n', begin);
    size_t end = s.find("-----END ", begin);
    if (bodyStart == std::string::npos || end == std::string::npos || end < bodyStart) return false;
    // The opening "-----BEGIN " is 11 characters long, so the label starts at begin + 11. Its
    // closing dashes must come before the line ends.
    size_t labelEnd = s.find("-----", begin + 11);
    if (labelEnd == std::string::npos || labelEnd > bodyStart) return false;
    if (label != nullptr) *label = s.substr(begin + 11, labelEnd - begin - 11);
    uint32_t bits = 0;
    int count = 0, padding = 0;
    for (size_t i = bodyStart; i < end; ++i) {
        uint8_t c = static_cast<uint8_t>(s[i]);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        if (c == '=') {
            ++padding;
            continue;
        }
        int v = Base64Value(c);
        // Once a '=' has been seen, a further digit means broken text, so padding can stand only
        // at the end.
        if (v < 0 || padding != 0) return false;
        // Each digit adds 6 bits, so four make three bytes: "TWFu" has the values 19, 22, 5 and 46
        // and gives 4D 61 6E.
        bits = bits << 6 | static_cast<uint32_t>(v);
        if (++count == 4) {
            der->push_back(static_cast<uint8_t>(bits >> 16));
            der->push_back(static_cast<uint8_t>(bits >> 8));
            der->push_back(static_cast<uint8_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    // One digit left over holds only 6 bits, too few for a byte.
    if (count == 1 || padding > 2) return false;
    // Two digits hold 12 bits, of which the low 4 are dropped: "TQ==" gives 19 * 64 + 16 = 1232,
    // and 1232 >> 4 is 4D.
    if (count == 2) der->push_back(static_cast<uint8_t>(bits >> 4));
    if (count == 3) {
        der->push_back(static_cast<uint8_t>(bits >> 10));
        der->push_back(static_cast<uint8_t>(bits >> 2));
    }
    return true;
}
