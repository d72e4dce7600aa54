// What loading and saving a movie's file asks of the cast layer beyond its
// registry (chunkfile/cast_library_hooks.h): the font maps of the movie and
// of its casts, the casts of its cast table, the members that load with
// their cast (Annex members, preloads, conversions), and what a save needs
// of its members (their links, media and bitmap records). The cast layer
// fills the tables as the library loads, with its cast-library table
// (InstallCastLibraryHooks in cast/cast_file_calls.h); each call below says
// what it answers without them: a session whose casts have no members,
// fonts or links.
#pragma once

#include <cstdint>

#include "chunkfile/cast_records.h"
#include "chunkfile/movie_chunks.h"
#include "core/base/engine.h"

#include "platform/stream.h"

// The Fmap data a save writes for a cast while it writes them.
struct CastFontSave;

struct CastFontHooks {
    // ---- the movie's font map and the recoding its texts go through
    // Reads the movie's font map (making it when it has none): 1, 2 not yet arrived, 0 failed.
    int32_t (*readMovieMap)(EngineSession *session, MovieRecord *movie);
    int32_t (*writeMovieMap)(EngineSession *session, MovieRecord *movie, KvlStream *stream, uint32_t *size);
    int32_t (*updateCharMap)(MovieRecord *movie);
    void (*freeMovieMap)(MovieRecord *movie);
    // ---- the casts' font tables
    void (*clearCastTable)(MovieCastEntry *entry);
    // The cast's Fmap chunk of the file into its font table. 1/0.
    int32_t (*readCastTable)(EngineSession *session, CastLib *cast, ChunkFile *file);
    // A save's Fmap data of the cast, null when the cast has neither data nor a
    // table of the movie (*failed says whether that was for want of memory).
    CastFontSave *(*beginCastSave)(MovieRecord *movie, CastLib *cast, int32_t *failed);
    int32_t (*writeCastSave)(CastFontSave *save, CastLib *cast, KvlStream *stream, uint32_t *size);
    // The data written become the cast's font table; the save is freed. 1, 0 out of memory.
    int32_t (*endCastSave)(CastFontSave *save, CastLib *cast);
};
void SetCastFontHooks(const CastFontHooks *hooks); // copied; null removes them

struct CastLoadHooks {
    // ---- the cast table
    int32_t (*addMovieCast)(MovieRecord *movie, const char *name);
    int32_t (*loadMovieCasts)(MovieRecord *movie, int32_t loadFlags);
    void (*invalidateRemapCache)(MovieRecord *movie, int32_t index);
    int32_t (*lastMemberOfMovieCast)(MovieRecord *movie, int32_t index);
    // ---- members that load with their cast
    int32_t (*preloadAnnexMembers)(ScorePlayer *player, CastLib *cast);
    bool (*annexMembersReady)(CastLib *cast);
    int32_t (*convertVideoMembers)(ScorePlayer *player, CastLib *cast);
    int32_t (*convertRichTextMembers)(ScorePlayer *player, CastLib *cast);
    // ---- preloads
    int32_t (*preloadScoreOrder)(MovieRecord *movie, int32_t mode);
    uint32_t (*preloadMemberRange)(MovieRecord *movie, uint32_t from, uint32_t to, int32_t flags);
    int32_t (*preloadFrames)(MovieRecord *movie, int32_t first, int32_t last, int32_t mode, int32_t continueFlag,
                             int32_t *error);
};
void SetCastLoadHooks(const CastLoadHooks *hooks); // copied; null removes them

struct CastSaveHooks {
    // The library's member references after its slots moved. 1/0.
    int32_t (*remapMemberRefs)(CastLib *cast);
    int32_t (*linkedFile)(MovieRecord *movie, CastMember *member, FileSpec *spec, int32_t mode);
    int32_t (*setLinkedFile)(CastMember *member, const FileSpec *spec);
    uint32_t (*writeCastLinks)(EngineSession *session, KvlStream *stream, KvlHandle list, MovieRecord *movie,
                               int32_t flags);
    int32_t (*loadMemberNow)(ScorePlayer *context, CastMember *member, int32_t prefetch);
    int32_t (*purgeIfUnused)(ScorePlayer *context, CastMember *member);
    // The colour depth a bitmap member's stored record gives read at the release level, 0 for none.
    int32_t (*bitmapDepth)(const CastMember *member, uint32_t releaseLevel);
    // Whether a 32-bit bitmap's stored data follow the movie's image
    // compression, so that a change of that compression writes them again.
    bool (*followsMovieCompression)(MovieRecord *movie, CastMember *member);
};
void SetCastSaveHooks(const CastSaveHooks *hooks); // copied; null removes them

// ---- fonts
int32_t ReadMovieFontMap(EngineSession *session, MovieRecord *movie); // 1 without hooks (the default map)
int32_t WriteMovieFontMap(EngineSession *session, MovieRecord *movie, KvlStream *stream,
                          uint32_t *size);          // 0 without
int32_t UpdateMovieFontCharMap(MovieRecord *movie); // 1 without
void FreeMovieFontMapOf(MovieRecord *movie);
void ClearMovieCastFontTable(MovieCastEntry *entry);
int32_t ReadCastFontTable(EngineSession *session, CastLib *cast, ChunkFile *file);   // 1 without (the table kept)
CastFontSave *BeginCastFontSave(MovieRecord *movie, CastLib *cast, int32_t *failed); // null without
int32_t WriteCastFontSave(CastFontSave *save, CastLib *cast, KvlStream *stream, uint32_t *size); // 0 without
int32_t EndCastFontSave(CastFontSave *save, CastLib *cast);                                      // 1 without
// ---- loading
int32_t AddMovieCastOf(MovieRecord *movie, const char *name);                                    // 0 without
int32_t LoadMovieCastFiles(MovieRecord *movie, int32_t loadFlags);                               // 1 (done) without
void InvalidateMovieRemapCache(MovieRecord *movie, int32_t index);                               // nothing without
int32_t LastMemberOfMovieCastAt(MovieRecord *movie, int32_t index);                              // 0 without
int32_t PreloadCastAnnexMembers(ScorePlayer *player, CastLib *cast);                             // 1 without
bool CastAnnexMembersReady(CastLib *cast);                                                       // true without
int32_t ConvertCastVideoMembers(ScorePlayer *player, CastLib *cast);                             // 1 without
int32_t ConvertCastRichTextMembers(ScorePlayer *player, CastLib *cast);                          // 1 without
int32_t PreloadMovieScoreOrder(MovieRecord *movie, int32_t mode);                                // 1 without
uint32_t PreloadMovieMemberRange(MovieRecord *movie, uint32_t from, uint32_t to, int32_t flags); // 0 without
int32_t PreloadMovieFrames(MovieRecord *movie, int32_t first, int32_t last, int32_t mode, int32_t continueFlag,
                           int32_t *error); // 1 without
// ---- saving
int32_t RemapCastLibMemberRefs(CastLib *cast);                                                      // 1 without
int32_t CastMemberLinkedFile(MovieRecord *movie, CastMember *member, FileSpec *spec, int32_t mode); // 0 without
int32_t SetCastMemberLinkedFile(CastMember *member, const FileSpec *spec);                          // 0 without
uint32_t WriteCastLinkList(EngineSession *session, KvlStream *stream, KvlHandle list, MovieRecord *movie,
                           int32_t flags);                                             // 0 without
int32_t LoadCastMemberNow(ScorePlayer *context, CastMember *member, int32_t prefetch); // 0 without
int32_t PurgeCastMemberIfUnused(ScorePlayer *context, CastMember *member);             // 0 without
int32_t CastBitmapDepth(const CastMember *member, uint32_t releaseLevel);              // 0 without
bool BitmapFollowsMovieCompression(MovieRecord *movie, CastMember *member);            // false without
