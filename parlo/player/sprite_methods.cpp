#include "parlo/player/sprite_methods.h"

#include "cast/members.h"
#include "cast/script_members.h"
#include "core/engine.h"
#include "core/movie.h"
#include "parlo/engine/script_api.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/context.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"

namespace {

constexpr int32_t kErrorTooDeep = 112;
constexpr int32_t kMaxArguments = 32;

// What a send answers when nothing answered: null for old movies, void after.
ScriptValue DefaultResult(const SpriteScope &s) {
    return s.movie->record->releaseLevel < 0x700 ? NullValue() : VoidValue();
}

bool IsDefault(const SpriteScope &s, const ScriptValue &v) { return v.type == DefaultResult(s).type; }

// Sends to one object with the object as the first argument.
int32_t SendToObject(ExecContext *context, const SpriteScope &s, KvlHandle object, SpriteMessage *message) {
    ScriptValue all[kMaxArguments];
    int32_t count = message->argCount < kMaxArguments - 1 ? message->argCount : kMaxArguments - 1;
    all[0] = ObjectValue(object);
    for (int32_t i = 0; i < count; ++i) all[i + 1] = message->args[i];
    ScriptValue answer = DefaultResult(s);
    int32_t error = 0;
    const int32_t handled = SendMessageToObject(context, object, message->symbol, count + 1, all, &answer, &error) != 0;
    // An error in the handler ends the whole send, and the script that sent it.
    if (error != 0 && context->values.state != kStateError) RaiseError(&context->values, error);
    if (handled && !IsDefault(s, answer)) {
        ReleaseValue(&context->values, message->result);
        message->result = answer;
    } else {
        ReleaseValue(&context->values, answer);
    }
    return handled;
}

int32_t MemberScriptOfChannel(ExecContext *context, const SpriteScope &s, int32_t channel, SpriteMessage *message) {
    SpriteChannel *c = PlayerChannel(s.player, channel - 1);
    if (c == nullptr || c->drawKind == 0 || c->member == nullptr || c->member->script == nullptr ||
        c->member->type == kMemberTypeScript)
        return 0;
    const int32_t saved = s.stage->currentChannel;
    s.stage->currentChannel = channel;
    const int32_t handled = SendToObject(context, s, c->member->script, message);
    s.stage->currentChannel = saved;
    return handled;
}

int32_t FrameAndMovieScripts(ExecContext *context, const SpriteScope &s, SpriteMessage *message) {
    SpriteScriptEntry *frame = SpriteScriptEntryOf(s.player, 0);
    if (frame != nullptr && frame->list != nullptr && DispatchEventToSpriteScripts(context, frame->list, message, 0))
        return 1;
    MovieRecord *record = s.movie->record;
    const int32_t libs = MovieCastLibTotal(record);
    for (int32_t lib = 1; lib <= libs; ++lib) {
        const int32_t number = CastLibScriptContext(MovieCastLib(record, lib));
        if (number <= 0) continue;
        ScriptValue answer = DefaultResult(s);
        int32_t error = 0;
        const int32_t found = CallHandlerInScriptContext(context, number, message->symbol, message->argCount,
                                                         message->args, &answer, &error);
        if (error != 0 && context->values.state != kStateError) RaiseError(&context->values, error);
        if (found) {
            ReleaseValue(&context->values, message->result);
            message->result = answer;
            return 1;
        }
        ReleaseValue(&context->values, answer);
    }
    return 0;
}

int32_t SpriteAndMember(ExecContext *context, const SpriteScope &s, int32_t channel, SpriteMessage *message) {
    SpriteScriptEntry *entry = SpriteScriptEntryOf(s.player, channel);
    int32_t handled = 0;
    if (entry != nullptr && entry->list != nullptr)
        handled = DispatchEventToSpriteScripts(context, entry->list, message, channel);
    if (!handled) handled = MemberScriptOfChannel(context, s, channel, message);
    return handled;
}

// Reads sendSprite's and sendAllSprites' arguments: the message symbol at
// `at` and the rest after it.
// The arguments are copied out: a handler the message runs may move the
// value stack they live on (the stack keeps them alive until the return).
bool MessageArgs(ExecContext *context, int32_t at, SpriteMessage *message, ScriptValue store[kMaxArguments]) {
    ValueContext *v = &context->values;
    uintptr_t symbol = 0;
    if (!GetArgOfType(v, at, kValueSymbol, &symbol)) return false;
    message->symbol = static_cast<SymbolId>(symbol);
    message->argCount = BuiltinArgCount(v) - at;
    if (message->argCount > kMaxArguments - 1) message->argCount = kMaxArguments - 1;
    for (int32_t i = 0; i < message->argCount; ++i) store[i] = *BuiltinArg(v, at + 1 + i);
    message->args = store;
    return true;
}

void Finish(ExecContext *context, uint32_t status, SpriteMessage *message) {
    ValueContext *v = &context->values;
    if (status == kSpriteMessageTooDeep) RaiseError(v, kErrorTooDeep);
    if (v->state == kStateError || v->errorNumber != 0) {
        ReleaseValue(v, message->result);
        ReturnFromBuiltin(v, nullptr);
        return;
    }
    ReturnFromBuiltin(v, &message->result);
}

} // namespace

int32_t DispatchEventToSpriteScripts(ExecContext *context, KvlHandle instances, SpriteMessage *message, int32_t channel) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || instances == nullptr) return 0;
    const int32_t saved = s.stage->currentChannel;
    s.stage->currentChannel = channel;
    RetainObjectHandle(context, instances);
    int32_t handled = 0;
    for (int32_t i = 1; i <= HostListCount(context, instances); ++i) {
        KvlHandle instance = HostListGetObjectAt(context, instances, i);
        if (instance == nullptr) continue;
        s.stage->stopEvent = 0;
        handled |= SendToObject(context, s, instance, message);
        ReleaseObjectHandle(context, instance);
        if (s.stage->stopEvent != 0 || context->values.state == kStateError) break;
    }
    ReleaseObjectHandle(context, instances);
    s.stage->currentChannel = saved;
    return handled;
}

uint32_t SendEventToSpriteChannel(ExecContext *context, int32_t channel, SpriteMessage *message, int32_t *handled) {
    *handled = 0;
    if (NativeStackLow()) return kSpriteMessageTooDeep;
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return 0;
    if (channel >= 1 && channel <= s.player->channelCount) *handled = SpriteAndMember(context, s, channel, message);
    if (!*handled && context->values.state != kStateError) *handled = FrameAndMovieScripts(context, s, message);
    return 0;
}

uint32_t SendEventToAllSprites(ExecContext *context, SpriteMessage *message, int32_t *handled) {
    *handled = 0;
    if (NativeStackLow()) return kSpriteMessageTooDeep;
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return 0;
    for (int32_t channel = s.player->firstChannel + 1;
         channel <= s.player->lastChannel + 1 && context->values.state != kStateError; ++channel)
        *handled |= SpriteAndMember(context, s, channel, message);
    if (!*handled && context->values.state != kStateError) *handled = FrameAndMovieScripts(context, s, message);
    return 0;
}

void BuiltinSendSprite(ExecContext *context) {
    ValueContext *v = &context->values;
    SpriteScope s;
    SpriteMessage message{0, VoidValue(), 0, nullptr};
    if (SpriteScopeOf(context, &s)) message.result = DefaultResult(s);
    if (NativeStackLow()) return Finish(context, kSpriteMessageTooDeep, &message);
    uintptr_t n = 0;
    if (!GetArgOfType(v, 1, kValueInteger, &n)) return Finish(context, 0, &message);
    // A channel outside the score's reaches only the frame and movie scripts.
    int32_t channel = static_cast<int32_t>(static_cast<uint32_t>(n));
    if (channel < 1 || channel > SpriteChannelCount(context)) channel = 0;
    ScriptValue store[kMaxArguments];
    if (!MessageArgs(context, 2, &message, store)) return Finish(context, 0, &message);
    int32_t handled = 0;
    Finish(context, SendEventToSpriteChannel(context, channel, &message, &handled), &message);
}

void BuiltinSendAllSprites(ExecContext *context) {
    SpriteScope s;
    SpriteMessage message{0, VoidValue(), 0, nullptr};
    if (SpriteScopeOf(context, &s)) message.result = DefaultResult(s);
    if (NativeStackLow()) return Finish(context, kSpriteMessageTooDeep, &message);
    ScriptValue store[kMaxArguments];
    if (!MessageArgs(context, 1, &message, store)) return Finish(context, 0, &message);
    int32_t handled = 0;
    Finish(context, SendEventToAllSprites(context, &message, &handled), &message);
}
