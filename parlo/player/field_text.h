// The script side of field and button members: the text of `field`
// references, put into and delete on their chunks, and the hilite of a
// chunk, on the members of the movie whose script runs.
#pragma once

// Installs the field hooks of the chunk opcodes (parlo/engine/chunks.h).
void InstallFieldScriptServices(void);
