// Certificate chains: the trust list, revocation lists, issuer search
// through the store, chain ranking and each certificate's status.
//
// A certificate is accepted when a chain leads from it to a root of the
// trust list and every signature along it verifies. The status a
// certificate receives (validity period, revocation) never refuses a chain
// by itself: only the trust list's constraint callback can act on it, so a
// caller that cares must look at the statuses and the issuer words.
//
// Results are 0 or upper-layer codes; 268 is the common answer for a chain
// that cannot be built or verified, with the cause reported to the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pki/ber.h"
#include "pki/cert_store.h"
#include "pki/errors.h"
#include "pki/list_object.h"
#include "pki/objects.h"

constexpr uint32_t kChainDepthLimit = 8;

// Certificate statuses, best first (see ChainRankCompare for the times).
enum : uint32_t {
    kCertStatusCurrent = 1,      // a current revocation list does not list it (time: notAfter)
    kCertStatusNotYetValid = 2,  // time: notBefore
    kCertStatusExpired = 3,      // time: notAfter
    kCertStatusCrlOutOfDate = 4, // time: the list's thisUpdate
    kCertStatusNoCrl = 5,        // time: notAfter
    kCertStatusRevoked = 6,      // time: the revocation date
};

// Words about a chain element beside its status. They describe what the
// status does not: whether the element's issuer may issue certificates, and
// whether the element carries an extension nobody here understands.
enum : uint32_t {
    kChainIssuerNotCa = 1,     // the issuer is a certificate without CA:TRUE (or without keyCertSign)
    kChainV1Issuer = 2,        // the issuer is a version 1 certificate that is not a trust-list root
    kChainUnknownCritical = 4, // the certificate holds a critical extension of an unknown type
};

struct ChainElement {
    ListObject *cert; // certificate object
    uint32_t status;
    uint32_t time;
    uint32_t words; // kChainIssuerNotCa, ...
    uint32_t owned; // 1 when the chain destroys cert with itself
};

// The certificate first, its issuers after it; the trust-list root itself is
// not an element.
struct CertChain {
    uint32_t count;
    uint32_t worstStatus;
    uint32_t worstTime;
    uint32_t capacity;
    ChainElement *elements;
};
void CertChainFree(CertChain *chain);

// Ranking of (status, time) pairs: negative when a is better than b. A lower
// status is better; for equal statuses the later time, except for status 2,
// where the earlier is.
int ChainRankCompare(uint32_t statusA, uint32_t timeA, uint32_t statusB, uint32_t timeB);
// Negative when chain a is better: elements compared from the root side
// down, then the shorter chain.
int ChainCompare(const CertChain *a, const CertChain *b);

struct TrustedRoot {
    uint32_t depthLimit;
    uint8_t *name;
    uint32_t nameLength;
    uint8_t *publicKey; // SubjectPublicKeyInfo DER
    uint32_t publicKeyLength;
};

// May refuse a chain just verified (non-zero); the chain is then refused with 268.
typedef int32_t (*ChainConstraint)(const CertChain *chain, void *data, const ToolkitLog *log);

struct CertListData {
    uint32_t verifiedCount; // chains verified while the list was in use
    uint32_t maxDepth;
    uint32_t rootCount;
    TrustedRoot *roots;
    ChainConstraint constraint;
    void *constraintData;
    // Check time for signed messages: 0 means the clock.
    uint32_t checkTime;
    // Hand-over fields of a signed message that answered 323 or 324.
    ListObject *unverifiedCertificates;
    ListObject *unverifiedCrls;
    uint32_t signerUnverified;
    uint32_t signerIndex;
    // What the last signed message told about itself: the DER of the signer's
    // certificate when one was bound to a SignerInfo (owned), and the number
    // of certificates and revocation lists that did not decode.
    uint8_t *signerCertificate;
    uint32_t signerCertificateLength;
    uint32_t undecodableCertificates;
    uint32_t undecodableCrls;
};

int32_t CertListNew(ListObject **out);
// 292 when the object is not a trust list.
int32_t CertListGetData(CertListData **out, ListObject *list);
// Appends a root with depth limit 8 and owned copies of both; 292, 256.
int32_t InsertTrustedRoot(uint32_t *index, ListObject *list, const uint8_t *name, uint32_t nameLength,
                          const uint8_t *publicKey, uint32_t publicKeyLength);
// Replaces the hand-over lists (destroying what they held); the trust list
// owns what it is given.
void CertListSetHandOver(ListObject *list, ListObject *certificates, ListObject *crls, uint32_t signerUnverified,
                         uint32_t signerIndex);
// A list object of the class used for groups of certificate or revocation
// list objects (its children, in order).
int32_t ObjectGroupNew(ListObject **out);
int32_t ObjectGroupCheck(const ListObject *group);

// ---- revocation lists ------------------------------------------------------

struct DecodedCrl {
    BerItem signatureAlgorithm;
    BerItem issuer;
    uint32_t thisUpdate;
    uint32_t nextUpdate;
    BerItem revoked;  // the revokedCertificates SEQUENCE, or empty
    uint32_t version; // 1, or 2 for a list that may carry extensions
};

struct CrlData {
    BerItem der; // owned
    BerItem tbs;
    DecodedCrl decoded;
    BerBits signature;
};

int32_t CrlObjectNew(ListObject **out);
// 272 for a list that does not decode (nextUpdate before thisUpdate among
// them, a critical extension), 273 for an object of another class.
int32_t CrlObjectSetDer(ListObject *crl, const uint8_t *der, size_t length, const ToolkitLog *log);
// 273 when the object holds no list.
int32_t CrlObjectGet(const CrlData **out, ListObject *crl);
// Finds serial (leading zero bytes ignored) among the revoked entries:
// *found 1 and the revocation date, or 0; 272 when the entries do not decode.
int32_t CrlFindSerial(uint32_t *found, uint32_t *date, const CrlData *crl, const uint8_t *serial, size_t serialLength);

// ---- signatures and chains -------------------------------------------------

// Checks a signed structure with the issuer's key: 257 when the signature
// does not verify (or has unused bits), 319 for an unknown algorithm, 318
// when verification cannot start, 274 otherwise.
int32_t VerifySignedPart(const BerItem &tbs, const BerItem &algorithm, const BerBits &signature, KeyObject *key,
                         const ToolkitLog *log, const SurrenderContext *surrender);

enum : uint32_t {
    kChainTrusted = 1,   // the certificate's own signature need not be checked
    kChainCandidate = 2, // building an issuer candidate's chain
};

// Builds and verifies the chain of cert at the depth: 0 and the chain (the
// caller frees it), or 268; 256, 275, 267 and 285 end it at once.
int32_t VerifyCertificateChain(CertChain *chain, uint32_t depth, ListObject *cert, uint32_t flags, uint32_t checkTime,
                               ListObject *trustList, const CertificateStore *store, const ToolkitLog *log,
                               const SurrenderContext *surrender);
// The worst status and time of cert's chain (status 1 and the check time for
// an empty chain).
int32_t CertificateStatus(uint32_t *status, uint32_t *time, ListObject *cert, uint32_t checkTime, ListObject *trustList,
                          const CertificateStore *store, const ToolkitLog *log, const SurrenderContext *surrender);
// *selfSigned 1 when issuer and subject DER are equal and the signature
// verifies with the certificate's own key.
int32_t CertificateSelfSigned(int32_t *selfSigned, ListObject *cert, const ToolkitLog *log,
                              const SurrenderContext *surrender);
// A revocation list carried in a message: its issuer's chain must verify and
// the list's signature with the issuer key (268).
int32_t CrlStatus(ListObject *crl, uint32_t checkTime, ListObject *trustList, const CertificateStore *store,
                  const ToolkitLog *log, const SurrenderContext *surrender);

// True when a fatal code: one that ends every check at once.
inline bool ChainFatal(int32_t rc) {
    return rc == kPkiErrMemory || rc == kPkiErrStore || rc == kPkiErrCancelled || rc == kPkiErrPassThrough;
}
