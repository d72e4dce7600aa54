// The package signature checks as an Annex reaches them through the player
// object: a package's signature against the key of its signer, the fields
// of a certificate, and a certificates-only message checked against the
// root the player trusts. Every check answers its own code beside the
// call's, and a refusal hands out nothing.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "zem/annex/annex_calls.h"
#include "zem/component/zem_objects.h"
#include "zem/packages/package_reader.h"

#include "platform/memory.h"
#include "snvapi_annex.h"
#include "snvapi_packages.h"
#include "tests/annex/annex_fixture.h"
#include "tests/packages/package_fixture.h"

namespace {

using namespace packages;

// Byte vectors are wrapped as handles or streams and passed to the signed data interface of a
// freshly opened player. The usual path is Open, then a session scope, then Signer to turn a
// message into a certificate handle, then certificateField to read from it, and finally
// packageDigest with the key field that was read. The calls return a status, while the verdict on
// the data arrives separately in the code argument, so the tests check both. Signer handles are
// disposed by the test that receives them, and streams go back through ReleaseAnnexObject.
KvlHandle HandleOf(const std::vector<uint8_t> &bytes) {
    KvlHandle h = KvlNewHandle(bytes.size());
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (h != nullptr && !bytes.empty()) std::memcpy(KvlHandleData(h), bytes.data(), bytes.size());
    return h;
}

// A read stream over a copy of the bytes, opened.
void *StreamOf(const std::vector<uint8_t> &bytes) {
    // The handle is not kept or disposed here; callers release only the stream.
    void *s = NewMemoryReadStreamOwning(HandleOf(bytes));
    if (s != nullptr) {
        // The object starts with a pointer to its method table, which the double cast reads.
        // EXPECT is used because an ASSERT cannot return from a function with a result.
        EXPECT_EQ((*static_cast<const SnvStreamMethods *const *>(s))->open(s, SNV_STREAM_READ, 0), SNV_OK);
    }
    return s;
}

// Bringing up the player is left to Open rather than SetUp, because each test picks its own root
// file. TearDown runs after the test body, so the session scope declared there has already ended
// when the session closes.
class SignedData : public ::testing::Test {
protected:
    HostPlayer player{};
    PlaybackSession session{};
    std::string root;
    Iface<SnvSignedDataMethods> signedData;

    void Open(const std::string &rootFile) {
        // The host record receives a raw pointer into this string. Keeping a copy in the fixture
        // lets the pointer outlive the argument, which is often a temporary, until the player has
        // been shut down.
        root = rootFile;
        HostRecord host{};
        host.word[HR_PACKAGE_TRUST_ROOT] = reinterpret_cast<SnvWord>(root.c_str());
        ASSERT_EQ(InitPlayer(&player, nullptr, host.word), 1);
        ASSERT_EQ(OpenSession(&session, &player, 0), 1);
        ASSERT_EQ(MakePlayerInterface(SNV_IID_SIGNED_DATA, &signedData), SNV_OK);
    }
    // Undoes Open in reverse order: interface, session, player. The two guards cover an Open that
    // stopped at a failed assertion before the session or the interface existed.
    void TearDown() override {
        if (signedData.self != nullptr) signedData.m()->release(signedData.self);
        signedData.self = nullptr;
        if (session.word[PS_OPEN] != 0) CloseSession(&session);
        PlayerShutdown(&player);
    }
    // The signer of a certificates-only message, or null with the code.
    KvlHandle Signer(const std::vector<uint8_t> &message, int32_t *code) {
        KvlHandle h = HandleOf(message);
        // Starts as a non-null marker, so a refusal that leaves the output untouched fails the
        // tests that expect null.
        void *signer = reinterpret_cast<void *>(1);
        EXPECT_EQ(signedData.m()->verifySignedData(signedData.self, h, &signer, code), SNV_OK);
        // The message goes away before the signer is used, so the signer must not depend on it.
        KvlDisposeHandle(h);
        return static_cast<KvlHandle>(signer);
    }
};

TEST_F(SignedData, ASignerUnderTheRootIsHandedOutAndNoOtherIs) {
    Open(PkiFolder() + "/root.der");
    SessionContextScope scope(&session);
    // Starts at a value no check here expects, so a 0 must have been written by the call.
    int32_t code = -1;
    KvlHandle signer = Signer(ReadFile(PkiFolder() + "/good.p7"), &code);
    EXPECT_EQ(code, 0);
    ASSERT_NE(signer, nullptr);
    SnvCertificateField field{};
    ASSERT_EQ(signedData.m()->certificateField(signedData.self, signer, 1, &field, &code), SNV_OK);
    EXPECT_EQ(code, 0);
    // Built from pointer and length, so no terminator is assumed.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(field.data), field.length), kPublisher);
    KvlDisposeHandle(signer);

    struct Row {
        const char *what;
        std::vector<uint8_t> message;
        int32_t code;
    };
    std::vector<uint8_t> cut = ReadFile(PkiFolder() + "/good.p7");
    cut.resize(cut.size() / 2);
    const Row rows[] = {
        {"below a root the player does not trust", ReadFile(PkiFolder() + "/stranger.p7"), kPackageChainNotVerified},
        {"cut short", cut, kPackageChainNotVerified},
        {"not a message at all", {'h', 'e', 'l', 'l', 'o'}, kPackageChainNotVerified},
        {"empty", {}, kPackageNoCertificate},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(Signer(row.message, &code), nullptr);
        EXPECT_EQ(code, row.code);
    }
    // With no place for the results, the call's own status reports the refusal.
    EXPECT_EQ(signedData.m()->verifySignedData(signedData.self, nullptr, nullptr, nullptr), SNV_E_BAD_ARGUMENT);
}

// A root file that cannot be read is no root: nothing verifies.
TEST_F(SignedData, WithoutARootNothingVerifies) {
    // Open still has to succeed with the missing file; the refusal only shows once a message is
    // verified.
    Open(PkiFolder() + "/no-such-root.der");
    SessionContextScope scope(&session);
    int32_t code = -1;
    EXPECT_EQ(Signer(ReadFile(PkiFolder() + "/good.p7"), &code), nullptr);
    EXPECT_EQ(code, kPackageChainNotVerified);
}

TEST_F(SignedData, CertificateFieldsAreBoundedByTheirIndexAndRoom) {
    Open(PkiFolder() + "/root.der");
    SessionContextScope scope(&session);
    int32_t code = -1;
    KvlHandle signer = Signer(ReadFile(PkiFolder() + "/good.p7"), &code);
    ASSERT_NE(signer, nullptr);
    SnvCertificateField field{};
    // Index 1 is valid, as the first test shows; 0 and -1 lie below it and 14 lies above the
    // range.
    for (int32_t index : {0, 14, -1}) {
        // A non-zero start proves that the refusal clears the count itself.
        field.produced = 7;
        ASSERT_EQ(signedData.m()->certificateField(signedData.self, signer, index, &field, &code), SNV_OK);
        EXPECT_EQ(code, kPackageNoSuchField) << index;
        EXPECT_EQ(field.produced, 0u) << index;
    }
    // A missing signer or field is reported through the code while the call returns SNV_OK. Only a
    // missing code pointer turns the status itself into an error.
    ASSERT_EQ(signedData.m()->certificateField(signedData.self, nullptr, 1, &field, &code), SNV_OK);
    EXPECT_EQ(code, kPackageNoCertificate);
    ASSERT_EQ(signedData.m()->certificateField(signedData.self, signer, 1, nullptr, &code), SNV_OK);
    EXPECT_EQ(code, kPackageNoSuchField);
    EXPECT_EQ(signedData.m()->certificateField(signedData.self, signer, 1, &field, nullptr), SNV_E_BAD_ARGUMENT);
    KvlDisposeHandle(signer);
}

// The digest over a package the Annex reads: its SIGN data against the key
// of the signer its CERT names.
TEST_F(SignedData, APackagesSignatureMatchesOnlyItsOwnBytes) {
    Open(PkiFolder() + "/root.der");
    SessionContextScope scope(&session);
    const std::vector<uint8_t> package = SignedPackage(Source());
    // Offset 0 is taken to mean that the chunk was not found.
    const size_t sign = ChunkAt(package, "SIGN");
    ASSERT_NE(sign, 0u);
    // The length follows the four-byte tag, most significant byte first: bytes 0, 0, 1, 0 give
    // 256. Widening to uint32_t before the shift keeps a high first byte out of the sign bit.
    const uint32_t length = (uint32_t{package[sign + 4]} << 24) | (uint32_t{package[sign + 5]} << 16) |
                            (uint32_t{package[sign + 6]} << 8) | package[sign + 7];
    // Start and end offsets of the chunk's data, with the end excluded and the eight-byte header
    // skipped. A chunk at 100 with length 256 gives 108 and 364.
    const uint32_t range[2] = {static_cast<uint32_t>(sign + 8), static_cast<uint32_t>(sign + 8 + length)};
    const std::vector<uint8_t> signature(package.begin() + range[0], package.begin() + range[1]);
    int32_t code = -1;
    KvlHandle signer = Signer(ReadFile(PkiFolder() + "/good.p7"), &code);
    ASSERT_NE(signer, nullptr);
    SnvCertificateField key{};
    ASSERT_EQ(signedData.m()->certificateField(signedData.self, signer, 8, &key, &code), SNV_OK);
    ASSERT_EQ(code, 0);
    // The key is used long after this, so the test relies on the field staying valid without its
    // signer.
    KvlDisposeHandle(signer);
    KvlHandle other = Signer(ReadFile(PkiFolder() + "/other.p7"), &code);
    ASSERT_NE(other, nullptr);
    SnvCertificateField otherKey{};
    ASSERT_EQ(signedData.m()->certificateField(signedData.self, other, 8, &otherKey, &code), SNV_OK);
    KvlDisposeHandle(other);

    std::vector<uint8_t> flipped = package;
    // Only the streamed bytes change: range and signature were taken from the intact package
    // beforehand.
    flipped[flipped.size() - 2] ^= 1;
    const uint32_t late[2] = {4000, 4200};
    struct Row {
        const char *what;
        const std::vector<uint8_t> *bytes;
        const uint32_t *range;
        const SnvCertificateField *key;
        bool matches;
    };
    // Each failing row differs from the first in exactly one input, so its refusal can be put down
    // to that input.
    const Row rows[] = {
        {"the package as signed", &package, range, &key, true},
        {"one flipped byte", &flipped, range, &key, false},
        {"another signer's key", &package, range, &otherKey, false},
        {"a range past the first block", &package, late, &key, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A new stream for each row, so no read position carries over.
        void *stream = StreamOf(*row.bytes);
        ASSERT_NE(stream, nullptr);
        code = -1;
        ASSERT_EQ(signedData.m()->packageDigest(signedData.self, stream, row.range, signature.data(),
                                                static_cast<uint32_t>(signature.size()), row.key, &code),
                  SNV_OK);
        if (row.matches) EXPECT_EQ(code, 0);
        else EXPECT_NE(code, 0);
        ReleaseAnnexObject(stream);
    }
    // No stream to read, no key or no signature: refused with nothing read.
    ASSERT_EQ(signedData.m()->packageDigest(signedData.self, nullptr, range, signature.data(),
                                            static_cast<uint32_t>(signature.size()), &key, &code),
              SNV_OK);
    EXPECT_EQ(code, 103);
    void *stream = StreamOf(package);
    SnvCertificateField empty{};
    ASSERT_EQ(signedData.m()->packageDigest(signedData.self, stream, range, signature.data(),
                                            static_cast<uint32_t>(signature.size()), &empty, &code),
              SNV_OK);
    EXPECT_NE(code, 0);
    // The same stream serves this call and the one before, and neither may report a match.
    ASSERT_EQ(signedData.m()->packageDigest(signedData.self, stream, range, nullptr, 0, &key, &code), SNV_OK);
    EXPECT_NE(code, 0);
    ReleaseAnnexObject(stream);
    // The missing code pointer decides here: a null stream with a code pointer returned SNV_OK
    // above.
    EXPECT_EQ(signedData.m()->packageDigest(signedData.self, nullptr, range, nullptr, 0, &key, nullptr),
              SNV_E_BAD_ARGUMENT);
}

} // namespace
