// Script members in the member store, and the movie's own internal cast.
//
// A script member is a member of type 11: its source text is attribute
// field 0, its compiled script and that script's number are kept with the
// member (attribute header words 1 and 4), a text that gave no script sets
// attribute flag bit 6, and its kind is in its type data. The compiled
// scripts live in the script context of the member's cast library.
//
// A movie without a file gets one internal cast library of its own (the
// store below), so that members can be made in it before any file is read.
#pragma once

#include <cstdint>

#include "cast/castlib.h"

struct CastMember;

// Member property numbers the script side reaches.
enum : int32_t {
    kMemberPropScriptContext = 12, // of the member's cast library
    kMemberPropScriptKind = 33,
    kMemberPropScriptNumber = 35,
    kMemberPropCompiledScript = 36,
    kMemberPropText = 37,
    kMemberPropCompileError = 39,
};

struct ScriptMemberStore {
    CastLib *cast; // internal, with a script context, one use held
    EngineSession *session;
};

// Makes the movie's own cast library with its script context (in the
// context's engine). Null when memory runs out.
ScriptMemberStore *ScriptMemberStoreNew(MovieRecord *record, ExecContext *context);
// Drops every compiled script of the library, its script context and the library.
void ScriptMemberStoreDispose(ScriptMemberStore *store, ExecContext *context);

// The movie's cast libraries: those of its cast table, or its own one when
// the table is empty. Index from 1.
int32_t MovieCastLibTotal(MovieRecord *record);
CastLib *MovieCastLib(MovieRecord *record, int32_t index);

// The form Parlo values and compiled scripts use: cast library << 16 | member.
inline int32_t MemberRefForScripts(uint32_t ref) { return static_cast<int32_t>((ref & 0xFFFFu) << 16 | (ref >> 16)); }

// The script member of the reference in the record's session, or null.
CastMember *ScriptMemberOf(MovieRecord *record, uint32_t ref);
// The script context number of the member's cast library, made on first
// request; 0 when none can be made.
int32_t CastScriptContextOf(CastMember *member);
int32_t CastLibScriptContext(CastLib *cast);
// The script text (attribute field 0) in a new handle, null when empty.
KvlHandle ScriptMemberText(CastMember *member);
uint32_t ScriptMemberKind(CastMember *member);
// Keeps the compiled script (one reference) with its number and the compile-error flag.
void SetMemberCompiledScript(CastMember *member, KvlHandle script, int32_t number, int32_t compileError);
// The member of the movie whose compiled script this is; 0 when none.
uint32_t FindScriptMemberRef(MovieRecord *record, KvlHandle script);
// Compiles the member's text through its movie's stage. 1 compiled.
int32_t CompileMemberScript(CastMember *member);
