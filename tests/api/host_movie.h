// A player, a session and one movie instance as a host makes them through
// the exports, and takes them down again in the opposite order.
#pragma once

#include <cstring>
#include <string>

#include "snvapi.h"
#include "support/movie_load.h"

struct HostMovie {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    StageContext *stage = nullptr;

    template <typename T> static T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

    // 1 when the instance and its stage context exist.
    bool Open(const SnvWord *hostRecord) {
        if (Export<decltype(&InitPlayer)>(80)(&player, nullptr, hostRecord) != 1) return false;
        if (Export<decltype(&OpenSession)>(82)(&session, &player, 0) != 1) return false;
        if (Export<decltype(&MovieInstanceCreate)>(84)(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1)
            return false;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        stage = Export<decltype(&GetMovieStageContext)>(118)(movie);
        return stage != nullptr;
    }
    // The error code and text the last load reported.
    int32_t loadCode = 0;
    char loadText[256] = {};
    // Loads a local movie file into the instance (export 88) with the load
    // flags, and answers the export's result.
    int32_t LoadFile(const std::string &path, uint32_t flags = 0) {
        return LoadLocalMovie(&instance, path, flags, &loadCode, loadText, sizeof loadText);
    }
    // "" when the file loaded, else the load's error text (or a note that it
    // gave none).
    std::string Load(const std::string &path) {
        if (LoadFile(path) == 1) return "";
        return loadText[0] != 0 ? std::string(loadText) : "the load failed with code " + std::to_string(loadCode);
    }
    void Close() {
        Export<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        Export<decltype(&CloseSession)>(83)(&session);
        Export<decltype(&PlayerShutdown)>(81)(&player);
    }
};
