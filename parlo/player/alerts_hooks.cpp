/*
 * Puts alerts to the script's hook object first and shows the player's own box when the hook does
 * not take them. ShowAlertCommand and OfferSafePlayerAlert both go through OfferAlertToHook and
 * act on its integer answer, where 0 means nobody handled the alert. The hook lives in the script
 * session, and two file-wide flags keep an offer or an alert command from starting inside another.
 * The version text and the media commands at the end stand apart from this.
 */
#include "parlo/player/alerts_hooks.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/player_args.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"

#include "platform/resources.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "snvapi.h"

namespace {

constexpr int32_t kErrStoppedQuietly = kRuntimeErrorStoppedByUser;
constexpr uint32_t kDefaultAlertTitle = 1402;
// The alert code is added to this to find its string resource: code 101 uses string 2101.
constexpr uint32_t kRuntimeErrorBase = 2000;
// Code 268 stands for a command part too long to be sent.
constexpr int32_t kMciPartTooLong = 268;
// The answer of a media-command interpreter that is not there.
constexpr int32_t kMciNoDevice = 263;

// The hook is never entered twice, and one alert command runs at a time.
int32_t g_offerInProgress = 0;
// Like the flag above, shared by all sessions, not kept in one of them.
int32_t g_alertInProgress = 0;

// Null when the context has no engine state, so callers must test the answer.
ScriptSession *ScriptSessionOf(ExecContext *context) {
    ScriptEngineState *state = EngineOf(context);
    return state != nullptr ? state->session : nullptr;
}

typedef void (*HostKindProc)(char *buffer, int32_t size);

} // namespace

// The caller receives a reference of its own and must release it. Without a session the answer is
// the integer 0, the same as without a hook.
void GetAlertHook(ExecContext *context, ScriptValue *out) {
    ScriptSession *ss = ScriptSessionOf(context);
    if (ss == nullptr || ss->alertHook.type != kValueObject) {
        *out = IntegerValue(0);
        return;
    }
    *out = ss->alertHook;
    RetainValue(&context->values, out);
}

// Without a session the call is silently ignored.
void SetAlertHook(ExecContext *context, const ScriptValue *value) {
    ScriptSession *ss = ScriptSessionOf(context);
    if (ss == nullptr) return;
    // Only the integer 0 clears the hook; another integer, such as 1, falls through to the error
    // below.
    if (value->type == kValueInteger && ValueInt(*value) == 0) {
        ReleaseAndClearValue(&context->values, &ss->alertHook);
        return;
    }
    if (value->type != kValueObject) {
        RaiseErrorWithValue(&context->values, kErrObjectExpected, value->type, value->data);
        return;
    }
    AssignValue(&context->values, &ss->alertHook, value);
}

// Does nothing once the session has lost its context, because releasing a value needs the
// context's value store.
void ReleasePlayerSessionValues(ScriptSession *session) {
    if (session == nullptr || session->holder.context == nullptr) return;
    for (ScriptValue *slot : {&session->alertHook, &session->searchPaths}) {
        ReleaseAndClearValue(&session->holder.context->values, slot);
        *slot = NullValue();
    }
}

// The hook object receives four arguments: itself, the resource text for the code, the message and
// the kind.
int32_t OfferAlertToHook(ExecContext *context, int32_t code, const char *text, SymbolId message, SymbolId kind) {
    ScriptSession *ss = ScriptSessionOf(context);
    if (ss == nullptr || ss->alertHook.type != kValueObject || g_offerInProgress) return 0;
    if (code != kAlertFileRead && code != kAlertFile && code != kAlertSyntax && code != kAlertRuntime &&
        code != kAlertDisabled)
        return 0;
    // Set before the send, because the hook's script can raise alerts itself; those get 0 at once.
    // No return stands between here and the line that clears it.
    g_offerInProgress = 1;
    ValueContext *v = &context->values;
    ScriptValue args[4] = {ss->alertHook, VoidValue(), VoidValue(), SymbolValue(kind)};
    int32_t answer = 0;
    bool made =
        MakeStringFromCString(v, KvlStringResource(kRuntimeErrorBase + static_cast<uint32_t>(code)), &args[1]) != 0;
    // Without a text the symbol itself becomes the argument; the comma expression stores it and
    // yields true.
    if (made)
        made = text != nullptr ? MakeStringFromCString(v, text, &args[2]) != 0 : (args[2] = SymbolValue(message), true);
    if (made) {
        ScriptValue result = VoidValue();
        int32_t error = 0;
        KvlHandle hook = ValueHandle(ss->alertHook);
        SendMessageToObject(context, hook, InternCName("alertHook"), 4, args, &result, &error);
        // Any other type of result leaves the answer at 0, as if the hook had declined.
        if (result.type == kValueInteger) answer = ValueInt(result);
        ReleaseValue(v, result);
    }
    // Both start as void, so they can be released whichever step failed. The hook in args[0] is
    // borrowed from the session and is not released here.
    ReleaseValue(v, args[1]);
    ReleaseValue(v, args[2]);
    g_offerInProgress = 0;
    return answer;
}

// True means that an error was raised and the caller must give up the operation. A refusal that
// comes up while the hook is running gets the answer 0 and so raises the disabled error.
bool OfferSafePlayerAlert(ExecContext *context, const char *symbolName) {
    SymbolId symbol = InternCName(symbolName);
    int32_t answer = OfferAlertToHook(context, kAlertDisabled, nullptr, symbol, InternCName("safePlayer"));
    if (answer == -1) return false;
    RaiseErrorWithValue(&context->values, answer != 0 ? kErrStoppedQuietly : kErrOperationDisabled, kValueSymbol,
                        static_cast<uint32_t>(symbol));
    return true;
}

void ShowAlertCommand(ExecContext *context, const char *text, size_t length) {
    // An alert command issued by the hook's own script while it handles one is dropped.
    if (g_alertInProgress) return;
    g_alertInProgress = 1;
    // Works on a copy cut to 256 bytes, which also gives the text an end and lets the line ends be
    // changed.
    std::string copy(text != nullptr ? text : "", length > 256 ? 256 : length);
    if (OfferAlertToHook(context, kAlertRuntime, copy.c_str(), -1, InternCName("alert")) == 0) {
        // Only the box gets newlines; the hook has already seen the text with its carriage
        // returns.
        for (char &c : copy)
            if (c == '\r') c = '\n';
        // The blank title is not null, so the default title is not used.
        PlayerAlertBox(context, copy.c_str(), "    ");
    }
    g_alertInProgress = 0;
}

// Works without a session or stage; only the flags are then skipped.
int32_t PlayerAlertBox(ExecContext *context, const char *text, const char *title) {
    ScriptSession *ss = ScriptSessionOf(context);
    if (ss != nullptr) ss->alertUp = 1;
    int32_t answer = KvlAlert(title != nullptr ? title : KvlStringResource(kDefaultAlertTitle), text);
    if (ss != nullptr) ss->alertUp = 0;
    StageContext *stage = StageOfContext(context);
    // Drops a click still pending on the stage, so it is not acted on after the box closes.
    if (stage != nullptr) stage->clickPending = 0;
    return answer;
}

void GetScriptVersionText(ExecContext *context, char *out, size_t size) {
    // Written first, so each early return below leaves a complete text.
    KvlCopyText(out, size, "8.5");
    PlaybackSession *session = SessionOfContext(context);
    HostPlayer *player = session != nullptr ? reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]) : nullptr;
    auto kind = player != nullptr ? HostProc<HostKindProc>(player, HR_HOST_KIND) : nullptr;
    if (kind == nullptr) return;
    char name[64] = "";
    kind(name, static_cast<int32_t>(sizeof name));
    // Ends the name even if the host filled the whole buffer.
    name[sizeof name - 1] = 0;
    // The test leaves room for four more characters and the end: "8.5" needs a size of at least 8.
    if (std::strcmp(name, "Plugin") == 0 && std::strlen(out) + 4 < size) std::strcat(out, " net");
}

void FormatMciError(int32_t code, char *out, size_t size) {
    // No system text exists for these codes here.
    std::snprintf(out, size, "MCI Error: %ld", static_cast<long>(code));
}

// Each part overwrites the answer of the one before. The text "a;b" ends with the answer for b,
// while in "a;" the empty tail writes nothing and the answer for a stays. An empty text gives an
// empty result, and a size of 0 leaves the buffer untouched.
int32_t MciCommand(const char *text, size_t length, char *result, size_t size) {
    if (size == 0) return 0;
    result[0] = 0;
    size_t start = 0;
    while (start <= length) {
        size_t end = start;
        while (end < length && text[end] != ';') ++end;
        // An empty part counts when a semicolon follows it. A part of 255 bytes gets code 263, one
        // of 256 gets 268.
        if (end > start || end < length) {
            // A part is never sent anywhere: there is no interpreter to take it.
            FormatMciError(end - start >= 256 ? kMciPartTooLong : kMciNoDevice, result, size);
        }
        if (end >= length) break;
        start = end + 1;
    }
    // The length of what fitted into the buffer, not of the full message.
    return static_cast<int32_t>(std::strlen(result));
}
