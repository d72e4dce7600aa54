/*
 * Keeps one process-wide sender, null until installed; installing another replaces it.
 */
#include "score/script_messages.h"

namespace {

MessageSender g_sender = nullptr;

} // namespace

void SetMessageSender(MessageSender sender) { g_sender = sender; }

MessageSender GetMessageSender(void) { return g_sender; }
