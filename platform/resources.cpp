// String and data resources, parsed from the text compiled into the library:
// the lines are indexed once, and a data resource's bytes are decoded on its
// first request (most runs ask for few of them).
#include "platform/resources.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text.h"

extern const char kSnvStringResourceText[];
extern const char kSnvDataResourceText[];

namespace {

struct DataEntry {
    const char *hex = nullptr; // the payload in the compiled text
    size_t hexLength = 0;
    bool decoded = false;
    std::vector<uint8_t> bytes; // never resized once decoded: callers keep pointers into it
};

struct Tables {
    std::map<uint32_t, std::string> strings;
    std::map<uint32_t, DataEntry> data;
    std::mutex decoding;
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
            f(id, tab + 1, static_cast<size_t>(payloadEnd - (tab + 1)));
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

Tables &Get() {
    static Tables *tables = [] {
        auto *t = new Tables();
        EachLine(kSnvStringResourceText,
                 [&](uint32_t id, const char *text, size_t length) { t->strings[id].assign(text, length); });
        EachLine(kSnvDataResourceText, [&](uint32_t id, const char *hex, size_t length) {
            // A later line of the same id replaces an earlier one.
            DataEntry &entry = t->data[id];
            entry.hex = hex;
            entry.hexLength = length;
        });
        return t;
    }();
    return *tables;
}

void Decode(DataEntry &entry) {
    int hi = -1;
    entry.bytes.reserve(entry.hexLength / 2);
    for (size_t i = 0; i < entry.hexLength; ++i) {
        int d = HexDigit(entry.hex[i]);
        if (d < 0) continue;
        if (hi < 0) {
            hi = d;
        } else {
            entry.bytes.push_back(static_cast<uint8_t>(hi << 4 | d));
            hi = -1;
        }
    }
    entry.decoded = true;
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
    Tables &t = Get();
    auto it = t.data.find(id);
    const std::vector<uint8_t> *bytes = nullptr;
    if (it != t.data.end()) {
        std::lock_guard<std::mutex> hold(t.decoding);
        if (!it->second.decoded) Decode(it->second);
        bytes = &it->second.bytes;
    }
    if (bytes == nullptr || bytes->empty()) {
        if (size) *size = 0;
        return nullptr;
    }
    if (size) *size = bytes->size();
    return bytes->data();
}

namespace {
int32_t gSystemLanguage = 0;
}

int32_t KvlSystemLanguage(void) { return gSystemLanguage; }
void KvlSetSystemLanguage(int32_t language) { gSystemLanguage = language; }
