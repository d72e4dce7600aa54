// The signals that end a run, caught so that it ends whole.
#include "host/end_signals.h"

#include <csignal>

namespace {

volatile std::sig_atomic_t g_signal = 0;

void Note(int signal) {
    // A second signal while the run winds down ends it at once, as the user asks.
    if (g_signal != 0) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
    }
    g_signal = signal;
}

} // namespace

void CatchEndSignals() {
    struct sigaction action {};
    action.sa_handler = &Note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read of standard input that waits is ended too.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int EndSignal() { return g_signal; }
