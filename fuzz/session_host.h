// A host player with one open playback session, made once for the process,
// for the targets that load movies as a host would.
#pragma once

#include "snvapi.h"

struct FuzzSessionHost {
    HostRecord record{};
    HostPlayer player{};
    PlaybackSession session{};
    bool up = false;
    FuzzSessionHost() { up = InitPlayer(&player, nullptr, record.word) == 1 && OpenSession(&session, &player, 0) == 1; }
};

inline FuzzSessionHost &TheFuzzSessionHost() {
    static FuzzSessionHost host;
    return host;
}
