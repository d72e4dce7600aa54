// Feeds arbitrary public keys, signatures and data to the signature check.
//
// Input: one mode byte, then pieces each prefixed by a two-byte big-endian
// length (a length past the end takes the rest).
// - Mode even: SPKI, signature, data. The key is set from the DER, encoded
//   back when it was taken, and the signature checked over the data in
//   pieces as the package glue feeds them. Every answer must be one of the
//   toolkit's low-level codes, a taken key must re-encode to DER that sets
//   an equal key, and nothing may leak.
// - Mode odd: modulus, exponent (at most 4 bytes), block. The RSA method's
//   windowed Montgomery exponentiation must agree with plain
//   square-and-multiply over full products and long division.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pki/ber.h"
#include "pki/bigint.h"
#include "pki/chooser.h"
#include "pki/errors.h"
#include "pki/objects.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "platform/memory.h"

namespace {

void Check(bool ok, int line = __builtin_LINE()) {
    if (ok) return;
    std::fprintf(stderr, "pki_verify_fuzz: check failed at line %d\n", line);
    std::abort();
}

struct Piece {
    const uint8_t *data;
    size_t length;
};

Piece Next(const uint8_t **p, size_t *left) {
    if (*left < 2) {
        Piece rest{*p, 0};
        *p += *left;
        *left = 0;
        return rest;
    }
    size_t n = (static_cast<size_t>((*p)[0]) << 8) | (*p)[1];
    *p += 2;
    *left -= 2;
    if (n > *left) n = *left;
    Piece piece{*p, n};
    *p += n;
    *left -= n;
    return piece;
}

bool LowLevel(int32_t code) { return code == 0 || (code >= 512 && code <= 546); }

void VerifyMode(Piece spki, Piece signature, Piece data) {
    KeyObject *key = nullptr;
    AlgorithmObject *alg = nullptr;
    Check(KeyObjectNew(&key) == 0);
    BerItem item{spki.data, spki.length};
    int32_t status = KeyObjectSetInfo(key, KeyInfoRsaPublicBer, &item);
    Check(LowLevel(status));
    if (status == 0) {
        // What was taken encodes back, and the encoding gives the same numbers.
        void *ber = nullptr, *form = nullptr, *again = nullptr;
        Check(KeyObjectGetInfo(&ber, key, KeyInfoRsaPublicBer) == 0);
        Check(KeyObjectGetInfo(&form, key, KeyInfoRsaPublic) == 0);
        KeyObject *copy = nullptr;
        Check(KeyObjectNew(&copy) == 0);
        Check(KeyObjectSetInfo(copy, KeyInfoRsaPublicBer, ber) == 0);
        Check(KeyObjectGetInfo(&again, copy, KeyInfoRsaPublic) == 0);
        const auto *a = static_cast<const RsaPublicKey *>(form), *b = static_cast<const RsaPublicKey *>(again);
        Check(a->modulusLength == b->modulusLength && a->exponentLength == b->exponentLength);
        Check(std::memcmp(a->modulus, b->modulus, a->modulusLength) == 0);
        Check(std::memcmp(a->exponent, b->exponent, a->exponentLength) == 0);
        KeyObjectDestroy(&copy);
    }
    Check(AlgorithmObjectNew(&alg) == 0);
    Check(AlgorithmObjectSetInfo(alg, AlgInfoSha1RsaVerify, nullptr) == 0);
    int32_t init = VerifyInit(alg, key, kEngineVerifyChooser, nullptr);
    Check(LowLevel(init));
    if (status != 0) Check(init != 0);
    size_t offset = 0;
    while (offset < data.length) {
        size_t n = data.length - offset < 4096 ? data.length - offset : 4096;
        int32_t u = VerifyUpdate(alg, data.data + offset, static_cast<uint32_t>(n), nullptr);
        Check(init == 0 ? u == 0 : u == kPkiNotInitialized);
        offset += n;
    }
    int32_t final = VerifyFinal(alg, signature.data, static_cast<uint32_t>(signature.length), nullptr, nullptr);
    Check(LowLevel(final));
    if (init != 0) Check(final == kPkiNotInitialized);
    AlgorithmObjectDestroy(&alg);
    KeyObjectDestroy(&key);
    Check(alg == nullptr && key == nullptr);
}

void ArithmeticMode(Piece modulus, Piece exponent, Piece block) {
    if (exponent.length > 4 || modulus.length > 256) return;
    RsaPublicKey key{modulus.data, static_cast<uint32_t>(modulus.length), exponent.data,
                     static_cast<uint32_t>(exponent.length)};
    const AlgorithmMethod &m = AlgorithmMethodRsaPublic;
    uint32_t size = 0;
    if (m.contextSize(&size, &key) != 0) return;
    void *context = std::calloc(1, size);
    void (*destroy)(void *) = nullptr;
    Check(m.setDestructor(&destroy) == 0);
    Check(m.init(context, &key, nullptr) == 0);
    uint32_t k = 0;
    Check(m.blockSize(&k, context) == 0);
    uint8_t out[256], in[256] = {};
    std::memcpy(in + k - (block.length < k ? block.length : k), block.data, block.length < k ? block.length : k);
    uint32_t n = 0;
    int status = m.update(context, out, &n, sizeof out, in, k, nullptr);

    BigInt bn{}, bx{}, r{};
    Check(BigFromOctets(&bn, modulus.data, static_cast<uint32_t>(modulus.length)) == 0);
    Check(BigFromOctets(&bx, in, k) == 0);
    if (BigCompare(&bx, &bn) >= 0) {
        Check(status == kMethodBadData);
    } else {
        Check(status == 0 && n == k);
        // Square-and-multiply, most significant exponent bit first.
        Check(BigSetWord(&r, 1) == 0);
        for (size_t i = 0; i < exponent.length; ++i) {
            for (int bit = 7; bit >= 0; --bit) {
                Check(BigModMultiply(&r, &r, &r, &bn) == 0);
                if ((exponent.data[i] >> bit) & 1) Check(BigModMultiply(&r, &r, &bx, &bn) == 0);
            }
        }
        uint8_t expect[256];
        Check(BigToOctets(expect, k, sizeof expect, &r) == 0);
        Check(std::memcmp(expect, out, k) == 0);
    }
    BigClear(&bn);
    BigClear(&bx);
    BigClear(&r);
    destroy(context);
    std::free(context);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    size_t blocks = KvlBlocksInUse();
    uint8_t mode = data[0];
    const uint8_t *p = data + 1;
    size_t left = size - 1;
    Piece a = Next(&p, &left), b = Next(&p, &left);
    Piece c{p, left};
    if (mode % 2 == 0) VerifyMode(a, b, c);
    else ArithmeticMode(a, b, c);
    Check(KvlBlocksInUse() == blocks);
    return 0;
}
