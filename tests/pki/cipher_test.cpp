/*
 * Checks the ciphers, the drawing of content keys and the password-based key derivation against
 * published answers, against the openssl command, and against themselves by decrypting what they
 * encrypted. Most tests go through the Cipher fixture, which pairs an algorithm object with a key
 * object: Set fills both, then Run does init, updates and final. Parameters such as the IV belong
 * to the algorithm object, and the key bytes to the key object. Random bytes come from a generator
 * with a fixed seed or a fixed script, so results repeat. Comparisons that need openssl are
 * skipped where it is missing.
 */
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/algorithm_ids.h"
#include "pki/chooser.h"
#include "pki/cipher.h"
#include "pki/des.h"
#include "pki/digest_handler.h"
#include "pki/objects.h"
#include "pki/random.h"
#include "pki/rc2.h"

#include "tests/pki/pki_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Takes two digits per byte, so "88" gives the single byte 0x88. An odd digit at the end is
// ignored.
Bytes FromHex(const std::string &h) {
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

std::string HexOf(const Bytes &b) { return Hex(b.data(), b.size()); }

// A cipher object and its key, destroyed with the fixture.
struct Cipher {
    AlgorithmObject *object = nullptr;
    KeyObject *key = nullptr;
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    Cipher() {
        EXPECT_EQ(AlgorithmObjectNew(&object), 0);
        EXPECT_EQ(KeyObjectNew(&key), 0);
    }
    ~Cipher() {
        AlgorithmObjectDestroy(&object);
        KeyObjectDestroy(&key);
    }
    // Sets the algorithm first and then the key, and returns the first code that is not 0. Nothing
    // here compares the two with each other; a mismatch shows up in Run.
    int32_t Set(AlgorithmInfoAccessor info, const AlgorithmIdParameters *p, KeyInfoAccessor form, const Bytes &k,
                uint32_t bits = 0) {
        if (int32_t rc = AlgorithmObjectSetInfo(object, info, p)) return rc;
        // Several tests pass a temporary as k that is gone before Run starts, so they rely on the
        // key object not keeping a pointer into it.
        CipherKey ck{k.data(), static_cast<uint32_t>(k.size()), bits};
        return KeyObjectSetInfo(key, form, &ck);
    }
    // Init, then the input in pieces of `piece` bytes, then final.
    Bytes Run(bool encrypt, const Bytes &in, int32_t *rc, size_t piece = 7,
              AlgorithmChooser chooser = kToolkitFullChooser) {
        // Any failure ends the run with its code in *rc and whatever output came before it. Init
        // is part of each run, so the same fixture can be run again after a failure.
        Bytes out;
        *rc = (encrypt ? EncryptInit : DecryptInit)(object, key, chooser, nullptr);
        if (*rc != 0) return out;
        // Room enough for the pieces used here, the largest of which is 13 bytes, plus a block
        // carried over from the update before.
        uint8_t buffer[64];
        // Empty input makes no update call at all and goes straight from init to final. The last
        // piece is whatever remains: 20 bytes in sevens are fed as 7, 7 and 6.
        for (size_t at = 0; at < in.size(); at += piece) {
            uint32_t n = static_cast<uint32_t>(std::min(piece, in.size() - at)), got = 0;
            *rc = (encrypt ? EncryptUpdate : DecryptUpdate)(object, buffer, &got, sizeof buffer, in.data() + at, n,
                                                            nullptr, nullptr);
            if (*rc != 0) return out;
            out.insert(out.end(), buffer, buffer + got);
        }
        // Starts at 0 so that a final that fails without setting a length adds nothing to the
        // output.
        uint32_t got = 0;
        *rc = (encrypt ? EncryptFinal : DecryptFinal)(object, buffer, &got, sizeof buffer, nullptr, nullptr);
        out.insert(out.end(), buffer, buffer + got);
        return out;
    }
};

// Reads eight bytes, so iv must have at least that many. All other fields are zero, and zero bits
// means that the parameters leave RC2's effective key size open.
AlgorithmIdParameters WithIv(const Bytes &iv, uint32_t bits = 0) {
    AlgorithmIdParameters p{};
    std::memcpy(p.iv, iv.data(), 8);
    p.effectiveBits = bits;
    return p;
}

// The published known answers of the RC2 specification.
TEST(Rc2, KnownBlocks) {
    // The bits column is the effective key size, which is separate from the key's length: the last
    // two rows use the same 16-byte key with 64 and 128 bits and give different blocks. The first
    // row's 63 shows that it need not be a whole number of bytes.
    struct Case {
        const char *key;
        uint32_t bits;
        const char *plain, *cipher;
    } cases[] = {
        {"0000000000000000", 63, "0000000000000000", "ebb773f993278eff"},
        {"ffffffffffffffff", 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", 64, "1000000000000001", "30649edf9be7d2c2"},
        {"88", 64, "0000000000000000", "61a8a244adacccf0"},
        {"88bca90e90875a", 64, "0000000000000000", "6ccf4308974c267f"},
        {"88bca90e90875a7f0f79c384627bafb2", 64, "0000000000000000", "1a807d272bbe5db1"},
        {"88bca90e90875a7f0f79c384627bafb2", 128, "0000000000000000", "2269552ab0f85ca6"},
    };
    for (const Case &c : cases) {
        Bytes key = FromHex(c.key), plain = FromHex(c.plain), out(8), back(8);
        Rc2Schedule s;
        ASSERT_EQ(Rc2SetKey(&s, key.data(), static_cast<uint32_t>(key.size()), c.bits), 0);
        Rc2Block(&s, plain.data(), out.data(), false);
        EXPECT_EQ(HexOf(out), c.cipher) << c.key << " " << c.bits;
        // The last argument selects the direction; true decrypts, so the block must come back as
        // it was.
        Rc2Block(&s, out.data(), back.data(), true);
        EXPECT_EQ(back, plain);
    }
    Rc2Schedule s;
    // One byte longer than the longest key allowed, so the call with length 129 stays inside the
    // array. The four calls step just outside the limits of 1 to 128 key bytes and 1 to 1024
    // effective bits.
    uint8_t key[129] = {};
    EXPECT_EQ(Rc2SetKey(&s, key, 0, 64), 525);
    EXPECT_EQ(Rc2SetKey(&s, key, 129, 64), 525);
    EXPECT_EQ(Rc2SetKey(&s, key, 8, 0), 525);
    EXPECT_EQ(Rc2SetKey(&s, key, 8, 1025), 525);
}

struct OracleCase {
    const char *openssl; // openssl's cipher name
    // The algorithm and the form of its key are chosen separately, so a row must name a pair that
    // fits together.
    AlgorithmInfoAccessor info;
    KeyInfoAccessor form;
    const char *key;
    uint32_t bits; // RC2's effective bits, as the openssl cipher implies
};

// Runs openssl enc, with the legacy provider when the default one lacks the
// cipher; false when neither has it.
bool OpensslEnc(const TempDir &dir, const std::string &args, const std::string &in, const std::string &out) {
    int status = 0;
    // The plain command comes first because an openssl without providers does not know the
    // -provider option. The status is overwritten by the second attempt, so the result tells
    // whether either of them worked.
    std::string base = "openssl enc " + args + " -in '" + in + "' -out '" + out + "'";
    RunCommand(base + " 2>/dev/null", &status);
    if (status != 0) RunCommand(base + " -provider legacy -provider default 2>/dev/null", &status);
    (void)dir;
    return status == 0;
}

// Encrypting equals openssl enc for the same key and IV; decrypting gives the
// text back, fed in pieces that cut the blocks anywhere.
TEST(Cipher, EqualsOpensslEnc) {
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    Bytes plain;
    // The 1000 bytes are a multiple of the block size, so the padding is a whole block and the
    // expected output is 1008 bytes.
    for (int i = 0; i < 1000; ++i) plain.push_back(static_cast<uint8_t>(i * 31 + 5));
    std::string in = dir.Write("plain", plain);
    // For RC2 the bits travel in the parameters and must agree with the variant that openssl is
    // asked for. The DES rows leave them at 0.
    const OracleCase cases[] = {
        {"des-cbc", AlgInfoDesCbc, KeyInfoDesKey, "133457799bbcdff1", 0},
        {"des-ede3-cbc", AlgInfoDesEde3Cbc, KeyInfoDesEde3Key,
         "133457799bbcdff1"
         "0123456789abcdef"
         "fedcba9876543210",
         0},
        {"rc2-cbc", AlgInfoRc2Cbc, KeyInfoRc2Key, "00112233445566778899aabbccddeeff", 128},
        {"rc2-64-cbc", AlgInfoRc2Cbc, KeyInfoRc2Key, "0f1e2d3c4b5a6978", 64},
        {"rc2-40-cbc", AlgInfoRc2Cbc, KeyInfoRc2Key, "a1b2c3d4e5", 40},
    };
    const Bytes iv = FromHex("a1b2c3d4e5f60718");
    for (const OracleCase &c : cases) {
        std::string out = dir.path + "/" + c.openssl;
        if (!OpensslEnc(dir, std::string("-") + c.openssl + " -K " + c.key + " -iv a1b2c3d4e5f60718", in, out)) {
            // Says so on the console, because a row that was passed over would otherwise look the
            // same as one that matched.
            std::printf("openssl cannot run %s, even with the legacy provider: not compared\n", c.openssl);
            continue;
        }
        Bytes expected = ReadBytes(out);
        // One byte at a time never delivers a whole block, 8 always does, and 13 ends inside a
        // block at changing places, so the buffering between updates is covered as well as the
        // cipher.
        for (size_t piece : {size_t{1}, size_t{8}, size_t{13}}) {
            Cipher enc, dec;
            AlgorithmIdParameters p = WithIv(iv, c.bits);
            ASSERT_EQ(enc.Set(c.info, &p, c.form, FromHex(c.key)), 0) << c.openssl;
            ASSERT_EQ(dec.Set(c.info, &p, c.form, FromHex(c.key)), 0);
            int32_t rc;
            EXPECT_EQ(HexOf(enc.Run(true, plain, &rc, piece)), HexOf(expected)) << c.openssl << " piece " << piece;
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(dec.Run(false, expected, &rc, piece), plain) << c.openssl;
            EXPECT_EQ(rc, 0);
        }
    }
}

// RC2 without bits in the parameters takes them from the key, else eight
// per key byte; both given must agree.
TEST(Cipher, Rc2EffectiveBitsComeFromParametersOrKey) {
    const Bytes iv(8, 0x42), key = FromHex("0011223344556677"), plain(20, 0x61);
    // Runs the same key, IV and text with the bits given in either place, so any difference in the
    // output comes from the effective key size.
    auto run = [&](uint32_t paramBits, uint32_t keyBits, int32_t *rc) {
        Cipher c;
        AlgorithmIdParameters p = WithIv(iv, paramBits);
        EXPECT_EQ(c.Set(AlgInfoRc2Cbc, &p, KeyInfoRc2Key, key, keyBits), 0);
        return c.Run(true, plain, rc);
    };
    int32_t rc;
    // The reference for the calls below. The last call gives 40 in the parameters and 64 with the
    // key, and the conflict must be reported as 513 rather than settled in favour of one side.
    Bytes with64 = run(64, 0, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(run(0, 64, &rc), with64);
    EXPECT_EQ(run(0, 0, &rc), with64); // 8 bytes: 64 bits
    EXPECT_EQ(run(64, 64, &rc), with64);
    EXPECT_NE(run(40, 0, &rc), with64);
    run(40, 64, &rc);
    EXPECT_EQ(rc, 513);
}

TEST(Cipher, PaddingAndLengthErrors) {
    const Bytes key = FromHex("133457799bbcdff1"), iv = FromHex("0001020304050607");
    AlgorithmIdParameters p = WithIv(iv);
    int32_t rc;
    // Round trips at the padding boundaries.
    for (size_t n : {0, 1, 7, 8, 9, 16, 100}) {
        Bytes plain(n);
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<uint8_t>(i * 7);
        Cipher enc, dec;
        ASSERT_EQ(enc.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, key), 0);
        ASSERT_EQ(dec.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, key), 0);
        Bytes sealed = enc.Run(true, plain, &rc);
        ASSERT_EQ(rc, 0);
        // Padding adds between one and eight bytes, so the result is longer than the input in
        // every case: 0 and 7 bytes become 8, and 8 bytes become 16.
        EXPECT_EQ(sealed.size(), (n / 8 + 1) * 8);
        // Three does not divide eight, so decryption too has to put blocks together from several
        // updates.
        EXPECT_EQ(dec.Run(false, sealed, &rc, 3), plain) << n;
        EXPECT_EQ(rc, 0);
    }
    // A block that decrypts to a last byte of 9 (made by encrypting eight 9s
    // and dropping the padding block), ragged lengths, nothing at all.
    Bytes nines;
    {
        Cipher enc;
        ASSERT_EQ(enc.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, key), 0);
        // Eight nines fill one block, and encryption appends a block of padding. In CBC the first
        // block depends on the IV and itself alone, so after the cut it still decrypts to eight
        // nines. The last byte then claims nine bytes of padding, more than a block can hold.
        nines = enc.Run(true, Bytes(8, 9), &rc);
        nines.resize(8);
    }
    // Bad padding and bad length have different codes, 524 and 525. Empty input counts as a bad
    // length, since encrypting nothing already yields one block.
    struct Bad {
        Bytes in;
        int32_t rc;
    } bad[] = {{nines, 524}, {Bytes(7), 525}, {Bytes(), 525}, {Bytes(15), 525}};
    for (const Bad &b : bad) {
        Cipher dec;
        ASSERT_EQ(dec.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, key), 0);
        dec.Run(false, b.in, &rc);
        EXPECT_EQ(rc, b.rc) << b.in.size();
    }
    // Too little room for the whole blocks an update makes, or for final.
    Cipher c;
    ASSERT_EQ(c.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, key), 0);
    ASSERT_EQ(EncryptInit(c.object, c.key, kToolkitFullChooser, nullptr), 0);
    uint8_t out[16];
    uint32_t got = 0;
    const uint8_t block[8] = {};
    // The input completes one block of 8 bytes and the room is 7, so the update must refuse
    // instead of writing past the end. Final always produces a block of padding and is one byte
    // short in the same way.
    EXPECT_EQ(EncryptUpdate(c.object, out, &got, 7, block, 8, nullptr, nullptr), 536);
    EXPECT_EQ(EncryptFinal(c.object, out, &got, 7, nullptr, nullptr), 536);
}

// Nothing but the full chooser offers a cipher; RC2 refuses key lengths its
// key expansion has no room for; RC5 has no cipher at all.
TEST(Cipher, WhatCannotRun) {
    const Bytes iv(8, 1);
    AlgorithmIdParameters p = WithIv(iv);
    int32_t rc;
    // The casts give both choosers one type, which a braced list in a range loop needs.
    for (AlgorithmChooser chooser :
         {static_cast<AlgorithmChooser>(kToolkitChooser), static_cast<AlgorithmChooser>(kEngineVerifyChooser)}) {
        Cipher c;
        ASSERT_EQ(c.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, FromHex("133457799bbcdff1")), 0);
        c.Run(true, Bytes(3), &rc, 7, chooser);
        EXPECT_EQ(rc, 545);
    }
    // With no bits given anywhere, the effective size follows from the length, eight per byte.
    // Rc2SetKey itself answers 525 for lengths 0 and 129, as the RC2 test above shows, while
    // through the cipher object the code is 535.
    for (size_t length : {size_t{0}, size_t{129}, size_t{1025}}) {
        Cipher c;
        ASSERT_EQ(c.Set(AlgInfoRc2Cbc, &p, KeyInfoRc2Key, Bytes(length, 0x5a)), 0);
        c.Run(true, Bytes(3), &rc);
        EXPECT_EQ(rc, 535) << length; // the method's bad key size
    }
    // A key in another form than the cipher's.
    Cipher wrong;
    // Setting the two halves succeeds because they are not compared at that point. The mismatch
    // has to come out when the cipher is run, and the test does not fix which code reports it.
    ASSERT_EQ(wrong.Set(AlgInfoDesEde3Cbc, &p, KeyInfoDesKey, FromHex("133457799bbcdff1")), 0);
    wrong.Run(true, Bytes(3), &rc);
    EXPECT_NE(rc, 0);
    // Update before init.
    Cipher early;
    ASSERT_EQ(early.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, FromHex("133457799bbcdff1")), 0);
    uint8_t out[8];
    uint32_t got;
    // Algorithm and key are both set, but without an init there is no running cipher to update,
    // which gives 514.
    EXPECT_EQ(EncryptUpdate(early.object, out, &got, 8, out, 1, nullptr, nullptr), 514);
}

// A cipher set without parameters waits for the IV record, which may come
// once; the IV record alone sets nothing.
TEST(Cipher, InitialisationVectorRecord) {
    // The text is 11 bytes long, so both an update and the padding in final take part in the
    // comparison.
    const Bytes key = FromHex("133457799bbcdff1"), iv = FromHex("0102030405060708"), plain(11, 0x33);
    int32_t rc;
    Cipher withParameters;
    AlgorithmIdParameters p = WithIv(iv);
    ASSERT_EQ(withParameters.Set(AlgInfoDesCbc, &p, KeyInfoDesKey, key), 0);
    Bytes expected = withParameters.Run(true, plain, &rc);
    ASSERT_EQ(rc, 0);

    Cipher later;
    // Null parameters are accepted when the algorithm is set, and the missing IV is not noticed
    // until the run, which gives 515.
    ASSERT_EQ(later.Set(AlgInfoDesCbc, nullptr, KeyInfoDesKey, key), 0);
    later.Run(true, plain, &rc);
    EXPECT_EQ(rc, 515);
    ASSERT_EQ(AlgorithmObjectSetInfo(later.object, AlgInfoCbcIv, iv.data()), 0);
    // The same object runs normally once it has its IV, so the failed init before it did no harm.
    // The output equals that of the cipher that got its IV with the parameters.
    EXPECT_EQ(later.Run(true, plain, &rc), expected);
    EXPECT_EQ(rc, 0);
    // A second IV is refused with 512, even though it is the same one.
    EXPECT_EQ(AlgorithmObjectSetInfo(later.object, AlgInfoCbcIv, iv.data()), 512);

    AlgorithmObject *alone = nullptr;
    ASSERT_EQ(AlgorithmObjectNew(&alone), 0);
    // Without an algorithm the code is 515, and the object remains usable: MD5 can still be set on
    // it. A digest takes no IV, so the next attempt gives 512 instead.
    EXPECT_EQ(AlgorithmObjectSetInfo(alone, AlgInfoCbcIv, iv.data()), 515);
    ASSERT_EQ(AlgorithmObjectSetInfo(alone, AlgInfoMd5, nullptr), 0);
    EXPECT_EQ(AlgorithmObjectSetInfo(alone, AlgInfoCbcIv, iv.data()), 512);
    AlgorithmObjectDestroy(&alone);
}

// DER AlgorithmIdentifier <-> cipher object, through the lists signed and
// enveloped messages use.
TEST(Cipher, FromAndToAlgorithmIdentifier) {
    // des-cbc with IV 0102030405060708; rc2-cbc version 160 (40 bits) with
    // the same IV; rc5 with 12 rounds.
    const Bytes desFixed = FromHex("3011"
                                   "06052b0e030207"
                                   "04080102030405060708"),
                rc2 = FromHex("301a"
                              "06082a864886f70d0302"
                              "300e"
                              "020200a0"
                              "04080102030405060708"),
                rc5 = FromHex("301f"
                              "06082a864886f70d0309"
                              "3013"
                              "020110"
                              "02010c"
                              "020140"
                              "04080102030405060708");
    // rc is for turning the identifier into a cipher object, while dekId is the number that names
    // the algorithm and is not an error code. RC5 has such a number but no cipher, so its row
    // expects 535 and a valid id together. The RC2 version needs two bytes, 00 a0, because a0
    // alone would be a negative INTEGER.
    struct Case {
        const Bytes *der;
        int32_t rc;
        uint32_t dekId;
    } cases[] = {{&desFixed, 0, 1}, {&rc2, 0, 514}, {&rc5, 535, 461}};
    for (const Case &c : cases) {
        AlgorithmObject *object = nullptr;
        ASSERT_EQ(AlgorithmObjectNew(&object), 0);
        EXPECT_EQ(AlgorithmSetFromDerByList(object, c.der->data(), c.der->size(), kAcceptedContentEncryption), c.rc);
        uint32_t id = 0;
        // Runs even when the cipher could not be set, since finding the id works on the DER and
        // does not use the object.
        EXPECT_EQ(DekIdFromDer(&id, c.der->data(), c.der->size(), nullptr), 0);
        EXPECT_EQ(id, c.dekId);
        if (c.rc == 0) {
            const AlgorithmIdRecord *record = nullptr;
            BerItem der{};
            ASSERT_EQ(AlgorithmGiveByList(&record, &der, object, kAcceptedContentEncryption), 0);
            // The identifier must come back byte for byte. For RC2 this means that 40 effective
            // bits have to be written as version 160 again.
            EXPECT_EQ(Hex(der.data, der.length), HexOf(*c.der));
            AlgorithmIdParameters p{};
            ASSERT_EQ(CipherParametersOf(object, &p), 0);
            EXPECT_EQ(Hex(p.iv, 8), "0102030405060708");
        }
        AlgorithmObjectDestroy(&object);
    }
}

// Returns a generator that gives the same bytes on each run of the tests. The caller owns the
// object and must destroy it.
AlgorithmObject *SeededRandom() {
    AlgorithmObject *random = nullptr;
    EXPECT_EQ(AlgorithmObjectNew(&random), 0);
    EXPECT_EQ(AlgorithmObjectSetInfo(random, AlgInfoMd5Random, nullptr), 0);
    const uint8_t seed[] = "a fixed seed for a repeatable test";
    // sizeof counts the terminating zero of the text, so that byte is part of the seed too.
    EXPECT_EQ(RandomSeed(random, seed, sizeof seed), 0);
    return random;
}

// The DEK setters draw IV and key, give them back with the identifier, and
// the key and IV they chose decrypt what they encrypted.
TEST(Cipher, ContentEncryptionKeySetters) {
    AlgorithmObject *random = SeededRandom();
    struct Case {
        // The key length follows from the id: three DES keys make 24 bytes, and RC2 gets its bits
        // divided by eight, so 40 gives 5 and 128 gives 16.
        uint32_t id;
        uint32_t keyLength;
    } cases[] = {{kAlgIdDesCbc, 8}, {kAlgIdDesEde3Cbc, 24}, {Rc2DekId(40), 5}, {Rc2DekId(128), 16}};
    for (const Case &c : cases) {
        Cipher enc;
        ASSERT_EQ(DekSetFromId(c.id, enc.object, enc.key, random, nullptr), 0) << c.id;
        DekKey out{};
        ASSERT_EQ(DekKeyOut(&out, enc.object, enc.key, nullptr), 0);
        EXPECT_EQ(out.id, c.id);
        ASSERT_EQ(out.keyLength, c.keyLength);
        if (c.id == kAlgIdDesCbc) {
            // A drawn DES key must already pass the key check, which the setter is responsible
            // for.
            EXPECT_EQ(DesCheckKey(out.key), 0);
        }
        Bytes key(out.key, out.key + out.keyLength);
        // Fetched from the encrypting object because the receiving side has to be given the same
        // IV and, for RC2, the same effective bits.
        AlgorithmIdParameters p{};
        ASSERT_EQ(CipherParametersOf(enc.object, &p), 0);
        int32_t rc;
        const Bytes plain(30, 0x77);
        Bytes sealed = enc.Run(true, plain, &rc);
        ASSERT_EQ(rc, 0);
        Cipher dec;
        // Anything that is not one of the two DES ids is treated as RC2 here and in the choice
        // below, so a row for another cipher would need a branch in both.
        KeyInfoAccessor form = c.id == kAlgIdDesCbc       ? KeyInfoDesKey
                               : c.id == kAlgIdDesEde3Cbc ? KeyInfoDesEde3Key
                                                          : KeyInfoRc2Key;
        AlgorithmInfoAccessor info = c.id == kAlgIdDesCbc       ? AlgInfoDesCbc
                                     : c.id == kAlgIdDesEde3Cbc ? AlgInfoDesEde3Cbc
                                                                : AlgInfoRc2Cbc;
        ASSERT_EQ(dec.Set(info, &p, form, key), 0);
        EXPECT_EQ(dec.Run(false, sealed, &rc), plain);
    }
    // No row; RC5 (an identifier only); no usable random object.
    Cipher none, rc5, noRandom;
    // An id with no entry gives 277. RC5 has an entry and still cannot be set, which gives 274,
    // and so does asking for a key without a random object.
    EXPECT_EQ(DekSetFromId(3, none.object, none.key, random, nullptr), 277);
    EXPECT_EQ(DekSetFromId(Rc5DekId(12), rc5.object, rc5.key, random, nullptr), 274);
    EXPECT_EQ(DekSetFromId(kAlgIdDesCbc, noRandom.object, noRandom.key, nullptr, nullptr), 274);
    AlgorithmObjectDestroy(&random);
}

// A generator that gives scripted bytes: the IV, then a weak DES key, then a
// good one. The DES setter must refuse the weak key and take the next.
struct ScriptedRandom {
    // Must stay the first member: the generator is called with a pointer to the handler and casts
    // it back to the whole structure.
    AlgorithmHandler head;
    // The position in the script. Nothing in this test sets it, so the first draw relies on
    // NewAlgorithmHandler returning cleared memory.
    uint32_t at;
};
// The order follows the setter's draws, the IV before the key. The last key already has odd parity
// in every byte, so adjusting the parity leaves it unchanged and it can be compared directly.
const uint8_t kScript[] = {1,    2,    3,    4,    5,    6,    7,    8,    // IV
                           0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, // weak
                           0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
int32_t ScriptedGenerate(AlgorithmHandler *h, uint8_t *out, uint32_t length) {
    auto *r = reinterpret_cast<ScriptedRandom *>(h);
    // Compares with what is left rather than adding to the position, so a large length cannot
    // overflow. The script has 24 bytes: an IV and two keys use it up, and any further draw fails
    // with 539.
    if (length > sizeof kScript - r->at) return 539;
    std::memcpy(out, kScript + r->at, length);
    r->at += length;
    return 0;
}
int32_t NoSeed(AlgorithmHandler *, const uint8_t *, uint32_t) { return 0; }
void NoDestroy(AlgorithmHandler *) {}
// The nested pair at the front, kind and destroy function, comes first in the table, followed by
// the seed and generate functions. The order matters because the fields are filled by position.
const RandomHandlerOps kScriptedOps = {{kHandlerRandom, NoDestroy}, NoSeed, ScriptedGenerate};
AlgorithmHandler *MakeScripted(const AlgorithmInfo *, AlgorithmObject *) {
    return NewAlgorithmHandler(sizeof(ScriptedRandom), &kScriptedOps);
}
// Describes an algorithm without parameters whose handler comes from MakeScripted. This lets the
// scripted generator be set on an ordinary algorithm object, the same way as a real one.
const AlgorithmInfoType kScriptedType = {AlgorithmSetNoParameters, MakeScripted, AlgorithmGetNoParameters, 0};
const AlgorithmInfo kScriptedInfo = {&kScriptedType};
int32_t AlgInfoScripted(const AlgorithmInfo **out) {
    *out = &kScriptedInfo;
    return 0;
}

TEST(Cipher, DesSetterDrawsAgainAfterAWeakKey) {
    AlgorithmObject *random = nullptr;
    ASSERT_EQ(AlgorithmObjectNew(&random), 0);
    ASSERT_EQ(AlgorithmObjectSetInfo(random, AlgInfoScripted, nullptr), 0);
    Cipher c;
    // Takes three draws of eight bytes: the IV, eight bytes of 0x01, which is one of the weak DES
    // keys, and then the good key. Had the setter kept the weak key, the comparison below would
    // show 01 eight times.
    ASSERT_EQ(DekSetFromId(kAlgIdDesCbc, c.object, c.key, random, nullptr), 0);
    DekKey out{};
    ASSERT_EQ(DekKeyOut(&out, c.object, c.key, nullptr), 0);
    EXPECT_EQ(Hex(out.key, out.keyLength), "133457799bbcdff1");
    AlgorithmIdParameters p{};
    ASSERT_EQ(CipherParametersOf(c.object, &p), 0);
    EXPECT_EQ(Hex(p.iv, 8), "0102030405060708");
    AlgorithmObjectDestroy(&random);
}

// PKCS #5 v1.5 derivation against openssl enc -P (one iteration with MD5 is
// exactly what openssl derives its key and IV with) and against openssl
// dgst chained by hand for more iterations.
TEST(Pbkdf1, EqualsOpenssl) {
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    const Bytes salt = FromHex("0a1b2c3d4e5f6071");
    const std::string password = "correct horse";
    int status = 0;
    // With -P openssl prints the salt, key and IV it would use and encrypts nothing. The legacy
    // provider is asked for first, and the command is repeated without it for versions that do not
    // know the option.
    std::string printed = RunCommand("openssl enc -des-cbc -md md5 -S 0a1b2c3d4e5f6071 -k '" + password +
                                         "' -P -provider legacy -provider default 2>/dev/null",
                                     &status);
    if (status != 0)
        printed = RunCommand("openssl enc -des-cbc -md md5 -S 0a1b2c3d4e5f6071 -k '" + password + "' -P 2>/dev/null",
                             &status);
    ASSERT_EQ(status, 0) << printed;
    // Picks the value after the equals sign on the line with the given name and turns it to lower
    // case to match Hex. A missing name gives an empty string, so the comparison fails instead of
    // reading a wrong line.
    auto field = [&](const std::string &name) {
        size_t at = printed.find(name);
        if (at == std::string::npos) return std::string();
        at = printed.find('=', at) + 1;
        std::string v = printed.substr(at, printed.find('\n', at) - at);
        std::transform(v.begin(), v.end(), v.begin(), ::tolower);
        return v;
    };
    uint8_t out[16];
    ASSERT_EQ(Pbkdf1(out, AlgInfoMd5, kToolkitChooser, reinterpret_cast<const uint8_t *>(password.data()),
                     static_cast<uint32_t>(password.size()), salt.data(), 1),
              0);
    // The 16 derived bytes are split in half, the first eight being the DES key and the other
    // eight the IV. The name "iv " has a space because openssl pads it before the equals sign.
    EXPECT_EQ(Hex(out, 8), field("key"));
    EXPECT_EQ(Hex(out + 8, 8), field("iv "));

    // Three iterations of SHA-1 and MD5: digest(password, salt), then the
    // digest of each value.
    TempDir dir;
    // The first digest covers the password followed by the salt; the later ones cover nothing but
    // the digest before them.
    Bytes first(password.begin(), password.end());
    first.insert(first.end(), salt.begin(), salt.end());
    for (const char *name : {"md5", "sha1"}) {
        std::string file = dir.Write("t", first);
        for (int i = 0; i < 3; ++i) {
            // The digest goes to a second file first, because the shell would empty the input file
            // before openssl could read it. The -binary option keeps the raw bytes, which the next
            // round needs.
            RunCommand(std::string("openssl dgst -") + name + " -binary '" + file + "' > '" + file + ".n' && mv '" +
                       file + ".n' '" + file + "'");
        }
        Bytes t = ReadBytes(file);
        ASSERT_GE(t.size(), 16u);
        ASSERT_EQ(Pbkdf1(out, std::string(name) == "md5" ? AlgInfoMd5 : AlgInfoSha1, kToolkitChooser,
                         reinterpret_cast<const uint8_t *>(password.data()), static_cast<uint32_t>(password.size()),
                         salt.data(), 3),
                  0);
        // SHA-1 gives 20 bytes, of which the derivation uses the first 16, so just those are
        // compared for both digests.
        EXPECT_EQ(Hex(out, 16), Hex(t.data(), 16)) << name;
    }
    // Zero iterations are refused with 524 before an empty password becomes a question.
    EXPECT_EQ(Pbkdf1(out, AlgInfoMd5, kToolkitChooser, nullptr, 0, salt.data(), 0), 524);
}

// Password-based encryption with MD5 and DES, one iteration, is what
// openssl enc -k -S writes.
TEST(Pbkdf1, PasswordBasedEncryptionEqualsOpensslEnc) {
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    Bytes plain;
    // 77 bytes are nine blocks and five bytes over, so the padding is three bytes and the
    // ciphertext 80.
    for (int i = 0; i < 77; ++i) plain.push_back(static_cast<uint8_t>(i * 3));
    std::string in = dir.Write("plain", plain), out = dir.path + "/sealed";
    if (!OpensslEnc(dir, "-des-cbc -md md5 -S 0a1b2c3d4e5f6071 -k secret", in, out))
        GTEST_SKIP() << "openssl has no des-cbc";
    Bytes expected = ReadBytes(out);
    // Some openssl versions write "Salted__" and the salt first when the
    // salt is given; the ciphertext follows.
    if (expected.size() >= 16 && std::memcmp(expected.data(), "Salted__", 8) == 0)
        expected.erase(expected.begin(), expected.begin() + 16);

    // The IV is left at zero because in this scheme it is derived from the password and salt
    // together with the key.
    AlgorithmIdParameters p{};
    std::memcpy(p.salt, FromHex("0a1b2c3d4e5f6071").data(), 8);
    p.iterations = 1;
    const Bytes password = {'s', 'e', 'c', 'r', 'e', 't'};
    Cipher enc, dec;
    ASSERT_EQ(enc.Set(AlgInfoPbeMd5DesCbc, &p, KeyInfoPassword, password), 0);
    ASSERT_EQ(dec.Set(AlgInfoPbeMd5DesCbc, &p, KeyInfoPassword, password), 0);
    int32_t rc;
    EXPECT_EQ(HexOf(enc.Run(true, plain, &rc)), HexOf(expected));
    EXPECT_EQ(dec.Run(false, expected, &rc), plain);
    EXPECT_EQ(rc, 0);

    // Every password-based row round-trips; an iteration count of 0 is refused.
    for (AlgorithmInfoAccessor info :
         {AlgInfoPbeMd2DesCbc, AlgInfoPbeSha1DesCbc, AlgInfoPbeMd2Rc2Cbc, AlgInfoPbeMd5Rc2Cbc}) {
        p.iterations = 5;
        Cipher a, b;
        ASSERT_EQ(a.Set(info, &p, KeyInfoPassword, password), 0);
        ASSERT_EQ(b.Set(info, &p, KeyInfoPassword, password), 0);
        Bytes sealed = a.Run(true, plain, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(b.Run(false, sealed, &rc), plain);
        // The earlier two ciphers are finished by now, so the shared parameters can be changed for
        // the last one.
        p.iterations = 0;
        Cipher zero;
        // A count of 0 is accepted when the algorithm is set and refused in the run, with the same
        // 524 that Pbkdf1 returns when called directly.
        ASSERT_EQ(zero.Set(info, &p, KeyInfoPassword, password), 0);
        zero.Run(true, plain, &rc);
        EXPECT_EQ(rc, 524);
    }
}

} // namespace
