/*
 * Keeps one list of script instances per channel of a player, made from the behaviours of the span
 * the channel is in, and sends script events to those lists. Beginning a span clears the channel,
 * creates and initialises its instances, merges the events their scripts handle into one mask in
 * the table entry, then sends beginSprite; ending detaches the list first and releases it last.
 * Event dispatch and the interest tests read that mask to pass over channels that take nothing.
 * Any handler may end a channel or remake the tables, so code that has run a script compares or
 * reloads what it read before. The player's table is registered with the collector, which keeps
 * the listed instances alive.
 */
#include "score/sprite_behaviours.h"

#include <climits>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "parlo/engine/handler_call.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_objects.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"
#include "score/frame_buffer.h"
#include "score/frame_messages.h"
#include "score/sprite_spans.h"

#include "platform/memory.h"

// Entries are reached by casting an address at a multiple of kBehaviourEntrySize, so a larger
// struct would run into the next channel's entry.
static_assert(sizeof(SpriteScriptEntry) <= kBehaviourEntrySize, "the table's entries hold a SpriteScriptEntry");

namespace {

// The kRelease values are thresholds compared with the stage's releaseLevel; they choose between
// older and newer script rules. Channel 0 is the frame script's, and its instances get -5 as their
// spriteNum instead of 0.
enum : int32_t {
    kFrameScriptSpriteNum = -5,
    kLastTableChannel = 1000,
    kReleaseNewMessage = 0x600,
    kReleaseEmptyScripts = 0x700,
    kReleaseCombinedMask = 0x800,
};

// Null for a null stage as well as for a stage without a context, so callers need one test for
// both.
ExecContext *ContextOf(StageContext *stage) { return stage != nullptr ? stage->holder.context : nullptr; }

SymbolId Sym(const char *name) { return InternCName(name); }

// The parent script of an instance of the list, or null.
KvlHandle ParentScriptOf(KvlHandle instance) {
    return instance != nullptr && IsChildObject(instance) ? ChildObjectParentScript(instance) : nullptr;
}

// Makes the nested player current for the scope when it is one.
struct NestedScope {
    // Both pointers are saved in either case, but swapped and put back only for a player that has
    // a parent. For a root player the scope leaves the stage as it is, including changes that
    // scripts make to it meanwhile.
    StageContext *stage;
    ScorePlayer *savedPlayer, *savedOwner;
    bool active;
    NestedScope(StageContext *s, ScorePlayer *p)
        : stage(s), savedPlayer(s != nullptr ? s->player : nullptr), savedOwner(s != nullptr ? s->stageOwner : nullptr),
          active(s != nullptr && p != nullptr && p->parent != nullptr) {
        if (active) {
            stage->player = p;
            stage->stageOwner = GetStageOwnerPlayer(p);
        }
    }
    ~NestedScope() {
        if (active) {
            stage->player = savedPlayer;
            stage->stageOwner = savedOwner;
        }
    }
    NestedScope(const NestedScope &) = delete;
    NestedScope &operator=(const NestedScope &) = delete;
};

// The prepare flag of the context, set for a scope.
struct PrepareScope {
    // Restores the former value rather than 0, so a scope opened by a handler inside another one
    // leaves the flag at 1 for the outer scope. The stage must not be null.
    StageContext *stage;
    int32_t saved;
    explicit PrepareScope(StageContext *s) : stage(s), saved(s->prepareFlag) { s->prepareFlag = 1; }
    ~PrepareScope() { stage->prepareFlag = saved; }
    PrepareScope(const PrepareScope &) = delete;
    PrepareScope &operator=(const PrepareScope &) = delete;
};

// Without a stage the level is 0, which selects the oldest rules.
int32_t ReleaseLevelOf(StageContext *stage) { return stage != nullptr ? stage->releaseLevel : 0; }

// The movie's behaviour default parameters for the span maker: the list the
// member's script builds for the channel, as text.
KvlHandle BehaviourDefaultsText(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t channel) {
    // Follows movie, record, stage and context, and gives null as soon as one is missing. The text
    // belongs to the caller, who disposes it.
    if (movie == nullptr || movie->record == nullptr) return nullptr;
    StageContext *stage = movie->record->stage;
    ExecContext *context = ContextOf(stage);
    if (context == nullptr) return nullptr;
    // The reference is relative to a movie record, so the player's own record is preferred and the
    // movie's is the fallback.
    MovieRecord *record = player != nullptr && player->record != nullptr ? player->record : movie->record;
    CastMember *member = GetMemberByMovieRef(record, ref);
    if (member == nullptr || member->script == nullptr) return nullptr;
    MovieContextScope scope(movie);
    const int32_t savedChannel = stage->currentChannel;
    // The script may ask for the current channel while it builds the list. A negative channel
    // becomes 0, the frame script's, and the old value is put back before the result is looked at,
    // so that the null return restores it too.
    stage->currentChannel = channel < 0 ? 0 : channel;
    KvlHandle list = nullptr;
    {
        ScriptRunScope running(stage);
        list = BuildBehaviorDefaults(context, member->script);
    }
    stage->currentChannel = savedChannel;
    if (list == nullptr) return nullptr;
    KvlHandle text = ObjectToStringHandle(context, list);
    // The list is no longer needed once its text exists, and it is released even if the conversion
    // gave null.
    ReleaseObjectHandle(context, list);
    if (text == nullptr) return nullptr;
    // The span keeps the characters without their terminator.
    size_t n = strnlen(static_cast<const char *>(KvlHandleData(text)), KvlGetHandleSize(text));
    KvlSetHandleSize(text, n);
    return text;
}

// The collector reaches each channel's instance list through this walk.
void WalkBehaviourLists(void *arg, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    // Runs over entries 0 to channelCount inclusive, as the table has one entry more than there
    // are sprite channels. The argument is the raw player pointer given at registration, so the
    // registration must be removed before the player goes.
    auto *player = static_cast<ScorePlayer *>(arg);
    for (int32_t channel = 0; channel <= player->channelCount; ++channel) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
        if (entry == nullptr || entry->list == nullptr) continue;
        ScriptValue value = ObjectValue(entry->list);
        visit(ctx, &value, visitArg);
    }
}

// Keeps a list the entry has let go of for the collector while its
// instances are still sent messages.
struct HeldList {
    ValueEngine *engine;
    KvlHandle list;
    static void Walk(void *arg, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
        ScriptValue value = ObjectValue(static_cast<HeldList *>(arg)->list);
        visit(ctx, &value, visitArg);
    }
    // If the registration fails, engine is cleared so that the destructor does not remove a holder
    // that was not added. The walk is given this object's address, which is why it can't be
    // copied.
    HeldList(ExecContext *context, KvlHandle l) : engine(context->values.engine), list(l) {
        if (!AddRootHolder(engine, Walk, this)) engine = nullptr;
    }
    ~HeldList() {
        if (engine != nullptr) RemoveRootHolder(engine, Walk, this);
    }
    HeldList(const HeldList &) = delete;
    HeldList &operator=(const HeldList &) = delete;
};

} // namespace

// Registers the walk once per player: behaviourRoots holds the engine when it succeeded and makes
// later calls return early. After a failure it stays null, so the next call tries again.
void TrackBehaviourRoots(StageContext *stage, ScorePlayer *player) {
    ExecContext *context = ContextOf(stage);
    if (player == nullptr || context == nullptr || player->behaviourRoots != nullptr) return;
    ValueEngine *engine = context->values.engine;
    if (AddRootHolder(engine, WalkBehaviourLists, player)) player->behaviourRoots = engine;
}

// Uses the engine remembered at registration, so it needs no stage. A second call does nothing.
void ForgetBehaviourRoots(ScorePlayer *player) {
    if (player == nullptr || player->behaviourRoots == nullptr) return;
    RemoveRootHolder(player->behaviourRoots, WalkBehaviourLists, player);
    player->behaviourRoots = nullptr;
}

// The channel may equal channelCount, because entry 0 is the frame script's. The address is
// computed in bytes with kBehaviourEntrySize and not with the size of the struct. The result
// points into the table and is stale once the table is remade.
SpriteScriptEntry *SpriteScriptEntryOf(ScorePlayer *player, int32_t channel) {
    if (player == nullptr || player->behaviourEntries == nullptr || channel < 0 || channel > player->channelCount)
        return nullptr;
    return reinterpret_cast<SpriteScriptEntry *>(player->behaviourEntries +
                                                 static_cast<size_t>(channel) * kBehaviourEntrySize);
}

// Returns an instance with one reference owned by the caller, who releases it after putting it in
// a list. Null means there is no context, record, member or script, or that creation failed.
KvlHandle NewBehaviourInstance(StageContext *stage, ScorePlayer *player, uint32_t ref, int32_t channel) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || player == nullptr || player->record == nullptr) return nullptr;
    CastMember *member = GetMemberByMovieRef(player->record, ref);
    if (member == nullptr || member->script == nullptr) return nullptr;
    KvlHandle script = member->script;
    // The current channel is set around both the creation and the new handler, so that scripts run
    // by either see the channel they are made for.
    const int32_t savedChannel = stage->currentChannel;
    stage->currentChannel = channel;
    KvlHandle instance = NewScriptObjectChecked(context, script);
    if (instance != nullptr) {
        ScriptValue number = IntegerValue(channel == 0 ? kFrameScriptSpriteNum : channel);
        // Set before new is sent, so that the handler can already read its spriteNum. Channel 7
        // stores 7, channel 0 stores -5.
        SetTableVariable(context, ChildObjectTable(instance), Sym("spriteNum"), &number);
        // Below this level the instance is made without running its new handler. The instance
        // itself is the one argument, an error is not reported to the caller, and whatever the
        // handler returned is released.
        if (ReleaseLevelOf(stage) >= kReleaseNewMessage) {
            ScriptRunScope running(stage);
            ScriptValue self = ObjectValue(instance);
            int32_t error = 0;
            ScriptValue result = NullValue();
            SendMessageToObject(context, instance, Sym("new"), 1, &self, &result, &error);
            ReleaseValue(&context->values, result);
        }
    }
    stage->currentChannel = savedChannel;
    return instance;
}

// Ors the event masks of the instances' parent scripts. One script taking event 1 (mask 0x1) and
// another taking event 8 (mask 0x80) give 0x81, so a clear bit means that no instance in the list
// handles the event.
uint32_t CombinedEventMask(StageContext *stage, KvlHandle list) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || list == nullptr) return 0;
    uint32_t mask = 0;
    const int32_t n = HostListCount(context, list);
    // List positions count from 1. Reading an instance gives a reference that has to be released
    // again here.
    for (int32_t i = 1; i <= n; ++i) {
        KvlHandle instance = HostListGetObjectAt(context, list, i);
        mask |= GetScriptEventMask(context, ParentScriptOf(instance));
        if (instance != nullptr) ReleaseObjectHandle(context, instance);
    }
    return mask;
}

// Returns 1 when beginSprite was sent, and 0 when the channel ends up without behaviours or a
// script ended it meanwhile. With send 0 the call just clears the channel.
int32_t BeginSpriteBehaviours(StageContext *stage, ScorePlayer *player, int32_t channel, uint32_t span, int32_t send) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || player == nullptr || player->frames == nullptr) return 0;
    NestedScope nested(stage, player);
    // The old instances go without endSprite (last argument 0). A caller that wants endSprite sent
    // must end the channel beforehand.
    EndChannelBehaviours(stage, player, channel, 0, 0);
    SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
    if (entry == nullptr || !send || !stage->active) return 0;
    ScoreData score = player->frames->score;
    const int32_t count = SpanBehaviourCount(score, span);
    if (count <= 0) {
        entry->list = nullptr;
        entry->eventMask = 0;
        return 0;
    }
    KvlHandle list = HostNewScoreList(context);
    if (list == nullptr) return 0;
    int32_t first = 0, last = 0, slot = 0;
    GetSpanInfo(score, span, &first, &last, &slot);
    TrackBehaviourRoots(stage, player);
    // The entry takes over the list's reference before the first instance is made. The collector's
    // walk can then reach instances already appended while the new handlers of later ones run, and
    // a handler that ends the channel finds a list to end.
    entry->list = list;
    entry->firstFrame = first;
    // An open-ended span gets the largest frame number, so the expiry test does not end it at its
    // upper end.
    entry->lastFrame = last == kSpanOpenEnd ? INT32_MAX : last;
    for (int32_t n = 0; n < count; ++n) {
        SpanBehaviour b{};
        // A behaviour that can't be read, or whose instance can't be made, is left out and the
        // others still start.
        if (!GetBufferSpanBehaviour(player->frames, span, n, &b)) continue;
        KvlHandle instance = NewBehaviourInstance(stage, player, b.ref, channel);
        if (instance == nullptr) continue;
        // The saved parameters are applied after new has run, so they replace values the handler
        // gave to the same properties. The data is a copy owned here and disposed after use.
        if (KvlHandle data = GetSpanBehaviourData(score, span, n)) {
            ScriptRunScope running(stage);
            ApplyBehaviorInitializer(context, ChildObjectTable(instance), data);
            KvlDisposeHandle(data);
        }
        // The instance may have ended the channel meanwhile (its new handler ran).
        if (entry->list == list) HostListAppendObject(context, list, instance);
        // Drops the creation reference. An instance that was appended lives on through the list,
        // one that was not is given up here.
        ReleaseObjectHandle(context, instance);
    }
    // A different list in the entry means a handler ended or restarted the channel. This list is
    // then no longer the channel's, so it gets neither a mask nor beginSprite.
    if (entry->list != list) return 0;
    // Computed before beginSprite is sent, so that events raised by its handlers already find the
    // channel's mask.
    entry->eventMask = CombinedEventMask(stage, list);
    PrepareScope prepare(stage);
    SendEventToChannelInstances(stage, list, kScriptBeginSprite, channel);
    return 1;
}

// The fourth argument is ignored. With send 0, or on an inactive stage, the instances are released
// without endSprite. A channel with no list is left alone, so ending it twice is harmless.
void EndChannelBehaviours(StageContext *stage, ScorePlayer *player, int32_t channel, int32_t, int32_t send) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr) return;
    NestedScope nested(stage, player);
    SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
    if (entry == nullptr || entry->list == nullptr) return;
    // The entry lets go of its list before endSprite, so that a script that
    // ends the same channel meanwhile finds nothing to end.
    KvlHandle list = entry->list;
    entry->list = nullptr;
    entry->eventMask = 0;
    if (send && stage->active) {
        // The entry was cleared above, so the collector's walk of the table no longer finds this
        // list. The holder covers it while the endSprite handlers run, and its scope closes before
        // the list is released.
        HeldList held(context, list);
        PrepareScope prepare(stage);
        SendEventToChannelInstances(stage, list, kScriptEndSprite, channel);
    }
    // Gives up the reference the entry held.
    ReleaseObjectHandle(context, list);
}

// Works on the stage's owner player if there is one, else on its current player. Channels whose
// entry has no list are skipped, since they hold no instance of the old script.
void ReleaseScriptInstancesOfMember(StageContext *stage, uint32_t ref) {
    ScorePlayer *player =
        stage != nullptr ? (stage->stageOwner != nullptr ? stage->stageOwner : stage->player) : nullptr;
    if (ContextOf(stage) == nullptr || player == nullptr || player->record == nullptr || player->frames == nullptr ||
        player->channels == nullptr || player->behaviourEntries == nullptr)
        return;
    // The bound is exclusive and counts 0-based channels, while their table entries are one
    // higher. With lastChannel 9 and large enough tables, end is 10, i reaches 9 and the last
    // entry read is 10.
    int32_t end = player->lastChannel + 1;
    if (end > player->channelRecords) end = player->channelRecords;
    if (end > player->channelCount) end = player->channelCount;
    for (int32_t i = player->firstChannel; i < end; ++i) {
        const uint32_t span = player->channels[i].spanNumber;
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, i + 1);
        if (span == 0 || entry == nullptr || entry->list == nullptr) continue;
        const int32_t count = SpanBehaviourCount(player->frames->score, span);
        for (int32_t n = 0; n < count; ++n) {
            SpanBehaviour b{};
            if (!GetBufferSpanBehaviour(player->frames, span, n, &b)) continue;
            CastMember *member = GetMemberByMovieRef(player->record, b.ref);
            // The span stores a movie-relative reference and the argument is a MemberRef, so the
            // two can't be compared directly. The member is looked up and its own ref is used.
            if (member == nullptr || member->ref != ref) continue;
            // The instances are of the old script: they go, and the span's
            // behaviours are made again of the new one (with its event mask)
            // when the channel is next read.
            EndChannelBehaviours(stage, player, i + 1, 0, 0);
            // The whole list went with the first match, so further behaviours of the span need no
            // check.
            break;
        }
    }
}

void EndExpiredSpriteBehaviours(StageContext *stage, ScorePlayer *player, int32_t nextFrame) {
    if (player == nullptr || player->behaviourEntries == nullptr) return;
    // The last table entry to look at is one above the 0-based lastChannel, but no higher than
    // channelCount. The loop starts at 0, so the frame script's behaviours expire by the same
    // rule.
    const int32_t last =
        player->lastChannel + 1 < player->channelCount ? player->lastChannel + 1 : player->channelCount;
    for (int32_t channel = 0; channel <= last; ++channel) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
        if (entry == nullptr || entry->list == nullptr) continue;
        // Both ends of the span are inclusive. A span of frames 5 to 10 stays for frame 10 and is
        // ended, with endSprite, when the next frame is 11 or 4.
        if (entry->firstFrame > nextFrame || entry->lastFrame < nextFrame)
            EndChannelBehaviours(stage, player, channel, 0, 1);
    }
}

// Sends endSprite to each channel that has a list, in rising order from the frame script's.
// channelCount is read again on each turn, as the handlers may change it.
void EndAllSpriteBehaviours(StageContext *stage, ScorePlayer *player) {
    if (player == nullptr) return;
    for (int32_t channel = 0; channel <= kLastTableChannel && channel <= player->channelCount; ++channel)
        EndChannelBehaviours(stage, player, channel, 0, 1);
}

// Releases the lists without endSprite and runs no event handler through the lists. Channels
// beyond the table give no entry and are skipped, so lastChannel may exceed the channel count.
void ReleaseChannelLists(StageContext *stage, ScorePlayer *player, int32_t lastChannel) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr) return;
    for (int32_t channel = 0; channel <= lastChannel; ++channel) {
        SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
        if (entry == nullptr || entry->list == nullptr) continue;
        KvlHandle list = entry->list;
        entry->list = nullptr;
        entry->eventMask = 0;
        ReleaseObjectHandle(context, list);
    }
}

// Replaces whatever the channel holds with a single behaviour that belongs to no span. Returns 1
// once beginSprite was sent, and 0 if something could not be made.
int32_t AttachSpriteBehaviour(StageContext *stage, ScorePlayer *player, int32_t channel, uint32_t ref) {
    ExecContext *context = ContextOf(stage);
    if (context == nullptr || player == nullptr || player->record == nullptr) return 0;
    // Checked before the channel is ended, so a reference without a script leaves the present
    // behaviours running.
    CastMember *member = GetMemberByMovieRef(player->record, ref);
    if (member == nullptr || member->script == nullptr) return 0;
    EndChannelBehaviours(stage, player, channel, 0, 1);
    SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
    if (entry == nullptr) return 0;
    KvlHandle list = HostNewScoreList(context);
    if (list == nullptr) return 0;
    KvlHandle instance = NewBehaviourInstance(stage, player, ref, channel);
    if (instance == nullptr) {
        ReleaseObjectHandle(context, list);
        return 0;
    }
    // There is no span to supply saved parameters, so the member's defaults are built as text and
    // applied in the same way.
    if (KvlHandle defaults = BehaviourDefaultsText(player->record->movie, player, ref, channel)) {
        ScriptRunScope running(stage);
        ApplyBehaviorInitializer(context, ChildObjectTable(instance), defaults);
        KvlDisposeHandle(defaults);
    }
    HostListAppendObject(context, list, instance);
    ReleaseObjectHandle(context, instance);
    // A script that ran since the channel was ended may have started behaviours on it again. That
    // list's reference is released here before the entry is overwritten, otherwise it would leak.
    if (entry->list != nullptr) ReleaseObjectHandle(context, entry->list);
    TrackBehaviourRoots(stage, player);
    entry->list = list;
    // These bounds include each frame from 0 up, so EndExpiredSpriteBehaviours does not end the
    // behaviour; it stays until the channel is ended or cleared.
    entry->firstFrame = 0;
    entry->lastFrame = INT32_MAX;
    entry->eventMask = CombinedEventMask(stage, list);
    SendEventToChannelInstances(stage, list, kScriptBeginSprite, channel);
    return 1;
}

int32_t SendEventToInstanceList(StageContext *stage, KvlHandle list, int32_t event, int32_t channel) {
    return SendEventToChannelInstances(stage, list, event, channel);
}

void SendEventToSpriteChannels(EngineMovie *movie, ScorePlayer *player, int32_t event) {
    if (movie == nullptr || movie->record == nullptr) return;
    StageContext *stage = movie->record->stage;
    ScorePlayer *p = player != nullptr ? player : movie->record->player;
    if (stage == nullptr || p == nullptr || p->channels == nullptr || event < 1 || event > 32) return;
    MovieContextScope scope(movie);
    // The mask has 32 bits, hence the range check above: event 1 tests 0x1 and event 32 tests
    // 0x80000000.
    const uint32_t bit = 1u << (event - 1);
    // Most channels take nothing: their entry lacks the event's bit and their
    // member has no script. The walk passes those by on what it read last;
    // the player's bounds and tables are read again only after a script ran,
    // since scripts may have remade them.
    int32_t end = 0;
    const SpriteChannel *channels = nullptr;
    const uint8_t *table = nullptr;
    auto reload = [&] {
        end = p->lastChannel + 1;
        if (end > p->channelRecords) end = p->channelRecords;
        if (end > p->channelCount) end = p->channelCount; // the table has channelCount + 1 entries
        // With either table gone the end becomes 0, which stops the loop at its next test and
        // keeps the null pointers from being used.
        if (p->behaviourEntries == nullptr || p->channels == nullptr) end = 0;
        channels = p->channels;
        table = p->behaviourEntries;
    };
    reload();
    for (int32_t i = p->firstChannel; i < end; ++i) {
        const int32_t channel = i + 1;
        const auto *entry =
            reinterpret_cast<const SpriteScriptEntry *>(table + static_cast<size_t>(channel) * kBehaviourEntrySize);
        // A disabled entry silences the whole channel: the member's script gets no event either.
        if (entry->disabled) continue;
        if ((entry->eventMask & bit) && entry->list != nullptr) {
            const int32_t handled = SendEventToChannelInstances(stage, entry->list, event, channel);
            reload();
            // A nonzero answer means the behaviours took the event, so the member's script is not
            // asked.
            if (handled) continue;
            // The entry may have gone while scripts ran (the channels were remade).
            const SpriteScriptEntry *again = SpriteScriptEntryOf(p, channel);
            // The index was valid before the handlers ran. It is checked against the new tables
            // before channels[i] is read below, and the walk ends if it no longer fits.
            if (again == nullptr || p->channels == nullptr || i >= p->channelRecords) break;
            if (again->disabled) continue;
        }
        const SpriteChannel &c = channels[i];
        // The fallback goes to a drawn sprite whose member carries a script. A member that is
        // itself a script is not sent the event here.
        if (c.drawKind == 0 || c.member == nullptr || c.member->script == nullptr ||
            c.member->type == kMemberTypeScript)
            continue;
        SendEventCodeToMemberScript(stage, c.member, event, channel);
        reload();
    }
}

// Clicks are judged by level. Below 0x600, or with movieFlag set, a script counts for clicks
// whatever it contains; from 0x600 it must not be empty; from 0x700 it must handle a click event.
// Rollover needs a handler at each level. A non-empty script with just mouseEnter gives 3 at level
// 0x600 and 2 at 0x700.
uint32_t ScriptEventInterest(StageContext *stage, int32_t, KvlHandle script) {
    ExecContext *context = ContextOf(stage);
    if (script == nullptr) return 0;
    const int32_t level = ReleaseLevelOf(stage);
    uint32_t bits = 0;
    if ((stage != nullptr && stage->movieFlag) || level < kReleaseNewMessage) bits |= kInterestClicks;
    else if (level < kReleaseEmptyScripts) {
        if (!ScriptIsEmpty(context, script)) bits |= kInterestClicks;
    } else if (ScriptHandlesEventMask(context, script, kClickEventMask)) {
        bits |= kInterestClicks;
    }
    if (ScriptHandlesEventMask(context, script, kRollOverEventMask)) bits |= kInterestRollOver;
    return bits;
}

uint32_t SpriteEventInterest(StageContext *stage, ScorePlayer *player, int32_t channel) {
    ExecContext *context = ContextOf(stage);
    SpriteScriptEntry *entry = SpriteScriptEntryOf(player, channel);
    if (context == nullptr || entry == nullptr || entry->list == nullptr) return 0;
    // The combined mask tells which events are handled, but not whether a script is empty, which
    // the lower levels ask. The instances are therefore tested one by one, stopping once both bits
    // are set.
    if (stage->movieFlag || ReleaseLevelOf(stage) < kReleaseCombinedMask) {
        uint32_t bits = 0;
        const int32_t n = HostListCount(context, entry->list);
        for (int32_t i = 1; i <= n && bits != (kInterestClicks | kInterestRollOver); ++i) {
            KvlHandle instance = HostListGetObjectAt(context, entry->list, i);
            bits |= ScriptEventInterest(stage, 0, ParentScriptOf(instance));
            if (instance != nullptr) ReleaseObjectHandle(context, instance);
        }
        return bits;
    }
    uint32_t bits = 0;
    // Example: a mask of 0x81 shares 0x1 with the click events and 0x80 with the rollover events,
    // so both bits are set and the result is 3.
    if (entry->eventMask & kClickEventMask) bits |= kInterestClicks;
    if (entry->eventMask & kRollOverEventMask) bits |= kInterestRollOver;
    return bits;
}

// Reading clears the word, so a second call gives 0 until something sets it again.
int32_t TakeSpriteEventPending(StageContext *stage) {
    if (stage == nullptr) return 0;
    int32_t word = stage->spriteEventPending;
    stage->spriteEventPending = 0;
    return word;
}

// Registers the function that supplies default parameter text to the span code.
void InstallSpriteBehaviours(void) { SetSpanBehaviourDefaults(BehaviourDefaultsText); }

// ---- export ---------------------------------------------------------------------------------

extern "C" SnvHandle MakeBehaviourParamData(int32_t count, const char *const *names, const char *const *values) {
    KvlHandle h = KvlNewHandle(0);
    if (h == nullptr) return nullptr;
    auto append = [&](const char *text) {
        const size_t n = text != nullptr ? std::strlen(text) : 0;
        const size_t at = KvlGetHandleSize(h);
        if (!KvlSetHandleSize(h, at + n + 1)) return false;
        // The pointer is taken after the resize, so that it refers to the grown block. The text
        // goes in at the old size.
        auto *p = static_cast<char *>(KvlHandleData(h));
        if (n > 0) std::memcpy(p + at, text, n);
        p[at + n] = '\0';
        return true;
    };
    bool ok = true;
    for (int32_t i = 0; ok && i < count; ++i) {
        ok = append(names != nullptr ? names[i] : nullptr) && append(values != nullptr ? values[i] : nullptr);
    }
    if (ok) ok = append(nullptr);
    // A failed resize discards the partial data, so the caller gets a complete block or null.
    if (!ok) {
        KvlDisposeHandle(h);
        return nullptr;
    }
    return h;
}
