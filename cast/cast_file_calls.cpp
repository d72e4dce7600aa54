#include "cast/cast_file_calls.h"

#include <cstring>
#include <new>
#include <vector>

#include "cast/annex_cast_load.h"
#include "cast/bitmap_data.h"
#include "cast/bitmap_member.h"
#include "cast/cast_links.h"
#include "cast/cast_table.h"
#include "cast/castlib.h"
#include "cast/font_lookup.h"
#include "cast/member_loading.h"
#include "cast/member_preload.h"
#include "cast/member_walks.h"
#include "cast/members.h"
#include "chunkfile/body_io.h"
#include "chunkfile/cast_file_hooks.h"
#include "chunkfile/cast_library_hooks.h"
#include "chunkfile/config_record.h"
#include "chunkfile/movie_record.h"
#include "core/base/session_errors.h"

#include "platform/ui.h"

struct CastFontSave {
    FmapData data;
    FontNumberTable *table;
};

namespace {

enum : int32_t { kBitmapPropCompression = 31 };

int32_t ReleaseLib(EngineSession *session, int32_t number, int32_t defer) {
    return ReleaseCastLib(session, number, defer);
}

// ---- fonts

int32_t ReadMovieMap(EngineSession *session, MovieRecord *movie) {
    if (movie->fontMap == nullptr) movie->fontMap = new (std::nothrow) FontMap;
    if (movie->fontMap == nullptr) return FailWith(session, kErrOutOfMemory);
    return ReadFontMapChunk(session, movie->fontMap, movie);
}

int32_t WriteMovieMap(EngineSession *session, MovieRecord *movie, KvlStream *stream, uint32_t *size) {
    return WriteFontMapChunk(session, movie->fontMap, stream, size);
}

// The bytes of the Fmap data into a new handle, null when memory runs out.
KvlHandle FmapHandle(const FmapData &data) {
    std::vector<uint8_t> kept = FmapDataToBytes(data);
    KvlHandle handle = KvlNewHandle(kept.size());
    if (handle != nullptr && !kept.empty()) std::memcpy(KvlHandleData(handle), kept.data(), kept.size());
    return handle;
}

// The library's font table: its Fmap chunk as Fmap data.
int32_t ReadCastTable(EngineSession *session, CastLib *cast, ChunkFile *file) {
    FmapData fmap;
    if (!ReadFmapChunk(session, file, cast->ownerId, GetConfigVersion(&cast->config), &fmap)) return 0;
    KvlHandle table = FmapHandle(fmap);
    if (table == nullptr) return FailWith(session, kErrOutOfMemory);
    KvlDisposeHandle(cast->fontTable);
    cast->fontTable = table;
    return 1;
}

// A save writes the cast's Fmap data with the fonts that the movie's table
// of the cast added since and those its changed fields and buttons use.
CastFontSave *BeginCastSave(MovieRecord *movie, CastLib *cast, int32_t *failed) {
    *failed = 0;
    auto *save = new (std::nothrow) CastFontSave{};
    if (save == nullptr) {
        *failed = 1;
        return nullptr;
    }
    CastLibFmapData(cast->fontTable, &save->data);
    save->table = MovieCastFontTable(movie, cast->number);
    if (save->data.empty() && save->table == nullptr) {
        delete save;
        return nullptr;
    }
    return save;
}

int32_t WriteCastSave(CastFontSave *save, CastLib *cast, KvlStream *stream, uint32_t *size) {
    return WriteFmapChunk(cast, &save->data, save->table, stream, size);
}

// The data keep those fonts from here on, whatever becomes of the save.
int32_t EndCastSave(CastFontSave *save, CastLib *cast) {
    KvlHandle handle = FmapHandle(save->data);
    delete save;
    if (handle == nullptr) return 0;
    KvlDisposeHandle(cast->fontTable);
    cast->fontTable = handle;
    return 1;
}

// ---- saving

int32_t BitmapDepth(const CastMember *m, uint32_t releaseLevel) {
    if (m->type != kMemberTypeBitmap || m->typeRecord == nullptr) return 0;
    BitmapTypeRecord r;
    if (!ReadBitmapTypeRecord(static_cast<const uint8_t *>(KvlHandleData(m->typeRecord)),
                              KvlGetHandleSize(m->typeRecord), releaseLevel, m->attrFlags, &r))
        return 0;
    return r.depth;
}

bool FollowsMovieCompression(MovieRecord *movie, CastMember *m) {
    const BitmapTypeData *d = BitmapDataOf(m);
    if (d == nullptr || d->depth != 32) return false;
    SnvMemberValue value{};
    if (!SendMemberOp(m, movie->player, kMemberOpGetProperty, kBitmapPropCompression,
                      reinterpret_cast<intptr_t>(&value)))
        return false;
    const auto mode = static_cast<intptr_t>(value.word[0]);
    return mode == kBitmapCompressionQuality ||
           (mode == kBitmapCompressionMovie &&
            static_cast<uint8_t>(movie->config.imageCompression) == kBitmapCompressionQuality);
}

} // namespace

void InstallCastLibraryHooks(void) {
    static const CastLibraryHooks kLibraries = {AddCastLibRecord,    UseCastLibByFile,    ReleaseLib,
                                                ResetCastLib,        CastLibFreeContents, CastLibCreateMemberList,
                                                InsertMemberSlot,    DisposeMember,       CallMemberProc,
                                                ListMemberMediaTags, ProduceMemberChunk};
    static const CastFontHooks kFonts = {ReadMovieMap,     WriteMovieMap,      UpdateMovieCharMap,
                                         FreeMovieFontMap, ClearCastFontTable, ReadCastTable,
                                         BeginCastSave,    WriteCastSave,      EndCastSave};
    static const CastLoadHooks kLoad = {AddMovieCast,          LoadMovieCasts,          InvalidateRemapCache,
                                        LastMemberOfMovieCast, PreloadAnnexMembers,     AnnexMembersReady,
                                        ConvertVideoMembers,   ConvertRichTextMembers,  PreloadScoreOrderMembers,
                                        PreloadMemberRange,    PreloadFrameRangeChecked};
    static const CastSaveHooks kSave = {RemapCastMemberRefs, GetMemberLinkedFile,    SetMemberLinkedFile,
                                        WriteCastLinks,      LoadMemberNow,          PurgeMemberIfUnused,
                                        BitmapDepth,         FollowsMovieCompression};
    SetCastLibraryHooks(&kLibraries);
    SetCastFontHooks(&kFonts);
    SetCastLoadHooks(&kLoad);
    SetCastSaveHooks(&kSave);
}
