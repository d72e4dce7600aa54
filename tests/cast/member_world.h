// A session and movie built in memory with one internal cast, and a host
// whose member callbacks and movie-event word record what reaches them.
#pragma once

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_loading.h"
#include "cast/members.h"
#include "core/base/session_errors.h"
#include "core/cast_movie_services.h"
#include "core/movie.h"
#include "core/player.h"
#include "core/session_services.h"
#include "score/member_change_sprites.h"
#include "score/score_player.h"

#include "platform/memory.h"
#include "platform/stream.h"

// A type whose handler keeps its type record and media opaque, byte for
// byte: what the tests of the store itself use for a member.
constexpr int32_t kOpaqueTestType = kMemberTypeAnnex;

struct MemberHost {
    std::vector<int32_t> disposed; // member numbers handed back
    std::vector<int32_t> copied;
    int32_t setterAnswer = -1; // -1: no setter offered
    static MemberHost *current;
};

inline MemberHost *MemberHost::current = nullptr;

inline void MovieEventSink(EngineMovie *, void *, int32_t, const intptr_t *) {}
inline intptr_t DisposedSink(void *, uint32_t ref, intptr_t word) {
    MemberHost::current->disposed.push_back(MemberRefMember(ref));
    return word == 0 ? 0 : 0;
}
inline intptr_t CopiedSink(uint32_t ref, intptr_t word) {
    MemberHost::current->copied.push_back(MemberRefMember(ref));
    return word + 1;
}
inline int32_t SetterSink(void *, uint32_t, int32_t, SnvMemberValue *) { return MemberHost::current->setterAnswer; }

struct MemberWorld {
    HostPlayer player{};
    PlaybackSession ps{};
    EngineSession es{};
    EngineMovie movie{};
    MovieRecord record{};
    ScorePlayer score{};
    MemberHost host;
    int32_t cast = 0;
    size_t blocks = KvlBlocksInUse();

    explicit MemberWorld(bool withSetter = false) {
        MemberHost::current = &host;
        InstallMovieEventPoster(); // as the player's start-up does
        InstallMemberChangeHooks();
        InstallCastMovieHooks();
        InstallNetWaitHooks();
        ps.word[PS_PLAYER] = reinterpret_cast<SnvWord>(&player);
        HostRecordOf(&player)->word[HR_MOVIE_EVENT] = reinterpret_cast<SnvWord>(&MovieEventSink);
        HostRecordOf(&player)->word[HR_MEMBER_DISPOSED] = reinterpret_cast<SnvWord>(&DisposedSink);
        HostRecordOf(&player)->word[HR_MEMBER_COPIED] = reinterpret_cast<SnvWord>(&CopiedSink);
        if (withSetter) HostRecordOf(&player)->word[HR_MEMBER_PROP_SET] = reinterpret_cast<SnvWord>(&SetterSink);
        es.session = &ps;
        es.castLibs = KvlListNew(sizeof(void *));
        es.movies = KvlListNew(sizeof(void *));
        KvlListAppendPtr(es.castLibs, nullptr);
        KvlListAppendPtr(es.movies, &movie);
        movie.session = &es;
        movie.record = &record;
        record.movie = &movie;
        record.player = &score;
        record.releaseLevel = 0x850;
        score.record = &record;
        score.session = &es;
        score.flags = kPlayerReady;
        cast = AddMovieCast(&record, "internal") == 1 ? GetMovieCastEntry(&record.castTable, 1)->castLib : 0;
        EXPECT_NE(cast, 0);
        ClearEvents();
    }
    ~MemberWorld() {
        for (int32_t i = record.castTable.count; i >= 1; --i) RemoveMovieCast(&record, i);
        KvlListDispose(record.castTable.entries);
        KvlListDispose(movie.events);
        KvlListDispose(es.castLibs);
        KvlListDispose(es.movies);
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "every block is freed";
        MemberHost::current = nullptr;
    }
    uint32_t Ref(int32_t member) const { return MakeMemberRef(cast, member); }
    CastMember *Member(int32_t member) { return GetMemberByRef(&es, Ref(member)); }
    CastLib *Cast() { return GetCastLib(&es, cast); }
    int32_t Create(int32_t member, int32_t type) {
        return CreateMember(&score, &es, Ref(member), type, nullptr, nullptr, 0, 0, 0, nullptr);
    }
    // The queued movie events as {code, member number} in order.
    std::vector<std::pair<int32_t, int32_t>> Events() const {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (int32_t i = 0; i < KvlListCount(movie.events); ++i) {
            auto *e = static_cast<MovieEvent *>(KvlListItemAddress(movie.events, i));
            out.emplace_back(e->code, MemberRefMember(static_cast<uint32_t>(e->data[0])));
        }
        return out;
    }
    void ClearEvents() {
        if (movie.events != nullptr) KvlListClear(movie.events);
    }
    // The member's type record as op 17 writes it (in a member stream's form
    // or a cast file's); the count it gives must be the bytes written.
    std::vector<uint8_t> WriteTypeRecord(int32_t member, bool inStream) {
        KvlHandle h = KvlNewHandle(0);
        KvlStream *s = KvlStreamOnHandle(h, kKvlStreamWrite);
        int32_t count = -1;
        EXPECT_EQ(SendMemberOp(Member(member), &score, kMemberOpWriteTypeRecord, reinterpret_cast<intptr_t>(s),
                               reinterpret_cast<intptr_t>(&count), inStream ? 1 : 0),
                  1);
        KvlStreamClose(s);
        const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
        std::vector<uint8_t> out(p, p + KvlGetHandleSize(h));
        EXPECT_EQ(static_cast<size_t>(count), out.size());
        KvlDisposeHandle(h);
        return out;
    }
};
