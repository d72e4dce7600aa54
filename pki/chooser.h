// The toolkit's algorithm choosers: the methods it lets itself use for
// certificate and revocation-list signatures and message digests, and the
// same list as the engine hands to VerifyInit. Only the RSA public-key
// operation and the three digests are offered, so no cipher, random or
// private-key algorithm can be selected through them.
#pragma once

#include "pki/objects.h"

extern const MethodEntry kMethodEntryRsaPublic;
extern const MethodEntry kMethodEntrySha1;
extern const MethodEntry kMethodEntryMd2;
extern const MethodEntry kMethodEntryMd5;

// RSA public key, SHA-1, MD2, MD5, then the terminating null.
extern const MethodEntry *const kToolkitChooser[5];
extern const MethodEntry *const kEngineVerifyChooser[5];

// Everything the toolkit implements: the RSA public- and private-key
// operations in both directions, the three block ciphers in both directions
// and the three digests. It exists for the toolkit's own tools (encrypting,
// decrypting and signing on a user's command) and must never be handed to
// anything that processes received data: the engine and the message and
// certificate code use the choosers above.
extern const MethodEntry *const kToolkitFullChooser[];
