/*
 * Feeds hand-built DER to the revocation list and signed message decoders and checks the result
 * codes, then checks how chains are ranked, how trust lists own what they are given, and how real
 * chains are judged. The small builders nest: a helper returns the bytes of one element, and a
 * larger one concatenates them and wraps them in the next tag. A list goes through object
 * creation, setting the DER, getting the decoded data and looking up serials, in that order. The
 * last test works on certificates that the openssl command makes in a temporary directory. Two
 * tests also compare the number of toolkit memory blocks before and after.
 */
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/cert_store.h"
#include "pki/certificate.h"
#include "pki/chain.h"
#include "pki/file_callbacks.h"
#include "pki/signed_message.h"

#include "platform/memory.h"
#include "platform/stream.h"
#include "tests/pki/der_fixture.h"
#include "tests/pki/pki_support.h"

namespace {

// Tag 0x17 is UTCTime, whose year has two digits: "200101000000Z" is midnight UTC on 1 January
// 2020.
Bytes Utc(const char *s) { return Tlv(0x17, Text(s)); }

// The AlgorithmIdentifier for SHA-1 with RSA: the object identifier and a NULL for its parameters.
// A list carries it twice, once inside the signed part, which the tests put there themselves, and
// once outside, which Crl() adds.
const Bytes kSha1Rsa =
    Tlv(0x30, Cat({Tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x05}), {0x05, 0x00}}));
const Bytes kIssuer = Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x06, {0x55, 0x04, 0x03}), Tlv(0x13, Text("CA"))}))));

// The serial is taken as the raw content of an INTEGER, so the caller supplies the sign byte: 129
// has to be {0x00, 0x81}, because 0x81 alone would be negative. An empty extra adds no bytes and
// leaves an entry of just serial and date.
Bytes Entry(const Bytes &serial, const char *date, const Bytes &extra = {}) {
    return Tlv(0x30, Cat({Tlv(0x02, serial), Utc(date), extra}));
}

// Encoded versions count from zero, so the value 1 announces version 2. A version 1 list has no
// version field at all.
const Bytes kV2 = Tlv(0x02, {0x01});

// An Extensions SEQUENCE, and a CRL number extension (value 1) as one of them.
Bytes Extensions(std::initializer_list<Bytes> list) { return Tlv(0x30, Cat(list)); }
// The critical flag is a BOOLEAN that defaults to false, and DER leaves defaults out, so the
// uncritical form has no flag rather than one saying false. The value is DER inside an OCTET
// STRING, here the INTEGER 1.
Bytes CrlNumber(bool critical) {
    return Tlv(0x30, Cat({Tlv(0x06, {0x55, 0x1d, 0x14}), critical ? Bytes{0x01, 0x01, 0xff} : Bytes{},
                          Tlv(0x04, Tlv(0x02, {0x01}))}));
}
// A reason code extension of an entry (key compromise).
Bytes Reason(bool critical) {
    // Tag 0x0a is ENUMERATED; otherwise the layout is that of CrlNumber().
    return Tlv(0x30, Cat({Tlv(0x06, {0x55, 0x1d, 0x15}), critical ? Bytes{0x01, 0x01, 0xff} : Bytes{},
                          Tlv(0x04, Tlv(0x0a, {0x01}))}));
}

// The first byte of the BIT STRING counts unused bits, and the two after it are filler in place of
// a signature. Lists built this way still load with code 0, so setting the DER checks structure
// and not the signature.
Bytes Crl(const Bytes &tbsBody) {
    return Tlv(0x30, Cat({Tlv(0x30, tbsBody), kSha1Rsa, Tlv(0x03, {0x00, 0x01, 0x02})}));
}

TEST(RevocationList, DecodesVersionOneAndRefusesTheRest) {
    // Serial 129 needs its leading zero byte and serial 5 does not, so the list holds both forms.
    const Bytes entries = Tlv(0x30, Cat({Entry({0x00, 0x81}, "200101000000Z"), Entry({0x05}, "200102000000Z")}));
    const Bytes good = Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries}));
    // rc is what setting the DER must return, 272 being the code for any list that does not
    // decode. In the case with a critical extension an uncritical one comes first, so a decoder
    // that looked at the first extension alone would wrongly accept it. The truncated case drops
    // the last byte, which leaves the outer length promising one byte more than there is.
    struct Case {
        const char *what;
        Bytes der;
        int32_t rc;
    } cases[] = {
        {"version 1 with entries", good, 0},
        {"no entries", Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z")})), 0},
        {"nextUpdate before thisUpdate", Crl(Cat({kSha1Rsa, kIssuer, Utc("200201000000Z"), Utc("200101000000Z")})),
         272},
        {"nextUpdate missing", Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z")})), 272},
        {"version 2", Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z")})), 0},
        {"version 2 with a list number and entries",
         Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries,
                  Tlv(0xa0, Extensions({CrlNumber(false)}))})),
         0},
        {"version 2, list number and no entries",
         Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"),
                  Tlv(0xa0, Extensions({CrlNumber(false)}))})),
         0},
        {"version 2 with a critical extension",
         Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries,
                  Tlv(0xa0, Extensions({CrlNumber(false), CrlNumber(true)}))})),
         272},
        {"version 2 with an empty extension list",
         Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), Tlv(0xa0, Tlv(0x30, {}))})), 272},
        {"version 2, extensions not in [0]",
         Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries,
                  Tlv(0xa1, Extensions({CrlNumber(false)}))})),
         272},
        {"version 3", Crl(Cat({Tlv(0x02, {0x02}), kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z")})),
         272},
        {"version 1 written out",
         Crl(Cat({Tlv(0x02, {0x00}), kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z")})), 272},
        {"version 1 with list extensions",
         Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries,
                  Tlv(0xa0, Extensions({CrlNumber(false)}))})),
         272},
        {"entry extensions",
         Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"),
                  Tlv(0x30, Entry({0x05}, "200102000000Z", Tlv(0x30, {})))})),
         0}, // entries are read only when a serial is looked up
        {"list extensions",
         Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries, Tlv(0xa0, Tlv(0x30, {}))})),
         272},
        {"GeneralizedTime", Crl(Cat({kSha1Rsa, kIssuer, Tlv(0x18, Text("20200101000000Z")), Utc("200201000000Z")})), 0},
        {"GeneralizedTime not valid",
         Crl(Cat({kSha1Rsa, kIssuer, Tlv(0x18, Text("20201301000000Z")), Utc("200201000000Z")})), 272},
        {"truncated", Bytes(good.begin(), good.end() - 1), 272},
        {"empty", {}, 272},
    };
    // A new object for each case keeps an earlier list from hiding a failed decode.
    for (const Case &c : cases) {
        ListObject *crl = nullptr;
        ASSERT_EQ(CrlObjectNew(&crl), 0);
        EXPECT_EQ(CrlObjectSetDer(crl, c.der.data(), c.der.size(), nullptr), c.rc) << c.what;
        const CrlData *d = nullptr;
        // After a refused list the object must hold nothing, so getting the data fails with 273
        // instead of handing out a half-decoded list.
        EXPECT_EQ(CrlObjectGet(&d, crl), c.rc == 0 ? 0 : 273) << c.what;
        ListObjectDestroy(&crl);
    }
}

TEST(RevocationList, FindsSerialsIgnoringLeadingZeros) {
    const Bytes entries = Tlv(0x30, Cat({Entry({0x00, 0x81}, "200101000000Z"), Entry({0x05}, "200102000000Z")}));
    const Bytes der = Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries}));
    ListObject *crl = nullptr;
    ASSERT_EQ(CrlObjectNew(&crl), 0);
    ASSERT_EQ(CrlObjectSetDer(crl, der.data(), der.size(), nullptr), 0);
    const CrlData *d = nullptr;
    ASSERT_EQ(CrlObjectGet(&d, crl), 0);
    // Dates come out as seconds since 1970 in UTC. The two differ by 2678400, which is the 31 days
    // of January 2020 times 86400.
    EXPECT_EQ(d->decoded.thisUpdate, 1577836800u);
    EXPECT_EQ(d->decoded.nextUpdate, 1580515200u);
    // Leading zeros are ignored on both sides: {0x81} finds the stored 00 81, and {0x00, 0x00,
    // 0x05} finds the stored 05. Trailing zeros count, since {0x05, 0x00} is 1280 and not 5. A
    // serial that is not listed is no error: the call returns 0 and sets both found and date to 0.
    struct Case {
        Bytes serial;
        uint32_t found, date;
    } cases[] = {{{0x81}, 1, 1577836800u}, {{0x00, 0x00, 0x05}, 1, 1577923200u}, {{0x06}, 0, 0}, {{0x05, 0x00}, 0, 0}};
    for (const Case &c : cases) {
        // Starting from 9 shows that the lookup writes both outputs itself, even when nothing is
        // found.
        uint32_t found = 9, date = 9;
        EXPECT_EQ(CrlFindSerial(&found, &date, d, c.serial.data(), c.serial.size()), 0);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(date, c.date);
    }
    ListObjectDestroy(&crl);
    // An entry with more than serial and date does not decode when looked at.
    const Bytes odd = Crl(Cat({kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"),
                               Tlv(0x30, Entry({0x05}, "200102000000Z", Tlv(0x30, {})))}));
    ASSERT_EQ(CrlObjectNew(&crl), 0);
    ASSERT_EQ(CrlObjectSetDer(crl, odd.data(), odd.size(), nullptr), 0);
    ASSERT_EQ(CrlObjectGet(&d, crl), 0);
    uint32_t found, date;
    // The serial looked up is the first byte of the list, 0x30, which does not match the entry's
    // 5. The lookup fails all the same, so an entry's shape is checked whether or not its serial
    // matches.
    EXPECT_EQ(CrlFindSerial(&found, &date, d, odd.data(), 1), 272);
    ListObjectDestroy(&crl);
}

// Shows the version 2 counterpart of the malformed entry above: the field after the date is now
// allowed, but it must be a non-empty extension list without critical members. A critical
// extension fails the lookup with 272 rather than reporting the serial as not found.
TEST(RevocationList, VersionTwoEntriesMayCarryNonCriticalExtensions) {
    struct Case {
        const char *what;
        Bytes extensions; // of the entry for serial 5
        int32_t rc;
        uint32_t found;
    } cases[] = {
        {"a reason", Extensions({Reason(false)}), 0, 1},
        {"a critical reason", Extensions({Reason(true)}), 272, 0},
        {"no extensions field", {}, 0, 1},
        {"an empty extension list", Tlv(0x30, {}), 272, 0},
        {"something else after the date", Tlv(0x04, {0x01}), 272, 0},
    };
    for (const Case &c : cases) {
        // Serial 7 comes first so that the lookup has to step over a plain entry before it reaches
        // the one under test.
        const Bytes entries =
            Tlv(0x30, Cat({Entry({0x07}, "200101000000Z"), Entry({0x05}, "200102000000Z", c.extensions)}));
        const Bytes der = Crl(Cat({kV2, kSha1Rsa, kIssuer, Utc("200101000000Z"), Utc("200201000000Z"), entries}));
        ListObject *crl = nullptr;
        ASSERT_EQ(CrlObjectNew(&crl), 0);
        // Setting the list succeeds even in the cases with a bad entry, because entries are not
        // examined until a serial is looked up.
        ASSERT_EQ(CrlObjectSetDer(crl, der.data(), der.size(), nullptr), 0) << c.what;
        const CrlData *d = nullptr;
        ASSERT_EQ(CrlObjectGet(&d, crl), 0);
        uint32_t found = 9, date = 9;
        const uint8_t serial = 5;
        EXPECT_EQ(CrlFindSerial(&found, &date, d, &serial, 1), c.rc) << c.what;
        // The outputs are compared only after success, so what they hold after a failed lookup is
        // left open here.
        if (c.rc == 0) {
            EXPECT_EQ(found, c.found) << c.what;
            EXPECT_EQ(date, 1577923200u) << c.what;
        }
        ListObjectDestroy(&crl);
    }
}

TEST(ChainRanking, StatusThenTime) {
    // Each side is a status and a time, and a negative sign means that the first side is the
    // better one. The status decides first: 3 beats 5 although the times are 900 and 100. At equal
    // status the later time wins, except for status 2, where 100 beats 200.
    struct Case {
        uint32_t sa, ta, sb, tb;
        int sign;
    } cases[] = {
        {1, 100, 5, 100, -1}, {5, 100, 3, 900, 1}, {3, 200, 3, 100, -1}, // later is better
        {2, 100, 2, 200, -1},                                            // except not yet valid
        {6, 50, 6, 50, 0},
    };
    for (const Case &c : cases) {
        int r = ChainRankCompare(c.sa, c.ta, c.sb, c.tb);
        // Reduces the result to -1, 0 or 1, so the comparison may return any magnitude.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.sa << "/" << c.ta << " vs " << c.sb << "/" << c.tb;
    }
    // Chains compare from the root side down, then by length.
    ChainElement a[] = {{nullptr, 5, 10, 0, 0}, {nullptr, 3, 10, 0, 0}};
    // The last element is the one nearest the root. Comparing a with b therefore starts at status
    // 3 against 5 and a wins there, although its first element, 5 against 1, is the worse one.
    ChainElement b[] = {{nullptr, 1, 10, 0, 0}, {nullptr, 5, 10, 0, 0}};
    ChainElement c[] = {{nullptr, 3, 10, 0, 0}};
    // The totals of ca and cb are the same, so only their elements can tell them apart. Against
    // cc, the last element of a equals the single element of c, and the length then decides.
    CertChain ca{2, 5, 10, 2, a}, cb{2, 5, 10, 2, b}, cc{1, 3, 10, 1, c};
    EXPECT_LT(ChainCompare(&ca, &cb), 0); // the expired top ranks above "no list known"
    EXPECT_GT(ChainCompare(&ca, &cc), 0); // equal where compared: the shorter wins
    EXPECT_EQ(ChainCompare(&cc, &cc), 0);
}

TEST(TrustList, RootsAndHandOver) {
    ListObject *list = nullptr;
    ASSERT_EQ(CertListNew(&list), 0);
    CertListData *d = nullptr;
    ASSERT_EQ(CertListGetData(&d, list), 0);
    EXPECT_EQ(d->maxDepth, 8u);
    uint32_t index = 9;
    // An empty SEQUENCE will do for both name and key, so inserting a root does not require a
    // usable key.
    const uint8_t name[] = {0x30, 0x00}, key[] = {0x30, 0x00};
    EXPECT_EQ(InsertTrustedRoot(&index, list, name, 2, key, 2), 0);
    EXPECT_EQ(index, 0u);
    // Inserting the same name and key again is not treated as a duplicate: it gets a place of its
    // own, index 1.
    EXPECT_EQ(InsertTrustedRoot(&index, list, name, 2, key, 2), 0);
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(d->roots[1].depthLimit, 8u);
    ListObject *group = nullptr;
    ASSERT_EQ(ObjectGroupNew(&group), 0);
    ListObject *cert = nullptr;
    ASSERT_EQ(CertObjectNew(&cert), 0);
    // From here the group is responsible for the certificate, and after the hand-over the trust
    // list is responsible for the group. The test therefore destroys neither of them itself.
    ASSERT_EQ(ListObjectAttach(group, cert), 0);
    CertListSetHandOver(list, group, nullptr, 1, 0);
    EXPECT_EQ(d->unverifiedCertificates, group);
    CertListSetHandOver(list, nullptr, nullptr, 0, 0); // destroys the old one
    EXPECT_EQ(d->unverifiedCertificates, nullptr);
    ListObject *notList = nullptr;
    ASSERT_EQ(ObjectGroupNew(&notList), 0);
    // The index output may be null. The call must notice that the object is a group and not a
    // certificate list, and return 292.
    EXPECT_EQ(InsertTrustedRoot(nullptr, notList, name, 2, key, 2), 292);
    ListObjectDestroy(&notList);
    ListObjectDestroy(&list);
    // The built-in root has the sizes the engine keeps.
    ASSERT_EQ(NewBuiltInTrustList(&list), 0);
    // The data pointer belonged to the list just destroyed, so it has to be fetched again from the
    // new one.
    ASSERT_EQ(CertListGetData(&d, list), 0);
    EXPECT_EQ(d->rootCount, 1u);
    EXPECT_EQ(d->roots[0].nameLength, 97u);
    EXPECT_EQ(d->roots[0].publicKeyLength, 162u);
    ListObjectDestroy(&list);
}

// Runs one message from memory through the verifier and hands back its result code and flags. The
// output callbacks get no stream, and the version, digest and recipient are dropped. The caller
// owns the trust list and the store, and can inspect them afterwards.
int32_t RunMessage(const Bytes &message, ListObject *trust, CertificateStore *store, uint32_t *flags) {
    KvlStream *in = KvlStreamOnBuffer(message.data(), message.size());
    FileStreamCallbacks input, output;
    InitFileStreamCallbacks(&input, in);
    InitFileStreamCallbacks(&output, nullptr);
    uint32_t version = 0, digest = 0, recipient = 0;
    int32_t rc = VerifySignedMessage(&output, &recipient, trust, nullptr, &version, flags, nullptr, &digest, nullptr,
                                     nullptr, &input, nullptr, nullptr, store, nullptr, nullptr);
    KvlStreamClose(in);
    return rc;
}

// 1.2.840.113549.1.7.2, the PKCS #7 signedData type; the next constant ends in 1 and is plain
// data.
const Bytes kSignedDataOid = Tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x02});
const Bytes kDataOid = Tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01});

// The digest algorithms are an empty SET, and the inner content is just the data type with no
// content behind it. The certificates must arrive with their [0] tag already on, since the bytes
// are inserted as they are, and an empty value leaves the field out. Without signers this is a
// message that merely carries certificates.
Bytes SignedData(const Bytes &version, const Bytes &certificates, const Bytes &signers = Tlv(0x31, {})) {
    return Tlv(0x30, Cat({kSignedDataOid, Tlv(0xa0, Tlv(0x30, Cat({Tlv(0x02, version), Tlv(0x31, {}),
                                                                   Tlv(0x30, kDataOid), certificates, signers})))}));
}

TEST(SignedMessage, StructureCodesAndUndecodableCertificates) {
    // Everything the test allocates must be gone by the last line, where this count is compared
    // again.
    size_t blocks = KvlBlocksInUse();
    ListObject *trust = nullptr;
    ASSERT_EQ(NewBuiltInTrustList(&trust), 0);
    CertListData *d = nullptr;
    ASSERT_EQ(CertListGetData(&d, trust), 0);
    // Two elements that are sequences on the outside but not certificates inside. The first claims
    // a content of two bytes that breaks off after a tag and a length.
    const Bytes garbage = Tlv(0xa0, Cat({Tlv(0x30, {0x01, 0x02}), Tlv(0x30, {})}));
    const Bytes enveloped = Tlv(0x30, Cat({Tlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x03}),
                                           Tlv(0xa0, Tlv(0x30, Tlv(0x02, {0x01})))}));
    const Bytes dataKind = Tlv(0x30, Cat({kDataOid, Tlv(0xa0, Tlv(0x04, {0x41}))}));
    // Kept whole so that one case can cut it to six bytes: the outer tag and length, the
    // identifier's tag and length, and two of its nine content bytes. In the case before that,
    // 0x82 promises two length bytes and one follows.
    const Bytes certsOnly = SignedData({0x01}, {});
    struct Case {
        const char *what;
        Bytes message;
        int32_t rc;
        uint32_t flags;
        uint32_t undecodable;
    } cases[] = {
        {"empty certificates-only", SignedData({0x01}, {}), 0, 16, 0},
        {"two certificates that do not decode", SignedData({0x01}, garbage), 0, 16, 2},
        {"version 2", SignedData({0x02}, {}), 266, 0, 0},
        {"two signer infos", SignedData({0x01}, {}, Tlv(0x31, Cat({Tlv(0x30, {}), Tlv(0x30, {})}))), 266, 0, 0},
        {"enveloped of version 1", enveloped, 266, 0, 0},
        {"data at the outer level", dataKind, 266, 0, 0},
        {"trailing byte", Cat({SignedData({0x01}, {}), {0x00}}), 266, 0, 0},
        {"empty input", {}, 266, 0, 0},
        // Cut inside the outer header and inside the content type: nothing of
        // a header that was not read whole is used.
        {"outer header cut", {0x30, 0x82, 0x01}, 266, 0, 0},
        {"content type cut", Bytes(certsOnly.begin(), certsOnly.begin() + 6), 266, 0, 0},
    };
    for (const Case &c : cases) {
        // The store is new for each message while the trust list is shared. The undecodable count
        // goes from 2 back to 0 in the next case, so it must start afresh with each message, even
        // one that is refused.
        CertificateStore store{};
        ASSERT_EQ(InitCertificateStore(&store), 0);
        uint32_t flags = 0;
        EXPECT_EQ(RunMessage(c.message, trust, &store, &flags), c.rc) << c.what;
        EXPECT_EQ(flags, c.flags) << c.what;
        EXPECT_EQ(d->undecodableCertificates, c.undecodable) << c.what;
        FreeCertificateStore(&store);
    }
    ListObjectDestroy(&trust);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

// Chains made by openssl at test time: a root, a certificate it issued and
// an expired one, checked directly through the chain functions.
struct OpensslChain : ::testing::Test {
    // Holds the keys, the request and the certificates for as long as the fixture lives.
    TempDir dir;
    Bytes root, leaf, rootName, rootKey;
    // Both a skip and a failed assertion here keep the test body from running, so the body may
    // take root, leaf, rootName and rootKey as filled in.
    void SetUp() override {
        if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
        std::string d = dir.path;
        std::string cnf = d + "/r.cnf";
        // The name section stays empty because -subj gives the names; with prompt=no openssl asks
        // for nothing.
        dir.Write("r.cnf", Text("[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n[dn]\n"));
        int status = 0;
        // The commands are joined with &&, so one status covers all of them. The root lasts 30
        // days and the leaf 10, and the leaf gets serial 7.
        RunCommand("cd " + d +
                       " && openssl req -x509 -config r.cnf -newkey rsa:1024 -nodes -keyout root.key "
                       "-subj /CN=Root -days 30 -sha1 -outform DER -out root.der 2>/dev/null && "
                       "openssl req -new -config r.cnf -newkey rsa:1024 -nodes -keyout leaf.key -subj /CN=Leaf "
                       "-out leaf.csr 2>/dev/null && openssl x509 -req -in leaf.csr -CA root.der -CAform DER "
                       "-CAkey root.key -set_serial 7 -sha1 -days 10 -outform DER -out leaf.der 2>/dev/null",
                   &status);
        ASSERT_EQ(status, 0);
        root = ReadBytes(d + "/root.der");
        leaf = ReadBytes(d + "/leaf.der");
        ASSERT_TRUE(RootNameAndKey(root, &rootName, &rootKey));
    }
};

// A constraint is called with a finished chain, and any result but 0 rejects it. This one looks at
// the worst status in the chain, so a single expired element is enough.
int32_t RefuseExpired(const CertChain *chain, void *, const ToolkitLog *) {
    return chain->worstStatus == kCertStatusExpired ? 1 : 0;
}

TEST_F(OpensslChain, RootIssuedWithEmptyStoreExpiryAndConstraint) {
    size_t blocks = KvlBlocksInUse();
    ListObject *trust = nullptr, *cert = nullptr;
    ASSERT_EQ(CertListNew(&trust), 0);
    // The trust list is given the root's name and key and not its certificate, so the root's own
    // dates play no part in the results below.
    ASSERT_EQ(InsertTrustedRoot(nullptr, trust, rootName.data(), static_cast<uint32_t>(rootName.size()), rootKey.data(),
                                static_cast<uint32_t>(rootKey.size())),
              0);
    CertificateStore store{};
    ASSERT_EQ(InitCertificateStore(&store), 0);
    ASSERT_EQ(CertObjectNew(&cert), 0);
    ASSERT_EQ(CertObjectSetDer(cert, leaf.data(), leaf.size(), nullptr), 0);
    const DecodedCertificate *dc = nullptr;
    ASSERT_EQ(CertObjectGetDer(nullptr, &dc, nullptr, cert), 0);
    uint32_t status = 0, time = 0;
    // Time is taken from the certificate and not from the clock, which keeps the result the same
    // whenever the test runs. It is also kept as a plain value, because cert is later loaded with
    // other bytes.
    uint32_t now = dc->notBefore + 60;
    // The return code says whether a chain was found, and the status says how good it is. With no
    // revocation list in the store, a valid leaf gets the "no list" status and code 0, together
    // with the time at which it expires.
    EXPECT_EQ(CertificateStatus(&status, &time, cert, now, trust, &store, nullptr, nullptr), 0);
    EXPECT_EQ(status, kCertStatusNoCrl);
    EXPECT_EQ(time, dc->notAfter);
    // The chain check put it into the store.
    KvlHandle h = nullptr;
    // The store returns a handle that the caller must dispose of, or the block count at the end
    // would be off.
    EXPECT_EQ(StoreCertificateAt(&store, 0, &h), 0);
    KvlDisposeHandle(h);
    // One second before the start is enough for "not yet valid", and the time given is then the
    // moment the certificate becomes valid.
    EXPECT_EQ(CertificateStatus(&status, &time, cert, dc->notBefore - 1, trust, &store, nullptr, nullptr), 0);
    EXPECT_EQ(status, kCertStatusNotYetValid);
    EXPECT_EQ(time, dc->notBefore);
    EXPECT_EQ(CertificateStatus(&status, &time, cert, dc->notAfter + 1, trust, &store, nullptr, nullptr), 0);
    EXPECT_EQ(status, kCertStatusExpired);
    CertListData *d = nullptr;
    ASSERT_EQ(CertListGetData(&d, trust), 0);
    d->constraint = RefuseExpired;
    // The same question gave code 0 and an expired status a moment ago. With the constraint the
    // chain is rejected and the code is 268, while a chain at a valid time still passes.
    EXPECT_EQ(CertificateStatus(&status, &time, cert, dc->notAfter + 1, trust, &store, nullptr, nullptr), 268);
    EXPECT_EQ(CertificateStatus(&status, &time, cert, now, trust, &store, nullptr, nullptr), 0);
    // Cleared so that the 268 results further down cannot come from the constraint.
    d->constraint = nullptr;
    // The root is self-signed; the leaf is not; a flipped signature byte is not.
    int32_t self = 0;
    ListObject *rootCert = nullptr;
    ASSERT_EQ(CertObjectNew(&rootCert), 0);
    ASSERT_EQ(CertObjectSetDer(rootCert, root.data(), root.size(), nullptr), 0);
    EXPECT_EQ(CertificateSelfSigned(&self, rootCert, nullptr, nullptr), 0);
    EXPECT_EQ(self, 1);
    // Not being self-signed is an answer and not an error: the code is 0 and the output is 0.
    EXPECT_EQ(CertificateSelfSigned(&self, cert, nullptr, nullptr), 0);
    EXPECT_EQ(self, 0);
    Bytes broken = root;
    // The signature is the last field of a certificate, so the third byte from the end lies inside
    // it. Flipping one bit there leaves the DER well formed, which is why setting it still
    // succeeds and only the signature check can tell.
    broken[broken.size() - 3] ^= 1;
    ASSERT_EQ(CertObjectSetDer(rootCert, broken.data(), broken.size(), nullptr), 0);
    EXPECT_EQ(CertificateSelfSigned(&self, rootCert, nullptr, nullptr), 0);
    EXPECT_EQ(self, 0);
    CertObjectDestroy(&rootCert);
    // A leaf whose signature is broken has no chain; nor has one under another root.
    Bytes badLeaf = leaf;
    badLeaf[badLeaf.size() - 3] ^= 1;
    ASSERT_EQ(CertObjectSetDer(cert, badLeaf.data(), badLeaf.size(), nullptr), 0);
    // The store already holds the good leaf from the first check, and the damaged copy must not
    // profit from that.
    EXPECT_EQ(CertificateStatus(&status, &time, cert, now, trust, &store, nullptr, nullptr), 268);
    ListObject *other = nullptr;
    ASSERT_EQ(NewBuiltInTrustList(&other), 0);
    ASSERT_EQ(CertObjectSetDer(cert, leaf.data(), leaf.size(), nullptr), 0);
    // A store without the leaf or anything else, so the failure under the other root does not
    // depend on what earlier checks left behind.
    CertificateStore empty{};
    ASSERT_EQ(InitCertificateStore(&empty), 0);
    EXPECT_EQ(CertificateStatus(&status, &time, cert, now, other, &empty, nullptr, nullptr), 268);
    FreeCertificateStore(&empty);
    ListObjectDestroy(&other);
    CertObjectDestroy(&cert);
    FreeCertificateStore(&store);
    ListObjectDestroy(&trust);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

} // namespace
