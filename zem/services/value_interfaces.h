// The player object's script-value interfaces: the tables an Annex calls to
// read and make Parlo values, to print to the message window and to build
// lists. Each slot finds the current execution context and calls one value
// service; a failure shows only in the result code, never as a pending
// Parlo error.
#pragma once

#include "snvapi_annex.h"

extern const SnvScriptValueServicesMethods kScriptValueServicesTable;
struct PrintServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*print0)(void *self, const char *format);
    SnvResult (*print1)(void *self, const char *format, uintptr_t a);
    SnvResult (*print2)(void *self, const char *format, uintptr_t a, uintptr_t b);
    SnvResult (*print3)(void *self, const char *format, uintptr_t a, uintptr_t b, uintptr_t c);
    SnvResult (*print4)(void *self, const char *format, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
    SnvResult (*makeImageAccess)(void *self, const void *surface, void **out);
    SnvResult (*paletteIndexOf)(void *self, uint32_t rgb, int32_t *index);
    SnvResult (*colorOfIndex)(void *self, int32_t index, uint32_t *rgb);
};
extern const PrintServicesMethods kPrintServicesTable;
extern const SnvValueServicesMethods kValueServicesTable;
extern const SnvListServicesMethods kListServicesTable;
extern const SnvMessageWindowMethods kMessageWindowTable;
extern const SnvAssetPropRefServicesMethods kAssetPropRefServicesTable;
extern const SnvObjectRefServicesMethods kObjectRefServicesTable;

// Dialogs, member and player references, media values, colours and dates.
// The dialog table's slots are the script-value services' slots 41, 42, 45,
// 46 and 47, and the colour table's palette slots those of the print
// services: one body behind each.
extern const SnvDialogServicesMethods kDialogServicesTable;
extern const SnvMemberRefServicesMethods kMemberRefServicesTable;
extern const SnvPlayerRefServicesMethods kPlayerRefServicesTable;
extern const SnvMediaValueServicesMethods kMediaValueServicesTable;
extern const SnvColorServicesMethods kColorServicesTable;
extern const SnvDateServicesMethods kDateServicesTable;

struct ScriptStubMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*slot[11])(void *self);
};
extern const ScriptStubMethods kScriptStubServicesTable;

struct ValueContext;
// The context the slots work for: the current movie's, else the session's.
ValueContext *AnnexServiceContext(void);
