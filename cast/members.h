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

// Inserts a cleared slot at its sorted place; null when a slot for the
// number exists already, the number is outside 1..32000 or memory runs out.
CastMember *InsertMemberSlot(CastLib *cast, int32_t number);

// Iteration over a cast library's slots in order.
struct MemberIter {
    CastLib *cast;
    int32_t next;
};
MemberIter *MemberIterNew(EngineSession *session, int32_t castLib);
CastMember *MemberIterNext(MemberIter *iter);
void RefreshMemberIterator(MemberIter *iter, uint32_t ref);
void MemberIterDispose(MemberIter *iter);

// FormatMemberName (chunkfile/cast_records.h) with no movie.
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
