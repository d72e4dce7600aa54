// A player, one open session and one movie instance made through the
// exports, taken down again in the opposite order.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/movie.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "platform/image.h"
#include "platform/memory.h"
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

    // With takeTickErrors a tick takes the session's error and keeps the
    // last one it handed out, and its text; without, errors stay in the session.
    bool takeTickErrors = false;
    int32_t tickError = 0;
    std::string tickText;
    // One turn of the host's loop (export 97), then the test clock advanced
    // by the wait the tick asked for.
    void Tick() {
        auto tick = reinterpret_cast<decltype(&MovieInstanceTick)>(SnvProcByOrdinal(97));
        uint32_t wait = 0;
        if (!takeTickErrors) {
            tick(&instance, 0, &wait, nullptr, nullptr, 0);
        } else {
            int32_t code = 0;
            char text[256] = {0};
            tick(&instance, 0, &wait, &code, text, sizeof text);
            if (code != 0) {
                tickError = code;
                tickText = text;
            }
        }
        KvlTestClockAdvance(wait);
    }
    // Ticks until the frame after the current one is shown, then once more:
    // the frame's own pass runs in the tick that showed it.
    void NextFrame() {
        const int32_t from = GetPlayerFrame(movie->record->player);
        for (int32_t i = 0; i < 1000 && GetPlayerFrame(movie->record->player) == from; ++i) Tick();
        Tick();
    }
    // The stage's pixel as 0xRRGGBB.
    uint32_t Pixel(int32_t x, int32_t y) const {
        const KvlImage *img = movie->stage.offscreen;
        auto *row = static_cast<const uint8_t *>(KvlHandleData(img->pixels)) + static_cast<size_t>(y) * img->rowBytes;
        uint32_t v;
        std::memcpy(&v, row + 4 * x, 4);
        return v & 0xFFFFFF;
    }
};

// A folder /tmp/<stem>-XXXXXX of the test program's, made on first use.
inline std::string TempFolder(const std::string &stem) {
    static std::map<std::string, std::string> folders;
    std::string &folder = folders[stem];
    if (folder.empty()) {
        std::string pattern = "/tmp/" + stem + "-XXXXXX";
        std::vector<char> path(pattern.begin(), pattern.end());
        path.push_back(0);
        if (mkdtemp(path.data()) != nullptr) folder = path.data();
    }
    return folder;
}
