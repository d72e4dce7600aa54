// The player object's image interface: the table an Annex calls to make,
// change and read images through their methods, to lock their pixels, to
// learn their size and depth, and to read images from streams and files.
// Each slot finds the current execution context; a failure shows only in
// the result code, never as a pending Parlo error.
#pragma once

#include "snvapi_annex.h"

extern const SnvImageServicesMethods kImageServicesTable;
