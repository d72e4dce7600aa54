/*
 * Holds one process-wide record of the caret and the keyboard script, written through the setters
 * and read back by a host. While the caret is hidden, readers get a null window and a zeroed rect.
 */
#include "platform/text_caret.h"

namespace {
struct CaretState {
    const void *window = nullptr;
    KvlRect rect{};
    bool shown = false;
    uint32_t changes = 0;
    int32_t keyboardScript = -1;
};
CaretState g_caret;
} // namespace

void KvlSetWindowCaret(const void *window, const KvlRect *rect) {
    // Counted before the null test, so hiding and repeating the same rect also move the number.
    ++g_caret.changes;
    if (rect == nullptr) {
        g_caret.shown = false;
        g_caret.window = nullptr;
        g_caret.rect = KvlRect{};
        return;
    }
    g_caret.shown = true;
    g_caret.window = window;
    g_caret.rect = *rect;
}

bool KvlGetWindowCaret(const void **window, KvlRect *rect) {
    if (window != nullptr) *window = g_caret.shown ? g_caret.window : nullptr;
    if (rect != nullptr) *rect = g_caret.shown ? g_caret.rect : KvlRect{};
    return g_caret.shown;
}

uint32_t KvlWindowCaretChanges(void) { return g_caret.changes; }

int32_t KvlKeyboardScript(void) { return g_caret.keyboardScript; }
void KvlSetKeyboardScript(int32_t script) { g_caret.keyboardScript = script < 0 ? -1 : script; }
