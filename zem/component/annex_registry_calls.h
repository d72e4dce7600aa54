// The registry's answers to the Annex classes of the script engine
// (parlo/engine/annex_registry_hooks.h), filled as the registry starts.
#pragma once

void InstallAnnexRegistryHooks(void);
