// Where the trusted package root comes from: a root certificate file the
// host names (snvplay --trust-root), else the one the build was configured
// with (SNV_TRUST_ROOT). With neither, the trust holds no root, every
// package is refused, and the notice says so once per process.
#pragma once

#include <string>

#include "zem/packages/package_signature.h"

// The trust for checking packages. hostRoot may be null or empty. notice
// receives a line for the user when something is wrong (a file that cannot
// be read, or no root at all, the latter only the first time); false when
// the trust holds no root.
bool PackageTrustFor(const char *hostRoot, PackageTrust *trust, std::string *notice);
// The common name a signer must carry to be installed without a question.
extern const char kPackagePublisher[];
