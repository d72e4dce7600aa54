#include "pki/chooser.h"

#include "pki/digest.h"
#include "pki/digest_handler.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"

const MethodEntry kMethodEntryRsaPublic = {&kAlgTypeRsaPublic, 0, KeyInfoRsaPublic, &AlgorithmMethodRsaPublic};
const MethodEntry kMethodEntrySha1 = {&kAlgTypeSha1, 0, nullptr, &AlgorithmMethodSha1};
const MethodEntry kMethodEntryMd2 = {&kAlgTypeMd2, 0, nullptr, &AlgorithmMethodMd2};
const MethodEntry kMethodEntryMd5 = {&kAlgTypeMd5, 0, nullptr, &AlgorithmMethodMd5};

const MethodEntry *const kToolkitChooser[5] = {&kMethodEntryRsaPublic, &kMethodEntrySha1, &kMethodEntryMd2,
                                               &kMethodEntryMd5, nullptr};
const MethodEntry *const kEngineVerifyChooser[5] = {&kMethodEntryRsaPublic, &kMethodEntrySha1, &kMethodEntryMd2,
                                                    &kMethodEntryMd5, nullptr};
