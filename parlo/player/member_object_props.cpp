#include "parlo/player/member_object_props.h"

#include "core/movie.h"
#include "parlo/engine/interp.h"
#include "parlo/player/image_object.h"
#include "parlo/player/member_props.h"
#include "parlo/player/member_refs.h"
#include "parlo/player/player_args.h"

namespace {

enum : SymbolId { kSymMember = 88, kSymImage = 626 };
constexpr uint32_t kNotHere = 0x800407D5u;
constexpr uint32_t kCannotSet = 0x800407D6u;
constexpr uint32_t kNoMemory = 0x80040002u;

uint32_t MemberObjectProperty(ExecContext *context, uint32_t member, int32_t isSet, SymbolId symbol, ScriptValue *value) {
    if (symbol == kSymImage) return MemberImageProperty(&context->values, member, isSet, value);
    if (symbol == kSymMember) {
        if (isSet) return kCannotSet;
        PlayerScope scope = PlayerScopeOf(context);
        if (scope.record == nullptr) return kNotHere;
        const uint32_t movieRef = MemberRefToMovieRef(scope.record, member);
        const ScriptMemberRef pair{static_cast<uint16_t>(movieRef & 0xFFFF), static_cast<uint16_t>(movieRef >> 16)};
        return NewMemberRefObject(&context->values, pair, value) ? 0 : kNoMemory;
    }
    return kNotHere;
}

} // namespace

void InstallMemberObjectProperties(void) { SetMemberObjectProperties(MemberObjectProperty); }
