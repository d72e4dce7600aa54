// The script members of a movie's internal cast, and the member exports that
// reach them: creation of a script member and its numbered properties.
#include "cast/script_members.h"

#include <cstring>

#include "core/context.h"
#include "core/movie.h"
#include "score/score_player.h"
#include "core/script_session.h"
#include "core/session_errors.h"
#include "parlo/engine/compiled_script.h"

namespace {

// Takes the lowest free number of the session's cast-library list (entry 0 stays null).
int32_t RegisterCastLib(EngineSession *session, ScriptMemberStore *store) {
    int32_t count = KvlListCount(session->castLibs);
    for (int32_t n = 1; n < count; ++n) {
        if (KvlListGetPtr(session->castLibs, n) != nullptr) continue;
        void *p = store;
        if (!KvlListSet(session->castLibs, n, &p)) return 0;
        return n;
    }
    if (count < 1 || count > 0xFFFF || !KvlListAppendPtr(session->castLibs, store)) return 0;
    session->castLibCount = count;
    return count;
}

void UnregisterCastLib(EngineSession *session, ScriptMemberStore *store) {
    int32_t n = store->cast.number;
    if (session == nullptr || n < 1 || n >= KvlListCount(session->castLibs)) return;
    if (KvlListGetPtr(session->castLibs, n) != store) return;
    void *none = nullptr;
    KvlListSet(session->castLibs, n, &none);
}

void ReleaseMember(ScriptMember *member, ExecContext *context, bool withText) {
    if (member->script != nullptr && context != nullptr) DisposeCompiledScript(context, member->script);
    member->script = nullptr;
    if (!withText) return;
    KvlDisposeHandle(member->text);
    member->text = nullptr;
}

ExecContext *SessionExecContext(EngineSession *session) {
    ScriptSession *ss = session != nullptr ? SessionScript(session->session) : nullptr;
    return ss != nullptr ? ss->holder.context : nullptr;
}

// The movie record of a movie export: the given player's, else the movie's own.
MovieRecord *RecordFor(EngineMovie *movie, ScorePlayer *player) {
    if (player != nullptr && player->record != nullptr) return player->record;
    return movie->record;
}

void ClearValue(SnvMemberValue *value) {
    if (value != nullptr) std::memset(value, 0, sizeof *value);
}

// Word 0 of a value record as a 32-bit number; 0 when it does not fit.
bool WordAsInt32(SnvWord word, int32_t *out) {
    auto v = static_cast<intptr_t>(word);
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *out = static_cast<int32_t>(v);
    return true;
}

int32_t GetProp(ScriptMemberStore *store, ScriptMember *member, int32_t property, SnvMemberValue *value) {
    switch (property) {
    case kMemberPropScriptContext:
        ClearValue(value);
        value->word[0] = static_cast<SnvWord>(store->contextNumber);
        return 1;
    case kMemberPropScriptKind:
        ClearValue(value);
        value->word[0] = static_cast<SnvWord>(member->scriptKind);
        return 1;
    case kMemberPropScriptNumber:
        ClearValue(value);
        value->word[0] = static_cast<SnvWord>(member->scriptNumber);
        return 1;
    case kMemberPropCompiledScript:
        ClearValue(value);
        value->word[0] = reinterpret_cast<SnvWord>(member->script);
        return 1;
    case kMemberPropCompileError:
        ClearValue(value);
        value->word[0] = static_cast<SnvWord>(member->compileError);
        return 1;
    case kMemberPropText: {
        // {buffer, size} in: at most size - 1 characters and a NUL; size := the number copied.
        auto *buffer = reinterpret_cast<char *>(value->word[0]);
        auto size = static_cast<intptr_t>(value->word[1]);
        if (buffer == nullptr || size < 1) return 0;
        size_t length = KvlGetHandleSize(member->text);
        size_t n = length < static_cast<size_t>(size - 1) ? length : static_cast<size_t>(size - 1);
        if (n > 0) std::memcpy(buffer, KvlHandleData(member->text), n);
        buffer[n] = '\0';
        value->word[1] = static_cast<SnvWord>(n);
        return 1;
    }
    default:
        return 0;
    }
}

int32_t SetProp(ScriptMemberStore *store, ScriptMember *member, int32_t property, const SnvMemberValue *value) {
    int32_t word = 0;
    switch (property) {
    case kMemberPropScriptKind:
        if (!WordAsInt32(value->word[0], &word) || word < 0 || word > 0xFFFF) return 0;
        member->scriptKind = word;
        return 1;
    case kMemberPropScriptNumber:
        if (!WordAsInt32(value->word[0], &word) || word < 0) return 0;
        member->scriptNumber = word;
        return 1;
    case kMemberPropCompiledScript:
        // A host may only drop the compiled script: a handle it names could be anything.
        if (value->word[0] != 0) return 0;
        ReleaseMember(member, SessionExecContext(store->session), false);
        return 1;
    case kMemberPropCompileError:
        if (!WordAsInt32(value->word[0], &word) || (word != 0 && word != 1)) return 0;
        member->compileError = word;
        return 1;
    case kMemberPropText: {
        auto *text = reinterpret_cast<const char *>(value->word[0]);
        auto size = static_cast<intptr_t>(value->word[1]);
        if (size < 0 || (text == nullptr && size > 0)) return 0;
        KvlHandle h = nullptr;
        if (size > 0) {
            h = KvlNewHandle(static_cast<size_t>(size));
            if (h == nullptr) return 0;
            std::memcpy(KvlHandleData(h), text, static_cast<size_t>(size));
        }
        KvlDisposeHandle(member->text);
        member->text = h;
        return 1;
    }
    default:
        return 0;
    }
}

} // namespace

ScriptMemberStore *ScriptMemberStoreNew(EngineSession *session, ExecContext *context) {
    if (session == nullptr || context == nullptr || session->castLibs == nullptr) return nullptr;
    auto *store = static_cast<ScriptMemberStore *>(KvlNewPtrClear(sizeof(ScriptMemberStore)));
    if (store == nullptr) return nullptr;
    store->session = session;
    store->cast.container.session = session;
    store->members = KvlListNew(sizeof(ScriptMember));
    if (store->members != nullptr) store->contextNumber = AddScriptContextSlot(context);
    if (store->contextNumber != 0) store->cast.number = RegisterCastLib(session, store);
    if (store->cast.number == 0) {
        ScriptMemberStoreDispose(store, context);
        return nullptr;
    }
    return store;
}

void ScriptMemberStoreDispose(ScriptMemberStore *store, ExecContext *context) {
    if (store == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(store->members); ++i)
        ReleaseMember(static_cast<ScriptMember *>(KvlListItemAddress(store->members, i)), context, true);
    KvlListDispose(store->members);
    if (store->contextNumber != 0 && context != nullptr) RemoveScriptContextSlot(context, store->contextNumber);
    UnregisterCastLib(store->session, store);
    KvlDisposePtr(store);
}

ScriptMemberStore *ScriptStoreOfRef(MovieRecord *record, uint32_t ref) {
    if (record == nullptr || record->scriptMembers == nullptr) return nullptr;
    ScriptMemberStore *store = record->scriptMembers;
    return store->cast.number == MemberRefCastLib(ref) ? store : nullptr;
}

ScriptMember *FindScriptMember(ScriptMemberStore *store, int32_t number) {
    if (store == nullptr || number < 1 || number > kMaxMemberNumber) return nullptr;
    for (int32_t i = 0; i < KvlListCount(store->members); ++i) {
        auto *m = static_cast<ScriptMember *>(KvlListItemAddress(store->members, i));
        if (m->number == number) return m;
    }
    return nullptr;
}

int32_t CreateScriptMember(ScriptMemberStore *store, int32_t number) {
    if (store == nullptr || number < 1 || number > kMaxMemberNumber || FindScriptMember(store, number) != nullptr)
        return 0;
    ScriptMember member{};
    member.number = number;
    member.scriptKind = kScriptKindMovie;
    if (!KvlListAppend(store->members, &member)) {
        SetSessionError(store->session, kErrOutOfMemory);
        return 0;
    }
    return 1;
}

// ---- exports -------------------------------------------------------------------------

extern "C" int32_t ApiCreateMember(EngineMovie *movie, ScorePlayer *player, uint32_t slot, intptr_t type,
                                   const FileSpec *file, int32_t linked, SnvHandle media, intptr_t data1,
                                   intptr_t data2) {
    (void)media;
    (void)data1;
    (void)data2;
    if (movie == nullptr || movie->record == nullptr) return 0;
    MovieContextScope scope(movie);
    // Only empty script members can be made so far: no linked file, no media.
    if (type != kMemberTypeScript || file != nullptr || linked != 0) return 0;
    ScriptMemberStore *store = ScriptStoreOfRef(RecordFor(movie, player), slot);
    return CreateScriptMember(store, MemberRefMember(slot));
}

extern "C" int32_t SetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value) {
    if (movie == nullptr || movie->record == nullptr || value == nullptr) return 0;
    MovieContextScope scope(movie);
    ScriptMember *member = FindScriptMember(ScriptStoreOfRef(RecordFor(movie, player), ref), MemberRefMember(ref));
    if (member == nullptr) return 0;
    return SetProp(ScriptStoreOfRef(RecordFor(movie, player), ref), member, property, value);
}

extern "C" int32_t GetMemberProp(EngineMovie *movie, ScorePlayer *player, uint32_t ref, int32_t property,
                                 SnvMemberValue *value) {
    if (value == nullptr) return 0;
    int32_t ok = 0;
    if (movie != nullptr && movie->record != nullptr) {
        MovieContextScope scope(movie);
        ScriptMemberStore *store = ScriptStoreOfRef(RecordFor(movie, player), ref);
        ScriptMember *member = FindScriptMember(store, MemberRefMember(ref));
        if (member != nullptr) ok = GetProp(store, member, property, value);
    }
    if (!ok) ClearValue(value);
    return ok;
}
