// The movie object's services in both of its forms: its score as media (a
// packed film loop, read and replaced), its casts and members as objects,
// and a score-access object with an edit of the movie's score open. The
// second form inserts two member-class slots after slot 17 and the host's
// member-reference conversion at its end; the slots whose bodies this
// engine does not have yet answer SNV_E_NOT_IMPLEMENTED.
#include "zem/movie_objects.h"

#include "cast/cast_table.h"
#include "cast/film_loop_data.h"
#include "chunkfile/movie_load.h"
#include "core/engine.h"
#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/score_player.h"
#include "zem/annex_calls.h"
#include "zem/cast_objects.h"
#include "zem/cast_services.h"
#include "zem/engine_classes.h"
#include "zem/score_access.h"
#include "zem/score_objects.h"
#include "zem/zem_objects.h"

namespace {

// The first identity word of the object's owner holds the score player's address. It can be null,
// which RecordOf passes on as a null record and the services report as SNV_E_NO_MOVIE_OPEN.
ScorePlayer *MovieOf(void *self) { return reinterpret_cast<ScorePlayer *>(IdentityWords(InterfaceOwner(self))[0]); }
MovieRecord *RecordOf(void *self) {
    ScorePlayer *p = MovieOf(self);
    return p != nullptr ? p->record : nullptr;
}
EngineSession *SessionOf(MovieRecord *record) {
    return record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
}

// The one answer of the slots without a body. Stubs that clear an output do so first, so a caller
// that ignores the result still reads zero or an empty value.
SnvResult NotOffered() { return SNV_E_NOT_IMPLEMENTED; }

SnvResult GetProp(void *, SnvSymbol, SnvValue *value) {
    if (value != nullptr) *value = SnvValue{};
    return NotOffered();
}
SnvResult SetProp(void *, SnvSymbol, const SnvValue *) { return NotOffered(); }

// The score as media: the movie's score packed as a film loop.
SnvResult GetScoreMedia(void *self, SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    const SnvSymbol type = media->type, format = media->format;
    // Cleared before the checks that can fail, so no stale handle is left beside an error. Type
    // and format are inputs and stay as the caller set them.
    media->data = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // Format is judged before type, so a request wrong in both gets SNV_E_MEDIA_FORMAT.
    if (format != ZemHandleFormatSymbol()) return SNV_E_MEDIA_FORMAT;
    if (type != ScoreMediaTypeSymbol() && type != CompositeMediaSymbol()) return SNV_E_MEDIA_TYPE;
    // Held until the function returns, so the look at the score and the packing both run under it.
    // Without a score the answer is SNV_OK with null data, so callers must test data as well as
    // the result.
    AnnexMovieGuard guard(MovieOf(self));
    // A movie that has no score yet hands out none: an edit of it starts empty.
    if (GetScoreDataList(MovieScoreFrames(record)) == nullptr) return SNV_OK;
    KvlHandle packed = PackScoreAsFilmLoop(record);
    if (packed == nullptr) return SNV_E_NO_MEDIA;
    // The packed handle passes to the caller; nothing here frees it.
    media->data = packed;
    return SNV_OK;
}

SnvResult SetScoreMedia(void *self, const SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    if (media->format != ZemHandleFormatSymbol()) return SNV_E_MEDIA_FORMAT;
    if (media->type != ScoreMediaTypeSymbol() && media->type != CompositeMediaSymbol()) return SNV_E_MEDIA_TYPE;
    // The empty answer GetScoreMedia gives for a movie without a score cannot be handed back here:
    // null data ends in SNV_E_NO_MEDIA and the movie's score stays as it is.
    if (media->data == nullptr) return SNV_E_NO_MEDIA;
    AnnexMovieGuard guard(MovieOf(self));
    // Whatever makes the loader fail, the caller sees SNV_E_REFUSED.
    return LoadFilmLoopDataAsScore(record, static_cast<KvlHandle>(media->data)) ? SNV_OK : SNV_E_REFUSED;
}

// Releases only after success. On any error the media is still the caller's to release or to try
// again with.
SnvResult SetScoreMediaAndRelease(void *self, SnvMediaDescriptor *media) {
    SnvResult r = SetScoreMedia(self, media);
    if (r == SNV_OK) ReleaseMediaData(media);
    return r;
}

SnvResult CallHandler(void *, SnvSymbol, int32_t, const SnvValue *, SnvValue *result) {
    if (result != nullptr) *result = SnvValue{};
    return NotOffered();
}

SnvResult CastCount(void *self, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    *count = 0;
    // The count is already zero here, so a caller with no open movie reads 0 beside the error.
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    *count = record->castTable.count;
    return SNV_OK;
}

SnvResult CastAt(void *self, int32_t n, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // Cast numbers start at 1: with three casts, 1 to 3 pass, while 0 and 4 answer SNV_E_RANGE.
    // The test also keeps negative numbers out of the unsigned conversion below.
    if (n < 1 || n > record->castTable.count) return SNV_E_RANGE;
    const ZemCastRef ref{reinterpret_cast<uintptr_t>(MovieOf(self)), reinterpret_cast<uintptr_t>(SessionOf(record)), 0,
                         static_cast<uint32_t>(n)};
    return NewCastObject(&ref, out);
}

SnvResult CastByName(void *, const char *, void **out) {
    if (out != nullptr) *out = nullptr;
    return NotOffered();
}
SnvResult FindInCastByName(void *, const char *, const char *, int32_t *n) {
    if (n != nullptr) *n = 0;
    return NotOffered();
}
SnvResult AddCast(void *, const char *, int32_t *n) {
    if (n != nullptr) *n = 0;
    return NotOffered();
}
SnvResult AddCastFile(void *, const char *, const char *, int32_t *n) {
    if (n != nullptr) *n = 0;
    return NotOffered();
}
SnvResult RemoveCast(void *, int32_t) { return NotOffered(); }
SnvResult FindMember(void *, const char *, int32_t *pair) {
    if (pair != nullptr) pair[0] = pair[1] = 0;
    return NotOffered();
}

// A member object for a movie-relative {cast, member} pair.
SnvResult MemberObject(void *self, const int32_t pair[2], void **out) {
    // Both pointers are tested before the output is cleared, so a null pair leaves *out as it was.
    if (out == nullptr || pair == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // pair[0] goes into the field that CastAt fills with its cast number; the member number
    // travels beside the reference, not in it.
    const ZemCastRef ref{reinterpret_cast<uintptr_t>(MovieOf(self)), reinterpret_cast<uintptr_t>(SessionOf(record)), 0,
                         static_cast<uint32_t>(pair[0])};
    return CastMemberObjectOf(&ref, pair[1], out);
}

SnvResult NextMemberOfClass(void *, const SnvGuid *, int32_t *pair) {
    if (pair != nullptr) pair[0] = pair[1] = 0;
    return NotOffered();
}
SnvResult MemberClass(void *, const int32_t *, SnvGuid *) { return NotOffered(); }
SnvResult Rects(void *, const SnvRect *, const SnvRect *) { return NotOffered(); }
// Fills two neighbouring slots, windowImage and stageImage, so giving one of them a real body
// needs a function of its own.
SnvResult Image(void *, void **out) {
    if (out != nullptr) *out = nullptr;
    return NotOffered();
}
SnvResult LabelFrame(void *, const char *, int32_t *frame) {
    if (frame != nullptr) *frame = 0;
    return NotOffered();
}
SnvResult FrameLabel(void *, int32_t, char *, uint32_t) { return NotOffered(); }
SnvResult EditLabels(void *, int32_t, const char *, const char *) { return NotOffered(); }

// A score-access object for the movie, its edit of the movie's score open.
SnvResult ScoreAccess(void *self, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    // self goes along as the media owner, whose slots 5 to 7 read and replace this movie's score.
    // The guard is still held while the edit opens.
    return NewScoreAccessObject(record, SessionOf(record), self, true, out);
}

SnvResult Save(void *, const char *, int32_t) { return NotOffered(); }
SnvResult SpriteEvent(void *, int32_t, intptr_t, intptr_t) { return NotOffered(); }
SnvResult ConvertPairs(void *, const int32_t *, const int32_t *) { return NotOffered(); }

// Starts with the three shared slots, 0 to 2, in spite of its name. The tables are filled by
// position, so this order must match MOVIE_SERVICE_SLOTS_3_TO_17 in the header. The compiler
// catches only swaps between different signatures: AddCast and FindMember have the same one, and
// exchanging them would build and then call the wrong body.
#define MOVIE_SLOTS_3_TO_17                                                                                        \
    SharedQueryInterface, SharedAddRef, SharedRelease, GetProp, SetProp, GetScoreMedia, SetScoreMedia,             \
        SetScoreMediaAndRelease, CallHandler, CastCount, CastAt, CastByName, FindInCastByName, AddCast, AddCastFile, \
        RemoveCast, FindMember, MemberObject
// Must follow the order of MOVIE_SERVICE_SLOTS_AFTER. Image stands twice because two slots share
// it; dropping one would shift LabelFrame and the rest down by one.
#define MOVIE_SLOTS_AFTER                                                                                           \
    Rects, Image, Image, LabelFrame, FrameLabel, EditLabels, ScoreAccess, Save, SpriteEvent

} // namespace

// The tables hold no state: bodies that need the movie find it through self, so one constant table
// can serve any number of objects.
const MovieServicesMethods kMovieServicesTable = {MOVIE_SLOTS_3_TO_17, MOVIE_SLOTS_AFTER};
const MovieServices2Methods kMovieServices2Table = {MOVIE_SLOTS_3_TO_17, NextMemberOfClass, MemberClass,
                                                    MOVIE_SLOTS_AFTER, ConvertPairs};
