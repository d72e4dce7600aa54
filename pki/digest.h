// Message digests MD2, MD5 and SHA-1, and their method records.
//
// The raw functions serve code that needs a digest directly (the certificate
// store's keys, the command-line tool); the toolkit reaches the same code
// through the method records, which a chooser offers to a digest handler.
// Contexts are plain records whose sizes are part of the method contract.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pki/algorithm_method.h"

struct Md2Context {
    uint8_t state[16];
    uint8_t checksum[16];
    uint32_t count; // bytes waiting in buffer
    uint8_t buffer[16];
};

struct Md5Context {
    uint32_t state[4];
    uint32_t count[2]; // message length in bits: low word, high word
    uint8_t buffer[64];
};

struct Sha1Context {
    uint32_t state[5];
    uint32_t count[2]; // message length in bytes: high word, low word
    uint8_t buffer[64];
};

static_assert(sizeof(Md2Context) == 52);
static_assert(sizeof(Md5Context) == 88);
static_assert(sizeof(Sha1Context) == 92);

enum : uint32_t { kMd2Size = 16, kMd5Size = 16, kSha1Size = 20 };

// Final writes the digest and sets the context back to its initial state, so
// that the same context can digest again.
void Md2Init(Md2Context *c);
void Md2Update(Md2Context *c, const void *data, size_t n);
void Md2Final(Md2Context *c, uint8_t out[kMd2Size]);
void Md2Digest(const void *data, size_t n, uint8_t out[kMd2Size]);

void Md5Init(Md5Context *c);
void Md5Update(Md5Context *c, const void *data, size_t n);
void Md5Final(Md5Context *c, uint8_t out[kMd5Size]);
void Md5Digest(const void *data, size_t n, uint8_t out[kMd5Size]);

void Sha1Init(Sha1Context *c);
void Sha1Update(Sha1Context *c, const void *data, size_t n);
void Sha1Final(Sha1Context *c, uint8_t out[kSha1Size]);
void Sha1Digest(const void *data, size_t n, uint8_t out[kSha1Size]);

// SHA-1 runs on the processor's SHA instructions when it has them, else on
// the portable code. A third path computes the message schedule four words
// at a time in vector registers (AVX, with BMI1 and BMI2 for the rounds); it
// is not chosen by itself, as on the loaded machine it measured no steadier
// gain over the portable code, and is there for tests and benchmarks. They may force any path; asking for a path the processor
// lacks answers false and changes nothing.
enum Sha1Path { kSha1Portable = 0, kSha1Hardware = 1, kSha1Vector = 2 };
bool Sha1HardwareAvailable(void);
bool Sha1VectorAvailable(void);
bool Sha1SelectPath(Sha1Path path);
Sha1Path Sha1ActivePath(void);

// Method records over the contexts above: context size 52, 88 and 92 bytes,
// output 16, 16 and 20 bytes. Final answers kMethodOutputTooSmall when the
// room is below the output size and then leaves the context as it was.
extern const AlgorithmMethod AlgorithmMethodMd2;
extern const AlgorithmMethod AlgorithmMethodMd5;
extern const AlgorithmMethod AlgorithmMethodSha1;
