/*
 * Checks the DES block routine against a known plaintext and ciphertext pair in both directions,
 * then the key checks, first directly and then through a key object that is given key information.
 * In these tables 0 means accepted, 542 wrong parity, 546 a weak key and 525 a length the form
 * does not take.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/cipher.h"
#include "pki/des.h"

#include "tests/pki/pki_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string &h) {
    Bytes out;
    // Two characters make one byte, so an odd last digit is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// The worked example of the DES literature: key 133457799BBCDFF1.
TEST(Des, KnownBlock) {
    DesSchedule s;
    Bytes key = FromHex("133457799bbcdff1"), plain = FromHex("0123456789abcdef"), out(8), back(8);
    ASSERT_EQ(DesSetKey(&s, key.data()), 0);
    DesBlock(&s, plain.data(), out.data(), false);
    EXPECT_EQ(Hex(out.data(), 8), "85e813540f0ab405");
    DesBlock(&s, out.data(), back.data(), true);
    EXPECT_EQ(back, plain);
}

TEST(Des, ParityAndWeakKeys) {
    struct Case {
        const char *key;
        int32_t rc;
    } cases[] = {
        {"133457799bbcdff1", 0},   {"123457799bbcdff1", 542}, // one parity bit wrong
        {"0101010101010101", 546}, {"fefefefefefefefe", 546}, {"e0e0e0e0f1f1f1f1", 546}, {"01fe01fe01fe01fe", 546},
        {"1fe01fe00ef10ef1", 546}, {"fee0fee0fef1fef1", 546}, {"0000000000000000", 542},
    };
    for (const Case &c : cases) {
        Bytes key = FromHex(c.key);
        EXPECT_EQ(DesCheckKey(key.data()), c.rc) << c.key;
    }
    // DES-EDE3 checks each of its three keys; DES takes 8 bytes only.
    Bytes key3 = FromHex("133457799bbcdff1"
                         "0101010101010101"
                         "133457799bbcdff1");
    struct FormCase {
        KeyInfoAccessor form;
        size_t length;
        int32_t rc;
    } forms[] = {
        {KeyInfoDesEde3Key, 24, 546}, {KeyInfoDesKey, 24, 525}, {KeyInfoDesEde3Key, 16, 525}, {KeyInfoDesKey, 8, 0}};
    // Only the first `length` bytes of key3 count: 24 bytes in the EDE3 form reach the weak middle
    // key and give 546, while 8 bytes end after the good first key and give 0.
    for (const FormCase &f : forms) {
        KeyObject *key = nullptr;
        ASSERT_EQ(KeyObjectNew(&key), 0);
        CipherKey k{key3.data(), static_cast<uint32_t>(f.length), 0};
        EXPECT_EQ(KeyObjectSetInfo(key, f.form, &k), f.rc) << f.length;
        KeyObjectDestroy(&key);
    }
}

} // namespace
