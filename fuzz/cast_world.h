// A session and movie built in memory with one internal cast whose first
// slots exist from the start, so that later runs allocate only what they free.
#pragma once

#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/members.h"
#include "core/movie.h"

#include "fuzz_check.h"
#include "platform/memory.h"

struct FuzzCastWorld {
    PlaybackSession ps{};
    EngineSession es{};
    EngineMovie movie{};
    MovieRecord record{};
    int32_t cast = 0;
    explicit FuzzCastWorld(int32_t slots) {
        es.session = &ps;
        es.castLibs = KvlListNew(sizeof(void *));
        es.movies = KvlListNew(sizeof(void *));
        Check(es.castLibs != nullptr && KvlListAppendPtr(es.castLibs, nullptr));
        movie.session = &es;
        movie.record = &record;
        record.movie = &movie;
        record.releaseLevel = 0x850;
        Check(AddMovieCast(&record, "one") == 1);
        cast = GetMovieCastEntry(&record.castTable, 1)->castLib;
        for (int32_t n = 1; n <= slots; ++n) Check(InsertMemberSlot(GetCastLib(&es, cast), n) != nullptr);
    }
};
