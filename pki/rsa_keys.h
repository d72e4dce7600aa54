// The RSA public-key forms of a key object.
//
// KeyInfoRsaPublic holds {modulus, exponent} (an RsaPublicKey); setting it
// copies both numbers into the key object. KeyInfoRsaPublicBer is the X.509
// SubjectPublicKeyInfo in DER, given as a BerItem: setting it decodes the
// structure and keeps the key as {modulus, exponent}; asking for it encodes
// the key with the rsaEncryption identifier and NULL parameters.
#pragma once

#include <cstdint>

#include "pki/objects.h"
#include "pki/rsa.h"

int32_t KeyInfoRsaPublic(const KeyInfo **out);
int32_t KeyInfoRsaPublicBer(const KeyInfo **out);
