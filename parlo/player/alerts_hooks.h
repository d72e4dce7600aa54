// Alerts and the movie's alert hook: offering an alert to the hook object a
// script set (`alertHook`), the `alert` command, the refusals of restricted
// mode, the player's own alert box; the scripting version text; and `mci`,
// which has no media-command interpreter on this platform and answers the
// error text of a failed command without ever reaching the system.
#pragma once

#include <cstddef>
#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

// The codes an alert hook is offered.
enum : int32_t {
    kAlertFileRead = 98,
    kAlertFile = 99,
    kAlertSyntax = 100,
    kAlertRuntime = 101,
    kAlertDisabled = 113,
};

// The session's hook object (retained into *out; 0 when none) and its setter
// (an object, or 0 to clear; error 12 otherwise).
void GetAlertHook(ExecContext *context, ScriptValue *out);
void SetAlertHook(ExecContext *context, const ScriptValue *value);
// Releases what the player keeps in a script session (its alert hook and
// its search paths) at the session's end.
void ReleasePlayerSessionValues(struct ScriptSession *session);

// The hook's answer; 0 without a hook, for a code not offered, or while an
// offer is in progress. text may be null (the symbol is the message).
int32_t OfferAlertToHook(ExecContext *context, int32_t code, const char *text, SymbolId message, SymbolId kind);
// A refusal of restricted mode: the hook's -1 lets the script go on (answers
// false); else error 1 (quiet) when the hook answered nonzero, 113 otherwise.
bool OfferSafePlayerAlert(ExecContext *context, const char *symbolName);
void ShowAlertCommand(ExecContext *context, const char *text, size_t length);
// The player's alert box; a null title gives the default one.
int32_t PlayerAlertBox(ExecContext *context, const char *text, const char *title);

// "8.5", with " net" under a "Plugin" host, as a C text.
void GetScriptVersionText(ExecContext *context, char *out, size_t size);

// Sends each ';'-separated part of the text; the result is the last part's
// answer, which on this platform is always its error text. Answers its length.
int32_t MciCommand(const char *text, size_t length, char *result, size_t size);
void FormatMciError(int32_t code, char *out, size_t size);
