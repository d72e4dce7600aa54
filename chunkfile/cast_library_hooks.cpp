/*
 * Passes calls on cast libraries and their members to functions held in one table for the whole
 * process, so that chunk code can run with or without a cast layer. Each pointer is tested on its
 * own at the call, so a partly filled table works and a null entry gives that call's empty answer.
 * The table has no lock, so it should be set before other threads make these calls.
 */
#include "chunkfile/cast_library_hooks.h"

namespace {

CastLibraryHooks g_hooks{};

} // namespace

// The table is copied by value, so later changes to the caller's table have no effect until this
// is called again.
void SetCastLibraryHooks(const CastLibraryHooks *hooks) { g_hooks = hooks != nullptr ? *hooks : CastLibraryHooks{}; }

int32_t RegisterCastLib(EngineSession *session, const CastLib *description) {
    return g_hooks.addRecord != nullptr ? g_hooks.addRecord(session, description) : 0;
}

CastLib *UseCastLibOfFile(EngineSession *session, const FileSpec *spec) {
    return g_hooks.useByFile != nullptr ? g_hooks.useByFile(session, spec) : nullptr;
}

int32_t DropCastLibUse(EngineSession *session, int32_t number, int32_t defer) {
    return g_hooks.release != nullptr ? g_hooks.release(session, number, defer) : 0;
}

void ResetCastLibRecord(EngineSession *session, MovieRecord *movie, CastLib *cast) {
    if (g_hooks.reset != nullptr) g_hooks.reset(session, movie, cast);
}

void FreeCastLibContents(CastLib *cast) {
    if (g_hooks.freeContents != nullptr) g_hooks.freeContents(cast);
}

int32_t NewCastLibMemberList(CastLib *cast) {
    return g_hooks.createMemberList != nullptr ? g_hooks.createMemberList(cast) : 0;
}

CastMember *InsertCastMemberSlot(CastLib *cast, int32_t number) {
    return g_hooks.insertSlot != nullptr ? g_hooks.insertSlot(cast, number) : nullptr;
}

void DisposeCastMember(CastMember *member) {
    if (g_hooks.disposeMember != nullptr) g_hooks.disposeMember(member);
}

int32_t CallCastMemberProc(MemberMessage *message) {
    return g_hooks.callMemberProc != nullptr ? g_hooks.callMemberProc(message) : 0;
}

int32_t SendCastMemberOp(CastMember *member, ScorePlayer *context, int32_t op, intptr_t a1, intptr_t a2, intptr_t a3) {
    // The three arguments not offered here are set to zero, so a handler that looks at them finds
    // defined values.
    MemberMessage message{member, context, op, {a1, a2, a3, 0, 0, 0}};
    return CallCastMemberProc(&message);
}

int32_t CastMemberMediaTags(CastMember *member, int32_t withoutGeneric, KvlHandle *out) {
    if (g_hooks.listMediaTags != nullptr) return g_hooks.listMediaTags(member, withoutGeneric, out);
    // Clears the caller's handle so that it isn't left uninitialized beside a count of 0.
    if (out != nullptr) *out = nullptr;
    return 0;
}

int32_t ProduceCastMemberChunk(MovieRecord *movie, CastMember *member, uint32_t tag, KvlStream *stream, int32_t *size,
                               intptr_t *word, int32_t flag) {
    return g_hooks.produceChunk != nullptr ? g_hooks.produceChunk(movie, member, tag, stream, size, word, flag) : 0;
}
