// The player's input as a host hands it to a movie: events built into
// HostEvent records and delivered through export 91 (the stage) or export 63
// (a movie window a script opened), and the lines of an --events file
// waiting for the frame they name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/event_script.h"
#include "snvapi.h"

// Delivers the event to the movie of the window: a movie window of the
// session takes its own events (export 63); any other goes to the stage's
// instance (export 91). Answers what the engine reported handled.
int32_t DeliverHostEvent(PlaybackSession *session, MovieInstance *stage, const ScriptedEvent &event, SnvWord window,
                         uint32_t time);

// The lines of an --events file, taken in file order as the frames they
// name are entered.
class ScriptedInput {
public:
    // Reads and parses the file; on failure *why is "FILE:LINE: reason" (or
    // "FILE: reason" when it cannot be read).
    bool Load(const char *path, HostCharset charset, std::string *why);
    bool empty() const { return lines_.empty(); }
    // The frame of the next line still to deliver, 0 when none is left.
    long NextFrame() const { return next_ < lines_.size() ? lines_[next_].frame : 0; }
    // The lines whose frame is at most `entered`, in file order, expanded
    // into their events; the mouse point carries over from line to line.
    std::vector<ScriptedEvent> Take(long entered);
    // Lines never delivered: their count, and the first of them.
    size_t Left() const { return lines_.size() - next_; }
    const ScriptedLine *FirstLeft() const { return next_ < lines_.size() ? &lines_[next_] : nullptr; }
    const std::string &path() const { return path_; }

private:
    std::string path_;
    std::vector<ScriptedLine> lines_;
    size_t next_ = 0;
    int32_t mouseX_ = 0, mouseY_ = 0;
};
