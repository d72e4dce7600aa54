// The movie record: what a movie holds while it is open (its score player,
// stage context, open file, configuration, cast table, labels and the
// rest), and the small accessors of it that every layer above the chunk
// files reads and writes. Making, opening, taking over and disposing
// records is the movie layer's (core/movie.h), as are the accessors that
// reach the score player or the stage.
#pragma once

#include "chunkfile/movie_chunks.h"
#include "core/base/engine.h"

struct ScriptMemberStore;
struct ZemStream;

// {purge callback, 2, the record}: the support library keeps the record's
// address for as long as the client is registered.
struct MoviePurgeClient {
    KvlPurgeProc proc;
    intptr_t kind;
    MovieRecord *record;
};

// The caret of the field being edited: the draw pass shows or hides the
// window's text caret from it.
struct FieldCaretRecord {
    int32_t changed;
    int32_t visible;
    ScorePlayer *player;
    int32_t channel; // 0-based
};

struct MovieRecord {
    ScorePlayer *player;
    EngineMovie *movie;
    StageContext *stage;
    ContainerRef fileRef; // fileRef.file: the ChunkFile of the open file
    SnvWord hostWord;     // passed to the host in the movie description
    uint32_t flags;       // kMovieResetForPlay
    FileSpec spec;        // empty path when no file
    int32_t saveOnLeave;  // updateMovieEnabled
    int32_t fileOpen;     // fileRef.file is valid; members may be purged and reloaded
    int32_t loadInProgress;
    int32_t modified;        // a movie setting changed
    int32_t downloadState;   // stage of the required-Annex download of a streamed load
    int32_t loadStage;       // progress of a load that waits for data; 0 when none runs
    int32_t loadFlags;       // the flags the load runs with
    uint32_t baseOffset;     // of the movie inside its file
    int32_t loaded;          // a load ended with success
    int32_t fromCompressed;  // the file is a compressed container
    int32_t temporaryFile;   // the file was made as a temporary and goes with the movie
    KvlList *keptCasts;      // numbers of external libraries whose uses a reload keeps
    ZemStream *waitStream;   // the file's stream, held while a load waits for data
    int32_t sharedCast;      // library number of the movie's "shared.cst", 0 none
    int32_t sharedCastFirst; // its first member number
    MovieCastTable castTable;
    uint16_t configLead; // the word kept before the configuration record, 1 once open
    ConfigRecord config;
    int32_t releaseLevel; // derived from config
    TileTable tiles;
    int32_t navFlag;
    uint8_t navPending;
    uint8_t checkBoxType; // the text option byte
    int32_t soundDisabled[2];
    MoviePurgeClient purge;
    int32_t updateWindowOnTick; // the per-tick service updates the stage window
    int32_t openFlagBit0;
    int32_t preloadEventAbort;
    int32_t centerStage;
    int32_t switchColorDepth;
    int32_t fixStageSize;
    int32_t stageUpdatesDisabled;
    int32_t requestedScreenDepth; // what the movie asked of the screens; they are left alone
    int32_t startFrame;           // of a preloaded record
    int32_t startPending;
    char startLabel[256];
    int32_t walkEntries;
    int32_t walkDepth;
    FileInfo fileInfo;
    FrameLabelList labels;
    ScoreOrderList scoreOrder;
    KvlColorTable *grey2; // 2-level and 4-level grey ramps
    KvlColorTable *grey4;
    ScriptMemberStore *scriptMembers;       // the internal cast 1 while only script members exist
    int32_t waitForClick;                   // the score waits for a click (or key); a click on the stage clears it
    int32_t stopRequested;                  // the frame step's waits give up
    int32_t noTransitions;                  // frames show without their transitions
    int32_t skipWaits;                      // the tempo channel's waits are skipped
    KvlList *memberQueue;                   // movie-relative references of members queued for loading; null: no queue
    int32_t noPaletteEffects;               // palettes change at once, without fades or cycling
    struct PaletteTableCache *paletteCache; // colour tables made for built-in palettes
    int32_t paletteMapping;   // the file's palette-mapping flag word: bitmaps keep their own palettes' tables
    struct FontMap *fontMap;  // the movie's own font map from its file; null until read
    struct CharMap *charMap;  // its recoding of the file's texts; null: the default one
    int32_t activeCastLib;    // the cast library the scripting side's activeCastLib names
    SnvWord hostSetting;      // a setting word the record keeps for the host (movie property 7)
    int32_t useFastQuads;     // the useFastQuads flag word
    int32_t recompressOnSave; // the image compression changed: 32-bit bitmaps are compressed again on save
    // A linked movie opened by a member of another movie.
    int32_t linkedMovie;
    int32_t linkedDepth;       // 1 for a movie linked from a top movie
    MovieRecord *linkedParent; // the record whose member opened it
    FieldCaretRecord caret;
    KvlList *missingAnnexTypes; // SymbolIds of Annex media types reported missing, sorted; null none
};

enum : uint32_t {
    kMovieStageAtOrigin = 0x4, // stage placement puts the stage at 0, 0
    kMovieResetForPlay = 0x10,
};

StageContext *MovieStageContextFast(EngineMovie *movie);
uint32_t GetMovieRecordFlags(EngineMovie *movie);
MovieInstance *GetMovieInstanceOfMovie(EngineMovie *movie);
void SetMovieNavFlag(MovieRecord *record, int32_t flag);
int32_t GetMovieNavFlag(const MovieRecord *record);
void SetMovieNavPending(MovieRecord *record, uint8_t pending);
uint8_t MovieTextOptionByte(const MovieRecord *record);
int32_t MoviePurgeAllowed(const MovieRecord *record);
// The movie's pending flag, cleared by the reading.
int32_t TakeMoviePendingFlag(EngineMovie *movie);
// The movie-relative form of an engine-wide reference: the cast half becomes
// the index of the movie cast entry naming that library (16384 + the library
// number when none does); 0 and the built-in cast pass through.
uint32_t MemberRefToMovieRef(MovieRecord *record, uint32_t ref);
void GetMovieStageColor(const MovieRecord *record, uint8_t color[4]);
int32_t MovieColorDepth(const MovieRecord *record);
int32_t MovieConfigTempo(const MovieRecord *record);
void GetMovieStageRect(const MovieRecord *record, StageRect *rect);
void SetMovieStageRect(MovieRecord *record, const StageRect *rect);
uint32_t GetMovieDefaultPalette(const MovieRecord *record);
void SetMovieDefaultPalette(MovieRecord *record, uint32_t ref);
void InitMovieConfigDefaults(MovieRecord *record);
int32_t MovieInfoWord4(const MovieRecord *record);
void MovieSetMonitorDepth(MovieRecord *record);
// The sound layer's flag, set under the movie's context.
void SetSoundLayerFlag(EngineMovie *movie, int32_t flag);
int32_t GetSoundLayerFlag(EngineMovie *movie);

// ---- movie events -------------------------------------------------------------------------

// Posting a movie event tells the components and queues a notice for the
// host: that is the movie layer's, which installs its poster at start-up
// (InstallMovieEventPoster). Without one nothing is posted and the answer is 0.
using MovieEventPoster = int32_t (*)(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t data0,
                                     intptr_t data1);
void SetMovieEventPoster(MovieEventPoster poster);
int32_t PostMovieEvent(EngineMovie *movie, ScorePlayer *player, int32_t code, intptr_t data0, intptr_t data1);

// ---- reading its file ---------------------------------------------------------------------

// The movie's map to the platform's set for texts of its file: its own font
// map's recoding when it has one, else the default one.
const CharMap *MovieCharMap(const MovieRecord *movie);
// What the chunk readers need of the movie, for finding and reading cast files.
MovieChunkContext MovieChunkContextOf(MovieRecord *movie, EngineSession *session);
