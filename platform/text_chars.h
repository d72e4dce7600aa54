// Characters of the support layer: stepping through a byte string one
// character at a time in a character set (script), and the flags that say
// what kind of character a code is. Script 0 is the single-byte platform set;
// the double-byte scripts join a lead byte of their code page with the byte
// after it. A lead byte at the end of the text, or before a NUL, is one
// character by itself, so a step never passes the end.
#pragma once

#include <cstddef>
#include <cstdint>

enum : int32_t {
    kKvlScriptRoman = 0,
    kKvlScriptJapanese = 1,    // code page 932
    kKvlScriptChineseTrad = 2, // code page 950
    kKvlScriptKorean = 3,      // code page 949
    kKvlScriptChineseSimp = 25 // code page 936
};

// Character flags: word classes 1..3 (bits 22, 23, 21), blank (29), line end (28).
enum : uint32_t {
    kKvlCharWord = 1u << 22,      // letters and digits
    kKvlCharOpening = 1u << 23,   // opening brackets and quotes: nothing breaks after them
    kKvlCharIdeograph = 1u << 21, // double-byte characters: a boundary before each
    kKvlCharLineEnd = 1u << 28,
    kKvlCharBlank = 1u << 29,
    kKvlCharPunctuation = 1u << 31, // marks and symbols: they end a word
};

// True when b starts a two-byte character in the script.
bool KvlIsLeadByte(int32_t script, uint8_t b);
// The character at text[0] of a string of n bytes (n > 0): its code (two-byte
// characters as lead * 256 + trail) and its byte size (1 or 2).
uint32_t KvlCharStep(int32_t script, const uint8_t *text, size_t n, int32_t *size);
// The offset of the character that ends right before `offset`, stepping from
// the start of the string; 0 at the start.
size_t KvlPrevCharStart(int32_t script, const uint8_t *text, size_t offset);
uint32_t KvlCharFlags(uint32_t code);

// The system's double-byte text setting as KvlGetDoubleByteInfo reports it;
// a host (or a test) that runs on a double-byte system sets it before the
// engine starts.
// Words: the double-byte flag, a second flag, and the system's script.
void KvlSetDoubleByteInfo(const int32_t info[3]);
// The script of the system's texts: the third word when the flag is set, else 0.
int32_t KvlSystemTextScript(void);
