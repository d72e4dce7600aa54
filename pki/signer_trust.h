// The rule under which a signer is trusted enough for the engine to act on
// what it signed without asking anyone (installing a package silently), and
// the words that say why a signer falls short of it.
//
// A signer is trusted when its signature verified, its certificate chains to
// a root of the trust list, every issuer along the chain is a CA certificate
// (cA set in its basic constraints, certificate signing allowed by its key
// usage where it has one; a version 1 certificate only as the root itself),
// every certificate of the chain is valid at the check time, none is revoked
// by a revocation list the store knows, and none holds a critical extension
// nobody here reads. The chain functions only report these things; this is
// where they refuse.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pki/cert_store.h"
#include "pki/chain.h"
#include "pki/list_object.h"

// Verdicts, best first: the first of them that a chain meets is answered.
/* clang-format off */
#define SNV_SIGNER_VERDICTS(X)                                                                       \
    X(kSignerTrusted, "trusted")                                                                     \
    X(kSignerUnsigned, "no signature over the content verified")                                     \
    X(kSignerNoChain, "the signer does not chain to a trusted root")                                 \
    X(kSignerIssuerNotCa, "an issuer is not a CA certificate")                                       \
    X(kSignerV1Issuer, "an issuer below the root is a version 1 certificate")                        \
    X(kSignerUnknownCritical, "a certificate holds an unknown critical extension")                   \
    X(kSignerRevoked, "a certificate is revoked")                                                    \
    X(kSignerExpired, "a certificate has expired")                                                   \
    X(kSignerNotYetValid, "a certificate is not yet valid")
/* clang-format on */

enum SignerVerdict : uint32_t {
#define SNV_VERDICT_ENUM(name, text) name,
    SNV_SIGNER_VERDICTS(SNV_VERDICT_ENUM)
#undef SNV_VERDICT_ENUM
};

const char *SignerVerdictText(uint32_t verdict);

// The verdict on a chain VerifyCertificateChain built; *element (may be
// null) gets the index of the certificate it is about (0 the signer).
uint32_t ChainVerdict(const CertChain *chain, uint32_t *element);

// The whole rule for a signer certificate (DER) whose signature the caller
// checked: its chain is built at the check time against the trust list and
// the store. Fatal toolkit failures (memory) answer kSignerNoChain too: the
// rule fails closed.
uint32_t SignerVerdict(bool signatureVerified, const uint8_t *signer, size_t length, uint32_t checkTime,
                       ListObject *trustList, const CertificateStore *store, uint32_t *element);
