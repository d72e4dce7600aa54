// Cast libraries as the engine core reaches them: numbered engine-wide in the
// session's cast-library list, each naming the container its members live in.
//
// The registry here is what the movie-level chunk readers need: adding a
// library from a filled description, finding one already open on a file,
// uses and release. Members are CastMember slots (cast/members.h) in a
// list sorted by member number.
#pragma once

#include "chunkfile/config_record.h"
#include "core/engine.h"

// A container reference: the session, the open ChunkFile, the access mode
// (1 read, 3 read and write) and the internal file code of the last open.
struct ContainerRef {
    EngineSession *session;
    ChunkFile *file;
    int32_t access;
    int32_t fileCode;
};

enum : int32_t {
    kCastOwnerExternal = 1024, // an external cast's chunks live under the file's own owner id
    kCastFileKind = 22,        // file kind of cast files for the search and the file dialog
};

struct CastLib {
    int32_t number;           // 1.. in the session; 0 while a description is being built
    ContainerRef container;   // an external library's own cast file
    EngineSession *session;
    uint32_t useCount;
    int32_t loaded;           // 1 once the member list exists
    int32_t internal;         // 1 when the library lives inside a movie file
    int32_t modified;
    MovieRecord *movie;       // the movie whose file holds an internal library
    KvlHandle fileSpec;       // FileSpec of the cast file (external)
    KvlHandle recordedFolder; // FileSpec of the folder recorded in the Cinf chunk
    intptr_t hostFileWord;    // what the host's go-to-movie hook answered for the file
    int32_t ownerId;          // 1024 external, above 1024 internal
    KvlList *members;         // CastMember slots sorted by member number
    int32_t lookupNumber;     // lookup cache: member number of the last slot found, -1 none
    int32_t lookupIndex;
    KvlHandle linkData;       // the stored cast links as read, kept until relinked
    ConfigRecord config;      // the library's own record; an internal one copies its movie's
    int32_t fromCompressed;
    KvlHandle castInfo;       // the Cinf list
    int32_t ownsBlock;        // 1 when the registry allocated this record and frees it at release
};

// The cast library numbered n (1..count) of a session, or null.
CastLib *CastLibAt(EngineSession *session, int32_t n);
ChunkFile *CastLibChunkFile(const CastLib *cast);

// Takes the first free number from 1 on, else appends; copies the
// description into a new block with session, number and one use. The number,
// 0 when the list cannot grow (the description keeps what it owns then).
int32_t AddCastLibRecord(EngineSession *session, const CastLib *description);
// The library open on the file (equal specification and equal host word), or
// null; the second form adds a use.
CastLib *FindCastLibByFile(EngineSession *session, const FileSpec *spec);
CastLib *UseCastLibByFile(EngineSession *session, const FileSpec *spec);
int32_t UseCastLib(EngineSession *session, int32_t number);
// Drops a use; at the last one frees the members, handles and the block. 1
// when the library existed.
int32_t ReleaseCastLib(EngineSession *session, int32_t number);
// Frees what a description or a library owns (members, handles), not the block.
void CastLibFreeContents(CastLib *cast);
// The container holding the library's chunks: its own (external) or its movie's.
ContainerRef *CastLibFileRef(CastLib *cast, ContainerRef *movieRef);
// Gives the library an empty member list (locked as in use) and the default record.
int32_t CastLibCreateMemberList(CastLib *cast);
void ResetMemberLookupCache(CastLib *cast);
