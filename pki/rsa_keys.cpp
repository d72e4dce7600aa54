/*
 * Converts RSA keys between the forms callers give or ask for and the records a key object keeps.
 * Each form is a KeyInfo pair: a setter and, where one exists, a function deriving it from another
 * form. The DER setters decode and check, then hand the numbers to StorePublicKey or SetPrivate,
 * which copy them onto key->items and add the record under the plain form. Derivation starts from
 * a plain form fetched with KeyObjectGetInfo: DER from the public record, and the public record
 * from the private one.
 */
#include "pki/rsa_keys.h"

#include "pki/ber.h"
#include "pki/bigint.h"
#include "pki/errors.h"
#include "pki/glue.h"

namespace {

// Leading zero bytes are not part of the number.
void StripZeros(const uint8_t **p, uint32_t *n) {
    // The length is tested before the byte is read, so an empty or all-zero number ends with
    // length 0: 00 00 03 becomes 03 with length 1, and 00 becomes nothing.
    while (*n > 0 && **p == 0) {
        ++*p;
        --*n;
    }
}

// Copies the key into the object as its KeyInfoRsaPublic form.
int32_t StorePublicKey(KeyObject *key, const uint8_t *modulus, uint32_t modulusLength, const uint8_t *exponent,
                       uint32_t exponentLength) {
    StripZeros(&modulus, &modulusLength);
    StripZeros(&exponent, &exponentLength);
    if (modulusLength == 0 || exponentLength == 0) return kPkiBadData;
    void *record = nullptr, *n = nullptr, *e = nullptr;
    // The record and both copies go on the key's item list as they are made, so a failure part way
    // returns without freeing anything here.
    int32_t status = AllocOwnedItem(&record, &key->items, sizeof(RsaPublicKey));
    if (status == 0) status = CopyOwnedItem(&n, &key->items, modulus, modulusLength);
    if (status == 0) status = CopyOwnedItem(&e, &key->items, exponent, exponentLength);
    if (status != 0) return status;
    *static_cast<RsaPublicKey *>(record) =
        RsaPublicKey{static_cast<uint8_t *>(n), modulusLength, static_cast<uint8_t *>(e), exponentLength};
    const KeyInfo *info = nullptr;
    KeyInfoRsaPublic(&info);
    return KeyObjectAddForm(key, info, record);
}

int32_t SetPublic(KeyObject *key, const void *data) {
    const auto *k = static_cast<const RsaPublicKey *>(data);
    if (k == nullptr || (k->modulus == nullptr && k->modulusLength != 0) ||
        (k->exponent == nullptr && k->exponentLength != 0))
        return kPkiBadParameter;
    return StorePublicKey(key, k->modulus, k->modulusLength, k->exponent, k->exponentLength);
}

// rsaEncryption and the older X.500 rsa identifier (contents octets).
const uint8_t kOidRsaEncryption[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
const uint8_t kOidX500Rsa[] = {0x55, 0x08, 0x01, 0x01};
const uint8_t kDerNull[] = {0x05, 0x00};

bool SameBytes(const BerItem &item, const uint8_t *bytes, size_t n) {
    return item.length == n && PkiMemCompare(item.data, bytes, n) == 0;
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
enum { kSlotOid = 1, kSlotParameters, kSlotKeyBits };
// The last column is an index into the slots array given to BerDecode, so the order of that array
// must follow the enum. Slot 0 marks rows that hand nothing over, which is why the arrays here
// start with nullptr.
const BerRow kSpkiTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, BerEncodeOid, kSlotOid},
    {kBerTagAny | kBerOptional, nullptr, nullptr, kSlotParameters},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x03, BerDecodeBitString, BerEncodeBitString, kSlotKeyBits},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
enum { kSlotModulus = 1, kSlotExponent };
const BerRow kRsaPublicKeyTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x02, BerDecodeUnsigned, BerEncodeUnsigned, kSlotModulus},
    {0x02, BerDecodeUnsigned, BerEncodeUnsigned, kSlotExponent},
    {kBerTagEnd, nullptr, nullptr, 0},
};

int32_t SetPublicBer(KeyObject *key, const void *data) {
    const auto *der = static_cast<const BerItem *>(data);
    if (der == nullptr || (der->data == nullptr && der->length != 0)) return kPkiBadParameter;
    BerItem oid{}, parameters{};
    BerBits bits{};
    void *spkiSlots[] = {nullptr, &oid, &parameters, &bits};
    int32_t status = BerDecode(kSpkiTemplate, spkiSlots, der->data, der->length);
    // Decoder codes below 256 are folded into kPkiBadData; higher ones are passed on unchanged.
    if (status != 0) return status < 256 ? kPkiBadData : status;
    if (!SameBytes(oid, kOidRsaEncryption, sizeof kOidRsaEncryption) &&
        !SameBytes(oid, kOidX500Rsa, sizeof kOidX500Rsa))
        return kPkiWrongKeyAlgorithm;
    if (bits.unusedBits != 0) return kPkiBadData;
    BerItem modulus{}, exponent{};
    void *keySlots[] = {nullptr, &modulus, &exponent};
    status = BerDecode(kRsaPublicKeyTemplate, keySlots, bits.data, bits.length);
    if (status != 0) return status < 256 ? kPkiBadData : status;
    // Must come before the casts below: a length of 2^32 + 3 would otherwise be cut to 3 and a
    // different number stored.
    if (modulus.length > UINT32_MAX || exponent.length > UINT32_MAX) return kPkiBadData;
    return StorePublicKey(key, modulus.data, static_cast<uint32_t>(modulus.length), exponent.data,
                          static_cast<uint32_t>(exponent.length));
}

// The NULL parameters are written as they stand.
int32_t EncodeNullParameters(BerSink *out, const void *, uint32_t) {
    return out->append(out, kDerNull, sizeof kDerNull);
}

// Unlike in kSpkiTemplate, the parameters row is not optional and has its own encoder, which
// ignores the slot value; DerivePublicBer can therefore leave that slot null.
const BerRow kSpkiRsaEncodeTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, BerEncodeOid, kSlotOid},
    {kBerTagAny, nullptr, EncodeNullParameters, kSlotParameters},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x03, BerDecodeBitString, BerEncodeBitString, kSlotKeyBits},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// Encodes into one allocated block, which the key object then owns.
int32_t EncodeOwned(BerItem *out, KeyObject *key, const BerRow *rows, void *const *slots) {
    // The sink's block belongs to this function until AddOwnedItem succeeds. If any step fails it
    // is freed here; afterwards it is the key's.
    BerBlockSink sink;
    BerBlockSinkInit(&sink);
    int32_t status = BerEncode(rows, slots, &sink.sink);
    if (status == 0 && sink.block == nullptr) status = kPkiBadEncodeValue;
    if (status == 0) status = AddOwnedItem(&key->items, sink.block, static_cast<uint32_t>(sink.length), nullptr);
    if (status != 0) {
        PkiFreeZeroed(sink.block);
        return status;
    }
    *out = BerItem{sink.block, sink.length};
    return 0;
}

// Works from the inside out: the RSAPublicKey is encoded first because its bytes become the
// contents of the BIT STRING. That inner block stays on the key's item list along with the final
// one.
int32_t DerivePublicBer(void **out, KeyObject *key) {
    void *form = nullptr;
    int32_t status = KeyObjectGetInfo(&form, key, KeyInfoRsaPublic);
    if (status != 0) return status;
    const auto *k = static_cast<const RsaPublicKey *>(form);
    BerItem modulus{k->modulus, k->modulusLength}, exponent{k->exponent, k->exponentLength};
    void *keySlots[] = {nullptr, &modulus, &exponent};
    BerItem rsaKey{};
    status = EncodeOwned(&rsaKey, key, kRsaPublicKeyTemplate, keySlots);
    if (status != 0) return status;
    // The identifier a key was read with is not kept, so one that came in under kOidX500Rsa is
    // also written with this one.
    BerItem oid{kOidRsaEncryption, sizeof kOidRsaEncryption};
    BerBits bits{rsaKey.data, rsaKey.length, 0};
    void *spkiSlots[] = {nullptr, &oid, nullptr, &bits};
    void *record = nullptr;
    status = AllocOwnedItem(&record, &key->items, sizeof(BerItem));
    if (status == 0) status = EncodeOwned(static_cast<BerItem *>(record), key, kSpkiRsaEncodeTemplate, spkiSlots);
    if (status == 0) *out = record;
    return status;
}

// ---- the private key ------------------------------------------------------------

// Copies one number (leading zeros dropped) into the key object.
int32_t CopyNumber(RsaKeyNumber *out, KeyObject *key, const RsaKeyNumber &in) {
    const uint8_t *p = in.data;
    uint32_t n = in.length;
    if (p == nullptr && n != 0) return kPkiBadParameter;
    // A zero number turns into length 0, which SetPrivate reads as not given.
    StripZeros(&p, &n);
    *out = RsaKeyNumber{nullptr, 0};
    if (n == 0) return 0;
    void *copy = nullptr;
    int32_t status = CopyOwnedItem(&copy, &key->items, p, n);
    if (status == 0) *out = RsaKeyNumber{static_cast<const uint8_t *>(copy), n};
    return status;
}

int32_t BigStatus(int32_t code) { return code == 0 ? 0 : code == kBigNoMemory ? kPkiNoMemory : kPkiBadData; }

// The missing exponent: the inverse of the other modulo (p - 1)(q - 1).
int32_t ComputeExponent(RsaKeyNumber *out, KeyObject *key, const RsaKeyNumber &other, const RsaKeyNumber &p,
                        const RsaKeyNumber &q) {
    // With p = 11, q = 5 and other = 3, phi is 10 * 4 = 40 and the result is 27, since 3 * 27 = 81
    // = 2 * 40 + 1. The same steps give either exponent from its partner.
    BigInt bp{}, bq{}, phi{}, x{}, r{};
    int32_t status = BigFromOctets(&bp, p.data, p.length);
    if (status == 0) status = BigFromOctets(&bq, q.data, q.length);
    if (status == 0) status = BigFromOctets(&x, other.data, other.length);
    if (status == 0) status = BigSubtractWord(&bp, &bp, 1);
    if (status == 0) status = BigSubtractWord(&bq, &bq, 1);
    if (status == 0) status = BigMultiply(&phi, &bp, &bq);
    if (status == 0) status = BigModInverse(&r, &x, &phi);
    status = BigStatus(status);
    void *bytes = nullptr;
    uint32_t n = BigByteLength(&r);
    if (status == 0) status = AllocOwnedItem(&bytes, &key->items, n);
    if (status == 0) status = BigStatus(BigToOctets(static_cast<uint8_t *>(bytes), n, n, &r));
    if (status == 0) *out = RsaKeyNumber{static_cast<const uint8_t *>(bytes), n};
    // Reached on every path, so the primes, phi and the exponent are cleared after a failure too;
    // the {} initialisers make values not yet computed fit to clear.
    BigInt *all[] = {&bp, &bq, &phi, &x, &r};
    for (BigInt *b : all) BigClear(b);
    return status;
}

// Copies the eight numbers, fills in an exponent that can be computed, and adds the record last,
// so a key that fails on the way never gets the form.
int32_t SetPrivate(KeyObject *key, const void *data) {
    const auto *in = static_cast<const RsaPrivateKey *>(data);
    if (in == nullptr) return kPkiBadParameter;
    void *record = nullptr;
    int32_t status = AllocOwnedItem(&record, &key->items, sizeof(RsaPrivateKey));
    if (status != 0) return status;
    auto *k = static_cast<RsaPrivateKey *>(record);
    RsaKeyNumber RsaPrivateKey::*const parts[] = {&RsaPrivateKey::modulus,         &RsaPrivateKey::publicExponent,
                                                  &RsaPrivateKey::privateExponent, &RsaPrivateKey::prime1,
                                                  &RsaPrivateKey::prime2,          &RsaPrivateKey::exponent1,
                                                  &RsaPrivateKey::exponent2,       &RsaPrivateKey::coefficient};
    for (auto part : parts)
        if (status == 0) status = CopyNumber(&(k->*part), key, in->*part);
    if (status != 0) return status;
    bool primes = k->prime1.length != 0 && k->prime2.length != 0;
    // An exponent is computed only when the other one and both primes are there. A key with a
    // larger gap is still stored as given, and DerivePublic later refuses it if the modulus or
    // public exponent is what it lacks.
    if (k->publicExponent.length == 0 && k->privateExponent.length != 0 && primes)
        status = ComputeExponent(&k->publicExponent, key, k->privateExponent, k->prime1, k->prime2);
    else if (k->privateExponent.length == 0 && k->publicExponent.length != 0 && primes)
        status = ComputeExponent(&k->privateExponent, key, k->publicExponent, k->prime1, k->prime2);
    if (status != 0) return status;
    const KeyInfo *info = nullptr;
    KeyInfoRsaPrivate(&info);
    return KeyObjectAddForm(key, info, record);
}

// The public form of a key that was given as a private one.
int32_t DerivePublic(void **out, KeyObject *key) {
    void *form = nullptr;
    int32_t status = KeyObjectGetInfo(&form, key, KeyInfoRsaPrivate);
    if (status != 0) return status;
    const auto *k = static_cast<const RsaPrivateKey *>(form);
    if (k->modulus.length == 0 || k->publicExponent.length == 0) return kPkiWrongKeyAlgorithm;
    // Only the record is new: its pointers refer to the private form's bytes, which the same key
    // object owns.
    void *record = nullptr;
    status = AllocOwnedItem(&record, &key->items, sizeof(RsaPublicKey));
    if (status != 0) return status;
    *static_cast<RsaPublicKey *>(record) =
        RsaPublicKey{k->modulus.data, k->modulus.length, k->publicExponent.data, k->publicExponent.length};
    *out = record;
    return 0;
}

// PrivateKeyInfo ::= SEQUENCE { version INTEGER (0), privateKeyAlgorithm AlgorithmIdentifier,
//     privateKey OCTET STRING, attributes [0] IMPLICIT SET OF Attribute OPTIONAL }
enum { kSlotPkVersion = 1, kSlotPkOid, kSlotPkParameters, kSlotPkKey };
// The encoder column is empty because this form is only read. Attributes are allowed but land in
// no slot, so they are dropped.
const BerRow kPrivateKeyInfoTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x02, BerDecodeExpectedInt, nullptr, kSlotPkVersion},
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, nullptr, kSlotPkOid},
    {kBerTagAny | kBerOptional, nullptr, nullptr, kSlotPkParameters},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x04, BerDecodeRaw, nullptr, kSlotPkKey},
    {0xA0 | kBerOptional | kBerWhole, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// RSAPrivateKey ::= SEQUENCE { version INTEGER (0), modulus, publicExponent, privateExponent,
//     prime1, prime2, exponent1, exponent2, coefficient INTEGER }
// Version 1 (several primes) is not a key this toolkit can use.
const BerRow kRsaPrivateKeyTemplate[] = {
    {0x30, nullptr, nullptr, 0},           {0x02, BerDecodeExpectedInt, nullptr, 1},
    {0x02, BerDecodeUnsigned, nullptr, 2}, {0x02, BerDecodeUnsigned, nullptr, 3},
    {0x02, BerDecodeUnsigned, nullptr, 4}, {0x02, BerDecodeUnsigned, nullptr, 5},
    {0x02, BerDecodeUnsigned, nullptr, 6}, {0x02, BerDecodeUnsigned, nullptr, 7},
    {0x02, BerDecodeUnsigned, nullptr, 8}, {0x02, BerDecodeUnsigned, nullptr, 9},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// A private key as DER PrivateKeyInfo with rsaEncryption: the numbers are
// decoded and kept in the KeyInfoRsaPrivate form. 542 for another algorithm,
// 524 for anything malformed, parameters other than NULL included.
int32_t SetPrivateBer(KeyObject *key, const void *data) {
    const auto *der = static_cast<const BerItem *>(data);
    if (der == nullptr || (der->data == nullptr && der->length != 0)) return kPkiBadParameter;
    // The version slots are inputs: each holds the value 0 that the decoder is to expect, and is
    // not a place for a result.
    uint16_t version = 0;
    BerItem oid{}, parameters{}, inner{};
    void *slots[] = {nullptr, &version, &oid, &parameters, &inner};
    int32_t status = BerDecode(kPrivateKeyInfoTemplate, slots, der->data, der->length);
    if (status != 0) return status < 256 ? kPkiBadData : status;
    if (!SameBytes(oid, kOidRsaEncryption, sizeof kOidRsaEncryption)) return kPkiWrongKeyAlgorithm;
    // Absent parameters leave data null and are accepted; when present they must be exactly 05 00.
    if (parameters.data != nullptr && !SameBytes(parameters, kDerNull, sizeof kDerNull)) return kPkiBadData;
    uint16_t innerVersion = 0;
    BerItem n[8] = {};
    void *numberSlots[] = {nullptr, &innerVersion, &n[0], &n[1], &n[2], &n[3], &n[4], &n[5], &n[6], &n[7]};
    status = BerDecode(kRsaPrivateKeyTemplate, numberSlots, inner.data, inner.length);
    if (status != 0) return status < 256 ? kPkiBadData : status;
    RsaKeyNumber numbers[8];
    for (int i = 0; i < 8; ++i) {
        // All eight numbers must be present in DER, although SetPrivate would take a length of 0
        // as not given. The upper limit protects the cast below.
        if (n[i].length == 0 || n[i].length > UINT32_MAX) return kPkiBadData;
        numbers[i] = RsaKeyNumber{n[i].data, static_cast<uint32_t>(n[i].length)};
    }
    // Positional: the DER order of the numbers is the field order of RsaPrivateKey, and both must
    // stay the same.
    RsaPrivateKey k{numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5], numbers[6], numbers[7]};
    return SetPrivate(key, &k);
}

// Each pair is setter, then deriver. A null deriver means the form is not produced from another
// one, so a private key is had only by setting it.
const KeyInfo kRsaPublic = {SetPublic, DerivePublic};
const KeyInfo kRsaPrivate = {SetPrivate, nullptr};
const KeyInfo kRsaPrivateBer = {SetPrivateBer, nullptr};
const KeyInfo kRsaPublicBer = {SetPublicBer, DerivePublicBer};

} // namespace

// The KeyInfo accessors return 1, unlike the AlgInfo accessors in pki/signature.cpp, which return
// 0; StorePublicKey and SetPrivate ignore the result.
int32_t KeyInfoRsaPublic(const KeyInfo **out) {
    *out = &kRsaPublic;
    return 1;
}

int32_t KeyInfoRsaPublicBer(const KeyInfo **out) {
    *out = &kRsaPublicBer;
    return 1;
}

int32_t KeyInfoRsaPrivate(const KeyInfo **out) {
    *out = &kRsaPrivate;
    return 1;
}

int32_t KeyInfoRsaPrivateBer(const KeyInfo **out) {
    *out = &kRsaPrivateBer;
    return 1;
}
