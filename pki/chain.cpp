/*
 * Decides whether a certificate or revocation list can be traced to a trusted root, and how good
 * that trace is. VerifyCertificateChain and FindIssuer call each other: one checks a certificate
 * under its issuer's key, the other finds that key among the trust list's roots or by building a
 * chain for every usable candidate in the store. On the way back each certificate is prepended
 * with a status, a time and warning words, so element 0 is the certificate asked about and the
 * last element sits next to the root. Trust lists, groups and revocation lists are list objects
 * told apart by their clean-up function.
 */
#include "pki/chain.h"

#include "pki/algorithm_ids.h"
#include "pki/certificate.h"
#include "pki/chooser.h"
#include "pki/glue.h"

namespace {

// ---- the trust list --------------------------------------------------------

void CertListCleanUp(void *data) {
    // This function's address is also the class key that CertListGetData checks. The name and key
    // of each root are separate allocations, so they go before the array that points to them.
    auto *d = static_cast<CertListData *>(data);
    for (uint32_t i = 0; i < d->rootCount; ++i) {
        PkiFreeZeroed(d->roots[i].name);
        PkiFreeZeroed(d->roots[i].publicKey);
    }
    PkiFreeZeroed(d->roots);
    ListObjectDestroy(&d->unverifiedCertificates);
    ListObjectDestroy(&d->unverifiedCrls);
    PkiFreeZeroed(d->signerCertificate);
}

// The body is empty but the address matters: it is the key ObjectGroupCheck compares. It has to
// stay a function of its own, distinct from CrlCleanUp, or a group would pass for a revocation
// list.
void GroupCleanUp(void *) {}

// Allocates one byte for an empty input, so a null result means that memory ran out and nothing
// else. The caller owns the copy.
uint8_t *CopyBytes(const uint8_t *p, size_t n) {
    auto *out = static_cast<uint8_t *>(PkiAlloc(n == 0 ? 1 : n));
    if (out != nullptr) PkiMemCopy(out, p, n);
    return out;
}

// Lengths are compared first, so the byte comparison never runs past the shorter item.
bool ItemsEqual(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) {
    return an == bn && PkiMemCompare(a, b, an) == 0;
}

// ---- revocation lists ------------------------------------------------------

void CrlCleanUp(void *) {}

CrlData &Crl(ListObject *o) { return *static_cast<CrlData *>(o->data); }

// Reads one element of tag from [*p, end), moving *p past it.
bool Take(const uint8_t **p, const uint8_t *end, uint8_t tag, BerHeader *h) {
    // Running out of input is an ordinary false, which lets callers probe for optional elements.
    // *p moves on success only, while *h may have been overwritten on failure.
    if (*p >= end || BerReadHeader(*p, static_cast<size_t>(end - *p), h) != 0) return false;
    // Just single-octet identifiers and definite lengths pass, so contentsLength can be relied on
    // to find the end of the contents.
    if (h->identifierLength != 1 || h->identifier[0] != tag || h->indefinite) return false;
    *p += h->totalLength;
    return true;
}

// Accepts UTCTime (0x17) or GeneralizedTime (0x18). The second attempt works because a failed Take
// leaves *p where it was. A UTCTime whose text does not convert fails at once and is not tried as
// the other form.
bool TakeTime(const uint8_t **p, const uint8_t *end, uint32_t *seconds) {
    BerHeader h;
    const char *text = nullptr;
    if (Take(p, end, 0x17, &h)) {
        text = reinterpret_cast<const char *>(h.contents);
        return BerUtcTimeToSeconds(text, h.contentsLength, seconds) == 0;
    }
    if (!Take(p, end, 0x18, &h)) return false;
    text = reinterpret_cast<const char *>(h.contents);
    return BerGeneralizedTimeToSeconds(text, h.contentsLength, seconds) == 0;
}

// Spans the element from its tag to its last content byte. It points into the buffer the header
// was read from and owns nothing.
BerItem Whole(const BerHeader &h) { return {h.identifier, h.totalLength}; }

// Whether an Extensions SEQUENCE decodes and none of its extensions is
// critical: a critical extension of a revocation list (a delta list, an
// indirect or partial one) changes what the list says, so a reader that does
// not know it must not take the list.
bool OnlyNonCriticalExtensions(const uint8_t *der, size_t length) {
    // The count must not be zero, so an Extensions SEQUENCE that is present but empty is refused
    // too. A failure to allocate the set also answers false, which makes the caller reject the
    // list.
    ExtensionSet *set = nullptr;
    if (ExtensionSetNew(&set) != 0) return false;
    uint32_t count = 0;
    bool ok = ExtensionSetFromDer(set, der, length) == 0 && ExtensionCount(&count, set) == 0 && count != 0;
    for (uint32_t i = 0; ok && i < count; ++i) {
        const ExtensionRecord *r;
        ok = ExtensionAt(&r, set, i) == 0 && r->critical == 0;
    }
    ExtensionSetDestroy(&set);
    return ok;
}

// CertificateList of version 1 (no version field, no extensions) or of
// version 2 (version 1 as its INTEGER, extensions on the list and its
// entries, none critical). nextUpdate is required either way.
bool DecodeCrl(CrlData *d, const uint8_t *der, size_t length) {
    // Every pointer stored in *d leads into der, so der must outlive *d. *d is written only after
    // all checks have passed; a false result leaves it as it was.
    BerHeader outer, tbs, alg, issuer, revoked, outerAlg, sig;
    const uint8_t *p = der, *end = der + length;
    // The outer SEQUENCE has to fill the input exactly, since bytes after it would be covered by
    // nothing checked here.
    if (!Take(&p, end, 0x30, &outer) || p != end) return false;
    p = outer.contents;
    end = outer.contents + outer.contentsLength;
    if (!Take(&p, end, 0x30, &tbs) || !Take(&p, end, 0x30, &outerAlg) || !Take(&p, end, 0x03, &sig) || p != end)
        return false;
    // The first content octet of a BIT STRING counts the unused bits of its last octet, so it is 0
    // to 7, and must be 0 when no octets follow. A lone 00 is an empty signature and decodes; a
    // lone 03 does not.
    if (sig.contentsLength < 1 || sig.contents[0] > 7 || (sig.contentsLength == 1 && sig.contents[0] != 0))
        return false;
    const uint8_t *q = tbs.contents, *tend = tbs.contents + tbs.contentsLength;
    DecodedCrl c{};
    c.version = 1;
    // A list without the INTEGER is version 1. When the INTEGER is there it must be the single
    // octet 1, which is recorded as version 2, so c.version holds the human number and not the
    // encoded one.
    if (q < tend && *q == 0x02) {
        BerHeader version;
        if (!Take(&q, tend, 0x02, &version) || version.contentsLength != 1 || version.contents[0] != 1) return false;
        c.version = 2;
    }
    if (!Take(&q, tend, 0x30, &alg) || !Take(&q, tend, 0x30, &issuer) || !TakeTime(&q, tend, &c.thisUpdate) ||
        !TakeTime(&q, tend, &c.nextUpdate))
        return false;
    // revokedCertificates is optional. Left out, c.revoked stays empty and CrlFindSerial answers
    // that nothing is revoked. The entries themselves are not looked at until CrlFindSerial walks
    // them.
    if (q < tend && *q == 0x30) {
        if (!Take(&q, tend, 0x30, &revoked)) return false;
        c.revoked = Whole(revoked);
    }
    // What remains can only be the [0] wrapper (0xa0) around the Extensions SEQUENCE, and it must
    // reach the end of the TBS part. The wrapper's contents are passed on, because the extension
    // set expects the SEQUENCE itself.
    if (q != tend) {
        BerHeader extensions;
        if (c.version != 2 || !Take(&q, tend, 0xa0, &extensions) || q != tend ||
            !OnlyNonCriticalExtensions(extensions.contents, extensions.contentsLength))
            return false;
    }
    // The outer algorithm lies outside the signed bytes, so it has to equal the signed inner one
    // byte for byte, parameters included. The inner one is what gets kept.
    if (!ItemsEqual(alg.identifier, alg.totalLength, outerAlg.identifier, outerAlg.totalLength)) return false;
    c.signatureAlgorithm = Whole(alg);
    c.issuer = Whole(issuer);
    d->tbs = Whole(tbs);
    d->decoded = c;
    // The unused-bit count is split off here, so the signature data starts at the second content
    // octet.
    d->signature = {sig.contents + 1, sig.contentsLength - 1, sig.contents[0]};
    return true;
}

// ---- chains -----------------------------------------------------------------

int32_t ChainPrepend(CertChain *chain, const ChainElement &e) {
    // Grows by eight elements at a time. The elements are moved as plain bytes, so ownership of
    // the certificates goes along with them, and only the old array is freed. If allocation fails
    // the chain is unchanged and still valid.
    if (chain->count == chain->capacity) {
        uint32_t cap = chain->capacity + 8;
        auto *grown = static_cast<ChainElement *>(PkiAlloc(sizeof(ChainElement) * cap));
        if (grown == nullptr) return kPkiErrMemory;
        PkiMemCopy(grown, chain->elements, sizeof(ChainElement) * chain->count);
        PkiFreeZeroed(chain->elements);
        chain->elements = grown;
        chain->capacity = cap;
    }
    PkiMemMove(chain->elements + 1, chain->elements, sizeof(ChainElement) * chain->count);
    chain->elements[0] = e;
    // The worst status is kept up to date on each insertion, so reading it needs no walk. The
    // first element sets it without a comparison, since the zeros of an empty chain belong to no
    // certificate.
    if (chain->count == 0 || ChainRankCompare(e.status, e.time, chain->worstStatus, chain->worstTime) > 0) {
        chain->worstStatus = e.status;
        chain->worstTime = e.time;
    }
    ++chain->count;
    return 0;
}

// Moves src's elements behind an empty dst.
void ChainTake(CertChain *dst, CertChain *src) {
    // Frees whatever dst held, then empties src, so that each owned certificate has one holder and
    // a later CertChainFree of src releases nothing twice.
    CertChainFree(dst);
    *dst = *src;
    *src = {};
}

CertData &Cert(ListObject *o) { return *static_cast<CertData *>(o->data); }

// Equal DER settles the common case without decoding. Otherwise both names are parsed and compared
// under the rules of NameObjectsEqual. Running out of memory is the one error passed back; other
// failures count as a mismatch, so an odd name rules out one candidate and does not end the
// search.
int32_t NamesEqual(int32_t *equal, const BerItem &a, const BerItem &b, const ToolkitLog *log) {
    *equal = 0;
    if (ItemsEqual(a.data, a.length, b.data, b.length)) {
        *equal = 1;
        return 0;
    }
    ListObject *na = nullptr, *nb = nullptr;
    int32_t rc = NameObjectNew(&na);
    if (rc == 0) rc = NameObjectNew(&nb);
    if (rc == 0) rc = NameObjectSetDer(na, a.data, a.length, log);
    if (rc == 0) rc = NameObjectSetDer(nb, b.data, b.length, log);
    if (rc == 0) rc = NameObjectsEqual(equal, na, nb, log);
    NameObjectDestroy(&na);
    NameObjectDestroy(&nb);
    if (rc == kPkiErrMemory) return rc;
    if (rc != 0) *equal = 0; // names that cannot be read never match
    return 0;
}

// On failure the key object is destroyed here, so the caller has a key to release only when the
// result is 0. Errors that ChainFatal picks out pass through unchanged; the others are logged
// under label with kPkiErrNoChain.
int32_t KeyFromSpki(KeyObject **key, const uint8_t *der, size_t length, const char *label, const ToolkitLog *log) {
    if (KeyObjectNew(key) != 0) return kPkiErrMemory;
    int32_t rc = PublicKeyFromSpki(*key, nullptr, der, length, log);
    if (rc == 0) return 0;
    KeyObjectDestroy(key);
    if (ChainFatal(rc)) return rc;
    return LogToolkitError(label, rc, kPkiErrNoChain, log);
}

// Identifier contents alone, without tag and length, because that is the form in which
// ExtensionRecord keeps its id.
const uint8_t kOidBasicConstraints[] = {0x55, 0x1d, 0x13};
const uint8_t kOidKeyUsage[] = {0x55, 0x1d, 0x0f};

// The words an issuer certificate earns its subject, and whether a
// certificate holds a critical extension nobody here reads.
uint32_t IssuerWords(const DecodedCertificate *issuer) {
    // The result is a warning for the chain element and never refuses the chain. An issuer with
    // version value 0 is a version 1 certificate, which has no extensions to say whether it is a
    // CA, so it gets a word of its own.
    if (issuer->version == 0) return kChainV1Issuer;
    ExtensionSet *set = nullptr;
    if (ExtensionSetNew(&set) != 0) return kChainIssuerNotCa;
    // The two flags start out differently on purpose: being a CA must be stated by basic
    // constraints, while a missing key usage extension restricts nothing. An issuer without
    // readable extensions therefore ends as kChainIssuerNotCa.
    bool ca = false, signsCerts = true;
    if (issuer->extensions.length != 0 &&
        ExtensionSetFromDer(set, issuer->extensions.data, issuer->extensions.length) == 0) {
        const ExtensionRecord *r;
        if (ExtensionFind(&r, set, kOidBasicConstraints, sizeof kOidBasicConstraints) == 0) {
            // BasicConstraints ::= SEQUENCE { cA BOOLEAN DEFAULT FALSE, pathLen INTEGER OPTIONAL }
            BerHeader seq, flag;
            const uint8_t *p = r->value.data, *end = p + r->value.length;
            if (Take(&p, end, 0x30, &seq) && p == end) {
                const uint8_t *q = seq.contents;
                // An empty SEQUENCE is valid and means cA is FALSE by default; Take then fails and
                // ca stays false.
                if (Take(&q, seq.contents + seq.contentsLength, 0x01, &flag) && flag.contentsLength == 1 &&
                    flag.contents[0] != 0)
                    ca = true;
            }
        }
        // Once the extension is present it must grant the right; a malformed one counts as not
        // granting it. With contents 01 06, the 01 is the unused-bit count and 06 & 04 is nonzero,
        // so signing certificates is allowed. With 07 80 the result is zero and it is not.
        if (ExtensionFind(&r, set, kOidKeyUsage, sizeof kOidKeyUsage) == 0) {
            BerHeader bits;
            const uint8_t *p = r->value.data, *end = p + r->value.length;
            // keyCertSign is bit 5 of the first byte after the unused-bit count.
            signsCerts =
                Take(&p, end, 0x03, &bits) && p == end && bits.contentsLength >= 2 && (bits.contents[1] & 0x04) != 0;
        }
    }
    ExtensionSetDestroy(&set);
    return ca && signsCerts ? 0u : static_cast<uint32_t>(kChainIssuerNotCa);
}

uint32_t UnknownCriticalWord(const DecodedCertificate *cert) {
    if (cert->extensions.length == 0) return 0;
    ExtensionSet *set = nullptr;
    if (ExtensionSetNew(&set) != 0) return 0;
    uint32_t word = 0, count = 0;
    if (ExtensionSetFromDer(set, cert->extensions.data, cert->extensions.length) == 0 &&
        ExtensionCount(&count, set) == 0) {
        for (uint32_t i = 0; i < count; ++i) {
            const ExtensionRecord *r;
            if (ExtensionAt(&r, set, i) != 0 || r->critical == 0) continue;
            // These two are the extensions IssuerWords reads. An identifier may be added here only
            // together with code that acts on it, or a critical extension would go by unnoticed.
            if (ItemsEqual(r->id.data, r->id.length, kOidBasicConstraints, sizeof kOidBasicConstraints) ||
                ItemsEqual(r->id.data, r->id.length, kOidKeyUsage, sizeof kOidKeyUsage))
                continue;
            word = kChainUnknownCritical;
        }
    } else {
        word = kChainUnknownCritical; // extensions that cannot be read cannot be understood
    }
    ExtensionSetDestroy(&set);
    return word;
}

// The status of cert against its issuer's revocation list at t; *date gets
// the time that goes with 6 and 4.
int32_t RevocationCheck(uint32_t *status, uint32_t *date, const DecodedCertificate *cert, KeyObject *issuerKey,
                        uint32_t t, const CertificateStore *store, const ToolkitLog *log,
                        const SurrenderContext *surrender) {
    *status = kCertStatusNoCrl;
    *date = 0;
    // Starts from kCertStatusNoCrl, which stands whenever no usable list turns up. A store failure
    // that ChainFatal does not pick out is only a warning, so a missing list lowers the status of
    // the certificate without breaking the chain.
    StoreEntryList lists{};
    int32_t rc = store->selectRevocationList(&lists, cert->issuer.data, static_cast<uint32_t>(cert->issuer.length), t,
                                             store->data);
    if (rc != 0 || lists.count == 0) {
        StoreEntryListFree(&lists);
        if (ChainFatal(rc)) return rc;
        if (rc != 0) LogToolkitWarning("selecting CRL", rc, log);
        return 0;
    }
    ListObject *crl = nullptr;
    rc = CrlObjectNew(&crl);
    // Only the first list the store returns is used. The object makes its own copy of the DER, so
    // the store's entries can be freed straight after.
    if (rc == 0) rc = CrlObjectSetDer(crl, lists.entries[0].der, lists.entries[0].length, log);
    StoreEntryListFree(&lists);
    if (rc != 0) {
        ListObjectDestroy(&crl);
        if (ChainFatal(rc)) return rc;
        return LogToolkitWarning("reading CRL", rc, log);
    }
    const CrlData &d = Crl(crl);
    int32_t equal = 0;
    rc = NamesEqual(&equal, d.decoded.issuer, cert->issuer, log);
    // The store's choice is checked again: a list from another issuer, or one issued after t, is
    // ignored and the status stays kCertStatusNoCrl. An error from NamesEqual skips this branch
    // and all steps below and is returned at the end.
    if (rc == 0 && (equal == 0 || d.decoded.thisUpdate > t)) {
        ListObjectDestroy(&crl);
        return 0;
    }
    // The store answers every list as trusted; the list's signature is
    // checked all the same, so that a list inserted by anyone cannot revoke
    // or clear a certificate without its issuer's key.
    if (rc == 0) {
        int32_t vrc = VerifySignedPart(d.tbs, d.decoded.signatureAlgorithm, d.signature, issuerKey, log, surrender);
        if (vrc != 0) {
            ListObjectDestroy(&crl);
            if (ChainFatal(vrc)) return vrc;
            return LogToolkitWarning("verifying CRL signature", vrc, log);
        }
        // Having passed the signature check, the list is handed back to the store with the
        // kStoreSkip flag. This comes after verification so that a list that fails it is not
        // inserted from here.
        StoreEntryList entry{};
        rc = StoreEntryListAdd(&entry, d.der.data, static_cast<uint32_t>(d.der.length), kStoreSkip);
        if (rc == 0) {
            int32_t irc =
                store->insertRevocationList(d.decoded.issuer.data, static_cast<uint32_t>(d.decoded.issuer.length),
                                            d.decoded.thisUpdate, &entry, store->data);
            if (irc != 0) rc = LogToolkitWarning("inserting CRL", irc, log);
        }
        StoreEntryListFree(&entry);
    }
    if (rc == 0) {
        // Being listed wins over the age of the list: a serial found in an outdated list is still
        // revoked. Otherwise, with thisUpdate 100 and nextUpdate 200, t = 200 gives
        // kCertStatusCurrent and t = 250 gives kCertStatusCrlOutOfDate with date 100. Entries that
        // do not decode leave kCertStatusNoCrl.
        uint32_t found = 0, revokedAt = 0;
        int32_t frc = CrlFindSerial(&found, &revokedAt, &d, cert->serial.data, cert->serial.length);
        if (frc != 0) {
            LogToolkitWarning("decoding CRL entries", frc, log);
        } else if (found != 0) {
            *status = kCertStatusRevoked;
            *date = revokedAt;
        } else if (d.decoded.nextUpdate >= t) {
            *status = kCertStatusCurrent;
        } else {
            *status = kCertStatusCrlOutOfDate;
            *date = d.decoded.thisUpdate;
        }
    }
    ListObjectDestroy(&crl);
    return rc;
}

int32_t FindIssuer(KeyObject **issuerKey, CertChain *issuerChain, uint32_t *words, const DecodedCertificate *cert,
                   uint32_t depth, uint32_t checkTime, ListObject *trustList, const CertificateStore *store,
                   const ToolkitLog *log, const SurrenderContext *surrender);

} // namespace

// ---- trust list ---------------------------------------------------------------

int32_t CertListNew(ListObject **out) {
    // Only maxDepth needs a value here. The clean-up and the search rely on the other fields,
    // rootCount above all, starting at zero.
    int32_t rc = ListObjectNew(out, CertListCleanUp, sizeof(CertListData));
    if (rc != 0) return rc;
    static_cast<CertListData *>((*out)->data)->maxDepth = kChainDepthLimit;
    return 0;
}

// The data returned belongs to the list and lasts only as long as the list does. An object of
// another class is refused because its clean-up function differs.
int32_t CertListGetData(CertListData **out, ListObject *list) {
    if (ListObjectCheck(list, CertListCleanUp) != 0) return kPkiErrObject;
    *out = static_cast<CertListData *>(list->data);
    return 0;
}

// Copies both inputs. FindIssuer matches the name byte for byte against a certificate's issuer, so
// it must be the Name's DER in the same encoding, and the key must be a SubjectPublicKeyInfo.
// Duplicates are not refused; FindIssuer uses the first match.
int32_t InsertTrustedRoot(uint32_t *index, ListObject *list, const uint8_t *name, uint32_t nameLength,
                          const uint8_t *publicKey, uint32_t publicKeyLength) {
    CertListData *d;
    if (CertListGetData(&d, list) != 0) return kPkiErrObject;
    if ((name == nullptr && nameLength != 0) || (publicKey == nullptr && publicKeyLength != 0)) return kPkiErrData;
    // All three allocations are made before the list is touched, so running out of memory leaves
    // the existing roots as they were.
    auto *roots = static_cast<TrustedRoot *>(PkiAlloc(sizeof(TrustedRoot) * (d->rootCount + 1)));
    uint8_t *n = CopyBytes(name, nameLength), *k = CopyBytes(publicKey, publicKeyLength);
    if (roots == nullptr || n == nullptr || k == nullptr) {
        PkiFree(roots);
        PkiFreeZeroed(n);
        PkiFreeZeroed(k);
        return kPkiErrMemory;
    }
    PkiMemCopy(roots, d->roots, sizeof(TrustedRoot) * d->rootCount);
    roots[d->rootCount] = {kChainDepthLimit, n, nameLength, k, publicKeyLength};
    // Frees only the old array. The names and keys it pointed to now belong to the entries copied
    // into the new one.
    PkiFreeZeroed(d->roots);
    d->roots = roots;
    if (index != nullptr) *index = d->rootCount;
    ++d->rootCount;
    return 0;
}

// Takes ownership of both objects whatever happens: they are destroyed when list is not a trust
// list, so the caller must not use or free them afterwards. Objects from an earlier hand-over are
// destroyed first.
void CertListSetHandOver(ListObject *list, ListObject *certificates, ListObject *crls, uint32_t signerUnverified,
                         uint32_t signerIndex) {
    CertListData *d;
    if (CertListGetData(&d, list) != 0) {
        ListObjectDestroy(&certificates);
        ListObjectDestroy(&crls);
        return;
    }
    ListObjectDestroy(&d->unverifiedCertificates);
    ListObjectDestroy(&d->unverifiedCrls);
    d->unverifiedCertificates = certificates;
    d->unverifiedCrls = crls;
    d->signerUnverified = signerUnverified;
    d->signerIndex = signerIndex;
}

int32_t ObjectGroupNew(ListObject **out) { return ListObjectNew(out, GroupCleanUp, 0); }
int32_t ObjectGroupCheck(const ListObject *group) { return ListObjectCheck(group, GroupCleanUp); }

// ---- revocation lists -----------------------------------------------------------

int32_t CrlObjectNew(ListObject **out) { return ListObjectNew(out, CrlCleanUp, sizeof(CrlData)); }

// Clears the object before looking at the new DER, so after any later failure it holds no list and
// CrlObjectGet answers kPkiErrNoCrl.
int32_t CrlObjectSetDer(ListObject *crl, const uint8_t *der, size_t length, const ToolkitLog *log) {
    if (ListObjectCheck(crl, CrlCleanUp) != 0) return kPkiErrNoCrl;
    ListObjectClear(crl);
    if (der == nullptr || length == 0) return LogToolkitError("", kPkiErrCrlEncoding, kPkiErrCrlEncoding, log);
    if (length > kBerMaxEncoding) return kPkiErrTooLong;
    uint8_t *copy = CopyBytes(der, length);
    if (copy == nullptr) return kPkiErrMemory;
    // Once added, the block belongs to the list object and is released with it, which is why
    // CrlCleanUp has nothing to do. Until then the copy must be freed by hand.
    if (ListObjectAddBlock(crl, copy, static_cast<uint32_t>(length)) != 0) {
        PkiFreeZeroed(copy);
        return kPkiErrMemory;
    }
    CrlData &d = Crl(crl);
    CrlData fresh{};
    // Decodes the copy and not the caller's buffer, because the decoded items point into the bytes
    // they were read from. nextUpdate may equal thisUpdate but not precede it.
    if (!DecodeCrl(&fresh, copy, length) || fresh.decoded.nextUpdate < fresh.decoded.thisUpdate) {
        ListObjectClear(crl);
        return LogToolkitError("", kPkiErrCrlEncoding, kPkiErrCrlEncoding, log);
    }
    // Filled in last: a non-null der.data is the sign CrlObjectGet uses to tell that a list is
    // loaded.
    fresh.der = {copy, length};
    d = fresh;
    return 0;
}

// The result points into the object and goes stale when CrlObjectSetDer is called again or the
// object is destroyed.
int32_t CrlObjectGet(const CrlData **out, ListObject *crl) {
    if (ListObjectCheck(crl, CrlCleanUp) != 0) return kPkiErrNoCrl;
    if (Crl(crl).der.data == nullptr) return kPkiErrNoCrl;
    *out = &Crl(crl);
    return 0;
}

// Leading zeros are dropped from both serials, since a DER INTEGER needs a 00 sign octet that the
// certificate's decoded serial lacks: 00 9A in the list matches 9A. A serial of zero becomes empty
// on both sides and still matches.
int32_t CrlFindSerial(uint32_t *found, uint32_t *date, const CrlData *crl, const uint8_t *serial, size_t serialLength) {
    *found = 0;
    *date = 0;
    while (serialLength > 0 && serial[0] == 0) ++serial, --serialLength;
    if (crl->decoded.revoked.length == 0) return 0;
    BerHeader seq;
    const uint8_t *p = crl->decoded.revoked.data, *end = p + crl->decoded.revoked.length;
    if (!Take(&p, end, 0x30, &seq)) return kPkiErrCrlEncoding;
    p = seq.contents;
    end = seq.contents + seq.contentsLength;
    while (p < end) {
        BerHeader entry, number;
        if (!Take(&p, end, 0x30, &entry)) return kPkiErrCrlEncoding;
        const uint8_t *q = entry.contents, *qend = entry.contents + entry.contentsLength;
        uint32_t when;
        if (!Take(&q, qend, 0x02, &number) || !TakeTime(&q, qend, &when)) return kPkiErrCrlEncoding;
        // Only a version 2 list's entries carry extensions (a reason, a date).
        if (q != qend &&
            (crl->decoded.version != 2 || *q != 0x30 || !OnlyNonCriticalExtensions(q, static_cast<size_t>(qend - q))))
            return kPkiErrCrlEncoding;
        const uint8_t *n = number.contents;
        size_t nl = number.contentsLength;
        while (nl > 0 && n[0] == 0) ++n, --nl;
        // The first match supplies the date, and the walk goes on so that the syntax of the
        // remaining entries is checked too. The result must therefore be read before *found: a bad
        // later entry gives an error although *found is already 1.
        if (*found == 0 && ItemsEqual(n, nl, serial, serialLength)) {
            *found = 1;
            *date = when;
        }
    }
    return 0;
}

// ---- signatures and chains ---------------------------------------------------------

void CertChainFree(CertChain *chain) {
    // Destroys only certificates marked as owned. The one the caller passed to
    // VerifyCertificateChain is not marked, so it outlives the chain.
    for (uint32_t i = 0; i < chain->count; ++i)
        if (chain->elements[i].owned != 0) ListObjectDestroy(&chain->elements[i].cert);
    PkiFreeZeroed(chain->elements);
    *chain = {};
}

// A positive result means A is the worse one. A higher status is worse. At equal status the
// earlier time is worse, except for kCertStatusNotYetValid, where the later one is. Two current
// certificates ending at 100 and 200 thus make 100 the chain's time, and two that start at 100 and
// 200 make it 200.
int ChainRankCompare(uint32_t statusA, uint32_t timeA, uint32_t statusB, uint32_t timeB) {
    if (statusA != statusB) return statusA < statusB ? -1 : 1;
    if (timeA == timeB) return 0;
    bool aEarlier = timeA < timeB;
    if (statusA == kCertStatusNotYetValid) return aEarlier ? -1 : 1;
    return aEarlier ? 1 : -1;
}

// Compares from the root end towards element 0, so a difference near the root decides before one
// lower down. If the shared length ties, the shorter chain ranks lower, and FindIssuer prefers the
// lower.
int ChainCompare(const CertChain *a, const CertChain *b) {
    uint32_t n = a->count < b->count ? a->count : b->count;
    for (uint32_t i = 1; i <= n; ++i) {
        const ChainElement &x = a->elements[a->count - i], &y = b->elements[b->count - i];
        if (int c = ChainRankCompare(x.status, x.time, y.status, y.time)) return c;
    }
    if (a->count == b->count) return 0;
    return a->count < b->count ? -1 : 1;
}

// Checks a signature over the DER of the signed part, for certificates and revocation lists alike.
// The signature must be a whole number of octets.
int32_t VerifySignedPart(const BerItem &tbs, const BerItem &algorithm, const BerBits &signature, KeyObject *key,
                         const ToolkitLog *log, const SurrenderContext *surrender) {
    if (signature.unusedBits != 0) return kPkiErrSignature;
    AlgorithmObject *object = nullptr;
    if (AlgorithmObjectNew(&object) != 0) return kPkiErrMemory;
    int32_t rc = SignatureAlgorithmFromDer(object, algorithm.data, algorithm.length, log);
    if (rc == 0) {
        rc = VerifyInit(object, key, kToolkitChooser, surrender);
        if (rc != 0) rc = LogLowToolkitError("", rc, kPkiErrVerifyStart, log);
    }
    // VerifyUpdate takes a 32-bit length, so a longer input is refused before the cast could cut
    // it short.
    if (rc == 0 && tbs.length > UINT32_MAX) rc = kPkiErrData;
    if (rc == 0) {
        rc = VerifyUpdate(object, tbs.data, static_cast<uint32_t>(tbs.length), surrender);
        if (rc == 0)
            rc = VerifyFinal(object, signature.data, static_cast<uint32_t>(signature.length), nullptr, surrender);
        // The three results that mean the signature does not fit the data or key become
        // kPkiErrSignature. Other failures are logged as general errors, so callers can tell a
        // wrong signature from a check that could not be carried out.
        if (rc == kPkiMismatch || rc == kPkiBadData || rc == kPkiBadLength) rc = kPkiErrSignature;
        else if (rc != 0) rc = LogLowToolkitError("", rc, kPkiErrGeneral, log);
    }
    AlgorithmObjectDestroy(&object);
    return rc;
}

namespace {

// Sets *issuerKey, which the caller destroys, on success. A trusted root leaves *issuerChain and
// *words untouched, so the caller must pass them empty; an issuer from the store fills both.
int32_t FindIssuer(KeyObject **issuerKey, CertChain *issuerChain, uint32_t *words, const DecodedCertificate *cert,
                   uint32_t depth, uint32_t checkTime, ListObject *trustList, const CertificateStore *store,
                   const ToolkitLog *log, const SurrenderContext *surrender) {
    CertListData *tl;
    if (CertListGetData(&tl, trustList) != 0) return kPkiErrObject;
    for (uint32_t i = 0; i < tl->rootCount; ++i) {
        const TrustedRoot &root = tl->roots[i];
        // Roots come before the store, and the first whose name matches decides: if its depth
        // limit is reached or its key does not decode, the search fails without trying the store.
        if (!ItemsEqual(root.name, root.nameLength, cert->issuer.data, cert->issuer.length)) continue;
        // VerifyCertificateChain passes its own depth plus one. With a limit of 3, a root can be
        // the issuer at depth 1 or 2 but not at 3, so at most two certificates stand below it.
        if (root.depthLimit <= depth) return LogToolkitError("trust list depth", kPkiErrNoChain, kPkiErrNoChain, log);
        return KeyFromSpki(issuerKey, root.publicKey, root.publicKeyLength, "decoding TLCA public key", log);
    }
    // This limit also ends the recursion when certificates in the store name each other as issuers
    // in a circle.
    if (tl->maxDepth <= depth) return LogToolkitError("chain depth", kPkiErrNoChain, kPkiErrNoChain, log);
    StoreEntryList candidates{};
    int32_t rc = store->selectCertificatesBySubject(&candidates, cert->issuer.data,
                                                    static_cast<uint32_t>(cert->issuer.length), store->data);
    if (rc != 0) {
        StoreEntryListFree(&candidates);
        return ChainFatal(rc) ? rc : LogToolkitError("adding certificate to list object", rc, kPkiErrNoChain, log);
    }
    CertChain best{};
    for (uint32_t i = 0; i < candidates.count && rc == 0; ++i) {
        ListObject *candidate = nullptr;
        rc = CertObjectNew(&candidate);
        if (rc != 0) break;
        const DecodedCertificate *cd = nullptr;
        // A candidate that cannot be read is logged and skipped. Only an error that ChainFatal
        // picks out is put into rc, which ends the loop.
        int32_t crc = CertObjectSetDer(candidate, candidates.entries[i].der, candidates.entries[i].length, log);
        if (crc == 0) crc = CertObjectGetDer(nullptr, &cd, nullptr, candidate);
        if (crc != 0) {
            ListObjectDestroy(&candidate);
            if (ChainFatal(crc)) rc = crc;
            else LogToolkitWarning("reading certificate list object", crc, log);
            continue;
        }
        int32_t equal = 0;
        rc = NamesEqual(&equal, cd->subject, cert->issuer, log);
        // Same issuer, serial and subject means the candidate is the certificate whose issuer is
        // sought. Without this test a self-issued certificate in the store would be tried as its
        // own issuer until the depth limit.
        bool self = ItemsEqual(cd->issuer.data, cd->issuer.length, cert->issuer.data, cert->issuer.length) &&
                    ItemsEqual(cd->serial.data, cd->serial.length, cert->serial.data, cert->serial.length) &&
                    ItemsEqual(cd->subject.data, cd->subject.length, cert->subject.data, cert->subject.length);
        if (rc != 0 || equal == 0 || self) {
            ListObjectDestroy(&candidate);
            continue;
        }
        CertChain chain{};
        // The depth goes on unchanged because the callee adds one. Bit 0 of the store entry's
        // flags is carried into the call's flags; the other bits are dropped.
        crc = VerifyCertificateChain(&chain, depth, candidate, kChainCandidate | (candidates.entries[i].flags & 1),
                                     checkTime, trustList, store, log, surrender);
        if (crc != 0) {
            CertChainFree(&chain);
            ListObjectDestroy(&candidate);
            if (ChainFatal(crc)) rc = crc;
            continue;
        }
        // The callee leaves element 0 unowned, so up to this line the candidate has to be
        // destroyed by hand on each way out. From here CertChainFree does it.
        chain.elements[0].owned = 1; // the chain now holds the candidate
        // All candidates are tried and the best ranked chain is kept. On a tie the earlier one in
        // the store's order stays.
        if (best.count == 0 || ChainCompare(&chain, &best) < 0) ChainTake(&best, &chain);
        else CertChainFree(&chain);
    }
    StoreEntryListFree(&candidates);
    if (rc != 0) {
        CertChainFree(&best);
        return ChainFatal(rc) ? rc : LogToolkitError("selecting certificate chain", rc, kPkiErrNoChain, log);
    }
    if (best.count == 0) return LogToolkitError("selecting certificate chain", kPkiErrNoChain, kPkiErrNoChain, log);
    // The issuer's decoded data lives in the certificate held by best. Moving the chain into
    // issuerChain keeps that certificate alive, but freeing best would end it.
    const DecodedCertificate *issuer = Cert(best.elements[0].cert).decoded;
    rc = KeyFromSpki(issuerKey, issuer->subjectPublicKeyInfo.data, issuer->subjectPublicKeyInfo.length,
                     "decoding chain certificate public key", log);
    if (rc != 0) {
        CertChainFree(&best);
        return rc;
    }
    *words = IssuerWords(issuer);
    ChainTake(issuerChain, &best);
    return 0;
}

} // namespace

// Overwrites *chain without freeing it, so pass one that holds nothing. On success the caller
// frees it with CertChainFree and must keep cert alive meanwhile, as element 0 borrows it. On
// failure *chain is left empty.
int32_t VerifyCertificateChain(CertChain *chain, uint32_t depth, ListObject *cert, uint32_t flags, uint32_t checkTime,
                               ListObject *trustList, const CertificateStore *store, const ToolkitLog *log,
                               const SurrenderContext *surrender) {
    *chain = {};
    if (store == nullptr) return kPkiErrStore;
    const DecodedCertificate *c = nullptr;
    BerBits signature{};
    if (CertObjectGetDer(nullptr, &c, &signature, cert) != 0)
        return LogToolkitError("reading chain certificate", kPkiErrNoChain, kPkiErrNoChain, log);
    KeyObject *issuerKey = nullptr;
    CertChain above{};
    uint32_t words = 0;
    // The issuer is settled first, its whole chain included, because every later step needs its
    // key. On failure there is nothing to release here, as FindIssuer hands out neither key nor
    // chain.
    int32_t rc = FindIssuer(&issuerKey, &above, &words, c, depth + 1, checkTime, trustList, store, log, surrender);
    if (rc != 0) return rc;
    if ((flags & kChainTrusted) == 0) {
        rc = VerifySignedPart(Cert(cert).tbs, c->signatureAlgorithm, signature, issuerKey, log, surrender);
        if (rc != 0 && !ChainFatal(rc))
            rc = LogToolkitError("verifying certificate signature", rc, kPkiErrNoChain, log);
    }
    // Reached only with a verified signature or the kChainTrusted flag, so a certificate that
    // failed the check is not inserted into the store.
    if (rc == 0) {
        StoreEntryList entry{};
        BerItem der = Cert(cert).der;
        rc = StoreEntryListAdd(&entry, der.data, static_cast<uint32_t>(der.length), 0);
        if (rc == 0) {
            int32_t irc =
                store->insertCertificate(c->issuer.data, static_cast<uint32_t>(c->issuer.length), c->serial.data,
                                         static_cast<uint32_t>(c->serial.length), c->subject.data,
                                         static_cast<uint32_t>(c->subject.length), &entry, store->data);
            if (irc != 0) rc = LogToolkitWarning("inserting selected certificate", irc, log);
        }
        StoreEntryListFree(&entry);
    }
    // words describes the issuer but is recorded on the certificate it issued. Directly under a
    // trusted root it is 0.
    ChainElement element{cert, 0, 0, words | UnknownCriticalWord(c), 0};
    if (rc == 0) {
        uint32_t revocation = 0, date = 0;
        // The last second counts as valid. For an expired certificate revocation is judged as of
        // its end: with notAfter 500 and checkTime 900, the list is sought for time 500, and one
        // issued later is ignored.
        bool current = checkTime <= c->notAfter;
        rc =
            RevocationCheck(&revocation, &date, c, issuerKey, current ? checkTime : c->notAfter, store, log, surrender);
        // The order sets the precedence: revoked, then expired, then not yet valid, then whatever
        // the list showed. Apart from an outdated list, that last case carries notAfter, so the
        // time of a current certificate is the moment it ends.
        if (revocation == kCertStatusRevoked) {
            element.status = revocation;
            element.time = date;
        } else if (!current) {
            element.status = kCertStatusExpired;
            element.time = c->notAfter;
        } else if (c->notBefore > checkTime) {
            element.status = kCertStatusNotYetValid;
            element.time = c->notBefore;
        } else {
            element.status = revocation;
            element.time = revocation == kCertStatusCrlOutOfDate ? date : c->notAfter;
        }
    }
    KeyObjectDestroy(&issuerKey);
    if (rc == 0) {
        // The issuers' chain is taken over first and the certificate put in front of it. above is
        // then empty, and the CertChainFree below matters only when an earlier step failed.
        ChainTake(chain, &above);
        rc = ChainPrepend(chain, element);
    }
    CertChainFree(&above);
    if (rc == 0) {
        CertListData *tl = nullptr;
        // This cannot fail here, since FindIssuer has already refused an object that is not a
        // trust list.
        CertListGetData(&tl, trustList);
        // Runs at every level of the recursion, so the constraint also sees the partial chains of
        // candidate issuers, and verifiedCount goes up for each of those that passes.
        if (tl->constraint != nullptr && tl->constraint(chain, tl->constraintData, log) != 0)
            rc = LogToolkitError("checking certificate constraint", kPkiErrNoChain, kPkiErrNoChain, log);
        else ++tl->verifiedCount;
    }
    if (rc != 0) CertChainFree(chain);
    return rc;
}

// Reduces the chain to its worst element, so a revoked or expired issuer shows in the status of
// the certificate below it. *status and *time are written on success only.
int32_t CertificateStatus(uint32_t *status, uint32_t *time, ListObject *cert, uint32_t checkTime, ListObject *trustList,
                          const CertificateStore *store, const ToolkitLog *log, const SurrenderContext *surrender) {
    CertChain chain{};
    int32_t rc = VerifyCertificateChain(&chain, 0, cert, 0, checkTime, trustList, store, log, surrender);
    if (rc != 0) return rc;
    *status = chain.count == 0 ? kCertStatusCurrent : chain.worstStatus;
    *time = chain.count == 0 ? checkTime : chain.worstTime;
    CertChainFree(&chain);
    return 0;
}

// Asks whether the certificate verifies under its own key, without regard to trust. Issuer and
// subject must have identical DER. A key that does not decode or a signature that does not verify
// is logged as a warning and leaves *selfSigned at 0.
int32_t CertificateSelfSigned(int32_t *selfSigned, ListObject *cert, const ToolkitLog *log,
                              const SurrenderContext *surrender) {
    *selfSigned = 0;
    const DecodedCertificate *c = nullptr;
    BerBits signature{};
    if (CertObjectGetDer(nullptr, &c, &signature, cert) != 0) return kPkiErrNoCert;
    if (!ItemsEqual(c->issuer.data, c->issuer.length, c->subject.data, c->subject.length)) return 0;
    KeyObject *key = nullptr;
    if (KeyObjectNew(&key) != 0) return kPkiErrMemory;
    int32_t rc = PublicKeyFromSpki(key, nullptr, c->subjectPublicKeyInfo.data, c->subjectPublicKeyInfo.length, log);
    if (rc != 0) {
        KeyObjectDestroy(&key);
        return LogToolkitWarning("setting self-signed cert public key", rc, log);
    }
    rc = VerifySignedPart(Cert(cert).tbs, c->signatureAlgorithm, signature, key, log, surrender);
    KeyObjectDestroy(&key);
    if (rc == 0) {
        *selfSigned = 1;
        return 0;
    }
    return LogToolkitWarning("verifying self-signed cert signature", rc, log);
}

int32_t CrlStatus(ListObject *crl, uint32_t checkTime, ListObject *trustList, const CertificateStore *store,
                  const ToolkitLog *log, const SurrenderContext *surrender) {
    const CrlData *d;
    if (CrlObjectGet(&d, crl) != 0) return kPkiErrNoCrl;
    if (store == nullptr) return kPkiErrStore;
    // The list's issuer found as a certificate's issuer would be.
    DecodedCertificate probe{};
    // FindIssuer reads only the issuer, serial and subject of the certificate it is given, so the
    // empty serial and subject serve just to keep its self test from matching an ordinary
    // certificate.
    probe.issuer = d->decoded.issuer;
    KeyObject *key = nullptr;
    CertChain above{};
    uint32_t words = 0;
    // Depth starts at 0 because the list is not itself a link in the chain. checkTime serves to
    // build the issuer's chain; the list's own dates are not compared with it here.
    int32_t rc = FindIssuer(&key, &above, &words, &probe, 0, checkTime, trustList, store, log, surrender);
    // The issuers are released before the key is used, so the key object must not depend on their
    // memory.
    CertChainFree(&above);
    if (rc != 0) return rc;
    rc = VerifySignedPart(d->tbs, d->decoded.signatureAlgorithm, d->signature, key, log, surrender);
    KeyObjectDestroy(&key);
    if (rc != 0 && !ChainFatal(rc)) rc = LogToolkitError("verifying CRL signature", rc, kPkiErrNoChain, log);
    return rc;
}
