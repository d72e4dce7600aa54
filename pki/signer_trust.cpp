/*
 * Turns a signer's certificate and the outcome of its signature check into one verdict.
 * SignerVerdict stops early when there is nothing to chain, otherwise builds the chain and hands
 * it to ChainVerdict, which reads the words and status recorded on its elements. The texts and the
 * enum values expand from one macro list, so a verdict serves as the index of its text.
 */
#include "pki/signer_trust.h"

#include "pki/certificate.h"

const char *SignerVerdictText(uint32_t verdict) {
    static const char *const kTexts[] = {
#define SNV_VERDICT_TEXT(name, text) text,
        SNV_SIGNER_VERDICTS(SNV_VERDICT_TEXT)
#undef SNV_VERDICT_TEXT
    };
    // The list has nine entries, so 0 to 8 index the table and 9 or more gets the fallback.
    return verdict < sizeof kTexts / sizeof kTexts[0] ? kTexts[verdict] : "unknown verdict";
}

uint32_t ChainVerdict(const CertChain *chain, uint32_t *element) {
    if (element != nullptr) *element = 0;
    if (chain == nullptr || chain->count == 0) return kSignerNoChain;
    // Each check runs over the whole chain before the next, so that the
    // answer names the gravest fault whichever certificate holds it.
    struct Check {
        uint32_t verdict;
        bool (*fails)(const ChainElement &e);
    };
    static const Check kChecks[] = {
        {kSignerIssuerNotCa, [](const ChainElement &e) { return (e.words & kChainIssuerNotCa) != 0; }},
        {kSignerV1Issuer, [](const ChainElement &e) { return (e.words & kChainV1Issuer) != 0; }},
        {kSignerUnknownCritical, [](const ChainElement &e) { return (e.words & kChainUnknownCritical) != 0; }},
        {kSignerRevoked, [](const ChainElement &e) { return e.status == kCertStatusRevoked; }},
        {kSignerExpired, [](const ChainElement &e) { return e.status == kCertStatusExpired; }},
        {kSignerNotYetValid, [](const ChainElement &e) { return e.status == kCertStatusNotYetValid; }},
    };
    // With an expired signer at 0 and a revoked issuer at 1, the revocation row comes first: the
    // answer is kSignerRevoked with *element 1.
    for (const Check &check : kChecks)
        for (uint32_t i = 0; i < chain->count; ++i)
            if (check.fails(chain->elements[i])) {
                if (element != nullptr) *element = i;
                return check.verdict;
            }
    // Statuses 1, 4 and 5 remain: no list known, or a list (current or not)
    // that does not name the certificate.
    return kSignerTrusted;
}

uint32_t SignerVerdict(bool signatureVerified, const uint8_t *signer, size_t length, uint32_t checkTime,
                       ListObject *trustList, const CertificateStore *store, uint32_t *element) {
    if (element != nullptr) *element = 0;
    if (!signatureVerified) return kSignerUnsigned;
    if (signer == nullptr || length == 0 || store == nullptr) return kSignerNoChain;
    ListObject *cert = nullptr;
    CertChain chain{};
    // Stands unless all three calls below succeed, so a failure at any step refuses the signer.
    uint32_t verdict = kSignerNoChain;
    if (CertObjectNew(&cert) == 0 && CertObjectSetDer(cert, signer, length, nullptr) == 0 &&
        VerifyCertificateChain(&chain, 0, cert, 0, checkTime, trustList, store, nullptr, nullptr) == 0)
        verdict = ChainVerdict(&chain, element);
    // Runs on success and failure alike, and only after ChainVerdict has read the chain's
    // elements.
    CertChainFree(&chain);
    CertObjectDestroy(&cert);
    return verdict;
}
