// Digests signed with RSA under PKCS #1: the algorithm infos for SHA-1, MD5
// and MD2 with RSA and their handler (one type serves all three).
//
// Signing (SignInit/Update/Final with a private key) digests the data and
// raises the DigestInfo, padded with block type 1, to the private exponent.
// Verifying digests the data as it arrives; at final the signature is raised
// to the public exponent, its type 1 padding checked and stripped, and what
// remains must be a DigestInfo naming the handler's digest with NULL
// parameters and carrying exactly the digest computed.
#pragma once

#include <cstdint>

#include "pki/objects.h"

// The most a recovered DigestInfo may hold.
constexpr uint32_t kMaxDigestInfo = 64;

int32_t AlgInfoSha1RsaVerify(const AlgorithmInfo **out);
int32_t AlgInfoMd5RsaVerify(const AlgorithmInfo **out);
int32_t AlgInfoMd2RsaVerify(const AlgorithmInfo **out);
extern const AlgorithmInfoType kAlgTypeSha1RsaVerify;

// Checks a recovered DigestInfo against the digest's object identifier and
// value: 540 for another algorithm or another digest, 524 for a malformed
// structure or parameters other than NULL.
int32_t CheckDigestInfo(const uint8_t *info, uint32_t length, const uint8_t *oid, uint32_t oidLength,
                        const uint8_t *digest, uint32_t digestLength);
