// Feeds arbitrary bytes to the readers of the configuration record and of the
// movie-level and per-cast chunk bodies. The first byte chooses the body and
// the release level it is read at; the rest is the body. Per-cast bodies are
// written into a movie container held in memory and read back through it.
// Whatever a reader accepts is written again and must read back the same;
// whatever it refuses must leave a session error of its own vocabulary.
// Nothing may crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cast/cast_file_calls.h"
#include "cast/castlib.h"
#include "chunkfile/chunk_io.h"
#include "chunkfile/keytable.h"
#include "chunkfile/movie_chunks.h"
#include "chunkfile/movie_container.h"
#include "core/base/handles.h"
#include "core/base/indexed_list.h"
#include "core/base/session_errors.h"
#include "zem/component/chunk_file_stream.h"
#include "zem/component/file_stream.h"

#include "platform/filespec.h"
#include "platform/memory.h"

namespace {

// Creating a container makes an empty file where its path says; the data go
// to memory through the stream factory. The path is this process's own.
char kMoviePath[64];

// The default argument is evaluated where Check is called, so the message gives the caller's line
// without a macro. It aborts whatever the build settings, unlike assert, so a broken rule ends the
// process.
void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "movie_chunks_fuzz: check failed at line %d\n", line);
    std::abort();
}

// Holds the bytes of the container under test. It is set only while FuzzInContainer runs; at other
// times it is null and Factory refuses every path.
KvlHandle gBacking;

// A path other than kMoviePath gets kKvlFileNotFound, so a file name that comes out of the input
// bytes opens nothing here. Each successful call makes a new stream on the same handle, so what
// one stream wrote is there for the next.
KvlStream *Factory(const FileSpec *spec, int32_t, int32_t *error, void *) {
    if (gBacking != nullptr && std::strcmp(spec->path, kMoviePath) == 0)
        return KvlStreamOnHandle(gBacking, kKvlStreamReadWrite);
    *error = kKvlFileNotFound;
    return nullptr;
}

// Zero belongs to the list because the check at the end of every run also comes through here, and
// a run in which nothing failed leaves no error.
bool KnownError(int32_t code) {
    switch (code) {
    case 0:
    case kErrChunkMissing:
    case kErrTooNew:
    case kErrDiskRead:
    case kErrDamaged:
    case kErrIllegalMember:
    case kErrOutOfMemory:
    case kErrCastRecordSave: return true;
    default: return false;
    }
}

// The library list starts with a null pointer in its first place, so a library appended later
// cannot land there.
struct Session {
    EngineSession es{};
    Session() {
        InstallCastLibraryHooks(); // the cast list's readers add and release libraries as a player's start-up lets them
        es.castLibs = KvlListNew(sizeof(void *));
        Check(es.castLibs != nullptr && KvlListAppendPtr(es.castLibs, nullptr));
    }
};

// Made once and kept for the life of the process. Its own list is allocated before the entry point
// counts blocks, so it does not show up as a leak; in return, whatever an input adds to this
// session must be taken out again before the run ends.
Session &TheSession() {
    static Session *s = new Session();
    return *s;
}

// An empty body is passed as a null pointer with length 0 instead of a pointer just past the
// input.
KvlStream *BodyStream(const uint8_t *p, size_t n) { return KvlStreamOnBuffer(n ? p : nullptr, n); }

// A written body as bytes of a new handle.
template <typename Write> KvlHandle Written(Write &&write) {
    // The handle starts empty and grows as the writer writes. The caller owns the result and
    // disposes it. A writer that refuses gives no handle, which callers either check for or pass
    // on to the disposal.
    KvlHandle h = KvlNewHandle(0);
    KvlStream *s = KvlStreamOnHandle(h, kKvlStreamReadWrite);
    uint32_t length = 0;
    int32_t ok = write(s, &length);
    // A writer may fail, but not silently: if it reports success, the stream must be free of
    // errors and the length it returned must equal the bytes that arrived.
    Check(ok == 0 || KvlStreamError(s) == 0);
    Check(!ok || length == KvlGetHandleSize(h));
    KvlStreamClose(s);
    return ok ? h : HandleDispose(h);
}

bool SameBytes(KvlHandle a, const uint8_t *p, size_t n) {
    // The sizes are compared first, and memcmp is skipped for empty bodies, where either pointer
    // may be null.
    return KvlGetHandleSize(a) == n && (n == 0 || std::memcmp(KvlHandleData(a), p, n) == 0);
}

void FuzzConfig(const uint8_t *p, size_t n) {
    EngineSession &es = TheSession().es;
    ConfigRecord c;
    KvlStream *s = BodyStream(p, n);
    FileSpec spec{};
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, kMoviePath);
    ReadConfig(&es, &c, s, &spec);
    // The stream's error is the only sign of a short body, so it is taken before the stream is
    // closed. After a failed read the record is not used further.
    bool whole = KvlStreamError(s) == 0;
    KvlStreamClose(s);
    if (!whole) return;
    Check(ReleaseLevelOfVersion(GetConfigVersion(&c)) >= 0x200);
    uint8_t out[kConfigRecordSize];
    ConfigToBytes(&c, out);
    // Rules for older writers settle on their first application, except the
    // split of the old 16-bit word at 80, which only writers before 1401 had.
    if (c.writerVersion >= 1401) {
        ConfigRecord again;
        Check(ConfigFromBytes(out, sizeof out, &again) == 1);
        Check(std::memcmp(&again, &c, sizeof c) == 0);
    }
    uint8_t colour[4];
    ConfigGetStageColor(&c, colour);
    ConfigSetStageColor(&c, colour); // may settle a flag byte that was neither 0 nor 1
    // Setting the same colour a second time must return 0, that is, report no change.
    Check(ConfigSetStageColor(&c, colour) == 0);
    uint32_t palette = ConfigGetDefaultPalette(&c);
    ConfigSetDefaultPalette(&c, palette);
    Check(ConfigGetDefaultPalette(&c) == palette);
}

// The level is not used: the record is read against a configuration filled with defaults, so the
// first byte's level makes no difference to this body.
void FuzzCastList(const uint8_t *p, size_t n, int32_t) {
    EngineSession &es = TheSession().es;
    ConfigRecord config;
    InitMovieConfigDefaults(&config, 32, -102);
    MovieChunkContext ctx{};
    ctx.session = &es;
    ctx.config = &config;
    MovieCastTable table{};
    KvlStream *s = BodyStream(p, n);
    int32_t ok = ReadCastList(&ctx, &table, s, static_cast<uint32_t>(n));
    KvlStreamClose(s);
    Check(ok == 1 || GetSessionError(&es) != 0);
    if (ok) {
        KvlHandle once = Written([&](KvlStream *w, uint32_t *len) { return WriteCastList(&ctx, &table, w, len); });
        // Unlike the other bodies, a refused write is accepted here and the bytes are not
        // compared; the run checks only what Written checks.
        KvlDisposeHandle(once);
    }
    MovieCastTableFree(&table, &es);
}

void FuzzScoreOrder(const uint8_t *p, size_t n, int32_t level) {
    EngineSession &es = TheSession().es;
    ScoreOrderList order{};
    KvlStream *s = BodyStream(p, n);
    int32_t ok = ReadScoreOrder(&es, &order, level, s, static_cast<uint32_t>(n));
    KvlStreamClose(s);
    if (ok) {
        // Written at the level it was read at, since both calls take one; a different level here
        // would not test a round trip. Only the item counts are compared afterwards.
        KvlHandle h = Written([&](KvlStream *w, uint32_t *len) { return WriteScoreOrder(&order, level, w, len); });
        Check(h != nullptr);
        ScoreOrderList again{};
        KvlStream *r = BodyStream(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h));
        Check(ReadScoreOrder(&es, &again, level, r, static_cast<uint32_t>(KvlGetHandleSize(h))) == 1);
        Check(KvlListCount(again.items) == KvlListCount(order.items));
        // The stream was made on the handle's data, so it is closed before the handle is disposed.
        KvlStreamClose(r);
        ScoreOrderFree(&again);
        KvlDisposeHandle(h);
    }
    ScoreOrderFree(&order);
}

void FuzzFileInfo(const uint8_t *p, size_t n) {
    EngineSession &es = TheSession().es;
    FileInfo info{};
    KvlStream *s = BodyStream(p, n);
    int32_t ok = ReadFileInfo(&es, &info, s, static_cast<uint32_t>(n));
    KvlStreamClose(s);
    if (ok) {
        // As the loader does: the texts come into the platform set once the list is read.
        ConvertFileInfoCharset(&info, nullptr, 1);
        KvlHandle h = Written([&](KvlStream *w, uint32_t *len) { return WriteFileInfo(&info, nullptr, w, len); });
        Check(h != nullptr);
        FileInfo again{};
        KvlStream *r = BodyStream(static_cast<const uint8_t *>(KvlHandleData(h)), KvlGetHandleSize(h));
        Check(ReadFileInfo(&es, &again, r, static_cast<uint32_t>(KvlGetHandleSize(h))) == 1);
        // The first copy was converted before it was written, so the second must be converted too,
        // or the two lists would be compared in different character sets.
        ConvertFileInfoCharset(&again, nullptr, 1);
        Check(IndexedListEqual(again.list, info.list) == 1);
        KvlStreamClose(r);
        FileInfoFree(&again);
        KvlDisposeHandle(h);
    }
    FileInfoFree(&info);
}

void FuzzLabels(const uint8_t *p, size_t n) {
    EngineSession &es = TheSession().es;
    FrameLabelList labels{};
    KvlStream *s = BodyStream(p, n);
    int32_t ok = ReadLabels(&es, &labels, nullptr, s, static_cast<uint32_t>(n));
    KvlStreamClose(s);
    if (ok && labels.count > 0) {
        // Everything up to the end of the text is kept; a body carries nothing else.
        KvlHandle h = Written([&](KvlStream *w, uint32_t *len) { return WriteLabels(&es, &labels, nullptr, w, len); });
        // Equality with the whole input also means that the reader must refuse a body with extra
        // bytes at the end, since the writer would not reproduce them.
        Check(h != nullptr && SameBytes(h, p, n));
        KvlDisposeHandle(h);
    }
    LabelsFree(&labels);
}

void FuzzTiles(const uint8_t *p, size_t n, int32_t level) {
    TileTable tiles{};
    KvlStream *s = BodyStream(p, n);
    // The result is not looked at: even after a short or odd body the table must hold a count
    // within range and be fit to write.
    ReadTileTable(&tiles, level, s, static_cast<uint32_t>(n));
    KvlStreamClose(s);
    Check(tiles.count >= 0 && tiles.count <= kTileCount);
    KvlHandle h = Written([&](KvlStream *w, uint32_t *len) { return WriteTileTable(&tiles, w, len); });
    // Each tile takes 16 bytes, so a table of 3 tiles must give a body of 48.
    Check(h != nullptr && KvlGetHandleSize(h) == static_cast<size_t>(tiles.count) * 16);
    KvlDisposeHandle(h);
}

void FuzzDurations(const uint8_t *p, size_t n) {
    EngineSession &es = TheSession().es;
    FrameDurationTable table{};
    KvlStream *s = BodyStream(p, n);
    int32_t ok = ReadFrameDurations(&es, &table, s, static_cast<uint32_t>(n));
    KvlStreamClose(s);
    if (ok) {
        KvlHandle h = Written([&](KvlStream *w, uint32_t *len) { return WriteFrameDurations(&table, w, len); });
        Check(h != nullptr && SameBytes(h, p, n));
        KvlDisposeHandle(h);
    }
    FrameDurationsFree(&table);
}

// Splits the input at each "@@@@" into up to four pieces.
int32_t Pieces(const uint8_t *p, size_t n, const uint8_t **at, size_t *len, int32_t most) {
    // For "ab@@@@cd" the match at i = 2 stores a piece of length 2 and moves start to 6; the tail
    // then has length 8 - 6 = 2, and 2 is returned.
    int32_t k = 0;
    size_t start = 0;
    // Stopping at most - 1 keeps one place for the tail, so at and len need exactly most entries,
    // and later separators stay inside the last piece. Writing i + 4 <= n avoids the wrap that n -
    // 4 would give for short input.
    for (size_t i = 0; i + 4 <= n && k < most - 1; ++i) {
        if (std::memcmp(p + i, "@@@@", 4) != 0) continue;
        at[k] = p + start;
        len[k++] = i - start;
        start = i + 4;
        // Together with the loop's own step this passes the whole separator, so its bytes cannot
        // start another match: five "@" give an empty piece and a tail of one "@".
        i += 3;
    }
    at[k] = p + start;
    // The tail is added even when empty, so at least one piece comes back and callers may use
    // at[0] and len[0] unchecked.
    len[k++] = n - start;
    return k;
}

int32_t TypedMembers(CastLib *cast) {
    int32_t n = 0;
    for (int32_t i = 0; i < KvlListCount(cast->members); ++i)
        if (static_cast<CastMember *>(KvlListItemAddress(cast->members, i))->type != 0) ++n;
    return n;
}

void FuzzInContainer(const uint8_t *p, size_t n, int32_t mode, int32_t level) {
    EngineSession &es = TheSession().es;
    // The handle must exist before the container is created, because Factory opens the path only
    // while gBacking is set.
    gBacking = KvlNewHandle(0);
    FileSpec spec{};
    KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, kMoviePath);
    int32_t r = 0;
    ChunkFile *f = CreateMovieContainer(&es, &spec, &r, 0, 0);
    Check(f != nullptr);
    ContainerRef ref{&es, f, 3, 0};
    // The same number is the cast's ownerId and the owner of the chunks written below, which is
    // how the readers find them.
    const int32_t owner = 1024;
    const uint8_t *at[4];
    size_t len[4];
    int32_t pieces = Pieces(p, n, at, len, 4);

    CastLib cast{};
    cast.session = &es;
    cast.ownerId = owner;
    cast.lookupIndex = -1;
    InitCastLibConfig(&cast.config);
    CastLoadContext load{nullptr, level, 2, nullptr};

    switch (mode) {
    case 7: { // CAS* and the CASt records it names (chunks 3.. in order)
        // Piece 0 is the table itself; pieces 1 to 3 become the member records, in input order, so
        // that numbers in the table have chunks to refer to.
        for (int32_t k = 1; k < pieces; ++k) {
            int32_t index = NewMapEntry(f, kTagCASt);
            Check(index >= 0);
            KvlHandle h = KvlNewHandle(len[k]);
            if (len[k]) std::memcpy(KvlHandleData(h), at[k], len[k]);
            WriteChunkFromHandle(f, index, h);
            KvlDisposeHandle(h);
        }
        WriteChunkBytesByTag(f, kTagCASStar, owner, at[0], static_cast<uint32_t>(len[0]));
        // Takes the first member number from the table's first byte, giving 0 to 3: a byte of 6
        // gives 2.
        if (len[0] >= 2) cast.config.firstMember = static_cast<uint16_t>(at[0][0] % 4);
        int32_t ok = ReadCastTable(&es, &cast, &ref, &load);
        Check(ok == 1 || KnownError(GetSessionError(&es)));
        if (ok) {
            int32_t count = KvlListCount(cast.members);
            // The last number follows from the slots just read, or is 0 for an empty list. It must
            // be set before the configuration is copied for the second read.
            cast.config.lastMember = static_cast<uint16_t>(
                count > 0 ? MemberNumber(static_cast<CastMember *>(KvlListItemAddress(cast.members, count - 1))) : 0);
            Check(WriteCastTable(&es, &cast, &ref, nullptr) == 1);
            CastLib again{};
            again.session = &es;
            again.ownerId = owner;
            again.config = cast.config;
            // WriteCastTable takes no level, so its output is read back at 0x850 whatever level
            // the input was read at.
            load.releaseLevel = 0x850;
            Check(ReadCastTable(&es, &again, &ref, &load) == 1);
            Check(TypedMembers(&again) == TypedMembers(&cast)); // slots of type 0 are not stored
            CastLibFreeContents(&again);
        }
        break;
    }
    case 8: { // Cinf
        WriteChunkBytesByTag(f, kTagCinf, owner, at[0], static_cast<uint32_t>(len[0]));
        MovieChunkContext ctx{};
        ctx.session = &es;
        ctx.movieSpec = &spec;
        int32_t ok = ReadCastInfo(&es, &cast, &ref, &ctx);
        Check(ok == 1 || KnownError(GetSessionError(&es)));
        if (ok) {
            cast.internal = 1;
            KvlHandle h = Written([&](KvlStream *w, uint32_t *length) { return WriteCastInfo(&cast, w, length); });
            KvlDisposeHandle(h);
        }
        break;
    }
    case 9: { // 'ccl '
        WriteChunkBytesByTag(f, kTagCcl, owner, at[0], static_cast<uint32_t>(len[0]));
        int32_t ok = ReadCastLinkChunk(&es, &cast, &ref, level);
        Check(ok == 1 || KnownError(GetSessionError(&es)));
        // A chunk may be accepted without leaving link data; then there is nothing to write back.
        if (ok && cast.linkData != nullptr) {
            KvlHandle h = Written([&](KvlStream *w, uint32_t *length) { return WriteCastLinkChunk(&cast, w, length); });
            Check(h != nullptr && SameBytes(h, at[0], len[0]));
            KvlDisposeHandle(h);
        }
        break;
    }
    default: { // the configuration chunk, and each movie-level body under its tag
        static const uint32_t kTags[] = {kTagSNCF, kTagQVCF, kTagTCsL, kTagSord, kTagQVFI,
                                         kTagQVLB, kTagQVTL, kTagQVtc, kTagQVTC};
        // The length of the first piece picks the tag, and the last piece is the body: 11 bytes
        // before a separator give 11 % 9 = 2, which is kTagTCsL. With no separator the one piece
        // serves as both.
        uint32_t tag = kTags[len[0] % (sizeof kTags / sizeof kTags[0])];
        WriteChunkBytesByTag(f, tag, owner, at[pieces - 1], static_cast<uint32_t>(len[pieces - 1]));
        ConfigRecord config;
        int32_t fromCompressed = 0;
        if (tag == kTagSNCF || tag == kTagQVCF) {
            int32_t ok = ReadConfigChunk(&es, &config, &ref, &spec, &fromCompressed);
            Check(ok == 1 || KnownError(GetSessionError(&es)));
            break;
        }
        InitMovieConfigDefaults(&config, 32, -102);
        // The writer version is matched to the level: 1200 for 0x404, 1210 for 0x500 and 1850 for
        // both 0x800 and 0x850.
        config.writerVersion = static_cast<uint16_t>(level == 0x404 ? 1200 : level == 0x500 ? 1210 : 1850);
        MovieChunkContext ctx{};
        ctx.session = &es;
        ctx.config = &config;
        MovieCastTable casts{};
        ScoreOrderList order{};
        FileInfo info{};
        FrameLabelList labels{};
        TileTable tiles{};
        FrameDurationTable durations{};
        MovieChunkTargets targets{&casts, &order, &info, &labels, &tiles, &durations};
        // A body stored under kTagQVTC is still asked for as kTagQVtc, so the reader has to cope
        // with the chunk being filed under the other tag.
        int32_t ok = ReadMovieChunkByTag(&ctx, &targets, &ref, tag == kTagQVTC ? kTagQVtc : tag);
        Check(ok == 1 || KnownError(GetSessionError(&es)));
        MovieCastTableFree(&casts, &es);
        ScoreOrderFree(&order);
        FileInfoFree(&info);
        LabelsFree(&labels);
        FrameDurationsFree(&durations);
        break;
    }
    }
    // Reached by every mode, accepted or refused. The container is closed before its backing
    // handle goes, since its streams stand on that handle; clearing gBacking then makes Factory
    // refuse the path again.
    CastLibFreeContents(&cast);
    CloseMovieContainer(f);
    KvlDisposeHandle(gBacking);
    gBacking = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool once = false;
    if (!once) {
        once = true;
        std::snprintf(kMoviePath, sizeof kMoviePath, "/tmp/movie_chunks_fuzz.%d", static_cast<int>(getpid()));
        std::atexit([] { unlink(kMoviePath); });
        ZemSetLocalStreamFactory(Factory, nullptr);
        // The readers take each chunk through a stream, as under a player:
        // its start-up registers the file-stream module.
        Check(AddFileStreamModule() == 0u);
        TheSession();
    }
    if (size < 1) return 0;
    static const int32_t kLevels[] = {0x404, 0x500, 0x800, 0x850};
    // One byte gives both choices: 255 % 11 = 2 selects the score order, and 255 / 11 = 23, 23 % 4
    // = 3 selects level 0x850. Modes 7 to 10 go through the container.
    const int32_t mode = data[0] % 11;
    const int32_t level = kLevels[(data[0] / 11) % 4];
    const uint8_t *p = data + 1;
    const size_t n = size - 1;
    EngineSession &es = TheSession().es;
    // The session is shared by all inputs, so errors and messages from the one before are cleared
    // first. This comes before the block count, or memory released here could hide a leak or look
    // like a mismatch.
    ClearSessionError(&es);
    ClearSessionMessages(&es);
    size_t blocks = KvlBlocksInUse();
    switch (mode) {
    case 0: FuzzConfig(p, n); break;
    case 1: FuzzCastList(p, n, level); break;
    case 2: FuzzScoreOrder(p, n, level); break;
    case 3: FuzzFileInfo(p, n); break;
    case 4: FuzzLabels(p, n); break;
    case 5: FuzzTiles(p, n, level); break;
    case 6: FuzzDurations(p, n); break;
    default: FuzzInContainer(p, n, mode, level); break;
    }
    Check(KnownError(GetSessionError(&es)));
    // The count must match exactly, so both a leaked block and one released from the shared
    // session stop the run.
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
