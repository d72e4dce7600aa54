// The player's access question. A movie that came from the network and
// reaches for a local location the security preferences do not allow is the
// user's to decide: on a terminal the player asks one line and answers the
// engine's access bits; with --allow-access it allows that access without
// asking; without a terminal it refuses, and says so on standard error.
#pragma once

#include <cstdint>

#include "snvapi.h"

// Fills the access hook of the host record. movie is the movie's location as
// the user gave it, shown in the question.
void OfferAccessPrompt(HostRecord &host, const char *movie, bool quiet);
// --allow-access: every question is answered "allow once" (false: asked again).
void AllowAccessWithoutAsking(bool allow);

// The question put on the terminal at ttyPath (read and written there):
// "o" allows once, "a" always for this movie, anything else refuses. -1 when
// ttyPath is no terminal.
int32_t AskAccessOn(const char *ttyPath, const char *movie, const char *target);
