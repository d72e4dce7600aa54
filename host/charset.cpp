/*
 * Converts text between UTF-8 and the single-byte code page 1252, and finds out which of the two
 * the host uses. InwardText and OutwardText either copy or convert, according to the HostCharset
 * that CharsetFromLocale or CharsetFromName gives. ReadScriptFile loads a regular file whole and
 * passes it through InwardText, after a byte order mark has had its say on the charset. Inward
 * conversion can fail and then reports a reason and a line; outward conversion cannot.
 */
#include "host/charset.h"

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <langinfo.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The characters of bytes 0x80..0x9F. The five bytes the code page leaves
// free stand for the control characters of the same number, so that every
// byte survives a trip to UTF-8 and back.
const uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Gives -1 for a character the code page lacks. U+2122 stands at index 25 of the table and so
// becomes 0x99. U+0085 is refused: of the control characters from 0x80 to 0x9F, only the five in
// the table have a byte.
int PlatformByte(uint32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
    for (int i = 0; i < 32; ++i)
        if (kHighControls[i] == c) return 0x80 + i;
    return -1;
}

uint32_t PlatformChar(uint8_t b) { return b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : b; }

// Three bytes are the longest form needed, since PlatformChar gives nothing above U+2122. U+20AC
// comes out as E2 82 AC.
void AppendUtf8(std::string *out, uint32_t c) {
    if (c < 0x80) {
        *out += static_cast<char>(c);
    } else if (c < 0x800) {
        *out += static_cast<char>(0xC0 | c >> 6);
        *out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out += static_cast<char>(0xE0 | c >> 12);
        *out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        *out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Decodes one UTF-8 character at in[i]: its length, 0 when the bytes there are
// not UTF-8 (a stray continuation byte, a cut or overlong sequence, a
// surrogate, or past U+10FFFF).
size_t DecodeUtf8(std::string_view in, size_t i, uint32_t *c) {
    // The caller must keep i below in.size(). The character in *c counts only when the result is
    // not 0, because a failed decode may leave a partial value there.
    uint8_t b = static_cast<uint8_t>(in[i]);
    size_t n;
    uint32_t min;
    if (b < 0x80) {
        *c = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        n = 2, min = 0x80, *c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        n = 3, min = 0x800, *c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        n = 4, min = 0x10000, *c = b & 0x07;
    } else {
        return 0;
    }
    if (in.size() - i < n) return 0;
    for (size_t k = 1; k < n; ++k) {
        uint8_t t = static_cast<uint8_t>(in[i + k]);
        if ((t & 0xC0) != 0x80) return 0;
        *c = *c << 6 | (t & 0x3F);
    }
    // The minimum for each length catches overlong forms: C0 80 decodes to 0, below the 0x80 that
    // two bytes must reach.
    if (*c < min || *c > 0x10FFFF || (*c >= 0xD800 && *c <= 0xDFFF)) return 0;
    return n;
}

// "UTF-8", "utf8": compared without case and dashes.
bool IsUtf8Codeset(std::string_view name) {
    std::string folded;
    for (char c : name)
        if (c != '-') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return folded == "utf8";
}

// The code set of a locale name such as "en_US.UTF-8@euro".
std::string_view LocaleCodeset(std::string_view locale) {
    // The example gives "UTF-8". A name without a dot gives an empty code set, which
    // CharsetFromLocale takes as native.
    size_t dot = locale.find('.');
    if (dot == std::string_view::npos) return {};
    std::string_view codeset = locale.substr(dot + 1);
    return codeset.substr(0, codeset.find('@'));
}

} // namespace

HostCharset CharsetFromLocale() {
    bool utf8;
    if (std::setlocale(LC_CTYPE, "") != nullptr) {
        utf8 = IsUtf8Codeset(nl_langinfo(CODESET));
    } else {
        // A locale that is named but not installed still says what the
        // terminal speaks: take the name the C library would have used.
        const char *name = nullptr;
        // The first variable that is set and not empty wins, even if it names no code set. When
        // none is, name holds LANG's null or empty value and the answer is native.
        for (const char *var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            name = std::getenv(var);
            if (name != nullptr && *name != 0) break;
        }
        utf8 = name != nullptr && IsUtf8Codeset(LocaleCodeset(name));
    }
    // LC_CTYPE is process-wide, so it goes back to "C" once the code set has been read;
    // nl_langinfo above depends on the locale still being in force.
    std::setlocale(LC_CTYPE, "C");
    return utf8 ? HostCharset::kUtf8 : HostCharset::kNative;
}

bool CharsetFromName(std::string_view name, HostCharset *charset) {
    // "native" must match exactly, while the UTF-8 names may vary in case and dashes. An unknown
    // name leaves *charset untouched.
    if (name == "native") {
        *charset = HostCharset::kNative;
        return true;
    }
    if (IsUtf8Codeset(name)) {
        *charset = HostCharset::kUtf8;
        return true;
    }
    return false;
}

// Stops at the first character that cannot be converted. *out then holds the text before it, and
// only then are *why and *line written.
bool Utf8ToPlatform(std::string_view in, std::string *out, std::string *why, size_t *line) {
    out->clear();
    out->reserve(in.size());
    size_t lineNo = 1;
    for (size_t i = 0; i < in.size();) {
        uint32_t c = 0;
        size_t n = DecodeUtf8(in, i, &c);
        char text[80];
        if (n == 0) {
            std::snprintf(text, sizeof text, "byte 0x%02X is not UTF-8", static_cast<uint8_t>(in[i]));
        } else if (int b = PlatformByte(c); b < 0) {
            std::snprintf(text, sizeof text, "U+%04X has no place in code page 1252", static_cast<unsigned>(c));
        } else {
            *out += static_cast<char>(b);
            // Counted after the newline itself is converted, so an error is reported on the line
            // it stands in, the first being 1.
            lineNo += c == '\n';
            i += n;
            continue;
        }
        *why = text;
        *line = lineNo;
        return false;
    }
    return true;
}

std::string PlatformToUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    // The cast to uint8_t comes first because char may be signed, and a byte such as 0x80 would
    // otherwise widen to a huge character number.
    for (char ch : in) AppendUtf8(&out, PlatformChar(static_cast<uint8_t>(ch)));
    return out;
}

bool InwardText(std::string_view in, HostCharset charset, std::string *out, std::string *why, size_t *line) {
    if (charset == HostCharset::kNative) {
        out->assign(in);
        return true;
    }
    return Utf8ToPlatform(in, out, why, line);
}

std::string OutwardText(std::string_view in, HostCharset charset) {
    return charset == HostCharset::kNative ? std::string(in) : PlatformToUtf8(in);
}

bool ReadScriptFile(const char *path, HostCharset charset, bool fromLocale, std::string *text, std::string *why) {
    // Opened without blocking, so that a FIFO given by mistake is refused
    // rather than waited on.
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        *why = std::string(path) + ": cannot read the file: " + std::strerror(errno);
        // Closed only after the message is built, since close may change errno.
        if (fd >= 0) close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = std::string(path) +
               ": cannot read the file: " + (S_ISDIR(st.st_mode) ? "it is a directory" : "it is not a regular file");
        close(fd);
        return false;
    }
    std::string raw;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            *why = std::string(path) + ": cannot read the file: " + std::strerror(errno);
            close(fd);
            return false;
        }
        raw.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    std::string_view body = raw;
    // The mark overrides a charset that was merely taken from the locale. A native charset chosen
    // otherwise stands, and the three bytes are then kept as text.
    if ((fromLocale || charset == HostCharset::kUtf8) && body.substr(0, 3) == "\xEF\xBB\xBF") {
        body.remove_prefix(3);
        charset = HostCharset::kUtf8;
    }
    size_t line = 0;
    // The inner reason gets the path and line in front, as in "path:3: byte 0xFF is not UTF-8".
    // Removing the mark does not shift the line numbers.
    if (!InwardText(body, charset, text, why, &line)) {
        *why = std::string(path) + ":" + std::to_string(line) + ": " + *why;
        return false;
    }
    return true;
}
