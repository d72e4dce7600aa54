// Saving movies and cast files.
#include "chunkfile/movie_save.h"

#include <cstring>
#include <initializer_list>

#include "chunkfile/body_io.h"
#include "chunkfile/cast_file_hooks.h"
#include "chunkfile/cast_library_hooks.h"
#include "chunkfile/charset.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/chunk_stream.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_file_hooks.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/score_file_hooks.h"
#include "chunkfile/spec_stream.h"
#include "core/base/context.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/image.h"
#include "platform/save_target.h"
#include "platform/text.h"
#include "platform/ui.h"

namespace {

constexpr uint32_t kTagFXmp = FourCC('F', 'X', 'm', 'p');
constexpr uint32_t kTagANXl = FourCC('A', 'N', 'X', 'l');
constexpr uint32_t kTagFmap = FourCC('F', 'm', 'a', 'p');
constexpr uint32_t kTagPctX = FourCC('P', 'c', 't', 'X'); // a cast's compiled-script context
constexpr int32_t kFileInfoFolderItem = 3;
constexpr size_t kCopyBlock = 65536;
constexpr int32_t kMaxHostChunks = 4096; // a host that never says "no more" is not asked forever

using HostSaveChunksProc = int32_t (*)(PlaybackSession *session, intptr_t id, int32_t n, uint32_t *tag, void *data,
                                       uint32_t size, int32_t *error);
using HostCastSaveNoticeProc = void (*)(int32_t castLib, int32_t starting);
using HostMemberChunksProc = int32_t (*)(PlaybackSession *session, uint32_t member, int32_t n, uint32_t *tag,
                                         SnvHandle *data, int32_t *word);
using HostMemberSavedProc = void (*)(PlaybackSession *session, uint32_t member);

// Gives null when the record, or the movie it belongs to, is missing. SaveMovieFile,
// WriteMovieChunks and SaveMovieAndCasts turn that null into a result of 0 before touching
// anything else.
EngineSession *SessionOfMovie(const MovieRecord *movie) {
    return movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
}

bool HasError(EngineSession *session) { return GetSessionError(session) != 0; }

// The first error set in a session wins, so a broad code given here cannot hide a more exact one
// set deeper in the call. The result is 0 in both cases, which lets callers write "return
// Fail(...)" as their failure answer.
int32_t Fail(EngineSession *session, int32_t code) {
    if (!HasError(session)) SetSessionError(session, code);
    return 0;
}

HostPlayer *HostOf(EngineSession *session) { return session != nullptr ? SessionPlayer(session->session) : nullptr; }

// ---- one save's state ---------------------------------------------------------------------------

struct SaveRun {
    // One SaveRun is built on the stack by WriteMovieChunks or WriteCastFileChunks and passed by
    // reference through reserving and writing, so the steps agree on container, mode and target.
    EngineSession *session;
    MovieRecord *movie; // the movie saved, or whose cast is saved (may be null for a cast)
    CastLib *castFile;  // the external library saved on its own, or null
    ContainerRef *ref;  // the container being written
    // Distinct from ref->file even for a save in place, because there the container written is a
    // temporary copy of this file.
    ChunkFile *source;  // the file the movie (or cast) was read from, or null
    // kWriteInPlace means that ref->file was opened on a copy of the current file, so unchanged
    // chunks are already in it. kWriteNewContainer means that a fresh container is filled, and
    // whatever must survive has to be written or copied into it.
    int32_t mode;
    int32_t flags;
    // The resolved destination, not the temporary file being written. FileInfoForSave takes the
    // stored folder path from it.
    const FileSpec *target;
};

ScorePlayer *PlayerOf(const SaveRun &run) { return run.movie != nullptr ? run.movie->player : nullptr; }

// Writes chunk `index` of the container: the producer is asked for the size
// (no stream), the chunk is opened for writing with it and the producer
// writes it. A producer answers 1 ok, 0 failed.
template <typename Producer> int32_t WriteEntry(SaveRun &run, int32_t index, uint32_t tag, Producer produce) {
    // The producer runs twice, so it must give the same size both times. With a 12-byte chunk, the
    // first call gets no stream and sets size to 12, the entry is opened for 12 bytes, and the
    // second call gets the stream and writes them. A producer must therefore not change state in
    // the sizing call in a way that alters the second one.
    ChunkFile *f = run.ref->file;
    uint32_t size = 0;
    // A producer that answers 1 but leaves an error in the session still fails, so errors raised
    // by deeper calls cannot slip past.
    if (!produce(static_cast<KvlStream *>(nullptr), &size) || HasError(run.session))
        return Fail(run.session, kErrSaveGeneral);
    // Nothing to write where nothing is stored yet: the entry stays empty and is pruned.
    if (size == 0 && tag != kTagSnd && EntryOffset(f, index) == -1) return 1;
    // OpenChunkStreamForWrite takes a signed 32-bit size, so a larger one would turn negative in
    // the cast below.
    if (size > INT32_MAX) return Fail(run.session, kErrSaveGeneral);
    KvlStream *s = nullptr;
    int32_t r = OpenChunkStreamForWrite(f, index, static_cast<int32_t>(size), &s);
    if (r != kFileOk) {
        // The container keeps the result of the write it could not begin.
        const int32_t result = f->lastResult;
        // ReportSaveSystemError answers 1 once it has an error to report, while 0 means failure
        // here. The "& 0" keeps the call for its effect and turns its answer into 0; the same form
        // is used throughout the save.
        if (result != 0) return ReportSaveSystemError(run.session, result) & 0;
        return Fail(run.session, r == kFileNoMemory ? int32_t{kErrOutOfMemorySaving} : int32_t{kErrSaveGeneral});
    }
    uint32_t written = 0;
    int32_t ok = produce(s, &written);
    // Read before the stream is closed, since the stream cannot be asked afterwards.
    int32_t streamError = KvlStreamError(s);
    // The stream says only that a write failed; the container says why.
    if (streamError != 0 && f->lastResult != 0) streamError = f->lastResult;
    if (ok && streamError == 0 && !HasError(run.session)) {
        // Closing the stream ends the chunk.
        if (KvlStreamClose(s) == 0) return 1;
        // A nonzero code has to reach the report: 0 would be taken as success there and leave the
        // session without an error, although this function answers 0.
        r = f->lastResult;
        return ReportSaveSystemError(run.session, r != 0 ? r : kErrSaveGeneral) & 0;
    }
    // The chunk is abandoned: its write is let go first, so that closing the
    // stream does not end it.
    f->writeIndex = -1;
    KvlStreamClose(s);
    if (streamError != 0) ReportSaveSystemError(run.session, streamError);
    // Sets the general code only if neither the producer nor the report above has left an error.
    return Fail(run.session, kErrSaveGeneral);
}

// A keyed chunk whose entry was reserved; a missing entry gives 0.
template <typename Producer> int32_t WriteKeyed(SaveRun &run, uint32_t tag, int32_t owner, Producer produce) {
    // Only looks the entry up and never adds one, so the tag and owner must have gone through
    // ReserveKeyed or ReserveHostChunks first. A chunk added to the writing steps needs a matching
    // line in the reserving steps, or the save fails here.
    int32_t index = FindChunkByTag(run.ref->file, tag, owner);
    if (index < 0) return Fail(run.session, kErrSaveGeneral);
    return WriteEntry(run, index, tag, produce);
}

// A chunk the engine does not interpret is carried over from the file as it is.
int32_t CarryChunk(SaveRun &run, uint32_t tag, int32_t owner) {
    // In place there is nothing to carry, because the container began as a copy of the source and
    // holds the chunk already. A chunk that is absent or empty in the source is not an error
    // either: the answer is 1 and the reserved entry stays empty.
    if (run.mode == kWriteInPlace || run.source == nullptr) return 1;
    int32_t from = FindChunkByTag(run.source, tag, owner);
    int32_t to = FindChunkByTag(run.ref->file, tag, owner);
    if (from < 0 || to < 0) return 1;
    if (GetChunkSize(run.source, from) == 0) return 1;
    int32_t r = CopyChunk(run.source, from, run.ref->file, to);
    return r == 0 ? 1 : ReportSaveSystemError(run.session, r) & 0;
}

// ---- host chunks ------------------------------------------------------------------------------------

struct HostChunkSource {
    // Null when the host offers no such callback; TellHost and ForEachHostChunk then answer 1
    // without doing anything.
    HostSaveChunksProc proc;
    // Tells the host whose chunks are meant: the movie's instance pointer for a movie, the
    // library's number for a cast.
    intptr_t id;
    // The owner number of the first chunk of each tag. Repeats count up from it.
    int32_t baseOwner;
};

HostChunkSource MovieHostChunks(const SaveRun &run) {
    MovieInstance *instance =
        run.movie != nullptr && run.movie->movie != nullptr ? run.movie->movie->instance : nullptr;
    return {HostProc<HostSaveChunksProc>(HostOf(run.session), HR_MOVIE_HOST_CHUNKS),
            reinterpret_cast<intptr_t>(instance), kMovieOwnerId};
}

HostChunkSource CastHostChunks(const SaveRun &run, const CastLib *cast) {
    // The number is cut to 16 bits and then widened with its sign, so 65535 reaches the host as -1
    // and 3 stays 3.
    return {HostProc<HostSaveChunksProc>(HostOf(run.session), HR_CAST_HOST_CHUNKS),
            static_cast<intptr_t>(static_cast<int16_t>(cast->number)), cast->ownerId};
}

// A callback's error word fails the save, whatever else the session holds.
int32_t HostErrorWord(SaveRun &run, int32_t error) {
    // A negative word is kept as the session's error code, while a positive one becomes
    // kErrSaveGeneral. An error already in the session is not replaced, but the answer is still 0.
    if (error == 0) return 1;
    if (!HasError(run.session)) SetSessionError(run.session, error < 0 ? error : kErrSaveGeneral);
    return 0;
}

int32_t TellHost(SaveRun &run, const HostChunkSource &src, int32_t n) {
    // Negative values of n are notices rather than requests for a chunk: -1 is sent before a
    // save's work starts and -2 when it ends. The callback's return value is ignored, and only its
    // error word can fail the save.
    if (src.proc == nullptr) return 1;
    int32_t error = 0;
    src.proc(run.session->session, src.id, n, nullptr, nullptr, 0, &error);
    return HostErrorWord(run, error);
}

// Calls f(n, tag, owner) for each chunk the host has; a tag repeated on
// consecutive calls takes the next owner number.
template <typename F> int32_t ForEachHostChunk(SaveRun &run, const HostChunkSource &src, F f) {
    // The owner numbering goes by neighbours. With a base owner of 10 and the tags A, A, B, A, the
    // owners are 10, 11, 10, 10. The last A gets the first one's number again, so a host has to
    // give its repeats in a row for each to have an entry of its own.
    if (src.proc == nullptr) return 1;
    uint32_t previous = 0;
    int32_t owner = src.baseOwner;
    for (int32_t n = 0; n < kMaxHostChunks; ++n) {
        uint32_t tag = 0;
        int32_t error = 0;
        int32_t more = src.proc(run.session->session, src.id, n, &tag, nullptr, 0, &error);
        // The error word is looked at before the "no more" answer, so a host that stops because of
        // an error fails the save instead of ending the list early.
        if (!HostErrorWord(run, error)) return 0;
        if (more == 0) return 1;
        owner = n > 0 && tag == previous ? owner + 1 : src.baseOwner;
        previous = tag;
        if (!f(n, tag, owner)) return 0;
    }
    // Reaching kMaxHostChunks ends the walk as a success, with the chunks up to that point
    // handled.
    return 1;
}

int32_t ReserveHostChunks(SaveRun &run, const HostChunkSource &src) {
    // WriteHostChunks walks the same list again and looks up what was reserved here. The host must
    // therefore give the same tags in the same order both times, or WriteKeyed finds no entry.
    return ForEachHostChunk(run, src, [&](int32_t, uint32_t tag, int32_t owner) {
        if (GetOrAddChunkByTag(run.ref->file, tag, owner) >= 0) return 1;
        return ReportSaveSystemError(run.session, ChunkFileGetResult(run.ref->file)) & 0;
    });
}

int32_t WriteHostChunks(SaveRun &run, const HostChunkSource &src) {
    return ForEachHostChunk(run, src, [&](int32_t n, uint32_t tag, int32_t owner) {
        return WriteKeyed(run, tag, owner, [&](KvlStream *s, uint32_t *length) {
            int32_t error = 0;
            // In the sizing call the data argument points at a 32-bit size for the host to fill
            // in, and the size argument is 0. In the writing call below, the same data argument
            // carries the stream instead.
            if (s == nullptr) {
                uint32_t size = 0, askedTag = 0;
                src.proc(run.session->session, src.id, n, &askedTag, &size, 0, &error);
                *length = size;
                return HostErrorWord(run, error);
            }
            uint32_t askedTag = 0;
            // The length is measured from the stream's position rather than taken from the host,
            // so it is what the host really wrote.
            uint64_t before = KvlStreamTell(s);
            // The size given is the one the entry was opened with.
            uint32_t size = run.ref->file->announced > 0 ? static_cast<uint32_t>(run.ref->file->announced) : 0;
            src.proc(run.session->session, src.id, n, &askedTag, s, size, &error);
            *length = static_cast<uint32_t>(KvlStreamTell(s) - before);
            return HostErrorWord(run, error);
        });
    });
}

// ---- member iteration -------------------------------------------------------------------------------

CastLib *CastOfEntry(EngineSession *session, MovieRecord *movie, int32_t index) {
    // The index counts from 1, as the loops over castTable in this code do. The result is null
    // both for a missing table entry and for an entry whose library the session does not have, so
    // callers test it.
    MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, index);
    return e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
}

// f(member) for each member of a library from its first to its last member number.
template <typename F> bool ForEachMemberOf(CastLib *cast, F f) {
    // A null library counts as one without members: the walk succeeds and f is not called. Slots
    // whose type is 0 hold no member and are skipped. When f answers false the walk stops, and
    // that false is passed on as a failure.
    if (cast == nullptr) return true;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
        auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
        if (m->type != 0 && !f(m)) return false;
    }
    return true;
}

template <typename F> bool ForEachInternalCast(EngineSession *session, MovieRecord *movie, F f) {
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        CastLib *lib = CastOfEntry(session, movie, i);
        // External libraries are passed over because they live in files of their own, which
        // SaveMovieAndCasts saves one by one. The table index is handed on along with the library.
        if (lib != nullptr && lib->internal && !f(lib, i)) return false;
    }
    return true;
}

// Kind 0: the score order; kind 1: every member of the internal casts; kind 2: the one library.
template <typename F> bool ForEachSaveMember(SaveRun &run, int32_t kind, F f) {
    // Kind 2 is settled before the movie is touched, since a cast can be saved without one. Kinds
    // 0 and 1 need run.movie, and kind 0 also needs the order made by BuildScoreOrder.
    if (kind == 2) return ForEachMemberOf(run.castFile, f);
    MovieRecord *movie = run.movie;
    if (kind == 1) {
        return ForEachInternalCast(run.session, movie, [&](CastLib *lib, int32_t) {
            // ConfigMemberRange stores the range 1 to 0 for a library without members, so a last
            // member of 0 marks an empty one. The range has to be up to date before this is asked,
            // which PrepareCastForSave sees to.
            if (lib->config.lastMember == 0) return true;
            return ForEachMemberOf(lib, f);
        });
    }
    for (int32_t i = 0; i < KvlListCount(movie->scoreOrder.items); ++i) {
        ScoreOrderEntry e{};
        KvlListGet(movie->scoreOrder.items, i, &e);
        CastLib *lib = CastOfEntry(run.session, movie, e.castIndex);
        // BuildScoreOrder also lists members of external libraries in the table. Their media do
        // not belong in the movie's file, so they are dropped here and not when the order is
        // built.
        if (lib == nullptr || !lib->internal) continue;
        int32_t at = 0;
        CastMember *m = LookupMemberSlot(lib, static_cast<int16_t>(e.member), &at);
        if (m != nullptr && m->type != 0 && !f(m)) return false;
    }
    return true;
}

bool NeedsSave(const CastMember *m) { return (m->queueFlags & kMemberNeedsSave) != 0; }

// ---- preparation ------------------------------------------------------------------------------------

int32_t GreatestBitmapDepth(EngineSession *session, MovieRecord *movie) {
    // The inner function answers true for each member so that the walk reaches them all. The
    // result stays 0 if no member reports a greater depth, and MovieConfigForSave then falls back
    // on the screen's.
    int32_t depth = 0;
    ForEachInternalCast(session, movie, [&](CastLib *lib, int32_t) {
        return ForEachMemberOf(lib, [&](CastMember *m) {
            int32_t d = CastBitmapDepth(m, kSavedReleaseLevel);
            if (d > depth) depth = d;
            return true;
        });
    });
    return depth;
}

void MovieConfigForSave(SaveRun &run, ConfigRecord *out) {
    MovieRecord *movie = run.movie;
    *out = movie->config;
    // Works on a copy. WriteMovieChunks puts it into movie->config only when the chunks have been
    // written, so a failure before that leaves the movie's own record as it was.
    out->length = kConfigRecordSize;
    out->fileVersion = kConfigCurrentVersion;
    out->writerVersion = kConfigCurrentVersion;
    // The movie's config carries the member range of its first library only. Without that library
    // the range becomes 1 to 0, which reads as empty.
    CastLib *first = CastOfEntry(run.session, movie, 1);
    if (first != nullptr) {
        ConfigMemberRange(first);
        out->firstMember = first->config.firstMember;
        out->lastMember = first->config.lastMember;
    } else {
        out->firstMember = 1;
        out->lastMember = 0;
    }
    out->tempo = static_cast<uint16_t>(MovieFileTempo(movie));
    int32_t screen = KvlMainScreenDepth();
    out->stageDepth = static_cast<uint16_t>(screen);
    int32_t bitmaps = GreatestBitmapDepth(run.session, movie);
    // Bitmaps below 8 bits do not decide this field. With a 32-bit screen, a greatest bitmap depth
    // of 16 stores 16, while a greatest depth of 4 stores 32.
    out->monitorDepth = static_cast<uint16_t>(bitmaps >= 8 ? bitmaps : screen);
    ConfigPrepareForSave(out);
}

// Linked members store the file they were found at this session, or their file name again.
void RestoreLinkedNames(MovieRecord *movie, CastLib *cast) {
    ForEachMemberOf(cast, [&](CastMember *m) {
        if (!IsMemberLinked(m) || (m->flags & kMemberLinkLocated) != 0) return true;
        FileSpec spec{};
        if (CastMemberLinkedFile(movie, m, &spec, 2)) SetCastMemberLinkedFile(m, &spec);
        return true;
    });
}

void PrepareCastForSave(SaveRun &run, CastLib *cast) {
    ConfigMemberRange(cast);
    RemapCastLibMemberRefs(cast);
    RestoreLinkedNames(run.movie, cast);
    // Must come before NewConfigRecord, which overwrites writerVersion with the current version;
    // after that the age of the stored data can no longer be told. SaveMemberMedia uses the answer
    // to write media anew instead of copying them. A writer version of 0 does not count as old.
    cast->oldWriter = cast->config.writerVersion != 0 && cast->config.writerVersion < kOldWriterVersion ? 1 : 0;
    NewConfigRecord(cast);
}

// The file-info list with item 3 the target's folder and a separator, into a copy.
int32_t FileInfoForSave(SaveRun &run, FileInfo *out) {
    *out = run.movie->fileInfo;
    // The structure copy shares its list handle with the movie, so the list is duplicated before
    // item 3 is changed. Otherwise the change would reach the movie's own list even when the save
    // fails.
    out->list = run.movie->fileInfo.list != nullptr ? KvlDuplicateHandle(run.movie->fileInfo.list) : IndexedListNew(20);
    if (out->list == nullptr) return Fail(run.session, kErrOutOfMemorySaving);
    FileSpec folder = *run.target;
    char path[kMaxStoredPath + 2] = {0};
    size_t n = 0;
    // The length limit leaves room in the buffer for the separator added next. A folder "/a/b" is
    // stored as "/a/b/", while "/" already ends in one and stays as it is. If the folder cannot be
    // found, n remains 0 and an empty text is stored.
    if (KvlFileSpecFolderOf(&folder)) n = KvlFileSpecPath(&folder, path, sizeof path - 1, kMaxStoredPath - 1);
    if (n > 0 && path[n - 1] != '/') path[n++] = '/';
    uint8_t text[kMaxStoredPath + 4];
    size_t k = PutCountedText(text, path, n, false);
    if (!IndexedListSetItem(&out->list, kFileInfoFolderItem, text, static_cast<int32_t>(k))) {
        KvlDisposeHandle(out->list);
        // WriteMovieChunks calls FileInfoFree on this structure after a failure too, so a handle
        // already disposed of must not stay in it.
        out->list = nullptr;
        return Fail(run.session, kErrOutOfMemorySaving);
    }
    return 1;
}

// ---- marking and reserving ----------------------------------------------------------------------------

// A 32-bit bitmap whose stored data follow the movie's image compression,
// after that compression changed: its media are written again.
bool IsRecompressCandidate(MovieRecord *movie, CastMember *m) {
    // Used both when marking and when media are written, so that a marked bitmap is encoded again
    // rather than copied. SaveMovieFile clears recompressOnSave once the movie has moved to its
    // new file.
    if (movie == nullptr || !movie->recompressOnSave || m == nullptr || m->type != kMemberTypeBitmap) return false;
    return BitmapFollowsMovieCompression(movie, m);
}

void MarkMembersForSave(SaveRun &run, int32_t kind) {
    ForEachSaveMember(run, kind, [&](CastMember *m) {
        // A thumbnail set since the member was read is written with it.
        bool changed = (m->changeFlags & (kChangeMedia | kChangeOther)) != 0 || m->thumbnail != nullptr;
        // A new container starts empty, so every member is marked there. In place, a member whose
        // attributes alone changed is not marked: its media stay as they are, and
        // WriteCastTableForSave tests kChangeAttributes itself to write the record.
        if (changed || run.mode == kWriteNewContainer || IsRecompressCandidate(run.movie, m))
            m->queueFlags |= kMemberNeedsSave;
        return true;
    });
}

int32_t ReserveMemberEntries(SaveRun &run, int32_t kind) {
    ChunkFile *f = run.ref->file;
    // Members with a record claim their old numbers in the first pass, and members without one
    // wait for the second. With owner ids 5, none and 7 in a new container, 5 and 7 are claimed
    // first, so the new member cannot be given 7 by chance. The score and other chunks are looked
    // up by these numbers only after saveIndex has been settled for all.
    for (int32_t pass = 0; pass < 2; ++pass) {
        bool ok = ForEachSaveMember(run, kind, [&](CastMember *m) {
            if (pass == 0) {
                if (m->ownerId < 1) m->queueFlags |= kMemberNoRecordYet | kMemberNeedsSave;
                if (m->ownerId < 1) return true;
                // In place the old entry is already in the copied container, so it is kept without
                // being claimed.
                if (!NeedsSave(m) || run.mode == kWriteInPlace) {
                    m->saveIndex = m->ownerId;
                    return true;
                }
                // If the old number cannot be claimed, control falls through to NewMapEntry below
                // and the member gets another number. That is why later steps use saveIndex for
                // the container being written and ownerId for the file the member came from.
                if (ClaimMapEntry(f, m->ownerId, kTagCASt)) {
                    m->saveIndex = m->ownerId;
                    return true;
                }
            } else if ((m->queueFlags & kMemberNoRecordYet) == 0 || m->saveIndex >= 1) {
                return true;
            }
            int32_t index = NewMapEntry(f, kTagCASt);
            // This expression is false whatever the report answers. It sets the session's error,
            // and the false stops the walk.
            if (index < 0) return ReportSaveSystemError(run.session, ChunkFileGetResult(f)) == 0 && false;
            m->saveIndex = index;
            return true;
        });
        if (!ok) return 0;
    }
    return 1;
}

int32_t ReserveKeyed(SaveRun &run, uint32_t tag, int32_t owner) {
    if (GetOrAddChunkByTag(run.ref->file, tag, owner) >= 0) return 1;
    int32_t r = ChunkFileGetResult(run.ref->file);
    // The container may refuse an entry without keeping a result. kChunkMapFull then stands in,
    // because a code of 0 would leave the session without an error.
    return ReportSaveSystemError(run.session, r != 0 ? r : kChunkMapFull) & 0;
}

// A member's thumbnail is written when it was set since the member was
// read, and carried from the old file into a new container.
bool ThumbnailToSave(const SaveRun &run, CastMember *m) {
    // Asked once while reserving and again while writing, and both answers must agree, or
    // SaveMemberThumbnail finds no entry. In place, a thumbnail that was not set again needs
    // nothing, as its chunk is already in the copied container.
    if (!(m->attrFlags & kAttrThumbnail)) return false;
    if (m->thumbnail != nullptr) return true;
    ChunkFile *from = MemberChunkFile(m);
    return run.mode == kWriteNewContainer && from != nullptr && m->ownerId >= 1 &&
           FindChunkByTag(from, kTagThum, m->ownerId) >= 0;
}

int32_t SaveMemberThumbnail(SaveRun &run, CastMember *m) {
    if (!ThumbnailToSave(run, m)) return 1;
    const int32_t target = FindChunkByTag(run.ref->file, kTagThum, m->saveIndex);
    if (target < 0) return Fail(run.session, kErrSaveGeneral);
    int32_t r = 0;
    if (m->thumbnail != nullptr) {
        r = WriteChunkFromHandle(run.ref->file, target, m->thumbnail);
    } else {
        ChunkFile *from = MemberChunkFile(m);
        // The old file knows the thumbnail by ownerId and the new one by saveIndex. The two can
        // differ when the old number could not be claimed.
        r = CopyChunk(from, FindChunkByTag(from, kTagThum, m->ownerId), run.ref->file, target);
    }
    return r == 0 ? 1 : ReportSaveSystemError(run.session, r) & 0;
}

int32_t ReserveCastChunks(SaveRun &run, CastLib *cast) {
    // These entries are reserved whether or not data will follow, because it is not yet known here
    // which chunks turn out empty. An entry left empty does no harm, as it is pruned later.
    for (uint32_t tag : std::initializer_list<uint32_t>{kTagCASStar, kTagPctX, kTagFmap, kTagCcl, kTagCinf})
        if (!ReserveKeyed(run, tag, cast->ownerId)) return 0;
    if (!ReserveHostChunks(run, CastHostChunks(run, cast))) return 0;
    StageContext *stage = run.movie != nullptr ? run.movie->stage : nullptr;
    if (cast->scriptContext != 0 && stage != nullptr &&
        !ReserveMovieScriptChunks(stage, cast->scriptContext, run.ref->file, run.mode))
        return ReportSaveSystemError(run.session, ChunkFileGetResult(run.ref->file)) & 0;
    return ForEachMemberOf(cast,
                           [&](CastMember *m) {
                               // Only marked members need places for media. Their saveIndex is the
                               // owner number of those chunks, so ReserveMemberEntries has to run
                               // before this.
                               if (!NeedsSave(m)) return true;
                               if (ThumbnailToSave(run, m) && !ReserveKeyed(run, kTagThum, m->saveIndex)) return false;
                               // A linked member keeps its media in another file, so no place is
                               // reserved. WriteMemberMediaChunks skips the same members.
                               if (IsMemberLinked(m)) return true;
                               KvlHandle tags = nullptr;
                               int32_t count = CastMemberMediaTags(m, 0, &tags);
                               bool ok = tags != nullptr;
                               for (int32_t i = 0; ok && i < count; ++i) {
                                   uint32_t tag = 0;
                                   // The handle holds tags packed four bytes each, so tag i starts
                                   // at byte 4 * i: the third tag is at byte 8. Copying the bytes
                                   // avoids reading through a pointer that may not be aligned.
                                   std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
                                   ok = ReserveKeyed(run, tag, m->saveIndex) != 0;
                               }
                               KvlDisposeHandle(tags);
                               // ReserveKeyed has set its own error if it failed, and Fail keeps
                               // that one. The out-of-memory code therefore applies when the tag
                               // list itself could not be had.
                               if (!ok) Fail(run.session, kErrOutOfMemorySaving);
                               return ok;
                           })
               ? 1
               : 0;
}

int32_t ReserveMovieChunks(SaveRun &run, int32_t kind) {
    // Member entries come first because the keyed chunks reserved afterwards take saveIndex as
    // their owner.
    if (!ReserveMemberEntries(run, kind)) return 0;
    if (run.castFile == nullptr) {
        if (!ForEachInternalCast(run.session, run.movie,
                                 [&](CastLib *lib, int32_t) { return ReserveCastChunks(run, lib) != 0; }))
            return 0;
        for (uint32_t tag : std::initializer_list<uint32_t>{kTagSNCF, kTagFXmp, kTagTCsL, kTagSord, kTagQVFI, kTagQVSC,
                                                            kTagQVTL, kTagQVLB, kTagQVtc, kTagANXl, kTagCinf})
            if (!ReserveKeyed(run, tag, kMovieOwnerId)) return 0;
        return ReserveHostChunks(run, MovieHostChunks(run));
    }
    // For a library saved on its own, only the file's config and font map are reserved here.
    // WriteCastFileChunks calls ReserveCastChunks itself for the rest.
    for (uint32_t tag : std::initializer_list<uint32_t>{kTagSNCF, kTagFXmp})
        if (!ReserveKeyed(run, tag, kMovieOwnerId)) return 0;
    return 1;
}

// A new container gets its map and key table places before the chunks.
int32_t ReserveTables(SaveRun &run) {
    // A container opened on a copy already has both tables. Callers run this as the last
    // reservation and before the first chunk is written, so that the entries reserved so far are
    // known when room is made.
    if (run.mode != kWriteNewContainer) return 1;
    int32_t r = ReserveMapSpace(run.ref->file);
    if (r == 0) r = ReserveKeyTableSpace(run.ref->file);
    return r == 0 ? 1 : ReportSaveSystemError(run.session, r) & 0;
}

// ---- library chunks ------------------------------------------------------------------------------------

int32_t WriteCastTableForSave(SaveRun &run, CastLib *cast) {
    EngineSession *session = run.session;
    // The config stores these as unsigned 16-bit values, and the cast gives them their sign back.
    // A first member below 1 is raised to 1. The range 3 to 7 gives 5 entries and 20 bytes, while
    // the empty range 1 to 0 gives none.
    int32_t first = static_cast<int16_t>(cast->config.firstMember);
    int32_t last = static_cast<int16_t>(cast->config.lastMember);
    if (first < 1) first = 1;
    int32_t count = last >= first ? last - first + 1 : 0;
    if (!WriteKeyed(run, kTagCASStar, cast->ownerId, [&](KvlStream *s, uint32_t *length) {
            *length = static_cast<uint32_t>(count) * 4;
            if (s == nullptr) return 1;
            for (int32_t n = first; n <= last; ++n) {
                int32_t at = 0;
                // One word is written for each number in the range, holes included, because a
                // member's number is found from its place in the table. With a first member of 3,
                // the third word belongs to member 5. A hole is written as 0.
                CastMember *m = LookupMemberSlot(cast, n, &at);
                uint32_t index =
                    m != nullptr && m->type != 0 && m->saveIndex >= 1 ? static_cast<uint32_t>(m->saveIndex) : 0;
                if (KvlStreamWriteU32(s, index) != 0) return 0;
            }
            return 1;
        }))
        return 0;
    return ForEachMemberOf(
               cast,
               [&](CastMember *m) {
                   int32_t n = MemberNumber(m);
                   if (n < first || n > last) return true;
                   // In place, a record is written again only for a marked member or one whose
                   // attributes changed. In a new container each member in range gets its record,
                   // since there is none to keep.
                   if (run.mode == kWriteInPlace && !NeedsSave(m) && (m->changeFlags & kChangeAttributes) == 0)
                       return true;
                   KvlHandle record = WriteMemberRecord(m, MovieCharMap(run.movie), run.flags);
                   uint32_t tag = 0;
                   // The entry's tag is checked before writing, so a wrong saveIndex ends in an
                   // error instead of overwriting a chunk of another kind.
                   bool stored = record != nullptr &&
                                 GetChunkTagAndSize(run.ref->file, m->saveIndex, &tag, nullptr) == 0 &&
                                 tag == kTagCASt && WriteChunkFromHandle(run.ref->file, m->saveIndex, record) == 0;
                   KvlDisposeHandle(record);
                   if (!stored) {
                       // An error from a deeper call is kept. Otherwise the member's name goes
                       // into the message, so the user learns which one could not be stored.
                       if (!HasError(session)) {
                           char name[128];
                           SetSessionError(session, kErrCastRecordSave, {FormatMemberName(m->ref, run.movie, name)});
                       }
                       return false;
                   }
                   return true;
               })
               ? 1
               : 0;
}

// The cast's font table: its Fmap data with the fonts that the movie's
// table of the cast added since and those its changed fields and buttons
// use. The data keep those fonts from here on, whatever becomes of the save.
int32_t WriteCastFontChunk(SaveRun &run, CastLib *cast) {
    int32_t failed = 0;
    CastFontSave *save = BeginCastFontSave(run.movie, cast, &failed);
    // No save object with failed at 0 means that there is nothing to add to the font table, so the
    // old chunk is carried over as it is. With failed set, the object could not be made.
    if (save == nullptr)
        return failed ? Fail(run.session, kErrOutOfMemorySaving) : CarryChunk(run, kTagFmap, cast->ownerId);
    int32_t ok = WriteKeyed(run, kTagFmap, cast->ownerId,
                            [&](KvlStream *s, uint32_t *length) { return WriteCastFontSave(save, cast, s, length); });
    // Runs even when the chunk could not be written, since the save object has to be ended in
    // either case. The result of the write is returned afterwards.
    if (!EndCastFontSave(save, cast)) return Fail(run.session, kErrOutOfMemorySaving);
    return ok;
}

int32_t WriteCastChunks(SaveRun &run, CastLib *cast) {
    HostPlayer *host = HostOf(run.session);
    auto notice = HostProc<HostCastSaveNoticeProc>(host, HR_CAST_SAVE_NOTICE);
    if (notice != nullptr) notice(cast->number, 1);
    StageContext *stage = run.movie != nullptr ? run.movie->stage : nullptr;
    int32_t ok = WriteKeyed(run, kTagCinf, cast->ownerId,
                            [&](KvlStream *s, uint32_t *length) { return WriteCastInfo(cast, s, length); });
    // Each step from here on is skipped once ok is 0, but control still reaches the notices at the
    // end, so a host that was told of the start also hears of the end. The member table needs the
    // saveIndex values set while reserving.
    ok = ok && WriteCastTableForSave(run, cast);
    if (ok && cast->scriptContext != 0 && stage != nullptr) {
        int32_t pctx = FindChunkByTag(run.ref->file, kTagPctX, cast->ownerId);
        // ChunkFileGetResult may hold 0 when the script chunk's entry is simply missing.
        // kChunkMalformed is then reported, so that the failure leaves an error behind.
        if (pctx < 0 || !WriteMovieScriptChunks(stage, cast->scriptContext, run.ref->file, pctx, run.mode))
            ok = ReportSaveSystemError(run.session, ChunkFileGetResult(run.ref->file) != 0
                                                        ? ChunkFileGetResult(run.ref->file)
                                                        : kChunkMalformed) &
                 0;
    }
    ok = ok && WriteKeyed(run, kTagCcl, cast->ownerId,
                          [&](KvlStream *s, uint32_t *length) { return WriteCastLinkChunk(cast, s, length); });
    ok = ok && WriteCastFontChunk(run, cast);
    HostChunkSource src = CastHostChunks(run, cast);
    ok = ok && WriteHostChunks(run, src);
    // Sent whether or not the chunks were written, and an error the host answers with fails the
    // library's save too.
    int32_t ended = TellHost(run, src, -2);
    if (notice != nullptr) notice(cast->number, 0);
    return ok && ended ? 1 : 0;
}

// ---- member media --------------------------------------------------------------------------------------

int32_t CopyMemberMediaChunks(SaveRun &run, CastMember *m) {
    ChunkFile *from = MemberChunkFile(m);
    // A member that has no file or no record yet has nothing to copy, which is not a failure.
    if (from == nullptr || m->ownerId < 1) return 1;
    KvlHandle tags = nullptr;
    int32_t count = CastMemberMediaTags(m, 0, &tags);
    if (tags == nullptr) return Fail(run.session, kErrOutOfMemorySaving);
    int32_t ok = 1;
    for (int32_t i = 0; ok && i < count; ++i) {
        uint32_t tag = 0;
        std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
        int32_t source = FindChunkByTag(from, tag, m->ownerId);
        // A chunk that the old file lacks or holds empty is passed over. Sound chunks are the
        // exception: an empty one is still copied, just as WriteEntry writes one of size 0, so the
        // chunk's presence is kept.
        if (source < 0 || (GetChunkSize(from, source) == 0 && tag != kTagSnd)) continue;
        int32_t target = FindChunkByTag(run.ref->file, tag, m->saveIndex);
        if (target < 0) {
            ok = Fail(run.session, kErrSaveGeneral);
            break;
        }
        int32_t r = CopyChunk(from, source, run.ref->file, target);
        if (r != 0) ok = ReportSaveSystemError(run.session, r) & 0;
    }
    KvlDisposeHandle(tags);
    return ok;
}

int32_t WriteMemberMediaChunks(SaveRun &run, CastMember *m) {
    // For a linked member only the engine's own media are skipped. The host is still asked for its
    // chunks below.
    if (!IsMemberLinked(m)) {
        KvlHandle tags = nullptr;
        int32_t count = CastMemberMediaTags(m, 0, &tags);
        if (tags == nullptr) return Fail(run.session, kErrOutOfMemorySaving);
        int32_t ok = 1;
        for (int32_t i = 0; ok && i < count; ++i) {
            uint32_t tag = 0;
            std::memcpy(&tag, static_cast<const uint8_t *>(KvlHandleData(tags)) + 4 * i, 4);
            ok = WriteKeyed(run, tag, m->saveIndex, [&](KvlStream *s, uint32_t *length) {
                int32_t size = 0;
                intptr_t word = 0;
                // Called with a null stream to learn the size and then with the real one to write.
                // A negative size is taken as 0, because the length handed back is unsigned.
                int32_t r = ProduceCastMemberChunk(run.movie, m, tag, s, &size, &word, 0);
                *length = size > 0 ? static_cast<uint32_t>(size) : 0;
                return r;
            });
        }
        KvlDisposeHandle(tags);
        if (!ok) return 0;
    }
    // The host's own chunks of the member, stored from the handles it gives.
    auto host = HostProc<HostMemberChunksProc>(HostOf(run.session), HR_MEMBER_MEDIA_TAGS);
    if (host == nullptr) return 1;
    KvlHandle own = nullptr;
    // The member's own tags are fetched again to filter what the host offers. Without the test
    // below, a host chunk with one of these tags would overwrite the media just written.
    int32_t ownCount = CastMemberMediaTags(m, 0, &own);
    int32_t ok = 1;
    for (int32_t n = 0; ok && n < kMaxHostChunks; ++n) {
        uint32_t tag = 0;
        SnvHandle data = nullptr;
        int32_t word = 0;
        if (host(run.session->session, m->ref, n, &tag, &data, &word) == 0) {
            // The handle received from the host is disposed of on each path through the loop, also
            // on the call that ends the list, so nothing is kept after the data have been stored.
            KvlDisposeHandle(data);
            break;
        }
        bool isOwn = false;
        for (int32_t i = 0; i < ownCount && own != nullptr; ++i) {
            uint32_t t = 0;
            std::memcpy(&t, static_cast<const uint8_t *>(KvlHandleData(own)) + 4 * i, 4);
            if (t == tag) isOwn = true;
        }
        if (!isOwn && data != nullptr) {
            // These chunks were not reserved, since the host is asked for them only now, so the
            // entry is added on the spot if it does not exist.
            int32_t index = GetOrAddChunkByTag(run.ref->file, tag, m->saveIndex);
            int32_t r = index < 0 ? kChunkMapFull : WriteChunkFromHandle(run.ref->file, index, data);
            if (r != 0) ok = ReportSaveSystemError(run.session, r) & 0;
        }
        KvlDisposeHandle(data);
    }
    KvlDisposeHandle(own);
    return ok;
}

// A member's media are loaded for writing unless they are in memory.
int32_t EnsureMediaForSave(SaveRun &run, CastMember *m) {
    // Linked members need no media here, media already in memory are used as they are, and a
    // member without a record has nothing in a file to load from.
    if (IsMemberLinked(m) || MemberMediaLoaded(m) || m->ownerId < 1) return 1;
    return LoadCastMemberNow(PlayerOf(run), m, 0);
}

int32_t SaveMemberMedia(SaveRun &run, CastMember *m) {
    int32_t ok = 1;
    if (NeedsSave(m)) {
        CastLib *cast = CastLibOfMember(m);
        // Decides between encoding media and leaving or copying the stored bytes. Encoding is
        // needed when the media changed, no record exists yet, the library came from an old
        // writer, or the movie's image compression changed. Anything else can go over byte for
        // byte, without loading the member.
        bool rewrite = (m->changeFlags & (kChangeMedia | kChangeOther)) != 0 ||
                       (m->queueFlags & kMemberNoRecordYet) != 0 || (cast != nullptr && cast->oldWriter) ||
                       IsRecompressCandidate(run.movie, m);
        if (!rewrite) {
            // In place, the unchanged chunks are already in the copied container. A new one gets
            // them copied from the member's file.
            ok = run.mode == kWriteNewContainer ? CopyMemberMediaChunks(run, m) : 1;
        } else if (!EnsureMediaForSave(run, m)) {
            char name[128];
            if (run.mode == kWriteNewContainer) {
                // Leaving the media out would lose them without a word.
                if (!HasError(run.session))
                    SetSessionError(run.session, kErrSaveMemberUnreadable, {FormatMemberName(m->ref, run.movie, name)});
                // This stops the whole save, and the file on disk keeps the member's media.
                ok = 0;
            } else {
                // In its own file the member's chunks stay as they are.
                char text[256];
                KvlFormat(text, sizeof text, "Error reading cast member %ld:%s",
                          {static_cast<int32_t>(MemberNumber(m)), FormatMemberName(m->ref, run.movie, name)});
                KvlAlert("", text);
            }
        } else {
            ok = WriteMemberMediaChunks(run, m);
        }
        if (ok) ok = SaveMemberThumbnail(run, m);
        // Clearing the mark keeps SaveRemainingMedia from writing the member a second time after
        // the pass in score order.
        if (ok) m->queueFlags &= ~kMemberNeedsSave;
    }
    if (ok) {
        // The host is told about each member this is called for, including those that needed no
        // writing, but not about one that failed.
        auto saved = HostProc<HostMemberSavedProc>(HostOf(run.session), HR_MEMBER_SAVED);
        if (saved != nullptr) saved(run.session->session, m->ref);
    }
    return ok;
}

int32_t SaveMembersMedia(SaveRun &run, int32_t kind) {
    return ForEachSaveMember(run, kind, [&](CastMember *m) { return SaveMemberMedia(run, m) != 0; }) ? 1 : 0;
}

// Members that a new container's score order does not name (those of
// libraries outside it) still get their media.
int32_t SaveRemainingMedia(SaveRun &run) {
    return ForEachSaveMember(
               run, 1,
               [&](CastMember *m) { return (m->queueFlags & kMemberNeedsSave) == 0 || SaveMemberMedia(run, m) != 0; })
               ? 1
               : 0;
}

// ---- after a save ------------------------------------------------------------------------------------------

template <typename F> void ForEachMemberOfSave(MovieRecord *movie, CastLib *cast, F f) {
    // A given library is walked alone, whether or not there is a movie. Without one, the movie's
    // internal libraries are walked, and a null movie means there is nothing to do.
    if (cast != nullptr) {
        ForEachMemberOf(cast, [&](CastMember *m) {
            f(m);
            return true;
        });
        return;
    }
    EngineSession *session = SessionOfMovie(movie);
    if (movie == nullptr) return;
    ForEachInternalCast(session, movie, [&](CastLib *lib, int32_t) {
        return ForEachMemberOf(lib, [&](CastMember *m) {
            f(m);
            return true;
        });
    });
}

void CommitMemberChunkIds(MovieRecord *movie, CastLib *cast) {
    ForEachMemberOfSave(movie, cast, [&](CastMember *m) {
        // From here on the member's chunks are looked up in the new container. Doing this before
        // the new file has taken its place would make ownerId point at entries the current file
        // does not have. Members without a reserved entry keep their old id.
        if (m->saveIndex >= 1) m->ownerId = m->saveIndex;
    });
}

void FinishMemberSave(MovieRecord *movie, CastLib *cast) {
    ScorePlayer *player = movie != nullptr ? movie->player : nullptr;
    ForEachMemberOfSave(movie, cast, [&](CastMember *m) {
        // Cleared before the purge, so that the purge sees a member without unsaved changes. This
        // runs after the new ids are committed and the new container is adopted, so media dropped
        // here can be read back from it.
        m->changeFlags = 0;
        PurgeCastMemberIfUnused(player, m);
    });
}

void FinishCastScripts(MovieRecord *movie, CastLib *cast, int32_t mode, bool failed) {
    StageContext *stage = movie != nullptr ? movie->stage : nullptr;
    // Without a stage or a script context there are no script changes to settle.
    if (stage == nullptr || stage->holder.context == nullptr) return;
    auto finish = [&](CastLib *lib) {
        // A failed save's chunk ids name entries of a file that was thrown away.
        if (lib->scriptContext != 0) ClearMovieScriptsChanged(stage, lib->scriptContext, mode, failed ? 1 : 0);
    };
    if (cast != nullptr) {
        finish(cast);
        return;
    }
    ForEachInternalCast(SessionOfMovie(movie), movie, [&](CastLib *lib, int32_t) {
        finish(lib);
        return true;
    });
}

// ---- files -------------------------------------------------------------------------------------------------

bool IsRelative(const FileSpec *spec) { return spec->kind == SNV_LOCATION_LOCAL && spec->path[0] != '/'; }

// A relative target is taken inside the folder of the current file; without
// a current file there is no folder to take it in.
bool ResolveTarget(const FileSpec *current, const FileSpec *target, FileSpec *out) {
    // A target that is not relative is taken as it stands and only checked for validity.
    if (!IsRelative(target)) {
        *out = *target;
        return KvlFileSpecValid(out);
    }
    if (current == nullptr || !KvlFileSpecValid(current)) return false;
    FileSpec spec = *current;
    if (!KvlFileSpecFolderOf(&spec)) return false;
    char part[sizeof spec.path];
    size_t n = strnlen(target->path, sizeof target->path);
    // An empty path names no file, and one that fills the whole array has no terminating zero, so
    // both are refused.
    if (n == 0 || n == sizeof target->path) return false;
    // The path is added part by part. With the current file "/movies/a" and the target "sub//b",
    // the folder is "/movies", the parts are "sub" and "b", and the result is "/movies/sub/b"; the
    // empty part between the two slashes is skipped. The result is stored only when all parts fit.
    for (size_t i = 0; i < n;) {
        size_t j = i;
        while (j < n && target->path[j] != '/') ++j;
        if (j > i) {
            std::memcpy(part, target->path + i, j - i);
            part[j - i] = 0;
            if (!KvlFileSpecAppendName(&spec, part)) return false;
        }
        i = j + 1;
    }
    *out = spec;
    return true;
}

bool SaveAllowed(EngineSession *session, const FileSpec *origin, const FileSpec *target) {
    PlaybackSession *ps = session->session;
    // The callback is asked only when the session's PS_SAFE_PLAYER word is set. The session's own
    // hook is preferred to the global one, and if neither exists the save is refused. A missing
    // origin is passed as a zeroed spec, so the callback gets a valid pointer.
    if (ps == nullptr || ps->word[PS_SAFE_PLAYER] == 0) return true;
    PlayerHooks *hooks = session->hooks;
    int32_t (*check)(const FileSpec *, const FileSpec *) = hooks != nullptr ? hooks->securityCheck : nullptr;
    if (check == nullptr) check = KvlGetSecurityCallback();
    FileSpec none{};
    return check != nullptr && check(origin != nullptr ? origin : &none, target) != 0;
}

// The target can be written: an existing one opens for writing, a missing
// one can be made (and is not left behind).
int32_t ProbeTarget(EngineSession *session, const FileSpec *target, int32_t flags) {
    // An existing target is opened for reading and writing and closed again, which does not change
    // its contents. Appending needs a file that is already there, so a missing target fails before
    // anything could be created.
    if (KvlFileExists(target)) {
        int32_t error = 0;
        KvlStream *s = KvlStreamOnFile(target, kKvlStreamReadWrite, &error);
        if (s != nullptr) {
            KvlStreamClose(s);
            return 1;
        }
        return Fail(session, (flags & kSaveAppend) ? kErrSaveGeneral : kErrSaveCreate);
    }
    if (flags & kSaveAppend) return Fail(session, kErrSaveGeneral);
    // Creating and then deleting the file shows early that the folder accepts it, before the long
    // work of writing a container begins.
    if (KvlFolderExists(target) || KvlFileCreate(target) != 0) return Fail(session, kErrSaveCreate);
    KvlFileDelete(target);
    return 1;
}

const FileSpec *CastSpec(const CastLib *cast) {
    // The size is checked so that a shorter handle is not read as a whole FileSpec. The result
    // points into the handle's data and is not a copy, so it must not be used after the handle is
    // resized or disposed of.
    return cast->fileSpec != nullptr && KvlGetHandleSize(cast->fileSpec) >= sizeof(FileSpec)
               ? static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec))
               : nullptr;
}

} // namespace

// ---- reporting ---------------------------------------------------------------------------------------------

int32_t ReportSaveFileError(EngineSession *session, int32_t code) {
    // Answers 1 for each nonzero code, even when an earlier error is kept, and 0 only for success.
    // SaveMovieFile uses this for the result of SaveContainerRef, whose codes differ from those
    // ReportSaveSystemError takes.
    if (code == 0) return 0;
    if (HasError(session)) return 1;
    switch (code) {
    case kFileCannotOpen: SetSessionError(session, kErrSaveCreate); break;
    case kFileNetUnavailable: SetSessionError(session, kErrSaveVolumeFull); break;
    case kFileNoMemory: SetSessionError(session, kErrOutOfMemory); break;
    case kFileBusy: SetSessionError(session, kErrSaveOpenByOther); break;
    default: SetSessionError(session, kErrSaveGeneral); break;
    }
    return 1;
}

int32_t ReportSaveSystemError(EngineSession *session, int32_t result) {
    // A result of 0 sets nothing, so callers that already know of a failure must pass a nonzero
    // code. For example, -34 sets kErrSaveVolumeFull and returns 1, and a code not listed below
    // sets kErrSaveGeneral.
    if (result == 0) return 0;
    if (HasError(session)) return 1;
    switch (result) {
    case -108:
    case 209: SetSessionError(session, kErrOutOfMemory); break;
    case -49:
    case -47:
    case -43: SetSessionError(session, kErrSaveCreate); break;
    case -34: SetSessionError(session, kErrSaveVolumeFull); break;
    default: SetSessionError(session, kErrSaveGeneral); break;
    }
    return 1;
}

// ---- records ------------------------------------------------------------------------------------------------

void ConfigMemberRange(CastLib *cast) {
    if (cast == nullptr) return;
    int32_t first = CastLibFirstMember(cast), last = CastLibLastMember(cast);
    int32_t count = 0;
    ForEachMemberOf(cast, [&](CastMember *) {
        ++count;
        return true;
    });
    // An empty library always gets 1 to 0, whatever the two lookups gave. Its length then works
    // out as 0 in WriteCastTableForSave, and ForEachSaveMember recognises it by the last member of
    // 0.
    if (count == 0) {
        first = 1;
        last = 0;
    }
    cast->config.firstMember = static_cast<uint16_t>(first);
    cast->config.lastMember = static_cast<uint16_t>(last);
    cast->config.memberCount = static_cast<uint16_t>(count);
}

void NewConfigRecord(CastLib *cast) {
    if (cast == nullptr) return;
    // Changes the library's live record, unlike MovieConfigForSave, which fills a copy. Anything
    // that depends on the old versions has to be read before this call.
    ConfigRecord &c = cast->config;
    c.length = kConfigRecordSize;
    c.fileVersion = kConfigCurrentVersion;
    c.writerVersion = kConfigCurrentVersion;
    c.stageTop = c.stageLeft = c.stageBottom = c.stageRight = 0;
    ConfigMemberRange(cast);
    ConfigPrepareForSave(&c);
}

int32_t BuildScoreOrder(MovieRecord *movie) {
    EngineSession *session = SessionOfMovie(movie);
    if (movie == nullptr || session == nullptr) return 0;
    KvlList *list = KvlListNew(sizeof(ScoreOrderEntry));
    if (list == nullptr) return Fail(session, kErrOutOfMemorySaving);
    bool ok = true;
    // Answers whether the walk goes on.
    auto queue = [&](uint16_t castIndex, uint16_t number) {
        // A library index or member number of 0 names no member. It is passed over and the walk
        // goes on.
        if (!ok || number == 0 || castIndex == 0) return ok;
        CastLib *lib = CastOfEntry(session, movie, castIndex);
        int32_t at = 0;
        CastMember *m = lib != nullptr ? LookupMemberSlot(lib, static_cast<int16_t>(number), &at) : nullptr;
        // The kMemberOrdered flag keeps a member from being listed twice. If the frames name 3, 1,
        // 3 and the library holds 1 to 4, the list becomes 3, 1, 2, 4: first the frames' order,
        // then the rest by number.
        if (m == nullptr || m->type == 0 || (m->queueFlags & kMemberOrdered)) return ok;
        m->queueFlags |= kMemberOrdered;
        ScoreOrderEntry e{castIndex, number};
        if (!KvlListAppend(list, &e)) ok = false;
        return ok;
    };
    // The members the frames name come first, in the order the frames name them.
    auto visit = [](void *state, uint16_t castIndex, uint16_t number) {
        // A lambda without captures can be passed as a plain function pointer, so the capturing
        // queue travels through the state argument.
        return (*static_cast<decltype(queue) *>(state))(castIndex, number);
    };
    if (!WalkScoreMembers(movie, visit, &queue)) ok = false;
    // Adds the members that no frame names. Libraries in the table take part whether internal or
    // external.
    for (int32_t i = 1; ok && i <= movie->castTable.count; ++i) {
        CastLib *lib = CastOfEntry(session, movie, i);
        ForEachMemberOf(lib, [&](CastMember *m) {
            queue(static_cast<uint16_t>(i), static_cast<uint16_t>(MemberNumber(m)));
            return ok;
        });
    }
    for (int32_t i = 1; i <= movie->castTable.count; ++i)
        ForEachMemberOf(CastOfEntry(session, movie, i), [&](CastMember *m) {
            // The flags are taken off on failure too. Any left behind would make the next build
            // skip those members.
            m->queueFlags &= ~kMemberOrdered;
            return true;
        });
    if (!ok) {
        KvlListDispose(list);
        return Fail(session, kErrOutOfMemorySaving);
    }
    // The old order is freed only once the new list is complete, so after a failure the movie
    // keeps the one it had.
    ScoreOrderFree(&movie->scoreOrder);
    movie->scoreOrder.items = list;
    return 1;
}

void ClearMemberSaveState(MovieRecord *movie, CastLib *cast) {
    ForEachMemberOfSave(movie, cast, [&](CastMember *m) {
        // Leaves the members ready for the next save. A saveIndex left at 1 or more would make
        // ReserveMemberEntries skip a new member in its second pass, and a stale mark would write
        // one for no reason.
        m->queueFlags &= ~(kMemberNeedsSave | kMemberNoRecordYet | kMemberOrdered);
        m->saveIndex = -1;
    });
}

// ---- writing --------------------------------------------------------------------------------------------------

int32_t WriteMovieChunks(MovieRecord *movie, ContainerRef *ref, int32_t mode, const FileSpec *target, int32_t flags) {
    EngineSession *session = SessionOfMovie(movie);
    if (session == nullptr || ref == nullptr || ref->file == nullptr || target == nullptr) return 0;
    SaveRun run{session, movie, nullptr, ref, movie->fileRef.file, mode, flags, target};
    // A file from an old writer cannot be updated in place, as its unchanged chunks would stay in
    // their old form next to new ones. Saving it to a new container is possible.
    if (movie->config.writerVersion != 0 && movie->config.writerVersion < kOldWriterVersion && mode == kWriteInPlace)
        return Fail(session, kErrSaveGeneral);
    HostChunkSource host = MovieHostChunks(run);
    if (!TellHost(run, host, -1)) return 0;
    // Comes before the config is built, because this brings the libraries' ranges and names up to
    // date, and before marking, which walks members by those ranges.
    ForEachInternalCast(session, movie, [&](CastLib *lib, int32_t) {
        PrepareCastForSave(run, lib);
        return true;
    });
    ConfigRecord config{};
    MovieConfigForSave(run, &config);
    FileInfo info{};
    int32_t ok = FileInfoForSave(run, &info);
    ok = ok && BuildScoreOrder(movie);
    if (ok) {
        // All places are reserved before the first chunk is written. Kind 1 is used here even for
        // a new container, so that members the score order would miss get entries as well; the
        // order matters only for the media.
        MarkMembersForSave(run, 1);
        ok = ReserveMovieChunks(run, 1) && ReserveTables(run);
    }
    ok = ok && WriteKeyed(run, kTagSNCF, kMovieOwnerId,
                          [&](KvlStream *s, uint32_t *length) { return WriteConfig(&config, s, length); });
    ok = ok && WriteKeyed(run, kTagSord, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
             return WriteScoreOrder(&movie->scoreOrder, kSavedReleaseLevel, s, length);
         });
    // The movie's font map as it holds it now (a script may have replaced it).
    if (movie->fontMap != nullptr)
        ok = ok && WriteKeyed(run, kTagFXmp, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
                 return WriteMovieFontMap(session, movie, s, length);
             });
    else ok = ok && CarryChunk(run, kTagFXmp, kMovieOwnerId);
    // The list an Annex gave the movie replaces the one its file held.
    KvlHandle givenAnnexes = nullptr;
    if (GivenRequiredAnnexes(movie, &givenAnnexes))
        ok = ok && WriteKeyed(run, kTagANXl, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
                 return WriteRequiredAnnexes(givenAnnexes, s, length);
             });
    else ok = ok && CarryChunk(run, kTagANXl, kMovieOwnerId);
    MovieChunkContext ctx = MovieChunkContextOf(movie, session);
    ok = ok && WriteKeyed(run, kTagTCsL, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
             return WriteCastList(&ctx, &movie->castTable, s, length);
         });
    ok = ok && WriteHostChunks(run, host);
    // Only libraries' own chunks and member records are written here; the members' media follow at
    // the end.
    if (ok)
        ok = ForEachInternalCast(session, movie, [&](CastLib *lib, int32_t) { return WriteCastChunks(run, lib) != 0; });
    ok = ok && WriteKeyed(run, kTagQVFI, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
             return WriteFileInfo(&info, MovieCharMap(movie), s, length);
         });
    KvlHandle score = MovieScoreData(movie);
    // Without a score, frame durations or labels, the entry reserved for each simply stays empty.
    if (ok && score != nullptr)
        ok = WriteKeyed(run, kTagQVSC, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
            return WriteMovieScoreChunk(session, score, movie, s, length);
        });
    const FrameDurationTable *durations = PlayerFrameDurations(movie->player);
    if (ok && durations != nullptr && durations->words != nullptr)
        ok = WriteKeyed(run, kTagQVtc, kMovieOwnerId,
                        [&](KvlStream *s, uint32_t *length) { return WriteFrameDurations(durations, s, length); });
    if (ok && movie->labels.entries != nullptr)
        ok = WriteKeyed(run, kTagQVLB, kMovieOwnerId, [&](KvlStream *s, uint32_t *length) {
            return WriteLabels(session, &movie->labels, MovieCharMap(movie), s, length);
        });
    ok = ok && WriteKeyed(run, kTagQVTL, kMovieOwnerId,
                          [&](KvlStream *s, uint32_t *length) { return WriteTileTable(&movie->tiles, s, length); });
    // In a new container the media are laid down in score order, so those the frames need first
    // come first in the file. In place the members are walked library by library.
    if (ok) ok = SaveMembersMedia(run, mode == kWriteNewContainer ? 0 : 1);
    if (ok && mode == kWriteNewContainer) ok = SaveRemainingMedia(run);
    // Once the opening notice was accepted, the closing one is sent on failure as well as success.
    int32_t ended = TellHost(run, host, -2);
    ok = ok && ended;
    FinishCastScripts(movie, nullptr, mode, !ok);
    if (ok) {
        movie->config = config;
        FileInfoFree(&movie->fileInfo);
        // The list passes to the movie, and clearing info.list keeps the FileInfoFree below from
        // disposing of it. After a failure that same call frees the unused copy.
        movie->fileInfo.list = info.list;
        info.list = nullptr;
    }
    FileInfoFree(&info);
    if (!ok && !HasError(session)) SetSessionError(session, kErrSaveGeneral);
    return ok ? 1 : 0;
}

int32_t WriteCastFileChunks(CastLib *cast, MovieRecord *movie, ContainerRef *ref, int32_t mode, const FileSpec *target,
                            int32_t flags) {
    EngineSession *session = cast != nullptr ? cast->session : nullptr;
    if (session == nullptr || ref == nullptr || ref->file == nullptr || target == nullptr) return 0;
    // The library's own file is the source for carried chunks. The movie may be null, in which
    // case its stage, player and font data are not available.
    SaveRun run{session, movie, cast, ref, cast->container.file, mode, flags, target};
    if (cast->config.writerVersion != 0 && cast->config.writerVersion < kOldWriterVersion && mode == kWriteInPlace)
        return Fail(session, kErrSaveGeneral);
    HostChunkSource host = CastHostChunks(run, cast);
    if (!TellHost(run, host, -1)) return 0;
    // Brings the library's config up to date, and that same record is written below as the file's
    // config.
    PrepareCastForSave(run, cast);
    MarkMembersForSave(run, 2);
    // ReserveMovieChunks gives the members their saveIndex, which ReserveCastChunks uses as owner
    // number, so the order of these calls matters.
    int32_t ok = ReserveMovieChunks(run, 2) && ReserveCastChunks(run, cast) && ReserveTables(run);
    ok = ok && WriteKeyed(run, kTagSNCF, kMovieOwnerId,
                          [&](KvlStream *s, uint32_t *length) { return WriteConfig(&cast->config, s, length); });
    ok = ok && CarryChunk(run, kTagFXmp, kMovieOwnerId);
    // WriteCastChunks tells the host that the cast's save ended.
    ok = ok && WriteCastChunks(run, cast);
    if (!ok) TellHost(run, host, -2);
    ok = ok && SaveMembersMedia(run, 2);
    FinishCastScripts(movie, cast, mode, !ok);
    if (!ok && !HasError(session)) SetSessionError(session, kErrSaveGeneral);
    return ok ? 1 : 0;
}

// ---- saving ----------------------------------------------------------------------------------------------------

int32_t CopyFileBytes(const FileSpec *from, const FileSpec *to) {
    bool unsupported = false;
    int32_t copied = KvlFileCopyInKernel(from, to, &unsupported);
    // The slower copy below is used only when the fast one is not supported here. A real failure
    // of the fast copy is returned as it is.
    if (!unsupported) return copied;
    int32_t error = 0;
    KvlStream *in = KvlStreamOnFile(from, kKvlStreamRead, &error);
    if (in == nullptr) return error != 0 ? error : kKvlIoErr;
    KvlStream *out = KvlStreamOnFile(to, kKvlStreamWrite, &error);
    if (out == nullptr) {
        KvlStreamClose(in);
        return error != 0 ? error : kKvlIoErr;
    }
    // If memory is short, the block is halved from 65536 to 32768 and so on until one can be had.
    // Reaching 0 means that not even one byte was available.
    size_t block = kCopyBlock;
    void *buffer = nullptr;
    while (block > 0 && (buffer = KvlNewPtr(block)) == nullptr) block /= 2;
    int32_t r = buffer != nullptr ? 0 : kKvlMemFull;
    while (r == 0) {
        size_t got = 0;
        r = KvlStreamReadSome(in, buffer, block, &got);
        // The end of the file may be reported along with the last bytes, so it is not treated as
        // an error. Those bytes are still written, and the next read, with got at 0, ends the
        // loop.
        if (r == kKvlEofErr) r = 0;
        if (r != 0 || got == 0) break;
        r = KvlStreamWrite(out, buffer, got);
    }
    KvlDisposePtr(buffer);
    KvlStreamClose(in);
    // Closing the output can fail on data not yet written out, so its result counts when the
    // copying itself went well.
    int32_t closed = KvlStreamClose(out);
    return r != 0 ? r : closed;
}

// Saves a movie, or the library given, through a temporary file. The target is resolved and
// checked, a container is written next to it and closed, and the result is opened again before it
// replaces the old file. Only then do the record, the member ids and the flags move to the new
// container. A failure on the way removes the temporary file and resets the members' save state,
// and the movie goes on working with its old file. An append differs at the end: the movie does
// not move.
int32_t SaveMovieFile(MovieRecord *movie, CastLib *cast, const FileSpec *target, int32_t flags) {
    EngineSession *session = cast != nullptr ? cast->session : SessionOfMovie(movie);
    if (session == nullptr || (cast == nullptr && movie == nullptr)) return 0;
    // Any error left from earlier would make each HasError test below fail the save.
    ClearSessionError(session);
    // Where a play done would return to may not be there after the save.
    if (cast == nullptr) DiscardMoviePlayReturns(movie->stage);
    // An internal library lives in its movie's file and is saved with it.
    if (cast != nullptr && cast->internal) return Fail(session, kErrSaveGeneral);
    ContainerRef *current = cast != nullptr ? &cast->container : &movie->fileRef;
    const FileSpec *currentSpec =
        cast != nullptr ? CastSpec(cast) : (movie->spec.path[0] != 0 ? &movie->spec : nullptr);
    uint32_t base = cast != nullptr ? static_cast<uint32_t>(cast->hostFileWord) : movie->baseOffset;
    const FileSpec *origin = movie != nullptr && movie->spec.path[0] != 0 ? &movie->spec : currentSpec;

    FileSpec dest{};
    KvlSaveTarget written{};
    bool inPlace = target == nullptr || target->path[0] == 0;
    if (inPlace) {
        if (currentSpec == nullptr) return Fail(session, kErrSaveGeneral);
        dest = *currentSpec;
    } else {
        if (!ResolveTarget(currentSpec, target, &dest)) return Fail(session, kErrSaveCreate);
    }
    if (dest.kind != SNV_LOCATION_LOCAL) return Fail(session, kErrSaveCreate);
    // A link saves into the file it leads to; a folder, a device, a FIFO or a
    // file with other names is not replaced.
    if (!KvlSaveTargetOfSpec(&dest, &written)) return Fail(session, kErrSaveCreate);
    // Naming the current file as the target means the same as giving no target, so it takes the
    // in-place path too.
    if (!inPlace) inPlace = currentSpec != nullptr && KvlFileSpecEqual(&dest, currentSpec);
    if (!SaveAllowed(session, origin, &dest)) return Fail(session, kErrSaveCreate);
    if (current->file != nullptr && IsCompressedContainer(current->file)) return Fail(session, kErrSaveGeneral);
    // Appending applies only to another file. When the target turns out to be the current one, the
    // flag is dropped.
    const int32_t append = inPlace ? 0 : (flags & kSaveAppend);
    if (inPlace) {
        // An in-place save copies the whole file and reopens it from offset 0, so it needs an open
        // container with a base of 0.
        if (current->file == nullptr || base != 0) return Fail(session, kErrSaveGeneral);
    } else if (!ProbeTarget(session, &dest, flags)) {
        return 0;
    }
    // The temporary file is made in the target's folder, so that it can take the target's place by
    // a rename, which works only within one file system.
    FileSpec folder = dest, temp{};
    if (!KvlFileSpecFolderOf(&folder) || !KvlFolderExists(&folder) || !KvlUniqueTempFile(&folder, &temp))
        return Fail(session, kErrSaveCreate);

    // The container is written into a file of its own; the file it replaces is not touched until it is complete.
    int32_t mode = inPlace ? kWriteInPlace : kWriteNewContainer;
    int32_t r = 0;
    // An in-place save starts from the current file's bytes and an append from the target's. A
    // plain save to another file starts with an empty one.
    if (inPlace || append) r = CopyFileBytes(inPlace ? currentSpec : &dest, &temp);
    ChunkFile *file = nullptr;
    if (r == 0) {
        if (inPlace) {
            r = OpenMovieContainer(session, &file, &temp, 0, 3, 0);
            if (r != 0) file = nullptr;
        } else {
            file = CreateMovieContainer(session, &temp, &r, 0, append);
        }
    }
    if (file == nullptr || r != 0) {
        if (file != nullptr) CloseMovieContainer(file);
        KvlFileDelete(&temp);
        ReportSaveSystemError(session, r != 0 ? r : kChunkNoMemory);
        return 0;
    }
    ContainerRef ref{session, file, 3, 0};
    int32_t ok = cast != nullptr ? WriteCastFileChunks(cast, movie, &ref, mode, &dest, flags)
                                 : WriteMovieChunks(movie, &ref, mode, &dest, flags);
    if (ok) {
        int32_t code = SaveContainerRef(&ref);
        if (code != 0) ok = ReportSaveFileError(session, code) & 0;
    }
    // Closed after success and failure alike. A failed close also fails the save, because the file
    // may then not be complete.
    int32_t closed = CloseMovieContainer(file);
    if (ok && closed != 0) ok = ReportSaveSystemError(session, closed) & 0;
    if (!ok) {
        KvlFileDelete(&temp);
        ClearMemberSaveState(movie, cast);
        if (!HasError(session)) SetSessionError(session, kErrSaveGeneral);
        return 0;
    }

    // The file written takes the place of the one it replaces.
    const FileSpec *replace =
        append ? &dest : ((flags & kSaveReplaceCurrent) && currentSpec != nullptr ? currentSpec : &dest);
    // With kSaveReplaceCurrent the finished file takes the place of the current file instead of
    // the target. The commit data were prepared for the target, so they are worked out again for
    // the other path.
    FileSpec replaced = *replace;
    if (replace != &dest && !KvlSaveTargetOfSpec(&replaced, &written)) {
        KvlFileDelete(&temp);
        ClearMemberSaveState(movie, cast);
        return Fail(session, kErrSaveCreate);
    }
    ChunkFile *reopened = nullptr;
    if (!append) {
        // The movie's container on the new file is made before anything is
        // replaced: after the rename nothing is left that could fail.
        FileSpec opening = temp;
        r = OpenMovieContainer(session, &reopened, &opening, 0, 1, 0);
        if (r != 0) {
            if (reopened != nullptr) CloseMovieContainer(reopened);
            KvlFileDelete(&temp);
            ClearMemberSaveState(movie, cast);
            ReportSaveSystemError(session, r);
            return 0;
        }
    }
    if (KvlSaveTargetCommit(&written, temp.path) != 0) {
        if (reopened != nullptr) CloseMovieContainer(reopened);
        KvlFileDelete(&temp);
        ClearMemberSaveState(movie, cast);
        return Fail(session, kErrSaveCreate);
    }
    if (append) {
        // The movie stays on its own file, whose chunks its members still name.
        ClearMemberSaveState(movie, cast);
        return 1;
    }
    // The container was opened under the temporary name, so its stream is told the final one. The
    // old file is closed before the new container is adopted in its place.
    SpecStreamSetSpec(ChunkFileStreamOf(reopened), &replaced);
    CloseFileRef(current);
    ForgetSharedContainer(session, &replaced);
    AdoptSharedContainer(session, current, reopened, &replaced);
    // The order of these three matters: saveIndex has to be copied into ownerId before
    // ClearMemberSaveState sets it back to -1.
    CommitMemberChunkIds(movie, cast);
    FinishMemberSave(movie, cast);
    ClearMemberSaveState(movie, cast);
    KvlFileSetTypeCreator(&replaced, cast != nullptr ? kFileTypeCast : kFileTypeMovie, kFileCreator);
    if (cast != nullptr) {
        std::memcpy(KvlHandleData(cast->fileSpec), &replaced, sizeof replaced);
        cast->hostFileWord = 0;
        cast->modified = 0;
    } else {
        movie->spec = replaced;
        movie->baseOffset = 0;
        movie->fileOpen = 1;
        movie->releaseLevel = kSavedReleaseLevel;
        movie->modified = 0;
        movie->recompressOnSave = 0;
    }
    return 1;
}

int32_t SaveMovieAndCasts(MovieRecord *movie, const FileSpec *target, int32_t alsoCasts, int32_t flags) {
    EngineSession *session = SessionOfMovie(movie);
    if (session == nullptr) return 0;
    int32_t ok = SaveMovieFile(movie, nullptr, target, flags);
    if (!alsoCasts) return ok;
    SessionErrorBlock first{};
    // Each SaveMovieFile call clears the session's errors at its start, so the movie's own errors
    // are set aside before the libraries are saved.
    SaveSessionErrors(session, &first);
    int32_t firstError = GetSessionError(session);
    for (int32_t i = 1; i <= movie->castTable.count; ++i) {
        CastLib *lib = CastOfEntry(session, movie, i);
        if (lib == nullptr || lib->internal) continue;
        // Each external library is saved back to its own file. A failure does not stop the others;
        // it only makes the final answer 0.
        if (!SaveMovieFile(movie, lib, nullptr, 0)) {
            if (firstError == 0) {
                SaveSessionErrors(session, &first);
                firstError = GetSessionError(session);
            }
            ok = 0;
        }
    }
    // The host is told the first failure.
    if (firstError != 0) RestoreSessionErrors(session, &first);
    return ok;
}

// ---- exports ------------------------------------------------------------------------------------------------

extern "C" int32_t ApiSaveCastLibFile(EngineMovie *movie, int32_t number, const FileSpec *target, int32_t flags) {
    if (movie == nullptr || movie->record == nullptr || movie->session == nullptr) return 0;
    // Stays in force until the function returns, so the lookup and the whole save run within this
    // movie's context.
    MovieContextScope scope(movie);
    CastLib *cast = number > 0 ? GetCastLib(movie->session, number) : nullptr;
    if (cast == nullptr) return 0;
    int32_t ok = SaveMovieFile(movie->record, cast, target, flags);
    // Answers 1 only when the save went through and no error is left in the session.
    return ok && GetSessionError(movie->session) == 0 ? 1 : 0;
}
