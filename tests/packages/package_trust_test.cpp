// Where the package trust comes from, and the one notice when there is none.
#include <gtest/gtest.h>

#include "download_config.h"
#include "tests/packages/package_fixture.h"
#include "zem/packages/package_trust.h"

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
