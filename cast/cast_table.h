// The movie's cast table and the two member-reference forms.
//
// Engine records name members by MemberRef (low half the engine-wide cast
// library number, high half the member number). The score, the host and the
// property exports use the movie-relative form, whose low half is a position
// in the movie's cast table, 16384 + n for library n the movie has no entry
// for, or 0xFFFF (built-in palettes), so a movie's data do not depend on the
// numbers its libraries get in a session.
#pragma once

#include <cstdint>

#include "cast/castlib.h"
#include "chunkfile/movie_chunks.h"

struct CastMember;

enum : uint32_t {
    kMovieRefUnlisted = 16384, // 16384 + n: library n without an entry in the movie
    kMovieRefPassThrough = 0xFFFF,
};

enum : int32_t {
    kCastIterEnd = 32767, // seeking here ends an iteration
};

uint32_t MovieRefToMemberRef(MovieRecord *movie, uint32_t movieRef);
// (MemberRefToMovieRef is declared in core/movie.h.)

// For 16385 and above the library index - 16384; else the library of the entry.
CastLib *GetCastLibByMovieIndex(MovieRecord *movie, int32_t index);
MovieCastEntry *FindMovieCastByName(MovieRecord *movie, const char *name);
// The first index above `start` whose entry names the library; 0xFFFF when none.
int32_t FindMovieCastIndex(MovieRecord *movie, int32_t castLib, int32_t start);
// The name becomes the first `length` characters and a NUL; posts event 26.
int32_t SetMovieCastName(MovieCastEntry *entry, const char *text, int32_t length);
CastMember *GetMemberByMovieRef(MovieRecord *movie, uint32_t movieRef);
int32_t IsValidMovieMemberRef(MovieRecord *movie, uint32_t movieRef);
int32_t IsPaletteRef(MovieRecord *movie, uint32_t movieRef);
int32_t LastMemberOfMovieCast(MovieRecord *movie, int32_t index);

// Appends to the movie's table (making it, with its placeholder, first), drops
// the movie's remap tables and posts event 24 with the index; 0 on failure.
int32_t AppendMovieCast(MovieRecord *movie, MovieCastEntry *entry);
// A new empty internal cast; its index, 0 on failure.
int32_t AddMovieCast(MovieRecord *movie, const char *name);
uint32_t NewCastOwnerId(MovieRecord *movie);
// Adds an external cast of the file (or an empty one for null); its index, 0 on failure.
int32_t OpenExternalCast(MovieRecord *movie, const FileSpec *spec, int32_t loadFlags);
// Removes entry `index`; later entries move down one. 1 when it existed.
int32_t RemoveMovieCast(MovieRecord *movie, int32_t index);
// 0 failed, 1 done, 2 a cast file's data have not all arrived.
int32_t LoadMovieCasts(MovieRecord *movie, int32_t loadFlags);
// Sends member message 31 to every member of the entry's cast.
void NotifyCastMembers(MovieRecord *movie, MovieCastEntry *entry);

// Reads an external library's cast file (config, members, info, links);
// 1 done, 0 failed (the error recorded).
int32_t LoadCastLibFile(CastLib *cast, MovieRecord *movie, int32_t loadFlags);

// Iterates the movie's entries from index 1.
struct MovieCastIter {
    MovieRecord *movie;
    int32_t next;
};
MovieCastIter *MovieCastIterNew(MovieRecord *movie);
MovieCastEntry *MovieCastIterNext(MovieCastIter *iter);
void MovieCastIterSeek(MovieCastIter *iter, int32_t index);
void MovieCastIterDispose(MovieCastIter *iter);

// The libraries of the movie's entries, in table order.
using CastIter = MovieCastIter;
CastIter *CastIterNew(MovieRecord *movie);
CastLib *CastIterNextCastLib(CastIter *iter);
void CastIterDispose(CastIter *iter);

// Every member slot of every cast of the movie, in table order and slot
// order within a cast; a cast without slots to walk ends the walk.
struct MemberIter;
struct AllMembersIter {
    MovieRecord *movie;
    MovieCastIter *casts;
    MemberIter *members; // of the cast the walk is in; null before the first
};
AllMembersIter *AllMembersIterNew(MovieRecord *movie);
CastMember *AllMembersIterNext(AllMembersIter *iter);
// Goes on from the movie reference's cast and member (each at least 1).
void AllMembersIterSeek(AllMembersIter *iter, uint32_t movieRef);
void AllMembersIterDispose(AllMembersIter *iter);

// {count, member number of the last cast's last slot} as a movie
// reference; 0 when that cast has no slots.
uint32_t LastMemberOfLastCast(MovieRecord *movie);
// The host player of the movie's session, or null.
HostPlayer *GetMovieHostRecord(MovieRecord *movie);
