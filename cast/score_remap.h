// Installs the cast unit's remap provider into the score, so that cast
// numbers stored in score data are translated through the remap tables.
#pragma once

void InstallCastScoreRemap(void);
