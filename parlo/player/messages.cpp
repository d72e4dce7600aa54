/*
 * Shows a script message to one optional observer, then hands it to the installed sender and
 * returns its answer, or 0 when there is no sender.
 */
#include "parlo/player/messages.h"

namespace {
MessageObserver g_observer = nullptr;
void *g_observerArg = nullptr;
} // namespace

void SetMessageObserver(MessageObserver observer, void *arg) {
    g_observer = observer;
    g_observerArg = arg;
}

int32_t SendEventToSprites(ExecContext *context, int32_t channel, const ScriptMessage *message, int32_t /*flag*/) {
    if (context == nullptr || message == nullptr) return 0;
    if (g_observer) g_observer(g_observerArg, context, channel, message);
    MessageSender sender = GetMessageSender();
    return sender != nullptr ? sender(context, channel, message) : 0;
}
