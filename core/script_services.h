// The services of the player side that a session's script engine asks for
// while a movie's scripts run: the movie's cast libraries, the host's
// script-error report, the movie's script clock, the owners of scripts, the
// timeout list and the message window; and the player's built-ins and
// property services. They are set when a session's first movie opens.
#pragma once

#include <cstdint>

struct ScriptSession;

// Sets only what nothing has set yet; 0 when the built-ins cannot be registered.
int32_t InstallMovieScriptServices(ScriptSession *ss);
