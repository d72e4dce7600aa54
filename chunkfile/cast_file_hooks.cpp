/*
 * Passes calls from the loading and saving code on to functions that the cast layer registers, so
 * this code needs no direct link to that layer. Three file-wide tables hold the function pointers,
 * one each for fonts, loading and saving, and the setters replace a whole table at a time. Every
 * call looks up its own pointer and, when it is null, gives a fixed answer instead, so a partly
 * filled table works too. Steps that may be left out mostly answer success, while calls that must
 * produce data answer 0 or null. The tables are shared by all sessions and have no lock, so they
 * should be set before loading or saving starts.
 */
#include "chunkfile/cast_file_hooks.h"

namespace {

// The tables start zeroed, so each call gives its fallback answer until a setter has run.
CastFontHooks g_fonts{};
CastLoadHooks g_load{};
CastSaveHooks g_save{};

} // namespace

// The table is copied, so the caller's may go away afterwards. Pointers left null in the new table
// do not keep their earlier values.
void SetCastFontHooks(const CastFontHooks *hooks) { g_fonts = hooks != nullptr ? *hooks : CastFontHooks{}; }
void SetCastLoadHooks(const CastLoadHooks *hooks) { g_load = hooks != nullptr ? *hooks : CastLoadHooks{}; }
void SetCastSaveHooks(const CastSaveHooks *hooks) { g_save = hooks != nullptr ? *hooks : CastSaveHooks{}; }

// ---- fonts ----------------------------------------------------------------------------------

int32_t ReadMovieFontMap(EngineSession *session, MovieRecord *movie) {
    return g_fonts.readMovieMap != nullptr ? g_fonts.readMovieMap(session, movie) : 1;
}

int32_t WriteMovieFontMap(EngineSession *session, MovieRecord *movie, KvlStream *stream, uint32_t *size) {
    // Answers 0 without a hook because nothing was written, and *size is left untouched, so a
    // caller must not read it after a 0.
    return g_fonts.writeMovieMap != nullptr ? g_fonts.writeMovieMap(session, movie, stream, size) : 0;
}

int32_t UpdateMovieFontCharMap(MovieRecord *movie) {
    return g_fonts.updateCharMap != nullptr ? g_fonts.updateCharMap(movie) : 1;
}

void FreeMovieFontMapOf(MovieRecord *movie) {
    if (g_fonts.freeMovieMap != nullptr) g_fonts.freeMovieMap(movie);
}

void ClearMovieCastFontTable(MovieCastEntry *entry) {
    if (g_fonts.clearCastTable != nullptr) g_fonts.clearCastTable(entry);
}

int32_t ReadCastFontTable(EngineSession *session, CastLib *cast, ChunkFile *file) {
    return g_fonts.readCastTable != nullptr ? g_fonts.readCastTable(session, cast, file) : 1;
}

CastFontSave *BeginCastFontSave(MovieRecord *movie, CastLib *cast, int32_t *failed) {
    if (g_fonts.beginCastSave != nullptr) return g_fonts.beginCastSave(movie, cast, failed);
    // A null save can mean either nothing to write or no memory. Clearing *failed tells the caller
    // it is the first.
    if (failed != nullptr) *failed = 0;
    return nullptr;
}

int32_t WriteCastFontSave(CastFontSave *save, CastLib *cast, KvlStream *stream, uint32_t *size) {
    return g_fonts.writeCastSave != nullptr ? g_fonts.writeCastSave(save, cast, stream, size) : 0;
}

int32_t EndCastFontSave(CastFontSave *save, CastLib *cast) {
    return g_fonts.endCastSave != nullptr ? g_fonts.endCastSave(save, cast) : 1;
}

// ---- loading --------------------------------------------------------------------------------

int32_t AddMovieCastOf(MovieRecord *movie, const char *name) {
    return g_load.addMovieCast != nullptr ? g_load.addMovieCast(movie, name) : 0;
}

int32_t LoadMovieCastFiles(MovieRecord *movie, int32_t loadFlags) {
    return g_load.loadMovieCasts != nullptr ? g_load.loadMovieCasts(movie, loadFlags) : 1;
}

void InvalidateMovieRemapCache(MovieRecord *movie, int32_t index) {
    if (g_load.invalidateRemapCache != nullptr) g_load.invalidateRemapCache(movie, index);
}

int32_t LastMemberOfMovieCastAt(MovieRecord *movie, int32_t index) {
    return g_load.lastMemberOfMovieCast != nullptr ? g_load.lastMemberOfMovieCast(movie, index) : 0;
}

int32_t PreloadCastAnnexMembers(ScorePlayer *player, CastLib *cast) {
    return g_load.preloadAnnexMembers != nullptr ? g_load.preloadAnnexMembers(player, cast) : 1;
}

bool CastAnnexMembersReady(CastLib *cast) {
    // A missing hook is tested first and counts as ready, so a caller waiting for these members is
    // not held up for good.
    return g_load.annexMembersReady == nullptr || g_load.annexMembersReady(cast);
}

int32_t ConvertCastVideoMembers(ScorePlayer *player, CastLib *cast) {
    return g_load.convertVideoMembers != nullptr ? g_load.convertVideoMembers(player, cast) : 1;
}

int32_t ConvertCastRichTextMembers(ScorePlayer *player, CastLib *cast) {
    return g_load.convertRichTextMembers != nullptr ? g_load.convertRichTextMembers(player, cast) : 1;
}

int32_t PreloadMovieScoreOrder(MovieRecord *movie, int32_t mode) {
    return g_load.preloadScoreOrder != nullptr ? g_load.preloadScoreOrder(movie, mode) : 1;
}

uint32_t PreloadMovieMemberRange(MovieRecord *movie, uint32_t from, uint32_t to, int32_t flags) {
    return g_load.preloadMemberRange != nullptr ? g_load.preloadMemberRange(movie, from, to, flags) : 0;
}

int32_t PreloadMovieFrames(MovieRecord *movie, int32_t first, int32_t last, int32_t mode, int32_t continueFlag,
                           int32_t *error) {
    if (g_load.preloadFrames != nullptr) return g_load.preloadFrames(movie, first, last, mode, continueFlag, error);
    // *error is cleared so that a value left from an earlier call is not taken for a failure of
    // this one.
    if (error != nullptr) *error = 0;
    return 1;
}

// ---- saving ---------------------------------------------------------------------------------

int32_t RemapCastLibMemberRefs(CastLib *cast) {
    return g_save.remapMemberRefs != nullptr ? g_save.remapMemberRefs(cast) : 1;
}

int32_t CastMemberLinkedFile(MovieRecord *movie, CastMember *member, FileSpec *spec, int32_t mode) {
    return g_save.linkedFile != nullptr ? g_save.linkedFile(movie, member, spec, mode) : 0;
}

int32_t SetCastMemberLinkedFile(CastMember *member, const FileSpec *spec) {
    return g_save.setLinkedFile != nullptr ? g_save.setLinkedFile(member, spec) : 0;
}

uint32_t WriteCastLinkList(EngineSession *session, KvlStream *stream, KvlHandle list, MovieRecord *movie,
                           int32_t flags) {
    // WriteCastLinkChunk treats 0 as failure, so a cast with a link list but no stored links
    // cannot save its links until this hook is set.
    return g_save.writeCastLinks != nullptr ? g_save.writeCastLinks(session, stream, list, movie, flags) : 0;
}

int32_t LoadCastMemberNow(ScorePlayer *context, CastMember *member, int32_t prefetch) {
    return g_save.loadMemberNow != nullptr ? g_save.loadMemberNow(context, member, prefetch) : 0;
}

int32_t PurgeCastMemberIfUnused(ScorePlayer *context, CastMember *member) {
    return g_save.purgeIfUnused != nullptr ? g_save.purgeIfUnused(context, member) : 0;
}

int32_t CastBitmapDepth(const CastMember *member, uint32_t releaseLevel) {
    return g_save.bitmapDepth != nullptr ? g_save.bitmapDepth(member, releaseLevel) : 0;
}

bool BitmapFollowsMovieCompression(MovieRecord *movie, CastMember *member) {
    // The pointer test comes first, so a missing hook gives false without a call through null.
    return g_save.followsMovieCompression != nullptr && g_save.followsMovieCompression(movie, member);
}
