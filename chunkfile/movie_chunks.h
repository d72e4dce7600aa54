// The movie-level chunks beside the configuration record: the cast list
// (TCsL), score order (Sord), file info (QVFI), frame labels (QVLB), tiles
// (QVTL) and frame durations (QVtc), and the records a movie keeps them in.
// Bodies are big-endian; every count, offset and length is checked against
// the body, and a damaged body answers -120 unless a more precise code is
// given below.
//
// Readers take a stream positioned at the body and the body's length;
// writers take a stream or none (then only the length is computed) and give
// the body's length. Writers answer 1, or 0 when the stream reports an error.
// The records are plain structs a movie embeds; the readers take them and a
// MovieChunkContext, never the movie record itself.
#pragma once

#include <cstdint>

#include "chunkfile/cast_records.h"
#include "chunkfile/charset.h"
#include "chunkfile/config_record.h"
#include "chunkfile/container.h"

#include "platform/list.h"
#include "platform/stream.h"

enum : uint32_t {
    kTagTCsL = FourCC('T', 'C', 's', 'L'),
    kTagSord = FourCC('S', 'o', 'r', 'd'),
    kTagQVFI = FourCC('Q', 'V', 'F', 'I'),
    kTagQVLB = FourCC('Q', 'V', 'L', 'B'),
    kTagQVTL = FourCC('Q', 'V', 'T', 'L'),
    kTagQVtc = FourCC('Q', 'V', 't', 'c'), // frame durations: read and written under this tag
    kTagQVTC = FourCC('Q', 'V', 'T', 'C'), // frame durations as some writers saved them: read when QVtc is absent
    kTagQVSC = FourCC('Q', 'V', 'S', 'C'),
    kTagCASStar = FourCC('C', 'A', 'S', '*'),
    kTagCASt = FourCC('C', 'A', 'S', 't'),
    kTagCinf = FourCC('C', 'i', 'n', 'f'),
    kTagCcl = FourCC('c', 'c', 'l', ' '),
};

enum : int32_t {
    kErrCastRecordSave = -441, // a member record could not be written or stored
    kTileCount = 8,
    kCastListItemsPerCast = 4,
};

// ---- records ---------------------------------------------------------------------

// Frame labels: count + 1 entries {u16 frame, u16 text offset} in `entries`
// (the last a sentinel whose offset is the end of the text), the texts back
// to back in `text`, in the platform set.
struct FrameLabelList {
    KvlHandle entries;
    KvlHandle text;
    int16_t count;
};

struct TileEntry {
    uint32_t member; // MovieMemberRef: high half member number (0 the built-in tile), low half movie cast index
    int32_t left, top, right, bottom;
};

struct TileTable {
    TileEntry entries[kTileCount];
    int8_t count;
    KvlHandle images[kTileCount]; // the tile images, made and owned by the drawing code
};

// Per-frame durations: signed 32-bit words in memory order; word 0 the last
// frame n covered, the word at position f + 1 the milliseconds of frame f.
struct FrameDurationTable {
    KvlHandle words; // null: the movie has no table
};

// The file-info list and the movie flags it carries in header word 3.
struct FileInfo {
    KvlHandle list;               // IndexedList with a 20-byte owner header of 32-bit words
    int32_t optionA;              // bit 6
    int32_t optionB;              // bit 8
    int32_t optionC;              // bit 14
    int32_t editShortcutsEnabled; // bit 15
    int32_t valueFlagE;           // bit 12, with the value from item 6
    uint16_t valueE;
};

// Members in the order the score first uses them: 4-byte items {u16 movie cast index, u16 member}.
struct ScoreOrderEntry {
    uint16_t castIndex;
    uint16_t member;
};
struct ScoreOrderList {
    KvlList *items; // ScoreOrderEntry; null when the movie has none
};

struct MovieCastEntry {
    uint16_t castLib; // the cast library's engine-wide number
    KvlHandle name;   // NUL-terminated
    uint32_t preloadMode;
    uint16_t index;     // position in the table, 1..count
    uint32_t ownerId;   // 1024 external, the internal cast's own id otherwise
    void *fontTable[2]; // the cast's font table mapped for this movie; empty until built
    MovieRecord *movie;
};

// The movie's cast table: position 0 holds a zero placeholder so that
// positions and indexes coincide.
struct MovieCastTable {
    KvlList *entries; // MovieCastEntry
    int16_t count;
};

// What the movie-level readers and writers need of the movie. The records
// themselves are handed separately; `movie` is only stored into what the
// cast list makes.
struct MovieChunkContext {
    EngineSession *session;
    MovieRecord *movie;
    EngineMovie *engineMovie;  // handed to the host's locate callback
    MovieInstance *instance;   // handed to the host's cast-list callback
    ConfigRecord *config;      // the movie's record: path style, copied into internal casts
    const CharMap *charMap;    // null: the default map
    const FileSpec *movieSpec; // the movie file: base folder for casts, origin for the security check
    int32_t fromCompressed;    // the movie came from a compressed container
};

// The four words the cast-table and member-record readers take.
struct CastLoadContext {
    const CharMap *charMap;
    int32_t releaseLevel;
    int32_t pathStyle;
    const ScoreOrderList *scoreOrder; // its length sizes the member list
};

// ---- cast list (TCsL) ------------------------------------------------------------------
// String resource of "Internal" in the language the support library reports.
int32_t InternalNameString(int32_t language);
int32_t MovieCastTableNew(MovieCastTable *table);
// Releases every entry's library use and name, then the table.
void MovieCastTableFree(MovieCastTable *table, EngineSession *session);
MovieCastEntry *GetMovieCastEntry(MovieCastTable *table, int32_t index);
// Appends with index = current length; the index, 0 on failure.
int32_t AppendMovieCastEntry(MovieCastTable *table, MovieCastEntry *entry);
int32_t ReadCastList(MovieChunkContext *ctx, MovieCastTable *table, KvlStream *stream, uint32_t length);
int32_t WriteCastList(MovieChunkContext *ctx, MovieCastTable *table, KvlStream *stream, uint32_t *outLength);
// Names and external cast paths from the Mac set (direction 1) or to it (0), in place.
int32_t ConvertCastNamesCharset(EngineSession *session, MovieCastTable *table, const CharMap *map, int32_t direction);

// ---- locating external cast files -------------------------------------------------------
// Rewrites the name for a movie from a compressed container (".cst", ".cct",
// ".cxt" become ".cct"); 1 when the name changed.
int32_t FindCastFile(MovieChunkContext *ctx, FileSpec *spec);
// 1 when the file was found (spec then names it), 0 otherwise. In a safe-player
// session a path the file-access security check refuses is never opened.
int32_t OpenCastFile(MovieChunkContext *ctx, int32_t prompt, FileSpec *spec);
// Searches for a linked file: first where its stored path points, then through the
// host's locate callback when it offers one, else by its name in the base folder and in
// the movie's search folders (in a safe-player session only folders that the security
// check permits). 1 found.
int32_t LocateLinkedFile(MovieChunkContext *ctx, CastLib *cast, FileSpec *spec, int32_t kind, int32_t ask,
                         int32_t alert, int32_t search);
// The search folders of the movie's file-info list (item 3, a counted text;
// several folders are separated by CR or LF), each NUL-terminated, at most
// 261 characters, at most `room` of them. The count.
int32_t MovieSearchPathList(MovieRecord *movie, char (*folders)[262], int32_t room);
// 1 when a path carried in a movie may be opened: always outside a safe-player
// session, else when the file-access security check allows it.
int32_t MoviePathAllowed(MovieChunkContext *ctx, const FileSpec *target);

// ---- score order (Sord) -----------------------------------------------------------------
// Replaces the list; release levels below 0x500 store one u16 member per entry.
int32_t ReadScoreOrder(EngineSession *session, ScoreOrderList *order, int32_t releaseLevel, KvlStream *stream,
                       uint32_t length);
int32_t WriteScoreOrder(const ScoreOrderList *order, int32_t releaseLevel, KvlStream *stream, uint32_t *outLength);
void ScoreOrderFree(ScoreOrderList *order);

// ---- file info (QVFI) ----------------------------------------------------------------------
int32_t NewFileInfo(FileInfo *info);
void FileInfoFree(FileInfo *info);
int32_t ReadFileInfo(EngineSession *session, FileInfo *info, KvlStream *stream, uint32_t length);
int32_t WriteFileInfo(FileInfo *info, const CharMap *map, KvlStream *stream, uint32_t *outLength);
// Items 1, 2, 3, 7 and 8 from their byte 1 on, from (1) or to (0) the Mac set.
int32_t ConvertFileInfoCharset(FileInfo *info, const CharMap *map, int32_t direction);

// ---- frame labels (QVLB) ---------------------------------------------------------------------
int32_t LabelsNew(FrameLabelList *labels);
void LabelsFree(FrameLabelList *labels);
int32_t ReadLabels(EngineSession *session, FrameLabelList *labels, const CharMap *map, KvlStream *stream,
                   uint32_t length);
int32_t WriteLabels(EngineSession *session, const FrameLabelList *labels, const CharMap *map, KvlStream *stream,
                    uint32_t *outLength);

// ---- tiles (QVTL) ------------------------------------------------------------------------------
int32_t ReadTileTable(TileTable *tiles, int32_t releaseLevel, KvlStream *stream, uint32_t length);
int32_t WriteTileTable(const TileTable *tiles, KvlStream *stream, uint32_t *outLength);

// ---- frame durations (QVtc) ---------------------------------------------------------------------
int32_t ReadFrameDurations(EngineSession *session, FrameDurationTable *table, KvlStream *stream, uint32_t length);
int32_t WriteFrameDurations(const FrameDurationTable *table, KvlStream *stream, uint32_t *outLength);
void FrameDurationsFree(FrameDurationTable *table);

// ---- dispatch ----------------------------------------------------------------------------------
// The records a movie keeps its movie-level chunks in.
struct MovieChunkTargets {
    MovieCastTable *casts;
    ScoreOrderList *scoreOrder;
    FileInfo *fileInfo;
    FrameLabelList *labels;
    TileTable *tiles;
    FrameDurationTable *durations;
};
// Reads one movie-level chunk into its record; tags it does not know (the
// score among them, which the score unit reads) are ignored. 0 when the
// session holds an error afterwards.
int32_t DispatchMovieChunk(MovieChunkContext *ctx, MovieChunkTargets *targets, uint32_t tag, KvlStream *stream,
                           uint32_t length);
// Opens (tag, owner 1024) and dispatches it; frame durations fall back to
// QVTC when QVtc is absent. 1 when the chunk was present and read, 0 when it
// is missing (no error) or when reading it recorded an error.
int32_t ReadMovieChunkByTag(MovieChunkContext *ctx, MovieChunkTargets *targets, ContainerRef *ref, uint32_t tag);

// ---- per-cast chunks (CAS*, CASt, Cinf, 'ccl ') ---------------------------------------------------
int32_t ReadCastTable(EngineSession *session, CastLib *cast, ContainerRef *ref, const CastLoadContext *load);
int32_t ReadMemberRecord(CastMember *member, ContainerRef *ref, int32_t chunkIndex, const CastLoadContext *load);
// The stored record in a new handle, trimmed to its length; null on failure.
// The save's flags are passed through for the savers that call it; the
// record's bytes do not depend on them.
KvlHandle WriteMemberRecord(CastMember *member, const CharMap *map, int32_t flags);
int32_t WriteCastTable(EngineSession *session, CastLib *cast, ContainerRef *ref, const CharMap *map);
int32_t ReadCastInfo(EngineSession *session, CastLib *cast, ContainerRef *ref, MovieChunkContext *ctx);
int32_t WriteCastInfo(CastLib *cast, KvlStream *stream, uint32_t *outLength);
int32_t ReadCastLinkChunk(EngineSession *session, CastLib *cast, ContainerRef *ref, int32_t releaseLevel);
int32_t WriteCastLinkChunk(CastLib *cast, KvlStream *stream, uint32_t *outLength);

// Converts item `item` of an IndexedList from byte `firstByte` to its end, in
// place: from the Mac set (direction 1) or to it (0). 1, or 0 for a missing item.
int32_t ConvertListItemText(const CharMap *map, KvlHandle list, int32_t item, int32_t direction, int32_t firstByte);
