// The toolkit's top level: reading PKCS #7 (version 1.5) messages.
//
// VerifySignedMessage reads a ContentInfo from the input stream, writes the
// content octets to the output stream, loads the certificates and revocation
// lists the message carries into the store when their chains verify against
// the trust list, and checks the one signer a signed message may have. The
// flags say what kind of message it was: 16 a certificates-only message, 2
// signed content checked, 8 a detached signature (the signed digest is
// written to the output), plus 4 when the content was absent.
//
// A signed message whose signer does not chain to the trust list answers
// 323 (the signature verifies, its certificate is not trusted); 324 when
// some certificate or revocation list of the message stayed unverified. In
// both cases the unverified lists are handed to the trust list. Only 0 means
// trusted.
#pragma once

#include <cstdint>

#include "pki/cert_store.h"
#include "pki/errors.h"
#include "pki/file_callbacks.h"
#include "pki/list_object.h"
#include "pki/objects.h"

enum : uint32_t {
    kMessageFlagEnveloped = 1,
    kMessageFlagSigned = 2,
    kMessageFlagNoContent = 4,
    kMessageFlagDetached = 8,
    kMessageFlagCertificatesOnly = 16,
};

// Largest message read; longer input answers 312.
constexpr uint32_t kMaxMessageBytes = 4u << 20;

int32_t VerifySignedMessage(const FileStreamCallbacks *output, uint32_t *recipientIndex, ListObject *trustList,
                            ListObject *keyLookup, uint32_t *version, uint32_t *flags, void *contentKey,
                            uint32_t *digestId, ListObject *authenticatedAttributes,
                            ListObject *unauthenticatedAttributes, const FileStreamCallbacks *input,
                            const FileStreamCallbacks *detached, ListObject *recipients, const CertificateStore *store,
                            const ToolkitLog *log, const SurrenderContext *surrender);

// The engine's trust anchor: the Name and SubjectPublicKeyInfo of the one
// root a package's certificates must chain to (pki/trust_anchor.cpp, a
// placeholder until the publisher's root is put there).
extern const uint8_t kBuiltInRootName[97];
extern const uint8_t kBuiltInRootPublicKey[162];
// A trust list holding only the built-in root.
int32_t NewBuiltInTrustList(ListObject **out);
