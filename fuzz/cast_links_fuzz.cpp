// Feeds arbitrary bytes to the reader of stored cast links, as the link body
// of the third cast of a movie with two internal casts. The session is a safe
// player whose file check refuses every path, so no stored path is opened.
// Whatever the reader accepts is written again and must read back to the
// same links; whatever it refuses must leave -120 or -122. Nothing may
// crash, read out of bounds or leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "core/base/session_errors.h"
#include "core/movie.h"

#include "platform/memory.h"
#include "platform/stream.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "cast_links_fuzz: check failed at line %d\n", line);
    std::abort();
}

int32_t RefuseAll(const FileSpec *, const FileSpec *) { return 0; }

struct World {
    PlaybackSession ps{};
    PlayerHooks hooks{};
    EngineSession es{};
    EngineMovie movie{};
    MovieRecord record{};
    int32_t own = 0;
    World() {
        ps.word[PS_SAFE_PLAYER] = 1;
        hooks.securityCheck = RefuseAll;
        es.session = &ps;
        es.hooks = &hooks;
        es.castLibs = KvlListNew(sizeof(void *));
        es.movies = KvlListNew(sizeof(void *));
        Check(es.castLibs != nullptr && KvlListAppendPtr(es.castLibs, nullptr));
        movie.session = &es;
        movie.record = &record;
        record.movie = &movie;
        Check(AddMovieCast(&record, "one") == 1 && AddMovieCast(&record, "two") == 2);
        CastLib *third = NewCastLibDesc(&es, 1, nullptr, &record);
        Check(third != nullptr);
        own = third->number;
    }
};

World &TheWorld() {
    static World *w = new World();
    return *w;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    World &w = TheWorld();
    ClearSessionError(&w.es);
    size_t blocks = KvlBlocksInUse();
    KvlStream *s = KvlStreamOnBuffer(size ? data : nullptr, size);
    Check(s != nullptr);
    KvlHandle links = BuildCastLinks(&w.es, s, static_cast<uint32_t>(size), w.own, &w.record, 0);
    KvlStreamClose(s);
    if (links == nullptr) {
        int32_t e = GetSessionError(&w.es);
        Check(e == kErrDamaged || e == kErrOutOfMemory);
    } else {
        Check(CastLinkOwnNumber(links) == w.own);
        for (int32_t i = 0; i < CastLinkCount(links); ++i) {
            int32_t n = CastLinkEntry(links, i);
            Check(n == 0 || n == 1 || n == 2); // only the movie's internal casts can resolve
        }
        KvlHandle out = KvlNewHandle(0);
        KvlStream *ws = KvlStreamOnHandle(out, kKvlStreamReadWrite);
        uint32_t n = WriteCastLinks(&w.es, ws, links, &w.record, 0);
        KvlStreamClose(ws);
        Check(n != 0 && n == KvlGetHandleSize(out));
        KvlStream *rs = KvlStreamOnBuffer(KvlHandleData(out), n);
        KvlHandle again = BuildCastLinks(&w.es, rs, n, w.own, &w.record, 0);
        KvlStreamClose(rs);
        Check(again != nullptr && CastLinksEqual(links, again));
        DisposeCastLinkList(&again);
        KvlDisposeHandle(out);
        DisposeCastLinkList(&links);
    }
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
