// The movie object's services in both of its forms: its properties, its
// score as media (a packed film loop, read and replaced), handler calls,
// its casts and members as objects and by name, frame labels, saving, and
// a score-access object with an edit of the movie's score open. The second
// form inserts two member-class slots after slot 17 and the host's
// member-reference conversion at its end. Beside them the view-rect
// mapping and the host's hooks.
#include "zem/services/movie_objects.h"

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/movie_save.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/values/value_services.h"
#include "score/film_loop_data.h"
#include "score/frame_buffer.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/ink_blit.h"
#include "zem/component/engine_classes.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/movie_props.h"
#include "zem/services/movie_services.h"
#include "zem/services/score_access.h"
#include "zem/services/score_objects.h"
#include "zem/services/value_interfaces.h"

#include "platform/filespec.h"
#include "platform/screen.h"

namespace {

// The host's hooks, by their words in its record.
enum : int {
    kHostEnterHook = 15,
    kHostLeaveHook = 16,
    kHostRecordHook = 17,
    kHostRecordDoneHook = 18,
    kHostMemberRefConversion = 61
};

// The first word of the object's identity holds the player. ReleaseKeptMovieObject sets it to zero
// when the movie goes, so an interface that an Annex still holds gets null here instead of a stale
// pointer.
ScorePlayer *MovieOf(void *self) { return reinterpret_cast<ScorePlayer *>(IdentityWords(InterfaceOwner(self))[0]); }
// Null covers both an object whose movie is gone and a player with no movie loaded. Most slots
// answer SNV_E_NO_MOVIE_OPEN for either.
MovieRecord *RecordOf(void *self) {
    ScorePlayer *p = MovieOf(self);
    return p != nullptr ? p->record : nullptr;
}
EngineSession *SessionOf(MovieRecord *record) {
    return record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
}

SnvResult GetProp(void *self, SnvSymbol property, SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = SnvValue{};
    if (RecordOf(self) == nullptr) return SNV_E_NO_MOVIE_OPEN;
    return MoviePropertyGet(MovieOf(self), property, value);
}
SnvResult SetProp(void *self, SnvSymbol property, const SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    if (RecordOf(self) == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // MoviePropertySet takes a pointer it may write through, so it works on a copy of the record
    // and the Annex's const one stays as it is.
    SnvValue copy = *value;
    return MoviePropertySet(MovieOf(self), property, &copy);
}

// The score as media: the movie's score packed as a film loop.
SnvResult GetScoreMedia(void *self, SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    const SnvSymbol type = media->type, format = media->format;
    // The data is cleared before the checks, so no failure leaves an old handle in the descriptor
    // that the caller might release.
    media->data = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    if (type != ScoreMediaTypeSymbol() && type != CompositeMediaSymbol()) return SNV_E_MEDIA_TYPE;
    if (format != ZemHandleFormatSymbol()) return SNV_E_MEDIA_FORMAT;
    AnnexMovieGuard guard(MovieOf(self));
    // A movie that has no score yet hands out none: an edit of it starts empty.
    if (GetScoreDataList(MovieScoreFrames(record)) == nullptr) return SNV_OK;
    KvlHandle packed = PackScoreAsFilmLoop(record);
    if (packed == nullptr) return SNV_E_OUT_OF_MEMORY;
    // Nothing here keeps the packed handle: it passes to the caller with the descriptor.
    media->data = packed;
    return SNV_OK;
}

SnvResult SetScoreMedia(void *self, const SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    if (media->type != ScoreMediaTypeSymbol() && media->type != CompositeMediaSymbol()) return SNV_E_MEDIA_TYPE;
    if (media->format != ZemHandleFormatSymbol()) return SNV_E_MEDIA_FORMAT;
    // The null data that GetScoreMedia gives for a movie without a score is not accepted back:
    // passing that descriptor on unchanged answers SNV_E_NO_MEDIA.
    if (media->data == nullptr) return SNV_E_NO_MEDIA;
    AnnexMovieGuard guard(MovieOf(self));
    return LoadFilmLoopDataAsScore(record, static_cast<KvlHandle>(media->data)) ? SNV_OK : SNV_E_REFUSED;
}

SnvResult SetScoreMediaAndRelease(void *self, SnvMediaDescriptor *media) {
    SnvResult r = SetScoreMedia(self, media);
    // The data is released only after a successful load. On any error it stays with the caller,
    // who can try again or release it. By this point SetScoreMedia has accepted the format, so it
    // is one that ReleaseMediaData frees.
    if (r == SNV_OK) ReleaseMediaData(media);
    return r;
}

// A handler of the movie's scripts, run with the movie's script context.
SnvResult CallHandler(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result) {
    if (result != nullptr) *result = SnvValue{};
    // A null argument list is accepted only with a count of zero; a negative count is refused even
    // when a list is given.
    if (argCount < 0 || (argCount > 0 && args == nullptr)) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    // With no movie open nothing is run, the result stays empty and the answer is SNV_OK, where
    // most other slots report an error.
    if (record == nullptr || record->movie == nullptr) return SNV_OK;
    // The guard has to come before the context is looked up, so that AnnexServiceContext finds the
    // context of this object's movie and not of whichever movie was current.
    AnnexMovieGuard guard(MovieOf(self));
    ValueContext *ctx = AnnexServiceContext();
    if (ctx == nullptr) return SNV_E_NO_MOVIE;
    return PluginCallHandler(ctx, handler, argCount, reinterpret_cast<const ScriptValue *>(args),
                             reinterpret_cast<ScriptValue *>(result));
}

SnvResult CastCount(void *self, int32_t *count) {
    if (count == nullptr) return SNV_E_BAD_ARGUMENT;
    *count = 0;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    *count = record->castTable.count;
    return SNV_OK;
}

// A cast index an Annex may name: a cast of the movie's table, or an
// engine cast library without an entry there (its number + 16384); the
// index has 16 bits in a cast reference.
bool IsCastIndex(const MovieRecord *record, int32_t n) {
    // With three casts in the table, 1 to 3 pass while 0 and 4 do not; engine library 2 without an
    // entry is named by 16386. Both ends of the upper range are excluded, so an unlisted library
    // number starts at 1.
    return (n >= 1 && n <= record->castTable.count) ||
           (n > static_cast<int32_t>(kMovieRefUnlisted) && n < static_cast<int32_t>(kMovieRefPassThrough));
}

SnvResult CastAt(void *self, int32_t n, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // Only the range of the index is tested here; the cast itself is not looked up before its
    // object is made.
    if (!IsCastIndex(record, n)) return SNV_E_RANGE;
    // A cast reference carries the player, the session, a zero and the cast index. The session
    // word is 0 when the record has no movie yet.
    const ZemCastRef ref{reinterpret_cast<uintptr_t>(MovieOf(self)), reinterpret_cast<uintptr_t>(SessionOf(record)), 0,
                         static_cast<uint32_t>(n)};
    return NewCastObject(&ref, out);
}

// The index of the first cast of the movie with the name; 0 for none.
int32_t CastIndexByName(MovieRecord *record, const char *name) {
    // Casts are numbered from 1, which leaves 0 free to mean that no cast has the name.
    MovieCastEntry *e = FindMovieCastByName(record, name);
    return e != nullptr ? e->index : 0;
}

SnvResult CastByName(void *self, const char *name, void **out) {
    if (out == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    const int32_t n = CastIndexByName(record, name);
    if (n == 0) return SNV_E_NO_CAST;
    const ZemCastRef ref{reinterpret_cast<uintptr_t>(MovieOf(self)), reinterpret_cast<uintptr_t>(SessionOf(record)), 0,
                         static_cast<uint32_t>(n)};
    return NewCastObject(&ref, out);
}

SnvResult FindInCastByName(void *self, const char *cast, const char *member, int32_t *n) {
    if (n == nullptr || cast == nullptr || member == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    const int32_t index = CastIndexByName(record, cast);
    if (index == 0) return SNV_E_NO_CAST;
    const ZemCastRef ref{reinterpret_cast<uintptr_t>(MovieOf(self)), reinterpret_cast<uintptr_t>(SessionOf(record)), 0,
                         static_cast<uint32_t>(index)};
    // The number that comes back counts within the cast that was found. It is not a movie-relative
    // pair, so the caller has to remember which cast it asked for.
    return CastFindMemberByName(&ref, member, n);
}

SnvResult AddCast(void *self, const char *name, int32_t *n) {
    if (n == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    *n = AddMovieCast(record, name);
    // An index of 0 is the only sign of failure from AddMovieCast, so whatever the cause, the
    // Annex sees SNV_E_OUT_OF_MEMORY.
    return *n != 0 ? SNV_OK : SNV_E_OUT_OF_MEMORY;
}

SnvResult AddCastFile(void *self, const char *name, const char *path, int32_t *n) {
    if (n == nullptr || name == nullptr || path == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    FileSpec spec;
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(MovieOf(self));
    *n = OpenExternalCast(record, &spec, 0);
    if (*n == 0) return SNV_E_OUT_OF_MEMORY;
    // The name can be set only after the file is open, because the entry that holds it is created
    // by the opening. At most 255 bytes of it are used: a name of 300 is cut to its first 255. If
    // the entry is not found, the cast stays open without this name and the call still succeeds.
    if (MovieCastEntry *e = GetMovieCastEntry(&record->castTable, *n))
        SetMovieCastName(e, name, static_cast<int32_t>(strnlen(name, 255)));
    return SNV_OK;
}

SnvResult RemoveCast(void *self, int32_t n) {
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // Only casts in the movie's table can be removed. The unlisted engine libraries that
    // IsCastIndex lets through elsewhere are refused here.
    if (n < 1 || n > record->castTable.count) return SNV_E_NO_CAST;
    AnnexMovieGuard guard(MovieOf(self));
    return RemoveMovieCast(record, n) ? SNV_OK : SNV_E_NO_CAST;
}

// A member by name in all casts, as a movie-relative {cast, member} pair.
SnvResult FindMember(void *self, const char *name, int32_t *pair) {
    if (pair == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    pair[0] = pair[1] = 0;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    uint32_t found = 0;
    // A hit counts only with a member number above 0 in its high half and a real cast in its low
    // half; the pass-through value there is treated as not found.
    if (!FindMemberByNameInCasts(record, 0, name, -1, &found) || (found >> 16) == 0 ||
        (found & 0xFFFF) == kMovieRefPassThrough)
        return SNV_E_NO_MEMBER;
    // The search answers with an engine reference, which has to be converted before it is split.
    // The relative form holds the cast in its low 16 bits and the member in its high 16:
    // 0x00050002 becomes the pair {2, 5}.
    const uint32_t relative = MemberRefToMovieRef(record, found);
    pair[0] = static_cast<int32_t>(relative & 0xFFFF);
    pair[1] = static_cast<int32_t>(relative >> 16);
    return SNV_OK;
}

// A member object for a movie-relative {cast, member} pair.
SnvResult MemberObject(void *self, const int32_t pair[2], void **out) {
    if (out == nullptr || pair == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // The cast half is checked here, while the member half goes on unchecked to
    // CastMemberObjectOf, which takes 1 to 32000.
    if (!IsCastIndex(record, pair[0])) return SNV_E_RANGE;
    const ZemCastRef ref{reinterpret_cast<uintptr_t>(MovieOf(self)), reinterpret_cast<uintptr_t>(SessionOf(record)), 0,
                         static_cast<uint32_t>(pair[0])};
    return CastMemberObjectOf(&ref, pair[1], out);
}

// The next member after the pair (from the start for {0, 0}) whose Annex
// class is the one given, so that repeated calls walk them all.
SnvResult NextMemberOfClass(void *self, const SnvGuid *classId, int32_t *pair) {
    if (pair == nullptr || classId == nullptr) return SNV_E_BAD_ARGUMENT;
    // The pair is both the place to go on from and the answer, so it is packed into a local before
    // it is cleared. {2, 5} becomes 0x00050002.
    const uint32_t after = static_cast<uint32_t>(pair[0] & 0xFFFF) | static_cast<uint32_t>(pair[1] & 0xFFFF) << 16;
    pair[0] = pair[1] = 0;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    // No position is kept between calls: each call starts a new iterator at the first member and
    // skips up to the pair. Walking a whole class therefore goes over the early members again and
    // again.
    AllMembersIter *it = AllMembersIterNew(record);
    if (it == nullptr) return SNV_E_OUT_OF_MEMORY;
    // Members are walked in cast-table order, then member order: a member
    // comes after the pair when its cast index is higher, or the same with a
    // higher member number.
    const auto isAfter = [after](uint32_t relative) {
        // The halves are compared separately because the member is in the high bits. As plain
        // numbers {1, 9}, 0x00090001, would be greater than {2, 1}, 0x00010002, although cast 2
        // comes later in the walk.
        const uint32_t cast = relative & 0xFFFF, member = relative >> 16;
        const uint32_t afterCast = after & 0xFFFF, afterMember = after >> 16;
        // A cast of 0 in the starting pair lets every member through, which is how {0, 0} begins a
        // walk.
        return afterCast == 0 || cast > afterCast || (cast == afterCast && member > afterMember);
    };
    // This is also how a walk ends: when no further member matches, the pair is {0, 0} and the
    // result is SNV_E_BAD_ARGUMENT, the same code as for a null argument.
    SnvResult result = SNV_E_BAD_ARGUMENT;
    while (CastMember *m = AllMembersIterNext(it)) {
        if (m->type == kMemberTypeNone) continue;
        const uint32_t relative = MemberRefToMovieRef(record, m->ref);
        if (!isAfter(relative)) continue;
        SnvGuid id{};
        // A member for which no Annex class can be found is passed over and does not end the walk.
        if (!MemberAnnexClassId(m, &id) || std::memcmp(&id, classId, sizeof id) != 0) continue;
        pair[0] = static_cast<int32_t>(relative & 0xFFFF);
        pair[1] = static_cast<int32_t>(relative >> 16);
        result = SNV_OK;
        // The loop is left by break and not by return, so that the iterator is disposed below on
        // this path too.
        break;
    }
    AllMembersIterDispose(it);
    return result;
}

SnvResult MemberClass(void *self, const int32_t *pair, SnvGuid *classId) {
    if (pair == nullptr || classId == nullptr) return SNV_E_BAD_ARGUMENT;
    *classId = SnvGuid{};
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    // Each half keeps 16 bits, with the cast low and the member high, as in NextMemberOfClass.
    const uint32_t relative = static_cast<uint32_t>(pair[0] & 0xFFFF) | static_cast<uint32_t>(pair[1] & 0xFFFF) << 16;
    CastMember *m = GetMemberByMovieRef(record, relative);
    // A missing member, an empty slot and a member without an Annex class all give the same
    // answer.
    if (m == nullptr || m->type == kMemberTypeNone || !MemberAnnexClassId(m, classId)) return SNV_E_REFUSED;
    return SNV_OK;
}

// The stage's window: the support layer's window the movie plays in, while it lives.
KvlImage *WindowFrameOf(MovieRecord *record) {
    if (record == nullptr || record->movie == nullptr) return nullptr;
    auto *window = reinterpret_cast<KvlWindow *>(record->movie->stage.window);
    // The movie may still hold a pointer to a window that has been closed, so the window is asked
    // for by KvlWindowIsLive before its frame is read.
    return window != nullptr && KvlWindowIsLive(window) ? window->frame : nullptr;
}

// The stage's offscreen image onto its window, from one rect to the other.
SnvResult CopyStage(void *self, const SnvRect *to, const SnvRect *from) {
    if (to == nullptr || from == nullptr) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    KvlImage *frame = WindowFrameOf(record);
    KvlImage *offscreen = record->movie != nullptr ? record->movie->stage.offscreen : nullptr;
    // Both images are needed. A movie whose window has closed, or that has no offscreen image, is
    // refused before any access begins.
    if (frame == nullptr || offscreen == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(MovieOf(self));
    SurfaceRecord source{}, destination{};
    SnvResult r = BeginImageAccess(offscreen, &source);
    if (r != SNV_OK) return r;
    r = BeginImageAccess(frame, &destination);
    if (r != SNV_OK) {
        // The source's access is already open when the destination's fails, so it has to be ended
        // here before the return.
        EndImageAccess(&source);
        return r;
    }
    // The blit takes the source rect first, the reverse of this method's own parameters. Mind the
    // order when changing either call.
    r = InkBlit(&source.descriptor, &destination.descriptor, from, to, 0, nullptr, nullptr, nullptr, 0);
    EndImageAccess(&destination);
    EndImageAccess(&source);
    return r;
}

// A surface the Annex may keep: it holds its access until it is released.
SnvResult SurfaceOver(KvlImage *image, void **out) {
    *out = NewHoldingSurfaceObject(image);
    return *out != nullptr ? SNV_OK : SNV_E_REFUSED;
}

// An image-access object over the stage's window.
SnvResult WindowImage(void *self, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    KvlImage *frame = WindowFrameOf(record);
    return frame != nullptr ? SurfaceOver(frame, out) : SNV_E_REFUSED;
}

// An image-access object over the movie's stage offscreen image.
SnvResult StageImage(void *self, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    KvlImage *image = record != nullptr && record->movie != nullptr ? record->movie->stage.offscreen : nullptr;
    // Here a missing movie and a missing offscreen image give the same answer; WindowImage tells
    // the two cases apart.
    if (image == nullptr) return SNV_E_BAD_ARGUMENT;
    return SurfaceOver(image, out);
}

SnvResult LabelFrame(void *self, const char *label, int32_t *frame) {
    return MovieFrameOfLabel(MovieOf(self), label, frame);
}
SnvResult FrameLabel(void *self, int32_t frame, char *buffer, uint32_t size) {
    return MovieLabelOfFrame(MovieOf(self), frame, buffer, size);
}
SnvResult SetLabel(void *self, int32_t frame, const char *name) {
    return SetMovieFrameLabel(MovieOf(self), frame, name);
}

// A score-access object for the movie, its edit of the movie's score open.
SnvResult ScoreAccess(void *self, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    AnnexMovieGuard guard(MovieOf(self));
    return NewScoreAccessObject(record, SessionOf(record), self, true, out);
}

SnvResult Save(void *self, const char *path, int32_t withCasts) {
    if (path == nullptr) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    FileSpec spec;
    // A path that cannot be made into a file spec is reported as a failed save, not as a bad
    // argument; only a null path gets that answer.
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return kZemSaveFailed;
    AnnexMovieGuard guard(MovieOf(self));
    // Any nonzero withCasts is passed on as 1. Only a return of exactly 1 counts as saved.
    return SaveMovieAndCasts(record, &spec, withCasts != 0 ? 1 : 0, 0) == 1 ? SNV_OK : kZemSaveFailed;
}

// A handler of the sprite's scripts in channel n: its behaviours, then its member's.
SnvResult SpriteEvent(void *self, int32_t channel, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                      SnvValue *result, uint8_t *handled) {
    // Both outputs are reset before the checks, so an error cannot leave a handled flag or a value
    // from an earlier call.
    if (handled != nullptr) *handled = 0;
    if (result != nullptr) *result = SnvValue{};
    if (argCount < 0 || (argCount > 0 && args == nullptr)) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // Channels run from 1 to the last one of the movie. A movie without a stage has no sprites to
    // send to and gets the same range error.
    if (record->stage == nullptr || channel < 1 || channel > MovieServiceLastChannel(MovieOf(self))) return SNV_E_RANGE;
    AnnexMovieGuard guard(MovieOf(self));
    const int32_t took =
        SendSpriteEvent(record->stage, MovieOf(self), channel, handler, argCount,
                        reinterpret_cast<const ScriptValue *>(args), reinterpret_cast<ScriptValue *>(result));
    if (handled != nullptr) *handled = took != 0 ? 1 : 0;
    // The answer is SNV_OK even when no script took the event; only the handled flag tells the
    // caller that.
    return SNV_OK;
}

// Two movie-relative pairs, as engine member references, to the host's conversion callback.
SnvResult ConvertPairs(void *self, const int32_t *a, const int32_t *b) {
    if (a == nullptr || b == nullptr) return SNV_E_BAD_ARGUMENT;
    MovieRecord *record = RecordOf(self);
    if (record == nullptr || record->movie == nullptr) return SNV_E_NO_MOVIE_OPEN;
    using ConvertProc = void (*)(SnvWord movie, uint32_t from, uint32_t to);
    auto proc = HostProc<ConvertProc>(GetMovieHostRecord(record), kHostMemberRefConversion);
    if (proc == nullptr) return SNV_E_NO_HOST_HOOK;
    AnnexMovieGuard guard(MovieOf(self));
    const auto ref = [record](const int32_t *p) {
        // The two halves are packed again, {2, 5} as 0x00050002, and then turned from
        // movie-relative into engine references, the form the host's callback takes.
        return MovieRefToMemberRef(record, static_cast<uint32_t>(p[0] & 0xFFFF) | static_cast<uint32_t>(p[1] & 0xFFFF)
                                                                                      << 16);
    };
    const SnvWord first = record->movie->instance != nullptr ? record->movie->instance->word[0] : 0;
    // The callback returns nothing, so SNV_OK means that it was called, not that it changed
    // anything. Its first argument is the first word of the movie's instance, or 0 when there is
    // none.
    proc(first, ref(a), ref(b));
    return SNV_OK;
}

// ---- view rects --------------------------------------------------------------------------

// The point mapped from one rect onto the other, proportionally; an empty
// source maps every point to the target's corner.
void MapPoint(const StageRect &from, const StageRect &to, int32_t point[2]) {
    const int64_t fw = int64_t{from.right} - from.left, fh = int64_t{from.bottom} - from.top;
    const int64_t tw = int64_t{to.right} - to.left, th = int64_t{to.bottom} - to.top;
    // The product is formed before the division, as dividing first would lose the fraction. From
    // 0..320 onto 100..740, x = 80 gives 100 + 80 * 640 / 320 = 260, while 80 / 320 alone would be
    // 0. Points outside the source are not cut off but carry on in the same proportion.
    const int64_t x = fw != 0 ? to.left + (point[0] - int64_t{from.left}) * tw / fw : to.left;
    // The division drops the remainder, so mapping there and back may not return the same point:
    // from a height of 3 onto 2, with both tops at 0, 1 becomes 1 * 2 / 3 = 0, and 0 maps back to
    // 0.
    const int64_t y = fh != 0 ? to.top + (point[1] - int64_t{from.top}) * th / fh : to.top;
    // A point far outside a small source can land beyond 32 bits, so the 64-bit result is held to
    // the nearest limit instead of wrapping round.
    const auto clamp = [](int64_t v) {
        return static_cast<int32_t>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
    };
    point[0] = clamp(x);
    point[1] = clamp(y);
}

SnvResult MapView(void *self, int32_t point[2], bool forward) {
    if (point == nullptr) return SNV_E_BAD_ARGUMENT;
    ScorePlayer *player = MovieOf(self);
    StageRect source{}, dest{};
    // Both rects come from the player in one call, and the point is left unchanged when they
    // cannot be had.
    if (player == nullptr || !GetPlayerViewRects(player, &source, &dest)) return SNV_E_BAD_ARGUMENT;
    if (forward) MapPoint(source, dest, point);
    else MapPoint(dest, source, point);
    return SNV_OK;
}
SnvResult ToView(void *self, int32_t point[2]) { return MapView(self, point, true); }
SnvResult FromView(void *self, int32_t point[2]) { return MapView(self, point, false); }

// ---- host hooks --------------------------------------------------------------------------

HostPlayer *HostOf(void *self) {
    MovieRecord *record = RecordOf(self);
    return record != nullptr ? GetMovieHostRecord(record) : nullptr;
}

// The Annex's three-word frame becomes the movie's context frame. The call
// into the Annex that this runs under drops the frame again when it
// returns, should the Annex not leave it itself.
SnvResult Enter(void *self, void *frame) {
    ScorePlayer *player = MovieOf(self);
    if (player == nullptr || frame == nullptr) return SNV_OK;
    // The host's hook runs before the frame is pushed, and Leave runs its hook after the pop, so
    // in a matched pair both run outside the movie's frame.
    if (auto hook = HostProc<void (*)()>(HostOf(self), kHostEnterHook)) hook();
    // The context stack links the Annex's own memory, which is why Leave can compare it with the
    // top. That memory has to stay valid until the frame is popped.
    PushMovieContext(static_cast<ContextFrame *>(frame), player);
    return SNV_OK;
}

// Only the frame on top is taken off: popping any other would cut the
// frames above it out of the stack.
SnvResult Leave(void *self, void *frame) {
    if (MovieOf(self) == nullptr || frame == nullptr) return SNV_OK;
    // When another frame is on top, this one stays where it is, but the hook below still runs and
    // the answer is still SNV_OK.
    if (ContextTop() == static_cast<ContextFrame *>(frame)) PopContext(static_cast<ContextFrame *>(frame));
    if (auto hook = HostProc<void (*)()>(HostOf(self), kHostLeaveHook)) hook();
    return SNV_OK;
}

SnvResult OpenRecord(void *self, uintptr_t *record) {
    if (MovieOf(self) == nullptr || record == nullptr) return SNV_OK;
    auto hook = HostProc<uintptr_t (*)(uintptr_t *)>(HostOf(self), kHostRecordHook);
    // The record needs at least four words. The fourth keeps the hook's answer, or 0 without a
    // hook, and CloseRecord hands it back to the host, so the Annex must not change it in between.
    record[3] = hook != nullptr ? hook(record) : 0;
    return SNV_OK;
}

SnvResult CloseRecord(void *self, uintptr_t *record) {
    if (MovieOf(self) == nullptr || record == nullptr) return SNV_OK;
    if (auto hook = HostProc<void (*)(uintptr_t, uintptr_t *)>(HostOf(self), kHostRecordDoneHook))
        hook(record[3], record);
    return SNV_OK;
}

} // namespace

SnvResult KeptMovieObject(ScorePlayer *movie, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (movie == nullptr) return SNV_E_NO_MOVIE_OPEN;
    // The object is made at the first request and then kept by the player, so later callers share
    // one identity for the movie until it is released.
    if (movie->movieObject == nullptr) {
        void *identity = nullptr;
        SnvResult r = NewMovieObject(movie, &identity);
        if (r != SNV_OK) return r;
        static const SnvGuid kServices = SNV_IID_MOVIE_SERVICES;
        void *services = nullptr;
        const auto *unknown = *static_cast<const SnvUnknownMethods *const *>(identity);
        r = unknown->queryInterface(identity, &kServices, &services);
        // The services interface holds a reference of its own, so the one from NewMovieObject can
        // go. If the query failed, this release gives up the reference to the unused object, and
        // nothing is kept on the player.
        unknown->release(identity);
        if (r != SNV_OK) return r;
        movie->movieObject = services;
    }
    const auto *kept = *static_cast<const SnvUnknownMethods *const *>(movie->movieObject);
    // The player keeps the first reference and the caller gets a second one, which the caller has
    // to release.
    kept->addRef(movie->movieObject);
    *out = movie->movieObject;
    return SNV_OK;
}

void ReleaseKeptMovieObject(ScorePlayer *movie) {
    if (movie == nullptr || movie->movieObject == nullptr) return;
    void *kept = movie->movieObject;
    // The field is cleared before the release, so that code reached while the object goes away
    // cannot pick it up from the player again.
    movie->movieObject = nullptr;
    // An Annex may hold references that outlive the movie, so the identity is cut off from the
    // player: MovieOf then gives null for them. This has to come before the release, which may
    // destroy the object.
    IdentityWords(InterfaceOwner(kept))[0] = 0;
    (*static_cast<const SnvUnknownMethods *const *>(kept))->release(kept);
}

namespace {

// Shared by both forms so that their common slots cannot drift apart. Despite its name the list
// starts at slot 0 with the three reference methods; GetProp is slot 3 and MemberObject slot 17.
#define MOVIE_SLOTS_3_TO_17                                                                                            \
    SharedQueryInterface, SharedAddRef, SharedRelease, GetProp, SetProp, GetScoreMedia, SetScoreMedia,                 \
        SetScoreMediaAndRelease, CallHandler, CastCount, CastAt, CastByName, FindInCastByName, AddCast, AddCastFile,   \
        RemoveCast, FindMember, MemberObject
// These nine follow at different places: CopyStage is slot 18 in the first form and slot 20 in the
// second. A slot added to either list moves all that come after it.
#define MOVIE_SLOTS_AFTER                                                                                              \
    CopyStage, WindowImage, StageImage, LabelFrame, FrameLabel, SetLabel, ScoreAccess, Save, SpriteEvent

} // namespace

const MovieServicesMethods kMovieServicesTable = {MOVIE_SLOTS_3_TO_17, MOVIE_SLOTS_AFTER};
// The two class slots take 18 and 19, the shared tail runs from 20 to 28, and ConvertPairs ends
// the table as slot 29.
const MovieServices2Methods kMovieServices2Table = {MOVIE_SLOTS_3_TO_17, NextMemberOfClass, MemberClass,
                                                    MOVIE_SLOTS_AFTER, ConvertPairs};
const MovieViewRectsMethods kMovieViewRectsTable = {SharedQueryInterface, SharedAddRef, SharedRelease, ToView,
                                                    FromView};
const MovieHostHooksMethods kMovieHostHooksTable = {SharedQueryInterface, SharedAddRef, SharedRelease, Enter, Leave,
                                                    OpenRecord,           CloseRecord};
