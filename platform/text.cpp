// Case folding for code page 1252 and the support library's formatter.
#include "platform/text.h"

#include <cstdio>
#include <cstring>

uint8_t KvlFoldChar(uint8_t c) {
    if (c >= 'A' && c <= 'Z') return static_cast<uint8_t>(c + 32);
    // Capital accented letters lie 32 below their small forms, so 0xC9 becomes 0xE9. 0xD7 is the
    // multiplication sign, and adding 32 would turn it into the division sign 0xF7.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<uint8_t>(c + 32);
    switch (c) {
    case 0x8A: return 0x9A; // S caron
    case 0x8C: return 0x9C; // OE
    case 0x8E: return 0x9E; // Z caron
    case 0x9F: return 0xFF; // Y diaeresis
    default: return c;
    }
}

uint8_t KvlUpperChar(uint8_t c) {
    if (c >= 'a' && c <= 'z') return static_cast<uint8_t>(c - 32);
    // Mirrors KvlFoldChar, leaving out the division sign 0xF7. Sharp s, 0xDF, has no capital in
    // this code page and stays as it is.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<uint8_t>(c - 32);
    switch (c) {
    case 0x9A: return 0x8A;
    case 0x9C: return 0x8C;
    case 0x9E: return 0x8E;
    case 0xFF: return 0x9F;
    default: return c;
    }
}

void KvlFoldText(char *text, size_t n) {
    if (text == nullptr) return;
    for (size_t i = 0; i < n; ++i) text[i] = static_cast<char>(KvlFoldChar(static_cast<uint8_t>(text[i])));
}

int KvlCompareNoCase(const char *a, size_t an, const char *b, size_t bn) {
    size_t n = an < bn ? an : bn;
    for (size_t i = 0; i < n; ++i) {
        int ca = KvlFoldChar(static_cast<uint8_t>(a[i]));
        int cb = KvlFoldChar(static_cast<uint8_t>(b[i]));
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    // When the common part is equal the shorter text sorts first: "ab" against "ABC" gives -1. The
    // order is that of the folded byte values, not of any language.
    return an == bn ? 0 : (an < bn ? -1 : 1);
}

int KvlCompareNoCaseC(const char *a, const char *b) {
    if (a == nullptr) a = "";
    if (b == nullptr) b = "";
    return KvlCompareNoCase(a, std::strlen(a), b, std::strlen(b));
}

size_t KvlCopyText(char *out, size_t outSize, const char *text) {
    if (out == nullptr || outSize == 0) return 0;
    if (text == nullptr) text = "";
    // Looks at no more than outSize - 1 bytes, which leaves room for the terminator. With outSize
    // 4, "hello" is stored as "hel" and the answer is 3.
    size_t n = strnlen(text, outSize - 1);
    std::memcpy(out, text, n);
    out[n] = 0;
    return n;
}

namespace {

struct Out {
    char *buf;
    size_t cap; // bytes usable before the terminator
    size_t len;
    void Put(char c) {
        if (len < cap) buf[len] = c;
        // Counts bytes that did not fit as well, so len can pass cap and must be clamped before it
        // is used as an index.
        ++len;
    }
    void Put(const char *s, size_t n) {
        for (size_t i = 0; i < n; ++i) Put(s[i]);
    }
};

} // namespace

size_t KvlFormatArray(char *out, size_t outSize, const char *format, const KvlFormatArg *args, size_t argCount) {
    if (out == nullptr || outSize == 0) return 0;
    Out o{out, outSize - 1, 0};
    size_t next = 0;
    if (format == nullptr) format = "";
    for (const char *p = format; *p != 0; ++p) {
        if (*p != '%') {
            o.Put(*p);
            continue;
        }
        // Collect one conversion: flags, width, precision, length, type.
        const char *start = p++;
        while (*p != 0 && std::strchr("-+ #0", *p)) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        while (*p == 'l' || *p == 'h') ++p;
        char type = *p;
        // The format ended inside a conversion: what there is of it is copied as plain text.
        if (type == 0) {
            o.Put(start, static_cast<size_t>(p - start));
            break;
        }
        if (type == '%') {
            o.Put('%');
            continue;
        }
        // Rebuild the conversion without length modifiers; numbers are printed as 64-bit.
        char spec[32];
        size_t sl = 0;
        // Stops at 28 characters, which leaves room in spec for the longest ending, "lld" and the
        // terminator. "%05ld" is rebuilt as "%05" and ends up as "%05lld".
        for (const char *q = start; q < p && sl + 4 < sizeof spec; ++q)
            if (*q != 'l' && *q != 'h') spec[sl++] = *q;
        // A missing argument, or one of the wrong kind, prints as 0, a blank or an empty text,
        // depending on the conversion. "%%" never gets this far and uses up no argument.
        const KvlFormatArg *arg = next < argCount ? &args[next] : nullptr;
        ++next;
        char piece[512];
        int n = 0;
        switch (type) {
        case 'd':
        case 'i': {
            spec[sl++] = 'l';
            spec[sl++] = 'l';
            spec[sl++] = 'd';
            spec[sl] = 0;
            // Cut to 32 bits with sign, then widened to match "lld": an i of -1 prints as -1 here,
            // and as ffffffff with "%x" below.
            long long v = arg && arg->kind == KvlFormatArg::kInt ? static_cast<int32_t>(arg->i) : 0;
            n = std::snprintf(piece, sizeof piece, spec, v);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            spec[sl++] = 'l';
            spec[sl++] = 'l';
            spec[sl++] = type;
            spec[sl] = 0;
            // The support library's numbers are 32-bit: print them as such.
            unsigned long long v = arg && arg->kind == KvlFormatArg::kInt ? static_cast<uint32_t>(arg->i) : 0;
            n = std::snprintf(piece, sizeof piece, spec, v);
            break;
        }
        case 'c': {
            spec[sl++] = 'c';
            spec[sl] = 0;
            int v = arg && arg->kind == KvlFormatArg::kInt ? static_cast<unsigned char>(arg->i) : ' ';
            n = std::snprintf(piece, sizeof piece, spec, v);
            break;
        }
        case 's': {
            spec[sl++] = 's';
            spec[sl] = 0;
            const char *v = arg && arg->kind == KvlFormatArg::kText && arg->s ? arg->s : "";
            // A text may be longer than the piece buffer: copy it directly when no width is asked.
            if (sl == 2) {
                // Reached only for a bare "%s", where spec holds just two characters; flags, a
                // width or a precision take the way through piece.
                o.Put(v, std::strlen(v));
                continue;
            }
            n = std::snprintf(piece, sizeof piece, spec, v);
            break;
        }
        // An unknown type is copied as it stands but still uses up an argument. "%*d" is such a
        // case: "%*" is copied here, and the d follows as ordinary text.
        default: o.Put(start, static_cast<size_t>(p - start + 1)); continue;
        }
        // snprintf answers the length it wanted, not what it stored. "%600d" gives 600 while piece
        // holds 511 characters and the terminator, so the count is clamped; a negative answer adds
        // nothing.
        if (n > 0) o.Put(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
    }
    // The answer is the length stored, unlike that of snprintf. With outSize 8, ten characters of
    // output leave len at 10, and 7 are kept and reported.
    size_t len = o.len < o.cap ? o.len : o.cap;
    out[len] = 0;
    return len;
}

size_t KvlFormat(char *out, size_t outSize, const char *format, std::initializer_list<KvlFormatArg> args) {
    return KvlFormatArray(out, outSize, format, args.begin(), args.size());
}
