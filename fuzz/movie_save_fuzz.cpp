// Loads arbitrary bytes as a movie file, saves the movie into a new file and
// loads that again: whatever loaded must save (or fail for a member's media
// that cannot be read, which a load leaves unread), and the second load must hold
// what the first held (the score as its chunk body, and every member of the
// movie's casts by its number, type, name and member stream). Compressed
// containers are only played, so they are loaded and left. Nothing may
// crash, read out of bounds or leak.
//
//   byte 0     bit 0: every member is marked changed before the save, so that
//              its type record and media are written by its handler rather
//              than copied from the first file
//   the rest   the file
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cast/cast_table.h"
#include "cast/member_edit.h"
#include "cast/member_stream.h"
#include "cast/members.h"
#include "chunkfile/container.h"
#include "chunkfile/movie_load.h"
#include "chunkfile/movie_save.h"
#include "core/base/session_errors.h"
#include "core/movie.h"
#include "score/frame_buffer.h"
#include "score/score_data.h"
#include "score/score_player.h"

#include "font_config.h"
#include "fuzz_check.h"
#include "platform/clock.h"
#include "platform/filespec.h"
#include "platform/stream.h"
#include "scratch_file.h"
#include "session_host.h"
#include "snvapi.h"

namespace {

EngineSession *SessionOf(MovieRecord *record) {
    return record != nullptr && record->movie != nullptr ? record->movie->session : nullptr;
}

std::vector<uint8_t> HandleBytes(KvlHandle h) {
    if (h == nullptr) return {};
    const auto *p = static_cast<const uint8_t *>(KvlHandleData(h));
    return std::vector<uint8_t>(p, p + KvlGetHandleSize(h));
}

void Append(std::vector<uint8_t> &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Append(std::vector<uint8_t> &out, const std::vector<uint8_t> &bytes) {
    Append(out, static_cast<uint32_t>(bytes.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// What a loaded movie holds, as bytes to compare.
std::vector<uint8_t> Digest(MovieRecord *record) {
    std::vector<uint8_t> out;
    EngineSession *es = SessionOf(record);
    ScoreData score = GetScoreDataList(MovieScoreFrames(record));
    KvlHandle body = KvlNewHandle(0);
    KvlStream *s = body != nullptr ? KvlStreamOnHandle(body, kKvlStreamReadWrite) : nullptr;
    uint32_t length = 0;
    const int32_t saved = s != nullptr && score != nullptr ? SaveScoreChunk(es, score, s, &length, record, true, 0) : 0;
    if (s != nullptr) KvlStreamClose(s);
    Append(out, static_cast<uint32_t>(saved));
    Append(out, saved ? HandleBytes(body) : std::vector<uint8_t>{});
    KvlDisposeHandle(body);
    const int32_t casts = record->castTable.count; // entries from 1
    Append(out, static_cast<uint32_t>(casts));
    for (int32_t i = 1; i <= casts; ++i) {
        MovieCastEntry *entry = GetMovieCastEntry(&record->castTable, i);
        CastLib *cast = entry != nullptr ? GetCastLib(es, entry->castLib) : nullptr;
        const int32_t count = cast != nullptr ? KvlListCount(cast->members) : 0;
        if (std::getenv("SNV_FUZZ_TRACE") != nullptr)
            std::fprintf(stderr, "cast %d: library %d, %d slots%s\n", i, entry != nullptr ? entry->castLib : 0, count,
                         cast != nullptr && !cast->internal ? " (external)" : "");
        // Slots without a type are not stored: only members count.
        uint32_t typed = 0;
        for (int32_t m = 0; m < count; ++m)
            if (static_cast<CastMember *>(KvlListItemAddress(cast->members, m))->type != kMemberTypeNone) ++typed;
        Append(out, typed);
        for (int32_t m = 0; m < count; ++m) {
            auto *member = static_cast<CastMember *>(KvlListItemAddress(cast->members, m));
            if (member->type == kMemberTypeNone) continue;
            const uint32_t ref = member->ref;
            Append(out, static_cast<uint32_t>(MemberNumber(member)));
            Append(out, static_cast<uint32_t>(member->type));
            char name[256] = {};
            GetMemberName(member, name, sizeof name);
            Append(out, std::vector<uint8_t>(name, name + std::strlen(name)));
            MemberExportRequest request{};
            const int32_t code = WriteMemberToStream(record, member, &request, 0);
            Append(out, static_cast<uint32_t>(code));
            Append(out, code == kStreamOk ? HandleBytes(request.data) : std::vector<uint8_t>{});
            KvlDisposeHandle(request.data);
            // Writing may load the member; the list may have moved.
            if (GetMemberByRef(es, ref) == nullptr) break;
        }
    }
    ClearSessionError(es);
    return out;
}

// Every member of the movie's casts is marked as changed in its media.
void MarkEveryMemberChanged(MovieRecord *record) {
    EngineSession *es = SessionOf(record);
    const int32_t casts = record->castTable.count; // entries from 1
    for (int32_t i = 1; i <= casts; ++i) {
        MovieCastEntry *entry = GetMovieCastEntry(&record->castTable, i);
        CastLib *cast = entry != nullptr ? GetCastLib(es, entry->castLib) : nullptr;
        const int32_t count = cast != nullptr ? KvlListCount(cast->members) : 0;
        for (int32_t m = 0; m < count; ++m) {
            auto *member = static_cast<CastMember *>(KvlListItemAddress(cast->members, m));
            if (member->type != kMemberTypeNone) MemberMediaChanged(record->player, member);
        }
    }
}

struct Loaded {
    MovieInstance instance{};
    EngineMovie *movie = nullptr;
    int32_t result = kLoadFailed;
    Loaded(PlaybackSession *session, const std::string &path) {
        Check(MovieInstanceCreate(&instance, session, 0, 0, nullptr, nullptr, 0) == 1);
        movie = reinterpret_cast<EngineMovie *>(instance.word[MI_ENGINE_MOVIE]);
        FileSpec spec{};
        KvlFileSpecSet(&spec, SNV_LOCATION_LOCAL, path.c_str());
        result = LoadMovieWaiting(movie->record->player, &spec, 0, 0, 0);
        Check(result == kLoadFailed || result == kLoadDone || result == kLoadPending);
    }
    ~Loaded() { MovieInstanceDispose(&instance, 0); }
};

} // namespace

SNV_FUZZ_FONTS_FIRST

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    FuzzSessionHost &host = TheFuzzSessionHost();
    Check(host.up);
    static const std::string first = ScratchFilePath("movie_save_fuzz.in"),
                             second = ScratchFilePath("movie_save_fuzz.out");
    Check(WriteScratchFile(first, data + 1, size - 1));
    std::remove(second.c_str());
    KvlTestClockOn(1000);
    EngineSession *es = SessionEngine(&host.session);
    {
        Loaded a(&host.session, first);
        // A compressed container is played only, never saved.
        if (a.result == kLoadDone && !IsCompressedContainer(a.movie->record->fileRef.file)) {
            MovieRecord *record = a.movie->record;
            if (data[0] & 1) MarkEveryMemberChanged(record);
            const std::vector<uint8_t> before = Digest(record);
            FileSpec out{};
            KvlFileSpecSet(&out, SNV_LOCATION_LOCAL, second.c_str());
            const int32_t saved = SaveMovieFile(record, nullptr, &out, 0);
            if (std::getenv("SNV_FUZZ_TRACE") != nullptr)
                std::fprintf(stderr, "save %d: %d %s\n", saved, GetSessionError(es), es->errors.current.text);
            // A movie that loaded can be saved, unless media that the load
            // did not read (members load when used) cannot be read now.
            if (saved != 1) {
                Check(GetSessionError(es) == kErrSaveMemberUnreadable);
            } else {
                Loaded b(&host.session, second);
                Check(b.result == kLoadDone);
                const std::vector<uint8_t> after = Digest(b.movie->record);
                if (after != before && std::getenv("SNV_FUZZ_TRACE") != nullptr) {
                    size_t at = 0;
                    while (at < before.size() && at < after.size() && before[at] == after[at]) ++at;
                    std::fprintf(stderr, "digests differ at %zu of %zu / %zu\n", at, before.size(), after.size());
                    for (const std::vector<uint8_t> *d : {&before, &after}) {
                        for (size_t i = at > 48 ? at - 48 : 0; i < d->size(); ++i)
                            std::fprintf(stderr, "%02x", (*d)[i]);
                        std::fprintf(stderr, "\n");
                    }
                }
                Check(after == before);
            }
        }
    }
    ClearSessionError(es);
    std::remove(second.c_str());
    KvlTestClockOff();
    return 0;
}
