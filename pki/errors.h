// The certificate toolkit's result codes and its optional log.
//
// Two layers of codes: the objects, the codec and the handlers answer
// low-level codes (512 to 546); certificates, lists, messages and the glue
// answer upper-layer codes (256 to 327). Algorithm methods answer small method
// codes of their own (pki/algorithm_method.h). Each layer is mapped to the one
// above by a single table, so every call site reports the same code for the
// same cause. 0 is success everywhere.
#pragma once

#include <cstdint>

/* clang-format off */
#define PKI_LOW_ERRORS(X)                                                                                    \
    X(kPkiInfoAlreadySet, 512)  /* algorithm information was already set */                             \
    X(kPkiBadParameter, 513)                                                                             \
    X(kPkiNotInitialized, 514)                                                                           \
    X(kPkiNothingSet, 515)      /* no information set, or no handler */                                  \
    X(kPkiBadAlgorithm, 516)    /* not an algorithm object */                                            \
    X(kPkiBadKeyForm, 517)      /* bad or unknown key form, or a handler of the wrong kind */            \
    X(kPkiNoMemory, 518)                                                                                 \
    X(kPkiCancelled, 519)       /* the surrender function asked to stop */                               \
    X(kPkiBadEncodeValue, 520)  /* bad template or value for encoding */                                 \
    X(kPkiMethod3, 521)         /* reached only through the method-code table */                         \
    X(kPkiMethod4, 522)                                                                                  \
    X(kPkiPassThrough, 523)     /* ends a method lookup like memory exhaustion */                        \
    X(kPkiBadData, 524)         /* bad encoding or data */                                               \
    X(kPkiBadLength, 525)                                                                                \
    X(kPkiKeyAlreadySet, 526)                                                                            \
    X(kPkiMethod13, 527)                                                                                 \
    X(kPkiMethod12, 528)                                                                                 \
    X(kPkiNoKey, 529)                                                                                    \
    X(kPkiBadKey, 530)          /* not a key object */                                                   \
    X(kPkiUnknownInfo, 531)     /* the algorithm-info accessor failed */                                 \
    X(kPkiBadObject, 532)                                                                                \
    X(kPkiKeyTooLarge, 533)                                                                              \
    X(kPkiMethod11, 534)                                                                                 \
    X(kPkiNotSupported, 535)    /* also a modulus too short for block padding */                         \
    X(kPkiOutputTooSmall, 536)                                                                           \
    X(kPkiTooLong, 537)         /* an encoding longer than 32767 bytes */                                \
    X(kPkiBadRandom2, 538)                                                                               \
    X(kPkiBadRandom, 539)       /* the random object given is not an algorithm object */                 \
    X(kPkiMismatch, 540)        /* signature does not match */                                           \
    X(kPkiNotAvailable, 541)    /* form or parameters cannot be given */                                 \
    X(kPkiWrongKeyAlgorithm, 542)                                                                        \
    X(kPkiNoMethod, 545)        /* no chooser entry fits */                                              \
    X(kPkiWeakKey, 546)
/* clang-format on */

/* clang-format off */
#define PKI_UPPER_ERRORS(X)                                                                                  \
    X(kPkiErrMemory, 256)                                                                                \
    X(kPkiErrSignature, 257)                                                                             \
    X(kPkiErrAttributes, 258)                                                                            \
    X(kPkiErrAttributeMissing, 260)                                                                      \
    X(kPkiErrStringType, 261)                                                                            \
    X(kPkiErrCharacter, 263)                                                                             \
    X(kPkiErrValueLength, 264)                                                                           \
    X(kPkiErrData, 266)                                                                                  \
    X(kPkiErrCancelled, 267)                                                                             \
    X(kPkiErrNoChain, 268)                                                                               \
    X(kPkiErrCertEncoding, 269)                                                                          \
    X(kPkiErrNoCert, 270)                                                                                \
    X(kPkiErrCertListEntry, 271)                                                                         \
    X(kPkiErrCrlEncoding, 272)                                                                           \
    X(kPkiErrNoCrl, 273)                                                                                 \
    X(kPkiErrGeneral, 274)                                                                               \
    X(kPkiErrStore, 275)        /* a certificate-store callback failed */                                \
    X(kPkiErrContentAlgorithm, 276)                                                                      \
    X(kPkiErrContentAlgorithm2, 277)                                                                     \
    X(kPkiErrDigest, 278)                                                                                \
    X(kPkiErrEndOfInput, 280)                                                                            \
    X(kPkiErrLower521, 281)                                                                              \
    X(kPkiErrLower522, 282)                                                                              \
    X(kPkiErrAttributeSet, 283)                                                                          \
    X(kPkiErrPassThrough, 285)  /* handed up from the lower layer unchanged */                           \
    X(kPkiErrIndex, 287)                                                                                 \
    X(kPkiErrLength, 288)                                                                                \
    X(kPkiErrContent, 289)                                                                               \
    X(kPkiErrFile, 290)                                                                                  \
    X(kPkiErrList, 291)                                                                                  \
    X(kPkiErrObject, 292)                                                                                \
    X(kPkiErrMismatch, 293)     /* signature or digest mismatch */                                       \
    X(kPkiErrCertList, 294)                                                                              \
    X(kPkiErrDigestAlgorithm, 295)                                                                       \
    X(kPkiErrDigestUnsupported, 296)                                                                     \
    X(kPkiErrKeyTooLarge, 297)                                                                           \
    X(kPkiErrName, 298)                                                                                  \
    X(kPkiErrNotFound, 300)                                                                              \
    X(kPkiErrNoRecipient, 301)                                                                           \
    X(kPkiErrNoAlgorithm, 302)                                                                           \
    X(kPkiErrOutputTooSmall, 303)                                                                        \
    X(kPkiErrOutput, 304)                                                                                \
    X(kPkiErrTooLong, 305)                                                                               \
    X(kPkiErrInput, 312)                                                                                 \
    X(kPkiErrKeyPair, 313)                                                                               \
    X(kPkiErrEncryption, 315)                                                                            \
    X(kPkiErrRandom, 317)                                                                                \
    X(kPkiErrVerifyStart, 318)                                                                           \
    X(kPkiErrSignatureAlgorithm, 319)                                                                    \
    X(kPkiErrStream, 321)                                                                                \
    X(kPkiErrSomeCertsUnverified, 323)                                                                   \
    X(kPkiErrSomeCrlsUnverified, 324)                                                                    \
    X(kPkiErrCertList2, 327)
/* clang-format on */

#define PKI_ERROR_ENUM(name, value) name = value,
enum : int32_t { kPkiOk = 0, PKI_LOW_ERRORS(PKI_ERROR_ENUM) PKI_UPPER_ERRORS(PKI_ERROR_ENUM) };
#undef PKI_ERROR_ENUM

// A method code (1 cancelled, 5 bad data, 7 key too large, 10 output room,
// 128 memory, ...) as a low-level code; 0 stays 0.
int32_t MethodToToolkitError(int32_t methodCode);

// A low-level code as an upper-layer code; upper-layer codes and 0 pass.
int32_t MapToolkitError(int32_t code);

// Where the toolkit reports errors it returns (kind 0) and warnings after
// which it goes on (kind 1). A null log reports nothing.
enum : int32_t { kToolkitLogError = 0, kToolkitLogWarning = 1 };
struct ToolkitLog {
    void (*function)(const char *message, int32_t kind, int32_t code, void *userData);
    void *userData;
};

// Answers the substitute for code, reporting code under message first. Memory
// exhaustion, store failures, pass-through codes and cancellation are handed
// up unchanged and never reported: the caller must see those exactly.
int32_t LogToolkitError(const char *message, int32_t code, int32_t substitute, const ToolkitLog *log);
// The same for a low-level code, which is first mapped to the upper layer.
int32_t LogLowToolkitError(const char *message, int32_t code, int32_t substitute, const ToolkitLog *log);
// Reports code as a warning and answers 0, except for the codes above, which
// come back unchanged so that the caller stops.
int32_t LogToolkitWarning(const char *message, int32_t code, const ToolkitLog *log);
