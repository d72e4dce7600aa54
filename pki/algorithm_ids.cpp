/*
 * Translates between DER algorithm identifiers, numeric ids and algorithm objects, and builds RSA
 * key checks and content-key setup on top of that. A record joins an object identifier to its kind
 * of parameters and to the info that an object is really set with; rows add the numeric id, and
 * their tables end with a null record. Setting an object through a record decodes the DER,
 * compares the identifier, reads the parameters and then sets the internal info. kPkiNotAvailable
 * means that a record does not apply, so searches go on to the next one, while other errors end
 * them. Going back, an object is recognised by comparing its current info with the internal info
 * of each record.
 */
#include "pki/algorithm_ids.h"

#include "pki/cipher.h"
#include "pki/digest_handler.h"
#include "pki/glue.h"
#include "pki/rc2.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

namespace {

// ---- object identifiers (contents octets) -------------------------------------

#define RSADSI 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D // 1.2.840.113549
// Tag and length are not part of these arrays. ID_RECORD takes each length with sizeof, so they
// have to stay arrays and not become pointers.
const uint8_t kOidMd2[] = {RSADSI, 0x02, 0x02};
const uint8_t kOidMd5[] = {RSADSI, 0x02, 0x05};
const uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};
const uint8_t kOidMd2Rsa[] = {RSADSI, 0x01, 0x01, 0x02};
const uint8_t kOidMd5Rsa[] = {RSADSI, 0x01, 0x01, 0x04};
const uint8_t kOidSha1Rsa[] = {RSADSI, 0x01, 0x01, 0x05};
const uint8_t kOidRsa[] = {RSADSI, 0x01, 0x01, 0x01};
const uint8_t kOidDesCbc[] = {0x2B, 0x0E, 0x03, 0x02, 0x07};
const uint8_t kOidRc2Cbc[] = {RSADSI, 0x03, 0x02};
const uint8_t kOidDesEde3Cbc[] = {RSADSI, 0x03, 0x07};
const uint8_t kOidRc5Cbc[] = {RSADSI, 0x03, 0x09};
const uint8_t kOidPbeMd2Des[] = {RSADSI, 0x01, 0x05, 0x01};
const uint8_t kOidPbeMd5Des[] = {RSADSI, 0x01, 0x05, 0x03};
const uint8_t kOidPbeSha1Des[] = {RSADSI, 0x01, 0x05, 0x0A};
const uint8_t kOidPbeMd2Rc2[] = {RSADSI, 0x01, 0x05, 0x04};
const uint8_t kOidPbeMd5Rc2[] = {RSADSI, 0x01, 0x05, 0x06};
#undef RSADSI

// A complete element with tag and length, because the parameters slot holds a whole element. The
// same two bytes are compared on reading and written on encoding.
const uint8_t kDerNull[] = {0x05, 0x00};

// AlgorithmIdentifier ::= SEQUENCE { algorithm OBJECT IDENTIFIER, parameters ANY }.
// Every record expects parameters, so they are not optional here.
enum { kSlotOid = 1, kSlotParameters };
// The last column is an index into the caller's slots array. Entry 0 belongs to the rows without a
// value of their own, which is why those arrays start with a null pointer.
const BerRow kAlgorithmIdTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x06, BerDecodeOid, BerEncodeOid, kSlotOid},
    {kBerTagAny, nullptr, nullptr, kSlotParameters},
    {kBerTagEnd, nullptr, nullptr, 0},
};

// The parameters are one bare octet string here, so there is no sequence row and no end row.
const BerRow kIvTemplate[] = {{0x04, BerDecodeRaw, BerEncodeRaw, 1}};
const BerRow kRc2Template[] = {
    {0x30, nullptr, nullptr, 0},
    {0x02, BerDecodeSmallInt, BerEncodeSmallInt, 1},
    {0x04, BerDecodeRaw, BerEncodeRaw, 2},
    {kBerTagEnd, nullptr, nullptr, 0},
};
// The slots for the version and the block size must already hold 16 and 64 when decoding starts,
// as their rows use BerDecodeExpectedInt; only the rounds and the IV are free values.
const BerRow kRc5Template[] = {
    {0x30, nullptr, nullptr, 0},
    {0x02, BerDecodeExpectedInt, BerEncodeSmallInt, 1}, // version 16
    {0x02, BerDecodeSmallInt, BerEncodeSmallInt, 2},
    {0x02, BerDecodeExpectedInt, BerEncodeSmallInt, 3}, // a block of 64 bits
    {0x04, BerDecodeRaw, BerEncodeRaw, 4},
    {kBerTagEnd, nullptr, nullptr, 0},
};
// Slot 2 has a different type in each direction: a BerIntBuffer to fill when decoding and a
// BerItem to read when encoding.
const BerRow kPbeTemplate[] = {
    {0x30, nullptr, nullptr, 0},
    {0x04, BerDecodeRaw, BerEncodeRaw, 1},
    {0x02, BerDecodeIntBuffer, BerEncodeUnsigned, 2},
    {kBerTagEnd, nullptr, nullptr, 0},
};
constexpr uint16_t kRc5Version = 16, kRc5BlockBits = 64;

// The IV and salt fields are exactly eight bytes, so any other length is refused before the copy.
int32_t CopyEight(uint8_t out[8], const BerItem &item) {
    if (item.length != 8) return kPkiBadData;
    PkiMemCopy(out, item.data, 8);
    return 0;
}

// Fills only the fields that belong to the kind; AlgorithmIdDecode passes a zeroed structure, so
// the others stay 0.
int32_t ReadParameters(AlgorithmParameterKind kind, const BerItem &der, AlgorithmIdParameters *p) {
    switch (kind) {
    case kParamNull:
        // The length is tested first, so the compare reads only bytes that are there. Absent or
        // different parameters are bad data.
        return der.length == sizeof kDerNull && PkiMemCompare(der.data, kDerNull, sizeof kDerNull) == 0 ? 0
                                                                                                        : kPkiBadData;
    case kParamIv: {
        BerItem iv{};
        void *slots[] = {nullptr, &iv};
        if (int32_t rc = BerDecode(kIvTemplate, slots, der.data, der.length)) return rc;
        return CopyEight(p->iv, iv);
    }
    case kParamRc2: {
        uint16_t version = 0;
        BerItem iv{};
        void *slots[] = {nullptr, &version, &iv};
        if (int32_t rc = BerDecode(kRc2Template, slots, der.data, der.length)) return rc;
        // The stored number is a version code and not a bit count: 58 becomes 128 effective bits.
        // A code without a known meaning ends the read.
        if (int32_t rc = Rc2BitsFromVersion(version, &p->effectiveBits)) return rc;
        return CopyEight(p->iv, iv);
    }
    case kParamRc5: {
        uint16_t version = kRc5Version, rounds = 0, block = kRc5BlockBits;
        BerItem iv{};
        void *slots[] = {nullptr, &version, &rounds, &block, &iv};
        if (int32_t rc = BerDecode(kRc5Template, slots, der.data, der.length)) return rc;
        p->rounds = rounds;
        return CopyEight(p->iv, iv);
    }
    case kParamPbe: {
        BerItem salt{};
        uint8_t count[4];
        BerIntBuffer into{count, sizeof count};
        void *slots[] = {nullptr, &salt, &into};
        if (int32_t rc = BerDecode(kPbeTemplate, slots, der.data, der.length)) return rc;
        // Big-endian: 00 00 04 00 gives 1024. The first byte is widened to unsigned before its
        // shift, since a value of 128 or more would otherwise run into the sign bit of an int.
        p->iterations = static_cast<uint32_t>(count[0]) << 24 | count[1] << 16 | count[2] << 8 | count[3];
        return CopyEight(p->salt, salt);
    }
    }
    return kPkiBadData;
}

int32_t WriteParameters(AlgorithmParameterKind kind, const AlgorithmIdParameters *p, BerSink *sink) {
    // This kind needs no values, so p may be null for it; each of the others requires p.
    if (kind == kParamNull) return sink->append(sink, kDerNull, sizeof kDerNull);
    if (p == nullptr) return kPkiBadEncodeValue;
    BerItem iv{p->iv, 8}, salt{p->salt, 8};
    switch (kind) {
    case kParamIv: {
        void *slots[] = {nullptr, &iv};
        return BerEncode(kIvTemplate, slots, sink);
    }
    case kParamRc2: {
        uint32_t version;
        if (Rc2VersionFromBits(p->effectiveBits, &version) != 0) return kPkiBadEncodeValue;
        // The version goes through a 16-bit slot, so a larger one is refused and not cut off; the
        // rounds below get the same test.
        if (version > 0xFFFF) return kPkiBadEncodeValue;
        uint16_t v = static_cast<uint16_t>(version);
        void *slots[] = {nullptr, &v, &iv};
        return BerEncode(kRc2Template, slots, sink);
    }
    case kParamRc5: {
        if (p->rounds > 0xFFFF) return kPkiBadEncodeValue;
        uint16_t version = kRc5Version, rounds = static_cast<uint16_t>(p->rounds), block = kRc5BlockBits;
        void *slots[] = {nullptr, &version, &rounds, &block, &iv};
        return BerEncode(kRc5Template, slots, sink);
    }
    case kParamPbe: {
        // Four bytes, most significant first, to match how the count is read: 1000 becomes 00 00
        // 03 E8.
        const uint8_t count[4] = {static_cast<uint8_t>(p->iterations >> 24), static_cast<uint8_t>(p->iterations >> 16),
                                  static_cast<uint8_t>(p->iterations >> 8), static_cast<uint8_t>(p->iterations)};
        BerItem iterations{count, 4};
        void *slots[] = {nullptr, &salt, &iterations};
        return BerEncode(kPbeTemplate, slots, sink);
    }
    default: return kPkiBadEncodeValue;
    }
}

// ---- the identifier type -------------------------------------------------------

const AlgorithmIdRecord &Record(const AlgorithmInfo *info) {
    // The cast works because the base info is the record's first member, and it is valid only for
    // an info that lies inside such a record.
    return *reinterpret_cast<const AlgorithmIdRecord *>(info);
}

// Setting: `data` is a BerItem holding the AlgorithmIdentifier DER; the
// object keeps a copy of it under the record.
int32_t SetIdentifier(const AlgorithmInfo *info, AlgorithmObject *object, const void *data, void **stored) {
    const AlgorithmIdRecord &r = Record(info);
    auto *der = static_cast<const BerItem *>(data);
    if (der == nullptr) return kPkiBadData;
    AlgorithmIdParameters p{};
    // Decoding comes first, so a foreign identifier answers kPkiNotAvailable before the object is
    // touched and a list walk can try the next record.
    if (int32_t rc = AlgorithmIdDecode(&r, der->data, der->length, &p)) return rc;
    // Tested after the decode, so that an RC5 identifier answers that it is not supported, which
    // ends a list walk, and not that it is unknown.
    if (r.internal == nullptr) return kPkiNotSupported;
    if (int32_t rc = AlgorithmObjectSetInfo(object, r.internal, &p)) return rc;
    void *block;
    // One block, owned by the object's item list, holds the BerItem and the bytes right behind it,
    // so both have the same lifetime and the caller's DER need not outlive the call.
    if (int32_t rc = AllocOwnedItem(&block, &object->items, static_cast<uint32_t>(sizeof(BerItem) + der->length)))
        return rc;
    auto *item = static_cast<BerItem *>(block);
    PkiMemCopy(item + 1, der->data, der->length);
    *item = BerItem{reinterpret_cast<const uint8_t *>(item + 1), der->length};
    *stored = item;
    return 0;
}

// Giving: the AlgorithmIdentifier of the info the object was set with, when
// this record stands for it. Only records with NULL parameters can be made
// from the info alone.
int32_t GetIdentifier(const AlgorithmInfo *info, void **out, AlgorithmObject *object) {
    const AlgorithmIdRecord &r = Record(info);
    const AlgorithmInfo *internal = nullptr;
    // The info pointers must be identical; otherwise, or when the record has no internal info, the
    // answer lets AlgorithmGiveByList go on to its next record.
    if (r.internal == nullptr || r.internal(&internal) != 0 || internal != AlgorithmObjectInfo(object))
        return kPkiNotAvailable;
    // A cipher gives the parameters it holds now.
    AlgorithmIdParameters p{};
    if (r.kind != kParamNull)
        if (int32_t rc = CipherParametersOf(object, &p)) return rc;
    BerBlockSink sink;
    BerBlockSinkInit(&sink);
    int32_t rc = AlgorithmIdEncode(&r, r.kind != kParamNull ? &p : nullptr, &sink.sink);
    void *block = nullptr;
    // The encoded length is known only now, so the result is built in the sink's block first and
    // then copied into an item that the object owns.
    if (rc == 0) rc = AllocOwnedItem(&block, &object->items, static_cast<uint32_t>(sizeof(BerItem) + sink.length));
    if (rc == 0) {
        auto *item = static_cast<BerItem *>(block);
        PkiMemCopy(item + 1, sink.block, sink.length);
        *item = BerItem{reinterpret_cast<const uint8_t *>(item + 1), sink.length};
        *out = item;
    }
    // Runs on failure as well, so the sink's block is given back on each path once encoding has
    // started.
    PkiFreeZeroed(sink.block);
    return rc;
}

} // namespace

// Each record's base points to this table, which is how setting or reading an object's info
// through a record arrives at SetIdentifier and GetIdentifier.
const AlgorithmInfoType kAlgTypeIdentifier = {SetIdentifier, nullptr, GetIdentifier, 0};

namespace {

// ---- records and rows -------------------------------------------------------------

#define ID_RECORD(name, oid, kind, internal)                                                                           \
    const AlgorithmIdRecord name = {{&kAlgTypeIdentifier}, oid, sizeof oid, kind, internal}

// The last argument is the info that an object really gets. RowOfObject compares against the same
// info, so a change here alters both how objects are set and how they are recognised.
ID_RECORD(kIdMd2, kOidMd2, kParamNull, AlgInfoMd2);
ID_RECORD(kIdMd5, kOidMd5, kParamNull, AlgInfoMd5);
ID_RECORD(kIdSha1, kOidSha1, kParamNull, AlgInfoSha1);
// The signature records lead to the verifying infos. The matching digest is not in the record but
// in the third column of kSignatureRows.
ID_RECORD(kIdMd2Rsa, kOidMd2Rsa, kParamNull, AlgInfoMd2RsaVerify);
ID_RECORD(kIdMd5Rsa, kOidMd5Rsa, kParamNull, AlgInfoMd5RsaVerify);
ID_RECORD(kIdSha1Rsa, kOidSha1Rsa, kParamNull, AlgInfoSha1RsaVerify);
ID_RECORD(kIdDesCbc, kOidDesCbc, kParamIv, AlgInfoDesCbc);
ID_RECORD(kIdRc2Cbc, kOidRc2Cbc, kParamRc2, AlgInfoRc2Cbc);
ID_RECORD(kIdDesEde3Cbc, kOidDesEde3Cbc, kParamIv, AlgInfoDesEde3Cbc);
// RC5 is an identifier only: setting an object with it answers 535.
ID_RECORD(kIdRc5Cbc, kOidRc5Cbc, kParamRc5, nullptr);
ID_RECORD(kIdPbeMd2Des, kOidPbeMd2Des, kParamPbe, AlgInfoPbeMd2DesCbc);
ID_RECORD(kIdPbeMd5Des, kOidPbeMd5Des, kParamPbe, AlgInfoPbeMd5DesCbc);
ID_RECORD(kIdPbeSha1Des, kOidPbeSha1Des, kParamPbe, AlgInfoPbeSha1DesCbc);
ID_RECORD(kIdPbeMd2Rc2, kOidPbeMd2Rc2, kParamPbe, AlgInfoPbeMd2Rc2Cbc);
ID_RECORD(kIdPbeMd5Rc2, kOidPbeMd5Rc2, kParamPbe, AlgInfoPbeMd5Rc2Cbc);
#undef ID_RECORD

// An accessor per record, as the algorithm-object interface expects.
template <const AlgorithmIdRecord *R> int32_t RecordAccessor(const AlgorithmInfo **out) {
    *out = &R->base;
    return 0;
}

} // namespace

// Both RSA records carry the same identifier and differ only in the info they set, so the DER
// cannot tell them apart. The accept list in use decides between public and private.
const AlgorithmIdRecord kIdRsaPublic = {{&kAlgTypeIdentifier}, kOidRsa, sizeof kOidRsa, kParamNull, AlgInfoRsaPublic};
const AlgorithmIdRecord kIdRsaPrivate = {{&kAlgTypeIdentifier}, kOidRsa, sizeof kOidRsa, kParamNull, AlgInfoRsaPrivate};

// The columns are the numeric id, the record, the digest info that belongs to the algorithm, and a
// label for the log. Searches stop at the null record, so the closing row must stay.
const AlgorithmRow kDigestRows[] = {
    {kAlgIdMd2, &kIdMd2, AlgInfoMd2, nullptr},
    {kAlgIdMd5, &kIdMd5, AlgInfoMd5, nullptr},
    {kAlgIdSha1, &kIdSha1, AlgInfoSha1, nullptr},
    {0, nullptr, nullptr, nullptr},
};
const AlgorithmRow kSignatureRows[] = {
    {kAlgIdMd2WithRsa, &kIdMd2Rsa, AlgInfoMd2, nullptr},
    {kAlgIdMd5WithRsa, &kIdMd5Rsa, AlgInfoMd5, nullptr},
    {kAlgIdSha1WithRsa, &kIdSha1Rsa, AlgInfoSha1, nullptr},
    {0, nullptr, nullptr, nullptr},
};
// These ciphers have no digest, so that column is null. The label is what DekSetFromId logs when
// setting up a key fails.
const AlgorithmRow kDekRows[] = {
    {kAlgIdDesCbc, &kIdDesCbc, nullptr, "setting DES-CBC algorithm"},
    {kAlgIdRc2Cbc, &kIdRc2Cbc, nullptr, "setting RC2-CBC algorithm"},
    {kAlgIdDesEde3Cbc, &kIdDesEde3Cbc, nullptr, "setting DES-EDE3-CBC algorithm"},
    {kAlgIdRc5Cbc, &kIdRc5Cbc, nullptr, "setting RC5-CBC algorithm"},
    {0, nullptr, nullptr, nullptr},
};
const AlgorithmRow kPbeRows[] = {
    {kAlgIdPbeMd2Des, &kIdPbeMd2Des, AlgInfoMd2, nullptr},    {kAlgIdPbeMd5Des, &kIdPbeMd5Des, AlgInfoMd5, nullptr},
    {kAlgIdPbeSha1Des, &kIdPbeSha1Des, AlgInfoSha1, nullptr}, {kAlgIdPbeMd2Rc2, &kIdPbeMd2Rc2, AlgInfoMd2, nullptr},
    {kAlgIdPbeMd5Rc2, &kIdPbeMd5Rc2, AlgInfoMd5, nullptr},    {0, nullptr, nullptr, nullptr},
};

// These lists are tried in order and end with a null pointer. A record placed in one must also
// have an entry in AccessorOf.
const AlgorithmIdRecord *const kAcceptedDigests[] = {&kIdMd5, &kIdMd2, &kIdSha1, nullptr};
const AlgorithmIdRecord *const kAcceptedDigestEncryption[] = {&kIdRsaPublic, nullptr};
const AlgorithmIdRecord *const kAcceptedKeyEncryption[] = {&kIdRsaPrivate, nullptr};
const AlgorithmIdRecord *const kAcceptedContentEncryption[] = {&kIdDesCbc, &kIdRc2Cbc, &kIdDesEde3Cbc, &kIdRc5Cbc,
                                                               nullptr};

namespace {

// The object interface takes a function and not a record, so every record needs an accessor
// instance of its own. The match is by address; a record without an entry gives null.
AlgorithmInfoAccessor AccessorOf(const AlgorithmIdRecord *r) {
    // Each record the registry holds, by address.
    static const struct {
        const AlgorithmIdRecord *record;
        AlgorithmInfoAccessor accessor;
    } kAccessors[] = {
        {&kIdMd2, RecordAccessor<&kIdMd2>},
        {&kIdMd5, RecordAccessor<&kIdMd5>},
        {&kIdSha1, RecordAccessor<&kIdSha1>},
        {&kIdMd2Rsa, RecordAccessor<&kIdMd2Rsa>},
        {&kIdMd5Rsa, RecordAccessor<&kIdMd5Rsa>},
        {&kIdSha1Rsa, RecordAccessor<&kIdSha1Rsa>},
        {&kIdRsaPublic, RecordAccessor<&kIdRsaPublic>},
        {&kIdRsaPrivate, RecordAccessor<&kIdRsaPrivate>},
        {&kIdDesCbc, RecordAccessor<&kIdDesCbc>},
        {&kIdRc2Cbc, RecordAccessor<&kIdRc2Cbc>},
        {&kIdDesEde3Cbc, RecordAccessor<&kIdDesEde3Cbc>},
        {&kIdRc5Cbc, RecordAccessor<&kIdRc5Cbc>},
        {&kIdPbeMd2Des, RecordAccessor<&kIdPbeMd2Des>},
        {&kIdPbeMd5Des, RecordAccessor<&kIdPbeMd5Des>},
        {&kIdPbeSha1Des, RecordAccessor<&kIdPbeSha1Des>},
        {&kIdPbeMd2Rc2, RecordAccessor<&kIdPbeMd2Rc2>},
        {&kIdPbeMd5Rc2, RecordAccessor<&kIdPbeMd5Rc2>},
    };
    for (const auto &a : kAccessors)
        if (a.record == r) return a.accessor;
    return nullptr;
}

// The rows' records as a zero-terminated list.
struct RowList {
    // Room for seven records and the closing null. Rows beyond the seventh would be left out.
    const AlgorithmIdRecord *records[8];
    explicit RowList(const AlgorithmRow *rows) {
        int n = 0;
        for (; rows[n].record != nullptr && n < 7; ++n) records[n] = rows[n].record;
        records[n] = nullptr;
    }
};

// Recognises an object by the info it holds now, compared by address with each record's internal
// info. Rows without an internal info are passed over, so RC5 is never found this way.
const AlgorithmRow *RowOfObject(const AlgorithmRow *rows, AlgorithmObject *object) {
    const AlgorithmInfo *set = AlgorithmObjectInfo(object);
    for (; rows->record != nullptr; ++rows) {
        const AlgorithmInfo *internal = nullptr;
        if (rows->record->internal != nullptr && rows->record->internal(&internal) == 0 && internal == set) return rows;
    }
    return nullptr;
}

// The row whose record reads the DER: 541 when none does.
int32_t RowOfDer(const AlgorithmRow **row, const AlgorithmRow *rows, const uint8_t *der, size_t length,
                 AlgorithmIdParameters *p) {
    for (; rows->record != nullptr; ++rows) {
        int32_t rc = AlgorithmIdDecode(rows->record, der, length, p);
        // Only a different identifier moves on to the next row. Malformed DER or bad parameters
        // end the search with their own error, and row is then set too.
        if (rc == kPkiNotAvailable) continue;
        *row = rows;
        return rc;
    }
    return kPkiNotAvailable;
}

} // namespace

int32_t AlgorithmIdDecode(const AlgorithmIdRecord *record, const uint8_t *der, size_t length,
                          AlgorithmIdParameters *out) {
    BerItem oid{}, parameters{};
    void *slots[] = {nullptr, &oid, &parameters};
    if (int32_t rc = BerDecode(kAlgorithmIdTemplate, slots, der, length)) return rc;
    // Comparing the lengths first keeps the byte compare within both identifiers. The answer here
    // is the one that callers take as a sign to try another record.
    if (oid.length != record->oidLength || PkiMemCompare(oid.data, record->oid, oid.length) != 0)
        return kPkiNotAvailable;
    // Parameters are read into a local structure, so out is written only when everything was
    // accepted; it may be null when just the match matters.
    AlgorithmIdParameters p{};
    if (int32_t rc = ReadParameters(record->kind, parameters, &p)) return rc;
    if (out != nullptr) *out = p;
    return 0;
}

namespace {
// A sink that gathers what it is given into one growing block.
struct GatherSink {
    // The sink must stay the first member, because Gather casts the BerSink pointer back to the
    // whole structure. The block has a fixed 64 bytes; the longest parameters written here, those
    // of RC5 with a three-byte rounds value, take 23 bytes in DER.
    BerSink sink;
    uint8_t bytes[64];
    size_t length;
    bool overflow;
};
int32_t Gather(BerSink *s, const uint8_t *data, size_t length) {
    auto *g = reinterpret_cast<GatherSink *>(s);
    // Written as a subtraction so that a huge length cannot wrap round; length never exceeds the
    // block, so the difference is not negative.
    if (length > sizeof g->bytes - g->length) return kPkiBadEncodeValue;
    PkiMemCopy(g->bytes + g->length, data, length);
    g->length += length;
    return 0;
}
// The gathered bytes are already a complete element, so they are passed on without another tag or
// length.
int32_t WriteGathered(BerSink *out, const void *slot, uint32_t) {
    auto *g = static_cast<const GatherSink *>(slot);
    return out->append(out, g->bytes, g->length);
}
} // namespace

// The parameters are encoded first, because their row only copies a finished element into the
// sequence. parameters may be null just for records of the kParamNull kind.
int32_t AlgorithmIdEncode(const AlgorithmIdRecord *record, const AlgorithmIdParameters *parameters, BerSink *sink) {
    GatherSink params{{Gather}, {}, 0, false};
    if (int32_t rc = WriteParameters(record->kind, parameters, &params.sink)) return rc;
    // A table of its own, since kAlgorithmIdTemplate has no encoder for the parameters row.
    const BerRow rows[] = {
        {0x30, nullptr, nullptr, 0},
        {0x06, BerDecodeOid, BerEncodeOid, kSlotOid},
        {kBerTagAny, nullptr, WriteGathered, kSlotParameters},
        {kBerTagEnd, nullptr, nullptr, 0},
    };
    BerItem oid{record->oid, record->oidLength};
    void *slots[] = {nullptr, &oid, &params};
    return BerEncode(rows, slots, sink);
}

// RFC 2268's summary of rc2ParameterVersion values; 128 bits is the value
// S/MIME uses. Other versions below 256 have no entry here.
static const struct { uint32_t bits, version; } kRc2Versions[] = {{40, 160}, {56, 52}, {64, 120}, {128, 58}};

// Either way through the table; 256 and above stand for themselves.
static int32_t Rc2Lookup(uint32_t in, uint32_t *out, bool fromVersion) {
    // From 256 on, bits and version are the same number in both directions. Below that only the
    // table counts: 128 bits gives version 58 and 58 gives 128, while 100 bits is refused as bad
    // data.
    if (in >= 256) {
        *out = in;
        return 0;
    }
    for (const auto &v : kRc2Versions)
        if ((fromVersion ? v.version : v.bits) == in) {
            *out = fromVersion ? v.bits : v.version;
            return 0;
        }
    return kPkiBadData;
}

int32_t Rc2BitsFromVersion(uint32_t version, uint32_t *bits) { return Rc2Lookup(version, bits, true); }
int32_t Rc2VersionFromBits(uint32_t bits, uint32_t *version) { return Rc2Lookup(bits, version, false); }

int32_t AlgorithmSetFromDerByList(AlgorithmObject *object, const uint8_t *der, size_t length,
                                  const AlgorithmIdRecord *const *list) {
    BerItem item{der, length};
    for (; *list != nullptr; ++list) {
        int32_t rc = AlgorithmObjectSetInfo(object, AccessorOf(*list), &item);
        // Success ends the walk, and so does any error other than a record that does not apply.
        // Bad parameters under a known identifier are therefore reported and not hidden by later
        // records.
        if (rc != kPkiNotAvailable) return rc;
    }
    return kPkiNotAvailable;
}

// The walk in the other direction: the first record that stands for the object's current info
// wins. The item handed out points to bytes in the object's own item list, so they must not be
// freed by the caller or used after the object lets them go.
int32_t AlgorithmGiveByList(const AlgorithmIdRecord **record, BerItem *der, AlgorithmObject *object,
                            const AlgorithmIdRecord *const *list) {
    for (; *list != nullptr; ++list) {
        void *out = nullptr;
        int32_t rc = AlgorithmObjectGetInfo(&out, object, AccessorOf(*list));
        if (rc == kPkiNotAvailable) continue;
        if (rc != 0) return rc;
        *record = *list;
        *der = *static_cast<BerItem *>(out);
        return 0;
    }
    return kPkiNotAvailable;
}

int32_t SignatureAlgorithmFromDer(AlgorithmObject *object, const uint8_t *der, size_t length, const ToolkitLog *log) {
    RowList list(kSignatureRows);
    // On success the object is ready for verifying, since the signature records carry the
    // verifying infos.
    int32_t rc = AlgorithmSetFromDerByList(object, der, length, list.records);
    if (rc == 0) return 0;
    if (rc == kPkiNotAvailable) return kPkiErrSignatureAlgorithm;
    return LogLowToolkitError("decoding algorithm ID", rc, kPkiErrData, log);
}

// Finds the id from the DER alone, without an algorithm object. id is written only on success.
int32_t SignatureIdFromDer(uint32_t *id, const uint8_t *der, size_t length, const ToolkitLog *log) {
    const AlgorithmRow *row = nullptr;
    AlgorithmIdParameters p;
    int32_t rc = RowOfDer(&row, kSignatureRows, der, length, &p);
    if (rc == kPkiNotAvailable) return kPkiErrSignatureAlgorithm;
    if (rc != 0) return LogLowToolkitError("decoding algorithm ID", rc, kPkiErrData, log);
    *id = row->id;
    return 0;
}

int32_t SignatureIdOfObject(uint32_t *id, AlgorithmObject *object, const ToolkitLog *) {
    // An object that is not valid gets the same answer as one with no signature algorithm; nothing
    // is logged in either case.
    const AlgorithmRow *row = AlgorithmObjectValid(object) ? RowOfObject(kSignatureRows, object) : nullptr;
    if (row == nullptr) return kPkiErrSignatureAlgorithm;
    *id = row->id;
    return 0;
}

int32_t DigestAlgorithmFromId(AlgorithmObject *object, uint32_t id) {
    for (const AlgorithmRow *row = kDigestRows; row->record != nullptr; ++row) {
        if (row->id != id) continue;
        // Sets the digest info directly, without going through DER. Any failure at this point is
        // reported as a memory error.
        return AlgorithmObjectSetInfo(object, row->record->internal, nullptr) == 0 ? 0 : kPkiErrMemory;
    }
    return kPkiErrDigestUnsupported;
}

int32_t DigestIdOfObject(uint32_t *id, AlgorithmObject *object, const ToolkitLog *log) {
    // An unusable object and a usable one that holds no known digest get different errors, and
    // only the first is logged.
    if (!AlgorithmObjectValid(object))
        return LogLowToolkitError("getting algorithm info by object", kPkiBadAlgorithm, kPkiErrObject, log);
    const AlgorithmRow *row = RowOfObject(kDigestRows, object);
    if (row == nullptr) return kPkiErrDigestUnsupported;
    *id = row->id;
    return 0;
}

int32_t EncodeDigestAlgorithmId(BerSink *sink, AlgorithmObject *object, const ToolkitLog *log) {
    if (!AlgorithmObjectValid(object))
        return LogLowToolkitError("encoding BER algorithm ID", kPkiBadAlgorithm, kPkiErrObject, log);
    const AlgorithmRow *row = RowOfObject(kDigestRows, object);
    if (row == nullptr) return kPkiErrDigestAlgorithm;
    // Null parameters are allowed because each record in kDigestRows is of the kParamNull kind.
    int32_t rc = AlgorithmIdEncode(row->record, nullptr, sink);
    return rc == 0 ? 0 : LogLowToolkitError("encoding BER algorithm ID", rc, kPkiErrObject, log);
}

int32_t PublicKeyFromSpki(KeyObject *key, uint32_t *keyType, const uint8_t *der, size_t length, const ToolkitLog *log) {
    BerItem item{der, length};
    int32_t rc = KeyObjectSetInfo(key, KeyInfoRsaPublicBer, &item);
    // A key of another algorithm gets its own answer and is not logged; other failures count as
    // bad data.
    if (rc == kPkiWrongKeyAlgorithm) return kPkiErrNoAlgorithm;
    if (rc != 0) return LogLowToolkitError("setting public key", rc, kPkiErrData, log);
    if (keyType != nullptr) *keyType = kKeyTypeRsa;
    return 0;
}

int32_t PublicKeySize(uint32_t *bits, KeyObject *key, const ToolkitLog *log) {
    void *form = nullptr;
    int32_t rc = KeyObjectGetInfo(&form, key, KeyInfoRsaPublic);
    if (rc != 0) return LogLowToolkitError("getting public key info", rc, kPkiErrGeneral, log);
    auto *k = static_cast<const RsaPublicKey *>(form);
    uint32_t n = k->modulusLength;
    uint32_t top = n != 0 ? k->modulus[0] : 0;
    // Every byte after the first counts as eight bits, and the loop adds the significant bits of
    // the first. 128 bytes starting with 0x80 give 127 * 8 + 8 = 1024; starting with 0x01 they
    // give 1017. An empty modulus gives 0.
    uint32_t b = n != 0 ? (n - 1) * 8 : 0;
    for (; top != 0; top >>= 1) ++b;
    *bits = b;
    return 0;
}

namespace {
bool SameNumber(const uint8_t *a, uint32_t an, const uint8_t *b, uint32_t bn) {
    while (an > 0 && *a == 0) ++a, --an;
    while (bn > 0 && *b == 0) ++b, --bn;
    // Leading zero bytes have been skipped by now, so 00 01 00 01 equals 01 00 01. Equal lengths
    // are needed before the bytes are compared.
    return an == bn && PkiMemCompare(a, b, an) == 0;
}
} // namespace

int32_t KeyPairCheck(KeyObject *privateKey, KeyObject *publicKey, const ToolkitLog *log) {
    void *priv = nullptr, *pub = nullptr;
    int32_t rc = KeyObjectGetInfo(&priv, privateKey, KeyInfoRsaPrivate);
    if (rc != 0) return LogLowToolkitError("getting private key info", rc, kPkiErrGeneral, log);
    rc = KeyObjectGetInfo(&pub, publicKey, KeyInfoRsaPublic);
    if (rc != 0) return LogLowToolkitError("getting public key info", rc, kPkiErrGeneral, log);
    auto *k = static_cast<const RsaPrivateKey *>(priv);
    auto *p = static_cast<const RsaPublicKey *>(pub);
    // The private key also holds the public numbers, so a pair matches when modulus and public
    // exponent agree. No trial signature or encryption is made.
    bool match = SameNumber(k->modulus.data, k->modulus.length, p->modulus, p->modulusLength) &&
                 SameNumber(k->publicExponent.data, k->publicExponent.length, p->exponent, p->exponentLength);
    return match ? 0 : kPkiErrKeyPair;
}

// Packs the effective bits into bits 6 to 13 of the id, shifted by 224 modulo 256: 40 becomes 8
// and 128 becomes 96. The base id has to stay below 64 so that the two parts do not mix.
uint32_t Rc2DekId(uint32_t effectiveBits) { return kAlgIdRc2Cbc + 64 * ((effectiveBits + 224) % 256); }
// Adding 32 undoes the shift by 224 modulo 256: 8 gives 40 and 96 gives 128. 256 bits is packed as
// 224 and comes back as 0, which DekSetFromId turns into 256 again.
uint32_t Rc2BitsFromDekId(uint32_t id) { return (((id >> 6) & 255) + 32) % 256; }
// The same idea modulo 33, so 0 to 32 rounds survive the way there and back: 12 becomes 7, and 7 +
// 5 gives 12 again.
uint32_t Rc5DekId(uint32_t rounds) { return kAlgIdRc5Cbc + 64 * ((rounds + 28) % 33); }
uint32_t Rc5RoundsFromDekId(uint32_t id) { return (((id >> 6) & 63) + 5) % 33; }

int32_t DekIdFromDer(uint32_t *id, const uint8_t *der, size_t length, const ToolkitLog *log) {
    const AlgorithmRow *row = nullptr;
    AlgorithmIdParameters p{};
    // Needs only the DER, so RC5 gets an id here although no cipher object can be set with it.
    int32_t rc = RowOfDer(&row, kDekRows, der, length, &p);
    if (rc == kPkiNotAvailable) return kPkiErrContentAlgorithm2;
    if (rc != 0) return LogLowToolkitError("reading DEK algorithm ID", rc, kPkiErrData, log);
    *id = row->id == kAlgIdRc2Cbc ? Rc2DekId(p.effectiveBits) : row->id == kAlgIdRc5Cbc ? Rc5DekId(p.rounds) : row->id;
    return 0;
}

// ---- content-encryption keys ------------------------------------------------------

namespace {

// The DEK row of an identifier (RC2 and RC5 carry more in bits 6 on).
const AlgorithmRow *DekRowOfId(uint32_t id) {
    for (const AlgorithmRow *row = kDekRows; row->record != nullptr; ++row)
        if (row->id == (id & 63) && (row->id == kAlgIdRc2Cbc || row->id == kAlgIdRc5Cbc || row->id == id)) return row;
    return nullptr;
}

// Sets DES parity on every byte of a drawn key.
void SetDesParity(uint8_t *key, uint32_t length) {
    // The lowest bit of each byte is chosen to make the number of ones odd: 0x00 becomes 0x01,
    // 0x06 becomes 0x07, and 0x03 becomes 0x02.
    for (uint32_t i = 0; i < length; ++i) {
        uint8_t b = key[i] & 0xFE, ones = 0;
        for (uint8_t x = b; x != 0; x >>= 1) ones += x & 1;
        key[i] = static_cast<uint8_t>(b | ((ones & 1) == 0 ? 1 : 0));
    }
}

// Draws keys until the key object takes one; a weak DES key is drawn again.
// A generator that gives nothing but weak keys is broken and refused.
int32_t DrawKey(KeyObject *key, KeyInfoAccessor form, uint32_t length, uint32_t effectiveBits,
                AlgorithmObject *random) {
    // length must fit this buffer; DekSetFromId asks for at most 32 bytes.
    uint8_t bytes[kRc2MaxKeyBytes];
    // Starting as weak lets the loop run the first time, and it is also the answer when all 64
    // draws were weak.
    int32_t status = kPkiWeakKey;
    for (int tries = 0; tries < 64 && status == kPkiWeakKey; ++tries) {
        status = RandomGenerate(random, bytes, length);
        if (status != 0) break;
        // RC2 uses all bits of its key, so the parity bits are set only for the DES forms.
        if (form != KeyInfoRc2Key) SetDesParity(bytes, length);
        CipherKey k{bytes, length, effectiveBits};
        status = KeyObjectSetInfo(key, form, &k);
    }
    // Wipes the drawn key from the stack after success and failure alike; no path leaves before
    // this line.
    PkiZero(bytes, sizeof bytes);
    return status;
}

} // namespace

// Draws a new IV, sets the cipher with it and then draws a key. From the first draw on, each step
// runs only while status is 0, so every path reaches the wipe and the log call at the end.
int32_t DekSetFromId(uint32_t id, AlgorithmObject *cipher, KeyObject *key, AlgorithmObject *random,
                     const ToolkitLog *log) {
    const AlgorithmRow *row = DekRowOfId(id);
    if (row == nullptr) return kPkiErrContentAlgorithm2;
    AlgorithmIdParameters p{};
    int32_t status = RandomGenerate(random, p.iv, 8);
    // 8 bytes for DES and 24 for triple DES; RC2 replaces this below with a length that follows
    // from its effective bits.
    uint32_t keyLength = row->id == kAlgIdDesCbc ? 8 : 24;
    if (row->id == kAlgIdRc2Cbc) {
        p.effectiveBits = Rc2BitsFromDekId(id);
        // Eight bits to a key byte; the 0 the identifier gives for 256 bits
        // stands for 256.
        if (p.effectiveBits == 0) p.effectiveBits = 256;
        // Rounded up to whole bytes: 40 bits need 5, 128 need 16 and 256 need 32.
        keyLength = (p.effectiveBits + 7) / 8;
    }
    if (status == 0) {
        if (row->record->internal == nullptr) status = kPkiNotSupported; // RC5: an identifier only
        else status = AlgorithmObjectSetInfo(cipher, row->record->internal, &p);
    }
    KeyInfoAccessor form = nullptr;
    uint32_t formLength = 0;
    // The cipher decides which form the key must have, so it has to be set before the key is
    // drawn.
    if (status == 0) status = CipherKeyFormOf(cipher, &form, &formLength);
    if (status == 0) status = DrawKey(key, form, keyLength, p.effectiveBits, random);
    PkiZero(&p, sizeof p);
    return status == 0 ? 0 : LogLowToolkitError(row->label, status, kPkiErrGeneral, log);
}

int32_t DekKeyOut(DekKey *out, AlgorithmObject *cipher, KeyObject *key, const ToolkitLog *log) {
    const AlgorithmRow *row = AlgorithmObjectValid(cipher) ? RowOfObject(kDekRows, cipher) : nullptr;
    if (row == nullptr) return kPkiErrContentAlgorithm2;
    AlgorithmIdParameters p{};
    int32_t status = CipherParametersOf(cipher, &p);
    if (status != 0) return LogLowToolkitError("reading DEK algorithm ID", status, kPkiErrData, log);
    KeyInfoAccessor form = nullptr;
    uint32_t length = 0;
    void *data = nullptr;
    status = CipherKeyFormOf(cipher, &form, &length);
    if (status == 0) status = KeyObjectGetInfo(&data, key, form);
    if (status != 0) return LogLowToolkitError("reading DEK Key data", status, kPkiErrData, log);
    const auto *k = static_cast<const CipherKey *>(data);
    // The cipher's own bit count comes first; the key's is used only when the cipher gives 0.
    uint32_t bits = p.effectiveBits != 0 ? p.effectiveBits : k->effectiveBits;
    out->id = row->id == kAlgIdRc2Cbc ? Rc2DekId(bits) : row->id;
    // This is the pointer from the key object's info and not a copy, so it is good only as long as
    // the key object keeps that info.
    out->key = k->bytes;
    out->keyLength = k->length;
    return 0;
}
