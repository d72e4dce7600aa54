// The Annex host's answers to what the player side's properties and objects
// ask of it (parlo/player/player_annex_hooks.h).
#pragma once

// Fills the player side's Annex hooks; called at start-up.
void InstallPlayerAnnexHooks(void);
