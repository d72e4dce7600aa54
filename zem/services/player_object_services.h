// Four of the player object's interfaces: opening another movie in a
// movie's instance (in two phases when the Annex prepares it first) and the
// path of a movie's file; the session's environment (its two service
// objects of outside classes, the system's text services, the engine's
// module and the stage window); member objects by the engine's numbering
// and the pair back from one; and the cursor of a sprite channel. The net
// download interface is zem/net_download.h.
#pragma once

#include "snvapi_annex.h"

extern const SnvMovieLoadingMethods kMovieLoadingTable;
extern const SnvEnvironmentMethods kEnvironmentTable;
extern const SnvMemberObjectsMethods kMemberObjectsTable;
extern const SnvSpriteCursorMethods kSpriteCursorTable;
