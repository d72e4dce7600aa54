// A message that a script sends along the message hierarchy (its handler's
// symbol and its arguments), and how such a message reaches the score's
// scripts: the frame-message unit installs the sender, the player side's
// message call (parlo/player/messages.h) hands each message to it.
#pragma once

#include <cstdint>

// Named only; the value and the execution context are the language's.
struct ExecContext;
struct ScriptValue;
typedef int32_t SymbolId; // as parlo/values/value.h has it

struct ScriptMessage {
    SymbolId symbol;
    int32_t argCount;
    const ScriptValue *args;
};

// Without a sender no handler is found.
typedef int32_t (*MessageSender)(ExecContext *context, int32_t channel, const ScriptMessage *message);
void SetMessageSender(MessageSender sender);
MessageSender GetMessageSender(void); // null when none is installed
