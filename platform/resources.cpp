// String and data resources, parsed once from the text compiled into the library.
#include "platform/resources.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/text.h"

extern const char kSnvStringResourceText[];
extern const char kSnvDataResourceText[];

namespace {

struct Tables {
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, std::vector<uint8_t>> data;
};

// Lines are "<id><TAB><payload>"; lines that do not start with a number are
// comments. The payload runs to the end of the line, trailing blanks included.
template <typename F> void EachLine(const char *text, F f) {
    const char *p = text;
    while (*p != 0) {
        const char *end = std::strchr(p, '\n');
        if (end == nullptr) end = p + std::strlen(p);
        const char *tab = static_cast<const char *>(std::memchr(p, '\t', static_cast<size_t>(end - p)));
        if (tab != nullptr && p[0] >= '0' && p[0] <= '9') {
            uint32_t id = static_cast<uint32_t>(std::strtoul(p, nullptr, 10));
            const char *payloadEnd = end;
            if (payloadEnd > tab + 1 && payloadEnd[-1] == '\r') --payloadEnd;
            f(id, std::string(tab + 1, payloadEnd));
        }
        p = *end ? end + 1 : end;
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const Tables &Get() {
    static const Tables *tables = [] {
        auto *t = new Tables();
        EachLine(kSnvStringResourceText, [&](uint32_t id, std::string s) { t->strings[id] = std::move(s); });
        EachLine(kSnvDataResourceText, [&](uint32_t id, const std::string &hex) {
            std::vector<uint8_t> &bytes = t->data[id];
            int hi = -1;
            for (char c : hex) {
                int d = HexDigit(c);
                if (d < 0) continue;
                if (hi < 0) {
                    hi = d;
                } else {
                    bytes.push_back(static_cast<uint8_t>(hi << 4 | d));
                    hi = -1;
                }
            }
        });
        return t;
    }();
    return *tables;
}

} // namespace

const char *KvlStringResource(uint32_t id) {
    const auto &s = Get().strings;
    auto it = s.find(id);
    return it == s.end() ? nullptr : it->second.c_str();
}

size_t KvlLoadString(uint32_t id, char *out, size_t outSize) {
    const char *text = KvlStringResource(id);
    if (out == nullptr || outSize == 0) return 0;
    return KvlCopyText(out, outSize, text ? text : "");
}

const uint8_t *KvlDataResource(uint32_t id, size_t *size) {
    const auto &d = Get().data;
    auto it = d.find(id);
    if (it == d.end() || it->second.empty()) {
        if (size) *size = 0;
        return nullptr;
    }
    if (size) *size = it->second.size();
    return it->second.data();
}

namespace {
int32_t gSystemLanguage = 0;
}

int32_t KvlSystemLanguage(void) { return gSystemLanguage; }
void KvlSetSystemLanguage(int32_t language) { gSystemLanguage = language; }
