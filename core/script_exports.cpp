// The scripting exports: thin forwarders from a movie's stage context to the
// scripting operations on its execution context. Each checks what a host can
// get wrong (a null stage context or handle, a script the engine does not
// hold, a number out of range) and answers its failure value instead.
#include <cstring>

#include "cast/members.h"
#include "cast/script_members.h"
#include "core/base/context.h"
#include "core/movie.h"
#include "core/stage_scripts.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"

// A null stage and a stage without a context both give null, so the exports need to test only this
// one result.
ExecContext *StageExec(StageContext *stage) { return stage != nullptr ? stage->holder.context : nullptr; }

// Searches the script contexts for the handle by comparing handle values alone. A handle that is
// not held is therefore refused without being read, which is why exports taking a script from the
// host call this before they use it.
bool KnownScript(ExecContext *context, KvlHandle script) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    if (state == nullptr || script == nullptr) return false;
    for (int32_t c = 0; c < ScriptContextCount(state); ++c) {
        ScriptContextEntry *entry = ScriptContextAt(state, c);
        // Context slots can be empty, so a gap is skipped and the search goes on with the later
        // contexts.
        if (entry == nullptr) continue;
        auto n = static_cast<int32_t>(GrowArrayCount(entry->block));
        for (int32_t s = 0; s < n; ++s)
            if (ContextScriptIn(state, c, s) == script) return true;
    }
    return false;
}

namespace {

// Context numbers count from 1 while the entries count from 0: number 1 is entry 0. A number whose
// entry is empty is not valid either.
bool ValidContextNumber(ExecContext *context, int32_t number) {
    ScriptEngineState *state = context != nullptr ? EngineOf(context) : nullptr;
    return state != nullptr && number >= 1 && ScriptContextAt(state, number - 1) != nullptr;
}

// Runs a behaviour service with the stage context's current sprite channel
// set to the channel (negative: 0), restored afterwards.
struct ChannelScope {
    StageContext *stage;
    int32_t saved;
    // The initialiser reads the old channel before the body overwrites it. The stage must not be
    // null; callers make sure of that by getting a context from StageExec first.
    ChannelScope(StageContext *s, int32_t channel) : stage(s), saved(s->currentChannel) {
        s->currentChannel = channel < 0 ? 0 : channel;
    }
    ~ChannelScope() { stage->currentChannel = saved; }
    ChannelScope(const ChannelScope &) = delete;
    ChannelScope &operator=(const ChannelScope &) = delete;
};

// Copies the two words as they are. No reference is added or dropped here, so the ownership of an
// object value is the same before and after.
SnvScriptValue ToHost(ScriptValue v) {
    SnvScriptValue out;
    out.type = v.type;
    out.data = v.data;
    return out;
}

CastMember *MemberOfStage(StageContext *stage, uint32_t ref) {
    return ScriptMemberOf(stage->movie != nullptr ? stage->movie->record : nullptr, ref);
}

// The member that holds a compiled script: first the one its header names,
// then every member of the movie's casts; a hit is written back to the header.
uint32_t FindMemberOfScript(StageContext *stage, ExecContext *context, KvlHandle script) {
    MovieRecord *record = stage->movie != nullptr ? stage->movie->record : nullptr;
    if (record == nullptr) return 0;
    auto packed = static_cast<uint32_t>(GetScriptMemberRef(context, script));
    // The script header keeps the two 16-bit halves in the opposite order: 0x00020005 there
    // becomes 0x00050002 here.
    uint32_t named = (packed >> 16) | (packed & 0xFFFFu) << 16; // to the engine's form
    CastMember *member = ScriptMemberOf(record, named);
    // The header's reference is only a hint. It counts when that member really holds this script;
    // otherwise the slower search of the casts decides.
    if (member != nullptr && member->script == script) return named;
    uint32_t ref = FindScriptMemberRef(record, script);
    // The reference goes back in the header's own form, so the next lookup can succeed at the
    // hint. When nothing was found, the header stays as it was.
    if (ref != 0) SetScriptMemberRef(context, script, MemberRefForScripts(ref));
    return ref;
}

} // namespace

// Replaces a member's compiled script with one made from its current text. The old script goes
// first, then the text is compiled and the result stored in the member, which is looked up again
// in between. The answer is 1 only when a new script exists, so a member without text gives 0 just
// as a failed compile does.
extern "C" int32_t CompileScriptMember(StageContext *stage, uint32_t ref) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr) return 0;
    CastMember *member = MemberOfStage(stage, ref);
    if (member == nullptr) return 0;
    int32_t contextNumber = CastScriptContextOf(member);
    if (member->script != nullptr) DisposeCompiledScript(context, member->script);
    // Cleared at once, so that the member doesn't point at a disposed script while the compiler
    // runs.
    member->script = nullptr;
    KvlHandle text = ScriptMemberText(member);
    bool hadText = text != nullptr;
    KvlHandle script = nullptr;
    bool behaviour = false;
    // Without a script context nothing is compiled, yet `hadText` stays set, so the member is
    // still marked below as having text without a script.
    if (hadText && contextNumber != 0) {
        auto kind = static_cast<int32_t>(ScriptMemberKind(member));
        if ((kind & 0xFF) == 1) {
            // Only the low byte that holds the kind changes, from 1 to 4; the higher bits are
            // kept, so 0x0101 would become 0x0104.
            kind = (kind & ~0xFF) | 4;
            behaviour = true;
        }
        script = CompileScriptText(context, contextNumber, text, kind, MemberRefForScripts(ref));
    }
    KvlDisposeHandle(text);
    // Compiling may have moved the member's slot; look it up again.
    member = MemberOfStage(stage, ref);
    // With the member gone, nothing would take over the new script, so it is disposed here.
    if (member == nullptr) {
        if (script != nullptr) DisposeCompiledScript(context, script);
        return 0;
    }
    // The last argument is 1 only when there was text but no script came of it; a member without
    // text passes 0.
    SetMemberCompiledScript(member, script, GetScriptNumber(context, script), hadText && script == nullptr ? 1 : 0);
    // This doesn't depend on the compile's result, because a former script of the member has been
    // disposed by now in either case.
    if (behaviour) ReleaseScriptInstancesOfMember(stage, ref);
    return script != nullptr ? 1 : 0;
}

extern "C" int32_t ApiEvaluateMessageText(StageContext *stage, SnvHandle text, SnvHandle *out) {
    // Cleared before the checks, so a refused call can't leave an old handle in the host's
    // variable.
    if (out != nullptr) *out = nullptr;
    ExecContext *context = StageExec(stage);
    if (context == nullptr || text == nullptr) return 0;
    return EvaluateMessageText(context, text, out);
}

extern "C" int32_t ApiRunAssignmentText(StageContext *stage, SnvHandle name, SnvHandle expression) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr || name == nullptr || expression == nullptr) return 0;
    return RunAssignmentText(context, name, expression);
}

extern "C" int32_t ApiGetScriptHandlerCount(StageContext *stage, SnvHandle script) {
    ExecContext *context = StageExec(stage);
    if (!KnownScript(context, script)) return 0;
    return GetScriptHandlerCount(context, script);
}

extern "C" int32_t ApiGetScriptHandlerInfo(StageContext *stage, SnvHandle script, int32_t index, uint8_t *name,
                                           int32_t *startLine, int32_t *firstLine) {
    if (name != nullptr) name[0] = 0;
    if (startLine != nullptr) *startLine = 0;
    ExecContext *context = StageExec(stage);
    if (!KnownScript(context, script)) return 0;
    GetScriptHandlerInfo(context, script, index, name, startLine, firstLine);
    // The info call's outcome isn't used; the answer comes from the index range. With 3 handlers,
    // indexes 0 to 2 give 1, while -1 and 3 give 0.
    return index >= 0 && index < GetScriptHandlerCount(context, script) ? 1 : 0;
}

extern "C" int32_t ApiFindHandlerByName(StageContext *stage, int32_t scriptContext, const uint8_t *name,
                                        SnvHandle *script, int32_t *handler, int32_t *startLine) {
    if (script != nullptr) *script = nullptr;
    ExecContext *context = StageExec(stage);
    if (!ValidContextNumber(context, scriptContext) || name == nullptr || name[0] == 0) return 0;
    // The search writes to locals because each of the host's result pointers may be null. They are
    // copied out only on success; after a failure `script` is null and the other two are
    // untouched.
    KvlHandle found = nullptr;
    int32_t h = 0, line = 0;
    int32_t ok = FindHandlerByName(context, scriptContext, name, &found, &h, &line);
    if (ok) {
        if (script != nullptr) *script = found;
        if (handler != nullptr) *handler = h;
        if (startLine != nullptr) *startLine = line;
    }
    return ok;
}

extern "C" uint32_t ApiFindMemberOfScript(StageContext *stage, SnvHandle script) {
    ExecContext *context = StageExec(stage);
    if (!KnownScript(context, script)) return 0;
    return FindMemberOfScript(stage, context, script);
}

// Evaluates the text to an object value and consumes the text: the handle is disposed and the
// host's variable set to null even when there is no context to evaluate in. The null value comes
// back when no list was made.
extern "C" SnvScriptValue ApiEvaluateText(StageContext *stage, SnvHandle *text) {
    ScriptValue value = NullValue();
    ExecContext *context = StageExec(stage);
    if (text == nullptr) return ToHost(value);
    if (context != nullptr && *text != nullptr) {
        KvlHandle list = EvaluateText(context, *text);
        if (list != nullptr) MakeObjectValue(context, list, &value);
    }
    KvlDisposeHandle(*text);
    *text = nullptr;
    return ToHost(value);
}

extern "C" SnvHandle ApiValueText(StageContext *stage, SnvScriptValue value) {
    ExecContext *context = StageExec(stage);
    // Only object values have a text here; other types give null. The value itself is not
    // released, so it remains the caller's.
    if (context == nullptr || value.type != kValueObject || value.data == 0) return nullptr;
    ScriptValue v{value.type, value.data};
    KvlHandle object = ValueObjectHandle(context, &v);
    return object != nullptr ? ObjectToStringHandle(context, object) : nullptr;
}

extern "C" int32_t ApiEventCodeToSymbol(StageContext *stage, int32_t code) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr) return 0;
    return EventCodeToSymbol(context, code);
}

extern "C" int32_t ApiScriptHasProperties(StageContext *stage, SnvHandle script) {
    ExecContext *context = StageExec(stage);
    if (!KnownScript(context, script)) return 0;
    // A count of zero or below is reported as 0, any positive one as 1.
    return ScriptHasProperties(context, script) > 0 ? 1 : 0;
}

extern "C" int32_t ApiScriptHandlesEvents(StageContext *stage, SnvHandle script, uint32_t events) {
    ExecContext *context = StageExec(stage);
    if (!KnownScript(context, script)) return 0;
    return ScriptHandlesEventMask(context, script, events) != 0 ? 1 : 0;
}

extern "C" SnvHandle ApiGetBehaviorText(StageContext *stage, SnvHandle object, int32_t which) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr || object == nullptr) return nullptr;
    ChannelScope channel(stage, 0);
    return GetBehaviorText(context, object, which);
}

extern "C" SnvScriptValue ApiGetPropertyDescriptionList(StageContext *stage, SnvHandle object, int32_t channel) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr || object == nullptr) return ToHost(NullValue());
    ChannelScope scope(stage, channel);
    // The result is built before the scope's destructor runs, so the channel is restored only once
    // the list has been made.
    return ToHost(GetPropertyDescriptionList(context, object));
}

extern "C" int32_t ApiRunPropertyDialog(StageContext *stage, SnvHandle object, int32_t channel, SnvScriptValue *value) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr || object == nullptr || value == nullptr) return 0;
    ChannelScope scope(stage, channel);
    // The dialog works on a copy that is written back whatever it answers, so the host sees the
    // value as the dialog left it even when the result is 0.
    ScriptValue v{value->type, value->data};
    int32_t ok = RunPropertyDialog(context, object, &v);
    *value = ToHost(v);
    return ok != 0 ? 1 : 0;
}

extern "C" SnvHandle ApiBehaviorDefaultsText(StageContext *stage, SnvHandle object) {
    ExecContext *context = StageExec(stage);
    if (context == nullptr || object == nullptr) return nullptr;
    KvlHandle list = BuildBehaviorDefaults(context, object);
    if (list == nullptr) return nullptr;
    KvlHandle text = ObjectToStringHandle(context, list);
    // The list is needed only to make the text. It is released here also when no text could be
    // made, and the text passes to the caller.
    ReleaseObjectHandle(context, list);
    return text;
}

// Takes the movie instead of a stage context and finds the stage through its record. When a link
// of that chain is missing, the call returns without releasing anything.
extern "C" void ApiReleaseValue(EngineMovie *movie, uint32_t type, SnvWord data) {
    StageContext *stage = movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
    ExecContext *context = StageExec(stage);
    if (context == nullptr) return;
    // Opened after the checks, since it needs a movie, and kept until the function ends so that it
    // spans the release.
    MovieContextScope scope(movie);
    ReleaseValue(&context->values, ScriptValue{type, data});
}
