// Cast-library and member references, and the actor object. `castLib(n)`
// gives a reference to one of the movie's cast libraries; `member(m, c)`
// (also `cast`) a reference to a member slot, which need not hold a member.
// A pair {cast library, member} names a slot relative to the movie's cast
// list; scripts see it packed as castLib * 65536 + member with cast library
// 1 written as 0. Cast library 65535 with a negative member marks one of
// the built-in palettes. Also the `script` and `new` built-ins, the value
// services for plug-ins, and the actor, a sprite-like record that scripts
// make with `actor()` and step through the actorList.
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/player/player_args.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

struct TypeMethodTable;

extern const TypeMethodTable kCastLibRefMethods;
extern const TypeMethodTable kMemberRefMethods;
extern const TypeMethodTable kActorMethods;

// ---- pairs --------------------------------------------------------------------------------
// Cast library 0 with a member becomes 1 when the context has a movie.
void DefaultMemberCastLib(ExecContext *context, ScriptMemberRef *pair);
ScriptMemberRef NormalizeMemberRef(ExecContext *context, int32_t packed);
// The engine's pair word (cast library in the low half) of a movie-relative
// pair; 0 without a movie.
uint32_t ResolveMemberRef(ExecContext *context, ScriptMemberRef pair);

// ---- objects ------------------------------------------------------------------------------
int NewMemberRefObject(ValueContext *ctx, ScriptMemberRef pair, ScriptValue *out);
// A reference to cast library n of the movie; out = null when n is not one.
int NewCastLibRef(ExecContext *context, int32_t number, ScriptValue *out);
int ValueIsMemberRef(const ScriptValue *value, ScriptMemberRef *out);
int ValueIsCastLibRef(const ScriptValue *value, int32_t *out);
// A cast library's name (a string) or number (integer or float): the
// number, or 0 with error 72 raised for one the movie does not have.
int16_t CastLibNumberFromValue(ExecContext *context, const ScriptValue *value);

// ---- hooks ------------------------------------------------------------------------------
// The member methods of the member's type (member operations of the
// player): 0 when a method answered, SNV_E_HANDLER_UNDEFINED when none did.
typedef uint32_t (*MemberMethodDispatcher)(ExecContext *context, uint32_t engineRef, SnvAnnexCallRecord *record);
void SetMemberMethodDispatcher(MemberMethodDispatcher dispatcher);

// ---- palettes ---------------------------------------------------------------------------
int32_t BuiltinPaletteIdOfSymbol(SymbolId symbol); // -200 for none
SymbolId PaletteSymbolOfId(int32_t id);            // #nothing (171) for none

// ---- built-ins ------------------------------------------------------------------------------
void BuiltinCastLib(ExecContext *context);
void BuiltinMember(ExecContext *context); // also `cast`
void BuiltinScript(ExecContext *context);
void BuiltinNew(ExecContext *context);
void BuiltinActor(ExecContext *context);

// ---- value services ---------------------------------------------------------------------
SnvResult ServiceValueToMemberRef(ValueContext *ctx, const ScriptValue *value, uint32_t *out);
SnvResult ServiceValueToCastLib(ValueContext *ctx, const ScriptValue *value, uint16_t *out);
SnvResult ServiceMemberRefToValue(ValueContext *ctx, ScriptMemberRef pair, ScriptValue *out);
SnvResult ServiceCastLibToValue(ValueContext *ctx, int32_t number, ScriptValue *out);
SnvResult ServiceValueToPaletteRef(ValueContext *ctx, const ScriptValue *value, ScriptMemberRef *out);

// Whether a script may set a cast library's or a window's file name: a
// safe-player movie is refused with error 102, a restricted one offers
// the refusal to the alert hook, as when it opens a movie or a cast.
// True when the set goes on.
bool FileNameSetAllowed(ExecContext *context);
