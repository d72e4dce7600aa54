// Character maps between the Mac character set that movie and cast files
// store their texts in and the platform's set (Windows code page 1252).
//
// A map is two 256-byte tables, one per direction. The default map is the
// recoding of the default font map: a one-to-one pairing of the upper halves,
// so that converting a text there and back gives it unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

struct CharMap {
    uint8_t fromMac[256];
    uint8_t toMac[256];
};

// The map of the standard tables; one shared record that lives for the process.
const CharMap *DefaultCharMap(void);
// Converts in place; a null map means the default one. 1 converted, 0 for a
// null text with a non-zero length.
int32_t ConvertTextFromMac(const CharMap *map, char *text, size_t length);
int32_t ConvertTextToMac(const CharMap *map, char *text, size_t length);
// Makes a map from the codes that stand for Mac codes 128..255 in the
// platform set; when the codes are not a permutation, the last Mac code that
// reaches a platform code is the one it converts back to.
void CharMapFromCodes(CharMap *map, const uint8_t codes[128]);
// The Unicode character a byte of the platform set stands for: code page 1252
// where it assigns one, else the Mac character the default recoding puts at
// that byte. Every byte has one, so a text can be drawn without guessing.
uint32_t PlatformCharToUnicode(uint8_t c);
