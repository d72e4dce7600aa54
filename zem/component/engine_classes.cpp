/*
 * Describes the component classes built into the engine and hands those descriptions to whoever
 * registers them. Each class row joins a class id, a data size, optional constructor and
 * destructor, and a list of interface rows; each interface row joins an interface id to a function
 * that creates an interface object over a method table. RegisterEngineClasses walks these tables
 * and passes each row to the caller's callbacks. The methods defined here keep their state in the
 * class data of the owning instance, which they reach from the interface pointer through
 * InterfaceOwner. NewMovieObject works from the other end: it makes an instance through the class
 * registry, so the classes must have been registered before it is called.
 */
#include "zem/component/engine_classes.h"

#include <cstring>

#include "zem/annex/annex_calls.h"
#include "zem/component/class_registry.h"
#include "zem/component/memory_stream.h"
#include "zem/component/notifications.h"
#include "zem/component/zem_objects.h"
#include "zem/services/cast_objects.h"
#include "zem/services/cast_services.h"
#include "zem/services/image_services.h"
#include "zem/services/movie_objects.h"
#include "zem/services/net_download.h"
#include "zem/services/player_media_services.h" // font maps, palettes, sound channels
#include "zem/services/player_object_services.h"
#include "zem/services/player_services.h"
#include "zem/services/required_annex_services.h"
#include "zem/services/score_objects.h"
#include "zem/services/scripting_services.h"
#include "zem/services/signed_data_services.h"
#include "zem/services/value_interfaces.h"
#include "zem/services/vector_services.h"

#include "platform/memory.h"

// The method tables declared here are used below as template arguments of CreateWith. That needs
// only their addresses, so a declaration with external linkage is enough and the contents can stay
// in their own files.
extern const SnvStreamMethods kMemoryStreamTable; // zem/annex/annex_calls.cpp
extern const SnvSurfaceMethods kSurfaceTable;
// zem/annex/annex_objects.cpp
extern const SnvSurfaceMaskedMethods kSurfaceMaskedTable;
extern const SnvRedrawRequestMethods kRedrawRequestTable;
extern const SnvSpriteCallbackMethods kSpriteCallbackTable;
extern const SnvSpriteContextMethods kSpriteContextTable;
extern const SnvSpriteTextMethods kSpriteTextTable;

// These ids are spelled out a second time in the rows of kClassTable. Both spellings must stay
// equal: an id changed in one place only would name a class that the table does not offer.
const SnvGuid kPlayerObjectClass = SNV_CLASS_PLAYER;
const SnvGuid kMovieObjectClass = SNV_GUID(0xAC402027, 0x0002, 0x1487, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kImageAccessObjectClass =
    SNV_GUID(0xAC402203, 0x0002, 0x840A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kRedrawRequestObjectClass =
    SNV_GUID(0xAC431D28, 0x0098, 0xA584, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
const SnvGuid kMediaAccessObjectClass =
    SNV_GUID(0xACC34C14, 0x013A, 0x1572, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1);

// The cast is unchecked, so the instance must be one whose class data is a PlayerObjectData, as in
// the first row of kClassTable.
PlayerObjectData *PlayerData(SnvInstance *player) { return static_cast<PlayerObjectData *>(SNV_INSTANCE_DATA(player)); }

// Makes a movie object through the registry and binds it to the given movie. On success the caller
// receives the identity interface; when creation fails, *out is null and the registry's result is
// passed on. The movie pointer is stored as it is and the class has no destructor, so the object
// neither keeps the movie alive nor frees it: the movie has to outlive its use through the object.
SnvResult NewMovieObject(ScorePlayer *movie, void **out) {
    // The same id stands in kMovieInterfaces beside kIdentity1. If the two differed, the creation
    // below would ask for an interface the movie class does not list.
    static const SnvGuid kMovieIdentity =
        SNV_GUID(0xAC402089, 0x0002, 0x2B9D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26);
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = nullptr;
    void *made = nullptr;
    SnvResult r = ZemCreateInstance(AsZemGuid(&kMovieObjectClass), AsZemGuid(&kMovieIdentity), &made);
    if (r != SNV_OK) return r;
    // The constructor, ClearIdentity, has left this word at zero. Word 0 is also what slots 3 and
    // 4 of the identity interface read and write, so a caller can get the movie pointer back
    // through them.
    IdentityWords(InterfaceOwner(made))[0] = reinterpret_cast<uintptr_t>(movie);
    *out = made;
    return SNV_OK;
}

namespace {

// Identity records are measured in pointer-wide words, so their byte sizes follow the platform:
// two words are 16 bytes with 8-byte pointers and 8 bytes with 4-byte ones.
constexpr size_t kWord = sizeof(uintptr_t);
constexpr size_t kInterfaceObjectSize = sizeof(SnvInterfaceObject);

// ---- identity interfaces -----------------------------------------------------------------
// Slot 3 reads, slot 4 writes the first N bytes of the class data.

template <size_t N> SnvResult IdentityGet(void *self, void *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    // N is fixed by the table, not passed by the caller, so out must have room for the whole
    // record. The class's dataSize in kClassTable must be at least N, or the copy would run past
    // the class data.
    std::memcpy(out, SNV_INSTANCE_DATA(InterfaceOwner(self)), N);
    return SNV_OK;
}
template <size_t N> SnvResult IdentitySet(void *self, const void *in) {
    if (in == nullptr) return SNV_E_BAD_ARGUMENT;
    // Replaces the whole record bytewise. Pointers inside it are neither referenced nor released,
    // so ownership stays with whoever wrote them.
    std::memcpy(SNV_INSTANCE_DATA(InterfaceOwner(self)), in, N);
    return SNV_OK;
}

// Callers reach these methods by position, so the order of the fields is fixed. The shared unknown
// methods take slots 0 to 2, which makes get slot 3, set slot 4, and fifth and sixth slots 5 and
// 6.
struct IdentityMethods {
    SNV_UNKNOWN_SLOTS;
    SnvResult (*get)(void *self, void *out);
    SnvResult (*set)(void *self, const void *in);
    SnvResult (*fifth)(void *self, uintptr_t word);
    SnvResult (*sixth)(void *self, uint8_t *out);
};

// Slots 5 and 6 are null in a plain identity table. They may be called only on interfaces whose
// own table fills them, such as kIdentitySurface for slot 5 and kIdentityRedraw for both.
template <size_t N> constexpr IdentityMethods IdentityTable() {
    return {SharedQueryInterface, SharedAddRef, SharedRelease, IdentityGet<N>, IdentitySet<N>, nullptr, nullptr};
}

// The size chosen here has to match the class that lists the table: kIdentity1 serves the one-word
// movie class and kIdentity2 the two-word sprite callback class.
const IdentityMethods kIdentity1 = IdentityTable<kWord>();
const IdentityMethods kIdentity2 = IdentityTable<2 * kWord>();
const IdentityMethods kIdentityCast = IdentityTable<sizeof(ZemCastRef)>();
const IdentityMethods kIdentityMember = IdentityTable<sizeof(ZemMemberRef)>();
// The 4 and 5 repeat the Words(4) and Words(5) of the class rows that use these tables. The check
// does not read those rows, so a change of size there has to be made here as well.
static_assert(sizeof(ZemCastRef) <= 4 * kWord && sizeof(ZemMemberRef) <= 5 * kWord, "identities fit the class data");

// The surface record of an image-access object (seven words: a graphic
// descriptor, the access kind and the access's block); slot 5 ends the
// access the object holds, as its destructor would.
constexpr size_t kSurfaceBytes = 7 * kWord;
// The held access lies behind the record: slots 3 and 4 never reach it.
static_assert(sizeof(SurfaceRecord) == kSurfaceBytes, "the identity is the surface record");
// The word argument is unused; it is there so that the function fits slot 5.
SnvResult EndSurfaceAccess(void *self, uintptr_t) {
    EndHeldSurfaceAccess(InterfaceOwner(self));
    return SNV_OK;
}
// With 8-byte pointers, get and set copy 56 bytes, while the class row reserves Words(8), or 64.
// The last 8 bytes are the held access, which a caller's set therefore cannot overwrite.
const IdentityMethods kIdentitySurface = {
    SharedQueryInterface,       SharedAddRef,     SharedRelease, IdentityGet<kSurfaceBytes>,
    IdentitySet<kSurfaceBytes>, EndSurfaceAccess, nullptr};

// A redraw request: slot 3 sets the target, 4 gets it, 5 sets the flag word,
// 6 reads its low byte.
SnvResult RedrawSetTarget(void *self, void *target) {
    // Only the pointer is kept. No reference is taken and the class has no destructor, so the
    // target's lifetime is the caller's concern.
    IdentityWords(InterfaceOwner(self))[0] = reinterpret_cast<uintptr_t>(target);
    return SNV_OK;
}
// This getter sits in the slot typed for a setter, which is why out is declared const. The cast
// removes that again, so the caller must pass writable memory with room for one pointer.
SnvResult RedrawGetTarget(void *self, const void *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    std::memcpy(const_cast<void *>(out), &IdentityWords(InterfaceOwner(self))[0], kWord);
    return SNV_OK;
}
// The whole word is stored, but RedrawGetFlag returns only its low byte: 0x101 reads back as 1,
// and 0x100 reads back as 0.
SnvResult RedrawSetFlag(void *self, uintptr_t word) {
    IdentityWords(InterfaceOwner(self))[1] = word;
    return SNV_OK;
}
SnvResult RedrawGetFlag(void *self, uint8_t *out) {
    if (out == nullptr) return SNV_E_BAD_ARGUMENT;
    *out = static_cast<uint8_t>(IdentityWords(InterfaceOwner(self))[1] & 0xFF);
    return SNV_OK;
}
const IdentityMethods kIdentityRedraw = {SharedQueryInterface, SharedAddRef,  SharedRelease, RedrawSetTarget,
                                         RedrawGetTarget,      RedrawSetFlag, RedrawGetFlag};

// ---- the player object's memory interfaces ---------------------------------------------------

struct HandleMemoryMethods {
    // A further table called by position, so the fields must keep their order. Handles travel as
    // void * and are cast to KvlHandle by H before they reach the Kvl functions.
    SNV_UNKNOWN_SLOTS;
    void *(*newHandle)(void *self, size_t size);
    void *(*newHandleClear)(void *self, size_t size);
    void (*dispose)(void *self, void *h);
    size_t (*size)(void *self, void *h);
    int32_t (*resize)(void *self, void *h, size_t size);
    void *(*lock)(void *self, void *h);
    void (*unlock)(void *self, void *h);
    size_t (*largestFree)(void *self);
};
KvlHandle H(void *h) { return static_cast<KvlHandle>(h); }
// None of these functions uses self, so they work the same through any instance. resize answers 1
// for success and 0 for failure, and a null handle counts as failure without a call to
// KvlSetHandleSize.
const HandleMemoryMethods kHandleMemory = {
    SharedQueryInterface,
    SharedAddRef,
    SharedRelease,
    [](void *, size_t size) -> void * { return KvlNewHandle(size); },
    [](void *, size_t size) -> void * { return KvlNewHandleClear(size); },
    [](void *, void *h) { KvlDisposeHandle(H(h)); },
    [](void *, void *h) -> size_t { return KvlGetHandleSize(H(h)); },
    [](void *, void *h, size_t size) -> int32_t { return h != nullptr && KvlSetHandleSize(H(h), size) ? 1 : 0; },
    [](void *, void *h) -> void * { return KvlLockHandle(H(h)); },
    [](void *, void *h) { KvlUnlockHandle(H(h)); },
    [](void *) -> size_t { return static_cast<size_t>(KvlFreeBytes()); },
};

// Plain blocks carry their size in a word before the caller's bytes.
void *PointerAlloc(void *, size_t size) {
    // A request for 100 bytes allocates 108 where size_t has 8 bytes, and the caller gets the
    // address 8 bytes into the block. Such a pointer must therefore come back through
    // PointerResize or PointerDispose, which step back to the true start before KvlDisposePtr sees
    // it.
    auto *block = static_cast<size_t *>(KvlNewPtr(size + sizeof(size_t)));
    if (block == nullptr) return nullptr;
    block[0] = size;
    return block + 1;
}
// Reads the size word just before p, so p must be exactly a pointer that PointerAlloc or
// PointerResize returned, not one into the middle of a block. Null has size 0.
size_t PointerSize(void *, void *p) { return p != nullptr ? static_cast<size_t *>(p)[-1] : 0; }
// Always moves to a new block, even when shrinking, so every other copy of the old pointer is
// stale after success. If the allocation fails, the result is null and the old block stays valid
// and still belongs to the caller. A null p makes this a plain allocation.
void *PointerResize(void *self, void *p, size_t size) {
    if (p == nullptr) return PointerAlloc(self, size);
    void *grown = PointerAlloc(self, size);
    if (grown == nullptr) return nullptr;
    size_t old = PointerSize(self, p);
    // Copies the smaller of the two sizes. Going from 100 to 40 bytes copies 40; going from 100 to
    // 200 copies 100, and the remaining 100 are not set here.
    std::memcpy(grown, p, old < size ? old : size);
    // The old block may go only now, after its size and contents have been read.
    KvlDisposePtr(static_cast<size_t *>(p) - 1);
    return grown;
}
// Takes the address of the caller's pointer so that it can clear it. A second call with the same
// variable then returns at the first check, though other copies of the pointer are not cleared.
void PointerDispose(void *, void **p) {
    if (p == nullptr || *p == nullptr) return;
    KvlDisposePtr(static_cast<size_t *>(*p) - 1);
    *p = nullptr;
}
// The last slot does nothing, but it is filled so that a call through it is valid.
const SnvPointerMemoryMethods kPointerMemory = {SharedQueryInterface, SharedAddRef,  SharedRelease,  PointerAlloc,
                                                PointerSize,          PointerResize, PointerDispose, [](void *) {}};

// ---- the class table -----------------------------------------------------------------------

struct InterfaceRow {
    SnvGuid iid;
    InterfaceCreator creator;
};

// The creator of an interface: an interface object over its table.
template <auto *Table> SnvResult CreateWith(SnvInstance *owner, void **out) {
    // The table is a template argument because an InterfaceCreator receives only the owner and
    // out, with no room for a table pointer; each table thus gets a function of its own. The
    // object has the bare interface size, so an interface that needs state of its own requires its
    // own creator, as CreateNetDownload is for the download.
    return CreateInterface(owner, Table, kInterfaceObjectSize, out);
}

// These shorthands exist only for the tables and are undefined after them. The commas of a G(...)
// lie inside its parentheses, so ROW still sees two arguments.
#define G SNV_GUID
#define ROW(iid, table)                                                                                                \
    { iid, CreateWith<table> }

// The player object's 37 interfaces, in table order.
const InterfaceRow kPlayerInterfaces[] = {
    ROW(G(0xAB9D9921, 0x7F02, 0x2F99, 0x48, 0x7F, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3), &kHandleMemory),
    ROW(G(0xF345FD51, 0xAF4F, 0x11D4, 0xA6, 0x50, 0x00, 0x01, 0x02, 0x6D, 0xDE, 0x99), &kPointerMemory),
    ROW(G(0xACC7E2B8, 0x000A, 0xB4D0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3), &kSystemInfoTable),
    ROW(G(0xCA015FDA, 0x3D86, 0x11D0, 0x81, 0x25, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), &kNotificationServicesTable),
    ROW(G(0xAC96CF89, 0x0045, 0x5879, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB), &kScriptValueServicesTable),
    ROW(G(0x3F698780, 0x32BE, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08), &kPrintServicesTable),
    ROW(G(0x151A5780, 0x32BD, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08), &kValueServicesTable),
    ROW(G(0xD9088160, 0x32BF, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08), &kScriptStubServicesTable),
    ROW(G(0xD9088161, 0x32BF, 0x11D0, 0x81, 0x51, 0x00, 0xAA, 0x00, 0x5F, 0x3C, 0x08), &kDialogServicesTable),
    ROW(G(0xAC96CF98, 0x0045, 0x5C0B, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB), &kListServicesTable),
    ROW(G(0xAC96CFC0, 0x0045, 0x6597, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB), &kMemberRefServicesTable),
    ROW(G(0xC479AE20, 0x41B2, 0x11D0, 0x96, 0xBF, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), &kPlayerRefServicesTable),
    ROW(G(0xBA9FA4A5, 0x363E, 0x11D2, 0xAA, 0x59, 0x00, 0xA0, 0xC9, 0x09, 0x14, 0x28), &kMediaValueServicesTable),
    ROW(G(0xF36721D0, 0x11E7, 0x11D2, 0x9D, 0x18, 0x00, 0x10, 0x4B, 0x27, 0x97, 0xF3), &kColorServicesTable),
    ROW(G(0xF67EACF0, 0x11E7, 0x11D2, 0x9D, 0x18, 0x00, 0x10, 0x4B, 0x27, 0x97, 0xF3), &kDateServicesTable),
    ROW(G(0x7A002B52, 0x1BFE, 0x11D2, 0x91, 0x2D, 0x00, 0xA0, 0xC9, 0x05, 0x87, 0xDB), &kAssetPropRefServicesTable),
    ROW(G(0x879CDB42, 0xEBE0, 0x11D1, 0xB8, 0x86, 0x00, 0x05, 0x02, 0x18, 0x3E, 0x13), &kPlayerServicesTable),
    ROW(G(0xCDD79185, 0xDB4F, 0x492F, 0xA1, 0x88, 0x03, 0xEA, 0x05, 0xAE, 0xED, 0x47), &kHostServicesTable),
    ROW(G(0x78EBD2F0, 0xE30A, 0x11D2, 0xA6, 0xD4, 0x00, 0xA0, 0xC9, 0xE7, 0x37, 0x36), &kMovieLoadingTable),
    ROW(G(0xAC401B78, 0x0000, 0xFA7D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kPlayerPropertiesTable),
    ROW(G(0xD974E0C4, 0x5D88, 0x11CF, 0xBA, 0x41, 0x08, 0x00, 0x07, 0x9F, 0x01, 0x6C), &kFontMapTable),
    ROW(G(0x94FB0514, 0xCEFA, 0x11D1, 0xA0, 0x1D, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E), &kCastFontMapTable),
    ROW(G(0xA69814CC, 0x0142, 0x11D2, 0x91, 0xEC, 0x00, 0x05, 0x9A, 0x20, 0x6D, 0x9E), &kEnvironmentTable),
    ROW(G(0x7C29A966, 0x4150, 0x11D0, 0xAD, 0xEF, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), &kBuiltinPalettesTable),
    ROW(G(0x7E4BF271, 0xD52B, 0x11D1, 0xB7, 0xAD, 0x00, 0xA0, 0xC9, 0x20, 0xA2, 0xEE), &kMemberObjectsTable),
    ROW(G(0xB8BCA0D1, 0x7388, 0x11D2, 0x91, 0x20, 0x00, 0xA0, 0xC9, 0x2E, 0x3A, 0x0F), &kSpriteCursorTable),
    ROW(G(0xD9484A60, 0xD855, 0x11D3, 0xA4, 0x9F, 0x00, 0x90, 0x27, 0x76, 0x5A, 0x07), &kObjectRefServicesTable),
    ROW(G(0xD9484A78, 0xD855, 0x11D3, 0xA4, 0x9F, 0x00, 0x90, 0x27, 0x76, 0x5A, 0x07), &kVectorServicesTable),
    ROW(G(0xE2C3C376, 0xFECB, 0x11D0, 0x81, 0x7E, 0x00, 0x05, 0x02, 0x44, 0x30, 0x7F), &kScriptingServicesTable),
    ROW(G(0x2693C362, 0x689F, 0x11D0, 0xA7, 0x5E, 0x00, 0x05, 0x9A, 0x80, 0xE4, 0xFD), &kMessageWindowTable),
    ROW(G(0x0967EA38, 0xC145, 0x11D2, 0x84, 0x44, 0x00, 0xA0, 0x24, 0xC6, 0x56, 0xE1), &kSignedDataTable),
    ROW(G(0x57A629DE, 0x43FD, 0x11D0, 0x91, 0x7B, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), &kSoundChannelsTable),
    ROW(G(0x250CAB9E, 0x9BB9, 0x11D3, 0x88, 0x8E, 0x00, 0x90, 0x27, 0x72, 0x04, 0xFA), &kSoundChannelsTable),
    ROW(G(0x7EADB796, 0x3CDE, 0x11D2, 0xBB, 0xF1, 0x00, 0x05, 0x02, 0x75, 0xFF, 0x0B), &kRequiredAnnexesTable),
    ROW(G(0xB14A0D22, 0xA732, 0x11D3, 0x8C, 0x20, 0x00, 0x10, 0x4B, 0xED, 0x44, 0xB0), &kFileAccessCheckTable),
    {G(0x705CCAC0, 0xA393, 0x11D4, 0xA7, 0xA6, 0x00, 0xA0, 0xC9, 0xE7, 0x37, 0x36),
     CreateNetDownload}, // holds the download
    ROW(G(0xF367FFFF, 0x11E7, 0x11D2, 0x9D, 0x18, 0x00, 0x10, 0x4B, 0x27, 0x97, 0xF3), &kImageServicesTable),
};
// Adding or removing a player interface means changing kPlayerObjectInterfaceCount too; otherwise
// the build stops here.
static_assert(sizeof kPlayerInterfaces / sizeof kPlayerInterfaces[0] == kPlayerObjectInterfaceCount);

// The kIdentity1 row is the one NewMovieObject asks for, and it reads and writes the single word
// of class data that holds the movie.
const InterfaceRow kMovieInterfaces[] = {
    ROW(G(0xAC401B61, 0x0000, 0xF576, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kMovieServicesTable),
    ROW(G(0x5B0D82A7, 0x3257, 0x11D0, 0xA2, 0x22, 0x00, 0xA0, 0x24, 0x53, 0x44, 0x4C), &kMovieServices2Table),
    ROW(G(0x4418DAB2, 0xFEF7, 0x11D2, 0x8C, 0xDC, 0x00, 0x05, 0x02, 0x0E, 0x2E, 0x6D), &kMovieViewRectsTable),
    ROW(G(0xAC402089, 0x0002, 0x2B9D, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kIdentity1),
    ROW(G(0x99CD6DF0, 0x49E8, 0x11D2, 0xA6, 0x6D, 0x00, 0xA0, 0xC9, 0xE7, 0x37, 0x36), &kMovieHostHooksTable),
};
// Score access (zem/services/score_objects.h).
const InterfaceRow kScoreAccessInterfaces[] = {
    ROW(G(0xAC401B2A, 0x0000, 0xE888, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kScoreAccessTable),
};
// The frame, sound and sprite channel classes share one data type, constructor, destructor and
// identity table. What sets them apart is the first table in each list and the ids: the identity
// interface has a different id in each class.
const InterfaceRow kFrameChannelInterfaces[] = {
    ROW(G(0xAC5E8742, 0x00FE, 0x19A7, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kFrameChannelTable),
    ROW(G(0xAC5E8E55, 0x00FF, 0xC334, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kChannelIdentityTable),
};
const InterfaceRow kSoundChannelInterfaces[] = {
    ROW(G(0xAC5E8765, 0x00FE, 0x21EC, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kSoundChannelTable),
    ROW(G(0xAC5E8EA2, 0x00FF, 0xD4F2, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kChannelIdentityTable),
};
const InterfaceRow kSpriteChannelInterfaces[] = {
    ROW(G(0xAC5E8782, 0x00FE, 0x28B4, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kSpriteChannelTable),
    ROW(G(0xAC5E8EF0, 0x00FF, 0xE73F, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kChannelIdentityTable),
};
const InterfaceRow kCastInterfaces[] = {
    ROW(G(0xAC401AEC, 0x0000, 0xD9F8, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kCastServicesTable),
    ROW(G(0xAC402120, 0x0002, 0x4F16, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kIdentityCast),
};
// kIdentityMember appears again in kMediaAccessInterfaces under another id. Both classes therefore
// need class data large enough for a ZemMemberRef, and both reserve Words(5).
const InterfaceRow kMemberInterfaces[] = {
    ROW(G(0xAC401AB5, 0x0000, 0xCD03, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kMemberServicesTable),
    ROW(G(0xAC40216A, 0x0002, 0x6071, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kIdentityMember),
};
// The id of the setup interface differs from the memory stream's class id only in its third field,
// 0xE36B against 0xE369, so the two are easily mixed up.
const InterfaceRow kMemoryStreamInterfaces[] = {
    ROW(G(0xAC734D52, 0x005D, 0x042A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x16, 0x0D, 0xC3), &kMemoryStreamTable),
    ROW(G(0xAC736495, 0x0012, 0xE36B, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF), &kStreamSetupTable),
};
const InterfaceRow kImageAccessInterfaces[] = {
    ROW(G(0xAC96CF3E, 0x0045, 0x4748, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB), &kSurfaceTable),
    ROW(G(0xAC96CF3F, 0x0045, 0x4748, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB), &kSurfaceMaskedTable),
    ROW(G(0xAC40221B, 0x0002, 0x89DD, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kIdentitySurface),
};
// kIdentityRedraw has the layout of an identity table, but its slot 3 sets and its slot 4 gets,
// the reverse of the others. Code that handles identities generically cannot treat this one alike.
const InterfaceRow kRedrawInterfaces[] = {
    ROW(G(0xAC96CF79, 0x0045, 0x551B, 0x00, 0x00, 0x00, 0x40, 0x10, 0x50, 0x23, 0xFB), &kRedrawRequestTable),
    ROW(G(0xAC431D45, 0x0098, 0xAC5A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), &kIdentityRedraw),
};
const InterfaceRow kMediaAccessInterfaces[] = {
    ROW(G(0xACC33D03, 0x0136, 0x8B39, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), &kMemberMediaStateTable),
    ROW(G(0x5B0D82A6, 0x3257, 0x11D0, 0xA2, 0x22, 0x00, 0xA0, 0x24, 0x53, 0x44, 0x4C), &kMemberMediaState2Table),
    ROW(G(0xACC34C47, 0x013A, 0x2154, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), &kIdentityMember),
    ROW(G(0xACC33F91, 0x0137, 0x24E7, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), &kMediaMemberTable),
    ROW(G(0x1C292400, 0x1A7C, 0x11D2, 0xA7, 0x18, 0x00, 0xA0, 0xC9, 0x8B, 0x9F, 0xF5), &kMemberLinkedFileTable),
};
// kIdentity2 copies two words, which is the whole Words(2) that the class row reserves.
const InterfaceRow kSpriteCallbackInterfaces[] = {
    ROW(G(0xACC33D44, 0x0136, 0x9A83, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), &kSpriteCallbackTable),
    ROW(G(0xACC34CB4, 0x013A, 0x3AE0, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), &kIdentity2),
    ROW(G(0xACC33FCA, 0x0137, 0x3251, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), &kSpriteContextTable),
    ROW(G(0x6C711BF4, 0x16E8, 0x11D0, 0xA0, 0x46, 0x00, 0x05, 0x9A, 0x80, 0xE8, 0x2F), &kSpriteTextTable),
};

// ---- constructors and destructors ---------------------------------------------------------

SnvResult PlayerObjectConstruct(SnvInstance *instance) {
    PlayerObjectData *d = PlayerData(instance);
    // Clearing everything first matters for the destructor, which takes any nonzero entry of
    // interfaces for a reference to release. The three starting values must follow the clear, or
    // they would be wiped.
    std::memset(d, 0, sizeof *d);
    d->words[0] = 819200;
    d->words[1] = 256000;
    d->words[2] = 1;
    return SNV_OK;
}

// Each non-null entry of interfaces counts as one reference owned by the player object, and is
// released once here. Entries that were never filled are still null from the constructor and are
// skipped.
void PlayerObjectDestruct(SnvInstance *instance) {
    PlayerObjectData *d = PlayerData(instance);
    for (void *&word : d->interfaces) {
        if (word == nullptr) continue;
        auto *held = static_cast<SnvUnknown *>(word);
        // The slot is emptied before the release, so code that runs during the release and looks
        // at this object finds no pointer to something going away.
        word = nullptr;
        held->methods->release(held);
    }
}

// Constructors that clear a one- or two-word identity record.
SnvResult ClearIdentity(SnvInstance *instance) {
    // A movie object made directly through the registry, and not by NewMovieObject, keeps this
    // zero until someone sets its identity.
    IdentityWords(instance)[0] = 0;
    return SNV_OK;
}
// Gives a new redraw request a null target and a zero flag word, so both getters have defined
// values before either setter has run.
SnvResult ClearIdentity2(SnvInstance *instance) {
    IdentityWords(instance)[0] = 0;
    IdentityWords(instance)[1] = 0;
    return SNV_OK;
}

// ctor and dtor may be null for classes that need none. They are passed on unchanged, so the class
// callback has to accept null for either.
struct ClassRow {
    SnvGuid classId;
    uint32_t dataSize; // bytes after the instance header
    SnvClassConstructor ctor;
    SnvClassDestructor dtor;
    const InterfaceRow *interfaces;
    int32_t interfaceCount;
};

// Expands to two initializers, the list and its row count, which fill the last two fields of a
// ClassRow. The list must be a true array, since sizeof on a pointer would give a wrong count.
#define IFACES(list) list, static_cast<int32_t>(sizeof list / sizeof list[0])
// Data sizes are those of the class's record with every word pointer-wide.
constexpr uint32_t Words(uint32_t n) { return static_cast<uint32_t>(n * kWord); }

// Row order is the order in which the callbacks see the classes, so moving a row can change which
// class wins a tie in the registry. kEngineClassCount must equal the number of rows: one row too
// many fails to compile, but one too few would quietly leave a zeroed row at the end.
const ClassRow kClassTable[kEngineClassCount] = {
    {SNV_CLASS_PLAYER, sizeof(PlayerObjectData), PlayerObjectConstruct, PlayerObjectDestruct,
     IFACES(kPlayerInterfaces)},
    {G(0xAC402027, 0x0002, 0x1487, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), Words(1), ClearIdentity, nullptr,
     IFACES(kMovieInterfaces)},
    {G(0xAC401B0C, 0x0000, 0xE120, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), sizeof(ScoreAccessData),
     ScoreAccessConstruct, ScoreAccessDestruct, IFACES(kScoreAccessInterfaces)},
    {G(0xAC5E8E2A, 0x00FF, 0xB917, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), sizeof(ScoreChannelData),
     ScoreChannelConstruct, ScoreChannelDestruct, IFACES(kFrameChannelInterfaces)},
    {G(0xAC5E8E85, 0x00FF, 0xCE77, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), sizeof(ScoreChannelData),
     ScoreChannelConstruct, ScoreChannelDestruct, IFACES(kSoundChannelInterfaces)},
    {G(0xAC5E8ED9, 0x00FF, 0xE22C, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), sizeof(ScoreChannelData),
     ScoreChannelConstruct, ScoreChannelDestruct, IFACES(kSpriteChannelInterfaces)},
    {G(0xAC4020FE, 0x0002, 0x46B0, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), Words(4), nullptr, nullptr,
     IFACES(kCastInterfaces)},
    {G(0xAC40213F, 0x0002, 0x5646, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), Words(5), nullptr, nullptr,
     IFACES(kMemberInterfaces)},
    {G(0xAC736495, 0x0012, 0xE369, 0x00, 0x00, 0x08, 0x00, 0x07, 0xF7, 0x8F, 0xBF), sizeof(MemoryStreamData),
     MemoryStreamConstruct, MemoryStreamDestruct, IFACES(kMemoryStreamInterfaces)},
    // The surface record, then the access an object holds for its own life.
    {SNV_GUID(0xAC402203, 0x0002, 0x840A, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), Words(8), nullptr,
     ImageAccessDestruct, IFACES(kImageAccessInterfaces)},
    {SNV_GUID(0xAC431D28, 0x0098, 0xA584, 0x00, 0x00, 0x08, 0x00, 0x07, 0x2C, 0x63, 0x26), Words(2), ClearIdentity2,
     nullptr, IFACES(kRedrawInterfaces)},
    {SNV_GUID(0xACC34C14, 0x013A, 0x1572, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), Words(5), nullptr, nullptr,
     IFACES(kMediaAccessInterfaces)},
    {G(0xACC34C7E, 0x013A, 0x2E5A, 0x00, 0x00, 0x08, 0x00, 0x07, 0xFC, 0x20, 0xC1), Words(2), nullptr, nullptr,
     IFACES(kSpriteCallbackInterfaces)},
};

#undef G
#undef ROW
#undef IFACES

// Compares the contents, not the addresses, so a filter matches whichever copy of an id the caller
// passes.
bool SameGuid(const SnvGuid *a, const SnvGuid *b) { return std::memcmp(a, b, sizeof(SnvGuid)) == 0; }

} // namespace

// Registers nothing itself; the callbacks decide what happens to each row. A null filter walks all
// classes, and a filter that matches none gives SNV_OK without a single callback. For example,
// filtering by kMovieObjectClass leads to one class call with a data size of one word, then five
// interface calls, one for each row of kMovieInterfaces.
SnvResult RegisterEngineClasses(const SnvGuid *filter, ClassWalkCallback classCallback,
                                InterfaceWalkCallback interfaceCallback, void *context) {
    for (const ClassRow &c : kClassTable) {
        if (filter != nullptr && !SameGuid(filter, &c.classId)) continue;
        if (classCallback != nullptr) {
            // The class is announced before its interfaces, so a callback pair can rely on knowing
            // the class when its interfaces arrive. The 1 says that the call carries a single
            // class id.
            SnvResult r = classCallback(&c.classId, 1, c.dataSize, c.ctor, c.dtor, context);
            // The first result other than SNV_OK ends the walk and becomes the result. Rows
            // already reported are not taken back here, so undoing them is up to the caller.
            if (r != SNV_OK) return r;
        }
        // Either callback may be null; without this one the walk reports classes only.
        if (interfaceCallback == nullptr) continue;
        for (int32_t i = 0; i < c.interfaceCount; ++i) {
            const InterfaceRow &row = c.interfaces[i];
            // Each interface goes out in a call of its own, with counts of 1 for both the class
            // and the interface, rather than as one batch per class.
            SnvResult r = interfaceCallback(&c.classId, 1, &row.iid, 1, row.creator, context);
            if (r != SNV_OK) return r;
        }
    }
    return SNV_OK;
}
