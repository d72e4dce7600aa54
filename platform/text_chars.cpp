// Character stepping and character flags.
#include "platform/text_chars.h"

#include "platform/ui.h"

bool KvlIsLeadByte(int32_t script, uint8_t b) {
    switch (script) {
    case kKvlScriptJapanese: return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    case kKvlScriptChineseTrad:
    case kKvlScriptKorean:
    case kKvlScriptChineseSimp: return b >= 0x81 && b <= 0xFE;
    default: return false;
    }
}

uint32_t KvlCharStep(int32_t script, const uint8_t *text, size_t n, int32_t *size) {
    if (n >= 2 && text[1] != 0 && KvlIsLeadByte(script, text[0])) {
        *size = 2;
        return static_cast<uint32_t>(text[0]) << 8 | text[1];
    }
    *size = 1;
    return n > 0 ? text[0] : 0;
}

size_t KvlPrevCharStart(int32_t script, const uint8_t *text, size_t offset) {
    if (offset == 0) return 0;
    if (script == kKvlScriptRoman) return offset - 1;
    // Lead and trail bytes overlap, so only a walk from the start is sure.
    size_t p = 0, prev = 0;
    while (p < offset) {
        int32_t s;
        KvlCharStep(script, text + p, offset - p, &s);
        prev = p;
        p += static_cast<size_t>(s);
    }
    return prev;
}

uint32_t KvlCharFlags(uint32_t code) {
    if (code > 0xFF) return kKvlCharIdeograph;
    uint8_t c = static_cast<uint8_t>(code);
    if (c == ' ' || c == '\t') return kKvlCharBlank;
    if (c == '\r' || c == '\n') return kKvlCharLineEnd;
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return kKvlCharWord;
    // Letters of code page 1252: the accented capitals and small letters, and
    // the few in the 0x80 row.
    if ((c >= 0xC0 && c != 0xD7 && c != 0xF7) || c == 0x8A || c == 0x8C || c == 0x8E || c == 0x9A || c == 0x9C ||
        c == 0x9E || c == 0x9F || c == 0x83)
        return kKvlCharWord;
    switch (c) {
    case '(':
    case '[':
    case '{':
    case '<':
    case 0x91 /* left single quote */:
    case 0x93 /* left double quote */:
    case 0xAB /* left guillemet */:
    case 0xBF /* inverted question */:
    case 0xA1 /* inverted exclamation */: return kKvlCharOpening;
    default: break;
    }
    // The other marks of the ASCII range end words; a word walk stops at them.
    return (c > ' ' && c < 0x7F) ? uint32_t{kKvlCharPunctuation} : 0u;
}

int32_t KvlSystemTextScript(void) {
    int32_t info[3];
    KvlGetDoubleByteInfo(info);
    return info[0] != 0 ? info[2] : kKvlScriptRoman;
}
