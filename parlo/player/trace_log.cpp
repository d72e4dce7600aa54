/*
 * Reports what happens to cast members, with the time, free memory and file positions at each
 * event, to a log file and to the host's text output. TraceLogMemberEvent drives a report: it
 * opens the file if that is due, writes the header once, then adds the member line and, above
 * level 1, the movie and source lines. The text goes through TraceLogWriteLine and
 * TraceLogEndLine, which feed whichever outputs exist. The state is one process-wide record
 * holding the previous report's figures, so differences run on from one movie to another. The seek
 * figures need TraceLogNoteFilePos to be called before the member is loaded.
 */
#include "parlo/player/trace_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "chunkfile/container.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/spec_stream.h"
#include "core/base/engine.h"
#include "score/score_player.h"

#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/memory.h"
#include "platform/stream.h"
#include "platform/ui.h"

namespace {

// A file is named first and opened later, when something is written. openTried keeps a file that
// would not open from being tried again at each line; naming a file clears it.
struct TraceLogState {
    int32_t level;
    int32_t fileSet;       // a log file was named
    FileSpec spec;         // its specification; an empty path when none
    KvlStream *stream;     // the open log file
    int32_t openTried;     // opening was tried since the file was set
    int32_t headerDue;     // the next report writes the header first
    uint32_t startTime;    // the millisecond clock when the header was written
    uint32_t lastElapsed;  // milliseconds since the start at the previous report
    uint64_t lastFree;     // free memory at the previous report; 0 before the first
    int64_t notedPosition; // of the member's file, noted just before a load
    ChunkFile *lastFile;   // the cast file of the previous report
};

// Level 0 means no member reports. The header is due from the start, so the first report begins
// with one.
TraceLogState g_log = {0, 0, {}, nullptr, 0, 1, 0, 0, 0, 0, nullptr};

constexpr size_t kMaxMovieName = 250;
// The %.261s in WriteSourceLines repeats this number and has to change with it.
constexpr size_t kMaxPath = 261;

HostPlayer *HostOfSession(EngineSession *session) {
    return session != nullptr ? SessionPlayer(session->session) : nullptr;
}

// Tries at most once for each file set, since TraceLogOpen marks the attempt even when it fails.
void OpenIfDue(HostPlayer *player) {
    if (g_log.stream == nullptr && !g_log.openTried && g_log.fileSet) TraceLogOpen(player);
}

void Printf(HostPlayer *player, const char *format, ...) __attribute__((format(printf, 2, 3)));
void Printf(HostPlayer *player, const char *format, ...) {
    // vsnprintf cuts the text at 511 characters and ends it, so a long name shortens the line
    // rather than overrunning the buffer.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    TraceLogWriteLine(player, text);
}

void WriteHeader(HostPlayer *player) {
    char date[64], time[32];
    KvlDateText(0, date, sizeof date);
    KvlTimeText(0, time, sizeof time);
    // Ends whatever line came before, as the log is appended to and may already hold text.
    TraceLogEndLine(player);
    Printf(player, "Scenova TraceLog output started: %s  %s", date, time);
    TraceLogEndLine(player);
    TraceLogWriteLine(player, "---------------------------------");
    TraceLogEndLine(player);
    // Times in the reports count from here, after the header has gone out.
    g_log.startTime = KvlMilliseconds();
    g_log.headerDue = 0;
}

// The movie's file name without the part from its last dot (a leading dot stays).
void MovieFileName(const MovieRecord *movie, char *out, size_t size) {
    out[0] = '\0';
    if (movie == nullptr) return;
    const char *name = KvlFileSpecName(&movie->spec);
    if (name == nullptr) return;
    size_t n = std::strlen(name);
    // The name is cut before its dot is looked for, so an overlong name may have lost its
    // extension, and an earlier dot is then taken instead.
    if (n > kMaxMovieName) n = kMaxMovieName;
    if (n >= size) n = size - 1;
    std::memcpy(out, name, n);
    out[n] = '\0';
    // "intro.part.dir" becomes "intro.part", while ".hidden" is kept whole.
    char *dot = std::strrchr(out, '.');
    if (dot != nullptr && dot != out) *dot = '\0';
}

void WriteMovieLines(HostPlayer *host, ScorePlayer *player) {
    uint32_t elapsed = KvlMilliseconds() - g_log.startTime;
    Printf(host, "Time = %lu msec (%lu msec later).", static_cast<unsigned long>(elapsed),
           static_cast<unsigned long>(elapsed - g_log.lastElapsed));
    // Kept for the next report: events at 1200 and 1500 msec print as 1200 and then as 1500 with
    // "300 msec later".
    g_log.lastElapsed = elapsed;
    TraceLogEndLine(host);

    char name[kMaxMovieName + 1];
    MovieFileName(player->record, name, sizeof name);
    uint64_t free = KvlFreeBytes();
    Printf(host, "Movie \"%s\" is on frame %ld (freeBytes = %ld", name, static_cast<long>(GetPlayerFrame(player)),
           static_cast<long>(free));
    // With no earlier figure the bracket is closed at once. After that the smaller figure is taken
    // from the larger, as the values are unsigned: 5000 followed by 4200 prints 800 bytes
    // consumed.
    if (g_log.lastFree == 0) TraceLogWriteLine(host, ").");
    else if (free < g_log.lastFree) Printf(host, ", %ld bytes consumed).", static_cast<long>(g_log.lastFree - free));
    else if (free > g_log.lastFree) Printf(host, ", %ld bytes released).", static_cast<long>(free - g_log.lastFree));
    else TraceLogWriteLine(host, ", unchanged).");
    g_log.lastFree = free;
    TraceLogEndLine(host);
}

void WriteMemberLine(HostPlayer *host, ScorePlayer *player, CastMember *member, int32_t event) {
    // The event number is the index, so the order of these texts is fixed by what callers pass. A
    // number outside 0..4 leaves the line without its closing words.
    static const char *const kEvents[] = {
        "was loaded into memory.",
        "was purged from memory.",
        "had its download stream started.",
        "failed to load because its media was not ready (on disk).",
        "failed to load.",
    };
    const long number = MemberRefMember(member->ref);
    const int32_t castLib = MemberRefCastLib(member->ref);
    int32_t index = FindMovieCastIndex(player->record, castLib, 0);
    // 0xFFFF means the movie's list does not have this cast library; the number from the member's
    // own reference is printed instead, marked as floating.
    if (index != 0xFFFF) Printf(host, "member %ld of castLib %ld ", number, static_cast<long>(index));
    else Printf(host, "member %ld of 'floating' castLib %ld ", number, static_cast<long>(castLib));
    char name[256];
    if (GetMemberName(member, name, sizeof name) > 0) Printf(host, "(\"%s\") ", name);
    if (event >= 0 && event < static_cast<int32_t>(sizeof kEvents / sizeof kEvents[0]))
        TraceLogWriteLine(host, kEvents[event]);
    TraceLogEndLine(host);
}

// A missing stream and a failed tell both read as 0, so the differences worked out from positions
// never involve a negative one.
int64_t StreamPosition(ChunkFile *file) {
    SpecStream *stream = ChunkFileStreamOf(file);
    int64_t at = stream != nullptr ? SpecStreamTell(stream) : -1;
    return at < 0 ? 0 : at;
}

// Where the member's media starts in its file: its first media chunk, 0 when none.
int64_t MemberFilePosition(CastMember *member, ChunkFile *file) {
    KvlHandle tags = nullptr;
    int64_t at = 0;
    // Only the first tag is used, and the size test makes sure its four bytes are there to copy.
    if (ListMemberMediaTags(member, 0, &tags) > 0 && KvlGetHandleSize(tags) >= 4) {
        uint32_t tag;
        std::memcpy(&tag, KvlHandleData(tags), 4);
        int32_t index = FindChunkByTag(file, tag, member->ownerId);
        if (index >= 0) {
            int32_t offset = GetChunkOffset(file, index);
            if (offset > 0) at = offset;
        }
    }
    // Reached whether or not a chunk was found, so the tag list is released in each case.
    KvlDisposeHandle(tags);
    return at;
}

// Tells three sources apart: the member's own linked file, the movie that holds an internal cast,
// and an external cast library. Where the source is not known, spec stays empty and the path
// prints as "".
void WriteSourceLines(HostPlayer *host, ScorePlayer *player, CastMember *member) {
    const bool linked = IsMemberLinked(member) != 0;
    CastLib *cast = CastLibOfMember(member);
    ChunkFile *file = MemberChunkFile(member);
    FileSpec spec{};
    TraceLogWriteLine(host, "Member is in ");
    if (linked) {
        TraceLogWriteLine(host, "linked file ");
        GetMemberLinkedFile(player->record, member, &spec, 0);
    } else if (cast != nullptr && cast->internal) {
        TraceLogWriteLine(host, "movie ");
        if (cast->movie != nullptr) spec = cast->movie->spec;
    } else {
        TraceLogWriteLine(host, "external castLib ");
        // A handle smaller than a FileSpec would be read past its end, so its size is tested
        // before the copy.
        if (cast != nullptr && KvlGetHandleSize(cast->fileSpec) >= sizeof(FileSpec))
            std::memcpy(&spec, KvlHandleData(cast->fileSpec), sizeof spec);
    }
    char path[kMaxPath + 1];
    // The spec may be a raw copy out of a handle, so its path is ended by force before it is
    // printed.
    spec.path[sizeof spec.path - 1] = '\0';
    std::snprintf(path, sizeof path, "%.261s", spec.path);
    Printf(host, "\"%s\" ", path);

    SpecStream *stream = ChunkFileStreamOf(file);
    // This stream belongs to the cast file, not to a linked file, so linked members get no
    // download count. Others get one when the location is on the network and both sizes can be
    // read.
    if (!linked && stream != nullptr) {
        FileSpec from{};
        SpecStreamGetSpec(stream, &from);
        uint32_t arrived = 0, size = 0;
        if (from.kind == SNV_LOCATION_NETWORK && SpecStreamAvailable(stream, &arrived) == 0 &&
            SpecStreamGetSize(stream, &size) == 0)
            Printf(host, "(Downloaded %ld out of %ld bytes)", static_cast<long>(arrived), static_cast<long>(size));
    }
    TraceLogEndLine(host);

    TraceLogWriteLine(host, "File seek info: ");
    if (file == nullptr || file != g_log.lastFile) TraceLogWriteLine(host, "Seeked between files!  ");
    if (!linked && file != nullptr) {
        int64_t memberAt = MemberFilePosition(member, file);
        // The stream still stands where the load left it, which gives the bytes read: noted at
        // 1000, member at 4000 and now at 4600 print as a seek of 3000 and 600 bytes read. A
        // position before the member's start counts as 0 bytes.
        int64_t now = StreamPosition(file);
        int64_t read = now > memberAt ? now - memberAt : 0;
        if (now == g_log.notedPosition) TraceLogWriteLine(host, "No file access occurred.");
        else
            Printf(host, "Seeked %ld to find member at file pos %ld.  Read in %ld bytes.",
                   static_cast<long>(memberAt - g_log.notedPosition), static_cast<long>(memberAt),
                   static_cast<long>(read));
    }
    // Set after the comparison above, and for linked members too, so that the next report is
    // judged against this one.
    g_log.lastFile = file;
    TraceLogEndLine(host);
    TraceLogEndLine(host);
}

} // namespace

// Records the name and leaves an open stream as it is, which is why callers that change files run
// TraceLogClose first. Clearing openTried lets the next write open the new file.
void TraceLogSetFile(const FileSpec *spec) {
    if (spec != nullptr) {
        g_log.spec = *spec;
        g_log.spec.path[sizeof g_log.spec.path - 1] = '\0';
        g_log.fileSet = 1;
    } else {
        g_log.spec = FileSpec{};
        g_log.fileSet = 0;
    }
    g_log.openTried = 0;
    g_log.headerDue = 1;
}

void TraceLogGetFile(FileSpec *out) {
    if (out != nullptr) *out = g_log.spec;
}

// Drops the setting as well as the stream, so nothing reopens until a file is named again. The
// specification itself stays, and TraceLogGetFile still returns it.
void TraceLogClose(void) {
    if (g_log.stream != nullptr) KvlStreamClose(g_log.stream);
    g_log.stream = nullptr;
    g_log.openTried = 0;
    g_log.fileSet = 0;
    g_log.headerDue = 1;
    g_log.startTime = 0;
}

int32_t TraceLogGetLevel(void) { return g_log.level; }

void TraceLogSetLevel(int32_t level) {
    // Switching reports on or off makes a new header due and restarts the time; moving between two
    // nonzero levels keeps both going.
    if (g_log.level == 0 || level == 0) {
        g_log.headerDue = 1;
        g_log.startTime = 0;
    }
    g_log.level = level;
}

void TraceLogOpen(HostPlayer *) {
    // Marked before the attempt, so a failed open counts as tried.
    g_log.openTried = 1;
    if (g_log.stream != nullptr || !g_log.fileSet) return;
    int32_t error = 0;
    g_log.stream = KvlStreamOnFile(&g_log.spec, kKvlStreamAppend, &error);
}

// Adds no line end in spite of its name: a line is built from several calls and closed by
// TraceLogEndLine. With no file open the text still goes to the host's output, if it has one.
void TraceLogWriteLine(HostPlayer *player, const char *text) {
    if (text == nullptr) return;
    if (g_log.stream != nullptr) KvlStreamWrite(g_log.stream, text, std::strlen(text));
    if (auto output = HostProc<HostTextOutputProc>(player, HR_TEXT_OUTPUT)) output(text);
}

void TraceLogEndLine(HostPlayer *player) {
    if (g_log.stream != nullptr) KvlStreamWrite(g_log.stream, "\r\n", 2);
    if (auto output = HostProc<HostTextOutputProc>(player, HR_TEXT_OUTPUT)) output("\n");
}

// Writes whatever the level is. Text is split at its line breaks, and a last piece without one is
// left open, so the next write carries on the same line: "a\r\nb" ends the line after a but not
// after b.
void TraceLogWrite(HostPlayer *player, const char *text) {
    const int32_t saved = KvlMemError();
    OpenIfDue(player);
    if (text != nullptr) {
        char line[512];
        const char *p = text;
        while (*p != '\0') {
            size_t n = std::strcspn(p, "\r\n");
            // A long line goes out in pieces, without breaks between them.
            for (size_t done = 0; done < n;) {
                // A run of 1200 bytes goes out as 511, 511 and 178.
                size_t piece = n - done < sizeof line - 1 ? n - done : sizeof line - 1;
                std::memcpy(line, p + done, piece);
                line[piece] = '\0';
                TraceLogWriteLine(player, line);
                done += piece;
            }
            p += n;
            if (*p == '\0') break;
            // CR LF is one break, while LF CR counts as two. Looking at p[1] stays within the
            // text, as the closing zero follows at the latest.
            p += p[0] == '\r' && p[1] == '\n' ? 2 : 1;
            TraceLogEndLine(player);
        }
    }
    KvlSetMemError(saved);
}

void TraceLogNoteFilePos(MovieRecord *, CastMember *member) {
    if (g_log.level <= 1) return;
    // Cleared ahead of the tests, so that a linked or missing member does not inherit the position
    // noted for an earlier one.
    g_log.notedPosition = 0;
    if (member == nullptr || IsMemberLinked(member)) return;
    ChunkFile *file = MemberChunkFile(member);
    if (file != nullptr) g_log.notedPosition = StreamPosition(file);
}

// The host is found through the player's session, or the member's when there is no player. Without
// a player just a due header is written, since the other lines need its movie record.
void TraceLogMemberEvent(ScorePlayer *player, CastMember *member, int32_t event) {
    if (g_log.level == 0 || (player == nullptr && member == nullptr)) return;
    // The memory error is saved and put back at the end, so that logging does not change what the
    // caller finds after its own memory calls.
    const int32_t saved = KvlMemError();
    HostPlayer *host = HostOfSession(player != nullptr ? player->session : member->session);
    OpenIfDue(host);
    if (g_log.headerDue) WriteHeader(host);
    if (player != nullptr) {
        if (g_log.level > 1) WriteMovieLines(host, player);
        if (member != nullptr) {
            WriteMemberLine(host, player, member, event);
            if (g_log.level > 1) WriteSourceLines(host, player, member);
        }
    }
    KvlSetMemError(saved);
}

int32_t ApiGetTraceLogLevel(void) { return TraceLogGetLevel(); }
void ApiSetTraceLogLevel(int32_t level) { TraceLogSetLevel(level); }
void ApiGetTraceLogFile(FileSpec *out) { TraceLogGetFile(out); }
// In safe-player mode naming a file needs the consent of a security callback, the session's own or
// else the platform's. With neither, or on a refusal, the answer is 0 and the present log goes on
// unchanged. A null spec, which ends logging to a file, needs no consent.
int32_t TraceLogSetFileFor(MovieRecord *movie, const FileSpec *spec) {
    EngineSession *es = movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
    PlaybackSession *ps = es != nullptr ? es->session : nullptr;
    if (spec != nullptr && ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0) {
        int32_t (*check)(const FileSpec *, const FileSpec *) =
            es->hooks != nullptr ? es->hooks->securityCheck : nullptr;
        if (check == nullptr) check = KvlGetSecurityCallback();
        // ps is set only when movie is not null, so movie->spec can be used here.
        if (check == nullptr || check(&movie->spec, spec) == 0) return 0;
    }
    // Closing comes first because it clears fileSet; in the other order it would undo the new
    // name.
    TraceLogClose();
    TraceLogSetFile(spec);
    return 1;
}

void ApiSetTraceLogFile(const FileSpec *spec) {
    TraceLogClose();
    TraceLogSetFile(spec);
}
void ApiTraceLogWrite(HostPlayer *player, const char *text) { TraceLogWrite(player, text); }
