// Where the package trust comes from, and the one notice when there is none.
#include <cstdio>
#include <gtest/gtest.h>

#include "zem/packages/package_trust.h"

#include "download_config.h"
#include "tests/packages/package_fixture.h"

namespace {

using namespace packages;

TEST(PackageTrust, HostRootBuildRootOrNone) {
    PackageTrust trust;
    std::string notice;
    const std::string root = PkiFolder() + "/root.der";
    ASSERT_TRUE(PackageTrustFor(root.c_str(), &trust, &notice));
    EXPECT_EQ(trust.root, ReadFile(root));
    EXPECT_EQ(trust.publisher, kPackagePublisher);
    EXPECT_TRUE(notice.empty());

    EXPECT_FALSE(PackageTrustFor("/nonexistent/root.der", &trust, &notice));
    EXPECT_TRUE(trust.root.empty());
    EXPECT_NE(notice.find("/nonexistent/root.der"), std::string::npos);

    // PEM text in place of the DER root is named as the wrong format, with
    // the way to the right one, instead of failing every package's chain.
    const std::string pem = PkiFolder() + "/root-as-text.pem";
    {
        FILE *f = std::fopen(pem.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs("Certificate:\n    Data: ...\n-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", f);
        std::fclose(f);
    }
    EXPECT_FALSE(PackageTrustFor(pem.c_str(), &trust, &notice));
    EXPECT_TRUE(trust.root.empty());
    EXPECT_EQ(notice, "The trusted root certificate " + pem +
                          " is PEM text, not a certificate in DER (openssl x509 -in " + pem +
                          " -outform DER -out root.der makes one): Annex packages are refused.");

    if (kSnvBuildTrustRootLength != 0) GTEST_SKIP() << "this build names a trusted root";
    EXPECT_FALSE(PackageTrustFor(nullptr, &trust, &notice));
    EXPECT_TRUE(trust.root.empty());
    EXPECT_EQ(notice, "No trusted root certificate is configured: Annex packages are refused.");
    EXPECT_FALSE(PackageTrustFor("", &trust, &notice));
    EXPECT_TRUE(notice.empty()); // said once
    // A package is then refused, however well it is signed.
    std::vector<uint8_t> p = SignedPackage(Source());
    KvlStream *s = KvlStreamOnBuffer(p.data(), p.size());
    PackageCheck check;
    EXPECT_EQ(OpenPackage(s, trust, &check), kPackageChainNotVerified);
    KvlStreamClose(s);
}

} // namespace
