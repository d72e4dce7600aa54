/*
 * Lets a script record into the movie's score: commands open a recording, change frames while it
 * runs, and commit or cancel it. Each call finds the movie, player and score buffer afresh from
 * the context, so the recording state lives in the buffer and not here. The frame operations do
 * nothing until a recording has begun, and they finish by reading the buffer's current frame back
 * into the player so that the stage follows. The frame-channel properties can be read at any time
 * but set only during a recording.
 */
#include "parlo/player/score_recording_commands.h"

#include <cstring>

#include "cast/cast_table.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/movie_stage_calls.h"
#include "parlo/player/player_args.h"
#include "parlo/player/sprite_props.h"
#include "parlo/values/symbols.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "score/score_recording.h"
#include "score/sprite_api_calls.h"

#include "snvapi.h"

namespace {

// An updateFrame past the end of a long score stops somewhere: the same
// limit as a script's `go` past the last frame.
constexpr int32_t kFlushLimit = 8000;
constexpr int32_t kStageUpdateAfterRecord = 0x1800;

struct RecordingScope {
    PlayerScope scope;
    ScoreFrameBuffer *fb;
};

// On true, movie, player and fb are all non-null and the player is ready. scope.record is not
// tested here, so a caller that dereferences it has to check it.
bool ScopeOf(ExecContext *context, RecordingScope *out) {
    out->scope = PlayerScopeOf(context);
    out->fb = nullptr;
    if (out->scope.movie == nullptr || out->scope.player == nullptr || !PlayerReady(out->scope.player)) return false;
    out->fb = GetMovieScoreBuffer(out->scope.movie, out->scope.player);
    return out->fb != nullptr;
}

// The gate for operations that need a running recording. The order matters, because fb may be null
// when ScopeOf fails.
bool Open(ExecContext *context, RecordingScope *out) { return ScopeOf(context, out) && IsScoreRecording(out->fb); }

// The player shows the frame its buffer now holds.
void ShowRecordedFrame(const RecordingScope &r) {
    // The movie's scope object lives to the end of the function, so it covers both the frame read
    // and the stage update.
    MovieContextScope movieScope(r.scope.movie);
    ReadFrameIntoPlayer(r.scope.player, 0);
    if (GetStageUpdatesEnabled(r.scope.movie)) UpdatePlayerStage(r.scope.player, kStageUpdateAfterRecord);
}

// The frame is recorded and the playhead moves on to the next one.
void RecordAndStep(const RecordingScope &r) {
    // The frame is recorded before the step, since afterwards the playhead stands on another frame
    // and this one's changes would be missed.
    ScoreUpdateRecordedFrame(r.fb);
    StepScoreFrame(r.fb, true);
    ScoreFlushRecordedChannels(r.fb);
    CountRecordedFrame(r.fb);
}

int32_t EndRecordingOf(const RecordingScope &r) {
    // Every span the recording split is written on to its end; then the
    // frame the playhead stands on is recorded as it is now (with what the
    // script changed since its last updateFrame), and the recorded frames
    // replace those they were recorded over.
    for (int32_t guard = 0; guard < kFlushLimit && ScoreHasRecordedChanges(r.fb); ++guard) RecordAndStep(r);
    // A playhead that updateFrame moved past the last frame adds no empty
    // frame by standing there.
    if (HasMarkedChannels(r.fb) || r.fb->currentFrame <= GetScoreFrameCount(r.fb)) {
        // With 10 frames, a playhead on 11 and no marked channels, 11 <= 10 fails and nothing is
        // added. On frame 10, or on 11 with a marked channel, the frame is recorded and counted.
        ScoreUpdateRecordedFrame(r.fb);
        CountRecordedFrame(r.fb);
    }
    // The result is only kept for the return value: the cleanup below, the reread and the modified
    // mark follow even when the commit fails.
    const int32_t ok = CommitRecording(r.fb, false, false, true, -1);
    ScoreReleasePuppets(r.fb);
    {
        MovieContextScope movieScope(r.scope.movie);
        // The running behaviours end before the frame is read again, and the read comes after the
        // commit so that the player takes up the score as it now stands.
        EndPlayerBehaviours(r.scope.player, 0);
        ReadFrameIntoPlayer(r.scope.player, 0);
    }
    if (r.scope.record != nullptr) r.scope.record->modified = 1;
    return ok;
}

// ---- the commands ---------------------------------------------------------------------------

ValueContext *V(ExecContext *c) { return &c->values; }

// Like the other command wrappers, this drops the 0 or 1 of the call it makes and returns no
// value, so the script does not learn from it whether the call succeeded.
void CmdBeginRecording(ExecContext *c) {
    BeginScoreRecording(c);
    ReturnFromBuiltin(V(c), nullptr);
}
void CmdEndRecording(ExecContext *c) {
    EndScoreRecording(c);
    ReturnFromBuiltin(V(c), nullptr);
}
void CmdUpdateFrame(ExecContext *c) {
    UpdateRecordedFrame(c);
    ReturnFromBuiltin(V(c), nullptr);
}
void CmdDuplicateFrame(ExecContext *c) {
    DuplicateRecordedFrame(c);
    ReturnFromBuiltin(V(c), nullptr);
}
void CmdInsertFrame(ExecContext *c) {
    InsertRecordedFrame(c);
    ReturnFromBuiltin(V(c), nullptr);
}
void CmdDeleteFrame(ExecContext *c) {
    DeleteRecordedFrame(c);
    ReturnFromBuiltin(V(c), nullptr);
}
void CmdClearFrame(ExecContext *c) {
    ClearRecordedFrame(c);
    ReturnFromBuiltin(V(c), nullptr);
}

#define FN(f) reinterpret_cast<void *>(&(f))
const BuiltinSpec kRecordingCommands[] = {
    {"beginRecording", FN(CmdBeginRecording), 0, "-"}, {"endRecording", FN(CmdEndRecording), 0, "-"},
    {"updateFrame", FN(CmdUpdateFrame), 0, "-"},       {"duplicateFrame", FN(CmdDuplicateFrame), 0, "-"},
    {"insertFrame", FN(CmdInsertFrame), 0, "-"},       {"deleteFrame", FN(CmdDeleteFrame), 0, "-"},
    {"clearFrame", FN(CmdClearFrame), 0, "-"},
};
#undef FN

// ---- the frame's channels -------------------------------------------------------------------

// Frame-channel property numbers of the engine's frame access.
enum : int32_t {
    kChannelTransition = 2,
    kChannelPalette = 3,
    kChannelTempo = 4,
    kChannelSound1 = 6,
    kChannelSound2 = 7,
    kChannelScriptSpan = 8,
    kChannelScript = 9,
};

struct FrameChannelRow {
    const char *name;
    // The two differ only for frameScript: it is read through 8, which gives a span that
    // FrameScriptMember resolves to a member, and written through 9, which takes a member
    // reference.
    int32_t get, set;
    bool member; // the channel holds a member reference
};
const FrameChannelRow kFrameChannels[] = {
    {"frameTempo", kChannelTempo, kChannelTempo, false},
    {"framePalette", kChannelPalette, kChannelPalette, true},
    {"frameScript", kChannelScriptSpan, kChannelScript, true},
    {"frameTransition", kChannelTransition, kChannelTransition, true},
    {"frameSound1", kChannelSound1, kChannelSound1, true},
    {"frameSound2", kChannelSound2, kChannelSound2, true},
};

// Answers with the member of the span's first behaviour, index 0. No span, no behaviour or an
// empty reference all give 0. The behaviour's reference is packed directly, without the conversion
// through the movie record that the other member channels need.
int32_t FrameScriptMember(const RecordingScope &r, uint32_t span) {
    if (span == 0) return 0;
    SnvSpanBehaviour b{};
    if (!ScoreSpanBehaviour(r.fb, static_cast<int32_t>(span), 0, &b)) return 0;
    return b.ref == 0 ? 0 : PackMovieMemberRef(b.ref);
}

} // namespace

// ---- the engine core's calls ----------------------------------------------------------------

int32_t StageRecordingInProgress(StageContext *stage) {
    // A null stage, or one whose holder has no context, counts as not recording.
    ExecContext *context = stage != nullptr ? stage->holder.context : nullptr;
    return context != nullptr ? IsScriptRecordingScore(context) : 0;
}

void EndStageRecording(StageContext *stage) {
    if (ExecContext *context = stage != nullptr ? stage->holder.context : nullptr) EndScoreRecording(context);
}

int32_t IsScriptRecordingScore(ExecContext *context) {
    RecordingScope r;
    return Open(context, &r) ? 1 : 0;
}

int32_t BeginScoreRecording(ExecContext *context) {
    RecordingScope r;
    if (!ScopeOf(context, &r)) return 0;
    // Beginning twice is not an error: the recording already running goes on untouched and the
    // answer is 1.
    if (IsScoreRecording(r.fb)) return 1;
    if (!ScoreBeginRecording(r.fb)) {
        // A start that failed is cancelled at once, so that the buffer is not left partly in
        // recording.
        CancelRecording(r.fb);
        return 0;
    }
    return 1;
}

int32_t UpdateRecordedFrame(ExecContext *context) {
    RecordingScope r;
    if (!Open(context, &r)) return 0;
    RecordAndStep(r);
    // RecordAndStep has already moved the playhead, so what appears is the next frame and not the
    // one just recorded.
    ShowRecordedFrame(r);
    return 1;
}

int32_t InsertRecordedFrame(ExecContext *context) {
    RecordingScope r;
    if (!Open(context, &r)) return 0;
    const int32_t ok = InsertFrameWhileRecording(r.fb);
    // The frame is shown whether or not the insert succeeded; ok carries the outcome to the
    // caller.
    ShowRecordedFrame(r);
    return ok;
}

// A duplicate is the frame recorded once more after itself.
int32_t DuplicateRecordedFrame(ExecContext *context) { return InsertRecordedFrame(context); }

int32_t DeleteRecordedFrame(ExecContext *context) {
    RecordingScope r;
    if (!Open(context, &r)) return 0;
    // These are the steps of RecordAndStep without the recording at the start: the playhead moves
    // on and the channels are flushed before the deletion, and the count follows it.
    StepScoreFrame(r.fb, true);
    ScoreFlushRecordedChannels(r.fb);
    const int32_t ok = ScoreDeleteFrame(r.fb);
    CountRecordedFrame(r.fb);
    ShowRecordedFrame(r);
    return ok;
}

int32_t ClearRecordedFrame(ExecContext *context) {
    RecordingScope r;
    if (!Open(context, &r)) return 0;
    const int32_t ok = ClearFrameWhileRecording(r.fb);
    ShowRecordedFrame(r);
    return ok;
}

int32_t EndScoreRecording(ExecContext *context) {
    RecordingScope r;
    if (!Open(context, &r)) return 0;
    return EndRecordingOf(r);
}

void CancelScoreRecording(ExecContext *context) {
    RecordingScope r;
    if (!Open(context, &r)) return;
    // Unlike ending, this commits nothing and does not mark the movie modified. The read
    // afterwards replaces what the player showed during the recording with the buffer's frame.
    CancelRecording(r.fb);
    MovieContextScope movieScope(r.scope.movie);
    ReadFrameIntoPlayer(r.scope.player, 0);
}

// Returns 0 only for a name that is not in the table, leaving it to other handlers. A known name
// returns 1 even when the set raised an error.
int32_t FrameChannelProperty(ExecContext *context, int32_t isSet, SymbolId property, ScriptValue *value) {
    const FrameChannelRow *row = nullptr;
    for (const FrameChannelRow &candidate : kFrameChannels)
        if (property == LookUpName(candidate.name, std::strlen(candidate.name))) row = &candidate;
    if (row == nullptr) return 0;
    ValueContext *v = &context->values;
    RecordingScope r;
    // A failed scope is not an error for a read, which then answers 0; a set is refused below.
    const bool scoped = ScopeOf(context, &r);
    if (!isSet) {
        uint32_t words[2] = {}; // the frame access answers in two words
        int32_t answer = 0;
        if (scoped && GetFrameChannelProp(r.scope.movie, r.scope.player, row->get, words)) {
            // A member channel holds a reference in the movie's stored form, so it is converted to
            // a movie reference and then packed into the integer scripts use. Zero skips the
            // conversion and stays 0, meaning no member.
            if (row->get == kChannelScriptSpan) answer = FrameScriptMember(r, words[0]);
            else if (row->member)
                answer = words[0] == 0 ? 0 : PackMovieMemberRef(MemberRefToMovieRef(r.scope.record, words[0]));
            else answer = static_cast<int32_t>(words[0]);
        }
        ReleaseValue(v, *value);
        *value = IntegerValue(answer);
        return 1;
    }
    if (!scoped || !IsScoreRecording(r.fb)) {
        RaiseErrorWithValue(v, kErrCannotSet, kValueSymbol, static_cast<uint32_t>(property));
        return 1;
    }
    int32_t n = 0;
    // A value that does not convert to an integer leaves the channel as it was.
    if (!ValueToIntegerChecked(v, value, &n)) return 1;
    // A member number goes back through the reverse conversion, with 0 stored as it is to empty
    // the channel. Other channels keep the low 16 bits: 65537 is stored as 1 and -1 as 65535.
    uint32_t stored = static_cast<uint32_t>(n);
    if (row->member) stored = n == 0 ? 0 : MovieRefToMemberRef(r.scope.record, UnpackMovieMemberRef(n));
    else stored &= 0xFFFF;
    SetFrameChannelProp(r.scope.movie, r.scope.player, row->set, stored);
    return 1;
}

int32_t RegisterScoreRecordingCommands(ScriptEngineState *state) {
    return RegisterBuiltins(state, kRecordingCommands,
                            static_cast<int32_t>(sizeof kRecordingCommands / sizeof kRecordingCommands[0]));
}
