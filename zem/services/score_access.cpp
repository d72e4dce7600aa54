/*
 * Lets a score be edited frame by frame on a frame buffer of its own. Opening an edit unpacks a
 * media handle, or starts a new score, into that buffer; packing turns the buffer's score back
 * into a media handle. Properties are read and set on the edit's current frame by fetching a raw
 * settings or sprite record, changing bytes in a local copy and writing the whole record back.
 * Getters need only an open edit, while setters and frame operations need a recording begun first.
 * Ending the recording, which a jump to another frame or a close also does, steps the recorded
 * changes out into the score.
 */
#include "zem/services/score_access.h"

#include <cstring>
#include <initializer_list>

#include "cast/film_loop_member.h"
#include "chunkfile/movie_record.h"
#include "core/base/engine.h"
#include "parlo/engine/script_session.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/player_args.h"
#include "parlo/values/color_date.h"
#include "parlo/values/geometry.h"
#include "parlo/values/value_services.h"
#include "score/film_loop_data.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "score/score_recording.h"
#include "zem/services/player_services.h"
#include "zem/services/value_interfaces.h"

#include "platform/memory.h"
#include "snvapi.h"

namespace {

// ---- symbols ----------------------------------------------------------------------------

SymbolId Sym(const char *name) { return SymbolIdOfText(name, std::strlen(name)); }

// The names this unit answers for, interned once.
/* clang-format off */
#define SCORE_ACCESS_SYMBOLS(X)                                                                                    \
    X(score) X(composite) X(zemHandle) X(tempo) X(waitSeconds) X(waitClick) X(waitSound) X(waitDigitalVideo)         \
    X(palette) X(paletteRef) X(transition) X(script) X(paletteTransitionType) X(paletteOverTime) X(paletteSpeed)   \
    X(paletteFrames) X(normal) X(fadeToBlack) X(fadeToWhite) X(member) X(scoreColor) X(scriptNum) X(color)         \
    X(bgColor) X(foreColor) X(backColor) X(loc) X(size) X(ink) X(blend) X(trails) X(stretch) X(moveableSprite)     \
    X(editableText) X(tweened) X(defaultStageRect) X(rect)
/* clang-format on */

struct Symbols {
// One list produces both the fields and their initialisers, so the two stay in the same order. A
// field's name is also the text that gets interned, so renaming one changes the property that is
// answered.
#define FIELD(name) SymbolId name;
    SCORE_ACCESS_SYMBOLS(FIELD)
#undef FIELD
};

// The symbols are interned on the first call, not at program start.
const Symbols &S() {
    static const Symbols symbols = {
#define INIT(name) Sym(#name),
        SCORE_ACCESS_SYMBOLS(INIT)
#undef INIT
    };
    return symbols;
}

// ---- the records of the score editing exports -------------------------------------------

template <typename T> T Get(const uint8_t *record, int32_t at) {
    // The records are plain byte arrays, so values are copied out and no alignment is assumed. The
    // offset says nothing of the width: the type given must match the one the field was stored
    // with.
    T v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}
template <typename T> void Put(uint8_t *record, int32_t at, T v) { std::memcpy(record + at, &v, sizeof v); }

// The frame-settings record (80 bytes).
enum : int32_t {
    // One code byte holds the tempo or the wait of a frame, so setting one replaces the other.
    // Besides the named codes, 1 to 127 wait for digital video, and 255 and 254 are the two waits
    // for sound.
    kSetTempoCode = 0,
    kSetTempoValue = 2,
    // References are 32 bits with the cast library in the low half and the member in the high
    // half: 0x00050002 is member 5 of cast library 2.
    kSetPaletteRef = 12,
    kSetPaletteSpeed = 16,
    kSetPaletteFlags = 17,
    kSetPaletteFirst = 18,
    kSetPaletteLast = 19,
    kSetPaletteFrames = 20,
    kSetPaletteCycles = 22,
    kSetPaletteByte24 = 24,
    kSetPaletteHold = 25,
    kSetPaletteByte26 = 26,
    kSetTransitionRef = 32,
    kSetSound1Ref = 44,
    kSetSound1Colour = 48,
    kSetSound2Ref = 56,
    kSetSound2Colour = 60,
    kSetScriptRef = 68,
    // When this is not 0, a script change is recorded through RecordChannelChange instead of by
    // marking the slot.
    kSetScriptSpan = 76,
    kSettingsBytes = 80,
};
// Tempo codes.
enum : uint8_t { kCodeNone = 0, kCodeTempo = 246, kCodeWaitSeconds = 247, kCodeWaitClick = 248 };
// Palette flags.
enum : uint8_t { kPaletteOverTime = 0x04, kPaletteFadeBlack = 0x60, kPaletteFadeWhite = 0x40, kPaletteFadeBit = 0x20 };

// The sprite record (104 bytes).
enum : int32_t {
    // 0 here is part of the test for an empty channel; setting a member stores 16.
    kRecType = 0,
    kRecMember = 4,
    kRecSpan = 8,
    kRecInk = 13,
    kRecTrails = 16,
    kRecStretch = 20,
    // Stored upside down: 0 is a blend of 100 percent and 255 is 0 percent.
    kRecBlend = 24,
    // Each colour takes four bytes, 25 to 28 and 29 to 32: the index or red, then green and blue,
    // then 0 for a palette index or 1 for RGB.
    kRecFore = 25,
    kRecBack = 29,
    kRecLocH = 36,
    kRecLocV = 40,
    kRecWidth = 44,
    kRecHeight = 48,
    kRecMoveable = 52,
    kRecEditable = 56,
    kRecTweened = 64,
    kRecBlendFlag = 68,
    kRecScoreColor = 72,
    kSpriteBytes = 104,
};
constexpr uint32_t kMemberSpriteType = 16;
constexpr int32_t kBlendInk = 32;
constexpr int32_t kMaxPaletteSpeed = 31;

// Recording slots.
enum : int32_t {
    kEditSlotScript = 0,
    kEditSlotTempo = 1,
    kEditSlotTransition = 2,
    // Sound 2 comes before sound 1, so a sound slot cannot be worked out by adding to the channel
    // number.
    kEditSlotSound2 = 3,
    kEditSlotSound1 = 4,
    kEditSlotPalette = 5,
    // Sprite channels count from 1, so channel c is slot c + 5: channel 1 is slot 6.
    kEditSlotFirstSprite = 6
};

// ---- conversions --------------------------------------------------------------------------

// The script context the conversions work in: the edit's session's.
ValueContext *ContextOf(ScoreEdit *edit) {
    // Each step may be missing: no edit, no session, or a session without a script context. The
    // Annex services' context is then used, and as that can be null too, callers check the result.
    EngineSession *es = edit != nullptr ? edit->session : nullptr;
    ScriptSession *script = es != nullptr ? SessionScript(es->session) : nullptr;
    if (script != nullptr && script->holder.context != nullptr) return &script->holder.context->values;
    return AnnexServiceContext();
}

// The symbol is wrapped as a value so that the error report can name the property.
SnvResult FailSymbol(ValueContext *ctx, SnvResult code, SymbolId symbol) {
    const ScriptValue v = SymbolValue(symbol);
    return ServiceFail(ctx, code, &v);
}

SnvResult MemberValue(ValueContext *ctx, uint32_t ref, ScriptValue *out) {
    return ServiceMemberRefToValue(
        ctx, ScriptMemberRef{static_cast<uint16_t>(ref & 0xFFFF), static_cast<uint16_t>(ref >> 16)}, out);
}

SnvResult MakeInt(ValueContext *ctx, int32_t n, ScriptValue *out) { return ServiceMakeInteger(ctx, n, out); }

// A colour record {index or red, green, blue, kind} as a colour object.
SnvResult MakeColor(ValueContext *ctx, const uint8_t record[4], ScriptValue *out) {
    // Any kind byte other than 0 counts as RGB and is turned into the value services' own kind
    // code; ValueToColor makes the opposite change.
    const uint8_t word[4] = {record[0], record[1], record[2], record[3] != 0 ? kColorKindRgb : kColorKindPalette};
    KvlHandle h = NewColorValue(ctx, word);
    if (h == nullptr) return SNV_E_OUT_OF_MEMORY;
    *out = ObjectValue(h);
    return SNV_OK;
}
SnvResult ValueToColor(ValueContext *ctx, const ScriptValue *value, uint8_t record[4]) {
    // The type is checked first because the handle's data is then read as a colour block.
    if (!IsColorValue(value)) return ServiceFail(ctx, SNV_E_COLOR_EXPECTED, value);
    const auto *block = static_cast<const ColorBlock *>(KvlHandleData(ValueHandle(*value)));
    record[0] = block->word[0];
    // Only an RGB colour fills these bytes. A palette colour clears them, so the record holds
    // nothing but the index.
    record[1] = block->word[3] == kColorKindRgb ? block->word[1] : 0;
    record[2] = block->word[3] == kColorKindRgb ? block->word[2] : 0;
    record[3] = block->word[3] == kColorKindRgb ? 1 : 0;
    return SNV_OK;
}

// The palette index of a colour record; an RGB one is first matched to the
// nearest entry of the colour cube.
int32_t ColorIndex(const uint8_t record[4]) {
    if (record[3] == 0) return record[0];
    // The cube is built on the first RGB colour and kept for later calls.
    static PaletteEntry16 cube[256];
    static bool made = false;
    if (!made) {
        ColorCubePaletteNew(cube);
        made = true;
    }
    int32_t best = 0;
    int64_t bestDistance = INT64_MAX;
    for (int32_t i = 0; i < 256; ++i) {
        // The cube's levels are 16-bit values of level x 256, so the shift brings 0xFF00 down to
        // 255, the scale of the record's bytes.
        const int64_t dr = (cube[i].red >> 8) - record[0], dg = (cube[i].green >> 8) - record[1],
                      db = (cube[i].blue >> 8) - record[2];
        const int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the lowest index when several entries are equally near.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

bool RecordingOn(const ScoreEdit *edit) { return edit->recording != 0; }

} // namespace

// ---- the edit record ------------------------------------------------------------------------

ScoreEdit *NewScoreEdit(EngineSession *session) {
    // Cleared memory means no frame buffer and no recording, so the new edit counts as closed
    // until a score is opened in it. The caller holds the first reference.
    auto *edit = static_cast<ScoreEdit *>(KvlNewPtrClear(sizeof(ScoreEdit)));
    if (edit == nullptr) return nullptr;
    edit->refs = 1;
    edit->session = session;
    return edit;
}

void RetainScoreEdit(ScoreEdit *edit) {
    if (edit != nullptr) ++edit->refs;
}

void ReleaseScoreEdit(ScoreEdit *edit) {
    // The last release closes the edit before freeing it, since closing is what ends the recording
    // and lets go of the frame buffer.
    if (edit == nullptr || --edit->refs > 0) return;
    CloseScoreEdit(edit);
    KvlDisposePtr(edit);
}

SymbolId ScoreMediaTypeSymbol(void) { return S().score; }
SymbolId CompositeMediaSymbol(void) { return S().composite; }
SymbolId ZemHandleFormatSymbol(void) { return S().zemHandle; }

void InitScoreMediaDescriptor(SnvMediaDescriptor *media) {
    // Only these four fields are set; whatever else the descriptor holds is left as it was.
    if (media == nullptr) return;
    media->type = S().score;
    media->format = S().zemHandle;
    media->data = nullptr;
    media->pass[2] = 0;
}

// The descriptor is worked on as a copy, so the caller's stays unchanged. One without data is
// treated as a request for a new score, whatever type and format it named.
SnvResult OpenScoreEdit(ScoreEdit *edit, MovieRecord *movie, const SnvMediaDescriptor *given) {
    if (edit == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvMediaDescriptor media{};
    if (given != nullptr) media = *given;
    if (media.data == nullptr) InitScoreMediaDescriptor(&media);
    if (media.format != S().zemHandle) return SNV_E_MEDIA_FORMAT;
    if (media.type != S().score && media.type != S().composite) return SNV_E_MEDIA_TYPE;
    // The checks above come first, so a refused descriptor leaves the score already open
    // untouched. A failure after this point leaves the edit closed.
    CloseScoreEdit(edit);
    edit->recording = 0;
    ScorePlayer *player = movie != nullptr ? movie->player : nullptr;
    ScoreData score = media.data != nullptr
                          ? UnpackFilmLoopData(static_cast<KvlHandle>(media.data), nullptr, edit->session, movie)
                          : NewScore();
    if (score == nullptr) return SNV_E_REFUSED;
    // The movie's player goes with the buffer only when media was given; a new empty score gets
    // none even if a movie was passed.
    ScoreFrameBuffer *fb = CreateScoreFrameBuffer(edit->session, 0, media.data != nullptr ? player : nullptr);
    if (fb == nullptr) {
        KvlDisposeHandle(score);
        return SNV_E_REFUSED;
    }
    if (!AttachScoreData(fb, score, kCurrentReleaseLevel, false)) {
        ReleaseScoreFrameBuffer(fb);
        return SNV_E_REFUSED;
    }
    OpenFrameChannels(fb, nullptr, nullptr);
    // The buffer is stored only once the score is attached, because a frame buffer here is what
    // makes CloseScoreEdit treat the edit as open.
    edit->frames = fb;
    // An edit of media starts where the movie is; one made without a movie
    // (or of an empty score) starts at its first frame.
    int32_t start = 1;
    if (media.data != nullptr && player != nullptr) {
        const int32_t shown = GetScoreCurrentFrame(PlayerScoreBuffer(player));
        if (shown > 0) start = shown;
    }
    ScoreGoToFrame(fb, start, 0);
    return SNV_OK;
}

// With no descriptor this takes the new-score path, so the edit starts at frame 1 whatever the
// movie is showing.
SnvResult OpenEmptyScoreEdit(ScoreEdit *edit, MovieRecord *movie) { return OpenScoreEdit(edit, movie, nullptr); }

// Closing an edit that is already closed, or null, succeeds and does nothing, so callers need not
// check first.
SnvResult CloseScoreEdit(ScoreEdit *edit) {
    if (edit == nullptr || edit->frames == nullptr) return SNV_OK;
    EndEditRecording(edit);
    // EndEditRecording leaves the flag on when it is refused, and only then is the recording
    // cancelled here. Both must happen while the buffer still exists.
    if (edit->recording) CancelRecording(edit->frames);
    edit->recording = 0;
    CloseFrameChannels(edit->frames, nullptr, nullptr);
    ReleaseScoreFrameBuffer(edit->frames);
    edit->frames = nullptr;
    return SNV_OK;
}

// The edit stays open and keeps its frames. The descriptor is reset before the other checks, so a
// failure after that leaves its data null.
SnvResult PackScoreEdit(void *owner, ScoreEdit *edit, MovieRecord *movie, SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    InitScoreMediaDescriptor(media);
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    ScoreData score = GetScoreDataList(edit->frames);
    // This member exists only for the call: it carries the session, the film loop type and the
    // rect to the packer.
    CastMember loop{};
    loop.session = edit->session;
    loop.type = kMemberTypeFilmLoop;
    NestedTypeData *d = NestedDataOf(&loop);
    d->channelCount = 1000;
    // The loop's rect: the owner's stage rect, else its rect, else empty.
    if (owner != nullptr) {
        // The owner is an interface object whose first word points to its method table.
        const auto *methods = *static_cast<const SnvMediaOwnerMethods *const *>(owner);
        ValueContext *ctx = ContextOf(edit);
        if (ctx == nullptr) return SNV_E_NO_MOVIE;
        for (SymbolId property : {S().defaultStageRect, S().rect}) {
            SnvValue v{};
            // An owner that cannot answer one property is asked for the next.
            if (methods->getProp == nullptr || methods->getProp(owner, property, &v) != SNV_OK) continue;
            RectRecord r{};
            ScriptValue *sv = reinterpret_cast<ScriptValue *>(&v);
            const SnvResult converted = ctx != nullptr ? ServiceValueToRect(ctx, sv, &r) : SNV_E_RECT_EXPECTED;
            // The value received is released here whether or not it converted.
            if (ctx != nullptr) ReleaseAndClearValue(ctx, sv);
            // A property that answers with something other than a rect ends the search: the second
            // one is not tried, and the rect is not filled in.
            if (converted != SNV_OK) break;
            d->rect[0] = r.left;
            d->rect[1] = r.top;
            d->rect[2] = r.right;
            d->rect[3] = r.bottom;
            break;
        }
    }
    d->storedWord = 14;
    KvlHandle packed = PackFilmLoopData(movie, score, &loop);
    if (packed == nullptr) return SNV_E_REFUSED;
    // The packed handle leaves through the descriptor; the edit keeps no hold on it.
    media->data = packed;
    return SNV_OK;
}

// ---- recording and frames ---------------------------------------------------------------------

SnvResult BeginEditRecording(ScoreEdit *edit) {
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    // Recordings do not nest: a second begin changes nothing, and one end is enough.
    if (edit->recording) return SNV_OK;
    // The flag is already on when the start is tried, so after a failed start CloseScoreEdit also
    // goes through its steps for ending and cancelling a recording.
    edit->recording = 1;
    if (!ScoreBeginRecording(edit->frames)) {
        // A recording that cannot start ends the edit.
        CloseScoreEdit(edit);
        return SNV_E_REFUSED;
    }
    return SNV_OK;
}

SnvResult EndEditRecording(ScoreEdit *edit) {
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    if (!edit->recording) return SNV_OK;
    // Changes recorded into the frame are stepped out; a frame of no
    // changes is written once. The loop is held to the score's channel
    // slots so that a recording that cannot settle still ends.
    if (ScoreHasRecordedChanges(edit->frames)) {
        // The test includes the limit itself, so there are at most kScoreChannelSlots + 1 updates.
        for (int32_t guard = 0; guard <= kScoreChannelSlots && ScoreHasRecordedChanges(edit->frames); ++guard)
            UpdateEditFrame(edit);
    } else {
        UpdateEditFrame(edit);
    }
    // On refusal the flag stays on, which is how CloseScoreEdit knows it still has to cancel.
    if (!ScoreReleasePuppets(edit->frames)) return SNV_E_REFUSED;
    // Cleared last, because UpdateEditFrame above refuses to work when no recording is on.
    edit->recording = 0;
    return SNV_OK;
}

SnvResult GoToEditFrame(ScoreEdit *edit, int32_t frame) {
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    const bool was = edit->recording != 0;
    // A recording does not carry over a jump. It is ended first, so that its changes go out from
    // the frame they were made in, and a new one is begun at the target.
    if (was) EndEditRecording(edit);
    GoToScoreFrame(edit->frames, frame, true);
    if (was) BeginEditRecording(edit);
    return SNV_OK;
}

// The frame is set to 0 before the edit is checked, so a closed edit gives 0 along with its error.
SnvResult EditCurrentFrame(ScoreEdit *edit, int32_t *frame) {
    if (frame == nullptr) return SNV_E_BAD_ARGUMENT;
    *frame = 0;
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    *frame = GetScoreCurrentFrame(edit->frames);
    return SNV_OK;
}

SnvResult EditFrameCount(ScoreEdit *edit, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    *count = 0;
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    *count = GetScoreFrameCount(edit->frames);
    return SNV_OK;
}

// This expands to two separate statements that return from the calling function, so it must stand
// on its own and not as the body of an if without braces. It tells a closed edit apart from one
// that is merely not recording.
#define REQUIRE_RECORDING(edit)                                                                                        \
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;                                                              \
    if (!RecordingOn(edit)) return SNV_E_NOT_RECORDING

SnvResult UpdateEditFrame(ScoreEdit *edit) {
    REQUIRE_RECORDING(edit);
    // The order matters: the frame is updated before the step moves on from it, and the flush and
    // the count follow the step.
    ScoreUpdateFrame(edit->frames);
    StepScoreFrame(edit->frames, true);
    ScoreFlushRecordedChannels(edit->frames);
    ScoreCountRecordedFrame(edit->frames);
    return SNV_OK;
}

// Unlike an update, an insert or a clear makes no step, flush or count here.
SnvResult InsertEditFrame(ScoreEdit *edit) {
    REQUIRE_RECORDING(edit);
    ScoreInsertFrame(edit->frames);
    return SNV_OK;
}

SnvResult ClearEditFrame(ScoreEdit *edit) {
    REQUIRE_RECORDING(edit);
    ScoreClearFrame(edit->frames);
    return SNV_OK;
}

SnvResult DeleteEditFrame(ScoreEdit *edit) {
    REQUIRE_RECORDING(edit);
    // Recorded changes are stepped and flushed before the deletion, and the count follows it.
    // ScoreUpdateFrame is not called.
    StepScoreFrame(edit->frames, true);
    ScoreFlushRecordedChannels(edit->frames);
    ScoreDeleteFrame(edit->frames);
    ScoreCountRecordedFrame(edit->frames);
    return SNV_OK;
}

// ---- frame channel properties ------------------------------------------------------------------

namespace {

// The palette reference r into the settings: a cast half not 0 gives speed
// 30 (a built-in palette, cast half negative, keeps no member), 0 speed 0.
void SetPaletteRef(uint8_t *s, uint32_t r) {
    const auto castHalf = static_cast<int16_t>(r & 0xFFFF);
    // A negative cast half fills the member half with ones: 0x0003FFFF becomes 0xFFFFFFFF, while
    // 0x00050002 is stored as it is. Both get speed 30.
    if (castHalf < 0) r |= 0xFFFF0000u;
    Put<uint32_t>(s, kSetPaletteRef, r);
    s[kSetPaletteSpeed] = castHalf != 0 ? 30 : 0;
    // Choosing a palette resets its other settings, so a transition type, an over-time setting, a
    // speed or a frame count has to be set after the palette to last.
    for (int32_t at :
         {kSetPaletteFlags, kSetPaletteFirst, kSetPaletteLast, kSetPaletteByte24, kSetPaletteHold, kSetPaletteByte26})
        s[at] = 0;
    Put<int16_t>(s, kSetPaletteFrames, 1);
    Put<uint16_t>(s, kSetPaletteCycles, 1);
}

// The record is that of the frame the edit is on at this moment. On false the buffer may hold
// nothing useful and must not be read.
bool ReadSettings(ScoreEdit *edit, uint8_t *s) {
    return ScoreGetFrameSettings(edit->frames, GetScoreCurrentFrame(edit->frames), s) != 0;
}
// The record goes back whole, so it has to come from ReadSettings on the same frame, or unrelated
// settings would be overwritten.
bool WriteSettings(ScoreEdit *edit, const uint8_t *s) {
    return ScoreSetFrameSettings(edit->frames, GetScoreCurrentFrame(edit->frames), s, 0) != 0;
}

} // namespace

SnvResult GetScoreFrameProp(ScoreEdit *edit, SymbolId p, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = VoidValue();
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    ValueContext *ctx = ContextOf(edit);
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    uint8_t s[kSettingsBytes];
    if (!ReadSettings(edit, s)) return SNV_E_REFUSED;
    const Symbols &y = S();
    const uint8_t code = s[kSetTempoCode];
    const int16_t v = Get<int16_t>(s, kSetTempoValue);
    // The speed doubles as the sign that the frame has a palette: at 0 or below, both palette
    // properties answer as if no reference were stored.
    const auto speed = static_cast<int8_t>(s[kSetPaletteSpeed]);
    const uint8_t flags = s[kSetPaletteFlags];
    const uint32_t paletteRef = Get<uint32_t>(s, kSetPaletteRef);
    // The single code byte can match only one of these properties, so setting a wait makes the
    // tempo read 0.
    if (p == y.tempo) return MakeInt(ctx, code == kCodeTempo ? v : 0, value);
    if (p == y.waitSeconds) return MakeInt(ctx, code == kCodeWaitSeconds ? v : 0, value);
    if (p == y.waitClick) return MakeInt(ctx, code == kCodeWaitClick ? 1 : 0, value);
    // These are the bytes of -1 and -2, as SetScoreFrameProp stores them: 255 answers 1 and 254
    // answers 2.
    if (p == y.waitSound) return MakeInt(ctx, code == 255 ? 1 : code == 254 ? 2 : 0, value);
    if (p == y.waitDigitalVideo) return MakeInt(ctx, static_cast<int8_t>(code) >= 1 ? code : 0, value);
    if (p == y.palette) {
        const ScriptMemberRef pair{static_cast<uint16_t>(paletteRef & 0xFFFF), static_cast<uint16_t>(paletteRef >> 16)};
        return MakeInt(ctx, speed >= 1 ? MemberRefFromPair(pair) : 0, value);
    }
    if (p == y.paletteRef) return MemberValue(ctx, speed >= 1 ? paletteRef : 0, value);
    if (p == y.transition) return MemberValue(ctx, Get<uint32_t>(s, kSetTransitionRef), value);
    if (p == y.script) return MemberValue(ctx, Get<uint32_t>(s, kSetScriptRef), value);
    if (p == y.paletteTransitionType) {
        // Bit 0x40 says there is a fade and 0x20 picks black: 0x60 is a fade to black, 0x40 a fade
        // to white, and 0x20 alone still reads as normal.
        const SymbolId t = !(flags & 0x40) ? y.normal : (flags & 0x20) ? y.fadeToBlack : y.fadeToWhite;
        return ServiceMakeSymbol(ctx, t, value);
    }
    if (p == y.paletteOverTime) return MakeInt(ctx, flags & kPaletteOverTime ? 1 : 0, value);
    if (p == y.paletteSpeed) return MakeInt(ctx, speed, value);
    // The stored count shows only while the palette runs over time: setting 10 frames with that
    // flag off still reads 0.
    if (p == y.paletteFrames)
        return MakeInt(ctx, flags & kPaletteOverTime ? Get<int16_t>(s, kSetPaletteFrames) : 0, value);
    return FailSymbol(ctx, SNV_E_PROPERTY_NOT_HERE, p);
}

// The changes are made in a local copy of the settings, so a return before WriteSettings leaves
// the frame as it was.
SnvResult SetScoreFrameProp(ScoreEdit *edit, SymbolId p, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    REQUIRE_RECORDING(edit);
    ValueContext *ctx = ContextOf(edit);
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    uint8_t s[kSettingsBytes];
    if (!ReadSettings(edit, s)) return SNV_E_REFUSED;
    const Symbols &y = S();
    // The slot to mark once the write has succeeded. The transition type, over-time, speed and
    // frame count of the palette leave it at -1: they change the settings without marking a slot.
    int32_t mark = -1;
    int32_t n = 0;
    uint32_t ref = 0;
    SnvResult r = SNV_OK;
    const bool integerProp = p == y.tempo || p == y.waitSeconds || p == y.waitClick || p == y.waitSound ||
                             p == y.waitDigitalVideo || p == y.palette || p == y.paletteOverTime ||
                             p == y.paletteSpeed || p == y.paletteFrames;
    const bool memberProp = p == y.paletteRef || p == y.transition || p == y.script;
    // Integer and member values are converted before any byte changes; the transition type, a
    // symbol, is converted in its own branch.
    if (integerProp && (r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
    if (memberProp && (r = ServiceValueToMemberRef(ctx, value, &ref)) != SNV_OK) return r;
    if (p == y.tempo) {
        // The value is stored in 16 signed bits: what does not fit is refused.
        if (n < 0 || n > INT16_MAX) return SNV_E_BAD_ARGUMENT;
        s[kSetTempoCode] = kCodeTempo;
        Put<int16_t>(s, kSetTempoValue, static_cast<int16_t>(n));
        mark = kEditSlotTempo;
    } else if (p == y.waitSeconds) {
        if (n < 0 || n > INT16_MAX) return SNV_E_BAD_ARGUMENT;
        s[kSetTempoCode] = kCodeWaitSeconds;
        Put<int16_t>(s, kSetTempoValue, static_cast<int16_t>(n));
        mark = kEditSlotTempo;
    } else if (p == y.waitClick) {
        // Setting 0 clears the code whichever it was, so it removes a tempo or another wait as
        // well.
        s[kSetTempoCode] = n != 0 ? kCodeWaitClick : kCodeNone;
        mark = kEditSlotTempo;
    } else if (p == y.waitSound) {
        if (n < 0 || n > 2) return SNV_E_RANGE;
        // Negating into an unsigned byte gives 255 for 1 and 254 for 2, while 0 stays 0 and clears
        // the code.
        s[kSetTempoCode] = static_cast<uint8_t>(-n);
        Put<int16_t>(s, kSetTempoValue, -2);
        mark = kEditSlotTempo;
    } else if (p == y.waitDigitalVideo) {
        // Channels 0..1000 are asked for, but the code byte holds only
        // 1..127 as a positive signed byte: a channel that would wrap into
        // another code (a tempo or a wait for sound) is out of range too.
        if (n < 0 || n + 1 > INT8_MAX) return SNV_E_RANGE;
        // The code is one above the number given, so 0 is stored as 1 and stays apart from the
        // code for no tempo; 126 is the highest accepted and becomes 127.
        s[kSetTempoCode] = static_cast<uint8_t>(n + 1);
        Put<int16_t>(s, kSetTempoValue, -2);
        mark = kEditSlotTempo;
    } else if (p == y.palette) {
        // The integer form {cast library << 16 | member}, cast library 0 meaning 1.
        auto bits = static_cast<uint32_t>(n);
        uint16_t castLib = static_cast<uint16_t>(bits >> 16);
        if (castLib == 0) castLib = 1;
        // The halves change places: 0x00020005, member 5 of cast library 2, is stored as
        // 0x00050002, and a plain 5 as 0x00050001.
        SetPaletteRef(s, castLib | (bits & 0xFFFF) << 16);
        mark = kEditSlotPalette;
    } else if (p == y.paletteRef) {
        SetPaletteRef(s, ref);
        mark = kEditSlotPalette;
    } else if (p == y.transition) {
        Put<uint32_t>(s, kSetTransitionRef, ref);
        mark = kEditSlotTransition;
    } else if (p == y.script) {
        Put<uint32_t>(s, kSetScriptRef, ref);
        // With a script span present the settings are written here and the new reference is
        // recorded as a channel change, so this path returns early and skips the common ending.
        if (Get<uint32_t>(s, kSetScriptSpan) != 0) {
            if (!WriteSettings(edit, s)) return SNV_E_REFUSED;
            RecordChannelChange(edit->frames, kEditSlotScript, ref);
            return SNV_OK;
        }
        mark = kEditSlotScript;
    } else if (p == y.paletteTransitionType) {
        SymbolId t = 0;
        if ((r = ServiceValueToSymbol(ctx, value, &t)) != SNV_OK) return r;
        // The type replaces the whole flag byte, so choosing any of the three also turns over-time
        // off.
        if (t == y.normal) s[kSetPaletteFlags] = 0;
        else if (t == y.fadeToBlack) s[kSetPaletteFlags] = kPaletteFadeBlack;
        else if (t == y.fadeToWhite) s[kSetPaletteFlags] = kPaletteFadeWhite;
        else return ServiceFail(ctx, SNV_E_BAD_ARGUMENT, value);
    } else if (p == y.paletteOverTime) {
        // Only the 0x20 bit survives: after a fade to black (0x60), turning over-time on gives
        // 0x24, and the transition type then reads as normal.
        s[kSetPaletteFlags] =
            static_cast<uint8_t>((s[kSetPaletteFlags] & kPaletteFadeBit) | (n != 0 ? kPaletteOverTime : 0));
    } else if (p == y.paletteSpeed) {
        // The speed is kept in five bits: a faster one would be stored as another.
        if (n < 0 || n > kMaxPaletteSpeed) return SNV_E_RANGE;
        // Speed 0 is allowed, and it makes the frame read as having no palette although the
        // reference stays stored.
        s[kSetPaletteSpeed] = static_cast<uint8_t>(n);
        s[kSetPaletteHold] = 0;
    } else if (p == y.paletteFrames) {
        // A count outside 1 to 32767 is not refused: it is stored as 0 and turns over-time off. A
        // count in range keeps the over-time flag as it is.
        if (n >= 1 && n <= INT16_MAX) {
            Put<int16_t>(s, kSetPaletteFrames, static_cast<int16_t>(n));
            s[kSetPaletteFlags] &= 0x24;
        } else {
            Put<int16_t>(s, kSetPaletteFrames, 0);
            s[kSetPaletteFlags] &= 0x20;
        }
    } else {
        return FailSymbol(ctx, SNV_E_PROPERTY_NOT_HERE, p);
    }
    if (!WriteSettings(edit, s)) return SNV_E_REFUSED;
    // The slot is marked only after the write, so a refused write leaves no channel marked as
    // recorded.
    if (mark >= 0) MarkChannelRecorded(edit->frames, mark);
    return SNV_OK;
}

// ---- sound channel properties ----------------------------------------------------------------

SnvResult GetScoreSoundProp(ScoreEdit *edit, int32_t channel, SymbolId p, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = VoidValue();
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    // Past this check the code tells only channel 1 from the rest, which all use the second
    // sound's fields.
    if (channel < 1 || channel > kScoreEditSoundChannels) return SNV_E_RANGE;
    ValueContext *ctx = ContextOf(edit);
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    uint8_t s[kSettingsBytes];
    if (!ReadSettings(edit, s)) return SNV_E_REFUSED;
    if (p == S().member) return MemberValue(ctx, Get<uint32_t>(s, channel == 1 ? kSetSound1Ref : kSetSound2Ref), value);
    if (p == S().scoreColor)
        return MakeInt(ctx, static_cast<int8_t>(s[channel == 1 ? kSetSound1Colour : kSetSound2Colour]), value);
    return FailSymbol(ctx, SNV_E_PROPERTY_NOT_HERE, p);
}

SnvResult SetScoreSoundProp(ScoreEdit *edit, int32_t channel, SymbolId p, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    REQUIRE_RECORDING(edit);
    if (channel < 1 || channel > kScoreEditSoundChannels) return SNV_E_RANGE;
    ValueContext *ctx = ContextOf(edit);
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    uint8_t s[kSettingsBytes];
    // The whole settings record is fetched, as both sounds share it with the tempo, palette,
    // transition and script of the frame.
    if (!ReadSettings(edit, s)) return SNV_E_REFUSED;
    SnvResult r = SNV_OK;
    int32_t mark = -1;
    if (p == S().member) {
        uint32_t ref = 0;
        if ((r = ServiceValueToMemberRef(ctx, value, &ref)) != SNV_OK) return r;
        Put<uint32_t>(s, channel == 1 ? kSetSound1Ref : kSetSound2Ref, ref);
        // Only a new member marks the sound's slot; a new score colour is written without a mark.
        mark = channel == 1 ? kEditSlotSound1 : kEditSlotSound2;
    } else if (p == S().scoreColor) {
        int32_t n = 0;
        if ((r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
        // The range is checked before narrowing, as the field is a single byte: 256 would
        // otherwise be stored as 0.
        if (n < 0 || n > 255) return SNV_E_RANGE;
        s[channel == 1 ? kSetSound1Colour : kSetSound2Colour] = static_cast<uint8_t>(n);
    } else {
        return FailSymbol(ctx, SNV_E_PROPERTY_NOT_HERE, p);
    }
    if (!WriteSettings(edit, s)) return SNV_E_REFUSED;
    if (mark >= 0) MarkChannelRecorded(edit->frames, mark);
    return SNV_OK;
}

// ---- sprite channel properties -----------------------------------------------------------------

namespace {

// The buffer must hold 104 bytes, and its content counts only when this answers true.
bool ReadSprite(ScoreEdit *edit, int32_t channel, uint8_t *record) {
    return ScoreGetSpriteChannel(edit->frames, GetScoreCurrentFrame(edit->frames), channel, record) != 0;
}
// Writes all 104 bytes, so the record must be one read from the same channel and frame and then
// changed.
bool WriteSprite(ScoreEdit *edit, int32_t channel, const uint8_t *record) {
    return ScoreSetSpriteChannel(edit->frames, GetScoreCurrentFrame(edit->frames), channel, record, 0) != 0;
}

// The first behaviour of the sprite's span as a member reference; 1 when
// it has none, 0 when one cannot be read.
int32_t FirstBehaviour(ScoreEdit *edit, const uint8_t *record, uint32_t *ref) {
    *ref = 0;
    const auto span = static_cast<int32_t>(Get<uint32_t>(record, kRecSpan));
    // No span and a span without behaviours give the same answer: success with reference 0.
    if (span == 0 || ScoreSpanBehaviourCount(edit->frames, span) <= 0) return 1;
    SnvSpanBehaviour b{};
    if (!ScoreSpanBehaviour(edit->frames, span, 0, &b)) return 0;
    *ref = b.ref;
    return 1;
}

// The getter and the setter both find the flag properties here, so a further flag field needs only
// its symbol, its offset and a line in this chain. When the answer is false the offset is left
// unset.
bool IsFlagField(const Symbols &y, SymbolId p, int32_t *at) {
    if (p == y.trails) *at = kRecTrails;
    else if (p == y.stretch) *at = kRecStretch;
    else if (p == y.moveableSprite) *at = kRecMoveable;
    else if (p == y.editableText) *at = kRecEditable;
    else if (p == y.tweened) *at = kRecTweened;
    else return false;
    return true;
}

} // namespace

SnvResult GetScoreSpriteProp(ScoreEdit *edit, int32_t channel, SymbolId p, ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = VoidValue();
    if (!ScoreEditOpen(edit)) return SNV_E_NO_SCORE_EDIT;
    ValueContext *ctx = ContextOf(edit);
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    // The range is checked before the record is read, and the report names the property that was
    // asked for.
    if (channel < 1 || channel > kScoreEditSpriteChannels) return FailSymbol(ctx, SNV_E_RANGE, p);
    uint8_t rec[kSpriteBytes];
    if (!ReadSprite(edit, channel, rec)) return FailSymbol(ctx, SNV_E_REFUSED, p);
    const Symbols &y = S();
    int32_t at = 0;
    if (p == y.member) return MemberValue(ctx, Get<uint32_t>(rec, kRecMember), value);
    if (p == y.script || p == y.scriptNum) {
        uint32_t ref = 0;
        const int32_t ok = FirstBehaviour(edit, rec, &ref);
        // When the behaviour cannot be read, a value is still made from reference 0, and the error
        // is what the caller has to go by.
        const SnvResult made = MemberValue(ctx, ref, value);
        return ok ? made : SNV_E_BAD_ARGUMENT;
    }
    if (p == y.color) return MakeColor(ctx, rec + kRecFore, value);
    if (p == y.bgColor) return MakeColor(ctx, rec + kRecBack, value);
    // The older integer form cannot express RGB, so such a colour answers with its nearest index
    // in the cube.
    if (p == y.foreColor) return MakeInt(ctx, ColorIndex(rec + kRecFore), value);
    if (p == y.backColor) return MakeInt(ctx, ColorIndex(rec + kRecBack), value);
    if (p == y.loc) {
        // A point record takes the vertical part first, the reverse of the order in the sprite
        // record; the size below likewise passes height before width.
        const PointRecord pt{Get<int32_t>(rec, kRecLocV), Get<int32_t>(rec, kRecLocH)};
        return ServiceMakePoint(ctx, &pt, value);
    }
    if (p == y.size) {
        const PointRecord pt{Get<int32_t>(rec, kRecHeight), Get<int32_t>(rec, kRecWidth)};
        return ServiceMakePoint(ctx, &pt, value);
    }
    if (p == y.ink) return MakeInt(ctx, rec[kRecInk], value);
    // Undoes the stored scale: byte 0 gives 25700 / 255 = 100, byte 76 gives 18100 / 255 = 70, and
    // byte 255 gives 200 / 255 = 0.
    if (p == y.blend) return MakeInt(ctx, (257 - rec[kRecBlend]) * 100 / 255, value);
    if (IsFlagField(y, p, &at)) return MakeInt(ctx, rec[at], value);
    if (p == y.scoreColor) return MakeInt(ctx, rec[kRecScoreColor], value);
    return FailSymbol(ctx, SNV_E_PROPERTY_NOT_HERE, p);
}

// As with the frame settings, the work is done on a local copy, so a value that will not convert
// leaves the sprite as it was.
SnvResult SetScoreSpriteProp(ScoreEdit *edit, int32_t channel, SymbolId p, const ScriptValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    REQUIRE_RECORDING(edit);
    ValueContext *ctx = ContextOf(edit);
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    if (channel < 1 || channel > kScoreEditSpriteChannels) return FailSymbol(ctx, SNV_E_RANGE, p);
    uint8_t rec[kSpriteBytes];
    if (!ReadSprite(edit, channel, rec)) return FailSymbol(ctx, SNV_E_REFUSED, p);
    const Symbols &y = S();
    SnvResult r = SNV_OK;
    int32_t n = 0, at = 0;
    bool mark = false;
    if (p == y.member) {
        uint32_t ref = 0;
        if ((r = ServiceValueToMemberRef(ctx, value, &ref)) != SNV_OK) return r;
        // Empty means no sprite type and both colours still at palette index 0. A channel that
        // already has a sprite, or was given colours beforehand, keeps its colours when the member
        // changes.
        const bool empty = Get<uint32_t>(rec, kRecType) == 0 && rec[kRecFore] == 0 && rec[kRecFore + 3] == 0 &&
                           rec[kRecBack] == 0 && rec[kRecBack + 3] == 0;
        if (empty) {
            // A new sprite starts with palette index 255 in front; the back colour stays at index
            // 0.
            rec[kRecFore] = 255;
            rec[kRecFore + 1] = rec[kRecFore + 2] = rec[kRecFore + 3] = 0;
        }
        Put<uint32_t>(rec, kRecType, kMemberSpriteType);
        Put<uint32_t>(rec, kRecMember, ref);
        mark = true;
    } else if (p == y.script || p == y.scriptNum) {
        uint32_t ref = 0;
        if ((r = ServiceValueToMemberRef(ctx, value, &ref)) != SNV_OK) return r;
        // Behaviours belong to the span and not to the sprite record, so the reference is recorded
        // as a change on the channel's slot, and the record is written back below as it was read.
        RecordChannelChange(edit->frames, channel + kEditSlotFirstSprite - 1, ref);
    } else if (p == y.color || p == y.bgColor) {
        uint8_t c[4];
        if ((r = ValueToColor(ctx, value, c)) != SNV_OK) return r;
        // All four bytes are replaced, so the kind changes along with the colour, from palette to
        // RGB or back.
        std::memcpy(rec + (p == y.color ? kRecFore : kRecBack), c, 4);
    } else if (p == y.foreColor || p == y.backColor) {
        if ((r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
        uint8_t *c = rec + (p == y.foreColor ? kRecFore : kRecBack);
        c[0] = static_cast<uint8_t>(n);
        // Clearing the kind byte turns an RGB colour back into a palette index; otherwise the new
        // index would be read as red.
        c[1] = c[2] = c[3] = 0;
    } else if (p == y.loc || p == y.size) {
        PointRecord pt{};
        if ((r = ServiceValueToPoint(ctx, value, &pt)) != SNV_OK) return r;
        if (p == y.loc) {
            Put<int32_t>(rec, kRecLocH, pt.h);
            Put<int32_t>(rec, kRecLocV, pt.v);
        } else {
            Put<int32_t>(rec, kRecWidth, pt.h);
            Put<int32_t>(rec, kRecHeight, pt.v);
            // A size set by hand also turns stretch on; setting the location leaves that flag
            // alone.
            Put<uint32_t>(rec, kRecStretch, 1);
        }
    } else if (p == y.ink) {
        if ((r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
        rec[kRecInk] = static_cast<uint8_t>(n);
        // Ink 32 turns the blend flag on. Other inks leave it as it is, so moving away from 32
        // does not clear it.
        if (n == kBlendInk) Put<uint32_t>(rec, kRecBlendFlag, 1);
    } else if (p == y.blend) {
        if ((r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
        // A blend of 70 gives 30 * 255 / 100 = 76, 100 gives 0 and 0 gives 255. The subtraction is
        // done in 64 bits so that a very large negative number cannot overflow it.
        const auto level = static_cast<uint8_t>((100 - static_cast<int64_t>(n)) * 255 / 100);
        rec[kRecBlend] = level;
        // The flag follows the stored byte, so a blend of 100 turns it off even when the ink is
        // 32.
        Put<uint32_t>(rec, kRecBlendFlag, level != 0 ? 1 : 0);
    } else if (IsFlagField(y, p, &at)) {
        if ((r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
        Put<int32_t>(rec, at, n);
    } else if (p == y.scoreColor) {
        if ((r = ServiceValueToInteger(ctx, value, &n)) != SNV_OK) return r;
        rec[kRecScoreColor] = static_cast<uint8_t>(n);
    } else {
        return FailSymbol(ctx, SNV_E_PROPERTY_NOT_HERE, p);
    }
    if (!WriteSprite(edit, channel, rec)) return FailSymbol(ctx, SNV_E_REFUSED, p);
    // Only a new member marks the channel as recorded here, and only once the record has been
    // written.
    if (mark) MarkChannelRecorded(edit->frames, channel + kEditSlotFirstSprite - 1);
    return SNV_OK;
}
