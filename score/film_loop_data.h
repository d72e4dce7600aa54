// A score as film-loop data: the score packed with a film-loop member's
// type record into one block, and such a block read back as a score. Hosts
// get and set a movie's whole score this way (movie property 8), and
// components exchange scores as this block.
//
// Block (32-bit integers in the stream layer's order):
//   28 bytes reserved (zero), the member type (2), the name length n (0 when
//   written), n characters, the film-loop type record as its handler writes
//   it into a stream (its length first), the media count (1), the tag
//   'SCQV', the score's size, and the score chunk body to the end.
#pragma once

#include <cstdint>

#include "cast/members.h"
#include "score/score_data.h"

enum : uint32_t { kFilmLoopDataHeader = 28 };

// Packs the score with the film-loop member's type record into a new handle
// (the caller owns it); null on failure, with the session error set. The
// score's empty trailing frames are left out. With a movie the member
// references are written as the movie's cast indexes; when the score is the
// one the movie plays and frames were cut, the movie's frame buffer takes the
// cut score (the one given is released), stays on the frame it was on, and
// score event 15 is posted; not while a recording into it is under way.
KvlHandle PackFilmLoopData(MovieRecord *movie, ScoreData score, CastMember *member);

// Reads a block written as above. `member` (may be null) is a record whose
// session is set; it becomes a film loop and takes the type record. With a
// movie the score's cast indexes become the movie's cast library numbers.
// The score (the caller owns it), or null with the session error set
// (-120 for a block that is damaged or not a film loop's).
ScoreData UnpackFilmLoopData(KvlHandle data, CastMember *member, EngineSession *session, MovieRecord *movie);

// The movie's score packed through a film-loop record of the movie's stage
// size and the new-member flags; null on failure.
KvlHandle PackScoreAsFilmLoop(MovieRecord *movie);

// The block's score becomes the score the movie's player plays (with the
// movie's tempo); the player goes back to the frame it was on (the last
// frame when the new score is shorter). Movie event 15 is posted when the
// player is the main stage's and the movie is its session's main instance.
// 1/0; on failure the movie keeps its score.
int32_t LoadFilmLoopDataAsScore(MovieRecord *movie, KvlHandle data);
