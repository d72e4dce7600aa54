/*
 * Lets an Annex check a digest over part of a stream, read one field of a certificate, and verify
 * a signed message against the player's trusted root. The return value says only whether the call
 * could be answered; the outcome of the check is in result, so a caller has to read both. The
 * field record that Field fills is also the form in which Digest takes its key. No state is kept
 * between calls: stream views, handle locks and the root list last for one call.
 */
#include "zem/services/signed_data_services.h"

#include <cstring>
#include <ctime>
#include <string>

#include "core/base/context.h"
#include "core/base/engine.h"
#include "zem/component/file_stream.h"
#include "zem/component/zem_objects.h"
#include "zem/packages/package_reader.h"
#include "zem/packages/package_signature.h"
#include "zem/packages/package_trust.h"

#include "platform/memory.h"
#include "platform/stream.h"
#include "snvapi_packages.h"

// Field copies the engine's buffer over the Annex's record byte for byte, so the two must agree in
// size.
static_assert(sizeof(SnvCertificateField) == sizeof(CertificateFieldBuffer), "an Annex's field is the engine's");
static_assert(static_cast<uint32_t>(SNV_CERTIFICATE_FIELD_BYTES) == static_cast<uint32_t>(kCertificateFieldRoom),
              "of the same room");

namespace {

// Shares the result value with the kPackage codes, so it must stay different from them.
enum : int32_t { kStreamNotReadable = 103 };

HostPlayer *ServicePlayer() {
    PlaybackSession *session = nullptr;
    FindCurrentContext(nullptr, nullptr, nullptr, &session, nullptr, nullptr, nullptr);
    if (session != nullptr) return reinterpret_cast<HostPlayer *>(session->word[PS_PLAYER]);
    return GetCurrentPlayer();
}

// The bytes of a handle an Annex hands in; empty for none.
struct HandleBytes {
    KvlHandle handle;
    const uint8_t *data = nullptr;
    size_t size = 0;
    explicit HandleBytes(void *h) : handle(static_cast<KvlHandle>(h)) {
        if (handle == nullptr) return;
        size = KvlGetHandleSize(handle);
        // A handle of size 0 is not locked and leaves data null. The destructor unlocks only when
        // data is set, which keeps lock and unlock paired; data must not be used after the scope
        // ends.
        data = size != 0 ? static_cast<const uint8_t *>(KvlLockHandle(handle)) : nullptr;
    }
    ~HandleBytes() {
        if (data != nullptr) KvlUnlockHandle(handle);
    }
    HandleBytes(const HandleBytes &) = delete;
    HandleBytes &operator=(const HandleBytes &) = delete;
};

// The key length must lie between 1 and SNV_CERTIFICATE_FIELD_BYTES; outside that, result keeps
// the failure set at the start and the stream is never opened.
SnvResult Digest(void *, void *stream, const uint32_t range[2], const uint8_t *signature, uint32_t signatureLength,
                 const SnvCertificateField *key, int32_t *result) {
    if (result == nullptr) return SNV_E_BAD_ARGUMENT;
    *result = kPackageSignatureFailed;
    // Nothing to check against is a signature that does not match.
    if (range == nullptr || signature == nullptr || signatureLength == 0 || key == nullptr || key->length == 0 ||
        key->length > SNV_CERTIFICATE_FIELD_BYTES)
        return SNV_OK;
    KvlStream *view = stream != nullptr ? AnnexStreamReadView(stream) : nullptr;
    if (view == nullptr) {
        *result = kStreamNotReadable;
        return SNV_OK;
    }
    *result = PackageDigest(view, range[0], range[1], signature, signatureLength, key->data, key->length);
    // The view was opened for this call alone, so it is closed whatever the digest found.
    KvlStreamClose(view);
    return SNV_OK;
}

SnvResult Field(void *, void *certificate, int32_t index, SnvCertificateField *field, int32_t *result) {
    if (result == nullptr) return SNV_E_BAD_ARGUMENT;
    if (field == nullptr) {
        *result = kPackageNoSuchField;
        return SNV_OK;
    }
    // A null certificate becomes an empty range, and CertificateField decides the result for it.
    HandleBytes der(certificate);
    CertificateFieldBuffer buffer;
    *result = CertificateField(der.data, der.size, index, &buffer);
    std::memcpy(field, &buffer, sizeof buffer);
    return SNV_OK;
}

SnvResult Verify(void *, void *message, void **signer, int32_t *result) {
    if (result == nullptr) return SNV_E_BAD_ARGUMENT;
    if (signer != nullptr) *signer = nullptr;
    HandleBytes der(message);
    if (der.data == nullptr) {
        *result = kPackageNoCertificate;
        return SNV_OK;
    }
    // The root the player checks its own packages against.
    HostPlayer *player = ServicePlayer();
    // With no player the root is null, and PackageTrustFor decides whether trust can still be set
    // up.
    const char *hostRoot = player != nullptr ? HostProc<const char *>(player, HR_PACKAGE_TRUST_ROOT) : nullptr;
    PackageTrust trust;
    std::string notice;
    ListObject *list = nullptr;
    if (!PackageTrustFor(hostRoot, &trust, &notice) || TrustedRootSetup(trust, &list) != 0) {
        *result = kPackageChainNotVerified;
        return SNV_OK;
    }
    KvlHandle first = nullptr;
    *result =
        VerifySignedData(der.data, der.size, list, static_cast<uint32_t>(std::time(nullptr)), &first, nullptr, false);
    ListObjectDestroy(&list);
    // The signer handle passes to the caller only when the check succeeded and a place for it was
    // given. Otherwise it is disposed of here, so a failed check never hands out a certificate.
    if (*result == 0 && signer != nullptr) *signer = first;
    else KvlDisposeHandle(first);
    return SNV_OK;
}

} // namespace

// Slots 3, 4 and 5 are the digest, the field and the signer check; callers rely on that order.
const SnvSignedDataMethods kSignedDataTable = {
    SharedQueryInterface, SharedAddRef, SharedRelease, Digest, Field, Verify};
