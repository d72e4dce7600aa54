// The RSA public-key forms of a key object.
//
// KeyInfoRsaPublic holds {modulus, exponent} (an RsaPublicKey); setting it
// copies both numbers into the key object. KeyInfoRsaPublicBer is the X.509
// SubjectPublicKeyInfo in DER, given as a BerItem: setting it decodes the
// structure and keeps the key as {modulus, exponent}; asking for it encodes
// the key with the rsaEncryption identifier and NULL parameters.
//
// KeyInfoRsaPrivate holds the eight numbers of a private key. When the public
// or the private exponent is left out (length 0) it is computed from the
// primes and the other exponent. The public form of a private key is its
// modulus and public exponent (542 when one is missing).
#pragma once

#include <cstdint>

#include "pki/objects.h"
#include "pki/rsa.h"

// A big-endian unsigned number; length 0 for one that is not given.
struct RsaKeyNumber {
    const uint8_t *data;
    uint32_t length;
};

struct RsaPrivateKey {
    RsaKeyNumber modulus;
    RsaKeyNumber publicExponent;
    RsaKeyNumber privateExponent;
    RsaKeyNumber prime1;      // p
    RsaKeyNumber prime2;      // q
    RsaKeyNumber exponent1;   // d mod (p - 1)
    RsaKeyNumber exponent2;   // d mod (q - 1)
    RsaKeyNumber coefficient; // q^-1 mod p
};

int32_t KeyInfoRsaPublic(const KeyInfo **out);
int32_t KeyInfoRsaPrivate(const KeyInfo **out);
int32_t KeyInfoRsaPublicBer(const KeyInfo **out);
// A private key as DER PrivateKeyInfo (PKCS #8, rsaEncryption, not
// encrypted), given as a BerItem; it is kept as KeyInfoRsaPrivate. The key
// object cannot give it back in this form.
int32_t KeyInfoRsaPrivateBer(const KeyInfo **out);
