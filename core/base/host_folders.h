// The player's folders for Annexes and for downloaded packages: the host's
// answer when it provides one, else folders beside the library.
#pragma once

#include "core/base/engine.h"

// Annex folder n (0 the library's own folder, 1 its Annex subfolder). 1/0.
int32_t PluginFolder(HostPlayer *player, FileSpec *out, int32_t n);
// The download area inside Annex folder 0. 1/0.
int32_t GetDownloadFolder(HostPlayer *player, FileSpec *out);
