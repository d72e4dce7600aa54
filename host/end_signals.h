// SIGINT and SIGTERM end a run at the next point where it can end whole:
// between frames, between texts, between lines read. The run then finishes
// what it writes (the WAV's header, the last trace line) and exits with the
// status shells give a program the signal ended (128 + the signal).
#pragma once

// Catches the two signals from now on.
void CatchEndSignals();

// 0, or the signal that asked the run to end.
int EndSignal();
