// Fonts of the support layer: families found by name through the system's
// font configuration and rendered with FreeType. The DejaVu families stand in
// for any name the system lacks.
#pragma once

#include <cstddef>
#include <cstdint>

// The system's default font name: what "_DEFAULT_" and unknown names resolve to.
inline constexpr char kKvlDefaultFontName[] = "DejaVu Sans";

// 1 when the system has a family of exactly that name (case aside).
int32_t KvlFontFamilyAvailable(const char *name);
