/* The Annex developer's kit: everything an Annex (a plug-in shared library in
 * an Annexes folder) implements and calls, so that one can be written without
 * the engine's sources.
 *
 * An Annex is a component module. It exports five module entries under the
 * names below; the engine's component registry opens the library, asks
 * SnvModuleListClasses for its classes and interfaces, lets
 * SnvModuleRegister fill the dictionary of each (class, interface) pair, and
 * later makes instances through SnvModuleFindClass and SnvModuleFindInterface.
 * Everything else crosses as interface pointers: a pointer to a record whose
 * first word points at a table of functions, slots 0, 1 and 2 of every table
 * being QueryInterface, AddRef and Release. The engine's services (values,
 * lists, the message window, memory) are interfaces of its player object,
 * made through the component context that every instance carries.
 *
 * Who releases what:
 *  - The dictionary the registrar's entry slot hands SnvModuleRegister is
 *    the registry's: fill it with set and let it go. It is not released (a
 *    release is ignored) and not kept past SnvModuleRegister.
 *  - The block SnvModuleListClasses answers comes from the allocator it is
 *    given; the registry frees it.
 *  - An interface that createInstance or a QueryInterface hands out carries
 *    one reference, the caller's: release it once when done with it.
 *  - An Annex's own interface objects hold their owner instance: AddRef the
 *    owner when one is made, Release it when the object's own count falls
 *    to 0 (after freeing the object with the owner's allocator). The
 *    registry destroys an instance (the class's destructor, then its block)
 *    when its last reference goes, so an instance lives exactly as long as
 *    the interfaces made of it.
 *  - Values: under "script values" below.
 *
 * Plain C (C99 or later) or C++; the header needs nothing but itself:
 *     cc -std=c99 -shared -fPIC -fvisibility=hidden -I PREFIX/include annex.c -o annex.so */
#ifndef SNVAPI_ANNEX_H
#define SNVAPI_ANNEX_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- identifiers ------------------------------------------------------------ */

/* A class or interface identifier, its 16 bytes in the order of its text form
 * {8-4-4-4-12}. SNV_GUID(0xAC401FB6, 0x0001, 0xF9B0, 0x00, 0x00, 0x08, ...)
 * spells {AC401FB6-0001-F9B0-0000-08...}. */
typedef struct SnvGuid {
    uint8_t bytes[16];
} SnvGuid;

#define SNV_GUID(l, w1, w2, b0, b1, b2, b3, b4, b5, b6, b7)                                                            \
    {                                                                                                                  \
        {                                                                                                              \
            (uint8_t)((l) >> 24), (uint8_t)((l) >> 16), (uint8_t)((l) >> 8), (uint8_t)(l), (uint8_t)((w1) >> 8),       \
                (uint8_t)(w1), (uint8_t)((w2) >> 8), (uint8_t)(w2), b0, b1, b2, b3, b4, b5, b6, b7                     \
        }                                                                                                              \
    }

typedef uint32_t SnvResult;

/* ---- result codes ------------------------------------------------------------
 * Every component operation answers 0 or one of these. One line per code:
 * X(name, code, meaning). */
/* clang-format off */
#define SNV_RESULT_CODES(X)                                                                                        \
    X(SNV_OK, 0x00000000u, "success")                                                                              \
    X(SNV_E_BAD_ARGUMENT, 0x80040001u, "bad argument")                                                             \
    X(SNV_E_OUT_OF_MEMORY, 0x80040002u, "out of memory")                                                           \
    X(SNV_E_OBJECTS_ALIVE, 0x80040003u, "interface objects still alive")                                           \
    X(SNV_E_NO_INTERFACE, 0x80040004u, "no such interface or creator")                                             \
    X(SNV_E_NOT_IMPLEMENTED, 0x80040005u, "not implemented, or no such class")                                     \
    X(SNV_E_FILE_NOT_FOUND, 0x80040006u, "file not found")                                                         \
    X(SNV_E_NO_MOVIE, 0x80040007u, "no current movie or session")                                                  \
    X(SNV_E_SELECTOR_RANGE, 0x80040013u, "selector out of range")                                                  \
    X(SNV_E_REFUSED, 0x80040014u, "operation refused or failed")                                                   \
    X(SNV_E_DUPLICATE_CLASS, 0x80040016u, "class already registered")                                              \
    X(SNV_E_KEY_MISSING, 0x8004002Au, "dictionary key missing")                                                    \
    X(SNV_E_METHOD_UNDEFINED, 0x800407D0u, "method not defined")                                                   \
    X(SNV_E_METHOD_UNDEFINED2, 0x800407D1u, "method not defined")                                                  \
    X(SNV_E_DATE_EXPECTED, 0x800407D2u, "date expected")                                                           \
    X(SNV_E_NOT_OFFERED, 0x800407D3u, "the asset does not offer the call")                                         \
    X(SNV_E_PROPERTY_NOT_HERE, 0x800407D5u, "property not handled here")                                           \
    X(SNV_E_PROPERTY_READ_ONLY, 0x800407D6u, "property cannot be set")                                             \
    X(SNV_E_STRING_MEMORY, 0x800407D7u, "out of memory for a string")                                              \
    X(SNV_E_RANGE, 0x800407D8u, "index or value out of range")                                                     \
    X(SNV_E_INTEGER_EXPECTED, 0x800407D9u, "integer expected")                                                     \
    X(SNV_E_SYMBOL_EXPECTED, 0x800407DAu, "symbol expected")                                                       \
    X(SNV_E_FLOAT_EXPECTED, 0x800407DBu, "float expected")                                                         \
    X(SNV_E_STRING_EXPECTED, 0x800407DCu, "string expected")                                                       \
    X(SNV_E_POINT_EXPECTED, 0x800407DDu, "point expected")                                                         \
    X(SNV_E_RECT_EXPECTED, 0x800407DEu, "rect expected")                                                           \
    X(SNV_E_HANDLER_UNDEFINED, 0x800407DFu, "handler not defined")                                                 \
    X(SNV_E_PARAMETERS_0, 0x800407E0u, "no parameters expected")                                                   \
    X(SNV_E_PARAMETERS_1, 0x800407E1u, "one parameter expected")                                                   \
    X(SNV_E_PARAMETERS_2, 0x800407E2u, "two parameters expected")                                                  \
    X(SNV_E_PARAMETERS_3, 0x800407E3u, "three parameters expected")                                                \
    X(SNV_E_PARAMETERS_4, 0x800407E4u, "four parameters expected")                                                 \
    X(SNV_E_PARAMETER_COUNT, 0x800407E5u, "wrong number of parameters")                                            \
    X(SNV_E_WRONG_TYPE, 0x800407EFu, "wrong type")                                                                 \
    X(SNV_E_COLOR_EXPECTED, 0x800407F0u, "color expected")                                                         \
    X(SNV_E_ACCESS_UNSUPPORTED, 0x800407F1u, "access not supported")                                               \
    X(SNV_E_PROPREF_EXPECTED, 0x800407F2u, "property reference expected")                                          \
    X(SNV_E_NOT_IN_WEB_PLAYER, 0x800407F3u, "not available in the web player")                                     \
    X(SNV_E_OBJECTREF_EXPECTED, 0x800407F4u, "object reference expected")                                          \
    X(SNV_E_VECTOR_EXPECTED, 0x800407F5u, "vector expected")                                                       \
    X(SNV_E_MATRIX_EXPECTED, 0x800407F6u, "matrix expected")                                                       \
    X(SNV_E_MEMBER_EXPECTED, 0x80040BB8u, "cast member expected")                                                  \
    X(SNV_E_MEDIA_EXPECTED, 0x80040BB9u, "media expected")                                                         \
    X(SNV_E_PICTURE_EXPECTED, 0x80040BBAu, "picture expected")                                                     \
    X(SNV_E_HANDLER_NOT_FOUND, 0x80040BC9u, "handler not found")                                                   \
    X(SNV_E_NO_MOVIE_OPEN, 0x80040BCAu, "no movie")                                                                \
    X(SNV_E_IMAGE_EXPECTED, 0x80040BD5u, "image expected")                                                         \
    X(SNV_E_MEDIA_NOT_READY, 0x80040BD6u, "media not ready")                                                       \
    X(SNV_E_PENDING, 0x800412E0u, "data still pending")                                                            \
    X(SNV_E_SERVICE_NOT_IMPLEMENTED, 0x80004001u, "not implemented")
/* clang-format on */

#define SNV_RESULT_CONSTANT(name, code, meaning) static const SnvResult name = code;
SNV_RESULT_CODES(SNV_RESULT_CONSTANT)
#undef SNV_RESULT_CONSTANT

/* ---- the base of every interface ------------------------------------------------ */

/* Every interface record starts with its table; these are the table's first
 * three slots. `self` is the interface pointer itself. */
#define SNV_UNKNOWN_SLOTS                                                                                              \
    SnvResult (*queryInterface)(void *self, const SnvGuid *iid, void **out);                                           \
    uint32_t (*addRef)(void *self);                                                                                    \
    uint32_t (*release)(void *self)

typedef struct SnvUnknownMethods {
    SNV_UNKNOWN_SLOTS;
} SnvUnknownMethods;

typedef struct SnvUnknown {
    const SnvUnknownMethods *methods;
} SnvUnknown;

/* The interface records the engine hands out: {table, owner instance, count}. */
typedef struct SnvInterfaceObject {
    const void *methods;
    struct SnvInstance *owner;
    int32_t refCount;
} SnvInterfaceObject;

/* ---- instances -------------------------------------------------------------- */

struct SnvComponentContext;
struct SnvAllocator;

/* Every instance the registry makes starts with this header; the class's
 * own data follows it (SNV_INSTANCE_DATA). Word 0 answers for the whole
 * instance: QueryInterface on it runs the module's SnvModuleFindInterface.
 * Words 1, 2 and 5 are the registry's. */
typedef struct SnvInstance {
    const SnvUnknownMethods *methods;    /* 0: the instance's QueryInterface, AddRef, Release */
    intptr_t refCount;                   /* 1 */
    const void *classEntry;              /* 2 */
    struct SnvAllocator *allocator;      /* 3: blocks for the instance's interface objects */
    struct SnvComponentContext *context; /* 4: makes instances of other classes */
    void *reserved;                      /* 5 */
} SnvInstance;

#define SNV_INSTANCE_DATA(instance) ((void *)((uint8_t *)(instance) + sizeof(SnvInstance)))

/* {3A698C20-39C3-101C-9A9F-0000C0DDAA4B} */
#define SNV_IID_ALLOCATOR SNV_GUID(0x3A698C20, 0x39C3, 0x101C, 0x9A, 0x9F, 0x00, 0x00, 0xC0, 0xDD, 0xAA, 0x4B)

typedef struct SnvAllocatorMethods {
    SNV_UNKNOWN_SLOTS;
    void *(*alloc)(void *self, size_t size); /* 3: a block, not cleared; null when out of memory */
    void (*free)(void *self, void *block);   /* 4: a null block is ignored */
} SnvAllocatorMethods;
typedef struct SnvAllocator {
    const SnvAllocatorMethods *methods;
} SnvAllocator;

/* The component context: instances of any registered class, the engine's own
 * among them, by class and interface. */
typedef struct SnvComponentContextMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*createInstance)(void *self, const SnvGuid *classId, const SnvGuid *iid, void **out); /* 3 */
} SnvComponentContextMethods;
typedef struct SnvComponentContext {
    const SnvComponentContextMethods *methods;
} SnvComponentContext;

/* ---- entry dictionaries ------------------------------------------------------------ */

/* Value types of a dictionary. */
enum {
    SNV_DICT_INTEGER = 3, /* a 32-bit integer, size 4 */
    SNV_DICT_BOOLEAN = 6, /* one byte */
    SNV_DICT_BYTES = 8,   /* raw bytes of a fixed size */
    SNV_DICT_TEXT = 9     /* a zero-terminated text */
};

typedef struct SnvDictionaryMethods {
    SNV_UNKNOWN_SLOTS;
    /* 3: the value of a key into the buffer; SNV_E_KEY_MISSING when absent or
     * of another type, SNV_E_BAD_ARGUMENT when the buffer is too small. */
    SnvResult (*get)(void *self, int32_t type, void *buffer, uint32_t size, const char *key);
    SnvResult (*size)(void *self, const char *key, uint32_t *bytes);                              /* 4 */
    SnvResult (*set)(void *self, int32_t type, const void *data, uint32_t size, const char *key); /* 5 */
} SnvDictionaryMethods;
typedef struct SnvDictionary {
    const SnvDictionaryMethods *methods;
} SnvDictionary;

/* Keys the engine reads: */
#define SNV_KEY_MSG_TABLE    "msgTable"       /* scripting Annex: its message table */
#define SNV_KEY_SAFE         "safeForLumetra" /* boolean: usable in the safe player */
#define SNV_KEY_SYMBOL       "symbolString"   /* asset type: its type symbol (2..31 characters) */
#define SNV_KEY_ACTOR_TYPE   "actorType"      /* asset type: 1 asset member, 2 transition */
#define SNV_KEY_DISPLAY_NAME "displayNameString"
#define SNV_KEY_ASSET_CAPS   "assetCaps"
/* Asset type, optional: the files the type reads. All three texts are
 * needed: a kind name, extensions (separated by commas, semicolons or
 * blanks, the dot optional) and four-character file types one after
 * another; "UnderstoodReceptors" is 16 raw bytes (an identifier). */
#define SNV_KEY_FILE_KIND_NAME  "Name"
#define SNV_KEY_FILE_EXTENSIONS "FileExts"
#define SNV_KEY_FILE_TYPES      "FileTypes"
#define SNV_KEY_RECEPTORS       "UnderstoodReceptors"

/* ---- module entries ------------------------------------------------------------ */

/* The registrar handed to SnvModuleRegister: the dictionary of one of the
 * module's (class, interface) pairs, to be filled with Set. */
typedef struct SnvRegistrarMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*entry)(void *self, const SnvGuid *classId, const SnvGuid *iid, SnvDictionary **out); /* 3 */
} SnvRegistrarMethods;
typedef struct SnvRegistrar {
    const SnvRegistrarMethods *methods;
} SnvRegistrar;

/* One record of the block SnvModuleListClasses answers: 40 bytes. A class
 * contributes a record whose interface is SNV_IID_CLASS_RECORD, then one per
 * interface it offers; a record whose two identifiers are all zero ends the
 * block. Versions are 1. */
typedef struct SnvClassListRecord {
    SnvGuid classId;
    uint32_t classVersion;
    SnvGuid iid;
    uint32_t iidVersion;
} SnvClassListRecord;

/* {00000001-0000-0000-C000-000000000046} */
#define SNV_IID_CLASS_RECORD SNV_GUID(0x00000001, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

typedef SnvResult (*SnvClassConstructor)(SnvInstance *instance);
typedef void (*SnvClassDestructor)(SnvInstance *instance);

/* The registry opens the module once per process and calls, in this order:
 * ListClasses (the block from the given allocator; the registry frees it),
 * then Register (SNV_E_NOT_IMPLEMENTED means "nothing to fill in"; any other
 * failure skips the whole file). Instances: FindClass gives the data size
 * (without the header), constructor and destructor (either may be null);
 * FindInterface makes an interface of an instance. CanUnload answers
 * SNV_E_OBJECTS_ALIVE while interface objects of the module live. */
typedef SnvResult (*SnvModuleRegisterProc)(SnvRegistrar *registrar, const char *modulePath, void *reserved);
typedef SnvResult (*SnvModuleFindInterfaceProc)(SnvInstance *owner, const SnvGuid *classId, const SnvGuid *iid,
                                                void **out);
typedef SnvResult (*SnvModuleFindClassProc)(const SnvGuid *classId, uint32_t *dataSize, SnvClassConstructor *ctor,
                                            SnvClassDestructor *dtor);
typedef SnvResult (*SnvModuleCanUnloadProc)(void);
typedef SnvResult (*SnvModuleListClassesProc)(SnvAllocator *allocator, void **block);

#define SNV_MODULE_REGISTER       "SnvModuleRegister"
#define SNV_MODULE_FIND_INTERFACE "SnvModuleFindInterface"
#define SNV_MODULE_FIND_CLASS     "SnvModuleFindClass"
#define SNV_MODULE_CAN_UNLOAD     "SnvModuleCanUnload"
#define SNV_MODULE_LIST_CLASSES   "SnvModuleListClasses"

#if defined(__GNUC__)
#define SNV_ANNEX_EXPORT __attribute__((visibility("default")))
#else
#define SNV_ANNEX_EXPORT
#endif

/* ---- script values ------------------------------------------------------------ */

/* A Parlo value: {type, data}. Values handed to an Annex are the Annex's to
 * release through the value services; never copy one to keep it without
 * retaining it. */
typedef struct SnvValue {
    uint32_t type;
    uintptr_t data;
} SnvValue;

/* Value type numbers of the valueType service. */
enum {
    SNV_VT_VOID = 0,
    SNV_VT_INTEGER = 1,
    SNV_VT_SYMBOL = 2,
    SNV_VT_STRING = 3,
    SNV_VT_OBJECT = 4,
    SNV_VT_PICTURE = 5,
    SNV_VT_FLOAT = 6,
    SNV_VT_LIST = 7,
    SNV_VT_POINT = 8,
    SNV_VT_RECT = 9,
    SNV_VT_PROPLIST = 10,
    SNV_VT_MEMBER = 11,
    SNV_VT_CASTLIB = 12,
    SNV_VT_SCRIPT = 13,
    SNV_VT_INSTANCE = 14,
    SNV_VT_ANNEX = 15,
    SNV_VT_SPRITE = 16,
    SNV_VT_SOUND = 17,
    SNV_VT_COLOR = 18,
    SNV_VT_DATE = 19,
    SNV_VT_MEDIA = 20,
    SNV_VT_OTHER = 21,
    SNV_VT_VECTOR = 22,
    SNV_VT_TRANSFORM = 23
};

typedef int32_t SnvSymbol;
typedef struct SnvPointRecord {
    int32_t v, h;
} SnvPointRecord;
typedef struct SnvRectRecord {
    int32_t top, left, bottom, right;
} SnvRectRecord;

/* ---- scripting Annexes ------------------------------------------------------------
 * A class offering SNV_IID_SCRIPTING_ANNEX with a "msgTable" text in its
 * dictionary is a Parlo class. The table's first line names it
 * ("annex Name"); every other line declares a handler:
 *     name type [param], type [param], ...   an instance handler
 *     + name ...                             a class handler (called on the class)
 *     * name ...                             a global handler (called by name)
 *     / ...                                  hidden from the `interface` text
 * Types: object, string, symbol, integer, float, any other word (not
 * checked), and * (the rest unchecked, in any number). For a call on the
 * class or an instance, argument 1 is the receiver. Handlers are numbered
 * from 0 in the order of their lines.
 *
 * Instances. Each Parlo instance, new(annex("Name")), is an instance of the
 * class of its own: the registry makes a new SnvInstance (constructor, class
 * data) for it and asks that for SNV_IID_SCRIPTING_ANNEX, so the class data
 * belongs to that one Parlo instance. Calls on the class itself and global
 * calls go to one more instance, made at the first such call and kept while
 * the class lives; record->instance is null for them.
 *
 * new and forget. A table that declares `new` has it called once the
 * instance is made, with the instance as argument 1: a void result gives the
 * script the instance, any other result is the script's answer instead.
 * A table that declares `forget` has it called when the last reference to
 * the Parlo instance goes, with the instance as argument 1, just before the
 * engine releases the instance's interface. Neither is called once the
 * Annex's library has been closed.
 *
 * Failing. CallHandler answers 0 when the handler ran: the result it stored
 * (void if none) is the call's value. Any other answer delivers nothing (a
 * result it stored is released) and becomes the script's runtime error,
 * with the handler's name as the offending value:
 *     SNV_E_BAD_ARGUMENT           121 Invalid parameter
 *     SNV_E_OUT_OF_MEMORY            2 Out of memory
 *     SNV_E_FILE_NOT_FOUND         122 File not found
 *     SNV_E_REFUSED, SNV_E_DATE_EXPECTED
 *                                  113 Operation disabled
 *     SNV_E_METHOD_UNDEFINED(2)     26 Method not defined
 *     SNV_E_PROPERTY_READ_ONLY      57 Cannot set this property
 *     SNV_E_STRING_MEMORY            3 Out of memory for string
 *     SNV_E_RANGE                   61 Value out of range
 *     SNV_E_INTEGER_EXPECTED         7, SNV_E_SYMBOL_EXPECTED 11,
 *     SNV_E_FLOAT_EXPECTED           9, SNV_E_STRING_EXPECTED 10,
 *     SNV_E_POINT_EXPECTED          15, SNV_E_RECT_EXPECTED 14
 *     SNV_E_HANDLER_UNDEFINED        4 Handler not defined
 *     SNV_E_PARAMETERS_0 .. _4      20 .. 24 (no .. four parameters expected)
 *     SNV_E_PARAMETER_COUNT         25 Wrong number of parameters
 *     SNV_E_WRONG_TYPE, SNV_E_OBJECTREF_EXPECTED
 *                                   19 Wrong type
 *     SNV_E_COLOR_EXPECTED 105, SNV_E_ACCESS_UNSUPPORTED 108,
 *     SNV_E_PROPREF_EXPECTED 109, SNV_E_NOT_IN_WEB_PLAYER 102,
 *     SNV_E_VECTOR_EXPECTED 119, SNV_E_MATRIX_EXPECTED 120,
 *     SNV_E_MEMBER_EXPECTED 16, SNV_E_MEDIA_NOT_READY 123
 * A code not in this list raises nothing: the call's value is void. So a
 * handler that wants the script to stop with an error answers one of the
 * codes above, SNV_E_BAD_ARGUMENT when none fits better. */

/* {AC401FB6-0001-F9B0-0000-0800072C6326} */
#define SNV_IID_SCRIPTING_ANNEX SNV_GUID(0xAC401FB6, 0x0001, 0xF9B0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)

typedef struct SnvAnnexCallRecord {
    void *instance; /* the calling instance, null for a class or global call */
    intptr_t reserved;
    int32_t handler; /* the handler's number in the message table */
    SnvValue result; /* void before the call; the Annex stores its answer here */
    int32_t argCount;
    SnvValue *args; /* argument 1 first; the engine's, not to be released */
} SnvAnnexCallRecord;

typedef struct SnvScriptingAnnexMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*callHandler)(void *self, SnvAnnexCallRecord *record); /* 3: 0 when the handler ran; see "Failing" */
} SnvScriptingAnnexMethods;

/* ---- the engine's classes ------------------------------------------------------------ */

/* The player object: the Annex's door to the engine. Make it through the
 * component context with one of the interfaces below. */
#define SNV_CLASS_PLAYER SNV_GUID(0xAC402000, 0x0002, 0x0B60, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)

/* {151A5780-32BD-11D0-8151-00AA005F3C08}: the value services. Buffer sizes
 * include the terminating zero. */
#define SNV_IID_VALUE_SERVICES SNV_GUID(0x151A5780, 0x32BD, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08)
typedef struct SnvValueServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*symbolOfText)(void *self, const char *text, SnvSymbol *out);                     /* 3 */
    SnvResult (*symbolText)(void *self, SnvSymbol symbol, char *buffer, uint32_t size);          /* 4 */
    SnvResult (*valueType)(void *self, const SnvValue *value, int32_t *out);                     /* 5 */
    SnvResult (*retainValue)(void *self, SnvValue *value);                                       /* 6 */
    SnvResult (*releaseValue)(void *self, SnvValue *value);                                      /* 7 */
    SnvResult (*toInteger)(void *self, const SnvValue *value, int32_t *out);                     /* 8 */
    SnvResult (*toSymbol)(void *self, const SnvValue *value, SnvSymbol *out);                    /* 9 */
    SnvResult (*toDouble)(void *self, const SnvValue *value, double *out);                       /* 10 */
    SnvResult (*stringLength)(void *self, const SnvValue *value, int32_t *out);                  /* 11 */
    SnvResult (*stringToBuffer)(void *self, const SnvValue *value, char *buffer, uint32_t size); /* 12 */
    SnvResult (*lockString)(void *self, const SnvValue *value, const char **out);                /* 13 */
    SnvResult (*unlockString)(void *self, const SnvValue *value);                                /* 14 */
    SnvResult (*toPoint)(void *self, const SnvValue *value, SnvPointRecord *out);                /* 15 */
    SnvResult (*toRect)(void *self, const SnvValue *value, SnvRectRecord *out);                  /* 16 */
    SnvResult (*makeInteger)(void *self, int32_t n, SnvValue *out);                              /* 17 */
    SnvResult (*makeSymbol)(void *self, SnvSymbol symbol, SnvValue *out);                        /* 18 */
    SnvResult (*makeFloat)(void *self, double x, SnvValue *out);                                 /* 19 */
    SnvResult (*makeString)(void *self, const char *text, SnvValue *out);                        /* 20 */
    SnvResult (*makeStringFromHandle)(void *self, void *handle, SnvValue *out);                  /* 21 */
    SnvResult (*makePoint)(void *self, const SnvPointRecord *point, SnvValue *out);              /* 22 */
    SnvResult (*makeRect)(void *self, const SnvRectRecord *rect, SnvValue *out);                 /* 23 */
} SnvValueServicesMethods;

/* {AC96CF89-0045-5879-0000-0040105023FB}: the script-value services with
 * the message window's formatted print (directives %d %x %s %p %v). The
 * buffer sizes of slots 9 and 17 are given without the NUL; the engine
 * writes at most size - 1 characters and a NUL all the same, so passing a
 * buffer's real size is safe. */
#define SNV_IID_SCRIPT_VALUE_SERVICES                                                                                  \
    SNV_GUID(0xAC96CF89, 0x0045, 0x5879, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB)
typedef struct SnvScriptValueServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*print0)(void *self, const char *format);                                                     /* 3 */
    SnvResult (*print1)(void *self, const char *format, uintptr_t a);                                        /* 4 */
    SnvResult (*print2)(void *self, const char *format, uintptr_t a, uintptr_t b);                           /* 5 */
    SnvResult (*print3)(void *self, const char *format, uintptr_t a, uintptr_t b, uintptr_t c);              /* 6 */
    SnvResult (*print4)(void *self, const char *format, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d); /* 7 */
    SnvResult (*symbolOfText)(void *self, const char *text, SnvSymbol *out);                                 /* 8 */
    SnvResult (*symbolText)(void *self, SnvSymbol symbol, char *buffer, uint32_t size);                      /* 9 */
    SnvResult (*valueType)(void *self, const SnvValue *value, int32_t *out);                                 /* 10 */
    SnvResult (*retainValue)(void *self, SnvValue *value);                                                   /* 11 */
    SnvResult (*releaseValue)(void *self, SnvValue *value);                                                  /* 12 */
    SnvResult (*toInteger)(void *self, const SnvValue *value, int32_t *out);                                 /* 13 */
    SnvResult (*toSymbol)(void *self, const SnvValue *value, SnvSymbol *out);                                /* 14 */
    SnvResult (*toDouble)(void *self, const SnvValue *value, double *out);                                   /* 15 */
    SnvResult (*stringLength)(void *self, const SnvValue *value, int32_t *out);                              /* 16 */
    SnvResult (*stringToBuffer)(void *self, const SnvValue *value, char *buffer, uint32_t size);             /* 17 */
    SnvResult (*lockString)(void *self, const SnvValue *value, const char **out);                            /* 18 */
    SnvResult (*unlockString)(void *self, const SnvValue *value);                                            /* 19 */
    SnvResult (*toPoint)(void *self, const SnvValue *value, SnvPointRecord *out);                            /* 20 */
    SnvResult (*toRect)(void *self, const SnvValue *value, SnvRectRecord *out);                              /* 21 */
    SnvResult (*makeInteger)(void *self, int32_t n, SnvValue *out);                                          /* 22 */
    SnvResult (*makeSymbol)(void *self, SnvSymbol symbol, SnvValue *out);                                    /* 23 */
    SnvResult (*makeFloat)(void *self, double x, SnvValue *out);                                             /* 24 */
    SnvResult (*makeString)(void *self, const char *text, SnvValue *out);                                    /* 25 */
    SnvResult (*makeStringFromHandle)(void *self, void *handle, SnvValue *out);                              /* 26 */
    SnvResult (*makePoint)(void *self, const SnvPointRecord *point, SnvValue *out);                          /* 27 */
    SnvResult (*makeRect)(void *self, const SnvRectRecord *rect, SnvValue *out);                             /* 28 */
    SnvResult (*makeImageAccess)(void *self, const void *surface, void **out);                               /* 29 */
    SnvResult (*unsupported[11])(void *self);                                            /* 30-40; 34 answers -1 */
    SnvResult (*runDialog)(void *self, void *module, const char *name, void *procedure); /* 41 */
    SnvResult (*moduleAndWindow)(void *self, void **module, void **window);              /* 42 */
    SnvResult (*paletteIndexOf)(void *self, uint32_t rgb, int32_t *index);               /* 43 */
    SnvResult (*colorOfIndex)(void *self, int32_t index, uint32_t *rgb);                 /* 44 */
    SnvResult (*runDialogParam)(void *self, void *module, const char *name, void *procedure, intptr_t param); /* 45 */
    SnvResult (*dialogOpening)(void *self);                                                                   /* 46 */
    SnvResult (*dialogClosed)(void *self);                                                                    /* 47 */
} SnvScriptValueServicesMethods;

/* {2693C362-689F-11D0-A75E-00059A80E4FD}: the message window. */
#define SNV_IID_MESSAGE_WINDOW SNV_GUID(0x2693C362, 0x689F, 0x11D0, 0xA7, 0x5E, 0x00, 0x05, 0x9A, 0x80, 0xE4, 0xFD)
typedef struct SnvMessageWindowMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*print)(void *self, const char *text, int32_t length);     /* 3 */
    SnvResult (*printLine)(void *self, const char *text, int32_t length); /* 4 */
} SnvMessageWindowMethods;

/* {AC96CF98-0045-5C0B-0000-0040105023FB}: lists and property lists. */
#define SNV_IID_LIST_SERVICES SNV_GUID(0xAC96CF98, 0x0045, 0x5C0B, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB)
typedef struct SnvListServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*newList)(void *self, SnvValue *out);                                         /* 3 */
    SnvResult (*append)(void *self, SnvValue *list, const SnvValue *value);                  /* 4 */
    SnvResult (*count)(void *self, SnvValue *list, int32_t *out);                            /* 5 */
    SnvResult (*getAt)(void *self, SnvValue *list, int32_t n, SnvValue *out);                /* 6 */
    SnvResult (*setAt)(void *self, SnvValue *list, int32_t n, const SnvValue *value);        /* 7 */
    SnvResult (*newPropList)(void *self, SnvValue *out);                                     /* 8 */
    SnvResult (*addProp)(void *self, SnvValue *list, SnvSymbol prop, const SnvValue *value); /* 9 */
    SnvResult (*getProp)(void *self, SnvValue *list, SnvSymbol prop, SnvValue *out);         /* 10 */
    SnvResult (*setProp)(void *self, SnvValue *list, SnvSymbol prop, const SnvValue *value); /* 11 */
    SnvResult (*getPropAt)(void *self, SnvValue *list, int32_t n, SnvValue *out);            /* 12 */
} SnvListServicesMethods;

/* {AB9D9921-7F02-2F99-487F-080007160DC3}: the engine's movable memory. */
#define SNV_IID_HANDLE_MEMORY SNV_GUID(0xAB9D9921, 0x7F02, 0x2F99, 0x48, 0x7F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3)
/* {F345FD51-AF4F-11D4-A650-0001026DDE99}: plain blocks. */
#define SNV_IID_POINTER_MEMORY SNV_GUID(0xF345FD51, 0xAF4F, 0x11D4, 0xA6, 0x50, 0x00, 0x01, 0x02, 0x6D, 0xDE, 0x99)
typedef struct SnvPointerMemoryMethods {
    SNV_UNKNOWN_SLOTS;
    void *(*alloc)(void *self, size_t size);               /* 3 */
    size_t (*size)(void *self, void *block);               /* 4 */
    void *(*resize)(void *self, void *block, size_t size); /* 5 */
    void (*dispose)(void *self, void **block);             /* 6: clears the caller's pointer */
    void (*nothing)(void *self);                           /* 7 */
} SnvPointerMemoryMethods;

/* ---- player services -------------------------------------------------------------
 * Interfaces of the player object for the player as a whole. A movie
 * argument is a movie object's interface, a member a pair {cast index,
 * member number}. Out pointers are cleared before the work. */

/* {ACC7E2B8-000A-B4D0-0000-080007160DC3}: system information. Selectors:
 * 1 the host's environment name, 2 and 3 the host's two information texts,
 * 4 the engine's (or host module's) path, 5 the product name, 6 the engine
 * version, 7 the host version, 8 the system language, 9 the interface
 * language; SNV_E_SELECTOR_RANGE above 9. */
#define SNV_IID_SYSTEM_INFO SNV_GUID(0xACC7E2B8, 0x000A, 0xB4D0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3)
typedef struct SnvSystemInfoMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*query)(void *self, int32_t selector, char *buffer, uint32_t size); /* 3 */
} SnvSystemInfoMethods;

/* {879CDB42-EBE0-11D1-B886-000502183E13}: player services. A movie is any
 * interface of a movie object (SNV_E_BAD_ARGUMENT for anything else); the
 * slot runs under that movie. 4: chunk n's tag and size and the next used
 * chunk (-1 when none; n = -1 asks for the first, and then next is
 * required); SNV_E_CHUNK_INDEX for an index without a used chunk. 13: the
 * tempo scale (low half 128 also suspends the script clocks' pause
 * bookkeeping, 256 resumes it). 14: "play", "pause" or "rewind" from
 * "playing", "paused" or "rewound" (ignoring case; any other pair does
 * nothing); a rewind that plays puts the movie on frame 1 and lets it play
 * on. 15: the loop flag. 22: a copy of a chunk file's key table (null when
 * it has none), 23 disposes it; 24: the entries (owner, old tag) and
 * (owner, new tag) go and (child, owner, new tag) joins in order; 25: the
 * table's bytes (SNV_E_BAD_ARGUMENT when the buffer is smaller). A key
 * table whose header does not describe its bytes is refused. 3: by
 * selector, of the chunk file that holds the cast (its own file for an
 * external cast, else the movie's) or of the movie: 23 the byte-order flag
 * (4 bytes), 24 the member's chunk owner id (4), 25 its media chunk tags
 * and 26 their chunk indices (-1 none) as 32-bit words, the rest of the
 * buffer zeroed; 27 the chunk file, 28 the score data, 29 the movie, each
 * a pointer-sized word (size must be that). 5: a stream (to be opened for
 * reading) over chunk n, its cursor kept in the caller's storage, which
 * must stay in place while the stream lives; the chunk's tag and size
 * (SNV_E_CHUNK_INDEX for an index without a used chunk). 6: the member's
 * stored record written to the stream (the stream's own answer). 9: a sound
 * member as one sound block of type 'snd ' (its format code, header, cue
 * points and samples); type and size of the block; a target is handed it
 * only through an installed converter class, else the block is let go.
 * SNV_E_REFUSED when the member's media cannot be had, SNV_E_BAD_ARGUMENT
 * for a member that is not a sound. 19: a movie file's release level, stage
 * rect (left, top, right, bottom), colour depth and its two information
 * texts (buffers of SNV_MOVIE_TEXT_BYTES; at most that less one characters
 * and a NUL), read without playing it; every out is optional, and a file
 * that cannot be read (or may not be reached: a safe-player session reads
 * none) answers 0 with the outs cleared. 21: a sound member's sound as a
 * stream to be opened for reading: a linked member's file, else a copy of
 * its samples, whose SNV_RAW_SOUND_HEADER_BYTES header goes into header
 * (when given) and, when the samples are not compressed, a copy of its cue
 * list into aux (a handle the Annex disposes; null when it has none).
 * Slots 12, 16, 29 and 30 write words nothing in this engine reads; they
 * are not offered (SNV_E_NOT_IMPLEMENTED). */
enum { SNV_CHUNK_STREAM_BYTES = 64, SNV_MOVIE_TEXT_BYTES = 262 };
typedef union SnvChunkStreamStorage {
    void *align;
    uint8_t bytes[SNV_CHUNK_STREAM_BYTES];
} SnvChunkStreamStorage;
#define SNV_IID_PLAYER_SERVICES SNV_GUID(0x879CDB42, 0xEBE0, 0x11D1, 0xB8, 0x86, 0x00, 0x05, 0x02, 0x18, 0x3E, 0x13)
typedef struct SnvPlayerServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*chunkInfo)(void *self, int32_t selector, void *movie, void *cast, const int32_t member[2], void *buffer,
                           uint32_t size); /* 3 */
    SnvResult (*chunkAt)(void *self, void *chunkFile, int32_t index, uint32_t *tag, uint32_t *size,
                         int32_t *next); /* 4 */
    SnvResult (*chunkStream)(void *self, void *chunkFile, int32_t index, void *storage, void **stream, uint32_t *tag,
                             uint32_t *size);                                                       /* 5 */
    SnvResult (*writeMemberRecord)(void *self, void *movie, const int32_t member[2], void *stream); /* 6 */
    SnvResult (*copyPackageFile)(void *self, void *source, void *reserved, void *destination);      /* 7 */
    /* 8: the movie's linked-file search for a path; the found path into out. */
    SnvResult (*locateFile)(void *self, int32_t kind, const char *path, char *out, uint32_t size);
    SnvResult (*soundResource)(void *self, void *movie, const int32_t member[2], void *target, uint32_t *type,
                               uint32_t *size);                                                 /* 9 */
    SnvResult (*setLocateHook)(void *self, uintptr_t value);                                    /* 10 */
    SnvResult (*setHostWord)(void *self, uintptr_t value);                                      /* 11 */
    SnvResult (*setHostSetting)(void *self, uintptr_t value);                                   /* 12 */
    SnvResult (*setTempoScale)(void *self, void *movie, int32_t scale);                         /* 13 */
    SnvResult (*setPlayState)(void *self, void *movie, const char *state, const char *command); /* 14 */
    SnvResult (*setMovieLoop)(void *self, void *movie, int32_t flag);                           /* 15 */
    SnvResult (*setSessionByte)(void *self, uintptr_t unused, uint8_t byte);                    /* 16 */
    SnvResult (*setHostKindHook)(void *self, uintptr_t value);                                  /* 17 */
    /* 18: restricted mode on (non-zero); an Annex never turns it off. */
    SnvResult (*setRestricted)(void *self, uint8_t flag);
    SnvResult (*describeMovieFile)(void *self, const char *path, int32_t *version, int32_t rect[4], int32_t *depth,
                                   char *text1, char *text2);                     /* 19 */
    SnvResult (*connectionState)(void *self, int32_t *connected, int32_t *known); /* 20 */
    SnvResult (*openSoundStream)(void *self, void *movie, const int32_t member[2], void *header, void **stream,
                                 void **aux);                            /* 21 */
    SnvResult (*copyKeyTable)(void *self, void *chunkFile, void **copy); /* 22 */
    SnvResult (*disposeKeyTable)(void *self, void **copy);               /* 23 */
    SnvResult (*rekeyChunk)(void *self, void *table, int32_t owner, int32_t child, uint32_t oldTag,
                            uint32_t newTag);                                         /* 24 */
    SnvResult (*keyTableBytes)(void *self, void *table, void *buffer, uint32_t size); /* 25 */
    SnvResult (*setHostWord97)(void *self, uintptr_t value);                          /* 26 */
    SnvResult (*setHostWord98)(void *self, uintptr_t value);                          /* 27 */
    SnvResult (*getHostWord98)(void *self, uintptr_t *value);                         /* 28 */
    SnvResult (*setStageByteA)(void *self, void *movie, uint8_t byte);                /* 29 */
    SnvResult (*setStageByteB)(void *self, void *movie, uint8_t byte);                /* 30 */
} SnvPlayerServicesMethods;

/* {AC401B78-0000-FA7D-0000-0800072C6326}: the player's properties (name,
 * pathname, folderName, authorMode, soundDevice), its movies and the
 * session's media types. */
#define SNV_IID_PLAYER_PROPERTIES SNV_GUID(0xAC401B78, 0x0000, 0xFA7D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
typedef struct SnvPlayerPropertiesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value); /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, SnvValue *value); /* 4 */
    /* 5: a Parlo handler (or argument 1's method) by name, run to its end; the
     * result, when out is given, is the Annex's to release. SNV_E_HANDLER_NOT_FOUND
     * when nothing answers, SNV_E_BAD_ARGUMENT when the handler failed. */
    SnvResult (*callHandler)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *out);
    /* 6: the current movie's movie object (the Annex releases it); SNV_E_NO_MOVIE without one.
     * A movie has one movie object: this, movieAt and a sprite context all hand
     * out the same, with a reference added; kept past its movie it names none. */
    SnvResult (*currentMovie)(void *self, void **movie);
    SnvResult (*movieCount)(void *self, int32_t *count);                                           /* 7 */
    SnvResult (*movieAt)(void *self, int32_t n, void **movie);                                     /* 8: 1..count */
    SnvResult (*locateFile)(void *self, int32_t kind, const char *path, char *out, uint32_t size); /* 9 */
    SnvResult (*mediaTypeCount)(void *self, int32_t *count);                                       /* 10 */
    SnvResult (*mediaTypeAt)(void *self, int32_t index, SnvSymbol *type);                          /* 11: 1..count */
    SnvResult (*mediaTypeName)(void *self, SnvSymbol type, char *buffer, uint32_t size);           /* 12 */
    SnvResult (*getGlobal)(void *self, SnvSymbol name, SnvValue *value); /* 13: void for none; the Annex's to release */
    SnvResult (*setGlobal)(void *self, SnvSymbol name, const SnvValue *value); /* 14 */
} SnvPlayerPropertiesMethods;

/* ---- scripting and host services of the player object ---------------------------- */

/* {E2C3C376-FECB-11D0-817E-00050244307F}: the engine's script tokenizer and
 * five host hooks. A token reader is a record the Annex holds (at least
 * SNV_TOKEN_READER_BYTES, pointer-aligned) over a text that stays in place
 * while it is read; slots that scan take the movie (any interface of a
 * movie object) whose interpreter settings apply and run under its
 * context. SNV_E_BAD_ARGUMENT for a missing or damaged reader or movie;
 * hook slots answer the host hook's own answer, or
 * SNV_E_SERVICE_NOT_IMPLEMENTED when the host has not set it. */
#define SNV_IID_SCRIPTING_SERVICES SNV_GUID(0xE2C3C376, 0xFECB, 0x11D0, 0x81, 0x7E, 0x00, 0x05, 0x02, 0x44, 0x30, 0x7F)
enum { SNV_TOKEN_READER_BYTES = 512 };
/* Player services: no used chunk at that index of the chunk file. */
static const SnvResult SNV_E_CHUNK_INDEX = 0x80040C1Cu;
typedef struct SnvTokenReader {
    void *align;
    uint8_t bytes[SNV_TOKEN_READER_BYTES - sizeof(void *)];
} SnvTokenReader;
typedef SnvResult (*SnvHostHook1)(uintptr_t a);
typedef SnvResult (*SnvHostHook2)(uintptr_t a, uintptr_t b);
typedef SnvResult (*SnvHostHook4)(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d);
typedef struct SnvScriptingServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*readerOnHandle)(void *self, SnvTokenReader *reader, void *textHandle);                 /* 3 */
    SnvResult (*readerOnBuffer)(void *self, SnvTokenReader *reader, const char *text, int32_t length); /* 4 */
    SnvResult (*skipToEndOfLine)(void *self, void *movie, SnvTokenReader *reader);                     /* 5 */
    /* 6: the token's text (size - 1 characters and a NUL at most) and its kind. */
    SnvResult (*readToken)(void *self, void *movie, SnvTokenReader *reader, char *token, int32_t size, int32_t *kind);
    /* 7: the identifier's text as readToken gives it and its stored length (0: none here). */
    SnvResult (*scanIdentifier)(void *self, void *movie, SnvTokenReader *reader, char *name, int32_t size,
                                int32_t *length);
    SnvResult (*atEnd)(void *self, SnvTokenReader *reader, int32_t *atEnd);                  /* 8: 1 at the end */
    SnvResult (*skipBlanks)(void *self, void *movie, SnvTokenReader *reader);                /* 9 */
    SnvResult (*hostHook74)(void *self, uintptr_t a);                                        /* 10 */
    SnvResult (*hostHook71)(void *self, uintptr_t a);                                        /* 11 */
    SnvResult (*hostHook72)(void *self, uintptr_t a, uintptr_t b);                           /* 12 */
    SnvResult (*reserved13)(void *self);                                                     /* 13: 0 */
    SnvResult (*reserved14)(void *self);                                                     /* 14: 0 */
    SnvResult (*hostHook73)(void *self, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d); /* 15 */
    SnvResult (*hostHook70)(void *self, uintptr_t a, uintptr_t b);                           /* 16 */
    SnvResult (*reserved17)(void *self); /* 17: SNV_E_SERVICE_NOT_IMPLEMENTED */
} SnvScriptingServicesMethods;

/* {CDD79185-DB4F-492F-A188-03EA05AEED47}: host services. Every slot answers 0.
 *
 * A file-access hook is asked (from, to) whether a file may be reached; its
 * low byte is the answer. An Annex's hook can only refuse more than the
 * engine's own rule: what the engine refuses stays refused (so a
 * safe-player session stays safe). Slot 3 installs one (null: none) and
 * hands out a function that asks the hook installed before it (false when
 * there was none).
 *
 * A file record: three file specifications (1 the original, 2 the chosen,
 * 3 the suggested), the chosen flag and three search options the engine
 * keeps for the Annex. Paths are at most 261 characters (a 262-byte buffer). */
#define SNV_IID_HOST_SERVICES SNV_GUID(0xCDD79185, 0xDB4F, 0x492F, 0xA1, 0x88, 0x03, 0xEA, 0x05, 0xAE, 0xED, 0x47)
typedef uint8_t (*SnvFileAccessHook)(const void *from, const void *to); /* two FileSpec records */
typedef struct SnvFileRecord {
    uint8_t original[288];  /* FileSpec */
    uint8_t chosen[288];    /* FileSpec */
    uint8_t suggested[288]; /* FileSpec */
    uint32_t chosenFlag;
    uint32_t options[3];
} SnvFileRecord;
typedef struct SnvHostServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*setFileAccessHook)(void *self, SnvFileAccessHook hook, SnvFileAccessHook *previous); /* 3 */
    /* 4: which 1 the original, 2 the suggested, 3 the chosen path; another which leaves path alone. */
    SnvResult (*getFileRecordPath)(void *self, const SnvFileRecord *record, int32_t which, char path[262]);
    /* 5: a path becomes the chosen one (flag set); null clears the flag. */
    SnvResult (*setFileRecordPath)(void *self, SnvFileRecord *record, const char *path);
    /* 6: is there a file at the path (or at the chosen path when null)? When
     * found it becomes the chosen one. A safe-player session finds nothing. */
    SnvResult (*locateFileRecord)(void *self, SnvFileRecord *record, const char *path, int32_t *found);
    /* 7: an image (a drawing surface: anything that answers for
     * SNV_IID_SURFACE) scaled into a 64 x 64 8-bit bitmap file over the
     * colour cube, file type 'DIBI'; written 1 when it was. The path is
     * reached only as the current movie may reach a file (never from a
     * safe-player session: SNV_E_REFUSED); a failed export leaves an
     * existing file as it was. SNV_E_BAD_ARGUMENT for a missing image or
     * path or an image that is no surface, SNV_E_REFUSED for one that
     * cannot be drawn or a file that cannot be written. */
    SnvResult (*exportImageDib)(void *self, void *image, const char *path, int32_t *written);
    /* 8: the integer of object n's `urlAdmin` property: the list's slot 8
     * (self, n, &object) gives the object, its slot 3 (self, symbol, &value)
     * the value, the converter (value services) slot 8 the integer. */
    SnvResult (*urlAdminValue)(void *self, void *list, void *converter, int32_t n, int32_t *out);
} SnvHostServicesMethods;

/* {B14A0D22-A732-11D3-8C20-00104BED44B0}: may the current movie reach a
 * location? 0 yes, SNV_E_BAD_ARGUMENT refused or no movie. */
#define SNV_IID_FILE_ACCESS_CHECK SNV_GUID(0xB14A0D22, 0xA732, 0x11D3, 0x8C, 0x20, 0x00, 0x10, 0x4B, 0xED, 0x44, 0xB0)
typedef struct SnvFileAccessCheckMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*check)(void *self, const char *location); /* 3 */
} SnvFileAccessCheckMethods;

/* {0967EA38-C145-11D2-8444-00A024C656E1}: the package signature checks, for
 * an Annex that reads packages itself. Each slot answers SNV_OK (or
 * SNV_E_BAD_ARGUMENT when its result out is missing) and puts the check's
 * own code in its last argument:
 * 3: does the signature (SHA-1 with RSA) match the package on the stream
 *    under the key, a certificate's field 8 (its DER SubjectPublicKeyInfo)?
 *    range is the SIGN chunk's data {start, end}, as the package's own
 *    check takes it; 0 when it matches, 103 when the stream cannot be
 *    read, else the failed check's code (a range past the first 4,096
 *    bytes hashes nothing, so it never matches).
 * 4: field index (1..13) of a certificate (a handle of its DER bytes, as
 *    the handle memory makes them): 0, 274 without a certificate, 999 for a
 *    field it lacks or another index, 528 for one longer than the buffer;
 *    texts NUL-terminated, length without the NUL.
 * 5: a certificates-only message (a handle of its DER bytes) checked
 *    against the player's trusted root; 0 and a new handle of the signer's
 *    certificate in *signer (the Annex disposes it), else 324 (274 for an
 *    empty message) and a null signer. Without a trusted root nothing
 *    verifies. */
#define SNV_IID_SIGNED_DATA SNV_GUID(0x0967EA38, 0xC145, 0x11D2, 0x84, 0x44, 0x00, 0xA0, 0x24, 0xC6, 0x56, 0xE1)
enum { SNV_CERTIFICATE_FIELD_BYTES = 1024 };
typedef struct SnvCertificateField {
    uint8_t data[SNV_CERTIFICATE_FIELD_BYTES];
    uint32_t length;   /* of data; a text's without its NUL */
    uint32_t produced; /* 1 when the field was written */
} SnvCertificateField;
typedef struct SnvSignedDataMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*packageDigest)(void *self, void *stream, const uint32_t range[2], const uint8_t *signature,
                               uint32_t signatureLength, const SnvCertificateField *key, int32_t *result); /* 3 */
    SnvResult (*certificateField)(void *self, void *certificate, int32_t index, SnvCertificateField *field,
                                  int32_t *result);                                           /* 4 */
    SnvResult (*verifySignedData)(void *self, void *message, void **signer, int32_t *result); /* 5 */
} SnvSignedDataMethods;

/* {7EADB796-3CDE-11D2-BBF1-00050275FF0B}: the movie's list of the Annexes
 * it needs, for authoring Annexes. A list is a handle the engine's list
 * operations make; an entry is numbered from 0.
 * 3: a copy of the movie's list (a new empty one when it has none) and its
 *    entry count (optional); SNV_E_PENDING while the movie's stored
 *    list has not arrived. The copy is the Annex's: it goes back to the
 *    engine through 6.
 * 4, 5: a value of entry n by selector (sub a platform or a sub-tag):
 *    2, 16, 32, 256, 512 a flag byte; 4 the 16-byte class GUID; 10 the
 *    entry count and 12 the list version (4 bytes; get only, any n);
 *    11 the file count of platform sub (a byte); any other selector an
 *    item's text under that tag (NUL-terminated; a get refuses a buffer
 *    that cannot hold it with its NUL). SNV_E_ANNEX_LIST_INDEX for a bad
 *    entry, SNV_E_ANNEX_LIST_ITEM for an item that is missing or a
 *    selector that cannot be set.
 * 6: the movie takes the list (mode 1 also marks the movie changed, and
 *    its next save stores the list; an empty list leaves the movie none);
 *    mode 0 only disposes of the list. The movie's package download starts
 *    again from the new list.
 * 7: a new empty entry, its index out; 8: entry n removed.
 * 9: the next chunk of a package on an engine stream, by its tag: "RIFF"
 *    opens the package (and sets up the reader storage, which the Annex
 *    keeps between calls); "INFO" (header of at least 24 bytes), "FLST" (8),
 *    "SIGN" and "CERT" (12) give the chunk's words in header and its data
 *    as a new handle (null for none); any other tag reads nothing. The
 *    stream is read as it stands, so a package still arriving is read once
 *    it has come; otherwise the package reader's code. */
/* The list operations: no entry n; no such item, or a selector not to be set. */
static const SnvResult SNV_E_ANNEX_LIST_INDEX = 0x80040C1Eu;
static const SnvResult SNV_E_ANNEX_LIST_ITEM = 0x80040C1Fu;
#define SNV_IID_REQUIRED_ANNEXES SNV_GUID(0x7EADB796, 0x3CDE, 0x11D2, 0xBB, 0xF1, 0x00, 0x05, 0x02, 0x75, 0xFF, 0x0B)
enum { SNV_PACKAGE_READER_BYTES = 64 };
typedef union SnvPackageReaderStorage {
    uint64_t align;
    uint8_t bytes[SNV_PACKAGE_READER_BYTES];
} SnvPackageReaderStorage;
typedef struct SnvRequiredAnnexesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*copyList)(void *self, void *movie, void **list, int32_t *count); /* 3 */
    SnvResult (*getValue)(void *self, void *list, int32_t n, int32_t selector, int32_t sub, void *buffer,
                          uint32_t size);                                                                       /* 4 */
    SnvResult (*setValue)(void *self, void *list, int32_t n, int32_t selector, int32_t sub, const void *value); /* 5 */
    SnvResult (*replaceList)(void *self, void *movie, void *list, int32_t mode);                                /* 6 */
    SnvResult (*addEntry)(void *self, void *list, int32_t *n);                                                  /* 7 */
    SnvResult (*removeEntry)(void *self, void *list, int32_t n);                                                /* 8 */
    SnvResult (*readPackageChunk)(void *self, SnvPackageReaderStorage *reader, void *stream, uint32_t tag,
                                  uint32_t *header, uint32_t headerSize, void **handle); /* 9 */
} SnvRequiredAnnexesMethods;

/* ---- media Annexes -------------------------------------------------------------------
 * A class offering SNV_IID_ANNEX_ASSET is a member media type. Its
 * dictionary names the type: "symbolString" (2 to 31 characters),
 * "actorType" (1 a media member, 2 a transition), "displayNameString",
 * and "assetCaps" (the asset flags below). A member of the type owns one
 * asset; the asset keeps its own data (its props, saved in the member's
 * type record) and its media (saved in the member's media chunk), reads
 * and writes both through streams, and makes the sprite actors that draw
 * the member's sprites. */

/* {AC401E5C-0001-A855-0000-0800072C6326} */
#define SNV_IID_ANNEX_ASSET SNV_GUID(0xAC401E5C, 0x0001, 0xA855, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)

/* Asset flags ("assetCaps"). */
enum {
    SNV_ASSET_PRELOAD = 0x0001,    /* its members' media are loaded as their cast loads */
    SNV_ASSET_TAKES_SIZE = 0x0200, /* takes width and height for a rect change */
    SNV_ASSET_MAY_LINK = 0x1000,   /* the type may be linked */
    SNV_ASSET_ALWAYS_LINKED = 0x2000,
    SNV_ASSET_WAITS_LOADED = 0x4000,
    SNV_ASSET_NO_STREAM = 0x8000
};

/* A rect as the support layer keeps it. */
typedef struct SnvRect {
    int32_t left, top, right, bottom;
} SnvRect;

/* {AC734D52-005D-042A-0000-080007160DC3}: a stream the engine hands an
 * asset to read or write its props or media. Errors: */
#define SNV_IID_STREAM SNV_GUID(0xAC734D52, 0x005D, 0x042A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3)
static const SnvResult SNV_E_STREAM_NOT_OPEN = 0x80040050u;
static const SnvResult SNV_E_STREAM_OPEN = 0x80040051u;
static const SnvResult SNV_E_STREAM_FAILED = 0x80040053u;
static const SnvResult SNV_E_STREAM_END = 0x80040054u;
static const SnvResult SNV_E_STREAM_MODE = 0x80040055u;
static const SnvResult SNV_E_STREAM_FULL = 0x80040058u;
enum { SNV_STREAM_READ = 0, SNV_STREAM_WRITE = 2 };
typedef struct SnvStreamMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*open)(void *self, int32_t mode, intptr_t word); /* 3 */
    SnvResult (*close)(void *self);                             /* 4 */
    /* 5: count bytes; past the end with an actual pointer the rest, without
     * one SNV_E_STREAM_END and nothing read. */
    SnvResult (*read)(void *self, void *buffer, uint32_t count, uint32_t *actual);
    SnvResult (*peek)(void *self, void *buffer, uint32_t count, uint32_t *actual);        /* 6 */
    SnvResult (*write)(void *self, const void *buffer, uint32_t count, uint32_t *actual); /* 7 */
    SnvResult (*position)(void *self, uint32_t *position);                                /* 8 */
    SnvResult (*seek)(void *self, uint32_t position);                                     /* 9 */
    SnvResult (*size)(void *self, uint32_t *size);                                        /* 10 */
    SnvResult (*flush)(void *self);                                                       /* 11 */
    SnvResult (*mode)(void *self, int32_t *mode, intptr_t *word);                         /* 12 */
} SnvStreamMethods;

typedef struct SnvAssetMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
    SnvResult (*callFunction)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                              SnvValue *result);             /* 5 */
    SnvResult (*setCallback)(void *self, void *mediaAccess); /* 6 */
    SnvResult (*notify)(void *self, intptr_t a, intptr_t b); /* 7 */
    SnvResult (*getDefaultRect)(void *self, SnvRect *rect);  /* 8 */
    SnvResult (*finishNew)(void *self, uint32_t flags);      /* 9 */
    SnvResult (*saveMedia)(void *self, void *stream);        /* 10 */
    SnvResult (*loadMedia)(void *self, void *stream);        /* 11 */
    SnvResult (*unloadMedia)(void *self);                    /* 12 */
    SnvResult (*getMemorySize)(void *self, uint32_t *size);  /* 13 */
    SnvResult (*getMediaSize)(void *self, uint32_t *size);   /* 14: 0xFFFFFFFF unknown */
    SnvResult (*saveProps)(void *self, void *stream);        /* 15 */
    SnvResult (*loadProps)(void *self, void *stream);        /* 16 */
    SnvResult (*prepareDispose)(void *self);                 /* 17 */
    SnvResult (*reserved18)(void *self);                     /* 18 */
    SnvResult (*getPropsSize)(void *self, uint32_t *size);   /* 19: 0xFFFFFFFF unknown */
    SnvResult (*newSpriteActor)(void *self, void **actor);   /* 20 */
} SnvAssetMethods;

/* ---- drawing surfaces ----------------------------------------------------------------- */

/* A graphic descriptor: {kind, word1, handle, word3, word4}. Kind 2, the
 * only kind a sprite actor is handed on this system: word1 the pixels,
 * handle an SnvBitmapHeader. */
typedef struct SnvGraphicDescriptor {
    intptr_t kind;
    void *word1;
    void *handle;
    intptr_t word3;
    intptr_t word4;
} SnvGraphicDescriptor;
enum { SNV_GRAPHIC_WINDOW = 1, SNV_GRAPHIC_BITMAP = 2, SNV_GRAPHIC_IMAGE = 7 };

/* The pixels of a kind-2 descriptor: rows from the top, rowBytes apart; a
 * 32-bit pixel is the word 0x00RRGGBB (its top byte the alpha when
 * alphaBits is 8). */
typedef struct SnvBitmapHeader {
    uint32_t size; /* of this record */
    int32_t width, height;
    int32_t bitsPerPixel;
    int32_t rowBytes;
    int32_t alphaBits;
} SnvBitmapHeader;

/* {AC96CF3E-0045-4748-0000-0040105023FB}: a surface to draw on. */
#define SNV_IID_SURFACE SNV_GUID(0xAC96CF3E, 0x0045, 0x4748, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB)
typedef struct SnvSurfaceMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*bounds)(void *self, SnvRectRecord *bounds);                  /* 3: {0, 0, height, width} */
    SnvResult (*depth)(void *self, int32_t *depth);                          /* 4 */
    SnvResult (*descriptor)(void *self, SnvGraphicDescriptor *out);          /* 5 */
    SnvResult (*refill)(void *self, const SnvGraphicDescriptor *descriptor); /* 6 */
    SnvResult (*drawFrom)(void *self, void *source, int32_t ink, const SnvRect *from, const SnvRect *to,
                          int32_t blend); /* 7 */
} SnvSurfaceMethods;

/* ---- sprite actors --------------------------------------------------------------------- */

#if defined(_MSC_VER)
#pragma pack(push, 1)
#define SNV_PACKED
#else
#define SNV_PACKED __attribute__((packed))
#endif

/* What a sprite actor is told of its sprite: 92 bytes, cleared before
 * each fill. */
typedef struct SNV_PACKED SnvDrawInfo {
    int32_t top, left, bottom, right; /* 0: the sprite's bounding rect on the surface */
    int32_t target;                   /* 16: 1 the stage image, 2 the window */
    uint32_t flags;                   /* 20: 0x20 always; 0x04 moveable, 0x08 editable, 0x40 changed */
    int32_t ink;                      /* 24 */
    uint8_t foreColor[4];             /* 28: red, green, blue, 1 */
    uint8_t backColor[4];             /* 32 */
    int32_t blend;                    /* 36: 0 opaque to 255 */
    uint8_t blendActive;              /* 40 */
    uint8_t reserved41;
    float rotation;       /* 42: degrees */
    float skew;           /* 46 */
    uint8_t flipH, flipV; /* 50 */
    float quad[8];        /* 52: four points, x then y */
    int32_t quadNotPlain; /* 84 */
    int32_t reserved88;
} SnvDrawInfo;

/* What goes with a draw or an event: {1 when the movie is about to leave
 * its frame, 1}. */
typedef struct SNV_PACKED SnvDrawContext {
    uint32_t navigationPending;
    uint32_t one;
} SnvDrawContext;

/* A sprite event: 36 bytes. */
typedef struct SNV_PACKED SnvSpriteEvent {
    int32_t code;
    int32_t zero;
    int32_t mouseV, mouseH;
    int32_t hostWord;
    int32_t data;      /* without the mouse: the data word; keys: the character */
    int32_t modifiers; /* 1 shift-like 0x01, 2 command, 4 option, 8 control */
    int32_t keyCode;
    int32_t reserved;
} SnvSpriteEvent;

#if defined(_MSC_VER)
#pragma pack(pop)
#endif
#undef SNV_PACKED

/* The actor's capabilities: its interest flags (which events it wants),
 * its capability bits, and its two drawing modes (2: it draws on the
 * window itself). */
typedef struct SnvSpriteCaps {
    uint32_t interest;
    uint32_t caps;
    uint32_t modeA, modeB;
} SnvSpriteCaps;

typedef struct SnvSpriteActorMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
    SnvResult (*callFunction)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                              SnvValue *result);                                                             /* 5 */
    SnvResult (*setCallback)(void *self, void *spriteCallback);                                              /* 6 */
    SnvResult (*notify)(void *self, intptr_t a, intptr_t b);                                                 /* 7 */
    SnvResult (*getCaps)(void *self, SnvSpriteCaps *caps);                                                   /* 8 */
    SnvResult (*update)(void *self, const SnvDrawInfo *info, void *redraw);                                  /* 9 */
    SnvResult (*hitTest)(void *self, const SnvDrawInfo *info, const SnvPointRecord *point, int32_t *inside); /* 10 */
    SnvResult (*draw)(void *self, const SnvDrawInfo *info, const SnvDrawContext *context, void *surface);    /* 11 */
    SnvResult (*handleEvent)(void *self, const SnvSpriteEvent *event, const SnvDrawContext *context,
                             int32_t *handled); /* 12 */
} SnvSpriteActorMethods;

/* ---- property and object references ------------------------------------------------
 * Two interfaces a script can hold as a Parlo object. A property reference
 * ({52514F40-1755-11D2-912B-00A0C90587DB}) is what an asset, a sprite
 * actor or a scripting instance gives for its properties: Parlo wraps it
 * as an object of ilk #instance whose getProp, setProp, getPropRef, count,
 * contents messages and other methods come here. An object reference is
 * any interface an Annex hands the engine as a value (through the object
 * reference services below): besides the same slots it answers its text
 * form and ilk, and the Parlo operators come to its callFunction.
 *
 * `me` is the wrapper as a value; `indexes` are indexCount (0 to 2) values
 * laid one after the other. The record of callFunction has instance and
 * reserved 0 and the message symbol in `handler`; argument 1 is the
 * wrapper. Answer SNV_E_HANDLER_UNDEFINED for a message not handled.
 *
 * Operators reach callFunction with two arguments, the wrapper first, so
 * that an Annex need not look for itself. Then `reserved` tells the order
 * the script wrote: SNV_OPERANDS_SWAPPED when the wrapper was the right
 * operand (5 - x arrives as `-` with x and 5, reserved 1); 0 when it was
 * the left one (x - 5). A unary minus arrives as 0 - x. */

/* {52514F40-1755-11D2-912B-00A0C90587DB} */
#define SNV_IID_PROPERTY_REFERENCE SNV_GUID(0x52514F40, 0x1755, 0x11D2, 0x91, 0x2B, 0x00, 0xA0, 0xC9, 0x05, 0x87, 0xDB)
enum { SNV_OPERANDS_SWAPPED = 1 };

#define SNV_PROPERTY_REFERENCE_SLOTS                                                                                   \
    SNV_UNKNOWN_SLOTS;                                                                                                 \
    SnvResult (*reserved3)(void *self);                                                                                \
    SnvResult (*reserved4)(void *self);                                                                                \
    SnvResult (*reserved5)(void *self);                                                                                \
    SnvResult (*count)(void *self, SnvSymbol property, int32_t *count); /* 6 */                                        \
    SnvResult (*getProp)(void *self, const SnvValue *me, SnvSymbol property, int32_t indexCount,                       \
                         const SnvValue *indexes, SnvValue *out); /* 7 */                                              \
    SnvResult (*setProp)(void *self, SnvSymbol property, int32_t indexCount, const SnvValue *indexes,                  \
                         const SnvValue *value); /* 8 */                                                               \
    /* 9: out may stay {0, 0}: the reference is the wrapper itself */                                                  \
    SnvResult (*getPropRef)(void *self, const SnvValue *me, SnvSymbol property, int32_t indexCount,                    \
                            const SnvValue *indexes, SnvValue *out);                                                   \
    SnvResult (*getContents)(void *self, const SnvValue *me, SnvValue *out); /* 10 */                                  \
    SnvResult (*setContents)(void *self, const SnvValue *value);             /* 11: null deletes the contents */       \
    SnvResult (*setContentsBefore)(void *self, const SnvValue *value);       /* 12 */                                  \
    SnvResult (*setContentsAfter)(void *self, const SnvValue *value);        /* 13 */                                  \
    SnvResult (*callFunction)(void *self, SnvAnnexCallRecord *record)        /* 14 */

typedef struct SnvPropertyReferenceMethods {
    SNV_PROPERTY_REFERENCE_SLOTS;
} SnvPropertyReferenceMethods;

typedef struct SnvObjectReferenceMethods {
    SNV_PROPERTY_REFERENCE_SLOTS;
    SnvResult (*reserved15)(void *self);
    SnvResult (*text)(void *self, SnvValue *out); /* 16: a string, or void for "<Void>" */
    SnvResult (*ilk)(void *self, SnvSymbol *ilk); /* 17: holds #instance before the call */
} SnvObjectReferenceMethods;

/* {7A002B52-1BFE-11D2-912D-00A0C90587DB}: property references as values. */
#define SNV_IID_ASSET_PROPREF_SERVICES                                                                                 \
    SNV_GUID(0x7A002B52, 0x1BFE, 0x11D2, 0x91, 0x2D, 0x00, 0xA0, 0xC9, 0x05, 0x87, 0xDB)
typedef struct SnvAssetPropRefServicesMethods {
    SNV_UNKNOWN_SLOTS;
    /* 3: the interface a property-reference value holds, AddRef'd;
     * SNV_E_PROPREF_EXPECTED (out null) for any other value. */
    SnvResult (*valueToInterface)(void *self, const SnvValue *value, void **iface);
    SnvResult (*makeValue)(void *self, void *iface, SnvValue *out); /* 4: the interface is AddRef'd */
} SnvAssetPropRefServicesMethods;

/* {D9484A60-D855-11D3-A49F-009027765A07}: object references as values. */
#define SNV_IID_OBJECT_REF_SERVICES SNV_GUID(0xD9484A60, 0xD855, 0x11D3, 0xA4, 0x9F, 0x00, 0x90, 0x27, 0x76, 0x5A, 0x07)
typedef struct SnvObjectRefServicesMethods {
    SNV_UNKNOWN_SLOTS;
    /* 3: SNV_E_OBJECTREF_EXPECTED (out null) for any other value. */
    SnvResult (*valueToInterface)(void *self, const SnvValue *value, void **iface);
    SnvResult (*makeValue)(void *self, void *iface, SnvValue *out);            /* 4: the interface is AddRef'd */
    SnvResult (*isObjectRef)(void *self, const SnvValue *value, int32_t *yes); /* 5 */
} SnvObjectRefServicesMethods;

/* ---- redraws, masked drawing, sprite callbacks, transitions and cursors ------------- */

/* {AC96CF3F-0045-4748-0000-0040105023FB}: a surface's draw with a mask:
 * where the mask surface (optional) is white nothing is drawn. */
#define SNV_IID_SURFACE_MASKED SNV_GUID(0xAC96CF3F, 0x0045, 0x4748, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB)
typedef struct SnvSurfaceMaskedMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*drawFromMasked)(void *self, void *source, void *mask, int32_t ink, const SnvRect *from,
                                const SnvRect *to, int32_t blend); /* 3 */
} SnvSurfaceMaskedMethods;

/* {AC96CF79-0045-551B-0000-0040105023FB}: handed to a sprite actor's update:
 * slot 3 asks for a rect of the stage (left, top, right, bottom) to be
 * redrawn, slot 4 for the sprite's whole rect. */
#define SNV_IID_REDRAW_REQUEST SNV_GUID(0xAC96CF79, 0x0045, 0x551B, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB)
typedef struct SnvRedrawRequestMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*redrawRect)(void *self, const SnvRect *rect); /* 3 */
    SnvResult (*redrawSprite)(void *self);                    /* 4 */
} SnvRedrawRequestMethods;

/* {ACC33D44-0136-9A83-0000-080007FC20C1}: the sprite callback an actor is
 * handed (SnvSpriteActorMethods.setCallback). */
#define SNV_IID_SPRITE_CALLBACK SNV_GUID(0xACC33D44, 0x0136, 0x9A83, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1)
typedef struct SnvSpriteCallbackMethods {
    SNV_UNKNOWN_SLOTS;
    /* 3: redraw the sprite: at once between frames, else with the next frame. */
    SnvResult (*invalidate)(void *self);
    /* 4: the member's media changed: every sprite of the member is redrawn. */
    SnvResult (*mediaChanged)(void *self);
    /* 5: two words to the member's asset (its notify slot). */
    SnvResult (*notifyAsset)(void *self, intptr_t a, intptr_t b);
} SnvSpriteCallbackMethods;

/* {ACC33FCA-0137-3251-0000-080007FC20C1}: where the sprite stands. */
#define SNV_IID_SPRITE_CONTEXT SNV_GUID(0xACC33FCA, 0x0137, 0x3251, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1)
typedef struct SnvSpriteContextMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*movie)(void *self, void **movie);       /* 3: a movie object, the caller's to release */
    SnvResult (*channel)(void *self, int32_t *channel); /* 4 */
    /* 5: a handler of the sprite's scripts (its behaviours, then its member's)
     * with the arguments; handled is 1 when some script had the handler. */
    SnvResult (*sendEvent)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                           uint8_t *handled);
} SnvSpriteContextMethods;

/* {6C711BF4-16E8-11D0-A046-00059A80E82F}: a text shown for the sprite's movie. */
#define SNV_IID_SPRITE_TEXT SNV_GUID(0x6C711BF4, 0x16E8, 0x11D0, 0xA0, 0x46, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
typedef struct SnvSpriteTextMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*showTextAt)(void *self, int32_t x, int32_t y, const char *text); /* 3 */
} SnvSpriteTextMethods;

/* A transition: the actor that an asset of actor type 2 makes (its slot 20).
 * Image A is the stage as it was, image B the stage as it is to become; the
 * rect is the changing area. step sets *done non-zero when it has finished
 * (it is preset non-zero: a step that leaves it finishes the transition). */
typedef struct SnvTransitionActorMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*reserved3)(void *self);                                                                /* 3 */
    SnvResult (*start)(void *self, void *imageA, void *imageB, const SnvRect *rect, void *parameters); /* 4 */
    SnvResult (*step)(void *self, void *imageA, void *imageB, const SnvRect *rect, void *parameters,
                      int32_t *done);                                                                   /* 5 */
    SnvResult (*finish)(void *self, void *imageA, void *imageB, const SnvRect *rect, void *parameters); /* 6 */
} SnvTransitionActorMethods;

/* {FD82A7E2-FDED-11D0-885F-00059A206D9E}: an Annex cursor. */
#define SNV_IID_ANNEX_CURSOR SNV_GUID(0xFD82A7E2, 0xFDED, 0x11D0, 0x88, 0x5F, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E)
typedef struct SnvCursorMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*activate)(void *self);   /* 3: its window takes the cursor */
    SnvResult (*deactivate)(void *self); /* 4 */
} SnvCursorMethods;

/* The engine's image-access class: made through the component context with
 * SNV_IID_SURFACE and refilled with an Annex's own kind-2 descriptor, it is
 * a source that a surface's drawFrom can draw from. */
#define SNV_CLASS_IMAGE_ACCESS SNV_GUID(0xAC402203, 0x0002, 0x840A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)

/* {52514F40-1755-11D2-912B-00A0C90587DB}: property references of an asset or actor. */
#define SNV_IID_PROP_INTERFACE SNV_GUID(0x52514F40, 0x1755, 0x11D2, 0x91, 0x2B, 0x00, 0xA0, 0xC9, 0x05, 0x87, 0xDB)

/* ---- score access, notifications, movie, cast and member services -----------------
 * Result codes of these services: */
static const SnvResult SNV_E_MEDIA_TYPE = 0x80040BBBu;   /* media of another type */
static const SnvResult SNV_E_MEDIA_FORMAT = 0x80040BBCu; /* media in another format */
static const SnvResult SNV_E_MEDIA_REFUSED = 0x80040BBDu;
static const SnvResult SNV_E_NO_MEDIA = 0x80040BBEu;
static const SnvResult SNV_E_NO_SCORE_EDIT = 0x80040BBFu; /* no open edit, or the edit was closed */
static const SnvResult SNV_E_NO_LABEL = 0x80040BC0u;
static const SnvResult SNV_E_NOT_RECORDING = 0x80040BC1u;
static const SnvResult SNV_E_NO_MEDIA_OWNER = 0x80040BC2u;
static const SnvResult SNV_E_NO_CAST = 0x80040BC4u;
static const SnvResult SNV_E_NO_MEMBER = 0x80040BC5u;
static const SnvResult SNV_E_BAD_KIND = 0x80040BC8u;
static const SnvResult SNV_E_NO_HOST_HOOK = 0x80040BD4u;

/* Media crossing the interface: its type and format symbols (`score` /
 * `zemHandle` for score media), the data (a handle by format) and three
 * words carried through unchanged. */
typedef struct SnvMediaDescriptor {
    SnvSymbol type;
    SnvSymbol format;
    void *data;
    uintptr_t pass[3];
} SnvMediaDescriptor;

/* The first slots of any object whose media a score edit reads and writes
 * (a movie's or a film-loop member's services, or an Annex's own): 3 and 4
 * get / set a property by symbol, 5 fills a descriptor with its media, 6
 * takes media from one. */
typedef struct SnvMediaOwnerMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
    SnvResult (*getMedia)(void *self, SnvMediaDescriptor *media);                /* 5 */
    SnvResult (*setMedia)(void *self, const SnvMediaDescriptor *media);          /* 6 */
} SnvMediaOwnerMethods;

/* The media an edit is attached to: the owner (referenced) and the type
 * and format asked of it. */
typedef struct SnvMediaRecord {
    void *owner;
    SnvSymbol type;
    SnvSymbol format;
} SnvMediaRecord;

/* {AC401B2A-0000-E888-0000-0800072C6326}: editing a score. Slots 9 to 21
 * answer SNV_E_NO_SCORE_EDIT until slot 3 or 4 opened an edit; channel
 * objects made from an edit answer it once the edit is closed or replaced.
 * Out pointers are null on every failure. */
#define SNV_CLASS_SCORE_ACCESS SNV_GUID(0xAC401B0C, 0x0000, 0xE120, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
#define SNV_IID_SCORE_ACCESS   SNV_GUID(0xAC401B2A, 0x0000, 0xE888, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
typedef struct SnvScoreAccessMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*newScore)(void *self);                                     /* 3: edit a new empty score */
    SnvResult (*editMedia)(void *self);                                    /* 4: edit the attached media */
    SnvResult (*writeMedia)(void *self);                                   /* 5: the edit back into it */
    SnvResult (*getMediaRecord)(void *self, SnvMediaRecord *record);       /* 6: owner referenced */
    SnvResult (*setMediaRecord)(void *self, const SnvMediaRecord *record); /* 7 */
    SnvResult (*attachMedia)(void *self, void *owner);                     /* 8 */
    SnvResult (*beginRecording)(void *self);                               /* 9 */
    SnvResult (*endRecording)(void *self);                                 /* 10 */
    SnvResult (*goToFrame)(void *self, int32_t frame);                     /* 11 */
    SnvResult (*currentFrame)(void *self, int32_t *frame);                 /* 12 */
    SnvResult (*frameCount)(void *self, int32_t *count);                   /* 13 */
    SnvResult (*updateFrame)(void *self);                                  /* 14: write the frame and step */
    SnvResult (*insertFrame)(void *self);                                  /* 15 */
    SnvResult (*insertFrame2)(void *self);                                 /* 16 */
    SnvResult (*clearFrame)(void *self);                                   /* 17 */
    SnvResult (*deleteFrame)(void *self);                                  /* 18 */
    SnvResult (*frameChannel)(void *self, void **channel);                 /* 19 */
    SnvResult (*soundChannel)(void *self, int32_t n, void **channel);      /* 20: 1..2 */
    SnvResult (*spriteChannel)(void *self, int32_t n, void **channel);     /* 21: 1..1000 */
} SnvScoreAccessMethods;

/* The channel objects' property interfaces: properties of the edit's
 * current frame by symbol (sets only while recording). */
#define SNV_IID_SCORE_FRAME_CHANNEL SNV_GUID(0xAC5E8742, 0x00FE, 0x19A7, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
#define SNV_IID_SCORE_SOUND_CHANNEL SNV_GUID(0xAC5E8765, 0x00FE, 0x21EC, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
#define SNV_IID_SCORE_SPRITE_CHANNEL                                                                                   \
    SNV_GUID(0xAC5E8782, 0x00FE, 0x28B4, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
typedef struct SnvScoreChannelMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
} SnvScoreChannelMethods;

/* {CA015FDA-3D86-11D0-8125-00059A80E82F} (player object): notifications.
 * A client is any interface; the engine references it per registration
 * and calls its slot 3 as SnvNotifyProc. Clients may register, unregister
 * and send from within a delivery. */
#define SNV_IID_NOTIFICATION_SERVICES                                                                                  \
    SNV_GUID(0xCA015FDA, 0x3D86, 0x11D0, 0x81, 0x25, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
typedef SnvResult (*SnvNotifyProc)(void *self, const SnvGuid *notification, void *subject, uintptr_t refcon);
typedef struct SnvNotificationClientMethods {
    SNV_UNKNOWN_SLOTS;
    SnvNotifyProc notify; /* 3 */
} SnvNotificationClientMethods;
typedef struct SnvNotificationServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*registerClient)(void *self, void *client, const SnvGuid *notification, void *filter,
                                uintptr_t refcon); /* 3 */
    /* 4: a null notification removes the client from every list. */
    SnvResult (*unregisterClient)(void *self, void *client, const SnvGuid *notification, void *filter);
    SnvResult (*send)(void *self, const SnvGuid *notification, void *data); /* 5 */
} SnvNotificationServicesMethods;
/* Notifications the engine sends (others may be sent by anyone). */
#define SNV_NOTIFY_MEMBER_CHANGED SNV_GUID(0x010840D0, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_SCORE_CHANGED  SNV_GUID(0x065EBFA0, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_STAGE_PALETTE  SNV_GUID(0x0FF83488, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_FRAME_STEP     SNV_GUID(0x12ABC686, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_INTERVAL       SNV_GUID(0x3B881B5E, 0x3E12, 0x11D0, 0x99, 0xA6, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_CUE_PASSED     SNV_GUID(0x66C0FB00, 0x46C9, 0x11D0, 0xBD, 0xEB, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_MOVIE_OPENED   SNV_GUID(0x90366D2C, 0x5CB2, 0x11D0, 0xA1, 0xBD, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_MOVIE_DROPPED  SNV_GUID(0xA7B849FC, 0x5CB2, 0x11D0, 0xA1, 0xBD, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_NOTIFY_SOUND_DEVICE   SNV_GUID(0x0E4E8311, 0xCCF3, 0x11D2, 0xB2, 0xC9, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE)
/* A cue notice (the subject of SNV_NOTIFY_CUE_PASSED): the channel's
 * sprite or sound-channel value, the cue number, 0, and the first 32
 * bytes of the cue's name (no terminator when the name is that long). */
typedef struct SnvCueNotice {
    SnvValue channel;
    uint32_t number;
    uint32_t zero;
    char name[32];
} SnvCueNotice;

/* {AC401AEC-0000-D9F8-0000-0800072C6326}: a cast's services. Member
 * numbers are 1..32000; SNV_E_NO_CAST when the object's cast is gone,
 * SNV_E_NO_MEMBER when no member (or free slot) answers. Slots 3 and 4
 * are the cast's properties by name (name, pathname, preloadMode,
 * memberCount, minMember, maxMember, version, modified). */
#define SNV_IID_CAST_SERVICES SNV_GUID(0xAC401AEC, 0x0000, 0xD9F8, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
typedef struct SnvCastServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);               /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value);         /* 4 */
    SnvResult (*findMemberIn)(void *self, void *movie, const char *name, int32_t *n);    /* 5 */
    SnvResult (*firstMember)(void *self, int32_t *n);                                    /* 6 */
    SnvResult (*nextMember)(void *self, int32_t after, int32_t *n);                      /* 7 */
    SnvResult (*lastMember)(void *self, int32_t *n);                                     /* 8 */
    SnvResult (*firstFreeSlot)(void *self, int32_t *n);                                  /* 9 */
    SnvResult (*nextFreeSlot)(void *self, int32_t after, int32_t *n);                    /* 10 */
    SnvResult (*lastFreeSlot)(void *self, int32_t *n);                                   /* 11 */
    SnvResult (*findMember)(void *self, const char *name, int32_t *n);                   /* 12 */
    SnvResult (*memberObject)(void *self, int32_t n, void **member);                     /* 13 */
    SnvResult (*newMember)(void *self, int32_t slot, const char *type);                  /* 14 */
    SnvResult (*eraseMember)(void *self, int32_t n);                                     /* 15 */
    SnvResult (*duplicateMember)(void *self, int32_t n, void *targetCast, int32_t slot); /* 16 */
    SnvResult (*save)(void *self, const char *path);                                     /* 17 */
} SnvCastServicesMethods;

/* {AC401AB5-0000-CD03-0000-0800072C6326}: a member's services; its first
 * six slots are those of SnvMediaOwnerMethods (3 and 4 the member's
 * properties as scripts see them); the whole table is SnvMemberServicesMethods. */
#define SNV_IID_MEMBER_SERVICES SNV_GUID(0xAC401AB5, 0x0000, 0xCD03, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)

/* A movie object ({AC401B61-0000-F576-0000-0800072C6326} and its second
 * form {5B0D82A7-...}): its first slots are those of SnvMediaOwnerMethods
 * (3 to 6); the whole tables are SnvMovieServicesMethods and
 * SnvMovieServices2Methods below. The score-access object (slot 24, 26 in
 * the second form) is made with an edit of the movie's score open. */
#define SNV_IID_MOVIE_SERVICES  SNV_GUID(0xAC401B61, 0x0000, 0xF576, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26)
#define SNV_IID_MOVIE_SERVICES2 SNV_GUID(0x5B0D82A7, 0x3257, 0x11D0, 0xA2, 0x22, 0x00, 0xA0, 0x24, 0x53, 0x44, 0x4C)

/* ---- movie, cast, member and media-access services --------------------------------
 * The slot tables of the movie object ({AC401B61-...} and its second form
 * {5B0D82A7-...}), its view rects and host hooks, the member object's
 * services and the interfaces of the media-access object an asset is given
 * for its member. Member pairs are movie-relative {cast, member}. */
static const SnvResult SNV_E_SAVE_FAILED = 0x800407DEu; /* a movie or cast could not be saved */

#define SNV_MOVIE_SERVICE_SLOTS_3_TO_17                                                                                \
    SNV_UNKNOWN_SLOTS;                                                                                                 \
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */                               \
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */                               \
    SnvResult (*getScoreMedia)(void *self, SnvMediaDescriptor *media);           /* 5 */                               \
    SnvResult (*setScoreMedia)(void *self, const SnvMediaDescriptor *media);     /* 6 */                               \
    SnvResult (*setScoreMediaAndRelease)(void *self, SnvMediaDescriptor *media); /* 7 */                               \
    SnvResult (*callHandler)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,                    \
                             SnvValue *result);                         /* 8 */                                        \
    SnvResult (*castCount)(void *self, int32_t *count);                 /* 9 */                                        \
    SnvResult (*castAt)(void *self, int32_t n, void **cast);            /* 10: a cast object */                        \
    SnvResult (*castByName)(void *self, const char *name, void **cast); /* 11: SNV_E_NO_CAST */                        \
    SnvResult (*findInCastByName)(void *self, const char *cast, const char *member, int32_t *n); /* 12 */              \
    SnvResult (*addCast)(void *self, const char *name, int32_t *n);                              /* 13 */              \
    SnvResult (*addCastFile)(void *self, const char *name, const char *path, int32_t *n);        /* 14 */              \
    SnvResult (*removeCast)(void *self, int32_t n);                                              /* 15 */              \
    SnvResult (*findMember)(void *self, const char *name, int32_t pair[2]);     /* 16: SNV_E_NO_MEMBER */              \
    SnvResult (*memberObject)(void *self, const int32_t pair[2], void **member) /* 17 */
#define SNV_MOVIE_SERVICE_SLOTS_AFTER                                                                                  \
    SnvResult (*copyStage)(void *self, const SnvRect *to, const SnvRect *from);                                        \
    SnvResult (*windowImage)(void *self, void **image);                                                                \
    SnvResult (*stageImage)(void *self, void **image);                      /* an ISurface over the stage image */     \
    SnvResult (*labelFrame)(void *self, const char *label, int32_t *frame); /* SNV_E_NO_LABEL */                       \
    SnvResult (*frameLabel)(void *self, int32_t frame, char *buffer, uint32_t size);                                   \
    SnvResult (*setLabel)(void *self, int32_t frame, const char *name); /* null name: the frame's labels go */         \
    SnvResult (*scoreAccess)(void *self, void **access);                                                               \
    SnvResult (*save)(void *self, const char *path, int32_t withCasts); /* SNV_E_SAVE_FAILED */                        \
    SnvResult (*spriteEvent)(void *self, int32_t channel, SnvSymbol handler, int32_t argCount, const SnvValue *args,   \
                             SnvValue *result, uint8_t *handled)
typedef struct SnvMovieServicesMethods {
    SNV_MOVIE_SERVICE_SLOTS_3_TO_17;
    SNV_MOVIE_SERVICE_SLOTS_AFTER; /* 18 to 26 */
} SnvMovieServicesMethods;
typedef struct SnvMovieServices2Methods {
    SNV_MOVIE_SERVICE_SLOTS_3_TO_17;
    /* 18: the next member after the pair ({0, 0}: the first) whose Annex class is the one given */
    SnvResult (*nextMemberOfClass)(void *self, const SnvGuid *classId, int32_t pair[2]);
    SnvResult (*memberClass)(void *self, const int32_t pair[2], SnvGuid *classId);     /* 19 */
    SNV_MOVIE_SERVICE_SLOTS_AFTER;                                                     /* 20 to 28 */
    SnvResult (*convertPairs)(void *self, const int32_t from[2], const int32_t to[2]); /* 29: SNV_E_NO_HOST_HOOK */
} SnvMovieServices2Methods;

/* Movie properties by name (slots 3 and 4) answer SNV_E_PROPERTY_READ_ONLY
 * or SNV_E_PROPERTY_NOT_HERE as refusals. `instance` and `urlAdmin` are
 * opaque handles, never addresses. */

/* {4418DAB2-FEF7-11D2-8CDC-0005020E2E6D}: a point {h, v} mapped between the
 * movie's two view rects; SNV_E_BAD_ARGUMENT when the movie has no view. */
#define SNV_IID_MOVIE_VIEW_RECTS SNV_GUID(0x4418DAB2, 0xFEF7, 0x11D2, 0x8C, 0xDC, 0x00, 0x05, 0x02, 0x0E, 0x2E, 0x6D)
typedef struct SnvMovieViewRectsMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*toView)(void *self, int32_t point[2]);   /* 3: first rect to second */
    SnvResult (*fromView)(void *self, int32_t point[2]); /* 4: second rect to first */
} SnvMovieViewRectsMethods;

/* {99CD6DF0-49E8-11D2-A66D-00A0C9E73736}: the host's hooks around an
 * Annex's own work for the movie. enter pushes the caller's frame (three
 * words it keeps alive) as the movie's context; leave pops it when it is
 * on top. A frame left pushed is dropped when the engine's call into the
 * Annex returns. Slots 5 and 6 hand a four-word record to the host (its
 * fourth word the host's answer). Every slot answers 0. */
#define SNV_IID_MOVIE_HOST_HOOKS SNV_GUID(0x99CD6DF0, 0x49E8, 0x11D2, 0xA6, 0x6D, 0x00, 0xA0, 0xC9, 0xE7, 0x37, 0x36)
typedef struct SnvAnnexFrame {
    uintptr_t words[3];
} SnvAnnexFrame;
typedef struct SnvMovieHostHooksMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*enter)(void *self, SnvAnnexFrame *frame);      /* 3 */
    SnvResult (*leave)(void *self, SnvAnnexFrame *frame);      /* 4 */
    SnvResult (*openRecord)(void *self, uintptr_t record[4]);  /* 5 */
    SnvResult (*closeRecord)(void *self, uintptr_t record[4]); /* 6 */
} SnvMovieHostHooksMethods;

/* The member object's services ({AC401AB5-...}). Media in type / format
 * symbols: composite (the whole member) / zemHandle, image / winDIB (a
 * packed bitmap without its file header), and the others a member type
 * offers; the data handed out is the caller's (ReleaseMediaData frees it). */
typedef struct SnvMemberServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
    SnvResult (*getMedia)(void *self, SnvMediaDescriptor *media);                /* 5 */
    SnvResult (*setMedia)(void *self, const SnvMediaDescriptor *media);          /* 6: data stays the caller's */
    SnvResult (*setMediaAndRelease)(void *self, SnvMediaDescriptor *media);      /* 7 */
    SnvResult (*callHandler)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args,
                             SnvValue *result);          /* 8 */
    SnvResult (*nothing)(void *self);                    /* 9 */
    SnvResult (*scoreAccess)(void *self, void **access); /* 10: film loops */
    SnvResult (*sendEvent)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                           uint8_t *handled); /* 11 */
} SnvMemberServicesMethods;

/* The media-access object an asset is given for its member. */
#define SNV_IID_MEMBER_MEDIA_STATE  SNV_GUID(0xACC33D03, 0x0136, 0x8B39, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1)
#define SNV_IID_MEMBER_MEDIA_STATE2 SNV_GUID(0x5B0D82A6, 0x3257, 0x11D0, 0xA2, 0x22, 0x00, 0xA0, 0x24, 0x53, 0x44, 0x4C)
typedef struct SnvMemberMediaStateMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*changeFlags)(void *self, uint32_t *flags);          /* 3: 1 media changed, 2 attributes changed */
    SnvResult (*setChanged)(void *self, uint8_t bits);              /* 4: the same bits */
    SnvResult (*notifySprites)(void *self, intptr_t a, intptr_t b); /* 5: to the member's sprites' actors */
    SnvResult (*mediaChanged)(void *self); /* 6: Annex members; others SNV_E_METHOD_UNDEFINED */
    /* the second form only: */
    SnvResult (*loadLinkedMedia)(void *self); /* 7 */
    SnvResult (*purgeIfUnused)(void *self);   /* 8 */
} SnvMemberMediaStateMethods;
#define SNV_IID_MEDIA_MEMBER SNV_GUID(0xACC33F91, 0x0137, 0x24E7, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1)
typedef struct SnvMediaMemberMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*getProp)(void *self, SnvSymbol property, SnvValue *value);       /* 3 */
    SnvResult (*setProp)(void *self, SnvSymbol property, const SnvValue *value); /* 4 */
    SnvResult (*pair)(void *self, int32_t pair[2]);                              /* 5 */
    SnvResult (*sendEvent)(void *self, SnvSymbol handler, int32_t argCount, const SnvValue *args, SnvValue *result,
                           uint8_t *handled); /* 6 */
} SnvMediaMemberMethods;
/* {1C292400-1A7C-11D2-A718-00A0C98B9FF5}: the member's linked file. A
 * target is any interface whose slot 3 takes (path, kind, 0, 0): kind -1
 * the linked file, 2 the local copy of a network one. Slots 3 and 4 take a
 * named stream (below) for the file's path; slot 7 with flag 0 reads a
 * linked member's media again from its file; slot 11 sets or clears a mark
 * the Annex keeps on the member. */
#define SNV_IID_MEMBER_LINKED_FILE SNV_GUID(0x1C292400, 0x1A7C, 0x11D2, 0xA7, 0x18, 0x00, 0xA0, 0xC9, 0x8B, 0x9F, 0xF5)
typedef struct SnvMemberLinkedFileMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*locate)(void *self, void *nameStream, int32_t kind, void *target); /* 3 */
    SnvResult (*relink)(void *self, void *stream);                                 /* 4 */
    SnvResult (*openLinkedFile)(void *self, void *target);        /* 5: SNV_E_BAD_ARGUMENT when not linked */
    SnvResult (*openCacheOrLinkedFile)(void *self, void *target); /* 6 */
    SnvResult (*reload)(void *self, int32_t flag);                /* 7 */
    SnvResult (*isLinked)(void *self);                            /* 8: 1 or 0 */
    SnvResult (*linkedStream)(void *self, void **stream);         /* 9: referenced */
    SnvResult (*tenth)(void *self);                               /* 10: SNV_E_SERVICE_NOT_IMPLEMENTED for a member */
    SnvResult (*setKindFlag)(void *self, int32_t on);             /* 11 */
    SnvResult (*erasing)(void *self);                             /* 12: 1 while the member is being erased */
} SnvMemberLinkedFileMethods;

/* A named stream: any stream interface whose slot 19 writes its name (a
 * path of at most size - 1 bytes) into the buffer with a NUL after it. */
#define SNV_STREAM_NAME_MAX 260
typedef struct SnvNamedStreamMethods {
    SNV_UNKNOWN_SLOTS;
    void *slots3to18[16];
    SnvResult (*name)(void *self, char *buffer, uint32_t size); /* 19 */
} SnvNamedStreamMethods;

/* ---- font maps, built-in palettes and sound channels of the player object ----
 * `movie` is a movie object (a player-properties movieAt result). */

/* {D974E0C4-5D88-11CF-BA41-0800079F016C}: font names and numbers of the font
 * table of cast entry castIndex of the movie (SNV_E_OUT_OF_MEMORY when the
 * movie has no such entry). A name is at most 64 characters; a name the
 * table lacks is added to it. */
#define SNV_IID_FONT_MAP SNV_GUID(0xD974E0C4, 0x5D88, 0x11CF, 0xBA, 0x41, 0x08, 0x00, 0x07, 0x9F, 0x01, 0x6C)
typedef struct SnvFontMapMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*nameToNumber)(void *self, void *movie, const char *name, int32_t *number, int32_t castIndex); /* 3 */
    SnvResult (*numberToName)(void *self, void *movie, int32_t number, char *buffer, uint32_t size,
                              int32_t castIndex); /* 4 */
} SnvFontMapMethods;

/* {94FB0514-CEFA-11D1-A01D-00059A206D9E}: the same through the cast's size
 * map, with a text recoded for the font: without cast entry castIndex the
 * first entry's table is used. A number the table lacks is named by the
 * platform's default font; fontSize (when given) is mapped in place. */
#define SNV_IID_CAST_FONT_MAP SNV_GUID(0x94FB0514, 0xCEFA, 0x11D1, 0xA0, 0x1D, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E)
typedef struct SnvCastFontMapMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*fontNumber)(void *self, void *movie, int32_t castIndex, const char *name, int32_t *number, char *text,
                            uint32_t textLength); /* 3 */
    SnvResult (*fontName)(void *self, void *movie, int32_t castIndex, int32_t number, int32_t *fontSize, char *name,
                          uint32_t size, char *text, uint32_t textLength); /* 4 */
} SnvCastFontMapMethods;

/* {7C29A966-4150-11D0-ADEF-00059A80E82F}: the 11 built-in palettes. Slot 5
 * hands out a new handle of 256 colours {red, green, blue, 0} (the Annex
 * disposes it through the handle memory interface). */
#define SNV_IID_BUILTIN_PALETTES SNV_GUID(0x7C29A966, 0x4150, 0x11D0, 0xAD, 0xEF, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
typedef struct SnvBuiltinPalettesMethods {
    SNV_UNKNOWN_SLOTS;
    int32_t (*count)(void *self);                                                   /* 3: 11 */
    SnvResult (*symbolAt)(void *self, int32_t index, SnvSymbol *symbol);            /* 4: 0..10 */
    SnvResult (*colors)(void *self, void *movie, SnvSymbol symbol, void **palette); /* 5 */
} SnvBuiltinPalettesMethods;

/* {57A629DE-43FD-11D0-917B-00059A80E82F} and, with slot 11,
 * {250CAB9E-9BB9-11D3-888E-0090277204FA}: the sound channels, 1..count.
 * A notify target (a sprite or sound-channel value, or null) names the
 * channel that cue-point notices of the sound carry. SNV_E_CHANNEL_RANGE
 * for a channel outside 1..count; SNV_E_REFUSED for a movie without a
 * record, and for a sound that cannot be played. */
#define SNV_IID_SOUND_CHANNELS  SNV_GUID(0x57A629DE, 0x43FD, 0x11D0, 0x91, 0x7B, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
#define SNV_IID_SOUND_CHANNELS2 SNV_GUID(0x250CAB9E, 0x9BB9, 0x11D3, 0x88, 0x8E, 0x00, 0x90, 0x27, 0x72, 0x04, 0xFA)
#define SNV_E_CHANNEL_RANGE     0x80040BCEu
/* The 356-byte header of raw samples (the form player services slot 21
 * hands out) and a cue point {u32 time, 32-byte name}. */
#define SNV_RAW_SOUND_HEADER_BYTES 356
typedef struct SnvCuePoint {
    uint32_t time;
    char name[32];
} SnvCuePoint;
typedef struct SnvSoundChannelsMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*count)(void *self, int32_t *count);                   /* 3 */
    SnvResult (*isFree)(void *self, void *movie, int32_t channel);    /* 4: 1 free, 0 busy */
    SnvResult (*findFree)(void *self, void *movie, int32_t *channel); /* 5: 1 and 0 when none free */
    /* 6: a sound file (WAV or AIFF) read from the stream; formatName names its
     * format for a format Annex, when one is installed. */
    SnvResult (*playStream)(void *self, void *movie, int32_t channel, void *stream, const char *formatName,
                            const SnvValue *notifyTarget);
    SnvResult (*playRaw)(void *self, void *movie, int32_t channel, void *stream, const uint8_t *header,
                         const SnvCuePoint *cues, int32_t cueCount, const SnvValue *notifyTarget); /* 7 */
    SnvResult (*stop)(void *self, void *movie, int32_t channel);                                   /* 8 */
    SnvResult (*setVolume)(void *self, void *movie, int32_t channel, int32_t volume);              /* 9: 0..255 */
    SnvResult (*status)(void *self, void *movie, int32_t channel, int32_t *status); /* 10: 1 busy, 0 idle */
    SnvResult (*pause)(void *self, void *movie, int32_t channel, int32_t pause);    /* 11: second form */
} SnvSoundChannelsMethods;

/* ---- the player object's value interfaces: member and player references,
 * media values, colours, dates and dialogs ---------------------------------- */

/* Every slot of these six interfaces but the two that run a dialog answers
 * 0 or a result code; a failing conversion leaves its out-parameter as it
 * was and no Parlo error pending. Values handed out are the Annex's to
 * release through the value services. */

/* {D9088161-32BF-11D0-8151-00AA005F3C08}: dialogs over the stage; each slot
 * is the same operation as slots 41, 42, 45, 46 and 47 of the script-value
 * services. A modal dialog runs over the stage window and answers what the
 * dialog answers (no window system here: -1, as a dialog that could not be
 * made). Slots 6 and 7 hand the host's modal-dialog hooks (HR_MODAL_OPEN
 * with 0, HR_MODAL_CLOSED with the address of a 0 word) their notice and
 * answer 0, doing nothing when the host has not set them. Slot 4 answers
 * the host's HR_WINDOW_HANDLE_SERVICE (module, window) when it is set, else
 * the engine library's module handle and the current movie's stage window
 * (null without a movie). */
#define SNV_IID_DIALOG_SERVICES SNV_GUID(0xD9088161, 0x32BF, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08)
typedef struct SnvDialogServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*runDialog)(void *self, void *module, const char *name, void *procedure);                      /* 3 */
    SnvResult (*moduleAndWindow)(void *self, void **module, void **window);                                   /* 4 */
    SnvResult (*runDialogParam)(void *self, void *module, const char *name, void *procedure, intptr_t param); /* 5 */
    SnvResult (*dialogOpening)(void *self);                                                                   /* 6 */
    SnvResult (*dialogClosed)(void *self);                                                                    /* 7 */
} SnvDialogServicesMethods;

/* A member as the reference services hand it over: the cast library's
 * number and the member's, each sign-extended from 16 bits (the engine
 * keeps only the low 16 bits of each). Cast library -1 (65535) is the
 * engine's mark of a built-in palette; a member value of one is refused. */
typedef struct SnvMemberRefRecord {
    int32_t castLib;
    int32_t member;
} SnvMemberRefRecord;

/* The "expected" codes of the reference conversions. */
static const SnvResult SNV_E_SPRITE_EXPECTED = 0x80040BCBu;
static const SnvResult SNV_E_CASTLIB_EXPECTED = 0x80040BCCu;
static const SnvResult SNV_E_SOUND_EXPECTED = 0x80040BCDu;

/* {AC96CFC0-0045-6597-0000-0040105023FB}: member references, media
 * descriptors, score access and member-change notices.
 * 3: a member value's reference (SNV_E_MEMBER_EXPECTED for another value;
 *    SNV_E_BAD_ARGUMENT for a built-in palette's, cast library -1);
 * 4: a member value for a reference (cast library -1: the palette's symbol);
 * 5: fills the descriptor {type, format, data, word1, word2, 0};
 * 6: frees the descriptor's data by its format and clears it
 *    (SNV_E_MEDIA_FORMAT, data kept, for the mac formats and unknown ones);
 * 7: a new score-access object (SNV_IID_SCORE_ACCESS) of the current
 *    session with no movie and no media attached;
 * 8, 9: a notification client for kind 1, member changes (the
 *    SNV_NOTIFY_MEMBER_CHANGED list); another kind answers SNV_E_BAD_KIND,
 *    a null client SNV_E_BAD_ARGUMENT. */
#define SNV_IID_MEMBER_REF_SERVICES SNV_GUID(0xAC96CFC0, 0x0045, 0x6597, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB)
typedef struct SnvMemberRefServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*toMemberRef)(void *self, const SnvValue *value, SnvMemberRefRecord *out); /* 3 */
    SnvResult (*makeMember)(void *self, const SnvMemberRefRecord *ref, SnvValue *out);    /* 4 */
    SnvResult (*fillMedia)(void *self, SnvMediaDescriptor *media, SnvSymbol type, SnvSymbol format, void *data,
                           uintptr_t word1, uintptr_t word2);                          /* 5 */
    SnvResult (*releaseMedia)(void *self, SnvMediaDescriptor *media);                  /* 6 */
    SnvResult (*newScoreAccess)(void *self, void **out);                               /* 7 */
    SnvResult (*registerClient)(void *self, void *client, int32_t kind, void *filter); /* 8 */
    SnvResult (*unregisterClient)(void *self, void *client, int32_t kind);             /* 9 */
} SnvMemberRefServicesMethods;

/* {C479AE20-41B2-11D0-96BF-00059A80E82F}: member, sprite, cast-library and
 * sound-channel values. 3 and 4 as in the member-reference services; the
 * numbers handed out are 16-bit. A sprite or sound-channel value can be
 * made for any channel number (its low 16 bits); a cast-library value only
 * for one of the current movie's cast libraries (SNV_E_BAD_ARGUMENT, out
 * null, for another number). */
#define SNV_IID_PLAYER_REF_SERVICES SNV_GUID(0xC479AE20, 0x41B2, 0x11D0, 0x96, 0xBF, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F)
typedef struct SnvPlayerRefServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*toMemberRef)(void *self, const SnvValue *value, SnvMemberRefRecord *out); /* 3 */
    SnvResult (*makeMember)(void *self, const SnvMemberRefRecord *ref, SnvValue *out);    /* 4 */
    SnvResult (*spriteToChannel)(void *self, const SnvValue *value, int16_t *channel);    /* 5 */
    SnvResult (*makeSprite)(void *self, int32_t channel, SnvValue *out);                  /* 6 */
    SnvResult (*castLibToNumber)(void *self, const SnvValue *value, int16_t *number);     /* 7 */
    SnvResult (*makeCastLib)(void *self, int32_t number, SnvValue *out);                  /* 8 */
    SnvResult (*soundToChannel)(void *self, const SnvValue *value, int16_t *channel);     /* 9 */
    SnvResult (*makeSound)(void *self, int32_t channel, SnvValue *out);                   /* 10 */
} SnvPlayerRefServicesMethods;

/* The block of a media value: a movable handle (SNV_IID_HANDLE_MEMORY) whose
 * first SNV_MEDIA_BLOCK_HEADER bytes are the engine's and whose media bytes
 * follow. Slot 3 hands out the value's own block (the value keeps it); slot
 * 4 takes a block the Annex made with room for the header, the value then
 * owning it (a block too small for the header is refused and stays the
 * Annex's). Slot 5 hands out a picture value's own handle; slot 6 makes a
 * picture value that owns the handle given. A null block or handle makes
 * nothing: the value's data word becomes 0 and its type stays. */
#define SNV_MEDIA_BLOCK_HEADER (2 * sizeof(void *))
/* {BA9FA4A5-363E-11D2-AA59-00A0C9091428}: media and picture values. */
#define SNV_IID_MEDIA_VALUE_SERVICES                                                                                   \
    SNV_GUID(0xBA9FA4A5, 0x363E, 0x11D2, 0xAA, 0x59, 0x00, 0xA0, 0xC9, 0x09, 0x14, 0x28)
typedef struct SnvMediaValueServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*mediaToBlock)(void *self, const SnvValue *value, void **block);     /* 3: SNV_E_MEDIA_EXPECTED */
    SnvResult (*makeMedia)(void *self, void *block, SnvValue *out);                 /* 4 */
    SnvResult (*pictureToHandle)(void *self, const SnvValue *value, void **handle); /* 5: SNV_E_PICTURE_EXPECTED */
    SnvResult (*makePicture)(void *self, void *handle, SnvValue *out);              /* 6 */
} SnvMediaValueServicesMethods;

/* A colour value's word: byte 0 (the lowest) red or the palette index,
 * byte 1 green, byte 2 blue, byte 3 the kind (1 RGB, 0 palette index; a
 * word made with any other nonzero kind is RGB). The palette slots take and
 * give a plain 0xRRGGBB number instead, through the current movie's
 * palette (nothing is written without a movie or for an index outside it). */
#define SNV_COLOR_RGB(r, g, b)                                                                                         \
    ((uint32_t)(uint8_t)(r) | (uint32_t)(uint8_t)(g) << 8 | (uint32_t)(uint8_t)(b) << 16 | (uint32_t)1 << 24)
#define SNV_COLOR_INDEX(i) ((uint32_t)(uint8_t)(i))
/* {F36721D0-11E7-11D2-9D18-00104B2797F3}: colour values. */
#define SNV_IID_COLOR_SERVICES SNV_GUID(0xF36721D0, 0x11E7, 0x11D2, 0x9D, 0x18, 0x00, 0x10, 0x4B, 0x27, 0x97, 0xF3)
typedef struct SnvColorServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*toColor)(void *self, const SnvValue *value, uint32_t *color); /* 3: SNV_E_COLOR_EXPECTED */
    SnvResult (*makeColor)(void *self, uint32_t color, SnvValue *out);        /* 4 */
    SnvResult (*paletteIndexOf)(void *self, uint32_t rgb, int32_t *index);    /* 5 */
    SnvResult (*colorOfIndex)(void *self, int32_t index, uint32_t *rgb);      /* 6 */
} SnvColorServicesMethods;

/* {F67EACF0-11E7-11D2-9D18-00104B2797F3}: dates as a signed 64-bit count of
 * seconds since 1 January 1970 (day number x 86,400 + seconds of the day),
 * given to slot 3 as its low and high words. A count whose day does not fit
 * 32 bits is refused with SNV_E_RANGE. */
#define SNV_IID_DATE_SERVICES SNV_GUID(0xF67EACF0, 0x11E7, 0x11D2, 0x9D, 0x18, 0x00, 0x10, 0x4B, 0x27, 0x97, 0xF3)
typedef struct SnvDateServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*makeDate)(void *self, uint32_t low, int32_t high, SnvValue *out); /* 3 */
    SnvResult (*toSeconds)(void *self, const SnvValue *value, int64_t *seconds);  /* 4: SNV_E_DATE_EXPECTED */
} SnvDateServicesMethods;

/* ---- the player object's vector and image interfaces ------------------------ */

/* A vector's coordinates: scripts see x, y and z; w is 1.0 in every vector
 * Parlo makes, and is carried as it is. */
typedef struct SnvVectorRecord {
    float x, y, z, w;
} SnvVectorRecord;

/* {9C4D96FE-CD37-4D5A-8B71-D4BD83558EF6}: what an Annex's transform object
 * answers besides its object reference (SNV_IID_PROPERTY_REFERENCE slots):
 * a value that wraps such an object is a transform. Slot 7 writes the
 * transform into the caller's buffer, in the form the two agree on. */
#define SNV_IID_TRANSFORM SNV_GUID(0x9C4D96FE, 0xCD37, 0x4D5A, 0x8B, 0x71, 0xD4, 0xBD, 0x83, 0x55, 0x8E, 0xF6)
typedef struct SnvTransformMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*reserved3)(void *self);
    SnvResult (*reserved4)(void *self);
    SnvResult (*reserved5)(void *self);
    SnvResult (*reserved6)(void *self);
    SnvResult (*toBuffer)(void *self, void *buffer); /* 7 */
} SnvTransformMethods;

/* {D9484A78-D855-11D3-A49F-009027765A07}: vectors and transforms as values.
 * SNV_E_VECTOR_EXPECTED for a value that is not a vector, and
 * SNV_E_MATRIX_EXPECTED for one that is not a transform; no Parlo error
 * stays pending after a failure. A locked vector's three floats (w after
 * them) stay where they are until the unlock, which clears the pointer. */
#define SNV_IID_VECTOR_SERVICES SNV_GUID(0xD9484A78, 0xD855, 0x11D3, 0xA4, 0x9F, 0x00, 0x90, 0x27, 0x76, 0x5A, 0x07)
typedef struct SnvVectorServicesMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*toRecord)(void *self, const SnvValue *value, SnvVectorRecord *out);  /* 3 */
    SnvResult (*makeVector)(void *self, const float xyz[3], SnvValue *out);          /* 4: w 1.0 */
    SnvResult (*lockVector)(void *self, const SnvValue *value, float **xyz);         /* 5 */
    SnvResult (*unlockVector)(void *self, const SnvValue *value, float **xyz);       /* 6 */
    SnvResult (*isVector)(void *self, const SnvValue *value, int32_t *yes);          /* 7 */
    SnvResult (*transformToBuffer)(void *self, const SnvValue *value, void *buffer); /* 8 */
    SnvResult (*makeTransform)(void *self, SnvValue *out);                     /* 9: not offered: out void, SNV_OK */
    SnvResult (*lockTransform)(void *self, const SnvValue *value, void **out); /* 10: always refused */
    SnvResult (*unlockTransform)(void *self, const SnvValue *value);           /* 11: always refused */
    SnvResult (*isTransform)(void *self, const SnvValue *value, int32_t *yes); /* 12 */
} SnvVectorServicesMethods;

/* What an image is: its size, the bytes of one row of its pixels, its bit
 * depth (1, 2, 4, 8, 16 or 32) and its alpha bits (0, or 8 for a 32-bit
 * image with alpha). */
typedef struct SnvImageInfo {
    uint32_t width, height;
    uint32_t rowBytes;
    uint32_t depth;
    uint32_t alphaBits;
    uint8_t flags;
} SnvImageInfo;

/* The longest file name slot 24 takes, in bytes. */
#define SNV_IMAGE_FILE_NAME_MAX 4098

/* {F367FFFF-11E7-11D2-9D18-00104B2797F3}: image values. Slots 3 to 17 call
 * the image method of their name (the image as its receiver) and answer
 * as the call does: SNV_E_HANDLER_NOT_FOUND when nothing answers it,
 * SNV_E_BAD_ARGUMENT when it ended in a Parlo error or a value it needs is
 * null. Optional values may be null. Results handed out are the Annex's to release. Pixels are
 * 0x00RRGGBB at 32 bits; a raw pixel value is a palette index up to 8 bits
 * and 5-5-5 RGB at 16. The pixel address of a lock is the first byte of the
 * top row (rows info.rowBytes apart), valid until the matching unlock.
 * SNV_E_IMAGE_EXPECTED from slots 18, 19 and 23 for a value that is not an
 * image. */
#define SNV_IID_IMAGE_SERVICES SNV_GUID(0xF367FFFF, 0x11E7, 0x11D2, 0x9D, 0x18, 0x00, 0x10, 0x4B, 0x27, 0x97, 0xF3)
typedef struct SnvImageServicesMethods {
    SNV_UNKNOWN_SLOTS;
    /* 3: destination a rect or a list of four [x, y] corners; props a
     * property list (#ink, #blend, #maskImage, ...) */
    SnvResult (*copyPixels)(void *self, const SnvValue *image, const SnvValue *source, const SnvValue *destination,
                            const SnvValue *sourceRect, const SnvValue *props);
    SnvResult (*duplicate)(void *self, const SnvValue *image, SnvValue *out);                      /* 4 */
    SnvResult (*crop)(void *self, const SnvValue *image, const SnvValue *rect, SnvValue *out);     /* 5 */
    SnvResult (*getPixel)(void *self, const SnvValue *image, int32_t x, int32_t y, SnvValue *out); /* 6: a colour */
    SnvResult (*setPixel)(void *self, const SnvValue *image, int32_t x, int32_t y, const SnvValue *color); /* 7 */
    SnvResult (*getPixelRaw)(void *self, const SnvValue *image, int32_t x, int32_t y, int32_t *out);       /* 8 */
    SnvResult (*setPixelRaw)(void *self, const SnvValue *image, int32_t x, int32_t y, int32_t value);      /* 9 */
    /* 10, 11: a rect, then a colour or a property list */
    SnvResult (*draw)(void *self, const SnvValue *image, const SnvValue *first, const SnvValue *second);
    SnvResult (*fill)(void *self, const SnvValue *image, const SnvValue *first, const SnvValue *second);
    SnvResult (*createMatte)(void *self, const SnvValue *image, SnvValue *out);      /* 12 */
    SnvResult (*createMask)(void *self, const SnvValue *image, SnvValue *out);       /* 13 */
    SnvResult (*trimWhiteSpace)(void *self, const SnvValue *image, SnvValue *out);   /* 14 */
    SnvResult (*setAlpha)(void *self, const SnvValue *image, const SnvValue *alpha); /* 15: an image or a level */
    SnvResult (*extractAlpha)(void *self, const SnvValue *image, SnvValue *out);     /* 16 */
    /* 17: a new white image; an alphaDepth above 0 gives a 32-bit image its
     * alpha; extra a palette (a palette member or a built-in palette symbol) */
    SnvResult (*newImage)(void *self, int32_t width, int32_t height, int32_t depth, int32_t alphaDepth,
                          const SnvValue *extra, SnvValue *out);
    SnvResult (*lockPixels)(void *self, const SnvValue *image, void **pixels); /* 18 */
    SnvResult (*unlockPixels)(void *self, const SnvValue *image);              /* 19 */
    /* 20: an image (PNG, JPEG or BMP) read from an open stream (SNV_IID_STREAM)
     * from its position on; SNV_E_REFUSED without a stream, 0x800407D2 when
     * no image can be read from it. */
    SnvResult (*imageFromStream)(void *self, void *stream, SnvValue *out);
    SnvResult (*reserved21)(void *self);                                     /* 21: SNV_E_SERVICE_NOT_IMPLEMENTED */
    SnvResult (*reserved22)(void *self);                                     /* 22: SNV_E_SERVICE_NOT_IMPLEMENTED */
    SnvResult (*info)(void *self, const SnvValue *image, SnvImageInfo *out); /* 23 */
    /* 24: an image read from the file a named stream (SnvNamedStreamMethods)
     * names: SNV_E_BAD_ARGUMENT for a name longer than
     * SNV_IMAGE_FILE_NAME_MAX bytes or one that is no path, SNV_E_REFUSED for
     * a file the movie may not reach, that cannot be opened, or that holds no
     * image. */
    SnvResult (*imageFromFile)(void *self, void *nameSource, SnvValue *out);
} SnvImageServicesMethods;

/* ---- the player object's movie loading, environment, member objects, sprite
 * cursor and net download ----------------------------------------------------- */

/* {78EBD2F0-E30A-11D2-A6D4-00A0C9E73736}: another movie opened in the
 * instance of `movie` (any interface of a movie object), in two phases when
 * the Annex wants to prepare it first: open with a null *savedState holder
 * makes the state (the movie file looked up, nothing opened yet, done 0);
 * open with that state preloads the file (done 0 while it still arrives) and
 * then goes to it, using up the state (done 1). A null holder opens at once.
 * The movie changes once the scripts running now have returned, on the
 * label when there is one, else its first frame. SNV_E_REFUSED when the file
 * is not found, cannot be loaded or the movie may not open another (a
 * safe-player movie); a path is at most 261 bytes, a label 255. A state not
 * used is freed with slot 6, which also unloads what it preloaded. */
#define SNV_IID_MOVIE_LOADING SNV_GUID(0x78EBD2F0, 0xE30A, 0x11D2, 0xA6, 0xD4, 0x00, 0xA0, 0xC9, 0xE7, 0x37, 0x36)
typedef struct SnvMovieLoadingMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*open)(void *self, void *movie, const char *path, const char *label, int32_t frame, void **savedState,
                      uint8_t *done); /* 3 */
    /* 4: the full path of the movie's file (size - 1 bytes at most and a NUL;
     * "" for a movie not read from a file). */
    SnvResult (*moviePath)(void *self, void *movie, char *buffer, uint32_t size);
    SnvResult (*fifth)(void *self);                             /* 5: SNV_E_BAD_ARGUMENT */
    SnvResult (*freeSavedState)(void *self, void **savedState); /* 6: *savedState cleared */
} SnvMovieLoadingMethods;

/* {A69814CC-0142-11D2-91EC-00059A206D9E}: the session's environment. Slots 3
 * and 4 hand out the session's two service objects of outside classes
 * (made on first use; SNV_E_NO_MOVIE when none can be made), each with a
 * reference the Annex releases. Slot 5 asks the system's text services for
 * their current object and hands it to the host (0), or answers 1 when
 * there is none; slot 6 calls back with each text service the system has.
 * This system offers no text services: slot 5 answers 1 and slot 6 calls
 * nothing. Slot 7 gives the engine's module handle and the current movie's
 * stage window (0 without a movie); either out pointer may be null. */
#define SNV_IID_ENVIRONMENT SNV_GUID(0xA69814CC, 0x0142, 0x11D2, 0x91, 0xEC, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E)
typedef void (*SnvTextServiceProc)(void *item, void *context);
typedef struct SnvEnvironmentMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*firstService)(void *self, void **object);                              /* 3 */
    SnvResult (*secondService)(void *self, void **object);                             /* 4 */
    SnvResult (*currentTextService)(void *self);                                       /* 5 */
    SnvResult (*textServices)(void *self, SnvTextServiceProc callback, void *context); /* 6 */
    SnvResult (*handles)(void *self, void **module, uintptr_t *stageWindow);           /* 7 */
} SnvEnvironmentMethods;

/* {7E4BF271-D52B-11D1-B7AD-00A0C920A2EE}: member objects by the engine's
 * numbering {cast library number, member number}. Slot 3 makes one (its
 * member services interface, which the Annex releases) for the pair, in
 * whichever movie is current when it is used. Slot 4 gives the pair of a
 * member object (any of its interfaces) in that same numbering, so that
 * slot 3 of the answer stands for the same member; for anything that is not
 * a member object it answers that object's refusal and the pair {0, 0}. */
#define SNV_IID_MEMBER_OBJECTS SNV_GUID(0x7E4BF271, 0xD52B, 0x11D1, 0xB7, 0xAD, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE)
typedef struct SnvMemberObjectsMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*memberObject)(void *self, const int32_t pair[2], void **member); /* 3 */
    SnvResult (*pairOf)(void *self, void *member, int32_t pair[2]);              /* 4 */
} SnvMemberObjectsMethods;

/* {B8BCA0D1-7388-11D2-9120-00A0C92E3A0F}: the cursor shown over sprite
 * channel `channel` of the current movie (0 the whole stage; a channel the
 * movie does not have is passed over), as the sprite's cursor property
 * sets it: a number (-1 or 0 the arrow, 1 text, 2 cross, 3 thick cross, 4
 * busy, 200 none, others a cursor resource), or with `member` (and
 * optionally `mask`) a bitmap member of depth 1, each named {cast library
 * number, member number} in the engine's numbering (low 16 bits of each
 * used). A member that cannot be a cursor gives the arrow. Always 0. */
#define SNV_IID_SPRITE_CURSOR SNV_GUID(0xB8BCA0D1, 0x7388, 0x11D2, 0x91, 0x20, 0x00, 0xA0, 0xC9, 0x2E, 0x3A, 0x0F)
typedef struct SnvSpriteCursorMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*setCursor)(void *self, int32_t channel, int32_t cursor, const int32_t member[2],
                           const int32_t mask[2]); /* 3 */
} SnvSpriteCursorMethods;

/* {705CCAC0-A393-11D4-A7A6-00A0C9E73736}: one network download at a time,
 * carried by the session's net service (an installed net Annex, or the
 * engine's own while its network files arrive) and the host's net-wait
 * hook (HR_WAIT_SERVICE), which is handed the source's name, the Annex's
 * callback interface and a word the host keeps for the download. start
 * (the source a named stream, SnvNamedStreamMethods; either argument may
 * be null) answers 1 when the net service took the download, ending one still
 * attached first; poll answers 1 while it runs, stopping it with
 * SNV_E_NET_INTERRUPTED when the user interrupts; finish ends it, answering
 * the given result, else the download's own (0 when it went well). A
 * download still attached when the interface goes, or when its session
 * closes, is finished with SNV_E_REFUSED. Slot 3 answers 0. */
#define SNV_IID_NET_DOWNLOAD  SNV_GUID(0x705CCAC0, 0xA393, 0x11D4, 0xA7, 0xA6, 0x00, 0xA0, 0xC9, 0xE7, 0x37, 0x36)
#define SNV_E_NO_NET_SERVICE  0x80041090u /* no net Annex is installed */
#define SNV_E_NET_INTERRUPTED 0x80045208u /* the user stopped the download */
typedef struct SnvNetDownloadMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*third)(void *self);                             /* 3 */
    int32_t (*start)(void *self, void *callback, void *source); /* 4 */
    int32_t (*poll)(void *self);                                /* 5 */
    SnvResult (*finish)(void *self, SnvResult result);          /* 6 */
} SnvNetDownloadMethods;

#ifdef __cplusplus
}
#endif

#endif /* SNVAPI_ANNEX_H */
