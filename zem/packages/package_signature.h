// The signature side of a package: the trust list made from the build's
// (or the host's) root certificate, the signer's certificate taken from the
// package's certificates-only message, the fields shown to the user, and the
// whole check of an arrived package with the verdict on installing it.
//
// The root is configuration: with none, no package passes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pki/list_object.h"
#include "zem/packages/package_reader.h"

#include "platform/memory.h"
#include "platform/stream.h"

struct PackageTrust {
    std::vector<uint8_t> root; // the root certificate's DER; empty: every package is refused
    std::string publisher;     // the maker's common name, for installing without a question
    uint32_t checkTime = 0;    // seconds since 1970; 0: now
};

// A trust list holding only the root; kPackageChainNotVerified when there is
// no root or it does not decode.
int32_t TrustedRootSetup(const PackageTrust &trust, ListObject **list);
// Checks the certificates-only message in message (DER) against the trust
// list: 324 unless it verifies as exactly that kind of message. signer gets
// the first certificate it settled (the signer) as a new handle.
int32_t VerifySignedData(const uint8_t *message, size_t length, ListObject *trustList, uint32_t checkTime,
                         KvlHandle *signer, uint32_t *verdict, bool signatureVerified);

enum : uint32_t { kCertificateFieldRoom = 1024 };
struct CertificateFieldBuffer {
    uint8_t data[kCertificateFieldRoom];
    uint32_t length;
    uint32_t produced;
};
// One field of a certificate (DER), index 1..13: 0, 274 without a
// certificate, 999 for a field it lacks or an index outside 1..13, 528 for a
// value that does not fit.
int32_t CertificateField(const uint8_t *der, size_t length, int32_t index, CertificateFieldBuffer *buffer);

// What a package check found.
struct PackageCheck {
    int32_t result = -1;  // 0 only when the signature matched under a certificate that chains to the root
    uint32_t verdict = 1; // the silent-install rule's verdict (kSignerTrusted: nothing short of it)
    bool publisherMatches = false;
    bool silent = false;                                     // the whole rule holds: no question needed
    std::string reason;                                      // why not silent
    std::vector<std::string> info;                           // the description's strings
    std::vector<std::pair<std::string, std::string>> files;  // name, version
    std::string signerName, signerUnit, issuerUnit, expires; // shown to the user
    uint64_t filesAt = 0;                                    // where the first FILE chunk lies
};

// Whether a check's result is a number of the reader's or the toolkit's own
// (shown to the user as it is), rather than a failure of the machinery
// under it (memory, the stream), which is said in words only.
bool PackageResultIsCode(int32_t result);
// What a check's result means, in words: "its signature does not match its
// contents (293)", "out of memory".
std::string PackageResultText(int32_t result);

// Reads and checks a package whose bytes have all arrived, without writing
// anything: the form, INFO, FLST (names checked), SIGN (in the first block,
// at most 1,024 bytes), CERT, the signer's chain to the root and the
// signature over the package. check->result is 0 or the first refusal.
int32_t OpenPackage(KvlStream *stream, const PackageTrust &trust, PackageCheck *check);

// The installation question: a failed check is never installed; a whole
// rule installs without asking; otherwise the host decides, and without a
// host hook the package is refused. 1 install, 0 refuse.
typedef int32_t (*PackageConfirmHook)(void *context, const PackageCheck &check);
int32_t PackageInstallAllowed(const PackageCheck &check, PackageConfirmHook hook, void *context);
