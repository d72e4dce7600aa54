// Telling media files apart and reading palette files.
#include "platform/file_kinds.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

#include "platform/image.h"

namespace {

// The size test comes before the bytes are touched, so a head that is too short is simply no
// match, and so is a null pointer with size 0.
bool Tag(const uint8_t *p, size_t size, size_t at, const char *tag) {
    return size >= at + 4 && std::memcmp(p + at, tag, 4) == 0;
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t Le32(const uint8_t *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

bool EndsWith(const char *name, const char *suffix) {
    if (name == nullptr) return false;
    size_t n = std::strlen(name), m = std::strlen(suffix);
    // The length test runs first: without it a name shorter than the suffix would move the pointer
    // before its start.
    return n >= m && strcasecmp(name + n - m, suffix) == 0;
}

} // namespace

// The bytes are asked before the name, so a PNG called notes.txt is still a PNG; the name decides
// only among what the signatures leave open.
int32_t KvlFileKindOf(const uint8_t *p, size_t size, const char *name) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (p != nullptr && size >= 8 && std::memcmp(p, png, 8) == 0) return kKvlFileKindPng;
    if (p != nullptr && size >= 3 && p[0] == 0xFF && p[1] == 0xD8 && p[2] == 0xFF) return kKvlFileKindJpeg;
    if (p != nullptr && size >= 2 && p[0] == 'B' && p[1] == 'M') return kKvlFileKindBmp;
    if (p != nullptr && size >= 6 && (std::memcmp(p, "GIF87a", 6) == 0 || std::memcmp(p, "GIF89a", 6) == 0))
        return kKvlFileKindGif;
    // RIFF and FORM are general containers: the form type at offset 8 tells what is inside, which
    // is why 12 bytes of head are needed.
    if (Tag(p, size, 0, "RIFF") && Tag(p, size, 8, "PAL ")) return kKvlFileKindPalette;
    if (Tag(p, size, 0, "RIFF") && Tag(p, size, 8, "WAVE")) return kKvlFileKindSound;
    if (Tag(p, size, 0, "FORM") && (Tag(p, size, 8, "AIFF") || Tag(p, size, 8, "AIFC"))) return kKvlFileKindSound;
    if (Tag(p, size, 0, "RIFF") && Tag(p, size, 8, "AVI ")) return kKvlFileKindVideo;
    // These files start with a four-byte box size, so the type stands at offset 4.
    if (Tag(p, size, 4, "ftyp") || Tag(p, size, 4, "moov") || Tag(p, size, 4, "mdat")) return kKvlFileKindVideo;
    // XFIR is the same tag with its bytes in reverse order. With a null name no suffix matches and
    // the answer is a movie.
    if (Tag(p, size, 0, "RIFX") || Tag(p, size, 0, "XFIR")) {
        // Cast files and movies share the container; the name tells them apart.
        if (EndsWith(name, ".cst") || EndsWith(name, ".cxt") || EndsWith(name, ".cct")) return kKvlFileKindCast;
        return kKvlFileKindMovie;
    }
    if (EndsWith(name, ".ls") || EndsWith(name, ".lingo")) return kKvlFileKindScriptText;
    if (EndsWith(name, ".txt")) return kKvlFileKindText;
    return kKvlFileKindUnknown;
}

int32_t KvlFileKindOfPath(const char *path) {
    if (path == nullptr) return kKvlFileKindUnknown;
    std::FILE *f = std::fopen(path, "rb");
    if (f == nullptr) return kKvlFileKindUnknown;
    uint8_t head[16];
    size_t n = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
    // A short or empty file passes only the bytes it has, and its name may still decide. The whole
    // path serves as the name because only its ending is compared.
    return KvlFileKindOf(head, n, path);
}

int32_t KvlFileKindMemberType(int32_t kind) { return kind == kKvlFileKindText ? 3 : 0; }

const char *KvlFileKindFormatName(const uint8_t *p, size_t size, int32_t kind) {
    switch (kind) {
    case kKvlFileKindPng: return "PNG";
    case kKvlFileKindJpeg: return "JPEG";
    case kKvlFileKindBmp: return "BMP";
    case kKvlFileKindGif: return "GIF";
    case kKvlFileKindPalette: return "PAL";
    // Sound has two containers, so the head is looked at again; whatever does not start with RIFF
    // is named AIFF, AIFC included.
    case kKvlFileKindSound: return Tag(p, size, 0, "RIFF") ? "WAVE" : "AIFF";
    case kKvlFileKindText: return "TEXT";
    default: return "";
    }
}

KvlColorTable *KvlReadPaletteFile(const uint8_t *p, size_t size) {
    if (p == nullptr || size < 12 || !Tag(p, size, 0, "RIFF") || !Tag(p, size, 8, "PAL ")) return nullptr;
    size_t form = Le32(p + 4);
    // The form's length leaves out its first 8 bytes: 1040 in a file of 1048 ends at 1048. A
    // length running past the buffer is replaced by the buffer's end.
    size_t end = form <= size - 8 ? form + 8 : size;
    for (size_t at = 12; at + 8 <= end;) {
        size_t length = Le32(p + at + 4);
        // The loop condition guarantees at + 8 <= end, so this subtraction cannot wrap, whatever
        // length the file claims.
        if (length > end - at - 8) return nullptr;
        if (Tag(p, size, at, "data")) {
            const uint8_t *d = p + at + 8;
            if (length < 4 || Le16(d) != 0x0300) return nullptr;
            uint32_t count = Le16(d + 2);
            // The entries must lie wholly inside the chunk: 256 colours need 4 + 1024 = 1028
            // bytes.
            if (count < 1 || count > 256 || length < 4 + size_t{count} * 4) return nullptr;
            KvlColorTable *table = KvlColorTableNew(static_cast<int32_t>(count));
            if (table == nullptr) return nullptr;
            KvlColour colours[256];
            for (uint32_t i = 0; i < count; ++i) {
                const uint8_t *e = d + 4 + 4 * i;
                // Multiplying by 257 spreads 8 bits over 16 exactly: 0 stays 0, 128 becomes 32896
                // and 255 becomes 65535. The entry's fourth byte is not used.
                colours[i] = KvlColour{static_cast<uint16_t>(e[0] * 257), static_cast<uint16_t>(e[1] * 257),
                                       static_cast<uint16_t>(e[2] * 257)};
            }
            if (!KvlColorTableSetEntries(table, colours, static_cast<int32_t>(count))) {
                KvlColorTableDispose(table);
                return nullptr;
            }
            return table;
        }
        // Chunks are padded to an even length that the length field does not count: 5 bytes of
        // data advance by 8 + 5 + 1 = 14.
        at += 8 + length + (length & 1);
    }
    return nullptr;
}
