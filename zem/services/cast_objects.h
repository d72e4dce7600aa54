// What the cast and member objects stand for: a cast of a movie and a
// member of one, as their identity records hold them. Words are pointer
// wide on this system, so the records are not the 16 and 20 bytes of a
// 32-bit build.
#pragma once

#include <cstdint>

// A cast: the movie (its score player; 0 the current movie), the session,
// 0, and the cast index (low 16 bits: a movie-relative index, or an engine
// cast library number + 16384).
struct ZemCastRef {
    uintptr_t movie;
    uintptr_t session;
    uint32_t zero;
    uint32_t cast;
};

// A member: the movie (0 the current one), the owner word, the absolute
// flag (1: cast and member are an engine cast library and member number;
// 0: movie-relative, converted through the movie's cast table), cast and
// member.
struct ZemMemberRef {
    uintptr_t movie;
    uintptr_t owner;
    uint32_t absolute;
    uint32_t cast;
    uint32_t member;
};
