// Algorithm identifiers and the registry: parameter kinds, the rows'
// lookups and their substitute codes, DEK identifier folding, public keys.
#include <gtest/gtest.h>
#include <vector>

#include "pki/algorithm_ids.h"
#include "pki/digest_handler.h"
#include "pki/glue.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "der_fixture.h"
#include "pki_support.h"

namespace {

// The DER bytes of the object identifier prefix 1.2.840.113549. It is a macro so that the bytes
// can be spliced into a braced list with the arcs that follow.
#define RSADSI 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D
// SEQUENCE { OID, parameters } with short lengths.
Bytes AlgId(const Bytes &oid, const Bytes &parameters) {
    // Both lengths are single bytes, so the content must stay below 128 bytes. SHA-1 with RSA has
    // a 9-byte identifier and a 2-byte NULL, which gives 2 + 9 + 2 = 13 for the outer length.
    Bytes b = {0x30, static_cast<uint8_t>(2 + oid.size() + parameters.size()), 0x06, static_cast<uint8_t>(oid.size())};
    b.insert(b.end(), oid.begin(), oid.end());
    b.insert(b.end(), parameters.begin(), parameters.end());
    return b;
}
const Bytes kNull = {0x05, 0x00};
const Bytes kSha1Rsa = {RSADSI, 0x01, 0x01, 0x05}, kMd5Rsa = {RSADSI, 0x01, 0x01, 0x04},
            kMd2Rsa = {RSADSI, 0x01, 0x01, 0x02}, kSha256Rsa = {RSADSI, 0x01, 0x01, 0x0B};
const Bytes kRc2 = {RSADSI, 0x03, 0x02}, kRc5 = {RSADSI, 0x03, 0x09}, kDes = {0x2B, 0x0E, 0x03, 0x02, 0x07},
            kDes3 = {RSADSI, 0x03, 0x07};
// A complete OCTET STRING, with tag and length, holding the 8-byte IV, so it can stand as DES
// parameters by itself or as the last field of the RC2 and RC5 sequences.
const Bytes kIv = {0x04, 0x08, 1, 2, 3, 4, 5, 6, 7, 8};

// The size is taken before the two header bytes go in, so it counts the content alone. As in
// AlgId, there is one length byte and the content must stay below 128 bytes.
Bytes Seq(Bytes inner) {
    inner.insert(inner.begin(), {0x30, static_cast<uint8_t>(inner.size())});
    return inner;
}

// Two refusals are told apart: 319 for a well-formed identifier that no row knows, and 266 for an
// encoding that is refused. The id is compared only on success.
TEST(AlgorithmIds, SignatureIdentifiers) {
    struct Case {
        const char *name;
        Bytes der;
        int32_t rc;
        uint32_t id;
    } cases[] = {
        {"sha1WithRSAEncryption", AlgId(kSha1Rsa, kNull), 0, 53},
        {"md5WithRSAEncryption", AlgId(kMd5Rsa, kNull), 0, 7},
        {"md2WithRSAEncryption", AlgId(kMd2Rsa, kNull), 0, 6},
        {"sha256WithRSAEncryption has no row", AlgId(kSha256Rsa, kNull), 319, 0},
        // Every record expects parameters: the first record refuses, and the
        // search stops there.
        {"parameters missing", AlgId(kSha1Rsa, {}), 266, 0},
        {"parameters missing, unknown algorithm", AlgId(kSha256Rsa, {}), 266, 0},
        {"NULL written 05 01 00", AlgId(kSha1Rsa, {0x05, 0x01, 0x00}), 266, 0},
        {"parameters other than NULL", AlgId(kSha1Rsa, {0x04, 0x00}), 266, 0},
        {"two parameters", AlgId(kSha1Rsa, {0x05, 0x00, 0x05, 0x00}), 266, 0},
        {"not a SEQUENCE", {0x31, 0x00}, 266, 0},
    };
    for (const Case &c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(SignatureIdFromDer(&id, c.der.data(), c.der.size(), nullptr), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
    // The codec's own answer for the record that refused.
    const Bytes badNull = AlgId(kSha1Rsa, {0x05, 0x01, 0x00});
    // The record itself answers 524 for the bad NULL, which SignatureIdFromDer turns into 266. The
    // MD5 identifier below is well formed but belongs to another record, and that is 541.
    EXPECT_EQ(AlgorithmIdDecode(kSignatureRows[2].record, badNull.data(), badNull.size(), nullptr), 524);
    const Bytes other = AlgId(kMd5Rsa, kNull);
    EXPECT_EQ(AlgorithmIdDecode(kSignatureRows[2].record, other.data(), other.size(), nullptr), 541);
}

TEST(AlgorithmIds, ObjectsSetFromIdentifiers) {
    AlgorithmObject *object = nullptr;
    ASSERT_EQ(AlgorithmObjectNew(&object), 0);
    const Bytes der = AlgId(kSha1Rsa, kNull);
    ASSERT_EQ(SignatureAlgorithmFromDer(object, der.data(), der.size(), nullptr), 0);
    const AlgorithmInfo *sha1Rsa;
    // The info is compared by address: an object set from the identifier must hold the same info
    // pointer that this call hands out.
    AlgInfoSha1RsaVerify(&sha1Rsa);
    EXPECT_EQ(AlgorithmObjectInfo(object), sha1Rsa);
    uint32_t id = 0;
    EXPECT_EQ(SignatureIdOfObject(&id, object, nullptr), 0);
    EXPECT_EQ(id, 53u);
    // Asking a signature object for a digest id fails with 296; asking a digest object for a
    // signature id, further down, fails with 319. The code tells which kind of id was asked for.
    EXPECT_EQ(DigestIdOfObject(&id, object, nullptr), 296);
    AlgorithmObjectDestroy(&object);

    // A digest set by identifier gives its AlgorithmIdentifier back.
    ASSERT_EQ(AlgorithmObjectNew(&object), 0);
    // The refused id must leave the object unset, because the next line sets the same object and
    // an object takes an algorithm only once.
    EXPECT_EQ(DigestAlgorithmFromId(object, 99), 296);
    ASSERT_EQ(DigestAlgorithmFromId(object, 5), 0);
    EXPECT_EQ(DigestIdOfObject(&id, object, nullptr), 0);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(SignatureIdOfObject(&id, object, nullptr), 319);
    BerBlockSink sink;
    BerBlockSinkInit(&sink);
    ASSERT_EQ(EncodeDigestAlgorithmId(&sink.sink, object, nullptr), 0);
    // Digest id 5 is MD5, 1.2.840.113549.2.5, written with NULL parameters. The sink's block
    // belongs to the caller, who frees it with PkiFreeZeroed.
    EXPECT_EQ(Bytes(sink.block, sink.block + sink.length), AlgId({RSADSI, 0x02, 0x05}, kNull));
    PkiFreeZeroed(sink.block);
    const AlgorithmIdRecord *record = nullptr;
    BerItem given{};
    // The list decides which forms may be given: the same MD5 object finds its record among the
    // digests but gets 541 from the digest encryption list.
    ASSERT_EQ(AlgorithmGiveByList(&record, &given, object, kAcceptedDigests), 0);
    EXPECT_EQ(record, kDigestRows[1].record);
    EXPECT_EQ(Bytes(given.data, given.data + given.length), AlgId({RSADSI, 0x02, 0x05}, kNull));
    EXPECT_EQ(AlgorithmGiveByList(&record, &given, object, kAcceptedDigestEncryption), 541);
    AlgorithmObjectDestroy(&object);

    // By list: the record that matches the object identifier takes it.
    ASSERT_EQ(AlgorithmObjectNew(&object), 0);
    const Bytes sha1 = AlgId({0x2B, 0x0E, 0x03, 0x02, 0x1A}, kNull);
    // `der` is still the signature identifier, which is not in the digest list. The 541 leaves the
    // object unset, so the SHA-1 identifier can be set right after it.
    EXPECT_EQ(AlgorithmSetFromDerByList(object, der.data(), der.size(), kAcceptedDigests), 541);
    ASSERT_EQ(AlgorithmSetFromDerByList(object, sha1.data(), sha1.size(), kAcceptedDigests), 0);
    const AlgorithmInfo *sha1Info;
    AlgInfoSha1(&sha1Info);
    EXPECT_EQ(AlgorithmObjectInfo(object), sha1Info);
    EXPECT_EQ(AlgorithmSetFromDerByList(object, sha1.data(), sha1.size(), kAcceptedDigests), 512); // already set
    AlgorithmObjectDestroy(&object);

    // A cipher's identifier sets a cipher; RC5's is read, but there is no
    // RC5 cipher to set.
    ASSERT_EQ(AlgorithmObjectNew(&object), 0);
    const Bytes des = AlgId(kDes, kIv);
    EXPECT_EQ(AlgorithmSetFromDerByList(object, des.data(), des.size(), kAcceptedContentEncryption), 0);
    AlgorithmObjectDestroy(&object);
    ASSERT_EQ(AlgorithmObjectNew(&object), 0);
    const Bytes rc5 = AlgId(kRc5, Seq(Cat({{0x02, 0x01, 0x10}, {0x02, 0x01, 0x0C}, {0x02, 0x01, 0x40}, kIv})));
    // 535 rather than 541 shows that the list did recognise the identifier and its parameters, and
    // that only setting the cipher failed.
    EXPECT_EQ(AlgorithmSetFromDerByList(object, rc5.data(), rc5.size(), kAcceptedContentEncryption), 535);
    AlgorithmObjectDestroy(&object);
}

TEST(AlgorithmIds, ContentEncryptionParameters) {
    // Each argument is a whole encoded field, so a row leaves a field out by passing empty bytes,
    // as the rows without an IV do.
    auto rc2 = [](Bytes version, Bytes iv) { return AlgId(kRc2, Seq(Cat({version, iv}))); };
    auto rc5 = [](Bytes version, Bytes rounds, Bytes block, Bytes iv) {
        return AlgId(kRc5, Seq(Cat({version, rounds, block, iv})));
    };
    // The usual RC5 fields: version 16, 12 rounds and a block of 64 bits. The failing rows replace
    // or drop one of them at a time.
    const Bytes v16 = {0x02, 0x01, 0x10}, r12 = {0x02, 0x01, 0x0C}, b64 = {0x02, 0x01, 0x40};
    // In the RC2 rows the id is 2 + 64 * (bits - 32), so 40 bits give 2 + 64 * 8 = 514. The
    // version is not the bit count below 256: 0xA0 stands for 40 bits and 0x3A for 128, while
    // 0x0100 is taken as 256 bits. The leading 00 in 00 A0 and 00 80 keeps the INTEGER positive.
    // An identifier from outside the ciphers gives 277, although its NULL would be refused with
    // 266 for DES.
    struct Case {
        const char *name;
        Bytes der;
        int32_t rc;
        uint32_t id;
    } cases[] = {
        {"DES-CBC", AlgId(kDes, kIv), 0, 1},
        {"DES-EDE3-CBC", AlgId(kDes3, kIv), 0, 12},
        {"DES-CBC with a short IV", AlgId(kDes, {0x04, 0x07, 1, 2, 3, 4, 5, 6, 7}), 266, 0},
        {"DES-CBC with NULL", AlgId(kDes, kNull), 266, 0},
        {"RC2 of 40 bits", rc2({0x02, 0x02, 0x00, 0xA0}, kIv), 0, 514},
        {"RC2 of 128 bits", rc2({0x02, 0x01, 0x3A}, kIv), 0, 2 + 64 * 96},
        {"RC2 version taken as bits", rc2({0x02, 0x02, 0x01, 0x00}, kIv), 0, 2 + 64 * 224},
        {"RC2 version with no entry", rc2({0x02, 0x01, 0x07}, kIv), 266, 0},
        {"RC2 IV of 9 bytes", rc2({0x02, 0x02, 0x00, 0xA0}, {0x04, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9}), 266, 0},
        {"RC2 without IV", rc2({0x02, 0x02, 0x00, 0xA0}, {}), 266, 0},
        {"RC5 of 12 rounds", rc5(v16, r12, b64, kIv), 0, 461},
        {"RC5 version 15", rc5({0x02, 0x01, 0x0F}, r12, b64, kIv), 266, 0},
        {"RC5 block of 128 bits", rc5(v16, r12, {0x02, 0x02, 0x00, 0x80}, kIv), 266, 0},
        {"RC5 without IV", rc5(v16, r12, b64, {}), 266, 0},
        {"not a content cipher", AlgId(kSha1Rsa, kNull), 277, 0},
    };
    for (const Case &c : cases) {
        uint32_t id = 0;
        EXPECT_EQ(DekIdFromDer(&id, c.der.data(), c.der.size(), nullptr), c.rc) << c.name;
        if (c.rc == 0) {
            EXPECT_EQ(id, c.id) << c.name;
        }
    }
    EXPECT_EQ(Rc2DekId(40), 514u);
    EXPECT_EQ(Rc2BitsFromDekId(514), 40u);
    EXPECT_EQ(Rc5DekId(12), 461u);
    EXPECT_EQ(Rc5RoundsFromDekId(461), 12u);
    // The folding must be reversible over the whole range, including sizes below 32 bits, where
    // bits - 32 would be negative.
    for (uint32_t bits = 1; bits < 256; ++bits) EXPECT_EQ(Rc2BitsFromDekId(Rc2DekId(bits)), bits);
    for (uint32_t rounds = 0; rounds < 33; ++rounds) EXPECT_EQ(Rc5RoundsFromDekId(Rc5DekId(rounds)), rounds);
}

TEST(AlgorithmIds, ParametersRoundTrip) {
    // One parameter block serves the records of all kinds. The IV and the salt both hold A0 to A7,
    // and the comparisons below depend on the record's kind.
    AlgorithmIdParameters p{};
    for (int i = 0; i < 8; ++i) p.iv[i] = p.salt[i] = static_cast<uint8_t>(0xA0 + i);
    p.effectiveBits = 40;
    p.rounds = 12;
    p.iterations = 2048;
    const AlgorithmIdRecord *records[] = {kDekRows[0].record, kDekRows[1].record, kDekRows[3].record,
                                          kPbeRows[2].record, kDigestRows[2].record};
    for (const AlgorithmIdRecord *r : records) {
        BerBlockSink sink;
        BerBlockSinkInit(&sink);
        ASSERT_EQ(AlgorithmIdEncode(r, &p, &sink.sink), 0);
        // The result starts zeroed, so a field that the decoder failed to fill would show as 0 and
        // not match the nonzero values in `p`.
        AlgorithmIdParameters back{};
        EXPECT_EQ(AlgorithmIdDecode(r, sink.block, sink.length, &back), 0);
        // Only the fields this kind carries are compared. For a record of a kind not named here,
        // the test is that it encodes and decodes without an error.
        if (r->kind == kParamIv || r->kind == kParamRc2 || r->kind == kParamRc5) {
            EXPECT_EQ(Bytes(back.iv, back.iv + 8), Bytes(p.iv, p.iv + 8));
        }
        if (r->kind == kParamRc2) {
            EXPECT_EQ(back.effectiveBits, 40u);
        }
        if (r->kind == kParamRc5) {
            EXPECT_EQ(back.rounds, 12u);
        }
        if (r->kind == kParamPbe) {
            EXPECT_EQ(back.iterations, 2048u);
            EXPECT_EQ(Bytes(back.salt, back.salt + 8), Bytes(p.salt, p.salt + 8));
        }
        PkiFreeZeroed(sink.block);
    }
    // PBE parameters as written.
    BerBlockSink sink;
    BerBlockSinkInit(&sink);
    ASSERT_EQ(AlgorithmIdEncode(kPbeRows[0].record, &p, &sink.sink), 0);
    // The salt comes first, then the iteration count: 2048 is 0x0800, so it takes the two content
    // bytes 08 00.
    EXPECT_EQ(Bytes(sink.block, sink.block + sink.length),
              AlgId({RSADSI, 0x01, 0x05, 0x01}, Seq(Cat({{0x04, 0x08, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7},
                                                         {0x02, 0x02, 0x08, 0x00}}))));
    PkiFreeZeroed(sink.block);
    // RC2 writes the key size as a version number, so a size without one can't be encoded and the
    // encoder answers 520.
    p.effectiveBits = 41; // no version stands for it
    BerBlockSinkInit(&sink);
    EXPECT_EQ(AlgorithmIdEncode(kDekRows[1].record, &p, &sink.sink), 520);
}

TEST(AlgorithmIds, PublicKeyFromSubjectPublicKeyInfo) {
    // The length 0x41 is 65 bytes: a 00 that keeps the number positive, C1, 62 filler bytes and a
    // final 01. Without the 00 that leaves 64 bytes with the top bit set, hence the size of 512
    // bits expected below.
    Bytes modulus = {0x02, 0x41, 0x00, 0xC1};
    for (int i = 0; i < 62; ++i) modulus.push_back(static_cast<uint8_t>(0x11 * (i % 15) + 1));
    modulus.push_back(0x01);
    const Bytes exponent = {0x02, 0x03, 0x01, 0x00, 0x01};
    Bytes rsaKey = Seq(Cat({modulus, exponent}));
    // A BIT STRING starts with the number of unused bits in its last byte, here 0, so its length
    // is one more than the key's.
    Bytes bits = {0x03, static_cast<uint8_t>(rsaKey.size() + 1), 0x00};
    bits.insert(bits.end(), rsaKey.begin(), rsaKey.end());
    // The parts are 15 and 77 bytes, 92 together, which still fits the single length byte that Seq
    // writes. A longer modulus might not.
    const Bytes spki = Seq(Cat({AlgId({RSADSI, 0x01, 0x01, 0x01}, kNull), bits}));
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    uint32_t type = 0, size = 0;
    ASSERT_EQ(PublicKeyFromSpki(key, &type, spki.data(), spki.size(), nullptr), 0);
    EXPECT_EQ(type, kKeyTypeRsa);
    ASSERT_EQ(PublicKeySize(&size, key, nullptr), 0);
    EXPECT_EQ(size, 512u);
    KeyObjectDestroy(&key);

    // A key of another algorithm (DSA's identifier) has no row.
    const Bytes dsa = Seq(Cat({Seq(Cat({{0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x38, 0x04, 0x01}, kNull})), bits}));
    ASSERT_EQ(KeyObjectNew(&key), 0);
    EXPECT_EQ(PublicKeyFromSpki(key, &type, dsa.data(), dsa.size(), nullptr), 302);
    // The refused read left no key in the object, so asking for its size fails with 274.
    EXPECT_EQ(PublicKeySize(&size, key, nullptr), 274);
    KeyObjectDestroy(&key);
    ASSERT_EQ(KeyObjectNew(&key), 0);
    // One byte short: the outer SEQUENCE still announces 92 bytes but only 91 follow.
    const Bytes cut(spki.begin(), spki.end() - 1);
    EXPECT_EQ(PublicKeyFromSpki(key, &type, cut.data(), cut.size(), nullptr), 266);
    KeyObjectDestroy(&key);
}

// RSAPrivateKey ::= SEQUENCE { version, n, e, d, p, q, dp, dq, qinv }
struct PrivateKeyDer {
    uint16_t version = 0;
    BerItem numbers[8] = {};
};
int32_t ReadPrivateKey(const Bytes &der, PrivateKeyDer *k) {
    // The last column is the index of the slot a row decodes into: 1 for the version and 2 to 9
    // for the numbers in the order of the SEQUENCE. The end tag closes the table.
    const BerRow rows[] = {
        {0x30, nullptr, nullptr, 0},           {0x02, BerDecodeExpectedInt, nullptr, 1},
        {0x02, BerDecodeUnsigned, nullptr, 2}, {0x02, BerDecodeUnsigned, nullptr, 3},
        {0x02, BerDecodeUnsigned, nullptr, 4}, {0x02, BerDecodeUnsigned, nullptr, 5},
        {0x02, BerDecodeUnsigned, nullptr, 6}, {0x02, BerDecodeUnsigned, nullptr, 7},
        {0x02, BerDecodeUnsigned, nullptr, 8}, {0x02, BerDecodeUnsigned, nullptr, 9},
        {kBerTagEnd, nullptr, nullptr, 0},
    };
    void *slots[10] = {nullptr, &k->version};
    // Number i goes to slot 2 + i, so the modulus lands in numbers[0] and the first prime, row
    // index 5, in numbers[3]. Rows, slots and the field list in KeyPairCheck must keep the same
    // order.
    for (int i = 0; i < 8; ++i) slots[2 + i] = &k->numbers[i];
    return BerDecode(rows, slots, der.data(), der.size());
}

TEST(AlgorithmIds, KeyPairCheck) {
    if (!OpensslAvailable()) GTEST_SKIP() << "openssl is not installed";
    TempDir dir;
    int status = 0;
    // `-traditional` writes the bare RSAPrivateKey that ReadPrivateKey expects instead of wrapping
    // it in a PKCS#8 structure. `-pubout` writes the SubjectPublicKeyInfo that PublicKeyFromSpki
    // reads.
    RunCommand("cd '" + dir.path +
                   "' && for k in a b; do openssl genrsa -out $k.pem 1024 && "
                   "openssl rsa -in $k.pem -traditional -outform DER -out $k.der && "
                   "openssl rsa -in $k.pem -pubout -outform DER -out $k.pub; done 2>/dev/null",
               &status);
    ASSERT_EQ(status, 0);
    auto read = [&](const char *name) { return ReadBytes(dir.path + "/" + name); };
    const Bytes privateDer = read("a.der"), own = read("a.pub"), other = read("b.pub");
    PrivateKeyDer k;
    ASSERT_EQ(ReadPrivateKey(privateDer, &k), 0);
    RsaPrivateKey numbers;
    // Listed in the order of the DER fields so that one loop can fill them. The loop hands over
    // pointers and lengths, not the digits themselves, so the bytes they point to must stay alive
    // while `numbers` is in use.
    RsaKeyNumber *fields[8] = {&numbers.modulus,   &numbers.publicExponent, &numbers.privateExponent,
                               &numbers.prime1,    &numbers.prime2,         &numbers.exponent1,
                               &numbers.exponent2, &numbers.coefficient};
    for (int i = 0; i < 8; ++i)
        *fields[i] = RsaKeyNumber{k.numbers[i].data, static_cast<uint32_t>(k.numbers[i].length)};
    KeyObject *priv = nullptr, *pub = nullptr, *wrong = nullptr, *empty = nullptr;
    ASSERT_EQ(KeyObjectNew(&priv), 0);
    ASSERT_EQ(KeyObjectSetInfo(priv, KeyInfoRsaPrivate, &numbers), 0);
    ASSERT_EQ(KeyObjectNew(&pub), 0);
    ASSERT_EQ(KeyObjectNew(&wrong), 0);
    ASSERT_EQ(KeyObjectNew(&empty), 0);
    // The type output may be null when the caller doesn't need the key type.
    ASSERT_EQ(PublicKeyFromSpki(pub, nullptr, own.data(), own.size(), nullptr), 0);
    ASSERT_EQ(PublicKeyFromSpki(wrong, nullptr, other.data(), other.size(), nullptr), 0);
    EXPECT_EQ(KeyPairCheck(priv, pub, nullptr), 0);
    // 313 means both keys could be used but don't belong together; 274 in the next two checks
    // means that one of the objects lacks the form asked of it.
    EXPECT_EQ(KeyPairCheck(priv, wrong, nullptr), 313);
    EXPECT_EQ(KeyPairCheck(pub, pub, nullptr), 274); // a public key has no private form
    EXPECT_EQ(KeyPairCheck(priv, empty, nullptr), 274);
    uint32_t bits = 0;
    EXPECT_EQ(PublicKeySize(&bits, pub, nullptr), 0);
    EXPECT_EQ(bits, 1024u);
    for (KeyObject **key : {&priv, &pub, &wrong, &empty}) KeyObjectDestroy(key);
}

} // namespace
