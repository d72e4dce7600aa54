// A movie loaded by a host, in a normal or a safe-player session, whose
// message window runs script texts: each row of a player table is a text,
// the message-window lines it prints and the runtime error it reports.
#pragma once

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/script_api.h"

#include "platform/memory.h"
#include "snvapi.h"
#include "support/movie_file_writer.h"
#include "support/movie_load.h"

struct PlayerRow {
    const char *name;
    const char *text;   // message-window lines, LF for CR
    const char *output; // the lines it prints, each ended by "\n"
    int32_t error;      // the runtime error reported, -1 none
};

class PlayerMovie {
public:
    HostPlayer player{};
    PlaybackSession session{};
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    HostRecord record{};
    std::string output; // the message window as the host received it
    std::vector<int32_t> errors;
    std::vector<int32_t> compileErrors;

    template <typename T> static T Export(uint32_t ordinal) { return reinterpret_cast<T>(SnvProcByOrdinal(ordinal)); }

    static PlayerMovie *&Current() {
        static PlayerMovie *current = nullptr;
        return current;
    }

    // Opens the session (flags as export 82 takes them) and loads the movie file.
    ::testing::AssertionResult Open(const std::string &path, uint32_t sessionFlags = 0) {
        Current() = this;
        record.word[HR_TEXT_OUTPUT] = reinterpret_cast<SnvWord>(&TextOutput);
        record.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&ScriptError);
        if (Export<decltype(&InitPlayer)>(80)(&player, nullptr, record.word) != 1)
            return ::testing::AssertionFailure() << "no player";
        if (Export<decltype(&OpenSession)>(82)(&session, &player, sessionFlags) != 1)
            return ::testing::AssertionFailure() << "no session";
        if (Export<decltype(&MovieInstanceCreate)>(84)(&instance, &session, 0, 0, nullptr, nullptr, 0) != 1)
            return ::testing::AssertionFailure() << "no movie instance";
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        int32_t code = 0;
        char text[256] = "";
        if (LoadLocalMovie(&instance, path, 0, &code, text, sizeof text) != 1)
            return ::testing::AssertionFailure() << "the movie did not load: " << text << " (" << code << ")";
        return ::testing::AssertionSuccess();
    }
    void Close() {
        Export<decltype(&MovieInstanceDispose)>(85)(&instance, 0);
        Export<decltype(&CloseSession)>(83)(&session);
        Export<decltype(&PlayerShutdown)>(81)(&player);
        if (Current() == this) Current() = nullptr;
    }

    // Runs a text as the message window runs it (LF written for CR): the
    // whole text is one handler of a script context of its own in the
    // movie's execution context, run under the movie's context.
    void Run(const std::string &text) {
        std::string parlo = text + "\n";
        for (char &c : parlo)
            if (c == '\n') c = '\r';
        StageContext *stage = Export<decltype(&GetMovieStageContext)>(118)(movie);
        ASSERT_NE(stage, nullptr);
        ExecContext *context = stage->holder.context;
        KvlHandle h = KvlNewHandle(parlo.size());
        ASSERT_NE(h, nullptr);
        std::memcpy(KvlHandleData(h), parlo.data(), parlo.size());
        ContextFrame frame;
        PushMovieContext(&frame, ScorePlayerOfMovie(movie));
        int32_t slot = AddScriptContextSlot(context);
        KvlHandle script = slot != 0 ? CompileScriptText(context, slot, h, 0, 0) : nullptr;
        KvlDisposeHandle(h);
        if (script != nullptr) RunScriptEventHandler(context, script, 0);
        if (slot != 0) RemoveScriptContextSlot(context, slot);
        PopContext(&frame);
    }
    std::string Output() const { return output; }
    void Clear() {
        output.clear();
        errors.clear();
        compileErrors.clear();
    }

    // Checks a row: its lines and its one runtime error (or none).
    void Expect(const PlayerRow &row, const std::string &label) {
        Clear();
        Run(row.text);
        EXPECT_TRUE(compileErrors.empty())
            << label << ": " << row.name << " did not compile: " << compileErrors.front();
        EXPECT_EQ(Output(), row.output) << label << ": " << row.name;
        if (row.error < 0) {
            EXPECT_TRUE(errors.empty()) << label << ": " << row.name << " raised " << errors.front();
        } else {
            ASSERT_EQ(errors.size(), 1u) << label << ": " << row.name;
            EXPECT_EQ(errors.front(), row.error) << label << ": " << row.name;
        }
    }

private:
    static void TextOutput(const char *line) {
        if (Current() != nullptr && line != nullptr) Current()->output += line;
    }
    static int32_t ScriptError(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *, const uint8_t *,
                               const uint8_t *, int32_t n) {
        if (Current() != nullptr) (isRuntime ? Current()->errors : Current()->compileErrors).push_back(n);
        return 1;
    }
};

// The kinds of session a table runs in: the flags of its opening and the
// host's restricted flag.
struct SessionKind {
    const char *label;
    uint32_t flags;
    int32_t restricted;
};
inline const SessionKind kSessions[] = {{"normal", 0, 0}, {"safe player", 0x20, 0}, {"restricted", 0, 1}};

// A folder of the test's own for movie files, removed at the end.
inline std::string PlayerTestFolder() {
    static std::string folder;
    if (folder.empty()) {
        char path[] = "/tmp/snv-player-XXXXXX";
        folder = mkdtemp(path);
    }
    return folder;
}
