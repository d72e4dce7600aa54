// The score work of film-loop and linked-movie members
// (cast/film_loop_member.h): a loop's score read from and written as its
// chunk body, its channels counted, its casts entered in its cast's links,
// and the sprites and players of a linked movie's tree let go. The members
// reach it through the member-change hooks this unit's sprites fill.
#pragma once

#include <cstdint>

#include "cast/members.h"

KvlHandle FilmLoopReadScore(EngineSession *session, KvlHandle body, bool remap);
KvlHandle FilmLoopScoreBody(KvlHandle score);
KvlHandle FilmLoopWriteScore(EngineSession *session, KvlHandle score, MovieRecord *movie, int32_t castLib);
KvlHandle FilmLoopNewScore(void);
uint32_t FilmLoopScoreChannels(KvlHandle score);
void FilmLoopEnterScoreCasts(KvlHandle score, CastLib *cast);
int32_t FilmLoopMapOwnCast(KvlHandle score, uint16_t ownIndex);
void ReleaseSpritesPlayingMovie(ScorePlayer *player, const MovieRecord *record);
void ReleasePlayerSprites(ScorePlayer *player);
void MarkChildPlayer(ScorePlayer *player);
void PlayerStageRect(ScorePlayer *player, StageRect *rect);
