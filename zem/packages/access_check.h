// The engine's access callback: whether a movie at one location may reach
// another. It is installed into the support library and the player's hooks
// when the player starts, and its remembered answers are let go when the
// player shuts down.
//
// A local movie reaches any location and a network movie the network, as
// the user's own files and the network do; only a movie from the network
// that reaches a local location is a question, answered by the security
// preferences (zem/security_prefs.h) and, for what they do not allow, by the
// host's access hook. Without the hook such an access is refused. An
// Annex's file-access hook may refuse any access, never allow one.
#pragma once

#include <cstdint>

#include "snvapi.h"

// 1 allow, 0 refuse.
int32_t SecurityAccessCheck(const FileSpec *from, const FileSpec *to);
// Both remembered lists and the run's allow-all go; the next question of a
// new player reads the "SecPrefs" file afresh.
void SecPrefsDispose(void);
