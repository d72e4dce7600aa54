// A player, a session and one movie instance as a host makes them through
// the exports, and takes them down again in the opposite order.
#pragma once

#include <cstring>
#include <string>

#include "snvapi.h"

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
    // Loads a local movie file into the instance (export 88): "" when it
    // loaded, else the load's error text (or a note that it gave none).
    std::string Load(const std::string &path) {
        FileSpec spec{};
        spec.kind = SNV_LOCATION_LOCAL;
        std::strncpy(spec.path, path.c_str(), sizeof spec.path - 1);
        int32_t code = 0;
        char text[256] = {0};
        auto load = Export<decltype(&MovieInstanceLoad)>(88);
        if (load(&instance, &spec, 0, &code, text, sizeof text, 0, 0) == 1) return "";
        return text[0] != 0 ? std::string(text) : "the load failed with code " + std::to_string(code);
    }
    void Close() {
        Export<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        Export<decltype(&CloseSession)>(83)(&session);
        Export<decltype(&PlayerShutdown)>(81)(&player);
    }
};
