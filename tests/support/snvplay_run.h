// Runs of the snvplay built beside the library, for the tests that play
// movies through it.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

// The command line that runs snvplay with the arguments.
inline std::string SnvplayCommand(const std::string &args) {
    const std::string lib = SNV_LIBRARY_PATH;
    return lib.substr(0, lib.rfind('/')) + "/snvplay " + args;
}

// snvplay's standard output, and its error output too when asked; its exit
// status in *status (-1 when it did not exit).
inline std::string SnvplayOutput(const std::string &args, int *status, bool withErrors = false) {
    const std::string command = SnvplayCommand(args) + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (p != nullptr && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    int s = p != nullptr ? pclose(p) : -1;
    *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return out;
}
