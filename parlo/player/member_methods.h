// Member methods for scripts: the messages a cast member answers itself,
// by type. Fields and buttons: line geometry (lineHeight, linePosToLocV,
// locVToLinePos, charPosToLoc, locToCharPos) and scrolling (scrollByLine,
// scrollByPage); bitmaps: getPixel, setPixel and crop; digital video: its
// tracks (trackCount, trackType, trackStartTime, trackStopTime); scripts:
// linkAs (the text written to a file and linked there).
#pragma once

#include <cstdint>

#include "parlo/engine/engine_state.h"
#include "parlo/values/value.h"

#include "snvapi_annex.h"

enum : uint32_t {
    kMemberMethodNotHandled = SNV_E_HANDLER_UNDEFINED,
    // A missing argument n (the first after the member is argument 2)
    // answers this plus n.
    kMemberMethodMissingArg = SNV_E_PARAMETERS_0,
};

// Calls `method` of the member (the engine's reference) with the arguments
// that follow the member. 0 with *result set (void for a method without
// one; the caller's to release), or a result code: kMemberMethodNotHandled
// when the member's type has no such method, SNV_E_DATE_EXPECTED without a movie or
// when a new image cannot be made, a conversion's code for a wrong kind.
uint32_t CallMemberMethod(ExecContext *context, uint32_t member, SymbolId method, const ScriptValue *args,
                          int32_t argCount, ScriptValue *result);
