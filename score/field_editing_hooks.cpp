/*
 * Holds one program-wide copy of the field editing hooks, handing out its address only while
 * installed.
 */
#include "score/field_editing_hooks.h"

namespace {
FieldEditingHooks gHooks;
bool gInstalled = false;
} // namespace

void SetFieldEditingHooks(const FieldEditingHooks *hooks) {
    gInstalled = hooks != nullptr;
    gHooks = hooks ? *hooks : FieldEditingHooks{};
}

const FieldEditingHooks *GetFieldEditingHooks(void) { return gInstalled ? &gHooks : nullptr; }
