// The rule for acting on a signer unasked: a verdict for each way a chain
// can fall short, from chains in memory and from chains openssl makes.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/cert_store.h"
#include "pki/certificate.h"
#include "pki/chain.h"
#include "pki/signed_message.h"
#include "pki/signer_trust.h"

#include "platform/memory.h"
#include "tests/pki/der_fixture.h"
#include "tests/pki/pki_support.h"

namespace {

struct Element {
    uint32_t status, words;
};

// Hand-built chains go straight to ChainVerdict, so no certificate is parsed here. The graver
// fault wins wherever it stands: with an expired signer at 0 and a revoked issuer at 1, the answer
// is revoked at 1, not the first fault met.
TEST(SignerTrust, ChainVerdictNamesTheGravestFaultAndWhere) {
    struct Case {
        const char *what;
        std::vector<Element> chain; // the signer first
        // element is the index of the certificate that carries the deciding status or flag, so an
        // issuer that is not a CA is reported where the flag sits. Trusted and empty chains give
        // 0.
        uint32_t verdict, element;
    } cases[] = {
        {"no chain", {}, kSignerNoChain, 0},
        {"no list known", {{kCertStatusNoCrl, 0}, {kCertStatusNoCrl, 0}}, kSignerTrusted, 0},
        {"current list", {{kCertStatusCurrent, 0}}, kSignerTrusted, 0},
        {"list out of date, not listed", {{kCertStatusCrlOutOfDate, 0}}, kSignerTrusted, 0},
        {"revoked issuer", {{kCertStatusNoCrl, 0}, {kCertStatusRevoked, 0}}, kSignerRevoked, 1},
        {"expired signer", {{kCertStatusExpired, 0}, {kCertStatusNoCrl, 0}}, kSignerExpired, 0},
        {"issuer not yet valid", {{kCertStatusCurrent, 0}, {kCertStatusNotYetValid, 0}}, kSignerNotYetValid, 1},
        {"issuer not a CA", {{kCertStatusNoCrl, kChainIssuerNotCa}}, kSignerIssuerNotCa, 0},
        {"v1 issuer", {{kCertStatusNoCrl, 0}, {kCertStatusNoCrl, kChainV1Issuer}}, kSignerV1Issuer, 1},
        {"unknown critical", {{kCertStatusNoCrl, kChainUnknownCritical}}, kSignerUnknownCritical, 0},
        {"not a CA outranks expired",
         {{kCertStatusExpired, 0}, {kCertStatusNoCrl, kChainIssuerNotCa}},
         kSignerIssuerNotCa,
         1},
        {"revoked outranks expired", {{kCertStatusExpired, 0}, {kCertStatusRevoked, 0}}, kSignerRevoked, 1},
    };
    for (const Case &c : cases) {
        std::vector<ChainElement> elements;
        for (const Element &e : c.chain) elements.push_back({nullptr, e.status, 0, e.words, 0});
        // The element count goes in twice. The chain borrows the vector's storage, so it is built
        // after the last push_back, which could move the elements.
        CertChain chain{static_cast<uint32_t>(elements.size()), 0, 0, static_cast<uint32_t>(elements.size()),
                        elements.empty() ? nullptr : elements.data()};
        // No row expects 99, so an index left unwritten fails the check, even for the empty chain.
        uint32_t element = 99;
        EXPECT_EQ(ChainVerdict(&chain, &element), c.verdict) << c.what;
        EXPECT_EQ(element, c.element) << c.what;
    }
    EXPECT_STREQ(SignerVerdictText(kSignerRevoked), "a certificate is revoked");
    EXPECT_STREQ(SignerVerdictText(999), "unknown verdict");
}

// A root, a CA below it, an end certificate used as an issuer, a version 1
// intermediate, and signers below each, made by openssl at test time.
struct OpensslSigners : ::testing::Test {
    TempDir dir;
    // Taken from root.der at the end of SetUp; the test trusts the root by these two values, not
    // by its certificate.
    Bytes rootName, rootKey;
    // Collects the openssl steps into one shell line joined by &&, so the first failure stops the
    // rest and shows in a single exit status. A skip or a fatal failure here keeps the test body
    // from running.
    void SetUp() override {
        if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
        const std::string d = dir.path;
        dir.Write("r.cnf", Text("[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\n"));
        dir.Write("ca.ext", Text("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n"));
        // Marked as a CA, yet its key usage leaves out keyCertSign; the undernosign row expects
        // such an issuer to count as no CA.
        dir.Write("nosign.ext", Text("basicConstraints=critical,CA:TRUE\nkeyUsage=critical,digitalSignature\n"));
        dir.Write("end.ext", Text("basicConstraints=critical,CA:FALSE\n"));
        // The odd row relies on the verifier not knowing this extra critical extension.
        dir.Write("odd.ext", Text("basicConstraints=critical,CA:FALSE\n1.2.3.4=critical,DER:0500\n"));
        std::string script = "cd " + d +
                             " && openssl req -x509 -config r.cnf -newkey rsa:1024 -nodes -keyout root.key "
                             "-subj /CN=Root -days 30 -sha1 -addext basicConstraints=critical,CA:TRUE -out root.pem";
        // NAME ISSUER SERIAL EXT: a key, a request and the certificate (DER).
        auto issue = [&](const char *name, const char *issuer, int serial, const char *ext) {
            // Only adds text to the script; nothing runs until RunCommand. The name serves as file
            // stem and common name, and the issuer's .pem and .key are found by name, so an issuer
            // has to be issued before the certificates it signs.
            script += std::string(" && openssl req -new -config r.cnf -newkey rsa:1024 -nodes -keyout ") + name +
                      ".key -subj /CN=" + name + " -out " + name + ".csr && openssl x509 -req -in " + name +
                      ".csr -CA " + issuer + ".pem -CAkey " + issuer + ".key -set_serial " + std::to_string(serial) +
                      " -sha1 -days 10" + (ext[0] != 0 ? std::string(" -extfile ") + ext : "") + " -out " + name +
                      ".pem && openssl x509 -in " + name + ".pem -outform DER -out " + name + ".der";
        };
        issue("ca", "root", 1, "ca.ext");
        issue("nosign", "root", 2, "nosign.ext");
        issue("end", "root", 3, "end.ext");
        // An empty ext drops -extfile, so no extensions are asked for; underold depends on this
        // issuer coming out as version 1.
        issue("old", "root", 4, "");
        issue("good", "ca", 10, "end.ext");
        issue("direct", "root", 11, "end.ext");
        issue("underend", "end", 12, "end.ext");
        issue("underold", "old", 13, "end.ext");
        issue("undernosign", "nosign", 14, "end.ext");
        issue("odd", "ca", 15, "odd.ext");
        script += " && openssl x509 -in root.pem -outform DER -out root.der";
        int status = 0;
        RunCommand("(" + script + ") >/dev/null 2>&1", &status);
        ASSERT_EQ(status, 0);
        ASSERT_TRUE(RootNameAndKey(ReadBytes(d + "/root.der"), &rootName, &rootKey));
    }
    Bytes Der(const char *name) const { return ReadBytes(dir.path + "/" + name + ".der"); }
    // Puts a certificate into the store the way a message's certificates go there.
    void Insert(CertificateStore *store, const Bytes &der) const {
        ListObject *cert = nullptr;
        const DecodedCertificate *dc = nullptr;
        ASSERT_EQ(CertObjectNew(&cert), 0);
        ASSERT_EQ(CertObjectSetDer(cert, der.data(), der.size(), nullptr), 0);
        ASSERT_EQ(CertObjectGetDer(nullptr, &dc, nullptr, cert), 0);
        StoreEntryList entry{};
        ASSERT_EQ(StoreEntryListAdd(&entry, der.data(), static_cast<uint32_t>(der.size()), 0), 0);
        // EXPECT, unlike ASSERT, carries on after a failure, so the entry list and the certificate
        // object are still freed. The names and serial are read through dc, so the object is
        // destroyed only afterwards.
        EXPECT_EQ(store->insertCertificate(dc->issuer.data, static_cast<uint32_t>(dc->issuer.length), dc->serial.data,
                                           static_cast<uint32_t>(dc->serial.length), dc->subject.data,
                                           static_cast<uint32_t>(dc->subject.length), &entry, store->data),
                  0);
        StoreEntryListFree(&entry);
        CertObjectDestroy(&cert);
    }
};

TEST_F(OpensslSigners, SignerVerdictFollowsTheRule) {
    // Compared at the end, once the lists, stores and probe have been released, to catch a leak.
    const size_t blocks = KvlBlocksInUse();
    ListObject *trust = nullptr;
    ASSERT_EQ(CertListNew(&trust), 0);
    ASSERT_EQ(InsertTrustedRoot(nullptr, trust, rootName.data(), static_cast<uint32_t>(rootName.size()), rootKey.data(),
                                static_cast<uint32_t>(rootKey.size())),
              0);
    // Used as a list without the test root: good is trusted against the other list but must have
    // no chain against this one.
    ListObject *other = nullptr;
    ASSERT_EQ(NewBuiltInTrustList(&other), 0);
    // The signers' times: inside their ten days, after, and before.
    ListObject *probe = nullptr;
    const DecodedCertificate *dc = nullptr;
    const Bytes good = Der("good");
    ASSERT_EQ(CertObjectNew(&probe), 0);
    ASSERT_EQ(CertObjectSetDer(probe, good.data(), good.size(), nullptr), 0);
    ASSERT_EQ(CertObjectGetDer(nullptr, &dc, nullptr, probe), 0);
    // An hour past good's start leaves room for odd, which the script issues a little later. One
    // second past good's end, ca has run out too, having been issued earlier for the same ten
    // days; the row still expects element 0, so of two equal faults the signer's is named.
    const uint32_t inside = dc->notBefore + 3600, after = dc->notAfter + 1, before = dc->notBefore - 1;
    CertObjectDestroy(&probe);
    struct Case {
        const char *signer;
        bool signatureVerified;
        uint32_t time;
        bool builtInRoot;
        uint32_t verdict, element;
    } cases[] = {
        {"good", true, inside, false, kSignerTrusted, 0},
        {"direct", true, inside, false, kSignerTrusted, 0},
        {"good", false, inside, false, kSignerUnsigned, 0},
        {"good", true, after, false, kSignerExpired, 0},
        {"good", true, before, false, kSignerNotYetValid, 0},
        {"good", true, inside, true, kSignerNoChain, 0},
        {"underend", true, inside, false, kSignerIssuerNotCa, 0},
        {"undernosign", true, inside, false, kSignerIssuerNotCa, 0},
        {"underold", true, inside, false, kSignerV1Issuer, 0},
        {"odd", true, inside, false, kSignerUnknownCritical, 0},
        // An issuer certificate itself as the signer.
        {"ca", true, inside, false, kSignerTrusted, 0},
    };
    for (const Case &c : cases) {
        CertificateStore store{};
        ASSERT_EQ(InitCertificateStore(&store), 0);
        // The root stays out of the store, so it has to come from the trust list. Each store holds
        // all four issuers, and the chain must find the right one among them.
        for (const char *issuer : {"ca", "nosign", "end", "old"}) Insert(&store, Der(issuer));
        const Bytes signer = Der(c.signer);
        uint32_t element = 99;
        EXPECT_EQ(SignerVerdict(c.signatureVerified, signer.data(), signer.size(), c.time,
                                c.builtInRoot ? other : trust, &store, &element),
                  c.verdict)
            << c.signer << " at " << c.time;
        // The unsigned and no-chain rows also expect 0, so the index is written even when no
        // certificate is at fault.
        EXPECT_EQ(element, c.element) << c.signer;
        FreeCertificateStore(&store);
    }
    // Bytes that are no certificate have no chain.
    CertificateStore store{};
    ASSERT_EQ(InitCertificateStore(&store), 0);
    const uint8_t junk[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    EXPECT_EQ(SignerVerdict(true, junk, sizeof junk, inside, trust, &store, nullptr), kSignerNoChain);
    EXPECT_EQ(SignerVerdict(true, nullptr, 0, inside, trust, &store, nullptr), kSignerNoChain);
    FreeCertificateStore(&store);
    ListObjectDestroy(&other);
    ListObjectDestroy(&trust);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

} // namespace
