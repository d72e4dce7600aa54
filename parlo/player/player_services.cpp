/*
 * Copies the engine's version text into a static buffer, which outlives the context, and then into
 * the script global `version`.
 */
#include "parlo/player/player_services.h"

#include "parlo/engine/handler_call.h"
#include "parlo/player/alerts_hooks.h"
#include "parlo/values/symbols.h"

#include "platform/text.h"

namespace {
// The text the session last gave its `version` global, for callers without a context.
char g_versionText[16] = "";
} // namespace

int32_t SetVersionGlobal(ExecContext *context) {
    if (context == nullptr) return 0;
    GetScriptVersionText(context, g_versionText, sizeof g_versionText);
    ScriptEngineState *state = EngineOf(context);
    // An engine without a globals table still counts as success, because the static text has been
    // refreshed by then.
    if (state == nullptr || state->globals == nullptr) return 1;
    ScriptValue text;
    if (!MakeStringFromCString(&context->values, g_versionText, &text)) return 0;
    int32_t ok = SetTableVariable(context, state->globals, InternCName("version"), &text);
    ReleaseValue(&context->values, text);
    return ok;
}

const char *VersionGlobalText(ExecContext *) { return g_versionText; }
