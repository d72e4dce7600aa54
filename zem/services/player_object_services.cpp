/*
 * Implements the slot functions behind four interface tables an Annex calls: opening a movie and
 * naming its file, handing out session services, converting between member objects and number
 * pairs, and setting a channel's cursor. The loading slots turn a movie object into its player
 * first; where no movie is given, the code works from what FindCurrentContext reports at the time
 * of the call. An open can leave a saved state with the Annex, which goes back into a later open
 * or to the freeing slot. Member objects made here carry an absolute pair, which the reverse
 * conversion returns unchanged.
 */
#include "zem/services/player_object_services.h"

#include <cstring>

#include "cast/cast_table.h"
#include "chunkfile/movie_record.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/stage_of_context.h"
#include "parlo/player/navigation.h"
#include "score/score_player.h"
#include "score/sprite_cursor.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/class_registry.h"
#include "zem/component/service_objects.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/scripting_services.h"

#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/text.h"

namespace {

const SnvGuid kMemberClass = SNV_GUID(0xAC40213F, 0x0002, 0x5646, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMemberServicesIid = SNV_IID_MEMBER_SERVICES;
const SnvGuid kMemberIdentityIid = SNV_GUID(0xAC40216A, 0x0002, 0x6071, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);

// The longest path and label an open takes (a path is a C string of at most
// 262 bytes, a label a counted text of at most 255 characters).
constexpr size_t kPathBytes = 262, kLabelBytes = 256;

// Stays null when the lookup supplies no session, so callers test the result before using it.
EngineSession *CurrentSession() {
    EngineSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, nullptr, &session, nullptr, nullptr);
    return session;
}

// Copies a text the Annex gives into a buffer of the engine's; false when it
// does not fit whole, since a cut path or label would name another file or
// frame than the Annex meant.
bool CopyWhole(const char *text, char *buffer, size_t size) {
    // The count stops at size, so n equal to size means no terminator lies within the limit. With
    // size 262, a path of 261 characters is copied with its terminator and one of 262 is turned
    // down.
    const size_t n = strnlen(text, size);
    if (n >= size) return false;
    std::memcpy(buffer, text, n + 1);
    return true;
}

// ---- movie loading ------------------------------------------------------------------------

SnvResult LoadingOpen(void *, void *movieObject, const char *path, const char *label, int32_t frame, void **savedState,
                      uint8_t *done) {
    // Cleared before the first check, so an early refusal cannot leave an old answer with the
    // caller.
    if (done != nullptr) *done = 0;
    ScorePlayer *player = nullptr;
    const SnvResult r = MovieOfObject(movieObject, &player);
    if (r != SNV_OK) return r;
    char pathText[kPathBytes], labelText[kLabelBytes];
    // A null path or label is allowed and reaches the engine as null, which keeps it distinct from
    // an empty text.
    if (path != nullptr && !CopyWhole(path, pathText, sizeof pathText)) return SNV_E_REFUSED;
    if (label != nullptr && !CopyWhole(label, labelText, sizeof labelText)) return SNV_E_REFUSED;
    StageContext *stage = player->record->stage;
    ExecContext *context = stage != nullptr ? stage->holder.context : nullptr;
    if (context == nullptr) return SNV_E_REFUSED;
    AnnexMovieGuard guard(player);
    // The engine gets the address of a local handle, since the Annex holds the state as a plain
    // void pointer. A caller that passes no savedState gets no state argument at all.
    KvlHandle state = savedState != nullptr ? static_cast<KvlHandle>(*savedState) : nullptr;
    int32_t opened = 0;
    const uint32_t answer =
        OpenMovieInInstance(context, path != nullptr ? pathText : nullptr, label != nullptr ? labelText : nullptr,
                            frame, savedState != nullptr ? &state : nullptr, &opened);
    // Written back whatever the answer was, because the open may have replaced or used up the
    // handle and the Annex must not keep the earlier value.
    if (savedState != nullptr) *savedState = state;
    // Completion and success are reported separately: an open can return SNV_OK with done 0, so
    // the caller has to look at both.
    if (done != nullptr) *done = opened != 0 ? 1 : 0;
    return answer != 0 ? SNV_E_REFUSED : SNV_OK;
}

SnvResult LoadingPath(void *, void *movieObject, char *buffer, uint32_t size) {
    if (buffer == nullptr || size == 0) return SNV_E_BAD_ARGUMENT;
    buffer[0] = 0;
    ScorePlayer *player = nullptr;
    const SnvResult r = MovieOfObject(movieObject, &player);
    if (r != SNV_OK) return r;
    AnnexMovieGuard guard(player);
    // The size was checked to be at least 1, so size - 1 cannot wrap, and it keeps one byte for
    // the terminator.
    KvlFileSpecPath(&player->record->spec, buffer, size, size - 1);
    return SNV_OK;
}

SnvResult LoadingFifth(void *) { return SNV_E_BAD_ARGUMENT; }

SnvResult LoadingFree(void *, void **savedState) {
    if (savedState == nullptr) return SNV_E_BAD_ARGUMENT;
    // Takes a typed local copy because the engine call wants the address of a KvlHandle. The
    // Annex's own pointer is cleared afterwards, so it does not go on holding a freed state.
    KvlHandle state = static_cast<KvlHandle>(*savedState);
    FreeSavedMovieState(&state);
    *savedState = nullptr;
    return SNV_OK;
}

// ---- environment ---------------------------------------------------------------------------

SnvResult HandOut(ZemObject *object, void **out) {
    // The object is handed out with a reference added for the caller, who must release it. The
    // output is nulled before the object is tested, so a missing object gives SNV_E_NO_MOVIE and a
    // null pointer.
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (object == nullptr) return SNV_E_NO_MOVIE;
    object->methods->addRef(object);
    *out = object;
    return SNV_OK;
}
SnvResult FirstService(void *, void **out) {
    EngineSession *session = CurrentSession();
    return HandOut(session != nullptr ? GetLazyHelperA(session) : nullptr, out);
}
SnvResult SecondService(void *, void **out) {
    EngineSession *session = CurrentSession();
    return HandOut(session != nullptr ? GetLazyHelperB(session) : nullptr, out);
}

// The support layer of this system has no text services (input methods
// that a system offers through objects of their own): there is never a
// current one to hand to the host, and none to list.
SnvResult CurrentTextService(void *) { return 1; }
// Reports success without calling the procedure, which is how an empty list looks to the caller.
SnvResult TextServices(void *, SnvTextServiceProc, void *) { return SNV_OK; }

// Either output may be null when the caller wants only the other one. The window is 0 unless there
// is a current record with a movie.
SnvResult EnvironmentHandles(void *, void **module, uintptr_t *stageWindow) {
    if (module != nullptr) *module = EngineModuleHandle();
    if (stageWindow != nullptr) {
        MovieRecord *record = nullptr;
        FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record);
        *stageWindow = record != nullptr && record->movie != nullptr ? record->movie->stage.window : 0;
    }
    return SNV_OK;
}

// ---- member objects ------------------------------------------------------------------------

ZemMemberRef *MemberRefOf(void *memberObject) {
    // An interface pointer is not the object itself: the owner is found first, and the member
    // reference lies in the owner's instance data.
    return static_cast<ZemMemberRef *>(SNV_INSTANCE_DATA(InterfaceOwner(memberObject)));
}

// The reference that comes with the new instance passes to the caller. The third word, 1, marks
// the pair as absolute, so for {2, 5} MemberPair later gives back {2, 5} without consulting a cast
// table.
SnvResult MakeMemberObject(void *, const int32_t pair[2], void **out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    if (pair == nullptr) return SNV_E_BAD_ARGUMENT;
    void *made = nullptr;
    const SnvResult r = ZemCreateInstance(AsZemGuid(&kMemberClass), AsZemGuid(&kMemberServicesIid), &made);
    if (r != SNV_OK) return r;
    // Movie 0: the member is looked up in the movie current when it is used.
    *MemberRefOf(made) = ZemMemberRef{0, reinterpret_cast<uintptr_t>(CurrentSession()), 1,
                                      static_cast<uint32_t>(pair[0]), static_cast<uint32_t>(pair[1])};
    *out = made;
    return SNV_OK;
}

// The get slot follows directly after the common unknown slots and must stay there, since it is
// called by position. It fills a ZemMemberRef.
struct MemberIdentityMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *self, void *out);
};

// The pair in the numbering slot 3 takes: an absolute identity's own words;
// a movie-relative one (made by a cast or movie object) through its movie's
// cast table, or the current movie's for movie 0.
SnvResult MemberPair(void *, void *memberObject, int32_t pair[2]) {
    if (pair == nullptr) return SNV_E_BAD_ARGUMENT;
    pair[0] = pair[1] = 0;
    if (memberObject == nullptr) return SNV_E_BAD_ARGUMENT;
    void *identity = nullptr;
    auto *unknown = static_cast<SnvUnknown *>(memberObject);
    SnvResult r = unknown->methods->queryInterface(memberObject, &kMemberIdentityIid, &identity);
    // A query that claims success but yields no pointer is treated as a missing interface, so the
    // table read below has something to read.
    if (r != SNV_OK || identity == nullptr) return r != SNV_OK ? r : SNV_E_NO_INTERFACE;
    const auto *m = *static_cast<const MemberIdentityMethods *const *>(identity);
    ZemMemberRef ref{};
    r = m->get(identity, &ref);
    // Released before the result of get is examined, so no return below has to do it.
    m->release(identity);
    if (r != SNV_OK) return r;
    if (ref.absolute != 0) {
        pair[0] = static_cast<int32_t>(ref.cast);
        pair[1] = static_cast<int32_t>(ref.member);
        return SNV_OK;
    }
    MovieRecord *movie = nullptr;
    if (ref.movie != 0) movie = reinterpret_cast<ScorePlayer *>(ref.movie)->record;
    else FindCurrentContext(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &movie);
    if (movie == nullptr) return SNV_E_NO_MOVIE;
    // Both numberings pack the cast in the low 16 bits and the member in the high 16: cast 2,
    // member 5 is 0x00050002. An answer of 0 means the reference could not be mapped.
    const uint32_t engine = MovieRefToMemberRef(movie, (ref.cast & 0xFFFFu) | (ref.member & 0xFFFFu) << 16);
    if (engine == 0) return SNV_E_NO_CAST;
    pair[0] = static_cast<int32_t>(engine & 0xFFFFu);
    pair[1] = static_cast<int32_t>(engine >> 16);
    return SNV_OK;
}

// ---- sprite cursor -------------------------------------------------------------------------

SnvResult SetCursor(void *, int32_t channel, int32_t cursor, const int32_t member[2], const int32_t mask[2]) {
    // Without a member or mask the matching fields stay 0. Only the low 16 bits of each given
    // number are kept, and with no current stage the call succeeds without setting anything.
    CursorSpec spec{cursor, 0, 0, 0, 0};
    if (member != nullptr) {
        spec.castLib = static_cast<uint16_t>(member[0] & 0xFFFF);
        spec.member = static_cast<uint16_t>(member[1] & 0xFFFF);
    }
    if (mask != nullptr) {
        spec.maskCastLib = static_cast<uint16_t>(mask[0] & 0xFFFF);
        spec.maskMember = static_cast<uint16_t>(mask[1] & 0xFFFF);
    }
    StageContext *stage = nullptr;
    FindCurrentContext(nullptr, &stage, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (stage != nullptr) SetSpriteCursor(stage, channel, &spec);
    return SNV_OK;
}

} // namespace

// Slots are called by position, so the order here is part of the interface: three shared slots
// first, then the interface's own.
const SnvMovieLoadingMethods kMovieLoadingTable = {SharedQueryInterface, SharedAddRef, SharedRelease, LoadingOpen,
                                                   LoadingPath,          LoadingFifth, LoadingFree};

const SnvEnvironmentMethods kEnvironmentTable = {SharedQueryInterface, SharedAddRef,      SharedRelease,
                                                 FirstService,         SecondService,     CurrentTextService,
                                                 TextServices,         EnvironmentHandles};

const SnvMemberObjectsMethods kMemberObjectsTable = {SharedQueryInterface, SharedAddRef, SharedRelease,
                                                     MakeMemberObject, MemberPair};

const SnvSpriteCursorMethods kSpriteCursorTable = {SharedQueryInterface, SharedAddRef, SharedRelease, SetCursor};
