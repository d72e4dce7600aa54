// Media format codes of members through the media-format name service.
#include "cast/media_format.h"

#include "cast/members.h"

#include "platform/file_kinds.h"
#include "platform/image_import.h"

namespace {

// The longest format name handled, including its terminating zero; both name buffers below have
// this size.
constexpr int32_t kNameBytes = 64;

// Both pointers start null, so each call through this table tests its pointer first.
MediaFormatNameHooks g_names{};

} // namespace

void SetMediaFormatNameHooks(const MediaFormatNameHooks *hooks) {
    g_names = hooks != nullptr ? *hooks : MediaFormatNameHooks{};
}

uint32_t MediaFormatCodeOfName(const char *name) {
    if (name == nullptr || name[0] == '\0') return 0;
    if (g_names.codeOfName == nullptr) return 0;
    uint32_t code = g_names.codeOfName(name);
    // A code has to fit 16 bits: 0xFFFF passes, while 0x10000 from the service counts as an
    // unknown name and gives 0.
    return code > 0xFFFF ? 0 : code;
}

uint32_t MemberMediaFormatCode(const CastMember *member) {
    char name[kNameBytes] = {0};
    if (member == nullptr || GetMemberMediaFormatName(member, kNameBytes, name) == 0) return 0;
    return MediaFormatCodeOfName(name);
}

int32_t ImageFormatOfFile(const uint8_t *head, size_t size) {
    switch (KvlFileKindOf(head, size, nullptr)) {
    case kKvlFileKindPng: return kKvlImageFormatPng;
    case kKvlFileKindJpeg: return kKvlImageFormatJpeg;
    case kKvlFileKindBmp: return kKvlImageFormatBmp;
    default: return kKvlImageFormatUnknown;
    }
}

int32_t ImageFormatOfMediaCode(uint32_t code) {
    switch (code) {
    case kMediaFormatPng: return kKvlImageFormatPng;
    case kMediaFormatJpeg: return kKvlImageFormatJpeg;
    case kMediaFormatBmp: return kKvlImageFormatBmp;
    default: return kKvlImageFormatUnknown;
    }
}

int32_t StoreMemberMediaFormatCode(CastMember *member, uint32_t code) {
    if (member == nullptr || code > 0xFFFF) return 0;
    // Handled before the service is asked, so a format name can be cleared even when no service is
    // registered.
    if (code == 0) return SetMemberMediaFormatName(member, "");
    char name[kNameBytes] = {0};
    // Leaving here keeps the member's old name, as nothing has been stored yet.
    if (g_names.nameOfCode == nullptr || !g_names.nameOfCode(code, name, sizeof name)) return 0;
    return SetMemberMediaFormatName(member, name);
}

int32_t SetMemberMediaFormatCode(CastMember *member, uint32_t code) {
    // This is the one check that StoreMemberMediaFormatCode leaves out; callers that have just
    // taken media in use that function directly.
    if (member == nullptr || member->media == nullptr) return 0;
    return StoreMemberMediaFormatCode(member, code);
}
