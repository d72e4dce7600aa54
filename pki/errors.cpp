/*
 * Carries a failure up through the code layers and reports it on the way. MethodToToolkitError
 * turns method codes into low-level codes, MapToolkitError turns those into upper-layer codes, and
 * the log functions decide what the caller gets back. A method code 10, for example, becomes 536
 * and then 303.
 */
#include "pki/errors.h"

int32_t MethodToToolkitError(int32_t methodCode) {
    switch (methodCode) {
    case 0: return kPkiOk;
    case 1: return kPkiCancelled;
    case 2: return kPkiBadEncodeValue;
    case 3: return kPkiMethod3;
    case 4: return kPkiMethod4;
    case 5: return kPkiBadData;
    case 6: return kPkiBadLength;
    case 7: return kPkiKeyTooLarge;
    case 9: return kPkiNotSupported;
    case 10: return kPkiOutputTooSmall;
    case 11: return kPkiMethod11;
    case 12: return kPkiMethod12;
    case 13: return kPkiMethod13;
    case 15: return kPkiBadParameter;
    case 128: return kPkiNoMemory;
    // A code with no case, such as 8 or 14, still comes back as a failure (520), never as success.
    default: return kPkiBadEncodeValue;
    }
}

int32_t MapToolkitError(int32_t code) {
    // Upper-layer codes pass through, so mapping twice is harmless: 536 gives 303, and 303 stays
    // 303.
    if (code == 0 || (code >= 256 && code <= 511)) return code;
    switch (code) {
    case kPkiNotInitialized:
    case kPkiNothingSet:
    case kPkiBadAlgorithm:
    case kPkiBadKeyForm:
    case kPkiBadKey:
    case kPkiBadObject: return kPkiErrObject;
    case kPkiNoMemory: return kPkiErrMemory;
    case kPkiCancelled: return kPkiErrCancelled;
    case kPkiBadEncodeValue: return kPkiErrGeneral;
    case kPkiMethod3: return kPkiErrLower521;
    case kPkiMethod4: return kPkiErrLower522;
    case kPkiPassThrough: return kPkiErrPassThrough;
    case kPkiBadData: return kPkiErrData;
    case kPkiBadLength: return kPkiErrLength;
    case kPkiKeyTooLarge: return kPkiErrKeyTooLarge;
    case kPkiNotSupported: return kPkiErrNoAlgorithm;
    case kPkiOutputTooSmall: return kPkiErrOutputTooSmall;
    case kPkiTooLong: return kPkiErrTooLong;
    case kPkiBadRandom2:
    case kPkiBadRandom: return kPkiErrRandom;
    case kPkiMismatch: return kPkiErrMismatch;
    // Low-level codes without a case end here too: kPkiNoKey (529) becomes 274.
    default: return kPkiErrGeneral;
    }
}

namespace {

// Codes the caller must see as they are: they mean "stop", not "this failed".
bool PassesUnlogged(int32_t code) {
    return code == kPkiErrMemory || code == kPkiErrStore || code == kPkiErrPassThrough || code == kPkiErrCancelled;
}

} // namespace

int32_t LogToolkitError(const char *message, int32_t code, int32_t substitute, const ToolkitLog *log) {
    // Tested before the substitute is considered: code 256 with substitute 295 returns 256 and
    // logs nothing.
    if (PassesUnlogged(code)) return code;
    // A code equal to its substitute is returned without a report. Zero gets no special treatment
    // and would be replaced as well, so call this only after a failure.
    if (log == nullptr || log->function == nullptr || substitute == code) return substitute;
    log->function(message != nullptr ? message : "", kToolkitLogError, code, log->userData);
    return substitute;
}

int32_t LogLowToolkitError(const char *message, int32_t code, int32_t substitute, const ToolkitLog *log) {
    // Mapping has to come first, as the pass-through test knows only upper-layer codes: 518 is
    // recognized as memory exhaustion only once it is 256.
    return LogToolkitError(message, MapToolkitError(code), substitute, log);
}

int32_t LogToolkitWarning(const char *message, int32_t code, const ToolkitLog *log) {
    if (PassesUnlogged(code)) return code;
    if (log != nullptr && log->function != nullptr)
        log->function(message != nullptr ? message : "", kToolkitLogWarning, code, log->userData);
    return 0;
}
