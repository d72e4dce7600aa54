/*
 * Keeps the results of font lookups between runs in a small text file of tab-separated lines.
 * Reading loads the file up to a size cap and parses it strictly: one bad line discards
 * everything, so a caller gets the whole set or an empty one. Formatting leaves out names the
 * lines cannot hold, so that one odd name does not spoil the file. The stamps describe files as
 * they were at the time of the lookups; reading does not compare them, so a caller must ask
 * KvlFontStampsCurrent before relying on the answers.
 */
#include "platform/font_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The parser wants exactly this first line. Changing the text makes it refuse every existing file,
// which is what a change of line layout needs.
constexpr char kHeader[] = "scenova font lookups 1";
constexpr size_t kMaxFileBytes = 1 << 20; // far more than any run's lookups

// Empty fields are kept, so a match without a file still has its seven fields. The result has at
// least one element, which lets the parser read f[0] unchecked.
std::vector<std::string> Fields(const std::string &line) {
    std::vector<std::string> out;
    size_t from = 0;
    for (;;) {
        size_t tab = line.find('\t', from);
        out.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) return out;
        from = tab + 1;
    }
}

// A whole field of decimal digits (a leading minus allowed) that fits.
bool Number(const std::string &s, int64_t *out) {
    // Twenty characters are enough for the longest value, -9223372036854775808.
    if (s.empty() || s.size() > 20) return false;
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == s.size()) return false;
    // strtoll alone would also accept leading blanks and a plus sign.
    for (size_t k = i; k < s.size(); ++k)
        if (s[k] < '0' || s[k] > '9') return false;
    errno = 0;
    char *end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 10);
    // errno catches digits that are too large, such as 9223372036854775808, which strtoll would
    // silently clamp.
    if (errno != 0 || end != s.c_str() + s.size()) return false;
    *out = v;
    return true;
}

bool Flag(const std::string &s, bool *out) {
    if (s != "0" && s != "1") return false;
    *out = s == "1";
    return true;
}

// The names and paths go to the font configuration and the file system as C
// strings: one with a NUL in it would stand for another, shorter one.
constexpr std::string_view kNotInFields("\t\n\0", 3);

// A tab would shift the fields after it and a newline would split the line.
bool Storable(const std::string &s) { return s.find_first_of(kNotInFields) == std::string::npos; }

bool MakeFolders(const std::string &file) {
    // Starts at 1 to skip the root slash and makes each parent in turn: for /u/c/f it makes /u,
    // then /u/c. The last name is the file and is not made.
    for (size_t slash = file.find('/', 1); slash != std::string::npos; slash = file.find('/', slash + 1)) {
        std::string folder = file.substr(0, slash);
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return false;
    }
    return true;
}

} // namespace

std::string KvlFontMatchKey(const char *family, int32_t size, int32_t face) {
    // Only the two low bits of face count: size 12, face 5 and "Sans" give "12/1/Sans", the same
    // key as face 1. The family comes last because it may contain slashes, and it must not be
    // null.
    return std::to_string(size) + "/" + std::to_string(face & 3) + "/" + family;
}

// A path that cannot be looked at still gets a stamp, without present being set, so that absence
// is recorded too.
KvlFontStamp KvlFontStampOf(const std::string &path) {
    KvlFontStamp s;
    s.path = path;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        s.present = true;
        s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        s.size = static_cast<int64_t>(st.st_size);
    }
    return s;
}

bool KvlFontStampsCurrent(const std::vector<KvlFontStamp> &stamps) {
    // With no stamps there is nothing to vouch for the lookups, so they count as out of date.
    if (stamps.empty()) return false;
    for (const KvlFontStamp &s : stamps)
        if (!(KvlFontStampOf(s.path) == s)) return false;
    return true;
}

bool KvlFontLookupsParse(const std::string &text, KvlFontLookups *out) {
    *out = KvlFontLookups{};
    size_t from = 0;
    bool first = true;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        // The unread rest keeps from below the text's size, which the final test refuses.
        if (end == std::string::npos) break; // a last line without its end was cut short
        std::string line = text.substr(from, end - from);
        from = end + 1;
        if (first) {
            // Leaving the loop with first still true makes the final test fail.
            if (line != kHeader) break;
            first = false;
            continue;
        }
        // A line holding a NUL is none this writer made (it leaves such texts out).
        if (line.find('\0') != std::string::npos) {
            *out = KvlFontLookups{};
            return false;
        }
        std::vector<std::string> f = Fields(line);
        // Stays false for an unknown first word or a wrong number of fields, which refuses the
        // whole text.
        bool ok = false;
        if (f[0] == "stamp" && f.size() == 5) {
            KvlFontStamp s;
            ok = Flag(f[1], &s.present) && Number(f[2], &s.mtimeNs) && Number(f[3], &s.size) && !f[4].empty();
            s.path = f[4];
            if (ok) out->stamps.push_back(s);
        } else if (f[0] == "family" && f.size() == 3) {
            bool has = false;
            ok = Flag(f[1], &has) && !f[2].empty();
            if (ok) out->families[f[2]] = has;
        } else if (f[0] == "match" && f.size() == 7) {
            KvlFontMatch m;
            int64_t size = 0, face = 0, index = 0;
            // The ranges are checked on 64-bit values, before the casts below could cut them. A
            // found match must name a file and one not found must not.
            ok = Number(f[1], &size) && Number(f[2], &face) && Flag(f[3], &m.found) && Number(f[4], &index) &&
                 size >= INT32_MIN && size <= INT32_MAX && face >= 0 && face <= 3 && index >= 0 && index <= INT32_MAX &&
                 !f[6].empty() && (m.found ? !f[5].empty() : f[5].empty());
            m.index = static_cast<int32_t>(index);
            m.file = f[5];
            if (ok)
                out->matches[KvlFontMatchKey(f[6].c_str(), static_cast<int32_t>(size), static_cast<int32_t>(face))] = m;
        }
        if (!ok) {
            *out = KvlFontLookups{};
            return false;
        }
    }
    // Refuses a text without its header, one cut short, and one without stamps, whose lookups
    // could never count as current.
    if (first || from != text.size() || out->stamps.empty()) {
        *out = KvlFontLookups{};
        return false;
    }
    return true;
}

std::string KvlFontLookupsFormat(const KvlFontLookups &lookups) {
    std::string text = std::string(kHeader) + "\n";
    for (const KvlFontStamp &s : lookups.stamps) {
        if (!Storable(s.path) || s.path.empty()) continue;
        text += "stamp\t" + std::string(s.present ? "1" : "0") + "\t" + std::to_string(s.mtimeNs) + "\t" +
                std::to_string(s.size) + "\t" + s.path + "\n";
    }
    for (const auto &[name, has] : lookups.families) {
        if (!Storable(name) || name.empty()) continue;
        text += "family\t" + std::string(has ? "1" : "0") + "\t" + name + "\n";
    }
    for (const auto &[key, m] : lookups.matches) {
        // The key is size/face/name; the name may hold slashes of its own.
        size_t a = key.find('/'), b = key.find('/', a + 1);
        // For "12/1/A/B" the slashes used are at 2 and 4, leaving the name "A/B" whole.
        if (a == std::string::npos || b == std::string::npos) continue;
        std::string name = key.substr(b + 1);
        if (!Storable(name) || name.empty() || !Storable(m.file) || (m.found && m.file.empty())) continue;
        // The field order must agree with the parser's: size, face, found, index, file, name. The
        // file is blanked for a match not found, since the parser refuses one there.
        text += "match\t" + key.substr(0, a) + "\t" + key.substr(a + 1, b - a - 1) + "\t" + (m.found ? "1" : "0") +
                "\t" + std::to_string(m.index) + "\t" + (m.found ? m.file : std::string()) + "\t" + name + "\n";
    }
    return text;
}

std::string KvlFontLookupsPath() {
    // An empty value is returned as it is; reading and writing both decline an empty path, so this
    // switches the stored lookups off.
    if (const char *own = std::getenv("SNV_FONT_CACHE")) return own;
    const char *cache = std::getenv("XDG_CACHE_HOME");
    // A relative folder here or in HOME is ignored, since it would depend on the current folder.
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/scenova/font-lookups";
    const char *home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.cache/scenova/font-lookups";
    return "";
}

bool KvlFontLookupsRead(const std::string &path, KvlFontLookups *out) {
    *out = KvlFontLookups{};
    if (path.empty()) return false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::string text;
    char buffer[8192];
    ssize_t n;
    // Stops soon after the cap is passed, so a huge file is never loaded whole; the test below
    // then refuses it.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileBytes)
        text.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    if (n < 0 || text.size() > kMaxFileBytes) return false;
    return KvlFontLookupsParse(text, out);
}

bool KvlFontLookupsWrite(const std::string &path, const KvlFontLookups &lookups) {
    if (path.empty() || !MakeFolders(path)) return false;
    const std::string text = KvlFontLookupsFormat(lookups);
    // A new file of this process's own, so that runs at the same time never
    // read one half written.
    const std::string temporary = path + ".new." + std::to_string(::getpid());
    // O_TRUNC clears what an earlier process with the same number may have left under this name.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    size_t done = 0;
    // One write may take only part of the text; the next goes on from done.
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Close comes first in the condition, so the descriptor is released even after a short write,
    // and its error counts as a failure.
    bool ok = ::close(fd) == 0 && done == text.size();
    // The rename replaces the old file in one step, so a reader finds either the old text or the
    // new one.
    if (ok) ok = ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}
