/*
 * Turns certificate DER into an object that owns a canonical copy, and keeps extensions as a set
 * that can be read, changed and encoded again. CertObjectSetDer splits the outer SEQUENCE, has
 * DecodeTbs read the signed part and stores the result only when every check passes; until then
 * the getters answer kPkiErrNoCert. BuildFields expands the decoded values on the first
 * CertObjectGetFields, and the object keeps them until new DER arrives. An ExtensionSet owns its
 * records' bytes, and its derCurrent tells whether the stored encoding still matches them.
 */
#include "pki/certificate.h"

#include "pki/algorithm_ids.h"
#include "pki/glue.h"

namespace {

// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature BIT STRING }
enum { kSlotTbs = 1, kSlotOuterAlgorithm, kSlotSignature };
// kBerWhole hands back an element with its header still on, so that its own template can decode it
// later. The last column is an index into the caller's slots array; rows with 0 only describe
// structure.
const BerRow kCertificateTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotTbs},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotOuterAlgorithm},
    {0x03, BerDecodeBitString, BerEncodeBitString, kSlotSignature},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// These numbers index the slots array in DecodeTbs. A field added here without its pointer at the
// same place there would send values to the wrong members.
enum {
    kSlotVersion = 1,
    kSlotSerial,
    kSlotAlgorithm,
    kSlotIssuer,
    kSlotNotBefore,
    kSlotNotAfter,
    kSlotSubject,
    kSlotSpki,
    kSlotIssuerUid,
    kSlotSubjectUid,
    kSlotExtensions,
};
// Each opened SEQUENCE or context tag is closed by its own kBerTagEnd row. DecodeTbs starts from a
// zeroed record, so a missing version reads as 0, X.509 v1, and a missing optional item as a null
// pointer.
const BerRow kTbsTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0xA0 | kBerOptional, nullptr, nullptr, 0},
    {0x02, BerDecodeSmallInt, BerEncodeSmallInt, kSlotVersion},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x02, BerDecodeUnsigned, BerEncodeUnsigned, kSlotSerial},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotAlgorithm},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotIssuer},
    {0x30, nullptr, nullptr, 0}, // validity: UTCTime, or GeneralizedTime from 2050 on
    {kBerTagAny, BerDecodeCertificateTime, BerEncodeCertificateTime, kSlotNotBefore},
    {kBerTagAny, BerDecodeCertificateTime, BerEncodeCertificateTime, kSlotNotAfter},
    {kBerTagEnd, nullptr, nullptr, 0},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotSubject},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotSpki},
    {0x81 | kBerImplicit | kBerOptional, BerDecodeBitString, BerEncodeBitString, kSlotIssuerUid},
    {0x82 | kBerImplicit | kBerOptional, BerDecodeBitString, BerEncodeBitString, kSlotSubjectUid},
    {0xA3 | kBerOptional, nullptr, nullptr, 0},
    {0x30 | kBerWhole, nullptr, nullptr, kSlotExtensions},
    {kBerTagEnd, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY OPTIONAL }
const BerRow kAlgorithmSyntax[] = {
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, nullptr, 0},
    {kBerTagAny | kBerOptional, nullptr, nullptr, 0},
    {kBerTagEnd, nullptr, nullptr, 0},
};

CertData &Data(ListObject *cert) { return *static_cast<CertData *>(cert->data); }

// Nothing is left to free here: the DER copy, the decoded record and the field objects are handed
// to the list object. The function also serves as the mark ListObjectCheck is given to recognise a
// certificate.
void CertCleanUp(void *) {}

// Only the extension set needs freeing by hand; the copied byte items are blocks of the same list
// object. A null set, left when ExtensionSetNew failed, is accepted.
void FieldsCleanUp(void *data) {
    auto *f = static_cast<CertificateFields *>(data);
    ExtensionSetDestroy(&f->extensions);
}

int32_t ReadSignatureAlgorithm(BerItem *out, ListObject *cert) {
    const CertData &d = Data(cert);
    if (d.decoded == nullptr) return kPkiErrNoCert;
    *out = d.decoded->signatureAlgorithm;
    return 0;
}

int32_t EncodeTbs(BerItem *, ListObject *) { return kPkiErrNoAlgorithm; }

// Works on a local record, so out is written only on success. The items in the result are not
// copies, so the caller has to keep the tbs bytes for as long as it uses them.
int32_t DecodeTbs(DecodedCertificate *out, const uint8_t *tbs, size_t length) {
    DecodedCertificate c{};
    void *slots[] = {nullptr,
                     &c.version,
                     &c.serial,
                     &c.signatureAlgorithm,
                     &c.issuer,
                     &c.notBefore,
                     &c.notAfter,
                     &c.subject,
                     &c.subjectPublicKeyInfo,
                     &c.issuerUniqueId,
                     &c.subjectUniqueId,
                     &c.extensions};
    if (int32_t rc = BerDecode(kTbsTemplate, slots, tbs, length)) return rc;
    // The first pass took the algorithm as one whole element. This one checks its inner shape and
    // keeps nothing, hence the null slots.
    if (int32_t rc = BerDecode(kAlgorithmSyntax, nullptr, c.signatureAlgorithm.data, c.signatureAlgorithm.length))
        return rc;
    // What the versions allow, and a validity that can hold.
    bool uids = c.issuerUniqueId.data != nullptr || c.subjectUniqueId.data != nullptr;
    // The version field counts from 0, so 2 means v3. With a value of 1, unique identifiers are
    // accepted but extensions are refused; with 0, both are refused. Equal notBefore and notAfter
    // pass.
    if (c.version > 2 || (c.extensions.data != nullptr && c.version < 2) || (uids && c.version == 0) ||
        c.notAfter < c.notBefore)
        return kPkiErrCertEncoding;
    *out = c;
    return 0;
}

int32_t CopyInto(ListObject *owner, const uint8_t *data, size_t length, const uint8_t **out) {
    *out = nullptr;
    if (length == 0) return 0;
    void *block;
    if (int32_t rc = ListObjectAllocBlock(&block, owner, static_cast<uint32_t>(length))) return rc;
    PkiMemCopy(block, data, length);
    *out = static_cast<const uint8_t *>(block);
    return 0;
}

// Null data means the optional field was absent, and it stays null in the copy. CopyInto also
// gives null for zero bytes, so a present but empty field points at the static kNone, which must
// not be freed.
int32_t CopyBits(ListObject *owner, const BerBits &bits, BerBits *out) {
    *out = BerBits{nullptr, 0, 0};
    if (bits.data == nullptr) return 0;
    const uint8_t *copy = nullptr;
    if (int32_t rc = CopyInto(owner, bits.data, bits.length, &copy)) return rc;
    // An identifier of no bytes still shows that it was there.
    static const uint8_t kNone = 0;
    *out = BerBits{copy != nullptr ? copy : &kNone, bits.length, bits.unusedBits};
    return 0;
}

int32_t BuildFields(ListObject *cert, const ToolkitLog *log) {
    CertData &d = Data(cert);
    const DecodedCertificate &c = *d.decoded;
    uint32_t signature = 0;
    if (int32_t rc = SignatureIdFromDer(&signature, c.signatureAlgorithm.data, c.signatureAlgorithm.length, log))
        return rc;
    ListObject *fields = nullptr, *issuer = nullptr, *subject = nullptr;
    if (int32_t rc = ListObjectNew(&fields, FieldsCleanUp, sizeof(CertificateFields))) return rc;
    auto &f = *static_cast<CertificateFields *>(fields->data);
    // From here rc holds the first failure and later calls are skipped, while the plain
    // assignments still run. Half-filled values in f do no harm, because a failure destroys the
    // whole object below.
    int32_t rc = ExtensionSetNew(&f.extensions);
    if (rc == 0) rc = NameObjectNew(&issuer);
    if (rc == 0) rc = NameObjectNew(&subject);
    if (rc == 0) rc = NameObjectSetDer(issuer, c.issuer.data, c.issuer.length, log);
    if (rc == 0) rc = NameObjectSetDer(subject, c.subject.data, c.subject.length, log);
    const uint8_t *p = nullptr;
    if (rc == 0) rc = CopyInto(fields, c.serial.data, c.serial.length, &p);
    f.serial = BerItem{p, c.serial.length};
    if (rc == 0) rc = CopyInto(fields, c.subjectPublicKeyInfo.data, c.subjectPublicKeyInfo.length, &p);
    f.subjectPublicKeyInfo = BerItem{p, c.subjectPublicKeyInfo.length};
    if (rc == 0) rc = CopyBits(fields, c.issuerUniqueId, &f.issuerUniqueId);
    if (rc == 0) rc = CopyBits(fields, c.subjectUniqueId, &f.subjectUniqueId);
    if (rc == 0 && c.extensions.data != nullptr)
        rc = ExtensionSetFromDer(f.extensions, c.extensions.data, c.extensions.length);
    f.version = c.version;
    f.signatureAlgorithm = signature;
    f.notBefore = c.notBefore;
    f.notAfter = c.notAfter;
    // f only borrows the two names: they are attached to the certificate further down, which is
    // why FieldsCleanUp leaves them alone.
    f.issuer = issuer;
    f.subject = subject;
    if (rc == 0) rc = ListObjectAttach(cert, fields);
    if (rc != 0) {
        NameObjectDestroy(&issuer);
        NameObjectDestroy(&subject);
        ListObjectDestroy(&fields);
        return rc;
    }
    // Once the fields are the certificate's, the names follow them there.
    if (ListObjectAttach(cert, issuer) != 0 || ListObjectAttach(cert, subject) != 0) {
        NameObjectDestroy(&issuer);
        NameObjectDestroy(&subject);
        ListObjectClear(fields);
        return kPkiErrMemory;
    }
    // Set last, so after a failed build d.fields is still null and the next CertObjectGetFields
    // tries again.
    d.fields = fields;
    return 0;
}

} // namespace

const CertificateClass kCertificateClass = {CertCleanUp, ReadSignatureAlgorithm, EncodeTbs, DecodeTbs};

int32_t CertObjectNew(ListObject **out) { return ListObjectNew(out, kCertificateClass.cleanUp, sizeof(CertData)); }

// The old contents go before the new DER is parsed. A failure after that leaves the object empty,
// not with its former certificate, and der must not point into the object's own copy.
int32_t CertObjectSetDer(ListObject *cert, const uint8_t *der, size_t length, const ToolkitLog *log) {
    if (ListObjectCheck(cert, kCertificateClass.cleanUp) != 0) return kPkiErrNoCert;
    ListObjectClear(cert); // new DER drops everything made from the old
    CertData &d = Data(cert);
    BerItem tbs{}, outer{};
    BerBits signature{};
    void *slots[] = {nullptr, &tbs, &outer, &signature};
    BerItem copy{};
    int32_t rc = BerCanonicalCopy(&copy, kCertificateTemplate, slots, der, length);
    if (rc == kPkiNoMemory) return kPkiErrMemory;
    if (rc == kPkiTooLong) return kPkiErrTooLong;
    if (rc != 0) return LogToolkitError("", rc, kPkiErrCertEncoding, log);
    // Once the block is added, ListObjectClear frees the copy. If adding fails, the copy still
    // belongs to this function and has to be freed here.
    if (int32_t brc = ListObjectAddBlock(cert, const_cast<uint8_t *>(copy.data), static_cast<uint32_t>(copy.length))) {
        PkiFreeZeroed(const_cast<uint8_t *>(copy.data));
        return brc;
    }
    void *block;
    if (int32_t brc = ListObjectAllocBlock(&block, cert, sizeof(DecodedCertificate))) {
        ListObjectClear(cert);
        return brc;
    }
    auto *decoded = static_cast<DecodedCertificate *>(block);
    rc = kCertificateClass.decodeTbs(decoded, tbs.data, tbs.length);
    // The algorithm outside the signed part must equal the one inside, byte for byte with its
    // parameters. Comparing lengths first keeps the byte comparison within both items.
    if (rc == 0 && (outer.length != decoded->signatureAlgorithm.length ||
                    PkiMemCompare(outer.data, decoded->signatureAlgorithm.data, outer.length) != 0))
        rc = kPkiErrData;
    // Clearing drops the copy and the decoded record together. An algorithm mismatch keeps its own
    // code, kPkiErrData; other decoding failures become kPkiErrCertEncoding, with the original rc
    // passed to the log.
    if (rc != 0) {
        ListObjectClear(cert);
        if (rc == kPkiErrObject) return kPkiErrNoCert;
        return LogLowToolkitError("", rc, rc == kPkiErrData ? kPkiErrData : kPkiErrCertEncoding, log);
    }
    d.der = copy;
    d.tbs = tbs;
    d.decoded = decoded;
    d.signature = signature;
    return 0;
}

// The answer is a shallow copy: names, extension set and bytes still belong to the certificate and
// end with its next CertObjectSetDer or its destruction. Repeated calls share one ExtensionSet, so
// a change made through one answer shows in the others.
int32_t CertObjectGetFields(CertificateFields *out, ListObject *cert, const ToolkitLog *log) {
    if (ListObjectCheck(cert, kCertificateClass.cleanUp) != 0) return kPkiErrObject;
    CertData &d = Data(cert);
    if (d.decoded == nullptr) return kPkiErrNoCert;
    if (d.fields == nullptr)
        if (int32_t rc = BuildFields(cert, log)) return rc;
    *out = *static_cast<const CertificateFields *>(d.fields->data);
    return 0;
}

int32_t CertObjectGetDer(BerItem *der, const DecodedCertificate **decoded, BerBits *signature, ListObject *cert) {
    if (ListObjectCheck(cert, kCertificateClass.cleanUp) != 0) return kPkiErrObject;
    const CertData &d = Data(cert);
    if (d.decoded == nullptr) return kPkiErrNoCert;
    if (der != nullptr) *der = d.der;
    if (decoded != nullptr) *decoded = d.decoded;
    if (signature != nullptr) *signature = d.signature;
    return 0;
}

void CertObjectDestroy(ListObject **cert) { ListObjectDestroy(cert); }

// ---- extension sets ----------------------------------------------------------------

namespace {

// Extensions ::= SEQUENCE OF Extension
// Extension ::= SEQUENCE { extnID OBJECT IDENTIFIER, critical BOOLEAN DEFAULT FALSE, extnValue OCTET STRING }
const BerRow kExtensionsTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x30 | kBerRepeated | kBerWhole, nullptr, nullptr, 1},
    {kBerTagEnd, nullptr, nullptr, 0},
};
enum { kSlotExtnId = 1, kSlotCritical, kSlotExtnValue };
const BerRow kExtensionTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, BerEncodeOid, kSlotExtnId},
    {0x01 | kBerOptional, BerDecodeBoolean, BerEncodeBoolean, kSlotCritical},
    {0x04, BerDecodeRaw, BerEncodeRaw, kSlotExtnValue},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// Tells a set made by ExtensionSetNew by its marker. Without it the other set functions answer
// kPkiErrAttributeSet, while ExtensionSetDestroy frees nothing and just clears the caller's
// pointer.
bool LiveSet(const ExtensionSet *set) { return set != nullptr && set->marker == kExtensionSetMarker; }

// Empty data still gets a one-byte block, so a null answer means only that memory ran out, never
// that an extension's value was empty.
uint8_t *OwnedCopy(const uint8_t *data, size_t length) {
    auto *p = static_cast<uint8_t *>(PkiAlloc(length != 0 ? length : 1));
    if (p != nullptr) PkiMemCopy(p, data, length);
    return p;
}

void FreeItem(BerItem *item) {
    PkiFreeZeroed(const_cast<uint8_t *>(item->data));
    *item = BerItem{nullptr, 0};
}

void DestroyRecord(ExtensionRecord *r) {
    FreeItem(&r->der);
    FreeItem(&r->id);
    FreeItem(&r->value);
    r->derCurrent = 0;
}

void EmptySet(ExtensionSet *set) {
    for (uint32_t i = 0; i < set->count; ++i) set->records[i].destroy(&set->records[i]);
    set->count = 0;
    FreeItem(&set->der);
    set->derCurrent = 0;
}

int32_t Grow(ExtensionSet *set) {
    if (set->count < set->capacity) return 0;
    // Rounds count + 1 up to a multiple of eight: 0 records give room for 8, and 8 give 16.
    uint32_t capacity = (set->count + 1 + 7) / 8 * 8;
    auto *grown = static_cast<ExtensionRecord *>(PkiAlloc(capacity * sizeof(ExtensionRecord)));
    if (grown == nullptr) return kPkiErrMemory;
    // Records move as plain bytes and the new array takes over what they own, so the old one is
    // freed without calling destroy. Pointers handed out earlier by ExtensionAt or ExtensionFind
    // end here.
    PkiMemCopy(grown, set->records, set->count * sizeof(ExtensionRecord));
    PkiFreeZeroed(set->records);
    set->records = grown;
    set->capacity = capacity;
    return 0;
}

// Does not look for an equal identifier; ExtensionSetAdd does that before calling it. count rises
// only once both copies exist, so a failure leaves the records as they were.
int32_t AppendRecord(ExtensionSet *set, const uint8_t *id, size_t idLength, uint32_t critical, const uint8_t *value,
                     size_t valueLength) {
    if (int32_t rc = Grow(set)) return rc;
    ExtensionRecord r{DestroyRecord, {}, 0, {}, critical != 0 ? 1u : 0u, {}, 1};
    r.id = BerItem{OwnedCopy(id, idLength), idLength};
    r.value = BerItem{OwnedCopy(value, valueLength), valueLength};
    if (r.id.data == nullptr || r.value.data == nullptr) {
        DestroyRecord(&r);
        return kPkiErrMemory;
    }
    set->records[set->count++] = r;
    return 0;
}

void DestroySet(ExtensionSet **set) { ExtensionSetDestroy(set); }

} // namespace

int32_t ExtensionSetNew(ExtensionSet **out) {
    *out = static_cast<ExtensionSet *>(PkiAlloc(sizeof(ExtensionSet)));
    if (*out == nullptr) return kPkiErrMemory;
    **out = ExtensionSet{DestroySet, kExtensionSetMarker, {}, nullptr, 0, 0, 0};
    return 0;
}

void ExtensionSetDestroy(ExtensionSet **set) {
    if (set == nullptr || *set == nullptr) return;
    if (LiveSet(*set)) {
        EmptySet(*set);
        PkiFreeZeroed((*set)->records);
        (*set)->marker = 0;
        PkiFreeZeroed(*set);
    }
    *set = nullptr;
}

// The old records go first, so a decoding or memory failure leaves the set empty. For the same
// reason der must not lie in the set's own stored encoding.
int32_t ExtensionSetFromDer(ExtensionSet *set, const uint8_t *der, size_t length) {
    if (!LiveSet(set)) return kPkiErrAttributeSet;
    EmptySet(set);
    BerItem all{};
    void *slots[] = {nullptr, &all};
    if (int32_t rc = BerDecode(kExtensionsTemplate, slots, der, length)) return MapToolkitError(rc);
    // all holds the members back to back with their headers, and totalLength leads from one to the
    // next: members of 20 and 15 bytes are read at 0 and 20, and pos ends at 35.
    for (size_t pos = 0; pos < all.length;) {
        BerHeader h;
        if (BerReadHeader(all.data + pos, all.length - pos, &h) != 0) break; // the template saw to this
        BerItem id{}, value{};
        // Starting at 0 gives an extension without the critical element its default, FALSE.
        int32_t critical = 0;
        void *fields[] = {nullptr, &id, &critical, &value};
        int32_t rc = BerDecode(kExtensionTemplate, fields, all.data + pos, h.totalLength);
        if (rc == 0)
            rc = AppendRecord(set, id.data, id.length, static_cast<uint32_t>(critical), value.data, value.length);
        if (rc != 0) {
            EmptySet(set);
            return MapToolkitError(rc);
        }
        pos += h.totalLength;
    }
    // Keeps the input bytes as they came, so until the set changes ExtensionSetGetDer answers
    // exactly what was read.
    set->der = BerItem{OwnedCopy(der, length), length};
    if (set->der.data == nullptr) {
        EmptySet(set);
        return kPkiErrMemory;
    }
    set->derCurrent = 1;
    return 0;
}

int32_t ExtensionCount(uint32_t *count, const ExtensionSet *set) {
    if (!LiveSet(set)) return kPkiErrAttributeSet;
    *count = set->count;
    return 0;
}

int32_t ExtensionAt(const ExtensionRecord **out, const ExtensionSet *set, uint32_t index) {
    if (!LiveSet(set)) return kPkiErrAttributeSet;
    if (index >= set->count) return kPkiErrIndex;
    *out = &set->records[index];
    return 0;
}

// Searches from the front, so among records with equal identifiers the earliest is found.
int32_t ExtensionFind(const ExtensionRecord **out, const ExtensionSet *set, const uint8_t *id, size_t idLength) {
    if (!LiveSet(set)) return kPkiErrAttributeSet;
    for (uint32_t i = 0; i < set->count; ++i) {
        const ExtensionRecord &r = set->records[i];
        if (r.id.length == idLength && PkiMemCompare(r.id.data, id, idLength) == 0) {
            *out = &r;
            return 0;
        }
    }
    return kPkiErrNotFound;
}

int32_t ExtensionSetAdd(ExtensionSet *set, const uint8_t *id, size_t idLength, uint32_t critical, const uint8_t *value,
                        size_t valueLength) {
    if (!LiveSet(set)) return kPkiErrAttributeSet;
    const ExtensionRecord *found = nullptr;
    if (ExtensionFind(&found, set, id, idLength) == 0) {
        auto *r = const_cast<ExtensionRecord *>(found);
        // Copying before freeing keeps the old value when memory runs out, and lets value point
        // into the very record being changed.
        uint8_t *copy = OwnedCopy(value, valueLength);
        if (copy == nullptr) return kPkiErrMemory;
        FreeItem(&r->value);
        FreeItem(&r->der);
        r->value = BerItem{copy, valueLength};
        r->critical = critical != 0 ? 1 : 0;
        r->derCurrent = 0;
    } else if (int32_t rc = AppendRecord(set, id, idLength, critical, value, valueLength)) {
        return rc;
    }
    set->derCurrent = 0;
    return 0;
}

namespace {
// Member numbers count from 0, so a set of two records answers kBerNoMember at 2, and an empty set
// does so at once.
int32_t WriteExtension(BerSink *out, const void *slot, uint32_t member) {
    auto *set = static_cast<const ExtensionSet *>(slot);
    if (member >= set->count) return kBerNoMember;
    const ExtensionRecord &r = set->records[member];
    int32_t critical = static_cast<int32_t>(r.critical);
    void *fields[] = {nullptr, const_cast<BerItem *>(&r.id), &critical, const_cast<BerItem *>(&r.value)};
    // The member's contents: the Extension's own rows, without its header.
    return BerEncodeContents(kExtensionTemplate, fields, out);
}
} // namespace

// Encodes only when the records have changed since the last encoding. The answer points at the
// set's own bytes, so after a change to the set the caller must ask again.
int32_t ExtensionSetGetDer(BerItem *out, ExtensionSet *set) {
    if (!LiveSet(set)) return kPkiErrAttributeSet;
    if (!set->derCurrent) {
        const BerRow rows[] = {
            {0x30, nullptr, nullptr, 0},
            {0x30 | kBerRepeated, nullptr, WriteExtension, 1},
            {kBerTagEnd, nullptr, nullptr, 0},
        };
        void *slots[] = {nullptr, set};
        if (int32_t rc = BerEncodeReplacing(&set->der, rows, slots)) return MapToolkitError(rc);
        set->derCurrent = 1;
    }
    *out = set->der;
    return 0;
}
