// The movie object's two service tables (zem/movie_objects.cpp). Their
// first slots are those of a media owner, so a score-access object attached
// to a movie object reads and writes the movie's score.
#pragma once

#include <cstdint>

#include "snvapi_annex.h"

// The run common to both service tables. It opens with the three unknown slots, 0 to 2, which is
// why getProp counts as 3. Callers reach a slot by its position, so adding, dropping or moving one
// here shifts what follows in both tables, and the initialiser lists in zem/movie_objects.cpp must
// change in step. The last declaration has no semicolon; the struct that uses the macro supplies
// it.
#define MOVIE_SERVICE_SLOTS_3_TO_17                                                                                \
    SNV_UNKNOWN_SLOTS;                                                                                             \
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);                  /* 3 */               \
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value);            /* 4 */               \
    SnvResult (*getScoreMedia)(void *self, SnvMediaDescriptor *media);                      /* 5 */               \
    SnvResult (*setScoreMedia)(void *self, const SnvMediaDescriptor *media);                /* 6 */               \
    SnvResult (*setScoreMediaAndRelease)(void *self, SnvMediaDescriptor *media);            /* 7 */               \
    SnvResult (*callHandler)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,              \
                             SnvValue *result);                                             /* 8 */               \
    SnvResult (*castCount)(void *self, int32_t *count);                                     /* 9 */               \
    SnvResult (*castAt)(void *self, int32_t n, void **cast);                                /* 10 */              \
    SnvResult (*castByName)(void *self, const char *name, void **cast);                     /* 11 */              \
    SnvResult (*findInCastByName)(void *self, const char *cast, const char *member, int32_t *n); /* 12 */         \
    SnvResult (*addCast)(void *self, const char *name, int32_t *n);                         /* 13 */              \
    SnvResult (*addCastFile)(void *self, const char *name, const char *path, int32_t *n);   /* 14 */              \
    SnvResult (*removeCast)(void *self, int32_t n);                                         /* 15 */              \
    SnvResult (*findMember)(void *self, const char *name, int32_t *pair);                   /* 16 */              \
    SnvResult (*memberObject)(void *self, const int32_t pair[2], void **member)             /* 17 */

// The same run in both tables, but at different positions: scoreAccess is slot 24 in
// MovieServicesMethods and 26 in MovieServices2Methods. A caller must know which table it holds
// before it uses any of these.
#define MOVIE_SERVICE_SLOTS_AFTER                                                                                  \
    SnvResult (*copyStage)(void *self, const SnvRect *to, const SnvRect *from);                                    \
    SnvResult (*windowImage)(void *self, void **image);                                                           \
    SnvResult (*stageImage)(void *self, void **image);                                                            \
    SnvResult (*labelFrame)(void *self, const char *label, int32_t *frame);                                       \
    SnvResult (*frameLabel)(void *self, int32_t frame, char *buffer, uint32_t size);                              \
    SnvResult (*setLabel)(void *self, int32_t frame, const char *name);                                           \
    SnvResult (*scoreAccess)(void *self, void **access);                                                          \
    SnvResult (*save)(void *self, const char *path, int32_t withCasts);                                           \
    SnvResult (*spriteEvent)(void *self, int32_t channel, SnvSymbol handler, int32_t argCount, const SnvValue *args, \
                             SnvValue *result, uint8_t *handled)

struct MovieServicesMethods {
    MOVIE_SERVICE_SLOTS_3_TO_17;
    MOVIE_SERVICE_SLOTS_AFTER; /* 18 to 26 */
};
// Agrees with MovieServicesMethods only up to slot 17, so a pointer to one must not be read as the
// other: a call meant for copyStage at 18 would land in nextMemberOfClass.
struct MovieServices2Methods {
    MOVIE_SERVICE_SLOTS_3_TO_17;
    // pair needs room for two int32_t, since the present body writes zero to both.
    SnvResult (*nextMemberOfClass)(void *self, const SnvGuid *classId, int32_t *pair); /* 18 */
    SnvResult (*memberClass)(void *self, const int32_t *pair, SnvGuid *classId);       /* 19 */
    MOVIE_SERVICE_SLOTS_AFTER;                                                         /* 20 to 28 */
    // Being last, it moves no other slot.
    SnvResult (*convertPairs)(void *self, const int32_t *a, const int32_t *b);         /* 29 */
};

// The point mapping between the score player's two view rects, and the
// host's enter / leave and record hooks, for the movie of the object.
struct MovieViewRectsMethods {
    // The tables here all open with these slots, so an object can be queried, referenced and
    // released through them whichever services it carries.
    SNV_UNKNOWN_SLOTS;
    SnvResult (*toView)(void *self, int32_t point[2]);   /* 3: first rect to second */
    SnvResult (*fromView)(void *self, int32_t point[2]); /* 4: second rect to first */
};
struct MovieHostHooksMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*enter)(void *self, void *frame);   /* 3: three words, pushed as the movie's context */
    SnvResult (*leave)(void *self, void *frame);   /* 4 */
    // record points to the first of the four words, so the caller provides 32 bytes where a
    // pointer takes 8.
    SnvResult (*openRecord)(void *self, uintptr_t *record);  /* 5: four words */
    SnvResult (*closeRecord)(void *self, uintptr_t *record); /* 6 */
};

// A const object at namespace scope is private to its source file unless declared extern first, so
// the file defining a table must include this header for other files to link to it.
extern const MovieServicesMethods kMovieServicesTable;
extern const MovieViewRectsMethods kMovieViewRectsTable;
extern const MovieHostHooksMethods kMovieHostHooksTable;
extern const MovieServices2Methods kMovieServices2Table;
