/*
 * Answers an Annex's questions about casts and members by turning a small stored reference into
 * live movie data on each call. The C... and M... functions fill the two method tables at the end;
 * those that do real work fetch the reference from the instance with DataOf, and the cast ones
 * pass it to the exported Cast... functions. Resolve finds the movie and cast, and Walk serves the
 * first, next and last searches for both members and free slots. Objects are made through the
 * class registry and then given their reference, so nothing about a movie is cached in them.
 */
#include "zem/cast_services.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/context.h"
#include "core/engine.h"
#include "core/movie.h"
#include "parlo/player/member_props.h"
#include "platform/list.h"
#include "score/score_player.h"
#include "zem/annex_calls.h"
#include "zem/cast_objects.h"
#include "zem/class_registry.h"
#include "zem/score_access.h"
#include "zem/score_objects.h"
#include "zem/zem_objects.h"

namespace {

// ZemCreateInstance looks these class ids up in the registry, so the classes must have been
// registered before NewCastObject or CastMemberObjectOf can make anything.
const SnvGuid kCastClass = SNV_GUID(0xAC4020FE, 0x0002, 0x46B0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMemberClass = SNV_GUID(0xAC40213F, 0x0002, 0x5646, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kCastIid = SNV_IID_CAST_SERVICES;
const SnvGuid kMemberIid = SNV_IID_MEMBER_SERVICES;

// The movie record a reference names: its own, or the current movie's.
MovieRecord *MovieOf(uintptr_t movie) {
    auto *player = reinterpret_cast<ScorePlayer *>(movie);
    // A player without a record answers null here; it does not fall back to the current movie.
    if (player != nullptr) return player->record;
    MovieRecord *record = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record);
    return record;
}

struct ResolvedCast {
    MovieRecord *movie;
    CastLib *cast;
};
// A null ref or an unknown movie gives a null cast, so a caller that has tested cast may use movie
// too. Only the low 16 bits of ref->cast select the cast.
ResolvedCast Resolve(const ZemCastRef *ref) {
    MovieRecord *movie = ref != nullptr ? MovieOf(ref->movie) : nullptr;
    CastLib *cast = movie != nullptr ? GetCastLibByMovieIndex(movie, static_cast<int32_t>(ref->cast & 0xFFFF)) : nullptr;
    return {movie, cast};
}

// The member in slot n, or null for a slot without one.
CastMember *MemberInSlot(const CastLib *cast, int32_t n) {
    // The early break relies on the list being in member order: with members 1, 2 and 5, a search
    // for 3 ends at 5. An entry of type kMemberTypeNone counts as an empty slot.
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        const int32_t number = MemberNumber(m);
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
    ResolvedCast r = Resolve(ref);
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    AnnexMovieGuard guard(r.movie != nullptr ? r.movie->player : nullptr);
    if (occupied) {
        // Occupied slots: through the slot list, which is kept in member order.
        const int32_t count = KvlListCount(r.cast->members);
        for (int32_t k = 0; k < count; ++k) {
            // Only the sign of step matters for occupied slots. With members 3, 7 and 9, from 8
            // upwards gives 9 and from 8 downwards gives 7.
            const int32_t i = step > 0 ? k : count - 1 - k;
            auto *m = static_cast<CastMember *>(KvlListItemAddress(r.cast->members, i));
            const int32_t number = MemberNumber(m);
            if (m->type == kMemberTypeNone || (step > 0 ? number < from : number > from)) continue;
            if (number < 1 || number > kZemMemberSlots) continue;
            *n = number;
            return SNV_OK;
        }
        return SNV_E_NO_MEMBER;
    }
    // A start outside the range, such as 32001 after the last slot, skips the loop and ends in
    // SNV_E_NO_MEMBER. Each slot tried scans the member list again.
    for (int32_t s = from; s >= 1 && s <= kZemMemberSlots; s += step)
        if (MemberInSlot(r.cast, s) == nullptr) {
            *n = s;
            return SNV_OK;
        }
    return SNV_E_NO_MEMBER;
}

// The cast is unchecked: Data must be the type that the object's class keeps in its instance,
// ZemCastRef for casts and ZemMemberRef for members.
template <typename Data> Data *DataOf(void *self) { return static_cast<Data *>(SNV_INSTANCE_DATA(InterfaceOwner(self))); }

// ---- cast objects ----------------------------------------------------------------------

SnvResult NotOffered() { return SNV_E_NOT_IMPLEMENTED; }

// The calls that are not offered still clear their outputs, so a caller that ignores the result
// finds an empty value rather than stale memory.
SnvResult CGetProp(void *, SnvSymbol, SnvValue *value) {
    if (value != nullptr) *value = SnvValue{};
    return NotOffered();
}
SnvResult CSetProp(void *, SnvSymbol, const SnvValue *) { return NotOffered(); }
SnvResult CFindIn(void *, void *, const char *, int32_t *n) {
    if (n != nullptr) *n = 0;
    return NotOffered();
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
SnvResult CNew(void *, int32_t, const char *) { return NotOffered(); }
SnvResult CErase(void *, int32_t) { return NotOffered(); }
SnvResult CDuplicate(void *, int32_t, void *, int32_t) { return NotOffered(); }
SnvResult CSave(void *, const char *) { return NotOffered(); }

// ---- member objects ----------------------------------------------------------------------

struct ResolvedMember {
    MovieRecord *movie;
    uint32_t ref; // the engine's member reference, 0 none
};
// The pair holds the cast in its low half and the member in its high half: cast 2, member 5 is
// 0x00050002. An absolute reference is used as it stands; any other is translated by its movie and
// becomes 0 when there is none.
ResolvedMember ResolveMember(const ZemMemberRef *m) {
    MovieRecord *movie = MovieOf(m->movie);
    const uint32_t pair = (m->cast & 0xFFFF) | (m->member & 0xFFFF) << 16;
    if (m->absolute) return {movie, pair};
    return {movie, movie != nullptr ? MovieRefToMemberRef(movie, pair) : 0};
}

SnvResult MemberProp(void *self, SnvSymbol p, SnvValue *value, int32_t isSet) {
    if (value == nullptr) return SNV_E_BAD_ARGUMENT;
    // A get clears the value before anything can be refused; a set must keep it, since it is the
    // input.
    if (!isSet) *value = SnvValue{};
    ResolvedMember r = ResolveMember(DataOf<ZemMemberRef>(self));
    if (r.movie == nullptr || r.movie->stage == nullptr || r.movie->stage->holder.context == nullptr)
        return SNV_E_REFUSED;
    if (r.ref == 0) return SNV_E_REFUSED;
    AnnexMovieGuard guard(r.movie->player);
    // SnvValue is handed over as a ScriptValue without conversion, so the two layouts must stay
    // the same.
    return MemberPropForScript(r.movie->stage->holder.context, r.ref, isSet, p, reinterpret_cast<ScriptValue *>(value));
}
SnvResult MGetProp(void *self, SnvSymbol p, SnvValue *value) { return MemberProp(self, p, value, 0); }
SnvResult MSetProp(void *self, SnvSymbol p, const SnvValue *value) {
    // The const is dropped only so that sets can share MemberProp with gets.
    return MemberProp(self, p, const_cast<SnvValue *>(value), 1);
}
SnvResult MGetMedia(void *, SnvMediaDescriptor *media) {
    // With data null, a later ReleaseMediaData on this descriptor finds nothing to free and
    // answers SNV_OK.
    if (media != nullptr) media->data = nullptr;
    return NotOffered();
}
SnvResult MSetMedia(void *, const SnvMediaDescriptor *) { return NotOffered(); }
SnvResult MSetMediaRelease(void *, SnvMediaDescriptor *media) {
    return media == nullptr ? SNV_E_BAD_ARGUMENT : NotOffered();
}
SnvResult MCall(void *, SnvSymbol, int32_t, const SnvValue *, SnvValue *result) {
    if (result != nullptr) *result = SnvValue{};
    return NotOffered();
}
SnvResult MNothing(void *) { return SNV_OK; }
SnvResult MScore(void *, void **out) {
    if (out != nullptr) *out = nullptr;
    return NotOffered();
}
SnvResult MEvent(void *, intptr_t, intptr_t, intptr_t, intptr_t, uint8_t *handled) {
    if (handled != nullptr) *handled = 0;
    return NotOffered();
}

} // namespace

SnvResult CastFirstMember(const ZemCastRef *cast, int32_t *n) { return Walk(cast, 1, 1, true, n); }
// To visit all members, start with after 0 and feed each answer back until SNV_E_NO_MEMBER: after
// 5 starts at slot 6. A negative after starts at 1.
SnvResult CastNextMember(const ZemCastRef *cast, int32_t after, int32_t *n) {
    return Walk(cast, after < 0 ? 1 : after + 1, 1, true, n);
}
SnvResult CastLastMember(const ZemCastRef *cast, int32_t *n) { return Walk(cast, kZemMemberSlots, -1, true, n); }
SnvResult CastFirstFreeSlot(const ZemCastRef *cast, int32_t *n) { return Walk(cast, 1, 1, false, n); }
SnvResult CastNextFreeSlot(const ZemCastRef *cast, int32_t after, int32_t *n) {
    return Walk(cast, after < 0 ? 1 : after + 1, 1, false, n);
}
SnvResult CastLastFreeSlot(const ZemCastRef *cast, int32_t *n) { return Walk(cast, kZemMemberSlots, -1, false, n); }

SnvResult CastFindMemberByName(const ZemCastRef *ref, const char *name, int32_t *n) {
    if (n == nullptr || name == nullptr) return SNV_E_BAD_ARGUMENT;
    *n = 0;
    ResolvedCast r = Resolve(ref);
    if (r.cast == nullptr) return SNV_E_NO_CAST;
    AnnexMovieGuard guard(r.movie->player);
    uint32_t found = 0;
    // The result is packed like the pair in ResolveMember: 0x00070002 is member 7 of cast 2. A
    // match in another cast is turned down by comparing the low half with this cast's number.
    if (!FindMemberByNameInCasts(r.movie, r.cast->number, name, -1, &found) || (found >> 16) == 0 ||
        (found & 0xFFFF) != static_cast<uint32_t>(r.cast->number))
        return SNV_E_NO_MEMBER;
    *n = static_cast<int32_t>(found >> 16);
    return SNV_OK;
}

SnvResult CastMemberObjectOf(const ZemCastRef *ref, int32_t n, void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (ref == nullptr) return SNV_E_BAD_ARGUMENT;
    // Only the range is checked, not whether slot n holds a member, so the object may name an
    // empty slot.
    if (n < 1 || n > kZemMemberSlots) return SNV_E_RANGE;
    void *made = nullptr;
    SnvResult r = ZemCreateInstance(AsZemGuid(&kMemberClass), AsZemGuid(&kMemberIid), &made);
    if (r != SNV_OK) return r;
    ZemMemberRef *m = DataOf<ZemMemberRef>(made);
    *m = ZemMemberRef{ref->movie, ref->session, 0, ref->cast, static_cast<uint32_t>(n)};
    // A cast named by its engine number holds absolute references.
    if ((ref->cast & 0xFFFF) > kMovieRefUnlisted) {
        // Taking the offset off leaves the plain engine number, which ResolveMember then uses
        // without asking the movie to translate it.
        m->absolute = 1;
        m->cast = (ref->cast & 0xFFFF) - kMovieRefUnlisted;
    }
    *out = made;
    return SNV_OK;
}

// The whole reference is copied without checking that its cast exists; a bad one shows up later as
// SNV_E_NO_CAST from the object's searches.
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

SnvResult ReleaseMediaData(SnvMediaDescriptor *media) {
    if (media == nullptr) return SNV_E_BAD_ARGUMENT;
    // Data already null is a success whatever the format. Since a release sets data to null, a
    // second call on the same descriptor ends here and frees nothing twice.
    if (media->data == nullptr) return SNV_OK;
    static const char *const kHandleFormats[] = {"zemHandle", "zemPixels", "zemSound", "zemTEStyles"};
    for (const char *name : kHandleFormats) {
        if (media->format != SymbolIdOfText(name, std::strlen(name))) continue;
        KvlDisposeHandle(static_cast<KvlHandle>(media->data));
        media->data = nullptr;
        return SNV_OK;
    }
    // The other formats' blocks are not this system's to free.
    return SNV_E_MEDIA_FORMAT;
}

// The entries are matched to slots by position, so their order must follow the method struct. A
// swap between functions of the same signature, such as CFirst and CLast, would still compile.
const SnvCastServicesMethods kCastServicesTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, CGetProp,  CSetProp, CFindIn, CFirst, CNext,
    CLast,                CFirstFree,   CNextFree,     CLastFree, CFind,    CMember, CNew,   CErase,
    CDuplicate,           CSave,
};

const MemberServicesMethods kMemberServicesTable = {
    {SharedQueryInterface, SharedAddRef, SharedRelease, MGetProp, MSetProp, MGetMedia, MSetMedia},
    MSetMediaRelease,
    MCall,
    MNothing,
    MScore,
    MEvent,
};
