// A script engine as a host runs scripts: a player, a session and a movie
// made through the engine's exports, as `snvplay` makes them, with scripts
// compiled and run in that movie's script context, whose engine has the
// host's abort poll installed (it asks the player, adaptively, whether the
// user wants the scripts stopped).
#pragma once

#include "core/stage_context.h"

#include "parlo_script_engine.h"
#include "snvapi.h"

struct HostedEngine {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    ExecContext *ctx = nullptr;
    bool playerUp = false, sessionUp = false, movieUp = false;

    bool Start() {
        HostRecord host{};
        playerUp = InitPlayer(&player, nullptr, host.word) == 1;
        sessionUp = playerUp && OpenSession(&session, &player, 0) == 1;
        movieUp = sessionUp && MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) == 1;
        if (!movieUp) return false;
        auto *movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        StageContext *stage = GetMovieStageContext(movie);
        ctx = stage != nullptr ? stage->holder.context : nullptr;
        // Without the poll this would be the bare engine again.
        return ctx != nullptr && EngineOf(ctx)->hooks.pollUserAbort != nullptr;
    }
    void Stop() {
        if (movieUp) MovieInstanceDispose(&instance, 1);
        if (sessionUp) CloseSession(&session);
        if (playerUp) PlayerShutdown(&player);
        movieUp = sessionUp = playerUp = false;
    }
    KvlHandle Compile(const char *text) { return CompileParloText(ctx, text); }
    int64_t Run(KvlHandle script, const char *handler) { return RunParloHandler(ctx, script, handler); }
};
