// Installs the cast libraries' remap tables as the score's remap provider,
// so that cast numbers stored in score data are translated through them.
#pragma once

void InstallCastScoreRemap(void);
