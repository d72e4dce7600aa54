// The member store: every member of a cast library is one CastMember slot
// in the library's member list, and everything a member type does is
// reached through one message, CallMemberProc, that goes to the handler of
// the member's type. Whatever a handler does not answer itself goes to
// DefaultMemberProc.
//
// Types whose own handlers come later are kept opaque: their type record
// and their media chunks are held byte for byte, so that loading, member
// streams and saving lose nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "cast/castlib.h"
#include "chunkfile/chunk_io.h"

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

// A message with the member, context and op set and every argument 0.
MemberMessage MakeMemberMessage(CastMember *member, ScorePlayer *context, int32_t op);
// Hands the message to the handler of the member's type; 0 for no member or
// a type outside 1..15. Handlers answer 1 handled or ok, 0 otherwise.
int32_t CallMemberProc(MemberMessage *message);
// What every handler falls back to.
int32_t DefaultMemberProc(MemberMessage *message);
// Sends op with up to three arguments; the handler's answer.
int32_t SendMemberOp(CastMember *member, ScorePlayer *context, int32_t op, intptr_t a1 = 0, intptr_t a2 = 0,
                     intptr_t a3 = 0);

// 1..14 to the type's symbol; any other value unchanged. And back.
intptr_t MemberTypeSymbol(intptr_t type);
intptr_t MemberTypeFromSymbol(intptr_t symbol);

inline int32_t MemberRefCastLib(uint32_t ref) { return static_cast<int32_t>(ref & 0xFFFFu); }
inline int32_t MemberRefMember(uint32_t ref) { return static_cast<int16_t>(ref >> 16); }
// (MakeMemberRef(cast, member) is in chunkfile/config_record.h.)
int32_t MemberNumber(const CastMember *member);

// The slot for the member number, or null; `index` receives its place, or
// the place a slot for it would be inserted at. Uses and fills the lookup cache.
CastMember *LookupMemberSlot(CastLib *cast, int32_t number, int32_t *index);
// The session-wide form: `found` 1 when the slot exists.
int32_t LookupMemberSlotByRef(EngineSession *session, uint32_t ref, int32_t *found, CastMember **slot);
CastMember *GetMemberByRef(EngineSession *session, uint32_t ref);
// Inserts a cleared slot at its sorted place; null when a slot for the
// number exists already, the number is outside 1..32000 or memory runs out.
CastMember *InsertMemberSlot(CastLib *cast, int32_t number);
int32_t IsCastLibExternal(EngineSession *session, int32_t castLib);

// The container that holds the member's chunks (its cast's own file or the
// movie's), or null.
ChunkFile *MemberChunkFile(const CastMember *member);
// Index of the member's chunk of the tag, or -1.
int32_t FindMemberChunk(const CastMember *member, uint32_t tag);

// Iteration over a cast library's slots in order.
struct MemberIter {
    CastLib *cast;
    int32_t next;
};
MemberIter *MemberIterNew(EngineSession *session, int32_t castLib);
CastMember *MemberIterNext(MemberIter *iter);
void RefreshMemberIterator(MemberIter *iter, uint32_t ref);
void MemberIterDispose(MemberIter *iter);

// "member %ld of castLib %ld%s" with the movie-relative cast number, or
// "member %ld of PLAYER-CAST %ld%s" without a movie. A null buffer uses a
// static one (overwritten by the next call). Buffers hold at least 96 bytes.
const char *FormatMemberName(uint32_t ref, MovieRecord *movie, char *buffer);
const char *FormatMemberRefName(const CastMember *member, char *buffer);
// Records `code` in the member's session with its name; 1.
int32_t ReportMemberError(CastMember *member, int32_t code);

// Attribute list access. Absent lists and items read as empty.
int32_t EnsureMemberAttrs(CastMember *member);
// Copy of field `field` (no terminator) into a new handle; null when empty.
KvlHandle GetMemberAttr(const CastMember *member, int32_t field);
size_t MemberAttrLength(const CastMember *member, int32_t field);
// Pointer into the list (valid until it changes) and length; null when empty.
const uint8_t *MemberAttrBytes(const CastMember *member, int32_t field, size_t *length);
// Stores the bytes as field `field` (empty clears it). 1 ok.
int32_t SetMemberAttr(CastMember *member, int32_t field, const void *bytes, size_t length);

// The media format name (field 16) NUL-terminated into the buffer; its length.
int32_t GetMemberMediaFormatName(const CastMember *member, int32_t max, char *buffer);
int32_t SetMemberMediaFormatName(CastMember *member, const char *text);

// The media tags of the member into a new handle of u32 tags: the generic
// `ediM` first (unless without-generic is set) when the member has it, then
// the handler's. Answers the count; the caller frees the handle.
int32_t ListMemberMediaTags(CastMember *member, int32_t withoutGeneric, KvlHandle *out);
// Appends a tag to a tag handle holding `count` tags. 1 ok.
int32_t AppendMediaTag(KvlHandle tags, int32_t *count, uint32_t tag);

// Generic media. The read stream is on the media handle or on the chunk;
// the caller closes it.
KvlStream *OpenMemberMediaStream(CastMember *member);
// Reads the ediM chunk into `media` on first use; 1 when the member has it now.
int32_t LoadMemberEdimMedia(CastMember *member);
// Bytes of the handle, or of the chunk.
uint32_t MemberMediaSize(const CastMember *member);
// Writes the handle's bytes, or copies the chunk, to the stream (null: count
// only); the byte count, -1 when a write fails.
int64_t WriteMemberEdim(CastMember *member, KvlStream *stream);

// Chunk operations on the member's cast file. ReadMemberChunk: 0 failed, 1
// done (no chunk: size 0, nothing given), 2 not yet arrived. With a handle
// wanted the whole chunk is read into it, and a stream, when wanted too,
// reads that handle; the caller closes the stream and frees the handle. A
// stream without a handle is refused.
int32_t ReadMemberChunk(CastMember *member, uint32_t tag, uint32_t *size, KvlStream **stream, KvlHandle *handle);
// ReadMemberChunk into a handle, each piece of the body handed to `piece` as
// it arrives (ReadChunkInPieces).
int32_t ReadMemberChunkInPieces(CastMember *member, uint32_t tag, KvlHandle *handle, ChunkPieceProc piece,
                                void *context);
int32_t ProduceMemberChunk(MovieRecord *movie, CastMember *member, uint32_t tag, KvlStream *stream, int32_t *size,
                           intptr_t *word, int32_t flag);
// Deletes every media chunk of the member and its record chunk; 1 when all went.
int32_t DeleteMemberChunks(CastMember *member);
void RemoveMemberThumbnail(CastMember *member);
// The member's thumbnail picture (attribute flag kAttrThumbnail): the one
// set since it was read, else its 'Thum' chunk, as a new handle the caller
// owns; null when it has none or the chunk cannot be read.
KvlHandle CopyMemberThumbnail(CastMember *member);
// Keeps a copy of the picture handle's bytes as the thumbnail and sets the
// flag; a save writes it as the member's 'Thum' chunk. 1, or 0 (no picture,
// out of memory) with nothing changed.
int32_t SetMemberThumbnail(CastMember *member, KvlHandle picture);
// Reads the 'Thum' chunk into memory (when it is not there already), so
// that the thumbnail stays with the member when its chunks leave the file.
// 1, or 0 when the flag is set and the chunk cannot be read.
int32_t LoadMemberThumbnail(CastMember *member);

// 1 when every existing media chunk is preloaded, or the cast has no file;
// else `loading` says whether one is being read now.
int32_t MemberChunksReady(MovieRecord *movie, CastMember *member, int32_t *loading);

// Frees what a member owns and clears it to an empty slot, keeping session
// and ref; the handler is told (op 2) first. Used by the cast library when
// it removes its slots.
void DisposeMember(CastMember *member);
