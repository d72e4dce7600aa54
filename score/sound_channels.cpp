// The sound channels of movies over the support layer's channels.
#include "score/sound_channels.h"

#include <unordered_map>

#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "core/base/session_errors.h"

namespace {

// The session errors of sound data that cannot be played (string resources
// 65105 and 65104).
constexpr int32_t kErrSoundFormat = -431;
constexpr int32_t kErrLinkedSoundFormat = -432;

SoundObjectProc g_objectProc = nullptr;
// Only the pointer is kept, so an installed table has to outlive its use; InstallSoundMemberLookup
// passes a static one for that reason.
const SoundMemberLookup *g_lookup = nullptr;

// What this unit keeps beside the records: the players' score-sound state and
// each movie's remembered players. Entries go when their owner is disposed.
// Made once and never destroyed: shut-down run from a static destructor still finds it.
std::unordered_map<const ScorePlayer *, ScoreSoundState> &g_players =
    *new std::unordered_map<const ScorePlayer *, ScoreSoundState>;
struct MovieSounds {
    ScorePlayer *player[2];
};
// Keyed by the record's address, so an entry left behind after disposal could be taken for that of
// a new record at the same address.
std::unordered_map<const MovieRecord *, MovieSounds> &g_movies =
    *new std::unordered_map<const MovieRecord *, MovieSounds>;

constexpr int32_t kNoSuchChannel = -1;

MovieInstance *InstanceOf(MovieRecord *record) {
    return record != nullptr && record->movie != nullptr ? record->movie->instance : nullptr;
}

// The owner table hangs off the session's hooks, so movies of one session see each other's claims.
// Null when a link on the way is missing or the channel is out of range.
MovieInstance **OwnerSlot(MovieRecord *record, int32_t channel) {
    if (record == nullptr || record->movie == nullptr || record->movie->session == nullptr) return nullptr;
    PlayerHooks *hooks = record->movie->session->hooks;
    if (hooks == nullptr || channel < 0 || channel >= kKvlSoundChannelMax) return nullptr;
    return &hooks->soundOwners[channel];
}

// Null stands both for a channel without an owner and for one whose slot cannot be reached.
MovieInstance *OwnerOf(MovieRecord *record, int32_t channel) {
    MovieInstance **slot = OwnerSlot(record, channel);
    return slot != nullptr ? *slot : nullptr;
}

void SetOwner(MovieRecord *record, int32_t channel, MovieInstance *owner) {
    if (MovieInstance **slot = OwnerSlot(record, channel)) *slot = owner;
}

// A slot that cannot be reached counts as free. A record without an instance matches only channels
// without an owner.
bool OwnedByOrFree(MovieRecord *record, int32_t channel) {
    MovieInstance *owner = OwnerOf(record, channel);
    return owner == nullptr || owner == InstanceOf(record);
}

// Tries the channel's sound object; 1 with the answer when it took the call.
bool CallObject(MovieRecord *record, int32_t channel, const char *method, int32_t kind, int64_t argument,
                int32_t *answer) {
    if (g_objectProc == nullptr) return false;
    SoundObjectCall call{method, kind, argument};
    int32_t a = 0;
    // The return value tells whether the object took the call; the answer is separate and may be
    // 0. When the call is not taken, the caller's answer stays untouched.
    if (!g_objectProc(record, channel, &call, &a)) return false;
    if (answer != nullptr) *answer = a;
    return true;
}

bool LibraryChannel(int32_t channel) { return channel >= 0 && channel < kKvlSoundChannelMax; }

// The pattern of every operation: the object's method, else the fallback
// for channels 0-7, else 0.
template <typename Fallback>
int32_t Operate(MovieRecord *record, int32_t channel, const char *method, Fallback fallback) {
    int32_t answer = 0;
    // The object's answer is final even when it is 0: an object that says it is not busy keeps the
    // fallback from being asked. The object is tried before the range check, so channels outside
    // 0-7 can work through it alone.
    if (CallObject(record, channel, method, 0, 0, &answer)) return answer;
    return LibraryChannel(channel) ? fallback() : 0;
}

// A member without attribute flags counts as looping.
int32_t PropLoop(const SoundMemberView &m) {
    return m.attributeFlags != nullptr && (*m.attributeFlags & kSoundAttrNoLoop) ? 0 : 1;
}

} // namespace

void SetSoundObjectProc(SoundObjectProc proc) { g_objectProc = proc; }
void SetSoundMemberLookup(const SoundMemberLookup *lookup) { g_lookup = lookup; }

void InstallSoundMemberLookup(void) {
    static const SoundMemberLookup kStore = {&FindSoundMember, &TouchSoundMember};
    SetSoundMemberLookup(&kStore);
}

ScoreSoundState *GetScoreSoundState(ScorePlayer *player) {
    if (player == nullptr) return nullptr;
    // The first request for a player creates a zeroed entry. Map elements do not move on
    // rehashing, so the pointer holds until ForgetPlayerSoundState erases the entry.
    return &g_players[player];
}

ScorePlayer *GetMovieScoreSoundPlayer(MovieRecord *record, int32_t channel) {
    auto it = g_movies.find(record);
    if (it == g_movies.end() || channel < 0 || channel > 1) return nullptr;
    return it->second.player[channel];
}

// Clears the player's own entry and also each movie slot that points at it; otherwise
// GetMovieScoreSoundPlayer could still hand out a disposed player.
void ForgetPlayerSoundState(ScorePlayer *player) {
    g_players.erase(player);
    for (auto &entry : g_movies)
        for (ScorePlayer *&p : entry.second.player)
            if (p == player) p = nullptr;
}

void ForgetMovieSoundState(MovieRecord *record) { g_movies.erase(record); }

// ---- channel operations ---------------------------------------------------------------

int32_t ResumeSoundChannelPlay(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "Play", [&] {
        int32_t ok = KvlSoundResume(channel);
        // Ownership is taken only when the support layer resumed the channel. When a sound object
        // handles the call, the owner entry stays as it was.
        if (ok) SetOwner(record, channel, InstanceOf(record));
        return ok;
    });
}

int32_t SoundChannelPause(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "Pause", [&] { return KvlSoundPause(channel); });
}

int32_t SoundChannelIsPaused(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "IsPaused", [&] { return KvlSoundIsPaused(channel); });
}

// On the support layer this is the same as a pause; only the message sent to the sound object
// differs.
int32_t SoundChannelSuspend(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "Suspend", [&] { return KvlSoundPause(channel); });
}

int32_t SoundChannelResume(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "Resume", [&] {
        int32_t ok = KvlSoundResume(channel);
        if (ok) SetOwner(record, channel, InstanceOf(record));
        return ok;
    });
}

int32_t SoundChannelIsBusy(MovieRecord *record, int32_t channel) {
    // A sound that another movie owns reads as not busy here, so a movie never waits for it
    // through the support layer.
    return Operate(record, channel, "IsBusy",
                   [&] { return KvlSoundIsBusy(channel) && OwnerOf(record, channel) == InstanceOf(record) ? 1 : 0; });
}

int32_t SoundChannelBreakLoop(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "BreakLoop", [&] { return KvlSoundBreakLoop(channel); });
}

int32_t SoundChannelStop(MovieRecord *record, int32_t channel) {
    return Operate(record, channel, "Stop", [&] { return KvlSoundStop(channel); });
}

int32_t SoundChannelMostRecentCuePoint(MovieRecord *record, int32_t channel) {
    if (channel < 0) {
        // The complement undoes the encoding: -1 becomes 0, -3 becomes 2. If the object does not
        // take the call, the decoded channel goes on to the support layer below.
        channel = ~channel;
        int32_t answer = 0;
        if (CallObject(record, channel, "mostRecentCuePoint", 0, 0, &answer)) return answer;
    }
    return LibraryChannel(channel) ? KvlSoundMostRecentCuePoint(channel) + 1 : 0;
}

int32_t SoundChannelIsPastCuePoint(MovieRecord *record, int32_t channel, int32_t cuePoint, const char *) {
    if (channel < 0) {
        channel = ~channel;
        int32_t answer = 0;
        if (CallObject(record, channel, "IsPastCuePoint", 1, cuePoint, &answer)) return answer;
    }
    return LibraryChannel(channel) ? KvlSoundIsPastCuePoint(channel, cuePoint) : 0;
}

// ---- playing members ------------------------------------------------------------------

int32_t PlaySoundChannel(MovieRecord *record, ScorePlayer *player, const SoundMemberView &member, int32_t channel) {
    // Tested before the sound object is asked, so a member without a path fails even where an
    // object exists. The error is left for ReportSoundPlayError.
    if (member.linkedPath == nullptr) {
        KvlSoundSetError(kKvlSoundNoFile);
        return 0;
    }
    if (CallObject(record, channel, "Play", 2, member.ref, nullptr)) return 1;
    if (!LibraryChannel(channel)) return 0;
    KvlSoundHeader h;
    KvlHandle cues = nullptr;
    int32_t err = KvlSoundFileReadInfo(member.linkedPath, &h, &cues);
    if (err != 0) {
        KvlSoundSetError(err);
        return 0;
    }
    // A linked sound played this way never loops.
    KvlSoundHeaderClearLoop(&h);
    int32_t ok = KvlSoundPlayFile(channel, h, member.linkedPath) && KvlSoundSetCueList(channel, cues);
    // Disposed before the result is tested, so the failing path releases the cues too.
    KvlDisposeHandle(cues);
    if (!ok) return 0;
    KvlSoundSetNoticeMovie(channel, record != nullptr ? record->movie : nullptr);
    // Going through ResumeSoundChannelPlay also makes this movie the channel's owner, without
    // which the fallback of SoundChannelIsBusy would answer 0 for it.
    if (!ResumeSoundChannelPlay(record, channel)) return 0;
    // The state arrays have two entries, for score channels 0 and 1 only.
    if (channel <= 1)
        if (ScoreSoundState *s = GetScoreSoundState(player)) s->loopWord[channel] = PropLoop(member);
    return 1;
}

int32_t PlaySoundMemberFromMedia(MovieRecord *record, ScorePlayer *player, const SoundMemberView &member,
                                 int32_t channel) {
    if (CallObject(record, channel, "Play", 2, member.ref, nullptr)) return 1;
    if (!LibraryChannel(channel)) return 0;
    if (member.media == nullptr) return 0; // the member could not be used
    SoundMedia &media = *member.media;
    // Media without samples counts as played: there is nothing to start, and the channel and the
    // loop state stay as they are.
    if (media.samples == nullptr) return 1;
    const KvlSoundHeader *stored = SoundMediaHeader(media);
    if (stored == nullptr) {
        // Loaded media always has a header; one without is damaged.
        KvlSoundSetError(kKvlSoundNotSound);
        return 0;
    }
    // A copy, so that the loop changes below leave the header stored with the media alone.
    KvlSoundHeader h = *stored;
    uint32_t flags = member.attributeFlags != nullptr ? *member.attributeFlags : 0;
    // Below configuration 1116, a header without a loop range means no looping. With 1115 and no
    // range the flag is set, the loop cleared and loopWord becomes 0; with 1116, no range and the
    // flag clear, the whole sound loops and loopWord becomes 1. The flag is written back to the
    // member because PropLoop reads it there afterwards.
    if (member.configVersion < 1116 && !KvlSoundHeaderHasLoopRange(h)) flags |= kSoundAttrNoLoop;
    if (member.attributeFlags != nullptr) *member.attributeFlags = flags;
    ScoreSoundState *state = channel <= 1 ? GetScoreSoundState(player) : nullptr;
    if (flags & kSoundAttrNoLoop) {
        KvlSoundHeaderClearLoop(&h);
    } else {
        // A loop range of the sound's own is kept; only a missing one is widened to the whole
        // sound.
        if (!KvlSoundHeaderHasLoopRange(h)) KvlSoundHeaderLoopAll(&h);
        if (state != nullptr) state->memoryLoop[channel] = 1;
    }
    if (!KvlSoundPlay(channel, h, static_cast<const uint8_t *>(KvlHandleData(media.samples)),
                      KvlGetHandleSize(media.samples)))
        return 0;
    if (!KvlSoundSetCueList(channel, media.cues)) return 0;
    KvlSoundSetNoticeMovie(channel, record != nullptr ? record->movie : nullptr);
    if (!ResumeSoundChannelPlay(record, channel)) return 0;
    if (state != nullptr) state->loopWord[channel] = PropLoop(member);
    return 1;
}

int32_t ReportSoundPlayError(MovieRecord *record, const SoundMemberView &member) {
    int32_t err = KvlSoundError();
    if (err == 0) return 1;
    // Only these two errors become a session error naming the member. Others, such as
    // kKvlSoundNoFile after a missing path, just answer 0.
    if (err == kKvlSoundUnsupported || err == kKvlSoundNotSound) {
        EngineSession *session = record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
        SetSessionError(session, member.linked ? kErrLinkedSoundFormat : kErrSoundFormat,
                        {member.name != nullptr ? member.name : ""});
    }
    return 0;
}

int32_t PlaySoundMemberInChannel(MovieRecord *record, ScorePlayer *player, uint32_t ref, int32_t channel,
                                 SoundMemberView *view) {
    *view = SoundMemberView{};
    if (g_lookup == nullptr || !g_lookup->find(record, player, ref, view)) return 0;
    // The play result is dropped on purpose of the contract: 1 means the member was found, and
    // whether it plays has to be read from the support layer's error.
    if (view->linked) PlaySoundChannel(record, player, *view, channel);
    else PlaySoundMemberFromMedia(record, player, *view, channel);
    return 1;
}

// ---- score sound channels ------------------------------------------------------------------

int32_t UpdateFrameSoundChannel(MovieRecord *record, int32_t channel, ScorePlayer *player, uint32_t ref) {
    if (channel < 0 || channel > 1) return 0;
    ScoreSoundState *state = GetScoreSoundState(player);
    if (state == nullptr) return 0;
    // The signed high half selects the case: 0x00050001 is member 5 of cast library 1, while
    // 0xFFFE0000 gives -2, a pause.
    int16_t member = int16_t(ref >> 16);
    // On a system of one channel the frame gives channel 2's sound to
    // channel 1 and leaves -4 in its place: the one channel then plays
    // channel 2's sound. Any other reference of channel 2 gives it back.
    if (channel == 1) state->sharedOwnerMark = member == -4 ? -4 : 0;
    // A frame that repeats the reference leaves the sound running instead of starting it again.
    // The mark above is set first, so it follows the frame even then.
    if (ref == state->current[channel]) return 1;
    int32_t result = 1;
    switch (member) {
    // Cases -4, -3 and -2 return without storing the reference, so current still names the member
    // that was started. After 0x00050001 and then a pause, a frame with 0x00050001 again matches
    // current and does not restart the sound.
    case -4: return 1;
    case -3: return ResumeSoundChannelPlay(record, channel);
    case -2: return SoundChannelPause(record, channel);
    case -1: result = SoundChannelStop(record, channel); break;
    case 0:
        // A looping sound is released from its loop so that it can run to its end; one that does
        // not loop is stopped at once.
        result = state->loopWord[channel] ? SoundChannelBreakLoop(record, channel) : SoundChannelStop(record, channel);
        break;
    default: {
        SoundMemberView view;
        // Only an error raised by this play counts: clear what an earlier call left.
        KvlSoundClearError();
        // Leaving here still stores the reference with result 1, so a reference that names no
        // sound member is not looked up again on each following frame.
        if (member < 0 || !PlaySoundMemberInChannel(record, player, ref, channel, &view)) break; // plays nothing
        if (g_lookup->touch != nullptr) g_lookup->touch(record, ref);
        g_movies[record].player[channel] = player;
        // Returning before current is stored means that the next call with the same reference
        // tries the play again.
        if (!ReportSoundPlayError(record, view)) return 0;
        break;
    }
    }
    state->current[channel] = ref;
    return result;
}

int32_t ForgetScoreSound(MovieRecord *record, int32_t channel) {
    // Channels from 2 up have no score state; answering 1 lets StopPausedSoundChannels go on to
    // stop them.
    if (channel >= 2) return 1;
    if (channel < 0) return 0;
    auto it = g_movies.find(record);
    if (it == g_movies.end() || it->second.player[channel] == nullptr) return 0;
    ScorePlayer *player = it->second.player[channel];
    it->second.player[channel] = nullptr;
    auto p = g_players.find(player);
    if (p == g_players.end() || p->second.current[channel] == 0) return 0;
    // With current back at 0, a frame that names the same member starts it again rather than
    // taking it as unchanged.
    p->second.current[channel] = 0;
    return 1;
}

int32_t SoundChannelOffFlag(MovieRecord *record, int32_t channel) {
    if (record == nullptr || channel < 0 || channel > 1) return 0;
    return record->soundDisabled[channel];
}

void StopMovieSoundChannels(MovieRecord *record) {
    for (int32_t ch = 0; ch < kKvlSoundChannelMax; ++ch) {
        // Score channels stop only if a frame's reference was remembered for them; the others go
        // by ownership, and free ones are stopped as well.
        bool stop = ch <= 1 ? ForgetScoreSound(record, ch) != 0 : OwnedByOrFree(record, ch);
        if (!stop) continue;
        SoundChannelStop(record, ch);
        SetOwner(record, ch, nullptr);
    }
}

void SuspendMovieSoundChannels(MovieRecord *record) {
    for (int32_t ch = 0; ch < kKvlSoundChannelMax; ++ch)
        if (OwnedByOrFree(record, ch)) SoundChannelSuspend(record, ch);
}

void ResumeMovieSoundChannels(MovieRecord *record) {
    for (int32_t ch = 0; ch < kKvlSoundChannelMax; ++ch)
        if (OwnedByOrFree(record, ch)) SoundChannelResume(record, ch);
}

// The explicit test for a null instance matters: without it, a record that has none would match
// channels without an owner, null being equal to null.
void StopPausedSoundChannels(MovieRecord *record) {
    int32_t count = KvlSoundChannelCount();
    for (int32_t ch = 0; ch < count; ++ch) {
        // Another movie's paused sound is not this movie's to stop.
        if (OwnerOf(record, ch) != InstanceOf(record) || InstanceOf(record) == nullptr) continue;
        // The order counts, since ForgetScoreSound changes state: it may run only once the channel
        // is known to be paused, or a sound still playing would be forgotten.
        if (!SoundChannelIsPaused(record, ch) || !ForgetScoreSound(record, ch)) continue;
        SoundChannelStop(record, ch);
        SetOwner(record, ch, nullptr);
    }
}

// ---- the frame step's waits --------------------------------------------------------------

int32_t FrameSoundWaitChannel(int32_t tempoCode) {
    if (tempoCode == -1) return 0;
    if (tempoCode == -2) return KvlSoundChannelCount() == 1 ? 0 : 1;
    // To be tested for before further use: FrameSoundNextCuePoint would turn -1 into channel 0 and
    // answer for that one.
    return kNoSuchChannel;
}

int32_t FrameSoundNextCuePoint(MovieRecord *record, int32_t channel) {
    // The complement makes the sound object be asked first: channel 0 is passed as -1, channel 1
    // as -2.
    return SoundChannelMostRecentCuePoint(record, ~channel);
}

int32_t FrameSoundWaitGoesOn(MovieRecord *record, int32_t channel, int32_t value) {
    if (value == 65534) {
        // Broken before the busy question, as a sound that keeps looping would hold the frame for
        // good.
        SoundChannelBreakLoop(record, channel);
        return SoundChannelIsBusy(record, channel);
    }
    // A sound that has ended, or never started, ends the wait even if its cue point was not
    // reached.
    if (!SoundChannelIsBusy(record, channel)) return 0;
    return SoundChannelIsPastCuePoint(record, ~channel, value, nullptr) ? 0 : 1;
}
