/*
 * Checks RSA private-key work against the openssl tool as an independent oracle. The suite fixture
 * has openssl make a 1024-bit and a 2048-bit key once, and its tests load the DER into key
 * objects, sign, verify, encrypt or decrypt through algorithm objects, and compare the bytes with
 * openssl's or the return code with an expected number. Key objects returned by the helpers belong
 * to the calling test, which destroys them. The trust anchor test at the end stands outside the
 * fixture and runs without openssl.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/algorithm_ids.h"
#include "pki/ber.h"
#include "pki/chooser.h"
#include "pki/digest.h"
#include "pki/objects.h"
#include "pki/random.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "tests/pki/pki_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A key pair made by openssl once for the whole suite: the PKCS #8 private
// key and the SubjectPublicKeyInfo, both DER, and the PEM for openssl's own
// use.
struct KeyPair {
    // Paths of files in the suite's scratch folder, not PEM text; they stay valid until the folder
    // is deleted at suite teardown.
    std::string pem, spkiPem;
    Bytes pkcs8, spki;
};

class RsaPrivate : public ::testing::Test {
protected:
    // Runs once before the first test. The order of the sizes matters: the tests take keys_[0] as
    // the 1024-bit key and keys_[1] as the 2048-bit one.
    static void SetUpTestSuite() {
        if (!OpensslAvailable()) return;
        // Held by pointer because the TempDir destructor deletes the folder, and the key files
        // must last as long as the whole suite.
        dir_ = new TempDir;
        for (int bits : {1024, 2048}) {
            KeyPair k;
            k.pem = dir_->path + "/key" + std::to_string(bits) + ".pem";
            k.spkiPem = k.pem + ".pub";
            int status = 0;
            // The steps are chained with &&, so a zero status means that the PEM, the PKCS #8 DER
            // and both public forms were all written.
            RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) + " -out '" +
                           k.pem + "' 2>/dev/null && openssl pkcs8 -topk8 -nocrypt -in '" + k.pem +
                           "' -outform DER -out '" + k.pem + ".p8' && openssl pkey -in '" + k.pem + "' -pubout -out '" +
                           k.spkiPem + "' && openssl pkey -in '" + k.pem + "' -pubout -outform DER -out '" + k.pem +
                           ".spki'",
                       &status);
            // A size openssl cannot make is left out without a failure here; SetUp then counts
            // fewer than two keys and skips the tests.
            if (status != 0) continue;
            k.pkcs8 = ReadBytes(k.pem + ".p8");
            k.spki = ReadBytes(k.pem + ".spki");
            keys_.push_back(k);
        }
    }
    // Deleting the folder object removes the key files; without openssl the pointer is still null
    // and delete does nothing. Clearing keys_ matters when gtest repeats the suite in one process:
    // old entries would make the count four and SetUp would skip.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
        keys_.clear();
    }
    void SetUp() override {
        if (keys_.size() != 2) GTEST_SKIP() << "openssl cannot make RSA keys";
    }

    static TempDir *dir_;
    static std::vector<KeyPair> keys_;
};
TempDir *RsaPrivate::dir_ = nullptr;
std::vector<KeyPair> RsaPrivate::keys_;

// Loads a PKCS #8 key. With rc given, the status goes to the caller, so that a refusal can be
// tested; without it, anything but 0 fails the test. The object is returned in both cases and has
// to be destroyed even when the key was refused.
KeyObject *PrivateKey(const Bytes &pkcs8, int32_t *rc = nullptr) {
    KeyObject *key = nullptr;
    EXPECT_EQ(KeyObjectNew(&key), 0);
    // The item is just a pointer and a length into the caller's vector.
    BerItem der{pkcs8.data(), pkcs8.size()};
    int32_t status = KeyObjectSetInfo(key, KeyInfoRsaPrivateBer, &der);
    if (rc != nullptr) *rc = status;
    else EXPECT_EQ(status, 0);
    return key;
}

KeyObject *PublicKey(const Bytes &spki) {
    KeyObject *key = nullptr;
    EXPECT_EQ(KeyObjectNew(&key), 0);
    BerItem der{spki.data(), spki.size()};
    EXPECT_EQ(KeyObjectSetInfo(key, KeyInfoRsaPublicBer, &der), 0);
    return key;
}

// Runs init, update and final, and answers the first code that is not 0. The same info accessor
// serves signing and verifying; the key and the chooser decide which is possible. The default
// chooser is the full one because signing with kToolkitChooser is expected to give 545.
int32_t Sign(Bytes *signature, AlgorithmInfoAccessor info, KeyObject *key, const Bytes &data,
             AlgorithmChooser chooser = kToolkitFullChooser) {
    AlgorithmObject *alg = nullptr;
    EXPECT_EQ(AlgorithmObjectNew(&alg), 0);
    EXPECT_EQ(AlgorithmObjectSetInfo(alg, info, nullptr), 0);
    // 256 bytes hold the signature of the larger key: 2048 / 8.
    signature->assign(256, 0);
    uint32_t length = 0;
    int32_t rc = SignInit(alg, key, chooser, nullptr);
    if (rc == 0) rc = SignUpdate(alg, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    if (rc == 0) rc = SignFinal(alg, signature->data(), &length, 256, nullptr, nullptr);
    // length is still 0 when init or update failed, so the caller then gets an empty signature
    // instead of 256 zero bytes.
    signature->resize(length);
    AlgorithmObjectDestroy(&alg);
    return rc;
}

// The counterpart of Sign for the public key. kToolkitChooser is enough here, since checking needs
// no private-key method.
int32_t Verify(AlgorithmInfoAccessor info, KeyObject *key, const Bytes &data, const Bytes &signature) {
    AlgorithmObject *alg = nullptr;
    EXPECT_EQ(AlgorithmObjectNew(&alg), 0);
    EXPECT_EQ(AlgorithmObjectSetInfo(alg, info, nullptr), 0);
    int32_t rc = VerifyInit(alg, key, kToolkitChooser, nullptr);
    if (rc == 0) rc = VerifyUpdate(alg, data.data(), static_cast<uint32_t>(data.size()), nullptr);
    if (rc == 0) rc = VerifyFinal(alg, signature.data(), static_cast<uint32_t>(signature.size()), nullptr, nullptr);
    AlgorithmObjectDestroy(&alg);
    return rc;
}

// A fixed pattern that begins 1, 14, 27 and wraps at 256 (i = 20 gives 261, stored as 5). Each
// call returns the same bytes, which lets a test sign one call's result and verify another's.
Bytes SomeData() {
    Bytes data;
    for (int i = 0; i < 5000; ++i) data.push_back(static_cast<uint8_t>(i * 13 + 1));
    return data;
}

// PKCS #1 v1.5 signatures are deterministic: ours must be openssl's, byte
// for byte, and ours must check openssl's.
TEST_F(RsaPrivate, SignaturesEqualOpenssl) {
    const Bytes data = SomeData();
    std::string file = dir_->Write("data", data);
    struct Digest {
        const char *name;
        AlgorithmInfoAccessor info;
    } digests[] = {{"sha1", AlgInfoSha1RsaVerify}, {"md5", AlgInfoMd5RsaVerify}};
    for (const KeyPair &k : keys_) {
        KeyObject *priv = PrivateKey(k.pkcs8), *pub = PublicKey(k.spki);
        for (const Digest &d : digests) {
            int status = 0;
            RunCommand(std::string("openssl dgst -") + d.name + " -sign '" + k.pem + "' -out '" + file + ".sig' '" +
                           file + "'",
                       &status);
            // Stops before the file is read, so that a failed openssl run is not taken for a
            // signature mismatch.
            ASSERT_EQ(status, 0);
            Bytes theirs = ReadBytes(file + ".sig"), ours;
            ASSERT_EQ(Sign(&ours, d.info, priv, data), 0) << d.name;
            EXPECT_EQ(Hex(ours.data(), ours.size()), Hex(theirs.data(), theirs.size())) << d.name;
            EXPECT_EQ(Verify(d.info, pub, data, theirs), 0) << d.name;
            Bytes changed = data;
            // One flipped bit in the message changes its digest, while the signature itself still
            // opens correctly.
            changed[100] ^= 1;
            EXPECT_EQ(Verify(d.info, pub, changed, theirs), 540) << d.name;
            // A signature under another digest is refused.
            EXPECT_EQ(
                Verify(d.info == AlgInfoMd5RsaVerify ? AlgInfoSha1RsaVerify : AlgInfoMd5RsaVerify, pub, data, theirs),
                540);
        }
        KeyObjectDestroy(&priv);
        KeyObjectDestroy(&pub);
    }
}

// openssl 3 has no MD2, so the MD2 path is checked in two halves: the MD2
// digest against the published values, and the signature by having openssl
// recover the signed DigestInfo with the public key.
TEST_F(RsaPrivate, Md2WithRsa) {
    struct Vector {
        const char *message, *digest;
    } vectors[] = {
        {"", "8350e5a3e24c153df2275c9f80692773"},
        {"abc", "da853b0d3f88d99b30283a69e6ded6bb"},
        {"message digest", "ab4f496bfb2a530b219ff33031fe06b0"},
    };
    const KeyPair &k = keys_[0];
    KeyObject *priv = PrivateKey(k.pkcs8), *pub = PublicKey(k.spki);
    for (const Vector &v : vectors) {
        // The length comes from std::string, so the terminating zero is not signed and the first
        // vector really signs zero bytes.
        Bytes data(v.message, v.message + std::string(v.message).size()), signature;
        ASSERT_EQ(Sign(&signature, AlgInfoMd2RsaVerify, priv, data), 0);
        std::string sig = dir_->Write("md2.sig", signature);
        int status = 0;
        // -verifyrecover strips the padding and prints the signed content: 18 bytes of DER up to
        // the digest and 16 of digest, 34 together. RunCommand appends by count, so the zero byte
        // inside the NULL survives.
        std::string recovered = RunCommand(
            "openssl pkeyutl -verifyrecover -pubin -inkey '" + k.spkiPem + "' -in '" + sig + "' 2>/dev/null", &status);
        ASSERT_EQ(status, 0);
        // DigestInfo { md2 (1.2.840.113549.2.2), NULL, the digest }
        EXPECT_EQ(Hex(reinterpret_cast<const uint8_t *>(recovered.data()), recovered.size()),
                  std::string("3020300c06082a864886f70d020205000410") + v.digest)
            << v.message;
        EXPECT_EQ(Verify(AlgInfoMd2RsaVerify, pub, data, signature), 0);
        // The signature stays as it was and the message grows by one byte, so the digests no
        // longer agree.
        data.push_back('!');
        EXPECT_EQ(Verify(AlgInfoMd2RsaVerify, pub, data, signature), 540);
    }
    KeyObjectDestroy(&priv);
    KeyObjectDestroy(&pub);
}

// The private-key cipher decrypts what openssl encrypts with the public key
// (type 2 padding), and openssl decrypts what our public-key cipher makes.
TEST_F(RsaPrivate, KeyTransportBothWays) {
    const KeyPair &k = keys_[1];
    const Bytes secret = {'a', ' ', '2', '4', '-', 'b', 'y', 't', 'e', ' ', 'c', 'o',
                          'n', 't', 'e', 'n', 't', ' ', 'k', 'e', 'y', '!', '!', '!'};
    std::string in = dir_->Write("secret", secret);
    int status = 0;
    RunCommand("openssl pkeyutl -encrypt -pubin -inkey '" + k.spkiPem + "' -in '" + in + "' -out '" + in + ".enc'",
               &status);
    ASSERT_EQ(status, 0);
    Bytes sealed = ReadBytes(in + ".enc");

    KeyObject *priv = PrivateKey(k.pkcs8);
    AlgorithmObject *alg = nullptr;
    ASSERT_EQ(AlgorithmObjectNew(&alg), 0);
    ASSERT_EQ(AlgorithmObjectSetInfo(alg, AlgInfoRsaPrivate, nullptr), 0);
    // Exactly one block of the 2048-bit key, which also bounds the decrypted text.
    uint8_t out[256];
    uint32_t n = 0, last = 0;
    ASSERT_EQ(DecryptInit(alg, priv, kToolkitFullChooser, nullptr), 0);
    ASSERT_EQ(
        DecryptUpdate(alg, out, &n, sizeof out, sealed.data(), static_cast<uint32_t>(sealed.size()), nullptr, nullptr),
        0);
    // Final appends behind whatever update already wrote, so the plain text is n + last bytes long
    // however the two calls share it.
    ASSERT_EQ(DecryptFinal(alg, out + n, &last, sizeof out - n, nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(out, out + n + last), secret);
    // The engine's chooser offers no private-key method.
    EXPECT_EQ(DecryptInit(alg, priv, kEngineVerifyChooser, nullptr), 545);
    AlgorithmObjectDestroy(&alg);

    AlgorithmObject *random = nullptr;
    ASSERT_EQ(AlgorithmObjectNew(&random), 0);
    ASSERT_EQ(AlgorithmObjectSetInfo(random, AlgInfoMd5Random, nullptr), 0);
    const uint8_t seed[] = "seed for the padding";
    // A generator without a seed refuses to give bytes, and type 2 padding needs random filler.
    // sizeof counts the string's terminating zero as part of the seed.
    ASSERT_EQ(RandomSeed(random, seed, sizeof seed), 0);
    KeyObject *pub = PublicKey(k.spki);
    ASSERT_EQ(AlgorithmObjectNew(&alg), 0);
    ASSERT_EQ(AlgorithmObjectSetInfo(alg, AlgInfoRsaPublic, nullptr), 0);
    ASSERT_EQ(EncryptInit(alg, pub, kToolkitFullChooser, nullptr), 0);
    ASSERT_EQ(
        EncryptUpdate(alg, out, &n, sizeof out, secret.data(), static_cast<uint32_t>(secret.size()), random, nullptr),
        0);
    // Final writes at the start of out and overwrites n, so the block sent to openssl is what
    // final produced alone.
    ASSERT_EQ(EncryptFinal(alg, out, &n, sizeof out, random, nullptr), 0);
    std::string ours = dir_->Write("ours.enc", Bytes(out, out + n));
    std::string back = RunCommand("openssl pkeyutl -decrypt -inkey '" + k.pem + "' -in '" + ours + "'", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Bytes(back.begin(), back.end()), secret);
    AlgorithmObjectDestroy(&alg);
    AlgorithmObjectDestroy(&random);
    KeyObjectDestroy(&pub);
    KeyObjectDestroy(&priv);
}

// What the PKCS #8 reader refuses, and a key whose numbers do not belong
// together, which must fail instead of signing wrongly.
TEST_F(RsaPrivate, BadPrivateKeys) {
    const Bytes &good = keys_[0].pkcs8;
    // Offsets into openssl's PKCS #8 layout: 30 82 LL LL, 02 01 00 (version),
    // 30 0d 06 09 <rsaEncryption> 05 00, 04 82 LL LL, 30 82 LL LL, 02 01 00, ...
    ASSERT_GT(good.size(), 40u);
    ASSERT_EQ(good[6], 0x00);  // version
    ASSERT_EQ(good[19], 0x01); // last byte of the rsaEncryption identifier
    // The truncated copy lacks its last byte while the outer SEQUENCE still states the old length.
    Bytes version = good, oid = good, parameters = good, truncated(good.begin(), good.end() - 1);
    version[6] = 0x01;
    oid[19] = 0x05;        // sha1WithRSAEncryption: not a key algorithm
    parameters[20] = 0x04; // parameters that are not NULL
    struct Case {
        const Bytes *der;
        int32_t rc;
    } cases[] = {{&version, 524}, {&oid, 542}, {&parameters, 524}, {&truncated, 524}};
    for (const Case &c : cases) {
        int32_t rc = 0;
        // The reader refuses these inputs, yet the key object exists and is released below.
        KeyObject *key = PrivateKey(*c.der, &rc);
        EXPECT_EQ(rc, c.rc);
        KeyObjectDestroy(&key);
    }

    // The key pair check, then a CRT coefficient changed: the signature it
    // would make is wrong, so signing fails.
    KeyObject *priv = PrivateKey(good), *pub = PublicKey(keys_[0].spki);
    EXPECT_EQ(KeyPairCheck(priv, pub, nullptr), 0);
    KeyObject *other = PublicKey(keys_[1].spki);
    EXPECT_EQ(KeyPairCheck(priv, other, nullptr), 313);
    KeyObjectDestroy(&other);
    void *form = nullptr;
    ASSERT_EQ(KeyObjectGetInfo(&form, priv, KeyInfoRsaPrivate), 0);
    // A shallow copy: its numbers still point at the bytes behind priv's form, so priv must
    // outlive it. Changing a number means pointing it at new bytes, as is done next, which leaves
    // priv itself intact for the later signatures.
    RsaPrivateKey broken = *static_cast<const RsaPrivateKey *>(form);
    Bytes coefficient(broken.coefficient.data, broken.coefficient.data + broken.coefficient.length);
    // Flips one bit of the last byte and keeps the length, so the key still loads and the damage
    // shows first when signing.
    coefficient.back() ^= 2;
    broken.coefficient = RsaKeyNumber{coefficient.data(), static_cast<uint32_t>(coefficient.size())};
    KeyObject *bad = nullptr;
    ASSERT_EQ(KeyObjectNew(&bad), 0);
    ASSERT_EQ(KeyObjectSetInfo(bad, KeyInfoRsaPrivate, &broken), 0);
    Bytes signature;
    EXPECT_EQ(Sign(&signature, AlgInfoSha1RsaVerify, bad, SomeData()), 524);
    // Without the primes the private exponent alone signs, and the same.
    RsaPrivateKey plain = *static_cast<const RsaPrivateKey *>(form);
    // A null pointer with length 0 stands for a number that is not given.
    plain.prime1 = plain.prime2 = plain.exponent1 = plain.exponent2 = plain.coefficient = RsaKeyNumber{nullptr, 0};
    KeyObject *noCrt = nullptr;
    ASSERT_EQ(KeyObjectNew(&noCrt), 0);
    ASSERT_EQ(KeyObjectSetInfo(noCrt, KeyInfoRsaPrivate, &plain), 0);
    Bytes viaCrt, viaExponent;
    ASSERT_EQ(Sign(&viaCrt, AlgInfoSha1RsaVerify, priv, SomeData()), 0);
    ASSERT_EQ(Sign(&viaExponent, AlgInfoSha1RsaVerify, noCrt, SomeData()), 0);
    // Both ways compute the same power of the same padded block, so the signatures must be equal
    // byte for byte.
    EXPECT_EQ(viaCrt, viaExponent);
    EXPECT_EQ(Verify(AlgInfoSha1RsaVerify, pub, SomeData(), viaCrt), 0);
    // The toolkit's chooser has no private-key method.
    EXPECT_EQ(Sign(&signature, AlgInfoSha1RsaVerify, priv, SomeData(), kToolkitChooser), 545);
    KeyObjectDestroy(&noCrt);
    KeyObjectDestroy(&bad);
    KeyObjectDestroy(&priv);
    KeyObjectDestroy(&pub);
}

} // namespace

#include "pki/list_object.h"
#include "pki/signed_message.h"

namespace {

// Whatever root is built in, it must be a whole Name and a usable RSA key,
// and the trust list must take it.
TEST(TrustAnchor, IsANameAndAKey) {
    BerHeader h{};
    ASSERT_EQ(BerReadHeader(kBuiltInRootName, sizeof kBuiltInRootName, &h), 0);
    EXPECT_EQ(*h.identifier, 0x30);
    // The outer SEQUENCE has to span the whole array: a shorter total would mean stray bytes after
    // the Name, a longer one a cut Name.
    EXPECT_EQ(h.totalLength, sizeof kBuiltInRootName);
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    uint32_t type = 0, bits = 0;
    ASSERT_EQ(PublicKeyFromSpki(key, &type, kBuiltInRootPublicKey, sizeof kBuiltInRootPublicKey, nullptr), 0);
    EXPECT_EQ(type, kKeyTypeRsa);
    ASSERT_EQ(PublicKeySize(&bits, key, nullptr), 0);
    EXPECT_EQ(bits, 1024u);
    KeyObjectDestroy(&key);
    ListObject *trust = nullptr;
    ASSERT_EQ(NewBuiltInTrustList(&trust), 0);
    ListObjectDestroy(&trust);
}

} // namespace
