// RSA through the toolkit's objects, checked against the openssl tool: keys
// are made at test time, signatures and raw blocks signed by openssl, and the
// public-key operation compared with openssl's own recovery.
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pki/ber.h"
#include "pki/bigint.h"
#include "pki/chooser.h"
#include "pki/digest.h"
#include "pki/errors.h"
#include "pki/objects.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "platform/memory.h"
#include "tests/pki/der_fixture.h"
#include "tests/pki/pki_support.h"

namespace {

// Answers an empty vector when the file cannot be opened. The openssl helpers below rely on that:
// a command that failed shows up as an empty result, which the size checks of the tests catch.
Bytes ReadFile(const std::string &path) {
    Bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return out;
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) out.insert(out.end(), buffer, buffer + n);
    std::fclose(f);
    return out;
}

// Takes the text by value because it edits it: line ends are cut off, and an odd number of digits
// gets a leading zero, so "F01" becomes 0F 01. Text that does not start with a hex digit where a
// pair is read makes stoi throw.
Bytes FromHex(std::string hex) {
    while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
    if (hex.size() % 2 != 0) hex.insert(hex.begin(), '0');
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A key pair made by openssl, with its public half as DER and as numbers.
struct OpensslKey {
    // Paths of the PEM files, not their text.
    std::string pem, pubPem;
    // Modulus and exponent are big-endian and carry no leading zero byte; spki is the whole DER
    // structure.
    Bytes spki, modulus, exponent;
};

// Makes keys on demand and keeps them by size, with a scratch folder for the files that pass
// between the tests and openssl.
struct Keys {
    TempDir dir;
    std::map<int, OpensslKey> bySize;
    int counter = 0;

    // The first request for a size runs openssl, later ones return the stored key. The reference
    // stays valid while other sizes are added, because a std::map does not move its elements.
    const OpensslKey &Get(int bits) {
        auto it = bySize.find(bits);
        if (it != bySize.end()) return it->second;
        OpensslKey k;
        std::string base = dir.path + "/key" + std::to_string(bits);
        k.pem = base + ".pem";
        k.pubPem = base + ".pub.pem";
        int status = 0;
        RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out '" +
                       k.pem + "' 2>/dev/null",
                   &status);
        EXPECT_EQ(status, 0) << "openssl genpkey";
        RunCommand("openssl pkey -in '" + k.pem + "' -pubout -out '" + k.pubPem + "' 2>/dev/null");
        RunCommand("openssl pkey -in '" + k.pem + "' -pubout -outform DER -out '" + base + ".der' 2>/dev/null");
        k.spki = ReadFile(base + ".der");
        std::string modulus = RunCommand("openssl rsa -in '" + k.pem + "' -noout -modulus 2>/dev/null");
        // openssl prints one line, a name, '=' and the hex digits; the text after '=' is decoded
        // and FromHex drops the line end.
        k.modulus = FromHex(modulus.substr(modulus.find('=') + 1));
        // 65537, openssl's default public exponent. KeyFormsAgreeWithOpenssl compares it with the
        // one decoded from the DER.
        k.exponent = {0x01, 0x00, 0x01};
        return bySize.emplace(bits, k).first->second;
    }

    // The counter gives each file a new name, so outputs that callers derive from it, such as
    // scratch1.sig and scratch2.out, do not overwrite one another.
    std::string Scratch(const Bytes &data) { return dir.Write("scratch" + std::to_string(++counter), data); }
};

// Built at the first call and shared by the tests of this process, since making RSA keys is slow.
// Tests that need no openssl key never call it.
Keys &TheKeys() {
    static Keys *keys = new Keys;
    return *keys;
}

// openssl's signature of data: sha1WithRSA, PKCS #1 v1.5.
Bytes OpensslSign(const OpensslKey &key, const Bytes &data) {
    Keys &keys = TheKeys();
    std::string in = keys.Scratch(data), out = in + ".sig";
    RunCommand("openssl dgst -sha1 -sign '" + key.pem + "' -out '" + out + "' '" + in + "' 2>/dev/null");
    return ReadFile(out);
}

// block^d mod n by openssl, without padding. Its -sign takes the input for
// a digest and refuses one longer than 64 bytes; the private-key decryption
// without padding is the same operation and takes any block.
Bytes OpensslRawSign(const OpensslKey &key, const Bytes &block) {
    Keys &keys = TheKeys();
    std::string in = keys.Scratch(block), out = in + ".sig";
    // In these tests the 64-byte blocks of the 512-bit key go through -sign and the 128-byte
    // blocks of the 1024-bit key through -decrypt.
    const char *op = block.size() <= 64 ? "-sign" : "-decrypt";
    RunCommand(std::string("openssl pkeyutl ") + op + " -inkey '" + key.pem + "' -pkeyopt rsa_padding_mode:none -in '" +
               in + "' -out '" + out + "' 2>/dev/null");
    return ReadFile(out);
}

// s^e mod n by openssl, without padding.
Bytes OpensslRecover(const OpensslKey &key, const Bytes &s) {
    Keys &keys = TheKeys();
    std::string in = keys.Scratch(s), out = in + ".out";
    RunCommand("openssl pkeyutl -verifyrecover -pubin -inkey '" + key.pubPem +
               "' -pkeyopt rsa_padding_mode:none -in '" + in + "' -out '" + out + "' 2>/dev/null");
    // Empty when openssl refuses the input, for example a number not below the modulus; one test
    // expects exactly that.
    return ReadFile(out);
}

// Key and algorithm objects that clean up after themselves.
struct Key {
    KeyObject *k = nullptr;
    Key() { EXPECT_EQ(KeyObjectNew(&k), 0); }
    ~Key() { KeyObjectDestroy(&k); }
    // Answers the status instead of expecting 0, because several tests feed DER that must be
    // refused.
    int32_t SetSpki(const Bytes &der) {
        BerItem item{der.data(), der.size()};
        return KeyObjectSetInfo(k, KeyInfoRsaPublicBer, &item);
    }
    // Sets the key from big-endian numbers without going through DER, which is how the size and
    // exponent limits are reached with made-up values.
    int32_t SetNumbers(const Bytes &n, const Bytes &e) {
        RsaPublicKey key{n.data(), static_cast<uint32_t>(n.size()), e.data(), static_cast<uint32_t>(e.size())};
        return KeyObjectSetInfo(k, KeyInfoRsaPublic, &key);
    }
};

struct Alg {
    AlgorithmObject *a = nullptr;
    // Takes the accessor that names the algorithm, so the same wrapper serves checking, raw
    // public-key work and the test's own random generator.
    explicit Alg(AlgorithmInfoAccessor info) {
        EXPECT_EQ(AlgorithmObjectNew(&a), 0);
        EXPECT_EQ(AlgorithmObjectSetInfo(a, info, nullptr), 0);
    }
    ~Alg() { AlgorithmObjectDestroy(&a); }
};

// The engine's check: init, the data in 4096-byte pieces, final.
int32_t Verify(KeyObject *key, const Bytes &data, const Bytes &signature) {
    Alg alg(AlgInfoSha1RsaVerify);
    int32_t status = VerifyInit(alg.a, key, kEngineVerifyChooser, nullptr);
    // 10001 bytes go in as 4096, 4096 and 1809. Empty data skips the loop, and final then works on
    // the digest of nothing. The first code that is not 0 ends the loop and is returned.
    for (size_t at = 0; status == 0 && at < data.size(); at += 4096)
        status = VerifyUpdate(alg.a, data.data() + at, static_cast<uint32_t>(std::min<size_t>(4096, data.size() - at)),
                              nullptr);
    if (status == 0)
        status = VerifyFinal(alg.a, signature.data(), static_cast<uint32_t>(signature.size()), nullptr, nullptr);
    return status;
}

int32_t VerifySpki(const Bytes &spki, const Bytes &data, const Bytes &signature) {
    Key key;
    int32_t status = key.SetSpki(spki);
    // A key that does not decode gives its own code and the signature is not looked at.
    return status != 0 ? status : Verify(key.k, data, signature);
}

// Recovers the data of a type 1 block through DecryptInit/Final with the
// public key.
int32_t Recover(KeyObject *key, const Bytes &signature, Bytes *data) {
    Alg alg(AlgInfoRsaPublic);
    int32_t status = DecryptInit(alg.a, key, kToolkitChooser, nullptr);
    uint32_t n = 0;
    // Update gets no output buffer and a capacity of 0: it takes in the signature, and the
    // recovered data come out of final, which sets n anew.
    if (status == 0)
        status = DecryptUpdate(alg.a, nullptr, &n, 0, signature.data(), static_cast<uint32_t>(signature.size()),
                               nullptr, nullptr);
    uint8_t out[256];
    if (status == 0) status = DecryptFinal(alg.a, out, &n, sizeof out, nullptr, nullptr);
    // On failure the caller's vector is left as it was.
    if (status == 0) data->assign(out, out + n);
    return status;
}

// The callers seed the engine with constants, so a failing run can be repeated with the same
// bytes.
Bytes RandomBytes(std::mt19937 &rng, size_t n) {
    Bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

Bytes Sha1(const Bytes &data) {
    Bytes d(kSha1Size);
    Sha1Digest(data.data(), data.size(), d.data());
    return d;
}

// Complete DER elements, tag and length included, so that they can be joined without further
// encoding.
const Bytes kSha1Oid = {0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A};
const Bytes kMd5Oid = {0x06, 0x08, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const Bytes kNull = {0x05, 0x00};

// SEQUENCE { SEQUENCE { oid, parameters }, OCTET STRING digest }, short lengths.
Bytes DigestInfo(const Bytes &oid, const Bytes &parameters, const Bytes &digest) {
    // With SHA-1 the inner SEQUENCE holds 7 + 2 = 9 bytes and the OCTET STRING 20, so the outer
    // length is 11 + 22 = 33 and the whole is 35 bytes.
    Bytes algorithm = Cat({{0x30, static_cast<uint8_t>(oid.size() + parameters.size())}, oid, parameters});
    Bytes octets = Cat({{0x04, static_cast<uint8_t>(digest.size())}, digest});
    return Cat({{0x30, static_cast<uint8_t>(algorithm.size() + octets.size())}, algorithm, octets});
}

// 00 01, fill bytes of FF, the separator, the data: k bytes.
Bytes Type1Block(size_t k, const Bytes &data, uint8_t separator = 0x00) {
    Bytes block = {0x00, 0x01};
    // With k = 64, 53 data bytes leave 8 bytes of fill and 54 leave 7. The subtraction is
    // unsigned, so the data may be at most k - 3 bytes long.
    block.insert(block.end(), k - 3 - data.size(), 0xFF);
    block.push_back(separator);
    block.insert(block.end(), data.begin(), data.end());
    return block;
}

class RsaOpenssl : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    }
};

TEST_F(RsaOpenssl, SignaturesMadeByOpensslVerify) {
    std::mt19937 rng(1);
    for (int bits : {1024, 2048}) {
        const OpensslKey &key = TheKeys().Get(bits);
        // No data at all, a single byte, exactly one of Verify's 4096-byte pieces, and a length
        // that needs three pieces.
        for (size_t size : {0, 1, 4096, 10001}) {
            Bytes data = RandomBytes(rng, size), signature = OpensslSign(key, data);
            ASSERT_EQ(signature.size(), static_cast<size_t>(bits / 8));
            EXPECT_EQ(VerifySpki(key.spki, data, signature), 0) << bits << " bits, " << size << " bytes";
            // Empty data has no byte to change, so the two negative checks are left out.
            if (size == 0) continue;
            Bytes other = data;
            // The signature still opens to a well-formed block, but it holds the digest of the
            // other data: a mismatch, not bad data.
            other[size / 2] ^= 0x10;
            EXPECT_EQ(VerifySpki(key.spki, other, signature), kPkiMismatch) << "changed data";
            Bytes bad = signature;
            // The middle byte, 64 of 128 or 128 of 256. Raising a damaged signature gives an
            // unrelated block, which already fails the padding check, hence the other code.
            bad[bits / 16] ^= 0x01;
            EXPECT_EQ(VerifySpki(key.spki, data, bad), kPkiBadData) << "changed signature";
        }
    }
}

TEST_F(RsaOpenssl, ExponentiationMatchesOpensslRecovery) {
    std::mt19937 rng(2);
    for (int bits : {1024, 2048}) {
        const OpensslKey &key = TheKeys().Get(bits);
        size_t k = key.modulus.size();
        RsaPublicKey numbers{key.modulus.data(), static_cast<uint32_t>(k), key.exponent.data(), 3};
        // The method table is called directly, so the bare exponentiation is seen with no padding
        // check in between.
        const AlgorithmMethod &m = AlgorithmMethodRsaPublic;
        uint32_t size = 0;
        ASSERT_EQ(m.contextSize(&size, &numbers), 0);
        // The caller provides the context memory: ask for the size, allocate, init, and at the end
        // run the destructor the method names, while the vector still exists.
        Bytes context(size);
        void (*destroy)(void *) = nullptr;
        ASSERT_EQ(m.setDestructor(&destroy), 0);
        ASSERT_EQ(m.init(context.data(), &numbers, nullptr), 0);
        for (int round = 0; round < 4; ++round) {
            Bytes s = RandomBytes(rng, k);
            // A first byte smaller than the modulus's first byte puts the whole number below n,
            // whatever the other bytes are. Larger inputs are refused, as shown further down.
            s[0] = static_cast<uint8_t>(rng() % key.modulus[0]);  // below n
            // Zeroes all but the last byte, so the base is at most 255 and reaches the method with
            // k - 1 leading zero bytes.
            if (round == 3) std::fill(s.begin(), s.end() - 1, 0); // a small base
            Bytes ours(k);
            uint32_t n = 0;
            ASSERT_EQ(m.update(context.data(), ours.data(), &n, static_cast<uint32_t>(k), s.data(),
                               static_cast<uint32_t>(k), nullptr),
                      0);
            ASSERT_EQ(n, k);
            EXPECT_EQ(ours, OpensslRecover(key, s)) << bits << " bits, round " << round;
        }
        // s = n + s0 fits the block but is not below the modulus: refused,
        // where reducing it would accept a second signature for one block.
        Bytes s0(k, 0);
        s0[k - 1] = 5;
        // The empty entry is a marker for the second case, n + 5; the first case is n itself, the
        // smallest value that has to be refused.
        for (const Bytes &s : {key.modulus, Bytes()}) {
            Bytes big = s.empty() ? key.modulus : s;
            if (s.empty()) {
                // modulus + 5, carried by hand
                int carry = 5;
                for (size_t i = k; i-- > 0 && carry != 0;) {
                    int v = big[i] + carry;
                    // The cast keeps the low byte and the rest moves one place up: a last byte of
                    // FD plus 5 is 102 in hex, so 02 stays and 1 is carried.
                    big[i] = static_cast<uint8_t>(v);
                    carry = v >> 8;
                }
                // A carry left over would mean that n + 5 needs more than k bytes, and the case
                // would test nothing.
                ASSERT_EQ(carry, 0);
            }
            Bytes out(k);
            uint32_t n = 0;
            EXPECT_EQ(m.update(context.data(), out.data(), &n, static_cast<uint32_t>(k), big.data(),
                               static_cast<uint32_t>(k), nullptr),
                      kMethodBadData);
        }
        destroy(context.data());
    }
}

TEST_F(RsaOpenssl, SignatureAboveTheModulusIsRefused) {
    // A 1020-bit modulus leaves room in its 128-byte block for s + n, which
    // raises to the same block as the real signature s.
    const OpensslKey &key = TheKeys().Get(1020);
    // 1020 bits still take 128 bytes, but the top four bits are zero. Both s and n are below
    // 2^1020, so their sum is below 2^1021 and fits.
    ASSERT_EQ(key.modulus.size(), 128u);
    Bytes data = {'p', 'a', 'c', 'k'}, s = OpensslSign(key, data);
    ASSERT_EQ(VerifySpki(key.spki, data, s), 0);
    Bytes sum(s.size());
    int carry = 0;
    // Adds from the last byte to the first, as the numbers are big-endian.
    for (size_t i = s.size(); i-- > 0;) {
        int v = s[i] + key.modulus[i] + carry;
        sum[i] = static_cast<uint8_t>(v);
        carry = v >> 8;
    }
    ASSERT_EQ(carry, 0);
    EXPECT_TRUE(OpensslRecover(key, sum).empty()) << "openssl refuses s + n as well";
    EXPECT_EQ(VerifySpki(key.spki, data, sum), kPkiBadData);
    // Equality is refused too: a signature has to be strictly below the modulus.
    EXPECT_EQ(VerifySpki(key.spki, data, key.modulus), kPkiBadData) << "s = n";
}

// Blocks of a 64-byte modulus, built here, signed raw by openssl and read
// back through the public key's type 1 check.
struct PaddingCase {
    const char *what;
    Bytes block;
    int32_t code;
    // Checked just for cases that are accepted; the refused ones carry 0.
    size_t dataLength;
};

TEST_F(RsaOpenssl, Type1PaddingChecks) {
    const OpensslKey &key = TheKeys().Get(512);
    ASSERT_EQ(key.modulus.size(), 64u);
    // The two sides of the limit: a 64-byte block with 53 data bytes has the eight fill bytes that
    // padding needs at least, with 54 it has seven.
    Bytes d53(53, 0x3C), d54(54, 0x3C);
    Bytes typeTwo = Type1Block(64, d53);
    typeTwo[1] = 0x02;
    // After 00 01 the block is FF to its end, so the search for the separator finds none.
    Bytes noSeparator(64, 0xFF);
    noSeparator[0] = 0x00;
    noSeparator[1] = 0x01;
    Bytes leadingOne = Type1Block(64, d53);
    leadingOne[0] = 0x01;
    Bytes fillBreak = Type1Block(64, d53);
    // Byte 5 lies inside the fill, which runs from byte 2 to byte 9 here.
    fillBreak[5] = 0xFE;
    const PaddingCase cases[] = {
        {"eight fill bytes, 53 data bytes", Type1Block(64, d53), 0, 53},
        {"seven fill bytes, 54 data bytes", Type1Block(64, d54), kPkiBadData, 0},
        {"fill ends with 01 instead of 00", Type1Block(64, d53, 0x01), kPkiBadData, 0},
        {"block type 2", typeTwo, kPkiBadData, 0},
        {"first byte not zero", leadingOne, kPkiBadData, 0},
        {"no separator", noSeparator, kPkiBadData, 0},
        {"a byte other than FF inside the fill", fillBreak, kPkiBadData, 0},
        {"fill up to the last byte, no data", Type1Block(64, {}), 0, 0},
    };
    Key k;
    ASSERT_EQ(k.SetSpki(key.spki), 0);
    for (const PaddingCase &c : cases) {
        // Raw signing needs a block below the modulus. Even the one that starts with 01 is,
        // because the top bit of a 512-bit modulus is set.
        Bytes signature = OpensslRawSign(key, c.block);
        ASSERT_EQ(signature.size(), 64u) << c.what;
        Bytes data;
        EXPECT_EQ(Recover(k.k, signature, &data), c.code) << c.what;
        if (c.code == 0) {
            EXPECT_EQ(data.size(), c.dataLength) << c.what;
            // The data are the tail of the block, so the result must equal its last data.size()
            // bytes.
            EXPECT_TRUE(std::equal(data.begin(), data.end(), c.block.end() - data.size())) << c.what;
        }
    }
}

TEST_F(RsaOpenssl, DigestInfoChecks) {
    const OpensslKey &key = TheKeys().Get(1024);
    Bytes data = {1, 2, 3, 4, 5}, digest = Sha1(data);
    // DigestInfo computes its lengths from the parts, so the 19-byte digest gives a well-formed
    // structure with the wrong digest size, not a broken encoding.
    Bytes short19(digest.begin(), digest.end() - 1);
    Bytes otherDigest = digest;
    otherDigest[7] ^= 0x80;
    // The codes separate two kinds of refusal: kPkiBadData when the recovered block does not have
    // the expected structure, kPkiMismatch when it decodes but names another algorithm or digest.
    struct Case {
        const char *what;
        Bytes info;
        int32_t code;
    } cases[] = {
        {"the DigestInfo openssl writes", DigestInfo(kSha1Oid, kNull, digest), 0},
        {"MD5 named, digest of equal length", DigestInfo(kMd5Oid, kNull, digest), kPkiMismatch},
        {"another digest", DigestInfo(kSha1Oid, kNull, otherDigest), kPkiMismatch},
        {"digest one byte short", DigestInfo(kSha1Oid, kNull, short19), kPkiMismatch},
        {"parameters missing", DigestInfo(kSha1Oid, {}, digest), kPkiBadData},
        {"parameters not NULL", DigestInfo(kSha1Oid, {0x02, 0x01, 0x00}, digest), kPkiBadData},
        {"NULL with contents", DigestInfo(kSha1Oid, {0x05, 0x01, 0x00}, digest), kPkiBadData},
        {"a byte after the DigestInfo", Cat({DigestInfo(kSha1Oid, kNull, digest), {0x00}}), kPkiBadData},
        {"not a DigestInfo", Bytes(35, 0x30), kPkiBadData},
        {"more than 64 bytes", Cat({DigestInfo(kSha1Oid, kNull, digest), Bytes(40, 0)}), kPkiBadData},
    };
    Key k;
    ASSERT_EQ(k.SetSpki(key.spki), 0);
    for (const Case &c : cases) {
        // The padding is correct in each case, even for the longest content: 35 + 40 = 75 bytes
        // leave 50 of fill. What is refused is therefore the content.
        Bytes signature = OpensslRawSign(key, Type1Block(128, c.info));
        ASSERT_EQ(signature.size(), 128u) << c.what;
        EXPECT_EQ(Verify(k.k, data, signature), c.code) << c.what;
    }
}

TEST_F(RsaOpenssl, KeyFormsAgreeWithOpenssl) {
    const OpensslKey &key = TheKeys().Get(1024);
    Key k;
    ASSERT_EQ(k.SetSpki(key.spki), 0);
    void *form = nullptr;
    // The key was given as DER; asking for the numbers makes the key object derive the other form.
    ASSERT_EQ(KeyObjectGetInfo(&form, k.k, KeyInfoRsaPublic), 0);
    const auto *numbers = static_cast<const RsaPublicKey *>(form);
    EXPECT_EQ(Bytes(numbers->modulus, numbers->modulus + numbers->modulusLength), key.modulus);
    EXPECT_EQ(Bytes(numbers->exponent, numbers->exponent + numbers->exponentLength), key.exponent);

    // From the numbers alone, the DER form is what openssl writes.
    Key fromNumbers;
    ASSERT_EQ(fromNumbers.SetNumbers(key.modulus, key.exponent), 0);
    void *der = nullptr;
    ASSERT_EQ(KeyObjectGetInfo(&der, fromNumbers.k, KeyInfoRsaPublicBer), 0);
    const auto *item = static_cast<const BerItem *>(der);
    EXPECT_EQ(Bytes(item->data, item->data + item->length), key.spki);
    void *again = nullptr;
    ASSERT_EQ(KeyObjectGetInfo(&again, fromNumbers.k, KeyInfoRsaPublicBer), 0);
    // Same address, not just equal bytes: the second request must hand out the form made by the
    // first.
    EXPECT_EQ(again, der) << "a derived form is cached";
}

TEST_F(RsaOpenssl, PublicKeyEncryptionNeedsAnEncryptingMethod) {
    const OpensslKey &key = TheKeys().Get(1024);
    Key k;
    ASSERT_EQ(k.SetSpki(key.spki), 0);
    Alg alg(AlgInfoRsaPublic);
    EXPECT_EQ(EncryptInit(alg.a, k.k, kToolkitChooser, nullptr), kPkiNoMethod)
        << "the toolkit's chooser offers the public key for checking only";
}

// A generator for type 2 filler: a counter that gives zero now and then, so
// that the redraw is exercised.
struct CountingRandom {
    // Must stay the first member, because GenerateRandom casts the handler pointer back to this
    // struct.
    AlgorithmHandler head;
    uint32_t next;
};
// The struct owns nothing beyond its own memory, so there is nothing to release.
void DestroyRandom(AlgorithmHandler *) {}
int32_t SeedRandom(AlgorithmHandler *, const uint8_t *, uint32_t) { return 0; }
// Gives the low byte of next * 37. As 37 is odd, 256 consecutive values contain each byte value
// once, so a zero turns up once in 256 bytes. Type 2 filler may not contain zero, which would end
// it early, so the padding code has to draw again there.
int32_t GenerateRandom(AlgorithmHandler *h, uint8_t *out, uint32_t length) {
    auto *r = reinterpret_cast<CountingRandom *>(h);
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(r->next++ * 37);
    return 0;
}
const RandomHandlerOps kRandomOps = {{kHandlerRandom, DestroyRandom}, SeedRandom, GenerateRandom};
AlgorithmHandler *MakeRandom(const AlgorithmInfo *, AlgorithmObject *) {
    // Asks for the size of the whole struct, so that there is room for the counter behind the
    // head.
    return NewAlgorithmHandler(sizeof(CountingRandom), &kRandomOps);
}
const AlgorithmInfoType kRandomType = {AlgorithmSetNoParameters, MakeRandom, AlgorithmGetNoParameters, 0};
const AlgorithmInfo kRandomInfo = {&kRandomType};
// Has the shape of the toolkit's own info accessors, which lets Alg set up an object with this
// generator.
int32_t RandomInfo(const AlgorithmInfo **out) {
    *out = &kRandomInfo;
    return 0;
}

TEST_F(RsaOpenssl, Type2BlocksDecryptWithOpenssl) {
    const OpensslKey &key = TheKeys().Get(1024);
    Key k;
    ASSERT_EQ(k.SetSpki(key.spki), 0);
    // The toolkit's chooser is not used because it offers this key for checking only; this entry
    // pairs the same public-key method with encryption.
    const MethodEntry encrypting = {&kAlgTypeRsaPublic, 1, KeyInfoRsaPublic, &AlgorithmMethodRsaPublic};
    // The null pointer ends the list of methods.
    const MethodEntry *const chooser[] = {&encrypting, nullptr};
    Alg alg(AlgInfoRsaPublic), random(RandomInfo);
    Bytes message = {'s', 'e', 'c', 'r', 'e', 't'};
    uint8_t out[128];
    uint32_t n = 0;
    ASSERT_EQ(EncryptInit(alg.a, k.k, chooser, nullptr), 0);
    ASSERT_EQ(EncryptUpdate(alg.a, out, &n, sizeof out, message.data(), 6, random.a, nullptr), 0);
    // Update was given a generator, final was not, and final is what fails: the filler is drawn
    // when the block is padded.
    EXPECT_EQ(EncryptFinal(alg.a, out, &n, sizeof out, nullptr, nullptr), kPkiBadRandom)
        << "type 2 filler needs a generator";
    // Starts again from init, so nothing of the failed attempt is carried into the block that
    // openssl decrypts.
    ASSERT_EQ(EncryptInit(alg.a, k.k, chooser, nullptr), 0);
    ASSERT_EQ(EncryptUpdate(alg.a, out, &n, sizeof out, message.data(), 6, random.a, nullptr), 0);
    ASSERT_EQ(EncryptFinal(alg.a, out, &n, sizeof out, random.a, nullptr), 0);
    ASSERT_EQ(n, 128u);
    std::string in = TheKeys().Scratch(Bytes(out, out + n)), plain = in + ".plain";
    int status = 0;
    RunCommand("openssl pkeyutl -decrypt -inkey '" + key.pem + "' -in '" + in + "' -out '" + plain + "' 2>/dev/null",
               &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(plain), message);

    ASSERT_EQ(EncryptInit(alg.a, k.k, chooser, nullptr), 0);
    // 118 bytes, one more than the 128 - 11 = 117 that fit. The refusal comes from update, before
    // a generator would be needed.
    Bytes tooLong(128 - 10, 1);
    EXPECT_EQ(EncryptUpdate(alg.a, out, &n, sizeof out, tooLong.data(), static_cast<uint32_t>(tooLong.size()), nullptr,
                            nullptr),
              kPkiBadLength)
        << "at most k - 11 bytes fit a padded block";
}

// The nine INTEGERs of the key's RSAPrivateKey (version first), read from
// openssl's dump of its DER.
std::vector<Bytes> OpensslPrivateNumbers(const OpensslKey &key) {
    // -traditional writes the bare RSAPrivateKey instead of PKCS #8, so the INTEGERs in the dump
    // are exactly the key's numbers.
    std::string dump = RunCommand("openssl rsa -in '" + key.pem +
                                  "' -outform DER -traditional 2>/dev/null | openssl asn1parse -inform DER");
    std::vector<Bytes> numbers;
    size_t at = 0;
    while ((at = dump.find("INTEGER", at)) != std::string::npos) {
        // The colon is searched from the word INTEGER on, because a line of the dump has other
        // colons before it. The hex digits run from there to the line end.
        size_t colon = dump.find(':', at), end = dump.find('\n', at);
        numbers.push_back(FromHex(dump.substr(colon + 1, end - colon - 1)));
        at = end;
    }
    return numbers;
}

TEST_F(RsaOpenssl, PrivateKeyFormGivesThePublicKeyAndFillsInAnExponent) {
    const OpensslKey &key = TheKeys().Get(1024);
    std::vector<Bytes> v = OpensslPrivateNumbers(key);
    ASSERT_EQ(v.size(), 9u);
    ASSERT_EQ(v[1], key.modulus);
    // Makes a view into v and copies nothing, so v has to live as long as the key structures built
    // from it.
    auto number = [](const Bytes &b) { return RsaKeyNumber{b.data(), static_cast<uint32_t>(b.size())}; };
    const RsaKeyNumber none{nullptr, 0};
    // v[0] is the version and is left out; the rest follow in the order of RSAPrivateKey: modulus,
    // public and private exponent, the two primes, their two exponents and the coefficient.
    RsaPrivateKey full = {number(v[1]), number(v[2]), number(v[3]), number(v[4]),
                          number(v[5]), number(v[6]), number(v[7]), number(v[8])};
    Bytes data = {'d', 'a', 't', 'a'}, signature = OpensslSign(key, data);

    // With every number given, the key checks openssl's signatures through
    // the public form it derives.
    {
        Key k;
        ASSERT_EQ(KeyObjectSetInfo(k.k, KeyInfoRsaPrivate, &full), 0);
        EXPECT_EQ(Verify(k.k, data, signature), 0);
    }
    // Without the public exponent: it is computed, and it is 65537.
    {
        RsaPrivateKey noE = full;
        noE.publicExponent = none;
        Key k;
        ASSERT_EQ(KeyObjectSetInfo(k.k, KeyInfoRsaPrivate, &noE), 0);
        void *form = nullptr;
        ASSERT_EQ(KeyObjectGetInfo(&form, k.k, KeyInfoRsaPublic), 0);
        const auto *pub = static_cast<const RsaPublicKey *>(form);
        EXPECT_EQ(Bytes(pub->exponent, pub->exponent + pub->exponentLength), key.exponent);
        EXPECT_EQ(Verify(k.k, data, signature), 0);
    }
    // Without the private exponent: the one computed undoes the public one.
    {
        RsaPrivateKey noD = full;
        // The result is checked by what it does and not compared with v[3], since more than one
        // private exponent can fit the same key.
        noD.privateExponent = none;
        Key k;
        ASSERT_EQ(KeyObjectSetInfo(k.k, KeyInfoRsaPrivate, &noD), 0);
        void *form = nullptr;
        ASSERT_EQ(KeyObjectGetInfo(&form, k.k, KeyInfoRsaPrivate), 0);
        const auto *priv = static_cast<const RsaPrivateKey *>(form);
        ASSERT_NE(priv->privateExponent.length, 0u);
        BigInt n{}, d{}, x{}, y{};
        ASSERT_EQ(BigFromOctets(&n, key.modulus.data(), static_cast<uint32_t>(key.modulus.size())), 0);
        ASSERT_EQ(BigFromOctets(&d, priv->privateExponent.data, priv->privateExponent.length), 0);
        // The signature serves as a ready-made number below n; its meaning plays no part here.
        ASSERT_EQ(BigFromOctets(&x, signature.data(), static_cast<uint32_t>(signature.size())), 0);
        ASSERT_EQ(BigModExp(&y, &x, &d, &n, nullptr), 0); // signature^d
        // As wide as the modulus, so that leading zeros are kept and openssl gets a full block.
        Bytes twice(key.modulus.size());
        ASSERT_EQ(
            BigToOctets(twice.data(), static_cast<uint32_t>(twice.size()), static_cast<uint32_t>(twice.size()), &y), 0);
        EXPECT_EQ(OpensslRecover(key, twice), signature) << "(s^d)^e = s";
        BigClear(&n);
        BigClear(&d);
        BigClear(&x);
        BigClear(&y);
    }
    // Without the modulus there is no public form.
    {
        RsaPrivateKey noN = full;
        // Setting the incomplete key succeeds; the missing number shows when the public form is
        // asked for.
        noN.modulus = none;
        Key k;
        ASSERT_EQ(KeyObjectSetInfo(k.k, KeyInfoRsaPrivate, &noN), 0);
        void *form = nullptr;
        EXPECT_EQ(KeyObjectGetInfo(&form, k.k, KeyInfoRsaPublic), kPkiWrongKeyAlgorithm);
    }
}

// ---- limits on keys, with keys built here -----------------------------------

// An odd number of the given bit length (not a real modulus: the limits are
// checked before any arithmetic would show it).
Bytes OddNumber(uint32_t bits) {
    Bytes n((bits + 7) / 8, 0xA5);
    // Sets a single bit in the top byte, which fixes the bit length exactly: 1024 bits give 128
    // bytes starting with 80, 2049 bits give 257 bytes starting with 01.
    n[0] = static_cast<uint8_t>(1u << ((bits - 1) % 8));
    n.back() |= 1;
    return n;
}

// SubjectPublicKeyInfo of rsaEncryption around a modulus and an exponent,
// written byte by byte (every length here is below 128).
Bytes SmallSpki(const Bytes &modulus, const Bytes &exponent,
                const Bytes &oid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01},
                uint8_t unusedBits = 0, bool signedModulus = true) {
    auto integer = [](const Bytes &v, bool sign) {
        Bytes body = v;
        // DER INTEGERs are signed, so a first byte of 80 or more needs a zero in front to stay
        // positive. With signedModulus false the modulus goes without it and reads as negative.
        if (sign && !body.empty() && body[0] >= 0x80) body.insert(body.begin(), 0x00);
        return Cat({{0x02, static_cast<uint8_t>(body.size())}, body});
    };
    Bytes rsaKey = Cat({integer(modulus, signedModulus), integer(exponent, true)});
    rsaKey = Cat({{0x30, static_cast<uint8_t>(rsaKey.size())}, rsaKey});
    // The length counts one byte more than the key, for the unused-bits byte that opens a BIT
    // STRING.
    Bytes bits = Cat({{0x03, static_cast<uint8_t>(rsaKey.size() + 1), unusedBits}, rsaKey});
    Bytes algorithm = Cat({{0x30, static_cast<uint8_t>(oid.size() + 2)}, oid, {0x05, 0x00}});
    Bytes body = Cat({algorithm, bits});
    return Cat({{0x30, static_cast<uint8_t>(body.size())}, body});
}

TEST(RsaKeys, SizeAndExponentLimitsAtVerifyInit) {
    const Bytes e65537 = {0x01, 0x00, 0x01};
    Bytes evenModulus = OddNumber(1024);
    // Clears the lowest bit and leaves the size at 1024 bits, so evenness alone causes the
    // refusal.
    evenModulus.back() &= 0xFE;
    struct Case {
        const char *what;
        Bytes modulus, exponent;
        int32_t code;
    } cases[] = {
        {"2048-bit modulus", OddNumber(2048), e65537, 0},
        {"2049-bit modulus", OddNumber(2049), e65537, kPkiKeyTooLarge},
        {"2056-bit modulus", OddNumber(2056), e65537, kPkiKeyTooLarge},
        {"12-byte modulus", OddNumber(96), e65537, 0},
        {"11-byte modulus", OddNumber(88), e65537, kPkiNotSupported},
        {"even modulus", evenModulus, e65537, kPkiKeyTooLarge},
        {"exponent 3", OddNumber(1024), {0x03}, 0},
        {"exponent 1", OddNumber(1024), {0x01}, kPkiBadData},
        {"exponent 2", OddNumber(1024), {0x02}, kPkiBadData},
        {"even exponent 65536", OddNumber(1024), {0x01, 0x00, 0x00}, kPkiBadData},
    };
    for (const Case &c : cases) {
        Key k;
        // The key object accepts all of these numbers; the limits are applied by VerifyInit.
        ASSERT_EQ(k.SetNumbers(c.modulus, c.exponent), 0) << c.what;
        Alg alg(AlgInfoSha1RsaVerify);
        EXPECT_EQ(VerifyInit(alg.a, k.k, kEngineVerifyChooser, nullptr), c.code) << c.what;
        // A refused init must leave the object unusable: even an empty update then answers
        // kPkiNotInitialized, while after a good init it succeeds.
        EXPECT_EQ(VerifyUpdate(alg.a, nullptr, 0, nullptr), c.code == 0 ? 0 : kPkiNotInitialized) << c.what;
    }
    // The 11-byte modulus the same way from DER.
    Key k;
    ASSERT_EQ(k.SetSpki(SmallSpki(OddNumber(88), e65537)), 0);
    Alg alg(AlgInfoSha1RsaVerify);
    EXPECT_EQ(VerifyInit(alg.a, k.k, kEngineVerifyChooser, nullptr), kPkiNotSupported);
    EXPECT_EQ(MapToolkitError(kPkiNotSupported), kPkiErrNoAlgorithm);
    EXPECT_EQ(MapToolkitError(kPkiKeyTooLarge), kPkiErrKeyTooLarge);
}

// A callback that asks for the work to stop by returning nonzero, and counts how often it was
// asked.
int StopAtOnce(void *calls) {
    ++*static_cast<int *>(calls);
    return 1;
}

TEST(RsaKeys, SurrenderStopsTheCheckAtFinal) {
    Key k;
    ASSERT_EQ(k.SetNumbers(OddNumber(1024), {0x01, 0x00, 0x01}), 0);
    Alg alg(AlgInfoSha1RsaVerify);
    ASSERT_EQ(VerifyInit(alg.a, k.k, kEngineVerifyChooser, nullptr), 0);
    // Starts with 01 while the modulus starts with 80, so the number is below n and is not refused
    // for its size before the callback is asked.
    Bytes signature(128, 0x01);
    int calls = 0;
    SurrenderContext surrender{StopAtOnce, &calls};
    EXPECT_EQ(VerifyFinal(alg.a, signature.data(), 128, nullptr, &surrender), kPkiCancelled);
    EXPECT_EQ(calls, 1) << "asked before the exponentiation starts";
    EXPECT_EQ(MapToolkitError(kPkiCancelled), kPkiErrCancelled);
    // The object takes the next signature as if nothing had been fed.
    EXPECT_EQ(VerifyFinal(alg.a, signature.data(), 128, nullptr, nullptr), kPkiBadData);
}

TEST(RsaKeys, NullKeyIsRefusedAtVerifyInit) {
    Alg alg(AlgInfoSha1RsaVerify);
    EXPECT_EQ(VerifyInit(alg.a, nullptr, kEngineVerifyChooser, nullptr), kPkiBadKey);
    // The object exists but no key was set in it, which gives a different code from having no
    // object at all.
    Key empty;
    EXPECT_EQ(VerifyInit(alg.a, empty.k, kEngineVerifyChooser, nullptr), kPkiNoKey)
        << "an empty key object has no form to give the method";
}

TEST(RsaKeys, SubjectPublicKeyInfoDecoding) {
    // 512 bits keep the lengths in SmallSpki below 128: its outermost content is 92 bytes.
    const Bytes n = OddNumber(512), e = {0x01, 0x00, 0x01};
    Bytes trailing = Cat({SmallSpki(n, e), {0x00}});
    // The modulus without the leading zero byte that keeps it positive.
    const Bytes rsaOid = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
    Bytes negative = SmallSpki(n, e, rsaOid, 0, false);
    struct Case {
        const char *what;
        Bytes der;
        int32_t code;
    } cases[] = {
        {"rsaEncryption", SmallSpki(n, e), 0},
        {"the X.500 rsa identifier", SmallSpki(n, e, {0x06, 0x04, 0x55, 0x08, 0x01, 0x01}), 0},
        {"an EC key identifier", SmallSpki(n, e, {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}),
         kPkiWrongKeyAlgorithm},
        {"BIT STRING with unused bits", SmallSpki(n, e, rsaOid, 1), kPkiBadData},
        {"a byte after the structure", trailing, kPkiBadData},
        {"negative modulus", negative, kPkiBadData},
        {"empty input", {}, kPkiBadData},
        {"a bare NULL", {0x05, 0x00}, kPkiBadData},
    };
    for (const Case &c : cases) {
        Key k;
        EXPECT_EQ(k.SetSpki(c.der), c.code) << c.what;
        void *form = nullptr;
        // A refused SetSpki must not leave half a key behind, so the object still answers that it
        // has no key.
        EXPECT_EQ(KeyObjectGetInfo(&form, k.k, KeyInfoRsaPublic), c.code == 0 ? 0 : kPkiNoKey) << c.what;
    }
}

TEST(RsaKeys, NothingLeaksWhenMemoryRunsOut) {
    // Every allocation of a whole check fails in turn; each run must answer
    // 518 or succeed, and leave nothing behind.
    const Bytes n = OddNumber(512), e = {0x03};
    Bytes spki = SmallSpki(n, e), data(100, 7), signature(64, 0x11);
    // One run without a failing allocation gives the normal answer. The made-up signature does not
    // open to a valid block, so that answer is kPkiBadData and not 0.
    int32_t clean = VerifySpki(spki, data, signature);
    ASSERT_EQ(clean, kPkiBadData);
    // The count that must be reached again after each round.
    size_t blocks = KvlBlocksInUse();
    for (uint64_t fail = 1; fail < 200; ++fail) {
        KvlSetAllocFailAt(fail);
        // Both pointers start as null because a round may fail before the objects are made, and
        // cleanup runs in either case. The Key and Alg wrappers would not do here: their
        // constructors expect success.
        KeyObject *key = nullptr;
        AlgorithmObject *alg = nullptr;
        BerItem item{spki.data(), spki.size()};
        int32_t status = KeyObjectNew(&key);
        if (status == 0) status = KeyObjectSetInfo(key, KeyInfoRsaPublicBer, &item);
        if (status == 0) status = AlgorithmObjectNew(&alg);
        if (status == 0) status = AlgorithmObjectSetInfo(alg, AlgInfoSha1RsaVerify, nullptr);
        if (status == 0) status = VerifyInit(alg, key, kEngineVerifyChooser, nullptr);
        if (status == 0) status = VerifyUpdate(alg, data.data(), 100, nullptr);
        if (status == 0) status = VerifyFinal(alg, signature.data(), 64, nullptr, nullptr);
        // Switched off before cleanup, so that the failure stays within the calls under test.
        KvlSetAllocFailAt(0);
        AlgorithmObjectDestroy(&alg);
        KeyObjectDestroy(&key);
        EXPECT_TRUE(status == kPkiNoMemory || status == clean) << "failing allocation " << fail << ": " << status;
        EXPECT_EQ(KvlBlocksInUse(), blocks) << "failing allocation " << fail;
        // The normal answer despite the setting means the check ran to its end, so the walk
        // through the allocations stops; 200 is just an upper bound on the rounds.
        if (status == clean) break;
    }
}

} // namespace
