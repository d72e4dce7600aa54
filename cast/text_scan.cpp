// Byte-string scanners.
#include "cast/text_scan.h"

#include <cstring>

#include "cast/text_layout.h"

#include "platform/text_chars.h"

namespace {

// Walks NUL-terminated strings one character at a time in the system's script, handing the stepper
// at most two bytes and none past the NUL. Trimming and line skipping advance by the size each
// step reports, so a CR value inside a double-byte character is not taken for a line end.
// SkipBlanksAndComments combines the other scanners, line by line.
int32_t Step(const char *s, int32_t *size) {
    const auto *p = reinterpret_cast<const uint8_t *>(s);
    size_t n = p[0] == 0 ? 0 : (p[1] == 0 ? 1 : 2);
    return static_cast<int32_t>(KvlCharStep(KvlSystemTextScript(), p, n, size));
}

bool IsBlankAt(const char *s) {
    int32_t size;
    return *s != 0 && CharClassOf(static_cast<uint32_t>(Step(s, &size))) == kCharClassBlank;
}

} // namespace

char *TrimTrailingBlanks(char *s) {
    char *afterLast = nullptr;
    for (char *p = s; *p != 0;) {
        int32_t size;
        Step(p, &size);
        if (*p != '\r' && !IsBlankAt(p)) afterLast = p + size;
        p += size;
    }
    // Otherwise "ab  " is cut after b and answers s + 3, still inside the old string.
    if (afterLast == nullptr) return s;
    *afterLast = 0;
    return afterLast + 1;
}

const char *SkipBlanks(const char *s) {
    while (*s != 0 && *s != '\r' && IsBlankAt(s)) ++s;
    return s;
}

const char *SkipLineEnd(const char *s) {
    while (*s != 0 && *s != '\r') {
        int32_t size;
        Step(s, &size);
        s += size;
    }
    if (*s == '\r') {
        ++s;
        if (*s == '\n') ++s;
    }
    return s;
}

bool IsLineEnd(const char *s) { return *s == 0 || *s == '\r' || *s == '\n'; }

bool IsCommentStart(const char *s, bool dashes, bool semicolon) {
    return (dashes && s[0] == '-' && s[1] == '-') || (semicolon && s[0] == ';');
}

const char *SkipBlanksAndComments(const char *s, bool dashes, bool semicolon) {
    static const char kMarker[] = ";$!$:";
    for (;;) {
        const char *begin = s, *p = SkipBlanks(s);
        // Tested before comments, since the marker itself starts with a semicolon.
        if (std::strncmp(p, kMarker, sizeof kMarker - 1) == 0) return SkipBlanks(p + sizeof kMarker - 1);
        if (*p == 0) return p;
        if (IsLineEnd(p) || IsCommentStart(p, dashes, semicolon)) {
            s = SkipLineEnd(p);
            // SkipLineEnd would run on to the next CR and swallow the following line.
            if (*p == '\n') s = p + 1; // a bare LF ends an empty line too
            continue;
        }
        return begin;
    }
}
