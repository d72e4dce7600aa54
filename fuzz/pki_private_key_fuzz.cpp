// Feeds arbitrary bytes to the PKCS #8 private-key reader and signs with
// whatever key it takes.
//
// Input: the PrivateKeyInfo DER. A taken key must have a public form; when
// signing with it succeeds and the public key can check signatures at all,
// the signature must verify (the private-key method checks each result with
// the public exponent, so numbers that do not belong together must fail,
// never give a wrong signature). Every answer must be a low-level code, and
// nothing may leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "pki/ber.h"
#include "pki/chooser.h"
#include "pki/objects.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "platform/memory.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "pki_private_key_fuzz: check failed at line %d\n", line);
    std::abort();
}

bool LowLevel(int32_t code) { return code == 0 || (code >= 512 && code <= 546); }

const uint8_t kMessage[] = "a message to sign";

void Run(const uint8_t *data, size_t size) {
    KeyObject *key = nullptr;
    Check(KeyObjectNew(&key) == 0);
    BerItem der{data, size};
    int32_t rc = KeyObjectSetInfo(key, KeyInfoRsaPrivateBer, &der);
    Check(LowLevel(rc));
    if (rc != 0) {
        KeyObjectDestroy(&key);
        return;
    }
    void *pub = nullptr;
    Check(KeyObjectGetInfo(&pub, key, KeyInfoRsaPublic) == 0);

    AlgorithmObject *sign = nullptr;
    Check(AlgorithmObjectNew(&sign) == 0);
    Check(AlgorithmObjectSetInfo(sign, AlgInfoMd5RsaVerify, nullptr) == 0);
    uint8_t signature[256];
    uint32_t length = 0;
    rc = SignInit(sign, key, kToolkitFullChooser, nullptr);
    if (rc == 0) rc = SignUpdate(sign, kMessage, sizeof kMessage, nullptr);
    if (rc == 0) rc = SignFinal(sign, signature, &length, sizeof signature, nullptr, nullptr);
    Check(LowLevel(rc));
    AlgorithmObjectDestroy(&sign);

    if (rc == 0) {
        KeyObject *publicKey = nullptr;
        AlgorithmObject *verify = nullptr;
        Check(KeyObjectNew(&publicKey) == 0);
        Check(KeyObjectSetInfo(publicKey, KeyInfoRsaPublic, pub) == 0);
        Check(AlgorithmObjectNew(&verify) == 0);
        Check(AlgorithmObjectSetInfo(verify, AlgInfoMd5RsaVerify, nullptr) == 0);
        if (VerifyInit(verify, publicKey, kToolkitChooser, nullptr) == 0) {
            Check(VerifyUpdate(verify, kMessage, sizeof kMessage, nullptr) == 0);
            Check(VerifyFinal(verify, signature, length, nullptr, nullptr) == 0);
        }
        AlgorithmObjectDestroy(&verify);
        KeyObjectDestroy(&publicKey);
    }
    KeyObjectDestroy(&key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    size_t blocks = KvlBlocksInUse();
    Run(data, size);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
