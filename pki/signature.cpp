/*
 * Signs and checks messages with a digest and RSA, under one handler type. Message bytes go only
 * into the digest part; the RSA part gets its input in the final call. Signing wraps the finished
 * digest in a DigestInfo and runs it through the private key; checking runs the signature through
 * the public key and compares the DigestInfo that comes out with a fresh digest. The info record
 * the handler was made from picks the digest and the RSA method, and one of the two init calls
 * must come before any data.
 */
#include "pki/signature.h"

#include "pki/ber.h"
#include "pki/digest_handler.h"
#include "pki/errors.h"
#include "pki/glue.h"
#include "pki/rsa.h"

namespace {

// What a digest-with-RSA info names: its digest, and the RSA infos whose
// methods check (public key) and make (private key) the signature.
struct SignatureInfoRecord {
    // Has to stay first: the accessors hand out the address of base, and MakeDigestRsaHandler
    // casts it back to the whole record.
    AlgorithmInfo base;
    AlgorithmInfoAccessor digest;
    const AlgorithmInfoType *verifyType;
    const AlgorithmInfoType *signType;
};

struct DigestRsaHandler {
    // Has to stay first, because Of casts an AlgorithmHandler pointer straight to this struct.
    AlgorithmHandler head;
    const DigestInfoRecord *digestInfo;
    const SignatureInfoRecord *info;
    DigestPart digest;
    PublicKeyPart rsa;
};

DigestRsaHandler &Of(AlgorithmHandler *h) { return *reinterpret_cast<DigestRsaHandler *>(h); }

void Destroy(AlgorithmHandler *h) {
    DigestPartFree(&Of(h).digest);
    PublicKeyPartFree(&Of(h).rsa);
}

int32_t Init(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *surrender,
             bool sign) {
    DigestRsaHandler &s = Of(h);
    int32_t status = DigestPartInit(&s.digest, chooser, surrender);
    if (status != 0) return status;
    // Both fields are set before PublicKeyPartInit, which looks the method up by infoType. Signing
    // counts as encrypting there, so it pads with type 1 and then runs the private key; checking
    // runs the public key and unpads type 1.
    s.rsa.infoType = sign ? s.info->signType : s.info->verifyType;
    s.rsa.padding = sign ? &kPkcs1PrivateKeyPadding : &kPkcs1PublicKeyPadding;
    return PublicKeyPartInit(&s.rsa, sign, key, chooser, surrender);
}

int32_t InitSign(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *s) {
    return Init(h, key, chooser, s, true);
}
int32_t InitVerify(AlgorithmHandler *h, KeyObject *key, AlgorithmChooser chooser, const SurrenderContext *s) {
    return Init(h, key, chooser, s, false);
}

int32_t Update(AlgorithmHandler *h, const uint8_t *data, uint32_t length) {
    return DigestPartUpdate(&Of(h).digest, data, length);
}

// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier, digest OCTET STRING }
enum { kSlotOid = 1, kSlotParameters, kSlotDigest };
// Used for reading in CheckDigestInfo. Parameters are optional here so that their absence reaches
// that function's own test.
const BerRow kDigestInfoTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, BerEncodeOid, kSlotOid},
    {kBerTagAny | kBerOptional, nullptr, nullptr, kSlotParameters},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x04, BerDecodeRaw, BerEncodeRaw, kSlotDigest},
    {kBerTagEnd, nullptr, nullptr, 0},
};

const uint8_t kDerNull[] = {0x05, 0x00};

// The DigestInfo of a digest, written directly: every length is short.
int32_t EncodeDigestInfo(uint8_t *out, uint32_t *length, uint32_t room, const uint8_t *oid, uint32_t oidLength,
                         const uint8_t *digest, uint32_t digestLength) {
    // For a 5-byte identifier and a 20-byte digest, algorithm is 2 + 5 + 2 = 9 and total is 2 + 11
    // + 22 = 35, so the outer length byte is 33.
    uint32_t algorithm = 2 + oidLength + sizeof kDerNull; // contents of the AlgorithmIdentifier
    uint32_t total = 2 + (2 + algorithm) + (2 + digestLength);
    // One length byte in the short form holds at most 127; the identifier and digest lengths are
    // parts of these sums, so they fit as well.
    if (algorithm > 127 || total - 2 > 127) return kPkiBadEncodeValue;
    if (total > room) return kPkiOutputTooSmall;
    uint8_t *p = out;
    *p++ = 0x30;
    *p++ = static_cast<uint8_t>(total - 2);
    *p++ = 0x30;
    *p++ = static_cast<uint8_t>(algorithm);
    *p++ = 0x06;
    *p++ = static_cast<uint8_t>(oidLength);
    PkiMemCopy(p, oid, oidLength);
    p += oidLength;
    PkiMemCopy(p, kDerNull, sizeof kDerNull);
    p += sizeof kDerNull;
    *p++ = 0x04;
    *p++ = static_cast<uint8_t>(digestLength);
    PkiMemCopy(p, digest, digestLength);
    *length = total;
    return 0;
}

int32_t FinalSign(AlgorithmHandler *h, uint8_t *out, uint32_t *outLength, uint32_t room, AlgorithmObject *random,
                  const SurrenderContext *surrender) {
    DigestRsaHandler &s = Of(h);
    *outLength = 0;
    uint8_t digest[kMaxDigestInfo], info[kMaxDigestInfo];
    uint32_t digestLength = 0, infoLength = 0;
    int32_t status = DigestPartFinal(&s.digest, digest, &digestLength, sizeof digest);
    if (status == 0)
        status = EncodeDigestInfo(info, &infoLength, sizeof info, s.digestInfo->oid, s.digestInfo->oidLength, digest,
                                  digestLength);
    // The DigestInfo must fit in k - 11 bytes, so a 35-byte one needs a modulus of at least 46
    // bytes; a shorter key fails here.
    if (status == 0) status = PublicKeyPartUpdate(&s.rsa, info, infoLength);
    if (status == 0) status = PublicKeyPartFinal(&s.rsa, out, outLength, room, random, surrender);
    // Reached on failure as well, so neither buffer keeps the digest on the stack.
    PkiZero(digest, sizeof digest);
    PkiZero(info, sizeof info);
    return status;
}

int32_t FinalVerify(AlgorithmHandler *h, const uint8_t *signature, uint32_t length, AlgorithmObject *random,
                    const SurrenderContext *surrender) {
    DigestRsaHandler &s = Of(h);
    uint8_t digest[kMaxDigestInfo], info[kMaxDigestInfo];
    uint32_t digestLength = 0, infoLength = 0;
    int32_t status = DigestPartFinal(&s.digest, digest, &digestLength, sizeof digest);
    // The signature is the RSA part's one block of input, so one longer than the modulus fails
    // here.
    if (status == 0) status = PublicKeyPartUpdate(&s.rsa, signature, length);
    if (status == 0) {
        status = PublicKeyPartFinal(&s.rsa, info, &infoLength, sizeof info, random, surrender);
        // More than a DigestInfo can hold is simply a bad signature.
        if (status == kPkiOutputTooSmall) status = kPkiBadData;
    } else {
        // An oversized signature leaves the part's block as it was.
        s.rsa.buffered = 0;
    }
    if (status == 0)
        status = CheckDigestInfo(info, infoLength, s.digestInfo->oid, s.digestInfo->oidLength, digest, digestLength);
    PkiZero(digest, sizeof digest);
    PkiZero(info, sizeof info);
    return status;
}

const SignatureHandlerOps kDigestRsaOps = {
    {kHandlerSignature, Destroy}, InitSign, InitVerify, Update, Update, FinalSign, FinalVerify};

AlgorithmHandler *MakeDigestRsaHandler(const AlgorithmInfo *info, AlgorithmObject *) {
    const auto *record = reinterpret_cast<const SignatureInfoRecord *>(info);
    const AlgorithmInfo *digest = nullptr;
    if (record->digest(&digest) != 0 || digest == nullptr) return nullptr;
    AlgorithmHandler *h = NewAlgorithmHandler(sizeof(DigestRsaHandler), &kDigestRsaOps);
    if (h == nullptr) return nullptr;
    DigestRsaHandler &s = Of(h);
    s.info = record;
    s.digestInfo = reinterpret_cast<const DigestInfoRecord *>(digest);
    // The digest does not depend on the direction, so its type is set here, while the RSA type
    // waits for Init.
    s.digest.infoType = digest->type;
    return h;
}

} // namespace

// Shared by the MD2, MD5 and SHA-1 infos and by both directions, whatever its name suggests; the
// digest comes from the record.
const AlgorithmInfoType kAlgTypeSha1RsaVerify = {AlgorithmSetNoParameters, MakeDigestRsaHandler,
                                                 AlgorithmGetNoParameters, 0};

namespace {
const SignatureInfoRecord kInfoSha1Rsa = {
    {&kAlgTypeSha1RsaVerify}, AlgInfoSha1, &kAlgTypeRsaPublic, &kAlgTypeRsaPrivate};
const SignatureInfoRecord kInfoMd2Rsa = {{&kAlgTypeSha1RsaVerify}, AlgInfoMd2, &kAlgTypeRsaPublic, &kAlgTypeRsaPrivate};
const SignatureInfoRecord kInfoMd5Rsa = {{&kAlgTypeSha1RsaVerify}, AlgInfoMd5, &kAlgTypeRsaPublic, &kAlgTypeRsaPrivate};
} // namespace

int32_t AlgInfoMd2RsaVerify(const AlgorithmInfo **out) {
    *out = &kInfoMd2Rsa.base;
    return 0;
}

int32_t AlgInfoMd5RsaVerify(const AlgorithmInfo **out) {
    *out = &kInfoMd5Rsa.base;
    return 0;
}

int32_t AlgInfoSha1RsaVerify(const AlgorithmInfo **out) {
    *out = &kInfoSha1Rsa.base;
    return 0;
}

// kPkiMismatch means a DigestInfo that decodes but names another algorithm or holds another
// digest; kPkiBadData means one that cannot be read or whose parameters are not NULL.
int32_t CheckDigestInfo(const uint8_t *info, uint32_t length, const uint8_t *oid, uint32_t oidLength,
                        const uint8_t *digest, uint32_t digestLength) {
    BerItem algorithm{}, parameters{}, value{};
    void *slots[] = {nullptr, &algorithm, &parameters, &value};
    int32_t status = BerDecode(kDigestInfoTemplate, slots, info, length);
    if (status != 0) return status == kPkiNoMemory ? status : kPkiBadData;
    if (algorithm.length != oidLength || PkiMemCompare(algorithm.data, oid, oidLength) != 0) return kPkiMismatch;
    // Parameters must be present and exactly 05 00, the same bytes EncodeDigestInfo writes.
    if (parameters.data == nullptr || parameters.length != sizeof kDerNull ||
        PkiMemCompare(parameters.data, kDerNull, sizeof kDerNull) != 0)
        return kPkiBadData;
    if (value.length != digestLength || PkiMemCompare(value.data, digest, digestLength) != 0) return kPkiMismatch;
    return 0;
}
