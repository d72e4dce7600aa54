// A player, one open session and one movie instance made through the
// exports, taken down again in the opposite order.
#pragma once

#include <string>

#include "core/movie.h"
#include "platform/clock.h"
#include "snvapi.h"
#include "support/movie_load.h"
#include "support/testhost.h"

struct MovieSession {
    TestHost host;
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    MovieRecord *record = nullptr;
    StageContext *stage = nullptr;

    bool Open() {
        if (InitPlayer(&player, nullptr, host.record.word) != 1 || OpenSession(&session, &player, 0) != 1) return false;
        if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) return false;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        record = movie->record;
        stage = record->stage;
        return stage != nullptr;
    }
    ~MovieSession() {
        // Disposed while the test clock runs: a playing movie's stop would
        // otherwise have the sound layer mix the real time since it started.
        MovieInstanceDispose(&instance, 0);
        KvlTestClockOff();
        CloseSession(&session);
        PlayerShutdown(&player);
    }
    EngineSession *Engine() { return SessionEngine(&session); }

    // The error code and text the last load reported.
    int32_t loadCode = 0;
    char loadText[256] = {};
    // Loads a local movie file into the instance (export 88) with the load
    // flags, and answers the export's result.
    int32_t LoadFile(const std::string &path, uint32_t flags = 0) {
        return LoadLocalMovie(&instance, path, flags, &loadCode, loadText, sizeof loadText);
    }
};
