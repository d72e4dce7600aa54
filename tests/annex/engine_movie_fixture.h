// A player with one open session and an engine movie in it, the movie's
// context pushed: the setting of the tests that reach the engine the way an
// Annex does. A test adds its own objects after SetUp and lets them go
// before TearDown.
#pragma once

#include <cstdint>
#include <gtest/gtest.h>
#include <initializer_list>
#include <utility>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/members.h"
#include "core/base/context.h"
#include "core/base/engine.h"
#include "core/movie.h"
#include "parlo/engine/script_session.h"

class EngineMovieTest : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    ContextFrame frame{};
    bool pushed = false;

    // A test's own SetUp calls this first and stops on HasFatalFailure().
    void SetUp() override {
        HostRecord host{};
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, 0), 1);
        ASSERT_EQ(MovieInstanceCreate(&instance, &session, 0, 0, nullptr, nullptr, 0), 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        ASSERT_NE(movie, nullptr);
        PushMovieContext(&frame, ScorePlayerOfMovie(movie));
        pushed = true;
    }
    // Named field members {number, name} in the cast library with engine
    // number castLib.
    void AddFieldMembers(int32_t castLib, std::initializer_list<std::pair<int32_t, const char *>> members) {
        for (auto [n, name] : members) {
            const uint32_t ref = static_cast<uint32_t>(castLib) | static_cast<uint32_t>(n) << 16;
            ASSERT_EQ(CreateMember(movie->record->player, movie->session, ref, kMemberTypeField, nullptr, nullptr, 0, 0,
                                   0, nullptr),
                      1);
            ASSERT_EQ(SetMemberName(GetMemberByRef(movie->session, ref), name, nullptr), 1);
        }
    }
    void TearDown() override {
        if (pushed) PopContext(&frame);
        if (movie != nullptr) MovieInstanceDispose(&instance, 0);
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
    }
};
