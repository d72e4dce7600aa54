// A movie written by the fixture writer and loaded into a player, session
// and movie instance of its own with no host callbacks, as the draw
// benchmarks and the draw-pass fuzz target set up their stages; and a
// stand-in bitmap handler under which every bitmap member shows one image.
// Built on the engine's own headers: for programs linked with the engine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "cast/member_types.h"
#include "cast/members.h"
#include "core/movie.h"
#include "score/sprite_kinds.h"

#include "platform/image.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"

struct FixtureStage {
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    ScorePlayer *score = nullptr;

    // Writes the movie to a /tmp file with the name in it, loads it and
    // removes the file again: true when it loaded.
    // The host's record the player is made with: a shared empty one when null.
    HostRecord *hostRecord = nullptr;

    bool Load(const FixtureMovie &m, const char *name) {
        static HostRecord none{};
        HostRecord &host = hostRecord != nullptr ? *hostRecord : none;
        if (InitPlayer(&player, nullptr, host.word) != 1 || OpenSession(&session, &player, 0) != 1) return false;
        if (MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1) return false;
        const std::string path = "/tmp/snv-" + std::string(name) + "-" + std::to_string(getpid()) + ".dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(m))) return false;
        int32_t code = 0;
        char text[256];
        const int32_t loaded = LoadLocalMovie(&instance, path, 0, &code, text, sizeof text);
        std::remove(path.c_str());
        if (loaded != 1) return false;
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        score = movie->record->player;
        return true;
    }
    // Disposes of the movie, the session and the player; once only, so that
    // an owner can take the stage down before what the movie uses.
    void Close() {
        if (closed) return;
        closed = true;
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        CloseSession(&session);
        PlayerShutdown(&player);
    }
    ~FixtureStage() { Close(); }

private:
    bool closed = false;
};

// What the stand-in bitmap handler answers with: the image (its rect and
// depth are the image's) and the registration point.
inline KvlImage *g_standInImage = nullptr;
inline int32_t g_standInRegH = 0, g_standInRegV = 0;

inline int32_t StandInBitmap(MemberMessage *m) {
    switch (m->op) {
    case kMemberOpLoad: m->member->flags |= kMemberLoaded; return 1;
    case kMemberOpGetProperty: {
        auto *v = reinterpret_cast<SnvMemberValue *>(m->arg[1]);
        if (v == nullptr) return 0;
        switch (m->arg[0]) {
        case kMemberPropRect:
            v->word[0] = v->word[1] = 0;
            v->word[2] = g_standInImage->width;
            v->word[3] = g_standInImage->height;
            return 1;
        case kMemberPropImage: v->word[0] = reinterpret_cast<SnvWord>(g_standInImage); return 1;
        case kMemberPropRegPoint:
            v->word[0] = g_standInRegH;
            v->word[1] = g_standInRegV;
            return 1;
        case 61: v->word[0] = g_standInImage->depth; return 1;
        default: return DefaultMemberProc(m);
        }
    }
    default: return DefaultMemberProc(m);
    }
}
