/*
 * Removes waiting events from a script session's pending list by type, walks them through a
 * callback, and answers whether the stage has the focus. The two list functions match a record by
 * the type word of its event, and -1 matches every record. The focus question goes from the
 * context through stage and session to the host player, and a missing link in that chain counts as
 * having the focus.
 */
#include "parlo/player/pending_event_list.h"

#include "platform/list.h"

namespace {

int32_t RecordType(const PendingHostEvent *r) { return static_cast<int32_t>(r->event.word[HE_TYPE]); }

} // namespace

int32_t DropPendingEvents(ScriptSession *session, int32_t type) {
    if (session == nullptr || session->pendingEvents == nullptr) return 0;
    int32_t removed = 0;
    // Runs from the last index down, so a removal moves only records already looked at; counting
    // up would skip the record after each one removed.
    for (int32_t i = KvlListCount(session->pendingEvents) - 1; i >= 0; --i) {
        auto *r = static_cast<PendingHostEvent *>(KvlListItemAddress(session->pendingEvents, i));
        if (r == nullptr || (type != -1 && RecordType(r) != type)) continue;
        KvlListRemove(session->pendingEvents, i);
        removed = 1;
    }
    return removed;
}

int32_t ForEachPendingEvent(ScriptSession *session, int32_t type, PendingEventProc proc) {
    if (session == nullptr || session->pendingEvents == nullptr || proc == nullptr) return 0;
    for (int32_t i = 0; i < KvlListCount(session->pendingEvents); ++i) {
        PendingHostEvent record;
        if (!KvlListGet(session->pendingEvents, i, &record)) break;
        if (type != -1 && RecordType(&record) != type) continue;
        int32_t answer = proc(EngineModuleHandle(), &record);
        if (answer != 0) return answer;
    }
    return 0;
}

int32_t StageHasFocus(ExecContext *context) {
    StageContext *stage = StageOfExecContext(context);
    ScriptSession *ss = stage != nullptr ? stage->scriptSession : nullptr;
    PlaybackSession *ps = ss != nullptr ? ss->session : nullptr;
    if (ps == nullptr || ps->word[PS_SAFE_PLAYER] == 0) return 1;
    HostPlayer *hp = SessionPlayer(ps);
    if (hp == nullptr) return 1;
    if (HostProc<void *>(hp, HR_MOVIE_FILE_HOOK) != nullptr) return hp->word[HP_BACKGROUND] == 0 ? 1 : 0;
    if (HostProc<void *>(hp, HR_MOVIE_EVENT) != nullptr) return 1;
    // stage cannot be null here, because ps was reached through it.
    if (stage->movie == nullptr || stage->movie->stage.window == 0) return 1;
    auto focus = HostProc<HostStageFocusProc>(hp, HR_STAGE_FOCUS);
    if (focus != nullptr) return focus(ps->word[PS_HOST_VALUE]) != 0 ? 1 : 0;
    return 1; // this platform's stage window always has the focus
}
