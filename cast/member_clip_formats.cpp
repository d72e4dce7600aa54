#include "cast/member_clip_formats.h"

namespace {

// Opens the clipboard for one call when the caller has not.
struct ClipScope {
    bool opened = false, ok = false;
    ClipScope() { ok = KvlClipboardIsOpen() || (opened = KvlClipboardOpen()); }
    ~ClipScope() {
        if (opened) KvlClipboardClose();
    }
};

} // namespace

bool PutMemberClip(uint32_t format, const std::vector<uint8_t> &bytes) {
    ClipScope clip;
    return clip.ok && KvlClipboardPut(format, bytes.data(), bytes.size());
}

bool GetMemberClip(uint32_t format, std::vector<uint8_t> *out) {
    ClipScope clip;
    return clip.ok && KvlClipboardGet(format, out) && !out->empty();
}
