/*
 * Keeps one timeout list per stage and lets scripts read or replace it. The hooks find the stage
 * behind the running context and hand over to the stage functions, which own one reference through
 * stage->timeOutList. Whenever that field is filled or cleared, the root walk is registered or
 * removed to match.
 */
#include "core/timeout_list.h"

#include "core/base/engine.h"
#include "parlo/engine/script_api.h"
#include "parlo/values/list.h"

namespace {

// The stage whose scripts run in the context (the one it serves, if any).
StageContext *StageServedBy(ExecContext *context) {
    if (context == nullptr) return nullptr;
    ExecContextHolder *holder = context->servingHolder != nullptr ? context->servingHolder : context->holder;
    return holder != nullptr ? static_cast<StageContext *>(holder->owner) : nullptr;
}

ValueEngine *EngineOfStage(StageContext *stage) {
    return stage != nullptr && stage->holder.context != nullptr ? stage->holder.context->values.engine : nullptr;
}

// The collector reaches the stage's list through this walk.
void WalkStageTimeOutList(void *arg, ValueContext *ctx, RootVisitFn visit, void *visitArg) {
    auto *stage = static_cast<StageContext *>(arg);
    if (stage->timeOutList == nullptr) return;
    ScriptValue list = ObjectValue(stage->timeOutList);
    visit(ctx, &list, visitArg);
}

void TrackList(StageContext *stage, bool on) {
    ValueEngine *engine = EngineOfStage(stage);
    if (engine == nullptr) return;
    // Removing first keeps the stage from being registered twice when one list replaces another.
    RemoveRootHolder(engine, WalkStageTimeOutList, stage);
    if (on) AddRootHolder(engine, WalkStageTimeOutList, stage);
}

} // namespace

KvlHandle StageTimeOutList(StageContext *stage, bool make) {
    if (stage == nullptr) return nullptr;
    if (stage->timeOutList == nullptr && make && stage->holder.context != nullptr) {
        KvlHandle list = NewListHandle(&stage->holder.context->values);
        if (list == nullptr) return nullptr;
        // The new handle is stored without a retain, unlike a list passed to SetStageTimeOutList.
        stage->timeOutList = list;
        TrackList(stage, true);
    }
    return stage->timeOutList;
}

void SetStageTimeOutList(StageContext *stage, KvlHandle list) {
    if (stage == nullptr || stage->holder.context == nullptr) return;
    // Retain comes before the release below: if a script sets the list the stage already holds,
    // releasing first could free it.
    if (list != nullptr) RetainObjectHandle(stage->holder.context, list);
    KvlHandle old = stage->timeOutList;
    stage->timeOutList = list;
    TrackList(stage, list != nullptr);
    if (old != nullptr) ReleaseObjectHandle(stage->holder.context, old);
}

void ReleaseStageTimeOutList(StageContext *stage) {
    if (stage == nullptr) return;
    // Needs the stage's context still in place: without it no engine is found, and the walk would
    // stay registered with this stage pointer.
    TrackList(stage, false);
    KvlHandle old = stage->timeOutList;
    stage->timeOutList = nullptr;
    if (old != nullptr && stage->holder.context != nullptr) ReleaseObjectHandle(stage->holder.context, old);
}

int GetTimeOutListHook(ExecContext *context, ScriptValue *out) {
    KvlHandle list = StageTimeOutList(StageServedBy(context), true);
    if (list == nullptr) return 0;
    MakeObjectValue(context, list, out);
    RetainObjectHandle(context, list);
    return 1;
}

int SetTimeOutListHook(ExecContext *context, const ScriptValue *value) {
    StageContext *stage = StageServedBy(context);
    if (stage == nullptr) return 0;
    // Any value that is not a linear list, not just 0, clears the list and still returns 1.
    SetStageTimeOutList(stage, IsLinearListKind(value) ? ValueHandle(*value) : nullptr);
    return 1;
}
