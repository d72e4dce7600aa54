// A small playing movie for scripts that drive the stage: four sprite
// channels (a bitmap in channel 1, a shape in 2, a line in 3, channel 4
// empty), a bitmap, a field, a shape and a behaviour script in its cast.
// Each script row is compiled as a movie script, its `main` handler is run
// and the message-window lines and the runtime error the movie reported
// are collected.
#pragma once

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/movie_fixture.h"
#include "core/stage_context.h"
#include "parlo/engine/compiled_script.h"
#include "parlo/engine/engine_state.h"
#include "parlo/engine/script_api.h"
#include "parlo/engine/script_session.h"
#include "parlo/values/symbols.h"

#include "platform/memory.h"
#include "support/movie_file_writer.h"

struct StageScriptCase {
    const char *name;
    const char *script; // LF for CR
    const char *output; // message-window lines, each ended by "\n"
    int32_t error;      // the runtime error reported, -1 none
};

inline std::vector<int32_t> &ReportedErrors() {
    static std::vector<int32_t> errors;
    return errors;
}

inline int32_t RecordScriptError(MovieInstance *, SnvWord, int32_t isRuntime, const uint8_t *, const uint8_t *,
                                 const uint8_t *, int32_t n) {
    ReportedErrors().push_back(isRuntime ? n : 2600 + n);
    return 1;
}

// The host kind a fixture session reports (the `runMode`), for the
// built-ins that only the author's environment offers.
inline const char *&FixtureHostKind() {
    static const char *kind = "";
    return kind;
}
inline void FixtureHostKindText(char *buffer, int32_t size) {
    if (size > 0) std::snprintf(buffer, static_cast<size_t>(size), "%s", FixtureHostKind());
}

struct StageMovie : MovieSession {
    // Makes the session report `kind` as its host kind; before Load.
    void HostKind(const char *kind) {
        FixtureHostKind() = kind;
        host.record.word[HR_HOST_KIND] = reinterpret_cast<SnvWord>(&FixtureHostKindText);
    }
    // Extra built-ins a test offers its scripts (names and bodies).
    bool Load(FixtureMovie m, const std::vector<BuiltinSpec> &builtins = {}) {
        ReportedErrors().clear(); // what an earlier movie of this process reported is not this one's
        host.record.word[HR_SCRIPT_ERROR_REPORT] = reinterpret_cast<SnvWord>(&RecordScriptError);
        const std::string path = TempFolder("snv-stage") + "/stage.dir";
        if (!WriteFixtureFile(path, FixtureMovieBytes(m)) || !Open()) return false;
        KvlTestClockOn(0);
        if (LoadFile(path) != 1) return false;
        if (!builtins.empty() &&
            !RegisterBuiltins(&stage->scriptSession->engine, builtins.data(), static_cast<int32_t>(builtins.size())))
            return false;
        MovieInstancePlay(&instance);
        Tick();
        return true;
    }

    // Compiles the text as a movie script in a slot of its own and runs its
    // `main`; answers the lines printed.
    std::string Run(const std::string &text) {
        host.Clear();
        ReportedErrors().clear();
        std::string parlo = text;
        for (char &c : parlo)
            if (c == '\n') c = '\r';
        KvlHandle h = KvlNewHandle(parlo.size());
        std::memcpy(KvlHandleData(h), parlo.data(), parlo.size());
        ExecContext *context = stage->holder.context;
        const int32_t slot = AddScriptContextSlot(context);
        KvlHandle script = slot != 0 ? CompileScriptText(context, slot, h, 3, 0) : nullptr;
        KvlDisposeHandle(h);
        if (script != nullptr) {
            ScriptValue result = VoidValue();
            int32_t error = 0;
            CallHandlerInScriptContext(context, slot, InternCName("main"), 0, nullptr, &result, &error);
            ReleaseValue(&context->values, result);
            if (error != 0) ReportedErrors().insert(ReportedErrors().begin(), error);
        }
        std::string out;
        for (const HostCall &c : host.calls)
            if (c.word == HR_TEXT_OUTPUT) out += c.text;
        return out;
    }
    int32_t Error() const { return ReportedErrors().empty() ? -1 : ReportedErrors().front(); }
};

inline FixtureBytes FieldWithText(const std::string &) { return FixtureFieldRecord(); }

// The movie the tables run in.
inline FixtureMovie StageFixtureMovie() {
    FixtureMovie m;
    m.frames = 4;
    m.channels = 4;
    m.stageBottom = 120;
    m.stageRight = 160;
    m.depth = 32;
    FixtureMember field{2, 3, "Title", FixtureFieldRecord(), 0, {{0x53545854, FixtureStxt("hello world")}}};
    FixtureMember shape{3, 8, "Box", FixtureBytes{0, 1, 0, 0, 0, 0, 0, 20, 0, 30, 0, 1, 0, 0, 1, 1, 0}};
    m.members = {{1, 1, "Ball", FixtureBytes(23, 0)}, field, shape};
    FixtureSprite ball{1, 1, 4, 1, 1, 40, 20, 32, 32, 0};
    FixtureSprite box = FixtureShapeSprite(2, 1, 4, 1, 60, 10, 30, 20, 0, 255, 0, 0);
    box.member = 3;
    FixtureSprite line = FixtureShapeSprite(3, 1, 4, 1, 10, 70, 40, 20, 0, 0, 0, 255);
    line.member = 3;
    line.type = 5;
    m.sprites = {ball, box, line};
    return m;
}
