/*
 * Implements the methods behind cast objects, member objects and a member's media and linked-file
 * interfaces. An object stores only an identity record, so a method fetches that record with
 * DataOf, resolves it to the live movie and cast or member, and enters the movie guard before it
 * calls the engine. Pointers to members do not outlive such a call, and after engine operations
 * that may replace a member's record it is looked up again by its reference. The exported Cast...
 * and ...Media functions do the same work from a plain record, and the method tables at the end of
 * the sections tie the static functions to their interface slots.
 */
#include "zem/services/cast_services.h"

#include <cstring>
#include <vector>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/film_loop_member.h"
#include "cast/media_format.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/member_stream.h"
#include "cast/members.h"
#include "cast/picture_data.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/movie_save.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/player/member_ops.h"
#include "parlo/player/member_props.h"
#include "parlo/values/value.h"
#include "score/annex_sprites.h"
#include "score/film_loop_data.h"
#include "score/frame_messages.h"
#include "score/score_player.h"
#include "score/sprite_channels.h"
#include "score/sprite_setup.h"
#include "zem/annex/annex_calls.h"
#include "zem/annex/annex_members.h"
#include "zem/annex/annex_wrappers.h"
#include "zem/annex/dib_media.h"
#include "zem/annex/media_types.h"
#include "zem/component/class_registry.h"
#include "zem/component/engine_classes.h"
#include "zem/component/registry.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_props.h"
#include "zem/services/score_access.h"
#include "zem/services/score_objects.h"
#include "zem/services/scripting_services.h"

#include "platform/clipboard_sound.h"
#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/image_import.h"
#include "platform/list.h"
#include "platform/sound.h"

// Member property 8 (the linked file) goes through the member property export.
extern "C" int32_t SetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value);

namespace {

// The classes are what NewCastObject and CastMemberObjectOf instantiate; the interface ids select
// which interface of the new object is returned.
const SnvGuid kCastClass = SNV_GUID(0xAC4020FE, 0x0002, 0x46B0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMemberClass = SNV_GUID(0xAC40213F, 0x0002, 0x5646, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kCastIid = SNV_IID_CAST_SERVICES;
const SnvGuid kMemberIid = SNV_IID_MEMBER_SERVICES;

// The movie record a reference names: its own, or the current movie's.
MovieRecord *MovieOf(uintptr_t movie) {
    // Zero stands for the current movie, looked up afresh on each call, so such a reference
    // follows whichever movie is current. The result can be null.
    auto *player = reinterpret_cast<ScorePlayer *>(movie);
    if (player != nullptr) return player->record;
    MovieRecord *record = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record);
    return record;
}

// A non-null cast implies a non-null movie, since the cast is looked up only in a movie that was
// found. Callers therefore test the cast alone before they use movie->player.
struct ResolvedCast {
    MovieRecord *movie;
    CastLib *cast;
};
// Accepts a null reference and answers two nulls. Only the low 16 bits of the cast word take part
// in the lookup.
ResolvedCast Resolve(const ZemCastRef *ref) {
    MovieRecord *movie = ref != nullptr ? MovieOf(ref->movie) : nullptr;
    CastLib *cast =
        movie != nullptr ? GetCastLibByMovieIndex(movie, static_cast<int32_t>(ref->cast & 0xFFFF)) : nullptr;
    return {movie, cast};
}

// The member in slot n, or null for a slot without one.
CastMember *MemberInSlot(const CastLib *cast, int32_t n) {
    // The list is in member order, so the search can stop at the first higher number: with slots 1
    // and 4 listed, a search for 3 ends at 4.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        const int32_t number = MemberNumber(m);
        // An entry can remain for a slot that was emptied, and it counts as no member.
        if (number == n) return m->type != kMemberTypeNone ? m : nullptr;
        if (number > n) break;
    }
    return nullptr;
}

// Walks the slots from `from` by `step` within 1..32000, answering the
// first whose occupancy is `occupied`.
SnvResult Walk(const ZemCastRef *ref, int32_t from, int32_t step, bool occupied, int32_t *n) {
    if (n == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    // Resolved before the guard, which needs the movie's player.
    ResolvedCast r = Resolve(ref);
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    AnnexMovieGuard guard(r.movie != nullptr ? r.movie->player : nullptr);
    if (occupied) {
        // Occupied slots: through the slot list, which is kept in member order.
        const int32_t count = KvlListCount(r.cast->members);
        for (int32_t k = 0; k < count; ++k) {
            // The same loop serves both directions: with 5 entries and a negative step, k = 0
            // visits entry 4.
            const int32_t i = step > 0 ? k : count - 1 - k;
            auto *m = static_cast<CastMember *>(KvlListItemAddress(r.cast->members, i));
            const int32_t number = MemberNumber(m);
            // Passes over emptied entries and those on the near side of the start. Going up from
            // 5, entries 1 to 4 are skipped; going down from 5, those above 5 are.
            if (m->type == kMemberTypeNone || (step > 0 ? number < from : number > from)) continue;
            if (number < 1 || number > kZemMemberSlots) continue;
            *n = number;
            return SNV_OK;
        }
        return SNV_E_NO_MEMBER;
    }
    // Free slots: one pass over the slot list beside the count, so that a
    // full cast costs one walk and not one search per number.
    const int32_t count = KvlListCount(r.cast->members);
    // s is the slot that would be free next. It moves on only while the list shows it occupied, so
    // a gap or an emptied entry ends the walk. With members 1, 2 and 4, going up from 1, s becomes
    // 2, then 3; entry 4 is not 3, so 3 is the answer.
    int32_t s = from;
    for (int32_t k = 0; k < count && s >= 1 && s <= kZemMemberSlots; ++k) {
        const int32_t i = step > 0 ? k : count - 1 - k;
        auto *m = static_cast<CastMember *>(KvlListItemAddress(r.cast->members, i));
        const int32_t number = MemberNumber(m);
        // Entries before the start do not matter to the walk.
        if (step > 0 ? number < s : number > s) continue;
        if (number != s || m->type == kMemberTypeNone) break; // s has no member
        s += step;
    }
    // Covers a start outside the slots as well as a walk that ran off either end because each
    // remaining slot was taken.
    if (s < 1 || s > kZemMemberSlots) return SNV_E_NO_MEMBER;
    *n = s;
    return SNV_OK;
}

// Leads from an interface pointer through its owner object to the record in the instance data. The
// template argument must be the record type of that object's class: ZemCastRef for casts,
// ZemMemberRef for members.
template <typename Data> Data *DataOf(void *self) {
    return static_cast<Data *>(SNV_INSTANCE_DATA(InterfaceOwner(self)));
}

// ---- cast objects ----------------------------------------------------------------------

SnvResult CGetProp(void *self, SnvSymbol property, SnvValue *value) {
    // The value is cleared before the lookup, so that a failure on the way does not leave the
    // caller's old contents looking like an answer.
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    *value = SnvValue{};
    return CastPropertyGet(DataOf<ZemCastRef>(self), property, value);
}
SnvResult CSetProp(void *self, SnvSymbol property, const SnvValue *value) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // The property table takes a writable value, so it is given a shallow copy and the caller's
    // struct stays as it was.
    SnvValue copy = *value;
    return CastPropertySet(DataOf<ZemCastRef>(self), property, &copy);
}

// A member by name in this cast; with another movie's object given, the
// cast is first looked up by its name in that movie.
SnvResult CFindIn(void *self, void *movieObject, const char *name, int32_t *n) {
    // Without a movie object, or with one for the cast's own movie, this is a plain search in this
    // cast. Otherwise the cast's name carries the search over to the other movie, because a cast
    // index has meaning only within one movie.
    if (n == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    const ZemCastRef *ref = DataOf<ZemCastRef>(self);
    if (movieObject == nullptr) return CastFindMemberByName(ref, name, n);
    // The movie is read through the object's identity interface, so that
    // only a movie object is taken for one.
    ScorePlayer *other = nullptr;
    const SnvResult got = MovieOfObject(movieObject, &other);
    // A movie object with no movie open is accepted: other stays null and the search falls back to
    // this cast. Any other failure means the object is not a usable movie object.
    if (got != SNV_OK && got != SNV_E_NO_MOVIE_OPEN) return SNV_E_BAD_ARGUMENT;
    ResolvedCast own = Resolve(ref);
    if (other == nullptr || own.movie == other->record) return CastFindMemberByName(ref, name, n);
    // Must come before the table access below, since own.movie may be null when no cast was found.
    if (own.cast == nullptr) return SNV_E_NO_CAST;
    MovieCastEntry *entry = nullptr;
    const int32_t index = static_cast<int32_t>(ref->cast & 0xFFFF);
    // Only a cast listed in the movie's table has a name to carry over; one referred to by engine
    // library number lies outside the index range.
    if (index >= 1 && index <= own.movie->castTable.count) entry = GetMovieCastEntry(&own.movie->castTable, index);
    if (entry == nullptr || entry->name == nullptr) return SNV_E_NO_CAST;
    char castName[256];
    const size_t size = KvlGetHandleSize(entry->name);
    // Bounded by the handle's size and by 255, so that the terminator still fits in castName and
    // an unterminated name is not read past its end.
    const size_t length = strnlen(static_cast<const char *>(KvlHandleData(entry->name)), size < 255 ? size : 255);
    std::memcpy(castName, KvlHandleData(entry->name), length);
    castName[length] = 0;
    MovieCastEntry *there = FindMovieCastByName(other->record, castName);
    if (there == nullptr) return SNV_E_NO_CAST;
    // A temporary reference with the index from the other movie's table, so that the common search
    // can be used unchanged.
    const ZemCastRef found{
        reinterpret_cast<uintptr_t>(other),
        reinterpret_cast<uintptr_t>(other->record->movie != nullptr ? other->record->movie->session : nullptr), 0,
        there->index};
    return CastFindMemberByName(&found, name, n);
}
SnvResult CFirst(void *self, int32_t *n) { return CastFirstMember(DataOf<ZemCastRef>(self), n); }
SnvResult CNext(void *self, int32_t after, int32_t *n) { return CastNextMember(DataOf<ZemCastRef>(self), after, n); }
SnvResult CLast(void *self, int32_t *n) { return CastLastMember(DataOf<ZemCastRef>(self), n); }
SnvResult CFirstFree(void *self, int32_t *n) { return CastFirstFreeSlot(DataOf<ZemCastRef>(self), n); }
SnvResult CNextFree(void *self, int32_t after, int32_t *n) {
    return CastNextFreeSlot(DataOf<ZemCastRef>(self), after, n);
}
SnvResult CLastFree(void *self, int32_t *n) { return CastLastFreeSlot(DataOf<ZemCastRef>(self), n); }
SnvResult CFind(void *self, const char *name, int32_t *n) {
    return CastFindMemberByName(DataOf<ZemCastRef>(self), name, n);
}
SnvResult CMember(void *self, int32_t n, void **out) { return CastMemberObjectOf(DataOf<ZemCastRef>(self), n, out); }
// The script context of the cast's movie, for the member operations that
// run as scripts run them.
ExecContext *ScriptContextOf(MovieRecord *movie) {
    // Null when the movie has no stage; callers that need a context answer SNV_E_REFUSED then.
    return movie != nullptr && movie->stage != nullptr ? movie->stage->holder.context : nullptr;
}

// The new member's type is given as text and turned into a symbol, as a script would name it. The
// checks run in a fixed order, cast, slot, context, then type, so the first failing one decides
// the error.
SnvResult CNew(void *self, int32_t slot, const char *typeName) {
    if (typeName == nullptr) return SNV_E_BAD_ARGUMENT;
    ResolvedCast r = Resolve(DataOf<ZemCastRef>(self));
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    if (slot < 1) return SNV_E_NO_CAST;
    if (slot > kZemMemberSlots) return SNV_E_RANGE;
    ExecContext *context = ScriptContextOf(r.movie);
    if (context == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(r.movie->player);
    const SymbolId type = SymbolIdOfText(typeName, std::strlen(typeName));
    if (type <= 0) return SNV_E_RANGE;
    // An engine member reference holds the library number in the low 16 bits and the slot in the
    // high 16: library 2, slot 5 gives 0x00050002. The engine number is used here, not the
    // movie-relative index of the record.
    return NewMemberOfType(context, static_cast<uint32_t>(r.cast->number) | static_cast<uint32_t>(slot) << 16, type);
}

SnvResult CErase(void *self, int32_t n) {
    ResolvedCast r = Resolve(DataOf<ZemCastRef>(self));
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    // The slot is tested for a member first, so that erasing an empty one answers SNV_E_NO_MEMBER
    // without calling the engine.
    if (n < 1 || n > kZemMemberSlots || MemberInSlot(r.cast, n) == nullptr) return SNV_E_NO_MEMBER;
    AnnexMovieGuard guard(r.movie->player);
    const uint32_t ref = static_cast<uint32_t>(r.cast->number) | static_cast<uint32_t>(n) << 16;
    return EraseMember(r.movie->player, r.cast->session, ref) ? SNV_OK : SNV_E_NO_MEMBER;
}

// Member n of this cast into a slot of the target cast (65535 and above:
// its first free slot).
SnvResult CDuplicate(void *self, int32_t n, void *targetCast, int32_t slot) {
    // Works under the source movie's context and guard; the target cast contributes only its
    // library number and may belong to another movie.
    if (targetCast == nullptr) return SNV_E_BAD_ARGUMENT;
    ResolvedCast from = Resolve(DataOf<ZemCastRef>(self));
    if (from.cast == nullptr) return SNV_E_NO_CAST;
    // The target's identity is read through its identity interface, so
    // that only a cast object is taken for one.
    static const SnvGuid kCastIdentity =
        SNV_GUID(0xAC402120, 0x0002, 0x4F16, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    void *identity = nullptr;
    auto *target = static_cast<SnvUnknown *>(targetCast);
    // The query hands out a reference of its own, which is released as soon as the record has been
    // copied out.
    if (target->methods->queryInterface(target, &kCastIdentity, &identity) != SNV_OK || identity == nullptr)
        return SNV_E_BAD_ARGUMENT;
    struct IdentityMethods {
        SNV_UNKNOWN_SLOTS;
        SnvResult (*get)(void *self, void *out);
    };
    // Filled by the identity interface's first method after the three shared ones; a local copy,
    // so it stays valid after the release below.
    ZemCastRef to{};
    const SnvResult got = (*static_cast<const IdentityMethods *const *>(identity))->get(identity, &to);
    static_cast<SnvUnknown *>(identity)->methods->release(identity);
    if (got != SNV_OK) return got;
    ResolvedCast into = Resolve(&to);
    if (into.cast == nullptr) return SNV_E_NO_CAST;
    if (n < 1 || n > kZemMemberSlots || MemberInSlot(from.cast, n) == nullptr) return SNV_E_NO_MEMBER;
    if (slot < 1) return SNV_E_NO_MEMBER;
    ExecContext *context = ScriptContextOf(from.movie);
    if (context == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(from.movie->player);
    const uint32_t source = static_cast<uint32_t>(from.cast->number) | static_cast<uint32_t>(n) << 16;
    // Everything from 65535 up becomes 65535, the largest value the high half of a reference can
    // hold and the mark for the first free slot. Without the clamp, 65537 would be shifted into
    // slot 1.
    const uint32_t number = slot >= 65535 ? 65535u : static_cast<uint32_t>(slot);
    const uint32_t destination = static_cast<uint32_t>(into.cast->number) | number << 16;
    // Minus one is the failure mark here, not zero.
    return DuplicateMemberTo(context, source, destination) == -1 ? SNV_E_NO_MEMBER : SNV_OK;
}

SnvResult CSave(void *self, const char *path) {
    if (path == nullptr) return SNV_E_BAD_ARGUMENT;
    ResolvedCast r = Resolve(DataOf<ZemCastRef>(self));
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    FileSpec spec;
    // A path that does not make a file specification answers the same code as a failed save, so a
    // caller sees one error for both.
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return kZemSaveFailed;
    AnnexMovieGuard guard(r.movie->player);
    // Only a result of exactly 1 counts as saved.
    return SaveMovieFile(r.movie, r.cast, &spec, 0) == 1 ? SNV_OK : kZemSaveFailed;
}

// ---- member objects ----------------------------------------------------------------------

struct ResolvedMember {
    MovieRecord *movie;
    uint32_t ref; // the engine's member reference, 0 none
};
// Builds the packed reference, cast low and member high. An absolute record already has engine
// numbers and is used as it is; a relative one goes through the movie's table, and without a movie
// the reference is 0. Callers must be ready for a null movie together with a non-zero reference
// when the record is absolute.
ResolvedMember ResolveMember(const ZemMemberRef *m) {
    MovieRecord *movie = MovieOf(m->movie);
    const uint32_t pair = (m->cast & 0xFFFF) | (m->member & 0xFFFF) << 16;
    if (m->absolute) return {movie, pair};
    return {movie, movie != nullptr ? MovieRefToMemberRef(movie, pair) : 0};
}

// Shared by get and set. On a get the value is an output and is cleared at once; on a set it is
// the input and must reach the engine untouched.
SnvResult MemberProp(void *self, SnvSymbol p, SnvValue *value, int32_t isSet) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    if (!isSet) *value = SnvValue{};
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    // Member properties run as script operations, so a movie without a stage or a context refuses
    // them.
    if (r.movie == nullptr || r.movie->stage == nullptr || r.movie->stage->holder.context == nullptr)
        return SNV_E_REFUSED;
    if (r.ref == 0) return SNV_E_REFUSED;
    AnnexMovieGuard guard(r.movie->player);
    return MemberPropForScript(r.movie->stage->holder.context, r.ref, isSet, p, reinterpret_cast<ScriptValue *>(value));
}
SnvResult MGetProp(void *self, SnvSymbol p, SnvValue *value) { return MemberProp(self, p, value, 0); }
SnvResult MSetProp(void *self, SnvSymbol p, const SnvValue *value) {
    return MemberProp(self, p, const_cast<SnvValue *>(value), 1);
}
SnvResult MGetMedia(void *self, SnvMediaDescriptor *media) { return GetMemberMedia(DataOf<ZemMemberRef>(self), media); }
SnvResult MSetMedia(void *self, const SnvMediaDescriptor *media) {
    return SetMemberMedia(DataOf<ZemMemberRef>(self), media);
}
// Takes over the caller's block only on success. After a failure the data stays in the descriptor
// and is still the caller's to release. The outcome of the release itself is not reported.
SnvResult MSetMediaRelease(void *self, SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    SnvResult r = SetMemberMedia(DataOf<ZemMemberRef>(self), media);
    if (r == SNV_OK) ReleaseMediaData(media);
    return r;
}

// A handler of the member's own script, under the member's movie.
SnvResult MCall(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result) {
    if (result != nullptr) *result = SnvValue{};
    // This slot has no way to report whether a handler ran, so the flag is taken here and dropped;
    // MEvent passes it on.
    uint8_t handled = 0;
    return SendMemberHandler(DataOf<ZemMemberRef>(self), handler, argCount, args, result, &handled);
}
SnvResult MNothing(void *) { return SNV_OK; }

// A score-access object on the member's own score (film loops).
SnvResult MScore(void *self, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    if (r.movie == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(r.movie->player);
    // The object itself is passed along as well, since the score wanted is the member's own and
    // not the movie's.
    return NewScoreAccessObject(r.movie, r.movie->movie != nullptr ? r.movie->movie->session : nullptr, self, true,
                                out);
}

SnvResult MEvent(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                 uint8_t *handled) {
    return SendMemberHandler(DataOf<ZemMemberRef>(self), handler, argCount, args, result, handled);
}

// ---- media access ---------------------------------------------------------------------------

CastMember *MemberOf(const ResolvedMember &r) {
    // The session needed for the lookup comes from the movie, so a record without one cannot give
    // a member. Callers may use r.movie->player after a non-null answer.
    if (r.movie == nullptr || r.ref == 0 || r.movie->movie == nullptr) return nullptr;
    CastMember *m = GetMemberByRef(r.movie->movie->session, r.ref);
    // A slot whose type is none is treated as having no member.
    return m != nullptr && m->type != kMemberTypeNone ? m : nullptr;
}

// Translates the engine's flags into the interface's own bits: 1 for changed media, 2 for changed
// attributes, 3 for both. Other change flags are not shown.
SnvResult AChangeFlags(void *self, uint32_t *flags) {
    if (flags == nullptr) return SNV_E_BAD_ARGUMENT;
    *flags = 0;
    CastMember *m = MemberOf(ResolveMember(DataOf<ZemMemberRef>(self)));
    if (m == nullptr) return SNV_E_RANGE;
    if (m->changeFlags & kChangeMedia) *flags |= 1;
    if (m->changeFlags & kChangeAttributes) *flags |= 2;
    return SNV_OK;
}
// The reverse of AChangeFlags: 1 marks the media, 2 the attributes. Further bits are ignored, and
// when nothing remains the call succeeds without telling the engine.
SnvResult ASetChanged(void *self, uint8_t bits) {
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_RANGE;
    const uint32_t flags = ((bits & 1) ? kChangeMedia : 0u) | ((bits & 2) ? kChangeAttributes : 0u);
    if (flags == 0) return SNV_OK;
    AnnexMovieGuard guard(r.movie->player);
    MemberChanged(r.movie->player, m, flags);
    // The member is found again by its reference, since announcing the change may have replaced or
    // removed its record.
    if (CastMember *again = MemberOf(r)) AnnexMemberSyncKept(again, r.movie->player);
    return SNV_OK;
}
SnvResult ANotify(void *self, intptr_t a, intptr_t b) {
    const ZemMemberRef *ref = DataOf<ZemMemberRef>(self);
    ResolvedMember r = ResolveMember(ref);
    if (r.movie == nullptr) return SNV_E_REFUSED;
    // The record goes along with the player because the notifier resolves the member itself.
    return NotifyMemberSprites(r.movie->player, ref, a, b);
}
SnvResult AMediaChanged(void *self) {
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    // Only members of the Annex type have an asset whose media can change in this way.
    if (m == nullptr || m->type != kMemberTypeAnnex) return SNV_E_METHOD_UNDEFINED;
    AnnexMovieGuard guard(r.movie->player);
    // A redraw only: the sprites are to show the new media, while the media and attribute change
    // flags are not raised here.
    MemberChanged(r.movie->player, m, kChangeRedrawOnly);
    // What the member keeps (and saves) is the asset's changed media now.
    if (CastMember *again = MemberOf(r)) AnnexMemberSyncKept(again, r.movie->player);
    return SNV_OK;
}
SnvResult APurge(void *self) {
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_OK;
    AnnexMovieGuard guard(r.movie->player);
    // A member with unsaved changes keeps its data, because purging it would lose them. The caller
    // gets SNV_OK whether or not anything was purged, and also when there is no member.
    if (m->changeFlags == 0) PurgeMemberIfUnused(r.movie->player, m);
    return SNV_OK;
}
SnvResult ALoadLinked(void *self) {
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(r.movie->player);
    int32_t result = 0;
    // Loading may replace the member, so from here on it is looked up by its reference and m is no
    // longer used.
    if (!LoadLinkedMedia(r.movie, m, &result)) return SNV_E_REFUSED;
    // Used and dropped once, so that it is in memory and on its purge list.
    if (CastMember *again = GetMemberByRef(r.movie->movie->session, r.ref)) {
        // The use and the unuse have to balance; the member is looked up between them because
        // using it can move its record too.
        if (!UseMember(r.movie->player, again)) return SNV_E_REFUSED;
        if (CastMember *used = GetMemberByRef(r.movie->movie->session, r.ref)) UnuseMember(used);
    }
    return SNV_OK;
}

// Gives the movie-relative cast and member numbers in pair[0] and pair[1]. A relative record is
// answered from its own words, without needing a movie or checking that the member exists.
SnvResult APair(void *self, int32_t *pair) {
    if (pair == nullptr) return SNV_E_BAD_ARGUMENT;
    pair[0] = pair[1] = 0;
    const ZemMemberRef *ref = DataOf<ZemMemberRef>(self);
    if (!ref->absolute) {
        pair[0] = static_cast<int32_t>(ref->cast & 0xFFFF);
        pair[1] = static_cast<int32_t>(ref->member & 0xFFFF);
        return SNV_OK;
    }
    MovieRecord *movie = MovieOf(ref->movie);
    if (movie == nullptr) return SNV_E_REFUSED;
    // The table conversion goes the other way from ResolveMember, with the same packing: a result
    // of 0x00070003 is split into cast 3 and member 7.
    const uint32_t relative = MemberRefToMovieRef(movie, (ref->cast & 0xFFFF) | (ref->member & 0xFFFF) << 16);
    pair[0] = static_cast<int32_t>(relative & 0xFFFF);
    pair[1] = static_cast<int32_t>(relative >> 16);
    return SNV_OK;
}

// ---- the linked file ------------------------------------------------------------------------

// What a target is handed a path through: its slot 3.
struct PathTargetMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*open)(void *self, const char *path, int32_t kind, intptr_t a, intptr_t b);
};

// The target must offer the PathTargetMethods layout, as its slot is called without a query. Its
// result becomes the caller's result.
SnvResult HandPath(void *target, const FileSpec &spec, int32_t kind) {
    char path[262];
    KvlFileSpecPath(&spec, path, sizeof path, 260);
    return (*static_cast<const PathTargetMethods *const *>(target))->open(target, path, kind, 0, 0);
}

SnvResult LOpenLinked(void *self, void *target) {
    if (target == nullptr) return SNV_E_BAD_ARGUMENT;
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    // A member that is not linked is refused just like a missing one, since neither has a file to
    // open.
    if (m == nullptr || !IsMemberLinked(m)) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(r.movie->player);
    FileSpec spec{};
    if (!GetMemberLinkedFile(r.movie, m, &spec, 0)) return SNV_E_BAD_ARGUMENT;
    return HandPath(target, spec, -1);
}

// The local copy of a network-linked member's file once it has all
// arrived, else the linked file itself.
SnvResult LOpenCacheOrLinked(void *self, void *target) {
    if (target == nullptr) return SNV_E_BAD_ARGUMENT;
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    // Unlike LOpenLinked, a missing member is a success here, and the target is not called.
    if (m == nullptr) return SNV_OK;
    if (m->linkStream != nullptr) {
        char path[262];
        AnnexMovieGuard guard(r.movie->player);
        // No cache path means the copy cannot be used yet, so the call is refused instead of
        // falling back to the linked file.
        if (!MemberStreamCachePath(m, path, sizeof path)) return SNV_E_REFUSED;
        return (*static_cast<const PathTargetMethods *const *>(target))->open(target, path, 2, 0, 0);
    }
    return LOpenLinked(self, target);
}

// The answer is the number 1 or 0, not a status: a missing member answers 0, the same as an
// unlinked one.
SnvResult LIsLinked(void *self) {
    CastMember *m = MemberOf(ResolveMember(DataOf<ZemMemberRef>(self)));
    return m != nullptr && IsMemberLinked(m) ? 1 : 0;
}

SnvResult LStream(void *self, void **stream) {
    if (stream == nullptr) return SNV_E_BAD_ARGUMENT;
    *stream = nullptr;
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(r.movie->player);
    ZemStream *out = nullptr;
    // A call that succeeds without producing a stream counts as a failure, so SNV_OK comes only
    // with a usable stream.
    if (!GetMemberLinkedStream(r.movie, m, &out, 0) || out == nullptr) return SNV_E_BAD_ARGUMENT;
    *stream = out;
    return SNV_OK;
}

SnvResult LTenth(void *self) {
    return MemberOf(ResolveMember(DataOf<ZemMemberRef>(self))) != nullptr ? SNV_E_SERVICE_NOT_IMPLEMENTED : SNV_OK;
}

// Answers 1 or 0 in place of a status code, and 0 for a missing member.
SnvResult LErasing(void *self) {
    CastMember *m = MemberOf(ResolveMember(DataOf<ZemMemberRef>(self)));
    return m != nullptr && (m->flags & kMemberErasing) != 0 ? 1 : 0;
}

// The name an Annex's named stream gives through its slot 19, checked to
// end inside the buffer; false when there is no stream or no name.
bool NameOfStream(void *stream, char (&path)[SNV_STREAM_NAME_MAX + 1]) {
    if (stream == nullptr) return false;
    // The buffer has one byte more than the length given to the stream. Clearing it first and
    // setting the last byte afterwards keeps the text terminated even if the stream fills the
    // whole length.
    std::memset(path, 0, sizeof path);
    const auto *methods = *static_cast<const SnvNamedStreamMethods *const *>(stream);
    if (methods->name == nullptr || methods->name(stream, path, SNV_STREAM_NAME_MAX) != SNV_OK) return false;
    path[SNV_STREAM_NAME_MAX] = '\0';
    return path[0] != '\0';
}

// The file a stream names, looked for as the member's linked files are; a
// movie without a record has nothing to search with and takes the path as
// it is. The target hears of it only when it was found.
SnvResult LLocate(void *self, void *nameStream, int32_t kind, void *target) {
    if (target == nullptr) return SNV_E_BAD_ARGUMENT;
    char path[SNV_STREAM_NAME_MAX + 1];
    if (!NameOfStream(nameStream, path)) return SNV_E_BAD_ARGUMENT;
    FileSpec spec{};
    if (!KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path)) return SNV_E_BAD_ARGUMENT;
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    if (r.movie == nullptr) return HandPath(target, spec, -1);
    AnnexMovieGuard guard(r.movie->player);
    CastMember *m = MemberOf(r);
    // The session is optional here, as the search can run for a movie record without an engine
    // movie.
    EngineSession *session = r.movie->movie != nullptr ? r.movie->movie->session : nullptr;
    MovieChunkContext ctx = MovieChunkContextOf(r.movie, session);
    // The member's cast library takes part in the search when there is a member. A file that was
    // not found is still SNV_OK, so the caller learns the outcome only from whether the target was
    // called.
    if (!LocateLinkedFile(&ctx, m != nullptr ? CastLibOfMember(m) : nullptr, &spec, kind, 0, 0, 1)) return SNV_OK;
    return HandPath(target, spec, -1);
}

// The stream's name becomes the member's linked file, through the member
// property setter as a script's relink goes; the setter only relinks linked
// members, so the linked bit is held set for the change.
SnvResult LRelink(void *self, void *stream) {
    char path[SNV_STREAM_NAME_MAX + 1];
    if (!NameOfStream(stream, path)) return SNV_E_BAD_ARGUMENT;
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_BAD_ARGUMENT;
    AnnexMovieGuard guard(r.movie->player);
    // Remembers whether the member was linked, so that the borrowed bit can be put back below
    // whatever the setter answers.
    const uint32_t linked = m->attrFlags & kAttrLinked;
    m->attrFlags |= kAttrLinked;
    SnvMemberValue value{};
    value.word[0] = reinterpret_cast<SnvWord>(path);
    const uint32_t ref = r.ref;
    const int32_t ok = SetMemberProp(r.movie->movie, r.movie->player, ref, 8, &value);
    // Looked up again because the setter may have replaced the record; the old pointer must not be
    // written to. Only the linked bit is restored, and other attribute changes made by the setter
    // are kept.
    if (CastMember *after = GetMemberByRef(r.movie->movie->session, ref)) {
        after->attrFlags = (after->attrFlags & ~kAttrLinked) | linked;
        // The missing-link mark is dropped only when the new file was taken.
        if (ok) after->flags &= ~kMemberLinkMissing;
    }
    return ok ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

// Flag 0 on a linked member: its media again from its file (as stored, not
// searched for), by the import its handler does for an unlinked member.
// Any other flag, or a member that is not linked, has nothing to do.
SnvResult LReload(void *self, int32_t flag) {
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    CastMember *m = MemberOf(r);
    if (flag != 0 || m == nullptr || !IsMemberLinked(m)) return SNV_OK;
    AnnexMovieGuard guard(r.movie->player);
    FileSpec spec{};
    // Checked before the member is touched, so that a missing file leaves it linked and with its
    // present media.
    if (!GetMemberLinkedFile(r.movie, m, &spec, 0) || spec.path[0] == '\0' || !KvlFileExists(&spec))
        return SNV_E_BAD_ARGUMENT;
    const uint32_t ref = r.ref;
    // The import handler must see an unlinked member. Every path from here on passes the line that
    // sets the bit again, so no early return may be added in between.
    m->attrFlags &= ~kAttrLinked;
    MemberMessage message = MakeMemberMessage(m, r.movie->player, kMemberOpImport);
    // The specification is a local passed by address, valid only while the handler runs.
    message.arg[2] = reinterpret_cast<intptr_t>(&spec);
    const int32_t ok = CallMemberProc(&message);
    // The handler may have replaced the slot's record: it is found again.
    if (CastMember *after = GetMemberByRef(r.movie->movie->session, ref)) after->attrFlags |= kAttrLinked;
    return ok ? SNV_OK : SNV_E_BAD_ARGUMENT;
}

// Changes the flag directly, without marking the member as changed.
SnvResult LKindFlag(void *self, int32_t on) {
    CastMember *m = MemberOf(ResolveMember(DataOf<ZemMemberRef>(self)));
    if (m == nullptr) return SNV_E_BAD_ARGUMENT;
    if (on != 0) m->flags |= kMemberAnnexKindFlag;
    else m->flags &= ~kMemberAnnexKindFlag;
    return SNV_OK;
}

} // namespace

// The order is the interface's slot order. The entries are positional, so a method added or moved
// here shifts what callers reach.
const MemberLinkedFileMethods kMemberLinkedFileTable = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    LLocate,
    LRelink,
    LOpenLinked,
    LOpenCacheOrLinked,
    LReload,
    LIsLinked,
    LStream,
    LTenth,
    LKindFlag,
    LErasing,
};

// The shared path of MCall and MEvent. Both outputs are reset before any check, so they are
// defined after every error; a successful call says only that the message was sent, and handled
// tells whether a script took it.
SnvResult SendMemberHandler(const ZemMemberRef *ref, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                            SnvValue *result, uint8_t *handled) {
    if (handled != nullptr) *handled = 0;
    if (result != nullptr) *result = SnvValue{};
    // A negative count, or a positive one without arguments, is refused; a count of 0 may come
    // with null args.
    if (ref == nullptr || argCount < 0 || (argCount > 0 && args == nullptr)) return SNV_E_BAD_ARGUMENT;
    ResolvedMember r = ResolveMember(ref);
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_NO_MEMBER;
    if (r.movie->stage == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(r.movie->player);
    ScriptValue answer = VoidValue();
    const int32_t took = SendHandlerToMemberScript(r.movie->stage, m, handler, argCount,
                                                   reinterpret_cast<const ScriptValue *>(args), &answer);
    // The answer passes to the caller when a result is wanted. Otherwise it is released here,
    // because nobody else would hold it.
    if (result != nullptr) *reinterpret_cast<ScriptValue *>(result) = answer;
    else if (ExecContext *context = ScriptContextOf(r.movie)) ReleaseValue(&context->values, answer);
    if (handled != nullptr) *handled = took != 0 ? 1 : 0;
    return SNV_OK;
}

// The slot after `after`: an Annex may give any number, and one past the
// last slot is no slot at all (it is not the first one again).
static int32_t SlotAfter(int32_t after) {
    // Compares before adding, so the largest integer cannot overflow. With 32000 slots, -5 and 0
    // both give 1, 7 gives 8, and 32000 or more gives 32001, which Walk answers with
    // SNV_E_NO_MEMBER.
    return after < 0 ? 1 : after >= kZemMemberSlots ? kZemMemberSlots + 1 : after + 1;
}

SnvResult CastFirstMember(const ZemCastRef *cast, int32_t *n) { return Walk(cast, 1, 1, true, n); }
SnvResult CastNextMember(const ZemCastRef *cast, int32_t after, int32_t *n) {
    return Walk(cast, SlotAfter(after), 1, true, n);
}
// Starts at the highest slot and walks down, so the first hit is the last member.
SnvResult CastLastMember(const ZemCastRef *cast, int32_t *n) { return Walk(cast, kZemMemberSlots, -1, true, n); }
SnvResult CastFirstFreeSlot(const ZemCastRef *cast, int32_t *n) { return Walk(cast, 1, 1, false, n); }
SnvResult CastNextFreeSlot(const ZemCastRef *cast, int32_t after, int32_t *n) {
    return Walk(cast, SlotAfter(after), 1, false, n);
}
// Walking down from the top, this is the highest slot itself unless that one is occupied, not the
// slot after the last member.
SnvResult CastLastFreeSlot(const ZemCastRef *cast, int32_t *n) { return Walk(cast, kZemMemberSlots, -1, false, n); }

SnvResult CastFindMemberByName(const ZemCastRef *ref, const char *name, int32_t *n) {
    if (n == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    ResolvedCast r = Resolve(ref);
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    AnnexMovieGuard guard(r.movie->player);
    uint32_t found = 0;
    // The hit is accepted only if it has a slot number and lies in this very library, so that a
    // member of the same name in another cast is not returned under a wrong number. For library 2,
    // 0x00050002 is accepted and gives slot 5.
    if (!FindMemberByNameInCasts(r.movie, r.cast->number, name, -1, &found) || (found >> 16) == 0 ||
        (found & 0xFFFF) != static_cast<uint32_t>(r.cast->number))
        return SNV_E_NO_MEMBER;
    *n = static_cast<int32_t>(found >> 16);
    return SNV_OK;
}

// Only the range of n is checked, so an object can be made for an empty slot or for a cast that
// cannot be resolved; its methods find that out when they are called.
SnvResult CastMemberObjectOf(const ZemCastRef *ref, int32_t n, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (ref == nullptr) return SNV_E_BAD_ARGUMENT;
    if (n < 1 || n > kZemMemberSlots) return SNV_E_RANGE;
    void *made = nullptr;
    SnvResult r = ZemCreateInstance(AsZemGuid(&kMemberClass), AsZemGuid(&kMemberIid), &made);
    if (r != SNV_OK) return r;
    // The instance data is filled before the object is handed out, because its methods depend on
    // this record.
    ZemMemberRef *m = DataOf<ZemMemberRef>(made);
    *m = ZemMemberRef{ref->movie, ref->session, 0, ref->cast, static_cast<uint32_t>(n)};
    // A cast named by its engine number holds absolute references.
    if ((ref->cast & 0xFFFF) > kMovieRefUnlisted) {
        // The record changes form: a cast word of kMovieRefUnlisted + 2 becomes absolute 1 and
        // cast 2, so ResolveMember uses it without the movie's table.
        m->absolute = 1;
        m->cast = (ref->cast & 0xFFFF) - kMovieRefUnlisted;
    }
    *out = made;
    return SNV_OK;
}

// The record is copied into the new object, so the caller's one may be temporary. Nothing is
// resolved here, and a stale reference shows only when a method is used.
SnvResult NewCastObject(const ZemCastRef *ref, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (ref == nullptr) return SNV_E_BAD_ARGUMENT;
    void *made = nullptr;
    SnvResult r = ZemCreateInstance(AsZemGuid(&kCastClass), AsZemGuid(&kCastIid), &made);
    if (r != SNV_OK) return r;
    *DataOf<ZemCastRef>(made) = *ref;
    *out = made;
    return SNV_OK;
}

// The format symbol decides how the block is freed, so it must still be the one the block was
// handed out with. The data pointer is cleared after a release, which makes a second call do
// nothing.
SnvResult ReleaseMediaData(SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    if (media->data == nullptr) return SNV_OK;
    // Every block this system hands out is a support-library handle: the
    // Windows-format blocks (bitmaps, pictures, waves) are handles as well.
    static const char *const kHandleFormats[] = {"zemHandle", "zemPixels", "zemSound", "zemTEStyles",
                                                 "winDIB",    "winPict",   "winWave"};
    for (const char *name : kHandleFormats) {
        if (media->format != SymbolIdOfText(name, std::strlen(name))) continue;
        KvlDisposeHandle(static_cast<KvlHandle>(media->data));
        media->data = nullptr;
        return SNV_OK;
    }
    // A palette is a colour table object and not a handle, so it has a release function of its
    // own.
    if (media->format == SymbolIdOfText("winPalette", 10)) {
        KvlColorTableDispose(static_cast<KvlColorTable *>(media->data));
        media->data = nullptr;
        return SNV_OK;
    }
    // The mac formats' blocks and unknown ones are not this system's to free.
    return SNV_E_MEDIA_FORMAT;
}

// ---- member media -----------------------------------------------------------------------------

namespace {

// The position in each table is the code passed to the stream functions, so entries must not be
// reordered: image is type 2, sound 4, winDIB format 6.
const char *const kMediaTypeNames[] = {"composite", "editableMedia", "image",      "palette",     "sound",
                                       "score",     "text",          "textStyles", "scriptStyles"};
const char *const kMediaFormatNames[] = {"zemHandle",   "zemTEStyles", "macPict",    "macColorTable", "macSnd",
                                         "macTEStyles", "winDIB",      "winPalette", "winWave"};
// These are positions in the two tables above and have to change along with them.
enum : intptr_t { kFormatWinDib = 6, kFormatWinWave = 8, kTypeSound = 4, kTypeEditable = 1, kTypeScore = 5 };

// A film loop's score as score media: packed as film-loop data, the form
// score edits read and write. Null data (and 0) for a loop without a score.
int32_t FilmLoopScoreMedia(MovieRecord *movie, CastMember *member, KvlHandle *out) {
    *out = nullptr;
    SnvMemberValue value{};
    // The member's handler puts the score into value.word[0]. Code 5 is SNV_E_NO_MEDIA in
    // ResultOfMediaCode.
    if (!SendMemberOp(member, movie->player, kMemberOpGetProperty, kMemberPropScoreData,
                      reinterpret_cast<intptr_t>(&value)))
        return 5;
    auto score = reinterpret_cast<ScoreData>(value.word[0]);
    if (score == nullptr) return 0;
    *out = PackFilmLoopData(movie, score, member);
    // The score received from the property is freed here once it is packed; only the packed handle
    // goes to the caller.
    KvlDisposeHandle(score);
    return *out != nullptr ? 0 : 5;
}

int32_t SetFilmLoopScoreMedia(MovieRecord *movie, CastMember *member, KvlHandle data) {
    // A scratch member takes whatever the unpacking sets on it, so the real member is not altered
    // unless the score is then accepted by its handler.
    CastMember loop{};
    loop.session = member->session;
    ScoreData score = UnpackFilmLoopData(data, &loop, member->session, movie);
    if (score == nullptr) return 5;
    SnvMemberValue value{};
    value.word[0] = reinterpret_cast<SnvWord>(score);
    const int32_t ok = SendMemberOp(member, movie->player, kMemberOpSetProperty, kMemberPropScoreData,
                                    reinterpret_cast<intptr_t>(&value));
    // Freed whether or not the handler accepted it, so the handler must not keep this handle. A
    // refusal is code 4, data that cannot be unpacked code 5.
    KvlDisposeHandle(score);
    return ok ? 0 : 4;
}

// A symbol of the table to its code; any other symbol passes as itself.
intptr_t CodeOf(SnvSymbol symbol, const char *const *names, size_t count) {
    // A linear search by symbol: sound gives 4 in the type table.
    for (size_t i = 0; i < count; ++i)
        if (symbol == SymbolIdOfText(names[i], std::strlen(names[i]))) return static_cast<intptr_t>(i);
    return symbol;
}
// Takes the count from the array itself, so a longer table needs no change at the calls.
template <size_t N> intptr_t CodeOf(SnvSymbol symbol, const char *const (&names)[N]) {
    return CodeOf(symbol, names, N);
}
// The reverse of CodeOf: a code inside the table gives the symbol of its name, and a symbol that
// passed through CodeOf as itself comes back unchanged.
template <size_t N> SnvSymbol SymbolOf(intptr_t code, SnvSymbol given, const char *const (&names)[N]) {
    if (code >= 0 && code < static_cast<intptr_t>(N)) return SymbolIdOfText(names[code], std::strlen(names[code]));
    return code == static_cast<intptr_t>(given) ? given : static_cast<SnvSymbol>(code);
}

// The one place where the numeric codes of the media functions become interface results. Helpers
// that answer bare numbers, such as 3 for a wrong format or 5 for no media, rely on this mapping.
SnvResult ResultOfMediaCode(int32_t code) {
    switch (code) {
    case 0: return SNV_OK;
    case 1: return SNV_E_BAD_ARGUMENT;
    case 2: return SNV_E_MEDIA_TYPE;
    case 3: return SNV_E_MEDIA_FORMAT;
    case 4: return SNV_E_MEDIA_REFUSED;
    case 5: return SNV_E_NO_MEDIA;
    case 6: return SNV_E_NO_SCORE_EDIT;
    case 7: return SNV_E_NO_LABEL;
    case 8: return SNV_E_NO_MEMBER;
    default: return SNV_E_REFUSED;
    }
}

// Picture data as the bitmap handler hands it out, rewritten as a bitmap
// file; null when it is not picture data.
KvlHandle DibFileOfPicture(KvlHandle picture) {
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    // Zero is success. The handle given is only read and remains the caller's.
    if (ReadPictureImage(static_cast<const uint8_t *>(KvlHandleData(picture)), KvlGetHandleSize(picture), &image,
                         &table) != 0)
        return nullptr;
    KvlHandle file = NewDibFileOfImage(image, table);
    // The file holds its own copy of the pixels by now, so the image and its table are done with.
    KvlImageDispose(image);
    KvlColorTableDispose(table);
    return file;
}

// A packed bitmap block an Annex gives, as the picture data the bitmap handler takes.
KvlHandle PictureOfPackedDib(KvlHandle dib) {
    // Goes the long way round: the packed block gets a file header, the file is imported as an
    // image, and the image is written as picture data. Null comes back if any step fails, and the
    // caller's block is left alone throughout.
    KvlHandle file = DibFileOfPackedDib(static_cast<const uint8_t *>(KvlHandleData(dib)), KvlGetHandleSize(dib));
    if (file == nullptr) return nullptr;
    KvlImage *image = nullptr;
    KvlColorTable *table = nullptr;
    const int32_t rc = KvlImportImageAs(kKvlImageFormatBmp, static_cast<const uint8_t *>(KvlHandleData(file)),
                                        KvlGetHandleSize(file), &image, &table);
    KvlDisposeHandle(file);
    if (rc != kKvlImportOk) return nullptr;
    std::vector<uint8_t> bytes;
    KvlHandle picture = nullptr;
    if (WritePictureData(image, table, &bytes) == 0) {
        picture = KvlNewHandle(bytes.size());
        // The bytes move from the vector into a handle because that is the form the member handler
        // takes.
        if (picture != nullptr) std::memcpy(KvlHandleData(picture), bytes.data(), bytes.size());
    }
    // Released on both outcomes of the write, since the picture does not refer to them.
    KvlImageDispose(image);
    KvlColorTableDispose(table);
    return picture;
}

// The sound of a linked member's file, read by the sound reader, as the
// sound block the sound handler hands out; 0, or 5 (no media) when the
// file cannot be found or read.
int32_t LinkedSoundBlock(MovieRecord *movie, CastMember *member, KvlHandle *out) {
    *out = nullptr;
    FileSpec spec{};
    char path[4096];
    // Both the search and a complete path are needed, as the sound reader works from a path.
    if (!GetMemberLinkedFile(movie, member, &spec, 1) ||
        KvlFileSpecPath(&spec, path, sizeof path, sizeof path - 1) == 0)
        return 5;
    KvlSoundHeader header{};
    KvlHandle samples = nullptr, cues = nullptr;
    // Starts as no media and turns to 0 only when the packed block is in its handle, so each
    // failing step leaves 5.
    int32_t code = 5;
    std::vector<uint8_t> block;
    // The block is packed under the member's own media format code, which is how an unlinked sound
    // of this member would be marked.
    if (KvlSoundFileRead(path, &header, &samples, &cues) == 0 && samples != nullptr &&
        KvlSoundPack(MemberMediaFormatCode(member), &header, cues, samples, &block)) {
        *out = KvlNewHandle(block.size());
        if (*out != nullptr) {
            std::memcpy(KvlHandleData(*out), block.data(), block.size());
            code = 0;
        }
    }
    // The packed block is a copy, so the samples and cues are released on success and on failure
    // alike.
    KvlDisposeHandle(samples);
    KvlDisposeHandle(cues);
    return code;
}

} // namespace

// The descriptor is both request and answer: type, format and the pass words go in; symbols, data
// and new pass words come out. The data on success belongs to the caller, who gives it back
// through ReleaseMediaData.
SnvResult GetMemberMedia(const ZemMemberRef *ref, SnvMediaDescriptor *media) {
    if (media == nullptr || ref == nullptr) return SNV_E_BAD_ARGUMENT;
    // Cleared without being freed, so a block from an earlier call must have been released before.
    // After an error the data stays null.
    media->data = nullptr;
    ResolvedMember r = ResolveMember(ref);
    if (r.movie == nullptr) return SNV_E_REFUSED; // no movie to resolve the member in
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_NO_MEMBER;
    AnnexMovieGuard guard(r.movie->player);
    // Symbols that are in neither table pass through as themselves, and the export decides whether
    // it knows them.
    const intptr_t type = CodeOf(media->type, kMediaTypeNames), format = CodeOf(media->format, kMediaFormatNames);
    MemberExportRequest request{static_cast<uint32_t>(type),
                                static_cast<uint32_t>(format),
                                nullptr,
                                {static_cast<intptr_t>(media->pass[0]), static_cast<intptr_t>(media->pass[1])}};
    // Only the film loop's score in the zemHandle format, code 0, takes the special route; other
    // requests go to the general export.
    const bool loopScore = type == kTypeScore && format == 0 && m->type == kMemberTypeFilmLoop;
    int32_t code =
        loopScore ? FilmLoopScoreMedia(r.movie, m, &request.data) : WriteMemberToStream(r.movie, m, &request, 0);
    if (code == kStreamNoData && type == kTypeSound) {
        // A linked sound's media is its file's: read and handed out in the
        // block an unlinked sound gives.
        code = format != kFormatWinWave ? 3 : !IsMemberLinked(m) ? 5 : LinkedSoundBlock(r.movie, m, &request.data);
    }
    // For editable media in zemHandle form, a success without data becomes SNV_E_NO_MEDIA. A film
    // loop without a score is different: it succeeds with null data.
    if (code == 0 && type == kTypeEditable && format == 0 && request.data == nullptr) code = 5;
    if (code == 0 && format == kFormatWinDib && request.data != nullptr) {
        // Handed out as a packed bitmap: the file without its file header.
        KvlHandle file = DibFileOfPicture(request.data);
        KvlDisposeHandle(request.data);
        request.data = file;
        // When either the conversion or the stripping fails, the data is cleared and code 3 is
        // set, so the block below answers SNV_E_MEDIA_FORMAT.
        if (file == nullptr || StripDibFileHeader(file) != SNV_OK) {
            KvlDisposeHandle(file);
            request.data = nullptr;
            code = 3;
        }
    }
    if (code != 0) {
        // An export can fail after it has produced data, and that data must not leak to the caller
        // or be lost.
        KvlDisposeHandle(request.data);
        return ResultOfMediaCode(code == kStreamNoData ? 5 : code);
    }
    media->type = SymbolOf(type, media->type, kMediaTypeNames);
    if (type == kTypeEditable) media->type = SymbolIdOfText("editableMedia", 13);
    media->format = SymbolOf(format, media->format, kMediaFormatNames);
    media->data = request.data;
    media->pass[0] = static_cast<uintptr_t>(request.results[0]);
    media->pass[1] = static_cast<uintptr_t>(request.results[1]);
    return SNV_OK;
}

// Unlike GetMemberMedia, the descriptor is const: nothing is written back, and the caller's block
// is neither freed nor kept. Missing data is refused before the member is touched.
SnvResult SetMemberMedia(const ZemMemberRef *ref, const SnvMediaDescriptor *media) {
    if (media == nullptr || ref == nullptr) return SNV_E_BAD_ARGUMENT;
    ResolvedMember r = ResolveMember(ref);
    if (r.movie == nullptr) return SNV_E_REFUSED;
    CastMember *m = MemberOf(r);
    if (m == nullptr) return SNV_E_NO_MEMBER;
    if (media->data == nullptr) return SNV_E_NO_MEDIA;
    AnnexMovieGuard guard(r.movie->player);
    const intptr_t type = CodeOf(media->type, kMediaTypeNames), format = CodeOf(media->format, kMediaFormatNames);
    KvlHandle data = static_cast<KvlHandle>(media->data);
    // A film loop's score is unpacked from the caller's handle directly, which needs no copy
    // because the unpacking builds a score of its own.
    if (type == kTypeScore && format == 0 && m->type == kMemberTypeFilmLoop)
        return ResultOfMediaCode(SetFilmLoopScoreMedia(r.movie, m, data));
    KvlHandle converted = nullptr;
    if (format == kFormatWinDib) {
        // The bitmap handler takes picture data, so the packed bitmap is converted first. The
        // result is already a block of our own, which is why it is not duplicated again below.
        converted = PictureOfPackedDib(data);
        if (converted == nullptr) return SNV_E_NO_MEDIA;
        data = converted;
    }
    // The caller's block stays the caller's: the handler is given a copy.
    MemberExportRequest request{static_cast<uint32_t>(type),
                                static_cast<uint32_t>(format),
                                converted != nullptr ? converted : KvlDuplicateHandle(data),
                                {static_cast<intptr_t>(media->pass[0]), static_cast<intptr_t>(media->pass[1])}};
    if (request.data == nullptr) return SNV_E_OUT_OF_MEMORY;
    // A whole member (type 0) replaces the slot's member; any other type goes to its handler.
    const int32_t code = ReadMemberFromStream(r.movie, r.ref, &request);
    // Frees whatever the request holds after the read, be it the copy or the converted picture.
    KvlDisposeHandle(request.data);
    return ResultOfMediaCode(code);
}

// Tries the class id stored with the member first and the registry of its session second, so a
// member whose media type is not registered can still name its class. The output is written only
// when the answer is true.
bool MemberAnnexClassId(CastMember *member, SnvGuid *classId) {
    if (member == nullptr || classId == nullptr) return false;
    if (MemberAttrLength(member, kAttrAnnexClassId) == sizeof(SnvGuid)) {
        KvlHandle h = GetMemberAttr(member, kAttrAnnexClassId);
        // The size is tested again on the handle itself, so that the copy reads exactly one whole
        // id.
        if (h != nullptr && KvlGetHandleSize(h) == sizeof(SnvGuid)) {
            std::memcpy(classId, KvlHandleData(h), sizeof(SnvGuid));
            KvlDisposeHandle(h);
            return true;
        }
        KvlDisposeHandle(h);
    }
    if (member->type != kMemberTypeAnnex) return false;
    const MediaTypeRegistry *types = GetMediaTypeRegistry(member->session);
    const int32_t index = types != nullptr ? FindMediaType(types, AnnexMemberMediaType(member)) : 0;
    // Registry numbers start at 1, and the first kBuiltinMediaTypeCount of them are built in. This
    // one test therefore turns away both 0, not found, and the built-in types; the entry for
    // number n is at n - 1.
    if (index <= kBuiltinMediaTypeCount) return false;
    std::memcpy(classId, &types->entries[index - 1].classId, sizeof(SnvGuid));
    return true;
}

// ---- notifying a member's sprites -------------------------------------------------------------

namespace {

// Visits the sprites of one player and goes down into nested players. When several sprites show
// the member, the result is that of the last one notified; any tells the caller whether there was
// one at all.
SnvResult NotifyIn(ScorePlayer *player, uint32_t ref, intptr_t a, intptr_t b, int32_t depth, bool *any) {
    SnvResult last = SNV_OK;
    // The depth starts at 0, so at most 17 levels are visited, which also ends a chain of players
    // that leads back to itself.
    if (player == nullptr || player->channels == nullptr || depth > 16) return last;
    // Bounded by the number of channel records as well as by the last channel, so the index stays
    // inside the array.
    for (int32_t i = player->firstChannel; i <= player->lastChannel && i < player->channelRecords; ++i) {
        if (i < 0) continue;
        SpriteChannel *c = &player->channels[i];
        CastMember *m = c->member;
        // A channel without a member or with a draw kind of 0 has nothing to notify.
        if (m == nullptr || c->drawKind == 0) continue;
        if (m->type == kMemberTypeAnnex && m->ref == ref) {
            // A sprite may have no actor, and it then counts as not notified.
            if (void *actor = AnnexSpriteActor(c)) {
                last = AnnexSpriteNotify(player, actor, a, b);
                *any = true;
            }
        } else if (m->type == kMemberTypeFilmLoop || m->type == kMemberTypeMovie) {
            ScorePlayer *child = NestedPlayerOf(c);
            if (child != nullptr && child != player) {
                bool inner = false;
                SnvResult r = NotifyIn(child, ref, a, b, depth + 1, &inner);
                // A nested player without a matching sprite answers SNV_OK; taking that result
                // would wipe out an earlier sprite's answer.
                if (inner) {
                    last = r;
                    *any = true;
                }
            }
        }
    }
    return last;
}

} // namespace

// Having no player, or no member behind the reference, is a success because there are no sprites
// to tell. The flag from NotifyIn is not passed on, so the caller cannot tell that case from a
// notification that went well.
SnvResult NotifyMemberSprites(ScorePlayer *movie, const ZemMemberRef *member, intptr_t a, intptr_t b) {
    if (member == nullptr) return SNV_E_BAD_ARGUMENT;
    if (movie == nullptr) return SNV_OK;
    ResolvedMember r = ResolveMember(member);
    if (r.ref == 0) return SNV_OK;
    bool any = false;
    return NotifyIn(movie, r.ref, a, b, 0, &any);
}

// ---- the media-access object's interfaces ---------------------------------------------------

const MemberMediaStateMethods kMemberMediaStateTable = {SharedQueryInterface, SharedAddRef, SharedRelease, AChangeFlags,
                                                        ASetChanged,          ANotify,      AMediaChanged};
// Starts with the same seven slots as the table above and adds two, so the shared methods sit at
// the same positions in both.
const MemberMediaState2Methods kMemberMediaState2Table = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                          AChangeFlags,         ASetChanged,  ANotify,
                                                          AMediaChanged,        ALoadLinked,  APurge};
const MediaMemberMethods kMediaMemberTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, MGetProp, MSetProp, APair, MEvent};

// Positional like the other tables: a function in the wrong place may still compile where the
// signatures agree, as with CFirst and CLast, and would answer the wrong question.
const SnvCastServicesMethods kCastServicesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, CGetProp, CSetProp, CFindIn, CFirst, CNext,      CLast,
    CFirstFree,           CNextFree,    CLastFree,     CFind,    CMember,  CNew,    CErase, CDuplicate, CSave,
};

// The inner braces fill the nested base part, whose slots come first; the five entries after it
// extend that part.
const MemberServicesMethods kMemberServicesTable = {
    {SharedQueryInterface, SharedAddRef, SharedRelease, MGetProp, MSetProp, MGetMedia, MSetMedia},
    MSetMediaRelease,
    MCall,
    MNothing,
    MScore,
    MEvent,
};
