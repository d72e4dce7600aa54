// Certificate objects, name objects and their rules, name comparison and
// extension sets. Certificates are built here byte by byte where a field's
// fault is the point, and made by openssl where a real signature is.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/algorithm_ids.h"
#include "pki/certificate.h"
#include "pki/chooser.h"
#include "pki/glue.h"

#include "der_fixture.h"
#include "pki_support.h"
#include "platform/memory.h"

namespace {

// These hold just the contents of each identifier, with no tag or length. Builders wrap them with
// Tlv(0x06, ...), while lookups such as ExtensionFind and the comparisons of returned types take
// them bare.
const Bytes kOidC = {0x55, 0x04, 0x06}, kOidCn = {0x55, 0x04, 0x03}, kOidO = {0x55, 0x04, 0x0A},
            kOidSt = {0x55, 0x04, 0x08}, kOidPostal = {0x55, 0x04, 0x11}, kOidUnknown = {0x55, 0x04, 0x63},
            kOidEmail = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

// `tag` goes into the encoding as the raw identifier octet, so a case can ask for a constructed
// value (0x33) as easily as for a normal string type. `value` is raw bytes and need not suit the
// tag.
struct Atv {
    Bytes oid;
    uint8_t tag;
    std::string value;
};
// One RDN per attribute unless `multi` puts them all in one.
Bytes Name(std::initializer_list<Atv> atvs, bool multi = false) {
    Bytes rdns, one;
    for (const Atv &a : atvs) {
        Bytes atv = Tlv(0x30, Cat({Tlv(0x06, a.oid), Tlv(a.tag, Text(a.value))}));
        // Attributes are written in the order given in both forms; nothing is sorted here.
        if (multi) one = Cat({one, atv});
        else rdns = Cat({rdns, Tlv(0x31, atv)});
    }
    if (multi) rdns = Tlv(0x31, one);
    return Tlv(0x30, rdns);
}

// Returns the object even when the DER is refused, with the result in `rc`, so the caller must
// destroy it either way. New is checked with EXPECT because gtest's ASSERT macros need a function
// that returns void.
ListObject *NameFrom(const Bytes &der, int32_t *rc) {
    ListObject *name = nullptr;
    EXPECT_EQ(NameObjectNew(&name), 0);
    *rc = NameObjectSetDer(name, der.data(), der.size(), nullptr);
    return name;
}

// ---- name rules ------------------------------------------------------------------

TEST(NameRules, AttributeTable) {
    const std::string c64(64, 'x'), c65(65, 'x');
    // `rc` is what NameAttributeCount gives, not what setting the DER gives. The cases fall in
    // three groups: 264 where the length is out of range, 261 where the tag is not accepted for
    // the type, and 263 where a PrintableString holds a character outside its set. Limits are
    // tried on both sides where the table has a pair, as with 64 and 65 bytes for CN.
    struct Case {
        const char *name;
        Atv atv;
        int32_t rc;
    } cases[] = {
        {"country of two letters", {kOidC, 19, "US"}, 0},
        {"country of three letters", {kOidC, 19, "USA"}, 264},
        {"country of one letter", {kOidC, 19, "U"}, 264},
        {"country as T61String", {kOidC, 20, "US"}, 261},
        {"CN of 64 bytes", {kOidCn, 19, c64}, 0},
        {"CN of 65 bytes", {kOidCn, 19, c65}, 264},
        {"empty CN", {kOidCn, 19, ""}, 264},
        {"CN as T61String", {kOidCn, 20, "caf\xE9"}, 0},
        {"CN as UTF8String", {kOidCn, 12, "Example"}, 261},
        {"CN as IA5String", {kOidCn, 22, "Example"}, 261},
        {"at sign in a PrintableString", {kOidCn, 19, "a@b"}, 263},
        {"every PrintableString character", {kOidCn, 19, "Az09 '()+,-./:=?"}, 0},
        {"at sign in a T61String", {kOidCn, 20, "a@b"}, 0},
        {"O of 64 bytes", {kOidO, 19, c64}, 0},
        {"O of 65 bytes", {kOidO, 20, c65}, 264},
        {"ST of 128 bytes", {kOidSt, 19, std::string(128, 's')}, 0},
        {"ST of 129 bytes", {kOidSt, 19, std::string(129, 's')}, 264},
        {"postal code of 41 bytes", {kOidPostal, 19, std::string(41, '1')}, 264},
        {"emailAddress in IA5String", {kOidEmail, 22, "a@b.example"}, 0},
        {"emailAddress of any length", {kOidEmail, 22, std::string(300, 'e')}, 0},
        {"emailAddress as PrintableString", {kOidEmail, 19, "ab"}, 261},
        {"unknown type, UTF8String", {kOidUnknown, 12, "\xC3\xA9"}, 0},
        {"unknown type, PrintableString with @", {kOidUnknown, 19, "a@b"}, 263},
        {"constructed value", {kOidUnknown, 0x33, ""}, 261},
        {"high tag number", {kOidUnknown, 0x1F, ""}, 261},
    };
    for (const Case &c : cases) {
        Bytes der = Name({c.atv});
        // With its low five bits all set, 0x1F says that the tag number follows in further octets,
        // so a plain tag and length would be misread. The value is therefore written by hand: 0x20
        // is tag number 32 and 0x00 the length.
        if (c.atv.tag == 0x1F) der = Tlv(0x30, Tlv(0x31, Tlv(0x30, Cat({Tlv(0x06, c.atv.oid), {0x1F, 0x20, 0x00}}))));
        int32_t rc;
        ListObject *name = NameFrom(der, &rc);
        ASSERT_EQ(rc, 0) << c.name; // the DER is a Name: the rules apply when its attributes are asked for
        // The count is compared after a success alone; 99 cannot be mistaken for the one attribute
        // expected then.
        uint32_t count = 99;
        EXPECT_EQ(NameAttributeCount(&count, name, nullptr), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(count, 1u) << c.name;
        }
        // The DER stays set whatever the attributes say.
        BerItem kept;
        EXPECT_EQ(NameObjectGetDer(&kept, name), 0);
        EXPECT_EQ(Bytes(kept.data, kept.data + kept.length), der) << c.name;
        NameObjectDestroy(&name);
        EXPECT_EQ(name, nullptr);
    }
}

// Joins three sources into one name to check order, the flag that marks the start of an RDN, and
// where the returned type pointers lead.
TEST(NameRules, AttributesInOrderWithRdnFlags) {
    const Bytes der = Cat({Name({{kOidC, 19, "DE"}})});
    Bytes multi = Name({{kOidO, 19, "Org"}, {kOidCn, 20, "Two"}}, true);
    // Skipping two bytes drops each outer SEQUENCE header so that the RDNs can be joined under a
    // new one. That works while the contents stay under 128 bytes and the length fits one octet:
    // here 13 bytes for `der` and 26 for `multi`.
    Bytes all = Tlv(0x30, Cat({Bytes(der.begin() + 2, der.end()), Bytes(multi.begin() + 2, multi.end()),
                               Tlv(0x31, Tlv(0x30, Cat({Tlv(0x06, kOidUnknown), Tlv(0x0C, Text("x"))})))}));
    int32_t rc;
    ListObject *name = NameFrom(all, &rc);
    ASSERT_EQ(rc, 0);
    uint32_t count = 0;
    ASSERT_EQ(NameAttributeCount(&count, name, nullptr), 0);
    ASSERT_EQ(count, 4u);
    // `newRdn` is 1 for the attribute that opens an RDN. "Two" shares its SET with "Org", so it is
    // the one entry with 0.
    struct Want {
        Bytes oid;
        uint32_t tag;
        std::string value;
        uint32_t newRdn;
    } want[] = {{kOidC, 19, "DE", 1}, {kOidO, 19, "Org", 1}, {kOidCn, 20, "Two", 0}, {kOidUnknown, 12, "x", 1}};
    BerItem kept;
    ASSERT_EQ(NameObjectGetDer(&kept, name), 0);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *type, *value;
        uint32_t typeLength, tag, valueLength, newRdn;
        ASSERT_EQ(NameAttributeAt(&type, &typeLength, &tag, &value, &valueLength, &newRdn, name, i, nullptr), 0);
        EXPECT_EQ(Bytes(type, type + typeLength), want[i].oid);
        EXPECT_EQ(tag, want[i].tag);
        EXPECT_EQ(std::string(value, value + valueLength), want[i].value);
        EXPECT_EQ(newRdn, want[i].newRdn) << i;
        // Known types point at the table, unknown ones into the name.
        bool inName = type >= kept.data && type < kept.data + kept.length;
        EXPECT_EQ(inName, i == 3) << i;
    }
    const uint8_t *type, *value;
    uint32_t typeLength, tag, valueLength, newRdn;
    // Indexes run from 0 to count - 1, so `count` itself is the first one out of range.
    EXPECT_EQ(NameAttributeAt(&type, &typeLength, &tag, &value, &valueLength, &newRdn, name, count, nullptr), 287);
    // New DER replaces the name and the attribute list made from the old.
    const Bytes other = Name({{kOidCn, 19, "Only"}});
    // The attribute list for the old DER has already been built by the calls above. If it were
    // kept, the count below would still be 4.
    ASSERT_EQ(NameObjectSetDer(name, other.data(), other.size(), nullptr), 0);
    ASSERT_EQ(NameAttributeCount(&count, name, nullptr), 0);
    EXPECT_EQ(count, 1u);
    NameObjectDestroy(&name);
}

// Structural faults are caught when the DER is set, unlike the attribute rules, which show up when
// the attributes are asked for. In the case cut short, the outer length promises 8 bytes and 7
// follow.
TEST(NameRules, SyntaxAndCanonicalForm) {
    struct Case {
        const char *name;
        Bytes der;
        int32_t rc;
    } cases[] = {
        {"empty name", {0x30, 0x00}, 0},
        {"not a SEQUENCE", {0x31, 0x00}, 298},
        {"RDN not a SET", {0x30, 0x02, 0x30, 0x00}, 298},
        {"attribute without a value", {0x30, 0x07, 0x31, 0x05, 0x30, 0x03, 0x06, 0x01, 0x55}, 298},
        {"attribute with two values",
         {0x30, 0x0B, 0x31, 0x09, 0x30, 0x07, 0x06, 0x01, 0x55, 0x05, 0x00, 0x05, 0x00},
         298},
        {"type not an OID", {0x30, 0x08, 0x31, 0x06, 0x30, 0x04, 0x04, 0x00, 0x05, 0x00}, 298},
        {"cut short", {0x30, 0x08, 0x31, 0x06, 0x30, 0x04, 0x06, 0x00, 0x05}, 298},
    };
    for (const Case &c : cases) {
        int32_t rc;
        ListObject *name = NameFrom(c.der, &rc);
        EXPECT_EQ(rc, c.rc) << c.name;
        NameObjectDestroy(&name);
    }
    // Indefinite lengths and an unsorted multi-valued RDN come out as DER.
    const Bytes ber = {0x30, 0x80, 0x31, 0x80, 0x30, 0x06, 0x06, 0x01, 0x55, 0x13, 0x01, 'b',
                       0x30, 0x06, 0x06, 0x01, 0x55, 0x13, 0x01, 'a',  0x00, 0x00, 0x00, 0x00};
    int32_t rc;
    ListObject *name = NameFrom(ber, &rc);
    ASSERT_EQ(rc, 0);
    BerItem kept;
    ASSERT_EQ(NameObjectGetDer(&kept, name), 0);
    // The contents of a SET OF are sorted by their encodings in DER. The two attributes differ in
    // the last byte alone, so 'a' moves ahead of 'b'. Each takes 8 bytes, which gives the SET a
    // length of 0x10 and, with its two header bytes, the SEQUENCE a length of 0x12.
    EXPECT_EQ(Bytes(kept.data, kept.data + kept.length),
              (Bytes{0x30, 0x12, 0x31, 0x10, 0x30, 0x06, 0x06, 0x01, 0x55, 0x13,
                     0x01, 'a',  0x30, 0x06, 0x06, 0x01, 0x55, 0x13, 0x01, 'b'}));
    NameObjectDestroy(&name);
}

// Equality needs the same attributes in the same order, with the same string types and the same
// grouping into RDNs. The one freedom the cases show is letter case in PrintableString values.
TEST(NameRules, Comparison) {
    const Bytes base = Name({{kOidC, 19, "US"}, {kOidCn, 19, "Example"}});
    // `rc` is the result of the comparison call and `equal` its answer. A difference between names
    // is a successful call with answer 0; a name that breaks the attribute rules makes the call
    // itself fail with 266.
    struct Case {
        const char *name;
        Bytes other;
        int32_t rc;
        int32_t equal;
    } cases[] = {
        {"the same DER", base, 0, 1},
        {"PrintableString in another case", Name({{kOidC, 19, "us"}, {kOidCn, 19, "eXAMPLE"}}), 0, 1},
        {"another value", Name({{kOidC, 19, "US"}, {kOidCn, 19, "Examplf"}}), 0, 0},
        {"a longer value", Name({{kOidC, 19, "US"}, {kOidCn, 19, "Examples"}}), 0, 0},
        {"T61String instead", Name({{kOidC, 19, "US"}, {kOidCn, 20, "Example"}}), 0, 0},
        {"one attribute fewer", Name({{kOidC, 19, "US"}}), 0, 0},
        {"the other order", Name({{kOidCn, 19, "Example"}, {kOidC, 19, "US"}}), 0, 0},
        {"one multi-valued RDN", Name({{kOidC, 19, "US"}, {kOidCn, 19, "Example"}}, true), 0, 0},
        {"a name whose attributes break the rules", Name({{kOidC, 19, "USA"}, {kOidCn, 19, "Example"}}), 266, 0},
    };
    int32_t rc;
    ListObject *a = NameFrom(base, &rc);
    for (const Case &c : cases) {
        ListObject *b = NameFrom(c.other, &rc);
        ASSERT_EQ(rc, 0) << c.name;
        // Starting at -1 shows that the call really writes its answer. The last case relies on
        // this, as it expects 0 even though the call fails.
        int32_t equal = -1;
        EXPECT_EQ(NameObjectsEqual(&equal, a, b, nullptr), c.rc) << c.name;
        EXPECT_EQ(equal, c.equal) << c.name;
        NameObjectDestroy(&b);
    }
    // Only PrintableString values ignore case.
    ListObject *t1 = NameFrom(Name({{kOidCn, 20, "Example"}}), &rc);
    ListObject *t2 = NameFrom(Name({{kOidCn, 20, "EXAMPLE"}}), &rc);
    int32_t equal = -1;
    EXPECT_EQ(NameObjectsEqual(&equal, t1, t2, nullptr), 0);
    EXPECT_EQ(equal, 0);
    NameObjectDestroy(&t1);
    NameObjectDestroy(&t2);
    NameObjectDestroy(&a);
}

// ---- certificates built in the test ------------------------------------------------

const Bytes kSha1Rsa =
    Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05}), {0x05, 0x00}}));
// Differs from kSha1Rsa in the last identifier byte alone, which makes it a well-formed algorithm
// for the case where the inner and outer ones disagree.
const Bytes kMd5Rsa = Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04}), {0x05, 0x00}}));

// The defaults describe a certificate that is accepted, so each case changes just the part it is
// about. The algorithm, names, times, key and extensions are complete elements with their headers;
// the serial number and unique identifiers are contents alone, and TbsDer adds their headers.
struct Tbs {
    int version = 2; // -1: absent
    // INTEGER is signed, so 0x85 with its top bit set needs the leading 0x00 to stay positive.
    Bytes serial = {0x00, 0x85, 0x01};
    Bytes algorithm = kSha1Rsa;
    Bytes issuer = Name({{kOidC, 19, "US"}, {kOidCn, 19, "Issuer"}});
    // The two defaults lie one second apart across the turn of the century. UTCTime has two-digit
    // years, in X.509 read as 19xx from 50 up and 20xx below, so 99 must come before 00.
    Bytes notBefore = Tlv(0x17, Text("991231235959Z"));
    Bytes notAfter = Tlv(0x17, Text("000101000000Z"));
    Bytes subject = Name({{kOidCn, 19, "Subject"}});
    Bytes spki = Tlv(0x30, Cat({Tlv(0x30, Tlv(0x06, {0x2A})), Tlv(0x03, {0x00, 0x01})}));
    // For the unique identifiers the first byte is the BIT STRING's count of unused bits, from 0
    // to 7. An empty member leaves its field out of the certificate.
    Bytes issuerUid, subjectUid, extensions;
    Bytes outerAlgorithm; // defaults to `algorithm`
    size_t padding = 0;   // bytes of an extension that makes the certificate large

    // Writes the fields in the order X.509 fixes for them, leaving out the optional ones that are
    // not set.
    Bytes TbsDer() const {
        Bytes body;
        // The field is an INTEGER inside an explicit [0] wrapper and holds the version number less
        // one: 2 means version 3. A value of 0 is written out, while -1 drops the field and so
        // also means version 1.
        if (version >= 0) body = Tlv(0xA0, Tlv(0x02, {static_cast<uint8_t>(version)}));
        body = Cat({body, Tlv(0x02, serial), algorithm, issuer, Tlv(0x30, Cat({notBefore, notAfter})), subject, spki});
        // Tags 0x81 and 0x82 replace the BIT STRING tag instead of wrapping it, so the contents go
        // straight in.
        if (!issuerUid.empty()) body = Cat({body, Tlv(0x81, issuerUid)});
        if (!subjectUid.empty()) body = Cat({body, Tlv(0x82, subjectUid)});
        Bytes ext = extensions;
        // Padding takes the place of `extensions`; a case that sets both gets the padding
        // extension alone.
        if (padding != 0) ext = Tlv(0x30, Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x03}), Tlv(0x04, Bytes(padding, 0x20))})));
        if (!ext.empty()) body = Cat({body, Tlv(0xA3, ext)});
        return Tlv(0x30, body);
    }
    // The signature is a placeholder of one byte after the unused-bit count. Setting the DER and
    // reading the fields do not verify it, so these certificates serve for everything except
    // signature checks.
    Bytes Der() const {
        return Tlv(0x30, Cat({TbsDer(), outerAlgorithm.empty() ? algorithm : outerAlgorithm, Tlv(0x03, {0x00, 0xAB})}));
    }
};

const Bytes kBasicConstraints = {0x55, 0x1D, 0x13}, kKeyUsage = {0x55, 0x1D, 0x0F};
// The first extension carries the critical flag (01 01 FF) and the second omits it, because DER
// leaves out a BOOLEAN that has its default of FALSE. The pair thus covers both forms.
Bytes Extensions() {
    return Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x06, kBasicConstraints), {0x01, 0x01, 0xFF}, Tlv(0x04, {0x30, 0x00})})),
                          Tlv(0x30, Cat({Tlv(0x06, kKeyUsage), Tlv(0x04, {0x03, 0x02, 0x01, 0x06})}))}));
}

TEST(Certificates, ConsistencyAndEncodingFaults) {
    struct Case {
        const char *name;
        Tbs tbs;
        int32_t rc;
    };
    std::vector<Case> cases;
    // Each case starts from fresh defaults, so no change carries over to the next. `change` is
    // `auto` because every lambda has a type of its own. It runs at once, and the finished Tbs is
    // copied into the list.
    auto add = [&](const char *name, int32_t rc, auto change) {
        Tbs t;
        change(t);
        cases.push_back({name, t, rc});
    };
    add("version 3 with extensions", 0, [](Tbs &t) { t.extensions = Extensions(); });
    add("version 1 without the version field", 0, [](Tbs &t) { t.version = -1; });
    add("version 2 with unique identifiers", 0, [](Tbs &t) {
        t.version = 1;
        t.issuerUid = {0x00, 0x01};
        t.subjectUid = {0x04, 0xF0};
    });
    add("version 1 with a subjectUniqueID", 269, [](Tbs &t) {
        t.version = -1;
        t.subjectUid = {0x00, 0x01};
    });
    add("version 1 with extensions", 269, [](Tbs &t) {
        t.version = 0;
        t.extensions = Extensions();
    });
    add("version 2 with extensions", 269, [](Tbs &t) {
        t.version = 1;
        t.extensions = Extensions();
    });
    // The field stops at 2 for version 3, so a value of 3 names no known version.
    add("version value 3", 269, [](Tbs &t) { t.version = 3; });
    // After the swap the period begins on 1 January 2000 at midnight and ends one second earlier.
    // The next case fixes the boundary: equal times are accepted.
    add("validity ending before it begins", 269, [](Tbs &t) { std::swap(t.notBefore, t.notAfter); });
    add("the same second twice", 0, [](Tbs &t) { t.notAfter = t.notBefore; });
    add("GeneralizedTime validity", 0, [](Tbs &t) { t.notAfter = Tlv(0x18, Text("20491231235959Z")); });
    // Seconds since 1970 outgrow 32 unsigned bits in 2106. Such a date must still be accepted when
    // the DER is set; this test does not ask which number the fields then give.
    add("GeneralizedTime past 2106", 0, [](Tbs &t) { t.notAfter = Tlv(0x18, Text("21350101000000Z")); });
    add("GeneralizedTime with a fraction", 269, [](Tbs &t) { t.notAfter = Tlv(0x18, Text("20491231235959.5Z")); });
    add("GeneralizedTime in local time", 269, [](Tbs &t) { t.notAfter = Tlv(0x18, Text("20491231235959")); });
    // 2100 is divisible by 100 but not by 400, so it has no 29 February. A check that looks at
    // division by 4 alone would let this through.
    add("GeneralizedTime not valid", 269, [](Tbs &t) { t.notAfter = Tlv(0x18, Text("21000229000000Z")); });
    add("a time of another type", 269, [](Tbs &t) { t.notAfter = Tlv(0x04, Text("20491231235959Z")); });
    // Read as YYMMDDhhmmZ this is 29 February 2001, which is not a leap year.
    add("UTCTime not valid", 269, [](Tbs &t) { t.notBefore = Tlv(0x17, Text("0102290000Z")); });
    // A single 0x80 without a leading zero byte is -128.
    add("negative serial", 269, [](Tbs &t) { t.serial = {0x80}; });
    add("empty serial", 269, [](Tbs &t) { t.serial = {}; });
    add("unique identifier padding above 7", 269, [](Tbs &t) {
        t.version = 2;
        t.subjectUid = {0x08, 0x00};
    });
    // The outer algorithm follows `algorithm` unless set, so both copies are equally malformed
    // here. The expected code is the one for a bad field, not the 266 of two algorithms that
    // differ.
    add("inner algorithm not an AlgorithmIdentifier", 269, [](Tbs &t) { t.algorithm = Tlv(0x30, Tlv(0x04, {})); });
    add("outer algorithm differs", 266, [](Tbs &t) { t.outerAlgorithm = kMd5Rsa; });
    // The rest of a padded certificate, to put it exactly at the limit.
    Tbs probe;
    probe.padding = 1000;
    // Everything except the padding itself. The figure carries over to the limit as long as the
    // lengths around the padding take as many octets there as they do here: any length from 256 to
    // 65535 takes three, and 1000 is written 82 03 E8.
    const size_t rest = probe.Der().size() - 1000;
    add("at the size limit", 0, [&](Tbs &t) { t.padding = kBerMaxEncoding - rest; });
    add("over the size limit", 305, [&](Tbs &t) { t.padding = kBerMaxEncoding - rest + 1; });
    for (const Case &c : cases) {
        Bytes der = c.tbs.Der();
        ListObject *cert = nullptr;
        ASSERT_EQ(CertObjectNew(&cert), 0);
        EXPECT_EQ(CertObjectSetDer(cert, der.data(), der.size(), nullptr), c.rc) << c.name << " " << der.size();
        CertificateFields f;
        // A certificate that failed leaves the object empty.
        if (c.rc != 0) {
            EXPECT_EQ(CertObjectGetFields(&f, cert, nullptr), 270) << c.name;
        }
        CertObjectDestroy(&cert);
        EXPECT_EQ(cert, nullptr);
    }
}

// Reads each field back from a known certificate, then checks the calls that must fail: before any
// DER is set, with an algorithm that has no row, and on an object of another class.
TEST(Certificates, Fields) {
    Tbs t;
    t.issuerUid = {0x00, 0x01, 0x02};
    t.extensions = Extensions();
    Bytes der = t.Der();
    ListObject *cert = nullptr;
    ASSERT_EQ(CertObjectNew(&cert), 0);
    CertificateFields f{};
    EXPECT_EQ(CertObjectGetFields(&f, cert, nullptr), 270);
    ASSERT_EQ(CertObjectSetDer(cert, der.data(), der.size(), nullptr), 0);
    ASSERT_EQ(CertObjectGetFields(&f, cert, nullptr), 0);
    EXPECT_EQ(f.version, 2);
    EXPECT_EQ(Bytes(f.serial.data, f.serial.data + f.serial.length), (Bytes{0x85, 0x01})); // sign byte gone
    EXPECT_EQ(f.signatureAlgorithm, 53u);
    // 946684799 is 31 December 1999, 23:59:59 UTC, and the next second opens 2000, so this pair
    // proves that both halves of the two-digit year range are mapped correctly.
    EXPECT_EQ(f.notBefore, 946684799u);
    EXPECT_EQ(f.notAfter, 946684800u);
    EXPECT_EQ(Bytes(f.subjectPublicKeyInfo.data, f.subjectPublicKeyInfo.data + f.subjectPublicKeyInfo.length), t.spki);
    // The leading 0x00 was the count of unused bits and is not part of the value. An absent
    // identifier, as for the subject below, comes back as null with length 0.
    EXPECT_EQ(Bytes(f.issuerUniqueId.data, f.issuerUniqueId.data + f.issuerUniqueId.length), (Bytes{0x01, 0x02}));
    EXPECT_EQ(f.subjectUniqueId.data, nullptr);
    EXPECT_EQ(f.subjectUniqueId.length, 0u);
    BerItem issuer;
    // The issuer name and the extension set belong to the certificate. They are not destroyed
    // here, and go away with CertObjectDestroy, which leaves `f` with pointers that must no longer
    // be used.
    ASSERT_EQ(NameObjectGetDer(&issuer, f.issuer), 0);
    EXPECT_EQ(Bytes(issuer.data, issuer.data + issuer.length), t.issuer);
    uint32_t count = 0;
    ASSERT_EQ(ExtensionCount(&count, f.extensions), 0);
    EXPECT_EQ(count, 2u);
    const ExtensionRecord *r;
    ASSERT_EQ(ExtensionFind(&r, f.extensions, kBasicConstraints.data(), kBasicConstraints.size()), 0);
    EXPECT_EQ(r->critical, 1u);
    ASSERT_EQ(ExtensionFind(&r, f.extensions, kKeyUsage.data(), kKeyUsage.size()), 0);
    EXPECT_EQ(r->critical, 0u);
    EXPECT_EQ(Bytes(r->value.data, r->value.data + r->value.length), (Bytes{0x03, 0x02, 0x01, 0x06}));
    EXPECT_EQ(ExtensionFind(&r, f.extensions, kOidC.data(), kOidC.size()), 300);
    // With two extensions the valid indexes are 0 and 1.
    EXPECT_EQ(ExtensionAt(&r, f.extensions, 2), 287);
    // The second call gives the same record, not a second one.
    CertificateFields g{};
    ASSERT_EQ(CertObjectGetFields(&g, cert, nullptr), 0);
    // Comparing pointers, not contents, is what shows that the record was kept and not built
    // again.
    EXPECT_EQ(g.issuer, f.issuer);
    EXPECT_EQ(g.serial.data, f.serial.data);
    CertObjectDestroy(&cert);

    // A signature algorithm with no row makes the fields unavailable.
    Tbs sha256;
    sha256.algorithm =
        Tlv(0x30, Cat({Tlv(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}), {0x05, 0x00}}));
    der = sha256.Der();
    ASSERT_EQ(CertObjectNew(&cert), 0);
    // The DER is accepted because the algorithm is well formed. It is looked up when the fields
    // are asked for, so the failure appears there.
    ASSERT_EQ(CertObjectSetDer(cert, der.data(), der.size(), nullptr), 0);
    EXPECT_EQ(CertObjectGetFields(&f, cert, nullptr), 319);
    CertObjectDestroy(&cert);
    // Objects of another class are refused.
    ListObject *name = nullptr;
    ASSERT_EQ(NameObjectNew(&name), 0);
    // The DER is one that a certificate object has just accepted, so the class of the object is
    // the reason for the refusal. The two calls report it with different codes.
    EXPECT_EQ(CertObjectSetDer(name, der.data(), der.size(), nullptr), 270);
    EXPECT_EQ(CertObjectGetFields(&f, name, nullptr), 292);
    NameObjectDestroy(&name);
}

TEST(ExtensionSets, AddReplaceAndEncode) {
    ExtensionSet *set = nullptr;
    ASSERT_EQ(ExtensionSetNew(&set), 0);
    const Bytes ext = Extensions();
    ASSERT_EQ(ExtensionSetFromDer(set, ext.data(), ext.size()), 0);
    BerItem der;
    ASSERT_EQ(ExtensionSetGetDer(&der, set), 0);
    EXPECT_EQ(Bytes(der.data, der.data + der.length), ext);
    // Adding a present identifier replaces its flag and value.
    const uint8_t value[] = {0x30, 0x03, 0x01, 0x01, 0xFF};
    ASSERT_EQ(ExtensionSetAdd(set, kKeyUsage.data(), kKeyUsage.size(), 1, value, sizeof value), 0);
    // A length of 2 takes just 0x30 0x03 from `value`. That is not a complete element, which shows
    // that the set stores values as plain bytes without parsing them.
    ASSERT_EQ(ExtensionSetAdd(set, kOidC.data(), kOidC.size(), 0, value, 2), 0);
    uint32_t count = 0;
    ASSERT_EQ(ExtensionCount(&count, set), 0);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(ExtensionSetGetDer(&der, set), 0);
    // A replaced extension keeps its place, so key usage stays second with its new flag and value,
    // and the new identifier goes to the end. Entries with flag 0 are written without the BOOLEAN.
    const Bytes expected =
        Tlv(0x30, Cat({Tlv(0x30, Cat({Tlv(0x06, kBasicConstraints), {0x01, 0x01, 0xFF}, Tlv(0x04, {0x30, 0x00})})),
                       Tlv(0x30, Cat({Tlv(0x06, kKeyUsage), {0x01, 0x01, 0xFF}, Tlv(0x04, Bytes(value, value + 5))})),
                       Tlv(0x30, Cat({Tlv(0x06, kOidC), Tlv(0x04, {0x30, 0x03})}))}));
    EXPECT_EQ(Bytes(der.data, der.data + der.length), expected);
    // What was written reads back the same.
    ExtensionSet *back = nullptr;
    ASSERT_EQ(ExtensionSetNew(&back), 0);
    ASSERT_EQ(ExtensionSetFromDer(back, der.data, der.length), 0);
    const ExtensionRecord *r;
    ASSERT_EQ(ExtensionAt(&r, back, 1), 0);
    EXPECT_EQ(r->critical, 1u);
    ExtensionSetDestroy(&back);
    // Bad DER and bad sets.
    const Bytes bad = {0x30, 0x03, 0x30, 0x01, 0x06};
    // The inner SEQUENCE holds a single 0x06, a tag with no length after it.
    EXPECT_EQ(ExtensionSetFromDer(set, bad.data(), bad.size()), 266);
    ExtensionSetDestroy(&set);
    EXPECT_EQ(set, nullptr);
    // A zeroed structure that ExtensionSetNew did not set up must be refused by both calls, even
    // when the DER passed with it is good.
    ExtensionSet forged{};
    EXPECT_EQ(ExtensionCount(&count, &forged), 283);
    EXPECT_EQ(ExtensionSetFromDer(&forged, ext.data(), ext.size()), 283);
}

// ---- certificates made by openssl ------------------------------------------------------

// Every constructed element written again with the indefinite length form.
Bytes Indefinite(const uint8_t *p, size_t n) {
    Bytes out;
    // Walks the elements that lie side by side in the input and recurses into the constructed
    // ones. A header that cannot be read makes the result for that level empty.
    for (size_t pos = 0; pos < n;) {
        BerHeader h;
        if (BerReadHeader(p + pos, n - pos, &h) != 0) return {};
        // Bit 0x20 marks a constructed element. A primitive one is copied whole, since BER allows
        // the indefinite form for constructed encodings alone; DER nested in an OCTET STRING
        // therefore stays as it is.
        if (p[pos] & 0x20) {
            out.insert(out.end(), p + pos, p + pos + h.identifierLength);
            // 0x80 in place of the length opens the indefinite form, and two zero bytes close it
            // after the contents. For example 30 03 02 01 05 becomes 30 80 02 01 05 00 00.
            out.push_back(0x80);
            Bytes inner = Indefinite(h.contents, h.contentsLength);
            out.insert(out.end(), inner.begin(), inner.end());
            out.insert(out.end(), {0x00, 0x00});
        } else {
            out.insert(out.end(), p + pos, p + pos + h.totalLength);
        }
        pos += h.totalLength;
    }
    return out;
}

// Verifies the certificate's signature with its own key (it is self-signed).
int32_t VerifySelfSigned(ListObject *cert) {
    BerItem der;
    const DecodedCertificate *c;
    BerBits signature;
    // Nothing has been created yet, so leaving here needs no cleanup. From the next line on, each
    // step runs only if those before it succeeded, and control falls through to the two destroy
    // calls with the first failure kept in `rc`.
    if (int32_t rc = CertObjectGetDer(&der, &c, &signature, cert)) return rc;
    KeyObject *key = nullptr;
    AlgorithmObject *algorithm = nullptr;
    int32_t rc = KeyObjectNew(&key);
    if (rc == 0) rc = AlgorithmObjectNew(&algorithm);
    if (rc == 0)
        rc = PublicKeyFromSpki(key, nullptr, c->subjectPublicKeyInfo.data, c->subjectPublicKeyInfo.length, nullptr);
    if (rc == 0)
        rc = SignatureAlgorithmFromDer(algorithm, c->signatureAlgorithm.data, c->signatureAlgorithm.length, nullptr);
    if (rc == 0) rc = VerifyInit(algorithm, key, kToolkitChooser, nullptr);
    // The TBSCertificate is the first element of the DER kept.
    BerHeader outer, tbs;
    if (rc == 0) rc = BerReadHeader(der.data, der.length, &outer);
    if (rc == 0) rc = BerReadHeader(outer.contents, outer.contentsLength, &tbs);
    // The signature covers the whole TBSCertificate encoding, so hashing starts at its identifier
    // octet and uses the total length, not the contents alone.
    if (rc == 0) rc = VerifyUpdate(algorithm, tbs.identifier, static_cast<uint32_t>(tbs.totalLength), nullptr);
    if (rc == 0) rc = VerifyFinal(algorithm, signature.data, static_cast<uint32_t>(signature.length), nullptr, nullptr);
    AlgorithmObjectDestroy(&algorithm);
    KeyObjectDestroy(&key);
    return rc;
}

// A signature is made over the DER form. A certificate that arrives with indefinite lengths can
// therefore verify only if it is turned back into exactly the bytes that were signed.
TEST(Certificates, IndefiniteLengthsKeepTheDerAndTheSignature) {
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    std::string cnf = dir.Write("v3.cnf", Text("[req]\ndistinguished_name=dn\nstring_mask=default\nprompt=no\n"
                                               "x509_extensions=v3\n[dn]\n[v3]\nbasicConstraints=critical,CA:TRUE\n"));
    int status = 0;
    RunCommand("cd '" + dir.path +
                   "' && openssl req -x509 -config v3.cnf -newkey rsa:1024 -nodes -keyout k.pem "
                   "-subj '/C=US/O=Indefinite/CN=Root' -days 30 -sha1 -outform DER -out c.der 2>/dev/null",
               &status);
    ASSERT_EQ(status, 0);
    const Bytes der = ReadBytes(dir.path + "/c.der");
    ASSERT_FALSE(der.empty());
    const Bytes ber = Indefinite(der.data(), der.size());
    // Indefinite gives an empty result when it cannot read its input, so this shows that the
    // conversion worked and that the second input really differs from the first.
    ASSERT_GT(ber.size(), der.size());

    // Both forms must end as the same kept DER, and both must verify.
    for (const Bytes *input : {&der, &ber}) {
        ListObject *cert = nullptr;
        ASSERT_EQ(CertObjectNew(&cert), 0);
        ASSERT_EQ(CertObjectSetDer(cert, input->data(), input->size(), nullptr), 0);
        BerItem kept;
        ASSERT_EQ(CertObjectGetDer(&kept, nullptr, nullptr, cert), 0);
        EXPECT_EQ(Bytes(kept.data, kept.data + kept.length), der);
        EXPECT_EQ(VerifySelfSigned(cert), 0);
        CertificateFields f;
        ASSERT_EQ(CertObjectGetFields(&f, cert, nullptr), 0);
        EXPECT_EQ(f.version, 2);
        CertObjectDestroy(&cert);
    }
    // A flipped bit in the signed part no longer verifies.
    Bytes flipped = der;
    // The signed part comes first and the signature last, so a byte a third of the way in lies
    // within the signed part.
    flipped[flipped.size() / 3] ^= 0x01;
    ListObject *cert = nullptr;
    ASSERT_EQ(CertObjectNew(&cert), 0);
    // The flipped bit may also break the encoding or a rule, and then a refusal here is just as
    // good. The signature is tested when the certificate is still accepted.
    if (CertObjectSetDer(cert, flipped.data(), flipped.size(), nullptr) == 0) {
        EXPECT_NE(VerifySelfSigned(cert), 0);
    }
    CertObjectDestroy(&cert);
}

// Makes the first allocation fail, then the second, and so on, until a run gets through. Each
// point of failure must give the out-of-memory code and leave no memory behind.
TEST(Certificates, NothingLeaksWhenMemoryRunsOut) {
    Tbs t;
    t.extensions = Extensions();
    const Bytes der = t.Der();
    size_t before = KvlBytesInUse();
    bool finished = false;
    // The limit of 200 keeps the loop finite if no run succeeds; the check of `finished` after it
    // then reports that.
    for (uint64_t n = 1; n < 200 && !finished; ++n) {
        ListObject *cert = nullptr;
        KvlSetAllocFailAt(n);
        int32_t rc = CertObjectNew(&cert);
        if (rc == 0) rc = CertObjectSetDer(cert, der.data(), der.size(), nullptr);
        CertificateFields f;
        if (rc == 0) rc = CertObjectGetFields(&f, cert, nullptr);
        uint32_t count;
        // The attribute list is built on request, so asking for the count brings its allocations
        // into the test too.
        if (rc == 0) rc = NameAttributeCount(&count, f.issuer, nullptr);
        // The failure is switched off before the checks and the destroy call, so it cannot strike
        // outside the calls being tested.
        KvlSetAllocFailAt(0);
        EXPECT_TRUE(rc == 0 || rc == 256) << n << " " << rc;
        finished = rc == 0;
        CertObjectDestroy(&cert);
        // Compared after the destroy call in every round, including the successful one, so both
        // partly built and complete certificates must return all they took.
        ASSERT_EQ(KvlBytesInUse(), before) << n;
    }
    EXPECT_TRUE(finished);
}

} // namespace
