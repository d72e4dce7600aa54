// Movie and cast file loading with its file layer.
#include "chunkfile/movie_load.h"

#include <cstring>
#include <new>

#include "chunkfile/body_io.h"
#include "chunkfile/cast_file_hooks.h"
#include "chunkfile/cast_library_hooks.h"
#include "chunkfile/charset.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "chunkfile/movie_file_hooks.h"
#include "chunkfile/movie_record.h"
#include "chunkfile/score_file_hooks.h"
#include "chunkfile/spec_stream.h"
#include "core/base/byte_order.h"
#include "core/base/component_codes.h"
#include "core/base/indexed_list.h"
#include "core/base/main_movie.h"
#include "core/base/net_waits.h"
#include "core/base/session_errors.h"

#include "platform/filespec.h"
#include "platform/list.h"
#include "platform/resources.h"
#include "platform/stream.h"
#include "platform/text.h"
#include "platform/ui.h"

// From the compressed-container reader, whose header cannot sit beside the
// movie container's (both name the configuration tags).
int32_t CheckCompressorsOf(ChunkFile *f);

namespace {

constexpr uint32_t kNetInterrupted = kZemNetInterrupted;
// Files of a lower release level are refused by CheckFileVersion; 0x400 itself still loads.
constexpr int32_t kReleaseOldestLoadable = 0x400;
// From this level on a movie lists its casts in a chunk and casts have a link chunk; below it
// MakeDefaultCast supplies the only cast.
constexpr int32_t kReleaseCastList = 0x500;
constexpr int32_t kReleaseScriptsX = 0x800;
// A cast's compiled-script context chunk, in its layout before and after 0x800.
constexpr uint32_t kTagPctx = FourCC('P', 'c', 't', 'x');
constexpr uint32_t kTagPctX = FourCC('P', 'c', 't', 'X');
constexpr int32_t kSoundLayerVersion = 1406;
constexpr int32_t kDefaultCastOwner = 1024; // the movie's own chunks
constexpr uint8_t kAllowZoomingBit = 0x08;  // a set bit forbids zooming
// Byte offsets into the block PeekMovieFile fills; whoever reads that block relies on the same
// layout.
constexpr int32_t kDescReleaseLevel = 0, kDescFrames = 4, kDescPeekRect = kMovieDescriptionStageRect,
                  kDescZeroWords = 32, kDescZoomFlag = 328, kDescInfo7 = kMovieDescriptionTextA,
                  kDescInfo8 = kMovieDescriptionTextB, kDescInfoMax = kMovieDescriptionTextBytes;

// One record for each container the session has open. A file at a given offset is found again by
// spec and base, while a reference being closed is found by its file pointer. refs counts the
// ContainerRefs that hold the container, and the container is closed when the last one goes.
struct SharedContainer {
    FileSpec spec;
    uint32_t base;
    ChunkFile *file;
    int32_t access;
    int32_t refs;
};

EngineSession *SessionOf(const MovieRecord *movie) {
    return movie != nullptr && movie->movie != nullptr ? movie->movie->session : nullptr;
}

bool HasError(EngineSession *session) { return GetSessionError(session) != 0; }

SharedContainer *SharedAt(EngineSession *session, int32_t i) {
    return static_cast<SharedContainer *>(KvlListItemAddress(session->sharedContainers, i));
}

// Answers -1 also for a half-open container, because a container is registered only after it has
// opened completely. Callers take -1 to mean that the reference alone owns the container.
int32_t FindShared(EngineSession *session, const ChunkFile *file) {
    if (session == nullptr) return -1;
    for (int32_t i = 0; i < KvlListCount(session->sharedContainers); ++i)
        if (SharedAt(session, i)->file == file) return i;
    return -1;
}

// The session's container for the file at the offset, or a new one. *file
// holds a half-open container of an earlier call that answered 12.
int32_t OpenSharedContainer(EngineSession *session, FileSpec *spec, uint32_t base, int32_t access, ChunkFile **file) {
    // Sharing is tried only when no half-open container is being continued, and not for network
    // files, so each open of a network file gets a container of its own.
    if (*file == nullptr && session != nullptr && spec->kind != SNV_LOCATION_NETWORK) {
        for (int32_t i = 0; i < KvlListCount(session->sharedContainers); ++i) {
            SharedContainer *rec = SharedAt(session, i);
            if (rec->base != base || !KvlFileSpecEqual(&rec->spec, spec)) continue;
            // A container opened with access 1 cannot serve a caller asking for access 3, so the
            // request is refused rather than the holders' container being changed beneath them.
            if (access == 3 && rec->access == 1) return kFileBusy;
            ++rec->refs;
            *file = rec->file;
            return kFileOk;
        }
    }
    // A half-open container in *file goes back in here, so repeated calls continue the same open
    // instead of starting another.
    int32_t r = OpenMovieContainer(session, file, spec, 0, access, base);
    if (r != 0) return FileCodeOfOpenResult(r, KvlFileExists(spec));
    if (session == nullptr) return kFileOk;
    if (session->sharedContainers == nullptr) session->sharedContainers = KvlListNew(sizeof(SharedContainer));
    // The record starts with one use, the caller's; later openers of the same file and offset add
    // theirs above.
    SharedContainer rec{*spec, base, *file, access, 1};
    if (session->sharedContainers == nullptr || !KvlListAppend(session->sharedContainers, &rec)) {
        // A container that cannot be registered is not handed out: it is closed, *file is nulled
        // and a list left empty is dropped, which keeps the rule that a session without containers
        // has no list.
        CloseMovieContainer(*file);
        *file = nullptr;
        if (KvlListCount(session->sharedContainers) == 0) {
            KvlListDispose(session->sharedContainers);
            session->sharedContainers = nullptr;
        }
        return kFileNoMemory;
    }
    return kFileOk;
}

// Waits for the container to open, giving the net service its turns.
int32_t OpenContainerWaiting(EngineSession *session, FileSpec *spec, uint32_t base, int32_t access, int32_t flags,
                             ChunkFile **file) {
    int32_t code = OpenSharedContainer(session, spec, base, access, file);
    // With kLoadNoWait the caller does its own repeating, so the not-arrived code goes straight
    // back with the half-open container still in *file.
    if (code != kFileNotArrived || (flags & kLoadNoWait) != 0) return code;
    uint32_t net = 0;
    for (bool first = true; code == kFileNotArrived; first = false) {
        // The first turn only idles, in case the data are about to arrive; later turns wait for
        // data of this file. A turn that is refused ends the loop with the code still at not
        // arrived.
        bool turned =
            first ? NetWaitIdle(session, 0, &net) != 0 : NetWaitForData(session, &net, spec, nullptr, nullptr, 1) != 0;
        if (!turned) break;
        if ((session != nullptr && session->loadInterrupted) || NetWaitUserInterrupt(session)) {
            net = kNetInterrupted;
            break;
        }
        code = OpenSharedContainer(session, spec, base, access, file);
    }
    // If the loop left no status, one last call with a final argument of 0 gives the net service
    // the chance to report one.
    if (net == 0) NetWaitForData(session, &net, spec, nullptr, nullptr, 0);
    if (net != 0 && (code == kFileOk || code == kFileNotArrived)) {
        if (code == kFileOk) {
            ContainerRef opened{session, *file, access, 0};
            CloseFileRef(&opened);
        }
        code = FileCodeOfNetResult(net);
    }
    return code;
}

// Drops the one reference LoadMovieWaiting took on the stream. Nulling the field makes a second
// call harmless, which matters because UnloadMovie calls this as well.
void ReleaseHeldStream(MovieRecord *movie) {
    if (movie->waitStream != nullptr) movie->waitStream->methods->release(movie->waitStream);
    movie->waitStream = nullptr;
}

// ---- load pieces ----------------------------------------------------------------------

bool IsSessionMainMovie(MovieRecord *movie) {
    return movie != nullptr && movie->movie != nullptr && MovieIsSessionMain(movie->movie);
}

void ResetMovieTiles(MovieRecord *movie) {
    for (TileEntry &e : movie->tiles.entries) e = TileEntry{1, 0, 0, 0, 0};
    movie->tiles.count = kTileCount;
}

// Takes the character map as it is now, so call it only after the font map stage. The result
// points into the movie's score order and must not outlive the movie.
CastLoadContext LoadContextOf(MovieRecord *movie) {
    return CastLoadContext{MovieCharMap(movie), movie->releaseLevel, movie->config.pathStyle, &movie->scoreOrder};
}

int32_t ReadCastChunks(EngineSession *session, CastLib *cast, ContainerRef *ref, const CastLoadContext *load,
                       MovieChunkContext *ctx) {
    if (!ReadCastInfo(session, cast, ref, ctx)) return 0;
    if (!ReadCastTable(session, cast, ref, load)) return 0;
    // Both readers may report success and still have recorded an error, so the session has the
    // last word.
    return HasError(session) ? 0 : 1;
}

// Compiled scripts of the library, when its file carries them. Never fails the load.
void LoadCastScriptsOfLib(MovieRecord *movie, CastLib *cast, ContainerRef *ref) {
    EngineSession *session = cast->session;
    if (cast->scriptContext != 0 || movie->stage == nullptr || ref->file == nullptr) return;
    // An internal cast shares the movie's configuration; an external one carries its own, and its
    // level can differ from the movie's.
    int32_t level = cast->internal ? movie->releaseLevel : GetMovieReleaseLevel(&cast->config);
    // The newer tag is used only above 0x800: level 0x801 looks for PctX, level 0x800 still for
    // Pctx. A file without the chunk simply has no compiled scripts.
    int32_t pctx = FindChunkByTag(ref->file, level > kReleaseScriptsX ? kTagPctX : kTagPctx, cast->ownerId);
    if (pctx < 0) return;
    int32_t number = 0;
    // The script chunks' layouts follow the release level that wrote them
    // (0x500, 0x800 and 0x801 are their thresholds), not the file version.
    if (LoadMovieCastScripts(movie->stage, ref->file, cast->number, pctx, level, &number)) {
        cast->scriptContext = number;
        // Each member gets the compiled script its stored script number names.
        for (int32_t i = 0; i < KvlListCount(cast->members); ++i) {
            auto *m = static_cast<CastMember *>(KvlListItemAddress(cast->members, i));
            // Zero means the member has no script number, and a script already attached is not
            // replaced.
            if (m->script == nullptr && m->attrWordB != 0)
                m->script = MovieCastScript(movie->stage, number, static_cast<int32_t>(m->attrWordB));
        }
        return;
    }
    // An error recorded during the read is kept, as it tells more than the general one set here.
    if (!HasError(session)) SetSessionErrorFirst(session, kErrCompiledScripts, {static_cast<int32_t>(0)});
}

// The player is the movie's own.
int32_t FinishCastLoad(ScorePlayer *player, MovieRecord *movie, CastLib *cast, ContainerRef *ref, int32_t flags) {
    // Second half of a cast load, shared by internal and external casts. It needs the member table
    // from ReadCastChunks, and for an external cast the configuration too, since the level is
    // taken from there.
    EngineSession *session = cast->session;
    // A failed use ends the walk; an error it recorded fails the load below.
    PreloadCastAnnexMembers(player, cast);
    // The library's font table: its Fmap chunk as Fmap data.
    if (!ReadCastFontTable(session, cast, ref->file)) return 0;
    // This returns nothing, so a problem in the scripts can show only through the session error
    // tested at the end.
    LoadCastScriptsOfLib(movie, cast, ref);
    int32_t level = cast->internal ? movie->releaseLevel : GetMovieReleaseLevel(&cast->config);
    if (level >= kReleaseCastList && !ReadCastLinkChunk(session, cast, ref, level)) return 0;
    // Older member kinds whose media an Annex type now plays become its members.
    if (!ConvertCastVideoMembers(player, cast)) return 0;
    // An internal cast lives in the movie's own file, so the movie's flag decides; an external
    // cast has its own.
    const bool compressed = cast->internal ? movie->fromCompressed != 0 : cast->fromCompressed != 0;
    PlaybackSession *ps = session != nullptr ? session->session : nullptr;
    const bool safe = ps != nullptr && ps->word[PS_SAFE_PLAYER] != 0;
    // Rich text members are converted only for casts from uncompressed files and outside the safe
    // player; otherwise they stay as read.
    if (!compressed && !safe && !ConvertCastRichTextMembers(player, cast)) return 0;
    using CastLoadedProc = void (*)(MovieInstance *, int32_t, int32_t);
    // The host's procedure is optional. It runs before the final error test, so it is called even
    // when an earlier step recorded an error, and an error it records itself fails the load.
    HostPlayer *host = session != nullptr ? SessionPlayer(session->session) : nullptr;
    if (auto loaded = HostProc<CastLoadedProc>(host, HR_CAST_LOADED))
        loaded(movie->movie != nullptr ? movie->movie->instance : nullptr, cast->number, flags);
    return HasError(session) ? 0 : 1;
}

// A movie of release level below 0x500 has one internal cast over the
// movie's own chunks and member range.
int32_t MakeDefaultCast(EngineSession *session, MovieRecord *movie) {
    CastLib desc{};
    desc.movie = movie;
    desc.session = session;
    desc.internal = 1;
    desc.ownerId = kDefaultCastOwner;
    desc.lookupNumber = desc.lookupIndex = -1;
    // The cast has no configuration chunk of its own, so it takes a copy of the movie's, which
    // must therefore have been read already.
    desc.config = movie->config;
    int32_t number = RegisterCastLib(session, &desc);
    if (number == 0) return FailWith(session, kErrOutOfMemory);
    char name[64] = {0};
    KvlLoadString(InternalNameString(KvlSystemLanguage()), name, sizeof name);
    MovieCastEntry entry{};
    entry.castLib = static_cast<uint16_t>(number);
    entry.name = KvlNewHandle(std::strlen(name) + 1);
    if (entry.name != nullptr) std::memcpy(KvlHandleData(entry.name), name, std::strlen(name) + 1);
    entry.preloadMode = static_cast<uint32_t>(MovieInfoWord4(movie));
    entry.ownerId = kDefaultCastOwner;
    entry.movie = movie;
    // Once appended, the name handle and the library use belong to the cast table. Until then they
    // are this function's, so a failure has to release both.
    if (entry.name == nullptr || AppendMovieCastEntry(&movie->castTable, &entry) == 0) {
        KvlDisposeHandle(entry.name);
        DropCastLibUse(session, number);
        return FailWith(session, kErrOutOfMemory);
    }
    // Item 0 of the list is not a cast: a list of two items gives a count of 1, and casts are
    // walked from 1 up to and including count.
    movie->castTable.count = static_cast<int16_t>(KvlListCount(movie->castTable.entries) - 1);
    return 1;
}

// Compares the file name alone, without regard to case, so Shared.CST in any folder matches.
bool NameIsSharedCast(const FileSpec *spec) {
    const char *name = spec != nullptr ? KvlFileSpecName(spec) : nullptr;
    return name != nullptr && KvlCompareNoCaseC(name, "shared.cst") == 0;
}

// The uses a reload kept of the external libraries go once the load ends.
void ReleaseKeptCasts(MovieRecord *movie) {
    // Each number in the list stands for one library use taken over from the old cast table.
    // Holding it until the load ends keeps a library that both movies name from losing its last
    // use in between.
    EngineSession *session = SessionOf(movie);
    for (int32_t i = 0; i < KvlListCount(movie->keptCasts); ++i) {
        uint16_t number = 0;
        KvlListGet(movie->keptCasts, i, &number);
        DropCastLibUse(session, number);
    }
    KvlListDispose(movie->keptCasts);
    movie->keptCasts = nullptr;
}

// The end of a load, whether it succeeded or failed.
void FinishLoad(MovieRecord *movie, int32_t result) {
    // Stage 0 makes the next LoadMovie start from the beginning, so a load that is merely pending
    // must not come through here.
    movie->loadStage = 0;
    movie->loaded = result == kLoadDone ? 1 : 0;
    ReleaseKeptCasts(movie);
}

// The stages of one pass; what finishing does is the caller's.
int32_t LoadStages(ScorePlayer *player, MovieRecord *movie, const FileSpec *spec, uint32_t base, int32_t skip,
                   int32_t flags) {
    // A load may take many passes, and loadStage records how far it got: 1 the container is still
    // opening, 2 configuration and cast list are read, 3 fonts and texts, 4 the internal casts'
    // tables, 5 the finished casts and the score, 6 the external casts. Each block runs only while
    // its stage is due and moves the stage on at its end. A pending return therefore repeats just
    // the unfinished block, and work that must happen once belongs inside a block.
    EngineSession *session = SessionOf(movie);
    if (movie->loadStage == 0) {
        ReleaseKeptCasts(movie);
        // The old movie must go first: unloading closes fileRef, and OpenContainerRef refuses a
        // reference that still holds an open file. The external libraries' uses are kept aside
        // until FinishLoad.
        movie->keptCasts = UnloadMovie(movie, 1, 0);
        movie->temporaryFile = 0;
        movie->config.firstMember = 1;
    }
    if (movie->loadStage <= 1) {
        movie->baseOffset = base;
        // Opening gets a writable copy, and the movie keeps that copy as its spec. While the
        // container is opening, each pass starts from the caller's spec again, so the caller must
        // pass the same file and base every time.
        FileSpec real = *spec;
        int32_t code = OpenContainerRef(session, &movie->fileRef, &real, base, flags);
        movie->spec = real;
        if (code == kFileNotArrived) {
            // Stage 1 keeps the next pass from unloading, which would close the half-open
            // container that a kLoadNoWait open leaves in fileRef.
            movie->loadStage = 1;
            return kLoadPending;
        }
        if (code != kFileOk) {
            ReportFileOpenError(session, code, &real);
            return kLoadFailed;
        }
        movie->fileOpen = 1;
        movie->fromCompressed = IsCompressedContainer(movie->fileRef.file);
    }
    // Context and targets only point at the movie and player, so they are built afresh on each
    // pass and nothing in them has to survive a pending return.
    MovieChunkContext ctx = MovieChunkContextOf(movie, session);
    ctx.fromCompressed = movie->fromCompressed;
    MovieChunkTargets targets{&movie->castTable, &movie->scoreOrder, &movie->fileInfo,
                              &movie->labels,    &movie->tiles,      PlayerFrameDurations(player)};
    if (movie->loadStage < 2) {
        int32_t compressed = 0;
        // A read that fails without naming an error is reported as a damaged file, so a failed
        // load does not end without a reason.
        if (!ReadConfigChunk(session, &movie->config, &movie->fileRef, &movie->spec, &compressed) || HasError(session))
            return HasError(session) ? kLoadFailed : FailWith(session, kErrDamaged);
        // The level decides the version check and the choice of cast list below, so it has to be
        // set right after the configuration is read.
        movie->releaseLevel = GetMovieReleaseLevel(&movie->config);
        if (CheckFileVersion(session, &movie->config, &movie->spec)) return kLoadFailed;
        if (IsSessionMainMovie(movie) && movie->switchColorDepth) MovieSetMonitorDepth(movie);
        // The stage is placed as soon as the configuration is known, and once more after the score
        // has been read.
        if (IsTopScorePlayer(player)) PlaceStageOfPlayer(player, movie);
        ResetMovieTiles(movie);
        if (!skip) {
            // The result is not looked at; only a recorded session error stops the load here and
            // at the other tagged reads.
            ReadMovieChunkByTag(&ctx, &targets, &movie->fileRef, kTagQVFI);
            if (HasError(session)) return kLoadFailed;
        }
        ReadMovieChunkByTag(&ctx, &targets, &movie->fileRef, kTagSord);
        if (HasError(session)) return kLoadFailed;
        // Level 0x4FF gets the single default cast, level 0x500 reads its list. Either way the
        // cast table is filled when stage 2 is reached.
        if (movie->releaseLevel < kReleaseCastList) {
            if (!MakeDefaultCast(session, movie)) return kLoadFailed;
        } else {
            ReadMovieChunkByTag(&ctx, &targets, &movie->fileRef, kTagTCsL);
            if (HasError(session)) return kLoadFailed;
        }
        movie->loadStage = 2;
    }
    // A skipping load ends with configuration, score order and cast list, without texts, members
    // or score. LoadMovie still marks the movie loaded and sets the stage back to 0.
    if (skip) return kLoadDone;
    if (movie->loadStage < 3) {
        // The movie's font map, then its texts through the recoding it gives.
        int32_t r = ReadMovieFontMap(session, movie);
        if (r == kLoadPending) return kLoadPending;
        if (r != 1 || HasError(session)) return kLoadFailed;
        if (!UpdateMovieFontCharMap(movie)) return FailWith(session, kErrOutOfMemory);
        // The texts are recoded in place, so this must happen once only; a second pass through
        // here would recode text that is already converted.
        movie->loadStage = 3;
        ConvertFileInfoCharset(&movie->fileInfo, MovieCharMap(movie), 1);
        ConvertCastNamesCharset(session, &movie->castTable, MovieCharMap(movie), 1);
        if (HasError(session)) return kLoadFailed;
    }
    if (movie->loadStage == 3) {
        // The Annexes the movie needs and does not have are fetched first.
        int32_t fetched = FetchRequiredAnnexes(session, movie, (flags & kLoadNoPreload) == 0);
        if (fetched == kLoadPending) return kLoadPending;
        if (fetched == 0 || HasError(session)) return kLoadFailed;
        if (movie->fromCompressed) {
            // A non-zero answer is itself the error code handed to the session.
            int32_t r = CheckCompressorsOf(movie->fileRef.file);
            if (r != 0) return FailWith(session, r);
        }
        CastLoadContext load = LoadContextOf(movie);
        for (int32_t i = 1; i <= movie->castTable.count; ++i) {
            MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
            CastLib *lib = e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
            // External casts have files of their own and are left to LoadMovieCastFiles below.
            if (lib == nullptr || !lib->internal || lib->loaded) continue;
            if (!ReadCastChunks(session, lib, &movie->fileRef, &load, &ctx)) return kLoadFailed;
            // The member table marks the library loaded; it is finished below.
            lib->loaded = 0;
        }
        movie->loadStage = 4;
    }
    if (movie->loadStage == 4) {
        // The media of the Annex members that load with their cast must have arrived.
        for (int32_t i = 1; i <= movie->castTable.count; ++i) {
            MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
            CastLib *lib = e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
            if (lib != nullptr && lib->internal && !lib->loaded && !CastAnnexMembersReady(lib)) return kLoadPending;
        }
        // Finishing starts only once the loop above has found every internal cast ready, so a
        // pending return never leaves some casts finished and others not.
        for (int32_t i = 1; i <= movie->castTable.count; ++i) {
            MovieCastEntry *e = GetMovieCastEntry(&movie->castTable, i);
            CastLib *lib = e != nullptr ? GetCastLib(session, e->castLib) : nullptr;
            if (lib == nullptr || !lib->internal || lib->loaded) continue;
            if (!FinishCastLoad(player, movie, lib, &movie->fileRef, flags)) return kLoadFailed;
            lib->loaded = 1;
        }
        if (!ReadMovieScoreChunk(player, movie)) return kLoadFailed;
        for (uint32_t tag : {kTagQVtc, kTagQVLB, kTagQVTL}) {
            ReadMovieChunkByTag(&ctx, &targets, &movie->fileRef, tag);
            if (HasError(session)) return kLoadFailed;
        }
        SetMovieFileTempo(movie, movie->config.tempo);
        if (IsTopScorePlayer(player)) PlaceStageOfPlayer(player, movie);
        movie->loadStage = 5;
    }
    if (movie->loadStage < 6) {
        // For a movie that starts inside a larger file, at a base other than 0, the external cast
        // files are loaded without the read-only flag.
        int32_t castFlags = movie->baseOffset != 0 ? flags & ~kLoadReadOnly : flags;
        int32_t r = LoadMovieCastFiles(movie, castFlags);
        // The stage stays at 5, so the next pass comes straight back to the external casts.
        if (r == kLoadPending) return kLoadPending;
        if (r != kLoadDone) return HasError(session) ? kLoadFailed : FailWith(session, kErrDamaged);
        movie->loadStage = 6;
    }
    if ((flags & kLoadNoPreload) == 0 && movie->config.streamingMode == 0 && movie->config.preloadFrames > 0) {
        // The first frames' members are read before play. A member whose
        // data have not arrived yet makes the load wait for them; one that
        // fails to load is left for its first use and the load goes on.
        const bool hadError = HasError(session);
        int32_t error = 0;
        const int32_t ok = PreloadMovieFrames(movie, 1, movie->config.preloadFrames, 0, 0, &error);
        // Only an error the preload itself raised is cleared; one recorded earlier stays and makes
        // LoadMovie fail the load.
        if (!hadError && HasError(session)) ClearSessionError(session);
        // A failure without an error code, while the file is still incomplete, means data are
        // missing. The stage is already 6, so the next pass repeats only this preload. Once the
        // whole file is there the load goes on regardless.
        if (!ok && error == 0 && !MovieFileArrived(movie->fileRef.file)) return kLoadPending;
    }
    // With a non-zero streaming mode no first frames are preloaded here; the load waits for the
    // whole file instead.
    if ((flags & kLoadNoPreload) == 0 && movie->config.streamingMode != 0 && !MovieFileArrived(movie->fileRef.file))
        return kLoadPending;
    if (IsTopScorePlayer(player) && IsSessionMainMovie(movie))
        SetSoundLayerFlag(movie->movie, GetConfigVersion(&movie->config) >= kSoundLayerVersion ? 1 : 0);
    return kLoadDone;
}

} // namespace

// ---- file codes ---------------------------------------------------------------------------

int32_t FileErrorOfKvlError(int32_t e) {
    switch (e) {
    case 0: return kFileOk;
    case 102: return kFileNoMemory;
    case 103: return kFileCannotOpen;
    case 104: return kFileReadError;
    case 109: return kFileNotArrived;
    case 116: return kFileChunkMissing;
    default: return kFileOtherFailure;
    }
}

// For results of saving and closing. Opening has its own table below because the same number can
// mean something else there: 207 is not a movie here but too old in FileCodeOfOpenResult.
int32_t FileCodeOfContainerResult(int32_t r) {
    switch (r) {
    case 0: return kFileOk;
    case 201: return kFileNotAMovie;
    case 202: return kFileOtherFailure;
    case 203:
    case 204:
    case 205:
    case 206: return kFileChunkMissing;
    case 207:
    case 208: return kFileNotAMovie;
    case 209: return kFileNoMemory;
    case -49:
    case -47:
    case -43: return kFileCannotOpen;
    case -39: return kFileReadError;
    default: return kFileOtherFailure;
    }
}

int32_t FileCodeOfOpenResult(int32_t r, bool exists) {
    switch (r) {
    case 0: return kFileOk;
    case 201: return kFileNotAMovie;
    case 207: return kFileTooOld;
    case 211: return kFileTooNew;
    case 502: return kFileNotArrived;
    case -59:
    case -45: return kFileBusy;
    // An unlisted failure is judged by the file: if it exists its content is taken to be no movie,
    // and if it does not it could not be opened.
    default: return exists ? kFileNotAMovie : kFileCannotOpen;
    }
}

// Turns a net status into a file code so that network and local failures go through the same
// ReportFileOpenError. Statuses not listed become the general kFileNetFailure.
int32_t FileCodeOfNetResult(uint32_t r) {
    switch (r) {
    case 0: return kFileOk;
    case kZemReadFailed:
    case kZemEndOfData: return kFileReadError;
    case kZemOutOfMemory: return kFileNetNoMemory;
    case kZemFileNotFound:
    case kZemAlreadyOpen: return kFileCannotOpen;
    case kZemWriteBeyondRoom: return kFileNetUnavailable;
    case kNetInterrupted: return kFileInterrupted;
    default: return kFileNetFailure;
    }
}

// A local file whose header names a container longer than the file: a
// movie cut short, which is damaged rather than no movie at all.
bool CutShortContainer(const FileSpec *spec) {
    if (spec == nullptr || spec->kind != SNV_LOCATION_LOCAL || !KvlFileSpecValid(spec)) return false;
    int64_t size = KvlFileSize(spec);
    int32_t error = 0;
    // The header takes 12 bytes, so a shorter file is not opened at all and counts as no movie.
    KvlStream *s = size >= 12 ? KvlStreamOnFile(spec, kKvlStreamRead, &error) : nullptr;
    if (s == nullptr) return false;
    uint8_t head[12];
    bool read = KvlStreamRead(s, head, sizeof head) == 0;
    KvlStreamClose(s);
    if (!read) return false;
    uint32_t length = 0;
    // The tag gives the byte order of the length that follows at offset 4: RIFX is big-endian,
    // XFIR little-endian.
    if (std::memcmp(head, "RIFX", 4) == 0) ReadBE32(head, 12, 4, &length);
    else if (std::memcmp(head, "XFIR", 4) == 0) ReadLE32(head, 12, 4, &length);
    else return false;
    // The length leaves out the tag and itself, 8 bytes in all: a length of 1000 needs a file of
    // 1008 bytes, so one of 900 is cut short. The sum is made in 64 bits because a length near 4
    // GB would wrap in 32.
    return int64_t{length} + 8 > size;
}

// Answers 1 for kFileOk and 0 for every other code, so the result can be used directly as success.
int32_t ReportFileOpenError(EngineSession *session, int32_t code, const FileSpec *spec) {
    if (code == kFileOk) return 1;
    // An error already recorded is closer to the cause, so it is not overwritten.
    if (HasError(session)) return 0;
    // Codes the switch does not name are reported as a disk read error.
    int32_t error = kErrDiskRead;
    switch (code) {
    case kFileCannotOpen:
    case kFileNetFailure: error = kErrCannotOpenFile; break;
    case kFileNotAMovie: error = CutShortContainer(spec) ? kErrDamaged : kErrNotAMovieFile; break;
    case kFileNoMemory:
    case kFileNetNoMemory: error = kErrOutOfMemory; break;
    case kFileBusy: error = kErrFileOpenByOther; break;
    case kFileTooOld: error = kErrOldVersion; break;
    case kFileTooNew: error = kErrTooNew; break;
    case kFileNotArrived: error = kErrNotArrived; break;
    case kFileInterrupted: error = kErrLoadInterrupted; break;
    default: break;
    }
    FileSpec none{};
    SetSessionErrorWithPath(session, error, spec != nullptr ? spec : &none);
    return 0;
}

// The answer is the reverse of most functions here: 0 lets the file through, 1 refuses it with the
// error already set. Level 0x3FF is refused, 0x400 accepted.
int32_t CheckFileVersion(EngineSession *session, const ConfigRecord *config, const FileSpec *spec) {
    if (GetMovieReleaseLevel(config) >= kReleaseOldestLoadable) return 0;
    FileSpec none{};
    SetSessionErrorWithPath(session, kErrOldVersion, spec != nullptr ? spec : &none);
    return 1;
}

// ---- container references ---------------------------------------------------------------------

int32_t OpenContainerRef(EngineSession *session, ContainerRef *ref, FileSpec *spec, uint32_t base, int32_t flags) {
    // A reference that holds a container may be passed in again only while its last code was not
    // arrived; then the open continues. Any other reference must go through CloseFileRef first.
    if (ref->file != nullptr && ref->fileCode != kFileNotArrived) return kFileCannotOpen;
    // A load never opens its file for writing; a save opens it when it saves.
    const int32_t access = 1;
    ref->session = session;
    int32_t code = OpenContainerWaiting(session, spec, base, access, flags, &ref->file);
    // The file is there and still cannot be opened, so it is reported as in use by someone else.
    if (code == kFileCannotOpen && KvlFileExists(spec)) code = kFileBusy;
    ref->fileCode = code;
    ref->access = access;
    if (code == kFileNotArrived && (flags & kLoadNoWait) == 0) {
        // Without kLoadNoWait the waiting is over and nobody will continue this open, so the
        // half-open container is closed here.
        if (ref->file != nullptr) CloseMovieContainer(ref->file);
        ref->file = nullptr;
    }
    if (code != kFileOk && code != kFileNotArrived && ref->file != nullptr) {
        // A half-open container that will not open now is nobody's.
        if (FindShared(session, ref->file) < 0) CloseMovieContainer(ref->file);
        ref->file = nullptr;
    }
    return code;
}

// Gives up one use of the container. Only the last use closes the file, so kFileOk may also mean
// that others still hold it.
int32_t CloseFileRef(ContainerRef *ref) {
    if (ref == nullptr) return kFileOk;
    int32_t r = 0;
    EngineSession *session = ref->session;
    if (ref->file != nullptr) {
        int32_t i = FindShared(session, ref->file);
        // A container missing from the list, such as a half-open one, has no other holders and is
        // closed directly.
        if (i < 0) {
            r = CloseMovieContainer(ref->file);
        } else if (--SharedAt(session, i)->refs <= 0) {
            // The record is removed only after the close, and an emptied list is disposed, so the
            // session holds either no list or one with records.
            r = CloseMovieContainer(ref->file);
            KvlListRemove(session->sharedContainers, i);
            if (KvlListCount(session->sharedContainers) == 0) {
                KvlListDispose(session->sharedContainers);
                session->sharedContainers = nullptr;
            }
        }
    }
    // The reference is cleared even when closing failed, so the container cannot be closed through
    // it twice.
    ClearFileRef(ref);
    return r == 0 ? kFileOk : FileCodeOfContainerResult(r);
}

// Only wipes the reference. It neither closes the container nor lowers its use count, so a
// reference still in use belongs in CloseFileRef instead.
void ClearFileRef(ContainerRef *ref) {
    if (ref != nullptr) *ref = ContainerRef{};
}

// Saves the container for everyone who shares it; the use count and the reference stay as they
// are.
int32_t SaveContainerRef(ContainerRef *ref) {
    if (ref == nullptr || ref->file == nullptr) return kFileOtherFailure;
    return FileCodeOfContainerResult(SaveMovieContainer(ref->file));
}

int32_t GetChunkSizeByTag(ContainerRef *ref, uint32_t tag, int32_t owner, uint32_t *size) {
    *size = ref != nullptr && ref->file != nullptr ? ChunkSizeByTag(ref->file, tag, owner) : 0;
    // The answer is 0 in every case; a reference without a file shows only as size 0.
    return 0;
}

void ForgetSharedContainer(EngineSession *session, const FileSpec *spec) {
    if (session == nullptr || spec == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(session->sharedContainers); ++i) {
        SharedContainer *rec = SharedAt(session, i);
        // With its spec zeroed the record no longer matches this file, so the next open makes a
        // new container. Present holders are not disturbed, because they find their record by file
        // pointer.
        if (KvlFileSpecEqual(&rec->spec, spec)) std::memset(&rec->spec, 0, sizeof rec->spec);
    }
}

void AdoptSharedContainer(EngineSession *session, ContainerRef *ref, ChunkFile *file, const FileSpec *spec) {
    *ref = ContainerRef{session, file, 1, kFileOk};
    // The reference is overwritten without closing what it held, so the caller must have let that
    // go. From here on it owns one use of the container, registered at base 0.
    if (session == nullptr || file == nullptr || spec == nullptr) return;
    if (session->sharedContainers == nullptr) session->sharedContainers = KvlListNew(sizeof(SharedContainer));
    SharedContainer rec{*spec, 0, file, 1, 1};
    // Failing to register is not an error: CloseFileRef does not find the container in the list
    // and closes it directly. The container is just not shared with later opens.
    if (session->sharedContainers != nullptr && !KvlListAppend(session->sharedContainers, &rec) &&
        KvlListCount(session->sharedContainers) == 0) {
        KvlListDispose(session->sharedContainers);
        session->sharedContainers = nullptr;
    }
}

int32_t SharedContainerCount(EngineSession *session) {
    return session != nullptr ? KvlListCount(session->sharedContainers) : 0;
}

// Closes every container whatever its use count, so no ContainerRef of this session that still
// holds a file may be used or closed afterwards.
void DisposeSharedContainers(EngineSession *session) {
    if (session == nullptr) return;
    for (int32_t i = 0; i < KvlListCount(session->sharedContainers); ++i)
        CloseMovieContainer(SharedAt(session, i)->file);
    KvlListDispose(session->sharedContainers);
    session->sharedContainers = nullptr;
}

// ---- movies --------------------------------------------------------------------------------------

int32_t LoadMovie(ScorePlayer *player, const FileSpec *spec, uint32_t base, int32_t skip, int32_t flags) {
    // Makes one pass of the load. After kLoadPending call it again with the same arguments; the
    // other answers end the load, and the next call starts a new one.
    MovieRecord *movie = PlayerMovieRecord(player);
    if (movie == nullptr) return kLoadFailed;
    movie->loadFlags = flags;
    if (spec == nullptr) return kLoadFailed;
    EngineSession *session = SessionOf(movie);
    int32_t r = LoadStages(player, movie, spec, base, skip, flags);
    // Pending returns before FinishLoad, which would reset the stage and drop the kept libraries.
    if (r == kLoadPending) return r;
    // The stages may run to their end with an error recorded on the way; such a load still counts
    // as failed.
    if (r == kLoadDone && HasError(session)) r = kLoadFailed;
    FinishLoad(movie, r);
    return r;
}

int32_t LoadMovieWaiting(ScorePlayer *player, const FileSpec *spec, uint32_t base, int32_t skip, int32_t flags) {
    if ((flags & kLoadNoWait) != 0) return LoadMovie(player, spec, base, skip, flags);
    MovieRecord *movie = PlayerMovieRecord(player);
    EngineSession *session = SessionOf(movie);
    // Cleared before the loop, so an interruption of an earlier load does not stop this one.
    if (session != nullptr) session->loadInterrupted = 0;
    uint32_t net = 0;
    bool waited = false;
    int32_t r = kLoadFailed;
    for (bool first = true;; first = false) {
        r = LoadMovie(player, spec, base, skip, flags);
        if (r != kLoadPending) break;
        waited = true;
        // The container's stream is what the net service waits on. It is held with a reference of
        // its own, so it stays valid even if the container is closed during a later pass.
        if (movie->waitStream == nullptr && movie->fileRef.file != nullptr) {
            SpecStream *s = ChunkFileStreamOf(movie->fileRef.file);
            if (s != nullptr && s->stream != nullptr) {
                movie->waitStream = s->stream;
                movie->waitStream->methods->addRef(movie->waitStream);
            }
        }
        bool turned = first ? NetWaitIdle(session, 0, &net) != 0
                            : NetWaitForData(session, &net, &movie->spec, movie->waitStream, nullptr, 1) != 0;
        if (!turned) break;
        // An interruption ends the wait with a failure; the status set here selects the message
        // below.
        if ((session != nullptr && session->loadInterrupted) || NetWaitUserInterrupt(session)) {
            net = kNetInterrupted;
            r = kLoadFailed;
            break;
        }
    }
    // A load that never had to wait skips all this and keeps the answer of its single pass.
    if (waited) {
        uint32_t status = 0;
        NetWaitForData(session, &status, &movie->spec, nullptr, nullptr, 0);
        // A status from the loop comes first; the one from the closing call counts only if there
        // was none.
        if (net == 0) net = status;
        // Any net status turns the result into a failure, even after a last pass that succeeded,
        // and so does a load still pending when the turns ran out.
        if (net != 0 || r == kLoadPending) {
            if (!HasError(session)) {
                if (net == kNetInterrupted) SetSessionErrorWithPath(session, kErrLoadInterrupted, &movie->spec);
                else if (net == kZemNoNetService) SetSessionError(session, kErrNetAnnexes);
                else SetSessionError(session, kErrDiskRead);
            }
            r = kLoadFailed;
        }
        // A load given up half way ends here; the next one starts from the beginning.
        if (r == kLoadFailed && movie->loadStage != 0) FinishLoad(movie, r);
    }
    ReleaseHeldStream(movie);
    return r;
}

// Returns the numbers of the external libraries whose uses were kept, or null. The caller owns
// both the list and those uses; ReleaseKeptCasts gives them up.
KvlList *UnloadMovie(MovieRecord *movie, int32_t keepExternal, int32_t defer) {
    if (movie == nullptr) return nullptr;
    EngineSession *session = SessionOf(movie);
    // The event is posted before anything is freed, and only for a movie whose load had finished.
    if (movie->loaded && movie->movie != nullptr) PostMovieEvent(movie->movie, nullptr, 9, 0, 0);
    // The next movie in the record names its own missing Annex types again.
    KvlListDispose(movie->missingAnnexTypes);
    movie->missingAnnexTypes = nullptr;
    SetMovieNavFlag(movie, 0);
    StopMoviePausedSounds(movie);
    KvlList *kept = nullptr;
    // Starts at 1 because item 0 of the table is not a cast.
    for (int32_t i = 1; i < KvlListCount(movie->castTable.entries); ++i) {
        auto *e = static_cast<MovieCastEntry *>(KvlListItemAddress(movie->castTable.entries, i));
        KvlDisposeHandle(e->name);
        e->name = nullptr;
        ClearMovieCastFontTable(e);
        CastLib *lib = e->castLib != 0 ? CastLibAt(session, e->castLib) : nullptr;
        if (lib == nullptr) continue;
        if (keepExternal && !lib->internal) {
            if (kept == nullptr) kept = KvlListNew(sizeof(uint16_t));
            uint16_t number = e->castLib;
            // The use moves from the cast table to the list, so it is not dropped here. If the
            // list cannot take it, the use is dropped like that of an internal cast.
            if (kept != nullptr && KvlListAppend(kept, &number)) continue;
        }
        DropCastLibUse(session, e->castLib, defer);
    }
    KvlListDispose(movie->castTable.entries);
    movie->castTable = MovieCastTable{};
    DisposeMovieMemberLoadQueue(movie);
    ScoreOrderFree(&movie->scoreOrder);
    InvalidateMovieRemapCache(movie, 0);
    // The player lets go of the score; it keeps an empty frame buffer.
    ReleaseMovieScoreOf(movie->player);
    for (KvlHandle &image : movie->tiles.images) {
        KvlDisposeHandle(image);
        image = nullptr;
    }
    movie->tiles.count = 0;
    CloseFileRef(&movie->fileRef);
    movie->fileOpen = 0;
    ReleaseHeldStream(movie);
    LabelsFree(&movie->labels);
    FileInfoFree(&movie->fileInfo);
    FreeMovieFontMapOf(movie);
    ReleaseRequiredAnnexes(movie);
    // The container has to be closed before its file is deleted, and the spec is cleared only
    // afterwards because it names that file.
    if (movie->temporaryFile) KvlFileDelete(&movie->spec);
    movie->temporaryFile = 0;
    std::memset(&movie->spec, 0, sizeof movie->spec);
    movie->loaded = 0;
    movie->modified = 0;
    movie->fromCompressed = 0;
    movie->sharedCast = movie->sharedCastFirst = 0;
    movie->config.optionBits = 0;
    movie->fileInfo.optionA = movie->fileInfo.optionB = 0;
    movie->fileInfo.valueFlagE = 0;
    movie->fileInfo.editShortcutsEnabled = 1;
    return kept;
}

int32_t NewEmptyMovie(MovieRecord *movie) {
    if (movie == nullptr || movie->player == nullptr) return 0;
    EngineSession *session = SessionOf(movie);
    KvlListDispose(UnloadMovie(movie, 1, 0));
    // Saved before the configuration defaults are set and put back at the end, so the new movie
    // keeps the record's release level.
    int32_t level = movie->releaseLevel;
    bool ok = NewFileInfo(&movie->fileInfo) != 0;
    InitMovieConfigDefaults(movie);
    // Each step runs only if those before it succeeded, so one failure leads straight to the
    // clean-up below.
    ok = ok && AddMovieCastOf(movie, nullptr) != 0;
    ok = ok && AttachEmptyMovieScore(movie->player, movie);
    if (ok) {
        ResetMovieTiles(movie);
        movie->config.fileVersion = kConfigCurrentVersion;
        movie->config.writerVersion = kConfigCurrentVersion;
        movie->loaded = 1;
        movie->releaseLevel = level;
        if (movie->movie != nullptr) SetSoundLayerFlag(movie->movie, 1);
    } else {
        // Unloads what was built so far. Nothing external is kept this time, so the movie ends up
        // empty and not loaded.
        KvlListDispose(UnloadMovie(movie, 0, 0));
        if (!HasError(session)) FailWith(session, kErrOutOfMemory);
    }
    // Event 8 is posted after a failure as well.
    if (movie->movie != nullptr) PostMovieEvent(movie->movie, nullptr, 8, 0, 0);
    return ok ? 1 : 0;
}

// Reads a few facts about a movie file without loading it. It borrows the player's movie
// reference, so it fails if that movie still holds an open file.
int32_t PeekMovieFile(ScorePlayer *player, const FileSpec *spec, uint8_t *description) {
    // The block is zeroed first and filled only after all reads have succeeded, so a failure
    // leaves nothing but zeros.
    std::memset(description, 0, kMovieDescriptionSize);
    MovieRecord *movie = PlayerMovieRecord(player);
    if (movie == nullptr || spec == nullptr) return 0;
    EngineSession *session = SessionOf(movie);
    FileSpec real = *spec;
    int32_t code = OpenContainerRef(session, &movie->fileRef, &real, 0, kLoadReadOnly);
    if (code != kFileOk) {
        if (code == kFileNotArrived) CloseFileRef(&movie->fileRef);
        ReportFileOpenError(session, code, &real);
        return 0;
    }
    // Configuration and file information are read into locals, and the context is pointed at the
    // local configuration, so the movie's own are not replaced.
    ConfigRecord config{};
    FileInfo info{};
    int32_t compressed = 0;
    int32_t ok = ReadConfigChunk(session, &config, &movie->fileRef, &real, &compressed) && !HasError(session);
    uint32_t frames = 0;
    if (ok) {
        int32_t index = FindChunkByTag(movie->fileRef.file, kTagQVSC, kDefaultCastOwner);
        // A file without a score chunk is described with 0 frames, not treated as an error.
        if (index >= 0) frames = ScoreChunkFrameCount(session, movie->fileRef.file, index);
        ok = !HasError(session);
    }
    if (ok) {
        MovieChunkContext ctx = MovieChunkContextOf(movie, session);
        ctx.config = &config;
        MovieChunkTargets targets{nullptr, nullptr, &info, nullptr, nullptr, nullptr};
        ReadMovieChunkByTag(&ctx, &targets, &movie->fileRef, kTagQVFI);
        ok = !HasError(session);
    }
    if (ok) {
        const uint32_t level = static_cast<uint32_t>(GetMovieReleaseLevel(&config));
        std::memcpy(description + kDescReleaseLevel, &level, 4);
        std::memcpy(description + kDescFrames, &frames, 4);
        const int16_t rect[4] = {config.stageLeft, config.stageTop, config.stageRight, config.stageBottom};
        std::memcpy(description + kDescPeekRect, rect, sizeof rect);
        std::memset(description + kDescZeroWords, 0, 4);
        // The bit forbids zooming, so its sense is turned round: allowBits 0x08 stores 0 and 0x00
        // stores 1.
        const uint32_t zoom = (config.allowBits & kAllowZoomingBit) == 0 ? 1 : 0;
        std::memcpy(description + kDescZoomFlag, &zoom, 4);
        for (int32_t item : {7, 8}) {
            uint8_t *out = description + (item == 7 ? kDescInfo7 : kDescInfo8);
            // Without an item list both texts keep the zeros set at the start and read as empty.
            if (info.list != nullptr) IndexedListGetItem(info.list, static_cast<int16_t>(item), out, kDescInfoMax);
        }
    }
    FileInfoFree(&info);
    CloseFileRef(&movie->fileRef);
    return ok ? 1 : 0;
}

int32_t PreloadMovieMembers(ScorePlayer *player, int32_t mode) {
    MovieRecord *movie = PlayerMovieRecord(player);
    if (movie == nullptr) return 0;
    if (movie->scoreOrder.items != nullptr) return PreloadMovieScoreOrder(movie, mode);
    // Without a score order: every member, from the first of cast 1 to the
    // last of the last cast.
    const int32_t count = movie->castTable.count;
    // A movie without casts has nothing to read, which counts as success.
    if (count < 1) return 1;
    int32_t last = LastMemberOfMovieCastAt(movie, count);
    if (last < 1) last = kMemberNumberMax;
    // A member is packed with its number in the upper 16 bits and its cast in the lower 16: member
    // 1 of cast 1 is 0x00010001, member 300 of cast 2 is 0x012C0002.
    const uint32_t from = 1u << 16 | 1u;
    const uint32_t to = static_cast<uint32_t>(last) << 16 | static_cast<uint16_t>(count);
    PreloadMovieMemberRange(movie, from, to, 0);
    return 1;
}

ScoreFrameBuffer *MovieScoreFrames(MovieRecord *movie) { return MovieScoreFramesOf(movie); }

// ---- cast files ----------------------------------------------------------------------------------

int32_t LoadCastLibFile(CastLib *cast, MovieRecord *movie, int32_t flags) {
    if (cast == nullptr) return kLoadFailed;
    EngineSession *session = cast->session;
    // Older errors are cleared so that the error tests below speak of this library alone.
    ClearSessionError(session);
    if (cast->loaded) return cast->internal ? kLoadDone : kLoadFailed;
    if (cast->internal) return kLoadDone;
    // The stage is used only when the caller does not wait: 1 while the file is opening, 2 once
    // its chunks are read and only Annex media are outstanding.
    if ((flags & kLoadNoWait) != 0 && cast->loadStage == 0) cast->loadStage = 1;
    const FileSpec *stored =
        cast->fileSpec != nullptr ? static_cast<const FileSpec *>(KvlHandleData(cast->fileSpec)) : nullptr;
    FileSpec spec{};
    // Works on a copy, so that opening does not alter the spec stored with the library.
    if (stored != nullptr) spec = *stored;
    int32_t ok = 1;
    if (cast->loadStage < 2) {
        if (stored == nullptr || !KvlFileSpecValid(stored)) {
            ReportFileOpenError(session, kFileCannotOpen, &spec);
            ok = 0;
        } else {
            int32_t code =
                OpenContainerRef(session, &cast->container, &spec, static_cast<uint32_t>(cast->hostFileWord), flags);
            // The half-open container stays in the cast's reference, and the next call continues
            // with it.
            if (code == kFileNotArrived && (flags & kLoadNoWait) != 0) return kLoadPending;
            if (code != kFileOk) {
                ReportFileOpenError(session, code, &spec);
                ok = 0;
            }
        }
        int32_t compressed = 0;
        ok = ok && ReadConfigChunk(session, &cast->config, &cast->container, &spec, &compressed) && !HasError(session);
        // Either sign is enough: what the configuration read reports or the form of the container
        // itself.
        if (ok) cast->fromCompressed = compressed != 0 || IsCompressedContainer(cast->container.file);
        ok = ok && !CheckFileVersion(session, &cast->config, &spec);
        if (ok) {
            // Level and path style come from the cast's own configuration, while the character map
            // is the movie's. There is no score order, since that belongs to the movie's file.
            CastLoadContext load{MovieCharMap(movie), GetMovieReleaseLevel(&cast->config), cast->config.pathStyle,
                                 nullptr};
            MovieChunkContext ctx = MovieChunkContextOf(movie, session);
            ctx.movieSpec = &spec;
            ok = ReadCastChunks(session, cast, &cast->container, &load, &ctx);
            cast->loaded = 0;
        }
        if (ok && (flags & kLoadNoWait) != 0) cast->loadStage = 2;
    }
    // The chunks are not read again after this: stage 2 skips the block above on the next call.
    if (ok && (flags & kLoadNoWait) != 0 && !CastAnnexMembersReady(cast)) return kLoadPending;
    if (ok) {
        ScorePlayer *player = movie != nullptr ? movie->player : nullptr;
        // Without a player the steps that need one are left out and only the link chunk is read.
        ok = player != nullptr
                 ? FinishCastLoad(player, movie, cast, &cast->container, flags)
                 : ReadCastLinkChunk(session, cast, &cast->container, GetMovieReleaseLevel(&cast->config));
        if (ok && movie != nullptr && NameIsSharedCast(&spec)) {
            // The movie remembers its shared cast only once the load steps have succeeded.
            movie->sharedCast = cast->number;
            movie->sharedCastFirst = CastLibFirstMember(cast);
        }
    }
    ok = ok && !HasError(session);
    cast->loadStage = 0;
    if (ok) {
        cast->loaded = 1;
        return kLoadDone;
    }
    // The errors are put aside while the library is reset and restored afterwards, so the caller
    // still sees why the load failed. The library itself is left not loaded, with a new member
    // list, and a later call starts over from stage 0.
    SessionErrorBlock saved{};
    SaveSessionErrors(session, &saved);
    ResetCastLibRecord(session, movie, cast);
    NewCastLibMemberList(cast);
    cast->loaded = 0;
    RestoreSessionErrors(session, &saved);
    return kLoadFailed;
}
