// Attribute sets: values added by type, the DER written in DER order, and
// the DER read back.
#include <algorithm>
#include <gtest/gtest.h>
#include <vector>

#include "pki/certificate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// These arrays hold the contents bytes of an object identifier without its tag and length, which
// is the form the AttributeSet calls take. Where the full element is needed, the expected bytes
// put 06 09 in front.
const Bytes kContentType = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x03};
const Bytes kMessageDigest = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x04};
const Bytes kData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

// Copies the encoding out, so a result stays valid when the set is changed or destroyed later. The
// check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
Bytes Der(ListObject *set) {
    BerItem der{};
    EXPECT_EQ(AttributeSetGetDer(&der, set), 0);
    return Bytes(der.data, der.data + der.length);
}

TEST(AttributeSets, AddFindEncodeAndReadBack) {
    ListObject *set = nullptr;
    ASSERT_EQ(AttributeSetNew(&set), 0);
    BerItem der;
    EXPECT_EQ(AttributeSetGetDer(&der, set), 258); // neither DER nor a list yet
    const Bytes digest(20, 0xD1);
    // messageDigest is added before contentType on purpose: the expected bytes have them the other
    // way round, so the encoder must have reordered them.
    ASSERT_EQ(
        AttributeSetAddValue(set, kMessageDigest.data(), kMessageDigest.size(), 0x04, digest.data(), digest.size()), 0);
    ASSERT_EQ(AttributeSetAddValue(set, kContentType.data(), kContentType.size(), 0x06, kData.data(), kData.size()), 0);
    // contentType sorts first: its encoding is smaller at its last OID byte.
    Bytes expected = {0x31, 0x3F, 0x30, 0x18, 0x06, 0x09};
    // The lengths add up from inside out: contentType takes 11 + 13 = 24 (0x18) bytes,
    // messageDigest 11 + 24 = 35 (0x23), and with two header bytes each the set holds 26 + 37 = 63
    // (0x3F).
    expected.insert(expected.end(), kContentType.begin(), kContentType.end());
    expected.insert(expected.end(), {0x31, 0x0B, 0x06, 0x09});
    expected.insert(expected.end(), kData.begin(), kData.end());
    expected.insert(expected.end(), {0x30, 0x23, 0x06, 0x09});
    expected.insert(expected.end(), kMessageDigest.begin(), kMessageDigest.end());
    expected.insert(expected.end(), {0x31, 0x16, 0x04, 0x14});
    expected.insert(expected.end(), digest.begin(), digest.end());
    EXPECT_EQ(Der(set), expected);

    ListObject *back = nullptr;
    ASSERT_EQ(AttributeSetNew(&back), 0);
    ASSERT_EQ(AttributeSetFromDer(back, expected.data(), expected.size()), 0);
    uint32_t tag = 0, length = 0;
    const uint8_t *value = nullptr;
    // The value comes back as its tag and its bare contents, so the length is 20 and not the 22 of
    // the encoded OCTET STRING.
    ASSERT_EQ(AttributeSetSingleValue(&tag, &value, &length, back, kMessageDigest.data(), kMessageDigest.size()), 0);
    EXPECT_EQ(tag, 0x04u);
    EXPECT_EQ(Bytes(value, value + length), digest);
    EXPECT_EQ(Der(back), expected);

    // A second value: the type no longer has a single value, and its values are sorted.
    const Bytes small = {0x01};
    // The value is added to a set that was read from DER, so the encoding taken below must be
    // built anew and not be the bytes that were read.
    ASSERT_EQ(AttributeSetAddValue(back, kMessageDigest.data(), kMessageDigest.size(), 0x04, small.data(), 1), 0);
    // 258 here means that the type is present with more than one value; an absent type gives 300,
    // as checked after the deletion.
    EXPECT_EQ(AttributeSetSingleValue(&tag, &value, &length, back, kMessageDigest.data(), kMessageDigest.size()), 258);
    const Attribute *a = nullptr;
    ASSERT_EQ(AttributeSetFind(&a, back, kMessageDigest.data(), kMessageDigest.size()), 0);
    EXPECT_EQ(a->valueCount, 2u);
    Bytes two = Der(back);
    const Bytes smallDer = {0x04, 0x01, 0x01};
    EXPECT_NE(std::search(two.begin(), two.end(), smallDer.begin(), smallDer.end()), two.end());
    // Values are ordered by their encodings: 04 01 01 comes before 04 14 D1 because the length
    // byte 01 is below 14, although it was added later.
    EXPECT_LT(std::search(two.begin(), two.end(), smallDer.begin(), smallDer.end()) - two.begin(),
              std::search(two.begin(), two.end(), digest.begin(), digest.end()) - two.begin());

    // Deleting a type.
    ASSERT_EQ(AttributeSetDelete(back, kContentType.data(), kContentType.size()), 0);
    EXPECT_EQ(AttributeSetFind(&a, back, kContentType.data(), kContentType.size()), 300);
    EXPECT_EQ(AttributeSetDelete(back, kContentType.data(), kContentType.size()), 300);
    EXPECT_EQ(AttributeSetSingleValue(&tag, &value, &length, back, kContentType.data(), kContentType.size()), 300);
    AttributeSetDestroy(&back);
    AttributeSetDestroy(&set);
    EXPECT_EQ(set, nullptr);
}

TEST(AttributeSets, Refusals) {
    ListObject *set = nullptr;
    ASSERT_EQ(AttributeSetNew(&set), 0);
    const uint8_t one = 1;
    // The pointer is valid and just the length is zero, so it is the empty value that gives 264.
    EXPECT_EQ(AttributeSetAddValue(set, kData.data(), kData.size(), 0x04, &one, 0), 264);
    // A tag byte whose low five bits are all ones announces further tag bytes, which a one-byte
    // tag cannot carry; 0x3F is the constructed form of the same. Tag 0x00 is the end-of-contents
    // marker.
    EXPECT_EQ(AttributeSetAddValue(set, kData.data(), kData.size(), 0x1F, &one, 1), 261);
    EXPECT_EQ(AttributeSetAddValue(set, kData.data(), kData.size(), 0x3F, &one, 1), 261);
    EXPECT_EQ(AttributeSetAddValue(set, kData.data(), kData.size(), 0x00, &one, 1), 261);
    struct Case {
        const char *name;
        Bytes der;
    } cases[] = {
        {"a SEQUENCE, not a SET", {0x30, 0x00}},
        {"attribute without values", {0x31, 0x05, 0x30, 0x03, 0x06, 0x01, 0x2A}},
        {"values not a SET", {0x31, 0x07, 0x30, 0x05, 0x06, 0x01, 0x2A, 0x30, 0x00}},
        {"cut short", {0x31, 0x07, 0x30, 0x05, 0x06, 0x01, 0x2A, 0x31}},
        // An end-of-contents marker among the values would sort first once
        // the set is encoded, and the encoding would not read back.
        {"end of contents as a value",
         {0x31, 0x0C, 0x30, 0x0A, 0x06, 0x01, 0x2A, 0x31, 0x05, 0x02, 0x01, 0x05, 0x00, 0x00}},
        {"a value of indefinite length",
         {0x31, 0x0B, 0x30, 0x09, 0x06, 0x01, 0x2A, 0x31, 0x04, 0x30, 0x80, 0x00, 0x00}},
    };
    // One set serves for the whole loop, so each case also shows that the refusal before it did
    // not stop the set from being used again.
    for (const Case &c : cases) {
        EXPECT_EQ(AttributeSetFromDer(set, c.der.data(), c.der.size()), 258) << c.name;
        BerItem der;
        EXPECT_EQ(AttributeSetGetDer(&der, set), 258) << c.name; // a failed read leaves the set empty
    }
    // An empty SET that was read is a list with no members and encodes as 31 00, unlike a set that
    // was never given anything, for which AttributeSetGetDer returns 258.
    const Bytes empty = {0x31, 0x00};
    ASSERT_EQ(AttributeSetFromDer(set, empty.data(), empty.size()), 0);
    EXPECT_EQ(Der(set), empty);
    ListObject *cert = nullptr;
    ASSERT_EQ(CertObjectNew(&cert), 0);
    // A certificate object has the same handle type, ListObject, so the compiler cannot catch the
    // mix-up; the call itself has to refuse it with 292.
    EXPECT_EQ(AttributeSetFromDer(cert, empty.data(), empty.size()), 292);
    CertObjectDestroy(&cert);
    AttributeSetDestroy(&set);
}

} // namespace
