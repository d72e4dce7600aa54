// Double-byte key joining.
#include "score/double_byte_key.h"

#include "core/base/engine.h"
#include "score/field_editing_hooks.h"

#include "platform/text_chars.h"

namespace {

constexpr SnvWord kKeyDown = 10;
constexpr int32_t kFocusEditing = 2;
uint32_t g_pendingLead = 0; // one byte kept engine-wide, 0 none

} // namespace

void ResetDoubleByteKey(void) { g_pendingLead = 0; }

int32_t CombineDoubleByteKey(StageContext *stage, const HostEvent *event) {
    const FieldEditingHooks *hooks = GetFieldEditingHooks();
    if (stage == nullptr || event == nullptr || stage->focusState != kFocusEditing || hooks == nullptr ||
        hooks->typeKey == nullptr)
        return 0;
    // The joining is done on a copy, which is also what the handler receives.
    HostEvent key = *event;
    if (key.word[HE_TYPE] == kKeyDown) {
        const auto byte = static_cast<uint8_t>(key.word[HE_CHARACTER]);
        // A kept lead is looked at first, so the second byte is joined even if it could be a lead
        // byte itself. 0x82 followed by 0xA0 gives 0x82A0 with a count of 2.
        if (g_pendingLead != 0) {
            key.word[HE_CHARACTER] = (g_pendingLead << 8) | byte;
            key.word[HE_EXTRA] = 2;
            g_pendingLead = 0;
        } else if (key.word[HE_EXTRA] == 1 && KvlIsLeadByte(KvlSystemTextScript(), byte)) {
            // Events other than key-downs go on to the handler meanwhile and leave the kept byte
            // in place.
            g_pendingLead = byte;
            return 1;
        }
    }
    return hooks->typeKey(stage, &key);
}
