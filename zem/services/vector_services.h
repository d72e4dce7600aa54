// The player object's vector interface: the table an Annex calls to read,
// make and lock vectors and to tell and copy transforms. Each slot finds
// the current execution context; a failure shows only in the result code,
// never as a pending Parlo error.
#pragma once

#include "snvapi_annex.h"

extern const SnvVectorServicesMethods kVectorServicesTable;
