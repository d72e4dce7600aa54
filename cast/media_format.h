// A member's media format as a 16-bit code: its media format name (member
// attribute 16) through the support layer's media-format name service.
#pragma once

#include <cstddef>
#include <cstdint>

struct CastMember;

// Codes of the formats this build knows.
enum : uint32_t {
    kMediaFormatSnd = 1,  // a classic sound resource
    kMediaFormatWave = 2, // a WAV file's bytes
    kMediaFormatAiff = 3, // an AIFF (or AIFF-C) file's bytes
    kMediaFormatPict = 16,
    kMediaFormatPng = 17,
    kMediaFormatJpeg = 18,
    kMediaFormatBmp = 19,
};

// The media-format name service of the component layer, as members ask it.
// The service fills this when it is registered; until then no name has a code.
struct MediaFormatNameHooks {
    // The code of a name; 0 for a name the service does not know.
    uint32_t (*codeOfName)(const char *name);
    // The name of a code (NUL-terminated, cut to `size` bytes). 1/0.
    int32_t (*nameOfCode)(uint32_t code, char *name, size_t size);
};
void SetMediaFormatNameHooks(const MediaFormatNameHooks *hooks); // copied; null clears

// The code of the member's format name; 0 when it has none, or the service
// is missing or does not know the name.
uint32_t MemberMediaFormatCode(const CastMember *member);
// The code the service gives a format name; 0 for an empty or unknown name.
uint32_t MediaFormatCodeOfName(const char *name);
// The image format (kKvlImageFormat*) of a file as the support layer's
// file kinds tell it from its first bytes; unknown (0) for any other kind.
int32_t ImageFormatOfFile(const uint8_t *head, size_t size);
// The image format (kKvlImageFormat*) a format code decodes as; unknown
// (0) for a code that is no image format the support layer reads.
int32_t ImageFormatOfMediaCode(uint32_t code);
// Stores the name the service gives for the code. Refused (0) for codes
// above 0xFFFF, for members whose foreign media are not in memory, and for
// codes the service does not know; code 0 clears the name.
int32_t SetMemberMediaFormatCode(CastMember *member, uint32_t code);
// The same for a member whose foreign media the caller has just taken in
// (a paste or an import), whether or not they are kept as a generic handle.
int32_t StoreMemberMediaFormatCode(CastMember *member, uint32_t code);
