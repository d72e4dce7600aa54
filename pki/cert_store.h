// The in-memory certificate store: the toolkit's database of certificates,
// revocation lists and private-key records while one check runs.
//
// The toolkit sees the store only as a record of seven callbacks and a data
// word, which every callback receives last. Records sit in three singly
// linked lists, newest first, and are found by MD5 digests of their names:
// a certificate by issuer and serial number (inserting the same pair again
// replaces the record silently), a revocation list by issuer and thisUpdate,
// a private-key record by its identifying bytes. Every record is wiped when
// it is freed.
#pragma once

#include <cstdint>

#include "pki/errors.h"

#include "platform/memory.h"

enum : uint32_t {
    kStoreTrusted = 1, // the entry's own signature need not be checked again
    kStoreSkip = 2,    // an insert of an entry with this flag does nothing
    kMaxPrivateKeyData = 1289,
    kStoreCommonNameBytes = 64,
};

// A list of {DER, length, flags} entries, as the selections answer them and
// the inserts take them. The list owns a copy of each entry's bytes, so an
// answer stays valid whatever later happens to the store.
struct StoreEntry {
    uint8_t *der;
    uint32_t length;
    uint32_t flags;
};

struct StoreEntryList {
    uint32_t count;
    uint32_t capacity;
    StoreEntry *entries;
};

// Appends a copy of the bytes; 256 when memory runs out (the list unchanged).
int StoreEntryListAdd(StoreEntryList *list, const uint8_t *der, uint32_t length, uint32_t flags);
// Wipes and frees every entry and the array; the list is empty afterwards.
void StoreEntryListFree(StoreEntryList *list);

// The records. Each is one block: the fixed part, then its variable bytes in
// the order the length fields give.
struct StoreCertificateRecord {
    uint8_t subjectDigest[16];                 // MD5 of the subject Name DER
    uint8_t key[16];                           // MD5 of the issuer Name DER followed by the serial number
    uint8_t commonName[kStoreCommonNameBytes]; // the subject's last commonName, zero filled
    uint8_t reserved[128];
    uint32_t derLength, subjectLength, issuerLength, serialLength;
    StoreCertificateRecord *next;
    // then the certificate DER, the subject, the issuer, the serial number
};

struct StoreRevocationRecord {
    uint8_t key[16]; // MD5 of the issuer Name DER
    uint32_t thisUpdate;
    uint32_t derLength, issuerLength;
    StoreRevocationRecord *next;
    // then the list's DER and the issuer
};

struct StorePrivateKeyRecord {
    uint8_t key[16]; // MD5 of the identifying bytes
    uint8_t keyData[kMaxPrivateKeyData];
    uint32_t keyLength, idLength;
    StorePrivateKeyRecord *next;
    // then the identifying bytes
};

// What the store's data word points to.
struct StoreLists {
    StoreCertificateRecord *certificates;
    StoreRevocationRecord *revocationLists;
    StorePrivateKeyRecord *privateKeys;
};

// The bytes that follow a record's fixed part.
inline const uint8_t *StoreRecordBytes(const void *record, size_t fixed) {
    return static_cast<const uint8_t *>(record) + fixed;
}

struct CertificateStore {
    int (*insertCertificate)(const uint8_t *issuer, uint32_t issuerLength, const uint8_t *serial, uint32_t serialLength,
                             const uint8_t *subject, uint32_t subjectLength, const StoreEntryList *entries, void *data);
    int (*insertRevocationList)(const uint8_t *issuer, uint32_t issuerLength, uint32_t thisUpdate,
                                const StoreEntryList *entries, void *data);
    int (*insertPrivateKey)(const uint8_t *id, uint32_t idLength, const uint8_t *key, uint32_t keyLength, void *data);
    int (*selectCertificate)(StoreEntryList *out, const uint8_t *issuer, uint32_t issuerLength, const uint8_t *serial,
                             uint32_t serialLength, void *data);
    int (*selectCertificatesBySubject)(StoreEntryList *out, const uint8_t *subject, uint32_t subjectLength, void *data);
    int (*selectRevocationList)(StoreEntryList *out, const uint8_t *issuer, uint32_t issuerLength, uint32_t time,
                                void *data);
    // *keyLength holds the room of key on entry and the key data's length on
    // return; too little room answers 275.
    int (*selectPrivateKey)(uint8_t *key, uint32_t *keyLength, const uint8_t *id, uint32_t idLength, void *data);
    void *data; // the three list heads
    void *reserved;
};

int InitCertificateStore(CertificateStore *store);
// Copies the DER of the index-th certificate (0: the one inserted last) into
// a new handle of exactly its size. 300 no such record, 256 no memory.
int StoreCertificateAt(const CertificateStore *store, uint32_t index, KvlHandle *out);
void FreeCertificateStore(CertificateStore *store);
