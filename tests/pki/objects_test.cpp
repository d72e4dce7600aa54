// The toolkit's object layer: error codes and their mapping, the log, key and
// algorithm objects, the chooser lookup, the interfaces' order of checks, the
// digest handler and list objects.
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pki/chooser.h"
#include "pki/digest.h"
#include "pki/digest_handler.h"
#include "pki/errors.h"
#include "pki/list_object.h"
#include "pki/objects.h"
#include "pki/rsa.h"
#include "pki/rsa_keys.h"
#include "pki/signature.h"

#include "platform/memory.h"

namespace {

// ---- codes -------------------------------------------------------------------

TEST(ToolkitErrors, LowLevelCodesMapUpward) {
    // Each pair is a code and its expected mapping. Samples from 256 to 511 are already upper
    // codes and come back unchanged. Several low codes share one answer, such as 514 to 517 with
    // 292, and values without a mapping of their own, such as 599, 255, 5 or -1, fall to 274.
    const int32_t cases[][2] = {
        {0, 0},     {256, 256}, {300, 300}, {511, 511}, {514, 292}, {515, 292}, {516, 292}, {517, 292}, {530, 292},
        {532, 292}, {518, 256}, {519, 267}, {520, 274}, {521, 281}, {522, 282}, {523, 285}, {524, 266}, {525, 288},
        {533, 297}, {535, 302}, {536, 303}, {537, 305}, {538, 317}, {539, 317}, {540, 293}, {512, 274}, {513, 274},
        {526, 274}, {529, 274}, {541, 274}, {545, 274}, {546, 274}, {599, 274}, {255, 274}, {-1, 274},  {5, 274},
    };
    for (const auto &c : cases) EXPECT_EQ(MapToolkitError(c[0]), c[1]) << c[0];
}

// Method answers are a third numbering below the other two. The two mappings chain: a method's 7
// becomes 533 here, which MapToolkitError turns into 297. Answers without a mapping of their own,
// such as 8, 14, 127 and -3, get 520, the same as 2.
TEST(ToolkitErrors, MethodCodesMapToLowLevel) {
    const int32_t cases[][2] = {
        {0, 0},    {1, 519},  {2, 520},  {3, 521},  {4, 522},   {5, 524}, {6, 525},  {7, 533},   {9, 535},  {10, 536},
        {11, 534}, {12, 528}, {13, 527}, {15, 513}, {128, 518}, {8, 520}, {14, 520}, {127, 520}, {-3, 520},
    };
    for (const auto &c : cases) EXPECT_EQ(MethodToToolkitError(c[0]), c[1]) << c[0];
}

// Collects what the log callback is given. The three vectors grow together, so index i in each
// belongs to the same call, and the size of any one of them is the number of reports.
struct LogRecord {
    std::vector<std::string> messages;
    std::vector<int32_t> kinds, codes;
};

// The user pointer is the second member of ToolkitLog, so it must point to a LogRecord that
// outlives the log. The message is copied into a string and need not stay valid after the call.
void Record(const char *message, int32_t kind, int32_t code, void *user) {
    auto *r = static_cast<LogRecord *>(user);
    r->messages.push_back(message);
    r->kinds.push_back(kind);
    r->codes.push_back(code);
}

TEST(ToolkitErrors, LogReportsOnlyWhatItReplaces) {
    // One call and what it should do: answer is the returned code, reported says whether the
    // callback ran. The rows with 300 and 269 differ only in the log, which shows that a null log
    // suppresses the report but not the substitution.
    struct Case {
        int32_t code, substitute;
        bool withLog;
        int32_t answer;
        bool reported;
    } cases[] = {
        {256, 269, true, 256, false}, // memory, store, pass-through and cancel go up unchanged
        {275, 269, true, 275, false},  {285, 269, true, 285, false}, {267, 269, true, 267, false},
        {300, 300, true, 300, false}, // nothing to report when nothing is replaced
        {300, 269, false, 269, false}, {300, 269, true, 269, true},  {266, 269, true, 269, true},
    };
    for (const Case &c : cases) {
        // A new record for each case, so the size checked below counts the reports of this one
        // call.
        LogRecord record;
        ToolkitLog log{Record, &record};
        EXPECT_EQ(LogToolkitError("decoding certificate", c.code, c.substitute, c.withLog ? &log : nullptr), c.answer)
            << c.code;
        ASSERT_EQ(record.codes.size(), c.reported ? 1u : 0u) << c.code;
        if (c.reported) {
            EXPECT_EQ(record.messages[0], "decoding certificate");
            EXPECT_EQ(record.kinds[0], kToolkitLogError);
            EXPECT_EQ(record.codes[0], c.code);
        }
    }
    LogRecord record;
    ToolkitLog log{Record, &record};
    // The low code is mapped before the decision to replace it is made. 518 becomes 256 and 519
    // becomes 267, both of which go up unchanged and unreported, so of these three calls only the
    // bad data leaves a record.
    EXPECT_EQ(LogLowToolkitError("", kPkiNoMemory, 269, &log), kPkiErrMemory) << "518 is memory above too";
    EXPECT_EQ(LogLowToolkitError("", kPkiCancelled, 269, &log), kPkiErrCancelled);
    EXPECT_EQ(LogLowToolkitError("", kPkiBadData, 269, &log), 269);
    ASSERT_EQ(record.codes.size(), 1u);
    EXPECT_EQ(record.codes[0], kPkiErrData) << "the mapped code is what is reported";
}

TEST(ToolkitErrors, WarningsLetTheCallerGoOn) {
    LogRecord record;
    ToolkitLog log{Record, &record};
    // An ordinary warning answers 0 with or without a log. Memory and cancel codes are still
    // returned, since the caller cannot go on after them, and they are not logged as warnings;
    // hence one record from four calls.
    EXPECT_EQ(LogToolkitWarning("unknown extension", 266, &log), 0);
    EXPECT_EQ(LogToolkitWarning("unknown extension", 266, nullptr), 0);
    EXPECT_EQ(LogToolkitWarning("", 256, &log), 256);
    EXPECT_EQ(LogToolkitWarning("", 267, &log), 267);
    ASSERT_EQ(record.kinds.size(), 1u);
    EXPECT_EQ(record.kinds[0], kToolkitLogWarning);
    EXPECT_EQ(record.codes[0], 266);
}

// ---- key objects ------------------------------------------------------------

const uint8_t kModulus[] = {0xC3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCD};
// 65537, big-endian.
const uint8_t kExponent[] = {0x01, 0x00, 0x01};
// Holds pointers into the two arrays above, not copies; the key objects have to make their own.
const RsaPublicKey kNumbers = {kModulus, sizeof kModulus, kExponent, sizeof kExponent};

// Answers 0 but hands back no info, so a caller that looked only at the status would go on with a
// null pointer. FailingAlgInfo below covers the other case, a nonzero status.
int32_t FailingKeyInfo(const KeyInfo **out) {
    *out = nullptr;
    return 0;
}

TEST(KeyObjects, SetOnceGetCachedAndRefuseOthers) {
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    void *form = nullptr;
    EXPECT_EQ(KeyObjectGetInfo(&form, key, KeyInfoRsaPublic), kPkiNoKey);
    // Neither refusal may mark the object as set, or the valid call that follows would be answered
    // with kPkiKeyAlreadySet.
    EXPECT_EQ(KeyObjectSetInfo(key, FailingKeyInfo, &kNumbers), kPkiBadKeyForm);
    EXPECT_EQ(KeyObjectSetInfo(key, nullptr, &kNumbers), kPkiBadKeyForm);
    ASSERT_EQ(KeyObjectSetInfo(key, KeyInfoRsaPublic, &kNumbers), 0);

    // A one-byte modulus, so if the second key had replaced the first, modulusLength would read 1
    // instead of 13.
    const uint8_t other[] = {0x0B};
    RsaPublicKey second = {other, 1, kExponent, 3};
    EXPECT_EQ(KeyObjectSetInfo(key, KeyInfoRsaPublic, &second), kPkiKeyAlreadySet);
    ASSERT_EQ(KeyObjectGetInfo(&form, key, KeyInfoRsaPublic), 0);
    const auto *k = static_cast<const RsaPublicKey *>(form);
    ASSERT_EQ(k->modulusLength, sizeof kModulus) << "the first key stays";
    EXPECT_EQ(std::memcmp(k->modulus, kModulus, sizeof kModulus), 0);
    EXPECT_NE(k->modulus, kModulus) << "the object keeps its own copy";
    EXPECT_EQ(KeyObjectGetInfo(&form, key, FailingKeyInfo), kPkiBadKeyForm);

    KeyObjectDestroy(&key);
    EXPECT_EQ(key, nullptr);
    KeyObjectDestroy(&key); // a null handle is a no-op
    KeyObjectDestroy(nullptr);
}

TEST(KeyObjects, LeadingZerosAreDroppedAndEmptyNumbersRefused) {
    const uint8_t padded[] = {0x00, 0x00, 0xC3, 0x01};
    const uint8_t zeros[] = {0x00, 0x00};
    // The padded modulus 00 00 C3 01 is stored as C3 01, length 2. A number of zeros only has
    // nothing left after stripping and counts as bad data, for the modulus and the exponent alike,
    // while a null pointer with a length of 4 is a bad parameter.
    struct Case {
        RsaPublicKey numbers;
        int32_t code;
        uint32_t modulusLength;
    } cases[] = {
        {{padded, 4, kExponent, 3}, 0, 2},
        {{zeros, 2, kExponent, 3}, kPkiBadData, 0},
        {{padded, 4, zeros, 2}, kPkiBadData, 0},
        {{nullptr, 4, kExponent, 3}, kPkiBadParameter, 0},
    };
    for (const Case &c : cases) {
        // A key object takes one key in its life, so each case needs a new one.
        KeyObject *key = nullptr;
        ASSERT_EQ(KeyObjectNew(&key), 0);
        EXPECT_EQ(KeyObjectSetInfo(key, KeyInfoRsaPublic, &c.numbers), c.code);
        void *form = nullptr;
        if (c.code == 0) {
            ASSERT_EQ(KeyObjectGetInfo(&form, key, KeyInfoRsaPublic), 0);
            EXPECT_EQ(static_cast<const RsaPublicKey *>(form)->modulusLength, c.modulusLength);
        } else {
            EXPECT_EQ(KeyObjectGetInfo(&form, key, KeyInfoRsaPublic), kPkiNoKey) << "a refused key leaves it empty";
        }
        KeyObjectDestroy(&key);
    }
    // A null object has its own code, kPkiBadKey, distinct from the codes for bad numbers.
    EXPECT_EQ(KeyObjectSetInfo(nullptr, KeyInfoRsaPublic, &kNumbers), kPkiBadKey);
}

TEST(KeyObjects, ForeignHandlesAreRefusedNotFollowed) {
    // Records that look like objects but are not: only the self and marker
    // words may be read.
    KeyObject fake{};
    // The self word is right but the marker word stays zero, which shows that the self word alone
    // does not make an object valid.
    fake.self = &fake;
    void *form = nullptr;
    EXPECT_EQ(KeyObjectSetInfo(&fake, KeyInfoRsaPublic, &kNumbers), kPkiBadKey);
    EXPECT_EQ(KeyObjectGetInfo(&form, &fake, KeyInfoRsaPublic), kPkiBadKey);
    // Destroy clears the pointer it is given, so it gets a separate handle. The record is on the
    // stack: an attempt to free it would hand the allocator memory that it never gave out.
    KeyObject *handle = &fake;
    KeyObjectDestroy(&handle);
    EXPECT_EQ(handle, nullptr) << "destroy only clears the handle of a foreign object";

    // Here even the self word is null. Both setting an info and initialising must stop at the
    // validity check, before the object's other fields are used.
    AlgorithmObject fakeAlg{};
    EXPECT_EQ(AlgorithmObjectSetInfo(&fakeAlg, AlgInfoSha1, nullptr), kPkiBadAlgorithm);
    EXPECT_EQ(DigestInit(&fakeAlg, kToolkitChooser, nullptr), kPkiBadAlgorithm);
    AlgorithmObject *algHandle = &fakeAlg;
    AlgorithmObjectDestroy(&algHandle);
    EXPECT_EQ(algHandle, nullptr);

    // A destroyed key's record, if it were read again, no longer carries its
    // self word.
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    EXPECT_TRUE(KeyObjectValid(key));
    KeyObjectDestroy(&key);
}

TEST(KeyObjects, OutOfMemoryLeavesNoHandle) {
    size_t blocks = KvlBlocksInUse();
    KvlSetAllocFailAt(1);
    // The handle starts as a non-null address, never followed, so that the null check below proves
    // that the failed call wrote to it. A handle that started as null would pass either way.
    KeyObject *key = reinterpret_cast<KeyObject *>(&blocks);
    EXPECT_EQ(KeyObjectNew(&key), kPkiNoMemory);
    EXPECT_EQ(key, nullptr);
    // The first failure was used up by KeyObjectNew, so it has to be armed again for the second
    // constructor.
    KvlSetAllocFailAt(1);
    AlgorithmObject *alg = reinterpret_cast<AlgorithmObject *>(&blocks);
    EXPECT_EQ(AlgorithmObjectNew(&alg), kPkiNoMemory);
    EXPECT_EQ(alg, nullptr);
    // The setting is global; without this, a failure left armed could hit an unrelated allocation
    // in a later test.
    KvlSetAllocFailAt(0);
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

// ---- algorithm objects ------------------------------------------------------

int32_t FailingAlgInfo(const AlgorithmInfo **out) {
    *out = nullptr;
    return 1;
}

// An info that puts the object in CBC mode, and an initialisation-vector info
// that may follow it.
int32_t SetCbc(const AlgorithmInfo *, AlgorithmObject *object, const void *, void **stored) {
    object->state |= kAlgorithmCbc;
    *stored = nullptr;
    return 0;
}
// The last member holds the flags. The first type has none and is set through SetCbc; the second
// carries kInfoAfterCbc, which lets it be added to an object that already has an info, provided
// that object is in CBC mode.
const AlgorithmInfoType kCbcType = {SetCbc, nullptr, AlgorithmGetNoParameters, 0};
const AlgorithmInfoType kIvType = {AlgorithmSetNoParameters, nullptr, AlgorithmGetNoParameters, kInfoAfterCbc};
// Static objects, because the accessors below hand out their addresses.
const AlgorithmInfo kCbcInfo = {&kCbcType}, kIvInfo = {&kIvType};
// Has the same signature as AlgInfoSha1 and its like, so it can be passed wherever the toolkit's
// own accessors are.
int32_t CbcInfo(const AlgorithmInfo **out) {
    *out = &kCbcInfo;
    return 0;
}
int32_t IvInfo(const AlgorithmInfo **out) {
    *out = &kIvInfo;
    return 0;
}

// Owns an algorithm object for one scope. A failed ASSERT returns from the test at once, and the
// destructor still runs then, so the object is not left behind.
struct Alg {
    AlgorithmObject *a = nullptr;
    Alg() { EXPECT_EQ(AlgorithmObjectNew(&a), 0); }
    ~Alg() { AlgorithmObjectDestroy(&a); }
};

TEST(AlgorithmObjects, SetOnceAndGiveBackWhatWasSet) {
    Alg alg;
    void *parameters = nullptr;
    EXPECT_EQ(AlgorithmObjectGetInfo(&parameters, alg.a, AlgInfoSha1RsaVerify), kPkiNothingSet);
    // An accessor that fails and a null accessor get the same answer, and neither uses up the
    // object's single set: the next call succeeds.
    EXPECT_EQ(AlgorithmObjectSetInfo(alg.a, FailingAlgInfo, nullptr), kPkiUnknownInfo);
    EXPECT_EQ(AlgorithmObjectSetInfo(alg.a, nullptr, nullptr), kPkiUnknownInfo);
    ASSERT_EQ(AlgorithmObjectSetInfo(alg.a, AlgInfoSha1RsaVerify, nullptr), 0);
    // Setting the very same info again is refused just like a different one; the call is not
    // idempotent.
    EXPECT_EQ(AlgorithmObjectSetInfo(alg.a, AlgInfoSha1RsaVerify, nullptr), kPkiInfoAlreadySet);
    EXPECT_EQ(AlgorithmObjectSetInfo(alg.a, AlgInfoMd5, nullptr), kPkiInfoAlreadySet);
    EXPECT_EQ(AlgorithmObjectGetInfo(&parameters, alg.a, AlgInfoSha1RsaVerify), 0);
    EXPECT_EQ(AlgorithmObjectGetInfo(&parameters, alg.a, AlgInfoSha1), kPkiNotAvailable)
        << "the digest info cannot be made from the signature info";
    EXPECT_EQ(AlgorithmObjectGetInfo(&parameters, alg.a, FailingAlgInfo), kPkiUnknownInfo);
    EXPECT_EQ(AlgorithmObjectSetInfo(nullptr, AlgInfoSha1, nullptr), kPkiBadAlgorithm);
    EXPECT_EQ(AlgorithmObjectGetInfo(&parameters, nullptr, AlgInfoSha1), kPkiBadAlgorithm);
}

TEST(AlgorithmObjects, CbcModeAdmitsOneMoreRecord) {
    Alg plain;
    ASSERT_EQ(AlgorithmObjectSetInfo(plain.a, AlgInfoSha1, nullptr), 0);
    // The flag on the IV info is not enough by itself: this object was set with a digest and has
    // no CBC bit.
    EXPECT_EQ(AlgorithmObjectSetInfo(plain.a, IvInfo, nullptr), kPkiInfoAlreadySet);
    Alg cbc;
    ASSERT_EQ(AlgorithmObjectSetInfo(cbc.a, CbcInfo, nullptr), 0);
    // Accepted because both conditions hold: CbcInfo has set the mode bit and the IV type carries
    // kInfoAfterCbc.
    EXPECT_EQ(AlgorithmObjectSetInfo(cbc.a, IvInfo, nullptr), 0);
    EXPECT_EQ(AlgorithmObjectSetInfo(cbc.a, AlgInfoSha1, nullptr), kPkiInfoAlreadySet)
        << "only the initialisation vector may follow";
}

TEST(AlgorithmObjects, InterfacesCheckInTheirOrder) {
    // Nothing is set on empty, to reach kPkiNothingSet, nor on random, which serves only as a
    // valid handle. The key below stays empty too, so the codes show which check comes before the
    // key's contents are needed.
    Alg verify, digest, empty, random;
    ASSERT_EQ(AlgorithmObjectSetInfo(verify.a, AlgInfoSha1RsaVerify, nullptr), 0);
    ASSERT_EQ(AlgorithmObjectSetInfo(digest.a, AlgInfoSha1, nullptr), 0);
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    // All zero, so it has neither a self word nor a marker and fails the validity check.
    AlgorithmObject notAnObject{};
    uint8_t out[64];
    uint32_t n = 0;
    const uint8_t sig[16] = {};

    EXPECT_EQ(VerifyUpdate(verify.a, sig, 16, nullptr), kPkiNotInitialized);
    EXPECT_EQ(VerifyFinal(verify.a, sig, 16, nullptr, nullptr), kPkiNotInitialized);
    // verify.a is not initialised either, so two errors apply at once and the answer shows which
    // check comes first.
    EXPECT_EQ(VerifyFinal(verify.a, sig, 16, &notAnObject, nullptr), kPkiBadRandom)
        << "the random object is checked before the state";
    EXPECT_EQ(VerifyFinal(verify.a, sig, 16, random.a, nullptr), kPkiNotInitialized)
        << "any valid algorithm object passes as the random object here";
    // The Init calls walk down the order of checks: algorithm object, key object, an info being
    // set, then the kind of handler. For digest.a the answer is kPkiBadKeyForm although the key is
    // empty, so the kind of handler is checked before the key's form is asked for.
    EXPECT_EQ(VerifyInit(nullptr, key, kEngineVerifyChooser, nullptr), kPkiBadAlgorithm);
    EXPECT_EQ(VerifyInit(verify.a, nullptr, kEngineVerifyChooser, nullptr), kPkiBadKey);
    EXPECT_EQ(VerifyInit(empty.a, key, kEngineVerifyChooser, nullptr), kPkiNothingSet);
    EXPECT_EQ(VerifyInit(digest.a, key, kEngineVerifyChooser, nullptr), kPkiBadKeyForm) << "a digest handler";
    EXPECT_EQ(DigestInit(verify.a, kToolkitChooser, nullptr), kPkiBadKeyForm) << "a signature handler";
    EXPECT_EQ(DigestUpdate(digest.a, sig, 16), kPkiNotInitialized);
    EXPECT_EQ(DigestFinal(digest.a, out, &n, sizeof out), kPkiNotInitialized);
    EXPECT_EQ(EncryptInit(digest.a, key, kToolkitChooser, nullptr), kPkiBadKeyForm);
    // Update and Final look at the state before the kind of handler: a digest object is the wrong
    // kind for decryption, yet the answer is that it is not initialised.
    EXPECT_EQ(DecryptUpdate(digest.a, out, &n, sizeof out, sig, 16, nullptr, nullptr), kPkiNotInitialized);
    EXPECT_EQ(DecryptFinal(nullptr, out, &n, sizeof out, nullptr, nullptr), kPkiBadAlgorithm);

    // An initialised digest is still not a signature handler.
    ASSERT_EQ(DigestInit(digest.a, kToolkitChooser, nullptr), 0);
    EXPECT_EQ(VerifyUpdate(digest.a, sig, 16, nullptr), kPkiBadKeyForm);
    EXPECT_EQ(EncryptFinal(digest.a, out, &n, sizeof out, nullptr, nullptr), kPkiBadKeyForm);
    KeyObjectDestroy(&key);
}

// ---- the chooser lookup ------------------------------------------------------

// A method whose context-size query answers what the test wants.
int gFitAnswer = 0;
// Ignores the key and answers whatever gFitAnswer holds, so a test case can choose the method's
// verdict.
int QuerySize(uint32_t *size, const void *) {
    *size = 8;
    return gFitAnswer;
}
// The two methods have the same contents on purpose; only their addresses tell which one the
// lookup chose.
const AlgorithmMethod kQueryMethod = {QuerySize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
const AlgorithmMethod kOtherMethod = {QuerySize, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Asks the method itself and maps its answer to a low-level code: 0 means that it fits, while 7
// comes out as kPkiKeyTooLarge.
int32_t FitByQuery(const AlgorithmMethod *method, const void *keyData, void *) {
    uint32_t size = 0;
    return MethodToToolkitError(method->contextSize(&size, keyData));
}

// Refuses kQueryMethod with the answer given, takes any other.
int32_t FitOnlyOther(const AlgorithmMethod *method, const void *, void *) {
    // gFitAnswer has to be nonzero for a refusal, since 0 maps to 0 and kQueryMethod would then be
    // taken as well.
    return method == &kOtherMethod ? 0 : MethodToToolkitError(gFitAnswer);
}

TEST(Chooser, LookupWalksEntriesInOrder) {
    KeyObject *withKey = nullptr, *noKey = nullptr;
    ASSERT_EQ(KeyObjectNew(&withKey), 0);
    ASSERT_EQ(KeyObjectNew(&noKey), 0);
    ASSERT_EQ(KeyObjectSetInfo(withKey, KeyInfoRsaPublic, &kNumbers), 0);
    // Entries hold the type, direction, key form and method. The two wrong ones lead to
    // kOtherMethod and stand first, so a lookup that skipped the type or direction check would
    // return the wrong method in the first case. They name no key form, so a missing key cannot be
    // what rules them out.
    const MethodEntry wrongType = {&kAlgTypeMd5, 0, nullptr, &kOtherMethod};
    const MethodEntry wrongDirection = {&kAlgTypeRsaPublic, 1, nullptr, &kOtherMethod};
    const MethodEntry needsKey = {&kAlgTypeRsaPublic, 0, KeyInfoRsaPublic, &kQueryMethod};
    const MethodEntry other = {&kAlgTypeRsaPublic, 0, KeyInfoRsaPublic, &kOtherMethod};
    // Choosers are arrays of pointers ended by a null entry; the lookup has no length to go by.
    const MethodEntry *const chooser[] = {&wrongType, &wrongDirection, &needsKey, &other, nullptr};
    const MethodEntry *const onlyQuery[] = {&wrongType, &needsKey, nullptr};
    const MethodEntry *const none[] = {&wrongType, &wrongDirection, nullptr};

    // fitAnswer is in the method numbering and code in the low-level one. Answer 7 lets the walk
    // go on, so kOtherMethod is found when it follows and kPkiKeyTooLarge remains when nothing
    // does. Answers 128 and 1 become kPkiNoMemory and kPkiCancelled and stop at once, although the
    // next entry would fit. A key lacking the form leaves kPkiNoKey, not kPkiNoMethod, because an
    // entry did match the type and direction.
    struct Case {
        const char *what;
        AlgorithmChooser chooser;
        KeyObject *key;
        MethodFit fit;
        int fitAnswer;
        int32_t code;
        const AlgorithmMethod *chosen;
    } cases[] = {
        {"first entry of the type, direction and key that fits", chooser, withKey, FitByQuery, 0, 0, &kQueryMethod},
        {"a refusal moves on", chooser, withKey, FitOnlyOther, 7, 0, &kOtherMethod},
        {"memory exhaustion ends the walk", chooser, withKey, FitOnlyOther, 128, kPkiNoMemory, nullptr},
        {"cancellation ends the walk", chooser, withKey, FitOnlyOther, 1, kPkiCancelled, nullptr},
        {"the last refusal is the answer", onlyQuery, withKey, FitByQuery, 7, kPkiKeyTooLarge, nullptr},
        {"a key without the form skips the entry", onlyQuery, noKey, FitByQuery, 0, kPkiNoKey, nullptr},
        {"no matching entry", none, withKey, FitByQuery, 0, kPkiNoMethod, nullptr},
        {"no chooser", nullptr, withKey, FitByQuery, 0, kPkiNoMethod, nullptr},
    };
    for (const Case &c : cases) {
        // Must be set before the lookup, which reaches it through the fit callbacks.
        gFitAnswer = c.fitAnswer;
        const AlgorithmMethod *method = nullptr;
        const void *keyData = nullptr;
        EXPECT_EQ(ChooseAlgorithmMethod(&method, &keyData, &kAlgTypeRsaPublic, 0, c.key, c.chooser, c.fit, nullptr),
                  c.code)
            << c.what;
        EXPECT_EQ(method, c.chosen) << c.what;
        if (c.chosen != nullptr) {
            void *form = nullptr;
            // Asking for the same form again yields the same pointer, because the key object keeps
            // it; that is why comparing addresses works here.
            ASSERT_EQ(KeyObjectGetInfo(&form, withKey, KeyInfoRsaPublic), 0);
            EXPECT_EQ(keyData, form) << c.what << ": the key in the entry's form";
        }
    }
    // Back to the initial value, so that other users of the query methods do not inherit the last
    // case's answer.
    gFitAnswer = 0;
    KeyObjectDestroy(&withKey);
    KeyObjectDestroy(&noKey);
}

TEST(Chooser, ToolkitChoosersOfferRsaAndTheDigestsOnly) {
    // The casts turn both arrays into the same pointer type, which the braced list needs in order
    // to deduce its element type.
    for (AlgorithmChooser chooser :
         {static_cast<AlgorithmChooser>(kToolkitChooser), static_cast<AlgorithmChooser>(kEngineVerifyChooser)}) {
        // The order is part of the check, as the lookup takes the first entry that fits. Entry 4
        // must be the null that ends the array, so an added method needs a change here.
        const AlgorithmInfoType *expect[] = {&kAlgTypeRsaPublic, &kAlgTypeSha1, &kAlgTypeMd2, &kAlgTypeMd5};
        for (int i = 0; i < 4; ++i) {
            ASSERT_NE(chooser[i], nullptr);
            EXPECT_EQ(chooser[i]->infoType, expect[i]);
            EXPECT_EQ(chooser[i]->direction, 0);
        }
        EXPECT_EQ(chooser[4], nullptr);
        EXPECT_EQ(chooser[0]->keyForm, &KeyInfoRsaPublic);
    }
    // The private-key info can be set without trouble; only Init, which consults the chooser,
    // finds that there is no method for it.
    Alg priv;
    ASSERT_EQ(AlgorithmObjectSetInfo(priv.a, AlgInfoRsaPrivate, nullptr), 0);
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    ASSERT_EQ(KeyObjectSetInfo(key, KeyInfoRsaPublic, &kNumbers), 0);
    EXPECT_EQ(EncryptInit(priv.a, key, kToolkitChooser, nullptr), kPkiNoMethod) << "no private-key method is offered";
    EXPECT_EQ(DecryptInit(priv.a, key, kToolkitChooser, nullptr), kPkiNoMethod);
    KeyObjectDestroy(&key);
}

// ---- digests through the objects ----------------------------------------------

std::vector<uint8_t> DigestThroughObjects(AlgorithmInfoAccessor info, const std::vector<uint8_t> &data, size_t piece) {
    // EXPECT is used throughout because gtest's ASSERT macros return without a value and so cannot
    // be used in a function that returns a vector.
    Alg alg;
    EXPECT_EQ(AlgorithmObjectSetInfo(alg.a, info, nullptr), 0);
    EXPECT_EQ(DigestInit(alg.a, kToolkitChooser, nullptr), 0);
    // The last piece is cut to what is left: 10000 bytes in pieces of 4096 go in as 4096, 4096 and
    // 1808. The piece size must not be 0, or the loop would not advance.
    for (size_t at = 0; at < data.size(); at += piece)
        EXPECT_EQ(DigestUpdate(alg.a, data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at))), 0);
    uint8_t out[64];
    uint32_t n = 0;
    EXPECT_EQ(DigestFinal(alg.a, out, &n, sizeof out), 0);
    // The length comes from DigestFinal, so a wrong digest size also makes the comparison fail.
    return std::vector<uint8_t>(out, out + n);
}

TEST(DigestHandler, DigestsMatchTheDirectFunctionsInAnyPieces) {
    std::vector<uint8_t> data(10000);
    // Neighbouring 64-byte stretches start with different values (3, 195, 131, 67), so a block
    // that was lost or taken twice changes the digest.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t md2[16], md5[16], sha1[20];
    Md2Digest(data.data(), data.size(), md2);
    Md5Digest(data.data(), data.size(), md5);
    Sha1Digest(data.data(), data.size(), sha1);
    // MD5 and SHA-1 work on 64-byte blocks and MD2 on 16-byte ones. Sizes 63 and 65 leave a
    // partial block that must be carried to the next update, 64 leaves none, 1 fills the buffer
    // byte by byte, and 10000 passes everything at once.
    for (size_t piece : {1, 63, 64, 65, 4096, 10000}) {
        EXPECT_EQ(DigestThroughObjects(AlgInfoMd2, data, piece), std::vector<uint8_t>(md2, md2 + 16)) << piece;
        EXPECT_EQ(DigestThroughObjects(AlgInfoMd5, data, piece), std::vector<uint8_t>(md5, md5 + 16)) << piece;
        EXPECT_EQ(DigestThroughObjects(AlgInfoSha1, data, piece), std::vector<uint8_t>(sha1, sha1 + 20)) << piece;
    }
}

TEST(DigestHandler, ShortRoomLeavesTheDigestUnfinished) {
    Alg alg;
    ASSERT_EQ(AlgorithmObjectSetInfo(alg.a, AlgInfoSha1, nullptr), 0);
    ASSERT_EQ(DigestInit(alg.a, kToolkitChooser, nullptr), 0);
    ASSERT_EQ(DigestUpdate(alg.a, reinterpret_cast<const uint8_t *>("abc"), 3), 0);
    uint8_t out[20];
    uint32_t n = 0;
    // One byte short of the 20 that SHA-1 needs. The room has to be checked before the padding
    // goes in, since otherwise the retry on the next line would finish the digest a second time
    // and give another value.
    EXPECT_EQ(DigestFinal(alg.a, out, &n, 19), kPkiOutputTooSmall);
    ASSERT_EQ(DigestFinal(alg.a, out, &n, 20), 0);
    uint8_t expect[20];
    Sha1Digest("abc", 3, expect);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(std::memcmp(out, expect, 20), 0);
    // Final set the context back: the next digest is of the next data alone.
    ASSERT_EQ(DigestUpdate(alg.a, reinterpret_cast<const uint8_t *>("abc"), 3), 0);
    ASSERT_EQ(DigestFinal(alg.a, out, &n, 20), 0);
    EXPECT_EQ(std::memcmp(out, expect, 20), 0);
    // A second init starts over.
    ASSERT_EQ(DigestUpdate(alg.a, reinterpret_cast<const uint8_t *>("xyz"), 3), 0);
    // The three bytes above were never finalised, so Init has to discard them; if they stayed, the
    // result would be the digest of xyzabc.
    ASSERT_EQ(DigestInit(alg.a, kToolkitChooser, nullptr), 0);
    ASSERT_EQ(DigestUpdate(alg.a, reinterpret_cast<const uint8_t *>("abc"), 3), 0);
    ASSERT_EQ(DigestFinal(alg.a, out, &n, 20), 0);
    EXPECT_EQ(std::memcmp(out, expect, 20), 0);
}

TEST(DigestHandler, DigestMissingFromTheChooser) {
    Alg alg;
    ASSERT_EQ(AlgorithmObjectSetInfo(alg.a, AlgInfoSha1, nullptr), 0);
    // The info type is known and set, but this chooser has an entry for MD5 only, so the lookup
    // finds no match for SHA-1.
    const MethodEntry *const onlyMd5[] = {&kMethodEntryMd5, nullptr};
    EXPECT_EQ(DigestInit(alg.a, onlyMd5, nullptr), kPkiNoMethod);
    EXPECT_EQ(DigestUpdate(alg.a, reinterpret_cast<const uint8_t *>("a"), 1), kPkiNotInitialized)
        << "a failed init leaves the object uninitialised";
}

TEST(DigestHandler, OutOfMemoryAtInitIsReportedAndNothingLeaks) {
    size_t blocks = KvlBlocksInUse();
    // Pass n makes the nth allocation fail, so each allocation made while creating, setting and
    // initialising gets its turn. The first pass that succeeds means that n lies beyond the last
    // allocation, and the loop ends; 20 is only an upper bound.
    for (uint64_t fail = 1; fail < 20; ++fail) {
        AlgorithmObject *alg = nullptr;
        KvlSetAllocFailAt(fail);
        int32_t status = AlgorithmObjectNew(&alg);
        // Each step runs only if the one before it succeeded, so status keeps the first failure.
        if (status == 0) status = AlgorithmObjectSetInfo(alg, AlgInfoMd5, nullptr);
        if (status == 0) status = DigestInit(alg, kToolkitChooser, nullptr);
        KvlSetAllocFailAt(0);
        // When creation itself failed the handle is null, which destroy accepts. Otherwise it must
        // also release whatever a half-finished Init left behind, as the block count then checks.
        AlgorithmObjectDestroy(&alg);
        EXPECT_TRUE(status == 0 || status == kPkiNoMemory) << status;
        EXPECT_EQ(KvlBlocksInUse(), blocks);
        if (status == 0) break;
    }
}

// ---- buffers that held key material are wiped -------------------------------

TEST(PublicKeyPart, BlockIsWipedAfterFinal) {
    // A 13-byte modulus key and a block below it: after final the part's
    // block and its work space hold only zero bytes.
    KeyObject *key = nullptr;
    ASSERT_EQ(KeyObjectNew(&key), 0);
    ASSERT_EQ(KeyObjectSetInfo(key, KeyInfoRsaPublic, &kNumbers), 0);
    PublicKeyPart part{};
    // The type and padding are chosen by the caller and must be in place before Init, which looks
    // the method up by type.
    part.infoType = &kAlgTypeRsaPublic;
    part.padding = &kPkcs1PublicKeyPadding;
    ASSERT_EQ(PublicKeyPartInit(&part, false, key, kToolkitChooser, nullptr), 0);
    // The length of the modulus in bytes, not a fixed size.
    ASSERT_EQ(part.blockSize, 13u);
    uint8_t block[13];
    // Bytes 10 to 1C in hex. The first is below the modulus's C3, so the number is in range for
    // RSA and the failure comes later, from the padding check.
    for (int i = 0; i < 13; ++i) block[i] = static_cast<uint8_t>(0x10 + i);
    ASSERT_EQ(PublicKeyPartUpdate(&part, block, 13), 0);
    uint8_t out[13];
    uint32_t n = 0;
    EXPECT_EQ(PublicKeyPartFinal(&part, out, &n, sizeof out, nullptr, nullptr), kPkiBadData) << "not a type 1 block";
    // Twice the block size, 26 bytes, as the work space follows the block directly. Final failed
    // above, so this also shows that the wipe is not limited to the successful path.
    for (uint32_t i = 0; i < 2 * part.blockSize; ++i) EXPECT_EQ(part.block[i], 0) << i;
    EXPECT_EQ(PublicKeyPartUpdate(&part, block, 14), kPkiBadLength) << "one block at most";
    PublicKeyPartFree(&part);
    KeyObjectDestroy(&key);
}

TEST(PublicKeyPart, MethodContextOfTheSameSizeIsWipedForReuse) {
    MethodContext context{};
    ASSERT_EQ(MethodContextPrepare(&context, &AlgorithmMethodSha1, 92), 0);
    void *first = context.data;
    // Dirties the whole context, so that the zeros checked below can only come from the second
    // prepare.
    std::memset(first, 0x5A, 92);
    ASSERT_EQ(MethodContextPrepare(&context, &AlgorithmMethodSha1, 92), 0);
    EXPECT_EQ(context.data, first);
    for (int i = 0; i < 92; ++i) EXPECT_EQ(static_cast<uint8_t *>(context.data)[i], 0) << i;
    // Another method with another size: the recorded size has to follow. The pointer kept in first
    // is not used from here on, since the block may have been replaced.
    ASSERT_EQ(MethodContextPrepare(&context, &AlgorithmMethodMd5, 88), 0);
    EXPECT_EQ(context.size, 88u);
    MethodContextFree(&context);
    EXPECT_EQ(context.data, nullptr);
}

// ---- list objects --------------------------------------------------------------

// What the class key saw of each data record it was called with.
std::vector<uint32_t> gCleared;
// The function's address identifies the class, and the function itself is called when an object is
// cleared or destroyed. It reads a uint32_t, so each object of this class needs at least 4 bytes
// of data, as owner and child have.
void ClassA(void *data) { gCleared.push_back(*static_cast<uint32_t *>(data)); }
// Records nothing, so the many ClassB children below do not show in gCleared, and it never touches
// its data, which lets other be made with 0 bytes.
void ClassB(void *) {}

TEST(ListObjects, OwnershipRulesAndClearing) {
    size_t blocks = KvlBlocksInUse();
    ListObject *owner = nullptr, *child = nullptr, *other = nullptr;
    ASSERT_EQ(ListObjectNew(&owner, ClassA, 4), 0);
    ASSERT_EQ(ListObjectNew(&child, ClassA, 4), 0);
    ASSERT_EQ(ListObjectNew(&other, ClassB, 0), 0);
    EXPECT_EQ(ListObjectCheck(owner, ClassA), 0);
    EXPECT_EQ(ListObjectCheck(other, ClassA), kPkiErrObject) << "another class";
    EXPECT_EQ(ListObjectCheck(nullptr, ClassA), kPkiErrObject);

    ASSERT_EQ(ListObjectAttach(owner, child), 0);
    EXPECT_EQ(child->owner, owner);
    EXPECT_EQ(ListObjectAttach(other, child), kPkiErrObject) << "a child has one owner";
    EXPECT_EQ(ListObjectAttach(owner, owner), kPkiErrObject);
    // Destroy clears the handle it gets, even when the object stays alive, so a copy is passed and
    // child can still be used below.
    ListObject *handle = child;
    ListObjectDestroy(&handle);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(ListObjectCheck(child, ClassA), 0) << "an owned child dies only with its owner";

    // Arrays grow past their first eleven entries.
    for (int i = 0; i < 25; ++i) {
        ListObject *c = nullptr;
        ASSERT_EQ(ListObjectNew(&c, ClassB, 8), 0);
        ASSERT_EQ(ListObjectAttach(owner, c), 0);
        void *block = nullptr;
        ASSERT_EQ(ListObjectAllocBlock(&block, owner, 16), 0);
    }
    // The 25 children from the loop and the one attached before it; blocks were added only in the
    // loop. Both counts are well past 11, so both arrays had to grow.
    EXPECT_EQ(owner->childCount, 26u);
    EXPECT_EQ(owner->blockCount, 25u);

    *static_cast<uint32_t *>(owner->data) = 0xC0FFEE;
    *static_cast<uint32_t *>(child->data) = 0xC0FFEE;
    // Drops anything recorded so far, so that only the calls made by the following clear are
    // compared.
    gCleared.clear();
    // Destroys the children along with the blocks, so child dangles from here on; only owner may
    // still be used.
    ListObjectClear(owner);
    EXPECT_EQ(gCleared, (std::vector<uint32_t>{0xC0FFEE, 0xC0FFEE}))
        << "the owner's class key, then the child's as it is destroyed, each before its data is wiped";
    EXPECT_EQ(*static_cast<uint32_t *>(owner->data), 0u);
    EXPECT_EQ(owner->childCount, 0u);
    EXPECT_EQ(owner->blockCount, 0u);
    EXPECT_EQ(ListObjectCheck(owner, ClassA), 0) << "a cleared object stays usable";

    ListObjectDestroy(&owner);
    ListObjectDestroy(&other);
    EXPECT_EQ(owner, nullptr);
    // No child or block was freed by hand, so an equal count shows that the owner released all 26
    // children, the 25 blocks and its own arrays.
    EXPECT_EQ(KvlBlocksInUse(), blocks);
}

} // namespace
