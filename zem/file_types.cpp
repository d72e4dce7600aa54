/*
 * Keeps one process-wide table of file types, each live entry tying extensions, four-byte type
 * codes or both to a symbol. Registering parses the two texts into lists and returns the entry's
 * index as its handle. Lookups scan the live entries in table order and answer the first match's
 * symbol, or 0. Unregistering empties an entry without shifting the others, so their handles stay
 * good, and a freed index can be given out again.
 */
#include "zem/file_types.h"

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Registration {
    bool live = false;
    std::string name;
    std::vector<std::string> extensions; // lower case, no dot
    std::vector<uint32_t> types;
    ZemGuid receptor{};
    SymbolId symbol = 0;
};

std::vector<Registration> &Table() {
    // Made once and never destroyed: shut-down run from a static destructor still finds it.
    static auto &table = *new std::vector<Registration>;
    return table;
}

// Texts come from Annex dictionaries: read at most this much of each.
constexpr size_t kTextLimit = 256;

// Splits at commas, semicolons and white space, lowers the case and drops leading dots: ".JPG;
// tar.gz" gives "jpg" and "tar.gz". Empty words are left out.
std::vector<std::string> Extensions(const char *text) {
    std::vector<std::string> out;
    if (text == nullptr) return out;
    const size_t n = strnlen(text, kTextLimit);
    std::string word;
    auto flush = [&]() {
        if (!word.empty()) out.push_back(word);
        word.clear();
    };
    for (size_t i = 0; i < n; ++i) {
        const auto ch = static_cast<unsigned char>(text[i]);
        if (ch == ',' || ch == ';' || std::isspace(ch)) {
            flush();
        } else if (ch == '.' && word.empty()) {
            // a leading dot
        } else {
            word.push_back(static_cast<char>(std::tolower(ch)));
        }
    }
    flush();
    return out;
}

std::vector<uint32_t> Types(const char *text) {
    std::vector<uint32_t> out;
    if (text == nullptr) return out;
    const size_t n = strnlen(text, kTextLimit);
    // Codes sit back to back with no separator, first byte highest: "ABCD" becomes 0x41424344. A
    // tail of one to three bytes is ignored.
    for (size_t i = 0; i + 4 <= n; i += 4) {
        const auto *b = reinterpret_cast<const uint8_t *>(text + i);
        out.push_back(uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]);
    }
    return out;
}

} // namespace

int32_t FileTypeRegister(int32_t kind, const char *name, const char *fileTypes, const char *fileExts,
                         const ZemGuid *receptor, int32_t flag, SymbolId symbol) {
    (void)kind;
    (void)flag;
    // The lookups answer 0 for no match, so 0 cannot be a registered symbol.
    if (symbol <= 0) return -1;
    Registration r;
    r.live = true;
    if (name != nullptr) r.name.assign(name, strnlen(name, kTextLimit));
    r.extensions = Extensions(fileExts);
    r.types = Types(fileTypes);
    if (r.extensions.empty() && r.types.empty()) return -1;
    if (receptor != nullptr) r.receptor = *receptor;
    r.symbol = symbol;
    std::vector<Registration> &t = Table();
    for (size_t i = 0; i < t.size(); ++i)
        if (!t[i].live) {
            t[i] = std::move(r);
            return static_cast<int32_t>(i);
        }
    t.push_back(std::move(r));
    return static_cast<int32_t>(t.size() - 1);
}

void FileTypeUnregister(int32_t handle) {
    std::vector<Registration> &t = Table();
    if (handle < 0 || static_cast<size_t>(handle) >= t.size()) return;
    // Only empty entries at the end are dropped afterwards: with 0, 1 and 2 live, freeing 1 keeps
    // three entries, and freeing 2 next leaves one.
    t[static_cast<size_t>(handle)] = Registration{};
    while (!t.empty() && !t.back().live) t.pop_back();
}

int32_t FileTypeRegistrationCount(void) {
    int32_t n = 0;
    for (const Registration &r : Table()) n += r.live ? 1 : 0;
    return n;
}

SymbolId FileTypeSymbolOfExtension(const char *extension) {
    if (extension == nullptr) return 0;
    std::vector<std::string> wanted = Extensions(extension);
    // The wanted text goes through the same parser, so ".JPG" finds "jpg"; an empty text or a list
    // of two finds nothing.
    if (wanted.size() != 1) return 0;
    for (const Registration &r : Table())
        if (r.live)
            for (const std::string &e : r.extensions)
                if (e == wanted[0]) return r.symbol;
    return 0;
}

SymbolId FileTypeSymbolOfType(uint32_t type) {
    for (const Registration &r : Table())
        if (r.live)
            for (uint32_t t : r.types)
                if (t == type) return r.symbol;
    return 0;
}

// The pointer leads into the table's own string, so it holds only until the next register or
// unregister; copy the text to keep it.
const char *FileTypeName(int32_t handle) {
    const std::vector<Registration> &t = Table();
    if (handle < 0 || static_cast<size_t>(handle) >= t.size() || !t[static_cast<size_t>(handle)].live) return nullptr;
    return t[static_cast<size_t>(handle)].name.c_str();
}
