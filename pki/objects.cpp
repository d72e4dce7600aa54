/*
 * Keeps the key and algorithm objects and passes signature, digest, cipher and random calls on to
 * the handler of an algorithm object. Each object holds a table of infos: the first is set through
 * an accessor, others are worked out on request and kept for the next one. Setting an algorithm
 * info can also create the handler. After that an init call must succeed before update and final
 * calls get through, which a bit in the object's state records; random generation needs no init.
 * ChooseAlgorithmMethod searches a list for a method that suits the key, and memory tied to an
 * object is released with it.
 */
#include "pki/objects.h"

#include "pki/errors.h"
#include "pki/glue.h"

namespace {

// Class markers: only their addresses matter.
const char kKeyMarker = 'K';
const char kAlgorithmMarker = 'A';
const char kHandlerMarker = 'H';

// Slots added each time an item list is full, so its capacity goes 10, 20, 30.
constexpr uint32_t kItemGrowth = 10;

// Appends one entry to an array that grows by exactly one, keeping the old
// array when memory runs out.
template <typename T> bool AppendEntry(T **array, uint32_t *count, const T &entry) {
    // With two entries this takes room for three. Until the copy is complete the caller's array
    // and count are unchanged, so a failure loses nothing.
    T *grown = static_cast<T *>(PkiAlloc((static_cast<size_t>(*count) + 1) * sizeof(T)));
    if (grown == nullptr) return false;
    PkiMemCopy(grown, *array, *count * sizeof(T));
    grown[*count] = entry;
    // Every append moves the array, so a pointer to an entry must not be held across one. The data
    // pointers inside the entries stay the same.
    PkiFreeZeroed(*array);
    *array = grown;
    ++*count;
    return true;
}

// These codes stop the method search at once. Any other code only means that the present candidate
// does not fit and the next may be tried.
bool IsErrorThatEndsLookup(int32_t code) {
    return code == kPkiNoMemory || code == kPkiCancelled || code == kPkiPassThrough;
}

} // namespace

// ---- owned items -------------------------------------------------------------

int32_t AddOwnedItem(OwnedItems *list, void *pointer, uint32_t size, void (*destroy)(void *pointer)) {
    // An empty list has count and capacity 0, so the first call allocates ten slots and the
    // eleventh moves them to an array of twenty.
    if (list->count == list->capacity) {
        uint32_t capacity = list->count + kItemGrowth;
        auto *grown = static_cast<OwnedItem *>(PkiAlloc(capacity * sizeof(OwnedItem)));
        // The list has not taken the pointer, so it still belongs to the caller.
        if (grown == nullptr) return kPkiNoMemory;
        PkiMemCopy(grown, list->items, list->count * sizeof(OwnedItem));
        PkiFree(list->items);
        list->items = grown;
        list->capacity = capacity;
    }
    // The size matters only when destroy is null, because FreeOwnedItems then wipes and frees the
    // memory itself. A destroy function gets just the pointer and has to do the whole release.
    list->items[list->count++] = OwnedItem{pointer, size, destroy};
    return 0;
}

int32_t AllocOwnedItem(void **out, OwnedItems *list, uint32_t size) {
    *out = nullptr;
    // At least one byte is requested, so an item of size 0 still gets a pointer of its own.
    void *p = PkiAlloc(size != 0 ? size : 1);
    if (p == nullptr) return kPkiNoMemory;
    PkiMemSet(p, 0, size);
    if (AddOwnedItem(list, p, size, nullptr) != 0) {
        PkiFree(p);
        return kPkiNoMemory;
    }
    *out = p;
    return 0;
}

// The list owns a copy, so the caller may release its data afterwards. On failure *out is null and
// nothing is copied.
int32_t CopyOwnedItem(void **out, OwnedItems *list, const void *data, uint32_t size) {
    int32_t status = AllocOwnedItem(out, list, size);
    if (status == 0) PkiMemCopy(*out, data, size);
    return status;
}

void FreeOwnedItems(OwnedItems *list) {
    // Items go in the order they were added, so a destroy function must not use an item that was
    // added before its own.
    for (uint32_t i = 0; i < list->count; ++i) {
        OwnedItem &item = list->items[i];
        if (item.destroy != nullptr) {
            item.destroy(item.pointer);
        } else {
            PkiZero(item.pointer, item.size);
            PkiFree(item.pointer);
        }
    }
    PkiFree(list->items);
    *list = OwnedItems{};
}

namespace {

// Key and algorithm objects share one life cycle: a zeroed record that points at
// itself and at its kind's marker, checked on every use and wiped when freed.
template <typename T> bool MarkedValid(const T *object, const void *marker) {
    // The self pointer fails for a record copied to another address, and the marker tells a key
    // from an algorithm object.
    return object != nullptr && object->self == object && object->marker == marker;
}

template <typename T> int32_t NewMarked(T **out, const void *marker) {
    auto *object = static_cast<T *>(PkiAlloc(sizeof(T)));
    *out = object;
    if (object == nullptr) return kPkiNoMemory;
    *object = T{};
    // Marker and self are written after the record is cleared, which would otherwise wipe them.
    object->marker = marker;
    object->self = object;
    return 0;
}

// Takes the object out of *handle: null unless it is a live object of its kind,
// which is then no longer valid.
template <typename T> T *TakeMarked(T **handle, const void *marker) {
    if (handle == nullptr) return nullptr;
    T *object = *handle;
    *handle = nullptr;
    // The handle is null by now, so destroying twice through the same handle does nothing the
    // second time.
    if (!MarkedValid(object, marker)) return nullptr;
    // From here on the validity checks refuse the object, so a destroy function that calls back
    // with it gets an error such as kPkiBadKey.
    object->self = nullptr;
    return object;
}

template <typename T> void FreeMarked(T *object) {
    // The item list lies inside the object, so it must be emptied before the object is wiped.
    FreeOwnedItems(&object->items);
    PkiZero(object, sizeof *object);
    PkiFree(object);
}

} // namespace

// ---- key objects -------------------------------------------------------------

bool KeyObjectValid(const KeyObject *key) { return MarkedValid(key, &kKeyMarker); }

int32_t KeyObjectNew(KeyObject **out) { return NewMarked(out, &kKeyMarker); }

void KeyObjectDestroy(KeyObject **handle) {
    KeyObject *key = TakeMarked(handle, &kKeyMarker);
    if (key == nullptr) return;
    // This frees only the table of forms. The data behind a form goes with the key's owned items
    // if it was placed there.
    PkiFreeZeroed(key->forms);
    FreeMarked(key);
}

// Keeps the data pointer as it is, without a check for duplicates, so the data has to last as long
// as the key. Callers make sure that the key is valid.
int32_t KeyObjectAddForm(KeyObject *key, const KeyInfo *info, void *data) {
    return AppendEntry(&key->forms, &key->formCount, KeyForm{info, data}) ? 0 : kPkiNoMemory;
}

int32_t KeyObjectSetInfo(KeyObject *key, KeyInfoAccessor accessor, const void *data) {
    if (!KeyObjectValid(key)) return kPkiBadKey;
    // A key takes its value once; a second call is refused whichever form it uses.
    if (key->formCount != 0) return kPkiKeyAlreadySet;
    const KeyInfo *info = nullptr;
    // A key accessor reports success with a nonzero value. Algorithm accessors do the opposite and
    // return 0.
    if (accessor == nullptr || accessor(&info) == 0 || info == nullptr || info->set == nullptr) return kPkiBadKeyForm;
    // No form is added here, so the set function has to do it through KeyObjectAddForm. Otherwise
    // formCount stays 0 and KeyObjectGetInfo answers kPkiNoKey.
    return info->set(key, data);
}

int32_t KeyObjectGetInfo(void **out, KeyObject *key, KeyInfoAccessor accessor) {
    *out = nullptr;
    if (!KeyObjectValid(key)) return kPkiBadKey;
    const KeyInfo *info = nullptr;
    if (accessor == nullptr || accessor(&info) == 0 || info == nullptr) return kPkiBadKeyForm;
    if (key->formCount == 0) return kPkiNoKey;
    // Forms are matched by the address of their KeyInfo, so an accessor must give the same object
    // every time.
    for (uint32_t i = 0; i < key->formCount; ++i) {
        if (key->forms[i].info == info) {
            *out = key->forms[i].data;
            return 0;
        }
    }
    if (info->derive == nullptr) return kPkiNotAvailable;
    void *data = nullptr;
    // Reached only when the key lacks this form but has another to start from. The result is added
    // to the table, so a later request finds it in the loop above.
    int32_t status = info->derive(&data, key);
    if (status != 0) return status;
    status = KeyObjectAddForm(key, info, data);
    if (status == 0) *out = data;
    return status;
}

// ---- algorithm objects -------------------------------------------------------

bool AlgorithmObjectValid(const AlgorithmObject *object) { return MarkedValid(object, &kAlgorithmMarker); }

int32_t AlgorithmObjectNew(AlgorithmObject **out) { return NewMarked(out, &kAlgorithmMarker); }

void AlgorithmObjectDestroy(AlgorithmObject **handle) {
    AlgorithmObject *object = TakeMarked(handle, &kAlgorithmMarker);
    if (object == nullptr) return;
    if (object->handler != nullptr) {
        // The handler goes first, while the object's infos and items still exist. Its destroy
        // function releases only what the handler holds, because the handler's own memory is freed
        // on the next line.
        object->handler->ops->destroy(object->handler);
        PkiFreeZeroed(object->handler);
    }
    PkiFreeZeroed(object->infos);
    FreeMarked(object);
}

// Entry 0 is the info that was set first; entries that are worked out or added later follow it.
// Null means nothing is set. The object itself is not checked here.
const AlgorithmInfo *AlgorithmObjectInfo(const AlgorithmObject *object) {
    return object->infoCount != 0 ? object->infos[0].info : nullptr;
}

int32_t AlgorithmObjectSetInfo(AlgorithmObject *object, AlgorithmInfoAccessor accessor, const void *parameters) {
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    const AlgorithmInfo *info = nullptr;
    if (accessor == nullptr || accessor(&info) != 0 || info == nullptr || info->type == nullptr ||
        info->type->setParameters == nullptr)
        return kPkiUnknownInfo;
    // An object normally takes one info. A second is accepted only if the object's state has the
    // kAlgorithmCbc bit and the new info's type is flagged kInfoAfterCbc.
    bool afterCbc = (object->state & kAlgorithmCbc) != 0 && (info->type->flags & kInfoAfterCbc) != 0;
    if (object->infoCount != 0 && !afterCbc) return kPkiInfoAlreadySet;
    void *stored = nullptr;
    int32_t status = info->type->setParameters(info, object, parameters, &stored);
    if (status != 0) return status;
    if (!AppendEntry(&object->infos, &object->infoCount, AlgorithmParameters{info, stored})) return kPkiNoMemory;
    if (info->type->makeHandler != nullptr) {
        // The handler is made last, so the function that makes it can already find the new info in
        // the object.
        AlgorithmHandler *handler = info->type->makeHandler(info, object);
        if (handler == nullptr) return kPkiNoMemory;
        object->handler = handler;
    }
    return 0;
}

int32_t AlgorithmObjectGetInfo(void **out, AlgorithmObject *object, AlgorithmInfoAccessor accessor) {
    *out = nullptr;
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    const AlgorithmInfo *info = nullptr;
    if (accessor == nullptr || accessor(&info) != 0 || info == nullptr || info->type == nullptr) return kPkiUnknownInfo;
    if (object->infoCount == 0) return kPkiNothingSet;
    // An info that was set, or asked for before, is answered from the table by address. This also
    // works for types that have no getParameters.
    for (uint32_t i = 0; i < object->infoCount; ++i) {
        if (object->infos[i].info == info) {
            *out = object->infos[i].data;
            return 0;
        }
    }
    if (info->type->getParameters == nullptr) return kPkiNotAvailable;
    void *data = nullptr;
    int32_t status = info->type->getParameters(info, &data, object);
    if (status != 0) return status;
    if (!AppendEntry(&object->infos, &object->infoCount, AlgorithmParameters{info, data})) return kPkiNoMemory;
    *out = data;
    return 0;
}

// For algorithms without parameters. The stored pointer is null, but AlgorithmObjectSetInfo still
// adds an entry, so the algorithm counts as set.
int32_t AlgorithmSetNoParameters(const AlgorithmInfo *, AlgorithmObject *, const void *, void **stored) {
    *stored = nullptr;
    return 0;
}

// Runs only for an info that is not in the object's table. One that was set is found there first
// and gives null data with status 0.
int32_t AlgorithmGetNoParameters(const AlgorithmInfo *, void **out, AlgorithmObject *) {
    *out = nullptr;
    return kPkiNotAvailable;
}

// ---- methods and the chooser -------------------------------------------------

int32_t ChooseAlgorithmMethod(const AlgorithmMethod **method, const void **keyData, const AlgorithmInfoType *infoType,
                              int32_t direction, KeyObject *key, AlgorithmChooser chooser, MethodFit fit,
                              void *handler) {
    *method = nullptr;
    *keyData = nullptr;
    // Stays the result when no entry matches the info type and direction.
    int32_t last = kPkiNoMethod;
    if (chooser == nullptr) return last;
    // The list ends with a null pointer and is tried in order, so its order is the order of
    // preference.
    for (AlgorithmChooser entry = chooser; *entry != nullptr; ++entry) {
        const MethodEntry &e = **entry;
        if (e.infoType != infoType || e.direction != direction || e.method == nullptr) continue;
        void *data = nullptr;
        // An entry without a key form never touches the key, so key may be null when no matching
        // entry needs one.
        if (e.keyForm != nullptr) {
            // This may work out a new form, which stays in the key even if the method is then
            // turned down.
            int32_t status = KeyObjectGetInfo(&data, key, e.keyForm);
            if (status != 0) {
                if (IsErrorThatEndsLookup(status)) return status;
                last = status;
                continue;
            }
        }
        // Without a fit function the first entry whose key form can be had is taken.
        int32_t status = fit != nullptr ? fit(e.method, data, handler) : 0;
        if (status == 0) {
            *method = e.method;
            *keyData = data;
            return 0;
        }
        if (IsErrorThatEndsLookup(status)) return status;
        last = status;
    }
    // The reason given by the last candidate that failed. If the first lacks its key form with
    // kPkiNotAvailable and the second is for the other direction, the result is kPkiNotAvailable,
    // since skipped entries leave it alone.
    return last;
}

int32_t MethodContextPrepare(MethodContext *context, const AlgorithmMethod *method, uint32_t size) {
    // The memory is reused only for exactly the same size; any other size goes through a full
    // release and a new allocation.
    if (context->data != nullptr && context->size == size) {
        // Same size: release what the last use attached and start clean.
        if (context->destroy != nullptr) context->destroy(context->data);
        PkiZero(context->data, size);
        // Cleared because the new method may have no setDestructor, and the old destructor would
        // then run on the new method's data.
        context->destroy = nullptr;
        if (method->setDestructor != nullptr) method->setDestructor(&context->destroy);
        return 0;
    }
    MethodContextFree(context);
    context->data = PkiAlloc(size != 0 ? size : 1);
    if (context->data == nullptr) return kPkiNoMemory;
    PkiMemSet(context->data, 0, size);
    context->size = size;
    // From here the destructor can run even if the method never filled its data, so it must cope
    // with a record of zeros.
    if (method->setDestructor != nullptr) method->setDestructor(&context->destroy);
    return 0;
}

void MethodContextFree(MethodContext *context) {
    if (context->data != nullptr) {
        // The destructor needs the data intact, so it runs before the wipe. The context is empty
        // afterwards, and a second call does nothing.
        if (context->destroy != nullptr) context->destroy(context->data);
        PkiZero(context->data, context->size);
        PkiFree(context->data);
    }
    *context = MethodContext{};
}

// ---- handlers and the public-key interfaces ----------------------------------

AlgorithmHandler *NewAlgorithmHandler(uint32_t size, const HandlerOps *ops) {
    // The size is that of the whole record, which begins with an AlgorithmHandler, so it must be
    // at least as large as that type. The ops table is kept by pointer and must outlive the
    // handler.
    auto *handler = static_cast<AlgorithmHandler *>(PkiAlloc(size));
    if (handler == nullptr) return nullptr;
    PkiMemSet(handler, 0, size);
    handler->marker = &kHandlerMarker;
    handler->ops = ops;
    return handler;
}

namespace {

// The checks every interface makes before it reaches the handler: the object,
// a handler of the right kind, and (for update and final) a finished init.
int32_t HandlerFor(AlgorithmHandler **out, AlgorithmObject *object, HandlerKind kind, bool needInit) {
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    // Tested before the handler, so an update on a new object reports kPkiNotInitialized rather
    // than kPkiNothingSet.
    if (needInit && (object->state & kAlgorithmInitialized) == 0) return kPkiNotInitialized;
    AlgorithmHandler *handler = object->handler;
    if (handler == nullptr) return kPkiNothingSet;
    // The kind test is what makes the ops casts in SignatureOps, DigestOps and CipherOps valid.
    if (handler->marker != &kHandlerMarker || handler->ops->kind != kind) return kPkiBadKeyForm;
    *out = handler;
    return 0;
}

// Records the outcome of an init: a failed init leaves the object unusable
// until the next successful one.
int32_t FinishInit(AlgorithmObject *object, int32_t status) {
    // Only this bit changes; others, such as kAlgorithmCbc, are kept.
    if (status == 0) object->state |= kAlgorithmInitialized;
    else object->state &= ~kAlgorithmInitialized;
    return status;
}

// A null random object is allowed. Its kind is not tested here but in RandomGenerate.
int32_t CheckRandom(const AlgorithmObject *random) {
    return random != nullptr && !AlgorithmObjectValid(random) ? kPkiBadRandom : 0;
}

// A static cast checks nothing at run time, so the handler must have passed HandlerFor with the
// matching kind first.
const SignatureHandlerOps &SignatureOps(const AlgorithmHandler *h) {
    return static_cast<const SignatureHandlerOps &>(*h->ops);
}
const DigestHandlerOps &DigestOps(const AlgorithmHandler *h) { return static_cast<const DigestHandlerOps &>(*h->ops); }
const CipherHandlerOps &CipherOps(const AlgorithmHandler *h) { return static_cast<const CipherHandlerOps &>(*h->ops); }

// The checks of the signature interfaces' init and final calls, before the
// handler's own.
int32_t SignatureInitHandler(AlgorithmHandler **h, AlgorithmObject *object, KeyObject *key) {
    // HandlerFor tests the object again; testing it here makes a bad object be reported ahead of a
    // bad key.
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    if (!KeyObjectValid(key)) return kPkiBadKey;
    return HandlerFor(h, object, kHandlerSignature, false);
}

int32_t SignatureFinalHandler(AlgorithmHandler **h, AlgorithmObject *object, const AlgorithmObject *random) {
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    if (int32_t status = CheckRandom(random); status != 0) return status;
    return HandlerFor(h, object, kHandlerSignature, true);
}

} // namespace

int32_t VerifyInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser,
                   const SurrenderContext *surrender) {
    AlgorithmHandler *h = nullptr;
    int32_t status = SignatureInitHandler(&h, object, key);
    if (status != 0) return status;
    // Only the handler's own result reaches FinishInit. A call refused earlier, for a bad key for
    // example, leaves the state of a previous init as it was.
    return FinishInit(object, SignatureOps(h).initVerify(h, key, chooser, surrender));
}

int32_t VerifyUpdate(AlgorithmObject *object, const uint8_t *data, uint32_t length, const SurrenderContext *) {
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerSignature, true);
    if (status != 0) return status;
    return SignatureOps(h).updateVerify(h, data, length);
}

int32_t VerifyFinal(AlgorithmObject *object, const uint8_t *signature, uint32_t length, AlgorithmObject *random,
                    const SurrenderContext *surrender) {
    AlgorithmHandler *h = nullptr;
    int32_t status = SignatureFinalHandler(&h, object, random);
    if (status != 0) return status;
    // The initialized bit is not cleared, so it is up to the handler whether more calls are
    // accepted without a new init.
    return SignatureOps(h).finalVerify(h, signature, length, random, surrender);
}

int32_t SignInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *surrender) {
    AlgorithmHandler *h = nullptr;
    int32_t status = SignatureInitHandler(&h, object, key);
    if (status != 0) return status;
    // Signing and verifying share one initialized bit, so only the handler knows which of the two
    // was begun.
    return FinishInit(object, SignatureOps(h).initSign(h, key, chooser, surrender));
}

int32_t SignUpdate(AlgorithmObject *object, const uint8_t *data, uint32_t length, const SurrenderContext *) {
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerSignature, true);
    if (status != 0) return status;
    return SignatureOps(h).updateSign(h, data, length);
}

int32_t SignFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, AlgorithmObject *random,
                  const SurrenderContext *surrender) {
    *outLength = 0;
    AlgorithmHandler *h = nullptr;
    // When one of these checks fails, the caller finds an output length of 0. DigestFinal and
    // CipherFinal leave the length untouched in that case.
    int32_t status = SignatureFinalHandler(&h, object, random);
    if (status != 0) return status;
    return SignatureOps(h).finalSign(h, out, outLength, outRoom, random, surrender);
}

int32_t DigestInit(AlgorithmObject *object, AlgorithmChooser chooser, const SurrenderContext *surrender) {
    AlgorithmHandler *h = nullptr;
    // There is no key to check, and HandlerFor covers the object.
    int32_t status = HandlerFor(&h, object, kHandlerDigest, false);
    if (status != 0) return status;
    return FinishInit(object, DigestOps(h).init(h, chooser, surrender));
}

int32_t DigestUpdate(AlgorithmObject *object, const uint8_t *data, uint32_t length) {
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerDigest, true);
    if (status != 0) return status;
    return DigestOps(h).update(h, data, length);
}

int32_t DigestFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom) {
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerDigest, true);
    if (status != 0) return status;
    return DigestOps(h).final(h, out, outLength, outRoom);
}

namespace {

int32_t CipherInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *surrender,
                   bool encrypt) {
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    if (!KeyObjectValid(key)) return kPkiBadKey;
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerCipher, false);
    if (status != 0) return status;
    const CipherHandlerOps &ops = CipherOps(h);
    // The direction only selects the init function. Update and final are the same for both, so the
    // handler has to remember which one was begun.
    return FinishInit(object, (encrypt ? ops.initEncrypt : ops.initDecrypt)(h, key, chooser, surrender));
}

int32_t CipherUpdate(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                     uint32_t inLength, AlgorithmObject *random, const SurrenderContext *surrender) {
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    // A bad random object is reported before a missing init or handler.
    if (int32_t status = CheckRandom(random); status != 0) return status;
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerCipher, true);
    if (status != 0) return status;
    return CipherOps(h).update(h, out, outLength, outRoom, in, inLength, random, surrender);
}

int32_t CipherFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                    AlgorithmObject *random, const SurrenderContext *surrender) {
    if (!AlgorithmObjectValid(object)) return kPkiBadAlgorithm;
    if (int32_t status = CheckRandom(random); status != 0) return status;
    AlgorithmHandler *h = nullptr;
    int32_t status = HandlerFor(&h, object, kHandlerCipher, true);
    if (status != 0) return status;
    return CipherOps(h).final(h, out, outLength, outRoom, random, surrender);
}

} // namespace

int32_t RandomGenerate(AlgorithmObject *random, uint8_t *out, uint32_t length) {
    if (!AlgorithmObjectValid(random)) return kPkiBadRandom;
    AlgorithmHandler *h = random->handler;
    // HandlerFor is not used because no init is required and every failed check has to come out as
    // kPkiBadRandom.
    if (h == nullptr || h->marker != &kHandlerMarker || h->ops->kind != kHandlerRandom) return kPkiBadRandom;
    return static_cast<const RandomHandlerOps &>(*h->ops).generate(h, out, length);
}

int32_t EncryptInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser,
                    const SurrenderContext *surrender) {
    return CipherInit(object, key, chooser, surrender, true);
}
int32_t EncryptUpdate(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                      uint32_t inLength, AlgorithmObject *random, const SurrenderContext *surrender) {
    // Encrypting and decrypting take the same path from here on; what happens to the data was
    // settled by EncryptInit or DecryptInit.
    return CipherUpdate(object, out, outLength, outRoom, in, inLength, random, surrender);
}
int32_t EncryptFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                     AlgorithmObject *random, const SurrenderContext *surrender) {
    return CipherFinal(object, out, outLength, outRoom, random, surrender);
}
int32_t DecryptInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser,
                    const SurrenderContext *surrender) {
    return CipherInit(object, key, chooser, surrender, false);
}
int32_t DecryptUpdate(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                      uint32_t inLength, AlgorithmObject *random, const SurrenderContext *surrender) {
    return CipherUpdate(object, out, outLength, outRoom, in, inLength, random, surrender);
}
int32_t DecryptFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                     AlgorithmObject *random, const SurrenderContext *surrender) {
    return CipherFinal(object, out, outLength, outRoom, random, surrender);
}
