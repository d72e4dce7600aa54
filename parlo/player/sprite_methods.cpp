/*
 * Delivers script messages and method calls to sprites. A send runs down a chain: a channel's
 * behaviours, then its member's script, then, if nobody handled it, the frame's behaviours and the
 * cast libraries' scripts. The steps pass along one SpriteMessage, which owns its result, and set
 * the stage's currentChannel around the handlers so that nested sends find it restored.
 * CallSpriteMethod tries the built-in mapping, field and video methods first and hands whatever is
 * left to the channel's behaviours.
 */
#include "parlo/player/sprite_methods.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "cast/members.h"
#include "cast/script_members.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/script_api.h"
#include "parlo/player/member_props.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/context.h"
#include "parlo/values/geometry.h"
#include "parlo/values/runtime_errors.h"
#include "parlo/values/symbols.h"
#include "score/field_editing.h"
#include "score/score_player.h"
#include "score/sprite_behaviours.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"

#include "snvapi.h"

namespace {

constexpr int32_t kErrorTooDeep = 112;
constexpr int32_t kMaxArguments = 32;

// What a send answers when nothing answered: null for old movies, void after.
ScriptValue DefaultResult(const SpriteScope &s) {
    // Needs a scope that SpriteScopeOf has filled, because the movie's record is read without a
    // test.
    return s.movie->record->releaseLevel < 0x700 ? NullValue() : VoidValue();
}

// Compares the type alone. In an old movie a handler that returns void therefore counts as having
// answered, while one that returns null does not; in a newer movie it is the other way round.
bool IsDefault(const SpriteScope &s, const ScriptValue &v) { return v.type == DefaultResult(s).type; }

// Sends to one object with the object as the first argument.
int32_t SendToObject(ExecContext *context, const SpriteScope &s, KvlHandle object, SpriteMessage *message) {
    ScriptValue all[kMaxArguments];
    // Slot 0 goes to the object, so at most 31 arguments pass through; of 40 given, the last 9 are
    // dropped.
    int32_t count = message->argCount < kMaxArguments - 1 ? message->argCount : kMaxArguments - 1;
    all[0] = ObjectValue(object);
    for (int32_t i = 0; i < count; ++i) all[i + 1] = message->args[i];
    ScriptValue answer = DefaultResult(s);
    int32_t error = 0;
    const int32_t handled = SendMessageToObject(context, object, message->symbol, count + 1, all, &answer, &error) != 0;
    // An error in the handler ends the whole send, and the script that sent it.
    if (error != 0 && context->values.state != kStateError) RaiseError(&context->values, error);
    // The answer changes owner only here, so the result it replaces is released first. In the
    // other branch the answer itself is released, and a real answer from an earlier behaviour
    // survives a later one that returns only the default.
    if (handled && !IsDefault(s, answer)) {
        ReleaseValue(&context->values, message->result);
        message->result = answer;
    } else {
        ReleaseValue(&context->values, answer);
    }
    return handled;
}

// Scripts count channels from 1, PlayerChannel from 0. A channel that draws nothing, a member
// without a script and a member that is itself a script all answer 0, which lets the caller go on
// down the chain.
int32_t MemberScriptOfChannel(ExecContext *context, const SpriteScope &s, int32_t channel, SpriteMessage *message) {
    SpriteChannel *c = PlayerChannel(s.player, channel - 1);
    if (c == nullptr || c->drawKind == 0 || c->member == nullptr || c->member->script == nullptr ||
        c->member->type == kMemberTypeScript)
        return 0;
    // This send may run inside a handler of another channel, which must find its own channel
    // number again when the inner handler returns.
    const int32_t saved = s.stage->currentChannel;
    s.stage->currentChannel = channel;
    const int32_t handled = SendToObject(context, s, c->member->script, message);
    s.stage->currentChannel = saved;
    return handled;
}

// Entry 0 of the sprite script entries belongs to the frame. When its behaviours do not handle the
// message, the cast libraries are tried in order from 1, and the first one with a handler for the
// symbol ends the search.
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
        // Skipped when the context already stands in the error state, so the first error raised is
        // the one that is kept.
        if (error != 0 && context->values.state != kStateError) RaiseError(&context->values, error);
        if (found) {
            // Unlike SendToObject, this takes over even a default answer, since the search ends
            // here and no later handler can give another.
            ReleaseValue(&context->values, message->result);
            message->result = answer;
            return 1;
        }
        ReleaseValue(&context->values, answer);
    }
    return 0;
}

// The member's script is a fallback: it hears the message only when no behaviour of the channel
// handled it.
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
    // The symbol itself is not counted. With at = 2 and five arguments in all, argCount is 3 and
    // store receives arguments 3, 4 and 5.
    message->argCount = BuiltinArgCount(v) - at;
    if (message->argCount > kMaxArguments - 1) message->argCount = kMaxArguments - 1;
    for (int32_t i = 0; i < message->argCount; ++i) store[i] = *BuiltinArg(v, at + 1 + i);
    // The message only points at the caller's array, so store must live until the send is over.
    message->args = store;
    return true;
}

// The way out of both sendSprite and sendAllSprites, so that each returns to the script exactly
// once. After an error the result is released and nothing is returned; otherwise the result goes
// to ReturnFromBuiltin and is not released here.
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

int32_t DispatchEventToSpriteScripts(ExecContext *context, KvlHandle instances, SpriteMessage *message,
                                     int32_t channel) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || instances == nullptr) return 0;
    const int32_t saved = s.stage->currentChannel;
    s.stage->currentChannel = channel;
    // A handler may change or drop the sprite's behaviours while they run. The list is therefore
    // held for the whole loop, and its count is asked again at every step.
    RetainObjectHandle(context, instances);
    int32_t handled = 0;
    for (int32_t i = 1; i <= HostListCount(context, instances); ++i) {
        KvlHandle instance = HostListGetObjectAt(context, instances, i);
        if (instance == nullptr) continue;
        s.stage->stopEvent = 0;
        handled |= SendToObject(context, s, instance, message);
        ReleaseObjectHandle(context, instance);
        // Leaves by break and not by return, because the hold on the list must still be dropped
        // and currentChannel put back.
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
    // Channel 0, which BuiltinSendSprite passes for a sprite outside the score, skips this step
    // and reaches only the frame and movie scripts.
    if (channel >= 1 && channel <= s.player->channelCount) *handled = SpriteAndMember(context, s, channel, message);
    // After an error the rest of the chain must stay silent, although nobody has handled the
    // message yet.
    if (!*handled && context->values.state != kStateError) *handled = FrameAndMovieScripts(context, s, message);
    return 0;
}

uint32_t SendEventToAllSprites(ExecContext *context, SpriteMessage *message, int32_t *handled) {
    *handled = 0;
    if (NativeStackLow()) return kSpriteMessageTooDeep;
    SpriteScope s;
    if (!SpriteScopeOf(context, &s)) return 0;
    // The player's bounds count from 0 and channel counts from 1, hence the + 1 on both: bounds 0
    // and 9 visit channels 1 to 10. An error in one sprite's handler ends the loop before the next
    // sprite.
    for (int32_t channel = s.player->firstChannel + 1;
         channel <= s.player->lastChannel + 1 && context->values.state != kStateError; ++channel)
        *handled |= SpriteAndMember(context, s, channel, message);
    // However many sprites there are, the frame and movie scripts hear the message at most once,
    // and only when no sprite handled it.
    if (!*handled && context->values.state != kStateError) *handled = FrameAndMovieScripts(context, s, message);
    return 0;
}

void BuiltinSendSprite(ExecContext *context) {
    ValueContext *v = &context->values;
    SpriteScope s;
    // The message needs a valid result before the first check, because Finish releases or returns
    // it on each path out.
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
    // There is no sprite argument here, so the symbol is argument 1 and the message's own
    // arguments start at 2.
    if (!MessageArgs(context, 1, &message, store)) return Finish(context, 0, &message);
    int32_t handled = 0;
    Finish(context, SendEventToAllSprites(context, &message, &handled), &message);
}

// ---- sprite methods -----------------------------------------------------------------------

namespace {

// The three channel ids repeat kChMember, kChQuad and kChVideo of sprite_props.cpp and must stay
// equal to them. kQuadBytes is four corners of two 8-byte reals.
enum : int32_t { kChannelMember = 2, kChannelQuad = 33, kChannelVideo = 26, kQuadBytes = 64 };

// Interning gives equal names the same symbol, so comparing the symbols compares the names.
bool Named(SymbolId symbol, const char *name) { return symbol == InternCName(name); }

// The channel's quad: its corners top-left, top-right, bottom-right,
// bottom-left as stage points.
bool ChannelQuad(const SpriteScope &s, int32_t channel, double h[4], double v[4]) {
    alignas(8) uint8_t bytes[kQuadBytes] = {};
    if (GetSpriteChannelProp(s.movie, s.player, channel, kChannelQuad, bytes) == 0) return false;
    for (int32_t k = 0; k < 4; ++k) {
        // Corner k starts at byte 16 * k, the position across first and the position down after
        // it: corner 2 lies at bytes 32 and 40.
        std::memcpy(&h[k], bytes + 16 * k, 8);
        std::memcpy(&v[k], bytes + 16 * k + 8, 8);
        if (!std::isfinite(h[k]) || !std::isfinite(v[k])) return false;
    }
    return true;
}

// The member's rectangle, as its rect property answers it.
bool ChannelMemberRect(ExecContext *context, const SpriteScope &s, int32_t channel, RectRecord *rect) {
    alignas(8) uint8_t bytes[kQuadBytes] = {};
    if (GetSpriteChannelProp(s.movie, s.player, channel, kChannelMember, bytes) == 0) return false;
    uint32_t ref = 0;
    std::memcpy(&ref, bytes, sizeof ref);
    if (ref == 0) return false;
    ScriptValue value = IntegerValue(0);
    if (MemberPropForScript(context, ref, 0, InternCName("rect"), &value) != 0) return false;
    const bool ok = ValueToRect(&context->values, &value, rect);
    ReleaseValue(&context->values, value);
    // An empty or inverted rectangle is refused because MapPoint divides by its width and height.
    return ok && rect->right > rect->left && rect->bottom > rect->top;
}

// Halves go up, towards positive infinity: 2.5 gives 3 and -2.5 gives -2. The clamp comes first
// because casting a double outside the range of int32_t is undefined.
int32_t Round(double x) { return static_cast<int32_t>(std::floor(std::clamp(x, -2147483648.0, 2147483647.0) + 0.5)); }

// The member's rectangle maps onto the sprite's quad: a member point (u, v
// in 0..1 across and down the rectangle) goes to the point between the
// corners; the way back assumes the quad a parallelogram (as every quad a
// rectangle, a rotation or a skew gives).
bool MapPoint(ExecContext *context, const SpriteScope &s, int32_t channel, bool toStage, PointRecord in,
              PointRecord *out) {
    RectRecord m{};
    double qh[4], qv[4];
    if (!ChannelMemberRect(context, s, channel, &m)) return false;
    SpriteChannel *c = PlayerChannel(s.player, channel - 1);
    RectRecord r{};
    if (c != nullptr && (c->stateFlags & kSpriteExplicitQuad) == 0) {
        // Without a quad of its own the sprite's rectangle is its quad, as
        // the channel holds it now (the quad drawn follows at the next draw).
        if (!GetSpriteRect(context, channel, &r)) return false;
        const double h[4] = {double(r.left), double(r.right), double(r.right), double(r.left)};
        const double v[4] = {double(r.top), double(r.top), double(r.bottom), double(r.bottom)};
        std::memcpy(qh, h, sizeof qh);
        std::memcpy(qv, v, sizeof qv);
    } else if (!ChannelQuad(s, channel, qh, qv)) {
        return false;
    }
    const double w = m.right - m.left, height = m.bottom - m.top;
    double u = 0, t = 0;
    if (toStage) {
        // For a member 100 wide shown on a sprite from 50 to 250, h = 25 gives u = 0.25, which
        // lands at 50 + 0.25 * 200 = 100 on the stage.
        u = (in.h - m.left) / w;
        t = (in.v - m.top) / height;
    } else {
        // Solve p = q0 + u (q1 - q0) + t (q3 - q0).
        const double ah = qh[1] - qh[0], av = qv[1] - qv[0], bh = qh[3] - qh[0], bv = qv[3] - qv[0];
        // The determinant of the quad's two edge vectors from the top-left corner. Zero means that
        // they are parallel or that one has no length, so the quad has no area and no single way
        // back.
        const double det = ah * bv - av * bh;
        if (det == 0) return false;
        const double ph = in.h - qh[0], pv = in.v - qv[0];
        u = (ph * bv - pv * bh) / det;
        t = (ah * pv - av * ph) / det;
    }
    // A point outside the source shape maps to nothing. Exactly 0 and exactly 1 pass, so all four
    // edges count as inside.
    if (u < 0 || u > 1 || t < 0 || t > 1) return false;
    if (toStage) {
        // Goes along the top and the bottom edge by u, then between those two points by t. All
        // four corners take part, so this direction also suits a quad that is no parallelogram.
        const double top_h = qh[0] + u * (qh[1] - qh[0]), top_v = qv[0] + u * (qv[1] - qv[0]);
        const double bottom_h = qh[3] + u * (qh[2] - qh[3]), bottom_v = qv[3] + u * (qv[2] - qv[3]);
        *out = PointRecord{Round(top_v + t * (bottom_v - top_v)), Round(top_h + t * (bottom_h - top_h))};
    } else {
        *out = PointRecord{Round(m.top + t * height), Round(m.left + u * w)};
    }
    return true;
}

// pointToChar and its kin for a field sprite: -1 for a point outside the
// sprite's rectangle (its edges are inside) or on no character of it.
int32_t FieldChunkAtPoint(ExecContext *context, const SpriteScope &s, int32_t channel, CastMember *member, int32_t kind,
                          PointRecord point) {
    RectRecord r{};
    if (!GetSpriteRect(context, channel, &r) || point.h < r.left || point.h > r.right || point.v < r.top ||
        point.v > r.bottom)
        return -1;
    uint32_t hit = 0;
    int32_t index = -1;
    const int32_t offset = FieldCharAtPoint(s.movie, s.player, point.h, point.v, &hit, &index);
    // Another sprite above this one took the point: it is not this sprite's text.
    if (offset < 0 || index < 0 || hit != member->ref) return -1;
    // A character answer needs no text: the index from the hit test counts from 0 and scripts
    // count from 1.
    if (kind < 0) return index + 1;
    ScriptValue value = IntegerValue(0);
    std::string text;
    // If the text cannot be read it stays empty; ChunkNumberAt then pulls the offset back to 0 and
    // answers chunk 1.
    if (MemberPropForScript(context, member->ref, 0, InternCName("text"), &value) == 0 && ValueIsString(value.type)) {
        size_t n = 0;
        const char *chars = StringValueLock(&value, &n);
        text.assign(chars != nullptr ? chars : "", n);
        StringValueUnlock(&value);
    }
    ReleaseValue(&context->values, value);
    // Matters for pointToItem alone. The scripts' own itemDelimiter is used, with a comma when the
    // context has no engine.
    const char delimiter =
        context->values.engine != nullptr ? static_cast<char>(context->values.engine->itemDelimiter) : ',';
    return ChunkNumberAt(text, static_cast<size_t>(offset), kind, delimiter);
}

// Takes over the value and releases what the call held, so call->result must already be a valid
// value when the method is called.
void Answer(ExecContext *context, SpriteMethodCall *call, ScriptValue value) {
    ReleaseValue(&context->values, call->result);
    call->result = value;
}

} // namespace

// The number of the chunk of the kind (0 word, 1 item, 2 line) that holds
// the character at the 0-based offset: the chunk it is in, or for a word
// the word before the blanks it stands in.
int32_t ChunkNumberAt(const std::string &text, size_t at, int32_t kind, char delimiter) {
    if (at > text.size()) at = text.size();
    int32_t number = 1;
    if (kind == 0) {
        // Counts word starts up to and including the offset. In "ab cd" offset 2, the blank, gives
        // 1 and offset 3 gives 2. An offset among leading blanks has met no word yet and is
        // answered as 1.
        number = 0;
        bool inWord = false;
        for (size_t i = 0; i <= at && i < text.size(); ++i) {
            const char c = text[i];
            const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
            if (!blank && !inWord) ++number;
            inWord = !blank;
        }
        return number < 1 ? 1 : number;
    }
    // The loop stops before the offset, so a separator is not counted for its own position: in
    // "a,b" offset 1, the comma, is in item 1 and offset 2 in item 2.
    const char separator = kind == 1 ? delimiter : '\r';
    for (size_t i = 0; i < at; ++i)
        if (text[i] == separator) ++number;
    return number;
}

uint32_t CallSpriteMethod(ExecContext *context, int32_t channel, SpriteMethodCall *call) {
    SpriteScope s;
    if (!SpriteScopeOf(context, &s) || channel < 1 || channel > s.player->channelCount) return kSpriteMethodUnknown;
    ValueContext *v = &context->values;
    const SymbolId name = call->symbol;
    SpriteChannel *c = PlayerChannel(s.player, channel - 1);
    // A channel whose drawKind is 0 counts as having no member, so the field and video methods are
    // passed over and the call goes to the behaviours.
    CastMember *member = c != nullptr && c->drawKind != 0 ? c->member : nullptr;
    const bool toStage = Named(name, "mapMemberToStage");
    if (toStage || Named(name, "mapStageToMember")) {
        PointRecord in{}, out{};
        if (call->argCount < 1 || !ValueToPoint(v, &call->args[0], &in)) return kSpriteMethodArgCount;
        // A point that does not map is no error: the script gets this default and the status is
        // still 0.
        ScriptValue point = DefaultResult(s);
        if (MapPoint(context, s, channel, toStage, in, &out) && !MakePointValue(v, out, &point))
            RaiseError(v, kRuntimeErrorOutOfMemory);
        Answer(context, call, point);
        return 0;
    }
    if (member != nullptr && member->type == kMemberTypeField) {
        // Paragraphs share the kind of lines, since ChunkNumberAt ends both at a return character.
        const struct {
            const char *name;
            int32_t kind; // -1 the character, else the chunk kind
        } kinds[] = {
            {"pointToChar", -1}, {"pointToWord", 0}, {"pointToItem", 1}, {"pointToLine", 2}, {"pointToParagraph", 2}};
        for (const auto &k : kinds) {
            if (!Named(name, k.name)) continue;
            PointRecord in{};
            if (call->argCount < 1 || !ValueToPoint(v, &call->args[0], &in)) return kSpriteMethodArgCount;
            Answer(context, call, IntegerValue(FieldChunkAtPoint(context, s, channel, member, k.kind, in)));
            return 0;
        }
    }
    if (member != nullptr && member->type == kMemberTypeVideo) {
        static const char *const kTrackMethods[] = {"trackCount",          "trackType",
                                                    "trackStartTime",      "trackStopTime",
                                                    "trackEnabled",        "setTrackEnabled",
                                                    "trackNextSampleTime", "trackPreviousSampleTime",
                                                    "trackNextKeyTime",    "trackPreviousKeyTime",
                                                    "trackText",           "isPastCuePoint"};
        for (const char *method : kTrackMethods) {
            if (!Named(name, method)) continue;
            // Of the track methods only isPastCuePoint has its argument count checked; the others
            // ignore what they are given.
            if (Named(name, "isPastCuePoint") && call->argCount != 1) return kSpriteMethodArgCount;
            // No video library of this player gives a track table: every
            // track method answers as for a sprite without its video.
            Answer(context, call, IntegerValue(0));
            return 0;
        }
    }
    // Otherwise each behaviour of the channel hears the call.
    KvlHandle instances = nullptr;
    if (SpriteScriptEntry *entry = SpriteScriptEntryOf(s.player, channel)) instances = entry->list;
    if (instances == nullptr) return kSpriteMethodUnknown;
    // The arguments are borrowed from the call, while the result is this message's own and must be
    // either released or handed on below.
    SpriteMessage message{name, DefaultResult(s), call->argCount, call->args};
    const int32_t handled = DispatchEventToSpriteScripts(context, instances, &message, channel);
    if (!handled) {
        ReleaseValue(v, message.result);
        return kSpriteMethodUnknown;
    }
    // Moves the result into the call, after which message.result must not be released.
    Answer(context, call, message.result);
    return 0;
}
