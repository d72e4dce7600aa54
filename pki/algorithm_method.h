// The record of one algorithm implementation, as a chooser offers it.
//
// A method works on a context block that its user allocates with the size the
// method asks for. Digests use the first five operations; the RSA methods use
// all seven. Every operation answers 0 or a method code (1 cancelled, 5 bad
// data, 6 not a whole number of blocks, 7 key too large, 9 bad key size,
// 10 output room too small, 128 out of memory), which the caller maps to the
// toolkit's low-level codes.
#pragma once

#include <cstdint>

// Long operations call function(data) now and then and stop when it answers
// nonzero. A null pointer means "never stop".
struct SurrenderContext {
    int (*function)(void *data);
    void *data;
};

struct AlgorithmMethod {
    // Context bytes needed for this key data (digests ignore it).
    int (*contextSize)(uint32_t *size, const void *keyData);
    int (*init)(void *context, const void *keyData, const SurrenderContext *surrender);
    // Digests only consume input and leave out, outLength and outRoom alone
    // (they may be null); ciphers write what whole blocks give.
    int (*update)(void *context, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const uint8_t *in,
                  uint32_t inLength, const SurrenderContext *surrender);
    int (*final)(void *context, uint8_t *out, uint32_t *outLength, uint32_t outRoom, const SurrenderContext *surrender);
    // Output bytes for inLength bytes of input (a digest's output size).
    int (*outputSize)(uint32_t *size, uint32_t inLength, const void *context);
    int (*blockSize)(uint32_t *size, const void *context);
    // Gives the operation that releases what init attached to the context
    // (null when the context owns nothing beyond its own bytes).
    int (*setDestructor)(void (**destroy)(void *context));
};

enum : int {
    kMethodCancelled = 1,
    kMethodBadData = 5,
    kMethodPartialBlock = 6,
    kMethodKeyTooLarge = 7,
    kMethodBadKeySize = 9,
    kMethodOutputTooSmall = 10,
    kMethodOutOfMemory = 128,
};
