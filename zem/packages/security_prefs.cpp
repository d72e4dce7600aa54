/*
 * Answers access questions from two lists of remembered locations and, failing those, from the
 * host's hook. SecurityAccessCheck cuts and strips both locations, looks them up, asks the hook if
 * neither list allows the access, and stores the answer. The persistent list is read from its file
 * on first need and written back when an answer adds to it; the session list stays in memory. Both
 * lists have the same block layout, so one search and one append serve them both. An allow-all
 * answer, or the persistent list's flag, is held in allowAllThisRun and ends the questions for the
 * run.
 */
#include "zem/packages/security_prefs.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/text.h"

namespace {

// The bytes are widened to unsigned first, because shifting a promoted int by 24 could run into
// its sign bit.
uint32_t GetBE32(const uint8_t *b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}
void PutBE32(uint8_t *b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

// A file of preferences is believed only when it is the user's own: a
// regular file (not reached through a link) that belongs to the user and
// that nobody else may write.
bool ReadOwnFile(const std::string &path, std::vector<uint8_t> *out) {
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    // The checks use the open descriptor, not the path, so the file examined is the file read even
    // if the path is replaced meanwhile.
    struct stat st;
    // At least 4 bytes are needed for the flag word, and 64 MB is the upper limit.
    bool own = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && st.st_size >= 4 && st.st_size <= (64 << 20);
    if (own) {
        out->resize(static_cast<size_t>(st.st_size));
        size_t got = 0;
        // One read may return less than was asked, so it repeats until the buffer is full. A file
        // that ends early or fails is refused whole.
        while (got < out->size()) {
            ssize_t n = read(fd, out->data() + got, out->size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        own = got == out->size();
    }
    close(fd);
    return own;
}

// Keeps at most 260 characters, one less than the buffer size, so longer locations are compared
// and stored by their first 260.
std::string Bounded(const char *text) {
    std::string s(text, strnlen(text, kSecPrefsLocationBuffer - 1));
    return s;
}

} // namespace

std::string StripUrlUserInfo(const char *text) {
    std::string s = text != nullptr ? text : "";
    size_t colon = s.find(':');
    if (colon == std::string::npos) return s;
    size_t host = colon + 1;
    while (host < s.size() && s[host] == '/') ++host;
    size_t slash = s.find('/', host);
    size_t at = s.find('@', host);
    if (at != std::string::npos && (slash == std::string::npos || at < slash)) s.erase(host, at + 1 - host);
    return s;
}

int32_t SecPrefsFind(KvlHandle list, const char *text, bool *allowAll, bool exact) {
    size_t size = KvlGetHandleSize(list);
    if (list == nullptr || text == nullptr || size < 4) return 0;
    // Put back before returning, so that a search does not alter the memory error its caller may
    // still test.
    int32_t savedError = KvlMemError();
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(list));
    int32_t found = 0;
    if (GetBE32(b) == kSecPrefsAllowAll) {
        if (allowAll != nullptr) *allowAll = true;
        found = 1;
    }
    size_t at = 4, want = std::strlen(text);
    while (!found && size - at >= 4) {
        uint32_t n = GetBE32(b + at);
        // Subtracting from the space left, rather than adding to n, keeps a huge length from
        // overflowing. It also keeps at within size, on which the loop's unsigned test relies.
        if (n < kSecPrefsMinRecord || n > kSecPrefsMaxRecord || n > size - at - 4) break;
        // The record's last byte stands as its NUL whatever it holds.
        const char *record = reinterpret_cast<const char *>(b + at + 4);
        size_t length = strnlen(record, n - 1);
        if (exact ? length == want && std::memcmp(record, text, want) == 0
                  : KvlCompareNoCase(record, length, text, want) == 0)
            found = 1;
        // A record for "ab" has n = 3 and takes 7 bytes with its length word.
        at += 4 + n;
    }
    KvlSetMemError(savedError);
    return found;
}

int32_t SecPrefsAppend(KvlHandle *list, const char *text, bool allowAll) {
    if (list == nullptr) return 0;
    size_t n = 0;
    if (text != nullptr) {
        // The count stops at 16,384, so text of that length or more gives 16,385 and is refused.
        // Empty text gives 1 and is refused as well.
        n = strnlen(text, kSecPrefsMaxRecord) + 1;
        if (n < kSecPrefsMinRecord || n > kSecPrefsMaxRecord) return 0;
    }
    bool made = false;
    if (*list == nullptr) {
        *list = KvlNewHandleClear(4);
        if (*list == nullptr) return 0;
        made = true;
    }
    size_t old = KvlGetHandleSize(*list);
    if (old < 4) return 0;
    // The list grows before anything is written, so a failure leaves its contents alone; a list
    // created by this call is given up again.
    if (text != nullptr && !KvlSetHandleSize(*list, old + 4 + n)) {
        if (made) {
            KvlDisposeHandle(*list);
            *list = nullptr;
        }
        return 0;
    }
    auto *b = static_cast<uint8_t *>(KvlHandleData(*list));
    // Every append rewrites the flag word, so a caller that wants to keep a set flag must pass it
    // in.
    PutBE32(b, allowAll ? uint32_t{kSecPrefsAllowAll} : 0u);
    if (text != nullptr) {
        PutBE32(b + old, static_cast<uint32_t>(n));
        std::memcpy(b + old + 4, text, n - 1);
        b[old + 4 + n - 1] = 0;
    }
    return 1;
}

void SecPrefsLoad(SecurityPrefs *prefs) {
    if (prefs->loaded) return;
    // Set before the attempt: a missing or refused file is not tried again until SecPrefsDispose
    // clears the mark.
    prefs->loaded = true;
    std::vector<uint8_t> bytes;
    if (prefs->file.empty() || !ReadOwnFile(prefs->file, &bytes)) return;
    KvlHandle h = KvlNewHandle(bytes.size());
    if (h == nullptr) return;
    std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    KvlDisposeHandle(prefs->persistent);
    prefs->persistent = h;
}

int32_t SecPrefsSave(const SecurityPrefs *prefs) {
    if (prefs->file.empty() || prefs->persistent == nullptr) return 0;
    std::string temp = prefs->file + ".new";
    // A leftover from an interrupted save would make the O_EXCL open fail.
    unlink(temp.c_str());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return 0;
    const auto *b = static_cast<const uint8_t *>(KvlHandleData(prefs->persistent));
    size_t size = KvlGetHandleSize(prefs->persistent), done = 0;
    while (done < size) {
        ssize_t n = write(fd, b + done, size - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the new name should not come to stand for a file
    // whose contents never reached the disk.
    bool ok = done == size && fsync(fd) == 0;
    // close comes first in the expression so that it runs even when writing failed.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), prefs->file.c_str()) != 0) {
        unlink(temp.c_str());
        return 0;
    }
    return 1;
}

int32_t SecPrefsLookup(SecurityPrefs *prefs, const char *a, const char *b, bool *allowAll) {
    SecPrefsLoad(prefs);
    bool all = false;
    if (prefs->persistent != nullptr && SecPrefsFind(prefs->persistent, a, &all, false)) {
        if (allowAll != nullptr) *allowAll = all;
        return 1;
    }
    // A session list counts only through a matching record; one whose flag word says allow-all is
    // passed over.
    if (b != nullptr && b[0] != 0 && prefs->session != nullptr && SecPrefsFind(prefs->session, b, nullptr, true) &&
        GetBE32(static_cast<const uint8_t *>(KvlHandleData(prefs->session))) != kSecPrefsAllowAll)
        return 1;
    return 0;
}

int32_t SecPrefsRemember(SecurityPrefs *prefs, const char *a, const char *b, bool persist, bool storeAllowAll) {
    // An empty B cannot form a record, so it makes the result 0 although the persistent part below
    // still runs.
    int32_t ok = SecPrefsAppend(&prefs->session, b, false);
    if (persist || storeAllowAll) {
        // The file must be read before appending, or the save would replace its older records with
        // just the new one.
        SecPrefsLoad(prefs);
        // A flag stored earlier is carried over, since the append would otherwise clear it. With
        // only storeAllowAll set, the text is null and no record is added.
        bool keepFlag = storeAllowAll;
        if (!keepFlag && prefs->persistent != nullptr && KvlGetHandleSize(prefs->persistent) >= 4)
            keepFlag = GetBE32(static_cast<const uint8_t *>(KvlHandleData(prefs->persistent))) == kSecPrefsAllowAll;
        if (SecPrefsAppend(&prefs->persistent, persist ? a : nullptr, keepFlag)) SecPrefsSave(prefs);
        else ok = 0;
    }
    return ok;
}

int32_t SecurityAccessCheck(SecurityPrefs *prefs, const char *a, const char *b) {
    if (prefs == nullptr || a == nullptr || a[0] == 0) return 0;
    if (prefs->allowAllThisRun) return 1;
    // Both sides are stripped alike, so a remembered location matches only itself.
    const std::string strippedA = StripUrlUserInfo(Bounded(a).c_str());
    const std::string strippedB = StripUrlUserInfo(b != nullptr ? Bounded(b).c_str() : "");
    bool all = false;
    if (SecPrefsLookup(prefs, strippedA.c_str(), strippedB.c_str(), &all)) {
        // From here on the check returns early, without reading the lists.
        if (all) prefs->allowAllThisRun = true;
        return 1;
    }
    // While the hook is running, another access that the lists do not allow is refused instead of
    // opening a second question.
    if (prefs->hook == nullptr || prefs->dialogOpen) return 0;
    prefs->dialogOpen = true;
    int32_t answer = prefs->hook(prefs->sessionWord, strippedB.c_str());
    prefs->dialogOpen = false;
    // The other answer bits count only together with the allow bit, so a refusal is never
    // remembered.
    if ((answer & kSecAnswerAllow) == 0) return 0;
    if (answer & kSecAnswerAllowRun) prefs->allowAllThisRun = true;
    // The result is not used: the access is allowed even if the answer could not be stored or
    // saved.
    SecPrefsRemember(prefs, strippedA.c_str(), strippedB.c_str(), (answer & kSecAnswerRemember) != 0,
                     (answer & kSecAnswerStoreAllowAll) != 0);
    return 1;
}

void SecPrefsDispose(SecurityPrefs *prefs) {
    KvlDisposeHandle(prefs->persistent);
    KvlDisposeHandle(prefs->session);
    prefs->persistent = prefs->session = nullptr;
    // A later lookup may read the file afresh. The allow-all state of the run is not reset here.
    prefs->loaded = false;
}
