/*
 * Random bytes come from a running MD5 over all seed material. Seeding only adds to that hash; the
 * next request for output turns a copy of it into a 16-byte state. Each output block is the MD5 of
 * the state, which is advanced before the following block is made. An algorithm object holds the
 * generator as its handler, and a seed call has to come before the first request.
 */
#include "pki/random.h"

#include "pki/digest.h"
#include "pki/errors.h"
#include "pki/glue.h"

namespace {

struct RandomHandler {
    AlgorithmHandler head;
    uint32_t needsDigest;
    uint32_t seedCounter; // 2 until seeded, then down to 0
    uint32_t seeded;
    uint32_t produced; // some output was given
    uint8_t state[16];
    uint8_t output[16];
    uint32_t position;
    Md5Context md5;
};

RandomHandler &Of(AlgorithmHandler *h) { return *reinterpret_cast<RandomHandler *>(h); }

void Destroy(AlgorithmHandler *h) {
    RandomHandler &r = Of(h);
    // The head stays, and needsDigest must remain the field right after it, since the size zeroed
    // is counted from there.
    PkiZero(&r.needsDigest, sizeof(RandomHandler) - sizeof(AlgorithmHandler));
}

int32_t Seed(AlgorithmHandler *h, const uint8_t *data, uint32_t length) {
    RandomHandler &r = Of(h);
    if (data == nullptr && length != 0) return kPkiBadParameter;
    if (r.seedCounter == 2 && r.seeded == 0) {
        Md5Init(&r.md5); // the empty input every generator starts from
        r.state[15] |= 1;
    }
    bool reachesZero = r.seedCounter == 1;
    if (r.seedCounter > 0) --r.seedCounter;
    Md5Update(&r.md5, data, length);
    // The second seed call also hashes the state itself, unless output was already given.
    if (reachesZero && r.produced == 0) Md5Update(&r.md5, r.state, sizeof r.state);
    ++r.seeded;
    r.needsDigest = 1;
    return 0;
}

// Adds add and one to the 16-byte number in to, modulo 2^128; a last byte of FF plus 1 becomes 00
// and carries 1 into the byte before it.
void AddBigEndian(uint8_t *to, const uint8_t *add, uint32_t one) {
    uint32_t carry = one;
    for (int i = 15; i >= 0; --i) {
        uint32_t sum = to[i] + (add != nullptr ? add[i] : 0) + carry;
        to[i] = static_cast<uint8_t>(sum);
        carry = sum >> 8;
    }
}

void NewBlock(RandomHandler &r) {
    Md5Context c;
    Md5Init(&c);
    Md5Update(&c, r.state, sizeof r.state);
    Md5Final(&c, r.output);
    PkiZero(&c, sizeof c);
    r.position = 0;
}

int32_t Generate(AlgorithmHandler *h, uint8_t *out, uint32_t length) {
    RandomHandler &r = Of(h);
    if (r.seeded == 0) return kPkiNotInitialized;
    if (out == nullptr && length != 0) return kPkiBadParameter;
    if (r.needsDigest != 0) {
        Md5Context all = r.md5; // later seeds go on from everything seeded so far
        Md5Final(&all, r.state);
        PkiZero(&all, sizeof all);
        NewBlock(r);
        r.needsDigest = 0;
    }
    for (uint32_t i = 0; i < length; ++i) {
        if (r.position == sizeof r.output) {
            // After a single seed call the counter is still 1 and the state steps by one; from the
            // second call on, the last output block is added instead.
            if (r.seedCounter != 0) AddBigEndian(r.state, nullptr, 1);
            else AddBigEndian(r.state, r.output, 0);
            NewBlock(r);
        }
        out[i] = r.output[r.position++];
        r.produced = 1;
    }
    return 0;
}

const RandomHandlerOps kRandomOps = {{kHandlerRandom, Destroy}, Seed, Generate};

AlgorithmHandler *MakeRandom(const AlgorithmInfo *, AlgorithmObject *) {
    AlgorithmHandler *h = NewAlgorithmHandler(sizeof(RandomHandler), &kRandomOps);
    if (h != nullptr) Of(h).seedCounter = 2;
    return h;
}

const AlgorithmInfoType kAlgTypeMd5Random = {AlgorithmSetNoParameters, MakeRandom, AlgorithmGetNoParameters, 0};
const AlgorithmInfo kMd5RandomInfo = {&kAlgTypeMd5Random};

} // namespace

int32_t AlgInfoMd5Random(const AlgorithmInfo **out) {
    *out = &kMd5RandomInfo;
    return 0;
}

int32_t RandomSeed(AlgorithmObject *random, const uint8_t *data, uint32_t length) {
    if (!AlgorithmObjectValid(random) || random->handler == nullptr || random->handler->ops->kind != kHandlerRandom)
        return kPkiBadRandom;
    // The kind test above is what makes this downcast valid.
    return static_cast<const RandomHandlerOps &>(*random->handler->ops).seed(random->handler, data, length);
}
