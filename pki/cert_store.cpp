/*
 * Implements the store's callbacks over three linked lists, and the entry list that carries DER in
 * and out of them. An insert checks its arguments, digests the names into a key, fills one block
 * with the record, removes any record it replaces and links the block at the head. A select
 * digests its arguments the same way, walks the list comparing keys and copies what it finds out
 * to the caller. InitCertificateStore has to run first, since the list heads live in the block it
 * puts in store->data; FreeCertificateStore releases that block and all records.
 */
#include "pki/cert_store.h"

#include <cstdint>
#include <initializer_list>

#include "pki/ber.h"
#include "pki/digest.h"
#include "pki/digest_handler.h"
#include "pki/glue.h"
#include "pki/objects.h"

namespace {

StoreLists *Lists(void *data) { return static_cast<StoreLists *>(data); }

// Keys are made through the toolkit's own algorithm objects, offered the
// three digests, as any other toolkit digest is.
const MethodEntry kMd2Entry = {&kAlgTypeMd2, 0, nullptr, &AlgorithmMethodMd2};
const MethodEntry kMd5Entry = {&kAlgTypeMd5, 0, nullptr, &AlgorithmMethodMd5};
const MethodEntry kSha1Entry = {&kAlgTypeSha1, 0, nullptr, &AlgorithmMethodSha1};
const MethodEntry *const kDigestChooser[] = {&kMd2Entry, &kMd5Entry, &kSha1Entry, nullptr};

// The MD5 of a followed by b: the key of every record. Answers 0 or 275.
int KeyDigest(const uint8_t *a, uint32_t aLength, const uint8_t *b, uint32_t bLength, uint8_t out[16]) {
    // Each step runs only while rc is 0, so the first failure skips the rest, yet the destroy is
    // reached on every path. A caller with one part to hash passes a null b of length 0, which
    // adds nothing to the digest.
    AlgorithmObject *md5 = nullptr;
    uint32_t length = 0;
    int32_t rc = AlgorithmObjectNew(&md5);
    if (rc == 0) rc = AlgorithmObjectSetInfo(md5, AlgInfoMd5, nullptr);
    if (rc == 0) rc = DigestInit(md5, kDigestChooser, nullptr);
    if (rc == 0) rc = DigestUpdate(md5, a, aLength);
    if (rc == 0) rc = DigestUpdate(md5, b, bLength);
    if (rc == 0) rc = DigestFinal(md5, out, &length, 16);
    AlgorithmObjectDestroy(&md5);
    return rc == 0 && length == 16 ? 0 : kPkiErrStore;
}

// Reads the element at data[*at .. length) when it has the one-byte tag;
// false for anything else (a malformed or unexpected element).
bool NextElement(const uint8_t *data, size_t length, size_t *at, uint8_t tag, BerHeader *h) {
    // *at moves only on success, by the element's full length, so a caller's loop steps from one
    // element to the next until its data ends.
    if (*at >= length || BerReadHeader(data + *at, length - *at, h) != 0) return false;
    if (h->identifierLength != 1 || h->identifier[0] != tag) return false;
    *at += h->totalLength;
    return true;
}

// The subject's last commonName, cut to 64 bytes; all zero when there is none
// or the Name cannot be read. A Name is a SEQUENCE of SETs of SEQUENCEs
// {type, value}; the value may be any string type.
void SubjectCommonName(const uint8_t *subject, uint32_t subjectLength, uint8_t out[kStoreCommonNameBytes]) {
    static const uint8_t kCommonName[] = {0x55, 0x04, 0x03}; // 2.5.4.3
    PkiMemSet(out, 0, kStoreCommonNameBytes);
    BerHeader name, rdn, atv, type, value;
    size_t at = 0;
    if (!NextElement(subject, subjectLength, &at, 0x30, &name)) return;
    // The walk keeps only a pointer and copies after the whole Name has been read. A malformed
    // part after a good commonName therefore still gives all zeros, and a later commonName takes
    // the place of an earlier one.
    const uint8_t *found = nullptr;
    size_t foundLength = 0;
    for (size_t r = 0; r < name.contentsLength;) {
        if (!NextElement(name.contents, name.contentsLength, &r, 0x31, &rdn)) return;
        for (size_t a = 0; a < rdn.contentsLength;) {
            if (!NextElement(rdn.contents, rdn.contentsLength, &a, 0x30, &atv)) return;
            size_t f = 0;
            // After the type, f is the offset of the value; f at the end means the pair has none.
            // BerReadHeader is called directly because NextElement would insist on one particular
            // tag.
            if (!NextElement(atv.contents, atv.contentsLength, &f, 0x06, &type) || f >= atv.contentsLength ||
                BerReadHeader(atv.contents + f, atv.contentsLength - f, &value) != 0)
                return;
            if (type.contentsLength == sizeof kCommonName &&
                PkiMemCompare(type.contents, kCommonName, sizeof kCommonName) == 0) {
                found = value.contents;
                foundLength = value.contentsLength;
            }
        }
    }
    // A 70-byte name fills all 64 bytes with no zero at the end; a 5-byte one leaves 59 zeros
    // behind it.
    if (found != nullptr)
        PkiMemCopy(out, found,
                   foundLength < size_t{kStoreCommonNameBytes} ? foundLength : size_t{kStoreCommonNameBytes});
}

// Sums the lengths of a record's parts; false when a block that size cannot
// be asked for.
bool RecordSize(size_t fixed, std::initializer_list<uint32_t> parts, size_t *total) {
    // Comparing each part with what is left below SIZE_MAX / 4 avoids a sum that wraps. n starts
    // as a record's small sizeof and stays within the limit, so the subtraction cannot wrap
    // either.
    size_t n = fixed;
    for (uint32_t part : parts) {
        if (part > SIZE_MAX / 4 - n) return false;
        n += part;
    }
    *total = n;
    return true;
}

// Pieces of data present only when their length is: a null pointer with a
// nonzero length is refused.
bool Present(const void *p, uint32_t length) { return p != nullptr || length == 0; }

// An insert takes the last entry of its list and ignores those before it. Null stands for a
// missing or empty list, or an entry without its bytes; both callers answer kPkiErrStore for it.
const StoreEntry *LastEntry(const StoreEntryList *entries) {
    if (entries == nullptr || entries->count == 0 || entries->entries == nullptr) return nullptr;
    const StoreEntry *e = &entries->entries[entries->count - 1];
    return Present(e->der, e->length) ? e : nullptr;
}

// Unlinks and wipes every record of the list for which match(record) holds.
template <typename Record, typename Match> void RemoveWhere(Record **head, Match match) {
    // link points at the pointer that leads to the current record: first the list head, then some
    // record's next. Unlinking the head thus needs no special case, and after a removal link stays
    // put because it already leads to the following record.
    for (Record **link = head; *link != nullptr;) {
        Record *r = *link;
        if (match(r)) {
            *link = r->next;
            PkiFreeZeroed(r);
        } else {
            link = &r->next;
        }
    }
}

template <typename Record> void FreeAll(Record **head) {
    RemoveWhere(head, [](Record *) { return true; });
}

int InsertCertificate(const uint8_t *issuer, uint32_t issuerLength, const uint8_t *serial, uint32_t serialLength,
                      const uint8_t *subject, uint32_t subjectLength, const StoreEntryList *entries, void *data) {
    StoreLists *lists = Lists(data);
    const StoreEntry *entry = LastEntry(entries);
    if (lists == nullptr || entry == nullptr || !Present(issuer, issuerLength) || !Present(serial, serialLength) ||
        !Present(subject, subjectLength))
        return kPkiErrStore;
    // Looked at after the arguments, so a call with bad arguments fails even when its entry would
    // be skipped.
    if ((entry->flags & kStoreSkip) != 0) return 0;
    size_t size;
    if (!RecordSize(sizeof(StoreCertificateRecord), {entry->length, subjectLength, issuerLength, serialLength}, &size))
        return kPkiErrStore;
    auto *r = static_cast<StoreCertificateRecord *>(PkiAlloc(size));
    if (r == nullptr) return kPkiErrStore;
    PkiMemSet(r, 0, sizeof *r);
    if (KeyDigest(subject, subjectLength, nullptr, 0, r->subjectDigest) != 0 ||
        KeyDigest(issuer, issuerLength, serial, serialLength, r->key) != 0) {
        PkiFreeZeroed(r);
        return kPkiErrStore;
    }
    SubjectCommonName(subject, subjectLength, r->commonName);
    r->derLength = entry->length;
    r->subjectLength = subjectLength;
    r->issuerLength = issuerLength;
    r->serialLength = serialLength;
    // r + 1 is the first byte after the fixed part. The order of the copies is the record's
    // layout, and CertificateDer relies on the DER coming first. With lengths 900, 80, 70 and 8
    // the pieces start at 0, 900, 980 and 1050.
    uint8_t *p = reinterpret_cast<uint8_t *>(r + 1);
    PkiMemCopy(p, entry->der, entry->length);
    PkiMemCopy(p += entry->length, subject, subjectLength);
    PkiMemCopy(p += subjectLength, issuer, issuerLength);
    PkiMemCopy(p += issuerLength, serial, serialLength);
    // The new record is complete before the old one goes, so a failure above
    // leaves the store as it was.
    RemoveWhere(&lists->certificates,
                [r](StoreCertificateRecord *old) { return PkiMemCompare(old->key, r->key, 16) == 0; });
    // Linked only after the removal: the new record matches its own key, so RemoveWhere would free
    // it if it were already in the list.
    r->next = lists->certificates;
    lists->certificates = r;
    return 0;
}

// Lists of one issuer with different thisUpdate values stay side by side, which lets
// SelectRevocationList answer for an earlier time. The digest therefore covers the issuer alone,
// and thisUpdate is compared as a number.
int InsertRevocationList(const uint8_t *issuer, uint32_t issuerLength, uint32_t thisUpdate,
                         const StoreEntryList *entries, void *data) {
    StoreLists *lists = Lists(data);
    const StoreEntry *entry = LastEntry(entries);
    if (lists == nullptr || entry == nullptr || !Present(issuer, issuerLength)) return kPkiErrStore;
    if ((entry->flags & kStoreSkip) != 0) return 0;
    size_t size;
    if (!RecordSize(sizeof(StoreRevocationRecord), {entry->length, issuerLength}, &size)) return kPkiErrStore;
    auto *r = static_cast<StoreRevocationRecord *>(PkiAlloc(size));
    if (r == nullptr) return kPkiErrStore;
    PkiMemSet(r, 0, sizeof *r);
    if (KeyDigest(issuer, issuerLength, nullptr, 0, r->key) != 0) {
        PkiFreeZeroed(r);
        return kPkiErrStore;
    }
    r->thisUpdate = thisUpdate;
    r->derLength = entry->length;
    r->issuerLength = issuerLength;
    uint8_t *p = reinterpret_cast<uint8_t *>(r + 1);
    PkiMemCopy(p, entry->der, entry->length);
    PkiMemCopy(p + entry->length, issuer, issuerLength);
    RemoveWhere(&lists->revocationLists, [r](StoreRevocationRecord *old) {
        return old->thisUpdate == r->thisUpdate && PkiMemCompare(old->key, r->key, 16) == 0;
    });
    r->next = lists->revocationLists;
    lists->revocationLists = r;
    return 0;
}

int InsertPrivateKey(const uint8_t *id, uint32_t idLength, const uint8_t *key, uint32_t keyLength, void *data) {
    StoreLists *lists = Lists(data);
    // The key data lies inside the fixed part, so its length must be limited before the copy
    // below, and RecordSize has to count only the identifying bytes.
    if (lists == nullptr || keyLength > kMaxPrivateKeyData || !Present(id, idLength) || !Present(key, keyLength))
        return kPkiErrStore;
    size_t size;
    if (!RecordSize(sizeof(StorePrivateKeyRecord), {idLength}, &size)) return kPkiErrStore;
    auto *r = static_cast<StorePrivateKeyRecord *>(PkiAlloc(size));
    if (r == nullptr) return kPkiErrStore;
    PkiMemSet(r, 0, sizeof *r);
    if (KeyDigest(id, idLength, nullptr, 0, r->key) != 0) {
        PkiFreeZeroed(r);
        return kPkiErrStore;
    }
    PkiMemCopy(r->keyData, key, keyLength);
    r->keyLength = keyLength;
    r->idLength = idLength;
    PkiMemCopy(r + 1, id, idLength);
    RemoveWhere(&lists->privateKeys,
                [r](StorePrivateKeyRecord *old) { return PkiMemCompare(old->key, r->key, 16) == 0; });
    r->next = lists->privateKeys;
    lists->privateKeys = r;
    return 0;
}

const uint8_t *CertificateDer(const StoreCertificateRecord *r) { return reinterpret_cast<const uint8_t *>(r + 1); }

// Finding nothing answers 0 and leaves the list as it was, so the caller has to look at
// out->count. The walk can stop at the first match because an insert leaves at most one record per
// key.
int SelectCertificate(StoreEntryList *out, const uint8_t *issuer, uint32_t issuerLength, const uint8_t *serial,
                      uint32_t serialLength, void *data) {
    StoreLists *lists = Lists(data);
    uint8_t key[16];
    if (lists == nullptr || out == nullptr || !Present(issuer, issuerLength) || !Present(serial, serialLength) ||
        KeyDigest(issuer, issuerLength, serial, serialLength, key) != 0)
        return kPkiErrStore;
    for (const StoreCertificateRecord *r = lists->certificates; r != nullptr; r = r->next)
        if (PkiMemCompare(r->key, key, 16) == 0)
            return StoreEntryListAdd(out, CertificateDer(r), r->derLength, kStoreTrusted) == 0 ? 0 : kPkiErrStore;
    return 0;
}

// Certificates may share a subject, so the walk goes on to the end and appends the newest insert
// first. If an append fails, the entries added before it stay in out for the caller to free.
int SelectCertificatesBySubject(StoreEntryList *out, const uint8_t *subject, uint32_t subjectLength, void *data) {
    StoreLists *lists = Lists(data);
    uint8_t digest[16];
    if (lists == nullptr || out == nullptr || !Present(subject, subjectLength) ||
        KeyDigest(subject, subjectLength, nullptr, 0, digest) != 0)
        return kPkiErrStore;
    for (const StoreCertificateRecord *r = lists->certificates; r != nullptr; r = r->next)
        if (PkiMemCompare(r->subjectDigest, digest, 16) == 0 &&
            StoreEntryListAdd(out, CertificateDer(r), r->derLength, kStoreTrusted) != 0)
            return kPkiErrStore;
    return 0;
}

int SelectRevocationList(StoreEntryList *out, const uint8_t *issuer, uint32_t issuerLength, uint32_t time, void *data) {
    StoreLists *lists = Lists(data);
    uint8_t key[16];
    if (lists == nullptr || out == nullptr || !Present(issuer, issuerLength) ||
        KeyDigest(issuer, issuerLength, nullptr, 0, key) != 0)
        return kPkiErrStore;
    // Picks the latest list that is not newer than time: with thisUpdate values 100, 200 and 300
    // and a time of 250, the 200 one is chosen. Position in the list does not matter, and equal
    // dates for one issuer cannot occur, since the insert replaces such a record.
    const StoreRevocationRecord *best = nullptr;
    for (const StoreRevocationRecord *r = lists->revocationLists; r != nullptr; r = r->next)
        if (PkiMemCompare(r->key, key, 16) == 0 && r->thisUpdate <= time &&
            (best == nullptr || r->thisUpdate > best->thisUpdate))
            best = r;
    if (best == nullptr) return 0;
    return StoreEntryListAdd(out, reinterpret_cast<const uint8_t *>(best + 1), best->derLength, kStoreTrusted) == 0
               ? 0
               : kPkiErrStore;
}

// Unlike the other selections, an unknown identifier is an error here, kPkiErrNotFound. On any
// failure key and *keyLength are left unwritten.
int SelectPrivateKey(uint8_t *key, uint32_t *keyLength, const uint8_t *id, uint32_t idLength, void *data) {
    StoreLists *lists = Lists(data);
    uint8_t digest[16];
    if (lists == nullptr || keyLength == nullptr || !Present(id, idLength) ||
        KeyDigest(id, idLength, nullptr, 0, digest) != 0)
        return kPkiErrStore;
    for (const StorePrivateKeyRecord *r = lists->privateKeys; r != nullptr; r = r->next) {
        if (PkiMemCompare(r->key, digest, 16) != 0) continue;
        // *keyLength still holds the caller's room at this point. A null key passes only when the
        // record's key data is empty.
        if (r->keyLength > *keyLength || (key == nullptr && r->keyLength != 0)) return kPkiErrStore;
        PkiMemCopy(key, r->keyData, r->keyLength);
        *keyLength = r->keyLength;
        return 0;
    }
    return kPkiErrNotFound;
}

} // namespace

int StoreEntryListAdd(StoreEntryList *list, const uint8_t *der, uint32_t length, uint32_t flags) {
    if (!Present(der, length)) return kPkiErrStore;
    if (list->count == list->capacity) {
        // Room grows eight entries at a time, so the ninth entry moves the list to an array of 16.
        // The old array is freed without its der blocks, which the new array now owns.
        const uint32_t capacity = list->capacity + 8;
        auto *grown = static_cast<StoreEntry *>(PkiAlloc(sizeof(StoreEntry) * capacity));
        if (grown == nullptr) return kPkiErrMemory;
        PkiMemCopy(grown, list->entries, sizeof(StoreEntry) * list->count);
        PkiFree(list->entries);
        list->entries = grown;
        list->capacity = capacity;
    }
    // The copy is made before count moves, so a failure here leaves the entries as they were, at
    // most in a larger array.
    uint8_t *copy = static_cast<uint8_t *>(PkiAlloc(length));
    if (copy == nullptr) return kPkiErrMemory;
    PkiMemCopy(copy, der, length);
    list->entries[list->count++] = {copy, length, flags};
    return 0;
}

void StoreEntryListFree(StoreEntryList *list) {
    for (uint32_t i = 0; i < list->count; ++i) PkiFreeZeroed(list->entries[i].der);
    PkiFree(list->entries);
    *list = {};
}

// Overwrites store->data without looking at it, so a store that still holds records must go
// through FreeCertificateStore first.
int InitCertificateStore(CertificateStore *store) {
    store->insertCertificate = InsertCertificate;
    store->insertRevocationList = InsertRevocationList;
    store->insertPrivateKey = InsertPrivateKey;
    store->selectCertificate = SelectCertificate;
    store->selectCertificatesBySubject = SelectCertificatesBySubject;
    store->selectRevocationList = SelectRevocationList;
    store->selectPrivateKey = SelectPrivateKey;
    store->reserved = nullptr;
    auto *lists = static_cast<StoreLists *>(PkiAlloc(sizeof(StoreLists)));
    // Assigned before the check, so a failed start leaves data null: the callbacks then answer
    // kPkiErrStore and FreeCertificateStore returns at once.
    store->data = lists;
    if (lists == nullptr) return kPkiErrMemory;
    *lists = {};
    return 0;
}

int StoreCertificateAt(const CertificateStore *store, uint32_t index, KvlHandle *out) {
    *out = nullptr;
    const StoreLists *lists = Lists(store->data);
    const StoreCertificateRecord *r = lists != nullptr ? lists->certificates : nullptr;
    // Index 0 stays at the head. An index equal to the number of records walks r to null and ends
    // as kPkiErrNotFound.
    for (; r != nullptr && index != 0; --index) r = r->next;
    if (r == nullptr) return kPkiErrNotFound;
    KvlHandle h = KvlNewHandle(r->derLength);
    if (h == nullptr) return kPkiErrMemory;
    PkiMemCopy(KvlHandleData(h), CertificateDer(r), r->derLength);
    *out = h;
    return 0;
}

void FreeCertificateStore(CertificateStore *store) {
    StoreLists *lists = Lists(store->data);
    if (lists == nullptr) return;
    FreeAll(&lists->certificates);
    FreeAll(&lists->revocationLists);
    FreeAll(&lists->privateKeys);
    PkiFreeZeroed(lists);
    store->data = nullptr;
}
