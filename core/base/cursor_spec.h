// A cursor as scripts give it: a number (-1 or 0 the default arrow, 1 the
// text cursor, 2 a cross, 3 a thick cross, 4 the watch, 200 none, any other
// a cursor resource of that id), or a bitmap member of depth 1 with an
// optional mask member, named by cast library and member number.
#pragma once

#include <cstdint>

struct CursorSpec {
    int32_t number;
    uint16_t castLib, member, maskCastLib, maskMember;
};
enum : int32_t { kCursorSpecDefault = -1, kCursorSpecText = 1, kCursorSpecMember = -100 };
