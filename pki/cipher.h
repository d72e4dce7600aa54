// Block ciphers behind the object interfaces: DES, DES-EDE3 and RC2 in CBC
// mode with PKCS #5 padding, and the password-based encryption of PKCS #5
// version 1.5 over DES-CBC and RC2-CBC.
//
// An algorithm object set with a cipher info gets a CBC handler, which pads,
// chains and holds back the last block; the block cipher itself is an
// AlgorithmMethod the handler picks from the caller's chooser at init, with
// the key in the form the chooser entry names. The toolkit's own choosers
// (pki/chooser.h) offer none of these methods, so nothing that verifies
// signatures can reach them.
//
// Setting a cipher info takes an AlgorithmIdParameters (pki/algorithm_ids.h)
// or null: DES and DES-EDE3 read its IV, RC2 its IV and effective key bits
// (0 for "as the key says"), the password-based infos its salt and
// iteration count. A cipher info set without parameters needs the IV record
// (AlgInfoCbcIv, 8 bytes) before init; the IV record may be set once after
// any cipher info.
#pragma once

#include <cstdint>

#include "pki/algorithm_ids.h"
#include "pki/objects.h"

// The key forms: DES (8 bytes, odd parity, not weak: 542, 546), DES-EDE3
// (24 bytes, three such keys), RC2 (any length up to 65535 bytes; the method
// takes 1 to 128; effective bits 0 means "as the algorithm's parameters say,
// else eight per key byte"), and a password for the password-based infos.
// Setting copies the bytes into the key object; a length the form cannot
// hold is 525.
struct CipherKey {
    const uint8_t *bytes;
    uint32_t length;
    uint32_t effectiveBits; // RC2 only
};
int32_t KeyInfoDesKey(const KeyInfo **out);
int32_t KeyInfoDesEde3Key(const KeyInfo **out);
int32_t KeyInfoRc2Key(const KeyInfo **out);
int32_t KeyInfoPassword(const KeyInfo **out);

// The block-cipher methods, one per algorithm and direction. Key data is a
// CipherKey of the right length (method code 9 otherwise); update takes whole
// blocks (6) and needs as much room as input (10).
extern const AlgorithmMethod AlgorithmMethodDesEncrypt;
extern const AlgorithmMethod AlgorithmMethodDesDecrypt;
extern const AlgorithmMethod AlgorithmMethodDesEde3Encrypt;
extern const AlgorithmMethod AlgorithmMethodDesEde3Decrypt;
extern const AlgorithmMethod AlgorithmMethodRc2Encrypt;
extern const AlgorithmMethod AlgorithmMethodRc2Decrypt;

// What chooser entries of the block ciphers name.
extern const AlgorithmInfoType kAlgTypeDesCbc;
extern const AlgorithmInfoType kAlgTypeDesEde3Cbc;
extern const AlgorithmInfoType kAlgTypeRc2Cbc;

int32_t AlgInfoDesCbc(const AlgorithmInfo **out);
int32_t AlgInfoDesEde3Cbc(const AlgorithmInfo **out);
int32_t AlgInfoRc2Cbc(const AlgorithmInfo **out);
int32_t AlgInfoCbcIv(const AlgorithmInfo **out);
int32_t AlgInfoPbeMd2DesCbc(const AlgorithmInfo **out);
int32_t AlgInfoPbeMd5DesCbc(const AlgorithmInfo **out);
int32_t AlgInfoPbeSha1DesCbc(const AlgorithmInfo **out);
int32_t AlgInfoPbeMd2Rc2Cbc(const AlgorithmInfo **out);
int32_t AlgInfoPbeMd5Rc2Cbc(const AlgorithmInfo **out);

// The parameters a cipher object holds now (IV, RC2 bits, salt and count):
// 515 when the object has no cipher handler or no IV yet.
int32_t CipherParametersOf(AlgorithmObject *object, AlgorithmIdParameters *out);
// The key form and the key length in bytes a cipher object takes (RC2: 0,
// any length).
int32_t CipherKeyFormOf(AlgorithmObject *object, KeyInfoAccessor *form, uint32_t *keyLength);

// PKCS #5 version 1.5 key derivation: T1 = digest(password, salt),
// Ti = digest(T(i-1)), iterations times; out gets the first 16 bytes of the
// last value (the key, then the IV). The digest is run through the chooser.
// 524 for an iteration count of 0.
int32_t Pbkdf1(uint8_t out[16], AlgorithmInfoAccessor digest, AlgorithmChooser chooser, const uint8_t *password,
               uint32_t passwordLength, const uint8_t salt[8], uint32_t iterations);
