/*
 * Maps notification identifiers to numbered types, keeps the registered clients in per-session
 * lists and calls them when something is posted. Registration turns a filter into a Key once, so a
 * later walk compares plain values and need not query the filter again. PostNotification takes the
 * posts: member changes and type 3 are queued until FlushQueuedNotifications, and the other types
 * go to Dispatch at once. Dispatch builds the subject, then walks one list and calls the entries
 * whose key accepts the post. The functions at the end offer the same operations as a method table
 * that finds its session through the current context.
 */
#include "zem/component/notifications.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/sprite_refs.h"
#include "parlo/values/value_services.h"
#include "score/score_player.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"

#include "platform/clock.h"
#include "platform/list.h"
#include "snvapi.h"

namespace {

// The identifier and list of each type, by type number - 1. Type 10 has no
// identifier of its own: it is every identifier not in this table, keyed
// by the identifier; 15 and 16 share its list and are not recognised.
struct TypeRow {
    SnvGuid guid;
    int32_t list;
};
#define G SNV_GUID
// Rows are reached by index, not searched by type, so their order is fixed: type 7 is row 6 and
// uses list 0. The highest list number here, 17, must stay below kNotificationLists, which sizes
// the registry's array of lists.
const TypeRow kTypes[kNotificationTypes] = {
    {G(0x6C6D0FA8, 0x46CE, 0x11D0, 0xB8, 0x49, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), 7},
    {SNV_NOTIFY_MEMBER_CHANGED, 6},
    {G(0x03F13356, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), 5},
    {SNV_NOTIFY_SCORE_CHANGED, 4},
    {G(0x092315BA, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), 3},
    {SNV_NOTIFY_STAGE_PALETTE, 2},
    {SNV_NOTIFY_FRAME_STEP, 0},
    {SNV_NOTIFY_INTERVAL, 1},
    {SNV_NOTIFY_CUE_PASSED, 8},
    {{}, 9},
    {SNV_NOTIFY_MOVIE_OPENED, 10},
    {SNV_NOTIFY_MOVIE_DROPPED, 11},
    {G(0x3841A1D6, 0xFEBA, 0x11D0, 0x96, 0x80, 0x00, 0x05, 0x02, 0x44, 0x30, 0x7F), 12},
    {G(0xBFF0E392, 0xFEC2, 0x11D0, 0xB9, 0xA4, 0x00, 0x05, 0x02, 0x44, 0x30, 0x7F), 13},
    {SNV_NOTIFY_SOUND_DEVICE, 9},
    {G(0x8338A8EA, 0x7AE8, 0x11D3, 0xB3, 0xDD, 0x40, 0x02, 0xCF, 0x00, 0x00, 0x00), 9},
    {G(0x8950A3C1, 0x5823, 0x11D4, 0x8E, 0x0F, 0x00, 0x50, 0x04, 0xB9, 0xF6, 0x7F), 14},
    {G(0x1C155800, 0xAB70, 0x11D4, 0xA6, 0x15, 0x00, 0x01, 0x02, 0x67, 0x22, 0x1A), 15},
    {G(0x403A1C31, 0x02A8, 0x11D5, 0xA6, 0x05, 0x00, 0x01, 0x02, 0x75, 0xA8, 0x85), 16},
    {G(0x403A1C33, 0x02A8, 0x11D5, 0xA6, 0x05, 0x00, 0x01, 0x02, 0x75, 0xA8, 0x85), 17},
};
#undef G
// The order in which identifiers are recognised.
constexpr int32_t kRecognised[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 17, 18, 19, 20};

enum : int32_t {
    kTypeMemberChanged = 2,
    kTypeTick = 3,
    kTypePalette = 6,
    kTypeFrame = 7,
    kTypeInterval = 8,
    kTypeCue = 9,
    kTypeOther = 10,
    kTypeMovieOpened = 11,
    kTypeMovieDropped = 12,
    kTypeSoundDevice = 15,
    kTypeMovieInstance = 16,
};

// A subject object is used through two interfaces. The services interface is the pointer clients
// receive, and the identity interface is where the registry writes which movie or member the
// object stands for, or reads it from a caller's filter.
const SnvGuid kMovieServicesIid = SNV_IID_MOVIE_SERVICES;
const SnvGuid kMovieIdentityIid = SNV_GUID(0xAC402089, 0x0002, 0x2B9D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMemberClass = SNV_GUID(0xAC40213F, 0x0002, 0x5646, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMemberServicesIid = SNV_GUID(0xAC401AB5, 0x0000, 0xCD03, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMemberIdentityIid = SNV_GUID(0xAC40216A, 0x0002, 0x6071, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);

bool Same(const SnvGuid &a, const SnvGuid &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The key an entry is delivered by.
struct Key {
    // A zero movie, which is what a registration without a filter leaves, accepts the change of
    // any member.
    ZemMemberRef member; // type 2
    uintptr_t movie;     // type 7: -1 every movie
    uint32_t interval;   // type 8, with the time of the last delivery
    uint32_t last;
    int16_t channel; // type 9: n sprite channel, -n sound channel, 0 every channel
    SnvGuid guid;    // type 10
};

struct Entry {
    void *client; // referenced
    // Handed back unchanged as the last argument of the client's notify.
    uintptr_t refcon;
    Key key;
};

// A running walk: its position in the list, on the list's chain.
struct WalkCell {
    // Signed because it can pass through -1: when entry 0 is removed during its own call,
    // RemoveEntry takes 0 to -1 and the loop's increment brings it back to 0, where the next entry
    // now is.
    int32_t position;
    WalkCell *next;
};

struct ClientList {
    std::vector<Entry> entries;
    WalkCell *walks = nullptr;
};

struct QueueItem {
    uint32_t pair;   // cast in the low half, member in the high half
    // Kept as a number for comparison. A flush turns it back into a pointer after finding it among
    // the session's movies.
    uintptr_t movie; // the posting movie's score player; 0 cancelled
};

const SnvUnknownMethods *U(void *object) { return *static_cast<const SnvUnknownMethods *const *>(object); }
// The caller's pointer is cleared before the release call, because releasing can run the object's
// own code, and anything reached from there must already see null.
void Release(void *&object) {
    if (object == nullptr) return;
    void *held = object;
    object = nullptr;
    U(held)->release(held);
}

} // namespace

struct NotificationRegistry {
    ClientList lists[kNotificationLists];
    std::vector<QueueItem> memberQueue;
    // Works as a flag: PostNotification adds an item when it is empty, so it holds one at most,
    // and the item's contents are not read.
    std::vector<QueueItem> tickQueue;
    void *movieObject = nullptr; // scratch subjects and their identity interfaces
    void *movieIdentity = nullptr;
    void *memberObject = nullptr;
    void *memberIdentity = nullptr;
    // Bit type - 1 lets a type through, so type 7 is tested with 0x40. All bits start set.
    uint32_t typeMask = 0xFFFFFFFFu;
};

namespace {

NotificationRegistry *RegistryOf(EngineSession *session) {
    return session != nullptr && session->zemServices != nullptr ? session->zemServices->notificationRegistry : nullptr;
}

EngineSession *SessionOfEngineMovie(EngineMovie *movie) { return movie != nullptr ? movie->session : nullptr; }
ScorePlayer *PlayerOfEngineMovie(EngineMovie *movie) {
    return movie != nullptr && movie->record != nullptr ? movie->record->player : nullptr;
}

// Null when the session has no script session or no context yet. Callers must test for it before
// converting any script value.
ValueContext *SessionValues(EngineSession *session) {
    ScriptSession *script = session != nullptr ? SessionScript(session->session) : nullptr;
    return script != nullptr && script->holder.context != nullptr ? &script->holder.context->values : nullptr;
}

// An identity interface's slot 3 into out.
SnvResult ReadIdentity(void *filter, const SnvGuid &iid, void *out) {
    void *identity = nullptr;
    if (filter == nullptr || U(filter)->queryInterface(filter, &iid, &identity) != SNV_OK || identity == nullptr)
        return SNV_E_BAD_ARGUMENT;
    using Get = SnvResult (*)(void *, void *);
    // The layout has to follow the interface's slot order: the three common slots first, then get
    // as slot 3.
    struct IdentityTable {
        SNV_UNKNOWN_SLOTS;
        Get get;
    };
    SnvResult r = (*static_cast<const IdentityTable *const *>(identity))->get(identity, out);
    Release(identity);
    // Every failure becomes the one error, so a registration with a filter of the wrong kind
    // reports a bad argument, not the object's own result.
    return r == SNV_OK ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

// The key of a filter as registration and removal read it.
SnvResult KeyOfFilter(EngineSession *session, int32_t type, const SnvGuid *guid, void *filter, Key *key) {
    *key = Key{};
    switch (type) {
    // With no filter the key stays zero, which Dispatch takes as every member.
    case kTypeMemberChanged: return filter != nullptr ? ReadIdentity(filter, kMemberIdentityIid, &key->member) : SNV_OK;
    case kTypeFrame:
        // Set before the filter is read, since the zero left by Key{} would otherwise be compared
        // as a movie address and match no real movie.
        key->movie = static_cast<uintptr_t>(-1);
        return filter != nullptr ? ReadIdentity(filter, kMovieIdentityIid, &key->movie) : SNV_OK;
    case kTypeInterval:
        // The filter is a plain pointer to the number here, not an object. Its value is copied, so
        // the caller's variable need not outlive the call.
        if (filter != nullptr) key->interval = *static_cast<const uint32_t *>(filter);
        // Starting from the present makes the first delivery wait a full interval. An interval of
        // 0 needs no start time, because the test in Dispatch then passes at every post.
        if (key->interval != 0) key->last = KvlMilliseconds();
        return SNV_OK;
    case kTypeCue: {
        if (filter == nullptr) return SNV_OK;
        ValueContext *ctx = SessionValues(session);
        if (ctx == nullptr) return SNV_E_BAD_ARGUMENT;
        ScriptErrorGuard errors(ctx);
        const auto *value = static_cast<const ScriptValue *>(filter);
        uint16_t channel = 0;
        // The sprite reading is tried first and the sound reading after it fails. The sign keeps
        // the two apart in one number: sprite channel 2 is stored as 2 and sound channel 2 as -2,
        // the same form a cue notice carries.
        if (ServiceValueToSpriteChannel(ctx, value, &channel) == SNV_OK) key->channel = static_cast<int16_t>(channel);
        else if (ServiceValueToSoundChannel(ctx, value, &channel) == SNV_OK)
            key->channel = static_cast<int16_t>(-static_cast<int32_t>(channel));
        else return SNV_E_BAD_ARGUMENT;
        return SNV_OK;
    }
    case kTypeOther:
        if (guid != nullptr) key->guid = *guid;
        return SNV_OK;
    default: return SNV_OK;
    }
}

// Decides removal, so it asks for equal keys and gives the "every" values no special meaning:
// removing with a filter for one movie leaves an entry registered for all movies. The last
// delivery time of an interval is not compared, since a key made for removal carries a fresh one.
bool KeysMatch(int32_t type, const Key &a, const Key &b) {
    switch (type) {
    case kTypeMemberChanged:
        return a.member.movie == b.member.movie && a.member.cast == b.member.cast && a.member.member == b.member.member;
    case kTypeFrame: return a.movie == b.movie;
    case kTypeInterval: return a.interval == b.interval;
    case kTypeCue: return a.channel == b.channel;
    case kTypeOther: return Same(a.guid, b.guid);
    default: return true;
    }
}

// Removing entry index: the later entries move down, every running walk
// at or past it moves back one.
void RemoveEntry(ClientList &list, size_t index) {
    // The pointer is taken out before the erase destroys the entry. The release comes last, when
    // the list and the running walks already agree, because it may run client code.
    void *client = list.entries[index].client;
    list.entries.erase(list.entries.begin() + static_cast<std::ptrdiff_t>(index));
    // Example: a walk at position 3 loses entry 1. What it was calling is now at 2, so the
    // position becomes 2 and the next increment leads to the entry that was at 4 and is now at 3.
    // A removal after the position changes nothing for that walk.
    for (WalkCell *cell = list.walks; cell != nullptr; cell = cell->next)
        if (cell->position >= static_cast<int32_t>(index)) --cell->position;
    Release(client);
}

int32_t ListOfType(int32_t type) { return type >= 1 && type <= kNotificationTypes ? kTypes[type - 1].list : -1; }

// The subject of a delivery, made before the walk.
struct Subject {
    void *pointer = nullptr;
    SnvCueNotice cue{};
    ValueContext *cueValues = nullptr;
};

// The table declares get only to put set in the slot after it. A false answer leaves the delivery
// without a subject pointer, and the clients are still called with null.
bool IdentitySet(void *identity, const void *record) {
    if (identity == nullptr) return false;
    using Set = SnvResult (*)(void *, const void *);
    struct IdentityTable {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *, void *);
        Set set;
    };
    return (*static_cast<const IdentityTable *const *>(identity))->set(identity, record) == SNV_OK;
}

// Works in two stages: the subject is built from the type and data, then the list is walked and
// each entry's key is tested. The form of data depends on the type, for example a 32-bit cast and
// member pair for type 2 or a CuePointNotice for type 9, and it is read without a check.
void Dispatch(EngineMovie *movie, int32_t type, const SnvGuid *guid, const void *data) {
    EngineSession *session = SessionOfEngineMovie(movie);
    NotificationRegistry *registry = RegistryOf(session);
    const int32_t listIndex = ListOfType(type);
    if (registry == nullptr || listIndex < 0) return;
    ClientList &list = registry->lists[listIndex];
    if (list.entries.empty()) return;
    ScorePlayer *player = PlayerOfEngineMovie(movie);
    // Registration does not recognise these two identifiers and files them as type 10, keyed by
    // identifier. Posting under their own numbers would skip the identifier test and reach every
    // client of the shared list.
    if (type == kTypeSoundDevice || type == kTypeMovieInstance) type = kTypeOther;

    Subject subject;
    uint32_t pair = 0;
    ZemMemberRef changed{};
    uintptr_t subjectMovie = 0;
    switch (type) {
    case kTypeMemberChanged:
        pair = data != nullptr ? *static_cast<const uint32_t *>(data) : 0;
        // Both halves are widened with their sign to fit the 32-bit fields: pair 0x0005FFFF gives
        // cast 0xFFFFFFFF, that is -1, and member 5. The player's address serves as the movie.
        changed = ZemMemberRef{reinterpret_cast<uintptr_t>(player), reinterpret_cast<uintptr_t>(session), 0,
                               static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(pair & 0xFFFF))),
                               static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(pair >> 16)))};
        if (IdentitySet(registry->memberIdentity, &changed)) subject.pointer = registry->memberObject;
        break;
    case kTypeFrame:
        subjectMovie = reinterpret_cast<uintptr_t>(player);
        if (IdentitySet(registry->movieIdentity, &subjectMovie)) subject.pointer = registry->movieObject;
        break;
    case kTypeMovieOpened:
    case kTypeMovieDropped:
        subjectMovie = data != nullptr ? *static_cast<const uintptr_t *>(data) : 0;
        if (IdentitySet(registry->movieIdentity, &subjectMovie)) subject.pointer = registry->movieObject;
        break;
    case kTypeCue: {
        const auto *notice = static_cast<const CuePointNotice *>(data);
        if (notice == nullptr) return;
        subject.cueValues = SessionValues(session);
        if (subject.cueValues != nullptr) {
            ScriptErrorGuard errors(subject.cueValues);
            auto *value = reinterpret_cast<ScriptValue *>(&subject.cue.channel);
            // A negative channel means a sound channel: -2 becomes the value for sound channel 2.
            // The value is written straight into the notice's channel field, so that field must be
            // released after the walk.
            if (notice->channel >= 0) ServiceSpriteChannelToValue(subject.cueValues, notice->channel, value);
            else ServiceSoundChannelToValue(subject.cueValues, -notice->channel, value);
        }
        subject.cue.number = static_cast<uint32_t>(notice->number);
        // The first 32 bytes of the name, zero-padded; a longer name keeps no terminator.
        if (notice->name != nullptr)
            std::memcpy(subject.cue.name, notice->name, std::min(std::strlen(notice->name), sizeof subject.cue.name));
        subject.pointer = &subject.cue;
        break;
    }
    case kTypePalette: break; // a value per client, below
    case kTypeOther:
    case 13:
    case 14:
    case 17: subject.pointer = const_cast<void *>(data); break;
    default: break;
    }

    // The cell lives on this stack frame and is linked at the head of the chain, so nested walks
    // of the same list unlink in reverse order. Leaving the loop without reaching the unlinking
    // below would keep a dead cell on the chain for RemoveEntry to write to.
    WalkCell cell{0, list.walks};
    list.walks = &cell;
    bool haveNow = false;
    uint32_t now = 0, elapsed = 0;
    // The size is read again on every round. A client registered in this list during the walk is
    // appended, so this same walk still comes to it.
    for (; cell.position < static_cast<int32_t>(list.entries.size()); ++cell.position) {
        Entry &e = list.entries[static_cast<size_t>(cell.position)];
        if (e.client == nullptr) continue;
        void *deliver = subject.pointer;
        switch (type) {
        case kTypeMemberChanged:
            if (e.key.member.movie != 0 && (e.key.member.movie != changed.movie || e.key.member.cast != changed.cast ||
                                            e.key.member.member != changed.member))
                continue;
            break;
        case kTypeFrame:
            if (e.key.movie != static_cast<uintptr_t>(-1) && e.key.movie != reinterpret_cast<uintptr_t>(player))
                continue;
            break;
        case kTypeInterval:
            if (!haveNow) {
                // Read once, at the first entry, so that all clients of one walk are measured
                // against the same time.
                now = KvlMilliseconds();
                haveNow = true;
            }
            // The unsigned difference stays right when the clock wraps: with last at 0xFFFFFFFB
            // and now at 5 it is 10.
            if (now - e.key.last < e.key.interval) continue;
            elapsed = now - e.key.last;
            // Stored before the call, since the entry may have moved or gone once the client has
            // run. Time past the interval is not carried over: an interval of 100 answered after
            // 130 counts again from now.
            e.key.last = now;
            deliver = &elapsed;
            break;
        case kTypeCue:
            if (e.key.channel != 0 && static_cast<const CuePointNotice *>(data)->channel != e.key.channel) continue;
            break;
        case kTypeOther:
            // A type 10 post without an identifier therefore reaches nobody.
            if (guid == nullptr || !Same(e.key.guid, *guid)) continue;
            break;
        default: break;
        }
        // The client may change the list while it runs: keep what it needs.
        void *client = e.client;
        const uintptr_t refcon = e.refcon;
        U(client)->addRef(client);
        ScriptValue paletteValue = VoidValue();
        ValueContext *values = nullptr;
        // Each client gets a newly made value, released after its call. If the conversion fails,
        // deliver stays null and the client is still called.
        if (type == kTypePalette) {
            values = SessionValues(session);
            const uint32_t p = data != nullptr ? *static_cast<const uint32_t *>(data) : 0;
            if (values != nullptr &&
                ServiceMemberRefToValue(
                    values, ScriptMemberRef{static_cast<uint16_t>(p & 0xFFFF), static_cast<uint16_t>(p >> 16)},
                    &paletteValue) == SNV_OK)
                deliver = &paletteValue;
        }
        ContextFrame frame;
        // Calls the client makes back into the services look up the current context, so the movie
        // is pushed around each call. The frame is a local and must be popped before the round
        // ends.
        PushMovieContext(&frame, player);
        (*static_cast<const SnvNotificationClientMethods *const *>(client))->notify(client, guid, deliver, refcon);
        PopContext(&frame);
        if (values != nullptr) ReleaseAndClearValue(values, &paletteValue);
        U(client)->release(client);
    }
    list.walks = cell.next;
    if (type == kTypeCue && subject.cueValues != nullptr)
        ReleaseAndClearValue(subject.cueValues, reinterpret_cast<ScriptValue *>(&subject.cue.channel));
}

} // namespace

// ---- the registry ---------------------------------------------------------------------------

NotificationRegistry *SessionNotifications(EngineSession *session) { return RegistryOf(session); }

// Calling it again on a session that has a registry changes nothing and succeeds. The component
// services must be attached to the session first, as the registry hangs from them.
SnvResult NotificationRegistryNew(EngineSession *session) {
    if (session == nullptr || session->zemServices == nullptr) return SNV_E_BAD_ARGUMENT;
    if (session->zemServices->notificationRegistry != nullptr) return SNV_OK;
    auto *registry = new (std::nothrow) NotificationRegistry;
    if (registry == nullptr) return SNV_E_OUT_OF_MEMORY;
    session->zemServices->notificationRegistry = registry;
    // The scratch subjects; without them the member, frame and movie
    // notifications are still delivered, with a null subject.
    if (NewMovieObject(nullptr, &registry->movieIdentity) == SNV_OK)
        U(registry->movieIdentity)->queryInterface(registry->movieIdentity, &kMovieServicesIid, &registry->movieObject);
    if (ZemCreateInstance(AsZemGuid(&kMemberClass), AsZemGuid(&kMemberServicesIid), &registry->memberObject) == SNV_OK)
        U(registry->memberObject)
            ->queryInterface(registry->memberObject, &kMemberIdentityIid, &registry->memberIdentity);
    // A subject object answers to its identity interface when its
    // services are not offered.
    if (registry->movieObject == nullptr && registry->movieIdentity != nullptr) {
        registry->movieObject = registry->movieIdentity;
        // Both fields now hold the same object, and NotificationRegistryFree releases each of
        // them, so it needs a second reference.
        U(registry->movieObject)->addRef(registry->movieObject);
    }
    if (registry->memberIdentity == nullptr)
        ZemCreateInstance(AsZemGuid(&kMemberClass), AsZemGuid(&kMemberIdentityIid), &registry->memberIdentity);
    if (registry->memberObject == nullptr && registry->memberIdentity != nullptr) {
        registry->memberObject = registry->memberIdentity;
        U(registry->memberObject)->addRef(registry->memberObject);
    }
    return SNV_OK;
}

// Must run while the session still has its component services, because the registry is found
// through them.
void NotificationRegistryFree(EngineSession *session) {
    NotificationRegistry *registry = RegistryOf(session);
    if (registry == nullptr) return;
    // Detached before any client is released, so a client that calls back from its release finds
    // no registry and is refused.
    session->zemServices->notificationRegistry = nullptr;
    for (ClientList &list : registry->lists) {
        std::vector<Entry> entries;
        entries.swap(list.entries);
        for (Entry &e : entries) Release(e.client);
    }
    Release(registry->movieObject);
    Release(registry->movieIdentity);
    Release(registry->memberObject);
    Release(registry->memberIdentity);
    delete registry;
}

// Not the exact inverse of NotificationGuidOfType: type 15 has an identifier, but looking that
// identifier up gives 10.
int32_t NotificationTypeOfGuid(const SnvGuid *guid) {
    if (guid == nullptr) return kNotificationOtherType;
    for (int32_t type : kRecognised)
        if (Same(kTypes[type - 1].guid, *guid)) return type;
    return kNotificationOtherType;
}

const SnvGuid *NotificationGuidOfType(int32_t type) {
    if (type < 1 || type > kNotificationTypes || type == kNotificationOtherType) return nullptr;
    return &kTypes[type - 1].guid;
}

// Nothing looks for an earlier entry, so a client that registers twice has two entries and is
// called twice. The list takes its own reference to the client. The filter is read during the call
// and not kept.
SnvResult RegisterNotification(EngineSession *session, const SnvGuid *guid, void *client, void *filter,
                               uintptr_t refcon) {
    NotificationRegistry *registry = RegistryOf(session);
    if (registry == nullptr) return SNV_E_REFUSED;
    if (client == nullptr || guid == nullptr) return SNV_E_BAD_ARGUMENT;
    const int32_t type = NotificationTypeOfGuid(guid);
    Entry e{client, refcon, {}};
    SnvResult r = KeyOfFilter(session, type, guid, filter, &e.key);
    if (r != SNV_OK) return r;
    ClientList &list = registry->lists[ListOfType(type)];
    try {
        list.entries.push_back(e);
    } catch (const std::bad_alloc &) {
        return SNV_E_REFUSED;
    }
    // Taken after the entry is in the list, so a failed append leaves no reference behind.
    U(client)->addRef(client);
    return SNV_OK;
}

// Removes every matching entry of the client, and succeeds when there is none. Without a filter
// all its entries in the type's list go, whatever their keys. With a filter the key is rebuilt by
// the same function registration used, so the two compare equal.
SnvResult UnregisterNotification(EngineSession *session, const SnvGuid *guid, void *client, void *filter) {
    NotificationRegistry *registry = RegistryOf(session);
    if (registry == nullptr) return SNV_E_REFUSED;
    int32_t first = 0, last = kNotificationLists - 1, type = 0;
    Key key{};
    bool keyed = false;
    if (guid != nullptr) {
        type = NotificationTypeOfGuid(guid);
        first = last = ListOfType(type);
        // Type 10 is compared by key even without a filter, since its list is shared by many
        // identifiers: dropping one must not drop the client's others.
        if (filter != nullptr || type == kTypeOther) {
            const bool filtered = type == kTypeMemberChanged || type == kTypeFrame || type == kTypeInterval ||
                                  type == kTypeCue || type == kTypeOther;
            if (filtered) {
                SnvResult r = KeyOfFilter(session, type, guid, filter, &key);
                if (r != SNV_OK) return r;
                keyed = true;
            }
        }
    }
    for (int32_t l = first; l <= last; ++l) {
        ClientList &list = registry->lists[l];
        for (size_t i = 0; i < list.entries.size();) {
            const Entry &e = list.entries[i];
            if (e.client == client && (!keyed || KeysMatch(type, e.key, key))) RemoveEntry(list, i);
            else ++i;
        }
    }
    return SNV_OK;
}

namespace {
const SnvGuid &KindOneGuid() { return kTypes[0].guid; }
} // namespace

// The one kind accepted is type 1 under another name. That type has no key, so the filter has no
// effect.
SnvResult RegisterNotificationKind(EngineSession *session, int32_t kind, void *client, void *filter) {
    if (RegistryOf(session) == nullptr) return SNV_E_REFUSED;
    if (kind != 1) return SNV_E_BAD_KIND;
    return RegisterNotification(session, &KindOneGuid(), client, filter, 0);
}

SnvResult UnregisterNotificationKind(EngineSession *session, int32_t kind, void *client) {
    if (RegistryOf(session) == nullptr) return SNV_E_REFUSED;
    if (kind != 1) return SNV_E_BAD_KIND;
    // Also removes entries the client made for the same identifier through RegisterNotification,
    // as the list does not tell them apart.
    return UnregisterNotification(session, &KindOneGuid(), client, nullptr);
}

void PostNotification(EngineMovie *movie, int32_t type, const SnvGuid *guid, const void *data) {
    NotificationRegistry *registry = RegistryOf(SessionOfEngineMovie(movie));
    if (registry == nullptr || type < 1 || type > kNotificationTypes) return;
    if (!(registry->typeMask & (1u << (type - 1)))) return;
    try {
        if (type == kTypeMemberChanged) {
            // A movie without a player gives 0, the cancelled mark, so the flush passes over such
            // an item.
            const QueueItem item{data != nullptr ? *static_cast<const uint32_t *>(data) : 0,
                                 reinterpret_cast<uintptr_t>(PlayerOfEngineMovie(movie))};
            // The same member changed many times between two flushes is told once. Cancelled items
            // do not block a new post, since their movie is 0.
            for (const QueueItem &q : registry->memberQueue)
                if (q.pair == item.pair && q.movie == item.movie) return;
            registry->memberQueue.push_back(item);
            return;
        }
        if (type == kTypeTick) {
            // Neither the movie nor the data is kept. The flush delivers the notice for the movie
            // it is called with, with null data.
            if (registry->tickQueue.empty()) registry->tickQueue.push_back(QueueItem{0, 0});
            return;
        }
    } catch (const std::bad_alloc &) {
        return; // a queue that cannot grow drops the notification
    }
    Dispatch(movie, type, guid, data);
}

namespace {
EngineMovie *EngineMovieOfPlayer(EngineSession *session, uintptr_t player) {
    if (session == nullptr || session->movies == nullptr) return nullptr;
    for (int32_t i = 0; i < KvlListCount(session->movies); ++i) {
        auto *m = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, i));
        if (m != nullptr && m->record != nullptr && reinterpret_cast<uintptr_t>(m->record->player) == player) return m;
    }
    return nullptr;
}
} // namespace

void FlushQueuedNotifications(EngineMovie *movie) {
    NotificationRegistry *registry = RegistryOf(SessionOfEngineMovie(movie));
    if (registry == nullptr) return;
    // Items posted while the queue is delivered wait for the next flush.
    std::vector<QueueItem> items;
    items.swap(registry->memberQueue);
    for (const QueueItem &item : items) {
        if (item.movie == 0) continue;
        // The change is told as the posting movie's. The queue holds only
        // its player's address, which is looked for among the session's
        // movies rather than followed: a movie replaced without being
        // closed leaves no engine movie that plays it, and its change goes.
        EngineMovie *owner = EngineMovieOfPlayer(SessionOfEngineMovie(movie), item.movie);
        if (owner == nullptr) continue;
        auto *player = reinterpret_cast<ScorePlayer *>(item.movie);
        ContextFrame frame;
        // A change of another movie runs inside that movie's context, while one of the flushing
        // movie needs no extra frame.
        const bool push = owner != movie;
        if (push) PushMovieContext(&frame, player);
        Dispatch(owner, kTypeMemberChanged, &kTypes[kTypeMemberChanged - 1].guid, &item.pair);
        if (push) PopContext(&frame);
        // A client may have ended the services during the call, which deletes the registry. The
        // pointer must not be used again then, and the remaining items are dropped.
        if (RegistryOf(SessionOfEngineMovie(movie)) != registry) return; // the session's services ended
    }
    std::vector<QueueItem> ticks;
    // Taken after the member changes are delivered, so a type 3 notice posted by one of those
    // clients still goes out in this flush. One posted during the loop below waits for the next.
    ticks.swap(registry->tickQueue);
    for (size_t i = 0; i < ticks.size(); ++i) Dispatch(movie, kTypeTick, &kTypes[kTypeTick - 1].guid, nullptr);
}

void CancelNotifications(EngineSession *session, void *scorePlayer) {
    NotificationRegistry *registry = RegistryOf(session);
    if (registry == nullptr || scorePlayer == nullptr) return;
    // Items are marked, not erased, and leave the queue at the next flush. Items a running flush
    // has already taken out are not reached here; those depend on its lookup of the player.
    for (QueueItem &q : registry->memberQueue)
        if (q.movie == reinterpret_cast<uintptr_t>(scorePlayer)) q.movie = 0;
}

// Counts by list, so types 10, 15 and 16 give the same number, with all identifiers of that list
// together.
int32_t NotificationClientCount(EngineSession *session, int32_t type) {
    NotificationRegistry *registry = RegistryOf(session);
    const int32_t list = ListOfType(type);
    return registry != nullptr && list >= 0 ? static_cast<int32_t>(registry->lists[list].entries.size()) : 0;
}

int32_t NotificationQueuedChanges(EngineSession *session) {
    NotificationRegistry *registry = RegistryOf(session);
    if (registry == nullptr) return 0;
    int32_t n = 0;
    for (const QueueItem &q : registry->memberQueue)
        if (q.movie != 0) ++n;
    return n;
}

// ---- the player object's notification services --------------------------------------------

namespace {

// Returns the current movie and fills in the session separately. If no session is found it stays
// null, and registering or unregistering is then refused.
EngineMovie *CurrentEngineMovie(EngineSession **session) {
    MovieRecord *record = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, session, nullptr, &record);
    return record != nullptr ? record->movie : nullptr;
}

SnvResult ServicesRegister(void *, void *client, const SnvGuid *guid, void *filter, uintptr_t refcon) {
    EngineSession *session = nullptr;
    CurrentEngineMovie(&session);
    return RegisterNotification(session, guid, client, filter, refcon);
}
SnvResult ServicesUnregister(void *, void *client, const SnvGuid *guid, void *filter) {
    EngineSession *session = nullptr;
    CurrentEngineMovie(&session);
    return UnregisterNotification(session, guid, client, filter);
}
SnvResult ServicesSend(void *, const SnvGuid *guid, void *data) {
    EngineSession *session = nullptr;
    EngineMovie *movie = CurrentEngineMovie(&session);
    if (movie == nullptr || guid == nullptr) return SNV_OK;
    // Goes through the same queues as the engine's own posts, so a member change sent here waits
    // for the flush. The result is success whether or not a client heard it.
    PostNotification(movie, NotificationTypeOfGuid(guid), guid, data);
    return SNV_OK;
}

} // namespace

// The three service functions ignore the object they are called on and use the current context, so
// one table can serve any session.
const SnvNotificationServicesMethods kNotificationServicesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, ServicesRegister, ServicesUnregister, ServicesSend};
