/*
 * Builds the tables through which the rest of the program finds an implementation for an
 * algorithm, a direction and a key form. Each entry joins those three to a method, and each
 * chooser is a null-terminated array of pointers to entries. The two narrow choosers and the full
 * one share the same digest and RSA public-key entries, so a change to one of those shows up in
 * all three.
 */
#include "pki/chooser.h"

#include "pki/cipher.h"
#include "pki/digest.h"
#include "pki/digest_handler.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"

// The second field is the direction: the CBC code asks for 1 to encrypt and 0 to decrypt. Digests
// use 0 and have no key form.
const MethodEntry kMethodEntryRsaPublic = {&kAlgTypeRsaPublic, 0, KeyInfoRsaPublic, &AlgorithmMethodRsaPublic};
const MethodEntry kMethodEntrySha1 = {&kAlgTypeSha1, 0, nullptr, &AlgorithmMethodSha1};
const MethodEntry kMethodEntryMd2 = {&kAlgTypeMd2, 0, nullptr, &AlgorithmMethodMd2};
const MethodEntry kMethodEntryMd5 = {&kAlgTypeMd5, 0, nullptr, &AlgorithmMethodMd5};

const MethodEntry *const kToolkitChooser[5] = {&kMethodEntryRsaPublic, &kMethodEntrySha1, &kMethodEntryMd2,
                                               &kMethodEntryMd5, nullptr};
const MethodEntry *const kEngineVerifyChooser[5] = {&kMethodEntryRsaPublic, &kMethodEntrySha1, &kMethodEntryMd2,
                                                    &kMethodEntryMd5, nullptr};

namespace {
// Both RSA directions name the same method, while each block cipher has one method per direction.
const MethodEntry kEntryRsaPublicEncrypt = {&kAlgTypeRsaPublic, 1, KeyInfoRsaPublic, &AlgorithmMethodRsaPublic};
const MethodEntry kEntryRsaPrivateEncrypt = {&kAlgTypeRsaPrivate, 1, KeyInfoRsaPrivate, &AlgorithmMethodRsaPrivate};
const MethodEntry kEntryRsaPrivateDecrypt = {&kAlgTypeRsaPrivate, 0, KeyInfoRsaPrivate, &AlgorithmMethodRsaPrivate};
const MethodEntry kEntryDesEncrypt = {&kAlgTypeDesCbc, 1, KeyInfoDesKey, &AlgorithmMethodDesEncrypt};
const MethodEntry kEntryDesDecrypt = {&kAlgTypeDesCbc, 0, KeyInfoDesKey, &AlgorithmMethodDesDecrypt};
const MethodEntry kEntryDesEde3Encrypt = {&kAlgTypeDesEde3Cbc, 1, KeyInfoDesEde3Key, &AlgorithmMethodDesEde3Encrypt};
const MethodEntry kEntryDesEde3Decrypt = {&kAlgTypeDesEde3Cbc, 0, KeyInfoDesEde3Key, &AlgorithmMethodDesEde3Decrypt};
const MethodEntry kEntryRc2Encrypt = {&kAlgTypeRc2Cbc, 1, KeyInfoRc2Key, &AlgorithmMethodRc2Encrypt};
const MethodEntry kEntryRc2Decrypt = {&kAlgTypeRc2Cbc, 0, KeyInfoRc2Key, &AlgorithmMethodRc2Decrypt};
} // namespace

// The header declares this array without a length, so the closing null is the only mark of its
// end.
const MethodEntry *const kToolkitFullChooser[] = {&kMethodEntryRsaPublic,   &kEntryRsaPublicEncrypt,
                                                  &kEntryRsaPrivateEncrypt, &kEntryRsaPrivateDecrypt,
                                                  &kEntryDesEncrypt,        &kEntryDesDecrypt,
                                                  &kEntryDesEde3Encrypt,    &kEntryDesEde3Decrypt,
                                                  &kEntryRc2Encrypt,        &kEntryRc2Decrypt,
                                                  &kMethodEntrySha1,        &kMethodEntryMd2,
                                                  &kMethodEntryMd5,         nullptr};
