// DES and DES-EDE3 block ciphers, and CBC mode with PKCS #5 padding over
// them.
//
// DES keys must carry odd parity in every byte (542 otherwise) and must not
// be one of the sixteen weak and semi-weak keys (546). DES-EDE3 takes three
// such keys: encrypt with the first, decrypt with the second, encrypt with
// the third.
#pragma once

#include <cstdint>

struct DesSchedule {
    uint64_t subkeys[16]; // 48 bits each
};

// 542 for a parity fault, 546 for a weak or semi-weak key.
int32_t DesCheckKey(const uint8_t key[8]);
int32_t DesSetKey(DesSchedule *schedule, const uint8_t key[8]);
void DesBlock(const DesSchedule *schedule, const uint8_t in[8], uint8_t out[8], bool decrypt);

enum CbcCipherKind : uint32_t { kCbcDes, kCbcDesEde3 };

// One CBC run. Encrypting pads the last block with n bytes of value n;
// decrypting holds the last block back until the end and removes the
// padding there.
struct CbcState {
    CbcCipherKind kind;
    bool encrypt;
    DesSchedule keys[3];
    uint8_t chain[8];
    uint8_t buffer[8];
    uint32_t fill;
    bool holding; // decrypting: buffer holds a whole block not yet given out
};

// Key length 8 (DES) or 24 (DES-EDE3), else 525; the key codes above.
int32_t CbcInit(CbcState *state, CbcCipherKind kind, bool encrypt, const uint8_t *key, uint32_t keyLength,
                const uint8_t iv[8]);
// Writes every whole block produced; 536 when room is too small for them.
int32_t CbcUpdate(CbcState *state, const uint8_t *in, uint32_t length, uint8_t *out, uint32_t *outLength,
                  uint32_t room);
// Encrypting: the padded last block. Decrypting: 525 when the data was not
// whole blocks, 524 for bad padding, 536 for too little room.
int32_t CbcFinal(CbcState *state, uint8_t *out, uint32_t *outLength, uint32_t room);
// Wipes the keys and the chaining value.
void CbcClear(CbcState *state);
