#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pki/des.h"
#include "tests/pki/pki_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const std::string &h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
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
        {"0101010101010101", 546}, {"fefefefefefefefe", 546}, {"e0e0e0e0f1f1f1f1", 546},
        {"01fe01fe01fe01fe", 546}, {"1fe01fe00ef10ef1", 546}, {"fee0fee0fef1fef1", 546},
        {"0000000000000000", 542},
    };
    for (const Case &c : cases) {
        Bytes key = FromHex(c.key);
        EXPECT_EQ(DesCheckKey(key.data()), c.rc) << c.key;
    }
    CbcState s;
    Bytes iv(8), key3 = FromHex("133457799bbcdff1" "0101010101010101" "133457799bbcdff1");
    EXPECT_EQ(CbcInit(&s, kCbcDesEde3, true, key3.data(), 24, iv.data()), 546);
    EXPECT_EQ(CbcInit(&s, kCbcDes, true, key3.data(), 24, iv.data()), 525);
}

Bytes CbcRun(CbcCipherKind kind, bool encrypt, const Bytes &key, const Bytes &iv, const Bytes &in, int32_t *rc,
          size_t piece = 7) {
    CbcState s;
    Bytes out;
    *rc = CbcInit(&s, kind, encrypt, key.data(), static_cast<uint32_t>(key.size()), iv.data());
    if (*rc != 0) return out;
    uint8_t buffer[64];
    for (size_t at = 0; at < in.size(); at += piece) {
        uint32_t n = static_cast<uint32_t>(std::min(piece, in.size() - at)), got = 0;
        *rc = CbcUpdate(&s, in.data() + at, n, buffer, &got, sizeof buffer);
        if (*rc != 0) return out;
        out.insert(out.end(), buffer, buffer + got);
    }
    uint32_t got = 0;
    *rc = CbcFinal(&s, buffer, &got, sizeof buffer);
    out.insert(out.end(), buffer, buffer + got);
    CbcClear(&s);
    return out;
}

TEST(Des, CbcPaddingErrors) {
    Bytes key = FromHex("133457799bbcdff1"), iv = FromHex("0001020304050607");
    int32_t rc;
    // Round trips at the padding boundaries.
    for (size_t n : {0, 1, 7, 8, 9, 16, 100}) {
        Bytes plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
        Bytes enc = CbcRun(kCbcDes, true, key, iv, plain, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(enc.size(), (n / 8 + 1) * 8);
        EXPECT_EQ(CbcRun(kCbcDes, false, key, iv, enc, &rc, 3), plain) << n;
        EXPECT_EQ(rc, 0);
    }
    // A last byte of 9 after decryption, and ragged lengths.
    CbcState s;
    ASSERT_EQ(CbcInit(&s, kCbcDes, true, key.data(), 8, iv.data()), 0);
    Bytes block(8, 9), enc(8);
    uint32_t got = 0;
    ASSERT_EQ(CbcUpdate(&s, block.data(), 8, enc.data(), &got, 8), 0);
    CbcRun(kCbcDes, false, key, iv, enc, &rc);
    EXPECT_EQ(rc, 524);
    CbcRun(kCbcDes, false, key, iv, Bytes(7), &rc);
    EXPECT_EQ(rc, 525);
    CbcRun(kCbcDes, false, key, iv, Bytes(), &rc);
    EXPECT_EQ(rc, 525);
    // Too little room for a whole block.
    ASSERT_EQ(CbcInit(&s, kCbcDes, true, key.data(), 8, iv.data()), 0);
    EXPECT_EQ(CbcUpdate(&s, block.data(), 8, enc.data(), &got, 7), 536);
}

// The same key and IV through openssl enc.
TEST(Des, EqualsOpensslEnc) {
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    Bytes plain;
    for (int i = 0; i < 1000; ++i) plain.push_back(static_cast<uint8_t>(i * 31 + 5));
    std::string in = dir.Write("plain", plain);
    struct Case {
        CbcCipherKind kind;
        const char *name;
        const char *key;
    } cases[] = {
        {kCbcDes, "des-cbc", "133457799bbcdff1"},
        {kCbcDesEde3, "des-ede3-cbc", "133457799bbcdff1" "0123456789abcdef" "fedcba9876543210"},
    };
    const char *iv = "a1b2c3d4e5f60718";
    for (const Case &c : cases) {
        int status = 0;
        std::string base = "openssl enc -" + std::string(c.name) + " -K " + c.key + " -iv " + iv + " -in " + in;
        RunCommand(base + " -out " + dir.path + "/out 2>/dev/null", &status);
        if (status != 0) {
            RunCommand(base + " -provider legacy -provider default -out " + dir.path + "/out 2>/dev/null", &status);
            if (status != 0) {
                std::printf("openssl cannot run %s, even with the legacy provider: not compared\n", c.name);
                continue;
            }
        }
        Bytes expected = ReadBytes(dir.path + "/out");
        int32_t rc;
        Bytes enc = CbcRun(c.kind, true, FromHex(c.key), FromHex(iv), plain, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(Hex(enc.data(), enc.size()), Hex(expected.data(), expected.size())) << c.name;
        EXPECT_EQ(CbcRun(c.kind, false, FromHex(c.key), FromHex(iv), expected, &rc), plain);
    }
}

} // namespace
