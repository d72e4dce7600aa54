// The score editing exports: opening a handle on a player's score or on a
// copy of it, moving through its frames, reading and writing a frame's
// sprite records and settings in the host's record layouts, recording, and
// committing the result back to the player the copy came from.
#include <algorithm>
#include <cstring>

#include "chunkfile/movie_record.h"
#include "core/base/byte_order.h"
#include "core/base/context.h"
#include "core/base/handles.h"
#include "core/base/record_list.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "score/score_recording.h"

#include "snvapi.h"

namespace {

// The furthest frame an edit may reach: going there while recording steps
// and records every frame on the way.
constexpr int32_t kEditFrameLimit = 1000000;

// The shifts put the word together from its bytes, so a stored big-endian value reads the same
// whatever the machine's own byte order is.
inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline int16_t BeS16(const uint8_t *p) { return static_cast<int16_t>(Be16(p)); }
inline void PutBe16At(uint8_t *p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

// Going through memcpy lets the host's record start at any address, and the value is taken in the
// machine's own byte order, unlike the stored score fields.
template <typename T> T Get(const uint8_t *record, int32_t at) {
    T v;
    std::memcpy(&v, record + at, sizeof v);
    return v;
}
template <typename T> void Put(uint8_t *record, int32_t at, T v) { std::memcpy(record + at, &v, sizeof v); }

ScorePlayer *SourceOf(ScoreFrameBuffer *fb) { return static_cast<ScorePlayer *>(GetScoreEditSource(fb)); }

// Takes the edit buffer and marks the movie record of the player it was copied from. With no
// source, or a source without a record, there is nothing to mark and the call does nothing.
void SourceModified(ScoreFrameBuffer *fb) {
    ScorePlayer *source = SourceOf(fb);
    if (source != nullptr && source->record != nullptr) source->record->modified = 1;
}

int32_t ReleaseLevelOf(ScorePlayer *player) {
    return player != nullptr && player->record != nullptr ? player->record->releaseLevel : 0;
}

ScorePlayer *PlayerFor(EngineMovie *movie, ScorePlayer *player) {
    return player != nullptr ? player : ScorePlayerOfMovie(movie);
}

// The four calls that read or write records test this before they move to a frame, because they
// then work directly on the current buffer.
bool HasBuffer(ScoreFrameBuffer *fb) { return fb != nullptr && fb->current != nullptr && fb->score != nullptr; }

// A copy of a player's score, or a new empty one when it has none.
ScoreData CopyOfScore(ScoreData score) { return score != nullptr ? KvlDuplicateHandle(score) : NewScore(); }

// ---- the host's sprite record (104 bytes) ------------------------------------------------

enum : int32_t {
    // Byte offsets in the host's record. Each colour takes three bytes with its RGB flag right
    // behind: 25 to 27 and 28, then 29 to 31 and 32. Bytes that no name covers, such as 60 to 63,
    // reach the host as zero because SpriteToHost clears the record first.
    kApiType = 0,
    kApiCast = 4,
    kApiMember = 6,
    kApiSpan = 8,
    kApiLineSize = 12,
    kApiInk = 13,
    kApiTrails = 16,
    kApiStretch = 20,
    kApiBlend = 24,
    kApiFore = 25,
    kApiForeRgb = 28,
    kApiBack = 29,
    kApiBackRgb = 32,
    kApiLocH = 36,
    kApiLocV = 40,
    kApiWidth = 44,
    kApiHeight = 48,
    kApiMoveable = 52,
    kApiEditable = 56,
    kApiTweened = 64,
    kApiInkOption = 68,
    kApiScoreColor = 72,
    kApiRotation = 80,
    kApiSkew = 88,
    kApiFlipH = 96,
    kApiFlipV = 100,
    kApiSpriteRecordSize = 104,
};

void SpriteToHost(const uint8_t *s, uint8_t *r) {
    std::memset(r, 0, kApiSpriteRecordSize);
    Put<uint32_t>(r, kApiType, s[kSpriteType]);
    Put<uint16_t>(r, kApiCast, Be16(s + kSpriteCast));
    Put<uint16_t>(r, kApiMember, Be16(s + kSpriteMember));
    Put<uint32_t>(r, kApiSpan, ReadBigU32(s + kSpriteSpan));
    // The line size is stored one higher than the host sees it, in the low four bits. A stored 1
    // gives 0 and a stored 0 wraps to 255, which SpriteFromHost turns back into 0.
    r[kApiLineSize] = static_cast<uint8_t>((s[kSpriteLine] & 0x0F) - 1);
    // One stored byte holds three fields: the ink in bits 0 to 5, trails in bit 6 and stretch in
    // bit 7. A stored 0x48 is ink 8 with trails on.
    r[kApiInk] = s[kSpriteInk] & 0x3F;
    Put<uint32_t>(r, kApiTrails, (s[kSpriteInk] >> 6) & 1);
    Put<uint32_t>(r, kApiStretch, (s[kSpriteInk] >> 7) & 1);
    r[kApiBlend] = s[kSpriteBlend];
    // These two flags decide whether green and blue mean anything. Without the flag the colour is
    // its first byte alone, and the other two stay zero from the clearing above.
    const bool foreRgb = s[kSpriteFlags] & 0x10, backRgb = s[kSpriteFlags] & 0x20;
    r[kApiFore] = s[kSpriteForeColor];
    if (foreRgb) {
        r[kApiFore + 1] = s[kSpriteForeGreen];
        r[kApiFore + 2] = s[kSpriteForeBlue];
    }
    r[kApiForeRgb] = foreRgb ? 1 : 0;
    r[kApiBack] = s[kSpriteBackColor];
    if (backRgb) {
        r[kApiBack + 1] = s[kSpriteBackGreen];
        r[kApiBack + 2] = s[kSpriteBackBlue];
    }
    r[kApiBackRgb] = backRgb ? 1 : 0;
    // Positions and sizes are signed 16-bit words that widen with their sign, so a stored 0xFFF6
    // arrives as -10 and not as 65526.
    Put<int32_t>(r, kApiLocH, BeS16(s + kSpriteLocH));
    Put<int32_t>(r, kApiLocV, BeS16(s + kSpriteLocV));
    Put<int32_t>(r, kApiWidth, BeS16(s + kSpriteWidth));
    Put<int32_t>(r, kApiHeight, BeS16(s + kSpriteHeight));
    Put<uint32_t>(r, kApiMoveable, (s[kSpriteFlags] >> 7) & 1);
    Put<uint32_t>(r, kApiEditable, (s[kSpriteFlags] >> 6) & 1);
    Put<uint32_t>(r, kApiTweened, (s[kSpriteLine] >> 7) & 1);
    Put<uint32_t>(r, kApiInkOption, (s[kSpriteLine] >> 4) & 1);
    r[kApiScoreColor] = s[kSpriteFlags] & 0x0F;
    // Angles are stored as signed hundredths of a degree. The cast to a signed type has to come
    // before the division: 4500 gives 45.0, and a negative angle would otherwise turn into a huge
    // positive one.
    Put<double>(r, kApiRotation, static_cast<int32_t>(ReadBigU32(s + kSpriteRotation)) / 100.0);
    Put<double>(r, kApiSkew, static_cast<int32_t>(ReadBigU32(s + kSpriteSkew)) / 100.0);
    Put<uint32_t>(r, kApiFlipH, (s[kSpriteLine] >> 5) & 1);
    Put<uint32_t>(r, kApiFlipV, (s[kSpriteLine] >> 6) & 1);
}

// Degrees as stored: times 100, truncated, held inside the stored word.
int32_t StoredAngle(double degrees) {
    const double v = degrees * 100.0;
    // Only a NaN differs from itself. It has to be caught here because clamp would pass it
    // through, and converting it to an integer is undefined.
    if (!(v == v)) return 0; // not a number
    // The clamp comes before the cast because converting a double outside the integer's range is
    // undefined. 45.678 degrees becomes 4567.8 and is stored as 4567.
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The inverse of SpriteToHost. The stored record is not cleared first, so a byte that is not
// assigned here keeps what the frame already had.
void SpriteFromHost(const uint8_t *r, uint8_t *s) {
    s[kSpriteType] = static_cast<uint8_t>(Get<uint32_t>(r, kApiType));
    PutBe16At(s + kSpriteCast, Get<uint16_t>(r, kApiCast));
    PutBe16At(s + kSpriteMember, Get<uint16_t>(r, kApiMember));
    WriteBigU32(s + kSpriteSpan, Get<uint32_t>(r, kApiSpan));
    s[kSpriteInk] = static_cast<uint8_t>((r[kApiInk] & 0x3F) | (Get<uint32_t>(r, kApiTrails) ? 0x40 : 0) |
                                         (Get<uint32_t>(r, kApiStretch) ? 0x80 : 0));
    s[kSpriteBlend] = r[kApiBlend];
    const bool foreRgb = r[kApiForeRgb] != 0, backRgb = r[kApiBackRgb] != 0;
    s[kSpriteForeColor] = r[kApiFore];
    // Green and blue are written as zero when the colour is not RGB, so leftovers in the host's
    // record or from an earlier RGB colour do not stay in the frame.
    s[kSpriteForeGreen] = foreRgb ? r[kApiFore + 1] : 0;
    s[kSpriteForeBlue] = foreRgb ? r[kApiFore + 2] : 0;
    s[kSpriteBackColor] = r[kApiBack];
    s[kSpriteBackGreen] = backRgb ? r[kApiBack + 1] : 0;
    s[kSpriteBackBlue] = backRgb ? r[kApiBack + 2] : 0;
    // The low sixteen bits are stored, so values from -32768 to 32767 come back unchanged through
    // SpriteToHost.
    PutBe16At(s + kSpriteLocH, static_cast<uint16_t>(Get<int32_t>(r, kApiLocH)));
    PutBe16At(s + kSpriteLocV, static_cast<uint16_t>(Get<int32_t>(r, kApiLocV)));
    PutBe16At(s + kSpriteWidth, static_cast<uint16_t>(Get<int32_t>(r, kApiWidth)));
    PutBe16At(s + kSpriteHeight, static_cast<uint16_t>(Get<int32_t>(r, kApiHeight)));
    // The whole byte is rebuilt from five host fields, so each of them must be filled in by the
    // caller. Score colour 3 on an editable sprite with no RGB colours gives 0x43.
    s[kSpriteFlags] =
        static_cast<uint8_t>((r[kApiScoreColor] & 0x0F) | (foreRgb ? 0x10 : 0) | (backRgb ? 0x20 : 0) |
                             (Get<uint32_t>(r, kApiEditable) ? 0x40 : 0) | (Get<uint32_t>(r, kApiMoveable) ? 0x80 : 0));
    // Adding one undoes the subtraction in SpriteToHost, and the mask keeps the sum out of the
    // flag bits. Line size 1 with a horizontal flip gives 0x02 | 0x20, which is 0x22.
    s[kSpriteLine] =
        static_cast<uint8_t>(((r[kApiLineSize] + 1) & 0x0F) | (Get<uint32_t>(r, kApiInkOption) ? 0x10 : 0) |
                             (Get<uint32_t>(r, kApiFlipH) ? 0x20 : 0) | (Get<uint32_t>(r, kApiFlipV) ? 0x40 : 0) |
                             (Get<uint32_t>(r, kApiTweened) ? 0x80 : 0));
    WriteBigU32(s + kSpriteRotation, static_cast<uint32_t>(StoredAngle(Get<double>(r, kApiRotation))));
    WriteBigU32(s + kSpriteSkew, static_cast<uint32_t>(StoredAngle(Get<double>(r, kApiSkew))));
}

// ---- the host's frame-settings record (80 bytes) ---------------------------------------------

struct SettingsField {
    // The offset in the host's record, the offset in the frame buffer, and the width in bytes,
    // which selects the conversion.
    int32_t api, score, size;
};
// Both directions walk this one table, so a row added here is read and written alike. A size must
// be 1, 2 or 4, since the last branch of each loop treats whatever is left as four bytes.
constexpr SettingsField kSettings[] = {
    {0, kTempoCode, 1},          {2, kTempoValue, 2},
    {4, kTempoColour, 1},        {8, kTempoSpan, 4},
    {12, kPaletteCast, 2},       {14, kPaletteMember, 2},
    {16, kPaletteSpeed, 1},      {17, kPaletteFlags, 1},
    {18, kPaletteFirst, 1},      {19, kPaletteLast, 1},
    {20, kPaletteFrames, 2},     {22, kPaletteCycles, 2},
    {25, kPaletteHold, 1},       {27, 255, 1},
    {28, kPaletteSpan, 4},       {32, kTransitionLow, 2},
    {34, kTransitionHigh, 2},    {36, kTransitionColour, 1},
    {40, kTransitionSpan, 4},    {44, kSound1Cast, 2},
    {46, kSound1Member, 2},      {48, kSound1Colour, 1},
    {52, kSound1Span, 4},        {56, kSound2Cast, 2},
    {58, kSound2Member, 2},      {60, kSound2Colour, 1},
    {64, kSound2Span, 4},        {68, kFrameScriptCast, 2},
    {70, kFrameScriptMember, 2}, {72, kFrameScriptColour, 1},
    {76, kFrameScriptSpan, 4},
};
// The last row of the table starts at 76 and takes four bytes, so the record ends at 80. A row
// placed beyond that needs this size raised, because it is also what gets cleared.
constexpr int32_t kApiSettingsSize = 80;

void SettingsToHost(const uint8_t *b, uint8_t *r) {
    std::memset(r, 0, kApiSettingsSize);
    for (const SettingsField &f : kSettings) {
        // The palette speed shares its byte with other bits, so the host is given the low five
        // alone.
        if (f.size == 1) r[f.api] = f.score == kPaletteSpeed ? b[f.score] & 0x1F : b[f.score];
        else if (f.size == 2) Put<uint16_t>(r, f.api, Be16(b + f.score));
        else Put<uint32_t>(r, f.api, ReadBigU32(b + f.score));
    }
}

void SettingsFromHost(const uint8_t *r, uint8_t *b) {
    for (const SettingsField &f : kSettings) {
        // The upper three bits of the speed byte are kept from the frame, since SettingsToHost
        // does not show them to the host. A stored 0xA7 with a new speed of 3 becomes 0xA3.
        if (f.size == 1 && f.score == kPaletteSpeed)
            b[f.score] = static_cast<uint8_t>((b[f.score] & ~0x1F) | (r[f.api] & 0x1F));
        else if (f.size == 1) b[f.score] = r[f.api];
        else if (f.size == 2) PutBe16At(b + f.score, Get<uint16_t>(r, f.api));
        else WriteBigU32(b + f.score, Get<uint32_t>(r, f.api));
    }
}

} // namespace

// ---- handles ------------------------------------------------------------------------------

extern "C" ScoreFrameBuffer *GetMovieScoreBuffer(EngineMovie *movie, ScorePlayer *player) {
    MovieContextScope scope(movie);
    // No retain is taken here, unlike in ScoreOpenEditing, so the result must not be handed to
    // ScoreEndEditing, which releases one.
    return PlayerScoreBuffer(PlayerFor(movie, player));
}

// Edits the player's own buffer in place. The retain and the opened channels are both undone by
// ScoreEndEditing, so each successful call needs one matching end.
extern "C" ScoreFrameBuffer *ScoreOpenEditing(EngineMovie *movie, ScorePlayer *player) {
    MovieContextScope scope(movie);
    ScoreFrameBuffer *fb = PlayerScoreBuffer(PlayerFor(movie, player));
    if (fb == nullptr || fb->score == nullptr) return nullptr;
    RetainScoreFrameBuffer(fb);
    OpenFrameChannels(fb, nullptr, nullptr);
    return fb;
}

extern "C" ScoreFrameBuffer *OpenScoreEditingCopy(EngineMovie *movie, ScorePlayer *player) {
    MovieContextScope scope(movie);
    player = PlayerFor(movie, player);
    ScoreFrameBuffer *source = PlayerScoreBuffer(player);
    if (source == nullptr) return nullptr;
    // A player whose score is still empty gets a new one here, where ScoreOpenEditing would return
    // null.
    ScoreData copy = CopyOfScore(source->score);
    ScoreFrameBuffer *fb = copy != nullptr ? CreateScoreFrameBuffer(source->session, 0, nullptr) : nullptr;
    if (fb == nullptr) {
        HandleRelease(copy);
        return nullptr;
    }
    // After a failed attach only the buffer is released. The code treats the copy as handed over
    // to AttachScoreData whether or not the call succeeds, here and in the later calls.
    if (!AttachScoreData(fb, copy, ReleaseLevelOf(player), false)) {
        ReleaseScoreFrameBuffer(fb);
        return nullptr;
    }
    // This link is what lets commit, replace and reload find the player again through SourceOf.
    SetScoreEditSource(fb, player);
    OpenFrameChannels(fb, nullptr, nullptr);
    return fb;
}

// Finishes a running recording first, then gives the source player a copy of the result. If the
// recording cannot be committed, the player's score is left untouched.
extern "C" int32_t CommitScoreEditing(ScoreFrameBuffer *fb, int32_t trim) {
    if (fb == nullptr) return 0;
    int32_t ok = CommitRecording(fb, true, false, trim != 0, -1);
    ScorePlayer *player = SourceOf(fb);
    ScoreFrameBuffer *source = PlayerScoreBuffer(player);
    // A handle on the player's own buffer has nothing to copy back, because the edits were made
    // there already.
    if (ok && source != nullptr && source != fb) {
        // The player gets a second copy, so the handle keeps its own score and editing can go on
        // after the commit.
        ScoreData copy = CopyOfScore(fb->score);
        if (copy == nullptr) return 0;
        // The frame is noted before the score is exchanged, so the player can be put back where it
        // stood. Its own recording is cancelled because it belongs to the score being replaced.
        const int32_t frame = source->currentFrame;
        CancelRecording(source);
        ok = AttachScoreData(source, copy, ReleaseLevelOf(player), true);
        GoToScoreFrame(source, frame, false);
        SourceModified(fb);
    }
    return ok;
}

// Commits with trimming, closes the channels and drops the reference, in that order, because the
// first two still need the buffer. The commit's result is not passed on, so a caller that needs it
// calls CommitScoreEditing beforehand. The handle is set to null, which makes a second call do
// nothing.
extern "C" void ScoreEndEditing(ScoreFrameBuffer **handle) {
    if (handle == nullptr || *handle == nullptr) return;
    CommitScoreEditing(*handle, 1);
    CloseFrameChannels(*handle, nullptr, nullptr);
    ReleaseScoreFrameBuffer(*handle);
    *handle = nullptr;
}

extern "C" int32_t SetScoreEditingChannelCount(ScoreFrameBuffer *fb, int32_t channels) {
    if (fb == nullptr || fb->score == nullptr) return 0;
    int32_t ok = SetScoreChannelCount(fb, channels);
    SourceModified(fb);
    return ok;
}

extern "C" int32_t ReplaceEditingScore(ScoreFrameBuffer *fb, SnvHandle list) {
    // A running recording belongs to the score it began on.
    if (fb == nullptr || IsScoreRecording(fb)) return 0;
    // A null list is accepted and stands for an empty score; one that is given must validate
    // before it is copied.
    if (list != nullptr && RecordListValidate(list) == 0) return 0;
    ScorePlayer *player = SourceOf(fb);
    ScoreFrameBuffer *source = PlayerScoreBuffer(player);
    if (source == fb) source = nullptr;
    ScoreData mine = CopyOfScore(list);
    ScoreData theirs = source != nullptr ? CopyOfScore(list) : nullptr;
    // Both copies exist before either score is replaced, so running out of memory leaves the
    // handle and the player as they were. The caller's list is duplicated and stays the caller's
    // own.
    if (mine == nullptr || (source != nullptr && theirs == nullptr)) {
        HandleRelease(mine);
        HandleRelease(theirs);
        return 0;
    }
    int32_t ok = AttachScoreData(fb, mine, fb->releaseLevel, false);
    if (source != nullptr) {
        CancelRecording(source);
        // The attach stands before "&& ok" so that it runs even when the first one failed.
        ok = AttachScoreData(source, theirs, ReleaseLevelOf(player), true) && ok;
        SourceModified(fb);
    }
    return ok;
}

// Throws away the handle's uncommitted edits by taking a new copy of the player's score. It
// refuses during a recording, and for a handle that is the player's own buffer.
extern "C" int32_t ReloadEditingScore(ScoreFrameBuffer *fb) {
    ScoreFrameBuffer *source = PlayerScoreBuffer(SourceOf(fb));
    if (fb == nullptr || source == nullptr || source == fb || IsScoreRecording(fb)) return 0;
    ScoreData copy = CopyOfScore(source->score);
    if (copy == nullptr) return 0;
    return AttachScoreData(fb, copy, fb->releaseLevel, false);
}

// ---- frames -------------------------------------------------------------------------------

extern "C" int32_t ScoreGoToFrame(ScoreFrameBuffer *fb, int32_t frame, int32_t record) {
    // Frame 0 passes this test on purpose of the branch below: it saves the current frame and then
    // returns 0, while a negative frame returns without saving.
    if (fb == nullptr || fb->score == nullptr || frame < 0 || frame > kEditFrameLimit) return 0;
    const int32_t count = GetScoreFrameCount(fb);
    // Staying on an existing frame skips the move, so unsaved changes in the current buffer are
    // not disturbed.
    if (frame != fb->currentFrame || frame < 1 || frame > count) {
        SaveCurrentFrame(fb);
        if (frame < 1) return 0;
        if (IsScoreRecording(fb)) {
            // A recording only moves forward: going back replays from the start.
            if (frame < fb->currentFrame) RewindScoreFrameBuffer(fb);
            while (fb->currentFrame < frame) StepWhileRecording(fb);
            // Recording is already running here, so the record argument has nothing left to start.
            return 1;
        }
        // Recording past the end starts at the last frame and steps through the gap. With 10
        // frames and a target of 13, it goes to 10 and then records its way forward to 13.
        if (record && frame > count) {
            GoToScoreFrame(fb, count, false);
            if (!StartScoreRecording(fb, false)) return 0;
            while (fb->currentFrame < frame) StepWhileRecording(fb);
            // A score that had no frames is committed first and the target frame is then entered
            // again. That ends the recording, so the test at the bottom starts a new one.
            if (count == 0) {
                if (!CommitRecording(fb, false, false, false, -1)) return 0;
                GoToScoreFrame(fb, frame, false);
            }
        } else {
            GoToScoreFrame(fb, record ? std::min(frame, count) : frame, false);
        }
    }
    // Reached with no recording running when the target frame already exists, or after the commit
    // for an empty score.
    if (record && !IsScoreRecording(fb) && !StartScoreRecording(fb, false)) return 0;
    return 1;
}

extern "C" int32_t StepScoreEditing(ScoreFrameBuffer *fb) { return StepScoreFrame(fb, false); }

// Packs the reference into one number, cast in the low half and member in the high half: cast 1,
// member 5 gives 0x00050001.
extern "C" uint32_t GetScoreEditingPalette(ScoreFrameBuffer *fb) {
    ScoreMemberRef ref = GetScorePaletteRef(fb, nullptr);
    return ref.cast | (static_cast<uint32_t>(ref.member) << 16);
}

extern "C" void ClearScoreEditingChannels(ScoreFrameBuffer *fb) { ClearCurrentChannels(fb); }

extern "C" int32_t ScoreGetSpriteChannel(ScoreFrameBuffer *fb, int32_t frame, int32_t channel, void *record) {
    // Cleared before the checks, so a refused call still leaves the host a record of zeros.
    if (record != nullptr) std::memset(record, 0, kApiSpriteRecordSize);
    // The channel is checked before the move, so a bad number does not change the frame. The
    // current frame is compared afterwards because ScoreGoToFrame can return 1 without having
    // landed on the requested one. Passing 0 keeps a read from starting a recording.
    if (!HasBuffer(fb) || record == nullptr || channel < 1 || channel > kScoreMaxChannels ||
        channel > GetScoreChannelCount(fb) || !ScoreGoToFrame(fb, frame, 0) || fb->currentFrame != frame ||
        channel > fb->slotCount - kScoreSpecialChannels)
        return 0;
    SpriteToHost(SpriteRecordAt(fb->current, channel), static_cast<uint8_t *>(record));
    return 1;
}

extern "C" int32_t ScoreSetSpriteChannel(ScoreFrameBuffer *fb, int32_t frame, int32_t channel, const void *record,
                                         int32_t recordFlag) {
    if (!HasBuffer(fb) || record == nullptr || channel < 1 || channel > kScoreMaxChannels ||
        channel > GetScoreChannelCount(fb) || !ScoreGoToFrame(fb, frame, recordFlag) || fb->currentFrame != frame ||
        channel > fb->slotCount - kScoreSpecialChannels)
        return 0;
    // The change lands in the current frame's buffer. ScoreGoToFrame saves that buffer before it
    // moves to another frame.
    SpriteFromHost(static_cast<const uint8_t *>(record), SpriteRecordAt(fb->current, channel));
    return 1;
}

extern "C" int32_t ScoreGetFrameSettings(ScoreFrameBuffer *fb, int32_t frame, void *record) {
    if (record != nullptr) std::memset(record, 0, kApiSettingsSize);
    if (!HasBuffer(fb) || record == nullptr || !ScoreGoToFrame(fb, frame, 0) || fb->currentFrame != frame) return 0;
    // The settings offsets count from the start of the frame buffer, so no slot has to be located
    // as it is for a sprite.
    SettingsToHost(fb->current, static_cast<uint8_t *>(record));
    return 1;
}

extern "C" int32_t ScoreSetFrameSettings(ScoreFrameBuffer *fb, int32_t frame, const void *record, int32_t recordFlag) {
    if (!HasBuffer(fb) || record == nullptr || !ScoreGoToFrame(fb, frame, recordFlag) || fb->currentFrame != frame)
        return 0;
    SettingsFromHost(static_cast<const uint8_t *>(record), fb->current);
    return 1;
}

// ---- recording ----------------------------------------------------------------------------

extern "C" int32_t IsScoreEditingRecording(ScoreFrameBuffer *fb) { return IsScoreRecording(fb) ? 1 : 0; }
// The flag is turned round on the way: framesOnly of 0 passes true to StartScoreRecording, and any
// other value passes false.
extern "C" int32_t ScoreStartRecording(ScoreFrameBuffer *fb, int32_t framesOnly) {
    return StartScoreRecording(fb, framesOnly == 0);
}
extern "C" int32_t ScoreUpdateFrame(ScoreFrameBuffer *fb) { return ScoreUpdateRecordedFrame(fb); }
extern "C" int32_t ScoreInsertFrame(ScoreFrameBuffer *fb) { return InsertFrameWhileRecording(fb); }
extern "C" int32_t ScoreClearFrame(ScoreFrameBuffer *fb) { return ClearFrameWhileRecording(fb); }
extern "C" void ScoreCancelRecording(ScoreFrameBuffer *fb) { CancelRecording(fb); }
extern "C" int32_t ScoreCountRecordedFrame(ScoreFrameBuffer *fb) { return CountRecordedFrame(fb); }
