// The movie object's two service tables (zem/services/movie_objects.cpp). Their
// first slots are those of a media owner, so a score-access object attached
// to a movie object reads and writes the movie's score.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

struct ScorePlayer;

// The movie's movie object ({AC401B61-...}), made once and kept by the score
// player, handed out with a reference added; SNV_E_NO_MOVIE_OPEN for no
// movie. Every request for a movie's object gets this one.
SnvResult KeptMovieObject(ScorePlayer *movie, void **out);
// The player lets its object go; one an Annex still holds names no movie
// from then on.
void ReleaseKeptMovieObject(ScorePlayer *movie);

// The tables are the ones the Annex kit declares.
using MovieServicesMethods = SnvMovieServicesMethods;
using MovieServices2Methods = SnvMovieServices2Methods;

// The point mapping between the score player's two view rects, and the
// host's enter / leave and record hooks, for the movie of the object.
using MovieViewRectsMethods = SnvMovieViewRectsMethods;
struct MovieHostHooksMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*enter)(void *self, void *frame);             /* 3: three words, pushed as the movie's context */
    SnvResult (*leave)(void *self, void *frame);             /* 4 */
    SnvResult (*openRecord)(void *self, uintptr_t *record);  /* 5: four words */
    SnvResult (*closeRecord)(void *self, uintptr_t *record); /* 6 */
};

extern const MovieServicesMethods kMovieServicesTable;
extern const MovieViewRectsMethods kMovieViewRectsTable;
extern const MovieHostHooksMethods kMovieHostHooksTable;
extern const MovieServices2Methods kMovieServices2Table;
