// Algorithm identifiers and the algorithm registry.
//
// An identifier record is an AlgorithmInfo of its own type that stands for
// one internal info: setting an algorithm object with it decodes an X.509
// AlgorithmIdentifier (the object identifier must be this record's, byte for
// byte, else 541; the parameters are read by the record's kind) and sets the
// internal info; asking an object for it gives the AlgorithmIdentifier DER of
// the info the object was set with. The registry's rows tie each record to
// the toolkit identifier that certificates and messages hand to callers.
//
// Lookups answer low-level codes (541 only steers a search, it is never
// answered from a search) or the upper-layer substitutes named below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pki/ber.h"
#include "pki/errors.h"
#include "pki/objects.h"

enum AlgorithmParameterKind : uint32_t {
    kParamNull, // exactly 05 00
    kParamIv,   // OCTET STRING of 8 bytes
    kParamRc2,  // SEQUENCE { rc2ParameterVersion INTEGER, iv OCTET STRING (8) }
    kParamRc5,  // SEQUENCE { version (16), rounds, blockSizeInBits (64), iv (8) }
    kParamPbe,  // SEQUENCE { salt OCTET STRING (8), iterationCount INTEGER }
};

// Parameters as read; only the kind's fields are meaningful.
struct AlgorithmIdParameters {
    uint8_t iv[8];
    uint32_t effectiveBits; // RC2
    uint32_t rounds;        // RC5
    uint8_t salt[8];        // PBE
    uint32_t iterations;
};

struct AlgorithmIdRecord {
    AlgorithmInfo base; // type: kAlgTypeIdentifier
    const uint8_t *oid; // contents octets of the OBJECT IDENTIFIER
    uint32_t oidLength;
    AlgorithmParameterKind kind;
    // The internal info the record stands for; null while the toolkit has no
    // handler for the algorithm (setting an object then answers 535).
    AlgorithmInfoAccessor internal;
};
extern const AlgorithmInfoType kAlgTypeIdentifier;

// Reads an AlgorithmIdentifier against one record: 541 another object
// identifier; 524 malformed, parameters missing or not of the record's kind.
int32_t AlgorithmIdDecode(const AlgorithmIdRecord *record, const uint8_t *der, size_t length,
                          AlgorithmIdParameters *out);
// Writes the record's AlgorithmIdentifier with the parameters (null for NULL).
int32_t AlgorithmIdEncode(const AlgorithmIdRecord *record, const AlgorithmIdParameters *parameters, BerSink *sink);

// RC2 version <-> effective key bits (versions of 256 and above are the bit
// count itself); 524 for a version with no entry.
int32_t Rc2BitsFromVersion(uint32_t version, uint32_t *bits);
int32_t Rc2VersionFromBits(uint32_t bits, uint32_t *version);

// ---- the registry -------------------------------------------------------------

enum : uint32_t {
    kAlgIdDesCbc = 1,
    kAlgIdRc2Cbc = 2,
    kAlgIdMd2 = 4,
    kAlgIdMd5 = 5,
    kAlgIdMd2WithRsa = 6,
    kAlgIdMd5WithRsa = 7,
    kAlgIdPbeMd2Des = 8,
    kAlgIdPbeMd5Des = 9,
    kAlgIdPbeMd2Rc2 = 10,
    kAlgIdPbeMd5Rc2 = 11,
    kAlgIdDesEde3Cbc = 12,
    kAlgIdRc5Cbc = 13,
    kAlgIdSha1 = 28,
    kAlgIdPbeSha1Des = 36,
    kAlgIdSha1WithRsa = 53,
};

// One row: the toolkit identifier and its record; a signature row also names
// its digest. Tables end with a row whose record is null.
struct AlgorithmRow {
    uint32_t id;
    const AlgorithmIdRecord *record;
    AlgorithmInfoAccessor digest;
    const char *label; // DEK rows: what a failed setter reports
};
extern const AlgorithmRow kDigestRows[];
extern const AlgorithmRow kSignatureRows[];
extern const AlgorithmRow kDekRows[];
extern const AlgorithmRow kPbeRows[];

// rsaEncryption for the public key (a SignerInfo's digestEncryptionAlgorithm)
// and for the private key (a RecipientInfo's keyEncryptionAlgorithm).
extern const AlgorithmIdRecord kIdRsaPublic;
extern const AlgorithmIdRecord kIdRsaPrivate;
// Zero-terminated lists of what signed messages accept.
extern const AlgorithmIdRecord *const kAcceptedDigests[];
extern const AlgorithmIdRecord *const kAcceptedDigestEncryption[];
extern const AlgorithmIdRecord *const kAcceptedKeyEncryption[];
extern const AlgorithmIdRecord *const kAcceptedContentEncryption[];

// Tries each record of the zero-terminated list in order: 541 from a record
// moves on to the next, any other answer ends the search; 541 when none fits.
int32_t AlgorithmSetFromDerByList(AlgorithmObject *object, const uint8_t *der, size_t length,
                                  const AlgorithmIdRecord *const *list);
// The first record of the list whose AlgorithmIdentifier the object can give,
// and that DER (owned by the object); 541 when none.
int32_t AlgorithmGiveByList(const AlgorithmIdRecord **record, BerItem *der, AlgorithmObject *object,
                            const AlgorithmIdRecord *const *list);

// Through the signature rows: 319 when none fits; other failures are logged
// as "decoding algorithm ID" and answered 266.
int32_t SignatureAlgorithmFromDer(AlgorithmObject *object, const uint8_t *der, size_t length, const ToolkitLog *log);
// The identifier of a signature AlgorithmIdentifier, without an object (the
// rows' records decide as above): 319, or 266.
int32_t SignatureIdFromDer(uint32_t *id, const uint8_t *der, size_t length, const ToolkitLog *log);
// The identifier of the signature algorithm an object was set with; 319.
int32_t SignatureIdOfObject(uint32_t *id, AlgorithmObject *object, const ToolkitLog *log);

// Sets a digest by its identifier: 296 with no digest row, 256 when setting fails.
int32_t DigestAlgorithmFromId(AlgorithmObject *object, uint32_t id);
// 296 when no digest row fits the object ("getting algorithm info by object"
// labels other failures, 292).
int32_t DigestIdOfObject(uint32_t *id, AlgorithmObject *object, const ToolkitLog *log);
// The digest's AlgorithmIdentifier DER through the sink: 295 when no row
// fits ("encoding BER algorithm ID" labels other failures, 292).
int32_t EncodeDigestAlgorithmId(BerSink *sink, AlgorithmObject *object, const ToolkitLog *log);

// The key-form row (RSA, key type 3): sets an empty key object from a
// SubjectPublicKeyInfo. 302 when no row takes the key's algorithm; other
// failures are logged as "setting public key" and answered 266.
constexpr uint32_t kKeyTypeRsa = 3;
int32_t PublicKeyFromSpki(KeyObject *key, uint32_t *keyType, const uint8_t *der, size_t length, const ToolkitLog *log);
// Bit length of the modulus; "getting public key info" labels failures, 274.
int32_t PublicKeySize(uint32_t *bits, KeyObject *key, const ToolkitLog *log);
// 0 when the keys share modulus and public exponent, 313 otherwise; keys
// that cannot be read are labelled "getting private key info" or "getting
// public key info" and answered 274.
int32_t KeyPairCheck(KeyObject *privateKey, KeyObject *publicKey, const ToolkitLog *log);

// DEK identifiers: RC2 and RC5 carry their key bits or rounds in bits 6 on.
uint32_t Rc2DekId(uint32_t effectiveBits);
uint32_t Rc2BitsFromDekId(uint32_t id);
uint32_t Rc5DekId(uint32_t rounds);
uint32_t Rc5RoundsFromDekId(uint32_t id);
// The DEK identifier of an AlgorithmIdentifier, through the DEK rows: 277 when
// no row fits, 266 for a row's parameters that do not decode.
int32_t DekIdFromDer(uint32_t *id, const uint8_t *der, size_t length, const ToolkitLog *log);

// The DEK setter of an identifier (RC2's carries its key bits): draws an IV
// from the random object, sets the cipher object with it, then draws keys of
// the cipher's length into the empty key object until it takes one (a weak
// DES key is drawn again). 277 for an identifier with no DEK row; other
// failures are logged with the row's label ("setting DES-CBC algorithm" ...)
// and answered 274. RC5 has no cipher here: its setter fails that way.
int32_t DekSetFromId(uint32_t id, AlgorithmObject *cipher, KeyObject *key, AlgorithmObject *random,
                     const ToolkitLog *log);
// The identifier (key bits folded in for RC2) and key bytes of a cipher
// object and its key; the bytes belong to the key object. 277 when the
// object is no DEK cipher; "reading DEK algorithm ID" and "reading DEK Key
// data" label the parameters and key that cannot be read (266).
struct DekKey {
    uint32_t id;
    const uint8_t *key;
    uint32_t keyLength;
};
int32_t DekKeyOut(DekKey *out, AlgorithmObject *cipher, KeyObject *key, const ToolkitLog *log);
