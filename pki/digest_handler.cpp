/*
 * Runs a digest by way of whichever method record the chooser offers for it. MakeDigestHandler
 * builds a handler whose operations forward to the DigestPart functions, which take only the part
 * and so work for other handlers too. DigestPartInit must succeed before Update or Final: it picks
 * the method, sizes its context and starts it. The method pointer doubles as the ready flag, and
 * method codes are translated to toolkit codes on the way out.
 */
#include "pki/digest_handler.h"

#include "pki/errors.h"
#include "pki/glue.h"

namespace {

struct DigestHandler {
    // Must stay the first member: PartOf casts a pointer to the head into a pointer to the whole
    // record.
    AlgorithmHandler head;
    DigestPart part;
};

DigestPart &PartOf(AlgorithmHandler *h) { return reinterpret_cast<DigestHandler *>(h)->part; }

void DestroyDigest(AlgorithmHandler *h) { DigestPartFree(&PartOf(h)); }
int32_t InitDigest(AlgorithmHandler *h, AlgorithmChooser chooser, const SurrenderContext *surrender) {
    return DigestPartInit(&PartOf(h), chooser, surrender);
}
int32_t UpdateDigest(AlgorithmHandler *h, const uint8_t *data, uint32_t length) {
    return DigestPartUpdate(&PartOf(h), data, length);
}
int32_t FinalDigest(AlgorithmHandler *h, uint8_t *out, uint32_t *outLength, uint32_t outRoom) {
    return DigestPartFinal(&PartOf(h), out, outLength, outRoom);
}

const DigestHandlerOps kDigestOps = {{kHandlerDigest, DestroyDigest}, InitDigest, UpdateDigest, FinalDigest};

AlgorithmHandler *MakeDigestHandler(const AlgorithmInfo *info, AlgorithmObject *) {
    AlgorithmHandler *h = NewAlgorithmHandler(sizeof(DigestHandler), &kDigestOps);
    // Set here because DigestPartInit uses infoType as the lookup key when it asks the chooser for
    // a method.
    if (h != nullptr) PartOf(h).infoType = info->type;
    return h;
}

// The context-size query tells whether a digest method can run at all; digests
// ignore key data.
int32_t FitDigest(const AlgorithmMethod *method, const void *keyData, void *) {
    uint32_t size = 0;
    // Only the status counts here and the size is dropped; DigestPartInit asks again once the
    // choice is made.
    return MethodToToolkitError(method->contextSize(&size, keyData));
}

const uint8_t kOidMd2[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x02};
const uint8_t kOidMd5[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x02, 0x05};
const uint8_t kOidSha1[] = {0x2B, 0x0E, 0x03, 0x02, 0x1A};

} // namespace

const AlgorithmInfoType kAlgTypeMd2 = {AlgorithmSetNoParameters, MakeDigestHandler, AlgorithmGetNoParameters, 0};
const AlgorithmInfoType kAlgTypeMd5 = {AlgorithmSetNoParameters, MakeDigestHandler, AlgorithmGetNoParameters, 0};
const AlgorithmInfoType kAlgTypeSha1 = {AlgorithmSetNoParameters, MakeDigestHandler, AlgorithmGetNoParameters, 0};

namespace {
const DigestInfoRecord kInfoMd2 = {{&kAlgTypeMd2}, kOidMd2, sizeof kOidMd2};
const DigestInfoRecord kInfoMd5 = {{&kAlgTypeMd5}, kOidMd5, sizeof kOidMd5};
const DigestInfoRecord kInfoSha1 = {{&kAlgTypeSha1}, kOidSha1, sizeof kOidSha1};
} // namespace

int32_t AlgInfoMd2(const AlgorithmInfo **out) {
    *out = &kInfoMd2.base;
    return 0;
}
int32_t AlgInfoMd5(const AlgorithmInfo **out) {
    *out = &kInfoMd5.base;
    return 0;
}
int32_t AlgInfoSha1(const AlgorithmInfo **out) {
    *out = &kInfoSha1.base;
    return 0;
}

int32_t DigestPartInit(DigestPart *part, AlgorithmChooser chooser, const SurrenderContext *) {
    const void *keyData = nullptr;
    const AlgorithmMethod *method = nullptr;
    // Cleared before anything can fail, so a part whose restart failed refuses Update and Final
    // instead of running on an old method.
    part->method = nullptr;
    int32_t status = ChooseAlgorithmMethod(&method, &keyData, part->infoType, 0, nullptr, chooser, FitDigest, part);
    if (status != 0) return status;
    uint32_t size = 0;
    status = MethodToToolkitError(method->contextSize(&size, nullptr));
    if (status != 0) return status;
    // The block takes the size the chosen method reports, for instance 88 bytes for the MD5
    // record.
    status = MethodContextPrepare(&part->context, method, size);
    if (status != 0) return status;
    status = MethodToToolkitError(method->init(part->context.data, nullptr, nullptr));
    // Stored last, once the context is really started.
    if (status == 0) part->method = method;
    return status;
}

int32_t DigestPartUpdate(DigestPart *part, const uint8_t *data, uint32_t length) {
    if (part->method == nullptr) return kPkiNotInitialized;
    return MethodToToolkitError(part->method->update(part->context.data, nullptr, nullptr, 0, data, length, nullptr));
}

int32_t DigestPartFinal(DigestPart *part, uint8_t *out, uint32_t *outLength, uint32_t outRoom) {
    if (part->method == nullptr) return kPkiNotInitialized;
    // The method stays set afterwards. The digest records reset their context on success, so the
    // next Update begins a new message; when outRoom is too small they leave it alone, and Final
    // can be called again with more room.
    return MethodToToolkitError(part->method->final(part->context.data, out, outLength, outRoom, nullptr));
}

void DigestPartFree(DigestPart *part) {
    MethodContextFree(&part->context);
    // Back to the not-initialized state, so a later Update or Final cannot reach the freed
    // context.
    part->method = nullptr;
}
