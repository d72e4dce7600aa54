// The method table of the old factory objects, kept so that a block of
// that kind still describes and disposes itself; nothing here makes one.
#pragma once

#include "parlo/values/object.h"

extern const TypeMethodTable kFactoryMethods;
