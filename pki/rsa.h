// RSA: the public-key method, PKCS #1 version 1.5 blocks, and the public-key
// cipher handlers built on them.
//
// The method raises whole blocks to the key's exponent modulo its modulus.
// It takes keys of 12 bytes to 2048 bits with an odd modulus and an odd
// exponent above 1, and refuses a block whose integer is not below the
// modulus (reducing it would let several signatures stand for one).
//
// A public-key part runs the method for a handler: it buffers one block of
// input, pads it when encrypting, and unpads what the method gives when
// decrypting. With the public key, encrypting pads with block type 2 and
// decrypting checks block type 1, which is how signatures are checked; with
// the private key it is the other way round.
#pragma once

#include <cstdint>

#include "pki/objects.h"

// The public key: big-endian unsigned, leading zero bytes removed.
struct RsaPublicKey {
    const uint8_t *modulus;
    uint32_t modulusLength;
    const uint8_t *exponent;
    uint32_t exponentLength;
};

constexpr uint32_t kRsaMaxModulusBits = 2048;
constexpr uint32_t kRsaMinModulusBytes = 12;
// Bytes of padding a type 1 or type 2 block needs at least.
constexpr uint32_t kPkcs1Overhead = 11;

extern const AlgorithmMethod AlgorithmMethodRsaPublic;
// The private-key method takes an RsaPrivateKey (pki/rsa_keys.h): the primes
// when it has them, else the private exponent; each result is checked with
// the public exponent when the key has one (a mismatch is bad data, 524).
extern const AlgorithmMethod AlgorithmMethodRsaPrivate;

// PKCS #1 blocks of k bytes. Padding answers 525 when data is longer than
// k - 11; the checks answer 524 for a malformed block and 536 when the data
// does not fit room. A type 2 block draws its nonzero filler bytes from the
// random object's generator (539 when there is none).
int32_t Pkcs1PadType1(uint8_t *block, uint32_t k, const uint8_t *data, uint32_t length);
int32_t Pkcs1PadType2(uint8_t *block, uint32_t k, const uint8_t *data, uint32_t length, AlgorithmObject *random);
int32_t Pkcs1CheckType1(uint8_t *out, uint32_t *outLength, uint32_t room, const uint8_t *block, uint32_t k);
int32_t Pkcs1CheckType2(uint8_t *out, uint32_t *outLength, uint32_t room, const uint8_t *block, uint32_t k);

// How a public-key part pads when encrypting and unpads when decrypting.
struct Pkcs1Padding {
    int32_t (*pad)(uint8_t *block, uint32_t k, const uint8_t *data, uint32_t length, AlgorithmObject *random);
    int32_t (*unpad)(uint8_t *out, uint32_t *outLength, uint32_t room, const uint8_t *block, uint32_t k);
};
extern const Pkcs1Padding kPkcs1PublicKeyPadding;  // pad type 2, check type 1
extern const Pkcs1Padding kPkcs1PrivateKeyPadding; // pad type 1, check type 2

// The RSA half of a handler.
struct PublicKeyPart {
    const AlgorithmInfoType *infoType; // which RSA method it needs
    const Pkcs1Padding *padding;
    const AlgorithmMethod *method;
    MethodContext context;
    uint8_t *block;     // one block of input
    uint32_t blockSize; // the modulus length
    uint32_t buffered;
    uint32_t maxData; // k - 11 when encrypting, k when decrypting
    bool encrypting;
};

// Looks the method up (direction 1 when encrypting, 0 when decrypting) with
// the key in the form the chooser entry names; 535 for a modulus shorter than
// 12 bytes.
int32_t PublicKeyPartInit(PublicKeyPart *part, bool encrypting, KeyObject *key, AlgorithmChooser chooser,
                          const SurrenderContext *surrender);
// Appends to the block; 525 when the data passes the most one block takes.
int32_t PublicKeyPartUpdate(PublicKeyPart *part, const uint8_t *data, uint32_t length);
// Pads and runs the method (encrypting) or runs the method and unpads
// (decrypting); the part is then empty again.
int32_t PublicKeyPartFinal(PublicKeyPart *part, uint8_t *out, uint32_t *outLength, uint32_t room,
                           AlgorithmObject *random, const SurrenderContext *surrender);
void PublicKeyPartFree(PublicKeyPart *part);

// The RSA cipher infos: with the public key (for key transport to a
// recipient and for recovering signed blocks) and with the private key.
extern const AlgorithmInfoType kAlgTypeRsaPublic;
extern const AlgorithmInfoType kAlgTypeRsaPrivate;
int32_t AlgInfoRsaPublic(const AlgorithmInfo **out);
int32_t AlgInfoRsaPrivate(const AlgorithmInfo **out);
