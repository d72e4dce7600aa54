/* A sample scripting Annex: the Parlo class "Sample", written against the
 * Annex kit alone.
 *
 *   put annex("Sample").globH(2)       -- "Sample globH 2"
 *   put globH(3)                        -- a global handler, by name
 *   put annex("Sample").classH(21)      -- a class handler: 42
 *   set s = new(annex("Sample"))
 *   put s.instH(2, 3)                   -- an instance handler: 5
 *   put s.calls()                       -- the instance's handler calls so far
 *   noop2(1, 2)                         -- does nothing, for timing calls
 *
 * Forgetting an instance prints "Sample forgets an instance" in the message
 * window. */
#include <stdio.h>
#include <string.h>

#include "snvapi_annex.h"

/* A scripting class whose handler calls all pass through one function. The registration entry
   stores the message table, the class entry hands over the instance size with its constructor and
   destructor, and the interface entry makes a counted object bound to one instance. A call then
   arrives with a handler number, reads its arguments through the services the constructor stored
   in the instance's data, and writes its answer into the call record. Each interface object holds
   a reference to its instance and is counted in g_liveInterfaces, which decides whether the module
   may unload. */
static const SnvGuid kSampleClass =
    SNV_GUID(0x5C3A7E10, 0x2B4D, 0x4E6F, 0x90, 0x12, 0x5A, 0x4D, 0x50, 0x4C, 0x45, 0x01);
static const SnvGuid kScriptingIid = SNV_IID_SCRIPTING_ANNEX;
static const SnvGuid kPlayerClass = SNV_CLASS_PLAYER;
static const SnvGuid kValueServicesIid = SNV_IID_VALUE_SERVICES;
static const SnvGuid kMessageWindowIid = SNV_IID_MESSAGE_WINDOW;

static const char kMsgTable[] = "annex Sample\n"
                                "new object me\n"
                                "+ classH object me, integer n\n"
                                "* globH *\n"
                                "instH object me, integer a, integer b\n"
                                "calls object me\n"
                                "* noop2 integer a, integer b\n"
                                "forget object me\n";

/* Numbers the handlers by their line in kMsgTable after the class line: new is 0, globH is 2,
   forget is 6. Add or move a line in both places, or calls reach the wrong case. */
enum { kNew, kClassH, kGlobH, kInstH, kCalls, kNoop2, kForget };

/* The class data of an instance. */
typedef struct SampleData {
    SnvUnknown *values; /* the engine's value services */
    SnvUnknown *window; /* its message window */
    int32_t calls;
} SampleData;

/* Raised when SnvModuleFindInterface makes an object and lowered when SampleRelease frees it. */
static int32_t g_liveInterfaces = 0;

static int SameGuid(const SnvGuid *a, const SnvGuid *b) { return memcmp(a, b, sizeof *a) == 0; }

/* The cast holds because SampleConstruct asked for exactly this interface when it filled
   d->values. */
static const SnvValueServicesMethods *Values(SampleData *d) {
    return (const SnvValueServicesMethods *)d->values->methods;
}

/* ---- the scripting interface ------------------------------------------------------ */

static SnvResult SampleQuery(void *self, const SnvGuid *iid, void **out) {
    /* The interface object answers no identifier itself; its instance decides what can be reached. */
    SnvInstance *owner = ((SnvInterfaceObject *)self)->owner;
    return owner->methods->queryInterface(owner, iid, out);
}

static uint32_t SampleAddRef(void *self) {
    SnvInterfaceObject *o = (SnvInterfaceObject *)self;
    return (uint32_t)++o->refCount;
}

static uint32_t SampleRelease(void *self) {
    SnvInterfaceObject *o = (SnvInterfaceObject *)self;
    int32_t left = --o->refCount;
    if (left == 0) {
        /* The owner is read before o is freed, and released last: this may be the instance's final
           reference, and its allocator is still needed for the free. */
        SnvInstance *owner = o->owner;
        owner->allocator->methods->free(owner->allocator, o);
        --g_liveInterfaces;
        owner->methods->release(owner);
    }
    return (uint32_t)left;
}

static SnvResult CallHandler(void *self, SnvAnnexCallRecord *record) {
    SnvInstance *owner = ((SnvInterfaceObject *)self)->owner;
    SampleData *d = (SampleData *)SNV_INSTANCE_DATA(owner);
    const SnvValueServicesMethods *v = Values(d);
    int32_t a = 0, b = 0;
    char text[64];
    /* Counted before the switch, so failed calls and the calls handler itself are included: after
       new, instH and calls on one instance, the answer is 3. */
    ++d->calls;
    switch (record->handler) {
    case kNew: return SNV_OK; /* the result stays void: the engine answers the instance */
    case kClassH:
        /* args[0] holds the receiver, so n is args[1]; 21 gives 42. */
        if (v->toInteger(d->values, &record->args[1], &a) != SNV_OK) return SNV_E_INTEGER_EXPECTED;
        return v->makeInteger(d->values, a * 2, &record->result);
    case kGlobH: {
        /* Called by name (globH(n)) or on the class (annex("Sample").globH(n)):
         * the number is the last argument. */
        if (record->argCount < 1) return SNV_E_PARAMETERS_1;
        /* With globH(3) argCount is 1 and the number is args[0]; with a receiver in front argCount
           is 2 and it is args[1]. */
        if (v->toInteger(d->values, &record->args[record->argCount - 1], &a) != SNV_OK) return SNV_E_INTEGER_EXPECTED;
        /* The longest text is 13 characters, 11 for the lowest 32-bit number and the terminator,
           25 in all, well within the 64 bytes. */
        snprintf(text, sizeof text, "Sample globH %d", (int)a);
        return v->makeString(d->values, text, &record->result);
    }
    case kInstH:
        /* Both numbers must convert before the result is written; the second is not tried when the
           first fails. */
        if (v->toInteger(d->values, &record->args[1], &a) != SNV_OK ||
            v->toInteger(d->values, &record->args[2], &b) != SNV_OK)
            return SNV_E_INTEGER_EXPECTED;
        return v->makeInteger(d->values, a + b, &record->result);
    case kCalls: return v->makeInteger(d->values, d->calls, &record->result);
    case kNoop2: return SNV_OK;
    case kForget: {
        static const char line[] = "Sample forgets an instance\r";
        const SnvMessageWindowMethods *w = (const SnvMessageWindowMethods *)d->window->methods;
        /* The length leaves out the terminating zero, so 27 characters are printed, the carriage
           return included. */
        return w->print(d->window, line, (int32_t)(sizeof line - 1));
    }
    default: return SNV_E_HANDLER_UNDEFINED;
    }
}

/* Filled by position, so the order must follow the fields of SnvScriptingAnnexMethods. */
static const SnvScriptingAnnexMethods kScriptingMethods = {SampleQuery, SampleAddRef, SampleRelease, CallHandler};

/* ---- the class ---------------------------------------------------------------------- */

static SnvResult SampleConstruct(SnvInstance *instance) {
    SampleData *d = (SampleData *)SNV_INSTANCE_DATA(instance);
    SnvComponentContext *context = instance->context;
    void *values = NULL, *window = NULL;
    SnvResult r = context->methods->createInstance(context, &kPlayerClass, &kValueServicesIid, &values);
    if (r != SNV_OK) return r;
    r = context->methods->createInstance(context, &kPlayerClass, &kMessageWindowIid, &window);
    /* The first service is already held here and must be given back; d has not been written yet,
       so no field is left pointing at it. */
    if (r != SNV_OK) {
        ((SnvUnknown *)values)->methods->release(values);
        return r;
    }
    /* The instance keeps both references until SampleDestruct releases them. */
    d->values = (SnvUnknown *)values;
    d->window = (SnvUnknown *)window;
    d->calls = 0;
    return SNV_OK;
}

static void SampleDestruct(SnvInstance *instance) {
    SampleData *d = (SampleData *)SNV_INSTANCE_DATA(instance);
    if (d->values != NULL) d->values->methods->release(d->values);
    if (d->window != NULL) d->window->methods->release(d->window);
    /* Cleared so that a further run would find nothing to release. */
    d->values = d->window = NULL;
}

/* ---- module entries ------------------------------------------------------------------- */

SNV_ANNEX_EXPORT SnvResult SnvModuleRegister(SnvRegistrar *registrar, const char *modulePath, void *reserved) {
    SnvDictionary *entry = NULL;
    SnvResult r;
    (void)modulePath;
    (void)reserved;
    r = registrar->methods->entry(registrar, &kSampleClass, &kScriptingIid, &entry);
    if (r != SNV_OK) return r;
    /* The size counts the table's terminating zero as well as its text. */
    return entry->methods->set(entry, SNV_DICT_TEXT, kMsgTable, (uint32_t)sizeof kMsgTable, SNV_KEY_MSG_TABLE);
}

SNV_ANNEX_EXPORT SnvResult SnvModuleFindInterface(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid,
                                                  void **out) {
    SnvInterfaceObject *o;
    /* Past this check *out is null on every failure, and is set only once the object is complete. */
    if (out == NULL) return SNV_E_BAD_ARGUMENT;
    *out = NULL;
    if (!SameGuid(classId, &kSampleClass) || !SameGuid(iid, &kScriptingIid)) return SNV_E_NO_INTERFACE;
    o = (SnvInterfaceObject *)owner->allocator->methods->alloc(owner->allocator, sizeof *o);
    if (o == NULL) return SNV_E_OUT_OF_MEMORY;
    o->methods = &kScriptingMethods;
    o->owner = owner;
    /* This first reference belongs to the caller; SampleRelease frees the object when it is given
       back. */
    o->refCount = 1;
    /* Keeps the instance alive as long as the interface object; SampleRelease undoes it. */
    owner->methods->addRef(owner);
    ++g_liveInterfaces;
    *out = o;
    return SNV_OK;
}

SNV_ANNEX_EXPORT SnvResult SnvModuleFindClass(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                                              SnvClassDestructor *dtor) {
    /* For another class the three outputs are left untouched. */
    if (!SameGuid(classId, &kSampleClass)) return SNV_E_NOT_IMPLEMENTED;
    *dataSize = (uint32_t)sizeof(SampleData);
    *ctor = SampleConstruct;
    *dtor = SampleDestruct;
    return SNV_OK;
}

/* Live interface objects point at kScriptingMethods and its functions inside this module, so it
   must stay loaded until they are gone. */
SNV_ANNEX_EXPORT SnvResult SnvModuleCanUnload(void) { return g_liveInterfaces > 0 ? SNV_E_OBJECTS_ALIVE : SNV_OK; }

SNV_ANNEX_EXPORT SnvResult SnvModuleListClasses(SnvAllocator *allocator, void **block) {
    static const SnvGuid classRecord = SNV_IID_CLASS_RECORD;
    /* Two records are filled and the third stays zero to end the list, as no count is returned.
       The block comes from the caller's allocator. */
    SnvClassListRecord *records = (SnvClassListRecord *)allocator->methods->alloc(allocator, 3 * sizeof *records);
    *block = records;
    if (records == NULL) return SNV_E_OUT_OF_MEMORY;
    memset(records, 0, 3 * sizeof *records);
    records[0].classId = kSampleClass;
    records[0].classVersion = 1;
    records[0].iid = classRecord;
    records[0].iidVersion = 1;
    records[1].classId = kSampleClass;
    records[1].classVersion = 1;
    records[1].iid = kScriptingIid;
    records[1].iidVersion = 1;
    return SNV_OK;
}
