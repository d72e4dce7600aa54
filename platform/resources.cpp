// String and data resources, parsed from the text compiled into the library:
// the lines are indexed once, and a data resource's bytes are decoded on its
// first request (most runs ask for few of them).
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/text.h"

extern const char kSnvStringResourceText[];
extern const char kSnvDataResourceText[];

namespace {

struct StringEntry {
    uint32_t id;
    uint32_t offset; // of its text in Tables::text, terminated there
};

struct DataEntry {
    uint32_t id;
    const char *hex; // the payload in the compiled text
    size_t hexLength;
    bool decoded;
    std::vector<uint8_t> bytes; // never resized once decoded: callers keep pointers into it
};

// Both indexes are sorted by id, a later line of an id after an earlier one.
struct Tables {
    std::vector<char> text; // every string's payload, each followed by a NUL
    std::vector<StringEntry> strings;
    std::vector<DataEntry> data;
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
            uint32_t id = 0;
            for (const char *d = p; d < tab && *d >= '0' && *d <= '9'; ++d)
                id = id * 10 + static_cast<uint32_t>(*d - '0');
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

template <typename Entry> bool ById(const Entry &a, const Entry &b) { return a.id < b.id; }

Tables &Get() {
    static Tables *tables = [] {
        auto *t = new Tables();
        t->text.reserve(std::strlen(kSnvStringResourceText) + 1);
        EachLine(kSnvStringResourceText, [&](uint32_t id, const char *text, size_t length) {
            t->strings.push_back({id, static_cast<uint32_t>(t->text.size())});
            t->text.insert(t->text.end(), text, text + length);
            t->text.push_back('\0');
        });
        EachLine(kSnvDataResourceText, [&](uint32_t id, const char *hex, size_t length) {
            t->data.push_back({id, hex, length, false, {}});
        });
        std::stable_sort(t->strings.begin(), t->strings.end(), ById<StringEntry>);
        std::stable_sort(t->data.begin(), t->data.end(), ById<DataEntry>);
        return t;
    }();
    return *tables;
}

// The last entry of `id` (the later line), or null.
template <typename Entry> Entry *Find(std::vector<Entry> &entries, uint32_t id) {
    auto it =
        std::upper_bound(entries.begin(), entries.end(), id, [](uint32_t key, const Entry &e) { return key < e.id; });
    return it != entries.begin() && (it - 1)->id == id ? &*(it - 1) : nullptr;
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
    Tables &t = Get();
    const StringEntry *e = Find(t.strings, id);
    return e != nullptr ? t.text.data() + e->offset : nullptr;
}

size_t KvlLoadString(uint32_t id, char *out, size_t outSize) {
    const char *text = KvlStringResource(id);
    if (out == nullptr || outSize == 0) return 0;
    return KvlCopyText(out, outSize, text ? text : "");
}

const uint8_t *KvlDataResource(uint32_t id, size_t *size) {
    Tables &t = Get();
    DataEntry *e = Find(t.data, id);
    const std::vector<uint8_t> *bytes = nullptr;
    if (e != nullptr) {
        std::lock_guard<std::mutex> hold(t.decoding);
        if (!e->decoded) Decode(*e);
        bytes = &e->bytes;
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
