/*
 * Verifies a PKCS #7 signed message against a trust list and a certificate store, writing its
 * content to the output as it is digested. VerifySignedMessage reads the input into memory,
 * unwraps the outer layer and gives the body to ReadSignedData, which starts the digest, feeds it
 * the content, collects certificates and revocation lists and passes the signer to CheckSigner.
 * One MessageState carries the shared state through these steps and is released at the end of
 * VerifySignedMessage. The digest must be running before the content is read, and
 * ProcessCertificates must run before SignerKey searches the store. Content reaches the output
 * before the signature is checked, so a caller has to wait for the return code.
 */
#include "pki/signed_message.h"

#include "pki/algorithm_ids.h"
#include "pki/ber.h"
#include "pki/certificate.h"
#include "pki/chain.h"
#include "pki/chooser.h"
#include "pki/glue.h"
#include "pki/rsa.h"

namespace {

// One element of the message: like a header read, but indefinite lengths
// are followed (the decoder's reader gives their contents without the
// end-of-contents octets).
bool Next(const uint8_t **p, const uint8_t *end, BerHeader *h) {
    // The cursor moves only after the header has been read and accepted, so a failed read leaves
    // *p where it was. An exhausted range fails here too, which lets callers treat a missing
    // element and a malformed one alike.
    if (*p >= end || BerReadHeader(*p, static_cast<size_t>(end - *p), h) != 0) return false;
    // Only single-octet identifiers are accepted; that is why the rest of the code can compare
    // identifier[0] alone.
    if (h->identifierLength != 1) return false;
    *p += h->totalLength;
    return true;
}

// On a wrong tag the cursor has already moved past the element, so this cannot be used to probe.
// Optional elements are tested with Peek first and then read with Next.
bool NextTag(const uint8_t **p, const uint8_t *end, uint8_t tag, BerHeader *h) {
    return Next(p, end, h) && h->identifier[0] == tag;
}

// Looks at the tag octet without consuming it, and answers false at the end of the range, so an
// optional last element may simply be absent.
bool Peek(const uint8_t *p, const uint8_t *end, uint8_t tag) { return p < end && *p == tag; }

// The element with its header, as opposed to its contents alone; the signer's issuer name is
// looked up in this form. The result points into the message and owns nothing.
BerItem Whole(const BerHeader &h) { return {h.identifier, h.totalLength}; }

// Reads a non-negative INTEGER of one to four content octets; empty, longer or negative ones (top
// bit set) are refused and leave *value untouched. Contents 01 00 give 1, then 1 << 8 | 0 = 256.
bool SmallInt(const BerHeader &h, uint32_t *value) {
    if (h.contentsLength == 0 || h.contentsLength > 4 || (h.contents[0] & 0x80) != 0) return false;
    uint32_t v = 0;
    for (size_t i = 0; i < h.contentsLength; ++i) v = v << 8 | h.contents[i];
    *value = v;
    return true;
}

// The lengths are compared first, so PkiMemCompare never reads beyond the shorter of the two.
bool Same(const uint8_t *a, size_t an, const uint8_t *b, size_t bn) { return an == bn && PkiMemCompare(a, b, an) == 0; }

// One octet short of a full content type: ContentKind and CheckAttributes compare this much and
// then look at the octet that follows.
const uint8_t kOidContentPrefix[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07};
const uint8_t kOidMessageDigest[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x04};
const uint8_t kOidContentType[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x09, 0x03};

// The values equal the last octet of the content type's object identifier, so ContentKind can
// return that octet directly as the kind.
enum : uint32_t { kKindData = 1, kKindSigned = 2, kKindEnveloped = 3, kKindSignedEnveloped = 4, kKindDigested = 5 };

// 0 for an object identifier outside the content-type table.
uint32_t ContentKind(const BerHeader &oid) {
    if (oid.identifier[0] != 0x06 || oid.contentsLength != sizeof kOidContentPrefix + 1 ||
        PkiMemCompare(oid.contents, kOidContentPrefix, sizeof kOidContentPrefix) != 0)
        return 0;
    // An identifier ending in 2 after the prefix yields kKindSigned; one ending in 6 lies outside
    // the table and yields 0, which callers treat as bad data.
    uint8_t last = oid.contents[sizeof kOidContentPrefix];
    return last >= 1 && last <= 5 ? last : 0;
}

// Everything one verification shares between its steps. It starts zeroed, so the cleanup in
// VerifySignedMessage can run after a failure at any step; output, store, log, surrender and the
// trust list are borrowed from the caller.
struct MessageState {
    // Null until ReadSignedData meets a digest algorithm, and destroyed again when the message has
    // no signer. The same object digests first the content and then, if present, the authenticated
    // attributes.
    AlgorithmObject *digest;
    // The table row's record for digestId; its object identifier is what the recovered DigestInfo
    // must name.
    const AlgorithmIdRecord *digestRecord;
    uint32_t digestId;
    ListObject *certificates; // certificate objects, in message order
    ListObject *crls;
    // One flag for each entry of certificates, by index, allocated once the group has been read.
    // SignerKey may append a certificate later, which has no flag here, so ProcessCertificates
    // must not run after that.
    bool *certSettled;
    bool *crlSettled;
    uint32_t certsUnverified;
    uint32_t crlsUnverified;
    uint32_t signerUnverified;
    // Set where SignerKey finds the signer among the message's own certificates, and handed to the
    // trust list along with the group.
    uint32_t signerIndex;
    ListObject *trustList;
    // The data inside trustList, also used to return results: the undecodable counts and a copy of
    // the signer's certificate.
    CertListData *trust;
    uint32_t kind;
    uint32_t version;
    // Starts true and is cleared only when the message itself holds content; content from a
    // detached stream leaves it set.
    bool contentAbsent;
    // Set in CheckSigner when there is neither embedded content nor a detached stream. The signed
    // digest then goes to the output, since there is nothing here to compare it with.
    bool detachedMode;
    bool detachedGiven;
    bool signerChecked;
    ListObject *authenticated;
    // True when CheckAttributes had to create the set because the caller passed none; only then is
    // it destroyed at the end.
    bool ownsAuthenticated;
    const FileStreamCallbacks *output;
    const CertificateStore *store;
    const ToolkitLog *log;
    const SurrenderContext *surrender;
    // The moment at which chains and revocation lists are judged, fixed once so that all checks in
    // a run use the same time.
    uint32_t checkTime;
};

// Without an output, or with nothing to write, this succeeds silently, so a caller can verify
// without receiving the content. A failing callback is reported as kPkiErrStream whatever code it
// returned.
int32_t Write(MessageState &m, const uint8_t *data, size_t length) {
    if (m.output == nullptr || m.output->writeBytes == nullptr || length == 0) return 0;
    if (m.output->writeBytes(data, static_cast<uint32_t>(length), m.output->stream) != 0)
        return LogToolkitError("processing enhanced text stream", kPkiErrStream, kPkiErrStream, m.log);
    return 0;
}

// A piece of content: digested and written in pieces of at most 1000 bytes.
int32_t ContentPiece(MessageState &m, const uint8_t *data, size_t length) {
    while (length > 0) {
        // 2500 bytes go out as 1000, 1000 and 500.
        uint32_t n = length > 1000 ? 1000 : static_cast<uint32_t>(length);
        // A message without a digest algorithm still has its content written; it is just not
        // digested.
        if (m.digest != nullptr) {
            int32_t rc = DigestUpdate(m.digest, data, n);
            if (rc != 0) return LogLowToolkitError("processing enhanced text stream", rc, kPkiErrGeneral, m.log);
        }
        if (int32_t rc = Write(m, data, n)) return rc;
        data += n;
        length -= n;
    }
    return 0;
}

// The content OCTET STRING, primitive or constructed from pieces.
int32_t ContentOctets(MessageState &m, const BerHeader &h, int depth) {
    if (h.identifier[0] == 0x04) return ContentPiece(m, h.contents, h.contentsLength);
    // Anything other than a primitive or constructed OCTET STRING is refused. The depth limit
    // bounds the recursion, which nested pieces in the input would otherwise control.
    if (h.identifier[0] != 0x24 || depth > kBerMaxDepth) return kPkiErrData;
    const uint8_t *p = h.contents, *end = h.contents + h.contentsLength;
    // Pieces are taken in order and each goes through this same method, so the digest covers the
    // joined contents without the headers of the pieces.
    while (p < end) {
        BerHeader piece;
        if (!Next(&p, end, &piece)) return kPkiErrData;
        if (int32_t rc = ContentOctets(m, piece, depth + 1)) return rc;
    }
    return 0;
}

// Feeds content supplied apart from the message through ContentPiece, so it is digested and
// written to the output exactly like embedded content.
int32_t ReadDetached(MessageState &m, const FileStreamCallbacks *detached) {
    uint8_t buffer[1000];
    for (;;) {
        uint32_t count = 0;
        int rc = detached->readBytes(buffer, &count, sizeof buffer, detached->stream);
        // End of input is a return code of its own, and a count delivered together with it is
        // ignored; the callback must return its last bytes with 0 and signal the end on the next
        // call.
        if (rc == kPkiErrEndOfInput) break;
        // A count larger than the buffer is treated as a failed read, because ContentPiece would
        // otherwise read past the buffer's end.
        if (rc != 0 || count > sizeof buffer) {
            PkiZero(buffer, sizeof buffer);
            return kPkiErrContent;
        }
        if (int32_t prc = ContentPiece(m, buffer, count)) {
            PkiZero(buffer, sizeof buffer);
            return prc;
        }
    }
    PkiZero(buffer, sizeof buffer);
    return 0;
}

ListObject *CertAt(ListObject *group, uint32_t i) { return group->children[i]; }

// Name and public key must both match one entry of the trust list. A self-signed certificate that
// merely carries a root's name does not count.
bool IsRoot(const CertListData *tl, const DecodedCertificate *c) {
    for (uint32_t i = 0; i < tl->rootCount; ++i)
        if (Same(tl->roots[i].name, tl->roots[i].nameLength, c->subject.data, c->subject.length) &&
            Same(tl->roots[i].publicKey, tl->roots[i].publicKeyLength, c->subjectPublicKeyInfo.data,
                 c->subjectPublicKeyInfo.length))
            return true;
    return false;
}

// Puts a certificate from the message into the store, indexed by issuer, serial number and
// subject, where later chain building and SignerKey can find it.
int32_t InsertCert(MessageState &m, ListObject *cert, const char *label) {
    BerItem der{};
    const DecodedCertificate *c = nullptr;
    CertObjectGetDer(&der, &c, nullptr, cert);
    StoreEntryList entry{};
    int32_t rc = StoreEntryListAdd(&entry, der.data, static_cast<uint32_t>(der.length), 0);
    if (rc == 0) {
        rc = m.store->insertCertificate(c->issuer.data, static_cast<uint32_t>(c->issuer.length), c->serial.data,
                                        static_cast<uint32_t>(c->serial.length), c->subject.data,
                                        static_cast<uint32_t>(c->subject.length), &entry, m.store->data);
        // The value LogToolkitWarning returns replaces the store's error and decides whether the
        // run stops or goes on. The same pattern is used for the other warnings in
        // ProcessCertificates.
        if (rc != 0) rc = LogToolkitWarning(label, rc, m.log);
    }
    StoreEntryListFree(&entry);
    return rc;
}

// Settles what the message carries: roots by their match with the trust
// list, every other certificate and revocation list by its chain. Passes
// repeat while one settles something new, so the order of the message does
// not matter.
int32_t ProcessCertificates(MessageState &m) {
    uint32_t certCount = m.certificates->childCount, crlCount = m.crls->childCount;
    bool progress = true;
    int32_t rc = 0;
    // Each further pass needs at least one newly settled object, so the loop ends. With a root at
    // index 0 and its leaf at index 1, the leaf is tried first and may fail; the root is then
    // inserted, and the second pass tries the leaf again.
    while (progress && rc == 0) {
        progress = false;
        // Testing before the decrement lets the unsigned index run from certCount - 1 down to 0
        // and skips an empty group.
        for (uint32_t k = certCount; k-- > 0 && rc == 0;) {
            if (m.certSettled[k]) continue;
            ListObject *cert = CertAt(m.certificates, k);
            int32_t selfSigned = 0;
            rc = CertificateSelfSigned(&selfSigned, cert, m.log, m.surrender);
            if (rc != 0) {
                rc = LogToolkitWarning("checking self signed certificate", rc, m.log);
                if (rc != 0) break;
            }
            if (selfSigned != 0) {
                const DecodedCertificate *c = nullptr;
                CertObjectGetDer(nullptr, &c, nullptr, cert);
                // A self-signed certificate that is no root stays unsettled without counting as
                // progress, and so ends up among the unverified ones.
                if (!IsRoot(m.trust, c)) continue;
                rc = InsertCert(m, cert, "inserting self-signed certificate from message");
                // Marked even if the insertion failed, so a failure that the log lets pass is not
                // tried again on every pass.
                m.certSettled[k] = true;
                progress = true;
                continue;
            }
            uint32_t status, time;
            // Kept apart from rc: a certificate that cannot be verified yet is a warning, and
            // stays unsettled for the next pass.
            int32_t src =
                CertificateStatus(&status, &time, cert, m.checkTime, m.trustList, m.store, m.log, m.surrender);
            if (src == 0) {
                m.certSettled[k] = true;
                progress = true;
            } else {
                rc = LogToolkitWarning("selecting certificate status", src, m.log);
            }
        }
        for (uint32_t k = crlCount; k-- > 0 && rc == 0;) {
            if (m.crlSettled[k]) continue;
            ListObject *crl = CertAt(m.crls, k);
            int32_t src = CrlStatus(crl, m.checkTime, m.trustList, m.store, m.log, m.surrender);
            // A revocation list whose status fails is not inserted in the store and is tried again
            // if another pass follows.
            if (src != 0) {
                rc = LogToolkitWarning("checking status of CRL in message", src, m.log);
                continue;
            }
            const CrlData *d = nullptr;
            CrlObjectGet(&d, crl);
            StoreEntryList entry{};
            rc = StoreEntryListAdd(&entry, d->der.data, static_cast<uint32_t>(d->der.length), 0);
            if (rc == 0) {
                int32_t irc = m.store->insertRevocationList(d->decoded.issuer.data,
                                                            static_cast<uint32_t>(d->decoded.issuer.length),
                                                            d->decoded.thisUpdate, &entry, m.store->data);
                if (irc != 0) rc = LogToolkitWarning("inserting CRL from message", irc, m.log);
            }
            StoreEntryListFree(&entry);
            m.crlSettled[k] = true;
            progress = true;
        }
    }
    if (rc != 0) return rc;
    // What is still unsettled when a pass brings nothing new is flagged, not failed.
    // VerifySignedMessage turns the flags into its return code and hands the objects to the trust
    // list.
    for (uint32_t k = 0; k < certCount; ++k)
        if (!m.certSettled[k]) m.certsUnverified = 1;
    for (uint32_t k = 0; k < crlCount; ++k)
        if (!m.crlSettled[k]) m.crlsUnverified = 1;
    return 0;
}

// Certificates [0] or revocation lists [1]: each element into a new object;
// one that does not decode is counted, reported and left out.
int32_t ReadObjects(MessageState &m, const BerHeader &set, bool certificates) {
    ListObject *group = certificates ? m.certificates : m.crls;
    const uint8_t *p = set.contents, *end = set.contents + set.contentsLength;
    while (p < end) {
        BerHeader h;
        if (!Next(&p, end, &h)) return kPkiErrData;
        ListObject *object = nullptr;
        int32_t rc = certificates ? CertObjectNew(&object) : CrlObjectNew(&object);
        if (rc != 0) return kPkiErrMemory;
        rc = certificates ? CertObjectSetDer(object, h.identifier, h.totalLength, m.log)
                          : CrlObjectSetDer(object, h.identifier, h.totalLength, m.log);
        // Running out of memory ends the read, while any other decoding failure costs only the one
        // element.
        if (rc == kPkiErrMemory) {
            ListObjectDestroy(&object);
            return rc;
        }
        if (rc != 0) {
            ListObjectDestroy(&object);
            // The counts live in the trust list data so the caller can see that something was
            // dropped. Left-out elements take no place in the group, so indexes count decoded
            // objects only.
            ++(certificates ? m.trust->undecodableCertificates : m.trust->undecodableCrls);
            LogToolkitWarning(certificates ? "decoding certificate" : "decoding CRL", rc, m.log);
            continue;
        }
        // Once attached, the object belongs to the group and is released with it; until then it
        // must be destroyed here.
        if (ListObjectAttach(group, object) != 0) {
            ListObjectDestroy(&object);
            return kPkiErrMemory;
        }
    }
    return 0;
}

// Ends the running content digest. out must have room for 20 bytes, the limit passed to
// DigestFinal.
int32_t DigestFinish(MessageState &m, uint8_t *out, uint32_t *length) {
    int32_t rc = DigestFinal(m.digest, out, length, 20);
    return rc == 0 ? 0 : LogLowToolkitError("finalizing enhanced text stream", rc, kPkiErrGeneral, m.log);
}

// The signer's public key: through a verified chain, or else from the
// store or the message without one (and then the signer is unverified).
int32_t SignerKey(MessageState &m, KeyObject **key, const BerItem &issuer, const BerHeader &serialHeader) {
    // Leading zero octets are dropped but one octet is always kept: 00 8f is looked up as 8f, and
    // a lone 00 stays 00.
    const uint8_t *serial = serialHeader.contents;
    size_t serialLength = serialHeader.contentsLength;
    while (serialLength > 1 && serial[0] == 0) ++serial, --serialLength;
    StoreEntryList found{};
    int32_t rc = m.store->selectCertificate(&found, issuer.data, static_cast<uint32_t>(issuer.length), serial,
                                            static_cast<uint32_t>(serialLength), m.store->data);
    if (rc != 0) {
        StoreEntryListFree(&found);
        return ChainFatal(rc) ? rc : LogToolkitError("selecting certificate", rc, kPkiErrNoChain, m.log);
    }
    ListObject *cert = nullptr;
    const DecodedCertificate *c = nullptr;
    bool verified = false;
    // Only the first entry the store returns is considered. A certificate found here takes
    // precedence over one in the message with the same issuer and serial number.
    if (found.count != 0) {
        if (CertObjectNew(&cert) != 0) {
            StoreEntryListFree(&found);
            return kPkiErrMemory;
        }
        rc = CertObjectSetDer(cert, found.entries[0].der, found.entries[0].length, m.log);
        if (rc == 0) {
            CertChain chain{};
            int32_t crc =
                VerifyCertificateChain(&chain, 0, cert, 0, m.checkTime, m.trustList, m.store, m.log, m.surrender);
            CertChainFree(&chain);
            // An ordinary chain failure only leaves the signer unverified; a fatal one stops the
            // whole run.
            if (ChainFatal(crc)) rc = crc;
            // A store entry flagged as trusted counts as verified.
            verified = crc == 0 || (found.entries[0].flags & kStoreTrusted) != 0;
        }
        if (rc == 0 && !verified) {
            // Attaching the certificate to the message's group keeps it alive after this method,
            // so it can be handed to the caller for a decision.
            if (ListObjectAttach(m.certificates, cert) != 0) rc = kPkiErrMemory;
            else m.certsUnverified = 1;
        }
        // A certificate without an owner never reached the group, so nobody else would release it.
        if (rc != 0 && cert->owner == nullptr) ListObjectDestroy(&cert);
    }
    StoreEntryListFree(&found);
    if (rc != 0) return ChainFatal(rc) ? rc : LogToolkitError("selecting certificate", rc, kPkiErrNoChain, m.log);
    // The store had nothing, so the message's own certificates are searched. A match gives a
    // usable key, but verified stays false and the signer is reported as unverified.
    if (cert == nullptr) {
        for (uint32_t k = 0; k < m.certificates->childCount; ++k) {
            const DecodedCertificate *mc = nullptr;
            CertObjectGetDer(nullptr, &mc, nullptr, CertAt(m.certificates, k));
            if (Same(mc->issuer.data, mc->issuer.length, issuer.data, issuer.length) &&
                Same(mc->serial.data, mc->serial.length, serial, serialLength)) {
                cert = CertAt(m.certificates, k);
                m.signerIndex = k;
                break;
            }
        }
        if (cert == nullptr) return LogToolkitError("selecting certificate", kPkiErrNoChain, kPkiErrNoChain, m.log);
    }
    CertObjectGetDer(nullptr, &c, nullptr, cert);
    if (!verified) m.signerUnverified = 1;
    if (KeyObjectNew(key) != 0) rc = kPkiErrMemory;
    else rc = PublicKeyFromSpki(*key, nullptr, c->subjectPublicKeyInfo.data, c->subjectPublicKeyInfo.length, m.log);
    if (rc != 0 && !ChainFatal(rc))
        rc = LogToolkitError(verified ? "decoding public key" : "setting cert public key", rc,
                             verified ? kPkiErrNoChain : kPkiErrCertEncoding, m.log);
    if (rc == 0) {
        // Recorded for the caller, who may want to show who signed.
        BerItem der{};
        CertObjectGetDer(&der, nullptr, nullptr, cert);
        // The copy belongs to the trust list data and replaces any earlier one. If the allocation
        // fails the length is set to 0, so pointer and length stay consistent.
        PkiFreeZeroed(m.trust->signerCertificate);
        m.trust->signerCertificate = static_cast<uint8_t *>(PkiAlloc(der.length));
        if (m.trust->signerCertificate == nullptr) {
            m.trust->signerCertificateLength = 0;
            rc = kPkiErrMemory;
        } else {
            PkiMemCopy(m.trust->signerCertificate, der.data, der.length);
            m.trust->signerCertificateLength = static_cast<uint32_t>(der.length);
        }
    }
    // A certificate in the message's group is released with that group; only one that came from
    // the store and was verified has no owner here.
    if (cert != nullptr && cert->owner == nullptr) ListObjectDestroy(&cert);
    return rc;
}

// The signed digest recovered from the encrypted digest: PKCS #1 block type 1
// holding a DigestInfo.
int32_t RecoverDigest(MessageState &m, KeyObject *key, const BerHeader &encrypted, uint8_t *info,
                      uint32_t *infoLength) {
    AlgorithmObject *rsa = nullptr;
    if (AlgorithmObjectNew(&rsa) != 0) return kPkiErrMemory;
    int32_t rc = AlgorithmObjectSetInfo(rsa, AlgInfoRsaPublic, nullptr);
    if (rc == 0) rc = DecryptInit(rsa, key, kToolkitChooser, m.surrender);
    uint32_t part = 0, last = 0;
    // info must hold 256 bytes: the update may fill the first part of them and the final call
    // writes behind it, so the limits 256 and 256 - part add up to the same buffer.
    if (rc == 0)
        rc = DecryptUpdate(rsa, info, &part, 256, encrypted.contents, static_cast<uint32_t>(encrypted.contentsLength),
                           nullptr, m.surrender);
    if (rc == 0) rc = DecryptFinal(rsa, info + part, &last, 256 - part, nullptr, m.surrender);
    AlgorithmObjectDestroy(&rsa);
    if (rc != 0) {
        // A signature that does not decrypt to well-formed padding is a signature that does not
        // match, so these codes become kPkiErrMismatch instead of a general error.
        if (rc == kPkiBadData || rc == kPkiBadLength || rc == kPkiOutputTooSmall) return kPkiErrMismatch;
        return LogLowToolkitError("decoding signer info", rc, kPkiErrGeneral, m.log);
    }
    *infoLength = part + last;
    return 0;
}

// Checks the DigestInfo against the message's digest algorithm; the digest
// it holds goes to *digest.
int32_t ReadDigestInfo(MessageState &m, const uint8_t *info, uint32_t length, const uint8_t **digest,
                       uint32_t *digestLength) {
    // The result points into info, so the caller must keep that buffer intact until the digest has
    // been compared or written.
    BerHeader seq, alg, oid, value;
    const uint8_t *p = info, *end = info + length;
    if (!NextTag(&p, end, 0x30, &seq) || p != end) return kPkiErrMismatch;
    p = seq.contents;
    end = seq.contents + seq.contentsLength;
    if (!NextTag(&p, end, 0x30, &alg) || !NextTag(&p, end, 0x04, &value) || p != end) return kPkiErrMismatch;
    const uint8_t *q = alg.contents;
    if (!NextTag(&q, alg.contents + alg.contentsLength, 0x06, &oid) ||
        !Same(oid.contents, oid.contentsLength, m.digestRecord->oid, m.digestRecord->oidLength))
        return kPkiErrMismatch;
    // Keeps the recovered digest within the 20 bytes that the computed digests have room for.
    if (value.contentsLength > 20) return kPkiErrOutputTooSmall;
    *digest = value.contents;
    *digestLength = static_cast<uint32_t>(value.contentsLength);
    return 0;
}

// Links the content to the signature in two steps: the message digest attribute must equal the
// content's digest, and the digest of the attributes themselves goes to expected, which
// CheckSigner compares with the signed one.
int32_t CheckAttributes(MessageState &m, const BerHeader &attrs, uint8_t *expected, uint32_t *expectedLength) {
    // The attributes are signed as a SET: the same bytes with the SET tag.
    auto *der = static_cast<uint8_t *>(PkiAlloc(attrs.totalLength));
    if (der == nullptr) return kPkiErrMemory;
    PkiMemCopy(der, attrs.identifier, attrs.totalLength);
    // In the message the attributes carry the context tag 0xa0. Only this copy is changed, because
    // the message buffer is read through const pointers.
    der[0] = 0x31;
    int32_t rc = 0;
    if (m.authenticated == nullptr) {
        rc = AttributeSetNew(&m.authenticated);
        m.ownsAuthenticated = rc == 0;
    }
    if (rc == 0) rc = AttributeSetFromDer(m.authenticated, der, attrs.totalLength);
    // Attributes that cannot be parsed are a fault of the message, so the attribute module's own
    // codes are reported as kPkiErrData.
    if (rc == kPkiErrAttributes || rc == kPkiErrObject) rc = kPkiErrData;
    uint32_t tag = 0, digestLength = 0, typeLength = 0;
    const uint8_t *digest = nullptr, *type = nullptr;
    if (rc == 0) {
        rc = AttributeSetSingleValue(&tag, &digest, &digestLength, m.authenticated, kOidMessageDigest,
                                     sizeof kOidMessageDigest);
        // The message digest must be an OCTET STRING, and a missing attribute is bad data as well:
        // without it nothing would tie the signature to the content.
        if (rc == 0 && tag != 0x04) rc = kPkiErrData;
        if (rc != 0 && rc != kPkiErrMemory) rc = kPkiErrData;
    }
    if (rc == 0) {
        rc =
            AttributeSetSingleValue(&tag, &type, &typeLength, m.authenticated, kOidContentType, sizeof kOidContentType);
        if (rc == 0 && tag != 0x06) rc = kPkiErrData;
        if (rc != 0 && rc != kPkiErrMemory)
            rc = LogToolkitError("getting content type attribute", rc, kPkiErrData, m.log);
        else if (rc == 0 && !(typeLength == sizeof kOidContentPrefix + 1 &&
                              PkiMemCompare(type, kOidContentPrefix, sizeof kOidContentPrefix) == 0 &&
                              type[sizeof kOidContentPrefix] == kKindData))
            rc = kPkiErrMismatch;
    }
    if (rc == 0) {
        // With no content to digest, the attribute's value is written out for the caller to
        // compare with its own digest of the content.
        if (m.detachedMode) {
            rc = Write(m, digest, digestLength);
        } else {
            uint8_t content[20];
            uint32_t contentLength = 0;
            rc = DigestFinish(m, content, &contentLength);
            if (rc == 0 && !Same(content, contentLength, digest, digestLength)) rc = kPkiErrMismatch;
        }
    }
    if (rc == 0) {
        // Restarts the digest object for the attributes. This has to follow DigestFinish above, or
        // the content's digest would be lost.
        rc = DigestInit(m.digest, kToolkitChooser, m.surrender);
        if (rc == 0) rc = DigestUpdate(m.digest, der, static_cast<uint32_t>(attrs.totalLength));
        if (rc == 0) rc = DigestFinal(m.digest, expected, expectedLength, 20);
        if (rc != 0) rc = LogLowToolkitError("decoding signer info", rc, kPkiErrGeneral, m.log);
    }
    PkiFreeZeroed(der);
    return rc;
}

// Checks the one signer: parses its fields, settles the certificates, then compares the digest
// recovered from the signature with the one computed here. Each step returns on failure, so
// signerChecked is set only after all of them have succeeded.
int32_t CheckSigner(MessageState &m, const BerHeader &info, ListObject *unauthenticated) {
    const uint8_t *p = info.contents, *end = info.contents + info.contentsLength;
    BerHeader version, sid, issuer, serial, digestAlg, attrs{}, encAlg, encrypted, unattrs{};
    uint32_t v = 0;
    if (!NextTag(&p, end, 0x02, &version) || !SmallInt(version, &v) || v != 1) return kPkiErrData;
    if (!NextTag(&p, end, 0x30, &sid) || !NextTag(&p, end, 0x30, &digestAlg)) return kPkiErrData;
    // The two attribute sets are optional and told apart by tag: 0xa0 before the encryption
    // algorithm is signed, 0xa1 after the encrypted digest is not.
    bool hasAttrs = Peek(p, end, 0xa0);
    if (hasAttrs && !Next(&p, end, &attrs)) return kPkiErrData;
    if (!NextTag(&p, end, 0x30, &encAlg) || !NextTag(&p, end, 0x04, &encrypted)) return kPkiErrData;
    bool hasUnattrs = Peek(p, end, 0xa1);
    if (hasUnattrs && !Next(&p, end, &unattrs)) return kPkiErrData;
    if (p != end) return kPkiErrData;
    const uint8_t *q = sid.contents, *qend = sid.contents + sid.contentsLength;
    if (!NextTag(&q, qend, 0x30, &issuer) || !NextTag(&q, qend, 0x02, &serial) || q != qend) return kPkiErrData;
    // A signer needs a digest, so a message that lists no digest algorithm may carry certificates
    // but no signer.
    if (m.digest == nullptr) return LogToolkitError("decoding signer info", kPkiErrData, kPkiErrData, m.log);
    if (m.contentAbsent && !m.detachedGiven) m.detachedMode = true;

    // Must come before SignerKey: roots from the message enter the store here, and the signer's
    // chain is then built from that store.
    if (int32_t rc = ProcessCertificates(m)) return rc;

    uint8_t expected[20];
    uint32_t expectedLength = 0;
    if (hasAttrs) {
        if (int32_t rc = CheckAttributes(m, attrs, expected, &expectedLength)) return rc;
    }
    {
        // The object serves only to test the algorithm against the accepted list; RecoverDigest
        // creates its own.
        AlgorithmObject *probe = nullptr;
        if (AlgorithmObjectNew(&probe) != 0) return kPkiErrMemory;
        int32_t rc = AlgorithmSetFromDerByList(probe, encAlg.identifier, encAlg.totalLength, kAcceptedDigestEncryption);
        AlgorithmObjectDestroy(&probe);
        if (rc == kPkiNoMemory) return kPkiErrMemory;
        if (rc != 0) return LogLowToolkitError("reading digest encryption algorithm", rc, kPkiErrData, m.log);
    }
    KeyObject *key = nullptr;
    if (int32_t rc = SignerKey(m, &key, Whole(issuer), serial)) {
        // SignerKey may have created the key before it failed, so it is released on this path too.
        KeyObjectDestroy(&key);
        return rc;
    }
    uint8_t recovered[256];
    uint32_t recoveredLength = 0;
    int32_t rc = RecoverDigest(m, key, encrypted, recovered, &recoveredLength);
    KeyObjectDestroy(&key);
    const uint8_t *signedDigest = nullptr;
    uint32_t signedLength = 0;
    if (rc == 0) rc = ReadDigestInfo(m, recovered, recoveredLength, &signedDigest, &signedLength);
    if (rc == 0) {
        // Without attributes the signature covers the content directly. In detached mode the
        // signed digest is written out uncompared, and the caller has to do the comparison.
        if (m.detachedMode && !hasAttrs) {
            rc = Write(m, signedDigest, signedLength);
        } else {
            if (!hasAttrs) rc = DigestFinish(m, expected, &expectedLength);
            if (rc == 0 && !Same(expected, expectedLength, signedDigest, signedLength)) rc = kPkiErrMismatch;
        }
    }
    // Only now may the buffer be wiped, since signedDigest points into it.
    PkiZero(recovered, sizeof recovered);
    // These attributes are not covered by the signature; they are handed to the caller only after
    // the signer's checks have succeeded.
    if (rc == 0 && hasUnattrs && unauthenticated != nullptr) {
        auto *der = static_cast<uint8_t *>(PkiAlloc(unattrs.totalLength));
        if (der == nullptr) return kPkiErrMemory;
        PkiMemCopy(der, unattrs.identifier, unattrs.totalLength);
        der[0] = 0x31;
        rc = AttributeSetFromDer(unauthenticated, der, unattrs.totalLength);
        if (rc != 0 && rc != kPkiErrMemory) rc = kPkiErrData;
        PkiFreeZeroed(der);
    }
    if (rc == 0) m.signerChecked = true;
    return rc;
}

// Reads the whole input; the message is bounded, so it is kept in memory and
// every element is read against the bytes actually there.
int32_t ReadInput(const FileStreamCallbacks *input, uint8_t **out, size_t *length) {
    *out = nullptr;
    *length = 0;
    // *out and *length are already cleared at this point, so *out stays null on every failure and
    // the caller can free it unconditionally.
    if (input == nullptr || input->readBytes == nullptr) return kPkiErrInput;
    size_t capacity = 0;
    uint8_t *buffer = nullptr;
    for (;;) {
        // The buffer grows only when full, doubling from 4096. A 5000-byte message fills 4096,
        // moves to an 8192-byte buffer and ends there. The limit is tested at the same moment, so
        // a full buffer of kMaxMessageBytes or more is refused without another read.
        if (*length == capacity) {
            if (capacity >= kMaxMessageBytes) {
                PkiFreeZeroed(buffer);
                return kPkiErrInput;
            }
            size_t grown = capacity == 0 ? 4096 : capacity * 2;
            auto *b = static_cast<uint8_t *>(PkiAlloc(grown));
            if (b == nullptr) {
                PkiFreeZeroed(buffer);
                return kPkiErrMemory;
            }
            if (*length != 0) PkiMemCopy(b, buffer, *length);
            PkiFreeZeroed(buffer);
            buffer = b;
            capacity = grown;
        }
        uint32_t room = static_cast<uint32_t>(capacity - *length), count = 0;
        int rc = input->readBytes(buffer + *length, &count, room, input->stream);
        if (rc == kPkiErrEndOfInput) break;
        // A count beyond the room offered would push *length past the allocation, so it is refused
        // like a read error.
        if (rc != 0 || count > room) {
            PkiFreeZeroed(buffer);
            return kPkiErrInput;
        }
        *length += count;
    }
    *out = buffer;
    return 0;
}

// Walks the signed body in its encoded order: version, digest algorithms, content, certificates,
// revocation lists, signers. Content is digested as it is met, which works because the algorithm
// comes first. Objects created here stay in the state, and VerifySignedMessage releases them after
// an error.
int32_t ReadSignedData(MessageState &m, const BerHeader &body, const FileStreamCallbacks *detached,
                       ListObject *unauthenticated) {
    const uint8_t *p = body.contents, *end = body.contents + body.contentsLength;
    BerHeader version, digests, inner;
    if (!NextTag(&p, end, 0x02, &version) || !SmallInt(version, &m.version) || m.version > 1) return kPkiErrData;
    if (!NextTag(&p, end, 0x31, &digests) || !NextTag(&p, end, 0x30, &inner)) return kPkiErrData;
    // digestAlgorithms: at most one.
    const uint8_t *d = digests.contents, *dend = digests.contents + digests.contentsLength;
    while (d < dend) {
        BerHeader alg;
        if (!Next(&d, dend, &alg)) return kPkiErrData;
        // A digest left by an earlier round means this is the second algorithm.
        if (m.digest != nullptr)
            return LogToolkitError("decoding digest algorithm", kPkiErrDigestUnsupported, kPkiErrDigestUnsupported,
                                   m.log);
        if (AlgorithmObjectNew(&m.digest) != 0) return kPkiErrMemory;
        int32_t rc = AlgorithmSetFromDerByList(m.digest, alg.identifier, alg.totalLength, kAcceptedDigests);
        if (rc == kPkiNoMemory) return kPkiErrMemory;
        if (rc == 0) rc = DigestIdOfObject(&m.digestId, m.digest, m.log);
        if (rc != 0) return LogLowToolkitError("decoding digest algorithm", rc, kPkiErrDigestUnsupported, m.log);
        for (const AlgorithmRow *row = kDigestRows; row->record != nullptr; ++row)
            if (row->id == m.digestId) m.digestRecord = row->record;
        // The digest must be running before the content below is fed to it.
        rc = DigestInit(m.digest, kToolkitChooser, m.surrender);
        if (rc != 0) return LogLowToolkitError("initializing digest algorithm", rc, kPkiErrDigestAlgorithm, m.log);
    }
    // contentInfo: data, with its content or without.
    const uint8_t *c = inner.contents, *cend = inner.contents + inner.contentsLength;
    BerHeader type;
    // Nested message types are refused: the signed content has to be plain data.
    if (!NextTag(&c, cend, 0x06, &type) || ContentKind(type) != kKindData) return kPkiErrData;
    if (c < cend) {
        BerHeader explicitContent, octets;
        if (!NextTag(&c, cend, 0xa0, &explicitContent) || c != cend) return kPkiErrData;
        const uint8_t *o = explicitContent.contents;
        if (!Next(&o, explicitContent.contents + explicitContent.contentsLength, &octets) ||
            o != explicitContent.contents + explicitContent.contentsLength)
            return kPkiErrData;
        // Embedded content wins: the detached stream is read only when the message holds none.
        m.contentAbsent = false;
        if (int32_t rc = ContentOctets(m, octets, 0)) return rc;
    } else if (detached != nullptr) {
        if (int32_t rc = ReadDetached(m, detached)) return rc;
    }
    if (Peek(p, end, 0xa0)) {
        BerHeader set;
        if (!Next(&p, end, &set)) return kPkiErrData;
        if (int32_t rc = ReadObjects(m, set, true)) return rc;
    }
    if (Peek(p, end, 0xa1)) {
        BerHeader set;
        if (!Next(&p, end, &set)) return kPkiErrData;
        if (int32_t rc = ReadObjects(m, set, false)) return rc;
    }
    uint32_t certCount = m.certificates->childCount, crlCount = m.crls->childCount;
    // The extra element keeps the request above zero bytes when the message carries no
    // certificates. Both arrays must exist before ProcessCertificates runs, which indexes them by
    // position in the groups.
    m.certSettled = static_cast<bool *>(PkiAlloc(certCount + 1));
    m.crlSettled = static_cast<bool *>(PkiAlloc(crlCount + 1));
    if (m.certSettled == nullptr || m.crlSettled == nullptr) return kPkiErrMemory;
    PkiMemSet(m.certSettled, 0, certCount + 1);
    PkiMemSet(m.crlSettled, 0, crlCount + 1);
    BerHeader signers;
    if (!NextTag(&p, end, 0x31, &signers) || p != end) return kPkiErrData;
    const uint8_t *s = signers.contents, *send = signers.contents + signers.contentsLength;
    uint32_t signerCount = 0;
    while (s < send) {
        BerHeader info;
        if (!NextTag(&s, send, 0x30, &info)) return kPkiErrData;
        // A second signer is an error, even though the first has already been checked by then.
        if (++signerCount > 1) return LogToolkitError("decoding signer info", kPkiErrData, kPkiErrData, m.log);
        int32_t rc = CheckSigner(m, info, unauthenticated);
        // The listed codes are part of what the caller may see and pass unchanged; any other is
        // logged and reported as a general error.
        if (rc != 0 && !ChainFatal(rc) && rc != kPkiErrData && rc != kPkiErrMismatch && rc != kPkiErrNoChain &&
            rc != kPkiErrStream && rc != kPkiErrOutputTooSmall && rc != kPkiErrCertEncoding)
            rc = LogToolkitError("decoding signer info", rc, kPkiErrGeneral, m.log);
        if (rc != 0) return rc;
    }
    // Reached without a signer: the certificates are still settled, and the digest is dropped
    // because VerifySignedMessage recognises a certificates-only message by its absence.
    if (!m.signerChecked) {
        if (int32_t rc = ProcessCertificates(m)) return rc;
        AlgorithmObjectDestroy(&m.digest);
    }
    return 0;
}

} // namespace

// Sets up the state, unwraps the message and turns the state into results. After the two early
// checks all paths run to the common cleanup at the end. kPkiErrSomeCertsUnverified is not a plain
// failure: the signature matched, the outputs are filled in, and the unverified certificates wait
// in the trust list.
int32_t VerifySignedMessage(const FileStreamCallbacks *output, uint32_t *recipientIndex, ListObject *trustList,
                            ListObject *keyLookup, uint32_t *version, uint32_t *flags, void *contentKey,
                            uint32_t *digestId, ListObject *authenticatedAttributes,
                            ListObject *unauthenticatedAttributes, const FileStreamCallbacks *input,
                            const FileStreamCallbacks *detached, ListObject *recipients, const CertificateStore *store,
                            const ToolkitLog *log, const SurrenderContext *surrender) {
    (void)keyLookup;
    (void)contentKey;
    MessageState m{};
    // These checks return directly because nothing has been allocated yet.
    if (CertListGetData(&m.trust, trustList) != 0) return kPkiErrObject;
    if (store == nullptr) return kPkiErrStore;
    m.trustList = trustList;
    m.kind = kKindSigned;
    m.version = 1;
    m.contentAbsent = true;
    m.detachedGiven = detached != nullptr;
    m.authenticated = authenticatedAttributes;
    m.output = output;
    m.store = store;
    m.log = log;
    m.surrender = surrender;
    m.checkTime = m.trust->checkTime;
    // A check time of 0 in the trust list means the current time.
    if (m.checkTime == 0) PkiTime(&m.checkTime);
    // Results of an earlier run with the same trust list are cleared first, so a failure does not
    // leave the previous signer's certificate behind.
    m.trust->undecodableCertificates = 0;
    m.trust->undecodableCrls = 0;
    PkiFreeZeroed(m.trust->signerCertificate);
    m.trust->signerCertificate = nullptr;
    m.trust->signerCertificateLength = 0;

    uint8_t *message = nullptr;
    size_t length = 0;
    int32_t rc = ReadInput(input, &message, &length);
    if (rc == 0 && (ObjectGroupNew(&m.certificates) != 0 || ObjectGroupNew(&m.crls) != 0)) rc = kPkiErrMemory;
    if (rc == 0) {
        const uint8_t *p = message, *end = message + length;
        BerHeader outer{}, type{}, explicitContent{}, body{};
        // The outer sequence must span the whole input; bytes after it make the message invalid.
        if (!NextTag(&p, end, 0x30, &outer) || p != end) rc = kPkiErrData;
        // Nothing of the outer header is read unless it was found whole.
        const uint8_t *q = rc == 0 ? outer.contents : nullptr;
        const uint8_t *qend = rc == 0 ? outer.contents + outer.contentsLength : nullptr;
        if (rc == 0 && (!NextTag(&q, qend, 0x06, &type) || ContentKind(type) == 0)) rc = kPkiErrData;
        if (rc == 0) m.kind = ContentKind(type);
        // These two kinds are recognised by ContentKind but not accepted as an outer message.
        if (rc == 0 && (m.kind == kKindData || m.kind == kKindDigested)) rc = kPkiErrData;
        if (rc == 0 && (!NextTag(&q, qend, 0xa0, &explicitContent) || q != qend)) rc = kPkiErrData;
        const uint8_t *b = rc == 0 ? explicitContent.contents : nullptr;
        const uint8_t *bend = rc == 0 ? explicitContent.contents + explicitContent.contentsLength : nullptr;
        if (rc == 0 && (!NextTag(&b, bend, 0x30, &body) || b != bend)) rc = kPkiErrData;
        if (rc == 0 && m.kind == kKindSigned) {
            rc = ReadSignedData(m, body, detached, unauthenticatedAttributes);
        } else if (rc == 0) {
            // Enveloped kinds: the version is checked, then the content key
            // would need a recipient's private key, which no chooser offers.
            const uint8_t *e = body.contents;
            BerHeader v;
            if (!NextTag(&e, body.contents + body.contentsLength, 0x02, &v) || !SmallInt(v, &m.version) ||
                (m.kind == kKindEnveloped ? m.version != 0 : m.version > 1))
                rc = kPkiErrData;
            else rc = recipients == nullptr ? kPkiErrNoRecipient : kPkiErrNoAlgorithm;
        }
    }
    PkiFreeZeroed(message);
    if (rc == 0 && (m.certsUnverified != 0 || m.crlsUnverified != 0 || m.signerUnverified != 0)) {
        ListObject *certs = nullptr, *crls = nullptr;
        // Ownership moves to the trust list; clearing the members keeps the cleanup below from
        // destroying groups that were handed over.
        if (m.certsUnverified != 0 || m.signerUnverified != 0) certs = m.certificates, m.certificates = nullptr;
        if (m.crlsUnverified != 0) crls = m.crls, m.crls = nullptr;
        CertListSetHandOver(trustList, certs, crls, m.signerUnverified, m.signerIndex);
        rc = m.signerUnverified != 0 ? kPkiErrSomeCertsUnverified : kPkiErrSomeCrlsUnverified;
    } else if (rc == 0) {
        // Replaces what an earlier run may have handed over, so the caller does not find old
        // unverified certificates after a full success.
        CertListSetHandOver(trustList, nullptr, nullptr, 0, 0);
    }
    if (rc == kPkiErrFile) rc = kPkiErrInput;
    if (rc == kPkiErrEncryption) rc = kPkiErrData;
    // For any other result the output parameters keep the values the caller put in them.
    if (rc == 0 || rc == kPkiErrSomeCertsUnverified) {
        // With the content supplied through the detached stream, contentAbsent is still set, so a
        // verified message reports kMessageFlagNoContent + kMessageFlagSigned; with embedded
        // content it is kMessageFlagSigned alone.
        uint32_t start = m.contentAbsent ? static_cast<uint32_t>(kMessageFlagNoContent) : 0u, f = 0;
        if (m.kind == kKindSigned)
            f = m.digest == nullptr ? static_cast<uint32_t>(kMessageFlagCertificatesOnly)
                : m.detachedMode    ? static_cast<uint32_t>(kMessageFlagDetached)
                                    : start + kMessageFlagSigned;
        else if (m.kind == kKindSignedEnveloped) f = start + 3;
        else if (m.kind == kKindEnveloped) f = start + 1;
        if (version != nullptr) *version = m.version;
        if (flags != nullptr) *flags = f;
        // A certificates-only message has no digest to name, so *digestId is left alone.
        if (digestId != nullptr && (f & (kMessageFlagSigned | kMessageFlagDetached)) != 0) *digestId = m.digestId;
        if (recipientIndex != nullptr && (m.kind == kKindEnveloped || m.kind == kKindSignedEnveloped))
            *recipientIndex = 0;
    }
    AlgorithmObjectDestroy(&m.digest);
    ListObjectDestroy(&m.certificates);
    ListObjectDestroy(&m.crls);
    PkiFreeZeroed(m.certSettled);
    PkiFreeZeroed(m.crlSettled);
    if (m.ownsAuthenticated) AttributeSetDestroy(&m.authenticated);
    return rc;
}

// Creates a trust list holding the built-in root. On success the caller owns *out; if the root
// cannot be inserted, the new list is destroyed here and the error returned.
int32_t NewBuiltInTrustList(ListObject **out) {
    int32_t rc = CertListNew(out);
    if (rc != 0) return rc;
    rc = InsertTrustedRoot(nullptr, *out, kBuiltInRootName, sizeof kBuiltInRootName, kBuiltInRootPublicKey,
                           sizeof kBuiltInRootPublicKey);
    if (rc != 0) ListObjectDestroy(out);
    return rc;
}
