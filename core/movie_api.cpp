// The engine-movie API: loading a file into an existing movie, the file
// spec, navigation, pause and loop, the stage rects and placement, movie
// settings, the 856-byte movie description and colour conversion. Each
// export runs under the movie context and answers 1 when no session error
// is recorded afterwards, or the value asked for.
//
// The frame the score stands on, the jump to another frame, the loop, the
// tempo scale and the stage's updates go through the movie's score player,
// whose frame buffer is the one the movie was loaded into.
#include "core/movie_api.h"

#include <cstring>

#include "cast/bitmap_member.h"
#include "cast/cast_table.h"
#include "cast/palette_data.h"
#include "chunkfile/movie_load.h"
#include "core/base/context.h"
#include "core/base/frame_hold.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "core/player.h"
#include "core/preloaded_movies.h"
#include "core/session_services.h"
#include "core/tick_driver.h"
#include "score/draw_pass.h"
#include "score/frame_buffer.h"
#include "score/frame_step.h"
#include "score/score_player.h"
#include "score/sound_channels.h"
#include "score/sprite_behaviours.h"
#include "zem/packages/net_service.h"

#include "platform/image.h"
#include "platform/memory.h"

namespace {

constexpr uint32_t kLoopBit = 0x2; // the player's loop flag
// The offsets fit together without overlap: the rect takes four 32-bit values at 16 to 31, the
// depth two bytes at 34, and the 288-byte file spec starts at 36 and so ends at 324, where the
// host word begins. A change to one field's size moves those behind it.
constexpr int32_t kDescFrameCount = 4, kDescStageRect = 16, kDescDepth = 34, kDescSpec = 36, kDescHostWord = 324;
constexpr int32_t kMovieEventLoop = 1, kMovieEventLoaded = 8;
constexpr int32_t kPreloadAfterFirstFrame = 1;
constexpr uint32_t kLoadDeferPlay =
    0x20; // a switch to a preloaded movie leaves its start to the caller // a cast's preload mode: read after the first frame

// Answers null for a null movie as well as for a movie with no record, so callers need a single
// test before they touch the record.
MovieRecord *RecordOf(EngineMovie *movie) { return movie != nullptr ? movie->record : nullptr; }
ScorePlayer *PlayerOf(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    return r != nullptr ? r->player : nullptr;
}
// The player given, or the movie's own.
ScorePlayer *PlayerOr(EngineMovie *movie, ScorePlayer *player) { return player != nullptr ? player : PlayerOf(movie); }

// Reads whatever error the session holds at that moment, which is how calls whose own result is
// not looked at still report failure. Used in a return statement, it is evaluated while the
// caller's context scope is still alive. A null movie counts as failure.
int32_t Ok(EngineMovie *movie) { return movie != nullptr && GetSessionError(movie->session) == 0 ? 1 : 0; }

bool PlayerOpen(const ScorePlayer *player) { return player != nullptr && player->opened; }

StageRect RectFrom(const int32_t *r) { return StageRect{r[0], r[1], r[2], r[3]}; }
// Writes in the order left, top, right, bottom, the same order RectFrom reads, so a rect passed
// out by one export can be handed back to another unchanged.
void RectTo(const StageRect &s, int32_t *r) {
    r[0] = s.left;
    r[1] = s.top;
    r[2] = s.right;
    r[3] = s.bottom;
}

// The frame buffer a player plays, once it has a score.
ScoreFrameBuffer *FramesOf(ScorePlayer *player) {
    // The frames pointer is used only while the kPlayerHasScore flag is set; without the flag the
    // answer is null even if the pointer holds something.
    return player != nullptr && (player->flags & kPlayerHasScore) ? player->frames : nullptr;
}

// The stage takes the record's rect, moved to the origin when it is centred:
// there are no screens to centre it on.
void PlaceStage(MovieRecord *record, int32_t center) {
    // With a record rect of {100, 50, 740, 530}, centring gives {0, 0, 640, 480}: the size stays
    // and the position goes. Only the rect is changed here; the offscreen is sized to it in
    // PrepareStageForMovie.
    ScorePlayer *player = record != nullptr ? record->player : nullptr;
    if (player == nullptr || player->stage == nullptr) return;
    StageRect r{};
    GetMovieStageRect(record, &r);
    if (center) r = StageRect{0, 0, r.right - r.left, r.bottom - r.top};
    player->stage->rect = r;
}

// Clears the whole description first, so the gaps between fields and all bytes after the host word
// read as zero. The buffer must hold kMovieDescriptionSize bytes. Fields are copied with memcpy
// because the output is a plain byte buffer with no promised alignment.
void FillDescription(MovieRecord *record, uint8_t *out) {
    std::memset(out, 0, kMovieDescriptionSize);
    const uint32_t level = record != nullptr ? static_cast<uint32_t>(record->releaseLevel) : 0;
    std::memcpy(out, &level, 4);
    // The release level is already written at this point, so a record without an open file still
    // reports it while every other field stays zero.
    if (record == nullptr || !record->fileOpen) return;
    const uint32_t frames = static_cast<uint32_t>(GetScoreFrameCount(FramesOf(record->player)));
    std::memcpy(out + kDescFrameCount, &frames, 4);
    const int32_t rect[4] = {record->config.stageLeft, record->config.stageTop, record->config.stageRight,
                             record->config.stageBottom};
    std::memcpy(out + kDescStageRect, rect, sizeof rect);
    // Kept in a 16-bit local so that exactly two bytes are copied; a wider copy at offset 34 would
    // run into the file spec at 36.
    const uint16_t depth = record->config.stageDepth;
    std::memcpy(out + kDescDepth, &depth, 2);
    static_assert(sizeof(FileSpec) == 288, "the description carries a whole file spec");
    std::memcpy(out + kDescSpec, &record->spec, sizeof(FileSpec));
    const uint32_t word = static_cast<uint32_t>(record->hostWord);
    std::memcpy(out + kDescHostWord, &word, 4);
}

} // namespace

// ---- operations -------------------------------------------------------------------------

int32_t IsMovieLoading(EngineMovie *movie) { return RecordOf(movie) != nullptr ? movie->record->loadInProgress : 0; }

// The container belongs to the record, which closes it with the movie; the caller only borrows the
// pointer and gets null while no file is open.
ChunkFile *GetMovieChunkFile(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    return r != nullptr && r->fileOpen ? r->fileRef.file : nullptr;
}

// Brings the stage in line with the record after a load or a reset: the offscreen takes the size
// of the stage rect, then the record's colour is applied and the whole stage is marked for
// redrawing. The stage rect must be set before the call, since the size is derived from it.
int32_t PrepareStageForMovie(ScorePlayer *player) {
    if (player == nullptr || player->record == nullptr) return 0;
    MovieRecord *record = player->record;
    StageBuffer *stage = player->stage;
    if (stage != nullptr && stage->offscreen != nullptr) {
        // An empty or inverted rect skips the resize and is not an error; the offscreen then keeps
        // the size it had. Only a resize that was tried and failed ends the preparation, before
        // the navigation flags and sound fields are touched.
        int32_t w = stage->rect.right - stage->rect.left, h = stage->rect.bottom - stage->rect.top;
        // The offscreen, its port and the update list's bounds take the size.
        if (w > 0 && h > 0 && !ResizeStageBuffer(stage, 0)) return 0;
        uint8_t colour[4];
        GetMovieStageColor(record, colour);
        SetStageColor(record, stage, colour);
    }
    InvalidatePlayerStage(player);
    SetMovieNavFlag(record, 1);
    SetMovieNavPending(record, 0);
    player->sound1 = player->sound2 = 0;
    return 1;
}

// Success is judged by the session error alone, through Ok; a movie without a player answers 0
// before any context is entered.
int32_t ApiPreloadMovieMembers(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return 0;
    MovieContextScope scope(movie);
    // The load itself read ahead what is wanted before the first frame; what
    // is left are the casts that ask to be read after it.
    PreloadMovieMembers(p, kPreloadAfterFirstFrame);
    return Ok(movie);
}

// Makes a movie ready to play whether or not anything was loaded into it: a record with nothing
// loaded first gets an empty movie, then the casts are read, the stage is placed and prepared. The
// first step that fails ends the sequence with 0, and the steps already done are not undone.
int32_t ResetMovieForPlay(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr || r->player == nullptr) return 0;
    MovieContextScope scope(movie);
    r->saveOnLeave = 0;
    if (!r->loaded && !NewEmptyMovie(r)) return 0;
    if (LoadMovieCasts(r, r->loadFlags) == 0) return 0;
    // Placement comes before PrepareStageForMovie because that call derives the offscreen's size
    // from the stage rect; in the other order the offscreen would be sized from the rect as it was
    // before placement.
    PlaceStageOnScreens(r->player, 1);
    if (!PrepareStageForMovie(r->player)) return 0;
    SetMovieNavFlag(r, 1);
    // Set only after every step above has succeeded, so the flag does not mark a movie whose casts
    // or stage failed.
    r->flags |= kMovieResetForPlay;
    return Ok(movie);
}

// Can be called repeatedly for one load. While data is still arriving it answers kLoadPending and
// notes that in loadInProgress; the caller calls again until the answer is kLoadDone or
// kLoadFailed. The stage preparation, the preload and the loaded event follow only on the call
// that completes the load.
int32_t LoadMovieIntoEngineMovie(EngineMovie *movie, const FileSpec *spec, SnvWord arg, uint32_t flags) {
    MovieRecord *record = RecordOf(movie);
    if (record == nullptr || spec == nullptr) return kLoadFailed;
    MovieContextScope scope(movie);
    // Saving the old movie and looking for a preloaded one belong to the start of a load. A
    // repeated call for a pending load must skip both, or it would save and switch in the middle
    // of the load.
    if (!record->loadInProgress) {
        // A movie whose settings ask for it is saved before another takes
        // its place; a save that fails is reported and the load goes on.
        SaveMovieOnLeave(movie);
        // A successful switch ends the call here, so the stage preparation, the member preload and
        // the loaded event further down are not run by this function for a preloaded movie.
        if (SwitchToPreloadedMovie(movie, spec, (flags & kLoadDeferPlay) != 0 ? 1 : 0)) return kLoadDone;
        // Fetched again from the movie because the save and the switch attempt work on the movie
        // as a whole; the code below should not rely on the pointer read before them.
        record = movie->record;
    }
    // The load argument is the base offset of the movie inside its file.
    int32_t r = LoadMovieWaiting(record->player, spec, static_cast<uint32_t>(arg), 0, static_cast<int32_t>(flags));
    // Any answer other than pending clears the mark, so after a failure the next call counts as a
    // new load and goes through the save and the switch again.
    record->loadInProgress = r == kLoadPending ? 1 : 0;
    if (r == kLoadDone) {
        // A failed preparation turns the finished load into kLoadFailed, which also holds back the
        // event below. With kLoadNoPreload only the preload is left out; the result and the event
        // stay the same.
        if (!PrepareStageForMovie(record->player)) r = kLoadFailed;
        else if ((flags & kLoadNoPreload) == 0) PreloadMovieMembers(record->player, 2);
    }
    // Posted last, so the host hears of the movie only once its stage is prepared and the preload
    // call has returned.
    if (r == kLoadDone) PostMovieEvent(movie, nullptr, kMovieEventLoaded, 0, 0);
    return r;
}

// ---- exports ----------------------------------------------------------------------------

extern "C" int32_t ApiGetMovieFileSpec(EngineMovie *movie, FileSpec *spec) {
    // The answer tells whether a file is open, not whether the session is free of errors. With no
    // file open the spec is cleared, but with no record at all it is left as the caller passed it.
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return 0;
    MovieContextScope scope(movie);
    const int32_t open = r->fileOpen ? 1 : 0;
    if (spec != nullptr) {
        if (open) *spec = r->spec;
        else std::memset(spec, 0, sizeof *spec);
    }
    return open;
}

extern "C" int32_t ApiSetMoviePaused(EngineMovie *movie, int32_t pause) {
    if (RecordOf(movie) == nullptr) return 0;
    MovieContextScope scope(movie);
    // Hands on the answer of SetMoviePaused itself instead of reading the session error.
    return SetMoviePaused(movie, pause);
}

extern "C" int32_t ApiSetMovieLoop(EngineMovie *movie, int32_t loop) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return 0;
    MovieContextScope scope(movie);
    // The notice tells the host the new state.
    if (loop) p->flags |= kLoopBit;
    else p->flags &= ~kLoopBit;
    // Posted on each call, even when the flag already had the requested value; the event carries
    // the state as 0 or 1, whatever nonzero value the caller gave.
    PostMovieEvent(movie, nullptr, kMovieEventLoop, loop ? 1 : 0, 0);
    return Ok(movie);
}

extern "C" void ApiMovieNoOperation(EngineMovie *) {}

extern "C" int32_t ApiGoToMovieFrame(EngineMovie *movie, int32_t frame, uint32_t flags) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return 0;
    MovieContextScope scope(movie);
    // A player that is not open is not sent to the frame, yet the navigation flag below is still
    // set and the answer still depends only on the session error.
    if (PlayerOpen(r->player)) GoToPlayerFrame(r->player, frame, static_cast<int32_t>(flags));
    SetMovieNavFlag(r, 1);
    return Ok(movie);
}

extern "C" void ApiSetPlayerStageRect(EngineMovie *movie, const int32_t *rect) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr || p->stage == nullptr || rect == nullptr) return;
    MovieContextScope scope(movie);
    // Changes the live stage rect only. The record's configured rect stays as it is, and the
    // offscreen is not resized by this call.
    p->stage->rect = RectFrom(rect);
}

extern "C" void ApiGetPlayerStageRect(EngineMovie *movie, int32_t *rect) {
    if (rect == nullptr) return;
    ScorePlayer *p = PlayerOf(movie);
    // Without a player or stage the caller receives an all-zero rect, so the output is filled
    // whenever the pointer is given.
    RectTo(p != nullptr && p->stage != nullptr ? p->stage->rect : StageRect{}, rect);
}

extern "C" void ApiPlaceStage(EngineMovie *movie, int32_t center) {
    if (RecordOf(movie) == nullptr) return;
    MovieContextScope scope(movie);
    // Copies the configured rect to the live stage, so a rect set through ApiSetConfigStageRect
    // reaches the stage with this call.
    PlaceStage(movie->record, center);
}

extern "C" void ApiSetFixStageSize(EngineMovie *movie, int32_t flag) {
    if (RecordOf(movie) != nullptr) movie->record->fixStageSize = flag != 0 ? 1 : 0;
}

extern "C" int32_t ApiGetFixStageSize(EngineMovie *movie) {
    return RecordOf(movie) != nullptr ? movie->record->fixStageSize : 0;
}

extern "C" int32_t GetMovieStageWindow(EngineMovie *movie, SnvWord *window) {
    if (movie == nullptr || window == nullptr) return 0;
    MovieContextScope scope(movie);
    *window = movie->stage.window;
    return Ok(movie);
}

extern "C" int32_t ApiGetMovieDescription(EngineMovie *movie, ScorePlayer *player, uint8_t *description) {
    if (description == nullptr) return 0;
    if (movie == nullptr) {
        std::memset(description, 0, kMovieDescriptionSize);
        return 0;
    }
    MovieContextScope scope(movie);
    // A given player decides which record is described, which need not be the movie's own. A
    // player without a record yields a description that is zero throughout.
    ScorePlayer *p = PlayerOr(movie, player);
    FillDescription(p != nullptr ? p->record : movie->record, description);
    return Ok(movie);
}

// Has two uses, told apart by the handler. A nonzero handler is passed with its argument to the
// callback already in the process-wide slot, and its answer is returned, or 0 if the slot is
// empty. A zero handler installs the callback: the argument is stored and the net service is asked
// to fill the slot.
extern "C" int32_t ApiBrowserCallback(EngineSession *session, SnvWord handler, SnvWord argument) {
    if (session == nullptr || session->session == nullptr) return 0;
    SessionContextScope scope(session->session);
    BrowserCallbackProc *slot = BrowserCallbackSlot();
    if (handler != 0) return *slot != nullptr ? (*slot)(handler, argument) : 0;
    // Stored before the service is asked for, so the session keeps the new value even when one of
    // the later steps answers 0.
    session->session->word[PS_HOST_VALUE] = argument;
    // The net service's browser-callback interface takes the host's browser
    // value and the argument, then fills the process-wide slot.
    ZemNetService *service = GetNetService(session);
    if (service == nullptr) return 0;
    void *found = nullptr;
    uint32_t r = service->methods->queryInterface(service, &kBrowserCallbackInterface, &found);
    // The service is released as soon as the query is done, on success and failure alike. The
    // interface found is used afterwards on its own reference, which is released at the end.
    service->methods->release(service);
    if (r != kZemOk || found == nullptr) return 0;
    auto *callbacks = static_cast<ZemBrowserCallback *>(found);
    HostPlayer *hp = SessionPlayer(session->session);
    const SnvWord words[2] = {hp != nullptr ? HostRecordOf(hp)->word[HR_BROWSER_VALUE] : 0, argument};
    // The order matters: the host words are set first, and the slot is filled only if they were
    // accepted.
    int32_t ok = callbacks->methods->setHostWords(callbacks, words) == kZemOk &&
                         callbacks->methods->fillCallbackSlot(callbacks, slot) == kZemOk
                     ? 1
                     : 0;
    callbacks->methods->release(callbacks);
    return ok;
}

extern "C" int32_t ApiGetCurrentFrame(EngineMovie *movie, ScorePlayer *player) {
    ScorePlayer *p = PlayerOr(movie, player);
    if (!PlayerOpen(p) || p->record == nullptr) return 0;
    MovieContextScope scope(movie);
    return GetScoreCurrentFrame(FramesOf(p));
}

extern "C" uint32_t ApiGetStagePaletteWord(EngineMovie *movie) {
    return movie != nullptr ? movie->stage.paletteSet : 0;
}

// The fourth byte tells the form: zero means a palette index in the first byte, nonzero means red,
// green and blue in the first three. Form 1 asks for RGB and any other value for an index. The
// colour is converted in place.
extern "C" int32_t ApiConvertColour(EngineMovie *movie, uint8_t *colour, int32_t form) {
    if (colour == nullptr) return 0;
    MovieContextScope scope(movie);
    const bool isRgb = colour[3] != 0;
    // Nothing to do when the colour already has the wanted form: form 1 with a fourth byte of 1
    // compares true with true, form 0 with a fourth byte of 0 compares false with false, and both
    // return 1 with the bytes untouched.
    if ((form == 1) == isRgb) return 1;
    ColourRecord c{{colour[0], colour[1], colour[2], colour[3]}};
    if (form == 1) {
        // Starts as black, so a lookup that writes nothing leaves defined bytes; the colour is
        // marked as RGB whatever the lookup answers, and that answer goes to the caller.
        uint8_t rgb[3] = {0, 0, 0};
        int32_t r = IndexToRgb(movie, &c, rgb);
        colour[0] = rgb[0];
        colour[1] = rgb[1];
        colour[2] = rgb[2];
        colour[3] = 1;
        return r;
    }
    // Only the first and fourth bytes are rewritten. The second and third keep the old green and
    // blue and carry no meaning in index form.
    colour[0] = RgbToIndex(movie, &c);
    colour[3] = 0;
    return 1;
}

extern "C" void ApiReloadCurrentFrame(EngineMovie *movie, uint32_t flags) {
    ScorePlayer *p = PlayerOf(movie);
    if (!PlayerReady(p)) return;
    MovieContextScope scope(movie);
    // The frame number is read before the channels are cleared, then used to enter the same frame
    // again with its channels empty.
    const int32_t frame = GetPlayerFrame(p);
    ClearPlayerChannels(p);
    GoToPlayerFrame(p, frame, static_cast<int32_t>(flags));
}

extern "C" int32_t ApiLoadAllCastLibs(EngineMovie *movie) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return 0;
    MovieContextScope scope(movie);
    LoadMovieCasts(r, r->loadFlags);
    return Ok(movie);
}

extern "C" void ApiSetNavPending(EngineMovie *movie, int32_t pending) {
    if (RecordOf(movie) != nullptr) SetMovieNavPending(movie->record, static_cast<uint8_t>(pending));
}

extern "C" int32_t ApiGetNavFlag(EngineMovie *movie) {
    return RecordOf(movie) != nullptr ? GetMovieNavFlag(movie->record) : 0;
}

// Takes the flags before the frame, the reverse of ApiGoToMovieFrame. It also differs in stopping
// the movie's sound channels once the jump has been made.
extern "C" int32_t ApiGoToFrameWithFlags(EngineMovie *movie, uint32_t flags, int32_t frame) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return 0;
    MovieContextScope scope(movie);
    GoMovieToFrame(movie, static_cast<int32_t>(flags), frame);
    StopMovieSoundChannels(r);
    SetMovieNavFlag(r, 1);
    return Ok(movie);
}

extern "C" int32_t ApiGetFrameCount(EngineMovie *movie, ScorePlayer *player) {
    ScorePlayer *p = PlayerOr(movie, player);
    return GetScoreFrameCount(FramesOf(p));
}

extern "C" int32_t ApiGetMovieLoop(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    return p != nullptr && (p->flags & kLoopBit) != 0 ? 1 : 0;
}

extern "C" void ApiSetSoundDisabled(EngineMovie *movie, ScorePlayer *player, int32_t flag) {
    ScorePlayer *p = PlayerOr(movie, player);
    if (p == nullptr || p->record == nullptr) return;
    MovieContextScope scope(movie);
    // Both entries are set together here, which is why ApiGetSoundDisabled can read just the
    // first. The value is then passed on to the sprites so that they follow the record.
    p->record->soundDisabled[0] = p->record->soundDisabled[1] = flag != 0 ? 1 : 0;
    PassSoundDisabledToSprites(p, p->record->soundDisabled[0]);
}

extern "C" int32_t ApiGetSoundDisabled(EngineMovie *movie, ScorePlayer *player) {
    ScorePlayer *p = PlayerOr(movie, player);
    return p != nullptr && p->record != nullptr ? p->record->soundDisabled[0] : 0;
}

extern "C" int32_t ApiSetTempoScale(EngineMovie *movie, int32_t scale) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return 0;
    MovieContextScope scope(movie);
    SetPlayerTempoScale(p, scale);
    return Ok(movie);
}

extern "C" void ApiSetSwitchColorDepth(EngineMovie *movie, int32_t flag) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return;
    MovieContextScope scope(movie);
    r->switchColorDepth = flag != 0 ? 1 : 0;
    // Switching the setting on applies the monitor depth at once; switching it off only clears the
    // setting and makes no depth call.
    if (r->switchColorDepth) MovieSetMonitorDepth(r);
}

extern "C" int32_t ApiGetSwitchColorDepth(EngineMovie *movie) {
    return RecordOf(movie) != nullptr ? movie->record->switchColorDepth : 0;
}

extern "C" void ApiSetConfigStageRect(EngineMovie *movie, const int32_t *rect) {
    if (RecordOf(movie) == nullptr || rect == nullptr) return;
    StageRect r = RectFrom(rect);
    // Goes to the record's configured rect, not to the live stage, which takes it over when the
    // stage is next placed from the record.
    SetMovieStageRect(movie->record, &r);
}

extern "C" void ApiGetConfigStageRect(EngineMovie *movie, int32_t *rect) {
    if (rect == nullptr) return;
    StageRect r{};
    GetMovieStageRect(RecordOf(movie), &r);
    RectTo(r, rect);
}

// Hands out the player's own table, not a copy, so it must not be freed and is good only as long
// as the player keeps it. A count of -1 means there is no table, which keeps that case apart from
// a table with zero channels.
extern "C" void *ApiGetSpriteScriptTable(EngineMovie *movie, int32_t *count) {
    ScorePlayer *p = PlayerOr(movie, nullptr);
    const bool table = p != nullptr && p->behaviourEntries != nullptr;
    if (count != nullptr) *count = table ? p->channelCount : -1;
    return table ? p->behaviourEntries : nullptr;
}

extern "C" int32_t ApiSetSpriteScriptDisabled(EngineMovie *movie, int32_t channel, int32_t flag) {
    // A channel without an entry is passed over silently, and the answer is 1 in either case.
    if (SpriteScriptEntry *entry = SpriteScriptEntryOf(PlayerOr(movie, nullptr), channel)) entry->disabled = flag;
    return 1;
}

extern "C" int32_t ApiGetCenterStage(EngineMovie *movie) {
    return RecordOf(movie) != nullptr ? movie->record->centerStage : 0;
}

extern "C" void ApiSetPlayerViewRects(EngineMovie *movie, ScorePlayer *player, const int32_t *source,
                                      const int32_t *dest) {
    ScorePlayer *p = PlayerOr(movie, player);
    if (p == nullptr || source == nullptr || dest == nullptr) return;
    MovieContextScope scope(movie);
    StageRect s = RectFrom(source), d = RectFrom(dest);
    SetPlayerViewRects(p, &s, &d);
}

extern "C" int32_t ApiGetPlayerViewRects(EngineMovie *movie, ScorePlayer *player, int32_t *source, int32_t *dest) {
    ScorePlayer *p = PlayerOr(movie, player);
    StageRect s{}, d{};
    // Both local rects start at zero, so without a player the caller gets zero rects along with
    // the answer 0. Either output pointer may be null.
    int32_t on = p != nullptr ? GetPlayerViewRects(p, &s, &d) : 0;
    if (source != nullptr) RectTo(s, source);
    if (dest != nullptr) RectTo(d, dest);
    return on;
}

extern "C" uint32_t ApiDefaultPaletteRef(void) {
    return static_cast<uint32_t>(KvlSystemPaletteNumber() & 0xFFFF) << 16 | kBuiltinPaletteCast;
}

// ---- the stage's refresh, updates and painting ------------------------------------------

extern "C" void ApiRefreshStage(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return;
    MovieContextScope scope(movie);
    RefreshPlayerStage(p);
}

extern "C" int32_t ApiUpdateStageByFlags(EngineMovie *movie, uint32_t flags) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return 0;
    MovieContextScope scope(movie);
    // The mask lets through four flags and drops every other bit the caller sets, so this call
    // cannot trigger anything else UpdatePlayerByFlags may react to.
    UpdatePlayerByFlags(p, static_cast<int32_t>(flags & (0x200u | kGoApplyPalette | kGoReadFrame | kGoShowStage)));
    return Ok(movie);
}

extern "C" void ApiAddStageUpdateRect(EngineMovie *movie, const int32_t *rect) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr || p->stage == nullptr) return;
    MovieContextScope scope(movie);
    if (rect == nullptr) {
        // A null rect stands for the whole stage.
        InvalidatePlayerStage(p);
        return;
    }
    // The rect is {left, top, right, bottom} in stage coordinates.
    AddUpdateRect(&p->stage->update, StageRect{rect[0], rect[1], rect[2], rect[3]}, 0);
}

// Paints the movie's offscreen into a host buffer of three bytes per pixel, with rows following
// one another without padding. The offscreen is first converted to RGB in a temporary buffer, so a
// failed allocation or conversion leaves the device untouched.
extern "C" int32_t ApiPaintStage(EngineMovie *movie, const SnvStagePaint *paint) {
    if (movie == nullptr || paint == nullptr || paint->device == nullptr) return 0;
    const SnvHostDevice *device = paint->device;
    KvlImage *image = movie->stage.offscreen;
    int32_t sw = 0, sh = 0;
    // The paint size must be positive because it is the divisor in the scaling below; the paint
    // position may be negative, since pixels off the device are skipped one by one.
    if (device->rgb == nullptr || device->width <= 0 || device->height <= 0 || paint->width <= 0 ||
        paint->height <= 0 || !SnvImageSize(image, &sw, &sh))
        return 0;
    MovieContextScope scope(movie);
    const size_t bytes = static_cast<size_t>(sw) * static_cast<size_t>(sh) * 3;
    auto *rgb = static_cast<uint8_t *>(KvlNewPtr(bytes));
    if (rgb == nullptr) return 0;
    int32_t ok = SnvImageToRGB(image, rgb, bytes);
    if (ok) {
        // A plain copy, scaled to the rect: each device pixel takes the stage
        // pixel under its place; what falls outside the device is left out.
        for (int64_t y = 0; y < paint->height; ++y) {
            // The counters are 64-bit so that neither adding the position nor multiplying by the
            // stage size overflows with large host values.
            const int64_t dy = paint->y + y;
            if (dy < 0 || dy >= device->height) continue;
            const int64_t srcY = y * sh / paint->height;
            for (int64_t x = 0; x < paint->width; ++x) {
                const int64_t dx = paint->x + x;
                if (dx < 0 || dx >= device->width) continue;
                // Division rounds down, so the source stays inside the stage: with a stage 320
                // wide painted 640 wide, x = 639 gives 639 * 320 / 640 = 319, the last column, and
                // each stage column is used twice.
                const int64_t srcX = x * sw / paint->width;
                const uint8_t *from = rgb + (srcY * sw + srcX) * 3;
                uint8_t *to = device->rgb + (dy * device->width + dx) * 3;
                to[0] = from[0];
                to[1] = from[1];
                to[2] = from[2];
            }
        }
    }
    KvlDisposePtr(rgb);
    return ok;
}

// ---- palettes -------------------------------------------------------------------------

extern "C" int32_t ApiChangeStagePalette(EngineMovie *movie, uint32_t paletteRef) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr || p->stage == nullptr) return 0;
    MovieContextScope scope(movie);
    ChangeFrameStagePalette(p, paletteRef);
    return Ok(movie);
}

// Each table returned is newly made and belongs to the caller. Null covers a missing record, an
// unsupported depth, a palette that is not found and a failed allocation alike.
extern "C" void *ApiPaletteColorTable(EngineMovie *movie, uint32_t paletteRef, int32_t depth) {
    MovieRecord *r = RecordOf(movie);
    if (r == nullptr) return nullptr;
    MovieContextScope scope(movie);
    // One and two bits: the movie's grey ramps.
    if (depth == 1 || depth == 2) {
        const KvlColorTable *grey = depth == 1 ? r->grey2 : r->grey4;
        if (grey == nullptr) return nullptr;
        // Copied because the record owns its grey tables and frees them itself; handing out the
        // original would let the caller free it a second time.
        KvlColorTable *copy = KvlColorTableNew(grey->count);
        if (copy != nullptr) KvlColorTableSetEntries(copy, grey->entries, grey->count);
        return copy;
    }
    // Four and eight bits: the colours of a built-in palette (cast half 0xFFFF,
    // the palette's number in the high half). Deeper images have no table.
    if (depth != 4 && depth != 8) return nullptr;
    if ((paletteRef & 0xFFFFu) != kBuiltinPaletteCast) {
        // A palette member (an engine-wide reference): its colours, read in
        // when they are not in memory; the caller gets a copy of its own.
        const KvlColorTable *colours = PaletteRefColorTable(r->player, movie->session, paletteRef, depth);
        if (colours == nullptr || colours->count <= 0) return nullptr;
        KvlColorTable *copy = KvlColorTableNew(colours->count);
        if (copy != nullptr) KvlColorTableSetEntries(copy, colours->entries, colours->count);
        return copy;
    }
    PaletteColors colours;
    // The high half is read as a signed 16-bit number, so built-in palettes can have negative
    // numbers: 0xFFFF0000 in the high half gives -1. ApiDefaultPaletteRef packs its reference the
    // same way round.
    if (!BuiltinPaletteColors(static_cast<int16_t>(paletteRef >> 16), depth, &colours) || colours.count <= 0)
        return nullptr;
    KvlColorTable *table = KvlColorTableNew(colours.count);
    if (table == nullptr) return nullptr;
    // An eight-bit pixel can select at most 256 colours, which sets the size of this array.
    KvlColour entries[256];
    for (int32_t i = 0; i < colours.count; ++i)
        entries[i] = KvlColour{colours.entries[i].red, colours.entries[i].green, colours.entries[i].blue};
    KvlColorTableSetEntries(table, entries, colours.count);
    return table;
}

// ---- the next frame, the saved handle, the view information, the timers -------------------

extern "C" void ApiSetNextFrame(EngineMovie *movie, ScorePlayer *player, int32_t frame) {
    ScorePlayer *p = PlayerOr(movie, player);
    if (p == nullptr) return;
    MovieContextScope scope(movie);
    SetPlayerNextFrame(p, frame);
}

extern "C" int32_t ApiGetNextFrame(EngineMovie *movie, ScorePlayer *player) {
    ScorePlayer *p = PlayerOr(movie, player);
    if (p == nullptr) return 0;
    MovieContextScope scope(movie);
    return GetPlayerNextFrame(p);
}

extern "C" SnvHandle ApiGetPlayerSavedHandle(EngineMovie *movie) {
    ScorePlayer *p = PlayerOf(movie);
    // This is the player's own handle, not a copy. It goes stale with the next
    // ApiSetPlayerSavedHandle, which disposes of it.
    return p != nullptr ? p->savedHandle : nullptr;
}

extern "C" int32_t ApiSetPlayerSavedHandle(EngineMovie *movie, SnvHandle handle) {
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return 0;
    MovieContextScope scope(movie);
    KvlHandle copy = nullptr;
    // The copy is made before the old handle is given up, so running out of memory leaves the
    // saved handle as it was. A null handle skips the copy and simply clears the saved one; the
    // caller keeps its own handle in either case.
    if (handle != nullptr && (copy = KvlDuplicateHandle(handle)) == nullptr) {
        SetSessionError(movie->session, kErrOutOfMemory);
        return 0;
    }
    KvlDisposeHandle(p->savedHandle);
    p->savedHandle = copy;
    return Ok(movie);
}

extern "C" void ApiGetPlayerViewInfo(EngineMovie *movie, SnvWord *words) {
    if (words == nullptr) return;
    words[0] = words[1] = words[2] = 0;
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return;
    // The view flag and where the player keeps its two view rects (source,
    // destination; left, top, right, bottom).
    words[0] = static_cast<SnvWord>(p->viewOn);
    // These are addresses inside the player, not copies, so they show later changes to the rects
    // and are valid only while the player exists.
    words[1] = reinterpret_cast<SnvWord>(&p->viewSource);
    words[2] = reinterpret_cast<SnvWord>(&p->viewDest);
}

extern "C" void ApiShiftPlayerTimers(EngineMovie *movie, int32_t delta) {
    // Elapsed time is the clock less the start, so a start of 1000 moved by a pause of 500 becomes
    // 1500 and the time spent paused drops out. The sum is unsigned and wraps, so a negative delta
    // moves the starts back.
    ScorePlayer *p = PlayerOf(movie);
    if (p == nullptr) return;
    // A pause's length moves every timer's start on, so that no time passes
    // for the frame while it stood still.
    for (StepTimer *t : {&p->durationTimer, &p->waitTimer, &p->effectTimer, &p->budgetTimer})
        t->start += static_cast<uint32_t>(delta);
}

// The frames a movie has entered, and the frame it is to hold at (core/base/frame_hold.h).
extern "C" int32_t MovieInstanceFramesEntered(MovieInstance *instance, int32_t holdAt) {
    if (instance == nullptr || instance->word[MI_VALID] == 0) return 0;
    auto *movie = reinterpret_cast<EngineMovie *>(instance->word[MI_ENGINE_MOVIE]);
    StageContext *stage = movie != nullptr && movie->record != nullptr ? movie->record->stage : nullptr;
    if (stage == nullptr) return 0;
    // Each call replaces the hold, and zero or a negative value removes it. A caller that only
    // wants the count must therefore pass the current hold again to keep it.
    stage->holdAtEntry = holdAt > 0 ? holdAt : 0;
    return stage->framesEntered;
}
