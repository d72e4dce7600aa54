// The scope every call from a script into an Annex runs in, from the Annex
// classes and from the value references Annexes hold alike.
#pragma once

#include "core/base/context_inline.h"

struct ExecContext;

// Calls into an Annex run with the script's context on the context stack,
// so that the services the Annex calls back find it.
struct AnnexCallerScope {
    ContextFrame frame;
    bool pushed;
    explicit AnnexCallerScope(ExecContext *context) {
        ContextFrame *top = ContextTopInline();
        pushed = top == nullptr || top->kind != kContextScript || top->value != reinterpret_cast<uintptr_t>(context);
        if (pushed) PushScriptContextInline(&frame, context);
    }
    ~AnnexCallerScope() {
        if (pushed) PopContextInline(&frame);
    }
    AnnexCallerScope(const AnnexCallerScope &) = delete;
    AnnexCallerScope &operator=(const AnnexCallerScope &) = delete;
};
