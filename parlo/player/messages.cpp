#include "parlo/player/messages.h"

namespace {
MessageObserver g_observer = nullptr;
void *g_observerArg = nullptr;
MessageSender g_sender = nullptr;
} // namespace

void SetMessageObserver(MessageObserver observer, void *arg) {
    g_observer = observer;
    g_observerArg = arg;
}

void SetMessageSender(MessageSender sender) { g_sender = sender; }

int32_t SendEventToSprites(ExecContext *context, int32_t channel, const ScriptMessage *message, int32_t /*flag*/) {
    if (context == nullptr || message == nullptr) return 0;
    if (g_observer) g_observer(g_observerArg, context, channel, message);
    return g_sender != nullptr ? g_sender(context, channel, message) : 0;
}
