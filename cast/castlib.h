// Cast libraries as the engine core reaches them: numbered engine-wide in the
// session's cast-library list, each naming the container its members live in.
#pragma once

#include "core/engine.h"

// A container reference: the session, the open ChunkFile, the access mode
// (1 read, 3 read and write) and the internal file code of the last open.
struct ContainerRef {
    EngineSession *session;
    ChunkFile *file;
    int32_t access;
    int32_t fileCode;
};

struct CastLib {
    int32_t number;
    ContainerRef container;
};

// The cast library numbered n (1..count) of a session, or null.
CastLib *CastLibAt(EngineSession *session, int32_t n);
ChunkFile *CastLibChunkFile(const CastLib *cast);
