/*
 * Turns script lines into events and hands events to the engine. Load sorts the lines by frame,
 * and Take walks them with next_, which moves only forward until the next Load, so a line is given
 * out once. DeliverHostEvent keeps no state: it fills a record and offers it to the movie windows
 * before the stage.
 */
#include "host/scripted_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

int32_t DeliverHostEvent(PlaybackSession *session, MovieInstance *stage, const ScriptedEvent &event, SnvWord window,
                         uint32_t time) {
    HostEvent e{};
    e.word[HE_TYPE] = static_cast<SnvWord>(event.type);
    e.word[HE_WINDOW] = window;
    // Widened through a signed type so that a negative coordinate keeps its sign in a wider word.
    e.word[HE_X] = static_cast<SnvWord>(static_cast<intptr_t>(event.x));
    e.word[HE_Y] = static_cast<SnvWord>(static_cast<intptr_t>(event.y));
    e.word[HE_TIME] = time;
    e.word[HE_MODIFIERS] = event.modifiers;
    e.word[HE_KEY_CODE] = static_cast<SnvWord>(event.keyCode);
    e.word[HE_CHARACTER] = static_cast<SnvWord>(event.character);
    if (event.type == kScriptedKeyDown || event.type == kScriptedKeyUp) e.word[HE_EXTRA] = 1; // one byte a character
    int32_t handled = 0;
    // The stage's own window word is offered here too; a zero answer lets the event go on to the
    // stage.
    if (window != 0 && session != nullptr) {
        auto toWindow = reinterpret_cast<decltype(&DispatchMovieWindowEvent)>(SnvProcByOrdinal(63));
        if (toWindow != nullptr && toWindow(session, &e, &handled) != 0) return handled;
    }
    auto deliver = reinterpret_cast<decltype(&MovieInstanceDeliverEvent)>(SnvProcByOrdinal(91));
    if (deliver == nullptr || stage == nullptr) return 0;
    deliver(stage, &e, &handled);
    return handled;
}

bool ScriptedInput::Load(const char *path, HostCharset charset, std::string *why) {
    path_ = path;
    lines_.clear();
    next_ = 0;
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr) {
        *why = std::string(path) + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    // The error state is read before fclose, which may change errno.
    const bool failed = std::ferror(f) != 0;
    const int error = errno;
    std::fclose(f);
    if (failed) {
        *why = std::string(path) + ": " + std::strerror(error != 0 ? error : EIO);
        return false;
    }
    size_t line = 0;
    std::string reason;
    if (!ParseEventScript(text, charset, &lines_, &reason, &line)) {
        *why = std::string(path) + ":" + std::to_string(line) + ": " + reason;
        return false;
    }
    // A frame's lines go in file order; a line for an earlier frame further
    // down still comes when its own frame is entered.
    std::stable_sort(lines_.begin(), lines_.end(),
                     [](const ScriptedLine &a, const ScriptedLine &b) { return a.frame < b.frame; });
    return true;
}

std::vector<ScriptedEvent> ScriptedInput::Take(long entered) {
    std::vector<ScriptedEvent> events;
    // The sorted order lets the loop stop at the first later line: with frames 3, 3 and 8,
    // entering 5 takes two and leaves next_ at 2. Frames that were jumped over are caught up.
    while (next_ < lines_.size() && lines_[next_].frame <= entered)
        ExpandScriptedLine(lines_[next_++], &mouseX_, &mouseY_, &events);
    return events;
}
