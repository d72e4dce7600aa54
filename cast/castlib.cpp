#include "cast/castlib.h"

CastLib *CastLibAt(EngineSession *session, int32_t n) {
    if (session == nullptr || n < 1 || n >= KvlListCount(session->castLibs)) return nullptr;
    return static_cast<CastLib *>(KvlListGetPtr(session->castLibs, n));
}

ChunkFile *CastLibChunkFile(const CastLib *cast) { return cast ? cast->container.file : nullptr; }
