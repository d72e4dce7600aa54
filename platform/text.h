// Strings of the support layer. The platform character set is Windows code
// page 1252 (single byte). Case folding maps the letters of that set, accented
// ones included, to their lower-case form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

uint8_t KvlFoldChar(uint8_t c); // lower-case form of one character
uint8_t KvlUpperChar(uint8_t c);
void KvlFoldText(char *text, size_t n);
// Case-insensitive compare of two byte runs: <0, 0, >0 in folded byte order.
int KvlCompareNoCase(const char *a, size_t an, const char *b, size_t bn);
int KvlCompareNoCaseC(const char *a, const char *b); // zero-terminated

// One argument of KvlFormat: an integer or a text.
struct KvlFormatArg {
    enum Kind { kInt, kText } kind;
    int64_t i;
    const char *s;
    KvlFormatArg(int v) : kind(kInt), i(v), s(nullptr) {}
    KvlFormatArg(unsigned v) : kind(kInt), i(v), s(nullptr) {}
    KvlFormatArg(long v) : kind(kInt), i(v), s(nullptr) {}
    KvlFormatArg(unsigned long v) : kind(kInt), i(static_cast<int64_t>(v)), s(nullptr) {}
    KvlFormatArg(long long v) : kind(kInt), i(v), s(nullptr) {}
    KvlFormatArg(const char *v) : kind(kText), i(0), s(v) {}
};

// printf-style formatting of the support library: %d %i %u %x %X %ld %lx %c
// %s with flags, width and precision, and %%. Arguments are matched by kind:
// a text where a number is expected counts as 0, a number where a text is
// expected as the empty text, a missing argument as either; the output is
// always terminated and cut to the buffer. Answers the length written.
size_t KvlFormat(char *out, size_t outSize, const char *format, std::initializer_list<KvlFormatArg> args);
size_t KvlFormatArray(char *out, size_t outSize, const char *format, const KvlFormatArg *args, size_t argCount);

// Copies a C string into a buffer of outSize bytes, cut and terminated.
size_t KvlCopyText(char *out, size_t outSize, const char *text);
