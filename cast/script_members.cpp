// Script members in the member store: their text, kind and compiled script,
// and the movie's own internal cast library.
#include "cast/script_members.h"

#include <cstring>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_types.h"
#include "cast/members.h"
#include "chunkfile/movie_record.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_session.h"

#include "snvapi.h"

namespace {

constexpr int32_t kOwnOwnerId = 1025; // the own cast of a movie without a file

// Null at any missing step, from the session to its script session. Callers must allow for that,
// since members can exist without an engine to compile them.
ExecContext *SessionContext(EngineSession *session) {
    ScriptSession *ss = session != nullptr ? SessionScript(session->session) : nullptr;
    return ss != nullptr ? ss->holder.context : nullptr;
}

// The main movie is the first entry in the session's list; an empty list gives null.
MovieRecord *MainRecord(EngineSession *session) {
    if (session == nullptr || KvlListCount(session->movies) < 1) return nullptr;
    auto *m = static_cast<EngineMovie *>(KvlListGetPtr(session->movies, 0));
    return m != nullptr ? m->record : nullptr;
}

// The movie whose stage compiles the member's scripts.
MovieRecord *MovieOfMember(CastMember *member) {
    CastLib *cast = CastLibOfMember(member);
    // A library that is not tied to a movie falls through to the main movie, so its scripts can
    // still find a stage.
    if (cast != nullptr && cast->movie != nullptr) return cast->movie;
    return MainRecord(member != nullptr ? member->session : nullptr);
}

} // namespace

ScriptMemberStore *ScriptMemberStoreNew(MovieRecord *record, ExecContext *context) {
    EngineSession *session = record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
    if (session == nullptr || context == nullptr || session->castLibs == nullptr) return nullptr;
    auto *store = static_cast<ScriptMemberStore *>(KvlNewPtrClear(sizeof(ScriptMemberStore)));
    if (store == nullptr) return nullptr;
    store->session = session;
    store->cast = NewCastLibDesc(session, 0, nullptr, record);
    if (store->cast != nullptr) {
        store->cast->ownerId = kOwnOwnerId;
        // The context slot is requested only once the member list exists. A failure of either
        // leaves scriptContext at 0, which the single test below catches.
        if (CastLibCreateMemberList(store->cast)) store->cast->scriptContext = AddScriptContextSlot(context);
    }
    if (store->cast == nullptr || store->cast->scriptContext == 0) {
        // Works on a half-built store too: a missing library is skipped, and a zero context number
        // is not removed.
        ScriptMemberStoreDispose(store, context);
        return nullptr;
    }
    return store;
}

void ScriptMemberStoreDispose(ScriptMemberStore *store, ExecContext *context) {
    if (store == nullptr) return;
    if (CastLib *cast = store->cast) {
        // The compiled scripts go before the context slot that holds them. Clearing each pointer
        // keeps the library's release, further down, from meeting a handle already disposed.
        for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
            auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
            if (m->script != nullptr && context != nullptr) DisposeCompiledScript(context, m->script);
            m->script = nullptr;
        }
        if (cast->scriptContext != 0 && context != nullptr) RemoveScriptContextSlot(context, cast->scriptContext);
        cast->scriptContext = 0;
        // The library is the movie's alone: it goes with its last use.
        cast->movie = nullptr;
        ReleaseCastLib(store->session, cast->number);
    }
    KvlDisposePtr(store);
}

int32_t MovieCastLibTotal(MovieRecord *record) {
    if (record == nullptr) return 0;
    // A cast table with entries hides the movie's own library, here and in MovieCastLib. The two
    // must agree, because FindScriptMemberRef uses this total as the upper bound for its indexes.
    if (record->castTable.count > 0) return record->castTable.count;
    return record->scriptMembers != nullptr ? 1 : 0;
}

CastLib *MovieCastLib(MovieRecord *record, int32_t index) {
    if (record == nullptr || index < 1) return nullptr;
    if (record->castTable.count > 0) return GetCastLibByMovieIndex(record, index);
    // The movie's own library is the sole one in this case, so an index of 2 or more gives null.
    return index == 1 && record->scriptMembers != nullptr ? record->scriptMembers->cast : nullptr;
}

CastMember *ScriptMemberOf(MovieRecord *record, uint32_t ref) {
    EngineSession *session = record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
    CastMember *m = GetMemberByRef(session, ref);
    // A reference to a member of another type gives null, so callers may use the result as a
    // script without testing its type again.
    return m != nullptr && m->type == kMemberTypeScript ? m : nullptr;
}

int32_t CastLibScriptContext(CastLib *cast) {
    if (cast == nullptr) return 0;
    // Zero means no context yet. A failed attempt leaves the zero in place, so the next call tries
    // again; once made, the same number is returned each time.
    if (cast->scriptContext == 0) {
        ExecContext *context = SessionContext(cast->session);
        if (context != nullptr) cast->scriptContext = AddScriptContextSlot(context);
    }
    return cast->scriptContext;
}

int32_t CastScriptContextOf(CastMember *member) { return CastLibScriptContext(CastLibOfMember(member)); }

KvlHandle ScriptMemberText(CastMember *member) { return GetMemberAttr(member, kAttrText); }

uint32_t ScriptMemberKind(CastMember *member) {
    // The type is tested before the type data is read, because ScriptDataOf is meaningful only for
    // script members. Other members, and null, give kind 0.
    return member != nullptr && member->type == kMemberTypeScript ? ScriptDataOf(member)->kind : 0;
}

void SetMemberCompiledScript(CastMember *member, KvlHandle script, int32_t number, int32_t compileError) {
    if (member == nullptr) return;
    // The previous handle is overwritten, not disposed; DiscardMemberScript is the method that
    // disposes one. A null script together with a nonzero compileError records a text that failed
    // to compile.
    member->script = script;
    member->attrWordB = static_cast<uint32_t>(number);
    if (compileError) member->attrFlags |= kAttrCompileError;
    else member->attrFlags &= ~kAttrCompileError;
}

void DiscardMemberScript(CastMember *member) {
    if (member == nullptr) return;
    if (member->script != nullptr) {
        ExecContext *context = SessionContext(member->session);
        if (context != nullptr) DisposeCompiledScript(context, member->script);
    }
    // Clears the script, its number and the error flag together, so the member looks as if it had
    // never been compiled. SetScriptMemberText relies on this after changing a text.
    member->script = nullptr;
    member->attrWordB = 0;
    member->attrFlags &= ~kAttrCompileError;
}

uint32_t FindScriptMemberRef(MovieRecord *record, KvlHandle script) {
    // Needed because members without a compiled script hold null: a null argument would otherwise
    // match the first of them.
    if (script == nullptr) return 0;
    for (int32_t i = 1; i <= MovieCastLibTotal(record); ++i) {
        CastLib *cast = MovieCastLib(record, i);
        for (int32_t k = 0; cast != nullptr && k < KvlListCount(cast->members); ++k) {
            auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, k));
            // Compares handles, not contents, so two scripts compiled from the same text remain
            // distinct. Libraries are searched in index order and the first match wins.
            if (m->type == kMemberTypeScript && m->script == script) return m->ref;
        }
    }
    return 0;
}

int32_t CompileMemberScript(CastMember *member) {
    MovieRecord *record = MovieOfMember(member);
    // Compiling needs the movie's stage, so a movie without one gives 0, the same as having no
    // movie.
    if (record == nullptr || record->stage == nullptr) return 0;
    return CompileScriptMember(record->stage, member->ref);
}
