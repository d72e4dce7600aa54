// The script members of a movie's internal cast library: the slots that hold
// script text, its kind, the compiled script with its number and the
// compile-error flag, and the cast library's script context.
//
// This stands in for the member store and the movie's cast table until those
// exist: it holds script members only, one internal cast per movie (movie
// cast 1), registered engine-wide in the session's cast-library list so that
// member references name it by its engine number.
#pragma once

#include <cstdint>

#include "cast/castlib.h"

enum : int32_t {
    kMemberTypeScript = 11,
    kMaxMemberNumber = 32000,
    kScriptKindMovie = 3, // new script members get it
};

// Member property numbers this store answers.
enum : int32_t {
    kMemberPropScriptContext = 12, // of the member's cast library
    kMemberPropScriptKind = 33,
    kMemberPropScriptNumber = 35,
    kMemberPropCompiledScript = 36,
    kMemberPropText = 37,
    kMemberPropCompileError = 39,
};

struct ScriptMember {
    int32_t number; // 1..32000
    KvlHandle text; // the script text, no terminator; null when empty
    int32_t scriptKind;
    KvlHandle script; // the compiled script, one reference held here
    int32_t scriptNumber;
    int32_t compileError;
};

struct ScriptMemberStore {
    CastLib cast;           // first, so that the session's list can hold the store
    int32_t contextNumber;  // 1-based script context of the cast library, 0 none
    KvlList *members;       // ScriptMember records in creation order
    EngineSession *session;
};

// Makes the store, its script context (in the context's engine) and its
// engine-wide cast-library number. Null when memory runs out.
ScriptMemberStore *ScriptMemberStoreNew(EngineSession *session, ExecContext *context);
// Releases every compiled script and text, the script context and the
// cast-library number.
void ScriptMemberStoreDispose(ScriptMemberStore *store, ExecContext *context);

// Member references hold the cast library in the low half, the member in the high half.
inline int32_t MemberRefCastLib(uint32_t ref) { return static_cast<int32_t>(ref & 0xFFFFu); }
inline int32_t MemberRefMember(uint32_t ref) { return static_cast<int32_t>(ref >> 16); }
// The form Parlo values and compiled scripts use: cast library << 16 | member.
inline int32_t MemberRefForScripts(uint32_t ref) {
    return static_cast<int32_t>((ref & 0xFFFFu) << 16 | (ref >> 16));
}

// The movie's store that has the cast-library number of the reference, or null.
ScriptMemberStore *ScriptStoreOfRef(MovieRecord *record, uint32_t ref);
ScriptMember *FindScriptMember(ScriptMemberStore *store, int32_t number);
// 1 when the slot was empty and now holds a script member of kind 3.
int32_t CreateScriptMember(ScriptMemberStore *store, int32_t number);
