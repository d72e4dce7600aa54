/*
 * Runs CBC encryption and decryption with DES, triple DES or RC2, under a key given directly or
 * derived from a password. Setters check key material and copy it into a key object; setting a
 * cipher info stores its parameters in the algorithm object and makes a handler that points at
 * them. Init picks a block method through the chooser, fits the key to it and loads the first
 * chain value. Update then sends whole blocks through that method, and final adds or strips the
 * padding and closes the run. The block methods know nothing of chaining or padding, which the
 * handler alone keeps.
 */
#include "pki/cipher.h"

#include "pki/des.h"
#include "pki/digest_handler.h"
#include "pki/errors.h"
#include "pki/glue.h"
#include "pki/rc2.h"

// ---- key forms ------------------------------------------------------------------

namespace {

constexpr uint32_t kMaxKeyFormBytes = 65535;

// Copies the key into the object under the form's record.
int32_t StoreCipherKey(KeyObject *key, const CipherKey *in, KeyInfoAccessor accessor) {
    // Record and bytes both go on the key object's own item list, so the form does not depend on
    // the caller's buffer afterwards. A zero length, such as an empty password, leaves bytes null,
    // so readers must go by the length.
    void *record = nullptr, *bytes = nullptr;
    int32_t status = AllocOwnedItem(&record, &key->items, sizeof(CipherKey));
    if (status == 0 && in->length != 0) status = CopyOwnedItem(&bytes, &key->items, in->bytes, in->length);
    if (status != 0) return status;
    *static_cast<CipherKey *>(record) = CipherKey{static_cast<const uint8_t *>(bytes), in->length, in->effectiveBits};
    const KeyInfo *info = nullptr;
    accessor(&info);
    return KeyObjectAddForm(key, info, record);
}

// Null bytes pass only together with length 0, so the setters can copy length bytes without
// another test.
int32_t CheckKeyInput(const void *data, const CipherKey **out) {
    const auto *k = static_cast<const CipherKey *>(data);
    if (k == nullptr || (k->bytes == nullptr && k->length != 0)) return kPkiBadParameter;
    if (k->length > kMaxKeyFormBytes) return kPkiBadLength;
    *out = k;
    return 0;
}

int32_t SetDesKeys(KeyObject *key, const void *data, uint32_t count, KeyInfoAccessor accessor) {
    const CipherKey *k = nullptr;
    if (int32_t status = CheckKeyInput(data, &k)) return status;
    // With count 1 or 3 exactly 8 or 24 bytes pass. This must come before the loop, which reads 8
    // bytes at offsets 0, 8 and 16 for three keys.
    if (k->length != 8 * count) return kPkiBadLength;
    for (uint32_t i = 0; i < count; ++i)
        if (int32_t status = DesCheckKey(k->bytes + 8 * i)) return status;
    // DES has no effective-bits setting, so whatever the caller put there is replaced by 0.
    CipherKey copy{k->bytes, k->length, 0};
    return StoreCipherKey(key, &copy, accessor);
}

int32_t SetDesKey(KeyObject *key, const void *data) { return SetDesKeys(key, data, 1, KeyInfoDesKey); }
int32_t SetDesEde3Key(KeyObject *key, const void *data) { return SetDesKeys(key, data, 3, KeyInfoDesEde3Key); }

int32_t SetRc2Key(KeyObject *key, const void *data) {
    const CipherKey *k = nullptr;
    if (int32_t status = CheckKeyInput(data, &k)) return status;
    // Only the general limits are checked here; CheckBlockKey enforces the RC2 ranges when a
    // method is chosen. An effectiveBits of 0 is stored as it is and leaves the number to
    // EffectiveKey.
    return StoreCipherKey(key, k, KeyInfoRc2Key);
}

int32_t SetPassword(KeyObject *key, const void *data) {
    const CipherKey *k = nullptr;
    if (int32_t status = CheckKeyInput(data, &k)) return status;
    CipherKey copy{k->bytes, k->length, 0};
    return StoreCipherKey(key, &copy, KeyInfoPassword);
}

const KeyInfo kDesKey = {SetDesKey, nullptr};
const KeyInfo kDesEde3Key = {SetDesEde3Key, nullptr};
const KeyInfo kRc2Key = {SetRc2Key, nullptr};
const KeyInfo kPassword = {SetPassword, nullptr};

} // namespace

int32_t KeyInfoDesKey(const KeyInfo **out) {
    *out = &kDesKey;
    return 1;
}
int32_t KeyInfoDesEde3Key(const KeyInfo **out) {
    *out = &kDesEde3Key;
    return 1;
}
int32_t KeyInfoRc2Key(const KeyInfo **out) {
    *out = &kRc2Key;
    return 1;
}
int32_t KeyInfoPassword(const KeyInfo **out) {
    *out = &kPassword;
    return 1;
}

// ---- block-cipher methods ---------------------------------------------------------

namespace {

enum BlockKind : uint32_t { kBlockDes, kBlockDesEde3, kBlockRc2 };

// One layout serves all three ciphers: DES uses des[0], triple DES all of des, RC2 only rc2.
// Because kind and direction are stored at init, a single BlockUpdate can serve all six methods.
struct BlockContext {
    BlockKind kind;
    bool decrypt;
    DesSchedule des[3];
    Rc2Schedule rc2;
};

// Both BlockContextSize and BlockInit run this, so a key of the wrong size is already turned down
// while a method is being chosen. RC2 with effectiveBits 0 fails here, which is why EffectiveKey
// has to fill in the number first.
int CheckBlockKey(BlockKind kind, const void *keyData) {
    const auto *k = static_cast<const CipherKey *>(keyData);
    if (k == nullptr || k->bytes == nullptr) return kMethodBadKeySize;
    switch (kind) {
    case kBlockDes: return k->length == 8 ? 0 : kMethodBadKeySize;
    case kBlockDesEde3: return k->length == 24 ? 0 : kMethodBadKeySize;
    case kBlockRc2:
        return k->length >= 1 && k->length <= kRc2MaxKeyBytes && k->effectiveBits >= 1 &&
                       k->effectiveBits <= kRc2MaxEffectiveBits
                   ? 0
                   : kMethodBadKeySize;
    }
    return kMethodBadKeySize;
}

template <BlockKind K> int BlockContextSize(uint32_t *size, const void *keyData) {
    *size = 0;
    int status = CheckBlockKey(K, keyData);
    if (status == 0) *size = sizeof(BlockContext);
    return status;
}

template <BlockKind K, bool Decrypt> int BlockInit(void *context, const void *keyData, const SurrenderContext *) {
    if (int status = CheckBlockKey(K, keyData)) return status;
    auto *c = static_cast<BlockContext *>(context);
    const auto *k = static_cast<const CipherKey *>(keyData);
    PkiZero(c, sizeof *c);
    c->kind = K;
    c->decrypt = Decrypt;
    if (K == kBlockRc2) return Rc2SetKey(&c->rc2, k->bytes, k->length, k->effectiveBits) == 0 ? 0 : kMethodBadKeySize;
    uint32_t count = K == kBlockDes ? 1 : 3;
    for (uint32_t i = 0; i < count; ++i)
        if (DesSetKey(&c->des[i], k->bytes + 8 * i) != 0) return kMethodBadData;
    return 0;
}

void RunBlock(const BlockContext *c, const uint8_t *in, uint8_t *out) {
    switch (c->kind) {
    case kBlockDes: DesBlock(&c->des[0], in, out, c->decrypt); break;
    case kBlockDesEde3: {
        // Encrypting: E(k1), D(k2), E(k3); decrypting the other way round.
        uint8_t t[8];
        // The middle step runs in the opposite direction, so three equal keys give the same result
        // as single DES. out holds the first intermediate value until the last step overwrites it;
        // the second one is in t, which is wiped below.
        if (!c->decrypt) {
            DesBlock(&c->des[0], in, out, false);
            DesBlock(&c->des[1], out, t, true);
            DesBlock(&c->des[2], t, out, false);
        } else {
            DesBlock(&c->des[2], in, out, true);
            DesBlock(&c->des[1], out, t, false);
            DesBlock(&c->des[0], t, out, true);
        }
        PkiZero(t, sizeof t);
        break;
    }
    case kBlockRc2: Rc2Block(&c->rc2, in, out, c->decrypt); break;
    }
}

int BlockUpdate(void *context, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                uint32_t inLength, const SurrenderContext *) {
    *outLength = 0;
    // Partial blocks are refused, not kept: 16 bytes give two blocks, 12 give kMethodPartialBlock.
    // UpdateCbc collects odd lengths and ChainBlock passes exactly 8 bytes.
    if (inLength % 8 != 0) return kMethodPartialBlock;
    if (outRoom < inLength) return kMethodOutputTooSmall;
    const auto *c = static_cast<const BlockContext *>(context);
    for (uint32_t i = 0; i < inLength; i += 8) RunBlock(c, in + i, out + i);
    *outLength = inLength;
    return 0;
}

// BlockContext buffers no data, so there is nothing to flush; FinalCbc handles the last block and
// its padding.
int BlockFinal(void *, uint8_t *, uint32_t *outLength, uint32_t, const SurrenderContext *) {
    *outLength = 0;
    return 0;
}

int BlockOutputSize(uint32_t *size, uint32_t inLength, const void *) {
    *size = inLength;
    return 0;
}

int BlockSize(uint32_t *size, const void *) {
    *size = 8;
    return 0;
}

} // namespace

// The direction is compiled into the init function, so the method alone decides it. A chooser
// entry must therefore pair direction 1 with an encrypting method and 0 with a decrypting one.
#define BLOCK_METHOD(name, kind, decrypt)                                                                              \
    const AlgorithmMethod name = {BlockContextSize<kind>,                                                              \
                                  BlockInit<kind, decrypt>,                                                            \
                                  BlockUpdate,                                                                         \
                                  BlockFinal,                                                                          \
                                  BlockOutputSize,                                                                     \
                                  BlockSize,                                                                           \
                                  nullptr}
BLOCK_METHOD(AlgorithmMethodDesEncrypt, kBlockDes, false);
BLOCK_METHOD(AlgorithmMethodDesDecrypt, kBlockDes, true);
BLOCK_METHOD(AlgorithmMethodDesEde3Encrypt, kBlockDesEde3, false);
BLOCK_METHOD(AlgorithmMethodDesEde3Decrypt, kBlockDesEde3, true);
BLOCK_METHOD(AlgorithmMethodRc2Encrypt, kBlockRc2, false);
BLOCK_METHOD(AlgorithmMethodRc2Decrypt, kBlockRc2, true);
#undef BLOCK_METHOD

// ---- the CBC handler ----------------------------------------------------------------

namespace {

// A cipher info: the block cipher's type (what chooser entries name) and key
// form; for the password-based infos also the digest and, for RC2, the
// effective bits of the derived key.
struct CipherInfoRecord {
    // Must stay the first member: the accessors hand out its address, and MakeCbcHandler casts
    // that back to the whole record.
    AlgorithmInfo base;
    const AlgorithmInfoType *cipherType;
    KeyInfoAccessor keyForm;
    uint32_t keyLength; // 0: any (RC2)
    // Null for ciphers keyed directly; InitCbc and the query functions use it to tell the two
    // kinds of info apart.
    AlgorithmInfoAccessor pbeDigest;
    uint32_t pbeBits;
};

// head must stay first, because Of casts between the two types. chain holds the previous
// ciphertext block, or the IV before the first one. holding is true only while fill is 0: the
// buffer is then full, and the next byte has to push the block out before it can be stored.
struct CbcHandler {
    AlgorithmHandler head;
    const CipherInfoRecord *info;
    AlgorithmIdParameters *parameters; // the object's copy
    bool ivSet;
    // Null means that no run is open: init clears it first and sets it only on success, and final
    // clears it when it closes the run.
    const AlgorithmMethod *method;
    MethodContext context;
    uint8_t chain[8];
    uint8_t buffer[8];
    uint32_t fill;
    bool padding;
    bool encrypting;
    bool holding; // decrypting: buffer holds a whole block not yet given out
};

// Declared ahead because CbcOf compares against the table, while the table names functions defined
// further down.
extern const CipherHandlerOps kCbcOps;

CbcHandler &Of(AlgorithmHandler *h) { return *reinterpret_cast<CbcHandler *>(h); }

// The ops pointer serves as the type tag: only a handler made with kCbcOps is cast, and any other
// object gives null.
CbcHandler *CbcOf(AlgorithmObject *object) {
    if (!AlgorithmObjectValid(object) || object->handler == nullptr ||
        object->handler->ops != static_cast<const HandlerOps *>(&kCbcOps))
        return nullptr;
    return &Of(object->handler);
}

void DestroyCbc(AlgorithmHandler *h) {
    CbcHandler &c = Of(h);
    MethodContextFree(&c.context);
    PkiZero(c.chain, sizeof c.chain);
    PkiZero(c.buffer, sizeof c.buffer);
    c.fill = 0;
}

// The key the method gets: RC2 takes its effective bits from the
// algorithm's parameters, else from the key, else eight per key byte.
int32_t EffectiveKey(const CbcHandler &c, const void *keyData, CipherKey *out) {
    const auto *k = static_cast<const CipherKey *>(keyData);
    if (k == nullptr) return kPkiBadKeyForm;
    *out = *k;
    if (c.info->cipherType != &kAlgTypeRc2Cbc) return 0;
    // Two non-zero values must agree: 64 from the algorithm and 128 from the key are refused. With
    // neither given, a 16-byte key gets 128 bits, and keys of 128 bytes or more get 1024.
    uint32_t fromAlgorithm = c.parameters->effectiveBits;
    if (fromAlgorithm != 0 && k->effectiveBits != 0 && fromAlgorithm != k->effectiveBits) return kPkiBadParameter;
    if (fromAlgorithm != 0) out->effectiveBits = fromAlgorithm;
    else if (k->effectiveBits == 0) out->effectiveBits = k->length < 128 ? 8 * k->length : 1024;
    return 0;
}

// Passed to ChooseAlgorithmMethod to test a candidate method against the key. It asks for the
// context size only to learn whether the key is accepted, and changes nothing in the handler.
int32_t FitCipher(const AlgorithmMethod *method, const void *keyData, void *handler) {
    CipherKey k;
    if (int32_t status = EffectiveKey(*static_cast<CbcHandler *>(handler), keyData, &k)) return status;
    uint32_t size = 0;
    int32_t status = MethodToToolkitError(method->contextSize(&size, &k));
    PkiZero(&k, sizeof k);
    return status;
}

int32_t StartMethod(CbcHandler &c, bool encrypt, KeyObject *key, AlgorithmChooser chooser,
                    const SurrenderContext *surrender) {
    const AlgorithmMethod *method = nullptr;
    const void *keyData = nullptr;
    int32_t status =
        ChooseAlgorithmMethod(&method, &keyData, c.info->cipherType, encrypt ? 1 : 0, key, chooser, FitCipher, &c);
    if (status != 0) return status;
    CipherKey k;
    // FitCipher worked on a copy of its own, so the effective key is computed again for the real
    // init. c.method is set last, so a failure at any step leaves the handler without an open run.
    status = EffectiveKey(c, keyData, &k);
    uint32_t size = 0;
    if (status == 0) status = MethodToToolkitError(method->contextSize(&size, &k));
    if (status == 0) status = MethodContextPrepare(&c.context, method, size);
    if (status == 0) status = MethodToToolkitError(method->init(c.context.data, &k, surrender));
    PkiZero(&k, sizeof k);
    if (status == 0) c.method = method;
    return status;
}

// The password-based infos: derive key and IV from the password, then run
// the block cipher with the derived key.
int32_t StartPbe(CbcHandler &c, bool encrypt, KeyObject *key, AlgorithmChooser chooser,
                 const SurrenderContext *surrender) {
    void *form = nullptr;
    int32_t status = KeyObjectGetInfo(&form, key, KeyInfoPassword);
    if (status != 0) return status;
    const auto *password = static_cast<const CipherKey *>(form);
    uint8_t derived[16];
    // Of the 16 derived bytes, 0 to 7 become the cipher key and 8 to 15 the first chain value. The
    // same chooser serves the digest here and the block cipher below, so it has to offer both.
    status = Pbkdf1(derived, c.info->pbeDigest, chooser, password->bytes, password->length, c.parameters->salt,
                    c.parameters->iterations);
    KeyObject *derivedKey = nullptr;
    if (status == 0) status = KeyObjectNew(&derivedKey);
    if (status == 0) {
        // The derivation ignores DES parity, which the key form checks: the
        // parity bits are set here (they take no part in the cipher).
        if (c.info->keyForm == KeyInfoDesKey)
            for (int i = 0; i < 8; ++i) {
                // The low bit is chosen so that each byte has an odd number of ones: 0x06 has two
                // and becomes 0x07, while 0x03 is first cut to 0x02, has one and stays 0x02.
                uint8_t b = derived[i] & 0xFE, ones = 0;
                for (uint8_t x = b; x != 0; x >>= 1) ones += x & 1;
                derived[i] = static_cast<uint8_t>(b | ((ones & 1) == 0 ? 1 : 0));
            }
        CipherKey k{derived, 8, c.info->pbeBits};
        status = KeyObjectSetInfo(derivedKey, c.info->keyForm, &k);
    }
    if (status == 0) status = StartMethod(c, encrypt, derivedKey, chooser, surrender);
    if (status == 0) PkiMemCopy(c.chain, derived + 8, 8);
    KeyObjectDestroy(&derivedKey);
    PkiZero(derived, sizeof derived);
    return status;
}

int32_t InitCbc(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *surrender,
                bool encrypt) {
    CbcHandler &c = Of(h);
    // Any earlier run is closed before the first step that can fail, so update after a failed init
    // answers kPkiNotInitialized instead of going on with old state.
    c.method = nullptr;
    c.fill = 0;
    c.holding = false;
    c.encrypting = encrypt;
    PkiZero(c.buffer, sizeof c.buffer);
    // This comes before the IV test because a password-based info derives its IV and needs none to
    // be set.
    if (c.info->pbeDigest != nullptr) return StartPbe(c, encrypt, key, chooser, surrender);
    if (!c.ivSet) return kPkiNothingSet;
    int32_t status = StartMethod(c, encrypt, key, chooser, surrender);
    if (status == 0) PkiMemCopy(c.chain, c.parameters->iv, 8);
    return status;
}

int32_t InitEncrypt(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *s) {
    return InitCbc(h, key, chooser, s, true);
}
int32_t InitDecrypt(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *s) {
    return InitCbc(h, key, chooser, s, false);
}

// One block through the chain and the method.
int32_t ChainBlock(CbcHandler &c, const uint8_t in[8], uint8_t out[8], const SurrenderContext *surrender) {
    uint8_t t[8];
    uint32_t n = 0;
    int32_t status;
    // Encrypting XORs the chain value in before the cipher and keeps the new ciphertext;
    // decrypting XORs it after the cipher and keeps the ciphertext it was given. That ciphertext
    // is saved before out is written, so in and out may be the same block.
    if (c.encrypting) {
        for (int i = 0; i < 8; ++i) t[i] = in[i] ^ c.chain[i];
        status = MethodToToolkitError(c.method->update(c.context.data, out, &n, 8, t, 8, surrender));
        if (status == 0) PkiMemCopy(c.chain, out, 8);
    } else {
        status = MethodToToolkitError(c.method->update(c.context.data, t, &n, 8, in, 8, surrender));
        if (status == 0) {
            for (int i = 0; i < 8; ++i) t[i] ^= c.chain[i];
            PkiMemCopy(c.chain, in, 8);
            PkiMemCopy(out, t, 8);
        }
    }
    PkiZero(t, sizeof t);
    return status;
}

// in and out must not be the same buffer when bytes are already waiting: with fill at 3, five
// input bytes complete a block, and its 8 output bytes would cover three input bytes not yet read.
int32_t UpdateCbc(AlgorithmHandler *h, uint8_t *out, uint32_t *outLength, uint32_t room, const uint8_t *in,
                  uint32_t length, AlgorithmObject *, const SurrenderContext *surrender) {
    CbcHandler &c = Of(h);
    *outLength = 0;
    if (c.method == nullptr) return kPkiNotInitialized;
    if (in == nullptr && length != 0) return kPkiBadParameter;
    // Blocks this call completes: decrypting keeps the last one back.
    uint64_t available = static_cast<uint64_t>(c.fill) + length + (c.holding ? 8 : 0);
    // Decrypting 16 bytes from a fresh start gives (16 - 1) / 8 = 1 block and holds the second;
    // one more byte makes 9 available and releases it. Encrypting with 3 bytes waiting and 13 new
    // ones gives 2. The room is checked before any input is taken, so after kPkiOutputTooSmall the
    // same call can be repeated with a larger buffer.
    uint64_t blocks = c.encrypting ? available / 8 : available == 0 ? 0 : (available - 1) / 8;
    if (blocks * 8 > room || (blocks != 0 && out == nullptr)) return kPkiOutputTooSmall;
    uint32_t written = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (c.holding && c.fill == 0) {
            // A new byte arrives: the held block is not the last.
            if (int32_t status = ChainBlock(c, c.buffer, out + written, surrender)) return status;
            written += 8;
            c.holding = false;
        }
        c.buffer[c.fill++] = in[i];
        if (c.fill == 8) {
            c.fill = 0;
            if (c.encrypting) {
                if (int32_t status = ChainBlock(c, c.buffer, out + written, surrender)) return status;
                written += 8;
            } else {
                // This may be the last block, whose padding only FinalCbc can strip, so it stays
                // in the buffer as ciphertext.
                c.holding = true;
            }
        }
    }
    *outLength = written;
    return 0;
}

int32_t FinalCbc(AlgorithmHandler *h, uint8_t *out, uint32_t *outLength, uint32_t room, AlgorithmObject *,
                 const SurrenderContext *surrender) {
    CbcHandler &c = Of(h);
    *outLength = 0;
    if (c.method == nullptr) return kPkiNotInitialized;
    int32_t status = 0;
    if (c.encrypting) {
        // This returns before the run is closed, so the caller can call again with 8 bytes of
        // room.
        if (room < 8 || out == nullptr) return kPkiOutputTooSmall;
        // Padding is always added, so that decrypting can remove it without doubt: 5 waiting bytes
        // get three bytes of value 3, and none waiting get a whole block of eights.
        uint8_t pad = static_cast<uint8_t>(8 - c.fill);
        for (uint32_t i = c.fill; i < 8; ++i) c.buffer[i] = pad;
        status = ChainBlock(c, c.buffer, out, surrender);
        if (status == 0) *outLength = 8;
    } else {
        // A held block with nothing after it means that the ciphertext was a non-zero multiple of
        // 8 bytes. No input at all, or 12 bytes, ends in kPkiBadLength.
        if (!c.holding || c.fill != 0) {
            status = kPkiBadLength;
        } else {
            uint8_t block[8];
            status = ChainBlock(c, c.buffer, block, surrender);
            uint8_t pad = block[7];
            if (status == 0 && (pad < 1 || pad > 8)) status = kPkiBadData;
            // Each padding byte must equal the count, so for 3 the loop checks bytes 5 to 7. Using
            // 8 for larger values keeps the start index from falling below 0.
            for (uint32_t i = 8 - (pad <= 8 ? pad : 8); status == 0 && i < 8; ++i)
                if (block[i] != pad) status = kPkiBadData;
            // The room needed is known only after decrypting: a count of 3 leaves 5 bytes of data,
            // a count of 8 leaves none, and out may then be null.
            if (status == 0 && (room < 8u - pad || (pad != 8 && out == nullptr))) status = kPkiOutputTooSmall;
            if (status == 0) {
                PkiMemCopy(out, block, 8u - pad);
                *outLength = 8u - pad;
            }
            PkiZero(block, sizeof block);
        }
    }
    // The run is over either way: a new one needs a new init.
    c.holding = false;
    c.fill = 0;
    c.method = nullptr;
    PkiZero(c.buffer, sizeof c.buffer);
    PkiZero(c.chain, sizeof c.chain);
    return status;
}

const CipherHandlerOps kCbcOps = {{kHandlerCipher, DestroyCbc}, InitEncrypt, InitDecrypt, UpdateCbc, FinalCbc};

// What setting a cipher info keeps in the object: its parameters (first, so
// that the object gives them as an AlgorithmIdParameters) and whether they
// came with an IV.
struct StoredCipherParameters {
    AlgorithmIdParameters parameters;
    bool ivGiven;
};

// Setting a cipher info keeps a copy of its parameters in the object and
// opens the object for one IV record.
int32_t SetCipherParameters(const AlgorithmInfo *, AlgorithmObject *object, const void *data, void **stored) {
    void *block = nullptr;
    int32_t status = AllocOwnedItem(&block, &object->items, sizeof(StoredCipherParameters));
    if (status != 0) return status;
    auto *p = static_cast<StoredCipherParameters *>(block);
    if (data != nullptr) PkiMemCopy(&p->parameters, data, sizeof(AlgorithmIdParameters));
    // Parameters handed over count as bringing an IV, whatever its bytes are. With null data a
    // directly keyed cipher cannot start until SetIv has run.
    p->ivGiven = data != nullptr;
    object->state |= kAlgorithmCbc;
    *stored = block;
    return 0;
}

AlgorithmHandler *MakeCbcHandler(const AlgorithmInfo *info, AlgorithmObject *object) {
    AlgorithmHandler *h = NewAlgorithmHandler(sizeof(CbcHandler), &kCbcOps);
    if (h == nullptr) return nullptr;
    CbcHandler &c = Of(h);
    c.info = reinterpret_cast<const CipherInfoRecord *>(info);
    // The entry just made by setting this info.
    const AlgorithmParameters &entry = object->infos[object->infoCount - 1];
    auto *stored = static_cast<StoredCipherParameters *>(entry.data);
    // This points into the object's stored entry and is no copy, so an IV written later by SetIv
    // is what InitCbc and CipherParametersOf read.
    c.parameters = &stored->parameters;
    c.ivSet = stored->ivGiven;
    c.padding = true;
    return h;
}

} // namespace

// The three types have equal contents but must stay separate objects: chooser entries name a
// cipher by the address of its type, and EffectiveKey recognizes RC2 the same way.
const AlgorithmInfoType kAlgTypeDesCbc = {SetCipherParameters, MakeCbcHandler, AlgorithmGetNoParameters, 0};
const AlgorithmInfoType kAlgTypeDesEde3Cbc = {SetCipherParameters, MakeCbcHandler, AlgorithmGetNoParameters, 0};
const AlgorithmInfoType kAlgTypeRc2Cbc = {SetCipherParameters, MakeCbcHandler, AlgorithmGetNoParameters, 0};

namespace {

// The password-based infos have a type of their own; their handler looks up
// the block cipher's methods.
const AlgorithmInfoType kAlgTypePbe = {SetCipherParameters, MakeCbcHandler, AlgorithmGetNoParameters, 0};

// The IV record: 8 bytes into the cipher's parameters, once, after the
// cipher info.
int32_t SetIv(const AlgorithmInfo *, AlgorithmObject *object, const void *data, void **stored) {
    // Needs the handler that setting a cipher info creates, so the cipher info has to come first.
    CbcHandler *c = CbcOf(object);
    if (c == nullptr) return kPkiNothingSet;
    if (data == nullptr) return kPkiBadParameter;
    void *copy = nullptr;
    if (int32_t status = CopyOwnedItem(&copy, &object->items, data, 8)) return status;
    PkiMemCopy(c->parameters->iv, data, 8);
    c->ivSet = true;
    // Clears the bit that SetCipherParameters set, which closes the object to a second IV record
    // until a cipher info is set again.
    object->state &= ~kAlgorithmCbc;
    *stored = copy;
    return 0;
}
const AlgorithmInfoType kAlgTypeCbcIv = {SetIv, nullptr, AlgorithmGetNoParameters, kInfoAfterCbc};
const AlgorithmInfo kInfoCbcIv = {&kAlgTypeCbcIv};

// The fields after the base are the cipher type for the chooser, the key form, the key length in
// bytes, the digest and the derived key's effective bits. A null digest marks a directly keyed
// cipher.
const CipherInfoRecord kInfoDesCbc = {{&kAlgTypeDesCbc}, &kAlgTypeDesCbc, KeyInfoDesKey, 8, nullptr, 0};
const CipherInfoRecord kInfoDesEde3Cbc = {
    {&kAlgTypeDesEde3Cbc}, &kAlgTypeDesEde3Cbc, KeyInfoDesEde3Key, 24, nullptr, 0};
const CipherInfoRecord kInfoRc2Cbc = {{&kAlgTypeRc2Cbc}, &kAlgTypeRc2Cbc, KeyInfoRc2Key, 0, nullptr, 0};
// PKCS #5 version 1.5: an 8-byte key, RC2 with 64 effective bits.
const CipherInfoRecord kInfoPbeMd2Des = {{&kAlgTypePbe}, &kAlgTypeDesCbc, KeyInfoDesKey, 8, AlgInfoMd2, 0};
const CipherInfoRecord kInfoPbeMd5Des = {{&kAlgTypePbe}, &kAlgTypeDesCbc, KeyInfoDesKey, 8, AlgInfoMd5, 0};
const CipherInfoRecord kInfoPbeSha1Des = {{&kAlgTypePbe}, &kAlgTypeDesCbc, KeyInfoDesKey, 8, AlgInfoSha1, 0};
// The 64 travels with the derived key, so parameters that name a different non-zero number of
// effective bits make init fail in EffectiveKey.
const CipherInfoRecord kInfoPbeMd2Rc2 = {{&kAlgTypePbe}, &kAlgTypeRc2Cbc, KeyInfoRc2Key, 8, AlgInfoMd2, 64};
const CipherInfoRecord kInfoPbeMd5Rc2 = {{&kAlgTypePbe}, &kAlgTypeRc2Cbc, KeyInfoRc2Key, 8, AlgInfoMd5, 64};

} // namespace

#define INFO_ACCESSOR(name, record)                                                                                    \
    int32_t name(const AlgorithmInfo **out) {                                                                          \
        *out = &record.base;                                                                                           \
        return 0;                                                                                                      \
    }
INFO_ACCESSOR(AlgInfoDesCbc, kInfoDesCbc)
INFO_ACCESSOR(AlgInfoDesEde3Cbc, kInfoDesEde3Cbc)
INFO_ACCESSOR(AlgInfoRc2Cbc, kInfoRc2Cbc)
INFO_ACCESSOR(AlgInfoPbeMd2DesCbc, kInfoPbeMd2Des)
INFO_ACCESSOR(AlgInfoPbeMd5DesCbc, kInfoPbeMd5Des)
INFO_ACCESSOR(AlgInfoPbeSha1DesCbc, kInfoPbeSha1Des)
INFO_ACCESSOR(AlgInfoPbeMd2Rc2Cbc, kInfoPbeMd2Rc2)
INFO_ACCESSOR(AlgInfoPbeMd5Rc2Cbc, kInfoPbeMd5Rc2)
#undef INFO_ACCESSOR

int32_t AlgInfoCbcIv(const AlgorithmInfo **out) {
    *out = &kInfoCbcIv;
    return 0;
}

// A directly keyed cipher has to have its IV before its parameters can be read; a password-based
// one does not. For the latter the derived IV is not among them, since StartPbe writes it only to
// the chain.
int32_t CipherParametersOf(AlgorithmObject *object, AlgorithmIdParameters *out) {
    CbcHandler *c = CbcOf(object);
    if (c == nullptr || (c->info->pbeDigest == nullptr && !c->ivSet)) return kPkiNothingSet;
    *out = *c->parameters;
    return 0;
}

// Tells a caller which key form to set before init. Password-based infos ask for the password and
// give length 0, as RC2 does, because any length will do.
int32_t CipherKeyFormOf(AlgorithmObject *object, KeyInfoAccessor *form, uint32_t *keyLength) {
    CbcHandler *c = CbcOf(object);
    if (c == nullptr) return kPkiNothingSet;
    *form = c->info->pbeDigest != nullptr ? KeyInfoPassword : c->info->keyForm;
    *keyLength = c->info->pbeDigest != nullptr ? 0 : c->info->keyLength;
    return 0;
}

// Hashes password and salt together, then hashes the result again until iterations digests have
// been made, and returns the first 16 bytes. One digest object is initialized anew for each round.
int32_t Pbkdf1(uint8_t out[16], AlgorithmInfoAccessor digest, AlgorithmChooser chooser, const uint8_t *password,
               uint32_t passwordLength, const uint8_t salt[8], uint32_t iterations) {
    if (iterations == 0) return kPkiBadData;
    if (password == nullptr && passwordLength != 0) return kPkiBadParameter;
    AlgorithmObject *d = nullptr;
    int32_t status = AlgorithmObjectNew(&d);
    if (status == 0) status = AlgorithmObjectSetInfo(d, digest, nullptr);
    uint8_t t[64];
    uint32_t n = 0;
    if (status == 0) status = DigestInit(d, chooser, nullptr);
    if (status == 0) status = DigestUpdate(d, password, passwordLength);
    if (status == 0) status = DigestUpdate(d, salt, 8);
    if (status == 0) status = DigestFinal(d, t, &n, sizeof t);
    // Starts at 1 because the digest of password and salt is the first iteration: a count of 1
    // skips the loop, and 1000 runs it 999 times.
    for (uint32_t i = 1; status == 0 && i < iterations; ++i) {
        status = DigestInit(d, chooser, nullptr);
        if (status == 0) status = DigestUpdate(d, t, n);
        if (status == 0) status = DigestFinal(d, t, &n, sizeof t);
    }
    // The caller takes all 16 bytes, so a shorter digest is refused; MD2 and MD5 give exactly 16,
    // and of SHA-1's 20 the last 4 are dropped.
    if (status == 0 && n < 16) status = kPkiBadLength;
    if (status == 0) PkiMemCopy(out, t, 16);
    PkiZero(t, sizeof t);
    AlgorithmObjectDestroy(&d);
    return status;
}
