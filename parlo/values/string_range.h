// Changing a range of a string value's text where it is, for the chunk
// puts: a block that no one else holds is opened up or closed down around
// the range instead of being copied whole.
#pragma once

#include <cstddef>

#include "parlo/values/value.h"

// Makes characters [start, end) of a string block held by this value alone
// `length` characters long, moving the text after them, and answers where
// they now start for the caller to fill; null (and nothing changed) when the
// block is shared, not a string block, cannot grow, the range lies outside
// the text or the text would pass `limit` characters.
char *StringValueOpenRange(ScriptValue *value, size_t start, size_t end, size_t length, size_t limit);
