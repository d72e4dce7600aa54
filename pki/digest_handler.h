// Digest algorithm infos and the digest handler.
//
// AlgInfoMd2, AlgInfoMd5 and AlgInfoSha1 set an algorithm object for one
// digest; its handler looks the digest's method up in the chooser at
// DigestInit and runs it over a context block of the size the method asks
// for. The digest part is shared with the handlers that sign or verify a
// digest.
#pragma once

#include <cstdint>

#include "pki/objects.h"

// A digest's info record: the type that names the digest in choosers, and
// the contents octets of its object identifier.
struct DigestInfoRecord {
    AlgorithmInfo base;
    const uint8_t *oid;
    uint32_t oidLength;
};

extern const AlgorithmInfoType kAlgTypeMd2;
extern const AlgorithmInfoType kAlgTypeMd5;
extern const AlgorithmInfoType kAlgTypeSha1;

int32_t AlgInfoMd2(const AlgorithmInfo **out);
int32_t AlgInfoMd5(const AlgorithmInfo **out);
int32_t AlgInfoSha1(const AlgorithmInfo **out);

// The digest half of a handler: the digest it needs, the method chosen for it
// and the method's context.
struct DigestPart {
    const AlgorithmInfoType *infoType;
    const AlgorithmMethod *method;
    MethodContext context;
};
int32_t DigestPartInit(DigestPart *part, AlgorithmChooser chooser, const SurrenderContext *surrender);
int32_t DigestPartUpdate(DigestPart *part, const uint8_t *data, uint32_t length);
int32_t DigestPartFinal(DigestPart *part, uint8_t *out, uint32_t *outLength, uint32_t outRoom);
void DigestPartFree(DigestPart *part);
