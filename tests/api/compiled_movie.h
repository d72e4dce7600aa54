// A fixture movie whose script members hold only their texts, compiled by
// the engine and saved with its compiled scripts, so that a player that
// loads the saved file runs them.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "api/host_movie.h"
#include "snvapi.h"
#include "support/testhost.h"

template <typename T> T CompiledMovieExport(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

// Loads the movie, compiles the script members of its cast and
// saves it to `to` with its compiled scripts.
inline ::testing::AssertionResult CompileAndSave(const std::string &from, const std::string &to,
                                                 const std::vector<uint16_t> &members) {
    TestHost host;
    HostMovie m;
    if (!m.Open(host.record.word)) return ::testing::AssertionFailure() << "no movie instance";
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    if (const std::string error = m.Load(from); !error.empty()) {
        result = ::testing::AssertionFailure() << "the fixture did not load: " << error;
    } else {
        // The movie's cast is the used library whose member compiles.
        auto compile = [&](int32_t lib, uint16_t member) {
            return CompiledMovieExport<decltype(&CompileScriptMember)>(890)(m.stage, static_cast<uint32_t>(lib) |
                                                                                         uint32_t{member} << 16) == 1;
        };
        int32_t lib = 0;
        while (CompiledMovieExport<decltype(&ApiNextUsedCastLib)>(354)(&m.session, &lib) != 0 && lib > 0 &&
               !compile(lib, members[0])) {}
        if (lib <= 0) result = ::testing::AssertionFailure() << "no library holds member " << members[0];
        for (uint16_t member : members)
            if (result && !compile(lib, member)) {
                result = ::testing::AssertionFailure() << "member " << member << " did not compile";
                break;
            }
        FileSpec target = LocalFileSpec(to);
        if (result && CompiledMovieExport<decltype(&ApiSaveMovie)>(121)(m.movie, &target, 0, 0) != 1) {
            char text[256] = "";
            CompiledMovieExport<decltype(&TakeSessionError)>(120)(
                reinterpret_cast<EngineSession *>(m.session.word[PS_ENGINE_SESSION]), text, sizeof text);
            result = ::testing::AssertionFailure() << "the save failed: " << text;
        }
    }
    m.Close();
    return result;
}
