/*
 * Reads, writes, trims and inspects the scores of film loops, and lets go of the sprites that play
 * a linked movie. Most functions are thin steps over the score and player units, taking a score
 * handle or a player. Writing works on a duplicate, so trimming and compacting do not touch the
 * caller's score. Releasing walks a player's channels and goes down into the players nested in
 * them.
 */
#include "score/film_loop_score.h"

#include "cast/film_loop_member.h"
#include "core/base/record_list.h"
#include "score/score_data.h"
#include "score/score_player.h"
#include "score/sprite_setup.h"

#include "platform/stream.h"

static_assert(static_cast<int32_t>(kNestedUnknownChannels) == static_cast<int32_t>(kNoScoreChannels),
              "a loop's channel count until its score is read");

namespace {

// The depth starts at 0 and grows by one per nested player; the limit ends the walk if players
// nest too deeply or in a circle.
void ReleaseSpritesPlaying(ScorePlayer *player, const MovieRecord *record, int32_t depth) {
    if (player == nullptr || player->channels == nullptr || depth > kNestingLimit + 2) return;
    for (int32_t i = 0; i < player->channelRecords; ++i) {
        SpriteChannel *c = &player->channels[i];
        ScorePlayer *nested = NestedPlayerOf(c);
        if (nested == nullptr) continue;
        // A matching sprite is released whole and its player is not walked; a player of another
        // record is searched for matches further down.
        if (nested->record == record && c->drawKind == kDrawKindMovie) ReleaseSpriteChannel(player, c);
        else ReleaseSpritesPlaying(nested, record, depth + 1);
    }
}

} // namespace

KvlHandle FilmLoopReadScore(EngineSession *session, KvlHandle body, bool remap) {
    return ConvertScoreData(session, body, remap, "");
}

KvlHandle FilmLoopScoreBody(KvlHandle score) { return ScoreBodyToFile(score); }

KvlHandle FilmLoopWriteScore(EngineSession *session, KvlHandle score, MovieRecord *movie, int32_t castLib) {
    ScoreData work = KvlDuplicateHandle(score);
    if (work == nullptr) return nullptr;
    // Frames past the last one a sprite span reaches are left out; a score
    // without spans (as older files have) keeps all its frames.
    const ScoreSpanHooks *spans = GetScoreSpanHooks();
    if (spans != nullptr && spans->spanCount != nullptr && spans->spanCount(work) > 0) TrimScoreFrames(work);
    // The list is written without the room its items keep for growing, so
    // the same score always gives the same bytes.
    RecordListCompact(work);
    KvlHandle out = KvlNewHandle(0);
    KvlStream *s = out != nullptr ? KvlStreamOnHandle(out, kKvlStreamReadWrite) : nullptr;
    uint32_t length = 0;
    int32_t ok = s != nullptr && SaveScoreChunk(session, work, s, &length, movie, false, castLib);
    // The stream is closed before its handle is disposed of or resized.
    if (s != nullptr) KvlStreamClose(s);
    KvlDisposeHandle(work);
    if (!ok) {
        KvlDisposeHandle(out);
        return nullptr;
    }
    // Cuts the handle to the bytes SaveScoreChunk reported.
    KvlSetHandleSize(out, length);
    return out;
}

KvlHandle FilmLoopNewScore(void) {
    ScoreData empty = NewScore();
    if (empty != nullptr) TrimScoreFrames(empty);
    return empty;
}

uint32_t FilmLoopScoreChannels(KvlHandle score) {
    uint32_t length = 0;
    const uint8_t *data = ScoreFrameData(score, &length);
    int32_t n = data != nullptr ? ScoreUsedChannels(data, length) : 0;
    // A count of 0, one above the channel limit or a score without frame data gives
    // kNoScoreChannels, so the caller never gets a count outside the range.
    return n > 0 && n <= kScoreMaxChannels ? static_cast<uint32_t>(n) : static_cast<uint32_t>(kNoScoreChannels);
}

void FilmLoopEnterScoreCasts(KvlHandle score, CastLib *cast) {
    if (cast != nullptr && score != nullptr) RegisterScoreCastLinks(score, cast);
}

// Replaces only cast 0xFFFF: with ownIndex 3, a reference to 0xFFFF becomes 3, while one to cast 5
// stays 5.
int32_t FilmLoopMapOwnCast(KvlHandle score, uint16_t ownIndex) {
    ScoreRemapTable old{};
    // The index travels inside the context pointer, as the callback is a plain function and can
    // capture nothing; no memory stands behind the pointer.
    old.context = reinterpret_cast<void *>(static_cast<intptr_t>(ownIndex));
    old.defaultCast = 0xFFFE;
    old.mapCast = [](void *own, uint16_t cast) -> uint16_t {
        return cast == 0xFFFF ? static_cast<uint16_t>(reinterpret_cast<intptr_t>(own)) : cast;
    };
    return RemapScoreMemberRefs(score, old);
}

void ReleaseSpritesPlayingMovie(ScorePlayer *player, const MovieRecord *record) {
    ReleaseSpritesPlaying(player, record, 0);
}

void ReleasePlayerSprites(ScorePlayer *player) {
    if (player == nullptr || player->channels == nullptr) return;
    // Channels with draw kind 0 are passed over.
    for (int32_t i = 0; i < player->channelRecords; ++i)
        if (player->channels[i].drawKind != 0) ReleaseSpriteChannel(player, &player->channels[i]);
}

void MarkChildPlayer(ScorePlayer *player) {
    if (player != nullptr) player->childPlayer = 1;
}

void PlayerStageRect(ScorePlayer *player, StageRect *rect) {
    *rect = StageRect{};
    // The rectangle was cleared first, so a player without a stage gives an empty one.
    if (player != nullptr && player->stage != nullptr) *rect = player->stage->rect;
}
