// The trace log: for someone tuning a movie, when members are loaded and
// purged, how long it took, how much memory was free and where in its file
// the engine had to read. Lines go to a log file named by the scripting side
// and, line by line, to the host's text output. One log per process.
//
// Level 0 writes nothing, 1 one line per member event, 2 and above the full
// report. Nothing here changes the memory error its caller will read.
#pragma once

#include <cstdint>

#include "cast/cast_movie_hooks.h"

#include "snvapi.h"

struct CastMember;
struct MovieRecord;
struct ScorePlayer;

// Member events: kTraceMemberLoaded and the rest (cast/cast_movie_hooks.h).

// Names the log file (null: none); the header is written again at the next report.
void TraceLogSetFile(const FileSpec *spec);
void TraceLogGetFile(FileSpec *out);
// The scripting side's setting of the log file for a movie: a safe-player
// session names a file only where the file-access security check, asked
// with the movie's file and this one, allows it. 1 set, 0 refused.
int32_t TraceLogSetFileFor(MovieRecord *movie, const FileSpec *spec);
// Closes the file; the next report opens it again and writes a header.
void TraceLogClose(void);
int32_t TraceLogGetLevel(void);
// Switching the log on (from 0) or off also makes the next report write a header.
void TraceLogSetLevel(int32_t level);

// Opens the named file for appending; tried once per file setting.
void TraceLogOpen(HostPlayer *player);
// A piece of a line to the file and to the host's text output.
void TraceLogWriteLine(HostPlayer *player, const char *text);
// A line end: CR LF to the file, "\n" to the host.
void TraceLogEndLine(HostPlayer *player);
// A text of any number of lines (CR LF, CR or LF each end one); a last piece
// without a line end is written without one.
void TraceLogWrite(HostPlayer *player, const char *text);

// Before a member's media is read: notes where the stream of its file stands.
void TraceLogNoteFilePos(MovieRecord *movie, CastMember *member);
// The report of one member event (above), at the log's level.
void TraceLogMemberEvent(ScorePlayer *player, CastMember *member, int32_t event);

// The entry points of the scripting side and of the host-message path.
int32_t ApiGetTraceLogLevel(void);
void ApiSetTraceLogLevel(int32_t level);
void ApiGetTraceLogFile(FileSpec *out);
void ApiSetTraceLogFile(const FileSpec *spec); // closes the log first
void ApiTraceLogWrite(HostPlayer *player, const char *text);
