// The toolkit's generic objects: key objects, algorithm objects with their
// handlers, the algorithm chooser and its lookup, and the public-key
// interfaces (Verify, Digest, Encrypt, Decrypt: Init, Update, Final).
//
// A key object holds one key in one or more forms (KeyInfo records); an
// algorithm object holds one algorithm set through an AlgorithmInfo record
// and, once set, the handler that does the work. The arithmetic behind a
// handler is an AlgorithmMethod picked from a chooser the caller supplies, so
// the caller decides which implementations may run.
//
// Every function answers 0 or a low-level code of pki/errors.h. Destroy
// functions take a pointer to the caller's handle and clear it. Everything an
// object allocated is zeroed before it is freed.
#pragma once

#include <cstdint>

#include "pki/algorithm_method.h"

struct KeyObject;
struct AlgorithmObject;
struct AlgorithmHandler;

// ---- owned items -------------------------------------------------------------

// A block an object owns. With no destroy function it is zeroed and freed.
struct OwnedItem {
    void *pointer;
    uint32_t size;
    void (*destroy)(void *pointer);
};
struct OwnedItems {
    uint32_t count;
    uint32_t capacity;
    OwnedItem *items;
};

// Takes ownership of pointer (518 when the array cannot grow; the block is
// then still the caller's).
int32_t AddOwnedItem(OwnedItems *list, void *pointer, uint32_t size, void (*destroy)(void *pointer));
// Allocates size bytes (zeroed) owned by the list; 518.
int32_t AllocOwnedItem(void **out, OwnedItems *list, uint32_t size);
// Copies size bytes into a new block owned by the list; 518.
int32_t CopyOwnedItem(void **out, OwnedItems *list, const void *data, uint32_t size);
void FreeOwnedItems(OwnedItems *list);

// ---- key objects -------------------------------------------------------------

struct KeyInfo;
// Stores the form's record in *out; answers 1 for success (unlike the
// algorithm-info accessors, which answer 0).
typedef int32_t (*KeyInfoAccessor)(const KeyInfo **out);

struct KeyInfo {
    // Sets an empty key object from data in this form.
    int32_t (*set)(KeyObject *key, const void *data);
    // Derives this form from the forms already present; the result is owned
    // by the key object.
    int32_t (*derive)(void **out, KeyObject *key);
};

struct KeyForm {
    const KeyInfo *info;
    void *data;
};

struct KeyObject {
    OwnedItems items;
    uint32_t formCount;
    KeyForm *forms; // every form given or derived so far
    const void *marker;
    KeyObject *self;
};

int32_t KeyObjectNew(KeyObject **out);
void KeyObjectDestroy(KeyObject **key);
int32_t KeyObjectSetInfo(KeyObject *key, KeyInfoAccessor accessor, const void *data);
int32_t KeyObjectGetInfo(void **out, KeyObject *key, KeyInfoAccessor accessor);
// For form implementations: records data (owned by the key) under info.
int32_t KeyObjectAddForm(KeyObject *key, const KeyInfo *info, void *data);
// True for a key object made by KeyObjectNew and not destroyed. Null is not
// a key: the interfaces that take a key refuse it with 530.
bool KeyObjectValid(const KeyObject *key);

// ---- algorithm objects -------------------------------------------------------

struct AlgorithmInfo;
struct AlgorithmInfoType {
    // Checks and stores the parameters; *stored receives what the object
    // keeps under this info (owned by the object, or null).
    int32_t (*setParameters)(const AlgorithmInfo *info, AlgorithmObject *object, const void *data, void **stored);
    // Makes the handler for the info just set; null means out of memory. A
    // type without this operation only carries parameters.
    AlgorithmHandler *(*makeHandler)(const AlgorithmInfo *info, AlgorithmObject *object);
    // Gives this info's parameters from the info the object was set with.
    int32_t (*getParameters)(const AlgorithmInfo *info, void **out, AlgorithmObject *object);
    // kInfoAfterCbc: may be set once more on an object in CBC mode (the
    // initialisation vector).
    uint32_t flags;
};
enum : uint32_t { kInfoAfterCbc = 1 };

// An algorithm-info record: its type, then the type's own data (records of a
// type embed this as their first member).
struct AlgorithmInfo {
    const AlgorithmInfoType *type;
};
// Stores the record in *out; answers 0 for success.
typedef int32_t (*AlgorithmInfoAccessor)(const AlgorithmInfo **out);

// Type operations of infos that carry no parameters: setting stores nothing,
// and none can be given for another info (541).
int32_t AlgorithmSetNoParameters(const AlgorithmInfo *info, AlgorithmObject *object, const void *data, void **stored);
int32_t AlgorithmGetNoParameters(const AlgorithmInfo *info, void **out, AlgorithmObject *object);

struct AlgorithmParameters {
    const AlgorithmInfo *info;
    void *data;
};

// State bits of an algorithm object.
enum : uint32_t {
    kAlgorithmInitialized = 1,
    kAlgorithmCbc = 2, // set by block ciphers in CBC mode
};

struct AlgorithmObject {
    OwnedItems items;
    uint32_t infoCount;
    AlgorithmParameters *infos; // every info set or read so far
    AlgorithmHandler *handler;
    uint32_t state;
    const void *marker;
    AlgorithmObject *self;
};

int32_t AlgorithmObjectNew(AlgorithmObject **out);
void AlgorithmObjectDestroy(AlgorithmObject **object);
int32_t AlgorithmObjectSetInfo(AlgorithmObject *object, AlgorithmInfoAccessor accessor, const void *parameters);
int32_t AlgorithmObjectGetInfo(void **out, AlgorithmObject *object, AlgorithmInfoAccessor accessor);
bool AlgorithmObjectValid(const AlgorithmObject *object);
// The info the object was first set with, or null.
const AlgorithmInfo *AlgorithmObjectInfo(const AlgorithmObject *object);

// ---- methods and the chooser -------------------------------------------------

struct MethodEntry {
    const AlgorithmInfoType *infoType; // what the entry implements
    int32_t direction;                 // 1 for the encrypting direction, 0 otherwise
    KeyInfoAccessor keyForm;           // the form the method needs the key in, or null
    const AlgorithmMethod *method;
};
// Zero-terminated array of entries.
typedef const MethodEntry *const *AlgorithmChooser;

// Asks a handler whether it can run method with this key data; a low-level
// code, 0 to accept.
typedef int32_t (*MethodFit)(const AlgorithmMethod *method, const void *keyData, void *handler);

// Walks the chooser for an entry of infoType and direction whose key form key
// can give and which fit accepts. Memory exhaustion, cancellation and 523 end
// the walk; otherwise a refusal moves on to the next entry. With no entry
// taken the answer is the last refusal, or 545 when nothing matched at all.
int32_t ChooseAlgorithmMethod(const AlgorithmMethod **method, const void **keyData, const AlgorithmInfoType *infoType,
                              int32_t direction, KeyObject *key, AlgorithmChooser chooser, MethodFit fit,
                              void *handler);

// A method's context block: allocated to the size the method asks for, with
// the operation that releases what the method attached to it.
struct MethodContext {
    void *data;
    uint32_t size;
    void (*destroy)(void *context);
};
// Sizes the block (a block of another size is zeroed, freed and allocated
// again; 518) and takes the method's destructor.
int32_t MethodContextPrepare(MethodContext *context, const AlgorithmMethod *method, uint32_t size);
// Runs the destructor, zeroes and frees the block.
void MethodContextFree(MethodContext *context);

// ---- handlers ----------------------------------------------------------------

enum HandlerKind : uint32_t {
    kHandlerDigest = 1,
    kHandlerSignature = 2, // a digest signed with a public-key algorithm
    kHandlerCipher = 3,    // block ciphers and public-key ciphers
    kHandlerRandom = 4,    // random-number generators
};

struct HandlerOps {
    HandlerKind kind;
    // Releases what the handler holds; the object then frees the handler.
    void (*destroy)(AlgorithmHandler *handler);
};

struct AlgorithmHandler {
    const void *marker;
    const HandlerOps *ops;
};

// Makes a handler block of size bytes (zeroed) with the marker and ops set.
AlgorithmHandler *NewAlgorithmHandler(uint32_t size, const HandlerOps *ops);

struct DigestHandlerOps : HandlerOps {
    int32_t (*init)(AlgorithmHandler *handler, AlgorithmChooser chooser, const SurrenderContext *surrender);
    int32_t (*update)(AlgorithmHandler *handler, const uint8_t *data, uint32_t length);
    int32_t (*final)(AlgorithmHandler *handler, uint8_t *out, uint32_t *outLength, uint32_t outRoom);
};

struct SignatureHandlerOps : HandlerOps {
    int32_t (*initSign)(AlgorithmHandler *handler, KeyObject *key, AlgorithmChooser chooser,
                        const SurrenderContext *surrender);
    int32_t (*initVerify)(AlgorithmHandler *handler, KeyObject *key, AlgorithmChooser chooser,
                          const SurrenderContext *surrender);
    int32_t (*updateSign)(AlgorithmHandler *handler, const uint8_t *data, uint32_t length);
    int32_t (*updateVerify)(AlgorithmHandler *handler, const uint8_t *data, uint32_t length);
    int32_t (*finalSign)(AlgorithmHandler *handler, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                         AlgorithmObject *random, const SurrenderContext *surrender);
    int32_t (*finalVerify)(AlgorithmHandler *handler, const uint8_t *signature, uint32_t length,
                           AlgorithmObject *random, const SurrenderContext *surrender);
};

struct CipherHandlerOps : HandlerOps {
    int32_t (*initEncrypt)(AlgorithmHandler *handler, KeyObject *key, AlgorithmChooser chooser,
                           const SurrenderContext *surrender);
    int32_t (*initDecrypt)(AlgorithmHandler *handler, KeyObject *key, AlgorithmChooser chooser,
                           const SurrenderContext *surrender);
    int32_t (*update)(AlgorithmHandler *handler, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                      uint32_t inLength, AlgorithmObject *random, const SurrenderContext *surrender);
    int32_t (*final)(AlgorithmHandler *handler, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                     AlgorithmObject *random, const SurrenderContext *surrender);
};

struct RandomHandlerOps : HandlerOps {
    int32_t (*seed)(AlgorithmHandler *handler, const uint8_t *data, uint32_t length);
    int32_t (*generate)(AlgorithmHandler *handler, uint8_t *out, uint32_t length);
};

// Draws length bytes from a random algorithm object; 539 when random is not
// an algorithm object with a generator.
int32_t RandomGenerate(AlgorithmObject *random, uint8_t *out, uint32_t length);

// ---- the public-key interfaces ----------------------------------------------

int32_t VerifyInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser,
                   const SurrenderContext *surrender);
int32_t VerifyUpdate(AlgorithmObject *object, const uint8_t *data, uint32_t length, const SurrenderContext *surrender);
// 0 when the signature matches the data.
int32_t VerifyFinal(AlgorithmObject *object, const uint8_t *signature, uint32_t length, AlgorithmObject *random,
                    const SurrenderContext *surrender);

// Signing through a digest-with-RSA handler, with a private key; the same
// checks as verifying. Final writes the signature (as long as the modulus).
int32_t SignInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *surrender);
int32_t SignUpdate(AlgorithmObject *object, const uint8_t *data, uint32_t length, const SurrenderContext *surrender);
int32_t SignFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, AlgorithmObject *random,
                  const SurrenderContext *surrender);

int32_t DigestInit(AlgorithmObject *object, AlgorithmChooser chooser, const SurrenderContext *surrender);
int32_t DigestUpdate(AlgorithmObject *object, const uint8_t *data, uint32_t length);
int32_t DigestFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom);

int32_t EncryptInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser,
                    const SurrenderContext *surrender);
int32_t EncryptUpdate(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                      uint32_t inLength, AlgorithmObject *random, const SurrenderContext *surrender);
int32_t EncryptFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                     AlgorithmObject *random, const SurrenderContext *surrender);
int32_t DecryptInit(AlgorithmObject *object, KeyObject *key, AlgorithmChooser chooser,
                    const SurrenderContext *surrender);
int32_t DecryptUpdate(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                      uint32_t inLength, AlgorithmObject *random, const SurrenderContext *surrender);
int32_t DecryptFinal(AlgorithmObject *object, uint8_t *out, uint32_t *outLength, uint32_t outRoom,
                     AlgorithmObject *random, const SurrenderContext *surrender);

// The method code a surrender function's nonzero answer turns into; long
// operations call this between steps.
inline int32_t CheckSurrender(const SurrenderContext *surrender) {
    if (surrender != nullptr && surrender->function != nullptr && surrender->function(surrender->data) != 0)
        return kMethodCancelled;
    return 0;
}
