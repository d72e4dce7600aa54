/*
 * RSA is built up here in three levels. At the bottom, two methods collect input into blocks of
 * the modulus length and raise each block to the public or private exponent. Above them, the PKCS
 * #1 functions wrap data into such a block and take it out again. A PublicKeyPart joins the two:
 * its init picks a method for the key through the chooser, its updates only gather data, and its
 * final pads and transforms one block, or transforms and unpads it. The cipher handlers at the end
 * offer that part to algorithm objects for encryption and decryption.
 */
#include "pki/rsa.h"

#include "pki/bigint.h"
#include "pki/errors.h"
#include "pki/glue.h"
#include "pki/rsa_keys.h"

namespace {

// ---- the RSA public-key method ---------------------------------------------------

// One context serves both methods: the public one raises blocks to the
// public exponent; the private one uses the primes (Chinese remainder form)
// when the key has them, else the private exponent, and checks every result
// against the public exponent when the key has one, so that a key whose
// numbers do not belong together gives an error instead of a wrong block.
struct RsaContext {
    uint32_t blockSize; // modulus length in bytes
    uint8_t *buffer;    // one block of input
    uint32_t buffered;
    bool isPrivate;
    bool crt;
    BigInt modulus;
    BigInt exponent; // public exponent (may be empty for a private key)
    BigInt privateExponent, p, q, dp, dq, qinv;
};

// Significant bits of a big-endian number (0 for zero).
uint32_t OctetBits(const uint8_t *p, uint32_t n) {
    while (n > 0 && *p == 0) {
        ++p;
        --n;
    }
    if (n == 0) return 0;
    // Leading zero bytes are gone, so the first byte counts only up to its top set bit: 01 00 01
    // gives 2 * 8 + 1 = 17.
    uint32_t bits = (n - 1) * 8;
    for (uint8_t top = *p; top != 0; top >>= 1) ++bits;
    return bits;
}

// The modulus checks every use of a method starts with: at most 2048 bits,
// and odd.
int CheckModulus(const uint8_t *modulus, uint32_t length) {
    uint32_t bits = OctetBits(modulus, length);
    if (bits == 0) return kMethodBadData;
    if (bits > kRsaMaxModulusBits) return kMethodKeyTooLarge;
    if ((modulus[length - 1] & 1) == 0) return kMethodKeyTooLarge;
    return 0;
}

// The public key: the modulus checks, and an odd exponent above 1 (an even
// exponent has no inverse, and 1 would make every block its own signature).
int CheckPublicKey(const RsaPublicKey *key) {
    if (key == nullptr || key->modulus == nullptr || key->exponent == nullptr) return kMethodBadData;
    if (int status = CheckModulus(key->modulus, key->modulusLength)) return status;
    uint32_t eBits = OctetBits(key->exponent, key->exponentLength);
    // An exponent of 0 or 1 has fewer than 2 bits; testing that first also keeps an empty exponent
    // from being indexed at length - 1.
    if (eBits < 2 || (key->exponent[key->exponentLength - 1] & 1) == 0) return kMethodBadData;
    return 0;
}

bool Given(const RsaKeyNumber &n) { return n.data != nullptr && n.length != 0; }

// The five numbers count only together; with one missing the private exponent is used instead, and
// CheckPrivateKey refuses the key if that is missing too.
bool HasCrt(const RsaPrivateKey *key) {
    return Given(key->prime1) && Given(key->prime2) && Given(key->exponent1) && Given(key->exponent2) &&
           Given(key->coefficient);
}

// The private key: the modulus checks, and either the five numbers of the
// Chinese remainder form or the private exponent.
int CheckPrivateKey(const RsaPrivateKey *key) {
    if (key == nullptr || !Given(key->modulus)) return kMethodBadData;
    if (int status = CheckModulus(key->modulus.data, key->modulus.length)) return status;
    if (!HasCrt(key) && !Given(key->privateExponent)) return kMethodBadData;
    return 0;
}

// Serves as the methods' destructor and is also called by both inits, so it may run again on a
// context it has already cleared. The buffer pointer is nulled because RsaUpdate takes a null
// buffer to mean that no key is loaded.
void RsaContextDestroy(void *context) {
    auto *c = static_cast<RsaContext *>(context);
    BigInt *all[] = {&c->modulus, &c->exponent, &c->privateExponent, &c->p, &c->q, &c->dp, &c->dq, &c->qinv};
    for (BigInt *b : all) BigClear(b);
    PkiFreeZeroed(c->buffer);
    c->buffer = nullptr;
    c->buffered = 0;
}

// The block buffer, once the modulus is in place.
int AllocateBlock(RsaContext *c) {
    // Counted from the number's bits, so leading zero bytes in the key do not lengthen the block:
    // 1017 bits give (1017 + 7) / 8 = 128 bytes, 1016 bits give 127.
    c->blockSize = (BigBitLength(&c->modulus) + 7) / 8;
    c->buffer = static_cast<uint8_t *>(PkiAlloc(c->blockSize));
    if (c->buffer == nullptr) return kMethodOutOfMemory;
    c->buffered = 0;
    return 0;
}

// Doubles as the key test: FitRsa calls it to learn whether the method can take a key before any
// context exists.
int RsaPublicContextSize(uint32_t *size, const void *keyData) {
    *size = 0;
    int status = CheckPublicKey(static_cast<const RsaPublicKey *>(keyData));
    if (status == 0) *size = sizeof(RsaContext);
    return status;
}

int RsaPublicInit(void *context, const void *keyData, const SurrenderContext *) {
    auto *c = static_cast<RsaContext *>(context);
    const auto *key = static_cast<const RsaPublicKey *>(keyData);
    int status = CheckPublicKey(key);
    if (status != 0) return status;
    // Drops the key of an earlier init, so the context has to come in either zeroed or previously
    // initialized. If a later step fails, the buffer stays null and RsaUpdate refuses to run.
    RsaContextDestroy(c);
    c->isPrivate = false;
    status = BigToMethodCode(BigFromOctets(&c->modulus, key->modulus, key->modulusLength));
    if (status == 0) status = BigToMethodCode(BigFromOctets(&c->exponent, key->exponent, key->exponentLength));
    if (status != 0) return status;
    return AllocateBlock(c);
}

int RsaPrivateContextSize(uint32_t *size, const void *keyData) {
    *size = 0;
    int status = CheckPrivateKey(static_cast<const RsaPrivateKey *>(keyData));
    if (status == 0) *size = sizeof(RsaContext);
    return status;
}

// A number the key lacks becomes zero, which is how RsaBlock later sees that there is no public
// exponent to check against.
int32_t Load(BigInt *to, const RsaKeyNumber &n) {
    return Given(n) ? BigFromOctets(to, n.data, n.length) : BigSetWord(to, 0);
}

int RsaPrivateInit(void *context, const void *keyData, const SurrenderContext *) {
    auto *c = static_cast<RsaContext *>(context);
    const auto *key = static_cast<const RsaPrivateKey *>(keyData);
    int status = CheckPrivateKey(key);
    if (status != 0) return status;
    RsaContextDestroy(c);
    c->isPrivate = true;
    c->crt = HasCrt(key);
    int32_t big = Load(&c->modulus, key->modulus);
    if (big == 0) big = Load(&c->exponent, key->publicExponent);
    if (big == 0) big = Load(&c->privateExponent, key->privateExponent);
    if (big == 0) big = Load(&c->p, key->prime1);
    if (big == 0) big = Load(&c->q, key->prime2);
    if (big == 0) big = Load(&c->dp, key->exponent1);
    if (big == 0) big = Load(&c->dq, key->exponent2);
    if (big == 0) big = Load(&c->qinv, key->coefficient);
    if (big != 0) return BigToMethodCode(big);
    // Primes must be odd for the Montgomery arithmetic; a key with an even
    // one is not a key.
    if (c->crt && (!BigIsOdd(&c->p) || !BigIsOdd(&c->q))) return kMethodBadData;
    return AllocateBlock(c);
}

// x^d mod n through the primes: m1 = x^dp mod p, m2 = x^dq mod q,
// h = qinv (m1 - m2) mod p, result m2 + h q.
int32_t CrtExp(BigInt *y, const BigInt *x, RsaContext *c, const SurrenderContext *surrender) {
    // Traced with p = 11, q = 5, dp = 7, dq = 3, qinv = 9 and x = 2: m1 = 2^7 mod 11 = 7, m2 = 2^3
    // mod 5 = 3, h = (7 + 11 - 3) * 9 mod 11 = 3, and the result is 3 + 3 * 5 = 18. With a public
    // exponent of 3 this checks, as 18^3 mod 55 = 2.
    BigInt xp{}, xq{}, m1{}, m2{}, h{}, t{};
    int32_t status = BigReduce(&xp, x, &c->p);
    if (status == 0) status = BigReduce(&xq, x, &c->q);
    if (status == 0) status = BigModExp(&m1, &xp, &c->dp, &c->p, surrender);
    if (status == 0) status = BigModExp(&m2, &xq, &c->dq, &c->q, surrender);
    // m2 is below q but may exceed p; once reduced it is below p, so m1 + p - t cannot go below
    // zero.
    if (status == 0) status = BigReduce(&t, &m2, &c->p);
    // m1 - m2 mod p, kept non-negative by adding p first.
    if (status == 0) status = BigAdd(&h, &m1, &c->p);
    if (status == 0) status = BigSubtract(&h, &h, &t);
    if (status == 0) status = BigModMultiply(&h, &h, &c->qinv, &c->p);
    if (status == 0) status = BigMultiply(&t, &h, &c->q);
    // h is at most p - 1 and m2 at most q - 1, so y stays below p * q.
    if (status == 0) status = BigAdd(y, &t, &m2);
    BigInt *all[] = {&xp, &xq, &m1, &m2, &h, &t};
    for (BigInt *b : all) BigClear(b);
    return status;
}

// One whole block through the exponentiation into out[0 .. blockSize).
int RsaBlock(RsaContext *c, uint8_t *out, const SurrenderContext *surrender) {
    BigInt x{}, y{}, check{};
    int32_t status = BigFromOctets(&x, c->buffer, c->blockSize);
    // A block at or above the modulus is not a value of the key's group.
    if (status == 0 && BigCompare(&x, &c->modulus) >= 0) status = kBigBadArgument;
    if (!c->isPrivate) {
        if (status == 0) status = BigModExp(&y, &x, &c->exponent, &c->modulus, surrender);
    } else {
        if (status == 0)
            status =
                c->crt ? CrtExp(&y, &x, c, surrender) : BigModExp(&y, &x, &c->privateExponent, &c->modulus, surrender);
        // With primes that do not multiply to the modulus, the recombined value can reach or pass
        // it and would not be a valid block.
        if (status == 0 && BigCompare(&y, &c->modulus) >= 0) status = kBigBadArgument;
        if (status == 0 && !BigIsZero(&c->exponent)) {
            status = BigModExp(&check, &y, &c->exponent, &c->modulus, surrender);
            if (status == 0 && BigCompare(&check, &x) != 0) status = kBigBadArgument;
        }
    }
    if (status == 0) status = BigToOctets(out, c->blockSize, c->blockSize, &y);
    BigClear(&x);
    BigClear(&y);
    BigClear(&check);
    // Runs after a failure as well, so the next block starts from an empty buffer.
    PkiZero(c->buffer, c->blockSize);
    c->buffered = 0;
    return BigToMethodCode(status);
}

// Transforms a block as soon as it fills and keeps the rest for the next call: with 128-byte
// blocks and an empty buffer, 300 bytes of input give 256 bytes of output and leave 44 buffered.
int RsaUpdate(void *context, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in, uint32_t inLength,
              const SurrenderContext *surrender) {
    auto *c = static_cast<RsaContext *>(context);
    *outLength = 0;
    if (c->buffer == nullptr) return kMethodBadData;
    while (inLength > 0) {
        uint32_t take = c->blockSize - c->buffered;
        if (take > inLength) take = inLength;
        PkiMemCopy(c->buffer + c->buffered, in, take);
        c->buffered += take;
        in += take;
        inLength -= take;
        if (c->buffered < c->blockSize) break;
        // Room is checked before a block is written, so *outLength never exceeds outRoom and the
        // subtraction cannot wrap.
        if (outRoom - *outLength < c->blockSize) return kMethodOutputTooSmall;
        int status = RsaBlock(c, out + *outLength, surrender);
        if (status != 0) return status;
        *outLength += c->blockSize;
    }
    return 0;
}

// Full blocks have already gone out through RsaUpdate, so there is nothing to write; leftover
// bytes are an error because the method does no padding of its own.
int RsaFinal(void *context, uint8_t *, uint32_t *outLength, uint32_t, const SurrenderContext *) {
    auto *c = static_cast<RsaContext *>(context);
    *outLength = 0;
    bool partial = c->buffered != 0;
    if (c->buffer != nullptr) PkiZero(c->buffer, c->blockSize);
    c->buffered = 0;
    return partial ? kMethodPartialBlock : 0;
}

// Rounds inLength up to whole blocks: 130 bytes with a 128-byte block give 256, and 0 gives 0.
int RsaOutputSize(uint32_t *size, uint32_t inLength, const void *context) {
    const auto *c = static_cast<const RsaContext *>(context);
    if (c->blockSize == 0) return kMethodBadData;
    *size = (inLength + c->blockSize - 1) / c->blockSize * c->blockSize;
    return 0;
}

int RsaBlockSize(uint32_t *size, const void *context) {
    *size = static_cast<const RsaContext *>(context)->blockSize;
    return 0;
}

int RsaSetDestructor(void (**destroy)(void *context)) {
    *destroy = RsaContextDestroy;
    return 0;
}

} // namespace

const AlgorithmMethod AlgorithmMethodRsaPublic = {RsaPublicContextSize, RsaPublicInit, RsaUpdate,       RsaFinal,
                                                  RsaOutputSize,        RsaBlockSize,  RsaSetDestructor};
const AlgorithmMethod AlgorithmMethodRsaPrivate = {RsaPrivateContextSize, RsaPrivateInit, RsaUpdate,       RsaFinal,
                                                   RsaOutputSize,         RsaBlockSize,   RsaSetDestructor};

// ---- PKCS #1 blocks ----------------------------------------------------------------

int32_t Pkcs1PadType1(uint8_t *block, uint32_t k, const uint8_t *data, uint32_t length) {
    // The first test keeps k - kPkcs1Overhead from wrapping.
    if (k < kPkcs1Overhead || length > k - kPkcs1Overhead) return kPkiBadLength;
    block[0] = 0x00;
    block[1] = 0x01;
    PkiMemSet(block + 2, 0xFF, k - 3 - length);
    block[k - 1 - length] = 0x00;
    PkiMemCopy(block + k - length, data, length);
    return 0;
}

// Differs from type 1 in its filler: random bytes, none of them zero, because Pkcs1CheckType2
// takes the first zero as the end of the filler. A failing generator leaves the block half built.
int32_t Pkcs1PadType2(uint8_t *block, uint32_t k, const uint8_t *data, uint32_t length, AlgorithmObject *random) {
    if (k < kPkcs1Overhead || length > k - kPkcs1Overhead) return kPkiBadLength;
    block[0] = 0x00;
    block[1] = 0x02;
    for (uint32_t i = 2; i < k - 1 - length; ++i) {
        // A zero byte is drawn again; a generator that gives nothing else is
        // broken, and is refused rather than looped on.
        uint8_t b = 0;
        for (int tries = 0; b == 0; ++tries) {
            if (tries == 256) return kPkiBadRandom;
            int32_t status = RandomGenerate(random, &b, 1);
            if (status != 0) return status;
        }
        block[i] = b;
    }
    block[k - 1 - length] = 0x00;
    PkiMemCopy(block + k - length, data, length);
    return 0;
}

int32_t Pkcs1CheckType1(uint8_t *out, uint32_t *outLength, uint32_t room, const uint8_t *block, uint32_t k) {
    *outLength = 0;
    if (k < 2 || block[0] != 0x00 || block[1] != 0x01) return kPkiBadData;
    uint32_t i = 2;
    while (i < k && block[i] == 0xFF) ++i;
    // The first byte that is not FF has to be the 00 separator; a block that is filler to its end
    // has none.
    if (i == k || block[i] != 0x00) return kPkiBadData;
    uint32_t length = k - i - 1;
    // At least eight filler bytes.
    if (k < kPkcs1Overhead || length > k - kPkcs1Overhead) return kPkiBadData;
    if (length > room) return kPkiOutputTooSmall;
    PkiMemCopy(out, block + i + 1, length);
    *outLength = length;
    return 0;
}

int32_t Pkcs1CheckType2(uint8_t *out, uint32_t *outLength, uint32_t room, const uint8_t *block, uint32_t k) {
    *outLength = 0;
    if (k < 2 || block[0] != 0x00 || block[1] != 0x02) return kPkiBadData;
    uint32_t i = 2;
    while (i < k && block[i] != 0x00) ++i;
    if (i == k || i == 2) return kPkiBadData;
    // The data itself may contain zeros, as only the first one after the header counts; a
    // separator in the last byte gives empty data.
    uint32_t length = k - i - 1;
    if (length > room) return kPkiOutputTooSmall;
    PkiMemCopy(out, block + i + 1, length);
    *outLength = length;
    return 0;
}

namespace {

int32_t PadType1(uint8_t *block, uint32_t k, const uint8_t *data, uint32_t length, AlgorithmObject *) {
    return Pkcs1PadType1(block, k, data, length);
}

} // namespace

// Each pair holds one key's two directions: the public key pads with type 2 and opens type 1
// blocks, and the private key does the reverse.
const Pkcs1Padding kPkcs1PublicKeyPadding = {Pkcs1PadType2, Pkcs1CheckType1};
const Pkcs1Padding kPkcs1PrivateKeyPadding = {PadType1, Pkcs1CheckType2};

// ---- the public-key part of a handler ------------------------------------------

namespace {

// Lets the chooser pass over a method that cannot take this key; the size itself is thrown away,
// and PublicKeyPartInit asks for it again.
int32_t FitRsa(const AlgorithmMethod *method, const void *keyData, void *) {
    uint32_t size = 0;
    return MethodToToolkitError(method->contextSize(&size, keyData));
}

} // namespace

int32_t PublicKeyPartInit(PublicKeyPart *part, bool encrypting, KeyObject *key, AlgorithmChooser chooser,
                          const SurrenderContext *surrender) {
    // Cleared first and set again only at the end, so after a failed init the update and final
    // calls answer kPkiNotInitialized.
    part->method = nullptr;
    part->buffered = 0;
    const AlgorithmMethod *method = nullptr;
    const void *keyData = nullptr;
    int32_t status =
        ChooseAlgorithmMethod(&method, &keyData, part->infoType, encrypting ? 1 : 0, key, chooser, FitRsa, part);
    if (status != 0) return status;
    uint32_t size = 0;
    status = MethodToToolkitError(method->contextSize(&size, keyData));
    if (status == 0) status = MethodContextPrepare(&part->context, method, size);
    if (status == 0) status = MethodToToolkitError(method->init(part->context.data, keyData, surrender));
    uint32_t k = 0;
    if (status == 0) status = MethodToToolkitError(method->blockSize(&k, part->context.data));
    if (status != 0) return status;
    if (k < kRsaMinModulusBytes) return kPkiNotSupported;
    if (part->block == nullptr || part->blockSize != k) {
        PkiFreeZeroed(part->block);
        part->blockSize = 0;
        // The block and, after it, room for what the method gives back.
        part->block = static_cast<uint8_t *>(PkiAlloc(2 * static_cast<size_t>(k)));
        if (part->block == nullptr) return kPkiNoMemory;
        part->blockSize = k;
    }
    part->encrypting = encrypting;
    // Data still to be padded must leave room for the padding; data to be decrypted is a whole
    // block already.
    part->maxData = encrypting ? k - kPkcs1Overhead : k;
    part->method = method;
    return 0;
}

int32_t PublicKeyPartUpdate(PublicKeyPart *part, const uint8_t *data, uint32_t length) {
    if (part->method == nullptr) return kPkiNotInitialized;
    // buffered never passes maxData, so the subtraction cannot wrap; a refused call copies nothing
    // and leaves the earlier bytes in place.
    if (length > part->maxData - part->buffered) return kPkiBadLength;
    PkiMemCopy(part->block + part->buffered, data, length);
    part->buffered += length;
    return 0;
}

// Encrypting pads the gathered data into the second half of the block and lets the method write
// straight to out, which therefore needs room for the whole result. Decrypting sends the result to
// the second half first, because out only has to hold the unpadded data.
int32_t PublicKeyPartFinal(PublicKeyPart *part, uint8_t *out, uint32_t *outLength, uint32_t room,
                           AlgorithmObject *random, const SurrenderContext *surrender) {
    *outLength = 0;
    if (part->method == nullptr) return kPkiNotInitialized;
    uint32_t k = part->blockSize;
    uint8_t *work = part->block + k;
    const AlgorithmMethod *m = part->method;
    void *context = part->context.data;
    uint32_t n = 0, tail = 0;
    int32_t status = 0;
    if (part->encrypting) {
        status = part->padding->pad(work, k, part->block, part->buffered, random);
        if (status == 0) status = MethodToToolkitError(m->update(context, out, &n, room, work, k, surrender));
        if (status == 0) status = MethodToToolkitError(m->final(context, out + n, &tail, room - n, surrender));
        if (status == 0) *outLength = n + tail;
    } else {
        status = MethodToToolkitError(m->update(context, work, &n, k, part->block, part->buffered, surrender));
        if (status == 0) status = MethodToToolkitError(m->final(context, work + n, &tail, k - n, surrender));
        // Catches an empty input, for which RsaUpdate and RsaFinal both succeed but no block comes
        // out; a short one is already refused by RsaFinal.
        if (status == 0 && n != k) status = kPkiBadLength;
        if (status == 0) status = part->padding->unpad(out, outLength, room, work, k);
    }
    // Clears both halves, the gathered input and the padded block, on success and failure alike.
    PkiZero(part->block, 2 * static_cast<size_t>(k));
    part->buffered = 0;
    return status;
}

void PublicKeyPartFree(PublicKeyPart *part) {
    MethodContextFree(&part->context);
    PkiFreeZeroed(part->block);
    part->block = nullptr;
    part->blockSize = 0;
    part->buffered = 0;
    part->method = nullptr;
}

// ---- the RSA cipher handlers ------------------------------------------------------

namespace {

// head must stay the first member, because PartOf casts the AlgorithmHandler pointer straight to
// this type.
struct RsaCipherHandler {
    AlgorithmHandler head;
    PublicKeyPart part;
};

PublicKeyPart &PartOf(AlgorithmHandler *h) { return reinterpret_cast<RsaCipherHandler *>(h)->part; }

void DestroyCipher(AlgorithmHandler *h) { PublicKeyPartFree(&PartOf(h)); }
int32_t InitEncrypt(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *s) {
    return PublicKeyPartInit(&PartOf(h), true, key, chooser, s);
}
int32_t InitDecrypt(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *s) {
    return PublicKeyPartInit(&PartOf(h), false, key, chooser, s);
}
int32_t UpdateCipher(AlgorithmHandler *h, uint8_t *, uint32_t *outLength, uint32_t, const uint8_t *in,
                     uint32_t inLength, AlgorithmObject *, const SurrenderContext *) {
    *outLength = 0; // everything waits for final, which pads the one block
    return PublicKeyPartUpdate(&PartOf(h), in, inLength);
}
int32_t FinalCipher(AlgorithmHandler *h, uint8_t *out, uint32_t *outLength, uint32_t room, AlgorithmObject *random,
                    const SurrenderContext *s) {
    return PublicKeyPartFinal(&PartOf(h), out, outLength, room, random, s);
}

const CipherHandlerOps kRsaCipherOps = {
    {kHandlerCipher, DestroyCipher}, InitEncrypt, InitDecrypt, UpdateCipher, FinalCipher};

AlgorithmHandler *MakeRsaCipherHandler(const AlgorithmInfo *info, AlgorithmObject *) {
    AlgorithmHandler *h = NewAlgorithmHandler(sizeof(RsaCipherHandler), &kRsaCipherOps);
    if (h == nullptr) return nullptr;
    PublicKeyPart &part = PartOf(h);
    part.infoType = info->type;
    // Both infos share this maker, so the address of the type tells which padding to use; infoType
    // goes on to select the chooser entry at init.
    part.padding = info->type == &kAlgTypeRsaPublic ? &kPkcs1PublicKeyPadding : &kPkcs1PrivateKeyPadding;
    return h;
}

} // namespace

// Types are told apart by address, so this one and kAlgTypeRsaPrivate stay distinct although their
// contents are equal.
const AlgorithmInfoType kAlgTypeRsaPublic = {AlgorithmSetNoParameters, MakeRsaCipherHandler, AlgorithmGetNoParameters,
                                             0};
const AlgorithmInfoType kAlgTypeRsaPrivate = {AlgorithmSetNoParameters, MakeRsaCipherHandler, AlgorithmGetNoParameters,
                                              0};

namespace {
const AlgorithmInfo kInfoRsaPublic = {&kAlgTypeRsaPublic};
const AlgorithmInfo kInfoRsaPrivate = {&kAlgTypeRsaPrivate};
} // namespace

int32_t AlgInfoRsaPublic(const AlgorithmInfo **out) {
    *out = &kInfoRsaPublic;
    return 0;
}

int32_t AlgInfoRsaPrivate(const AlgorithmInfo **out) {
    *out = &kInfoRsaPrivate;
    return 0;
}
