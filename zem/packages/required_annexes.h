// The Annexes a movie says it needs, as plain records for the player's
// scripts: the entries of its required-Annex list that are not hidden.
#pragma once

#include <string>
#include <vector>

#include "parlo/player/player_annex_hooks.h"

struct MovieRecord;

// The records, RequiredAnnexInfo and RequiredAnnexFile: parlo/player/player_annex_hooks.h.

// Reads the list from the movie's open file. An empty result when the movie
// has no list, its chunk has not arrived or cannot be read.
std::vector<RequiredAnnexInfo> ListRequiredAnnexes(MovieRecord *movie);
