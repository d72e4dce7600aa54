/* The host's part in the Annex package download: the HostRecord words a host
 * sets for it and the records the engine hands over. A movie that needs an
 * Annex the host lacks names its package; the engine fetches it, checks it
 * against the trusted root and installs it, asking the host only when the
 * check passes but not whole. */
#ifndef SNVAPI_PACKAGES_H
#define SNVAPI_PACKAGES_H

#include "snvapi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* HostRecord words (beside HR_PACKAGE_TRUST, the question below). */
enum {
    HR_PACKAGE_TRUST_ROOT = 90, /* const char *: the host's trusted package root (DER file); 0: the build's */
    HR_PACKAGE_NOTICE = 91      /* HostPackageNoticeProc: what the package download did */
};

/* HR_PACKAGE_TRUST: an Annex package whose signature verified under the
 * trusted root but that does not install without a question. text[0] and
 * text[2] are the package's name and description, text[1] the signer's
 * common name, text[3] its unit or e-mail, text[5] the issuer's unit or
 * name, text[6] when the signer's certificate expires, text[8] why the
 * question is asked; unused texts are empty. packageError is 0;
 * signerError is 0 when the signer's chain passes the whole rule (only the
 * signer's name is not the publisher's), else why it falls short (revoked,
 * expired, an issuer that is not a CA, ...). The answer 1 installs the
 * package. A package whose check failed is never installed and never asked
 * about. */
typedef struct SnvPackageQuestion {
    const char *text[9];
    int32_t packageError;
    int32_t signerError;
} SnvPackageQuestion;
typedef int32_t (*HostPackageTrustProc)(SnvWord hostValue, const SnvPackageQuestion *question);

/* HR_PACKAGE_NOTICE: one line for the user about a required Annex package:
 * "fetch LOCATION", "installed LOCATION", "refused LOCATION: WHY",
 * "failed LOCATION: WHY", or that no trusted root is configured (once). */
typedef void (*HostPackageNoticeProc)(SnvWord hostValue, const char *line);

/* The same download component fetches movies, casts and linked files at
 * http and https addresses. Why the last transfer of an address ended
 * without all its bytes (a refused connection in the download library's
 * words, "the server answered HTTP 404", ...), as a terminated text cut to
 * size: 1 when the last transfer of that address failed, else 0. A host
 * calls it by name, as the other calls of snvapi.h, where it is declared:
 * int32_t SnvNetFailure(const char *address, char *why, size_t size). */

#ifdef __cplusplus
}
#endif

#endif
