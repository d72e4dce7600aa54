// The records of a movie's casts as its chunks hold them: the container
// reference a library reads through, the cast library and its member slots,
// the message a member's type handler takes, and their numbers (member
// types, operations, flags, attribute fields and media tags). The chunk
// readers and writers fill and write these records; the cast libraries
// (cast/castlib.h, cast/members.h) own them and give them their behaviour.
#pragma once

#include <cstddef>
#include <cstdint>

#include "chunkfile/config_record.h"
#include "core/base/engine.h"

// A container reference: the session, the open ChunkFile, the access mode
// (1 read, 3 read and write) and the internal file code of the last open.
struct ContainerRef {
    EngineSession *session;
    ChunkFile *file;
    int32_t access;
    int32_t fileCode;
};

enum : int32_t {
    kMemberNumberMax = 32000,
    kCastOwnerExternal = 1024, // an external cast's chunks live under the file's own owner id
    kCastFileKind = 22,        // file kind of cast files for the search and the file dialog
};

struct CastLib {
    int32_t number;         // 1.. in the session; 0 while a description is being built
    ContainerRef container; // an external library's own cast file
    EngineSession *session;
    uint32_t useCount;
    int32_t loaded;   // 1 once the member list exists
    int32_t internal; // 1 when the library lives inside a movie file
    int32_t modified;
    MovieRecord *movie;       // the movie whose file holds an internal library
    KvlHandle fileSpec;       // FileSpec of the cast file (external)
    KvlHandle recordedFolder; // FileSpec of the folder recorded in the Cinf chunk
    intptr_t hostFileWord;    // what the host's go-to-movie hook answered for the file
    int32_t ownerId;          // 1024 external, above 1024 internal
    KvlList *members;         // CastMember slots sorted by member number
    int32_t lookupNumber;     // lookup cache: member number of the last slot found, -1 none
    int32_t lookupIndex;
    KvlHandle linkData;  // the stored cast links as read, kept until relinked
    ConfigRecord config; // the library's own record; an internal one copies its movie's
    int32_t fromCompressed;
    KvlHandle castInfo;                // the Cinf list
    int32_t ownsBlock;                 // 1 when the registry allocated this record and frees it at release
    int32_t loadStage;                 // progress of a cast-file load that waits for data
    int32_t scriptContext;             // compiled-script context on the script side, 0 none
    KvlHandle fontTable;               // from the Fmap chunk; an empty handle for a new library
    struct CastMember *lookupSlot;     // lookup cache: the slot found last
    KvlList *nameIndex;                // sorted name index of the members
    KvlHandle linkList;                // the cast link list (cast/cast_links.h)
    intptr_t hostData;                 // its address goes to the host's removal notice
    int32_t oldWriter;                 // the saved record has a writer version below 1800
    int32_t linkUse;                   // made while resolving a stored link: its first use waits for a movie entry
    struct FontNumberTable *textFonts; // its field and button members' font table, made on first use
};

enum : int32_t {
    kMemberTypeNone = 0,
    kMemberTypeBitmap = 1,
    kMemberTypeFilmLoop = 2,
    kMemberTypeField = 3,
    kMemberTypePalette = 4,
    kMemberTypePicture = 5,
    kMemberTypeSound = 6,
    kMemberTypeButton = 7,
    kMemberTypeShape = 8,
    kMemberTypeMovie = 9,
    kMemberTypeVideo = 10,
    kMemberTypeScript = 11,
    kMemberTypeRichText = 12,
    kMemberTypeOle = 13,
    kMemberTypeTransition = 14,
    kMemberTypeAnnex = 15,
    kMemberTypeLast = 15,
    kMaxMemberNumber = 32000,
};

// Operation codes of a MemberMessage.
enum : int32_t {
    kMemberOpCreate = 0,
    kMemberOpImport = 1,
    kMemberOpErase = 2,
    kMemberOpDuplicate = 3,
    kMemberOpStored = 4,
    kMemberOpLoad = 5,
    kMemberOpTakeChunk = 6,    // arg1 1, arg2 stream, arg3 tag, arg4 byte count
    kMemberOpProduceChunk = 7, // arg1 flag, arg2 stream or 0 (size only), arg3 tag, arg4 out count, arg5 out word
    kMemberOpUnload = 8,
    kMemberOpMemoryNow = 9,
    kMemberOpMemoryLoaded = 10,
    kMemberOpCopyToClipboard = 11,
    kMemberOpPasteFromClipboard = 12,
    kMemberOpLinkedFileKind = 14,
    kMemberOpSpriteType = 15,
    // arg1 stream, arg2 release level, arg3 byte count of the record, or
    // kMemberRecordInStream when it is read from a member stream.
    kMemberOpReadTypeRecord = 16,
    // arg1 stream (null: size only), arg2 out byte count (int32_t *), arg3 1
    // when it is written into a member stream.
    kMemberOpWriteTypeRecord = 17,
    kMemberOpCountMediaTags = 18,
    kMemberOpListMediaTags = 19,
    kMemberOpPropertyBySymbol = 20,
    kMemberOpCallHandler = 21,
    kMemberOpRemapRefs = 22,
    kMemberOpExportMedia = 23,
    kMemberOpImportMedia = 24,
    kMemberOpGetProperty = 25,
    kMemberOpSetProperty = 26,
    kMemberOpScroll = 27,
    kMemberOpPrepare = 28,
    kMemberOpCompareMedia = 29,
    kMemberOpFinishAnnex = 30,
    kMemberOpCastNotice = 31,
    kMemberOpQueue = 32,
    kMemberOpLast = 32,
};
enum : intptr_t { kMemberRecordInStream = -1 };

// Member flags.
enum : uint32_t {
    kMemberHilite = 0x100,
    kMemberLoaded = 0x200,
    kMemberNotReady = 0x400,
    kMemberChunksQueued = 0x800,
    kMemberLinkMissing = 0x1000,
    kMemberLinkLocated = 0x2000,
    kMemberErasing = 0x4000,
    kMemberAnnexKindFlag = 0x8000, // a mark an Annex keeps on its member (linked-file slot 11)
};
// Change flags since the last save.
enum : uint32_t {
    kChangeAttributes = 1,
    kChangeMedia = 2,
    kChangeScriptText = 4,
    kChangeOther = 8,
    kChangeRedrawOnly = 0x10,
};
// Attribute flag bits (the attribute header's word 3).
enum : uint32_t {
    kAttrLinked = 0x01,
    kAttrAutoHilite = 0x02,
    kAttrBit5 = 0x20,
    kAttrCompileError = 0x40,
    kAttrThumbnail = 0x80,
    kAttrBit8 = 0x100,
};
// Attribute fields (items of the attribute list).
enum : int32_t {
    kAttrText = 0,
    kAttrName = 1,
    kAttrLinkFolder = 2,
    kAttrLinkName = 3,
    kAttrStyleRuns = 6,
    kAttrAnnexTypeClass = 9, // an Annex member's media type: its class id, 16 bytes
    kAttrAnnexTypeName = 10, // and its display name, NUL-terminated, at most 64 bytes
    kAttrHostText11 = 11,
    kAttrAnnexRect = 12, // an Annex member's default rect: top, left, bottom, right, 32 bits big-endian
    kAttrAnnexClassId = 15,
    kAttrFormatName = 16,
    kAttrCreated = 17,
    kAttrModified = 18,
    kAttrModifier = 19,
    kAttrComments = 20,
    kAttrCompression = 21,
};
enum : uint32_t {
    kTagEdiM = 0x6564694D, // 'ediM', a member's generic media
    kTagThum = 0x5468756D, // 'Thum'
    kTagBITD = 0x42495444, // 'BITD'
};

enum : size_t { kMemberTypeDataBytes = 88 };

struct CastMember {
    EngineSession *session;
    uint32_t ref;          // MemberRef: low half cast library number, high half member number
    int32_t type;          // 1..15, 0 empty slot
    int32_t ownerId;       // chunk owner id of the media chunks (the CASt record's index); below 1 none
    int32_t purgeList;     // purge list 0..3
    uint32_t purgeNext;    // MemberRef of the next (older) member of that list; member 0 none
    uint32_t purgePrev;    // MemberRef of the previous (newer) member
    int32_t linkKind;      // location kind of a linked file; 4 a network stream
    void *linkStream;      // stream object on a linked file, one reference held
    void *linkStreamProps; // its property-query object
    KvlHandle media;       // the generic media ('ediM'), null when not in memory
    KvlHandle thumbnail;   // a thumbnail picture not yet saved to its 'Thum' chunk; null: the chunk, if any
    uint32_t flags;        // kMemberLoaded and the rest
    uint32_t queueFlags;   // 0x4: on its movie's member queue
    uint32_t changeFlags;
    uint32_t changeCount;       // media changes
    uint32_t scriptChangeCount; // script-text changes
    intptr_t hostData;          // the host's word
    uint32_t useCount;
    int32_t pathStyle;    // of the file the member was read from
    KvlHandle attrs;      // the attribute list (an IndexedList), null until needed
    uint32_t attrFlags;   // attribute header word 3
    uint32_t attrWordB;   // attribute header word 4: the compiled script's number
    KvlHandle script;     // attribute header word 1: the compiled script, null none
    KvlHandle typeRecord; // the stored type record while the type has no handler of its own
    int32_t saveIndex;    // while a save runs: the index its CASt record gets in the file written; -1 none
    alignas(8) uint8_t typeData[kMemberTypeDataBytes]; // laid out by the type's handler
};

struct MemberMessage {
    CastMember *member;
    ScorePlayer *context;
    int32_t op;
    intptr_t arg[6]; // arg1 .. arg6 at arg[0] .. arg[5]
};

inline int32_t MemberRefCastLib(uint32_t ref) { return static_cast<int32_t>(ref & 0xFFFFu); }
inline int32_t MemberRefMember(uint32_t ref) { return static_cast<int16_t>(ref >> 16); }
// (MakeMemberRef(cast, member) is in chunkfile/config_record.h.)

// ---- lookups -----------------------------------------------------------------------
// The cast library numbered n (1..count) of a session, or null.
CastLib *CastLibAt(EngineSession *session, int32_t n);
ChunkFile *CastLibChunkFile(const CastLib *cast);
// The record numbered n, null for none; a hit fills the session's lookup cache.
CastLib *GetCastLib(EngineSession *session, int32_t number);
CastLib *CastLibOfMember(const CastMember *member);
// Member numbers of the first and last slot, and of the first and last
// occupied slot; 0 when there is none.
int32_t CastLibFirstSlotMember(const CastLib *cast);
int32_t CastLibLastSlotMember(const CastLib *cast);
int32_t CastLibFirstMember(const CastLib *cast);
int32_t CastLibLastMember(const CastLib *cast);
void ResetMemberLookupCache(CastLib *cast);

int32_t MemberNumber(const CastMember *member);
// The slot for the member number, or null; `index` receives its place, or
// the place a slot for it would be inserted at. Uses and fills the lookup cache.
CastMember *LookupMemberSlot(CastLib *cast, int32_t number, int32_t *index);
// The session-wide form: `found` 1 when the slot exists.
int32_t LookupMemberSlotByRef(EngineSession *session, uint32_t ref, int32_t *found, CastMember **slot);
CastMember *GetMemberByRef(EngineSession *session, uint32_t ref);
int32_t IsCastLibExternal(EngineSession *session, int32_t castLib);
// The container that holds the member's chunks (its cast's own file or the
// movie's), or null.
ChunkFile *MemberChunkFile(const CastMember *member);
// Index of the member's chunk of the tag, or -1.
int32_t FindMemberChunk(const CastMember *member, uint32_t tag);
// Whether the member's media are in memory (a shape has none to read).
int32_t MemberMediaLoaded(const CastMember *member);
// Whether the member's media live in a linked file (attribute flag kAttrLinked).
int32_t IsMemberLinked(const CastMember *member);
// "member %ld of castLib %ld%s" with the movie-relative cast number, or
// "member %ld of PLAYER-CAST %ld%s" without a movie. A null buffer uses a
// static one (overwritten by the next call). Buffers hold at least 96 bytes.
const char *FormatMemberName(uint32_t ref, MovieRecord *movie, char *buffer);
